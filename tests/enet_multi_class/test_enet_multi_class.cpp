// Multi-class Ethernet ports: the port set-up and its pair rules, class
// slots against a plain model of them, delete, lookups, G.999 streams and
// internal-switching channels.
#define ZVI_SOURCE "tests/enet_multi_class"
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_registry_call.h"
#include "mc_fixture.h"
#include "core/zvi_device_enet.h"
#include "zdrv_channel.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zsim.h"
#include "zsim_zelwire.h"

namespace {

class EnetMultiClass : public MultiClassTest {};

/* The set-up reserves the port's slots; a strict class sits at its
   priority, a round-robin class takes the highest free slot and lowers the
   strict bound below it. */
TEST_F(EnetMultiClass, ModifyMakesThePortMultiClassAndClassesTakeTheirSlots)
{
    const ZV_handle dev = enet_device(20);
    ASSERT_EQ(ZV_OK, make_multi_class(dev, 8));
    EXPECT_EQ(1u, zvi::enet::port_record(0, 20)->head.multi_class);
    EXPECT_EQ(0u, state(20).first);
    EXPECT_EQ(7u, state(20).last);
    EXPECT_EQ(7u, state(20).strict_bound);
    EXPECT_EQ(dev, block(20).physical);
    for (ZV_U32 k = 0; k < 10; k++)
        EXPECT_EQ(k < 8, block(20).device[k] != nullptr) << k;

    EXPECT_EQ(0x63C00003u, strict(dev, 3));
    EXPECT_EQ(err(ZV_ERR_ENET_NO_FREE_CLASS), strict(dev, 3));
    EXPECT_EQ(0x63C00007u, round_robin(dev));
    EXPECT_EQ(0x63C00006u, round_robin(dev));
    EXPECT_EQ(6u, state(20).strict_bound);
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_PARAMS), strict(dev, 7)) << "above the lowered bound";
    EXPECT_EQ(3u, state(20).allocated);
    EXPECT_EQ(err(ZV_ERR_DEV_ENET_MULTI_CLASS_ALREADY_CONFIGURED), make_multi_class(dev, 4));
}

/* A plain model of one port's class slots. */
struct SlotModel {
    ZV_U32 first, last, bound, configured, allocated = 0;
    std::array<int, 256> type; /* -1: free */

    SlotModel(ZV_U32 f, ZV_U32 n) : first(f), last(f + n - 1), bound(f + n - 1), configured(n) { type.fill(-1); }

    static bool rr(int t) { return t == 1 || t == 3; }

    /* The slot taken, or the error code. */
    std::pair<ZV_U32, ZV_U32> create(int t, ZV_U32 priority, ZV_U32 n)
    {
        ZV_U32 slot = 0;
        if (!rr(t)) {
            if (priority > n)
                return {0, ZV_ERR_BAD_SHAPING_PARAMS};
            slot = first + priority;
            if (slot > bound)
                return {0, ZV_ERR_BAD_SHAPING_PARAMS};
            if (type[slot] != -1)
                return {0, ZV_ERR_ENET_NO_FREE_CLASS};
        } else {
            if (allocated == configured)
                return {0, ZV_ERR_ENET_NO_FREE_CLASS};
            bool found = false;
            for (ZV_U32 k = last + 1; k-- > first;) {
                if (type[k] == -1) {
                    slot = k;
                    found = true;
                    break;
                }
                if (type[k] == 0)
                    return {0, ZV_ERR_ENET_NO_FREE_ROUND_ROBIN_SHAPING_ENTRIES};
            }
            if (!found)
                return {0, ZV_ERR_ENET_NO_FREE_ROUND_ROBIN_SHAPING_ENTRIES};
            if (slot < bound)
                bound = slot;
        }
        type[slot] = t;
        allocated++;
        return {slot, 0};
    }
    ZV_U32 remove(ZV_U32 slot)
    {
        if (type[slot] == -1)
            return ZV_ERR_DEVICE;
        if (rr(type[slot]) && slot == bound && bound < last)
            bound = slot + 1;
        type[slot] = -1;
        allocated--;
        return 0;
    }
};

/* Random creates (types 0-3, priorities 0-9) and deletes on ports 20 (slots
   0-7) and 21 (slots 24-29), compared with the model call by call: the
   handle or error, the strict bound and the count. */
TEST_F(EnetMultiClass, ClassSlotsFollowThePlainModel)
{
    const ZV_handle d20 = enet_device(20), d21 = enet_device(21);
    ASSERT_EQ(ZV_OK, make_multi_class(d20, 8));
    ASSERT_EQ(ZV_OK, make_multi_class(d21, 6));
    ASSERT_TRUE(commit()) << std::hex << status();
    struct Port {
        ZV_U32 id;
        ZV_handle dev;
        SlotModel model;
    };
    std::vector<Port> ports{{20, d20, SlotModel(0, 8)}, {21, d21, SlotModel(24, 6)}};
    std::mt19937 rng(53);
    for (int step = 0; step < 300; step++) {
        Port &p = ports[rng() % 2];
        const std::string where = "step " + std::to_string(step) + " port " + std::to_string(p.id);
        if (rng() % 3 != 0) {
            const int t = static_cast<int>(rng() % 4);
            const ZV_U32 priority = rng() % 10;
            const auto [slot, code] = p.model.create(t, priority, 48);
            const ZV_handle got = create(p.dev, static_cast<ZV_U32>(t), priority);
            if (code) {
                ASSERT_EQ(err(code), got) << where << " type " << t << " priority " << priority;
            } else {
                ASSERT_EQ(class_handle(p.id, slot), got) << where << " type " << t << " priority " << priority;
            }
        } else {
            const ZV_U32 slot = p.model.first + rng() % (p.model.last - p.model.first + 1);
            const ZV_U32 code = p.model.remove(slot);
            ASSERT_EQ(code ? err(code) : ZV_status{ZV_OK}, ZV_DeviceDelete(class_handle(p.id, slot)))
                << where << " delete " << slot;
        }
        ASSERT_EQ(p.model.bound, state(p.id).strict_bound) << where;
        ASSERT_EQ(p.model.allocated, state(p.id).allocated) << where;
    }
}

