/*
 * Device records: one logical line on a port. ZVI_device_record is the head
 * that every device record starts with: what the generic device layer, the
 * channel layer, the serial arbiter and the chip-variant hooks read and
 * write. Each protocol family's module lays out its full record with this
 * head as its first member (offset 0, asserted where the full record is
 * declared), so a device's object is also its ZVI_device_record; the core
 * and the chip core never read past the head.
 *
 * A device's record is the object of its resource-table entry (class-4
 * handles and class-24 subtypes 10-12, index = the entry) or, for
 * multi-class class devices (class 24, subtypes 60 and 61), a slot of the
 * chip's class table (ZVI_class_table, core/zvi_port.h).
 *
 * Device entry state bits: bit 0 the record exists (create or
 * ZV_DeviceAlloc), bit 1 enabled, bit 2 created (a handle was issued).
 *
 *   empty --ZV_DeviceAlloc--> 1 --ZV_DeviceCreate--> 5 --enable (rx, both)--> 7
 *   7 --disable (rx, both)--> 5 --ZV_DeviceDelete--> 1 (record kept for reuse)
 *   a create that fails after storing its record leaves the entry at 1.
 */
#ifndef ZVI_DEVICE_H
#define ZVI_DEVICE_H

#include "core/zvi_channel.h"
#include "core/zvi_family.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_sa_device;
struct ZVI_registry_resource_entry;
struct ZVI_fmu_device;
struct ZVI_device_family;

/* Device entries of a chip's resource table. */
#define ZVI_DEVICE_FIRST 107u   /* UPI devices: 107 + 288 x port + PHY */
#define ZVI_DEVICE_LAST 12396u
#define ZVI_DEVICE_TDI_ATM 1255u   /* + port identifier (4-19) */
#define ZVI_DEVICE_TDI_HDLC 1271u  /* + port identifier */
#define ZVI_DEVICE_TDI_TRANS 1287u /* + port identifier */
#define ZVI_DEVICE_ENET 1287u      /* + identifier + 16 x PHY (ports 20-35) */
#define ZVI_DEVICE_XGI 1399u       /* + identifier (ports 36, 37) */
#define ZVI_DEVICE_ZMUX_ATM 3229u  /* + the ZMUX module's ATM device number */
#define ZVI_DEVICE_ZMUX_PKT 3565u  /* + its packet device number */
#define ZVI_UPI_PHYS 288u

/* Entry state bits. */
#define ZVI_DEVICE_STATE_RECORD 0x1u
#define ZVI_DEVICE_STATE_ENABLED 0x2u
#define ZVI_DEVICE_STATE_CREATED 0x4u
#define ZVI_DEVICE_STATE_NEW 0x5u /* after a successful create */

/* Device types (ZV_DeviceCreate's type argument). */
#define ZVI_DEV_ATM 0u
#define ZVI_DEV_HDLC 1u
#define ZVI_DEV_TRANS 2u
#define ZVI_DEV_ENET 3u
#define ZVI_DEV_HSPOS 4u
#define ZVI_DEV_OBSOLETE 5u
#define ZVI_DEV_ATM_NO_TPT 6u
#define ZVI_DEV_FR 9u
#define ZVI_DEV_MC_HDLC 10u
#define ZVI_DEV_MC_FR 11u
#define ZVI_DEV_ATM_UPI 14u
#define ZVI_DEV_G999 16u
#define ZVI_DEV_CLASS 60u
#define ZVI_DEV_INTSW_CLASS 61u

/* Handle subtypes of class-4 devices. */
#define ZVI_DEVSUB_TDI_ATM 4u
#define ZVI_DEVSUB_TDI_PKT 9u
#define ZVI_DEVSUB_ENET 10u
#define ZVI_DEVSUB_HOST 17u
#define ZVI_DEVSUB_HSPOS 18u /* + UPI port */
#define ZVI_DEVSUB_TDI_TRANS 22u
#define ZVI_DEVSUB_ZMUX_TRANS 25u
#define ZVI_DEVSUB_G999 26u

#define ZVI_MULTI_PHY_ZMUX 0x80000000u /* multi_phy: the device sits on a ZMUX interface */
#define ZVI_QUEUE_MODE_UPI_FIFO 32u    /* queue_mode: the transmit queues are the UPI hardware FIFOs */
#define ZVI_FLOW_MODE_ATM 4u           /* the flow mode that ATM devices (types 0, 14) report */

