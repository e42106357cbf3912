// Ethernet ports: create (checks, record, retry after failure), enable and
// disable, modify, the port commits of both roads, the final commit and the
// port questions other subsystems ask.
#include "enet_fixture.h"

namespace {

// Port calls answer with a status, not a bare error code, so each expected code is wrapped the
// same way before the comparison. ZV_PortCreate uses one return value for both outcomes: the
// handle on success, this status on failure.
ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

// The tests share the base fixture's simulated driver and its scripted MAC half. Each calls up()
// first, creates the ports it needs, then inspects the registry entry, the port record, the limit
// words or the MAC's call log.
class EnetPorts : public EnetTest {};

TEST_F(EnetPorts, BridgedemoPortsGetTheirHandlesAndRecords)
{
    ASSERT_TRUE(up());
    ZV_port_enet fast = bridgedemo_fast(), hier = bridgedemo_hier();
    // The handle is 0x0C300000 with the port identifier in its low bits: port 26 is 0x1A, giving
    // 0x0C30001A.
    EXPECT_EQ(0x0C30001Au, ZV_PortCreate(0, 26, &fast));
    EXPECT_EQ(0x0C30001Bu, ZV_PortCreate(0, 27, &hier));

    const ZVI_enet_port_record *p = port(26);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1u, entry(26).state & 1u);
    EXPECT_EQ(2, p->head.flow_mode);
    EXPECT_EQ(ZVI_ENET_PORT_KIND, p->port_kind);
    EXPECT_EQ(1, p->tx_budget);
    EXPECT_EQ(12u, p->interface_mode);
    EXPECT_EQ(1, p->head.tod_mode);
    // The operations table lies inside the record and the head points back at it, so a byte copy
    // of a record would still call through the original's table.
    EXPECT_EQ(&p->port_ops, p->head.ops);
    EXPECT_EQ(&ZVI_EnetPortModify, p->port_ops.modify);
    /* the five packet limits land in limit words 12-16 */
    const ZVI_port_limit &l = limit(27);
    EXPECT_EQ(8, l.word[ZVI_LIMIT_PKT_TX]);
    EXPECT_EQ(8, l.word[ZVI_LIMIT_PKT_RX]);
    EXPECT_EQ(255, l.word[16]);
    EXPECT_EQ(8, port(27)->tx_budget);
    EXPECT_EQ(3, port(27)->head.flow_mode);
}

// The last two fields are compared for accepted rows alone; a refused row leaves no record to read
// them from.
struct FlowCase {
    ZV_U8 flow;
    bool feature_on; /* the feature the byte needs (126 for bit 5, 172 for bit 7) */
    ZV_U32 code;     /* expected error, 0 for success */
    ZV_U32 dps_172, ces;
};

TEST_F(EnetPorts, FlowByteChecks)
{
    // The flow byte carries a flow mode with feature bits above it. 0x22 is mode 2 plus bit 5, so
    // ces_shaping becomes 1; 0x83 is mode 3 plus bit 7, so dps_172 becomes 1. Rows with the
    // feature on but an error expected show that the mode itself is refused.
    const FlowCase cases[] = {
        {0x00, true, ZV_ERR_ENET_BAD_FLOWMODE, 0, 0},
        {0x01, true, ZV_ERR_ENET_BAD_FLOWMODE, 0, 0},
        {0x02, false, 0, 0, 0},
        {0x03, false, 0, 0, 0},
        {0x22, true, 0, 0, 1},
        {0x22, false, ZV_ERR_DPS_FEATURE_UNAVAILABLE, 0, 0},
        {0x24, true, ZV_ERR_CES_SHAPING_FAST_OR_HIERARCHICAL_FLOWMODE_ONLY, 0, 0}, /* flow mode 4 with CES */
        {0x83, true, 0, 1, 0},
        {0x83, false, ZV_ERR_DPS_FEATURE_UNAVAILABLE, 0, 0},
        {0x04, true, 0, 0, 0}, /* above 3 passes the port create */
    };
    ASSERT_TRUE(up());
    // The identifier moves on after a success alone, so a refused create is followed by another
    // try on the same port. Modes 2 and 3 take ports 20 and 21, 0x22 takes 22, and 0x83 takes 23
    // after two refusals there.
    ZV_U32 id = 20;
    for (const FlowCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "flow 0x" << std::hex << int(c.flow) << " feature " << c.feature_on);
        feature(126, c.feature_on);
        feature(172, c.feature_on);
        ZV_port_enet cfg{{4, 4, 0, 0, 4}, c.flow, 12, 0};
        const ZV_handle h = ZV_PortCreate(0, id, &cfg);
        if (c.code) {
            EXPECT_EQ(err(c.code), h);
            EXPECT_EQ(nullptr, entry(id).object); /* nothing left behind */
            EXPECT_EQ(0, limit(id).word[ZVI_LIMIT_PKT_TX]);
            continue;
        }
        ASSERT_EQ(0x0C300000u | id, h);
        EXPECT_EQ(c.dps_172, port(id)->dps_172);
        EXPECT_EQ(c.ces, port(id)->ces_shaping);
        id++;
    }
}

