/*
 * TDM interfaces (TDIs) 0-15 and their ports 4-19: the port record, the
 * time-slot map (TMR) it keeps, the register writers that compose each TDI
 * register whole from the record's mirror fields, and the map services the
 * device creates of every kind (ATM, HDLC and Frame Relay, transparent,
 * multilink links) share.
 *
 * The TDI module (layer_1/tdi) creates the record at ZV_PortAlloc or
 * ZV_PortCreate and keeps it until driver release. The driver never reads a
 * TDI register back for its own use: each writer composes its register from
 * the mirror, so a write can be repeated at any time; only the release's
 * disable and the two polling setters read a register.
 *
 *   port create --> record, TMR laid out (registers untouched)
 *   ZV_SysCommit (ports step) --> SICR1-3 of every port with a record
 *   device create / modify --> TMR walk, then TMR, TPSC, TCR written
 *   device enable --> SICR, status-2 words, TCR; disable --> TCR
 *
 * The TMR: entries 0 up to the one flagged last are valid and cover slots 0
 * to total_slots - 1 in order; entry k starts at the sum of (count + 1) of
 * the entries before it; one device of each protocol owns entries of a port.
 *
 * Invariants:
 *  1. The record starts with the port head (ZVI_port_head); ops points to the
 *     record's own port_ops.
 *  2. Every mirror field holds the value of one register field; a composer
 *     masks it to the field's width, so no field spills into its neighbour.
 *  3. A walk that fails frees every entry it gave its protocol; entries it
 *     never reached stay as they were.
 */
#ifndef ZVI_HW_TDI_H
#define ZVI_HW_TDI_H

#include <stddef.h>
#include <stdint.h>

#include "core/zvi_port.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_TDI_LINES 16u
#define ZVI_TDI_STRIDE 0x100u
#define ZVI_TMR_ENTRIES 64u
#define ZVI_RTDI_TMR_ENTRIES 4u
#define ZVI_TDI_PORT_KIND 0x54u
#define ZVI_TMR_LAST 0x1u /* flags bit 0: the last entry of the map */

/* Protocol codes of a TMR entry (zvi_tdi_protocol_string: their names). */
#define ZVI_TDI_PROTO_TRANS 0u
#define ZVI_TDI_PROTO_TRANS_HIZ 1u
#define ZVI_TDI_PROTO_HDLC 2u
#define ZVI_TDI_PROTO_ATM 3u
#define ZVI_TDI_PROTO_FREE 4u

/* The port's protocol mode: which packet protocol owns the TPSC mode fields. */
#define ZVI_TDI_MODE_NONE 0u
#define ZVI_TDI_MODE_ATM 1u
#define ZVI_TDI_MODE_HDLC 2u

#define ZVI_TDI_STATUS_BASE 8u
#define ZVI_TDI_PRIORITY_TTM 12u /* priority_timer of a device on an unchannelised line */

extern const char *const zvi_tdi_protocol_string[5];

typedef struct ZVI_tmr_entry {
    ZV_U8 protocol; /* ZVI_TDI_PROTO_* */
    ZV_U8 count;    /* slots - 1 */
    ZV_U8 flags;    /* bit 0 last; bits 4-1 ten2, sel2, ten1, sel1 */
} ZVI_tmr_entry;

/* A slot range of a device's configuration: slots first to last, both included. */
typedef struct ZVI_tdi_range {
    ZV_U16 first;
    ZV_U16 last;
} ZVI_tdi_range;

