// PWE3 channels (type 30) on the transparent devices of the ZMUX interface,
// through the real module table and the public calls: the device's TCPT,
// RCPT, UD pattern and CAS entries word by word, one channel per
// direction, failed creates giving the ring back, the receive entry's
// modify and the rewrite at the next enable, enable and disable through the
// line's lookup entry, the receive binding's values (INTM and INTT), the
// timing fields of both banks, statistics with their wrap and the test
// hooks, and the CESoP road of the framer interface (feature, system,
// commit, aggregation, bindings) over such a device.
#include <gtest/gtest.h>

#include <array>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_cesop.h"
#include "core/zvi_channel.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zvl_access.h"
#include "upi_atm/upi_atm_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_cesop.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_system.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_trans_pwe3.h"
#include "zdrv_zmux_trans.h"
#include "zsim_zmm.h"

namespace {

class ZmuxPwe3Test : public UpiAtmTest {
protected:
    ZV_context default_context() override
    {
        ZV_context ctx = UpiAtmTest::default_context();
        ctx.bus_bank[37] = ZV_bus_bank{2, 0};
        ctx.bus_bank[ZVI_CESOP_VBUS_OOBC] = ZV_bus_bank{2, 0};
        ctx.max_qnodes = 4;
        ctx.max_pools = 8;
        return ctx;
    }
    /* An entry's DBT (bits 3-2): the bus of virtual bus 37, where the nodes'
       data buffers come from. */
    static ZV_U32 data_buffer_bits() { return (ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 37) & 3u) << 2; }
    /* The receive node's free buffer pool, as the receive entry names it. */
    ZV_U32 rx_fbp() const { return ZVI_RegistryQnodeGet(rx_node_)->fifo & 0xFu; }

