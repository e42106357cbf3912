// NAT systems through the real module table: the binding lists, the session
// hash against a reference CRC and a map, system create and its refusals,
// sessions (shared bindings, pool exhaustion, duplicates, refused creates
// that must leave everything as it was, modify), aging, the analysis prefix,
// ICMP translation, NAT aggregations and the monitor queue.
#define ZVI_SOURCE "../tests/iw_nat/test_nat"
#include "iw_routing/routing_fixture.h"

#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/utility/zvi_utility.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "iw/nat/zvi_iw_nat.h"
#include "zdrv_iw_nat.h"
#include "zdrv_pool.h"

namespace {

/* CRC-32/MPEG-2, bit by bit: the reference the table-driven hash must match. */
ZV_U32 nat_crc_mpeg2(const ZV_U8 *p, size_t n)
{
    // The register starts at all ones and goes back without a final inversion. Both are part of
    // the CRC variant, so changing either would break the check value that the hash test compares
    // first.
    ZV_U32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        // Each byte enters at the top of the register and bits leave from the top, so there is no
        // bit reflection. The inner loop shifts eight times per byte and folds the polynomial in
        // when a one bit falls out.
        crc ^= ZV_U32{p[i]} << 24;
        for (int b = 0; b < 8; b++)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

constexpr ZV_U32 nat_ip(ZV_U32 a, ZV_U32 b, ZV_U32 c, ZV_U32 d) { return a << 24 | b << 16 | c << 8 | d; }

class NatTest : public RoutingTest {
protected:
    ::testing::AssertionResult nat_up(ZV_U16 max_aggs = 24)
    {
        // Two NAT systems are enough for the tests that need a neighbour, and few enough that a
        // third create runs into the limit. The result is an AssertionResult, so callers wrap it
        // in ASSERT_TRUE and stop if the module does not come up.
        return up(max_aggs, false, [](zvdps::ImageBuilder &, ZV_iw_global &iw) { iw.max_nat_systems = 2; });
    }

    // A member and not a local of config(), because the configuration carries its address out of
    // that function.
    ZV_dfc_sys_info dfc_{-1, 0, 0, 0};
    ZV_iw_sys_nat config(const char *addresses = "10.0.0.1/2;10.0.0.9/1",
                         const char *ports = "192.168.0.1/1000/3", ZV_U16 sessions = 8)
    {
        ZV_iw_sys_nat c{};
        c.max_class_rules = 4;
        c.max_sessions = sessions;
        c.classification_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
        c.parsing_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
        // Aging works in steps of this value per pass: a session with a timeout of 30 expires at
        // the third idle pass. The pass counts in the aging tests depend on it.
        c.aging_multiplier = 10;
        c.address_bindings = addresses;
        c.port_bindings = ports;
        c.max_icmp_sessions = 2;
        c.dfc_sys_info = &dfc_;
        c.max_iw_ports = 2;
        return c;
    }
    // Takes the configuration by value so that a temporary can be passed and its address handed
    // on. A refused create comes back as an error code in place of a handle, which is why tests
    // compare the result with code(...) or check its handle class.
    static ZV_handle nat(ZV_iw_sys_nat c) { return ZV_IwSystemCreate(0, ZV_IW_SYSTEM_NAT, &c); }
    // Dereferences the lookup without a check, so it must be given the handle of a live NAT
    // system.
    static ZVI_iw_nat_system &entry(ZV_handle s) { return *ZVI_IwNatEntry(s); }

    static ZV_iw_nat_session session(ZV_U32 inside, ZV_U16 inside_port, ZV_U16 remote_port = 80,
                                     ZV_U8 protocol = 6)
    {
        ZV_iw_nat_session c{};
        c.user_tag = 0x77;
        c.inside_ip = inside;
        c.remote_ip = nat_ip(8, 8, 8, 8);
        c.inside_port = inside_port;
        c.remote_port = remote_port;
        c.source_network = 1;
        c.protocol = protocol;
        c.binding_type = ZV_IW_NAT_SESSION_DYNAMIC;
        c.aging_timeout = 30;
        return c;
    }

    /* The free list of a pool, in order. */
    template <typename Pool> static std::vector<ZV_S32> free_list(const Pool &p)
    {
        // Walks the links from the head until a negative index ends the list. The bound on the
        // size stops the walk if a broken list runs in a circle, so such a failure shows up as a
        // wrong list and not as a hang.
        std::vector<ZV_S32> v;
        for (ZV_S32 i = p.head; i >= 0 && v.size() < 100000; i = (&*p.bindings)[i].link)
            v.push_back(i);
        return v;
    }
    static std::vector<ZV_S32> free_sessions(const ZVI_nat_session_pool &p)
    {
        // The same walk over the session records, which are linked by index too. Returning the
        // order and not just the length lets a test demand that a refused create put its record
        // back in the same place.
        std::vector<ZV_S32> v;
        for (ZV_S32 i = p.head; i >= 0 && v.size() < 100000; i = p.sessions[i].link)
            v.push_back(i);
        return v;
    }
    // Looks up a key made of four words: for a session these are the two addresses, the two ports
    // packed as local << 16 | remote, and the protocol. An absent key is no error for the lookup,
    // it yields data 0, so stored data must never be 0 for this answer to hold.
    static bool in_hash(ZVI_iw_nat_system &e, ZV_U32 w0, ZV_U32 w1, ZV_U32 w2, ZV_U32 w3)
    {
        ZV_U8 k[ZVI_NAT_KEY_BYTES];
        ZVI_IwNatKey(k, w0, w1, w2, w3);
        ZV_U32 data = 0;
        EXPECT_EQ(ZV_OK, ZVI_IwNatHashGetData(e.hash, k, &data));
        return data != 0;
    }
    static ZV_U32 status_word(ZVI_iw_nat_system &e, ZV_handle s)
    {
        // The status word is kept big-endian, so it has to go through the big-endian load and
        // store to be compared with the ZVI_NAT_STATUS constants.
        return zvl_be_load32(e.sessions.sessions[zvi::handle_index(s)].status_word);
    }
    static void set_status(ZVI_iw_nat_system &e, ZV_handle s, ZV_U32 v)
    {
        // Replaces the whole word, protocol bits included. Callers that only want to add activity
        // must therefore pass the protocol constant again, as in ZVI_NAT_STATUS_TCP | 0x4000u.
        zvl_be_store32(e.sessions.sessions[zvi::handle_index(s)].status_word, v);
    }
};

/* ---- binding lists --------------------------------------------------------------------- */

struct NatListCase {
    const char *text;
    ZV_U32 count; /* 0xFFFFFFFF: refused */
};
// GoogleTest picks this function up by its name and argument type, so a failing case is shown by
// its text and not as raw bytes.
void PrintTo(const NatListCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class NatBindingList : public ::testing::TestWithParam<NatListCase> {};

TEST_P(NatBindingList, CountsOrRefuses)
{
    // Starts at a value that no case expects, so a function that returned success without writing
    // the count would fail, also for the empty list whose count is 0.
    ZV_U32 n = 12345;
    const ZV_status s = ZVI_IwNatNumOfBindings(GetParam().text, &n);
    if (GetParam().count == 0xFFFFFFFFu) {
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PARAMETER), s);
    } else {
        ASSERT_EQ(ZV_OK, s);
        EXPECT_EQ(GetParam().count, n);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NatBindingList,
    ::testing::Values(NatListCase{"10.0.0.1/2;10.0.0.9/1", 3}, NatListCase{"192.168.0.1/1000/3", 3}, NatListCase{"", 0},
                      NatListCase{"1.2.3.4/65535", 65535}, NatListCase{"1.2.3.4/0/65535", 65535},
                      NatListCase{"255.255.255.255/1", 1}, NatListCase{"1.1.1.1/65535/1", 1},
                      NatListCase{"10.0.0.1", 0xFFFFFFFFu},          /* an address alone */
                      NatListCase{"10.0.0.256/1", 0xFFFFFFFFu},      /* octet */
                      NatListCase{"10.0.0.1/0", 0xFFFFFFFFu},        /* count */
                      NatListCase{"10.0.0.1/1;", 0xFFFFFFFFu},       /* empty last entry */
                      NatListCase{"10.0.0.1/1;;10.0.0.2/1", 0xFFFFFFFFu},
                      NatListCase{"10.0.0.1/1x", 0xFFFFFFFFu},       /* trailing junk */
                      NatListCase{" 10.0.0.1/1", 0xFFFFFFFFu},
                      NatListCase{"-1.0.0.1/1", 0xFFFFFFFFu},
                      NatListCase{"255.255.255.255/2", 0xFFFFFFFFu}, /* past the last address */
                      NatListCase{"1.1.1.1/65535/2", 0xFFFFFFFFu},   /* past the last port */
                      NatListCase{"1.2.3.4/40000;1.2.3.4/30000", 0xFFFFFFFFu}, /* more than 65,535 */
                      NatListCase{"1.2.3.4/99999999999", 0xFFFFFFFFu}));

/* ---- hash ---------------------------------------------------------------------------------- */

TEST(NatHash, BucketAndWayComeFromTheKeysCrc)
{
    ZV_U8 k[ZVI_NAT_KEY_BYTES];
    ZVI_IwNatKey(k, nat_ip(10, 0, 0, 1), nat_ip(8, 8, 8, 8), 1234u << 16 | 80u, 6);
    // The expected bytes are written out by hand to pin the big-endian layout: 1234 is 0x04D2 and
    // fills bytes 8 and 9, port 80 fills bytes 10 and 11. The CRC runs over these bytes, so
    // another layout would change bucket and way.
    const ZV_U8 be[ZVI_NAT_KEY_BYTES] = {10, 0, 0, 1, 8, 8, 8, 8, 0x04, 0xD2, 0, 80, 0, 0, 0, 6};
    ASSERT_EQ(0, std::memcmp(be, k, sizeof k));
    /* "123456789" gives CRC-32/MPEG-2's check value */
    const ZV_U8 check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The reference proves itself on the well-known check value first. If a later comparison
    // fails, the reference is then not the suspect.
    ASSERT_EQ(0x0376E6E7u, nat_crc_mpeg2(check, sizeof check));
    // The hash functions under test are table-driven, so the table is generated before the first
    // of them is called.
    ASSERT_EQ(ZV_OK, ZVI_GenerateCrc32Table());
    ZVI_hash_params p{};
    p.key_size = ZVI_NAT_KEY_BYTES;
    ZV_U32 crc = 0;
    // The bucket is the low 11 bits of the CRC, which gives 0 to 2047. The full CRC comes back
    // through the last argument, so the second level can use it without another run over the key.
    EXPECT_EQ(nat_crc_mpeg2(k, sizeof k) & 0x7FFu, ZVI_HashFunctionNatLevel1(k, &p, &crc));
    EXPECT_EQ(nat_crc_mpeg2(k, sizeof k), crc);
    // The way is the top three bits of the CRC, 0 to 7, so it shares no bits with the bucket
    // number.
    EXPECT_EQ(crc >> 29, ZVI_HashFunctionNatLevel2(k, &p, &crc));
    // A CRC of 0 passed in stands for one that was not computed yet: the result must be the same
    // as before, so it has to come from the key.
    ZV_U32 none = 0;
    EXPECT_EQ(crc >> 29, ZVI_HashFunctionNatLevel2(k, &p, &none));
    // A null key must give way 0.
    EXPECT_EQ(0u, ZVI_HashFunctionNatLevel2(nullptr, &p, &none));
}

class NatHashTable : public NatTest {};

TEST_F(NatHashTable, AgreesWithAMapAndAbsentLookupsChangeNothing)
{
    ASSERT_TRUE(nat_up());
    ZVI_hash_holder *h = ZVI_IwNatHashCreate(0);
    ASSERT_NE(nullptr, h);
    // The map holds what the table should hold after each step. Every step compares the two before
    // it changes both in the same way.
    std::map<std::vector<ZV_U8>, ZV_U32> oracle;
    // The seed is fixed, so a failure at a given step number can be repeated.
    std::mt19937 rng(7);
    // The key depends on n alone, so the same n always finds the same entry. The second word is n
    // itself, which keeps the keys distinct although the address word takes only 28 values.
    const auto key_of = [](ZV_U32 n) {
        std::vector<ZV_U8> k(ZVI_NAT_KEY_BYTES);
        /* few distinct low bits: many keys share buckets */
        ZVI_IwNatKey(k.data(), nat_ip(10, 0, n % 4, n % 7), n, n * 2654435761u, 6);
        return k;
    };
    for (int step = 0; step < 600; step++) {
        // With 150 possible keys and 600 steps the same key comes up again and again. That brings
        // about repeated inserts and removals of absent keys, not just the plain cases.
        const ZV_U32 n = rng() % 150;
        const std::vector<ZV_U8> k = key_of(n);
        const bool present = oracle.count(k) != 0;
        ZV_U32 data = 0;
        ASSERT_EQ(ZV_OK, ZVI_IwNatHashGetData(h, k.data(), &data));
        // The map is indexed only when the key is known to be present. Indexing it for an absent
        // key would add an entry and make the map disagree with the table from then on.
        ASSERT_EQ(present ? oracle[k] : 0u, data) << step;
        if (rng() % 2) {
            ZV_U32 outcome = 0;
            // The high bit pattern keeps the data nonzero even for n = 0, as 0 is how a lookup
            // reports an absent key. The data is the same each time a key is inserted, so
            // inserting a present key must report the same data and not a new placement.
            ASSERT_EQ(ZV_OK, ZVI_IwNatHashInsert(h, k.data(), 0x10000000u | n, &outcome));
            EXPECT_EQ(present ? ZVI_HASH_OUTCOME_SAME_DATA : ZVI_HASH_OUTCOME_PLACED, outcome) << step;
            oracle[k] = 0x10000000u | n;
        } else {
            // Unlike the lookup, the removal of an absent key is an error.
            EXPECT_EQ(present ? ZV_status{ZV_OK} : ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), ZVI_IwNatHashRemove(h, k.data()));
            oracle.erase(k);
        }
    }
    // Whatever the map still holds must be removable from the table, which shows that no entry was
    // lost on the way. It also empties the table before it is deleted.
    for (const auto &[k, v] : oracle)
        EXPECT_EQ(ZV_OK, ZVI_IwNatHashRemove(h, k.data()));
    EXPECT_EQ(ZV_OK, ZVI_HashDelete(h));
}

/* ---- systems ------------------------------------------------------------------------------ */

class NatSystem : public NatTest {};

TEST_F(NatSystem, CreateFillsPoolsAndDeleteGivesEverythingBack)
{
    ASSERT_TRUE(nat_up());
    const ZV_handle s = nat(config());
    ASSERT_EQ(0x40800000u | 2u, s) << std::hex << s; /* NAT indices follow the two routing ones */
    ZVI_iw_nat_system &e = entry(s);
    // pools[0] holds the address bindings and pools[1] the address-and-port bindings. Some
    // comments and names in these tests count from one and call pools[0] pool 1.
    ASSERT_EQ(3u, e.pools[0].count);
    EXPECT_EQ(nat_ip(10, 0, 0, 1), e.pools[0].bindings[0].public_ip);
    EXPECT_EQ(nat_ip(10, 0, 0, 2), e.pools[0].bindings[1].public_ip);
    EXPECT_EQ(nat_ip(10, 0, 0, 9), e.pools[0].bindings[2].public_ip);
    // The free list starts in the order of the configured text, so the first session takes
    // 10.0.0.1. Later tests rely on this order when they expect a given public address or port.
    EXPECT_EQ((std::vector<ZV_S32>{0, 1, 2}), free_list(e.pools[0]));
    ASSERT_EQ(3u, e.pools[1].count);
    for (ZV_U32 i = 0; i < 3; i++) {
        EXPECT_EQ(1u, e.pools[1].bindings[i].kind);
        EXPECT_EQ(nat_ip(192, 168, 0, 1), e.pools[1].bindings[i].public_ip);
        EXPECT_EQ(1000u + i, e.pools[1].bindings[i].port);
    }
    EXPECT_EQ(8u, free_sessions(e.sessions).size());
    EXPECT_EQ(nat_ip(10, 0, 0, 1), e.icmp.records[1].icmp_address); /* the first address of the first list */
    EXPECT_EQ(ZV_OK, ZV_IwSystemBuild(s));

    /* a session alive at delete: its keys and binding go with the system */
    ZV_iw_nat_session c = session(nat_ip(192, 168, 1, 5), 5000);
    ASSERT_EQ(ZVI_HANDLE_NAT_SESSION, zvi::handle_class(ZV_IwNatSessionCreate(s, &c)));
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(s));
    // Freed indices go to the end of the queue. With indices 2 and 3 to give out, deleting system
    // 2 leaves the order 3, 2, so the next create gets s + 1 and the one after it gets s.
    EXPECT_EQ(s + 1, nat(config()));
    EXPECT_EQ(s, nat(config())) << "the index is free again, behind the other one";
}

