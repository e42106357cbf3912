// Multilink Frame Relay bundle devices through the generic device calls,
// and the bundle side of their DLCI channels (the multilink row's
// serial_bundle record) on channel records of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "zsim_zmm.h"

#include "core/hash/zvi_hash_table.h"
#include "core/zvi_channel.h"
#include "core/memory/zvi_memory.h"
#include "core/host_io/zvi_bd.h"
#include "core/zvi_device.h"
#include "core/zvi_node.h"
#include "core/zvi_packet_tables.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_serial_bundle.h"
#include "layer_2/packet/fr/zvi_fr_channel.h"
#include "layer_2/packet/mfr/zvi_mfr.h"
#include "packet_mfr/mfr_fixture.h"
#include "support/error_capture.h"
#include "support/fifo_knobs.h"
#include "zsim_serial.h"
#include "zdrv_device.h"
#include "zdrv_serial.h"
#include "zdrv_tdm.h"

namespace {

class MfrDevice : public MfrCommitted {
protected:
    ZV_device_mfr_fr device_config() const
    {
        ZV_device_mfr_fr c{};
        c.tq_types[0] = c.tq_types[1] = c.tq_types[2] = c.tq_types[3] = 1;
        c.max_sdu = 16320;
        c.rx_qnode = fr_host_;
        return c;
    }
    ZV_handle device(ZV_handle b)
    {
        ZV_device_mfr_fr c = device_config();
        return ZV_DeviceCreate(b, 0, 12, &c);
    }
    /* A device on a new bundle and the FR host queue node whose FIFO its
       channels take descriptors from, on the bus of those descriptors. */
    struct HostFifo {
        ZV_handle d;
        const ZVI_qnode_record *node;
        const ZVI_memory_map *map;
        ZV_U8 bus;
        uintptr_t base;
    };
    ::testing::AssertionResult host_fifo(HostFifo &q)
    {
        q.d = device(bundle());
        if (ZV_ERROR_P(q.d))
            return ::testing::AssertionFailure() << std::hex << q.d;
        q.node = ZVI_RegistryQnodeGet(fr_host_);
        if (q.node == nullptr)
            return ::testing::AssertionFailure() << "no FR host queue node";
        q.map = ZVI_MemoryMapGet(0);
        q.bus = ZVI_MemoryBusOfVirtualBus(q.map, 15);
        q.base = ZVI_MemoryOffsetOfVirtualBus(q.map, 15);
        return ::testing::AssertionSuccess();
    }
    static ZVI_mfr_device &device_record(ZV_handle d)
    {
        return *static_cast<ZVI_mfr_device *>(zvi::ChipContext::of(0).entry(d & 0x3FFFF).object);
    }
    /* The module hash's answer for {DLCI, bundle}, as the firmware looks it
       up: its receive index, or -1 when absent or parked. */
    static int lookup(ZV_handle bundle, ZV_U32 dlci)
    {
        const ZVI_mfr_module *m = module();
        const ZVI_hash_place p{{m->hash.host, m->hash_entries - 1}, 0, ZVI_HASH_KIND_CIRCUIT};
        const ZVI_hash_entry e{0, dlci, 0, static_cast<ZV_U16>(bundle & 0xFF), 0, 0};
        uintptr_t at = 0;
        (void)ZVI_HashPlaceInsert(&p, &e, ZVI_HASH_MODE_SEARCH, &at);
        return at ? static_cast<int>(zvl_be_load16(at + 14)) : -1;
    }
    static ZV_ch_fr dlci_rx(ZV_U32 dlci)
    {
        ZV_ch_fr c{};
        c.dlci = dlci;
        c.rx_queue_depth = 8; /* host termination on the bundle's Frame Relay host queue */
        return c;
    }
    static ZV_ch_fr dlci_tx()
    {
        static ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0}; /* weighted fair queueing, weight 100 */
        ZV_ch_fr c{};
        c.fragment_size = 256;
        c.tx_shaping_params = wfq;
        c.tx_tq = 1;
        return c;
    }
};

TEST_F(MfrDevice, CreateOnABundleAndItsRefusals)
{
    const ZV_handle b = bundle();
    const ZV_U32 index = b & 0x3FFFF;
    zdrv_test::ErrorCapture errors;
    ZV_device_mfr_fr c = device_config();
    c.tq_types[2] = 0;
    EXPECT_EQ(err(ZV_ERR_BAD_TRAFFIC_CLASS), ZV_DeviceCreate(b, 0, 12, &c));
    c = device_config();
    c.max_sdu = 63;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceCreate(b, 0, 12, &c));
    c = device_config();
    c.tx_statmode = 2;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceCreate(b, 0, 12, &c));
    c = device_config();
    c.rx_qnode = 0;
    EXPECT_EQ(err(ZV_ERR_FR_RX_QUEUE), ZV_DeviceCreate(b, 0, 12, &c));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_DeviceCreate(system_handle(1), 0, 12, &c)) << "a system handle";
    const ZV_handle d = device(b);
    EXPECT_EQ(0x60C00000u | (2205 + index), d);
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), device(b));
    EXPECT_EQ(err(ZV_ERR_MFR_BUNDLE_RESOURCES_NOT_DELETED), ZV_MfrBundleDelete(b)) << "a bundle with its device";
    /* The channel code's view: the dummy devices name the channel groups. */
    ZV_handle dummy = 0;
    ZVI_device_record *head = nullptr;
    ZVI_registry_resource_entry &e = zvi::ChipContext::of(0).entry(2205 + index);
    ASSERT_EQ(ZV_OK, ZVI_MfrDummyDeviceGet(&e, 1, &dummy, &head));
    EXPECT_EQ(0x10900000u | (2205 + index), dummy);
    ASSERT_EQ(ZV_OK, ZVI_MfrDummyDeviceGet(&e, 0, &dummy, &head));
    EXPECT_EQ(0x11800000u | (2205 + index), dummy);
    EXPECT_EQ(ZVI_DEV_MFR_BUNDLE, head->type);
    EXPECT_EQ(255u, device_record(d).hash_mask) << "256 hash entries";
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(d));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZVI_MfrDummyDeviceGet(&e, 0, &dummy, &head)) << "deleted";
    EXPECT_FALSE(ZV_ERROR_P(device(b))) << "the record serves the next create";
}

