/*
 * ZMM register accessors and the TRS command-word builders: one register
 * access each, on the ZMM's register block.
 */
#include "hardware/zelvane3/zvi_hw_zmm_reg.h"
#include "zvl_access.h"

using zvi::zmm::fifo_reg;

extern "C" {

ZV_U32 ZVI_ZmmHostCommandTrsWriteCmdPrepare(ZV_U32 t) { return zvi::zmm::trs_write(t); }
ZV_U32 ZVI_ZmmHostCommandTrsReadCmdPrepare(ZV_U32 t) { return zvi::zmm::trs_read(t); }

void ZVI_ZmmFifoStartSet(uintptr_t block, ZV_U32 f, ZV_U32 value)
{
    ZVL_RegWrite32(block + fifo_reg(ZVI_ZMM_FIFO_START, f), value);
}

void ZVI_ZmmFifoEndSet(uintptr_t block, ZV_U32 f, ZV_U32 value)
{
    ZVL_RegWrite32(block + fifo_reg(ZVI_ZMM_FIFO_END, f), value);
}

void ZVI_ZmmFifoCounterSet(uintptr_t block, ZV_U32 f, ZV_U32 value)
{
    ZVL_RegWrite32(block + fifo_reg(ZVI_ZMM_FIFO_COUNTER, f), value);
}

void ZVI_ZmmFifoCounterGet(ZV_U32 *value, uintptr_t block, ZV_U32 f)
{
    *value = ZVL_RegRead32(block + fifo_reg(ZVI_ZMM_FIFO_COUNTER, f));
}

void ZVI_ZmmFifoMaxSet(uintptr_t block, ZV_U32 f, ZV_U32 value)
{
    ZVL_RegWrite32(block + fifo_reg(ZVI_ZMM_FIFO_MAX, f), value);
}

void ZVI_ZmmIqStartSet(uintptr_t block, ZV_U32 q, ZV_U32 value)
{
    ZVL_RegWrite32(block + fifo_reg(ZVI_ZMM_IQ_START, q), value);
}

void ZVI_ZmmIqTempSet(uintptr_t block, ZV_U32 q, ZV_U32 value)
{
    ZVL_RegWrite32(block + fifo_reg(ZVI_ZMM_IQ_CURRENT, q), value);
}

void ZVI_ZmmIqEndSet(uintptr_t block, ZV_U32 q, ZV_U32 value)
{
    ZVL_RegWrite32(block + fifo_reg(ZVI_ZMM_IQ_END, q), value);
}

void ZVI_ZmmFerSet(uintptr_t block, ZV_U32 r, ZV_U32 value) { ZVL_RegWrite32(block + fifo_reg(ZVI_ZMM_FER, r), value); }

void ZVI_ZmmFerGet(ZV_U32 *value, uintptr_t block, ZV_U32 r)
{
    *value = ZVL_RegRead32(block + fifo_reg(ZVI_ZMM_FER, r));
}

void ZVI_ZmmFfrSet(uintptr_t block, ZV_U32 r, ZV_U32 value) { ZVL_RegWrite32(block + fifo_reg(ZVI_ZMM_FFR, r), value); }

void ZVI_ZmmFfrGet(ZV_U32 *value, uintptr_t block, ZV_U32 r)
{
    *value = ZVL_RegRead32(block + fifo_reg(ZVI_ZMM_FFR, r));
}

void ZVI_ZmmHcrRegSet(uintptr_t block, ZV_U32 value) { ZVL_RegWrite32(block + ZVI_ZMM_HCR_DATA, value); }

void ZVI_ZmmHcrRegGet(ZV_U32 *value, uintptr_t block) { *value = ZVL_RegRead32(block + ZVI_ZMM_HCR_DATA); }

void ZVI_ZmmHcrAddrSet(uintptr_t block, ZV_U32 value) { ZVL_RegWrite32(block + ZVI_ZMM_HCR_ADDRESS, value); }

void ZVI_ZmmHcrAddrGet(ZV_U32 *value, uintptr_t block) { *value = ZVL_RegRead32(block + ZVI_ZMM_HCR_ADDRESS); }

void ZVI_ZmmHcrCmdSet(uintptr_t block, ZV_U32 value) { ZVL_RegWrite32(block + ZVI_ZMM_HCR_COMMAND, value); }

void ZVI_ZmmHcrCmdGet(ZV_U32 *value, uintptr_t block) { *value = ZVL_RegRead32(block + ZVI_ZMM_HCR_COMMAND); }

} // extern "C"
