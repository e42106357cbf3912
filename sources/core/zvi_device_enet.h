/*
 * The record of Ethernet devices: ZVI_enet_device_record, made by the
 * Ethernet device family for devices of types 3 (Ethernet) and 16 (G.999),
 * and the record of the class devices of multi-class ports (types 60 and
 * 61), whose Ethernet side the Ethernet layer reads like a device's. It
 * begins with the device head (core/zvi_device.h); the rest is what the
 * Ethernet create fills and what the MAC hardware, the serial arbiter, the
 * FMU, the HSPI-attached device code and the L2PI read of it. Declared in
 * core because the chip core reads it; the Ethernet family's record_size is
 * its size. Records are read through zvi::device_record, by a reader that
 * knows the device is one of these kinds (zvi::enet_device_type).
 *
 * Fields of the head used by Ethernet devices (not repeated here):
 *   type 3 or 16; port (port handle); handle; phy = the PHY number, the
 *   device's position in Ethernet port group 10 (given by the port-group PHY
 *   numbering at port commit); flow_mode = the port's flow mode;
 *   rate_limit_high / rate_limit_low = the maximum transmit bit rate;
 *   if_mode / if_mode2 = the first and second L2PI transmit-status bytes
 *   (255: none); l2pi_tx_status = the transmit-statistics option;
 *   family = the Ethernet device family.
 *
 * "None" is the all-ones value of a field's width.
 */
#ifndef ZVI_DEVICE_ENET_H
#define ZVI_DEVICE_ENET_H

#include <stdint.h>

#include "core/zvi_device.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_hw_port_ops;
struct ZVI_cfu_rx_entry;
struct ZVI_efm_shaping_info;

#define ZVI_ENET_NONE8 0xFFu
#define ZVI_ENET_NONE16 0xFFFFu
#define ZVI_ENET_NONE32 0xFFFFFFFFu

typedef struct ZVI_enet_device {
    /* identity */
    ZV_U32 phy_index;     /* PHY of the MAC block (0-11), set by the hardware device create */
    ZV_U8 copy_phy;       /* 1: the PHY numbering also stores the PHY number in phy2 */
    ZV_U32 phy2;          /* the second PHY number word */
    ZV_U32 chip;
    ZV_U8 port_kind;      /* the port's kind (32) */
    ZV_U8 iw_bkgnd;       /* the port's interworking-background byte */
    /* channel accounting */
    ZV_U16 tx_channels;   /* transmit channels of the configuration (two copies) */
    ZV_U16 tx_channels2;
    ZV_U32 first_tx;      /* the device's first transmit channel in its port group */
    ZV_handle rx_channel; /* the receive channel; none */
    ZV_U32 channel2;      /* a second channel word; none */
    /* configuration copies */
    ZV_U16 max_sdu;
    ZV_U8 speed;          /* operating speed byte */
    ZV_U8 mac[6];         /* MAC address, first byte first */
    ZV_U8 mac_option;     /* MAC option byte */
    /* extended parameters, with their create defaults */
    ZV_U8 duplex;           /* 1 */
    ZV_U8 rx_hash;          /* 0; 1: the device has a receive hash table */
    ZV_U8 rx_flow_control;  /* 1 (3 for G.999) */
    ZV_U8 tx_flow_control;  /* 1 (3 for G.999) */
    ZV_U8 rx_option4;       /* 1 */
    ZV_U8 if_option5;       /* 1 */
    ZV_U8 rx_stats_option;  /* 1, set to 0 again by the hardware device create */
    ZV_U8 filter[3];        /* filter options 0, 1, 2: 1, 1, 1 */
    ZV_U8 duplicate_state;  /* 0 */
    ZV_U8 ts_enable;        /* 0: timestamp enable */
    ZV_U8 ts_option20;      /* 0 */
    ZV_U8 rx_ts_type;       /* 0 */
    ZV_U8 tx_ts_type;       /* 0 */
    ZV_U8 transparent_clock; /* 0 */
    ZV_U16 ptp_fifo;        /* none */
    ZV_U32 shaping_share;   /* 0: transmit shaping share */
    ZV_U32 multi_class;     /* 0 (1 for G.999): the device carries class devices */
    ZV_U8 ch_byte[4];       /* none: kept for the Ethernet channel create (ZVI_ENET_CH_BYTE_*) */
    /* operation links */
    const struct ZVI_hw_port_ops *hw; /* the port's hardware operations (device enable, disable, commit) */
    /* G.999 */
    ZV_U32 swapped;         /* 1: turned from G.999 into Ethernet */
    ZV_U32 g999_encap;      /* G.999 Ethernet encapsulation: 1 at G.999 create */
    ZV_U8 g999_length;      /* G.999 length flag: 0 at create */
    ZV_U32 stream_mode;     /* 1 at G.999 create */
    ZV_U32 encap_default;   /* 1 at G.999 create */
    ZV_U32 stream_param[2]; /* set by the G.999 stream-mode modify */
    ZV_U16 g999_param;      /* 64-448 */
    ZV_U32 pce_interface;   /* 0 at create */
    ZV_U32 atm;             /* 1: the device carries ATM */
    ZV_U8 atm_byte[2];      /* the ATM part's two bytes */
    /* hardware (MAC) */
    ZV_U32 *image;          /* the port's register image */
    ZV_U32 if_rate;         /* interface rate, Mb/s */
    ZV_U8 hw_created;       /* 1: the hardware device create ran */
    /* receive tables */
    ZV_U32 hash_table;      /* chip address of the receive hash table (virtual bus 21); 0: none */
    uintptr_t hash_host;    /* its host address */
    ZV_U8 hspi_mark;        /* 1: made by the HSPI-attached device create */
    ZV_U8 swap_mark;        /* 1: re-created by the G.999 swap (hardware and FMU creates skipped) */
    ZV_U8 rx_fifo_slot;     /* receive FIFO slot of the RCPT entry */
    ZV_U8 rx_byte;          /* a further receive byte (RCPT word bit 20) */
    ZV_U32 rx_flag;         /* a receive flag word (RCPT word bit 22) */
    ZV_U32 rx_position;     /* software receive queue read-position word of the device */
    ZV_U32 rx_ud_word;      /* class devices: the CFU receive user-data word their receive side built */
    ZV_U32 channel_bar;     /* non-zero: the device takes no transmit channel (0 at create) */
    ZV_handle rx_qnode;     /* G.999 devices: the queue node of their receive channel; 0 none */
} ZVI_enet_device;