    /* ZMUX port 0 (mode 8, CAS entries, 4 devices; the interworking background
       with `bkgnd`), 40 interworking buffers of 256 bytes, 4 rings of 8
       descriptors, a host node (transmit) and an interworking node (receive);
       with `cesop` CESoP of the framer interface (4 ABS entries, one OOBC
       flow) and its system; committed. */
    bool zmux_up(bool cesop = true, bool bkgnd = false)
    {
        zvdps::ImageBuilder b = zvdps::standin();
        b.feature(188, false);
        b.feature(ZVI_CESOP_FEATURE_FRAMER, true);
        b.feature(149, false); /* payloads within the pool's buffers */
        image_ = b.image();
        pc_table_ = b.pc_table();
        iw_config_ = bridgedemo_iw();
        iw_config_.max_aggs = 16;
        iw_config_.max_ext_aggs = 0;
        iw_config_.ext_fiwt_enable = 1;
        ZV_context ctx = default_context();
        ctx.bus_bank[38] = ZV_bus_bank{0, 0};
        for (unsigned v : {5u, 6u, 29u})
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        ctx.atm_data = &atm_global_;
        if (!sys_init(ctx) || ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 0, 1) != ZV_OK)
            return false;
        atm_limits_.limit[8] = 0;
        atm_.lookup_mode = 1;
        ext_ = ZV_port_upi_zmux_ext{1536, ZVI_ZMUX_TRANS_FLAG_CAS, 4, 0};
        iw_ext_ = ZV_port_upi_iw_ext{};
        iw_ext_.flags = bkgnd ? ZV_UPI_IW_BKGND : 0u;
        ZV_port_upi c = config(8, 0, ZV_UPI_PARITY);
        c.zmux_ext = &ext_;
        c.iw_ext = &iw_ext_;
        if (ZV_PortCreate(0, 0, &c) != handle(0))
            return false;
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        ZV_pool_buffer_data bd{40, 64, 256, 0, ZVI_MemoryBusOfVirtualBus(map, 37), 0};
        ZV_pool_ring_data rd{4, 8, ZVI_MemoryBusOfVirtualBus(map, 15), 0};
        pool_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &bd);
        rings_ = ZV_PoolCreate(0, ZV_POOL_RING_16, &rd);
        ZV_qnode_hostq tq{pool_, rings_, 1};
        ZV_qnode_iwq rq{0, 40, pool_};
        tx_node_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &tq);
        rx_node_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &rq);
        if (ZV_ERROR_P(pool_) || ZV_ERROR_P(rings_) || ZV_ERROR_P(tx_node_) || ZV_ERROR_P(rx_node_))
            return false;
        if (cesop) {
            ZV_feature_iw_cesop f{};
            f.port_interface = ZV_CESOP_PORT_IF_FRAMER;
            f.max_abs_pws = 4;
            f.max_oobc_flows = 1;
            ZV_iw_sys_cesop sys{0, 64};
            if (ZV_FeatureInit(0, ZV_FEATURE_IW_CESOP, &f) != ZV_OK ||
                ZV_IwSystemCreate(0, ZV_IW_SYSTEM_CESOP, &sys) != ZVI_CESOP_SYSTEM_HANDLE)
                return false;
        }
        return commit();
    }
    /* A ZMUX transparent device on line (device 0, PHY `phy`): T1 with CAS (mode 3), 24 frames, 48-byte units. */
    ZV_handle zdevice(ZV_U32 phy = 1, ZV_device_zmux_trans cfg = {3, 24, 48, 48, 0})
    {
        return ZV_DeviceCreate(handle(0), phy, ZVI_DEV_TRANS, &cfg);
    }
    static ZV_ch_trans_pwe3 pwe3(ZV_U32 slots = 24, ZV_U16 payload = 48, ZV_U32 jitter = 4)
    {
        ZV_ch_trans_pwe3 c{};
        c.num_slots = slots;
        c.payload_size = payload;
        c.jitter_buffer_size = jitter;
        c.tx_udcas = 5;
        for (ZV_U32 k = 0; k < 32; k++)
            c.udpattern[k] = static_cast<ZV_U8>(0xA0 + k), c.dummy_pattern[k] = static_cast<ZV_U8>(0xC0 + k);
        return c;
    }
    ZV_handle tx(ZV_handle device, ZV_ch_trans_pwe3 c)
    {
        return ZV_ChannelCreate(8, device, tx_node_, 1, ZVI_CH_PWE3_TRANS, &c);
    }
    ZV_handle rx(ZV_handle device, ZV_ch_trans_pwe3 c)
    {
        return ZV_ChannelCreate(7, device, rx_node_, 0, ZVI_CH_PWE3_TRANS, &c);
    }
    static ZVI_channel_record *rec(ZV_handle ch) { return ZVI_TransPwe3Record(ch); }
    static ZVI_trans_pwe3_channel &ctx(ZV_handle ch) { return *ZVI_TransPwe3Context(rec(ch)); }
    static ZVI_zmux_trans_device &zdev(ZV_handle d) { return *ZVI_RegistryZmuxTransDeviceGetMain(d); }
    static ZV_U32 word(uintptr_t entry, ZV_U32 offset) { return zvl_be_load32(entry + offset); }
    static ZV_U32 lookup(ZV_U32 phy)
    {
        uintptr_t e = 0;
        EXPECT_EQ(ZV_OK, ZVI_ZmuxPortLookupEntryGet(0, phy, 0, &e));
        return e ? zvl_be_load32(e) : 0;
    }
    ZVI_npool &buffers() { return *ZVI_PoolSlotGet(pool_); }
    ZVI_npool &ring_pool() { return *ZVI_PoolSlotGet(rings_); }
    static void bind(ZV_handle ch)
    {
        rec(ch)->flags |= zvi::handle_class(ch) == ZVI_HANDLE_TX_CHANNEL ? ZVI_CH_FLAG_CESOP_TX : ZVI_CH_FLAG_CESOP_RX;
    }

    ZV_port_upi_zmux_ext ext_{};
    ZV_port_upi_iw_ext iw_ext_{};
    ZV_handle pool_ = 0, rings_ = 0, tx_node_ = 0, rx_node_ = 0;
};

/* The words a fresh channel's entries hold, from the line's and the
   channel's configuration: the transmit entry (ring base, data buffer and
   UD pattern pointer, control bits 1-3, expected SN 0, CAS entry pointer)
   and the receive entry's first nine words (control bits 1 and 2, FBP and
   payload; the rest 0). `dbt` is the data buffers' bus, in bits 3-2. */
struct FreshWords {
    std::array<ZV_U32, 8> tcpt;
    std::array<ZV_U32, 9> rcpt;
};
FreshWords fresh_words(const ZV_device_zmux_trans &d, const ZV_ch_trans_pwe3 &c, ZV_U32 dbt, ZV_U32 fbp,
                       ZV_U32 ring, ZV_U32 udp, ZV_U32 cas_entry)
{
    const bool structured = d.mode == 1 || d.mode == 3 || d.mode == 5 || d.mode == 7;
    const bool cas = d.mode == 3 || d.mode == 7;
    const ZV_U32 mf = d.option; /* frames per multiframe */
    const ZV_U32 slots = structured ? c.num_slots : 1;
    const ZV_U32 frames = d.tx_size / slots;
    const ZV_U32 cas_size = cas ? (c.num_slots + 1) / 2 : 0;

    ZV_U32 tx1 = dbt | 0x300000u, tx3 = d.tx_size | slots << 16;
    if (c.dummy_mode == 1)
        tx3 |= 1u << 26;
    if (c.statmode == 1)
        tx3 |= 1u << 27;
    ZV_U32 rx1 = dbt | 0x30100u;
    if (cas) {
        tx1 |= 0x10u;
        tx3 |= ZV_U32{c.tx_udcas} << 28 | cas_size << 8;
        rx1 |= 0x10u | cas_size << 11;
        if (c.payload_size < mf * c.num_slots)
            rx1 |= 0x200000u; /* FRG: a packet holds less than a multiframe */
    }
    if (structured)
        rx1 |= 0x20u | ((c.num_slots & 1u) ? 0x40u : 0u);
    const ZV_U32 rx2 = c.statmode == 1 ? 0x24080000u : 0x24000000u;
    return {{ring, udp, tx1, frames << 10 | mf << 5 | mf, 0, udp, cas_entry, tx3},
            {0, 0, rx1, 0, 0, 0, 0, rx2, fbp << 20 | c.payload_size}};
}