/* The shaping record of each type, checked before a slot is chosen. */
TEST_F(EnetMultiClass, ShapingParametersAreCheckedBeforeASlotIsTaken)
{
    const ZV_handle dev = enet_device(20);
    ASSERT_EQ(ZV_OK, make_multi_class(dev, 4));
    ZV_U32 word = 1;
    struct Case {
        const char *what;
        ZV_U32 type;
        void *params;
        ZV_status expected;
    } cases[] = {
        {"strict without parameters", 0, nullptr, err(ZV_ERR_BAD_SHAPING_PARAMS)},
        {"round robin with parameters", 1, &word, err(ZV_ERR_BAD_SHAPING_PARAMS)},
        {"round robin CIR/EIR without", 3, nullptr, err(ZV_ERR_BAD_SHAPING_PARAMS)},
        {"type 4", 4, &word, err(ZV_ERR_BAD_SHAPING_TYPE)},
    };
    for (const Case &c : cases) {
        ZV_device_enet_multi_class m{c.type, c.params, {0, 0}};
        EXPECT_EQ(c.expected, ZV_DeviceCreate(dev, 0, 60, &m)) << c.what;
    }
    EXPECT_EQ(0u, state(20).allocated);
    EXPECT_EQ(0x63C00002u, create(dev, 2, 2)) << "strict CIR/EIR: the priority is the record's first byte";
}

/* Pair rules of the port set-up; a refused set-up leaves the port without
   class state, so a later one may succeed. */
TEST_F(EnetMultiClass, PortPairsShareTheirSlots)
{
    struct Case {
        const char *what;
        ZV_U32 before_port; /* 0: none */
        ZV_U16 before;
        ZV_U32 port;
        ZV_U16 count;
        ZV_status expected;
        ZV_U32 first;
    } cases[] = {
        {"odd port, 25 of 48", 0, 0, 21, 25, err(ZV_ERR_ENET_CLASS_COUNT_EXCEED_ZELWIRE_GROUP_B_SIZE), 0},
        {"odd port, 24 of 48", 0, 0, 21, 24, ZV_OK, 24},
        {"even port, 30 alone", 0, 0, 20, 30, ZV_OK, 0},
        {"even port, 30 beside the odd", 21, 1, 20, 30,
         err(ZV_ERR_ENET_CLASS_COUNT_INVALID_COMBINATION_WITHIN_ZELWIRE_GROUPS), 0},
        {"odd port beside an even of 30", 20, 30, 21, 5,
         err(ZV_ERR_ENET_CLASS_COUNT_INVALID_COMBINATION_WITHIN_ZELWIRE_GROUPS), 0},
        {"no class", 0, 0, 20, 0, err(ZV_ERR_ENET_PORT_CONFIG_MAX_MULTI_CLASSES), 0},
        {"49 of 48", 0, 0, 20, 49, err(ZV_ERR_ENET_PORT_CONFIG_MAX_MULTI_CLASSES), 0},
        {"48 of 48", 0, 0, 20, 48, ZV_OK, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before_port) {
            const ZV_handle b = enet_device(c.before_port);
            ASSERT_EQ(ZV_OK, make_multi_class(b, c.before));
        }
        const ZV_handle dev = enet_device(c.port);
        EXPECT_EQ(c.expected, make_multi_class(dev, c.count));
        const ZVI_enet_port_record *r = zvi::enet::port_record(0, c.port);
        if (c.expected == ZV_OK) {
            EXPECT_EQ(c.first, r->classes->first);
            EXPECT_EQ(c.first + c.count - 1, r->classes->last);
        } else {
            EXPECT_EQ(nullptr, r->classes);
            EXPECT_EQ(0u, r->head.multi_class);
            const ZVI_class_table *t = zvi::find<zvi::slot::EnetMultiClass>(0);
            EXPECT_TRUE(!t || t->block[c.port - ZVI_CLASS_PORT_FIRST].physical == 0);
            if (!c.before_port) {
                EXPECT_EQ(ZV_OK, make_multi_class(dev, 1)) << "a refused set-up keeps nothing";
            }
        }
        TearDown();
        SetUp();
    }
}

/* (The interface modes a multi-class port takes are the Ethernet devices'
   test's: ZVI_HwEnetMultiClassPortCheck.) */
