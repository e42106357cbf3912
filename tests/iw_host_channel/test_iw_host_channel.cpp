// Interworking host channels (type 26) through the public channel calls, on a
// chip committed with bridgedemo's interworking configuration, an
// interworking queue node of eight buffers and a host group of four records
// per direction, and routing systems. Ports are laid by hand in the port
// table; the routing ports name real routing systems, whose options the
// routing module answers.
#define ZVI_SOURCE "../tests/iw_host_channel/test_iw_host_channel"
#include <gtest/gtest.h>

#include <cstring>

#include <array>
#include <vector>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/bridging/zvi_iw_bridging_rx.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_channel.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_pq.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw_routing/routing_fixture.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_iw_channel.h"
#include "zdrv_iw_mpls.h"
#include "zdrv_iw_nat.h"
#include "zdrv_iw_qos.h"
#include "zdrv_iw_switching.h"
#include "zdrv_iw_system.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zvl_access.h"
#include "zdrv_host_rx.h"
#include "core/zvi_pool.h"
#include "core/host_io/zvi_host_receive.h"
#include "zsim_host_io_rx.h"

namespace {

// Creates type 26 channels in both directions and checks what they leave in the driver's records
// and in simulated chip memory. Direction 1 goes through tx() and is judged by the HIIT entry it
// writes; direction 0 goes through rx() and is judged by the FIFO element it takes and later
// returns. SetUp initialises and commits the chip, and the tests then read the registry directly
// through the fixture's helpers. Tests that name a port lay its table entry before creating the
// channel. Refusals are checked by comparing free records, FIFO counts or the next channel number
// with values taken beforehand, so a partial rollback shows up as a difference.
ZV_status host_channel_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

constexpr ZV_handle kHostDevice = 0x11100000u;
// Indexes the group array of both channel blocks, receive and transmit; position() and
// free_records() depend on the two directions sharing this number.
constexpr ZV_U32 kHostGroup = 17;
// Automatic numbers start at this same value, so 3 is the highest explicit number, 4 is refused
// when given explicitly, and 4 is the first one handed out automatically.
constexpr ZV_U32 kNumbers = 4; /* explicit channel numbers lie below it */
// Builds a handle without asking whether the system exists, which lets the refusal cases name
// systems that were not created.
constexpr ZV_handle system_handle(ZV_U32 type, ZV_U32 index) { return zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, type, 0, index); }

