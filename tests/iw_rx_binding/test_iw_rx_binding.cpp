// Receive bindings of an Ethernet receive channel to a bridging system: the
// L2IWT entry the binding writes at the channel's PHY, the receive list, the
// handle and queue-node refusals of create and modify (which leave the entry,
// the list and the channel's mark as they were), the buffer checks, the
// merge of a modify under its command mask, the priority modify and the
// lookup by channel type.
#define ZVI_SOURCE "../tests/iw_rx_binding/test_iw_rx_binding"
#include <array>
#include <vector>

#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_system.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "core/zvi_capability.h"
#include "iw/routing/zvi_iw_routing.h"
#include "iw_tx_binding/binding_fixture.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_nat.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_routing.h"
#include "zdrv_iw_switching.h"
#include "zdrv_iw_system.h"

namespace {

using Entry = std::array<ZV_U32, 4>;
constexpr ZV_U32 kDeviceEntry = 1307, kPhy = 3, kPortIndex = 2, kRecord = 1, kNode = 2, kHierNode = 1;
constexpr ZV_U32 kFifo = 6, kBank = 1, kBdMode = 2;

class RxBinding : public BindingTest {
protected:
    void up()
    {
        bring_up();
        if (HasFatalFailure())
            return;
        ZV_iw_sys_bridging cfg = small_bridging();
        system_ = ZV_IwSystemCreate(0, 2, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(system_)) << std::hex << system_;

        port_ = ZVI_RegistryIwPort(0, kPortIndex);
        ASSERT_NE(nullptr, port_);
        port_->state = ZVI_IW_PORT_STATE_IN_USE;
        port_->handle = zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, kPortIndex);
        port_->system = system_; /* a bridge port of the system, as its create leaves it */
        port_->shadow = &bport_;
        port_->mode = 4;
        port_->input_port = 0x34100020u;
        bport_.default_vlan = 0x0005;

        /* The Ethernet device the channel is on: PHY 3 of port 20. */
        device_ = zvi::handle_make(ZVI_HANDLE_DEVICE, kEnetGroup, 0, kDeviceEntry);
        dev_.type = ZVI_DEV_ENET;
        dev_.phy = kPhy;
        dev_.port = zvi::handle_make(ZVI_HANDLE_PORT, 3, 0, kEnetPort);
        dev_entry_ = &entry(kDeviceEntry);
        saved_entry_ = *dev_entry_;
        dev_entry_->state |= ZVI_DEVICE_STATE_RECORD;
        dev_entry_->object = &dev_;

        /* The Ethernet group's L2IWT block, one entry per PHY. */
        ZVI_port_group &g = groups()[kEnetGroup];
        saved_group_ = g;
        const ZVI_pg_table t{0x4000, reinterpret_cast<uintptr_t>(l2iwt_.data()), 8};
        g.hspi_l2iwt = t;
        g.l2pi_l2iwt = t;

        /* An interworking queue node on a dedicated queue, 2,048-byte buffers in bank 1. */
        pool_.entry_size = 2048;
        pool_.vbank = kBank;
        node_ = zvi::find<zvi::slot::QNode>(0, kNode);
        ASSERT_NE(nullptr, node_);
        saved_node_ = *node_;
        node_->in_use = ZVI_QNODE_IN_USE;
        node_->kind = ZVI_QNODE_KIND_IW;
        node_->fifo = kFifo;
        node_->pool = &pool_;
        node_->body.iw.flag = 0x2;
        qnode_ = zvi::handle_make(ZVI_HANDLE_QNODE, ZVI_QNODE_KIND_IW, 0, kNode);
        /* and a hierarchical one */
        hier_ = zvi::find<zvi::slot::QNode>(0, kHierNode);
        ASSERT_NE(nullptr, hier_);
        saved_hier_ = *hier_;
        hier_->in_use = ZVI_QNODE_IN_USE;
        hier_->kind = ZVI_QNODE_KIND_IW_HIER;
        hier_->body.hier.groups = 1;
        hier_->body.hier.group[0].count = 1;
        hier_->body.hier.group[0].data_slot[0] = &pool_;
        hier_->body.hier.group[0].ring_fifo[0] = 9;
        hier_node_ = zvi::handle_make(ZVI_HANDLE_QNODE, ZVI_QNODE_KIND_IW_HIER, 0, kHierNode);

