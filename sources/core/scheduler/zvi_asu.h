/*
 * The ATM scheduling unit: hierarchical shaping of ATM devices and the
 * flushes of their transmit queues (TQs).
 *
 * An ATM device's queues each carry a shaping-group key. The device's own
 * TPT entry serves the dominant key (the key most queues share, when the
 * device asks for one), key 0xFFFE is served by one of the two shared
 * entries of the chip, every other key gets a TPT entry of its own. The rate
 * table (chip memory, one word per queue) tells the firmware, for every
 * queue, the TPT byte offset (entry x 64) that shapes it.
 *
 * Records: the ATM device records (types 0, 13 and 14) begin with
 * ZVI_atm_device_head: the generic device head, then the hierarchical
 * fields this unit keeps. The ATM modules embed it first in their records.
 *
 *   register (create)  keys stored
 *   config (tx set-up) groups analysed, one TPT entry per group
 *   rate table init    rate table filled (by the TPT's ATM set-up)
 *   modify (run time)  new keys and groups, entries of kept keys reused,
 *                      new rate table handed to the firmware, old groups
 *                      remembered for ZV_SysAsuHierGroupFlush
 *   resource free      everything returned
 *
 * Invariants:
 *  1. keys holds exactly device.rate_table_length keys; group_keys,
 *     group_tpt and group_counts hold group_count entries in order of first
 *     appearance; a key appears at most once among the group keys.
 *  2. Analysis is linear in the keys: a key finds its group through a
 *     lookup, never a scan of the group list.
 *  3. A failed modify leaves the device as it was: keys, groups, TPT entries
 *     and rate table (entries it took are returned).
 *  4. Every CTD walk stays inside the chip's CTD area, on 8-byte boundaries,
 *     and ends after as many steps as the area has CTDs.
 *  5. TPT entries come from the chip's transmit PHY table (zvi_tpt.h):
 *     hierarchical entries taken and returned there, entries written only
 *     inside its committed table, the new rate table handed over through
 *     its staging entry.
 */
#ifndef ZVI_ASU_H
#define ZVI_ASU_H

#include <stdint.h>

#include "core/scheduler/zvi_sched.h"
#include "core/zvi_device.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ASU_KEY_SHARED 0xFFFEu /* a queue served by a shared entry */
#define ZVI_ASU_KEY_END 0xFFFFu    /* ends the caller's list; also "no dominant key" */
/* Key capacity of an ATM device: every key its 16-bit key count can hold
   (0xFFFF only ends the list). */
#define ZVI_ASU_KEY_CAPACITY 0xFFFEu
#define ZVI_ASU_NO_ENTRY 0xFFFFu
#define ZVI_TPT_ENTRY_BYTES 64u
#define ZVI_DEV_IMA_GROUP 13u      /* IMA group devices: their TPT entry is keyed by 1437 + group */
#define ZVI_ASU_IMA_TPT_KEY 1437u
#define ZVI_CTD_ALIGN 8u

/* What the unit keeps in an ATM device record. */
typedef struct ZVI_asu_hier {
    ZV_U8 rate_table_flag;  /* 1 while the device owns its rate table */
    ZV_U16 key_capacity;    /* most keys the device accepts */
    ZV_U16 *keys;           /* one per queue; count: device.rate_table_length */
    ZV_U16 group_count;     /* distinct keys other than 0xFFFE */
    ZV_U16 dominant_key;    /* served by the device's own entry; 0xFFFF none */
    ZV_U16 *group_keys;     /* in order of first appearance */
    ZV_U16 *group_tpt;      /* each group's TPT entry */
    ZV_U16 *group_counts;   /* queues of each group */
    ZV_U16 prev_count;      /* the groups before the last modify */
    ZV_U16 *prev_keys;
    ZV_U16 *prev_tpt;
    ZV_U32 ima_group;       /* IMA group devices: the group's number */
} ZVI_asu_hier;

/* The record of every device an ATM family makes (types 0, 6, 13 and 14,
   zvi::atm_device_type): the generic head (its queue_mode is the
   dominant-key mode), the ATM fields the core and the chip core read, then
   what this unit keeps. An ATM family's record_size is at least its size;
   its module may lay out more after it. */
typedef struct ZVI_atm_device_head {
    ZVI_device_record device;
    /* transmit PHY table entry and rate table */
    ZV_U8 tpt_kind;           /* low 3 bits go into the device's transmit PHY table entries */
    ZV_U8 hier_shaping;       /* 1: the queues are flushed as hierarchical queues */
    ZV_U16 rate_table_length;
    ZV_U32 rate_table;        /* chip address of the rate table */
    uintptr_t rate_table_host;
    ZV_U32 atm_shaping_rate;  /* types 0 and 14: transmit shaping rate handed to the flush */
    /* reassembly time-out list: first and last channel, its scan period and last scan time
       (the list is emptied by every create) */
    ZV_handle rto_first;
    ZV_handle rto_last;
    ZV_U16 rto_period;
    ZV_U16 rto_last_scan;
    ZV_U32 atm_word;          /* cleared by the UPI ATM create */
    ZV_U8 atm_mode;           /* host send: 3 carries cells as one-descriptor AAL5 frames */
    ZVI_asu_hier hier;
} ZVI_atm_device_head;

/* The chip's CTD area as the ATM layer lays it out (chip address, host
   address, bytes); CTD walks stay inside it. */
void ZVI_AsuCtdAreaSet(ZV_U32 chip, ZV_U32 base, uintptr_t host, ZV_U32 size);

