/*
 * Multilink PPP bundles: create, modify, enable and disable, state,
 * statistics and delete (see zvi_mlppp.h).
 *
 *   created (masks 0) --links join, channels made--> --enable--> masks loaded
 *   sequence window change: receive disabled; timeout change: transmit disabled
 *   delete: transmit disabled, no links, no channels, no PPPmux group naming it
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mlppp/zvi_mlppp_bundle"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "core/features/zvi_limits.h"
#include "core/host_io/zvi_bd.h"
#include "core/scheduler/zvi_psu.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_channel.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_names.h"
#include "core/zvi_node.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/mlppp/zvi_mlppp_parts.h"
#include "zvl_platform.h"

namespace zvi::mp::bundle {

// Smallest gap_size the two public creates accept; the upper end is the max_data_offset of the
// chip's IwGapSize record.
constexpr ZV_U32 kGapMin = 64;
constexpr ZV_U32 kPortGroup = 9;
// For example, code 4 for slot 3 gives 0x2C040003; the slot fills the low half and must not reach
// bit 16.
constexpr ZV_U32 kCommand = 0x2C000000u; /* | code << 16 | bundle slot */
// ZVI_MpBundleModify sends one of the first pair before it changes the link records and the
// matching one of the second pair after them.
constexpr ZV_U32 kLongSeqBefore = 4, kShortSeqBefore = 5, kLongSeqAfter = 6, kShortSeqAfter = 7;
constexpr ZV_U32 kSettle = 5000;         /* microseconds the firmware takes to see new masks */
/* A held descriptor (16 bytes, virtual bus 15): word 8 keeps its FIFO, word
   12 is cleared; nothing past its 16 bytes is touched (that is the next
   descriptor's link). */
constexpr ZV_U32 kBdWord8 = 8, kBdWord12 = 12;
// Four bits, so FIFO numbers 0 to 15. A word 8 of 0x00140000 names FIFO 5 once masked and shifted
// by 18.
constexpr ZV_U32 kBdFifoMask = 0x003C0000u; /* bits 21-18: its free-buffer FIFO */
constexpr ZV_U32 kBdFifoShift = 18;
constexpr ZV_U32 kStateBytes = sizeof(ZV_mp_bundle_state);
constexpr ZV_U16 kIwMode = 0x0800; /* a channel's mode word: interworking */
constexpr ZV_U32 kBound = 0x1;     /* a channel's flags: bound to an interworking system */

// Only these five powers of two are accepted, because poll_bits turns each into a run of ones that
// fits the four low bits of the control word.
bool poll_rate_ok(ZV_U32 r) { return r == 1 || r == 2 || r == 4 || r == 8 || r == 16; }

// Rates 1, 2, 4, 8 and 16 become 0, 1, 3, 7 and 15. The caller has to pass the rate through
// poll_rate_ok first; a rate of 0 would wrap.
ZV_U32 poll_bits(ZV_U32 r)
{
    return r - 1;
}

// Turns a timeout rate into the byte the class record holds, by dividing the system's timeout_base
// by it. With a base of 1,000, a rate of 100 gives 10, a rate of 3 gives 333 and is capped at 255,
// and a rate of 2,000 gives 1.
ZV_U8 timeout_ticks(ZV_U32 base, ZV_U32 rate)
{
    // A rate of 0 is stored as 0 and also keeps the division below from dividing by zero.
    if (rate == 0)
        return 0;
    // The quotient would be 0 above the base, which is the value kept for rate 0, so the smallest
    // result of a nonzero rate is 1.
    if (rate >= base)
        return 1;
    const ZV_U32 t = base / rate;
    return static_cast<ZV_U8>(t > 255 ? 255 : t);
}

/* The record's install at its entry, with the state word the device layer reads. */
void install(const zvi::ChipContext &c, ZV_U32 slot, ZVI_mlppp_bundle *b)
{
    // A null b empties the entry and clears its state word with it, so the two never disagree.
    ZVI_registry_resource_entry &e = c.entry(ZVI_RES_MLPPP_BUNDLE_FIRST + slot);
    e.object = b;
    e.state = b ? ZVI_DEVICE_STATE_RECORD : 0;
}

ZV_status command(ZV_U32 chip, ZV_U32 code, ZV_U32 slot) { return ZVI_HostCommand(chip, kCommand | code << 16 | slot, 0); }

/* The identity checks of the calls on a bundle handle. */
struct Found {
    ZV_U32 chip;
    ZVI_mp_system *system;
    ZVI_mlppp_bundle *bundle;
};
// Looks up the system first and the bundle second, so a chip without a system reports that rather
// than a missing bundle. The caller picks the status for a missing bundle: delete passes
// ZV_ERR_MP_BUNDLE_UNINITIALIZED, the other calls ZV_ERR_DEVICE.
zvi::Result<Found> find(const zvi::Site &site, ZV_handle bundle, ZV_U32 absent)
{
    const ZV_U32 chip = zvi::handle_chip(bundle);
    ZVI_mp_system *s = system_of(chip);
    if (!s)
        return zvi::Failure{zvi::raise(site, ZV_ERR_MLPPP_UNINITIALIZED)};
    ZVI_mlppp_bundle *b = bundle_of(bundle);
    if (!b)
        return zvi::Failure{zvi::raise(site, absent)};
    return Found{chip, s, b};
}

/* Class and subtype only: the chip is checked with the state, under the
   lock, so that a bundle handle outside the driver's life names the state. */
bool is_bundle_handle(ZV_handle h)
{
    return !ZV_ERROR_P(h) && zvi::handle_class(h) == ZVI_HANDLE_DEVICE &&
           zvi::handle_subtype(h) == ZVI_MP_BUNDLE_SUBTYPE;
}

