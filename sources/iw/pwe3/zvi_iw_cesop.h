/*
 * CESoP interworking: the record of each initialised port interface, the
 * CESoP system, the commit of its chip tables, its flow aggregations (type
 * 12) and its bindings (public records: zdrv_iw_cesop.h).
 *
 *   ZV_FeatureInit 15 --> record in the IW global record's slot (framer or TDM), IW mode bit set
 *   ZV_IwSystemCreate 12 --> buffer gap 64 kept in each record (a record made after takes it too)
 *   ZV_SysCommit --> QAT, L2IWT (TDM), differential-timing block with the ABS table, OOBC table,
 *                    index lists, thread-arbiter registers (framer 186, 187; TDM 122, 123)
 *   aggregations and bindings after the commit
 *
 * QAT entry (32 bytes, one per PWE3 transmit channel):
 *
 *   0  first BD          4  h: 0-9 jitter size - 1, 10 LOPS, 11 option, 12-15 in-sync
 *   6  h: 0-9 start threshold, 12-15 out-of-sync      8  b: 0   9 b: switchover
 *   10, 12  h: 0        14  h: payload size   16  0x0000FFFF   20  0x00000100
 *   24  underrun last BD 28  h: 0   30 b: 0   31 b: INTT << 5
 *
 * ABS entry (16 bytes): 6 h remainder, 8 increment, 12 h divisor.
 *
 * Invariants:
 *  1. A record, once made, stays in its slot for the life of the chip's
 *     driver state; the IW mode bits are never cleared by CESoP.
 *  2. The index lists exist only after the commit; an element taken is kept
 *     by its taker (the PWE3 channel) until given back.
 *  3. OOBC flows in use never exceed max OOBC flows; a flow is counted
 *     with the OOBC index a receive channel takes and given back with it.
 *  4. The clock-recovery registry (iw/pwe3/clock_rec) is NULL while the
 *     feature record configures no clock-recovery interface; every step it
 *     guards is then skipped.
 */
#ifndef ZVI_IW_CESOP_H
#define ZVI_IW_CESOP_H

#include <stdint.h>

#include "core/system/zvi_cesop.h"
#include "core/zvi_list.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_system.h"
#include "zdrv_iw_cesop.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_CESOP_MODE_FRAMER 0x100000u
#define ZVI_CESOP_MODE_TDM 0x200000u
#define ZVI_CESOP_FEATURE_FRAMER 92u
#define ZVI_CESOP_FEATURE_TDM 102u
#define ZVI_CESOP_GAP 64u
#define ZVI_CESOP_QAT_ENTRY 32u
#define ZVI_CESOP_ABS_ENTRY 16u
#define ZVI_CESOP_OOBC_ENTRY 16u
#define ZVI_CESOP_L2IWT_PORT 1024u
#define ZVI_CESOP_HEADER_FRAMER 1296u
#define ZVI_CESOP_HEADER_TDM 16u
#define ZVI_CESOP_FRAMER_AREA 1040u
#define ZVI_CESOP_NO_L2IWT 0xDEADBEAFu
#define ZVI_CESOP_TA_TDM_DIFF 122u
#define ZVI_CESOP_TA_TDM_OOBC 123u
#define ZVI_CESOP_TA_FRAMER_DIFF 186u
#define ZVI_CESOP_TA_FRAMER_QAT 187u
#define ZVI_CESOP_VBUS_QAT 23u
#define ZVI_CESOP_VBUS_OOBC 7u
#define ZVI_CESOP_VBUS_L2IWT 13u
#define ZVI_CESOP_SYSTEM_HANDLE 0x40C00000u

