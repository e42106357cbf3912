/*
 * The AAL2 module's record, features, commit step, host command, MPDT and
 * CID displays (see zvi_aal2.h).
 */
#define ZVI_SOURCE "../../sources/layer_2/atm/aal/zvi_aal2"
#include "core/zvi_status.h"

#include "layer_2/atm/aal/zvi_aal2.h"

#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sched.h"
#include "core/zvi_channel.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "zvl_access.h"

namespace aal2_module {

// The group display adds up flags masked with this constant to count groups, so the total is right
// only while the flag is bit 0.
constexpr ZV_U32 kGroupInUse = ZVI_AAL2_GROUP_IN_USE;

/* The free list of one table: records chained through next_free, -1 at the end. */
template <typename T> void chain(T *records, ZV_U32 count, ZV_U32 &head, ZV_U32 &tail)
{
    // The links follow array order. With count 3 the records get next_free 1, 2 and the end mark,
    // head becomes 0 and tail 2.
    for (ZV_U32 k = 0; k < count; k++)
        records[k].next_free = k + 1 < count ? k + 1 : ZVI_AAL2_FREE_END;
    // An empty table gets the end mark in both head and tail, because count - 1 would wrap to the
    // largest unsigned value. With one record head and tail are both 0.
    head = count ? 0 : ZVI_AAL2_FREE_END;
    tail = count ? count - 1 : ZVI_AAL2_FREE_END;
}

/* The AAL2 queue node a handle names, created; NULL otherwise. */
ZVI_qnode_record *aal2_qnode(ZV_handle qnode, ZV_U32 *index = nullptr)
{
    const auto h = zvi::decode(qnode, zvi::class_set(ZVI_HANDLE_QNODE));
    // The subtype carried in the handle is checked first, which rejects other queue node kinds
    // before any record is looked up.
    if (!h || h->subtype != ZVI_QNODE_KIND_AAL2_CID)
        return nullptr;
    // The handle is only a number the caller holds, so the record must confirm it: the node has to
    // be in use now and its own kind has to match the subtype.
    ZVI_qnode_record *n = zvi::find<zvi::slot::QNode>(h->chip, h->index);
    if (!n || !(n->in_use & ZVI_QNODE_IN_USE) || n->kind != ZVI_QNODE_KIND_AAL2_CID)
        return nullptr;
    if (index)
        *index = h->index;
    return n;
}

/* The channel record of a channel handle; NULL for other classes or an index outside the block. */
ZVI_channel_record *channel_record(ZV_handle channel)
{
    const ZV_U32 chip = zvi::handle_chip(channel);
    // The chip number comes straight from the handle, so it is bounded before it is used to look
    // up a registry slot.
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return nullptr;
    const ZV_U32 index = zvi::handle_index(channel);
    switch (zvi::handle_class(channel)) {
    case ZVI_HANDLE_RX_CHANNEL:
        return zvi::find<zvi::slot::RxChannel>(chip, index);
    case ZVI_HANDLE_TX_CHANNEL:
        return zvi::find<zvi::slot::TxChannel>(chip, index);
    default:
        return nullptr;
    }
}

/* The chip address of a pool block. */
uintptr_t pool_chip(const ZVI_linked_pool &pool, void *block)
{
    // A null block gives 0 rather than the result of subtracting host_offset from zero, so callers
    // can test the result for "no block".
    return block ? reinterpret_cast<uintptr_t>(block) - pool.host_offset : 0u;
}

} // namespace aal2_module

