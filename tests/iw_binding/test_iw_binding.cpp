// Binding of flow aggregations to their next forwarding stage, on a chip
// committed with bridgedemo's interworking configuration. Aggregations and
// transmit channels are laid by hand in their tables (the fixture below),
// so each case shows the target class it is about.
#define ZVI_SOURCE "../tests/iw_binding/test_iw_binding"
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_binding.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_pq.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/ip_fragmentation/zvi_iw_ip_frag.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_ip_frag.h"
#include "zdrv_iw_mpls.h"
#include "zdrv_iw_qos.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

namespace {

namespace f = zvi::fiwt;
ZV_status binding_code(ZV_U32 c) { return ZV_STATUS_OF(c); }

constexpr ZV_U32 kAll = 0xFFFFFFFFu;
constexpr ZV_U32 kTxfunc = 1u << 21; /* the command bit of a re-binding */

class Binding : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        iw_config_.host_port_limits[0] = 8; /* records in the interworking host group */
        iw_config_.host_port_limits[1] = 4; /* and one PQ block of four queues */
        iw_config_.host_port_limits[2] = 1;
        iw_config_.max_mpls_systems = 1; /* an MPLS system for the aggregations to send into */
        iw_config_.mpls_label_lists = 4;
        iw_config_.mpls_label_list_size = 1024;
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ASSERT_TRUE(before_commit());
        ASSERT_TRUE(commit()) << std::hex << status();
        g_ = zvi::find<zvi::slot::IwGlobal>(0);
        ASSERT_NE(nullptr, g_);
        tx_ = &ZVI_RegistryChipBlockGet(0)->tx_channels;
        ASSERT_NE(nullptr, tx_->slots);
        /* The other channels are laid in the same group, after the host
           channel's record: the binding reads a channel's group from its
           state word. */
        ASSERT_GE(tx_->group[kHostGroup].limit, 5u) << "records of the interworking host group";
        plain_group_ = kHostGroup;
    }

    /* What a fixture creates between system init and the commit. */
    virtual ::testing::AssertionResult before_commit() { return ::testing::AssertionSuccess(); }

    static constexpr ZV_U32 kHostGroup = 17;
    static constexpr ZV_U32 kNone = 0xFFFFFFFFu;

    uintptr_t fiwt(ZV_U32 index) const { return g_->iw_bases[ZVI_IW_BASE_FIWT + 1] + index * 64; }
    ZVI_iw_flow_agg_entry &entry(ZV_U32 index) { return *ZVI_RegistryFiwt(0, index); }

    /* An aggregation laid by hand: in use, unbound, its type code written
       (enabled), a prefix length of 14. */
    ZV_handle agg(ZV_U32 type, ZV_U32 index, ZV_U32 type_code)
    {
        ZVI_iw_flow_agg_entry &e = entry(index);
        e = ZVI_iw_flow_agg_entry{};
        e.state = ZVI_FLOW_AGG_STATE_IN_USE;
        e.binding = -1;
        e.type = type;
        const ZV_handle h = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, type, 0, index);
        e.handle = h;
        for (ZV_U32 w = 0; w < 16; w++)
            zvl_be_store32(fiwt(index) + 4 * w, 0);
        f::Word6::iwft.update(fiwt(index), type_code);
        f::PrefixWord::prefix_length.update(fiwt(index), 14);
        return h;
    }
    ZV_handle host_queue(ZV_U32 index, ZV_U32 flags)
    {
        const ZV_handle h = agg(6, index, 1);
        entry(index).hq_flags = flags;
        return h;
    }

    /* A transmit channel record laid by hand: record k of group `group`. */
    ZV_handle channel(ZV_U32 subtype, ZV_U32 group, ZV_U32 k, bool exists = true)
    {
        const ZV_U32 index = tx_->group[group].base + k;
        ZVI_channel_record &r = tx_->slots[index].record;
        r = ZVI_channel_record{};
        r.state = (exists ? ZVI_CH_STATE_EXISTS : 0) | group << ZVI_CH_STATE_GROUP_SHIFT;
        r.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, subtype, 0, index);
        return r.handle;
    }
    ZVI_channel_record &record(ZV_handle ch) { return tx_->slots[zvi::handle_index(ch)].record; }
    ZV_handle host_channel() { return channel(ZVI_CH_IW_HOST, kHostGroup, 4); }
    /* A channel whose next-stage code is its stored layer-2 protocol. */
    ZV_handle coded_channel(ZV_U32 k, ZV_U16 protocol)
    {
        const ZV_handle ch = channel(ZVI_CH_L2_CODE, plain_group_, k);
        record(ch).l2_protocol = protocol;
        return ch;
    }

    /* The FIWT words a binding writes. */
    struct Words {
        ZV_U32 output, mode, prefix, word4, word6;
        bool operator==(const Words &) const = default;
    };
    Words words(ZV_U32 index) const
    {
        const uintptr_t e = fiwt(index);
        return {f::Output::load(e), f::Mode::load(e), f::PrefixWord::load(e), f::Word4::load(e), f::Word6::load(e)};
    }
    ZV_U32 l2_code(ZV_U32 index) const { return f::PrefixWord::l2_protocol.load(fiwt(index)); }
    ZV_U32 bus(ZV_U32 vbus) const { return ZVI_MemoryBusOfVirtualBus(zvi::find<zvi::slot::Memory>(0), vbus); }
    ZV_U32 qat_bus(ZV_U32 group) const { return zvi::find<zvi::slot::PortGroup>(0)[group].qat_bus; }

    ZVI_iw_global_record *g_ = nullptr;
    ZVI_channel_block *tx_ = nullptr;
    ZV_U32 plain_group_ = kNone;
};

