// EFM bonding over Ethernet with its channels, on the real module table: two
// hierarchical Ethernet ports with one device each, the module, an
// interworking queue node, the commit; a group whose receive channel is made
// through ZV_ChannelCreate on the group device, its transmit channel on an L2
// shaping group of the group, the transmit binding's class value, and links
// over the two devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/system/zvi_module_records.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_efm_bonding.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "iw/core/zvi_iw_tx_binding.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_records.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_device.h"
#include "zdrv_efm_bonding.h"
#include "zdrv_enet.h"
#include "zdrv_enet_multi_class.h"
#include "zdrv_iw.h"
#include "zdrv_pool.h"
#include "zdrv_port.h"
#include "zdrv_qnode.h"
#include "zdrv_shaping.h"

/* The registry lock of core/zvi_registry_call.h, declared here: that
   header's unqualified status_of meets the host I/O fixture's in this
   area's single translation unit. */
namespace zvi::detail {
bool registry_lock_take();
void registry_lock_give();
} // namespace zvi::detail

namespace {

/* The functions that raised what `errors` caught, for a failure's message. */
std::string raisers_of(const zdrv_test::ErrorCapture &errors)
{
    std::string names;
    for (const std::string &f : errors.functions())
        names += f + " ";
    return names;
}

/* What the callers of the over-Ethernet operations hold around them. */
struct CallerLock {
    CallerLock() : held(zvi::detail::registry_lock_take()) {}
    ~CallerLock()
    {
        if (held)
            zvi::detail::registry_lock_give();
    }
    CallerLock(const CallerLock &) = delete;
    CallerLock &operator=(const CallerLock &) = delete;
    bool held;
};

constexpr ZV_U32 kEfmBuffer = 2048;
/* What a link gives its channel's fast transmit binding: the binding's value (its threshold). */
constexpr ZV_U32 kLinkBindingValue = 4096;
constexpr size_t kStatsWords = sizeof(ZV_stats_enet) / sizeof(ZV_U32);

class EfmEnetChannels : public SystemTest {
protected:
    static constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

    void TearDown() override
    {
        for (ZV_handle h : devices_)
            if (ZVI_device_record *d = h && !ZV_ERROR_P(h) ? ZVI_DeviceRecordGet(h) : nullptr) {
                std::free(d->fmu);
                d->fmu = nullptr;
            }
        if (gap_installed_ && state() != ZVI_STATE_NONE)
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_efm_enet_channels", "fixture", 0}, 0, nullptr);
        SystemTest::TearDown();
    }

    /* Ports 20 and 21, hierarchical, one 1-Gbit/s device each; the module
       (2 groups, 8 links); an interworking queue node over 2048-byte
       buffers; committed. */
    bool up()
    {
        if (!sys_init(default_context()))
            return false;
        if (!zvi::find<zvi::slot::IwGapSize>(0)) {
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_efm_enet_channels", "fixture", 0}, 0, &gap_);
            gap_installed_ = true;
        }
        for (ZV_U32 id : {20u, 21u}) {
            ZV_port_enet p{{8, 8, 0, 0, 255}, 3, 12, 0};
            const ZV_handle port = ZV_PortCreate(0, id, &p);
            if (!made(port))
                return false;
            ZV_device_enet d{4, 2048, 255, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, static_cast<ZV_U8>(id)}, 0, 1000000000, 0,
                             nullptr};
            const ZV_handle dev = ZV_DeviceCreate(port, 0, 3, &d);
            if (!made(dev))
                return false;
            devices_.push_back(dev);
        }
        ZV_module_efm_bonding_over_enet m{};
        m.max_groups = 2;
        m.max_links = 8;
        m.max_links_per_group = 4;
        m.ras_table_size = 64;
        if (!made(ZV_ModuleInit(0, ZVI_EfmBondingOverEnetModuleInit, &m)))
            return false;
        ZV_pool_buffer_data pd{64, 64, kEfmBuffer, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
        if (!made(pool))
            return false;
        ZV_qnode_iwq q{5, 64, pool};
        iwq_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        if (!made(iwq_) || !commit())
            return false;
        group_cfg_.iw_qnode = iwq_;
        return true;
    }
    bool made(ZV_handle h)
    {
        if (ZV_ERROR_P(h))
            last_ = h;
        return !ZV_ERROR_P(h);
    }

    ZVI_efm_enet_module *module() const { return ZVI_EfmEnetModule(0); }
    ZVI_efm_enet_group &group(ZV_U32 n) const { return *module()->groups[n]; }
    uintptr_t rbnt(ZV_U32 n) const { return module()->rbnt.host + 64u * n; }

