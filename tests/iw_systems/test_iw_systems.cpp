// Interworking systems and the bridging system: create, build, modify,
// delete and the receive-function lists.
#include <algorithm>
#include <vector>

#include "iw/core/zvi_iw_hash.h"
#include "iw_system_fixture.h"

namespace {

namespace ml = zvi::iw::maclookup;
namespace lq = zvi::iw::learning;

constexpr ZV_handle kNoSystem = 0xFFFFFFFFu;
// The handle splits into a class above bit 26, a subtype from bit 20 and an index in the low bits:
// 0x10A00521 is class 4, subtype 10, index 0x521 = 1313. The tests that use it must place the
// device with that same subtype and entry.
constexpr ZV_handle kDevice = 0x10A00521u;    /* class 4: Ethernet device entry 1313 */

ZV_status systems_code(ZV_U32 c) { return ZV_STATUS_OF(c); }

// Adds hand-made device records to the interworking fixture, so that receive functions can be
// linked without creating channels. The registry holds plain pointers into this object, which
// therefore has to outlive their use.
class IwSystems : public IwSystemTest {
protected:
    void TearDown() override
    {
        // The registry entries point into devices_, which dies with this fixture, so they are
        // cleared first, while the base class still has the registry up.
        for (ZV_U32 k : placed_)
            ZVI_RegistryResourceEntryGet(0, k)->object = nullptr;
        IwSystemTest::TearDown();
    }
    /* A device record in entry k, as a create on `port` leaves it. */
    ZV_handle place_device(ZV_U32 k, ZV_U32 subtype, ZV_handle port, ZV_U8 flow_mode)
    {
        // The number of devices placed so far picks the next free record, so one test can place at
        // most four.
        ZVI_device_record &r = devices_[placed_.size()];
        r = ZVI_device_record{};
        r.port = port;
        r.flow_mode = flow_mode;
        // The handle carries the same k as the registry entry filled below; a lookup by the
        // handle's index then finds this record.
        r.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, subtype, 0, k);
        ZVI_RegistryResourceEntryGet(0, k)->object = &r;
        placed_.push_back(k);
        return r.handle;
    }
    ZVI_device_record devices_[4]{};
    std::vector<ZV_U32> placed_;

    // The configuration is taken by value, so a test can pass a temporary and the create still
    // gets an address to read from.
    ZV_handle create(ZV_U32 type, ZV_iw_sys_bridging cfg) { return ZV_IwSystemCreate(0, type, &cfg); }

    /* A plain bridging configuration: no learning, small hashes. */
    static ZV_iw_sys_bridging plain()
    {
        ZV_iw_sys_bridging c{};
        c.max_flows = 2;
        // Code 0 still asks for a hash; the code that leaves one out is 255.
        c.fdb_hash_size = 0;
        c.member_set_hash_size = 0;
        // A gap of 64 lies within the limits both with and without firmware feature 214, so the
        // gap never decides the outcome of a test that uses this configuration.
        c.gap_size = 64;
        c.max_bridge_ports = 2;
        return c;
    }

    // Copies n big-endian words starting at host address h, so that a chip entry can be compared
    // as a whole before and after a call.
    std::vector<ZV_U32> words(uintptr_t h, ZV_U32 n)
    {
        std::vector<ZV_U32> w(n);
        for (ZV_U32 i = 0; i < n; i++)
            w[i] = zvl_be_load32(h + 4 * i);
        return w;
    }
};

