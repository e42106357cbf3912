// Generic priority mapping tables on bridgedemo's chip with the GPMT
// feature flag. Entries are read through TA base 417, as the firmware finds
// the tables.
#include <gtest/gtest.h>

#include <array>

#include "core/zvi_capability.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_gpmt.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_iw_gpmt.h"
#include "zvl_access.h"

namespace {

// Creates and modifies priority mapping tables and compares the handles, the codes and the four
// words of single entries in chip memory. The table count goes into iw_config_ before system init,
// the commit makes the list of free tables usable, and only then can a table be created; up does
// the first two steps in one call. plain supplies a table with known contents, tests change a copy
// of it, and entry reads back what reached the chip.
constexpr ZV_status gpmt_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

class Gpmt : public SystemTest {
protected:
    // The flag and the count must be set before sys_init, which reads them and itself refuses a
    // count that is too large.
    void init(ZV_U16 tables)
    {
        iw_config_.feature_flags |= ZV_IW_FEATURE_GPMT;
        iw_config_.gpmt_tables = tables;
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    }
    void up(ZV_U16 tables)
    {
        init(tables);
        ASSERT_TRUE(commit()) << std::hex << status();
    }
    /* Every entry: enqueuing priority p, mapped value 100 + p, no remarking. */
    static ZV_iw_gpmt plain(ZV_U8 priorities = 16)
    {
        // Zeroing clears the remark types and values in all four slots. That matters because slots
        // are checked even when an entry does not ask for remarking.
        ZV_iw_gpmt g{};
        g.priorities = priorities;
        // All 48 entries are filled even when fewer priorities are declared. Priority p with
        // colour c sits at p * 3 + c, so priority 2, colour 1 is entries[7].
        for (ZV_U32 p = 0; p < 16; p++)
            for (ZV_U32 c = 0; c < 3; c++)
                g.entries[p * 3 + c] = ZV_iw_gpmt_entry{ZV_IW_GPMT_ENQUEUE_PRIORITY | ZV_IW_GPMT_MAPPED_VALUE,
                                                        {}, {}, static_cast<ZV_U8>(p), static_cast<ZV_U16>(100 + p)};
        return g;
    }
    // On the chip a priority takes 64 bytes, room for four colours of 16 bytes, unlike the three
    // per priority in the configuration. Table 1, priority 2, colour 1 is at 1024 + 128 + 16 =
    // 1168.
    std::array<ZV_U32, 4> entry(ZV_handle h, ZV_U32 p, ZV_U32 c)
    {
        const ZV_U32 bus = ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), ZVI_GPMT_TA) & ~7u;
        const uintptr_t at = ZVI_get_host_from_zelbus(0, ZVI_GPMT_VBUS, bus) + (h & 0xFFFF) * 1024 + p * 64 + c * 16;
        return {zvl_be_load32(at), zvl_be_load32(at + 4), zvl_be_load32(at + 8), zvl_be_load32(at + 12)};
    }
};

TEST_F(Gpmt, TheTableCountAtSystemInit)
{
    iw_config_.feature_flags |= ZV_IW_FEATURE_GPMT;
    iw_config_.gpmt_tables = 257;
    zdrv_test::ErrorCapture errors;
    EXPECT_FALSE(sys_init(default_context()));
    EXPECT_EQ(gpmt_err(ZV_ERR_IW_GPMT_MAPPING_TABLES_MAXIMUM_EXCEEDED), status());
    // The failed init has to be released before up can run sys_init again in the same test.
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    up(256);
    EXPECT_EQ(1u, ZVI_IwGenericPriorityMapIsEnable(0));
    EXPECT_EQ(256u, ZVI_IwGenericPriorityMapResourcesGet(0)->tables);
    const ZV_iw_gpmt g = plain();
    // Table handles count from index 0.
    EXPECT_EQ(0x78800000u, ZV_IwGenericPriorityMapCreate(0, &g));
    EXPECT_EQ(0x78800001u, ZV_IwGenericPriorityMapCreate(0, &g));
}

