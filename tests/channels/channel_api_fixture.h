// The generic channel API on the real module table: the committed ATM chip of
// the ATM channel tests (an ATM device on TDM line 5, a host queue node, four
// channels a direction), whose AAL5 channels the tests make through
// ZV_ChannelCreate and watch through the records, the device's counts and
// the public calls.
//
//     class MyTest : public ChannelApiTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(bring_up());                 // the chip committed, the device enabled
//         ZV_handle ch = aal5_channel(1, 40);      // transmit, VPI 0 VCI 40
//         EXPECT_EQ(qnode_, record_of(ch).qnode);
//     }
#ifndef CHANNEL_API_FIXTURE_H
#define CHANNEL_API_FIXTURE_H

#include <vector>

#include "atm/atm_channel_fixture.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_device.h"
#include "support/error_capture.h"

class ChannelApiTest : public AtmChannelTest {
protected:
    ::testing::AssertionResult bring_up(Setup s = {})
    {
        s.channels = 4;
        return ready(s);
    }
    ZV_handle aal5_channel(ZV_U16 direction, ZV_U16 vci) { return create(direction, ZVI_CH_AAL5, &aal5(0, vci)); }

    static ZVI_channel_block &block(bool tx)
    {
        ZVI_registry_chip &c = zvi::ChipContext::of(0).block();
        return tx ? c.tx_channels : c.rx_channels;
    }
    static ZVI_channel_record &record_of(ZV_handle channel)
    {
        return block(zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL).slots[zvi::handle_index(channel)].record;
    }
    /* The live records of a direction. */
    static ZV_U32 live(bool tx)
    {
        const ZVI_channel_block &b = block(tx);
        ZV_U32 n = 0;
        for (ZV_U32 i = 0; i < b.count; i++)
            n += (b.slots[i].record.state & ZVI_CH_STATE_EXISTS) ? 1 : 0;
        return n;
    }
    /* The device's channel counts {all, transmit, receive}. */
    static std::vector<ZV_U32> counts()
    {
        const ZVI_device_record *d = zvi::find<zvi::slot::Device>(0, zvi::handle_index(device_handle()));
        return d ? std::vector<ZV_U32>{d->channels, d->tx_channels, d->rx_channels} : std::vector<ZV_U32>{};
    }
    static ZV_U32 disabled(ZV_handle channel)
    {
        ZV_U32 out = 0xBAD;
        EXPECT_EQ(ZV_OK, ZV_ChannelStatus(channel, ZV_CHANNEL_STATUS_DISABLED, &out));
        return out;
    }
};

#endif