TEST_F(IwSystems, BridgedemoSystemLaysOutEntryHashesAndRing)
{
    ASSERT_TRUE(iw_up(kModesAll));
    const ZV_handle h = create(2, bridgedemo_bridging());
    // Class 16 gives 0x40000000, type 2 adds 0x00200000, and the first system of a fresh pool has
    // index 0.
    ASSERT_EQ(0x40200000u, h);

    const uintptr_t m = maclookup(0);
    const ZV_U32 fdb = ml::FdbHash::load(m), ms = ml::MemberSetHash::load(m);
    // A hash word in the chip entry carries the size code in its low four bits and the table's
    // address in the rest. Code 10 goes with the 32,768 buckets checked below.
    EXPECT_EQ(10u, fdb & 0xF);
    EXPECT_EQ(10u, ms & 0xF);
    EXPECT_EQ(0x8100u, ml::EtypeFlags::etype.load(m));
    EXPECT_EQ(0u, ml::EtypeFlags::flags.load(m));
    EXPECT_EQ(1u, ml::PfmtFlags::pfmt_4.load(m));
    EXPECT_EQ(kPfmt, ml::Pfmt::load(m));
    /* Two hashes of 32,768 empty buckets. */
    for (ZV_U32 word : {fdb, ms}) {
        // The size code has to be masked off before the word can be translated to a host address.
        const uintptr_t b = host(ZVI_HASH_VBUS, word & ~0xFu);
        EXPECT_EQ(0u, ZVI_HashReadShort(b + ZVI_HASH_OFF_TAG));
        // Only the first and the last bucket are read: the last one, 32767, shows that the
        // clearing reached the end of the table.
        EXPECT_EQ(0u, ZVI_HashReadShort(b + 32767 * ZVI_HASH_ENTRY_SIZE + ZVI_HASH_OFF_TAG));
    }
    EXPECT_NE(fdb & ~0xFu, ms & ~0xFu);

    const ZVI_iw_bridging &b = entry(0).bridging;
    EXPECT_EQ(ZVI_IW_SYSTEM_CREATED, b.head.state & 1);
    // The system entry keeps the forwarding hash with its size code but the member-set hash as a
    // bare address. Code that follows these fields must mask the first and may use the second as
    // it is.
    EXPECT_EQ(fdb, b.fdb_hash);
    EXPECT_EQ(ms & ~0xFu, b.member_set_hash);
    EXPECT_EQ(1u, b.vlan_aware);
    EXPECT_EQ(0x77u, b.tag);
    EXPECT_NE(nullptr, b.vlan_table);
    // A type 2 system has a member-set hash and no port transmit table; a learning type 1 system
    // is the other way round.
    EXPECT_EQ(nullptr, b.port_tx_table);
    EXPECT_EQ(4u, b.bports.capacity);
    EXPECT_EQ(16u, entry(0).flows.capacity);

    /* The learning table names the ring, which is a circle of 100 entries
       whose every link carries the interrupt mark. */
    const ZV_U32 first = lq::TableRing::load(learning_entry(0));
    EXPECT_EQ(1u, lq::TableMode::load(learning_entry(0)));
    EXPECT_EQ(b.learning_ring, host(ZVI_IW_LEARNING_VBUS, first));
    ZV_U32 at = first;
    for (ZV_U32 i = 0; i < 100; i++) {
        const ZV_U32 link = lq::Link::load(host(ZVI_IW_LEARNING_VBUS, at));
        EXPECT_EQ(2u, link & 0xF) << i;
        at = link & ~0xFu;
        // The start must not come up again during the first 99 steps, or the ring would be shorter
        // than 100; the hundredth link has to lead back to it.
        if (i < 99) {
            EXPECT_NE(first, at) << i;
        }
    }
    EXPECT_EQ(first, at);
}

TEST_F(IwSystems, TypesWithoutCreatorAndChipsWithoutInterworkingAnswerNoSystem)
{
    ASSERT_TRUE(iw_up(kModesAll));
    zdrv_test::ErrorCapture errors;
    for (ZV_U32 type : {6u, 9u, 11u, 14u, 16u, 18u, 40u})
        EXPECT_EQ(kNoSystem, create(type, plain())) << type;
    // These creates answer with the all-ones handle alone and report no error, unlike the refusals
    // in the tests below.
    EXPECT_EQ(0u, errors.size());

    (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, nullptr);
    EXPECT_EQ(kNoSystem, create(2, plain()));
    (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, global_);
    // With the record back in its slot the same create gets index 0, so the refused attempts used
    // up no index.
    EXPECT_EQ(0x40200000u, create(2, plain()));
}

TEST_F(IwSystems, FirmwareFeaturesAndFullPoolAreRefused)
{
    ASSERT_TRUE(iw_up(kModesAll));
    feature(35, false);
    // Type 6 has no creator and would otherwise answer kNoSystem. Getting the feature error here
    // shows that feature 35 is checked before the creator is looked up.
    for (ZV_U32 type : {0u, 1u, 2u, 6u})
        EXPECT_EQ(systems_code(ZV_ERR_DPS_FEATURE_UNAVAILABLE), create(type, plain())) << type;
    feature(35, true);
    feature(40, false);
    EXPECT_EQ(systems_code(ZV_ERR_DPS_FEATURE_UNAVAILABLE), create(1, plain()));
    EXPECT_EQ(systems_code(ZV_ERR_DPS_FEATURE_UNAVAILABLE), create(2, plain()));
    feature(40, true);

    // Types 1 and 2 alternate and draw from one pool: i = 0 gives 0x40100000, i = 1 gives
    // 0x40200001, and so on. Once kSystems indices are gone, neither type can be created.
    for (ZV_U32 i = 0; i < kSystems; i++)
        EXPECT_EQ(0x40000000u | (1u + i % 2) << 20 | i, create(1 + i % 2, plain()));
    EXPECT_EQ(systems_code(ZV_ERR_NO_FREE_IW_SYS), create(1, plain()));
    EXPECT_EQ(systems_code(ZV_ERR_NO_FREE_IW_SYS), create(2, plain()));
}