/* What a failed create took back, in reverse. */
void give_back(const zvi::ChipContext &c, ZVI_mp_system &s, ZVI_mlppp_bundle *b, ZV_U32 slot)
{
    // Null when the record itself could not be allocated; then only the slot bit has to be
    // released.
    if (b) {
        // Runs over the system's classes, not the bundle's own count, because the create lays out
        // a sequence block for each system class. A class the create had not reached has seq_host
        // 0 from the calloc and is skipped.
        for (ZV_U32 k = 0; k < s.classes; k++)
            if (b->cls[k].seq_host) {
                for (ZV_U32 i = 0; i < b->cls[k].seq_entries; i++)
                    zvl_be_store8(b->cls[k].seq_host + i, 0); /* nothing held yet */
                (void)ZVI_PoolFree(&s.seq_pool, reinterpret_cast<void *>(b->cls[k].seq_host));
                // The chip's sequence word still holds the block's bus address; it is zeroed so
                // that it does not name a block that is back in the pool.
                zvl_be_store32(seq_word(s, k, slot), 0);
            }
        install(c, slot, nullptr);
        std::free(b);
    }
    slot_set(s, slot, false);
}

} // namespace zvi::mp::bundle

namespace mb = zvi::mp::bundle;

namespace zvi::mp {

// Gives a class a fresh, empty sequence block of b.seq_bds entries and resets the sequence fields
// of its record to match. With give_back set, the old block and the descriptors it holds are
// returned first; a caller that passes false must have done that already, since c.seq_host is
// overwritten here.
ZV_status renew_sequence(const zvi::Site &site, ZVI_mp_system &s, ZVI_mlppp_bundle &b, ZV_U32 cls, bool give_back)
{
    const ZV_U32 chip = zvi::handle_chip(b.head.handle);
    ZVI_mp_class &c = b.cls[cls];
    if (give_back && c.seq_host)
        if (ZV_status st = ZVI_MpBdFree(chip, nullptr, &s, &b, cls); ZV_ERROR_P(st))
            return st;
    void *block = ZVI_PoolAlloc(&s.seq_pool);
    if (!block)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const uintptr_t host = reinterpret_cast<uintptr_t>(block);
    const ZV_U32 bus = pool_bus(s.seq_pool, host);
    zvl_be_store32(seq_word(s, cls, b.slot), bus);
    // Five bytes for each entry: first seq_bds valid bytes, then seq_bds offsets of four bytes. A
    // window of 64 clears 320 bytes, which leaves no entry marked as held.
    for (ZV_U32 i = 0; i < b.seq_bds * 5; i++)
        zvl_be_store8(host + i, 0);
    c.seq_bus = bus;
    c.seq_host = host;
    // The size is kept with the block, so ZVI_MpBdFree can still find the offsets after b.seq_bds
    // has moved on to a new window.
    c.seq_entries = b.seq_bds;
    both8(c, rec::kSeqReset, 0xFF);
    // ZVI_MpBundleState reports this field as the sequence.
    both32(c, rec::kSeqNext, 0x00FFFFFFu);
    both32(c, rec::kSeqWord68, 0);
    both32(c, rec::kSeqWord72, 0xFFFFFFFFu);
    both32(c, rec::kSeqBds, b.seq_bds);
    // This is the bus address just past the valid bytes, where the offsets start: bus + 64 for a
    // window of 64.
    both32(c, rec::kSeqEnd, bus + b.seq_bds);
    both32(c, rec::kSeqWord88, 0);
    return ZV_OK;
}

// Writes the fields chosen by flags into one class's record; callers run it once for each system
// class. Fields are handled in a fixed order and the first failure returns, with what was written
// before it left in place. The values kept in b are for the whole bundle, so each class's run
// stores the same ones again.
ZV_status ZVI_MpBundleModify(const zvi::Site &site, ZV_U32 chip, ZVI_mp_system &s, ZVI_mlppp_bundle &b, ZV_U32 cls,
                        ZV_U32 flags, const ZV_device_mp_bundle &config, const ZV_device_mcmp_bundle *mcmp, bool create)
{
    ZVI_mp_class &c = b.cls[cls];
    /* Only the create writes a class record from nothing; a modify, all
       flags included, changes fields of a live record through its checks. */
    const bool all = create;
    if (all) {
        for (ZV_U32 w = 0; w < kRecordBytes / 4; w++) {
            zvl_be_store32(c.record + 4 * w, 0);
            if (c.hp)
                zvl_be_store32(c.hp + 4 * w, 0);
        }
        b.rx_option = config.rx_option;
        // The chip's field is the inverse of the option: option 0 is stored as 1, any other value
        // as 0. It is written here only, so a later modify leaves the receive option as created.
        both8(c, rec::kRxOption, config.rx_option == 0 ? 1 : 0);
    }
    // On a create the record was just zeroed, so this starts from 0; on a modify it brings along
    // the bits that the flags do not select. The next steps edit this local copy and it is stored
    // once.
    ZV_U16 control = zvl_be_load16(c.record + rec::kControl);
    if (flags & ZV_MP_BUNDLE_MODIFY_MAX_RX_UNIT) {
        b.max_rx_unit = config.max_rx_unit;
        both16(c, rec::kMaxRxUnit, config.max_rx_unit);
    }
    if (flags & ZV_MP_BUNDLE_MODIFY_TX_OPTION) {
        b.tx_option = config.tx_option;
        control = static_cast<ZV_U16>(config.tx_option ? control | rec::kCtlTxOption : control & ~rec::kCtlTxOption);
    }
    if (mcmp && (flags & ZV_MP_BUNDLE_MODIFY_NUM_CLASSES)) {
        // A count of 0 would wrap in the subtraction below, and the system has areas for no more
        // than s.classes classes.
        if (mcmp->num_classes == 0 || mcmp->num_classes > s.classes)
            return zvi::raise(site, ZV_ERR_MP_BAD_MCMP_NUM_CLASSES);
        // Bits 7 to 4 hold the count minus one, so 16 classes still fit. Four classes give 0x30,
        // and together with a poll rate of 8 the low byte becomes 0x37.
        control = static_cast<ZV_U16>((control & ~0x00F0u) | ((mcmp->num_classes - 1) & 0xFu) << 4);
    }
    if (mcmp && (flags & ZV_MP_BUNDLE_MODIFY_TX_POLL_RATE)) {
        if (!mb::poll_rate_ok(mcmp->tx_poll_rate))
            return zvi::raise(site, ZV_ERR_MP_BAD_MCMP_TX_POLLING_RATE);
        control = static_cast<ZV_U16>((control & ~0x000Fu) | mb::poll_bits(mcmp->tx_poll_rate));
    }
    both16(c, rec::kControl, control);
    if (mcmp && (flags & ZV_MP_BUNDLE_MODIFY_PREFIX) && cls < ZVI_MP_MAX_CLASSES) {
        // Each call writes its own class's prefix only; the callers' loop over the classes covers
        // the whole table.
        const uintptr_t p = b.prefix + cls * kPrefixClass;
        const ZV_mcmp_prefix &x = mcmp->prefixes[cls];
        zvl_be_store8(p, x.length);
        // The length byte and these 255 bytes fill the class's 256-byte part. The tail is zeroed
        // so that a shorter prefix leaves nothing of a longer one: with length 3, bytes 1 to 3 are
        // the prefix and 4 to 255 are 0.
        for (ZV_U32 i = 0; i < 255; i++)
            zvl_be_store8(p + 1 + i, i < x.length ? x.prefix[i] : 0);
    }
    if (flags & ZV_MP_BUNDLE_MODIFY_LONG_SEQ) {
        b.long_seq = config.long_seq;
        // Only the value 1 selects long sequence numbers; any other value is treated as short.
        const bool lng = config.long_seq == 1;
        // The firmware is told before the first link record changes and again after the last one,
        // so the two commands must stay on either side of the loop.
        if (ZV_status st = mb::command(chip, lng ? mb::kLongSeqBefore : mb::kShortSeqBefore, b.slot); ZV_ERROR_P(st))
            return st;
        // Visits the positions taken by member links. A bundle being created has none, so only the
        // two commands are sent.
        for (ZV_U32 p = 0; p < ZVI_MP_LINK_POSITIONS; p++)
            if (b.positions & position_bit(p)) {
                // The link id is found through the class's own record, because it is the index
                // into the class's link table, not the position.
                const ZV_U16 id = zvl_be_load16(c.record + rec::kLinkIds + 2 * p);
                const uintptr_t r = c.links + id * kLinkRecordBytes + link_rec::kOptions;
                // Only bit 0x2 of the options byte is replaced; its other bits belong to other
                // settings of the link.
                zvl_be_store8(r, static_cast<ZV_U8>((zvl_be_load8(r) & ~0x2u) | (lng ? 0x2u : 0u)));
            }
        if (ZV_status st = mb::command(chip, lng ? mb::kLongSeqAfter : mb::kShortSeqAfter, b.slot); ZV_ERROR_P(st))
            return st;
    }
    if (flags & ZV_MP_BUNDLE_MODIFY_TIMEOUT_RATE) {
        b.timeout_rate = config.timeout_rate;
        // b keeps the rate as configured, while the chip gets the capped quotient from
        // timeout_ticks.
        zvl_be_store8(c.record + rec::kTimeout, mb::timeout_ticks(s.timeout_base, config.timeout_rate));
    }
    if (flags & ZV_MP_BUNDLE_MODIFY_SEQ_BDS) {
        /* Links still receiving would meet a block that is not theirs. */
        if (b.rx_mask != 0 && !all)
            return zvi::raise(site, ZV_ERR_MP_LINKS_NOT_DISABLED);
        if (config.seq_bds > s.max_seq_bds)
            return zvi::raise(site, ZV_ERR_MP_SEQ_BDS_EXCEED_SYSTEM_LIMIT);
        // The old block goes back before the new one is taken, so a modify does not need a spare
        // block in the pool. A create has none to return.
        if (!all && c.seq_host)
            if (ZV_status st = ZVI_MpBdFree(chip, nullptr, &s, &b, cls); ZV_ERROR_P(st))
                return st;
        // Set after the old block is returned and before renew_sequence, which sizes the new block
        // from it.
        b.seq_bds = config.seq_bds;
        // Passes false because any old block was returned just above.
        if (ZV_status st = renew_sequence(site, s, b, cls, false); ZV_ERROR_P(st))
            return st;
    }
    return ZV_OK;
}

} // namespace zvi::mp

