// Payload header suppression: the system, rule entries as the firmware reads
// them, uplink tables, the classifier's use counts through the module table,
// the detach at aggregation delete, and the PHS statistics.
#include <gtest/gtest.h>

#include <random>

#include "core/system/zvi_services.h"
#include "iw_phs/phs_fixture.h"

namespace {

// Checks payload header suppression from the creation of its system to its statistics. A test
// usually brings the chip up with a PHS configuration, creates WiMAX transport aggregations with a
// direction and a highest PHSI, and adds rules to them. It then compares the driver's own
// attachment records with the rule entries and uplink tables in the chip's memory. Order matters
// throughout: the system is created before the commit, aggregations after it, and teardown runs
// backwards, with classifier uses released before a rule is deleted and rules deleted before their
// aggregation.
class PhsSystem : public PhsTest {};

TEST_F(PhsSystem, CreateChecksAndTheCommitLaysOutEveryTable)
{
    // PhsTest::up would create the PHS system and commit in one go. The base class's up leaves
    // both to the test, which needs to try creates before and after the commit.
    ASSERT_TRUE(FlowAggTest::up(8));
    const ZV_phs_system c{4, 3, 2, 16};
    EXPECT_EQ(code(ZV_ERR_ZELVANE), ZV_PhsSystemCreate(4, &c));
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_PhsSystemCreate(0, nullptr));
    EXPECT_EQ(0x8C800000u, ZV_PhsSystemCreate(0, &c));
    EXPECT_EQ(code(ZV_ERR_DUPLICATE), ZV_PhsSystemCreate(0, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(code(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_PhsSystemCreate(0, &c));

    const ZVI_phs_module *m = module();
    ASSERT_NE(nullptr, m);
    EXPECT_NE(0u, m->ul.table);
    EXPECT_NE(0u, m->dl.table);
    EXPECT_EQ(0u, m->ul.table % 16);
    /* Each table its own slice of the area. */
    EXPECT_EQ(m->area, m->table_records[0].address);
    // A table has 16 slots of 4 bytes, one for each PHSI, so the second starts 64 bytes after the
    // first.
    EXPECT_EQ(m->area + 16 * 4, m->table_records[1].address);
}

TEST_F(PhsSystem, AggregationsWithPhsNeedTheSystemAndRoomInTheTables)
{
    // Two uplink rules, no downlink rules and a single table of 16 slots. Direction 1 is downlink
    // and fails for lack of rules; a highest PHSI of 16 fails because the slots cover only 0 to
    // 15.
    ASSERT_TRUE(up({2, 0, 1, 16}));
    EXPECT_EQ(code(ZV_ERR_PHS_NO_DL_RULES), create(wimax(1, 3)));
    EXPECT_EQ(code(ZV_ERR_PHS_NO_UL_RULES), create(wimax(ZV_PHS_UPLINK, 16)));
    const ZV_handle a = create(wimax(ZV_PHS_UPLINK, 15));
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    // A table belongs to one aggregation as a whole, so this create fails although it needs only
    // PHSI 0 and 1 and no rule has been added yet.
    EXPECT_EQ(code(ZV_ERR_NO_FREE_PHS), create(wimax(ZV_PHS_UPLINK, 1)));
    /* The FIWT names the table, PHS on, uplink. */
    EXPECT_EQ(module()->table_records[0].address, fiwt_word(a, 60));
    EXPECT_EQ(15u, fiwt_byte(a, 59));
    EXPECT_EQ(1u << 20, fiwt_word(a, 8) & (3u << 19));
    /* Its delete gives the table back. */
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a));
    EXPECT_EQ(kWimax, zvi::handle_subtype(create(wimax(ZV_PHS_UPLINK, 1))));
}

TEST_F(PhsSystem, WithoutTheSystemPhsIsRefusedButPlainAggregationsWork)
{
    ASSERT_TRUE(up({}, false));
    EXPECT_EQ(code(ZV_ERR_PHS_SYSTEM_UNINITIALIZED), create(wimax(ZV_PHS_UPLINK, 1)));
    EXPECT_EQ(kWimax, zvi::handle_subtype(create(wimax())));
}

class PhsRules : public PhsTest {};

/* The mask's effect on the entry: effective size, bytes sent, and what is
   copied. */
TEST_F(PhsRules, EntryBytesFollowTheMask)
{
    ASSERT_TRUE(up());
    const ZV_handle a = create(wimax(1, 15));
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    struct Case {
        ZV_U8 size;
        std::vector<ZV_U8> mask;
        // Mask bits count from the top of each byte. The effective size is one past the last set
        // bit within size, and sent is the number of clear bits before that point. 0xA0 sets bits
        // 0 and 2, giving 3 and 1; the mask 0x00 0x10 sets only bit 11, giving 12 and 11.
        ZV_U32 effective, sent;
    } cases[] = {
        {4, {0xA0}, 3, 1},          /* bits 0 and 2 set: byte 1 is sent */
        {4, {0x00}, 0, 0},          /* nothing suppressed: nothing copied */
        {0, {0xFF}, 0, 0},          /* an empty rule */
        {4, {0x0F}, 0, 0},          /* set bits beyond the size do not count */
        {12, {0x00, 0x10}, 12, 11}, /* the last bit in the second mask byte */
        {64, std::vector<ZV_U8>(8, 0xFF), 64, 0},
    };
    // Rules stay in place from case to case, so each case takes a new PHSI; a used one would be
    // refused. The six cases fit in the eight downlink rules and below the highest PHSI, 15.
    ZV_U8 phsi = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "size " << int(c.size) << " mask " << int(c.mask[0]));
        const ZV_phs_rule r = rule(phsi, c.size, c.mask, 1);
        ASSERT_EQ(ZV_OK, ZV_PhsAdd(0, a, &r));
        const uintptr_t e = rule_entry(1, attachment(a)->items[phsi].rule);
        // Entry layout as checked here: a first byte of 0xC0 for a live rule with phsv 1, the
        // PHSI, the effective size, the bytes sent, 8 mask bytes from byte 4, 64 field bytes from
        // byte 12, and a zero word at 76.
        EXPECT_EQ(0xC0u, zvl_be_load8(e));
        EXPECT_EQ(phsi, zvl_be_load8(e + 1));
        EXPECT_EQ(c.effective, zvl_be_load8(e + 2));
        EXPECT_EQ(c.sent, zvl_be_load8(e + 3));
        for (ZV_U32 n = 0; n < 64; n++)
            EXPECT_EQ(n < c.effective ? 0x10 + n : 0u, zvl_be_load8(e + 12 + n)) << n;
        // Mask bytes are copied only as far as the effective size reaches: 12 needs two bytes, 3
        // needs one. The remaining bytes must read zero, as must field bytes past the effective
        // size.
        const ZV_U32 mask_bytes = c.effective ? (c.effective + 7) / 8 : 0;
        for (ZV_U32 n = 0; n < 8; n++)
            EXPECT_EQ(n < mask_bytes ? c.mask[n] : 0u, zvl_be_load8(e + 4 + n)) << n;
        EXPECT_EQ(0u, zvl_be_load32(e + 76));
        phsi++;
    }
    // One more than the 64 field bytes an entry holds. The PHSI is free and in range, so the size
    // is the only reason to refuse.
    const ZV_phs_rule big = rule(phsi, 65, {0xFF});
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_PhsAdd(0, a, &big));
    ZV_phs_rule no_field = rule(phsi, 4, {0xF0});
    no_field.phsf = nullptr;
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_PhsAdd(0, a, &no_field));
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_PhsAdd(0, a, nullptr));
}