/* Every refusal of a bridging create leaves the pool, the heaps and the chip
   entries as they were: the next create takes index 0 again. */
TEST_F(IwSystems, RefusedBridgingCreateLeavesNothingBehind)
{
    struct Case {
        const char *name;
        ZV_U32 modes;
        ZV_U32 type;
        void (*edit)(ZV_iw_sys_bridging &);
        ZV_U32 error;
        ZV_U32 fail_vbus = 0;      /* chip memory of this virtual bus runs out ... */
        ZV_U32 fail_after = 0;     /* ... after this many allocations */
        ZV_U32 withdrawn = 0;      /* firmware feature withdrawn */
    };
    // Each row spoils one thing in a configuration that is otherwise accepted. The two memory rows
    // fail part way: the member-set hash finds no memory after one allocation on its bus has
    // succeeded, and the ring runs out after 50, so memory already taken has to be given back.
    const Case cases[] = {
        {"log without the log module", kModesAll & ~0x20000u, 2, [](ZV_iw_sys_bridging &c) { c.log = 1; },
         ZV_ERR_IW_LOG_MODULE_IS_DISABLED},
        {"lpm without its record", kModesAll, 2, [](ZV_iw_sys_bridging &c) { c.lpm = 1; }, ZV_ERR_CONFIG},
        {"propagated parameters not allocated", kModesAll, 2,
         [](ZV_iw_sys_bridging &c) { c.propagate_params = 1; }, ZV_ERR_IW_PROPAGATED_PARAMS_NOT_ALLOCATED},
        {"learning interval 0", kModesAll, 2, [](ZV_iw_sys_bridging &c) { c.learning_int_rate = 0; },
         ZV_ERR_CONFIG},
        {"learning without member set", kModesAll, 2,
         [](ZV_iw_sys_bridging &c) { c.member_set_hash_size = 255; }, ZV_ERR_IW_SYS_NO_MEMBER_SET},
        {"type 1 learning without member set", kModesAll, 1,
         [](ZV_iw_sys_bridging &c) { c.member_set_hash_size = 255; }, ZV_ERR_IW_SYS_NO_MEMBER_SET},
        {"learning disabled", kModesAll & ~0x180u, 2, [](ZV_iw_sys_bridging &) {},
         ZV_ERR_IW_MODES_LEARNING_DISABLED},
        {"S-tag disabled", kModesAll & ~0x4000u, 2, [](ZV_iw_sys_bridging &c) { c.vlan_tag_type = 0x800088A8u; },
         ZV_ERR_IW_PORT_STAG_ETYPE_DISABLED},
        {"DFC without feature 60", kModesAll, 2, [](ZV_iw_sys_bridging &c) { c.classifier_type = 2; },
         ZV_ERR_DPS_FEATURE_UNAVAILABLE, 0, 0, 60},
        {"hash size code 16", kModesAll, 2, [](ZV_iw_sys_bridging &c) { c.member_set_hash_size = 16; },
         ZV_ERR_CONFIG},
        {"member-set hash memory", kModesAll, 2, [](ZV_iw_sys_bridging &) {}, ZV_ERR_MEMORY_ALLOCATION,
         ZVI_HASH_VBUS, 1},
        {"learning ring memory", kModesAll, 2, [](ZV_iw_sys_bridging &) {}, ZV_ERR_IW_LEARNING_QUEUE_ALLOCATION,
         ZVI_IW_LEARNING_VBUS, 50},
    };
    ASSERT_TRUE(iw_up(kModesAll));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The modes are changed in the live record, which lets one bring-up serve all rows. Each
        // row overwrites what the last one left, and the full set is restored after the loop.
        global_->iw_modes = c.modes;
        ZV_iw_sys_bridging cfg = bridgedemo_bridging();
        c.edit(cfg);
        // The snapshots are taken before the memory fault is armed and the feature withdrawn, so
        // they show the state the refused create must leave.
        const auto ml_before = words(maclookup(0), 16);
        const auto lq_before = words(learning_entry(0), 2);
        const zdrv_test::HeapUsage heaps = zdrv_test::heap_usage();
        if (c.fail_vbus)
            ZVI_MemoryTestFailAfter(vbank_of(c.fail_vbus), c.fail_after);
        if (c.withdrawn)
            feature(c.withdrawn, false);
        EXPECT_EQ(systems_code(c.error), create(c.type, cfg));
        // The fault is disarmed straight after the create, so that it cannot reach the next row or
        // the closing create.
        ZVI_MemoryTestFailReset();
        if (c.withdrawn)
            feature(c.withdrawn, true);
        EXPECT_TRUE(zdrv_test::heaps_balanced(heaps));
        EXPECT_EQ(ml_before, words(maclookup(0), 16));
        EXPECT_EQ(lq_before, words(learning_entry(0), 2));
        // Index 0 must still head the free list, and its entry must not be marked as created.
        EXPECT_EQ(0, tables_.bridging_pool.head);
        EXPECT_EQ(0u, entry(0).bridging.head.state);
    }
    global_->iw_modes = kModesAll;
    EXPECT_EQ(0x40200000u, create(2, bridgedemo_bridging()));
}

