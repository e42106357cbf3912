// CFU run-time controls: receive agents (thresholds, priority profile,
// configuration exchange, agent commit), receive ports (drop priority, PCE,
// enable/disable), user-defined words before and after commit, the graceful
// transmit disable, statistics and displays.
#define ZVI_SOURCE "../tests/cfu_runtime/test_cfu_runtime"
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/zvi_display.h"
#include "cfu_runtime/cfu_runtime_fixture.h"
#include "zdrv_sa_services.h"
#include "core/zvi_registry_slots.h"

namespace {

using T = zsim::Cfu;
// The write log reports offsets within the window, so the ordering check in the port-disable test
// adds register offsets to this base: 0x6100 + 0x014 is the port-map data register and 0x6100 +
// 0x0C4 the disable command.
constexpr ZV_U32 kRxBuf = 0x6100; /* receive half in the window */

// Each agent owns 32 consecutive threshold words. Selector 8 + i holds the C and A pair of index
// i, and selector i holds D and B, so index 2 of agent 1 would have its C and A word at 1 * 32 +
// 10 = 42.
ZV_U32 drop_entry(ZV_U32 agent, ZV_U32 selector) { return agent * 32 + selector; }

} // namespace

/* ---- smart drop and auto pause ---------------------------------------------------- */

TEST_F(CfuRuntimeTest, SmartDropModeSelectsTheThresholdPairAndRewritesTheAgent)
{
    // The first agent taken from a fresh record gets block 0, which is why the table checks here
    // use agent 0 directly.
    ZVI_aa_entry *agent = rx_agent();
    ZVI_cfu_rx_agent &b = cfu_->rx->agents[agent->index];
    ASSERT_EQ(ZV_OK, ZVI_CfuSmartDropEnable(agent, 1, cfu_));
    // C and D are seeded on the host only. The next call must keep them and also carry them into
    // the chip words, because each word mixes one value from either pair.
    b.drop.c[2] = 7;
    b.drop.d[2] = 9;

    // Arguments are the index (2), the mode (1) and then A, B, C, D. Thresholds are stored in
    // units of 32, rounded down: 1000 / 32 gives 31 and 800 / 32 gives 25. The 5000 and 6000 must
    // be ignored in this mode.
    ASSERT_EQ(ZV_OK, ZVI_CfuSmartDropParamsModify(agent, cfu_, 2, 1, 1000, 800, 5000, 6000));
    EXPECT_EQ(31, b.drop.a[2]);
    EXPECT_EQ(25, b.drop.b[2]);
    EXPECT_EQ(7, b.drop.c[2]); /* mode 1 leaves C and D */
    EXPECT_EQ(9, b.drop.d[2]);
    /* The chip pairs them as (C << 8) | A and (D << 8) | B. */
    EXPECT_EQ((7u << 8) | 31u, table(T::kRxDropPriTh, drop_entry(0, 8 + 2)));
    EXPECT_EQ((9u << 8) | 25u, table(T::kRxDropPriTh, drop_entry(0, 2)));

    // Mode 2 takes only the last two values: 320 / 32 = 10 and 64 / 32 = 2. The zeros passed for A
    // and B must not overwrite the earlier 31 and 25.
    ASSERT_EQ(ZV_OK, ZVI_CfuSmartDropParamsModify(agent, cfu_, 2, 2, 0, 0, 320, 64));
    EXPECT_EQ(31, b.drop.a[2]); /* mode 2 leaves A and B */
    EXPECT_EQ(10, b.drop.c[2]);
    EXPECT_EQ(2, b.drop.d[2]);
    // The word is rebuilt from the host block, so the new C joins the A left by the mode 1 call:
    // (10 << 8) | 31 = 0x0A1F.
    EXPECT_EQ((10u << 8) | 31u, table(T::kRxDropPriTh, drop_entry(0, 8 + 2)));
}

TEST_F(CfuRuntimeTest, SmartDropEnableSwitchesTheAgentsFirstThresholds)
{
    ZVI_aa_entry *agent = rx_agent();
    ASSERT_EQ(ZV_OK, ZVI_CfuSmartDropEnable(agent, 1, cfu_));
    // Bit 30 of the agent's configuration word follows the enable flag. Both directions are
    // checked, so a version that only ever sets the bit would fail.
    EXPECT_EQ(1u, (table(T::kRxAgentConfig, 0) >> 30) & 1u);
    ASSERT_EQ(ZV_OK, ZVI_CfuSmartDropEnable(agent, 0, cfu_));
    EXPECT_EQ(0u, (table(T::kRxAgentConfig, 0) >> 30) & 1u);
    EXPECT_EQ(0u, cfu_->rx->agents[0].drop.drop_enable);
}

