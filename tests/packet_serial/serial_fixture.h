// A committed chip ready for HDLC and Frame Relay channels on the TDM port
// group (9): the packet fixture's device records (entries 1300-1303, port 4,
// device number = PHY k), channel records of the test's own in both blocks
// (group 9: records 0-3 the PHY records, the rest a free list), FTD lists
// (regular FTDs, CIR/EIR pairs, enhanced-QoS blocks), the group's Frame
// Relay and HDLC tables laid out by their own commits (DLCI hash on), and
// three queue nodes made before the commit: a host node, an interworking
// node whose FIFO the fixture fills with descriptors, and a Frame Relay
// host node whose FIFO and buffers the commit built.
//
//     class MyTest : public SerialTest {};
//     TEST_F(MyTest, X) {
//         ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_DIRECT);
//         ZV_handle ch = ZV_ChannelCreate(1, handle(0), fr_host_, 0, ZVI_CH_FR, &rx);
//     }
#ifndef SERIAL_FIXTURE_H
#define SERIAL_FIXTURE_H

#include <map>
#include <memory>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_bd.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "hash/hash_oracle.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "layer_2/packet/fr/zvi_fr_channel.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "packet_channel/packet_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_serial.h"
#include "zsim_serial.h"
#include "zsim_zmm.h"

class SerialTest : public PacketTest {
public: /* the cases of a table reach the fixture through a reference */
    static constexpr ZV_U32 kGroup = 9, kSlots = 32, kPhys = kDevices;
    static constexpr ZV_U32 kRegular = 12, kPairs = 2, kBlocks = 2, kIwBds = 48;
    static constexpr ZV_U32 kBuffer = 1024;      /* the pools' buffer size */
    static constexpr ZV_U32 kDirectSize = 32;    /* DLCIs of a direct table */
    static constexpr ZV_U32 kFirstDlci = 16;
    static constexpr ZV_U32 kNone = 0xFFFFFFFFu;