        channel_ = rx_channel(kRecord);
    }
    void TearDown() override
    {
        if (dev_entry_)
            *dev_entry_ = saved_entry_;
        if (port_)
            *port_ = ZVI_iw_port_entry{};
        if (node_)
            *node_ = saved_node_;
        if (hier_)
            *hier_ = saved_hier_;
        if (dev_entry_)
            groups()[kEnetGroup] = saved_group_;
        BindingTest::TearDown();
    }

    /* Receive record k: a fast Ethernet channel made for interworking. */
    ZV_handle rx_channel(ZV_U32 k, ZV_U32 subtype = ZVI_CH_ENET)
    {
        const ZV_U32 index = rx().group[kEnetGroup].base + k;
        EXPECT_LT(k, rx().group[kEnetGroup].limit);
        ZVI_channel_record &r = rx().slots[index].record;
        r = ZVI_channel_record{};
        r.state = ZVI_CH_STATE_EXISTS | kEnetGroup << ZVI_CH_STATE_GROUP_SHIFT;
        r.handle = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, subtype, 0, index);
        r.device = device_;
        r.packet_mode = ZVI_CH_FAST;
        r.mode_word = kIw | kBdMode << 6;
        return r.handle;
    }
    ZVI_channel_record &rx_record(ZV_handle ch) { return rx().slots[zvi::handle_index(ch)].record; }

    ZV_rx_binding_bridging config(ZV_U16 mru = 1536) const
    {
        ZV_rx_binding_bridging c{};
        c.mru = mru;
        c.input_bport = zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, kPortIndex);
        return c;
    }
    ZV_status create(ZV_rx_binding_bridging c) { return ZV_IwRxBindingCreate(channel_, system_, qnode_, &c); }

    Entry entry_at(ZV_U32 phy) const
    {
        Entry e{};
        for (ZV_U32 w = 0; w < 4; w++)
            e[w] = zvl_be_load32(reinterpret_cast<uintptr_t>(l2iwt_.data()) + 16 * phy + 4 * w);
        return e;
    }
    static ZV_U16 half(const Entry &e, ZV_U32 k) { return static_cast<ZV_U16>(e[k / 2] >> (k % 2 ? 0 : 16)); }
    bool listed(ZV_handle ch) const
    {
        const ZVI_iw_bridging *b = ZVI_RegistryIwBridging(0, zvi::handle_index(system_));
        for (const ZVI_iw_rx_func *f = b ? b->head.rx_channels : nullptr; f; f = f->next)
            if (f->handle == ch)
                return true;
        return false;
    }

    ZV_handle system_ = 0, device_ = 0, qnode_ = 0, channel_ = 0;
    ZVI_iw_port_entry *port_ = nullptr;
    ZVI_iw_bport_entry bport_{};
    ZVI_device_record dev_{};
    ZVI_registry_resource_entry *dev_entry_ = nullptr;
    ZVI_registry_resource_entry saved_entry_{};
    ZVI_port_group saved_group_{};
    ZVI_npool pool_{};
    ZVI_qnode_record *node_ = nullptr;
    ZVI_qnode_record saved_node_{};
    ZVI_qnode_record *hier_ = nullptr;
    ZVI_qnode_record saved_hier_{};
    ZV_handle hier_node_ = 0;
    alignas(16) std::array<ZV_U8, 8 * 16> l2iwt_{};
};

TEST_F(RxBinding, CreateWritesTheEntryOfTheChannelsPhyAndJoinsTheList)
{
    up();
    ASSERT_EQ(ZV_OK, create(config()));
    const Entry e = entry_at(kPhy);
    EXPECT_EQ(0x0020u, half(e, 2)) << "the port's destination aggregation";
    EXPECT_EQ(64u << 8 | kFifo << 4 | kBank << 2 | kBdMode, half(e, 3)) << "gap, FIFO, bank, BD mode";
    EXPECT_EQ(1536u, half(e, 4)) << "MRU";
    EXPECT_EQ(0x0005u, half(e, 5)) << "the port's VLAN";
    EXPECT_EQ(kPortIndex, half(e, 6));
    EXPECT_EQ(0x0210u, half(e, 0) & 0x0210) << "bridging, VLAN aware";
    EXPECT_EQ(zvi::handle_index(system_), half(e, 1) & 0xFFF);
    EXPECT_EQ(Entry{}, entry_at(0)) << "no other PHY's entry";
    EXPECT_TRUE(listed(channel_));
    EXPECT_TRUE(rx_record(channel_).state & ZVI_CH_STATE_PQ_COUNT);

    /* The system's gap change reaches the bound channel's entry. */
    ZV_iw_sys_bridging gap{};
    gap.gap_size = 96;
    ASSERT_EQ(ZV_OK, ZV_IwSystemModify(system_, 0, ZV_IW_SYSTEM_MODIFY_GAP, &gap));
    EXPECT_EQ(96u, half(entry_at(kPhy), 3) >> 8);

    /* A second create is refused by the list before anything is written. */
    const Entry before = entry_at(kPhy);
    zdrv_test::ErrorCapture errors;
    ZV_rx_binding_bridging other = config(1000);
    EXPECT_EQ(err(ZV_ERR_IW_RXFUNC_ALREADY_SYSTEM_MEMBER), create(other));
    EXPECT_EQ(before, entry_at(kPhy));
}