TEST_F(NatSystem, RefusedCreatesKeepNoIndex)
{
    ASSERT_TRUE(nat_up());
    struct Case {
        const char *what;
        void (*change)(ZV_iw_sys_nat &);
        ZV_U32 error;
    };
    // Each case spoils one aspect of a configuration that would be accepted otherwise, so the
    // expected error can have one cause only. The lambdas capture nothing, which lets them convert
    // to the plain function pointer in the struct.
    const Case cases[] = {
        {"classification mode", [](ZV_iw_sys_nat &c) { c.classification_mode = 1; }, ZV_ERR_BAD_CLASSIFICATION_MODE},
        {"no class rules", [](ZV_iw_sys_nat &c) { c.max_class_rules = 0; }, ZV_ERR_IW_MAX_MFC_RULES_NUMBER},
        {"address alone", [](ZV_iw_sys_nat &c) { c.address_bindings = "10.0.0.1"; }, ZV_ERR_PARAMETER},
        {"bad port list", [](ZV_iw_sys_nat &c) { c.port_bindings = "1.1.1.1/1/0"; }, ZV_ERR_PARAMETER},
        {"no public address", [](ZV_iw_sys_nat &c) { c.address_bindings = c.port_bindings = nullptr; },
         ZV_ERR_IW_NAT_ADDRESS_CONFIG},
        {"parsing mode", [](ZV_iw_sys_nat &c) { c.parsing_mode = 0; }, ZV_ERR_BAD_PARSING_MODE},
    };
    // The length of the free index list is the measure for a leak: a refused create that had
    // already taken an index must have put it back.
    const ZV_U32 free_before = pool_length(zvi::find<zvi::slot::IwSystems>(0)->nat_pool);
    for (const Case &k : cases) {
        // A fresh copy for each case, so that the change of one case does not carry over into the
        // next.
        ZV_iw_sys_nat c = config();
        k.change(c);
        EXPECT_EQ(code(k.error), nat(c)) << k.what;
        EXPECT_EQ(free_before, pool_length(zvi::find<zvi::slot::IwSystems>(0)->nat_pool)) << k.what;
    }
    /* Without an ICMP ring the system still needs its public address. */
    ZV_iw_sys_nat c = config(nullptr, nullptr);
    c.max_icmp_sessions = 0;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_NAT_ADDRESS_CONFIG), nat(c));
    }
    EXPECT_EQ(free_before, pool_length(zvi::find<zvi::slot::IwSystems>(0)->nat_pool));
    c = config();
    // Zero ICMP sessions are a valid choice as long as there is a public address. This create and
    // the next one use up both systems, so the third is refused for want of an index.
    c.max_icmp_sessions = 0;
    EXPECT_EQ(ZVI_HANDLE_IW_SYSTEM, zvi::handle_class(nat(c)));
    EXPECT_EQ(ZVI_HANDLE_IW_SYSTEM, zvi::handle_class(nat(config())));
    EXPECT_EQ(code(ZV_ERR_NO_FREE_IW_SYS), nat(config()));
}

