// The header-compression support system and the aggregation types 31-34:
// pseudoflow blocks, the FIWT entries the creators write, the compressors a
// layer-3 aggregation makes and its delete gives back (with the firmware's
// answers), and the counters read through them.
#define ZVI_SOURCE "../tests/iw_hc/test_hc_aggregations"
#include "hc_fixture.h"

#include <array>
#include <string>

#include "support/error_capture.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_system.h"
#include "zsim_tgu.h"

namespace {

namespace hf = zvi::hc::hc_fiwt;
namespace pf = zvi::hc::pseudoflow;

// Builds the header-compression support system with ROHC or IPHC below it, creates flow
// aggregations of types 31 to 34 on top, and checks what each create takes and each delete gives
// back. A layer-3 aggregation takes a pseudoflow block, whose entries name its compressors or
// decompressors; a layer-2 one takes no block. The free counts in the support and ROHC records are
// the common measure: a refused or undone create must restore them. Deletes of layer-3
// aggregations wait for the simulated firmware, so those tests commit first and control how it
// answers. Counters are written straight to chip memory and read back as sums.
constexpr ZV_U32 kCl2 = 31, kCl3 = 32, kDl2 = 33, kDl3 = 34;

// SetUp brings the chip up without committing, and each test then makes the support system it
// needs. The configurations that the aggregation records point to are members, so they outlive the
// create calls.
class HcAggregations : public HcSystemsTest {
protected:
    void SetUp() override
    {
        HcSystemsTest::SetUp();
        ASSERT_TRUE(hc_up({1, 1, 1, 0, 0}));
    }
    /* The support system of n blocks and a ROHC system. */
    void systems(ZV_U32 blocks, ZV_U32 compressors = 8)
    {
        // Both creates must succeed before a layer-3 aggregation with ROHC can be made. blocks
        // limits how many layer-3 aggregations can exist, compressors how many ROHC compressors,
        // and separately decompressors, they can share.
        const ZV_hc_system h{blocks};
        ASSERT_EQ(0xC8000000u, ZV_HcSystemCreate(0, &h));
        const ZV_rohc_system r = rohc_system(compressors, 200);
        ASSERT_EQ(0xB4000000u, ZV_RohcSystemCreate(0, &r));
    }
    // Valid only once ZV_HcSystemCreate has succeeded; until then the slot is null.
    static ZVI_hc_support_record &support() { return *zvi::find<zvi::slot::Hc>(0); }

    // Modes with the IPHC bit get the IPHC system and configuration; all others, including those
    // that make no compressor, get the ROHC ones. The parameters carry distinct values so that a
    // field written to the wrong place shows.
    ZV_iw_agg_hc_cl3 cl3(ZV_U32 mode, ZV_U32 num)
    {
        ZV_iw_agg_hc_cl3 r{};
        r.tag = 0x32;
        r.hc_mode = mode;
        r.txfunc = kPlainTarget;
        r.iw_param_a = 0xAAAA;
        r.iw_param_b = 0xBBBB;
        r.hc_system = mode & ZV_HC_MODE_IPHC ? 0xC4000000u : 0xB4000000u;
        r.hc_config = mode & ZV_HC_MODE_IPHC ? static_cast<const void *>(&iphc_c_) : &rohc_c_;
        r.num_hc = num;
        r.hc_param_60 = 0x6060;
        r.hc_param_62 = 0x6262;
        r.hc_param_58 = 0x5858;
        return r;
    }
    /* The input port a decompressing aggregation names: a bridge port made
       through the public calls on first use (a bridging system, the port's
       destination aggregation, then the port). */
    ZV_handle input_port()
    {
        // Zero means not made yet. Later calls return the same port, so the bridging system and
        // the destination aggregation are created once per test.
        if (port_ != 0)
            return port_;
        ZV_iw_sys_bridging sys{};
        sys.max_flows = 2;
        sys.fdb_hash_size = 0;
        sys.member_set_hash_size = 0;
        sys.gap_size = 64;
        sys.max_bridge_ports = 2;
        const ZV_handle bridge = ZV_IwSystemCreate(0, 2, &sys);
        // EXPECT is used here because gtest's ASSERT macros need a function that returns void.
        EXPECT_FALSE(ZV_ERROR_P(bridge)) << std::hex << bridge;
        ZV_iw_agg_bridging host{};
        host.txfunc = kPlainTarget;
        host.mtu = 1536;
        // The port names this aggregation, so it must exist first. It takes one of the 16 entries,
        // which a test that compares free aggregations has to allow for.
        const ZV_handle destination = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING_HOST, &host);
        EXPECT_FALSE(ZV_ERROR_P(destination)) << std::hex << destination;
        ZV_bridge_port p{};
        p.tag = 5;
        p.flow_agg = destination;
        p.default_vlan = 1;
        p.max_mac_addresses = 16;
        p.port_group = 4095;
        port_ = ZV_IwBridgingPortCreate(bridge, &p);
        EXPECT_FALSE(ZV_ERROR_P(port_)) << std::hex << port_;
        return port_;
    }