TEST_F(RxBinding, RefusalsOfCreateAndModifyLeaveEverythingAsItWas)
{
    up();
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 0)) << "a chip without L2PI";
    const ZV_handle tx = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_ENET, 0, kRecord);
    const ZV_handle hier_node = hier_node_;
    const ZV_handle not_iw = rx_channel(kRecord + 1);
    rx_record(not_iw).mode_word = 0;
    struct Case {
        const char *what;
        ZV_handle channel, system, qnode;
        ZV_U8 flag;     /* the queue node's flag byte */
        ZV_U32 error;
    };
    const Case cases[] = {
        {"a system handle of another class", channel_, 0x10A0051Bu, qnode_, 2, ZV_ERR_HANDLE},
        {"a transmit channel", tx, system_, qnode_, 2, ZV_ERR_HANDLE},
        {"a pool as queue node", channel_, system_, 0x24000001u, 2, ZV_ERR_QNODE},
        {"a hierarchical node without L2PI", channel_, system_, hier_node, 2, ZV_ERR_QNODE},
        {"no dedicated queue without L2PI", channel_, system_, qnode_, 0, ZV_ERR_MISSING_HSPI_QNODE_OPT_MODE},
        {"a channel not made for interworking", not_iw, system_, qnode_, 2, ZV_ERR_NOT_IW_CHANNEL},
    };
    ZV_rx_binding_bridging c = config();
    for (const Case &k : cases) {
        node_->body.iw.flag = k.flag;
        for (const bool modify : {false, true}) {
            zdrv_test::ErrorCapture errors;
            const ZV_status s = modify ? ZV_IwRxBindingModify(k.channel, k.system, k.qnode, 0x80, &c)
                                       : ZV_IwRxBindingCreate(k.channel, k.system, k.qnode, &c);
            EXPECT_EQ(err(k.error), s) << k.what << (modify ? " (modify)" : "");
            EXPECT_EQ(Entry{}, entry_at(kPhy)) << k.what;
            EXPECT_FALSE(listed(channel_)) << k.what;
            EXPECT_FALSE(rx_record(channel_).state & ZVI_CH_STATE_PQ_COUNT) << k.what;
            EXPECT_FALSE(rx_record(not_iw).state & ZVI_CH_STATE_PQ_COUNT) << k.what;
        }
    }
    /* With L2PI neither the dedicated queue nor a flat node is asked for. */
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 1));
    node_->body.iw.flag = 0;
    EXPECT_EQ(ZV_OK, create(config())) << "the lock was given back";
    ZV_rx_binding_bridging h = config();
    const ZV_handle other = rx_channel(kRecord + 2);
    EXPECT_EQ(ZV_OK, ZV_IwRxBindingCreate(other, system_, hier_node_, &h));
}

/* A modify changes the binding a channel has and never makes one: on a
   channel never bound it is refused before the entry, the receive list or
   the channel's mark change, whatever its mask names; bound, and after
   leaving the receive list (the binding stays), it goes through. */
