// Host-queue, GTP and inter-system aggregations: index choices, violation
// slots, the FIWT words, the GTP header template, its read-outs, statistics
// groups and the handover host command.
#define ZVI_SOURCE "../tests/iw_flow_agg/test_hq_gtp_agg"
#include <array>

#include "core/system/zvi_modules.h"
#include "core/zvi_node.h"
#include "iw/core/zvi_iw_policer.h"
#include "flow_agg_fixture.h"
#include "iw/core/zvi_iw.h"
#include "iw/pdcp/zvi_iw_pdcp.h"
#include "zdrv_pdcp.h"
#include "zdrv_host_cmd.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_qos.h"
#include "zdrv_iw_system.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zsim_tgu.h"

namespace {

using namespace zvi::fiwt;

// Fixture for the host-queue and inter-system tests. It adds to the shared flow-aggregation
// fixture only a view of the violation slots, so a test can check the slot table beside the FIWT
// entry and the free count.
class HostQueueAgg : public FlowAggTest {
protected:
    // Violation slots are 32-bit words just below FIWT entry 0, counted downwards: slot(1) lies 4
    // bytes before it and slot(6) 24 bytes before. k starts at 1, since slot(0) would be the first
    // word of the entry itself.
    ZV_U32 slot(ZV_U32 k) { return zvl_be_load32(fiwt(0) - 4 * k); }
};

// An index with bit 0x80 set takes a pool index and also claims the violation slot numbered by its
// low bits. The slot then holds the aggregation's index; a slot nobody holds reads 2.
TEST_F(HostQueueAgg, ViolationSlotsAreHeldUntilDelete)
{
    ASSERT_TRUE(up(8));
    // 0x80 and 0x87 border the accepted 0x81 and 0x86. Each refusal has to return the pool index
    // it took, or the count of 8 below would drop.
    for (ZV_U8 bad : {0x80, 0x87, 0xFE})
        EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_HQ_VIOLATION_CONFIG), create_hq(hq(bad))) << int(bad);
    EXPECT_EQ(8u, free_first());

    /* The refused creates gave 32-34 back behind the others: 35 comes next. */
    const ZV_handle a = create_hq(hq(0x81));
    ASSERT_EQ(0x34600023u, a);
    EXPECT_EQ(35u, slot(1));
    EXPECT_EQ(2u, slot(2));
    // The slot already names index 35, so a second claim is refused instead of overwriting it. The
    // count stays at 7, only the first aggregation's index being out.
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_HQ_VIOLATION_ALREADY_CREATED), create_hq(hq(0x81)));
    EXPECT_EQ(7u, free_first());
    const ZV_handle b = create_hq(hq(0x86));
    EXPECT_EQ(zvi::handle_index(b), slot(6));

    // Delete must put the idle value 2 back as well as free the index; the last create shows that
    // slot 1 can then be claimed again.
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a));
    EXPECT_EQ(2u, slot(1));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(b));
    EXPECT_EQ(2u, slot(6));
    EXPECT_FALSE(ZV_ERROR_P(create_hq(hq(0x81))));
}

// With pools of four entries each, a violation index aimed at the second pool is refused. Neither
// the pool's count nor slot 2 may show a trace of the attempt.
TEST_F(HostQueueAgg, ViolationSlotsBelongToTheFirstPool)
{
    ASSERT_TRUE(up(4, 4));
    ZV_iw_agg_hq r = hq(0x82);
    r.pool_selector = 1;
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_HQ_VIOLATION_CONFIG), create_hq(r));
    EXPECT_EQ(4u, free_second());
    EXPECT_EQ(2u, slot(2));
}