TEST_F(IwSystems, LearningRingMarksEveryIntervalthLink)
{
    struct Case {
        ZV_U32 size, rate;
        std::vector<ZV_U32> marked; /* entries whose incoming link is marked */
    };
    // Entry k is marked when k is a multiple of the rate, and the closing link into entry 0 when
    // the configured size is one. So 7/3 marks 3 and 6 but not 0, 6/3 marks 3 and 0, and 4/5 marks
    // none. Size 0 makes a ring of one whose link is marked even at rate 2, because 0 is a
    // multiple of 2.
    const Case cases[] = {{7, 3, {3, 6}}, {6, 3, {0, 3}}, {1, 1, {0}}, {0, 2, {0}}, {4, 5, {}}};
    ASSERT_TRUE(iw_up(kModesAll));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << "/" << c.rate);
        ZV_iw_sys_bridging cfg = bridgedemo_bridging();
        cfg.learning_queue_size = c.size;
        cfg.learning_int_rate = static_cast<ZV_U16>(c.rate);
        const ZV_handle h = create(2, cfg);
        // The index is masked out because a deleted index goes behind the other free ones, so each
        // row gets a different one.
        ASSERT_EQ(0x40200000u, h & ~0x3FFFFu);
        const ZV_U32 n = c.size ? c.size : 1;
        std::vector<ZV_U32> address{lq::TableRing::load(learning_entry(zvi::handle_index(h)))};
        std::vector<ZV_U32> marked;
        for (ZV_U32 i = 0; i < n; i++) {
            const ZV_U32 link = lq::Link::load(host(ZVI_IW_LEARNING_VBUS, address.back()));
            // Link i leads into entry i + 1, and the last one wraps to 0. The mark is noted under
            // the entry it leads to, as the expected lists are.
            const ZV_U32 into = (i + 1) % n;
            if (link & 2)
                marked.push_back(into);
            address.push_back(link & ~0xFu);
        }
        EXPECT_EQ(address.front(), address.back()); /* a circle of n */
        // The link into entry 0 is walked last, so 6/3 collects 3 and then 0; sorting brings that
        // into the order of the expected list.
        std::sort(marked.begin(), marked.end());
        EXPECT_EQ(c.marked, marked);
        EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(h));
    }
}