TEST_F(CfuRuntimeTest, AutoPauseEncodesThresholdsAndUnsetValues)
{
    ZVI_aa_entry *agent = rx_agent();
    // The pointer looks into the live host block, so the checks below see each later change
    // without fetching it again.
    const ZV_U32 *pause = cfu_->rx->agents[agent->index].pause;

    // Mode 2 sets values 0 and 1. They are stored in units of 32 but one step lower than plain
    // division: 1024 gives 31 rather than 32, and 960 gives 29 rather than 30.
    ASSERT_EQ(ZV_OK, ZVI_CfuAutoPauseParamsModify(agent, cfu_, 2, 0, 0, 1024, 960));
    EXPECT_EQ(31u, pause[0]);
    EXPECT_EQ(29u, pause[1]);
    // The four values share one word, with value 0 in the top byte and value 3 in the lowest. Only
    // the upper half, 0x1F1D0000, is compared because this call does not set values 2 and 3.
    EXPECT_EQ((31u << 24) | (29u << 16), table(T::kRxAgentPauseInt, 0) & 0xFFFF0000u);

    // Unset has no single code: value 0 becomes 255 while value 1 becomes 0.
    ASSERT_EQ(ZV_OK, ZVI_CfuAutoPauseParamsModify(agent, cfu_, 2, 0, 0, ZV_SYSCMD_PAUSE_UNSET, ZV_SYSCMD_PAUSE_UNSET));
    EXPECT_EQ(255u, pause[0]);
    EXPECT_EQ(0u, pause[1]);

    // Mode 1 sets the other pair in swapped order: the first threshold goes to value 3 and the
    // second to value 2. There is no step down here, so 640 / 32 is stored as 20.
    ASSERT_EQ(ZV_OK, ZVI_CfuAutoPauseParamsModify(agent, cfu_, 1, 640, ZV_SYSCMD_PAUSE_UNSET, 0, 0));
    EXPECT_EQ(20u, pause[3]);
    EXPECT_EQ(255u, pause[2]);
    EXPECT_EQ(255u, pause[0]); /* mode 1 leaves values 0 and 1 */
    // The whole word is now known, 0xFF00FF14, which also shows that the mode 2 half survived the
    // mode 1 write.
    EXPECT_EQ((255u << 24) | (0u << 16) | (255u << 8) | 20u, table(T::kRxAgentPauseInt, 0));
}

TEST_F(CfuRuntimeTest, AgentChangesRefuseAnEntryBeyondTheAgentBlocks)
{
    ZVI_aa_entry *agent = rx_agent();
    // Only the host entry is altered. Each call below has to check the index before using it to
    // reach an agent block, or it would touch memory outside the intended one.
    agent->index = 32;
    ZV_syscmd_port_priority_params prio{};
    ZVI_cfu_rx_agents_config config{};
    // All six calls run while the list is being built, in the order written, so a wrong status
    // from one does not stop the others from being exercised.
    const ZV_status results[] = {
        ZVI_CfuSmartDropParamsModify(agent, cfu_, 0, 3, 0, 0, 0, 0),
        ZVI_CfuAutoPauseParamsModify(agent, cfu_, 3, 0, 0, 0, 0),
        ZVI_CfuSetRxAgentPriority(agent, cfu_, &prio),
        ZVI_CfuSmartDropEnable(agent, 1, cfu_),
        ZVI_CfuRxAgentsConfig(cfu_, agent, &config),
        ZVI_CfuRxAgentsConfigGet(cfu_, agent, &config),
    };
    for (ZV_status s : results)
        EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), s);
    // The refusal has to come before the chip is touched, not after a partial update.
    EXPECT_TRUE(model().data_accesses(T::kRxAgentConfig) == 0);
}

/* ---- priority profile ------------------------------------------------------------- */

TEST_F(CfuRuntimeTest, PortPriorityProfileGoesToTheBlockAndTheAgent)
{
    ZVI_aa_entry *agent = rx_agent();
    ZV_syscmd_port_priority_params prio{};
    // The priority and the seven thresholds are all different, so a value stored in the wrong slot
    // shows up.
    prio.priority = 15;
    for (ZV_U32 i = 0; i < 7; i++)
        prio.thresholds[i] = static_cast<ZV_U16>(1000 + i);
    ASSERT_EQ(ZV_OK, ZVI_CfuSetRxAgentPriority(agent, cfu_, &prio));
    const ZVI_cfu_rx_agent &b = cfu_->rx->agents[0];
    EXPECT_EQ(15, b.priority.value);
    for (ZV_U32 i = 0; i < 7; i++) {
        EXPECT_EQ(1000 + i, b.priority.thresholds[i]);
        EXPECT_EQ(1000 + i, table(T::kRxAgentPri, i));
    }
    // The profile fills eight words per agent: thresholds in words 0 to 6 and the priority value
    // last, in word 7.
    EXPECT_EQ(15u, table(T::kRxAgentPri, 7));
}

