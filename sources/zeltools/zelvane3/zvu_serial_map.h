/*
 * The chip's serials as the serial arbiter polls them: one receive or
 * transmit direction of a UPI port, an Ethernet MAC, an XGI port, a TDI
 * port, a TGU timer or a ZSE unit.
 *
 * The hardware serial map has one row per serial (96): its name, where its
 * enable bit and its serial-arbiter field sit, and the agent that serves it.
 * Rows 0-43 are the CFU-served serials (UPI, Ethernet, XGI; a receive row
 * before its transmit row), rows 44-95 the regular ones (TDI, TGU, ZSE),
 * whose slot is a 6-bit field of their own register. The CFU serial map has
 * the same 44 CFU rows with the range of CFU serial numbers (0-120) each
 * interface occupies in the CFU's mapping tables.
 *
 * Both tables are process-wide and unguarded: the utility library runs one
 * command at a time, and the hardware map always describes the chip of its
 * last rebuild.
 */
#ifndef ZVU_SERIAL_MAP_H
#define ZVU_SERIAL_MAP_H

#include <stdint.h>

#include "zv_types.h"

#define ZVU_HW_SERIALS 96u      /* rows of the hardware serial map */
#define ZVU_CFU_SERIAL_ROWS 44u /* rows 0-43 of both maps */
#define ZVU_CFU_SERIALS 121u    /* CFU serial numbers 0-120 */
#define ZVU_SERIAL_NAME 20u

/* One row of the hardware serial map. */
typedef struct ZVU_hw_serial_entry {
    char name[ZVU_SERIAL_NAME];
    ZV_U16 serial_value;  /* (serial code << 1) | 1 once a regular serial is known enabled and assigned, else 0 */
    uintptr_t enable_reg; /* host address of the register holding the enable bits */
    ZV_U32 enable_mask;   /* enabled when (enable register AND mask) is non-zero */
    uintptr_t field_reg;  /* host address of the serial-arbiter field's register; 0 for none (XGI) */
    ZV_U32 none_value;    /* rows 44 on: the pattern meaning "no slot"; rows 0-43: the mode bits */
    ZV_U8 low_bit;        /* the field's lowest bit (rows 0-43: the mode bits' shift) */
    ZV_U8 high_bit;       /* the field's highest bit (rows 44 on) */
    ZV_U8 agent_group;    /* 0-6 */
    ZV_U8 agent;          /* 0-15 within its group */
} ZVU_hw_serial_entry;

/* One row of the CFU serial map. */
typedef struct ZVU_cfu_serial_entry {
    char name[16];
    ZV_U32 index;            /* the row's own number; even rows receive, odd rows transmit */
    ZV_U32 first_cfu_serial; /* first CFU serial number of the interface */
    ZV_U32 last_cfu_serial;  /* last one, inclusive */
    ZV_U32 ts_serial;        /* CFU serial of the timestamped traffic; 0 for none */
} ZVU_cfu_serial_entry;

#ifdef __cplusplus
static_assert(sizeof(ZVU_cfu_serial_entry) == 32, "a CFU serial row is 32 bytes");
extern "C" {
#endif

/* Rebuilds all 96 rows for the chip's register window (every serial value
   back to 0; no register is read) and returns the process-wide table; NULL
   when the chip's register space is not mapped. */
ZVU_hw_serial_entry *ZVUI_HwSerialMapTable(ZV_U32 chip);

/* The CFU serial map, built on the first call (the same for every chip). */
ZVU_cfu_serial_entry *ZVUI_HwCfuSerialMapTable(void);

/* Clears and fills the 44 rows of the CFU serial map. */
ZVU_cfu_serial_entry *ZVUI_HwCfuSerialMapTableFirst(void);

#ifdef __cplusplus
}
#endif

#endif