typedef struct ZVI_enet_device_record {
    ZVI_device_record head;
    ZVI_enet_device enet;
    /* G.999 */
    ZV_U32 g999;              /* 1: the device runs as a G.999 device */
    ZV_U32 g999_tx;           /* set and cleared with it; rewritten at serial allocation */
    ZV_U32 swap_pending;      /* 1: swap between the Ethernet and G.999 forms at the next enable */
    /* transmit */
    ZV_U32 hspi_mode;         /* 1: the transmit queue is an HSPI buffer */
    ZV_U32 mask_rate_limit;   /* 1: the device's FMU mask carries its transmit rate limit (the MAC limits
                                 the rate) */
    ZV_U8 long_packet_10g;    /* 10G long-packet flag (XGI ports) */
    ZV_U8 pb_exclude;         /* 1: the device keeps off the L2PI PB path (the PB-disable word) */
    ZV_U16 pb_buffers;        /* L2PI PB path: the PB buffer word, the device's largest frame in bytes (its
                                 maximum SDU at create); its data unit is this in units of 64, rounded up */
    ZV_U32 tq_fifo;           /* first of the four ZMM transmit-queue FIFOs the allocation took */
    ZV_U8 tq_fifo_bus;        /* their memory bus + 1; 0: the device took none */
    /* serial arbiter */
    ZV_U8 enet_stats_enable;  /* Ethernet statistics-enable byte */
    ZV_U32 intsw_rx;          /* 1: internal-switch receive */
    ZV_U32 rx2;               /* second-receive flag */
    ZV_U8 rx2_stats_enable;   /* second-receive statistics-enable byte */
    struct ZVI_cfu_rx_entry *rx2_entry; /* second CFU receive entry */
    ZV_U32 rx2_channel;       /* copy of the head's rx_channel taken with the second receive entry */
    /* class devices of multi-class ports */
    ZV_U16 intsw_agent;       /* internal-switch class devices: first agent of the receive AA entry */
    ZV_U16 intsw_cfu_port;    /* and the CFU port of the internal-switch transmit entry */
    ZV_U8 class_byte;         /* the class byte (with the head's tag_word, the internal-switch agent word) */
    /* EFM bonding */
    struct ZVI_efm_shaping_info *efm_shaping; /* the link's or group's FMU shaping info; NULL: none */
    ZV_U32 clock_rec_used;    /* 1: a clock input device of CESoP clock recovery */
} ZVI_enet_device_record;

#ifdef __cplusplus
}

#include <cstddef>

static_assert(offsetof(ZVI_enet_device_record, head) == 0, "the device head comes first");

namespace zvi {

/* The device types whose records are ZVI_enet_device_record: Ethernet (3),
   G.999 (16) and the class devices (60, 61). A reader that does not know a
   device's kind checks it before zvi::device_record. */
constexpr bool enet_device_type(ZV_U32 type)
{
    return type == ZVI_DEV_ENET || type == ZVI_DEV_G999 || type == ZVI_DEV_CLASS || type == ZVI_DEV_INTSW_CLASS;
}

/* The Ethernet record of a device of one of these kinds, NULL for any other
   (and for NULL): for readers that serve devices of several kinds. */
inline ZVI_enet_device_record *enet_device(ZVI_device_record *d)
{
    return d && enet_device_type(d->type) ? device_record<ZVI_enet_device_record>(d) : nullptr;
}
inline const ZVI_enet_device_record *enet_device(const ZVI_device_record *d)
{
    return d && enet_device_type(d->type) ? device_record<ZVI_enet_device_record>(d) : nullptr;
}

} // namespace zvi
#endif

#endif
