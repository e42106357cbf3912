// A committed chip (the serial fixture's: TDM group 9 with its HDLC and
// Frame Relay tables, DLCI hash on, queue nodes) with TDM port 4 and a
// stand-in transparent multichannel device in the port's transparent entry:
// the transparent row is replaced (zvi::ModuleOverride) by one that answers
// its multichannel services from the fixture's parent: 32-slot line, 8
// transmit and 8 receive channels, TSAT entry arrays on virtual bus 32,
// eight TMR information nodes of four slots each (node k: TMR entry k,
// slots 4k-4k+3, the port's TMR entries), a TSAT pool of 64 indexes, per-channel DLCI
// areas of 16 DLCIs.
//
//     class MyTest : public MchTest {};
//     TEST_F(MyTest, X) {                                    // committed, with the multichannel commit
//         ZV_device_mc_hdlc c = hdlc({1, 2});
//         ZV_handle d = ZV_DeviceCreate(parent_handle(), 0, ZVI_DEV_MC_HDLC, &c);
//     }
#ifndef MCH_FIXTURE_H
#define MCH_FIXTURE_H

#include <array>
#include <bit>
#include <initializer_list>
#include <vector>

#include "core/system/zvi_mch_trans.h"
#include "core/system/zvi_modules.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "layer_2/packet/mch/zvi_mc.h"
#include "packet_serial/serial_fixture.h"
#include "zdrv_device.h"
#include "zdrv_mch.h"
#include "zdrv_port.h"
#include "zdrv_tdm.h"
#include "zsim_mch.h"
#include "zsim_tdi.h"

class MchTest : public SerialTest {
public:
    static constexpr ZV_U32 kPort = 4, kShare = 8, kNodes = 8, kDlcis = 16;
    static constexpr ZV_U32 kParentEntry = ZVI_DEVICE_TDI_TRANS + kPort;
    static constexpr ZV_U32 kAreaVbus = 32, kDlciVbus = 12;

    /* The stand-in parent the transparent row answers from. */
    struct Parent {
        ZVI_mch_parent view{};
        std::array<ZVI_tmr_info, kNodes> nodes{};
        ZV_U64 pool = ~ZV_U64{0};                  /* free TSAT indexes of the line (both frame bits) */
        ZV_status free_answer = ZV_OK;             /* what giving an index back answers */
        ZVI_device_record head{};
    };
    static inline Parent *parent_ = nullptr;

protected:
    /* Whether the multichannel commit runs inside the system commit, as the
       transparent commit runs it (the stand-in row's commit step), before the
       TPT is laid out; otherwise the test runs it (mch_commit()). */
    virtual bool commit_in_system() const { return true; }

    bool prepare() override
    {
        if (!SerialTest::prepare())
            return false;
        ZV_port_tdm c{};
        slots_ = {{8, 4}, {0, 0}};
        c.slotgroups = slots_.data();
        c.pkt_limits.max_tx_channels = c.pkt_limits.max_rx_channels = 16;
        if (ZV_PortCreate(0, kPort, &c) != 0x0C200000u + kPort)
            return false;
        return !commit_in_system() || arrange();
    }

