// bridgedemo's Ethernet road through ZV_SysCommit on the simulated chip,
// with the driver's own MAC code, L2PI tables and HSPI-attached device
// create (nothing stood in): ports 26 (fast) and 27 (hierarchical) in
// interface mode 12, one device each, then the commit. Checked: the L2PI
// tables of Ethernet group 10 and their thread-arbiter bases, the MAC words
// of block 3, the devices' TCPT entries and transmit user-data words.
// Beside it, on the same chip: the G.999 ATM mirror of the group's tables,
// the internal-switching TCPT entry, the no-L2PI device commit's RCPT words
// and the host receive of an Ethernet channel.
#define ZVI_SOURCE "tests/enet_commit"
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/hash/zvi_hash_shadow.h"
#include "core/hash/zvi_hash_table.h"
#include "core/host_io/zvi_bd.h"
#include "core/host_io/zvi_sw_queue.h"
#include "core/zvi_capability.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_1/enet/zvi_enet.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "layer_2/packet/l2pi/zvi_l2pi_g999.h"
#include "hash/hash_helpers.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_device.h"
#include "zdrv_enet.h"
#include "zdrv_port.h"
#include "zsim.h"
#include "zsim_zelwire.h"

namespace {

ZV_status commit_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

using ZelwireWord = zsim::Zelwire::Word;
constexpr unsigned kBlock = 3;                 /* MAC block of ports 26 and 27 */
constexpr ZV_U32 kFastDevice = 1313, kHierDevice = 1314; /* their device entries */

class EnetCommit : public SystemTest {
protected:
    void TearDown() override
    {
        if (ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, ZVI_RES_ATM); e && e->object == &atm_)
            e->object = nullptr;
        SystemTest::TearDown();
    }

    /* System init, then bridgedemo's ports and devices. */
    bool bridgedemo()
    {
        if (!sys_init(default_context()))
            return false;
        ZV_port_enet fast{{1, 1, 0, 0, 255}, 2, 12, 0}, hier{{8, 8, 0, 0, 255}, 3, 12, 0};
        EXPECT_EQ(0x0C30001Au, ZV_PortCreate(0, 26, &fast));
        EXPECT_EQ(0x0C30001Bu, ZV_PortCreate(0, 27, &hier));
        ZV_device_enet d1 = device_config(1), d8 = device_config(8);
        EXPECT_EQ(0x10A00521u, ZV_DeviceCreate(0x0C30001Au, 0, 3, &d1));
        EXPECT_EQ(0x10A00522u, ZV_DeviceCreate(0x0C30001Bu, 0, 3, &d8));
        return !::testing::Test::HasFailure();
    }
    /* bridgedemo's device: tx channels, SDU 2048, speed 255, aa:..:aa, rate 0:1e9. */
    static ZV_device_enet device_config(ZV_U16 tx)
    {
        ZV_device_enet d{};
        d.tx_channels = tx;
        d.max_sdu = 2048;
        d.operating_speed = 255;
        std::memset(d.mac_addr, 0xAA, sizeof d.mac_addr);
        d.max_tx_rate_high = 0;
        d.max_tx_rate_low = 1000000000u;
        return d;
    }

    static ZVI_port_group &group10() { return zvi::find<zvi::slot::PortGroup>(0)[10]; }
    static ZVI_device_record *device(ZV_U32 entry)
    {
        return static_cast<ZVI_device_record *>(ZVI_RegistryResourceEntryGet(0, entry)->object);
    }
    static ZV_U32 ta(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k); }
    zsim::Zelwire &mac() { return chip.block<zsim::Zelwire>(); }

    /* A placeholder ATM record (the chip of this fixture has no ATM). */
    void atm_record() { ZVI_RegistryResourceEntryGet(0, ZVI_RES_ATM)->object = &atm_; }

    zsim::Chip &chip = zsim::Chip::instance();
    ZVI_atm_record atm_{};
};