TEST_F(Binding, HostChannelKeepsTheLastHostTerminationValue)
{
    const ZV_handle host = host_channel();
    const ZV_handle mode2 = host_queue(32, 1u << 18), mode4 = host_queue(33, 1u << 19), mode5 = host_queue(35, 1u << 18 | 1u << 21);
    const ZV_handle bridging = agg(1, 34, 2);

    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(mode2, host, 6, 0));
    EXPECT_EQ(1u, record(host).host_termination);
    EXPECT_EQ(7u, l2_code(32));
    EXPECT_EQ(ZV_U32(host), ZV_U32(entry(32).binding));

    /* A host-queue aggregation of another mode is refused; nothing moves. */
    const Words before = words(33);
    EXPECT_EQ(binding_code(ZV_ERR_IW_CHANNEL_RX_FLOWAGG_NOT_MATCH), ZVI_IwFiwtBindingCreate(mode4, host, 6, 0));
    EXPECT_EQ(1u, record(host).host_termination);
    EXPECT_EQ(before, words(33));
    EXPECT_EQ(-1, entry(33).binding);

    /* Any other type stores 0 without a check; then mode 4 binds and stays. */
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(bridging, host, 1, 0));
    EXPECT_EQ(0u, record(host).host_termination);
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(mode4, host, 6, 0));
    EXPECT_EQ(4u, record(host).host_termination);
    EXPECT_EQ(binding_code(ZV_ERR_IW_CHANNEL_RX_FLOWAGG_NOT_MATCH), ZVI_IwFiwtBindingCreate(mode5, host, 6, 0));

    /* The host channel is a queue target of group 17. */
    const ZV_U32 k = zvi::handle_index(host) - tx_->group[kHostGroup].base;
    EXPECT_EQ(k * 32 + qat_bus(kHostGroup), words(33).output);
    EXPECT_EQ(0u, words(33).mode & (1u << 27 | 1u << 15));
    EXPECT_EQ(bus(15), words(33).mode & 0xFF);
}

