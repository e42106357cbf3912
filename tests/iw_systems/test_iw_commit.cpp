// The interworking commit: background tasks, queue-node FIFOs and rings, the
// overflow ring, host transmit FIFOs, the log channel, the WRED list and the
// IW global information.
#define ZVI_SOURCE "../tests/iw_systems/test_iw_commit"
#include <algorithm>
#include <vector>

#include "core/host_io/zvi_sw_queue.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "hardware/zelvane3/zvi_hw_fmu_bases.h"
#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "hardware/zelvane3/zvi_hw_fmu_fbp.h"
#include "hardware/zelvane3/zvi_hw_fmu_reg.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/bridging/zvi_iw_log.h"
#include "iw/core/zvi_iw_bkgnd.h"
#include "iw/core/zvi_iw_commit.h"
#include "iw/core/zvi_iw_fifo.h"
#include "iw_system_fixture.h"
#include "layer_1/upi/zvi_upi.h"
#include "zsim.h"
#include "zsim_fmu.h"
#include "zsim_zmm.h"
#include "zsim_tgu.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

namespace {

namespace bd = zvi::iw::bd;
// Turns a bare error code into the status form that status() and the driver's functions return.
ZV_status commit_code(ZV_U32 c) { return ZV_STATUS_OF(c); }

// Tests work in one of two ways. Either commit() runs the whole pass after the queue nodes exist,
// or context() supplies what a single allocation step needs and that step is called alone, which
// lets a test shorten the free counts first. Results are then checked twice: in the driver's own
// records, and in what the simulated chip's blocks really hold.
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
    // The free counts are a snapshot of the moment of the call. Later allocations made outside
    // this context do not change them, so tests take a new context after altering the old one.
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
    // FIFO tables are indexed by the physical bus, so virtual bus 15 has to be translated first.
    ZV_U8 bus15() { return ZVI_MemoryBusOfVirtualBus(zvi::find<zvi::slot::Memory>(0), 15); }
    // Refers to the live entry, so the same call shows a different state after an allocation.
    const ZVI_fifo_entry &fifo(ZV_U32 f) { return zvi::find<zvi::slot::Fifo>(0)->entries[bus15()][f]; }

    ZV_handle iw_pool(ZV_U32 buffers)
    {
        ZV_pool_buffer_data d{buffers, 0, 128, 0, 3, 0};
        const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
        // An EXPECT, because gtest's ASSERT macros need a function returning void. After a failure
        // the caller goes on with the error handle.
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        return h;
    }
    ZVI_qnode_record *iw_node(ZV_U32 type, ZV_U32 buffers)
    {
        // Each node gets a pool of its own with exactly as many buffers as its ring will take.
        ZV_qnode_iwq cfg{0, buffers, iw_pool(buffers)};
        const ZV_handle h = ZV_QNodeCreate(0, type, &cfg);
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        return ZVI_RegistryQnodeGet(h);
    }
    /* The ring of a FIFO: descriptor addresses from the FIFO's first one. */
    std::vector<uintptr_t> ring(ZV_U32 first)
    {
        // Next words are bus addresses, so each is translated before it is followed. A start of 0
        // gives an empty list. The chain has to end in a next word of 0, as nothing else stops the
        // walk.
        std::vector<uintptr_t> d;
        for (ZV_U32 at = first; at; at = bd::Next::load(d.back()))
            d.push_back(host(15, at));
        return d;
    }

    /* A descriptor pool of `bds` descriptors over `data` on bank 0 of `bus`,
       `reserve` of them FIFO-linked. */
    static ZV_handle bd_pool(ZV_handle data, ZV_U32 bds, ZV_U8 bus, ZV_U32 reserve)
    {
        ZV_pool_iw_bd d{bds, data, bus, reserve};
        const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_IW_BD, &d);
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        return h;
    }
    static ZV_qnode_iw_group group(std::initializer_list<ZV_handle> pools)
    {
        // The pool count doubles as the next free index, so the order of the list is the order of
        // the pools in the group.
        ZV_qnode_iw_group g{};
        for (ZV_handle p : pools)
            g.bd_pool[g.num_bd_pools++] = p;
        return g;
    }
    static ZV_handle hier_node(ZV_qnode_iw_hier cfg)
    {
        const ZV_handle h = ZV_QNodeCreate(0, ZV_QNODE_IW_HIER, &cfg);
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        return h;
    }
    /* The host view of a pool's FBP descriptors, from its L3 group's start
       field and the FMU base of the bus the pool lies on. */
    ZV_U32 fbp_address(ZV_U32 l3, ZV_U32 bus, ZV_U32 i)
    {
        // Both the FMU base and the group's start field count in units of 8 bytes, and the start
        // is relative to the base. With a start field of 6, descriptor 1 lies 6 * 8 + 16 = 64
        // bytes after the base.
        ZV_U32 base = 0;
        EXPECT_EQ(ZV_OK, ZVI_HwFmuBaseFind(&base, 0, bus));
        const ZV_U32 b = ZVI_HwFmuFMBXBaseGet(zvi::fmu::state_of(0), static_cast<ZV_U8>(base)) * 8;
        return b + (chip.block<zsim::Fmu>().fbp_l3_field(l3, 0) & 0x7FFFF) * 8 + i * ZVI_IW_BD_SIZE;
    }
    uintptr_t fbp_descriptor(ZV_U32 l3, ZV_U32 bus, ZV_U32 i)
    {
        // These descriptors lie on the pool's own bus and not on virtual bus 15, so host() does
        // not apply. The offset of the bus's bank 0 is added to the address instead.
        const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(0);
        return ZVI_MemoryOffsetOfVbank(ZVI_MemoryVbankOfBusBank(map, bus, 0)) + fbp_address(l3, bus, i);
    }
    /* The FIFOs 0-15 of virtual bus 15's bus that queue-node rings hold. */
    std::vector<ZV_U32> qnode_fifos()
    {
        // The result is in ascending order, which the tests comparing whole lists rely on.
        std::vector<ZV_U32> f;
        for (ZV_U32 i = 0; i < 16; i++)
            if (fifo(i).state == ZVI_FIFO_STATE_ALLOCATED && fifo(i).owner == ZVI_IW_FIFO_OWNER_QNODE)
                f.push_back(i);
        return f;
    }

    // The simulator has one chip object for the process; tests read its blocks to see what the
    // hardware was told.
    zsim::Chip &chip = zsim::Chip::instance();
};