TEST_F(IwSystems, TagTypesHashesAndClassifierOptions)
{
    ASSERT_TRUE(iw_up(kModesAll));
    struct Case {
        ZV_U32 vlan_tag_type;
        ZV_U16 etype;
        ZV_U32 s_tag;
    };
    // The low half of the tag type is the Ethernet type, with 0 standing for 0x8100, and bit 31
    // asks for an S-tag.
    for (const Case &c : {Case{0, 0x8100, 0}, Case{0x88A8, 0x88A8, 0}, Case{0x800088A8u, 0x88A8, 1}}) {
        ZV_iw_sys_bridging cfg = plain();
        cfg.vlan_tag_type = c.vlan_tag_type;
        cfg.log = 1;
        cfg.option_flags = 0x80000000u;
        const ZV_handle h = create(2, cfg);
        ASSERT_EQ(0x40200000u, h & ~0x3FFFFu);
        const ZV_U32 i = zvi::handle_index(h);
        EXPECT_EQ(c.etype, ml::EtypeFlags::etype.load(maclookup(i)));
        // 0x5000 is the log flag 0x1000 together with 0x4000, which comes from the option flag; an
        // S-tag adds 0x2000, making 0x7000.
        EXPECT_EQ(0x5000u | (c.s_tag ? 0x2000u : 0u), ml::EtypeFlags::flags.load(maclookup(i)));
        EXPECT_EQ(c.s_tag, entry(i).bridging.s_tag);
        EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(h));
    }

    /* Type 1 with learning: a port transmit table, no member-set hash; no
       forwarding hash with code 255. (DFC class filters, recorded as 4, need
       the interworking record's DFC areas: the class-filter tests.) */
    const ZV_U32 next = static_cast<ZV_U32>(tables_.bridging_pool.head);
    // A marker is planted in the member-set word of the entry that the next create will take. A
    // type 1 create must leave that word alone, whereas it does write 0 to the forwarding-hash
    // word when there is no such hash.
    zvl_be_store32(maclookup(next) + 4, 0x1234);
    ZV_iw_sys_bridging cfg = bridgedemo_bridging();
    cfg.fdb_hash_size = 255;
    const ZV_handle h = create(1, cfg);
    ASSERT_EQ(0x40100000u | next, h);
    EXPECT_NE(nullptr, entry(next).bridging.port_tx_table);
    EXPECT_EQ(0u, entry(next).bridging.member_set_hash);
    EXPECT_EQ(0x1234u, ml::MemberSetHash::load(maclookup(next)));
    EXPECT_EQ(0u, ml::FdbHash::load(maclookup(next)));
    EXPECT_EQ(0u, entry(next).bridging.fdb_hash);
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(h));
}

TEST_F(IwSystems, VlanTableStaysWithItsIndex)
{
    ASSERT_TRUE(iw_up(kModesAll));
    const ZV_handle h = create(2, bridgedemo_bridging());
    void *vlan = entry(0).bridging.vlan_table;
    ASSERT_NE(nullptr, vlan);
    // This byte is dirtied so that the last check can tell a cleared table from one that was
    // merely kept.
    static_cast<ZV_U8 *>(vlan)[7] = 0x5A;
    ASSERT_EQ(ZV_OK, ZV_IwSystemDelete(h));
    // A freed index queues behind the others, so indices 1 to kSystems - 1 have to be used up
    // before index 0 and its table come round again.
    for (ZV_U32 i = 1; i < kSystems; i++) /* the other free indices come first */
        ASSERT_EQ(0x40200000u | i, create(2, plain()));
    ASSERT_EQ(0x40200000u, create(2, bridgedemo_bridging()));
    EXPECT_EQ(vlan, entry(0).bridging.vlan_table);
    EXPECT_EQ(0, static_cast<ZV_U8 *>(vlan)[7]); /* cleared for its new system */
}

