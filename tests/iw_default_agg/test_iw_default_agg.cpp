// The default-aggregation checks. An Ethernet receive channel bound to a
// bridge port whose default aggregation is a first-pool generic aggregation
// may not be enabled (ZV_DeviceEnable) nor moved onto such a port
// (ZV_IwRxBindingModify with the input-port bit) while its enable byte is
// clear; every other device, channel, system type and aggregation passes.
// The records the checks read are laid by hand so each case shows its field.
#define ZVI_SOURCE "../tests/iw_default_agg/test_iw_default_agg"
#include <array>
#include <utility>
#include <vector>

#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw_generic_agg.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_system.h"
#include "iw_tx_binding/binding_fixture.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "layer_1/enet/zvi_enet_family.h"
#include "zdrv_device.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_system.h"

namespace {

// Builds by hand the chain of records that the default-aggregation checks follow, then changes one
// link at a time and compares the answer. The enable check goes from the device handle through its
// registry entry to the receive channel, from there to the bound bridge port and that port's
// default aggregation. The modify check starts at the channel, takes the port from the new
// configuration where the system type has one, and looks back at the device's enabled state. The
// public calls are run as well, to show that a refusal stops them before they change anything.
// Hand-made entries belong to the driver's registries, so the fixture saves or blanks them for its
// teardown.
constexpr ZV_U32 kDefaultDeviceEntry = 1307, kHsposEntry = 107, kDefaultPhy = 3, kDefaultRecord = 1, kDefaultNode = 2;
constexpr ZV_U32 kPlainPort = 2, kGenericPort = 3;
// Both handles are put together from their parts and no aggregation is created for either. The two
// ports differ in this handle alone.
constexpr ZV_handle kDefaultGeneric = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 27, 0, 0x20);
constexpr ZV_handle kBridging = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 2, 0, 0x21);

// Holds one Ethernet device, one receive channel on it, two bridge ports and a queue node, linked
// as the driver would leave them. Registry entries point at records inside this object, so
// TearDown has to take those links out first.
class DefaultAgg : public BindingTest {
protected:
    // Each test calls this itself. The order matters: the channel made at the end takes device_
    // from the steps before it, and the device then gets the channel's handle.
    void up()
    {
        // A failed ASSERT in the base bring-up returns from that function only, so the failure has
        // to be looked for here before its results are used.
        bring_up();
        if (HasFatalFailure())
            return;
        ZV_iw_sys_bridging cfg = small_bridging();
        system_ = ZV_IwSystemCreate(0, 2, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(system_)) << std::hex << system_;

        /* Two bridge ports: one defaults to a bridging aggregation, the
           other to a generic one. */
        for (ZV_U32 k : {kPlainPort, kGenericPort}) {
            // The port entries are filled in directly instead of through a port create, so that
            // the default can be a handle with no aggregation behind it.
            ZVI_iw_port_entry *p = ZVI_RegistryIwPort(0, k);
            ASSERT_NE(nullptr, p);
            p->state = ZVI_IW_PORT_STATE_IN_USE;
            p->system = system_;
            // Ports 2 and 3 map to shadow records 0 and 1.
            p->shadow = &bports_[k - kPlainPort];
            p->mode = 4;
            p->input_port = k == kPlainPort ? kBridging : kDefaultGeneric;
        }

        /* The Ethernet device (PHY 3 of port 20) and its entry. */
        device_ = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_ENET, 0, kDefaultDeviceEntry);
        dev_.head.type = ZVI_DEV_ENET;
        dev_.head.family = &ZVI_EnetDeviceFamily; /* as the Ethernet family's create leaves it */
        dev_.head.phy = kDefaultPhy;
        dev_.head.port = zvi::handle_make(ZVI_HANDLE_PORT, 3, 0, kEnetPort);
        // From here on the device handle leads to dev_. A non-null dev_entry_ also tells TearDown
        // that the port group was saved, since the save follows with no return in between.
        dev_entry_ = take_entry(kDefaultDeviceEntry, &dev_.head);

