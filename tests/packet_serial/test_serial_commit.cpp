// The HDLC and Frame Relay tables of the packet port groups: what the
// packet commit's Frame Relay and HDLC steps lay out and enter in the
// thread-arbiter pages, a device's RGPT entry, the Frame Relay host queues'
// rings, and the devices' statistics entries.
#include <algorithm>
#include <vector>

#include "packet_serial/serial_fixture.h"

#include "core/zvi_node.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/packet/core/zvi_packet_commit.h"
#include "layer_2/packet/zvi_packet_init.h"
#include "zsim_tgu.h"

namespace {

using zdrv_test::ErrorCapture;

constexpr ZV_U32 kSerialTaNone = 0xF0000005u; /* an unset base shadow: (k << 16) | this */

/* A chip after system init: the commits on port groups of the test's counts. */
class SerialCommit : public PacketTest {
protected:
    ZVI_serial_group &tables(ZV_U32 g) { return zvi::find<zvi::slot::PacketGlobal>(0)->serial[g]; }
    static ZV_U32 base(ZV_U32 page, ZV_U32 slot) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), page * 32 + slot); }
    static bool unset(ZV_U32 page, ZV_U32 slot)
    {
        const ZV_U32 k = page * 32 + slot;
        return base(page, slot) == ((k << 16) | kSerialTaNone);
    }
    void counts(ZV_U32 g, ZV_U16 tx_phys, ZV_U16 rx_phys, ZV_U16 tx, ZV_U16 rx)
    {
        group(g).tx_phys = tx_phys, group(g).rx_phys = rx_phys;
        group(g).tx_channels = tx, group(g).rx_channels = rx;
    }
};

TEST_F(SerialCommit, HdlcTablesBySize)
{
    /* 3 receive PHYs and 10 global TCPT entries: a 192-byte RCPT, whose
       entries read 4 at 0x2A and 0 elsewhere, and a 640-byte statistics
       table; with allocate the group's global TCPT, L2IWT and QAT too. */
    counts(9, 10, 3, 12, 20);
    ASSERT_EQ(ZV_OK, ZVI_HdlcCommit(0, 9, 1));
    ZVI_serial_group &t = tables(9);
    EXPECT_EQ(3u, t.hdlc_rcpt.entries);
    EXPECT_EQ(10u, t.hdlc_stats.entries);
    EXPECT_EQ(0u, t.hdlc_rcpt.bus % 64);
    for (ZV_U32 e = 0; e < 3; e++)
        for (ZV_U32 off = 0; off < 64; off += 2)
            EXPECT_EQ(off == 0x2A ? 4u : 0u, zvl_be_load16(t.hdlc_rcpt.host + 64 * e + off)) << e << " " << off;
    EXPECT_EQ(10u, group(9).gtcpt_pkt_entries);
    EXPECT_NE(0u, group(9).l2iwt_bus);
    EXPECT_NE(0u, group(9).qat_bus);
    EXPECT_EQ(t.hdlc_rcpt.bus, base(3, 3));
    EXPECT_EQ(t.hdlc_stats.bus, base(3, 6));
    EXPECT_EQ(group(9).gtcpt_pkt_bus, base(3, 1));
    EXPECT_EQ(group(9).l2iwt_bus, base(3, 4));
    EXPECT_EQ(group(9).qat_bus, base(3, 0));
    EXPECT_EQ(t.tdm_stats.bus, base(3, 12));
    EXPECT_EQ(10u, t.tdm_stats.entries);

    /* Receive PHYs above the TCPT count size the statistics table. */
    counts(6, 2, 5, 4, 4);
    ASSERT_EQ(ZV_OK, ZVI_HdlcCommit(0, 6, 0));
    EXPECT_EQ(5u, tables(6).hdlc_stats.entries);
    EXPECT_EQ(0u, tables(6).tdm_stats.bus) << "TDM statistics are group 9's";
    EXPECT_TRUE(unset(1, 1) && unset(1, 4) && unset(1, 0)) << "allocate 0 enters no packet tables";
    EXPECT_EQ(tables(6).hdlc_rcpt.bus, base(1, 3)) << "UTOPIA/POS-PHY port 1's page";
}

