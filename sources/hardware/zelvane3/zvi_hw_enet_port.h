/*
 * The Ethernet port record (resource entry p of port p: 20-35 the MAC ports,
 * 36-37 the 10-gigabit ports) and its hardware operation block.
 *
 * The Ethernet module builds the record at port create; the hardware half of
 * the create (MAC or 10-gigabit code) fills the interface mode and option,
 * the group, the register image, the available PHYs, the time-of-day mode
 * and the hardware operations; the hardware device create marks its PHY in
 * the PHYs-in-use mask.
 *
 * Invariants:
 *  1. The record starts with the port head (ZVI_port_head): its ops point to
 *     the port operation record, its device_ops is the Ethernet device block
 *     every device of the port points to, flow_mode is the port's flow mode
 *     and multi_class its class-device word (1 once a G.999 or multi-class
 *     device exists). The serial arbiter never reads past the head.
 *  2. An empty hardware slot holds NULL; its answer (ZV_ERR_ZDRV) is given
 *     by the Ethernet module where it is called.
 *  3. The register image holds the first ZVI_ENET_IMAGE_WORDS words of the
 *     port's MAC block by word index; values are composed there and copied
 *     to the chip, so a full write can be repeated at any time.
 */
#ifndef ZVI_HW_ENET_PORT_H
#define ZVI_HW_ENET_PORT_H

#include <stddef.h>
#include <stdint.h>

#include "core/zvi_port.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_registry_resource_entry;
struct ZVI_resource_table;
struct ZVI_enet_port_record;

#define ZVI_ENET_PORT_KIND 32u        /* the port kind of every Ethernet port record */
#define ZVI_ENET_IMAGE_WORDS 1024u    /* register words of a MAC block kept in the image */
#define ZVI_ENET_LISTED_MODES 0x1D3CDu /* modes 0, 2, 3, 6, 7, 8, 9, 12, 14, 15, 16 */
#define ZVI_ENET_PHYS 12u             /* PHYs of a MAC block */

/* Entry state bits of an Ethernet port. */
#define ZVI_ENET_PORT_CREATED 0x1u
#define ZVI_ENET_PORT_RX_ENABLED 0x40u
#define ZVI_ENET_PORT_TX_ENABLED 0x80u

/* The hardware half of an Ethernet port: the MAC or the 10-gigabit code. */
typedef struct ZVI_hw_port_ops {
    /* ZV_PortModify: chip, identifier, record, command mask, configuration */
    ZV_status (*port_modify)(ZV_U32 chip, ZV_U32 port, struct ZVI_enet_port_record *record, ZV_U32 mask,
                             const ZV_port_enet *config);
    /* port commit: chip, register window, record, port index (identifier - 20), commit flag */
    ZV_status (*port_commit)(ZV_U32 chip, uintptr_t window, struct ZVI_enet_port_record *record, ZV_U32 index,
                             ZV_U32 flag);
    /* device create: port handle, device number, configuration, device, port record, the chip's table */
    ZV_status (*device_create)(ZV_handle port, ZV_U32 number, const ZV_device_enet *config,
                               struct ZVI_device_record *device, struct ZVI_enet_port_record *record,
                               struct ZVI_resource_table *table);
    /* device enable / disable: chip, the device's entry, direction (0 rx, 1 tx, 2 both) */
    ZV_status (*device_enable)(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZV_U32 direction);
    ZV_status (*device_disable)(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZV_U32 direction);
    /* device commit: chip, device, device-table index, modify flag (1 after a modify) */
    ZV_status (*device_commit)(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 index, ZV_U32 modify);
} ZVI_hw_port_ops;

/* The class state of a multi-class port (the Ethernet module's; the class
   records themselves are the port's block of the chip's class table). */
