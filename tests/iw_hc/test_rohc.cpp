// ROHC and IPHC systems: the areas they lay out, the compressors and
// decompressors they hand out and take back (the firmware letting go of a
// deleted one), their records and counters, and the commit that points the
// firmware at them.
#define ZVI_SOURCE "../tests/iw_hc/test_rohc"
#include "hc_fixture.h"

#include <array>

#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zsim_ta.h"
#include "zsim_tgu.h"
#include "zvl_platform.h"

namespace {

namespace rc = zvi::rohc::compressor;
namespace rd = zvi::rohc::decompressor;

/* The firmware's compression table, word by word. */
constexpr ZV_U64 kTableWords[160] = {
    0x000007FFFFFFFFFFull, 0x000007FFFFFFFFFDull, 0x000007FFFFFFFFFDull, 0x000007FFFFFFFFFDull,
    0x000007FFFFFFFFFDull, 0x0000051FFFFFFFFDull, 0x0000051FFFFFFFFDull, 0x000001007FFFFFFDull,
    0x000000003F7EFFFDull, 0x000000003F7EFFFDull, 0x00000000000003FDull, 0x00000000000003FDull,
    0x00000000000003FDull, 0x00000000000001FDull, 0x00000000000001FDull, 0x0000000000000005ull,
    0x0000000000000005ull, 0x000007FFFFFFFFFFull, 0x000007FFFFFFFFFDull, 0x000007FFFFFFFFFDull,
    0x000007FFFFFFFFFDull, 0x000007FFFFFFFFFDull, 0x0000059224489125ull, 0x0000051024489125ull,
    0x0000010024489125ull, 0x0000000024489125ull, 0x0000000020408125ull, 0x0000000000000125ull,
    0x0000000000000125ull, 0x0000000000000125ull, 0x0000000000000125ull, 0x0000000000000105ull,
    0x0000000000000005ull, 0x0000000000000005ull, 0x000007FFFFFFFFFFull, 0x000000D6ADFFFFFDull,
    0x000000D6ADFFFFFDull, 0x000000D6ADFFFFFDull, 0x000000D6ADFFFFFDull, 0x000000D6ADFFFFFDull,
    0x000000922DFFFFFDull, 0x000000002DFFFFFDull, 0x000000002DFFFFFDull, 0x000000002448B7FDull,
    0x000000000048B7FDull, 0x000000000048B7FDull, 0x000000000048B7FDull, 0x000000000048B7FDull,
    0x000000000048B7FDull, 0x000000000048B7FDull, 0x000000000048B7FDull, 0x00000000004893FDull,
    0x00000000000093FDull, 0x00000000000093FDull, 0x00000000000093FDull, 0x00000000000093FDull,
    0x00000000000093FDull, 0x00000000000093FDull, 0x00000000000093FDull, 0x00000000000093FDull,
    0x00000000000003FDull, 0x00000000000003FDull, 0x00000000000003FDull, 0x00000000000003FDull,
    0x000000000000016Dull, 0x000000000000016Dull, 0x000000000000016Dull, 0x000000000000016Dull,
    0x000007FFFFFFFFFFull, 0x0000002952B76FFDull, 0x0000002952B76FFDull, 0x0000002952B76FFDull,
    0x0000002952B76FFDull, 0x0000002952B76FFDull, 0x0000000052B76FFDull, 0x0000000052B76FFDull,
    0x0000000052B76FFDull, 0x0000000000014BFDull, 0x0000000000014BFDull, 0x0000000000014BFDull,
    0x0000000000014BFDull, 0x0000000000014BFDull, 0x0000000000014BFDull, 0x0000000000014BFDull,
    0x0000000000014BFDull, 0x000007FFFFFFFFFFull, 0x0000008014489125ull, 0x0000008014489125ull,
    0x0000008014489125ull, 0x0000008000489125ull, 0x0000008000489125ull, 0x0000008000489125ull,
    0x0000000000489125ull, 0x0000000000489125ull, 0x0000000000480125ull, 0x0000000000480125ull,
    0x0000000000480125ull, 0x0000000000000125ull, 0x0000000000000125ull, 0x0000000000000125ull,
    0x0000000000000125ull, 0x0000000000000125ull, 0x000007FFFFFFFFFFull, 0x00000000000001FDull,
    0x00000000000001FDull, 0x00000000000001FDull, 0x00000000000001FDull, 0x00000000000001FDull,
    0x00000000000001FDull, 0x00000000000001FDull, 0x00000000000001FDull, 0x00000000000001FDull,
    0x00000000000001FDull, 0x00000000000001FDull, 0x00000000000001FDull, 0x00000000000001FDull,
    0x00000000000001FDull, 0x00000000000001FDull, 0x00000000000001FDull, 0x000007FFFFFFFFFFull,
    0x0000000000009125ull, 0x0000000000009125ull, 0x0000000000009125ull, 0x0000000000009125ull,
    0x0000000000009125ull, 0x0000000000009125ull, 0x0000000000009125ull, 0x0000000000009125ull,
    0x0000000000009125ull, 0x0000000000009125ull, 0x0000000000009125ull, 0x0000000000000125ull,
    0x0000000000000125ull, 0x0000000000000125ull, 0x0000000000000125ull, 0x0000000000000125ull,
    0x0000000100000001ull, 0x0000000000000002ull, 0x0004000500040004ull, 0x000400030004000Dull,
    0x0004000C0004000Bull, 0x0004000800030005ull, 0x0003000400030003ull, 0x0003000D0003000Cull,
    0x0003000B00030008ull, 0x0002000500020004ull, 0x000200030002000Dull, 0x0002000C0002000Bull,
    0x0002000800010005ull, 0x0001000400010003ull, 0x0001000D0001000Cull, 0x0001000B00010008ull,
    0x0000000500000004ull, 0x000000030000000Dull, 0x0000000C0000000Bull, 0x0000000800000009ull,
    0x0000000700000006ull, 0x0000000A0000000Eull, 0x0000000100000001ull, 0x0000000100000001ull,
};

// Both fixtures in the file work on driver 0 with one layer and systems whose handles are
// constants. In these handles the top byte names the system (B4 here), the next the kind of object
// (1 compressor, 2 decompressor) and the low bits its index, so the tests can spell out a handle
// they expect or one that must be refused.
class Rohc : public HcSystemsTest {
protected:
    void SetUp() override
    {
        HcSystemsTest::SetUp();
        // The header-compression tables come up before a test makes its system. A fatal failure in
        // SetUp makes googletest skip the test body, so no test runs on a half-made layer.
        ASSERT_TRUE(hc_up({1, 1, 1, 0, 0}));
    }
    // Gives back what the create call returned, which is a handle on success and an error code on
    // failure; callers compare both in the same way.
    ZV_handle system(const ZV_rohc_system &s = rohc_system()) { return ZV_RohcSystemCreate(0, &s); }
    // Uses the constant system handle instead of one kept by the fixture, so it can also be called
    // while no system exists and must then report that.
    static ZV_handle compressor(const ZV_rohc_compressor &c = rohc_compressor())
    {
        return ZV_RohcCompressorCreate(0xB4000000u, &c);
    }
    static ZV_handle decompressor(const ZV_rohc_decompressor &d = rohc_decompressor())
    {
        return ZV_RohcDecompressorCreate(0xB4000000u, &d);
    }
};

// Checks the memory right after the create and before any commit: free lists, self-pointers,
// cleared hashes and the constant table, with 3 objects of each kind and 100 contexts.
TEST_F(Rohc, SystemLaysOutItsAreas)
{
    ASSERT_EQ(0xB4000000u, system(rohc_system(3, 100)));
    const ZVI_rohc_system_record &r = rohc();
    EXPECT_EQ(128u, r.compression_contexts.hash_size);
    // The shift keeps the top bits of a 32-bit hash as bucket number: 128 buckets need 7 bits, and
    // 32 - 7 = 25.
    EXPECT_EQ(25u, r.compression_contexts.hash_shift);
    // One more than the 3 asked for, because index 0 has a place in the table but is not an
    // object.
    EXPECT_EQ(4u, r.compressors_count);
    /* Objects 1-3 chained through their link words; contexts 1-100 through word 0. */
    for (ZV_U32 i = 1; i <= 3; i++) {
        // The free list runs through the records themselves, 1 to 2 to 3 to 0. A link of 0 ends
        // it, which is why object indices start at 1.
        EXPECT_EQ(i < 3 ? i + 1 : 0, rc::Link::load(zvi::hc::object_record(r.compressors, i)));
        EXPECT_EQ(i < 3 ? i + 1 : 0, rd::Link::load(zvi::hc::object_record(r.decompressors, i)));
    }
    const ZVI_hc_contexts &cc = r.compression_contexts, &dc = r.decompression_contexts;
    EXPECT_EQ(1024u, cc.first); /* 8 x 101 bytes rounded up to 512 */
    // Compression contexts are 512 bytes apart and start behind the block measured above, so
    // context 5 lies at 1024 + 2560 = byte 3584 of the area.
    const uintptr_t c5 = cc.area.host + cc.first + 5 * 512u;
    EXPECT_EQ(6u, zvl_be_load32(c5));
    // Word 89 is at byte 356 and holds the chip address of byte 360, the word right after it. The
    // address is the chip's, not the host's, since the firmware follows it.
    EXPECT_EQ(cc.area.address + cc.first + 5 * 512u + 360, zvl_be_load32(c5 + 4 * 89));
    // Decompression contexts have no block in front of them: the area starts with context 0.
    // Number 100 is the last one, so its link must be 0.
    const uintptr_t d100 = dc.area.host + 100 * 512u;
    EXPECT_EQ(0u, zvl_be_load32(d100));
    // Word 49 (byte 196) points past the zero word 50 to byte 204, which is word 51.
    EXPECT_EQ(dc.area.address + 100 * 512u + 204, zvl_be_load32(d100 + 4 * 49));
    EXPECT_EQ(0u, zvl_be_load32(d100 + 4 * 50));
    /* The system area: the two context lists, then zeros. */
    const std::array<ZV_U32, 8> head = {1, 100, 1, 100, 0, 0, 0, 0};
    // The head holds a first and a last index for the two lists, here 1 and 100 twice. Word 6 is
    // still 0 at this point; the commit fills it later.
    for (ZV_U32 k = 0; k < 8; k++)
        EXPECT_EQ(head[k], zvl_be_load32(r.system.host + 4 * k)) << k;
    // A sample at byte 4120, far behind the head, shows that the clearing goes beyond the first
    // words.
    EXPECT_EQ(0u, zvl_be_load32(r.system.host + 4 * 1030));
    // 128 buckets of 4 bytes in both hashes. OR-ing the two words gives 0 only if both are 0, so
    // one assertion covers the pair.
    for (ZV_U32 k = 0; k < 128 * 4; k += 4)
        ASSERT_EQ(0u, zvl_be_load32(r.classifier_hash.host + k) | zvl_be_load32(r.compressor_hash.host + k)) << k;
    for (ZV_U32 k = 0; k < 160; k++)
        ASSERT_EQ(kTableWords[k], zvl_be_load64(r.compression_table.host + 8 * k)) << k;
    // The buffer starts as zeros, so finding the fill pattern in all 192 words proves that the
    // call copied the whole area and that the create did not write to it.
    std::array<ZV_U32, 192> debug{};
    ASSERT_EQ(ZV_OK, ZV_RohcDebug(0xB4000000u, debug.data()));
    for (ZV_U32 w : debug)
        ASSERT_EQ(0xDDDDDDDDu, w);
}

// One driver takes one system, either ROHC or IPHC, and a refused create must name the reason.
TEST_F(Rohc, SystemCreateRefusals)
{
    ASSERT_EQ(0xB4000000u, system());
    EXPECT_EQ(code(ZV_ERR_ROHC_SYSTEM_EXISTS), system());
    const ZV_iphc_system i = iphc_system();
    EXPECT_EQ(code(ZV_ERR_RESOURCE_CONFLICT), ZV_IphcSystemCreate(0, &i));
    // A system exists at this point, yet the null pointer is what gets reported: the argument is
    // checked before the existing system.
    EXPECT_EQ(code(ZV_ERR_NULL_PTR), ZV_RohcSystemCreate(0, nullptr));
    // A compressor's handle is not a system's. The buffer is null as well, but the error is about
    // the handle.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_RohcDebug(0xB4100001u, nullptr));
}

// A create that runs out of memory halfway must undo the areas it already took and leave the
// driver as if it had not been called.
TEST_F(Rohc, AFailedSystemCreateLeavesNothing)
{
    /* The decompressors (virtual bus 6, the fourth area) cannot be had. */
    fail_vbus(6, 0);
    EXPECT_EQ(code(ZV_ERR_MEMORY_ALLOCATION), system());
    // The injected failure has to be lifted before the last create, which would otherwise fail for
    // the same reason and prove nothing.
    ZVI_MemoryTestFailReset();
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Rohc>(0));
    // With the slot empty the call reports the missing system, although the handle passed has the
    // right form.
    EXPECT_EQ(code(ZV_ERR_ROHC_SYSTEM_NOT_CREATED), compressor());
    EXPECT_EQ(0xB4000000u, system());
}