// An index below 32 names a reserved entry directly and takes nothing from the pool, which is why
// the free count stays at 8 after a successful create.
TEST_F(HostQueueAgg, FixedIndexIsReservedFreeAndNeverDeleted)
{
    ASSERT_TRUE(up(8));
    const ZV_handle h = create_hq(hq(5));
    ASSERT_EQ(0x34600005u, h);
    EXPECT_EQ(8u, free_first());
    struct Case {
        ZV_U8 index;
        ZV_handle expect;
    } cases[] = {
        {5, code(ZV_ERR_IW_FLOW_AGG_CONFIG)},  /* in use */
        {15, code(ZV_ERR_IW_FLOW_AGG_CONFIG)}, /* the deny aggregation */
        {32, code(ZV_ERR_IW_FLOW_AGG_CONFIG)}, /* a pool index */
        {0x7F, code(ZV_ERR_IW_FLOW_AGG_CONFIG)},
        {31, 0x3460001Fu},
    };
    // 31 is the last reserved index and 32 the first of the pool, so these two cases fix the
    // border. Index 5 is refused because the handle created above still holds it.
    for (const Case &c : cases)
        EXPECT_EQ(c.expect, create_hq(hq(c.index))) << int(c.index);
    // The second attempt must meet the same refusal as the first: a delete that cleared part of
    // the state before refusing would answer differently or lose the in-use flag checked below.
    for (int twice = 0; twice < 2; twice++)
        EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_DELETING_RESERVED_AGG_NOT_ALLOWED), ZV_IwFlowAggregationDelete(h));
    EXPECT_NE(0u, entry(h)->state & ZVI_FLOW_AGG_STATE_IN_USE);
    EXPECT_EQ(8u, free_first());
}

// The request passed to the modify is the one that created the aggregation, so its content is
// known to be acceptable and the refusal comes from the aggregation's type.
TEST_F(HostQueueAgg, ModifyIsRefused)
{
    ASSERT_TRUE(up(4));
    ZV_iw_agg_hq r = hq();
    const ZV_handle h = create_hq(r);
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_HOST_QUEUE_MODIFY_NOT_ALLOWED), ZV_IwFlowAggregationModify(h, 0, 0, 1, &r));
}

// Options a, c and d are set and b is left at 0, so a bit written to the neighbouring option's
// place would show. The driver's own entry is checked beside the FIWT words, since both must
// describe the same aggregation.
TEST_F(HostQueueAgg, FiwtCarriesOptionsFlagsAndExternalPolicer)
{
    ASSERT_TRUE(up(4));
    ZV_iw_agg_hq r = hq();
    r.hq_option_a = 1;
    r.hq_option_c = 1;
    r.hq_option_d = 1;
    r.hq_mode = 5;
    r.policer_enable = 2;
    r.external_policer = 0x12345;
    const ZV_handle h = create_hq(r);
    ASSERT_EQ(0x34600020u, h);
    const uintptr_t e = fiwt(32);
    EXPECT_EQ(1u, Mode::hq_option_a.load(e));
    EXPECT_EQ(0u, Mode::hq_option_b.load(e));
    EXPECT_EQ(1u, Mode::hq_option_c.load(e));
    EXPECT_EQ(1u, Mode::hq_option_d.load(e));
    EXPECT_EQ(0u, Mode::hq_txfunc.load(e));
    // The upper half of word 1 takes the low 16 bits of the external policer: 0x12345 & 0xFFFF =
    // 0x2345. The lower half stays 0.
    EXPECT_EQ(0x2345u, Word1::hi.load(e));
    EXPECT_EQ(0u, Word1::lo.load(e));
    EXPECT_EQ(1536u, Word4::mtu.load(e));
    EXPECT_EQ(0x10u, Word6::fbp_drop_threshold.load(e)); /* 0x80 buffers in units of 8 */
    EXPECT_EQ(1u << 18 | 1u << 21, entry(h)->hq_flags);
    EXPECT_EQ(ZV_IW_FLOW_AGG_POLICER_EXTERNAL, entry(h)->policer_state);
    EXPECT_EQ(0x51u, entry(h)->tag);
    EXPECT_EQ(static_cast<ZV_S32>(kPlainTarget), entry(h)->binding);

    /* Chained to it: mode bit 12 and the host-queue code behind 0x40. */
    ZV_iw_agg_hq chained = hq();
    // The first aggregation has to exist before it can be a target, and it takes index 32, so the
    // chained one gets 33.
    chained.txfunc = h;
    ASSERT_EQ(0x34600021u, create_hq(chained));
    EXPECT_EQ(1u, Mode::hq_txfunc.load(fiwt(33)));
    EXPECT_EQ(0x41u, PrefixWord::l2_protocol.load(fiwt(33)));
}