    // Set up for ROHC whatever the mode is; an IPHC caller must replace both hc_system and
    // hc_config. Building the record may also create the input port.
    ZV_iw_agg_hc_dl3 dl3(ZV_U32 mode, ZV_U32 num)
    {
        ZV_iw_agg_hc_dl3 r{};
        r.tag = 0x34;
        r.hc_mode = mode;
        r.iw_port = input_port();
        r.txfunc = kPlainTarget;
        r.hc_system = 0xB4000000u;
        r.hc_config = &rohc_d_;
        r.num_hc = num;
        r.hc_param_58 = 0x5858;
        return r;
    }
    template <typename Record> static ZV_handle create(ZV_U32 type, const Record &r)
    {
        // The local copy gives the call an address to work with, so callers can pass temporaries.
        Record copy = r;
        return ZV_IwFlowAggregationCreate(0, type, &copy);
    }
    static ZV_U32 control(ZV_handle h) { return hf::Control::load(fiwt(zvi::handle_index(h))); }
    /* Host view of the block a layer-3 aggregation names. */
    static uintptr_t block_of(ZV_handle h)
    {
        // The entry holds a bus address. Its distance from the start of the area is added to the
        // area's host address: area + 256 becomes area_host + 256, the second block.
        return support().area_host + (hf::Block::load(fiwt(zvi::handle_index(h))) - support().area);
    }

    ZV_handle port_ = 0;
    ZV_rohc_compressor rohc_c_ = rohc_compressor(3);
    ZV_rohc_decompressor rohc_d_ = rohc_decompressor(3);
    ZV_iphc_compressor iphc_c_{0, 0, 3, 0, 0, 0};
};

TEST_F(HcAggregations, OneSupportSystemPerChip)
{
    const ZV_hc_system h{2};
    ASSERT_EQ(0xC8000000u, ZV_HcSystemCreate(0, &h));
    // The second request asks for 9 blocks but answers ZV_OK instead of a handle and changes
    // nothing: the count stays at 2.
    const ZV_hc_system other{9};
    EXPECT_EQ(ZV_OK, ZV_HcSystemCreate(0, &other));
    EXPECT_EQ(2u, support().n_pseudoflow_blocks);
    // Free blocks are chained by index, 256 bytes apart. Block 0 names 1, and the last block names
    // 2, the number of blocks, which ends the chain.
    EXPECT_EQ(1u, pf::Next::load(support().area_host));
    EXPECT_EQ(2u, pf::Next::load(support().area_host + 256));
    EXPECT_NE(nullptr, zvi::find<zvi::slot::TokenThread>(0));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZV_OK, ZVI_DisplayPseudoflowBlocks(0, "blocks"));
    EXPECT_EQ("blocks n_pseudoflow_blocks 2\n  0\n  1\n", testing::internal::GetCapturedStdout());
}

TEST_F(HcAggregations, AFailedSupportSystemLeavesNothing)
{
    fail_vbus(ZVI_HC_BUS_PSEUDOFLOW, 0);
    const ZV_hc_system h{2};
    EXPECT_EQ(code(ZV_ERR_MEMORY_ALLOCATION), ZV_HcSystemCreate(0, &h));
    // The forced failure must be lifted before the create below, which then succeeds and shows
    // that the failed attempt left nothing in its way.
    ZVI_MemoryTestFailReset();
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Hc>(0));
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZVI_DisplayPseudoflowBlocks(0, "none"));
    EXPECT_EQ(0xC8000000u, ZV_HcSystemCreate(0, &h));
}

