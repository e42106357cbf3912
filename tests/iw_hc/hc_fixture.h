// A chip through ZV_SysInit with the generic header-compression layer: the
// flow-aggregation fixture's interworking configuration (bridgedemo's, 16
// aggregations) with a compression-limits record the test chooses, and
// virtual buses 6 and 7 (ROHC and IPHC decompressors and their contexts)
// on the parameter bus, which bridgedemo leaves unassigned.
//
//     class MyTest : public HcTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(hc_up({2, 2, 2, 1, 1}));   // groups, decomp groups, pools, classifiers, decomp pools
//         ZV_handle pool = ZV_IwCompPoolCreate(0, &pool_config(8));
//         ASSERT_TRUE(commit());                  // the firmware finds the tables (TA registers)
//     }
//
// Chip records are read through the driver's own declarations (zvi::hc,
// zvi::rohc, zvi::iphc) and the host records through their slots.
#ifndef HC_FIXTURE_H
#define HC_FIXTURE_H

#include <gtest/gtest.h>

#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/scheduler/zvi_sw_ts.h"
#include "core/zvi_timing.h"
#include "iw/hc_support/zvi_iw_hc_support.h"
#include "iw/header_compression/zvi_iw_hc.h"
#include "iw/iphc/zvi_iw_iphc.h"
#include "iw/rohc/zvi_iw_rohc.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "zdrv_hc.h"
#include "zdrv_iw_comp.h"
#include "zsim_hc.h"

class HcTest : public FlowAggTest {
protected:
    /* The bus that takes virtual buses 6 and 7. */
    static constexpr ZV_U8 kDecompressorBus = 0;
    /* Room beside bridgedemo's 20 MiB classifier build pool for classifier
       hash tables of 4 MiB each (virtual bus 21). */
    static constexpr ZV_U32 kPacketBytes = 96u << 20;

    void SetUp() override
    {
        FlowAggTest::SetUp();
        chip.layout().bus[zsim::PACKET].size = kPacketBytes;
    }

    /* ZV_SysInit with these limits (none: no compression-limits record). */
    ::testing::AssertionResult hc_up(const ZV_iw_compression_limits &limits, bool with_limits = true,
                                     ZV_U16 max_aggs = 16)
    {
        without_feature(188);
        return hc_up_with(limits, with_limits, max_aggs);
    }
    /* The same with the firmware image as it stands (a test withdrew a feature). */
    ::testing::AssertionResult hc_up_with(const ZV_iw_compression_limits &limits, bool with_limits = true,
                                          ZV_U16 max_aggs = 16)
    {
        limits_ = limits;
        iw_config_ = bridgedemo_iw();
        iw_config_.max_aggs = max_aggs;
        iw_config_.compression_limits = with_limits ? &limits_ : nullptr;
        ZV_context ctx = default_context();
        ctx.bus_bank[6] = ctx.bus_bank[7] = ZV_bus_bank{kDecompressorBus, 0};
        for (const auto &[vbus, bank] : moved_)
            ctx.bus_bank[vbus] = bank;
        if (!sys_init(ctx))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    /* Before hc_up: a virtual bus on another bus. */
    void move_vbus(ZV_U32 vbus, ZV_U8 bus) { moved_.push_back({vbus, ZV_bus_bank{bus, 0}}); }

    static ZVI_comp_record &record() { return *zvi::find<zvi::slot::Iphc>(0); }
    static ZVI_comp_pool_entry &pool_entry(ZV_handle pool) { return record().pool[zvi::handle_index(pool)]; }
    static uintptr_t comp_group_record(ZV_handle g)
    {
        return record().comp_table_host + uintptr_t{zvi::handle_index(g)} * ZVI_HC_COMP_GROUP_SIZE;
    }
    static uintptr_t decomp_group_record(ZV_handle g)
    {
        return record().decomp_table_host + uintptr_t{zvi::handle_index(g)} * ZVI_HC_DECOMP_GROUP_SIZE;
    }
    /* Context slot k of a pool. */
    static uintptr_t context(ZV_handle pool, ZV_U32 k)
    {
        return pool_entry(pool).contexts_host + uintptr_t{k} * ZVI_HC_CONTEXT_SIZE;
    }

    static ZV_iw_comp_context_pool pool_config(ZV_U16 n)
    {
        ZV_iw_comp_context_pool p{};
        p.num_contexts = n;
        return p;
    }
    static ZV_handle make_pool(ZV_U16 n)
    {
        const ZV_iw_comp_context_pool p = pool_config(n);
        return ZV_IwCompPoolCreate(0, &p);
    }
    static ZV_iw_comp_group comp_group(ZV_handle pool, ZV_U16 first, ZV_U16 last)
    {
        ZV_iw_comp_group g{};
        g.context_pool = pool;
        g.first_cid = first;
        g.last_cid = last;
        g.refresh_count = 3;
        g.refresh_period = 1000;
        return g;
    }
    static ZV_iw_decomp_group decomp_group(ZV_handle pool, ZV_U16 first, ZV_U16 last)
    {
        ZV_iw_decomp_group g{};
        g.context_pool = pool;
        g.first_cid = first;
        g.last_cid = last;
        return g;
    }

    /* The chip's time-stamp ticks per second. */
    static ZV_U32 tick_rate()
    {
        ZV_U32 rate = 0;
        EXPECT_EQ(ZV_OK, ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(0), &rate));
        return rate;
    }