/* ---- sessions ----------------------------------------------------------------------------- */

class NatSessions : public NatTest {
protected:
    ZV_handle sys_ = 0;
    void SetUp() override
    {
        NatTest::SetUp();
        ASSERT_TRUE(nat_up());
        // One address binding, two port bindings and four sessions: small enough that a handful of
        // creates exhausts each of them. The handles and ports expected in the tests below follow
        // from these numbers.
        sys_ = nat(config("10.0.0.1/1", "192.168.0.1/1000/2", 4));
        ASSERT_EQ(ZVI_HANDLE_IW_SYSTEM, zvi::handle_class(sys_));
    }
    // The session is copied, so anything the create writes back into it is lost. A test that needs
    // such an output, like existing_session, calls ZV_IwNatSessionCreate itself.
    ZV_handle create(ZV_iw_nat_session c) { return ZV_IwNatSessionCreate(sys_, &c); }
};

TEST_F(NatSessions, InsideHostsShareAnAddressBindingThenFallToPortBindings)
{
    ZVI_iw_nat_system &e = entry(sys_);
    const ZV_handle a = create(session(nat_ip(192, 168, 1, 5), 5000));
    // The same inside host with another port and protocol. It needs no binding of its own, since
    // an address binding belongs to the host and counts its sessions.
    const ZV_handle b = create(session(nat_ip(192, 168, 1, 5), 5001, 80, 17));
    // The low 20 bits of a session handle are masked away here, the session index being in them.
    // Bit 20 holds the binding kind: 0x4C000001 is index 1 with an address binding, 0x4C100002 is
    // index 2 with an address-and-port binding.
    ASSERT_EQ(0x4C000000u, a & 0xFFF00000u) << std::hex << a; /* kind 0 */
    ASSERT_EQ(0x4C000001u, b);
    EXPECT_EQ(2u, e.pools[0].bindings[0].use_count);
    EXPECT_EQ(ZVI_NAT_STATUS_TCP, status_word(e, a));
    EXPECT_EQ(ZVI_NAT_STATUS_UDP, status_word(e, b));
    // An address binding replaces the address alone, so the public-side key still has the inside
    // port 5000.
    EXPECT_TRUE(in_hash(e, nat_ip(10, 0, 0, 1), nat_ip(8, 8, 8, 8), 5000u << 16 | 80u, 6)) << "public side";

    /* pool 1 is empty now: the next hosts take address-and-port bindings */
    const ZV_handle c = create(session(nat_ip(192, 168, 1, 6), 6000));
    const ZV_handle d = create(session(nat_ip(192, 168, 1, 7), 7000));
    EXPECT_EQ(0x4C100002u, c) << std::hex << c;
    EXPECT_EQ(0x4C100003u, d) << std::hex << d;
    // Session d took the second port binding, so its public-side key has port 1001 where the host
    // used 7000. Session c has 1000, as its info shows below.
    EXPECT_TRUE(in_hash(e, nat_ip(192, 168, 0, 1), nat_ip(8, 8, 8, 8), 1001u << 16 | 80u, 6));
    ZV_iw_nat_session_info info{};
    ASSERT_EQ(ZV_OK, ZV_IwNatSessionGetInfo(sys_, c, &info));
    EXPECT_EQ(nat_ip(192, 168, 0, 1), info.public_ip);
    EXPECT_EQ(1000u, info.public_port);
    EXPECT_EQ(255u, info.unused_a);
    EXPECT_EQ(255u, info.unused_b);
    // At this point the four sessions, the address binding and both port bindings are in use, so a
    // fifth host gets nothing.
    EXPECT_EQ(code(ZV_ERR_IW_NAT_NO_FREE_SESSION), create(session(nat_ip(192, 168, 1, 8), 8000)));

    /* the shared binding stays until its last session goes */
    ASSERT_EQ(ZV_OK, ZV_IwNatSessionDelete(sys_, a));
    EXPECT_EQ(1u, e.pools[0].bindings[0].use_count);
    // The use count is down to 1 and not 0, so the binding must not be back on the free list yet.
    EXPECT_TRUE(free_list(e.pools[0]).empty());
    ASSERT_EQ(ZV_OK, ZV_IwNatSessionDelete(sys_, b));
    EXPECT_EQ((std::vector<ZV_S32>{0}), free_list(e.pools[0]));
    // A host that holds an address binding has a key of its own, its address followed by three
    // zero words. It must go together with the last session, or a later session of this host would
    // find a binding that has been given back.
    EXPECT_FALSE(in_hash(e, nat_ip(192, 168, 1, 5), 0, 0, 0)) << "inside-host key gone";
    EXPECT_FALSE(in_hash(e, nat_ip(10, 0, 0, 1), nat_ip(8, 8, 8, 8), 5000u << 16 | 80u, 6));
    // The handle of a deleted session has the right class but an inactive record, while a system
    // handle already fails on its class. The two get different errors.
    EXPECT_EQ(code(ZV_ERR_IW_NAT_SESSION_NOT_ACTIVE), ZV_IwNatSessionDelete(sys_, a));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwNatSessionDelete(sys_, 0x40800002u));
}

