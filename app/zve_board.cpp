/*
 * The board-facing routines of bridgedemo on the development board: the
 * virtual-bus placement, the two Ethernet ports (26 fast, 27 hierarchical)
 * and the packet bus of the memory report. The reduced board variant links
 * zve_board_lite.cpp in place of this file.
 */
#include "zve_app.h"
#include "zve_board_common.h"

namespace {

/* Virtual-bus assignment: bus 0 parameter, 1 packet, 2 internal, 3 host,
   5 none; every bank 0. */
constexpr ZV_U8 kBusOfVirtualBus[ZV_VIRTUAL_BUSES] = {
    /*  0 */ 0, 1, 2, 3, 3, 3, 5, 5, 2, 2,
    /* 10 */ 0, 3, 0, 0, 0, 0, 1, 1, 0, 2,
    /* 20 */ 0, 1, 0, 0, 2, 1, 1, 5, 2, 5,
    /* 30 */ 5, 5, 1, 5, 5, 1, 5, 5, 5, 5,
    /* 40 */ 5, 5, 5, 5, 0, 0, 0, 0, 0, 0,
    /* 50 */ 0, 0, 0, 0, 0,
};

constexpr ZV_U16 kFastPort = 26;
constexpr ZV_U16 kHierPort = 27;
constexpr ZV_U32 kPacketBus = 1;

} // namespace

void ZVE_SysInit() { zve::sys_init(kBusOfVirtualBus); }

void ZVE_InitHWCards()
{
    zve::init_hw_cards(kFastPort, "ZVX_BoardSerdesInit 7()", kHierPort, "ZVX_BoardSerdesInit 8()");
}

void ZVE_CreateFastEnetPortDevice() { zve::create_fast_enet(kFastPort); }

void ZVE_CreateHierEnetPortDevice() { zve::create_hier_enet(kHierPort); }

void ZVE_ShowAvailableBusesMemory() { zve::show_buses(kPacketBus); }
