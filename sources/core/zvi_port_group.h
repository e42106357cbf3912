/*
 * The two per-chip tables that system init creates for ports: the port-limit
 * array (resource entry 67) and the port-group array (resource entry 66),
 * and the constant tables that map a limit holder to its port group.
 *
 * Limit holders 0-38 are the port identifiers, 39-46 other holders filled by
 * their modules. A holder's limits are 26 16-bit words, read by position:
 *   0-11   ATM limits       (the layout reads 0-7: tx, rx, blocks of 2 x 3,
 *                            AAL1 tx and rx, MQ blocks 6 and shared ones 7)
 *   12-16  packet limits    (12 tx, 13 rx, priority blocks: 15 of 14 each)
 *   17-20  transparent transmit counts, 21-24 transparent receive counts
 *   25     one further count
 * The port creates fill their port's entry from the port configuration;
 * ZVI_PortLimitSet fills the host port's.
 *
 * A port-group record is written by the protocol, channel and device
 * modules; the channel layout keeps its channel and PHY counts.
 */
#ifndef ZVI_PORT_GROUP_H
#define ZVI_PORT_GROUP_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_PORT_LIMIT_HOLDERS 47u
#define ZVI_PORT_LIMIT_WORDS 26u
#define ZVI_PORT_GROUPS 24u
#define ZVI_PORT_GROUP_NONE 32767u /* a holder without a port group of that family */

/* Limit words read by position. */
enum {
    ZVI_LIMIT_ATM_TX = 0,
    ZVI_LIMIT_ATM_RX = 1,
    ZVI_LIMIT_ATM_PQ_SIZE = 2,   /* channels per ATM priority block */
    ZVI_LIMIT_ATM_PQ_BLOCKS = 3, /* ATM priority blocks */
    ZVI_LIMIT_AAL1_TX = 4,
    ZVI_LIMIT_AAL1_RX = 5,
    ZVI_LIMIT_MQ_BLOCKS = 6,     /* MQ blocks of 8 channels */
    ZVI_LIMIT_MQ_SHARED = 7,     /* of which this many have no channel run of their own */
    ZVI_LIMIT_PKT_TX = 12,
    ZVI_LIMIT_PKT_RX = 13,
    ZVI_LIMIT_PKT_PQ_SIZE = 14,  /* channels per packet priority block */
    ZVI_LIMIT_PKT_PQ_BLOCKS = 15,
    ZVI_LIMIT_TRANS_TX = 17,     /* 17-20 */
    ZVI_LIMIT_TRANS_RX = 21,     /* 21-24 */
    ZVI_LIMIT_EXTRA = 25
};

typedef struct ZVI_port_limit {
    ZV_U16 word[ZVI_PORT_LIMIT_WORDS];
} ZVI_port_limit;

#define ZVI_PORT_GROUP_PHY_WORDS 16u

/* A chip table of a port group: its chip (bus) address, its host view and
   the number of entries it was laid out for; bus 0: none. */
typedef struct ZVI_pg_table {
    ZV_U32 bus;
    uintptr_t host;
    ZV_U32 entries;
} ZVI_pg_table;