extern "C" {

// The range test keeps slot 256 from reaching entry 2205, one past the last bundle entry.
ZVI_mlppp_bundle *ZVI_MpBundleOf(ZV_U32 chip, ZV_U32 slot)
{
    return slot < ZVI_MP_BUNDLE_SLOTS ? zvi::find<zvi::slot::MlpppBundle>(chip, ZVI_RES_MLPPP_BUNDLE_FIRST + slot)
                                      : nullptr;
}

ZV_status ZVI_MpBundleTag(ZV_U32 chip, ZV_U32 n, ZV_U32 *tag)
{
    const ZVI_mlppp_bundle *b = ZVI_MpBundleOf(chip, n);
    // A null tag pointer gets the same status as an empty slot, and nothing is written in either
    // case.
    if (!b || !tag)
        return ZV_STATUS_OF(ZV_ERR_HANDLE);
    *tag = b->device_info;
    return ZV_OK;
}

ZV_U32 ZVI_PhyNumberGetByDevice(const ZVI_device_record *d)
{
    if (!d)
        return 0;
    // The top bit of the PHY-mode word selects the second PHY word; the signed cast is how that
    // bit is tested.
    if (static_cast<ZV_S32>(d->multi_phy) < 0)
        return d->zmux_phy;
    return d->phy;
}

// Works in two passes: the first checks each held entry, the second returns the descriptors to
// their free-buffer FIFOs, and then the block goes back to the pool. The map argument is unused;
// the map is fetched from the chip.
ZV_status ZVI_MpBdFree(ZV_U32 chip, const ZVI_memory_map *, ZVI_mp_system *s, ZVI_mlppp_bundle *b, ZV_U32 cls)
{
    using namespace zvi::mp;
    if (!s || !b || cls >= ZVI_MP_MAX_CLASSES)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_mp_class &c = b->cls[cls];
    // A class without a block counts as success, so delete can call this for each class and can be
    // repeated after a failure part of the way.
    if (!c.seq_host)
        return ZV_OK;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, kVbusFbp);
    /* The block's own window, not the bundle's: a modify changes the
       bundle's before the later classes give their old blocks back. */
    const ZV_U32 n = c.seq_entries;
    /* The offsets and FIFO numbers are the firmware's words: the whole window
       is checked before the first descriptor goes back, so a bad entry gives
       nothing back instead of leaving the entries ahead of it returned and
       counted. An offset outside the buffer memory, or one an earlier entry
       already names (it would go back twice), is refused before the host
       reads through it, and its entry dropped so that a later call does not
       meet it again; a FIFO number no put would take refuses the window with
       the put's status and keeps it whole. */
    std::set<ZV_U32> seen;
    for (ZV_U32 i = 0; i < n; i++) {
        if (!zvl_be_load8(c.seq_host + i))
            continue;
        // The offsets follow the n valid bytes. With n = 64, entry 3 has its valid byte at 3 and
        // its offset at 64 + 12 = 76.
        const ZV_U32 bd = zvl_be_load32(c.seq_host + n + 4 * i);
        // The insert comes back false when the offset is already in the set, which is how a
        // duplicate is found.
        if (!ZVI_FbpAreaHolds(chip, bd, ZVI_BD_BYTES) || !seen.insert(bd).second) {
            zvl_be_store8(c.seq_host + i, 0);
            return ZVI_ERROR(ZV_ERR_ZDRV);
        }
        const ZV_U32 w8 = zvl_be_load32(host_of(chip, kVbusFbp, bd) + mb::kBdWord8) & mb::kBdFifoMask;
        if (ZV_status st = ZVI_ZmmFifoPutCheck(chip, zmm, w8 >> mb::kBdFifoShift, bd); ZV_ERROR_P(st))
            return st;
    }
    // From here on descriptors really move, so this pass must use the same n and the same valid
    // bytes the first pass checked.
    for (ZV_U32 i = 0; i < n; i++) {
        if (!zvl_be_load8(c.seq_host + i))
            continue;
        const ZV_U32 bd = zvl_be_load32(c.seq_host + n + 4 * i);
        const uintptr_t host = host_of(chip, kVbusFbp, bd);
        const ZV_U32 w8 = zvl_be_load32(host + mb::kBdWord8) & mb::kBdFifoMask;
        // Word 8 keeps nothing but its FIFO bits, and the same value picks the FIFO for the put
        // below.
        zvl_be_store32(host + mb::kBdWord8, w8);
        zvl_be_store32(host + mb::kBdWord12, 0);
        // Cleared before the put, so a call repeated after a failure does not offer this
        // descriptor a second time.
        zvl_be_store8(c.seq_host + i, 0);
        if (ZV_status st = ZVI_ZmmFifoPut(chip, zmm, w8 >> mb::kBdFifoShift, bd, host, 1); ZV_ERROR_P(st))
            return st;
        // A running total for the whole bundle, across its classes; ZVI_MpBundleStatistics reports
        // it as counter 8.
        b->returned++;
    }
    (void)ZVI_PoolFree(&s->seq_pool, reinterpret_cast<void *>(c.seq_host));
    // A seq_host of 0 is the mark for no block, tested here, in renew_sequence and in
    // ZVI_MpBundleModify.
    c.seq_host = 0;
    c.seq_bus = 0;
    c.seq_entries = 0;
    return ZV_OK;
}