/* ---- agents configuration --------------------------------------------------------- */

TEST_F(CfuRuntimeTest, AgentsConfigurationRoundTripsThroughThePauseEncodings)
{
    ZVI_aa_entry *agent = rx_agent();
    ZVI_cfu_rx_agents_config out{};
    // An allocated agent is not enough for a read; the get is refused until a configuration has
    // been stored.
    EXPECT_EQ(sa_status_of(ZV_ERR_AA_ENTRY_WRONG_STATE), ZVI_CfuRxAgentsConfigGet(cfu_, agent, &out));

    // Both arrays run from pause_0 to pause_5: the values given, and the values expected back
    // after encoding and decoding.
    struct Case {
        ZV_S32 in[6];
        ZV_S32 back[6];
    };
    // Encoding loses precision. 1024 is kept as 31 and read back as 31 * 32 + 7 = 999, and 100
    // drops to the multiple 96. In the last row 31 is less than one unit: pause_2 reads back as 0,
    // but pause_3 reads back as -1, because a stored 0 there means unset. pause_4 and pause_5 show
    // the same difference with 7.
    const Case cases[] = {
        {{1024, 100, 640, 64, 800, 16}, {999, 96, 640, 64, 800, 16}},
        {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}},
        {{7, 64, 31, 31, 7, 7}, {7, 64, 0, -1, 0, -1}},
    };
    for (const Case &c : cases) {
        ZVI_cfu_rx_agents_config in{};
        in.drop_enable = 1;
        // Unlike the pause values, these fields pass through unscaled: a division by 32 would turn
        // this 4 into 0.
        in.a[3] = 4;
        in.e[7] = 0x1234;
        in.priority_value = 5;
        in.priority_thresholds[6] = 777;
        in.pause_0 = c.in[0], in.pause_1 = c.in[1], in.pause_2 = c.in[2];
        in.pause_3 = c.in[3], in.pause_4 = c.in[4], in.pause_5 = c.in[5];
        in.zmm = 3;
        in.zmm_fifo = 45;
        ASSERT_EQ(ZV_OK, ZVI_CfuRxAgentsConfig(cfu_, agent, &in));
        ASSERT_EQ(ZV_OK, ZVI_CfuRxAgentsConfigGet(cfu_, agent, &out));
        const ZV_S32 back[6] = {out.pause_0, out.pause_1, out.pause_2, out.pause_3, out.pause_4, out.pause_5};
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(c.back[i], back[i]) << "pause_" << i << " of " << c.in[i];
        EXPECT_EQ(1u, out.drop_enable);
        EXPECT_EQ(4, out.a[3]);
        EXPECT_EQ(0x1234, out.e[7]);
        EXPECT_EQ(5, out.priority_value);
        EXPECT_EQ(777, out.priority_thresholds[6]);
        EXPECT_EQ(3, out.zmm);
        EXPECT_EQ(45, out.zmm_fifo);
    }
    EXPECT_EQ(0u, model().data_accesses(T::kRxAgentConfig)); /* nothing written to the chip */
}

TEST_F(CfuRuntimeTest, AgentEntryCommitWritesEveryAgentOfTheBlock)
{
    ZVI_aa_entry *agent = rx_agent(2);
    EXPECT_EQ(sa_status_of(ZV_ERR_AA_ENTRY_WRONG_STATE), ZVI_CfuRxAaEntryCommit(cfu_, agent)); /* not configured */

    ZVI_cfu_rx_agents_config in{};
    in.zmm = 2;
    in.zmm_fifo = 17;
    ASSERT_EQ(ZV_OK, ZVI_CfuRxAgentsConfig(cfu_, agent, &in));
    ASSERT_EQ(ZV_OK, ZVI_CfuRxAaEntryCommit(cfu_, agent));
    // Both agents of the entry receive the same word, 0x80000211 here: bit 31, zmm 2 from bit 8
    // up, and zmm_fifo 17 in the low bits.
    for (ZV_U32 g = 0; g < 2; g++)
        EXPECT_EQ(0x80000000u | (2u << 8) | 17u, table(T::kRxAgentConfig, g)) << "agent " << g;
    // The commit stops at the entry's own agent count and leaves the neighbouring block alone.
    EXPECT_EQ(0u, table(T::kRxAgentConfig, 2));

    // The entry is still configured, so this refusal shows that commit needs the allocated state
    // as well.
    agent->state &= static_cast<ZV_U8>(~ZVI_AA_ENTRY_ALLOCATED);
    EXPECT_EQ(sa_status_of(ZV_ERR_AA_ENTRY_WRONG_STATE), ZVI_CfuRxAaEntryCommit(cfu_, agent));
}