TEST_F(EnetPorts, DuplicateAndRetryAfterFailure)
{
    ASSERT_TRUE(up());
    ZV_port_enet cfg = bridgedemo_fast();
    ASSERT_EQ(0x0C30001Au, ZV_PortCreate(0, 26, &cfg));
    // The capture must exist before the failing call, because it is what records the function and
    // file of the reported error.
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_PortCreate(0, 26, &cfg));
    EXPECT_EQ("ZVI_EnetPortCreate", errors.last().function);
    EXPECT_EQ("../sources/layer_1/enet/zvi_enet", errors.last().file);

    /* The MAC half fails after making its image: the record and the image
       go, the limits are put back, and the identifier can be created again. */
    mac.port_create = err(ZV_ERR_ENET_INTERFACE_MODE_CONFLICTS);
    EXPECT_EQ(err(ZV_ERR_ENET_INTERFACE_MODE_CONFLICTS), ZV_PortCreate(0, 28, &cfg));
    EXPECT_EQ(nullptr, entry(28).object);
    EXPECT_EQ(0u, entry(28).state);
    EXPECT_EQ(0, limit(28).word[ZVI_LIMIT_PKT_TX]);
    mac.port_create = ZV_OK;
    EXPECT_EQ(0x0C30001Cu, ZV_PortCreate(0, 28, &cfg));

    /* The checks made before the record exists leave nothing either. */
    mac.sed = err(ZV_ERR_ENET_PORT_IN_USE_BY_BSP);
    EXPECT_EQ(err(ZV_ERR_ENET_PORT_IN_USE_BY_BSP), ZV_PortCreate(0, 20, &cfg));
    mac.sed = ZV_OK;
    mac.conflicts = err(ZV_ERR_ENET_BAD_INTERFACE_MODE);
    EXPECT_EQ(err(ZV_ERR_ENET_BAD_INTERFACE_MODE), ZV_PortCreate(0, 20, &cfg));
    // Each scripted failure is cleared before the next step, so one check at a time refuses port
    // 20. The final create on that same port then proves that neither refusal left a record or a
    // limit.
    mac.conflicts = ZV_OK;
    EXPECT_EQ(0x0C300014u, ZV_PortCreate(0, 20, &cfg));
}

/* A 10-gigabit port takes interface mode 17 only; a refused create leaves
   the entry empty. */
TEST_F(EnetPorts, TenGigabitPortsTakeMode17)
{
    ASSERT_TRUE(up());
    ZV_port_enet cfg = bridgedemo_fast();
    // Interface mode 12, accepted on port 26, is refused on port 36. The retry changes nothing but
    // the mode.
    EXPECT_EQ(err(ZV_ERR_ENET_BAD_INTERFACE_MODE), ZV_PortCreate(0, 36, &cfg));
    EXPECT_EQ(nullptr, entry(36).object);
    cfg.interface_mode = 17;
    EXPECT_EQ(0x0C300024u, ZV_PortCreate(0, 36, &cfg));
}

