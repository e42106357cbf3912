// The interworking commit: background tasks, queue-node FIFOs and rings, the
// overflow ring, host transmit FIFOs, the log channel, the WRED list and the
// IW global information.
#include <vector>

#include "core/system/zvi_modules.h"
#include "core/zvi_node.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/bridging/zvi_iw_log.h"
#include "iw/core/zvi_iw_bkgnd.h"
#include "iw/core/zvi_iw_commit.h"
#include "iw/core/zvi_iw_fifo.h"
#include "iw_system_fixture.h"
#include "zsim.h"
#include "zsim_tgu.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

namespace {

namespace bd = zvi::iw::bd;
ZV_status code(ZV_U32 c) { return ZV_STATUS_OF(c); }

class IwCommit : public IwSystemTest {
protected:
    /* Logging is on only once a log queue node exists (else the commit's log
       FIFO step has no node to serve). */
    static constexpr ZV_U32 kCommitModes = kModesAll & ~0x20000u;

    /* The resource allocation's context, for calling one position. */
    struct Context {
        ZVI_alloc_context a{};
        ZV_U32 free[ZVI_ZMMS] = {};
    };
    Context context()
    {
        Context c;
        c.a.chip = 0;
        c.a.memory = zvi::find<zvi::slot::Memory>(0);
        c.a.fifos = zvi::find<zvi::slot::Fifo>(0);
        c.a.tgu = zvi::find<zvi::slot::Tgu>(0);
        EXPECT_EQ(ZV_OK, ZVI_FifoInventory(c.a.fifos, c.free));
        c.a.free_fifos = c.free;
        return c;
    }
    ZV_U8 bus15() { return ZVI_MemoryBusOfVirtualBus(zvi::find<zvi::slot::Memory>(0), 15); }
    const ZVI_fifo_entry &fifo(ZV_U32 f) { return zvi::find<zvi::slot::Fifo>(0)->entries[bus15()][f]; }

    ZV_handle iw_pool(ZV_U32 buffers)
    {
        ZV_pool_buffer_data d{buffers, 0, 128, 0, 3, 0};
        const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        return h;
    }
    ZVI_qnode_record *iw_node(ZV_U32 type, ZV_U32 buffers)
    {
        ZV_qnode_iwq cfg{0, buffers, iw_pool(buffers)};
        const ZV_handle h = ZV_QNodeCreate(0, type, &cfg);
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        return ZVI_RegistryQnodeGet(h);
    }
    /* The ring of a FIFO: descriptor addresses from the FIFO's first one. */
    std::vector<uintptr_t> ring(ZV_U32 first)
    {
        std::vector<uintptr_t> d;
        for (ZV_U32 at = first; at; at = bd::Next::load(d.back()))
            d.push_back(host(15, at));
        return d;
    }

    zsim::Chip &chip = zsim::Chip::instance();
};

TEST_F(IwCommit, BackgroundTasksGetTgusFifosAndWorkLists)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    ASSERT_EQ(ZV_OK, ZVI_IwBackgroundInit(0, 1, 3, 1));
    ASSERT_EQ(ZV_OK, ZVI_IwBkgndTaskEnable(0));
    ASSERT_TRUE(commit()) << std::hex << status();

