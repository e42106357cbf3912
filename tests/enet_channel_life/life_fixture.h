// A chip after system init and commit with Ethernet channels laid out as the
// channel create leaves them: channel records in the chip's channel blocks
// (group 10 holds them, as it holds every Ethernet channel), Ethernet device
// records in their entries with the Ethernet channel operations, FTDs from
// the chip's FTD lists, interworking BDs on virtual bus 15 with a ZMM FIFO
// they belong to, a TCPT half for port group 10, and the serials of ports 26
// and 27 that the PSU commands name.
//
//     class MyTest : public EnetLifeTest {};
//     TEST_F(MyTest, X) {
//         ZVI_device_record &d = device(kFtdDevice, 26, 1);      // flow mode 1 on port 26
//         ZV_handle ch = tx(3, d);                               // transmit record 3
//         ZV_U32 ftd = take_ftd(3, 0);                           // its FTD, shaping type 0
//         EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
//     }
#ifndef LIFE_FIXTURE_H
#define LIFE_FIXTURE_H

#include <array>
#include <memory>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/host_io/zvi_bd.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_1/enet/zvi_enet_family.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "layer_1/enet/zvi_enet_channel_desc.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_channel.h"
#include "zsim_psu.h"
#include "zsim_zmm.h"
#include "zvl_access.h"

class EnetLifeTest : public SystemTest {
public: /* the cases of a table reach the fixture through a reference */
    static constexpr ZV_U32 kSlots = 16, kFtds = 4, kPairs = 2, kBds = 32;
    static constexpr ZV_U32 kGroup = 10; /* the Ethernet port group and channel group */
    /* Device entries: port 26 and 27, devices 0 and 1 of each. */
    static constexpr ZV_U32 kFastDevice = 1313, kHierDevice = 1314, kFtdDevice = 1329, kTcptDevice = 1330;
    static constexpr ZV_U32 kNone = 0xFFFFFFFFu;

