// Class filters and the DFC of a bridging system: the DFC entry and EMC hash
// made at init, the translation of a filter's field choice into its field
// list and key, the refusals of add, the exit id moved by enable and
// disable, the double-buffered DFCT update and its bytes, the live no-match
// change, a type change laid out for its new type, the UPPT list and the chip
// entry of a user-field set, and the multi-field chunks of a rule.
#define ZVI_SOURCE "../tests/iw_class_filters/test_iw_class_filters"
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/classifier/zvi_iw_dfc.h"
#include "iw/classifier/zvi_iw_dfc_parser.h"
#include "iw/classifier/zvi_iw_mfc.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "iw/core/zvi_registry_iw.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_iw_class.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

namespace {

// Runs the class-filter calls on one bridging system and checks each result by its status code, by
// the driver's filter record and by the bytes in table memory. The fixture creates the system
// without a DFC, so a test calls init() before it adds filters, or creates a system that brings
// its own. Add, enable, disable and register-mode modify change the records, and
// ZVI_IwSystemUpdateDfcFilters then writes them to the table; a live no-match change goes straight
// into the table in service. The derived fixture adds point arrays, through which the ranges a
// multi-field rule produces can be read back chunk by chunk.
ZV_status filters_code(ZV_U32 c) { return ZV_STATUS_OF(c); }

// Holds one bridging system for each test, with helpers that look at its DFC from both sides:
// block(), filter() and field_list() read the driver's records, while entry(), dfct() and
// table_bytes() read the memory written from them. The record helpers other than block() need an
// existing DFC, because they dereference what block() returns.
class ClassFilters : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        // A failed assertion here ends SetUp and skips the test body, but gtest still runs
        // TearDown; system_ is then still 0, which TearDown checks before it looks for a DFC.
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        g_ = zvi::find<zvi::slot::IwGlobal>(0);
        ASSERT_NE(nullptr, g_);
        ZV_iw_sys_bridging cfg = classifying_bridging();
        system_ = ZV_IwSystemCreate(0, 2, &cfg);
        // Only the upper twelve bits are compared; the low bits carry the system's index, which
        // the helpers take from the handle again.
        ASSERT_EQ(0x40200000u, system_ & 0xFFF00000u);
    }
    void TearDown() override
    {
        // block() is null when the test never called init(), or has deleted the DFC itself, and
        // system_ is 0 when the test deleted the system. The DFC has to go before the base fixture
        // takes the system down.
        if (system_ && block())
            (void)ZVI_IwDfcDelete(system_, 1);
        SystemTest::TearDown();
    }

    // The first value of the info chooses the hash: 6 shows up in the low bits of the DFC entry's
    // first word, -1 makes a DFC without a hash, and 16 is refused. The info is taken by value so
    // that callers can pass a braced list.
    ZV_status init(ZV_dfc_sys_info info) { return ZVI_DfcInit(system_, &info, 1); }
    // Null means either that the system has no bridging record or that its DFC has no filter
    // array, so this doubles as the test for whether a DFC exists.
    ZVI_dfc_filter_block *block() const
    {
        ZVI_iw_bridging *b = ZVI_RegistryIwBridging(0, zvi::handle_index(system_));
        return b && b->dfc.filters ? &b->dfc : nullptr;
    }
    uintptr_t entry() const
    {
        // The slot after a base index holds the address the test can load through, while the slot
        // itself holds the value written into table words, as the PFMT check in the first test
        // shows. Entries are 64 bytes apart and the DFC words start 16 bytes in: the system with
        // index 1 has them at base + 80.
        return g_->iw_bases[ZVI_IW_BASE_MAC_LOOKUP + 1] + zvi::handle_index(system_) * 64 + 16;
    }
    // Asks for the table in service on each call, since an update can move it to the other half;
    // an address kept from before an update may name the half no longer used. The check is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    uintptr_t dfct() const
    {
        uintptr_t at = 0;
        EXPECT_EQ(ZV_OK, ZVI_IwClassGetDfct(system_, &at, 1));
        return at;
    }
    // Copies the first n bytes of the table in service. Nothing here looks for the end of the
    // list, so the caller works out n from the entries it expects: a header byte plus the listed
    // bytes for each filter.
    std::vector<ZV_U8> table_bytes(std::size_t n) const
    {
        std::vector<ZV_U8> out(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = zvl_be_load8(dfct() + i);
        return out;
    }
    // Returns the live record, not a copy: a later modify shows through the reference, so a
    // before-and-after comparison has to copy the record first.
    const ZVI_dfc_filter &filter(ZV_handle h) const { return block()->filters[zvi::handle_index(h)]; }
    // The list as the driver keeps it, including the multi-field marker 3 at its front and the
    // exit id 0 at its end when the filter has them. The index byte of a user-field set is not in
    // it, though it does appear in the table.
    std::vector<ZV_U8> field_list(ZV_handle h) const
    {
        const ZVI_dfc_filter &f = filter(h);
        return std::vector<ZV_U8>(f.fields, f.fields + f.field_count);
    }

    /* The demo's filter: the 24 most significant bits of the IPv4 source. */
    static ZV_classification_filter demo_filter()
    {
        // The id-list value in fields makes field_ids the source of the choice. The end mark is
        // required, because the zeros left behind by the initializer would otherwise be read as id
        // 0. Listed id 29 with a 24-bit prefix becomes firmware field 39; with 16 bits the source
        // prefix becomes 38.
        ZV_classification_filter f{};
        f.fields = ZV_CLASS_FIELDS_ID_LIST;
        f.field_ids[0] = 29;
        f.field_ids[1] = ZV_FIELD_ID_LIST_END;
        f.src_prefix_length = 24;
        f.no_match_action = 2;
        f.type = ZV_CLASS_FILTER_EMC;
        return f;
    }
    // Chooses fields by bit instead of by list, leaving the no-match action at 0. Bit 2, used
    // throughout, becomes firmware field 54, and bit 6 becomes 55.
    static ZV_classification_filter mask_filter(ZV_U32 fields, ZV_U32 type = ZV_CLASS_FILTER_EMC)
    {
        ZV_classification_filter f{};
        f.fields = fields;
        f.type = type;
        return f;
    }
    ZV_U32 uppt_free() const
    {
        const ZVI_iw_uppt_block *u = ZVI_RegistryIwUpptBlockGet(0);
        ZV_U32 n = 0;
        // Counts the free list by following next until the end mark 0xFFFF. The comparison with
        // count stops the walk on a list that loops: it then answers count + 1, a number no intact
        // list can give.
        for (ZV_U32 i = u->head; i != 0xFFFF && n <= u->count; i = u->entries[i].next)
            ++n;
        return n;
    }

    ZVI_iw_global_record *g_ = nullptr;
    // Zero means no system. A test that deletes the system must set this back to 0, or TearDown
    // would use the stale handle.
    ZV_handle system_ = 0;
};

