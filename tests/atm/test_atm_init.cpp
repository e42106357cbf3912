// The ATM module record: system init from the chip's ATM configuration, the
// ATM features before the commit, the hierarchical-mode check, the limits
// merge and the descriptor free lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atm/atm_fixture.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "support/error_capture.h"

namespace {

// Drives the ATM module record from system init up to the commit and checks each stored value or
// refusal. The tests with the fixture start the chip with up(), which takes an optional ATM
// configuration and a list of firmware features to leave out, then read the record through atm()
// or the refusal through status(). Features reach that record through ZV_FeatureInit, with 0 for
// the module or a handle for a device, and build on what system init stored. The limits merge and
// the free lists at the end need no chip and work on local arrays.
class AtmInit : public AtmTest {};

TEST_F(AtmInit, WithoutAConfigurationTheChipHasNoAtmModule)
{
    ASSERT_TRUE(up(nullptr)) << std::hex << status();
    EXPECT_EQ(nullptr, atm());
    // A null structure is refused with ZV_ERR_CONFIG as well, so real zeroed ones are passed here
    // to leave the absent record as the cause of the four refusals.
    ZV_feature_atm_modes modes{};
    ZV_feature_atm_limits lim{};
    ZV_feature_mq_ubrplus ubr{};
    ZV_feature_atm_hier_shaping_mode hier{};
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_ATM_MODES, &modes));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_ATM_LIMITS, &lim));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_MQ_UBRPLUS, &ubr));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_ATM_HIER_SHAPING_MODE, &hier));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(nullptr, atm());
}

TEST_F(AtmInit, SystemInitTable)
{
    // Rows that stop at seven values get a CID range of 0 from the default member initializer.
    struct Case {
        const char *what;
        ZV_U8 timeout, abr;
        ZV_U16 groups;
        std::vector<unsigned> missing;
        ZV_U32 code; /* 0: the record is made */
        ZV_U32 modes;
        ZV_U16 cid_range = 0;
    };
    // The mode words share the base 0x1C. Mode 1 adds bit 0 (0x1D), mode 2 adds bits 0 and 8
    // (0x11D), and mode 3 with ABR adds bits 0, 1 and 7 (0x9F). Limits are tested as neighbouring
    // pairs, 32765 with 32766 and 255 with 256, so that a shifted comparison shows up.
    const Case cases[] = {
        {"defaults", 0, 0, 0, {}, 0, 0x1C},
        {"calendar time-outs and ABR", 3, 1, 0, {}, 0, 0x9F},
        {"host-scanned time-outs", 1, 0, 0, {}, 0, 0x1D},
        {"timer time-outs", 2, 0, 0, {}, 0, 0x11D},
        {"time-out mode 7 sets no time-out bit", 7, 0, 0, {}, 0, 0x1C},
        {"timer time-outs without feature 103", 2, 0, 0, {103}, ZV_ERR_DPS_FEATURE_UNAVAILABLE, 0},
        {"calendar time-outs without feature 147", 3, 0, 0, {147}, ZV_ERR_DPS_FEATURE_UNAVAILABLE, 0},
        {"32765 hierarchical groups", 0, 0, 32765, {}, 0, 0x1C},
        {"32766 hierarchical groups", 0, 0, 32766, {}, ZV_ERR_INSUFFICIENT_HIER_GROUPS_AVAILABLE, 0},
        {"AAL2 CID range 255", 0, 0, 0, {}, 0, 0x1C, 255},
        /* the AAL2 step fails after the ATM and policer records were made: neither stays */
        {"AAL2 CID range 256", 0, 0, 0, {}, ZV_ERR_AAL2_CIDRANGE, 0, 256},
    };
    for (const Case &c : cases) {
        ZV_atm_global g{};
        g.pm_entries = 7;
        // The value needs more than 16 bits: cut to a half-word it would read back as 4464.
        g.extra_ctds = 70000;
        g.timeout_mode = c.timeout;
        g.abr = c.abr;
        g.hier_groups = c.groups;
        g.aal2_cid_range = c.cid_range;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(c.code == 0, up(&g, c.missing)) << c.what;
        if (c.code) {
            EXPECT_EQ(err(c.code), status()) << c.what;
            EXPECT_EQ(nullptr, atm()) << c.what;
        } else {
            // The assertion stops the test on a null record, because the checks below dereference
            // it.
            ASSERT_NE(nullptr, atm()) << c.what;
            EXPECT_EQ(c.modes, atm()->modes) << c.what;
            EXPECT_EQ(7u, atm()->pm_entries) << c.what;
            EXPECT_EQ(70000u, atm()->extra_ctds) << c.what;
            EXPECT_EQ(c.groups, atm()->hier_groups) << c.what;
            // System init leaves the hierarchical mode at 0; only the shaping-mode feature is seen
            // to set it to 1 in the next test.
            EXPECT_EQ(0u, atm()->hier_mode) << c.what;
            EXPECT_EQ(ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_ATM_CTD_VBUS), atm()->ctd_bus) << c.what;
        }
        // Each row needs a chip of its own, so that a null atm() in a refused row is that row's
        // result and not left from the row before.
        ZV_DriverRelease();
    }
}