TEST_F(Binding, ChannelTargets)
{
    const ZV_handle ch = coded_channel(1, 0x33);
    const ZV_handle a = agg(2, 32, 2);
    f::Mode::store(fiwt(32), 1u << 27 | 1u << 15 | 1u << 26); /* old binding bits go, the rest stays */
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(a, ch, 2, 0));
    const Words w = words(32);
    const ZV_U32 k = zvi::handle_index(ch) - tx_->group[plain_group_].base;
    EXPECT_EQ(k * 32 + qat_bus(plain_group_), w.output);
    EXPECT_EQ(1u << 26 | bus(14) << 16 | bus(15), w.mode); /* subtype above 20: virtual bus 14 */
    EXPECT_EQ(0x33u << 8 | 14, w.prefix);

    struct Case {
        const char *what;
        ZV_U32 type;
        ZV_handle target;
        ZV_U32 error;
    };
    const ZV_handle uninitialised = channel(ZVI_CH_L2_CODE, plain_group_, 2, false);
    const ZV_handle no_code = coded_channel(3, 0xFFFF);
    const ZV_handle aal2 = channel(ZVI_CH_AAL2_CPS, plain_group_, 0);
    const std::vector<Case> cases = {
        {"an uninitialised channel", 2, uninitialised, ZV_ERR_CHANNEL},
        {"a channel without a protocol code", 2, no_code, ZV_ERR_PROTOCOL},
        {"an AAL2 channel", 2, aal2, ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC},
        {"a channel beyond the array", 2, zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 22, 0, tx_->count + 1),
         ZV_ERR_HANDLE},
        {"NAT to a channel", 8, ch, ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC},
        {"NAT to a device", 8, 0x10A0051Bu, ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC},
        {"NAT to a PQ block", 8, 0x28000001u, ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC},
        {"a class-8 object", 2, 0x20000001u, ZV_ERR_INUSE},
        {"a multicast group from a bridging aggregation", 2, 0x6C000001u, ZV_ERR_FLOW_CONNECTS_WITH_BAD_HANDLE},
        {"a class-30 object", 2, 0x78000001u, ZV_ERR_FLOW_CONNECTS_WITH_BAD_HANDLE},
        {"an FMU group of subtype 2", 2, 0xA8200001u, ZV_ERR_HANDLE},
    };
    for (const Case &c : cases) {
        const ZV_handle b = agg(c.type, 33, 2);
        const Words before = words(33);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(binding_code(c.error), ZVI_IwFiwtBindingCreate(b, c.target, c.type, 0)) << c.what;
        EXPECT_EQ(1u, errors.size()) << c.what;
        EXPECT_EQ(before, words(33)) << c.what;
        EXPECT_EQ(-1, entry(33).binding) << c.what;
    }
}

TEST_F(Binding, SameTargetWithBothMasksWritesNothing)
{
    const ZV_handle ch = coded_channel(1, 0x33), other = coded_channel(2, 0x34);
    const ZV_handle a = agg(2, 32, 2);
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(a, ch, 2, 0));
    f::Output::store(fiwt(32), 0x12345678); /* a write would show */
    const Words bound = words(32);
    EXPECT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(a, ch, 2, 0));
    EXPECT_EQ(bound, words(32));
    EXPECT_EQ(binding_code(ZV_ERR_FLOW_INCOMPATIBLE_WITH_PREVIOUS), ZVI_IwFiwtBindingCreate(a, other, 2, 0));
    EXPECT_EQ(bound, words(32));
    /* A modify re-binds. */
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBinding(a, other, 2, 0, 0, kTxfunc));
    EXPECT_EQ(0x34u, l2_code(32));
    EXPECT_EQ(ZV_U32(other), ZV_U32(entry(32).binding));
}

TEST_F(Binding, ChainingToAnotherAggregation)
{
    const ZV_handle bridging = agg(2, 40, 2);
    const ZV_handle a = agg(4, 32, 4);
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(a, bridging, 4, 0));
    const Words w = words(32);
    EXPECT_EQ(40u, w.output);
    EXPECT_EQ(0x42u, l2_code(32));
    EXPECT_EQ(1u << 15 | bus(15), w.mode);

    const ZV_handle generic = agg(27, 41, 21);
    const ZV_handle b = agg(4, 33, 4);
    EXPECT_EQ(binding_code(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED), ZVI_IwFiwtBindingCreate(b, generic, 4, 0));
    /* A free aggregation is no target. */
    entry(41).state = 0;
    EXPECT_EQ(binding_code(ZV_ERR_HANDLE),
              ZVI_IwFiwtBindingCreate(b, zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 2, 0, 41), 4, 0));
    EXPECT_EQ(-1, entry(33).binding);
}

TEST_F(Binding, SystemsAndClass47)
{
    const ZV_handle a = agg(2, 32, 2);
    /* A bridging system target needs an interworking port as input port. */
    EXPECT_EQ(binding_code(ZV_ERR_INPUT_BPORT_HANDLE), ZVI_IwFiwtBindingCreate(a, 0x40200000u, 2, 0));
    EXPECT_EQ(binding_code(ZV_ERR_INPUT_IWPORT_HANDLE), ZVI_IwFiwtBindingCreate(a, 0x40000000u, 2, 0));
    EXPECT_EQ(binding_code(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC), ZVI_IwFiwtBindingCreate(a, 0x40800000u, 2, 0));

    /* A system that does not exist is no target. */
    EXPECT_EQ(binding_code(ZV_ERR_HANDLE), ZVI_IwFiwtBindingCreate(a, 0x40300005u, 2, 0));
    EXPECT_EQ(-1, entry(32).binding);

    /* An MPLS system: its index with the fixed bits; code 0x81. */
    ZV_mpls_label_range ranges[] = {{0, ZV_MPLS_LABEL_RANGE_END}};
    ZV_iw_sys_mpls c{8, 64, 0, ranges};
    const ZV_handle mpls = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_MPLS, &c);
    ASSERT_FALSE(ZV_ERROR_P(mpls)) << std::hex << mpls;
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(a, mpls, 2, 0));
    EXPECT_EQ(0x1020000u | zvi::handle_index(mpls), words(32).output);
    EXPECT_EQ(0x81u, l2_code(32));
    EXPECT_EQ(1u << 15 | bus(15), words(32).mode);

    const ZV_handle b = agg(2, 33, 2);
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(b, 0xBC000007u, 2, 0));
    EXPECT_EQ(0u, words(33).output);
    EXPECT_EQ(bus(15), words(33).mode);
}

