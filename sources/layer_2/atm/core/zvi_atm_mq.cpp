// Transmit channels of multi-queue blocks (see zvi_atm_mq.h).
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_channel"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_mq.h"

#include <string.h>

#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_mq.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm_modify.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "zvl_access.h"

namespace ctd = zvi::atm_ctd;

namespace {

// Builds, shares and gives back the transmit descriptors of channels that sit on one multi-queue
// block. The state kept for a block comes from ZVI_AtmMqState, where a null ctd marks a block that
// has no descriptors yet. ZVI_AtmChannelCreateTxMq takes and fills a CTD block for a first channel
// and compares the shaping of a later one with it. A failed create is undone by
// ZVI_AtmMqCreateGiveBack and a delete ends in ZVI_AtmMqChannelRelease; both choose the free list
// by the shaping type recorded at the first create, so a node returns to the list it came from.
constexpr ZV_U32 kExtModeQueues = 0x7Fu; /* bits 6-0 of a shaped block's extension word: one per queue */
// Set in the word at offset 12 of a QTD entry, just above the two wheel bits at 17-16.
constexpr ZV_U32 kQtdMark = 1u << 18;

/* The block's queue base as the interworking module counts it. */
ZV_U32 queue_base(ZV_handle mq)
{
    // Cut to 16 bits, since create and release use it as a queue number to which the base of the
    // transmit group is added.
    return zvi::module_value<&ZVI_service_ops::iw_mq_queue_base>(0, mq, static_cast<ZVI_mq_block **>(nullptr)) &
           0xFFFFu;
}

/* The transmit group whose records hold the block's channels. */
ZV_U32 group_of(const ZVI_mq_block &b) { return b.in_pq ? 0u : b.atm_group; }

// Taking and returning a node must pass the same type, or a block ends up on the list of the other
// size. The give-back paths therefore pass the recorded shaping_type and not a caller's value.
ZVI_atm_desc_list &ctd_list_of(ZVI_atm_record &atm, ZV_U32 type)
{
    // These two types keep further CTDs at offsets 64 and 96, beyond the end of a 48-byte block.
    const bool big = type == ZV_ATM_SHAPING_UBR_PLUS || type == ZV_ATM_SHAPING_HI_SPEED;
    return atm.ctd[big ? ZVI_ATM_CTD_128 : ZVI_ATM_CTD_48];
}

// Nodes of the 48-byte and 128-byte lists are also resolved against the host offset of the 32-byte
// list, so the lists must share one base.
uintptr_t host_of(const ZVI_atm_record &atm, ZV_U32 offset) { return atm.ctd[ZVI_ATM_CTD_32].host_offset + offset; }

/* Auto-deactivation: the channel's CTD stops when the queue runs empty,
   unless its shaping polls. */
bool auto_deactivates(ZV_U32 type, const void *shaping)
{
    // The record is untyped here, so a word is copied out by its byte offset; memcpy avoids an
    // alignment or aliasing assumption.
    const auto word = [shaping](ZV_U32 at) {
        ZV_U32 w = 0;
        memcpy(&w, static_cast<const ZV_U8 *>(shaping) + at, sizeof w);
        return w;
    };
    switch (type) {
    case ZV_ATM_SHAPING_UNSHAPED:
    case ZV_ATM_SHAPING_HI_SPEED:
        return true;
    case ZV_ATM_SHAPING_CBR:
        // A set top bit is enough for CBR: 0x80000001 gives true. VBR and UBR+ below want exactly
        // 0x80000000, so the same word gives false there.
        return static_cast<ZV_S32>(word(8)) < 0;
    case ZV_ATM_SHAPING_VBR:
        return word(16) == 0x80000000u;
    case ZV_ATM_SHAPING_UBR_PLUS:
        return word(20) == 0x80000000u;
    default:
        return false;
    }
}

/* The first channel's CTDs: the block's main CTD and, for UBR+ and high
   speed, its further components in the block's slots. */
ZV_status populate_block(ZVI_atm_create *c, uintptr_t block, ZV_U32 value, ZV_U32 group)
{
    // Runs for the first channel of a block. An error leaves the CTD block partly written; the
    // caller returns it and ZVI_AtmMqCreateGiveBack puts the node back on its list.
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    ZVI_atm_device &d = *c->device;
    const ZV_U32 type = p.shaping_type;
    ZV_U32 wheel = 0, wheel2 = 0;
    // Unshaped and high speed channels skip the mapping here, so their main CTD is populated with
    // both wheels 0.
    if (type >= ZV_ATM_SHAPING_CBR && type <= ZV_ATM_SHAPING_UBR_PLUS)
        if (ZV_status s = ZVI_MapAtmChToCw(c->chip, &wheel, &wheel2, p.calendar_selector); ZV_ERROR_P(s))
            return s;
    // For UBR+ the main CTD moves to offset 64, because the start of the block is filled below
    // with the component for the peak rate selector. ZVI_AtmMqShapingModify relies on the same
    // placement.
    const uintptr_t main = block + (type == ZV_ATM_SHAPING_UBR_PLUS ? ZVI_ATM_MQ_SLOT2 : 0u);
    if (ZV_status s = ZVI_PopulateCtd(c->chip, nullptr, main, value, &p, wheel, wheel2, &d, &ctx.ctd_sched_word,
                                      &ctx.mode_word, 0, group, 0);
        ZV_ERROR_P(s))
        return s;
    if (type == ZV_ATM_SHAPING_UBR_PLUS) {
        const auto *u = static_cast<const ZV_atm_shaping_ubr_plus *>(p.shaping);
        // UBR+ uses two CTDs, so the slot at 96 gets the unused mark. ZVI_AtmMqCtds and the
        // shaping modify read this word to tell whether a slot is in use.
        ctd::Work::store(block + ZVI_ATM_MQ_SLOT3, ZVI_CTD_UNUSED_SLOT);
        ctx.ctd_count++;
        if (ZV_status s = ZVI_MapAtmChToCw(c->chip, &wheel, &wheel2, u->pcr_calendar_selector); ZV_ERROR_P(s))
            return s;
        ctx.ubr_second_selector = u->pcr_calendar_selector;
        // The second population reads its traffic queue from the parameters, so p.tq is replaced
        // first. The block's own copy in st->tq was made before this and keeps the channel's
        // original value.
        p.tq = u->pcr_tq_index;
        return ZVI_PopulateCtd(c->chip, nullptr, block, value, &p, wheel, wheel2, &d, &ctx.ctd_sched_word,
                               &ctx.mode_word, 1, group, 0);
    }
    if (type == ZV_ATM_SHAPING_HI_SPEED) {
        // The subtraction is unsigned, so a component count of 0 wraps to 0xFFFFFFFF and is
        // refused together with counts above 3.
        const auto *h = static_cast<const ZV_atm_shaping_hi_speed *>(p.shaping);
        /* The block has room for two components beside the main one. */
        if (h->components - 1u > 2u)
            return ZVI_ERROR(ZV_ERR_MQ_HI_SPEED_COMPONENT_LIMIT_EXCEEDED);
        if (ZV_status s = ZVI_MapAtmChToCw(c->chip, &wheel, &wheel2, p.calendar_selector); ZV_ERROR_P(s))
            return s;
        // Two components fill the main CTD and the slot at 64, which leaves the slot at 96 to be
        // marked.
        if (h->components - 1u == 1u)
            ctd::Work::store(block + ZVI_ATM_MQ_SLOT3, ZVI_CTD_UNUSED_SLOT);
        // Component k goes to descriptor k + 2 of the block, past the main CTD and its extension.
        // With three components k runs over 0 and 1 and both further slots are filled.
        for (ZV_U32 k = 0; k + 1u < h->components; k++) {
            ctx.ctd_count++;
            if (ZV_status s = ZVI_PopulateCtd(c->chip, nullptr, block + ZVI_CTD_BYTES * (k + 2u), value, &p, wheel,
                                              wheel2, &d, &ctx.ctd_sched_word, &ctx.mode_word, 1, group, 0);
                ZV_ERROR_P(s))
                return s;
        }
    }
    return ZV_OK;
}

/* The channel's 24-byte entry of its block's QTD. */
ZV_status qtd_entry(ZVI_atm_create *c, const ZVI_atm_desc_node &qtd, ZV_U32 block_offset)
{
    // Both calculations that can fail come before the first store, so an error leaves the entry as
    // it was.
    ZVI_atm_ch_params &p = *c->params;
    ZV_U32 wheel = 0, wheel2 = 0;
    if (ZV_status s = ZVI_MapMqShapedChToCw(c->chip, &wheel, &wheel2, p.mq_shaping->wheel_selector); ZV_ERROR_P(s))
        return s;
    ZV_U8 fraction = 0;
    ZV_U16 increment = 0, limit = 0;
    if (ZV_status s = ZVI_CalcQtdShapingParams(zvi::find<zvi::slot::MqScheduler>(c->chip), wheel, 1, p.mq_shaping,
                                               wheel2, &fraction, &increment, &limit);
        ZV_ERROR_P(s))
        return s;
    // The entry is found by the channel's level, so mq_queue must stay below the block's eight
    // levels; nothing here checks it.
    const uintptr_t e = c->atm->qtd.host_offset + qtd.offset + uintptr_t{ZVI_ATM_QTD_PART_BYTES} * p.mq_queue;
    zvl_be_store32(e + 0, 0);
    // Points at the extension that follows the block's first CTD, not at the CTD itself.
    zvl_be_store32(e + 4, block_offset + ZVI_CTD_BYTES);
    zvl_be_store32(e + 8, 0);
    // The top byte holds one bit per queue, with queue 0 highest. Queue 2 on wheel 1 with fraction
    // 0x10 gives 0x20000000, 0x40000, 0x10000 and 0x10, together 0x20050010.
    zvl_be_store32(e + 12, (0x80u >> p.mq_queue) << 24 | kQtdMark | (wheel & 3u) << 16 | fraction);
    zvl_be_store16(e + 16, increment);
    zvl_be_store16(e + 18, limit);
    zvl_be_store32(e + 20, 0);
    return ZV_OK;
}

} // namespace

