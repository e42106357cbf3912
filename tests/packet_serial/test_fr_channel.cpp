// Frame Relay channel create through ZV_ChannelCreate: the receive entry,
// the transmit FTD's Frame Relay words, the DLCI lookup of each mode, the
// refusals (each leaving the chip as it was, a retry succeeding) and what a
// create that fails after taking things gives back.
#include "packet_serial/serial_fixture.h"

namespace {

using zdrv_test::ErrorCapture;

class FrCreate : public SerialTest {
protected:
    /* What a refused create must leave as it found it. */
    struct Snapshot {
        std::array<ZV_U32, 3> ftd;
        ZV_U32 rx_used, tx_used;
        ZV_handle rx_channel;
        ZV_U32 host_fifo, iw_fifo;
        std::vector<ZV_U32> hash; /* per live entry: its number, then its four words */
        bool operator==(const Snapshot &) const = default;
        friend std::ostream &operator<<(std::ostream &o, const Snapshot &s)
        {
            o << std::hex << "ftd " << s.ftd[0] << "/" << s.ftd[1] << "/" << s.ftd[2] << " used " << s.rx_used << "/"
              << s.tx_used << " rx channel " << s.rx_channel << " fifos " << s.host_fifo << "/" << s.iw_fifo
              << " hash";
            for (ZV_U32 w : s.hash)
                o << " " << w;
            return o << std::dec;
        }
    };
    Snapshot snapshot(ZV_U32 k)
    {
        Snapshot s{ftd_heads(), in_use(false), in_use(true), serial(k).rx_channel,
                   fifo_count(qnode(fr_host_).fifo), fifo_count(iw_fifo_), {}};
        /* The live entries: one whose channel index reads 0xFFFF is an empty
           slot to the firmware and to the hash engine, whatever key it kept. */
        for (ZV_U32 e = 0; e < tables().dlci_hash.entries; e++) {
            const uintptr_t at = tables().dlci_hash.host + 16 * e;
            if (zvl_be_load16(at + 14) == 0xFFFFu)
                continue;
            s.hash.push_back(e);
            for (ZV_U32 w = 0; w < 4; w++)
                s.hash.push_back(zvl_be_load32(at + 4 * w));
        }
        return s;
    }
    ZV_handle create(ZV_U32 k, ZV_handle node, ZV_U16 dir, ZV_ch_fr cfg)
    {
        return ZV_ChannelCreate(7, handle(k), node, dir, ZVI_CH_FR, &cfg);
    }
};

TEST_F(FrCreate, ReceiveEntryAndRecord)
{
    ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_DIRECT);
    d.rx_option = 1;
    d.crc_type = 1;
    d.interface_byte = 1;
    const ZV_handle ch = create(0, fr_host_, 0, fr_rx(20));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ(zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_FR, 0, kPhys), ch) << "the first free record";
    const ZVI_channel_record &r = record_of(ch);
    EXPECT_EQ(kPhys, r.queue_index);
    EXPECT_EQ(ZVI_CH_STATE_EXISTS | 4u << 8 | kGroup << 26, r.state);
    EXPECT_EQ(7u, tag_of(ch));
    const ZVI_qnode_record &n = qnode(fr_host_);
    const ZV_U16 mode = static_cast<ZV_U16>(1u << 10 | 1u << 1 | (n.pool->bus & 3u) << 6 | 2u << 8 |
                                            (ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 15) & 3u) << 4);
    EXPECT_EQ(mode, r.mode_word);

    const uintptr_t e = fr_entry(kPhys);
    const ZVI_fr_channel &ctx = *ZVI_FrChannelContext(&record_of(ch));
    EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(e));
    EXPECT_EQ(0u, zvl_be_load32(e + 4));
    EXPECT_EQ(0x30u, zvl_be_load32(e + 8)) << "option flag bit 5, CRC bit 4, host mode";
    EXPECT_EQ(8u, zvl_be_load16(e + 0x16));
    EXPECT_EQ(ctx.rx_bd, zvl_be_load32(e + 0x18));
    EXPECT_NE(0u, ctx.rx_bd) << "a host channel takes its first descriptor from its node's FIFO";
    EXPECT_EQ((mode >> 8 & 7u) | 8u | 0x60u, zvl_be_load8(e + 0x1C));
    EXPECT_EQ(0u, zvl_be_load8(e + 0x1D));
    EXPECT_EQ(1u, zvl_be_load16(e + 0x1E));
    EXPECT_EQ(7u, fifo_count(n.fifo));
    /* Disabled: the direct table's element keeps what it held (0, as the
       device made it); the RGPT entry has the receive buffer size; host
       receive reads the chain. */
    EXPECT_EQ(0u, zvl_be_load16(d.lookup_host + 2 * (20 - kFirstDlci)));
    EXPECT_EQ(kBuffer, zvl_be_load16(d.rgpt + 0x18));
    EXPECT_EQ(bd_host(ctx.rx_bd), r.host_io.ring);
    EXPECT_EQ(tables().fr_rcpt.bus + 32 * kPhys + 0x1E, r.host_io.fr_counter);
}

