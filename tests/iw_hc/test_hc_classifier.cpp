// Compression classifiers: key descriptions into the chip slots, flows into
// each classifier's hash, read back as the firmware reads it (the CRC-32 of
// the key picks the entry); and the automatic CID collection calls of a pool.
#define ZVI_SOURCE "../tests/iw_hc/test_hc_classifier"
#include "hc_fixture.h"

#include <array>
#include <optional>
#include <vector>

#include "support/error_capture.h"
#include "zsim_tgu.h"

namespace {

/* CRC-32 as the firmware computes it: bit by bit, MSB first, 0x04C11DB7,
   from 0, no final complement. */
ZV_U32 reference_crc(const std::vector<ZV_U8> &key)
{
    // Starting from 0 with no final complement means leading zero bytes leave the sum at 0, so an
    // empty key and a key of zeros both give 0.
    ZV_U32 crc = 0;
    for (ZV_U8 b : key) {
        crc ^= ZV_U32{b} << 24;
        // The byte sits in the top eight bits, and a 1 shifted out folds the polynomial in. For
        // the one-byte key 0x01, seven shifts bring 0x01000000 to 0x80000000 and the eighth yields
        // 0x04C11DB7.
        for (int k = 0; k < 8; k++)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Tests start with no classifier made, so the literal 0x78500000 is the handle of the first one a
// test creates, 0x78500001 that of the second.
class HcClassifier : public HcTest {
protected:
    static constexpr ZV_U8 kEnd = ZV_IW_COMP_KEY_END;

    void SetUp() override
    {
        HcTest::SetUp();
        // This leaves room for three classifiers: DescriptionsIntoTheirSlots makes three and
        // expects a further create to find no index.
        ASSERT_TRUE(hc_up({3, 1, 3, 3, 0}));
        // Byte i holds 0xA0 + i, so a key byte tells which offset it came from: 0xAC is offset 12.
        // The last 16 bytes of the array stay zero.
        for (ZV_U8 i = 0; i < 48; i++)
            header_[i] = static_cast<ZV_U8>(0xA0 + i);
    }

    static ZV_handle make_classifier(const std::vector<ZV_U8> &description, ZV_U32 pointer = 0)
    {
        ZV_iw_comp_classifier c{};
        // The other pointers stay null. The bytes are lent for the call alone, since callers pass
        // temporaries that end with their statement.
        c.lookup_keys[pointer] = description.data();
        return ZV_IwCompClassifierCreate(0, &c);
    }
    /* A compression group on a fresh pool bound to the classifier. */
    static ZV_handle bind(ZV_handle classifier)
    {
        ZV_iw_comp_group g = comp_group(make_pool(4), 0, 3);
        g.classifier_enable = 1;
        g.classifier = classifier;
        return ZV_IwCompGroupCreate(0, &g);
    }
    // The entry points into the fixture's own header, so two flows of one test differ in their CID
    // and share their key bytes.
    ZV_iw_comp_classifier_entry flow(ZV_U16 cid) const { return ZV_iw_comp_classifier_entry{0, header_.data(), cid}; }

    /* The classifier's entry of a key, read as the firmware reads it: the
       CID of a stored entry, nothing for an empty one. */
    static std::optional<ZV_U16> lookup(ZV_handle classifier, const std::vector<ZV_U8> &key)
    {
        const ZVI_comp_classifier_entry &c = record().classifier[zvi::handle_index(classifier)];
        EXPECT_EQ(key.size(), c.key_length);
        // The low 16 bits of the CRC pick one 64-byte entry: a CRC of 0x1234ABCD reads entry
        // 0xABCD, at offset 0x2AF340 in the table. No chain to another entry is followed.
        const uintptr_t table = ZVI_HashHostAddress(c.hash, c.hash->base);
        const uintptr_t entry = table + uintptr_t{reference_crc(key) & 0xFFFFu} * 64;
        // The last word of the entry holds the CID in its low half, and a zero upper half marks
        // the entry empty. 0x00020123 is thus a stored CID of 0x123.
        const ZV_U32 data = zvl_be_load32(entry + 60);
        if (data >> 16 == 0)
            return std::nullopt;
        EXPECT_EQ(2u, data >> 16) << "a single key per entry";
        // Comparing the stored bytes, which begin at byte 4, tells this key from another one whose
        // CRC ends in the same 16 bits.
        for (size_t k = 0; k < key.size(); k++)
            EXPECT_EQ(key[k], zvl_be_load8(entry + 4 + k)) << k;
        return static_cast<ZV_U16>(data);
    }
    /* The key of the header under a description of {length, offset} pairs. */
    std::vector<ZV_U8> key_of(ZV_U16 prefix, std::initializer_list<std::pair<ZV_U8, ZV_U8>> pairs) const
    {
        // The prefix is the index of the bound group, high byte first. With prefix 0 and pairs {5,
        // 12} and {4, 20} the key is 00 00 AC AD AE AF B0 B4 B5 B6 B7, 11 bytes.
        std::vector<ZV_U8> key{static_cast<ZV_U8>(prefix >> 8), static_cast<ZV_U8>(prefix)};
        for (auto [length, offset] : pairs)
            key.insert(key.end(), header_.begin() + offset, header_.begin() + offset + length);
        return key;
    }

    std::array<ZV_U8, 64> header_{};
};

TEST_F(HcClassifier, DescriptionsIntoTheirSlots)
{
    // The key itself would take just 2 + 9 = 11 bytes, so it is the number of pairs that gets this
    // refused.
    const std::vector<ZV_U8> pairs9 = {1, 0, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7, 1, 8, kEnd, kEnd};
    // 2 bytes of prefix + 40 + 7 make 49, one more than the longest key. The end mark may stand in
    // either byte of the closing pair.
    const std::vector<ZV_U8> sum47 = {40, 0, 7, 0, 0, kEnd};
    // The chip slot uses bit 7 of a length to mark the last pair, so a description may not bring
    // that bit itself.
    const std::vector<ZV_U8> bit7 = {0x81, 0, kEnd, kEnd};
    struct Case {
        const char *what;
        std::vector<ZV_U8> description;
        ZV_U32 pointer;
        ZV_handle expect;
        ZV_U32 slot, key_length;
        std::vector<ZV_U8> bytes;
    };
    // Pointer 0 lands at byte 16 of the record and pointer 1 at byte 0, while pointer 5 lands at 5
    // * 16 = 80. The last pair shows its mark: 4 becomes 0x84 and 46 becomes 0xAE. Key lengths
    // include the two prefix bytes, so an empty description still gives 2.
    const Case cases[] = {
        {"nine pairs", pairs9, 0, code(ZV_ERR_CONFIG), 0, 0, {}},
        {"a key of 49 bytes", sum47, 0, code(ZV_ERR_CONFIG), 0, 0, {}},
        {"a length with bit 7", bit7, 0, code(ZV_ERR_CONFIG), 0, 0, {}},
        {"two pairs in the first slot", {5, 12, 4, 20, kEnd, kEnd}, 0, 0x78500000u, 16, 11, {5, 12, 0x84, 20, 0}},
        {"the second pointer's slot", {46, 2, 0, kEnd}, 1, 0x78500001u, 0, 48, {0xAE, 2, 0}},
        {"an empty description", {kEnd, 0}, 5, 0x78500002u, 80, 2, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The head of the free list is the index the next create takes, so it must be noted before
        // the call.
        const ZV_S32 head = record().classifiers.head;
        EXPECT_EQ(c.expect, make_classifier(c.description, c.pointer));
        if (ZV_ERROR_P(c.expect)) {
            /* Refused before the slot is touched: the index is the next one again. */
            EXPECT_EQ(head, record().classifiers.head);
            continue;
        }
        const ZVI_comp_classifier_entry &e = record().classifier[zvi::handle_index(c.expect)];
        EXPECT_EQ(c.key_length, e.key_length);
        // The hash functions work from these parameters, so their key size has to agree with the
        // classifier's own.
        EXPECT_EQ(c.key_length, e.hash->params->key_size);
        EXPECT_EQ(0u, e.group);
        for (size_t k = 0; k < c.bytes.size(); k++)
            EXPECT_EQ(c.bytes[k], zvl_be_load8(e.record_host + c.slot + k)) << k;
    }
    /* The three refusals gave their index back each time: three made, none left. */
    const ZV_iw_comp_classifier none{};
    // With no index left, the missing description is not what gets reported; the next test shows
    // the same argument refused for its description when an index is free.
    EXPECT_EQ(code(ZV_ERR_IW_NO_FREE_COMP_CLASSIFIER), ZV_IwCompClassifierCreate(0, &none));
}

TEST_F(HcClassifier, ARefusedDescriptionKeepsItsIndex)
{
    const ZV_iw_comp_classifier none{};
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwCompClassifierCreate(0, &none));
    EXPECT_EQ(0, record().classifiers.head);
    EXPECT_EQ(0x78500000u, make_classifier({8, 8, kEnd, kEnd}));
}

TEST_F(HcClassifier, FlowsAreFoundByTheirKeys)
{
    const ZV_handle c = make_classifier({5, 12, 4, 20, kEnd, kEnd});
    ASSERT_EQ(0x78500000u, c);
    const ZV_iw_comp_classifier_entry f = flow(0x123);
    // The key begins with the group's index, so there is nothing to hash until a group has bound
    // the classifier.
    EXPECT_EQ(code(ZV_ERR_IW_COMP_CLASSIFIER_NOT_BOUND), ZV_IwCompClassifierEntryInsert(c, &f));

    /* Bound by group 0 (a pool of its own takes group index 0). */
    const ZV_handle g = bind(c);
    ASSERT_EQ(0x78300000u, g);
    const std::vector<ZV_U8> key = key_of(0, {{5, 12}, {4, 20}});
    ASSERT_EQ(11u, key.size());
    ZV_U32 crc = 0;
    const ZVI_comp_classifier_entry &e = record().classifier[0];
    // Level 1 returns the low 16 bits, which pick the entry, and hands the full CRC out through
    // the pointer.
    EXPECT_EQ(reference_crc(key) & 0xFFFFu, ZVI_IwCompHashFunction_Level1(key.data(), e.hash->params, &crc));
    EXPECT_EQ(reference_crc(key), crc);
    // Level 2 is the low three bits of the last key byte, here 0xB7 & 7 = 7. A null key gives 0,
    // and the CRC pointer may be null.
    EXPECT_EQ(key.back() & 7u, ZVI_IwCompHashFunction_Level2(key.data(), e.hash->params, nullptr));
    EXPECT_EQ(0u, ZVI_IwCompHashFunction_Level2(nullptr, e.hash->params, nullptr));

    EXPECT_EQ(std::nullopt, lookup(c, key));
    EXPECT_EQ(ZV_OK, ZV_IwCompClassifierEntryInsert(c, &f));
    EXPECT_EQ(std::optional<ZV_U16>(0x123), lookup(c, key));
    /* The same flow again keeps the CID stored first. */
    const ZV_iw_comp_classifier_entry again = flow(0x456);
    EXPECT_EQ(ZV_OK, ZV_IwCompClassifierEntryInsert(c, &again));
    EXPECT_EQ(std::optional<ZV_U16>(0x123), lookup(c, key));
    // Deletion goes by the key and ignores the CID: this entry carries 0x456 and still removes the
    // flow stored with 0x123.
    EXPECT_EQ(ZV_OK, ZV_IwCompClassifierEntryDelete(c, &again));
    EXPECT_EQ(std::nullopt, lookup(c, key));
    EXPECT_EQ(code(ZV_ERR_NOT_EXIST_IN_HASH), ZV_IwCompClassifierEntryDelete(c, &f));
}

TEST_F(HcClassifier, ClassifiersOfOneDescriptionKeepTheirGroupsApart)
{
    const ZV_handle a = make_classifier({6, 0, kEnd, kEnd}), b = make_classifier({6, 0, kEnd, kEnd});
    ASSERT_FALSE(ZV_ERROR_P(a));
    ASSERT_FALSE(ZV_ERROR_P(b));
    ASSERT_EQ(0x78300000u, bind(a));
    ASSERT_EQ(0x78300001u, bind(b));
    const ZV_iw_comp_classifier_entry f1 = flow(1), f2 = flow(2);
    ASSERT_EQ(ZV_OK, ZV_IwCompClassifierEntryInsert(a, &f1));
    ASSERT_EQ(ZV_OK, ZV_IwCompClassifierEntryInsert(b, &f2));
    EXPECT_EQ(std::optional<ZV_U16>(1), lookup(a, key_of(0, {{6, 0}})));
    EXPECT_EQ(std::optional<ZV_U16>(2), lookup(b, key_of(1, {{6, 0}})));
    // Each classifier has a table of its own; with one shared table this lookup would find CID 2.
    EXPECT_EQ(std::nullopt, lookup(a, key_of(1, {{6, 0}})));
}

TEST_F(HcClassifier, KeysAtTheLongestLength)
{
    /* 46 bytes of header: a 48-byte key, the whole key area of an entry. */
    const ZV_handle c = make_classifier({40, 0, 6, 40, kEnd, kEnd});
    ASSERT_FALSE(ZV_ERROR_P(c));
    ASSERT_FALSE(ZV_ERROR_P(bind(c)));
    const ZV_iw_comp_classifier_entry f = flow(7);
    EXPECT_EQ(ZV_OK, ZV_IwCompClassifierEntryInsert(c, &f));
    // The last key byte is header byte 45, stored at byte 51 of the entry, so a copy cut short
    // would fail the comparison there.
    EXPECT_EQ(std::optional<ZV_U16>(7), lookup(c, key_of(0, {{40, 0}, {6, 40}})));
}

TEST_F(HcClassifier, InsertAndDeleteCheckTheClassifier)
{
    const ZV_handle c = make_classifier({4, 0, kEnd, kEnd});
    ASSERT_FALSE(ZV_ERROR_P(c));
    const ZV_iw_comp_classifier_entry f = flow(1);
    // The classifier is left unbound on purpose of order: a null header or entry is reported
    // before the missing binding is.
    const ZV_iw_comp_classifier_entry headless{0, nullptr, 1};
    struct Case {
        ZV_handle classifier;
        const ZV_iw_comp_classifier_entry *entry;
        ZV_status expect;
    } cases[] = {
        {0x78500001u, &f, code(ZV_ERR_HANDLE)},           /* not in use */
        {0x78500000u | 0x3FFFF, &f, code(ZV_ERR_HANDLE)}, /* beyond the table */
        {0x78600000u, &f, code(ZV_ERR_HANDLE)},           /* a pool */
        {c, &headless, code(ZV_ERR_NULL_PTR)},
        {c, nullptr, code(ZV_ERR_NULL_PTR)},
    };
    for (const Case &k : cases) {
        // Insert and delete make the same checks in the same order, so one table of cases serves
        // both.
        EXPECT_EQ(k.expect, ZV_IwCompClassifierEntryInsert(k.classifier, k.entry)) << std::hex << k.classifier;
        EXPECT_EQ(k.expect, ZV_IwCompClassifierEntryDelete(k.classifier, k.entry)) << std::hex << k.classifier;
    }
}

TEST_F(HcClassifier, AutomaticCidCollectionStaysOff)
{
    const ZV_handle pool = make_pool(16);
    ZV_iw_comp_context_pool m = pool_config(16);
    ZV_iw_comp_auto_cid_stats stats{};
    // A pool that exists but is not in the mode gives a configuration error. An unused pool index
    // and a handle of another kind, tried last, each have their own code.
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwCompAutoCidCollection(pool, 4, 1));
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwCompAutoCidCollectionFinished(pool));
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwCompAutoCidStatistics(pool, &stats));
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwCompPoolModify(pool, ZV_IW_COMP_POOL_MODIFY_PERIOD, &m));
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZV_IwCompAutoCidCollection(0x78600002u, 4, 1));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwCompAutoCidCollection(0x78500000u, 4, 1));
}