TEST_F(NatSessions, DuplicatesSourceNetworkAndStaticBindings)
{
    ZVI_iw_nat_system &e = entry(sys_);
    const ZV_handle a = create(session(nat_ip(192, 168, 1, 5), 5000));
    // Planted by hand, because no aggregation exists in this test. The refused duplicate must
    // report the outbound aggregation of the session that is already there, so the value has to
    // reappear in existing_session.
    e.sessions.sessions[zvi::handle_index(a)].outbound_agg = 0x34812345u;
    ZV_iw_nat_session dup = session(nat_ip(192, 168, 1, 5), 5000);
    EXPECT_EQ(code(ZV_ERR_IW_NAT_SESSION_EXIST), ZV_IwNatSessionCreate(sys_, &dup));
    EXPECT_EQ(0x34812345u, dup.existing_session);
    EXPECT_EQ(1u, e.pools[0].bindings[0].use_count) << "the refused duplicate took no share";
    // This session takes index 1, as the refused duplicate used none. That is why the static
    // session below is expected at index 2.
    EXPECT_EQ(ZVI_HANDLE_NAT_SESSION, zvi::handle_class(create(session(nat_ip(192, 168, 1, 5), 5000, 81))))
        << "another remote port is another session";

    ZV_iw_nat_session outside = session(nat_ip(192, 168, 1, 9), 9000);
    outside.source_network = 0;
    EXPECT_EQ(code(ZV_ERR_IW_NAT_SOURCE_NETWORK), create(outside));
    const ZV_iw_nat_static_binding sb{0, nat_ip(1, 2, 3, 4), 1, 4444};
    outside.binding_type = ZV_IW_NAT_SESSION_STATIC;
    outside.static_binding = &sb;
    const ZV_handle st = create(outside);
    ASSERT_EQ(0x4C100002u, st) << std::hex << st;
    EXPECT_EQ(ZVI_NAT_STATUS_TCP | ZVI_NAT_STATUS_NO_AGING, status_word(e, st));
    EXPECT_TRUE(in_hash(e, nat_ip(1, 2, 3, 4), nat_ip(8, 8, 8, 8), 4444u << 16 | 80u, 6));
    // Type 2 is refused with the null pointer error even though static_binding is still set. The
    // source network and the inside port are changed as well, so that neither the network check
    // nor the duplicate check can be what refuses it.
    outside.binding_type = 2;
    outside.source_network = 1;
    outside.inside_port = 9001;
    EXPECT_EQ(code(ZV_ERR_NULL_PTR), create(outside));
    EXPECT_EQ(ZV_OK, ZV_IwNatSessionDelete(sys_, st)); /* its binding freed (ASan watches) */
}

TEST_F(NatSessions, RefusedCreateLeavesPoolsAndHashAsTheyWere)
{
    ZVI_iw_nat_system &e = entry(sys_);
    // The lists are compared as a whole. A record that came back at another place in the list
    // would leave the length right but change which index the next create gets.
    const auto sessions_before = free_sessions(e.sessions);
    const auto pool1_before = free_list(e.pools[0]);
    for (ZV_U32 successes : {0u, 1u}) { /* the private-side insert, then the public-side one */
        // The first argument is how many inserts succeed before one fails. With 0 the private-side
        // insert fails, with 1 the private-side key is already in the table and has to be taken
        // out again. The create after the loop succeeds without any reset, so an injected failure
        // is used up once.
        ZVI_IwNatTestFailInsert(successes, ZVI_ERROR(ZV_ERR_HASH_ALLOCATION));
        EXPECT_EQ(code(ZV_ERR_HASH_ALLOCATION), create(session(nat_ip(192, 168, 1, 5), 5000)));
        EXPECT_EQ(sessions_before, free_sessions(e.sessions)) << successes;
        EXPECT_EQ(pool1_before, free_list(e.pools[0])) << successes;
        EXPECT_FALSE(in_hash(e, nat_ip(192, 168, 1, 5), nat_ip(8, 8, 8, 8), 5000u << 16 | 80u, 6)) << successes;
        EXPECT_FALSE(in_hash(e, nat_ip(192, 168, 1, 5), 0, 0, 0)) << successes;
        EXPECT_FALSE(in_hash(e, nat_ip(10, 0, 0, 1), nat_ip(8, 8, 8, 8), 5000u << 16 | 80u, 6)) << successes;
    }
    EXPECT_EQ(0x4C000000u, create(session(nat_ip(192, 168, 1, 5), 5000))) << "the same index and binding";
}

TEST_F(NatSessions, ModifyMovesKeysOrLeavesTheSessionAsItWas)
{
    ZVI_iw_nat_system &e = entry(sys_);
    const ZV_handle a = create(session(nat_ip(192, 168, 1, 5), 5000));
    const ZV_handle b = create(session(nat_ip(192, 168, 1, 5), 5001));
    // Both ports change in one call. Session a has an address binding, so its public port follows
    // the inside port and both of its keys have to move: the new ones must be found and the old
    // ones gone.
    ZV_iw_nat_session m = session(nat_ip(192, 168, 1, 5), 5002, 8080);
    ASSERT_EQ(ZV_OK, ZV_IwNatSessionModify(sys_, a, ZV_IW_NAT_CMD_INSIDE_PORT | ZV_IW_NAT_CMD_REMOTE_PORT, &m));
    EXPECT_TRUE(in_hash(e, nat_ip(192, 168, 1, 5), nat_ip(8, 8, 8, 8), 5002u << 16 | 8080u, 6));
    EXPECT_FALSE(in_hash(e, nat_ip(192, 168, 1, 5), nat_ip(8, 8, 8, 8), 5000u << 16 | 80u, 6));
    EXPECT_TRUE(in_hash(e, nat_ip(10, 0, 0, 1), nat_ip(8, 8, 8, 8), 5002u << 16 | 8080u, 6));
    EXPECT_FALSE(in_hash(e, nat_ip(10, 0, 0, 1), nat_ip(8, 8, 8, 8), 5000u << 16 | 80u, 6));

    /* onto b's tuple: refused, a unchanged */
    m = session(nat_ip(192, 168, 1, 5), 5001, 80);
    EXPECT_EQ(code(ZV_ERR_IW_NAT_SESSION_EXIST),
              ZV_IwNatSessionModify(sys_, a, ZV_IW_NAT_CMD_INSIDE_PORT | ZV_IW_NAT_CMD_REMOTE_PORT, &m));
    ZV_iw_nat_session_info info{};
    ASSERT_EQ(ZV_OK, ZV_IwNatSessionGetInfo(sys_, a, &info));
    EXPECT_EQ(5002u, info.public_port);
    EXPECT_EQ(8080u, info.remote_port);
    EXPECT_TRUE(in_hash(e, nat_ip(192, 168, 1, 5), nat_ip(8, 8, 8, 8), 5002u << 16 | 8080u, 6));

    /* no aging and the timeout */
    m.binding_type = 1;
    m.aging_timeout = 99;
    ASSERT_EQ(ZV_OK, ZV_IwNatSessionModify(sys_, b, ZV_IW_NAT_CMD_NO_AGING | ZV_IW_NAT_CMD_AGING_TIMEOUT, &m));
    EXPECT_EQ(ZVI_NAT_STATUS_TCP | ZVI_NAT_STATUS_NO_AGING, status_word(e, b));
    ASSERT_EQ(ZV_OK, ZV_IwNatSessionGetInfo(sys_, b, &info));
    EXPECT_EQ(99u, info.aging_timeout);
    m.binding_type = 0;
    ASSERT_EQ(ZV_OK, ZV_IwNatSessionModify(sys_, b, ZV_IW_NAT_CMD_NO_AGING, &m));
    EXPECT_EQ(ZVI_NAT_STATUS_TCP, status_word(e, b));
}

/* ---- aging ------------------------------------------------------------------------------- */

std::vector<ZV_handle> nat_expired;
// The expiry callback receives the session handle and nothing else, so what it saw has to be kept
// at namespace scope. Each test clears the list before it uses it.
void nat_note_expiry(ZV_handle s) { nat_expired.push_back(s); }
// Must be set before the aging pass, as the deleting callback needs the system handle and is not
// given it.
ZV_handle nat_expiry_system = 0;
void nat_delete_on_expiry(ZV_handle s)
{
    nat_expired.push_back(s);
    EXPECT_EQ(ZV_OK, ZV_IwNatSessionDelete(nat_expiry_system, s)); /* the pass let the lock go */
}