TEST_F(HcAggregations, AggregationsNeedTheSupportSystem)
{
    // SetUp makes no support system, so the create is refused; the 16 free aggregations show that
    // no entry was kept.
    EXPECT_EQ(code(ZV_ERR_HC_SYSTEM_NOT_CREATED), create(kCl3, cl3(ZV_HC_MODE_L3_NONE, 1)));
    EXPECT_EQ(16u, free_first());
}

TEST_F(HcAggregations, BlocksAreTakenAndComeBack)
{
    systems(2);
    ASSERT_TRUE(commit()) << std::hex << status();
    // Neither mode makes compressors, so only blocks are used up: a gets the block at the start of
    // the area and b the one 256 bytes on.
    const ZV_handle a = create(kCl3, cl3(ZV_HC_MODE_L3_NONE, 1)), b = create(kCl3, cl3(ZV_HC_MODE_L3_BIT_28, 2));
    ASSERT_FALSE(ZV_ERROR_P(a));
    ASSERT_FALSE(ZV_ERROR_P(b));
    EXPECT_EQ(support().area, hf::Block::load(fiwt(zvi::handle_index(a))));
    EXPECT_EQ(support().area + 256, hf::Block::load(fiwt(zvi::handle_index(b))));
    // Aggregations are left but no block is. The refused create must hand back its aggregation
    // entry, so 14 of 16 stay free.
    EXPECT_EQ(code(ZV_ERR_HC_PSEUDOFLOW_BLOCK_ALLOCATE), create(kCl3, cl3(ZV_HC_MODE_L3_NONE, 1)));
    EXPECT_EQ(14u, free_first());
    /* No compressor: the delete awaits the firmware, then gives the block back. */
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a));
    // The last host command carries the index of the deleted aggregation in its low bits.
    EXPECT_EQ(0x76000000u | zvi::handle_index(a), firmware().commands().back().command);
    EXPECT_EQ(1u, support().n_pseudoflow_blocks);
    // b still holds the other block, so c can only get the one that a gave back.
    const ZV_handle c = create(kCl3, cl3(ZV_HC_MODE_L3_NONE, 1));
    ASSERT_FALSE(ZV_ERROR_P(c));
    EXPECT_EQ(support().area, hf::Block::load(fiwt(zvi::handle_index(c))));
}

TEST_F(HcAggregations, CountsAndOutputsAreCheckedBeforeABlockIsTaken)
{
    systems(2);
    ZV_iw_agg_hc_dl3 no_output = dl3(ZV_HC_MODE_ROHC, 1);
    no_output.txfunc = 0;
    const ZV_U32 free = free_first(); /* the input port's destination aggregation taken */
    // A block of 256 bytes has room for 16 entries of 16 bytes, so 32 cannot fit. 3 is refused
    // although it would fit; 1, 2 and 4 are accepted in other tests.
    for (ZV_U32 num : {0u, 3u, 32u})
        EXPECT_EQ(code(ZV_ERR_CONFIG), create(kCl3, cl3(ZV_HC_MODE_ROHC, num))) << num;
    EXPECT_EQ(code(ZV_ERR_CONFIG), create(kDl3, no_output));
    EXPECT_EQ(2u, support().n_pseudoflow_blocks);
    // Together with the count this shows that the chain still starts at block 0, so nothing was
    // taken and put back in another order.
    EXPECT_EQ(0u, support().first_free);
    EXPECT_EQ(8u, rohc().decompressors.free);
    EXPECT_EQ(free, free_first());
    /* The mode names exactly one kind of its layer. */
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_CONFIG), create(kCl3, cl3(ZV_HC_MODE_ROHC | ZV_HC_MODE_IPHC, 1)));
    // 0x1 is accepted for the layer-2 types in other tests, so here it is refused for its layer.
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_CONFIG), create(kCl3, cl3(0x1, 1)));
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_CONFIG), create(kCl2, ZV_iw_agg_hc_cl2{0, 0x3, kPlainTarget, 0, 0}));
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_CONFIG), create(kCl2, ZV_iw_agg_hc_cl2{0, 0x8, kPlainTarget, 0, 0}));
}