        /* The Ethernet group's L2IWT block, one entry per PHY. */
        ZVI_port_group &g = groups()[kEnetGroup];
        // Must be copied before the two table descriptors below are replaced; TearDown puts the
        // whole group back.
        saved_group_ = g;
        // Eight entries of 16 bytes in the fixture's own array, so a test can compare the bytes.
        // The entry of PHY 3 is bytes 48 to 63.
        const ZVI_pg_table t{0x4000, reinterpret_cast<uintptr_t>(l2iwt_.data()), 8};
        g.hspi_l2iwt = t;
        g.l2pi_l2iwt = t;

        /* An interworking queue node on a dedicated queue. */
        pool_.entry_size = 2048;
        node_ = zvi::find<zvi::slot::QNode>(0, kDefaultNode);
        ASSERT_NE(nullptr, node_);
        // Saved after the null check and before the first change. If the lookup fails, node_ stays
        // null and TearDown leaves the node alone.
        saved_node_ = *node_;
        node_->in_use = ZVI_QNODE_IN_USE;
        node_->kind = ZVI_QNODE_KIND_IW;
        node_->pool = &pool_;
        node_->body.iw.flag = 0x2;
        qnode_ = zvi::handle_make(ZVI_HANDLE_QNODE, ZVI_QNODE_KIND_IW, 0, kDefaultNode);

        channel_ = rx_channel(kDefaultRecord);
        // Closes the loop: the enable check finds the channel through this word, the modify check
        // finds the device through the channel's record.
        dev_.enet.rx_channel = channel_;
    }
    // Undoes the hand-made links before the base class tears down, while the registries they live
    // in still exist. It also runs after an up() that stopped halfway, hence the tests on system_,
    // node_ and dev_entry_.
    void TearDown() override
    {
        // Restored from first to last, so an entry must be taken once per test: a second copy
        // would already hold the changes and be written back over the original.
        for (auto &[entry, saved] : taken_)
            *entry = saved;
        for (ZV_U32 k : {kPlainPort, kGenericPort})
            if (ZVI_iw_port_entry *p = system_ ? ZVI_RegistryIwPort(0, k) : nullptr)
                *p = ZVI_iw_port_entry{};
        if (node_)
            *node_ = saved_node_;
        if (dev_entry_)
            groups()[kEnetGroup] = saved_group_;
        BindingTest::TearDown();
    }

    // Saves the registry entry for TearDown, then points it at the caller's record. The entry does
    // not own the record, which must outlive all use of the handle.
    ZVI_registry_resource_entry *take_entry(ZV_U32 index, ZVI_device_record *record)
    {
        ZVI_registry_resource_entry *e = &entry(index);
        taken_.push_back({e, *e});
        e->state |= ZVI_DEVICE_STATE_NEW; /* a created device: its handle reaches it */
        e->object = record;
        return e;
    }

    /* Receive record k: a fast channel made for interworking, on the
       Ethernet device. */
    ZV_handle rx_channel(ZV_U32 k, ZV_U32 subtype = ZVI_CH_ENET)
    {
        const ZV_U32 index = rx().group[kEnetGroup].base + k;
        ZVI_channel_record &r = rx().slots[index].record;
        r = ZVI_channel_record{};
        r.state = ZVI_CH_STATE_EXISTS | kEnetGroup << ZVI_CH_STATE_GROUP_SHIFT;
        r.handle = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, subtype, 0, index);
        r.device = device_;
        r.packet_mode = ZVI_CH_FAST;
        r.mode_word = kIw;
        return r.handle;
    }
    ZVI_channel_record &record(ZV_handle ch) { return rx().slots[zvi::handle_index(ch)].record; }
    // Returns a reference into the channel's Ethernet context, so tests both read and set the byte
    // through it. A set byte is what lets a generic default pass.
    ZV_U8 &enable_byte(ZV_handle ch) { return ZVI_EnetChannelContext(&record(ch))->generic_default; }
    static ZV_handle port(ZV_U32 k) { return zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, k); }

    /* The channel as a bridging binding leaves it: bound to port k. */
    void bind(ZV_handle ch, ZV_U32 k)
    {
        record(ch).state |= ZVI_CH_STATE_PQ_COUNT;
        record(ch).iw_bridging.bport = port(k);
    }

    // The bridging configuration names its input port by handle; a test that wants a bad handle
    // overwrites input_bport afterwards.
    ZV_rx_binding_bridging config(ZV_U32 k) const
    {
        ZV_rx_binding_bridging c{};
        c.mru = 1536;
        c.input_bport = port(k);
        return c;
    }

    ZV_handle system_ = 0, device_ = 0, qnode_ = 0, channel_ = 0;
    std::array<ZVI_iw_bport_entry, 2> bports_{};
    ZVI_enet_device_record dev_{};
    ZVI_registry_resource_entry *dev_entry_ = nullptr;
    // The entry's address with its contents from before the change.
    std::vector<std::pair<ZVI_registry_resource_entry *, ZVI_registry_resource_entry>> taken_;
    ZVI_port_group saved_group_{};
    ZVI_npool pool_{};
    ZVI_qnode_record *node_ = nullptr;
    ZVI_qnode_record saved_node_{};
    alignas(16) std::array<ZV_U8, 8 * 16> l2iwt_{};
};

