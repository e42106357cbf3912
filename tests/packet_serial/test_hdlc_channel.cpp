// HDLC channels through the generic channel calls: create by flow mode and
// queue node (the receive entry, the transmit entry words, shared FTDs),
// what a refused or failed create leaves, disable (the flow-mode-0 stop the
// firmware confirms or not), modify, the move of a mixed FTD's queue, and
// delete with the descriptor walk (and its retry after a full FIFO).
#include "packet_serial/serial_fixture.h"
#include "support/fifo_knobs.h"

#include "core/host_io/zvi_bd.h"
#include "core/zvi_family.h"
#include "layer_2/packet/hdlc/zvi_hdlc_parts.h"
#include "zdrv_host_send.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_switching.h"
#include "zdrv_iw_system.h"
#include "zsim_psu.h"
#include "zsim_semaphores.h"

namespace {

using zdrv_test::ErrorCapture;

class Hdlc : public SerialTest {
protected:
    ZV_handle create(ZV_U32 k, ZV_handle node, ZV_U16 dir, ZV_ch_hdlc cfg)
    {
        return ZV_ChannelCreate(9, handle(k), node, dir, ZVI_CH_HDLC, &cfg);
    }
    struct Snapshot {
        std::array<ZV_U32, 3> ftd;
        ZV_U32 rx_used, tx_used;
        ZV_handle rx_channel, tx_channel;
        ZV_U8 queues;
        ZV_U32 block;
        ZV_U32 iw_fifo;
        ZV_U32 rings;
        bool operator==(const Snapshot &) const = default;
    };
    Snapshot snapshot(ZV_U32 k)
    {
        const ZVI_serial_device &d = serial(k);
        return {ftd_heads(), in_use(false), in_use(true), d.rx_channel, d.tx_channel,
                d.head.eqos_mask, d.head.eqos_block, fifo_count(iw_fifo_), ZVI_RegistryQnodeGet(host_)->pool2->free};
    }
};

TEST_F(Hdlc, ReceiveEntry)
{
    ZVI_serial_device &d = hdlc_device(2, 1);
    d.device_byte = 2;
    d.interface_byte = 1;
    d.rx_option = 1;
    const ZV_handle ch = create(2, host_, 0, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ(zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_HDLC, 0, 2), ch) << "the PHY's record";
    EXPECT_EQ(ch, d.rx_channel);
    const ZVI_channel_record &r = record_of(ch);
    EXPECT_EQ(2u, r.queue_index);
    EXPECT_EQ(ZVI_CH_STATE_EXISTS | ZVI_HDLC_CH_OWNS_ENTRY | 4u << 8 | kGroup << 26, r.state);
    const ZVI_qnode_record &n = qnode(host_);
    const ZV_U32 bus = n.body.host.ring_bus & 3u, pool = n.body.host.buffer_bus & 3u;
    EXPECT_EQ(1u << 1 | 1u | 1u << 8 | bus << 4 | pool << 6 | 1u << 10, r.mode_word);
    const uintptr_t e = hdlc_entry(2);
    EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(e));
    EXPECT_EQ(0x80000000u | 2u << 20 | bus | pool << 2, zvl_be_load32(e + 8));
    EXPECT_EQ(7u, zvl_be_load16(e + 0x1C));
    EXPECT_EQ(8u, zvl_be_load16(e + 0x1E));
    EXPECT_EQ(9u, zvl_be_load16(e + 0x20));
    EXPECT_EQ(1u << 6 | 1u << 3 | 1u << 2 | 1u << 4 | 1u, zvl_be_load16(e + 0x24));
    EXPECT_EQ(300u, zvl_be_load16(e + 0x26));
    EXPECT_EQ(0u, zvl_be_load16(e + 0x2A));
    EXPECT_EQ(kBuffer, zvl_be_load16(e + 0x38));
    EXPECT_NE(0u, zvl_be_load32(e + 0x3C));
    EXPECT_NE(0u, r.host_io.ring) << "host receive reads the ring";
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_HDLC_CH_ALREADY_INITIALIZED), create(2, host_, 0, hdlc_cfg()));
    }
    /* Deleted while enabled-by-create: it goes, the entry reads 4 again. */
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(4u, zvl_be_load16(e + 0x2A));
    EXPECT_EQ(kNone, d.rx_channel);
    EXPECT_FALSE(ZV_ERROR_P(create(2, host_, 0, hdlc_cfg())));
}

