// PWE3 transparent channels (type 30) on pseudowire CES devices of TDM ports,
// through the real module table and the public channel calls: the transmit
// jitter-buffer ring (sizes, links, resize, delete), creates that fail
// halfway, slot masks, enable only after the CESoP binding of the direction,
// the firmware's disable handshakes in both directions, shared TMR slots,
// statistics and their wrap, the 0x68 host commands, and the chip entries a
// ZMUX device's channel gets.
//
// The CESoP tables (QAT and L2IWT entries) come with the pseudowire module's
// CESoP part: where a test needs them, CESoP of the TDM interface is set up
// on the chip before its commit.
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_cesop.h"
#include "core/system/zvi_modules.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "core/zvi_channel.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "support/error_capture.h"
#include "trans_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_cesop.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_system.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_trans_pwe3.h"
#include "zsim_tgu.h"
#include "zsim_trans.h"

namespace {

class Pwe3ChannelTest : public TransTest {
protected:
    /* jitter-buffer buffers (virtual bus 37) on bus 2 */
    ZV_context default_context() override
    {
        ZV_context ctx = TransTest::default_context();
        ctx.bus_bank[37] = ZV_bus_bank{2, 0};
        return ctx;
    }
    /* The chip up; TDM port `id` of `entries` 8-slot entries with `per` channels
       per direction in multiframe 0 and the interworking background task; an
       interworking buffer pool of `buffers` on virtual bus 37's bus, a ring pool
       of 16-byte rings of `ring` descriptors on virtual bus 15's bus; a host
       queue node (transmit) and an interworking queue node (receive) over them;
       a pseudowire CES device of `mode` on the port, committed. */
    bool device_up(ZV_U8 mode, ZV_U32 id = 5, ZV_U16 entries = 4, ZV_U32 buffers = 40, ZV_U16 ring = 8,
                   ZV_U16 per = 4, ZV_U32 rings = 4)
    {
        if (cesop_) {
            zvdps::ImageBuilder b = zvdps::standin();
            b.feature(ZVI_CESOP_FEATURE_TDM, true);
            image_ = b.image();
            pc_table_ = b.pc_table();
            iw_config_ = bridgedemo_iw();
            iw_config_.max_aggs = 16;
            iw_config_.max_ext_aggs = 0;
            iw_config_.ext_fiwt_enable = 1;
        }
        if (!up() || !port(id, entries, per, per, 1, 0, 1))
            return false;
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        bus_ = ZVI_MemoryBusOfVirtualBus(map, 37);
        const ZV_U8 ring_bus = ZVI_MemoryBusOfVirtualBus(map, 15);
        ZV_pool_buffer_data bd{buffers, 64, 256, 0, bus_, 0};
        ZV_pool_ring_data rd{static_cast<ZV_U16>(rings), ring, ring_bus, 0};
        pool_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &bd);
        rings_ = ZV_PoolCreate(0, ZV_POOL_RING_16, &rd);
        EXPECT_FALSE(ZV_ERROR_P(pool_)) << std::hex << pool_;
        EXPECT_FALSE(ZV_ERROR_P(rings_)) << std::hex << rings_;
        ZV_qnode_hostq tq{pool_, rings_, 1};
        ZV_qnode_iwq rq{0, buffers, pool_};
        tx_node_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &tq);
        rx_node_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &rq);
        EXPECT_FALSE(ZV_ERROR_P(tx_node_)) << std::hex << tx_node_;
        EXPECT_FALSE(ZV_ERROR_P(rx_node_)) << std::hex << rx_node_;
        ZV_device_tdm_trans c = ces(mode, {{0, static_cast<ZV_U16>(entries * 8 - 1)}});
        ext_.back().tx_global_bus = bus_;
        ext_.back().rx_second_bus = bus_;
        id_ = id;
        const ZV_handle d = ZV_DeviceCreate(handle(id), 0, ZVI_DEV_TRANS, &c);
        EXPECT_EQ(device_handle(id), d) << std::hex << d;
        if (cesop_) {
            ZV_feature_iw_cesop f{};
            f.port_interface = ZV_CESOP_PORT_IF_TDM;
            f.max_abs_pws = 4;
            f.max_oobc_flows = 1;
            EXPECT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_IW_CESOP, &f));
            ZV_iw_sys_cesop sys{0, 64};
            EXPECT_EQ(ZVI_CESOP_SYSTEM_HANDLE, ZV_IwSystemCreate(0, ZV_IW_SYSTEM_CESOP, &sys));
        }
        EXPECT_TRUE(commit()) << std::hex << status();
        return d == device_handle(id) && !ZV_ERROR_P(pool_) && !ZV_ERROR_P(tx_node_) && !ZV_ERROR_P(rx_node_) &&
               state() == ZVI_STATE_SYS_COMMIT;
    }
    /* CESoP of the TDM interface (the real PWE3 row) on the chip the next
       device_up brings up: its feature with 4 ABS entries and one OOBC flow,
       its system, 16 aggregations with extension entries. */
    void with_cesop() { cesop_ = true; }
    /* Host address of QAT or L2IWT entry `index` of the TDM interface. */
    static uintptr_t cesop_entry(ZV_U32 item, ZV_U32 index)
    {
        uintptr_t v = 0;
        return ZV_ERROR_P(ZVI_IwCesopPwe3Table(0, ZVI_CESOP_IF_TDM, item, index, &v)) ? 0 : v;
    }
    uintptr_t qat(ZV_handle ch) { return cesop_entry(ZVI_CESOP_PW_QAT_ENTRY, ZVI_TransPwe3ChannelGetQatIndex(&ctx(ch))); }
    uintptr_t l2iwt(ZV_handle ch) { return cesop_entry(ZVI_CESOP_PW_L2IWT_ENTRY, ZVI_TransPwe3ChannelGetQatIndex(&ctx(ch))); }
    ZV_ch_trans_pwe3 config(std::initializer_list<ZV_U32> slots, ZV_U32 jitter = 4, ZV_U16 payload = 32)
    {
        slots_.emplace_back(slots);
        ZV_ch_trans_pwe3 c{};
        c.num_slots = static_cast<ZV_U32>(slots_.back().size());
        c.slots = slots_.back().data();
        c.jitter_buffer_size = jitter;
        c.payload_size = payload;
        for (ZV_U32 k = 0; k < 32; k++)
            c.udpattern[k] = static_cast<ZV_U8>(0xA0 + k), c.dummy_pattern[k] = static_cast<ZV_U8>(0xC0 + k);
        return c;
    }
    ZV_handle tx(ZV_ch_trans_pwe3 &c) { return ZV_ChannelCreate(8, device_handle(id_), tx_node_, 1, ZVI_CH_PWE3_TRANS, &c); }
    ZV_handle rx(ZV_ch_trans_pwe3 &c) { return ZV_ChannelCreate(7, device_handle(id_), rx_node_, 0, ZVI_CH_PWE3_TRANS, &c); }
    ZVI_channel_record *rec(ZV_handle ch)
    {
        auto c = zvi::ChipContext::of(0);
        const ZVI_channel_block &b = zvi::handle_class(ch) == 2 ? c.block().tx_channels : c.block().rx_channels;
        return &b.slots[zvi::handle_index(ch)].record;
    }
    ZVI_trans_pwe3_channel &ctx(ZV_handle ch) { return *ZVI_TransPwe3Context(rec(ch)); }
    /* What the CESoP binding of the channel's direction leaves on it. */
    void bind(ZV_handle ch)
    {
        rec(ch)->flags |= zvi::handle_class(ch) == 2 ? ZVI_CH_FLAG_CESOP_TX : ZVI_CH_FLAG_CESOP_RX;
    }
    uintptr_t entry(ZV_handle ch) { return ctx(ch).entry; }
    ZVI_npool &buffers() { return *ZVI_PoolSlotGet(pool_); }
    ZVI_npool &ring_pool() { return *ZVI_PoolSlotGet(rings_); }
    uintptr_t bd(ZV_handle ch, ZV_U32 i) { return ring_pool().host_offset + ctx(ch).ring_base + 16 * i; }
    ZV_U32 free_tsats(bool is_tx)
    {
        const ZVI_trans_tsat_pool &p = (is_tx ? dev(id_)->res.tx_pool : dev(id_)->res.rx_pool)[0];
        ZV_U32 n = 0;
        for (ZV_U32 i = 0; i < p.count; i++)
            n += (p.words[i] & 0xFF) == 0;
        return n;
    }

    ZV_handle pool_ = 0, rings_ = 0, tx_node_ = 0, rx_node_ = 0;
    ZV_U8 bus_ = 0;
    ZV_U32 id_ = 5;
    std::deque<std::vector<ZV_U32>> slots_;
    bool cesop_ = false;
};

