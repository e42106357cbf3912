// A chip after system init (and, for a fixture whose commits() says so, its
// commit, after prepare()) with packet objects of the test's own: transmit
// channel records installed in the chip's transmit block, device records in
// free device entries, and packet port groups with global TCPT and QAT
// tables. No device kind that carries a PSU-served packet channel can be
// created yet, so these records stand in for them: HDLC, POS and Frame
// Relay device records (ZVI_serial_device), whose head every other kind
// reads.
//
//     class MyTest : public PacketTest {};
//     TEST_F(MyTest, X) {
//         ZVI_device_record &d = device(0, ZVI_DEV_HDLC);      // entry kDeviceEntry + 0
//         ZV_handle ch = tx_channel(3, ZVI_CH_HDLC, handle(0)); // record 3, created
//         ASSERT_EQ(ZV_OK, tables(9, 4));                      // group 9: 4 TCPT entries, 8 QAT entries
//     }
#ifndef PACKET_FIXTURE_H
#define PACKET_FIXTURE_H

#include <array>
#include <vector>

#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "core/memory/zvi_memory.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zvl_access.h"

class PacketTest : public SystemTest {
protected:
    static constexpr ZV_U32 kChannels = 16;
    static constexpr ZV_U32 kDevices = 4;
    static constexpr ZV_U32 kDeviceEntry = 1300; /* device entries free after system init */

    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        if (commits()) {
            ASSERT_TRUE(prepare());
            ASSERT_TRUE(commit()) << std::hex << status();
        }
        auto c = zvi::ChipContext::of(0);
        ZVI_channel_block &tx = c.block().tx_channels;
        saved_ = tx;
        slots_.assign(kChannels, ZVI_channel_slot{});
        tx.slots = slots_.data(), tx.count = kChannels;
        for (ZV_U32 k = 0; k < kDevices; k++)
            ASSERT_EQ(nullptr, c.entry(kDeviceEntry + k).object);
    }

    void TearDown() override
    {
        if (auto c = zvi::ChipContext::of(0)) {
            c.block().tx_channels = saved_;
            for (ZV_U32 k = 0; k < kDevices; k++) {
                c.entry(kDeviceEntry + k).object = nullptr;
                c.entry(kDeviceEntry + k).state = 0;
            }
        }
        SystemTest::TearDown();
    }

    /* Whether SetUp commits the chip (after prepare(), the objects a commit
       lays out: pools, queue nodes). */
    virtual bool commits() const { return false; }
    virtual bool prepare() { return true; }

    /* Device record k in entry kDeviceEntry + k: of `type`, device number
       (PHY) `number`, on a TDM port; a serial device record (no channel
       yet) whose head the other kinds read. */
    ZVI_device_record &device(ZV_U32 k, ZV_U16 type, ZV_U32 number = 0)
    {
        ZVI_serial_device &s = devices_.at(k);
        s = ZVI_serial_device{};
        s.rx_channel = s.tx_channel = ZVI_SERIAL_NO_CHANNEL;
        ZVI_device_record &d = s.head;
        d.type = type;
        d.phy = number;
        d.port = zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_TDM, 0, 4);
        d.handle = handle(k);
        auto c = zvi::ChipContext::of(0);
        c.entry(kDeviceEntry + k).object = &d;
        c.entry(kDeviceEntry + k).state = ZVI_DEVICE_STATE_NEW;
        return d;
    }
    ZVI_serial_device &serial(ZV_U32 k) { return devices_.at(k); }
    static ZV_handle handle(ZV_U32 k) { return zvi::handle_make(ZVI_HANDLE_DEVICE, 9, 0, kDeviceEntry + k); }

    /* Transmit record `index`, created, of channel type `type`, in port group `group`. */
    ZV_handle tx_channel(ZV_U32 index, ZV_U32 type, ZV_handle device, ZV_U32 group = 9)
    {
        ZVI_channel_record &r = slots_.at(index).record;
        r = ZVI_channel_record{};
        r.state = ZVI_CH_STATE_EXISTS | group << ZVI_CH_STATE_GROUP_SHIFT;
        r.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, type, 0, index);
        r.device = device;
        r.ftd_set[0] = r.ftd_set[1] = ZVI_channel_ftd{0xFFFFFFFFu, 0xFFFFFFFFu, nullptr};
        return r.handle;
    }
    ZVI_channel_record &record(ZV_U32 index) { return slots_.at(index).record; }

    ZVI_port_group &group(ZV_U32 g) { return zvi::find<zvi::slot::PortGroup>(0)[g]; }
    /* Group g's packet half of `entries` entries and, with atm, its ATM half;
       its transmit channels: records `base` .. `base` + `channels` - 1. */
    ZV_status tables(ZV_U32 g, ZV_U32 entries, bool atm = false, ZV_U32 base = 0, ZV_U32 channels = kChannels)
    {
        ZVI_channel_group &tx = zvi::ChipContext::of(0).block().tx_channels.group[g];
        tx.base = base, tx.limit = channels;
        if (ZV_status s = ZVI_PktGlobalTcptAlloc(0, entries, &group(g), 0); s != ZV_OK)
            return s;
        return atm ? ZVI_PktGlobalTcptAlloc(0, entries, &group(g), 1) : ZV_status(ZV_OK);
    }
    uintptr_t entry(ZV_U32 g, ZV_U32 i, bool atm = false)
    {
        const uintptr_t base = atm ? group(g).gtcpt_atm : group(g).gtcpt_pkt;
        return base + ZVI_GTCPT_ENTRY_BYTES * i;
    }
    static std::array<ZV_U32, 16> words(uintptr_t e)
    {
        std::array<ZV_U32, 16> w{};
        for (ZV_U32 i = 0; i < 16; i++)
            w[i] = zvl_be_load32(e + 4 * i);
        return w;
    }
    static void fill(uintptr_t e, ZV_U32 value, ZV_U32 bytes = ZVI_GTCPT_ENTRY_BYTES)
    {
        for (ZV_U32 i = 0; i < bytes / 4; i++)
            zvl_be_store32(e + 4 * i, value);
    }

    /* A regular FTD of the chip's pool (virtual bus 14), cleared: its chip
       address. A pool without an area first gets one of kPoolFtds FTDs,
       laid out as the packet commit lays it (the firmware's words that name
       an FTD are only followed into the pool). */
    ZV_U32 ftd_block()
    {
        ZVI_ftd_pool *pool = ZVI_FtdPoolGet(0);
        EXPECT_NE(nullptr, pool);
        if (!pool)
            return 0;
        if (pool->area == 0) {
            const ZV_U32 bytes = kPoolFtds * ZVI_FTD_BYTES;
            const uintptr_t area = ZVI_host_malloc(0, ZVI_FTD_VBUS, bytes, ZVI_FTD_BYTES);
            EXPECT_NE(0u, area);
            const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_FTD_VBUS);
            pool->area = static_cast<ZV_U32>(area - offset);
            pool->area_bytes = bytes;
            ZVI_FtdInitialize(&pool->regular, pool->area, offset, kPoolFtds, 1);
        }
        ZVI_channel_record taker{};
        taker.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_HDLC, 0, 0);
        const ZV_U32 bus = ZVI_GetFTD(&taker, ZVI_CH_HDLC, 0);
        EXPECT_NE(0u, bus);
        fill(ftd_host(bus), 0);
        return bus;
    }
    static constexpr ZV_U32 kPoolFtds = 32;
    static uintptr_t ftd_host(ZV_U32 bus) { return ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 14) + bus; }

    std::vector<ZVI_channel_slot> slots_;
    ZVI_channel_block saved_{};
    std::array<ZVI_serial_device, kDevices> devices_{};
};

#endif