TEST_F(EnetCommit, BridgedemoCommitsItsL2piTablesAndMacBlock)
{
    ASSERT_TRUE(bridgedemo());
    mac().clear_writes();
    ASSERT_TRUE(commit()) << std::hex << status();

    /* Group 10's tables for its two PHYs on virtual bus 2, entered at the
       Ethernet ports' resource bases 128 + k. No G.999 device: no G.999
       tables. */
    ZVI_port_group &g = group10();
    struct Row {
        const char *what;
        const ZVI_pg_table &t;
        ZV_U32 k, bytes;
    };
    const Row rows[] = {
        {"TCPT", g.l2pi_tcpt, 1, 32},          {"RCPT", g.l2pi_rcpt, 3, 64},
        {"L2IWT", g.l2pi_l2iwt, 4, 16},        {"receive statistics", g.l2pi_rx_stats, 6, 32},
        {"transmit statistics", g.l2pi_tx_stats, 7, 16},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_NE(0u, r.t.bus);
        EXPECT_EQ(2u, r.t.entries);
        EXPECT_EQ(r.t.bus, ta(128 + r.k) & ~7u) << "the commit adds the bus number in bits 2-0";
        EXPECT_EQ(ZVI_MemoryOffsetOfVirtualBus(map(), 2) + r.t.bus, r.t.host);
    }
    EXPECT_EQ(g.l2pi_host_queue.bus & ~7u, ta(128 + 5) & ~7u);
    EXPECT_EQ(2u, g.l2pi_host_queue.entries);
    EXPECT_EQ(0u, g.g999_tspt.bus | g.g999_rspt.bus | g.g999_stats.bus);

    /* Block 3: its global words, both groups' TBI words, the final update. */
    EXPECT_EQ(0x83Fu, mac().reg(kBlock, ZelwireWord::ZWC2));
    EXPECT_EQ(0x41010000u, mac().reg(kBlock, ZelwireWord::ZWC1));
    EXPECT_EQ(0x04000000u, mac().reg(kBlock, ZelwireWord::TS1));
    for (unsigned group : {0u, 1u}) {
        SCOPED_TRACE(group);
        EXPECT_EQ(0x8040u, mac().reg(kBlock, zsim::Zelwire::tbi(group, zsim::Zelwire::kTcntr)));
        EXPECT_EQ(0x8020u, mac().reg(kBlock, zsim::Zelwire::tbi(group, zsim::Zelwire::kTbic)));
    }
    EXPECT_EQ(0x10001000u, mac().reg(kBlock, ZelwireWord::MPEM));

    /* Each device: MAC PHY 0 / 4, PHY number 0 / 1 in group 10. */
    struct Dev {
        ZV_U32 entry, mac_phy, phy;
    };
    for (const Dev &dv : {Dev{kFastDevice, 0, 0}, Dev{kHierDevice, 4, 1}}) {
        SCOPED_TRACE(dv.mac_phy);
        const ZVI_device_record *d = device(dv.entry);
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(dv.phy, d->phy);
        EXPECT_EQ((std::vector<ZV_U32>{0x18C, 0x08C}), mac().values(kBlock, ZelwireWord::IFM + dv.mac_phy))
            << "the interface-mode pulse";
        EXPECT_EQ(0x30u, mac().reg(kBlock, ZelwireWord::MAC1 + dv.mac_phy)) << "receive and transmit still off";
        EXPECT_EQ(0x7025u, mac().reg(kBlock, ZelwireWord::MAC2 + dv.mac_phy));
        EXPECT_EQ(0x10000u, mac().reg(kBlock, ZelwireWord::IFC + dv.mac_phy));
        EXPECT_EQ(0xAAAAAAAAu, mac().reg(kBlock, ZelwireWord::SA0 + dv.mac_phy));
        EXPECT_EQ(0xAAAA0000u, mac().reg(kBlock, ZelwireWord::SA1 + dv.mac_phy));
        /* The TCPT entry of its PHY cleared; the transmit user-data word
           names the PHY and the transmit-status values (1, 1, option 0). */
        const uintptr_t tcpt = zvi::table_entry(g.l2pi_tcpt, dv.phy, ZVI_L2PI_TCPT_BYTES);
        for (ZV_U32 off = 0; off < ZVI_L2PI_TCPT_BYTES; off += 4)
            EXPECT_EQ(0u, zvl_be_load32(tcpt + off)) << off;
        ZVI_cfu_tx_entry *tx = nullptr;
        ASSERT_EQ(ZV_OK, ZVI_SaCfuTxEntryGet(d, &tx));
        EXPECT_EQ(dv.phy, tx->user_defined & 0xFF);
        EXPECT_EQ(0x5000u, tx->user_defined & 0xF000) << "value 1 in bit 14, value 2 in bits 13-12";
    }
}