TEST_F(FrCreate, TransmitDescriptorWords)
{
    ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_DIRECT);
    d.crc_type = 1;
    ZV_ch_fr cfg = fr_tx();
    cfg.header_type = 1;
    cfg.stats_mode = 1;
    const ZV_handle ch = create(0, fr_host_, 1, cfg);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const ZVI_channel_record &r = record_of(ch);
    const ZVI_fr_channel &ctx = *ZVI_FrChannelContext(&record_of(ch));
    ASSERT_NE(kNone, r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    const uintptr_t f = ftd(r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    const ZV_U32 fifo = qnode(fr_host_).fifo;
    EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(f + 0x18));
    EXPECT_EQ(1u << 9 | 1u << 4 | fifo << 12, zvl_be_load32(f + 0x20));
    EXPECT_EQ(ctx.tx_bd, zvl_be_load32(f + 0x28));
    EXPECT_EQ((r.mode_word >> 8 & 3u) | 8u | 0x10u | 0x40u, zvl_be_load16(f + 0x30));
    EXPECT_EQ(r.queue_index, zvl_be_load16(f + 0x10)) << "the population's value: the channel index";
    EXPECT_EQ(bd_host(ctx.tx_bd), ctx.host.tx.fr_tail);
    EXPECT_EQ(1u, ctx.ftd_count);

    /* A multichannel Frame Relay device is scheduled by its own entry: one
       outside the multichannel devices' has no transmit PHY entry, and the
       refusal gives the descriptor back. */
    d.head.type = ZVI_DEV_MC_FR;
    const auto heads = ftd_heads();
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZDRV), create(0, fr_host_, 1, fr_tx()));
    EXPECT_EQ("ZVI_PktConvertTq", errors.last().function);
    EXPECT_EQ(heads, ftd_heads());
}

TEST_F(FrCreate, QueueNodeKindByModeAndDirection)
{
    /* Subtype 11 (host queue) only for host mode; subtype 2 for interworking
       transmit, and receive in either mode; any other kind refused. */
    struct Case {
        const char *what;
        ZV_handle node;
        ZV_U8 iw;
        ZV_U16 dir;
        ZV_U32 expect; /* 0: created */
    };
    const Case cases[] = {
        {"host queue, host tx", fr_host_, 0, 1, 0},
        {"host queue, iw tx", fr_host_, 1, 1, ZV_ERR_QNODE},
        {"host queue, host rx", fr_host_, 0, 0, 0},
        {"host queue, iw rx", fr_host_, 1, 0, ZV_ERR_QNODE},
        {"iw queue, iw tx", iw_, 1, 1, 0},
        {"iw queue, host tx", iw_, 0, 1, ZV_ERR_QNODE},
        {"iw queue, iw rx", iw_, 1, 0, 0},
        {"iw queue, host rx", iw_, 0, 0, 0},
        {"host node kind 1, tx", host_, 0, 1, ZV_ERR_QNODE},
        {"host node kind 1, rx", host_, 0, 0, ZV_ERR_QNODE},
    };
    for (const Case &k : cases) {
        ErrorCapture errors;
        fr_device(0, ZVI_FR_LOOKUP_DIRECT, k.node);
        const ZV_handle ch = create(0, k.node, k.dir, k.dir ? fr_tx(k.iw) : fr_rx(20, k.iw));
        if (k.expect == 0) {
            EXPECT_FALSE(ZV_ERROR_P(ch)) << k.what << std::hex << " " << ch;
            if (!ZV_ERROR_P(ch)) {
                EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch)) << k.what;
            }
        } else {
            EXPECT_EQ(err(k.expect), ch) << k.what;
        }
    }
}

