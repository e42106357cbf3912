/*
 * The ZMM register block and the host-command words.
 *
 * Each memory bus n (0 parameter, 1 packet, 2 internal, 3 host) has a memory
 * manager, the ZMM, whose block sits at ZVI_HwZmmBase(window, n). Byte offsets
 * below are from the block; every register is a 32-bit word.
 *
 * A host command is three words: the command word (bit 31 busy, bits 1-0 the
 * result after completion), a data word and an address word. The builders
 * below give the command words; the number fields (FIFO, TRS, bit, group) are
 * declared once in zvi::zmm and never shifted by hand elsewhere.
 *
 * Invariants:
 *  1. An accessor is one register access, nothing else; the index arguments
 *     are not checked here (the callers in zvi_hw_zmm check them).
 *  2. A builder's number field is masked to its width; callers refuse numbers
 *     that do not fit before they build a word.
 */
#ifndef ZVI_HW_ZMM_REG_H
#define ZVI_HW_ZMM_REG_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- register map ---------------------------------------------------------- */

#define ZVI_ZMM_FIFO_START 0x000u     /* [64] bus address of FIFO f's first element */
#define ZVI_ZMM_FIFO_END 0x100u       /* [64] FIFO f's last element */
#define ZVI_ZMM_FIFO_COUNTER 0x200u   /* [64] fill counter (readable) */
#define ZVI_ZMM_FIFO_MAX 0x300u       /* [64] capacity */
#define ZVI_ZMM_IQ_START 0x400u       /* [4] event queue q's first entry */
#define ZVI_ZMM_IQ_CURRENT 0x410u     /* [4] write pointer, maintained by the chip */
#define ZVI_ZMM_IQ_END 0x420u         /* [4] event queue q's last entry */
#define ZVI_ZMM_OVERRUN_CLEAR 0x43Cu  /* write 1 << q: clears queue q's overrun */
#define ZVI_ZMM_FER 0x440u            /* [2] empty flags: bit f & 31 of word f >> 5 */
#define ZVI_ZMM_FFR 0x448u            /* [2] full flags, same layout */
#define ZVI_ZMM_HCR_DATA 0x450u       /* data operand in, register result out */
#define ZVI_ZMM_HCR_ADDRESS 0x454u    /* address operand in, element out after a get */
#define ZVI_ZMM_HCR_COMMAND 0x458u    /* command word; bit 31 busy, bits 1-0 result */
#define ZVI_ZMM_PROTECT_START 0x480u  /* + 4f, FIFOs 8-15: start >> 4 */
#define ZVI_ZMM_PROTECT_SIZE 0x4C0u   /* + 4f, FIFOs 8-15: (end - start) >> 4 */

#define ZVI_ZMM_FIFOS 64u
#define ZVI_ZMM_IQS 4u
#define ZVI_ZMM_FLAG_WORDS 2u
#define ZVI_ZMM_PROTECTED_FIRST 8u
#define ZVI_ZMM_PROTECTED_LAST 15u

/* ---- host-command words ----------------------------------------------------- */

#define ZVI_ZMM_CMD_BUSY 0x80000000u
#define ZVI_ZMM_CMD_RESULT_MASK 0x3u
#define ZVI_ZMM_RESULT_FULL_OR_EMPTY 1u /* a put found the FIFO full, a get empty */

#define ZVI_ZMM_CMD_FIFO_PUT 0x40000000u       /* | f << 20; address = element */
#define ZVI_ZMM_CMD_FIFO_GET 0x38000000u       /* | f << 20; out: address, data = fill */
#define ZVI_ZMM_CMD_FIFO_GROUP_GET 0x30000000u /* | (f >> 2) << 22; out: address */
#define ZVI_ZMM_CMD_TRS_WRITE 0x48000000u      /* | t << 20; address = image */
#define ZVI_ZMM_CMD_TRS_READ 0x50000000u       /* | t << 20; address = destination */
#define ZVI_ZMM_CMD_BIT_SET 0x10000000u        /* | b << 20; 8-byte-aligned address */
#define ZVI_ZMM_CMD_BIT_CLEAR 0x18000000u      /* | b << 20 */
#define ZVI_ZMM_CMD_AND_MASK 0x22200000u       /* data = mask */
#define ZVI_ZMM_CMD_INCREMENT16 0x00400000u
#define ZVI_ZMM_CMD_INCREMENT32 0x00600000u
#define ZVI_ZMM_CMD_DECREMENT16 0x08400000u
#define ZVI_ZMM_CMD_DECREMENT32 0x08600000u
#define ZVI_ZMM_CMD_SWAP 0x28300000u           /* data = new value */