// Reads the record that the create wrote for the firmware word by word. The parameters get
// distinct values so that a swapped or misplaced field shows up.
TEST_F(Rohc, CompressorRecords)
{
    ASSERT_EQ(0xB4000000u, system(rohc_system(3, 100)));
    ZV_rohc_compressor c = rohc_compressor(7);
    c.profiles = 0x4020;
    c.cid_format = 1;
    c.reserve_cid_0 = 2;
    c.cparam_20 = 0x20;
    c.cparam_21 = 0x21;
    c.cparam_22 = 0x1222;
    c.cparam_24 = 0x3424;
    c.cparam_28 = 0x28282828;
    const ZV_handle h = compressor(c);
    ASSERT_EQ(0xB4100001u, h);
    const uintptr_t rec = rohc_compressor_record(h);
    // The timer is 200 thousandths of the tick rate, counted in units of 2^18 ticks. At
    // 1,000,000,000 ticks, for example, that is 1,000,000 x 200 = 200,000,000, and shifted right
    // by 18 it gives 762.
    const ZV_U32 timer = static_cast<ZV_U32>((uint64_t{tick_rate()} / 1000 * 200) >> 18);
    // Several words pack more than one field. Word 12 is kind 2 over max_cid 7. Word 16 is the
    // profiles 0x4020, the hash shift 0x19 (25), and flags 3: bit 0 from cid_format, bit 1 from
    // the reserved CID 0. Word 32 takes the low bytes of cparam_22 and cparam_24, 0x22 and 0x24.
    // Word 72 points to byte 76 of the same record.
    const std::array<std::pair<ZV_U32, ZV_U32>, 13> words = {{
        {0, 1},
        {12, 0x00020007},
        {16, 0x40201903},
        {32, 0x20212224},
        {36, 0x28282828},
        {48, 0},
        {52, 0},
        {72, zvi::hc::object_address(rohc().compressors, 1) + 76},
        {248, 0},
        {252, timer},
        {4, 0},
        {20, 0},
        {44, 0},
    }};
    for (auto [offset, value] : words)
        EXPECT_EQ(value, zvl_be_load32(rec + offset)) << offset;
    // These are single bytes inside words of which the test checks no other part, so they are
    // loaded as bytes.
    EXPECT_EQ(1u, zvl_be_load8(rec + 31));
    EXPECT_EQ(3u, zvl_be_load8(rec + 66));
    EXPECT_EQ(0u, zvl_be_load8(rec + 67));
    // CIDs run from 0 to max_cid, so max_cid 7 takes 8 contexts and 100 - 8 = 92 remain.
    EXPECT_EQ(92u, rohc().compression_contexts.free);

    /* Without CID 0 reserved (or with max_cid 0) the kind is 1 and flag bit 1 clear. */
    ZV_rohc_compressor plain = rohc_compressor(0);
    // The reservation is asked for again, but with max_cid 0 the one CID there is cannot be set
    // aside, so the record must come out as if it had not been asked for.
    plain.reserve_cid_0 = 2;
    const ZV_handle p = compressor(plain);
    ASSERT_EQ(0xB4100002u, p);
    EXPECT_EQ(0x00010000u, zvl_be_load32(rohc_compressor_record(p) + 12));
    EXPECT_EQ(0x00201900u, zvl_be_load32(rohc_compressor_record(p) + 16));
}

