// Cell switching: the FIFOs and EBM table the commit gives the unicast
// queues, the receive and transmit entries of switched channels, multicast
// rings, the threshold modify, the end-to-end OAM switch, the queue depth and
// what a delete gives back.
#include <algorithm>

#include "atm/atm_channel_fixture.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/core/zvi_atm_switch.h"
#include "layer_2/atm/core/zvi_atm_abr.h"
#include "layer_2/atm/core/zvi_atm_policer.h"
#include "support/error_capture.h"
#include "zsim_zmm.h"
#include "zdrv_atm_core.h"
#include "zdrv_abr.h"
#include "zdrv_atm_switch.h"
#include "zdrv_host_cmd.h"

namespace {

// The nodes are created on this bus and bank, and the tests reuse both constants to query FIFOs
// and to find buffers in memory. Changing one place alone would make level() and the hand-written
// buffer links address the wrong memory.
constexpr ZV_U32 kBus = 1, kBank = 0;

// Fixture for the switching tests. switch_ready() brings the device up with the queue nodes a test
// describes and leaves their handles in unicast_ and multicast_; rx_config() and tx_config() build
// channel configurations a test then adjusts, and make() creates the channel. The tests mostly
// check table entries in memory and the number of free buffers left in a FIFO.
class AtmSwitchTest : public AtmChannelTest {
protected:
    /* Unicast queue nodes of `configs` (kind 7 when `four`) and one multicast
       node of `slots` cells, made before the commit. */
    struct Nodes {
        // The bool picks the create type: true gives 7, false gives 6. Order matters, because
        // unicast_[i] is the handle of the i-th pair here.
        std::vector<std::pair<ZV_qnode_atmsw, bool>> unicast;
        // Zero means no multicast node is made and multicast_ is left as it was.
        ZV_U32 slots = 0;
        ZV_U8 abr = 0;
        ZV_U16 rsxt = 0;         /* statistics extension entries */
        ZV_U16 upc = 0;          /* UPC tables for cell switching */
        bool turnaround = false; /* ZV_FeatureInit type 12 */
        ZV_U8 lookup = 1;        /* the device's lookup mode */
    };
    ::testing::AssertionResult switch_ready(const Nodes &n)
    {
        Setup s;
        s.abr = n.abr;
        s.lookup = n.lookup;
        max_qnodes_ = 8;
        // The hook holds its own copy of the description, so it does not depend on the caller's
        // object. The first failing step returns its status and the remaining steps are skipped.
        s.before_commit = [this, n]() -> ZV_status {
            // Both limits default to 0, so a test that wants UPC tables or statistics extension
            // entries has to ask for them. RefusalsOfTheCreate and similar tests run with none.
            atm()->policer_limit[0] = n.upc;
            atm()->policer_limit[1] = n.rsxt;
            if (n.turnaround)
                if (ZV_status st = ZV_FeatureInit(0, ZV_FEATURE_ATM_TURNAROUND_0, nullptr); st != ZV_OK)
                    return st;
            for (const auto &[cfg, four] : n.unicast) {
                // The captured description is const here and the create takes a non-const pointer,
                // so each node is made from a local copy.
                ZV_qnode_atmsw c = cfg;
                const ZV_handle h = ZV_QNodeCreate(0, four ? 7 : 6, &c);
                if (ZV_ERROR_P(h))
                    return h;
                // Stored only once the handle is known not to be an error, so a later test never
                // indexes a failed node.
                unicast_.push_back(h);
            }
            if (n.slots) {
                // Same field order as unicast(), but the fourth field is 0 instead of 1, and the
                // class position holds 4, the value for no class.
                ZV_qnode_atmsw m{kBus, kBank, 0, 0, n.slots, 0, 0, 0, 4, {}, 2};
                multicast_ = ZV_QNodeCreate(0, 6, &m);
                if (ZV_ERROR_P(multicast_))
                    return multicast_;
            }
            return ZV_OK;
        };
        // A failed bring-up returns here, before the shaping wheels are set up; tests wrap the
        // call in ASSERT_TRUE and stop.
        if (auto r = ready(s); !r)
            return r;
        shaped_wheels();
        return ::testing::AssertionSuccess();
    }
    // The values in v run group threshold 1, class threshold 1, group threshold 2, class threshold
    // 2. They count only where the node uses them: group 1 turns the group pair on, and class 4
    // stands for no class.
    static ZV_qnode_atmsw unicast(ZV_U32 buffers, ZV_U8 key, ZV_U8 group, ZV_U8 cls, ZV_U32 group_key = 0,
                                  std::array<ZV_U16, 4> v = {})
    {
        return ZV_qnode_atmsw{kBus, kBank, 0, 1, buffers, group_key, key, group, cls, {v[0], v[1], v[2], v[3]}, 0};
    }
    // A reference to the registry's own record, not a copy, so it shows the FIFO and group the
    // commit assigned and later changes by a modify.
    static ZVI_qnode_atmsw &node(ZV_handle h) { return ZVI_RegistryQnodeGet(h)->body.atmsw; }
    // Host address of one EBM group entry; entries are 32 bytes apart, so group 2 starts 64 bytes
    // in.
    static uintptr_t ebm(ZV_U32 group) { return atm()->ebm.host + group * 32u; }
    // Number of buffers waiting in a FIFO of kBus. A failed query is recorded as a test failure
    // and does not stop the caller, which then gets whatever n holds.
    static ZV_U32 level(ZV_U32 fifo)
    {
        ZV_U32 n = 0;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoState(0, kBus, fifo, &n));
        return n;
    }

    // Everything not set here is zero. In particular cbm_limit 0 leaves buffer management off,
    // which several tests rely on as the "plain" case.
    ZV_ch_atmsw rx_config(ZV_U16 vci)
    {
        ZV_ch_atmsw c{};
        c.vpi = 0, c.vci = vci;
        return c;
    }
    // Shaped by default, since a multicast transmit channel is refused when unshaped. The shaping
    // pointer refers to the fixture's cbr_, so the configuration stays usable for the whole test.
    // VPI 1 keeps the outgoing header apart from the receive side's VPI 0.
    ZV_ch_atmsw tx_config(ZV_U16 vci, ZV_handle rx)
    {
        ZV_ch_atmsw c{};
        c.vpi = 1, c.vci = vci;
        c.shaping_type = ZV_ATM_SHAPING_CBR, c.shaping = &cbr_;
        c.hier_group = ZV_ATM_NO_HIER_GROUP;
        c.rx_channel = rx;
        return c;
    }
    // Direction 0 is receive and 1 is transmit. The configuration goes in by reference because the
    // create may write to it: a raised cbm_limit comes back to the caller.
    ZV_handle make(ZV_handle qnode, ZV_U16 direction, ZV_ch_atmsw &c)
    {
        return ZV_ChannelCreate(0x55, device_handle(), qnode, direction, ZV_CHANNEL_ATM_SWITCHING, &c);
    }

    std::vector<ZV_handle> unicast_;
    ZV_handle multicast_ = 0;
    // Shared by every configuration tx_config() builds, so a test changing it would change the
    // shaping of all channels it creates afterwards.
    ZV_atm_shaping_pcr cbr_{10000, 0, 0};
};

