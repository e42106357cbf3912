// DFC indirect actions: the chip entry a create writes, the uses it holds
// on its aggregation and statistics entry, the order in which indices come
// back, what a modify rewrites under its command bits, and the refusals of
// all three calls, none of which leaves anything behind.
#include <array>
#include <vector>

#include "iw_class_rules/class_rules_fixture.h"
#include "zvl_access.h"

namespace {

class IndirectActions : public ClassRulesTest {
protected:
    static uintptr_t chip_entry(ZV_handle h)
    {
        return actions().host_offset + actions().bus + zvi::handle_index(h) * ZVI_DFC_INDIRECT_ENTRY;
    }
    static std::array<ZV_U8, 16> bytes(ZV_handle h)
    {
        std::array<ZV_U8, 16> out{};
        for (ZV_U32 i = 0; i < 16; i++)
            out[i] = zvl_be_load8(chip_entry(h) + i);
        return out;
    }
    /* An action list of up to four actions. */
    struct List {
        std::vector<ZV_U8> types;
        std::vector<ZV_dfc_indirect_param> params;
        ZV_dfc_indirect_action cfg() const
        {
            return ZV_dfc_indirect_action{static_cast<ZV_U8>(types.size()), types.data(), params.data()};
        }
        List &add(ZV_U8 type, ZV_dfc_indirect_param p = {})
        {
            types.push_back(type);
            params.push_back(p);
            return *this;
        }
    };
    static ZV_dfc_indirect_param word(ZV_U32 w)
    {
        ZV_dfc_indirect_param p{};
        p.words[0] = w;
        return p;
    }
    static ZV_dfc_indirect_param mac(bool apply)
    {
        ZV_dfc_indirect_param p{};
        const ZV_U8 m[7] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, static_cast<ZV_U8>(apply ? 1 : 0)};
        for (int i = 0; i < 7; i++)
            p.bytes[i] = m[i];
        return p;
    }
    ZV_handle create(const List &l)
    {
        const ZV_dfc_indirect_action c = l.cfg();
        return ZV_IwDfcIndirectActionCreate(0, &c);
    }
    ZV_status modify(ZV_handle h, ZV_U32 command, const List &l)
    {
        const ZV_dfc_indirect_action c = l.cfg();
        return ZV_IwDfcIndirectActionModify(h, command, &c);
    }
    ZV_handle stat_ = 0;
    void SetUp() override
    {
        ClassRulesTest::SetUp();
        stat_ = ZV_IwFlowStatisticsTableCreate(0, ZV_IW_FLOW_STAT_TABLE_RULE);
        ASSERT_EQ(0x78000000u, stat_);
    }
};

TEST_F(IndirectActions, CreateWritesTheEntryAndTakesItsUses)
{
    ZV_dfc_indirect_param t17{};
    t17.bytes[0] = 0x5A;
    const ZV_handle h = create(List{}
                                   .add(ZV_DFC_INDIRECT_FORWARD, word(agg_[1]))
                                   .add(ZV_DFC_INDIRECT_STATS, word(stat_))
                                   .add(ZV_DFC_INDIRECT_TYPE_1)
                                   .add(ZV_DFC_INDIRECT_TYPE_17, t17));
    ASSERT_EQ(0x78100000u, h);
    const ZV_U16 agg = agg_[1] & 0xFFFF;
    const std::array<ZV_U8, 16> want = {0xCA, 0x00, ZV_U8(agg >> 8), ZV_U8(agg), 0, 0, 0, 0, 0x5A, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(want, bytes(h));
    EXPECT_EQ(1u, committed(agg_[1]));
    EXPECT_EQ(1u, stats().entries[0].uses);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DFC_RULES_NOT_DELETED_FOR_THIS_STAT_HANDLE),
              ZV_IwFlowStatisticsTableDelete(stat_, ZV_IW_FLOW_STAT_TABLE_RULE));

    /* MAC replace, applied: flag 0x400, two bytes at 10, four at 12; type 6 alone: flags 0. */
    const ZV_handle m = create(List{}.add(ZV_DFC_INDIRECT_MAC_REPLACE, mac(true)));
    const std::array<ZV_U8, 16> mac_want = {0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(mac_want, bytes(m));
    const ZV_handle six = create(List{}.add(ZV_DFC_INDIRECT_TYPE_6));
    ASSERT_EQ(0x78100002u, six);
    EXPECT_EQ(0u, zvl_be_load16(chip_entry(six)));

    EXPECT_EQ(ZV_OK, ZV_IwDfcIndirectActionDelete(h));
    EXPECT_EQ(0u, committed(agg_[1]));
    EXPECT_EQ(0u, stats().entries[0].uses);
    EXPECT_EQ(ZV_OK, ZV_IwFlowStatisticsTableDelete(stat_, ZV_IW_FLOW_STAT_TABLE_RULE));
}