// Both requests also claim violation slot 1, so a refused next hop has to undo two things, the
// slot and the pool index. If the first case kept the slot, the second would fail with the
// already-created error instead of its own.
TEST_F(HostQueueAgg, NextHopAndMonitorQueueNeedTheirServices)
{
    ASSERT_TRUE(up(4));
    struct Case {
        ZV_U32 next_hop, monitor;
        ZV_status expect;
    } cases[] = {
        {0x40100000u, 0, code(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC)},        /* a bridging system */
        {0x40000000u, 0, code(ZV_ERR_IW_FLOW_AGG_INVALID_NEXT_HOP)},  /* no routing system exists */
    };
    for (const Case &c : cases) {
        ZV_iw_agg_hq r = hq(0x81);
        r.hq_option_b = c.next_hop ? 1 : 0;
        r.next_hop = c.next_hop;
        r.monitor_queue = c.monitor;
        EXPECT_EQ(c.expect, create_hq(r));
        EXPECT_EQ(2u, slot(1)); /* the slot goes back with the index */
    }
    EXPECT_EQ(4u, free_first());
}

/* ---- inter-system ---------------------------------------------------------------- */

TEST_F(HostQueueAgg, InterSystemGoesOnlyIntoBridgingSystems)
{
    // The targets are two systems of other types than the bridging one, whose handles begin with
    // 0x401, and one host-queue aggregation handle, which is no system at all. The full free count
    // afterwards shows that no refusal keeps an index.
    ASSERT_TRUE(up(4));
    ZV_iw_agg_inter_system r{};
    for (ZV_handle bad : {0x40000000u, 0x40300000u, 0x34600020u}) {
        r.txfunc = bad;
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowAggregationCreate(0, kInterSystem, &r)) << std::hex << bad;
    }
    EXPECT_EQ(4u, free_first());
}

/* ---- GTP ------------------------------------------------------------------------- */

class GtpAgg : public FlowAggTest {
protected:
    // The registry call takes a whole GTP aggregation handle, not an index, so the chip 0 handle
    // is put together here. The result is the address of that aggregation's entry in the extended
    // table, where the header template lies.
    uintptr_t ext(ZV_U32 index) { return ZVI_RegistryGetDpsExtFiwt(0x34A00000u | index); }
    // Turns a GTP request into one over IPv6. The 40 header bytes count up from 0x60, so a word
    // read back tells which bytes it came from: 0x70717273 is bytes 16 to 19. Byte 0 carries IP
    // version 6 and byte 6 the next header, 17 for UDP.
    static ZV_iw_agg_gtp ipv6(ZV_iw_agg_gtp r)
    {
        for (ZV_U32 k = 0; k < 40; k++)
            r.ip_header[k] = static_cast<ZV_U8>(0x60 + k);
        r.ip_header[0] = 0x60;
        r.ip_header[6] = 17;
        return r;
    }
};

// The length is the sum of the headers put in front: IPv4 20 or IPv6 40, UDP 8, then GTP. A
// version 1 GTP header is 12 bytes with a sequence number and 8 without, a version 0 header 20. So
// 20 + 8 + 12 = 40, 40 + 8 + 12 = 60, 20 + 8 + 8 = 36 and 20 + 8 + 20 = 48. With header_mode 0 or
// gtp_mode 2 no GTP header counts: 20 + 8 = 28, 40 + 8 = 48.
TEST_F(GtpAgg, HeaderLengthAndFlagsInSystemFlags)
{
    ASSERT_TRUE(up(16));
    struct Case {
        bool v6;
        ZV_U8 version, sequence, header_mode, gtp_mode;
        ZV_U32 length;
    } cases[] = {
        {false, 1, 1, 1, 0, 40}, {true, 1, 1, 1, 0, 60}, {false, 1, 0, 1, 0, 36}, {false, 0, 0, 1, 0, 48},
        {false, 1, 1, 0, 0, 28}, {true, 1, 1, 1, 2, 48}, {false, 1, 1, 1, 2, 28},
    };
    for (const Case &c : cases) {
        ZV_iw_agg_gtp r = gtp();
        if (c.v6)
            r = ipv6(r);
        r.gtp_version = c.version;
        r.sequence_number_mode = c.sequence;
        r.header_mode = c.header_mode;
        r.gtp_mode = c.gtp_mode;
        const ZV_handle h = create_gtp(r);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        // The system flags pack several values: the length in bits 0 to 6, header_mode in bit 7
        // and the GTP version in bit 11. Bit 7 repeats the request even for gtp_mode 2, where the
        // length leaves GTP out. IPv6 is marked elsewhere, in bit 17 of the prefix word.
        const ZV_U32 flags = Word4::system_flags.load(fiwt(zvi::handle_index(h)));
        EXPECT_EQ(c.length, flags & 0x7F) << c.v6 << int(c.version) << int(c.sequence) << int(c.header_mode);
        EXPECT_EQ(c.version, (flags >> 11) & 1);
        EXPECT_EQ(c.header_mode, (flags >> 7) & 1);
        EXPECT_EQ(c.v6 ? 1u : 0u, (PrefixWord::load(fiwt(zvi::handle_index(h))) >> 17) & 1);
        EXPECT_EQ(1u, Mode::gtp.load(fiwt(zvi::handle_index(h))));
    }
}