    void SetUp() override
    {
        SerialTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!commit_in_system()) {
            ASSERT_TRUE(arrange());
        }
    }

    /* The parent, its entry, the global counts and the stand-in row. */
    bool arrange()
    {
        parent_ = &parent;
        auto c = zvi::ChipContext::of(0);
        if (c.entry(kParentEntry).object)
            return false;
        parent.head.type = ZVI_DEV_TRANS;
        c.entry(kParentEntry).object = &parent.head;
        c.entry(kParentEntry).state = ZVI_DEVICE_STATE_NEW;
        ZVI_mch_parent &v = parent.view;
        v.handle = parent_handle();
        v.port = 0x0C200000u + kPort;
        v.line = kPort - 4;
        v.mode = ZVI_MCH_PARENT_32_SLOTS;
        v.tx_channels = v.rx_channels = kShare;
        v.max_sdu = 1536;
        const ZV_U32 tsat = ZVI_memalloc(vbank_of(kAreaVbus), 2 * 64 * ZVI_MCH_TSAT_BYTES, 16);
        v.dlci_bus = ZVI_memalloc(vbank_of(kDlciVbus), kShare * kDlcis * 2, 4);
        if (tsat == 0 || v.dlci_bus == 0)
            return false;
        v.tx_tsat = tsat, v.rx_tsat = tsat + 64 * ZVI_MCH_TSAT_BYTES;
        v.mem_bus = static_cast<ZV_U8>(bus_of(kAreaVbus));
        v.host_offset = ZVI_MemoryOffsetOfVirtualBus(map(), kAreaVbus);
        for (ZV_U32 k = 0; k < 2 * 64 * ZVI_MCH_TSAT_BYTES; k += 4)
            zvl_be_store32(v.host_offset + tsat + k, 0);
        v.dlci_host = ZVI_MemoryOffsetOfVirtualBus(map(), kDlciVbus) + v.dlci_bus;
        v.dlci_entries = kDlcis;
        for (ZV_U32 k = 0; k < kNodes; k++)
            parent.nodes[k] = ZVI_tmr_info{k, 3, 0, 0, 4 * k, k + 1 < kNodes ? &parent.nodes[k + 1] : nullptr};
        v.tmr = &parent.nodes[0];
        /* what the transparent commit hands over: chip addresses the thread arbiter can name */
        const ZV_U32 owned = ZVI_memalloc(vbank_of(kAreaVbus), 5 * 64, 64);
        if (owned == 0)
            return false;
        record_ = {{owned, owned + 64}, owned + 128, owned + 192, owned + 256};
        ZVI_mch_global &g = global();
        g.tx_per_line[v.line] = g.rx_per_line[v.line] = kShare;
        g.tx_channels = g.rx_channels = kShare;
        trans_ = zvi::module_record("transparent stand-in", [](ZVI_module_ops &m) {
            m.services.mch_parent = stand_in_parent;
            m.services.mch_tsat_get = stand_in_tsat_get;
            m.services.mch_tsat_free = stand_in_tsat_free;
            m.services.mch_map_slots = stand_in_map_slots;
            m.commit.trans = stand_in_commit;
        });
        guard_ = std::make_unique<zvi::ModuleOverride>(ZVI_MODULE_TRANS, &trans_);
        return true;
    }

    void TearDown() override
    {
        guard_.reset();
        if (auto c = zvi::ChipContext::of(0)) {
            c.entry(kParentEntry).object = nullptr;
            c.entry(kParentEntry).state = 0;
        }
        parent_ = nullptr;
        SerialTest::TearDown();
    }

    static ZV_handle parent_handle() { return zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_TDI_TRANS, 0, kParentEntry); }
    ZVI_mch_global &global() { return *zvi::find<zvi::slot::MchGlobal>(0); }
    ZVI_port_group &tdm_group() { return zvi::find<zvi::slot::PortGroup>(0)[9]; }
    ZVI_tdi_port_record &port() { return *ZVI_TdiPortRecord(0, kPort); }

    /* The multichannel commit as the transparent commit runs it. */
    ZV_status mch_commit(ZV_U32 modes = 0)
    {
        global().modes = modes;
        return ZVI_MchCommit(0, map(), &record_);
    }

    ZV_device_mc_hdlc hdlc(std::initializer_list<ZV_U32> slots, ZV_U8 frame_bit = 0)
    {
        lists_.emplace_back(slots);
        ZV_device_mc_hdlc c{};
        c.n_slots = static_cast<ZV_U32>(lists_.back().size());
        c.slots = lists_.back().data();
        c.frame_bit = frame_bit;
        c.rx_value[0] = 0x100;
        return c;
    }
    ZV_device_mc_fr fr(std::initializer_list<ZV_U32> slots, ZV_U8 lookup = ZVI_FR_LOOKUP_DIRECT)
    {
        lists_.emplace_back(slots);
        ZV_device_mc_fr c{};
        c.n_slots = static_cast<ZV_U32>(lists_.back().size());
        c.slots = lists_.back().data();
        c.lookup_mode = lookup;
        c.n_dlci = 8;
        c.first_dlci = 16;
        c.rx_max_sdu = 1600;
        c.rx_queue = fr_host_;
        return c;
    }
    /* Slots first, first + 1, ..., n of them. */
    static std::vector<ZV_U32> run(ZV_U32 first, ZV_U32 n)
    {
        std::vector<ZV_U32> v(n);
        for (ZV_U32 k = 0; k < n; k++)
            v[k] = first + k;
        return v;
    }

    /* The parent's TSAT words of index t: transmit word 4 / receive word 8, and any word. */
    ZV_U32 tsat_word(bool tx, ZV_U32 t, ZV_U32 offset)
    {
        const ZVI_mch_parent &v = parent.view;
        return zvl_be_load32(v.host_offset + (tx ? v.tx_tsat : v.rx_tsat) + 16 * t + offset);
    }
    void set_tsat_word(bool tx, ZV_U32 t, ZV_U32 offset, ZV_U32 value)
    {
        const ZVI_mch_parent &v = parent.view;
        zvl_be_store32(v.host_offset + (tx ? v.tx_tsat : v.rx_tsat) + 16 * t + offset, value);
    }
    ZVI_mch_device *device(ZV_handle h)
    {
        auto c = zvi::ChipContext::of(0);
        auto *head = static_cast<ZVI_device_record *>(c.entry(zvi::handle_index(h)).object);
        return head ? zvi::device_record<ZVI_mch_device>(head) : nullptr;
    }

    Parent parent;
    static inline ZVI_mch_commit_record record_{};