TEST_F(FrCreate, RefusalsLeaveNothingBehind)
{
    /* Each refusal leaves the FTD lists, the records, the device's receive
       channel, the FIFOs and the hash as they were; the create that follows
       succeeds. */
    struct Case {
        const char *what;
        ZV_U8 mode;
        ZV_U16 dir;
        std::function<void(ZV_ch_fr &)> change;
        ZV_U32 expect;
    };
    const Case cases[] = {
        {"DLCI below the table", ZVI_FR_LOOKUP_DIRECT, 0, [](ZV_ch_fr &c) { c.dlci = kFirstDlci - 1; },
         ZV_ERR_FRCH_DLCI_OUT_OF_RANGE},
        {"DLCI beyond the table", ZVI_FR_LOOKUP_DIRECT, 0,
         [](ZV_ch_fr &c) { c.dlci = kFirstDlci + kDirectSize; }, ZV_ERR_FRCH_DLCI_OUT_OF_RANGE},
        {"host depth 0", ZVI_FR_LOOKUP_HASH, 0, [](ZV_ch_fr &c) { c.rx_queue_depth = 0; }, ZV_ERR_CONFIG},
        {"depth 1024", ZVI_FR_LOOKUP_SINGLE, 0, [](ZV_ch_fr &c) { c.rx_queue_depth = 1024; }, ZV_ERR_CONFIG},
        {"operating mode 1", ZVI_FR_LOOKUP_DIRECT, 1, [](ZV_ch_fr &c) { c.opmode = 1; }, ZV_ERR_NOT_SUPPORTED_ANYMORE},
        {"operating mode 2", ZVI_FR_LOOKUP_DIRECT, 1, [](ZV_ch_fr &c) { c.opmode = 2; }, ZV_ERR_NOT_SUPPORTED_ANYMORE},
        {"operating mode 3", ZVI_FR_LOOKUP_DIRECT, 1, [](ZV_ch_fr &c) { c.opmode = 3; }, ZV_ERR_FRCH_OPMODE_INVALID},
        {"header type 2", ZVI_FR_LOOKUP_DIRECT, 1, [](ZV_ch_fr &c) { c.header_type = 2; },
         ZV_ERR_FRCH_HEADER_TYPE_INVALID},
        {"shaping 1 without a wheel", ZVI_FR_LOOKUP_DIRECT, 1,
         [](ZV_ch_fr &c) { c.tx_shaping_type = 1; }, 0xFFFFFFFFu},
        {"transmit queue beyond 7", ZVI_FR_LOOKUP_DIRECT, 1, [](ZV_ch_fr &c) { c.tx_tq = 9; },
         ZV_ERR_BAD_TRANSMIT_QUEUE},
    };
    for (const Case &k : cases) {
        fr_device(0, k.mode);
        const Snapshot before = snapshot(0);
        ZV_ch_fr cfg = k.dir ? fr_tx() : fr_rx(kFirstDlci + 3);
        const ZV_ch_fr good = cfg;
        k.change(cfg);
        {
            ErrorCapture errors;
            const ZV_handle ch = create(0, fr_host_, k.dir, cfg);
            EXPECT_TRUE(ZV_ERROR_P(ch)) << k.what;
            if (k.expect != 0xFFFFFFFFu) {
                EXPECT_EQ(err(k.expect), ch) << k.what;
            }
        }
        EXPECT_TRUE(before == snapshot(0)) << k.what;
        const ZV_handle ch = create(0, fr_host_, k.dir, good);
        EXPECT_FALSE(ZV_ERROR_P(ch)) << k.what << std::hex << " " << ch;
        if (!ZV_ERROR_P(ch)) {
            EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch)) << k.what;
        }
    }
}

