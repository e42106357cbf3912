/*
 * Clock recovery inside CESoP: one registry per chip and CESoP port
 * interface (pointed to by the CESoP record, zvi_iw_cesop.h), the chip
 * tables the firmware's loop reads, the divisor arithmetic, the parameters
 * of the pseudowires and the events (public records: zdrv_clock_rec.h).
 *
 *   ZV_FeatureInit 15 --> ZVI_ClockRecInit: registry made (SBI or SOCKET kind), configuration copied
 *   ZV_SysCommit      --> ZVI_ClockRecCommit: tables allocated, zeroed, published in the TA registers
 *                         (framer 184 table, 185 statistics, 188 extension, 189 RTP, 190 buffers,
 *                          191 ratio record; TDM 120, 121, 124)
 *   PSN2TDM create    --> ZVI_ClockRecParamsCheckAndSave: the interface's master saved, or a slave counted
 *   clock recovery started on the master's channel --> ZVI_ClockRecTableReset/TableInit
 *   PSN2TDM delete    --> ZVI_ClockRecMasterDelete
 *
 * Interfaces 0-63 are ordinary; on the SBI kind 64 and up are external
 * differential ones. n = 64 + max external differential interfaces when the
 * kind is SBI and that count is not 0, else clock_rec_interfaces: the
 * number of entries of the clock-recovery, extension and statistics tables.
 *
 * Invariants:
 *  1. The registry is made once per port interface and lives until driver
 *     release (ZVI_ClockRecRelease); a repeated feature init reuses it.
 *  2. An interface has at most one master; slaves are counted only while a
 *     master is defined, and the master is deleted only without slaves.
 *  3. Everything here runs under the registry lock of the public call,
 *     except ZVI_ClockRecDispatchEvent, which touches no driver state.
 *  4. The host writes whole words of the table entries it owns; the
 *     firmware's bits of control bits 1 and 2 are kept by every rewrite.
 */
#ifndef ZVI_CLOCK_REC_H
#define ZVI_CLOCK_REC_H

#include <stdint.h>

#include "zdrv_clock_rec.h"
#include "zdrv_iw_cesop.h"
#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_iw_cesop;

#define ZVI_CLOCK_REC_SBI 1u    /* framer logic or the TDM interfaces */
#define ZVI_CLOCK_REC_SOCKET 2u /* a socket framer */
#define ZVI_CLOCK_REC_MAX_INTERFACES 1344u
#define ZVI_CLOCK_REC_MAX_SBI_INTERFACES 64u
#define ZVI_CLOCK_REC_MAX_EXT_DIFF 336u
#define ZVI_CLOCK_REC_EXT_DIFF_FIRST 64u /* SBI: the first external differential interface id */
#define ZVI_CLOCK_REC_TS_DIFF_MASTERS 64u
#define ZVI_CLOCK_REC_NO_OWNER 0xFFFFu   /* a physical clock nobody owns */
#define ZVI_CLOCK_REC_NO_MASTER 0xFFFFFFFFu

/* Entry sizes of the chip tables. */
#define ZVI_CLOCK_REC_ENTRY 128u
#define ZVI_CLOCK_REC_EXT_ENTRY 32u
#define ZVI_CLOCK_REC_STATS_ENTRY 32u
#define ZVI_CLOCK_REC_RTPT_ENTRY 16u
#define ZVI_CLOCK_REC_TS_BUFFER_ENTRY 32u
#define ZVI_CLOCK_REC_RATIO_TS_SIZE 20u

/* Thread-arbiter base registers of the tables. */
#define ZVI_CLOCK_REC_TA_FRAMER_TABLE 184u
#define ZVI_CLOCK_REC_TA_FRAMER_STATS 185u
#define ZVI_CLOCK_REC_TA_FRAMER_EXT 188u
#define ZVI_CLOCK_REC_TA_FRAMER_RTPT 189u
#define ZVI_CLOCK_REC_TA_FRAMER_TS_BUFFER 190u
#define ZVI_CLOCK_REC_TA_RATIO_TS 191u
#define ZVI_CLOCK_REC_TA_TDM_TABLE 120u
#define ZVI_CLOCK_REC_TA_TDM_STATS 121u
#define ZVI_CLOCK_REC_TA_TDM_EXT 124u
#define ZVI_CLOCK_REC_TA_CES_SHAPING_STATS 421u