/* A jitter buffer is a ring of 2^k descriptors (at most 1024), each with
   its own buffer, plus one spare; bit 31 is the option. A refused size takes
   nothing. */
TEST_F(Pwe3ChannelTest, JitterBufferSizesAndTheRing)
{
    ASSERT_TRUE(device_up(19)); /* E1, structured */
    struct Case {
        ZV_U32 size;
        ZV_U32 error; /* 0: created */
    };
    const Case cases[] = {
        {0, ZV_ERR_TRANS_PWE3_JITTER_BUFFER_SIZE},
        {3, ZV_ERR_TRANS_PWE3_JITTER_BUFFER_SIZE},
        {2048, ZV_ERR_TRANS_PWE3_JITTER_BUFFER_SIZE},
        {16, ZV_ERR_TRANS_PWE3_JITTER_BUFFER_SIZE_TOO_BIG}, /* the ring pool's blocks hold 8 */
        {8 | ZV_TRANS_PWE3_JITTER_OPTION, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.size);
        const ZV_U32 free_buffers = buffers().free, free_rings = ring_pool().free, tsats = free_tsats(true);
        ZV_ch_trans_pwe3 c = config({1, 2, 3}, k.size);
        const ZV_handle h = tx(c);
        if (k.error) {
            EXPECT_EQ(ZV_STATUS_OF(k.error), h);
            EXPECT_EQ(free_buffers, buffers().free);
            EXPECT_EQ(free_rings, ring_pool().free);
            EXPECT_EQ(tsats, free_tsats(true));
            continue;
        }
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        EXPECT_EQ(8u, c.jitter_buffer_size) << "the option bit is cleared in the caller's record";
        EXPECT_TRUE(ctx(h).flags & ZVI_PWE3_JB_OPTION);
        EXPECT_EQ(free_buffers - 9, buffers().free) << "8 ring buffers and the spare";
        EXPECT_EQ(ctx(h).ring_base, word(entry(h), 0)) << "the channel entry names the ring";
        std::vector<ZV_U32> seen;
        for (ZV_U32 i = 0; i < 8; i++) {
            EXPECT_EQ(ctx(h).ring_base + 16 * ((i + 1) % 8), zvl_be_load32(bd(h, i) + 8)) << "descriptor " << i;
            EXPECT_EQ(ctx(h).pattern_offset, zvl_be_load16(bd(h, i) + 6));
            seen.push_back(zvl_be_load32(bd(h, i)));
        }
        seen.push_back(ctx(h).spare);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen.end(), std::adjacent_find(seen.begin(), seen.end())) << "every buffer its own";
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(h));
        EXPECT_EQ(free_buffers, buffers().free) << "every buffer back";
        EXPECT_EQ(free_rings, ring_pool().free);
        EXPECT_EQ(tsats, free_tsats(true));
        EXPECT_EQ(0u, word(entry(h), 0) | word(entry(h), 1) | word(entry(h), 3));
        EXPECT_EQ(0u, dev(5)->res.tx_channels[0]);
    }
}

/* A create that fails after taking the TSAT number, the ring or some of its
   buffers leaves pools, slot pool and device as they were. */
TEST_F(Pwe3ChannelTest, FailedCreatesGiveEverythingBack)
{
    struct Case {
        const char *what;
        ZV_U32 buffers, rings, jitter;
        ZV_U32 error;
    };
    const Case cases[] = {
        {"no ring block", 40, 0, 4, ZV_ERR_NO_FREE_RING},
        {"buffers run out in the ring", 3, 2, 4, ZV_ERR_NO_FREE_BUFFER},
        {"no spare buffer", 4, 2, 4, ZV_ERR_NO_FREE_BUFFER},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(device_up(19, 5, 4, k.buffers, 8, 4, k.rings ? k.rings : 1));
        if (k.rings == 0) {
            ASSERT_NE(0u, ZVI_NpoolAlloc(&ring_pool())) << "the one ring block taken";
        }
        const ZV_U32 free_buffers = buffers().free, free_rings = ring_pool().free, tsats = free_tsats(true);
        ZV_ch_trans_pwe3 c = config({1, 2}, k.jitter);
        EXPECT_EQ(ZV_STATUS_OF(k.error), tx(c));
        EXPECT_EQ(free_buffers, buffers().free);
        EXPECT_EQ(free_rings, ring_pool().free);
        EXPECT_EQ(tsats, free_tsats(true));
        EXPECT_EQ(0u, dev(5)->res.tx_channels[0]);
        EXPECT_EQ(0u, word(dev(5)->res.tgpt_area, 2) & 0x0FFFu) << "the first entry keeps only its marks";
        ZV_DriverRelease();
    }
    /* and a slot pool that is used up */
    ASSERT_TRUE(device_up(19, 5, 4, 40, 2, 2, 4));
    ZV_ch_trans_pwe3 a = config({1}, 1), b = config({2}, 1), c = config({3}, 1);
    ASSERT_FALSE(ZV_ERROR_P(tx(a)));
    ASSERT_FALSE(ZV_ERROR_P(tx(b)));
    const ZV_U32 free_buffers = buffers().free, free_rings = ring_pool().free;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NO_FREE_CHANNEL), tx(c));
    EXPECT_EQ(free_buffers, buffers().free);
    EXPECT_EQ(free_rings, ring_pool().free);
    EXPECT_EQ(2u, dev(5)->res.tx_channels[0]);
}