TEST_F(DefaultAgg, DeviceEnableRefusesAGenericDefaultUntilTheEnableByteIsSet)
{
    up();
    struct Case {
        const char *what;
        ZV_U32 port;          /* the bridge port the channel is bound to; 0 none */
        bool bound;           /* state bit 4 */
        ZV_handle rx;         /* the device's receive channel word */
        ZV_U8 byte;           /* the channel's enable byte */
        ZV_U32 error;         /* 0: ZV_OK */
    };
    // A transmit handle placed in the receive word shows that the check looks at the handle's
    // class before following it.
    const ZV_handle tx = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_ENET, 0, 1);
    // The first row has all that a refusal needs: a receive channel, the bound bit, port 3 with
    // its generic default, and a clear byte. Each later row changes one of these, and that alone
    // makes it pass.
    const Case cases[] = {
        {"generic default, byte clear", kGenericPort, true, channel_, 0, ZV_ERR_IW_FLOW_AGG_UNSUPPORTED},
        {"generic default, byte set", kGenericPort, true, channel_, 1, 0},
        {"a bridging default", kPlainPort, true, channel_, 0, 0},
        {"a channel not bound", kGenericPort, false, channel_, 0, 0},
        {"a channel bound to no port", 0, true, channel_, 0, 0},
        {"no receive channel", kGenericPort, true, 0xFFFFFFFFu, 0, 0},
        {"a transmit channel in the word", kGenericPort, true, tx, 0, 0},
    };
    /* The baseline the enable reaches when the check passes. */
    bind(channel_, kPlainPort);
    // What the enable answers once it is past the check. It need not be ZV_OK on hand-made
    // records; it must only differ from the refusal, and the passing rows are then held to the
    // same value.
    ZV_status passed = 0;
    {
        zdrv_test::ErrorCapture errors;
        passed = ZV_DeviceEnable(device_, ZV_DIRECTION_RX);
        dev_entry_->state &= ~ZVI_DEVICE_STATE_ENABLED;
    }
    ASSERT_NE(err(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED), passed);
    for (const Case &k : cases) {
        ZVI_channel_record &r = record(channel_);
        // Written from scratch because the bound bit would otherwise stay set from an earlier row.
        r.state = ZVI_CH_STATE_EXISTS | kEnetGroup << ZVI_CH_STATE_GROUP_SHIFT;
        if (k.bound)
            r.state |= ZVI_CH_STATE_PQ_COUNT;
        r.iw_bridging.bport = k.port ? port(k.port) : 0;
        enable_byte(channel_) = k.byte;
        dev_.enet.rx_channel = k.rx;
        zdrv_test::ErrorCapture errors;
        // The check is called directly first, then through the public enable, so a wrong answer
        // can be told from a check that is not reached.
        EXPECT_EQ(k.error ? err(k.error) : ZV_status{ZV_OK}, ZVI_IwDeviceEnableDefaultFlowAggregationCheck(device_))
            << k.what;
        /* The public call stops at the check, before the device is opened. */
        const ZV_status s = ZV_DeviceEnable(device_, ZV_DIRECTION_RX);
        EXPECT_EQ(k.error ? err(k.error) : passed, s) << k.what;
        if (k.error) {
            EXPECT_FALSE(dev_entry_->state & ZVI_DEVICE_STATE_ENABLED) << k.what;
        }
        // The enable may have marked the device enabled; cleared so that each row starts from a
        // disabled device.
        dev_entry_->state &= ~ZVI_DEVICE_STATE_ENABLED;
    }
}