/* The CESoP record of one port interface. */
typedef struct ZVI_iw_cesop {
    ZV_U16 max_oobc_flows;
    ZV_U16 oobc_in_use;           /* the OOBC indices receive channels hold */
    ZVI_list_lifo *oobc_list;     /* NULL before the commit */
    ZVI_list_lifo *abs_list;
    ZV_U32 *oobc_storage;
    ZV_U32 *abs_storage;
    ZV_U32 oobc_table;            /* chip address, virtual bus 7 */
    uintptr_t oobc_host;
    ZV_U32 qat;                   /* chip address, virtual bus 23 */
    uintptr_t qat_host;
    ZV_U32 l2iwt;                 /* TDM interface only; ZVI_CESOP_NO_L2IWT on the framer interface */
    uintptr_t l2iwt_host;         /* 0 on the framer interface */
    ZV_U32 abs_table;
    uintptr_t abs_host;
    ZV_U32 framer_area;           /* framer: differential-timing block + 1040 */
    uintptr_t framer_area_host;
    ZV_U32 diff_block;            /* 0 when not allocated */
    uintptr_t diff_host;
    ZV_U32 l2iwt_entries;
    ZV_U32 qat_entries;
    ZV_U16 max_abs_pws;
    ZV_U8 port_interface;         /* as the feature record gave it */
    ZV_U8 buffer_gap;
    /* filled from the feature record for clock recovery */
    ZV_U8 ts_gen_present;
    ZV_U8 tx_ts_present;
    ZV_U32 ts_base;
    ZV_U16 ts_gen_counts[2];
    ZV_U8 ts_bus_type;
    ZV_U8 ts_port_size;
    void *clock_rec;              /* the clock-recovery registry; NULL while clock recovery is not configured */
    ZV_feature_iw_cesop feature;  /* the last feature record given, with its timestamp records copied below */
    ZV_cesop_rx_ts_params rx_ts;
    ZV_cesop_tx_ts_params tx_ts;
    ZVI_iw_system_entry system;   /* the CESoP system's head (framer record first) */
    ZV_handle *rx_bound;          /* by a receive channel's QAT index: the TDM2PSN aggregation its binding names
                                     (qat_entries of them, from the commit on) */
} ZVI_iw_cesop;

/* ---- feature, system, commit ---------------------------------------------------------------------------- */

/* ZV_FeatureInit 15. @return ZV_ERR_CONFIG, ZV_ERR_IW_CESOP_MAX_ABS_PW_CONFIG, ZV_ERR_IW_GLOBAL_UNDEFINED,
   ZV_ERR_DPS_FEATURE_UNAVAILABLE, ZV_ERR_IW_CESOP_ALLOCATION */
ZV_status ZVI_IwCesopInit(ZV_U32 chip_word, const ZV_feature_iw_cesop *record);
ZV_status ZVI_IwCesopSystemCreate(ZV_handle *handle, ZV_U32 chip, ZV_U32 type, const void *config);
ZV_status ZVI_IwCesopSystemDelete(void);
void ZVI_IwCesopSystemDisplay(ZV_U32 indent, ZV_handle system);
/* @return ZV_ERR_ZDRV, ZV_ERR_IW_CESOP_OVER_QBX, ZV_ERR_IW_CESOP_OVER_TDM, the allocation errors */
ZV_status ZVI_IwCesopCommit(ZV_U32 chip);
/* The records of a chip's IW global record, freed at driver release. */
void ZVI_IwCesopRelease(ZVI_iw_cesop **records);
/* Position iw_system_type: type 12. */
const ZVI_iw_system_type_ops *ZVI_IwCesopSystemType(ZV_U32 type);

/* ---- services ------------------------------------------------------------------------------------------------ */

ZV_U32 ZVI_RegistryIwModesCheckCesop(ZV_U32 chip, ZV_U32 port_interface);
ZV_U32 ZVI_CesopInitialized(ZV_U32 chip);
/* @return ZV_ERR_IW_CESOP_UNDEFINED, ZV_ERR_IW_GLOBAL_UNDEFINED */
ZV_status ZVI_RegistryIwCesopGet(ZVI_iw_cesop **record, ZV_U32 chip, ZV_U32 port_interface);
ZVI_list_lifo *ZVI_RegistryIwCesopAbsIndicesListGet(ZV_U32 chip, ZV_U32 port_interface);
ZVI_list_lifo *ZVI_RegistryIwCesopCasIndicesListGet(ZV_U32 chip, ZV_U32 port_interface);
ZV_status ZVI_IwCesopAbsTableGet(ZV_U32 chip, void **element, ZV_U32 *index, ZV_U32 port_interface);
ZV_status ZVI_IwCesopAbsTableFree(ZV_U32 chip, void *element, ZV_U32 port_interface);
/* @return ZV_ERR_CONFIG (framed with 0 slots), ZV_ERR_UNIMPLEMENTED (DS3/E3 framed, E3), ZV_ERR_ZDRV */
ZV_status ZVI_IwCesopAbsTableSet(ZV_U32 chip, uintptr_t table, ZV_U32 framed, ZV_U32 line_type, ZV_U32 ts_const,
                                 ZV_U32 payload_size, ZV_U32 slots, ZV_U32 index);
ZV_status ZVI_IwCesopQatWrite(uintptr_t entry, ZV_U32 first_bd, ZV_U32 underrun_last_bd, ZV_U32 jitter_size,
                              ZV_U32 jitter_option, ZV_U32 start_threshold, ZV_U32 payload_size, ZV_U32 switchover,
                              ZV_U32 lops_mode, ZV_U32 in_sync, ZV_U32 out_of_sync, ZV_U32 byte31,
                              ZV_U32 write_underrun);