TEST_F(EnetMultiClass, MultiClassNeedsAHierarchicalPort)
{
    EXPECT_EQ(err(ZV_ERR_ENET_BAD_FLOWMODE), make_multi_class(enet_device(20, 12, 2), 4));
    EXPECT_EQ(nullptr, zvi::enet::port_record(0, 20)->classes);
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 38, 0));
    EXPECT_EQ(err(ZV_ERR_PCE_IF_INTERNAL_SWITCHING_UNSUPPORTED), make_multi_class(enet_device(24), 4, 2))
        << "internal switching without capability 38";
}

/* An internal-switching port keeps one slot back. */
TEST_F(EnetMultiClass, InternalSwitchingPortTakesOneClassFewer)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 38, 1));
    EXPECT_EQ(err(ZV_ERR_ENET_PORT_CONFIG_MAX_MULTI_CLASSES), make_multi_class(enet_device(20), 48, 2));
    EXPECT_EQ(ZV_OK, make_multi_class(enet_device(22), 47, 2));
    EXPECT_EQ(1u, state(22).intsw_port);
}

/* The Ethernet device summary the serial arbiter sizes the transmit agents
   by, asked through the module table as the allocation asks it: a
   multi-class port counts its class devices (an agent per 32 of them) and
   no mode class; the chip's internal-switch classes are those that live. */
TEST_F(EnetMultiClass, DeviceSummaryCountsClassesAndLiveInternalSwitchClasses)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 38, 1));
    const ZV_handle dev = enet_device(20);
    ASSERT_EQ(ZV_OK, make_multi_class(dev, 4, 2));
    enet_device(22); /* plain, interface mode 12: mode class 1 */
    auto summary = [] {
        zvi::RegistryLock lock(zvi::quiet);
        ZVI_enet_devs_num s{};
        EXPECT_EQ(ZV_OK, zvi::module_call<&ZVI_sa_ops::enet_devs_num>(ZV_status{ZV_ERR_ZDRV}, 0u, &s));
        return s;
    };
    ZVI_enet_devs_num s = summary();
    EXPECT_EQ(4u, s.classes[0]) << "port 20: its four classes";
    EXPECT_EQ(3u, s.kind[0]) << "a multi-class port has no mode class";
    EXPECT_EQ(0xFFFFu, s.classes[1]) << "port 21 is not created";
    EXPECT_EQ(0u, s.classes[2]);
    EXPECT_EQ(1u, s.kind[2]);
    EXPECT_EQ(1u, s.devices[2]);
    EXPECT_EQ(0u, s.devices[0]);
    EXPECT_EQ(0u, s.kind_ports[0]);
    EXPECT_EQ(1u, s.kind_ports[1]);
    EXPECT_EQ(0u, s.kind_ports[2]);
    EXPECT_EQ(0u, s.classes[16]);
    EXPECT_EQ(0u, ZV_U32{s.xgi_class_ports} + s.xgi_plain_ports);
    EXPECT_EQ(0u, s.class_total);

    const ZV_handle intsw = create(dev, 1, 0, 61);
    ASSERT_FALSE(ZV_ERROR_P(intsw)) << std::hex << intsw;
    EXPECT_EQ(1u, summary().class_total);
    ASSERT_TRUE(commit()) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(intsw));
    s = summary();
    EXPECT_EQ(0u, s.class_total) << "a deleted internal-switch class takes no transmit entry";
    EXPECT_EQ(4u, s.classes[0]);
    const ZV_handle plain = round_robin(dev);
    ASSERT_FALSE(ZV_ERROR_P(plain)) << std::hex << plain;
    EXPECT_EQ(0u, summary().class_total) << "a plain class in the slot the internal-switch class left";
}

/* Internal-switch classes created and deleted twice on a committed chip:
   each delete gives its class back, so the port has none allocated and the
   chip counts no internal-switch class for the transmit agents. */
TEST_F(EnetMultiClass, InternalSwitchClassCreateDeleteCyclesLeaveNoClassCounted)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 38, 1));
    const ZV_handle dev = enet_device(20);
    ASSERT_EQ(ZV_OK, make_multi_class(dev, 4, 2));
    ASSERT_TRUE(commit()) << std::hex << status();
    const auto total = [] {
        zvi::RegistryLock lock(zvi::quiet);
        ZVI_enet_devs_num s{};
        EXPECT_EQ(ZV_OK, zvi::module_call<&ZVI_sa_ops::enet_devs_num>(ZV_status{ZV_ERR_ZDRV}, 0u, &s));
        return s.class_total;
    };
    for (int cycle = 0; cycle < 2; cycle++) {
        SCOPED_TRACE(cycle);
        const ZV_handle intsw = create(dev, 1, 0, 61);
        ASSERT_FALSE(ZV_ERROR_P(intsw)) << std::hex << intsw;
        EXPECT_EQ(1u, state(20).allocated);
        EXPECT_EQ(1u, total());
        ASSERT_EQ(ZV_OK, ZV_DeviceDelete(intsw));
        EXPECT_EQ(0u, state(20).allocated);
        EXPECT_EQ(0u, total());
    }
}

/* Deleting a reserved slot without a class, an enabled class, and the
   lookups' refusals of handles outside the port. */
