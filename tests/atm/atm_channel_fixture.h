// A committed chip with an ATM device on TDM line 5 and a host queue node:
// the ATM channel tests create their channels through ZV_ChannelCreate on it.
#ifndef ATM_CHANNEL_FIXTURE_H
#define ATM_CHANNEL_FIXTURE_H

#include <deque>
#include <functional>
#include <vector>

#include "atm/atm_fixture.h"
#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sched.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry.h"
#include "core/zvi_timing.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "support/atm_records.h"
#include "zdrv_atm_channel.h"
#include "zdrv_channel.h"
#include "zdrv_device.h"
#include "zdrv_oam_fm.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_system.h"
#include "zdrv_tdm.h"
#include "zsim_atm.h"
#include "zdrv_upi_atm.h"
#include "zsim_tgu.h"

/* The records of aal5()/aal0() stay put while the test runs. */
class AtmChannelTest : public AtmTest, protected zdrv_test::AtmRecordBook {
protected:
    static constexpr ZV_U32 kPort = 5;
    static ZV_handle port_handle() { return 0x0C200000u | kPort; }
    static ZV_handle device_handle() { return 0x10400000u | (kPort + 1255); }

    struct Setup {
        ZV_U8 lookup = 1;          /* the device's lookup mode byte (1 hash) */
        ZV_U16 buffer_size = 2000; /* the host buffers of the queue node */
        ZV_U32 extra_ctds = 0;
        ZV_U16 channels = 8;       /* transmit and receive channels of the TDM port */
        ZV_U16 aal1 = 0;           /* of them AAL1 channels, each direction */
        ZV_U16 rings = 16;         /* host rings: one per host channel */
        ZV_U16 members = 0;        /* AAL0 group member statistics entries of the TDM port */
        ZV_U8 abr = 0;             /* 1: ABR channels */
        bool second_port = false;  /* a second TDM port with an ATM device (device2_) */
        std::vector<unsigned> missing; /* firmware features withdrawn */
        ZV_feature_oam_fm *oam = nullptr; /* ZV_FeatureInit type 0 before the commit */
        ZV_U32 bundles = 0;        /* the TDM ports' statistics bundles */
        ZV_U8 timeout_mode = 0;                /* ZV_ATM_TIMEOUT_* */
        ZV_U16 pm_entries = 0;                 /* PM tables of each direction */
        ZV_U16 hier_groups = 0;                /* VC groups (the module in hierarchical mode 1) */
        ZV_U8 device_hier_mode = 0;            /* 2: the device shapes through VC groups */
        ZV_U16 mq_blocks = 0;                  /* MQ blocks of the TDM port (one 48-byte CTD each) */
        ZV_U16 qtds = 0;                       /* QTDs of the TDM port */
        ZV_U16 mq_ubr_plus = 0;                /* 128-byte CTD blocks (UBR+ and high-speed multi-queues) */
        ZV_U8 iw_bkgnd = 0;                    /* 1: the TDM port runs the interworking background task */
        ZV_U16 pq_size = 0, pq_blocks = 0;     /* ATM PQ blocks of the TDM port and their queues */
        std::function<ZV_status()> before_commit; /* set-ups between the device and the commit */
    };

