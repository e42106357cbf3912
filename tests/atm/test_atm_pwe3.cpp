// What a PWE3 aggregation reads of an ATM channel (the ATM row's
// atm_pwe3_channel) and the PWE3 row's rewrite of an AAL0 transmit
// channel's TCPT entry, and the egress hash's members toward an AAL0 transmit
// channel, on real AAL0 channels of an ATM device of a TDM
// line, through the real module table.
#include <vector>

#include "atm/atm_channel_fixture.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_registry_call.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/pwe3/zvi_iw_pwe3.h"
#include "iw/pwe3/zvi_iw_pwe3_agg.h"
#include "zdrv_iw_pwe3.h"
#include "support/error_capture.h"

namespace {

class AtmPwe3 : public AtmChannelTest {
protected:
    static ZV_status item(ZV_handle ch, ZV_U32 k, uintptr_t *v)
    {
        return zvi::module_call<&ZVI_service_ops::atm_pwe3_channel>([] { return ZV_status{ZV_ERR_ZDRV}; }, ch, k, v);
    }
    static uintptr_t value(ZV_handle ch, ZV_U32 k)
    {
        uintptr_t v = 0xDEAD;
        EXPECT_EQ(ZV_OK, item(ch, k, &v)) << k;
        return v;
    }
};

/* Each item against the channel's own entries and context. */
TEST_F(AtmPwe3, ItemsOfAnAtmChannel)
{
    ASSERT_TRUE(ready());
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL0, &aal0(1, 40));
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL0, &aal0(1, 41));
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const ZVI_atm_record &a = *atm();

    EXPECT_EQ(tcpt(tx), value(tx, ZVI_ATM_PWE3_PARAMETERS));
    EXPECT_EQ(rcpt(rx), value(rx, ZVI_ATM_PWE3_PARAMETERS));
    EXPECT_EQ(tcpt(tx) + 28, value(tx, ZVI_ATM_PWE3_HEADER)) << "TCPT word 7";
    EXPECT_EQ(0x40000000u, value(rx, ZVI_ATM_PWE3_VPVC)) << "a VC-level channel";
    EXPECT_EQ(a.modes, value(tx, ZVI_ATM_PWE3_MODULE_OPTIONS));
    EXPECT_EQ(0u, value(tx, ZVI_ATM_PWE3_IW_BKGND)) << "the line runs no interworking background";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&ctx(rx).aal_option), value(rx, ZVI_ATM_PWE3_OPTIONS));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&ctx(tx).pwe3_aggregation), value(tx, ZVI_ATM_PWE3_BOUND));
    EXPECT_EQ(0u, ctx(tx).pwe3_aggregation) << "bound to nothing at create";
    EXPECT_EQ(a.qat.host + 32u * zvi::handle_index(tx), value(tx, ZVI_ATM_PWE3_TX_TABLE));
    EXPECT_EQ(a.tcpt.bus, value(0, ZVI_ATM_PWE3_GROUP0_WORD16)) << "any handle";
    EXPECT_EQ(a.qat.bus, value(0, ZVI_ATM_PWE3_GROUP0_WORD30));

    EXPECT_EQ(1u, value(rx, ZVI_ATM_PWE3_DISABLED));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    EXPECT_EQ(0u, value(rx, ZVI_ATM_PWE3_DISABLED));

    zdrv_test::ErrorCapture errors;
    uintptr_t v = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CHANNEL), item(tx + 1, ZVI_ATM_PWE3_PARAMETERS, &v)) << "no channel there";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CHANNEL), item(rx, ZVI_ATM_PWE3_TX_TABLE, &v)) << "a receive channel has none";
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CHANNEL), item(rx, ZVI_ATM_PWE3_DISABLED, &v)) << "deleted";
}

/* The PWE3 rewrite of an AAL0 transmit channel's control and cell-header
   words by encapsulation and header-replace mode; a refusal writes
   nothing; the entry must be an interworking one (bit 22). */
TEST_F(AtmPwe3, Aal0TransmitParametersByEncapsulationAndHeaderMode)
{
    ASSERT_TRUE(ready());
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL0, &aal0(1, 40));
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const uintptr_t e = tcpt(tx);
    const auto control = [&] { return zvl_be_load32(e + 8); };
    const auto header = [&] { return zvl_be_load32(e + 28); };
    constexpr ZV_U32 kH = 0x12345678u;
    constexpr ZV_U32 kOn = 1u << 22;
    constexpr ZV_U32 kOld = kOn | 0x002E08C0u; /* every bit the update clears, set */
    struct Case {
        ZV_U32 e, r, error, added, header;
    };
    const std::vector<Case> cases = {
        {0, 0, ZV_OK, 0, 0},
        {0, 2, ZV_OK, 1u << 17, kH & 0xFFF00000u},
        {0, 3, ZV_OK, 3u << 17, kH & 0xFFFFFFF0u},
        {1, 0, ZV_OK, (7u << 17) | (1u << 21), kH & 0xFFFFFFF0u},
        {2, 0, ZV_OK, (1u << 17) | (1u << 19), kH & 0xFFF00000u},
        {2, 1, ZV_OK, 7u << 17, kH & 0xFFFFFFF0u},
        {4, 0, ZV_OK, 0x10240880u, kH},
        {0, 1, ZV_ERR_PWE3_HEADER_REPLACE_MODE, 0, 0},
        {1, 1, ZV_ERR_PWE3_HEADER_REPLACE_MODE, 0, 0},
        {2, 2, ZV_ERR_PWE3_HEADER_REPLACE_MODE, 0, 0},
        {3, 0, ZV_ERR_PWE3_ENCAPSULATION_MODE, 0, 0},
        {5, 0, ZV_ERR_PWE3_ENCAPSULATION_MODE, 0, 0},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &c : cases) {
        zvl_be_store32(e + 8, kOld);
        zvl_be_store32(e + 28, kH);
        const ZV_status s = ZVI_IwPwe3AtmAal0TcptUpdate(tx, c.e, c.r);
        EXPECT_EQ(c.error == ZV_OK ? ZV_status{ZV_OK} : ZV_STATUS_OF(c.error), s) << c.e << "/" << c.r;
        if (c.error != ZV_OK) {
            EXPECT_EQ(kOld, control()) << c.e << "/" << c.r << ": nothing written";
            EXPECT_EQ(kH, header());
            continue;
        }
        EXPECT_EQ((kOld & 0xFFD1F73Fu) | c.added, control()) << c.e << "/" << c.r;
        EXPECT_EQ(c.header, header()) << c.e << "/" << c.r;
    }
    zvl_be_store32(e + 8, kOld & ~kOn);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZVI_IwPwe3AtmAal0TcptUpdate(tx, 0, 0)) << "not an interworking entry";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CHANNEL), ZVI_IwPwe3AtmAal0TcptUpdate(tx + 1, 0, 0));
    zvl_be_store32(e + 8, kOld);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_DISABLED), ZVI_IwPwe3AtmAal0TcptUpdate(tx, 0, 0));
    EXPECT_EQ(kOld, control()) << "an enabled channel's entry stays";
}

