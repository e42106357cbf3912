// The ATM commit against a small model of its layout: from the channel
// counts (T, R, F), the limits, the modes and the ports' facts, which tables
// exist, how many descriptors each pool holds, and what the thread-arbiter
// slots carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "atm/atm_fixture.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sched.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "layer_2/atm/core/zvi_atm_policer.h"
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
    EXPECT_EQ(0u, a->upi[0].oam) << "the stand-in firmware runs OAM fault management in host mode";
}

/* The port record's OAM byte is set only when OAM fault management is not in
   host mode: the full OAM feature (55) runs it in host mode, the reduced one
   (62) alone in reduced mode, and a chip with neither has no OAM record, which
   counts as host mode. */
TEST_F(AtmCommit, OamByteUnlessOamRunsInHostMode)
{
    const struct {
        const char *what;
        std::vector<unsigned> missing;
        ZV_U8 oam;
    } cases[] = {
        {"host mode", {}, 0},
        {"reduced mode", {55}, 1},
        {"no OAM fault management", {55, 62}, 0},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(up(&config_, c.missing)) << c.what;
        groups()[0].tx_channels = 3;
        atm()->upi[0] = ZVI_atm_upi_port{1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, nullptr};
        ASSERT_EQ(ZV_OK, ZVI_AtmCommit(0)) << c.what;
        EXPECT_EQ(c.oam, atm()->upi[0].oam) << c.what;
        ZV_DriverRelease();
    }
}

/* Every active group's slots 2 and 22 name the policer's UPC and statistics
   tables; a UPI port in hash mode with member statistics entries (limit 11)
   gets the member statistics table in its slot 7, and the TDM hash brings
   global slot 71 with it. */
TEST_F(AtmCommit, PolicerAndMemberStatisticsSlots)
{
    config_.policer_limit_1 = 4; /* cell-switching UPC tables */
    config_.policer_limit_2 = 3; /* statistics extension entries */
    ASSERT_TRUE(up(&config_));
    ZVI_atm_record *a = atm();
    groups()[0].tx_channels = 3;
    groups()[0].rx_channels = 2;
    /* ports 0 and 1 in hash mode, single PHY, in TA groups 1 and 3 (2 is the TDM ports') */
    a->upi[0] = ZVI_atm_upi_port{1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, nullptr};
    a->upi[1] = ZVI_atm_upi_port{1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 3, nullptr};
    limits()[0].word[11] = 5;
    /* TDM port 2 with one ATM device in hash mode */
    ZVI_atm_device tdm{};
    tdm.lookup_mode = 1;
    a->tdm_ports = 1u << 2;
    a->tdm_chain_first = 1u << 2;
    a->tdm[2] = &tdm;
    /* TA slot 103 (32 x 3 + 7) is another table's too: it must keep what it holds */
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    (void)ZVI_TaResBSet(ta, 32 * 3 + 7, 0xDEAD0);
    ZVI_MemoryTestAllocLog(1);
    ASSERT_EQ(ZV_OK, ZVI_AtmCommit(0));

    const auto *policer = static_cast<const ZVI_atm_policer *>(a->policer);
    ASSERT_NE(nullptr, policer);
    ASSERT_NE(0u, policer->upct.bus);
    ASSERT_NE(0u, policer->stats.bus);
    for (ZV_U32 g : {1u, 2u, 3u}) {
        EXPECT_EQ(policer->upct.bus, slot(32 * g + 2)) << "TA group " << g;
        EXPECT_EQ(policer->stats.bus, slot(32 * g + 22)) << "TA group " << g;
    }

    /* the pool: entries 1 to 5 of 16 bytes behind the entry 0 nobody takes */
    ASSERT_NE(0u, a->member_stats.bus);
    uintptr_t start = 0;
    ZV_U32 size = 0;
    ASSERT_TRUE(ZVI_MemoryTestBlockOf(a->member_stats.host, &start, &size));
    EXPECT_EQ(a->member_stats.host, start);
    EXPECT_EQ(5u * 16u + 16u, size);
    ZVI_MemoryTestAllocLog(0);
    EXPECT_EQ(a->member_stats.bus, slot(32 * 1 + 7));
    EXPECT_EQ(a->hash_bus[0], slot(32 * 1 + 10));
    EXPECT_EQ(0xDEAD0u, slot(32 * 3 + 7)) << "port 1 has no member statistics entries";
    EXPECT_EQ(a->hash_bus[1], slot(32 * 3 + 10));
    EXPECT_EQ(a->hash_bus[4], slot(74));
    EXPECT_EQ(a->member_stats.bus, slot(71));
    a->tdm[2] = nullptr;
}

/* Without the policer's firmware features there is no policer: slots 2 and
   22 are written 0. */
TEST_F(AtmCommit, NoPolicerNoPolicerTables)
{
    ASSERT_TRUE(up(&config_, {20, 84}));
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    (void)ZVI_TaResBSet(ta, 32 + 2, 0xDEAD0);
    (void)ZVI_TaResBSet(ta, 32 + 22, 0xDEAD0);
    groups()[0].tx_channels = 3;
    atm()->upi[0] = ZVI_atm_upi_port{1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, nullptr};
    ASSERT_EQ(ZV_OK, ZVI_AtmCommit(0));
    EXPECT_EQ(nullptr, atm()->policer);
    EXPECT_EQ(0u, slot(32 + 2));
    EXPECT_EQ(0u, slot(32 + 22));
}

} // namespace