    /* Group 0 with its receive channel. */
    ZV_handle group_with_rx()
    {
        ZV_handle g = 0;
        {
            CallerLock lock;
            g = ZVI_EfmBondingOverEnetGroupCreate(0, 1, &group_cfg_);
        }
        if (!made(g))
            return g;
        ZV_ch_enet cfg = rx_config();
        rx_ = ZV_ChannelCreate(7, g, iwq_, 0, 22, &cfg);
        made(rx_);
        return g;
    }
    static ZV_ch_enet rx_config(ZV_U16 limit = 1536) { return ZV_ch_enet{0, 1, 0, 0, 0, 255, nullptr, limit, 0, 0, 10, 0}; }

    static ZVI_channel_record &record(ZV_handle ch)
    {
        const auto c = zvi::ChipContext::of(0);
        ZVI_channel_block &b = zvi::handle_class(ch) == ZVI_HANDLE_RX_CHANNEL ? c.block().rx_channels
                                                                              : c.block().tx_channels;
        return b.slots[zvi::handle_index(ch)].record;
    }
    static ZVI_enet_device &enet(ZV_handle dev) { return zvi::enet_device(ZVI_DeviceRecordGet(dev))->enet; }

    /* The device's RCPT and host-queue entries, and its CFU receive word. */
    std::vector<ZV_U32> device_words(ZV_handle dev)
    {
        ZVI_device_record *d = ZVI_DeviceRecordGet(dev);
        ZV_U32 phy = 0;
        EXPECT_EQ(ZV_OK, ZVI_HwEnetPhyIndexGet(dev, &phy, nullptr));
        ZVI_port_group &pg = zvi::find<zvi::slot::PortGroup>(0)[ZVI_pg_pkt[zvi::handle_index(d->port)]];
        std::vector<ZV_U32> w;
        const uintptr_t r = zvi::table_entry(pg.l2pi_rcpt, phy, ZVI_L2PI_RCPT_BYTES);
        const uintptr_t h = zvi::table_entry(pg.l2pi_host_queue, phy, ZVI_L2PI_HOST_QUEUE_BYTES);
        for (ZV_U32 i = 0; r && i < 16; i++)
            w.push_back(zvl_be_load32(r + 4 * i));
        for (ZV_U32 i = 0; h && i < 8; i++)
            w.push_back(zvl_be_load32(h + 4 * i));
        ZV_U32 ud = 0;
        EXPECT_EQ(ZV_OK, ZVI_SaDeviceRxUDGet(0, zvi::handle_index(dev), &ud));
        w.push_back(ud);
        w.push_back(d->channels);
        w.push_back(d->flow_mode);
        w.push_back(enet(dev).tx_channels2);
        w.push_back(enet(dev).rx_channel);
        return w;
    }

    ZV_U32 free_links() const
    {
        ZV_U32 n = 0;
        for (ZV_S32 k = module()->free_link_head; k >= 0 && n <= module()->max_links; k = module()->links[k].next_free)
            n++;
        return n;
    }

    ZVI_iw_gap_size gap_{256, 32, 128};
    bool gap_installed_ = false;
    std::vector<ZV_handle> devices_;
    ZV_handle iwq_ = 0, rx_ = 0;
    ZV_efm_bonding_over_enet_group group_cfg_{};
    ZV_efm_bonding_over_enet_link link_cfg_{0, 128, 128, 2, {0xAB, 0xCD}, 1, {}};
};

/* The receive channel made through ZV_ChannelCreate on the group device:
   the group keeps it, the RBNT entry describes it, and the refusals leave
   the group without one. */
TEST_F(EfmEnetChannels, GroupReceiveChannel)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZV_handle g = 0;
    {
        CallerLock lock;
        g = ZVI_EfmBondingOverEnetGroupCreate(0, 1, &group_cfg_);
    }
    ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
    const struct {
        const char *what;
        ZV_U16 limit;
        ZV_U32 code;
    } refused[] = {
        {"a fragment longer than a buffer", kEfmBuffer, ZV_ERR_EFM_BONDING_MATRIX_BD_NOT_SUPPORTED},
        {"one past it", kEfmBuffer + 1, ZV_ERR_EFM_BONDING_MATRIX_BD_NOT_SUPPORTED},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.what);
        ZV_ch_enet cfg = rx_config(r.limit);
        EXPECT_EQ(err(r.code), ZV_ChannelCreate(7, g, iwq_, 0, 22, &cfg));
        EXPECT_EQ(ZVI_EFM_NONE, group(0).rx_channel);
    }
    ZV_ch_enet cfg = rx_config();
    rx_ = ZV_ChannelCreate(7, g, iwq_, 0, 22, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(rx_)) << std::hex << rx_;
    EXPECT_EQ(ZVI_HANDLE_RX_CHANNEL, zvi::handle_class(rx_));
    EXPECT_EQ(rx_, group(0).rx_channel);
    EXPECT_EQ(0x40001401u, record(rx_).state & 0x40001401u) << std::hex << record(rx_).state;
    namespace r = zvi::efm::rbnt;
    EXPECT_EQ(1u, r::Word12::valid.load(rbnt(0)));
    EXPECT_EQ(1536u / 64, r::Word56::rx_size.load(rbnt(0)));
    EXPECT_EQ(1u, r::Word56::iw_mode.load(rbnt(0)));
    EXPECT_EQ(kEfmBuffer, r::Word60::pool_offset.load(rbnt(0)));
    EXPECT_EQ(10u, r::Word56::seq_shift.load(rbnt(0))) << "16 - log2(64)";
    EXPECT_EQ(err(ZV_ERR_ENET_CH_ALREADY_INITIALIZED), ZV_ChannelCreate(7, g, iwq_, 0, 22, &cfg))
        << "one receive channel per group";
    EXPECT_EQ(rx_, group(0).rx_channel);
    {
        CallerLock lock;
        EXPECT_EQ(err(ZV_ERR_EFM_BONDING_GROUP_CHANNELS_EXIST), ZVI_EfmBondingOverEnetGroupDelete(g))
            << "the next group of this number would inherit the channel";
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx_));
    CallerLock lock;
    EXPECT_EQ(ZV_OK, ZVI_EfmBondingOverEnetGroupDelete(g));
}