TEST_F(DefaultAgg, DeviceEnableChecksOnlyEthernetAndHighSpeedPosDevices)
{
    up();
    bind(channel_, kGenericPort);
    /* A high-speed POS device whose HDLC receive channel is bound to the
       generic-default port: such a channel keeps no enable byte. */
    const ZV_handle hdlc = rx_channel(kDefaultRecord + 1, ZVI_CH_HDLC);
    bind(hdlc, kGenericPort);
    // A local record that is gone before TearDown runs; the entry pointing at it is put back
    // there, ahead of the driver's own teardown.
    ZVI_hspos_device_record hspos{};
    hspos.head.type = ZVI_DEV_HSPOS;
    // A high-speed POS device keeps its receive channel in the common head, an Ethernet device in
    // its Ethernet part, so the check has to read the right place for each kind.
    hspos.head.rx_channel = hdlc;
    take_entry(kHsposEntry, &hspos.head);
    /* A G.999 device and an Ethernet device of another entry, on the same
       bound channel. */
    ZVI_enet_device_record g999 = dev_;
    // The copy still has the Ethernet type and the same bound channel, so a check that went by the
    // record would refuse it. It passes because of the handle's subtype.
    take_entry(kDefaultDeviceEntry + 1, &g999.head);
    ZVI_registry_resource_entry &unregistered = entry(kDefaultDeviceEntry + 2);
    // Saved by hand, as take_entry would mark the entry as a created device, the opposite of what
    // this case needs.
    taken_.push_back({&unregistered, unregistered});
    unregistered.state = 0;

    struct Case {
        const char *what;
        ZV_handle device;
        ZV_U32 error;
    };
    // Several rows reach the same records under another handle: subtypes 18 and 20 share one POS
    // entry, and the class device shares the Ethernet one, yet only 18 and 10 are refused. The
    // last three rows fail on the handle itself: an entry not in use and an index outside the
    // device entries give a device error, an absent chip a handle error.
    const Case cases[] = {
        {"Ethernet, subtype 10", device_, ZV_ERR_IW_FLOW_AGG_UNSUPPORTED},
        {"high-speed POS, subtype 18", zvi::handle_make(ZVI_HANDLE_DEVICE, 18, 0, kHsposEntry),
         ZV_ERR_IW_FLOW_AGG_UNSUPPORTED},
        {"G.999, subtype 26", zvi::handle_make(ZVI_HANDLE_DEVICE, 26, 0, kDefaultDeviceEntry + 1), 0},
        {"high-speed POS, subtype 20", zvi::handle_make(ZVI_HANDLE_DEVICE, 20, 0, kHsposEntry), 0},
        {"the host device", zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_HOST, 0, 0), 0},
        {"a class device", zvi::handle_make(ZVI_HANDLE_DEVICE_2, 60, 0, kDefaultDeviceEntry), 0},
        {"an unregistered Ethernet device", zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, kDefaultDeviceEntry + 2),
         ZV_ERR_DEVICE},
        {"an Ethernet handle outside the device entries", zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, 12),
         ZV_ERR_DEVICE},
        {"a chip the driver does not have", zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 3, kDefaultDeviceEntry), ZV_ERR_HANDLE},
    };
    for (const Case &k : cases) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(k.error ? err(k.error) : ZV_status{ZV_OK}, ZVI_IwDeviceEnableDefaultFlowAggregationCheck(k.device))
            << k.what;
    }
}

