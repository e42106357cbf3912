/*
 * Board data: the board description record, the board-support configuration
 * word, and a few answers of the board-support package. Each board library
 * defines them with its own values. A board carries one chip; only chip 0
 * has a register window.
 *
 * Host addresses are uintptr_t: the description record's pointer words and
 * the register-window answer, which a 32-bit host keeps in u32 words, are
 * pointer-wide.
 */
#ifndef ZVX_BOARD_DATA_H
#define ZVX_BOARD_DATA_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One chip-select window record: {physical address of the window's match
   word, match value, mask value}. */
typedef struct ZVX_match_mask {
    ZV_U32 address;
    ZV_U32 match;
    ZV_U32 mask;
} ZVX_match_mask;

#define ZVX_MATCH_MASK_RECORDS 18u

/* The chip-select window table (defined with the board configurations). */
extern const ZVX_match_mask match_mask[ZVX_MATCH_MASK_RECORDS];

/* The board description record. */
typedef struct ZVX_board_data {
    const char *name;                /* the board directory's name */
    const ZV_U32 *config_block;      /* the board-support configuration word */
    ZV_U32 reserved0;                /* 0 */
    ZV_U32 reserved1;                /* 0 */
    const ZVX_match_mask *match_mask; /* the chip-select window table */
} ZVX_board_data;

extern const ZVX_board_data zvi_board_data;

/* Board-support configuration word: 0 on this board (no board-support heap). */
extern const ZV_U32 config_block;

/* Host address of the chip's register window: ZVL_RegBaseGet of the low byte
   of chip (chip 0's window; ZVL_NO_ADDRESS, 0xFFFFFFFF, for any other chip). */
uintptr_t ZVX_AppZvIntRegBaseGet(ZV_U32 chip);

/* The board's device information word (0x600 on the development board,
   0x800 on the reduced variant). */
ZV_U32 ZVX_BoardDeviceInfoGet(void);

/* Veneer memory provided by the board: none, 0. */
ZV_U32 ZVX_VeneerMemoryGet(void);

/* Nothing to do on this board; each returns 0. */
ZV_U32 ZVX_FpgaSet(void);
ZV_U32 ZVU_PinMuxAllocateToPort(void);
ZV_U32 ZV_IndicateProgress(void);

#ifdef __cplusplus
}
#endif

#endif