TEST_F(ClassFilters, InitWritesTheDfcEntryAndDeleteClearsIt)
{
    ASSERT_EQ(ZV_OK, init({6, 1, 0, 0}));
    ASSERT_NE(nullptr, block());
    ASSERT_NE(nullptr, block()->emc);
    // The first word holds the hash's base and the configured 6 together, the 6 in the low bits.
    EXPECT_EQ(ZV_U32(block()->emc->base) | 6u, zvl_be_load32(entry()));
    const ZV_U32 word = zvl_be_load32(entry() + 4);
    EXPECT_EQ(0x2u, word & 0xFu); /* option bit 0 sets DFCT bit 1 */
    EXPECT_EQ(ZV_U32(g_->iw_bases[ZVI_IW_BASE_PFMT]), zvl_be_load32(entry() + 8));
    EXPECT_EQ(ZVI_DFC_MAX_FILTERS, block()->max_filters);

    ASSERT_EQ(ZV_OK, ZVI_IwDfcDelete(system_, 1));
    EXPECT_EQ(nullptr, block());
    for (ZV_U32 w = 0; w < 12; w += 4)
        EXPECT_EQ(0u, zvl_be_load32(entry() + w)) << w;

    ASSERT_EQ(ZV_OK, init({-1, 2, 1, 0})); /* no hash; option bit 1 and word 2 */
    EXPECT_EQ(nullptr, block()->emc);
    EXPECT_EQ(0u, zvl_be_load32(entry()));
    // Without a hash the first word is 0, yet the option bits are still written: option bit 1 and
    // the third value together give bits 0 and 2, hence 5.
    EXPECT_EQ(0x5u, zvl_be_load32(entry() + 4) & 0xFu);
    ASSERT_EQ(ZV_OK, ZVI_IwDfcDelete(system_, 1));

    EXPECT_EQ(filters_code(ZV_ERR_IW_DFC_HASH_ALLOCATION), init({16, 0, 0, 0}));
    // The delete succeeds after the refused init as well, and it clears the way for the init that
    // follows.
    ASSERT_EQ(ZV_OK, ZVI_IwDfcDelete(system_, 1));
    EXPECT_EQ(ZV_OK, init({10, 0, 0, 0}));
    EXPECT_EQ(filters_code(ZV_ERR_NULL_PTR), ZVI_DfcInit(system_, nullptr, 1));
}

TEST_F(ClassFilters, TheDemoFilterBecomesItsDfctBytesInTheOtherHalf)
{
    ASSERT_EQ(ZV_OK, init({6, 1, 0, 0}));
    const uintptr_t first = dfct();
    const ZV_classification_filter cfg = demo_filter();
    const ZV_handle h = ZV_IwClassFilterAdd(system_, &cfg);
    // The handle is made of class 29, subtype 1 and the filter's index, so the first filter of a
    // DFC ends in 0 and the next one in 1.
    ASSERT_EQ(0x74100000u, h);
    EXPECT_EQ((std::vector<ZV_U8>{39, 0}), field_list(h));
    EXPECT_EQ(4u, filter(h).key_length); /* filter byte + three address bytes */
    // An IPv4 address is written in a rule as two halves, such as "10.20;30.0", so one source
    // field occupies two rule positions.
    EXPECT_EQ(0x3u, filter(h).rule_bits[0]); /* positions 0 and 1 */

    ASSERT_EQ(ZV_OK, ZVI_IwSystemUpdateDfcFilters(system_, 1));
    // The two halves of the table are 512 bytes apart. A changed filter list is built in the half
    // out of service, which then becomes the one in service; with no change pending the address
    // stays the same.
    EXPECT_EQ(first + 512, dfct());
    // The header's low bits count the bytes that follow it, here 39 and 0, and the no-match action
    // sits above them: 2 gives 0x20, so the byte is 0x22.
    EXPECT_EQ((std::vector<ZV_U8>{0x22, 39, 0}), table_bytes(3));
    ASSERT_EQ(ZV_OK, ZVI_IwSystemUpdateDfcFilters(system_, 1)); /* nothing changed: in place */
    EXPECT_EQ(first + 512, dfct());
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterDisable(system_, h));
    ASSERT_EQ(ZV_OK, ZVI_IwSystemUpdateDfcFilters(system_, 1)); /* back to the first half */
    EXPECT_EQ(first, dfct());
    // A disabled filter keeps its place in the table, with id 1 standing in for its fields, and
    // its header keeps the no-match action. The exit id stays with it because no enabled filter is
    // left to take it.
    EXPECT_EQ((std::vector<ZV_U8>{0x22, 1, 0}), table_bytes(3)); /* a lone disabled slot 0 */

    ZV_classification_filter got{};
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterGet(system_, h, &got));
    // The configuration comes back as it was given, with listed id 29, although the record's field
    // list holds the translated 39.
    EXPECT_EQ(0, std::memcmp(&cfg, &got, sizeof cfg));
}

TEST_F(ClassFilters, FieldChoicesAreUnifiedIntoTheFirmwareList)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    struct Case {
        const char *what;
        ZV_classification_filter cfg;
        std::vector<ZV_U8> fields;
        ZV_U32 key;
    };
    ZV_classification_filter inner_and_id = mask_filter(1u << 10 | 1u << 20);
    ZV_classification_filter prefix16 = mask_filter(1u << 24);
    prefix16.src_prefix_length = 16;
    // Each key length includes the filter byte: VLAN id and priority share one two-byte field, so
    // 1 + 2 = 3, and two ports with type-of-service-sized protocol byte give 1 + 2 + 2 + 1 = 6.
    // The inner tag alone adds no field, which leaves only the filter byte.
    const std::vector<Case> cases = {
        {"VLAN id and priority", mask_filter(1u << 10 | 1u << 11), {13, 0}, 3},
        {"inner tag alone", mask_filter(1u << 20), {0}, 1},
        {"inner tag with the VLAN id", inner_and_id, {14, 17, 0}, 5},
        {"16-bit source prefix", prefix16, {38, 0}, 3},
        {"ports and protocol in id order", mask_filter(1u << 7 | 1u << 6 | 1u << 2), {30, 54, 55, 0}, 6},
    };
    for (const Case &c : cases) {
        const ZV_handle h = ZV_IwClassFilterAdd(system_, &c.cfg);
        ASSERT_FALSE(ZV_ERROR_P(h)) << c.what << std::hex << h;
        // Each list is read right after its add, while that filter is the last one, so it ends in
        // the exit id 0. The next add takes the 0 away again.
        EXPECT_EQ(c.fields, field_list(h)) << c.what;
        EXPECT_EQ(c.key, filter(h).key_length) << c.what;
    }
}