extern "C" {

// Gives NULL both when the chip has no ATM record and when ZVI_SysAal2Init left the aal2 pointer
// empty. Callers therefore need only one test to learn that the module is not set up.
ZVI_aal2_record *ZVI_Aal2Record(ZV_U32 chip)
{
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    return atm ? static_cast<ZVI_aal2_record *>(atm->aal2) : nullptr;
}

// Creates the module's record from the global ATM configuration and hangs it on the ATM record. It
// only stores sizes; the tables and pools are built from them later by ZVI_Aal2ResourceInitialize.
ZV_status ZVI_SysAal2Init(ZV_U32 chip, ZVI_atm_record *atm, const void *memory, const ZV_atm_global *config)
{
    (void)memory;
    if (!atm || !config)
        return ZV_OK;
    // Cleared before the early exits, so that a missing feature or a rejected range leaves
    // ZVI_Aal2Record returning NULL and not an old pointer.
    atm->aal2 = nullptr;
    // A chip without the feature is not an error here. The call succeeds without a record, and a
    // later ZVI_FeatureInitAal2 then fails with ZV_ERR_CONFIG.
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_AAL2_DPS_FEATURE))
        return ZV_OK;
    // The limit itself is rejected, so the largest accepted range is ZVI_AAL2_MAX_CIDS - 1. Zero
    // is accepted and makes the commit step use each queue node's own num_cids.
    if (config->aal2_cid_range >= ZVI_AAL2_MAX_CIDS)
        return ZVI_ERROR(ZV_ERR_AAL2_CIDRANGE);
    auto *r = static_cast<ZVI_aal2_record *>(ZVI_AtmHostAlloc(chip, 1, sizeof(ZVI_aal2_record)));
    if (!r)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    r->rx_cids = config->aal2_word_0;
    r->tx_cids = config->aal2_word_1;
    r->max_cids = config->aal2_cid_range;
    r->extra_buffer = config->aal2_byte ? 1 : 0;
    // The timer table is wanted by default; only a ZVI_FeatureInitAal2 call with timer_cu_mode
    // zero turns it off before the commit.
    r->timer_cu_mode = 1;
    // Left at 0 so that ZVI_FeatureInitAal2 may replace these values once before the commit.
    r->initialised = 0;
    atm->aal2 = r;
    return ZV_OK;
}