TEST_F(IwCommit, BackgroundTasksGetTgusFifosAndWorkLists)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    // The arguments after the chip are the IWGP flag, then the entry counts of the IW task (3) and
    // the IWGP task (1).
    ASSERT_EQ(ZV_OK, ZVI_IwBackgroundInit(0, 1, 3, 1));
    // The IW task needs this separate request, while the flag above already asks for the IWGP
    // task.
    ASSERT_EQ(ZV_OK, ZVI_IwBkgndTaskEnable(0));
    ASSERT_TRUE(commit()) << std::hex << status();

    const auto &r = *zvi::find<zvi::slot::IwBackground>(0);
    const ZVI_tgu_registry &t = *zvi::find<zvi::slot::Tgu>(0);
    // The owner value tells the two tasks' TGUs apart: 6 for IW, 37 for IWGP.
    EXPECT_EQ(6u, t.entry[r.iw.tgu].owner);
    EXPECT_EQ(37u, t.entry[r.iwgp.tgu].owner);
    EXPECT_NE(r.iw.tgu, r.iwgp.tgu);
    for (ZV_U32 n : {r.iw.tgu, r.iwgp.tgu}) {
        EXPECT_EQ(2u, zvi::tgu::Control::mode.get(t.entry[n].control));
        // The source follows the bus that virtual bus 15 maps to. On bus 2 it would be 12.
        EXPECT_EQ(10u + bus15(), zvi::tgu::Control::source.get(t.entry[n].control));
        EXPECT_EQ(1u, zvi::tgu::Control::enable.get(t.entry[n].control));
    }
    /* IW task: empty FIFO 0, work list of three 32-byte entries on FIFO 4. */
    for (ZV_U32 f : {0u, 4u, 9u, ZV_U32{r.iwgp.empty_fifo}}) {
        EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, fifo(f).state) << f;
        EXPECT_EQ(ZVI_IW_BKGND_FIFO_OWNER, fifo(f).owner) << f;
    }
    // The record keeps a host address, but the entries link by bus address, so the start is
    // translated before comparing. The links run +32, +64 and then 0.
    const ZV_U32 first = ZVI_get_zelbus_from_host(0, 15, r.iw.first);
    EXPECT_EQ(first + 32, zvl_be_load32(r.iw.first));
    EXPECT_EQ(first + 64, zvl_be_load32(r.iw.first + 32));
    EXPECT_EQ(0u, zvl_be_load32(r.iw.first + 64));
    /* IWGP: one entry, word 0 = 0 and word 1 = its empty FIFO (8-14 first). */
    EXPECT_GE(r.iwgp.empty_fifo, 8u);
    EXPECT_LE(r.iwgp.empty_fifo, 14u);
    EXPECT_EQ(0u, zvl_be_load32(r.iwgp.first));
    EXPECT_EQ(r.iwgp.empty_fifo, zvl_be_load32(r.iwgp.first + 4));
    // The empty FIFO's number is stored in three places, the work entry, the TGU's word 1 and its
    // thread word, and they have to agree.
    EXPECT_EQ(r.iwgp.empty_fifo, t.entry[r.iwgp.tgu].word1);
    EXPECT_EQ(r.iwgp.empty_fifo, zvi::tgu::Thread::fifo.get(t.entry[r.iwgp.tgu].thread));
}

TEST_F(IwCommit, BackgroundRefusals)
{
    // iw and iwgp are the entry counts of the two tasks. A withdrawn value of 0 leaves the
    // firmware's features alone.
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
        // Each case needs a fresh chip, because a refused commit may leave part of its allocations
        // behind.
        ASSERT_TRUE(iw_up(kCommitModes));
        // The flag comes before the counts here, unlike the order of the fields in Case.
        ASSERT_EQ(ZV_OK, ZVI_IwBackgroundInit(0, c.iwgp_flag, c.iw, c.iwgp));
        if (c.enable_iw) {
            ASSERT_EQ(ZV_OK, ZVI_IwBkgndTaskEnable(0));
        }
        // feature() passes over groups without a firmware record, so it has to follow the
        // bring-up.
        if (c.withdrawn)
            feature(c.withdrawn, false);
        EXPECT_FALSE(commit());
        EXPECT_EQ(commit_code(c.error), status());
        // The cases share one fixture object, so the chip is cycled by hand. The closing SetUp
        // leaves something for the framework's own TearDown to take down.
        TearDown();
        SetUp();
    }
}

TEST_F(IwCommit, NoTaskRequestedTakesNothing)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    EXPECT_EQ(commit_code(ZV_ERR_ZDRV), ZVI_IwBkgndTaskEnable(1)); /* no record on chip 1 */
    // Entry counts of 10 do not ask for a task by themselves; without the flag or the enable call
    // they have no effect.
    ASSERT_EQ(ZV_OK, ZVI_IwBackgroundInit(0, 0, 10, 10));
    EXPECT_EQ(0u, ZVI_IwIsIwgpBkgndEnable(0));
    ASSERT_TRUE(commit()) << std::hex << status();
    for (ZV_U32 f : {4u, 9u})
        EXPECT_EQ(ZVI_FIFO_STATE_FREE, fifo(f).state) << f;
    const ZVI_tgu_registry &t = *zvi::find<zvi::slot::Tgu>(0);
    // Both tasks reserve their TGUs under this name, so its absence shows that neither asked for
    // one.
    for (ZV_U32 i = 0; i < t.request_count; i++)
        EXPECT_STRNE("iw_bkgd", t.request[i].name);
}

TEST_F(IwCommit, SecondTaskFindsNoReservationSlot)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    ASSERT_EQ(ZV_OK, ZVI_IwBackgroundInit(0, 1, 4, 4));
    ASSERT_EQ(ZV_OK, ZVI_IwBkgndTaskEnable(0));
    Context c = context();
    // One request slot is left for two tasks. The first takes it and the second is refused.
    c.a.tgu->request_count = ZVI_TGU_REQUESTS - 1;
    EXPECT_EQ(commit_code(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS), ZVI_TguAllocIwBkgnd(&c.a, 0));
    EXPECT_STREQ("iw_bkgd", c.a.tgu->request[ZVI_TGU_REQUESTS - 1].name);
    // The first task's reservation stays in the table after the refusal; nothing is rolled back.
    EXPECT_EQ(ZVI_TGU_REQUESTS, c.a.tgu->request_count);
}