TEST_F(Hdlc, TransmitByFlowMode)
{
    /* Flow mode 0: the device's global TCPT entry, running at once. */
    hdlc_device(0, 0);
    ASSERT_EQ(ZV_OK, ZVI_PktDeviceSetup(0, &group(kGroup), 0, 0, &serial(0).head));
    const ZV_handle zero = create(0, host_, 1, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(zero)) << std::hex << zero;
    const uintptr_t e = device_entry(0);
    EXPECT_EQ(zero, serial(0).tx_channel);
    EXPECT_EQ(kNone, record_of(zero).ftd_set[ZVI_CH_FTD_PKT].ftd);
    EXPECT_EQ(ZVI_CH_STATE_ENABLED | ZVI_HDLC_CH_OWNS_ENTRY,
              record_of(zero).state & (ZVI_CH_STATE_ENABLED | ZVI_HDLC_CH_OWNS_ENTRY));
    EXPECT_EQ(0x80u, zvl_be_load16(e + 6));
    EXPECT_EQ(0u, zvl_be_load16(e + 0x10)) << "the PHY";
    EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(e + 0x18));
    EXPECT_EQ(ZVI_HdlcChannelContext(&record_of(zero))->descriptor, zvl_be_load32(e + 0x28));
    EXPECT_EQ(0u, ZVI_ChannelIsDisabled(zero, &record_of(zero)));
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_HDLC_CH_ALREADY_INITIALIZED), create(0, host_, 1, hdlc_cfg()));
    }

    /* Flow mode 1: an FTD per channel. */
    ZVI_serial_device &d1 = hdlc_device(1, 1);
    d1.device_byte = 1;
    std::vector<ZV_handle> ftd_channels;
    for (ZV_U8 tq = 1; tq <= 3; tq++) {
        const ZV_handle ch = create(1, host_, 1, hdlc_cfg(0, 0, tq));
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        ftd_channels.push_back(ch);
    }
    EXPECT_NE(record_of(ftd_channels[0]).ftd_set[ZVI_CH_FTD_PKT].ftd,
              record_of(ftd_channels[1]).ftd_set[ZVI_CH_FTD_PKT].ftd);
    const ZVI_channel_record &r = record_of(ftd_channels[0]);
    const uintptr_t f = ftd(r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    const ZVI_qnode_record &n = qnode(host_);
    EXPECT_EQ(1u << 20 | (n.body.host.ring_bus & 3u) | (n.body.host.buffer_bus & 3u) << 2, zvl_be_load32(f + 0x20));
    EXPECT_EQ(1u << 3 | 1u << 6 | 1u, zvl_be_load16(f + 0x30));
    EXPECT_EQ(r.queue_index, zvl_be_load16(f + 0x10));
    EXPECT_EQ(ZV_U32{r.queue_index}, zvi::handle_index(ftd_channels[0]) - 0) << "group 9 starts at record 0";

    /* Interworking, flow mode 1: one descriptor from the node's FIFO. */
    const ZV_U32 fifo = fifo_count(iw_fifo_);
    const ZV_handle iw = create(1, iw_, 1, hdlc_cfg(1));
    ASSERT_FALSE(ZV_ERROR_P(iw)) << std::hex << iw;
    EXPECT_EQ(fifo - 1, fifo_count(iw_fifo_));
    const ZV_U32 bd = ZVI_HdlcChannelContext(&record_of(iw))->descriptor;
    const uintptr_t fi = ftd(record_of(iw).ftd_set[ZVI_CH_FTD_PKT].ftd);
    EXPECT_EQ(bd, zvl_be_load32(fi + 0x28));
    EXPECT_EQ(1u << 22 | iw_fifo_ << 12, zvl_be_load32(fi + 0x20) & (1u << 22 | 0xFFu << 12));
    EXPECT_EQ(0u, zvl_be_load32(bd_host(bd)));
    EXPECT_EQ(iw_fifo_ << 18 | 3u << 16, zvl_be_load32(bd_host(bd) + 8));

    ErrorCapture errors;
    hdlc_device(2, 2);
    EXPECT_EQ(err(ZV_ERR_HDLC_BAD_FLOWMODE), create(2, host_, 1, hdlc_cfg()));
    hdlc_device(3, 3);
    EXPECT_TRUE(ZV_ERROR_P(create(3, iw_, 1, hdlc_cfg(1)))) << "hierarchical, without a shaping group";
    EXPECT_EQ(err(ZV_ERR_QNODE), create(1, iw_, 0, hdlc_cfg(1))) << "an interworking receive";
    EXPECT_EQ(err(ZV_ERR_QNODE), create(1, host_, 1, hdlc_cfg(1))) << "a host node in interworking mode";
}

/* A frame through the host calls on a channel ZV_ChannelCreate made: the
   channel's family is kept on its record from the create, and the send and
   the recovery take the registry lock once each (the module services the
   send reaches run under that one round). */