TEST_F(MfrDevice, EnableAndDisableUninhibitAndInhibitTheBundle)
{
    const ZV_handle b = bundle();
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l));
    ASSERT_EQ(ZV_OK, ZV_MfrLinkUninhibit(l, 2));
    const ZV_handle d = device(b);
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, 2));
    EXPECT_EQ(0u, state(b, false));
    EXPECT_EQ(0u, (tx_word(l) >> 15) & 1);
    EXPECT_EQ(0u, (rx_word(l) >> 7) & 1);
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(d, 2));
    EXPECT_EQ(3u, state(b, false));
    EXPECT_EQ(1u, (tx_word(l) >> 15) & 1);
    EXPECT_EQ(1u, (rx_word(l) >> 7) & 1);
}

TEST_F(MfrDevice, ModifyReachesTheLinks)
{
    const ZV_handle b = bundle();
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l));
    ZV_device_mfr_fr c = device_config();
    const ZV_handle d = ZV_DeviceCreate(b, 0, 12, &c);
    ASSERT_FALSE(ZV_ERROR_P(d));
    EXPECT_EQ(0u, (tx_word(l) >> 13) & 1) << "the device's header type 0 reached the link";
    c.tx_header_type = 1;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(d, ZV_MFR_DEVICE_MODIFY_TX_HEADER, &c));
    EXPECT_EQ(1u, (tx_word(l) >> 13) & 1);
    c.rx_link_flag = 1;
    c.rx_statmode = 1;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(d, ZV_MFR_DEVICE_MODIFY_RX_LINK_FLAG | ZV_MFR_DEVICE_MODIFY_RX_STATMODE, &c));
    EXPECT_EQ(1u, (rx_word(l) >> 5) & 1);
    EXPECT_EQ(1u, (rx_word(l) >> 4) & 1);
    zdrv_test::ErrorCapture errors;
    c.tq_types[0] = 0;
    EXPECT_EQ(err(ZV_ERR_BAD_TRAFFIC_CLASS), ZV_DeviceModify(d, ZV_MFR_DEVICE_MODIFY_TQ_TYPES, &c));
    device_record(d).serial.head.channels = 1;
    device_record(d).serial.head.tx_channels = 1;
    EXPECT_EQ(err(ZV_ERR_DEV_MOD_TX_CHANNELS_NOT_DELETED), ZV_DeviceModify(d, ZV_MFR_DEVICE_MODIFY_FR_PARAM, &c));
    EXPECT_EQ(err(ZV_ERR_CHANNEL_NOT_DELETED), ZV_DeviceDelete(d));
    device_record(d).serial.head.channels = 0;
    device_record(d).serial.head.tx_channels = 0;
}

TEST_F(MfrDevice, StatisticsOfTheBundleBlock)
{
    const ZV_handle b = bundle();
    const ZV_handle d = device(b);
    ASSERT_FALSE(ZV_ERROR_P(d));
    ZV_stats_mfr_dev_fr s{};
    ASSERT_EQ(ZV_OK, ZV_MfrDeviceStatisticsDebug(d, &s));
    EXPECT_EQ(33u, s.counter[0][1]);
    EXPECT_EQ(44u, s.counter[11][1]);
    EXPECT_EQ(45u, s.value);
    EXPECT_EQ(63u, s.counter2[17][1]);
    ZV_stats_mfr_dev_fr t{};
    t.value = 1000;
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(d, &t));
    EXPECT_EQ(33u, t.counter[0][1]);
    EXPECT_EQ(40u, t.counter[7][1]) << "the counter at 26";
    EXPECT_EQ(45u, t.value) << "the value as read, not added";
    EXPECT_EQ(46u, t.counter2[0][1]);
    EXPECT_EQ(63u, t.counter2[17][1]);
}

/* A bundle device's transmit queue is flushed like any packet device's. */
TEST_F(MfrDevice, FlushOfTheBundleDevice)
{
    const ZV_handle d = device(bundle());
    ASSERT_FALSE(ZV_ERROR_P(d));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(d));
    EXPECT_TRUE(errors.all().empty());
}

/* The bundle side of a receive and a transmit channel on channel records of
   the test's own, created by the serial_bundle slots as the Frame Relay
   channel code calls them. */
class MfrChannel : public MfrDevice {
protected:
    void SetUp() override
    {
        MfrDevice::SetUp();
        if (HasFatalFailure())
            return;
        b_ = bundle();
        d_ = device(b_);
        ASSERT_FALSE(ZV_ERROR_P(d_));
        ops_ = zvi::serial::bundle_ops();
        ASSERT_NE(nullptr, ops_);
        rx_ = ZVI_channel_record{};
        rx_.handle = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_FR, 0, 3);
        rx_.queue_index = 3;
        rx_.state = ZVI_CH_STATE_EXISTS;
        ZVI_FrChannelContext(&rx_)->mfr = 1;
        const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(fr_host_);
        ASSERT_NE(nullptr, node);
        ZVI_FrChannelContext(&rx_)->pool = node->pool;
        fifo_ = node->fifo;
    }
    ZVI_registry_resource_entry &entry() const { return zvi::ChipContext::of(0).entry(d_ & 0x3FFFF); }
    ZVI_device_record *head() const { return &device_record(d_).serial.head; }
    ZV_ch_fr rx_config(ZV_U32 dlci = 100) const
    {
        ZV_ch_fr c{};
        c.dlci = dlci;
        c.iwmode = 1; /* no host receive ring */
        return c;
    }
    ZV_status create(const ZV_ch_fr &c)
    {
        return ops_->rx_create(0, fifo_, 1, 0, d_, head(), &rx_, &c);
    }
    /* The hash's answer for {DLCI, bundle}: its receive index, or -1 when absent. */
    int lookup(ZV_U32 dlci) const { return MfrDevice::lookup(b_, dlci); }
    uintptr_t rbnt() const { return module()->rbnt.host + 3 * 64; }

    ZV_handle b_ = 0, d_ = 0;
    const ZVI_serial_bundle_ops *ops_ = nullptr;
    ZVI_channel_record rx_{};
    ZV_U32 fifo_ = 0;
};