TEST_F(AtmSwitchTest, CommitGivesFourFifosInTurnAndOneEbmGroupPerFifoKey)
{
    /* Two class-threshold nodes of one FIFO key: one queue, one EBM group
       holding both classes' thresholds; a plain node of another key: its own
       FIFO and no group. */
    ASSERT_TRUE(switch_ready({{{unicast(70000, 1, 0, 0, 0, {0, 100, 0, 200}), true},
                               {unicast(70000, 1, 0, 2, 0, {0, 300, 0, 400}), true},
                               {unicast(50, 2, 0, 4), false}}}));
    const ZVI_qnode_atmsw &a = node(unicast_[0]), &b = node(unicast_[1]), &c = node(unicast_[2]);
    ASSERT_NE(0xFFu, a.atm_fifo);
    EXPECT_EQ(a.atm_fifo, b.atm_fifo) << "one FIFO key, one queue";
    EXPECT_EQ(0u, a.atm_fifo % 4) << "a group of four starts on a multiple of four";
    // One FIFO holds at most 65535 here, so 70000 buffers spill over: 65535 in the first and 70000
    // - 65535 = 4465 in the second, leaving the last two of the four empty. Two nodes of 70000
    // share the key, yet the queue holds 70000 and not 140000.
    EXPECT_EQ(65535u, level(a.atm_fifo));
    EXPECT_EQ(4465u, level(a.atm_fifo + 1));
    EXPECT_EQ(0u, level(a.atm_fifo + 2));
    EXPECT_EQ(0u, level(a.atm_fifo + 3));
    EXPECT_EQ(50u, level(c.atm_fifo));
    // Dividing by four gives the number of the group of four, so the two queues must lie in
    // different groups, not just start on different FIFOs.
    EXPECT_NE(a.atm_fifo / 4, c.atm_fifo / 4);

    EXPECT_EQ(1u, atm()->ebm_groups);
    EXPECT_EQ(0u, a.atm_index);
    EXPECT_EQ(0u, b.atm_index);
    EXPECT_EQ(0xFFFFu, c.atm_index) << "no thresholds, no group";
    ASSERT_NE(0u, atm()->ebm.bus);
    // Class n has threshold 1 at byte 4n with its count at 4n + 2, and threshold 2 at byte 24 +
    // 2n. Class 2 therefore lands on bytes 8 and 28. Group threshold 1 is at 16 with its count at
    // 18, and group threshold 2 at 22. Thresholds nobody set read 0xFFFF, while counts start at 0.
    struct Field {
        ZV_U32 byte;
        ZV_U16 value;
    } fields[] = {{0, 100}, {24, 200}, {8, 300}, {28, 400}, {4, 0xFFFF}, {12, 0xFFFF}, {16, 0xFFFF},
                  {22, 0xFFFF}, {26, 0xFFFF}, {30, 0xFFFF}, {2, 0}, {18, 0}, {20, 0}};
    for (const Field &f : fields)
        EXPECT_EQ(f.value, zvl_be_load16(ebm(0) + f.byte)) << "EBM byte " << f.byte;

    /* The queue-node counts read the group's entry: class threshold 1 less
       what the firmware counts beside it. */
    zvl_be_store16(ebm(0) + 2, 30);
    ZV_U32 count = 0;
    // Selector 2 asks for the class threshold: 100 configured less the 30 stored beside it leaves
    // 70. Selector 1 asks for the group threshold, which these nodes do not have.
    EXPECT_EQ(ZV_OK, ZV_QNodeStatus(unicast_[0], 2, &count));
    EXPECT_EQ(70u, count);
    EXPECT_EQ(err(ZV_ERR_QNODE), ZV_QNodeStatus(unicast_[0], 1, &count)) << "no group thresholds";
}

// Follows one receive and transmit pair from create to delete. The free count should go 8, 7 and
// back to 8, because both channels use the same head buffer.
TEST_F(AtmSwitchTest, UnicastChannelsShareTheQueueHeadAndGiveItBack)
{
    // Group thresholds without a class: the entry must show the group bit set and the class bit
    // clear, which tells the two settings apart.
    ASSERT_TRUE(switch_ready({{{unicast(8, 3, 1, 4, 7, {500, 0, 600, 0}), false}}}));
    const ZV_handle q = unicast_[0];
    const ZV_U32 fifo = node(q).atm_fifo;
    ZV_ch_atmsw r = rx_config(40);
    // 5 is below the reserve of 9, so the create uses 9 and writes it back into r; both halfwords
    // at bytes 20 and 22 then read 9.
    r.cbm_limit = 5, r.rx_value = 9; /* the limit is raised to the reserve */
    r.rx_word2 = 1, r.rx_value_a = 0x1234, r.rx_value_b = 0x5678;
    const ZV_handle rx = make(q, 0, r);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    EXPECT_EQ(9u, r.cbm_limit) << "written back";
    // 8 buffers less the one the create took. That buffer's offset is word 0 of the receive entry.
    EXPECT_EQ(7u, level(fifo)) << "the receive channel holds the queue's head";
    const uintptr_t re = rcpt(rx);
    const ZV_U32 head = zvl_be_load32(re);
    EXPECT_NE(0u, head);
    // Bits 11-8 of this halfword hold the queue kind: 0xF for unicast, 0xE for a multicast ring.
    // Other mode flags share the halfword, hence the shift and mask.
    EXPECT_EQ(0xFu, zvl_be_load16(re + 24) >> 8 & 0xFu) << "unicast mode";
    // The FIFO number sits in the high byte, the same place it has in the second word of a linked
    // buffer.
    EXPECT_EQ(fifo << 8, zvl_be_load16(re + 12));
    EXPECT_EQ(node(q).atm_index, zvl_be_load16(re + 6));
    // Bits 27 to 24 show which checks apply to the channel: this node and limit should give 1, 1,
    // 1, 0.
    const ZV_U32 w2 = zvl_be_load32(re + 8);
    EXPECT_EQ(1u, w2 >> 27 & 1u) << "buffer management";
    EXPECT_EQ(1u, w2 >> 26 & 1u) << "thresholds";
    EXPECT_EQ(1u, w2 >> 25 & 1u) << "group thresholds";
    EXPECT_EQ(0u, w2 >> 24 & 1u) << "no class";
    EXPECT_EQ(0x1234u, zvl_be_load16(re + 30));
    EXPECT_EQ(9u, zvl_be_load16(re + 20));
    EXPECT_EQ(9u, zvl_be_load16(re + 22));

    /* A transmit channel must name a receive channel on its own queue node. */
    ZV_ch_atmsw t = tx_config(41, rx);
    t.header_mode = 1, t.tx_cbm_value = 3;
    const ZV_handle tx = make(q, 1, t);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const uintptr_t te = tcpt(tx);
    // The transmit side starts at the receive side's head and takes no buffer of its own, so both
    // entries must name the same offset.
    EXPECT_EQ(head, zvl_be_load32(te));
    EXPECT_EQ(zvi::handle_index(rx), zvl_be_load16(te + 14));
    EXPECT_EQ(3u, zvl_be_load16(te + 20));
    // The node was made with class 4, so the halfword reads 4 << 2 = 16 even though no class
    // thresholds are in force.
    EXPECT_EQ(4u << 2, zvl_be_load16(te + 18)) << "bytes 18-19: the class (4, none) << 2 in any mode";
    EXPECT_EQ(node(q).atm_index, zvl_be_load16(te + 22));
    const ZV_U16 mode = zvl_be_load16(te + 24);
    EXPECT_EQ(0x8000u, mode & 0xC000u) << "header mode 1";
    // The transmit configuration did not ask for this bit: it follows from the receive channel
    // having been created with a cbm_limit.
    EXPECT_EQ(0x2000u, mode & 0x2000u) << "the receive side manages its buffers";
    EXPECT_EQ(0xFu, mode >> 8 & 0xFu);
    // VPI from bit 20 and VCI from bit 4, as in an ATM cell header: VPI 1 and VCI 41 give
    // 0x00100290.
    EXPECT_EQ((1u << 20) | (41u << 4), zvl_be_load32(te + 28));
    EXPECT_EQ(1u, zvl_be_load32(te + 8) >> 28 & 1u);

    // The handle passed as the receive channel is itself a transmit channel. The next case goes
    // back to a valid rx, so that only the header mode is wrong.
    ZV_ch_atmsw bad = tx_config(42, tx);
    EXPECT_EQ(err(ZV_ERR_ATMSW_TX_CHANNEL_NEEDS_RX_HANDLE), make(q, 1, bad));
    bad = tx_config(42, rx);
    bad.header_mode = 3;
    EXPECT_EQ(err(ZV_ERR_BAD_ATMSW_HEADERMODE), make(q, 1, bad));

    /* The receive channel must stay disabled while its unicast transmit
       channel changes state. */
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    EXPECT_EQ(err(ZV_ERR_CH_ATMSWRX_NOT_DISABLED), ZV_ChannelEnable(tx));
    // Enabling the transmit channel was refused and so changed nothing that needs undoing; only
    // the receive channel has to be disabled again before the deletes.
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));

    /* With a transmit channel bound the buffers are the transmit side's:
       deleting it returns the head to its FIFO, deleting the receive
       channel then returns nothing a second time. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    // 7 plus the returned head. Word 0 of the transmit entry is cleared as well, so it no longer
    // points at a buffer that is free again.
    EXPECT_EQ(8u, level(fifo));
    EXPECT_EQ(0u, zvl_be_load32(te));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    // Still 8. A count of 9 would mean the same buffer was in the FIFO twice and could be handed
    // to two owners.
    EXPECT_EQ(8u, level(fifo));
}

// With several transmit channels on one receive channel, the head may go back only when the last
// of them is gone, even if the receive channel was deleted first.
TEST_F(AtmSwitchTest, TheQueueHeadReturnsOnceWhateverTheDeleteOrder)
{
    ASSERT_TRUE(switch_ready({{{unicast(4, 1, 0, 4), false}}}));
    const ZV_U32 fifo = node(unicast_[0]).atm_fifo;
    ZV_ch_atmsw r = rx_config(90);
    const ZV_handle rx = make(unicast_[0], 0, r);
    // Both name the same receive channel, so one queue serves two transmit channels.
    ZV_ch_atmsw t1 = tx_config(91, rx), t2 = tx_config(92, rx);
    const ZV_handle a = make(unicast_[0], 1, t1), b = make(unicast_[0], 1, t2);
    for (ZV_handle h : {rx, a, b})
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    // 4 less 1: three channels, one head buffer between them.
    EXPECT_EQ(3u, level(fifo));
    /* The receive channel first: its transmit channels stay deletable. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(3u, level(fifo)) << "bound: the head is the transmit side's";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(a));
    EXPECT_EQ(3u, level(fifo)) << "the other transmit channel still starts there";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(b));
    EXPECT_EQ(4u, level(fifo));
}

/* The receive channel's queue head is the start of a chain the firmware
   linked: word 0 of a buffer the next, its second word bit 31 "chained" with
   the buffer's FIFO in bits 15-8. A broken link (out of the node's memory,
   to itself, back to the head) or a FIFO byte naming a FIFO no one allocated
   refuses the delete before a buffer goes back; mended, the delete gives the
   whole chain back once. */