typedef struct ZVI_port_group {
    ZV_U16 tx_channels;  /* channel counts, kept by the channel layout */
    ZV_U16 rx_channels;
    ZV_U16 atm_extra;    /* ATM channels of the further count */
    ZV_U16 tx_phys;      /* PHY records, written by the packet module */
    ZV_U16 rx_phys;
    ZV_U32 config;       /* configuration bits of the packet port group (bit k: kind k) */
    ZV_U32 sw_queue;     /* HSPI groups: bus address of the software receive queue (bus in bits 2-0) */
    uintptr_t sw_anchors; /* and its anchor table */
    uintptr_t qat;       /* host address of the group's queue address table (32-byte entries); 0: none */
    ZV_U16 phy_word[ZVI_PORT_GROUP_PHY_WORDS]; /* Ethernet group: per-PHY words, the interface mode ORed in at bit 6 */
    ZV_U32 qat_bus;      /* its chip address; 0: none */
    ZVI_pg_table atm_rcpt; /* group 0: the ATM receive channel parameters (32-byte entries), the
                              receive bindings' auxiliary entries of AAL5 channels */
    /* Ethernet group (10) */
    ZV_U32 phy_counter;  /* PHYs numbered at port commit (low 16 bits: the Ethernet devices' PHYs) */
    ZV_U32 tx_total;     /* running total of the transmit channels the group's devices took */
    ZV_U16 devices;      /* Ethernet devices numbered at port commit */
    ZV_U8 kind;          /* 5 once a G.999 device with an ATM part exists */
    ZV_U8 atm_in_use;    /* groups 0-4: 1 while the ATM commit found ATM on the lookup group of that number
                            (UPI ports 0-3, the TDM ports); bridging aggregations' outputs there qualify */
    /* the packet interfaces' per-PHY tables (layer_2/packet/l2pi and hspi) */
    ZVI_pg_table l2pi_tcpt, l2pi_rcpt, l2pi_l2iwt, l2pi_host_queue; /* host queue: bus in bits 2-0 of .bus */
    ZVI_pg_table l2pi_rx_stats, l2pi_tx_stats, g999_tspt, g999_rspt, g999_stats;
    ZVI_pg_table hspi_rcpt, hspi_tcpt, hspi_stats, hspi_l2iwt;
    uintptr_t sw_queue_host; /* HSPI groups: host view of the software receive queue's descriptors */
    /* the packet tables of the group's devices (packet module): global TCPT halves (64-byte entries),
       L2IWT (16-byte entries); chip address and host address, 0: none */
    ZV_U32 gtcpt_atm_bus;
    uintptr_t gtcpt_atm;
    ZV_U32 gtcpt_pkt_bus;
    uintptr_t gtcpt_pkt;
    ZV_U32 gtcpt_atm_entries; /* entries of each half */
    ZV_U32 gtcpt_pkt_entries;
    ZV_U32 l2iwt_bus;
    uintptr_t l2iwt;
    ZV_U32 l2iwt_entries; /* entries of the L2IWT block */
    ZV_U8 hdlc_committed; /* 1: the packet commit ran the group's HDLC commit */
    ZV_U32 tx_state;      /* transmit state of the group's channels (ZVI_PG_TX_*) */
    ZV_U32 mch_trans[2];  /* TDM group: two chip addresses the transparent commit hands the multichannel commit */
} ZVI_port_group;

/* Transmit-state bits of a port group: set when the firmware stops the
   group's transmission, cleared by the transmit restart (ZV_HostCommand 4). */
#define ZVI_PG_TX_STOP_NOTED 0x00100000u /* bit 20: a stop is pending its restart */
#define ZVI_PG_TX_CLEAN_STOP 0x00400000u /* bit 22: stopped between frames: no ring to drain */
#define ZVI_PG_TX_STOPPED 0x00800000u    /* bit 23: transmission stopped */

/* The port group of each limit holder per family; ZVI_PORT_GROUP_NONE for none. */
extern const ZV_U16 ZVI_pg_atm[ZVI_PORT_LIMIT_HOLDERS];
extern const ZV_U16 ZVI_pg_pkt[ZVI_PORT_LIMIT_HOLDERS];
extern const ZV_U16 ZVI_pg_trans[ZVI_PORT_LIMIT_HOLDERS];

/* Install the chip's arrays, cleared: 24 port groups (entry 66) and 47
   holders' limits (entry 67).
   @return ZV_ERR_RESOURCE_ALLOCATION when host memory runs out */
ZV_status ZVI_SysPortGroupInit(ZV_U32 chip);
ZV_status ZVI_SysPortLimitInit(ZV_U32 chip);

#ifdef __cplusplus
}

namespace zvi {
/* Host view of entry `i` of a group table of `bytes`-byte entries; 0 when the
   table was never laid out or i is beyond it, so nothing is written through it. */
inline uintptr_t table_entry(const ZVI_pg_table &t, ZV_U32 i, ZV_U32 bytes)
{
    return t.bus != 0 && t.host != 0 && i < t.entries ? t.host + uintptr_t{i} * bytes : 0;
}
} // namespace zvi
#endif

#endif