TEST_F(MfrChannel, ReceiveCreateWritesTheRbntAndParksTheDlci)
{
    ASSERT_EQ(ZV_OK, create(rx_config()));
    const ZV_U32 w15 = zvl_be_load32(rbnt() + 60);
    EXPECT_EQ(255u, (w15 >> 16) & 0xFF) << "max_sdu 16,320";
    EXPECT_EQ(16u - 6, w15 & 0xFF) << "a 64-entry sequence table";
    EXPECT_EQ(b_ & 0xFF, (w15 >> 8) & 0xFF);
    EXPECT_EQ(1u, w15 >> 31) << "no receive descriptor";
    EXPECT_EQ(module()->seq.bus + 3 * 256, zvl_be_load32(rbnt() + 56));
    EXPECT_EQ(0u, zvl_be_load32(module()->rbnt_ext.host + 3 * 32 + 16));
    EXPECT_EQ(-1, lookup(100)) << "parked (frames dropped) until enabled";
    EXPECT_EQ(1u, bundle_record(b_).rx_channel_count);
    ASSERT_EQ(ZV_OK, ops_->rx_enable(&entry(), &rx_));
    EXPECT_EQ(3, lookup(100));
    /* A DLCI change is refused while enabled, then moves the hash entry. */
    rx_.state |= ZVI_CH_STATE_ENABLED;
    ZV_ch_fr c = rx_config(200);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ops_->rx_modify(&rx_, ZV_CH_FR_MOD_DLCI, &c));
    }
    EXPECT_EQ(3, lookup(100));
    rx_.state &= ~ZVI_CH_STATE_ENABLED;
    ASSERT_EQ(ZV_OK, ops_->rx_modify(&rx_, ZV_CH_FR_MOD_DLCI, &c));
    EXPECT_EQ(-1, lookup(100));
    ASSERT_EQ(ZV_OK, ops_->rx_enable(&entry(), &rx_));
    EXPECT_EQ(3, lookup(200));
    ASSERT_EQ(ZV_OK, ops_->rx_delete(0, &rx_));
    EXPECT_EQ(-1, lookup(200));
    EXPECT_EQ(0u, bundle_record(b_).rx_channel_count);
}

/* A DLCI change and a delete look at the channel's device entry first: an
   entry no longer created answers ZV_ERR_ZDRV, one that holds no bundle
   device ZV_ERR_DEVICE, each raised once with the hash and the channel as
   they were. (The generic calls keep a bundle device while it has channels;
   the fixture's channel is made by the slots alone, so the device's delete
   goes through under it. An owner other than a bundle is set by hand:
   nothing public makes one.) */
TEST_F(MfrChannel, DlciChangeAndDeleteNeedTheChannelsBundleDevice)
{
    ASSERT_EQ(ZV_OK, create(rx_config()));
    const ZVI_mfr_module *m = module();
    const std::vector<std::uint8_t> hash(reinterpret_cast<const std::uint8_t *>(m->hash.host),
                                         reinterpret_cast<const std::uint8_t *>(m->hash.host) + 16 * m->hash_entries);
    const auto unchanged = [&] {
        return std::equal(hash.begin(), hash.end(), reinterpret_cast<const std::uint8_t *>(m->hash.host));
    };
    ZV_ch_fr moved = rx_config(200);
    const auto refused = [&](ZV_status expect) {
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(expect, ops_->rx_modify(&rx_, ZV_CH_FR_MOD_DLCI, &moved)) << "DLCI change";
            EXPECT_EQ(1u, errors.size());
        }
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(expect, ops_->rx_delete(0, &rx_)) << "delete";
            EXPECT_EQ(1u, errors.size());
        }
        EXPECT_TRUE(unchanged()) << "the DLCI hash as it was";
        EXPECT_EQ(100u, m->rx[3].dlci);
        EXPECT_EQ(100u, ZVI_FrChannelContext(&rx_)->dlci);
        EXPECT_EQ(&rx_, m->rx[3].channel) << "still the bundle's channel";
        EXPECT_EQ(1u, bundle_record(b_).rx_channel_count);
    };
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(d_));
    {
        SCOPED_TRACE("the device entry not created");
        refused(err(ZV_ERR_ZDRV));
    }
    ASSERT_EQ(d_, device(b_));
    ZVI_mfr_device &d = device_record(d_);
    const ZV_handle owner = d.owner;
    d.owner = d_;
    {
        SCOPED_TRACE("a created entry without a bundle device");
        refused(err(ZV_ERR_DEVICE));
    }
    d.owner = owner;
    ASSERT_EQ(ZV_OK, ops_->rx_modify(&rx_, ZV_CH_FR_MOD_DLCI, &moved));
    ASSERT_EQ(ZV_OK, ops_->rx_enable(&entry(), &rx_));
    EXPECT_EQ(3, lookup(200));
    EXPECT_EQ(-1, lookup(100));
    ASSERT_EQ(ZV_OK, ops_->rx_delete(0, &rx_));
    EXPECT_EQ(-1, lookup(200));
    EXPECT_EQ(0u, bundle_record(b_).rx_channel_count);
}

TEST_F(MfrChannel, LinkBitmapAndDeviceSettingsReachTheChannel)
{
    ASSERT_EQ(ZV_OK, create(rx_config()));
    const ZV_handle l = link(b_, 0);
    ASSERT_FALSE(ZV_ERROR_P(l));
    ASSERT_EQ(ZV_OK, ZV_MfrBundleUninhibit(b_, 2));
    ASSERT_EQ(ZV_OK, ZV_MfrLinkUninhibit(l, 0));
    EXPECT_EQ(0x8000u, zvl_be_load32(rbnt() + 52) >> 16);
    ZV_device_mfr_fr c = device_config();
    c.max_sdu = 640;
    c.rx_statmode = 1;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(d_, ZV_MFR_DEVICE_MODIFY_MAX_SDU | ZV_MFR_DEVICE_MODIFY_RX_STATMODE, &c));
    const ZV_U32 w15 = zvl_be_load32(rbnt() + 60);
    EXPECT_EQ(10u, (w15 >> 16) & 0xFF);
    EXPECT_EQ(1u, (w15 >> 29) & 1);
    ASSERT_EQ(ZV_OK, ops_->rx_delete(0, &rx_));
}

TEST_F(MfrChannel, DisableFlushesAndCleansTheSequenceTable)
{
    ASSERT_EQ(ZV_OK, create(rx_config()));
    ASSERT_EQ(ZV_OK, ops_->rx_enable(&entry(), &rx_));
    /* The firmware acknowledges the flush and holds nothing: the table is not walked. */
    ASSERT_EQ(ZV_OK, ops_->rx_disable(0, &entry(), &rx_, 0));
    EXPECT_EQ(std::vector<std::uint32_t>{3}, chip.block<zsim::SerialChannels>().mfr_flushes()) << "channel 3's flush";
    EXPECT_EQ(-1, lookup(100)) << "parked again";
    EXPECT_EQ(1u, module()->rx[3].reinit);
    /* The next enable writes the RBNT anew from its copies. */
    zvl_be_store32(rbnt() + 36, 0xDEAD);
    ASSERT_EQ(ZV_OK, ops_->rx_enable(&entry(), &rx_));
    EXPECT_EQ(module()->rx[3].w9, zvl_be_load32(rbnt() + 36));
    EXPECT_EQ(3, lookup(100));
    ASSERT_EQ(ZV_OK, ops_->rx_delete(0, &rx_));
}