TEST_F(SerialCommit, TdmStatisticsOnlyWithoutMultichannelOrMfr)
{
    ZVI_mch_global *mch = zvi::find<zvi::slot::MchGlobal>(0);
    ASSERT_NE(nullptr, mch);
    counts(9, 4, 4, 8, 8);
    mch->modes = 0x4;
    ASSERT_EQ(ZV_OK, ZVI_HdlcCommit(0, 9, 0));
    EXPECT_EQ(0u, tables(9).tdm_stats.bus);
    EXPECT_TRUE(unset(3, 12));
    mch->modes = 0;
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureMfr(0, 7));
    ASSERT_EQ(ZV_OK, ZVI_HdlcCommit(0, 9, 0));
    EXPECT_EQ(0u, tables(9).tdm_stats.bus);
    EXPECT_TRUE(unset(3, 12));
}

TEST_F(SerialCommit, HdlcRefusals)
{
    ErrorCapture errors;
    counts(9, 0, 3, 4, 4);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PKT_TCPT_ALLOCATION), ZVI_HdlcCommit(0, 9, 1)) << "no TCPT entries";
    counts(9, 3, 0, 4, 4);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HDLC_RCPT_ALLOCATION), ZVI_HdlcCommit(0, 9, 0)) << "no receive PHYs";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_HdlcCommit(0, 4, 0)) << "an ATM group has no page";
}

TEST_F(SerialCommit, FrameRelayTablesAndHash)
{
    /* Receive count 5 with the hash: 8 x 4 = 32 hash entries, mask 31, each
       empty (0xFFFF); RCPT, statistics and base slots of page 3. */
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureHash(0, 9));
    counts(9, 2, 2, 6, 5);
    ASSERT_EQ(ZV_OK, ZVI_FrameRelayCommit(0, 9));
    ZVI_serial_group &t = tables(9);
    EXPECT_EQ(32u, t.dlci_hash.entries);
    EXPECT_EQ(31u, t.dlci_mask);
    for (ZV_U32 e = 0; e < 32; e++)
        EXPECT_EQ(0xFFFFu, zvl_be_load16(t.dlci_hash.host + 16 * e + 14)) << e;
    EXPECT_EQ(5u, t.fr_rcpt.entries);
    EXPECT_EQ(5u, t.fr_rx_stats.entries);
    EXPECT_EQ(6u, t.fr_tx_stats.entries);
    EXPECT_EQ(t.fr_rcpt.bus, base(3, 2));
    EXPECT_EQ(t.fr_rx_stats.bus, base(3, 11));
    EXPECT_EQ(t.fr_tx_stats.bus, base(3, 5));
    EXPECT_EQ(group(9).l2iwt_bus, base(3, 4));
    EXPECT_EQ(group(9).gtcpt_pkt_bus, base(3, 1));
    EXPECT_EQ(group(9).qat_bus, base(3, 0));
    EXPECT_EQ(2u, group(9).gtcpt_pkt_entries) << "the TCPT counts the group's transmit PHYs";

    /* Receive count 0: no receive tables, nothing entered; with the hash a refusal. */
    ErrorCapture errors;
    counts(8, 2, 2, 4, 0);
    ASSERT_EQ(ZV_OK, ZVI_FrameRelayCommit(0, 8));
    EXPECT_EQ(0u, tables(8).fr_rcpt.bus);
    EXPECT_TRUE(unset(11, 2) && unset(11, 11) && unset(11, 4));
    EXPECT_EQ(tables(8).fr_tx_stats.bus, base(11, 5)) << "UTOPIA/POS-PHY port 3's page";
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureHash(0, 8));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HASH_ALLOCATION), ZVI_FrameRelayCommit(0, 8));
    EXPECT_EQ(1u, errors.count(ZV_ERR_HASH_ALLOCATION));

    ZV_U32 bus = 0, mask = 0;
    uintptr_t host = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HASH_ALLOCATION), ZVI_FrHashLookupAlloc(&bus, &host, &mask, 0, 0));
}

