/*
 * HDLC, POS and Frame Relay devices as their channels read them: the record
 * their device creates lay out (the generic head first, then the protocol
 * fields below), and what the HDLC and Frame Relay channels of a port group
 * share (the group's tables, its thread-arbiter page, the descriptor walk of
 * layer_2/packet/core/zvi_bd_walk.h).
 *
 * A device of type 1 (HDLC, PPP, POS), 4 (high-speed POS), 9 (Frame Relay),
 * 10 or 11 (multichannel HDLC and Frame Relay) or 12 (the dummy device of an
 * MFR bundle) is a ZVI_serial_device: its family's record_size covers it.
 * The device creates of the port kinds fill the fields; the channels here
 * read them and keep their own handles in rx_channel / tx_channel.
 *
 * Invariants:
 *  1. rx_channel names the device's one receive channel while it exists,
 *     tx_channel its one flow-mode-0 transmit channel; ZVI_SERIAL_NO_CHANNEL
 *     otherwise. A channel create that fails leaves them as it found them.
 *  2. A device's PHY number is its alternate PHY when alt_phy_set, else the
 *     low 16 bits of its PHY field.
 */
#ifndef ZVI_SERIAL_H
#define ZVI_SERIAL_H

#include <stdint.h>

#include "core/zvi_device.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_SERIAL_NO_CHANNEL 0xFFFFFFFFu

/* DLCI lookup modes of a Frame Relay device. */
#define ZVI_FR_LOOKUP_DIRECT 0u
#define ZVI_FR_LOOKUP_HASH 1u
#define ZVI_FR_LOOKUP_SINGLE 2u

#define ZVI_DEV_HSPOS_SERIAL 4u
#define ZVI_DEV_MFR_BUNDLE 12u

typedef struct ZVI_serial_device {
    /* What the core and the chip core read of an HDLC, Frame Relay or
       high-speed POS device lies past the head in their kinds' records, so
       the serial fields start after the larger of them. */
    union {
        ZVI_device_record head;
        ZVI_hdlc_device_record hdlc;
        ZVI_hspos_device_record hspos;
    };
    ZV_U8 alt_phy_set;     /* 1: the device is known by its alternate PHY */
    ZV_U16 alt_phy;
    ZV_handle rx_channel;  /* the receive channel; ZVI_SERIAL_NO_CHANNEL none */
    ZV_handle tx_channel;  /* the flow-mode-0 transmit channel; ZVI_SERIAL_NO_CHANNEL none */
    ZV_U8 tx_stats;        /* 1: the device keeps a transmit statistics entry */
    ZV_U8 rx_stats;        /* 1: the device keeps a receive statistics entry */
    ZV_U16 tx_max_sdu;     /* transmit maximum SDU, bytes */
    ZV_U8 interface_byte;  /* device interface byte (copied into the channels' words) */
    ZV_U8 rx_option;       /* receive option byte / flag (copied into the receive entries) */
    ZV_U8 port_width;      /* port-interface width: 32 on UTOPIA/POS-PHY ports */
    ZV_U8 device_byte;     /* bits 21-20 of the HDLC entry flags */
    ZV_U8 crc_type;        /* Frame Relay: bit 4 of the entries' flags */
    ZV_U16 rx_value[3];    /* HDLC: the three receive table values */
    /* Frame Relay */
    ZV_U8 lookup_mode;     /* ZVI_FR_LOOKUP_* */
    ZV_U16 lookup_size;    /* direct: DLCIs; hash: the hash mask; single: 0 */
    ZV_U32 lookup_base;    /* direct: first DLCI; hash: configured; single: the device's RCPT index */
    ZV_U32 lookup_bus;     /* chip address of the DLCI table (direct: u16 per DLCI, virtual bus 12); 0 none */
    uintptr_t lookup_host; /* and its host address */
    ZV_U16 rx_max_sdu;     /* receive maximum SDU, bytes */
    ZV_handle rx_qnode;    /* the receive queue node */
    ZV_U8 rx_fifo;         /* the receive FIFO (written by ZVI_FrameRelayCreateRgpt) */
    ZV_U8 header_type;     /* 0 or 1 */
    ZV_U8 fr_option;       /* copied into the RGPT entry */
    uintptr_t rgpt;        /* host address of the device's RGPT entry; 0 none */
} ZVI_serial_device;