    const auto &r = *zvi::find<zvi::slot::IwBackground>(0);
    const ZVI_tgu_registry &t = *zvi::find<zvi::slot::Tgu>(0);
    EXPECT_EQ(6u, t.entry[r.iw.tgu].owner);
    EXPECT_EQ(37u, t.entry[r.iwgp.tgu].owner);
    EXPECT_NE(r.iw.tgu, r.iwgp.tgu);
    for (ZV_U32 n : {r.iw.tgu, r.iwgp.tgu}) {
        EXPECT_EQ(2u, zvi::tgu::Control::mode.get(t.entry[n].control));
        EXPECT_EQ(10u + bus15(), zvi::tgu::Control::source.get(t.entry[n].control));
        EXPECT_EQ(1u, zvi::tgu::Control::enable.get(t.entry[n].control));
    }
    /* IW task: empty FIFO 0, work list of three 32-byte entries on FIFO 4. */
    for (ZV_U32 f : {0u, 4u, 9u, ZV_U32{r.iwgp.empty_fifo}}) {
        EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, fifo(f).state) << f;
        EXPECT_EQ(ZVI_IW_BKGND_FIFO_OWNER, fifo(f).owner) << f;
    }
    const ZV_U32 first = ZVI_get_zelbus_from_host(0, 15, r.iw.first);
    EXPECT_EQ(first + 32, zvl_be_load32(r.iw.first));
    EXPECT_EQ(first + 64, zvl_be_load32(r.iw.first + 32));
    EXPECT_EQ(0u, zvl_be_load32(r.iw.first + 64));
    /* IWGP: one entry, word 0 = 0 and word 1 = its empty FIFO (8-14 first). */
    EXPECT_GE(r.iwgp.empty_fifo, 8u);
    EXPECT_LE(r.iwgp.empty_fifo, 14u);
    EXPECT_EQ(0u, zvl_be_load32(r.iwgp.first));
    EXPECT_EQ(r.iwgp.empty_fifo, zvl_be_load32(r.iwgp.first + 4));
    EXPECT_EQ(r.iwgp.empty_fifo, t.entry[r.iwgp.tgu].word1);
    EXPECT_EQ(r.iwgp.empty_fifo, zvi::tgu::Thread::fifo.get(t.entry[r.iwgp.tgu].thread));
}

TEST_F(IwCommit, BackgroundRefusals)
{
    struct Case {
        const char *name;
        ZV_U16 iw, iwgp;
        bool enable_iw, iwgp_flag;
        ZV_U32 withdrawn;
        ZV_U32 error;
    };
    const Case cases[] = {
        {"IW task of no entries", 0, 1, true, false, 0, ZV_ERR_INSUFFICIENT_BKGRND_FIFOS},
        {"IWGP task of no entries", 1, 0, false, true, 0, ZV_ERR_INSUFFICIENT_BKGRND_FIFOS},
        {"no feature 48", 1, 1, true, false, 48, ZV_ERR_DPS_FEATURE_UNAVAILABLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(iw_up(kCommitModes));
        ASSERT_EQ(ZV_OK, ZVI_IwBackgroundInit(0, c.iwgp_flag, c.iw, c.iwgp));
        if (c.enable_iw) {
            ASSERT_EQ(ZV_OK, ZVI_IwBkgndTaskEnable(0));
        }
        if (c.withdrawn)
            feature(c.withdrawn, false);
        EXPECT_FALSE(commit());
        EXPECT_EQ(code(c.error), status());
        TearDown();
        SetUp();
    }
}

TEST_F(IwCommit, NoTaskRequestedTakesNothing)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZVI_IwBkgndTaskEnable(1)); /* no record on chip 1 */
    ASSERT_EQ(ZV_OK, ZVI_IwBackgroundInit(0, 0, 10, 10));
    EXPECT_EQ(0u, ZVI_IwIsIwgpBkgndEnable(0));
    ASSERT_TRUE(commit()) << std::hex << status();
    for (ZV_U32 f : {4u, 9u})
        EXPECT_EQ(ZVI_FIFO_STATE_FREE, fifo(f).state) << f;
    const ZVI_tgu_registry &t = *zvi::find<zvi::slot::Tgu>(0);
    for (ZV_U32 i = 0; i < t.request_count; i++)
        EXPECT_STRNE("iw_bkgd", t.request[i].name);
}

TEST_F(IwCommit, SecondTaskFindsNoReservationSlot)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    ASSERT_EQ(ZV_OK, ZVI_IwBackgroundInit(0, 1, 4, 4));
    ASSERT_EQ(ZV_OK, ZVI_IwBkgndTaskEnable(0));
    Context c = context();
    c.a.tgu->request_count = ZVI_TGU_REQUESTS - 1;
    EXPECT_EQ(code(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS), ZVI_TguAllocIwBkgnd(&c.a, 0));
    EXPECT_STREQ("iw_bkgd", c.a.tgu->request[ZVI_TGU_REQUESTS - 1].name);
    EXPECT_EQ(ZVI_TGU_REQUESTS, c.a.tgu->request_count);
}