TEST_F(NatSessions, AgingFollowsActivityExtensionEndAndNoAging)
{
    ZVI_iw_nat_system &e = entry(sys_);
    nat_expired.clear();
    ZV_iw_nat_session c = session(nat_ip(192, 168, 1, 5), 1);
    c.expiry_callback = nat_note_expiry;
    const ZV_handle idle = create(c);
    c.inside_port = 2;
    const ZV_handle busy = create(c);
    c.inside_port = 3;
    const ZV_handle tcp_extend = create(c);
    c.inside_port = 4;
    // The last session has no callback, so its end deletes the record, while an expired session
    // with a callback is left for the callback to deal with. The four sessions share the one
    // address binding and fill the four records.
    c.expiry_callback = nullptr;
    const ZV_handle ended = create(c);
    set_status(e, ended, ZVI_NAT_STATUS_TCP | ZVI_NAT_STATUS_END);

    /* multiplier 10, timeout 30: idle expires at the third pass */
    for (int pass = 1; pass <= 3; pass++) {
        // A pass clears the activity bits, so the test has to set them again before each pass to
        // keep a session busy.
        set_status(e, busy, ZVI_NAT_STATUS_TCP | 0x4000u);
        // The extend bit is present on all three passes, yet the timeout must go from 30 to 60 and
        // not on to 120 or 240. Hence the check below that it was doubled once.
        set_status(e, tcp_extend, ZVI_NAT_STATUS_TCP | ZVI_NAT_STATUS_EXTEND | 0x8000u);
        ASSERT_EQ(ZV_OK, ZV_IwNatSessionManage(sys_));
        EXPECT_EQ(0u, status_word(e, busy) & ZVI_NAT_STATUS_ACTIVITY) << "activity bits cleared";
        if (pass == 1) {
            EXPECT_EQ(0u, e.sessions.sessions[zvi::handle_index(ended)].state) << "bit 29 ends a TCP session";
        }
        if (pass < 3) {
            EXPECT_TRUE(nat_expired.empty()) << pass;
        }
    }
    // Of the three sessions with a callback, only the one without activity is reported: 3 passes
    // of 10 make up its timeout of 30.
    EXPECT_EQ((std::vector<ZV_handle>{idle}), nat_expired);
    EXPECT_TRUE(e.sessions.sessions[zvi::handle_index(idle)].state == ZVI_NAT_SESSION_ACTIVE)
        << "with a callback, the callback decides";
    ZV_iw_nat_session_info info{};
    ASSERT_EQ(ZV_OK, ZV_IwNatSessionGetInfo(sys_, tcp_extend, &info));
    EXPECT_EQ(60u, info.aging_timeout) << "doubled once";
    /* once extended, activity no longer resets the count: 60 / 10 = 6 passes */
    nat_expired.clear();
    for (int pass = 0; pass < 6; pass++) {
        set_status(e, tcp_extend, ZVI_NAT_STATUS_TCP | 0x4000u);
        set_status(e, busy, ZVI_NAT_STATUS_TCP | ZVI_NAT_STATUS_NO_AGING);
        ASSERT_EQ(ZV_OK, ZV_IwNatSessionManage(sys_));
    }
    // The list is searched and not compared as a whole, because idle is still active after its
    // first expiry and may be reported again during these passes.
    EXPECT_NE(nat_expired.end(), std::find(nat_expired.begin(), nat_expired.end(), tcp_extend));
    EXPECT_EQ(nat_expired.end(), std::find(nat_expired.begin(), nat_expired.end(), busy)) << "no aging";
}

TEST_F(NatSessions, ExpiryWithoutCallbackDeletesAndACallbackMayDelete)
{
    ZVI_iw_nat_system &e = entry(sys_);
    nat_expired.clear();
    nat_expiry_system = sys_;
    ZV_iw_nat_session c = session(nat_ip(192, 168, 1, 5), 1);
    // A timeout of 10 with the multiplier 10 runs out at the very first pass, so one call is
    // enough for both sessions.
    c.aging_timeout = 10;
    const ZV_handle plain = create(c);
    c.inside_port = 2;
    c.expiry_callback = nat_delete_on_expiry;
    const ZV_handle deleting = create(c);
    ASSERT_EQ(ZV_OK, ZV_IwNatSessionManage(sys_));
    // The session without a callback is deleted silently and leaves no entry here. Both deletions
    // must have released their share of the address binding, as the free list at the end shows.
    EXPECT_EQ((std::vector<ZV_handle>{deleting}), nat_expired);
    EXPECT_EQ(0u, e.sessions.sessions[zvi::handle_index(plain)].state);
    EXPECT_EQ(0u, e.sessions.sessions[zvi::handle_index(deleting)].state);
    EXPECT_EQ((std::vector<ZV_S32>{0}), free_list(e.pools[0]));
}

/* ---- analysis and ICMP ------------------------------------------------------------------- */

/* A frame buffer: 20 prefix bytes before the data, the data at `skew` past
   a 4-byte boundary. */
struct NatFrame {
    std::vector<ZV_U8> buffer;
    ZV_data_segment seg{};
    ZV_data_unit du{};
    // Lays out unused bytes, the 20 prefix bytes, the frame and some spare bytes behind it. The
    // segment points at the start of the buffer and its displacement leads to the frame, so the
    // room in front of the data is the displacement itself. A copy of the object would still point
    // at the segment of the first one, so it is built in place.
    NatFrame(const ZV_U8 prefix[20], const std::vector<ZV_U8> &frame, ZV_U32 skew)
    {
        buffer.assign(64 + frame.size(), 0);
        const ZV_U32 data_at = 32 + skew;
        std::memcpy(buffer.data() + data_at - 20, prefix, 20);
        std::memcpy(buffer.data() + data_at, frame.data(), frame.size());
        seg.data = buffer.data();
        seg.displacement = static_cast<ZV_S16>(data_at);
        seg.size = static_cast<ZV_U16>(frame.size());
        du.segment = &seg;
        du.size = seg.size;
    }
    ZV_U8 *data() { return buffer.data() + seg.displacement; }
};

void nat_put32(ZV_U8 *p, ZV_U32 v)
{
    // Writing byte by byte puts the highest byte first on any host and works at odd addresses,
    // which the skewed frames need.
    for (int b = 0; b < 4; b++)
        p[b] = static_cast<ZV_U8>(v >> (24 - 8 * b));
}
void nat_put16(ZV_U8 *p, ZV_U16 v)
{
    p[0] = static_cast<ZV_U8>(v >> 8);
    p[1] = static_cast<ZV_U8>(v);
}
ZV_U32 nat_get32(const ZV_U8 *p) { return ZV_U32{p[0]} << 24 | ZV_U32{p[1]} << 16 | ZV_U32{p[2]} << 8 | p[3]; }
ZV_U16 nat_get16(const ZV_U8 *p) { return static_cast<ZV_U16>(p[0] << 8 | p[1]); }

struct NatPrefix {
    ZV_U8 b[20] = {};
    NatPrefix(ZV_U32 src, ZV_U32 dst, ZV_U16 sport, ZV_U16 dport, ZV_U8 flags, ZV_U8 protocol, ZV_U8 header)
    {
        nat_put32(b, src);
        nat_put32(b + 4, dst);
        nat_put16(b + 8, sport);
        nat_put16(b + 10, dport);
        // Bit 7 marks a frame going out and bit 6 one coming in. The low bits are the ICMP kind: 1
        // for a query or its reply and 2 for an error message, so 0x81 is an outgoing query and
        // 0x42 an incoming error.
        b[12] = flags;
        b[13] = protocol;
        // The length of the IP header, which tells where the ICMP message begins. Byte 14 in
        // between stays 0.
        b[15] = header;
    }
};

/* An IPv4 echo request or reply (20-byte IP header, 8-byte ICMP header,
   payload) with a correct ICMP checksum. */
std::vector<ZV_U8> nat_echo(ZV_U32 src, ZV_U32 dst, ZV_U8 type, ZV_U16 id)
{
    std::vector<ZV_U8> f(20 + 8 + 6, 0);
    // 0x45 means IPv4 with a header of five words, 20 bytes, and the protocol byte 1 below means
    // ICMP. The checksum of the IP header stays 0, as these tests check the ICMP one only.
    f[0] = 0x45;
    f[9] = 1;
    nat_put32(&f[12], src);
    nat_put32(&f[16], dst);
    f[20] = type;
    nat_put16(&f[24], id);
    nat_put16(&f[26], 7);
    // The payload is not zero, so a checksum that left it out would differ.
    for (int k = 0; k < 6; k++)
        f[28 + k] = static_cast<ZV_U8>(0x31 * k + 1);
    ZV_U16 sum = 0;
    // The checksum field is still 0 while the sum runs over the 14 bytes of ICMP header and
    // payload. Once the result is stored, a sum over the same bytes comes out as 0, which the echo
    // test uses as its check.
    ZVI_IwNatIcmpHeaderChecksum(&f[20], 14, &sum);
    nat_put16(&f[22], sum);
    return f;
}