/* A transmit channel of the group is made on an L2 shaping group of the
   group device; every class takes its queue node, and the fast transmit
   binding gives the channel's class its value. */
TEST_F(EfmEnetChannels, GroupTransmitChannelAndItsBinding)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle g = group_with_rx();
    ASSERT_FALSE(ZV_ERROR_P(g) || ZV_ERROR_P(rx_)) << std::hex << status();
    ZV_U32 wfq[2] = {10000, 0};
    ZV_shaping_group_type_packet l1{0, ZV_FMU_SHAPING_WFQ, wfq, 0, 0, 0, 0};
    const ZV_handle g1 = ZV_ShapingGroupCreate(g, 0, &l1);
    ASSERT_FALSE(ZV_ERROR_P(g1)) << std::hex << g1;
    ZV_shaping_group_type_packet l2{1, ZV_FMU_SHAPING_WFQ, wfq, 8, 0, 0, ZV_MODE_HW};
    const ZV_handle g2 = ZV_ShapingGroupCreate(g1, 0, &l2);
    ASSERT_FALSE(ZV_ERROR_P(g2)) << std::hex << g2;
    ZV_ch_enet cfg{0, 1, 0, 0, 0, 255, nullptr, 0, 0, 3, 0, 0};
    const ZV_handle tx = ZV_ChannelCreate(9, g2, iwq_, 1, 22, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    EXPECT_EQ(g, record(tx).device);
    EXPECT_EQ(0x40001401u, record(tx).state & 0x40001401u) << std::hex << record(tx).state;
    for (const ZVI_efm_enet_class &k : group(0).classes) {
        EXPECT_EQ(1u, k.in_use);
        EXPECT_EQ(iwq_, k.qnode);
        EXPECT_EQ(1000u, k.value);
    }
    {
        CallerLock lock;
        ASSERT_EQ(ZV_OK, ZVI_IwTxBindingFastCreate(tx, 1, 0xFFFFFFFFu, 0, 77));
        EXPECT_EQ(err(ZV_ERR_BAD_TX_BINDING_TYPE), ZVI_EfmBIwTxBindingCreate(&record(tx), 1, 5));
    }
    EXPECT_EQ(77u, group(0).classes[3].value) << "the class of transmit queue 3";
    EXPECT_EQ(1000u, group(0).classes[0].value);
}

/* A shaping group on a group device is the group's time-of-day source; the
   index reaches bits 20 and up of the group's CFU transmit user word. */
TEST_F(EfmEnetChannels, AGroupsShapingGroupIndexReachesItsTransmitUserWord)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle g = group_with_rx();
    ASSERT_FALSE(ZV_ERROR_P(g) || ZV_ERROR_P(rx_)) << std::hex << status();
    ZV_U32 wfq[2] = {10000, 0};
    ZV_shaping_group_type_packet l1{0, ZV_FMU_SHAPING_WFQ, wfq, 0, 0, 0, 0};
    /* A group of a device first, so that the group's index is not 0. */
    const ZV_handle other = ZV_ShapingGroupCreate(devices_[0], 0, &l1);
    ASSERT_FALSE(ZV_ERROR_P(other)) << std::hex << other;
    ZV_U32 before = 0;
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceTxUDGet(0, zvi::handle_index(g), &before));
    const ZV_handle g1 = ZV_ShapingGroupCreate(g, 0, &l1);
    ASSERT_FALSE(ZV_ERROR_P(g1)) << std::hex << g1;
    const ZV_U32 index = g1 & 0xFFFF;
    ASSERT_NE(0u, index);
    EXPECT_EQ(index, ZVI_DeviceRecordGet(g)->tod_index) << "the group alone: the L1 group is the source";
    ZV_U32 after = 0;
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceTxUDGet(0, zvi::handle_index(g), &after));
    EXPECT_EQ(before | index << 20, after);
}