class IwHostChannel : public SystemTest {
protected:
    // The order matters: limits and the configure() hook come before sys_init, pools before the
    // nodes that name them, and the registry lookups after the commit, when the node has its FIFO.
    void SetUp() override
    {
        SystemTest::SetUp();
        iw_config_.host_port_limits[0] = 4; /* receive channels: records of the transmit group */
        iw_config_.host_port_limits[3] = 4; /* transmit channels: records of the receive group, HIIT entries */
        // With two queues in a block, priority 1 is the last valid one; the priority queue test
        // relies on 2 being refused.
        iw_config_.host_port_limits[1] = 2; /* one PQ block of two queues */
        iw_config_.host_port_limits[2] = 1;
        iw_config_.host_ch_numbers = kNumbers;
        routing_services(iw_config_); /* routing systems for the routing ports */
        // The hook runs after the defaults are filled in and before sys_init reads them, so a
        // derived fixture can still change the limits.
        configure(iw_config_);
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        /* The systems the channels send into: a channel names only a system
           that exists. */
        ZV_mpls_label_range ranges[] = {{0, ZV_MPLS_LABEL_RANGE_END}};
        ZV_iw_sys_mpls mpls{8, 64, 0, ranges};
        kMpls = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_MPLS, &mpls);
        ASSERT_FALSE(ZV_ERROR_P(kMpls)) << std::hex << kMpls;
        ZV_iw_sys_fr_switching sw{4, 64};
        switching_ = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_FR_SWITCHING, &sw);
        ASSERT_FALSE(ZV_ERROR_P(switching_)) << std::hex << switching_;
        ZV_pool_buffer_data pd{8, 64, 2048, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
        ASSERT_FALSE(ZV_ERROR_P(pool)) << std::hex << pool;
        ZV_qnode_iwq q{0, 8, pool};
        iwq_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        ASSERT_FALSE(ZV_ERROR_P(iwq_)) << std::hex << iwq_;
        /* A hierarchical node of one group: a pool of FBP descriptors only,
           and a pool with two of its four descriptors FIFO-linked. */
        ZV_pool_buffer_data hd{12, 64, 2048, 0, 3, 0};
        hier_data_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &hd);
        ZV_pool_iw_bd fbp_only{2, hier_data_, 3, 0}, ringed{4, hier_data_, 3, 2};
        const ZV_handle bd0 = ZV_PoolCreate(0, ZV_POOL_IW_BD, &fbp_only), bd1 = ZV_PoolCreate(0, ZV_POOL_IW_BD, &ringed);
        ZV_qnode_iw_hier hier{};
        hier.num_groups = 1;
        hier.group[0].num_bd_pools = 2;
        hier.group[0].bd_pool[0] = bd0;
        // The ringed pool sits in place 1, so its FIFO is found in ring_fifo[1], while
        // ring_fifo[0] stays ZVI_QNODE_FIFO_NONE.
        hier.group[0].bd_pool[1] = bd1;
        hierq_ = ZV_QNodeCreate(0, ZV_QNODE_IW_HIER, &hier);
        ASSERT_FALSE(ZV_ERROR_P(hierq_)) << std::hex << hierq_;
        ASSERT_TRUE(commit()) << std::hex << status();
        g_ = zvi::find<zvi::slot::IwGlobal>(0);
        ASSERT_NE(nullptr, g_);
        node_ = ZVI_RegistryQnodeGet(iwq_);
        ASSERT_NE(ZVI_QNODE_FIFO_NONE, node_->fifo);
        const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(0);
        zmm_ = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
        // Element addresses are bus addresses; adding this offset gives the host address through
        // which the tests read and write a descriptor.
        vbus15_ = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
    }

    /* A fixture's own systems beside the routing ones. */
    virtual void configure(ZV_iw_global &) {}

    // Returns either a channel handle or an error status in the same word, so callers test it with
    // ZV_ERROR_P before using it as a handle. The configuration is a by-value parameter and lives
    // just for the call.
    ZV_handle tx(ZV_ch_iw_tx cfg, ZV_U32 tag = 7) { return ZV_ChannelCreate(tag, kHostDevice, iwq_, 1, 26, &cfg); }
    // Direction 0 is the mirror of tx(): same device, node and type, but the record comes from the
    // transmit block.
    ZV_handle rx(ZV_ch_iw_rx cfg, ZV_U32 tag = 9) { return ZV_ChannelCreate(tag, kHostDevice, iwq_, 0, 26, &cfg); }
    // The result points at the fixture's binding_, not at a copy, so a change to binding_ reaches
    // the creates that follow it. The default selector 3 asks for no binding.
    ZV_ch_iw_rx rx_config(ZV_U8 selector = 3) { return ZV_ch_iw_rx{0, 0, selector, &binding_}; }

    // The class names the chip's view, so a channel made by tx() is found in rx_channels and one
    // made by rx() in tx_channels.
    static ZVI_channel_block &block(ZV_U32 cls)
    {
        const auto c = zvi::ChipContext::of(0);
        return cls == ZVI_HANDLE_RX_CHANNEL ? c.block().rx_channels : c.block().tx_channels;
    }
    // Finds the slot from the handle's class and index alone, with no check that the channel still
    // exists. That is why tests can look at a record after a refused delete.
    static ZVI_channel_slot &slot(ZV_handle ch) { return block(zvi::handle_class(ch)).slots[zvi::handle_index(ch)]; }
    static ZVI_iw_host_channel &context(ZV_handle ch) { return *ZVI_IwHostChannelContext(&slot(ch).record); }
    // Place within the host group, counted from zero. For a channel made by tx() it is also the
    // index of its HIIT entry.
    static ZV_U32 position(ZV_handle ch) { return zvi::handle_index(ch) - block(zvi::handle_class(ch)).group[kHostGroup].base; }
    /* Records on the host group's free list (the sentinel not counted). */
    static ZV_U32 free_records(ZV_U32 cls)
    {
        const ZVI_channel_group &g = block(cls).group[kHostGroup];
        ZV_U32 n = 0;
        // Head, tail and link hold places relative to the group's base, so the base is added for
        // each slot read. When head equals tail the list is empty and the count is 0.
        for (ZV_U32 k = g.head; k != g.tail; k = block(cls).slots[g.base + k].record.link)
            n++;
        return n;
    }

    // Reads one 16-byte entry as eight big-endian halfwords, so expectations can be written as
    // plain numbers. For position 2, word 3 is loaded from byte 2 * 16 + 2 * 3 = 38.
    std::array<ZV_U16, 8> hiit(ZV_U32 pos) const
    {
        std::array<ZV_U16, 8> w{};
        for (ZV_U32 k = 0; k < 8; k++)
            w[k] = zvl_be_load16(g_->iw_tx_channels.hiit_host + pos * 16 + 2 * k);
        return w;
    }
    /* A receive channel's count of frames waiting for the host: word 0 of
       its entry in the IW host port group's queue address table (the chip
       address the group's record holds, plus 32 per channel counted from
       the first channel of Tx group 17). */
    static ZV_U32 waiting_bus(ZV_handle ch)
    {
        const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
        EXPECT_NE(0u, groups[kHostGroup].qat_bus) << "the interworking commit lays the table out";
        // The third channel of the group, two past the base, has its entry at qat_bus + 64. The
        // check above does not stop the test, so a zero qat_bus is reported and the sum is still
        // returned.
        return groups[kHostGroup].qat_bus + 32 * (zvi::handle_index(ch) - block(ZVI_HANDLE_TX_CHANNEL).group[kHostGroup].base);
    }
    static ZV_U32 waiting(ZV_handle ch)
    {
        // The counter lies in chip memory, so its bus address is first turned into a host pointer
        // and the word is then read as big-endian.
        return zvl_be_load32(ZVI_get_host_from_zelbus(0, ZVI_VBUS_IW_WAITING, waiting_bus(ch)));
    }
    ZV_U32 fifo_count() const
    {
        ZV_U32 n = 0;
        // Counts the free elements of the flat node's FIFO. This is a non-fatal check because a
        // function returning a value cannot use ASSERT; a failed query is reported and n is
        // returned as it stands.
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoState(0, zmm_, node_->fifo, &n));
        return n;
    }

    /* An interworking port laid by hand in the chip's port table. */
    ZV_handle port(ZV_U32 index, ZV_handle system, ZV_U8 mode, ZV_U32 port_word = 0, ZV_U32 input = 0x1234)
    {
        ZVI_iw_port_entry *e = ZVI_RegistryIwPort(0, index);
        EXPECT_NE(nullptr, e);
        *e = ZVI_iw_port_entry{};
        e->state = ZVI_IW_PORT_STATE_IN_USE;
        e->system = system;
        e->mode = mode;
        e->port_word = port_word;
        e->input_port = input;
        // The port's subtype is copied from the system's handle, so a port laid for
        // system_handle(2, 0) gets subtype 2. The low 16 bits of this handle are what the tests
        // expect in word 6 of a HIIT entry.
        e->handle = zvi::handle_make(ZVI_HANDLE_IW_PORT, zvi::handle_subtype(system), 0, index);
        return e->handle;
    }

    ZV_handle kMpls = 0, switching_ = 0;
    ZV_handle iwq_ = 0, hierq_ = 0, hier_data_ = 0;
    // Points at the live registry record, not a copy, and is valid once SetUp has passed the
    // commit.
    ZVI_qnode_record *node_ = nullptr;
    ZVI_iw_global_record *g_ = nullptr;
    ZV_U8 zmm_ = 0;
    uintptr_t vbus15_ = 0;
    ZV_tx_binding binding_{0, 0, 0, 0, 255, nullptr}; /* plain, threshold 255 */
};

