// The Zelwire fixture: ports, devices and locked hardware calls.
#include "zelwire_fixture.h"

#include "layer_2/packet/zvi_packet_module.h"

#include <cstdlib>
#include <cstring>

#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"

namespace {

// Devices are stored in rows of 16, one row for each device number with one place per port. Device
// 1 of port 27 is the first entry + 7 + 16.
ZV_U32 device_entry(ZV_U32 id, ZV_U32 number) { return ZVI_ENET_DEVICE_ENTRY_FIRST + (id - 20) + 16 * number; }

} // namespace

void ZelwireTest::SetUp()
{
    SystemTest::SetUp();
    // Fatal, so that GoogleTest skips the test body when the driver did not start.
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
}

// Devices go before the ports they refer to. An entry whose object is already gone is skipped,
// since some tests release a port themselves.
void ZelwireTest::TearDown()
{
    /* The records this fixture made by hand go before the driver is released. */
    for (ZV_U32 k : by_hand_devices_)
        if (ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, k); e && e->object)
            ZVI_ResourceRelease(e);
    for (ZV_U32 id : by_hand_ports_)
        if (ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, id); e && e->object) {
            // The register image is freed apart from the record and has to go first, while the
            // record that leads to it still exists.
            ZVI_HwZelwireImageFree(static_cast<ZVI_enet_port_record *>(e->object));
            ZVI_ResourceRelease(e);
        }
    SystemTest::TearDown();
}

// Builds a port as the driver's create path would: conflict check, record, operating system check,
// then the hardware create. A refusal returns null and leaves the code for status().
ZVI_enet_port_record *ZelwireTest::port(ZV_U32 id, ZV_U8 mode, ZV_U8 flow)
{
    zvi::RegistryLock lock(zvi::quiet);
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, id);
    // Bit 7 is the option and is masked off for both checks; the create below gets the full byte.
    last_ = ZVI_HwEnetCheckPortConflicts(0, id, mode & 0x7F);
    if (last_ != ZV_OK)
        return nullptr;
    auto *r = static_cast<ZVI_enet_port_record *>(std::calloc(1, sizeof(ZVI_enet_port_record)));
    e->object = r;
    // Listed as soon as the entry holds the record, so a port refused by one of the later steps is
    // still released by TearDown.
    by_hand_ports_.push_back(id);
    r->port_kind = ZVI_ENET_PORT_KIND;
    r->head.flow_mode = flow & 0x5F;
    if ((last_ = ZVI_HwEnetSedCheck(0, id, mode & 0x7F)) != ZV_OK)
        return nullptr;
    ZV_port_enet config{};
    config.flowmode = flow;
    config.interface_mode = mode;
    if ((last_ = ZVI_HwEnetPortCreate(0, id, &config, r)) != ZV_OK)
        return nullptr;
    // Set last, so a port that failed part way does not carry this state bit.
    e->state |= 1;
    return r;
}

// Needs a port made by port() first, because the port's record is read for its flow mode and
// passed to the create. The record and the configuration are filled with the same rates, speed and
// MAC address.
ZVI_device_record *ZelwireTest::device(ZV_U32 id, ZV_U32 number, ZV_U32 rate_high, ZV_U32 rate_low, ZV_U8 speed)
{
    zvi::RegistryLock lock(zvi::quiet);
    ZVI_registry_resource_entry *pe = ZVI_RegistryResourceEntryGet(0, id);
    auto *port_record = static_cast<ZVI_enet_port_record *>(pe->object);
    auto *r = static_cast<ZVI_enet_device_record *>(std::calloc(1, sizeof(ZVI_enet_device_record)));
    // The common head lies inside the larger Ethernet record; the entry and the callers get the
    // head, while the allocation is freed as a whole when the create fails.
    ZVI_device_record *d = &r->head;
    d->type = 3;
    d->port = port_handle(id);
    d->rate_limit_high = rate_high;
    d->rate_limit_low = rate_low;
    d->if_mode = d->if_mode2 = 0xFF;
    d->flow_mode = port_record->head.flow_mode;
    d->l2pi_tx_status = 1;
    ZVI_enet_device &n = r->enet;
    n.duplex = 1;
    n.rx_flow_control = n.tx_flow_control = 1;
    n.filter[0] = n.filter[1] = n.filter[2] = 1;
    n.if_option5 = 1;
    n.rx_stats_option = 1;
    n.rx_option4 = 1;
    n.ptp_fifo = 0xFFFF;
    n.speed = speed;
    std::memset(n.mac, 0xAA, sizeof n.mac);
    ZV_device_enet config{};
    config.tx_channels = 1;
    config.max_sdu = 2048;
    config.operating_speed = speed;
    std::memset(config.mac_addr, 0xAA, sizeof config.mac_addr);
    config.max_tx_rate_high = rate_high;
    config.max_tx_rate_low = rate_low;
    last_ = ZVI_HwEnetDeviceCreate(port_handle(id), number, &config, d, port_record,
                                   ZVI_RegistryResourceTableGet(0));
    if (last_ != ZV_OK) {
        // The entry does not hold the record yet, unlike in port(), so a refused device is freed
        // here and TearDown does not see it.
        std::free(r);
        return nullptr;
    }
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, device_entry(id, number));
    e->object = d;
    by_hand_devices_.push_back(device_entry(id, number));
    e->state |= 1;
    return d;
}

// Finds the entry by comparing pointers over 130 entries and returns null when none holds the
// record.
ZVI_registry_resource_entry *ZelwireTest::entry_of(ZVI_device_record *d)
{
    for (ZV_U32 k = ZVI_ENET_DEVICE_ENTRY_FIRST; k < ZVI_ENET_DEVICE_ENTRY_FIRST + 130; k++)
        if (ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, k); e && e->object == d)
            return e;
    return nullptr;
}

void ZelwireTest::set_port_flags(ZV_U32 id, ZV_U32 flags)
{
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, id);
    // Replaces bits 6 and 7 and keeps the rest of the state. The flags are ORed in unmasked, so
    // they should hold no other bits.
    e->state = (e->state & ~0xC0u) | flags;
}

// Commits one port under the lock without a system commit. The hardware call takes the port
// counted from 20, so port 27 goes in as 7.
ZV_status ZelwireTest::port_commit(ZV_U32 id)
{
    zvi::RegistryLock lock(zvi::quiet);
    auto *r = static_cast<ZVI_enet_port_record *>(ZVI_RegistryResourceEntryGet(0, id)->object);
    return ZVI_HwEnetPortCommit(0, zvi::ChipContext::of(0).window(), r, id - 20, 0);
}

ZV_status ZelwireTest::device_commit(ZVI_device_record *d, ZV_U32 modify)
{
    zvi::RegistryLock lock(zvi::quiet);
    return ZVI_HwEnetDeviceCommit(0, d, 0, modify);
}

// Runs the update that follows the port commits; it takes just the chip, so it covers the blocks
// by itself.
ZV_status ZelwireTest::final_commit()
{
    zvi::RegistryLock lock(zvi::quiet);
    return ZVI_HwZelwireCommitFinal(0);
}