TEST_F(HcAggregations, LayerThreeEntriesAndTheirCompressors)
{
    systems(2);
    const ZV_handle d = create(kDl3, dl3(ZV_HC_MODE_ROHC, 4));
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    const uintptr_t f = fiwt(zvi::handle_index(d));
    EXPECT_EQ(0xFu, control(d) >> 28);
    // The entry stores the last position, not the number: 4 decompressors give 3.
    EXPECT_EQ(3u, hf::Counts::last.load(f));
    EXPECT_EQ(0x5858u, hf::Counts::param_58.load(f));
    EXPECT_EQ(0u, hf::Params::load(f));
    EXPECT_EQ(zvi::handle_index(input_port()), hf::Port::iw_port.load(f));
    const ZVI_token_thread_registry *token = zvi::find<zvi::slot::TokenThread>(0);
    EXPECT_EQ(token->pool_fifo, hf::Port::token0.load(f));
    EXPECT_EQ(token->fifo1, hf::Port::token1.load(f));
    EXPECT_EQ(0xB800u, hf::TypeMode::type_mode.load(f)); /* type code 23 */
    const uintptr_t block = block_of(d);
    // Each decompressor has a 16-byte entry with its index and its handle. Indices start at 1, so
    // entry 0 names 0xB4200001 and entry 3 names 0xB4200004.
    for (ZV_U32 k = 0; k < 4; k++) {
        const uintptr_t entry = block + 16 * k;
        EXPECT_EQ(0u, pf::Busy::load(entry));
        EXPECT_EQ(k + 1, pf::Index::load(entry));
        EXPECT_EQ(0xB4200001u + k, pf::Handle::load(entry));
    }
    EXPECT_EQ(4u, rohc().decompressors.free);
    const ZVI_iw_flow_agg_entry *e = entry(d);
    EXPECT_EQ(0x34u, e->tag);
    EXPECT_EQ(kDl3, e->type);
    // This callback is what lets a layer-3 delete reach the block and the decompressors; the
    // layer-2 entries in the next test have none.
    EXPECT_EQ(ZVI_IwHcDl3FlowAggDelete, e->delete_cb);
    EXPECT_EQ(nullptr, e->modify_cb);

    /* Compression by mode bit 4: bits 31-28 0101, the two parameters at 60. */
    const ZV_handle n = create(kCl3, cl3(ZV_HC_MODE_L3_BIT_28, 1));
    ASSERT_FALSE(ZV_ERROR_P(n));
    EXPECT_EQ(0x5u, control(n) >> 28);
    // The parameters 60 and 62 share one word, 0x6060 in the upper half and 0x6262 in the lower.
    EXPECT_EQ(0x60606262u, hf::Params::load(fiwt(zvi::handle_index(n))));
    EXPECT_EQ(0xAAAAu, entry(n)->hc_param);
}

TEST_F(HcAggregations, LayerTwoEntries)
{
    systems(1);
    const ZV_handle c = create(kCl2, ZV_iw_agg_hc_cl2{0x31, ZV_HC_MODE_L2_WORD | ZV_HC_MODE_CL2_BIT_22, kPlainTarget,
                                                      0x1234, 0x5678});
    ASSERT_FALSE(ZV_ERROR_P(c)) << std::hex << c;
    const uintptr_t f = fiwt(zvi::handle_index(c));
    // The two parameters are packed the same way here: 0x1234 above, 0x5678 below.
    EXPECT_EQ(0x12345678u, hf::Word1::load(f));
    EXPECT_EQ(0x2u, control(c) >> 28); /* 00, bit 29 */
    EXPECT_EQ(1u, hf::Control::deleted.load(f));
    EXPECT_EQ(0u, hf::Control::channel.load(f));
    EXPECT_EQ(0xB800u, hf::TypeMode::type_mode.load(f));
    // A layer-2 entry names no block, and the single block is still free after both creates. With
    // no delete callback there is also nothing to give back.
    EXPECT_EQ(0u, hf::Block::load(f));
    EXPECT_EQ(nullptr, entry(c)->delete_cb);
    EXPECT_EQ(0x1234u, entry(c)->hc_param);

    const ZV_handle d = create(kDl2, ZV_iw_agg_hc_dl2{0x33, 0x1, 0, input_port(), kPlainTarget});
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    const uintptr_t g = fiwt(zvi::handle_index(d));
    EXPECT_EQ(0x8u, control(d) >> 28); /* 10, bit 29 clear */
    EXPECT_EQ(0u, hf::Control::deleted.load(g));
    EXPECT_EQ(0u, hf::Word1::load(g));
    EXPECT_EQ(zvi::handle_index(input_port()), hf::Port::iw_port.load(g));
    EXPECT_EQ(1u, support().n_pseudoflow_blocks);
    // Without an input port and a transmit function the same type is refused.
    EXPECT_EQ(code(ZV_ERR_CONFIG), create(kDl2, ZV_iw_agg_hc_dl2{0x33, 0x1, 0, 0, 0}));
    /* No firmware answer awaits a layer-2 delete. */
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(d));
}