TEST_F(IwCommit, QueueNodesGetRingsOnTheirFifos)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    // Three buffers on one node and a single buffer on the other cover a linked ring and the
    // shortest one.
    ZVI_qnode_record *node = iw_node(ZV_QNODE_IW, 3);
    ZVI_qnode_record *one = iw_node(ZV_QNODE_IW_MODE2, 1);
    ASSERT_TRUE(node && one);
    ASSERT_TRUE(commit()) << std::hex << status();

    // FIFOs are handed out upward from 8 in the order the nodes were created.
    EXPECT_EQ(8u, node->fifo);
    EXPECT_EQ(9u, one->fifo);
    EXPECT_EQ(ZVI_IW_FIFO_OWNER_QNODE, fifo(8).owner);
    const auto d = ring(node->bd_area);
    ASSERT_EQ(3u, d.size());
    // The other buffer addresses are checked relative to this one, since the pool decides where
    // its blocks lie.
    const ZV_U32 buffer0 = bd::Buffer::load(d[0]);
    /* Ring buffers are blocks of the pool (with room for its data offset):
       the pool takes each back when a host send exchanges it. */
    for (ZV_U32 i = 0; i < 3; i++) {
        // The step is the pool's block size and not the 128 bytes asked for, so a buffer and its
        // pool block begin together.
        EXPECT_EQ(buffer0 + i * node->pool->block_size, bd::Buffer::load(d[i])) << i;
        EXPECT_EQ(8u, bd::Control::fifo.load(d[i]));
        // The field holds the two-bit complement of the bus number: bus 1 gives 2 and bus 3 gives
        // 0.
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
    // Set directly on the records after creation, this flag makes each node take four consecutive
    // FIFOs in place of one.
    for (ZVI_qnode_record *n : {a, b, c})
        n->body.iw.jumbo = 1;
    // A node without buffers still needs its four FIFOs, which brings the demand to twelve.
    c->body.iw.num_buffers = 0;

    /* Three free FIFOs and twelve needed: refused before anything is taken. */
    Context few = context();
    // Only the context's count is lowered. The FIFOs themselves are still free, so a step that
    // ignored the count would succeed.
    few.free[bus15()] = 3;
    EXPECT_EQ(commit_code(ZV_ERR_INSUFFICIENT_FIFOS), ZVI_FifoAllocIw(&few.a));
    for (ZV_U32 f = 0; f < 16; f++)
        EXPECT_NE(ZVI_IW_FIFO_OWNER_QNODE, fifo(f).owner) << f;

    // Taken anew, because the count in the first context was falsified.
    Context ctx = context();
    const ZV_U32 before = ctx.free[bus15()];
    ASSERT_EQ(ZV_OK, ZVI_FifoAllocIw(&ctx.a));
    // A block of four starts at a multiple of four: a holds 8-11, b holds 12-15, and c has to go
    // below them.
    EXPECT_EQ(8u, a->fifo);
    EXPECT_EQ(12u, b->fifo);
    EXPECT_EQ(0u, c->fifo); /* 8-15 taken: the first aligned free block */
    // c's FIFOs are counted too, although they stay empty.
    EXPECT_EQ(before - 12, ctx.free[bus15()]);
    for (ZV_U32 f = 0; f < 4; f++) {
        EXPECT_EQ(ZVI_IW_FIFO_OWNER_QNODE, fifo(f).owner);
        EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, fifo(f).state);
    }
    EXPECT_EQ(0u, c->bd_area); /* no buffers: empty FIFOs, no ring */
    /* The area starts with the lowest FIFO's ring. */
    EXPECT_EQ(8u, bd::Control::fifo.load(ring(a->bd_area)[0]));

    /* Each FIFO holds a ring of its own: two descriptors naming it, over
       buffers of their own, all inside the node's area (four rings long). */
    std::vector<ZV_U32> descriptors, buffers;
    // c is left out because it has no ring and no area.
    for (ZVI_qnode_record *n : {a, b}) {
        SCOPED_TRACE(n->fifo);
        // Four rings of two 16-byte descriptors make 4 * 2 * 16 = 128 bytes per node.
        const ZV_U32 end = n->bd_area + 4 * 2 * ZVI_IW_BD_SIZE;
        for (ZV_U32 k = 0; k < 4; k++) {
            // This reads the simulated FIFO's contents, so it proves that the descriptors were
            // really queued and not merely written to memory.
            const std::vector<ZV_U32> e = chip.block<zsim::Zmm>().elements(bus15(), n->fifo + k);
            ASSERT_EQ(2u, e.size()) << k;
            for (ZV_U32 at : e) {
                EXPECT_EQ(n->fifo + k, bd::Control::fifo.load(host(15, at))) << k;
                EXPECT_GE(at, n->bd_area);
                EXPECT_LT(at, end);
                descriptors.push_back(at);
                buffers.push_back(bd::Buffer::load(host(15, at)));
            }
        }
    }
    EXPECT_EQ(a->bd_area + 4 * 2 * ZVI_IW_BD_SIZE, b->bd_area) << "the FMU area holds a's four rings";
    // Sorting brings equal addresses together, so finding no equal neighbours means that none
    // occurs twice.
    for (std::vector<ZV_U32> *v : {&descriptors, &buffers}) {
        std::sort(v->begin(), v->end());
        EXPECT_EQ(v->end(), std::adjacent_find(v->begin(), v->end())) << "nothing in two FIFOs";
    }
}

TEST_F(IwCommit, HostTransmitFifosTakeAnAlignedGroupOfFour)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    Context c = context();
    EXPECT_EQ(ZV_OK, ZVI_FifoAllocIwHostTx(&c.a)); /* no channels: nothing */
    global_->iw_tx_channels.count = 2;
    global_->iw_tx_channels.tgu = 5;
    // A value already in the word shows whether the FIFO number is merged in or overwrites it.
    c.a.tgu->entry[5].word1 = 0x11;
    // With FIFO 1 taken, the group 0-3 is no longer whole, so the step has to move on to 4-7.
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, bus15(), 1, 0, 0, 0, 1, 99, 0));
    const ZV_U32 before = c.free[bus15()];
    ASSERT_EQ(ZV_OK, ZVI_FifoAllocIwHostTx(&c.a));
    EXPECT_EQ(4u, global_->iw_tx_channels.first_fifo);
    for (ZV_U32 f = 4; f < 8; f++)
        EXPECT_EQ(ZVI_IW_FIFO_OWNER_HOST_TX, fifo(f).owner) << f;
    // The remaining FIFOs of the broken group are not used to make up a group of four.
    EXPECT_EQ(ZVI_FIFO_STATE_FREE, fifo(2).state);
    // The first FIFO goes in above the low byte: 4 << 8 is 0x400, and the earlier 0x11 is kept.
    EXPECT_EQ(0x411u, c.a.tgu->entry[5].word1);
    // The context's count was taken before FIFO 1 was, so only the drop of four means anything
    // here.
    EXPECT_EQ(before - 4, c.free[bus15()]);
}