TEST_F(ClassFilters, AddRefusalsLeaveTheDfcAsItWas)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    ZV_classification_filter prefix32 = demo_filter();
    prefix32.src_prefix_length = 32;
    // Type 5 is the extended exact-match type, whose key limit this choice exceeds; the same
    // fields are added again as a plain exact-match filter at the end of the test.
    ZV_classification_filter long_extended = mask_filter(1u << 8 | 1u << 9 | 1u << 16 | 1u << 0 | 1u << 4, 5);
    ZV_classification_filter mfc_no_match = mask_filter(1u << 2, ZV_CLASS_FILTER_MFC);
    mfc_no_match.no_match_action = 2;
    ZV_classification_filter bad_type = mask_filter(1u << 2, 3);
    ZV_classification_filter spi = mask_filter(ZV_CLASS_FIELDS_ID_LIST);
    spi.field_ids[0] = 39; /* IPsec SPI: not in a bridging filter */
    spi.field_ids[1] = ZV_FIELD_ID_LIST_END;
    struct Case {
        const char *what;
        ZV_classification_filter cfg;
        ZV_U32 expected;
    };
    const std::vector<Case> cases = {
        {"no fields", mask_filter(0), ZV_INVALID_IW_CLASS_NO_FIELDS_DEFINED},
        {"prefix 32 by unification", prefix32, ZV_INVALID_IW_CLASS_FILTER_IP_ADDRESS_PREFIX_SIZE},
        {"29-byte extended key", long_extended, ZV_INVALID_IW_EMC_FIELDS_TOTAL_LENGTH},
        {"no-match 2 on a multi-field filter", mfc_no_match, ZV_INVALID_IW_CLASS_NO_MATCH_OPERATION},
        {"type 3", bad_type, ZV_INVALID_IW_CLASS_FILTER_TYPE},
        {"IPsec SPI in a bridging filter", spi, ZV_INVALID_IW_FIELDS_TO_BRIDGING_FILTER},
    };
    for (const Case &c : cases) {
        // The capture lives for one case, so the count of 1 shows that each refusal reports
        // exactly one error.
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(filters_code(c.expected), ZV_IwClassFilterAdd(system_, &c.cfg)) << c.what;
        EXPECT_EQ(1u, errors.size()) << c.what;
        // The present mask staying 0 means that no slot was taken, which is also why the add after
        // the loop still gets index 0.
        EXPECT_EQ(0u, block()->present) << c.what;
    }
    long_extended.type = ZV_CLASS_FILTER_EMC; /* the same 29 bytes fit a plain exact-match key */
    const ZV_handle h = ZV_IwClassFilterAdd(system_, &long_extended);
    ASSERT_EQ(0x74100000u, h);
    EXPECT_EQ(29u, filter(h).key_length);
}

/* A listed id that names no packet field is refused: id 0 would put the
   DFC's exit id in the filter's own list (the firmware would end the DFC
   there, with no key), as would a list left unended in a zeroed record; id
   45 has no firmware field at all. */
TEST_F(ClassFilters, ListedIdsWithoutAPacketFieldAreRefused)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    struct Case {
        const char *what;
        std::vector<ZV_U8> ids;
    };
    const std::vector<Case> cases = {
        {"id 0", {0, ZV_FIELD_ID_LIST_END}},
        {"id 0 after the source prefix", {29, 0, ZV_FIELD_ID_LIST_END}},
        {"a list without its end mark", {29}},
        {"id 45", {45, ZV_FIELD_ID_LIST_END}},
    };
    for (const Case &c : cases) {
        ZV_classification_filter cfg = demo_filter();
        // Clears the list that demo_filter() filled, its end mark included. In the case without an
        // end mark, 29 is therefore followed by a 0, which is read as another listed id.
        std::fill(std::begin(cfg.field_ids), std::end(cfg.field_ids), ZV_U8{0});
        std::copy(c.ids.begin(), c.ids.end(), cfg.field_ids);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(filters_code(ZV_INVALID_IW_CLASS_FILTER_FIELDS_MASK), ZV_IwClassFilterAdd(system_, &cfg)) << c.what;
        EXPECT_EQ(1u, errors.size()) << c.what;
        EXPECT_EQ(0u, block()->present) << c.what;
    }
    const ZV_classification_filter demo = demo_filter(); /* the same list, ended, is taken */
    const ZV_handle h = ZV_IwClassFilterAdd(system_, &demo);
    ASSERT_EQ(0x74100000u, h);
    EXPECT_EQ((std::vector<ZV_U8>{39, 0}), field_list(h));
}

TEST_F(ClassFilters, ThirtyTwoFiltersAndTheMultiFieldFilterComesLast)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    const ZV_classification_filter cfg = mask_filter(1u << 2);
    for (ZV_U32 i = 0; i < 31; ++i)
        ASSERT_EQ(0x74100000u | i, ZV_IwClassFilterAdd(system_, &cfg)) << i;
    const ZV_classification_filter mfc = mask_filter(1u << 2, ZV_CLASS_FILTER_MFC);
    const ZV_handle last = ZV_IwClassFilterAdd(system_, &mfc);
    // 31 exact-match filters take indices 0 to 30, so the multi-field filter gets the last one, 31
    // or 0x1F.
    ASSERT_EQ(0x7410001Fu, last);
    EXPECT_EQ(last, block()->mfc_filter);
    EXPECT_EQ((std::vector<ZV_U8>{3, 54, 0}), field_list(last));
    // The DFC is both full and closed by a multi-field filter here, and the answer names the
    // count. The order of the two checks in add therefore matters to this line.
    EXPECT_EQ(filters_code(ZV_INVALID_IW_CLASS_MAX_NUM_OF_FILTERS_EXCEED), ZV_IwClassFilterAdd(system_, &cfg));
}

TEST_F(ClassFilters, NothingFollowsAMultiFieldFilter)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    const ZV_classification_filter mfc = mask_filter(1u << 2, ZV_CLASS_FILTER_MFC);
    ASSERT_EQ(0x74100000u, ZV_IwClassFilterAdd(system_, &mfc));
    const ZV_classification_filter emc = mask_filter(1u << 2);
    EXPECT_EQ(filters_code(ZV_INVALID_IW_CLASS_MFC_FILTER_ALREADY_EXISTS), ZV_IwClassFilterAdd(system_, &emc));
}

