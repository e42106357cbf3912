/*
 * Multilink Frame Relay bundles: the public calls, link slots and bitmaps,
 * the receive-channel list and the fan-outs to the member links (see
 * zvi_mfr.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mfr/zvi_mfr_bundle"
#include "core/zvi_status.h"

#include <cstring>

#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/packet/mfr/zvi_mfr.h"
#include "layer_2/packet/mfr/zvi_mfr_tables.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zvl_access.h"

namespace {

// ZV_MfrBundleCreate passes this key with the bundle index to look up the TPT entry that the
// bundle's TCPT entry names.
constexpr ZV_U32 kTptKey = 42;       /* the TPT key of MFR bundle PHYs */
// Slot 0 is the top bit and higher slots move right: slot 2 is 0x8000 >> 2 = 0x2000.
constexpr ZV_U16 kTopSlot = 0x8000;
// Starting value of a bundle's largest_gap, which ZVI_MfrBundleUpdateIwGap only ever raises.
constexpr ZV_U8 kInitialGap = 64;

// Both limits are themselves accepted.
bool sdu_ok(ZV_U32 sdu) { return sdu >= ZV_MFR_MAX_SDU_MIN && sdu <= ZV_MFR_MAX_SDU_MAX; }

/* The bundle of a handle under the lock: `bad` for a record that is not valid. */
ZV_status bundle_find(ZV_handle h, ZV_U32 bad, ZVI_mfr_module *&m, ZVI_mfr_bundle *&b)
{
    // The module is looked up first, so a chip without MFR reports ZV_ERR_MFR_UNINITIALIZED rather
    // than `bad`.
    m = zvi::mfr::module(zvi::handle_chip(h));
    if (!m)
        return ZVI_ERROR(ZV_ERR_MFR_UNINITIALIZED);
    // Class and subtype are checked before the index is used, because system and link handles
    // share the class and their indexes count other arrays. bundle_at then bounds the index and
    // checks the self word, so a deleted bundle's handle yields NULL here.
    b = zvi::handle_class(h) == ZVI_HANDLE_MFR && zvi::handle_subtype(h) == ZVI_MFR_SUBTYPE_BUNDLE
            ? zvi::mfr::bundle_at(m, zvi::handle_index(h))
            : nullptr;
    return b ? ZV_status{ZV_OK} : ZVI_ERROR(bad);
}

/* Every member link, stopping at the first failure; a link whose self word
   is wrong ends the walk with ZV_ERR_ZDRV. */
template <typename Fn> ZV_status each_link(ZVI_mfr_bundle *b, Fn fn)
{
    ZV_U32 n = 0;
    // The count bounds the walk even if the list were to loop. The step to l->next is taken after
    // fn returns, so fn must not unlink the member: ZVI_MfrBundleRemoveLink clears next, which
    // would end the walk early with ZV_OK.
    for (ZVI_mfr_link *l = b->links; l && n < ZV_MFR_BUNDLE_LINKS; l = l->next, n++) {
        if (!zvi::mfr::link_valid(l))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status s = fn(l); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// Switches the member links first, then the bundle's own mask. It opens no registry call itself:
// public_inhibit does so for the ZV_ calls, while the ZVI_ forms come here directly and suit
// callers already inside one.
ZV_status set_inhibit(ZV_handle bundle, ZV_U32 direction, bool inhibit)
{
    ZVI_mfr_module *m = nullptr;
    ZVI_mfr_bundle *b = nullptr;
    if (ZV_status s = bundle_find(bundle, ZV_ERR_HANDLE, m, b); ZV_ERROR_P(s))
        return s;
    // The final 1 is the from_bundle argument, telling the link code that the change comes from
    // the bundle and not from a call on the single link.
    if (ZV_status s = each_link(b, [&](ZVI_mfr_link *l) {
            return inhibit ? ZVI_MfrLinkInhibit(l, direction, 1) : ZVI_MfrLinkUninhibit(l, direction, 1);
        });
        ZV_ERROR_P(s))
        return s;
    // The mask is touched only once every link call has succeeded. A direction that matches none
    // of the constants leaves bits at 0 and the mask as it was.
    ZV_U8 bits = 0;
    if (direction == ZV_MFR_DIRECTION_TX || direction == ZV_MFR_DIRECTION_BOTH)
        bits |= ZVI_MFR_TX_INHIBITED;
    if (direction == ZV_MFR_DIRECTION_RX || direction == ZV_MFR_DIRECTION_BOTH)
        bits |= ZVI_MFR_RX_INHIBITED;
    // Only the named direction changes. With both inhibited (0x3), uninhibiting transmit clears
    // 0x1 and leaves 0x2, so reception stays inhibited.
    b->inhibit = inhibit ? b->inhibit | bits : b->inhibit & ~bits;
    return ZV_OK;
}

ZV_status public_inhibit(ZV_handle bundle, ZV_U32 direction, bool inhibit)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    return set_inhibit(bundle, direction, inhibit);
}

} // namespace

