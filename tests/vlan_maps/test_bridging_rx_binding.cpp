// The bridging words of a receive binding's L2IWT entry: what the bridge
// port, its interworking-port entry and the bridging system put there,
// which command bits write what, and what the binding keeps with the
// channel or device.
#define ZVI_SOURCE "../tests/vlan_maps/test_bridging_rx_binding"
#include <array>

#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_registry.h"
#include "iw/bridging/zvi_iw_bridging_rx.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw_flow_agg/flow_agg_fixture.h"

namespace {

using Entry = std::array<ZV_U16, ZVI_L2IWT_WORDS>;

constexpr ZV_U32 kAll = 0xFFFFFFFFu;
constexpr ZV_U32 kPortIndex = 2, kSystemIndex = 0, kDeviceIndex = 200;
constexpr ZV_handle kBport = 0x48200002u;                     /* class 18, type-2 system, index 2 */
constexpr ZV_handle kDevice = 0x10300000u | kDeviceIndex;     /* class 4, subtype 3 */
constexpr ZV_U32 kQueue = 3, kExtra = 5, kBase = 1;

// Members are public because the refusal table's lambdas reach them through a reference to this
// class. From the class TEST_F derives, C++ would refuse protected access through a base
// reference.
class BridgingRxBinding : public FlowAggTest {
public:
    void SetUp() override
    {
        FlowAggTest::SetUp();
        ASSERT_TRUE(up(8));
        // The system, port and device entries live in the registry, not in the fixture, so what a
        // test changes there outlasts the fixture object unless TearDown undoes it.
        system_ = ZVI_RegistryIwBridging(0, kSystemIndex);
        ASSERT_NE(nullptr, system_);
        system_->gap_size = 64;
        // Both hash words only need to be non-zero for a plain create to pass. The refusal cases
        // clear one of them to get the forwarding-table and member-set errors.
        system_->fdb_hash = 0x1000 | 5;
        system_->member_set_hash = 0x2000 | 5;
        port_ = ZVI_RegistryIwPort(0, kPortIndex);
        ASSERT_NE(nullptr, port_);
        port_->state = ZVI_IW_PORT_STATE_IN_USE;
        port_->system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, kSystemIndex); /* a bridge port of the system */
        port_->mode = 4;
        port_->port_word = 1;
        port_->input_port = 0x34100020u; /* the host aggregation: its index goes to u16 4 */
        // The registry entry now points into this fixture object. TearDown resets the whole entry,
        // so the pointer does not outlive bport_.
        port_->shadow = &bport_;
        bport_.default_vlan = 0xA005;    /* priority 5, VLAN 5 */
        /* The device the binding keeps its values with. */
        device_entry_ = ZVI_RegistryResourceEntryGet(0, kDeviceIndex);
        ASSERT_NE(nullptr, device_entry_);
        // Copied before the state bit and the object pointer change, so TearDown can put back
        // exactly what was there.
        saved_ = *device_entry_;
        device_entry_->state |= ZVI_DEVICE_STATE_RECORD;
        device_entry_->object = &device_;
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an ASSERT in SetUp stopped it early, so each pointer
        // is tested before use.
        if (device_entry_)
            *device_entry_ = saved_;
        if (port_)
            *port_ = ZVI_iw_port_entry{};
        if (channels_) {
            *channels_ = saved_channels_;
            channels_ = nullptr;
        }
        FlowAggTest::TearDown();
    }

    /* Receive channel records `index` of the chip: a block of our own. */
    ZVI_channel_record &rx_channel(ZV_U32 index)
    {
        // The chip's block is saved and redirected on the first call only. A second save would
        // copy our own slots_ pointer into saved_channels_, and TearDown would then leave the chip
        // pointing at a dead array. The index must stay below the 8 slots, as it is not checked.
        if (!channels_) {
            channels_ = &ZVI_RegistryChipBlockGet(0)->rx_channels;
            saved_channels_ = *channels_;
            channels_->slots = slots_.data();
            channels_->count = static_cast<ZV_U32>(slots_.size());
        }
        return slots_[index].record;
    }

    /* A modify of the fields `command` names. */
    ZV_status bind(ZV_handle h, Entry &e, ZV_U32 command, ZV_rx_binding_bridging r, ZV_U32 type = 2,
                   ZV_U8 *gap = nullptr)
    {
        // The create flag is false here, so only the bits of `command` choose what is written. The
        // record is passed by value, so the caller's copy stays as it was.
        return ZVI_IwBridgeRxBindingCreate(h, kQueue, type, kSystemIndex, 0, kExtra, kBase, gap, e.data(), command,
                                           false, &r);
    }
    /* A create: every field. */
    ZV_status make(ZV_handle h, Entry &e, ZV_rx_binding_bridging r, ZV_U32 type = 2, ZV_U8 *gap = nullptr)
    {
        return ZVI_IwBridgeRxBindingCreate(h, kQueue, type, kSystemIndex, 0, kExtra, kBase, gap, e.data(), kAll, true,
                                           &r);
    }
    // The smallest record a create accepts in these tests: an MRU and the bridge port. Everything
    // else is zero, so a test sets just the field it is about.
    static ZV_rx_binding_bridging config()
    {
        ZV_rx_binding_bridging r{};
        r.mru = 1536;
        r.input_bport = kBport;
        return r;
    }

