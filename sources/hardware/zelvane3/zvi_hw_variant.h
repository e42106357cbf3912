/*
 * Chip-variant hooks: the decisions of the object code of other modules that
 * depend on the chip generation, answered for this chip family.
 *
 *   firmware load      ZVI_DpsCommitImagePad
 *   queue nodes        ZVI_QnodeIwBdAlloc, ZVI_QnodeLogIwBdAlloc,
 *                      ZVI_QnodeIwBufferNumCheck, ZVI_QnodeInsertOptModes,
 *                      ZVI_HwHspiQnodeOptionalCheck
 *   UPI POS devices    ZVI_HwPosTqModeSet, ZVI_HwHdlcTqModeSet (on the port head)
 *   interworking       ZVI_HwIwPortExtTableAlloc (the interworking module
 *                      records it), ZVI_HwDeviceIwGlobalStatisticsOffset,
 *                      ZVI_HwIwGlobalStatisticsEntryExists
 *   devices            ZVI_DeviceInterfaceNumGet
 *
 * Invariants:
 *  1. Every failure is raised once, where it is found, and returned; only
 *     ZVI_QnodeIwBdAlloc leaves a change behind on failure (remaining has
 *     moved into count).
 *  2. The image pad never writes fewer than one nor more than eight filler
 *     words.
 *  3. A UPI port's transmit-queue mode only ever holds 0, 3, 8, 16, 32, 64
 *     or 128; a refused HDLC device changes neither the port nor the device.
 *
 * All of it runs under the registry lock of the public call that leads here.
 */
#ifndef ZVI_HW_VARIANT_H
#define ZVI_HW_VARIANT_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_qnode_record;
struct ZVI_memory_map;
struct ZVI_port_head;
struct ZVI_device_record;

#define ZVI_DPS_PAD_WORD 0x60400000u  /* filler word of code memory */
#define ZVI_DPS_PAD_MAX 8u            /* filler words after an image at most */
#define ZVI_QNODE_OPT_MODE 8u         /* content of a queue node's option-mode block */
#define ZVI_QNODE_IW_BUFFERS_MAX 0x80000u /* interworking buffers of a queue node: below this */
#define ZVI_IW_PORT_EXT_BYTES 64u     /* extension entry per interworking port */
#define ZVI_IW_PORT_EXT_VBUS 53u
#define ZVI_IW_HOST_PORT 38u          /* the interworking host port */
#define ZVI_NO_SERIAL_ID 0xFFFFFFFFu

/* Engine-group code-memory registers (group g at block 36 + 0x100 g). */
#define ZVI_DPS_CODE_ADDRESS 0x0u     /* word address of the next write */
#define ZVI_DPS_CODE_DATA 0x4u        /* each write stores a word and advances the address */
#define ZVI_DPS_CODE_STRIDE 0x100u

/* Pads an image being loaded into an engine group's code memory: writes the
   filler word to the data register of the group's registers (host address
   `code_registers`) and adds 1 to *count, until *count reaches the code-memory
   size (capability 27) or eight words are written; at least one always is.
   @return the failure of the capability read (nothing written) */
ZV_status ZVI_DpsCommitImagePad(ZV_U32 chip, uintptr_t code_registers, ZV_U32 *count);

/* The descriptor area of an interworking queue node: *count = *remaining,
   *remaining = 0; a node with its option bit set answers the area it already
   has; otherwise *count x size bytes aligned to size on the bank of virtual
   bus 15 are allocated and recorded in the node (kind 15 in its own field).
   @return the area's bus address; 0 when the allocation fails */
ZV_U32 ZVI_QnodeIwBdAlloc(ZV_U32 chip, struct ZVI_qnode_record *qnode, struct ZVI_memory_map *memory, ZV_U32 size,
                          ZV_U32 *count, ZV_U32 *remaining);
/* The same for the logging queue node, without the option-bit case. */
ZV_U32 ZVI_QnodeLogIwBdAlloc(ZV_U32 chip, struct ZVI_qnode_record *qnode, struct ZVI_memory_map *memory,
                             ZV_U32 size, ZV_U32 *count, ZV_U32 *remaining);

