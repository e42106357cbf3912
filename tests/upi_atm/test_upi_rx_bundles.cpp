// Receive channels joining statistics bundles: an AAL5 channel of an ATM
// device on a TDM line (the TDM ports' bundle group) puts its bundle into
// the result half-word of its hash key (a disabled channel's key stays
// parked), and keeps it only once the entry holds it.
#include "atm/atm_channel_fixture.h"
#include "core/hash/zvi_hash_table.h"
#include "layer_2/atm/core/zvi_atm_hash.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "support/error_capture.h"
#include "zdrv_upi_atm.h"

namespace {

// Fixture for the bundle tests. Each assignment is checked in two places that have to agree: the
// channel's context, and the live hash entry found by a fresh lookup.
class UpiRxBundles : public AtmChannelTest {
protected:
    // Valid bundle numbers run from 0 to 3, so kBundles itself is the first one refused.
    static constexpr ZV_U32 kBundles = 4;

    /* The live hash key of the channel: {tag, result}; nothing when absent
       or parked (the tag of a disabled channel). */
    static std::optional<std::pair<ZV_U16, ZV_U16>> key_of(ZV_handle ch)
    {
        const ZVI_atm_channel &x = ctx(ch);
        const auto *d = zvi::device_record<ZVI_atm_device>(ZVI_DeviceRecordGet(device_handle()));
        const ZVI_hash_place p{{ZVI_GetVpVcHashPtr(port_handle(), 0, atm()), 0xFFFFu}, 0, ZVI_HASH_KIND_CIRCUIT};
        // The lookup key packs the VPI above the low 16 bits of the VCI: VPI 0, VCI 41 gives
        // 0x00000029. The device key has to match as well.
        const ZVI_hash_entry e{0, ZV_U32{x.vpi} << 16 | (x.vci & 0xFFFFu), 0,
                               static_cast<ZV_U16>(ZVI_AtmDeviceKey(d, 1)), 0, 0};
        uintptr_t at = 0;
        // In search mode the insert call serves as a lookup. Its return value is the packed entry
        // and not a plain status, so a hit is recognised by the address written to at, which stays
        // 0 on a miss.
        const ZV_status hit = ZVI_HashPlaceInsert(&p, &e, ZVI_HASH_MODE_SEARCH, &at);
        if (!at)
            return std::nullopt;
        // The upper half is the tag, which for an enabled channel is its handle index; the lower
        // half is the result carrying the bundle.
        return std::pair<ZV_U16, ZV_U16>{static_cast<ZV_U16>(hit >> 16), static_cast<ZV_U16>(hit)};
    }
    static ZV_status assign(ZV_handle ch, ZV_U16 bundle)
    {
        const ZV_bundle_assign a{ch, 0};
        return ZV_BundleStatisticsAssign(&a, ZV_BUNDLE_RX, bundle);
    }
    // Changes the subtype alone, so a refusal of the new handle comes from its protocol and not
    // from a different channel.
    static ZV_handle with_subtype(ZV_handle h, ZV_U32 subtype)
    {
        return zvi::handle_make(zvi::handle_class(h), subtype, zvi::handle_chip(h), zvi::handle_index(h));
    }
};

TEST_F(UpiRxBundles, TheHashKeyCarriesTheBundleDisabledOrEnabled)
{
    Setup s;
    s.bundles = kBundles;
    ASSERT_TRUE(ready(s));
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 41));
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const ZV_U16 index = static_cast<ZV_U16>(zvi::handle_index(rx));

    ASSERT_EQ(ZV_OK, assign(rx, kBundles - 1));
    // The context holds the bundle number plus one, so bundle 3 is kept as 4 and 0 is left to mean
    // no bundle.
    EXPECT_EQ(kBundles, ctx(rx).bundle);
    EXPECT_EQ(std::nullopt, key_of(rx)) << "a disabled channel's key stays parked";
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    ASSERT_EQ(ZV_OK, assign(rx, 0));
    EXPECT_EQ(std::make_pair(index, ZV_U16{1}), key_of(rx)) << "the enabled channel's key carries bundle 0";
    ASSERT_EQ(ZV_OK, assign(rx, ZV_BUNDLE_NONE));
    EXPECT_EQ(std::make_pair(index, ZV_U16{0}), key_of(rx)) << "out of every bundle";
    EXPECT_EQ(0u, ctx(rx).bundle);

    // Gives the refusals below a nonzero starting value: bundle 2 is held as 3 in both the key and
    // the context.
    ASSERT_EQ(ZV_OK, assign(rx, 2));
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL5, &aal5(0, 42));
    ASSERT_FALSE(ZV_ERROR_P(tx));
    zdrv_test::ErrorCapture errors;
    const struct {
        ZV_handle channel;
        ZV_U16 bundle;
        ZV_U32 code;
        const char *why;
    } refused[] = {
        {rx, kBundles, ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED, "bundle N"},
        {tx, 0, ZV_ERR_HANDLE, "a transmit channel"},
        {with_subtype(rx, ZVI_ATM_PROTO_NONE), 0, ZV_ERR_HANDLE, "a protocol without bundles"},
        {with_subtype(rx, ZVI_ATM_PROTO_AAL0_PDU), 0, ZV_ERR_HANDLE, "a protocol above the table"},
        {zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_ATM_PROTO_AAL5, 0, index + 1), 0, ZV_ERR_HANDLE,
         "no channel there"},
    };
    // A refused assignment must leave rx in bundle 2, even when the handle passed in names another
    // channel.
    for (const auto &r : refused) {
        EXPECT_EQ(err(r.code), assign(r.channel, r.bundle)) << r.why;
        EXPECT_EQ(std::make_pair(index, ZV_U16{3}), key_of(rx)) << r.why;
        EXPECT_EQ(3u, ctx(rx).bundle) << r.why;
    }
    // The capture starts after the successful calls, so it counts the refusals alone.
    EXPECT_EQ(std::size(refused), errors.size()) << "each failure reported once";
}

TEST_F(UpiRxBundles, ADeviceWithoutHashKeysRefusesAndKeepsNothing)
{
    Setup s;
    s.lookup = 0; /* VCRT lookup: no hash key to carry a bundle */
    s.bundles = kBundles;
    ASSERT_TRUE(ready(s));
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(1, 40));
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_MODE), assign(rx, 1));
    EXPECT_EQ(0u, ctx(rx).bundle) << "kept only once an entry holds it";
}

TEST_F(UpiRxBundles, AGroupWithoutABundleTable)
{
    ASSERT_TRUE(ready());
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 20));
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    zdrv_test::ErrorCapture errors;
    // Enabling first makes the key live; with a parked key the lookup below would return nothing
    // instead of result 0.
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    // Without a table, even leaving every bundle is refused.
    EXPECT_EQ(err(ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED), assign(rx, ZV_BUNDLE_NONE));
    EXPECT_EQ(std::make_pair(static_cast<ZV_U16>(zvi::handle_index(rx)), ZV_U16{0}), key_of(rx))
        << "the entry as the enable left it";
}

} // namespace