TEST_F(EnetMultiClass, DeleteAndLookupsRefuseWhatIsNotAClass)
{
    const ZV_handle dev = enet_device(20);
    ASSERT_EQ(ZV_OK, make_multi_class(dev, 4));
    const ZV_handle c = strict(dev, 1);
    ASSERT_EQ(0x63C00001u, c);
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceDelete(class_handle(20, 2))) << "reserved, not allocated";
    EXPECT_EQ(1u, state(20).allocated);
    EXPECT_EQ(ZV_OK, ZV_DeviceDelete(c));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceDelete(c)) << "a second delete";
    EXPECT_EQ(0u, state(20).allocated);

    zvi::RegistryLock lock(zvi::quiet);
    ZVI_enet_class_record *r = nullptr;
    for (ZV_handle h : {class_handle(20, 4), class_handle(20, 255), 0x63C00000u | (18u * 256u),
                        0x63C00000u | (17u * 256u + 3u)})
        EXPECT_EQ(h == (0x63C00000u | (17u * 256u + 3u)) ? err(ZV_ERR_ZDRV) : err(ZV_ERR_HANDLE),
                  ZVI_EnetMultiClassDeviceGetByHandle(nullptr, h, &r))
            << std::hex << h;
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_EnetMultiClassDeviceGetByHandle(nullptr, dev, &r));
    EXPECT_EQ(ZV_OK, ZVI_EnetMultiClassDeviceGetByHandle(nullptr, class_handle(20, 3), &r));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZVI_EnetMultiClassGetDeviceData(nullptr, class_handle(20, 3), &r));
}

} // namespace

namespace {

class EnetIntswChannel : public MultiClassTest {
protected:
    /* Port 20 set up for internal switching (4 classes) with one
       internal-switching class, committed. */
    ZV_handle intsw_class()
    {
        EXPECT_EQ(ZV_OK, ZVI_CapabilitySet(0, 38, 1));
        dev_ = enet_device(20);
        EXPECT_EQ(ZV_OK, make_multi_class(dev_, 4, 2));
        const ZV_handle cls = create(dev_, 1, 0, 61); /* before the commit: the serial arbiter sets it up */
        EXPECT_TRUE(commit()) << std::hex << status();
        return cls;
    }
    static ZVI_enet_class_record &record(ZV_handle h)
    {
        zvi::RegistryLock lock(zvi::quiet);
        ZVI_enet_class_record *r = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_EnetMultiClassGetDeviceData(nullptr, h, &r));
        return *r;
    }
    ZV_handle channel(ZV_handle cls, ZV_U16 sdu, ZV_U16 direction = 1)
    {
        ZV_ch_enet_internal_switching c{sdu};
        return ZV_ChannelCreate(7, cls, zvi::handle_make(ZVI_HANDLE_QNODE, 0, 0, 0), direction, 22, &c);
    }
    ZV_handle dev_ = 0;
};

/* One transmit channel per internal-switching class, of a size that is a
   multiple of 512; a refused create keeps the counts it would have taken. */
TEST_F(EnetIntswChannel, OneAlignedTransmitChannelPerClass)
{
    const ZV_handle cls = intsw_class();
    ASSERT_EQ(0x63D00003u, cls);
    const ZV_U16 free_tx = zvi::enet_device(ZVI_DeviceRecordGet(dev_))->enet.tx_channels2;
    struct Case {
        const char *what;
        ZV_U16 sdu, direction;
        ZV_status expected;
    } refused[] = {
        {"1500 bytes", 1500, 1, err(ZV_ERR_DEV_ENET_MULTI_CLASS_INTSW_CHANNEL_MAXSDU_UNALLIGNED)},
        {"receive", 1536, 0, err(ZV_ERR_DEV_ENET_MULTI_CLASS_INTSW_CHANNEL_TYPE_UNSUPPORTED)},
    };
    for (const Case &c : refused) {
        EXPECT_EQ(c.expected, channel(cls, c.sdu, c.direction)) << c.what;
        EXPECT_EQ(1, record(cls).intsw_tx) << c.what;
        EXPECT_EQ(free_tx, zvi::enet_device(ZVI_DeviceRecordGet(dev_))->enet.tx_channels2) << c.what;
    }
    const ZV_handle ch = channel(cls, 1536);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ(1536, record(cls).max_sdu);
    {
        zvi::RegistryLock lock(zvi::quiet);
        ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(ch));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(1536, ZVI_EnetChannelContext(r)->du_size) << "the channel's data-unit-size word";
    }
    EXPECT_EQ(0, record(cls).intsw_tx);
    EXPECT_EQ(free_tx - 1, zvi::enet_device(ZVI_DeviceRecordGet(dev_))->enet.tx_channels2);
    EXPECT_EQ(err(ZV_ERR_ENET_CLASS_TX_CHANNELS_OVERFLOW), channel(cls, 1536));
    EXPECT_EQ(free_tx - 1, zvi::enet_device(ZVI_DeviceRecordGet(dev_))->enet.tx_channels2);
    zvi::RegistryLock lock(zvi::quiet);
    EXPECT_EQ(1, ZVI_EnetIntswChannelVerify(ch));
    EXPECT_EQ(0, ZVI_EnetIntswChannelVerify(0x05600000u | 3)) << "a receive handle is not looked up";
}

/* The channel's delete gives both counts back (it has no FMU FIFO to
   delete, nor a QAT entry: no port group keeps it) and raises nothing, after
   which the class takes a channel again; the class itself is not deleted
   while its channel lives. */
