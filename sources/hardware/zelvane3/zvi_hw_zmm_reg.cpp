/*
 * ZMM register accessors and the TRS command-word builders: one register
 * access each, on the ZMM's register block, through the registers of zvi::zmm.
 */
#include "hardware/zelvane3/zvi_hw_zmm_reg.h"
#include "zvl_access.h"

using namespace zvi::zmm;

extern "C" {

// The busy bit is not part of the word, so the issuer must OR it in. TRS 5 gives 0x48000000 | 5 <<
// 20 = 0x48500000.
ZV_U32 ZVI_ZmmHostCommandTrsWriteCmdPrepare(ZV_U32 t) { return trs_write(t); }
ZV_U32 ZVI_ZmmHostCommandTrsReadCmdPrepare(ZV_U32 t) { return trs_read(t); }

// An f of 64 would land at 0x100, the end register of FIFO 0, so f must stay below 64.
void ZVI_ZmmFifoStartSet(uintptr_t block, ZV_U32 f, ZV_U32 value) { FifoStart::write(block, f, value); }
void ZVI_ZmmFifoEndSet(uintptr_t block, ZV_U32 f, ZV_U32 value) { FifoEnd::write(block, f, value); }
// Touches no flag word; FER and FFR have to be written separately to agree with the new count.
void ZVI_ZmmFifoCounterSet(uintptr_t block, ZV_U32 f, ZV_U32 value) { FifoCounter::write(block, f, value); }
void ZVI_ZmmFifoCounterGet(ZV_U32 *value, uintptr_t block, ZV_U32 f) { *value = FifoCounter::read(block, f); }
void ZVI_ZmmFifoMaxSet(uintptr_t block, ZV_U32 f, ZV_U32 value) { FifoMax::write(block, f, value); }

void ZVI_ZmmIqStartSet(uintptr_t block, ZV_U32 q, ZV_U32 value) { IqStart::write(block, q, value); }
// Writes the queue's write pointer at 0x410 + 4q.
void ZVI_ZmmIqTempSet(uintptr_t block, ZV_U32 q, ZV_U32 value) { IqCurrent::write(block, q, value); }
void ZVI_ZmmIqEndSet(uintptr_t block, ZV_U32 q, ZV_U32 value) { IqEnd::write(block, q, value); }

// Replaces the flags of 32 FIFOs at once, so the caller supplies the other 31 bits unchanged. FIFO
// 37 is bit 5 of word r = 1, at 0x444.
void ZVI_ZmmFerSet(uintptr_t block, ZV_U32 r, ZV_U32 value) { Fer::write(block, r, value); }
void ZVI_ZmmFerGet(ZV_U32 *value, uintptr_t block, ZV_U32 r) { *value = Fer::read(block, r); }
void ZVI_ZmmFfrSet(uintptr_t block, ZV_U32 r, ZV_U32 value) { Ffr::write(block, r, value); }
void ZVI_ZmmFfrGet(ZV_U32 *value, uintptr_t block, ZV_U32 r) { *value = Ffr::read(block, r); }

void ZVI_ZmmHcrRegSet(uintptr_t block, ZV_U32 value) { HcrData::write(block, value); }
void ZVI_ZmmHcrRegGet(ZV_U32 *value, uintptr_t block) { *value = HcrData::read(block); }
void ZVI_ZmmHcrAddrSet(uintptr_t block, ZV_U32 value) { HcrAddress::write(block, value); }
void ZVI_ZmmHcrAddrGet(ZV_U32 *value, uintptr_t block) { *value = HcrAddress::read(block); }
// Written last, since a value with the busy bit starts the command on the data and address already
// loaded.
void ZVI_ZmmHcrCmdSet(uintptr_t block, ZV_U32 value) { HcrCommand::write(block, value); }
// Bits 1-0 are a result only once busy reads 0.
void ZVI_ZmmHcrCmdGet(ZV_U32 *value, uintptr_t block) { *value = HcrCommand::read(block); }

} // extern "C"