/* The ring follows a jitter-size modify: shrinking keeps the first
   descriptors and returns the rest, growing links new ones in; a growth the
   buffer pool cannot serve leaves the old ring, still named by the QAT. */
/* Without CESoP on the chip a channel has no QAT or L2IWT entry: what needs
   one is refused and changes nothing. */
TEST_F(Pwe3ChannelTest, WithoutCesopTheTableStepsAreRefused)
{
    ASSERT_TRUE(device_up(19));
    ZV_ch_trans_pwe3 r = config({1, 2}, 4, 32), t = config({3}, 8);
    const ZV_handle hr = rx(r), ht = tx(t);
    ASSERT_FALSE(ZV_ERROR_P(hr));
    ASSERT_FALSE(ZV_ERROR_P(ht));
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3TxChannelSetPayload(rec(ht), 32, 0));
    t.jitter_buffer_size = 4;
    const ZV_U32 free_before = buffers().free;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_ChannelModify(ht, ZV_TRANS_PWE3_MODIFY_JITTER, &t)) << "no QAT entry";
    EXPECT_EQ(8u, ctx(ht).jitter_size);
    EXPECT_EQ(free_before, buffers().free);
    ZV_U32 depth = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_ChannelQDepth(ht, &depth)) << "no QAT entry";
    EXPECT_EQ(ZV_ERR_ZDRV, ZVI_TransPwe3RxChannelUpdate(rec(hr), rx_node_, 64, 0x1234, 0, 0, 0, 0) & 0xFFFF) << "no L2IWT entry";
    EXPECT_EQ(ZV_ERR_ZDRV, ZVI_TransPwe3TxChannelTdiPayloadSizeModify(rec(ht), 96) & 0xFFFF);
    EXPECT_EQ(32u, ctx(ht).payload_size);
}

TEST_F(Pwe3ChannelTest, RingResize)
{
    with_cesop();
    ASSERT_TRUE(device_up(19, 5, 4, 14));
    ZV_ch_trans_pwe3 c = config({1, 2}, 8);
    const ZV_handle h = tx(c);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    c.jitter_buffer_size = 4;
    ZV_status s = ZVI_TransPwe3TxChannelSetPayload(rec(h), 32, 0);
    ASSERT_EQ(ZV_OK, s);
    const uintptr_t qat = this->qat(h);
    ASSERT_NE(0u, qat);
    zvl_be_store16(qat + 6, 0x5003); /* threshold 3, out-of-sync threshold 5 */
    zvl_be_store32(qat + 24, ctx(h).spare);
    const ZV_U32 start = buffers().free; /* 14 - 9 = 5 */
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_JITTER, &c));
    EXPECT_EQ(start + 4, buffers().free) << "four buffers back";
    EXPECT_EQ(ctx(h).ring_base, zvl_be_load32(bd(h, 3) + 8)) << "descriptor 3 links to 0";
    EXPECT_EQ(3u, zvl_be_load16(qat + 4) & 0x3FF) << "QAT mask window = size - 1";
    EXPECT_EQ(0x5003u, zvl_be_load16(qat + 6)) << "thresholds stay";
    EXPECT_EQ(ctx(h).ring_base, zvl_be_load32(qat));
    EXPECT_EQ(32u, zvl_be_load16(qat + 14));

    c.jitter_buffer_size = 16; /* more than the ring block holds */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_PWE3_JITTER_BUFFER_SIZE_TOO_BIG),
              ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_JITTER, &c));
    /* eight buffers are free: take six, and growing by four cannot be served */
    std::vector<ZV_U32> held;
    while (buffers().free > 2)
        held.push_back(ZVI_NpoolAlloc(&buffers()));
    c.jitter_buffer_size = 8;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NO_FREE_BUFFER), ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_JITTER, &c));
    EXPECT_EQ(2u, buffers().free) << "the two taken while growing are back";
    EXPECT_EQ(4u, ctx(h).jitter_size);
    EXPECT_EQ(ctx(h).ring_base, zvl_be_load32(bd(h, 3) + 8)) << "the 4-ring is intact";
    EXPECT_EQ(3u, zvl_be_load16(qat + 4) & 0x3FF);
    for (ZV_U32 b : held)
        ZVI_NpoolFree(&buffers(), b);
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_JITTER, &c));
    EXPECT_EQ(ctx(h).ring_base + 16 * 4, zvl_be_load32(bd(h, 3) + 8)) << "descriptor 3 links to 4";
    EXPECT_EQ(ctx(h).ring_base, zvl_be_load32(bd(h, 7) + 8)) << "descriptor 7 links to 0";
    EXPECT_EQ(7u, zvl_be_load16(qat + 4) & 0x3FF);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(h));
    EXPECT_EQ(14u, buffers().free) << "every buffer back, the spare through the QAT entry";
}

/* Creates refused by the configuration and the queue node. */
TEST_F(Pwe3ChannelTest, ConfigurationRefusals)
{
    ASSERT_TRUE(device_up(19));
    ZV_ch_trans_pwe3 ok = config({1, 2}, 4, 32);
    struct Case {
        const char *what;
        bool is_tx;
        std::function<void(ZV_ch_trans_pwe3 &)> change;
        ZV_U32 error;
    };
    const std::vector<Case> cases = {
        {"no slots on a framed line", false, [](auto &c) { c.num_slots = 0; }, ZV_ERR_CONFIG},
        {"33 slots", true, [](auto &c) { c.num_slots = 33; }, ZV_ERR_CONFIG},
        {"statistics mode 2", true, [](auto &c) { c.statmode = 2; }, ZV_ERR_CONFIG},
        {"payload 2048", false, [](auto &c) { c.payload_size = 2048; }, ZV_ERR_CONFIG},
        {"payload 0", false, [](auto &c) { c.payload_size = 0; }, ZV_ERR_CONFIG},
        {"payload not a slot multiple", false, [](auto &c) { c.payload_size = 33; },
         ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED},
        {"dummy mode 2", true, [](auto &c) { c.dummy_mode = 2; }, ZV_ERR_TRANS_PWE3_DUMMY_MODE},
        {"underrun CAS 16", true, [](auto &c) { c.tx_udcas = 16; }, ZV_ERR_TRANS_PWE3_TX_UDCAS},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ZV_ch_trans_pwe3 c = ok;
        k.change(c);
        EXPECT_EQ(ZV_STATUS_OF(k.error), k.is_tx ? tx(c) : rx(c));
        EXPECT_EQ(4u, free_tsats(k.is_tx));
    }
    ZV_ch_trans_pwe3 c = ok;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_QNODE), ZV_ChannelCreate(7, device_handle(5), tx_node_, 0, ZVI_CH_PWE3_TRANS, &c))
        << "a receive channel needs an interworking queue node";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_QNODE), ZV_ChannelCreate(7, device_handle(5), rx_node_, 1, ZVI_CH_PWE3_TRANS, &c));
    ZV_ch_trans_pwe3 slots32 = config({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
                                      4, 64);
    EXPECT_FALSE(ZV_ERROR_P(rx(slots32))) << "32 slots pass";
}

