// Routes into the tries: inserts by handle, modifies, and the host routes of
// an IPv6 trie (their hash and the /64 slots that point at it), read back the
// way the firmware looks an address up.
#include "lpm_fixture.h"

#include <optional>

#include "core/zvi_handle.h"
#include "core/hash/zvi_new_hash_table.h"

namespace {

// Inserts, modifies and removes routes and checks the outcome by reading the chip image back, not
// by trusting the returned status alone. The fixture builds a 64-bit trie and a host-route hash of
// its own in sys_, which the IPv6 tests share through add(), find(), in_hash() and count(). find()
// walks the trie over the upper 64 address bits and turns to in_hash() for the whole address when
// a /64 slot carries no result. Free-list counts taken before and after show whether nodes came
// back. The IPv4 test uses a table handle and the base fixture's lookup() instead.
constexpr ZV_U16 kDefaultFlags = 2; /* tables and tries below start with mode 2 */
// Flags of an entry that passes to an aggregation; the aggregation's low 16 bits are then the
// result and the pointer is 0.
constexpr ZV_U16 kPass = ZVI_LPM_KIND_PASS | ZVI_LPM_FLAG_RESULT;

// Words run from most to least significant. The trie resolves w[0] and w[1]; w[2] and w[3] count
// only in the hash key.
struct Addr {
    ZV_U32 w[4];
};

class LpmRoutes : public LpmTest {
protected:
    static constexpr ZV_U32 kNodes = 16;

    /* Driver up, a 64-bit trie of its own with a host-route hash. */
    void SetUp() override
    {
        LpmTest::SetUp();
        ASSERT_TRUE(lpm_up(16));
        ASSERT_EQ(ZVI_LpmNodePoolCreate(0, ZVI_LPM_NODE_64, kNodes, 0, 0), ZV_OK);
        // One vector backs both host-side arrays: companions in the first half, entries in the
        // second. The trie keeps raw pointers into it, so it must not be resized while the trie is
        // in use.
        host_.assign(2 * ZVI_LPM_FIRST_LEVEL_64, ZVI_lpm_companion{});
        const uintptr_t chip = ZVI_host_malloc(0, ZVI_LPM_VBUS, ZVI_LPM_TABLE_BYTES_64, 8);
        ASSERT_NE(chip, 0u);
        sys_.trie = ZVI_lpm_trie{0, 64, chip, host_.data(),
                                 reinterpret_cast<ZVI_lpm_entry *>(host_.data() + ZVI_LPM_FIRST_LEVEL_64)};
        // Aggregation 0 with mode 2 is the default, so an address that no route covers reads back
        // as result 0 with kDefaultFlags.
        ASSERT_EQ(ZVI_InitTree(&sys_.trie, 0, ZV_IW_LPM_MODE_B1, 0), ZV_OK);
        // The size code has to be in place before ZVI_LpmHashInit, which reads it from the system.
        sys_.hash_size_code = 4;
        ASSERT_EQ(ZVI_LpmHashInit(0, &sys_), ZV_OK);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the hash was made last, on top of the
        // driver, so it goes first.
        ZVI_LpmHashRelease(&sys_);
        LpmTest::TearDown();
    }

    // The second field is 1 for a host route and 0 for a prefix. The masks stay 0 because the
    // whole address is the key.
    static ZVI_lpm_ipv6_route host(const Addr &a, ZV_U16 agg)
    {
        return ZVI_lpm_ipv6_route{agg, 1, {a.w[0], a.w[1], a.w[2], a.w[3]}, 0, 0, ZV_IW_LPM_MODE_PASS};
    }
    // Builds prefixes of up to 32 bits, with the mask in the first word only: len 16 gives
    // 0xFFFF0000. Length 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    static ZVI_lpm_ipv6_route prefix(ZV_U32 high, ZV_U32 len, ZV_U16 agg)
    {
        return ZVI_lpm_ipv6_route{agg, 0, {high, 0, 0, 0}, len ? ~0u << (32 - len) : 0, 0, ZV_IW_LPM_MODE_PASS};
    }
    ZV_status add(const ZVI_lpm_ipv6_route &r) { return ZVI_LpmNodeInsertByHandle(0, ZVI_LPM_KIND_IPV6, &r, &sys_); }