/* The eight DCO frequency records of a registry. */
#define ZVI_CLOCK_REC_FREQ_T1 0u
#define ZVI_CLOCK_REC_FREQ_E1 1u
#define ZVI_CLOCK_REC_FREQ_DS3 2u
#define ZVI_CLOCK_REC_FREQ_E3 3u
#define ZVI_CLOCK_REC_FREQ_EXT_DIFF 4u /* + line type: the external differential four */

/* Firmware features and chip capabilities clock recovery asks for. */
#define ZVI_CLOCK_REC_FEATURE_FRAMER 126u
#define ZVI_CLOCK_REC_FEATURE_TDM 131u
#define ZVI_CLOCK_REC_CAP_DCO_GLOBAL 9u
#define ZVI_CLOCK_REC_CAP_TDI_TS_CLOCK 10u

/* The clock-recovery bits of a CESoP aggregation modify (bits 23-30). */
#define ZVI_CLOCK_REC_MOD_OP_MODE 0x00800000u
#define ZVI_CLOCK_REC_MOD_INT_MODE 0x01000000u
#define ZVI_CLOCK_REC_MOD_INT_QUEUE 0x02000000u
#define ZVI_CLOCK_REC_MOD_STATS 0x04000000u
#define ZVI_CLOCK_REC_MOD_DIRECT 0x08000000u
#define ZVI_CLOCK_REC_MOD_INTEGRATION 0x10000000u
#define ZVI_CLOCK_REC_MOD_AVERAGE 0x20000000u
#define ZVI_CLOCK_REC_MOD_ALL 0x40000000u
#define ZVI_CLOCK_REC_MOD_MASK 0x7F800000u

/* One clock-recovery interface. */
typedef struct ZVI_clock_rec_interface {
    ZV_U32 master_defined;     /* 1 once a master saved its parameters */
    ZV_U32 master_handle;      /* the master's pseudowire; 0 at start, ZVI_CLOCK_REC_NO_MASTER after its delete */
    ZV_U16 slaves;             /* slave pseudowires sharing the interface */
    ZV_clock_rec_params params; /* the master's, copied whole */
    ZV_U8 nominal_int;         /* from the last table initialisation */
    ZV_U32 nominal_frac;
} ZVI_clock_rec_interface;

/* The clock-recovery registry of one port interface (host memory, zeroed at
   allocation). */
typedef struct ZVI_clock_rec_registry {
    ZV_U32 logic_base;
    ZV_U8 kind;                       /* ZVI_CLOCK_REC_SBI or ZVI_CLOCK_REC_SOCKET */
    ZV_U8 clock_rec_bustype;
    ZV_U8 clock_rec_portsize;
    ZV_U16 clock_rec_interfaces;
    ZV_U16 physical_clock_owner[2];   /* SOCKET: the interface id owning physical clock 0/1, ZVI_CLOCK_REC_NO_OWNER */
    ZV_U16 max_clock_rec_ext_diff_interfaces;
    /* the chip tables: chip (bus) address and host address */
    ZV_U32 clock_rec_base;            /* "DPS clock_rec_base", 128-byte entries */
    uintptr_t host_clock_rec_base;
    ZV_U32 ext_clock_rec_base;        /* 32-byte entries */
    uintptr_t host_ext_clock_rec_base;
    ZV_U32 stats_base;                /* 32-byte entries */
    uintptr_t host_stats_base;
    ZV_U32 cr_rtpt_base;              /* 16-byte entries, by timing index - 64 */
    uintptr_t host_cr_rtpt_base;
    ZV_U32 cr_ts_buffer_base;         /* 32-byte entries */
    uintptr_t host_cr_ts_buffer_base;
    ZV_U32 ratio_ts_base;             /* SOCKET: the 20-byte ratio timestamp record */
    uintptr_t host_ratio_ts_base;
    ZVI_clock_rec_interface interfaces[ZVI_CLOCK_REC_MAX_INTERFACES];
    ZV_clock_rec_freq freq[8];        /* T1, E1, DS3, E3, then the external differential four */
    ZV_U8 input_devices_num;
    ZV_handle input_devices[4];
    ZV_U8 sync_delay;
    ZV_U8 dco_clock_selection;
    ZV_U8 sync_mode;
    ZV_U8 sync_active_mode;
    ZV_U8 dco_fifo_size;
    ZV_U8 tdi_ts_clock_source;
    ZV_U32 ts_diff_master_set[ZVI_CLOCK_REC_TS_DIFF_MASTERS]; /* 0 = not set */
    ZV_U32 ts_diff_master[ZVI_CLOCK_REC_TS_DIFF_MASTERS];     /* ZVI_CLOCK_REC_NO_MASTER = none */
    ZV_U32 tx_ts_counter_base;
    ZV_U32 ts_ratio_mode;
    ZV_U32 diff_ref_clock;            /* Hz */
    ZV_U32 ext_dco_clock;
    ZV_U32 reg_dco_clock;
    /* CES shaping */
    ZV_U8 ces_shaping_enabled;
    ZV_U8 ces_shaping_device_value;
    ZV_U32 ces_shaping_stats_base;    /* 16-byte entries by ZMUX PHY number */
    uintptr_t host_ces_shaping_stats_base;
    ZV_U8 ces_shaping_brg_input_mode; /* 1 for modes 2 and 4, 2 for modes 3 and 5 */
    ZV_U8 ces_shaping_initial_offset;
    ZV_U16 ces_shaping_ts_clks_log2;  /* log2 of the timestamp clocks per slot */
    ZV_U32 ces_shaping_qnode;         /* the queue node of the last shaped channel */
    /* where the registry belongs */
    ZV_U32 chip;
    ZV_U8 port_interface;             /* 1 framer, 2 TDM */
    ZV_U32 ts_entries;                /* m: entries of the RTP timestamp and buffer tables */
} ZVI_clock_rec_registry;

