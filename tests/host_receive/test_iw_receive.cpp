// Interworking host channel receive: the simulated chip chains frames behind
// the channel's anchor with their receive headers; the interworking module's
// aggregation and port lookups are a small table here, as the interworking
// core's flow aggregations and ports would answer. (The log channel's
// receive runs on the interworking modules themselves: iw_log.)
#include "host_receive/host_receive_fixture.h"

#include <algorithm>

#include "core/system/zvi_modules.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_port_group.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "support/error_capture.h"

namespace {

using namespace zvi::fbp;

struct Flow {
    ZV_U32 valid, tag, type;
};
std::vector<Flow> flows;
ZV_status flow(ZV_U32, ZV_U32 index, ZVI_iw_flow_view *out)
{
    if (index >= flows.size())
        return ZV_STATUS_OF(ZV_ERR_NULL_PTR);
    *out = {flows[index].valid, flows[index].tag, flows[index].type};
    return ZV_OK;
}
ZV_status port(ZV_U32, ZV_U32 index, ZVI_iw_port_view *out)
{
    *out = {0x7000u + index, 0x48000000u | index, 0x40000000u | index};
    return ZV_OK;
}
const ZVI_iw_rx_ops kLookups{flow, port, nullptr, nullptr, nullptr};

class IwReceive : public ChainTest {
protected:
    static constexpr ZV_U8 kTdiHwId = 100; /* serial 48: a TDI port, no input channel */

    void SetUp() override
    {
        ChainTest::SetUp();
        flows = {{1, 0xF0, 0}, {1, 0xF1, 1}, {1, 0xF2, 5}, {0, 0xF3, 0}};
        iw_ = zvi::module_record("iw", [](ZVI_module_ops &m) { m.services.iw_rx = &kLookups; });
        guard_ = std::make_unique<zvi::ModuleOverride>(ZVI_MODULE_IW, &iw_);
        if (ZVI_iw_gap_size *gap = zvi::find<zvi::slot::IwGapSize>(0))
            gap->alignment = 1; /* the header at the data's start */
        /* The IW host channel: the first Tx record of its group; descriptor 0 its anchor. */
        const ZVI_channel_block *tx = zvi::find<zvi::slot::TxChannels>(0);
        ASSERT_NE(nullptr, tx);
        index_ = tx->group[ZVI_PORT_GROUP_IW_HOST].base;
        channel_ = zvi::find<zvi::slot::TxChannel>(0, index_);
        ASSERT_NE(nullptr, channel_);
        channel_->state |= ZVI_CH_STATE_EXISTS;
        channel_->host_io = ZVI_channel_host_io{};
        describe(0, 1, 0);
        Info::busy.update(host(0), 0);
        channel_->host_io.ring = host(0);
        channel_handle_ = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_IW_HOST, 0, index_);
        channel_->handle = channel_handle_;
        /* Its waiting count on virtual bus 23. */
        waiting_ = ZVI_host_malloc(0, ZVI_VBUS_IW_WAITING, 32, 32);
        ASSERT_NE(0u, waiting_);
        {
            /* The waiting counts are the IW host group's queue address
               table, which the interworking commit lays out; this fixture
               watches the receive alone and makes no interworking commit. */
            ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[ZVI_PORT_GROUP_IW_HOST];
            g.qat = waiting_;
            g.qat_bus = ZVI_get_zelbus_from_host(0, ZVI_VBUS_IW_WAITING, waiting_);
            if (g.tx_channels <= index_ - tx->group[ZVI_PORT_GROUP_IW_HOST].base)
                g.tx_channels = static_cast<ZV_U16>(index_ - tx->group[ZVI_PORT_GROUP_IW_HOST].base + 1);
        }
        /* Descriptors 1-11 wait on the queue node's FIFO. */
        for (ZV_U32 i = 1; i < kDescriptors; i++) {
            describe(i, 1, 0);
            Info::busy.update(host(i), 0);
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, fifo_[1], offset_[i], host(i), 1));
        }
        chain_ = rx().add_chain(zmm_, offset_[0], ZVI_MemoryBusOfVirtualBus(map_, ZVI_VBUS_IW_WAITING),
                                ZVI_get_zelbus_from_host(0, ZVI_VBUS_IW_WAITING, waiting_), 1, 0);
    }
    void TearDown() override
    {
        guard_.reset();
        ChainTest::TearDown();
    }
    zsim::HostIoRx::IwFrame frame(std::vector<ZV_U16> segments, zsim::HostIoRx::IwHeader h = {})
    {
        zsim::HostIoRx::IwFrame f{};
        f.fifo = fifo_[1];
        f.segments = std::move(segments);
        f.header = h;
        f.matrix = f.segments.size() > 1;
        return f;
    }
    ZV_status take(ZV_U16 n, bool info = true)
    {
        du_ = ZV_data_unit{};
        du_.type = ZV_DATA_TYPE_IW | (info ? ZV_DATA_TYPE_IW_INFO : 0);
        du_.segment = segments_.data();
        du_.segments = n;
        ret_ = ZV_iw_data_return{};
        du_.info = reinterpret_cast<uintptr_t>(&ret_);
        return ZV_HostReceive(channel_handle_, &du_);
    }

    ZVI_module_ops iw_{};
    std::unique_ptr<zvi::ModuleOverride> guard_;
    ZV_U32 index_ = 0;
    ZVI_channel_record *channel_ = nullptr;
    ZV_handle channel_handle_ = 0;
    uintptr_t waiting_ = 0;
    unsigned chain_ = 0;
    ZV_iw_data_return ret_{};
};

