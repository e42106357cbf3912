/*
 * The ZMM register block and the host-command words.
 *
 * Each memory bus n (0 parameter, 1 packet, 2 internal, 3 host) has a memory
 * manager, the ZMM, whose block sits at ZVI_HwZmmBase(window, n). Byte offsets
 * below are from the block; every register is a 32-bit word.
 *
 * A host command is three words: the command word (busy while it runs, its
 * result after completion), a data word and an address word. The registers
 * and their fields are declared once in zvi::zmm; the builders below give the
 * command words from an operation and its number field (FIFO, TRS, bit or
 * group).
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

/* ---- register map (byte offsets; the registers are zvi::zmm below) --------- */

#define ZVI_ZMM_FIFO_START 0x000u
#define ZVI_ZMM_FIFO_END 0x100u
#define ZVI_ZMM_FIFO_COUNTER 0x200u
#define ZVI_ZMM_FIFO_MAX 0x300u
#define ZVI_ZMM_IQ_START 0x400u
#define ZVI_ZMM_IQ_CURRENT 0x410u
#define ZVI_ZMM_IQ_END 0x420u
#define ZVI_ZMM_OVERRUN_CLEAR 0x43Cu
#define ZVI_ZMM_FER 0x440u
#define ZVI_ZMM_FFR 0x448u
#define ZVI_ZMM_HCR_DATA 0x450u
#define ZVI_ZMM_HCR_ADDRESS 0x454u
#define ZVI_ZMM_HCR_COMMAND 0x458u
#define ZVI_ZMM_PROTECT_START 0x480u
#define ZVI_ZMM_PROTECT_SIZE 0x4C0u

#define ZVI_ZMM_FIFOS 64u
#define ZVI_ZMM_IQS 4u
#define ZVI_ZMM_FLAG_WORDS 2u
#define ZVI_ZMM_PROTECTED_FIRST 8u
#define ZVI_ZMM_PROTECTED_LAST 15u

/* ---- host-command words ----------------------------------------------------- */

#define ZVI_ZMM_CMD_BUSY 0x80000000u
#define ZVI_ZMM_CMD_RESULT_MASK 0x3u
#define ZVI_ZMM_RESULT_FULL_OR_EMPTY 1u /* a put found the FIFO full, a get empty */
#define ZVI_ZMM_RESULT_BAD_ADDRESS 2u   /* the address lies outside the ZMM's bus */

/* Operations; the number field of each is named in zvi::zmm::HcrCommand. */
#define ZVI_ZMM_CMD_FIFO_PUT 0x40000000u       /* | FIFO; address = element */
#define ZVI_ZMM_CMD_FIFO_GET 0x38000000u       /* | FIFO; out: address, data = fill */
#define ZVI_ZMM_CMD_FIFO_GROUP_GET 0x30000000u /* | group; out: address */
#define ZVI_ZMM_CMD_TRS_WRITE 0x48000000u      /* | TRS; address = image */
#define ZVI_ZMM_CMD_TRS_READ 0x50000000u       /* | TRS; address = destination */
#define ZVI_ZMM_CMD_BIT_SET 0x10000000u        /* | bit; 8-byte-aligned address */
#define ZVI_ZMM_CMD_BIT_CLEAR 0x18000000u      /* | bit */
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

/* ---- the registers of a ZMM, from its block (ZVI_HwZmmBase) ------------------ */

struct FifoStart : zvl::Reg<FifoStart, ZVI_ZMM_FIFO_START, zvl::RW, ZVI_ZMM_FIFOS> {};       /* [f] first element */
struct FifoEnd : zvl::Reg<FifoEnd, ZVI_ZMM_FIFO_END, zvl::RW, ZVI_ZMM_FIFOS> {};             /* [f] last element */
struct FifoCounter : zvl::Reg<FifoCounter, ZVI_ZMM_FIFO_COUNTER, zvl::RW, ZVI_ZMM_FIFOS> {}; /* [f] fill counter */
struct FifoMax : zvl::Reg<FifoMax, ZVI_ZMM_FIFO_MAX, zvl::RW, ZVI_ZMM_FIFOS> {};             /* [f] capacity */
struct IqStart : zvl::Reg<IqStart, ZVI_ZMM_IQ_START, zvl::RW, ZVI_ZMM_IQS> {};               /* [q] first entry */
struct IqCurrent : zvl::Reg<IqCurrent, ZVI_ZMM_IQ_CURRENT, zvl::RW, ZVI_ZMM_IQS> {};          /* [q] write pointer */
struct IqEnd : zvl::Reg<IqEnd, ZVI_ZMM_IQ_END, zvl::RW, ZVI_ZMM_IQS> {};                     /* [q] last entry */