// Follows three creates through the entry, the record and the number counter, then deletes the
// first to see what stays behind.
TEST_F(IwHostChannel, TransmitChannelWritesItsHiitEntryAndTakesNumbersInTurn)
{
    // In these initialisers the first value is the system, the third the channel number and the
    // fourth the input port, where 0 means no port.
    const ZV_handle a = tx({kMpls, 0, ZV_IW_CH_NUMBER_AUTO, 0, 0}, 0x55);
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    EXPECT_EQ(ZVI_HANDLE_RX_CHANNEL, zvi::handle_class(a)) << "frames from the host enter as received ones";
    EXPECT_EQ(ZVI_CH_IW_HOST, zvi::handle_subtype(a));
    const ZVI_channel_record &r = slot(a).record;
    EXPECT_EQ(0x55u, slot(a).tag);
    EXPECT_EQ(kHostDevice, r.device);
    EXPECT_EQ(iwq_, r.qnode);
    EXPECT_EQ(ZVI_IW_CH_FLAG, r.mode_word);
    EXPECT_TRUE(r.state & ZVI_CH_STATE_EXISTS);
    EXPECT_EQ(kNumbers, context(a).number) << "the first automatic number";
    EXPECT_EQ(position(a), context(a).head.tag) << "host send names the HIIT entry";
    /* the MPLS tables of the two routing systems come first */
    const ZV_U16 mpls_word = static_cast<ZV_U16>(zvi::handle_index(kMpls) + 2);
    EXPECT_EQ((std::array<ZV_U16, 8>{0x0102, mpls_word, 0, kNumbers, 0, 0, 0, 0}), hiit(position(a)));

    /* The next automatic number; an explicit one below the limit. */
    const ZV_handle b = tx({kMpls, 0, ZV_IW_CH_NUMBER_AUTO, 0, 0});
    // An explicit number, 3 here, is written to the entry but does not move the automatic counter.
    const ZV_handle c = tx({switching_, 0, kNumbers - 1, 0, 0});
    ASSERT_FALSE(ZV_ERROR_P(b) || ZV_ERROR_P(c)) << std::hex << b << " " << c;
    EXPECT_EQ(kNumbers + 1, hiit(position(b))[3]);
    EXPECT_EQ((std::array<ZV_U16, 8>{0x0400, 0, 0, kNumbers - 1, 0, 0, 0, 0}), hiit(position(c)));
    // The two automatic creates used 4 and 5, so the counter stands at 6; the explicit 3 left no
    // trace in it.
    EXPECT_EQ(kNumbers + 2, g_->iw_tx_channels.next_number);

    /* A delete keeps the HIIT entry and never hands the number back. */
    const auto entry = hiit(position(a));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(a));
    // position() works from the handle's index, so the entry can still be located after the
    // delete.
    EXPECT_EQ(entry, hiit(position(a)));
    EXPECT_EQ(kNumbers + 2, g_->iw_tx_channels.next_number);
}

TEST_F(IwHostChannel, MplsSystemsFollowTheRoutingSystemsWhenTheyShareTheMplsTables)
{
    /* the configuration shares the MPLS tables with its two routing systems */
    ASSERT_TRUE(g_->iw_modes & ZVI_IW_MODE_MPLS_ROUTING);
    // This count is the source of the + 2 in the expected system word below.
    ASSERT_EQ(2u, g_->iw_max.routing_systems);
    // The last argument, port_word 1, is what turns the flags from 0x0102 into 0x8102. The entry
    // also holds the default input port 0x1234, which must not show up in word 2.
    const ZV_handle p = port(1, kMpls, 0, 1);
    const ZV_handle a = tx({kMpls, 0, 1, p, 0});
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    EXPECT_EQ((std::array<ZV_U16, 8>{0x8102, ZV_U16(zvi::handle_index(kMpls) + 2), 0, 1, 0, 0, ZV_U16(p & 0xFFFF), 0}),
              hiit(position(a)))
        << "the port's flag word sets bit 15; MPLS has no input-port word";
    EXPECT_EQ(p, context(a).head.iw_port);
}

// Runs through bad systems, ports and numbers, then uses up the group, checking each time that no
// record is lost and the counter stands still.
TEST_F(IwHostChannel, RefusedTransmitCreatesLeaveEverythingAsItWas)
{
    const ZV_handle routing = system_handle(0, 1);
    const ZV_handle bridging = system_handle(2, 0);
    // The port belongs to MPLS system 1 while the case using it names kMpls, so system types agree
    // and the mismatch lies in the system itself.
    const ZV_handle other_system_port = port(2, system_handle(3, 1), 0);
    const ZV_handle deleted = port(3, kMpls, 0);
    // The deleted bit is added beside the in-use one, so this entry tests that being in use is not
    // enough for an input port.
    ZVI_RegistryIwPort(0, 3)->state |= ZVI_IW_PORT_STATE_DELETED;
    struct Case {
        const char *what;
        ZV_ch_iw_tx cfg;
        ZV_U32 error;
    };
    // Building this list also lays ports 1 and 4, before the loop starts; entry 5 is left free on
    // purpose for its case. The bridging cases show the order of the checks: with no port the
    // missing port is reported, though the system does not exist either, and with port 4 laid the
    // answer becomes ZV_ERR_HANDLE.
    const std::vector<Case> cases = {
        {"number = the count of numbers", {kMpls, 0, kNumbers, 0, 0}, ZV_ERR_IW_INVALID_TX_GROUP},
        {"routing without a port", {routing, 0, 0, 0, 0}, ZV_ERR_IW_PORT},
        {"bridging without a port", {bridging, 0, 0, 0, 0}, ZV_ERR_IW_PORT},
        {"a port of another class", {kMpls, 0, 0, 0x0C400026u, 0}, ZV_ERR_IW_PORT},
        {"a port of another system", {kMpls, 0, 0, other_system_port, 0}, ZV_ERR_IW_PORT},
        {"a deleted port", {kMpls, 0, 0, deleted, 0}, ZV_ERR_IW_PORT},
        {"a free port entry", {kMpls, 0, 0, zvi::handle_make(ZVI_HANDLE_IW_PORT, 3, 0, 5), 0}, ZV_ERR_IW_PORT},
        {"not a system", {0x0C400026u, 0, 0, 0, 0}, ZV_ERR_HANDLE},
        {"routing without the routing module", {routing, 0, 0, port(1, routing, 1), 0}, ZV_ERR_HANDLE},
        {"bridging system not created", {bridging, 0, 0, port(4, bridging, 0), 0}, ZV_ERR_HANDLE},
        {"system type 5", {system_handle(5, 0), 0, 0, 0, 0}, ZV_ERR_ZDRV},
        {"system type 13", {system_handle(13, 0), 0, 0, 0, 0}, ZV_ERR_ZDRV},
        {"an MPLS system not created", {system_handle(3, 1), 0, 0, 0, 0}, ZV_ERR_HANDLE},
        {"a switching system not created", {system_handle(7, 1), 0, 0, 0, 0}, ZV_ERR_HANDLE},
    };
    const ZV_U32 free_count = free_records(ZVI_HANDLE_RX_CHANNEL);
    for (const Case &c : cases) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(host_channel_err(c.error), tx(c.cfg)) << c.what;
        // The error must be reported exactly once, so a layer that passes a failure on must not
        // report it again.
        EXPECT_EQ(1u, errors.count(c.error)) << c.what;
        EXPECT_EQ(free_count, free_records(ZVI_HANDLE_RX_CHANNEL)) << c.what;
        EXPECT_EQ(kNumbers, g_->iw_tx_channels.next_number) << c.what;
    }

    /* With every record taken, the next create is refused the same way. */
    std::vector<ZV_handle> all;
    // Creates until the first refusal. Four channels share the explicit number 0, which shows that
    // duplicates are accepted and that the number of records, four, is the limit.
    for (ZV_handle h; !ZV_ERROR_P(h = tx({kMpls, 0, 0, 0, 0}));)
        all.push_back(h);
    EXPECT_EQ(4u, all.size());
    EXPECT_EQ(kNumbers, g_->iw_tx_channels.next_number);
}