/* Bundle creation; mcmp NULL for a multilink PPP bundle. */
ZV_handle ZVI_MpBundleCreate(ZV_handle port, const ZV_device_mp_bundle *config, const ZV_device_mcmp_bundle *mcmp)
{
    using namespace zvi::mp;
    const zvi::Site site = ZVI_SITE;
    // The caller has already made its registry call, tested config for null and checked gap_size;
    // none of that is repeated here.
    const ZV_U32 chip = zvi::handle_chip(port);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return zvi::raise(site, ZV_ERR_ZELVANE);
    ZV_U16 tdi_base = 0;
    // The first virtual TDI port; the bundle's PHY number is this base plus its slot.
    if (ZV_status st = ZVI_Limits(chip, ZVI_LIMIT_TDI_PORTS, &tdi_base); ZV_ERROR_P(st))
        return st;
    ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
    if (!groups)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_device_mp_bundle &cfg = *config;
    /* 2. The queue node. */
    if (zvi::handle_class(cfg.qnode) != ZVI_HANDLE_QNODE || zvi::handle_subtype(cfg.qnode) != ZVI_QNODE_KIND_IW)
        return zvi::raise(site, ZV_ERR_QNODE);
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(cfg.qnode);
    if (!node || !(node->in_use & 1u))
        return zvi::raise(site, ZV_ERR_QNODE);
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    // A node without a pool is refused the same way as one whose pool lies on another bus than the
    // multilink buffers.
    if (!map || !node->pool || node->pool->bus != ZVI_MemoryBusOfVirtualBus(map, kVbusBuffers))
        return zvi::raise(site, ZV_ERR_MP_QNODE_DATA_BUS_MISMATCH);
    /* 3. */
    ZVI_mp_system *sp = system_of(chip);
    if (!sp)
        return zvi::raise(site, ZV_ERR_MLPPP_UNINITIALIZED);
    ZVI_mp_system &s = *sp;
    /* 4. */
    if (mcmp) {
        // The short sequence header of multi-class PPP has two bits for the class, which can tell
        // only four classes apart.
        if (cfg.long_seq == 0 && mcmp->num_classes > 4)
            return zvi::raise(site, ZV_ERR_MP_MORE_THAN_FOUR_MCMP_CLASSES_WITH_SHORT_SEQUENCE_NUMBER);
        if (mcmp->num_classes == 0 || mcmp->num_classes > s.classes)
            return zvi::raise(site, ZV_ERR_MP_BAD_MCMP_NUM_CLASSES);
        if (!mb::poll_rate_ok(mcmp->tx_poll_rate))
            return zvi::raise(site, ZV_ERR_MP_BAD_MCMP_TX_POLLING_RATE);
    }
    if (cfg.flow_mode > 1)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The limits are tested before a slot is taken, so the failures up to here have nothing to
    // undo.
    if (cfg.seq_bds > s.max_seq_bds)
        return zvi::raise(site, ZV_ERR_MP_SEQ_BDS_EXCEED_SYSTEM_LIMIT);
    /* 5. The slot. */
    ZV_U32 slot = ZVI_MP_BUNDLE_SLOTS;
    // Takes the lowest free slot; the loop ends as soon as slot no longer holds the out-of-range
    // start value. With slots 0 and 1 in use the result is slot 2, which is entry 1951.
    for (ZV_U32 n = 0; n < s.max_bundles && slot == ZVI_MP_BUNDLE_SLOTS; n++)
        if (!slot_used(s, n))
            slot = n;
    if (slot == ZVI_MP_BUNDLE_SLOTS)
        return zvi::raise(site, ZV_ERR_MP_OUT_OF_BUNDLES);
    // The slot bitmap and the registry should agree; a bundle at the entry of a free slot is
    // refused rather than overwritten.
    if (ZVI_MpBundleOf(chip, slot))
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    /* 6. */
    if (!s.committed || !s.link_area.host)
        return zvi::raise(site, ZV_ERR_MP_LINKS_ALLOCATION);
    // From this line on the slot is owned, and each failure path has to go through give_back.
    slot_set(s, slot, true);
    // The zero fill matters: it gives no links, no positions, empty masks and, for each class, no
    // sequence block, which is what give_back relies on.
    auto *b = static_cast<ZVI_mlppp_bundle *>(std::calloc(1, sizeof(ZVI_mlppp_bundle)));
    if (!b) {
        mb::give_back(c, s, nullptr, slot);
        return zvi::raise(site, ZV_ERR_MP_BUNDLE_UNINITIALIZED);
    }
    const ZV_handle handle = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_MP_BUNDLE_SUBTYPE, chip,
                                              ZVI_RES_MLPPP_BUNDLE_FIRST + slot);
    mb::install(c, slot, b);
    /* 7. */
    b->head.type = ZVI_MP_DEVICE_TYPE;
    // The generic head must be complete before the transmit parameter entry is created below,
    // since that call takes the PHY number and the head.
    b->head.phy = ZV_U32{tdi_base} + slot;
    b->head.port = port;
    b->head.handle = handle;
    b->head.flow_mode = cfg.flow_mode;
    b->iw_bkgnd = s.iw_bkgnd;
    b->tx_channel = b->rx_channel = ZVI_MP_NONE;
    b->slot = static_cast<ZV_U16>(slot);
    // A plain multilink PPP bundle is treated as one class with poll rate 1.
    b->classes = mcmp ? mcmp->num_classes : 1;
    b->tx_poll_rate = mcmp ? mcmp->tx_poll_rate : 1;
    b->prefix = s.prefix.host + slot * kPrefixBlock;
    b->seq_bds = cfg.seq_bds;
    b->long_seq = cfg.long_seq;
    b->flow_mode = cfg.flow_mode;
    b->max_sdu = cfg.max_sdu;
    for (ZV_U32 k = 0; k < s.classes; k++) {
        // Class regions come first and bundle records within them. With the 149,504-byte regions
        // and 256-byte records of the layout in zvi_mlppp.h, class 1 of slot 2 lies 149,504 + 512
        // = 150,016 bytes past bundle_records.
        b->cls[k].record = s.bundle_records + k * kClassRegion + slot * kRecordBytes;
        b->cls[k].hp = s.hp_bundles.host + (ZVI_MP_LINK_IDS * k + slot) * kRecordBytes;
        b->cls[k].links = s.link_area.host + k * kLinkTableBytes;
    }
    // Handle 0 from the calloc is not the mark for an empty position, so both tables are filled
    // with ZVI_MP_NONE.
    for (ZV_U32 p = 0; p < ZVI_MP_LINK_POSITIONS; p++)
        b->link_channel[p] = b->link_device[p] = ZVI_MP_NONE;
    /* 9. The bundle's transmit channel parameter entry. */
    if (ZV_status st = ZVI_PktGlobalTcptCreate(chip, &groups[mb::kPortGroup], b->head.phy, 0, &b->head, cfg.flow_mode);
        ZV_ERROR_P(st)) {
        mb::give_back(c, s, b, slot);
        return st;
    }
    /* 10. */
    if (cfg.flow_mode == 1) {
        if (ZV_status st = ZVI_PsuMaxSduRegister(chip, cfg.max_sdu); ZV_ERROR_P(st)) {
            mb::give_back(c, s, b, slot);
            return st;
        }
        if (ZV_status st = ZVI_PktTqTypeCopy(cfg.tq_types, &b->head); ZV_ERROR_P(st)) {
            mb::give_back(c, s, b, slot);
            return st;
        }
    }
    /* 11. */
    b->qnode = cfg.qnode;
    b->qnode_byte13 = node->fifo;
    b->gap_size = cfg.gap_size;
    // Each system class gets its record and sequence block, even those past the bundle's own class
    // count. The final true lets the modify clear the records first, so it must not be passed for
    // a live bundle.
    for (ZV_U32 k = 0; k < s.classes; k++)
        if (ZV_status st = ZVI_MpBundleModify(site, chip, s, *b, k, ZV_MP_BUNDLE_MODIFY_ALL, cfg, mcmp, true);
            ZV_ERROR_P(st)) {
            mb::give_back(c, s, b, slot);
            return st;
        }
    b->device_info = cfg.device_info;
    return handle;
}