TEST_F(HcAggregations, AFailureAtACompressorLeavesNothingTaken)
{
    // Two compressors for a request of four: the third cannot be made, and the create has to undo
    // the first two.
    systems(2, 2);
    ASSERT_TRUE(commit()) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    // The caller sees the aggregation's own code, while the cause, ROHC having no compressor left,
    // is reported once as an error.
    EXPECT_EQ(code(ZV_ERR_HC_COMPRESSOR_ALLOCATE), create(kCl3, cl3(ZV_HC_MODE_ROHC, 4)));
    EXPECT_EQ(1u, errors.count(ZV_ERR_ROHC_NO_COMPRESSORS));
    EXPECT_EQ(2u, support().n_pseudoflow_blocks);
    EXPECT_EQ(0u, support().first_free);
    EXPECT_EQ(2u, rohc().compressors.free);
    // The contexts come back with the compressors; all 200 are free again.
    EXPECT_EQ(200u, rohc().compression_contexts.free);
    EXPECT_EQ(16u, free_first());
    /* The two made were deleted (the firmware let go): they serve again. */
    EXPECT_FALSE(ZV_ERROR_P(create(kCl3, cl3(ZV_HC_MODE_ROHC, 2))));
}

TEST_F(HcAggregations, DeleteGivesTheCompressorsBack)
{
    systems(2);
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle h = create(kCl3, cl3(ZV_HC_MODE_ROHC, 2));
    ASSERT_FALSE(ZV_ERROR_P(h));
    EXPECT_EQ(6u, rohc().compressors.free);
    firmware().release().answer_now();
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    const auto &log = firmware().commands();
    // Guards the look at the last three commands below.
    ASSERT_GE(log.size(), 3u);
    // The order matters: the firmware is told to drop the aggregation first, and then its
    // compressors go in index order, 1 before 2.
    EXPECT_EQ(0x76000000u | zvi::handle_index(h), log[log.size() - 3].command);
    EXPECT_EQ(0x7A100001u, log[log.size() - 2].command);
    EXPECT_EQ(0x7A100002u, log[log.size() - 1].command);
    EXPECT_EQ(8u, rohc().compressors.free);
    EXPECT_EQ(2u, support().n_pseudoflow_blocks);
    // The first delete cleared the entry, so the handle no longer names an aggregation.
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED), ZV_IwFlowAggregationDelete(h));
}

TEST_F(HcAggregations, AnUnansweredDeleteTimesOut)
{
    systems(2);
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle h = create(kDl3, dl3(ZV_HC_MODE_ROHC, 1));
    ASSERT_FALSE(ZV_ERROR_P(h));
    // With no answer ever coming the delete has to give up by itself. Time is read from the
    // simulated chip: at least 200 microseconds of waiting, and less than 2000.
    firmware().delete_answer().never();
    const std::uint64_t t0 = chip.elapsed_us();
    EXPECT_EQ(code(ZV_ERR_HC_SUPPORT_DELETE_FAILED), ZV_IwFlowAggregationDelete(h));
    const std::uint64_t waited = chip.elapsed_us() - t0;
    EXPECT_GE(waited, 200u);
    EXPECT_LT(waited, 2000u);
    /* The aggregation, its block and its decompressor stay. */
    EXPECT_NE(nullptr, ZVI_IwFlowAggEntryInUse(h));
    EXPECT_EQ(1u, support().n_pseudoflow_blocks);
    EXPECT_EQ(7u, rohc().decompressors.free);
}