    ZVI_iw_bridging *system_ = nullptr;
    ZVI_iw_port_entry *port_ = nullptr;
    ZVI_iw_bport_entry bport_{};
    ZVI_device_record device_{};
    ZVI_registry_resource_entry *device_entry_ = nullptr;
    ZVI_registry_resource_entry saved_{};
    std::array<ZVI_channel_slot, 8> slots_{};
    ZVI_channel_block *channels_ = nullptr;
    ZVI_channel_block saved_channels_{};
};

// Turns on many port options at once and compares all eight words, so a stray bit fails as surely
// as a missing one. Word 3, for example, is 1 | 3 << 2 | 5 << 4 | 64 << 8 = 0x405D, from kBase,
// kQueue, kExtra and the system's gap size.
TEST_F(BridgingRxBinding, CreateFillsEveryBridgingWord)
{
    bport_.bport_option_b = 3;
    bport_.bport_option_d = 1;
    bport_.bport_option_e = 1;
    bport_.bport_option_f = 2;
    bport_.vlan_tunnel = 1;
    bport_.flags = 1 | 1 << 2 | 1 << 5; /* bport_flag, parsing bits 2 and 5 */
    system_->vlan_aware_option = 1;
    Entry e{};
    ZV_U8 gap = 0;
    ASSERT_EQ(ZV_OK, make(kDevice, e, config(), 2, &gap));
    EXPECT_EQ(64u, gap);
    const Entry expect{
        0x8000 | 0x2000 | 0x0200 | 0x0080 | 1 << 5 | 0x0010 | 0x0008 | 0x0004 | 0x0002 | 0x0001,
        kSystemIndex,
        0x0020,                                    /* the host aggregation's index */
        ZV_U16(kBase | kQueue << 2 | kExtra << 4 | 64 << 8),
        1536,
        0xA005,                                    /* no priority given: the port's own */
        kPortIndex,
        0x8000 | 0x4000 | 2 << 12 | 0x0800 | 0x0400 | 0x0020 | 0x0004,
    };
    EXPECT_EQ(expect, e);
    // The create also leaves the port handle and the MRU in the device record. Later modifies rely
    // on these kept values when their own record is not read.
    EXPECT_EQ(kBport, device_.iw_bridging.bport);
    EXPECT_EQ(1536u, device_.iw_bridging.value);
}

TEST_F(BridgingRxBinding, SystemAndPortOptionsByType)
{
    system_->classification_mode = 2;
    system_->classifier_type = 4;
    Entry e{};
    ASSERT_EQ(ZV_OK, make(kDevice, e, config()));
    // 4 << 13 is 0x8000, and the system index fills the low bits, here 0.
    EXPECT_EQ(4u << 13 | kSystemIndex, e[1]);       /* classifier type in bits 15-13 */
    // Option h makes the classifier type disappear from word 1 although the system still has it
    // set. The entry is reused on purpose: 0x8000 is still in it from the create above, so the
    // word must be rewritten, not merged.
    bport_.bport_option_h = 1;
    bport_.bport_option_a = 1;
    ASSERT_EQ(ZV_OK, make(kDevice, e, config()));
    EXPECT_EQ(kSystemIndex, e[1]);
    EXPECT_EQ(0u, e[0] & 0x0002);                   /* option a set on a type-2 system */
    // The port's system handle and the type argument change together. Option a is still 1, so the
    // same option clears bit 1 for a type-2 system and leaves it set for a type-1 system.
    port_->system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 1, 0, kSystemIndex); /* the port of a type-1 system */
    ASSERT_EQ(ZV_OK, make(kDevice, e, config(), 1));
    EXPECT_EQ(0x0002u, e[0] & 0x0012);              /* a type-1 system: bit 1, not bit 4 */
}