/* The effective size and bytes sent against a plain reference over random masks. */
TEST_F(PhsRules, MaskScanMatchesAReference)
{
    ASSERT_TRUE(up({8, 8, 2, 16}));
    const ZV_handle a = create(wimax(1, 1));
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    // The seed is fixed and the standard defines this generator's output, so a failing round
    // number leads to the same mask on every run.
    std::mt19937 random(79);
    for (int round = 0; round < 40; round++) {
        std::vector<ZV_U8> mask(8);
        // Every third round keeps only the first and last bit of each byte, which gives sparse
        // masks whose last set bit falls on a byte's edge.
        for (ZV_U8 &b : mask)
            b = static_cast<ZV_U8>(random() & (round % 3 ? 0xFF : 0x81));
        const ZV_U8 size = static_cast<ZV_U8>(random() % 65);
        // Starting at -1 makes a mask with no set bit within size come out as effective size 0
        // with nothing sent, since the second loop then does not run.
        int last = -1, clear = 0;
        for (int n = 0; n < size; n++)
            if (mask[n / 8] >> (7 - n % 8) & 1)
                last = n;
        for (int n = 0; n <= last; n++)
            clear += !(mask[n / 8] >> (7 - n % 8) & 1);
        const ZV_phs_rule r = rule(1, size, mask);
        ASSERT_EQ(ZV_OK, ZV_PhsAdd(0, a, &r));
        const uintptr_t e = rule_entry(1, attachment(a)->items[1].rule);
        EXPECT_EQ(ZV_U32(last + 1), zvl_be_load8(e + 2)) << "round " << round;
        EXPECT_EQ(ZV_U32(clear), zvl_be_load8(e + 3)) << "round " << round;
        // Frees PHSI 1 for the next round, which would otherwise be refused as already used.
        ASSERT_EQ(ZV_OK, ZV_PhsDelete(0, a, 1));
    }
}