typedef struct ZVI_enet_class_port {
    ZV_U32 allocated;    /* class devices created */
    ZV_U32 strict_bound; /* highest slot a strict class may take; lowered by round-robin classes */
    ZV_U32 first;        /* the port's slots, both inclusive */
    ZV_U32 last;
    ZV_handle main;      /* the main device */
    ZV_U16 configured;   /* classes the port was set up for */
    ZV_U16 intsw;        /* internal-switching classes created */
    ZV_U32 mode;         /* 2, 3: the classes' transmit flow-control mode; 0: none set */
    ZV_U32 intsw_port;   /* 1: set up for internal switching (one slot kept back) */
} ZVI_enet_class_port;

typedef struct ZVI_enet_port_record {
    ZVI_port_head head;       /* with the flow mode, the device block and the class-device word */
    ZVI_port_ops port_ops;    /* the port operation record head.ops points to */
    ZV_U8 iw_bkgnd;           /* 1: the port needs the interworking background task */
    ZV_U8 port_kind;          /* ZVI_ENET_PORT_KIND */
    ZV_U32 *image;            /* register image (MAC ports; the 10-gigabit code keeps its own) */
    ZV_U32 interface_mode;    /* configuration interface byte & 0x7F */
    ZV_U16 tx_budget;         /* transmit channels the port's devices may still take */
    ZV_U8 group;              /* (identifier - 20) % 2 */
    ZV_U8 interface_option;   /* bit 7 of the configuration interface byte */
    ZV_U32 available_phys;    /* PHYs 0-11 of the block the port's devices may use */
    ZV_U32 phys_in_use;       /* one bit per PHY with a device */
    ZV_U32 shaping_sum;       /* sum of the devices' transmit shaping shares */
    ZV_U32 dps_172;           /* 1: flow mode 2 or 3 with flow bit 7 */
    ZV_U32 ces_shaping;       /* 1: flow bit 5 */
    ZV_U32 g999;              /* 1 once a G.999 device exists on the port */
    ZVI_hw_port_ops hw;       /* hardware operations */
    ZV_U8 mode_byte;          /* 1: the receive serial takes the first TRS limit */
    ZV_U8 rx_enabled;         /* copies of the entry's enabled bits */
    ZV_U8 tx_enabled;
    /* the port's PTP entry: valid/FIFO word (bit 31 valid, bits 29-16 the PTP FIFO,
       bit 30 kept), the timestamp-register and frame-settings-register offsets */
    ZV_U32 ptp_word;
    ZV_U32 ptp_ts_reg;
    ZV_U32 ptp_fs_reg;
    /* the 10-gigabit code's own state */
    void *xgi;
    /* the multi-class state; NULL: the port is not multi-class */
    ZVI_enet_class_port *classes;
} ZVI_enet_port_record;

#ifdef __cplusplus
static_assert(offsetof(ZVI_enet_port_record, head) == 0, "the port head comes first");
#endif

/* The time-of-day mode of a port (head.tod_mode) becomes 1; both port
   creates call it. */
void ZVI_HwEnetPortTodModeSet(ZVI_enet_port_record *record);

#ifdef __cplusplus
}

#include "core/zvi_registry_slots.h"

namespace zvi::enet {

/* The Ethernet port record of identifier `port` (20-37) when its entry holds
   one, in use or not; NULL otherwise. */
inline ZVI_enet_port_record *port_record(ZV_U32 chip, ZV_U32 port)
{
    return zvi::find<zvi::slot::EnetPort>(chip, port);
}

/* The other port of a MAC block (id + 1 for group 0, id - 1 for group 1),
   NULL when it has no record or for a 10-gigabit port. */
inline ZVI_enet_port_record *partner(ZV_U32 chip, ZV_U32 port)
{
    if (port < ZVI_PORT_ENET_FIRST || port > ZVI_PORT_ENET_LAST)
        return nullptr;
    return port_record(chip, ((port - ZVI_PORT_ENET_FIRST) & 1u) ? port - 1 : port + 1);
}

} // namespace zvi::enet
#endif

#endif
