// A chip after system init with Zelwire MAC ports and devices made on it, and
// the simulated MAC blocks to read back:
//
//     class T : public ZelwireTest {};
//     TEST_F(T, X) {
//         ZVI_enet_port_record *p = port(26, 12);          // id, interface mode[, flow byte]
//         ZVI_device_record *d = device(26, 0);             // port id, device number
//         EXPECT_EQ(ZV_OK, port_commit(26));
//         mac().writes(3);                                  // what block 3 was given
//     }
//
// Port records are built as the Ethernet port create builds them (a cleared
// record in the port's entry with its flow mode and port kind, the conflict
// and SED checks, then the hardware create); device records as the Ethernet
// device create fills them before the hardware half (defaults: duplex 1,
// flow control 1 both ways, filters 1, interface option 5 = 1, MAC
// aa:aa:aa:aa:aa:aa, no rate limit), then the hardware device create. The
// fixture frees what it made before the driver is released.
#ifndef ZELWIRE_FIXTURE_H
#define ZELWIRE_FIXTURE_H

#include <optional>
#include <vector>

#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "hardware/zelvane3/zvi_hw_zelwire.h"
#include "system/system_fixture.h"
#include "zsim_zelwire.h"

class ZelwireTest : public SystemTest {
protected:
    void SetUp() override;
    void TearDown() override;

    zsim::Zelwire &mac() { return chip.block<zsim::Zelwire>(); }

    /* Ethernet port `id` in interface mode `mode` (config byte, option bit
       7 included); nullptr when the create fails (status() says why). */
    ZVI_enet_port_record *port(ZV_U32 id, ZV_U8 mode, ZV_U8 flow = 2);
    /* Device `number` of port `id`, with the maximum transmit rate given;
       nullptr when the hardware create fails (status()). */
    ZVI_device_record *device(ZV_U32 id, ZV_U32 number, ZV_U32 rate_high = 0xFFFFFFFFu,
                              ZV_U32 rate_low = 0xFFFFFFFFu, ZV_U8 speed = 255);
    /* The Ethernet record of a device made by device(). */
    static ZVI_enet_device_record *enet_record(ZVI_device_record *d)
    {
        return zvi::device_record<ZVI_enet_device_record>(d);
    }
    /* The registry entry of a device made by device(). */
    ZVI_registry_resource_entry *entry_of(ZVI_device_record *d);
    /* The port entry's enabled flags (0x40 receive, 0x80 transmit). */
    void set_port_flags(ZV_U32 id, ZV_U32 flags);

    /* Hardware calls under the registry lock. */
    ZV_status port_commit(ZV_U32 id);
    ZV_status device_commit(ZVI_device_record *d, ZV_U32 modify = 0);
    ZV_status final_commit();

    ZV_handle port_handle(ZV_U32 id) const { return 0x0C300000u | id; }

private:
    /* The entries of the records made by hand (the driver releases its own). */
    std::vector<ZV_U32> by_hand_ports_, by_hand_devices_;
};

#endif
