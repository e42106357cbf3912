/*
 * Serial arbiter: the TRS allocation record of a chip and the release steps.
 *
 * Only what driver init and release need is here so far: the record that
 * driver init allocates per chip, whether the agent arbiter runs, and
 * switching it off.
 */
#ifndef ZVI_HW_SA_H
#define ZVI_HW_SA_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_TRS_ALLOCATION_WORDS 61u

/* Words 0-1 the default TRS mask (four 16-bit group masks), words 2-52 and
   57-60 TRS limits, words 53-56 group masks of two entry points. Allocated at
   driver init, filled at system init. */
typedef struct ZVI_trs_allocation {
    ZV_U32 word[ZVI_TRS_ALLOCATION_WORDS];
} ZVI_trs_allocation;

#ifdef __cplusplus
static_assert(sizeof(ZVI_trs_allocation) == 4 * ZVI_TRS_ALLOCATION_WORDS);
#endif

/* Agent arbiter general mode register (AA block + 0xD00): bit 31 enable. */
#define ZVI_AA_REG_GMR 0xD00u
#define ZVI_AA_GMR_ENABLE 0x80000000u

/* 1 when the agent arbiter runs; 0 also when the register window cannot be had. */
ZV_boolean ZVI_IsSaEnabled(ZV_U32 chip);

/* Switches the agent arbiter off (driver release). */
ZV_status ZVI_SaDecommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