/* Unstructured devices take the whole line: a T1 port's mask leaves the
   low byte out, an E1 port's covers every slot; unstructured E1 receive
   payloads need at least 32 bytes. */
TEST_F(Pwe3ChannelTest, UnstructuredMasksAndPayloads)
{
    struct Case {
        ZV_U8 mode;
        ZV_U16 entries;
        ZV_U32 mask;
    };
    for (const Case &k : {Case{16, 3, 0xFFFFFF00u}, Case{18, 4, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(int{k.mode});
        ASSERT_TRUE(device_up(k.mode, 5, k.entries));
        zsim::TransFirmware fw(chip);
        ZV_ch_trans_pwe3 t = config({}, 4), r = config({}, 4, 31);
        const ZV_handle ht = tx(t);
        ASSERT_FALSE(ZV_ERROR_P(ht)) << std::hex << ht;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED), rx(r));
        r.payload_size = 32;
        const ZV_handle hr = rx(r);
        ASSERT_FALSE(ZV_ERROR_P(hr)) << std::hex << hr;
        bind(ht), bind(hr);
        ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ht));
        ASSERT_EQ(ZV_OK, ZV_ChannelEnable(hr));
        EXPECT_EQ(k.mask, word(entry(ht), 3));
        EXPECT_EQ(k.mask, word(entry(hr), 3));
        EXPECT_EQ(0x800u, word(entry(hr), 2) & 0x800u) << "receive enable bit";
        ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ht));
        ASSERT_EQ(ZV_OK, ZV_ChannelDisable(hr));
        EXPECT_EQ(0u, word(entry(hr), 0) >> 31) << "the firmware cleared the receive request";
        ZV_DriverRelease();
    }
}

/* Enable needs the CESoP binding of the direction; the life cycle's refusals;
   the disable handshakes, answered and never answered (then the entry's mask,
   use counts and TMR slots are as they were and the channel stays enabled). */
TEST_F(Pwe3ChannelTest, EnableDisableAndTheFirmwareHandshake)
{
    with_cesop();
    ASSERT_TRUE(device_up(19));
    zsim::TransFirmware fw(chip);
    ZV_ch_trans_pwe3 t = config({8, 9}, 4), r = config({10, 11}, 4, 32);
    const ZV_handle ht = tx(t), hr = rx(r);
    ASSERT_FALSE(ZV_ERROR_P(ht));
    ASSERT_FALSE(ZV_ERROR_P(hr));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CESOP_TX_BINDING_NOT_CREATED), ZV_ChannelEnable(ht));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CESOP_RX_BINDING_NOT_CREATED), ZV_ChannelEnable(hr));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_NOT_ACTIVE), ZV_ChannelDisable(ht));
    bind(ht);
    /* the receive channel through its CESoP binding to a TDM2PSN aggregation */
    ZV_iw_agg_cesop a{};
    a.tag = 0x21;
    a.txfunc = 0xBC000000u; /* a target the binding takes as it is */
    a.mtu = 1536;
    const ZV_handle agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &a);
    ASSERT_FALSE(ZV_ERROR_P(agg)) << std::hex << agg;
    ZV_iw_rx_binding_cesop b{agg};
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(hr, ZVI_CESOP_SYSTEM_HANDLE, rx_node_, &b));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ht));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(hr));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_ALREADY_ACTIVE), ZV_ChannelEnable(ht));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(ht));
    /* A modify that needs the channel disabled (a command bit of 0-15), of
       either enabled channel: refused once, where the generic modify finds
       it, and nothing of the channel changed. */
    ZV_ch_trans_pwe3 deeper = t, longer = r;
    deeper.jitter_buffer_size = 8;
    longer.payload_size = 64;
    const struct {
        const char *what;
        ZV_handle ch;
        ZV_U32 command;
        ZV_ch_trans_pwe3 *config;
    } enabled[] = {{"transmit, jitter buffer", ht, ZV_TRANS_PWE3_MODIFY_JITTER, &deeper},
                   {"receive, payload size", hr, ZV_TRANS_PWE3_MODIFY_PAYLOAD, &longer}};
    for (const auto &k : enabled) {
        SCOPED_TRACE(k.what);
        const ZV_U32 jitter = ctx(k.ch).jitter_size, words[4] = {word(entry(k.ch), 0), word(entry(k.ch), 1),
                                                                 word(entry(k.ch), 2), word(entry(k.ch), 3)};
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelModify(k.ch, k.command, k.config));
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ("ZV_ChannelModify", errors.last().function);
        EXPECT_EQ(jitter, ctx(k.ch).jitter_size);
        for (ZV_U32 w = 0; w < 4; w++)
            EXPECT_EQ(words[w], word(entry(k.ch), w)) << w;
    }
    const ZVI_tmr_info *node = dev(5)->tmr->next; /* slots 8-15 */
    EXPECT_EQ(1u, node->uses);
    const ZV_U8 flags = record(5).tmr[1].flags;

    fw.release().never();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZV_ChannelDisable(ht));
    EXPECT_EQ(0x00C00000u, word(entry(ht), 3)) << "the slot mask is back";
    EXPECT_EQ(1u, node->uses);
    EXPECT_EQ(flags, record(5).tmr[1].flags);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_ALREADY_ACTIVE), ZV_ChannelEnable(ht)) << "still enabled";

    fw.release().answer_after(3);
    /* the request bit is still set from the unanswered try: the firmware takes it now */
    zvl_be_store32(entry(ht) + 8, word(entry(ht), 2) & ~0x80u);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ht));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(hr));
    EXPECT_EQ(0u, node->uses);
    EXPECT_EQ(0u, word(entry(ht), 3) | word(entry(hr), 3));
    EXPECT_EQ(0u, word(entry(ht), 2) & 0x80u);
    EXPECT_EQ(0u, word(entry(hr), 0) & 0x80000000u);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ht));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(hr));
}

/* Two transmit channels on one TMR entry: the first enable writes the slot,
   the second only counts; the last disable takes it down. */
TEST_F(Pwe3ChannelTest, SharedTmrSlot)
{
    ASSERT_TRUE(device_up(19));
    zsim::TransFirmware fw(chip);
    ZV_ch_trans_pwe3 a = config({8, 9}), b = config({10, 11});
    const ZV_handle ha = tx(a), hb = tx(b);
    ASSERT_FALSE(ZV_ERROR_P(ha));
    ASSERT_FALSE(ZV_ERROR_P(hb));
    bind(ha), bind(hb);
    const ZVI_tmr_info *node = dev(5)->tmr->next;
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ha));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(hb));
    EXPECT_EQ(2u, node->uses);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ha));
    EXPECT_EQ(1u, node->uses);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(hb));
    EXPECT_EQ(0u, node->uses);
    EXPECT_EQ(0, record(5).tmr[1].flags & 0x0A) << "the CAS select bits go with the last user";
    EXPECT_EQ(2u, fw.releases());
}