#define ZVI_ZMM_TRS_BYTES 1024u

/* The two TRS command words. */
ZV_U32 ZVI_ZmmHostCommandTrsWriteCmdPrepare(ZV_U32 t);
ZV_U32 ZVI_ZmmHostCommandTrsReadCmdPrepare(ZV_U32 t);

/* ---- accessors: block = the ZMM's register block -------------------------------- */

void ZVI_ZmmFifoStartSet(uintptr_t block, ZV_U32 f, ZV_U32 value);
void ZVI_ZmmFifoEndSet(uintptr_t block, ZV_U32 f, ZV_U32 value);
void ZVI_ZmmFifoCounterSet(uintptr_t block, ZV_U32 f, ZV_U32 value);
void ZVI_ZmmFifoCounterGet(ZV_U32 *value, uintptr_t block, ZV_U32 f);
void ZVI_ZmmFifoMaxSet(uintptr_t block, ZV_U32 f, ZV_U32 value);
void ZVI_ZmmIqStartSet(uintptr_t block, ZV_U32 q, ZV_U32 value);
void ZVI_ZmmIqTempSet(uintptr_t block, ZV_U32 q, ZV_U32 value); /* IQ current */
void ZVI_ZmmIqEndSet(uintptr_t block, ZV_U32 q, ZV_U32 value);
void ZVI_ZmmFerSet(uintptr_t block, ZV_U32 r, ZV_U32 value);
void ZVI_ZmmFerGet(ZV_U32 *value, uintptr_t block, ZV_U32 r);
void ZVI_ZmmFfrSet(uintptr_t block, ZV_U32 r, ZV_U32 value);
void ZVI_ZmmFfrGet(ZV_U32 *value, uintptr_t block, ZV_U32 r);
void ZVI_ZmmHcrRegSet(uintptr_t block, ZV_U32 value);
void ZVI_ZmmHcrRegGet(ZV_U32 *value, uintptr_t block);
void ZVI_ZmmHcrAddrSet(uintptr_t block, ZV_U32 value);
void ZVI_ZmmHcrAddrGet(ZV_U32 *value, uintptr_t block);
void ZVI_ZmmHcrCmdSet(uintptr_t block, ZV_U32 value);
void ZVI_ZmmHcrCmdGet(ZV_U32 *value, uintptr_t block);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::zmm {

/* Number fields of the command word. */
constexpr zvl::Field kCmdFifo{0, 20, 6};   /* put, get: FIFO 0-63 */
constexpr zvl::Field kCmdGroup{0, 22, 4};  /* group get: group of four FIFOs, 0-15 */
constexpr zvl::Field kCmdTrs{0, 20, 6};    /* TRS write, read: TRS 0-63 */
constexpr zvl::Field kCmdBit{0, 20, 6};    /* bit set, clear: bit 0-63 of the double word */
constexpr zvl::Field kCmdResult{0, 0, 2};  /* after completion */
constexpr zvl::Field kCmdBusy{0, 31, 1};

constexpr ZV_U32 fifo_put(ZV_U32 f) { return ZVI_ZMM_CMD_FIFO_PUT | kCmdFifo.of(f); }
constexpr ZV_U32 fifo_get(ZV_U32 f) { return ZVI_ZMM_CMD_FIFO_GET | kCmdFifo.of(f); }
constexpr ZV_U32 fifo_group_get(ZV_U32 f) { return ZVI_ZMM_CMD_FIFO_GROUP_GET | kCmdGroup.of(f >> 2); }
constexpr ZV_U32 trs_write(ZV_U32 t) { return ZVI_ZMM_CMD_TRS_WRITE | kCmdTrs.of(t); }
constexpr ZV_U32 trs_read(ZV_U32 t) { return ZVI_ZMM_CMD_TRS_READ | kCmdTrs.of(t); }
constexpr ZV_U32 bit_set(ZV_U32 b) { return ZVI_ZMM_CMD_BIT_SET | kCmdBit.of(b); }
constexpr ZV_U32 bit_clear(ZV_U32 b) { return ZVI_ZMM_CMD_BIT_CLEAR | kCmdBit.of(b); }

static_assert(fifo_put(5) == 0x40500000u);
static_assert(fifo_get(63) == 0x3BF00000u);
static_assert(fifo_group_get(13) == 0x30C00000u);
static_assert(bit_set(35) == 0x12300000u);

/* Register f of a 64-entry array, word r of the flag pairs. */
constexpr uintptr_t fifo_reg(ZV_U32 array, ZV_U32 f) { return array + 4u * f; }

} // namespace zvi::zmm
#endif

#endif