TEST_F(IwCommit, OverflowNodeGetsItsRingOnFifo15)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    // This makes the module record only; creating the overflow node is what switches it on.
    ASSERT_EQ(ZV_OK, ZVI_IwOverflowAllocate(0));
    Context empty = context();
    EXPECT_EQ(ZV_OK, ZVI_FifoAllocIwOverflow(&empty.a)); /* not enabled: nothing */
    EXPECT_EQ(ZVI_FIFO_STATE_FREE, fifo(15).state);
    ZVI_qnode_record *node = iw_node(ZV_QNODE_IW_OVERFLOW, 2);
    ASSERT_TRUE(node);
    const ZVI_iw_overflow_module &r = *zvi::find<zvi::slot::IwOverflow>(0);
    EXPECT_EQ(1u, r.enabled);
    // The module keeps a pointer to the node, through which the commit finds the pool to build the
    // ring from.
    EXPECT_EQ(node, r.qnode);
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZVI_IW_FIFO_OWNER_OVERFLOW, fifo(15).owner);
    const auto d = ring(r.ring_bus);
    ASSERT_EQ(2u, d.size());
    // The module stores the ring's start twice, as a bus address and as a host address, and both
    // must name the same descriptor.
    EXPECT_EQ(r.ring_host, d[0]);
    // The whole control word is compared, so a virtual-bus-15 field other than 0 would fail here,
    // unlike in the ordinary nodes' rings.
    EXPECT_EQ(bd::Control::pack(bd::Control::fifo(15), bd::Control::pool_bus(node->pool->bus)),
              bd::Control::load(d[1]));
}

TEST_F(IwCommit, GlobalInformationAndTimeStampDivider)
{
    // word1 is the second word of the information block that the case must produce; error 0 means
    // the commit succeeds.
    struct Case {
        ZV_U32 modes;
        ZV_U8 divider;
        ZV_U32 error;
        ZV_U32 word1;
    };
    // Divider 4 with tag 0x5A is passed in as 0x5A040000. The divider less one goes to the top two
    // bits, 3 << 30 = 0xC0000000, and the tag to the low byte, giving 0xC000005A. Accepted
    // dividers run from 1 to 4. The last case lacks mode 0x40000, so its divider of 9 is neither
    // checked nor stored.
    const Case cases[] = {{0x40000, 1, 0, 0x0000005A}, {0x40000, 4, 0, 0xC000005A},
                          {0x40000, 0, ZV_ERR_IW_WRONG_TIME_STAMP_DIV_VALUE, 0},
                          {0x40000, 5, ZV_ERR_IW_WRONG_TIME_STAMP_DIV_VALUE, 0}, {0x20000, 9, 0, 0}};
    ASSERT_TRUE(iw_up(0));
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    // A marker value, so that a commit which does nothing can be told from one that writes 0.
    ASSERT_EQ(ZV_OK, ZVI_TaResBSet(ta, ZVI_IW_GLOBAL_INFO_TA, 0x1230));
    EXPECT_EQ(ZV_OK, ZVI_IwGlobalInfoCommit(0)); /* neither mode: nothing */
    EXPECT_EQ(0x1230u, ZVI_TaResBGet(ta, ZVI_IW_GLOBAL_INFO_TA));
    for (const Case &c : cases) {
        SCOPED_TRACE(int{c.divider});
        global_->iw_modes = c.modes;
        ASSERT_EQ(ZV_OK, ZVI_IwBridgeTimeStampInitialize(&global_->iw_bridge_time_stamp_info,
                                                         0x5A000000u | ZV_U32{c.divider} << 16));
        // Cleared each time so that an address left by the previous case cannot pass for this
        // one's.
        ASSERT_EQ(ZV_OK, ZVI_TaResBSet(ta, ZVI_IW_GLOBAL_INFO_TA, 0));
        // Declared inside the loop, so it holds only what this case raises.
        zdrv_test::ErrorCapture raised;
        EXPECT_EQ(c.error ? commit_code(c.error) : ZV_status{ZV_OK}, ZVI_IwGlobalInfoCommit(0));
        if (c.error) {
            EXPECT_EQ("../sources/iw/bridging/zvi_iw_bridging", raised.last().file) << "the bridging source reports it";
        }
        const ZVI_iw_logging_info &log = global_->iw_logging_info;
        // The bus address plus the stored host offset gives the address the test can read.
        const uintptr_t info = log.host_offset + log.bus;
        EXPECT_EQ(0u, zvl_be_load32(info));
        EXPECT_EQ(c.word1, zvl_be_load32(info + 4));
        // The time stamp information is the second word of the same block and has no memory of its
        // own.
        EXPECT_EQ(log.bus + 4, global_->iw_bridge_time_stamp_info.bus);
        // A refused divider leaves a block that can be read but is not announced to the chip.
        EXPECT_EQ(c.error ? 0u : log.bus, ZVI_TaResBGet(ta, ZVI_IW_GLOBAL_INFO_TA));
    }
}

TEST_F(IwCommit, WredListAndHostPortQat)
{
    ASSERT_TRUE(iw_up(0));
    global_->iw_max.max_wred_stats = 3;
    ZVI_port_group &group = zvi::find<zvi::slot::PortGroup>(0)[ZVI_IW_HOST_PORT_GROUP];
    // The count of transmit channels decides whether the host port group gets a QAT at all.
    group.tx_channels = 2;
    ASSERT_EQ(ZV_OK, ZVI_IwCommit(0));
    const ZVI_iw_wred_stat_block &w = global_->wred_stat_block;
    ASSERT_NE(0u, w.first);
    const uintptr_t first = w.host_offset + w.first;
    // Three blocks of 256 bytes are chained by their first words, the last one ending in 0.
    EXPECT_EQ(w.first + 256, zvl_be_load32(first));
    EXPECT_EQ(w.first + 512, zvl_be_load32(first + 256));
    EXPECT_EQ(0u, zvl_be_load32(first + 512));
    EXPECT_NE(0u, group.qat_bus);
    EXPECT_EQ(host(ZVI_IW_QAT_VBUS, group.qat_bus), group.qat);

    // A second commit with nothing requested has to set the addresses to 0, so that no pointer
    // from the first commit survives.
    global_->iw_max.max_wred_stats = 0;
    group.tx_channels = 0;
    ASSERT_EQ(ZV_OK, ZVI_IwCommit(0));
    EXPECT_EQ(0u, global_->wred_stat_block.first);
    EXPECT_EQ(0u, group.qat_bus);

    /* Without interworking the commit still makes the host port's QAT. */
    (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, nullptr);
    // The record leaves only its registry slot here. global_ still owns it, and it goes back once
    // the commit is done.
    group.tx_channels = 1;
    EXPECT_EQ(ZV_OK, ZVI_IwCommit(0));
    EXPECT_NE(0u, group.qat_bus);
    (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, global_);
}

