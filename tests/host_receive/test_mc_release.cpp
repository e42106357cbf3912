// The release of a replicated buffer's descriptor through the multicast
// module: the release counter is raised with the chip's atomic increment,
// and only the release of the last copy gives the shared buffer back, before
// the descriptor.
#include "host_receive/host_receive_fixture.h"

#include <utility>
#include <vector>

#include "iw/multicast/zvi_iw_multicast.h"

namespace {

class McRelease : public ChainTest {
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        bd_ = ZVI_host_malloc(0, ZVI_VBUS_FBP, 32, 32);
        header_ = ZVI_host_malloc(0, zmm_, 16, 256); /* a buffer starts on 256 bytes */
        element_ = ZVI_host_malloc(0, ZVI_VBUS_FBP, 64, 64);
        ASSERT_TRUE(bd_ && header_ && element_);
        header_bus_ = ZVI_get_zelbus_from_host(0, zmm_, header_);
        zvl_be_store32(bd_ + 16, header_bus_ | 0x5A); /* the low byte is not the address */
        zvl_be_store32(header_, fifo_[0] << 20);
        zvl_be_store32(header_ + 4, static_cast<ZV_U32>(element_ - base_));
        token_ = zmm_model().on_put([this](unsigned, unsigned f, std::uint32_t e) { puts_.emplace_back(f, e); });
    }
    void TearDown() override
    {
        zmm_model().drop_put_observer(token_);
        ChainTest::TearDown();
    }

    uintptr_t bd_ = 0, header_ = 0, element_ = 0;
    ZV_U32 header_bus_ = 0;
    unsigned token_ = 0;
    std::vector<std::pair<unsigned, std::uint32_t>> puts_;
};

TEST_F(McRelease, OnlyTheLastCopyGivesTheBufferBack)
{
    using Puts = std::vector<std::pair<unsigned, std::uint32_t>>;
    const std::uint32_t bd = static_cast<std::uint32_t>(bd_ - base_);
    const std::uint32_t element = static_cast<std::uint32_t>(element_ - base_);

    zvl_be_store32(header_ + 8, 0x00030001u);
    ASSERT_EQ(ZV_OK, ZVI_IwMcBuffersFree(0, bd_, fifo_[1], zmm_));
    EXPECT_EQ(0x00030002u, zvl_be_load32(header_ + 8));
    EXPECT_EQ((Puts{{fifo_[1], bd}}), puts_) << "the descriptor only";

    puts_.clear();
    ASSERT_EQ(ZV_OK, ZVI_IwMcBuffersFree(0, bd_, fifo_[1], zmm_));
    EXPECT_EQ(0x00030003u, zvl_be_load32(header_ + 8));
    EXPECT_EQ((Puts{{fifo_[0], element}, {fifo_[1], bd}}), puts_) << "the buffer, then the descriptor";
}

TEST_F(McRelease, RefusedBufferPutKeepsTheDescriptor)
{
    zvl_be_store32(header_ + 8, 0x00010000u);
    zvl_be_store32(header_ + 4, static_cast<ZV_U32>(element_ - base_) + 4); /* not 8-byte aligned */
    EXPECT_TRUE(ZV_ERROR_P(ZVI_IwMcBuffersFree(0, bd_, fifo_[1], zmm_)));
    EXPECT_TRUE(puts_.empty());
}

} // namespace