TEST_F(PhsRules, UplinkRulesArePublishedInTheTableAndWithdrawnOnDelete)
{
    ASSERT_TRUE(up({2, 2, 2, 16}));
    const ZV_handle a = create(wimax(ZV_PHS_UPLINK, 7));
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    const uintptr_t table = module()->table_records[attachment(a)->table].host;
    const ZV_phs_rule r = rule(5, 8, {0xF0});
    ASSERT_EQ(ZV_OK, ZV_PhsAdd(0, a, &r));
    EXPECT_EQ(code(ZV_ERR_PHS_FLOW_AGG_PHSI_ALREADY_USED), ZV_PhsAdd(0, a, &r));
    const ZV_U32 index = attachment(a)->items[5].rule;
    // The slot for PHSI 5 is at byte 20 and holds the rule entry's address in the chip's view, not
    // the host address that rule_entry returns.
    EXPECT_EQ(module()->ul.table + index * ZVI_PHS_RULE_BYTES, zvl_be_load32(table + 5 * 4));

    const ZV_phs_rule r2 = rule(6, 8, {0xF0});
    ASSERT_EQ(ZV_OK, ZV_PhsAdd(0, a, &r2));
    // The configuration has two uplink rules and both are taken, so a third is refused even though
    // PHSI 7 is free.
    const ZV_phs_rule r3 = rule(7, 8, {0xF0});
    EXPECT_EQ(code(ZV_ERR_NO_FREE_PHS), ZV_PhsAdd(0, a, &r3));

    ASSERT_EQ(ZV_OK, ZV_PhsDelete(0, a, 5));
    // The delete clears both the table slot and the first byte of the rule entry, so the PHSI no
    // longer leads to a rule and the entry no longer looks live.
    EXPECT_EQ(0u, zvl_be_load32(table + 5 * 4));
    EXPECT_EQ(0u, zvl_be_load8(rule_entry(ZV_PHS_UPLINK, index)));
    EXPECT_EQ(code(ZV_ERR_PHS_FLOW_AGG_PHSI_NOT_USED), ZV_PhsDelete(0, a, 5));
    /* The entry is reusable, and the PHSI too. */
    EXPECT_EQ(ZV_OK, ZV_PhsAdd(0, a, &r3));
    // PHSI 5 is free again, but r3 has taken the released entry. The error is therefore about the
    // pool and not about the PHSI.
    EXPECT_EQ(code(ZV_ERR_NO_FREE_PHS), ZV_PhsAdd(0, a, &r));
    ASSERT_EQ(ZV_OK, ZV_PhsDelete(0, a, 7));
    EXPECT_EQ(ZV_OK, ZV_PhsAdd(0, a, &r));
}