TEST_F(IwCommit, LogChannelFifosEnableAndDisable)
{
    ASSERT_TRUE(iw_up(kCommitModes)); /* the log queue turns logging on */
    ZV_pool_buffer_data d{4, 0, 256, 0, 3, 0};
    const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &d);
    ASSERT_FALSE(ZV_ERROR_P(pool));
    // A ring of two descriptors on a host buffer pool of four.
    ZV_qnode_iw_log cfg{2, pool, 0x21, 1};
    const ZV_handle qnode = ZV_QNodeCreate(0, ZV_QNODE_IW_LOG, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(qnode)) << std::hex << qnode;
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode);
    // iw_up was given the modes without this bit, so the node's creation must have set it.
    ASSERT_EQ(0x20000u, global_->iw_modes & 0x20000u);
    ASSERT_TRUE(commit()) << std::hex << status();

    ZVI_iw_logging_info &log = global_->iw_logging_info;
    EXPECT_EQ(ZVI_IW_LOG_FIFO_KIND_QNODE, fifo(node->fifo).owner);
    // word1 holds the number of the log channel's own FIFO, which is separate from the queue
    // node's.
    EXPECT_EQ(ZVI_IW_LOG_FIFO_KIND_CHANNEL, fifo(log.word1).owner);
    EXPECT_NE(ZV_U32{node->fifo}, log.word1);
    const auto ring_of_node = ring(node->bd_area);
    ASSERT_EQ(2u, ring_of_node.size());
    // The word packs FIFO, bus and entry size. FIFO 5, bus 3 and size 0x100 would give 0x140000 +
    // 0x30000 + 0x100 = 0x170100.
    EXPECT_EQ(ZV_U32{node->fifo} << 18 | ZV_U32{node->pool->bus} << 16 | node->pool->entry_size,
              zvl_be_load32(ring_of_node[0] + 8));

    /* Create's refusals, then the control word it writes. */
    EXPECT_EQ(commit_code(ZV_ERR_QNODE), ZVI_IwLogChannelCreate(nullptr, 0, 0x11100000u, 0x14200002u));
    // Here the queue handle is valid and the device handle is the one refused.
    EXPECT_EQ(commit_code(ZV_ERR_DEVICE), ZVI_IwLogChannelCreate(nullptr, 0, 0x10500000u, qnode));
    // With both handles valid, the missing mode is the only remaining reason to refuse. The bit is
    // set again right after.
    global_->iw_modes &= ~0x20000u;
    EXPECT_EQ(commit_code(ZV_ERR_IW_LOG_MODULE_IS_DISABLED), ZVI_IwLogChannelCreate(nullptr, 0, 0x11100000u, qnode));
    global_->iw_modes |= 0x20000u;

    const uintptr_t word = log.host_offset + log.bus;
    // Starting from all ones makes any other bit that is cleared show up.
    zvl_be_store32(word, 0xFFFFFFFFu);
    EXPECT_EQ(ZV_OK, ZVI_IwLogChannelDisable(0));
    EXPECT_EQ(0x7FFFFFFFu, zvl_be_load32(word)); /* only the enable bit goes */

    zsim::Tgu &tgu = chip.block<zsim::Tgu>();
    // Other steps have sent host commands before, so only the growth of the list is checked.
    const size_t sent = tgu.host_commands().size();
    ASSERT_EQ(ZV_OK, ZVI_IwLogChannelEnable(0));
    ASSERT_EQ(sent + 1, tgu.host_commands().size());
    EXPECT_EQ(0x80000000u | ZVI_IW_LOG_ENABLE_COMMAND, tgu.host_commands().back().command);
    // The command's data tells the chip which FIFO serves the log channel.
    EXPECT_EQ(log.word1, tgu.host_commands().back().data);
}

TEST_F(IwCommit, WithoutLogModeNoLogFifos)
{
    ASSERT_TRUE(iw_up(kModesAll & ~0x20000u));
    Context c = context();
    const ZV_U32 before = c.free[bus15()];
    // With logging off the step succeeds and takes nothing, so the other modes alone never cost a
    // FIFO.
    EXPECT_EQ(ZV_OK, ZVI_FifoAllocLogIw(&c.a));
    EXPECT_EQ(before, c.free[bus15()]);
    global_->iw_modes |= 0x20000u;
    // With the mode on and no node the step fails, which is why kCommitModes leaves the bit out.
    EXPECT_EQ(commit_code(ZV_ERR_ZDRV), ZVI_FifoAllocLogIw(&c.a)); /* no log queue node */
}

TEST_F(IwCommit, WeightedNodeRingsAllItsPoolsOnOneFifo)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    // Different sizes, 2 and 3, so that the place where the ring passes from one pool to the other
    // is known.
    const ZV_handle a = iw_pool(2), b = iw_pool(3);
    ZV_qnode_iw_weighted cfg{0, 2, {1, 3}, {a, b}};
    const ZV_handle h = ZV_QNodeCreate(0, ZV_QNODE_IW_WEIGHTED, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(h);
    ASSERT_TRUE(commit()) << std::hex << status();

    ASSERT_NE(ZVI_QNODE_FIFO_NONE, node->fifo);
    // Two pools still cost a single FIFO, and it is the only one held by a queue node.
    EXPECT_EQ(std::vector<ZV_U32>{node->fifo}, qnode_fifos());
    const auto d = ring(node->weighted_bd_area);
    ASSERT_EQ(5u, d.size()) << "one ring over both pools";
    // The pool expected behind each descriptor: the ring takes all of a's buffers and then all of
    // b's.
    const ZVI_npool *pools[] = {ZVI_PoolSlotGet(a), ZVI_PoolSlotGet(a), ZVI_PoolSlotGet(b), ZVI_PoolSlotGet(b),
                                ZVI_PoolSlotGet(b)};
    for (ZV_U32 i = 0; i < d.size(); i++) {
        SCOPED_TRACE(i);
        /* No virtual-bus-15 bits in a weighted node's descriptors. */
        EXPECT_EQ(bd::Control::pack(bd::Control::fifo(node->fifo), bd::Control::pool_bus(pools[i]->bus)),
                  bd::Control::load(d[i]));
        // Descriptors 1 and 4 are the last of their pools. The next buffer after 1 belongs to the
        // other pool, and 4 has no successor to read.
        if (i == 1 || i == 4)
            continue;
        EXPECT_EQ(bd::Buffer::load(d[i]) + pools[i]->block_size, bd::Buffer::load(d[i + 1]));
    }
    EXPECT_EQ(0u, bd::Buffer::load(d[2]) % ZVI_IW_BUFFER_ALIGN) << "each pool's buffers start aligned";
    EXPECT_EQ(5u, chip.block<zsim::Zmm>().elements(bus15(), node->fifo).size()) << "the FIFO holds the whole ring";
}