TEST_F(FrCreate, FailuresAfterTakingGiveItBack)
{
    /* The node's FIFO runs dry after the hash entry, or the single device's
       channel, were taken: both go back with the record; the same for a
       transmit channel after its FTD. */
    for (ZV_U8 mode : {ZVI_FR_LOOKUP_HASH, ZVI_FR_LOOKUP_SINGLE}) {
        fr_device(0, mode, iw_);
        std::vector<ZV_U32> taken;
        for (ZV_U32 bd = 0; ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &bd) == ZV_OK;)
            taken.push_back(bd);
        const Snapshot before = snapshot(0);
        {
            ErrorCapture errors;
            EXPECT_TRUE(ZV_ERROR_P(create(0, iw_, 0, fr_rx(40, 1, 4)))) << int{mode};
        }
        EXPECT_EQ(before, snapshot(0)) << int{mode};
        EXPECT_EQ(-1, hash_lookup(40, 0));
        for (ZV_U32 bd : taken)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, iw_fifo_, bd, bd_host(bd), 1));
        const ZV_handle ch = create(0, iw_, 0, fr_rx(40, 1, 4));
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    }
    fr_device(0, ZVI_FR_LOOKUP_DIRECT, iw_);
    std::vector<ZV_U32> taken;
    for (ZV_U32 bd = 0; ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &bd) == ZV_OK;)
        taken.push_back(bd);
    const Snapshot before = snapshot(0);
    {
        ErrorCapture errors;
        EXPECT_TRUE(ZV_ERROR_P(create(0, iw_, 1, fr_tx(1))));
    }
    EXPECT_TRUE(before == snapshot(0)) << "the FTD is back";
    for (ZV_U32 bd : taken)
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, iw_fifo_, bd, bd_host(bd), 1));
}

TEST_F(FrCreate, InterworkingDepthZeroHasNoRing)
{
    fr_device(0, ZVI_FR_LOOKUP_DIRECT, iw_);
    const ZV_U32 fifo = fifo_count(iw_fifo_);
    const ZV_handle ch = create(0, iw_, 0, fr_rx(17, 1, 0));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ(0u, zvl_be_load32(fr_entry(record_of(ch).queue_index) + 0x18));
    EXPECT_EQ(1u << 22, zvl_be_load32(fr_entry(record_of(ch).queue_index) + 8));
    EXPECT_EQ(fifo, fifo_count(iw_fifo_));
    EXPECT_EQ(0u, record_of(ch).host_io.ring);
    /* An interworking channel with a depth takes one descriptor. */
    const ZV_handle two = create(0, iw_, 0, fr_rx(18, 1, 3));
    ASSERT_FALSE(ZV_ERROR_P(two)) << std::hex << two;
    EXPECT_EQ(fifo - 1, fifo_count(iw_fifo_));
    EXPECT_EQ(0u, record_of(two).host_io.ring) << "no host receive on an interworking channel";
}

/* A queue node whose buffers come from a group of four FIFOs (its FIFO-offset
   flag; no queue-node create on this chip sets it, so the test marks the
   node): a channel not of an MFR bundle takes its descriptors from the
   group's last FIFO, the node's FIFO + 3, and names that FIFO in its FTD. */