TEST_F(AtmInit, FeaturesRefineTheRecordBeforeTheCommit)
{
    ASSERT_TRUE(up(&config_)) << std::hex << status();
    ZVI_atm_record *a = atm();
    ASSERT_NE(nullptr, a);

    /* ATM modes replace bits 0-4 and keep the time-out bits 7 and 8. */
    a->modes |= ZVI_ATM_MODE_TIMEOUT_CALENDAR | ZVI_ATM_MODE_TIMEOUT_TIMER;
    // The third byte stands for bit 2, so the result is 0x180 | 0x04 = 0x184, whatever bits 0-4
    // held before.
    ZV_feature_atm_modes modes{0, 0, 1, 0, 0};
    EXPECT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_ATM_MODES, &modes));
    EXPECT_EQ(0x184u, a->modes);
    /* a byte above 1 would reach a neighbouring bit: refused, nothing changed */
    ZV_feature_atm_modes two{2, 0, 0, 0, 0};
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_ATM_MODES, &two));
    EXPECT_EQ(0x184u, a->modes);

    // The values all differ, so a limit stored in the wrong field is noticed. The third and fourth
    // are not read back here.
    ZV_feature_atm_limits lim{5, 6, 7, 8, 32765};
    EXPECT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_ATM_LIMITS, &lim));
    EXPECT_EQ(5u, a->pm_entries);
    EXPECT_EQ(6u, a->extra_ctds);
    EXPECT_EQ(32765u, a->hier_groups);
    /* the limits feature stores any group count, unlike system init */
    ZV_feature_atm_limits over{1, 1, 1, 1, 32766};
    EXPECT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_ATM_LIMITS, &over));
    // The limits feature replaces: 5 drops to 1 here, whereas the port merge in ZVI_SetAtmLimits
    // keeps the larger value.
    EXPECT_EQ(1u, a->pm_entries);
    EXPECT_EQ(32766u, a->hier_groups);
    // The entry count checked further down is expected to be 32765, so the 32766 just stored has
    // to be replaced first.
    lim.hier_groups = 32765;
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_ATM_LIMITS, &lim));

    ZV_feature_mq_ubrplus ubr{9};
    EXPECT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_MQ_UBRPLUS, &ubr));
    EXPECT_EQ(9u, a->mq_ubr_plus);
    ZV_feature_atm_hier_shaping_mode hier{1};
    EXPECT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_ATM_HIER_SHAPING_MODE, &hier));
    EXPECT_EQ(1u, a->hier_mode);
    // With the hierarchical mode at 1, the count equals the number of groups, one entry for each.
    EXPECT_EQ(32765u, ZVI_AtmHierTptEntries(0));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_ATM_LIMITS, nullptr));
}

