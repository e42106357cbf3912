/*
 * DFC indirect actions (see zvi_iw_dfc_indirect.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_flow"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_dfc_indirect.h"

#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_registry_iw.h"

namespace {

using namespace zvi::dfc_indirect;

// Action handles and statistics handles share this class, so every handle check here also compares
// the subtype, and the class alone does not tell the two apart.
constexpr ZV_U32 kIndirectObjectClass = ZVI_HANDLE_IW_OBJECT;
constexpr ZV_U32 kStatSubtype = 0;      /* flow-rule statistics entries */
constexpr ZV_U32 kStatTaken = 0x1u;     /* word0 of a taken statistics entry */
constexpr ZV_U32 kLogMark = 0x8000u;    /* a log value carries bit 15 */

/* The table of a chip, when it exists (interworking record, feature on,
   maximum not 0, committed). */
ZVI_iw_indexed_block *table(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (g == nullptr || !(g->iw_modes & ZVI_IW_MODE_INDIRECT_ACTIONS))
        return nullptr;
    ZVI_iw_indexed_block *b = &g->iw_indirect_action_block;
    return b->max && b->entries && b->bus ? b : nullptr;
}

/* The taken entry of a handle, NULL for anything else. */
ZVI_iw_indexed_entry *taken(ZV_handle h)
{
    // The class and subtype are matched before the chip and index are taken from the handle, so a
    // handle of another kind is never used to pick a block. The index is then bounded by max, and
    // the taken bit rejects a handle whose entry has since been deleted.
    if (zvi::handle_class(h) != kIndirectObjectClass || zvi::handle_subtype(h) != ZVI_DFC_INDIRECT_SUBTYPE)
        return nullptr;
    ZVI_iw_indexed_block *b = ZVI_RegistryIwIndirectActionBlockGet(zvi::handle_chip(h));
    const ZV_U32 index = zvi::handle_index(h);
    if (b == nullptr || b->entries == nullptr || index >= b->max || !(b->entries[index].word0 & ZVI_DFC_INDIRECT_TAKEN))
        return nullptr;
    return &b->entries[index];
}

// Address of an entry's words as the chip sees them: the block's bus address shifted by
// host_offset, plus the index times the entry size. The index is widened first so the product is
// computed at pointer width.
uintptr_t chip_entry(const ZVI_iw_indexed_block &b, ZV_U32 index)
{
    return b.host_offset + b.bus + uintptr_t{index} * ZVI_DFC_INDIRECT_ENTRY;
}

bool logging(ZV_U32 chip)
{
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g && (g->iw_modes & ZVI_IW_MODE_LOGGING);
}

// Same tests as taken(), but against the statistics block, and the handle must also belong to the
// given chip. An action entry therefore cannot refer to statistics of another chip.
ZVI_iw_indexed_entry *stat_entry(ZV_U32 chip, ZV_handle h)
{
    if (zvi::handle_class(h) != kIndirectObjectClass || zvi::handle_subtype(h) != kStatSubtype || zvi::handle_chip(h) != chip)
        return nullptr;
    ZVI_iw_indexed_block *b = ZVI_RegistryIwFlowRuleStatBlockGet(chip);
    const ZV_U32 index = zvi::handle_index(h);
    if (b == nullptr || b->entries == nullptr || index >= b->max || !(b->entries[index].word0 & kStatTaken))
        return nullptr;
    return &b->entries[index];
}

// Moves a counter by one step whatever the size of delta: +5 adds 1, and a delta that is not
// positive takes 1 off. A counter at 0 stays there instead of wrapping.
template <typename N> void indirect_count(N &n, ZV_S32 delta)
{
    if (delta > 0)
        n++;
    else if (n)
        n--;
}

// A zero handle means no aggregation and is skipped, so callers can pass the stored field without
// testing it. stat_use() follows the same convention.
void indirect_agg_use(ZV_handle a, ZV_S32 delta)
{
    if (ZVI_iw_flow_agg_entry *e = a ? ZVI_IwFlowAggEntry(a) : nullptr)
        indirect_count(e->committed_uses, delta);
}

void stat_use(ZV_U32 chip, ZV_handle h, ZV_S32 delta)
{
    if (ZVI_iw_indexed_entry *e = h ? stat_entry(chip, h) : nullptr)
        indirect_count(e->uses, delta);
}