extern "C" {

// Checks a bare pointer rather than a handle. The range test comes before the self word is read,
// so a pointer outside the bundle array is never dereferenced.
bool ZVI_MfrBundleValid(const ZVI_mfr_module *m, const ZVI_mfr_bundle *b)
{
    return m && b && m->bundles && b >= m->bundles && b < m->bundles + m->total_bundles && b->self == b;
}

// Each output is optional and is written only on success. A bad bundle is reported as
// ZV_ERR_MFR_BUNDLE here, where the public calls give ZV_ERR_HANDLE.
ZV_status ZVI_MfrBundleRegistry(ZV_handle bundle, ZVI_mfr_module **module, ZVI_mfr_bundle **record, ZV_U32 *index)
{
    ZVI_mfr_module *m = nullptr;
    ZVI_mfr_bundle *b = nullptr;
    if (ZV_status s = bundle_find(bundle, ZV_ERR_MFR_BUNDLE, m, b); ZV_ERROR_P(s))
        return s;
    if (module)
        *module = m;
    if (record)
        *record = b;
    if (index)
        *index = static_cast<ZV_U32>(b - m->bundles);
    return ZV_OK;
}

// Reserves the lowest free slot but neither links the member nor raises link_count;
// ZVI_MfrBundleAddLink does that. On failure *slot holds ZV_MFR_BUNDLE_LINKS, which the other slot
// code treats as no slot.
ZV_status ZVI_MfrBundleAllocLink(ZVI_mfr_bundle *b, ZV_U8 *slot)
{
    *slot = ZV_MFR_BUNDLE_LINKS;
    if (b->link_count >= ZV_MFR_BUNDLE_LINKS)
        return ZVI_ERROR(ZV_ERR_MFR_TOO_MANY_LINKS);
    // Scans from the top bit down. With slots at 0xA000, slots 0 and 2 are taken, so p stops at 1
    // and the mask becomes 0xE000.
    ZV_U32 p = 0;
    while (p < 16 && (b->slots & (kTopSlot >> p)))
        p++;
    // Slots can be reserved ahead of link_count, so the count check above does not by itself prove
    // that one is free.
    if (p >= ZV_MFR_BUNDLE_LINKS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    b->slots |= static_cast<ZV_U16>(kTopSlot >> p);
    *slot = static_cast<ZV_U8>(p);
    return ZV_OK;
}

// Puts the link at the head, so walks visit the newest member first. The slot bitmaps are not
// touched.
ZV_status ZVI_MfrBundleAddLink(ZVI_mfr_bundle *b, ZVI_mfr_link *l)
{
    l->next = b->links;
    b->links = l;
    b->link_count++;
    return ZV_OK;
}

ZV_status ZVI_MfrBundleRemoveLink(ZVI_mfr_bundle *b, ZVI_mfr_link *l)
{
    // `at` points at the pointer that leads to the current link, so removing the head and removing
    // a later member are the same single store.
    ZVI_mfr_link **at = &b->links;
    for (ZV_U32 n = 0; *at && *at != l && n < b->link_count; n++)
        at = &(*at)->next;
    // Reached with NULL or another link when l is not a member; nothing has been changed by then.
    if (*at != l)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *at = l->next;
    l->next = nullptr;
    // Frees the slot for the next ZVI_MfrBundleAllocLink and drops it from the active set. The
    // test keeps a link without a slot from disturbing the masks. Only the host masks change here;
    // ZVI_MfrBundleUpdateLinkBitmap is what passes a new bitmap on to the receive channels.
    if (l->slot < ZV_MFR_BUNDLE_LINKS) {
        b->slots &= static_cast<ZV_U16>(~(kTopSlot >> l->slot));
        b->active &= static_cast<ZV_U16>(~(kTopSlot >> l->slot));
    }
    b->link_count--;
    return ZV_OK;
}

// Operation 1 marks the link's slot active and 0 clears it; anything larger is refused before the
// mask changes.
ZV_status ZVI_MfrBundleUpdateLinkBitmap(ZVI_mfr_bundle *b, ZVI_mfr_link *l, ZV_U32 operation)
{
    if (operation > 1)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (l->slot < ZV_MFR_BUNDLE_LINKS) {
        const ZV_U16 bit = static_cast<ZV_U16>(kTopSlot >> l->slot);
        b->active = operation ? b->active | bit : b->active & static_cast<ZV_U16>(~bit);
    }
    // The channels are refreshed even if the link has no slot and the mask did not change.
    return ZVI_MfrRxChannelsLinkBitmap(b);
}

ZV_status ZVI_MfrBundleInhibit(ZV_handle bundle, ZV_U32 direction) { return set_inhibit(bundle, direction, true); }
ZV_status ZVI_MfrBundleUninhibit(ZV_handle bundle, ZV_U32 direction)
{
    return set_inhibit(bundle, direction, false);
}

// Hands the gap to every link and keeps the maximum in the bundle. From the initial 64, a gap of
// 100 raises largest_gap to 100 and a later 80 leaves it there, though the links are still given
// 80.
ZV_status ZVI_MfrBundleUpdateIwGap(ZVI_mfr_bundle *b, ZV_U32 gap)
{
    if (!b || b->self != b)
        return ZVI_ERROR(ZV_ERR_MFR_BUNDLE);
    if (ZV_status s = each_link(b, [&](ZVI_mfr_link *l) { return ZVI_MfrLinkUpdateIwGap(l, gap); }); ZV_ERROR_P(s))
        return s;
    if (gap > b->largest_gap)
        b->largest_gap = static_cast<ZV_U8>(gap);
    return ZV_OK;
}

ZV_status ZVI_MfrBundleUpdateDebugStats(ZVI_mfr_bundle *b, ZV_U32 mode)
{
    return each_link(b, [&](ZVI_mfr_link *l) { return ZVI_MfrLinkUpdateDebugStats(l, mode); });
}

void ZVI_MfrBundleDeviceUpdate(ZVI_mfr_bundle *b, void *device)
{
    if (b)
        b->device = device;
}

// The links are updated first, so the device pointer and the modes in the bundle record change
// only when every link accepted them.
ZV_status ZVI_MfrBundleUpdate(ZVI_mfr_bundle *b, void *device, ZV_U32 tx_stat_mode, ZV_U32 tx_header_type,
                              ZV_U32 rx_stat_mode, ZV_U32 rx_link_flag)
{
    if (ZV_status s = each_link(b, [&](ZVI_mfr_link *l) {
            return ZVI_MfrLinkUpdate(l, tx_stat_mode, tx_header_type, rx_stat_mode, rx_link_flag);
        });
        ZV_ERROR_P(s))
        return s;
    ZVI_MfrBundleDeviceUpdate(b, device);
    b->tx_stat_mode = static_cast<ZV_U8>(tx_stat_mode);
    b->tx_header_type = static_cast<ZV_U8>(tx_header_type);
    b->rx_stat_mode = static_cast<ZV_U8>(rx_stat_mode);
    b->rx_link_flag = static_cast<ZV_U8>(rx_link_flag);
    return ZV_OK;
}

ZV_U32 ZVI_MfrBundleGetTxFrHeaderType(const ZVI_mfr_bundle *b) { return b ? b->tx_header_type : 0; }

// Returns the command word built at creation, or all ones when the chip has no module or the index
// names no valid bundle.
ZV_U32 ZVI_MfrBundlePsuCommandGet(ZV_U32 chip, ZV_U32 index)
{
    const ZVI_mfr_bundle *b = zvi::mfr::bundle_at(zvi::mfr::module(chip), index);
    return b ? b->command : 0xFFFFFFFFu;
}

/* ---- public calls ---- */

ZV_handle ZV_MfrBundleCreate(ZV_handle system, const ZV_mfr_bundle *config)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_MFR || zvi::handle_subtype(system) != ZVI_MFR_SUBTYPE_SYSTEM)
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
    if (!config || zvi::handle_class(config->host_adjunct_pool) != ZVI_HANDLE_POOL ||
        zvi::handle_class(config->iw_adjunct_pool) != ZVI_HANDLE_POOL || !sdu_ok(config->max_sdu))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(system);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    // The index comes from the caller's handle and systems[] has only ZVI_MFR_SYSTEMS entries, so
    // it is bounded before the array is read.
    const ZV_U32 pi = zvi::handle_index(system);
    if (pi >= ZVI_MFR_SYSTEMS)
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
    ZVI_mfr_module *m = zvi::mfr::module(chip);
    ZVI_mfr_system *s = m ? m->systems[pi] : nullptr;
    if (!s)
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM_UNINITIALIZED);
    if (s->self != s)
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
    if (s->bundle_count + 1 > s->config.max_bundles)
        return ZVI_ERROR(ZV_ERR_MFR_TOO_MANY_BUNDLES);
    const ZVI_qnode_record *rx = zvi::handle_class(config->rx_qnode) == ZVI_HANDLE_QNODE
                                     ? ZVI_RegistryQnodeGet(config->rx_qnode)
                                     : nullptr;
    const ZVI_qnode_record *tx = zvi::handle_class(config->tx_qnode) == ZVI_HANDLE_QNODE
                                     ? ZVI_RegistryQnodeGet(config->tx_qnode)
                                     : nullptr;
    // Reception may go to an interworking or a Frame Relay host queue node, but transmission needs
    // a Frame Relay host one.
    if (!rx || !tx || (rx->kind != ZV_QNODE_IW && rx->kind != ZV_QNODE_FR_HOST) || tx->kind != ZV_QNODE_FR_HOST)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (!m->bundle_lifo)
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM_UNINITIALIZED);
    void *element = nullptr;
    ZV_U32 index = 0;
    // From here the call owns a bundle index, so each later failure must return through give_back.
    if (ZV_status st = ZVI_ListLifoGet(m->bundle_lifo, &element, &index); ZV_ERROR_P(st))
        return st;
    ZVI_mfr_bundle *b = &m->bundles[index];
    auto give_back = [&](ZV_status st) {
        // Clearing the self word before the put makes the record invalid to lookups by the time
        // its index can be handed out again.
        b->self = nullptr;
        (void)ZVI_ListLifoPut(m->bundle_lifo, b, index);
        return st;
    };
    // The record may have served an earlier bundle, so its old links, masks and counts are wiped
    // first.
    std::memset(b, 0, sizeof *b);
    b->config = *config;
    // A new bundle starts inhibited both ways; no traffic state is assumed until an uninhibit call
    // clears the bits.
    b->inhibit = ZVI_MFR_TX_INHIBITED | ZVI_MFR_RX_INHIBITED;
    b->self = b;
    b->system = s;
    b->tlpt_code = s->config.tlpt_code;
    b->tx_header_type = 1;
    b->rx_link_flag = 1;
    b->largest_gap = kInitialGap;
    b->host_pool = ZVI_PoolSlotGet(config->host_adjunct_pool);
    b->iw_pool = ZVI_PoolSlotGet(config->iw_adjunct_pool);
    // Both adjunct pools must exist and be of the interworking buffer type; the handle checks
    // above proved only their class.
    if (!b->host_pool || !b->iw_pool || b->host_pool->type != ZV_POOL_IW_BUFFERS ||
        b->iw_pool->type != ZV_POOL_IW_BUFFERS)
        return give_back(ZVI_ERROR(ZV_ERR_MFR_BUNDLE_POOL_ADJUNCT_INCOMPATIBLE));
    if (ZV_status st = ZVI_TptResetMfr(chip, index); ZV_ERROR_P(st))
        return give_back(st);
    if (m->gtcpt.host) {
        using namespace zvi::mfr::bundle_tcpt;
        // Bundle entries start at entry 16 of the table: bundle 3 uses entry 19, at byte offset 19
        // * 64 = 1216.
        const uintptr_t e = m->gtcpt.host + uintptr_t{ZVI_MFR_BUNDLE_TCPT_FIRST + index} * ZVI_MFR_ENTRY_BYTES;
        const ZV_U32 tpt = ZVI_TptIndexPkt(chip, zvi::find<zvi::slot::Tpt>(chip), kTptKey, index, 0);
        if (tpt == ZVI_TPT_NO_INDEX)
            return give_back(ZVI_ERROR(ZV_ERR_ZDRV)); /* no transmit PHY table entry to name */
        // Clears all 16 words first, so the fields not stored below hold zero and not what an
        // earlier bundle left.
        for (ZV_U32 w = 0; w < ZVI_MFR_ENTRY_BYTES / 4; w++)
            zvl_be_store32(e + 4 * w, 0);
        Tpt::store(e, Tpt::pack(Tpt::tpt(tpt * 4), Tpt::mode(kMode)));
        Word4::store(e, 0xFFFF0000u);
    }
    ZV_U32 id = 0;
    (void)ZVI_HwSerialId(chip, ZVI_TGU_FIRST_SERIAL + m->tx_timer, &id);
    // The serial id sits above the low eight bits, which carry the bundle index: id 5 and index 3
    // give 0x503.
    b->command = id << 8 | index;
    if (m->bundle_stats.host) {
        // Statistics start from zero for each new bundle; bundle 3's 128-byte block begins at
        // offset 384.
        const uintptr_t st = m->bundle_stats.host + uintptr_t{index} * ZVI_MFR_BUNDLE_STATS_BYTES;
        for (ZV_U32 w = 0; w < ZVI_MFR_BUNDLE_STATS_BYTES / 4; w++)
            zvl_be_store32(st + 4 * w, 0);
    }
    b->handle = zvi::handle_make(ZVI_HANDLE_MFR, ZVI_MFR_SUBTYPE_BUNDLE, chip, index);
    // Counted last, after every step that can fail, so give_back has no count to undo.
    s->bundle_count++;
    return b->handle;
}