TEST_F(IwReceive, HeaderFieldsReachTheDataReturn)
{
    zsim::HostIoRx::IwHeader h{};
    h.flow = 1;
    h.iw_port = 7;
    h.value = 0x1234;
    h.interface = kTdiHwId;
    h.phy = 2;
    h.flags = 0x5;
    h.extra = 0x77;
    auto f = frame({100}, h);
    f.frame_flags = 1u << 9;
    ASSERT_TRUE(rx().chain(chain_, f));
    EXPECT_EQ(1u, zvl_be_load32(waiting_));

    ASSERT_EQ(ZV_OK, take(2));
    /* The unit's type comes back without the information bit. */
    EXPECT_EQ(ZV_U32{ZV_DATA_TYPE_IW}, du_.type);
    EXPECT_EQ((std::vector<ZV_U16>{100}), sizes());
    EXPECT_EQ(0x41u | 0x04u | 0x10u | 0x20u | 0x100u, ret_.valid);
    EXPECT_EQ(0xF1u, ret_.flow_agg_tag);
    EXPECT_EQ(0x7007u, ret_.iw_port_tag);
    EXPECT_EQ(0x1234u, ret_.value);
    EXPECT_EQ(48u, ret_.input_interface);
    EXPECT_EQ(0u, ret_.input_channel_tag);
    EXPECT_EQ((1u << 9) | (1u << 30) | (1u << 31), ret_.frame_flags);
    EXPECT_EQ(0x77u, ret_.extra);
    /* Flow type 1 reports the IW port tag in the control word, the value in the status. */
    EXPECT_EQ(0x7007u, du_.control);
    EXPECT_EQ(0x1234u, du_.status);
    EXPECT_EQ(0u, zvl_be_load32(waiting_));
    free_received();
    EXPECT_EQ(status_of(ZV_ERR_HST_NO_DATA_TO_GET), take(2));
}

TEST_F(IwReceive, ContinuationCarriesTheFirstFramesInformation)
{
    zsim::HostIoRx::IwHeader h{};
    h.flow = 0;
    h.interface = kTdiHwId;
    h.phy = 1;
    h.continuation = 3;
    ASSERT_TRUE(rx().chain(chain_, frame({10}, h)));
    zsim::HostIoRx::IwHeader other{};
    other.flow = 1;
    other.interface = kTdiHwId;
    for (int k = 0; k < 3; k++)
        ASSERT_TRUE(rx().chain(chain_, frame({ZV_U16(11 + k)}, other)));
    std::vector<ZV_U32> tags;
    for (int k = 0; k < 4; k++) {
        ASSERT_EQ(ZV_OK, take(1)) << k;
        tags.push_back(ret_.flow_agg_tag);
        free_received();
    }
    /* This frame and the two after it share the first header; the fourth reads its own. */
    EXPECT_EQ((std::vector<ZV_U32>{0xF0, 0xF0, 0xF0, 0xF1}), tags);
}