TEST_F(AtmSwitchTest, ABrokenBufferChainIsRefusedBeforeABufferGoesBack)
{
    // Four buffers are just enough: the head, b1 and b2 form the chain and one stays in the FIFO,
    // so a partial release would show in the count.
    ASSERT_TRUE(switch_ready({{{unicast(4, 1, 0, 4), false}}}));
    const ZV_U32 fifo = node(unicast_[0]).atm_fifo;
    // Searches downward from 63 for a FIFO that is not busy on this bus. The loop never tries FIFO
    // 0, so 0 can mean "none found" and the assertion below can test for it.
    ZV_U32 none = 0;
    for (ZV_U32 f = 63; f > 0 && !none; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), kBus, f))
            none = f;
    ASSERT_NE(0u, none);
    // Host address of the start of the bank. The FIFO hands out offsets into it, so base + offset
    // is where the test reads and writes a buffer's two link words.
    const uintptr_t base = ZVI_MemoryOffsetOfVbank(ZVI_MemoryVbankOfBusBank(ZVI_MemoryMapGet(0), kBus, kBank));
    struct Case {
        const char *what;
        int link; /* b1's next: -1 out of memory, 0 the head, 1 b1 itself, 2 b2 (sound) */
        bool fifo_none;
        ZV_U32 expected;
    } cases[] = {
        {"a link out of the node's memory", -1, false, ZV_ERR_ZDRV},
        {"a self-link", 1, false, ZV_ERR_ZDRV},
        {"a cycle back to the head", 0, false, ZV_ERR_ZDRV},
        {"a FIFO no one allocated", 2, true, ZV_ERR_ZMM_FIFO_PUT},
    };
    // Advances per case so each receive channel gets its own VCI. Each case also ends with all 4
    // buffers back, so the next starts from the same state.
    ZV_U16 vci = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_ch_atmsw r = rx_config(vci++);
        const ZV_handle rx = make(unicast_[0], 0, r);
        ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
        // Read right after the create, while word 0 still names the buffer the create took; the
        // chain below is built onto it.
        const ZV_U32 head = zvl_be_load32(rcpt(rx));
        ZV_U32 b1 = 0, b2 = 0;
        // Taking two buffers by hand plays the firmware's part. Since they really leave the FIFO,
        // giving them back later is a proper return and not a duplicate.
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, kBus, fifo, &b1));
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, kBus, fifo, &b2));
        // Bit 31 set says another buffer follows, and the FIFO number goes in bits 15-8. For FIFO
        // 4 the word would be 0x80000400.
        const ZV_U32 chained = 0x80000000u | fifo << 8;
        zvl_be_store32(base + head, b1);
        zvl_be_store32(base + head + 4, chained);
        // Only b1's link is damaged. The head's link stays sound, so the fault lies one step into
        // the chain: a delete that released buffers while walking would already have returned the
        // head.
        zvl_be_store32(base + b1, c.link < 0 ? 0xFFFFFFF0u : c.link == 0 ? head : c.link == 1 ? b1 : b2);
        zvl_be_store32(base + b1 + 4, c.fifo_none ? (0x80000000u | none << 8) : chained);
        zvl_be_store32(base + b2, 0);
        // Without bit 31 this buffer ends the chain, while still naming its FIFO.
        zvl_be_store32(base + b2 + 4, fifo << 8);
        // Snapshot of seven words: word 0 of the receive entry and both words of the three
        // buffers. Comparing it before and after the refused delete shows that neither the entry
        // nor the chain was touched.
        const auto words = [&] {
            std::vector<ZV_U32> v{zvl_be_load32(rcpt(rx))};
            for (ZV_U32 b : {head, b1, b2})
                v.insert(v.end(), {zvl_be_load32(base + b), zvl_be_load32(base + b + 4)});
            return v;
        };
        const std::vector<ZV_U32> before = words();
        {
            // The capture lives only for this block, around the delete that is meant to raise an
            // error.
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(err(c.expected), ZV_ChannelDelete(rx));
        }
        // 4 less the head, b1 and b2.
        EXPECT_EQ(1u, level(fifo)) << "nothing given back";
        EXPECT_EQ(before, words());
        /* Mended, the chain goes back whole, each buffer once. */
        zvl_be_store32(base + b1, b2);
        // Restored in each case, though only the one with the unallocated FIFO had changed it; the
        // link above repairs the other three.
        zvl_be_store32(base + b1 + 4, chained);
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
        // 1 plus the three buffers of the chain.
        EXPECT_EQ(4u, level(fifo));
    }
}