/* A transmit channel builds its ring, then the device's TCPT (its fresh
   words, which on this CAS line the public check expects too), its UD
   pattern entry (one unit of underrun bytes slot by slot, 0xEE after) and
   its CAS entry (0xEE). A device carries one transmit channel; a refused
   create and the delete give every buffer back. */
TEST_F(ZmuxPwe3Test, TransmitEntriesOneChannelAndTheRing)
{
    ASSERT_TRUE(zmux_up());
    const ZV_handle d = zdevice();
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    const ZV_U32 free_buffers = buffers().free, free_rings = ring_pool().free;

    ZV_ch_trans_pwe3 odd = pwe3(5);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_NUM_SLOTS_INVALID), tx(d, odd)) << "48-byte units do not split over 5 slots";
    EXPECT_EQ(free_buffers, buffers().free) << "the ring of the refused create is back";
    EXPECT_EQ(free_rings, ring_pool().free);

    ZV_ch_trans_pwe3 c = pwe3();
    const ZV_handle h = tx(d, c);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    const ZVI_zmux_trans_device &z = zdev(d);
    const ZV_U32 dbt = data_buffer_bits();
    const FreshWords want = fresh_words({3, 24, 48, 48, 0}, c, dbt, 0, ctx(h).ring_base, z.udp_bus, z.cas_bus);
    for (ZV_U32 w = 0; w < 8; w++)
        EXPECT_EQ(want.tcpt[w], word(z.tcpt, 4 * w)) << "TCPT word " << w;
    EXPECT_EQ((2u << 10) | (24u << 5) | 24u, word(z.tcpt, 12)) << "2 frames a unit of 24 slots";
    EXPECT_EQ(48u | 24u << 16 | 12u << 8 | 5u << 28, word(z.tcpt, 28)) << "size, slots, 12 CAS bytes, underrun CAS";
    /* on a CAS line the public check expects what the channel wrote */
    const ZV_zmux_trans_pwe3_device shape{3, 24, 48, 48};
    EXPECT_EQ(ZV_OK, ZV_ZmuxTransTcptInitCheck(0, z.index, ctx(h).bus_bits, ctx(h).ring_base, z.udp_bus, z.cas_bus,
                                               &shape, 0, &c));
    EXPECT_EQ(12u, ctx(h).cas_size);
    for (ZV_U32 i = 0; i < 128; i++)
        ASSERT_EQ(i < 48 ? 0xA0u + i % 24 : 0xEEu, zvl_be_load8(z.udp + i)) << i;
    for (ZV_U32 i = 0; i < 16; i++)
        ASSERT_EQ(0xEEu, zvl_be_load8(z.cas + i)) << i;
    EXPECT_EQ(free_buffers - 5, buffers().free) << "four descriptors' buffers and the spare";

    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_NUM_INVALID), tx(d, c)) << "one transmit channel a device";
    EXPECT_EQ(free_buffers - 5, buffers().free);

    /* the dummy pattern after the underrun unit, 0xEE after it; the statistics bit */
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_DUMMY_PATTERN | ZV_TRANS_PWE3_MODIFY_STATMODE,
                                      [&] { c.statmode = 1; return &c; }()));
    EXPECT_EQ(0xC0u, zvl_be_load8(z.udp + 48));
    EXPECT_EQ(0xC0u + 23, zvl_be_load8(z.udp + 95));
    EXPECT_EQ(0xEEu, zvl_be_load8(z.udp + 96));
    EXPECT_EQ(1u << 27, word(z.tcpt, 28) & (1u << 27));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_TDI_UDCAS, &c));

    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(h));
    EXPECT_EQ(free_buffers, buffers().free);
    EXPECT_EQ(free_rings, ring_pool().free);
    EXPECT_FALSE(ZV_ERROR_P(tx(d, c))) << "the device's transmit channel is free again";
}

/* The entries a fresh channel writes on each kind of line, word by word:
   the transmit entry (ring, UD pattern address, control bits 1-3, CAS entry
   address) and the receive entry (control bits 1 and 2, FBP and payload).
   Unframed lines carry one slot a unit and a unit of the transmit size;
   structured lines the channel's slots and transmit size / slots frames;
   CAS lines add the CAS bit and (slots + 1) / 2 CAS bytes, the underrun CAS
   and, on receive, FRG below a multiframe of payload. */