/* The firmware lets go of the block's entries only after the compressors
   are deleted: a delete that times out there is retried, and the retry
   completes without meeting the compressors the first attempt deleted. */
TEST_F(HcAggregations, ADeleteThatTimedOutAfterItsCompressorsCompletesOnRetry)
{
    systems(2);
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle h = create(kCl3, cl3(ZV_HC_MODE_ROHC, 2));
    ASSERT_FALSE(ZV_ERROR_P(h));
    firmware().release().answer_now();
    /* The firmware still works on entry 0 when the last compressor goes. */
    const uintptr_t entry0 = block_of(h);
    bool armed = true;
    // Runs when the host sends the delete of the second compressor and marks entry 0 busy at that
    // moment, after the aggregation's own delete was answered. armed limits this to one time, so
    // the retry is not disturbed.
    chip.block<zsim::Tgu>().on_host_command(0x7A100002u, [&](std::uint32_t) {
        if (armed)
            pf::Busy::store(entry0, 1);
        armed = false;
    });
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_HC_SUPPORT_DELETE_FAILED), ZV_IwFlowAggregationDelete(h));
    }
    EXPECT_EQ(8u, rohc().compressors.free) << "both compressors deleted";
    // Halfway state: the compressors are gone, but the aggregation keeps its block, so the block
    // cannot be given to another one while the firmware uses it.
    EXPECT_EQ(1u, support().n_pseudoflow_blocks);
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    // Still 8: the retry must not give the same compressors back a second time.
    EXPECT_EQ(8u, rohc().compressors.free);
    EXPECT_EQ(2u, support().n_pseudoflow_blocks);
    EXPECT_EQ(nullptr, ZVI_IwFlowAggEntryInUse(h));
}

TEST_F(HcAggregations, CompressorCountersAddUp)
{
    systems(2);
    const ZV_handle h = create(kCl3, cl3(ZV_HC_MODE_ROHC, 4));
    ASSERT_FALSE(ZV_ERROR_P(h));
    /* Compressor k counts 10k + c in counter c of profile 0x20 (slot 0). */
    for (ZV_U32 k = 1; k <= 4; k++)
        for (ZV_U32 c = 0; c < 5; c++)
            zvl_be_store32(zvi::hc::object_statistics(rohc().compressors, k) + 4 * c, 10 * k + c);
    ZV_hc_cl3_rohc_statistics s{};
    ASSERT_EQ(ZV_OK, ZV_HcCL3RohcStatistics(h, 0x20, &s));
    /* Sums over 10..40 (100) plus 4c, in the order 2, 3, 0, 1, 4. */
    const std::array<ZV_U32, 5> sums = {108, 112, 100, 104, 116};
    // counter[0] holds chip counter 2: 12 + 22 + 32 + 42 = 108. Element 1 of each pair is the low
    // word.
    for (ZV_U32 c = 0; c < 5; c++)
        EXPECT_EQ(sums[c], s.counter[c][1]) << c;
    /* The same sums again: no wrap. */
    ASSERT_EQ(ZV_OK, ZV_HcCL3RohcStatistics(h, 0x20, &s));
    // Unchanged sums must not be taken for a wrap, so the high word stays 0.
    EXPECT_EQ(0u, s.counter[2][0]);
    EXPECT_EQ(100u, s.counter[2][1]);

    /* Handles of another kind are refused before any block is read. */
    ZV_hc_dl3_rohc_statistics d{};
    ZV_hc_cl3_iphc_statistics i{};
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_HcDL3RohcStatistics(h, 0x20, &d));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_HcCL3IphcStatistics(h, 0, &i));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_HcCL3RohcStatistics(0xB4000000u, 0x20, &s));
    EXPECT_EQ(code(ZV_ERR_ROHC_INVALID_PROFILE), ZV_HcCL3RohcStatistics(h, 0x300, &s));
    // 16 as last position would mean 17 entries, one more than a block holds. The value is then
    // put back to 3 so that only the block address is wrong in the next check.
    hf::Counts::last.update(fiwt(zvi::handle_index(h)), 16);
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_HcCL3RohcStatistics(h, 0x20, &s));
    hf::Counts::last.update(fiwt(zvi::handle_index(h)), 3);
    // The address just behind the two blocks: it lies outside the area and must be refused.
    hf::Block::store(fiwt(zvi::handle_index(h)), support().area + 2 * 256);
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_HcCL3RohcStatistics(h, 0x20, &s));
}