/* An IP-fragmentation system (its groups unused until a test makes one),
   with the pool and interworking queue node its groups send on, created
   before the commit. */
class BindingIpFrag : public Binding {
protected:
    ::testing::AssertionResult before_commit() override
    {
        ZV_pool_buffer_data d{8, 0, 2048, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
        ZV_qnode_iwq q{0, 10, pool};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        if (ZV_ERROR_P(pool) || ZV_ERROR_P(qnode_))
            return ::testing::AssertionFailure() << "pool or queue node " << std::hex << pool << " " << qnode_;
        const ZV_iw_ip_fragmentation_system config{2, 2, 2, 2, 0};
        system_ = ZV_IwIpFragmentationSystemCreate(0, &config);
        if (ZV_ERROR_P(system_))
            return ::testing::AssertionFailure() << "fragmentation system " << std::hex << system_;
        return ::testing::AssertionSuccess();
    }
    static ZVI_ip_frag_module &frag_module() { return *zvi::find<zvi::slot::IpFrag>(0); }
    /* The WRED queue index word of fragmentation group `group`'s entry. */
    static ZV_U32 group_wred_index(ZV_handle group)
    {
        return zvl_be_load16(frag_module().frag_table_host + zvi::handle_index(group) * 32u + 4);
    }

    ZV_handle qnode_ = 0, system_ = 0;
};

/* A type-21 aggregation re-bound to a WRED queue hands the queue index to its
   IP-fragmentation group; when the group refuses, the aggregation is enabled
   again and nothing of the binding is written. */
TEST_F(Binding, RefusedFragmentationUpdateReenablesTheAggregation)
{
    const ZV_handle ch = channel(ZVI_CH_ENET, plain_group_, 1);
    record(ch).packet_mode = ZVI_CH_FAST;
    const ZV_handle a = agg(21, 32, 8);
    f::Mode::store(fiwt(32), 1u << 22);             /* hardware WRED enqueue */
    f::Word6::type_mode.update(fiwt(32), 8u << 11 | 1u << 8); /* the fragmentation-group bit */
    f::Word4::store(fiwt(32), 0x94200003u);          /* group 3's handle */
    const Words before = words(32);

    /* This chip has no IP-fragmentation system: no group takes the index. */
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(binding_code(ZV_ERR_IP_FRAGMENTATION_UNINITIALIZED), ZVI_IwFiwtBinding(a, ch, 21, 0, 0, kTxfunc));
    EXPECT_EQ(before, words(32)); /* enabled again: type code 8 back */
    EXPECT_EQ(0u, record(ch).wred_enqueue);
    EXPECT_EQ(-1, entry(32).binding);
}

TEST_F(BindingIpFrag, TheGroupTakesTheQueueIndexOrRefusesAndTheAggregationIsEnabledAgain)
{
    /* A real fragmentation group, made on an aggregation bound to channel 1:
       the group's entry holds that channel's queue index. */
    const ZV_handle first = channel(ZVI_CH_ENET, plain_group_, 1);
    record(first).packet_mode = ZVI_CH_FAST;
    const ZV_handle routed = agg(21, 33, 8);
    f::Mode::store(fiwt(33), 1u << 22); /* hardware WRED enqueue */
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBinding(routed, first, 21, 0, 0, kTxfunc));
    const ZV_iw_ip_frag_group cfg{qnode_, 96, 64};
    const ZV_handle group = ZV_IwIpFragGroupCreate(system_, routed, &cfg);
    ASSERT_EQ(0x94200000u, group & 0xFFF00000u) << std::hex << group;
    ASSERT_NE(0x94200003u, group) << "group 3 stays unused";
    const ZV_U32 group_before = group_wred_index(group);
    ASSERT_EQ(zvi::handle_index(first) - tx_->group[plain_group_].base, group_before);

