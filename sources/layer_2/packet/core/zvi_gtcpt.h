/*
 * The port groups' packet tables in chip memory: the global transmit channel
 * parameter table (global TCPT: one 64-byte entry per device, the device's
 * own flow transmit descriptor, its "global FTD"), the queue address table
 * (QAT: 32 bytes per transmit channel) and the layer-2 interworking table
 * (L2IWT: 16 bytes per receive channel); the writing of a device's global
 * TCPT entry, and its flush.
 *
 * A group's global TCPT has two halves: the ATM half (devices of types 0
 * and 14) and the packet half (every other device). A device's entry is
 * the one of its device number, or of its PHY number for a per-PHY device
 * (bit 31 of its multi-PHY word).
 *
 * Invariants:
 *  1. Every entry is written whole (all 64 bytes) when created with the init
 *     flag; afterwards a create rewrites only the queue word, the control
 *     word and the halfword at 0x30.
 *  2. Control bit 10 (0x400) is set in every entry a create writes; bit 7
 *     marks an entry whose channel runs (set by the channel enable).
 *  3. A flush touches only an FTD the served channel owns.
 */
#ifndef ZVI_GTCPT_H
#define ZVI_GTCPT_H

#include <stdint.h>

#include "core/zvi_device.h"
#include "core/zvi_port_group.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_GTCPT_ENTRY_BYTES 64u
#define ZVI_QAT_BYTES 32u
#define ZVI_L2IWT_ENTRY_BYTES 16u
#define ZVI_GTCPT_VBUS 28u
#define ZVI_QAT_VBUS 23u
#define ZVI_L2IWT_VBUS 14u
#define ZVI_GTCPT_NO_CHANNEL 0xFFFFu /* channel number of an entry that serves none */

/* Allocates count entries of a group's global TCPT (64-byte aligned, cleared)
   on virtual bus 28 into the ATM half (atm non-zero) or the packet half.
   @return ZV_ERR_PKT_TCPT_ALLOCATION for count 0 or no room
   @return ZV_ERR_ZDRV without the memory map or the group record */
ZV_status ZVI_PktGlobalTcptAlloc(ZV_U32 chip, ZV_U32 count, ZVI_port_group *group, ZV_U32 atm);
/* count x 32 bytes of QAT on virtual bus 23 (32-byte aligned, not cleared).
   @return ZV_ERR_PKT_QAT_ALLOCATION for count 0 or no room */
ZV_status ZVI_PktQatAlloc(ZV_U32 chip, ZV_U32 count, ZVI_port_group *group);
/* count x 16 bytes of L2IWT on virtual bus 14 (16-byte aligned, not cleared).
   @return ZV_ERR_PKT_L2IWT_ALLOCATION for count 0 or no room */
ZV_status ZVI_PktL2iwtAlloc(ZV_U32 chip, ZV_U32 count, ZVI_port_group *group);

/* Writes the device's global TCPT entry `index` (or the entry its kind
   names: the device number for type 7 and MFR bundles): the queue word (its
   TPT index << 2, or the FMU FIFO word of a UPI device queueing in the FMU),
   the control word (0x400, bit 12 for an ATM or HDLC device whose
   enhanced-QoS guard is set while its mode is off) and the halfword at 0x30;
   with init 1 every other field too (channel number 0xFFFF, the mode word at
   0x20, the rest 0).
   @return ZV_ERR_ZDRV without the registry record, for a per-PHY device of a
           type other than 0, 1, 6 and 9, without the table half, or an entry
           beyond it
   @return ZV_ERR_NULL_PTR for a NULL group or device */
ZV_status ZVI_PktGlobalTcptCreate(ZV_U32 chip, ZVI_port_group *group, ZV_U32 index, ZV_U32 mode,
                                  const ZVI_device_record *device, ZV_U8 init);
/* ZVI_PktGlobalTcptCreate with init = the device's flow mode, then for
   Frame Relay devices (types 9, 11) their receive table entry. */