TEST_F(MfrChannel, SequenceTableCleanStopsAtABrokenChain)
{
    ASSERT_EQ(ZV_OK, create(rx_config()));
    ASSERT_EQ(ZV_OK, ops_->rx_enable(&entry(), &rx_));
    /* One held fragment whose chain {first, last} ends in a zero link before its last descriptor. */
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const uintptr_t bd_base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    const uintptr_t rec = ZVI_host_malloc(0, 15, 64, 16);
    ASSERT_NE(0u, rec);
    const ZV_U32 rec_bus = static_cast<ZV_U32>(rec - bd_base);
    ZV_U32 first = 0;
    uintptr_t first_host = 0;
    ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, fifo_, 1, 0, 1, &first, &first_host));
    zvl_be_store32(first_host, 0); /* no next descriptor */
    zvl_be_store32(rec, first);
    zvl_be_store32(rec + 4, first + 0x40); /* a last descriptor never reached */
    const ZVI_mfr_module *m = module();
    zvl_be_store32(m->seq.host + 3 * 256 + 4 * 5, rec_bus);
    zvl_be_store32(rbnt() + 4, 1);       /* one fragment held */
    zvl_be_store32(rbnt() + 32, 4u << 16); /* the clean starts at position 5 */
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_MFR_SEQ_TBL_ENTRY_CORRUPTED), ops_->rx_disable(0, &entry(), &rx_, 0));
    EXPECT_EQ(0u, module()->rx[3].reinit) << "a failed clean leaves the flag clear";
    EXPECT_EQ(-1, lookup(100)) << "and the entry parked";
    /* A held count the table cannot account for. */
    zvl_be_store32(m->seq.host + 3 * 256 + 4 * 5, 0);
    zvl_be_store32(rbnt() + 4, 1);
    EXPECT_EQ(err(ZV_ERR_MFR_RBNT_NUM_BUFFERED_NOT_ZERO), ops_->rx_disable(0, &entry(), &rx_, 0));
    zvl_be_store32(rbnt() + 4, 0);
    ASSERT_EQ(ZV_OK, ops_->rx_delete(0, &rx_));
}

/* The table and its chains are the firmware's words: a record or descriptor
   offset outside the buffer memory is a corrupted entry, refused before the
   host reads through it (under ASan a read through one would be caught). */
TEST_F(MfrChannel, SequenceTableCleanRefusesOffsetsOutsideTheBufferMemory)
{
    ASSERT_EQ(ZV_OK, create(rx_config()));
    ASSERT_EQ(ZV_OK, ops_->rx_enable(&entry(), &rx_));
    const uintptr_t bd_base = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 15);
    const uintptr_t rec = ZVI_host_malloc(0, 15, 64, 16);
    ASSERT_NE(0u, rec);
    const ZV_U32 rec_bus = static_cast<ZV_U32>(rec - bd_base);
    constexpr ZV_U32 kFar = 0x7FFFFFF0u; /* 4-aligned, far beyond the bank */
    const uintptr_t slot = module()->seq.host + 3 * 256 + 4 * 5;
    enum Where { kRecord, kFirst, kNext };
    const struct {
        const char *name;
        Where where;
    } cases[] = {{"the entry's record", kRecord}, {"the record's first descriptor", kFirst},
                 {"a descriptor's next link before the last", kNext}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        ZV_U32 first = 0;
        uintptr_t first_host = 0;
        ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, fifo_, 1, 0, 1, &first, &first_host));
        zvl_be_store32(first_host, kFar); /* its next link */
        zvl_be_store32(rec, t.where == kFirst ? kFar : first);
        zvl_be_store32(rec + 4, t.where == kFirst ? kFar : first + 0x40);
        zvl_be_store32(slot, t.where == kRecord ? kFar : rec_bus);
        zvl_be_store32(rbnt() + 4, 1);         /* one fragment held */
        zvl_be_store32(rbnt() + 32, 4u << 16); /* the clean starts at position 5 */
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_MFR_SEQ_TBL_ENTRY_CORRUPTED), ops_->rx_disable(0, &entry(), &rx_, 0));
        EXPECT_EQ(0u, module()->rx[3].reinit);
        ASSERT_EQ(ZV_OK, ZVI_BdFreeToFbp(0, first, nullptr)) << "the refused walk put nothing back";
    }
    zvl_be_store32(slot, 0);
    zvl_be_store32(rbnt() + 4, 0);
    ASSERT_EQ(ZV_OK, ops_->rx_delete(0, &rx_));
}

/* The clean checks the whole table before the first descriptor goes back: a
   sound fragment ahead of a bad one stays held with it. A chain that loops
   without reaching its last descriptor, or one that runs into another
   fragment's descriptor, is a corrupted entry; a descriptor naming a FIFO no
   one allocated answers the put's status. Mended, the next disable gives
   every descriptor back once and empties both entries. */