ZV_handle ZV_MpBundleCreate(ZV_handle port, ZV_device_mp_bundle *config)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(port), zvi::state_first);
    if (!call)
        return call.status();
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The accepted gap runs from 64 up to and including max_data_offset.
    if (config->gap_size < mb::kGapMin)
        return zvi::raise(site, ZV_ERR_MP_BUNDLE_BUFFER_INSUFFICIENT_GAP_SIZE);
    const ZVI_iw_gap_size *gap = call.chip().find<zvi::slot::IwGapSize>();
    if (!gap || config->gap_size > gap->max_data_offset)
        return zvi::raise(site, ZV_ERR_MP_BUNDLE_BUFFER_GAP_SIZE_EXCEEDED);
    // The null argument is what makes this a bundle of one class.
    return ZVI_MpBundleCreate(port, config, nullptr);
}

ZV_handle ZV_McmpBundleCreate(ZV_handle port, ZV_device_mcmp_bundle *config)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(port), zvi::state_first);
    if (!call)
        return call.status();
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (config->mp.gap_size < mb::kGapMin)
        return zvi::raise(site, ZV_ERR_MP_BUNDLE_BUFFER_INSUFFICIENT_GAP_SIZE);
    const ZVI_iw_gap_size *gap = call.chip().find<zvi::slot::IwGapSize>();
    if (!gap || config->mp.gap_size > gap->max_data_offset)
        return zvi::raise(site, ZV_ERR_MP_BUNDLE_BUFFER_GAP_SIZE_EXCEEDED);
    // The multilink part is embedded in the multi-class configuration; both are passed on, so the
    // common fields are read from mp.
    return ZVI_MpBundleCreate(port, &config->mp, config);
}