/* A put the FIFO refuses after the chain's checks passed (here the FIFO is
   full once the head went back) ends the release there: word 0 names the
   first buffer that did not go back, its second word as the firmware left
   it, and the delete, once there is room, gives back only the rest, each
   buffer once. */
TEST_F(AtmSwitchTest, AReleaseRefusedPartwayLeavesWordZeroOnTheRest)
{
    ASSERT_TRUE(switch_ready({{{unicast(4, 1, 0, 4), false}}}));
    const ZV_U32 fifo = node(unicast_[0]).atm_fifo;
    const uintptr_t base = ZVI_MemoryOffsetOfVbank(ZVI_MemoryVbankOfBusBank(ZVI_MemoryMapGet(0), kBus, kBank));
    ZV_ch_atmsw r = rx_config(70);
    const ZV_handle rx = make(unicast_[0], 0, r);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const ZV_U32 head = zvl_be_load32(rcpt(rx));
    ZV_U32 b1 = 0, b2 = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, kBus, fifo, &b1));
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, kBus, fifo, &b2));
    /* The firmware linked head -> b1 -> b2. */
    const ZV_U32 chained = 0x80000000u | fifo << 8;
    zvl_be_store32(base + head, b1);
    zvl_be_store32(base + head + 4, chained);
    zvl_be_store32(base + b1, b2);
    zvl_be_store32(base + b1 + 4, chained);
    zvl_be_store32(base + b2, 0);
    zvl_be_store32(base + b2 + 4, fifo << 8);
    // Checks the starting point, since the counts of 2 and 4 below are built on it.
    ASSERT_EQ(1u, level(fifo));
    zsim::Zmm &zmm = chip.block<zsim::Zmm>();
    // Fires on a put and marks the FIFO full as soon as one buffer has gone into it. The head's
    // return therefore succeeds and b1's is refused, which is a failure the checks made beforehand
    // could not have found.
    const unsigned token = zmm.on_put([&](unsigned n, unsigned f, std::uint32_t) {
        if (n == kBus && f == fifo)
            zmm.force_full(kBus, fifo, true);
    });
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(rx));
    }
    // Has to go before the second delete, or the next put would mark the FIFO full again. The
    // lambda also refers to locals of this test.
    zmm.drop_put_observer(token);
    zmm.force_full(kBus, fifo, false);
    // 1 left over plus the head.
    EXPECT_EQ(2u, level(fifo)) << "the head went back";
    EXPECT_EQ(b1, zvl_be_load32(rcpt(rx))) << "word 0 names the first buffer not given back";
    EXPECT_EQ(b2, zvl_be_load32(base + b1));
    EXPECT_EQ(chained, zvl_be_load32(base + b1 + 4));

    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    // The 2 from before plus b1 and b2. Had the retry started at the old head again, that buffer
    // would have been put back twice.
    EXPECT_EQ(4u, level(fifo)) << "the rest went back";
    // Sorting puts equal offsets side by side, so adjacent_find reaching the end means no
    // duplicates. The count alone would not show one buffer returned twice in place of another.
    std::vector<std::uint32_t> on = zmm.elements(kBus, fifo);
    std::sort(on.begin(), on.end());
    EXPECT_EQ(on.end(), std::adjacent_find(on.begin(), on.end())) << "each buffer once";
}

/* A create that fails after its receive side took the queue's head gives
   the head back; a put the FIFO refuses there (full) is raised where it is
   refused, and the create still answers its own failure. */
TEST_F(AtmSwitchTest, AFailedCreateAnswersItsOwnFailureWhenItsHeadCannotGoBack)
{
    // A single extension entry makes the failure repeatable: the first channel takes it, and each
    // later create with stats_mode 2 runs out after it has taken a head.
    Nodes n{{{unicast(4, 1, 0, 4), false}}};
    n.rsxt = 1;
    ASSERT_TRUE(switch_ready(n));
    const ZV_U32 fifo = node(unicast_[0]).atm_fifo;
    ZV_ch_atmsw r = rx_config(120);
    r.stats_mode = 2;
    ASSERT_FALSE(ZV_ERROR_P(make(unicast_[0], 0, r)));
    // A new VCI, so the refusal comes from the missing extension entry and not from an address
    // already in use.
    r.vci = 121;
    EXPECT_EQ(err(ZV_ERR_NO_FREE_RSXT), make(unicast_[0], 0, r));
    // Only the first channel's buffer is out: 4 - 1 = 3. The failed create took one and returned
    // it.
    EXPECT_EQ(3u, level(fifo)) << "the head went back";
    zsim::Zmm &zmm = chip.block<zsim::Zmm>();
    zmm.force_full(kBus, fifo, true);
    {
        zdrv_test::ErrorCapture errors;
        // The caller must see the reason the create failed, not the FIFO error met while cleaning
        // up. That second error is still raised, and the capture counts it.
        EXPECT_EQ(err(ZV_ERR_NO_FREE_RSXT), make(unicast_[0], 0, r));
        EXPECT_EQ(1u, errors.count(ZV_ERR_ZMM_FIFO_PUT)) << "the refused put is raised";
    }
    zmm.force_full(kBus, fifo, false);
    // Of the 3, the create took one and could not put it back, leaving 2.
    EXPECT_EQ(2u, level(fifo)) << "only the head the chip refused stays out";
}

