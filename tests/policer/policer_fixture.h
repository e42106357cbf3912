// A chip at a 400 MHz system clock, brought up with bridgedemo's context
// (virtual bus 40, the policer tables' bus, moved onto the parameter bus) and
// the policer module started on it:
//
//     class MyTest : public PolicerTest {};
//     TEST_F(MyTest, X) {
//         ZV_policer_limits_v2 v2{100, 10, 4};
//         ASSERT_TRUE(up(v2));                       // init, module, commit
//         ZV_handle h = ZV_PolicerCreate(0, ZV_POLICER_V2, &(cfg = config()));
//         chip_word(40, ta_base(403) + 16 * n);      // the chip's tables, as the firmware finds them
//     }
//
// The V1 and ATM kinds are the interworking and ATM rows' own (their
// policers: tests/iw_policers, tests/atm/test_atm_upc.cpp).
#ifndef POLICER_FIXTURE_H
#define POLICER_FIXTURE_H

#include <string>
#include <vector>

#include "core/system/zvi_modules.h"
#include "core/zvi_policer.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_policer.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "system/system_fixture.h"
#include "zdrv_policer.h"
#include "zsim_hw_device.h"
#include "zsim_ta.h"

constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }
/* The status of a table row's code: 0 is ZV_OK. */
constexpr ZV_status answer(ZV_U32 code) { return code == 0 ? ZV_status{0} : err(code); }

constexpr ZV_U32 kClock400 = 400000000;
constexpr ZV_U32 kAllFields = 0xFFFFFFFFu;

/* ---- the fixture ---------------------------------------------------------------------- */

class PolicerTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        chip.layout().clock_hz = kClock400;
    }

    /* bridgedemo's context with virtual bus 40 on the parameter bus. */
    ZV_context policer_context()
    {
        ZV_context ctx = default_context();
        ctx.bus_bank[40] = ZV_bus_bank{0, 0};
        return ctx;
    }

    /* Driver init, the internal-RAM policer partition (units of 8,192
       policers), system init of chip 0 with `ctx`. */
    ::testing::AssertionResult init_with(ZV_context ctx, ZV_U32 units = 1)
    {
        if (ZV_status s = ZV_DriverInit(); s != ZV_OK)
            return ::testing::AssertionFailure() << "ZV_DriverInit: " << std::hex << s;
        chip.block<zsim::HostBusMonitors>().set_partition(units << 20);
        if (!sys_init(ctx))
            return ::testing::AssertionFailure() << "ZV_SysInit: " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult init(ZV_U32 units = 1) { return init_with(policer_context(), units); }

    /* ZV_ModuleInit of the policer module on chip 0. */
    ZV_status start(ZV_policer_limits_v2 *v2, ZV_policer_limits_v1 *v1 = nullptr, ZV_policer_limits_atm *atm = nullptr,
                    ZV_U32 action_flag = 0)
    {
        module_ = ZV_module_policer{v2, v1, atm, action_flag};
        return ZV_ModuleInit(0, ZVI_PolicerModuleInit, &module_);
    }

    /* Init, the module with V2 limits, commit. */
    ::testing::AssertionResult up(ZV_policer_limits_v2 limits, ZV_U32 units = 1, ZV_U32 action_flag = 0)
    {
        limits_ = limits;
        if (auto r = init(units); !r)
            return r;
        if (ZV_status s = start(&limits_, nullptr, nullptr, action_flag); s != ZV_OK)
            return ::testing::AssertionFailure() << "ZV_ModuleInit: " << std::hex << s;
        if (!commit())
            return ::testing::AssertionFailure() << "ZV_SysCommit: " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    /* A valid internal configuration: two rates, two buckets, no action. */
    static ZV_policer_v2 config(ZV_U32 type = ZV_POLICER_V2_INTERNAL)
    {
        ZV_policer_v2 c{};
        c.method = 0;
        c.type = type;
        c.rate1 = 50000000;
        c.bucket1 = 0x1FF00;
        c.rate2 = 1000000;
        c.bucket2 = 0x10000;
        return c;
    }

    ZV_handle create(ZV_policer_v2 c) { return ZV_PolicerCreate(0, ZV_POLICER_V2, &c); }

    ZVI_policer_module *record() { return zvi::find<zvi::slot::Policer>(0); }
    ZVI_hw_policer_registry *hw() { return ZVI_HwPolicerResourcesGet(0); }

    /* A table's bus address as the firmware finds it: thread-arbiter base k
       without its bus code. */
    ZV_U32 ta_base(ZV_U32 k)
    {
        return chip.block<zsim::ThreadArbiter>().base_reg(k) & ~ZVI_TA_BUS_CODE_MASK;
    }
    /* Policer number n's statistics entry, word w (the chip counts in words 0 and 1). */
    void count(ZV_U32 n, ZV_U32 w, ZV_U32 value)
    {
        chip.set_mem32(bus_of(40), ta_base(ZVI_HW_POLICER_TA_STATS) + 16 * n + 4 * w, value);
    }

    ZV_module_policer module_{};
    ZV_policer_limits_v2 limits_{};
};

#endif