TEST_F(Gpmt, CreateBeforeTheCommitAndBeyondTheTables)
{
    init(2);
    zdrv_test::ErrorCapture errors;
    const ZV_iw_gpmt g = plain();
    EXPECT_EQ(gpmt_err(ZV_ERR_IW_GPMT_FREE_TABLE_LIST_NOT_ALLOCATED), ZV_IwGenericPriorityMapCreate(0, &g));
    EXPECT_EQ(gpmt_err(ZV_ERR_IW_GPMT_FREE_TABLE_LIST_NOT_ALLOCATED), ZV_IwGenericPriorityMapModify(0x78800000u, 1, &g));
    ASSERT_TRUE(commit()) << std::hex << status();
    // With the list in place the same handle is now judged by its table, so the code differs from
    // the one before the commit.
    EXPECT_EQ(gpmt_err(ZV_ERR_IW_GPMT_INVALID_HANDLE), ZV_IwGenericPriorityMapModify(0x78800000u, 1, &g))
        << "a table not created";
    const ZV_handle a = ZV_IwGenericPriorityMapCreate(0, &g);
    ZV_iw_gpmt bad = g;
    // Entry 4 is priority 1, colour 1. Without flags it has no enqueuing priority, and one such
    // entry refuses the whole table.
    bad.entries[4].flags = 0;
    EXPECT_EQ(gpmt_err(ZV_ERR_IW_GPMT_ENQUEUING_PRIORITY_VALUE_UNINITIALIZED), ZV_IwGenericPriorityMapCreate(0, &bad));
    const ZV_handle b = ZV_IwGenericPriorityMapCreate(0, &g);
    EXPECT_EQ(0x78800001u, b) << "the refused create gave its table back";
    // a and b hold both configured tables, so a valid configuration finds none left.
    EXPECT_EQ(gpmt_err(ZV_ERR_NO_FREE_IW_GPMT), ZV_IwGenericPriorityMapCreate(0, &g));
    EXPECT_EQ(gpmt_err(ZV_ERR_CONFIG), ZV_IwGenericPriorityMapCreate(0, nullptr));
    EXPECT_EQ(gpmt_err(ZV_ERR_ZELVANE), ZV_IwGenericPriorityMapCreate(1u << 18, &g));
    // The index is that of a live table and only the upper half is wrong, so the handle's kind is
    // checked too.
    EXPECT_EQ(gpmt_err(ZV_ERR_IW_GPMT_INVALID_HANDLE), ZV_IwGenericPriorityMapModify(0x78700000u | (a & 0xFFFF), 1, &g));
    EXPECT_EQ(gpmt_err(ZV_ERR_IW_GPMT_INVALID_HANDLE), ZV_IwGenericPriorityMapModify(0x78800002u, 1, &g));
    // The values just outside the legal range of 1 to 16, each with its own code.
    for (ZV_U8 n : {ZV_U8{0}, ZV_U8{17}}) {
        ZV_iw_gpmt k = g;
        k.priorities = n;
        EXPECT_EQ(gpmt_err(n ? ZV_ERR_IW_GPMT_PRIORITY_ENTRIES_MAXIMUM_EXCEEDED : ZV_ERR_IW_GPMT_PRIORITY_ENTRIES_NUM_NOT_SET),
                  ZV_IwGenericPriorityMapModify(a, 0xFFFF, &k));
    }
}

TEST_F(Gpmt, AChipWithoutTables)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    // Taking the capability away after system init makes the direct initialise call return ZV_OK
    // without making resources. Create and modify then fail with different codes.
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_IW_PRIORITY_MAP, 0));
    ASSERT_EQ(ZV_OK, ZVI_IwGenericPriorityMapInitialize(0, 4)) << "nothing to do";
    ASSERT_TRUE(commit()) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    const ZV_iw_gpmt g = plain();
    EXPECT_EQ(gpmt_err(ZV_ERR_IW_GPMT_RESOURCES_NOT_ALLOCATED), ZV_IwGenericPriorityMapCreate(0, &g));
    EXPECT_EQ(gpmt_err(ZV_ERR_ZDRV), ZV_IwGenericPriorityMapModify(0x78800000u, 1, &g));
    EXPECT_EQ(0u, ZVI_IwGenericPriorityMapIsEnable(0));
}

