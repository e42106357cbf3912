/*
 * The high-speed packet interface (HSPI): the path of high-speed devices
 * (HS-POS devices on UPI ports, HSPI-attached Ethernet devices) on a chip
 * that does not use the L2PI. Per port group it uses three chip tables, the
 * receive channel parameters (RCPT, 64 bytes per PHY), the transmit channel
 * parameters (TCPT, 32 bytes per PHY) and the statistics (32 bytes per PHY),
 * plus an L2 interworking table, all kept in the port group's record
 * (ZVI_port_group, core/zvi_port_group.h).
 *
 * Receive buffers come from ZMM free-buffer FIFOs on the memory bus of
 * virtual bus 15. With firmware feature 142 there are four dedicated
 * receive FIFOs, one per buffer-size class; without it only class 0 and
 * FIFO 14:
 *
 *   class   buffer size   FIFO
 *   0        192          14
 *   1        960          13
 *   2       1536          12
 *   3       4560          11
 *
 * Invariants:
 *  1. One ZVI_hspi_global per chip (zvi::slot::HspiGlobal), created cleared
 *     at ZV_SysInit.
 *  2. A class FIFO is marked taken (state ZVI_FIFO_STATE_HSPI) and its queue
 *     node stored only once the node's buffers suit the class (size and
 *     adjunct offset); a refused binding leaves FIFO and record as they were.
 *  3. No table entry is written through a table that was never laid out, or
 *     beyond the entries it was laid out for (ZV_ERR_PHY).
 *  4. Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_HSPI_H
#define ZVI_HSPI_H

#include <stdint.h>

#include "core/zvi_packet_tables.h"
#include "core/zvi_port_group.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_qnode_record;
struct ZVI_device_record;

#define ZVI_HSPI_CLASSES 4u
#define ZVI_HSPI_FEATURE_DEDICATED 142u /* four dedicated receive FIFOs */
#define ZVI_HSPI_FEATURE_RCPT_BLOCK 149u /* RCPT byte 16 (block size) kept by the modify */
#define ZVI_FIFO_STATE_HSPI 3u          /* a dedicated receive FIFO bound to a queue node */
#define ZVI_HSPI_MAX_PHYS 256u          /* PHY indices of a table run 0-255 */
#define ZVI_HSPI_STATS_BYTES 32u
#define ZVI_HSPI_L2IWT_BYTES 16u

typedef struct ZVI_hspi_global {
    ZV_U8 in_use;      /* 1: a high-speed POS port exists (its commit and FIFO allocators act) */
    ZV_U32 enet;       /* 1: an HSPI-attached Ethernet device exists */
    ZV_U8 dedicated;   /* 1: a queue node was bound on a chip with dedicated FIFOs */
    struct ZVI_qnode_record *class_node[ZVI_HSPI_CLASSES]; /* bound per class (class 0 only without them) */
    struct {
        ZV_U32 bus;     /* chip address of the descriptor ring of the class's receive FIFO; 0: none */
        uintptr_t host; /* and its host view */
    } class_ring[ZVI_HSPI_CLASSES];                        /* made by the receive FIFO allocator */
} ZVI_hspi_global;

/* System init: installs the chip's record, cleared.
   @return ZV_ERR_RESOURCE_ALLOCATION without host memory */
ZV_status ZVI_SysHspiInit(ZV_U32 chip);

/* ZV_QNodeCreate with option 0x200: binds the node to the FIFO of the class
   in bits 3-2 of the option byte (the node's FIFO byte takes its number).
   @return ZV_ERR_ZDRV without the chip's record or FIFO manager
   @return ZV_ERR_QNODE_OPT_NOT_SUPPORTED for a class other than 0 without
           dedicated FIFOs
   @return ZV_ERR_DEDICATED_RX_HWQ_ALREADY_INITIALIZED when the FIFO is taken
   @return ZV_ERR_RX_HWQ_QNODE_CLASS_SIZE_INCOMPATIBLE for buffers smaller
           than the class
   @return ZV_ERR_IW_QNODE_POOL_ADJUNCT_OFFSET_INCOMPATIBLE for an adjunct
           offset that is not a multiple of 64 (nothing bound) */