/* Two links over the two Ethernet devices: each gets its class-0 channel,
   bound and enabled, and hands its fragments to the group's receive
   channel; enable, disable and delete leave the devices as they were. */
TEST_F(EfmEnetChannels, LinksOverTwoEthernetDevices)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle g = group_with_rx();
    ASSERT_FALSE(ZV_ERROR_P(g) || ZV_ERROR_P(rx_)) << std::hex << status();
    const std::vector<ZV_U32> before0 = device_words(devices_[0]), before1 = device_words(devices_[1]);
    ZV_handle links[2] = {};
    for (ZV_U32 k = 0; k < 2; k++) {
        zdrv_test::ErrorCapture errors;
        ZV_efm_bonding_over_enet_link c = link_cfg_;
        c.qnode = kLinkBindingValue;
        CallerLock lock;
        links[k] = ZVI_EfmBondingOverEnetLinkAdd(g, devices_[k], &c);
        ASSERT_FALSE(ZV_ERROR_P(links[k])) << std::hex << links[k] << " " << raisers_of(errors);
    }
    for (ZV_U32 k = 0; k < 2; k++) {
        const ZVI_efm_enet_link &l = module()->links[zvi::handle_index(links[k])];
        const ZV_handle ch = l.class_channels[0];
        EXPECT_EQ(ZVI_HANDLE_TX_CHANNEL, zvi::handle_class(ch));
        EXPECT_EQ(devices_[k], record(ch).device);
        EXPECT_EQ(rx_, enet(devices_[k]).rx_channel) << "the link's frames go to the group";
    }
    EXPECT_EQ(0xC0000000u, zvi::efm::rbnt::LinkSet::load(rbnt(0)));
    for (ZV_handle l : links) {
        CallerLock lock;
        ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkEnable(l, ZV_EFM_BONDING_BOTH));
    }
    EXPECT_EQ(0x40u, module()->links[zvi::handle_index(links[1])].rcpt ? zvl_be_load32(module()->links[zvi::handle_index(links[1])].rcpt + 60) & 0x40u : 0u);
    for (ZV_handle l : links) {
        CallerLock lock;
        ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkDisable(l, ZV_EFM_BONDING_BOTH));
        zdrv_test::ErrorCapture errors;
        ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkDelete(l)) << raisers_of(errors);
        if (l == links[0]) { /* a link keeps its position: the one at position 1 keeps bit 30 */
            EXPECT_EQ(0x40000000u, zvi::efm::rbnt::LinkSet::load(rbnt(0)));
        }
    }
    EXPECT_EQ(before0, device_words(devices_[0]));
    EXPECT_EQ(before1, device_words(devices_[1]));
    EXPECT_EQ(0u, zvi::efm::rbnt::LinkSet::load(rbnt(0)));
}

/* A link add refused at any step takes nothing: not a link entry, not a
   position in the group, not the device's channels, tables, receive word or
   shaping. */
TEST_F(EfmEnetChannels, RefusedLinkAddsTakeNothing)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle g = group_with_rx();
    ASSERT_FALSE(ZV_ERROR_P(g) || ZV_ERROR_P(rx_)) << std::hex << status();
    ZV_efm_bonding_over_enet_link c = link_cfg_;
    c.qnode = kLinkBindingValue;
    ZV_handle first = 0;
    {
        CallerLock lock;
        first = ZVI_EfmBondingOverEnetLinkAdd(g, devices_[0], &c);
    }
    ASSERT_FALSE(ZV_ERROR_P(first)) << std::hex << first;
    const ZV_U32 free_before = free_links();
    const auto refused = [&](ZV_handle device, ZV_U32 value, ZV_U32 code) {
        c.qnode = value;
        {
            CallerLock lock;
            EXPECT_EQ(err(code), ZVI_EfmBondingOverEnetLinkAdd(g, device, &c));
        }
        EXPECT_EQ(free_before, free_links());
        EXPECT_EQ(1u, group(0).link_count);
        EXPECT_EQ(0x80000000u, zvi::efm::rbnt::LinkSet::load(rbnt(0))) << "position 0 only";
    };
    /* A link's own groups made its device fast: it is no hierarchical device any more. */
    refused(devices_[0], kLinkBindingValue, ZV_ERR_EFM_BONDING_OVER_ENET_PORT_FLOWMODE_NOT_FMU_HIER);
    ZV_ch_enet rc = rx_config();
    const ZV_handle busy = ZV_ChannelCreate(3, devices_[1], iwq_, 0, 22, &rc);
    ASSERT_FALSE(ZV_ERROR_P(busy)) << std::hex << busy;
    refused(devices_[1], kLinkBindingValue, ZV_ERR_EFM_BONDING_OVER_ENET_CHANNEL_EXIST_OVER_DEVICE);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(busy));
    /* A device a link-aggregation group holds. The system has no
       link-aggregation module of its own: this record (its resource entry)
       stands in for one that reports device 1 as a member. */
    static ZV_handle member;
    member = devices_[1];
    ZVI_link_aggregation_ops lag{};
    lag.member = [](ZV_U32, ZV_handle device) -> ZV_U32 { return device == member; };
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::LinkAggregation>(zvi::Site{"test_efm_enet_channels", "lag", 0}, 0, &lag));
    refused(devices_[1], kLinkBindingValue, ZV_ERR_LA_LINK_ALREADY_EXISTS);
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::LinkAggregation>(zvi::Site{"test_efm_enet_channels", "lag", 0}, 0, nullptr));

    /* Refused in its channel steps: the FMU takes no queue node handle as the
       binding's threshold, and everything the add made goes back. */
    const std::vector<ZV_U32> before = device_words(devices_[1]);
    refused(devices_[1], 0x14200000u, ZV_ERR_ZDRV);
    EXPECT_EQ(before, device_words(devices_[1])) << "the device's channels, tables, receive word and shaping";
}