TEST_F(Hdlc, HostSendAndRecoverTakeOneLockRoundEach)
{
    constexpr unsigned kRegistryLock = 4; /* the registry lock's hardware semaphore */
    hdlc_device(0, 0);
    ASSERT_EQ(ZV_OK, ZVI_PktDeviceSetup(0, &group(kGroup), 0, 0, &serial(0).head));
    const ZV_handle ch = create(0, host_, 1, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    ZVI_channel_record &r = record_of(ch);
    ASSERT_NE(nullptr, r.host.tx.ring);
    EXPECT_EQ(zvi::family::channel(ZVI_CH_HDLC), r.host_io.family);
    EXPECT_EQ(ZVI_ModuleGeneration(), r.host_io.family_generation);

    const zsim::HwSemaphores &sem = chip.block<zsim::HwSemaphores>();
    ZV_data_segment out{};
    out.size = 100;
    out.pool = host_pool_;
    out.data = ZV_PoolAlloc(host_pool_);
    ASSERT_NE(nullptr, out.data);
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_HDLC;
    du.segment = &out;
    du.segments = du.used = 1;
    du.size = 100;
    const ZVI_host_ring &ring = *r.host.tx.ring;
    const uintptr_t bd = ring.descriptors + std::uintptr_t{ring.put} * ZVI_BD_BYTES;
    unsigned takes = sem.takes(kRegistryLock);
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &du));
    EXPECT_EQ(takes + 1, sem.takes(kRegistryLock));
    const ZV_U32 control = zvi::bd::Control::load(bd);
    ASSERT_NE(0u, control & ZVI_BD_READY);
    EXPECT_EQ(100u, control & 0xFFFFu);

    zvi::bd::Control::store(bd, control & ~ZVI_BD_READY); /* the chip has sent it */
    ZV_data_segment back{};
    ZV_data_unit done{};
    done.segment = &back;
    done.segments = 1;
    takes = sem.takes(kRegistryLock);
    ASSERT_EQ(ZV_OK, ZV_HostRecover(ch, &done));
    EXPECT_EQ(takes + 1, sem.takes(kRegistryLock));
    ASSERT_EQ(1u, done.used);
    EXPECT_EQ(out.data, back.data);
    EXPECT_EQ(ZV_OK, ZV_PoolFree(back.pool, back.data));
}

/* A send hands the channel's FTD back to the PSU once its frame is queued:
   a channel whose FTD the create populated stops when its queue runs
   empty. A channel on its device's entry (flow mode 0) has no FTD to kick. */
TEST_F(Hdlc, SendKicksTheChannelsOwnFtd)
{
    hdlc_device(0, 0);
    ASSERT_EQ(ZV_OK, ZVI_PktDeviceSetup(0, &group(kGroup), 0, 0, &serial(0).head));
    hdlc_device(1, 1);
    const ZV_handle on_entry = create(0, host_, 1, hdlc_cfg());
    const ZV_handle own = create(1, host_, 1, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(on_entry)) << std::hex << on_entry;
    ASSERT_FALSE(ZV_ERROR_P(own)) << std::hex << own;
    const ZV_U32 ftd_word = record_of(own).ftd_set[ZVI_CH_FTD_PKT].ftd;
    ASSERT_NE(kNone, ftd_word);
    zsim::Psu &psu = chip.block<zsim::Psu>();
    struct Case {
        const char *what;
        ZV_handle channel;
        bool kicked;
    } cases[] = {{"own FTD", own, true}, {"device entry", on_entry, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_data_segment out{};
        out.size = 64;
        out.pool = host_pool_;
        out.data = ZV_PoolAlloc(host_pool_);
        ASSERT_NE(nullptr, out.data);
        ZV_data_unit du{};
        du.type = ZV_DATA_TYPE_HDLC;
        du.segment = &out;
        du.segments = du.used = 1;
        du.size = 64;
        const size_t before = psu.requests().size();
        ASSERT_EQ(ZV_OK, ZV_HostSend(c.channel, &du));
        ASSERT_EQ(before + (c.kicked ? 1u : 0u), psu.requests().size());
        if (c.kicked) {
            EXPECT_FALSE(psu.requests().back().disable);
            EXPECT_EQ(ftd_word, psu.requests().back().ftd);
        }
    }
}

TEST_F(Hdlc, SharedFtdDevice)
{
    ZVI_serial_device &d = hdlc_device(0, 1);
    d.head.eqos_mode = 1;
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_TYPE), create(0, host_, 1, hdlc_cfg(0, 0, 2))) << "type 4 only";
    EXPECT_EQ(err(ZV_ERR_BAD_TRANSMIT_QUEUE), create(0, host_, 1, hdlc_cfg(0, 4, 8))) << "eight slots";
    const ZV_handle a = create(0, host_, 1, hdlc_cfg(0, 4, 2));
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    const ZV_U32 block = d.head.eqos_block;
    ASSERT_NE(0u, block);
    EXPECT_EQ(block + 2 * 64, record_of(a).ftd_set[ZVI_CH_FTD_PKT].ftd);
    EXPECT_EQ(0x10u, zvl_be_load32(ftd(block + 128) + 0x20) & 0x90u);
    EXPECT_EQ(1u << 2, d.head.eqos_mask);
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), create(0, host_, 1, hdlc_cfg(0, 4, 2)));
    const ZV_handle b = create(0, host_, 1, hdlc_cfg(0, 4, 5));
    ASSERT_FALSE(ZV_ERROR_P(b));
    EXPECT_EQ(block + 5 * 64, record_of(b).ftd_set[ZVI_CH_FTD_PKT].ftd);
    EXPECT_EQ(1u << 2 | 1u << 5, d.head.eqos_mask);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(a));
    EXPECT_EQ(1u << 5, d.head.eqos_mask);
    EXPECT_EQ(block, d.head.eqos_block) << "the block stays the device's";
    EXPECT_FALSE(ZV_ERROR_P(create(0, host_, 1, hdlc_cfg(0, 4, 2))));
}

