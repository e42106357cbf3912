/*
 * Transmit enable and disable of packet channels: one request to the packet
 * scheduling unit (PSU) of the firmware per call, through the PSU transmit
 * mailbox (the first 14 bytes of the chip's host-command parameter block)
 * and a host command whose word names the channel's serial, the kind of
 * port, the memory bus of the FTD area and, for a disable, what to do.
 *
 *   idle (busy word bit 15 clear)
 *     --enable/disable: index, FTD, [second value, QAT index], busy 0x8000
 *       last, host command 0x2A...--> busy
 *   busy --the firmware takes the request (clears bit 15)--> idle
 *
 * Invariants:
 *  1. Nothing is written to the mailbox while its busy bit is set: a request
 *     waits at most 5,000 polls of one microsecond, then fails with
 *     ZV_ERR_PREVIOUS_HOST_CMD_FAILED and the mailbox is left as it was.
 *  2. Every other mailbox word is stored, and a release fence passed, before
 *     the busy word: the firmware never sees a busy mailbox half written.
 *  3. A request the driver cannot name (unknown port or device kind, a
 *     bundle without PSU command, a G.bond group without the G.bond module)
 *     fails with ZV_ERR_ZDRV before anything is written.
 *  4. The functions keep no state; callers hold the registry lock and mark
 *     the channel enabled or disabled after a successful return.
 */
#ifndef ZVI_PKT_TX_H
#define ZVI_PKT_TX_H

#include <stdint.h>

#include "core/zvi_packet_tables.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_memory_map;
struct ZVI_channel_record;

/* Command words. */
#define ZVI_PSU_TX_ENABLE 0x2A000000u  /* | bus << 16 | kind bits | serial << 8 */
#define ZVI_PSU_TX_DISABLE 0x2A040000u /* | code << 3 | redirect | bus << 16 | kind bits | serial << 8 */
#define ZVI_PSU_TX_FTD_VBUS 14u        /* virtual bus of the FTD area: its physical bus goes in bits 23-16 */
#define ZVI_PSU_MAILBOX_BYTES 14u
#define ZVI_PSU_MAILBOX_BUSY 0x8000u   /* busy word: the firmware has not taken the request */

/* The channel's transmit starts: its FTD (chip address) handed to the PSU.
   The channel record gives the device (its handle's index d), the port
   number (state bits 25-8) and, on a redirecting disable, the queue address
   table index; the device record of entry d its type and, where the port
   kind needs one, its PHY number (multichannel devices: their line number,
   kept in the same word).
   @return ZV_ERR_ZDRV without the chip's registry, memory map or
           host-command parameter block, for a request no command word names
           (invariant 3) or a device record the row needs and the entry lacks
   @return ZV_ERR_PREVIOUS_HOST_CMD_FAILED when the mailbox stays busy
   @return the failures of ZVI_Limits, ZVI_HwSerialId, ZVI_HwSerialIndex and
           ZVI_HostCommand (after a failing host command the mailbox keeps the
           request) */
ZV_status ZVI_IssueFtdTxEnable(ZV_U32 chip, struct ZVI_memory_map *memory, struct ZVI_channel_record *record,
                               ZV_U32 ftd);

/* The channel's transmit stops (code: ZVI_PSU_TX_DISABLE_*). With redirect
   1 the second value (the FTD or queue that takes over) and the channel's
   queue address table index go into the mailbox too; with 0 those words are
   left as they are. @return as ZVI_IssueFtdTxEnable */
ZV_status ZVI_IssueFtdTxDisable(ZV_U32 chip, struct ZVI_memory_map *memory, struct ZVI_channel_record *record,
                                ZV_U32 code, ZV_U32 ftd, ZV_U8 redirect, ZV_U32 second);

/* Waits for bit 15 of the mailbox's busy word (host address) to clear: at
   once, or within 5,000 polls of ZVL_Delay(1).
   @return ZV_ERR_PREVIOUS_HOST_CMD_FAILED when it stays set */
ZV_status ZVI_PsuTxHostCmdCheck(uintptr_t mailbox);

/* The same wait on bit 31 of a big-endian 32-bit word of chip memory (a
   host-command parameter block's first word).
   @return ZV_ERR_PREVIOUS_HOST_CMD_FAILED when it stays set */
ZV_status ZVI_EnetTxHostCmdCheck(uintptr_t word);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::psu_mailbox {

/* The PSU transmit mailbox, big-endian. The u16 words at 0x00, 0x02 and
   0x0C are written as halfwords: the busy word alone, and last. */
constexpr uint32_t kBusy = 0x00;  /* u16: 0x8000 written last; the firmware clears bit 15 (RW) */
constexpr uint32_t kIndex = 0x02; /* u16: the channel's line within the serial (W) */
struct Ftd : zvl::Reg<Ftd, 0x04> {};       /* chip address of the channel's FTD (W) */
struct Second : zvl::Reg<Second, 0x08> {}; /* redirecting disable: the FTD or queue that takes over (W) */
constexpr uint32_t kQat = 0x0C;   /* u16, redirecting disable: the channel's queue address table index (W) */
static_assert(kQat + 2 == ZVI_PSU_MAILBOX_BYTES);

} // namespace zvi::psu_mailbox
#endif

#endif