/* A link's counters are its device's own, read and reset through the
   device's family. */
TEST_F(EfmEnetChannels, LinkStatisticsAreItsDevicesOwn)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle g = group_with_rx();
    ASSERT_FALSE(ZV_ERROR_P(g) || ZV_ERROR_P(rx_)) << std::hex << status();
    ZV_efm_bonding_over_enet_link c = link_cfg_;
    c.qnode = kLinkBindingValue;
    ZV_handle l = 0;
    {
        CallerLock lock;
        l = ZVI_EfmBondingOverEnetLinkAdd(g, devices_[0], &c);
    }
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;

    std::vector<ZV_U32> via_link(kStatsWords, 0x5A5A5A5Au), via_device = via_link;
    {
        CallerLock lock;
        ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkStatistics(l, via_link.data()));
    }
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(devices_[0], via_device.data()));
    EXPECT_EQ(via_device, via_link);
    std::vector<ZV_U32> reset(kStatsWords, 0x5A5A5A5Au), device_reset = reset;
    {
        CallerLock lock;
        ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkStatisticsReset(l, reset.data()));
    }
    ASSERT_EQ(ZV_OK, ZV_DeviceStatisticsReset(devices_[0], device_reset.data()));
    EXPECT_EQ(device_reset, reset) << "the device's reset answer";

    zdrv_test::ErrorCapture errors;
    std::vector<ZV_U32> untouched(kStatsWords, 0x5A5A5A5Au);
    const struct {
        const char *what;
        ZV_handle link;
        void *record;
        ZV_U32 code;
    } refused[] = {
        {"a group handle", g, untouched.data(), ZV_ERR_HANDLE},
        {"no record", l, nullptr, ZV_ERR_STATISTICS},
        {"a link not in use", l + 1, untouched.data(), ZV_ERR_HANDLE},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(err(r.code), ZVI_EfmBondingOverEnetLinkStatistics(r.link, r.record));
        EXPECT_EQ(err(r.code), ZVI_EfmBondingOverEnetLinkStatisticsReset(r.link, r.record));
    }
    EXPECT_EQ(std::vector<ZV_U32>(kStatsWords, 0x5A5A5A5Au), untouched);
}

/* A link's statistics run, like every over-Ethernet operation, under the
   lock and state their caller holds; the module answers before the chip: a
   link of a chip without the module is refused as such. */
TEST_F(EfmEnetChannels, LinkStatisticsRunUnderTheCallersLock)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle g = group_with_rx();
    ASSERT_FALSE(ZV_ERROR_P(g) || ZV_ERROR_P(rx_)) << std::hex << status();
    ZV_efm_bonding_over_enet_link c = link_cfg_;
    c.qnode = kLinkBindingValue;
    CallerLock lock;
    ASSERT_TRUE(lock.held);
    const ZV_handle l = ZVI_EfmBondingOverEnetLinkAdd(g, devices_[0], &c);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    std::vector<ZV_U32> record(kStatsWords, 0);
    EXPECT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkStatistics(l, record.data()));
    EXPECT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkStatisticsReset(l, record.data()));

    zdrv_test::ErrorCapture errors;
    const ZV_handle chip3 = l | 3u << 18;
    EXPECT_EQ(err(ZV_ERR_ZDRV_MODULE_UNINITIALIZED), ZVI_EfmBondingOverEnetLinkStatistics(chip3, record.data()));
    EXPECT_EQ(err(ZV_ERR_ZDRV_MODULE_UNINITIALIZED), ZVI_EfmBondingOverEnetLinkStatisticsReset(chip3, record.data()));
}