// Takes most of the expected entry from the bridging builder itself and sets by hand the words the
// channel create adds, so the two paths are compared against each other.
TEST_F(IwHostChannel, BridgingEntryComesFromTheBridgingBuilderAndTheBridgePort)
{
    ZV_iw_sys_bridging cfg = small_bridging();
    const ZV_handle system = ZV_IwSystemCreate(0, 2, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(system)) << std::hex << system;
    ZVI_iw_bport_entry bport{};
    bport.learning = 1;
    bport.bport_option_b = 2;
    bport.default_vlan = 0x0456;
    const ZV_handle p = port(2, system, 4, 1, 0x0021);
    ZVI_iw_port_entry *entry = ZVI_RegistryIwPort(0, 2);
    // The table entry now points at a local object, so it has to be cleared before this test
    // returns.
    entry->shadow = &bport;

    const ZV_handle ch = tx({system, 0, ZV_IW_CH_NUMBER_AUTO, p, 0});
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    std::array<ZV_U16, 8> expect{};
    // Called with the same system, port entry and port index as the create, and with every mask
    // bit set. Words 3, 5 and 6 are then overwritten with the channel number, the bridge port's
    // default VLAN and the low half of the port handle.
    ASSERT_EQ(ZV_OK, ZVI_IwBridgingL2iwtCommonModify(0, 2, zvi::handle_index(system),
                                                     ZVI_RegistryIwBridging(0, zvi::handle_index(system)), 2, entry,
                                                     expect.data(), 0xFFFFFFFFu));
    expect[3] = kNumbers;
    expect[5] = 0x0456;
    expect[6] = ZV_U16(p & 0xFFFF);
    EXPECT_EQ(expect, hiit(position(ch)));
    EXPECT_EQ(0x8000u, expect[0] & 0x8000u) << "the port's flag word";
    EXPECT_EQ(0x21u, expect[2]) << "the port's input word";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));

    /* A bridge port without its bridge-port record is no input port. */
    entry->shadow = nullptr;
    // The same port was accepted a moment ago, so the missing shadow record is the sole reason for
    // this refusal.
    EXPECT_EQ(host_channel_err(ZV_ERR_IW_PORT), tx({system, 0, ZV_IW_CH_NUMBER_AUTO, p, 0}));
    *entry = ZVI_iw_port_entry{};
}

/* A host transmit channel's HIIT entry names its system and its input port
   by index: neither is deleted while the channel lives. */
TEST_F(IwHostChannel, TheSystemAndPortOfATransmitChannelStayWhileItLives)
{
    ZV_iw_sys_bridging cfg = small_bridging();
    const ZV_handle system = ZV_IwSystemCreate(0, 2, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(system)) << std::hex << system;
    ZVI_iw_bport_entry bport{};
    const ZV_handle p = port(2, system, 4, 1, 0x0021);
    ZVI_iw_port_entry *entry = ZVI_RegistryIwPort(0, 2);
    // An empty bridge-port record is enough for the port to be accepted as an input port.
    entry->shadow = &bport;
    const ZV_handle ch = tx({system, 0, ZV_IW_CH_NUMBER_AUTO, p, 0});
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    {
        zdrv_test::ErrorCapture errors;
        // The three deletes reach the system and the port by different calls, and each one has to
        // notice the living channel.
        EXPECT_EQ(host_channel_err(ZV_ERR_IW_SYSTEM_NOT_EMPTY), ZV_IwSystemDelete(system));
        EXPECT_EQ(host_channel_err(ZV_ERR_IW_PORT_NOT_EMPTY), ZV_IwPortDelete(p));
        EXPECT_EQ(host_channel_err(ZV_ERR_IW_PORT_NOT_EMPTY), ZV_IwBridgingPortDelete(system, p));
    }
    // An exact comparison, so a refused delete that had already set the deleted bit would fail
    // here.
    EXPECT_EQ(ZVI_IW_PORT_STATE_IN_USE, entry->state);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    *entry = ZVI_iw_port_entry{};
    // By now the channel is deleted and the hand-laid entry is wiped, so nothing in this test
    // refers to the system any more.
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(system)) << "once the channel is gone";
}

// Creates a routing system for each row, lays a port with the row's mode and compares either the
// error or the whole HIIT entry.
TEST_F(IwHostChannel, RoutingPortModesAgainstTheSystemsOptions)
{
    struct Case {
        ZV_U8 mode;
        ZV_U32 parts; /* routing_modes */
        // Bit 0x1 stands for LPM and 0x2 for DFC; v4 belongs to part 0x1 of routing_modes and v6
        // to part 0x2.
        ZV_U8 v4, v6; /* the parts' LPM and DFC bits */
        ZV_U32 error;
        ZV_U16 flags, system_word;
    };
    // A mode passes when the parts it relies on are on and carry the right bit. Mode 1 with part
    // 0x1 passes on v4 = 0x1 and fails on v4 = 0x2, while mode 2 needs that 0x2 and gets 0x4000 in
    // the system word. Mode 3 needs both parts, LPM in the first and DFC in the second. Mode 4
    // passes with no part on, and modes 0 and 5 fail even with both IP parts fully set.
    const std::vector<Case> cases = {
        {1, 0x1, 0x1, 0x0, ZV_OK, 0x0100, 0},
        {1, 0x2, 0x0, 0x1, ZV_OK, 0x0101, 0},     /* second part on: flag bit 0 */
        {1, 0x1, 0x2, 0x0, ZV_ERR_IW_INVALID_FORWARDING_MODE, 0, 0},
        {2, 0x1, 0x2, 0x0, ZV_OK, 0x2100, 0x4000},
        {3, 0x3, 0x1, 0x2, ZV_OK, 0x0101, 0x4000},
        {3, 0x1, 0x1, 0x2, ZV_ERR_IW_INVALID_FORWARDING_MODE, 0, 0}, /* the second part is off */
        {4, 0x0, 0x0, 0x0, ZV_OK, 0x2100, 0},
        {8, 0x4, 0x0, 0x0, ZV_OK, 0x0100, 0},
        {8, 0x0, 0x0, 0x0, ZV_ERR_IW_INVALID_FORWARDING_MODE, 0, 0},
        {5, 0x3, 0x3, 0x3, ZV_ERR_IW_INVALID_FORWARDING_MODE, 0, 0},
        {0, 0x3, 0x3, 0x3, ZV_ERR_IW_INVALID_FORWARDING_MODE, 0, 0},
    };
    for (const Case &c : cases) {
        // The configuration below holds pointers to these locals, so they are declared in the same
        // loop body and outlive the create.
        ZV_iw_ipv4_sys_info v4{c.v4, 2, nullptr};
        ZV_iw_ipv6_sys_info v6{c.v6, 2, 0xFFFFFFFFu, nullptr};
        ZV_mpls_label_range ranges[] = {{16, 31}, {0, ZV_MPLS_LABEL_RANGE_END}};
        ZV_iw_mpls_sys_info mpls{2, ranges};
        ZV_iw_sys_routing cfg{};
        cfg.buffer_gap = 64;
        cfg.max_class_rules = 4;
        // The three information pointers are filled in for every row; it is this mask that decides
        // which parts are on.
        cfg.routing_modes = c.parts;
        cfg.ipv4_sys_info = &v4;
        cfg.ipv6_sys_info = &v6;
        cfg.mpls_sys_info = &mpls;
        const ZV_handle system = ZV_IwSystemCreate(0, 0, &cfg);
        /* a deleted system's index goes to the tail: the cases take 0 and 1 in turn */
        ASSERT_EQ(system_handle(0, zvi::handle_index(system)), system) << "mode " << int(c.mode) << std::hex << " " << system;
        const ZV_handle p = port(1, system, c.mode, 0, 0xABCD);
        const ZV_handle ch = tx({system, 0, 2, p, 0});
        if (c.error != ZV_OK) {
            EXPECT_EQ(host_channel_err(c.error), ch) << "mode " << int(c.mode);
        } else {
            ASSERT_FALSE(ZV_ERROR_P(ch)) << "mode " << int(c.mode) << std::hex << " " << ch;
            // The system index is merged into word 1, so a DFC row on system 1 expects 0x4001.
            // port_word is 0 here, which keeps bit 15 of the flags clear, and word 2 carries the
            // input port 0xABCD.
            EXPECT_EQ((std::array<ZV_U16, 8>{c.flags, ZV_U16(c.system_word | zvi::handle_index(system)), 0xABCD, 2, 0, 0, ZV_U16(p & 0xFFFF), 0}),
                      hiit(position(ch)))
                << "mode " << int(c.mode);
            ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
        }
        *ZVI_RegistryIwPort(0, 1) = ZVI_iw_port_entry{};
        // The configuration has room for two routing systems, so the eleven rows can run only if
        // each one deletes its own.
        ASSERT_EQ(ZV_OK, ZV_IwSystemDelete(system)) << "mode " << int(c.mode);
    }
}