/* ---- drop priority and PCE ------------------------------------------------------------ */

TEST_F(CfuRuntimeTest, DropPriorityBelongsToThePceWhenItsModeIsSet)
{
    ZVI_aa_entry *agent = rx_agent();
    ZVI_cfu_rx_entry *pce = rx_port(5, 0, agent, 2);
    // Building the port may itself write to the chip, so the log is emptied to make the check
    // below cover only the refused call.
    chip.clear_writes();
    EXPECT_EQ(sa_status_of(ZV_ERR_CFU_DROP_PRIORITY_SET_BY_PCE), ZVI_CfuSetRxDropPriority(cfu_, pce, 6));
    EXPECT_EQ(0, pce->pce_priority);
    EXPECT_TRUE(chip.writes().empty());

    ZVI_cfu_rx_entry *plain = rx_port(6, 0, agent, 0);
    ASSERT_EQ(ZV_OK, ZVI_CfuSetRxDropPriority(cfu_, plain, 6));
    EXPECT_EQ(6, plain->pce_priority);
    // A port owns eight words in this table, and its drop priority sits from bit 8 up in word 6.
    EXPECT_EQ(6u << 8, table(T::kRxPort, plain->cfu_port_num * 8 + 6));

    ZVI_cfu_rx_entry *raw = nullptr;
    // Created but never configured, which is the state the setter must refuse.
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryCreate(cfu_, 7, 0, &raw));
    EXPECT_EQ(sa_status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuSetRxDropPriority(cfu_, raw, 1));
}

TEST_F(CfuRuntimeTest, PceSettingsMarkTheUserDefinedWordByMode)
{
    ZVI_cfu_rx_entry *e = rx_port(5, 0, nullptr);
    // Bit 0 is a witness: the mode changes may touch bit 18 but must keep the rest of the word.
    e->user_defined = 0x1;
    struct Case {
        ZV_U32 mode;
        ZV_U32 bit18_before, bit18_after;
    };
    // The rows depend on their order, since each starts from the bit the previous one left. Modes
    // 2 and 3 set bit 18, mode 0 clears it, and mode 1 keeps it, which is why mode 1 appears once
    // with the bit set and once with it clear.
    const Case cases[] = {{2, 0, 1}, {1, 1, 1}, {0, 1, 0}, {1, 0, 0}, {3, 0, 1}};
    for (const Case &c : cases) {
        ASSERT_EQ(c.bit18_before, (e->user_defined >> 18) & 1u) << "mode " << c.mode;
        ZVI_cfu_rx_pce_settings s{};
        s.pce_mode = c.mode;
        s.parser_start = 40;
        s.pce_set_index = 0x3FF;
        s.pce_priority = 5; /* not taken by the settings */
        ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryPceSettingsSet(e, &s));
        EXPECT_EQ(c.bit18_after, (e->user_defined >> 18) & 1u) << "mode " << c.mode;
        EXPECT_EQ(1u, e->user_defined & 1u);
    }
    // The get reflects the last row, mode 3. The priority still reads 0 although 5 was passed
    // every time, because it has its own setter.
    ZVI_cfu_rx_pce_settings got{};
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryPceSettingsGet(e, &got));
    EXPECT_EQ(3u, got.pce_mode);
    EXPECT_EQ(40, got.parser_start);
    EXPECT_EQ(0x3FF, got.pce_set_index);
    EXPECT_EQ(0, got.pce_priority);

    ZVI_cfu_rx_pce_settings words{};
    words.pce_user_defined[0] = 0xA;
    words.pce_user_defined[3] = 0xD;
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryPceUDSet(e, &words));
    ZV_U32 out[4] = {};
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryPceUDGet(e, out));
    EXPECT_EQ(0xAu, out[0]);
    EXPECT_EQ(0xDu, out[3]);
    EXPECT_TRUE(chip.writes().empty()); /* host copy only */

    ZVI_cfu_rx_entry *raw = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryCreate(cfu_, 9, 0, &raw));
    EXPECT_EQ(sa_status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuRxEntryPceSettingsSet(raw, &words));
    EXPECT_EQ(sa_status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuRxEntryPceUDGet(raw, out));
}