TEST_F(ClassFilters, TheExitIdFollowsTheLastEnabledFilter)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    const ZV_classification_filter cfg = mask_filter(1u << 2);
    const ZV_handle a = ZV_IwClassFilterAdd(system_, &cfg);
    const ZV_handle b = ZV_IwClassFilterAdd(system_, &cfg);
    const ZV_handle c = ZV_IwClassFilterAdd(system_, &cfg);
    // The exit id belongs to the last enabled filter alone, because the firmware ends the DFC
    // where it meets it. The add of b took it from a, and the add of c took it from b.
    EXPECT_EQ((std::vector<ZV_U8>{54}), field_list(a));
    EXPECT_EQ((std::vector<ZV_U8>{54, 0}), field_list(c));
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterDisable(system_, b));
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterDisable(system_, c)); /* the exit moves down past b to a */
    EXPECT_EQ((std::vector<ZV_U8>{54, 0}), field_list(a));
    EXPECT_EQ((std::vector<ZV_U8>{54}), field_list(c));
    ASSERT_EQ(ZV_OK, ZVI_IwSystemUpdateDfcFilters(system_, 1));
    // The disabled filters b and c still have two bytes each, a header with count 1 and the id 1,
    // so that later filters keep their numbers. The exit has moved into the entry of a, whose
    // count rises to 2.
    EXPECT_EQ((std::vector<ZV_U8>{0x02, 54, 0, 0x01, 1, 0x01, 1}), table_bytes(7));
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterEnable(system_, c)); /* and up again */
    EXPECT_EQ((std::vector<ZV_U8>{54}), field_list(a));
    EXPECT_EQ((std::vector<ZV_U8>{54, 0}), field_list(c));
    ASSERT_EQ(ZV_OK, ZVI_IwSystemUpdateDfcFilters(system_, 1));
    EXPECT_EQ((std::vector<ZV_U8>{0x01, 54, 0x01, 1, 0x02, 54, 0}), table_bytes(7));

    /* foreign and unknown filter handles */
    EXPECT_EQ(filters_code(ZV_ERR_HANDLE), ZV_IwClassFilterEnable(system_, 0x74100003u)); /* never added */
    EXPECT_EQ(filters_code(ZV_ERR_HANDLE), ZV_IwClassFilterEnable(system_, 0x70100000u)); /* class 28 */
    EXPECT_EQ(filters_code(ZV_ERR_HANDLE), ZV_IwClassFilterEnable(system_, 0x74300000u)); /* subtype 3 */
}

TEST_F(ClassFilters, ALiveNoMatchChangeRewritesOnlyTheHeaderByte)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    const ZV_classification_filter cfg = mask_filter(1u << 2);
    const ZV_handle a = ZV_IwClassFilterAdd(system_, &cfg);
    const ZV_handle b = ZV_IwClassFilterAdd(system_, &cfg);
    ASSERT_EQ(ZV_OK, ZVI_IwSystemUpdateDfcFilters(system_, 1));
    const uintptr_t live = dfct();
    ZV_classification_filter change = cfg;
    change.no_match_action = 8;
    // The fourth argument is 0 for a live change, written at once, and 1 for register mode, where
    // the change waits for the next update.
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterModify(system_, b, 0, ZV_CLASS_FILTER_MODIFY_NO_MATCH, &change));
    EXPECT_EQ(live, dfct());
    // Action 8 appears as 6 above the count of 2, giving 0x62, while action 4 gives 0x32 elsewhere
    // in these tests: the action is translated for the header, not copied.
    EXPECT_EQ((std::vector<ZV_U8>{0x01, 54, 0x62, 54, 0}), table_bytes(5));
    EXPECT_EQ(0u, block()->dirty);
    EXPECT_EQ(filters_code(ZV_INVALID_IW_CLASS_FILTER_FIELDS_MODIFY_ONLY_IN_REGISTER_MODE),
              ZV_IwClassFilterModify(system_, a, 0, ZV_CLASS_FILTER_MODIFY_FIELDS, &change));
    // An empty modify mask is refused, even in register mode.
    EXPECT_EQ(filters_code(ZV_INVALID_IW_CLASS_FILTER_MODIFY), ZV_IwClassFilterModify(system_, a, 1, 0, &change));

    /* a register-mode field change: new list and key, generation toggled,
       written at the next update */
    ZV_classification_filter fields = mask_filter(1u << 6);
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterModify(system_, a, 1, ZV_CLASS_FILTER_MODIFY_FIELDS, &fields));
    EXPECT_EQ((std::vector<ZV_U8>{55}), field_list(a));
    // The key changes after the filter was written to the table, so the generation flips. It
    // becomes the top bit of the header, 0x81 below, and also goes into the hash entries built
    // from rules.
    EXPECT_EQ(0x80u, filter(a).generation);
    ASSERT_EQ(ZV_OK, ZVI_IwSystemUpdateDfcFilters(system_, 1));
    EXPECT_EQ((std::vector<ZV_U8>{0x81, 55, 0x62, 54, 0}), table_bytes(5));
}

/* A fields modify hands the copy the new user fields but not the new
   reference point: ZV_IwClassFilterGet answers the one given at add. */
TEST_F(ClassFilters, AFieldsModifyKeepsTheReferencePointOfTheCopy)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    ZV_classification_filter user = mask_filter(1u << 28 | 1u << 11);
    user.user_fields.count = 1;
    user.user_fields.reference_point = 1;
    user.user_fields.fields[0] = {0, 1};
    const ZV_handle h = ZV_IwClassFilterAdd(system_, &user);
    ASSERT_FALSE(ZV_ERROR_P(h));
    // Starting from a copy leaves the first user field as it was, so the change consists of the
    // count, the reference point and the second field.
    ZV_classification_filter change = user;
    change.user_fields.count = 2;
    change.user_fields.reference_point = 4;
    change.user_fields.fields[1] = {2, 2};
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterModify(system_, h, 1, ZV_CLASS_FILTER_MODIFY_FIELDS, &change));
    ZV_classification_filter got{};
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterGet(system_, h, &got));
    EXPECT_EQ(1u, got.user_fields.reference_point);
    EXPECT_EQ(2u, got.user_fields.count);
}

TEST_F(ClassFilters, ALiveNoMatchChangeFindsItsEntryInTheTableInService)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    const ZV_classification_filter two = mask_filter(1u << 2 | 1u << 6); /* 54 and 55 */
    const ZV_classification_filter one = mask_filter(1u << 2);
    const ZV_handle a = ZV_IwClassFilterAdd(system_, &two);
    ASSERT_EQ(0x74100001u, ZV_IwClassFilterAdd(system_, &one));
    const ZV_handle c = ZV_IwClassFilterAdd(system_, &one);
    ASSERT_EQ(ZV_OK, ZVI_IwSystemUpdateDfcFilters(system_, 1));
    // The entries start at bytes 0, 3 and 5, so the header of c is the byte at offset 5.
    EXPECT_EQ((std::vector<ZV_U8>{0x02, 54, 55, 0x01, 54, 0x02, 54, 0}), table_bytes(8));

    /* The first filter's entry shrinks to two bytes only at the next update;
       until then the firmware still walks the three it has. */
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterDisable(system_, a));
    ZV_classification_filter change = one;
    change.no_match_action = 4;
    // The records already describe the first entry as two bytes, which would put c at offset 4, on
    // the field byte of the middle filter. The position has to come from the table as last
    // written, where c is still at 5.
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterModify(system_, c, 0, ZV_CLASS_FILTER_MODIFY_NO_MATCH, &change));
    EXPECT_EQ((std::vector<ZV_U8>{0x02, 54, 55, 0x01, 54, 0x32, 54, 0}), table_bytes(8));
    ASSERT_EQ(ZV_OK, ZVI_IwSystemUpdateDfcFilters(system_, 1));
    EXPECT_EQ((std::vector<ZV_U8>{0x01, 1, 0x01, 54, 0x32, 54, 0}), table_bytes(7));
}