TEST_F(FrCreate, FifoOffsetFlagTakesTheGroupsLastFifo)
{
    ASSERT_GE(iw_fifo_, 3u);
    ZVI_qnode_record &node = qnode(iw_);
    node.fifo = static_cast<ZV_U8>(iw_fifo_ - 3); /* the group: iw_fifo_ - 3 .. iw_fifo_ */
    node.body.iw.jumbo = 1;
    fr_device(0, ZVI_FR_LOOKUP_DIRECT, iw_);
    const ZV_U32 before = fifo_count(iw_fifo_);

    const ZV_handle tx = create(0, iw_, 1, fr_tx(1));
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    EXPECT_EQ(before - 1, fifo_count(iw_fifo_));
    const ZVI_fr_channel &t = *ZVI_FrChannelContext(&record_of(tx));
    EXPECT_EQ(iw_fifo_, t.fifo);
    EXPECT_EQ(iw_fifo_, zvl_be_load32(ftd(record_of(tx).ftd_set[ZVI_CH_FTD_PKT].ftd) + 0x20) >> 12 & 0xFFu);

    const ZV_handle rx = create(0, iw_, 0, fr_rx(20, 1, 3));
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    EXPECT_EQ(before - 2, fifo_count(iw_fifo_));
    EXPECT_EQ(iw_fifo_, ZVI_FrChannelContext(&record_of(rx))->fifo);
    node.fifo = static_cast<ZV_U8>(iw_fifo_);
    node.body.iw.jumbo = 0;
}

TEST_F(FrCreate, SingleChannelDeviceTakesOneReceiveChannel)
{
    ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_SINGLE);
    const ZV_handle one = create(0, fr_host_, 0, fr_rx(100));
    ASSERT_FALSE(ZV_ERROR_P(one)) << std::hex << one;
    EXPECT_EQ(one, d.rx_channel);
    EXPECT_EQ(d.rgpt + 6, ZVI_FrChannelContext(&record_of(one))->lookup);
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_FR_CH_ALREADY_INITIALIZED), create(0, fr_host_, 0, fr_rx(101)));
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(one));
    EXPECT_EQ(kNone, d.rx_channel);
    const ZV_handle two = create(0, fr_host_, 0, fr_rx(101));
    EXPECT_FALSE(ZV_ERROR_P(two)) << std::hex << two;
}

TEST_F(FrCreate, HashChannelStartsWithoutIndex)
{
    fr_device(0, ZVI_FR_LOOKUP_HASH);
    ZVI_serial_device &d = serial(0);
    d.alt_phy_set = 1;
    d.alt_phy = 0x21;
    const ZV_handle ch = create(0, fr_host_, 0, fr_rx(500));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ(-1, hash_lookup(500, 0x21)) << "created, not enabled: the firmware finds no channel";
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    EXPECT_EQ(int{record_of(ch).queue_index}, hash_lookup(500, 0x21)) << "the alternate PHY keys it";
}

TEST_F(FrCreate, ReceiveBufferMustBe64AlignedOnPortDevices)
{
    /* A device of a port (entries 107-1258) with a 1,000-byte buffer pool;
       feature 58 exempts buffers of 2,048 bytes and more. */
    ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_DIRECT);
    auto c = zvi::ChipContext::of(0);
    const ZV_U32 entry = 1250;
    c.entry(entry) = c.entry(kDeviceEntry);
    c.entry(kDeviceEntry).object = nullptr, c.entry(kDeviceEntry).state = 0;
    d.head.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, 9, 0, entry);
    ZVI_npool &pool = *qnode(fr_host_).pool;
    const ZV_U16 size = pool.entry_size;
    ZV_ch_fr cfg = fr_rx(20);
    feature(58, false);
    {
        ErrorCapture errors;
        pool.entry_size = 1000;
        EXPECT_EQ(err(ZV_ERR_UNIT_SIZE_NOT_64_ALIGNED), ZV_ChannelCreate(1, d.head.handle, fr_host_, 0, ZVI_CH_FR, &cfg));
        pool.entry_size = 2100;
        EXPECT_EQ(err(ZV_ERR_UNIT_SIZE_NOT_64_ALIGNED), ZV_ChannelCreate(1, d.head.handle, fr_host_, 0, ZVI_CH_FR, &cfg));
    }
    feature(58, true);
    const ZV_handle ch = ZV_ChannelCreate(1, d.head.handle, fr_host_, 0, ZVI_CH_FR, &cfg);
    EXPECT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    feature(58, false);
    pool.entry_size = size;
    c.entry(kDeviceEntry) = c.entry(entry);
    c.entry(entry).object = nullptr, c.entry(entry).state = 0;
}

} // namespace