TEST_F(CfuRuntimeTest, EntryUpdateWantsAnAllocatedPortAndPceBypassGoesOff)
{
    // Configured but not allocated, so it has no place under an agent and the update is refused.
    ZVI_cfu_rx_entry *loose = rx_port(5, 0, nullptr);
    EXPECT_EQ(sa_status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuRxEntryUpdate(cfu_, loose, 0));

    ZVI_cfu_rx_entry *e = rx_port(6, 2, rx_agent());
    // The host field is written directly, bypassing the setter, so only the update can have
    // carried the value to the chip.
    e->user_defined = 0xCAFE;
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryUpdate(cfu_, e, 1));
    EXPECT_EQ(0xCAFEu, table(T::kRxPort, e->cfu_port_num * 8));
    // The port map is indexed by the serial's base plus the phy, here phy 2, and each position
    // holds the CFU port number.
    EXPECT_EQ(e->cfu_port_num, table(T::kRxPortMap, cfu_->rx->serial_base[6] + 2));

    ASSERT_EQ(ZV_OK, ZVI_CfuPceBypassDisable(cfu_));
    EXPECT_EQ(0u, cfu_->rx->pce.bypass);
    // The low three bits become 6: bit 0 clear and the two bits above it set.
    EXPECT_EQ(3u << 1, model().reg(T::kRxPceIfMode) & 0x7u);
}

/* ---- user-defined words ---------------------------------------------------------------- */

TEST_F(CfuRuntimeTest, UserDefinedWordsStayOnTheHostBeforeCommit)
{
    ZVI_cfu_rx_entry *rx = rx_port(5, 0, rx_agent());
    ZVI_cfu_tx_entry *tx = tx_port(5, 0, tx_agent());
    chip.clear_writes();
    const ZV_U32 w = 0x12345678;
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryUDSet(0, rx, &w));
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryUDSet(0, tx, &w));
    EXPECT_TRUE(chip.writes().empty());
    ZV_U32 r = 0, t = 0;
    // With nothing written to the chip, these reads can return the word only from the host
    // entries.
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryUDGet(0, rx, &r));
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryUDGet(0, tx, &t));
    EXPECT_EQ(w, r);
    EXPECT_EQ(w, t);
}

TEST_F(CfuRuntimeTest, UserDefinedWordsReachTheChipAfterCommit)
{
    ZVI_cfu_rx_entry *rx = rx_port(5, 0, rx_agent());
    ZVI_cfu_tx_entry *tx = tx_port(5, 0, tx_agent());
    // From here on the same set and get calls use the chip; before this point they would stop at
    // the host copy.
    commit_state();
    const ZV_U32 w = 0xA5A50001;
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryUDSet(0, rx, &w));
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryUDSet(0, tx, &w));
    EXPECT_EQ(w, table(T::kRxPort, rx->cfu_port_num * 8));
    // The word is the first of its port's group in both tables, but the groups differ in size:
    // eight words per receive port and four per transmit port.
    EXPECT_EQ(w, table(T::kTxPortStatic, tx->cfu_port_num * 4));
    EXPECT_EQ(w, rx->user_defined);

    /* A get reads the chip, even when the host copy differs. */
    model().set_entry(T::kRxPort, rx->cfu_port_num * 8, 0x77);
    model().set_entry(T::kTxPortStatic, tx->cfu_port_num * 4, 0x88);
    ZV_U32 r = 0, t = 0;
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryUDGet(0, rx, &r));
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryUDGet(0, tx, &t));
    EXPECT_EQ(0x77u, r);
    EXPECT_EQ(0x88u, t);
    // Reading does not refresh the host copy, so the two may differ until the next set.
    EXPECT_EQ(w, rx->user_defined);

    /* Without the serial arbiter's record there is no register half to use. */
    ZVI_sa_registry *record = sa();
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Sa>(ZVI_SITE, 0, nullptr));
    EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), ZVI_CfuRxEntryUDGet(0, rx, &r));
    EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), ZVI_CfuTxEntryUDSet(0, tx, &w));
    // The record goes back before the last check, so that the check meets an entry in the wrong
    // state and not an absent record.
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Sa>(ZVI_SITE, 0, record));

    ZVI_cfu_tx_entry *raw = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryCreate(cfu_, 9, 0, &raw));
    EXPECT_EQ(sa_status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuTxEntryUDGet(0, raw, &t));
}

/* ---- receive port enable and disable ------------------------------------------------------ */