// Follows the element from create to delete, with a second one chained on by hand to show that
// delete walks the chain instead of returning just the anchor.
TEST_F(IwHostChannel, ReceiveChannelTakesAnElementOfTheNodesFifoAndDeleteGivesItBack)
{
    const ZV_U32 before = fifo_count();
    const ZV_handle ch = rx(rx_config(), 0x66);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ(ZVI_HANDLE_TX_CHANNEL, zvi::handle_class(ch)) << "the system transmits to the host through it";
    const ZVI_channel_record &r = slot(ch).record;
    EXPECT_EQ(0x66u, slot(ch).tag);
    EXPECT_EQ(kHostGroup, r.state >> ZVI_CH_STATE_GROUP_SHIFT) << "the host device's kind";
    EXPECT_EQ(ZVI_IW_CH_FLAG, r.mode_word);
    // The element is taken at create, before any frame arrives.
    EXPECT_EQ(before - 1, fifo_count());

    const ZVI_iw_host_channel &ctx = context(ch);
    ASSERT_NE(0u, ctx.element);
    EXPECT_EQ(vbus15_ + ctx.element, ctx.element_host);
    using namespace zvi::fbp;
    // A zero link marks the end of the chain, so a fresh channel has a chain of one.
    EXPECT_EQ(0u, Link::load(ctx.element_host));
    EXPECT_EQ(0u, Buffer::low.load(ctx.element_host));
    // The whole word is compared, so the busy bit is also shown to be clear.
    EXPECT_EQ(Info::pack(Info::fifo(node_->fifo), Info::bus(node_->pool->bus)), Info::load(ctx.element_host));

    /* The firmware chains a second element behind it and marks both busy. */
    ZV_U32 second = 0;
    // Taking the element from the same FIFO keeps the count honest: two are now out, and delete
    // has to bring it back up by two.
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, node_->fifo, &second));
    Link::store(ctx.element_host, second);
    Info::busy.update(ctx.element_host, 1);
    Info::store(vbus15_ + second, Info::pack(Info::busy(1), Info::fifo(node_->fifo)));
    Link::store(vbus15_ + second, 0);
    // Kept separately because ctx refers to the channel's own context, which should not be relied
    // on after the delete.
    const uintptr_t first_host = ctx.element_host;

    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(before, fifo_count()) << "both elements back";
    EXPECT_EQ(0u, Info::busy.load(first_host));
    EXPECT_EQ(0u, Info::busy.load(vbus15_ + second));
    EXPECT_EQ(host_channel_err(ZV_ERR_CH_NOT_INITIALIZED), ZV_ChannelDelete(ch));
}

/* Frames wait behind the anchor at delete: with matrix chaining the
   element chain links only their first descriptors, and every descriptor
   of every frame goes back to the node's FIFO. */
TEST_F(IwHostChannel, DeleteGivesBackEveryDescriptorOfTheWaitingFrames)
{
    const ZV_U32 before = fifo_count();
    const ZV_handle ch = rx(rx_config(), 0x67);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const ZVI_iw_host_channel &ctx = context(ch);
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(0);
    zsim::HostIoRx chip_rx(chip);
    const unsigned chain =
        chip_rx.add_chain(zmm_, ctx.element, ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_IW_WAITING), waiting_bus(ch), 1, 0);
    for (const std::vector<ZV_U16> &segments : {std::vector<ZV_U16>{64, 64, 64}, std::vector<ZV_U16>{64}}) {
        zsim::HostIoRx::IwFrame frame{};
        frame.fifo = node_->fifo;
        frame.segments = segments;
        frame.matrix = segments.size() > 1;
        ASSERT_TRUE(chip_rx.chain(chain, frame));
    }
    // One anchor, three descriptors of the first frame and one of the second make five.
    EXPECT_EQ(before - 5, fifo_count()) << "the anchor and four descriptors in use";

    /* The last frame's descriptor naming a FIFO no one allocated: its put
       would fail, so the delete is refused before the anchor and the first
       frame go back; mended, the delete gives everything back. */
    ZV_U32 last = ctx.element;
    // Follows the links to the final descriptor, which belongs to the second frame. The extra
    // descriptors of the three-segment frame are not met on this walk.
    while (ZV_U32 next = zvi::fbp::Link::load((vbus15_ + last)))
        last = next;
    ZV_U32 none = 0;
    // Searches downwards from 15 and stops before 0, because 0 in none means that no unused FIFO
    // was found yet.
    for (ZV_U32 f = 15; f > 0 && !none; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f))
            none = f;
    ASSERT_NE(0u, none);
    // Changes just the FIFO field, leaving link and busy bit alone, so the chain itself remains
    // valid and the failure can come only from the put.
    zvi::fbp::Info::fifo.update((vbus15_ + last), none);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(host_channel_err(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(ch));
    }
    EXPECT_EQ(before - 5, fifo_count()) << "nothing given back";
    EXPECT_TRUE(slot(ch).record.state & ZVI_CH_STATE_EXISTS);
    // The refused delete left the chain in place, so restoring this one field on the same
    // descriptor is enough to make the next delete succeed.
    zvi::fbp::Info::fifo.update((vbus15_ + last), node_->fifo);

    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(before, fifo_count()) << "every descriptor back";
}