TEST_F(GtpAgg, TemplateAndIpv4ChecksumAsFoldedSum)
{
    ASSERT_TRUE(up(4));
    ZV_iw_agg_gtp r = gtp();
    /* Words summing to 0x1FFFE once length, identification and checksum are cleared. */
    const ZV_U8 ip[20] = {0x45, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0x40, 0x11, 0xAA, 0xBB, 0xFF, 0xFF, 0x7A, 0xEE, 0, 0, 0, 0};
    // The words that count are 0x4500 + 0x4011 + 0xFFFF + 0x7AEE = 0x1FFFE. Adding the carry back
    // gives 0xFFFE + 1 = 0xFFFF. Dropping the carry would give 0xFFFE and inverting the result 0,
    // so the expected value tells all three apart.
    std::memcpy(r.ip_header, ip, sizeof ip);
    const ZV_handle h = create_gtp(r);
    ASSERT_EQ(0x34A00020u, h);
    // For IPv4 the template holds the IP header at byte 0, UDP at 20 and GTP at 28. Port 0x0868 is
    // 2152, the GTP user-plane port, and the GTP length in bytes 30 and 31 is cleared.
    const uintptr_t t = ext(32);
    EXPECT_EQ(0x45000000u, zvl_be_load32(t));
    EXPECT_EQ(0u, zvl_be_load32(t + 4));          /* identification cleared */
    EXPECT_EQ(0xFFFFu, zvl_be_load16(t + 10));    /* 0x1FFFE folded, not inverted */
    EXPECT_EQ(0x08680868u, zvl_be_load32(t + 20)); /* UDP */
    EXPECT_EQ(0x32FF0000u, zvl_be_load32(t + 28)); /* GTP */
    EXPECT_EQ(0u, zvl_be_load32(t + 60));
    ZV_U32 sequence = 0;
    // The read-out takes the GTP version from the top three bits of the template's byte 28, not
    // from the driver's records: 0x32 >> 5 is 1, 0x1E >> 5 is 0 and 0xE0 >> 5 is 7. That is why
    // overwriting this one byte below changes which sequence number is returned. For version 1 it
    // is at GTP byte 8.
    EXPECT_EQ(ZV_OK, ZV_IwGtpSequenceNumber(h, &sequence));
    EXPECT_EQ(0xABCDu, sequence);
    /* Version 0 keeps its sequence number at GTP byte 4; version 7 is unknown. */
    zvl_be_store8(t + 28, 0x1E);
    EXPECT_EQ(ZV_OK, ZV_IwGtpSequenceNumber(h, &sequence));
    EXPECT_EQ(0x1234u, sequence);
    zvl_be_store8(t + 28, 0xE0);
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_GTP_BAD_VERSION), ZV_IwGtpSequenceNumber(h, &sequence));
    // Same index, but the top six bits give handle class 14 instead of the 13 of the GTP
    // aggregation, so the call refuses it before looking at a template.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwGtpSequenceNumber(0x38A00020u, &sequence));
}