TEST_F(IwReceive, UnknownInputInterfaceAndTimeStampFrames)
{
    zvi::find<zvi::slot::Sa>(0)->profile[3].serial = 76;
    zsim::HostIoRx::IwHeader h{};
    h.flow = 0;
    h.interface = 3;
    h.phy = 0;
    ASSERT_TRUE(rx().chain(chain_, frame({10}, h)));
    ASSERT_EQ(ZV_OK, take(1));
    EXPECT_EQ(255u, ret_.input_interface);
    EXPECT_EQ(0u, ret_.valid & (0x20u | 0x08u));
    free_received();

    /* A time-stamp frame without the information bit: the buffers, nothing else. */
    auto f = frame({12}, h);
    f.info_bits = 1u << 27;
    ASSERT_TRUE(rx().chain(chain_, f));
    ASSERT_EQ(ZV_OK, take(1, false));
    EXPECT_EQ(1u, du_.used);
    EXPECT_EQ(0u, ret_.valid);
    free_received();
}

TEST_F(IwReceive, MatrixFrameAndItsErrors)
{
    feature(ZVI_DPS_FEATURE_MATRIX, true);
    zsim::HostIoRx::IwHeader h{};
    h.flow = 0;
    h.interface = kTdiHwId;
    ASSERT_TRUE(rx().chain(chain_, frame({40, 300, 20}, h)));
    ASSERT_EQ(ZV_OK, take(4));
    EXPECT_EQ((std::vector<ZV_U16>{40, 300, 20}), sizes());
    EXPECT_EQ(360u, du_.size);
    free_received();

    /* Too few segments: the rest goes back, the first descriptor still moves the anchor on. */
    ASSERT_TRUE(rx().chain(chain_, frame({40, 300, 20}, h)));
    const std::size_t before = on_fifo(1).size();
    EXPECT_EQ(status_of(ZV_ERR_HST_INSUFFICIENT_SEGMENTS_IN_DATA_UNIT), take(2));
    EXPECT_EQ(2u, du_.used);
    EXPECT_EQ(before + 3, on_fifo(1).size()); /* the old anchor, the second and the third */
    free_received();
    EXPECT_EQ(status_of(ZV_ERR_HST_NO_DATA_TO_GET), take(4));

    /* Fewer free buffers than the frame has descriptors: nothing is taken
       and the frame stays whole for the next call, as when the first
       descriptor finds none. */
    ASSERT_TRUE(rx().chain(chain_, frame({40, 300, 20}, h)));
    std::vector<void *> held;
    while (buffers()->free > 2)
        held.push_back(ZV_PoolAlloc(buffers_));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_HST_ADJUNCT_POOL_EMPTY), take(4));
        EXPECT_EQ(0u, du_.used);
        EXPECT_EQ(2u, buffers()->free) << "no buffer of the pool taken";
    }
    for (void *p : held)
        ASSERT_EQ(ZV_OK, ZV_PoolFree(buffers_, p));
    ASSERT_EQ(ZV_OK, take(4));
    EXPECT_EQ((std::vector<ZV_U16>{40, 300, 20}), sizes());
    free_received();
    feature(ZVI_DPS_FEATURE_MATRIX, false);
}

/* The words behind the anchor are the chip's: an anchor link, a matrix
   frame's pair or a link of its rest that leaves the buffer memory, or names
   the anchor or a descriptor of the frame again, is refused with ZV_ERR_ZDRV
   before anything of the frame is taken: no buffer leaves the pool, the
   waiting count stays, no descriptor of the frame changes or goes back, and
   the walk ends. The frame is taken whole once its words are right. */