/* Egress hash members toward an AAL0 transmit channel: a key in the chip's
   egress hash that the delete's key (no member byte, no channel) finds
   again; the channel's transmit entry cleared; the channel stays bound to the first
   aggregation. The aggregation handles are stand-ins of class 13 subtype
   19: the member calls use one only as the channel's owner and a key part. */
TEST_F(AtmPwe3, EgressHashMembers)
{
    Setup setup;
    setup.before_commit = [] {
        ZV_feature_pwe3_hash h{8192};
        return ZV_FeatureInit(0, 30, &h);
    };
    ASSERT_TRUE(ready(setup));
    const ZVI_iw_pwe3_hash *hash = ZVI_RegistryIwPwe3Hash(0);
    ASSERT_NE(nullptr, hash);
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL0, &aal0(1, 40));
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL0, &aal0(1, 41));
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const ZV_handle agg = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 19, 0, 0x123);
    const ZV_handle other = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 19, 0, 0x124);
    /* The egress hash table as words. */
    auto table_words = [&] {
        std::vector<ZV_U32> w(hash->size * 4u);
        for (ZV_U32 i = 0; i < w.size(); i++)
            w[i] = zvl_be_load32(hash->host + 4u * i);
        return w;
    };
    const std::vector<ZV_U32> empty = table_words();
    const uintptr_t table = value(tx, ZVI_ATM_PWE3_TX_TABLE);
    zvl_be_store32(table + 12, 0x11111111u);
    zvl_be_store32(table + 16, 0x22222222u);

    ZV_pwe3_hash_member m{1, 40, 7};
    ASSERT_EQ(ZV_OK, ZV_Pwe3EgressHashMemberAdd(agg, tx, &m));
    EXPECT_NE(empty, table_words()) << "the key is in the table";
    EXPECT_EQ(agg, ctx(tx).pwe3_aggregation);
    EXPECT_EQ(0u, zvl_be_load32(table + 12)) << "the channel's transmit entry";
    EXPECT_EQ(0u, zvl_be_load32(table + 16));
    ZV_pwe3_hash_member any{1, ZV_PWE3_ANY_VCI, 9};
    const std::vector<ZV_U32> one = table_words();
    ASSERT_EQ(ZV_OK, ZV_Pwe3EgressHashMemberAdd(agg, tx, &any));
    EXPECT_NE(one, table_words()) << "another key";

    /* The delete's key has no member byte or channel: it finds both. */
    ASSERT_EQ(ZV_OK, ZV_Pwe3EgressHashMemberDelete(agg, &m));
    ASSERT_EQ(ZV_OK, ZV_Pwe3EgressHashMemberDelete(agg, &any));
    EXPECT_EQ(empty, table_words()) << "both keys gone";
    EXPECT_EQ(ZV_OK, ZV_Pwe3EgressHashMemberDelete(agg, &m)) << "a key not in the hash";
    EXPECT_EQ(agg, ctx(tx).pwe3_aggregation) << "the binding stays";

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ALL0_PWE_FLOW_AGG_NOT_MATCH), ZV_Pwe3EgressHashMemberAdd(other, tx, &m));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CHANNEL), ZV_Pwe3EgressHashMemberAdd(agg, rx, &m)) << "a receive channel";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CHANNEL), ZV_Pwe3EgressHashMemberAdd(agg, device_handle(), &m));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CHANNEL), ZV_Pwe3EgressHashMemberAdd(agg, tx + 1, &m)) << "no channel there";
    const ZV_handle not_pwe3 = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 18, 0, 0x123);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), ZV_Pwe3EgressHashMemberAdd(not_pwe3, tx, &m));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), ZV_Pwe3EgressHashMemberDelete(not_pwe3, &m));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), ZV_Pwe3EgressHashMemberDelete(tx, &m));
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_Pwe3EgressHashMemberAdd(agg, tx, &m)) << "no driver";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_Pwe3EgressHashMemberDelete(agg, &m)) << "no driver";
}

} // namespace