ZV_status ZVI_HspiQnodeFbpSet(ZV_U32 chip, struct ZVI_qnode_record *node, ZV_U32 option);

/* 1 when the FIFO is one of the dedicated receive FIFOs 11-14 on a chip
   that has them, else 0. */
ZV_U32 ZVI_HspiMultiFifo(ZV_U32 chip, ZV_U32 fifo);
/* 1 for a receive FIFO of the HSPI: 11-14 with dedicated FIFOs, else 14. */
ZV_U32 ZVI_HspiFifo(ZV_U32 chip, ZV_U32 fifo);

/* Table allocators: n entries (at most 256; 0 refused), cleared, chip
   address and host view out. The first argument is not read.
   @return ZV_ERR_HSPI_RCPT_ALLOCATION, ZV_ERR_HSPI_TCPT_ALLOCATION,
           ZV_ERR_HSPI_STATS_ALLOCATION, ZV_ERR_HSPI_L2IWT_ALLOCATION */
ZV_status ZVI_HspiRcptAlloc(void *unused, ZV_U32 chip, ZV_U32 n, ZV_U32 *bus, uintptr_t *host);
ZV_status ZVI_HspiTcptAlloc(void *unused, ZV_U32 chip, ZV_U32 n, ZV_U32 *bus, uintptr_t *host);
ZV_status ZVI_HspiStatsAlloc(void *unused, ZV_U32 chip, ZV_U32 n, ZV_U32 *bus, uintptr_t *host);
/* n PHYs of m entries each. */
ZV_status ZVI_HspiL2iwtAlloc(void *unused, ZV_U32 chip, ZV_U32 n, ZV_U32 m, ZV_U32 *bus, uintptr_t *host);


/* Rewrites fields of one RCPT entry (host view); the control word and byte
   23 are written once, after every bit is applied. The device gives the chip.
   @return ZV_ERR_PHY for a NULL entry
   @return ZV_ERR_QNODE for mask 0x040 without a node or its pool
   @return ZV_ERR_IW_QNODE_POOL_ADJUNCT_OFFSET_INCOMPATIBLE (reported; the
           modify is still applied whole) */
ZV_status ZVI_HspiDeviceRxModify(uintptr_t entry, const struct ZVI_device_record *device, ZV_U32 mask, ZV_U32 a,
                                 ZV_U32 b, ZV_U32 c, ZV_U16 e, ZV_U32 f, ZV_U32 value, ZV_U32 val,
                                 const struct ZVI_qnode_record *node, ZV_U32 flag);

/* Rewrites transmit control bits: without the L2PI in the TCPT entry's u16
   at 20 (0x1 bit 3 := a, 0x2 bit 6 := b & 1, 0x8 bits 1-0 := c); with it in
   the device's serial-arbiter transmit word (bit 15, bit 14, bits 13-12).
   @return ZV_ERR_PHY for a NULL entry on the HSPI road; the serial arbiter's */
ZV_status ZVI_HspiDeviceTxModify(uintptr_t entry, struct ZVI_device_record *device, ZV_U32 mask, ZV_U32 a, ZV_U32 b,
                                 ZV_U32 c);

/* A new receive channel on the PHY: its RCPT entry (interrupt mode,
   interworking mode, receive limit, type-3 mark, receive flag, the node's
   pool) and the receive word into the PHY's software receive queue
   descriptor.
   @return ZV_ERR_PHY when the group has no RCPT or software queue, or the
           PHY is beyond them
   @return ZV_ERR_QNODE for a node without a pool; the modify's status */
ZV_status ZVI_HspiRxChannelCreate(ZV_U32 type, const struct ZVI_device_record *device,
                                  const struct ZVI_qnode_record *node, ZVI_port_group *group, ZV_U32 phy,
                                  ZV_U32 iw_mode, ZV_U32 int_mode, ZV_U16 rx_word, ZV_U16 rx_limit, ZV_U32 rx_flag);