typedef struct ZVI_tdi_port_record {
    ZVI_port_head head;
    ZVI_port_ops port_ops;   /* the record's own operation record (ops points here once created) */
    ZV_U8 kind;              /* ZVI_TDI_PORT_KIND in every record the TDI module made */
    ZV_U8 flag;              /* 1: the receive serial takes the larger TRS limit */
    ZV_U8 created;           /* 1 once ZV_PortCreate has filled the record */
    ZV_U32 total_slots;      /* slots the TMR covers */
    ZV_U8 iw_bkgnd;          /* 1: the port needs the interworking background task */
    ZV_U8 priority_set;      /* 1: priority_timer set since the TMR was laid out */
    ZV_U8 min_flags;         /* 1 when capability 45 is set, else 2 */
    ZV_U32 cap45;            /* the chip's capability 45 */
    ZV_U8 ttm_copy;          /* refused by multichannel devices when set */
    ZV_U8 protocol_mode;     /* ZVI_TDI_MODE_* */
    ZV_U8 dlci_hash;         /* 1: a Frame Relay device of the line looks DLCIs up by hash */
    /* TCR mirror */
    ZV_U8 pincnf, fse, fsd, diagm, ttm;
    ZV_U8 entx_atm, enrx_atm, entx_hdlc, enrx_hdlc, entx_tp, enrx_tp, entx_cas, enrx_cas;
    ZV_U8 status_atm_oam_fm, status_atm_vp_lookup, status_intm, status_epse, status_hash_lookup_atm_uni,
        status_atm_lookup, status_base, status_bz;
    /* TPSC mirror */
    ZV_U8 priority_timer, polling_rate;
    ZV_U8 sen, ecos, dis, bip16, alpha, delta, atm_mode1, atm_mode2;
    ZV_U8 n_of_flags, ifm, nof_mode;
    ZV_U8 trans_field[4]; /* the four transparent-mode fields of the transparent devices */
    /* SICR mirror */
    ZV_U8 raddr, taddr, decouple, trans_only, rvd, rvs;
    ZV_U8 trans_tx_pc, trans_rx_pc, hdlc_tx_pc, hdlc_rx_pc, atm_tx_pc, atm_rx_pc;
    ZV_U32 master_key;
    /* marks of the port's transparent device (no register field): set at its create, zeroed at its delete */
    ZV_U8 tdm_switch_mark;   /* 1: the device feeds the TDM switch */
    ZV_U8 pwe3_hw[2];        /* a pseudowire device's first two options */
    ZVI_tmr_entry tmr[ZVI_TMR_ENTRIES];
} ZVI_tdi_port_record;

#ifdef __cplusplus
static_assert(offsetof(ZVI_tdi_port_record, head) == 0, "the port head comes first");
#endif

/* ---- registers (TDI n at the register window + ZVI_HwBaseGet(10) + 0x100 n) ---- */

/* The register words composed from the mirror (no register touched). */
ZV_U32 ZVI_HwTdiTcrWord(const ZVI_tdi_port_record *port);
ZV_U32 ZVI_HwTdiTpscWord(const ZVI_tdi_port_record *port);
ZV_U32 ZVI_HwTdiSicrWord(const ZVI_tdi_port_record *port, ZV_U32 which); /* 1, 2 or 3 */
ZV_U16 ZVI_HwTdiTmrWord(const ZVI_tmr_entry *entry);

/* Writers: each composes its register from the mirror and writes it.
   @return the register window's failure (nothing written) */
ZV_status ZVI_HwTdiWriteTcr(ZV_U32 chip, ZV_U32 n, const ZVI_tdi_port_record *port);
/* Sets polling_rate (200 for an ATM port, else 128) first. */
ZV_status ZVI_HwTdiWriteTpsc(ZV_U32 chip, ZV_U32 n, ZVI_tdi_port_record *port);
ZV_status ZVI_HwTdiWriteSicr(ZV_U32 chip, ZV_U32 n, const ZVI_tdi_port_record *port);
ZV_status ZVI_HwTdiWriteTmrSlot(ZV_U32 chip, ZV_U32 n, const ZVI_tdi_port_record *port, ZV_U32 k);
/* Entries 0 up to the one flagged last, at most 64. */
ZV_status ZVI_HwTdiWriteTmr(ZV_U32 chip, ZV_U32 n, const ZVI_tdi_port_record *port);
/* tx_status2 and rx_status2: the TDI number and the register interface's
   physical address >> 20. @return ZV_ERR_RIF_PHYSICAL_ADDRESS_NOT_FOUND
   when that address is 0 (nothing written) */
ZV_status ZVI_HwTdiWriteStatus2(ZV_U32 chip, ZV_U32 n);

/* Driver release: clears TCR bits 7-0 by read-modify-write, and the eight
   enable mirrors of `port` (a ZVI_tdi_port_record, may be NULL). */