// Overrides the sizes taken from the global configuration. It works once, and only before the
// commit step, which also sets initialised, because the tables are sized from these fields and
// cannot follow a later change.
ZV_status ZVI_FeatureInitAal2(ZV_U32 chip, const ZV_feature_aal2 *record)
{
    // The registry is tested first because the chip count and the AAL2 record below are both
    // reached through it.
    if (!ZVI_RegistryGlobalLockGet())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_aal2_record *r = ZVI_Aal2Record(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (r->initialised)
        return ZVI_ERROR(ZV_ERR_FEATURE_ALREADY_INITIALIZED);
    if (record->max_cids >= ZVI_AAL2_MAX_CIDS)
        return ZVI_ERROR(ZV_ERR_AAL2_CIDRANGE);
    r->rx_cids = record->rx_cids;
    r->tx_cids = record->tx_cids;
    r->max_cids = record->max_cids;
    // The flag is reduced to 0 or 1 because the commit step adds it to the CID count as a number
    // of extra table entries.
    r->extra_buffer = record->extra_buffer ? 1 : 0;
    r->timer_cu_mode = record->timer_cu_mode ? 1 : 0;
    r->initialised = 1;
    return ZV_OK;
}

// Stores one size on the queue node record for the commit step to read: cid_buffers goes to
// body.cid.zero and work_units to body.cid.sixteen. A node takes both by two calls with different
// types.
ZV_status ZVI_FeatureInitQnodeAal2(ZV_handle qnode, ZV_U32 type, const ZV_feature_qnode_aal2 *record)
{
    if (!ZVI_RegistryGlobalLockGet())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZV_U32 index = 0;
    ZVI_qnode_record *n = aal2_module::aal2_qnode(qnode, &index);
    if (!n)
        return ZVI_ERROR(ZV_ERR_QNODE);
    /* The pools are laid out from these values at the commit. */
    if (const ZVI_aal2_record *r = ZVI_Aal2Record(zvi::handle_chip(qnode));
        r && r->pools && index < r->pool_count && r->pools[index].built)
        return ZVI_ERROR(ZV_ERR_FEATURE_ALREADY_INITIALIZED);
    // Every type other than ZV_FEATURE_QNODE_AAL2 takes the else branch, so the caller must
    // already have narrowed the type to the two queue node features.
    if (type == ZV_FEATURE_QNODE_AAL2)
        n->body.cid.zero = record->cid_buffers;
    else
        n->body.cid.sixteen = record->work_units;
    return ZV_OK;
}

// The commit step: it turns the sizes gathered by the init calls into free lists, transmit channel
// memory and queue node pools. It must run after those calls, since it reads their fields once. A
// null record means the module was not set up and counts as success.
ZV_status ZVI_Aal2ResourceInitialize(ZV_U32 chip, ZVI_aal2_record *aal2, const void *memory)
{
    (void)memory;
    if (!aal2)
        return ZV_OK;
    ZVI_aal2_record &r = *aal2;
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!atm || !map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* 1. */
    const ZV_U32 groups = r.rx_cids + r.tx_cids;
    // One group is provided for each receive and transmit CID, so groups cannot run out before
    // CIDs even if every CID has its own. At least one record is requested even when the count is
    // 0, which keeps a null result meaning failure.
    r.groups = static_cast<ZVI_aal2_group *>(ZVI_AtmHostAlloc(chip, groups ? groups : 1, sizeof(ZVI_aal2_group)));
    r.rx = static_cast<ZVI_aal2_cid *>(ZVI_AtmHostAlloc(chip, r.rx_cids ? r.rx_cids : 1, sizeof(ZVI_aal2_cid)));
    r.tx = static_cast<ZVI_aal2_cid *>(ZVI_AtmHostAlloc(chip, r.tx_cids ? r.tx_cids : 1, sizeof(ZVI_aal2_cid)));
    if (!r.groups || !r.rx || !r.tx)
        return ZVI_ERROR(ZV_ERR_CHANNEL_REG_ALLOC_FAILED);
    // The lists are chained with the real counts, so the spare record allocated for an empty table
    // is never handed out.
    aal2_module::chain(r.groups, groups, r.group_head, r.group_tail);
    aal2_module::chain(r.rx, r.rx_cids, r.rx_head, r.rx_tail);
    aal2_module::chain(r.tx, r.tx_cids, r.tx_head, r.tx_tail);
    // Set only once all three tables exist and are chained. Both display functions test it before
    // they walk the tables.
    r.tables_ready = 1;
    /* 2. One QSR word per transmit channel number 0..T. */
    const ZV_U32 tx_channels = atm->tx_channels ? atm->tx_channels + 1u : 0u;
    // Channel numbers run from 0 to atm->tx_channels inclusive, hence the extra word: 255
    // configured channels give 256 words, or 1024 bytes. Nothing is allocated without transmit
    // channels or transmit CIDs.
    if (tx_channels && r.tx_cids) {
        const ZVI_atm_table qsr = ZVI_AtmMemAlloc(chip, ZVI_AAL2_QSR_VBUS, uint64_t{tx_channels} * 4u, 4);
        if (!qsr.bus)
            return ZVI_ERROR(ZV_ERR_AAL2_QSR_ALLOCATION);
        r.qsr_table = qsr.bus;
        r.qsr_host = qsr.host;
        // The words are cleared through the host address before the hardware is given the table's
        // bus address, so it does not start on leftover contents.
        for (ZV_U32 k = 0; k < tx_channels; k++)
            zvl_be_store32(qsr.host + 4u * k, 0);
        if (ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip))
            if (ZV_status s = ZVI_TaResBSet(ta, ZVI_AAL2_QSR_TA_RESOURCE, qsr.bus); ZV_ERROR_P(s))
                return s;
        // The timer table has one entry per transmit channel number, like the QSR table, and each
        // entry is aligned to its own size.
        if (r.timer_cu_mode == 1) {
            const ZVI_atm_table timer = ZVI_AtmMemAlloc(chip, ZVI_AAL2_TIMER_VBUS,
                                                        uint64_t{tx_channels} * ZVI_AAL2_TIMER_BYTES,
                                                        ZVI_AAL2_TIMER_BYTES);
            if (!timer.bus)
                return ZVI_ERROR(ZV_ERR_AAL2_ATCT_ALLOCATION);
            r.timer_table = timer.bus;
            r.timer_host = timer.host;
        }
    }
    /* 3. Every AAL2 queue node's pools, checked before any is laid out. */
    const ZVI_object_block *block = zvi::find<zvi::slot::QNodes>(chip);
    const ZV_U32 nodes = block ? block->max : 0u;
    if (nodes) {
        // The array has a slot for every possible queue node, so a node's index also finds its
        // pools. ZVI_FeatureInitQnodeAal2 relies on this when it looks at built.
        r.pools = static_cast<ZVI_aal2_qnode_pools *>(ZVI_AtmHostAlloc(chip, nodes, sizeof(ZVI_aal2_qnode_pools)));
        if (!r.pools)
            return ZVI_ERROR(ZV_ERR_CHANNEL_REG_ALLOC_FAILED);
        r.pool_count = nodes;
    }
    // Pass 0 only validates and pass 1 only creates, so a bad setting on the last node is reported
    // before any pool has been made for the first.
    for (ZV_U32 pass = 0; pass < 2; pass++)
        for (ZV_U32 i = 0; i < nodes; i++) {
            const ZVI_qnode_record *n = zvi::find<zvi::slot::QNode>(chip, i);
            if (!n || !(n->in_use & ZVI_QNODE_IN_USE) || n->kind != ZVI_QNODE_KIND_AAL2_CID)
                continue;
            const ZVI_qnode_cid &q = n->body.cid;
            // A module-wide max_cids overrides the node's own num_cids; zero leaves the choice to
            // the node.
            const ZV_U32 h = r.max_cids ? r.max_cids : q.num_cids;
            const ZV_U32 l = q.zero;
            if (pass == 0) {
                // A table cannot have more CID buffers than CIDs: h = 8 with l = 9 is refused,
                // while l = 8 passes.
                if (h < l)
                    return ZVI_ERROR(ZV_ERR_AAL2_SSSAR_IW_CIDRANGE);
                // With h and l both 0 the check above passes, so a node that asks for CID tables
                // needs this one to avoid tables sized for no CIDs.
                if (q.value1 && h == 0)
                    return ZVI_ERROR(ZV_ERR_AAL2_CIDRANGE);
                continue;
            }
            ZVI_aal2_qnode_pools &p = r.pools[i];
            if (q.value1) {
                // There are value1 tables with one entry per CID, plus one if extra_buffer is set:
                // h = 8 with the extra buffer gives blocks of 9 entries.
                if (ZV_status s = ZVI_PoolCreate(&p.cid_tables, q.vbank, q.value1,
                                                 (h + r.extra_buffer) * ZVI_AAL2_ENTRY_BYTES, ZVI_AAL2_ENTRY_BYTES);
                    ZV_ERROR_P(s))
                    return s;
                // The buffers for all tables share one pool. With l = 4 and value1 = 10 it holds
                // 40 buffers; with l = 0 no pool is created.
                if (l)
                    if (ZV_status s = ZVI_PoolCreate(&p.cid_buffers, q.vbank, l * q.value1, ZVI_AAL2_CID_BUFFER_BYTES,
                                                     ZVI_AAL2_ENTRY_BYTES);
                        ZV_ERROR_P(s))
                        return s;
            }
            if (q.value2)
                if (ZV_status s = ZVI_PoolCreate(&p.work, q.vbank, q.value2, q.sixteen * ZVI_AAL2_ENTRY_BYTES,
                                                 ZVI_AAL2_ENTRY_BYTES);
                    ZV_ERROR_P(s))
                    return s;
            // From here on ZVI_FeatureInitQnodeAal2 refuses this node, even if both of its counts
            // were 0 and no pool was needed.
            p.built = 1;
        }
    /* 4. */
    r.initialised = 1;
    return ZV_OK;
}