ZV_status ZVI_PktDeviceSetup(ZV_U32 chip, ZVI_port_group *group, ZV_U32 index, ZV_U32 mode,
                             ZVI_device_record *device);

/* ZV_DeviceFlush of a device's global FTD: an active entry (control bit 7,
   bit 10 clear) is stopped (bit 7 of its current FTD cleared), its transmit
   ring words are handed to the FTD of the channel it serves, and the entry is
   created again whole. An inactive entry, one serving no channel (0xFFFF or
   a number outside the group's transmit channels) or a device type without a
   mode word is left: ZV_OK.
   @return ZV_ERR_ZDRV without the registry record, the group or its table,
           or when the entry's current FTD (the firmware's word 0) is no FTD
           of the chip's pool: nothing is changed
   @return the re-create's failure */
ZV_status ZVI_PktGftdFlush(ZV_U32 chip, ZV_U32 ignored, ZV_U32 group, ZVI_device_record *device);

/* The host address of the device's entry in group g's table half, 0 when the
   group, the half or the entry does not exist (no raise). */
uintptr_t ZVI_PktGlobalTcptEntry(ZV_U32 chip, ZV_U32 group, const ZVI_device_record *device);

#ifdef __cplusplus
}

#include "zvl_reg.h"

namespace zvi::gtcpt {

/* A global TCPT entry (64 bytes, big-endian; the shape of an FTD). */
struct Ftd : zvl::Reg<Ftd, 0x00> {};              /* chip address of the served channel's FTD; 0 none */
struct QueueControl : zvl::Reg<QueueControl, 0x04> {
    static constexpr Field queue{16, 16};         /* TPT index << 2, or the FMU FIFO word */
    static constexpr Field control{0, 16};        /* control word */
    static constexpr Field eqos{12, 1};           /* enhanced QoS pending on the device */
    static constexpr Field fresh{10, 1};          /* set by every create; a flush leaves an entry with it */
    static constexpr Field active{7, 1};          /* the device's channel runs */
};
static_assert(QueueControl::pack(QueueControl::queue(0x14), QueueControl::fresh(1), QueueControl::eqos(1)) ==
              0x00141400u);
struct Word2 : zvl::Reg<Word2, 0x08> {};
struct Word3 : zvl::Reg<Word3, 0x0C> {};
struct Channel : zvl::Reg<Channel, 0x10> {
    static constexpr Field number{16, 16};        /* channel served, 0xFFFF none */
    static constexpr Field low{0, 16};
};
struct Word5 : zvl::Reg<Word5, 0x14> {};
struct Word6 : zvl::Reg<Word6, 0x18> {};
struct Word7 : zvl::Reg<Word7, 0x1C> {
    static constexpr Field stop_hier{3, 1};       /* halfword 0x1E bit 3: stop request, hierarchical devices */
};
struct Mode : zvl::Reg<Mode, 0x20> {};            /* the caller's mode word (firmware's own meaning) */
struct Word9 : zvl::Reg<Word9, 0x24> {};
struct Ring0 : zvl::Reg<Ring0, 0x28> {};          /* transmit ring words the protocol writes */
struct Ring1 : zvl::Reg<Ring1, 0x2C> {};
struct Word12 : zvl::Reg<Word12, 0x30> {
    static constexpr Field h30{16, 16};           /* FMU set-up value */
    static constexpr Field stop{23, 1};           /* halfword 0x30 bit 7: stop request */
    static constexpr Field low{0, 16};            /* halfword 0x32 */
};
struct Word13 : zvl::Reg<Word13, 0x34> {};
struct Word14 : zvl::Reg<Word14, 0x38> {};
struct Word15 : zvl::Reg<Word15, 0x3C> {};
static_assert(Word12::pack(Word12::stop(1)) == 0x00800000u);
static_assert(Word7::pack(Word7::stop_hier(1)) == 0x8u);

} // namespace zvi::gtcpt

#endif

#endif