TEST_F(DefaultAgg, RxBindingModifyChecksThePortItNames)
{
    up();
    bind(channel_, kPlainPort);
    const ZV_handle routing = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, ZVI_IW_SYSTEM_ROUTING, 0, 0);
    const ZV_handle mpls = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, ZVI_IW_SYSTEM_MPLS, 0, 0);
    const ZV_handle switching = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 4, 0, 0);
    // Left unbound and used with a configuration whose port is invalid: it passes, so the
    // channel's kind is settled before the configuration is read.
    const ZV_handle aal5 = rx_channel(kDefaultRecord + 1, 5);
    /* Word images: a bridging record names its port in the third word, a
       routing record in the fourth. */
    const std::array<ZV_U32, 6> to_generic_routing{0, 0, kDefaultGeneric, port(kGenericPort), 0, 0};
    // The valid port stands in the third word and a non-port in the fourth. Reading the third by
    // mistake would give the unsupported-aggregation error instead of the expected port-handle
    // error.
    const std::array<ZV_U32, 6> bridging_word_in_routing{0, 0, port(kGenericPort), kDefaultGeneric, 0, 0};
    // No word here is a port handle, so a system type that looked for a port in it would fail with
    // the port-handle error.
    const std::array<ZV_U32, 6> garbage{kDefaultGeneric, kDefaultGeneric, kDefaultGeneric, kDefaultGeneric, kDefaultGeneric, kDefaultGeneric};
    const ZV_rx_binding_bridging to_generic = config(kGenericPort), to_plain = config(kPlainPort);
    ZV_rx_binding_bridging not_a_port = config(kGenericPort);
    // A well-formed handle of the wrong class, not zero, to reach the test of the handle's class.
    not_a_port.input_bport = kDefaultGeneric;

    struct Case {
        const char *what;
        ZV_handle channel, system;
        const void *config;
        ZV_U32 current;       /* the port the channel is bound to now */
        bool enabled;         /* the device's entry bit 1 */
        ZV_U8 byte;
        ZV_U32 error;
    };
    // For bridging and routing the named port decides, not the current one, so moving away from a
    // generic default passes. An enabled device skips the default test, but a word that is no port
    // is still refused, which places the handle test first. MPLS names no port, so the current
    // port is judged: port 2 passes and port 3 is refused. System type 4 passes even on port 3.
    const Case cases[] = {
        {"bridging onto a generic default", channel_, system_, &to_generic, kPlainPort, false, 0,
         ZV_ERR_IW_FLOW_AGG_UNSUPPORTED},
        {"with the enable byte set", channel_, system_, &to_generic, kPlainPort, false, 1, 0},
        {"while the device is enabled", channel_, system_, &to_generic, kPlainPort, true, 0, 0},
        {"away from a generic default", channel_, system_, &to_plain, kGenericPort, false, 0, 0},
        {"bridging word not a port", channel_, system_, &not_a_port, kPlainPort, false, 0,
         ZV_ERR_INPUT_IWPORT_HANDLE},
        {"bridging word not a port, device enabled", channel_, system_, &not_a_port, kPlainPort, true, 0,
         ZV_ERR_INPUT_IWPORT_HANDLE},
        {"no configuration", channel_, system_, nullptr, kPlainPort, false, 0, ZV_ERR_NULL_PTR},
        {"routing onto a generic default", channel_, routing, to_generic_routing.data(), kPlainPort, false, 0,
         ZV_ERR_IW_FLOW_AGG_UNSUPPORTED},
        {"routing reads the fourth word", channel_, routing, bridging_word_in_routing.data(), kPlainPort, false, 0,
         ZV_ERR_INPUT_IWPORT_HANDLE},
        {"MPLS: no port word, the current port passes", channel_, mpls, garbage.data(), kPlainPort, false, 0, 0},
        {"MPLS: the current port defaults to generic", channel_, mpls, garbage.data(), kGenericPort, false, 0,
         ZV_ERR_IW_FLOW_AGG_UNSUPPORTED},
        {"another system type", channel_, switching, garbage.data(), kGenericPort, false, 0, 0},
        {"an AAL5 channel", aal5, system_, &not_a_port, kGenericPort, false, 0, 0},
        {"a chip the driver does not have", zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_ENET, 3, 1), system_,
         &to_generic, kPlainPort, false, 0, ZV_ERR_HANDLE},
    };
    for (const Case &k : cases) {
        // Binding, byte and enabled bit are all set again for each row, so the rows do not depend
        // on their order. They apply to channel_ even where a row names another channel.
        bind(channel_, k.current);
        enable_byte(channel_) = k.byte;
        dev_entry_->state &= ~ZVI_DEVICE_STATE_ENABLED;
        if (k.enabled)
            dev_entry_->state |= ZVI_DEVICE_STATE_ENABLED;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(k.error ? err(k.error) : ZV_status{ZV_OK},
                  ZVI_IwRxBindingModifyDefaultFlowAggregationCheck(k.channel, k.system, k.config))
            << k.what;
    }
}