/* The default DCO frequency records (T1, E1, DS3, E3; the external
   differential ones hold the same values). */
extern const ZV_clock_rec_freq clock_rec_default_t1_freq;
extern const ZV_clock_rec_freq clock_rec_default_e1_freq;
extern const ZV_clock_rec_freq clock_rec_default_ds3_freq;
extern const ZV_clock_rec_freq clock_rec_default_e3_freq;
extern const ZV_clock_rec_freq clock_rec_default_ext_diff_t1_freq;
extern const ZV_clock_rec_freq clock_rec_default_ext_diff_e1_freq;
extern const ZV_clock_rec_freq clock_rec_default_ext_diff_ds3_freq;
extern const ZV_clock_rec_freq clock_rec_default_ext_diff_e3_freq;

/* Service clock rates in Hz by line type (0 T1, 1 E1, 2 DS3, 3 E3). */
extern const ZV_U32 zvi_tdm_service_clock[4];

/* ---- the registry ---------------------------------------------------------------------------------- */

/* The registry of the CESoP record of that port interface; NULL without a
   CESoP record or without a registry. */
ZVI_clock_rec_registry *ZVI_ClockRecRegistryGet(ZV_U32 chip, ZV_U32 port_interface);
/* The registry a CESoP record points to (NULL for none). */
ZVI_clock_rec_registry *ZVI_ClockRecRegistryOf(const struct ZVI_iw_cesop *cesop);
/* n: entries of the clock-recovery, extension and statistics tables. */
ZV_U32 ZVI_ClockRecTableEntries(const ZVI_clock_rec_registry *registry);
/* SBI: ids >= 64 below 64 + external differential interfaces; every other id
   below clock_rec_interfaces. @return ZV_ERR_CLOCK_REC_IF_ID_INVALID */
ZV_status ZVI_ClockRecValidIfIDCheck(ZV_U32 interface_id, const ZVI_clock_rec_registry *registry);
/* Host addresses of an interface's entries; 0 when the table is not
   allocated or the id is past it. */
uintptr_t ZVI_ClockRecTableEntry(const ZVI_clock_rec_registry *registry, ZV_U32 interface_id);
uintptr_t ZVI_ClockRecExtEntry(const ZVI_clock_rec_registry *registry, ZV_U32 interface_id);
uintptr_t ZVI_ClockRecStatsEntry(const ZVI_clock_rec_registry *registry, ZV_U32 interface_id);
/* By RTP timestamp table index (timing index - 64); 0 past m. */
uintptr_t ZVI_ClockRecRtptEntry(const ZVI_clock_rec_registry *registry, ZV_U32 index);
uintptr_t ZVI_ClockRecTsBufferEntry(const ZVI_clock_rec_registry *registry, ZV_U32 index);