// Runs the limits on a compressor against a small system of 20 contexts. 0x40 and 0x80 are two
// versions of one profile: the system may offer both, a compressor may not use both.
TEST_F(Rohc, CompressorChecks)
{
    ZV_rohc_system s = rohc_system(3, 20);
    s.profiles = 0x40 | 0x80 | 0x20;
    s.features = 0x3;
    ASSERT_EQ(0xB4000000u, system(s));
    // Each case starts from a configuration that would pass and changes just what it is about, so
    // a refusal can be put down to that change.
    auto with = [](auto change) {
        ZV_rohc_compressor c = rohc_compressor(3);
        change(c);
        return c;
    };
    // The expected value is an error code or a handle, as the create returns both through the same
    // type.
    struct Case {
        const char *what;
        ZV_rohc_compressor c;
        ZV_handle expect;
    };
    // The order matters, since the cases share one system. The refused ones take nothing, so 20
    // contexts are still free when 21 are asked for and refused; then 17 are taken, leaving 3, and
    // the last case takes 2. A max_cid of 16384 also exceeds the free contexts, but the CID bound
    // is reported first.
    const Case cases[] = {
        {"both versions of one profile", with([](auto &c) { c.profiles = 0x40 | 0x80; }),
         code(ZV_ERR_ROHC_V1_V2_SAME_PROFILE_UNAVAILABLE)},
        {"a profile the system lacks", with([](auto &c) { c.profiles = 0x200; }), code(ZV_ERR_ROHC_PROFILE_UNAVAILABLE)},
        {"a feature the system lacks", with([](auto &c) { c.features = 0x4; }), code(ZV_ERR_ROHC_FEATURE_UNAVAILABLE)},
        {"small CIDs up to 15", with([](auto &c) { c.max_cid = 16; }), code(ZV_ERR_ROHC_MAX_CID_TOO_LARGE)},
        {"large CIDs up to 16,383", with([](auto &c) { c.cid_format = 1, c.max_cid = 16384; }),
         code(ZV_ERR_ROHC_MAX_CID_TOO_LARGE)},
        {"as many contexts as are free", with([](auto &c) { c.cid_format = 1, c.max_cid = 20; }),
         code(ZV_ERR_ROHC_INSUFFICIENT_COMPRESSION_CONTEXTS)},
        {"16 large CIDs: 17 contexts", with([](auto &c) { c.cid_format = 1, c.max_cid = 16; }), 0xB4100001u},
        {"other formats are not bounded", with([](auto &c) { c.cid_format = 2, c.max_cid = 1; }), 0xB4100002u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expect, compressor(c.c)) << c.what;
    // 20 - 17 - 2 = 1. A refused case that kept contexts would show here.
    EXPECT_EQ(1u, rohc().compression_contexts.free);
    // The configuration passed is itself one that gets refused, yet the handle error comes back,
    // so the handle is checked first. The second handle is the IPHC system's.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_RohcCompressorCreate(0xB4100000u, &cases[0].c));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_RohcCompressorCreate(0xC4000000u, &cases[0].c));
}

// A deleted compressor's contexts and count come back at once, but its index may not be reused
// while the firmware still works on the record. The test sets a delay to look at the time in
// between.
TEST_F(Rohc, DeletedCompressorsComeBackWhenTheFirmwareLetsGo)
{
    ASSERT_EQ(0xB4000000u, system());
    // The commit comes first because a delete posts a command to the firmware, which has to be
    // running to answer it.
    ASSERT_TRUE(commit()) << std::hex << status();
    for (ZV_U32 i = 1; i <= 3; i++)
        ASSERT_EQ(0xB4100000u | i, compressor()) << i;
    EXPECT_EQ(code(ZV_ERR_ROHC_NO_COMPRESSORS), compressor());

    /* The firmware lets go 5 microseconds after the delete command. */
    firmware().release().answer_after(5);
    // The delete returns without waiting for the firmware to let go of the record.
    ASSERT_EQ(ZV_OK, ZV_RohcCompressorDelete(0xB4100002u));
    ASSERT_FALSE(firmware().commands().empty());
    // The command carries the kind and index of the handle in its low 24 bits: 0xB4100002 becomes
    // 0x7A100002.
    EXPECT_EQ(0x7A100002u, firmware().commands().back().command);
    // The free count already includes index 2, so a count above 0 does not promise that a create
    // will succeed.
    EXPECT_EQ(1u, rohc().compressors.free);
    // Index 2 is the one free entry and the firmware still holds it, so the create is refused
    // instead of handing out a record in use.
    EXPECT_EQ(code(ZV_ERR_ROHC_NO_COMPRESSORS), compressor());
    EXPECT_EQ(1u, rohc().compressors.free);
    // Three compressors of 4 contexts leave 88, and the delete brings back 4, which makes 92. The
    // refused create in between has taken none.
    EXPECT_EQ(100u - 3 * 4 + 4, rohc().compression_contexts.free);
    (void)ZVL_Delay(10);
    // The delay of 10 microseconds is longer than the 5 set above, so the same index can now be
    // handed out again.
    EXPECT_EQ(0xB4100002u, compressor());

    /* A second delete of the same index is refused. */
    firmware().release().answer_now();
    ASSERT_EQ(ZV_OK, ZV_RohcCompressorDelete(0xB4100003u));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_RohcCompressorDelete(0xB4100003u));
    // Index 4 lies beyond the 3 objects made; the next handle has the right index range but is a
    // decompressor's.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_RohcCompressorDelete(0xB4100000u | 4));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_RohcCompressorDelete(0xB4200001u));
    // The command function compares the kind given with the one in the handle: kind 2 is a
    // decompressor, the handle a compressor's.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZVI_IwRohcHostCommand(0xB4100001u, 2));
}

