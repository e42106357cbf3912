/*
 * MTSM blocks of the iTDM tables (see zvi_trans_itdm_mtsm.h).
 */
#define ZVI_SOURCE "../sources/layer_2/trans/itdm/zvi_trans_ch_itdm_tdi"
#include "core/zvi_status.h"

#include "core/zvi_result.h"

#include "layer_2/trans/zvi_trans_itdm_mtsm.h"
#include "zvl_access.h"

namespace {
namespace itdm_mtsm {

// A block is 32 words of two bytes, so consecutive block numbers lie 64 bytes apart in the table.
constexpr ZV_U32 kBlockBytes = 64;

uintptr_t word_at(uintptr_t block, ZV_U32 i) { return block + 2u * i; }
ZV_U32 load(uintptr_t block, ZV_U32 i) { return zvl_be_load16(word_at(block, i)); }
void store(uintptr_t block, ZV_U32 i, ZV_U32 v) { zvl_be_store16(word_at(block, i), static_cast<ZV_U16>(v)); }

/* Bit i: word i belongs to an entry in use (a pair's second word too). */
ZV_U32 occupied(uintptr_t block)
{
    // The walk steps over a pair's second word, because that word holds a slot count and must not
    // be read as an entry with flags. A pair at word 0 and a single entry at word 4 give mask
    // 0x13.
    ZV_U32 mask = 0;
    for (ZV_U32 i = 0; i < ZVI_ITDM_MTSM_WORDS;) {
        const ZV_U32 w = load(block, i);
        if (!(w & ZVI_ITDM_MTSM_IN_USE)) {
            i++;
            continue;
        }
        if (w & ZVI_ITDM_MTSM_PAIR) {
            mask |= 3u << i;
            i += 2;
        } else {
            mask |= 1u << i;
            i++;
        }
    }
    return mask;
}

/* One word: the lowest free word; two: the lowest aligned pair with both free. */
bool first_free(ZV_U32 mask, bool two, ZV_U32 *entry)
{
    // Pairs are tried at even words only. With mask 0x5 (words 0 and 2 taken) a single word goes
    // to 1, but a pair goes to 4, since both 0-1 and 2-3 are partly taken.
    for (ZV_U32 i = 0; i < ZVI_ITDM_MTSM_WORDS; i += two ? 2 : 1)
        if (!(mask & (two ? 3u << i : 1u << i))) {
            *entry = i;
            return true;
        }
    return false;
}

ZV_U32 end_of(ZV_U32 mask)
{
    // This is a length, not a count, so holes are included: mask 0x11 gives 5 although two words
    // are used. An empty mask gives 0.
    ZV_U32 end = 0;
    for (ZV_U32 i = 0; i < ZVI_ITDM_MTSM_WORDS; i++)
        if (mask & 1u << i)
            end = i + 1;
    return end;
}

// A slot count of 0 takes one word, just as 1 does.
ZV_U32 span(ZV_U32 num_slots) { return num_slots >= 2 ? 2u : 1u; }

/* `taken`: the entry stands for a channel the firmware already carries (the CPT's own channel when the
   CPT turns to MTSM mode); an added channel's entry is written without the in-use bit, which the firmware
   sets when it takes the add. */
void write_entry(uintptr_t block, ZV_U32 entry, ZVI_itdm_slot_group g, bool taken)
{
    // First slot 3 at location 5 gives 0x4605 for a one-slot entry already taken, and 0x0605 for
    // one being added. The masks keep an oversized value out of the neighbouring fields.
    const ZV_U32 head = (taken ? ZVI_ITDM_MTSM_IN_USE : 0u) | (g.first_slot & 0x1Fu) << 9 | (g.location & 0x1FFu);
    if (g.num_slots >= 2) {
        store(block, entry, head | ZVI_ITDM_MTSM_PAIR);
        store(block, entry + 1, g.num_slots);
    } else {
        store(block, entry, head);
    }
}

const zvi::Site kFreeEntry{ZVI_SOURCE, "ZVI_TransItdmFreeMtsmEntryGet", 0};

} // namespace itdm_mtsm
} // namespace