    static constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ASSERT_TRUE(commit()) << std::hex << status();
        auto c = zvi::ChipContext::of(0);
        /* Channel records. */
        saved_tx_ = c.block().tx_channels;
        saved_rx_ = c.block().rx_channels;
        tx_slots_.assign(kSlots, ZVI_channel_slot{});
        rx_slots_.assign(kSlots, ZVI_channel_slot{});
        for (auto [b, s] : {std::pair{&c.block().tx_channels, &tx_slots_}, std::pair{&c.block().rx_channels, &rx_slots_}}) {
            b->slots = s->data();
            b->count = kSlots;
            for (ZVI_channel_group &g : b->group)
                g = ZVI_channel_group{};
            b->group[kGroup].base = 0;
            b->group[kGroup].limit = kSlots;
            b->group[kGroup].first = kSlots; /* fixed records: a release threads no list */
        }
        /* The serials of Ethernet ports 26 and 27 (serials 21 and 23). */
        ZVI_sa_registry *sa = zvi::find<zvi::slot::Sa>(0);
        ASSERT_NE(nullptr, sa);
        for (ZV_U32 serial : {21u, 23u})
            if (sa->serial_profile[serial] == ZVI_SA_NONE)
                for (ZV_U32 hw = 80; hw < 95; hw++)
                    if (!sa->profile[hw].in_use) {
                        sa->profile[hw].in_use = 1;
                        sa->profile[hw].serial = static_cast<ZV_U8>(serial);
                        sa->serial_profile[serial] = hw;
                        break;
                    }
        /* FTD lists: kFtds regular FTDs, kPairs CIR/EIR pairs. */
        ZVI_ftd_pool *pool = ZVI_FtdPoolGet(0);
        ASSERT_NE(nullptr, pool);
        saved_pool_ = *pool;
        const uintptr_t area = ZVI_host_malloc(0, ZVI_FTD_VBUS, (kFtds + 2 * kPairs) * ZVI_FTD_BYTES, 64);
        ASSERT_NE(0u, area);
        for (ZV_U32 w = 0; w < (kFtds + 2 * kPairs) * 16; w++)
            zvl_be_store32(area + 4 * w, 0);
        ftd_offset_ = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_FTD_VBUS);
        const ZV_U32 base = static_cast<ZV_U32>(area - ftd_offset_);
        pool->area = base;
        pool->area_bytes = (kFtds + 2 * kPairs) * ZVI_FTD_BYTES;
        ZVI_FtdInitialize(&pool->regular, base, ftd_offset_, kFtds, 1);
        ZVI_FtdInitialize(&pool->cir_eir, base + kFtds * ZVI_FTD_BYTES, ftd_offset_, kPairs, 2);
        /* Interworking BDs and the FIFO they belong to. */
        zmm_ = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
        bd_offset_ = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
        const uintptr_t bds = ZVI_host_malloc(0, ZVI_VBUS_FBP, kBds * 16, 16);
        ASSERT_NE(0u, bds);
        for (ZV_U32 i = 0; i < kBds; i++)
            bd_[i] = static_cast<ZV_U32>(bds + 16 * i - bd_offset_);
        for (ZV_U32 f = 15; f > 0 && fifo_ == 0; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f)) {
                ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, zmm_, f, 0, 0, 0, 64, 7, 0));
                fifo_ = f;
            }
        ASSERT_NE(0u, fifo_);
        /* Group 10's TCPT half: entries for devices 0 and 1 of a port. */
        if (group10().gtcpt_pkt == 0) {
            ASSERT_EQ(ZV_OK, ZVI_PktGlobalTcptAlloc(0, 2, &group10(), 0));
        }
        raised().clear();
    }

    void TearDown() override
    {
        if (auto c = zvi::ChipContext::of(0)) {
            c.block().tx_channels = saved_tx_;
            c.block().rx_channels = saved_rx_;
            if (ZVI_ftd_pool *pool = ZVI_FtdPoolGet(0))
                *pool = saved_pool_;
            for (ZV_U32 k : used_) {
                c.entry(k).object = nullptr;
                c.entry(k).state = 0;
            }
        }
        SystemTest::TearDown();
    }

    /* The Ethernet device of entry `k` on port `port` with flow mode `flow`:
       created, two free transmit channels, no receive channel, the Ethernet
       channel operations. */
    ZVI_device_record &device(ZV_U32 k, ZV_U32 port, ZV_U8 flow, ZV_U32 phy = 0)
    {
        devices_.push_back(std::make_unique<ZVI_enet_device_record>());
        ZVI_device_record &d = devices_.back()->head;
        ZVI_enet_device &e = devices_.back()->enet;
        d.type = ZVI_DEV_ENET;
        d.phy = phy;
        d.port = zvi::handle_make(ZVI_HANDLE_PORT, 3, 0, port);
        d.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_ENET, 0, k);
        d.flow_mode = flow;
        e.tx_channels = e.tx_channels2 = 2; /* configured, and free */
        e.rx_channel = kNone;
        e.channel2 = kNone;
        e.max_sdu = 2048;
        d.channels = d.tx_channels = d.rx_channels = 4;
        d.family = &ZVI_EnetDeviceFamily;
        auto c = zvi::ChipContext::of(0);
        c.entry(k).object = &d;
        c.entry(k).state = ZVI_DEVICE_STATE_NEW;
        used_.push_back(k);
        return d;
    }

    /* Receive or transmit record `slot` as the create leaves it on device d. */
    ZV_handle channel(ZV_U32 cls, ZV_U32 slot, ZVI_device_record &d)
    {
        ZVI_channel_record &r = (cls == ZVI_HANDLE_TX_CHANNEL ? tx_slots_ : rx_slots_).at(slot).record;
        r = ZVI_channel_record{};
        const ZV_U32 port = zvi::handle_index(d.port);
        r.state = ZVI_CH_STATE_EXISTS | port << ZVI_CH_STATE_DEVICE_SHIFT | kGroup << ZVI_CH_STATE_GROUP_SHIFT;
        r.handle = zvi::handle_make(cls, ZVI_CH_ENET, 0, slot);
        r.device = d.handle;
        r.ftd_set[0] = r.ftd_set[1] = ZVI_channel_ftd{kNone, kNone, nullptr};
        return r.handle;
    }
    ZV_handle tx(ZV_U32 slot, ZVI_device_record &d) { return channel(ZVI_HANDLE_TX_CHANNEL, slot, d); }
    ZV_handle rx(ZV_U32 slot, ZVI_device_record &d)
    {
        const ZV_handle h = channel(ZVI_HANDLE_RX_CHANNEL, slot, d);
        enet(d).rx_channel = h;
        return h;
    }
    /* The Ethernet part of a device's record. */
    static ZVI_enet_device &enet(ZVI_device_record &d) { return zvi::device_record<ZVI_enet_device_record>(&d)->enet; }
    ZVI_channel_record &txr(ZV_U32 slot) { return tx_slots_.at(slot).record; }
    ZVI_channel_record &rxr(ZV_U32 slot) { return rx_slots_.at(slot).record; }
    ZVI_enet_channel &context(ZVI_channel_record &r) { return *ZVI_EnetChannelContext(&r); }

    /* An FTD (a pair for shaping type 3) for transmit record `slot`, as the
       create takes it; its host address. */
    uintptr_t take_ftd(ZV_U32 slot, ZV_U8 shaping)
    {
        ZVI_channel_record &r = txr(slot);
        const ZV_U32 ftd = ZVI_GetFTD(&r, ZVI_CH_ENET, shaping);
        EXPECT_NE(0u, ftd);
        r.packet_mode = (r.packet_mode & ~0xFu) | (shaping & 0xFu);
        return ftd_host(ftd);
    }
    uintptr_t ftd_host(ZV_U32 ftd) const { return ftd_offset_ + ftd; }
    ZV_U32 pool_head() const { return ZVI_FtdPoolGet(0)->regular.head; }

    /* BD i: FIFO `fifo_`, busy, the given link, flag bits of word 2 and word 3. */
    uintptr_t bd_host(ZV_U32 i) const { return bd_offset_ + bd_[i]; }
    void bd(ZV_U32 i, ZV_U32 link, ZV_U32 flags = 0, ZV_U32 pair = 0)
    {
        using namespace zvi::fbp;
        Link::store(bd_host(i), link);
        Buffer::store(bd_host(i), 0x1000u * (i + 1));
        Info::store(bd_host(i), Info::pack(Info::busy(1), Info::fifo(fifo_), Info::length(64)) | flags);
        Pair::store(bd_host(i), pair);
    }
    /* The elements of the BDs' FIFO, as BD indexes (-1 for a stranger). */
    std::vector<int> on_fifo()
    {
        std::vector<int> out;
        for (std::uint32_t e : chip.block<zsim::Zmm>().elements(zmm_, fifo_)) {
            int k = -1;
            for (ZV_U32 i = 0; i < kBds; i++)
                if (bd_[i] == e)
                    k = static_cast<int>(i);
            out.push_back(k);
        }
        return out;
    }

    static ZVI_port_group &group10() { return zvi::find<zvi::slot::PortGroup>(0)[kGroup]; }
    zsim::Psu &psu() { return chip.block<zsim::Psu>(); }
    /* The disable code and redirect flag of PSU request k. */
    static ZV_U32 code_of(const zsim::Psu::Request &r) { return (r.command >> 3) & 0x1Fu; }

    std::vector<ZVI_channel_slot> tx_slots_, rx_slots_;
    ZVI_channel_block saved_tx_{}, saved_rx_{};
    ZVI_ftd_pool saved_pool_{};
    uintptr_t ftd_offset_ = 0;
    std::vector<std::unique_ptr<ZVI_enet_device_record>> devices_;
    std::vector<ZV_U32> used_;
    ZV_U8 zmm_ = 0;
    uintptr_t bd_offset_ = 0;
    std::array<ZV_U32, kBds> bd_{};
    ZV_U32 fifo_ = 0;
};

#endif