typedef struct ZVI_device_record {
    /* what the generic device and channel layers keep */
    ZV_U16 type;              /* device type */
    ZV_U32 phy;               /* PHY number of the device on its port (UPI: also the base of its queues) */
    ZV_handle port;           /* handle of the port the device is on */
    ZV_U32 rate_limit_high;   /* transmit rate limit, high half first; both all ones: none */
    ZV_U32 rate_limit_low;
    ZV_U8 queue_mode;         /* ATM: dominant-key mode; ZVI_QUEUE_MODE_UPI_FIFO: UPI hardware FIFOs */
    ZV_U8 field_255;          /* set to 255 by the create */
    ZV_handle handle;         /* the device's own handle */
    ZV_U32 multi_phy;         /* bit 31: the device sits on a ZMUX interface; bits 27-26: ATM idle-cell format */
    ZV_U16 zmux_phy;
    ZV_U16 zmux_param;        /* ZMUX ATM devices: the configuration's ZMUX parameter */
    ZV_U32 channels;          /* channels of the device: all, transmit, receive */
    ZV_U32 tx_channels;
    ZV_U32 rx_channels;
    ZV_U32 tod_kind;          /* time-of-day source: 5 FMU mask, 6 FMU L1 group */
    ZV_U32 tod_index;
    struct ZVI_fmu_device *fmu; /* the device's FMU record */
    const struct ZVI_device_family *family; /* the family that made it (core/zvi_family.h) */
    /* packet flow: read by the generic layer, host send and the FMU of Ethernet, class, high-speed
       POS, HDLC, POS and Frame Relay devices (and the channels' interface modes of ATM devices) */
    ZV_U8 flow_mode;          /* Ethernet 2 fast, 3 hierarchical; packet devices 0 or 1 */
    ZV_U8 l2pi_tx_status;     /* handed to the L2PI transmit status */
    ZV_U32 tx_pending;        /* 1: the transmit side opens once the device has a time-of-day source
                                 (Ethernet devices, link-aggregation and EFM-bonding parents) */
    ZV_U16 hw_queue;          /* fast devices: first FIFO of the L2 group; HSPI-mapped: the buffer number */
    ZV_U8 if_mode;            /* interface-mode bytes, 255 while unset */
    ZV_U8 if_mode2;
    ZV_U16 sw_tq_count;       /* software transmit queues */
    /* serial arbiter: every device with CFU entries */
    ZV_U32 interface_number;  /* the device's interface on its port */
    struct ZVI_sa_device *sa_device; /* made at system commit; NULL before */
    ZV_U16 tx_buffers;        /* transmit buffers set before commit; 0 = the default */
    ZV_U8 stats_enable;       /* UPI devices without the mode-1 parameter: plain statistics-enable byte (no
                                 create sets it: their CFU entries keep no statistics). The transmit rate and
                                 the statistics bytes of the others stay in the creating module's record
                                 (ZVI_sa_ops.upi_device_cfu). */
    ZV_U32 rx_channel;        /* high-speed POS devices: the receive channel word (copied into an Ethernet
                                 device's second receive entry by the serial arbiter) */
    ZV_U32 tag_word;          /* high-speed POS devices (host receive) and class devices (the
                                 internal-switch agent word): the tag word */
    /* host send and receive */
    ZV_U8 tx_int_interval;    /* fast and device-queue sends: the transmit-completion interval */
    ZV_U8 tx_int_counter;     /* frames left before the next interrupt request; 0: none requested */
    ZV_U8 direct_fifo;        /* Ethernet and high-speed POS devices: the direct-queue FIFO (virtual bus 15) */
    /* packet and ATM transmit queues (the packet module's, for packet and ATM devices) */
    ZV_U8 tq_types[8];        /* per transmit queue: 0xFF unset, 0 rate-shaped, 1 weighted (WFQ) */
    ZV_U32 eqos_guard;        /* enhanced QoS (HDLC and ATM devices): non-zero refuses the feature */
    ZV_U8 eqos_mode;          /* 1: enhanced QoS on */
    ZV_U8 eqos_mask;          /* FTDs of the device's 8-FTD block handed to channels (bit k: FTD k) */
    ZV_U32 eqos_block;        /* chip address of the block; 0: not taken yet */
    /* interworking bindings (iw/core/zvi_iw_binding.h): devices of every kind */
    ZV_U8 hw_wred;            /* hardware-WRED enqueue on: bound aggregations reach the device's queues */
    ZV_U16 queue_base;        /* the device's first queue in its port group's queue address table */
    ZVI_iw_rx_bridging iw_bridging; /* a device bound to a bridging system */
} ZVI_device_record;

