// The ATM commit against a small model of its layout: from the channel
// counts (T, R, F), the limits, the modes and the ports' facts, which tables
// exist, how many descriptors each pool holds, and what the thread-arbiter
// slots carry.
#include <gtest/gtest.h>

#include <cstdint>

#include "atm/atm_fixture.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sched.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "support/error_capture.h"
#include "zvl_access.h"

namespace {

/* What a configuration should give. */
struct Config {
    const char *what;
    ZV_U16 T, R, F;
    ZV_U16 S;           /* limit 6, on holder 4 */
    ZV_U32 extra;
    ZV_U16 ubr;
    ZV_U32 pm;
    ZV_U32 modes = 0x1C;
    ZV_U16 q = 0;       /* limit 10 */
};

struct Model {
    bool rcpt, rx_stats, tx_stats, timestamps, ext_header, l2iwt;
    int64_t tcpt, n32, n48, n128;
};

Model model(const Config &c)
{
    Model m{};
    m.rcpt = c.R > 0;
    m.rx_stats = (c.modes & 4) && c.R > 0;
    m.tx_stats = (c.modes & 8) != 0;
    m.timestamps = (c.modes & 1) && c.R > 0;
    m.ext_header = (c.modes & 0x10) != 0;
    m.l2iwt = c.R > 0;
    m.tcpt = int64_t{c.T} + 1 - c.F;
    m.n32 = m.tcpt + c.extra - 8 * int64_t{c.S};
    m.n48 = c.S ? c.S + int64_t{c.extra} : 0;
    m.n128 = c.ubr;
    return m;
}

ZV_U32 nodes(const ZVI_atm_desc_list &l)
{
    ZV_U32 n = 0;
    for (const ZVI_atm_desc_node *p = l.head; p; p = p->next)
        n++;
    return n;
}

class AtmCommit : public AtmTest {
protected:
    /* System init with the configuration, then the ATM commit alone. */
    ZV_status run(const Config &c)
    {
        EXPECT_TRUE(up(&config_)) << std::hex << status();
        ZVI_atm_record *a = atm();
        a->modes = c.modes;
        a->extra_ctds = c.extra;
        a->mq_ubr_plus = c.ubr;
        a->pm_entries = c.pm;
        groups()[0].tx_channels = c.T;
        groups()[0].rx_channels = c.R;
        groups()[0].atm_extra = c.F;
        limits()[4].word[6] = c.S;
        limits()[5].word[10] = c.q;
        return ZVI_AtmCommit(0);
    }
    static ZV_U32 slot(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k); }
};

TEST_F(AtmCommit, LayoutAgainstTheModel)
{
    const Config cases[] = {
        {"receive count 0", 10, 0, 0, 0, 0, 0, 0},
        {"the 32-byte pool computes to 0", 15, 4, 0, 2, 0, 0, 0},
        {"T + 1 - F = 20 and S = 2: pools of 4 and 2", 21, 4, 2, 2, 0, 0, 0},
        {"extra CTDs enlarge both pools, 128-byte blocks", 9, 9, 0, 1, 5, 3, 0},
        {"statistics and extended header off, time stamps on", 7, 5, 0, 0, 0, 0, 0, 0x1},
        {"PM entries", 3, 3, 0, 0, 0, 0, 3},
    };
    for (const Config &c : cases) {
        ASSERT_EQ(ZV_OK, run(c)) << c.what;
        const ZVI_atm_record &a = *atm();
        const Model m = model(c);
        EXPECT_EQ(m.rcpt, a.rcpt.bus != 0) << c.what;
        EXPECT_EQ(m.rx_stats, a.rx_stats.bus != 0) << c.what;
        EXPECT_EQ(m.tx_stats, a.tx_stats.bus != 0) << c.what;
        EXPECT_EQ(m.timestamps, a.timestamps.bus != 0) << c.what;
        EXPECT_EQ(m.ext_header, a.ext_header.bus != 0) << c.what;
        EXPECT_EQ(m.l2iwt, a.l2iwt.bus != 0) << c.what;
        EXPECT_EQ(m.tcpt > 0, a.tcpt.bus != 0) << c.what;
        EXPECT_NE(0u, a.qat.bus) << c.what; /* always */
        EXPECT_EQ(m.n32, nodes(a.ctd[ZVI_ATM_CTD_32])) << c.what;
        EXPECT_EQ(m.n48, nodes(a.ctd[ZVI_ATM_CTD_48])) << c.what;
        EXPECT_EQ(m.n128, nodes(a.ctd[ZVI_ATM_CTD_128])) << c.what;
        EXPECT_EQ(m.n32 * 32 + m.n48 * 48 + m.n128 * 128,
                  int64_t{a.ctd[0].size} + a.ctd[1].size + a.ctd[2].size) << c.what;
        /* the nodes of a pool name consecutive descriptors of its size */
        if (m.n48 > 1) {
            const ZVI_atm_desc_node *n = a.ctd[ZVI_ATM_CTD_48].head;
            EXPECT_EQ(a.ctd[ZVI_ATM_CTD_48].pool, n->offset) << c.what;
            EXPECT_EQ(n->offset + 48, n->next->offset) << c.what;
        }
        /* the CTD area the scheduling unit walks starts at the first pool made */
        const ZV_U32 first = a.ctd[0].pool ? a.ctd[0].pool : a.ctd[1].pool ? a.ctd[1].pool : a.ctd[2].pool;
        EXPECT_EQ(first, zvi::find<zvi::slot::Scheduler>(0)->ctd_base) << c.what;
        if (m.rcpt) {
            EXPECT_EQ(0x0D00u, zvl_be_load16(a.rcpt.host + 24)) << c.what;
        }
        /* PM free lists: 0 -> 1 -> ... -> -1 on both sides */
        for (const ZVI_atm_pm_side *side : {&a.tx_pm, &a.rx_pm}) {
            if (!c.pm) {
                EXPECT_EQ(-1, side->head) << c.what;
                continue;
            }
            EXPECT_EQ(0, side->head) << c.what;
            EXPECT_EQ(int(c.pm) - 1, side->tail) << c.what;
            for (ZV_U32 i = 0; i < c.pm; i++)
                EXPECT_EQ(i + 1 < c.pm ? i + 1 : 0xFFFFFFFFu, side->shadow[i].word[2]) << c.what;
        }
        ZV_DriverRelease();
    }
}

