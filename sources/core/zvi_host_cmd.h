/*
 * Host commands: the one register pair per chip through which the driver asks
 * the firmware to act now, the DMA command built on it, and ZV_HostCommand.
 *
 * The pair lies in the register block of the TGU that the system commit's
 * resource allocation assigns to host commands (the record's `tgu`, 0x6200 +
 * 32 T from the register window): word 0 the data, word 1 the command with
 * its busy bit (zvi::host_cmd below). The record itself, with its parameter
 * and DMA blocks in chip memory, is made by system init and commit
 * (core/objects/zvi_objects_init.h, zvi_objects_commit.h).
 *
 *   system init   record installed, TGU unset (0xDEFACED4)
 *   commit        TGU assigned, then the parameter and DMA blocks
 *   run time      ZVI_HostCommand (callers hold the registry lock)
 *
 * Invariants:
 *  1. Every wait is bounded: at most 5,000 polls with a one-microsecond delay
 *     each, before writing (an earlier command still running) and after.
 *  2. The data word is written before the command word; nothing is written
 *     while the busy bit is set, nor to a chip whose pair is not assigned.
 *  3. The DMA block's control word carries its own busy bit: a DMA command is
 *     issued only once the previous one has cleared it.
 */
#ifndef ZVI_HOST_CMD_H
#define ZVI_HOST_CMD_H

#include <stdint.h>

#include "zdrv_host_cmd.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_HOST_CMD_POLLS 5000u     /* one-microsecond polls per wait */
#define ZVI_HOST_CMD_BUSY 0x80000000u
#define ZVI_HOST_CMD_DMA 0x8E000102u /* | DMA bus << 2 */
#define ZVI_HOST_CMD_DMA_BUSES 4u

/* Issues one command on the chip's pair and waits for the firmware to clear
   its busy bit. Results, where a command has any, are read by the caller
   afterwards. The caller holds the registry lock.
   @return ZV_OK
   @return ZV_ERR_ZDRV when the chip has no host-command record or its pair
           is not assigned (TGU unset or beyond the 16 TGUs); nothing written
   @return ZV_ERR_RIF_BUS_UNINITIALIZED without a register window
   @return ZV_ERR_PREVIOUS_HOST_CMD_FAILED when an earlier command still runs
           after 5,000 polls; nothing written
   @return ZV_ERR_HOST_CMD_FAILED when this command still runs after 5,000
           polls (it stays in the register) */
ZV_status ZVI_HostCommand(ZV_U32 chip, ZV_U32 command, ZV_U32 data);

/* Waits for bit 31 of the control word of the DMA block at host address
   `block` to clear (5,000 one-microsecond polls at most).
   @return ZV_OK
   @return ZV_ERR_HOST_CMD_FAILED (issued non-zero: the command just issued
           did not finish) or ZV_ERR_PREVIOUS_HOST_CMD_FAILED (issued 0: an
           earlier command still runs) */
ZV_status ZVI_DmaHostCmdComplete(uintptr_t block, ZV_U32 issued);

/* The DMA command (ZV_HostCommand 9): waits for the chip's previous transfer;
   with p2 = 0 that is all; else copies p1-p3 into the DMA block, marks it
   busy, issues 0x8E000102 | bus << 2 with the block's bus address and waits
   for the transfer. The caller holds the registry lock.
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_BAD_BUS_NUMBER for a bus above 3
   @return ZV_ERR_ZDRV before the commit made the DMA block
   @return the waits' and ZVI_HostCommand's failures */
ZV_status ZVI_DmaHostCmd(const ZV_cmd_dma *record);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::host_cmd {

/* ---- the pair, from the host-command TGU's register block (ZVI_HwTguBase) ---- */

struct Data : zvl::Reg<Data, 0x0> {}; /* the command's argument (RW), written first */

struct Command : zvl::Reg<Command, 0x4> { /* (RW) */
    static constexpr Field code{0, 31};   /* the command */
    static constexpr Field busy{31, 1};   /* set with the command; the firmware clears it when done */
};
static_assert(Command::pack(Command::busy(1), Command::code(0x0E000102u | 3u << 2)) == 0x8E00010Eu);

/* ---- the DMA block, in chip memory (16 bytes) ----------------------------------- */

struct DmaParam : zvl::Reg<DmaParam, 0x0, zvl::RW, 3> {}; /* the three parameter words */
struct DmaControl : zvl::Reg<DmaControl, 0xC> {           /* (RW) */
    static constexpr Field busy{31, 1};                   /* set by the host, cleared by the firmware */
};
static_assert(DmaControl::offset == 12 && DmaParam::offset == 0);

} // namespace zvi::host_cmd
#endif

#endif