    static constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

protected:
    bool commits() const override { return true; }
    bool prepare() override
    {
        auto c = zvi::ChipContext::of(0);
        if (!c.find<zvi::slot::IwGapSize>()) {
            gap_ = ZVI_iw_gap_size{64, 32, 256};
            c.entry(ZVI_RES_IW_GAP_SIZE).object = &gap_;
            gap_installed_ = true;
        }
        ZV_pool_buffer_data iw{64, 64, kBuffer, 0, 3, 0};
        ZV_pool_buffer_data host{16, 0, kBuffer, 0, 3, 0};
        ZV_pool_ring_data rings{8, 16, 3, 0};
        iw_pool_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
        host_pool_ = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &host);
        ring_pool_ = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
        if (ZV_ERROR_P(iw_pool_) || ZV_ERROR_P(host_pool_) || ZV_ERROR_P(ring_pool_))
            return false;
        ZV_qnode_hostq hq{host_pool_, ring_pool_, 1};
        ZV_qnode_iwq iq{1, 64, iw_pool_};
        ZV_qnode_fr_hostq fq{2, 8, iw_pool_};
        host_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &hq);
        iw_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &iq);
        fr_host_ = ZV_QNodeCreate(0, ZV_QNODE_FR_HOST, &fq);
        return !ZV_ERROR_P(host_) && !ZV_ERROR_P(iw_) && !ZV_ERROR_P(fr_host_);
    }

    void SetUp() override
    {
        PacketTest::SetUp();
        if (HasFatalFailure())
            return;
        auto c = zvi::ChipContext::of(0);
        /* Channel records: group 9 of both blocks. */
        saved_rx_ = c.block().rx_channels;
        rx_slots_.assign(kSlots, ZVI_channel_slot{});
        tx_slots_.assign(kSlots, ZVI_channel_slot{});
        for (auto [b, s] : {std::pair{&c.block().tx_channels, &tx_slots_}, std::pair{&c.block().rx_channels, &rx_slots_}}) {
            b->slots = s->data();
            b->count = kSlots;
            for (ZVI_channel_group &g : b->group)
                g = ZVI_channel_group{};
            b->group[kGroup] = ZVI_channel_group{0, kPhys, kSlots, 0, 0};
            ASSERT_EQ(ZV_OK, ZVI_ChannelGroupInit(b, kGroup));
        }
        ZVI_port_group &g = group(kGroup);
        g.tx_phys = g.rx_phys = kPhys;
        g.tx_channels = g.rx_channels = kSlots;
        /* FTD lists. */
        ZVI_ftd_pool *pool = ZVI_FtdPoolGet(0);
        ASSERT_NE(nullptr, pool);
        saved_pool_ = *pool;
        const ZV_U32 bytes = (kRegular + 2 * kPairs) * ZVI_FTD_BYTES;
        const uintptr_t area = ZVI_host_malloc(0, ZVI_FTD_VBUS, bytes, 64);
        const uintptr_t blocks = ZVI_host_malloc(0, ZVI_FTD_VBUS, kBlocks * ZVI_FTD_BLOCK_BYTES, 512);
        ASSERT_TRUE(area && blocks);
        ftd_offset_ = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_FTD_VBUS);
        for (ZV_U32 w = 0; w < bytes / 4; w++)
            zvl_be_store32(area + 4 * w, 0);
        for (ZV_U32 w = 0; w < kBlocks * ZVI_FTD_BLOCK_BYTES / 4; w++)
            zvl_be_store32(blocks + 4 * w, 0);
        const ZV_U32 base = static_cast<ZV_U32>(area - ftd_offset_);
        pool->area = base;
        pool->area_bytes = bytes;
        pool->eqos_area = static_cast<ZV_U32>(blocks - ftd_offset_);
        pool->eqos_bytes = kBlocks * ZVI_FTD_BLOCK_BYTES;
        ZVI_FtdInitialize(&pool->regular, base, ftd_offset_, kRegular, 1);
        ZVI_FtdInitialize(&pool->cir_eir, base + kRegular * ZVI_FTD_BYTES, ftd_offset_, kPairs, 2);
        ZVI_FtdInitialize(&pool->eqos, pool->eqos_area, ftd_offset_, kBlocks, 8);
        /* The group's tables, as the packet commit lays them out. */
        ASSERT_EQ(ZV_OK, ZVI_PacketConfigureHash(0, kGroup));
        ASSERT_EQ(ZV_OK, ZVI_FrameRelayCommit(0, kGroup)) << std::hex << status();
        ASSERT_EQ(ZV_OK, ZVI_HdlcCommit(0, kGroup, 0));
        /* The interworking node's FIFO, full of descriptors. */
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        zmm_ = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
        bd_offset_ = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
        for (ZV_U32 f = 15; f > 0 && iw_fifo_ == 0; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f)) {
                ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, zmm_, f, 0, 0, 0, 64, 7, 0));
                iw_fifo_ = f;
            }
        ASSERT_NE(0u, iw_fifo_);
        qnode(iw_).fifo = static_cast<ZV_U8>(iw_fifo_);
        const uintptr_t bds = ZVI_host_malloc(0, ZVI_VBUS_FBP, kIwBds * 16, 16);
        ASSERT_NE(0u, bds);
        for (ZV_U32 i = 0; i < kIwBds; i++) {
            const ZV_U32 bd = static_cast<ZV_U32>(bds + 16 * i - bd_offset_);
            iw_bds_.push_back(bd);
            using namespace zvi::fbp;
            Buffer::store(bd_host(bd), 0x100000u + 0x400u * i);
            Info::store(bd_host(bd), Info::pack(Info::fifo(iw_fifo_), Info::bus(3)));
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, iw_fifo_, bd, bd_host(bd), 1));
        }
        /* The firmware's side. */
        serial_sim().set_fr_rcpt(tables().fr_rcpt.bus);
        serial_sim().watch_tcpt(group(kGroup).gtcpt_pkt_bus, kPhys);
        raised().clear();
    }

    void TearDown() override
    {
        /* The channels a test left: deleted, for what their create took in
           host memory (an HDLC channel's host ring). */
        {
            zdrv_test::ErrorCapture errors;
            for (auto *slots : {&tx_slots_, &rx_slots_})
                for (ZVI_channel_slot &slot : *slots)
                    if ((slot.record.state & ZVI_CH_STATE_EXISTS) && slot.record.handle != 0) {
                        (void)ZV_ChannelDisable(slot.record.handle);
                        (void)ZV_ChannelDelete(slot.record.handle);
                    }
        }
        if (auto c = zvi::ChipContext::of(0)) {
            c.block().rx_channels = saved_rx_;
            if (ZVI_ftd_pool *pool = ZVI_FtdPoolGet(0))
                *pool = saved_pool_;
            if (gap_installed_)
                c.entry(ZVI_RES_IW_GAP_SIZE).object = nullptr;
        }
        PacketTest::TearDown();
    }

    /* ---- devices ---- */

    /* No transmit queue typed yet: the first channel on each sets its type. */
    static void unset_queues(ZVI_serial_device &d)
    {
        ZV_U8 none[4] = {ZVI_TQ_UNSET, ZVI_TQ_UNSET, ZVI_TQ_UNSET, ZVI_TQ_UNSET};
        (void)ZVI_PktTqTypeCopy(none, &d.head);
    }

    /* A Frame Relay device k (type 9, flow mode 1) of `mode`: direct table
       of kDirectSize DLCIs from kFirstDlci, the group's hash, or single
       channel (its RGPT entry k made); receive queue node `rx`. */
    ZVI_serial_device &fr_device(ZV_U32 k, ZV_U8 mode, ZV_handle rx = 0)
    {
        device(k, ZVI_DEV_FR, k).flow_mode = 1;
        ZVI_serial_device &d = serial(k);
        unset_queues(d);
        d.rx_qnode = rx ? rx : fr_host_;
        d.rx_max_sdu = 1024;
        d.tx_max_sdu = 1600;
        d.rx_stats = d.tx_stats = 1;
        d.lookup_mode = mode;
        if (mode == ZVI_FR_LOOKUP_DIRECT) {
            d.lookup_size = kDirectSize;
            d.lookup_base = kFirstDlci;
            const uintptr_t t = ZVI_host_malloc(0, 12, kDirectSize * 2, 4);
            EXPECT_NE(0u, t);
            for (ZV_U32 i = 0; i < kDirectSize; i++)
                zvl_be_store16(t + 2 * i, 0); /* cleared, as the device creates clear it */
            d.lookup_host = t;
            d.lookup_bus = static_cast<ZV_U32>(t - ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 12));
        } else if (mode == ZVI_FR_LOOKUP_HASH) {
            d.lookup_size = static_cast<ZV_U16>(tables().dlci_mask);
            d.lookup_host = tables().dlci_hash.host;
            d.lookup_bus = tables().dlci_hash.bus;
        }
        EXPECT_EQ(ZV_OK, ZVI_FrameRelayCreateRgpt(&d.head, &group(kGroup), k));
        return d;
    }
    /* An HDLC device k of flow mode `flow`. */
    ZVI_serial_device &hdlc_device(ZV_U32 k, ZV_U8 flow)
    {
        device(k, ZVI_DEV_HDLC, k).flow_mode = flow;
        ZVI_serial_device &d = serial(k);
        unset_queues(d);
        d.tx_max_sdu = 1600;
        d.tx_stats = d.rx_stats = 1;
        d.rx_value[0] = 7, d.rx_value[1] = 8, d.rx_value[2] = 9;
        return d;
    }
    /* The device's global TCPT entry (its packet half, entry of its number). */
    uintptr_t device_entry(ZV_U32 k) { return entry(kGroup, k); }

    /* ---- channels ---- */

    ZVI_channel_record &record_of(ZV_handle ch)
    {
        auto &v = zvi::handle_class(ch) == ZVI_HANDLE_TX_CHANNEL ? tx_slots_ : rx_slots_;
        return v.at(zvi::handle_index(ch)).record;
    }
    ZV_U32 tag_of(ZV_handle ch)
    {
        auto &v = zvi::handle_class(ch) == ZVI_HANDLE_TX_CHANNEL ? tx_slots_ : rx_slots_;
        return v.at(zvi::handle_index(ch)).tag;
    }
    /* Records in use of one block. */
    ZV_U32 in_use(bool tx)
    {
        ZV_U32 n = 0;
        for (const ZVI_channel_slot &s : tx ? tx_slots_ : rx_slots_)
            n += (s.record.state & ZVI_CH_STATE_EXISTS) ? 1 : 0;
        return n;
    }

    /* ---- tables, memory, nodes ---- */

    ZVI_serial_group &tables() { return zvi::find<zvi::slot::PacketGlobal>(0)->serial[kGroup]; }
    uintptr_t fr_entry(ZV_U32 index) { return tables().fr_rcpt.host + 32 * index; }
    uintptr_t hdlc_entry(ZV_U32 phy) { return tables().hdlc_rcpt.host + 64 * phy; }
    uintptr_t ftd(ZV_U32 address) const { return ftd_offset_ + address; }
    uintptr_t bd_host(ZV_U32 bd) const { return bd_offset_ + bd; }
    static ZVI_qnode_record &qnode(ZV_handle h) { return *ZVI_RegistryQnodeGet(h); }
    ZV_U32 fifo_count(ZV_U32 fifo) { return static_cast<ZV_U32>(chip.block<zsim::Zmm>().elements(zmm_, fifo).size()); }
    /* How often descriptor `bd` is on the node's FIFO and on FIFO `other`
       together (a give-back walk's test: once each, never twice). */
    size_t times_back(ZV_U32 bd, ZV_U32 other)
    {
        size_t n = 0;
        for (ZV_U32 fifo : {iw_fifo_, other}) {
            const auto e = chip.block<zsim::Zmm>().elements(zmm_, fifo);
            n += static_cast<size_t>(std::count(e.begin(), e.end(), bd));
        }
        return n;
    }
    /* The descriptors on FIFO `other` back to the node's FIFO. */
    void back_to_node(ZV_U32 other)
    {
        for (std::uint32_t e = 0; chip.block<zsim::Zmm>().take(zmm_, other, e);) {
            ASSERT_TRUE(chip.block<zsim::Zmm>().give(zmm_, iw_fifo_, e));
        }
    }
    /* Heads of the FTD lists, to compare before and after. */
    std::array<ZV_U32, 3> ftd_heads()
    {
        const ZVI_ftd_pool *p = ZVI_FtdPoolGet(0);
        return {p->regular.head, p->cir_eir.head, p->eqos.head};
    }
    zsim::SerialChannels &serial_sim() { return chip.block<zsim::SerialChannels>(); }

    /* The firmware's DLCI look-up in the group's hash: the channel index of
       {DLCI, PHY}, or -1 for none (absent, or parked with 0xFFFF). */
    int hash_lookup(ZV_U32 dlci, ZV_U16 phy)
    {
        const ZV_U32 bus = tables().dlci_hash.bus;
        const ZV_U32 entries = tables().dlci_mask + 1;
        const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 21);
        oracle::Table t([offset](std::uint32_t b) { return reinterpret_cast<const std::uint8_t *>(offset + b); }, bus,
                        entries, 1);
        oracle::Found f;
        if (!t.lookup(oracle::Key{dlci, 0, phy}, &f) || f.tag == 0xFFFF)
            return -1;
        return f.tag;
    }

    void feature(ZV_U32 f, bool on)
    {
        auto c = zvi::ChipContext::of(0);
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = c.find<zvi::slot::Zelhive>(g); r && r->feature_bitmap)
                r->feature_bitmap[f / 32] = on ? r->feature_bitmap[f / 32] | (1u << (f % 32))
                                               : r->feature_bitmap[f / 32] & ~(1u << (f % 32));
    }

    static ZV_ch_fr fr_rx(ZV_U32 dlci, ZV_U8 iw = 0, ZV_U16 depth = 8)
    {
        ZV_ch_fr c{};
        c.intmode = 1;
        c.stats_mode = 1;
        c.iwmode = iw;
        c.dlci = dlci;
        c.rx_queue_depth = depth;
        return c;
    }
    ZV_ch_fr fr_tx(ZV_U8 iw = 0)
    {
        ZV_ch_fr c{};
        c.intmode = 1;
        c.iwmode = iw;
        c.tx_shaping_type = 0;
        c.tx_shaping_params = wfq_;
        c.tx_tq = 1;
        return c;
    }
    ZV_ch_hdlc hdlc_cfg(ZV_U8 iw = 0, ZV_U8 shaping = 0, ZV_U8 tq = 1)
    {
        return ZV_ch_hdlc{1, iw, 1, 0, 0, shaping, wfq_, 300, 0, tq};
    }

    ZV_handle iw_pool_ = 0, host_pool_ = 0, ring_pool_ = 0;
    ZV_handle host_ = 0, iw_ = 0, fr_host_ = 0;
    ZV_U32 wfq_[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    std::vector<ZVI_channel_slot> rx_slots_, tx_slots_;
    ZVI_channel_block saved_rx_{};
    ZVI_ftd_pool saved_pool_{};
    uintptr_t ftd_offset_ = 0, bd_offset_ = 0;
    ZV_U8 zmm_ = 0;
    ZV_U32 iw_fifo_ = 0;
    std::vector<ZV_U32> iw_bds_;
    ZVI_iw_gap_size gap_{};
    bool gap_installed_ = false;
};

#endif