    /* The firmware's lookup: the trie down to a result, or at a /64 slot that
       points at the hash, the hash entry of the whole address, else the
       slot's own result. */
    Hit find(const Addr &a) const
    {
        const uint64_t key = uint64_t{a.w[0]} << 32 | a.w[1];
        // f counts the bits already used and g the bits of the current level: 16 first, then 8 per
        // node, so bit 64 is reached at the seventh level.
        ZV_U32 f = 0, g = 16;
        uintptr_t level = sys_.trie.table;
        for (int depth = 0; depth < 8; depth++) {
            // For 0x20010DB8 00010002 the slots are 0x2001, then 0x0D, 0xB8, 0x00, 0x01, 0x00 and
            // 0x02.
            const ZV_U32 slot = static_cast<ZV_U32>(key >> (64 - f - g)) & ((1u << g) - 1);
            const uint64_t e = zvl_be_load64(level + slot * 8u);
            const ZV_U16 flags = static_cast<ZV_U16>(e >> 16);
            if (flags & ZVI_LPM_FLAG_RESULT)
                return Hit{static_cast<ZV_U16>(e), flags, static_cast<ZV_U32>(e >> 32)};
            if (f + g == 64) {
                EXPECT_EQ(static_cast<ZV_U32>(e >> 32), sys_.hash_word) << "a /64 slot names the hash";
                // A slot that points at the hash still holds the covering prefix's result and
                // flags in its low half. On a hash miss these are returned with the result flag
                // added, so they compare like an ordinary entry.
                return in_hash(a).value_or(Hit{static_cast<ZV_U16>(e), static_cast<ZV_U16>(flags | ZVI_LPM_FLAG_RESULT), 0});
            }
            level = ZVI_get_host_from_zelbus(0, ZVI_LPM_VBUS, static_cast<ZV_U32>(e >> 32));
            f += g;
            g = 8;
        }
        ADD_FAILURE() << "walk deeper than the trie";
        return Hit{};
    }
    std::optional<Hit> in_hash(const Addr &a) const
    {
        // The hash key is the address in network byte order: byte 5 is w[1] shifted right by 16,
        // which for kH1 is 0x01.
        ZV_U8 key[16];
        for (int i = 0; i < 16; i++)
            key[i] = static_cast<ZV_U8>(a.w[i / 4] >> (24 - 8 * (i % 4)));
        uintptr_t entry = 0;
        // A failed search counts as a miss, which lets find() fall back to the slot's own result.
        if (ZVI_HashGetEntryPtr(sys_.hash, key, &entry) != ZV_OK)
            return std::nullopt;
        const uintptr_t h = ZVI_HashHostAddress(sys_.hash, entry);
        EXPECT_EQ(zvl_be_load8(h + 31), 1u) << "placed";
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(zvl_be_load8(h + 8 + i), key[i]) << "key byte " << i;
        // The data word has the result in its low half and the flags in its high half, as in a
        // trie entry. It has no room for a pointer, hence the 0.
        const ZV_U32 data = zvl_be_load32(h + 4);
        return Hit{static_cast<ZV_U16>(data), static_cast<ZV_U16>(data >> 16), 0};
    }
    // Takes only the upper 64 bits, so it counts the host routes of a whole /64 and not of one
    // address.
    ZV_U32 count(const Addr &a) const { return ZVI_LpmHostRouteCount(&sys_, a.w[0], a.w[1]); }