TEST_F(MfrChannel, SequenceTableCleanGivesNothingBackBeforeABadFragment)
{
    using namespace zvi::fbp;
    ASSERT_EQ(ZV_OK, create(rx_config()));
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const uintptr_t bd_base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, 15);
    auto fill = [&] { return chip.block<zsim::Zmm>().elements(bus, fifo_).size(); };
    ZV_U32 none = 0;
    for (ZV_U32 f = 15; f > 0 && !none; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), bus, f))
            none = f;
    ASSERT_NE(0u, none);
    const uintptr_t rec = ZVI_host_malloc(0, 15, 64, 16);
    ASSERT_NE(0u, rec);
    const ZV_U32 rec_bus = static_cast<ZV_U32>(rec - bd_base);
    const uintptr_t entry5 = module()->seq.host + 3 * 256 + 4 * 5;
    const uintptr_t entry6 = entry5 + 4;
    enum Row { Loop, Shared, FifoNone };
    for (const Row row : {Loop, Shared, FifoNone}) {
        SCOPED_TRACE(row);
        ASSERT_EQ(ZV_OK, ops_->rx_enable(&entry(), &rx_));
        ZV_U32 d[3] = {};
        for (ZV_U32 &x : d) {
            uintptr_t host = 0;
            ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, fifo_, 1, 0, 1, &x, &host));
        }
        const size_t before = fill();
        /* Fragment at position 5: {d0, d0}; at 6: {d1, d2}, d1 -> d2. */
        const auto sound = [&] {
            Link::store(bd_base + d[0], 0);
            Link::store(bd_base + d[1], d[2]);
            Link::store(bd_base + d[2], 0);
            for (ZV_U32 x : d)
                Info::fifo.update(bd_base + x, fifo_);
            zvl_be_store32(rec, d[0]);
            zvl_be_store32(rec + 4, d[0]);
            zvl_be_store32(rec + 8, d[1]);
            zvl_be_store32(rec + 12, d[2]);
        };
        sound();
        ZV_status refused = err(ZV_ERR_MFR_SEQ_TBL_ENTRY_CORRUPTED);
        switch (row) {
        case Loop: /* d1 -> d2 -> d1 ..., its last never reached */
            Link::store(bd_base + d[2], d[1]);
            zvl_be_store32(rec + 12, d[2] + 0x40);
            break;
        case Shared: /* d1 -> d0, the first fragment's */
            Link::store(bd_base + d[1], d[0]);
            zvl_be_store32(rec + 12, d[0]);
            break;
        case FifoNone:
            Info::fifo.update(bd_base + d[2], none);
            refused = err(ZV_ERR_ZMM_FIFO_PUT);
            break;
        }
        zvl_be_store32(entry5, rec_bus);
        zvl_be_store32(entry6, rec_bus + 8);
        zvl_be_store32(rbnt() + 4, 2);         /* two fragments held */
        zvl_be_store32(rbnt() + 32, 4u << 16); /* the clean starts at position 5 */
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(refused, ops_->rx_disable(0, &entry(), &rx_, 0));
        }
        EXPECT_EQ(before, fill()) << "nothing back";
        EXPECT_EQ(rec_bus, zvl_be_load32(entry5)) << "the table as it was";
        EXPECT_EQ(rec_bus + 8, zvl_be_load32(entry6));
        EXPECT_EQ(0u, module()->rx[3].reinit);
        sound();
        ASSERT_EQ(ZV_OK, ops_->rx_disable(0, &entry(), &rx_, 0));
        EXPECT_EQ(before + 3, fill()) << "each descriptor back once";
        EXPECT_EQ(0u, zvl_be_load32(entry5));
        EXPECT_EQ(0u, zvl_be_load32(entry6));
        EXPECT_EQ(1u, module()->rx[3].reinit);
        zvl_be_store32(rbnt() + 4, 0);
    }
    ASSERT_EQ(ZV_OK, ops_->rx_delete(0, &rx_));
}

TEST_F(MfrChannel, ReceiveCreateRefusalsGiveBackWhatTheyTook)
{
    zdrv_test::ErrorCapture errors;
    ZV_ch_fr c = rx_config();
    EXPECT_EQ(err(ZV_ERR_MFR_DATA_BUS_NOT_MATCH_RX_FIFO_BUS), ops_->rx_create(0, 0, 2, 0, d_, head(), &rx_, &c));
    EXPECT_EQ(-1, lookup(100));
    /* The bundle's node list full: the hash entry goes again. */
    ZVI_list_lifo &nodes = *module()->rx_lifo;
    const ZV_U32 free = nodes.free;
    nodes.free = 0;
    EXPECT_TRUE(ZV_ERROR_P(create(c)));
    nodes.free = free;
    EXPECT_EQ(-1, lookup(100)) << "the hash reads as before the call";
    EXPECT_EQ(nullptr, module()->rx[3].channel);
}

TEST_F(MfrChannel, TransmitAreaOfTheFtd)
{
    /* An FTD-sized block on the FTD bus stands for the channel's FTD. */
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U32 ftd = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, 14), 64, 64);
    ASSERT_NE(0u, ftd);
    ZVI_channel_record tx{};
    tx.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_FR, 0, 5);
    tx.ftd_set[ZVI_CH_FTD_PKT].ftd = ftd;
    ZVI_FrChannelContext(&tx)->mfr = 1;
    ZV_ch_fr c{};
    c.fragment_size = 1000;
    ASSERT_EQ(ZV_OK, ops_->tx_create(0, 0, 7, 0x1230, ftd, head(), &tx, &c));
    const uintptr_t a = ZVI_MemoryOffsetOfVirtualBus(map, 14) + ftd + 24;
    EXPECT_EQ(1000u, zvl_be_load32(a));
    EXPECT_EQ(7u << 12, zvl_be_load32(a + 8));
    EXPECT_EQ(0x1230u, ops_->tx_first_bd(&tx));
    ASSERT_EQ(ZV_OK, ops_->tx_disable(&tx));
    EXPECT_EQ(1u, zvl_be_load32(a + 36) >> 31);
    ASSERT_EQ(ZV_OK, ZVI_MfrTxChannelClearGCHD(&tx));
    EXPECT_EQ(0u, zvl_be_load32(a + 36) >> 31);
    struct Case {
        ZV_U32 mask, size;
        ZV_status want;
    };
    const Case cases[] = {
        {ZV_CH_FR_MOD_REFUSED_12, 65535, ZV_OK},
        {ZV_CH_FR_MOD_REFUSED_12, 65536, err(ZV_ERR_FRCH_FRAGMENT_SIZE_TOO_LARGE)},
        {ZV_CH_FR_MOD_REFUSED_12, 0, err(ZV_ERR_FRCH_FRAGMENT_SIZE)},
        {ZV_CH_FR_MOD_HEADER | ZV_CH_FR_MOD_REFUSED_12, 512, err(ZV_ERR_CH_MOD_INVALID_COMMAND)},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &k : cases) {
        c.fragment_size = k.size;
        EXPECT_EQ(k.want, ops_->tx_modify(&tx, k.mask, &c)) << k.size;
        EXPECT_EQ(65535u, zvl_be_load32(a) & 0xFFFF) << "only the accepted size is written";
    }
}

} // namespace