TEST_F(NatSessions, AnalysisReadsThePrefixWhenTheBufferHasRoom)
{
    const NatPrefix p(nat_ip(192, 168, 1, 5), nat_ip(8, 8, 8, 8), 5000, 80, 0x80, 6, 20);
    // The prefix must also be read correctly when it starts at an odd address, so reading it
    // through an aligned word pointer would not do.
    for (ZV_U32 skew : {0u, 1u, 3u}) {
        NatFrame f(p.b, std::vector<ZV_U8>(40, 0), skew);
        ZV_iw_nat_analyze_info info{};
        ASSERT_EQ(ZV_OK, ZV_IwNatDataUnitAnalyze(&info, &f.du)) << skew;
        EXPECT_EQ(nat_ip(192, 168, 1, 5), info.source_ip);
        EXPECT_EQ(nat_ip(8, 8, 8, 8), info.destination_ip);
        EXPECT_EQ(5000u, info.source_port);
        EXPECT_EQ(80u, info.destination_port);
        EXPECT_EQ(1u, info.outbound);
        EXPECT_EQ(0u, info.inbound);
        EXPECT_EQ(6u, info.protocol);
    }
    NatFrame f(p.b, std::vector<ZV_U8>(40, 0), 0);
    ZV_iw_nat_analyze_info info{};
    // One byte less than the prefix needs. The null data pointer further down is refused with
    // another error although the displacement is still 19, so the input check comes before the
    // room check.
    f.seg.displacement = 19;
    EXPECT_EQ(code(ZV_ERR_IW_NAT_PACKET_FORMAT), ZV_IwNatDataUnitAnalyze(&info, &f.du));
    f.seg.data = nullptr;
    EXPECT_EQ(code(ZV_ERR_HST_INVALID_INPUT), ZV_IwNatDataUnitAnalyze(&info, &f.du));
    EXPECT_EQ(code(ZV_ERR_HST_INVALID_INPUT), ZV_IwNatDataUnitAnalyze(&info, nullptr));
}

/* As the interworking receive hands a frame over: the segment's data at the
   frame's first byte (the IP header), displacement 0, in a pool buffer whose
   headroom holds the 20-byte prefix. The headroom is bounded by the buffer's
   start: a frame at the very start of its buffer carries no prefix. */
TEST_F(NatSessions, AReceivedFrameIsAnalysedAndTranslated)
{
    ZV_pool_buffer_data d{4, 64, 256, 0, 3, 0};
    const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
    ASSERT_FALSE(ZV_ERROR_P(pool)) << std::hex << pool;
    const ZVI_npool *p = ZVI_PoolSlotGet(pool);
    ASSERT_NE(nullptr, p);
    ASSERT_NE(0u, p->base);
    // The second buffer is chosen on purpose. It has the first one in front of it, so room
    // measured from the start of the pool would look sufficient even where this buffer itself has
    // too little.
    const uintptr_t block = p->host_offset + p->base + p->block_size; /* the second buffer */
    const ZV_U32 host = nat_ip(192, 168, 1, 5), remote = nat_ip(8, 8, 4, 4);
    // For an ICMP query the prefix has the identifier in the place of the source port, here 0x4321
    // as in the frame itself.
    const NatPrefix prefix(host, remote, 0x4321, 0, 0x81, 1, 20);
    std::vector<ZV_U8> frame = nat_echo(host, remote, 8, 0x4321);
    ZV_U8 *first = reinterpret_cast<ZV_U8 *>(block + 64);
    std::memcpy(first - 20, prefix.b, 20);
    std::memcpy(first, frame.data(), frame.size());
    ZV_data_segment seg{};
    seg.data = first;
    seg.displacement = 0;
    // With displacement 0 the segment says nothing about the room before the data. The pool handle
    // is what leads to the buffer bounds.
    seg.pool = pool;
    seg.size = static_cast<ZV_U16>(frame.size());
    ZV_data_unit du{};
    du.segment = &seg;
    du.size = seg.size;

    ZV_iw_nat_analyze_info info{};
    ASSERT_EQ(ZV_OK, ZV_IwNatDataUnitAnalyze(&info, &du));
    EXPECT_EQ(host, info.source_ip);
    EXPECT_EQ(remote, info.destination_ip);
    EXPECT_EQ(1u, info.protocol);
    ASSERT_EQ(ZV_OK, ZV_IwNatIcmpDataUnitProcess(sys_, &du));
    EXPECT_EQ(nat_ip(10, 0, 0, 1), nat_get32(first + 12)) << "the query leaves with the public address";

    /* 19 bytes of room are not a prefix */
    seg.data = reinterpret_cast<ZV_U8 *>(block + 19);
    EXPECT_EQ(code(ZV_ERR_IW_NAT_PACKET_FORMAT), ZV_IwNatDataUnitAnalyze(&info, &du));
    seg.data = reinterpret_cast<ZV_U8 *>(block + 20);
    EXPECT_EQ(ZV_OK, ZV_IwNatDataUnitAnalyze(&info, &du));
}

TEST_F(NatSessions, EchoQueriesTakeRingRecordsAndRepliesComeBack)
{
    const ZV_U32 host = nat_ip(192, 168, 1, 5), remote = nat_ip(8, 8, 4, 4), pub = nat_ip(10, 0, 0, 1);
    for (ZV_U32 skew : {0u, 2u}) {
        SCOPED_TRACE(skew);
        const ZVI_nat_icmp_ring &ring = entry(sys_).icmp;
        // Copied before the first query, because ring refers to the live state and its next record
        // moves on with each query. Three queries on a ring of two shift the start, so the second
        // round begins at the other record.
        const ZV_U32 first = ring.next;
        /* three queries on a ring of 2: records first, first+1, first */
        std::vector<std::vector<ZV_U8>> out;
        for (ZV_U16 id : {0x1234, 0x2222, 0x3333}) {
            NatFrame f(NatPrefix(host, remote, id, 0, 0x81, 1, 20).b, nat_echo(host, remote, 8, id), skew);
            ASSERT_EQ(ZV_OK, ZV_IwNatIcmpDataUnitProcess(sys_, &f.du));
            // Bit 26 of the control word is set on a frame that was processed. The refused frames
            // in the next test leave the word at 0.
            EXPECT_NE(0u, f.du.control & (1u << 26));
            EXPECT_EQ(pub, nat_get32(f.data() + 12));
            ZV_U16 full = 0;
            // Summing the message together with its stored checksum gives 0 when the checksum is
            // right. The translation changed the identifier, so this shows that the checksum was
            // adjusted to it.
            ZVI_IwNatIcmpHeaderChecksum(f.data() + 20, 14, &full);
            EXPECT_EQ(0u, full) << "the incremental checksum equals a full recompute";
            out.emplace_back(f.data(), f.data() + f.seg.size);
        }
        // The identifier sent out is the number of the ring record. With first = 0 the three
        // queries leave with 0, 1 and 0, the third having taken over the record of the first.
        EXPECT_EQ(first, nat_get16(&out[0][24]));
        EXPECT_EQ((first + 1) % 2, nat_get16(&out[1][24]));
        EXPECT_EQ(first, nat_get16(&out[2][24]));

        /* the reply to the second query comes back to the host with its identifier */
        const ZV_U16 translated = nat_get16(&out[1][24]);
        NatFrame r(NatPrefix(remote, pub, translated, 0, 0x41, 1, 20).b, nat_echo(remote, pub, 0, translated), skew);
        ASSERT_EQ(ZV_OK, ZV_IwNatIcmpDataUnitProcess(sys_, &r.du));
        // The record found through the identifier restores both the private address as destination
        // and the identifier 0x2222 that the host had used.
        EXPECT_EQ(host, nat_get32(r.data() + 16));
        EXPECT_EQ(0x2222u, nat_get16(r.data() + 24));
        ZV_U16 full = 0;
        ZVI_IwNatIcmpHeaderChecksum(r.data() + 20, 14, &full);
        EXPECT_EQ(0u, full);
        /* the first query's record was taken again: its late reply finds nothing */
        const ZV_U16 late = static_cast<ZV_U16>(first);
        const std::vector<ZV_U8> reply = nat_echo(remote, pub, 0, late);
        NatFrame l(NatPrefix(remote, pub, late, 0, 0x41, 1, 20).b, reply, skew);
        ASSERT_EQ(ZV_OK, ZV_IwNatIcmpDataUnitProcess(sys_, &l.du)) << "the third query holds that record now";
        NatFrame gone(NatPrefix(remote, nat_ip(10, 0, 0, 2), late, 0, 0x41, 1, 20).b, reply, skew);
        EXPECT_EQ(code(ZV_ERR_IW_NAT_ICMP_DEST_NOT_FOUND), ZV_IwNatIcmpDataUnitProcess(sys_, &gone.du));
        EXPECT_EQ(reply, std::vector<ZV_U8>(gone.data(), gone.data() + gone.seg.size)) << "left unchanged";
    }
}