struct OverrunClear : zvl::Reg<OverrunClear, ZVI_ZMM_OVERRUN_CLEAR, zvl::W1C> { /* overrun clear (W1C) */
    static constexpr Fields queue{0, 1, ZVI_ZMM_IQS, 1};                          /* event queue q */
};
static_assert(OverrunClear::queue[3].mask() == 0x8u && OverrunClear::queue.well_formed());

/* Empty and full flags: FIFO 32 r + k at bit k of word r. */
struct Fer : zvl::Reg<Fer, ZVI_ZMM_FER, zvl::RW, ZVI_ZMM_FLAG_WORDS> { /* [r] empty flags (RW) */
    static constexpr Fields fifo{0, 1, 32, 1};                           /* 1 while the FIFO is empty */
};
struct Ffr : zvl::Reg<Ffr, ZVI_ZMM_FFR, zvl::RW, ZVI_ZMM_FLAG_WORDS> { /* [r] full flags (RW) */
    static constexpr Fields fifo{0, 1, 32, 1};                           /* 1 while the FIFO is full */
};
static_assert(Fer::at(1) == 0x444u && Fer::fifo[31].mask() == 0x80000000u && Ffr::fifo.well_formed());

struct HcrData : zvl::Reg<HcrData, ZVI_ZMM_HCR_DATA> {};          /* data operand in, register result out (RW) */
struct HcrAddress : zvl::Reg<HcrAddress, ZVI_ZMM_HCR_ADDRESS> {}; /* address operand in, element out (RW) */

struct HcrCommand : zvl::Reg<HcrCommand, ZVI_ZMM_HCR_COMMAND> { /* command word (RW) */
    static constexpr Field result{0, 2};                          /* after completion */
    static constexpr Field fifo{20, 6};                           /* put, get: FIFO 0-63 */
    static constexpr Field trs{20, 6};                            /* TRS write, read: TRS 0-63 */
    static constexpr Field bit{20, 6};                            /* bit set, clear: bit 0-63 of the double word */
    static constexpr Field group{22, 4};                          /* group get: group of four FIFOs, 0-15 */
    static constexpr Field busy{31, 1};                           /* set by the issuer, cleared by the ZMM */
};
static_assert(HcrCommand::busy.mask() == ZVI_ZMM_CMD_BUSY && HcrCommand::result.mask() == ZVI_ZMM_CMD_RESULT_MASK);

/* Corruption protection of FIFOs 8-15 (word f of each array), in 16-byte units. */
struct ProtectStart : zvl::Reg<ProtectStart, ZVI_ZMM_PROTECT_START, zvl::RW, ZVI_ZMM_PROTECTED_LAST + 1> {};
struct ProtectSize : zvl::Reg<ProtectSize, ZVI_ZMM_PROTECT_SIZE, zvl::RW, ZVI_ZMM_PROTECTED_LAST + 1> {};
static_assert(ProtectStart::at(ZVI_ZMM_PROTECTED_FIRST) == 0x4A0u && ProtectSize::at(ZVI_ZMM_PROTECTED_LAST) == 0x4FCu);

/* ---- command words ------------------------------------------------------------ */

constexpr ZV_U32 fifo_put(ZV_U32 f) { return ZVI_ZMM_CMD_FIFO_PUT | HcrCommand::fifo.of(f); }
constexpr ZV_U32 fifo_get(ZV_U32 f) { return ZVI_ZMM_CMD_FIFO_GET | HcrCommand::fifo.of(f); }
constexpr ZV_U32 fifo_group_get(ZV_U32 f) { return ZVI_ZMM_CMD_FIFO_GROUP_GET | HcrCommand::group.of(f / 4); }
constexpr ZV_U32 trs_write(ZV_U32 t) { return ZVI_ZMM_CMD_TRS_WRITE | HcrCommand::trs.of(t); }
constexpr ZV_U32 trs_read(ZV_U32 t) { return ZVI_ZMM_CMD_TRS_READ | HcrCommand::trs.of(t); }
constexpr ZV_U32 bit_set(ZV_U32 b) { return ZVI_ZMM_CMD_BIT_SET | HcrCommand::bit.of(b); }
constexpr ZV_U32 bit_clear(ZV_U32 b) { return ZVI_ZMM_CMD_BIT_CLEAR | HcrCommand::bit.of(b); }

static_assert(fifo_put(5) == 0x40500000u);
static_assert(fifo_get(63) == 0x3BF00000u);
static_assert(fifo_group_get(13) == 0x30C00000u);
static_assert(bit_set(35) == 0x12300000u);

} // namespace zvi::zmm
#endif

#endif