TEST_F(Hdlc, FailedCreatesLeaveNothing)
{
    /* A refusal after the device's block, channel or ring was taken: the
       interworking FIFO runs dry, the ring pool is empty. */
    ZVI_serial_device &shared = hdlc_device(0, 1);
    shared.head.eqos_mode = 1;
    hdlc_device(1, 0);
    ASSERT_EQ(ZV_OK, ZVI_PktDeviceSetup(0, &group(kGroup), 1, 0, &serial(1).head));
    std::vector<ZV_U32> taken;
    for (ZV_U32 bd = 0; ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &bd) == ZV_OK;)
        taken.push_back(bd);
    const Snapshot s0 = snapshot(0);
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_GET), create(0, iw_, 1, hdlc_cfg(1, 4, 3)));
    }
    EXPECT_TRUE(s0 == snapshot(0)) << "block, queue bit and record given back";
    ZVI_npool &rings = *ZVI_RegistryQnodeGet(host_)->pool2;
    const ZV_U32 head = rings.head;
    rings.head = rings.tail; /* empty */
    const Snapshot s1 = snapshot(1);
    {
        ErrorCapture errors;
        EXPECT_TRUE(ZV_ERROR_P(create(1, host_, 1, hdlc_cfg())));
        EXPECT_TRUE(ZV_ERROR_P(create(1, host_, 0, hdlc_cfg())));
    }
    rings.head = head;
    EXPECT_TRUE(s1 == snapshot(1)) << "the device's channels cleared";
    EXPECT_EQ(4u, zvl_be_load16(hdlc_entry(1) + 0x2A));
    for (ZV_U32 bd : taken)
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, iw_fifo_, bd, bd_host(bd), 1));
    EXPECT_FALSE(ZV_ERROR_P(create(0, iw_, 1, hdlc_cfg(1, 4, 3))));
    EXPECT_FALSE(ZV_ERROR_P(create(1, host_, 1, hdlc_cfg())));
}

TEST_F(Hdlc, HostNodeBufferSizeByGroup)
{
    /* Receive buffers: a multiple of 64 on port group 1, of 32 elsewhere. */
    hdlc_device(0, 1);
    ZVI_qnode_record &n = qnode(host_);
    const ZV_U16 size = n.body.host.data_size;
    ErrorCapture errors;
    n.body.host.data_size = 1000;
    EXPECT_EQ(err(ZV_ERR_QNODE), create(0, host_, 0, hdlc_cfg()));
    n.body.host.data_size = 1056;
    const ZV_handle ch = create(0, host_, 0, hdlc_cfg());
    EXPECT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ(1056u, zvl_be_load16(hdlc_entry(0) + 0x38));
    /* A device of port group 1: 1,056 is no multiple of 64. */
    hdlc_device(1, 1).head.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, 1, 0, kDeviceEntry + 1);
    ZV_ch_hdlc cfg = hdlc_cfg();
    EXPECT_EQ(err(ZV_ERR_QNODE), ZV_ChannelCreate(1, serial(1).head.handle, host_, 0, ZVI_CH_HDLC, &cfg));
    n.body.host.data_size = size;
}