TEST_F(NatSessions, IcmpErrorRestoresTheEmbeddedFlowAndBadFramesStayUnchanged)
{
    const ZV_U32 host = nat_ip(192, 168, 1, 5), remote = nat_ip(8, 8, 8, 8), pub = nat_ip(10, 0, 0, 1);
    ASSERT_EQ(0x4C000000u, create(session(host, 5000, 53, 17)));
    /* destination unreachable about the translated datagram pub:5000 -> remote:53 */
    std::vector<ZV_U8> err(20 + 8 + 20 + 8, 0);
    nat_put32(&err[12], remote);
    nat_put32(&err[16], pub);
    err[20] = 3;
    nat_put32(&err[20 + 8 + 12], pub);
    nat_put32(&err[20 + 8 + 16], remote);
    nat_put16(&err[20 + 28], 5000);
    nat_put16(&err[20 + 30], 53);
    // For an error the prefix describes the embedded flow and not the outer frame: source, ports
    // and protocol 17 are those of the translated datagram. This is what leads back to the UDP
    // session created above.
    NatFrame f(NatPrefix(pub, remote, 5000, 53, 0x42, 17, 20).b, err, 1);
    ASSERT_EQ(ZV_OK, ZV_IwNatIcmpDataUnitProcess(sys_, &f.du));
    EXPECT_EQ(host, nat_get32(f.data() + 16)) << "sent to the private host";
    EXPECT_EQ(host, nat_get32(f.data() + 20 + 20)) << "embedded source address";
    // The port reads 5000 before and after, because the session has an address binding that leaves
    // ports alone. What changes in the embedded header is its source address.
    EXPECT_EQ(5000u, nat_get16(f.data() + 20 + 28)) << "embedded source port";

    // The flags and the header length come from the prefix and are checked against the frame size.
    // With a header length of 30, the embedded ports would start at 30 + 28 = 58, behind the 56
    // bytes of the frame. With 251, even the identifier lies far outside.
    struct Bad {
        ZV_U8 flags;
        ZV_U8 header;
        ZV_U32 size;
        ZV_U32 error;
    } bad[] = {
        {0x84, 20, 56, ZV_ERR_IW_NAT_ICMP_UNSUPPORTED},
        {0x83, 20, 56, ZV_ERR_IW_NAT_PACKET_FORMAT},  /* kind 3 */
        {0x01, 20, 56, ZV_ERR_IW_NAT_PACKET_FORMAT},  /* a query neither way */
        {0x42, 30, 56, ZV_ERR_IW_NAT_PACKET_FORMAT},  /* embedded fields past the frame */
        {0x81, 251, 56, ZV_ERR_IW_NAT_PACKET_FORMAT}, /* identifier past the frame */
        {0x81, 20, 19, ZV_ERR_IW_NAT_PACKET_FORMAT},  /* shorter than an IP header */
    };
    for (const Bad &b : bad) {
        // A uniform nonzero filling makes stray writes visible: a refused frame must keep its
        // bytes and its control word.
        std::vector<ZV_U8> frame(b.size, 0x5A);
        NatFrame g(NatPrefix(host, remote, 5000, 53, b.flags, 1, b.header).b, frame, 0);
        EXPECT_EQ(code(b.error), ZV_IwNatIcmpDataUnitProcess(sys_, &g.du)) << int(b.flags) << " " << int(b.header);
        EXPECT_EQ(frame, std::vector<ZV_U8>(g.data(), g.data() + g.seg.size));
        EXPECT_EQ(0u, g.du.control);
    }
}

TEST(NatChecksum, IncrementalUpdateMatchesRfc1071)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 200; i++) {
        ZV_U8 h[8];
        for (ZV_U8 &x : h)
            x = static_cast<ZV_U8>(rng());
        // The field must be 0 while the first checksum is computed, since the sum runs over it
        // too.
        h[2] = h[3] = 0;
        ZV_U16 c = 0;
        ZVI_IwNatIcmpHeaderChecksum(h, 8, &c);
        nat_put16(h + 2, c);
        const ZV_U16 old_id = nat_get16(h + 4), new_id = static_cast<ZV_U16>(rng());
        ZV_U16 updated = 0;
        // Gets the old identifier, the old checksum and the new identifier, but never the header.
        // Its result must hold up when the full sum is run over the changed header.
        ZVI_IwNatIcmpHeaderChecksumRecalc(old_id, c, new_id, &updated);
        nat_put16(h + 4, new_id);
        nat_put16(h + 2, updated);
        ZV_U16 verify = 0;
        ZVI_IwNatIcmpHeaderChecksum(h, 8, &verify);
        EXPECT_TRUE(verify == 0 || verify == 0xFFFF) << i; /* one's-complement zero either way */
    }
}

/* ---- aggregations and the monitor queue ------------------------------------------------ */

class NatAggs : public NatSessions {
protected:
    // Direction 0 is outbound and 1 inbound. The odd-looking values are markers that the tests
    // look for in the hardware words, so that a field written to the wrong place is noticed.
    ZV_iw_agg_nat agg(ZV_handle session, ZV_U8 direction)
    {
        ZV_iw_agg_nat r{};
        r.tag = 0x88;
        r.txfunc = kRtTarget;
        r.session = session;
        r.nat_system = sys_;
        r.direction = direction;
        r.aux_byte = 0x5;
        r.fiwt_word_52 = 0xABCD0123u;
        r.entry_param_1 = 11;
        r.entry_param_2 = 22;
        r.mtu = 1500;
        return r;
    }
    ZV_handle nat_agg(ZV_iw_agg_nat r) { return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_NAT, &r); }
};

TEST_F(NatAggs, DirectionsFillTheSessionAndTheirTranslation)
{
    ZVI_iw_nat_system &e = entry(sys_);
    create(session(nat_ip(192, 168, 1, 5), 5000, 80, 6));          /* takes the address binding */
    // The address binding is taken by the other host, so this session falls to the first port
    // binding. That gives it a translated port, 1000 in place of 6000, which the two directions
    // need to differ visibly.
    const ZV_handle ports = create(session(nat_ip(192, 168, 1, 6), 6000, 53, 17)); /* port binding 1000 */
    const ZV_handle addr = 0x4C000000u;
    const ZV_handle out = nat_agg(agg(ports, 0));
    const ZV_handle in = nat_agg(agg(ports, 1));
    ASSERT_EQ(ZVI_HANDLE_IW_FLOW_AGG, zvi::handle_class(out)) << std::hex << out;
    ASSERT_EQ(ZVI_HANDLE_IW_FLOW_AGG, zvi::handle_class(in)) << std::hex << in;
    const ZVI_nat_session &s = e.sessions.sessions[zvi::handle_index(ports)];
    EXPECT_EQ(out, s.outbound_agg);
    EXPECT_EQ(in, s.inbound_agg);
    // Outbound frames are rewritten to the public address and port, inbound ones back to the
    // inside address and port.
    EXPECT_EQ(nat_ip(192, 168, 0, 1), word(out, 56));
    EXPECT_EQ(1000u, half(out, 16));
    EXPECT_EQ(nat_ip(192, 168, 1, 6), word(in, 56));
    EXPECT_EQ(6000u, half(in, 16));
    // In this word 0x800 stands for outbound, 0x080 for address-and-port and 0x010 for TCP. The
    // outbound UDP session gives 0x800 + 0x080 = 0x880, its inbound side 0x080, and the inbound
    // TCP session with an address binding below just 0x010.
    EXPECT_EQ(0x880u, word(out, 8) & 0xFF0u) << "outbound, address-and-port, UDP";
    EXPECT_EQ(0x080u, word(in, 8) & 0xFF0u);
    EXPECT_EQ(0xABCD0123u, word(out, 52));
    EXPECT_EQ(0x5u, (word(out, 20) >> 16) & 0xFFu);
    // The aggregation holds the bus address of the status word of its session, so both directions
    // share the one word that the aging pass reads.
    EXPECT_EQ(ZVI_get_zelbus_from_host(0, ZVI_NAT_STATUS_VBUS, s.status_word), word(out, 60));
    EXPECT_EQ(11u, agg_entry(out).service.host_value);

    /* an address binding translates no port; TCP sets bit 4 */
    const ZV_handle a_in = nat_agg(agg(addr, 1));
    EXPECT_EQ(0u, half(a_in, 16));
    EXPECT_EQ(0x010u, word(a_in, 8) & 0xFF0u);

    /* the inside port of a modify reaches the inbound aggregation */
    ZV_iw_nat_session m = session(nat_ip(192, 168, 1, 6), 6100, 53, 17);
    ASSERT_EQ(ZV_OK, ZV_IwNatSessionModify(sys_, ports, ZV_IW_NAT_CMD_INSIDE_PORT, &m));
    // The aggregation has its own copy of the inside port. If the modify changed the session
    // alone, inbound frames would still be sent to port 6000.
    EXPECT_EQ(6100u, half(in, 16));
}

