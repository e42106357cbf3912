/*
 * AAL1 channels: ATM channels of protocol 1 that carry constant-bit-rate TDM
 * traffic, on a host queue node (an indirect ring) or a CES queue node (the
 * ring a CES channel builds later).
 *
 *   system commit:  ZVI_Aal1ChannelsInit takes a run of consecutive indexes
 *                   per direction off ATM group 0 (port group 23's counts)
 *   ATM commit:     ZVI_Aal1Commit lays out the per-channel areas (bus 16),
 *                   the CAS tables (bus 2) and the host CAS frames
 *   run time:       the ATM channel create, modify, delete and underrun
 *                   query call the functions below for protocol 1
 *
 * Invariants:
 *  1. The module record hangs off the chip's ATM record (`aal1`) from the
 *     channel phase of the commit on; before it no AAL1 channel exists.
 *  2. A channel's record and area entries are found by (index - first of its
 *     direction), bounded by the direction's count: no address is formed
 *     outside the areas.
 *  3. Every check of a create runs before a ring, a UDP buffer, a CAS run or
 *     a chip word is taken or written; what a failed create took is given
 *     back (ZVI_Aal1ChannelGiveBack, called by the ATM create's give-back).
 *  4. A CAS run is cleared on the line and format it was reserved on (kept
 *     in the record), whatever a later modify changed. A receive mode
 *     change that fails keeps the run the channel held.
 */
#ifndef ZVI_AAL1_H
#define ZVI_AAL1_H

#include <stdint.h>

#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/trans/zvi_trans.h"
#include "zdrv_aal1.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_AAL1_TX_AREA_BYTES 64u
#define ZVI_AAL1_RX_AREA_BYTES 128u
#define ZVI_AAL1_CAS_TABLE_BYTES 32u
#define ZVI_AAL1_HOST_CAS_LINE_BYTES 64u
#define ZVI_AAL1_FORMATS 4u
#define ZVI_AAL1_VBUS_AREAS 16u
#define ZVI_AAL1_VBUS_CAS 2u
#define ZVI_AAL1_VBUS_HOST_CAS 6u
#define ZVI_AAL1_VBUS_EVENT 13u
#define ZVI_AAL1_FEATURE_HOST_CAS 64u /* kind 0 */
#define ZVI_AAL1_NO_CAS 0xFFFFFFFFu
#define ZVI_AAL1_PORT_GROUPS 5u       /* port groups 0-3 (UPI ports) and 4 (TDM ports) */
#define ZVI_AAL1_HOST_CAS_REG_FIRST 128u /* a line's host CAS registers from this byte of its port group's frames */

/* What the module keeps of one channel (invariant 2). */
typedef struct ZVI_aal1_channel {
    ZV_U8 in_use;
    ZV_U8 ces_queue;        /* 1: made on a CES queue node */
    ZV_U8 tdm_line;
    ZV_U8 mframe;
    ZV_U8 opmode;
    ZV_U8 dummymode;
    ZV_U8 udpmode;
    ZV_U8 cas_line;         /* the line and format the CAS run was reserved on (invariant 4) */
    ZV_U8 cas_format;
    ZV_U8 port_group;       /* the port group of the channel's device (0-3 UPI ports, 4 TDM ports) */
    ZV_U8 zmux_line;        /* ZMUX chips: the line the slots were assigned on, and their number and mask */
    ZV_U8 zmux_count;
    ZV_U16 struct_block;
    ZV_U16 buffer_size;     /* of the queue node */
    ZV_U16 pfc_size;
    ZV_U32 cas_index;       /* ZVI_AAL1_NO_CAS: none */
    ZV_U32 cas_mask;        /* 0x80000000 >> cas_index */
    ZV_U32 zmux_mask;       /* 0: no slots assigned */
    uintptr_t host_cas_reg; /* 0: none */
    ZV_U32 pattern_length;
    ZV_U32 udp_chip;        /* 0: no underrun-pattern buffer */
    uintptr_t udp_host;
    uintptr_t rx_area;      /* receive: host address of the channel's area entry */
    ZV_U32 ring_bus;        /* chip address of the indirect ring's first descriptor; 0: none */
    ZV_handle qnode;        /* the CES queue node; 0: none */
    ZV_U32 word2, word3, word4; /* shadows of the parameter entry (transmit: word 2, word 3, half-word 16) */
    ZV_U16 half16;
    /* circuit emulation */
    void *ces_ring;         /* the CES ring (ZVI_ces_ring); NULL: none */
    ZV_U32 ces_ring_bus;
    uintptr_t cdv_cell;     /* host address of the CDV cell; 0: none */
    ZV_handle ces_trans;    /* the transparent channel sharing the CES ring; 0: none */
} ZVI_aal1_channel;

/* A chip area of circuit emulation; bus 0: none. */
typedef struct ZVI_ces_area {
    ZV_U32 bus;
    uintptr_t host;
    ZV_U32 bytes;
} ZVI_ces_area;

/* The chip addresses a UTOPIA port's port group copies when the port serves
   a chip's circuit emulation; all 0: the port serves none. */