TEST_F(RxBinding, AModifyNeedsABindingAndNeverMakesOne)
{
    up();
    ZV_rx_binding_bridging c = config();
    const ZV_U32 masks[] = {ZV_IW_RX_BIND_MOD_INPUT_PORT, ZV_IW_RX_BIND_MOD_JOIN, ZV_IW_RX_BIND_MOD_MRU,
                            ZV_IW_RX_BIND_MOD_BUFFER, 0xFFFFFFFFu};
    for (const ZV_U32 mask : masks) {
        SCOPED_TRACE(testing::Message() << "mask " << std::hex << mask);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_IW_CHANNEL_NOT_BOUND), ZV_IwRxBindingModify(channel_, system_, qnode_, mask, &c));
        EXPECT_EQ(Entry{}, entry_at(kPhy));
        EXPECT_FALSE(listed(channel_));
        EXPECT_FALSE(rx_record(channel_).state & ZVI_CH_STATE_PQ_COUNT);
    }

    struct Step {
        const char *what;
        ZV_U32 mask;
        bool listed;
    };
    const Step steps[] = {
        {"the input port of a bound channel", ZV_IW_RX_BIND_MOD_INPUT_PORT, true},
        {"every field", 0xFFFFFFFFu, true},
        {"leaving the receive list", ZV_IW_RX_BIND_MOD_LEAVE, false},
        {"the MRU of a channel out of the list", ZV_IW_RX_BIND_MOD_MRU, false},
        {"joining again", ZV_IW_RX_BIND_MOD_JOIN, true},
    };
    ASSERT_EQ(ZV_OK, create(c));
    for (const Step &s : steps) {
        EXPECT_EQ(ZV_OK, ZV_IwRxBindingModify(channel_, system_, qnode_, s.mask, &c)) << s.what;
        EXPECT_EQ(s.listed, listed(channel_)) << s.what;
        EXPECT_TRUE(rx_record(channel_).state & ZVI_CH_STATE_PQ_COUNT) << s.what;
    }
}

/* The input bridge port must be a live bridge port of the bound system:
   another system's port, a free one, a routing port (whose record is no
   bridge port's) and a never stored port are refused before any word is
   written. */
TEST_F(RxBinding, OnlyALiveBridgePortOfTheSystemIsTaken)
{
    up();
    const ZV_handle sys = system_;
    ZVI_iw_route_port_shadow route{};
    struct Case {
        const char *what;
        ZV_U32 state;
        ZV_handle owner;
        void *shadow;
    } const cases[] = {
        {"a free port", 0, sys, &bport_},
        {"a port of another bridging system", ZVI_IW_PORT_STATE_IN_USE,
         zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, zvi::handle_index(sys) + 1), &bport_},
        {"a port of a system of another type", ZVI_IW_PORT_STATE_IN_USE,
         zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 1, 0, zvi::handle_index(sys)), &bport_},
        {"a routing port", ZVI_IW_PORT_STATE_IN_USE, zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 0, 0, 0), &route},
    };
    constexpr ZV_U32 kOther = kPortIndex + 1;
    for (const Case &k : cases) {
        ZVI_iw_port_entry *p = ZVI_RegistryIwPort(0, kOther);
        ASSERT_NE(nullptr, p);
        *p = *port_;
        p->state = k.state;
        p->system = k.owner;
        p->shadow = k.shadow;
        ZV_rx_binding_bridging c = config();
        c.input_bport = zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, kOther);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_INPUT_BPORT_HANDLE), create(c)) << k.what;
        EXPECT_EQ(Entry{}, entry_at(kPhy)) << k.what;
        EXPECT_FALSE(listed(channel_)) << k.what;
    }
    {
        /* A modify whose words need the port but that names none reads the
           one the binding stored: a channel never bound has none, and its
           modify is refused as a modify of no binding. */
        zdrv_test::ErrorCapture errors;
        ZV_rx_binding_bridging c = config();
        EXPECT_EQ(err(ZV_ERR_IW_CHANNEL_NOT_BOUND),
                  ZV_IwRxBindingModify(channel_, system_, qnode_, ZV_IW_RX_BIND_MOD_SYSTEM, &c));
        EXPECT_EQ(Entry{}, entry_at(kPhy));
    }
    EXPECT_EQ(ZV_OK, create(config())) << "the system's own port";
}

/* Receive channels of types 0, 10 and 18 have no L2IWT entry: their
   bindings' words go to their 32-byte entries of the ATM port group's
   receive table, laid here by hand around the test's records. */