TEST_F(IwSystems, ModifyChecksEverythingBeforeWriting)
{
    // Mode 0x4000 is left out so that an S-tag request is refused; it is switched on near the end
    // to see the same kind of request accepted.
    ASSERT_TRUE(iw_up(kModesAll & ~0x4000u));
    const ZV_handle h = create(2, bridgedemo_bridging());
    ASSERT_EQ(0x40200000u, h);
    ZV_iw_sys_bridging cfg = bridgedemo_bridging();

    // The four refusals differ in cause: a non-zero second argument, a mask bit that cannot be
    // modified, a system type without a modify, and a handle of another class.
    EXPECT_EQ(systems_code(ZV_ERR_IW_NOT_WRITE_THROUGH_COMMAND), ZV_IwSystemModify(h, 1, 0x1, &cfg));
    EXPECT_EQ(systems_code(ZV_ERR_UNSUPPORTED_COMMAND), ZV_IwSystemModify(h, 0, 0x2, &cfg));
    EXPECT_EQ(systems_code(ZV_ERR_UNIMPLEMENTED), ZV_IwSystemModify(0x40400000u, 0, 0x1, &cfg));
    EXPECT_EQ(systems_code(ZV_ERR_HANDLE), ZV_IwSystemModify(0x10000000u, 0, 0x1, &cfg));

    /* Log, tag type and a gap of 31 together: refused, nothing changed. */
    const auto before = words(maclookup(0), 16);
    cfg.log = 1;
    cfg.vlan_tag_type = 0x9100;
    cfg.gap_size = 31;
    // Mask bit 0x1 selects the gap, 0x8 the Ethernet type, 0x80 the log flag and 0x100 the S-tag
    // flag. Only the gap is bad here, yet the valid log and tag changes must not reach the chip
    // entry either.
    EXPECT_EQ(systems_code(ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE), ZV_IwSystemModify(h, 0, 0x1 | 0x8 | 0x80, &cfg));
    EXPECT_EQ(before, words(maclookup(0), 16));
    EXPECT_EQ(0u, entry(0).bridging.log);
    cfg.vlan_tag_type = 0x80009100u;
    cfg.gap_size = 64;
    // The gap is valid now, and the refusal comes from bit 0x100 with the S-tag mode off.
    EXPECT_EQ(systems_code(ZV_ERR_IW_PORT_STAG_ETYPE_DISABLED), ZV_IwSystemModify(h, 0, 0x8 | 0x80 | 0x100, &cfg));
    EXPECT_EQ(before, words(maclookup(0), 16));

    /* Accepted: the log bit and tag type change, twice the same toggles nothing. */
    EXPECT_EQ(ZV_OK, ZV_IwSystemModify(h, 0, 0x1 | 0x8 | 0x80, &cfg));
    // The upper half is the Ethernet type 0x9100 and 0x1000 is the log flag. Bit 31 of the tag
    // type is still set but has no effect, since mask bit 0x100 is not given.
    EXPECT_EQ(0x91001000u, ml::EtypeFlags::load(maclookup(0)));
    EXPECT_EQ(ZV_OK, ZV_IwSystemModify(h, 0, 0x80, &cfg));
    EXPECT_EQ(0x91001000u, ml::EtypeFlags::load(maclookup(0)));
    cfg.log = 0;
    cfg.vlan_tag_type = 0;
    EXPECT_EQ(ZV_OK, ZV_IwSystemModify(h, 0, 0x8 | 0x80, &cfg));
    EXPECT_EQ(0x81000000u, ml::EtypeFlags::load(maclookup(0)));
    global_->iw_modes |= 0x4000;
    cfg.vlan_tag_type = 0x80000000u;
    EXPECT_EQ(ZV_OK, ZV_IwSystemModify(h, 0, 0x100, &cfg));
    // Mask 0x100 alone changes just the S-tag flag 0x2000; the Ethernet type stays 0x8100 although
    // the configuration now holds 0 there.
    EXPECT_EQ(0x81002000u, ml::EtypeFlags::load(maclookup(0)));
}

TEST_F(IwSystems, GapLimitsFollowFirmwareFeature214)
{
    ASSERT_TRUE(iw_up(kModesAll));
    const ZV_handle h = create(2, bridgedemo_bridging());
    ZV_iw_sys_bridging cfg = bridgedemo_bridging();
    struct Case {
        bool wide;
        ZV_U8 gap;
        ZV_U32 error;
    };
    // With the feature the largest gap is 252. Without it 128 is still accepted and 200 is not,
    // and the smallest gap is 32.
    for (const Case &c : {Case{true, 200, 0}, Case{true, 252, 0}, Case{true, 253, ZV_ERR_IW_BUFFER_GAP_SIZE_EXCEEDED},
                          Case{false, 200, ZV_ERR_IW_BUFFER_GAP_SIZE_EXCEEDED}, Case{false, 128, 0},
                          Case{false, 32, 0}, Case{false, 31, ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE}}) {
        feature(214, c.wide);
        // The limits are set up again after each switch of the feature, so that the modify is
        // judged by those of the current row.
        ASSERT_EQ(ZV_OK, ZVI_IwGapSizeInit(0));
        cfg.gap_size = c.gap;
        EXPECT_EQ(c.error ? systems_code(c.error) : ZV_status{ZV_OK}, ZV_IwSystemModify(h, 0, 0x1, &cfg)) << int{c.gap};
        if (!c.error) {
            EXPECT_EQ(c.gap, entry(0).bridging.gap_size);
        }
    }
}