ZV_status ZVI_HwTdiDisable(ZV_U32 chip, ZV_U32 n, void *port);
/* The serial arbiter's polling addresses in SICR1 (bits 11-6 receive,
   5-0 transmit), by read-modify-write; the value is cut to 6 bits and
   recorded in `port` (may be NULL). */
ZV_status ZVI_HwTdiSetSaPollingRx(ZV_U32 chip, ZV_U32 n, void *port, ZV_U32 value);
ZV_status ZVI_HwTdiSetSaPollingTx(ZV_U32 chip, ZV_U32 n, void *port, ZV_U32 value);

/* ((n + 48) x 8) & 0x1F8 | 2: 0x182 for TDI 0 to 0x1FA for TDI 15. */
ZV_U32 ZVI_HwTdiMasterKeySet(ZV_U32 n);
/* 1 when TDI n is the restricted variant: never on this chip. */
ZV_U32 ZVI_IsRtdi(ZV_U32 n);
/* TDIs 1 to 8: raw register values, or each field under its label. */
void ZVI_HwTdiDumpRegistersUnformatted(ZV_U32 level, ZV_U32 chip);
void ZVI_HwTdiDumpRegistersFormatted(ZV_U32 level, ZV_U32 chip);

/* ---- the map (no register written unless said) ---- */

/* The record of TDM port `port` (4-19) when its entry holds one; NULL otherwise. */
ZVI_tdi_port_record *ZVI_TdiPortRecord(ZV_U32 chip, ZV_U32 port);
/* Gives the slot ranges to `protocol` (ranges following each other merged);
   *total = the slots given. Ranges beyond the entry flagged last are not
   given. @return ZV_ERR_START_LT_LAST, ZV_ERR_TMR_GT_START,
   ZV_ERR_LAST_GT_END (invariant 3) */
ZV_status ZVI_TmrWalk(ZVI_tdi_port_record *port, ZV_handle port_handle, ZV_U32 count, const ZVI_tdi_range *ranges,
                      ZV_U32 protocol, ZV_U32 *total);
/* Every entry of `protocol` up to the one flagged last back to free. */
ZV_status ZVI_TmrClear(ZVI_tdi_port_record *port, ZV_handle port_handle, ZV_U32 protocol);
/* priority_timer = the smallest 12 x total slots / slots of the port's
   devices since the last layout (held at 255). @return ZV_ERR_DIV_BY_ZERO */
ZV_status ZVI_TdiTpscPriUpdate(ZVI_tdi_port_record *port, ZV_U32 slots);
/* A device's slots: on an unchannelised line (ttm) entry 0, which must be
   free, with priority_timer 12; else the walk and the priority rule, whose
   division error is reported and passed over. @return the walk's errors,
   ZV_ERR_TDI_SLOT_IN_USE */
ZV_status ZVI_TdiSlotsTake(ZVI_tdi_port_record *port, ZV_handle port_handle, ZV_U32 count,
                           const ZVI_tdi_range *ranges, ZV_U32 protocol);
/* A device's slots freed: entry 0 under ttm, else ZVI_TmrClear. */
void ZVI_TdiSlotsFree(ZVI_tdi_port_record *port, ZV_handle port_handle, ZV_U32 protocol);
/* Turns one protocol off on line n (TCR enables, 100 us, then its TMR
   entries freed and written). */
ZV_status ZVI_TdiHwRegProtocolDisable(ZV_U32 chip, ZV_U32 n, ZVI_tdi_port_record *port, ZV_U32 protocol);
/* The enable's register writes: SICR, status-2, TCR. */
ZV_status ZVI_TdiEnableWrite(ZV_U32 chip, ZV_U32 n, ZVI_tdi_port_record *port);
/* "Slots for protocol %s", then a line per entry of the protocol. */
void ZVI_TmrSlotDisplay(ZV_U32 level, const ZVI_tdi_port_record *port, ZV_U32 protocol);
void ZVI_RtdiTmrSlotDisplay(ZV_U32 level, const ZVI_tdi_port_record *port, ZV_U32 protocol);

#ifdef __cplusplus
}
#endif

#endif
