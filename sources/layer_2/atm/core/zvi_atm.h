/*
 * ATM core: the chip's ATM module record (resource entry 64,
 * zvi::slot::Atm; absent when the chip has no ATM configuration).
 *
 * Declared so far: the two turnaround words, the mode word, the OAM
 * fault-management pointer and the VP/VC tables the interworking lookups
 * search. The driver core reads none of it: the module hands over what the
 * firmware global block needs (commit.dps_global).
 */
#ifndef ZVI_ATM_H
#define ZVI_ATM_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ATM_MODE_TURNAROUND 0x20u        /* bit 5: ATM turnaround enabled */
#define ZVI_ATM_MODE_TURNAROUND_GLOBAL 0x40u /* bit 6: turnaround global mode */
#define ZVI_ATM_MODE_G999 0x200u             /* bit 9: a G.999 device carries ATM (Ethernet device create) */

#define ZVI_ATM_VPVC_TABLES 6u

typedef struct ZVI_atm_record {
    ZV_U32 turnaround_table; /* bus address of the turnaround table (8-byte entries, virtual bus 13) */
    ZV_U32 turnaround_word;
    ZV_U32 modes;            /* ATM mode word */
    void *oam_fm;            /* OAM fault-management record, NULL without it */
    uintptr_t vpvc[ZVI_ATM_VPVC_TABLES]; /* host addresses of the VP/VC lookup tables T0-T5 (65,536 entries) */
} ZVI_atm_record;

#ifdef __cplusplus
}
#endif

#endif