/* The record of every device an HDLC or Frame Relay family makes (types 1
   and 9, on UPI ports as POS devices and on TDI ports, zvi::hdlc_device_type):
   the head, then what the device flush and the chip core's transmit-queue
   mode read of them. */
typedef struct ZVI_hdlc_device_record {
    ZVI_device_record head;
    ZV_U32 tq_word;           /* transmit-queue word, taken from the port at create */
    ZV_U32 hdlc_shaping_rate; /* HDLC: handed to the flush; 0: none */
    ZV_U8 bonding_link;       /* HDLC: 1: an EFM-bonding link, flushed by its installer's flush */
    ZV_U32 link_word;         /* handed to that flush */
    ZV_status (*bonding_flush)(ZV_U32 link_word); /* the installer's flush; NULL: none */
} ZVI_hdlc_device_record;

/* The record of every device a high-speed POS family makes (type 4): the
   head, then what the chip core's FMU commit and the L2PI statistics read
   of them. */
typedef struct ZVI_hspos_device_record {
    ZVI_device_record head;
    ZV_U16 hspi_buffer;
    ZV_U32 no_queue_setup;    /* 1: the FMU commit sets up no queue for the device */
    ZV_U8 rx_stats_option;    /* 1: the L2PI statistics count the host and interworking receive frames */
} ZVI_hspos_device_record;

/* ---- the generic device layer (the public calls are in zdrv_device.h) -------- */

/* The subtype of a device of `type` on the port (0 for an identifier above
   37 or a type the port kind does not take). */
ZV_U32 ZVI_DeviceHandleSubtype(ZV_U32 type, ZV_handle port);

/* Channel counting, by the channel layer and the modules that create
   channels on devices: all channels +1 / -1, and the transmit (class-2
   channel) or receive counter.
   @return ZV_ERR_ZDRV when the device has no record */
ZV_status ZVI_DeviceAssignChannel(ZV_handle device, ZV_handle channel);
ZV_status ZVI_DeviceUnassignChannel(ZV_handle device, ZV_handle channel);

/* The device step of the system commit: the families' commits stage by
   stage (UPI devices, TDI ATM devices, TDI HDLC and Frame Relay, Ethernet,
   multi-class), the LAG devices, then the TDI transparent devices; the first
   failure. */
ZV_status ZVI_DeviceCommit(ZV_U32 chip);

/* Transmit-queue flushes the families share (ZV_DeviceFlush's verb), under
   the caller's lock: ATM devices by their TPT entry (hierarchical, UPI FIFO
   or ASU queues), packet devices by theirs (PSU queues and the global FTDs;
   an EFM-bonding link through its installer's flush), multichannel devices
   and multilink bundles by the TPT words of their kind. */
ZV_status ZVI_DeviceFlushAtm(const struct ZVI_device_ref *device);
ZV_status ZVI_DeviceFlushPacket(const struct ZVI_device_ref *device);
ZV_status ZVI_DeviceFlushMultichannel(const struct ZVI_device_ref *device);
ZV_status ZVI_DeviceFlushBundle(const struct ZVI_device_ref *device);

/* Queries (no lock, no state check). */
ZV_U32 ZVI_DeviceGetType(const ZVI_device_record *record); /* 0xFFFF for NULL */
ZV_U32 ZVI_DeviceGetChCounter(const ZVI_device_record *record);
/* The device's record: class 4 and class-24 subtypes 10-12 by entry (the
   entry in use), class-24 subtypes 60 and 61 in the multi-class table; NULL
   for any other handle or an index outside the device entries. */
ZVI_device_record *ZVI_DeviceRecordGet(ZV_handle device);
/* 4 for ATM devices (types 0 and 14), else the record's flow mode;
   0xFFFFFFFF without a record. */
ZV_U32 ZVI_GetDeviceFlowmode(ZV_handle device);
/* ZMUX transparent devices: the module's answer; ZMUX devices: their ZMUX
   PHY; others: the record's PHY (0 without a record). */
ZV_U32 ZVI_GetDevicePhy(ZV_handle device);
/* 1 for a device of type 3, 4 or 60 in flow mode 2 or 3.
   @return ZV_ERR_DEVICE for another class or no record */
