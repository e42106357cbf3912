// Every subsystem brought up together on one simulated chip, run and
// released: the road comes up, a frame and an event pass, the release
// leaves the registry consistent, and the same road comes up again with the
// same handles and gives back every host block the driver took for it
// (watched where the build can watch).
#define ZVI_SOURCE "../tests/full_road/test_full_road"
#include <gtest/gtest.h>

#include <cstring>

#include "support/full_road.h"
#include "support/invariants.h"
#include "zsim.h"

namespace {

class FullRoadLife : public FullRoadTest {};

TEST_F(FullRoadLife, ComesUpRunsAndReleasesWithNothingKept)
{
    ASSERT_TRUE(road().up());
    const zdrv_test::FullRoad::Handles first = road().h;
    ASSERT_TRUE(road().run());
    /* The bonding, PTP, PDCP and PWE3 objects answer on the running chip. */
    const zdrv_test::FullRoad::Handles &h = road().h;
    ZV_U32 state = 99;
    EXPECT_EQ(ZV_OK, ZV_GbondAtmLinkState(h.gbond_link, &state));
    EXPECT_EQ(0u, state) << "a new G.bond link is inhibited both ways";
    ZV_efm_bonding_group_stats es{};
    EXPECT_EQ(ZV_OK, ZV_EfmBondingGroupStatistics(h.efm_group, &es));
    ZV_ptp_port_stats ps{};
    EXPECT_EQ(ZV_OK, ZV_PtpStatistics(h.ptp_port, &ps));
    ZV_U32 count = 99;
    EXPECT_EQ(ZV_OK, ZV_PdcpCountGet(h.pdcp_agg, &count));
    EXPECT_EQ(0u, count) << "no PDU yet";
    ZV_pwe3_hash_member m{1, 40, 7};
    EXPECT_EQ(ZV_OK, ZV_Pwe3EgressHashMemberAdd(h.pwe3_agg, h.aal0_tx, &m));
    EXPECT_EQ(ZV_OK, ZV_Pwe3EgressHashMemberDelete(h.pwe3_agg, &m));
    ZV_stats_zmux_trans_pwe3_rx zs{};
    EXPECT_EQ(ZV_OK, ZV_TransPwe3ChannelRxStatisticsDebug(h.zmux_device, &zs));
    EXPECT_EQ(97u, zs.counter[0][1]) << "the receive hook's test value";
    ASSERT_TRUE(road().release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
    zsim::install_and_reset();

    /* The second road is watched: what the driver keeps for good it took
       on the first (tables resolved once, containers that keep their room). */
    zdrv_test::FullRoad again;
    zdrv_test::HostBlockWatch watch;
    ASSERT_TRUE(again.up());
    EXPECT_EQ(0, std::memcmp(&first, &again.h, sizeof first)) << "the same road gives the same handles";
    ASSERT_TRUE(again.run());
    ASSERT_TRUE(again.release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
    EXPECT_EQ("", watch.kept()) << "host blocks the driver kept after its release";
}

/* The iTDM road carries the main road's objects and the iTDM ones besides,
   and releases as cleanly. */
TEST_F(FullRoadLife, TheItdmRoadComesUpRunsAndReleasesWithNothingKept)
{
    use(zdrv_test::FullRoad::Variant::Itdm);
    ASSERT_TRUE(road().up());
    ASSERT_TRUE(road().release());
    zsim::install_and_reset();

    /* watched the second time, as above */
    use(zdrv_test::FullRoad::Variant::Itdm);
    zdrv_test::HostBlockWatch watch;
    ASSERT_TRUE(road().up());
    for (ZV_handle x : {road().h.itdm, road().h.itdm_tx, road().h.itdm_in, road().h.itdm_out, road().h.itdm_flow})
        EXPECT_NE(0u, x);
    EXPECT_NE(0u, road().h.pw_tx) << "the main road's objects are there too";
    ZV_U32 pending = 1;
    EXPECT_EQ(ZV_OK, ZV_IwItdmCmdPending(road().h.itdm_flow, &pending));
    EXPECT_EQ(0u, pending) << "no reliable command sent yet";
    ASSERT_TRUE(road().run());
    ASSERT_TRUE(road().release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
    EXPECT_EQ("", watch.kept()) << "host blocks the driver kept after its release";
}

} // namespace
