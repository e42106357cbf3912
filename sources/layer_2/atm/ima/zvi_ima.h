/*
 * IMA: the chip's IMA system record (resource entry 40, zvi::slot::Ima;
 * absent without an IMA system). The IMA engine runs on two TGUs paced by
 * one BRG, granted by the system commit's resource allocation.
 *
 * The record starts with the head that the resource allocation reads and
 * fills (ZVI_ima_head, read through zvi::slot::ImaHead); the IMA module lays
 * out the rest after it: the groups, their ATM devices and the links, the
 * engine memory and the host side of timing, alarms and statistics.
 *
 *   zvi_ima.cpp        system create / extend / delete / commit, word copies,
 *                      the command queue and the 168-bit group sets
 *   zvi_ima_group.cpp  groups: the 4-KB data block, operations, reset, LASR
 *   zvi_ima_link.cpp   links: add, delete, inhibit, reset, device enable
 *   zvi_ima_event.cpp  the tick: rings, alarms, statistics, audits
 *   zvi_ima_query.cpp  state, statistics and cell queries
 */
#ifndef ZVI_IMA_H
#define ZVI_IMA_H

#include <stddef.h>
#include <stdint.h>

#include "core/system/zvi_resource_allocate.h"
#include "zdrv_ima.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_atm_device;
struct ZVI_ima_group_device;

#define ZVI_IMA_SYSTEM_INDEX 40u
#define ZVI_IMA_GROUP_DEVICE_FIRST 1437u
#define ZVI_IMA_NO_GROUP 168u
#define ZVI_IMA_SET_WORDS 6u
#define ZVI_IMA_INTERFACES 5u      /* UPI 1-4, TDI */
#define ZVI_IMA_TDI_INDEX 4u
#define ZVI_IMA_MAX_LINKS 255u     /* link numbers travel in 8 bits */

/* Engine memory layout. */
#define ZVI_IMA_GROUP_AREA 32768u
#define ZVI_IMA_COMMON_BYTES 36872u
#define ZVI_IMA_BLOCK_BYTES 4096u
#define ZVI_IMA_LINK_BLOCK_BYTES 256u
#define ZVI_IMA_GLOBAL_BYTES 5612u
#define ZVI_IMA_COMMON_WORDS 350u
#define ZVI_IMA_EVENT_SLOTS 32u
#define ZVI_IMA_EVENT_ENTRY_BYTES 1024u
#define ZVI_IMA_REQUEST_SLOTS 168u

/* Virtual buses and thread-arbiter resources of the engine memory. */
#define ZVI_IMA_VBUS_GROUPS 20u
#define ZVI_IMA_VBUS_LINKS 26u
#define ZVI_IMA_VBUS_DELAY 27u
#define ZVI_IMA_VBUS_AREA2 29u
#define ZVI_IMA_VBUS_GLOBAL 19u
#define ZVI_IMA_TA_COMMON 227u

/* One IMA group (host side). Masks carry one bit per link id, id 0 in bit 31. */
typedef struct ZVI_ima_group {
    ZV_U8 in_use;
    ZV_U8 index;
    ZV_U8 ima_id;
    ZV_U8 frame_length;
    ZV_U8 symmetry;
    ZV_U8 tx_clock;
    ZV_U8 version;
    ZV_U16 link_number[32];
    /* The bandwidth (bit/s) each link id took at its add: what its removal
       gives back, whatever the group's cell period has become since. */
    ZV_U32 link_rate[32];
    ZV_U32 write_index;
    ZV_U32 tx_links, rx_links, tx_inhibited, rx_inhibited;
    ZV_U32 engine_state1, engine_state2;
    ZV_U32 tx_awaiting, rx_awaiting, lasr_links, failed, waiting;
    ZV_U32 rx_to_start, tx_to_start, rx_pending_removal, alarm4_links, mismatch;
    ZV_U32 frame_time;
    ZV_U32 always_enabled;
    ZV_U32 cell_period;
    ZV_U32 icp_control;
    ZV_U16 delay_cells;
    ZV_U8 operational, restart, lasr_state;
    ZV_U8 alpha, beta, gamma;
    ZV_U8 test_active, test_seconds, test_matched, test_link_id, test_pattern;
    ZV_U8 min_rx_links, min_tx_links, rx_count, tx_count, max_links, all_failed;
    ZV_U8 restart_active;
    ZV_U32 restart_countdown, restart_delay;
    ZV_U8 scci_pending;
    ZV_U32 fe_countdown, fe_time;
    ZV_U8 ref_active, ref_timer, ref_id, proposed_fe_state, remembered_fe_state;
    ZV_handle handle;
    ZV_U32 ne_failures, fe_failures, running_seconds, unavailable_seconds;
    ZV_U32 ne_failure_word, fe_failure_word;
    ZV_U8 inhibited, last_state, last_fe_state;
    ZV_U32 flags;
    ZV_U32 valid_at_restart_check;
    ZV_U32 restart_mask;
    ZV_U32 event_word;
} ZVI_ima_group;