TEST_F(PhsRules, RefusalsByAggregation)
{
    ASSERT_TRUE(up());
    const ZV_handle plain = create(wimax());
    const ZV_handle a = create(wimax(1, 3));
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    const ZV_phs_rule r = rule(4, 8, {0xF0});
    EXPECT_EQ(code(ZV_ERR_PHS_FLOW_AGG_INCOMPATIBLE), ZV_PhsAdd(0, a, &r)); /* above the highest */
    const ZV_phs_rule r1 = rule(1, 8, {0xF0});
    EXPECT_EQ(code(ZV_ERR_PHS_FLOW_AGG_INCOMPATIBLE), ZV_PhsAdd(0, plain, &r1));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_PhsAdd(0, create_hq(hq()), &r1));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_PhsDelete(0, 0x12345678u, 1));
    // A well-formed handle of the right class and subtype whose index was not created. It passes
    // the handle check and is refused as uninitialized, unlike the two handles before it.
    const ZV_handle unused = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, kWimax, 0, zvi::handle_index(a) + 3);
    EXPECT_EQ(code(ZV_ERR_PHS_FLOW_AGG_UNINITIALIZED), ZV_PhsAdd(0, unused, &r1));
}

class PhsUses : public PhsTest {
protected:
    static ZV_status phsi_index(ZV_handle a, ZV_U32 phsi, ZV_U16 *out)
    {
        // Goes through the module table, as a classifier would; the lambda supplies the status if
        // no module offers the operation.
        return zvi::module_call<&ZVI_service_ops::iw_phsi_index>(
            [] { return ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_PHS_UNITIALIZED); }, a, phsi, out);
    }
    // No status comes back from here, so a test sees the effect of a count in whether ZV_PhsDelete
    // is refused.
    static void use(ZV_handle a, ZV_U32 phsi, ZV_U32 kind, ZV_S32 delta)
    {
        (void)zvi::for_each_module<&ZVI_service_ops::iw_phs_index_use>([&](auto fn) {
            fn(a, phsi, kind, delta);
            return true;
        });
    }
};

TEST_F(PhsUses, ClassifierCountsHoldTheRuleAndTheAggregation)
{
    ASSERT_TRUE(up());
    const ZV_handle a = create(wimax(1, 3));
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    const ZV_phs_rule r = rule(2, 8, {0xF0});
    ASSERT_EQ(ZV_OK, ZV_PhsAdd(0, a, &r));
    ZV_U16 index = 0xFFFF;
    ASSERT_EQ(ZV_OK, phsi_index(a, 2, &index));
    EXPECT_EQ(attachment(a)->items[2].rule, index);

    use(a, 2, 1, +1);
    // The two kinds are counted apart. Releasing kind 1 alone leaves the rule held by kind 2, so
    // the delete goes through only when both are back at zero.
    use(a, 2, 2, +1);
    EXPECT_EQ(code(ZV_ERR_PHS_FLOW_AGG_DFC_RULES_NOT_DELETED_FOR_THIS_PHSI), ZV_PhsDelete(0, a, 2));
    use(a, 2, 1, -1);
    EXPECT_EQ(code(ZV_ERR_PHS_FLOW_AGG_DFC_RULES_NOT_DELETED_FOR_THIS_PHSI), ZV_PhsDelete(0, a, 2));
    use(a, 2, 2, -1);

    /* The rule keeps the aggregation; once it is gone the delete goes through. */
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_PHS_NOT_EMPTY), ZV_IwFlowAggregationDelete(a));
    EXPECT_NE(nullptr, ZVI_IwFlowAggEntryInUse(a));
    ASSERT_EQ(ZV_OK, ZV_PhsDelete(0, a, 2));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a));
}