TEST_F(IndirectActions, RefusalsTakeNothing)
{
    ZV_dfc_indirect_param log{};
    log.halves[0] = 7;
    struct Case {
        const char *what;
        List list;
        ZV_U32 expected;
    };
    const std::vector<Case> cases = {
        {"no action", List{}, ZV_INVALID_IW_NUM_OF_ACTIONS_IN_FLOW},
        {"type 3", List{}.add(3), ZV_INVALID_IW_DFC_OPERATION},
        {"forward to 0", List{}.add(ZV_DFC_INDIRECT_FORWARD, word(0)), ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"forward to a free index", List{}.add(ZV_DFC_INDIRECT_FORWARD, word(agg_[1] + 2)),
         ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"statistics 0", List{}.add(ZV_DFC_INDIRECT_STATS, word(0)), ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE},
        {"statistics not taken", List{}.add(ZV_DFC_INDIRECT_STATS, word(stat_ + 1)),
         ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE},
        {"log without logging", List{}.add(ZV_DFC_INDIRECT_LOG, log), ZV_ERR_IW_LOG_MODULE_IS_DISABLED},
        {"MAC with a filter mask", List{}.add(ZV_DFC_INDIRECT_FORWARD, word(agg_[0])).add(ZV_DFC_INDIRECT_FILTER_MASK, word(1)).add(ZV_DFC_INDIRECT_MAC_REPLACE, mac(true)),
         ZV_ERR_IW_MAC_REPLACE_CANT_BE_ASSOCIATED_WITH_FILTER_MASK},
    };
    const ZV_S32 head = actions().head;
    for (const Case &c : cases) {
        EXPECT_EQ(ZV_STATUS_OF(c.expected), create(c.list)) << c.what;
        EXPECT_EQ(head, actions().head) << c.what;
    }
    EXPECT_EQ(0u, committed(agg_[0]));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_IwDfcIndirectActionCreate(0, nullptr));
    const ZV_dfc_indirect_action no_lists{1, nullptr, nullptr};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_IwDfcIndirectActionCreate(0, &no_lists));
    /* A MAC address not applied does not clash with the mask. */
    EXPECT_EQ(0x78100000u, create(List{}.add(ZV_DFC_INDIRECT_FILTER_MASK, word(1)).add(ZV_DFC_INDIRECT_MAC_REPLACE, mac(false))));

    const List one = List{}.add(ZV_DFC_INDIRECT_TYPE_1);
    const ZV_handle taken = 0x78100000u;
    struct HandleCase {
        const char *what;
        ZV_handle h;
    };
    for (const HandleCase &c : {HandleCase{"subtype 0", 0x78000000u}, HandleCase{"class 29", 0x74100000u},
                                HandleCase{"index outside the table", 0x78100000u | kActions},
                                HandleCase{"not taken", 0x78100001u}}) {
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), modify(c.h, ZV_DFC_INDIRECT_CMD_TYPE_1, one)) << c.what;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwDfcIndirectActionDelete(c.h)) << c.what;
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_IwDfcIndirectActionModify(taken, 1, nullptr));
}

TEST_F(IndirectActions, FreedIndicesComeBackLast)
{
    const List one = List{}.add(ZV_DFC_INDIRECT_TYPE_1);
    const ZV_handle a = create(one), b = create(one);
    ASSERT_EQ(0x78100000u, a);
    ASSERT_EQ(0x78100001u, b);
    ASSERT_EQ(ZV_OK, ZV_IwDfcIndirectActionDelete(a));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwDfcIndirectActionDelete(a));
    EXPECT_EQ(0x78100002u, create(one));
    EXPECT_EQ(0x78100000u, create(one));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_NO_FREE_DFC_INDIRECT_ACTION_TABLE), create(one));
}