TEST_F(EnetPorts, EnableAndDisableKeepTheEntryBits)
{
    ASSERT_TRUE(up());
    ZV_port_enet cfg = bridgedemo_fast();
    const ZV_handle h = ZV_PortCreate(0, 26, &cfg);
    ASSERT_EQ(0x0C30001Au, h);
    {
        EXPECT_EQ(ZV_OK, ZVI_EnetPortEnable(h, 1));
        EXPECT_EQ(ZV_OK, ZVI_EnetPortDisable(h, 0));
        // 0xC0 covers both direction bits. Direction 1 sets the transmit bit, disabling direction
        // 0 leaves it standing, and direction 2 acts on both bits.
        EXPECT_EQ(ZVI_ENET_PORT_TX_ENABLED, entry(26).state & 0xC0u);
        EXPECT_EQ(1, port(26)->tx_enabled);
        EXPECT_EQ(0, port(26)->rx_enabled);
        EXPECT_EQ(ZV_OK, ZVI_EnetPortEnable(h, 2));
        EXPECT_EQ(0xC0u, entry(26).state & 0xC0u);
        EXPECT_EQ(ZV_OK, ZVI_EnetPortDisable(h, 7)); /* no direction: no bit */
        EXPECT_EQ(0xC0u, entry(26).state & 0xC0u);
        EXPECT_EQ(ZV_OK, ZVI_EnetPortDisable(h, 2));
        EXPECT_EQ(0u, entry(26).state & 0xC0u);
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_EnetPortEnable(0x0C300015u, 1)); /* port 21: no record */
    }
    // The log shows what reaches the MAC: direction 7 is passed on although no entry bit changes,
    // while the enable of port 21 is absent because it is refused before the hardware call.
    EXPECT_EQ((std::vector<std::string>{"group_enable:26:1", "group_disable:26:0", "group_enable:26:2",
                                        "group_disable:26:7", "group_disable:26:2"}),
              mac.calls);
}

TEST_F(EnetPorts, ModifyRunsTheHardwareModifyThenItsCommit)
{
    ASSERT_TRUE(up());
    ZV_port_enet cfg = bridgedemo_fast();
    ASSERT_EQ(0x0C30001Au, ZV_PortCreate(0, 26, &cfg));
    EXPECT_EQ(ZV_OK, ZVI_EnetPortModify(0, 26, &entry(26), 0x2, &cfg));
    // The last number is the modify mask in the first entry and the commit's own argument in the
    // second. A modify commits with 1, whereas the commit over all ports passes 0.
    EXPECT_EQ((std::vector<std::string>{"modify:26:2", "port_commit:26:1"}), mac.calls);
    EXPECT_EQ(err(ZV_ERR_PORT), ZVI_EnetPortModify(0, 27, &entry(27), 0x2, &cfg));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_EnetPortModify(0, 26, &entry(26), 0x2, nullptr));
    EXPECT_EQ(2u, mac.calls.size()) << "a missing configuration reaches neither the modify nor the commit";

    /* empty hardware slots answer ZV_ERR_ZDRV */
    mac.install_ops = false;
    // The operations are switched off before port 27 is created, so its record comes up with empty
    // slots. Port 26 already has its own.
    ASSERT_EQ(0x0C30001Bu, ZV_PortCreate(0, 27, &cfg));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_EnetPortModify(0, 27, &entry(27), 0x2, &cfg));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_EnetPortCommit(0, 27, 0));
}

TEST_F(EnetPorts, PortCommitWithoutL2piVisitsCreatedPortsInOrder)
{
    ASSERT_TRUE(up());
    ZV_port_enet cfg = bridgedemo_fast();
    // Port 27 is created before port 22, so the ascending log shows that the commit walks by
    // identifier, not by order of creation.
    ASSERT_EQ(0x0C30001Bu, ZV_PortCreate(0, 27, &cfg));
    ASSERT_EQ(0x0C300016u, ZV_PortCreate(0, 22, &cfg));
    mac.calls.clear();
    EXPECT_EQ(ZV_OK, ZVI_PortCommitEnet(0));
    EXPECT_EQ((std::vector<std::string>{"port_commit:22:0", "port_commit:27:0"}), mac.calls);
}

TEST_F(EnetPorts, FinalCommitUpdatesTheMacPortsOnlyWhenThereAreAny)
{
    ASSERT_TRUE(up());
    // With no Ethernet port created the final commit still succeeds, but the MAC update is
    // skipped.
    EXPECT_EQ(ZV_OK, ZVI_EthernetFinalCommit(0));
    EXPECT_EQ(0u, mac.final_commits);
    ZV_port_enet cfg = bridgedemo_fast();
    ASSERT_EQ(0x0C30001Au, ZV_PortCreate(0, 26, &cfg));
    EXPECT_EQ(ZV_OK, ZVI_EthernetFinalCommit(0));
    EXPECT_EQ(1u, mac.final_commits);
}