TEST_F(EnetCommit, BridgedemoWithoutTheL2piTakesTheHspiRoad)
{
    ASSERT_TRUE(bridgedemo());
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 0));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZVI_port_group &g = group10();
    EXPECT_EQ(0u, g.l2pi_tcpt.bus | g.l2pi_rcpt.bus) << "no L2PI table";
    /* The MAC is committed all the same. */
    EXPECT_EQ(0x83Fu, mac().reg(kBlock, ZelwireWord::ZWC2));
    EXPECT_EQ(0xAAAAAAAAu, mac().reg(kBlock, ZelwireWord::SA0 + 4));
}

/* G.999 ATM: the ATM port group (0) reaches the Ethernet group's transmit
   tables too, once a G.999 device carries ATM. */
TEST_F(EnetCommit, G999AtmMirrorsTheTransmitTablesIntoTheAtmGroup)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZVI_port_group g{};
    g.l2pi_tcpt.bus = 0x1000;
    g.g999_tspt.bus = 0x2000;
    g.g999_rspt.bus = 0x3000;
    g.g999_stats.bus = 0x4000;
    g.l2pi_tx_stats.bus = 0x5000;

    /* Without an ATM record, or with it but no G.999 ATM: nothing. */
    const auto page = [](ZV_U32 group) {
        std::vector<ZV_U32> v;
        for (ZV_U32 k : {1u, 7u, 11u, 15u, 23u})
            v.push_back(ta(group * 32 + k));
        return v;
    };
    const std::vector<ZV_U32> page0 = page(0), page1 = page(1);
    EXPECT_EQ(0u, ZVI_L2piG999AtmMark(0, 1));
    EXPECT_EQ(0u, ZVI_L2piG999AtmConfigured(0));
    EXPECT_EQ(ZV_OK, ZVI_L2piG999AtmMirror(0, &g, 0));
    atm_record();
    EXPECT_EQ(ZV_OK, ZVI_L2piG999AtmMirror(0, &g, 0));
    EXPECT_EQ(page0, page(0));

    EXPECT_EQ(0u, ZVI_L2piG999AtmMark(0, 1));
    EXPECT_EQ(ZVI_ATM_MODE_G999, atm_.modes);
    ASSERT_EQ(ZV_OK, ZVI_L2piG999AtmMirror(0, &g, 2));
    EXPECT_EQ((std::vector<ZV_U32>{0x1000, 0x5000, 0x3000, 0x2000, 0x4000}), page(2));

    /* A group without one of the tables mirrors none of them. */
    ZVI_port_group partial = g;
    partial.g999_rspt.bus = 0;
    EXPECT_EQ(commit_err(ZV_ERR_ZDRV), ZVI_L2piG999AtmMirror(0, &partial, 1));
    EXPECT_EQ(page1, page(1));
}

TEST_F(EnetCommit, G999DeviceWithAtmMarksTheAtmModuleAndAFailedCreateTakesItsMarkBack)
{
    /* The create marks G.999 ATM, then its hardware device create fails:
       the mark it set goes back, one set before stays. (The port is made a
       plain one by hand, so the hardware create is the step after the mark.) */
    struct Case {
        bool before;
        bool fails;
    };
    for (const Case &c : {Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.before * 2 + c.fails);
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        atm_ = {};
        atm_record();
        if (c.before)
            ZVI_L2piG999AtmMark(0, 1);
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g))
                if (r->feature_bitmap && r->bitmap_words > 243 / 32)
                    r->feature_bitmap[243 / 32] |= 1u << (243 % 32);
        ZV_port_enet hier{{8, 8, 0, 0, 255}, 3, 12, 0};
        const ZV_handle port = ZV_PortCreate(0, 27, &hier);
        ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
        ZVI_enet_port_record *r = zvi::enet::port_record(0, 27);
        r->head.flow_mode = 0;
        if (c.fails)
            r->hw.device_create = [](ZV_handle, ZV_U32, const ZV_device_enet *, ZVI_device_record *,
                                     ZVI_enet_port_record *, ZVI_resource_table *) {
                return ZV_STATUS_OF(ZV_ERR_ENET_BAD_PHY_NUMBER);
            };

        ZV_device_enet_g999_atm atm_part{2, 2, 1, 0};
        ZV_device_enet_g999 cfg{};
        cfg.flags = ZV_ENET_G999_ATM;
        cfg.rx_channels = 1;
        cfg.g999_param = 64;
        cfg.atm = &atm_part;
        EXPECT_EQ(c.fails, ZV_ERROR_P(ZV_DeviceCreate(port, 0, 16, &cfg)));
        EXPECT_EQ(c.before || !c.fails, ZVI_L2piG999AtmConfigured(0) == 1);
        TearDown();
        SetUp();
    }
}