/* Port 3 (TDM port 7), TSAT 5: counters at CES + 3 x 1024 + 5 x 32, the
   receive ones 16 bytes on; QAT index 101; counters extended across a wrap;
   the reset clears the direction's 16 chip bytes and the caller's record. */
TEST_F(Pwe3ChannelTest, StatisticsSlotsAndReset)
{
    ASSERT_TRUE(device_up(19, 7, 4, 60, 8, 8, 8));
    std::vector<ZV_handle> t, r;
    for (ZV_U32 k = 0; k < 6; k++) {
        ZV_ch_trans_pwe3 c = config({k + 1}, 1, 32);
        t.push_back(tx(c));
        r.push_back(rx(c));
        ASSERT_FALSE(ZV_ERROR_P(t.back()) || ZV_ERROR_P(r.back()));
    }
    const ZV_handle ht = t[5], hr = r[5];
    ASSERT_EQ(5u, ctx(ht).tsat);
    EXPECT_EQ(101u, ZVI_TransPwe3ChannelGetQatIndex(&ctx(ht)));
    const uintptr_t slot = global().ces + 3 * 1024 + 5 * 32;
    EXPECT_EQ(slot, ZVI_TransPwe3TdiStatsSlot(0, &ctx(hr)));
    zvl_be_store32(slot + 0, 7);
    zvl_be_store16(slot + 6, 0xFFF0);
    zvl_be_store16(slot + 12, 3);
    zvl_be_store16(slot + 14, 4);
    zvl_be_store32(slot + 24, 0xFFFFFFFFu);
    zvl_be_store16(slot + 28, 0xFFF0);
    ZV_stats_tdi_trans_pwe3_tx st{};
    ZV_stats_tdi_trans_pwe3_rx sr{};
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(ht, &st));
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(hr, &sr));
    zvl_be_store16(slot + 6, 0x0005);
    zvl_be_store32(slot + 24, 2);
    zvl_be_store16(slot + 28, 0x0010);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(ht, &st));
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(hr, &sr));
    EXPECT_EQ(7u, st.counter[0][1]);
    EXPECT_EQ(0x10005u, st.counter[1][1]) << "0xFFF0 -> 0x0005 adds 0x15";
    EXPECT_EQ(4u, st.counter[2][1]);
    EXPECT_EQ(3u, st.counter[3][1]);
    EXPECT_EQ(0x10010u, sr.counter[0][1]) << "0xFFF0 -> 0x0010 adds 0x20";
    EXPECT_EQ(1u, sr.counter[1][0]);
    EXPECT_EQ(2u, sr.counter[1][1]);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_STATISTICS), ZV_ChannelStatistics(ht, nullptr));

    /* a reset without a record is refused, here and through the public call, and clears no counter */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_STATISTICS), ZVI_TransPwe3ChannelStatsReset(hr, nullptr));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_STATISTICS), ZV_ChannelStatisticsReset(ht, 0));
    EXPECT_EQ(2u, word(slot, 6));
    EXPECT_EQ(7u, word(slot, 0));

    ZV_U32 record[8];
    std::fill(std::begin(record), std::end(record), 0xFFFFFFFFu);
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelStatsReset(hr, record));
    EXPECT_EQ(0u, record[0] | record[1] | record[2] | record[3]);
    EXPECT_EQ(0xFFFFFFFFu, record[4]) << "a receive record is 16 bytes";
    EXPECT_EQ(0u, word(slot, 6) | word(slot, 7));
    EXPECT_EQ(7u, word(slot, 0)) << "the transmit half stays";
    /* the public reset clears the caller's record too, where a word can carry its address: 32 bytes of a
       transmit record */
    std::fill(std::begin(record), std::end(record), 0xFFFFFFFFu);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatisticsReset(ht, static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(record))));
    EXPECT_EQ(0u, word(slot, 0) | word(slot, 1) | word(slot, 2) | word(slot, 3));
    if (sizeof(void *) == 4) {
        EXPECT_TRUE(std::all_of(std::begin(record), std::end(record), [](ZV_U32 w) { return w == 0; }));
    }
}

/* Transmit modify: values checked before anything is written; the entry's
   dummy and underrun-CAS fields, the pattern slot, and the statistics switch
   through the 0x68 host command on TGU 12. */
TEST_F(Pwe3ChannelTest, TransmitModifyAndHostCommands)
{
    ASSERT_TRUE(device_up(19));
    ZV_ch_trans_pwe3 c = config({1, 2, 3}, 4);
    const ZV_handle h = tx(c);
    ASSERT_FALSE(ZV_ERROR_P(h));
    const uintptr_t e = entry(h);
    EXPECT_EQ(0x800u | 3u, word(e, 2) & 0x0FFFu);
    const uintptr_t pattern = dev(5)->res.tx_global + ctx(h).pattern_offset;
    EXPECT_EQ(0xA0A1A200u, word(pattern, 0));
    EXPECT_EQ(0xC0C1C200u, word(pattern, 8));
    const ZV_U32 before = word(e, 2);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_ChannelModify(h, 0x1000, &c));
    c.dummy_mode = 1, c.tx_udcas = 16;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_PWE3_TX_UDCAS),
              ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_DUMMY_MODE | ZV_TRANS_PWE3_MODIFY_TDI_UDCAS, &c));
    EXPECT_EQ(before, word(e, 2)) << "nothing written";
    c.tx_udcas = 9;
    c.udpattern[1] = 0x55;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_DUMMY_MODE | ZV_TRANS_PWE3_MODIFY_TDI_UDCAS |
                                             ZV_TRANS_PWE3_MODIFY_UDPATTERN,
                                      &c));
    EXPECT_EQ(0x90000040u, word(e, 2) & 0xF0000040u);
    EXPECT_EQ(0xA055A200u, word(pattern, 0));

    auto &tgu = chip.block<zsim::Tgu>();
    const size_t logged = tgu.host_commands().size();
    c.statmode = 1;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_STATMODE, &c));
    ASSERT_EQ(logged + 1, tgu.host_commands().size());
    ZV_U32 serial = 0;
    ASSERT_EQ(ZV_OK, ZVI_HwSerialId(0, 1 * 2 + 45, &serial));
    EXPECT_EQ(0x68000000u | 12u << 19 | 0x40000u, tgu.host_commands().back().command & 0x7FFFFFFFu);
    EXPECT_EQ(ctx(h).tsat | 0x8000u | 1u << 8 | (serial & 0xFF) << 24, tgu.host_commands().back().data);
    EXPECT_EQ(0u, word(e, 2) & 0x400u) << "the entry's statistics bit is the create's";
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelClockRecEnable(rec(h), 3, 1));
    EXPECT_EQ(0x68000000u | 12u << 19 | 0x20000u | 3u << 2, tgu.host_commands().back().command & 0x7FFFFFFFu);
}

