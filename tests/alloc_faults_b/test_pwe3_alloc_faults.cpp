// The CESoP system create and the PWE3 channel creates of a pseudowire CES
// line under memory faults: each host allocation, then each chip allocation
// of each bank, is failed in turn. Every refusal leaves the heaps, the
// resource table and what the channel takes besides (the queue nodes'
// buffer and ring pools, the device's time-slot pools and channel counts)
// as they were, and the create that succeeds gives a channel that deletes
// cleanly (a deleted channel's handle goes to the end of the free handles,
// so the index is not compared).
#include <gtest/gtest.h>

#include <string>

#include "support/alloc_faults.h"
#include "iw_cesop/cesop_fixture.h"
#include "layer_2/trans/zvi_trans.h"

namespace {

namespace af = zdrv_test::alloc_faults;

class Pwe3AllocFaults : public CesopTest {
protected:
    void TearDown() override
    {
        af::disarm();
        CesopTest::TearDown();
    }
    /* TDM port 5 with its CES device, CESoP of the TDM interface with 2 ABS
       entries and one OOBC flow. */
    void bring_up()
    {
        ASSERT_TRUE(up(true, true));
        ASSERT_TRUE(line());
        ASSERT_EQ(ZV_OK, feature(tdm(2, 1)));
    }
    std::string line_state() const
    {
        const ZVI_qnode_record *tx = ZVI_RegistryQnodeGet(tx_node_);
        const ZVI_tdi_trans_device *d = ZVI_RegistryDeviceTransGet(0, 5 + 1287);
        std::string s = "buffers " + std::to_string(tx->body.host.buffer_slot->free) +
                        ", rings " + std::to_string(tx->body.host.ring_slot->free) +
                        ", channels " + std::to_string(d->res.tx_channels[0]) + "/" +
                        std::to_string(d->res.rx_channels[0]) + ", slots";
        for (const ZVI_trans_tsat_pool *p : {&d->res.tx_pool[0], &d->res.rx_pool[0]})
            for (ZV_U32 i = 0; i < p->count; i++)
                s += " " + std::to_string(p->words[i]);
        return s;
    }
};

TEST_F(Pwe3AllocFaults, CesopSystemGivesEverythingBackAtEachFault)
{
    bring_up();
    ZV_iw_sys_cesop c{0, 64};
    const af::Subject s{"CESoP system", [&] { return ZV_IwSystemCreate(0, ZV_IW_SYSTEM_CESOP, &c); },
                        ZV_IwSystemDelete};
    (void)af::fail_host(s);
    (void)af::fail_each_bank(s);
}

TEST_F(Pwe3AllocFaults, ChannelsGiveEverythingBackAtEachFault)
{
    bring_up();
    ASSERT_EQ(ZVI_CESOP_SYSTEM_HANDLE, system());
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_U32 slots[] = {1, 2};
    ZV_ch_trans_pwe3 c{};
    c.num_slots = 2;
    c.slots = slots;
    c.payload_size = 32;
    const af::Subject subjects[] = {
        {"PWE3 transmit channel",
         [&] {
             c.jitter_buffer_size = 8 | ZV_TRANS_PWE3_JITTER_OPTION;
             return ZV_ChannelCreate(8, device_, tx_node_, 1, ZVI_CH_PWE3_TRANS, &c);
         },
         ZV_ChannelDelete, false, [this] { return line_state(); }},
        {"PWE3 receive channel", [&] { return ZV_ChannelCreate(7, device_, rx_node_, 0, ZVI_CH_PWE3_TRANS, &c); },
         ZV_ChannelDelete, false, [this] { return line_state(); }},
    };
    for (const af::Subject &s : subjects) {
        (void)af::fail_host(s);
        (void)af::fail_each_bank(s);
    }
}

} // namespace