TEST_F(ClassFilters, ATypeChangeAppliesTheNewTypesLayoutAndRefusals)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    /* fourteen fields: an exact-match entry of 15 bytes, 16 with the MFC marker */
    const ZV_classification_filter fourteen =
        mask_filter(1u << 2 | 1u << 3 | 1u << 6 | 1u << 7 | 1u << 10 | 1u << 12 | 1u << 13 | 1u << 14 | 1u << 18 |
                    1u << 20 | 1u << 21 | 1u << 22 | 1u << 23 | 1u << 26);
    /* 31 key bytes in 18 chunks: GTP TEID, both MACs, TOS, protocol, frame
       type, MAC type and both 24-bit address prefixes */
    ZV_classification_filter chunks18 = mask_filter(1u << 16 | 1u << 8 | 1u << 9 | 1u << 3 | 1u << 7 | 1u << 12 |
                                                    1u << 21 | 1u << 24 | 1u << 25);
    chunks18.src_prefix_length = chunks18.dst_prefix_length = 24;
    ZV_classification_filter tags = mask_filter(ZV_CLASS_FIELDS_ID_LIST);
    tags.field_ids[0] = 46; /* the number of VLAN tags */
    tags.field_ids[1] = ZV_FIELD_ID_LIST_END;
    ZV_classification_filter no_match_2 = mask_filter(1u << 2);
    no_match_2.no_match_action = 2;
    struct Case {
        const char *what;
        ZV_classification_filter cfg;
        ZV_U32 expected;
    };
    const std::vector<Case> cases = {
        {"a 16-byte multi-field entry", fourteen, ZV_INVALID_IW_CLASS_FIELDS_COMBINATION},
        {"18 chunks", chunks18, ZV_INVALID_IW_MFC_FIELDS_TOTAL_LENGTH},
        {"a field no multi-field key holds", tags, ZV_ERR_IW_MFC_FIELD_NOT_SUPPORTED},
        {"no-match 2", no_match_2, ZV_INVALID_IW_CLASS_NO_MATCH_OPERATION},
    };
    // Only the type is taken from this record: its fields are 0, yet the filter still holds 54
    // after the accepted change further down, and the no-match case is refused for the action the
    // filter already had.
    ZV_classification_filter to_mfc{};
    to_mfc.type = ZV_CLASS_FILTER_MFC;
    for (const Case &c : cases) {
        const ZV_handle h = ZV_IwClassFilterAdd(system_, &c.cfg);
        ASSERT_EQ(0x74100000u, h) << c.what << std::hex << " " << h;
        // A copy, since filter() answers a reference into the record that the modify works on.
        const ZVI_dfc_filter before = filter(h);
        EXPECT_EQ(filters_code(c.expected), ZV_IwClassFilterModify(system_, h, 1, ZV_CLASS_FILTER_MODIFY_TYPE, &to_mfc))
            << c.what;
        EXPECT_EQ(ZV_CLASS_FILTER_EMC, filter(h).config.type) << c.what;
        EXPECT_EQ(field_list(h), std::vector<ZV_U8>(before.fields, before.fields + before.field_count)) << c.what;
        EXPECT_EQ(before.key_length, filter(h).key_length) << c.what;
        EXPECT_EQ(0u, block()->mfc_filter) << c.what;
        // Each case starts from an empty DFC, so that its filter gets index 0 as asserted above.
        ASSERT_EQ(ZV_OK, ZVI_IwDfcDelete(system_, 1));
        ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    }

    /* A source-port filter: the key loses its filter byte as a multi-field
       key and takes it back as an exact-match one. */
    const ZV_classification_filter port = mask_filter(1u << 2);
    const ZV_handle h = ZV_IwClassFilterAdd(system_, &port);
    EXPECT_EQ(3u, filter(h).key_length);
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterModify(system_, h, 1, ZV_CLASS_FILTER_MODIFY_TYPE, &to_mfc));
    EXPECT_EQ((std::vector<ZV_U8>{3, 54, 0}), field_list(h));
    EXPECT_EQ(2u, filter(h).key_length);
    // The entry length counts the header with the list: header, marker 3, field 54 and exit 0 make
    // 4, and without the marker 3.
    EXPECT_EQ(4u, filter(h).entry_length);
    EXPECT_EQ(h, block()->mfc_filter);
    ZV_classification_filter to_emc{};
    to_emc.type = ZV_CLASS_FILTER_EMC;
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterModify(system_, h, 1, ZV_CLASS_FILTER_MODIFY_TYPE, &to_emc));
    EXPECT_EQ((std::vector<ZV_U8>{54, 0}), field_list(h));
    EXPECT_EQ(3u, filter(h).key_length);
    EXPECT_EQ(3u, filter(h).entry_length);
    EXPECT_EQ(0u, block()->mfc_filter);
}

TEST_F(ClassFilters, TheUpptHandsOutOnlyIndicesItsDfctByteCanName)
{
    ASSERT_EQ(ZV_OK, ZVI_IwUpptInitialize(0, 256));
    std::vector<ZV_U16> taken;
    {
        // The take that finds the list empty ends the loop and reports an error, which is captured
        // here. The limit of 300 ends the loop even if the indices never ran out.
        zdrv_test::ErrorCapture errors;
        ZV_U16 index = 0;
        while (taken.size() < 300 && ZVI_DfcUpptTake(0, &index) == ZV_OK)
            taken.push_back(index);
    }
    // Index 0 is not handed out, so 256 entries give 255 usable indices, 1 to 255. A table of 257
    // would need index 256, which does not fit the single table byte, and is refused.
    EXPECT_EQ(255u, taken.size());
    EXPECT_EQ(255u, *std::max_element(taken.begin(), taken.end()));
    EXPECT_EQ(1u, *std::min_element(taken.begin(), taken.end()));
    EXPECT_EQ(filters_code(ZV_INVALID_IW_PROGRAMMABLE_FILTERS_EXCEEDED), ZVI_IwUpptInitialize(0, 257));
}