TEST_F(IwSystems, ReceiveFunctionsKeepASystemFromBeingDeleted)
{
    ASSERT_TRUE(iw_up(kModesAll));
    const ZV_handle h = create(2, bridgedemo_bridging());
    ASSERT_EQ(kDevice, place_device(1313, 10, 0x0C30001Au, 2));
    EXPECT_EQ(systems_code(ZV_ERR_HANDLE), ZVI_IwSystemRxFuncAdd(h, 0x0C000001u));    /* a port */
    EXPECT_EQ(systems_code(ZV_ERR_UNIMPLEMENTED), ZVI_IwSystemRxFuncAdd(h, 0x18000001u)); /* class 6 */
    EXPECT_EQ(ZV_OK, ZVI_IwSystemRxFuncAdd(0x40400000u, kDevice));          /* switching keeps none */

    ASSERT_EQ(ZV_OK, ZVI_IwSystemRxFuncAdd(h, kDevice));
    // Adding the device again succeeds without a second link, which is why one remove empties the
    // list and the next remove finds nothing.
    EXPECT_EQ(ZV_OK, ZVI_IwSystemRxFuncAdd(h, kDevice)); /* not linked twice */
    EXPECT_EQ(systems_code(ZV_ERR_IW_SYSTEM_NOT_EMPTY), ZV_IwSystemDelete(h));
    EXPECT_EQ(ZV_OK, ZVI_IwSystemRxFuncRemove(h, kDevice));
    EXPECT_EQ(systems_code(ZV_ERR_IW_RXFUNC_NOT_SYSTEM_MEMBER), ZVI_IwSystemRxFuncRemove(h, kDevice));
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(h));
    // A second delete of the same handle is refused because the entry no longer counts as created.
    EXPECT_EQ(systems_code(ZV_ERR_IW_SYSTEM_NOT_INITIALIZED), ZV_IwSystemDelete(h));
}

TEST_F(IwSystems, ADeviceIsLinkedByItsPortKindAndModeField)
{
    /* On an Ethernet port only a fast device (mode 2) is linked; on any
       other port only a device whose mode is not 2. */
    ASSERT_TRUE(iw_up(kModesAll));
    const ZV_handle h = create(2, bridgedemo_bridging());
    struct Case {
        ZV_U32 entry, subtype;
        ZV_handle port;
        ZV_U8 mode;
        bool linked;
    } cases[] = {
        {1313, 10, 0x0C30001Au, 2, true},  /* fast Ethernet */
        {1314, 10, 0x0C30001Bu, 3, false}, /* hierarchical Ethernet */
        {107, 0, 0x0C100001u, 0, true},    /* a UPI device */
        {108, 0, 0x0C100001u, 2, false},
    };
    for (const Case &c : cases) {
        const ZV_handle d = place_device(c.entry, c.subtype, c.port, c.mode);
        EXPECT_EQ(ZV_OK, ZVI_IwSystemRxFuncAdd(h, d)) << c.entry;
        // The add answers ZV_OK even when it links nothing, so the remove is what reveals whether
        // the device was linked. It also leaves the list empty for the next row.
        EXPECT_EQ(c.linked ? ZV_status{ZV_OK} : systems_code(ZV_ERR_IW_RXFUNC_NOT_SYSTEM_MEMBER),
                  ZVI_IwSystemRxFuncRemove(h, d))
            << c.entry;
    }
    EXPECT_EQ(systems_code(ZV_ERR_HANDLE), ZVI_IwSystemRxFuncAdd(h, zvi::handle_make(ZVI_HANDLE_DEVICE, 0, 0, 109)))
        << "a device without its record";
}

