/*
 * The transmit side of AAL2 switching: each switching queue node (two-pool
 * node of mode 2) gets a ZMM FIFO of 96-byte entries at the hardware
 * resource allocation; a switching transmit channel takes one entry as its
 * queue, and its delete hands the chain starting there back to the FIFO.
 *
 * Invariants:
 *  1. A node's FIFO (its `fifo` byte) and entries exist from the resource
 *     allocation on (g_sw_first non-zero); before it, no switching transmit
 *     channel is made.
 *  2. The delete's walk reads the chain the firmware linked (word 0 the
 *     next entry, 0 at the end; word 1 & 0x3F the entry's FIFO) whole before
 *     the first entry goes back: a link outside the node's entries or to an
 *     entry met before, or a FIFO number no put would take, refuses it with
 *     nothing given back.
 *  3. A put refused after those checks (a full FIFO) ends the walk: that
 *     entry keeps its words and, with the entries behind it, is what the
 *     caller's word names from then on; nothing goes back twice.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/aal/zvi_aal2_switch"
#include "core/zvi_status.h"

#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "layer_2/atm/aal/zvi_aal2_channel.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "zdrv_aal2.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kSwEntryBytes = 96, kSwEntryWords = 12, kSwEntryAlign = 32;
constexpr ZV_U32 kSwMode = 2;
constexpr ZV_U32 kSwFifoOwner = 9; /* the FIFO's owner kind: a queue node of kind 9 */

bool sw_node(const ZVI_qnode_record *n)
{
    return n && (n->in_use & ZVI_QNODE_IN_USE) && n->kind == ZVI_QNODE_KIND_TWO_POOL &&
           n->body.two_pool.mode == kSwMode;
}

/* Where each switching node's entries start, by chip and node index (0:
   none), from the resource allocation on (invariant 1). */
std::vector<ZV_U32> g_sw_first[ZVI_CHIPS_MAX];

ZV_U32 sw_first(ZV_U32 chip, ZV_handle node)
{
    const ZV_U32 i = zvi::handle_index(node);
    return chip < ZVI_CHIPS_MAX && i < g_sw_first[chip].size() ? g_sw_first[chip][i] : 0u;
}

uintptr_t sw_offset(const ZVI_qnode_record &n) { return ZVI_MemoryOffsetOfVbank(n.body.two_pool.vbank); }

bool sw_inside(const ZVI_qnode_record &n, ZV_U32 first, ZV_U32 address)
{
    return first != 0 && address >= first && (address - first) % kSwEntryBytes == 0 &&
           (address - first) / kSwEntryBytes < n.body.two_pool.word;
}

} // namespace

extern "C" {

ZV_status ZVI_FifoAllocAal2Switch(ZVI_alloc_context *a)
{
    if (!a || !a->fifos)
        return ZV_OK;
    const ZVI_object_block *block = zvi::find<zvi::slot::QNodes>(a->chip);
    if (!block || a->chip >= ZVI_CHIPS_MAX)
        return ZV_OK;
    std::vector<ZV_U32> &firsts = g_sw_first[a->chip];
    firsts.assign(block->max, 0u);
    ZV_U32 nodes[ZVI_ZMMS] = {};
    for (ZV_U32 i = 0; i < block->max; i++) {
        const ZVI_qnode_record *n = zvi::find<zvi::slot::QNode>(a->chip, i);
        if (sw_node(n) && n->body.two_pool.bus < ZVI_ZMMS)
            nodes[n->body.two_pool.bus]++;
    }
    for (ZV_U32 z = 0; z < ZVI_ZMMS; z++)
        if (nodes[z] != 0 && (!a->free_fifos || nodes[z] > a->free_fifos[z]))
            return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    for (ZV_U32 i = 0; i < block->max; i++) {
        ZVI_qnode_record *n = zvi::find<zvi::slot::QNode>(a->chip, i);
        if (!sw_node(n) || n->body.two_pool.bus >= ZVI_ZMMS)
            continue;
        ZVI_qnode_two_pool &b = n->body.two_pool;
        const ZV_U8 bus = b.bus;
        ZV_U32 found = 0, fifo = 0;
        ZVI_FifoBlockFind(0, ZVI_ZMM_FIFO_COUNT - 1, a->fifos, bus, &found, &fifo, 1, 0);
        if (!found || fifo >= a->fifos->count[bus])
            return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
        n->fifo = static_cast<ZV_U8>(fifo);
        const ZV_U32 count = b.word;
        const uintptr_t offset = sw_offset(*n);
        ZV_U32 first = 0, last = 0;
        if (count != 0) {
            const ZV_U64 bytes = ZV_U64{count} * kSwEntryBytes;
            first = bytes > 0xFFFFFFFFu ? 0 : ZVI_memalloc(b.vbank, static_cast<ZV_U32>(bytes), kSwEntryAlign);
            if (first == 0)
                return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
            for (ZV_U32 k = 0; k < count; k++) {
                const uintptr_t e = offset + first + uintptr_t{k} * kSwEntryBytes;
                zvl_be_store32(e, k + 1 < count ? first + (k + 1) * kSwEntryBytes : 0u);
                zvl_be_store32(e + 4, fifo);
            }
            last = first + (count - 1) * kSwEntryBytes;
        }
        firsts[i] = first;
        if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, fifo, first, last, count, count, kSwFifoOwner,
                                              reinterpret_cast<uintptr_t>(n));
            ZV_ERROR_P(s))
            return s;
        if (count != 0)
            if (ZV_status s = ZVI_HwZmmFifoCorruptionProtectionSet(a->chip, bus, fifo, first, last + kSwEntryBytes);
                ZV_ERROR_P(s))
                return s;
        if (a->free_fifos)
            a->free_fifos[bus]--;
    }
    return ZV_OK;
}