TEST_F(Hdlc, FlowZeroDisable)
{
    hdlc_device(0, 0);
    ASSERT_EQ(ZV_OK, ZVI_PktDeviceSetup(0, &group(kGroup), 0, 0, &serial(0).head));
    const ZV_handle ch = create(0, host_, 1, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const uintptr_t e = device_entry(0);
    /* The firmware stops the entry: disabled. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    EXPECT_EQ(0u, zvl_be_load16(e + 6) & 0x80u);
    EXPECT_EQ(0x80u, zvl_be_load16(e + 0x30) & 0x80u);
    EXPECT_EQ(0u, record_of(ch).state & ZVI_CH_STATE_ENABLED);
    EXPECT_EQ(1u, ZVI_ChannelIsDisabled(ch, &record_of(ch)));
    /* Enabled again, a firmware that never stops it: the bound, then the
       refusal, the channel still enabled. */
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    EXPECT_EQ(0u, zvl_be_load16(e + 0x30) & 0x80u) << "the enable clears the stop request";
    serial_sim().tcpt_stop().never();
    ErrorCapture errors;
    const std::uint64_t start = chip.elapsed_us();
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDisable(ch));
    EXPECT_GE(chip.elapsed_us() - start, 5000u);
    EXPECT_NE(0u, record_of(ch).state & ZVI_CH_STATE_ENABLED);
    /* Receive channels are not disabled this way. */
    const ZV_handle rx = create(0, host_, 0, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(rx));
    EXPECT_EQ(err(ZV_ERR_PKT_RX_DISABLE_NOT_ALLOWED), ZV_ChannelDisable(rx));
}

TEST_F(Hdlc, FlowOneDisable)
{
    hdlc_device(1, 1);
    const ZV_handle ch = create(1, host_, 1, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const uintptr_t f = ftd(record_of(ch).ftd_set[ZVI_CH_FTD_PKT].ftd);
    zvl_be_store16(f + 6, zvl_be_load16(f + 6) | 0x80); /* running */
    record_of(ch).state |= ZVI_CH_STATE_ENABLED;
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    EXPECT_EQ(0x80u, zvl_be_load16(f + 0x30) & 0x80u);
    EXPECT_EQ(0u, record_of(ch).state & ZVI_CH_STATE_ENABLED);
    zvl_be_store16(f + 6, zvl_be_load16(f + 6) & ~0x80); /* stopped */
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_DISABLED), ZV_ChannelDisable(ch));
}

TEST_F(Hdlc, Modify)
{
    hdlc_device(0, 1);
    const ZV_handle rx = create(0, host_, 0, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(rx));
    ZV_ch_hdlc cfg = hdlc_cfg();
    cfg.rx_limit = 77;
    cfg.intmode = 0;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, ZV_CH_HDLC_MOD_RX_LIMIT, &cfg));
    EXPECT_EQ(77u, zvl_be_load16(hdlc_entry(0) + 0x26));
    EXPECT_EQ(0x40u, zvl_be_load16(hdlc_entry(0) + 0x24) & 0x40u) << "only the limit";
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, ZV_CH_HDLC_MOD_INTMODE, &cfg));
    EXPECT_EQ(0u, zvl_be_load16(hdlc_entry(0) + 0x24) & 0x40u);
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_ChannelModify(rx, ZV_CH_HDLC_MOD_TQ, &cfg));
    }

    /* Shaping of a stopped flow-mode-1 channel: a new FTD, populated, with
       the channel's words; the old one back at the list's head. */
    const ZV_handle tx = create(0, host_, 1, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(tx));
    ZVI_channel_record &r = record_of(tx);
    const ZV_U32 old = r.ftd_set[ZVI_CH_FTD_PKT].ftd;
    const ZV_U32 ring = zvl_be_load32(ftd(old) + 0x28);
    ZV_U32 weights[8] = {300, 0};
    cfg = hdlc_cfg();
    cfg.tx_shaping_params = weights;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(tx, ZV_CH_HDLC_MOD_SHAPING, &cfg));
    EXPECT_NE(old, r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    EXPECT_EQ(ring, zvl_be_load32(ftd(r.ftd_set[ZVI_CH_FTD_PKT].ftd) + 0x28));
    EXPECT_EQ(old, ZVI_FtdPoolGet(0)->regular.head);
    EXPECT_EQ(300u, r.shaping_pkt[0]);
    /* No FTD free: refused, the old FTD and shaping kept. */
    ZVI_ftd_pool *pool = ZVI_FtdPoolGet(0);
    const ZV_U32 head = pool->regular.head;
    pool->regular.head = 0;
    const ZV_U32 now = r.ftd_set[ZVI_CH_FTD_PKT].ftd;
    weights[0] = 500;
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_FTD), ZV_ChannelModify(tx, ZV_CH_HDLC_MOD_SHAPING, &cfg));
    }
    pool->regular.head = head;
    EXPECT_EQ(now, r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    EXPECT_EQ(300u, r.shaping_pkt[0]);
    /* Flow mode 0 has no shaping to change. */
    hdlc_device(1, 0);
    ASSERT_EQ(ZV_OK, ZVI_PktDeviceSetup(0, &group(kGroup), 1, 0, &serial(1).head));
    const ZV_handle zero = create(1, host_, 1, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(zero));
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_UNIMPLEMENTED), ZV_ChannelModify(zero, ZV_CH_HDLC_MOD_SHAPING, &cfg));
    EXPECT_EQ(err(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_ChannelModify(zero, ZV_CH_HDLC_MOD_TQ, &cfg));
}

