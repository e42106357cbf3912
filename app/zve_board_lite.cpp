/*
 * The board-facing routines of bridgedemo-lite on the reduced variant's
 * board, which has no packet memory bus: the packet-side virtual buses on
 * the parameter bus, the two Ethernet ports (28 fast, 29 hierarchical) and
 * the packet line of the memory report on the parameter bus. Linked in place
 * of zve_board.cpp.
 */
#include "zve_app.h"
#include "zve_board_common.h"

namespace {

/* Virtual-bus assignment: bus 0 parameter, 1 packet, 2 internal, 3 host,
   5 none; every bank 0. Virtual bus 1 keeps naming bus 1 (virtual buses 0-3
   name buses 0-3); everything the development board keeps on the packet bus
   is on the parameter bus here. */
constexpr ZV_U8 kBusOfVirtualBus[ZV_VIRTUAL_BUSES] = {
    /*  0 */ 0, 1, 2, 3, 3, 3, 5, 5, 2, 2,
    /* 10 */ 0, 3, 0, 0, 0, 0, 0, 0, 0, 2,
    /* 20 */ 0, 0, 0, 0, 2, 0, 0, 5, 2, 5,
    /* 30 */ 5, 5, 0, 5, 5, 0, 5, 5, 5, 5,
    /* 40 */ 5, 5, 5, 5, 0, 0, 0, 0, 0, 0,
    /* 50 */ 0, 0, 0, 0, 0,
};

constexpr ZV_U16 kFastPort = 28;
constexpr ZV_U16 kHierPort = 29;
constexpr ZV_U32 kPacketBus = 0;

} // namespace

void ZVE_SysInit() { zve::sys_init(kBusOfVirtualBus); }

void ZVE_InitHWCards()
{
    zve::init_hw_cards(kFastPort, "ZVX_BoardSerdesInit 9()", kHierPort, "ZVX_BoardSerdesInit 10()");
}

void ZVE_CreateFastEnetPortDevice() { zve::create_fast_enet(kFastPort); }

void ZVE_CreateHierEnetPortDevice() { zve::create_hier_enet(kHierPort); }

void ZVE_ShowAvailableBusesMemory() { zve::show_buses(kPacketBus); }