TEST_F(ClassFilters, UserFieldsTakeAUpptEntryAndAFailureGivesItBack)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    ZV_classification_filter cfg = mask_filter(1u << 28);
    cfg.user_fields.count = 2;
    cfg.user_fields.reference_point = 4;
    cfg.user_fields.fields[0] = {0, 1};
    cfg.user_fields.fields[1] = {62, 4}; /* 66 bytes */
    // Taken before the failing add, so that the comparison shows an entry that was taken and not
    // returned.
    const ZV_U32 free = uppt_free();
    EXPECT_EQ(filters_code(ZV_INVALID_IW_CLASS_USER_FIELD_OFFSETS), ZV_IwClassFilterAdd(system_, &cfg));
    EXPECT_EQ(free, uppt_free()) << "the failed add gives its UPPT entry back";

    cfg.user_fields.fields[0] = {60, 4};
    cfg.user_fields.fields[1] = {66, 4}; /* ends at byte 70: the second form */
    const ZV_handle h = ZV_IwClassFilterAdd(system_, &cfg);
    ASSERT_EQ(0x74100000u, h);
    const ZV_U16 head = filter(h).uppt;
    EXPECT_EQ(free - 1, uppt_free());
    EXPECT_EQ((std::vector<ZV_U8>{4, 0}), field_list(h));
    // The filter byte plus two user fields of four bytes each.
    EXPECT_EQ(9u, filter(h).key_length);
    ASSERT_EQ(ZV_OK, ZVI_IwSystemUpdateDfcFilters(system_, 1));
    // The UPPT index follows field id 4 in the table and is included in the header's count of 3,
    // although the record's field list does not hold it.
    EXPECT_EQ((std::vector<ZV_U8>{0x03, 4, ZV_U8(head), 0}), table_bytes(4));
    const uintptr_t uppt = g_->iw_bases[ZVI_IW_BASE_UPPT + 1] + head * 16u;
    // The fields end at byte 70, and a window of 64 bytes that ends there starts at byte 6. The
    // offsets are counted from it: 60 - 6 = 54 and 66 - 6 = 60.
    EXPECT_EQ(6u, zvl_be_load16(uppt));                                   /* window */
    EXPECT_EQ(0x4000u | 8u << 8 | 2u << 5 | 1u, zvl_be_load16(uppt + 2)); /* far, 8 bytes, ref 4, n 2 */
    // Each field takes one byte, with the size less one in the top two bits and the offset in the
    // low six: size 4 at 54 is 0xC0 | 0x36 = 0xF6, and size 4 at 60 is 0xC0 | 0x3C = 0xFC.
    EXPECT_EQ(0xF6FC0000u, zvl_be_load32(uppt + 4)); /* sizes 4, offsets 54 and 60 from byte 6 */

    cfg.user_fields.count = 0;
    EXPECT_EQ(filters_code(ZV_ERR_IW_DFC_UPP_FILTER_CONFIGURATION),
              ZV_IwClassFilterModify(system_, h, 1, ZV_CLASS_FILTER_MODIFY_FIELDS, &cfg));
    EXPECT_EQ(head, filter(h).uppt) << "a refused modify keeps the filter's set";
}

TEST_F(ClassFilters, RulesBecomeKeysAndHashEntryImages)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    const ZV_classification_filter demo = demo_filter();
    const ZV_handle h = ZV_IwClassFilterAdd(system_, &demo);
    const ZV_U32 part[3] = {h, 0, 0};
    ZV_U8 *key = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_DfcGenerateKey(system_, part, "10.20;30.0", nullptr, 0, &key, 1));
    ASSERT_NE(nullptr, key);
    // The filter byte is the filter's index plus one, so the first filter gives 1. The three
    // address bytes of the 24-bit prefix follow.
    EXPECT_EQ((std::vector<ZV_U8>{1, 10, 20, 30, 0}), std::vector<ZV_U8>(key, key + 5));
    std::free(key);
    key = nullptr;
    // An "n" leaves a position out, which is refused here because the filter uses position 0.
    EXPECT_EQ(filters_code(ZV_ERR_IW_DFC_EXPECTED_FIELD_IN_FLOW_MISSING),
              ZVI_DfcGenerateKey(system_, part, "n;30.0", nullptr, 0, &key, 1));
    std::free(key);

    /* a second filter on ports, after a register-mode change of its key */
    const ZV_classification_filter ports = mask_filter(1u << 2 | 1u << 27);
    const ZV_handle p = ZV_IwClassFilterAdd(system_, &ports);
    ASSERT_EQ(ZV_OK, ZVI_IwSystemUpdateDfcFilters(system_, 1)); /* written: a key change toggles */
    // The fields are the same as before, but the generation still toggles because the filter has
    // already been written; the hash entry below depends on it.
    ASSERT_EQ(ZV_OK, ZV_IwClassFilterModify(system_, p, 1, ZV_CLASS_FILTER_MODIFY_FIELDS, &ports));
    const ZV_U32 port_part[3] = {p, zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, 3), 0};
    std::array<ZV_U8, 40> image{};
    // The filler makes untouched bytes visible: the zeros expected in the first eight bytes and at
    // byte 39, the last of 8 + 32, must have been written by the call.
    image.fill(0xEE);
    ASSERT_EQ(ZV_OK, ZVI_DfcGenerateHashEntry(system_, port_part, "n;n;80", image.data(), 32));
    // After eight zero bytes comes the key: 2 for the second filter plus 32 for its generation,
    // then 3 from the index of the port handle, then source port 80. The interworking port comes
    // from the handle, not from the rule text.
    const std::vector<ZV_U8> expected = {0, 0, 0, 0, 0, 0, 0, 0, 2 + 32, 0, 3, 0, 80};
    EXPECT_EQ(expected, std::vector<ZV_U8>(image.begin(), image.begin() + 13)); /* generation 0x80: +32 */
    EXPECT_EQ(0u, image[39]);
    // An exact-match key has to have one value, so a wildcard cannot be turned into a hash entry.
    EXPECT_EQ(filters_code(ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW),
              ZVI_DfcGenerateHashEntry(system_, port_part, "n;n;*", image.data(), 32));
}