TEST_F(IwCommit, QueueNodesGetRingsOnTheirFifos)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    ZVI_qnode_record *node = iw_node(ZV_QNODE_IW, 3);
    ZVI_qnode_record *one = iw_node(ZV_QNODE_IW_MODE2, 1);
    ASSERT_TRUE(node && one);
    ASSERT_TRUE(commit()) << std::hex << status();

    EXPECT_EQ(8u, node->fifo);
    EXPECT_EQ(9u, one->fifo);
    EXPECT_EQ(ZVI_IW_FIFO_OWNER_QNODE, fifo(8).owner);
    const auto d = ring(node->bd_area);
    ASSERT_EQ(3u, d.size());
    const ZV_U32 buffer0 = bd::Buffer::load(d[0]);
    for (ZV_U32 i = 0; i < 3; i++) {
        EXPECT_EQ(buffer0 + i * node->pool->entry_size, bd::Buffer::load(d[i])) << i;
        EXPECT_EQ(8u, bd::Control::fifo.load(d[i]));
        EXPECT_EQ(~ZV_U32{bus15()} & 3, bd::Control::vbus15.load(d[i]));
        EXPECT_EQ(node->pool->bus, bd::Control::pool_bus.load(d[i]));
    }
    EXPECT_EQ(0u, buffer0 % ZVI_IW_BUFFER_ALIGN);
    /* A ring of one 24-byte descriptor whose next word is 0. */
    const auto single = ring(one->bd_area);
    ASSERT_EQ(1u, single.size());
    EXPECT_EQ(9u, bd::Control::fifo.load(single[0]));
}

TEST_F(IwCommit, FourFifoNodesAndEmptyNodesWithoutCommit)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    ZVI_qnode_record *a = iw_node(ZV_QNODE_IW, 2);
    ZVI_qnode_record *b = iw_node(ZV_QNODE_IW, 2);
    ZVI_qnode_record *c = iw_node(ZV_QNODE_IW, 2);
    for (ZVI_qnode_record *n : {a, b, c})
        n->body.iw.jumbo = 1;
    c->body.iw.num_buffers = 0;

    /* Three free FIFOs and twelve needed: refused before anything is taken. */
    Context few = context();
    few.free[bus15()] = 3;
    EXPECT_EQ(code(ZV_ERR_INSUFFICIENT_FIFOS), ZVI_FifoAllocIw(&few.a));
    for (ZV_U32 f = 0; f < 16; f++)
        EXPECT_NE(ZVI_IW_FIFO_OWNER_QNODE, fifo(f).owner) << f;

    Context ctx = context();
    const ZV_U32 before = ctx.free[bus15()];
    ASSERT_EQ(ZV_OK, ZVI_FifoAllocIw(&ctx.a));
    EXPECT_EQ(8u, a->fifo);
    EXPECT_EQ(12u, b->fifo);
    EXPECT_EQ(0u, c->fifo); /* 8-15 taken: the first aligned free block */
    EXPECT_EQ(before - 12, ctx.free[bus15()]);
    for (ZV_U32 f = 0; f < 4; f++) {
        EXPECT_EQ(ZVI_IW_FIFO_OWNER_QNODE, fifo(f).owner);
        EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, fifo(f).state);
    }
    EXPECT_EQ(0u, c->bd_area); /* no buffers: empty FIFOs, no ring */
    /* The last ring written is the lowest FIFO's. */
    EXPECT_EQ(8u, bd::Control::fifo.load(ring(a->bd_area)[0]));
}

TEST_F(IwCommit, HostTransmitFifosTakeAnAlignedGroupOfFour)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    Context c = context();
    EXPECT_EQ(ZV_OK, ZVI_FifoAllocIwHostTx(&c.a)); /* no channels: nothing */
    global_->iw_tx_channels.count = 2;
    global_->iw_tx_channels.tgu = 5;
    c.a.tgu->entry[5].word1 = 0x11;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, bus15(), 1, 0, 0, 0, 1, 99, 0));
    const ZV_U32 before = c.free[bus15()];
    ASSERT_EQ(ZV_OK, ZVI_FifoAllocIwHostTx(&c.a));
    EXPECT_EQ(4u, global_->iw_tx_channels.first_fifo);
    for (ZV_U32 f = 4; f < 8; f++)
        EXPECT_EQ(ZVI_IW_FIFO_OWNER_HOST_TX, fifo(f).owner) << f;
    EXPECT_EQ(ZVI_FIFO_STATE_FREE, fifo(2).state);
    EXPECT_EQ(0x411u, c.a.tgu->entry[5].word1);
    EXPECT_EQ(before - 4, c.free[bus15()]);
}