// Each refused transmit create must leave the receive channel unbound and the FIFO count
// unchanged, so the final delete can still return the head.
TEST_F(AtmSwitchTest, RefusalsOfTheCreateLeaveTheQueueAsItWas)
{
    ASSERT_TRUE(switch_ready({{{unicast(4, 1, 0, 4), false}, {unicast(4, 2, 0, 4), false}}, 3}));
    const ZV_U32 fifo = node(unicast_[0]).atm_fifo;
    ZV_ch_atmsw r = rx_config(50);
    const ZV_handle rx = make(unicast_[0], 0, r);
    ASSERT_FALSE(ZV_ERROR_P(rx));
    struct Case {
        const char *what;
        ZV_handle qnode;
        std::function<void(ZV_ch_atmsw &)> change;
        ZV_U32 expected;
    } cases[] = {
        {"another queue node", unicast_[1], [](ZV_ch_atmsw &) {}, ZV_ERR_ATMSW_RX_AND_TX_MUST_SHARE_QNODE},
        {"another chip", unicast_[0], [&](ZV_ch_atmsw &c) { c.rx_channel = rx | 1u << 18; },
         ZV_ERR_ATMSW_TX_AND_RX_CHANNELS_NEED_COMMON_ZVID},
        {"an unshaped multicast channel", multicast_,
         [](ZV_ch_atmsw &c) { c.shaping_type = ZV_ATM_SHAPING_UNSHAPED; }, ZV_ERR_MULTICAST_ATMSW_MUST_BE_SHAPED},
        {"an interrupt period", unicast_[0], [](ZV_ch_atmsw &c) { c.interrupt_mode = 2; },
         ZV_ERR_INTPERIOD_NOT_ALLOWED},
    };
    // Every case starts from a configuration that names a valid receive channel and spoils one
    // thing. The first case changes only the queue node passed to the create.
    for (const Case &c : cases) {
        ZV_ch_atmsw t = tx_config(51, rx);
        c.change(t);
        EXPECT_EQ(err(c.expected), make(c.qnode, 1, t)) << c.what;
    }
    // A bound flag left behind would make the receive delete treat the head as the transmit side's
    // and keep it, and the count would stay at 3.
    EXPECT_EQ(0u, ctx(rx).atmsw.options & ZVI_ATMSW_OPT_TX_BOUND) << "nothing bound";
    EXPECT_EQ(3u, level(fifo));
    /* Unbound, the receive channel returns its buffer at delete. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(4u, level(fifo));
}

// A multicast queue is a fixed ring and not a FIFO chain. Checked for a ring of several slots and
// for the smallest ring, where the one slot must link to itself.
TEST_F(AtmSwitchTest, MulticastRingLinksEverySlotBackToTheFirst)
{
    for (ZV_U32 slots : {7u, 1u}) {
        SCOPED_TRACE(slots);
        ASSERT_TRUE(switch_ready({{}, slots}));
        ZV_ch_atmsw r = rx_config(60);
        const ZV_handle rx = make(multicast_, 0, r);
        ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
        const uintptr_t re = rcpt(rx);
        const ZV_U32 first = zvl_be_load32(re);
        EXPECT_EQ(0xEu, zvl_be_load16(re + 24) >> 8 & 0xFu) << "multicast mode";
        // For multicast this halfword holds the slot count; on a unicast channel the same place
        // holds the EBM group index.
        EXPECT_EQ(slots, zvl_be_load16(re + 6));
        // Host address of the same ring. The links stored in it are offsets like word 0 of the
        // entry, so they are compared with first and not with this address.
        const uintptr_t host = ctx(rx).atmsw.slots;
        for (ZV_U32 i = 0; i < slots; i++) {
            // Slots are 64 bytes apart. With 7 slots, slot 0 links to first + 64 and slot 6 back
            // to first; with 1 slot, slot 0 links straight to first.
            const ZV_U32 next = i + 1 < slots ? first + (i + 1) * 64u : first;
            EXPECT_EQ(next, zvl_be_load32(host + i * 64u)) << "slot " << i;
            EXPECT_EQ(i, zvl_be_load32(host + i * 64u + 4));
        }
        ZV_ch_atmsw t = tx_config(61, rx);
        t.interrupt_mode = 1;
        const ZV_handle tx = make(multicast_, 1, t);
        ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
        EXPECT_EQ(first, zvl_be_load32(tcpt(tx)));
        // The slot count goes in the high byte: 7 gives 0x0700, 1 gives 0x0100.
        EXPECT_EQ((slots << 8) & 0xFFFFu, zvl_be_load16(tcpt(tx) + 16));
        // The mask keeps the queue kind in bits 11-8, which must be 0xE, and bit 6; other flags in
        // the halfword are ignored.
        EXPECT_EQ(0x0E40u, zvl_be_load16(tcpt(tx) + 24) & 0x0F40u);
        // The reason is stored with the channel at its create; AbrOnSwitchedChannels gets the same
        // code back when it asks for ABR on a multicast channel.
        EXPECT_EQ(ZV_U32{ZV_ERR_ABR_MULTICAST_NOT_SUPPORTED}, ctx(tx).atmsw.abr_refusal);
        /* Two blocks in the node's pool: the second channel takes the last,
           a third finds none until a delete gives one back. */
        ZV_ch_atmsw r2 = rx_config(62), r3 = rx_config(63);
        ASSERT_FALSE(ZV_ERROR_P(make(multicast_, 0, r2)));
        EXPECT_EQ(err(ZV_ERR_ATMSW_MC_QUEUE_UNAVAILABLE), make(multicast_, 0, r3));
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
        // Possible only because the receive channel's delete above returned its block to the pool;
        // r2's channel still holds the other one.
        EXPECT_FALSE(ZV_ERROR_P(make(multicast_, 0, r3)));
        // Restarts the device so the next slot count can commit new nodes. The closing SetUp also
        // leaves a live fixture for the TearDown the framework runs after the test. multicast_ is
        // overwritten by the next switch_ready().
        TearDown();
        SetUp();
    }
}

// A group threshold belongs to all nodes sharing the group, while a class threshold belongs to one
// node. The test checks both the registry records and the EBM entry after each modify.
TEST_F(AtmSwitchTest, QNodeModifyChangesTheGroupAndItsEntry)
{
    /* Two group-threshold nodes of one group key and FIFO key share a
       class-threshold group; a class-only node of another key has its own. */
    ASSERT_TRUE(switch_ready({{{unicast(16, 1, 1, 0, 9, {10, 20, 30, 40}), false},
                               {unicast(16, 1, 1, 1, 9, {10, 50, 30, 60}), false},
                               {unicast(16, 2, 0, 3, 0, {0, 70, 0, 80}), false}},
                              3}));
    const ZV_handle a = unicast_[0], b = unicast_[1], c = unicast_[2];
    ASSERT_EQ(node(a).atm_index, node(b).atm_index);
    const ZV_U32 g = node(a).atm_index, gc = node(c).atm_index;
    // Four different values, so a result shows which field was used: only those the command bits
    // select may reach the node or the entry.
    ZV_qnode_atmsw m = unicast(16, 1, 1, 0, 9, {111, 222, 333, 444});
    EXPECT_EQ(err(ZV_ERR_QN_MOD_INVALID_COMMAND), ZV_QNodeModify(a, 0x0800, &m));
    EXPECT_EQ(err(ZV_ERR_QN_MOD_INVALID_COMMAND), ZV_QNodeModify(c, ZV_QNODE_MOD_GROUP_THRESHOLD_1, &m))
        << "no group thresholds";
    EXPECT_EQ(err(ZV_ERR_QNODE), ZV_QNodeModify(multicast_, ZV_QNODE_MOD_GROUP_THRESHOLD_1, &m)) << "multicast";

    // From m, the first bit picks 111 and the second 444. Node a is class 0, so its threshold 2 is
    // at byte 24, and b's for class 1 at byte 26 must keep 60.
    ASSERT_EQ(ZV_OK, ZV_QNodeModify(a, ZV_QNODE_MOD_GROUP_THRESHOLD_1 | ZV_QNODE_MOD_CLASS_THRESHOLD_2, &m));
    EXPECT_EQ(111u, node(b).value[0]) << "every node of the group";
    EXPECT_EQ(111u, zvl_be_load16(ebm(g) + 16));
    EXPECT_EQ(30u, zvl_be_load16(ebm(g) + 22)) << "threshold 2 untouched";
    EXPECT_EQ(444u, zvl_be_load16(ebm(g) + 24)) << "class 0's threshold 2";
    EXPECT_EQ(60u, zvl_be_load16(ebm(g) + 26)) << "class 1's stays";
    EXPECT_EQ(60u, node(b).value[3]) << "a class threshold is the node's own";
    zvl_be_store16(ebm(g) + 18, 11); /* the firmware's count beside group threshold 1 */
    ZV_U32 count = 0;
    ASSERT_EQ(ZV_OK, ZV_QNodeStatus(b, 1, &count));
    // 111 - 11 = 100. It is read through node b though the modify went to a, which shows that the
    // new threshold applies to the whole group.
    EXPECT_EQ(100u, count) << "group threshold 1 less the count";

    /* A refused step ends the call with the steps before it kept. */
    EXPECT_EQ(err(ZV_ERR_QN_MOD_INVALID_COMMAND),
              ZV_QNodeModify(c, ZV_QNODE_MOD_CLASS_THRESHOLD_1 | ZV_QNODE_MOD_GROUP_THRESHOLD_2, &m));
    // Node c is class 3, so its threshold 1 is at byte 4 * 3 = 12. The group step is refused
    // first, and the class step in the same call is never reached.
    EXPECT_EQ(70u, zvl_be_load16(ebm(gc) + 12)) << "group 2 comes before class 1: nothing changed";
    ASSERT_EQ(ZV_OK, ZV_QNodeModify(c, ZV_QNODE_MOD_CLASS_THRESHOLD_1, &m));
    // The same class bit on its own is accepted, and m's second value replaces the 70.
    EXPECT_EQ(222u, zvl_be_load16(ebm(gc) + 12));
}

