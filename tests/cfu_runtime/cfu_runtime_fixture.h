// The serial arbiter's CFU record of chip 0 as system init leaves it (from
// ZVI_SaInitialize, defaults applied), with helpers that build agent-arbiter
// entries and CFU entries through the AA and CFU operations themselves, as
// the serial allocation does at commit. commit_state() moves the registry
// to "after system commit".
#ifndef CFU_RUNTIME_FIXTURE_H
#define CFU_RUNTIME_FIXTURE_H

#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_cfu_reg.h"
#include "sa/sa_fixture.h"
#include "zsim_cfu.h"

class CfuRuntimeTest : public SaTest {
protected:
    void SetUp() override
    {
        SaTest::SetUp();
        ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
        cfu_ = sa()->cfu;
        aa_ = sa()->aa;
        ASSERT_EQ(ZV_OK, ZVI_CfuConfig(cfu_));
        raised().clear();
        chip.clear_writes();
    }

    zsim::Cfu &model() { return chip.block<zsim::Cfu>(); }
    ZV_U32 table(zsim::Cfu::Table t, ZV_U32 index) { return model().entry(t, index); }

    /* A receive AA entry (type 0) of `agents` agents, bound to its CFU block. */
    ZVI_aa_entry *rx_agent(ZV_U32 agents = 1)
    {
        ZVI_aa_entry *e = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_AaEntryCreate(aa_, ZVI_AA_TYPE_CFU_RX, &e, 0));
        EXPECT_EQ(ZV_OK, ZVI_AaEntryAlloc(aa_, e, agents, 0));
        EXPECT_EQ(ZV_OK, ZVI_CfuRxAaEntryAllocSet(cfu_, aa_, e));
        return e;
    }

    /* A transmit AA entry (type 1) of one agent. */
    ZVI_aa_entry *tx_agent()
    {
        ZVI_aa_entry *e = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_AaEntryCreate(aa_, ZVI_AA_TYPE_CFU_TX, &e, 0));
        EXPECT_EQ(ZV_OK, ZVI_AaEntryAlloc(aa_, e, 1, 0));
        return e;
    }

    /* A configured receive entry; allocated under `agent` when given. */
    ZVI_cfu_rx_entry *rx_port(ZV_U8 serial, ZV_U16 phy, ZVI_aa_entry *agent, ZV_U32 pce_mode = 0)
    {
        ZVI_cfu_rx_entry *e = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_CfuRxEntryCreate(cfu_, serial, phy, &e));
        ZVI_cfu_rx_entry_config c{};
        c.pce_mode = pce_mode;
        EXPECT_EQ(ZV_OK, ZVI_CfuRxEntryConfig(cfu_, e, &c));
        if (agent) {
            EXPECT_EQ(ZV_OK, ZVI_CfuRxEntryAlloc(cfu_, agent, e, 0));
        }
        return e;
    }

    ZVI_cfu_tx_entry *tx_port(ZV_U8 serial, ZV_U16 phy, ZVI_aa_entry *agent, ZV_U16 tod = 300)
    {
        ZVI_cfu_tx_entry *e = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_CfuTxEntryCreate(cfu_, serial, phy, &e));
        ZVI_cfu_tx_entry_config c{};
        c.tod_input_number = tod;
        c.requests_limit = 31;
        EXPECT_EQ(ZV_OK, ZVI_CfuTxEntryConfig(cfu_, e, &c));
        EXPECT_EQ(ZV_OK, ZVI_CfuTxEntryBuffersRequest(cfu_, e, 16));
        if (agent) {
            EXPECT_EQ(ZV_OK, ZVI_CfuTxEntryAlloc(cfu_, agent, e));
        }
        return e;
    }

    ZVI_cfu *cfu_ = nullptr;
    ZVI_aa *aa_ = nullptr;
};

#endif