/* The public modify of both forms: the disabled tests, then every class. */
static ZV_status mp_bundle_modify_call(const zvi::Site &site, ZV_handle bundle, ZV_U32 flags,
                                    const ZV_device_mp_bundle &config, const ZV_device_mcmp_bundle *mcmp)
{
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    const auto f = mb::find(site, bundle, ZV_ERR_DEVICE);
    if (!f)
        return f.status();
    ZVI_mlppp_bundle &b = *f->bundle;
    const ZVI_mp_class &c0 = b.cls[0];
    // Flag bits 23 to 16 mark changes that need transmit disabled, bits 31 to 24 those that need
    // receive disabled. Class 0's record is enough to test, because enable loads the masks into
    // class 0 only.
    if ((flags & 0x00FF0000u) && zvl_be_load16(c0.record + zvi::mp::rec::kTxMask) != 0)
        return zvi::raise(site, ZV_ERR_MP_BUNDLE_NOT_DISABLED);
    if ((flags & 0xFF000000u) && zvl_be_load16(c0.record + zvi::mp::rec::kRxMask) != 0)
        return zvi::raise(site, ZV_ERR_MP_BUNDLE_NOT_DISABLED);
    // The same configuration goes to each system class in turn, stopping at the first failure.
    for (ZV_U32 k = 0; k < f->system->classes; k++)
        if (ZV_status st = zvi::mp::ZVI_MpBundleModify(site, f->chip, *f->system, b, k, flags, config, mcmp, false);
            ZV_ERROR_P(st))
            return st;
    return ZV_OK;
}

ZV_status ZV_MpBundleModify(ZV_handle bundle, ZV_U32 flags, ZV_device_mp_bundle *config)
{
    const zvi::Site site = ZVI_SITE;
    // The arguments are tested before the registry call, so a bad one is reported ahead of the
    // driver's state. The handle goes first here; ZV_McmpBundleModify tests config first, which
    // shows when both are bad.
    if (!mb::is_bundle_handle(bundle))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    return mp_bundle_modify_call(site, bundle, flags, *config, nullptr);
}

ZV_status ZV_McmpBundleModify(ZV_handle bundle, ZV_U32 flags, ZV_device_mcmp_bundle *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (!mb::is_bundle_handle(bundle))
        return zvi::raise(site, ZV_ERR_HANDLE);
    return mp_bundle_modify_call(site, bundle, flags, config->mp, config);
}

