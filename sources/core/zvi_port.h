/*
 * Ports as the driver core and the chip core see them: the head that every
 * port record starts with, the neutral parameters a port module hands the
 * serial arbiter, and the class devices of multi-class ports.
 *
 * API ports: 0-3 UTOPIA/POS-PHY (UPI), 4-19 TDM (TDI), 20-35 Ethernet, 36-37
 * 10-gigabit (XGI); port p is resource entry p and belongs to the module of
 * its kind. Ethernet device number d is resource entry d + 1307; Ethernet
 * port p numbers its devices p - 20, p - 20 + 16, ... below 128, XGI port p
 * has the one device p + 92.
 *
 * Invariants:
 *  1. A port module's record embeds ZVI_port_head as its first member (offset
 *     0, asserted where the record is declared): the object of a port's
 *     entry is also its ZVI_port_head.
 *  2. The core and the chip core never read a port record past its head;
 *     what else they need of a port the module hands over as
 *     ZVI_port_params through its sa.port operation (core/system/zvi_modules.h).
 *  3. The multi-class table of a chip (resource entry 102) is a
 *     ZVI_class_table; a class device of handle index i sits in block
 *     i / ZVI_CLASS_DEVICES, slot i % ZVI_CLASS_DEVICES.
 */
#ifndef ZVI_PORT_H
#define ZVI_PORT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;

#define ZVI_PORT_UPI_LAST 3u
#define ZVI_PORT_TDI_FIRST 4u
#define ZVI_PORT_TDI_LAST 19u
#define ZVI_PORT_ENET_FIRST 20u
#define ZVI_PORT_ENET_LAST 35u
#define ZVI_PORT_XGI_FIRST 36u
#define ZVI_PORT_XGI_LAST 37u
#define ZVI_ENET_DEVICE_ENTRY_FIRST 1307u /* Ethernet device number d: resource entry d + 1307 */

#define ZVI_PORT_MODE_CLASS_NONE 3u /* mode class of a port that is not a plain Ethernet port */

/* What the driver core and the chip core keep in a port record. */
typedef struct ZVI_port_head {
    ZV_U32 tq_word;     /* transmit-queue word that the port's POS devices take over */
    ZV_U8 tq_mode;      /* transmit-queue mode driven by the port's HDLC devices: 0, 3, 8, 16, 32, 64, 128 */
    ZV_U8 tq_mode_flag; /* 1: PHYs up to 126 share 8 queues */
    struct ZVI_device_record *port_device; /* one-stream UPI ports: the device the serial arbiter made */
} ZVI_port_head;

/* A port as the serial arbiter needs it, cleared by the caller and filled by
   the module that created the port (and the modules that know more of it,
   e.g. its packet port group's configuration). */
typedef struct ZVI_port_params {
    ZVI_port_head *head; /* the port record's head */
    /* Ethernet and XGI ports */
    ZV_U32 interface_mode;
    ZV_U8 listed;        /* 1: a plain-operation interface mode (0, 2, 3, 6-9, 12, 14-16) */
    ZV_U8 mode13;        /* 1: interface mode 13 */
    ZV_U8 mode_class;    /* plain Ethernet ports: 0-2 by interface mode, else ZVI_PORT_MODE_CLASS_NONE */
    ZV_U8 mode_byte;     /* 1: the receive serial takes the first TRS limit */
    ZV_U8 multi_class;   /* 1: the port carries multi-class devices */
    ZV_U8 l2pi_pb;       /* 1: the port's devices take the L2PI PB path unless excluded */
    /* UPI ports */
    ZV_U8 first;         /* first characteristic */
    ZV_U8 stream;        /* transmit-stream characteristic; non-zero: one transmit stream */
    ZV_U8 cell;          /* the port moves ATM cells */
    ZV_U8 extension;     /* extension flag */
    ZV_U8 mode1;         /* mode-1 flag */
    ZV_U8 eight;         /* eight-buffer flag */
    ZV_U8 level;         /* level byte */
    ZV_U8 agents_from_top; /* 1: transmit agents from the top of their group */
    ZV_U32 rx_id;        /* receive and transmit entry-point ids */
    ZV_U32 tx_id;
    ZV_U16 device_bound; /* devices[0..device_bound] are the port's devices */
    ZV_U16 phy_bound;    /* (phy_bound + 32) / 32 transmit agents */
    struct ZVI_device_record **devices; /* NULL entries: absent */
    /* TDI ports */
    ZV_U8 large_rx_limit; /* 1: the receive serial takes the larger TRS limit */
    /* any port */
    ZV_U32 packet_config; /* configuration bits of the port's packet port group (bit k: kind k) */
} ZVI_port_params;

/* Class devices of multi-class ports: one block per port 16-37. */
#define ZVI_CLASS_DEVICES 256u
#define ZVI_CLASS_PORT_FIRST 16u
#define ZVI_CLASS_BLOCKS 22u

typedef struct ZVI_class_block {
    struct ZVI_device_record *device[ZVI_CLASS_DEVICES]; /* class devices by slot; NULL when absent */
    ZV_U32 first_class; /* first and last class number, both inclusive */
    ZV_U32 last_class;
    ZV_handle physical; /* handle of the physical device */
} ZVI_class_block;

typedef struct ZVI_class_table {
    ZVI_class_block block[ZVI_CLASS_BLOCKS];
} ZVI_class_table;

#ifdef __cplusplus
}

#include <type_traits>

#include "core/zvi_registry.h"

namespace zvi {

/* The record of API port `port` when its entry is in use, NULL otherwise;
   Record starts with its ZVI_port_head (invariant 1). */
template <typename Record> Record *port_record(ZV_U32 chip, ZV_U32 port)
{
    static_assert(std::is_standard_layout_v<Record>, "a port record starts with its head");
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, port);
    if (e == nullptr || !(e->state & 1u))
        return nullptr;
    return static_cast<Record *>(e->object);
}

} // namespace zvi
#endif

#endif