TEST_F(NatAggs, RefusedRecords)
{
    // The session itself is accepted with protocol 1, so the refusal must come from the
    // aggregation.
    const ZV_handle icmp = create(session(nat_ip(192, 168, 1, 5), 5000, 80, 1));
    const ZV_handle tcp = create(session(nat_ip(192, 168, 1, 5), 5001, 80, 6));
    const ZV_U32 before = free_aggs();
    struct Case {
        const char *what;
        ZV_iw_agg_nat r;
        ZV_U32 error;
    };
    // Three copies of a valid record with one thing wrong in each: both ALG modes at once, an
    // unknown type, and a system handle where a session is expected.
    ZV_iw_agg_nat alg = agg(tcp, 0), type = agg(tcp, 0), cls = agg(tcp, 0);
    alg.alg_mode_a = alg.alg_mode_b = 1;
    type.nat_agg_type = 1;
    cls.session = 0x40800002u;
    const Case cases[] = {
        {"protocol 1", agg(icmp, 0), ZV_ERR_IW_FLOW_AGG_NAT_ILL_PROTOCOL},
        {"both ALG modes", alg, ZV_ERR_IW_NAT_ILL_ALG_MODE},
        {"type", type, ZV_ERR_IW_FLOW_AGG_ILL_TYPE},
        {"not a session", cls, ZV_ERR_HANDLE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(code(c.error), nat_agg(c.r)) << c.what;
        EXPECT_EQ(before, free_aggs()) << c.what;
    }
}

TEST_F(NatAggs, MonitorQueueHandsValidEntriesBackInOrder)
{
    ZV_iw_agg_hq r{};
    r.tag = 0x51;
    r.txfunc = kRtTarget;
    r.hq_index = ZV_IW_AGG_HQ_INDEX_POOL;
    r.mtu = 1536;
    r.monitor_queue = 4;
    const ZV_handle hq = ZV_IwFlowAggregationCreate(0, ZVI_FLOW_AGG_TYPE_HOST_QUEUE, &r);
    ASSERT_EQ(ZVI_HANDLE_IW_FLOW_AGG, zvi::handle_class(hq)) << std::hex << hq;
    const ZV_U32 first_chip = word(hq, 56);
    ASSERT_NE(0u, first_chip);
    // The aggregation stores the address as seen on the bus. The test needs the host view of the
    // same memory to play the part of the firmware.
    const uintptr_t q = ZVI_get_host_from_zelbus(0, ZVI_NAT_MONITOR_VBUS, first_chip);
    const auto at = [&](ZV_U32 i) { return q + 32u * i; };
    // The first word of an entry is the bus address of the next one, 32 bytes further on, and the
    // fourth and last entry has 0 there.
    for (ZV_U32 i = 0; i < 3; i++)
        EXPECT_EQ(first_chip + 32u * (i + 1), zvl_be_load32(at(i))) << "chained";
    EXPECT_EQ(0u, zvl_be_load32(at(3)));
    const auto post = [&](ZV_U32 i, ZV_U32 tag) {
        // The valid flag is bit 0 of the link word, so it is added to the word and not written
        // over it. The five data words follow at offset 4 and count up from the tag.
        zvl_be_store32(at(i), zvl_be_load32(at(i)) | 1u);
        for (ZV_U32 w = 0; w < 5; w++)
            zvl_be_store32(at(i) + 4 + 4 * w, tag + w);
    };

    /* entries 2 and 3 valid, the reader at 0 (not valid): it starts at the first entry, finds
       nothing; then from entry 2 */
    ZV_iw_nat_monitor_entry got[4] = {};
    // Goes in as the limit on the entries to fetch, with 0 for no limit, and comes out as the
    // number fetched. It has to be set again before each call, or the last count would become the
    // next limit.
    ZV_U32 n = 0;
    entry(sys_); /* the NAT system exists, unrelated to the queue */
    post(2, 0x200);
    post(3, 0x300);
    ZVI_iw_flow_agg_entry &he = agg_entry(hq);
    ASSERT_EQ(ZV_OK, ZV_IwNatMonitorQueueService(hq, got, &n));
    EXPECT_EQ(0u, n) << "entry 0 is not valid";
    /* the reader stands at entry 2 once the firmware filled 0 and 1 and the host read them */
    post(0, 0x000);
    post(1, 0x100);
    // The limit of 2 stops the reader after entries 0 and 1, although 2 and 3 are valid as well.
    // This leaves it at entry 2 for the next call.
    n = 2;
    ASSERT_EQ(ZV_OK, ZV_IwNatMonitorQueueService(hq, got, &n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(0x000u, got[0].word[0]);
    EXPECT_EQ(0x104u, got[1].word[4]);
    n = 0;
    ASSERT_EQ(ZV_OK, ZV_IwNatMonitorQueueService(hq, got, &n));
    ASSERT_EQ(2u, n) << "entries 2 and 3, then the wrap to 0 which is not valid";
    EXPECT_EQ(0x200u, got[0].word[0]);
    EXPECT_EQ(0x300u, got[1].word[0]);
    // Reading an entry clears its valid bit, which gives it back for filling.
    for (ZV_U32 i = 0; i < 4; i++)
        EXPECT_EQ(0u, zvl_be_load32(at(i)) & 1u) << "handed back " << i;

    /* limit 1 on three valid entries, then the next call continues */
    post(0, 0xA00);
    post(1, 0xB00);
    post(2, 0xC00);
    n = 1;
    ASSERT_EQ(ZV_OK, ZV_IwNatMonitorQueueService(hq, got, &n));
    ASSERT_EQ(1u, n);
    EXPECT_EQ(0xA00u, got[0].word[0]);
    n = 0;
    ASSERT_EQ(ZV_OK, ZV_IwNatMonitorQueueService(hq, got, &n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(0xB00u, got[0].word[0]);
    EXPECT_EQ(0xC00u, got[1].word[0]);
    /* every entry valid: one lap, never more */
    for (ZV_U32 i = 0; i < 4; i++)
        post(i, 0x10 * i);
    // The reader starts at entry 3 this time and goes once round. Without a limit the array must
    // have room for as many entries as the queue, here 4.
    n = 0;
    ASSERT_EQ(ZV_OK, ZV_IwNatMonitorQueueService(hq, got, &n));
    EXPECT_EQ(4u, n);
    (void)he;

    // The same record without a monitor queue makes a valid aggregation, but the service call has
    // nothing to read from and is refused.
    r.monitor_queue = 0;
    const ZV_handle plain = ZV_IwFlowAggregationCreate(0, ZVI_FLOW_AGG_TYPE_HOST_QUEUE, &r);
    EXPECT_EQ(code(ZV_ERR_IW_NAT_CONFIG), ZV_IwNatMonitorQueueService(plain, got, &n));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwNatMonitorQueueService(sys_, got, &n));
    n = 0;
    EXPECT_EQ(code(ZV_ERR_NULL_PTR), ZV_IwNatMonitorQueueService(hq, nullptr, &n));
}

TEST_F(NatAggs, MonitorQueueGoesBackWithItsAggregationAndARefusedCreate)
{
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(0);
    ASSERT_NE(nullptr, map);
    // The bytes left in the bank behind the monitor bus are the measure here, taken before the
    // first create. After the delete and after the refused create the figure must be exactly the
    // same again.
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(map, ZVI_NAT_MONITOR_VBUS);
    const ZV_U32 left = ZVI_MemoryVbankLeft(vbank);
    ZV_iw_agg_hq r{};
    r.tag = 0x52;
    r.txfunc = kRtTarget;
    r.hq_index = ZV_IW_AGG_HQ_INDEX_POOL;
    r.mtu = 1536;
    r.monitor_queue = 8;
    const ZV_handle hq = ZV_IwFlowAggregationCreate(0, ZVI_FLOW_AGG_TYPE_HOST_QUEUE, &r);
    ASSERT_EQ(ZVI_HANDLE_IW_FLOW_AGG, zvi::handle_class(hq)) << std::hex << hq;
    EXPECT_GT(left, ZVI_MemoryVbankLeft(vbank));
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(hq));
    EXPECT_EQ(left, ZVI_MemoryVbankLeft(vbank)) << "the delete gives the queue back";

    /* A create refused when it binds (its target is no live aggregation). */
    r.txfunc = hq;
    EXPECT_TRUE(ZV_ERROR_P(ZV_IwFlowAggregationCreate(0, ZVI_FLOW_AGG_TYPE_HOST_QUEUE, &r)));
    EXPECT_EQ(left, ZVI_MemoryVbankLeft(vbank)) << "a refused create keeps no queue";
}

} // namespace