/* Clears the stopped bit (bit 1 of the status at 8) of a TCPT entry; with
   the L2PI nothing is done.
   @return ZV_ERR_PHY for a NULL entry on the HSPI road
   @return ZV_ERR_CMD_TX_RESTART_NOT_REQUIRED when the PHY is not stopped */
ZV_status ZVI_HspiDeviceTxRestart(ZV_U32 chip, uintptr_t entry);

/* Returns every buffer of FIFOs first .. first + count - 1 (memory bus of
   virtual bus 15) to the pool FIFO its header names (bits 21-18 of the word
   at 8). Each FIFO is drained first, at most ZVI_HSPI_FLUSH_MAX buffers, and
   then the buffers are put back, so a buffer that names its own FIFO is put
   back once rather than taken again. When a header names a FIFO no put
   takes, or a pool FIFO is full, the buffers not yet in a pool go back to
   the FIFO they were drained from, or, when that one refuses them too, to
   their pool FIFO.
   @return ZV_ERR_ZDRV without a memory map; the failure that ended the flush
           (a put's check, or a full pool FIFO) */
#define ZVI_HSPI_FLUSH_MAX 65536u
ZV_status ZVI_HspiBufferFlush(ZV_U32 chip, ZV_U32 first, ZV_U32 count);

/* The chip's record; NULL without one. */
ZVI_hspi_global *ZVI_HspiGlobal(ZV_U32 chip);

/* ---- high-speed POS ports (zvi_hspi_fifo.cpp) ------------------------------------ */

/* The create of a high-speed POS port: with mark 0 the check of the class-0
   receive queue node (skipped when the chip uses the L2PI), with mark 1 the
   chip's HSPI marked used.
   @return ZV_ERR_ZDRV without the chip's record
   @return ZV_ERR_DEDICATED_RX_HWQ_QNODE_NOT_CREATED without the node
   @return ZV_ERR_DEDICATED_RX_HWQ_NOT_AVAILABLE for a node without option bit 1 */
ZV_status ZVI_HspiUpiPort(ZV_U32 chip, ZV_U32 mark);
/* The resource allocation's HSPI receive FIFOs: with a high-speed POS port
   using the HSPI and the dedicated FIFOs bound, the FIFO of every bound
   class over a descriptor ring of its own (ZVI_UpiHspiRxFifoCreate); without
   such a port nothing (the interworking allocator makes those FIFOs).
   @return ZVI_UpiHspiRxFifoCreate's failure */
ZV_status ZVI_FifoAllocHspiRxQueue(ZV_U32 chip);
/* n = the node's buffer count 16-byte descriptors on virtual bus 15, n
   buffers of its pool (adopted by it) aligned to the interworking gap size,
   chained (word 0 the next descriptor, 0 in the last; word 1 the buffer;
   word 2 the node's FIFO and the pool's bus), and the node's FIFO over them.
   @return ZV_ERR_RESOURCE_ALLOCATION (nothing of the ring kept); the FIFO's failure */
ZV_status ZVI_UpiHspiRxFifoCreate(ZV_U32 chip, struct ZVI_qnode_record *node, ZV_U32 *ring, uintptr_t *ring_host);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::hspi {



/* What the HSPI reads of a queue node: its (first) pool, the smallest
   buffer size over its pools and its adjunct offset. */
const struct ZVI_npool *node_pool(const struct ZVI_qnode_record &node);
ZV_U32 node_buffer_size(const struct ZVI_qnode_record &node);
ZV_U32 node_adjunct(const struct ZVI_qnode_record &node);
/* The node's flag byte (IW, overflow and weighted nodes), whose low two bits
   are the class the RCPT and TCPT entries carry; 0 for others. */
ZV_U32 node_flag(const struct ZVI_qnode_record &node);

} // namespace zvi::hspi
#endif

#endif
