/*
 * Frame Relay tables of a port group: the FR RCPT (32-byte entries: the RGPT
 * entries of the group's Frame Relay devices at their global TCPT index, and
 * the receive entries of its Frame Relay receive channels at their channel
 * index), the receive and transmit statistics tables, and the DLCI hash of
 * groups that look DLCIs up by hash; a device's RGPT entry; the buffer rings
 * of Frame Relay host queues.
 *
 *   ZV_SysCommit, resource allocation --> ZVI_FifoAllocFRHostQ (every FR host
 *                queue node: a FIFO, its descriptors and buffers)
 *   ZV_SysCommit --"ZVI_PktCommit", groups 5-9--> ZVI_FrameRelayCommit
 *                (receive half, transmit half)
 *   device create / commit / modify --> ZVI_FrameRelayCreateRgpt
 *   Frame Relay channels --> the DLCI hash (zvi::fr::hash_*)
 *
 * Invariants:
 *  1. A DLCI hash entry is {DLCI, PHY} with the channel index as its value,
 *     0xFFFF while the channel is not enabled (the firmware finds no channel
 *     for it).
 *  2. The hash table holds 4 x the next power of two of the group's receive
 *     entries; its mask is that count - 1.
 *  3. Tables laid out before a failing step of a commit stay laid out (the
 *     system commit as a whole fails).
 *
 * Everything runs under the registry lock of the system commit or the
 * public call.
 */
#ifndef ZVI_FR_H
#define ZVI_FR_H

#include <stdint.h>

#include "core/zvi_port_group.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;

#define ZVI_FR_RCPT_BYTES 32u
#define ZVI_FR_RX_STATS_BYTES 64u
#define ZVI_FR_TX_STATS_BYTES 32u
#define ZVI_FR_HASH_NO_CHANNEL 0xFFFFu
#define ZVI_FR_HOST_BD_BYTES 16u

/* The Frame Relay tables of port group `group` (the hash table first when
   the group looks DLCIs up by hash), then its receive and transmit halves.
   @return ZV_ERR_ZDRV without the packet record or port groups
   @return ZV_ERR_HASH_ALLOCATION for a hash group without receive entries
   @return the halves' and the hash table's failures */
ZV_status ZVI_FrameRelayCommit(ZV_U32 chip, ZV_U32 group);
/* The receive half (nothing for count 0): L2IWT, FR RCPT (not cleared),
   receive statistics (cleared); base slots 4, 2, 11 of `page`.
   @return ZV_ERR_FR_RCPT_ALLOCATION, ZV_ERR_FR_STATS_ALLOCATION, the L2IWT's */
ZV_status ZVI_FrameRelayRxCommit(ZV_U32 chip, ZV_U32 count, ZV_U32 group, ZV_U32 page);
/* The transmit half (nothing for count 0): global TCPT of the group's
   transmit PHYs, QAT of `count`, transmit statistics (cleared); base slots
   1, 0, 5 of `page`.
   @return ZV_ERR_FR_STATS_ALLOCATION, the global TCPT's and QAT's */
ZV_status ZVI_FrameRelayTxCommit(ZV_U32 chip, ZV_U32 count, ZV_U32 group, ZV_U32 page);
/* A DLCI hash table of size x 4 entries on virtual bus 21, cleared with the
   empty tag; mask = entries - 1.
   @return ZV_ERR_HASH_ALLOCATION for size 0, or a size whose entries do
           not fit 32 bits
   @return the allocation's failure */
ZV_status ZVI_FrHashLookupAlloc(ZV_U32 *bus, uintptr_t *host, ZV_U32 *mask, ZV_U32 size, ZV_U32 chip);
/* The DLCI hash a Frame Relay device in DLCI-hash mode looks up: its port
   group's (host address of entry 0, mask); a transparent device (subtype
   22): the TDM group's, which its multichannel devices use.
   @return ZV_ERR_ZDRV, raised, for a device in another lookup mode or a
           group without the hash */
ZV_status ZVI_FrDeviceDlciHash(ZV_handle handle, struct ZVI_device_record *device, uintptr_t *table, ZV_U32 *mask);

/* Writes the RGPT entry `index` of the device's port group (the device's
   receive queue node, FIFO, maximum SDU, lookup mode and table; the device
   keeps the entry's host address and its FIFO first).
   @return ZV_ERR_ZDRV for a device that is not a Frame Relay device, a group
           or index without an entry, a device without its receive queue
           node or the node without a pool
   @return ZV_ERR_FR_MAX_SDU_TOO_LARGE, ZV_ERR_FR_MAX_SDU_NOT_ALIGNED_64
   @return ZVI_SerialHwRegSet's failure (hash mode) */