/* A G.999 device on a fast port files its flow device's FMU L1 and L2
   requests before the port's multi-class set-up refuses it (no receive
   channel: no class to set up); the requests
   go with the refusal (the counts are bytes, and a request left behind
   would get its groups at the commit with no device), and the port takes an
   Ethernet device after, whose requests are the only ones filed. */
TEST_F(EnetCommit, FailedG999CreatesLeaveNoFmuRequestsBehind)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZV_port_enet fast{{1, 1, 0, 0, 255}, 2, 12, 0};
    ASSERT_EQ(0x0C30001Au, ZV_PortCreate(0, 26, &fast));
    const ZVI_fmu_state &f = *zvi::fmu::state_of(0);
    const ZV_U8 l1 = f.l1_request_count, single = f.single_l2_request_count, multi = f.multi_l2_request_count;
    ZV_device_enet_g999 g{};
    g.rx_channels = 0;
    g.g999_param = 64;
    for (int attempt = 0; attempt < 3; attempt++) {
        EXPECT_EQ(commit_err(ZV_ERR_ENET_PORT_CONFIG_MAX_MULTI_CLASSES), ZV_DeviceCreate(0x0C30001Au, 0, 16, &g))
            << "attempt " << attempt;
        EXPECT_EQ(nullptr, zvi::enet::port_record(0, 26)->classes) << "attempt " << attempt;
        EXPECT_EQ(l1, f.l1_request_count) << "attempt " << attempt;
        EXPECT_EQ(single, f.single_l2_request_count) << "attempt " << attempt;
        EXPECT_EQ(multi, f.multi_l2_request_count) << "attempt " << attempt;
    }
    EXPECT_EQ(0u, zvi::enet::port_record(0, 26)->g999);
    ZV_device_enet d1 = device_config(1);
    ASSERT_EQ(0x10A00521u, ZV_DeviceCreate(0x0C30001Au, 0, 3, &d1));
    EXPECT_EQ(l1 + 1, f.l1_request_count);
    EXPECT_EQ(single + 1, f.single_l2_request_count);
    const auto *d = static_cast<const ZVI_device_record *>(ZVI_RegistryResourceEntryGet(0, kFastDevice)->object);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(f.l1_requests[l1], d->fmu);
    ASSERT_TRUE(commit()) << std::hex << status();
}

/* The commit of a G.999 port with G.999 ATM configured lays out the G.999
   tables and enters the transmit side in the bases of the Ethernet ports'
   ATM TA group (4, slots 128 + k) as well; TA group 0 (UPI port 0's) is
   left alone. */
TEST_F(EnetCommit, G999PortCommitMirrorsItsTablesWhenAtmIsConfigured)
{
    ASSERT_TRUE(bridgedemo());
    atm_record();
    ZVI_L2piG999AtmMark(0, 1);
    zvi::enet::port_record(0, 27)->g999 = 1; /* as a G.999 device create leaves it */
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_port_group &g = group10();
    ASSERT_NE(0u, g.g999_tspt.bus);
    EXPECT_EQ(g.g999_tspt.bus, ta(128 + 15) & ~7u);
    EXPECT_EQ((std::vector<ZV_U32>{g.l2pi_tcpt.bus, g.l2pi_tx_stats.bus, g.g999_rspt.bus, g.g999_tspt.bus,
                                   g.g999_stats.bus}),
              (std::vector<ZV_U32>{ta(128 + 1) & ~7u, ta(128 + 7) & ~7u, ta(128 + 11) & ~7u, ta(128 + 15) & ~7u,
                                   ta(128 + 23) & ~7u}));
    EXPECT_NE(g.g999_tspt.bus, ta(15) & ~7u) << "UPI port 0's TA group";
    EXPECT_NE(g.g999_stats.bus, ta(23) & ~7u);
}

/* An internal-switching class device's transmit channel: its TCPT entry
   at the class's PHY in group 10. */
