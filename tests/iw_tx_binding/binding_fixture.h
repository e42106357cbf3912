// A committed chip with bridgedemo's interworking configuration (eight
// interworking host channels, so port group 17 has a QAT; two WRED
// statistics blocks; the WRED table's mode), Ethernet port 20 with two
// packet PQ runs, and builders of the records a binding reads, laid by hand
// so each case shows the field it is about:
//
//     class MyTest : public BindingTest {};
//     TEST_F(MyTest, X) {
//         bring_up();
//         ZV_handle ch = tx_channel(1);       // record 1 of group 17, an interworking channel
//         uintptr_t q = qat(1);               // its QAT entry
//     }
#ifndef BINDING_FIXTURE_H
#define BINDING_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "core/features/zvi_dps.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_pq.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "iw/core/zvi_iw_tx_binding.h"
#include "iw/core/zvi_registry_iw.h"
#include "objects/objects_fixture.h"
#include "support/error_capture.h"
#include "zdrv_iw_binding.h"
#include "zvl_access.h"

class BindingTest : public ObjectsTest {
protected:
    static constexpr ZV_U32 kHostGroup = 17, kEnetGroup = 10, kEnetPort = 20;
    static constexpr ZV_U32 kWredTable = 0x80000; /* IW mode: the WRED (congestion) table */
    static constexpr ZV_U16 kIw = 0x0800;         /* mode word: an interworking channel */

    /* Offers or withdraws firmware feature f on every engine group. */
    static void feature(ZV_U32 f, bool on)
    {
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g))
                if (r->feature_bitmap && r->bitmap_words > f / 32) {
                    if (on)
                        r->feature_bitmap[f / 32] |= 1u << (f % 32);
                    else
                        r->feature_bitmap[f / 32] &= ~(1u << (f % 32));
                }
    }

    void bring_up(ZV_U32 wred_stats = 2)
    {
        iw_config_ = bridgedemo_iw();
        iw_config_.host_port_limits[0] = 8;
        iw_config_.max_wred_stats = wred_stats;
        iw_config_.max_switching_systems = switching_systems_;
        if (iw_tweak_)
            iw_tweak_(iw_config_);
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        if (before_commit_)
            before_commit_();
        ZV_U16 *l = limits()[kEnetPort].word;
        l[ZVI_LIMIT_PKT_TX] = 1;
        l[ZVI_LIMIT_PKT_RX] = 8;
        l[ZVI_LIMIT_PKT_PQ_SIZE] = 4;
        l[ZVI_LIMIT_PKT_PQ_BLOCKS] = 2;
        ASSERT_TRUE(commit()) << std::hex << status();
        g_ = zvi::find<zvi::slot::IwGlobal>(0);
        ASSERT_NE(nullptr, g_);
        g_->iw_modes |= kWredTable;
        feature(46, true);
        ASSERT_GE(groups()[kHostGroup].tx_channels, 6u);
        ASSERT_NE(0u, groups()[kHostGroup].qat);
    }

    /* Transmit record k of the host group: created, interworking, no FTD. */
    ZV_handle tx_channel(ZV_U32 k, ZV_U32 subtype = ZVI_CH_L2_CODE)
    {
        const ZV_U32 index = tx().group[kHostGroup].base + k;
        ZVI_channel_record &r = tx().slots[index].record;
        r = ZVI_channel_record{};
        r.state = ZVI_CH_STATE_EXISTS | kHostGroup << ZVI_CH_STATE_GROUP_SHIFT;
        r.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, subtype, 0, index);
        r.mode_word = kIw;
        for (ZVI_channel_ftd &f : r.ftd_set)
            f = ZVI_channel_ftd{0xFFFFFFFFu, 0xFFFFFFFFu, nullptr};
        return r.handle;
    }
    ZVI_channel_record &tx_record(ZV_handle ch) { return tx().slots[zvi::handle_index(ch)].record; }
    /* Puts channel `ch` on an Ethernet device of port 20 planted at PHY
       `phy` with flow mode `flow_mode` (3 hierarchical, 0 single flow). */
    ZV_handle on_device(ZV_handle ch, ZV_U8 flow_mode, ZV_U32 phy = 0)
    {
        const ZV_handle d = plant_enet_device(zvi::handle_make(ZVI_HANDLE_PORT, 3, 0, kEnetPort), phy);
        ZVI_DeviceRecordGet(d)->flow_mode = flow_mode;
        tx_record(ch).device = d;
        return d;
    }
    uintptr_t qat(ZV_U32 k) const { return zvi::find<zvi::slot::PortGroup>(0)[kHostGroup].qat + k * 32; }
    std::array<ZV_U32, 8> qat_words(ZV_U32 k) const
    {
        std::array<ZV_U32, 8> w{};
        for (ZV_U32 i = 0; i < 8; i++)
            w[i] = zvl_be_load32(qat(k) + 4 * i);
        return w;
    }
    ZV_U32 qat_flags(ZV_U32 k) const { return zvi::qat::Word7::flags.load(qat(k)); }

    /* A packet PQ block of port 20 and its entry. */
    ZV_handle pq_block()
    {
        const ZV_handle h = ZV_IwPQBlockCreate(zvi::handle_make(ZVI_HANDLE_PORT, 3, 0, kEnetPort), ZVI_CH_ENET);
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        return h;
    }
    ZVI_pq_block &pq_entry(ZV_handle h) { return zvi::find<zvi::slot::PriorityQueue>(0)->blocks[zvi::handle_index(h)]; }

    ZVI_iw_global_record *g_ = nullptr;
    ZV_U16 switching_systems_ = 0; /* switching systems the interworking configuration allows */
    std::function<void(ZV_iw_global &)> iw_tweak_; /* changes the interworking configuration before init */
    std::function<void()> before_commit_;          /* creates what must exist before the commit */
};

#endif