TEST_F(CfuRuntimeTest, DisablingAReceivePortUnmapsThePhyBeforeTheCommand)
{
    ZVI_cfu_rx_entry *e = rx_port(5, 3, rx_agent());
    // Captured up front because the disable overwrites the map position that links this phy to its
    // port.
    const ZV_U32 position = cfu_->rx->serial_base[5] + 3, port = e->cfu_port_num;
    chip.clear_writes();
    // The final argument selects disable (0) or enable (1), and 40 ends up in the command word
    // from bit 19 up.
    ASSERT_EQ(ZV_OK, ZVI_CfuRxPortEnable(cfu_, cfu_->rx->registers, e, 40, 0));
    // 511 marks a phy that is mapped to no port.
    EXPECT_EQ(511u, table(T::kRxPortMap, position));
    // One bit per port, 32 ports to a word: port 37 would be bit 5 of word 1.
    EXPECT_EQ(1u, (table(T::kRxPortDropDisable, port / 32) >> (port % 32)) & 1u);
    EXPECT_EQ((40u << 19) | 0xC2000080u, model().reg(T::kRxPortDisableDpsStatus));
    ASSERT_EQ(1u, model().rx_ports_disabled().size());
    EXPECT_EQ(port, model().rx_ports_disabled()[0]);

    /* Order: the port-map data write of 511 comes before the command. */
    int map_at = -1, cmd_at = -1, i = 0;
    // Only the first match of each kind is kept, so later writes to the same registers cannot
    // change the order that is compared.
    for (const zsim::Access &a : chip.writes()) {
        if (a.offset == kRxBuf + 0x014 && a.value == 511 && map_at < 0)
            map_at = i;
        if (a.offset == kRxBuf + 0x0C4 && cmd_at < 0)
            cmd_at = i;
        i++;
    }
    // Both positions must have been found first; a map write left at -1 would pass the comparison
    // below by accident.
    ASSERT_GE(map_at, 0);
    ASSERT_GE(cmd_at, 0);
    EXPECT_LT(map_at, cmd_at);

    // Enabling reverses both steps: the phy maps to its port again and the port's drop-disable bit
    // is cleared.
    ASSERT_EQ(ZV_OK, ZVI_CfuRxPortEnable(cfu_, cfu_->rx->registers, e, 40, 1));
    EXPECT_EQ(port, table(T::kRxPortMap, position));
    EXPECT_EQ(0u, (table(T::kRxPortDropDisable, port / 32) >> (port % 32)) & 1u);
}

TEST_F(CfuRuntimeTest, AReceivePortThatNeverStopsFailsTheDisable)
{
    ZVI_cfu_rx_entry *e = rx_port(5, 0, rx_agent());
    model().rx_port_disable().never();
    EXPECT_EQ(sa_status_of(ZV_ERR_CFU_RX_PORT_DISABLE_FAILED), ZVI_CfuRxPortEnable(cfu_, cfu_->rx->registers, e, 0, 0));
    // The wait is bounded: it gives up after 1000 polls and reports the failure instead of
    // hanging.
    EXPECT_EQ(1000u, model().rx_port_disable_polls());
}

/* ---- graceful transmit disable ------------------------------------------------------------- */

TEST_F(CfuRuntimeTest, GracefulDisableDrainsIntoTheInputThenRestoresThePort)
{
    ZVI_cfu_tx_entry *e = tx_port(5, 0, tx_agent(), 300);
    // The disable is tested against chip state, so the user-defined word set below must reach the
    // chip and not stop at the host entry.
    commit_state();
    const ZV_U32 port = e->cfu_port_num, agent = e->agent_num;
    const ZV_U32 ud = 0xFFF20001; /* bit 17 set, bit 16 clear */
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryUDSet(0, e, &ud));
    ASSERT_EQ(ZV_OK, ZVI_CfuRegTxPortEnable(cfu_->tx->registers, agent, port, 1));
    model().set_entry(T::kTxPortDynamic, 2 * port, 5); /* five data units still in the port */
    // A delayed answer makes the disable actually wait for the port to drain.
    model().tx_drain().answer_after(3);
    chip.clear_writes();

    ASSERT_EQ(ZV_OK, ZVI_CfuTxPortGracefulDisable(0, cfu_->tx->registers, e, 1, 0, 0, 0x155));

    /* The time-of-day input went to the drain input and came back. */
    const auto tod = chip.writes_to(zsim::REGISTERS, zsim::Cfu::kBase + 0x03C);
    ASSERT_EQ(2u, tod.size());
    EXPECT_EQ(0x155u, tod[0].value);
    EXPECT_EQ(300u, tod[1].value);
    EXPECT_EQ(300u, table(T::kTxTodConfig, port));
    EXPECT_EQ(300, e->tod_input_number);
    /* The user-defined word while draining, then back. */
    const auto words = chip.writes_to(zsim::REGISTERS, zsim::Cfu::kBase + 0x01C);
    ASSERT_EQ(2u, words.size());
    // While draining, the top twelve bits 0xFFF give way to the drain input 0x155, bit 17 is
    // cleared and bit 16 set, and the low bits stay. 0xFFF20001 therefore becomes 0x15510001.
    EXPECT_EQ((0x155u << 20) | (1u << 16) | 0x1u, words[0].value);
    EXPECT_EQ(ud, words[1].value);
    EXPECT_EQ(ud, e->user_defined);
    /* Port off, dynamic data cleared. */
    EXPECT_EQ(0u, (table(T::kTxAgentPortsEnable, agent) >> (port % 32)) & 1u);
    EXPECT_EQ(0u, table(T::kTxPortDynamic, 2 * port));
}