// Builds one command word from the AAL2 opcode, the sub-command, the caller's low bits and the
// channel's control base, then returns whatever ZVI_HostCommand reports.
ZV_status ZVI_Aal2HostCmd(ZV_U32 chip, ZV_U32 low, ZV_handle channel, ZV_U32 sub_command, ZV_U32 parameter)
{
    ZV_U32 base = 0;
    const ZVI_channel_record *record = aal2_module::channel_record(channel);
    if (!record)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    /* The channel's port id (state word bits 23-8), as every ATM host
       command takes it: a channel on an IMA or G.bond group names the
       group, whose device has no port of its own. */
    if (ZV_status s = ZVI_AtmPortTaBaseGet(chip, (record->state >> 8) & 0xFFFFu, &base); ZV_ERROR_P(s))
        return s;
    // The sub-command is cut to 8 bits and placed in bits 23-16, so 0x05 adds 0x050000. The low
    // argument is merged unmasked, so the caller must keep it clear of the other fields.
    const ZV_U32 command = ZVI_AAL2_HOST_CMD | (sub_command & 0xFFu) << 16 | low | ZVI_HwTguControlBase(base, 0);
    return ZVI_HostCommand(chip, command, parameter);
}

// Divides the scheduler rate of the channel's calendar by the number of whole value periods in the
// clock. The path runs from the channel context to its calendar selector, to the wheel, to the
// rate.
ZV_status ZVI_CalcMpdt(ZV_U32 chip, ZV_handle channel, ZV_U16 *result, ZV_U32 value)
{
    /* Above the clock the divisor would be 0. */
    if (value == 0 || value > ZVI_AAL2_MPDT_CLOCK)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!result)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    if (!ctx)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_U32 wheel = 0, wheel2 = 0;
    if (ZV_status s = ZVI_MapAtmChToCw(chip, &wheel, &wheel2, ctx->calendar_selector); ZV_ERROR_P(s))
        return s;
    const ZVI_scheduler *sched = zvi::find<zvi::slot::Scheduler>(chip);
    // ZVI_FindSchedRate fills all three results, but only rate enters the quotient.
    ZV_U32 rate = 0, slots = 0;
    ZV_U64 fine = 0;
    if (ZV_status s = ZVI_FindSchedRate(sched, wheel, ZVI_CW_KIND_ATM, &rate, &fine, &slots); ZV_ERROR_P(s))
        return s;
    /* The firmware's field is the quotient's low halfword. */
    *result = static_cast<ZV_U16>(rate / (ZVI_AAL2_MPDT_CLOCK / value));
    return ZV_OK;
}