TEST_F(IwCommit, OverflowNodeGetsItsRingOnFifo15)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    ASSERT_EQ(ZV_OK, ZVI_IwOverflowAllocate(0));
    Context empty = context();
    EXPECT_EQ(ZV_OK, ZVI_FifoAllocIwOverflow(&empty.a)); /* not enabled: nothing */
    EXPECT_EQ(ZVI_FIFO_STATE_FREE, fifo(15).state);
    ZVI_qnode_record *node = iw_node(ZV_QNODE_IW_OVERFLOW, 2);
    ASSERT_TRUE(node);
    const ZVI_iw_overflow_module &r = *zvi::find<zvi::slot::IwOverflow>(0);
    EXPECT_EQ(1u, r.enabled);
    EXPECT_EQ(node, r.qnode);
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZVI_IW_FIFO_OWNER_OVERFLOW, fifo(15).owner);
    const auto d = ring(r.ring_bus);
    ASSERT_EQ(2u, d.size());
    EXPECT_EQ(r.ring_host, d[0]);
    EXPECT_EQ(bd::Control::pack(bd::Control::fifo(15), bd::Control::pool_bus(node->pool->bus)),
              bd::Control::load(d[1]));
}

TEST_F(IwCommit, GlobalInformationAndTimeStampDivider)
{
    struct Case {
        ZV_U32 modes;
        ZV_U8 divider;
        ZV_U32 error;
        ZV_U32 word1;
    };
    const Case cases[] = {{0x40000, 1, 0, 0x0000005A}, {0x40000, 4, 0, 0xC000005A},
                          {0x40000, 0, ZV_ERR_IW_WRONG_TIME_STAMP_DIV_VALUE, 0},
                          {0x40000, 5, ZV_ERR_IW_WRONG_TIME_STAMP_DIV_VALUE, 0}, {0x20000, 9, 0, 0}};
    ASSERT_TRUE(iw_up(0));
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    ASSERT_EQ(ZV_OK, ZVI_TaResBSet(ta, ZVI_IW_GLOBAL_INFO_TA, 0x1230));
    EXPECT_EQ(ZV_OK, ZVI_IwGlobalInfoCommit(0)); /* neither mode: nothing */
    EXPECT_EQ(0x1230u, ZVI_TaResBGet(ta, ZVI_IW_GLOBAL_INFO_TA));
    for (const Case &c : cases) {
        SCOPED_TRACE(int{c.divider});
        global_->iw_modes = c.modes;
        ASSERT_EQ(ZV_OK, ZVI_IwBridgeTimeStampInitialize(&global_->iw_bridge_time_stamp_info,
                                                         0x5A000000u | ZV_U32{c.divider} << 16));
        ASSERT_EQ(ZV_OK, ZVI_TaResBSet(ta, ZVI_IW_GLOBAL_INFO_TA, 0));
        EXPECT_EQ(c.error ? code(c.error) : ZV_status{ZV_OK}, ZVI_IwGlobalInfoCommit(0));
        const ZVI_iw_logging_info &log = global_->iw_logging_info;
        const uintptr_t info = log.host_offset + log.bus;
        EXPECT_EQ(0u, zvl_be_load32(info));
        EXPECT_EQ(c.word1, zvl_be_load32(info + 4));
        EXPECT_EQ(log.bus + 4, global_->iw_bridge_time_stamp_info.bus);
        EXPECT_EQ(c.error ? 0u : log.bus, ZVI_TaResBGet(ta, ZVI_IW_GLOBAL_INFO_TA));
    }
}