/* A queue change names a FIFO of the channel's own queues only, and a
   refused one leaves the channel as it was: not stopped, its FTD's queue
   word and its queue kept. The hierarchical channel is a flow-mode-1
   channel whose device is then marked hierarchical, over shaping group 3:
   the queue change reads only the FTD, the group and the flow mode. */
TEST_F(Hdlc, QueueModifyStaysInsideTheChannelsQueues)
{
    ZVI_serial_device &d = hdlc_device(0, 1);
    const ZV_handle tx = create(0, host_, 1, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ZVI_channel_record &r = record_of(tx);
    const uintptr_t f = ftd(r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    d.head.flow_mode = 3;
    r.shaping_group = zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 1, 0, 3);
    zvl_be_store16(f + 4, (8 * 3 + 1) << 2 | 2); /* FIFO 25, wheel slot 2 */
    ZV_ch_hdlc cfg = hdlc_cfg(0, 0, 5);
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(tx, ZV_CH_HDLC_MOD_TQ, &cfg));
    EXPECT_EQ((8u * 3 + 5) << 2 | 2u, zvl_be_load16(f + 4));
    EXPECT_EQ(5, r.tx_queue);

    /* Running, then refused: queue 8 would be the next group's first FIFO
       (8 x 3 + 8 = 32), 200 one far past it; on a flow-mode-1 device queue
       8 is past its eight queue types. */
    zvl_be_store16(f + 6, zvl_be_load16(f + 6) | 0x80);
    r.state |= ZVI_CH_STATE_ENABLED;
    const struct {
        ZV_U8 flow, tq;
    } refused[] = {{3, 8}, {3, 200}, {1, 8}};
    for (const auto &k : refused) {
        d.head.flow_mode = k.flow;
        cfg.tx_tq = k.tq;
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_BAD_TRANSMIT_QUEUE), ZV_ChannelModify(tx, ZV_CH_HDLC_MOD_TQ, &cfg))
            << int{k.flow} << " " << int{k.tq};
        EXPECT_EQ((8u * 3 + 5) << 2 | 2u, zvl_be_load16(f + 4)) << int{k.tq};
        EXPECT_EQ(5, r.tx_queue) << int{k.tq};
        EXPECT_EQ(0x80u, zvl_be_load16(f + 6) & 0x80u) << "not stopped, " << int{k.tq};
        EXPECT_EQ(0u, ZVI_ChannelIsDisabled(tx, &r)) << int{k.tq};
    }

    /* Stopped, the group's last queue is taken. */
    d.head.flow_mode = 3;
    zvl_be_store16(f + 6, zvl_be_load16(f + 6) & ~0x80);
    r.state &= ~ZVI_CH_STATE_ENABLED;
    cfg.tx_tq = 7;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(tx, ZV_CH_HDLC_MOD_TQ, &cfg));
    EXPECT_EQ((8u * 3 + 7) << 2 | 2u, zvl_be_load16(f + 4));
    EXPECT_EQ(7, r.tx_queue);
    /* The flow-mode-1 channel again, for the fixture's delete. */
    d.head.flow_mode = 1;
    r.shaping_group = 0;
}

TEST_F(Hdlc, MoveQueueAndRefusals)
{
    /* FIFO 19 (slot bits 2) moved to group 5 of FIFO groups of 8: FIFO 43. */
    ZV_U16 half[2] = {};
    const uintptr_t at = reinterpret_cast<uintptr_t>(half);
    zvl_be_store16(at, 19 << 2 | 2);
    zvi::hdlc::move_queue(at, zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 1, 0, 5));
    EXPECT_EQ(43u << 2 | 2u, zvl_be_load16(at));
    hdlc_device(0, 1);
    const ZV_handle tx = create(0, host_, 1, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(tx));
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_UNIMPLEMENTED), ZV_ChannelMove(zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 1, 0, 5), tx))
        << "not a hierarchical device";
}