ZV_status ZVI_DeviceIsFast(ZV_handle device, ZV_U32 *fast);
/* The device's hardware queue.
   @return ZV_ERR_ZDRV for a ZMUX transparent device or no record
   @return ZV_ERR_DEVICE_NOT_DIRECT_QUEUED for a device of another type than
           3 and 4 not in flow mode 2 */
ZV_status ZVI_DeviceHwqGet(ZV_handle device, ZV_U32 *queue);

/* Device creation per port kind, under the caller's lock: the new handle or
   the error; *entry is the device's entry once known. The UPI creation also
   reports a per-PHY device or a ZMUX transparent device (no entry of this
   layer). */
ZV_handle ZVI_DeviceCreateOverTdi(ZV_handle port, ZV_U32 type, void *config,
                                  struct ZVI_registry_resource_entry *port_entry,
                                  struct ZVI_registry_resource_entry **entry);
ZV_handle ZVI_DeviceCreateOverEnet(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config,
                                   struct ZVI_registry_resource_entry *port_entry,
                                   struct ZVI_registry_resource_entry **entry);
ZV_handle ZVI_DeviceCreateOverUpi(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config,
                                  struct ZVI_registry_resource_entry *port_entry, ZV_U32 *per_phy,
                                  ZV_U32 *no_record, struct ZVI_registry_resource_entry **entry);
/* The rate-limit feature (ZV_FeatureInit type 25): chip word = the device
   or bonding-group handle. */
ZV_status ZVI_FeatureInitDeviceRateLimit(ZV_U32 device, ZV_U32 type, void *config);

/* Displays: counts and handle lines of the chip's devices; the hooks print nothing. */
void ZVI_DevicesDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_DeviceDisplay(ZV_U32 level, ZV_handle device);
void ZVI_DeviceTxDisplay(ZV_U32 level, ZV_handle device);
void ZVI_DeviceRxDisplay(ZV_U32 level, ZV_handle device);
void ZVI_VirtualDeviceDisplay(ZV_U32 level, ZV_handle device);
void ZVI_DeviceAllocDisplay(ZV_U32 level, ZV_handle device);
void ZVI_VirtualDevicesDisplay(ZV_U32 level, ZV_U32 chip);

/* Driver release: frees the device records this layer allocated. */
void ZVI_DeviceRecordsRelease(ZV_U32 chip);

#ifdef __cplusplus
}

#include <cstddef>

#include "core/zvi_port.h"
#include "core/zvi_registry_slots.h"

static_assert(offsetof(ZVI_hdlc_device_record, head) == 0, "the device head comes first");
static_assert(offsetof(ZVI_hspos_device_record, head) == 0, "the device head comes first");

namespace zvi {

/* The device types whose records are ZVI_hdlc_device_record (HDLC, Frame
   Relay). A reader that does not know a device's kind checks it before
   zvi::device_record. */
constexpr bool hdlc_device_type(ZV_U32 type) { return type == ZVI_DEV_HDLC || type == ZVI_DEV_FR; }

} // namespace zvi

namespace zvi::device {

/* Entries 107-12396 hold devices; no device table is read outside them. */
constexpr bool in_range(ZV_U32 index) { return index >= ZVI_DEVICE_FIRST && index <= ZVI_DEVICE_LAST; }

/* The class table's row of a class-device handle index: rows 4-21 (ports
   20-37) only; NULL for any other index or without a table. */
ZVI_class_block *class_row(const ChipContext &c, ZV_U32 index);

/* The record of a decoded device handle (see ZVI_DeviceRecordGet). */
ZVI_device_record *record(const ChipContext &c, const Handle &h);

/* The record a create or allocation fills in the entry: the entry's own when
   `reuse` and its state word is exactly 1 (reserved), else a new cleared
   record of `size` bytes (at least the head) that this layer owns, stored
   with state 1. NULL when host memory runs out (the entry unchanged). */
ZVI_device_record *take_record(ZVI_registry_resource_entry &entry, bool reuse, size_t size);

/* Undoes take_record for a create that was refused: the record this layer
   made is freed and the entry is empty again, so nothing counts or numbers
   the refused device. An entry whose record is not this layer's is left. */
void drop_record(ZVI_registry_resource_entry &entry);

/* The G.999 word of a device: an Ethernet device's own, a class device's
   main device's; 0 for any other. */
ZV_U32 g999_word(const ChipContext &c, const Handle &h);

} // namespace zvi::device
#endif

#endif