/* Feature init (CESoP record made): SOCKET kind for a socket framer on port
   interface 1, SBI otherwise. Both interface counts 0: no registry, ZV_OK. */
ZV_status ZVI_ClockRecInit(ZV_U32 chip, struct ZVI_iw_cesop *cesop, const ZV_feature_iw_cesop *feature);
/* @return ZV_ERR_CLOCK_REC_FEATURE_CONFIG (not a device handle), ZV_ERR_ZDRV (device kind not 3 or 4) */
ZV_status ZVI_ClockRecInputDeviceUpdate(ZV_handle device);
/* The tables of one port interface, at CESoP commit.
   @return ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED, the allocation errors, ZV_ERR_ZDRV */
ZV_status ZVI_ClockRecCommit(ZV_U32 chip, ZV_U32 port_interface, struct ZVI_iw_cesop *cesop);
/* The 16-byte transmit timestamp global entry at `entry` (host address). */
ZV_status ZVI_ClockRecTxTsGlobalInit(const ZVI_clock_rec_registry *registry, uintptr_t entry);
ZV_U32 ZVI_ClockRecTxTsBaseGet(const ZVI_clock_rec_registry *registry);
/* @return ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED, ZV_ERR_CLOCK_REC_IF_ID_INVALID (index >= 64) */
ZV_status ZVI_ClockRecRegistryTsDiffMasterSet(ZVI_clock_rec_registry *registry, ZV_U32 ts_diff_interface,
                                              ZV_U32 value);
/* CESoP asks whether its framer interface runs a socket framer's clock recovery. */
ZV_status ZVI_RegistryIwModesCheckCesopClockRecSocketModeEnabled(ZV_U32 chip, ZV_U32 *enabled);
/* The registry of a CESoP record, freed at driver release. */
void ZVI_ClockRecRelease(struct ZVI_iw_cesop *cesop);

/* ---- tables and divisor arithmetic --------------------------------------------------------------- */

/* 32.32 division by 64 shift-subtract steps, truncated. A zero divisor is
   refused with ZV_ERR_CONFIG. */
ZV_status ZVI_ClockRec64BitDivisionCalculation(ZV_U32 dividend, ZV_U64 divisor, ZV_U32 *integer, ZV_U32 *fraction);
/* The same loop over 96 steps: integer and two fraction words. */
ZV_status ZVI_ClockRec96BitDivisionCalculation(ZV_U32 dividend, ZV_U64 divisor, ZV_U32 *integer, ZV_U32 *fraction_high,
                                               ZV_U32 *fraction_low);
/* Without a registry or with an SBI one: reference / (2 x service) - 1 and
   the ppm deviation; SOCKET: reference / service by line type.
   @return ZV_ERR_CONFIG_FREQ_MODULO_1000, ZV_ERR_CLOCK_REC_DCO_PARAMS_INVALID */
ZV_status ZVI_ClockRecDcoDivisorCalc(ZV_U32 service_clock, ZV_U32 reference_clock, ZV_U32 ppm, ZV_U32 *integer,
                                     ZV_U32 *fraction, ZV_U32 *limit, const ZVI_clock_rec_registry *registry,
                                     ZV_U32 line_type);
ZV_U32 ZVI_ClockRecNumServiceClockBetweenSamplesCalculate(ZV_U32 payload_size, ZV_U32 framed, ZV_U32 slots,
                                                          ZV_U32 line_type);
/* What the table initialisation reads of a PWE3 transmit channel. */
typedef struct ZVI_clock_rec_channel {
    ZV_U32 payload_size;
    ZV_U32 slots;
    ZV_U32 tx_du_size;     /* transmit data-unit size */
    ZV_U32 line_type;
    ZV_U32 framed;
    ZV_U32 dco_id;         /* 0xFFFFFFFF: none */
    ZV_U32 port_interface; /* 0 none, 1 framer, 2 TDM */
} ZVI_clock_rec_channel;
/* From the channel: @return ZV_ERR_ZDRV (a zero size), ZV_ERR_IW_CESOP_PORT_INTERFACE, the init's errors */
ZV_status ZVI_ClockRecTableReset(ZV_U32 chip, ZV_U32 interface_id, ZV_handle channel, ZV_U32 reset);
/* The same from a channel's values already read. */
ZV_status ZVI_ClockRecTableResetFrom(ZV_U32 chip, ZV_U32 interface_id, const ZVI_clock_rec_channel *channel,
                                     ZV_U32 reset);