TEST_F(Hdlc, DeleteGivesTheChainBack)
{
    /* An interworking channel whose chain holds a copy of a replicated
       buffer: the others back in their FIFO, the copy through the multicast
       module's release (its buffer header named in the word after the
       copy's descriptor; not the last copy, so only the descriptor goes
       back); a cycle, or a last descriptor naming a FIFO no one allocated,
       refused with nothing given back. */
    hdlc_device(0, 1);
    const std::array<ZV_U32, 3> heads = ftd_heads();
    const ZV_handle ch = create(0, iw_, 1, hdlc_cfg(1));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const ZV_U32 first = ZVI_HdlcChannelContext(&record_of(ch))->descriptor;
    const uintptr_t copy = ZVI_host_malloc(0, ZVI_VBUS_FBP, 32, 32);
    const uintptr_t header = ZVI_host_malloc(0, zmm_, 16, 256);
    ASSERT_TRUE(copy && header);
    const ZV_U32 second = static_cast<ZV_U32>(copy - bd_host(0));
    ZV_U32 third = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &third));
    using namespace zvi::fbp;
    zvl_be_store32(bd_host(first), second);
    zvl_be_store32(bd_host(second), third);
    zvl_be_store32(bd_host(third), first);
    Info::store(bd_host(second),
                Info::pack(Info::busy(1), Info::multicast(1), Info::fifo(iw_fifo_), Info::bus(zmm_)));
    zvl_be_store32(copy + 16, ZVI_get_zelbus_from_host(0, zmm_, header));
    zvl_be_store32(header + 8, 0x00020000u);
    const uintptr_t f = ftd(record_of(ch).ftd_set[ZVI_CH_FTD_PKT].ftd);
    zvl_be_store32(f + 0x20, zvl_be_load32(f + 0x20) | 0x10000u);
    const ZV_U32 count = fifo_count(iw_fifo_);
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_ChannelDelete(ch));
        EXPECT_EQ(count, fifo_count(iw_fifo_));
        EXPECT_EQ(0x00020000u, zvl_be_load32(header + 8));
    }
    ZV_U32 none = 0;
    for (ZV_U32 f = 15; f > 0 && !none; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f))
            none = f;
    ASSERT_NE(0u, none);
    zvl_be_store32(bd_host(third), 0);
    Info::fifo.update(bd_host(third), none);
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(ch));
        EXPECT_EQ(count, fifo_count(iw_fifo_));
        EXPECT_EQ(0x00020000u, zvl_be_load32(header + 8));
    }
    Info::fifo.update(bd_host(third), iw_fifo_);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(count + 3, fifo_count(iw_fifo_));
    EXPECT_EQ(0x00020001u, zvl_be_load32(header + 8)) << "one copy released";
    EXPECT_EQ(heads, ftd_heads());

    /* Flow mode 0: the device's transmit channel free again. */
    hdlc_device(1, 0);
    ASSERT_EQ(ZV_OK, ZVI_PktDeviceSetup(0, &group(kGroup), 1, 0, &serial(1).head));
    const ZV_handle zero = create(1, host_, 1, hdlc_cfg());
    ASSERT_FALSE(ZV_ERROR_P(zero));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(zero));
    EXPECT_EQ(kNone, serial(1).tx_channel);
    EXPECT_FALSE(ZV_ERROR_P(create(1, host_, 1, hdlc_cfg())));
}

/* A put a full FIFO refuses partway through an interworking channel's
   transmit delete (a -> b -> c): the delete answers the put's status, the
   FTD's descriptor word then names the descriptor not given back, and the
   retry gives back only what is left: each descriptor reaches a FIFO once,
   the FTD goes back with the retry. */