TEST_F(IwSystems, DeleteRefusalsAndIndexReuse)
{
    ASSERT_TRUE(iw_up(kModesAll));
    EXPECT_EQ(systems_code(ZV_ERR_IW_SYSTEM_NOT_INITIALIZED), ZV_IwSystemDelete(0x41100000u)); /* type 17, none made */
    EXPECT_EQ(systems_code(ZV_ERR_UNIMPLEMENTED), ZV_IwSystemDelete(0x40600000u)); /* type 6 */
    EXPECT_EQ(systems_code(ZV_ERR_HANDLE), ZV_IwSystemDelete(0x14000000u));
    // Type 2 has a delete, but index 1 was never created; type 6 above is refused for its type
    // instead.
    EXPECT_EQ(systems_code(ZV_ERR_IW_SYSTEM_NOT_INITIALIZED), ZV_IwSystemDelete(0x40200001u));

    const zdrv_test::HeapUsage heaps = zdrv_test::heap_usage();
    const ZV_handle a = create(2, bridgedemo_bridging());
    const ZV_handle b = create(1, plain());
    const ZV_handle c = create(2, plain());
    ASSERT_EQ(0x40200000u, a);
    ASSERT_EQ(0x40100001u, b);
    ASSERT_EQ(0x40200002u, c);

    /* One entry stored directly in a bucket is enough to refuse the delete,
       and the refused delete frees nothing. */
    const uintptr_t bucket = host(ZVI_HASH_VBUS, entry(0).bridging.fdb_hash & ~0xFu) + 77 * ZVI_HASH_ENTRY_SIZE;
    // A non-zero tag makes a bucket count as used. It is set back to 0 after the check, or the
    // later deletes of this system would be refused as well.
    zvl_be_store16(bucket + ZVI_HASH_OFF_TAG, 3);
    EXPECT_EQ(systems_code(ZV_ERR_IW_SYSTEM_NOT_EMPTY), ZV_IwSystemDelete(a));
    EXPECT_EQ(ZVI_IW_SYSTEM_CREATED, entry(0).bridging.head.state & 1);
    // The chip entry still names its member-set hash, so the refused delete had not begun to take
    // the system apart.
    EXPECT_NE(0u, ml::MemberSetHash::load(maclookup(0)));
    zvl_be_store16(bucket + ZVI_HASH_OFF_TAG, 0);
    const uintptr_t ms = host(ZVI_HASH_VBUS, entry(0).bridging.member_set_hash) + 5 * ZVI_HASH_ENTRY_SIZE;
    // The member-set hash is tested separately, with the forwarding hash empty again, so this
    // refusal can only come from the member set.
    zvl_be_store16(ms + ZVI_HASH_OFF_TAG, 1);
    EXPECT_EQ(systems_code(ZV_ERR_IW_SYSTEM_NOT_EMPTY), ZV_IwSystemDelete(a));
    zvl_be_store16(ms + ZVI_HASH_OFF_TAG, 0);

    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(b));
    // Index 1 was given back behind index 3, so the next two creates get 3 and then 1.
    EXPECT_EQ(0x40200003u, create(2, plain())); /* free indices before the one given back */
    EXPECT_EQ(0x40200001u, create(2, plain()));
    for (ZV_handle h : {a, c, 0x40200003u, 0x40200001u})
        EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(h));
    // The usage was taken before the first create, so a balance here means that the refused
    // deletes and the later successful ones together lost no memory.
    EXPECT_TRUE(zdrv_test::heaps_balanced(heaps));
}

TEST_F(IwSystems, BuildRunsTheFamilyCallbackOnly)
{
    ASSERT_TRUE(iw_up(kModesAll));
    // The switching and CESoP handles are accepted although no system was created for them; the
    // bridging types below need an existing system.
    EXPECT_EQ(ZV_OK, ZV_IwSystemBuild(0x40400000u)); /* switching */
    EXPECT_EQ(ZV_OK, ZV_IwSystemBuild(0x40C00000u)); /* CESoP */
    EXPECT_EQ(systems_code(ZV_ERR_HANDLE), ZV_IwSystemBuild(0x14000000u));
    /* System indices never created (or created and deleted) have nothing to build. */
    for (ZV_handle never : {0x40200000u, 0x40200003u, 0x40100001u, 0x40000000u})
        EXPECT_EQ(systems_code(ZV_ERR_HANDLE), ZV_IwSystemBuild(never)) << std::hex << never;
    ZV_iw_sys_bridging cfg = plain();
    cfg.classification_mode = 2;
    cfg.max_class_rules = 8;
    const ZV_handle h = create(2, cfg);
    // Classification mode 2 with max_class_rules 8 gives the system a class table of eight
    // entries, which the build then marks as built.
    EXPECT_EQ(8u, entry(0).classes.capacity);
    EXPECT_EQ(ZV_OK, ZV_IwSystemBuild(h));
    EXPECT_EQ(ZVI_IW_CLASS_FLAGS | ZVI_IW_CLASS_ENTRIES | ZVI_IW_CLASS_BUILT, entry(0).classes.flags);
    ASSERT_EQ(ZV_OK, ZV_IwSystemDelete(h));
    EXPECT_EQ(systems_code(ZV_ERR_HANDLE), ZV_IwSystemBuild(h)) << "a deleted system";
}

} // namespace