TEST_F(ZmuxPwe3Test, FreshEntriesOfEachKindOfLine)
{
    ASSERT_TRUE(zmux_up());
    const ZV_U32 dbt = data_buffer_bits(), fbp = rx_fbp();
    struct Case {
        const char *what;
        ZV_device_zmux_trans device;
        ZV_U32 slots;
        ZV_U16 payload;
        ZV_U32 tx_cb1, tx_cb2, tx_cb3, rx_cb1;
    };
    const Case cases[] = {
        {"T1 unframed (mode 0)", {0, 1, 48, 48, 0}, 24, 96, 0x300000u, 48u << 10 | 1u << 5 | 1u, 48u | 1u << 16,
         0x30100u},
        {"T1 structured (mode 1)", {1, 24, 48, 48, 0}, 24, 48, 0x300000u, 2u << 10 | 24u << 5 | 24u,
         48u | 24u << 16, 0x30100u | 0x20u},
        {"T1 with CAS (mode 3)", {3, 24, 48, 48, 0}, 24, 48, 0x300010u, 2u << 10 | 24u << 5 | 24u,
         48u | 24u << 16 | 12u << 8 | 5u << 28, 0x30110u | 12u << 11 | 1u << 21 | 0x20u},
        {"E1 with CAS (mode 7)", {7, 16, 64, 64, 0}, 32, 64, 0x300010u, 2u << 10 | 16u << 5 | 16u,
         64u | 32u << 16 | 16u << 8 | 5u << 28, 0x30110u | 16u << 11 | 1u << 21 | 0x20u},
    };
    ZV_U32 phy = 1;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const ZV_handle d = zdevice(phy++, k.device);
        ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
        const ZV_handle t = tx(d, pwe3(k.slots, k.payload)), r = rx(d, pwe3(k.slots, k.payload));
        ASSERT_FALSE(ZV_ERROR_P(t)) << std::hex << t;
        ASSERT_FALSE(ZV_ERROR_P(r)) << std::hex << r;
        const ZVI_zmux_trans_device &z = zdev(d);
        const ZV_U32 tcpt[8] = {ctx(t).ring_base, z.udp_bus, dbt | k.tx_cb1, k.tx_cb2, 0, z.udp_bus, z.cas_bus,
                                k.tx_cb3};
        for (ZV_U32 w = 0; w < 8; w++)
            EXPECT_EQ(tcpt[w], word(z.tcpt, 4 * w)) << "TCPT word " << w;
        const ZV_U32 rcpt[9] = {0, 0, dbt | k.rx_cb1, 0, 0, 0, 0, 0x24000000u, fbp << 20 | k.payload};
        for (ZV_U32 w = 0; w < 16; w++)
            EXPECT_EQ(w < 9 ? rcpt[w] : 0u, word(z.rcpt, 4 * w)) << "RCPT word " << w;
    }
}

/* The same words over the settings that move them: on one line, a payload
   below a multiframe (slots x frames per multiframe: FRG) and one of a
   whole multiframe (no FRG); an odd slot count (bit 6 of the receive
   control bits); the dummy pattern and per-channel statistics (bits 26 and
   27 of the transmit control bits 3, bit 19 of the receive control bits 2). */
TEST_F(ZmuxPwe3Test, FreshEntriesFollowTheChannelsSettings)
{
    ASSERT_TRUE(zmux_up());
    const ZV_U32 dbt = data_buffer_bits(), fbp = rx_fbp();
    struct Case {
        const char *what;
        ZV_device_zmux_trans device;
        ZV_U32 slots;
        ZV_U16 payload;
        ZV_U8 dummy_mode, statmode;
    };
    const Case cases[] = {
        {"T1 with CAS, half a multiframe", {3, 24, 8, 8, 0}, 4, 48, 0, 0},
        {"T1 with CAS, a whole multiframe", {3, 24, 8, 8, 0}, 4, 96, 0, 0},
        {"T1 structured, 3 slots", {1, 24, 48, 48, 0}, 3, 48, 0, 0},
        {"T1 unframed, dummy and statistics", {0, 1, 48, 48, 0}, 24, 96, 1, 1},
        {"E1 with CAS, a whole multiframe, dummy and statistics", {7, 16, 4, 4, 0}, 2, 32, 1, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const ZV_handle d = zdevice(1, k.device);
        ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
        ZV_ch_trans_pwe3 c = pwe3(k.slots, k.payload);
        c.dummy_mode = k.dummy_mode;
        c.statmode = k.statmode;
        const ZV_handle t = tx(d, c), r = rx(d, c);
        ASSERT_FALSE(ZV_ERROR_P(t)) << std::hex << t;
        ASSERT_FALSE(ZV_ERROR_P(r)) << std::hex << r;
        const ZVI_zmux_trans_device &z = zdev(d);
        const FreshWords want = fresh_words(k.device, c, dbt, fbp, ctx(t).ring_base, z.udp_bus, z.cas_bus);
        for (ZV_U32 w = 0; w < 8; w++)
            EXPECT_EQ(want.tcpt[w], word(z.tcpt, 4 * w)) << "TCPT word " << w;
        for (ZV_U32 w = 0; w < 16; w++)
            EXPECT_EQ(w < 9 ? want.rcpt[w] : 0u, word(z.rcpt, 4 * w)) << "RCPT word " << w;
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(t));
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(r));
        ASSERT_EQ(ZV_OK, ZV_DeviceDelete(d));
    }
}

