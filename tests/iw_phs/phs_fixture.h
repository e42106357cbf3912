// A chip with interworking (extended FIWT on), a PHS system and the commit;
// builders of WiMAX transport records (type 22) and PHS rules.
//
//     class MyTest : public PhsTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());
//         ZV_handle h = create(wimax(ZV_PHS_UPLINK, 7));
//     }
#ifndef PHS_FIXTURE_H
#define PHS_FIXTURE_H

#include <array>
#include <list>
#include <vector>

#include "core/system/zvi_modules.h"
#include "iw/phs/zvi_phs.h"
#include "iw/wimax_transport/zvi_iw_wimax_transport.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "zdrv_host_cmd.h"
#include "zdrv_iw_flow.h"
#include "zdrv_phs.h"
#include "zsim_tgu.h"

class PhsTest : public FlowAggTest {
protected:
    static constexpr ZV_U32 kWimax = ZV_IW_FLOW_AGG_WIMAX_TRANSPORT;

    /* The development board's buses with the PHS tables' virtual bus on
       bus 1 (the board leaves it on the register window). */
    ZV_context default_context() override
    {
        ZV_context ctx = FlowAggTest::default_context();
        ctx.bus_bank[ZVI_PHS_VBUS] = ZV_bus_bank{1, 0};
        return ctx;
    }

    /* System init, ZV_PhsSystemCreate with `config` (none when `phs` is
       false), the commit. */
    ::testing::AssertionResult up(ZV_phs_system config = {8, 8, 2, 16}, bool phs = true)
    {
        if (auto r = FlowAggTest::up(8); !r)
            return r;
        if (phs) {
            const ZV_handle s = ZV_PhsSystemCreate(0, &config);
            if (s != 0x8C800000u)
                return ::testing::AssertionFailure() << "ZV_PhsSystemCreate " << std::hex << s;
        }
        if (!commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    /* An IPv4-in-GRE (key) record, encapsulation mode 0, with PHS in
       `direction` (0 none) up to PHSI `highest`. */
    static ZV_iw_agg_wimax_transport wimax(ZV_U8 direction = 0, ZV_U8 highest = 0)
    {
        ZV_iw_agg_wimax_transport r{};
        r.tag = 0x22;
        r.txfunc = kPlainTarget;
        r.mtu = 1500;
        r.phs_direction = direction;
        r.phs_highest = highest;
        r.l2_length = 14;
        for (ZV_U8 k = 0; k < 14; k++)
            r.l2_template[k] = static_cast<ZV_U8>(0xA0 + k);
        const ZV_U8 v4[20] = {0x45, 0, 0, 0, 0x12, 0x34, 0x40, 0, 64, 47, 0xAB, 0xCD, 10, 0, 0, 1, 10, 0, 0, 2};
        std::copy(std::begin(v4), std::end(v4), r.ip_header);
        const ZV_U8 gre[8] = {0x20, 0, 0x88, 0xBE, 0xC0, 0xC1, 0xC2, 0xC3};
        std::copy(std::begin(gre), std::end(gre), r.gre_header);
        return r;
    }
    ZV_handle create(ZV_iw_agg_wimax_transport r) { return ZV_IwFlowAggregationCreate(0, kWimax, &r); }

    static ZVI_phs_module *module() { return zvi::find<zvi::slot::Phs>(0); }
    static ZVI_phs_attachment *attachment(ZV_handle h) { return static_cast<ZVI_phs_attachment *>(entry(h)->phs_context); }
    static uintptr_t fiwt_of(ZV_handle h) { return ZVI_RegistryGetDpsFiwt(h); }
    static uintptr_t ext_of(ZV_handle h) { return ZVI_RegistryGetDpsExtFiwt(h); }
    static ZV_U32 fiwt_word(ZV_handle h, ZV_U32 byte) { return zvl_be_load32(fiwt_of(h) + byte); }
    static ZV_U32 ext_word(ZV_handle h, ZV_U32 byte) { return zvl_be_load32(ext_of(h) + byte); }
    static ZV_U32 fiwt_byte(ZV_handle h, ZV_U32 byte) { return zvl_be_load8(fiwt_of(h) + byte); }

    /* The rule entry `index` of a direction's pool, host address. */
    static uintptr_t rule_entry(ZV_U32 direction, ZV_U32 index)
    {
        const ZVI_phs_pool &p = direction == ZV_PHS_UPLINK ? module()->ul : module()->dl;
        return p.table_host + uintptr_t{index} * ZVI_PHS_RULE_BYTES;
    }

    /* A rule of `size` bytes: field bytes 0x10, 0x11, ...; mask as given
       (kept for the test's life). */
    ZV_phs_rule rule(ZV_U8 phsi, ZV_U8 size, std::vector<ZV_U8> mask, ZV_U8 phsv = 1)
    {
        mask.resize(8, 0);
        masks_.push_back(std::move(mask));
        for (ZV_U32 k = 0; k < field_.size(); k++)
            field_[k] = static_cast<ZV_U8>(0x10 + k);
        return ZV_phs_rule{phsi, size, phsv, field_.data(), masks_.back().data()};
    }

    std::array<ZV_U8, 64> field_{};
    std::list<std::vector<ZV_U8>> masks_;
};

#endif