ZV_status ZV_MfrBundleModify(ZV_handle bundle, ZV_U32 command, const ZV_mfr_bundle *config)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_mfr_module *m = nullptr;
    ZVI_mfr_bundle *b = nullptr;
    if (ZV_status s = bundle_find(bundle, ZV_ERR_HANDLE, m, b); ZV_ERROR_P(s))
        return s;
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Max SDU is the only setting this call changes. Without its bit the call succeeds and does
    // nothing, though config must still be non-NULL.
    if (!(command & ZV_MFR_BUNDLE_MODIFY_MAX_SDU))
        return ZV_OK;
    if (!sdu_ok(config->max_sdu))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    b->config.max_sdu = config->max_sdu;
    return each_link(b, [&](ZVI_mfr_link *l) { return ZVI_MfrLinkUpdateMaxSdu(l, config->max_sdu); });
}

ZV_status ZV_MfrBundleDelete(ZV_handle bundle)
{
    if (zvi::handle_class(bundle) != ZVI_HANDLE_MFR || zvi::handle_subtype(bundle) != ZVI_MFR_SUBTYPE_BUNDLE)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_mfr_module *m = nullptr;
    ZVI_mfr_bundle *b = nullptr;
    if (ZV_status s = bundle_find(bundle, ZV_ERR_HANDLE, m, b); ZV_ERROR_P(s))
        return s;
    // The bundle's device must be gone first; ZVI_MfrBundleDeviceUpdate with NULL is what clears
    // this pointer.
    if (b->device)
        return ZVI_ERROR(ZV_ERR_MFR_BUNDLE_RESOURCES_NOT_DELETED);
    ZVI_mfr_system *s = b->system;
    if (!zvi::mfr::system_valid(m, s))
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
    // Keeps the decrement below from wrapping an unsigned zero.
    if (s->bundle_count == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Links and receive channels refer to this record, so it cannot return to the free list while
    // either count is nonzero.
    if (b->link_count != 0 || b->rx_channel_count != 0)
        return ZVI_ERROR(ZV_ERR_MFR_BUNDLE_RESOURCES_NOT_DELETED);
    const ZV_U32 index = static_cast<ZV_U32>(b - m->bundles);
    // The self word goes before the index is put back, so the old handle fails bundle_find until
    // the entry is used again.
    b->self = nullptr;
    (void)ZVI_ListLifoPut(m->bundle_lifo, b, index);
    s->bundle_count--;
    return ZV_OK;
}

ZV_status ZV_MfrBundleInhibit(ZV_handle bundle, ZV_U32 direction) { return public_inhibit(bundle, direction, true); }
ZV_status ZV_MfrBundleUninhibit(ZV_handle bundle, ZV_U32 direction)
{
    return public_inhibit(bundle, direction, false);
}

// Reports the bundle's own mask, not the state of single links: 0 means neither direction is
// inhibited, 3 means both are, as after creation.
ZV_status ZV_MfrBundleState(ZV_handle bundle, ZV_U32 *state)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    if (!state)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_mfr_module *m = nullptr;
    ZVI_mfr_bundle *b = nullptr;
    if (ZV_status s = bundle_find(bundle, ZV_ERR_HANDLE, m, b); ZV_ERROR_P(s))
        return s;
    *state = b->inhibit;
    return ZV_OK;
}

} // extern "C"