    /* The aggregation under test goes to channel 2. */
    const ZV_handle ch = channel(ZVI_CH_ENET, plain_group_, 2);
    record(ch).packet_mode = ZVI_CH_FAST;
    const ZV_handle a = agg(21, 32, 8);
    f::Mode::store(fiwt(32), 1u << 22);             /* hardware WRED enqueue */
    f::Word6::type_mode.update(fiwt(32), 8u << 11 | 1u << 8); /* the fragmentation-group bit */
    /* Handles of no group of the system: beyond its two groups (the chip's
       word is bounded before any group record is read), up to the last
       index a handle holds. */
    for (ZV_U32 unused : {0x94200003u, 0x94200002u, 0x9423FFFFu}) {
        SCOPED_TRACE(testing::Message() << std::hex << unused);
        f::Word4::store(fiwt(32), unused);
        const Words before = words(32);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(binding_code(ZV_ERR_HANDLE), ZVI_IwFiwtBinding(a, ch, 21, 0, 0, kTxfunc));
        }
        EXPECT_EQ(before, words(32)); /* enabled again: type code 8 back */
        EXPECT_EQ(0u, record(ch).wred_enqueue);
        EXPECT_EQ(-1, entry(32).binding);
        EXPECT_EQ(group_before, group_wred_index(group));
    }

    f::Word4::store(fiwt(32), group);
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBinding(a, ch, 21, 0, 0, kTxfunc));
    EXPECT_EQ(zvi::handle_index(ch) - tx_->group[plain_group_].base, group_wred_index(group));
    EXPECT_EQ(8u, f::Word6::iwft.load(fiwt(32)));
    EXPECT_EQ(0x08400000u, words(32).mode & 0x08400000u); /* a WRED queue target */
    EXPECT_EQ(ZVI_CH_WRED_ENQUEUE | ZVI_CH_WRED_ENQUEUE_SET, ZV_U32(record(ch).wred_enqueue));
}

TEST_F(Binding, HardwareWredEnqueueOfAFastChannelIsRecordedOnce)
{
    const ZV_handle ch = channel(ZVI_CH_ENET, plain_group_, 1);
    record(ch).packet_mode = ZVI_CH_FAST;
    EXPECT_EQ(ZV_OK, ZVI_IwSetHwWredEnque(ch, 0, 1));
    EXPECT_EQ(ZV_OK, ZVI_IwSetHwWredEnque(ch, 0, 1));
    EXPECT_EQ(binding_code(ZV_ERR_INCOMPATIBLE_BINDING_MODE), ZVI_IwSetHwWredEnque(ch, 0, 0));
    EXPECT_EQ(ZVI_CH_WRED_ENQUEUE | ZVI_CH_WRED_ENQUEUE_SET, ZV_U32(record(ch).wred_enqueue));

    /* A bridging aggregation without the WRED bit to that channel is refused
       before any write: the flag and the FIWT stay. */
    const ZV_handle a = agg(2, 32, 2);
    const Words before = words(32);
    EXPECT_EQ(binding_code(ZV_ERR_INCOMPATIBLE_BINDING_MODE), ZVI_IwFiwtBindingCreate(a, ch, 2, 0));
    EXPECT_EQ(before, words(32));

    /* Non-fast channels and other classes take no flag. */
    const ZV_handle plain = coded_channel(2, 0x33);
    EXPECT_EQ(ZV_OK, ZVI_IwSetHwWredEnque(plain, 0, 1));
    EXPECT_EQ(0u, record(plain).wred_enqueue);
    EXPECT_EQ(binding_code(ZV_ERR_HANDLE), ZVI_IwSetHwWredEnque(0xA8200001u, 0, 1));
}