/* An action entry as it will be written. */
struct Staged {
    ZV_U32 flags = 0;
    ZV_handle aggregation = 0;
    ZV_handle stats = 0;
    ZV_U32 log = 0;
    ZV_U32 type17 = 0;
    ZV_U32 mac_high = 0;
    // Shared by two actions: the whole filter mask, or the low four bytes of the replacement MAC.
    // This is why walk() refuses an entry that has both flags set.
    ZV_U32 word12 = 0;
};

/* The command bit that lets a modify rewrite an action type (0: unknown type). */
ZV_U32 command_bit(ZV_U8 type)
{
    switch (type) {
    case ZV_DFC_INDIRECT_TYPE_1: return ZV_DFC_INDIRECT_CMD_TYPE_1;
    case ZV_DFC_INDIRECT_FORWARD: return ZV_DFC_INDIRECT_CMD_FORWARD;
    case ZV_DFC_INDIRECT_TYPE_6: return ZV_DFC_INDIRECT_CMD_TYPE_6;
    case ZV_DFC_INDIRECT_FILTER_MASK: return ZV_DFC_INDIRECT_CMD_FILTER_MASK;
    case ZV_DFC_INDIRECT_MAC_REPLACE: return ZV_DFC_INDIRECT_CMD_MAC_REPLACE;
    case ZV_DFC_INDIRECT_STATS: return ZV_DFC_INDIRECT_CMD_STATS;
    case ZV_DFC_INDIRECT_LOG: return ZV_DFC_INDIRECT_CMD_LOG;
    case ZV_DFC_INDIRECT_TYPE_17: return ZV_DFC_INDIRECT_CMD_TYPE_17;
    default: return 0;
    }
}

/* Walks the actions into `st`: a create applies every action, a modify only
   those whose command bit is set, each clearing its flag first. */