/* A descriptor the firmware holds in the receive entry (Fetch BD clear) goes
   back to its FIFO once: the payload modify returns it and the entry names
   it no more (Fetch BD set, as at create), so a second modify and the delete
   return nothing more; one fetched later goes back at the delete. */
TEST_F(ZmuxPwe3Test, AHeldReceiveDescriptorGoesBackOnce)
{
    ASSERT_TRUE(zmux_up());
    const ZV_handle d = zdevice();
    ZV_ch_trans_pwe3 c = pwe3(24, 48);
    const ZV_handle h = rx(d, c);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    const ZVI_zmux_trans_device &z = zdev(d);
    zsim::Zmm &zmm = chip.block<zsim::Zmm>();
    const auto on_fifos = [&zmm](ZV_U32 element) {
        size_t all = 0, found = 0;
        for (unsigned n = 0; n < zsim::Zmm::kZmms; n++)
            for (unsigned f = 0; f < zsim::Zmm::kFifos; f++)
                for (std::uint32_t e : zmm.elements(n, f))
                    all++, found += e == element ? 1 : 0;
        return std::pair{all, found};
    };
    const size_t whole = on_fifos(0).first;
    /* the firmware fetches a descriptor of the node's FIFO into the entry */
    const auto hold = [&] {
        ZV_U32 bd = 0;
        EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, ZVI_RegistryQnodeGet(rx_node_)->fifo, 0, 0, 0, &bd, nullptr));
        zvl_be_store32(z.rcpt, bd);
        zvl_be_store32(z.rcpt + 8, word(z.rcpt, 8) & ~(1u << 17));
        return bd;
    };
    const ZV_U32 first = hold();
    ASSERT_EQ(whole - 1, on_fifos(first).first);
    ASSERT_EQ(0u, on_fifos(first).second);

    c.payload_size = 96;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_PAYLOAD, &c));
    EXPECT_EQ(std::pair(whole, size_t{1}), on_fifos(first));
    EXPECT_EQ(0u, word(z.rcpt, 0)) << "the entry no longer names it";
    EXPECT_EQ(1u << 17, word(z.rcpt, 8) & (1u << 17)) << "the firmware fetches a new one";
    c.payload_size = 48;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_PAYLOAD, &c));
    EXPECT_EQ(std::pair(whole, size_t{1}), on_fifos(first)) << "a second modify returns nothing";

    const ZV_U32 second = hold();
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(h));
    EXPECT_EQ(std::pair(whole, size_t{1}), on_fifos(second));
    EXPECT_EQ(1u, on_fifos(first).second);
}

/* The receive entry of a fresh channel holds its fresh words; a payload
   modify recomputes FRG and the buffer length and asks for the
   whole entry at the next enable, which keeps what the receive binding
   wrote (INTM, INTT, the OOBC aggregation). */