TEST_F(SerialCommit, PagesOfTheUpiGroups)
{
    /* Groups 5-8 use their UTOPIA/POS-PHY port's page (0, 1, 10, 11), or
       page 5 in ZMUX packet mode. */
    const std::pair<ZV_U32, ZV_U32> pages[] = {{5, 0}, {6, 1}, {7, 10}, {8, 11}};
    for (auto [g, page] : pages) {
        counts(g, 1, 1, 2, 2);
        ASSERT_EQ(ZV_OK, ZVI_FrameRelayCommit(0, g)) << g;
        EXPECT_EQ(tables(g).fr_rcpt.bus, base(page, 2)) << g;
    }
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureUpi(0, 2, 7, nullptr));
    ASSERT_EQ(ZV_OK, ZVI_FrameRelayCommit(0, 7));
    EXPECT_EQ(tables(7).fr_rcpt.bus, base(5, 2));
}

TEST_F(SerialCommit, TheRowServesTheGroupsCommits)
{
    /* The packet row's commit entries the packet commit calls per group:
       Frame Relay, then HDLC without the tables the Frame Relay step laid. */
    const ZVI_module_ops *row = ZVI_Module(ZVI_MODULE_PACKET);
    ASSERT_NE(nullptr, row);
    ASSERT_NE(nullptr, row->commit.pkt_fr);
    ASSERT_NE(nullptr, row->commit.pkt_hdlc);
    counts(9, 3, 3, 6, 6);
    ASSERT_EQ(ZV_OK, row->commit.pkt_fr(0, 9));
    const ZV_U32 l2iwt = group(9).l2iwt_bus;
    ASSERT_EQ(ZV_OK, row->commit.pkt_hdlc(0, 9, 0));
    EXPECT_NE(0u, tables(9).fr_rcpt.bus);
    EXPECT_NE(0u, tables(9).hdlc_rcpt.bus);
    EXPECT_EQ(l2iwt, group(9).l2iwt_bus) << "laid out once, by the Frame Relay step";
    EXPECT_EQ(3u, group(9).gtcpt_pkt_entries);
}

class SerialCommitted : public SerialTest {};

TEST_F(SerialCommitted, RgptEntryByLookupMode)
{
    /* Direct: the table's address, first DLCI, size, mode word and FIFO. */
    ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_DIRECT);
    const ZVI_qnode_record &n = qnode(fr_host_);
    const uintptr_t e = fr_entry(0);
    EXPECT_EQ(d.rgpt, e);
    EXPECT_EQ(d.lookup_bus, zvl_be_load32(e));
    EXPECT_EQ(kFirstDlci, zvl_be_load32(e + 4));
    EXPECT_EQ(0x8000u | 0x200u | 0x400u | 1024u / 64, zvl_be_load32(e + 8));
    EXPECT_EQ(kDirectSize, zvl_be_load16(e + 0x14));
    EXPECT_EQ(ZV_U32{n.pool->bus} << 10 | n.fifo, zvl_be_load16(e + 0x16));
    EXPECT_EQ(n.fifo, d.rx_fifo);
    /* The receive channel's create writes the buffer size in later. */
    EXPECT_EQ(0u, zvl_be_load16(e + 0x18));

    /* Single channel: its own index, bit 14, no table; header type and option copied. */
    ZVI_serial_device &s = fr_device(1, ZVI_FR_LOOKUP_SINGLE);
    s.header_type = 1;
    s.fr_option = 0xA;
    s.rx_stats = 0;
    ASSERT_EQ(ZV_OK, ZVI_FrameRelayCreateRgpt(&s.head, &group(kGroup), 3));
    const uintptr_t e3 = fr_entry(3);
    EXPECT_EQ(0u, zvl_be_load32(e3));
    EXPECT_EQ(3u, zvl_be_load32(e3 + 4));
    EXPECT_EQ(3u, s.lookup_base);
    EXPECT_EQ(0xC000u | 0x800u | 0x200u | 16u, zvl_be_load32(e3 + 8));
    EXPECT_EQ(0xAu, zvl_be_load16(e3 + 0x16) >> 12);
}

