/*
 * What bridgedemo's board-facing routines do alike on either board: the two
 * board translation units (zve_board.cpp for the development board,
 * zve_board_lite.cpp for the reduced variant) give these their board's
 * virtual-bus placement, port numbers, messages and packet bus.
 */
#ifndef ZVE_BOARD_COMMON_H
#define ZVE_BOARD_COMMON_H

#include "zdrv.h"

namespace zve {

/* Fills the system context of chip 0 with the given bus of each virtual bus
   (every bank 0) and calls ZV_SysInit; ends the program on an error. */
void sys_init(const ZV_U8 (&bus_of_virtual_bus)[ZV_VIRTUAL_BUSES]);

/* Board configuration 11, then the serdes of the fast port (loopback on) and
   of the hierarchical port (loopback off), each with its message. */
void init_hw_cards(ZV_U16 fast_port, const char *fast_text, ZV_U16 hier_port, const char *hier_text);

/* bridgedemo's fast (one channel) and hierarchical (eight channels) Ethernet
   port and device records on Ethernet port `identifier`. */
void create_fast_enet(ZV_U32 identifier);
void create_hier_enet(ZV_U32 identifier);

/* The four bytes-left lines; the "Packet bus" line asks packet_bus. */
void show_buses(ZV_U32 packet_bus);

} // namespace zve

#endif
