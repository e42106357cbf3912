/*
 * Device records: one logical line on a port. Each protocol family lays out
 * its own record after a common head; the generic device layer, the serial
 * arbiter and the chip-variant hooks read the fields below.
 *
 * A device's record is the object of its resource-table entry (class-4
 * handles, index = the entry) or, for multi-class class devices (class 24,
 * subtypes 60 and 61), a slot of the chip's Ethernet multi-class table.
 *
 * So far only the fields that the chip core reads are declared; the device
 * module completes the record.
 */
#ifndef ZVI_DEVICE_H
#define ZVI_DEVICE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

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
} ZVI_device_record;

#ifdef __cplusplus
}
#endif

#endif