TEST_F(EnetCommit, InternalSwitchingTcptEntry)
{
    ASSERT_TRUE(bridgedemo());
    ASSERT_TRUE(commit()) << std::hex << status();
    auto table = std::make_unique<ZVI_class_table>();
    ZVI_enet_device_record cls{}, far{};
    cls.head.phy = 1;
    far.head.phy = 2; /* beyond the two entries the group was laid out for */
    table->block[7].device[3] = &cls.head;
    table->block[7].device[4] = &far.head;
    zvi::install<zvi::slot::EnetMultiClass>(ZVI_SITE, 0, table.get());
    const ZV_U32 slot = (23 - ZVI_PORT_ENET_FIRST) * ZVI_CLASS_DEVICES; /* port 23: block 7 */
    const ZV_handle intsw = zvi::handle_make(ZVI_HANDLE_DEVICE_2, ZVI_DEV_INTSW_CLASS, 0, slot + 3);

    const uintptr_t e = zvi::table_entry(group10().l2pi_tcpt, 1, ZVI_L2PI_TCPT_BYTES);
    for (ZV_U32 off = 0; off < ZVI_L2PI_TCPT_BYTES; off += 4)
        zvl_be_store32(e + off, 0xFFFFFFFFu);
    ASSERT_EQ(ZV_OK, ZVI_IntswTcptUpdate(intsw, 1536));
    for (ZV_U32 off = 0; off < ZVI_L2PI_TCPT_BYTES; off += 4)
        EXPECT_EQ(off == 4 ? 0x06000000u : 0u, zvl_be_load32(e + off)) << off;

    struct Case {
        const char *what;
        ZV_handle handle;
        ZV_U32 error;
    };
    const Case refused[] = {
        {"an ordinary class device", zvi::handle_make(ZVI_HANDLE_DEVICE_2, ZVI_DEV_CLASS, 0, slot + 3), ZV_ERR_ZDRV},
        {"an empty class slot", zvi::handle_make(ZVI_HANDLE_DEVICE_2, ZVI_DEV_INTSW_CLASS, 0, slot + 5), ZV_ERR_ZDRV},
        {"a PHY the TCPT does not have", zvi::handle_make(ZVI_HANDLE_DEVICE_2, ZVI_DEV_INTSW_CLASS, 0, slot + 4),
         ZV_ERR_PHY},
        {"an Ethernet device", 0x10A00521u, ZV_ERR_ZDRV},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(commit_err(c.error), ZVI_IntswTcptUpdate(c.handle, 512));
    }
    zvi::install<zvi::slot::EnetMultiClass>(ZVI_SITE, 0, nullptr);
}

/* Without the L2PI a device commit after a modify rewrites the words of its
   RCPT entry that its settings reach, and only those. */
