/*
 * Memory and FIFO fault checks of a running chip: the ECC counters of the
 * memory buses, the CFU receive path and the engine groups; the FMU's
 * latched FIFO-address error; the ZMM FIFOs' linked lists and their
 * corruption checks. Reading clears nothing: the latches keep their
 * contents.
 */
#ifndef ZVU_ECC_H
#define ZVU_ECC_H

#include "zv_types.h"

#define ZVU_ECC_GROUPS 4u

/* The ECC counters of one chip (44 bytes); a counter not read stays 0. */
typedef struct ZVU_ecc_data {
    ZV_U16 siu1;          /* parameter bus, when mapped */
    ZV_U16 siu2;          /* packet bus, when mapped */
    ZV_U16 siu4d;         /* application bus */
    ZV_U16 siu4x;         /* host bus */
    ZV_U16 siu3;          /* internal bus */
    ZV_U16 cfu_rx;        /* not on chip types 1 and 2 */
    ZV_U32 pce_hash_1bit; /* the PCE counters: chip type 4 only */
    ZV_U32 pce_hash_2bit;
    ZV_U32 pce_em_1bit;
    ZV_U32 pce_em_2bit;
    struct {
        ZV_U16 counter;
        ZV_U16 address;
    } zh[ZVU_ECC_GROUPS]; /* active engine groups, not on chip types 1 and 2 */
} ZVU_ecc_data;

/* The FMU words of the bus data record (ZVU_BUSES kind 2). */
#define ZVU_FMU_VALID 0
#define ZVU_FMU_FIFO 2
#define ZVU_FMU_PC 3
#define ZVU_FMU_ADDRESS 4
#define ZVU_FMU_BASE 5
#define ZVU_FMU_TRS 6

#ifdef __cplusplus
static_assert(sizeof(ZVU_ecc_data) == 44, "the ECC record is 44 bytes");
extern "C" {
#endif

/* flag 0: the chip's counters into the record; another flag:
   ZV_ERR_ZELTOOLS. ZV_ERR_NULL_PTR without a record. */
ZV_status ZVU_ECC(ZV_U32 chip, ZV_U32 ignored, ZV_U32 flag, ZVU_ecc_data *record);
ZV_status ZVU_getEccData(ZV_U32 chip, ZVU_ecc_data *record);
ZV_status ZVU_getZHEccData(ZV_U32 chip, ZVU_ecc_data *record);

/* The FMU's latched address error into fmu[7]: word 0 valid; FIFO, PC,
   address, base and TRS only when valid. */
ZV_status ZVU_getFmuError(ZV_U32 chip, ZV_U32 fmu[7]);

/* FIFO f (0-63) of ZMM n (0-3): its start, end, entry counter and maximum
   size. ZV_ERR_ZELTOOLS_INIT (with its message) for another FIFO or ZMM. */
ZV_status ZVUI_GetFifoRegs(ZV_U32 chip, ZV_U32 fifo, ZV_U32 zmm, ZV_U32 *start, ZV_U32 *end, ZV_U32 *counter,
                           ZV_U32 *max);

/* The corruption check's base or offset of FIFO 8-15 of ZMM n (0-3).
   ZV_ERR_ZELTOOLS_INIT (with its message) for another FIFO or ZMM. */
ZV_status ZVUI_ChangeDebugFifoBaseRegs(ZV_U32 chip, ZV_U32 fifo, ZV_U32 zmm, ZV_U32 value);
ZV_status ZVUI_ChangeDebugFifoOffsetRegs(ZV_U32 chip, ZV_U32 fifo, ZV_U32 zmm, ZV_U32 value);

/* Prints ZMM n's corruption latch. */
void ZVUI_CheckFifoErrorRegisters(ZV_U32 chip, ZV_U32 zmm);

/* Prints a chip's ECC counters as "ecc" does. */
void ZVUI_PrintEcc(ZV_U32 chip, const ZVU_ecc_data *record);

#ifdef __cplusplus
}
#endif

#endif