TEST_F(AtmSwitchTest, EndToEndOamAndQueueDepthReadTheReceiveEntry)
{
    ASSERT_TRUE(switch_ready({{{unicast(4, 1, 0, 4), false}}}));
    // Two receive channels that differ in buffer management: queue depth is defined only for the
    // one with a cbm_limit.
    ZV_ch_atmsw plain = rx_config(70), managed = rx_config(71);
    managed.cbm_limit = 2;
    const ZV_handle rx = make(unicast_[0], 0, plain), rx2 = make(unicast_[0], 0, managed);
    ASSERT_FALSE(ZV_ERROR_P(rx));
    ASSERT_FALSE(ZV_ERROR_P(rx2));
    ZV_ch_atmsw t = tx_config(72, rx2);
    const ZV_handle tx = make(unicast_[0], 1, t);
    ASSERT_FALSE(ZV_ERROR_P(tx));

    ZV_cmd_atmsw_oam_e2e on{rx, 1, {}}, off{rx, 0, {}}, wrong{tx, 1, {}};
    ASSERT_EQ(ZV_OK, ZV_HostCommand(ZV_CMD_ATMSW_OAM_E2E, &on));
    // The command controls bit 4 of the mode halfword. The queue kind shares that halfword, so
    // clearing the bit must leave bits 11-8 at 0xF, as checked below.
    EXPECT_EQ(0x10u, zvl_be_load16(rcpt(rx) + 24) & 0x10u);
    ASSERT_EQ(ZV_OK, ZV_HostCommand(ZV_CMD_ATMSW_OAM_E2E, &off));
    EXPECT_EQ(0u, zvl_be_load16(rcpt(rx) + 24) & 0x10u);
    EXPECT_EQ(0xFu, zvl_be_load16(rcpt(rx) + 24) >> 8 & 0xFu) << "the rest of the mode stays";
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_HostCommand(ZV_CMD_ATMSW_OAM_E2E, &wrong));
    // The local variable hides the fixture's function of the same name from its own declaration
    // on, so the call needs this->.
    const ZV_handle aal5 = create(0, ZV_CHANNEL_AAL5, &this->aal5(0, 80));
    ZV_cmd_atmsw_oam_e2e other{aal5, 1, {}};
    EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZV_HostCommand(ZV_CMD_ATMSW_OAM_E2E, &other));

    ZV_U32 depth = 99;
    EXPECT_EQ(err(ZV_ERR_ATMSW_CBM_NOT_SET), ZV_ChannelQDepth(rx, &depth));
    // The count lies beside the FIFO number at byte 12. Written by hand here, it gives the depth
    // query a known value to return.
    zvl_be_store16(rcpt(rx2) + 14, 17); /* the firmware's count */
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(rx2, &depth));
    EXPECT_EQ(17u, depth);
    // Cleared so that the 17 expected next has to come from the transmit channel's query and is
    // not left over from the previous call.
    depth = 0;
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(tx, &depth)) << "a transmit channel reads its receive channel's";
    EXPECT_EQ(17u, depth);
}

// Covers which switched channels accept ABR, what the switch type sets in the transmit entry, and
// where a source and destination pair finds its queue count.
TEST_F(AtmSwitchTest, AbrOnSwitchedChannels)
{
    ASSERT_TRUE(switch_ready({{{unicast(8, 1, 0, 4), false}}, 3, 1}));
    ZV_ch_atmsw plain = rx_config(80), managed = rx_config(81);
    managed.cbm_limit = 4;
    const ZV_handle rx = make(unicast_[0], 0, plain), rx2 = make(unicast_[0], 0, managed);
    ZV_ch_atmsw mr = rx_config(82);
    const ZV_handle mrx = make(multicast_, 0, mr);
    ZV_ch_atmsw t = tx_config(83, rx), t2 = tx_config(84, rx2), mt = tx_config(85, mrx);
    t2.header_mode = 2;
    const ZV_handle tx = make(unicast_[0], 1, t), tx2 = make(unicast_[0], 1, t2), mtx = make(multicast_, 1, mt);
    for (ZV_handle h : {rx, rx2, mrx, tx, tx2, mtx})
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    // Host address of an ABR channel's transmit entry. The handle's index selects a record, the
    // record gives the entry number, and entries are 64 bytes apart.
    const auto tx_entry = [](ZV_handle abr) {
        const auto *p = static_cast<ZVI_abr_pool *>(atm()->abr);
        return p->tx.host + p->record[zvi::handle_index(abr)].channel_index * 64u;
    };

    ZV_tx_abr_sd sd{};
    sd.nrm = 32, sd.mcr = 1000, sd.pcr = 10000, sd.initial_rate = 2000, sd.time_28 = 10, sd.time_36 = 20;
    EXPECT_EQ(err(ZV_ERR_ABR_MULTICAST_NOT_SUPPORTED), ZV_AbrChannelCreate(mtx, ZV_ABR_SOURCE_DESTINATION, &sd));

    /* Switch behaviour: the channel's TCPT carries it from the create to the delete. */
    ZV_tx_abr_sw sw{0x1234};
    const ZV_handle asw = ZV_AbrChannelCreate(tx2, ZV_ABR_SWITCH, &sw);
    ASSERT_FALSE(ZV_ERROR_P(asw)) << std::hex << asw;
    EXPECT_EQ(1u, zvl_be_load32(tcpt(tx2) + 8) >> 27 & 1u);
    EXPECT_EQ(0x7FFFFFFFu, zvl_be_load32(tx_entry(asw) + 36)) << "held back until enabled";
    // The mask takes both flags at once: 0x20 must be set and 0x04 clear.
    EXPECT_EQ(0x20u, zvl_be_load8(tx_entry(asw) + 19) & 0x24u) << "switching flag, not AAL5";
    ASSERT_EQ(ZV_OK, ZV_AbrChannelDelete(asw));
    EXPECT_EQ(0u, zvl_be_load32(tcpt(tx2) + 8) >> 27 & 1u);

    /* Source and destination: the transmit side queues on its receive side's
       buffer management, which the receive channel must have. */
    ZV_rx_abr_sd rsd{0, 1, 0, 0, 2};
    const ZV_handle arx = ZV_AbrChannelCreate(rx, ZV_ABR_SOURCE_DESTINATION, &rsd);
    // ABR itself can be created on both receive channels. The lack of buffer management on rx
    // shows up only when the two sides are connected.
    const ZV_handle arx2 = ZV_AbrChannelCreate(rx2, ZV_ABR_SOURCE_DESTINATION, &rsd);
    const ZV_handle atx = ZV_AbrChannelCreate(tx, ZV_ABR_SOURCE_DESTINATION, &sd);
    for (ZV_handle h : {arx, arx2, atx})
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    ZV_abr_sd_ch_connection c{arx, atx};
    EXPECT_EQ(err(ZV_ERR_ATMSW_CBM_NOT_SET), ZV_AbrChannelConnect(ZV_ABR_CONNECT_SD, &c));
    ASSERT_EQ(ZV_OK, ZV_AbrChannelDelete(arx));
    // The refused connect left atx usable, so only the receive side is replaced. tx was created on
    // rx, not on rx2, so the address checked below follows the connection and not the transmit
    // channel's own receive handle.
    c.rx = arx2;
    ASSERT_EQ(ZV_OK, ZV_AbrChannelConnect(ZV_ABR_CONNECT_SD, &c));
    // Bus address, not host address, of byte 12 in rx2's 32-byte receive entry, the word holding
    // the FIFO number and the buffer count.
    EXPECT_EQ(atm()->rcpt.bus + zvi::handle_index(rx2) * 32u + 12u, zvl_be_load32(tx_entry(atx) + 40));
}