/* QAT entry of a channel (view from the PWE3 channel), host address or 0 / chip address or 0. */
uintptr_t ZVI_RegistryIwCesopQatGet(ZV_U32 chip, const ZVI_pwe3_channel_view *channel);
ZV_U32 ZVI_IwCesopQatBaseGet(ZV_U32 chip, const ZVI_pwe3_channel_view *channel);
ZV_status ZVI_IwCesopFlowAggregationSetJitterMaxThreshold(uintptr_t fiwt_entry, ZV_U32 threshold);
/* *enabled 1 when the framer interface's clock recovery runs in socket mode (0 until clock recovery keeps a
   registry); the status of the framer record's lookup, ZV_OK when the framer interface has no CESoP. */
ZV_status ZVI_RegistryIwModesCheckCesopClockRecSocketModeEnabled(ZV_U32 chip, ZV_U32 *enabled);
/* Prints QAT entry `index` of each initialised interface. */
void ZVI_IwCesopTxBindingDisplay(ZV_U32 chip, ZV_U32 indent, ZV_U32 index);
/* Prints an aggregation's CESoP FIWT fields. */
void ZVI_IwCesopFlowAggDisplay(ZV_U32 indent, uintptr_t fiwt, uintptr_t ext, ZV_handle aggregation);
/* What the PWE3 channels ask of the tables of a port interface (service iw_cesop_pwe3_table), by item
   (ZVI_CESOP_PW_*). Where a table or entry lies (items 0-3) is 0, answered ZV_OK, on an interface without
   CESoP. @return ZV_ERR_IW_CESOP_UNDEFINED without CESoP there (items 4 on), ZV_ERR_ZDRV for an item or
   index outside the tables, before the commit, or an index already on its list */
ZV_status ZVI_IwCesopPwe3Table(ZV_U32 chip, ZV_U32 port_interface, ZV_U32 item, ZV_U32 index, uintptr_t *value);

/* The PWE3 channel operations of the transparent row (NULL without it) and a channel's view. */
const ZVI_pwe3_channel_ops *ZVI_CesopPwe3Channel(void);
/* @return ZV_ERR_ZDRV (not raised: each caller raises its own refusal) without a PWE3 channel record */
ZV_status ZVI_CesopChannelView(ZV_handle channel, ZVI_pwe3_channel_view *out);

/* ---- aggregations ------------------------------------------------------------------------------------------- */

/* Position iw_flow_agg_type: type 12. */
const ZVI_flow_agg_type_ops *ZVI_IwCesopFlowAggType(ZV_U32 type);
ZV_status ZVI_IwCesopFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                   ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                   ZV_U32 binding_command, ZV_U32 command);
ZV_status ZVI_IwCesopFlowAggDelete(ZV_handle aggregation);
ZV_status ZVI_IwCesopFlowAggStatisticsPsn2Tdm(ZV_handle aggregation, ZV_stats_iw_cesop_psn2tdm *stats);
ZV_status ZVI_IwCesopFlowAggStatisticsTdm2Psn(ZV_handle aggregation, ZV_stats_iw_cesop_tdm2psn *stats);
ZV_status ZVI_IwCesopFlowAggStatsReset(ZV_handle aggregation, ZV_U32 type, void *stats);
/* Position iw_flow_statistics: types 2 and 3. */
ZV_status (*ZVI_IwCesopFlowStatisticsType(ZV_U32 type, ZV_U32 reset))(ZV_handle, void *);

/* ---- bindings ------------------------------------------------------------------------------------------------ */

struct ZVI_iw_rx_bind;
ZV_status ZVI_IwCesopRxBindingCreate(struct ZVI_iw_rx_bind *bind);
ZV_status ZVI_IwCesopTxBindingCreate(ZV_handle channel, const ZV_iw_tx_binding_cesop *config);
ZV_status ZVI_IwCesopTxBindingModify(ZV_handle channel, ZV_U32 command, const ZV_iw_tx_binding_cesop *config);
/* Positions iw_cesop_tx_bind and iw_cesop_tx_modify: the create and the modify with an untyped record. */
ZV_status ZVI_IwCesopTxBindingEntry(ZV_handle channel, void *config);
ZV_status ZVI_IwCesopTxBindingModifyEntry(ZV_handle channel, ZV_U32 mask, void *config);

#ifdef __cplusplus
}

#include "zvl_access.h"