TEST_F(ClassFilters, TheDefaultRuleWildcardsEveryFieldTheFilterUses)
{
    ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    const ZV_classification_filter cfg = mask_filter(1u << 0 | 1u << 2);
    const ZV_handle h = ZV_IwClassFilterAdd(system_, &cfg);
    std::string text(ZVI_DFC_DEFAULT_RULE_TEXT, 'x');
    ASSERT_EQ(ZV_OK, ZVI_DfcGenerateDefaultStringRule(system_, h, text.data()));
    // The text covers positions 0 to 64. The source address fills 0 and 1, the source port is 2,
    // and the rest are "n".
    std::string expected = "0.0/255.255;0.0/255.255;*;n;";
    for (int p = 4; p <= 64; ++p)
        expected += "n;";
    EXPECT_EQ(expected, std::string(text.c_str()));
    // The buffer was filled with 'x', so a zero one byte past the terminator shows that the text
    // ends in two zero bytes.
    EXPECT_EQ('\0', text[expected.size() + 1]);

    ZV_classification_filter user = mask_filter(1u << 28 | 1u << 11);
    user.user_fields.count = 2;
    user.user_fields.reference_point = 1;
    user.user_fields.fields[0] = {0, 1};
    user.user_fields.fields[1] = {2, 2};
    const ZV_handle u = ZV_IwClassFilterAdd(system_, &user);
    ASSERT_EQ(ZV_OK, ZVI_DfcGenerateDefaultStringRule(system_, u, text.data()));
    const std::string got = text.c_str();
    // Bit 11 is the VLAN priority at position 11: eleven "n;" and one "*;" are 24 characters. The
    // user fields come at the very end after "#", with one wildcard for each.
    EXPECT_EQ(std::string("n;n;n;n;n;n;n;n;n;n;n;*;"), got.substr(0, 24));
    EXPECT_EQ(std::string("#;*;*;"), got.substr(got.size() - 6));
}

/* Multi-field readers of an IPv6 filter, recording into a build record. */
class MfcKeys : public ClassFilters {
protected:
    void SetUp() override
    {
        ClassFilters::SetUp();
        ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
        points_ = ZVI_IwMfcRulePointArraysAllocate(16);
        ASSERT_NE(nullptr, points_);
        mfc_holder.points = points_;
        // The readers find the build record through this global pointer, so the arrays they fill
        // are the ones ranges() looks into.
        g_mfc_holder = &mfc_holder;
    }
    void TearDown() override
    {
        ZVI_IwMfcRulePointArraysFree(points_);
        // The holder outlives the test, so its pointer to the freed arrays is cleared.
        mfc_holder.points = nullptr;
        ClassFilters::TearDown();
    }
    static ZV_classification_filter ipv6_filter(ZV_U32 fields)
    {
        ZV_classification_filter f = mask_filter(fields, ZV_CLASS_FILTER_MFC);
        f.ip_version = 1;
        return f;
    }
    // Gives a writable record, unlike filter(), so that a test can put in a field id that no
    // configuration leads to.
    ZVI_dfc_filter *record(ZV_handle h)
    {
        ZVI_dfc_filter_block *b = nullptr;
        ZVI_dfc_filter *f = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_DfcFilterOf(system_, h, &b, &f));
        return f;
    }
    /* The multi-field walk of a rule; the ranges each chunk got. */
    ZV_status walk(ZV_handle filter, const char *rule, ZV_U32 default_flag = 0)
    {
        // Drops what the previous rule recorded; otherwise ranges() would show its points mixed
        // with those of this rule.
        ZVI_MfcDropNewPoints(points_);
        const ZV_U32 part[3] = {filter, 0, 0};
        ZVI_parser_info info{};
        ZV_U8 *key = nullptr;
        const ZV_status s = ZVI_DfcGenerateKey(system_, part, rule, &info, default_flag, &key, 2);
        // The key is released whether or not the rule was accepted, as free() takes null. The
        // tests look at the recorded ranges rather than at the key.
        std::free(key);
        return s;
    }
    // Pairs the starts and ends recorded for one chunk, in order, up to the shorter of the two
    // lists. The chunk number is not checked here.
    std::vector<std::pair<ZV_U32, ZV_U32>> ranges(ZV_U32 chunk) const
    {
        const ZVI_mfc_point_part &p = points_->fresh[chunk];
        std::vector<std::pair<ZV_U32, ZV_U32>> out;
        for (ZV_U32 i = 0; i < p.start_count && i < p.end_count; ++i)
            out.emplace_back(p.start[i].value, p.end[i].value);
        return out;
    }
    ZVI_mfc_rule_point_arrays *points_ = nullptr;
};