/* A receive node whose buffers come from a group of four FIFOs (its
   FIFO-offset flag; no queue-node create on this chip sets it, so the test
   marks the node): the device receives on the group's last FIFO, node's + 3. */
TEST_F(SerialCommitted, RgptOfANodeWithTheFifoOffsetFlag)
{
    ZVI_qnode_record &node = qnode(iw_);
    const ZV_U8 fifo = node.fifo;
    node.fifo = 4;
    node.body.iw.jumbo = 1;
    ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_DIRECT, iw_);
    EXPECT_EQ(7u, d.rx_fifo);
    EXPECT_EQ(7u, zvl_be_load16(fr_entry(0) + 0x16) & 0xFFu);
    EXPECT_EQ(ZV_U32{node.pool->bus}, zvl_be_load16(fr_entry(0) + 0x16) >> 10 & 0x3u);
    /* Without the flag: the node's own FIFO. */
    node.body.iw.jumbo = 0;
    ASSERT_EQ(ZV_OK, ZVI_FrameRelayCreateRgpt(&d.head, &group(kGroup), 0));
    EXPECT_EQ(4u, d.rx_fifo);
    EXPECT_EQ(4u, zvl_be_load16(fr_entry(0) + 0x16) & 0xFFu);
    node.fifo = fifo;
}

TEST_F(SerialCommitted, RgptMaximumSdu)
{
    ErrorCapture errors;
    ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_DIRECT);
    const uintptr_t e = fr_entry(0);
    const ZV_U32 written = zvl_be_load32(e + 8);
    d.rx_max_sdu = 1500;
    EXPECT_EQ(err(ZV_ERR_FR_MAX_SDU_NOT_ALIGNED_64), ZVI_FrameRelayCreateRgpt(&d.head, &group(kGroup), 0));
    EXPECT_EQ(written, zvl_be_load32(e + 8)) << "a refused entry is not written";
    /* 1536 on 1,024-byte buffers: refused only without both features. */
    d.rx_max_sdu = 1536;
    struct Case {
        bool f58, f149;
        ZV_status expect;
    };
    const Case cases[] = {{false, false, err(ZV_ERR_FR_MAX_SDU_TOO_LARGE)},
                          {true, false, ZV_OK},
                          {false, true, ZV_OK},
                          {true, true, ZV_OK}};
    for (const Case &k : cases) {
        feature(58, k.f58);
        feature(149, k.f149);
        EXPECT_EQ(k.expect, ZVI_FrameRelayCreateRgpt(&d.head, &group(kGroup), 0)) << k.f58 << k.f149;
    }
    /* Feature 58 holds buffers of 2,048 bytes and more to the maximum SDU. */
    feature(58, true);
    ZVI_npool &pool = *qnode(fr_host_).pool;
    const ZV_U16 size = pool.entry_size;
    pool.entry_size = 2048;
    d.rx_max_sdu = 4096;
    EXPECT_EQ(err(ZV_ERR_FR_MAX_SDU_TOO_LARGE), ZVI_FrameRelayCreateRgpt(&d.head, &group(kGroup), 0));
    pool.entry_size = size;
    feature(58, false);
    d.rx_qnode = 0;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_FrameRelayCreateRgpt(&d.head, &group(kGroup), 0)) << "no receive queue node";
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_FrameRelayCreateRgpt(&d.head, &group(kGroup), kSlots)) << "beyond the RCPT";
}