/* Deleting the group's receive channel through the generic delete: the
   group forgets it (no stale handle for the next link add to trust), its
   RBNT entry no longer names a channel, and a new receive channel puts the
   group back in business. */
TEST_F(EfmEnetChannels, GenericDeleteOfTheReceiveChannelClearsTheGroups)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle g = group_with_rx();
    ASSERT_FALSE(ZV_ERROR_P(g) || ZV_ERROR_P(rx_)) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx_));
    ZV_efm_bonding_over_enet_link c = link_cfg_;
    c.qnode = kLinkBindingValue;
    {
        CallerLock lock;
        EXPECT_EQ(err(ZV_ERR_EFM_BONDING_OVER_ENET_RX_CHANNEL_NOT_CREATED_OVER_GROUP),
                  ZVI_EfmBondingOverEnetLinkAdd(g, devices_[0], &c));
    }
    EXPECT_EQ(ZVI_EFM_NONE, group(0).rx_channel);
    EXPECT_EQ(0u, zvi::efm::rbnt::Word12::valid.load(rbnt(0)));
    EXPECT_EQ(0u, group(0).link_count);

    ZV_ch_enet cfg = rx_config();
    rx_ = ZV_ChannelCreate(7, g, iwq_, 0, 22, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(rx_)) << std::hex << rx_;
    EXPECT_EQ(1u, zvi::efm::rbnt::Word12::valid.load(rbnt(0)));
    CallerLock lock;
    const ZV_handle l = ZVI_EfmBondingOverEnetLinkAdd(g, devices_[0], &c);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    EXPECT_EQ(rx_, enet(devices_[0]).rx_channel);
}

/* Links over G.999 streams: a G.999 device on hierarchical port 22 with two
   streams (100 and 400 Mbit/s committed), a group of G.999 kind with its
   receive channel and a transmit channel on an L2 group of the group. */
class EfmG999Links : public EfmEnetChannels {
protected:
    static constexpr ZV_U32 kFeatureG999 = 243;

    bool up_g999()
    {
        if (!sys_init(default_context()))
            return false;
        if (!zvi::find<zvi::slot::IwGapSize>(0)) {
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_efm_enet_channels", "fixture", 0}, 0, &gap_);
            gap_installed_ = true;
        }
        for (ZV_U32 k = 0; k < 4; k++)
            if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, k))
                if (r->feature_bitmap && r->bitmap_words > kFeatureG999 / 32)
                    r->feature_bitmap[kFeatureG999 / 32] |= 1u << (kFeatureG999 % 32);
        /* Not port 20: the group devices name port 20 as theirs, and a
           multi-class port's own classes hold its shaping. */
        ZV_port_enet p{{8, 8, 0, 0, 255}, 3, 12, 0};
        const ZV_handle port = ZV_PortCreate(0, 22, &p);
        if (!made(port))
            return false;
        ZV_device_enet_g999 d{};
        d.rx_channels = 4;
        d.g999_param = 64;
        main_ = ZV_DeviceCreate(port, 0, 16, &d);
        if (!made(main_))
            return false;
        devices_.push_back(main_);
        ZV_module_efm_bonding_over_enet m{};
        m.max_groups = 2;
        m.max_links = 8;
        m.max_links_per_group = 4;
        m.ras_table_size = 64;
        if (!made(ZV_ModuleInit(0, ZVI_EfmBondingOverEnetModuleInit, &m)))
            return false;
        ZV_pool_buffer_data pd{64, 64, kEfmBuffer, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
        if (!made(pool))
            return false;
        ZV_qnode_iwq q{5, 64, pool};
        iwq_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        if (!made(iwq_) || !commit())
            return false;
        group_cfg_.iw_qnode = iwq_;
        for (ZV_U32 k = 0; k < 2; k++) {
            ZV_g999_stream st{};
            st.stream_id = static_cast<ZV_U16>(5 + k);
            st.shaping[1] = (k == 0 ? 100u : 400u) * 1000000u;
            streams_[k] = ZV_G999StreamCreate(main_, 1, &st);
            if (!made(streams_[k]))
                return false;
        }
        return true;
    }

    /* Group 0 of G.999 kind with its receive channel; with `tx` also its
       transmit channel (whose queue node the streams' channels take). */
    ZV_handle g999_group(bool tx)
    {
        ZV_handle g = 0;
        {
            CallerLock lock;
            g = ZVI_EfmBondingOverEnetGroupCreate(0, 2, &group_cfg_);
        }
        if (!made(g))
            return g;
        ZV_ch_enet cfg = rx_config();
        rx_ = ZV_ChannelCreate(7, g, iwq_, 0, 22, &cfg);
        if (!made(rx_) || !tx)
            return g;
        ZV_U32 wfq[2] = {10000, 0};
        ZV_shaping_group_type_packet l1{0, ZV_FMU_SHAPING_WFQ, wfq, 0, 0, 0, 0};
        const ZV_handle g1 = ZV_ShapingGroupCreate(g, 0, &l1);
        ZV_shaping_group_type_packet l2{1, ZV_FMU_SHAPING_WFQ, wfq, 8, 0, 0, ZV_MODE_HW};
        const ZV_handle g2 = made(g1) ? ZV_ShapingGroupCreate(g1, 0, &l2) : g1;
        ZV_ch_enet tc{0, 1, 0, 0, 0, 255, nullptr, 0, 0, 0, 0, 0};
        made(tx_ = made(g2) ? ZV_ChannelCreate(9, g2, iwq_, 1, 22, &tc) : g2);
        return g;
    }

    /* The stream's word in the Ethernet group's stream table, at its PHY. */
    static ZV_U32 stream_word(ZV_handle stream)
    {
        ZV_U32 phy = 0;
        EXPECT_EQ(ZV_OK, ZVI_HwEnetPhyIndexGet(stream, &phy, nullptr));
        const ZVI_port_group &pg = zvi::find<zvi::slot::PortGroup>(0)[10];
        const uintptr_t e = zvi::table_entry(pg.g999_rspt, phy, ZVI_L2PI_RSPT_BYTES);
        return e ? zvl_be_load32(e) : 0xDEADu;
    }

    ZV_handle main_ = 0, tx_ = 0;
    ZV_handle streams_[2] = {};
};