TEST_F(EnetIntswChannel, DeleteGivesBothCountsBackAndTheClassWaitsForIt)
{
    const ZV_handle cls = intsw_class();
    ASSERT_EQ(0x63D00003u, cls);
    const auto free_tx = [&] { return zvi::enet_device(ZVI_DeviceRecordGet(dev_))->enet.tx_channels2; };
    const ZV_U16 before = free_tx();
    const ZV_handle ch = channel(cls, 1536);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_CHANNELS_EXIST), ZV_DeviceDelete(cls));
    }
    {
        zdrv_test::ErrorCapture raised;
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
        EXPECT_TRUE(raised.empty()) << "the delete answered ZV_OK yet raised " << ZV_ErrorString(raised.last().code)
                                    << " in " << raised.last().function;
    }
    EXPECT_EQ(1, record(cls).intsw_tx);
    EXPECT_EQ(before, free_tx());
    const ZV_handle again = channel(cls, 1024);
    ASSERT_FALSE(ZV_ERROR_P(again)) << std::hex << again;
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(again));
    EXPECT_EQ(ZV_OK, ZV_DeviceDelete(cls));
}

/* An internal-switching class (subtype 61) reaches the class family
   through the generic device calls as a plain class does. */
TEST_F(EnetIntswChannel, InternalSwitchingClassesSwitchAndGoThroughTheGenericCalls)
{
    const ZV_handle cls = intsw_class();
    ASSERT_EQ(0x63D00003u, cls);
    const ZV_U32 allocated = state(20).allocated;
    EXPECT_EQ(ZV_OK, ZV_DeviceEnable(cls, ZV_DIRECTION_TX));
    EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_ACTIVE), ZV_DeviceEnable(cls, ZV_DIRECTION_TX));
    EXPECT_EQ(ZV_OK, ZV_DeviceDisable(cls, ZV_DIRECTION_TX));
    EXPECT_EQ(ZV_OK, ZV_DeviceDelete(cls));
    EXPECT_EQ(allocated - 1, state(20).allocated);
    /* A class handle whose slot holds no class names no device. */
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceEnable(cls, ZV_DIRECTION_TX));
}

/* A class of subtype 61 needs a port set up for internal switching. */
TEST_F(EnetIntswChannel, InternalSwitchingClassesNeedAnInternalSwitchingPort)
{
    const ZV_handle dev = enet_device(20);
    ASSERT_EQ(ZV_OK, make_multi_class(dev, 4));
    EXPECT_EQ(err(ZV_ERR_DEV_ENET_MULTI_CLASS_INTSW_NOT_SUPPORTED), create(dev, 1, 0, 61));
    EXPECT_EQ(0u, state(20).allocated);
}

class EnetG999Stream : public MultiClassTest {
protected:
    /* A G.999 device (firmware feature 243) with `streams` receive channels
       on port `id` (hierarchical unless `flow` says otherwise). */
    static void g999_feature()
    {
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g))
                if (r->feature_bitmap && r->bitmap_words > 243 / 32)
                    r->feature_bitmap[243 / 32] |= 1u << (243 % 32);
    }
    ZV_handle g999_device(ZV_U16 streams, ZV_U32 id = 20, ZV_U8 flow = 3)
    {
        g999_feature();
        ZV_port_enet p{{8, 8, 0, 0, 255}, flow, 12, 0};
        const ZV_handle port = ZV_PortCreate(0, id, &p);
        ZV_device_enet_g999 g{};
        g.rx_channels = streams;
        g.g999_param = 64;
        const ZV_handle dev = ZV_DeviceCreate(port, 0, 16, &g);
        EXPECT_FALSE(ZV_ERROR_P(dev)) << std::hex << dev;
        return dev;
    }
};

TEST_F(EnetG999Stream, StreamsAreRoundRobinClassesWithUniqueIds)
{
    const ZV_handle dev = g999_device(4);
    ASSERT_FALSE(ZV_ERROR_P(dev));
    EXPECT_EQ(3u, state(20).mode) << "a G.999 port's classes run in mode 3";
    ZV_g999_stream s{};
    s.stream_id = 5;
    s.shaping[0] = 1;
    s.shaping[1] = 2;
    EXPECT_EQ(err(ZV_ERR_ALLOC_BEFORE_SYSCOMMIT), ZV_G999StreamCreate(dev, 1, &s));
    /* The streams' own rules, on the chip as the commit would leave its
       registry (the Ethernet group's G.999 tables are the commit's: the
       TSPT write is refused without them). */
    ZVI_RegistryGlobalLockStateSet(0x20000001u);
    EXPECT_EQ(err(ZV_ERR_ENET_G999_STREAM_TYPE_NOT_SUPPORTED), ZV_G999StreamCreate(dev, 4, &s));
    EXPECT_EQ(err(ZV_ERR_ENET_G999_ATM_NOT_CONFIGURED), ZV_G999StreamCreate(dev, 2, &s));
    EXPECT_EQ(0u, state(20).allocated) << "refused types leave no class";
    EXPECT_EQ(err(ZV_ERR_PHY), ZV_G999StreamCreate(dev, 1, &s)) << "no TSPT before the port commit";
    EXPECT_EQ(0u, state(20).allocated) << "a refused TSPT write gives the class back";

    /* A TSPT of four entries for the Ethernet group (every class is PHY 0
       until the port commit numbers them). */
    std::vector<ZV_U32> tspt(4 * 8, 0xFFFFFFFFu);
    ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[10];
    const ZVI_pg_table saved = g.g999_tspt;
    g.g999_tspt = ZVI_pg_table{1, reinterpret_cast<uintptr_t>(tspt.data()), 4};
    const ZV_handle stream = ZV_G999StreamCreate(dev, 1, &s);
    ASSERT_EQ(0x63C00003u, stream) << "the highest slot";
    EXPECT_NE(0xFFFFFFFFu, tspt[0]) << "its TSPT entry is written";
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_G999StreamCreate(dev, 3, &s));
    s.stream_id = 6;
    EXPECT_EQ(0x63C00002u, ZV_G999StreamCreate(dev, 3, &s));
    EXPECT_EQ(2u, state(20).allocated);
    ZVI_RegistryGlobalLockStateSet(0x10000001u); /* a delete before the commit clears no chip table */
    EXPECT_EQ(ZV_OK, ZV_G999StreamDelete(stream));
    ZVI_RegistryGlobalLockStateSet(0x20000001u);
    s.stream_id = 5;
    EXPECT_EQ(0x63C00003u, ZV_G999StreamCreate(dev, 1, &s)) << "the id is free again";
    g.g999_tspt = saved;
}