// Returns the host address of a receive channel's entry in the ATM module's table, or 0 for any
// other handle class, an unknown chip, a table that is absent or an index beyond it.
uintptr_t ZVI_Aal2GetRcpt(ZV_handle channel)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return 0;
    const ZV_U32 chip = zvi::handle_chip(channel);
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return 0;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const ZV_U32 index = zvi::handle_index(channel);
    // An index equal to rx_channels is accepted, because channel numbers run from 0 up to and
    // including that count.
    if (!atm || !atm->rcpt.host || index > atm->rx_channels)
        return 0;
    return atm->rcpt.host + uintptr_t{index} * ZVI_AAL2_ENTRY_BYTES;
}

void ZVI_CidsDisplay(ZV_U32 level, ZV_U32 chip)
{
    // The group index is checked before use because a CID may hold a value outside the group
    // table; such a CID is shown with type 0.
    const auto cid_type = [](const ZVI_aal2_record &r, const ZVI_aal2_cid &c) -> ZV_U32 {
        return c.group < r.rx_cids + r.tx_cids ? r.groups[c.group].type : 0u;
    };
    const ZVI_aal2_record *r = ZVI_Aal2Record(chip);
    if (!r || !r->tables_ready)
        return;
    const ZVI_display_record *settings = ZVI_RegistryGlobalLockDisplay();
    const bool counts = settings && settings->show_counts, handles = settings && settings->show_handles;
    struct Side {
        const ZVI_aal2_cid *cids;
        ZV_U32 count;
        const char *allocated, *initialised, *handle;
        ZV_U32 cls;
    };
    // The receive and transmit sides differ only in their table, labels and handle class, so one
    // loop below prints both.
    const Side sides[] = {
        {r->rx, r->rx_cids, "Number of allocated Rx Cids", "Number of initialized Rx Cids", "Rx cid handle",
         ZVI_HANDLE_RX_CID},
        {r->tx, r->tx_cids, "Number of allocated Tx Cids", "Number of initialized Tx Cids", "Tx cid handle",
         ZVI_HANDLE_TX_CID},
    };
    for (const Side &s : sides) {
        if (counts)
            ZVI_UintDisplay(level, s.allocated, s.count);
        ZV_U32 in_use = 0;
        for (ZV_U32 k = 0; k < s.count; k++)
            in_use += s.cids[k].in_use & 1u;
        // The initialized count is printed whenever it is not zero, whatever the display settings
        // say; the allocated count and the handles depend on them.
        if (in_use)
            ZVI_UintDisplay(level, s.initialised, in_use);
        if (!handles)
            continue;
        /* The handle the application holds: its subtype is the CID's group type. */
        for (ZV_U32 k = 0; k < s.count; k++)
            if (s.cids[k].in_use & 1u)
                ZVI_UintDisplay(level + 1, s.handle, zvi::handle_make(s.cls, cid_type(*r, s.cids[k]), chip, k));
    }
}

void ZVI_CidGroupsDisplay(ZV_U32 level, ZV_U32 chip)
{
    const ZVI_aal2_record *r = ZVI_Aal2Record(chip);
    if (!r || !r->tables_ready)
        return;
    const ZVI_display_record *settings = ZVI_RegistryGlobalLockDisplay();
    // Must match the number of groups allocated at the commit, which is the sum of the receive and
    // transmit CIDs.
    const ZV_U32 count = r->rx_cids + r->tx_cids;
    if (settings && settings->show_counts)
        ZVI_UintDisplay(level, "Number of allocated Cidgroups", count);
    ZV_U32 in_use = 0;
    for (ZV_U32 k = 0; k < count; k++)
        in_use += r->groups[k].flags & aal2_module::kGroupInUse;
    if (in_use)
        ZVI_UintDisplay(level, "Number of initialized Cidgroups", in_use);
    // Without display settings the handles are left out, just as the allocated count is above.
    if (!settings || !settings->show_handles)
        return;
    for (ZV_U32 k = 0; k < count; k++)
        if (r->groups[k].flags & aal2_module::kGroupInUse)
            ZVI_UintDisplay(level + 1, "Cidgroup handle",
                            zvi::handle_make(ZVI_HANDLE_CID_GROUP, r->groups[k].type, chip, k));
}

} // extern "C"