TEST_F(IndirectActions, ModifyRewritesOnlyWhatItsCommandNames)
{
    const ZV_handle h = create(List{}.add(ZV_DFC_INDIRECT_FORWARD, word(agg_[0])).add(ZV_DFC_INDIRECT_FILTER_MASK, word(0xF0)));
    ASSERT_EQ(0x78100000u, h);
    const std::array<ZV_U8, 16> before = bytes(h);
    EXPECT_EQ(0x90u, before[0]);

    /* Listed, but their bits clear: nothing changes. */
    const List again = List{}.add(ZV_DFC_INDIRECT_FORWARD, word(agg_[1])).add(ZV_DFC_INDIRECT_FILTER_MASK, word(0));
    ASSERT_EQ(ZV_OK, modify(h, ZV_DFC_INDIRECT_CMD_TYPE_1, again));
    EXPECT_EQ(before, bytes(h));
    EXPECT_EQ(1u, committed(agg_[0]));

    /* The forward moves its use; a mask of 0 clears the flag but is written. */
    ASSERT_EQ(ZV_OK, modify(h, ZV_DFC_INDIRECT_CMD_FORWARD | ZV_DFC_INDIRECT_CMD_FILTER_MASK, again));
    EXPECT_EQ(0u, committed(agg_[0]));
    EXPECT_EQ(1u, committed(agg_[1]));
    EXPECT_EQ(0x8000u, zvl_be_load16(chip_entry(h)));
    EXPECT_EQ(agg_[1] & 0xFFFF, zvl_be_load16(chip_entry(h) + 2));
    EXPECT_EQ(0u, zvl_be_load32(chip_entry(h) + 12));

    /* A forward of 0 lets go; statistics join and leave the same way. */
    ASSERT_EQ(ZV_OK, modify(h, ZV_DFC_INDIRECT_CMD_FORWARD | ZV_DFC_INDIRECT_CMD_STATS,
                            List{}.add(ZV_DFC_INDIRECT_FORWARD, word(0)).add(ZV_DFC_INDIRECT_STATS, word(stat_))));
    EXPECT_EQ(0u, committed(agg_[1]));
    EXPECT_EQ(1u, stats().entries[0].uses);
    EXPECT_EQ(0x4000u, zvl_be_load16(chip_entry(h)));
    ASSERT_EQ(ZV_OK, modify(h, ZV_DFC_INDIRECT_CMD_STATS, List{}.add(ZV_DFC_INDIRECT_STATS, word(0))));
    EXPECT_EQ(0u, stats().entries[0].uses);

    /* A refused modify leaves entry and uses as they were. */
    ASSERT_EQ(ZV_OK, modify(h, ZV_DFC_INDIRECT_CMD_FILTER_MASK | ZV_DFC_INDIRECT_CMD_FORWARD,
                            List{}.add(ZV_DFC_INDIRECT_FILTER_MASK, word(3)).add(ZV_DFC_INDIRECT_FORWARD, word(agg_[0]))));
    const std::array<ZV_U8, 16> set = bytes(h);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MAC_REPLACE_CANT_BE_ASSOCIATED_WITH_FILTER_MASK),
              modify(h, ZV_DFC_INDIRECT_CMD_MAC_REPLACE | ZV_DFC_INDIRECT_CMD_FORWARD,
                     List{}.add(ZV_DFC_INDIRECT_FORWARD, word(agg_[1])).add(ZV_DFC_INDIRECT_MAC_REPLACE, mac(true))));
    EXPECT_EQ(set, bytes(h));
    EXPECT_EQ(1u, committed(agg_[0]));
    EXPECT_EQ(0u, committed(agg_[1]));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_LOG_MODULE_IS_DISABLED),
              modify(h, ZV_DFC_INDIRECT_CMD_LOG, List{}.add(ZV_DFC_INDIRECT_TYPE_1)));
    EXPECT_EQ(ZV_STATUS_OF(ZV_INVALID_IW_NUM_OF_ACTIONS_IN_FLOW), modify(h, ZV_DFC_INDIRECT_CMD_FORWARD, List{}));

    ASSERT_EQ(ZV_OK, ZV_IwDfcIndirectActionDelete(h));
    EXPECT_EQ(0u, committed(agg_[0]));
}

} // namespace