#define ZVI_CES_UPI_CHIPS 4u
#define ZVI_CES_UPI_PORTS 4u
typedef struct ZVI_ces_upi_group {
    ZV_U32 ces_area, cas_frames, cas_table, srts;
} ZVI_ces_upi_group;

/* Flags of a TDM line that carries circuit emulation. */
#define ZVI_CES_LINE_MODE_2 0x800u           /* the line runs CES mode 2 */
#define ZVI_CES_LINE_UNFRAMED_MODE_1 0x2000u /* an unstructured mode-1 AAL1 channel on an unframed line */

/* The chip's AAL1 module record (invariant 1). */
typedef struct ZVI_aal1_module {
    ZV_U32 in_use;          /* 1: AAL1 channels are configured */
    ZV_U32 first[2];        /* first channel index, by direction (0 receive, 1 transmit) */
    ZV_U32 count[2];
    ZV_U32 committed;
    ZV_U32 lines, formats;  /* ZMUX chips: their transparent devices' lines, one format */
    ZV_U32 area_bus[2];     /* chip address of the first channel's entry */
    uintptr_t area_host[2];
    ZV_U32 cas_bus;         /* chip address of the CAS block; 0: none */
    ZVI_cas_table *cas;     /* per line: the tables of the four formats and their in-use maps */
    /* per port group (0-3 UPI ports, 4 TDM ports) with AAL1 channels: the host-CAS flag (a UPI port with
       circuit-emulation parameters keeps its CAS frames itself), else its host CAS frames, lines x 64 x
       formats bytes (bus 0: none) */
    ZV_U32 host_cas_flag[ZVI_AAL1_PORT_GROUPS];
    ZVI_ces_area host_cas[ZVI_AAL1_PORT_GROUPS];
    ZVI_aal1_channel *channel[2];
    /* circuit emulation (ZVI_AtmCesCommit), by transparent kind (0 TDM ports, 1 ZMUX): the CDV cells'
       area, the CAS frames, and the CAS table of TDM ports */
    ZVI_ces_area ces_area[2], ces_cas_frames[2], ces_cas_table;
    ZV_U32 *ces_line_flags; /* per TDM line (ZVI_CES_LINE_*) */
    ZV_U32 ces_lines;
    ZVI_ces_area ces_srts;  /* the SRTS table of the first UTOPIA port serving this chip's CES; bus 0: none */
    /* what the port group of each UTOPIA port serving this chip's CES copies, by the port's chip and port */
    ZVI_ces_upi_group ces_upi[ZVI_CES_UPI_CHIPS][ZVI_CES_UPI_PORTS];
} ZVI_aal1_module;

/* The chip's record; NULL before the commit's channel phase or without ATM. */
ZVI_aal1_module *ZVI_Aal1Module(ZV_U32 chip);
/* The record of channel `index` of a direction; NULL outside the run. */
ZVI_aal1_channel *ZVI_Aal1Channel(ZV_U32 chip, ZV_U32 direction, ZV_U32 index);

/* Commit, channel phase: the AAL1 indexes of both directions.
   @return ZV_ERR_AAL1_CH_ALLOCATION, ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_Aal1ChannelsInit(ZV_U32 chip);
/* ATM commit step: areas, CAS tables, host CAS frames.
   @return ZV_ERR_AAL1_RESOURCE_ALLOCATION */
ZV_status ZVI_Aal1Commit(ZV_U32 chip);

/* The creator of the ATM channel create (see the invariants). */
ZV_status ZVI_Aal1ChannelCreate(ZVI_atm_create *c, ZV_ch_aal1 *config);
/* Gives back what a failed create took (the UDP buffer, the CAS run, the ZMUX slots). */
void ZVI_Aal1ChannelGiveBack(ZV_U32 chip, ZV_U32 direction, ZV_U32 index);
/* The ATM channel modify of an AAL1 channel: entry is its TCPT or RCPT entry. */
ZV_status ZVI_Aal1ChannelModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_atm_channel *context, ZV_U32 direction,
                                uintptr_t entry, ZV_U32 index, ZV_U32 mask, ZV_ch_aal1 *config);
/* The AAL1 part of the ATM channel delete: ring, CES ring, UDP buffer, CAS run. */
ZV_status ZVI_Aal1ChannelDelete(ZV_U32 chip, ZV_handle channel, ZVI_atm_channel *context);
/* 1 when the transmit channel is in underrun, else 0. */
ZV_U32 ZVI_Aal1ChannelTxUnderrun(ZV_U32 chip, ZV_U32 index, const ZVI_atm_channel *context);
/* ZV_CES_STATE_* of an AAL1 handle. @return ZV_ERR_CHANNEL, ZV_ERR_ZDRV */
ZV_status ZVI_Aal1ChannelState(ZV_handle channel, ZV_U32 *state);
/* Driver release: the host records of the CES rings of channels never
   deleted (their pools are gone by then). */
void ZVI_Aal1Release(ZV_U32 chip);
/* The channel's host CAS register, when the firmware offers host CAS: its
   port group's host CAS base + 128 + line x 16 + mframe x 4. */
void ZVI_MapHostCasRegToCh(ZV_U32 chip, ZV_U32 port_group, ZVI_aal1_channel *channel);

#ifdef __cplusplus
}
#endif

#endif