// The checksum stored in the template is a partial one over fields that stay the same from packet
// to packet. A sequence number changes, so two requests differing only there must give equal
// values.
TEST_F(GtpAgg, UdpChecksumLeavesOutTheSequenceNumber)
{
    ASSERT_TRUE(up(4));
    ZV_iw_agg_gtp r = gtp();
    r.udp_checksum_mode = 1;
    r.gtp_header[1] = 0x10; /* a message type: the template must leave it to the firmware */
    EXPECT_EQ(code(ZV_ERR_CONFIG), create_gtp(r));
    EXPECT_EQ(4u, free_first());
    r.gtp_header[1] = 0xFF;
    const ZV_handle first = create_gtp(r);
    ASSERT_EQ(0x34A00021u, first); /* 32 went back behind the others */
    r.gtp_header[8] = 0x01; /* another sequence number */
    r.gtp_header[9] = 0x02;
    ASSERT_EQ(0x34A00022u, create_gtp(r));
    // Bytes 26 and 27 are the UDP checksum, 6 bytes into the UDP header at 20. The check against 0
    // is needed because two checksums that were never written would be equal too.
    const ZV_U16 a = zvl_be_load16(ext(33) + 26), b = zvl_be_load16(ext(34) + 26);
    EXPECT_NE(0u, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(0u, zvl_be_load16(ext(33) + 24)); /* UDP length cleared */
}

// The third argument of 0 brings the driver up without the extended table. A GTP aggregation needs
// it for its template, so the create gives its index back, and the read-out reports the missing
// table even though the handle was never created.
TEST_F(GtpAgg, WithoutTheExtendedTable)
{
    ASSERT_TRUE(up(4, 0, 0));
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED), create_gtp(gtp()));
    EXPECT_EQ(4u, free_first());
    ZV_U32 sequence = 0;
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED), ZV_IwGtpSequenceNumber(0x34A00020u, &sequence));
}

// The first create takes index 32 and returns it at the tail, so the accepted one gets 33. An
// aggregation waiting for its first packet has both bits 20 and 21 of the prefix word set and is
// reported as state 2; one created without the option reports state 1.
TEST_F(GtpAgg, FirstIndication)
{
    ASSERT_TRUE(up(4));
    ZV_iw_agg_gtp r = gtp();
    r.first_indication = 1;
    EXPECT_EQ(code(ZV_ERR_CONFIG), create_gtp(r)); /* needs a GTP mode */
    r.gtp_mode = 1;
    const ZV_handle waiting = create_gtp(r);
    ASSERT_EQ(0x34A00021u, waiting);
    EXPECT_EQ(0x3u, (PrefixWord::load(fiwt(33)) >> 20) & 3);
    ZV_iw_gtp_first_indication_info info{};
    EXPECT_EQ(ZV_OK, ZV_IwGtpFirstIndication(waiting, &info));
    EXPECT_EQ(2u, info.state);

    const ZV_handle v6 = create_gtp(ipv6(gtp()));
    ASSERT_EQ(0x34A00022u, v6);
    EXPECT_EQ(ZV_OK, ZV_IwGtpFirstIndication(v6, &info));
    EXPECT_EQ(1u, info.state);
    EXPECT_EQ(0x60616263u, info.address[0]); /* the IPv6 header's first 20 bytes sit in FIWT words 11-15 */
    EXPECT_EQ(0x70717273u, info.info_word);
    EXPECT_EQ(0x74757677u, zvl_be_load32(ext(34))); /* the template holds the last 20 */
}

/* The members the PDCP module counts for group `index` of chip 0. */
ZV_U32 group_members(ZV_U32 index)
{
    return zvi::find<zvi::slot::IwGlobal>(0)->gtp_pdcp_group_stats->groups[index].members;
}

// An aggregation may join two statistics groups, and each membership is counted. The counts have
// to follow every outcome: a create refused halfway, a successful create and a delete.
TEST_F(GtpAgg, StatisticsGroupsJoinedAndLeft)
{
    ASSERT_TRUE(up(4));
    ASSERT_EQ(ZV_OK, ZV_IwGtpPdcpGroupStatsSystemCreate(0, 2));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle g0 = ZV_IwGtpPdcpGroupStatsCreate(0), g1 = ZV_IwGtpPdcpGroupStatsCreate(0);
    ASSERT_EQ(0xAC000001u, g1);
    ZV_iw_agg_gtp r = gtp();
    r.group_stats_a = 0xAC000011u;
    EXPECT_EQ(code(ZV_ERR_ZDRV), create_gtp(r)); /* no such group */

    r.group_stats_a = g0;
    r.group_stats_b = 0xBAD;
    // The first group is valid and is joined before the second is found to be bad, so the refusal
    // has to take that membership back. A count left at 1 would outlive the aggregation it belongs
    // to.
    EXPECT_EQ(code(ZV_ERR_ZDRV), create_gtp(r));
    EXPECT_EQ(0u, group_members(0)); /* the first group left again */
    EXPECT_EQ(4u, free_first());

    r.group_stats_b = g1;
    const ZV_handle h = create_gtp(r);
    ASSERT_EQ(0x34A00022u, h); /* after 32 and 33, given back by the refusals */
    EXPECT_EQ(1u, group_members(0));
    EXPECT_EQ(1u, group_members(1));
    EXPECT_EQ(0x3u, (PrefixWord::load(fiwt(34)) >> 18) & 3);
    // The word holds the two group indexes as 16-bit halves, 1 for g1 above 0 for g0. Bits 18 and
    // 19 of the prefix word, checked above, mark both halves as valid, which index 0 alone could
    // not show.
    EXPECT_EQ(0x00010000u, Word1::load(fiwt(34))); /* second group at bytes 4-5, first at 6-7 */
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    EXPECT_EQ(0u, group_members(0));
    EXPECT_EQ(0u, group_members(1));
}

