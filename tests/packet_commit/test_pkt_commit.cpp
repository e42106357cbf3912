// The packet commit's protocol steps: which Frame Relay and HDLC commits run
// for the UPI and TDM packet groups, with which HDLC argument, the MFR and
// PPPmux commits last, and the first failure ending it.
#include "packet_channel/packet_fixture.h"

#include "layer_1/upi/zvi_upi.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_packet_commit.h"
#include "layer_2/packet/zvi_packet_init.h"
#include "layer_2/packet/zvi_packet_module.h"
#include "zdrv_port.h"
#include "zdrv_upi.h"

namespace {

struct Steps {
    std::vector<std::string> calls;
    std::string fail;         /* the call that answers an error */
} steps;

ZV_status step(const std::string &name)
{
    steps.calls.push_back(name);
    return name == steps.fail ? ZV_STATUS_OF(ZV_ERR_PKT_TCPT_ALLOCATION) : ZV_status(ZV_OK);
}
ZV_status fr(ZV_U32, ZV_U32 g) { return step("fr " + std::to_string(g)); }
ZV_status hdlc(ZV_U32, ZV_U32 g, ZV_U32 second) { return step("hdlc " + std::to_string(g) + " " + std::to_string(second)); }
ZV_status mfr(ZV_U32) { return step("mfr"); }
ZV_status pppmux(ZV_U32) { return step("pppmux"); }

/* Recorders watching the packet commit's order: the multilink row and the
   packet row as they are, with the commit positions the packet commit
   reaches observed in place of run (what each lays out is the serial and
   multilink tests', tests/packet_serial and tests/packet_mfr). Every other
   position, the UPI ports' free-buffer-pool flag among them, is the real
   rows'. */
ZVI_module_ops observed_multilink()
{
    ZVI_module_ops m = *ZVI_Module(ZVI_MODULE_MLPPP);
    m.commit.pkt_mfr = mfr;
    m.commit.pkt_pppmux = pppmux;
    return m;
}
ZVI_module_ops observed_packet()
{
    ZVI_module_ops m = ZVI_PacketModule;
    m.commit.pkt_fr = fr;
    m.commit.pkt_hdlc = hdlc;
    return m;
}

/* The two recorder rows installed for one test, the real rows back after. */
struct ObservedRows {
    const ZVI_module_ops multilink = observed_multilink();
    const ZVI_module_ops packet = observed_packet();
    const zvi::ModuleOverride multilink_row{ZVI_MODULE_MLPPP, &multilink};
    const zvi::ModuleOverride packet_row{ZVI_MODULE_PACKET, &packet};
};

class PktCommit : public PacketTest {
protected:
    void SetUp() override
    {
        PacketTest::SetUp();
        steps = {};
    }
    ZVI_packet_global &global() { return *zvi::find<zvi::slot::PacketGlobal>(0); }
};

TEST_F(PktCommit, ProtocolCommitsByGroup)
{
    const ObservedRows rows; /* recorders: they watch the commit's order only */
    using V = std::vector<std::string>;
    struct Case {
        const char *what;
        std::array<ZV_U8, 4> upi;
        ZV_U8 tdi, mfr;
        ZV_U32 mch;
        std::array<ZV_U8, 4> fbp;
        V calls;
        std::array<ZV_U8, 5> committed; /* groups 5-9 */
    };
    const Case cases[] = {
        {"nothing configured", {}, 0, 0, 0, {}, V{"mfr", "pppmux"}, {}},
        {"upi hdlc alone", {ZVI_PKT_UPI_HDLC, 0, 0, 0}, 0, 0, 0, {}, V{"hdlc 5 1", "mfr", "pppmux"}, {1, 0, 0, 0, 0}},
        {"upi frame relay then hdlc",
         {0, ZVI_PKT_UPI_FR | ZVI_PKT_UPI_HDLC, 0, 0}, 0, 0, 0, {}, V{"fr 6", "hdlc 6 0", "mfr", "pppmux"},
         {0, 1, 0, 0, 0}},
        {"upi frame relay alone", {0, 0, ZVI_PKT_UPI_FR, 0}, 0, 0, 0, {}, V{"fr 7", "mfr", "pppmux"}, {}},
        {"upi zmux served by type-6 mfr",
         {ZVI_PKT_UPI_ZMUX | ZVI_PKT_UPI_FR | ZVI_PKT_UPI_HDLC, 0, 0, 0}, 0, ZVI_PKT_MFR_UPI, 0, {},
         V{"mfr", "pppmux"}, {}},
        {"upi zmux without mfr", {ZVI_PKT_UPI_ZMUX | ZVI_PKT_UPI_HDLC, 0, 0, 0}, 0, ZVI_PKT_MFR_TDM, 0, {},
         V{"hdlc 5 1", "mfr", "pppmux"}, {1, 0, 0, 0, 0}},
        {"upi hdlc on a free-buffer-pool port", {0, 0, 0, ZVI_PKT_UPI_HDLC}, 0, 0, 0, {0, 0, 0, 1},
         V{"mfr", "pppmux"}, {}},
        {"tdi both", {}, ZVI_PKT_TDI_FR | ZVI_PKT_TDI_HDLC, 0, 0, {}, V{"fr 9", "hdlc 9 0", "mfr", "pppmux"},
         {0, 0, 0, 0, 1}},
        {"tdi served by type-7 mfr", {}, ZVI_PKT_TDI_FR | ZVI_PKT_TDI_HDLC, ZVI_PKT_MFR_TDM, 0, {},
         V{"mfr", "pppmux"}, {}},
        {"multichannel hdlc", {}, 0, 0, 0x4, {}, V{"hdlc 9 1", "mfr", "pppmux"}, {0, 0, 0, 0, 1}},
        {"multichannel frame relay", {}, 0, 0, 0x8, {}, V{"fr 9", "mfr", "pppmux"}, {}},
        {"every group, in order", {ZVI_PKT_UPI_HDLC, ZVI_PKT_UPI_FR, ZVI_PKT_UPI_HDLC, ZVI_PKT_UPI_FR}, ZVI_PKT_TDI_HDLC,
         0, 0, {}, V{"hdlc 5 1", "fr 6", "hdlc 7 1", "fr 8", "hdlc 9 1", "mfr", "pppmux"}, {1, 0, 1, 0, 1}},
    };
    ZVI_mch_global *mch = zvi::find<zvi::slot::MchGlobal>(0);
    ASSERT_NE(nullptr, mch);
    /* The UPI ports whose flag a case sets: POS ports, whose record then
       carries the flag as a high-speed POS port's does. */
    for (ZV_U32 p = 0; p < 4; p++) {
        ZV_port_upi pos{};
        pos.upi_mode = 1;
        pos.tx_characteristics = pos.rx_characteristics = ZV_UPI_MULTI_PHY;
        ASSERT_EQ(ZV_handle{0x0C100000u | p}, ZV_PortCreate(0, p, &pos)) << p;
    }
    for (const Case &k : cases) {
        steps = {};
        for (ZV_U32 p = 0; p < 4; p++)
            ZVI_UpiPortRecord(0, p)->fbp = k.fbp[p];
        std::copy(k.upi.begin(), k.upi.end(), global().upi_flags);
        global().tdi_flags = k.tdi;
        global().mfr_flags = k.mfr;
        mch->modes = k.mch;
        for (ZV_U32 g = 5; g <= 9; g++)
            group(g).hdlc_committed = 1; /* from an earlier commit */
        ASSERT_EQ(ZV_OK, ZVI_PktCommit(0)) << k.what;
        EXPECT_EQ(k.calls, steps.calls) << k.what;
        for (ZV_U32 g = 5; g <= 9; g++)
            EXPECT_EQ(k.committed[g - 5], group(g).hdlc_committed) << k.what << " group " << g;
    }
}

TEST_F(PktCommit, FirstFailureEndsTheCommit)
{
    const ObservedRows rows; /* recorders: they watch the commit's order only */
    global().upi_flags[0] = ZVI_PKT_UPI_FR | ZVI_PKT_UPI_HDLC;
    global().tdi_flags = ZVI_PKT_TDI_HDLC;
    using V = std::vector<std::string>;
    const std::pair<std::string, V> cases[] = {
        {"fr 5", V{"fr 5"}},
        {"hdlc 5 0", V{"fr 5", "hdlc 5 0"}},
        {"hdlc 9 1", V{"fr 5", "hdlc 5 0", "hdlc 9 1"}},
        {"mfr", V{"fr 5", "hdlc 5 0", "hdlc 9 1", "mfr"}},
        {"pppmux", V{"fr 5", "hdlc 5 0", "hdlc 9 1", "mfr", "pppmux"}},
    };
    for (const auto &[fail, calls] : cases) {
        steps = {};
        steps.fail = fail;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PKT_TCPT_ALLOCATION), ZVI_PktCommit(0)) << fail;
        EXPECT_EQ(calls, steps.calls) << fail;
        /* Set only by an HDLC commit that succeeded. */
        EXPECT_EQ(fail == "fr 5" || fail == "hdlc 5 0" ? 0u : 1u, group(5).hdlc_committed) << fail;
    }
}

TEST_F(PktCommit, TheGroupsOwnCommitsRun)
{
    /* The packet row's Frame Relay commit on groups without channels lays
       out nothing; an HDLC group without PHYs has no receive table to lay
       out, and the commit fails as a whole (the multilink steps are never
       configured). */
    global().upi_flags[1] = ZVI_PKT_UPI_FR;
    global().tdi_flags = ZVI_PKT_TDI_FR;
    EXPECT_EQ(ZV_OK, ZVI_PktCommit(0));
    EXPECT_EQ(0u, global().serial[6].fr_rcpt.bus);
    global().tdi_flags = ZVI_PKT_TDI_FR | ZVI_PKT_TDI_HDLC;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HDLC_RCPT_ALLOCATION), ZVI_PktCommit(0));
    EXPECT_EQ(0u, group(9).hdlc_committed);
}

} // namespace
