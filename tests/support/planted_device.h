// A device record a test plants in a resource entry by hand, for fixtures
// that plant devices of several kinds: room for the record of any kind the
// driver reads past the head (Ethernet and class devices, ATM, HDLC and
// Frame Relay, high-speed POS), head first and zeroed by value
// initialisation. A fixture that plants one kind uses that kind's record.
//
//     std::deque<zdrv_test::PlantedDevice> devices_;
//     ZVI_device_record &r = devices_.emplace_back().head;
#ifndef ZDRV_TEST_PLANTED_DEVICE_H
#define ZDRV_TEST_PLANTED_DEVICE_H

#include <cstddef>

#include "core/scheduler/zvi_asu.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"

namespace zdrv_test {

union PlantedDevice {
    ZVI_device_record head;
    ZVI_enet_device_record enet;
    ZVI_atm_device_head atm;
    ZVI_hdlc_device_record hdlc;
    ZVI_hspos_device_record hspos;
};

static_assert(offsetof(PlantedDevice, enet.head) == 0 && offsetof(PlantedDevice, atm.device) == 0 &&
                  offsetof(PlantedDevice, hdlc.head) == 0 && offsetof(PlantedDevice, hspos.head) == 0,
              "every kind's head sits where the head is");

} // namespace zdrv_test

#endif