ZV_status ZVI_ClockRecTableInit(ZV_U32 chip, ZV_U32 interface_id, ZV_U32 payload_size, ZV_U32 slots, ZV_U32 tx_du_size,
                                ZV_U32 line_type, ZV_U32 framed, ZV_U32 dco_id, ZV_U32 reset, ZV_U32 port_interface);

/* ---- parameters, control, events ----------------------------------------------------------------- */

ZV_status ZVI_ClockRecParamsCheckAndSave(ZVI_clock_rec_registry *registry, const ZV_clock_rec_params *params,
                                         ZV_handle pseudowire);
/* The modify bits of `mask` (bits 23-30) on interface `interface_id`;
   `flags` is the aggregation entry's 16-bit flags (bit 0: framer), `channel`
   its PWE3 transmit channel. */
ZV_status ZVI_ClockRecParamsModify(ZV_U32 chip, ZV_U32 mask, ZV_U32 interface_id, ZV_U32 flags, ZV_handle channel,
                                   const ZV_clock_rec_params *params);
ZV_U32 ZVI_ClockRecCommand(void);
ZV_status ZVI_ClockRecStateGet(ZV_U32 interface_id, const ZVI_clock_rec_registry *registry, ZV_clock_rec_state *state);
ZV_status ZVI_ClockRecHoldoverSet(ZV_U32 interface_id, ZVI_clock_rec_registry *registry);
ZV_status ZVI_ClockRecHoldoverClear(ZV_U32 interface_id, ZVI_clock_rec_registry *registry);
/* Whether the interface's force-holdover bit (bit 24 of control bits 1) is set: *forced 1 or 0. */
ZV_status ZVI_ClockRecHoldoverForced(ZV_U32 interface_id, ZVI_clock_rec_registry *registry, ZV_U32 *forced);
ZV_status ZVI_ClockRecMasterDelete(ZVI_clock_rec_registry *registry, ZV_U32 interface_id, ZV_U32 is_master);
/* Position events.clock_rec_event (class 56, callback type 21). */
ZV_U32 ZVI_ClockRecDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_callback callback);

/* ---- CESoP's side -------------------------------------------------------------------------------- */

/* A master's PWE3 transmit channel: the back end's payload check, then the table reset (`mode` as the
   reset flag). @return ZV_ERR_ZDRV without a created PWE3 channel */
ZV_status ZVI_TransPwe3TxChannelClockRec(ZV_handle channel, ZV_U32 interface_id, ZV_U32 payload_size, ZV_U32 mode);
/* The master swap's steps under the caller's lock. */
ZV_status ZVI_CesopClockRecMasterSwap(ZV_handle old_master, ZV_handle new_master);
struct ZVI_event_roles;
/* Position events.cesop_event (class 52). */
ZV_U32 ZVI_CesopDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 serial,
                              const struct ZVI_event_roles *roles);
/* Position sa.cesop_socket_mode: 1 when the framer interface runs a socket framer's clock recovery. */
ZV_U32 ZVI_CesopSocketMode(ZV_U32 chip);

/* ---- what the DCO, CES-shaping and statistics code gives ----------------------------------------- */

/* Zeroes an interface's 32-byte statistics entry. */ /* built with the DCOs */
ZV_status ZVI_ClockRecStatisticsReset(ZVI_clock_rec_registry *registry, ZV_U32 interface_id);
/* SOCKET feature init: the CES-shaping fields from the feature record's ces_shaping. */ /* built with the DCOs */
ZV_status ZVI_ClockRecCesShapingInit(ZVI_clock_rec_registry *registry, const ZV_clock_rec_ces_shaping *ces_shaping);
/* Commit, after the statistics table: the CES-shaping statistics table when enabled. */ /* built with the DCOs */
ZV_status ZVI_ClockRecCesShapingCommit(ZV_U32 chip, ZVI_clock_rec_registry *registry);

#ifdef __cplusplus
}
#endif

#endif