// If the firmware never takes the delete command, it may go on using the record, so neither the
// index nor the in-use mark may be given up.
TEST_F(Rohc, AFailedDeleteCommandKeepsTheObject)
{
    ASSERT_EQ(0xB4000000u, system());
    ASSERT_TRUE(commit()) << std::hex << status();
    ASSERT_EQ(0xB4200001u, decompressor());
    chip.block<zsim::Tgu>().host_command().never();
    EXPECT_EQ(code(ZV_ERR_HOST_CMD_FAILED), ZV_RohcDecompressorDelete(0xB4200001u));
    // One of three is still taken, the same count as before the failed delete.
    EXPECT_EQ(2u, rohc().decompressors.free);
    EXPECT_TRUE(zvi::hc::objects_in_use(rohc().decompressors, 1));
}

// The decompressor's counterpart to the compressor record test, with a feedback compressor, which
// must exist before the decompressor that names it.
TEST_F(Rohc, DecompressorRecords)
{
    ASSERT_EQ(0xB4000000u, system(rohc_system(3, 100)));
    ASSERT_EQ(0xB4100001u, compressor());
    ZV_rohc_decompressor d = rohc_decompressor(9);
    d.profiles = 0x8000;
    d.cid_format = 1;
    d.dparam_16 = 0x16;
    d.dparam_17 = 0x17;
    d.dparam_18 = 0x18;
    d.dparam_19 = 0x19;
    d.dparam_24 = 0x24;
    d.dparam_26 = 0x2626;
    d.feedback_compressor = 0xB4100001u;
    const ZV_handle h = decompressor(d);
    ASSERT_EQ(0xB4200001u, h);
    const uintptr_t rec = rohc_decompressor_record(h);
    // Words are big-endian, so the first of several packed parameters is in the highest byte:
    // dparam_16 to dparam_19 make 0x16171819. Word 16 holds the profiles 0x8000, the hash shift
    // 0x19 and cid_format 1. Word 36 points to byte 64 of the same record.
    const std::array<std::pair<ZV_U32, ZV_U32>, 10> words = {{
        {0, 1},
        {4, 0},
        {8, 0},
        {12, 9},
        {16, 0x80001901},
        {20, 1},
        {24, 0x16171819},
        {28, 0x26262401},
        {32, 0},
        {36, zvi::hc::object_address(rohc().decompressors, 1) + 64},
    }};
    for (auto [offset, value] : words)
        EXPECT_EQ(value, zvl_be_load32(rec + offset)) << offset;
    EXPECT_EQ(90u, rohc().decompression_contexts.free);
    // Three ways to name a wrong feedback compressor: an index not created, a decompressor that
    // does exist, and a compressor handle of the IPHC system.
    for (ZV_handle bad : {0xB4100002u, 0xB4200001u, 0xC4100001u}) {
        d.feedback_compressor = bad;
        EXPECT_EQ(code(ZV_ERR_HANDLE), decompressor(d)) << std::hex << bad;
    }
    // 0 stands for no feedback compressor and passes the handle check, so the call gets as far as
    // the contexts: max_cid 90 needs 91, one more than are free.
    d.feedback_compressor = 0;
    d.max_cid = 90;
    d.cid_format = 1;
    EXPECT_EQ(code(ZV_ERR_ROHC_INSUFFICIENT_DECOMPRESSION_CONTEXTS), decompressor(d));
}