class AtmTypeRxBinding : public RxBinding {
protected:
    static constexpr ZV_U8 kSwGap = 64;
    void up_with_table()
    {
        switching_systems_ = 1;
        up();
        if (HasFatalFailure())
            return;
        ZVI_port_group &g = groups()[0];
        saved_atm_ = g;
        table_.assign(8 * (rx().group[kEnetGroup].base + 8), 0);
        g.atm_rcpt = ZVI_pg_table{0x8000, reinterpret_cast<uintptr_t>(table_.data()),
                                  static_cast<ZV_U32>(table_.size() / 8)};
        ZV_iw_sys_fr_switching sys{4, kSwGap};
        switching_ = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_SWITCHING_7, &sys);
        ASSERT_FALSE(ZV_ERROR_P(switching_)) << std::hex << switching_;
    }
    void TearDown() override
    {
        if (!table_.empty())
            groups()[0] = saved_atm_;
        RxBinding::TearDown();
    }
    uintptr_t rcpt(ZV_handle ch) const
    {
        return reinterpret_cast<uintptr_t>(table_.data()) + 32 * uintptr_t{zvi::handle_index(ch)};
    }
    std::array<ZV_U32, 8> words(ZV_handle ch) const
    {
        std::array<ZV_U32, 8> w{};
        for (ZV_U32 k = 0; k < 8; k++)
            w[k] = zvl_be_load32(rcpt(ch) + 4 * k);
        return w;
    }
    std::vector<ZV_U32> table_;
    ZVI_port_group saved_atm_{};
    ZV_handle switching_ = 0;
};

TEST_F(AtmTypeRxBinding, BridgingWritesAnAal0ChannelsPortAndBufferWords)
{
    up_with_table();
    const ZV_handle ch = rx_channel(kRecord + 3, 0);
    ZV_rx_binding_bridging c = config();
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(ch, system_, qnode_, &c));
    EXPECT_EQ(0x0020u, zvl_be_load16(rcpt(ch) + 28)) << "the input port word: the port's destination aggregation";
    EXPECT_EQ(64u << 8 | kFifo << 4 | kBank << 2 | kBdMode, zvl_be_load16(rcpt(ch) + 30))
        << "the buffer word: gap, FIFO, bank, BD mode";
}

TEST_F(AtmTypeRxBinding, SwitchingFillsTheEntriesOfAal0AndSssarChannels)
{
    up_with_table();
    constexpr ZV_handle kAgg = 0x34400021u;
    ZV_rx_binding_fr_switching sw{kAgg, 0x100, 0, 0};

    /* AAL0 (and AAL0 group): the input-port and buffer halfwords. */
    for (ZV_U32 subtype : {0u, 18u}) {
        SCOPED_TRACE(subtype);
        const ZV_handle ch = rx_channel(kRecord + 3 + subtype / 18, subtype);
        ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(ch, switching_, qnode_, &sw));
        EXPECT_EQ(kAgg & 0xFFFFu, zvl_be_load16(rcpt(ch) + 28));
        EXPECT_EQ(ZV_U32{kSwGap} << 8 | kFifo << 4 | kBank << 2 | kBdMode, zvl_be_load16(rcpt(ch) + 30));
    }

    /* SSSAR: its buffers must hold the gap and its maximum SDU, checked
       before anything is written. */
    const ZV_handle sssar = rx_channel(kRecord + 5, 10);
    rx_record(sssar).rx_max_sdu = 45;
    zvl_be_store32(rcpt(sssar) + 20, (45u - 1) << 8); /* as the SSSAR create leaves it */
    const auto before = words(sssar);
    pool_.entry_size = kSwGap + 44;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_MAXSDU_PLUS_GAP_MORE_THAN_BUFFER_SIZE), ZV_IwRxBindingCreate(sssar, switching_, qnode_, &sw));
    }
    EXPECT_EQ(before, words(sssar));
    pool_.entry_size = kSwGap + 45;
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(sssar, switching_, qnode_, &sw));
    const auto w = words(sssar);
    EXPECT_EQ(kBdMode << 2, w[2] & 0xCu) << "word 8 bits 2-3: the descriptor mode";
    EXPECT_EQ((kAgg & 0xFFFFu) << 16 | ZV_U32{kSwGap} << 8 | kFifo, w[4]);
    EXPECT_EQ(1u << 26 | (45u - 1) << 8, w[5]);
}

TEST_F(RxBinding, TheBufferHoldsGapAndMruUnlessTheFirmwareChains)
{
    up();
    pool_.entry_size = 1536;
    for (ZV_U32 f : {149u, 235u})
        feature(f, false);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_MRU_PLUS_GAP_MORE_THAN_BUFFER_SIZE), create(config(1500)));
        EXPECT_EQ(Entry{}, entry_at(kPhy));
        EXPECT_FALSE(listed(channel_));
        EXPECT_FALSE(rx_record(channel_).state & ZVI_CH_STATE_PQ_COUNT) << "a refused binding clears its mark";
    }
    ASSERT_EQ(ZV_OK, create(config(1472))) << "64 + 1472 fits exactly";
    for (ZV_U32 f : {149u, 235u}) {
        feature(f, true);
        const ZV_handle ch = rx_channel(kRecord + (f == 149 ? 1 : 2));
        ZV_rx_binding_bridging c = config(1500);
        EXPECT_EQ(ZV_OK, ZV_IwRxBindingCreate(ch, system_, qnode_, &c)) << "feature " << f;
        feature(f, false);
    }
}