// Loads the masks kept in the bundle record into the chip's class 0 record, receive before
// transmit. A nonzero count also records the bundle in the system's enabled bitmap and total; the
// public call passes 1.
ZV_status ZVI_MpBundleEnable(ZV_handle bundle, ZV_U32 direction, ZV_U32 count)
{
    using namespace zvi::mp;
    const zvi::Site site = ZVI_SITE;
    const auto f = mb::find(site, bundle, ZV_ERR_DEVICE);
    if (!f)
        return f.status();
    ZVI_mp_system &s = *f->system;
    ZVI_mlppp_bundle &b = *f->bundle;
    if (direction == ZV_MP_RX || direction == ZV_MP_BOTH) {
        // The bit is tested first so that enabling twice counts the bundle once and the total
        // stays equal to the number of set bits.
        if (count && !bit_of(s.rx_enabled, b.slot)) {
            bit_set(s.rx_enabled, b.slot, true);
            s.rx_enabled_count++;
        }
        if (b.rx_channel == ZVI_MP_NONE)
            return zvi::raise(site, ZV_ERR_MP_BUNDLE_RX_CHANNEL_UNINITIALIZED);
        /* An interworking receive channel delivers nowhere until it is bound. */
        const ZVI_channel_record *rx = zvi::find<zvi::slot::RxChannel>(f->chip, zvi::handle_index(b.rx_channel));
        if (rx && (rx->mode_word & mb::kIwMode) && !(rx->flags & mb::kBound))
            return zvi::raise(site, ZV_ERR_MP_BUNDLE_RX_IW_CHANNEL_NOT_BOUND);
        both16(b.cls[0], rec::kRxMask, b.rx_mask);
    }
    if (direction == ZV_MP_TX || direction == ZV_MP_BOTH) {
        if (count && !bit_of(s.tx_enabled, b.slot)) {
            bit_set(s.tx_enabled, b.slot, true);
            s.tx_enabled_count++;
        }
        zvl_be_store16(b.cls[0].record + rec::kTxMask, b.tx_mask);
    }
    // Waits 5 milliseconds after the last mask write, so the caller returns to masks the firmware
    // has had time to see.
    return ZVL_Delay(mb::kSettle);
}

// Mirror of the enable, with transmit stopped before receive. Only the chip's masks are zeroed;
// b.tx_mask and b.rx_mask stay, so a later enable can load them again.
ZV_status ZVI_MpBundleDisable(ZV_handle bundle, ZV_U32 direction, ZV_U32 count)
{
    using namespace zvi::mp;
    const zvi::Site site = ZVI_SITE;
    const auto f = mb::find(site, bundle, ZV_ERR_DEVICE);
    if (!f)
        return f.status();
    ZVI_mp_system &s = *f->system;
    ZVI_mlppp_bundle &b = *f->bundle;
    if (direction == ZV_MP_TX || direction == ZV_MP_BOTH) {
        // The bit test keeps the unsigned total from dropping below zero when a bundle is disabled
        // twice.
        if (count && bit_of(s.tx_enabled, b.slot)) {
            bit_set(s.tx_enabled, b.slot, false);
            s.tx_enabled_count--;
        }
        zvl_be_store16(b.cls[0].record + rec::kTxMask, 0);
    }
    if (direction == ZV_MP_RX || direction == ZV_MP_BOTH) {
        if (count && bit_of(s.rx_enabled, b.slot)) {
            bit_set(s.rx_enabled, b.slot, false);
            s.rx_enabled_count--;
        }
        both16(b.cls[0], rec::kRxMask, 0);
    }
    return ZVL_Delay(mb::kSettle);
}

ZV_status ZV_MpBundleEnable(ZV_handle bundle, ZV_U32 direction)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    return ZVI_MpBundleEnable(bundle, direction, 1);
}

ZV_status ZV_MpBundleDisable(ZV_handle bundle, ZV_U32 direction)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    return ZVI_MpBundleDisable(bundle, direction, 1);
}

ZV_status ZVI_MpBundleState(ZV_handle bundle, ZV_U32 cls, ZV_mp_bundle_state *out)
{
    using namespace zvi::mp;
    const zvi::Site site = ZVI_SITE;
    const auto f = mb::find(site, bundle, ZV_ERR_DEVICE);
    if (!f)
        return f.status();
    const ZVI_mp_system &s = *f->system;
    const ZVI_mlppp_bundle &b = *f->bundle;
    // Any system class may be read here, while the statistics call stops at the bundle's own class
    // count.
    if (cls >= s.classes)
        return zvi::raise(site, ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER);
    std::memset(out, 0, mb::kStateBytes);
    const ZVI_mp_class &c0 = b.cls[0], &c = b.cls[cls];
    // The masks are read back from the chip, so the result shows what is loaded now, not what the
    // next enable would load.
    const ZV_U16 tx = zvl_be_load16(c0.record + rec::kTxMask);
    const ZV_U16 rx = zvl_be_load16(c0.record + rec::kRxMask);
    for (ZV_U32 p = 0; p < ZVI_MP_LINK_POSITIONS; p++) {
        const ZV_U8 id = static_cast<ZV_U8>(zvl_be_load16(live(s, c0, rec::kLinkIds) + 2 * p));
        // Positions outside the mask keep the zeros of the memset, so an entry is filled only for
        // an active position.
        if (tx & position_bit(p))
            out->tx_links[p] = ZV_mp_link_entry{b.link_device[p], id, 1, {0, 0}};
        if (rx & position_bit(p)) {
            out->rx_links[p] = ZV_mp_link_entry{b.link_device[p], id, 1, {0, 0}};
            out->rx_link_words[p] = zvl_be_load32(live(s, c, rec::kLinkWords) + 4 * p);
        }
    }
    // Bit 0 is transmit on, bit 1 receive on, bit 2 the top bit of kSeqWord88 and bit 3 bit 6 of
    // the firmware byte. Both masks nonzero, a word of 0x80000000 and a clear firmware bit give 1
    // + 2 + 4 = 7.
    out->state = (tx ? 1u : 0u) | (rx ? 2u : 0u) | (zvl_be_load32(live(s, c, rec::kSeqWord88)) >> 31) << 2 |
                 ((zvl_be_load8(live(s, c, rec::kFirmwareBits)) >> 6) & 1u) << 3;
    out->sequence = zvl_be_load32(live(s, c, rec::kSeqNext));
    out->firmware_word = zvl_be_load32(c.record + rec::kFirmware);
    return ZV_OK;
}