    std::vector<ZVI_lpm_companion> host_;
    ZVI_lpm_ipv6_system sys_{};
};

// The first three share a /64, and kSame64 is never inserted, so it shows what a hash miss gives.
// kH3 is in the next /64 and differs only in the last slot, so its path uses the same nodes.
const Addr kH1{{0x20010DB8, 0x00010002, 0, 1}}, kH2{{0x20010DB8, 0x00010002, 0xAB, 2}},
    kSame64{{0x20010DB8, 0x00010002, 7, 7}}, kH3{{0x20010DB8, 0x00010003, 0, 1}};

TEST_F(LpmRoutes, HostRoutesLiveInTheHashWhileTheirSlotPointsAtIt)
{
    ASSERT_EQ(add(prefix(0x20010DB8, 32, 0x10)), ZV_OK);
    // Taken after the /32 has its two nodes (bits 16 to 24 and 24 to 32), so the count covers only
    // the nodes the host routes add.
    const ZV_U32 free_before = free_list(2).count;
    ASSERT_EQ(add(host(kH1, 0x11)), ZV_OK);
    ASSERT_EQ(add(host(kH2, 0x12)), ZV_OK);
    ASSERT_EQ(add(host(kH3, 0x13)), ZV_OK);
    EXPECT_EQ(count(kH1), 2u);
    EXPECT_EQ(count(kH3), 1u);
    EXPECT_EQ(find(kH1), (Hit{0x11, kPass, 0}));
    EXPECT_EQ(find(kH2), (Hit{0x12, kPass, 0}));
    EXPECT_EQ(find(kH3), (Hit{0x13, kPass, 0}));
    EXPECT_EQ(find(kSame64), (Hit{0x10, kPass, 0})) << "a miss in the hash: the /32";

    /* Refusals change nothing. */
    EXPECT_EQ(add(host(kH1, 0x77)), code(ZV_INVALID_IW_LPM_FLOW_EXISTS_IN_HASH));
    // kSame64 shares its /64 with two host routes but has no hash entry, so the removal must fail
    // without lowering their count.
    EXPECT_EQ(ZVI_LpmHostRouteRemove(&sys_, kSame64.w), code(ZV_INVALID_IW_EMC_FLOW_DEL_IN_HASH));
    EXPECT_EQ(count(kH1), 2u);
    EXPECT_EQ(find(kH1), (Hit{0x11, kPass, 0}));

    /* The slot leaves the hash with its last host route, and its nodes go. */
    ASSERT_EQ(ZVI_LpmHostRouteRemove(&sys_, kH1.w), ZV_OK);
    // The slot still points at the hash for kH2, so kH1 is now a miss there and takes the /32's
    // result.
    EXPECT_EQ(find(kH1), (Hit{0x10, kPass, 0}));
    EXPECT_EQ(find(kH2), (Hit{0x12, kPass, 0}));
    ASSERT_EQ(ZVI_LpmHostRouteRemove(&sys_, kH2.w), ZV_OK);
    // kH3's slot is in the same last node as the other /64's, so the nodes can only be freed once
    // this route is gone too.
    ASSERT_EQ(ZVI_LpmHostRouteRemove(&sys_, kH3.w), ZV_OK);
    EXPECT_EQ(count(kH1), 0u);
    EXPECT_FALSE(in_hash(kH2).has_value());
    EXPECT_EQ(find(kH2), (Hit{0x10, kPass, 0}));
    EXPECT_EQ(free_list(2).count, free_before) << "the nodes below the /32 are freed";
    std::set<ZV_U32> live;
    // reachable() takes an entry without the result flag for a child node, so it can run only when
    // no slot points at the hash any more.
    reachable(sys_.trie, &live);
    EXPECT_EQ(live.size(), 2u) << "the /32's nodes";
}

TEST_F(LpmRoutes, PrefixChangesReachTheSlotsThatHoldHostRoutes)
{
    ASSERT_EQ(add(host(kH1, 0x11)), ZV_OK);
    EXPECT_EQ(find(kSame64), (Hit{0, kDefaultFlags | ZVI_LPM_FLAG_RESULT, 0})) << "the default";

    // A /48 above a slot that already points at the hash: the insert must renew the result kept in
    // that slot and leave the pointer alone.
    const ZVI_lpm_ipv6_route p48 = ZVI_lpm_ipv6_route{0x20, 0, {0x20010DB8, 0x00010000, 0, 0}, ~0u, 0xFFFF0000u, 1};
    ASSERT_EQ(add(p48), ZV_OK);
    EXPECT_EQ(find(kSame64), (Hit{0x20, kPass, 0}));
    EXPECT_EQ(find(kH1), (Hit{0x11, kPass, 0}));

    ASSERT_EQ(ZVI_IwSetDefaultAction(&sys_.trie, 0x30, ZVI_LPM_KIND_PASS, 0), ZV_OK);
    EXPECT_EQ(find(kSame64), (Hit{0x20, kPass, 0})) << "the /48 still covers it";
    const ZVI_lpm_prefix p = {0x20010DB8, 0x00010000, ~0u, 0xFFFF0000u, 0, 0, 0};
    // With the /48 gone the slot must take the default set in the meantime, not the one that
    // applied when the /48 went in.
    ASSERT_EQ(ZVI_LpmNodeRemove(&sys_.trie, &p), ZV_OK);
    EXPECT_EQ(find(kSame64), (Hit{0x30, kPass, 0})) << "the new default";
    EXPECT_EQ(find(kH1), (Hit{0x11, kPass, 0}));

    // The slot turns back into a plain result and must carry 0x30, the default that reached it
    // while it pointed at the hash.
    ASSERT_EQ(ZVI_LpmHostRouteRemove(&sys_, kH1.w), ZV_OK);
    EXPECT_EQ(find(kH1), (Hit{0x30, kPass, 0}));
}

TEST_F(LpmRoutes, HostRouteWithoutNodesLeavesHashAndTrieAsTheyWere)
{
    /* Six nodes down to bit 64 per /64: sixteen nodes hold two paths. */
    const Addr far1{{0x11000000, 0, 0, 1}}, far2{{0x22000000, 0, 0, 1}}, far3{{0x33000000, 0, 0, 1}};
    ASSERT_EQ(add(host(far1, 1)), ZV_OK);
    ASSERT_EQ(add(host(far2, 2)), ZV_OK);
    // The three addresses differ in the first 16 bits and share no node. Two paths take 12 of the
    // 16 nodes, and the 4 left are too few for a third path of 6.
    const ZV_U32 left = free_list(2).count;
    EXPECT_EQ(add(host(far3, 3)), code(ZV_ERR_IW_LPM_ERROR));
    EXPECT_FALSE(in_hash(far3).has_value());
    EXPECT_EQ(count(far3), 0u);
    EXPECT_EQ(free_list(2).count, left);
    EXPECT_EQ(find(far3), (Hit{0, kDefaultFlags | ZVI_LPM_FLAG_RESULT, 0}));
    EXPECT_EQ(find(far1), (Hit{1, kPass, 0}));
}

TEST_F(LpmRoutes, HashSizesAndKinds)
{
    // A second system with a copy of the trie, so that trying hash sizes does not disturb the hash
    // in sys_.
    ZVI_lpm_ipv6_system s{};
    s.trie = sys_.trie;
    struct Case {
        ZV_S32 code;
        // Code -1 succeeds without making a hash, 16 and -2 are refused, and 3 makes one. The 3
        // comes last because the checks after the loop need its hash.
        ZV_U32 status;
    } cases[] = {{-1, 0}, {16, ZV_ERR_IW_LPM_HASH_NOT_ALLOCATED}, {-2, ZV_ERR_IW_LPM_HASH_NOT_ALLOCATED}, {3, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        s.hash_size_code = c.code;
        EXPECT_EQ(ZVI_LpmHashInit(0, &s), c.status ? code(c.status) : ZV_status{ZV_OK});
        EXPECT_EQ(s.hash != nullptr, c.code == 3);
    }
    // The low four bits of the hash word repeat the size code.
    EXPECT_EQ(s.hash_word & 0xFu, 3u);
    ZVI_LpmHashRelease(&s);
    // After the release an insert must report that there is no hash, not use the old one.
    EXPECT_EQ(ZVI_LPMHashInsert(&s, kH1.w, 1, 6), code(ZV_ERR_IW_LPM_HASH_NOT_ALLOCATED));

    const ZVI_lpm_ipv6_route r = host(kH1, 1);
    EXPECT_EQ(ZVI_LpmNodeInsertByHandle(0, 2, &r, &sys_), code(ZV_ERR_IW_FLOW_INVALID));
    EXPECT_EQ(ZVI_LpmNodeInsertByHandle(0, ZVI_LPM_KIND_IPV6, &r, nullptr), code(ZV_ERR_IW_LPM_ERROR));
}

TEST_F(LpmRoutes, ModifiesPutTheNewRouteInBeforeTheOldComesOut)
{
    /* IPv6: a prefix moved, a host route moved, a host route changed in place. */
    ASSERT_EQ(add(prefix(0x20010000, 16, 0x10)), ZV_OK);
    const ZVI_lpm_ipv6_route moved = prefix(0x20020000, 16, 0x11);
    const ZVI_lpm_ipv6_route old16 = prefix(0x20010000, 16, 0x10);
    ASSERT_EQ(ZVI_LpmNodeModify(0, ZVI_LPM_KIND_IPV6, &moved, &old16, &sys_), ZV_OK);
    EXPECT_EQ(find(Addr{{0x20010000, 0, 0, 0}}), (Hit{0, kDefaultFlags | ZVI_LPM_FLAG_RESULT, 0}));
    EXPECT_EQ(find(Addr{{0x20020000, 0, 0, 0}}), (Hit{0x11, kPass, 0}));

    ASSERT_EQ(add(host(kH1, 0x21)), ZV_OK);
    ZVI_lpm_ipv6_route changed = host(kH1, 0x22);
    changed.options = 0; /* taken as pass */
    const ZVI_lpm_ipv6_route h1 = host(kH1, 0x21);
    // Old and new have the same address, and a plain insert would be refused as already in the
    // hash. The entry is therefore changed in place and the /64's count stays 1.
    ASSERT_EQ(ZVI_LpmNodeModify(0, ZVI_LPM_KIND_IPV6, &changed, &h1, &sys_), ZV_OK);
    EXPECT_EQ(find(kH1), (Hit{0x22, kPass, 0}));
    EXPECT_EQ(count(kH1), 1u);
    const ZVI_lpm_ipv6_route h3 = host(kH3, 0x23);
    // This time the address changes to another /64, so kH1's entry and count must go while kH3's
    // appear.
    ASSERT_EQ(ZVI_LpmNodeModify(0, ZVI_LPM_KIND_IPV6, &h3, &changed, &sys_), ZV_OK);
    EXPECT_FALSE(in_hash(kH1).has_value());
    EXPECT_EQ(count(kH1), 0u);
    EXPECT_EQ(find(kH3), (Hit{0x23, kPass, 0}));

    /* Refused: the new route cannot go in (the old stays). An old route no
       longer in the trie: its removal changes nothing, the new one is in. */
    const ZVI_lpm_ipv6_route bad{0x40, 0, {0x30000000, 0, 0, 0}, 0xFF00FF00u, 0, 1};
    // The mask 0xFF00FF00 has a gap, so the new route is refused before the old one is touched.
    EXPECT_EQ(ZVI_LpmNodeModify(0, ZVI_LPM_KIND_IPV6, &bad, &moved, &sys_), code(ZV_ERR_HANDLE));
    EXPECT_EQ(find(Addr{{0x20020000, 0, 0, 0}}), (Hit{0x11, kPass, 0}));
    const ZVI_lpm_ipv6_route absent = prefix(0x50000000, 8, 0x50), fresh = prefix(0x60000000, 8, 0x60);
    EXPECT_EQ(ZVI_LpmNodeModify(0, ZVI_LPM_KIND_IPV6, &fresh, &absent, &sys_), ZV_OK);
    EXPECT_EQ(find(Addr{{0x60000000, 0, 0, 0}}), (Hit{0x60, kPass, 0}));
}

TEST_F(LpmRoutes, Ipv4RoutesByTableHandle)
{
    ZVI_lpm_trie t{};
    // The local variable hides the fixture's table(), hence the explicit this.
    const ZV_handle table = this->table(&t);
    /* Kind 0 keeps the data pointer with bit 2; bit 2 without pass has result 0. */
    ZV_iw_lpm_flow with_data{0x0C400021, 0x0A0000FF, 0xFF000000, ZV_IW_LPM_MODE_PASS | ZV_IW_LPM_MODE_DATA, 0xCAFE0};
    // The host bits 0xFF lie outside the /8 mask and do not matter: any 0x0A address finds the
    // route. The result 0x21 is the low half of the aggregation handle.
    ASSERT_EQ(ZVI_LpmNodeInsertByHandle(table, ZVI_LPM_KIND_IPV4, &with_data, nullptr), ZV_OK);
    EXPECT_EQ(lookup(t, uint64_t{0x0A123456} << 32), (Hit{0x21, ZVI_LPM_KIND_DATA | 0x140, 0xCAFE0}));
    ZV_iw_lpm_flow data_only{0x0C400022, 0x0B000000, 0xFF000000, ZV_IW_LPM_MODE_DATA | ZV_IW_LPM_MODE_B7, 0xBEEF0};
    ASSERT_EQ(ZVI_LpmNodeInsertByHandle(table, ZVI_LPM_KIND_IPV4, &data_only, nullptr), ZV_OK);
    EXPECT_EQ(lookup(t, uint64_t{0x0B000001} << 32), (Hit{0, ZVI_LPM_KIND_DATA | 1 | 0x140, 0xBEEF0}));

    /* Modify: the same prefix takes the new aggregation; a move leaves the old prefix. */
    ZV_iw_lpm_flow to{0x0C400031, 0x0A000000, 0xFF000000, 0, 0};
    // Options 0 are taken as pass, so the entry loses its data flags and its pointer along with
    // the old aggregation.
    ASSERT_EQ(ZVI_LpmNodeModify(table, ZVI_LPM_KIND_IPV4, &to, &with_data, nullptr), ZV_OK);
    EXPECT_EQ(lookup(t, uint64_t{0x0A000001} << 32), (Hit{0x31, kPass, 0}));
    ZV_iw_lpm_flow moved{0x0C400032, 0x0C000000, 0xFFFF0000, 1, 0};
    ASSERT_EQ(ZVI_LpmNodeModify(table, ZVI_LPM_KIND_IPV4, &moved, &to, nullptr), ZV_OK);
    EXPECT_EQ(lookup(t, uint64_t{0x0A000001} << 32), (Hit{0, kDefaultFlags | ZVI_LPM_FLAG_RESULT, 0}));
    EXPECT_EQ(lookup(t, uint64_t{0x0C00FFFF} << 32), (Hit{0x32, kPass, 0}));
    // Index 200 lies beyond the four tables, so the handle is refused even though the routes
    // themselves are well formed.
    EXPECT_EQ(ZVI_LpmNodeModify(0x78200000u | 200u, ZVI_LPM_KIND_IPV4, &moved, &to, nullptr), code(ZV_ERR_HANDLE));
}

} // namespace
