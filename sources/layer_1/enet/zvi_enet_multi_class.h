/*
 * Multi-class Ethernet devices and G.999 streams.
 *
 * A multi-class port splits the traffic of one main Ethernet (or G.999)
 * device into classes, each a device of its own: class 24, subtype 60
 * (carried through the L2PI; a G.999 stream is one) or 61 (internal
 * switching). The chip's class table (resource entry 102,
 * zvi::slot::EnetMultiClass, ZVI_class_table of core/zvi_port.h) holds, per
 * port 16-37, the class records by slot; the port's own class state (counts,
 * strict bound, mode) hangs on its port record (ZVI_enet_class_port,
 * hardware/zelvane3/zvi_hw_enet_port.h).
 *
 * Handles: chip << 18 | 0x63C00000 (subtype 60) or 0x63D00000 (61) |
 * (port - 20) * 256 + slot. The slot is the index modulo 256, the block the
 * index / 256 + 4 (= port - 16); an index of 18 * 256 or more names no port.
 *
 * Slots: a port pair (20/21, 22/23, ..., 36/37) shares N slots (48 for a MAC
 * pair, 256 for the 10-gigabit pair); the even port takes 0..e-1, the odd
 * one N/2..N/2+e-1. A strict class (shaping types 0, 2) sits at first +
 * priority; a round-robin class (1, 3) takes the highest free slot and
 * lowers the strict bound to it.
 *
 * Class record flags:
 *   reserved (port init) --create--> allocated --enable--> allocated|enabled
 *   allocated|enabled --disable--> allocated --delete--> reserved
 */
#ifndef ZVI_ENET_MULTI_CLASS_H
#define ZVI_ENET_MULTI_CLASS_H

#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_port.h"
#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "zdrv_enet_multi_class.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_registry;

#define ZVI_ENET_MULTI_CLASS_DEVICES ZVI_CLASS_DEVICES
#define ZVI_ENET_MULTI_CLASS_PORT_FIRST ZVI_CLASS_PORT_FIRST
#define ZVI_ENET_MULTI_CLASS_BLOCKS ZVI_CLASS_BLOCKS

typedef ZVI_class_block ZVI_enet_multi_class_block;
typedef ZVI_class_table ZVI_enet_multi_class;

/* Class record flags. */
#define ZVI_CLASS_ALLOCATED 0x1u
#define ZVI_CLASS_ENABLED 0x2u
#define ZVI_CLASS_RESERVED 0x4u

/* The record of a class device: an Ethernet device record (the head and
   the Ethernet part the channel, L2PI, FMU and serial-arbiter code read),
   then what only the multi-class code keeps. */
typedef struct ZVI_enet_class_record {
    ZVI_enet_device_record dev;
    ZV_U32 flags;            /* ZVI_CLASS_* */
    ZV_handle main;          /* the main device */
    ZV_U8 shaping_type;      /* 0-3 */
    ZV_U8 priority;          /* strict types 0 and 2 */
    ZV_U32 shaping[2];       /* the two shaping values (subtype 60) */
    ZV_U16 intsw;            /* 1: internal-switching class (subtype 61) */
    ZV_U16 intsw_tx;         /* transmit channels it may still take: 1 after create */
    ZV_U16 max_sdu;          /* internal switching: its channel's maximum data-unit size */
    ZV_U32 sa_pending;       /* 1: the serial-arbiter state still waits to be applied */
    ZV_U16 g999_field;       /* cleared for G.999 streams */
    ZV_U16 stream_id;
    ZV_U8 stream_type;       /* 1, 2 (ATM) or 3 */
    ZV_U8 header[12];        /* encapsulation header; zero without Ethernet encapsulation */
    ZV_U8 option;            /* stream type 1 */
    ZV_U32 minus_one;        /* -1 at create */
} ZVI_enet_class_record;

/* ---- port set-up ---------------------------------------------------------- */

/* Makes port `port` multi-class for `count` classes (internal switching:
   one slot fewer). Every check runs before anything is kept: a refusal or a
   memory failure leaves the port without class state.
   @return ZV_ERR_DEV_ENET_MULTI_CLASS_ALREADY_CONFIGURED, ZV_ERR_UNSUPPORTED
           (interface mode), ZV_ERR_ENET_PORT_CONFIG_MAX_MULTI_CLASSES,
           the pair errors, ZV_ERR_MEMORY_ALLOCATION, ZV_ERR_ZDRV, the FMU's */
ZV_status ZVI_EnetMultiClassPortInit(ZV_U32 chip, ZVI_enet_port_record *record, ZV_handle port, ZV_handle main,
                                     ZV_U32 count, ZV_U32 intsw);
/* Stamps the port's class records with their handles and the main device
   and gives each its FMU mixed-flow device; the first failure. */
ZV_status ZVI_EnetMultiClassConfigureClasses(ZV_U32 port, ZV_handle main, ZV_U32 interface_mode, ZV_U32 chip);

/* ---- classes ------------------------------------------------------------------ */

/* ZV_DeviceCreate of types 60 and 61 on a main device: the class handle or
   the error. */
ZV_handle ZVI_EnetMultiClassDeviceCreate(ZV_handle main, ZV_U32 subtype, const ZV_device_enet_multi_class *config);
/* The slot of a new class (types 0-3), counts taken.
   @return ZV_ERR_BAD_SHAPING_PARAMS, ZV_ERR_ENET_NO_FREE_CLASS,
           ZV_ERR_ENET_NO_FREE_ROUND_ROBIN_SHAPING_ENTRIES,
           ZV_ERR_ENET_CLASS_COUNT_EXCEED_PORT_CONFIGURED_SIZE */