/* An IPHC decompression aggregation's counters are the sums of its
   decompressors' three counters of the profile, extended to 64 bits. */
TEST_F(HcAggregations, IphcDecompressorCountersAddUp)
{
    const ZV_hc_system support_config{2};
    ASSERT_EQ(0xC8000000u, ZV_HcSystemCreate(0, &support_config));
    const ZV_iphc_system iphc_config = iphc_system(4, 100);
    ASSERT_EQ(0xC4000000u, ZV_IphcSystemCreate(0, &iphc_config));
    ZV_iphc_decompressor dc{3, 0};
    // dl3 fills in the ROHC system and configuration, so both are replaced. dc has to live until
    // the create has returned.
    ZV_iw_agg_hc_dl3 r = dl3(ZV_HC_MODE_IPHC, 2);
    r.hc_system = 0xC4000000u;
    r.hc_config = &dc;
    const ZV_handle h = create(kDl3, r);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    /* Decompressor k counts 0x10k + c in counter c of profile 0x1000 (slot 1),
       and 0xFFFFFFF0 in the counters of profile 0 (slot 0). */
    for (ZV_U32 k = 1; k <= 2; k++)
        for (ZV_U32 c = 0; c < 3; c++) {
            // A profile has three counters of 4 bytes, so slot 1 starts at offset 12.
            const uintptr_t slots = zvi::hc::object_statistics(iphc().decompressors, k);
            zvl_be_store32(slots + 12 + 4 * c, 0x10 * k + c);
            zvl_be_store32(slots + 4 * c, 0xFFFFFFF0u);
        }
    ZV_hc_dl3_iphc_statistics s{};
    ASSERT_EQ(ZV_OK, ZV_HcDL3IphcStatistics(h, 0x1000, &s));
    for (ZV_U32 c = 0; c < 3; c++) {
        EXPECT_EQ(0u, s.counter[c][0]) << c;
        // Decompressors 1 and 2 add up to (0x10 + c) + (0x20 + c) = 0x30 + 2c.
        EXPECT_EQ(0x30u + 2 * c, s.counter[c][1]) << c;
    }
    /* Profile 0: the 32-bit sum wraps (2 x 0xFFFFFFF0 = 0xFFFFFFE0); back on
       profile 0x1000 the sum falls below it: one wrap. */
    ASSERT_EQ(ZV_OK, ZV_HcDL3IphcStatistics(h, 0, &s));
    // The sum rose from 0x30 to 0xFFFFFFE0, so no wrap is counted, although adding the two
    // counters overflowed 32 bits.
    EXPECT_EQ(0u, s.counter[0][0]);
    EXPECT_EQ(0xFFFFFFE0u, s.counter[0][1]);
    ASSERT_EQ(ZV_OK, ZV_HcDL3IphcStatistics(h, 0x1000, &s));
    // A wrap is seen only by comparing a sum with the one read before, whichever profile that was.
    // Changing the profile between reads therefore counts as one when the new sum is lower.
    EXPECT_EQ(1u, s.counter[0][0]) << "the sum fell back: a wrap";
    EXPECT_EQ(0x30u, s.counter[0][1]);

    EXPECT_EQ(code(ZV_ERR_IPHC_INVALID_PROFILE), ZV_HcDL3IphcStatistics(h, 0x20, &s));
    ZV_hc_cl3_iphc_statistics other{};
    EXPECT_TRUE(ZV_ERROR_P(ZV_HcCL3IphcStatistics(h, 0x1000, &other))) << "a decompression aggregation";
    EXPECT_TRUE(ZV_ERROR_P(ZV_HcDL3IphcStatistics(0xC4000000u, 0x1000, &s))) << "the system's handle";
    EXPECT_TRUE(ZV_ERROR_P(ZV_HcDL3IphcStatistics(h, 0x1000, nullptr)));
}