    /* ATM module, TDM line, ATM device, pools; commit; the queue node; the device enabled. */
    ::testing::AssertionResult ready(const Setup &s)
    {
        ZV_atm_global g{};
        g.extra_ctds = s.extra_ctds;
        g.abr = s.abr;
        g.timeout_mode = s.timeout_mode;
        g.pm_entries = s.pm_entries;
        g.hier_groups = s.hier_groups;
        if (!up(&g, s.missing))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        if (s.hier_groups) {
            ZV_feature_atm_hier_shaping_mode mode{1};
            if (ZV_status st = ZV_FeatureInit(0, ZV_FEATURE_ATM_HIER_SHAPING_MODE, &mode); st != ZV_OK)
                return ::testing::AssertionFailure() << "hierarchical mode " << std::hex << st;
        }
        slots_ = {{1, 24}, {0, 0}};
        ZV_port_tdm p{};
        p.slotgroups = slots_.data();
        p.atm_limits.limit[0] = p.atm_limits.limit[1] = s.channels;
        p.atm_limits.limit[4] = p.atm_limits.limit[5] = s.aal1;
        p.atm_limits.limit[11] = s.members;
        p.atm_limits.limit[6] = s.mq_blocks;
        p.atm_limits.limit[10] = s.qtds;
        p.atm_limits.limit[2] = s.pq_size;
        p.atm_limits.limit[3] = s.pq_blocks;
        p.iw_bkgnd = s.iw_bkgnd;
        if (ZV_PortCreate(0, kPort, &p) != port_handle())
            return ::testing::AssertionFailure() << "ZV_PortCreate";
        ranges_ = {{0, 23}};
        ZV_device_tdm_atm d{};
        d.n_ranges = 1;
        d.ranges = ranges_.data();
        d.alpha = 7, d.delta = 6, d.lookup_mode = s.lookup;
        d.hier_mode = s.device_hier_mode;
        d.vp_vc = vp_vc_;
        if (const ZV_handle h = ZV_DeviceCreate(port_handle(), 0, ZVI_DEV_ATM, &d); h != device_handle())
            return ::testing::AssertionFailure() << "ZV_DeviceCreate " << std::hex << h;
        if (s.second_port) {
            if (ZV_PortCreate(0, kPort + 1, &p) != (port_handle() + 1))
                return ::testing::AssertionFailure() << "second ZV_PortCreate";
            device2_ = ZV_DeviceCreate(port_handle() + 1, 0, ZVI_DEV_ATM, &d);
            if (ZV_ERROR_P(device2_))
                return ::testing::AssertionFailure() << "second ZV_DeviceCreate " << std::hex << device2_;
        }
        ZV_pool_ring_data rings{s.rings, 8, 1, 0};
        ZV_pool_buffer_data buffers{64, 0, s.buffer_size, 0, 3, 0};
        const ZV_handle ring_pool = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
        const ZV_handle buffer_pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
        if (ZV_ERROR_P(ring_pool) || ZV_ERROR_P(buffer_pool))
            return ::testing::AssertionFailure() << "ZV_PoolCreate";
        buffer_pool_ = buffer_pool;
        ZV_qnode_hostq q{buffer_pool, ring_pool, 0};
        qnode_ = ZV_QNodeCreate(0, 1, &q);
        if (ZV_ERROR_P(qnode_))
            return ::testing::AssertionFailure() << "ZV_QNodeCreate " << std::hex << qnode_;
        if (s.oam)
            if (ZV_status st = ZV_FeatureInit(0, 0, s.oam); st != ZV_OK)
                return ::testing::AssertionFailure() << "ZV_FeatureInit 0 " << std::hex << st;
        if (s.bundles && ZV_BundleStatisticsCreate(port_handle(), s.bundles) != ZV_OK)
            return ::testing::AssertionFailure() << "ZV_BundleStatisticsCreate";
        if (s.mq_ubr_plus) {
            ZV_feature_mq_ubrplus blocks{s.mq_ubr_plus};
            if (ZV_status st = ZV_FeatureInit(0, ZV_FEATURE_MQ_UBRPLUS, &blocks); st != ZV_OK)
                return ::testing::AssertionFailure() << "ZV_FeatureInit 14 " << std::hex << st;
        }
        if (s.before_commit)
            if (ZV_status st = s.before_commit(); st != ZV_OK)
                return ::testing::AssertionFailure() << "before the commit " << std::hex << st;
        if (!commit())
            return ::testing::AssertionFailure() << "ZV_SysCommit " << std::hex << status();
        if (ZV_status st = ZV_DeviceEnable(device_handle(), 2); st != ZV_OK)
            return ::testing::AssertionFailure() << "ZV_DeviceEnable " << std::hex << st;
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult ready() { return ready(Setup{}); }

    /* An interworking queue node on a pool of its own `size`-byte buffers
       (before the commit), or the error of the first call that failed. */
    static ZV_handle iw_qnode(ZV_U16 size)
    {
        ZV_pool_buffer_data b{8, 64, size, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &b);
        if (ZV_ERROR_P(pool))
            return pool;
        ZV_qnode_iwq q{0, 8, pool};
        return ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
    }

    /* A committed chip (ready) with an interworking queue node of
       2048-byte buffers: the tests take descriptors from its FIFO on the
       free-buffer bus and queue them as the firmware would. */
    struct IwQueue {
        ZV_handle node = 0;
        ZV_U8 zmm = 0;      /* the free-buffer bus's ZMM */
        uintptr_t base = 0; /* host address of the free-buffer bus's offset 0 */
        ZV_U32 fifo = 0;    /* the node's FIFO */
        /* A descriptor of the node's FIFO, held busy as the chip holds a
           queued one; 0 once the FIFO is empty. */
        ZV_U32 take() const
        {
            ZV_U32 off = 0;
            uintptr_t host = 0;
            if (ZVI_BdAllocateFromFbp(0, fifo, 0, 0, 1, &off, &host) != ZV_OK)
                return 0;
            zvi::fbp::Info::busy.update(host, 1);
            return off;
        }
    };
    ::testing::AssertionResult ready_with_iw_queue(IwQueue &q)
    {
        Setup s;
        s.before_commit = [&q] {
            q.node = iw_qnode(2048);
            return ZV_ERROR_P(q.node) ? ZV_status{q.node} : ZV_status{ZV_OK};
        };
        if (::testing::AssertionResult r = ready(s); !r)
            return r;
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        q.zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
        q.base = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
        q.fifo = ZVI_RegistryQnodeGet(q.node)->fifo;
        return ::testing::AssertionSuccess();
    }

    ZV_handle create(ZV_U16 direction, ZV_U16 type, void *config, ZV_U32 tag = 0x77)
    {
        return ZV_ChannelCreate(tag, device_handle(), qnode_, direction, type, config);
    }

    static uintptr_t rcpt(ZV_handle ch) { return atm()->rcpt.host + zvi::handle_index(ch) * 32u; }
    static uintptr_t tcpt(ZV_handle ch) { return atm()->tcpt.host + zvi::handle_index(ch) * 32u; }
    static ZVI_atm_channel &ctx(ZV_handle ch) { return *ZVI_AtmChannelContext(ch); }
    static uintptr_t ctd_host(ZV_U32 offset) { return atm()->ctd[ZVI_ATM_CTD_32].host_offset + offset; }
    static std::vector<ZV_U32> ctds(ZV_handle ch)
    {
        std::vector<ZV_U32> v;
        for (const ZVI_atm_desc_node *n = ctx(ch).ctd_list; n; n = n->next)
            v.push_back(n->offset);
        return v;
    }
    static std::vector<ZV_U32> free_ctds()
    {
        std::vector<ZV_U32> v;
        for (const ZVI_atm_desc_node *n = atm()->ctd[ZVI_ATM_CTD_32].head; n; n = n->next)
            v.push_back(n->offset);
        return v;
    }
    /* Four ATM calendar wheels for selector 0, for the shaped channels; the
       chip's scheduler gets its own back at the end of the test. */
    void shaped_wheels()
    {
        ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(0);
        ASSERT_NE(nullptr, s);
        saved_ = *s;
        restore_ = true;
        wheels_.kind = ZVI_CW_KIND_ATM;
        wheels_.count = 4;
        for (ZV_U32 w = 0; w < 4; w++) {
            wheels_.wheel[w] = 1;
            wheels_.slots[w] = 0x4000;
            wheels_.min_rate[w] = 10;
            wheels_.max_rate[w] = 800000;
        }
        wheels_.slot_rate = 100000;
        wheels_.fine_rate = uint64_t{100000} * 32;
        s->groups = &wheels_;
        s->atm_wheels = 1;
    }
    /* One multi-queue scheduler wheel for selector 0 (shaped multi-queues' QTDs). */
    void mq_wheels()
    {
        ZVI_scheduler *s = zvi::find<zvi::slot::MqScheduler>(0);
        ASSERT_NE(nullptr, s);
        saved_mq_ = *s;
        restore_mq_ = true;
        mq_group_.kind = ZVI_CW_KIND_MQ;
        mq_group_.count = 1;
        mq_group_.wheel[0] = 1;
        mq_group_.slots[0] = 0x4000;
        mq_group_.min_rate[0] = 10;
        mq_group_.max_rate[0] = 800000;
        mq_group_.slot_rate = 100000;
        mq_group_.fine_rate = uint64_t{100000} * 32;
        s->groups = &mq_group_;
        s->mq_wheels = 1;
    }
    void TearDown() override
    {
        if (restore_mq_)
            if (ZVI_scheduler *s = zvi::find<zvi::slot::MqScheduler>(0))
                *s = saved_mq_;
        if (restore_)
            if (ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(0))
                *s = saved_;
        AtmTest::TearDown();
    }
    zsim::Tgu &tgu() { return chip.block<zsim::Tgu>(); }
    /* The simulated firmware's side of the CTD and AAL0 receive commands. */
    zsim::AtmFirmware &firmware() { return chip.block<zsim::AtmFirmware>(); }
    /* The time-stamp clock at `rate` ticks a second whatever the processor clock. */
    static void ts_clock(ZV_U32 rate)
    {
        ZVI_registry_chip *b = ZVI_RegistryChipBlockGet(0);
        ZV_U32 now = 0;
        ASSERT_EQ(ZV_OK, ZVI_TimingReadTsClock(b, &now)); /* freezes the record */
        b->timing->tick_rate = rate;
    }
    /* The firmware's side of the CTD commands: enable sets a CTD's active
       bit, disable clears it (the CTD named by the command's data word or,
       for a disable, by the parameter block). */
    void firmware_serves_ctds()
    {
        tgu().serve_commands([](std::uint32_t code, std::uint32_t data) {
            const std::uint32_t family = (code >> 24) & 0x7Fu;
            if (family != 0x28 || !atm())
                return;
            if ((code & 0x00040000u) == 0)
                zvi::atm_ctd::Queue::active.update(ctd_host(data), 1);
        });
    }

    std::vector<ZV_tdm_slotgroup> slots_;
    std::vector<ZV_tdm_slot_range> ranges_;
    ZV_vp_vc_block vp_vc_[2] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
    ZV_handle qnode_ = 0;
    ZV_handle buffer_pool_ = 0; /* the host buffers of the queue node */
    ZV_handle device2_ = 0;
    ZVI_cw_group wheels_{};
    ZVI_scheduler saved_{};
    bool restore_ = false;
    ZVI_cw_group mq_group_{};
    ZVI_scheduler saved_mq_{};
    bool restore_mq_ = false;
};

#endif