#ifdef __cplusplus
static_assert(offsetof(ZVI_serial_device, head) == 0, "the generic head comes first");
static_assert(offsetof(ZVI_serial_device, alt_phy_set) >= sizeof(ZVI_hdlc_device_record) &&
                  offsetof(ZVI_serial_device, alt_phy_set) >= sizeof(ZVI_hspos_device_record),
              "the serial fields follow what the core reads of the kinds' records");
#endif

#ifdef __cplusplus
}

#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"

namespace zvi::serial {

/* The thread-arbiter base slots of a port group's page. */
enum TaSlot : ZV_U32 {
    kTaQat = 0,
    kTaGlobalTcpt = 1,
    kTaFrRcpt = 2,
    kTaHdlcRcpt = 3,
    kTaL2iwt = 4,
    kTaFrTxStats = 5,
    kTaHdlcStats = 6,
    kTaFrRxStats = 11,
    kTaTdmStats = 12,
};
inline constexpr ZV_U32 kTaPageSlots = 32;

/* True for the device types whose record is a ZVI_serial_device. */
constexpr bool serial_type(ZV_U32 type)
{
    return type == ZVI_DEV_HDLC || type == ZVI_DEV_HSPOS_SERIAL || type == ZVI_DEV_FR || type == ZVI_DEV_MC_HDLC ||
           type == ZVI_DEV_MC_FR || type == ZVI_DEV_MFR_BUNDLE;
}

/* The full record of a device head: NULL for a device of another type, or
   one whose family lays out a smaller record. */
inline ZVI_serial_device *device_of(ZVI_device_record *head)
{
    if (!head || !serial_type(head->type))
        return nullptr;
    if (head->family && head->family->record_size < sizeof(ZVI_serial_device))
        return nullptr;
    return zvi::device_record<ZVI_serial_device>(head);
}

/* The PHY number of invariant 2. */
inline ZV_U32 phy_number(const ZVI_serial_device &d) { return d.alt_phy_set ? d.alt_phy : d.head.phy & 0xFFFFu; }

/* The HDLC and Frame Relay tables of port group g; NULL without the packet
   record or for a group beyond the table. */
inline ZVI_serial_group *group_tables(ZV_U32 chip, ZV_U32 g)
{
    ZVI_packet_global *p = zvi::find<zvi::slot::PacketGlobal>(chip);
    return p && g < ZVI_PORT_GROUPS ? &p->serial[g] : nullptr;
}

/* The thread-arbiter page of port group g: 3 for groups 9 and above; for
   the UTOPIA/POS-PHY groups 5-8 page 5 while the group runs in ZMUX packet
   mode, else its port's own page (0, 1, 10, 11).
   @return ZV_ERR_ZDRV for a group below 5 or beyond the table */
Result<ZV_U32> ta_page(const Site &site, ZV_U32 chip, ZV_U32 g);

/* Enters a table's chip address in base slot `slot` of the page. */
ZV_status ta_enter(const Site &site, ZV_U32 chip, ZV_U32 page, ZV_U32 slot, ZV_U32 address);

/* Lays out count entries of `bytes` (aligned to `align`) on the virtual bus
   into t, cleared when `clear`; `code` is raised at `site` when there is no
   room (count 0 included). The size is computed in 64 bits. */
ZV_status table_alloc(const Site &site, ZV_U32 chip, ZVI_pg_table &t, ZV_U32 vbus, ZV_U32 count, ZV_U32 bytes,
                      ZV_U32 align, bool clear, ZV_U32 code);

/* Clears `bytes` of chip memory at a host address (a multiple of 4). */
void clear(uintptr_t host, ZV_U32 bytes);

} // namespace zvi::serial
#endif

#endif
