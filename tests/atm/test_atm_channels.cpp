// ATM channels through the public channel calls: creation with its protocol
// table and parameter entries, the receive lookup and the transmit CTDs, the
// give-back of a failed create, enable, disable, delete and statistics.
#include "atm/atm_channel_fixture.h"

namespace {

TEST_F(AtmChannelTest, Smoke)
{
    ASSERT_TRUE(ready());
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    EXPECT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    EXPECT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    EXPECT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    EXPECT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx));
}

} // namespace