/* A G.999 device with an ATM part marks the Ethernet ports' group kind 5
   before its PHY is chosen: a create refused after that gives the kind back
   with the channel counts it took. */
TEST_F(EnetG999Stream, ARefusedG999CreateGivesTheGroupKindBack)
{
    g999_feature();
    ZV_port_enet p{{8, 8, 0, 0, 255}, 3, 12, 0};
    const ZV_handle port = ZV_PortCreate(0, 20, &p);
    ASSERT_FALSE(ZV_ERROR_P(port));
    ZVI_port_group &group = zvi::find<zvi::slot::PortGroup>(0)[10];
    const ZVI_port_limit &limit = zvi::find<zvi::slot::PortLimit>(0)[20];
    const ZV_U8 kind = group.kind;
    const ZV_U16 tx = limit.word[ZVI_LIMIT_PKT_TX], rx = limit.word[ZVI_LIMIT_PKT_RX];
    ASSERT_NE(5, kind);

    ZV_device_enet_g999_atm atm{8, 8, 1, 0};
    ZV_device_enet_g999 g{};
    g.flags = ZV_ENET_G999_ATM;
    g.rx_channels = 4;
    g.g999_param = 64;
    g.atm = &atm;
    EXPECT_EQ(err(ZV_ERR_ENET_BAD_PHY_NUMBER), ZV_DeviceCreate(port, 1, 16, &g)) << "mode 12 has PHY 0 only";
    EXPECT_EQ(kind, group.kind);
    EXPECT_EQ(tx, limit.word[ZVI_LIMIT_PKT_TX]);
    EXPECT_EQ(rx, limit.word[ZVI_LIMIT_PKT_RX]);

    ASSERT_FALSE(ZV_ERROR_P(ZV_DeviceCreate(port, 0, 16, &g)));
    EXPECT_EQ(5, group.kind);
}

/* The G.999 refusals that come after the MAC device create: the refused
   device keeps no PHY bit and no entry, so the port commits as a port
   without a device, and a later device of the port is the group's only one. */
TEST_F(EnetG999Stream, ACreateRefusedAfterTheMacCreateLeavesNoDevice)
{
    struct Case {
        const char *what;
        ZV_U32 port;
        ZV_U8 mode;
        ZV_U16 rx;
        ZV_status expected;
    } cases[] = {
        {"no receive channels", 20, 12, 0, err(ZV_ERR_ENET_PORT_CONFIG_MAX_MULTI_CLASSES)},
        {"interface mode 4", 20, 4, 4, err(ZV_ERR_UNSUPPORTED)},
        {"more streams than group B holds", 21, 12, 25, err(ZV_ERR_ENET_CLASS_COUNT_EXCEED_ZELWIRE_GROUP_B_SIZE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g999_feature();
        ZV_port_enet p{{8, 40, 0, 0, 255}, 3, c.mode, 0};
        const ZV_handle port = ZV_PortCreate(0, c.port, &p);
        ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
        ZV_device_enet_g999 g{};
        g.rx_channels = c.rx;
        g.g999_param = 64;
        EXPECT_EQ(c.expected, ZV_DeviceCreate(port, 0, 16, &g));
        /* a device on another MAC block, so that the ports commit */
        ZV_port_enet other{{8, 8, 0, 0, 255}, 3, 12, 0};
        ASSERT_EQ(0x0C300018u, ZV_PortCreate(0, 24, &other));
        ZV_device_enet d = device_config();
        ASSERT_FALSE(ZV_ERROR_P(ZV_DeviceCreate(0x0C300018u, 0, 3, &d)));
        EXPECT_EQ(0u, zvi::enet::port_record(0, c.port)->phys_in_use);
        const ZVI_registry_resource_entry &e = zvi::ChipContext::of(0).entry(1307 + (c.port - 20));
        EXPECT_EQ(0u, e.state);
        EXPECT_EQ(nullptr, e.object);
        EXPECT_FALSE(commit());
        EXPECT_EQ(err(ZV_ERR_ENET_PORT_WITHOUT_DEVICE), status());
        TearDown();
        SetUp();
    }

    /* Refused on PHY 1 of a mode-4 port, then an Ethernet device on PHY 0:
       the commit numbers one device. */
    g999_feature();
    ZV_port_enet p{{8, 8, 0, 0, 255}, 3, 4, 0};
    const ZV_handle port = ZV_PortCreate(0, 20, &p);
    ASSERT_FALSE(ZV_ERROR_P(port));
    ZV_device_enet_g999 g{};
    g.rx_channels = 4;
    g.g999_param = 64;
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED), ZV_DeviceCreate(port, 1, 16, &g));
    ZV_device_enet d = device_config();
    const ZV_handle dev = ZV_DeviceCreate(port, 0, 3, &d);
    ASSERT_FALSE(ZV_ERROR_P(dev)) << std::hex << dev;
    EXPECT_EQ(1u, zvi::enet::port_record(0, 20)->phys_in_use);
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(1u, zvi::find<zvi::slot::PortGroup>(0)[10].phy_counter & 0xFFFFu);
    EXPECT_EQ(0u, zvi::ChipContext::of(0).entry(1307 + 16).state) << "PHY 1's entry";
}