TEST_F(RxBinding, ModifyMergesOnlyTheBitsItsMaskSelects)
{
    up();
    ASSERT_EQ(ZV_OK, create(config()));
    const uintptr_t e = reinterpret_cast<uintptr_t>(l2iwt_.data()) + 16 * kPhy;
    /* Every flag bit set, so a cleared one shows what the merge took. */
    zvi::l2iwt::Word0::flags.update(e, 0xFFFF);
    const Entry before = entry_at(kPhy);

    /* 0x10: the channel leaves the list; flags 0x0F10 follow the new entry,
       the MRU is rewritten (0 for a leave); bytes 2-7 and 10-15 stay. */
    ZV_rx_binding_bridging c = config();
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingModify(channel_, system_, qnode_, ZV_IW_RX_BIND_MOD_LEAVE, &c));
    Entry after = entry_at(kPhy);
    EXPECT_FALSE(listed(channel_));
    EXPECT_EQ(0u, (half(after, 0) ^ 0xFFFF) & ~0x0F10u) << "only flags 0x0F10 may change";
    EXPECT_NE(0xFFFFu, half(after, 0));
    EXPECT_EQ(before[0] & 0xFFFF, after[0] & 0xFFFF);
    EXPECT_EQ(before[1], after[1]);
    EXPECT_EQ(0u, half(after, 4));
    EXPECT_EQ(half(before, 5), half(after, 5));
    EXPECT_EQ(before[3], after[3]);

    /* Leaving twice is refused before anything is written. */
    zvi::l2iwt::Word0::flags.update(e, 0xFFFF);
    after = entry_at(kPhy);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_IW_RXFUNC_NOT_SYSTEM_MEMBER),
                  ZV_IwRxBindingModify(channel_, system_, qnode_, ZV_IW_RX_BIND_MOD_LEAVE, &c));
        EXPECT_EQ(after, entry_at(kPhy));
    }

    /* 0x40 on a bridging system: flags 0x1F10 only, the priority word stays. */
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingModify(channel_, system_, qnode_, ZV_IW_RX_BIND_MOD_ENCAP, &c));
    const Entry enc = entry_at(kPhy);
    EXPECT_EQ(0u, (half(enc, 0) ^ 0xFFFF) & ~0x1F10u);
    EXPECT_EQ(after[1], enc[1]);
    EXPECT_EQ(after[2], enc[2]);
    EXPECT_EQ(after[3], enc[3]);

    /* 0x20 joins again and writes the MRU the channel keeps. */
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingModify(channel_, system_, qnode_, ZV_IW_RX_BIND_MOD_JOIN, &c));
    EXPECT_TRUE(listed(channel_));
    EXPECT_EQ(1536u, half(entry_at(kPhy), 4));
}

TEST_F(RxBinding, PriorityModifyWritesOnlyThePriorityWord)
{
    up();
    ASSERT_EQ(ZV_OK, create(config()));
    const Entry before = entry_at(kPhy);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_OUT_OF_RANGE), ZV_IwRxBindingPriorityModify(channel_, system_, 8));
    EXPECT_EQ(before, entry_at(kPhy));
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingPriorityModify(channel_, system_, 7));
    Entry expect = before;
    expect[2] = (expect[2] & 0xFFFF0000u) | 7u << 13 | 0x005;
    EXPECT_EQ(expect, entry_at(kPhy));
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingPriorityModify(channel_, system_, 255));
    EXPECT_EQ(before, entry_at(kPhy)) << "255: the port's own";
    EXPECT_EQ(err(ZV_ERR_HANDLE),
              ZV_IwRxBindingPriorityModify(channel_, zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 1, 0, 0), 3))
        << "bridging systems of type 2 only";
    EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZV_IwRxBindingPriorityModify(rx_channel(kRecord + 1, 0), system_, 3))
        << "a channel type without an entry is never written through";
}