TEST_F(CfuRuntimeTest, AFailedDrainLeavesTheChipOnTheDrainInputButTheHostEntryIntact)
{
    ZVI_cfu_tx_entry *e = tx_port(5, 0, tx_agent(), 300);
    commit_state();
    const ZV_U32 port = e->cfu_port_num, agent = e->agent_num;
    const ZV_U32 ud = 0x00020000;
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryUDSet(0, e, &ud));
    ASSERT_EQ(ZV_OK, ZVI_CfuRegTxPortEnable(cfu_->tx->registers, agent, port, 1));
    model().set_entry(T::kTxPortDynamic, 2 * port, 5);
    // The port never reports empty, which forces the error path after the drain input has already
    // been programmed.
    model().tx_drain().never();

    EXPECT_EQ(sa_status_of(ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE),
              ZVI_CfuTxPortGracefulDisable(0, cfu_->tx->registers, e, 1, 0, 0, 0x155));
    EXPECT_EQ(0x155u, table(T::kTxTodConfig, port));
    // A port that may still hold data is left enabled; it is switched off only once the drain
    // succeeds.
    EXPECT_EQ(1u, (table(T::kTxAgentPortsEnable, agent) >> (port % 32)) & 1u);
    EXPECT_EQ(ud, table(T::kTxPortStatic, port * 4)); /* no drain mark left behind */
    // The host entry must keep 300, because the chip now holds 0x155 and the retry has no other
    // source for the port's own input.
    EXPECT_EQ(300, e->tod_input_number);
    EXPECT_EQ(ud, e->user_defined);

    /* A retry once the port drains brings the port's own input back. */
    model().tx_drain().reset();
    ASSERT_EQ(ZV_OK, ZVI_CfuTxPortGracefulDisable(0, cfu_->tx->registers, e, 1, 0, 0, 0x155));
    EXPECT_EQ(300u, table(T::kTxTodConfig, port));
    EXPECT_EQ(ud, table(T::kTxPortStatic, port * 4));
}

/* ---- statistics ----------------------------------------------------------------------------------- */

TEST_F(CfuRuntimeTest, EntryStatisticsMirrorTheCountersAndResetsClearBothSides)
{
    ZVI_cfu_rx_entry *rx = rx_port(5, 0, rx_agent());
    ZVI_cfu_tx_entry *tx = tx_port(5, 0, tx_agent());
    const ZV_U32 rp = rx->cfu_port_num, tp = tx->cfu_port_num;
    model().set_entry(T::kTxPortStatistics, tp, 11);
    model().set_entry(T::kTxPortStatistics, tp + 0x200, 12);
    model().set_entry(T::kRxPortAcceptStatistics, rp, 21);
    // Close to the 32-bit limit on purpose, to set up the wrap tested below.
    model().set_entry(T::kRxPortDropStatistics, rp, 0xFFFFFFF0u);

    ZVI_cfu_port_statistics s{};
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryStatistics(cfu_, tx, &s));
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryStatistics(cfu_, rx, &s));
    EXPECT_EQ(11u, s.tx_port.low);
    EXPECT_EQ(12u, s.tx_port_200.low);
    EXPECT_EQ(21u, s.rx_accept_port.low);
    EXPECT_EQ(0xFFFFFFF0u, s.rx_drop_port.low);
    // A reading lower than the previous one is taken as a wrap: after 0xFFFFFFF0, a 5 raises high
    // to 1 and leaves low at 5. The caller must pass the same structure each time, since it holds
    // the previous reading.
    model().set_entry(T::kRxPortDropStatistics, rp, 5);
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryStatistics(cfu_, rx, &s));
    EXPECT_EQ(1u, s.rx_drop_port.high);
    EXPECT_EQ(5u, s.rx_drop_port.low);

    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryStatisticsReset(cfu_, rx, &s));
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryStatisticsReset(cfu_, tx, &s));
    EXPECT_EQ(0u, table(T::kRxPortAcceptStatistics, rp));
    EXPECT_EQ(0u, table(T::kRxPortDropStatistics, rp));
    EXPECT_EQ(0u, table(T::kTxPortStatistics, tp + 0x200));
    const ZVI_cfu_port_statistics zero{};
    // The receive and transmit resets each clear their own part of the shared structure, so it is
    // all zero only after both.
    EXPECT_EQ(0, std::memcmp(&zero, &s, sizeof s));
}