/* A G.999 device's transmit queues are its FMU flow device's on every
   Ethernet port: the system commit takes no port FIFOs for it (an odd port
   has none, and from port 24 on they would lie beyond the ZMM's FIFOs), so a
   G.999 port other than 20 and 22 commits too, and its streams are made on
   the tables the commit laid out. */
TEST_F(EnetG999Stream, G999DevicesCommitOnEveryEthernetPortAndTakeStreams)
{
    struct Case {
        ZV_U32 port;
        ZV_U8 flow;
        ZV_handle stream; /* the first round-robin stream: the port's highest slot */
    };
    const Case cases[] = {
        {26, 2, 0x63C00603u}, /* even, fast: its port FIFOs would be 72-75 */
        {27, 3, 0x63C0071Bu}, /* odd: slots 24-47 of the pair */
        {21, 2, 0x63C0011Bu},
        {34, 3, 0x63C00E03u},
        {20, 3, 0x63C00003u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        const ZV_handle dev = g999_device(4, c.port, c.flow);
        ASSERT_FALSE(ZV_ERROR_P(dev));
        ASSERT_TRUE(commit()) << std::hex << status();
        ZV_g999_stream s{};
        s.stream_id = 9;
        s.shaping[0] = 1;
        s.shaping[1] = 2;
        const ZV_handle stream = ZV_G999StreamCreate(dev, 1, &s);
        EXPECT_EQ(c.stream, stream) << std::hex << stream;
        EXPECT_EQ(1u, state(c.port).allocated);
        EXPECT_EQ(ZV_OK, ZV_G999StreamDelete(stream));
        TearDown();
        SetUp();
    }
}

/* The final update of the system commit composes the MAC block's mpem from
   the class blocks of its two ports: the group's last class, its "on" bit,
   bit 26 (group 1: 25) when the block's mode is 3 and bit 7 (6) when it is
   2, bits 27-29 by which groups have a block. The mode is the class block's
   (3 for a G.999 device, else the classes' transmit flow-control mode),
   whatever the port's flow mode. */
TEST_F(EnetG999Stream, TheFinalUpdateMarksEachGroupByItsClassBlocksMode)
{
    struct Case {
        const char *name;
        ZV_U32 port;
        ZV_U8 flow;
        bool g999;         /* else 8 classes made by the modify */
        ZV_U8 tx_flow;     /* the classes' transmit flow control (0: not set) */
        unsigned block;    /* the port's MAC block */
        ZV_U32 mpem;
    };
    const Case cases[] = {
        /* 0x10001000 at create; last class 3, bit 31, bit 26, blocks 0b000 */
        {"G.999 on a fast even port", 26, 2, true, 0, 3, 0x84001003u},
        {"G.999 on a hierarchical even port", 20, 3, true, 0, 0, 0x84001003u},
        /* last class 27 << 16, bit 30, bit 25, blocks 0b101 */
        {"G.999 on a fast odd port", 21, 2, true, 0, 0, 0x6A1B1000u},
        /* last class 7, bit 31, bit 7 */
        {"classes in mode 2", 20, 3, false, 2, 0, 0x80001087u},
        {"classes in mode 3", 20, 3, false, 3, 0, 0x84001007u},
        {"classes without a mode", 20, 3, false, 0, 0, 0x80001007u},
        /* last class 31 << 16, bit 30, bit 6, blocks 0b101 */
        {"odd port's classes in mode 2", 21, 3, false, 2, 0, 0x681F1040u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.g999) {
            ASSERT_FALSE(ZV_ERROR_P(g999_device(4, c.port, c.flow)));
        } else {
            const ZV_handle dev = enet_device(c.port, 12, c.flow);
            ASSERT_EQ(ZV_OK, make_multi_class(dev, 8));
            if (c.tx_flow) {
                ZV_device_enet_ex ex{};
                ex.tx_flow_control = c.tx_flow;
                ASSERT_EQ(ZV_OK, modify(dev, ZV_ENET_MOD_TX_FLOW_CONTROL, ex));
            }
        }
        ASSERT_TRUE(commit()) << std::hex << status();
        const zsim::Zelwire &mac = zsim::Chip::instance().block<zsim::Zelwire>();
        EXPECT_EQ(c.mpem, mac.reg(c.block, zsim::Zelwire::MPEM)) << std::hex << mac.reg(c.block, zsim::Zelwire::MPEM);
        TearDown();
        SetUp();
    }
}

/* A stream's transmit side opens and closes once each way through the
   stream calls (an open stream is not deleted), and its statistics read and
   reset. */
TEST_F(EnetG999Stream, StreamTransmitSideAndStatistics)
{
    const ZV_handle dev = g999_device(4, 20, 3);
    ASSERT_FALSE(ZV_ERROR_P(dev));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_g999_stream s{};
    s.stream_id = 9;
    s.shaping[0] = 1;
    s.shaping[1] = 2;
    const ZV_handle stream = ZV_G999StreamCreate(dev, 1, &s);
    ASSERT_EQ(0x63C00003u, stream);
    EXPECT_EQ(ZV_OK, ZV_G999StreamTxEnable(stream));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_ACTIVE), ZV_G999StreamTxEnable(stream));
        EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_DISABLED), ZV_G999StreamDelete(stream));
    }
    EXPECT_EQ(ZV_OK, ZV_G999StreamTxDisable(stream));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_DISABLED), ZV_G999StreamTxDisable(stream));
    }
    ZV_stats_enet st{};
    EXPECT_EQ(ZV_OK, ZV_G999StreamStatistics(stream, &st));
    EXPECT_EQ(ZV_OK, ZV_G999StreamstatisticsReset(stream, &st));
    EXPECT_EQ(ZV_OK, ZV_G999StreamDelete(stream));
    zdrv_test::ErrorCapture errors;
    EXPECT_TRUE(ZV_ERROR_P(ZV_G999StreamTxEnable(stream))) << "a deleted stream";
    EXPECT_TRUE(ZV_ERROR_P(ZV_G999StreamTxDisable(stream))) << "a deleted stream";
    EXPECT_TRUE(ZV_ERROR_P(ZV_G999StreamstatisticsReset(stream, &st))) << "a deleted stream";
}

} // namespace

