/*
 * Ports as the driver core and the chip core see them: the head that every
 * port record starts with, the operation record a port module installs, the
 * neutral parameters a port module hands the serial arbiter, and the class
 * devices of multi-class ports. (Devices are served by their families,
 * core/zvi_family.h.)
 *
 * API ports: 0-3 UTOPIA/POS-PHY (UPI), 4-19 TDM (TDI), 20-35 Ethernet, 36-37
 * 10-gigabit (XGI), 38 the host port (a handle, no record); port p is
 * resource entry p and belongs to the module of its kind.
 *
 * Invariants:
 *  1. A port module's record embeds ZVI_port_head as its first member (offset
 *     0, asserted where the record is declared): the object of a port's
 *     entry is also its ZVI_port_head. A port's record is read through
 *     zvi::port_record<Record> (core/zvi_registry_slots.h).
 *  2. The core and the chip core never read a port record past its head;
 *     what else the serial arbiter needs of a port the module hands over as
 *     ZVI_port_params through its sa.port operation (core/system/zvi_modules.h).
 *  3. An empty operation slot holds NULL; its answer is given once, by the
 *     generic port, device or channel call that finds it empty.
 *  4. The multi-class table of a chip (resource entry 102) is a
 *     ZVI_class_table; a class device of handle index i = (port - 20) x
 *     ZVI_CLASS_DEVICES + slot sits in block i / ZVI_CLASS_DEVICES +
 *     ZVI_CLASS_BLOCK_FIRST (port - 16), slot i % ZVI_CLASS_DEVICES; only
 *     blocks 4-21 (Ethernet and XGI ports 20-37) hold class devices.
 */
#ifndef ZVI_PORT_H
#define ZVI_PORT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_registry_resource_entry;
struct ZVI_resource_table;

#define ZVI_PORT_UPI_LAST 3u
#define ZVI_PORT_TDI_FIRST 4u
#define ZVI_PORT_TDI_LAST 19u
#define ZVI_PORT_ENET_FIRST 20u
#define ZVI_PORT_ENET_LAST 35u
#define ZVI_PORT_XGI_FIRST 36u
#define ZVI_PORT_XGI_LAST 37u
#define ZVI_PORT_HOST 38u
#define ZVI_PORT_IDS 39u                  /* identifiers 0-38 */
#define ZVI_ENET_DEVICE_ENTRY_FIRST 1307u /* Ethernet device number d: resource entry d + 1307 */

#define ZVI_PORT_MODE_CLASS_NONE 3u /* mode class of a port that is not a plain Ethernet port */

/* The port operation record, allocated by the port's module: what the
   generic port and device layers ask of the port's own module. */
typedef struct ZVI_port_ops {
    /* ZV_PortModify: chip, port identifier, the port's entry, modify flags, configuration */
    ZV_status (*modify)(ZV_U32 chip, ZV_U32 port, struct ZVI_registry_resource_entry *entry, ZV_U32 flags,
                        void *config);
    /* UPI modes 11, 13, 14: ZV_DeviceCreate (create 1) and ZV_DeviceAlloc (0) of a device the port's module
       makes per PHY, with no entry of the generic layer; the handle; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_handle (*per_phy_device)(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config, ZV_U32 create);
    /* multi-CLAV ports: the PHY of a device, mapped in place; empty: ZV_ERR_PHY */
    ZV_status (*mclav_phy)(ZV_U32 *phy);
    /* ZMUX interfaces: the next free ZMUX device number, kind 0 ATM, 1 packet; empty: ZV_ERR_DEVICE */
    ZV_status (*zmux_number_take)(ZV_U32 chip, ZV_U32 kind, ZV_U32 *number);
    /* a number taken by a create that was then refused, back at the head of its pool as if never taken */
    void (*zmux_number_return)(ZV_U32 chip, ZV_U32 kind, ZV_U32 number);
    /* ZMUX ATM devices: checks the configuration's ZMUX parameters and ORs its hierarchical-shaping mode,
       option and idle-cell format into the record's multi-PHY word, its ZMUX parameter into the record;
       empty: ZV_OK */
    ZV_status (*zmux_atm_param)(struct ZVI_port_head *port, void *config, struct ZVI_device_record *record);
    /* a ZMUX device created after the commit; empty: ZV_OK */
    ZV_status (*zmux_device_created)(ZV_U32 chip, struct ZVI_device_record *record);
    /* ZV_DeviceModify / ZV_DeviceDelete of a device on a ZMUX interface (before the family's modify;
       in place of its delete); empty: ZV_OK / ZV_ERR_DEVICE */
    ZV_status (*zmux_device_modify)(struct ZVI_registry_resource_entry *entry, ZV_U32 flags, ZV_U32 type,
                                    void *config);
    ZV_status (*zmux_device_delete)(ZV_U32 chip, struct ZVI_device_record *record);
    /* a POS device with a rate limit on a port that is not ZMUX; empty: ZV_OK */
    ZV_status (*multi_flow_demand_mode_set)(struct ZVI_port_head *port, ZV_U32 type);
    /* ZV_DeviceFlush of a device whose queues are the port's hardware FIFOs (FIFO word
       4 x (4 x port + PHY + 4), the device's subtype); empty: ZV_OK */
    ZV_status (*fifo_flush)(ZV_U32 chip, struct ZVI_device_record *record, ZV_U32 fifo, ZV_U32 subtype);
} ZVI_port_ops;