TEST_F(EnetCommit, HspiRoadDeviceCommitRewritesItsRcptWords)
{
    using namespace zvi::hspi;
    ASSERT_TRUE(bridgedemo());
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 0));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZVI_port_group &g = group10();
    ASSERT_EQ(ZV_OK, ZVI_HspiRcptAlloc(nullptr, 0, 2, &g.hspi_rcpt.bus, &g.hspi_rcpt.host));
    g.hspi_rcpt.entries = 2;
    ZVI_device_record *d = device(kHierDevice);
    ZVI_enet_device &de = zvi::device_record<ZVI_enet_device_record>(d)->enet;
    ASSERT_EQ(1u, d->phy);
    const uintptr_t e = zvi::table_entry(g.hspi_rcpt, 1, ZVI_HSPI_RCPT_BYTES);
    for (ZV_U32 off = 0; off < ZVI_HSPI_RCPT_BYTES; off += 4)
        zvl_be_store32(e + off, 0xFFFFFFFFu);

    const auto commit_device = [&] {
        zvi::RegistryLock lock(zvi::quiet);
        const zvi::ChipContext c = zvi::ChipContext::of(0);
        return ZVI_EnetDeviceCommit(0, &c.resources(), kHierDevice, 1);
    };
    /* No receive channel: the entry is not the device's yet. */
    ASSERT_EQ(ZV_OK, commit_device());
    EXPECT_EQ(0xFFFFFFFFu, RcptControl::load(e));

    struct Case {
        ZV_U8 filter1, filter2, option4, stats, hash, ts;
        ZV_U32 control_bits; /* bits 10-15 and 18 after the commit */
    };
    const Case cases[] = {
        {1, 2, 1, 1, 1, 1, 0x8000 | 0x4000 | 0x2800},
        {2, 1, 0, 0, 0, 0, 0x5000 | 0x2000},
        {0, 0, 0, 1, 0, 1, 0}, /* filters back to 0: bit 11 goes too */
    };
    /* The host memory the hash tables' copy and index hold: a table given
       back takes its share with it. */
    const auto held = [] { return ZVI_HashShadowBytes() + zvi::hash::index::bytes_held(); };
    const uintptr_t held_before = held();
    de.rx_channel = 0x12345678u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control_bits);
        de.filter[1] = c.filter1;
        de.filter[2] = c.filter2;
        de.rx_option4 = c.option4;
        de.rx_stats_option = c.stats;
        de.rx_hash = c.hash;
        de.ts_enable = c.ts;
        de.mac[5] = static_cast<ZV_U8>(0x10 + c.filter1);
        ASSERT_EQ(ZV_OK, commit_device());
        EXPECT_EQ(0xFFFB03FFu | c.control_bits, RcptControl::load(e)) << "other bits kept";
        EXPECT_EQ(c.stats, RcptWord20::stats.load(e));
        EXPECT_EQ(c.ts, RcptWord20::timestamp.load(e));
        EXPECT_EQ(0xAAAAAAAAu, RcptMacHigh::load(e));
        EXPECT_EQ(0xAA000000u | ZV_U32{de.mac[5]} << 16, RcptMacLow::load(e));
        if (c.hash) {
            ASSERT_NE(0u, de.hash_table);
            EXPECT_EQ(de.hash_table | 0xB, RcptHash::load(e));
            EXPECT_GT(held(), held_before) << "the table's copy and index";
        } else {
            EXPECT_EQ(0u, de.hash_table) << "the hash table given back";
            EXPECT_EQ(held_before, held()) << "with its copy and index";
            EXPECT_EQ(0u, RcptHash::load(e));
        }
        EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(e + 36)) << "the FIFO slot and PHY stay";
    }
    de.filter[2] = 3;
    EXPECT_EQ(commit_err(ZV_ERR_ENET_BAD_FILTERMODE), commit_device());
    de.filter[2] = 0;
    g.hspi_rcpt.entries = 1; /* the device's PHY beyond the table */
    EXPECT_EQ(commit_err(ZV_ERR_PHY), commit_device());
    de.rx_channel = ZVI_ENET_NONE32;
}

/* An Ethernet device's own MAC table is the receive hash its commit makes:
   forwarding entries of the device go there (kind 4: the tag as given, no
   bridge ports); a device without one has no table to insert into. */
TEST_F(EnetCommit, MacEntriesOfADeviceGoToItsReceiveHash)
{
    ASSERT_TRUE(bridgedemo());
    ZV_device_enet cfg = device_config(1);
    ZV_device_enet_ex ex{};
    ex.rx_hash = 1;
    cfg.extended = &ex;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(0x10A00521u, ZV_ENET_MOD_RX_HASH, &cfg));
    ASSERT_TRUE(commit()) << std::hex << status();

    const ZVI_enet_device_record *dev = zvi::enet_device(device(0x521));
    ASSERT_NE(nullptr, dev);
    ASSERT_NE(0u, dev->enet.hash_table);
    const ZV_U32 bus = bus_of(ZVI_HASH_VBUS);
    const oracle::Table t([this, bus](std::uint32_t a) { return chip.memory(bus, a); }, dev->enet.hash_table & ~0xFu,
                          65536, ZVI_HASH_KIND_DEVICE);
    const ZV_l2_forward r = hashtest::rule(0x001122334455ull, 9, 77);
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(0x10A00521u, &r));
    oracle::Found f;
    ASSERT_TRUE(t.lookup(hashtest::key_of(r), &f));
    EXPECT_EQ(77, f.result);
    EXPECT_EQ(2, f.tag); /* direct */
    const ZV_l2_forward deny = hashtest::rule(0x001122334455ull, 9, 78, ZV_L2_FORWARD_DENY);
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressModify(0x10A00521u, &deny));
    ASSERT_TRUE(t.lookup(hashtest::key_of(r), &f));
    EXPECT_EQ(78, f.result);
    EXPECT_EQ(3, f.tag);

    /* The other device was committed without a receive hash. */
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_IwMacAddressInsert(0x10A00522u, &r));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_IwMacAddressModify(0x10A00522u, &r));
    EXPECT_TRUE(lock_free());
}

}  // namespace