// The forwarding type in word 6 is 11 while the aggregation is enabled and 0 while it is disabled.
// A modify rewrites FIWT fields and must not bring the 11 back by itself; the new prefix mode is
// stored, but only the enable restores the type.
TEST_F(GtpAgg, DisabledStaysDisabledThroughAModify)
{
    ASSERT_TRUE(up(4));
    ZV_iw_agg_gtp r = gtp();
    const ZV_handle h = create_gtp(r);
    ASSERT_EQ(0x34A00020u, h);
    EXPECT_EQ(11u, Word6::iwft.load(fiwt(32)));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDisable(h));
    r.prefix_mode = 1;
    r.prefix_length = 4;
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, ZV_IW_FLOW_AGG_CMD_PREFIX_MODE, &r));
    EXPECT_EQ(1u, Mode::prefix_mode.load(fiwt(32)));
    EXPECT_EQ(0u, Word6::iwft.load(fiwt(32)));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationEnable(h));
    EXPECT_EQ(11u, Word6::iwft.load(fiwt(32)));
}

// Sets up the driver itself instead of calling up(), because the command needs a queue node on an
// interworking buffer pool. The extended table is switched on before the initialisation, as the
// GTP aggregation depends on it.
TEST_F(GtpAgg, HandoverHostCommand)
{
    iw_config_ = bridgedemo_iw();
    iw_config_.ext_fiwt_enable = 1;
    ASSERT_TRUE(sys_init(default_context()));
    ZV_pool_buffer_data d{4, 0, 128, 0, 3, 0};
    const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
    ASSERT_FALSE(ZV_ERROR_P(pool)) << std::hex << pool;
    ZV_qnode_iwq q{0, 10, pool};
    const ZV_handle qnode = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
    ASSERT_FALSE(ZV_ERROR_P(qnode)) << std::hex << qnode;
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle h = create_gtp(gtp());
    ASSERT_EQ(0x34A00020u, h);
    const ZV_handle hq_agg = create_hq(hq());

    auto &tgu = chip.block<zsim::Tgu>();
    // Counted after all creates and the commit, so the difference is the handover command alone.
    const size_t before = tgu.host_commands().size();
    ZV_cmd_gtp_ho cmd{h, 0xFFFFFFFFu, qnode};
    ASSERT_EQ(ZV_OK, ZV_HostCommand(ZV_CMD_GTP_HO, &cmd));
    ASSERT_EQ(before + 1, tgu.host_commands().size());
    // The command word carries the aggregation index, 0x20, in its low bits; its top bit is left
    // out of the comparison. In the data word the 0xFFFFFFFF of the request is cut to 18 bits,
    // 0x3FFFF, so it cannot run into the FIFO number placed from bit 20 up.
    EXPECT_EQ(0x7C000020u, tgu.host_commands().back().command & 0x7FFFFFFFu);
    const ZV_U32 fifo = ZVI_RegistryQnodeGet(qnode)->fifo; /* the node's free-buffer-pool FIFO */
    EXPECT_EQ(fifo << 20 | 0x3FFFFu, tgu.host_commands().back().data);

    struct Case {
        ZV_cmd_gtp_ho cmd;
        ZV_status expect;
    } cases[] = {
        {{hq_agg, 1, qnode}, code(ZV_ERR_HANDLE)},
        {{0x34A00021u, 1, qnode}, code(ZV_ERR_HANDLE)}, /* not created */
        {{h, 1, 0x0C000001u}, code(ZV_ERR_CONFIG)}, /* no queue node */
    };
    // The host-queue aggregation exists but is of the wrong type. Each refusal has to come before
    // anything is sent, which the unchanged command count confirms.
    for (Case &c : cases)
        EXPECT_EQ(c.expect, ZV_HostCommand(ZV_CMD_GTP_HO, &c.cmd));
    EXPECT_EQ(before + 1, tgu.host_commands().size());
}