TEST_F(IwReceive, CorruptedChainWordsAreRefusedWithoutLoss)
{
    feature(ZVI_DPS_FEATURE_MATRIX, true);
    zsim::HostIoRx::IwHeader h{};
    h.flow = 0;
    h.interface = kTdiHwId;
    ASSERT_TRUE(rx().chain(chain_, frame({40, 300, 20}, h)));
    const ZV_U32 first = Link::load(host(0));
    const uintptr_t first_bd = base_ + first;
    const ZV_U32 second = static_cast<ZV_U32>(ZVI_CalculateSecondBdAddress(first_bd, first_bd) - base_);
    const ZV_U32 third = Link::load(base_ + second);
    ASSERT_NE(0u, third);
    ASSERT_EQ(1u, Info::last.load(base_ + third));
    const ZV_U32 frame_bds[] = {first, second, third};

    constexpr ZV_U32 kLink = 0, kPair = 12; /* the word's byte in its descriptor */
    struct Row {
        const char *what;
        uintptr_t bd;
        ZV_U32 word, value;
        bool third_goes_on; /* the third descriptor loses its last bit */
    };
    const Row rows[] = {
        {"anchor link past the buffer memory", host(0), kLink, 0xFFFFFFF0u, false},
        {"anchor link to the anchor", host(0), kLink, offset_[0], false},
        {"pair past the buffer memory", first_bd, kPair,
         Pair::pack(Pair::distance(0xFFFFF), Pair::below(1), Pair::first_length(40)), false},
        {"pair naming the first descriptor", first_bd, kPair, Pair::pack(Pair::first_length(40)), false},
        {"a link back to the first descriptor", base_ + second, kLink, first, false},
        {"a link to itself", base_ + second, kLink, second, false},
        {"a link off a word", base_ + second, kLink, third + 2, false},
        {"a cycle of two descriptors", base_ + third, kLink, second, true},
    };
    const auto count_on_fifo = [&](ZV_U32 offset) {
        const std::vector<std::uint32_t> v = on_fifo(1);
        return std::count(v.begin(), v.end(), offset);
    };
    ZV_U32 buffer_before[3], info_before[3];
    for (ZV_U32 k = 0; k < 3; k++) {
        buffer_before[k] = Buffer::load(base_ + frame_bds[k]);
        info_before[k] = Info::load(base_ + frame_bds[k]);
    }
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const ZV_U32 kept = zvl_be_load32(r.bd + r.word);
        zvl_be_store32(r.bd + r.word, r.value);
        if (r.third_goes_on)
            Info::last.update(base_ + third, 0);
        const ZV_U32 free_before = buffers()->free;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZDRV), take(4));
        EXPECT_EQ(0u, du_.used);
        EXPECT_EQ(free_before, buffers()->free) << "no buffer taken";
        EXPECT_EQ(1u, zvl_be_load32(waiting_)) << "the frame still waits";
        for (ZV_U32 k = 0; k < 3; k++) {
            EXPECT_EQ(0, count_on_fifo(frame_bds[k])) << "descriptor " << k << " of the frame";
            EXPECT_EQ(buffer_before[k], Buffer::load(base_ + frame_bds[k])) << "descriptor " << k;
        }
        EXPECT_EQ(info_before[0], Info::load(first_bd));
        EXPECT_LE(count_on_fifo(offset_[0]), 1) << "the old anchor goes back at most once";
        zvl_be_store32(r.bd + r.word, kept);
        if (r.third_goes_on)
            Info::last.update(base_ + third, 1);
    }

    ASSERT_EQ(ZV_OK, take(4));
    EXPECT_EQ((std::vector<ZV_U16>{40, 300, 20}), sizes());
    EXPECT_EQ(0u, zvl_be_load32(waiting_));
    EXPECT_EQ(1, count_on_fifo(offset_[0]));
    EXPECT_EQ(1, count_on_fifo(second));
    EXPECT_EQ(1, count_on_fifo(third));
    free_received();
    feature(ZVI_DPS_FEATURE_MATRIX, false);
}

TEST_F(IwReceive, Refusals)
{
    zsim::HostIoRx::IwHeader h{};
    h.flow = 3; /* not in use */
    auto f = frame({10}, h);
    f.frame_flags = 1u << 7; /* a second flow aggregation */
    h.second_flow = 3;
    f.header = h;
    ASSERT_TRUE(rx().chain(chain_, f));
    EXPECT_EQ(status_of(ZV_ERR_IW_FLOW_UNINITIALIZED), take(1));
    free_received();
    /* The unit has no information record. */
    h.second_flow = 0;
    ASSERT_TRUE(rx().chain(chain_, frame({10}, h)));
    du_ = ZV_data_unit{};
    du_.type = ZV_DATA_TYPE_IW | ZV_DATA_TYPE_IW_INFO;
    du_.segment = segments_.data();
    du_.segments = 1;
    EXPECT_EQ(status_of(ZV_ERR_DATA_UNIT_INCOMPATIBLE), ZV_HostReceive(channel_handle_, &du_));
    free_received();
    /* A dry pool takes nothing. */
    ASSERT_TRUE(rx().chain(chain_, frame({10}, h)));
    std::vector<void *> held;
    while (buffers()->free > 0)
        held.push_back(ZV_PoolAlloc(buffers_));
    EXPECT_EQ(status_of(ZV_ERR_HST_ADJUNCT_POOL_EMPTY), take(1));
    EXPECT_EQ(0u, du_.used);
    for (void *p : held)
        ASSERT_EQ(ZV_OK, ZV_PoolFree(buffers_, p));
    EXPECT_EQ(ZV_OK, take(1));
    free_received();
}