ZV_status ZVI_FrameRelayCreateRgpt(struct ZVI_device_record *device, ZVI_port_group *group, ZV_U32 index);

/* A DLCI change of a hash-mode channel: {old DLCI, PHY} removed, {new DLCI,
   PHY} inserted without a channel (0xFFFF); the first error is returned. */
ZV_status ZVI_FrHashEntryReplace(ZV_handle device, ZV_U32 phy, ZV_U32 old_dlci, ZV_U32 new_dlci, ZV_U32 old_index);

/* The FIFO, descriptors and buffers of every Frame Relay host queue node
   (kind 11), in table order; counters[bus] is lowered by one per FIFO.
   @return ZV_ERR_INSUFFICIENT_FIFOS when the bus of virtual bus 15 has no
           free FIFO
   @return ZV_ERR_RESOURCE_ALLOCATION when chip memory runs out or the
           buffers do not fit 32 bits
   @return ZV_ERR_ZDRV without the FIFO manager, the interworking gap size
           or the node's pool
   @return the FIFO allocation's failure */
ZV_status ZVI_FifoAllocFRHostQ(ZV_U32 chip, ZV_U32 *counters);

/* Marks the port of a hash-mode Frame Relay device: the UPI or TDM port's
   DLCI-hash flag (device kind 9 on TDM ports), or (kind 11) bit 2 of the
   multichannel TGU's control word, written to its control register.
   @return ZV_ERR_ZELVANE_UNINITIALIZED for a chip not initialised */
ZV_status ZVI_SerialHwRegSet(ZV_handle port, ZV_U32 kind);

/* Clears the device's transmit (32 bytes) and receive (64 bytes) statistics
   entry `index` of port group `group`, those its flags ask for.
   @return ZV_ERR_ZDRV for a device that is not a serial device, or an entry
           it asks for beyond its table */
ZV_status ZVI_FrDeviceClearStatistics(ZV_U32 chip, ZV_U32 index, ZV_U32 group, struct ZVI_device_record *device);

#ifdef __cplusplus
}

#include "core/zvi_result.h"
#include "zvl_reg.h"

namespace zvi::fr {

/* A DLCI hash key and its value. */
struct HashKey {
    ZV_U32 dlci;
    ZV_U16 phy;
    ZV_U16 index; /* the channel index; ZVI_FR_HASH_NO_CHANNEL while not enabled */
};

/* Enter (or update the value of) a key in the DLCI hash of the device's
   port group, and take it out: a key that is not stored, or stored without
   a channel (0xFFFF, which the table counts as empty), is nothing to take
   out (ZV_OK).
   @return ZV_ERR_ZDRV for a device without a group hash table
   @return the hash engine's failures */
ZV_status hash_insert(const Site &site, ZV_handle device, const HashKey &key);
ZV_status hash_remove(const Site &site, ZV_handle device, const HashKey &key);

} // namespace zvi::fr

/* An FR RCPT entry as a device's RGPT entry (big-endian). */
namespace zvi::fr_rgpt {
struct Lookup : zvl::Reg<Lookup, 0x00> {};      /* chip address of the DLCI table; 0 single-channel (W) */
struct Base : zvl::Reg<Base, 0x04> {};          /* first DLCI; single-channel: the device's index (W) */
struct Mode : zvl::Reg<Mode, 0x08> {            /* u16 0, then the mode word (W) */
    static constexpr Field on{15, 1};           /* always set */
    static constexpr Field single{14, 1};       /* single-channel lookup */
    static constexpr Field header{11, 1};       /* the device's header type */
    static constexpr Field stats{10, 1};        /* the device's receive statistics flag */
    static constexpr Field nine{9, 1};          /* always set */
    static constexpr Field sdu{0, 8};           /* maximum SDU / 64 */
};
static_assert(Mode::pack(Mode::on(1), Mode::nine(1), Mode::sdu(24)) == 0x8218u);
struct Size : zvl::Reg<Size, 0x14> {            /* lookup size, then the FIFO halfword (W) */
    static constexpr Field size{16, 16};
    static constexpr Field option{12, 4};       /* the device's FR option */
    static constexpr Field bus{10, 2};          /* the bus of the receive pool */
    static constexpr Field fifo{0, 8};          /* the receive FIFO */
};
constexpr uint32_t kBufferSize = 0x18; /* u16: receive buffer size, written by the channels (W) */
} // namespace zvi::fr_rgpt

#endif

#endif