/* Two streams become links: each gets its own groups and a bound, enabled
   transmit channel, its receive side hands fragments to the group, and its
   stream-table word carries the stream id; delete gives all of it back. */
TEST_F(EfmG999Links, StreamsBecomeLinksAndGiveEverythingBack)
{
    {
        zdrv_test::ErrorCapture errors;
        ASSERT_TRUE(up_g999()) << std::hex << status() << " " << raisers_of(errors);
    }
    zdrv_test::ErrorCapture group_errors;
    const ZV_handle g = g999_group(true);
    ASSERT_FALSE(ZV_ERROR_P(g) || ZV_ERROR_P(rx_) || ZV_ERROR_P(tx_)) << std::hex << status() << " "
                                                                       << raisers_of(group_errors);
    const ZV_U32 words[2] = {stream_word(streams_[0]), stream_word(streams_[1])};
    const ZV_U32 free_before = free_links();
    ZV_handle links[2] = {};
    for (ZV_U32 k = 0; k < 2; k++) {
        zdrv_test::ErrorCapture errors;
        ZV_efm_bonding_over_enet_link c = link_cfg_;
        c.qnode = kLinkBindingValue;
        CallerLock lock;
        links[k] = ZVI_EfmBondingOverEnetLinkAdd(g, streams_[k], &c);
        ASSERT_FALSE(ZV_ERROR_P(links[k])) << std::hex << links[k] << " " << raisers_of(errors);
        EXPECT_EQ(0x87C00000u, links[k] & 0xFFFC0000u) << std::hex << links[k];
    }
    for (ZV_U32 k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        const ZVI_efm_enet_link &l = module()->links[zvi::handle_index(links[k])];
        EXPECT_EQ(ZVI_HANDLE_TX_CHANNEL, zvi::handle_class(l.class_channels[0]));
        EXPECT_EQ(1u, ZVI_DeviceRecordGet(streams_[k])->channels) << "the stream counts its channel";
        const ZVI_enet_device_record *s = zvi::enet_device(ZVI_DeviceRecordGet(streams_[k]));
        ASSERT_TRUE(s && s->efm_shaping);
        EXPECT_EQ(1u, s->efm_shaping->shaped) << "the stream's own groups";
        EXPECT_EQ((5u + k) | 0x100000u, stream_word(streams_[k]));
        EXPECT_EQ(k == 0 ? 100000000u : 400000000u, l.rate);
    }
    EXPECT_EQ(0xC0000000u, zvi::efm::rbnt::LinkSet::load(rbnt(0)));
    /* A stream link's counters are its stream's own. */
    std::vector<ZV_U32> via_link(64, 0x5A5A5A5Au), via_stream = via_link;
    {
        CallerLock lock;
        ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkStatistics(links[0], via_link.data()));
    }
    ASSERT_EQ(ZV_OK, ZV_G999StreamStatistics(streams_[0], via_stream.data()));
    EXPECT_EQ(via_stream, via_link);
    {
        CallerLock lock;
        ZV_efm_bonding_over_enet_link c = link_cfg_;
        EXPECT_EQ(err(ZV_ERR_EFM_BONDING_LINK_ALREADY_EXISTS), ZVI_EfmBondingOverEnetLinkAdd(g, streams_[0], &c));
    }
    for (ZV_handle l : links) {
        CallerLock lock;
        ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkEnable(l, ZV_EFM_BONDING_BOTH));
    }
    EXPECT_EQ(4, module()->links[zvi::handle_index(links[1])].weight) << "400 over 100 Mbit/s";
    const ZVI_efm_enet_link &l1 = module()->links[zvi::handle_index(links[1])];
    ASSERT_NE(0u, l1.rcpt);
    EXPECT_EQ(0x40u, zvl_be_load32(l1.rcpt + 60) & 0x40u) << "the stream's receive side runs";
    for (ZV_handle l : links) {
        CallerLock lock;
        ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkDisable(l, ZV_EFM_BONDING_BOTH));
        zdrv_test::ErrorCapture errors;
        ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkDelete(l)) << raisers_of(errors);
    }
    for (ZV_U32 k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(words[k], stream_word(streams_[k]));
        EXPECT_EQ(0u, ZVI_DeviceRecordGet(streams_[k])->channels);
        EXPECT_EQ(0u, zvi::enet_device(ZVI_DeviceRecordGet(streams_[k]))->efm_shaping->shaped);
    }
    EXPECT_EQ(0u, zvi::efm::rbnt::LinkSet::load(rbnt(0)));
    EXPECT_EQ(free_before, free_links());
    EXPECT_EQ(0u, group(0).link_count);
}