namespace {

/* A class opens and closes its transmit side once each way; an enabled
   class is not deleted; its statistics read and reset. */
TEST_F(EnetMultiClass, EnableDisableAndStatisticsOfAClass)
{
    const ZV_handle dev = enet_device(20);
    ASSERT_EQ(ZV_OK, make_multi_class(dev, 4));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle c = strict(dev, 0);
    ASSERT_EQ(0x63C00000u, c);
    EXPECT_EQ(ZV_OK, ZV_DeviceEnable(c, ZV_DIRECTION_TX));
    EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_ACTIVE), ZV_DeviceEnable(c, ZV_DIRECTION_TX));
    EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_DISABLED), ZV_DeviceDelete(c));
    EXPECT_EQ(1u, state(20).allocated);
    EXPECT_EQ(ZV_OK, ZV_DeviceDisable(c, ZV_DIRECTION_TX));
    EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_DISABLED), ZV_DeviceDisable(c, ZV_DIRECTION_TX));
    ZV_stats_enet s{};
    EXPECT_EQ(ZV_OK, ZV_DeviceStatistics(c, &s));
    EXPECT_EQ(ZV_OK, ZV_DeviceStatisticsReset(c, &s));
    {
        /* A class of a device that is no G.999 device is no stream, and the
           device takes none. */
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_G999StreamStatistics(c, &s));
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_G999StreamStatistics(dev, &s)) << "a device handle";
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_G999StreamDelete(c));
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_G999StreamTxEnable(c));
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_G999StreamTxDisable(c));
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_G999StreamstatisticsReset(c, &s));
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_G999StreamstatisticsReset(dev, &s)) << "a device handle";
        ZV_g999_stream stream{};
        stream.stream_id = 5;
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_G999StreamCreate(dev, 1, &stream));
    }
    EXPECT_EQ(ZV_OK, ZV_DeviceDelete(c));
}

} // namespace

namespace {

/* A class of a device that is not G.999 has no receive side of its own: a
   receive channel on it is refused before anything is taken, and the main
   device's receive slot stays free. */
TEST_F(EnetMultiClass, AClassOfAPlainDeviceTakesNoReceiveChannel)
{
    const ZV_handle dev = enet_device(20);
    ASSERT_EQ(ZV_OK, make_multi_class(dev, 4));
    ZV_pool_buffer_data pd{64, 64, 2048, 0, 3, 0};
    const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
    ASSERT_FALSE(ZV_ERROR_P(pool)) << std::hex << pool;
    ZV_qnode_iwq q{5, 64, pool};
    const ZV_handle node = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
    ASSERT_FALSE(ZV_ERROR_P(node)) << std::hex << node;
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle c = strict(dev, 0);
    ASSERT_EQ(0x63C00000u, c);

    ZV_ch_enet cfg{1, 1, 0, 0, 0, 6, nullptr, 2048, 128, 0, 10, 0};
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ENET_MULTI_CLASS_NOT_SUPPORTED), ZV_ChannelCreate(1, c, node, 0, 22, &cfg));
    EXPECT_EQ(ZVI_ENET_NONE32, zvi::enet_device(ZVI_DeviceRecordGet(dev))->enet.rx_channel);
    EXPECT_EQ(ZVI_ENET_NONE32, zvi::enet_device(ZVI_DeviceRecordGet(c))->enet.rx_channel);
}

} // namespace