/* On a hierarchical node the element comes from the ring of the pool that
   has FIFO-linked descriptors; the chip chains frames from that ring, and
   the host receive finds the ring's pool from the descriptor's FIFO field. */
TEST_F(IwHostChannel, ReceiveChannelOnAHierarchicalNodeServesFromItsPoolsRing)
{
    const ZVI_qnode_record *h = ZVI_RegistryQnodeGet(hierq_);
    ASSERT_NE(nullptr, h);
    const ZV_U8 ring = h->body.hier.group[0].ring_fifo[1];
    ASSERT_NE(ZVI_QNODE_FIFO_NONE, ring) << "the commit keeps the ring's FIFO";
    EXPECT_EQ(ZVI_QNODE_FIFO_NONE, h->body.hier.group[0].ring_fifo[0]) << "no ring, no FIFO";
    EXPECT_NE(ring, h->body.hier.group[0].fifo[1]) << "the pool's FBP group is another number";
    const auto ring_count = [&] {
        // Like fifo_count(), but for the pool's ring, since this channel does not touch
        // node_->fifo.
        ZV_U32 n = 0;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoState(0, zmm_, ring, &n));
        return n;
    };
    // Two of the pool's four descriptors are FIFO-linked, and those two are what the ring starts
    // with.
    ASSERT_EQ(2u, ring_count());
    const ZVI_npool *data = ZVI_PoolSlotGet(hier_data_);
    ASSERT_NE(nullptr, data);

    ZV_ch_iw_rx cfg = rx_config();
    const ZV_handle ch = ZV_ChannelCreate(5, kHostDevice, hierq_, 0, 26, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const ZVI_iw_host_channel &ctx = context(ch);
    using namespace zvi::fbp;
    // The descriptor names the ring's FIFO but the bus of the data pool, because that is where its
    // buffer lies.
    EXPECT_EQ(Info::pack(Info::fifo(ring), Info::bus(data->bus)), Info::load(ctx.element_host));
    EXPECT_EQ(1u, ring_count());

    /* A frame in the ring's other descriptor: the application gets that
       descriptor's buffer of the data pool, and a fresh one takes its place. */
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(0);
    zsim::HostIoRx chip_rx(chip);
    const ZV_U32 waiting_before = waiting(ch);
    const unsigned chain = chip_rx.add_chain(zmm_, ctx.element, ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_IW_WAITING),
                                             waiting_bus(ch), 1, data->data_offset);
    zsim::HostIoRx::IwFrame frame{};
    frame.fifo = ring;
    frame.segments = {64};
    ASSERT_TRUE(chip_rx.chain(chain, frame));
    // The anchor took one of the two descriptors and the frame took the other, so the ring is now
    // empty.
    EXPECT_EQ(0u, ring_count());
    EXPECT_EQ(waiting_before + 1, waiting(ch)) << "the chip counts the frame it chained";
    // data points at the live pool slot, so the free count is saved before the receive changes it.
    const ZV_U32 data_free = data->free;
    ZV_data_segment seg{};
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_IW;
    du.segment = &seg;
    // The caller provides the segment array and its size; used reports how many segments the
    // receive filled.
    du.segments = 1;
    ASSERT_EQ(ZV_OK, ZV_HostReceive(ch, &du));
    EXPECT_EQ(1u, du.used);
    EXPECT_EQ(64u, seg.size);
    EXPECT_EQ(hier_data_, seg.pool) << "the ring's data pool, not the node's FBP groups";
    EXPECT_EQ(data_free - 1, data->free) << "a fresh buffer for the descriptor";
    // The descriptor that carried the frame becomes the new anchor with a fresh buffer, and the
    // old anchor is returned, taking the ring from 0 to 1.
    EXPECT_EQ(1u, ring_count()) << "the old anchor went back to the ring";
    EXPECT_EQ(waiting_before, waiting(ch)) << "the frame taken leaves the channel's waiting count";
    // The received buffer now belongs to the caller, who gives it back to the pool named in the
    // segment.
    EXPECT_EQ(ZV_OK, ZV_PoolFree(seg.pool, seg.data));

    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(2u, ring_count()) << "the anchor back on its ring";

    /* A node whose pools have no ring has no element to give. */
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(hierq_);
    const ZV_U8 saved = node->body.hier.group[0].ring_fifo[1];
    // Edits the live record to imitate a node without a ring; the saved value is put back
    // afterwards so that the record again matches the committed node.
    node->body.hier.group[0].ring_fifo[1] = ZVI_QNODE_FIFO_NONE;
    EXPECT_EQ(host_channel_err(ZV_ERR_QNODE), ZV_ChannelCreate(5, kHostDevice, hierq_, 0, 26, &cfg));
    node->body.hier.group[0].ring_fifo[1] = saved;
}

// Reads the channel's queue address table entry after creates with and without a binding, then
// checks the rollback when the binding is refused.
TEST_F(IwHostChannel, ReceiveChannelBindsForTransmitAsItsSelectorSays)
{
    /* A plain binding with threshold 255: bridgedemo's host receive channel. */
    const ZV_handle ch = rx(rx_config(ZV_IW_TX_BINDING_PLAIN));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const auto *qat = static_cast<const ZV_U8 *>(ZVI_RegistryChannelGetQat(ch));
    ASSERT_NE(nullptr, qat);
    const uintptr_t q = reinterpret_cast<uintptr_t>(qat);
    EXPECT_EQ(1u, zvl_be_load32(q + 0));
    // The threshold 255 sits in bits 8 to 15 of this word: 255 << 8 is 0xFF00.
    EXPECT_EQ(0xFF00u, zvl_be_load32(q + 12));
    EXPECT_TRUE(slot(ch).record.state & ZVI_CH_STATE_PQ_COUNT) << "marked bound";

    /* Selector 3: no binding at all. */
    const ZV_handle plain = rx(rx_config(3));
    ASSERT_FALSE(ZV_ERROR_P(plain)) << std::hex << plain;
    const uintptr_t q3 = reinterpret_cast<uintptr_t>(ZVI_RegistryChannelGetQat(plain));
    ASSERT_NE(0u, q3);
    EXPECT_EQ(0u, zvl_be_load32(q3 + 0));
    EXPECT_EQ(0u, zvl_be_load32(q3 + 12));
    // The bound mark follows the selector, not the presence of a binding structure, which was
    // passed in this case too.
    EXPECT_FALSE(slot(plain).record.state & ZVI_CH_STATE_PQ_COUNT);

    /* A refused binding takes back the element and the record. */
    const ZV_U32 count = fifo_count(), free_count = free_records(ZVI_HANDLE_TX_CHANNEL);
    // The limit itself is already too large, so the highest accepted threshold lies below it.
    // rx_config() passes the address of binding_, which is how the next create sees this value.
    binding_.max_threshold = ZV_IW_TX_THRESHOLD_LIMIT;
    EXPECT_EQ(host_channel_err(ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE), rx(rx_config(ZV_IW_TX_BINDING_PLAIN)));
    EXPECT_EQ(count, fifo_count());
    EXPECT_EQ(free_count, free_records(ZVI_HANDLE_TX_CHANNEL));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(plain));
}