namespace {

TEST_F(MfrChannel, ReceiveCountersSelfTestAndRead)
{
    ASSERT_EQ(ZV_OK, create(rx_config()));
    ZVI_channel_block &rx = zvi::ChipContext::of(0).block().rx_channels;
    ASSERT_NE(nullptr, rx.slots);
    ASSERT_GT(rx.count, 0u);
    ZVI_channel_slot &slot = rx.slots[0];
    const ZVI_channel_slot saved = slot;
    slot.record = rx_;
    ZV_stats_mfr_ch_fr_rx s{};
    ASSERT_EQ(ZV_OK, ZV_MfrRxChannelStatisticsDebug(rx_.handle & ~0x3FFFFu, &s));
    for (ZV_U32 k = 0; k < 19; k++)
        EXPECT_EQ(k + 1, s.counter[k][1]) << k;
    /* The channel statistics read every one of the 19 counters back. */
    ZV_stats_mfr_ch_fr_rx t{};
    ASSERT_EQ(ZV_OK, ops_->rx_statistics(0, &rx_, &t));
    for (ZV_U32 k = 0; k < 19; k++)
        EXPECT_EQ(k + 1, t.counter[k][1]) << k;
    slot = saved;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_MfrRxChannelStatisticsDebug(rx_.handle | 0x3FFFEu, &s));
    ASSERT_EQ(ZV_OK, ops_->rx_delete(0, &rx_));
}

} // namespace

namespace {

/* DLCI channels of a bundle device with one member link, through the
   generic channel calls: the receive channel's disable asks the firmware to
   drop the DLCI on the link and to flush the channel, and waits for both
   answers (the simulated firmware gives them); a transmit channel beside it. */
TEST_F(MfrDevice, DlciChannelsThroughTheGenericCalls)
{
    const ZV_handle b = bundle();
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    ASSERT_EQ(ZV_OK, ZV_MfrLinkUninhibit(l, ZV_MFR_DIRECTION_BOTH));
    const ZV_handle d = device(b);
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    ZV_ch_fr c{};
    c.dlci = 100;
    c.rx_queue_depth = 8; /* host termination on the bundle's Frame Relay host queue */
    const ZV_handle rx = ZV_ChannelCreate(5, d, fr_host_, 0, ZVI_CH_FR, &c);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    zsim::SerialChannels &firmware = chip.block<zsim::SerialChannels>();
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ASSERT_EQ(1u, firmware.mfr_drops().size());
    const ZV_U32 index = firmware.mfr_flushes().at(0);
    EXPECT_EQ(link_record(l).number << 16 | index, firmware.mfr_drops()[0].data) << "the link's DLCI drop";
    EXPECT_EQ(0u, rx_word(l) & 0x4u) << "the link's acknowledgement taken back";
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx)) << "enabled again";
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));

    c.fragment_size = 256;
    ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0}; /* weighted fair queueing, weight 100 */
    c.tx_shaping_params = wfq;
    c.tx_tq = 1;
    const ZV_handle tx = ZV_ChannelCreate(6, d, fr_host_, 1, ZVI_CH_FR, &c);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));

    /* A firmware that never answers the link's drop leaves the channel enabled. */
    const ZV_handle again = ZV_ChannelCreate(7, d, fr_host_, 0, ZVI_CH_FR, &c);
    ASSERT_FALSE(ZV_ERROR_P(again));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(again));
    firmware.mfr_ack().never();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZV_ChannelDisable(again));
}

/* A bundle device's DLCI channels count in the multilink records: 19
   receive and 8 transmit counters, each read through the generic statistics
   call from where the self-tests put known values. */
TEST_F(MfrDevice, ChannelStatisticsFillEveryCounterOfTheMultilinkRecords)
{
    const ZV_handle b = bundle();
    const ZV_handle d = device(b);
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    ZV_ch_fr c{};
    c.dlci = 100;
    c.rx_queue_depth = 8;
    const ZV_handle rx = ZV_ChannelCreate(5, d, fr_host_, 0, ZVI_CH_FR, &c);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    ZV_stats_mfr_ch_fr_rx known{};
    ASSERT_EQ(ZV_OK, ZV_MfrRxChannelStatisticsDebug(rx, &known));
    ZV_stats_mfr_ch_fr_rx rs{};
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(rx, &rs));
    for (ZV_U32 k = 0; k < 19; k++)
        EXPECT_EQ(k + 1, rs.counter[k][1]) << "receive counter " << k + 1;
    /* Where each receive counter lives in the channel's 64-byte block: a
       distinct value at each place comes back in its record counter. */
    struct Place {
        ZV_U32 offset;
        bool wide;
    };
    const Place places[19] = {{0, true},   {4, true},   {8, true},   {12, true},  {16, true},
                              {20, true},  {24, false}, {26, false}, {32, false}, {30, false},
                              {34, false}, {36, true},  {40, true},  {28, false}, {44, false},
                              {46, false}, {48, false}, {50, false}, {52, false}};
    const ZVI_channel_record *rr = zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx));
    ASSERT_NE(nullptr, rr);
    const uintptr_t block = module()->rx_stats.host + uintptr_t{rr->queue_index} * 64u;
    for (ZV_U32 k = 0; k < 19; k++) {
        if (places[k].wide)
            zvl_be_store32(block + places[k].offset, 0x100u + k);
        else
            zvl_be_store16(block + places[k].offset, static_cast<ZV_U16>(0x100u + k));
    }
    ZV_stats_mfr_ch_fr_rx placed{};
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(rx, &placed));
    for (ZV_U32 k = 0; k < 19; k++)
        EXPECT_EQ(0x100u + k, placed.counter[k][1]) << "receive counter " << k + 1;
    ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    c.fragment_size = 256;
    c.tx_shaping_params = wfq;
    c.tx_tq = 1;
    const ZV_handle tx = ZV_ChannelCreate(6, d, fr_host_, 1, ZVI_CH_FR, &c);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ZV_stats_mfr_ch_fr_tx tknown{};
    ASSERT_EQ(ZV_OK, ZV_MfrTxChannelStatisticsDebug(tx, &tknown));
    ZV_stats_mfr_ch_fr_tx ts{};
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(tx, &ts));
    for (ZV_U32 k = 0; k < 8; k++)
        EXPECT_EQ(17 + k, ts.counter[k][1]) << "transmit counter " << k + 1;
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
}

/* The host receive gives the create's descriptor back with the first frame
   and keeps the frame's last descriptor as the channel's anchor: the delete
   gives back that anchor, so that the node's FIFO ends as it began. */