TEST_F(IwCommit, HierarchicalNodeOfTwoGroupsBuildsItsFbpTree)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    const ZV_handle data = iw_pool(16);
    /* Per pool: descriptors, bus, FIFO-linked ones. */
    const ZV_handle high = bd_pool(data, 4, 3, 1), high2 = bd_pool(data, 2, 2, 0);
    const ZV_handle low = bd_pool(data, 2, 0, 0), low2 = bd_pool(data, 3, 1, 2);
    // The group order matters: the first group becomes L2 group 12 and the second 13.
    const ZV_handle handle = hier_node({2, {group({high, high2}), group({low, low2})}, 0, {}});
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(handle);
    ASSERT_TRUE(node);
    ASSERT_TRUE(commit()) << std::hex << status();

    /* L1 group 0 over L2 groups 12 and 13, each over the L3 groups of its
       range; the node names its L1 group. */
    const ZVI_qnode_hier &h = node->body.hier;
    EXPECT_EQ(0u, node->fifo);
    // An L2 group covers four L3 groups, so 12 starts at 48 and 13 at 52. With two pools each, 50,
    // 51, 54 and 55 are not used.
    EXPECT_EQ((std::vector<ZV_U32>{48, 49, 52, 53}),
              (std::vector<ZV_U32>{h.group[0].fifo[0], h.group[0].fifo[1], h.group[1].fifo[0], h.group[1].fifo[1]}));
    EXPECT_EQ(8u, chip.block<zsim::Fmu>().fbp_l1_field(0, 1)) << "the buffers of all four pools";
    // Bit 0 belongs to L1 group 0 and is clear while that group has buffers.
    EXPECT_EQ(0u, chip.block<zsim::Fmu>().fbp_l1_empty() & 1);
    EXPECT_EQ(0x3000u, chip.block<zsim::Fmu>().fbp_child_map(0)) << "L2 groups 12 and 13";

    /* The status reads each pool's L3 group and its counter. */
    ZV_qnode_hier_status st{};
    ASSERT_EQ(ZV_OK, ZV_QNodeStatus(handle, 0, &st));
    // 255 marks a place in the group with no pool.
    EXPECT_EQ((std::vector<ZV_U32>{48, 49, 255, 52, 53, 255}),
              (std::vector<ZV_U32>{st.group[0].l3[0], st.group[0].l3[1], st.group[0].l3[2], st.group[1].l3[0],
                                   st.group[1].l3[1], st.group[1].l3[2]}));
    // The counters leave out the FIFO-linked descriptors: high has 4 and shows 3.
    EXPECT_EQ((std::vector<ZV_U32>{3, 2, 2, 1}), (std::vector<ZV_U32>{st.group[0].counter[0], st.group[0].counter[1],
                                                                      st.group[1].counter[0], st.group[1].counter[1]}));

    const ZVI_npool *data_slot = ZVI_PoolSlotGet(data);
    struct Pool {
        // Group, place in the group, the pool's bus, and its count of descriptors in the tree.
        ZV_U32 g, k, bus, count;
    };
    const Pool pools[] = {{0, 0, 3, 3}, {0, 1, 2, 2}, {1, 0, 0, 2}, {1, 1, 1, 1}};
    std::vector<ZV_U32> buffers;
    for (const Pool &p : pools) {
        SCOPED_TRACE(p.g * 4 + p.k);
        const ZV_U32 l3 = h.group[p.g].fifo[p.k];
        EXPECT_EQ(p.count, chip.block<zsim::Fmu>().fbp_l3_field(l3, 2)) << "the L3 counter";
        // The start and end fields name the first and the last descriptor in 8-byte units, two per
        // descriptor. Three descriptors therefore span 2 * 2 = 4.
        EXPECT_EQ(2 * (p.count - 1), chip.block<zsim::Fmu>().fbp_l3_field(l3, 1) - chip.block<zsim::Fmu>().fbp_l3_field(l3, 0));
        for (ZV_U32 i = 0; i < p.count; i++) {
            const uintptr_t d = fbp_descriptor(l3, p.bus, i);
            // The FIFO field carries only the low four bits of the L3 group, so 53 is stored as 5.
            // The bus is that of the data pool holding the buffer, not of the descriptor pool.
            EXPECT_EQ(bd::Control::pack(bd::Control::hierarchical(1), bd::Control::vbus15(~ZV_U32{bus15()} & 3),
                                        bd::Control::fifo(l3 & 15), bd::Control::pool_bus(data_slot->bus)),
                      bd::Control::load(d));
            buffers.push_back(bd::Buffer::load(d));
            /* The host receive finds the pool from the group bits the descriptor carries. */
            ZVI_npool *owner = nullptr;
            // Descriptors from all four pools must lead back to the one data pool they share.
            ZV_handle owner_handle = 0;
            EXPECT_EQ(ZV_OK, ZVI_GetAdjPoolFromBd(bd::Control::load(d), node, &owner, &owner_handle));
            EXPECT_EQ(data_slot, owner);
        }
    }
    /* The FIFO-linked descriptors: rings of their own, one FIFO each. */
    const std::vector<ZV_U32> rings = qnode_fifos();
    // Only high and low2 have FIFO-linked descriptors, and each gets one FIFO.
    ASSERT_EQ(2u, rings.size());
    std::vector<std::size_t> sizes;
    for (ZV_U32 f : rings) {
        const std::vector<ZV_U32> e = chip.block<zsim::Zmm>().elements(bus15(), f);
        sizes.push_back(e.size());
        for (ZV_U32 at : e) {
            // The hierarchical bit is set here too, but the FIFO field now names a real FIFO and
            // not an L3 group.
            EXPECT_EQ(bd::Control::pack(bd::Control::hierarchical(1), bd::Control::vbus15(~ZV_U32{bus15()} & 3),
                                        bd::Control::fifo(f), bd::Control::pool_bus(data_slot->bus)),
                      bd::Control::load(host(15, at)));
            buffers.push_back(bd::Buffer::load(host(15, at)));
        }
    }
    EXPECT_EQ((std::vector<std::size_t>{1, 2}), sizes);
    /* Every descriptor over a buffer of its own. */
    std::sort(buffers.begin(), buffers.end());
    EXPECT_EQ(buffers.end(), std::adjacent_find(buffers.begin(), buffers.end()));
    // The 8 descriptors of the tree and the 3 in the rings add up to all those requested.
    EXPECT_EQ(11u, buffers.size());
}