extern "C" {

ZV_U32 ZVI_TransItdmMtsmBlock(const ZVI_itdm_core *it, ZV_U32 v, ZV_U32 tx)
{
    // With 32 flows per port, v = 10 and transmit give 2 * 2 + 1 * 64 + 1 = 69. Blocks of
    // different v stay apart as long as v & 7 is below max_flows_per_tdm.
    return (v & 7u) * 2u + (v >> 3) * ZV_U32{it->feature.max_flows_per_tdm} * 2u + (tx ? 1u : 0u);
}

uintptr_t ZVI_TransItdmMtsmHost(const ZVI_itdm_core *it, ZV_U32 v, ZV_U32 tx)
{
    return it->table[ZVI_ITDM_MTSM].host + itdm_mtsm::kBlockBytes * ZVI_TransItdmMtsmBlock(it, v, tx);
}

ZV_status ZVI_TransItdmFreeMtsmEntryGet(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 v, ZV_U32 *entry,
                                        ZV_U32 two_words)
{
    if (itdm_mtsm::first_free(itdm_mtsm::occupied(ZVI_TransItdmMtsmHost(it, v, tx)), two_words != 0, entry))
        return ZV_OK;
    *entry = 0;
    // Entry 0 is also a valid result, so a caller has to look at the status and not at *entry.
    return zvi::raise(itdm_mtsm::kFreeEntry, ZV_ERR_ITDM_FREE_MTSM_ENTRY_WAS_NOT_FOUND);
}

ZV_status ZVI_TransItdmMtsmPlan(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 cpt_word, ZV_U32 v,
                                const ZV_ch_trans_itdm *config, ZV_U32 *entry, ZV_U32 *words_used)
{
    const bool two = config->num_slots >= 2;
    if (cpt_word & ZVI_ITDM_CPT_MTSM) {
        if (ZV_status s = ZVI_TransItdmFreeMtsmEntryGet(it, tx, v, entry, two); ZV_ERROR_P(s))
            return s;
        // In MTSM mode the CPT word's low seven bits hold the block's used length, not a slot
        // count. Filling a hole must not shorten it: a one-slot channel at entry 2 ends at 3, but
        // with an old length of 5 the result stays 5.
        const ZV_U32 end = *entry + itdm_mtsm::span(config->num_slots), old = cpt_word & 0x7Fu;
        *words_used = end > old ? end : old;
        return ZV_OK;
    }
    /* The CPT's own channel becomes entry 0; the new one goes to the first
       place after it that fits (a wide first channel takes words 0-1). */
    const ZV_U32 own = itdm_mtsm::span(cpt_word & 0x7Fu) == 2 ? 3u : 1u;
    // The block in memory is not read here, since it may hold stale words until
    // ZVI_TransItdmChannelMtsmInit clears it. With a one-slot own channel and a wide new one, the
    // mask is 1, the entry is 2 and the used length is 4; word 1 stays a hole.
    if (!itdm_mtsm::first_free(own, two, entry)) {
        *entry = 0;
        return zvi::raise(itdm_mtsm::kFreeEntry, ZV_ERR_ITDM_FREE_MTSM_ENTRY_WAS_NOT_FOUND);
    }
    *words_used = *entry + itdm_mtsm::span(config->num_slots);
    return ZV_OK;
}

void ZVI_TransItdmChannelMtsmInit(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 cpt_word, ZV_U32 v,
                                  const ZV_ch_trans_itdm *config, ZV_U32 entry)
{
    const uintptr_t block = ZVI_TransItdmMtsmHost(it, v, tx);
    // The caller passes the CPT word as it was before the turn to MTSM mode, the same one the plan
    // was made with. With the mode bit already set, the clearing and the CPT's own channel at
    // entry 0 would be skipped.
    if (!(cpt_word & ZVI_ITDM_CPT_MTSM)) {
        for (ZV_U32 i = 0; i < ZVI_ITDM_MTSM_WORDS; i++)
            itdm_mtsm::store(block, i, 0);
        itdm_mtsm::write_entry(block, 0, ZVI_TransItdmDirectGroup(cpt_word), true);
    }
    itdm_mtsm::write_entry(block, entry, ZVI_itdm_slot_group{config->location, config->first_slot, config->num_slots},
                           false);
}

ZVI_itdm_slot_group ZVI_TransItdmDirectGroup(ZV_U32 cpt_word)
{
    // In a direct word, 0x0C000285 reads as location 5, first slot 3 and five slots.
    return ZVI_itdm_slot_group{(cpt_word >> 7) & 0x1FFu, (cpt_word >> 26) & 0x1Fu, cpt_word & 0x7Fu};
}

ZVI_itdm_slot_group ZVI_TransItdmMtsmEntryGroup(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 v, ZV_U32 entry)
{
    const uintptr_t block = ZVI_TransItdmMtsmHost(it, v, tx);
    const ZV_U32 w = itdm_mtsm::load(block, entry);
    // An entry without the pair bit stands for exactly one slot. The in-use bit is not looked at,
    // so an entry just added can be read too; `entry` itself must be below 32.
    const ZV_U32 n = (w & ZVI_ITDM_MTSM_PAIR) && entry + 1 < ZVI_ITDM_MTSM_WORDS ? itdm_mtsm::load(block, entry + 1) : 1u;
    return ZVI_itdm_slot_group{w & 0x1FFu, (w >> 9) & 0x1Fu, n};
}

ZV_U32 ZVI_TransItdmDirectWord(ZVI_itdm_slot_group g)
{
    // This is the inverse of ZVI_TransItdmDirectGroup, plus the written bit: location 5, first
    // slot 3 and five slots give 0x0C040285. The MTSM bit stays clear, which is what makes the
    // word direct.
    return (g.num_slots & 0x7Fu) | (g.location & 0x1FFu) << 7 | (g.first_slot & 0x1Fu) << 26 | ZVI_ITDM_CPT_WRITTEN;
}

ZV_status ZVI_TransItdmMtsmOtherEntry(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 v, ZV_U32 except, ZV_U32 *entry)
{
    const uintptr_t block = ZVI_TransItdmMtsmHost(it, v, tx);
    for (ZV_U32 i = 0; i < ZVI_ITDM_MTSM_WORDS;) {
        const ZV_U32 w = itdm_mtsm::load(block, i);
        if ((w & ZVI_ITDM_MTSM_IN_USE) && i != except) {
            *entry = i;
            return ZV_OK;
        }
        // A pair is stepped over whole, so its count word is never taken for an entry. `except`
        // has to be the index of an entry's first word to have an effect.
        i += (w & ZVI_ITDM_MTSM_IN_USE) && (w & ZVI_ITDM_MTSM_PAIR) ? 2 : 1;
    }
    return zvi::raise(zvi::Site{ZVI_SOURCE, "ZVI_TransItdmChannelDeleteTdi", 0}, ZV_ERR_ITDM_FIRST_CHANNEL_MTSM_NOT_FOUND);
}

ZV_U32 ZVI_TransItdmMtsmUsedWithout(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 v, ZV_U32 entry)
{
    const uintptr_t block = ZVI_TransItdmMtsmHost(it, v, tx);
    ZV_U32 mask = itdm_mtsm::occupied(block);
    // The block is not changed; only the local mask loses the entry. With a single at 0 and a pair
    // at 2, removing entry 2 gives 1, while removing entry 0 still gives 4. An entry out of range
    // removes nothing.
    if (entry < ZVI_ITDM_MTSM_WORDS)
        mask &= ~((itdm_mtsm::load(block, entry) & ZVI_ITDM_MTSM_PAIR ? 3u : 1u) << entry);
    return itdm_mtsm::end_of(mask);
}

void ZVI_TransItdmMtsmEntryClear(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 v, ZV_U32 entry)
{
    const uintptr_t block = ZVI_TransItdmMtsmHost(it, v, tx);
    if (entry >= ZVI_ITDM_MTSM_WORDS)
        return;
    // The second word goes first because the pair bit that reveals it is in the first word and is
    // lost once that is zeroed.
    if ((itdm_mtsm::load(block, entry) & ZVI_ITDM_MTSM_PAIR) && entry + 1 < ZVI_ITDM_MTSM_WORDS)
        itdm_mtsm::store(block, entry + 1, 0);
    itdm_mtsm::store(block, entry, 0);
}

void ZVI_TransItdmMtsmEntryMove(const ZVI_itdm_core *it, ZV_U32 tx, ZV_U32 v, ZV_U32 entry, ZV_U32 location)
{
    const uintptr_t block = ZVI_TransItdmMtsmHost(it, v, tx);
    // First slot, in-use and pair bits are kept, and a pair's count word is not touched: 0x4605
    // moved to location 9 becomes 0x4609.
    if (entry < ZVI_ITDM_MTSM_WORDS)
        itdm_mtsm::store(block, entry, (itdm_mtsm::load(block, entry) & ~0x1FFu) | (location & 0x1FFu));
}

} // extern "C"