ZV_status ZVI_EnetMultiClassDeviceAlloc(ZVI_class_block *block, ZVI_enet_class_port *state, ZV_U32 type,
                                        ZV_U32 priority, ZV_U32 subtype, ZV_U32 *slot);
/* Fills the class record of a chosen slot. */
ZV_status ZVI_EnetMultiClassDeviceSetParams(ZV_U32 chip, ZVI_enet_class_record *record, ZV_handle handle,
                                            ZVI_enet_device_record *main, ZV_U32 subtype,
                                            const ZV_device_enet_multi_class *config);
/* ZV_G999StreamCreate: a subtype-60 class of shaping type 1 with its TSPT entry. */
ZV_handle ZVI_G999StreamCreate(ZV_handle device, ZV_U32 type, const ZV_g999_stream *stream);
ZV_status ZVI_EnetMultiClassDeviceEnable(ZV_handle handle, ZV_U32 direction);
ZV_status ZVI_EnetMultiClassDeviceDisable(ZV_handle handle, ZV_U32 direction);
ZV_status ZVI_EnetMultiClassDeviceStateSet(ZV_handle handle, ZV_U32 enable);
ZV_status ZVI_EnetMultiClassDeviceDelete(ZV_handle handle);
/* Counters of a class (ZV_stats_enet); with g999 the stream's receive side. */
ZV_status ZVI_EnetMultiClassStatistics(ZV_handle handle, void *record, ZV_U32 g999);
ZV_status ZVI_EnetMultiClassStatisticsReset(ZV_handle handle, void *record, ZV_U32 g999);
/* The device step of the system commit for class devices (stage
   ZVI_DEVICE_COMMIT_MULTI_CLASS): every allocated class of the chip.
   @return ZV_ERR_HSPI_NOT_SUPPORTED_WITH_MULTI_CLASS without the L2PI */
ZV_status ZVI_EnetMultiClassDeviceCommit(ZV_U32 chip, ZVI_class_table *table, ZV_U32 block, ZV_U32 slot);

/* ---- lookups -------------------------------------------------------------- */

/* The class record of a handle.
   @return ZV_ERR_HANDLE for a handle not of class 24 subtype 60/61, an index
           of 18 * 256 or more, or a slot outside its port's first..last
   @return ZV_ERR_ZDRV without class table, port state or record */
ZV_status ZVI_EnetMultiClassDeviceGetByHandle(struct ZVI_registry *registry, ZV_handle handle,
                                              ZVI_enet_class_record **record);
/* The same, and ZV_ERR_DEVICE for a slot without an allocated class. */
ZV_status ZVI_EnetMultiClassGetDeviceData(struct ZVI_registry *registry, ZV_handle handle,
                                          ZVI_enet_class_record **record);
ZV_U32 ZVI_EnetMultiClassGetClassIndex(ZV_handle handle);
/* 1 when the device's port is multi-class, else 0. */
ZV_U32 ZVI_EnetMultiClassDefined(ZV_U32 chip, const ZVI_device_record *device);
ZV_status ZVI_EnetMultiClassPortClassCounterGet(ZV_U32 chip, ZV_U32 port, ZV_U16 *count);
void ZVI_EnetMultiClassDeviceDisplay(ZV_handle handle);

/* ZV_ChannelCreate (type 22, direction 1) on an internal-switching class
   device: one transmit channel naming a maximum data-unit size.
   @return ZV_ERR_CONFIG, ZV_ERR_NULL_PTR,
           ZV_ERR_DEV_ENET_MULTI_CLASS_INTSW_CHANNEL_TYPE_UNSUPPORTED (not transmit),
           ZV_ERR_DEV_ENET_MULTI_CLASS_INTSW_CHANNEL_MAXSDU_UNALLIGNED (not a
           multiple of 512), ZV_ERR_ENET_CLASS_TX_CHANNELS_OVERFLOW (second
           channel, or the main device has no free transmit channel), the
           class lookup's, the channel allocation's; counts intact on failure */
ZV_status ZVI_EnetIntswChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction,
                                     ZV_U32 type, void *config);
/* 1 for a transmit channel made on an internal-switching class device; 0
   for another transmit channel or a handle of another class (not looked up);
   ZV_ERR_HANDLE / ZV_ERR_CHANNEL for a transmit handle naming no channel. */
ZV_status ZVI_EnetIntswChannelVerify(ZV_handle channel);

/* EFM bonding over a G.999 stream: the stream's own L1 and L2 groups, a
   transmit channel on the L2 group (kept where the link says), its fast
   interworking binding and its enable; the channel's L3 group into the link.
   The groups are kept in the stream's EFM shaping info, where the link's
   delete (ZVI_HwEfmBondingOverEnetDeleteShapingGroupsOnLink) finds them;
   the channel takes the group's queue node `qnode`.
   (struct ZVI_efm_link: hardware/zelvane3/zvi_hw_efm_bonding.h) */
ZV_status ZVI_HwEfmBondingOverG999CreateShapingGroupsOverStream(ZV_U32 chip, ZV_handle qnode,
                                                                 struct ZVI_efm_link *link,
                                                                 ZVI_enet_class_record *stream);

/* Driver release: the class records and state of every port of the chip. */
void ZVI_EnetMultiClassRelease(ZV_U32 chip);

extern const ZVI_device_family ZVI_EnetClassDeviceFamily;

#ifdef __cplusplus
}

#include <cstddef>
static_assert(offsetof(ZVI_enet_class_record, dev) == 0, "the device record comes first");
#endif

#endif