/* @return ZV_ERR_HIER_TABLE_EXCEEDS_DEVICE_LIMIT (more keys than the capacity,
           or no 0xFFFF within capacity + 1 keys), ZV_ERR_SCHED_REG_ALLOC_FAILED */
ZV_status ZVI_AsuHierShapingRegister(ZV_U32 chip, ZVI_atm_device_head *device, const ZV_U16 *keys);
/* @return ZV_ERR_SCHED_REG_ALLOC_FAILED, ZV_ERR_TPT_UNAVAILABLE, the TPT clear's failure */
ZV_status ZVI_AsuHierShapingTableAnalyze(ZV_U32 chip, ZVI_atm_device_head *device);
ZV_status ZVI_AsuHierShapingConfig(ZV_U32 chip, ZVI_atm_device_head *device);
/* @return ZV_ERR_ZDRV without a rate table or keys of the key count */
ZV_status ZVI_AsuHierRateTableInit(ZV_U32 chip, ZVI_atm_device_head *device);
/* @return ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE, the register and analysis failures,
           ZV_ERR_TPT_UNAVAILABLE, ZV_ERR_TPT_ALLOCATION, the TPT's and host command's failures */
ZV_status ZVI_AsuHierShapingTableModify(ZV_U32 chip, ZVI_atm_device_head *device, const ZV_U16 *keys);
/* @return ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE for a rate table on the
           internal bus, before anything is given back (the device keeps
           its whole shaping), the rate table's release failure */
ZV_status ZVI_AsuHierResourceFree(ZV_U32 chip, ZV_U32 group, ZVI_atm_device_head *device);
/* Whether ZVI_AsuHierResourceFree would refuse the device: it holds a rate
   table on the internal bus, which cannot be given back. An owner checks
   this before it starts taking the device apart. */
bool ZVI_AsuHierRateTableUnfreeable(ZV_U32 chip, const ZVI_atm_device_head *device);
/* Driver release of a device record: the host arrays of its hierarchical
   shaping (its TPT entries and rate table go with the chip). */
void ZVI_AsuHierHostRelease(ZVI_atm_device_head *device);
/* 0 and the matching entry, or 1 when the key is not among the count keys. */
ZV_U32 ZVI_AsuHierTqFind(ZV_U16 key, ZV_U32 count, const ZV_U16 *keys, const ZV_U16 *entries, ZV_U16 *entry);

/* Flushes. @return ZV_ERR_ZDRV for a walk leaving the CTD area or the rate table */
ZV_status ZVI_AsuSwTqFlush(ZV_U32 chip, ZVI_atm_device_head *device, ZV_U32 index, ZV_U32 mode, ZV_U32 value);
/* The entries the rate-table words from word 2 to word 3 of the device's own
   entry `index` name, each flushed as ZVI_AsuSwTqFlush mode 1; a word of 0
   (the dominant key) names the own entry, whose rate-table words stay.
   @return ZV_ERR_ZDRV for positions outside the rate table, or a word that is
   no whole entry of the committed table (nothing flushed) */
ZV_status ZVI_HierTqFlush(ZV_U32 chip, ZVI_atm_device_head *device, ZV_U32 index);
ZV_status ZVI_AsuHwTqFlush(ZV_U32 chip, ZV_U32 fifo);
/* Clears the CTD's queued bit and gives its link (0 outside the CTD area). */
ZV_U32 ZVI_ReturnCtd(ZV_U32 chip, ZV_U32 ctd);

/* @return ZV_ERR_CONFIG for a format above 3, ZV_ERR_ZDRV without the TPT entry */
ZV_status ZVI_HierIdleFormatModify(ZVI_atm_device_head *device, ZV_U32 format);

void ZVI_AsuDisplay(ZV_U32 level, ZV_U32 chip);

#ifdef __cplusplus
}

#include <cstddef>

#include "zvl_access.h"

static_assert(offsetof(ZVI_atm_device_head, device) == 0, "the device head comes first");

namespace zvi {

/* The device types whose records begin with ZVI_atm_device_head: ATM (0),
   ATM without TPT (6), IMA groups (13) and UPI ATM (14). A reader that does
   not know a device's kind checks it before zvi::device_record. */
constexpr bool atm_device_type(ZV_U32 type)
{
    return type == ZVI_DEV_ATM || type == ZVI_DEV_ATM_NO_TPT || type == ZVI_DEV_IMA_GROUP || type == ZVI_DEV_ATM_UPI;
}

} // namespace zvi

namespace zvi::tpt_atm {

/* The words of an ATM TPT entry this unit reads and writes. */
struct Word0 : zvl::Reg<Word0, 0x0> {
    static constexpr Fields tq{27, 1, 4, -1};            /* TQ 0-3 hold CTDs (bits 27, 26, 25, 24) */
    static constexpr Field idle_format{22, 2};           /* idle-cell format */
};
struct First : zvl::Reg<First, 0x4, zvl::RW, 4> {};    /* first CTD of TQ 0-3 */
struct Last : zvl::Reg<Last, 0x14, zvl::RW, 4> {};     /* last CTD of TQ 0-3 */
struct RatePos : zvl::Reg<RatePos, 0x8> {};            /* own entry: the rate table's current position */
struct RateEnd : zvl::Reg<RateEnd, 0xC> {};            /* own entry: the rate table's last word */

} // namespace zvi::tpt_atm

namespace zvi::ctd {

struct Link : zvl::Reg<Link, 0x0> {};                  /* the next CTD */
struct Word1 : zvl::Reg<Word1, 0x4> {
    static constexpr Field queued{7, 1};                 /* bit 7 of the u16 at offset 6 */
};

} // namespace zvi::ctd
#endif

#endif