TEST_F(RxBinding, LookupByChannelType)
{
    up();
    struct Case {
        const char *what;
        ZV_handle channel;
        ZV_U32 error;         /* 0: ZV_OK */
        uintptr_t entry;
    };
    const uintptr_t block = reinterpret_cast<uintptr_t>(l2iwt_.data());
    const ZV_handle slow = rx_channel(kRecord + 1);
    rx_record(slow).packet_mode = 0;
    const Case cases[] = {
        {"a fast Ethernet channel: its PHY's entry", channel_, 0, block + 16 * kPhy},
        {"a hierarchical Ethernet channel: the block", slow, 0, block},
        {"type 0: none", rx_channel(kRecord + 2, 0), 0, 0},
        {"type 18: none", rx_channel(kRecord + 3, 18), 0, 0},
        {"type 1", rx_channel(kRecord + 4, 1), ZV_ERR_PROTOCOL, 0},
        {"type 23 without a lookup of its module", rx_channel(kRecord + 5, 23), ZV_ERR_PROTOCOL, 0},
        {"a transmit channel", zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 22, 0, 1), ZV_ERR_HANDLE, 0},
        {"a CID group of subtype 2", zvi::handle_make(ZVI_HANDLE_CID_GROUP, 2, 0, 1), ZV_ERR_PROTOCOL, 0},
    };
    for (const Case &k : cases) {
        zdrv_test::ErrorCapture errors;
        uintptr_t e = 1, aux = 1;
        EXPECT_EQ(k.error ? err(k.error) : ZV_status{ZV_OK}, ZVI_GetL2iwtPtr(k.channel, 0, &e, &aux)) << k.what;
        EXPECT_EQ(k.entry, e) << k.what;
    }
    /* PHY beyond the block. */
    dev_.phy = 8;
    zdrv_test::ErrorCapture errors;
    uintptr_t e = 0;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_GetL2iwtPtr(channel_, 0, &e, nullptr));
}

/* Routing and NAT systems: the routing receive binding keeps its value in
   the channel or the device it binds, so a leave clears the entry's value
   and a join puts it back; a NAT system binds through it too. */
class RoutedRxBinding : public RxBinding {
protected:
    void SetUp() override
    {
        iw_tweak_ = [](ZV_iw_global &iw) {
            iw.max_routing_systems = 1;
            iw.lpm_mode = ZV_IW_LPM_IPV4;
            iw.lpm_ipv4_size = 64;
            iw.max_nat_systems = 1;
            iw.max_iw_ports = 8;
        };
        RxBinding::SetUp();
    }
    ZV_handle routing_system()
    {
        ZV_iw_ipv4_sys_info v4{ZV_IW_ROUTING_LPM, 8, nullptr};
        ZV_iw_sys_routing c{};
        c.buffer_gap = 64;
        c.max_iw_ports = 2;
        c.routing_modes = ZV_IW_ROUTING_IPV4;
        c.ipv4_sys_info = &v4;
        return ZV_IwSystemCreate(0, ZVI_IW_SYSTEM_ROUTING, &c);
    }
    static ZV_rx_binding_routing routed(ZV_U16 value)
    {
        ZV_rx_binding_routing c{};
        c.encap_mode = 1;
        c.l3_protocol = 0x4;
        c.binding_value = value;
        return c;
    }
    static ZV_U16 value_of(const ZV_U16 image[8]) { return image[4]; }
};

TEST_F(RoutedRxBinding, LeaveAndJoinGiveTheValueBackForChannelsAndDevices)
{
    up();
    const ZV_handle s = routing_system();
    ASSERT_FALSE(ZV_ERROR_P(s)) << std::hex << s;
    const ZV_rx_binding_routing c = routed(1536);
    for (const ZV_handle rx : {channel_, device_}) {
        SCOPED_TRACE(rx);
        ZV_U16 image[8] = {};
        ASSERT_EQ(ZV_OK, ZVI_IwRouteRxBindingCreate(0, rx, 0, s, 0, 0, 64, image, ZV_IW_RX_BIND_MOD_MRU, false, &c));
        EXPECT_EQ(1536u, value_of(image));
        ASSERT_EQ(ZV_OK, ZVI_IwRouteRxBindingCreate(0, rx, 0, s, 0, 0, 64, image, ZV_IW_RX_BIND_MOD_LEAVE, false, &c));
        EXPECT_EQ(0u, value_of(image)) << "a leave clears the value";
        ASSERT_EQ(ZV_OK, ZVI_IwRouteRxBindingCreate(0, rx, 0, s, 0, 0, 64, image, ZV_IW_RX_BIND_MOD_JOIN, false, &c));
        EXPECT_EQ(1536u, value_of(image)) << "a join restores the value the binding kept";
    }
    /* a gap outside the chip's limits is refused */
    ZV_U16 image[8] = {};
    EXPECT_EQ(err(ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE),
              ZVI_IwRouteRxBindingCreate(0, channel_, 0, s, 0, 0, 8, image, ZV_IW_RX_BIND_MOD_MRU, false, &c));
}