TEST_F(BridgingRxBinding, STagPortOfAnSTagSystem)
{
    ZV_U16 *tags = ZVI_RegistryIwGlobalIwPortTag2HGet(0);
    const uintptr_t pfmt = ZVI_RegistryIwGlobalIwBasesGet(0)[ZVI_IW_BASE_PFMT + 1];
    ASSERT_NE(0u, pfmt);
    // The port's tag and the tag table must agree: tag 13 leads to port index 2, and the table
    // entry leads back to the port.
    port_->tag = 13;
    tags[13] = kPortIndex;
    bport_.stag_etype = 0x88A8;
    Entry e{};
    ASSERT_EQ(ZV_OK, make(kDevice, e, config()));
    EXPECT_EQ(0u, e[1] & 0x1000); /* the system does not use S-tags */
    // Nothing but the system's S-tag switch differs from the create above, so bit 12 of word 1 can
    // come from nowhere else.
    system_->s_tag = 1;
    ASSERT_EQ(ZV_OK, make(kDevice, e, config()));
    EXPECT_EQ(0x1000u, e[1] & 0x1000);
    // The port's record is 16 bytes wide, so for index 2 the S-tag EtherType is read at byte 16 *
    // 2 + 8 = 40 of the table.
    EXPECT_EQ(0x88A8u, zvl_be_load16(pfmt + 16 * kPortIndex + 8));
    // TearDown does not touch the tag table, so the entry is released here.
    tags[13] = ZVI_IW_PORT_TAG_NONE;
}

TEST_F(BridgingRxBinding, RefusalsOfTheSystemAndThePort)
{
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing; all they may
        // change arrives as arguments. Each starts from a configuration that would succeed and
        // spoils one condition.
        void (*change)(BridgingRxBinding &, ZV_rx_binding_bridging &, ZV_handle &);
        ZV_status expect;
    } cases[] = {
        {"gap below the minimum", [](BridgingRxBinding &t, auto &, auto &) { t.system_->gap_size = 16; },
         ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE},
        {"gap above the maximum", [](BridgingRxBinding &t, auto &, auto &) { t.system_->gap_size = 255; },
         ZV_ERR_IW_BUFFER_GAP_SIZE_EXCEEDED},
        {"port of another class", [](BridgingRxBinding &, auto &r, auto &) { r.input_bport = 0x34200002u; },
         ZV_ERR_INPUT_BPORT_HANDLE},
        {"learning without member set",
         [](BridgingRxBinding &t, auto &, auto &) { t.system_->member_set_hash = 0, t.bport_.learning = 1; },
         ZV_ERR_IW_SYS_LEARNING_DISABLED},
        {"option a without member set",
         [](BridgingRxBinding &t, auto &, auto &) { t.system_->member_set_hash = 0, t.bport_.bport_option_a = 1; },
         ZV_ERR_IW_SYS_NO_MEMBER_SET},
        {"not forwarding without a hash",
         [](BridgingRxBinding &t, auto &, auto &) { t.system_->fdb_hash = 0, t.port_->mode = 0; },
         ZV_ERR_IW_SYS_NO_FORWARDING_TABLE},
        {"transmit channel", [](BridgingRxBinding &, auto &, auto &h) { h = 0x08000001u; }, ZV_ERR_UNIMPLEMENTED},
        {"device without record", [](BridgingRxBinding &t, auto &, auto &) { t.device_entry_->object = nullptr; },
         ZV_ERR_NULL_PTR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_rx_binding_bridging r = config();
        ZV_handle h = kDevice;
        // Only the state that some case changes is kept. It is put back after each case, as a
        // leftover fault could refuse the next case for the wrong reason.
        const ZVI_iw_bridging keep_system = *system_;
        const ZVI_iw_bport_entry keep_bport = bport_;
        const ZV_U8 keep_mode = port_->mode;
        void *keep_record = device_entry_->object;
        c.change(*this, r, h);
        Entry e;
        // The pattern tells words that were never written from words written as 0.
        e.fill(0xAAAA);
        EXPECT_EQ(code(c.expect), make(h, e, r));
        if (c.expect == ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE) {
            /* only u16 0 is written before the gap check */
            EXPECT_EQ(0u, e[0]);
            for (ZV_U32 k = 1; k < ZVI_L2IWT_WORDS; k++)
                EXPECT_EQ(0xAAAAu, e[k]) << k;
        }
        *system_ = keep_system;
        bport_ = keep_bport;
        port_->mode = keep_mode;
        device_entry_->object = keep_record;
    }
}