TEST_F(HcAggregations, AggregationCountersOfTypeFifteen)
{
    systems(1);
    const ZV_handle h = create(kCl2, ZV_iw_agg_hc_cl2{0x31, 0x1, kPlainTarget, 0, 0});
    ASSERT_FALSE(ZV_ERROR_P(h));
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(0);
    ASSERT_NE(nullptr, bases);
    // Each aggregation has 32 bytes of counters here, eight words, found by its index.
    const uintptr_t entry = bases[ZVI_IW_BASE_FIWST + 1] + zvi::handle_index(h) * 32u;
    ZV_iw_hc_stats s{};
    // The first round reads values just below the 32-bit limit and the second reads k. Each
    // counter has fallen, so the high word becomes 1 and the low word is k.
    for (ZV_U32 round : {0u, 1u}) {
        for (ZV_U32 k = 0; k < 8; k++)
            zvl_be_store32(entry + 4 * k, round ? k : 0xFFFFFFF0u + k);
        ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(h, ZV_IW_STAT_HEADER_COMPRESSION, &s));
    }
    for (ZV_U32 k = 0; k < 5; k++)
        EXPECT_EQ((std::array<ZV_U32, 2>{1, k}), (std::array<ZV_U32, 2>{s.counter[k][0], s.counter[k][1]})) << k;

    /* The reset clears both; with statmode it holds the counting bit clear
       for 100 microseconds and then puts it back as it was: the bit is also
       the interrupt queue's low bit (queue 0 stays 0, queue 1 stays 1). */
    const uintptr_t f = fiwt(zvi::handle_index(h));
    // Switches on the mode in which a reset has to stop the counting for a while.
    hf::TypeMode::statmode.update(f, 1);
    // Both values of the bit are tried, and 0 again after 1, so a reset that always left the same
    // value would fail.
    for (ZV_U32 bit : {0u, 1u, 0u}) {
        hf::TypeMode::counting.update(f, bit);
        const std::uint64_t t0 = chip.elapsed_us();
        ASSERT_EQ(ZV_OK, ZV_IwFlowStatisticsReset(h, ZV_IW_STAT_HEADER_COMPRESSION, &s));
        EXPECT_GE(chip.elapsed_us() - t0, 100u);
        EXPECT_EQ(bit, hf::TypeMode::counting.load(f));
    }
    EXPECT_EQ(0u, s.counter[4][0] | s.counter[4][1]);
    // All eight words on the chip are cleared, including the three that the comparison above
    // leaves out.
    for (ZV_U32 k = 0; k < 8; k++)
        EXPECT_EQ(0u, zvl_be_load32(entry + 4 * k));
    /* Other aggregations' counters are not read as header compression's. */
    const ZV_handle q = create_hq(hq());
    ASSERT_FALSE(ZV_ERROR_P(q));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowStatistics(q, ZV_IW_STAT_HEADER_COMPRESSION, &s));
}

TEST_F(HcAggregations, TheTypesNeedTheirFeature)
{
    zvdps::ImageBuilder b = zvdps::standin();
    b.feature(188, false).feature(240, false);
    // The image and its table come from the same builder and are replaced together, before the
    // init below uses them.
    image_ = b.image();
    pc_table_ = b.pc_table();
    // SetUp has already brought the driver up with the other image, so it must be released before
    // a new init.
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    // hc_up would adjust the image first; hc_up_with takes it as prepared here. Both systems are
    // still created, so the refusal below comes from the aggregation type alone.
    ASSERT_TRUE(hc_up_with({1, 1, 1, 0, 0}));
    systems(1);
    EXPECT_EQ(code(ZV_ERR_DPS_FEATURE_UNAVAILABLE), create(kCl2, ZV_iw_agg_hc_cl2{0, 0x1, kPlainTarget, 0, 0}));
}

} // namespace