TEST_F(Binding, NextForwardingStageAndWredIndex)
{
    const ZV_handle ch = coded_channel(1, 0x1FF);
    ZV_U32 c = 0;
    ASSERT_EQ(ZV_OK, ZVI_IwNextForwardingStage(ch, &c));
    EXPECT_EQ(0xFFu, c); /* cut to 8 bits */
    const ZV_handle a = agg(2, 32, 2);
    f::PrefixWord::l2_protocol.update(fiwt(32), 0x82);
    ASSERT_EQ(ZV_OK, ZVI_IwNextForwardingStage(a, &c));
    EXPECT_EQ(0x82u, c);
    EXPECT_EQ(binding_code(ZV_ERR_HANDLE),
              ZVI_IwNextForwardingStage(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG_2, 2, 0, 32), &c));
    EXPECT_EQ(binding_code(ZV_ERR_HANDLE), ZVI_IwNextForwardingStage(0x40200000u, &c));

    ZV_U32 index = 0xABCD;
    ASSERT_EQ(ZV_OK, ZVI_HwWredGetQatIndex(0, ch, &index));
    EXPECT_EQ(zvi::handle_index(ch) - tx_->group[plain_group_].base, index);
    index = 0xABCD;
    ASSERT_EQ(ZV_OK, ZVI_HwWredGetQatIndex(0, 0x40200000u, &index));
    EXPECT_EQ(0xABCDu, index); /* no index for other classes */
}

TEST_F(Binding, PriorityQueueBlockTargets)
{
    const ZV_handle pq = ZV_IwPQBlockCreate(zvi::host_port_handle(0), ZVI_CH_L2_CODE);
    ASSERT_FALSE(ZV_ERROR_P(pq)) << std::hex << pq;
    const ZV_U32 base = ZVI_IwPQueueBase(pq);
    const ZV_U32 queue_table = base * 32 + qat_bus(kHostGroup);
    const ZV_handle a = agg(2, 32, 2);
    for (ZV_U32 k = 0; k < 4; k++)
        channel(ZVI_CH_L2_CODE, kHostGroup, base + k, false);
    EXPECT_EQ(binding_code(ZV_ERR_PQ_CHANNEL_NOT_INITIALIZED), ZVI_IwFiwtBindingCreate(a, pq, 2, 0));
    EXPECT_EQ(-1, entry(32).binding);

    /* The first initialised queue (priority 1) gives the code; the frames go
       to the block's base queue. */
    const ZV_handle q1 = channel(ZVI_CH_L2_CODE, kHostGroup, base + 1);
    record(q1).l2_protocol = 0x35;
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(a, pq, 2, 0));
    EXPECT_EQ(queue_table, words(32).output);
    EXPECT_EQ(0x35u, l2_code(32));
    EXPECT_EQ(bus(14) << 16 | bus(15), words(32).mode) << "a subtype above 20: virtual bus 14";
    EXPECT_EQ(ZV_U32(pq), ZV_U32(entry(32).binding));
    EXPECT_EQ(binding_code(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC), ZVI_IwFiwtBindingCreate(agg(8, 33, 8), pq, 8, 0));

    /* The host channel as the block's first queue: host termination. */
    channel(ZVI_CH_L2_CODE, kHostGroup, base + 1, false);
    const ZV_handle host = channel(ZVI_CH_IW_HOST, kHostGroup, base + 2);
    const ZV_handle hq = host_queue(34, 1u << 19);
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(hq, pq, 6, 0));
    EXPECT_EQ(7u, l2_code(34));
    EXPECT_EQ(4u, record(host).host_termination);
    EXPECT_EQ(queue_table, words(34).output);
    EXPECT_EQ(binding_code(ZV_ERR_IW_CHANNEL_RX_FLOWAGG_NOT_MATCH),
              ZVI_IwFiwtBindingCreate(host_queue(35, 1u << 18), pq, 6, 0));

    /* Next stage: the base queue's own code; WRED index: the base. */
    const ZV_handle q0 = channel(ZVI_CH_L2_CODE, kHostGroup, base + 0);
    record(q0).l2_protocol = 0x36;
    ZV_U32 c = 0, index = 0xABCD;
    ASSERT_EQ(ZV_OK, ZVI_IwNextForwardingStage(pq, &c));
    EXPECT_EQ(0x36u, c);
    ASSERT_EQ(ZV_OK, ZVI_HwWredGetQatIndex(0, pq, &index));
    EXPECT_EQ(base, index);

    /* A block no longer allocated is no target. */
    for (ZV_U32 k = 0; k < 4; k++)
        channel(ZVI_CH_L2_CODE, kHostGroup, base + k, false);
    ASSERT_EQ(ZV_OK, ZV_IwPQBlockDelete(pq));
    EXPECT_EQ(binding_code(ZV_ERR_HANDLE), ZVI_IwFiwtBindingCreate(agg(2, 36, 2), pq, 2, 0));
    EXPECT_EQ(binding_code(ZV_ERR_HANDLE), ZVI_IwNextForwardingStage(pq, &c));
    EXPECT_EQ(binding_code(ZV_ERR_HANDLE), ZVI_HwWredGetQatIndex(0, pq, &index));
}

} // namespace