ZV_status walk(ZV_U32 chip, const ZV_dfc_indirect_action &cfg, bool create, ZV_U32 command, Staged &st)
{
    if (cfg.count == 0)
        return ZVI_ERROR(ZV_INVALID_IW_NUM_OF_ACTIONS_IN_FLOW);
    if (cfg.types == nullptr || cfg.params == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    for (ZV_U32 k = 0; k < cfg.count; k++) {
        const ZV_U8 t = cfg.types[k];
        const ZV_dfc_indirect_param &p = cfg.params[k];
        const ZV_U32 bit = command_bit(t);
        // An unknown type fails the whole call, even in a modify that would not have applied it.
        // Known types that the command leaves out are skipped below without a look at their
        // parameters.
        if (bit == 0)
            return ZVI_ERROR(ZV_INVALID_IW_DFC_OPERATION);
        if (!create && !(command & bit))
            continue;
        switch (t) {
        case ZV_DFC_INDIRECT_TYPE_1:
            st.flags |= ZVI_DFC_INDIRECT_F_TYPE_1;
            break;
        case ZV_DFC_INDIRECT_TYPE_6:
            // In a modify this type is how TYPE_1 gets switched off, since the staged flags begin
            // as the entry's current ones. A create begins with no flags, so there is nothing to
            // clear.
            if (!create)
                st.flags &= ~ZVI_DFC_INDIRECT_F_TYPE_1;
            break;
        case ZV_DFC_INDIRECT_FORWARD: {
            const ZV_handle a = p.words[0];
            st.flags &= ~ZVI_DFC_INDIRECT_F_FORWARD;
            // Handle 0 detaches the aggregation, but only in a modify. In a create it goes on to
            // the handle check like any other value. Statistics are treated the same way.
            if (!create && a == 0) {
                st.aggregation = 0;
                break;
            }
            // The chip has to match because only the low 16 bits of the handle are written to the
            // entry, and they no longer say which chip it came from.
            if (zvi::handle_class(a) != ZVI_HANDLE_IW_FLOW_AGG || zvi::handle_chip(a) != chip ||
                ZVI_IwFlowAggEntryInUse(a) == nullptr)
                return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
            st.aggregation = a;
            st.flags |= ZVI_DFC_INDIRECT_F_FORWARD;
            break;
        }
        case ZV_DFC_INDIRECT_FILTER_MASK:
            st.flags &= ~ZVI_DFC_INDIRECT_F_FILTER_MASK;
            st.word12 = p.words[0];
            // A zero mask is a valid value for a create and still sets the flag, while in a modify
            // it removes the action. TYPE_17 uses the same rule for its byte.
            if (create || p.words[0] != 0)
                st.flags |= ZVI_DFC_INDIRECT_F_FILTER_MASK;
            break;
        case ZV_DFC_INDIRECT_MAC_REPLACE:
            st.flags &= ~ZVI_DFC_INDIRECT_F_MAC_REPLACE;
            // Byte 6 is the on switch and bytes 0 to 5 hold the address. For 00 11 22 33 44 55,
            // mac_high becomes 0x0011 and word12 becomes 0x22334455. Any other switch value only
            // drops the flag and leaves the staged address as it was.
            if (p.bytes[6] == 1) {
                st.flags |= ZVI_DFC_INDIRECT_F_MAC_REPLACE;
                st.mac_high = ZV_U32{p.bytes[0]} << 8 | p.bytes[1];
                st.word12 = ZV_U32{p.bytes[2]} << 24 | ZV_U32{p.bytes[3]} << 16 | ZV_U32{p.bytes[4]} << 8 | p.bytes[5];
            }
            break;
        case ZV_DFC_INDIRECT_STATS: {
            const ZV_handle h = p.words[0];
            st.flags &= ~ZVI_DFC_INDIRECT_F_STATS;
            if (!create && h == 0) {
                st.stats = 0;
                break;
            }
            if (stat_entry(chip, h) == nullptr)
                return ZVI_ERROR(ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE);
            st.stats = h;
            st.flags |= ZVI_DFC_INDIRECT_F_STATS;
            break;
        }
        case ZV_DFC_INDIRECT_LOG: {
            if (!logging(chip))
                return ZVI_ERROR(ZV_ERR_IW_LOG_MODULE_IS_DISABLED);
            const ZV_U32 v = p.halves[0];
            st.flags &= ~ZVI_DFC_INDIRECT_F_LOG;
            /* A value that already carries the mark is kept as given, unflagged. */
            if (v & kLogMark) {
                st.log = v;
            } else {
                // For example, 0x0012 is stored as 0x8012 with the log flag set.
                st.log = v | kLogMark;
                st.flags |= ZVI_DFC_INDIRECT_F_LOG;
            }
            break;
        }
        case ZV_DFC_INDIRECT_TYPE_17:
            st.flags &= ~ZVI_DFC_INDIRECT_F_TYPE_17;
            st.type17 = p.bytes[0];
            if (create || p.bytes[0] != 0)
                st.flags |= ZVI_DFC_INDIRECT_F_TYPE_17;
            break;
        }
    }
    // Tested after the loop on the merged flags, so a modify that adds a MAC replacement to an
    // entry with a filter mask is refused unless the same call also clears the mask.
    if ((st.flags & ZVI_DFC_INDIRECT_F_FILTER_MASK) && (st.flags & ZVI_DFC_INDIRECT_F_MAC_REPLACE))
        return ZVI_ERROR(ZV_ERR_IW_MAC_REPLACE_CANT_BE_ASSOCIATED_WITH_FILTER_MASK);
    return ZV_OK;
}

/* The handle's entry, refused with ZV_ERR_HANDLE unless taken. */
ZV_status indirect_entry_of(ZV_handle h, ZVI_iw_indexed_block **block, ZVI_iw_indexed_entry **entry)
{
    *entry = taken(h);
    if (*entry == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *block = ZVI_RegistryIwIndirectActionBlockGet(zvi::handle_chip(h));
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_IwDfcIndirectActionCheck(ZV_handle action)
{
    return taken(action) ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_IW_INDIRECT_ACTION_INVALID_HANDLE);
}

// Adjusts one of two separate counts, chosen by pending. Delete refuses while either is above
// zero, so each raise needs a matching drop with the same pending value. Zero or stale handles are
// ignored silently.
void ZVI_IwDfcIndirectActionUse(ZV_handle action, ZV_U32 pending, ZV_S32 delta)
{
    if (ZVI_iw_indexed_entry *e = action ? taken(action) : nullptr)
        indirect_count(pending ? e->pending_uses : e->uses, delta);
}

// The returned value is either a new handle or an error status, so callers must test it for an
// error before using it as a handle.
ZV_handle ZVI_IwDfcIndirectActionCreate(ZV_U32 chip, const ZV_dfc_indirect_action *config)
{
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_iw_indexed_block *b = table(chip);
    if (b == nullptr)
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    // The free entries form a list linked through next, and a negative head means that none is
    // left.
    if (b->head < 0)
        return ZVI_ERROR(ZV_ERR_IW_NO_FREE_DFC_INDIRECT_ACTION_TABLE);
    /* Checked before the index is taken: a refused create takes nothing. */
    Staged st;
    if (ZV_status s = walk(chip, *config, true, 0, st); ZV_ERROR_P(s))
        return s;
    const ZV_U32 index = static_cast<ZV_U32>(b->head);
    ZVI_iw_indexed_entry &e = b->entries[index];
    b->head = e.next;
    // Taking the last free entry resets the tail as well, because Delete tells an empty list by
    // its negative tail.
    if (b->head < 0)
        b->tail = -1;
    e.next = -1;
    e.word0 |= ZVI_DFC_INDIRECT_TAKEN;
    e.uses = e.pending_uses = 0;
    e.aggregation = st.aggregation;
    e.stats = st.stats;
    // Uses are counted only now, from the final staged handles. If the list names two
    // aggregations, the last one wins and is the only one counted.
    indirect_agg_use(e.aggregation, +1);
    stat_use(chip, e.stats, +1);
    const uintptr_t at = chip_entry(*b, index);
    Word0::store(at, Word0::pack(Word0::flags(st.flags), Word0::aggregation(st.aggregation & 0xFFFFu)));
    Word1::store(at, Word1::pack(Word1::stats(st.stats & 0xFFFFu), Word1::log(st.log)));
    Word2::update(at, Word2::type17(st.type17), Word2::mac_high(st.mac_high));
    Word3::store(at, st.word12);
    return zvi::handle_make(kIndirectObjectClass, ZVI_DFC_INDIRECT_SUBTYPE, chip, index);
}

ZV_status ZVI_IwDfcIndirectActionModify(ZV_handle action, ZV_U32 command, const ZV_dfc_indirect_action *config)
{
    ZVI_iw_indexed_block *b = nullptr;
    ZVI_iw_indexed_entry *e = nullptr;
    if (ZV_status s = indirect_entry_of(action, &b, &e); ZV_ERROR_P(s))
        return s;
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(action);
    if (config->count == 0)
        return ZVI_ERROR(ZV_INVALID_IW_NUM_OF_ACTIONS_IN_FLOW);
    // The command bit alone triggers this refusal, even when the list holds no log action. walk()
    // repeats the test for each log action it applies.
    if ((command & ZV_DFC_INDIRECT_CMD_LOG) && !logging(chip))
        return ZVI_ERROR(ZV_ERR_IW_LOG_MODULE_IS_DISABLED);
    const uintptr_t at = chip_entry(*b, zvi::handle_index(action));
    Staged st;
    // Staging starts from the current entry, so whatever the command does not select keeps its
    // value. The two handles come from the host entry because the chip words hold only their low
    // 16 bits.
    st.flags = Word0::flags.load(at);
    st.aggregation = e->aggregation;
    st.stats = e->stats;
    st.log = Word1::log.load(at);
    st.type17 = Word2::type17.load(at);
    st.mac_high = Word2::mac_high.load(at);
    st.word12 = Word3::load(at);
    /* Every action checked before a use moves or a word is written. */
    if (ZV_status s = walk(chip, *config, false, command, st); ZV_ERROR_P(s))
        return s;
    // An unchanged handle moves no count. Otherwise the new object gains its use before the old
    // one loses its own, and the stored handle is replaced last because the drop still needs it.
    if (st.aggregation != e->aggregation) {
        indirect_agg_use(st.aggregation, +1);
        indirect_agg_use(e->aggregation, -1);
        e->aggregation = st.aggregation;
    }
    if (st.stats != e->stats) {
        stat_use(chip, st.stats, +1);
        stat_use(chip, e->stats, -1);
        e->stats = st.stats;
    }
    const bool shared = (command & (ZV_DFC_INDIRECT_CMD_FILTER_MASK | ZV_DFC_INDIRECT_CMD_MAC_REPLACE)) != 0;
    // The MAC spans two words that are written separately, and the mask shares one of them. The
    // flags are cut down to TYPE_1 first, so neither action is enabled while those words are half
    // old and half new.
    if (shared)
        Word0::flags.update(at, ZVI_DFC_INDIRECT_F_TYPE_1);
    if (command & ZV_DFC_INDIRECT_CMD_FORWARD)
        Word0::aggregation.update(at, st.aggregation & 0xFFFFu);
    if (command & ZV_DFC_INDIRECT_CMD_STATS)
        Word1::stats.update(at, st.stats & 0xFFFFu);
    if (command & ZV_DFC_INDIRECT_CMD_LOG)
        Word1::log.update(at, st.log);
    if (shared)
        Word3::store(at, st.word12);
    if (command & ZV_DFC_INDIRECT_CMD_MAC_REPLACE)
        Word2::mac_high.update(at, st.mac_high);
    if (command & ZV_DFC_INDIRECT_CMD_TYPE_17)
        Word2::type17.update(at, st.type17);
    // The full flags go in last, once every word they enable has its new value. This also restores
    // the flags cut above.
    Word0::flags.update(at, st.flags);
    return ZV_OK;
}

ZV_status ZVI_IwDfcIndirectActionDelete(ZV_handle action)
{
    ZVI_iw_indexed_block *b = nullptr;
    ZVI_iw_indexed_entry *e = nullptr;
    if (ZV_status s = indirect_entry_of(action, &b, &e); ZV_ERROR_P(s))
        return s;
    // Both counts must be zero, since a rule that still refers to this index would otherwise pick
    // up whatever action is created there next.
    if (e->uses != 0 || e->pending_uses != 0)
        return ZVI_ERROR(ZV_ERR_DFC_RULES_NOT_DELETED_FOR_THIS_ACTION);
    const ZV_U32 chip = zvi::handle_chip(action), index = zvi::handle_index(action);
    // Gives back the uses taken by create or modify. The handles are cleared only afterwards, as
    // they are needed to find the counters.
    indirect_agg_use(e->aggregation, -1);
    stat_use(chip, e->stats, -1);
    e->aggregation = e->stats = 0;
    e->word0 &= ~ZVI_DFC_INDIRECT_TAKEN;
    e->next = -1;
    // The index joins the end of the free list, so it is reused after those already free. With 5
    // then 7 free, deleting 3 gives 5, 7, 3, and the next create takes 5. On an empty list it
    // becomes both head and tail.
    if (b->tail < 0)
        b->head = static_cast<ZV_S32>(index);
    else
        b->entries[b->tail].next = static_cast<ZV_S32>(index);
    b->tail = static_cast<ZV_S32>(index);
    return ZV_OK;
}

ZV_handle ZV_IwDfcIndirectActionCreate(ZV_U32 chip, const ZV_dfc_indirect_action *config)
{
    // The call object lives until the function returns, so the inner create runs within it. The
    // ZVI_ functions do not open a registry call themselves.
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    return ZVI_IwDfcIndirectActionCreate(chip, config);
}

ZV_status ZV_IwDfcIndirectActionModify(ZV_handle action, ZV_U32 command, const ZV_dfc_indirect_action *config)
{
    // The handle's kind is checked before the registry call is opened, because the chip for that
    // call is read from the handle. Whether the entry is taken is checked later, by the inner
    // function.
    if (zvi::handle_class(action) != kIndirectObjectClass || zvi::handle_subtype(action) != ZVI_DFC_INDIRECT_SUBTYPE)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(action));
    if (!call)
        return call.status();
    return ZVI_IwDfcIndirectActionModify(action, command, config);
}

ZV_status ZV_IwDfcIndirectActionDelete(ZV_handle action)
{
    if (zvi::handle_class(action) != kIndirectObjectClass || zvi::handle_subtype(action) != ZVI_DFC_INDIRECT_SUBTYPE)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(action));
    if (!call)
        return call.status();
    return ZVI_IwDfcIndirectActionDelete(action);
}

} // extern "C"