/* One link number (host side). */
typedef struct ZVI_ima_link_record {
    ZV_handle device;
    ZV_handle handle;
    ZV_U32 last_errored_icp, last_icp, last_fe_errors, last_scci;
    ZV_U16 number, phy;
    ZV_U8 group, id, tx, rx;
    ZV_U8 uas_bit, ne_unavailable, fe_unavailable, ne_run, ne_recovery, fe_run, fe_recovery;
    ZV_U8 state;           /* ZVI_IMA_LINK_IN_TX | _IN_RX | _REENABLE */
    ZV_U8 audit_active, audit_timer;
    ZV_U8 mode;            /* how its device is switched (ZVI_ImaLinkPort) */
    ZV_U32 ne_ses, ne_uas, fe_ses, fe_uas;
    ZV_U32 rx_failure_seconds, tx_failure_seconds, tx_bit9_seconds, rx_bit9_seconds;
    ZV_U32 rx_failures, fe_id_mismatches, rx_bit9_rises, tx_failures;
    ZV_U32 set_threshold[3], clear_threshold[3]; /* alarms 4, 8, 2, in ticks */
    ZV_U32 set_counter[3], clear_counter[3];
    ZV_U32 alarms, failure_flags, fe_mismatch, set_requests, clear_requests;
} ZVI_ima_link_record;

#define ZVI_IMA_LINK_IN_TX 0x1u
#define ZVI_IMA_LINK_IN_RX 0x2u
#define ZVI_IMA_LINK_REENABLE 0x4u

typedef struct ZVI_ima_system {
    ZVI_ima_head head;
    ZV_U8 vpvc_table; /* the ATM VP/VC table (0-5) that the system's lookups use */
    ZVI_ima_group *groups;
    struct ZVI_ima_group_device *group_devices;
    ZVI_ima_link_record *links;
    ZV_U8 interface_index;
    ZV_U8 links_per_interface[ZVI_IMA_INTERFACES];
    ZV_U8 first_link[ZVI_IMA_INTERFACES];
    ZV_U8 bandwidth_set, committed, created, link_entries;
    ZV_U16 max_groups, total_links;
    ZV_U16 alarm_set, alarm_clear; /* ticks */
    ZV_U16 max_delay_cells, depth, shift, mask;
    ZV_U32 ts_clock, cell_period_scale, tick_period, ticks_per_second, ts_khz, ts_mod;
    ZV_U32 bandwidth, remaining;
    ZV_U16 cell_clock_count;
    ZV_U8 kind_code;
    ZV_U16 phy_base;
    /* engine memory: host addresses and bus offsets */
    uintptr_t groups_area, common, blocks, link_blocks, global, delay, area2;
    ZV_U32 common_bus, link_bus, global_bus, delay_bus, area2_bus;
    ZV_U32 group_set[ZVI_IMA_SET_WORDS];
    ZV_U8 test_time, lookup2, lookup1, iw_background, ext_stats;
    ZV_U32 vcrt_size;
    ZV_U16 vcrt_base;
    ZV_U32 event_word;
    ZV_U32 ts_per_tick;
    ZV_handle handle;
    ZV_U32 vc_entries;
    ZV_ima_vc_range *vc_copies;
    ZV_U16 upi_mode_word;
    ZV_U32 tick_counter;
    ZV_U8 allocated; /* 1: made by ZV_ImaSystemCreate, freed at driver release */
} ZVI_ima_system;

#ifdef __cplusplus
static_assert(offsetof(ZVI_ima_system, head) == 0, "the head comes first");
#endif

/* ---- word copies between host memory and engine memory (whole words) ---- */
void zvi_words_to_zelbus(uintptr_t destination, const ZV_U32 *source, ZV_U32 bytes);
void zvi_words_from_zelbus(ZV_U32 *destination, uintptr_t source, ZV_U32 bytes);
void zvi_clear_zelbus(uintptr_t destination, ZV_U32 bytes);

/* ---- system ---- */
ZV_status ZVI_ImaSystemCommit(ZV_U32 chip);
void ZVI_ImasDisplay(ZV_U32 level, ZV_U32 chip);
uintptr_t ZVI_MemoryVbusBase(ZV_U32 chip, ZV_U32 vbus);
ZV_U32 ZVI_ImaDeviceSubtype(ZV_U32 chip);
/* The system of a chip that is created; NULL otherwise. */
ZVI_ima_system *ZVI_ImaSystemOf(ZV_U32 chip);