TEST_F(IwCommit, LayerTwoBackgroundListsOfUpiPorts)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    /* UPI port records as the port create leaves them, in ports 0-3. */
    ZVI_upi_port_record records[4]{};
    // The registry entries will point at local records, so the originals are kept and put back at
    // the end.
    ZVI_registry_resource_entry saved[4];
    for (ZV_U32 p = 0; p < 4; p++) {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, p);
        ASSERT_NE(nullptr, e);
        saved[p] = *e;
        e->state = 1;
        e->object = &records[p];
    }
    records[0].iw_bkgnd = 1;
    // Three entries, so that the work list has a first, a middle and a last one to check.
    records[0].l2_bkgnd_entries = 3;
    records[1].l2_bkgnd_entries = 5; /* no flag: nothing */
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(0);
    // These FIFOs lie on another virtual bus than the queue nodes', so bus15() and fifo() do not
    // serve here.
    const ZV_U8 bus17 = ZVI_MemoryBusOfVirtualBus(map, ZVI_IW_L2_BKGND_VBUS);
    const auto &fifos = zvi::find<zvi::slot::Fifo>(0)->entries[bus17];

    Context c = context();
    ASSERT_EQ(ZV_OK, ZVI_FifoAllocL2Bkgnd(&c.a));
    // Port 0 takes FIFO 0 as its empty one and FIFO 2, two further on, for its work list.
    for (ZV_U32 f : {0u, 2u}) {
        EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, fifos[f].state) << f;
        EXPECT_EQ(ZVI_IW_FIFO_OWNER_L2_BKGND, fifos[f].owner) << f;
    }
    // Port 1 would have used these two; its entry count without the flag takes neither.
    for (ZV_U32 f : {1u, 3u})
        EXPECT_EQ(ZVI_FIFO_STATE_FREE, fifos[f].state) << f;
    EXPECT_TRUE(chip.block<zsim::Zmm>().elements(bus17, 0).empty()) << "the empty FIFO";
    const std::vector<ZV_U32> work = chip.block<zsim::Zmm>().elements(bus17, 2);
    ASSERT_EQ(3u, work.size());
    // The port record keeps the host address of the list, whereas the FIFO holds bus addresses.
    EXPECT_EQ(ZVI_get_host_from_zelbus(0, ZVI_IW_L2_BKGND_VBUS, work[0]), records[0].l2_bkgnd_first);
    EXPECT_EQ(work[0] + 80, work[1]);
    EXPECT_EQ(work[1] + 80, work[2]);
    EXPECT_EQ(0u, zvl_be_load32(ZVI_get_host_from_zelbus(0, ZVI_IW_L2_BKGND_VBUS, work[2])));

    /* Port 2's empty FIFO is port 0's work list: refused, not shared; a
       port with background work but a list of no entries asks for none. */
    records[0].iw_bkgnd = 0;
    records[2].iw_bkgnd = 1;
    records[2].l2_bkgnd_entries = 1;
    EXPECT_EQ(commit_code(ZV_ERR_RESOURCE_CONFLICT), ZVI_FifoAllocL2Bkgnd(&c.a));
    records[2].iw_bkgnd = 0;
    records[3].iw_bkgnd = 1;
    EXPECT_EQ(ZV_OK, ZVI_FifoAllocL2Bkgnd(&c.a));
    EXPECT_EQ(ZVI_FIFO_STATE_FREE, fifos[3].state);
    // The records end with this function, so no registry entry may still point at them at
    // teardown.
    for (ZV_U32 p = 0; p < 4; p++)
        *ZVI_RegistryResourceEntryGet(0, p) = saved[p];
}

TEST_F(IwCommit, HierarchicalNodesOfOneGroupAndOnePoolShareTheBusAreas)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    const ZV_handle data = iw_pool(8);
    // a has pools on buses 3 and 0, and b has one on bus 3, so bus 3 carries pools of both nodes.
    const ZV_handle a0 = bd_pool(data, 2, 3, 0), a1 = bd_pool(data, 1, 0, 0), b0 = bd_pool(data, 3, 3, 0);
    ZVI_qnode_record *a = ZVI_RegistryQnodeGet(hier_node({1, {group({a0, a1})}, 0, {}}));
    ZVI_qnode_record *b = ZVI_RegistryQnodeGet(hier_node({1, {group({b0})}, 0, {}}));
    ASSERT_TRUE(a && b);
    // The mode follows from the shape of the node: 1 for one group of several pools, 2 for a
    // single pool.
    ASSERT_EQ(1u, a->body.hier.mode);
    ASSERT_EQ(2u, b->body.hier.mode);
    ASSERT_TRUE(commit()) << std::hex << status();

    /* One group: a standalone L2 group names the node; one pool: its
       standalone L3 group does. No L1 group is taken. */
    EXPECT_EQ(0u, a->fifo);
    EXPECT_EQ(0u, a->body.hier.group[0].fifo[0]);
    EXPECT_EQ(1u, a->body.hier.group[0].fifo[1]);
    // The same field names a group of another level here: a's 0 is an L2 group, b's 2 an L3 group.
    // The mode says which one is meant.
    EXPECT_EQ(2u, b->fifo);
    EXPECT_EQ(2u, b->body.hier.group[0].fifo[0]);
    // The empty bits of L1 groups 0-3 are all still set.
    EXPECT_EQ(0xFu, chip.block<zsim::Fmu>().fbp_l1_empty() & 0xF);
    EXPECT_TRUE(qnode_fifos().empty()) << "no FIFO-linked descriptors, no rings";

    /* The pools on bus 3 follow one another in its area: b's first
       descriptor comes 16 bytes after a's first pool's last one. */
    const zsim::Fmu &fmu = chip.block<zsim::Fmu>();
    // The fields count 8-byte units, so 2 means one 16-byte descriptor. b's three descriptors then
    // span 4 units from first to last.
    EXPECT_EQ(fmu.fbp_l3_field(0, 1) + 2, fmu.fbp_l3_field(2, 0));
    EXPECT_EQ(fmu.fbp_l3_field(2, 0) + 4, fmu.fbp_l3_field(2, 1));
    EXPECT_EQ(3u, fmu.fbp_l3_field(2, 2));
    /* The bus area's chain runs through both pools. */
    EXPECT_EQ(fbp_address(2, 3, 0), bd::Next::load(fbp_descriptor(0, 3, 1)));
}

