/*
 * The Ethernet host-command mailbox: FIFO put, FIFO flush and software put
 * of Ethernet transmit channels (and the PTP FIFO flush of a device
 * disable), each one firmware host command whose parameters lie in a
 * 16-byte mailbox in chip memory that the system commit allocates with the
 * host-command area (ZVI_host_cmd_record::enet_mailbox).
 *
 *   word  FIFO put / flush                       software put
 *   0     busy | code << 16 | FIFO (code 1, 15)  busy | 0x8000 | slot << 11 | bus of virtual bus 14
 *   1     data word                              data word
 *   2     0                                      (channel - group's first) x 32 + group's queue base
 *   3     further data word                      unchanged
 *
 * Invariants:
 *  1. Every command first waits for bit 31 of word 0 to clear (the firmware
 *     has taken the previous one): at most 5,000 polls of one microsecond.
 *  2. Word 0, with its busy bit, is written last.
 *  3. After a put or flush, bits 29-30 of word 0 are the firmware's refusal;
 *     the software put's answer is only the host command's.
 *  4. Callers hold the registry lock.
 */
#ifndef ZVI_HW_ENET_HOST_CMD_H
#define ZVI_HW_ENET_HOST_CMD_H

#include "zdrv_host_cmd.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The FIFO command record: handle (a transmit channel, or a word carrying
   only a chip in handle position), data word, software-queue slot, further
   data word, FIFO number (low 16 bits). */
typedef ZV_cmd_hspi_fifo ZVI_enet_host_cmd;

/* Kinds of ZVI_HwEnetHostCommands. */
#define ZVI_ENET_HOST_CMD_FLUSH 1u
#define ZVI_ENET_HOST_CMD_SW_PUT 3u
#define ZVI_ENET_HOST_CMD_FIFO_PUT 31u

/* Host-command words the mailbox commands send (with the mailbox's bus address). */
#define ZVI_ENET_HOST_CMD_FIFO 0x3E000002u /* | code << 8: 0x3E000102 put, 0x3E000F02 flush */
#define ZVI_ENET_HOST_CMD_FIFO_PUT_CODE 1u
#define ZVI_ENET_HOST_CMD_FIFO_FLUSH_CODE 15u
#define ZVI_ENET_HOST_CMD_SW_PUT_WORD 0x30030002u

/* One mailbox command of `kind`.
   @return ZV_OK, or the host command's failure
   @return ZV_ERR_ZDRV without the registry lock, for a chip the driver does
           not have, before the commit made the mailbox, or (software put)
           for a channel without a port group
   @return ZV_ERR_UNSUPPORTED_COMMAND for another kind
   @return ZV_ERR_PREVIOUS_HOST_CMD_FAILED when the firmware has not taken
           the previous mailbox command after 5,000 polls (nothing written)
   @return ZV_ERR_HOST_CMD_FAILED when the firmware refused a put or flush
           (word 0 bits 29-30) */
ZV_status ZVI_HwEnetHostCommands(const ZVI_enet_host_cmd *record, ZV_U32 kind);
/* Its three entries: flush the record's FIFO (ZV_HostCommand 11, a channel
   disable after the FMU disable, a device's PTP FIFO), put a chain on it
   (ZV_HostCommand 10, fast host sends), and the software put. */
ZV_status ZVI_HwEnetHostCmdFifoFlush(const ZVI_enet_host_cmd *record);
ZV_status ZVI_HwEnetHostCmdFifoPut(const ZVI_enet_host_cmd *record);
ZV_status ZVI_HwEnetHostCmdSWPut(const ZVI_enet_host_cmd *record);

/* The host sends' forms: the record built from arguments. The chip and bus
   arguments of the FIFO put are those of the chain; the chip is the
   handle's. */
ZV_status ZVI_HwCmdFifoPut(ZV_U32 chip, ZV_U32 bus, ZV_U32 fifo, ZV_U32 data, ZV_handle handle, ZV_U32 further);
ZV_status ZVI_HwCmdSwPut(ZV_U32 data, ZV_handle handle, ZV_U32 slot);

#ifdef __cplusplus
}

#include "zvl_reg.h"

namespace zvi::enet_mailbox {

/* The mailbox's words (big-endian chip memory). */
struct Word0 : zvl::Reg<Word0, 0x0> {
    static constexpr Field fifo{0, 16};     /* put / flush: the FIFO */
    static constexpr Field code{16, 8};     /* put / flush: 1 put, 15 flush */
    static constexpr Field bus{0, 11};      /* software put: bus of virtual bus 14 */
    static constexpr Field slot{11, 4};     /* software put: the software-queue slot */
    static constexpr Field sw_put{15, 1};   /* software put: set */
    static constexpr Field refused{29, 2};  /* the firmware's refusal of a put or flush */
    static constexpr Field busy{31, 1};     /* set by the host, cleared when the firmware takes it */
};
static_assert(Word0::pack(Word0::busy(1), Word0::code(15), Word0::fifo(0x123)) == 0x800F0123u);
static_assert(Word0::pack(Word0::busy(1), Word0::sw_put(1), Word0::slot(3), Word0::bus(2)) == 0x80009802u);
struct Data : zvl::Reg<Data, 0x4> {};      /* data word */
struct Queue : zvl::Reg<Queue, 0x8> {};    /* 0, or the software put's queue word */
struct Further : zvl::Reg<Further, 0xC> {}; /* further data word */

} // namespace zvi::enet_mailbox
#endif

#endif