/* A system without interworking ports takes no input port, a NAT system
   as a routing one: the port of another system is refused with
   ZV_ERR_NO_FREE_IW_PORT and the channel's entry stays as it was. */
TEST_F(RoutedRxBinding, ANatSystemOfNoPortsTakesNoInputPort)
{
    up();
    const ZV_handle routing = routing_system();
    ASSERT_FALSE(ZV_ERROR_P(routing)) << std::hex << routing;
    ZV_iw_route_port p{};
    p.forwarding_mode = 1;
    const ZV_handle port = ZV_IwPortCreate(routing, &p);
    ASSERT_EQ(ZVI_HANDLE_IW_PORT, zvi::handle_class(port)) << std::hex << port;
    ZV_dfc_sys_info dfc{-1, 0, 0, 0};
    ZV_iw_sys_nat n{};
    n.max_class_rules = 4;
    n.max_sessions = 4;
    n.classification_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
    n.parsing_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
    n.address_bindings = "10.0.0.1/1";
    n.max_icmp_sessions = 2;
    n.dfc_sys_info = &dfc;
    n.max_iw_ports = 0;
    const ZV_handle nat = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_NAT, &n);
    ASSERT_FALSE(ZV_ERROR_P(nat)) << std::hex << nat;
    ZV_rx_binding_routing c = routed(1500);
    c.input_port = port;
    const Entry before = entry_at(kPhy);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_NO_FREE_IW_PORT), ZV_IwRxBindingCreate(channel_, nat, qnode_, &c));
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(half(before, k), half(entry_at(kPhy), k)) << "half-word " << k;
}

TEST_F(RoutedRxBinding, ANatSystemReceives)
{
    up();
    ZV_dfc_sys_info dfc{-1, 0, 0, 0};
    ZV_iw_sys_nat n{};
    n.max_class_rules = 4;
    n.max_sessions = 4;
    n.classification_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
    n.parsing_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
    n.aging_multiplier = 10;
    n.address_bindings = "10.0.0.1/1";
    n.max_icmp_sessions = 2;
    n.dfc_sys_info = &dfc;
    n.max_iw_ports = 2;
    const ZV_handle nat = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_NAT, &n);
    ASSERT_FALSE(ZV_ERROR_P(nat)) << std::hex << nat;
    ZV_iw_route_port p{};
    p.tag = 7;
    p.forwarding_mode = 1;
    const ZV_handle port = ZV_IwPortCreate(nat, &p);
    ASSERT_EQ(ZVI_HANDLE_IW_PORT, zvi::handle_class(port)) << std::hex << port;
    ZV_rx_binding_routing c = routed(1500);
    c.input_port = port;
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(channel_, nat, qnode_, &c));
    const Entry e = entry_at(kPhy);
    EXPECT_EQ(1500u, half(e, 4));
    EXPECT_EQ(32u, half(e, 3) >> 8) << "the chip's smallest interworking gap";
    EXPECT_EQ(zvi::handle_index(nat), half(e, 1) & 0xFFFu);

    /* The system modify's gap (byte 12 of the configuration) goes into every
       bound entry and into later bindings; a refused one changes nothing. */
    n.option_byte = 64;
    ASSERT_EQ(ZV_OK, ZV_IwSystemModify(nat, 0, ZV_IW_SYSTEM_MODIFY_GAP, &n));
    EXPECT_EQ(64u, half(entry_at(kPhy), 3) >> 8);
    EXPECT_EQ(1500u, half(entry_at(kPhy), 4)) << "the rest of the entry stays";
    n.option_byte = 31;
    EXPECT_EQ(err(ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE), ZV_IwSystemModify(nat, 0, ZV_IW_SYSTEM_MODIFY_GAP, &n));
    n.option_byte = 48;
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED_COMMAND), ZV_IwSystemModify(nat, 0, ZV_IW_SYSTEM_MODIFY_GAP | 0x2, &n));
    EXPECT_EQ(64u, half(entry_at(kPhy), 3) >> 8);
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingModify(channel_, nat, qnode_, ZV_IW_RX_BIND_MOD_BUFFER, &c));
    EXPECT_EQ(64u, half(entry_at(kPhy), 3) >> 8) << "a later binding takes the system's gap";
}

} // namespace