TEST_F(Gpmt, RemarkTypesBySlotAndValue)
{
    up(1);
    // A row with code 0 must be accepted and gives the expected second and third words of the
    // entry; in a refused row those two stay 0 and are not compared.
    struct Case {
        const char *what;
        std::array<ZV_U8, 4> types, values;
        ZV_U32 code, word = 0, mask = 0;
    };
    // In the first row the values 1, 2, 3 and 4 land at bits 20, 16, 8 and 0, beside bits that
    // depend on type and slot: together 0x0312D304. In the second row the value 3 is stored as 6,
    // one bit to the left.
    const Case cases[] = {
        {"type 1 in every slot", {1, 1, 1, 1}, {1, 2, 3, 4}, 0,
         0x2100000u | 0x1020000u | 0x8300u | 0x5004u, 0x3FFFFFFFu},
        {"type 2 shifts its value", {0, 0, 2, 0}, {0, 0, 3, 0}, 0, 0x8600u, 0x8F00u},
        {"type 4 in slot 1", {4, 0, 0, 0}, {7, 0, 0, 0}, 0, 0x20E00000u, 0x22E00000u},
        {"type 9 in slot 2 with type 10", {0, 9, 0, 10}, {0, 15, 0, 63}, 0, 0x0C0F203Fu, 0x0D0F70FFu},
        {"type 13 is not bounded", {0, 0, 0, 13}, {0, 0, 0, 200}, 0, 0x10C8u, 0x70FFu},
        {"type 4 in slot 2", {0, 4, 0, 0}, {0, 1, 0, 0}, ZV_ERR_IW_GPMT_PROFILE_ILLEGAL_TYPE},
        {"type 14", {14, 0, 0, 0}, {0, 0, 0, 0}, ZV_ERR_IW_GPMT_PROFILE_ILLEGAL_TYPE},
        {"type 10 value 64", {0, 0, 0, 10}, {0, 0, 0, 64}, ZV_ERR_IW_GPMT_PROFILE_ILLEGAL_VALUE},
        {"type 1 value 16", {1, 0, 0, 0}, {16, 0, 0, 0}, ZV_ERR_IW_GPMT_PROFILE_ILLEGAL_VALUE},
    };
    const ZV_iw_gpmt base = plain(1);
    const ZV_handle h = ZV_IwGenericPriorityMapCreate(0, &base);
    ASSERT_EQ(0x78800000u, h);
    // 0x64 is the mapped value 100 of priority 0; the remaining words are 0 without remarking.
    EXPECT_EQ((std::array<ZV_U32, 4>{0xA0000064u, 0, 0, 0}), entry(h, 0, 2));
    zdrv_test::ErrorCapture errors;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ZV_iw_gpmt g = base;
        ZV_iw_gpmt_entry &e = g.entries[1];
        e.flags |= ZV_IW_GPMT_PREFIX_REMARKING;
        for (ZV_U32 s = 0; s < 4; s++) {
            e.remark_types[s] = k.types[s];
            e.remark_values[s] = k.values[s];
        }
        // An accepted row stays on the chip, so a refused one is compared with what the row before
        // it left, not with base.
        const auto before = entry(h, 0, 1);
        if (k.code) {
            EXPECT_EQ(gpmt_err(k.code), ZV_IwGenericPriorityMapModify(h, 1, &g));
            EXPECT_EQ(before, entry(h, 0, 1));
        } else {
            ASSERT_EQ(ZV_OK, ZV_IwGenericPriorityMapModify(h, 1, &g));
            // Remarking adds 0x40000000 to the first word: 0xA0000064 becomes 0xE0000064.
            EXPECT_EQ((std::array<ZV_U32, 4>{0xE0000064u, k.word, k.mask, 0}), entry(h, 0, 1));
        }
    }
    /* Slots are checked even without remarking; flags above 7 are refused. */
    ZV_iw_gpmt g = base;
    g.entries[0].remark_types[1] = 4;
    EXPECT_EQ(gpmt_err(ZV_ERR_IW_GPMT_PROFILE_ILLEGAL_TYPE), ZV_IwGenericPriorityMapModify(h, 1, &g));
    g = base;
    g.entries[2].flags = 9;
    EXPECT_EQ(gpmt_err(ZV_ERR_CONFIG), ZV_IwGenericPriorityMapModify(h, 1, &g));
}

TEST_F(Gpmt, ModifyRewritesOnlyTheMaskedPriorities)
{
    up(1);
    const ZV_iw_gpmt g = plain(16);
    const ZV_handle h = ZV_IwGenericPriorityMapCreate(0, &g);
    ZV_iw_gpmt m = g;
    // Only the enqueuing priority changes, so a rewritten entry differs from an untouched one in
    // that field alone.
    for (ZV_iw_gpmt_entry &e : m.entries)
        e.enqueue_priority = 9;
    // Bit p of the mask selects priority p. Bit 0 rewrites the three colours of priority 0 to
    // 0xA0090064, while priority 1 keeps 0xA0010065: priority 1, value 101.
    ASSERT_EQ(ZV_OK, ZV_IwGenericPriorityMapModify(h, 0x0001, &m));
    for (ZV_U32 c = 0; c < 3; c++) {
        EXPECT_EQ(0xA0090064u, entry(h, 0, c)[0]) << c;
        EXPECT_EQ(0xA0010065u, entry(h, 1, c)[0]) << "priority 1 untouched";
    }
    EXPECT_EQ(0u, entry(h, 0, 3)[0]) << "colour 3 is never written";
    /* Priorities at or above n stay as they were. */
    m.priorities = 1;
    // The mask names all 16 priorities but only one is declared, so priority 15 keeps its own 15
    // (0x0F) and 115 (0x73).
    ASSERT_EQ(ZV_OK, ZV_IwGenericPriorityMapModify(h, 0xFFFF, &m));
    EXPECT_EQ(0xA00F0073u, entry(h, 15, 0)[0]);
}

} // namespace
