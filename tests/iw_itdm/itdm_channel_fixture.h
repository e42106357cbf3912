// ItdmTest with an iTDM device on TDM port 4 (committed at the system
// commit) and one flow, and the calls that make, bind and find its channels.
//
//     class MyTest : public ItdmChannels {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(ready());
//         ZV_handle tx = channel(1, config(2, 0, 0, 40));
//         ASSERT_EQ(ZV_OK, bind_tx(tx, flow_));
//     }
#ifndef ITDM_CHANNEL_FIXTURE_H
#define ITDM_CHANNEL_FIXTURE_H

#include "itdm_fixture.h"
#include "zdrv_iw_binding.h"
#include "zsim_tgu.h"

// Brings an iTDM chip up to one TDM-to-packet aggregation and its flow, then offers short calls to
// make channels on the port 4 device and bind them. SetUp sets the flags that the base class reads
// during bring-up, and ready() fills agg_ and flow_, so flow() and cmd_bus() mean nothing before
// it succeeds. The address helpers read the registry record afresh on each call. kReady is the
// value word 3 and word 11 of a command entry hold after the commit.
constexpr ZV_U32 kReady = 0x10000u;

class ItdmChannels : public ItdmTest {
protected:
    void SetUp() override
    {
        // The flags are read later, inside bring_up, so setting them here is early enough.
        ItdmTest::SetUp();
        itdm_port_ = itdm_device_ = true;
    }
    ::testing::AssertionResult ready()
    {
        if (auto r = bring_up(); !r)
            return r;
        agg_ = tdm2sfp(ingress(kMinFlowId + 1));
        if (ZV_ERROR_P(agg_))
            return ::testing::AssertionFailure() << "aggregation " << std::hex << agg_;
        flow_ = flow_of(agg_);
        return ::testing::AssertionSuccess();
    }
    static ZV_ch_trans_itdm config(ZV_U8 slots = 4, ZV_U8 first = 0, ZV_U8 frame = 0, ZV_U16 location = 0,
                                   ZV_U8 man_mode = 0)
    {
        ZV_ch_trans_itdm c{};
        c.num_slots = slots, c.first_slot = first, c.frame_index = frame, c.location = location;
        c.channel_id = 0x55, c.man_mode = man_mode;
        return c;
    }
    ZV_handle channel(ZV_U32 direction, ZV_ch_trans_itdm c)
    {
        return ZV_ChannelCreate(0x24, device_handle(4), iw_node_, direction, ZV_CHANNEL_ITDM, &c);
    }
    ZV_status bind_rx(ZV_handle ch, ZV_handle agg)
    {
        ZV_rx_binding_itdm b{agg};
        return ZV_IwRxBindingCreate(ch, system_, iw_node_, &b);
    }
    ZV_status bind_tx(ZV_handle ch, ZV_handle flow)
    {
        ZV_tx_binding_itdm b{flow};
        return ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_ITDM, &b);
    }
    ZVI_itdm_flow &flow() { return record().flow[zvi::handle_index(flow_)]; }
    // Entries come in 128-byte groups of eight, receive words first and transmit words 64 bytes
    // on: v = 10 with tx gives 128 + 4 * (2 + 16) = 200.
    uintptr_t cpt(ZV_U32 v, bool tx) { return record().table[ZVI_ITDM_GCPT].host + 128 * (v >> 3) + 4 * ((v & 7) + (tx ? 16 : 0)); }
    zsim::Tgu &tgu() { return chip.block<zsim::Tgu>(); }
    ZV_U32 cmd_bus(ZV_U32 w) { return record().table[ZVI_ITDM_CMD].bus + 64 * zvi::handle_index(flow_) + 4 * w; }

    ZV_handle agg_ = 0, flow_ = 0;
};

#endif