TEST_F(MfrDevice, AReceiveAndDeleteCycleLeavesTheFifoWhole)
{
    namespace fbp = zvi::fbp;
    HostFifo q{};
    ASSERT_TRUE(host_fifo(q));
    const auto [d, node, map, bus, base] = q;
    auto fill = [&, node = node, bus = bus] { return chip.block<zsim::Zmm>().elements(bus, node->fifo).size(); };
    const size_t before = fill();
    ZV_ch_fr c{};
    c.dlci = 100;
    c.rx_queue_depth = 8;
    const ZV_handle rx = ZV_ChannelCreate(5, d, fr_host_, 0, ZVI_CH_FR, &c);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx));
    ASSERT_NE(nullptr, r);
    ASSERT_NE(0u, r->host_io.ring);
    /* One frame of one descriptor behind the anchor. */
    ZV_U32 frame = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, bus, node->fifo, &frame));
    fbp::Link::store(base + frame, 0);
    fbp::Info::store(base + frame, (fbp::Info::load(base + frame) & 0x003F0000u) | 1u << 28 | 40u);
    fbp::Link::store(r->host_io.ring, frame);
    ZV_data_segment seg{};
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_FR;
    du.segment = &seg;
    du.segments = 1;
    ASSERT_EQ(ZV_OK, ZV_HostReceive(rx, &du));
    EXPECT_EQ(40u, du.size);
    EXPECT_EQ(base + frame, r->host_io.ring) << "the frame's descriptor is the anchor";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(before, fill());
    const auto held = chip.block<zsim::Zmm>().elements(bus, node->fifo);
    const std::set<std::uint32_t> distinct(held.begin(), held.end());
    EXPECT_EQ(held.size(), distinct.size()) << "no descriptor in the FIFO twice";
    EXPECT_EQ(1u, distinct.count(frame)) << "the anchor went back";
}

/* A bundle transmit channel's chain starts at the word of its FTD's
   multilink area: d0 (the create's descriptor) -> y -> z. A put a full
   FIFO refuses at y ends the delete with the put's status after d0 went
   back; the area word then names y, and the retry gives back y and z: each
   descriptor reaches a FIFO once. */
TEST_F(MfrDevice, AFullFifoInterruptsTheTransmitDeleteAndTheRetryGivesBackTheRestOnce)
{
    namespace fbp = zvi::fbp;
    HostFifo q{};
    ASSERT_TRUE(host_fifo(q));
    const auto [d, node, map, bus, base] = q;
    const ZV_U32 other = zdrv_test::spare_fifo(0, bus);
    ASSERT_NE(0u, other);
    ZV_ch_fr c{};
    c.fragment_size = 256;
    ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    c.tx_shaping_params = wfq;
    c.tx_tq = 1;
    const ZV_handle tx = ZV_ChannelCreate(6, d, fr_host_, 1, ZVI_CH_FR, &c);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(tx));
    ASSERT_NE(nullptr, r);
    const uintptr_t area = ZVI_MemoryOffsetOfVirtualBus(map, 14) + r->ftd_set[ZVI_CH_FTD_PKT].ftd + 24;
    const ZV_U32 d0 = zvl_be_load32(area + 16);
    ASSERT_NE(0u, d0);
    ZV_U32 y = 0, z = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, bus, node->fifo, &y));
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, bus, node->fifo, &z));
    fbp::Link::store(base + d0, y);
    fbp::Link::store(base + y, z);
    fbp::Link::store(base + z, 0);
    fbp::Info::fifo.update(base + y, other);
    const auto times = [&, bus = bus](ZV_U32 fifo, ZV_U32 bd) {
        const auto e = chip.block<zsim::Zmm>().elements(bus, fifo);
        return static_cast<size_t>(std::count(e.begin(), e.end(), bd));
    };
    {
        zdrv_test::FullFifo full(bus, other);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(tx));
    }
    EXPECT_EQ(1u, times(node->fifo, d0));
    EXPECT_EQ(y, zvl_be_load32(area + 16)) << "the area word names what is left";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    EXPECT_EQ(1u, times(node->fifo, d0)) << "d0 not again";
    EXPECT_EQ(1u, times(other, y));
    EXPECT_EQ(1u, times(node->fifo, z));
    for (std::uint32_t e = 0; chip.block<zsim::Zmm>().take(bus, other, e);) {
        ASSERT_TRUE(chip.block<zsim::Zmm>().give(bus, node->fifo, e));
    }
}

/* The bundle's DLCI hash steers {DLCI, bundle} to one receive channel: a
   second receive channel with the DLCI another one of the bundle holds,
   enabled or not, is refused with ZV_ERR_DUPLICATE at its create and at a
   DLCI modify, raised once and changing nothing; another bundle's channel
   may have the same DLCI, and once the holder is gone the DLCI is free. */
TEST_F(MfrDevice, ADlciAnotherReceiveChannelOfTheBundleHoldsIsRefused)
{
    const ZV_handle b = bundle(), other = bundle();
    const ZV_handle d = device(b), od = device(other);
    ASSERT_FALSE(ZV_ERROR_P(d) || ZV_ERROR_P(od)) << std::hex << d << " " << od;
    ZV_ch_fr c = dlci_rx(100);
    const ZV_handle first = ZV_ChannelCreate(5, d, fr_host_, 0, ZVI_CH_FR, &c);
    ASSERT_FALSE(ZV_ERROR_P(first)) << std::hex << first;
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(first));
    const int steered = zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(first))->queue_index;
    ASSERT_EQ(steered, lookup(b, 100));
    const size_t on_fifo = chip.block<zsim::Zmm>().elements(ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 15),
                                                            ZVI_RegistryQnodeGet(fr_host_)->fifo).size();
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_ChannelCreate(6, d, fr_host_, 0, ZVI_CH_FR, &c));
        EXPECT_EQ(1u, errors.size());
    }
    EXPECT_EQ(steered, lookup(b, 100)) << "the first channel keeps its steering";
    EXPECT_EQ(on_fifo, chip.block<zsim::Zmm>()
                           .elements(ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 15),
                                     ZVI_RegistryQnodeGet(fr_host_)->fifo)
                           .size())
        << "no descriptor taken";
    const ZV_handle beside = ZV_ChannelCreate(7, od, fr_host_, 0, ZVI_CH_FR, &c);
    EXPECT_FALSE(ZV_ERROR_P(beside)) << "the same DLCI on another bundle: " << std::hex << beside;
    c = dlci_rx(101);
    const ZV_handle second = ZV_ChannelCreate(8, d, fr_host_, 0, ZVI_CH_FR, &c);
    ASSERT_FALSE(ZV_ERROR_P(second)) << std::hex << second;
    ZV_ch_fr onto = dlci_rx(100);
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "holder enabled" : "holder disabled");
        if (!enabled) {
            ASSERT_EQ(ZV_OK, ZV_ChannelDisable(first));
        }
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_ChannelModify(second, ZV_CH_FR_MOD_DLCI, &onto));
        EXPECT_EQ(1u, errors.size());
        EXPECT_EQ(enabled ? steered : -1, lookup(b, 100)) << "-1: parked";
        EXPECT_EQ(101u, ZVI_FrChannelContext(zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(second)))->dlci);
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(first));
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(second, ZV_CH_FR_MOD_DLCI, &onto));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(second));
    EXPECT_EQ(int{zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(second))->queue_index}, lookup(b, 100));
    EXPECT_EQ(-1, lookup(b, 101));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(second));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(second));
    if (!ZV_ERROR_P(beside)) {
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(beside));
    }
}