/* A stream add refused before its channel steps takes nothing; one refused
   in them gives back what it made (groups, channel, receive side). */
TEST_F(EfmG999Links, RefusedStreamLinksTakeNothing)
{
    {
        zdrv_test::ErrorCapture errors;
        ASSERT_TRUE(up_g999()) << std::hex << status() << " " << raisers_of(errors);
    }
    const ZV_handle g = g999_group(false);
    ASSERT_FALSE(ZV_ERROR_P(g) || ZV_ERROR_P(rx_)) << std::hex << status();
    const ZV_U32 word = stream_word(streams_[0]);
    const ZV_U32 free_before = free_links();
    ZV_efm_bonding_over_enet_link c = link_cfg_;
    c.qnode = kLinkBindingValue;
    const auto refused = [&](ZV_handle device, ZV_U32 code) {
        {
            CallerLock lock;
            EXPECT_EQ(err(code), ZVI_EfmBondingOverEnetLinkAdd(g, device, &c));
        }
        EXPECT_EQ(free_before, free_links());
        EXPECT_EQ(0u, group(0).link_count);
        EXPECT_EQ(0u, ZVI_DeviceRecordGet(streams_[0])->channels);
        EXPECT_EQ(word, stream_word(streams_[0]));
        EXPECT_EQ(0u, zvi::efm::rbnt::LinkSet::load(rbnt(0)));
    };
    {
        SCOPED_TRACE("no transmit channel: no class-0 queue node for the stream's channel");
        refused(streams_[0], ZV_ERR_QNODE);
    }
    {
        SCOPED_TRACE("the main device is no stream");
        refused(main_, ZV_ERR_DEVICE);
    }
    ZV_U32 wfq[2] = {10000, 0};
    ZV_shaping_group_type_packet l1{0, ZV_FMU_SHAPING_WFQ, wfq, 0, 0, 0, 0};
    const ZV_handle g1 = ZV_ShapingGroupCreate(g, 0, &l1);
    ZV_shaping_group_type_packet l2{1, ZV_FMU_SHAPING_WFQ, wfq, 8, 0, 0, ZV_MODE_HW};
    const ZV_handle g2 = ZV_ShapingGroupCreate(g1, 0, &l2);
    ZV_ch_enet tc{0, 1, 0, 0, 0, 255, nullptr, 0, 0, 0, 0, 0};
    tx_ = ZV_ChannelCreate(9, g2, iwq_, 1, 22, &tc);
    ASSERT_FALSE(ZV_ERROR_P(tx_)) << std::hex << tx_;
    {
        SCOPED_TRACE("the binding refuses a queue node handle as its threshold");
        c.qnode = 0x14200000u;
        refused(streams_[0], ZV_ERR_ZDRV);
        const ZVI_enet_device_record *s = zvi::enet_device(ZVI_DeviceRecordGet(streams_[0]));
        EXPECT_TRUE(!s->efm_shaping || !s->efm_shaping->shaped) << "the stream's groups went back";
    }
    c.qnode = kLinkBindingValue;
    CallerLock lock;
    const ZV_handle l = ZVI_EfmBondingOverEnetLinkAdd(g, streams_[0], &c);
    EXPECT_FALSE(ZV_ERROR_P(l)) << std::hex << l << ": the refusals left nothing in the way";
}

} // namespace
