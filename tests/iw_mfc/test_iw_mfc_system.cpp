// A bridging system's MFC tables through ZV_IwSystemBuild: the first build
// puts the default rule's tables in service, a rebuild switches through the
// spare entry and frees the old set after the wait, a build with nothing
// changed leaves the chip alone, the action writers stay inside the table in
// service, and the system delete frees everything.
#include <gtest/gtest.h>

#include <vector>

#include "core/utility/zvi_service.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/classifier/zvi_iw_mfc.h"
#include "iw/classifier/zvi_iw_mfc_system.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/core/zvi_registry_iw.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_iw_class.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

namespace {

ZV_status system_code(ZV_U32 c) { return c == ZV_OK ? ZV_status{ZV_OK} : ZV_STATUS_OF(c); }

class MfcSystem : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        g_ = zvi::find<zvi::slot::IwGlobal>(0);
        ASSERT_NE(nullptr, g_);
        ZV_dfc_sys_info dfc{6, 0, 0, 0};
        ZV_iw_sys_bridging cfg = classifying_bridging(&dfc, 32);
        system_ = ZV_IwSystemCreate(0, 2, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(system_)) << std::hex << system_;
        ZV_classification_filter f{};
        f.fields = 1u << 7 | 1u << 6 | 1u << 2; /* protocol and the two ports */
        f.type = ZV_CLASS_FILTER_MFC;
        filter_ = ZV_IwClassFilterAdd(system_, &f);
        ASSERT_FALSE(ZV_ERROR_P(filter_)) << std::hex << filter_;
    }
    void TearDown() override
    {
        if (system_ != 0 && !ZV_ERROR_P(system_))
            (void)ZV_IwSystemDelete(system_);
        SystemTest::TearDown();
    }

    uintptr_t entry() const { return g_->iw_bases[ZVI_IW_BASE_MAC_LOOKUP + 1] + zvi::handle_index(system_) * 64; }
    uintptr_t spare() const { return g_->iw_bases[ZVI_IW_BASE_MAC_LOOKUP + 2]; }
    uintptr_t mfcpt(ZV_U32 index) const
    {
        uintptr_t e = 0;
        EXPECT_EQ(ZV_OK, ZVI_MfcEntryOfIndex(0, index, &e));
        return e;
    }
    ZVI_iw_class_block *classes() const
    {
        void *out = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_IwGetClassBlock(system_, &out));
        return static_cast<ZVI_iw_class_block *>(out);
    }
    static ZVI_time64 now()
    {
        ZVI_time64 t{};
        EXPECT_EQ(ZV_OK, ZVI_Time64Read(&t));
        return t;
    }
    static ZV_U32 microseconds_since(const ZVI_time64 &start)
    {
        const ZVI_time64 end = now();
        ZVI_time64 d{};
        EXPECT_EQ(ZV_OK, ZVI_Time64Delta(&d, &end, &start));
        return d.low;
    }

    ZVI_iw_global_record *g_ = nullptr;
    ZV_handle system_ = 0;
    ZV_handle filter_ = 0;
};

TEST_F(MfcSystem, BuildsSwitchesAndFreesTheTables)
{
    const ZV_U16 own = zvl_be_load16(entry() + 10), extra = zvl_be_load16(spare() + 10);
    ASSERT_NE(own, extra);
    {
        zdrv_test::ErrorCapture raised;
        ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_)) << raised.last().file << " " << raised.last().function;
    }

    /* first build: the system's own MFCPT entry, the default rule alone */
    const ZV_U32 first = zvl_be_load32(entry() + 12);
    ASSERT_NE(0u, first);
    EXPECT_EQ(own, zvl_be_load16(entry() + 10));
    const uintptr_t actions = ZVI_MfcTableHost(0, first);
    EXPECT_EQ(2u, zvl_be_load16(actions));
    EXPECT_EQ(0xFFFFu, zvl_be_load16(actions + 2));
    EXPECT_EQ(2u, zvl_be_load16(actions + 4));
    EXPECT_EQ(0u, zvl_be_load16(actions + 6));
    EXPECT_EQ(0x6AAAu, zvl_be_load16(mfcpt(own) + 6)); /* 8-bit protocol, then 16-bit chunks */
    EXPECT_EQ(0u, zvl_be_load16(mfcpt(own) + 70));
    EXPECT_NE(0u, zvl_be_load32(mfcpt(own) + 60));
    EXPECT_EQ(0u, classes()->flags & 0x200u);

    /* nothing changed: the chip is not touched */
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_EQ(first, zvl_be_load32(entry() + 12));
    EXPECT_EQ(own, zvl_be_load16(entry() + 10));

    /* a change: built in the spare's entry, switched, the old set freed after the wait */
    classes()->flags |= 0x200u;
    const ZVI_time64 before = now();
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_EQ(extra, zvl_be_load16(entry() + 10));
    EXPECT_EQ(own, zvl_be_load16(spare() + 10));
    EXPECT_EQ(0u, zvl_be_load16(entry() + 8));
    EXPECT_NE(0u, zvl_be_load32(entry() + 12));
    EXPECT_NE(0u, zvl_be_load32(mfcpt(extra) + 60));
    for (ZV_U32 w = 0; w < 128; w += 4) /* the old MFCPT entry is cleared */
        EXPECT_EQ(0u, zvl_be_load32(mfcpt(own) + w)) << w;
    EXPECT_GE(microseconds_since(before), 100u); /* the wait before the old set went */
    /* the build's named timers ran around their steps, the switch included */
    for (ZV_U32 t : {0u, 3u, 4u, 7u, 8u, 11u, 12u, 19u})
        EXPECT_NE(0u, zvi_mfc_times[t].count) << "timer " << t << " " << zvi_mfc_times[t].name;

    /* the action writers stay inside the table in service */
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(system_code(ZV_ERR_IW_MFC_OUT_OF_RANGE), ZVI_MfcRuleActionEntryModify(system_, 0, 0, 6, 9, 1, 0, 0, 2));
    EXPECT_EQ(system_code(ZV_INVALID_IW_CLASS_ACTION_TYPE), ZVI_MfcRuleExtendedResultModify(1, 2, system_, 1, 0, 2));

    /* delete: tables and action table go */
    const ZV_U16 in_service = zvl_be_load16(entry() + 10);
    ASSERT_EQ(ZV_OK, ZV_IwSystemDelete(system_));
    EXPECT_EQ(0u, zvl_be_load32(entry() + 12));
    EXPECT_EQ(0u, zvl_be_load32(mfcpt(in_service) + 60));
    system_ = 0;
}

TEST_F(MfcSystem, AnIndexOutsideTheMfcptIsRefused)
{
    zdrv_test::ErrorCapture errors;
    uintptr_t e = 0;
    EXPECT_EQ(system_code(ZV_ERR_IW_MFC_OUT_OF_RANGE), ZVI_MfcEntryOfIndex(0, 0xFFFF, &e));
}

} // namespace