// Damages the link of the anchor in three ways and checks that delete refuses before returning
// anything, leaving the channel whole.
TEST_F(IwHostChannel, ABadElementChainIsGivenBackNotAtAll)
{
    const ZV_handle ch = rx(rx_config());
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    ZVI_iw_host_channel &ctx = context(ch);
    const ZV_U32 count = fifo_count();
    struct Case {
        const char *what;
        ZV_U32 link;
    };
    // A link to the element itself would make a naive walk endless, 0xFFFFFFF0 points beyond the
    // bus's memory, and element + 4 lies inside it but not at the start of a descriptor.
    for (const Case &c : {Case{"a loop", ctx.element}, Case{"outside the bus's memory", 0xFFFFFFF0u},
                          Case{"misaligned", ctx.element + 4}}) {
        zvi::fbp::Link::store(ctx.element_host, c.link);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(host_channel_err(ZV_ERR_ZDRV), ZV_ChannelDelete(ch)) << c.what;
        EXPECT_EQ(count, fifo_count()) << c.what;
        EXPECT_TRUE(slot(ch).record.state & ZVI_CH_STATE_EXISTS) << c.what;
    }
    // Ending the chain again is the only repair needed, which shows that the three refused deletes
    // changed nothing else.
    zvi::fbp::Link::store(ctx.element_host, 0);
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(count + 1, fifo_count());
}

// Covers bad arguments first and an exhausted FIFO second, where the channel record has already
// been taken and must be returned.
TEST_F(IwHostChannel, RefusedReceiveCreatesLeaveChannelsAndFifoAsTheyWere)
{
    const ZV_U32 free_count = free_records(ZVI_HANDLE_TX_CHANNEL);
    ZV_ch_iw_rx no_binding = rx_config();
    no_binding.tx_binding = nullptr;
    // The binding is required even though the selector here is 3, which applies none.
    EXPECT_EQ(host_channel_err(ZV_ERR_CONFIG), rx(no_binding));
    EXPECT_EQ(host_channel_err(ZV_ERR_CONFIG), ZV_ChannelCreate(0, kHostDevice, iwq_, 0, 26, nullptr));

    ZV_ch_iw_rx some = rx_config();
    EXPECT_EQ(host_channel_err(ZV_ERR_QNODE), ZV_ChannelCreate(0, kHostDevice, zvi::handle_make(ZVI_HANDLE_QNODE, 2, 0, 2), 0,
                                                  26, &some))
        << "a node never created";

    /* An empty FIFO: the record goes back, the caller's word is left alone. */
    std::vector<ZV_U32> taken;
    // Empties the FIFO, stopping either at an error status or at element 0, and remembers each
    // element so that it can be returned.
    for (ZV_U32 e = 0; ZVI_ZmmFifoGet(0, zmm_, node_->fifo, &e) == ZV_OK && e != 0;)
        taken.push_back(e);
    ASSERT_EQ(0u, fifo_count());
    ZV_handle word = 0x1234;
    ZV_ch_iw_rx cfg = rx_config();
    {
        zdrv_test::ErrorCapture errors;
        // The internal create is called directly because it hands the handle back through a
        // pointer; the public call could not show whether that word was left alone on failure.
        EXPECT_EQ(host_channel_err(ZV_ERR_ZMM_FIFO_GET), ZVI_IwChannelCreate(&word, 0, kHostDevice, iwq_, 0, 26, &cfg));
    }
    EXPECT_EQ(0x1234u, word);
    EXPECT_EQ(host_channel_err(ZV_ERR_ZMM_FIFO_GET), rx(cfg));
    EXPECT_EQ(free_count, free_records(ZVI_HANDLE_TX_CHANNEL));
    // Refills the FIFO with the same elements, giving both the bus and the host address of each,
    // so that the last create has something to take.
    for (ZV_U32 e : taken)
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, node_->fifo, e, vbus15_ + e, 1));
    const ZV_handle ch = rx(cfg);
    EXPECT_FALSE(ZV_ERROR_P(ch)) << "the same record serves again" << std::hex << ch;
}

// Shows that with a PQ block the channel's place is set by the block and the priority, and that
// the channel holds the block in use.
TEST_F(IwHostChannel, ReceiveChannelOnAPriorityQueueBlock)
{
    const ZV_handle pq = ZV_IwPQBlockCreate(zvi::host_port_handle(0), ZVI_CH_IW_HOST);
    ASSERT_FALSE(ZV_ERROR_P(pq)) << std::hex << pq;
    ZV_ch_iw_rx cfg = rx_config();
    cfg.pq_block = pq;
    cfg.priority = 2;
    // The block has queues 0 and 1, so priority 2 is one past the end.
    EXPECT_EQ(host_channel_err(ZV_ERR_PQBLOCK_PQLEVEL_EXCEEDS_SIZE), rx(cfg));
    cfg.priority = 1;
    const ZV_handle ch = rx(cfg);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    // The position is the block's first queue plus the priority, where a create without a block
    // takes a record from the free list.
    EXPECT_EQ(ZVI_IwPQueueBase(pq) + 1, position(ch)) << "the queue of its priority";
    EXPECT_EQ(pq, slot(ch).record.pq_counter);
    // The record's pq_counter names the block, and the block cannot be deleted until the channel
    // is gone.
    EXPECT_EQ(host_channel_err(ZV_ERR_INUSE), ZV_IwPQBlockDelete(pq));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(ZV_OK, ZV_IwPQBlockDelete(pq));
}