namespace {

/* A bridging system and a bridge port laid by hand in the chip's port
   table: what a bridging aggregation bound to the system reads. */
class BridgingBinding : public Binding {
protected:
    void SetUp() override
    {
        Binding::SetUp();
        if (HasFatalFailure())
            return;
        ZV_iw_sys_bridging cfg = classifying_bridging();
        system_ = ZV_IwSystemCreate(0, 2, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(system_)) << std::hex << system_;
        ZVI_iw_bridging *b = ZVI_RegistryIwBridging(0, zvi::handle_index(system_));
        ASSERT_NE(nullptr, b);
        b->classifier_type = 0x1A5;
        b->vlan_aware_option = 1;
        port_ = ZVI_RegistryIwPort(0, 2);
        ASSERT_NE(nullptr, port_);
        saved_ = *port_;
        port_->state = ZVI_IW_PORT_STATE_IN_USE;
        port_->shadow = &bport_;
        port_->mode = 4;
        port_->port_word = 1;
        port_->input_port = 0x30029;
        bport_.learning = 0;
        bport_.bport_option_a = 1;
        bport_.bport_option_b = 3;
        bport_.bport_option_d = 0x11;
        bport_.bport_option_e = 1;
        bport_.bport_option_f = 1;
        bport_.bport_option_g = 0;
        bport_.bport_option_c = 1;
        bport_.flags = 0x01 | 0x08;
        bport_.default_vlan = 0x123;
    }
    void TearDown() override
    {
        if (port_)
            *port_ = saved_;
        Binding::TearDown();
    }
    static constexpr ZV_handle kPort = 0x48200002u;

    ZV_handle system_ = 0;
    ZVI_iw_port_entry *port_ = nullptr, saved_{};
    ZVI_iw_bport_entry bport_{};
};

TEST_F(BridgingBinding, OutputAndSystemFieldsFromTheBridgePort)
{
    const ZV_handle a = agg(2, 32, 2);
    entry(32).iw_port = kPort;
    entry(32).option_byte = 1;
    entry(32).sys_bind_flags[0] = 1;
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(a, system_, 2, 0));

    /* high: option d << 5, learning off (bit 0), subtype 2 (bit 4), option b 3
       (bits 3, 2), forwarding byte 4 (0x2200), port word (bit 15), VLAN aware (bit 7) */
    const ZV_U32 high = 0x11u << 5 | 0x1 | 0x10 | 0xC | 0x2200 | 0x8000 | 0x80;
    const ZV_U32 o = zvi::handle_index(system_) | (0xA5u << 13) | 1u << 12 | high << 16;
    EXPECT_EQ(o, words(32).output);
    EXPECT_EQ(0x82u, l2_code(32));
    /* flags: option f << 12, e 1 (0x4000), g 0 (0x8000), c (0x200), flag bit 0
       (0x400), parsing bit 3 (0x10), first system-binding option (bit 1) */
    EXPECT_EQ(ZV_U32(0x1000 | 0x4000 | 0x8000 | 0x200 | 0x400 | 0x10 | 0x2), f::Word4::system_flags.load(fiwt(32)));
    EXPECT_EQ(0x123u, f::Word4::mtu.load(fiwt(32)));
    EXPECT_EQ(0x29u, f::Word6::fbp_drop_threshold.load(fiwt(32)));

    /* Leaving the bridging system restores the aggregation's own threshold. */
    entry(32).fbp_drop_threshold = 800;
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBinding(a, 0xBC000001u, 2, 0, 0, kTxfunc));
    EXPECT_EQ(0u, f::Word4::system_flags.load(fiwt(32)));
    EXPECT_EQ(100u, f::Word6::fbp_drop_threshold.load(fiwt(32)));
}

TEST_F(BridgingBinding, PreserveInputPortOnlyForBridgingTypes)
{
    const ZV_handle a = agg(4, 32, 4);
    entry(32).iw_port = kPort;
    entry(32).sys_bind_flags[1] = 1;
    const Words before = words(32);
    EXPECT_EQ(binding_code(ZV_ERR_PRESERVE_INPORT_PARAMS_TO_DIFF_SYSTEM_TYPES), ZVI_IwFiwtBindingCreate(a, system_, 4, 0));
    EXPECT_EQ(before, words(32));
    const ZV_handle b = agg(18, 33, 6);
    entry(33).iw_port = kPort;
    entry(33).sys_bind_flags[1] = 1;
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(b, system_, 18, 0));
    EXPECT_EQ(1u, f::Word4::system_flags.load(fiwt(33)) & 0x3);
}

