/*
 * Device records: one logical line on a port. ZVI_device_record is the head
 * that every device record starts with: what the generic device layer, the
 * serial arbiter and the chip-variant hooks read and write. Each protocol
 * family's module lays out its full record with this head as its first
 * member (offset 0, asserted where the full record is declared), so a
 * device's object is also its ZVI_device_record; the core and the chip core
 * never read past the head.
 *
 * A device's record is the object of its resource-table entry (class-4
 * handles, index = the entry) or, for multi-class class devices (class 24,
 * subtypes 60 and 61), a slot of the chip's class table (ZVI_class_table,
 * core/zvi_port.h).
 */
#ifndef ZVI_DEVICE_H
#define ZVI_DEVICE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_sa_device;
struct ZVI_cfu_rx_entry;

typedef struct ZVI_device_record {
    /* common head */
    ZV_U16 type;              /* device type */
    ZV_U32 phy;               /* PHY number of the device on its port */
    ZV_handle port;           /* handle of the port the device is on */
    ZV_U32 rate_limit_high;   /* transmit rate limit, high half first; both all ones: none */
    ZV_U32 rate_limit_low;
    ZV_U8 queue_mode;
    ZV_U8 field_255;          /* set to 255 by the create */
    ZV_handle handle;         /* the device's own handle */
    ZV_U32 multi_phy;         /* bit 31: the device sits on a ZMUX interface */
    ZV_U16 zmux_phy;
    ZV_U32 interface_number;  /* the device's interface on its port */
    /* HDLC, POS and Frame Relay devices */
    ZV_U32 tq_word;           /* transmit-queue word, taken from the port at create */
    /* serial-arbiter side (CFU entries of the device) */
    struct ZVI_sa_device *sa_device; /* made at system commit; NULL before */
    ZV_U16 tx_buffers;        /* transmit buffers set before commit; 0 = the default */
    ZV_U32 tx_rate;           /* UPI devices: transmit rate, bits per second */
    ZV_U8 stats_enable;       /* plain statistics-enable byte */
    ZV_U8 upi_tx_stats_enable; /* UPI devices with the mode-1 parameter */
    ZV_U8 upi_rx_stats_enable;
    ZV_U16 pb_buffers;        /* L2PI PB path: buffers in units of 64 */
    ZV_U8 pb_exclude;         /* 1: the device keeps off the L2PI PB path */
    ZV_U8 enet_stats_enable;  /* Ethernet statistics-enable byte */
    ZV_U8 long_packet_10g;    /* 10G long-packet flag */
    ZV_U32 g999;              /* 1: created as a G.999 device */
    ZV_U32 g999_tx;           /* G.999 transmit flag; rewritten at serial allocation */
    ZV_U32 intsw_rx;          /* 1: internal-switch receive */
    ZV_U32 rx2;               /* second-receive flag */
    ZV_U8 rx2_stats_enable;   /* second-receive statistics-enable byte */
    struct ZVI_cfu_rx_entry *rx2_entry; /* second CFU receive entry */
    ZV_U32 rx_channel;        /* the device's receive channel word */
    ZV_U32 rx2_channel;       /* copy of rx_channel taken with the second receive entry */
    ZV_U16 intsw_agent;       /* internal-switch class devices: first agent of the receive AA entry */
    ZV_U16 intsw_cfu_port;    /* and the CFU port of the internal-switch transmit entry */
    ZV_U8 class_byte;         /* multi-class class devices: the class byte */
    ZV_U32 tag_word;          /* and the tag word (both read for the internal-switch agent word) */
} ZVI_device_record;

#ifdef __cplusplus
}
#endif

#endif