TEST_F(IwCommit, WredListAndHostPortQat)
{
    ASSERT_TRUE(iw_up(0));
    global_->iw_max.max_wred_stats = 3;
    ZVI_port_group &group = zvi::find<zvi::slot::PortGroup>(0)[ZVI_IW_HOST_PORT_GROUP];
    group.tx_channels = 2;
    ASSERT_EQ(ZV_OK, ZVI_IwCommit(0));
    const ZVI_iw_wred_stat_block &w = global_->wred_stat_block;
    ASSERT_NE(0u, w.first);
    const uintptr_t first = w.host_offset + w.first;
    EXPECT_EQ(w.first + 256, zvl_be_load32(first));
    EXPECT_EQ(w.first + 512, zvl_be_load32(first + 256));
    EXPECT_EQ(0u, zvl_be_load32(first + 512));
    EXPECT_NE(0u, group.qat_bus);
    EXPECT_EQ(host(ZVI_IW_QAT_VBUS, group.qat_bus), group.qat);

    global_->iw_max.max_wred_stats = 0;
    group.tx_channels = 0;
    ASSERT_EQ(ZV_OK, ZVI_IwCommit(0));
    EXPECT_EQ(0u, global_->wred_stat_block.first);
    EXPECT_EQ(0u, group.qat_bus);

    /* Without interworking the commit still makes the host port's QAT. */
    (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, nullptr);
    group.tx_channels = 1;
    EXPECT_EQ(ZV_OK, ZVI_IwCommit(0));
    EXPECT_NE(0u, group.qat_bus);
    (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, global_);
}

TEST_F(IwCommit, LogChannelFifosEnableAndDisable)
{
    ASSERT_TRUE(iw_up(kModesAll));
    ZV_pool_buffer_data d{4, 0, 256, 0, 3, 0};
    const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &d);
    ASSERT_FALSE(ZV_ERROR_P(pool));
    ZV_qnode_iw_log cfg{2, pool, 0x21, 1};
    const ZV_handle qnode = ZV_QNodeCreate(0, ZV_QNODE_IW_LOG, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(qnode)) << std::hex << qnode;
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode);
    ASSERT_TRUE(commit()) << std::hex << status();

    ZVI_iw_logging_info &log = global_->iw_logging_info;
    EXPECT_EQ(ZVI_IW_LOG_FIFO_KIND_QNODE, fifo(node->fifo).owner);
    EXPECT_EQ(ZVI_IW_LOG_FIFO_KIND_CHANNEL, fifo(log.word1).owner);
    EXPECT_NE(ZV_U32{node->fifo}, log.word1);
    const auto ring_of_node = ring(node->bd_area);
    ASSERT_EQ(2u, ring_of_node.size());
    EXPECT_EQ(ZV_U32{node->fifo} << 18 | ZV_U32{node->pool->bus} << 16 | node->pool->entry_size,
              zvl_be_load32(ring_of_node[0] + 8));

    /* Create's refusals, then the control word it writes. */
    EXPECT_EQ(code(ZV_ERR_QNODE), ZVI_IwLogChannelCreate(nullptr, 0, 0x11100000u, 0x14200002u));
    EXPECT_EQ(code(ZV_ERR_DEVICE), ZVI_IwLogChannelCreate(nullptr, 0, 0x10500000u, qnode));
    global_->iw_modes &= ~0x20000u;
    EXPECT_EQ(code(ZV_ERR_IW_LOG_MODULE_IS_DISABLED), ZVI_IwLogChannelCreate(nullptr, 0, 0x11100000u, qnode));
    global_->iw_modes |= 0x20000u;

    const uintptr_t word = log.host_offset + log.bus;
    zvl_be_store32(word, 0xFFFFFFFFu);
    EXPECT_EQ(ZV_OK, ZVI_IwLogChannelDisable(0));
    EXPECT_EQ(0x7FFFFFFFu, zvl_be_load32(word)); /* only the enable bit goes */

    zsim::Tgu &tgu = chip.block<zsim::Tgu>();
    const size_t sent = tgu.host_commands().size();
    ASSERT_EQ(ZV_OK, ZVI_IwLogChannelEnable(0));
    ASSERT_EQ(sent + 1, tgu.host_commands().size());
    EXPECT_EQ(0x80000000u | ZVI_IW_LOG_ENABLE_COMMAND, tgu.host_commands().back().command);
    EXPECT_EQ(log.word1, tgu.host_commands().back().data);
}

TEST_F(IwCommit, WithoutLogModeNoLogFifos)
{
    ASSERT_TRUE(iw_up(kModesAll & ~0x20000u));
    Context c = context();
    const ZV_U32 before = c.free[bus15()];
    EXPECT_EQ(ZV_OK, ZVI_FifoAllocLogIw(&c.a));
    EXPECT_EQ(before, c.free[bus15()]);
    global_->iw_modes |= 0x20000u;
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZVI_FifoAllocLogIw(&c.a)); /* no log queue node */
}

} // namespace