TEST_F(AtmCommit, RefusedCounts)
{
    struct Case {
        Config c;
        ZV_U32 code;
    } cases[] = {
        {{"eight CTDs per MQ block exceed the channels", 3, 1, 0, 1, 0, 0, 0}, ZV_ERR_ATM_CTD_ALLOCATION},
        {{"more channels without TCPT than channels", 3, 1, 6, 0, 0, 0, 0}, ZV_ERR_ATM_TCPT_ALLOCATION},
        {{"a pool beyond 4 GB", 3, 1, 0, 0, 0xF0000000u, 0, 0}, ZV_ERR_ATM_CTD_ALLOCATION},
    };
    for (const Case &k : cases) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(k.code), run(k.c)) << k.c.what;
        EXPECT_EQ(1u, errors.size()) << k.c.what;
        ZV_DriverRelease();
    }
}

TEST_F(AtmCommit, QtdsNeedTheirFirmwareFeature)
{
    Config c{"QTDs", 3, 1, 0, 0, 0, 0, 0, 0x1C, 4};
    ASSERT_TRUE(up(&config_, {143}));
    limits()[5].word[10] = 4;
    groups()[0].tx_channels = c.T;
    EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZVI_AtmCommit(0));
    EXPECT_EQ(0u, atm()->qtd.pool);
    ZV_DriverRelease();

    ASSERT_EQ(ZV_OK, run(c));
    EXPECT_EQ(4u, atm()->qtd.count);
    EXPECT_EQ(4u, nodes(atm()->qtd));
    EXPECT_EQ(atm()->qtd.head->offset + 192, atm()->qtd.head->next->offset);
}

TEST_F(AtmCommit, LookupTablesOfTheUpiPortsAndTheirSlots)
{
    ASSERT_TRUE(up(&config_));
    ZVI_atm_record *a = atm();
    groups()[0].tx_channels = 3;
    groups()[0].rx_channels = 2;
    /* port 0: table mode with VP lookup, 4 PHYs; port 1: direct mode 9;
       port 2: a ZMUX interface in table mode with 6 PHYs from limit 8 */
    a->upi[0] = ZVI_atm_upi_port{1, 0, 0, 0, 3, 0, 0, 1, 0, 0, 1, nullptr};
    a->upi[1] = ZVI_atm_upi_port{1, 0, 1, 1, 0, 0, 9, 0, 1, 0, 0, nullptr};
    a->upi[2] = ZVI_atm_upi_port{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 3, nullptr};
    limits()[2].word[8] = 6;
    ASSERT_EQ(ZV_OK, ZVI_AtmCommit(0));

    EXPECT_EQ(4u, a->vprt_entries[0]);
    for (ZV_U32 i = 0; i < 4; i++)
        EXPECT_EQ(1u, zvl_be_load32(a->vprt[0] + 8 * i)) << i;
    EXPECT_EQ(4u, a->vp_keys[0]);
    EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(a->vp[0] + 4 * (4 * 4096 - 1)));
    EXPECT_EQ(a->vp_bus[0], slot(32 * 1 + 14));
    EXPECT_EQ(a->vprt_bus[0], slot(32 * 1 + 11));

    EXPECT_EQ(1u, a->vprt_direct[1]);
    EXPECT_EQ(65536u, a->vprt_entries[1]);
    EXPECT_EQ(0xFFFFu, zvl_be_load16(a->vprt[1]));
    EXPECT_EQ(0xFFFFu, zvl_be_load16(a->vprt[1] + 2 * 65535));
    EXPECT_EQ(a->vprt_bus[1], slot(11));

    EXPECT_EQ(6u, a->vprt_entries[2]);
    EXPECT_EQ(6u, a->phy_count[2]);
    EXPECT_EQ(a->vprt_bus[2], slot(32 * 3 + 11));

    /* every group in use gets the channel tables and its PHY statistics */
    for (ZV_U32 g : {0u, 1u, 2u}) {
        ASSERT_EQ(1u, a->group[g].in_use) << g;
        const ZV_U32 base = 32 * a->upi[g].ta_group;
        EXPECT_EQ(a->tcpt.bus, slot(base + 1)) << g;
        EXPECT_EQ(a->rcpt.bus, slot(base + 3)) << g;
        EXPECT_EQ(a->qat.bus, slot(base + 0)) << g;
        EXPECT_EQ(a->group[g].phy_stats.bus, slot(base + 12)) << g;
        EXPECT_NE(0u, a->group[g].phy_stats.bus) << g;
    }
    EXPECT_EQ(1u, a->phy_count[1]); /* single PHY on both sides */
    EXPECT_NE(0u, a->group[1].phy_ext_stats.bus);
    EXPECT_EQ(0u, a->group[3].in_use);
    EXPECT_EQ(1u, a->upi[0].oam);
}

} // namespace