// Runs the same refusals on a channel of each direction, then tries the modify commands, where the
// two directions differ.
TEST_F(IwHostChannel, OperationSetHasNoEnableOrDisable)
{
    const ZV_handle t = tx({kMpls, 0, 0, 0, 0});
    const ZV_handle r = rx(rx_config());
    ASSERT_FALSE(ZV_ERROR_P(t) || ZV_ERROR_P(r)) << std::hex << t << " " << r;
    for (ZV_handle ch : {t, r}) {
        // A copy by value, not a reference, so that the comparison below can detect a change made
        // by the refused calls.
        const ZVI_channel_record before = slot(ch).record;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(host_channel_err(ZV_ERR_PROTOCOL), ZV_ChannelEnable(ch));
        EXPECT_EQ(host_channel_err(ZV_ERR_PROTOCOL), ZV_ChannelDisable(ch));
        EXPECT_EQ(0, std::memcmp(&before, &slot(ch).record, sizeof before)) << "the record is untouched";
    }
    ZV_ch_iw_tx pce{kMpls, 0, 0, 0, 0};
    // Command 0x1 is accepted for a channel made by tx() and 0x2 is not; for one made by rx() even
    // 0x1 is refused, with a handle error.
    EXPECT_EQ(ZV_OK, ZV_ChannelModify(t, 0x1, &pce));
    EXPECT_EQ(host_channel_err(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_ChannelModify(t, 0x2, &pce));
    EXPECT_EQ(host_channel_err(ZV_ERR_HANDLE), ZV_ChannelModify(r, 0x1, &pce)) << "a receive channel has nothing to modify";
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(t));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(r));
}

/* Host termination of NAT: a frame the chip chains to an interworking host
   receive channel reaches the application through ZV_HostReceive in a ring
   buffer the pool adopted, with the firmware's 20-byte analysis prefix in
   the headroom in front of it; the NAT analysis and the ICMP translation
   read it from there. */
class IwHostChannelNat : public IwHostChannel {
protected:
    // Called from the base SetUp before sys_init, so room for one NAT system is part of the
    // configuration the chip is initialised with.
    void configure(ZV_iw_global &iw) override { iw.max_nat_systems = 1; }
};

// Takes a chained frame through the host receive, writes an echo request and its prefix over it,
// and lets the NAT calls work on that buffer in place.
TEST_F(IwHostChannelNat, AFrameTakenByTheHostReceiveIsAnalysedAndTranslated)
{
    ZV_dfc_sys_info dfc{-1, 0, 0, 0};
    ZV_iw_sys_nat c{};
    c.max_class_rules = 4;
    c.max_sessions = 4;
    c.classification_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
    c.parsing_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
    c.aging_multiplier = 10;
    // This is the address that the outgoing query must carry as its source at the end of the test.
    c.address_bindings = "10.0.0.1/1";
    c.port_bindings = "192.168.0.1/1000/2";
    c.max_icmp_sessions = 2;
    c.dfc_sys_info = &dfc;
    c.max_iw_ports = 2;
    // The system is created after the commit, unlike the MPLS and switching systems of SetUp.
    const ZV_handle nat = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_NAT, &c);
    ASSERT_EQ(ZVI_HANDLE_IW_SYSTEM, zvi::handle_class(nat)) << std::hex << nat;

    const ZV_handle ch = rx(rx_config(), 0x68);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(0);
    zsim::HostIoRx chip_rx(chip);
    // The data offset of the node's pool is passed to the simulated chip along with the anchor and
    // the waiting counter.
    const unsigned chain = chip_rx.add_chain(zmm_, context(ch).element, ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_IW_WAITING),
                                             waiting_bus(ch), 1, node_->pool->data_offset);
    zsim::HostIoRx::IwFrame frame{};
    frame.fifo = node_->fifo;
    frame.segments = {64};
    ASSERT_TRUE(chip_rx.chain(chain, frame));
    ZV_data_segment seg{};
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_IW;
    du.segment = &seg;
    du.segments = 1;
    ASSERT_EQ(ZV_OK, ZV_HostReceive(ch, &du));
    ASSERT_EQ(1u, du.used);
    const ZVI_npool *pool = ZVI_PoolSlotGet(seg.pool);
    ASSERT_NE(nullptr, pool);
    // Turns the host pointer back into a bus address, since the pool's runs are described by bus
    // addresses.
    const ZV_U32 bus = static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(seg.data) - pool->host_offset);
    // Testing bus against the base first keeps the unsigned subtraction from wrapping round for an
    // address below the run.
    EXPECT_TRUE(pool->n_runs > 0 && bus >= pool->runs[0].base &&
                bus - pool->runs[0].base < pool->runs[0].count * pool->block_size)
        << "the frame lies in a ring buffer the pool adopted";

    /* An echo request from the inside, its prefix in the headroom. */
    auto *d = static_cast<ZV_U8 *>(seg.data);
    // Twenty bytes of IPv4 header and eight of ICMP make the total length of 28. The ICMP checksum
    // fits its words: 0x0800 + 0x1234 + 0x0001 = 0x1A35, whose complement is 0xE5CA.
    const ZV_U8 echo[28] = {0x45, 0, 0, 28, 0, 0, 0, 0, 64, 1, 0, 0, 192, 168, 1, 5, 8, 8, 4, 4,
                            8, 0, 0xE5, 0xCA, 0x12, 0x34, 0, 1};
    // Begins with the same source and destination addresses as the frame, followed by the echo
    // identifier 0x1234, so prefix and frame have to be changed together.
    const ZV_U8 prefix[20] = {192, 168, 1, 5, 8, 8, 4, 4, 0x12, 0x34, 0, 0, 0x81, 1, 0, 20, 0, 0, 0, 0};
    std::memcpy(d, echo, sizeof echo);
    // Writes in front of seg.data, which requires at least 20 bytes of headroom in the buffer; the
    // prefix ends exactly where the frame begins.
    std::memcpy(d - 20, prefix, sizeof prefix);
    ZV_iw_nat_analyze_info info{};
    ASSERT_EQ(ZV_OK, ZV_IwNatDataUnitAnalyze(&info, &du));
    // The address is reported as a number with its first byte highest: 192, 168, 1, 5 is
    // 0xC0A80105.
    EXPECT_EQ(0xC0A80105u, info.source_ip);
    EXPECT_EQ(0x08080404u, info.destination_ip);
    EXPECT_EQ(1u, info.protocol);
    EXPECT_EQ(1u, info.outbound);
    ASSERT_EQ(ZV_OK, ZV_IwNatIcmpDataUnitProcess(nat, &du));
    // Bytes 12 to 15 of an IPv4 header are the source address, and d still points at the frame, so
    // this reads the translation made in place.
    EXPECT_EQ((std::array<ZV_U8, 4>{10, 0, 0, 1}), (std::array<ZV_U8, 4>{d[12], d[13], d[14], d[15]}))
        << "the query leaves with the public address";

    // The buffer is released after the last read through d, then the channel and the NAT system
    // are deleted.
    EXPECT_EQ(ZV_OK, ZV_PoolFree(seg.pool, seg.data));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(nat));
}

} // namespace