private:
    /* The transparent commit's call of the multichannel commit (the tests of
       the commit itself run it after the system commit instead). */
    static ZV_status stand_in_commit(ZV_U32 chip)
    {
        if (!parent_)
            return ZV_OK;
        return zvi::module_call<&ZVI_service_ops::mch_commit>(ZV_status{ZV_OK}, chip, ZVI_MemoryMapGet(chip), &record_);
    }
    static ZV_status stand_in_parent(ZV_U32, ZV_U32 index, ZVI_mch_parent *p)
    {
        if (!parent_ || index != kParentEntry)
            return ZV_STATUS_OF(ZV_ERR_HANDLE);
        *p = parent_->view;
        return ZV_OK;
    }
    static ZV_status stand_in_tsat_get(ZV_U32, ZV_U32, ZV_U32, ZV_U32 *tsat)
    {
        ZV_U64 &pool = parent_->pool;
        if (pool == 0)
            return ZV_STATUS_OF(ZV_ERR_NO_FREE_CHANNEL);
        *tsat = static_cast<ZV_U32>(std::countr_zero(pool));
        pool &= pool - 1;
        return ZV_OK;
    }
    static ZV_status stand_in_tsat_free(ZV_U32, ZV_U32, ZV_U32, ZV_U32 tsat)
    {
        if (parent_->free_answer != ZV_OK)
            return parent_->free_answer;
        ZV_U64 &pool = parent_->pool;
        if (tsat >= 64 || (pool >> tsat) & 1)
            return ZV_STATUS_OF(ZV_ERR_ZDRV);
        pool |= ZV_U64{1} << tsat;
        return ZV_OK;
    }
    static ZV_status stand_in_map_slots(ZV_U32, ZV_U32, ZV_U32 n, const ZV_U32 *slots, ZVI_tmr_info **nodes,
                                        ZV_U32 *count, ZV_U32 *mask)
    {
        *count = 0, *mask = 0;
        for (ZV_U32 k = 0; k < n; k++) {
            ZVI_tmr_info *node = &parent_->nodes[slots[k] / 4];
            bool listed = false;
            for (ZV_U32 j = 0; j < *count; j++)
                listed = listed || nodes[j] == node;
            if (!listed)
                nodes[(*count)++] = node;
            *mask |= 1u << slots[k];
        }
        return ZV_OK;
    }

    ZVI_module_ops trans_{};
    std::unique_ptr<zvi::ModuleOverride> guard_;
    std::vector<ZV_tdm_slotgroup> slots_;
    std::vector<std::vector<ZV_U32>> lists_;
};

#endif