TEST_F(IwReceive, ControlWordByWhatTheFlowTerminates)
{
    flows = {{1, 0xA0, 6}, {1, 0xA1, 6}, {1, 0xA2, 6}, {1, 0xB0, 1}, {1, 0xC0, 20}};
    struct Case {
        const char *name;
        ZV_U16 flow;
        ZV_U32 mode;
        ZV_U8 flags;
        ZV_U32 frame_flags;
        ZV_U32 control, status;
    };
    const Case cases[] = {
        {"IW port tag", 3, 0, 1, 0, 0x7004, 0x55},
        {"terminated: flow tag", 1, 1, 0, 0, 0xA1, 0},
        {"terminated: second flow tag", 1, 1 | 8, 0, 1u << 7, 0xA0, 0},
        {"terminated: input interface", 1, 4, 0, 0, 100u << 8, 0},
        {"terminated: port tag", 1, 0, 1, 0, 0x7004, 0x55},
        {"terminated: frame flags 15-13 choose the flow tag", 1, 0, 0, 1u << 14, 0xA1, 0},
        {"flow 2 with header flag 0: the status is the frame flags", 2, 1, 1, 0, 0xA2, 1u << 30},
        {"nothing to report", 4, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        channel_->host_termination = c.mode; /* what a host-queue binding leaves: 1, 4 or 9 */
        zsim::HostIoRx::IwHeader h{};
        h.flow = c.flow;
        h.interface = kTdiHwId;
        h.iw_port = 4;
        h.value = 0x55;
        h.flags = c.flags;
        auto f = frame({10}, h);
        f.frame_flags = c.frame_flags;
        ASSERT_TRUE(rx().chain(chain_, f));
        ASSERT_EQ(ZV_OK, take(1, false));
        EXPECT_EQ(c.control, du_.control);
        EXPECT_EQ(c.status, du_.status);
        free_received();
    }
}

TEST_F(IwReceive, FramesFromEthernetPortsNameTheirInputChannel)
{
    /* Hardware id 11 stands for serial 12, the receive side of Ethernet port 22;
       the Ethernet module places a PHY's receive channel at the PHY's offset
       in the port's channel group. */
    constexpr ZV_U32 kEnetHwId = 11, kPhy = 6;
    zvi::find<zvi::slot::Sa>(0)->profile[kEnetHwId].serial = 12;
    ZV_U32 api = 0;
    ASSERT_EQ(ZV_OK, ZVI_ApiPortIndex(0, kEnetHwId, &api));
    ASSERT_EQ(kEnetPort, api);
    const ZVI_channel_block *rx_block = zvi::find<zvi::slot::RxChannels>(0);
    ASSERT_NE(nullptr, rx_block);
    const ZV_U32 index = rx_block->group[ZVI_pg_pkt[api]].base + kPhy;
    ASSERT_LT(kPhy, rx_block->group[ZVI_pg_pkt[api]].limit);
    ZVI_channel_slot *slot = zvi::slot::RxChannel::slot(zvi::ChipContext::of(0), index);
    ASSERT_NE(nullptr, slot);
    slot->tag = 0xE22;

    zsim::HostIoRx::IwHeader h{};
    h.flow = 0;
    h.interface = kEnetHwId;
    h.phy = kPhy;
    ASSERT_TRUE(rx().chain(chain_, frame({10}, h)));
    ASSERT_EQ(ZV_OK, take(1));
    EXPECT_EQ(12u, ret_.input_interface);
    EXPECT_EQ(0x20u | 0x08u, ret_.valid & (0x20u | 0x08u));
    EXPECT_EQ(0xE22u, ret_.input_channel_tag);
    free_received();
}

} // namespace
