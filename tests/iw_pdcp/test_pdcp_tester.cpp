// The PDCP tester aggregation (type 26): its entries, host commands (15),
// counters (statistics type 11), modify and display.
#include "iw_pdcp/pdcp_fixture.h"

#include <string>

#include "core/zvi_display.h"
#include "iw/core/zvi_iw.h"
#include "zdrv_display.h"

namespace {

// Checks the PDCP tester aggregation on a simulated chip: what a create writes in its entries, the
// host commands it takes, which fields a modify may change, its counters and its display text.
// SetUp brings the chip up, so a test begins by creating an aggregation from a tester() record.
// Host commands are read back from the simulated firmware's list of received commands, while entry
// fields and counters are read or planted directly in the chip's memory. The display test compares
// the complete text, so a change of wording or spacing alone makes it fail.
class PdcpTester : public PdcpTest {
protected:
    void SetUp() override
    {
        PdcpTest::SetUp();
        // A fatal failure in SetUp keeps gtest from running the test body, so no test creates an
        // aggregation on a chip that did not come up.
        ASSERT_TRUE(up(32, 8, 4));
    }
    ZV_status send(ZV_cmd_pdcp_tester c) { return ZV_HostCommand(ZV_CMD_PDCP_TESTER, &c); }
};

TEST_F(PdcpTester, CommandDataWords)
{
    const ZV_handle h = create_tester(tester());
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    struct Case {
        ZV_U32 type;
        ZV_U16 value, value_16;
        ZV_U32 flag_12, flag_20, flag_24;
        // The expected data word depends on the type. Type 1 packs value from bit 17, flag_20 in
        // bit 16 and value_16 below: 3 << 17 | 1 << 16 | 5 is 0x70005. Type 7 puts flag_12 and
        // flag_24 in bits 16 and 17 above value, giving 0x30022. Types 0 and 9 send value alone
        // even with flags set, and types 10 and 15 send zero.
        ZV_U32 data;
    };
    const Case cases[] = {
        {1, 3, 5, 0, 1, 0, 0x70005},        {1, 3, 5, 0, 0, 0, 0x60005},
        {0, 0x1234, 0, 1, 1, 1, 0x1234},    {9, 0xFFFF, 0, 0, 0, 0, 0xFFFF},
        {7, 0x22, 0, 1, 0, 1, 0x30022},     {7, 0x22, 0, 0, 0, 0, 0x22},
        {10, 0x22, 1, 1, 1, 1, 0},          {15, 0x22, 1, 1, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        ZV_cmd_pdcp_tester cmd{c.type, h, c.value, 0, c.flag_12, c.value_16, 0, c.flag_20, c.flag_24};
        ASSERT_EQ(ZV_OK, send(cmd));
        const zsim::Pdcp::Command &sent = firmware().tester_commands().back();
        // The type sits from bit 20 and the aggregation's index in the low bits. Type 15 gives
        // 0xF00000, the largest that stays below bit 24; type 16 would set that bit.
        EXPECT_EQ(ZVI_PDCP_TESTER_COMMAND | c.type << 20 | zvi::handle_index(h), sent.command);
        EXPECT_EQ(c.data, sent.data);
    }
    // Taken before the refusals and compared after them: a refused command must not reach the
    // firmware at all.
    const size_t sent = firmware().tester_commands().size();
    ZV_cmd_pdcp_tester too_big{16, h, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(code(ZV_ERR_CONFIG), send(too_big)); /* would reach the family bits */
    ZV_cmd_pdcp_tester not_tester{0, create_pdcp(pdcp()), 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(code(ZV_ERR_HANDLE), send(not_tester));
    EXPECT_EQ(code(ZV_ERR_NULL_PTR), ZV_HostCommand(ZV_CMD_PDCP_TESTER, nullptr));
    EXPECT_EQ(sent, firmware().tester_commands().size());
}

TEST_F(PdcpTester, PrimaryFlagByPool)
{
    ZV_iw_agg_pdcp_tester r = tester(ZV_PDCP_MODE_UPLINK | ZV_PDCP_MODE_SN12);
    r.primary = 1;
    const ZV_handle first = create_tester(r);
    // Only the pool changes between the two creates; primary stays 1. Bit 0x4000 must therefore be
    // set for the first aggregation and clear for the second, whose handle also has the second
    // aggregation class.
    r.pool_selector = 1;
    const ZV_handle second = create_tester(r);
    ASSERT_FALSE(ZV_ERROR_P(first) || ZV_ERROR_P(second)) << std::hex << first << " " << second;
    EXPECT_EQ(ZVI_HANDLE_IW_FLOW_AGG_2, zvi::handle_class(second));
    EXPECT_EQ(0x4000u, fiwt_word(first, 8) & 0x4000u);
    EXPECT_EQ(0u, fiwt_word(second, 8) & 0x4000u);
    EXPECT_EQ(0x1400u, fiwt_word(first, 8) & 0x1C00u);
    EXPECT_EQ(zvi::pdcp::fiwt::kTesterTarget, fiwt_word(first, 36));
    EXPECT_EQ(2u, fiwt_half(first, 28));

    r.mode = ZV_PDCP_MODE_SIGNALING;
    EXPECT_EQ(code(ZV_ERR_PDCP_HO_CPLANE_FORBIDDEN), create_tester(r));
    // Mode goes back to 0 so that the next refusal can only come from the header option, not from
    // the signaling mode.
    r.mode = 0;
    r.header_options = ZV_PDCP_HEADER_IPUDP_INSERT;
    EXPECT_EQ(code(ZV_ERR_CONFIG), create_tester(r));
}

TEST_F(PdcpTester, ModifyChangesOnlyTheCommonFields)
{
    ZV_iw_agg_pdcp_tester r = tester();
    const ZV_handle h = create_tester(r);
    ASSERT_FALSE(ZV_ERROR_P(h));
    // The all-ones mask is refused as well: one field that may not change is enough to reject the
    // modify, even though the mask also names the tag.
    for (ZV_U32 mask : {ZV_PDCP_CMD_COUNT, ZV_PDCP_CMD_GROUP_A, 0x80000u, 0x4u, 0xFFFFFFFFu})
        EXPECT_EQ(code(ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED), ZV_IwFlowAggregationModify(h, 0, 0, mask, &r));
    r.tag = 0x99;
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, ZV_IW_FLOW_AGG_CMD_TAG, &r));
    EXPECT_EQ(0x99u, entry(h)->tag);
}

TEST_F(PdcpTester, CountersWithoutReset)
{
    const ZV_handle h = create_tester(tester());
    ASSERT_FALSE(ZV_ERROR_P(h));
    const uintptr_t fiwst = ZVI_RegistryIwGlobalIwBasesGet(0)[ZVI_IW_BASE_FIWST + 1] + zvi::handle_index(h) * 32u;
    const uintptr_t gt = ZVI_RegistryIwGlobalIwBasesGet(0)[ZVI_IW_BASE_GT_FIWST + 1] + zvi::handle_index(h) * 8u;
    // Each half-word holds 0x200 plus its own byte offset, so a counter's value tells where it was
    // read from.
    for (ZV_U32 b = 0; b < 32; b += 2)
        zvl_be_store16(fiwst + b, static_cast<ZV_U16>(0x200 + b));
    zvl_be_store32(gt, 0x1234567);
    ZV_iw_pdcp_tester_stats s{};
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(h, ZV_IW_STAT_PDCP_TESTER, &s));
    // The first counter is the 32-bit word of the other area. The rest follow the statistics
    // structure, not memory order: 0x20A comes before 0x208, so offset 10 is read ahead of offset
    // 8.
    const ZV_U32 expect[7] = {0x1234567, 0x204, 0x206, 0x20A, 0x208, 0x20C, 0x20E};
    for (ZV_U32 k = 0; k < 7; k++)
        EXPECT_EQ(expect[k], s.counter[k][1]) << k;
    EXPECT_EQ(code(ZV_ERR_PROTOCOL), ZV_IwFlowStatisticsReset(h, ZV_IW_STAT_PDCP_TESTER, &s));
}

TEST_F(PdcpTester, DisplayGolden)
{
    ZV_iw_agg_pdcp_tester r = tester(ZV_PDCP_MODE_UPLINK);
    r.held_max = 12;
    r.header_options = ZV_PDCP_HEADER_L2_EXTRACT;
    r.extract_length = 14;
    r.ip_source = 0x0A000001;
    r.udp_source = 2152;
    r.command_udp_source = 7;
    const ZV_handle h = create_tester(r);
    ASSERT_FALSE(ZV_ERROR_P(h));
    zvl_be_store16(ext_of(h) + 26, 0x8080); /* pending: the first and the ninth step */
    char buffer[8192] = {};
    // The display call takes no destination of its own; it prints to whatever ZVI_DumpInitialize
    // set last.
    const ZV_display_destination to_buffer = {0, nullptr, buffer, sizeof buffer};
    ZVI_DumpInitialize(&to_buffer);
    buffer[0] = 0;
    EXPECT_EQ(ZV_OK, ZVI_IwPdcpTesterFlowAggDisplay(0, fiwt_of(h), ext_of(h)));
    // The destination stays set after the display call, so it is moved off buffer before this
    // local array goes out of scope.
    const ZV_display_destination nowhere = {0, nullptr, nullptr, 0};
    ZVI_DumpInitialize(&nowhere);
    const ZVI_token_thread_registry *token = zvi::find<zvi::slot::TokenThread>(0);
    char tail[256];
    // These three values depend on the queues and token thread of this run, so they are formatted
    // from the registry and joined between the fixed parts of the text.
    snprintf(tail, sizeof tail,
             "     Host commands Fbp number: 0x%08x\n"
             "     Token fbp: 0x%08x\n"
             "     Token fifo: 0x%08x\n",
             unsigned(ZVI_RegistryQnodeGet(qnode_)->fifo), unsigned(token->pool_fifo), unsigned(token->fifo2));
    // Numbers print as eight hex digits: UDP source 2152 is 0x868, and extraction length 14 is
    // 0xe. The IP and UDP addresses appear although header insertion is off. Pending steps are
    // taken from the top bit of the half-word down, so 0x8080 marks StartMissing (bit 15) and
    // StartRefresh (bit 7).
    const std::string golden = std::string(R"(     Free buffer pool drop threshold: 0x00000000
     Mtu: 0x000005dc
     L2 header insertion: 0x00000000
     IpUdp header insertion: 0x00000000
     Printed anyways: 
         IP source : 0x0a000001
         IP dest   : 0x00000000
         UDP source: 0x00000868
         UDP dest  : 0x00000000
     L2 header extraction: 0x00000001
         Layer 2 extraction length: 0x0000000e
     IpUdp header extraction: 0x00000000
     Pdcp Tester mode: ZV_PDCP_USER_PLANE_7
     Pdcp Tester mode: ZV_PDCP_UPLINK
     Pdcp Tester : Destination source
     Pdcp Tester : Phase Forward
     Pdcp Tester :  Do not Preserve Held List
     Pdcp Tester :   Drop Missing Not Set
     held max packets : 0x0000000c
     held num packets : 0x00000000
     held bd head     : 0x00000000
     held bd tail     : 0x00000000
     QAT PTR            : 0x00000000
     Target handle     : 0x80050030
     Global Current Sn  : 0x00000000
     Start Missing bitmap  : 0x00000000
     last Pdcp Sequence     : 0x00000000
     Global Current SN : 0x00000000
     Pending Command     : 0x00008080
             PdcpUlHoStartMissing: 0x00000001
             PdcpUlHoStartOos: 0x00000000
             PdcpUlHoStopOos: 0x00000000
             PdcpUlHoStartSourceRelease: 0x00000000
             PdcpUlHoStartTargetIntraMerge: 0x00000000
             PdcpUlHoStartTargetHold: 0x00000000
             PdcpUlHoStopTargetHold: 0x00000000
             PdcpUlHoStartTargetMerge: 0x00000000
             PdcpUlHoStartRefresh: 0x00000001
     missing num packets : 0x00000000
     missing bd head     : 0x00000000
     missing bd tail     : 0x00000000
     Enable Oos count sn     : 0x00000000
     Start OOS count sn     : 0x00000000
     Stop OOS count sn     : 0x00000000
     Start Source Release count sn     : 0x00000000
     Start Target Hold  count sn     : 0x00000000
     Stop Target Hold count sn     : 0x00000000
     Start Target Merge count sn     : 0x00000000
     Start Target intra Merge count sn     : 0x00000000
     Start Missing count sn     : 0x00000000
     Start Refresh count sn     : 0x00000000
)") + tail + R"(     test cmd UDP source: 0x00000007
     test cmd UDP dest  : 0x00000000
)";
    EXPECT_EQ(golden, std::string(buffer));
}

} // namespace