TEST_F(AtmInit, EnhancedQosOnceADevice)
{
    ASSERT_TRUE(up(&config_)) << std::hex << status();
    constexpr ZV_U32 kEntry = 3300;
    // The device lives on the stack and the registry merely borrows it, so its entry has to be
    // cleared before the test returns.
    ZVI_atm_device dev{};
    dev.head.device.type = ZVI_DEV_ATM;
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, kEntry);
    ASSERT_NE(nullptr, e);
    e->object = &dev;
    const ZV_handle handle = zvi::handle_make(ZVI_HANDLE_DEVICE, 5, 0, kEntry);
    // The packet record may be absent, in which case the block count is not checked.
    const ZVI_packet_global *pg = zvi::find<zvi::slot::PacketGlobal>(0);
    const ZV_U16 before = pg ? pg->eqos_blocks : 0;

    EXPECT_EQ(ZV_OK, ZV_FeatureInit(handle, ZV_FEATURE_ATM_ENHANCED_QOS, nullptr));
    EXPECT_EQ(1u, dev.multi_priority_ftd);
    if (pg) {
        // Turning the feature on for one device takes exactly one more enhanced QoS block.
        EXPECT_EQ(before + 1, pg->eqos_blocks);
    }
    EXPECT_EQ(err(ZV_ERR_FEATURE_ALREADY_INITIALIZED), ZV_FeatureInit(handle, ZV_FEATURE_ATM_ENHANCED_QOS, nullptr));

    // The first two handles name the filled entry, so their refusals come from the handle alone.
    // The third has an accepted subtype, 6, and fails only because entry 3301 holds no device.
    struct Case {
        const char *what;
        ZV_handle handle;
        ZV_U32 code;
    } refused[] = {
        {"a port handle", zvi::handle_make(ZVI_HANDLE_PORT, 5, 0, kEntry), ZV_ERR_HANDLE},
        {"a device subtype that is no ATM kind", zvi::handle_make(ZVI_HANDLE_DEVICE, 9, 0, kEntry),
         ZV_ERR_NOT_IMPLEMENTED},
        {"an empty device entry", zvi::handle_make(ZVI_HANDLE_DEVICE, 6, 0, kEntry + 1), ZV_ERR_DEVICE},
    };
    for (const Case &c : refused)
        EXPECT_EQ(err(c.code), ZV_FeatureInit(c.handle, ZV_FEATURE_ATM_ENHANCED_QOS, nullptr)) << c.what;

    /* a device of a per-PHY kind hands the feature to the ATM device it stands for */
    ZVI_atm_device carried{};
    // The device already has the feature, so ZV_OK shows that the repeat check is made on the
    // carried device, whose flag is still clear.
    dev.kind = 13;
    dev.atm_device = &carried;
    EXPECT_EQ(ZV_OK, ZV_FeatureInit(handle, ZV_FEATURE_ATM_ENHANCED_QOS, nullptr));
    EXPECT_EQ(1u, carried.multi_priority_ftd);
    // A per-PHY kind with no ATM device behind it has nothing to pass the feature to and gets the
    // error of an empty entry.
    dev.atm_device = nullptr;
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_FeatureInit(handle, ZV_FEATURE_ATM_ENHANCED_QOS, nullptr));
    dev.kind = 6;
    EXPECT_EQ(err(ZV_ERR_NOT_IMPLEMENTED), ZV_FeatureInit(handle, ZV_FEATURE_ATM_ENHANCED_QOS, nullptr))
        << "neither an ordinary device nor a per-PHY one";
    // Unhooks the stack device, since the entry would otherwise keep a dangling pointer.
    e->object = nullptr;
}

/* Without the firmware's enhanced QoS the feature is refused for that
   reason before the handle is looked at. */
TEST_F(AtmInit, EnhancedQosAsksTheFirmwareFirst)
{
    ASSERT_TRUE(up(&config_, {173})) << std::hex << status();
    // With feature 173 present, a port handle, subtype 9 and an empty entry each give a different
    // error. One code for all three shows that the firmware check comes first.
    const ZV_handle handles[] = {
        zvi::handle_make(ZVI_HANDLE_PORT, 5, 0, 3300), /* not a device */
        zvi::handle_make(ZVI_HANDLE_DEVICE, 9, 0, 3300), /* not an ATM kind */
        zvi::handle_make(ZVI_HANDLE_DEVICE, 5, 0, 3301), /* no device there */
    };
    for (ZV_handle h : handles)
        EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_FeatureInit(h, ZV_FEATURE_ATM_ENHANCED_QOS, nullptr))
            << std::hex << h;
}