/* Receive: the rebinding writes the L2IWT entry; a payload modify updates
   it; ABS and differential timing in word 0; queue depth from the QAT. */
TEST_F(Pwe3ChannelTest, ReceiveEntryTimingAndQueueDepth)
{
    with_cesop();
    ASSERT_TRUE(device_up(19));
    ZV_ch_trans_pwe3 r = config({1, 2}, 4, 32), t = config({3}, 4);
    const ZV_handle hr = rx(r), ht = tx(t);
    ASSERT_FALSE(ZV_ERROR_P(hr));
    ASSERT_FALSE(ZV_ERROR_P(ht));
    ZV_U32 depth = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_ChannelQDepth(hr, &depth));
    ASSERT_NE(0u, qat(ht));
    zvl_be_store32(qat(ht) + 20, 0x00070100u);
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(ht, &depth));
    EXPECT_EQ(7u, depth);
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3TxChannelTdiPayloadSizeModify(rec(ht), 96));
    EXPECT_EQ(96u, zvl_be_load16(qat(ht) + 14));

    ASSERT_EQ(ZV_OK, ZVI_TransPwe3RxChannelUpdate(rec(hr), rx_node_, 64, 0x1234, 0, 0, 0, 0x55));
    const uintptr_t l2 = l2iwt(hr);
    ASSERT_NE(0u, l2);
    EXPECT_EQ(0x24000000u, zvl_be_load32(l2));
    EXPECT_EQ(0x12340000u | 64u << 8, zvl_be_load32(l2 + 4) & 0xFFFFFF00u);
    EXPECT_EQ(256u, zvl_be_load16(l2 + 8));
    EXPECT_EQ(32u, zvl_be_load16(l2 + 10));
    EXPECT_EQ(0u, zvl_be_load16(l2 + 14)) << "no OOBC aggregation without the flag";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_QNODE), ZVI_TransPwe3RxChannelUpdate(rec(hr), tx_node_, 64, 1, 0, 0, 0, 0));
    if (!ZVI_DpsFeatureCheckStatus(0, 0, 0, 149)) {
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TDI_PAYLOAD_SIZE_PLUS_GAP_MORE_THAN_BUFFER_SIZE),
                  ZVI_TransPwe3RxChannelUpdate(rec(hr), rx_node_, 250, 1, 0, 0, 0, 0));
    }

    r.payload_size = 64;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(hr, ZV_TRANS_PWE3_MODIFY_PAYLOAD, &r));
    EXPECT_EQ(64u, zvl_be_load16(l2 + 10));
    EXPECT_EQ(64u, ZVI_TransPwe3ChannelGetPayloadSize(&ctx(hr)));
    EXPECT_EQ(0u, ZVI_TransPwe3ChannelGetCasSize(&ctx(hr))) << "the device carries no CAS in the payload";

    ZVI_list_lifo *abs = ZVI_RegistryIwCesopAbsIndicesListGet(0, ZVI_CESOP_IF_TDM);
    ASSERT_NE(nullptr, abs);
    const ZV_U32 abs_free = abs->free;
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelSetTiming(rec(hr), 8, 0, 1, 1));
    EXPECT_EQ(3u, (word(entry(hr), 0) >> 17) & 3) << "differential";
    EXPECT_EQ(abs_free, abs->free) << "differential timing takes no ABS entry";
    /* ABS timing takes an entry from CESoP's list once, and writes it */
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelSetTiming(rec(hr), 8, 0, 0, 1));
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelSetTiming(rec(hr), 8, 0, 0, 1));
    EXPECT_EQ(abs_free - 1, abs->free);
    EXPECT_EQ(2u, (word(entry(hr), 0) >> 17) & 3) << "ABS";
    const ZV_U32 abs_index = ctx(hr).abs_index;
    EXPECT_EQ(abs_index, zvl_be_load16(l2 + 12));
    ZVI_iw_cesop *cesop = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_RegistryIwCesopGet(&cesop, 0, ZVI_CESOP_IF_TDM));
    /* timestamp constant 8, payload 64 over two slots of an E1 line */
    const ZV_U32 increment = ZVI_TransPwe3ChannelIsFramed(rec(hr), 0) ? 8u * (64 / 2) : 8u * 8 * 64 / 256;
    EXPECT_EQ(increment, zvl_be_load32(cesop->abs_host + 16 * abs_index + 8)) << "the entry is written";
    /* back to differential: the entry goes back; ABS again takes it anew */
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelSetTiming(rec(hr), 8, 0, 1, 1));
    EXPECT_EQ(abs_free, abs->free);
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelSetTiming(rec(hr), 8, 0, 0, 1));
    EXPECT_EQ(abs_free - 1, abs->free);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_TransPwe3ChannelSetTiming(rec(hr), 8, 0, 2, 1));
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelClearRxTiming(rec(hr)));
    EXPECT_EQ(0u, (word(entry(hr), 0) >> 17) & 3);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(hr));
    EXPECT_EQ(abs_free, abs->free) << "the ABS index goes back with the channel";
}

TEST_F(Pwe3ChannelTest, Accessors)
{
    ASSERT_TRUE(device_up(19));
    ZV_ch_trans_pwe3 t = config({1, 2}, 8);
    const ZV_handle h = tx(t);
    ASSERT_FALSE(ZV_ERROR_P(h));
    ZVI_trans_pwe3_channel &c = ctx(h);
    const std::pair<ZV_U32, ZV_U8> spans[] = {{0x0F000000u, 4}, {0x00010000u, 1}, {0, 0}, {0x80000001u, 32}};
    for (const auto &[mask, span] : spans)
        EXPECT_EQ(span, ZVI_TransPwe3ChannelCasTransSize(&c, mask)) << std::hex << mask;
    EXPECT_EQ(2u, ZVI_IwCesopGetTransPwe3ChPortInterface(&c));
    EXPECT_EQ(0u, ZVI_IwCesopGetTransPwe3ChPortInterface(nullptr));
    EXPECT_EQ(1u, ZVI_TransPwe3ChannelDcoIdGet(&c));
    EXPECT_EQ(1u, ZVI_TransPwe3ChannelDS1IndexGet(rec(h)));
    EXPECT_EQ(1u, ZVI_TransPwe3ChannelModeGet(rec(h))) << "mode 19 is E1";
    EXPECT_EQ(1u, ZVI_TransPwe3ChannelIsFramed(rec(h), 1));
    EXPECT_EQ(0xFFFFu, ZVI_TransPwe3ChannelGetCasIndex(&c));
    const std::pair<ZV_U32, ZV_U16> thresholds[] = {{0, 8}, {0xFFFF, 0}, {5000, 8}, {3, 3}};
    for (const auto &[value, expect] : thresholds) {
        ASSERT_EQ(ZV_OK, ZVI_TransPwe3TxChannelSetJitterMaxThreshold(&c, value, 0, 1));
        EXPECT_EQ(expect, c.jitter_max) << value;
    }
    ZV_U32 command = 0, parameter = 0, serial = 0;
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ChannelCommandsSet(0, rec(h), 0, &command, &parameter));
    ASSERT_EQ(ZV_OK, ZVI_HwSerialId(0, 1 * 2 + 44, &serial));
    EXPECT_EQ(0x68010000u | 12u << 19 | (dev(5)->res.rgpt_word >> 30), command);
    EXPECT_EQ((serial & 0xFF) << 24 | ZV_U32{c.tsat} << 4 | 1u, parameter);
}