// The lookup turns one profile bit into the number of its statistics slot. Both versions of a
// profile share a slot, and a mask with several bits is refused even if each bit is a valid
// profile.
TEST_F(Rohc, ProfilesAndCounters)
{
    struct Case {
        ZV_U32 profile;
        ZV_status expect;
        ZV_U32 index;
    } cases[] = {
        {0, ZV_OK, 10},      {0x20, ZV_OK, 0},    {0x4000, ZV_OK, 1}, {0x8000, ZV_OK, 1},
        {0x1000, ZV_OK, 2},  {0x2000, ZV_OK, 2},  {0x400, ZV_OK, 3},  {0x800, ZV_OK, 3},
        {0x40, ZV_OK, 4},    {0x80, ZV_OK, 4},    {0x200, ZV_OK, 5},
        {0x300, ZV_STATUS_OF(ZV_ERR_ROHC_INVALID_PROFILE), 0},
        {0x20 | 0x40, ZV_STATUS_OF(ZV_ERR_ROHC_INVALID_PROFILE), 0},
    };
    for (const Case &c : cases) {
        ZV_U32 index = 0;
        EXPECT_EQ(c.expect, ZVI_RohcProfileLookup(c.profile, &index)) << std::hex << c.profile;
        EXPECT_EQ(c.index, index) << std::hex << c.profile;
    }

    ASSERT_EQ(0xB4000000u, system());
    const ZV_handle c = compressor(), d = decompressor();
    // A slot is 5 words, or 20 bytes, so profile 0x400 with index 3 starts at byte 60.
    const uintptr_t slot = zvi::hc::object_statistics(rohc().compressors, 1) + 3 * 20u; /* profile 0x400 */
    for (ZV_U32 k = 0; k < 5; k++)
        zvl_be_store32(slot + 4 * k, 100 + k);
    std::array<ZV_U32, 5> counters{};
    ASSERT_EQ(ZV_OK, ZV_RohcCompressorStatistics(c, 0x400, counters.data()));
    // The counters are not returned in memory order: the first two pairs change places, so words
    // 2, 3, 0, 1, 4 are read.
    EXPECT_EQ((std::array<ZV_U32, 5>{102, 103, 100, 101, 104}), counters);
    /* Profile 0: the one general word of the record. */
    zvl_be_store32(rohc_decompressor_record(d) + 32, 0x5A5A);
    // Cleared so that the values of the previous call cannot pass for results of this one.
    counters = {};
    ASSERT_EQ(ZV_OK, ZV_RohcDecompressorStatistics(d, 0, counters.data()));
    EXPECT_EQ((std::array<ZV_U32, 5>{0x5A5A, 0, 0, 0, 0}), counters);
    EXPECT_EQ(code(ZV_ERR_ROHC_INVALID_PROFILE), ZV_RohcCompressorStatistics(c, 0x300, counters.data()));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_RohcCompressorStatistics(0xB4100002u, 0x20, counters.data()));
    EXPECT_EQ(ZV_OK, ZV_RohcCompressorRestart(c));
}