TEST_F(HcClassifier, AutomaticCidCommandsOfAPoolInTheMode)
{
    /* No call puts a pool in the mode: the test does, with a status area. */
    const ZV_handle pool = make_pool(16);
    ASSERT_TRUE(commit()) << std::hex << status(); /* the host-command engine */
    // This refers to the driver's own entry, so the values set here are what the calls below work
    // with.
    ZVI_comp_pool_entry &p = pool_entry(pool);
    p.auto_cid_mode = 1;
    p.command_data = 0xDA7A;
    p.status_area = p.statistics_host; /* eight words of chip memory */
    const auto &log = chip.block<zsim::Tgu>().host_commands();
    // Bit 31 is masked off so that the comparison covers the rest of the command word. The newest
    // command is read when the lambda is called.
    const auto last = [&] { return std::array<ZV_U32, 2>{log.back().command & 0x7FFFFFFFu, log.back().data}; };

    // 70000 does not fit the 16-bit count and is held at 0xFFFF. The last argument is bit 24: 0x63
    // with 1, 0x62 with 0.
    ASSERT_EQ(ZV_OK, ZV_IwCompAutoCidCollection(pool, 70000, 1));
    EXPECT_EQ((std::array<ZV_U32, 2>{0x6300FFFFu, 0xDA7A}), last());
    ASSERT_EQ(ZV_OK, ZV_IwCompAutoCidCollection(pool, 5, 0));
    EXPECT_EQ((std::array<ZV_U32, 2>{0x62000005u, 0xDA7A}), last());

    // The top byte alone says whether collection is still running, so 0x00FFFFFF counts as
    // finished.
    zvl_be_store32(p.status_area, 0x01000000u);
    EXPECT_EQ(code(ZV_ERR_IW_COMP_AUTO_CID_COLLECTION_NOT_FINISHED), ZV_IwCompAutoCidCollectionFinished(pool));
    zvl_be_store32(p.status_area, 0x00FFFFFFu);
    EXPECT_EQ(ZV_OK, ZV_IwCompAutoCidCollectionFinished(pool));

    ZV_iw_comp_auto_cid_stats s{};
    // Both rounds pass the same structure, as the totals in it carry over from call to call.
    for (ZV_U32 round : {0u, 1u}) {
        zvl_be_store32(p.status_area + 16, round ? 0x00100007u : 0xFFF00003u);
        zvl_be_store32(p.status_area + 20, 50 + round);
        zvl_be_store32(p.status_area + 24, 60 + round);
        zvl_be_store32(p.status_area + 28, round ? 4u : 0xFFFFFFFFu);
        ASSERT_EQ(ZV_OK, ZV_IwCompAutoCidStatistics(pool, &s));
    }
    // The word at 16 holds two 16-bit counters that wrap apart: 0xFFF0 then 0x0010 gives 0x10010,
    // and 3 then 7 gives 7. The word at 28 wraps at 32 bits, so 0xFFFFFFFF then 4 gives {1, 4}.
    const std::array<ZV_U32, 10> expected = {0, 0x10010, 0, 7, 0, 51, 0, 61, 1, 4};
    std::array<ZV_U32, 10> got{};
    for (ZV_U32 k = 0; k < 10; k++)
        got[k] = s.counter[k / 2][k % 2];
    EXPECT_EQ(expected, got);

    ZV_iw_comp_context_pool m = pool_config(16);
    m.auto_cid_contexts = 12;
    ASSERT_EQ(ZV_OK, ZV_IwCompPoolModify(pool, ZV_IW_COMP_POOL_MODIFY_CONTEXTS, &m));
    EXPECT_EQ((std::array<ZV_U32, 2>{0x6280000Cu, 0xDA7A}), last());
    // Twelve contexts from CID 0 end at CID 11, so the pool's range follows the command.
    EXPECT_EQ(11u, p.last_cid);
    for (ZV_U16 bad : {0, 17}) {
        m.auto_cid_contexts = bad;
        EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwCompPoolModify(pool, ZV_IW_COMP_POOL_MODIFY_CONTEXTS, &m));
    }
    // The context count is still 17 here, which shows that a field is checked only when its
    // command asks for it.
    m.auto_cid_period = 1;
    ASSERT_EQ(ZV_OK, ZV_IwCompPoolModify(pool, ZV_IW_COMP_POOL_MODIFY_PERIOD, &m));
    EXPECT_EQ((std::array<ZV_U32, 2>{0x62400001u, 0xDA7A}), last());

    /* Every context of a pool in the mode is initialised, with user words counting up. */
    ZV_iw_comp_context c{};
    c.user_info = 0x100;
    // The CID plays no part in this mode; an ordinary pool would refuse one outside its range.
    c.cid = 0xFFFF;
    ASSERT_EQ(ZV_OK, ZV_IwCompContextInit(0, pool, &c));
    // 0x100 + 15: all 16 contexts are covered, although the range was cut to 12 above.
    EXPECT_EQ(0x10Fu, p.user_words[15]);
}

// Without an hc_up of its own, unlike HcClassifier, so the calls meet a driver that is not up.
class HcPoolModifyFirst : public HcTest {};

TEST_F(HcPoolModifyFirst, ACommandOfTwoBitsIsRefusedBeforeTheLock)
{
    /* No driver yet: a call that reached the lock would be refused for the
       driver's state; the command is refused first. */
    const ZV_iw_comp_context_pool m{};
    // 3 joins two command bits. 4 is a single bit and is refused in the same way.
    EXPECT_EQ(code(ZV_ERR_UNSUPPORTED_COMMAND), ZV_IwCompPoolModify(0x78600000u, 3, &m));
    EXPECT_EQ(code(ZV_ERR_UNSUPPORTED_COMMAND), ZV_IwCompPoolModify(0x78600000u, 4, &m));
    // The kind of handle is also checked before the driver's state; the valid call after it is the
    // one that gets as far as the state.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwCompPoolModify(0x78500000u, 1, &m));
    EXPECT_EQ(code(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwCompPoolModify(0x78600000u, 1, &m));
}

} // namespace