TEST_F(ZmuxPwe3Test, ReceiveEntryModifyRebindingAndEnable)
{
    ASSERT_TRUE(zmux_up());
    const ZV_handle d = zdevice();
    ZV_ch_trans_pwe3 c = pwe3(24, 48);
    const ZV_handle h = rx(d, c);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    const ZVI_zmux_trans_device &z = zdev(d);
    const ZV_U32 dbt = data_buffer_bits();
    const FreshWords want = fresh_words({3, 24, 48, 48, 0}, c, dbt, rx_fbp(), 0, 0, 0);
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(w < 9 ? want.rcpt[w] : 0u, word(z.rcpt, 4 * w)) << "RCPT word " << w;
    EXPECT_EQ(dbt | 0x30110u | 12u << 11 | 0x200000u | 0x20u, word(z.rcpt, 8)) << "12 CAS bytes, FRG, structured";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_NUM_INVALID), rx(d, c));

    /* 24 x 24 = 576: a payload of 48 fragments the multiframe, 576 does not */
    EXPECT_EQ(1u << 21, word(z.rcpt, 8) & (1u << 21));
    c.payload_size = 30;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID), ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_PAYLOAD, &c))
        << "not a multiple of the receive size";
    c.payload_size = 96;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_PAYLOAD, &c));
    EXPECT_EQ(96u, word(z.rcpt, 32) & 0xFFFF);
    EXPECT_EQ(1u << 21, word(z.rcpt, 8) & (7u << 19)) << "96 < 576: FRG stays, bits 20-19 cleared";
    EXPECT_EQ(1u, ctx(h).zmux.rewrite);

    /* the binding's values: aggregation 0x12, INTM with INTT 2, gap 64 */
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3RxChannelUpdate(rec(h), rx_node_, 64, 0x12, 1, 2, 0, 0));
    EXPECT_EQ(0x24000000u | 0x12u | 1u << 22 | 2u << 16, word(z.rcpt, 28));
    EXPECT_EQ(64u, word(z.rcpt, 32) >> 24);
    EXPECT_EQ(256u, zvl_be_load16(z.rcpt + 26)) << "the pool's buffer size";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_QNODE), ZVI_TransPwe3RxChannelUpdate(rec(h), tx_node_, 64, 0x12, 0, 0, 0, 0));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PWE3_QBX2_PAYLOAD_SIZE_PLUS_GAP_MORE_THAN_BUFFER_SIZE),
              ZVI_TransPwe3RxChannelUpdate(rec(h), rx_node_, 200, 0x12, 0, 0, 0, 0))
        << "96 + 12 CAS bytes + 200 over 256";

    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CESOP_RX_BINDING_NOT_CREATED), ZV_ChannelEnable(h));
    bind(h);
    zvl_be_store32(z.rcpt + 28, 0); /* what the firmware may have left */
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(h));
    EXPECT_EQ(0x24000000u | 0x12u | 1u << 22 | 2u << 16, word(z.rcpt, 28)) << "rewritten from the shadows";
    EXPECT_EQ(0u, ctx(h).zmux.rewrite);
    EXPECT_EQ(0u, lookup(1) & ZVI_ZMUX_TRANS_RX_OFF) << "the line's receive direction open";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(h));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(h));
    EXPECT_EQ(ZVI_ZMUX_TRANS_RX_OFF, lookup(1) & ZVI_ZMUX_TRANS_RX_OFF);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(h));
}

/* Receive timing: ABS timing takes an ABS entry and names it as the timing
   index; differential timing in the second bank (index 64 and up) sets the
   bank bit, index - 64 and the timestamp fractions, in the first bank the
   line's timestamp bit; the ABS entry goes back with mode 1 or the delete. */
TEST_F(ZmuxPwe3Test, ReceiveTimingBanksAndTheAbsEntry)
{
    ASSERT_TRUE(zmux_up());
    const ZV_handle d = zdevice();
    const ZV_handle h = rx(d, pwe3(24, 48));
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    const ZVI_zmux_trans_device &z = zdev(d);
    ZVI_list_lifo *abs = ZVI_RegistryIwCesopAbsIndicesListGet(0, ZVI_CESOP_IF_FRAMER);
    ASSERT_NE(nullptr, abs);
    const ZV_U32 abs_free = abs->free;

    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelSetTiming(rec(h), 8, 0, 0, 1));
    EXPECT_EQ(abs_free - 1, abs->free);
    EXPECT_EQ(ctx(h).abs_index, word(z.rcpt, 20) & 0x7FF);
    EXPECT_EQ(1u << 23, word(z.rcpt, 28) & ((1u << 23) | (1u << 21)));

    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelSetTiming(rec(h), 8, 70, 1, 1));
    EXPECT_EQ(abs_free, abs->free) << "mode 1 gives the ABS entry back";
    EXPECT_EQ(6u, word(z.rcpt, 20) & 0x7FF) << "70 - 64";
    EXPECT_EQ(0x80u, word(z.rcpt, 8) & 0x80u) << "the second bank";
    EXPECT_EQ((1u << 23) | (1u << 21), word(z.rcpt, 28) & ((1u << 23) | (1u << 21) | (1u << 20)));
    /* structured: LeapSize Integer = payload / slots = 2, kept in the shadow */
    EXPECT_EQ(2u << 17, word(z.rcpt, 32) & (7u << 17));
    EXPECT_EQ(2u << 17, ctx(h).zmux.cb3 & (7u << 17));
    EXPECT_EQ(0u, lookup(1) & 0x800u);

    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelSetTiming(rec(h), 8, 9, 1, 1));
    EXPECT_EQ(9u, word(z.rcpt, 20) & 0x7FF);
    EXPECT_EQ(0u, word(z.rcpt, 8) & 0x80u);
    EXPECT_EQ(0x800u, lookup(1) & 0x800u) << "a first-bank index is the line's own";
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelTsParamsClear(rec(h)));
    EXPECT_EQ(0u, lookup(1) & 0x800u);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_TransPwe3ChannelSetTiming(rec(h), 8, 9, 2, 1));

    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelSetTiming(rec(h), 8, 0, 0, 1));
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelClearRxTiming(rec(h)));
    EXPECT_EQ(0u, word(z.rcpt, 28) & ((1u << 23) | (1u << 21)));
    EXPECT_EQ(abs_free - 1, abs->free) << "clearing the fields keeps the entry held";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(h));
    EXPECT_EQ(abs_free, abs->free) << "the delete gives it back";

    /* transmit timing of a ZMUX port in mode 8: entry 3 + 1 of the transmit timestamp table at the head
       of CESoP's differential-timing block (8 << port size a timing index, the mode's bit 12) */
    const ZV_handle t = tx(d, pwe3());
    ASSERT_FALSE(ZV_ERROR_P(t));
    EXPECT_EQ(ZV_OK, ZVI_TransPwe3ChannelSetTiming(rec(t), 8, 3, 1, 0));
    const ZVI_iw_cesop *framer = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_RegistryIwCesopGet(const_cast<ZVI_iw_cesop **>(&framer), 0, ZVI_CESOP_IF_FRAMER));
    const ZV_U32 size = framer->ts_port_size;
    const uintptr_t entry = framer->diff_host + 16 * 4;
    EXPECT_EQ((3u * (8u << size) + (1u << size)) | 0x1000u, zvl_be_load32(entry + 4));
    EXPECT_EQ(8u << 12 | z.index, zvl_be_load32(entry + 8));
}