// The create only lays out memory; it is the commit that writes the addresses to the chip and
// fills in the token word of the system area.
TEST_F(Rohc, CommitPointsTheFirmwareAtTheAreas)
{
    ASSERT_EQ(0xB4000000u, system());
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_rohc_system_record &r = rohc();
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    // Register 281 gets the address of the first compression context, past the block in front of
    // it, while 283 gets the plain start of its area.
    const std::array<std::pair<ZV_U32, ZV_U32>, 12> registers = {{
        {293, r.system.address},
        {280, r.compressors.records.address},
        {287, r.compressors.statistics.address},
        {282, r.decompressors.records.address},
        {288, r.decompressors.statistics.address},
        {281, r.compression_contexts.area.address + r.compression_contexts.first},
        {283, r.decompression_contexts.area.address},
        {284, r.classifier_hash.address},
        {291, r.compressor_hash.address},
        {292, r.decompressor_hash.address},
        {290, r.compression_table.address},
        {289, r.debug.address},
    }};
    for (auto [reg, address] : registers) {
        EXPECT_NE(0u, address) << reg;
        EXPECT_EQ(address, ZVI_TaResBGet(ta, reg) & ~7u) << reg; /* the commit added the bus code */
        // The previous check reads the driver's side, this one the simulated chip, so an address
        // that was recorded but not written would fail here.
        EXPECT_EQ(address, chip.block<zsim::ThreadArbiter>().base_reg(reg) & ~7u) << reg;
    }
    const ZVI_token_thread_registry *token = zvi::find<zvi::slot::TokenThread>(0);
    ASSERT_NE(nullptr, token);
    // The first fifo goes in the top byte and the second in the next: 0x21 and 0x22 would give
    // 0x21220000. This is word 6, which was 0 after the create.
    EXPECT_EQ(ZV_U32{token->pool_fifo} << 24 | ZV_U32{token->fifo1} << 16, zvl_be_load32(r.system.host + 24));
    EXPECT_EQ(token->pool_fifo, r.token[0]);
}

// Another module marks a compressor through a function pointer in the system's slot, by driver and
// index instead of by handle.
TEST_F(Rohc, PdcpSlotMarksTheCompressor)
{
    EXPECT_EQ(ZV_OK, ZVI_RohcPdcp(0, 1, 77)); /* no system: nothing to mark */
    ASSERT_EQ(0xB4000000u, system());
    ASSERT_EQ(0xB4100001u, compressor());
    const ZVI_rohc_module *m = zvi::find<zvi::slot::Rohc>(0);
    EXPECT_EQ(ZV_OK, m->pdcp(0, 1, 77));
    EXPECT_EQ(77u, rc::Pdcp::load(rohc_compressor_record(0xB4100001u)));
    // Valid indices are 1 to 3 here. 4 is past the end, and 0 is the list terminator and no
    // object.
    EXPECT_EQ(code(ZV_ERR_HANDLE), m->pdcp(0, 4, 77));
    EXPECT_EQ(code(ZV_ERR_HANDLE), m->pdcp(0, 0, 77));
}

/* ---- IPHC ----------------------------------------------------------------------- */

namespace ic = zvi::iphc::compressor;

// The same set-up as for ROHC, but the system is left to the tests because they need different
// sizes. Handles start with C4.
class Iphc : public HcSystemsTest {
protected:
    void SetUp() override
    {
        HcSystemsTest::SetUp();
        ASSERT_TRUE(hc_up({1, 1, 1, 0, 0}));
    }
    static ZV_handle compressor(const ZV_iphc_compressor &c) { return ZV_IphcCompressorCreate(0xC4000000u, &c); }
    static ZV_handle decompressor(const ZV_iphc_decompressor &d)
    {
        return ZV_IphcDecompressorCreate(0xC4000000u, &d);
    }
};