    zsim::HeaderCompression &firmware() { return chip.block<zsim::HeaderCompression>(); }

    ZV_iw_compression_limits limits_{};

private:
    std::vector<std::pair<ZV_U32, ZV_bus_bank>> moved_;
};

/* ROHC and IPHC systems and the support system on top. */
class HcSystemsTest : public HcTest {
protected:
    static ZV_rohc_system rohc_system(ZV_U32 compressors = 3, ZV_U32 contexts = 100)
    {
        ZV_rohc_system s{};
        s.profiles = 0xFFFF;
        s.features = 0xF;
        s.num_compressors = compressors;
        s.num_decompressors = compressors;
        s.num_compression_contexts = contexts;
        s.num_decompression_contexts = contexts;
        return s;
    }
    static ZV_rohc_compressor rohc_compressor(ZV_U16 max_cid = 3)
    {
        ZV_rohc_compressor c{};
        c.profiles = 0x20;
        c.max_cid = max_cid;
        return c;
    }
    static ZV_rohc_decompressor rohc_decompressor(ZV_U16 max_cid = 3)
    {
        ZV_rohc_decompressor d{};
        d.profiles = 0x20;
        d.max_cid = max_cid;
        return d;
    }
    static ZV_iphc_system iphc_system(ZV_U32 compressors = 3, ZV_U32 contexts = 100)
    {
        return ZV_iphc_system{compressors, compressors, contexts, contexts};
    }

    static ZVI_rohc_system_record &rohc() { return *zvi::find<zvi::slot::Rohc>(0)->system; }
    static ZVI_iphc_system_record &iphc() { return *zvi::find<zvi::slot::MmbIphc>(0)->system; }
    static uintptr_t rohc_compressor_record(ZV_handle h)
    {
        return zvi::hc::object_record(rohc().compressors, zvi::handle_index(h));
    }
    static uintptr_t rohc_decompressor_record(ZV_handle h)
    {
        return zvi::hc::object_record(rohc().decompressors, zvi::handle_index(h));
    }
    static uintptr_t iphc_compressor_record(ZV_handle h)
    {
        return zvi::hc::object_record(iphc().compressors, zvi::handle_index(h));
    }
    static uintptr_t iphc_decompressor_record(ZV_handle h)
    {
        return zvi::hc::object_record(iphc().decompressors, zvi::handle_index(h));
    }
};

#endif