TEST_F(DefaultAgg, RxBindingModifyOntoAGenericDefaultChangesNothingUntilTheByteIsSet)
{
    up();
    ZV_rx_binding_bridging c = config(kPlainPort);
    // up() leaves the channel unbound, so this binding comes from the driver itself rather than
    // from bind().
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(channel_, system_, qnode_, &c));
    ASSERT_EQ(port(kPlainPort), record(channel_).iw_bridging.bport);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_NE(err(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED), ZV_DeviceEnable(device_, ZV_DIRECTION_RX))
            << "a bridging default never stops the enable";
        dev_entry_->state &= ~ZVI_DEVICE_STATE_ENABLED;
    }
    // Taken after the create, so that any later difference can come only from the modify.
    std::array<ZV_U8, 8 * 16> before = l2iwt_;

    ZV_rx_binding_bridging g = config(kGenericPort);
    {
        zdrv_test::ErrorCapture errors;
        // The refusal must come before any write: neither the table bytes nor the port in the
        // channel's record may change.
        EXPECT_EQ(err(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED),
                  ZV_IwRxBindingModify(channel_, system_, qnode_, ZV_IW_RX_BIND_MOD_INPUT_PORT, &g));
        EXPECT_EQ(before, l2iwt_) << "the entry is not touched";
        EXPECT_EQ(port(kPlainPort), record(channel_).iw_bridging.bport);
    }
    /* Without the input-port bit the check does not run. */
    EXPECT_EQ(ZV_OK, ZV_IwRxBindingModify(channel_, system_, qnode_, ZV_IW_RX_BIND_MOD_ENCAP, &g));

    enable_byte(channel_) = 1;
    // Same call and same configuration as the refused one; the enable byte is the one thing that
    // changed.
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingModify(channel_, system_, qnode_, ZV_IW_RX_BIND_MOD_INPUT_PORT, &g));
    EXPECT_EQ(port(kGenericPort), record(channel_).iw_bridging.bport);
    EXPECT_EQ(ZV_OK, ZVI_IwDeviceEnableDefaultFlowAggregationCheck(device_));
    // Clearing the byte after the move turns the same device from accepted to refused, which shows
    // that the enable reads both the byte and the port at the time of the call.
    enable_byte(channel_) = 0;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED), ZV_DeviceEnable(device_, ZV_DIRECTION_RX))
        << "the port the modify bound is the one the enable checks";
}

} // namespace