TEST_F(IwCommit, HierarchicalPoolAddressesRunPerBus)
{
    /* Two groups of pools on buses 3, 3 / 0, 3: each pool takes its count
       of descriptors at its bus's running address. */
    ZVI_npool pools[4]{};
    const ZV_U32 bus[] = {3, 3, 0, 3}, count[] = {2, 1, 4, 3};
    ZVI_qnode_record node{};
    node.kind = ZVI_QNODE_KIND_IW_HIER;
    node.body.hier.groups = 2;
    for (ZV_U32 i = 0; i < 4; i++) {
        pools[i].bus = static_cast<ZV_U8>(bus[i]);
        pools[i].count = count[i];
        // Pool i goes to group i / 2 at place i % 2, so pools 0 and 1 form the first group.
        node.body.hier.group[i / 2].bd_slot[i % 2] = &pools[i];
        node.body.hier.group[i / 2].count = 2;
    }
    // The running addresses per bus, indexed by bus number and advanced by the call.
    ZV_U32 bases[ZVI_IW_HIER_BUSES] = {0x100, 0, 0, 0x8000};
    ZVI_iw_hier_bds bds{};
    ASSERT_EQ(ZV_OK, ZVI_HierqConnBdPools(0, &node, bases, &bds));
    // On bus 3, two descriptors take 0x8000 and 0x8010, the next pool's only one is both first and
    // last at 0x8020, and three more follow from 0x8030 to 0x8050. Bus 0's four run from 0x100 to
    // 0x130 without disturbing that count.
    EXPECT_EQ((std::vector<ZV_U32>{0x8000, 0x8010, 0x8020, 0x8020, 0x100, 0x130, 0x8030, 0x8050}),
              (std::vector<ZV_U32>{bds.first[0][0], bds.last[0][0], bds.first[0][1], bds.last[0][1], bds.first[1][0],
                                   bds.last[1][0], bds.first[1][1], bds.last[1][1]}));
    // Each base ends just past its last descriptor, where a further node would continue; buses
    // without pools keep their value.
    EXPECT_EQ(0x140u, bases[0]);
    EXPECT_EQ(0x8060u, bases[3]);
    EXPECT_EQ(0u, bases[1] | bases[2]);
}

TEST_F(IwCommit, FmuQueuedNodesTakeTheirRingsFromTheirFmuArea)
{
    ASSERT_TRUE(iw_up(kCommitModes));
    ZVI_qnode_record *a = iw_node(ZV_QNODE_IW, 2);
    ZVI_qnode_record *b = iw_node(ZV_QNODE_IW_MODE2, 3);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->opt_mode && b->opt_mode) << "every node is created FMU-queued";
    ASSERT_TRUE(commit()) << std::hex << status();

    /* One area behind one FMU base: a's two 16-byte descriptors, then b's
       three 24-byte ones from the next multiple of 24; the descriptor
       address base is the area's start. */
    const ZV_U8 base = *a->opt_mode;
    ASSERT_LT(base, 8u);
    EXPECT_EQ(base, *b->opt_mode);
    ZVI_fmu_state *state = zvi::fmu::state_of(0);
    // The base register counts in units of 8 bytes.
    const ZV_U32 start = ZVI_HwFmuFMBXBaseGet(state, base) * 8;
    EXPECT_EQ(start, a->bd_area);
    // a uses 2 * 16 = 32 bytes, and the next multiple of 24 after that is 48.
    EXPECT_EQ(start + 48, b->bd_area);
    // The offset register, also in 8-byte units, covers the whole area: 48 + 72 = 120 bytes.
    EXPECT_EQ(48u + 3 * 24, ZVI_HwFmuFMOXBaseGet(state, base) * 8);
    EXPECT_EQ(start, ZVI_FmuGetBdAddressBase(0));
    const auto d = ring(b->bd_area);
    ASSERT_EQ(3u, d.size());
    // MODE2 descriptors are 24 bytes long, so b's second one follows at that distance.
    EXPECT_EQ(host(15, b->bd_area + 24), d[1]);
    EXPECT_EQ(ZV_U32{b->fifo}, bd::Control::fifo.load(d[2]));
    EXPECT_EQ(2u, ring(a->bd_area).size());
}

TEST_F(IwCommit, HierarchicalRefusals)
{
    struct Case {
        const char *what;
        ZV_U32 free_fifos;  /* left on the bus; 0: as the inventory says */
        bool drain_data;    /* the host takes the data pool's buffers first */
        ZV_U32 error;
    };
    const Case cases[] = {
        {"one FIFO for two FIFO-linked pools", 1, false, ZV_ERR_INSUFFICIENT_FIFOS},
        {"data pool drained", 0, true, ZV_ERR_RESOURCE_ALLOCATION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(iw_up(kCommitModes));
        const ZV_handle data = iw_pool(8);
        // One FIFO-linked descriptor in each pool means that the node needs two FIFOs as well as
        // its FBP groups.
        const ZV_handle p0 = bd_pool(data, 3, 3, 1), p1 = bd_pool(data, 3, 0, 1);
        ASSERT_FALSE(ZV_ERROR_P(hier_node({1, {group({p0, p1})}, 0, {}})));
        if (c.drain_data) {
            ZVI_npool *slot = ZVI_PoolSlotGet(data);
            // The buffers are taken and not given back, so the allocation step finds an empty pool
            // when it fills its descriptors.
            while (ZVI_NpoolAlloc(slot) != 0) {
            }
        }
        // Taken after the node exists. In the first case one free FIFO is then faked against the
        // two needed.
        Context ctx = context();
        if (c.free_fifos)
            ctx.free[bus15()] = c.free_fifos;
        EXPECT_EQ(commit_code(c.error), ZVI_FifoAllocIw(&ctx.a));
        // Only the FIFO shortage is checked for leaving nothing behind. The drained pool case
        // checks the error alone.
        if (c.free_fifos) {
            EXPECT_EQ(0u, zvi::fmu::state_of(0)->fbp->l2_count) << "refused before any group is taken";
            EXPECT_TRUE(qnode_fifos().empty());
        }
        TearDown();
        SetUp();
    }
}

} // namespace