/* The chip entries of a PWE3 channel on a ZMUX transparent device. */
TEST(Pwe3ZmuxEntries, TransmitEntryByMode)
{
    struct Case {
        ZV_U8 mode, mfl;
        ZV_U16 size;
        ZV_U32 slots;
        ZV_U32 cb1, cb2, cb3;
        ZV_U8 cas;
    };
    /* bus bits 0x80: data buffers on bus 2 (DBT 0b10 at bits 3-2) */
    const Case cases[] = {
        {0, 24, 48, 5, 0x300008u, 48u << 10 | 24u << 5 | 24u, 48u | 1u << 16, 0},
        {1, 24, 48, 24, 0x300008u, 2u << 10 | 24u << 5 | 24u, 48u | 24u << 16, 0},
        {3, 24, 48, 24, 0x300018u, 2u << 10 | 24u << 5 | 24u, 48u | 24u << 16 | 12u << 8 | 5u << 28, 12},
        {7, 16, 64, 32, 0x300018u, 2u << 10 | 16u << 5 | 16u, 64u | 32u << 16 | 16u << 8 | 5u << 28, 16},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(int{k.mode});
        ZV_zmux_trans_pwe3_device d{k.mode, k.mfl, k.size, k.size};
        ZV_ch_trans_pwe3 c{};
        c.num_slots = k.slots;
        c.tx_udcas = 5;
        for (ZV_U32 s = 0; s < 32; s++)
            c.udpattern[s] = static_cast<ZV_U8>(s + 1);
        ZVI_pwe3_tcpt t{};
        ZV_U8 cas = 0xFF, pattern[128];
        ASSERT_EQ(ZV_OK, ZVI_TransPwe3ZmuxTcptBuild(&d, &c, 0x80, 0x1000, 0x2000, 0x3000, &t, &cas, pattern));
        EXPECT_EQ((ZVI_pwe3_tcpt{0x1000, 0x2000, k.cb1, k.cb2, 0, 0x2000, 0x3000, k.cb3}.control_bits_1),
                  t.control_bits_1);
        EXPECT_EQ(k.cb2, t.control_bits_2);
        EXPECT_EQ(k.cb3, t.control_bits_3);
        EXPECT_EQ(k.cas, cas);
        EXPECT_EQ(0x2000u, t.udp);
        /* the pattern: one unit of underrun bytes, slot by slot, then 0xEE */
        const ZV_U32 nspp = (k.mode & 1) ? k.slots : 1;
        for (ZV_U32 i = 0; i < 128; i++)
            ASSERT_EQ(i < k.size ? (i % nspp) + 1 : 0xEE, pattern[i]) << i;
        if (k.mode == 3) {
            /* the comparison of the public check: an entry as created
               passes, a difference in one field is reported */
            const ZVI_pwe3_tcpt expected{0x1000, 0x2000, k.cb1, k.cb2, 0, 0x2000, 0x3000, k.cb3};
            alignas(4) ZV_U8 entry[32];
            const ZV_U32 words[8] = {t.bd_ptr, t.db_ptr, t.control_bits_1, t.control_bits_2,
                                     t.psn_sn_buffer_len, t.udp, t.cas_ptr, t.control_bits_3};
            for (ZV_U32 w = 0; w < 8; w++)
                zvl_be_store32(reinterpret_cast<uintptr_t>(entry) + 4 * w, words[w]);
            EXPECT_EQ(ZV_OK, ZVI_TransPwe3ZmuxTcptCompare(&expected, reinterpret_cast<uintptr_t>(entry)));
            zvl_be_store32(reinterpret_cast<uintptr_t>(entry) + 12, 0);
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV),
                      ZVI_TransPwe3ZmuxTcptCompare(&expected, reinterpret_cast<uintptr_t>(entry)));
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_ZmuxTransTcptInitCheck(0, 0, 0x80, 0x1000, 0x2000, 0x3000, &d,
                                                                           0, &c))
                << "no ZMUX transparent device has entries yet";
        }
    }
    ZV_zmux_trans_pwe3_device d{1, 24, 50, 50};
    ZV_ch_trans_pwe3 c{};
    c.num_slots = 24;
    ZVI_pwe3_tcpt t{};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_NUM_SLOTS_INVALID),
              ZVI_TransPwe3ZmuxTcptBuild(&d, &c, 0, 0, 0, 0, &t, nullptr, nullptr));
    d = {3, 25, 48, 48}; /* 2 frames a unit do not divide 25 */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZMUX_TRANS_ILLEGAL_NUM_SLOTS_STRUCTURE_SIZE_CONFIG),
              ZVI_TransPwe3ZmuxTcptBuild(&d, &c, 0, 0, 0, 0, &t, nullptr, nullptr));
}

TEST(Pwe3ZmuxEntries, ReceiveEntryAndTiming)
{
    ZV_zmux_trans_pwe3_device unframed{0, 24, 48, 48};
    ZV_ch_trans_pwe3 c{};
    c.num_slots = 1;
    c.payload_size = 30;
    ZVI_pwe3_rcpt r{};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID),
              ZVI_TransPwe3ZmuxRcptBuild(&unframed, &c, 3, 0x40, 0, &r, nullptr));
    c.payload_size = 96;
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ZmuxRcptBuild(&unframed, &c, 3, 0x40, 0, &r, nullptr));
    EXPECT_EQ(0x30104u, r.control_bits_1);
    EXPECT_EQ(0x24000000u, r.control_bits_2);
    EXPECT_EQ(3u << 20 | 96u, r.iwgap_fbp_bufferlen);

    ZV_zmux_trans_pwe3_device cas{3, 24, 48, 48};
    c.num_slots = 24;
    c.payload_size = 48;
    c.statmode = 1;
    ZV_U8 size = 0;
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ZmuxRcptBuild(&cas, &c, 1, 0, 0, &r, &size));
    EXPECT_EQ(12u, size);
    EXPECT_EQ(0x30100u | 0x10u | 12u << 11 | 1u << 21 | 0x20u, r.control_bits_1) << "FRG: 48 < 24 x 24";
    EXPECT_EQ(0x24080000u, r.control_bits_2);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID),
              ZVI_TransPwe3ZmuxRcptBuild(&cas, &c, 1, 0, 50, &r, &size))
        << "CAS and payload above the pool's buffers";

    ZV_U32 rtpt = 0;
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ZmuxRxTiming(&cas, 48, &r, 70, 1, &rtpt));
    EXPECT_EQ(6u, r.ts_config & 0x7FF) << "timing index 70 - 64";
    EXPECT_EQ(0x80u, r.control_bits_1 & 0x80u);
    EXPECT_EQ(6u, rtpt) << "RTPT entry 6";
    EXPECT_EQ(0u, r.control_bits_2 & (1u << 20));
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3ZmuxRxTiming(&cas, 48, &r, 9, 1, &rtpt));
    EXPECT_EQ(9u, r.ts_config & 0x7FF);
    EXPECT_EQ(0u, r.control_bits_1 & 0x80u);
    EXPECT_EQ(ZVI_PWE3_NONE, rtpt);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID),
              ZVI_TransPwe3ZmuxRxTiming(&unframed, 50, &r, 9, 1, nullptr));

    /* the public check refuses a payload above the multiframe by less than the CAS bytes */
    ZV_ch_trans_pwe3 odd = c;
    odd.payload_size = 24 * 24 + 5;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED), ZV_ZmuxTransRcptInitCheck(0, 0, 1, &cas, &odd));
}

} // namespace