extern "C" {

// The result bounds both the compare and the copy into the 28-byte shaping field, so no type may
// return more than that. Unshaped still answers 1, which keeps 0 free to mean an unknown type and
// means its record must be readable too.
ZV_U32 ZVI_AtmMqShapingBytes(ZV_U32 type)
{
    switch (type) {
    case ZV_ATM_SHAPING_UNSHAPED:
        return 1;
    case ZV_ATM_SHAPING_CBR:
    case ZV_ATM_SHAPING_HI_SPEED:
        return 12;
    case ZV_ATM_SHAPING_VBR:
        return 20;
    case ZV_ATM_SHAPING_UBR_PLUS:
        return 28;
    default:
        return 0;
    }
}

// Even a plain question such as ZVI_AtmMqEnabled may allocate the array here. Callers read a null
// ctd as "no descriptor taken", so new elements have to start out zeroed.
ZVI_atm_mq *ZVI_AtmMqState(ZV_U32 chip, ZV_handle mq, ZVI_mq_block **block)
{
    ZVI_mq_record *record = zvi::find<zvi::slot::MultiQueue>(chip);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const ZV_U32 index = zvi::handle_index(mq);
    if (!record || !record->blocks || index >= record->block_count || !atm || !atm->ch_params)
        return nullptr;
    auto *all = static_cast<ZVI_atm_channels *>(atm->ch_params);
    if (!all->mq) {
        all->mq = static_cast<ZVI_atm_mq *>(ZVI_AtmHostAlloc(chip, record->block_count, sizeof(ZVI_atm_mq)));
        if (!all->mq)
            return nullptr;
        // The size is remembered with the array, so that the check below holds against what was
        // allocated even if the chip's block count is different on a later call.
        all->mq_count = record->block_count;
    }
    if (index >= all->mq_count)
        return nullptr;
    if (block)
        *block = &record->blocks[index];
    return &all->mq[index];
}

ZV_status ZVI_AtmChannelCreateTxMq(ZVI_atm_create *c, ZV_U32 group)
{
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    ZVI_atm_record &atm = *c->atm;
    ZVI_mq_block *block = nullptr;
    ZVI_atm_mq *st = ZVI_AtmMqState(c->chip, p.mq, &block);
    if (!st || !block)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 type = p.shaping_type;
    const ZV_U32 bytes = ZVI_AtmMqShapingBytes(type);
    const bool shaped = block->mq_type == ZVI_MQ_KIND_SHAPED;
    /* Refused before anything is taken. */
    if (shaped && !p.mq_shaping)
        return ZVI_ERROR(ZV_ERR_BAD_MQ_SHAPING_PARAMS);
    // The CTD node itself tells whether a channel came before; there is no separate count of
    // channels.
    const bool first = st->ctd == nullptr;
    // Only the bytes that the type defines are compared. The calendar selector and traffic queue
    // are recorded for the block but play no part in this test.
    if (!first) {
        /* A block is served by one CTD: every channel must shape as the first. */
        if (st->shaping_type != type || memcmp(st->shaping, p.shaping, bytes) != 0)
            return ZVI_ERROR(ZV_ERR_SHAPING_INCONSISTENCY_WITH_MQ);
    } else {
        ZVI_atm_desc_node *node = ZVI_AtmDescPop(&ctd_list_of(atm, type));
        if (!node)
            return ZVI_ERROR(ZV_ERR_CTD);
        st->ctd = node;
        // Tells ZVI_AtmMqCreateGiveBack that this create owns the node. A channel that shares the
        // block leaves the flag alone, and its failure then does not take the CTD from the others.
        c->took_mq_ctd = 1;
        (void)ZVI_IwMQSetCTD(p.mq, node->offset);
        // Recorded before populate_block runs, because that changes p.tq for UBR+.
        st->calendar_selector = p.calendar_selector;
        st->tq = p.tq;
        st->shaping_type = static_cast<ZV_U8>(type);
        memset(st->shaping, 0, sizeof st->shaping);
        memcpy(st->shaping, p.shaping, bytes);
    }
    ctx.ctd_list = st->ctd;
    ctx.ctd_count = 1;
    const uintptr_t at = host_of(atm, st->ctd->offset);
    if (first) {
        const zvi::ChipContext cc = zvi::ChipContext::of(c->chip);
        const ZVI_channel_block *tx = cc.find<zvi::slot::TxChannels>();
        // A missing channel block or a group outside the table counts as base 0.
        const ZV_U32 base = tx && group_of(*block) < ZVI_CHANNEL_GROUPS ? tx->group[group_of(*block)].base : 0u;
        // The number of the block's first channel, kept to 16 bits: queue base 0x20 in a group
        // starting at 0x100 gives 0x120, and a sum of 0x10010 wraps to 0x0010.
        const ZV_U32 value = (queue_base(p.mq) + base) & 0xFFFFu;
        if (ZV_status s = populate_block(c, at, value, group); ZV_ERROR_P(s))
            return s;
    }
    if (auto_deactivates(type, p.shaping))
        ctx.mode_word = static_cast<ZV_U16>(ctx.mode_word | 0x4u);
    /* The QTD before the extension: the extension names it. */
    ZV_U32 qtd_offset = 0;
    if (shaped) {
        // The QTD is looked up apart from the CTD, so a shaped channel that finds none takes it
        // even when it is not the first of the block.
        if (!st->qtd) {
            ZVI_atm_desc_node *q = ZVI_AtmDescPop(&atm.qtd);
            if (!q)
                return ZVI_ERROR(ZV_ERR_NO_FREE_QTD);
            st->qtd = q;
            c->took_mq_qtd = 1;
            (void)ZVI_IwMQSetQTD(p.mq, q->offset);
        }
        ctx.qtd = st->qtd;
        qtd_offset = st->qtd->offset;
    }
    (void)ZVI_PopulateCtde(nullptr, nullptr, at, p.mq, p.mq_queue, p.mq_weight, first ? 1u : 0u, type,
                           p.cell_header, qtd_offset);
    // Comes last because it needs the QTD node and the channel's level; on failure the took flags
    // still describe what has to go back.
    if (shaped)
        if (ZV_status s = qtd_entry(c, *st->qtd, st->ctd->offset); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

void ZVI_AtmMqCreateGiveBack(ZVI_atm_create *c)
{
    ZVI_atm_channel *ctx = c->context;
    // A zero mq handle means the create did not involve a block, so there is nothing to undo.
    if (!ctx || !ctx->mq)
        return;
    ZVI_atm_mq *st = ZVI_AtmMqState(c->chip, ctx->mq, nullptr);
    if (st && c->took_mq_qtd && st->qtd) {
        ZVI_AtmDescPush(&c->atm->qtd, st->qtd);
        st->qtd = nullptr;
        (void)ZVI_IwMQSetQTD(ctx->mq, 0);
    }
    if (st && c->took_mq_ctd && st->ctd) {
        // The type recorded in the block selects the list, which is why it has to be stored before
        // a later step of the create can fail.
        ZVI_AtmDescPush(&ctd_list_of(*c->atm, st->shaping_type), st->ctd);
        st->ctd = nullptr;
        (void)ZVI_IwMQSetCTD(ctx->mq, 0);
    }
    /* The shared descriptors are the block's, not this channel's. */
    ctx->ctd_list = nullptr;
    ctx->qtd = nullptr;
}

// The context lets go of the shared nodes first, whatever follows, so that a later cleanup of the
// channel cannot push them a second time.
void ZVI_AtmMqChannelRelease(ZV_U32 chip, ZV_handle channel, ZVI_atm_channel *context)
{
    ZVI_mq_block *block = nullptr;
    ZVI_atm_mq *st = context ? ZVI_AtmMqState(chip, context->mq, &block) : nullptr;
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (context) {
        context->ctd_list = nullptr;
        context->qtd = nullptr;
        context->ctd_count = 0;
    }
    if (!st || !block || !atm)
        return;
    /* The block's eight queues: another channel still there keeps the descriptors. */
    const ZVI_channel_block *tx = zvi::ChipContext::of(chip).find<zvi::slot::TxChannels>();
    // Without a usable channel table no neighbour can be found, and the descriptors go back.
    if (tx && tx->slots && group_of(*block) < ZVI_CHANNEL_GROUPS) {
        // The eight channels of the block are consecutive: group base 64 and queue base 16 give 80
        // to 87. The channel being deleted is skipped, since its record may still read as
        // existing.
        const ZV_U32 first = tx->group[group_of(*block)].base + queue_base(context->mq);
        for (ZV_U32 k = 0; k < 8; k++) {
            const ZV_U32 index = first + k;
            if (index < tx->count && index != zvi::handle_index(channel) &&
                (tx->slots[index].record.state & ZVI_CH_STATE_EXISTS))
                return;
        }
    }
    if (st->ctd) {
        ZVI_AtmDescPush(&ctd_list_of(*atm, st->shaping_type), st->ctd);
        st->ctd = nullptr;
        (void)ZVI_IwMQSetCTD(context->mq, 0);
    }
    if (st->qtd) {
        ZVI_AtmDescPush(&atm->qtd, st->qtd);
        st->qtd = nullptr;
        (void)ZVI_IwMQSetQTD(context->mq, 0);
    }
    // The mark goes with the descriptors, so the next first channel has to hand over its new CTDs
    // on enable.
    block->flags = static_cast<ZV_U8>(block->flags & ~ZVI_ATM_MQ_ENABLED);
}

ZV_U32 ZVI_AtmMqCtds(ZV_U32 chip, const ZVI_atm_channel *context, ZV_U32 offsets[3])
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !context || !context->ctd_list)
        return 0;
    const ZV_U32 first = context->ctd_list->offset;
    offsets[0] = first;
    // The type comes from the channel's own protocol word, and the slot words in the block then
    // decide the count. A UBR+ block has its slot at 96 marked unused and yields the offsets first
    // and first + 64.
    const ZV_U32 type = context->protocol_word & ZVI_ATM_PW_SHAPING;
    if (type != ZV_ATM_SHAPING_UBR_PLUS && type != ZV_ATM_SHAPING_HI_SPEED)
        return 1;
    ZV_U32 n = 1;
    for (ZV_U32 slot : {ZVI_ATM_MQ_SLOT2, ZVI_ATM_MQ_SLOT3})
        if (ctd::Work::load(host_of(*atm, first + slot)) != ZVI_CTD_UNUSED_SLOT)
            offsets[n++] = first + slot;
    return n;
}

ZV_U32 ZVI_AtmMqEnabled(ZV_U32 chip, ZV_handle mq)
{
    ZVI_mq_block *block = nullptr;
    // A handle that names no block answers 0, the same as a disabled block.
    return ZVI_AtmMqState(chip, mq, &block) && (block->flags & ZVI_ATM_MQ_ENABLED) ? 1u : 0u;
}

void ZVI_AtmMqEnabledSet(ZV_U32 chip, ZV_handle mq, ZV_U32 on)
{
    ZVI_mq_block *block = nullptr;
    if (!ZVI_AtmMqState(chip, mq, &block))
        return;
    // The flags byte is shared with other users of the block, so just this one bit is changed.
    block->flags = static_cast<ZV_U8>(on ? block->flags | ZVI_ATM_MQ_ENABLED : block->flags & ~ZVI_ATM_MQ_ENABLED);
}

ZV_status ZVI_AtmMqShapingModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_atm_channel *context, const void *shaping,
                                 ZV_U32 type, ZV_U32 cps_mode, ZV_U32 no_auto_deactivate, ZV_U32 on_the_fly)
{
    // The type must be the one the block was created with: shaping_type is not updated here, and
    // it still decides the list the block returns to.
    if (context->protocol != ZVI_ATM_PROTO_AAL0 && context->protocol != ZVI_ATM_PROTO_AAL5 &&
        context->protocol != ZVI_ATM_PROTO_AAL0_PDU)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 bytes = ZVI_AtmMqShapingBytes(type);
    ZVI_atm_mq *st = ZVI_AtmMqState(chip, context->mq, nullptr);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (bytes == 0 || !st || !st->ctd || !atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_scheduler *scheduler = zvi::find<zvi::slot::Scheduler>(chip);
    const uintptr_t block = host_of(*atm, st->ctd->offset);
    // One entry for each CTD to recompute: its address, the calendar selector it runs on and
    // whether it is a second component. High speed needs at most the main CTD and two slots, hence
    // three.
    struct Step {
        uintptr_t at;
        ZV_U32 selector, second;
    } steps[3];
    ZV_U32 n = 0;
    if (type == ZV_ATM_SHAPING_UBR_PLUS) {
        // Follows the layout of populate_block: the second selector belongs to the CTD at the
        // start, the channel's own to the one at 64.
        steps[n++] = {block, context->ubr_second_selector, 1};
        steps[n++] = {block + ZVI_ATM_MQ_SLOT2, context->calendar_selector, 0};
    } else {
        steps[n++] = {block, context->calendar_selector, 0};
        if (type == ZV_ATM_SHAPING_HI_SPEED)
            for (ZV_U32 slot : {ZVI_ATM_MQ_SLOT2, ZVI_ATM_MQ_SLOT3})
                if (ctd::Work::load(block + slot) != ZVI_CTD_UNUSED_SLOT)
                    steps[n++] = {block + slot, context->calendar_selector, 1};
    }
    // A failing step returns at once, so the recorded shaping below is replaced only after the
    // whole list has gone through.
    for (ZV_U32 k = 0; k < n; k++)
        if (ZV_status s = ZVI_CtdModify(chip, device, scheduler, steps[k].at, type, shaping, steps[k].selector,
                                        steps[k].second, on_the_fly, cps_mode, no_auto_deactivate,
                                        &context->mode_word, &context->ctd_sched_word);
            ZV_ERROR_P(s))
            return s;
    /* The block shapes as its new record now: later channels compare with it. */
    memset(st->shaping, 0, sizeof st->shaping);
    // Without a shaping record the stored one stays zeroed.
    if (shaping)
        memcpy(st->shaping, shaping, bytes);
    return ZV_OK;
}

} // extern "C"