/* The common modify: each command bit takes its field from the image. */
TEST_F(Binding, CommonModifyTakesTheSelectedFields)
{
    const ZV_handle ch = coded_channel(1, 0x33);
    const ZV_handle a = agg(2, 32, 2);
    ASSERT_EQ(ZV_OK, ZVI_IwFiwtBindingCreate(a, ch, 2, 0));
    f::Mode::update(fiwt(32), f::Mode::ov_pool_mode(1));
    f::Word6::type_mode.update(fiwt(32), 2u << 11 | 0x08); /* statmode */

    ZVI_fiwt_image img{};
    const std::span<ZV_U32> w(img.w);
    f::Mode::prefix_mode.set(w, 1);                 /* taken with bit 2 */
    f::PrefixWord::prefix_length.set(w, 6);         /* taken with bit 7 */
    f::Word6::type_mode.set(w, 0x1F << 11 | 0x40);  /* intmode; the code part is never taken */
    f::Word6::fbp_drop_threshold.set(w, 0x55);
    f::Word4::mtu.set(w, 1500);
    for (ZV_U32 i = 0; i < 9; i++)
        w[7 + i] = 0xA0A1A2A3u + i;
    ZVI_common_fiwt common{};
    common.tag = 0x77;
    common.fbp_drop_threshold = 0x2A8;

    const ZV_U32 c = 1u << 0 | 1u << 2 | 1u << 3 | 1u << 5 | 1u << 6 | 1u << 7;
    ASSERT_EQ(ZV_OK, ZVI_IwFlowAggCommonModify(0, a, &img, nullptr, &common, 0, c));
    const uintptr_t e = fiwt(32);
    EXPECT_EQ(1u, f::Mode::prefix_mode.load(e));
    EXPECT_EQ(1u, f::Mode::ov_pool_mode.load(e)); /* bit 4 not asked: kept */
    EXPECT_EQ(6u, f::PrefixWord::prefix_length.load(e));
    EXPECT_EQ(0x33u, f::PrefixWord::l2_protocol.load(e)); /* the binding's code stays */
    EXPECT_EQ(2u << 11 | 0x40, f::Word6::type_mode.load(e)); /* enabled again; statmode replaced */
    EXPECT_EQ(0x55u, f::Word6::fbp_drop_threshold.load(e));
    EXPECT_EQ(0x2A8u, entry(32).fbp_drop_threshold);
    EXPECT_EQ(1500u, f::Word4::mtu.load(e));
    EXPECT_EQ(1500u, entry(32).mtu);
    EXPECT_EQ(0x77u, entry(32).tag);
    EXPECT_EQ(f::Mode::load(e), entry(32).fiwt_mode);
    EXPECT_EQ(f::PrefixWord::load(e), entry(32).fiwt_prefix_word);
    /* The prefix (6 bytes) copied, nothing after it. */
    EXPECT_EQ(0xA0A1A2A3u, zvl_be_load32(e + 28));
    EXPECT_EQ(0xA0A1u, zvl_be_load16(e + 32));
    EXPECT_EQ(0u, zvl_be_load16(e + 34));

    /* A user-disabled aggregation stays disabled through a prefix modify. */
    entry(32).state |= ZVI_FLOW_AGG_STATE_DISABLED;
    f::Word6::iwft.update(e, 0);
    ASSERT_EQ(ZV_OK, ZVI_IwFlowAggCommonModify(0, a, &img, nullptr, &common, 0, 1u << 7));
    EXPECT_EQ(0u, f::Word6::iwft.load(e));

    /* Command bit 21 re-binds to the shadow's txfunc. */
    entry(32).state &= ~ZVI_FLOW_AGG_STATE_DISABLED;
    common.txfunc = coded_channel(2, 0x34);
    ASSERT_EQ(ZV_OK, ZVI_IwFlowAggCommonModify(0, a, &img, nullptr, &common, 0, kTxfunc));
    EXPECT_EQ(0x34u, l2_code(32));
    /* Congestion thresholds need the enhanced-statistics image. */
    common.cong_thresh_mode = 1;
    EXPECT_EQ(binding_code(ZV_ERR_ZDRV), ZVI_IwFlowAggCommonModify(0, a, &img, nullptr, &common, 0, 1u << 9));
}

} // namespace