// The command bits select which fields of the configuration are applied, and each bit is valid
// only for one direction or queue kind. Refused calls must change nothing.
TEST_F(AtmSwitchTest, ModifyTakesEachSidesOwnBits)
{
    ASSERT_TRUE(switch_ready({{{unicast(4, 1, 0, 4), false}}, 3}));
    ZV_ch_atmsw r = rx_config(100), m = rx_config(101), managed = rx_config(102);
    managed.cbm_limit = 3;
    const ZV_handle rx = make(unicast_[0], 0, r), rx2 = make(unicast_[0], 0, managed), mrx = make(multicast_, 0, m);
    ZV_ch_atmsw t = tx_config(103, rx), t2 = tx_config(104, rx2), mt = tx_config(105, mrx);
    const ZV_handle tx = make(unicast_[0], 1, t), tx2 = make(unicast_[0], 1, t2), mtx = make(multicast_, 1, mt);
    for (ZV_handle h : {rx, rx2, mrx, tx, tx2, mtx})
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;

    // Holds values for both directions at once. What is applied depends on the bits passed, so the
    // same c serves receive and transmit channels.
    ZV_ch_atmsw c = rx_config(100);
    c.rx_value = 0x1111, c.cbm_limit = 0x2222, c.rx_value_b = 0x3333, c.rx_mode_bit = 1, c.rx_bit1 = 1;
    c.tx_cbm_value = 7;
    struct Case {
        const char *what;
        ZV_handle channel;
        ZV_U32 bits;
        ZV_U32 expected;
    } cases[] = {
        {"receive interrupt mode", rx, 1u << 30, ZV_ERR_CH_MOD_INVALID_COMMAND},
        {"a receive bit on the transmit side", tx, 1u << 19, ZV_ERR_CH_MOD_INVALID_COMMAND},
        {"buffer management on a multicast queue", mtx, 1u << 22, ZV_ERR_CH_MOD_INVALID_COMMAND},
        {"buffer management the receive side lacks", tx, 1u << 22, ZV_ERR_ATMSW_CBM_NOT_SET},
    };
    // The word at byte 20 holds the buffer management value and the EBM group index. It is read
    // from tx in every case, also when the modify names another channel.
    for (const Case &k : cases) {
        const ZV_U32 before = zvl_be_load32(tcpt(tx) + 20);
        EXPECT_EQ(err(k.expected), ZV_ChannelModify(k.channel, k.bits, &c)) << k.what;
        EXPECT_EQ(before, zvl_be_load32(tcpt(tx) + 20)) << k.what;
    }

    // Five receive settings in one call, each checked in its own field below.
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, 1u << 19 | 1u << 18 | 1u << 21 | 1u << 17 | 1u << 8, &c));
    EXPECT_EQ(0x1111u, zvl_be_load16(rcpt(rx) + 20));
    EXPECT_EQ(0x2222u, zvl_be_load16(rcpt(rx) + 22));
    EXPECT_EQ(0x3333u, zvl_be_load16(rcpt(rx) + 30));
    EXPECT_EQ(0x80u, zvl_be_load16(rcpt(rx) + 24) & 0x80u);
    EXPECT_EQ(0x2u, zvl_be_load32(rcpt(rx) + 8) & 0x2u);
    // The flag just set shares its halfword with the queue kind, so the modify must change single
    // bits and not write the whole halfword.
    EXPECT_EQ(0xFu, zvl_be_load16(rcpt(rx) + 24) >> 8 & 0xFu) << "the mode stays";

    // Bit 22 was refused on tx because rx has no buffer management; tx2 is bound to rx2, which was
    // created with a limit of 3.
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(tx2, 1u << 22, &c));
    EXPECT_EQ(7u, zvl_be_load16(tcpt(tx2) + 20));
    EXPECT_EQ(0x2000u, zvl_be_load16(tcpt(tx2) + 24) & 0x2000u);

    /* The extension entry changes only while the receive channel is disabled. */
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    // This device has no extension entries either, so the expected code also shows that the
    // enabled state is checked before an entry is looked for.
    c.stats_mode = 2;
    EXPECT_EQ(err(ZV_ERR_CH_MOD_NO_STATEXT_ONFLY), ZV_ChannelModify(rx, 1u << 29, &c));
    EXPECT_EQ(0u, zvl_be_load16(rcpt(rx) + 24) & 0x8u);
}