/* Enable needs the binding of the direction and opens the direction in
   the line's lookup entry; statistics fold the device's counters (a 16-bit
   wrap from 0xFFF0 to 0x0010 adds 0x20); the reset clears the chip's half
   and the caller's record; the test hooks write their values. */
TEST_F(ZmuxPwe3Test, EnableStatisticsAndTheTestHooks)
{
    ASSERT_TRUE(zmux_up());
    const ZV_handle d = zdevice();
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, ZV_DIRECTION_BOTH));
    const ZV_handle t = tx(d, pwe3()), r = rx(d, pwe3());
    ASSERT_FALSE(ZV_ERROR_P(t));
    ASSERT_FALSE(ZV_ERROR_P(r));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CESOP_TX_BINDING_NOT_CREATED), ZV_ChannelEnable(t));
    bind(t);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(t));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_ALREADY_ACTIVE), ZV_ChannelEnable(t));
    EXPECT_EQ(0u, lookup(1) & ZVI_ZMUX_TRANS_TX_OFF);
    EXPECT_EQ(ZVI_ZMUX_TRANS_RX_OFF, lookup(1) & ZVI_ZMUX_TRANS_RX_OFF);

    const uintptr_t s = zdev(d).stats;
    ZV_stats_zmux_trans_pwe3_tx ts{};
    zvl_be_store32(s + 28, 7);
    zvl_be_store16(s + 18, 0xFFF0);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(t, &ts));
    zvl_be_store16(s + 18, 0x0010);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(t, &ts));
    EXPECT_EQ(0x10010u, ts.counter[1][1]);
    EXPECT_EQ(7u, ts.counter[0][1]);

    ZV_stats_zmux_trans_pwe3_rx rs{};
    zvl_be_store16(s + 4, 3);
    zvl_be_store32(s + 12, 9);
    zvl_be_store16(s, 0x55); /* the device's own counter */
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(r, &rs));
    EXPECT_EQ(3u, rs.counter[0][1]);
    EXPECT_EQ(9u, rs.counter[2][1]);
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelStatsReset(r, &rs));
    EXPECT_EQ(0u, rs.counter[2][1]);
    EXPECT_EQ(0u, zvl_be_load32(s + 12));
    EXPECT_EQ(0x55u, zvl_be_load16(s)) << "the device's counters stay";
    EXPECT_EQ(0x10u, zvl_be_load16(s + 18)) << "the transmit half stays";

    ASSERT_EQ(ZV_OK, ZV_TransPwe3ChannelTxStatisticsDebug(d, &ts));
    EXPECT_EQ(114u, ts.counter[1][1]);
    EXPECT_EQ(113u, ts.counter[2][1]);
    EXPECT_EQ(115u, ts.counter[3][1]);
    EXPECT_EQ(113u, zvl_be_load16(s + 16));
    ASSERT_EQ(ZV_OK, ZV_TransPwe3ChannelRxStatisticsDebug(d, &rs));
    EXPECT_EQ(97u, rs.counter[0][1]);
    EXPECT_EQ(97u, zvl_be_load16(s + 4));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE), ZV_TransPwe3ChannelRxStatisticsDebug(handle(0), &rs));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_STATISTICS), ZV_TransPwe3ChannelTxStatisticsDebug(d, nullptr));

    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(t));
    EXPECT_EQ(ZVI_ZMUX_TRANS_TX_OFF, lookup(1) & ZVI_ZMUX_TRANS_TX_OFF);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_NOT_ACTIVE), ZV_ChannelDisable(t));
}