/* A modify of an enabled DLCI channel with a command that needs it
   disabled: refused with ZV_ERR_CH_NOT_DISABLED, raised once where the
   generic modify finds it, nothing changed; after the disable it goes
   through. */
TEST_F(MfrDevice, AnEnabledDlciChannelsModifyIsRefusedAsNotDisabled)
{
    const ZV_handle b = bundle();
    const ZV_handle d = device(b);
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    ZV_ch_fr c = dlci_rx(100);
    const ZV_handle rx = ZV_ChannelCreate(5, d, fr_host_, 0, ZVI_CH_FR, &c);
    c = dlci_tx();
    const ZV_handle tx = ZV_ChannelCreate(6, d, fr_host_, 1, ZVI_CH_FR, &c);
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(tx)) << std::hex << rx << " " << tx;
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    ASSERT_EQ(0u, ZVI_ChannelIsDisabled(tx, zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(tx))));
    ZV_ch_fr moved = dlci_rx(120), sized = dlci_tx();
    sized.fragment_size = 512;
    const struct {
        const char *what;
        ZV_handle ch;
        ZV_U32 command;
        ZV_ch_fr *config;
    } cases[] = {{"receive, DLCI", rx, ZV_CH_FR_MOD_DLCI, &moved},
                 {"transmit, fragment size", tx, ZV_CH_FR_MOD_REFUSED_12, &sized}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelModify(k.ch, k.command, k.config));
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ("ZV_ChannelModify", errors.last().function);
    }
    EXPECT_EQ(int{zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx))->queue_index}, lookup(b, 100));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    /* The firmware's side: the FTD's disable request met, it stops it. */
    const uintptr_t ftd = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_FTD_VBUS) +
                          zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(tx))->ftd_set[ZVI_CH_FTD_PKT].ftd;
    zvl_be_store16(ftd + 6, zvl_be_load16(ftd + 6) & ~0x80);
    for (const auto &k : cases)
        EXPECT_EQ(ZV_OK, ZV_ChannelModify(k.ch, k.command, k.config)) << k.what;
    EXPECT_EQ(120u, ZVI_FrChannelContext(zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx)))->dlci);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
}

/* TDM line 0 (port 4) carries an HDLC device of transmit mode 0, whose one
   transmit channel takes its line's PHY record; bundle 0 is numbered like
   that line. */
class MfrLineZero : public MfrDevice {
protected:
    void port_config(ZV_U32 port, ZV_port_tdm &c) override
    {
        if (port == kFirstPort)
            c.pkt_limits = {8, 8, 0, 0, 1};
    }
    void before_commit() override
    {
        ZV_device_tdm_hdlc d{};
        d.n_ranges = 1;
        d.ranges = ranges_;
        d.n_flags = 2, d.tx_mode = 0, d.max_sdu = 1536;
        hdlc_ = ZV_DeviceCreate(port(0), 0, 1, &d);
        ASSERT_FALSE(ZV_ERROR_P(hdlc_)) << std::hex << hdlc_;
    }
    /* The line's transmit channel, in interworking mode on the interworking node. */
    ZV_handle line_channel()
    {
        static ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};
        ZV_ch_hdlc c{1, 1, 1, 0, 0, 0, wfq, 300, 0, 1};
        zdrv_test::ErrorCapture quiet;
        return ZV_ChannelCreate(20, hdlc_, iw_, 1, ZVI_CH_HDLC, &c);
    }

    ZV_tdm_slot_range ranges_[1] = {{0, 23}};
    ZV_handle hdlc_ = 0;
};

/* The bundle device takes a transmit record of its own for each DLCI
   transmit channel, from the TDM group's free records its system sized
   (max_tx_channels 10): several channels at once, and none takes line 0's
   PHY record, which its HDLC device's transmit channel keeps in either
   order of the creates. */
TEST_F(MfrLineZero, TheBundlesTransmitDlciChannelsTakeRecordsOfTheirOwn)
{
    const ZV_handle b = bundle();
    ASSERT_EQ(0u, zvi::handle_index(b)) << "the bundle numbered like line 0";
    const ZV_handle d = device(b);
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    for (const bool line_first : {false, true}) {
        SCOPED_TRACE(line_first ? "line's channel first" : "DLCI channels first");
        ZV_handle line = line_first ? line_channel() : 0;
        std::set<ZV_handle> dlci;
        for (ZV_U32 k = 0; k < 3; k++) {
            ZV_ch_fr c = dlci_tx();
            const ZV_handle tx = ZV_ChannelCreate(6 + k, d, fr_host_, 1, ZVI_CH_FR, &c);
            EXPECT_FALSE(ZV_ERROR_P(tx)) << "DLCI transmit channel " << k << ": " << ZV_ErrorString(tx);
            if (!ZV_ERROR_P(tx))
                dlci.insert(tx);
        }
        EXPECT_EQ(3u, dlci.size());
        if (!line_first)
            line = line_channel();
        EXPECT_FALSE(ZV_ERROR_P(line)) << "line 0's HDLC device and its transmit channel: " << ZV_ErrorString(line);
        EXPECT_EQ(0u, dlci.count(line));
        for (ZV_handle tx : dlci)
            EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx));
        if (!ZV_ERROR_P(line)) {
            EXPECT_EQ(ZV_OK, ZV_ChannelDelete(line));
        }
    }
}

/* One channel's share of a bundle-wide or device-wide change refuses a
   channel it cannot reach. */
TEST_F(MfrDevice, AChannelsShareRefusesAChannelItCannotReach)
{
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_MfrRxChannelUpdateLinkBitmap(nullptr, 0x8000));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_MfrChannelModifyRbntControlBits(nullptr, 1, 1600));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_MfrChannelModifyTcptPhyStatmode(nullptr, 1));
}

} // namespace