namespace {

/* The CESoP road of a TDM port through the real module table: a
   pseudowire CES device, CESoP of the TDM interface and its system, a
   receive and a transmit PWE3 channel, a PSN2TDM aggregation toward the
   transmit channel and a TDM2PSN aggregation, the two bindings; each
   channel's enable is refused before its binding and accepted after; the
   undoing in order leaves the pools, the time slots and CESoP's index lists
   as they were. */
TEST_F(Pwe3ChannelTest, CesopRoadOfATdmPort)
{
    with_cesop();
    ASSERT_TRUE(device_up(19));
    zsim::TransFirmware fw(chip);
    ZVI_list_lifo *abs = ZVI_RegistryIwCesopAbsIndicesListGet(0, ZVI_CESOP_IF_TDM);
    ZVI_list_lifo *oobc = ZVI_RegistryIwCesopCasIndicesListGet(0, ZVI_CESOP_IF_TDM);
    ASSERT_NE(nullptr, abs);
    ASSERT_NE(nullptr, oobc);
    const ZV_U32 buffers_free = buffers().free, rings_free = ring_pool().free, tx_tsats = free_tsats(true),
                 rx_tsats = free_tsats(false), abs_free = abs->free, oobc_free = oobc->free;

    ZV_ch_trans_pwe3 r = config({1, 2}, 4, 32), t = config({3, 4}, 8, 32);
    const ZV_handle hr = rx(r), ht = tx(t);
    ASSERT_FALSE(ZV_ERROR_P(hr)) << std::hex << hr;
    ASSERT_FALSE(ZV_ERROR_P(ht)) << std::hex << ht;

    ZV_iw_agg_cesop p{};
    p.tag = 0x12, p.txfunc = ht, p.interruptqueue = 2, p.mtu = 1536, p.cw_mode = 1, p.payload_size = 64;
    p.rtp_header = 1, p.rtp_header_offset = 40;
    const ZV_handle psn2tdm = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &p);
    ASSERT_FALSE(ZV_ERROR_P(psn2tdm)) << std::hex << psn2tdm;
    EXPECT_EQ(psn2tdm, ctx(ht).flow_agg) << "the channel remembers the aggregation feeding it";
    EXPECT_EQ(64u, ctx(ht).payload_size) << "the aggregation's payload size";
    uintptr_t qat_base = 0;
    ASSERT_EQ(ZV_OK, ZVI_IwCesopPwe3Table(0, ZVI_CESOP_IF_TDM, ZVI_CESOP_PW_QAT_BASE, 0, &qat_base));
    EXPECT_EQ(qat_base + 32u * ZVI_TransPwe3ChannelGetQatIndex(&ctx(ht)), zvl_be_load32(ZVI_RegistryGetDpsFiwt(psn2tdm)))
        << "the aggregation points at the channel's QAT entry";

    ZV_iw_agg_cesop d{};
    d.tag = 0x21, d.txfunc = 0xBC000000u, d.mtu = 1536, d.prefix_length = 20;
    const ZV_handle tdm2psn = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &d);
    ASSERT_FALSE(ZV_ERROR_P(tdm2psn)) << std::hex << tdm2psn;

    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CESOP_TX_BINDING_NOT_CREATED), ZV_ChannelEnable(ht));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CESOP_RX_BINDING_NOT_CREATED), ZV_ChannelEnable(hr));

    ZV_iw_rx_binding_cesop rb{tdm2psn};
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(hr, ZVI_CESOP_SYSTEM_HANDLE, rx_node_, &rb));
    EXPECT_NE(0u, rec(hr)->flags & ZVI_CH_FLAG_CESOP_RX);
    const uintptr_t l2 = l2iwt(hr);
    ASSERT_NE(0u, l2);
    EXPECT_EQ(0x24000000u, zvl_be_load32(l2));
    EXPECT_EQ(zvi::handle_index(tdm2psn), zvl_be_load32(l2 + 4) >> 16) << "the L2IWT entry names the aggregation";
    EXPECT_EQ(32u, zvl_be_load16(l2 + 10));

    ZV_iw_tx_binding_cesop tb{};
    tb.tx_start_threshold = 4, tb.switchover_threshold = 9, tb.jitter_max_threshold = 6;
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ht, ZV_IW_TX_BINDING_CESOP, &tb));
    EXPECT_NE(0u, rec(ht)->flags & ZVI_CH_FLAG_CESOP_TX);
    EXPECT_EQ(6u, ctx(ht).jitter_max);
    EXPECT_EQ(5u, zvl_be_load16(ZVI_RegistryGetDpsFiwt(psn2tdm) + 38) & 0x3FFu)
        << "the maximum reaches the aggregation feeding the channel";
    const uintptr_t q = qat(ht);
    EXPECT_EQ(ctx(ht).ring_base, zvl_be_load32(q)) << "the QAT entry names the channel's ring";
    EXPECT_EQ(7u, zvl_be_load16(q + 4) & 0x3FFu) << "jitter size - 1";
    EXPECT_EQ(4u, zvl_be_load16(q + 6) & 0x3FFu);
    EXPECT_EQ(64u, zvl_be_load16(q + 14));
    EXPECT_EQ(ctx(ht).spare, zvl_be_load32(q + 24));

    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ht));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(hr));

    fw.release().answer_after(1);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ht));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(hr));
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(psn2tdm));
    EXPECT_EQ(0u, ctx(ht).flow_agg) << "the channel forgets the deleted aggregation";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ht));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(hr));
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(tdm2psn));
    EXPECT_EQ(buffers_free, buffers().free);
    EXPECT_EQ(rings_free, ring_pool().free);
    EXPECT_EQ(tx_tsats, free_tsats(true));
    EXPECT_EQ(rx_tsats, free_tsats(false));
    EXPECT_EQ(abs_free, abs->free);
    EXPECT_EQ(oobc_free, oobc->free);
}

} // namespace