/* ---- command queue and group sets ---- */
void ZVI_ImaCmdWrite(ZVI_ima_system *system, ZVI_ima_group *group, uintptr_t block, ZV_U32 code, ZV_U32 p1,
                     ZV_U32 p2, ZV_U32 a1, ZV_U32 a2);
ZV_status ZVI_ImaCmdQueueCheck(const ZVI_ima_group *group, uintptr_t block);
ZV_U32 ZVI_ima_wait_for_command_to_execute(ZVI_ima_system *system, ZVI_ima_group *group, uintptr_t block);
ZV_U32 ZVI_ImaCmdQueueEmpty(ZVI_ima_system *system, uintptr_t block);

ZV_U32 ZVI_ima_group_set_null(const ZV_U32 *set);
ZV_U32 ZVI_ima_group_set_member(const ZV_U32 *set, ZV_U32 g);
void ZVI_ima_group_set_add_group(ZV_U32 *set, ZV_U32 g);
void ZVI_ima_group_set_remove_group(ZV_U32 *set, ZV_U32 g);
void ZVI_ima_group_set_remove_all_groups(ZV_U32 *set);
ZV_U32 ZVI_ima_group_set_new_member(const ZV_U32 *set);
void ZVI_ima_group_set_make(ZV_U32 *copy, const ZV_U32 *set);
ZV_U32 ZVI_ima_iterator_start(ZV_U32 *iterator, const ZV_U32 *set);
ZV_U32 ZVI_ima_iterator_next(ZV_U32 *iterator, ZV_U32 previous);

/* ---- groups ---- */
uintptr_t ZVI_ImaGroupBlock(const ZVI_ima_system *system, ZV_U32 g);
/* The lookup control word of a group (block +152). */
ZV_U32 ZVI_ImaLookupWord(ZVI_ima_system *system, ZV_U32 g, ZV_U32 not_tdi);
void ZVI_ImaSetGroupData(ZVI_ima_system *system, ZVI_ima_group *group, uintptr_t block);
void ZVI_ImaSetAsuLoopLimit(ZVI_ima_system *system, ZVI_ima_group *group);
ZV_status ZVI_ImaGroupReset(ZV_handle group_handle, ZVI_ima_system *system, ZVI_ima_group *group, uintptr_t block);
ZV_status ZVI_ImaGroupLasr(ZV_U32 chip, ZV_U32 g, ZV_U32 links);
ZV_status ZVI_ImaGroupDeleteAll(ZV_U32 chip);
ZV_status ZVI_ImaGroupDeviceModify(ZV_handle group, ZV_U32 flags, const ZV_ima_group *record);
/* The link rate of a group's links in bit/s (424 bits a cell). */
ZV_U32 ZVI_ImaLinkRate(const ZVI_ima_group *group);

/* ---- links ---- */
ZV_status ZVI_ImaLinkPort(ZV_handle device, ZV_U32 *link, ZV_U32 *mode, ZV_U32 *phy);
ZV_U32 ZVI_ImaUpiPortMode(ZV_U32 chip, ZV_U32 upi);
ZV_status ZVI_ImaLinkEnable(ZVI_ima_system *system, ZVI_ima_link_record *link);
ZV_status ZVI_ImaLinkDisable(ZVI_ima_system *system, ZVI_ima_link_record *link);
ZV_status ZVI_ImaLinkReset(ZV_handle group_handle, ZV_U32 tx_link, ZV_U32 rx_link);
ZV_status ZVI_ImaLinkDelete(ZV_U32 chip, ZV_U32 g);
ZV_status ZVI_ImaLinkCheckAlarmConfig(const ZVI_ima_system *system, ZVI_ima_link_record *link,
                                      const ZV_ima_link_alarm *alarm);
void ZVI_ImaLinkDisplay(ZV_U32 level, ZV_handle link);
void ZVI_ImaTxLinkDisplay(ZV_U32 level, ZV_handle link);
void ZVI_ImaRxLinkDisplay(ZV_U32 level, ZV_handle link);
uintptr_t ZVI_ImaLinkBlock(const ZVI_ima_system *system, ZV_U32 link);

/* ---- periodic work ---- */
extern ZV_U32 statistics_time;
extern ZV_U32 alarm_timing_time;
ZV_status ZVI_ImaOneSecondStatistics(ZV_U32 chip);
ZV_status ZVI_ImaAlarmTiming(ZV_U32 chip);
ZV_status ZVI_ImaAlarmEventSnapshot(ZV_U32 chip, ZV_U32 g, const ZV_U32 *entry);
ZV_status ZVI_ImaScciAudit(ZV_U32 chip);
ZV_status ZVI_ImaFeIdAudit(ZV_U32 chip);
ZV_status ZVI_ImaDifferentialDelay(const ZVI_ima_system *system, const ZVI_ima_group *group, ZV_U32 *result,
                                   ZV_U32 link_id);

#ifdef __cplusplus
}
#endif

#endif
