/*
 * The engine groups' (Zelhives') debug and trace control registers and the
 * stop and start of a group's host-bus block (Zelbus).
 *
 * Group g's registers sit at 0x6400 + 0x100 g of the register space:
 *   DBCR1 +0x0C  bits 15-13 set stop the group's Zelbus, clear it runs
 *   DBCR2 +0x10, DBCR4 +0x28, DBCR3 +0x2C
 *   DTCR1 +0x1C, DTCR2 +0x20, DTCR3 +0x38, DTCR4 +0x3C
 */
#ifndef ZVU_ZELHIVE_H
#define ZVU_ZELHIVE_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Host address of DTCRn / DBCRn (n 1-4) of group g (0-3); ZVU_NO_ADDRESS for
   another group or register, or an unmapped chip. */
uintptr_t ZVUI_DTCRaddr(ZV_U32 chip, ZV_U32 group, ZV_U32 n);
uintptr_t ZVUI_DBCRaddr(ZV_U32 chip, ZV_U32 group, ZV_U32 n);

/* For every active group, set / clear bits 15-13 of DBCR1. ZV_OK. */
ZV_status ZVUI_StopZelbus(ZV_U32 chip);
ZV_status ZVUI_ActivateZelbus(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