ZV_status ZVI_Aal2SwEntryTake(ZV_U32 chip, ZV_handle node, ZV_U32 *entry)
{
    const ZVI_qnode_record *n = ZVI_RegistryQnodeGet(node);
    const ZV_U32 first = sw_first(chip, node);
    if (!sw_node(n) || first == 0)
        return ZVI_ERROR(ZV_ERR_AAL2SW_FBP);
    ZV_U32 at = 0;
    if (ZVI_ZmmFifoGet(chip, n->body.two_pool.bus, n->fifo, &at) != ZV_OK || !sw_inside(*n, first, at))
        return ZVI_ERROR(ZV_ERR_AAL2SW_FBP);
    zvl_be_store32(sw_offset(*n) + at, 0);
    *entry = at;
    return ZV_OK;
}

} // extern "C"

namespace {

/* The chain of entries from `at` (0: none) of switching node `n`, read
   whole (invariant 2: the links and FIFO numbers are the firmware's words):
   a link outside the node's entries or to an entry met before refuses it
   (ZV_ERR_ZDRV), so does an entry whose put would be refused (the put's
   status). */
ZV_status sw_chain(ZV_U32 chip, ZV_handle node, const ZVI_qnode_record &n, ZV_U32 at, std::vector<ZV_U32> &chain)
{
    const uintptr_t offset = sw_offset(n);
    const ZV_U32 first = sw_first(chip, node);
    std::vector<bool> seen(n.body.two_pool.word, false);
    for (ZV_U32 next = at; next != 0;) {
        if (!sw_inside(n, first, next))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 k = (next - first) / kSwEntryBytes;
        if (seen[k])
            return ZVI_ERROR(ZV_ERR_ZDRV);
        seen[k] = true;
        const uintptr_t e = offset + next;
        if (ZV_status s = ZVI_ZmmFifoPutCheck(chip, n.body.two_pool.bus, zvl_be_load32(e + 4) & 0x3Fu, next);
            ZV_ERROR_P(s))
            return s;
        chain.push_back(next);
        next = zvl_be_load32(e);
    }
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_Aal2SwChainPut(ZV_U32 chip, ZV_handle node, ZV_U32 at, ZV_U32 *rest)
{
    if (rest)
        *rest = at;
    const ZVI_qnode_record *n = ZVI_RegistryQnodeGet(node);
    if (!sw_node(n))
        return ZVI_ERROR(ZV_ERR_QNODE);
    const uintptr_t offset = sw_offset(*n);
    const ZV_U8 bus = n->body.two_pool.bus;
    std::vector<ZV_U32> chain;
    if (ZV_status s = sw_chain(chip, node, *n, at, chain); ZV_ERROR_P(s))
        return s;
    /* invariant 3: the first put refused ends the walk with its entry as it was. */
    for (const ZV_U32 entry : chain) {
        const uintptr_t e = offset + entry;
        const ZV_U32 word1 = zvl_be_load32(e + 4);
        zvl_be_store32(e + 4, word1 & ~0x80000000u);
        if (ZV_status s = ZVI_ZmmFifoPut(chip, bus, word1 & 0x3Fu, entry, 0, 0); ZV_ERROR_P(s)) {
            zvl_be_store32(e + 4, word1);
            if (rest)
                *rest = entry;
            return s;
        }
    }
    if (rest)
        *rest = 0;
    return ZV_OK;
}

ZV_status ZVI_Aal2USwTxCreate(ZVI_atm_create *c, const ZV_ch_aal2u_sw *cfg)
{
    const ZVI_qnode_record *n = c->qnode;
    if (!sw_node(n) || sw_first(c->chip, c->qnode_handle) == 0)
        return ZVI_ERROR(ZV_ERR_AAL2SW_FBP);
    if (ZV_status s = ZVI_AtmChannelAllocate(c, 0, 0, 0); ZV_ERROR_P(s))
        return s;
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    const ZVI_qnode_two_pool &b = n->body.two_pool;
    /* The part that keeps the entry is had before the entry is taken; from
       the take on the entry is the channel's: a later failure of the ATM
       create hands it back through the give-back. */
    if (ZV_status s = ZVI_Aal2TookEntry(c, 0); ZV_ERROR_P(s))
        return s;
    ZV_U32 entry = 0;
    if (ZV_status s = ZVI_Aal2SwEntryTake(c->chip, c->qnode_handle, &entry); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_Aal2TookEntry(c, entry); ZV_ERROR_P(s))
        return s;
    p.vpi = cfg->vpi;
    p.vci = cfg->vci;
    ctx.mode_word = static_cast<ZV_U16>((p.buffer_bus & 3u) << 6 | (cfg->intmode & 1u) << 1);
    ctx.protocol_word = ZVI_ATM_PROTO_AAL2_SW << ZVI_ATM_PW_PROTOCOL_SHIFT;
    if (cfg->statmode)
        ctx.protocol_word |= ZVI_ATM_PW_STATS;
    ZV_U8 header[12] = {};
    for (ZV_U32 k = 0; k < sizeof cfg->ext_header; k++)
        header[k] = cfg->ext_header[k];
    ZVI_AtmExtHeaderCopy(c->atm, p.index, header);
    p.cell_header = (ZV_U32{cfg->vpi} << 16 | cfg->vci) << 4;
    p.shaping_type = cfg->shaping_type;
    p.shaping = cfg->shaping_params;
    p.hier_group = cfg->shaping_group;
    p.tq = cfg->tq;
    p.calendar_selector = cfg->shaping_weight; /* the calendar-wheel id */
    p.cps_mode = ZVI_CPS_COMPUTED;
    const uintptr_t e = c->atm->tcpt.host + uintptr_t{p.index} * ZVI_AAL2_ENTRY_BYTES;
    zvl_be_store32(e + 0, entry);
    zvl_be_store16(e + 4, 0);
    zvl_be_store8(e + 6, 0);
    zvl_be_store8(e + 7, p.qnode_option);
    zvl_be_store32(e + 8, ZV_U32{b.bus} << 2);
    zvl_be_store32(e + 12, 0x11000030u);
    zvl_be_store16(e + 16, 0);
    zvl_be_store16(e + 18, 0);
    zvl_be_store32(e + 20, entry);
    zvl_be_store16(e + 24, static_cast<ZV_U16>(ZV_U32{cfg->sw_flag & 1u} | 0xB00u | ZV_U32{cfg->statmode & 1u} << 3 |
                                               ZV_U32{cfg->intmode & 1u} << 6 | (c->option & 1u) << 2));
    zvl_be_store16(e + 26, 0);
    zvl_be_store32(e + 28, p.cell_header);
    return ZV_OK;
}

ZV_status ZVI_Aal2USwChannelDelete(ZV_U32 chip, ZV_handle channel, ZV_U32 index)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return ZV_OK; /* the receive side holds no entry */
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(chip, index);
    if (!atm || !atm->tcpt.host || !r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    /* A chain the put would refuse stays the channel's, named by its
       entry: the delete is refused and nothing is given back. A put refused
       partway leaves the entry naming the first entry that did not go back,
       so the next delete gives back only the rest. */
    const uintptr_t e = atm->tcpt.host + uintptr_t{index} * ZVI_AAL2_ENTRY_BYTES;
    ZV_U32 rest = 0;
    const ZV_status s = ZVI_Aal2SwChainPut(chip, r->qnode, zvl_be_load32(e), &rest);
    zvl_be_store32(e, rest);
    if (ZV_ERROR_P(s))
        return s;
    ZVI_Aal2TookForget(chip, 1, index);
    return ZV_OK;
}

} // extern "C"