/* The QAT entry. */
namespace zvi::cesop_qat {
using zvl::Reg;
struct FirstBd : Reg<FirstBd, 0> {};                 /* (RW) */
struct Window : Reg<Window, 4> {                     /* (RW) */
    static constexpr Field mask_window{16, 10};      /* jitter buffer size - 1 */
    static constexpr Field lops{26, 1};
    static constexpr Field option{27, 1};
    static constexpr Field in_sync{28, 4};
    static constexpr Field start{0, 10};             /* half-word 6 */
    static constexpr Field out_of_sync{12, 4};
};
struct Counts : Reg<Counts, 8> {                     /* (RW; firmware updates byte 8 and half-word 10) */
    static constexpr Field switchover{16, 8};
};
struct Serials : Reg<Serials, 12> {                  /* (RW: half-word 12 firmware, 14 payload) */
    static constexpr Field payload{0, 16};
};
struct SnWord : Reg<SnWord, 16> {};                  /* (RW, firmware state) */
struct QueueWord : Reg<QueueWord, 20> {};            /* (RW, firmware state) */
struct Underrun : Reg<Underrun, 24> {};              /* (RW) */
struct Tail : Reg<Tail, 28> {                        /* (RW: 28-30 firmware) */
    static constexpr Field intt{5, 2};
};
} // namespace zvi::cesop_qat

/* The CESoP fields of an aggregation's FIWT entry. */
namespace zvi::cesop_fiwt {
using zvl::Reg;
struct QatPtr : Reg<QatPtr, 0> {};                   /* PSN2TDM (RW) */
struct Bits1 : Reg<Bits1, 8> {                       /* "Control Bits 1" (RW) */
    static constexpr Field rtp{4, 1};
    static constexpr Field l4_update{6, 1};          /* TDM2PSN */
    static constexpr Field l2_update{7, 1};          /* TDM2PSN */
    static constexpr Field ipv4{8, 1};
    static constexpr Field itdm{9, 1};               /* TDM2PSN: transmit function of type 24 */
    static constexpr Field oobc{10, 1};
    static constexpr Field timing{11, 1};            /* PSN2TDM differential clock recovery; TDM2PSN timestamps */
    static constexpr Field framed{12, 1};            /* PSN2TDM; TDM2PSN: priority remarking */
    static constexpr Field ssrc_check{18, 1};
    static constexpr Field pt_check{19, 1};
    static constexpr Field suppression{20, 1};       /* TDM2PSN */
    static constexpr Field cas_high{21, 1};          /* PSN2TDM */
    static constexpr Field qbx{22, 1};
    static constexpr Field tdm2psn{23, 1};
    static constexpr Field extension{25, 1};         /* TDM2PSN */
    static constexpr Field ces_shaping{28, 1};       /* TDM2PSN */
};
struct Bits3 : Reg<Bits3, 24> {                      /* PSN2TDM: "Control Bits 3", the half-word at 24 (RW) */
    static constexpr Field tspe{20, 1};              /* TSPE: bit 4 of the half-word; clock-recovery master */
};
struct Word3 : Reg<Word3, 12> {                      /* (RW) */
    static constexpr Field cw_offset{8, 8};          /* "SPEC_FUNC" high byte */
    static constexpr Field cas_size{0, 8};           /* "SPEC_FUNC" low byte */
};
struct Offsets : Reg<Offsets, 4> {                   /* TDM2PSN bytes 4-7; PSN2TDM half-word 6 low byte (RW) */
    static constexpr Field l2{24, 8};
    static constexpr Field l3{16, 8};
    static constexpr Field l4{8, 8};
    static constexpr Field rtp{0, 8};
};
struct Word4 : Reg<Word4, 16> {                      /* TDM2PSN half-word 16 (RW) */
    static constexpr Field last_cw{26, 6};
    static constexpr Field priorities{16, 9};
};
struct Bits2 : Reg<Bits2, 20> {                      /* TDM2PSN "Control Bits 2" (RW) */
    static constexpr Field ip_checksum{16, 16};
};
struct TsOffset : Reg<TsOffset, 36> {                /* PSN2TDM (RW) */
    static constexpr Field offset{16, 16};
    static constexpr Field jitter_max{0, 10};
};
struct OobcSsrc : Reg<OobcSsrc, 40> {};              /* PSN2TDM (RW) */
struct Ssrc : Reg<Ssrc, 44> {};                      /* PSN2TDM (RW) */
struct Word12 : Reg<Word12, 48> {                    /* PSN2TDM (RW) */
    static constexpr Field cas_trans_size{24, 8};
    static constexpr Field oobc_pt{16, 8};
    static constexpr Field channel_tag{0, 16};
};
struct Word13 : Reg<Word13, 52> {                    /* PSN2TDM (RW) */
    static constexpr Field payload{16, 16};
    static constexpr Field pt{8, 8};
    static constexpr Field extraction{0, 8};
};
struct CasPtr : Reg<CasPtr, 56> {};                  /* PSN2TDM (RW) */
struct CasBitmap : Reg<CasBitmap, 60> {};            /* PSN2TDM (RW) */
} // namespace zvi::cesop_fiwt

#endif

#endif