TEST_F(PhsUses, ReadsAndCountsRefuseWhatIsNotThere)
{
    ASSERT_TRUE(up());
    const ZV_handle plain = create(wimax());
    // A direction with highest PHSI 0 counts as having no PHS: reading PHSI 0 gives the same error
    // as on the plain aggregation.
    const ZV_handle zero = create(wimax(1, 0));
    const ZV_handle a = create(wimax(1, 3));
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    ZV_U16 out = 0;
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_PHS_UNITIALIZED), phsi_index(plain, 0, &out));
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_PHS_UNITIALIZED), phsi_index(zero, 0, &out));
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_PHS_OUT_OF_RANGE), phsi_index(a, 4, &out));
    // PHSI 3 is within range but has no rule, which is a different error from PHSI 4, beyond the
    // highest.
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_PHS_NOT_INITIALIZED), phsi_index(a, 3, &out));

    ZVI_iw_flow_agg_entry *e = entry(a);
    // The count is still zero, so a decrement is refused instead of wrapping to 0xFFFF and holding
    // the rule for good.
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZVI_DecPhsiIndexCount(e, 1, 1));
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_PHS_OUT_OF_RANGE), ZVI_IncPhsiIndexCount(e, 9, 1));
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_PHS_UNITIALIZED), ZVI_IncPhsiIndexCount(entry(plain), 0, 1));
    // Kind 2 is counted in uses[1] and kind 1 in uses[0]. At the 16-bit limit an increment must
    // fail and leave the count alone; a wrap to zero would let a rule be deleted while still in
    // use.
    attachment(a)->items[1].uses[1] = 0xFFFF;
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_PHS_MAX_DFC_RULES_REACHED), ZVI_IncPhsiIndexCount(e, 1, 2));
    EXPECT_EQ(0xFFFFu, attachment(a)->items[1].uses[1]);
    EXPECT_EQ(ZV_OK, ZVI_IncPhsiIndexCount(e, 1, 1));
    EXPECT_EQ(1u, attachment(a)->items[1].uses[0]);
}

TEST_F(PhsUses, StatisticsReadAndReset)
{
    ASSERT_TRUE(up());
    const ZV_handle a = create(wimax(1, 3));
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(0);
    ASSERT_NE(nullptr, bases);
    const uintptr_t fiwst = bases[ZVI_IW_BASE_FIWST + 1] + zvi::handle_index(a) * 32u;
    const uintptr_t gt = bases[ZVI_IW_BASE_GT_FIWST + 1] + zvi::handle_index(a) * 8u;
    zvl_be_store32(gt, 1000);
    zvl_be_store32(gt + 4, 2000);
    // Byte offsets in the order of the counters, with 18 ahead of 16. Value 5, stored at 18, must
    // come out as counter 6, and value 6, stored at 16, as counter 7. Counters 0 and 5 are the two
    // 32-bit words.
    const ZV_U32 at[8] = {4, 6, 8, 10, 18, 16, 20, 22};
    for (ZV_U32 k = 0; k < 8; k++)
        zvl_be_store16(fiwst + at[k], static_cast<ZV_U16>(k + 1));
    ZV_iw_flow_stats_phs s{};
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(a, ZV_IW_STAT_PHS, &s));
    const ZV_U32 want[10] = {1000, 1, 2, 3, 4, 2000, 5, 6, 7, 8};
    for (ZV_U32 k = 0; k < 10; k++)
        EXPECT_EQ(want[k], s.counter[k][1]) << k;
    /* With statmode the reset holds counting off (half-word 24 bit 0, also
       the interrupt queue's low bit) and then puts the bit back as it was. */
    namespace fw = zvi::fiwt;
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(a);
    fw::Word6::statmode.update(entry, 1);
    // The chip's memory is big-endian, so the half-word at byte 24 is the upper half of this word
    // and its bit 0 is bit 16 here.
    const ZV_U32 counting = 1u << 16;
    // Both starting states are tried, since a reset that simply set or cleared the bit at the end
    // would pass with one of them.
    for (ZV_U32 bit : {0u, counting}) {
        fw::Word6::store(entry, (fw::Word6::load(entry) & ~counting) | bit);
        ASSERT_EQ(ZV_OK, ZV_IwFlowStatisticsReset(a, ZV_IW_STAT_PHS, &s));
        EXPECT_EQ(bit, fw::Word6::load(entry) & counting);
    }
    // s was last filled by the second reset, after the first had already cleared the counters.
    EXPECT_EQ(0u, s.counter[0][1]);
    EXPECT_EQ(0u, zvl_be_load32(gt));
    EXPECT_EQ(0u, zvl_be_load16(fiwst + 22));
}

} // namespace