// 20,000 contexts are enough to reach the CID bound of 16,383 before the contexts run out, so the
// two refusals can be told apart.
TEST_F(Iphc, CompressorsAndDecompressors)
{
    const ZV_iphc_system s = iphc_system(3, 20000);
    ASSERT_EQ(0xC4000000u, ZV_IphcSystemCreate(0, &s));
    EXPECT_EQ(code(ZV_ERR_IPHC_SYSTEM_EXISTS), ZV_IphcSystemCreate(0, &s));
    const ZV_rohc_system r = rohc_system();
    EXPECT_EQ(code(ZV_ERR_RESOURCE_CONFLICT), ZV_RohcSystemCreate(0, &r));

    EXPECT_EQ(code(ZV_ERR_IPHC_MAX_CID_TOO_LARGE), compressor({0x1000, 0, 16384, 0, 0, 0}));
    // The largest max_cid takes 16,384 contexts and leaves 3,616; a max_cid of 3616 then needs
    // 3,617 and just misses.
    const ZV_handle big = compressor({0x1000, 0, 16383, 0, 0, 0});
    ASSERT_EQ(0xC4100001u, big);
    EXPECT_EQ(20000u - 16384, iphc().compression_contexts.free);
    EXPECT_EQ(code(ZV_ERR_IPHC_INSUFFICIENT_COMPRESSION_CONTEXTS), compressor({0, 0, 3616, 0, 0, 0}));

    const ZV_handle c = compressor({0x4000, 5, 9, 0x12, 0x13, 0});
    ASSERT_EQ(0xC4100002u, c);
    const uintptr_t rec = iphc_compressor_record(c);
    EXPECT_EQ(1u, zvl_be_load32(rec));
    EXPECT_EQ(0x00010009u, zvl_be_load32(rec + 12));
    EXPECT_EQ(0x40001100u, zvl_be_load32(rec + 16)); /* 20,001 contexts: Hc 32,768, shift 17 */
    // The fill pattern in the lower three bytes shows that the create writes the top byte alone
    // and leaves the rest of the word as it was.
    EXPECT_EQ(0x01DDDDDDu, zvl_be_load32(rec + 24));
    EXPECT_EQ(0u, zvl_be_load32(rec + 52));
    EXPECT_EQ(0xDDDD00DDu, zvl_be_load32(rec + 64));
    // The two parameters come first, then the mode in the upper three bits of its byte: 5 shifted
    // left by 5 is 0xA0. Mode 2 gives 0x40 in the record below.
    EXPECT_EQ(0x1213A0DDu, zvl_be_load32(rec + 244));
    EXPECT_EQ(0xDDDDDDDDu, zvl_be_load32(rec + 20)); /* not written by the host */
    EXPECT_EQ(0xDDDDDDDDu, zvl_be_load32(rec + 100));
    /* Without mode bit 0 the two parameters are not taken. */
    const ZV_handle c2 = compressor({0, 2, 0, 0x12, 0x13, 0});
    EXPECT_EQ(0xDDDD40DDu, zvl_be_load32(iphc_compressor_record(c2) + 244));

    const ZV_handle d = decompressor({7, 8});
    ASSERT_EQ(0xC4200001u, d);
    const uintptr_t drec = iphc_decompressor_record(d);
    // Word 3 is max_cid 7 and word 4 the hash shift 17 (0x11), without profile bits. Word 7
    // follows the second field, and the decompressor made with 0 there reads 0.
    const std::array<ZV_U32, 8> dwords = {1, 0, 0, 7, 0x1100, 0, 0x01DDDDDD, 0x80000000u};
    for (ZV_U32 k = 0; k < 8; k++)
        EXPECT_EQ(dwords[k], zvl_be_load32(drec + 4 * k)) << k;
    EXPECT_EQ(0xDDDDDDDDu, zvl_be_load32(drec + 32));
    EXPECT_EQ(0u, zvl_be_load32(iphc_decompressor_record(decompressor({7, 0})) + 28));
    EXPECT_EQ(code(ZV_ERR_IPHC_MAX_CID_TOO_LARGE), decompressor({16384, 0}));
}

// The statistics need no firmware, but the delete does, hence the commit before it.
TEST_F(Iphc, CountersAndDeletes)
{
    const ZV_iphc_system s = iphc_system(2, 50);
    ASSERT_EQ(0xC4000000u, ZV_IphcSystemCreate(0, &s));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle c = compressor({0, 0, 3, 0, 0, 0});
    ASSERT_EQ(0xC4100001u, c);
    const uintptr_t stats = zvi::hc::object_statistics(iphc().compressors, 1);
    // Five slots of three words, with the slot in the upper digit and the word in the lower: word
    // 7 is slot 2, word 1, and holds 0x21.
    for (ZV_U32 k = 0; k < 15; k++)
        zvl_be_store32(stats + 4 * k, 0x10 * (k / 3) + k % 3);
    // Slots do not follow the numeric order of the profiles, as 0x2000 comes last. Profile 0 has
    // an ordinary slot here, unlike in ROHC, where it reads a word of the record.
    struct Case {
        ZV_U32 profile;
        std::array<ZV_U32, 3> counters;
    } cases[] = {{0, {0, 1, 2}}, {0x1000, {0x10, 0x11, 0x12}}, {0x4000, {0x20, 0x21, 0x22}},
                 {0x8000, {0x30, 0x31, 0x32}}, {0x2000, {0x40, 0x41, 0x42}}};
    for (const Case &k : cases) {
        std::array<ZV_U32, 3> got{};
        ASSERT_EQ(ZV_OK, ZV_IphcCompressorStatistics(c, k.profile, got.data()));
        EXPECT_EQ(k.counters, got) << std::hex << k.profile;
    }
    std::array<ZV_U32, 3> got{};
    EXPECT_EQ(code(ZV_ERR_IPHC_INVALID_PROFILE), ZV_IphcCompressorStatistics(c, 0x20, got.data()));

    ASSERT_EQ(ZV_OK, ZV_IphcCompressorDelete(c));
    EXPECT_EQ(0x7E100001u, firmware().commands().back().command);
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IphcCompressorDelete(c));
    EXPECT_EQ(50u, iphc().compression_contexts.free);
    // A freed index goes to the end of the list, so index 2 is handed out before index 1 comes
    // round again.
    EXPECT_EQ(0xC4100002u, compressor({0, 0, 3, 0, 0, 0})); /* the free list runs on from its head */
    EXPECT_EQ(0xC4100001u, compressor({0, 0, 3, 0, 0, 0})); /* the firmware let go at once */

    /* The commit's registers: 281 the first context (P bytes in), no compression table. */
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    const ZVI_hc_contexts &cc = iphc().compression_contexts;
    // 50 contexts and number 0 need 8 x 51 = 408 bytes in front, rounded up to 512.
    EXPECT_EQ(cc.area.address + 512u, ZVI_TaResBGet(ta, 281) & ~7u);
    EXPECT_EQ(iphc().debug.address, ZVI_TaResBGet(ta, 289) & ~7u);
    EXPECT_EQ(ZVI_TA_BASE_UNSET(290), ZVI_TaResBGet(ta, 290));

    std::array<ZV_U32, 192> debug{};
    EXPECT_EQ(ZV_OK, ZV_IphcDebug(0xC4000000u, debug.data()));
    EXPECT_EQ(0u, debug[0]);
    // The internal variant takes the driver number instead of a handle and copies the same area,
    // whose last word still has the fill pattern.
    EXPECT_EQ(ZV_OK, ZVI_IphcDebug(0, debug.data()));
    EXPECT_EQ(0xDDDDDDDDu, debug[191]);
}