TEST_F(MfcKeys, AWholeIpv6AddressTakesTwoPositionsInTheDefaultRuleToo)
{
    /* No field choice of the application names the whole source address
       yet; the filter record is given it as the vocabulary allows. */
    const ZV_classification_filter cfg = ipv6_filter(1u << 0);
    const ZV_handle h = ZV_IwClassFilterAdd(system_, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    ZVI_dfc_filter *f = record(h);
    // The field is at index 1 because a multi-field list begins with its marker 3.
    ASSERT_EQ(44u, f->fields[1]);
    f->fields[1] = 43;
    // The rule positions are derived from the field list, so they have to be worked out again
    // after the list is changed by hand.
    ASSERT_EQ(ZV_OK, ZVI_ClassFilterSetRuleStringFields(f));
    EXPECT_EQ(0x3u, f->rule_bits[0]); /* positions 0 and 1 */

    std::string text(ZVI_DFC_DEFAULT_RULE_TEXT, 'x');
    ASSERT_EQ(ZV_OK, ZVI_DfcGenerateDefaultStringRule(system_, h, text.data()));
    const std::string wildcard = "0x0:0:0:0/ffff:ffff:ffff:ffff;";
    EXPECT_EQ(wildcard + wildcard + "n;n;n;", std::string(text.c_str()).substr(0, 2 * wildcard.size() + 6));
    ASSERT_EQ(ZV_OK, walk(h, text.c_str(), 1));
    for (ZV_U32 k = 0; k < 8; ++k) /* eight chunks: the 8-chunk form */
        EXPECT_EQ((std::vector<std::pair<ZV_U32, ZV_U32>>{{0, 0xFFFF}}), ranges(k)) << k;

    /* a rule gives the two halves at their own positions */
    ASSERT_EQ(ZV_OK, walk(h, "0x2001:db8:0:0/0:0:0:0;0x0:0:0:10/0:0:0:f"));
    const std::vector<std::vector<std::pair<ZV_U32, ZV_U32>>> expected = {
        {{0x2001, 0x2001}}, {{0xDB8, 0xDB8}}, {{0, 0}}, {{0, 0}}, {{0, 0}}, {{0, 0}}, {{0, 0}}, {{0x10, 0x1F}}};
    for (ZV_U32 k = 0; k < 8; ++k)
        EXPECT_EQ(expected[k], ranges(k)) << k;

    /* the destination address likewise at positions 4 and 5 */
    f->fields[1] = 47;
    ASSERT_EQ(ZV_OK, ZVI_ClassFilterSetRuleStringFields(f));
    EXPECT_EQ(0x30u, f->rule_bits[0]);
    ASSERT_EQ(ZV_OK, ZVI_DfcGenerateDefaultStringRule(system_, h, text.data()));
    EXPECT_EQ("n;n;n;n;" + wildcard + wildcard + "n;", std::string(text.c_str()).substr(0, 8 + 2 * wildcard.size() + 2));
    EXPECT_EQ(ZV_OK, walk(h, text.c_str(), 1));
}

TEST_F(MfcKeys, TheFieldAfterAProgrammablePrefixStartsAfterItsChunks)
{
    /* source prefix (46) then the destination port (55): the prefix takes
       length / 16 chunks of 16 bits and, for a length of 8 mod 16, one of 8
       bits; the port the chunk after them */
    const std::string half = "0x0:0:0:0/ffff:ffff:ffff:ffff;";
    for (ZV_U32 length = 8; length <= 120; length += 8) {
        ZV_classification_filter cfg = ipv6_filter(1u << 24 | 1u << 6);
        cfg.src_prefix_length = static_cast<ZV_U8>(length);
        const ZV_handle h = ZV_IwClassFilterAdd(system_, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(h)) << length << std::hex << " " << h;
        // Rounds up to whole chunks: a length of 24 takes one 16-bit and one 8-bit chunk, which
        // puts the port in chunk 2, and a length of 120 puts it in chunk 8.
        const ZV_U32 port = (length + 15) / 16;
        ASSERT_EQ(ZV_OK, walk(h, (half + half + "n;n;n;n;443").c_str())) << length;
        EXPECT_EQ((std::vector<std::pair<ZV_U32, ZV_U32>>{{443, 443}}), ranges(port)) << length;
        for (ZV_U32 k = 0; k < port; ++k) {
            const bool byte_chunk = length % 16 == 8 && k == length / 16;
            EXPECT_EQ(byte_chunk ? 255u : 0xFFFFu, ranges(k).back().second) << length << " chunk " << k;
        }
        // A multi-field filter closes its DFC to further filters, so each length needs a new one.
        ASSERT_EQ(ZV_OK, ZVI_IwDfcDelete(system_, 1));
        ASSERT_EQ(ZV_OK, init({6, 0, 0, 0}));
    }

    /* a length that is not whole bytes has no chunks to take: refused at add */
    ZV_classification_filter cfg = ipv6_filter(1u << 24 | 1u << 6);
    cfg.src_prefix_length = 60;
    EXPECT_EQ(filters_code(ZV_INVALID_IW_CLASS_FILTER_IP_ADDRESS_PREFIX_SIZE), ZV_IwClassFilterAdd(system_, &cfg));
}

TEST_F(MfcKeys, TheWholeVlanTagIsOneChunkOfPriorityAndId)
{
    const ZV_classification_filter cfg = ipv6_filter(1u << 10 | 1u << 11);
    const ZV_handle h = ZV_IwClassFilterAdd(system_, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    ASSERT_EQ(13u, record(h)->fields[1]);
    /* positions 10 (VLAN id) and 11 (VLAN priority) */
    auto text = [](const std::string &id, const std::string &priority) {
        std::string t;
        for (int p = 0; p < 10; ++p)
            t += "n;";
        return t + id + ";" + priority + ";";
    };
    using Ranges = std::vector<std::pair<ZV_U32, ZV_U32>>;
    struct Case {
        const char *id, *priority;
        Ranges chunk;
    };
    // The chunk is priority << 13 | id: 5 and 100 give 0xA000 + 0x64 = 0xA064. A fixed priority
    // leaves bit 12 at 0, so "*" with 2 ends at 0x4FFF, while two wildcards cover the whole chunk.
    // Alternative priorities each give a range of their own.
    const Case cases[] = {
        {"100", "5", {{0xA064, 0xA064}}}, /* the exact-match key's bytes A0 64 */
        {"*", "*", {{0, 0xFFFF}}},
        {"*", "2", {{0x4000, 0x4FFF}}},
        {"[10-20]", "1|3", {{0x200A, 0x2014}, {0x600A, 0x6014}}},
        {"4095", "7", {{0xEFFF, 0xEFFF}}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(ZV_OK, walk(h, text(c.id, c.priority).c_str())) << c.id << " " << c.priority;
        EXPECT_EQ(c.chunk, ranges(0)) << c.id << " " << c.priority;
    }
    /* a priority or an id the tag cannot hold */
    EXPECT_EQ(filters_code(ZV_ERR_IW_MFC_RULE_PARSE_ERROR), walk(h, text("100", "8").c_str()));
    EXPECT_EQ(filters_code(ZV_ERR_IW_MFC_RULE_PARSE_ERROR), walk(h, text("4096", "1").c_str()));
}

/* The VLAN priority alone: its chunk holds priority << 13, so its ranges
   are the priorities shifted; "*" covers every priority. */
TEST_F(MfcKeys, TheVlanPriorityAloneIsShiftedIntoItsChunk)
{
    const ZV_classification_filter cfg = ipv6_filter(1u << 11);
    const ZV_handle h = ZV_IwClassFilterAdd(system_, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    ASSERT_EQ(15u, record(h)->fields[1]);
    auto text = [](const std::string &priority) {
        std::string t;
        for (int p = 0; p < 11; ++p)
            t += "n;";
        return t + priority + ";";
    };
    using Ranges = std::vector<std::pair<ZV_U32, ZV_U32>>;
    // "[2-4]" stays one range from 2 << 13 to 4 << 13, and the wildcard ends at 7 << 13 = 0xE000
    // rather than at 0xFFFF.
    const std::pair<const char *, Ranges> cases[] = {
        {"5", {{0xA000, 0xA000}}},
        {"*", {{0, 0xE000}}},
        {"1|3", {{0x2000, 0x2000}, {0x6000, 0x6000}}},
        {"[2-4]", {{0x4000, 0x8000}}},
    };
    for (const auto &[priority, chunk] : cases) {
        ASSERT_EQ(ZV_OK, walk(h, text(priority).c_str())) << priority;
        EXPECT_EQ(chunk, ranges(0)) << priority;
    }
}

TEST_F(ClassFilters, ADfcSystemMakesItsDfcAtCreateAndWritesItAtBuild)
{
    ZV_dfc_sys_info info{6, 1, 0, 0};
    ZV_iw_sys_bridging cfg = classifying_bridging(&info, 4);
    ASSERT_EQ(ZV_OK, ZV_IwSystemDelete(system_)); /* the chip has room for one system */
    // Keeps TearDown from using the handle of the deleted system.
    system_ = 0;
    const ZV_handle sys = ZV_IwSystemCreate(0, 2, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(sys)) << std::hex << sys;
    ZVI_iw_bridging *b = ZVI_RegistryIwBridging(0, zvi::handle_index(sys));
    EXPECT_EQ(4u, b->classifier_type);
    ASSERT_NE(nullptr, b->dfc.filters);
    const ZV_classification_filter demo = demo_filter();
    // The filter can be added without init() because creating the system has already made its DFC.
    // It stays in the records until the build writes the table, after which nothing is left marked
    // dirty.
    ASSERT_EQ(0x74100000u, ZV_IwClassFilterAdd(sys, &demo));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(sys));
    EXPECT_EQ(0u, b->dfc.dirty);
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(sys));
    EXPECT_EQ(nullptr, b->dfc.filters);
}

} // namespace