TEST_F(CfuRuntimeTest, InternalSwitchStatisticsNeedAnInternalSwitchEntry)
{
    ZVI_cfu_tx_entry *tx = tx_port(5, 0, tx_agent());
    ZVI_cfu_intsw_statistics s{};
    ZVI_cfu_intsw_port_statistics r{};
    EXPECT_EQ(sa_status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuIntswEntryStatistics(cfu_, tx, &s));
    EXPECT_EQ(sa_status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuIntswEntryStatisticsReset(cfu_, tx, &r));

    ZVI_aa_entry *irx = rx_agent();
    ZVI_cfu_intsw_reference reference{};
    reference.rx_aa_entry = irx;
    // The reference is what marks a transmit entry as internal switch; its receive agent selects
    // the counters to read.
    tx->intsw_reference = &reference;
    const ZV_U32 a = irx->index;
    model().set_entry(T::kRxIntswStatisticsA, 8 * a + 2, 40);
    model().set_entry(T::kRxIntswStatisticsB, a + 0x300, 50);
    ASSERT_EQ(ZV_OK, ZVI_CfuIntswEntryStatistics(cfu_, tx, &s));
    // Table A has eight words per agent, and its word 2 lands in counter 8 + 2. The table B word
    // at agent + 0x300 lands in counter 32.
    EXPECT_EQ(40u, s.counter[8 + 2].low);
    EXPECT_EQ(50u, s.counter[32].low);

    // Stale host values are planted so that the reset is seen to clear the caller's structure as
    // well as the chip.
    r.tx_port.low = 9;
    r.intsw.counter[33].low = 9;
    ASSERT_EQ(ZV_OK, ZVI_CfuIntswEntryStatisticsReset(cfu_, tx, &r));
    EXPECT_EQ(0u, table(T::kRxIntswStatisticsB, a + 0x300));
    EXPECT_EQ(0u, r.tx_port.low);
    EXPECT_EQ(0u, r.intsw.counter[33].low);
    // The reference lives on this test's stack, so the entry must not keep pointing to it after
    // return.
    tx->intsw_reference = nullptr;
}

/* ---- displays ---------------------------------------------------------------------------------------- */

TEST_F(CfuRuntimeTest, DevicePrintoutsCarryTheHostFieldsAndTheRegisters)
{
    ZVI_cfu_tx_entry *tx = tx_port(5, 0, tx_agent(), 300);
    ZVI_cfu_rx_entry *rx = rx_port(5, 0, rx_agent());
    // The commit puts the host settings into the registers, so the register part of the printout
    // has matching values to show.
    ASSERT_EQ(ZV_OK, ZVI_CfuCommit(cfu_, aa_));
    static char buffer[16384];
    // The buffer is static and later read as a C string, so it is cleared to provide a terminator
    // after the printed text.
    std::memset(buffer, 0, sizeof buffer);
    ZV_display_destination d{0, nullptr, buffer, sizeof buffer};
    ZVI_DumpInitialize(&d);
    ZVI_CfuTxDeviceDisplay(ZVL_RegBaseGet(0), tx, 0);
    ZVI_CfuRxDeviceDisplay(ZVL_RegBaseGet(0), rx, 0);
    ZVI_CfuHwDisplay(cfu_, 0, ZVL_RegBaseGet(0));
    // Detaches the output before the local destination goes out of scope.
    ZVI_DumpInitialize(nullptr);
    const std::string out(buffer);
    char title[80];
    // The title splits the port number into agent and position, 32 ports to an agent: port 37
    // would print as agent 1, port 5.
    std::snprintf(title, sizeof title, "TX Cfu port %u registers - Agent %u, %u port of agent", tx->cfu_port_num,
                  tx->cfu_port_num / 32u, tx->cfu_port_num % 32u);
    // The input 300 is 0x12c and is expected twice, once under the host field's name and once
    // under the register's. The FIFO size 0x10 is the 16 buffers requested by tx_port.
    for (const char *text : {"tod_input_number: 0x0000012c", "Tod input number: 0x0000012c",
                             "requested_fifo_size: 0x00000010", "RX Cfu port 0 registers", "pce_user_defined[3]",
                             "Zelbus Central FIFO UNIT", "Tx Serial Arbiter Enable: 0x00000001",
                             "Wait base: 0x00000281", "Wait config[7]: 0x00000040",
                             "Port dynamic data", "Pause agent "})
        EXPECT_NE(std::string::npos, out.find(text)) << text;
    EXPECT_NE(std::string::npos, out.find(title)) << title;
}