// Two entries are passed around between three channels by create, modify and delete, checking that
// an entry has one owner at a time and is free again afterwards.
TEST_F(AtmSwitchTest, ExtendedStatisticsHoldAnRsxtEntryFromCreateToDelete)
{
    Nodes n{{{unicast(4, 1, 0, 4), false}}};
    n.rsxt = 2;
    ASSERT_TRUE(switch_ready(n));
    const ZV_U32 fifo = node(unicast_[0]).atm_fifo;
    // Number of the first extension entry. A channel's entry number is kept at byte 4 of its
    // receive entry, where 0 means it has none.
    const ZV_U32 first = static_cast<ZVI_atm_policer *>(atm()->policer)->rsxt.base;
    auto rsxt_of = [](ZV_handle rx) { return ZV_U32{zvl_be_load16(rcpt(rx) + 4)}; };
    ZV_ch_atmsw r = rx_config(110);
    r.stats_mode = 2;
    const ZV_handle a = make(unicast_[0], 0, r);
    r.vci = 111;
    const ZV_handle b = make(unicast_[0], 0, r);
    ZV_ch_atmsw plain = rx_config(112);
    const ZV_handle c = make(unicast_[0], 0, plain);
    for (ZV_handle h : {a, b, c})
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_EQ(first, rsxt_of(a));
    EXPECT_EQ(first + 1, rsxt_of(b));
    EXPECT_EQ(0u, rsxt_of(c));

    /* The firmware's counters reach the channel that owns the entry. */
    zvl_be_store32(static_cast<ZVI_atm_policer *>(atm()->policer)->stats.host + 32u * (first + 1) + 12, 77);
    // Statistics entries are 32 bytes, and the 77 was written at byte 12 of entry first + 1, which
    // belongs to b; it must come back as counter3.
    ZV_stats_atm_extension st{};
    ASSERT_EQ(ZV_OK, ZV_ChannelStatisticsExtension(b, &st));
    EXPECT_EQ(77u, st.counter3);
    EXPECT_EQ(err(ZV_ERR_STAT_EXTENSION_NOT_ENABLED), ZV_ChannelStatisticsExtension(c, &st));
    /* A statistics reset clears the extended entry with the channel's own. */
    zvl_be_store32(rcpt(b) + 24, zvl_be_load32(rcpt(b) + 24) | 0x00080000u); /* mode bit 3: counting */
    ZV_stats_atmsw_rx cleared{};
    ASSERT_EQ(ZV_OK, ZV_ChannelStatisticsReset(b, static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(&cleared))));
    ZV_stats_atm_extension after{};
    ASSERT_EQ(ZV_OK, ZV_ChannelStatisticsExtension(b, &after));
    EXPECT_EQ(0u, after.counter3);

    /* None left: the create is refused and the queue keeps its buffer. */
    r.vci = 113;
    // a and b hold both entries. The 1 buffer left in the FIFO is 4 less the heads of a, b and c,
    // so the failed create returned its own.
    EXPECT_EQ(err(ZV_ERR_NO_FREE_RSXT), make(unicast_[0], 0, r));
    EXPECT_EQ(1u, level(fifo));
    ZV_ch_atmsw m = rx_config(112);
    m.stats_mode = 2;
    EXPECT_EQ(err(ZV_ERR_NO_FREE_RSXT), ZV_ChannelModify(c, 1u << 29, &m));

    /* A disabled channel gives its entry back on a modify; the other takes it. */
    m.stats_mode = 1;
    // Bit 29 applies stats_mode; changing from 2 to 1 releases the entry, and both the receive
    // entry and the channel's record must forget it.
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(a, 1u << 29, &m));
    EXPECT_EQ(0u, rsxt_of(a));
    EXPECT_EQ(0u, ctx(a).stat_ext);
    m.stats_mode = 2;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(c, 1u << 29, &m));
    // The entry a has just released, now owned by c.
    EXPECT_EQ(first, rsxt_of(c));
    /* A delete gives it back too. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(b));
    // m still asks for mode 2, and the only free entry is the one b's delete released.
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(a, 1u << 29, &m));
    EXPECT_EQ(first + 1, rsxt_of(a));
}

// Checks the special receive channel that turned-around cells go into: one per device, no
// configuration of its own, and not deletable while an entry still uses it.
TEST_F(AtmSwitchTest, TheTurnaroundChannelIsTheDevicesOwn)
{
    Nodes n{{{unicast(4, 1, 0, 4), false}}};
    n.turnaround = true;
    n.lookup = 0; /* a table-lookup device: VPI 0 / VCI 0 lies outside its ranges */
    ASSERT_TRUE(switch_ready(n));
    // Made with its own channel type, although the resulting handle carries the ordinary switching
    // type.
    auto turnaround = [this](ZV_ch_atmsw &c) {
        return ZV_ChannelCreate(0x56, device_handle(), unicast_[0], 0, ZV_CHANNEL_ATM_SWITCHING_2, &c);
    };
    ZV_ch_atmsw t{};
    const ZV_handle ta = turnaround(t);
    ASSERT_FALSE(ZV_ERROR_P(ta)) << std::hex << ta << ": it takes no lookup entry";
    EXPECT_EQ(ZV_U32{ZV_CHANNEL_ATM_SWITCHING}, zvi::handle_subtype(ta)) << "a switched channel once made";
    ZV_ch_atmsw second{}, configured{};
    configured.vci = 5;
    EXPECT_EQ(err(ZV_ERR_ONE_ATM_TURNAROUND_PER_DEVICE), turnaround(second));
    // ta still exists at this point, so the expected code shows the configuration is checked
    // before the one-per-device rule.
    EXPECT_EQ(err(ZV_ERR_ATM_TURNAROUND_CONFIG), turnaround(configured));

    const ZV_handle vc = create(0, ZV_CHANNEL_AAL5, &aal5(0, 50));
    ASSERT_FALSE(ZV_ERROR_P(vc));
    ZV_atm_turnaround req{0x0003, 5, 100};
    ASSERT_EQ(ZV_OK, ZV_AtmTurnaroundEnable(vc, &req));
    // One 8-byte entry per receive channel, found by the channel's index. The first word has the
    // enable bits in its upper half and the turnaround channel's index in its lower half.
    const uintptr_t e = atm()->turnaround_host + 8u * zvi::handle_index(vc);
    EXPECT_EQ(0x00030000u | zvi::handle_index(ta), zvl_be_load32(e));

    /* The turnaround channel stays while an entry turns cells around into
       it; the entry's last bit cleared lets it go. */
    const ZV_U32 entry = zvl_be_load32(e), header = zvl_be_load32(e + 4);
    EXPECT_EQ(err(ZV_ERR_CHANNEL_NOT_DELETED), ZV_ChannelDelete(ta));
    EXPECT_EQ(entry, zvl_be_load32(e));
    EXPECT_EQ(header, zvl_be_load32(e + 4));
    // Clears bit 0 only: 0x0003 becomes 0x0002, so the entry is still active and the delete is
    // refused again.
    ZV_atm_turnaround one{0x0001, 0, 0};
    ASSERT_EQ(ZV_OK, ZV_AtmTurnaroundDisable(vc, &one));
    EXPECT_EQ(err(ZV_ERR_CHANNEL_NOT_DELETED), ZV_ChannelDelete(ta)) << "bit 1 still turns cells around";
    // The request covers both bits, so the one still set is cleared and nothing holds the
    // turnaround channel any longer.
    ASSERT_EQ(ZV_OK, ZV_AtmTurnaroundDisable(vc, &req));

    /* Without its turnaround channel the device turns nothing around. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ta));
    EXPECT_EQ(err(ZV_ERR_NO_ATM_TURNAROUND_CHANNEL), ZV_AtmTurnaroundEnable(vc, &req));
    // The configuration refused earlier is accepted now, so the refusal came from the existing
    // channel and not from its contents.
    EXPECT_FALSE(ZV_ERROR_P(turnaround(second))) << "the device may have a new one";
}

// A GFR table may serve one channel at a time. The test follows its ownership through refused
// creates, a second channel and the deletes.
TEST_F(AtmSwitchTest, AGfrTablePolicesOneSwitchedChannelAtATime)
{
    Nodes n{{{unicast(4, 1, 0, 4), false}}};
    n.upc = 2;
    ASSERT_TRUE(switch_ready(n));
    const ZV_U32 fifo = node(unicast_[0]).atm_fifo;
    ZV_atm_upc_gfr g{1000, 50, 300, 10, 1536, 0, 0};
    const ZV_handle gfr = ZV_UpcTableCreate(0, 11, &g);
    ASSERT_FALSE(ZV_ERROR_P(gfr)) << std::hex << gfr;
    ZV_ch_atmsw r = rx_config(130);
    r.police = 1, r.upc_table = gfr;
    EXPECT_EQ(err(ZV_ERR_GFR_UPCT_REQUIRES_EPD_OR_PPD), make(unicast_[0], 0, r)) << "without early packet discard";
    r.rx_policer_flag = 1;
    // Fails on purpose after the table has been claimed. If the failed create kept its claim, the
    // next create with the same table would be refused as a second user.
    r.stats_mode = 2; /* no extension entries: refused after the table's check */
    EXPECT_EQ(err(ZV_ERR_NO_FREE_RSXT), make(unicast_[0], 0, r));
    r.stats_mode = 0;
    const ZV_handle a = make(unicast_[0], 0, r);
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a << ": the refused create gave the table back";
    EXPECT_EQ(zvi::handle_index(gfr), zvl_be_load16(rcpt(a) + 28));
    EXPECT_EQ(0x8000u, zvl_be_load16(rcpt(a) + 24) & 0x8000u) << "policed";
    EXPECT_EQ(1u, zvl_be_load32(rcpt(a) + 8) >> 28 & 1u) << "early packet discard";

    // A new VCI leaves the table, still in use by a, as the reason for the refusal.
    r.vci = 131;
    EXPECT_EQ(err(ZV_ERR_GFR_UPCT_MUST_BE_FOR_SINGLE_VC), make(unicast_[0], 0, r));
    EXPECT_EQ(3u, level(fifo)) << "the refused create keeps no buffer";
    EXPECT_EQ(err(ZV_ERR_IW_POLICER_IN_USE), ZV_UpcTableDelete(gfr)) << "a switched channel polices through it";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(a));
    // Uses the same configuration that was just refused; the only change is that a has been
    // deleted.
    const ZV_handle b = make(unicast_[0], 0, r);
    EXPECT_FALSE(ZV_ERROR_P(b)) << "free again once its channel is gone";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(b));
    EXPECT_EQ(ZV_OK, ZV_UpcTableDelete(gfr)) << "no channel names it any more";
}

} // namespace