// With a private policer the port-index field of FIWT word 3 names the policer, and the input port
// is kept in the policer's own entry. A modify of the port therefore has to write to a different
// table than it would without one.
TEST_F(GtpAgg, PrivatePolicerTakesThePortIndexPlace)
{
    iw_config_ = bridgedemo_iw();
    iw_config_.ext_fiwt_enable = 1;
    iw_config_.max_policers = 4;
    ASSERT_TRUE(sys_init(default_context()));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_policer_buckets_v1 buckets{2000, 3000, 1000};
    ZV_policer_v1 policer{};
    // The request refers to the policer and its buckets by pointer. Both are locals of the whole
    // test, so they are still valid when the same request is used again for the modifies.
    policer.buckets = &buckets;
    policer.cir = 1000;
    policer.mode = 8;
    ZV_iw_agg_gtp r = gtp();
    r.policer_enable = 1;
    r.policer_config = &policer;
    const ZV_handle h = create_gtp(r);
    ASSERT_EQ(0x34A00020u, h);
    EXPECT_EQ(1u, Mode::policer.load(fiwt(32)));
    EXPECT_EQ(1u, Word3::iw_port_index.load(fiwt(32))); /* the policer's index */
    EXPECT_EQ(ZV_IW_FLOW_AGG_POLICER_PRIVATE, entry(h)->policer_state);
    EXPECT_EQ(0x90100001u, entry(h)->policer);
    /* A new input port goes into the policer's owner value: the FIWT word
       keeps naming the policer. */
    const uintptr_t policer_entry =
        zvi::find<zvi::slot::IwGlobal>(0)->iw_bases[ZVI_IW_BASE_POLICER_ENTRIES + 1] + 1 * ZVI_IW_POLICER_ENTRY;
    // Taken before the port change, to show that the modify writes the owner value without
    // disturbing the policer's mode word.
    const ZV_U32 mode_before = zvi::iw_policer::Mode::load(policer_entry);
    /* the new input port: a bridge port, with its system and destination */
    ZV_iw_sys_bridging sys{};
    sys.max_flows = 2;
    sys.gap_size = 64;
    sys.max_bridge_ports = 2;
    // The order is fixed: the port is created in the system and names a bridging-host aggregation
    // as its destination, so both must exist first.
    const ZV_handle bridge = ZV_IwSystemCreate(0, 1, &sys);
    ASSERT_FALSE(ZV_ERROR_P(bridge)) << std::hex << bridge;
    ZV_iw_agg_bridging host{};
    host.txfunc = kPlainTarget;
    host.mtu = 1536;
    ZV_bridge_port p{};
    p.tag = 5;
    p.flow_agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING_HOST, &host);
    p.max_mac_addresses = 16;
    p.port_group = 4095;
    const ZV_handle port = ZV_IwBridgingPortCreate(bridge, &p);
    ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
    r.iw_port = port;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, ZV_IW_FLOW_AGG_CMD_IW_PORT, &r));
    EXPECT_EQ(1u, Word3::iw_port_index.load(fiwt(32)));
    EXPECT_EQ(zvi::handle_index(port), zvi::iw_policer::Owner::owner.load(policer_entry));
    EXPECT_EQ(mode_before, zvi::iw_policer::Mode::load(policer_entry)) << "nothing else of the policer changes";
    /* Policing elsewhere is refused while the aggregation has its own. */
    r.policer_enable = 2;
    EXPECT_EQ(code(ZV_ERR_IW_POLICER_BAD_MODE),
              ZV_IwFlowAggregationModify(h, 0, 0, ZV_IW_FLOW_AGG_CMD_POLICER_ENABLE, &r));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    EXPECT_EQ(1, zvi::find<zvi::slot::IwGlobal>(0)->iw_policer_block.tail); /* given back */
}

} // namespace