/* The CESoP road of the framer interface over a ZMUX device: the commit
   sizes the QAT by the ZMUX transparent channels; a PSN2TDM aggregation
   writes its payload into the channel's TCPT; the receive binding's OOBC
   needs the port's interworking background; both bindings let the
   channels enable; the accessors answer from the device. */
TEST_F(ZmuxPwe3Test, CesopRoadOfTheFramerInterface)
{
    ASSERT_TRUE(zmux_up(true, false));
    const ZVI_iw_cesop *framer = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_RegistryIwCesopGet(const_cast<ZVI_iw_cesop **>(&framer), 0, ZVI_CESOP_IF_FRAMER));
    const ZVI_iw_cesop &f = *framer;
    EXPECT_EQ(4u, f.qat_entries) << "one QAT entry per ZMUX transparent device";
    EXPECT_EQ(0u, f.l2iwt_entries);
    EXPECT_EQ(0u, f.l2iwt_host);
    EXPECT_EQ(f.diff_block + ZVI_CESOP_HEADER_FRAMER, f.abs_table);
    EXPECT_EQ(f.diff_block + ZVI_CESOP_FRAMER_AREA, f.framer_area);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    EXPECT_EQ(f.qat, ZVI_TaResBGet(ta, ZVI_CESOP_TA_FRAMER_QAT) & ~7u);
    EXPECT_EQ(f.diff_block, ZVI_TaResBGet(ta, ZVI_CESOP_TA_FRAMER_DIFF) & ~7u);
    const ZV_handle d = zdevice(2, {1, 24, 48, 48, 3}); /* T1 structured, DS1 line 3 */
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    const ZV_handle t = tx(d, pwe3()), r = rx(d, pwe3(24, 96));
    ASSERT_FALSE(ZV_ERROR_P(t)) << std::hex << t;
    ASSERT_FALSE(ZV_ERROR_P(r)) << std::hex << r;
    const ZVI_zmux_trans_device &z = zdev(d);
    EXPECT_EQ(z.index, ZVI_TransPwe3ChannelGetQatIndex(&ctx(t)));
    EXPECT_EQ(1u, ZVI_IwCesopGetTransPwe3ChPortInterface(&ctx(t)));
    EXPECT_EQ(3u, ZVI_TransPwe3ChannelDS1IndexGet(rec(t)));
    EXPECT_EQ(1u, ZVI_TransPwe3ChannelIsFramed(rec(t), 1));
    EXPECT_EQ(0u, ZVI_TransPwe3ChannelModeGet(rec(t))) << "T1";
    EXPECT_EQ(48u, ZVI_TransPwe3ChannelTxDuGet(rec(t)));
    EXPECT_EQ(0u, ZVI_TransPwe3ChannelCasTransSize(&ctx(t), 0xF)) << "no CAS span on a ZMUX channel";

    ZV_iw_agg_cesop p{};
    p.tag = 1;
    p.txfunc = t;
    p.mtu = 1536;
    p.cw_mode = 1;
    p.payload_size = 96;
    const ZV_handle psn2tdm = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &p);
    ASSERT_FALSE(ZV_ERROR_P(psn2tdm)) << std::hex << psn2tdm;
    EXPECT_EQ(96u, word(z.tcpt, 16) & 0xFFFF) << "the aggregation's payload in the TCPT";
    p.payload_size = 50;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CESOP_FLOW_AGG_PAYLOAD_SIZE_INCOMPATIBLE),
              ZVI_TransPwe3TxChannelSetPayload(rec(t), 50, 0))
        << "not a multiple of 24 slots";

    ZV_iw_tx_binding_cesop tb{};
    tb.tx_start_threshold = 2;
    tb.jitter_max_threshold = 3;
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(t, ZV_IW_TX_BINDING_CESOP, &tb));
    ZV_iw_agg_cesop q{};
    q.tag = 2;
    q.txfunc = 0xBC000000u; /* a target the binding accepts as it is */
    q.mtu = 1536;
    const ZV_handle tdm2psn = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &q);
    ASSERT_FALSE(ZV_ERROR_P(tdm2psn)) << std::hex << tdm2psn;
    ZV_iw_rx_binding_cesop rb{tdm2psn};
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(r, ZVI_CESOP_SYSTEM_HANDLE, rx_node_, &rb));
    EXPECT_EQ(ZVI_TransPwe3RxChannelCheckIwbgMode(rec(r)), 0u);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(t));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(r));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(t));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(r));
}

} // namespace