static ZV_status mp_bundle_state_call(const zvi::Site &site, ZV_handle bundle, ZV_U32 cls, ZV_mp_bundle_state *state)
{
    if (!mb::is_bundle_handle(bundle))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!state)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    return ZVI_MpBundleState(bundle, cls, state);
}

ZV_status ZV_MpBundleState(ZV_handle bundle, ZV_mp_bundle_state *state)
{
    return mp_bundle_state_call(ZVI_SITE, bundle, 0, state);
}

ZV_status ZV_McmpBundleState(ZV_handle bundle, ZV_U32 cls, ZV_mp_bundle_state *state)
{
    return mp_bundle_state_call(ZVI_SITE, bundle, cls, state);
}

ZV_status ZVI_MpBundleStatistics(ZV_handle bundle, ZV_U32 cls, ZV_stats_mp_bundle *stats)
{
    using namespace zvi::mp;
    const zvi::Site site = ZVI_SITE;
    const auto f = mb::find(site, bundle, ZV_ERR_DEVICE);
    if (!f)
        return f.status();
    const ZVI_mlppp_bundle &b = *f->bundle;
    if (cls >= b.classes)
        return zvi::raise(site, ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER);
    // The first five counters keep their places; chip counter 5 goes to statistic 7, counter 6 to
    // 5 and counter 7 to 6.
    static constexpr ZV_U32 kOrder[8] = {0, 1, 2, 3, 4, 7, 5, 6}; /* chip counter k -> statistic */
    const uintptr_t counters = live(*f->system, b.cls[cls], rec::kCounters);
    for (ZV_U32 k = 0; k < 8; k++)
        zvi::counter_fold32(stats->counter[kOrder[k]], zvl_be_load32(counters + 4 * k));
    // This count is kept by the driver for the bundle, so each class's statistics draw on the same
    // number.
    zvi::counter_fold32(stats->counter[8], b.returned);
    return ZV_OK;
}

static ZV_status mp_bundle_statistics_call(const zvi::Site &site, ZV_handle bundle, ZV_U32 cls, ZV_stats_mp_bundle *stats)
{
    if (!stats)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    if (!mb::is_bundle_handle(bundle))
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    return ZVI_MpBundleStatistics(bundle, cls, stats);
}

ZV_status ZV_MpBundleStatistics(ZV_handle bundle, ZV_stats_mp_bundle *stats)
{
    return mp_bundle_statistics_call(ZVI_SITE, bundle, 0, stats);
}

ZV_status ZV_McmpBundleStatistics(ZV_handle bundle, ZV_U32 cls, ZV_stats_mp_bundle *stats)
{
    return mp_bundle_statistics_call(ZVI_SITE, bundle, cls, stats);
}

ZV_status ZV_MpBundleDelete(ZV_handle bundle)
{
    using namespace zvi::mp;
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    const auto f = mb::find(site, bundle, ZV_ERR_MP_BUNDLE_UNINITIALIZED);
    if (!f)
        return f.status();
    ZVI_mp_system &s = *f->system;
    ZVI_mlppp_bundle *b = f->bundle;
    // Both signs are tested: the chip's mask and the enabled bit. A disable made with count 0
    // clears the mask but leaves the bit, and the bundle then still counts as enabled.
    if (zvl_be_load16(b->cls[0].record + rec::kTxMask) != 0 || bit_of(s.tx_enabled, b->slot))
        return zvi::raise(site, ZV_ERR_MP_BUNDLE_NOT_DISABLED);
    if (b->links != 0)
        return zvi::raise(site, ZV_ERR_MP_LINKS_NOT_DELETED);
    if (b->head.channels != 0)
        return zvi::raise(site, ZV_ERR_CHANNEL_NOT_DELETED);
    /* The PPPmux groups of the bundle's slot keep its handle: the bundle
       goes only after them. */
    if (zvi::names::held(f->chip, zvi::names::of_handle(bundle)))
        return zvi::raise(site, ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE);
    // The held descriptors go back while the record still exists. On a failure the bundle stays
    // installed and the delete can be called again; classes already returned are skipped.
    for (ZV_U32 k = 0; k < s.classes; k++)
        if (ZV_status st = ZVI_MpBdFree(f->chip, nullptr, &s, b, k); ZV_ERROR_P(st))
            return st;
    // Copied out because b is freed before the slot is released.
    const ZV_U32 slot = b->slot;
    /* The slot's next bundle starts with its receive side not enabled. */
    if (bit_of(s.rx_enabled, slot)) {
        bit_set(s.rx_enabled, slot, false);
        s.rx_enabled_count--;
    }
    // The entry is emptied before the record is freed, and the slot bit is cleared last, so a free
    // slot has no record behind it.
    mb::install(call.chip(), slot, nullptr);
    std::free(b);
    slot_set(s, slot, false);
    return ZV_OK;
}

} // extern "C"