TEST_F(AtmInit, HierarchicalModeCheck)
{
    ASSERT_TRUE(up(&config_)) << std::hex << status();
    ZVI_atm_record *a = atm();
    // Device mode 1 needs module mode 0 and feature 109, while device mode 2 needs module mode 1
    // and feature 97. The last two rows withdraw a feature that device modes 3 and 0 do not need,
    // so they still pass.
    struct Case {
        ZV_U8 module_mode;
        ZV_U32 device_mode;
        unsigned withdrawn; /* 0: none */
        ZV_U32 code;
    } cases[] = {
        {0, 1, 0, 0},
        {1, 1, 0, ZV_ERR_INCOMPATIBLE_HIER_SHAPING_MODE},
        {0, 1, 109, ZV_ERR_DPS_FEATURE_UNAVAILABLE},
        {1, 2, 0, 0},
        {0, 2, 0, ZV_ERR_INCOMPATIBLE_HIER_SHAPING_MODE},
        {1, 2, 97, ZV_ERR_DPS_FEATURE_UNAVAILABLE},
        {1, 3, 97, 0},
        {0, 0, 109, 0},
    };
    for (const Case &c : cases) {
        a->hier_mode = c.module_mode;
        // The feature is withdrawn after system init, so the check has to ask the firmware on each
        // call for these rows to hold.
        if (c.withdrawn)
            feature(c.withdrawn, false);
        EXPECT_EQ(c.code ? err(c.code) : ZV_status{ZV_OK}, ZVI_AtmHierModeCheck(0, a, c.device_mode))
            << int(c.module_mode) << " " << c.device_mode;
        // Later rows count on a full feature set, so the withdrawn one is put back.
        if (c.withdrawn)
            feature(c.withdrawn, true);
    }
}

TEST(AtmLimits, EachLimitIsRaisedToTheLargerValue)
{
    // The slots cover each outcome: 5 against 1 stays 5, 3 against 4 becomes 4, 0 against 7
    // becomes 7, equal 9s stay 9, and 65535, the top of the 16-bit range, is kept.
    ZV_U16 port[12] = {5, 0, 9, 0, 0, 0, 3, 0, 0, 0, 0, 65535};
    ZV_port_atm_limits cfg{{1, 2, 9, 0, 0, 0, 4, 0, 0, 0, 7, 1}};
    ZVI_SetAtmLimits(port, &cfg);
    const ZV_U16 want[12] = {5, 2, 9, 0, 0, 0, 4, 0, 0, 0, 7, 65535};
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(want[i], port[i]) << i;
}

TEST(AtmFreeLists, BuildTakeAndReturn)
{
    // The nodes are left uninitialized, so the links and offsets read below can only come from
    // ZVI_CtdInitialize.
    ZVI_atm_desc_node nodes[3];
    ZVI_atm_desc_list list{};
    ZVI_CtdInitialize(&list, 0x1000, nodes, 0x80000000u, 48, 3);
    EXPECT_EQ(0x80000000u, list.host_offset);
    ZV_U32 offsets[3];
    for (ZV_U32 &o : offsets) {
        ZVI_atm_desc_node *n = ZVI_AtmDescPop(&list);
        ASSERT_NE(nullptr, n);
        // A popped node is cut loose from the list; the first two would otherwise still point at
        // their successors.
        EXPECT_EQ(nullptr, n->next);
        o = n->offset;
    }
    // Nodes come out in address order, each 48 bytes (0x30) after the last: 0x1000, 0x1030,
    // 0x1060.
    EXPECT_EQ(0x1000u, offsets[0]);
    EXPECT_EQ(0x1030u, offsets[1]);
    EXPECT_EQ(0x1060u, offsets[2]);
    EXPECT_EQ(nullptr, ZVI_AtmDescPop(&list)); /* exhausted */
    // The list is empty at this point, so the push has to make the node its head again for the
    // next pop to find it.
    ZVI_AtmDescPush(&list, &nodes[1]);
    EXPECT_EQ(&nodes[1], ZVI_AtmDescPop(&list));

    // With a single node, the first is also the last, so its link has to be null.
    ZVI_atm_desc_node one;
    ZVI_atm_desc_list q{};
    ZVI_QtdInitialize(&q, 0x200, &one, 0, 24, 1);
    EXPECT_EQ(1u, q.count);
    EXPECT_EQ(&one, q.head);
    EXPECT_EQ(nullptr, one.next);
    EXPECT_EQ(0x200u, one.offset);
}

} // namespace