// Bit 12 carries the encapsulation choice and bits 8-6 the priority, hence the mask 0x11C0. HDLC
// with mode 64 and priority 6 gives 0x1000 | 6 << 6 = 0x1180; mode 1 leaves bit 12 clear and gives
// 0x0180.
TEST_F(BridgingRxBinding, EncapsulationAndPriorityByChannelType)
{
    struct Case {
        ZV_U32 subtype;
        ZV_U8 encapsulation, priority;
        ZV_status expect;
        ZV_U16 flags; /* bits 12 and 8-6 */
    } cases[] = {
        {22, 1, 6, ZV_OK, 0},                    /* Ethernet: neither */
        {21, 64, 6, ZV_OK, 0x1000 | 6 << 6},     /* HDLC: mode 64 and the record's priority */
        {21, 1, 6, ZV_OK, 6 << 6},
        {5, 3, 6, ZV_OK, 0x1000 | 6 << 6},       /* AAL5: odd mode, the record's priority */
        {0, 3, 6, ZV_OK, 0x1000},                /* other ATM types: no priority */
        {0, 6, 6, ZV_ERR_BAD_ENCAP_MODE, 0},
    };
    for (const Case &c : cases) {
        // All cases share channel record 1, so it is emptied first; values kept by the previous
        // binding must not reach the next.
        rx_channel(1) = ZVI_channel_record{};
        const ZV_handle ch = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, c.subtype, 0, 1);
        ZV_rx_binding_bridging r = config();
        r.encapsulation_mode = c.encapsulation;
        r.priority = c.priority;
        Entry e{};
        ASSERT_EQ(c.expect == ZV_OK ? ZV_status{ZV_OK} : code(c.expect), make(ch, e, r)) << c.subtype;
        if (c.expect == ZV_OK) {
            EXPECT_EQ(c.flags, e[0] & 0x11C0) << c.subtype << " " << int(c.encapsulation);
            EXPECT_EQ(c.subtype == 5 ? 0u : 1536u, e[4]) << c.subtype; /* AAL5 keeps its own MRU */
        }
    }
}

TEST_F(BridgingRxBinding, ModifyWritesOnlyWhatItsCommandSelects)
{
    Entry e{};
    // The create comes first because the modifies below fall back on the port and the MRU of 1536
    // it keeps with the device.
    ASSERT_EQ(ZV_OK, make(kDevice, e, config()));
    ZV_rx_binding_bridging other = config();
    other.mru = 1000;
    other.input_bport = 0; /* not read without 0x80 and 0x200 */

    Entry m{};
    ASSERT_EQ(ZV_OK, bind(kDevice, m, 0x10, other)); /* u16 8 := 0 */
    // Word 3 loses the kExtra field in bits 7-4: 0x405D becomes 0x400D. Words 2, 5, 6 and 7 stay 0
    // because this command does not select them.
    EXPECT_EQ((Entry{0x0210, kSystemIndex, 0, static_cast<ZV_U16>(e[3] & ~ZV_U16(0xF0)), 0, 0, 0, 0}), m);
    // Must run before command 0x4: it still finds 1536 although the record says 1000, and 0x4 then
    // replaces the kept value with 1000.
    ASSERT_EQ(ZV_OK, bind(kDevice, m, 0x20, other)); /* u16 8 := the kept value */
    EXPECT_EQ(1536u, m[4]);
    ASSERT_EQ(ZV_OK, bind(kDevice, m, 0x4, other));
    EXPECT_EQ(1000u, m[4]);
    EXPECT_EQ(1000u, device_.iw_bridging.value);
    ASSERT_EQ(ZV_OK, bind(kDevice, m, 0x1, other)); /* closing steps only */
    EXPECT_EQ(kSystemIndex, m[1]);
    /* 0x200: the VLAN word from the kept port */
    other.input_bport = kBport;
    ASSERT_EQ(ZV_OK, bind(kDevice, m, 0x200, other));
    EXPECT_EQ(0xA005u, m[5]);
}

TEST_F(BridgingRxBinding, PriorityModifyKeepsOrReplacesTheDefaultPriority)
{
    Entry e{};
    ASSERT_EQ(ZV_OK, make(kDevice, e, config()));
    struct Case {
        ZV_U32 priority;
        // The priority goes to bits 15-13 above the port's VLAN 5, so 3 gives 3 << 13 | 5 =
        // 0x6005. 255 keeps the port's own priority 5, while 0 is a real priority and clears the
        // bits. The 7 has to stay last, as the check after the loop expects it to be the kept one.
        ZV_U16 vlan;
    } cases[] = {{255, 0xA005}, {3, 0x6005}, {0, 0x0005}, {7, 0xE005}};
    for (const Case &c : cases) {
        Entry p{};
        ASSERT_EQ(ZV_OK, ZVI_IwBridgeRxBindingPriorityModify(kDevice, 0, p.data(), c.priority));
        EXPECT_EQ(c.vlan, p[5]) << c.priority;
    }
    /* The kept priority shapes a later VLAN word; a new binding forgets it. */
    Entry m{};
    ASSERT_EQ(ZV_OK, bind(kDevice, m, 0x80, config()));
    EXPECT_EQ(0xE005u, m[5]);
    // Same record as the modify before it, yet the word returns to 0xA005: a create drops the kept
    // priority 7.
    ASSERT_EQ(ZV_OK, make(kDevice, m, config()));
    EXPECT_EQ(0xA005u, m[5]);
    Entry p{};
    EXPECT_EQ(code(ZV_ERR_UNIMPLEMENTED), ZVI_IwBridgeRxBindingPriorityModify(0x08000001u, 0, p.data(), 1));
}

} // namespace