TEST_F(EnetPorts, ModeGetAnswersForCreatedPortsOnly)
{
    ASSERT_TRUE(up());
    // The outputs start at 9, a value no case produces, so an unwanted write for a port that does
    // not exist would show.
    ZV_U32 gig = 9, m13 = 9, mode = 9, bkg = 9;
    EXPECT_EQ(0u, ZVI_EnetPortModeGet(0, 26, &gig, &m13, &mode, &bkg));
    EXPECT_EQ(9u, gig); /* untouched */
    struct {
        ZV_U32 id;
        ZV_U8 mode;
        ZV_U32 gigabit, mode13;
    } const cases[] = {{20, 12, 1, 0}, {22, 4, 0, 0}, {24, 13, 0, 1}, {26, 1, 0, 0}, {28, 16, 1, 0}, {30, 10, 0, 0}};
    for (const auto &c : cases) {
        ZV_port_enet cfg{{1, 1, 0, 0, 1}, 2, c.mode, 1};
        ASSERT_EQ(0x0C300000u | c.id, ZV_PortCreate(0, c.id, &cfg));
        // The answer is a found flag, 1 or 0, not a status. The outputs keep the previous row's
        // values, so a zero must really be written: port 22 has to replace the gigabit 1 left by
        // port 20.
        EXPECT_EQ(1u, ZVI_EnetPortModeGet(0, c.id, &gig, &m13, &mode, &bkg)) << c.id;
        EXPECT_EQ(c.gigabit, gig) << "mode " << int(c.mode);
        EXPECT_EQ(c.mode13, m13) << "mode " << int(c.mode);
        EXPECT_EQ(c.mode, mode);
        EXPECT_EQ(1u, bkg);
        // Each output pointer may be null; the call still tells whether the port exists.
        EXPECT_EQ(1u, ZVI_EnetPortModeGet(0, c.id, nullptr, nullptr, nullptr, nullptr));
    }
}

TEST_F(EnetPorts, ShortFramesAreDiscardedUnlessTheInterfaceOptionIsSet)
{
    ASSERT_TRUE(up());
    ZV_port_enet plain = bridgedemo_fast(), option = bridgedemo_hier();
    option.interface_mode |= 0x80; /* bit 7: the interface option */
    ASSERT_EQ(0x0C30001Au, ZV_PortCreate(0, 26, &plain));
    ASSERT_EQ(0x0C30001Bu, ZV_PortCreate(0, 27, &option));
    // A MAC port has to exist before it can answer 1, but ports 36 and 37 answer 1 without being
    // created. The last handle has port 26's low bits under another prefix, so the index alone
    // must not decide.
    struct {
        const char *what;
        ZV_handle port;
        ZV_U32 discards;
    } const cases[] = {
        {"a MAC port without the option", 0x0C30001Au, 1},
        {"a MAC port with the option", 0x0C30001Bu, 0},
        {"a MAC port not created", 0x0C30001Cu, 0},
        {"a 10-gigabit port", 0x0C300024u, 1},
        {"the other 10-gigabit port", 0x0C300025u, 1},
        {"a TDI port", 0x0C200004u, 0},
        {"not a port handle", 0x1030001Au, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.discards, ZVI_PortDiscardShortFrameModeEnabled(c.port)) << c.what;
}

TEST(EnetPortFifos, FirstFifoOfEvenMacPortsOnly)
{
    ZV_U32 f = 0;
    EXPECT_EQ(ZV_OK, ZVI_HwEnetFifoStartGet(20, &f));
    // The two samples fit 48 + 4 * (id - 20): port 34 gives 48 + 56 = 104.
    EXPECT_EQ(48u, f);
    EXPECT_EQ(ZV_OK, ZVI_HwEnetFifoStartGet(34, &f));
    EXPECT_EQ(104u, f);
    // One odd port inside the range, then one port below it and one above it.
    for (ZV_U32 id : {21u, 19u, 36u})
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_PORT_UNSUPPORTED_HW_FIFO), ZVI_HwEnetFifoStartGet(id, &f)) << id;
}

} // namespace