TEST_F(SerialCommitted, HostQueueRingBuiltByTheCommit)
{
    /* The commit gave the Frame Relay host node a FIFO of virtual bus 15
       holding its 8 descriptors, each naming one buffer of the node's pool
       (a block the pool takes back: a send's buffer exchange and a received
       frame's buffer go to the pool) and the FIFO and pool bus in word 8. */
    const ZVI_qnode_record &n = qnode(fr_host_);
    ASSERT_NE(ZVI_QNODE_FIFO_NONE, n.fifo);
    const std::vector<std::uint32_t> bds = chip.block<zsim::Zmm>().elements(zmm_, n.fifo);
    ASSERT_EQ(8u, bds.size());
    for (std::uint32_t bd : bds) {
        using namespace zvi::fbp;
        EXPECT_EQ(n.fifo, Info::fifo.load(bd_host(bd)));
        EXPECT_EQ(n.pool->bus, Info::bus.load(bd_host(bd)));
        EXPECT_TRUE(ZVI_NpoolHolds(n.pool, Buffer::load(bd_host(bd)))) << "a taken block of the node's pool";
    }
    std::vector<std::uint32_t> buffers;
    for (std::uint32_t bd : bds)
        buffers.push_back(zvi::fbp::Buffer::load(bd_host(bd)));
    std::sort(buffers.begin(), buffers.end());
    for (size_t k = 1; k < buffers.size(); k++)
        EXPECT_LE(kBuffer, buffers[k] - buffers[k - 1]) << "the buffers do not overlap";
    const ZVI_iw_gap_size *gap = zvi::find<zvi::slot::IwGapSize>(0);
    ASSERT_NE(nullptr, gap);
    ASSERT_NE(0u, gap->alignment);
    EXPECT_EQ(0u, zvl_be_load32(bd_host(bds[0]) + 4) % gap->alignment) << "buffers aligned to the gap size";

    /* Too many buffers for the bank: refused (computed in 64 bits). */
    ErrorCapture errors;
    ZVI_qnode_record &node = qnode(fr_host_);
    node.body.fr_host.value = 60000;
    ZV_U32 counters[ZVI_ZMMS] = {};
    EXPECT_EQ(err(ZV_ERR_RESOURCE_ALLOCATION), ZVI_FifoAllocFRHostQ(0, counters));
    node.body.fr_host.value = 8;
}

TEST_F(SerialCommitted, DeviceStatisticsEntriesCleared)
{
    ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_DIRECT);
    const uintptr_t tx = tables().fr_tx_stats.host + 32 * 5, rx = tables().fr_rx_stats.host + 64 * 5;
    const uintptr_t hdlc = tables().hdlc_stats.host + 64 * 2;
    for (uintptr_t e : {tx, rx, hdlc})
        fill(e, 0x11111111u, 32);
    d.rx_stats = 0;
    ASSERT_EQ(ZV_OK, ZVI_FrDeviceClearStatistics(0, 5, kGroup, &d.head));
    EXPECT_EQ(0u, zvl_be_load32(tx + 28));
    EXPECT_EQ(0x11111111u, zvl_be_load32(rx)) << "no receive statistics entry";
    ASSERT_EQ(ZV_OK, ZVI_HdlcDeviceClearStatistics(0, 2, kGroup, &d.head));
    EXPECT_EQ(0u, zvl_be_load32(hdlc + 28));
    d.tx_stats = 0;
    fill(hdlc, 0x22222222u, 32);
    ASSERT_EQ(ZV_OK, ZVI_HdlcDeviceClearStatistics(0, 2, kGroup, &d.head));
    EXPECT_EQ(0x22222222u, zvl_be_load32(hdlc)) << "neither flag: nothing";
}

TEST_F(SerialCommitted, MultichannelHashMarksItsTgu)
{
    /* A multichannel Frame Relay device on a TDM port: the first of TGUs 4-7
       owned by the multichannel code gets bit 2 of its control word, on the
       chip too. */
    ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(0);
    ASSERT_NE(nullptr, tgu);
    const ZVI_tgu_entry saved5 = tgu->entry[5], saved6 = tgu->entry[6];
    tgu->entry[5].owner = 9;
    tgu->entry[5].control = 0x80000000u;
    tgu->entry[6].owner = 9;
    const ZV_handle port = zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_TDM, 0, 6);
    ASSERT_EQ(ZV_OK, ZVI_SerialHwRegSet(port, ZVI_DEV_MC_FR));
    EXPECT_EQ(0x80000004u, tgu->entry[5].control);
    EXPECT_EQ(0x80000004u, chip.block<zsim::Tgu>().control(5));
    EXPECT_EQ(0u, tgu->entry[6].control & 4u);
    tgu->entry[5] = saved5, tgu->entry[6] = saved6;
}

} // namespace