TEST_F(Hdlc, AFullFifoInterruptsTheDeleteAndTheRetryGivesBackTheRestOnce)
{
    using namespace zvi::fbp;
    hdlc_device(0, 1);
    const ZV_U32 other = zdrv_test::spare_fifo(0, zmm_);
    ASSERT_NE(0u, other);
    const std::array<ZV_U32, 3> heads = ftd_heads();
    for (int refused : {1, 2}) {
        SCOPED_TRACE(refused == 1 ? "the middle descriptor refused" : "the last descriptor refused");
        const ZV_handle ch = create(0, iw_, 1, hdlc_cfg(1));
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        const uintptr_t f = ftd(record_of(ch).ftd_set[ZVI_CH_FTD_PKT].ftd);
        ZV_U32 chain[3] = {ZVI_HdlcChannelContext(&record_of(ch))->descriptor, 0, 0};
        ASSERT_EQ(chain[0], zvl_be_load32(f + 0x28));
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &chain[1]));
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &chain[2]));
        for (int i = 0; i < 3; i++) {
            Link::store(bd_host(chain[i]), i < 2 ? chain[i + 1] : 0);
            Info::store(bd_host(chain[i]),
                        Info::pack(Info::busy(1), Info::fifo(i == refused ? other : iw_fifo_), Info::bus(zmm_)));
        }
        const auto times = [&](ZV_U32 bd) { return times_back(bd, other); };
        {
            zdrv_test::FullFifo full(zmm_, other);
            ErrorCapture errors;
            EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(ch));
        }
        EXPECT_EQ(chain[refused], zvl_be_load32(f + 0x28)) << "the word names what is left";
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(i < refused ? 1u : 0u, times(chain[i])) << "before the retry: " << i;
        }
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(1u, times(chain[i])) << "once: " << i;
        }
        EXPECT_EQ(heads, ftd_heads()) << "the FTD back at its list's head";
        /* the descriptors back to the node's FIFO for the next case */
        back_to_node(other);
    }
}

/* An interworking HDLC receive channel bound to a PPP switching system: the
   PHY's L2IWT entry takes the binding, and the channel's receive entry the
   binding's buffer size, its receive limit and the queue node's FIFO while
   it is on the system's receive list. */
class HdlcIwBinding : public Hdlc {
protected:
    ZV_context default_context() override
    {
        iw_config_.max_switching_systems = 1;
        return Hdlc::default_context();
    }
    uintptr_t l2iwt(ZV_U32 phy) { return group(kGroup).l2iwt + 16 * phy; }
};

TEST_F(HdlcIwBinding, TheBindingWritesThePhysEntriesAndTheLeaveTakesTheLimitBack)
{
    constexpr ZV_U32 kPhy = 1;
    hdlc_device(kPhy, 1);
    const ZV_handle rx = create(kPhy, host_, 0, hdlc_cfg(1));
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    ZV_iw_sys_ppp_switching sys{4, 64};
    const ZV_handle system = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_PPP_SWITCHING, &sys);
    ASSERT_FALSE(ZV_ERROR_P(system)) << std::hex << system;
    const uintptr_t e = hdlc_entry(kPhy);
    const ZV_U16 mode = zvl_be_load16(e + 0x24);
    ZV_rx_binding_ppp_switching bind{};
    bind.binding_value = 0x100;
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(rx, system, iw_, &bind)) << std::hex << status();

    /* The L2IWT entry of the PHY: the PPP switching flags, the gap, the MRU. */
    EXPECT_EQ(0x0440u, zvl_be_load16(l2iwt(kPhy)));
    EXPECT_EQ(64u, zvl_be_load16(l2iwt(kPhy) + 6) >> 8);
    EXPECT_EQ(0x100u, zvl_be_load16(l2iwt(kPhy) + 8));
    EXPECT_EQ(0u, zvl_be_load16(l2iwt(0))) << "no other PHY's entry";
    /* The receive entry: buffer size, receive limit, the FIFO in bits 15-12. */
    EXPECT_EQ(kBuffer, zvl_be_load16(e + 0x28));
    EXPECT_EQ(300u, zvl_be_load16(e + 0x26));
    EXPECT_EQ(static_cast<ZV_U16>(mode | iw_fifo_ << 12), zvl_be_load16(e + 0x24));

    struct Step {
        const char *what;
        ZV_U32 mask;
        ZV_status status;
        ZV_U16 limit;
    };
    const Step steps[] = {
        {"the leave clears the receive limit", ZV_IW_RX_BIND_MOD_LEAVE, ZV_OK, 0},
        {"the join writes it again", ZV_IW_RX_BIND_MOD_JOIN, ZV_OK, 300},
        {"an MRU modify is refused", ZV_IW_RX_BIND_MOD_MRU, err(ZV_ERR_UNSUPPORTED_COMMAND), 300},
    };
    for (const Step &k : steps) {
        ErrorCapture errors;
        EXPECT_EQ(k.status, ZV_IwRxBindingModify(rx, system, iw_, k.mask, &bind)) << k.what;
        EXPECT_EQ(k.limit, zvl_be_load16(e + 0x26)) << k.what;
        EXPECT_EQ(kBuffer, zvl_be_load16(e + 0x28)) << k.what;
        EXPECT_EQ(static_cast<ZV_U16>(mode | iw_fifo_ << 12), zvl_be_load16(e + 0x24)) << k.what;
    }
}

} // namespace