/* @return ZV_ERR_QNODE_CONFIG_MISMATCH for a count of 0 or of 0x80000 and more
   @return ZV_ERR_JUMBO_QNODE_IN_ZV2 for a jumbo queue node (checked after the
           count of 0) */
ZV_status ZVI_QnodeIwBufferNumCheck(ZV_U32 count, ZV_U32 jumbo);

/* Gives the queue node its option-mode block (one byte holding 8) and sets
   its option bits to flags | 1.
   @return ZV_ERR_ZDRV when the node already has a block
   @return ZV_ERR_RESOURCE_ALLOCATION when it cannot be allocated */
ZV_status ZVI_QnodeInsertOptModes(ZV_U32 chip, struct ZVI_qnode_record *qnode, ZV_U32 flags);

/* @return ZV_ERR_MISSING_FMU_QNODE_OPT_MODE for a queue node that is not of
           kind 14 and has no option bit, when mode (low 16 bits) is 1 */
ZV_status ZVI_HwHspiQnodeOptionalCheck(struct ZVI_qnode_record *qnode, ZV_U32 mode);

/* Transmit-queue mode of a POS device on a UPI port (its record a
   ZVI_hdlc_device_record): flavour (low 16 bits) 1 is HDLC
   (ZVI_HwHdlcTqModeSet); any other (Frame Relay) takes the port's
   transmit-queue word for PHYs 0-3, and 0 above. */
ZV_status ZVI_HwPosTqModeSet(struct ZVI_port_head *port, struct ZVI_device_record *device, ZV_U32 phy,
                             ZV_U32 flavour);
/* Keeps the port's transmit-queue mode as HDLC devices are created on its
   PHYs and gives the device (a ZVI_hdlc_device_record) its transmit-queue
   word.
   @return ZV_ERR_UPI_INVALID_PHY_CONFIG for a device of handle index other
           than 0 on PHY 127 or more (or on a mode-16 port) of a mode-flag port
   @return ZV_ERR_PHY for PHY 75 or more on a port without the mode flag
   @return the failure of the capability-78 read
   Nothing changes on a failure. */
ZV_status ZVI_HwHdlcTqModeSet(struct ZVI_port_head *port, struct ZVI_device_record *device, ZV_U32 phy,
                              ZV_U32 ignored);

/* Allocates and clears the interworking port extension table (ports x 64
   bytes, 64-byte aligned, virtual bus 53): its bus and host address.
   @return ZV_ERR_IW_PORT_EXT_ALLOCATION when it cannot be allocated */
ZV_status ZVI_HwIwPortExtTableAlloc(ZV_U32 chip, ZV_U32 ports, ZV_U32 *bus, uintptr_t *host);

/* The entry of a port (0-38) in the interworking global statistics: the
   hardware id (ZVI_HwSerialId) of its receive serial (UPI 0-6, Ethernet
   8-42, TDM 44-74; the host port's: the serial of the TGU of its transmit
   task, from the interworking module's sa.host_port_tgu). An id past the
   table's 96 entries (a TDM serial's) gives *id = 0xFFFFFFFF: the port has
   no entry.
   @return ZV_ERR_PORT for a port above 38 (*id = 0xFFFFFFFF)
   @return ZV_ERR_IW_GLOBAL_UNDEFINED for the host port when no module knows
           its TGU (*id = 0xFFFFFFFF)
   @return the failure of the serial's hardware-id lookup (*id = 0xFFFFFFFF) */
ZV_status ZVI_HwDeviceIwGlobalStatisticsOffset(ZV_U32 port, ZV_U32 chip, ZV_U32 *id);

/* 1 when a UPI or Ethernet port (0-37) has an entry in the interworking
   global statistics now: its receive serial has a hardware id inside the
   table (a port made after the commit may have none yet; a TDM port never
   has one). Raises nothing. */
ZV_U32 ZVI_HwIwGlobalStatisticsEntryExists(ZV_U32 port, ZV_U32 chip);

/* The interface number of a device, or 0 when its record cannot be had. */
ZV_U32 ZVI_DeviceInterfaceNumGet(ZV_handle device);

#ifdef __cplusplus
}
#endif

#endif