/* A decompressor's counters come from its own statistics slot, by profile
   as a compressor's; its delete tells the firmware (kind 2) and gives its
   contexts and its index back. */
TEST_F(Iphc, DecompressorCountersAndDelete)
{
    const ZV_iphc_system s = iphc_system(2, 50);
    ASSERT_EQ(0xC4000000u, ZV_IphcSystemCreate(0, &s));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle c = compressor({0, 0, 3, 0, 0, 0});
    const ZV_handle d = decompressor({7, 0});
    ASSERT_EQ(0xC4100001u, c);
    ASSERT_EQ(0xC4200001u, d);
    EXPECT_EQ(50u - 8, iphc().decompression_contexts.free);
    const uintptr_t stats = zvi::hc::object_statistics(iphc().decompressors, 1);
    // The compressor with the same index gets a value that no case expects, so reading the wrong
    // object's statistics cannot go unnoticed.
    const uintptr_t compressor_stats = zvi::hc::object_statistics(iphc().compressors, 1);
    for (ZV_U32 k = 0; k < 15; k++) {
        zvl_be_store32(stats + 4 * k, 0x100 * (k / 3) + k % 3);
        zvl_be_store32(compressor_stats + 4 * k, 0xBAD);
    }
    struct Case {
        ZV_U32 profile;
        std::array<ZV_U32, 3> counters;
    } cases[] = {{0, {0, 1, 2}}, {0x1000, {0x100, 0x101, 0x102}}, {0x4000, {0x200, 0x201, 0x202}},
                 {0x8000, {0x300, 0x301, 0x302}}, {0x2000, {0x400, 0x401, 0x402}}};
    for (const Case &k : cases) {
        std::array<ZV_U32, 3> got{};
        ASSERT_EQ(ZV_OK, ZV_IphcDecompressorStatistics(d, k.profile, got.data()));
        EXPECT_EQ(k.counters, got) << std::hex << k.profile;
    }
    std::array<ZV_U32, 3> got{};
    EXPECT_EQ(code(ZV_ERR_IPHC_INVALID_PROFILE), ZV_IphcDecompressorStatistics(d, 0x20, got.data()));

    // Comparing the number of commands before and after shows that the delete posts exactly one.
    const size_t before = firmware().commands().size();
    ASSERT_EQ(ZV_OK, ZV_IphcDecompressorDelete(d));
    ASSERT_EQ(before + 1, firmware().commands().size());
    EXPECT_EQ(0x7E200001u, firmware().commands().back().command);
    EXPECT_EQ(50u, iphc().decompression_contexts.free);
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IphcDecompressorDelete(d)) << "deleted";
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IphcDecompressorDelete(0xC4000000u)) << "the system's handle";
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IphcDecompressorDelete(0xB4200001u)) << "a ROHC decompressor's";
    EXPECT_EQ(0xC4200002u, decompressor({7, 0})) << "the free list runs on from its head";
    EXPECT_EQ(0xC4200001u, decompressor({7, 0})) << "the index came back";
}

/* Without the IPHC system the decompressor calls name it; the restart of a
   compressor only asks for a driver. */
TEST_F(Iphc, WithoutTheSystemAndTheRestart)
{
    std::array<ZV_U32, 3> got{};
    EXPECT_EQ(code(ZV_ERR_IPHC_SYSTEM_NOT_CREATED), ZV_IphcDecompressorDelete(0xC4200001u));
    EXPECT_EQ(code(ZV_ERR_IPHC_SYSTEM_NOT_CREATED), ZV_IphcDecompressorStatistics(0xC4200001u, 0, got.data()));

    const ZV_iphc_system s = iphc_system(2, 50);
    ASSERT_EQ(0xC4000000u, ZV_IphcSystemCreate(0, &s));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle c = compressor({0, 0, 3, 0, 0, 0});
    ASSERT_EQ(0xC4100001u, c);
    const size_t before = firmware().commands().size();
    const ZV_U32 free_contexts = iphc().compression_contexts.free;
    // The command count and the free contexts are taken before the call, so the test shows that a
    // restart changes neither.
    EXPECT_EQ(ZV_OK, ZV_IphcCompressorRestart(c));
    EXPECT_EQ(before, firmware().commands().size()) << "nothing posted";
    EXPECT_EQ(free_contexts, iphc().compression_contexts.free);
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    // Once the driver is released its state is checked before anything else: the decompressor
    // handle used next was not created in this test, yet the error is about the registry.
    EXPECT_EQ(code(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IphcCompressorRestart(c));
    EXPECT_EQ(code(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IphcDecompressorDelete(0xC4200001u));
    EXPECT_EQ(code(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IphcDecompressorStatistics(0xC4200001u, 0, got.data()));
}

} // namespace
