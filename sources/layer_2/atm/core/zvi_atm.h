/*
 * ATM core: the chip's ATM module record (resource entry 64, ZVI_RegistryAtm;
 * NULL when the chip has no ATM configuration).
 *
 * Declared so far: the two turnaround words, the mode word and the OAM
 * fault-management pointer. The driver core reads none of it: the module
 * hands over what the firmware global block needs (commit.dps_global).
 */
#ifndef ZVI_ATM_H
#define ZVI_ATM_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ATM_MODE_TURNAROUND 0x20u        /* bit 5: ATM turnaround enabled */
#define ZVI_ATM_MODE_TURNAROUND_GLOBAL 0x40u /* bit 6: turnaround global mode */

typedef struct ZVI_atm_record {
    ZV_U32 turnaround_table; /* bus address of the turnaround table (8-byte entries, virtual bus 13) */
    ZV_U32 turnaround_word;
    ZV_U32 modes;            /* ATM mode word */
    void *oam_fm;            /* OAM fault-management record, NULL without it */
} ZVI_atm_record;

#ifdef __cplusplus
}
#endif

#endif