/* What the driver core and the chip core keep in a port record. */
typedef struct ZVI_port_head {
    ZV_U32 word0;             /* the port module's own */
    const ZVI_port_ops *ops;  /* the port operation record; NULL: none */
    /* serial arbiter */
    ZV_U32 tq_word;     /* transmit-queue word that the port's POS devices take over */
    ZV_U8 tq_mode;      /* transmit-queue mode driven by the port's HDLC devices: 0, 3, 8, 16, 32, 64, 128 */
    ZV_U8 tq_mode_flag; /* 1: PHYs up to 126 share 8 queues */
    struct ZVI_device_record *port_device; /* one-stream UPI ports: the device the serial arbiter made */
    /* UPI ports: what the device creation reads and keeps */
    ZV_U8 upi_mode;      /* 11, 13, 14: devices are made per PHY by the module */
    ZV_U8 zmux_mode;     /* non-zero: the port runs as a ZMUX interface */
    ZV_U8 mclav;         /* 1: multi-CLAV port, whose PHYs the module maps */
    ZV_U8 no_atm_pos;    /* 1: the port's configuration excludes ATM and POS devices */
    ZV_U8 hspi_selector; /* HSPI selector byte of the port's high-speed POS devices */
    ZV_U32 highest_phy;  /* highest PHY a device was created on */
    ZV_U32 devices;      /* devices created on the port */
    /* Ethernet and XGI ports */
    ZV_U8 flow_mode;     /* 2 fast, 3 hierarchical: the only modes the Ethernet port create accepts */
    ZV_U32 swap_word;    /* cleared when a device of the port swaps back to its Ethernet form */
    ZV_U32 reserved;     /* 0: hierarchical transmit channels are placed by the Ethernet module */
    ZV_U32 multi_class;  /* 1: the port carries multi-class and G.999 devices */
    ZV_U8 tod_mode;      /* 1: the port's devices take their FMU group as transmit time-of-day source */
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
    ZV_U16 classes;      /* a multi-class port: the classes it was set up for */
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

/* Class devices of multi-class ports: one block per port 16-37 (blocks 0-3
   never hold class devices). */
#define ZVI_CLASS_DEVICES 256u
#define ZVI_CLASS_PORT_FIRST 16u
#define ZVI_CLASS_BLOCKS 22u
#define ZVI_CLASS_BLOCK_FIRST (ZVI_PORT_ENET_FIRST - ZVI_CLASS_PORT_FIRST) /* 4: port 20 */

typedef struct ZVI_class_block {
    struct ZVI_device_record *device[ZVI_CLASS_DEVICES]; /* class devices by slot; NULL when absent */
    ZV_U32 first_class; /* first and last class number, both inclusive */
    ZV_U32 last_class;
    ZV_handle physical; /* handle of the physical device; 0: the port has no multi-class row */
    ZV_U32 g999_streams; /* G.999 streams on the port */
} ZVI_class_block;

typedef struct ZVI_class_table {
    ZVI_class_block block[ZVI_CLASS_BLOCKS];
    ZV_U32 class_phys;   /* class devices given a PHY number by the Ethernet port-group numbering */
    ZV_U32 g999_classes; /* of which on G.999 devices */
    ZV_U32 class_total;  /* internal-switch class devices of the chip (counted up at their create, down at their
                            delete) */
} ZVI_class_table;

/* The Ethernet device summary the serial-arbiter allocation sizes the
   transmit agents by; the Ethernet module fills it (sa.enet_devs_num) into a
   cleared record. */
typedef struct ZVI_enet_devs_num {
    ZV_U8 kind_ports[3];   /* plain Ethernet ports of interface-mode class 0, 1, 2 */
    ZV_U8 xgi_class_ports; /* 10-gigabit ports with class devices */
    ZV_U8 xgi_plain_ports; /* and without */
    ZV_U8 devices[18];     /* devices of plain Ethernet port 20 + i (entries 16, 17 left as they are) */
    ZV_U8 kind[19];        /* mode class of Ethernet port 20 + i, ZVI_PORT_MODE_CLASS_NONE for a port not
                              created, a multi-class port or a mode in no class (entries 16-18 left as they are) */
    ZV_U16 classes[18];    /* class devices of port 20 + i (16 Ethernet ports, then the two 10-gigabit ports);
                              0 plain or a 10-gigabit port not created, 0xFFFF an Ethernet port not created */
    ZV_U32 class_total;    /* internal-switch class devices of the chip (ZVI_class_table.class_total) */
} ZVI_enet_devs_num;

/* ---- the generic port layer (the public calls are in zdrv_port.h) ------------ */

/* The port step of the system commit: UPI, TDI and Ethernet ports, the
   multilink PPP and IMA systems (when the chip has their records), the
   G.bond system commit, the ZMUX interfaces and the EFM-bonding commit
   (entry 43), in this order; the first failure is returned. */
ZV_status ZVI_PortCommit(ZV_U32 chip);
/* Called by the interworking global initialisation with four 16-bit fields
   of its configuration (the 11th to 14th, counted from 1): the host port's
   packet limit words 12-15 become field 11, field 14, field 12, field 13.
   @return ZV_ERR_ZDRV when the chip has no port-limit array */
ZV_status ZVI_PortLimitSet(ZV_U32 chip, ZV_U16 field11, ZV_U16 field12, ZV_U16 field13, ZV_U16 field14);
/* The discard-short-frame setting of an Ethernet (20-35) or XGI port, 0 for
   any other handle. Takes no lock. */
ZV_U32 ZVI_PortDiscardShortFrameModeEnabled(ZV_handle port);
/* "Number of allocated ports" (38, with the counts switch), "Number of
   initialized ports" and one "Port handle" line per created port (with the
   handles switch). */
void ZVI_PortsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_PortDisplay(ZV_U32 level, ZV_handle port);
void ZVI_PortAllocDisplay(ZV_U32 level, ZV_handle port);
/* The handle subtype of port identifier i (0 above 38). */
ZV_U32 ZVI_PortSubtype(ZV_U32 identifier);

#ifdef __cplusplus
}
#endif

#endif
