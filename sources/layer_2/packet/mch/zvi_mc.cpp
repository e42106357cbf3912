/*
 * Multichannel devices: the global record, the transmit-depth feature and
 * the devices' create, modify, enable, disable and delete (see zvi_mc.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mch/zvi_mc"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/system/zvi_modules.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_tpt.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/tdi/zvi_tdi_serial.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/mch/zvi_mc.h"
#include "zdrv_mch.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

using Dev = ZVI_mch_device;
using S = ZVI_service_ops;

// Manages HDLC and Frame Relay devices that occupy time slots on a parent's TDM line. Create
// obtains a TSAT index from the parent's module, and that index fixes the registry slot, the
// channel index and the TSAT entries used by later calls. Enable programs TMR entries shared under
// use counts and writes the slot mask, disable has the firmware release the TSAT entries, and
// delete gives the index back. Modify needs a disabled device. Chip-wide state lives in
// ZVI_mch_global, whose channel bases and transmit area must be set up before a create can
// succeed.
constexpr ZV_U32 kTdmGroup = 9;
constexpr ZV_U32 kFrMaxRxSdu = 16320;
constexpr ZV_U32 kSetupHdlc = 0x40, kSetupFr = 0x20040;
/* TSAT entry words (byte offsets). */
constexpr ZV_U32 kTsatWord0 = 0, kTsatWord4 = 4, kTsatWord8 = 8, kTsatWord12 = 12;
/* Transmit TSAT word (offset 4) bits a device sets. */
constexpr ZV_U32 kTxWholeLine = 0xC0000000u, kTxOneSlot = 0x04000000u, kTxFr = 0x01000000u;
// The union of the bits tx_bits can set, 0xFD000020. Modify clears this mask before it writes new
// bits, so a bit added to tx_bits must be added here or its old value survives a modify.
constexpr ZV_U32 kTxDeviceBits = kTxWholeLine | 1u << 29 | 1u << 28 | 1u << 27 | kTxOneSlot | kTxFr | 1u << 5;
/* Receive TSAT word (offset 8) bits. */
constexpr ZV_U32 kRxWholeLine = 0xC000u, kRxFr = 0x8u;
// The same union for rx_bits: 0xC000, 0x1000, 0x40 and 0x8 make 0xD048.
constexpr ZV_U32 kRxDeviceBits = kRxWholeLine | 1u << 12 | 1u << 6 | kRxFr;
/* The firmware's release of a TSAT entry: bit 7 of word 8 set by the host, cleared with 2-0 by the firmware. */
constexpr ZV_U32 kReleaseBit = 7, kRxReleaseBits = 0x87u, kTxReleaseBits = 0x80u;
// Marks a transmit-area entry as free: create writes it and wait_tx_free tests for it.
constexpr ZV_U32 kFreeEntry = 0x80000000u;
constexpr ZV_U32 kFirmwarePolls = 5000; /* 1 us each, the host-command bound */
/* Deleted TSAT words. */
constexpr ZV_U32 kTxDeleted = 64, kRxDeleted = 0x78000000u, kRxDeletedWhole = 0x78002800u;
/* TMR entry flags: ten2, sel2, ten1, sel1 (bits 1-4); ten2 and ten1 cleared when the last user leaves. */
constexpr ZV_U8 kTmrCasFlags = 0x1E, kTmrTenFlags = 0x0A;
/* Receive entry (64-byte HDLC RCPT entry) fields of the receive bits and values. */
constexpr ZV_U32 kRxEntryHalf36 = 36, kRxEntryWord8 = 8;
constexpr ZV_U32 kRxEntryValue[3] = {28, 30, 32};
constexpr ZV_U32 kTxParamHalf48 = 48;
// Frame Relay changes that modify_fr refuses while the device still has transmit channels.
constexpr ZV_U32 kFrTxChannelBits = ZV_MCH_FR_MODIFY_TQ_TYPES | ZV_MCH_FR_MODIFY_LOOKUP_MODE |
                                    ZV_MCH_FR_MODIFY_RX_QUEUE | ZV_MCH_FR_MODIFY_FIRST_DLCI;
// Frame Relay changes after which modify_fr must run ZVI_FrameRelayCreateRgpt again.
constexpr ZV_U32 kFrRgptBits = ZV_MCH_FR_MODIFY_LOOKUP_MODE | ZV_MCH_FR_MODIFY_N_DLCI | ZV_MCH_FR_MODIFY_FIRST_DLCI |
                               ZV_MCH_FR_MODIFY_RX_MAX_SDU | ZV_MCH_FR_MODIFY_RX_QUEUE | ZV_MCH_FR_MODIFY_CRC_TYPE;

ZVI_mch_global *global(ZV_U32 chip) { return zvi::find<zvi::slot::MchGlobal>(chip); }

ZVI_port_group *tdm_group(ZV_U32 chip)
{
    ZVI_port_group *g = zvi::find<zvi::slot::PortGroup>(chip);
    return g ? &g[kTdmGroup] : nullptr;
}

constexpr bool mch_type(ZV_U32 type) { return type == ZVI_DEV_MC_HDLC || type == ZVI_DEV_MC_FR; }

/* The multichannel record of a device entry; NULL for any other. */
Dev *device_at(const ZVI_registry_resource_entry &e)
{
    // The state and object are tested before the object is read, and the family as well as the
    // type before the cast, since other device kinds keep different records behind the same
    // registry entry type.
    if (!(e.state & ZVI_DEVICE_STATE_RECORD) || !e.object)
        return nullptr;
    auto *head = static_cast<ZVI_device_record *>(e.object);
    if (head->family != &ZVI_MchDeviceFamily || !mch_type(head->type))
        return nullptr;
    return zvi::device_record<Dev>(head);
}

/* ---- the parent, through the transparent row ---- */

ZV_status parent_of(const zvi::Site &site, ZV_U32 chip, ZV_U32 index, ZVI_mch_parent &p)
{
    // Cleared first so that a call that fails early leaves zeros and no leftover values in p.
    p = ZVI_mch_parent{};
    return zvi::module_call<&S::mch_parent>(zvi::unconfigured(site, "ZVI_MchParent", ZV_ERR_HANDLE), chip, index, &p);
}

ZV_status tsat_free(const zvi::Site &site, ZV_U32 chip, ZV_U32 parent, ZV_U32 frame_bit, ZV_U32 tsat)
{
    return zvi::module_call<&S::mch_tsat_free>(zvi::unconfigured(site, "ZVI_TransTsatFree", ZV_ERR_ZDRV), chip, parent,
                                               frame_bit, tsat);
}

uintptr_t host(const Dev &d, ZV_U32 address) { return d.host_offset + address; }
ZV_U32 load(const Dev &d, ZV_U32 address) { return zvl_be_load32(host(d, address)); }
void store(const Dev &d, ZV_U32 address, ZV_U32 value) { zvl_be_store32(host(d, address), value); }

/* ---- slots ---- */

/* The slots of the line in the parent's mode: 24, 32, or 0 for a mode without a whole line. */
ZV_U32 line_slots(const ZVI_mch_parent &p)
{
    return p.mode == ZVI_MCH_PARENT_32_SLOTS ? 32 : p.mode == ZVI_MCH_PARENT_24_SLOTS ? 24 : 0;
}

/* The device's slots, TMR information nodes and mask from a slot list.
   Slot numbers are checked before any mask is built (a shift by 32 or more
   has no value). */
ZV_status map_slots(const zvi::Site &site, ZV_U32 chip, const ZVI_mch_parent &p, ZV_U32 parent, ZV_U32 n,
                    const ZV_U32 *slots, Dev &d)
{
    const ZV_U32 whole = line_slots(p);
    // A mode without a whole line still gets a bound of 32, which keeps slot numbers within a
    // 32-bit mask.
    const ZV_U32 limit = whole ? whole : 32;
    // An empty list passes even with a null pointer; a null pointer with a nonzero count does not.
    if (n > limit || (n != 0 && !slots))
        return zvi::raise(site, ZV_ERR_MCH_SLOTS_ALLOCATION);
    for (ZV_U32 k = 0; k < n; k++)
        if (slots[k] >= limit)
            return zvi::raise(site, ZV_ERR_MCH_SLOTS_ALLOCATION);
    ZVI_tmr_info *nodes[32] = {};
    ZV_U32 count = 0, mask = 0;
    const bool whole_line = whole != 0 && n == whole;
    // A full list bypasses the module's slot mapping and takes the nodes from the parent's own
    // chain, stopping at the array's 32 places. With 24 slots the mask is the top 24 bits,
    // 0xFFFFFF00; with 32 slots it is all ones.
    if (whole_line) {
        for (ZVI_tmr_info *t = p.tmr; t && count < 32; t = t->next)
            nodes[count++] = t;
        mask = whole == 32 ? 0xFFFFFFFFu : 0xFFFFFF00u;
    } else if (ZV_status s = zvi::module_call<&S::mch_map_slots>(
                   zvi::unconfigured(site, "ZVI_MapSlotsToReg", ZV_ERR_MCH_SLOTS_ALLOCATION), chip, parent, n, slots,
                   nodes, &count, &mask);
               ZV_ERROR_P(s)) {
        return s;
    }
    // n_nodes later bounds the loops of enable and disable over the 32-place node array, so a
    // larger count must not get into the record.
    if (count > 32)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // No failure exit follows, so a rejected slot list leaves the old mapping in d untouched.
    std::memcpy(d.nodes, nodes, sizeof nodes);
    d.n_nodes = count;
    d.mask = mask;
    d.n_slots = n;
    d.whole_line = whole_line ? 1 : 0;
    return ZV_OK;
}

/* Invariant 2: no other device of the line with the same frame bit shares a slot. */
bool slots_conflict(const zvi::ChipContext &c, const Dev &d, ZV_U32 self)
{
    // Walks the registry slots of this line alone. The device's own slot is skipped: create has
    // already placed the record there, and modify passes a changed copy whose original still sits
    // in the slot with its old mask.
    for (ZV_U32 k = 0; k < ZVI_MCH_PER_LINE; k++) {
        const ZV_U32 i = ZVI_MCH_DEVICE_FIRST + ZVI_MCH_PER_LINE * d.line + k;
        const Dev *other = i == self ? nullptr : device_at(c.entry(i));
        // Devices with different frame bits may use the same slot numbers. With equal frame bits,
        // masks 0xC0000000 and 0x40000000 share one bit and conflict.
        if (other && other->frame_bit == d.frame_bit && (other->mask & d.mask) != 0)
            return true;
    }
    return false;
}

/* The device's bits of the parent's TSAT words. */
ZV_U32 tx_bits(const Dev &d)
{
    // An HDLC device with tsat_bit 1, frame_bit 1, opmode 0 and one slot gets 0x20000000,
    // 0x10000000 and 0x04000000, together 0x34000000. frame_bit and opmode must be 0 or 1, which
    // create checks, or the shifts would spill into neighbouring bits.
    ZV_U32 w = ZV_U32{d.tsat_bit & 1u} << 29 | ZV_U32{d.frame_bit} << 28 | ZV_U32{d.opmode} << 27;
    if (d.s.head.type == ZVI_DEV_MC_FR)
        w |= kTxFr;
    if (d.tsat_bit == 0)
        w |= 1u << 5;
    if (d.whole_line)
        w |= kTxWholeLine;
    if (d.frame_bit == 1 && d.n_slots == 1)
        w |= kTxOneSlot;
    return w;
}
ZV_U32 rx_bits(const Dev &d)
{
    // A Frame Relay device on a whole line with opmode 1 and frame_bit 1 gets 0x40, 0x1000, 0x8
    // and 0xC000, together 0xD048.
    ZV_U32 w = ZV_U32{d.opmode} << 6 | ZV_U32{d.frame_bit} << 12;
    if (d.s.head.type == ZVI_DEV_MC_FR)
        w |= kRxFr;
    if (d.whole_line)
        w |= kRxWholeLine;
    return w;
}

ZVI_qnode_record *rx_queue(ZV_U32 chip, ZV_handle q)
{
    // The handle must name a queue node of the same chip, because just its index is used for the
    // lookup below.
    if (zvi::handle_class(q) != ZVI_HANDLE_QNODE || zvi::handle_chip(q) != chip)
        return nullptr;
    ZVI_qnode_record *node = zvi::ChipContext::of(chip).find<zvi::slot::QNode>(zvi::handle_index(q));
    // The node must be in use and of one of the two kinds accepted for Frame Relay receive;
    // anything else gives null, which the callers report as ZV_ERR_FR_RX_QUEUE.
    if (!node || !(node->in_use & ZVI_QNODE_IN_USE) ||
        (node->kind != ZVI_QNODE_KIND_IW && node->kind != ZVI_QNODE_KIND_FR_HOST))
        return nullptr;
    return node;
}

/* The DLCI lookup of a Frame Relay device (lookup mode, table size). */
ZV_status fr_lookup(const zvi::Site &site, const ZVI_mch_parent &p, const Dev &current, ZV_U32 mode, ZV_U16 n_dlci,
                    ZV_U16 first, Dev &d)
{
    // Rejected input returns before d is written. current supplies the TSAT index and may be the
    // same object as d.
    if (mode == ZVI_FR_LOOKUP_DIRECT) {
        if (p.table_forbidden)
            return zvi::raise(site, ZV_ERR_FR_RANGE_LOOKUP_NOT_ALLOWED);
        // Zero entries, more entries than one device's share, or a parent without a table are all
        // refused.
        if (n_dlci == 0 || n_dlci > p.dlci_entries || p.dlci_bus == 0)
            return zvi::raise(site, ZV_ERR_FR_N_DLCI_INVALID);
        // The parent's table is cut into equal shares by TSAT index, with 2 bytes per entry. With
        // 1024 entries a share is 2048 bytes, and TSAT index 2 starts at byte 4096.
        const ZV_U32 bytes = 2 * p.dlci_entries;
        d.s.lookup_bus = p.dlci_bus + current.tsat * bytes;
        d.s.lookup_host = p.dlci_host + uintptr_t{current.tsat} * bytes;
        d.s.lookup_size = n_dlci;
        d.s.lookup_base = first;
        // The full share is cleared, not just n_dlci entries, so nothing from an earlier user or a
        // larger size stays. A modify that comes through here therefore also empties the device's
        // table.
        for (ZV_U32 k = 0; k < p.dlci_entries; k++)
            zvl_be_store16(d.s.lookup_host + 2 * uintptr_t{k}, 0);
    } else if (mode == ZVI_FR_LOOKUP_HASH) {
        // The hash table is the parent's own and is not divided by TSAT index, so it is not
        // cleared here.
        d.s.lookup_bus = p.hash_bus, d.s.lookup_host = p.hash_host;
        d.s.lookup_size = static_cast<ZV_U16>(p.hash_size);
        d.s.lookup_base = first;
    } else if (mode == ZVI_FR_LOOKUP_SINGLE) {
        // This mode has no table, so the fields of an earlier mode are wiped.
        d.s.lookup_bus = 0, d.s.lookup_host = 0, d.s.lookup_size = 0, d.s.lookup_base = 0;
    } else {
        return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
    }
    d.s.lookup_mode = static_cast<ZV_U8>(mode);
    d.n_dlci = mode == ZVI_FR_LOOKUP_DIRECT ? n_dlci : 0;
    return ZV_OK;
}

/* ---- create ---- */

/* What a create that fails after taking its TSAT index puts back (invariant 1). */
struct CreateUndo {
    // Held by reference, so the guard must not outlive the caller's site.
    const zvi::Site &site;
    ZV_U32 chip, parent, frame_bit, tsat;
    ZVI_registry_resource_entry *entry = nullptr;
    Dev *record = nullptr;
    // A zero address means that the word has not been changed and must not be restored.
    uintptr_t tx_word = 0, rx_word = 0;
    ZV_U32 tx_saved = 0, rx_saved = 0;
    bool done = false;
    ~CreateUndo()
    {
        if (done)
            return;
        // The TSAT words go back while the index is still held, and the registry slot is emptied
        // before the record is freed, so no entry points to freed memory. Releasing the index
        // comes last, once nothing of this device remains.
        if (tx_word)
            zvl_be_store32(tx_word, tx_saved);
        if (rx_word)
            zvl_be_store32(rx_word, rx_saved);
        if (entry) {
            entry->object = nullptr;
            entry->state = 0;
            entry->word0 = 0;
        }
        // Still null if the create failed before its allocation, which free accepts.
        std::free(record);
        (void)tsat_free(site, chip, parent, frame_bit, tsat);
    }
};

/* The two kinds' common leading fields. */
struct Common {
    ZV_U32 n_slots;
    const ZV_U32 *slots;
    ZV_U8 frame_bit, opmode, tsat_bit;
};
Common common_of(ZV_U32 type, const void *config)
{
    // The type selects the struct that config is read as, so it must match what the caller passed;
    // any type other than Frame Relay is read as HDLC.
    if (type == ZVI_DEV_MC_FR) {
        const auto &c = *static_cast<const ZV_device_mc_fr *>(config);
        return {c.n_slots, c.slots, c.frame_bit, c.opmode, c.tsat_bit};
    }
    const auto &c = *static_cast<const ZV_device_mc_hdlc *>(config);
    return {c.n_slots, c.slots, c.frame_bit, c.opmode, c.tsat_bit};
}


/* Step 8: an HDLC device's fields. */
ZV_status fill_hdlc(const zvi::Site &site, ZV_U32 chip, const ZVI_mch_parent &p, const ZV_device_mc_hdlc &c, ZV_U32 v,
                    Dev &d)
{
    // tx_mode becomes the flow mode, which has just the values 0 and 1 here.
    if (c.tx_mode > 1)
        return zvi::raise(site, ZV_ERR_CONFIG);
    d.s.head.type = ZVI_DEV_MC_HDLC;
    d.s.head.flow_mode = c.tx_mode;
    d.s.tx_max_sdu = p.max_sdu;
    d.s.tx_stats = c.tx_bit & 1u;
    d.s.rx_stats = c.rx_bit_a & 1u;
    d.s.device_byte = c.rx_bit_b & 1u;
    for (ZV_U32 k = 0; k < 3; k++)
        d.s.rx_value[k] = c.rx_value[k];
    std::memcpy(d.tq_types, c.tq_types, sizeof d.tq_types);
    return ZVI_HdlcDeviceClearStatistics(chip, v, kTdmGroup, &d.s.head);
}

/* Step 9: a Frame Relay device's fields. */
ZV_status fill_fr(const zvi::Site &site, ZV_U32 chip, const ZVI_mch_parent &p, const ZV_device_mc_fr &c, ZV_U32 v,
                  Dev &d)
{
    d.s.head.type = ZVI_DEV_MC_FR;
    d.s.head.flow_mode = 1;
    d.s.tx_max_sdu = p.max_sdu;
    d.s.tx_stats = c.tx_bit & 1u;
    d.s.rx_stats = c.rx_bit & 1u;
    d.s.crc_type = c.crc_type;
    d.s.fr_option = c.device_byte;
    // Zero is the one channel mode accepted. Fields already written need no cleanup, as a failing
    // create drops the whole record.
    if (c.ch_opmode != 0)
        return zvi::raise(site, ZV_ERR_FRCH_OPMODE_INVALID);
    d.ch_opmode = c.ch_opmode;
    if (c.header_type > 1)
        return zvi::raise(site, ZV_ERR_FRCH_HEADER_TYPE_INVALID);
    d.s.header_type = c.header_type;
    // The record is both source and target here; its tsat is already set and selects the share of
    // the DLCI table.
    if (ZV_status s = fr_lookup(site, p, d, c.lookup_mode, c.n_dlci, c.first_dlci, d); ZV_ERROR_P(s))
        return s;
    if (c.rx_max_sdu > kFrMaxRxSdu)
        return zvi::raise(site, ZV_ERR_FR_MAX_SDU_TOO_LARGE);
    d.s.rx_max_sdu = c.rx_max_sdu;
    // The handle is stored only after its node has been checked.
    if (!rx_queue(chip, c.rx_queue))
        return zvi::raise(site, ZV_ERR_FR_RX_QUEUE);
    d.s.rx_qnode = c.rx_queue;
    std::memcpy(d.tq_types, c.tq_types, sizeof d.tq_types);
    return ZVI_FrDeviceClearStatistics(chip, v, kTdmGroup, &d.s.head);
}

ZV_handle family_create(const ZVI_device_create_args *a) { return ZVI_MchDeviceCreate(a->port, a->type, a->config); }

/* ---- enable, disable ---- */

/* Polls a word until `bits` are clear, at most the host-command bound. */
bool wait_clear(uintptr_t at, ZV_U32 bits)
{
    // Up to 5000 rounds with a 1 us delay bound the wait, so firmware that never answers cannot
    // hang the caller.
    for (ZV_U32 poll = 0; poll < kFirmwarePolls; poll++) {
        if ((zvl_be_load32(at) & bits) == 0)
            return true;
        (void)ZVL_Delay(1);
    }
    // Reads once more, so bits cleared during the last delay still count as success.
    return (zvl_be_load32(at) & bits) == 0;
}

/* Polls until the channel's transmit-area entries are all free again. */
bool wait_tx_free(const ZVI_mch_global &g, const Dev &d)
{
    // Without a transmit area there are no entries to wait for.
    if (!g.tx_area)
        return true;
    const uintptr_t base = g.tx_area + uintptr_t{d.s.head.phy} * ZVI_MCH_AREA_BYTES;
    // A round looks at the channel's first depth entries and stops at the first one still busy.
    // The test comes before the limit, so entries freed during the last delay are still seen.
    for (ZV_U32 poll = 0;; poll++) {
        bool free = true;
        for (ZV_U32 k = 0; k < g.depth && free; k++)
            free = (zvl_be_load32(base + k * ZVI_MCH_TX_ENTRY_BYTES) & kFreeEntry) != 0;
        if (free)
            return true;
        if (poll >= kFirmwarePolls)
            return false;
        (void)ZVL_Delay(1);
    }
}

/* The TDM port record of the device's line; NULL when the port is gone. */
ZVI_tdi_port_record *port_of(ZV_U32 chip, const Dev &d)
{
    return ZVI_TdiPortRecord(chip, zvi::handle_index(d.s.head.port));
}

/* The firmware's release of one TSAT entry: word 12 cleared, bit 7 of word 8
   set atomically, then bits `bits` of word 8 waited for. */
ZV_status release_tsat(const zvi::Site &site, ZV_U32 chip, const Dev &d, ZV_U32 entry, ZV_U32 bits)
{
    // Word 12 must be cleared before the release bit is set, as the firmware may act on the entry
    // from then on.
    store(d, entry + kTsatWord12, 0);
    // The firmware clears bits in this same word, so a plain load and store from the host could
    // overwrite its change.
    if (ZV_status s = ZVI_ZmmAtomicBitSet(chip, d.mem_bus, kReleaseBit, entry + kTsatWord8); ZV_ERROR_P(s))
        return s;
    if (!wait_clear(host(d, entry + kTsatWord8), bits))
        return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED_BY_DPS);
    return ZV_OK;
}

ZV_status family_enable(const ZVI_device_ref *ref, ZV_U32 direction)
{
    return ZVI_MchDeviceEnable(ref->chip, zvi::device_record<Dev>(ref->record), direction);
}
ZV_status family_disable(const ZVI_device_ref *ref, ZV_U32 direction)
{
    return ZVI_MchDeviceDisable(ref->chip, zvi::device_record<Dev>(ref->record), direction);
}
ZV_status family_remove(const ZVI_device_ref *ref)
{
    return ZVI_MchDeviceDelete(ref->chip, ref->entry, zvi::device_record<Dev>(ref->record));
}
ZV_status family_modify(const ZVI_device_ref *ref, ZV_U32 mask, void *config)
{
    return ZVI_MchDeviceModify(ref->handle, mask, config);
}

/* ---- modify ---- */

/* Each existing transmit channel of the device with its FTD's host address. */
template <typename F> void each_tx_channel(ZV_U32 chip, const Dev &d, F f)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    const ZVI_channel_block &tx = c.block().tx_channels;
    if (!tx.slots || !map)
        return;
    for (ZV_U32 i = 0; i < tx.count; i++) {
        const ZVI_channel_record &r = tx.slots[i].record;
        // Channels refer to their device by the handle kept in the record head, not by the class 2
        // handle that create returns.
        if (!(r.state & ZVI_CH_STATE_EXISTS) || r.device != d.s.head.handle)
            continue;
        const ZV_U32 ftd = r.ftd_set[ZVI_CH_FTD_PKT].ftd;
        // 0 and 0xFFFFFFFF are not taken as entry addresses, so such a channel is passed over.
        if (ftd != 0 && ftd != 0xFFFFFFFFu)
            f(ZVI_MemoryOffsetOfVirtualBus(map, ZVI_FTD_VBUS) + ftd);
    }
}

void set_bit16(uintptr_t at, ZV_U32 bit, ZV_U32 value)
{
    // Leaves the other 15 bits alone: setting bit 3 of 0x0010 gives 0x0018. Values are cut to
    // their lowest bit.
    zvl_be_store16(at, static_cast<ZV_U16>((zvl_be_load16(at) & ~(1u << bit)) | (value & 1u) << bit));
}

ZV_status modify_hdlc(const zvi::Site &site, ZV_U32 chip, Dev &d, ZV_U32 mask, const ZV_device_mc_hdlc &c)
{
    ZVI_port_group *g = tdm_group(chip);
    const ZV_U32 v = d.s.head.phy;
    // Comes first because the transmit-bit step below picks its target by the flow mode set here.
    if (mask & ZV_MCH_HDLC_MODIFY_TX_MODE) {
        if (c.tx_mode > 1 || !g)
            return zvi::raise(site, ZV_ERR_CONFIG);
        // Queue types matter in flow mode 1 alone, as in create. They are copied before the mode
        // changes, so a rejected list keeps the old mode.
        if (c.tx_mode == 1)
            if (ZV_status s = ZVI_PktTqTypeCopy(c.tq_types, &d.s.head); ZV_ERROR_P(s))
                return s;
        d.s.head.flow_mode = c.tx_mode;
        if (ZV_status s = ZVI_PktDeviceSetup(chip, g, v, kSetupHdlc, &d.s.head); ZV_ERROR_P(s))
            return s;
    }
    if (mask & ZV_MCH_HDLC_MODIFY_TX_BIT) {
        d.s.tx_stats = c.tx_bit & 1u;
        // In flow mode 1 the bit sits in the entry of each transmit channel; otherwise the device
        // has one 64-byte entry at its channel index. If no entry is found, just the record
        // changes.
        if (d.s.head.flow_mode == 1)
            each_tx_channel(chip, d, [&](uintptr_t e) { set_bit16(e + kTxParamHalf48, 3, d.s.tx_stats); });
        else if (const uintptr_t e = g ? zvi::table_entry(ZVI_pg_table{g->gtcpt_pkt_bus, g->gtcpt_pkt,
                                                                       g->gtcpt_pkt_entries},
                                                          v, 64)
                                       : 0)
            set_bit16(e + kTxParamHalf48, 3, d.s.tx_stats);
    }
    const ZVI_serial_group *t = zvi::serial::group_tables(chip, kTdmGroup);
    // Zero when no receive channel exists or the entry is absent. The receive steps below then
    // update the record alone.
    const uintptr_t rx = d.s.rx_channel != ZVI_SERIAL_NO_CHANNEL && t
                             ? zvi::table_entry(t->hdlc_rcpt, v, ZVI_HDLC_RCPT_BYTES)
                             : 0;
    if (mask & ZV_MCH_HDLC_MODIFY_RX_BIT_B) {
        d.s.device_byte = c.rx_bit_b & 1u;
        if (rx)
            zvl_be_store32(rx + kRxEntryWord8,
                           (zvl_be_load32(rx + kRxEntryWord8) & ~(1u << 20)) | ZV_U32{d.s.device_byte} << 20);
    }
    if (mask & ZV_MCH_HDLC_MODIFY_RX_BIT_A) {
        d.s.rx_stats = c.rx_bit_a & 1u;
        if (rx)
            set_bit16(rx + kRxEntryHalf36, 3, d.s.rx_stats);
    }
    constexpr ZV_U32 kValueBits[3] = {ZV_MCH_HDLC_MODIFY_RX_VALUE1, ZV_MCH_HDLC_MODIFY_RX_VALUE2,
                                      ZV_MCH_HDLC_MODIFY_RX_VALUE3};
    // The three values have separate mask bits and sit in 16-bit fields at bytes 28, 30 and 32 of
    // the receive entry.
    for (ZV_U32 k = 0; k < 3; k++)
        if (mask & kValueBits[k]) {
            d.s.rx_value[k] = c.rx_value[k];
            if (rx)
                zvl_be_store16(rx + kRxEntryValue[k], c.rx_value[k]);
        }
    return ZV_OK;
}

ZV_status modify_fr(const zvi::Site &site, ZV_U32 chip, const ZVI_mch_parent &p, Dev &d, ZV_U32 mask,
                    const ZV_device_mc_fr &c)
{
    // Tested before anything is written, so this refusal leaves the device as it was. Later
    // failures can leave earlier steps of the same mask applied.
    if ((mask & kFrTxChannelBits) && d.s.head.tx_channels != 0)
        return zvi::raise(site, ZV_ERR_DEV_MOD_TX_CHANNELS_NOT_DELETED);
    if (mask & ZV_MCH_FR_MODIFY_CRC_TYPE) {
        // Stricter than the test above: no channel of either direction may exist when the CRC type
        // changes.
        if (d.s.head.channels != 0)
            return zvi::raise(site, ZV_ERR_CHANNEL_NOT_DELETED);
        if (c.crc_type > 1)
            return zvi::raise(site, ZV_ERR_FR_CRCTYPE);
        d.s.crc_type = c.crc_type;
    }
    if (mask & ZV_MCH_FR_MODIFY_TX_BIT) {
        d.s.tx_stats = c.tx_bit & 1u;
        each_tx_channel(chip, d, [&](uintptr_t e) { set_bit16(e + kTxParamHalf48, 4, d.s.tx_stats); });
    }
    if (mask & ZV_MCH_FR_MODIFY_TQ_TYPES)
        if (ZV_status s = ZVI_PktTqTypeCopy(c.tq_types, &d.s.head); ZV_ERROR_P(s))
            return s;
    if (mask & ZV_MCH_FR_MODIFY_RX_QUEUE) {
        if (!rx_queue(chip, c.rx_queue))
            return zvi::raise(site, ZV_ERR_FR_RX_QUEUE);
        d.s.rx_qnode = c.rx_queue;
    }
    if (mask & ZV_MCH_FR_MODIFY_RX_MAX_SDU) {
        if (c.rx_max_sdu > kFrMaxRxSdu)
            return zvi::raise(site, ZV_ERR_FR_MAX_SDU_TOO_LARGE);
        d.s.rx_max_sdu = c.rx_max_sdu;
    }
    if (mask & ZV_MCH_FR_MODIFY_LOOKUP_MODE) {
        // A new mode takes its table size and first DLCI from config together, whether or not
        // their own mask bits are set.
        if (ZV_status s = fr_lookup(site, p, d, c.lookup_mode, c.n_dlci, c.first_dlci, d); ZV_ERROR_P(s))
            return s;
    } else {
        if (mask & ZV_MCH_FR_MODIFY_N_DLCI) {
            if (d.s.lookup_mode != ZVI_FR_LOOKUP_DIRECT)
                return zvi::raise(site, ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED);
            // Keeps the current first DLCI while the size changes; a new first DLCI in the same
            // mask is applied afterwards.
            if (ZV_status s = fr_lookup(site, p, d, ZVI_FR_LOOKUP_DIRECT, c.n_dlci, static_cast<ZV_U16>(d.s.lookup_base),
                                        d);
                ZV_ERROR_P(s))
                return s;
        }
        if (mask & ZV_MCH_FR_MODIFY_FIRST_DLCI) {
            // Single mode uses no lookup base, so there is nothing to change.
            if (d.s.lookup_mode == ZVI_FR_LOOKUP_SINGLE)
                return zvi::raise(site, ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED);
            d.s.lookup_base = c.first_dlci;
        }
    }
    // Runs last so that it is given the record with all changes of this call in place.
    if (mask & kFrRgptBits)
        if (ZVI_port_group *g = tdm_group(chip))
            if (ZV_status s = ZVI_FrameRelayCreateRgpt(&d.s.head, g, d.s.head.phy); ZV_ERROR_P(s))
                return s;
    return ZV_OK;
}

/* A multichannel device's counters sit at its channel index in the TDM
   lines' tables: Frame Relay ones for a Frame Relay device, HDLC ones else,
   whose second entry is its parent line's. */
ZV_status family_statistics(const ZVI_device_ref *ref, void *out)
{
    const ZVI_mch_device &d = *zvi::device_record<ZVI_mch_device>(ref->record);
    const ZV_U32 v = d.s.head.phy;
    // v serves as both entry numbers for Frame Relay, while HDLC takes the parent line's number as
    // the second.
    return d.s.head.type == ZVI_DEV_MC_FR ? ZVI_TdiFrStatistics(ref->chip, v, v, out)
                                          : ZVI_TdiHdlcStatistics(ref->chip, v, d.line, out);
}

} // namespace

extern "C" {

// The address of this table is also the mark by which device_at recognises a multichannel record.
// Alloc and commit are null because create builds the complete device in one call.
const ZVI_device_family ZVI_MchDeviceFamily = {
    .name = "multichannel HDLC and Frame Relay",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_DEVICE),
    .types = ZVI_TYPE_BIT(ZVI_DEV_MC_HDLC) | ZVI_TYPE_BIT(ZVI_DEV_MC_FR),
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = ZVI_DEVICE_COMMIT_NONE,
    .record_size = sizeof(ZVI_mch_device),
    .create = family_create,
    .alloc = nullptr,
    .commit = nullptr,
    .enable = family_enable,
    .disable = family_disable,
    .modify = family_modify,
    .remove = family_remove,
    .statistics = family_statistics,
    .statistics_reset = nullptr,
    .flush = ZVI_DeviceFlushMultichannel,
    .count = nullptr,
    .display = nullptr,
    .channel_create = nullptr,
    .channel_allocate = nullptr,
    .rate_limit = nullptr,
    .phy = nullptr,
    .record_of = nullptr,
};

ZV_status ZVI_SysMchGlobalInit(ZV_U32 chip)
{
    auto *g = static_cast<ZVI_mch_global *>(ZVI_SysRecordInstall(chip, ZVI_RES_MCH_GLOBAL, sizeof(ZVI_mch_global)));
    if (!g)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    // Zeroing leaves area_channels at 0, so creates fail until the channel area has been set up.
    std::memset(static_cast<void *>(g), 0, sizeof *g);
    g->depth = ZVI_MCH_DEPTH_DEFAULT;
    g->channel_create = ZVI_PktChannelCreate;
    // -1 marks a line without channels; 0 cannot serve, since it is a valid base that create
    // accepts.
    for (ZV_S32 &b : g->line_base)
        b = -1;
    g->tgu_request[0] = g->tgu_request[1] = 0xFF;
    return ZV_OK;
}

ZV_status ZVI_FeatureInitMcTxFifo(ZV_U32 chip, ZV_U32, void *record)
{
    ZVI_mch_global *g = global(zvi::handle_chip(chip));
    const auto *r = static_cast<const ZV_feature_mchdlc_tx_fifo *>(record);
    // Depth may be 2, 3 or 4. Create marks that many transmit entries free and disable waits for
    // the same number, so it should be settled before devices exist: entries added later were
    // never marked by create.
    if (!g || !r || r->depth < 2 || r->depth > 4)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    g->depth = r->depth;
    return ZV_OK;
}

ZV_U32 ZVI_MchInitialized(ZV_U32 chip)
{
    const ZVI_mch_global *g = global(chip);
    // Channels in one direction are enough to count as initialized.
    return g && (g->tx_channels || g->rx_channels) ? 1 : 0;
}

void ZVI_MchPhyAdditions(ZV_U32 chip, ZV_U16 *tx, ZV_U16 *rx)
{
    const ZVI_mch_global *g = global(chip);
    if (!g)
        return;
    // Adds to the caller's count instead of replacing it, and a null pointer skips that direction.
    // A transmit count of 100 with 32 multichannel channels becomes 132.
    if (tx && g->tx_channels)
        *tx = static_cast<ZV_U16>(*tx + g->tx_channels);
    if (rx && g->rx_channels)
        *rx = static_cast<ZV_U16>(*rx + g->rx_channels);
}

ZV_handle ZVI_MchDeviceHandleCreate(ZV_U32 chip, ZV_U32 index, ZV_U32 kind)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    // The range test must precede the entry access. Failures come back as an error value in the
    // handle type, so callers have to test the result.
    const Dev *d = c && index >= ZVI_MCH_DEVICE_FIRST && index <= ZVI_MCH_DEVICE_LAST ? device_at(c.entry(index))
                                                                                       : nullptr;
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    // Kind 1 asks for the device's own handle; any other kind yields the parent's.
    if (kind == 1)
        return zvi::handle_make(ZVI_HANDLE_DEVICE_2, d->s.head.type, chip, index);
    return d->parent;
}

ZV_handle ZVI_MchDeviceCreate(ZV_handle parent, ZV_U32 type, void *config)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(parent, zvi::class_set(ZVI_HANDLE_DEVICE));
    const zvi::ChipContext c = h ? zvi::ChipContext::of(h->chip) : zvi::ChipContext{};
    if (!h || !c || !zvi::device::record(c, *h))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!config || !mch_type(type))
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 chip = h->chip;
    ZVI_mch_parent p;
    if (ZV_status s = parent_of(site, chip, h->index, p); ZV_ERROR_P(s))
        return s;
    // A line whose port has ttm_copy set takes no multichannel devices. A missing port record does
    // not stop the create here.
    if (const ZVI_tdi_port_record *port = ZVI_TdiPortRecord(chip, zvi::handle_index(p.port)); port && port->ttm_copy)
        return zvi::raise(site, ZV_ERR_MCH_TDM_FRAMEMODE_NOT_FRAMED);
    const Common k = common_of(type, config);
    if (k.frame_bit > 1)
        return zvi::raise(site, ZV_ERR_MCH_FRAME_INVALID);
    if (k.opmode > 1)
        return zvi::raise(site, ZV_ERR_MCH_OPMODE_INVALID);
    // The line number is bounded before it indexes line_base or enters the registry index.
    ZVI_mch_global *g = global(chip);
    ZVI_port_group *group = tdm_group(chip);
    if (!g || !group || p.line >= ZVI_MCH_LINES)
        return zvi::raise(site, ZV_ERR_ZDRV);

    /* 3. The TSAT index; from here on every failure puts everything back. */
    ZV_U32 tsat = 0;
    if (ZV_status s = zvi::module_call<&S::mch_tsat_get>(
            zvi::unconfigured(site, "ZVI_TransTsatGet", ZV_ERR_NO_FREE_CHANNEL), chip, h->index, ZV_U32{k.frame_bit},
            &tsat);
        ZV_ERROR_P(s))
        return s;
    // Armed before the index is even range-checked, so that a value refused below is given back
    // too.
    CreateUndo undo{site, chip, h->index, k.frame_bit, tsat};
    if (tsat >= ZVI_MCH_PER_LINE)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 index = ZVI_MCH_DEVICE_FIRST + ZVI_MCH_PER_LINE * p.line + tsat;
    ZVI_registry_resource_entry &e = c.entry(index);
    // The guard does not know the slot yet, so this refusal leaves the device already living there
    // intact.
    if (e.state & ZVI_DEVICE_STATE_RECORD)
        return zvi::raise(site, ZV_ERR_DUPLICATE);

    /* 4. The record, in the slot. */
    auto *d = static_cast<Dev *>(ZVI_dirty_malloc(sizeof(Dev)));
    if (!d)
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    // Handed to the guard at once; from here the guard frees the record on failure.
    undo.record = d;
    e.object = d;
    e.word0 = 0;
    e.state = ZVI_DEVICE_STATE_RECORD;
    undo.entry = &e;
    d->s.head.type = static_cast<ZV_U16>(type);
    d->s.head.family = &ZVI_MchDeviceFamily;
    d->s.head.port = p.port;
    d->s.head.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_TDI_PKT, chip, index);
    // After the clear above a channel field would read as 0, so the marker is set explicitly.
    // Enable and modify test for it to learn whether a receive channel exists.
    d->s.rx_channel = d->s.tx_channel = ZVI_SERIAL_NO_CHANNEL;
    d->parent = parent;
    d->parent_index = h->index;
    d->line = p.line;
    d->tsat = tsat;
    d->tx_tsat = p.tx_tsat + tsat * ZVI_MCH_TSAT_BYTES;
    d->rx_tsat = p.rx_tsat + tsat * ZVI_MCH_TSAT_BYTES;
    d->host_offset = p.host_offset;
    d->mem_bus = p.mem_bus;
    d->frame_bit = k.frame_bit;
    d->opmode = k.opmode;
    d->tsat_bit = k.tsat_bit;

    /* 5, 6. Slots. */
    if (ZV_status s = map_slots(site, chip, p, h->index, k.n_slots, k.slots, *d); ZV_ERROR_P(s))
        return s;
    // The index of this very device is passed so that it is not compared with itself.
    if (slots_conflict(c, *d, index))
        return zvi::raise(site, ZV_ERR_MCH_SLOTS_CONFLICT);

    /* 7. The channel index and the parent's TSAT words. */
    const ZV_S32 base = g->line_base[p.line];
    // Base 64 with TSAT index 3 gives channel 67. A base of -1 wraps in the cast, but the sign of
    // base itself is tested before v is used.
    const ZV_U32 v = static_cast<ZV_U32>(base) + tsat;
    if (base < 0 || v >= g->area_channels)
        return zvi::raise(site, ZV_ERR_ZDRV);
    d->s.head.phy = v;
    if (p.tx_channels) {
        if (!g->tx_area)
            return zvi::raise(site, ZV_ERR_ZDRV);
        // Address and old value are recorded before the store, so the guard can put the word back
        // if a later step fails.
        undo.tx_word = host(*d, d->tx_tsat + kTsatWord4);
        undo.tx_saved = zvl_be_load32(undo.tx_word);
        // The bits are ORed in, so what the word already holds for the parent stays.
        zvl_be_store32(undo.tx_word, undo.tx_saved | tx_bits(*d));
        // Entries start out free; otherwise a disable before the first transmission could wait on
        // leftover contents until it times out.
        for (ZV_U32 n = 0; n < g->depth; n++)
            zvl_be_store32(g->tx_area + uintptr_t{v} * ZVI_MCH_AREA_BYTES + n * ZVI_MCH_TX_ENTRY_BYTES, kFreeEntry);
    }
    if (p.rx_channels) {
        undo.rx_word = host(*d, d->rx_tsat + kTsatWord8);
        undo.rx_saved = zvl_be_load32(undo.rx_word);
        zvl_be_store32(undo.rx_word, undo.rx_saved | rx_bits(*d));
    }

    /* 8, 9. The protocol's fields. */
    const ZV_status filled =
        type == ZVI_DEV_MC_HDLC ? fill_hdlc(site, chip, p, *static_cast<const ZV_device_mc_hdlc *>(config), v, *d)
                                : fill_fr(site, chip, p, *static_cast<const ZV_device_mc_fr *>(config), v, *d);
    if (ZV_ERROR_P(filled))
        return filled;

    /* 10. The transmit queue types and the group's entries. */
    if (p.tx_channels && d->s.head.flow_mode == 1)
        if (ZV_status s = ZVI_PktTqTypeCopy(d->tq_types, &d->s.head); ZV_ERROR_P(s))
            return s;
    // Comes after the channel index, flow mode and queue types are in the record, because the
    // setup is given the record head.
    if (ZV_status s = ZVI_PktDeviceSetup(chip, group, v, type == ZVI_DEV_MC_FR ? kSetupFr : kSetupHdlc, &d->s.head);
        ZV_ERROR_P(s))
        return s;

    /* 11. Created. */
    e.state = ZVI_DEVICE_STATE_NEW;
    // Must follow the last step that can fail, since from now on the guard undoes nothing.
    undo.done = true;
    // The caller gets a class 2 handle carrying the device type, the form modify decodes; the
    // record head keeps a different one for its channels.
    return zvi::handle_make(ZVI_HANDLE_DEVICE_2, type, chip, index);
}

ZV_status ZVI_MchDeviceModify(ZV_handle device, ZV_U32 mask, void *config)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE_2));
    const zvi::ChipContext c = h ? zvi::ChipContext::of(h->chip) : zvi::ChipContext{};
    Dev *d = c && h->index >= ZVI_MCH_DEVICE_FIRST && h->index <= ZVI_MCH_DEVICE_LAST ? device_at(c.entry(h->index))
                                                                                      : nullptr;
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    // Enable counts uses on the nodes listed in the record and disable takes them off again.
    // Swapping the nodes in between would make disable release the wrong ones.
    if (c.entry(h->index).state & ZVI_DEVICE_STATE_ENABLED)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 chip = h->chip, type = d->s.head.type;
    const Common k = common_of(type, config);
    ZVI_mch_parent p;
    if (ZV_status s = parent_of(site, chip, d->parent_index, p); ZV_ERROR_P(s))
        return s;
    if (mask & ZV_MCH_MODIFY_SLOTS) {
        // Slots are mapped in a copy, so a bad list or a conflict leaves the device with its old
        // slots.
        Dev next = *d;
        if (ZV_status s = map_slots(site, chip, p, d->parent_index, k.n_slots, k.slots, next); ZV_ERROR_P(s))
            return s;
        if (slots_conflict(c, next, h->index))
            return zvi::raise(site, ZV_ERR_MCH_SLOTS_CONFLICT);
        // Just the slot fields are taken over from the copy.
        std::memcpy(d->nodes, next.nodes, sizeof d->nodes);
        d->n_nodes = next.n_nodes, d->mask = next.mask, d->n_slots = next.n_slots, d->whole_line = next.whole_line;
    }
    if (mask & ZV_MCH_MODIFY_OPMODE) {
        if (k.opmode > 1)
            return zvi::raise(site, ZV_ERR_MCH_OPMODE_INVALID);
        d->opmode = k.opmode;
    }
    if (mask & ZV_MCH_MODIFY_TSAT_BIT)
        d->tsat_bit = k.tsat_bit;
    // These three settings share the same TSAT words, so one rewrite covers them. The old device
    // bits are cleared first: going from a whole line to one slot must drop the whole-line bits,
    // while bits outside the masks belong to others and stay.
    if (mask & (ZV_MCH_MODIFY_SLOTS | ZV_MCH_MODIFY_OPMODE | ZV_MCH_MODIFY_TSAT_BIT)) {
        if (p.tx_channels)
            store(*d, d->tx_tsat + kTsatWord4, (load(*d, d->tx_tsat + kTsatWord4) & ~kTxDeviceBits) | tx_bits(*d));
        if (p.rx_channels)
            store(*d, d->rx_tsat + kTsatWord8, (load(*d, d->rx_tsat + kTsatWord8) & ~kRxDeviceBits) | rx_bits(*d));
    }
    if (type == ZVI_DEV_MC_HDLC)
        return modify_hdlc(site, chip, *d, mask, *static_cast<const ZV_device_mc_hdlc *>(config));
    return modify_fr(site, chip, p, *d, mask, *static_cast<const ZV_device_mc_fr *>(config));
}

ZV_status ZVI_MchDeviceEnable(ZV_U32 chip, ZVI_mch_device *d, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    if (!d || direction > 2)
        return zvi::raise(site, ZV_ERR_DEVICE);
    // Direction 0 is receive, 1 is transmit and 2 is both.
    const bool tx = direction != 0, rx = direction != 1;
    // HDLC needs its receive channel first; Frame Relay devices are not held to this.
    if (rx && d->s.head.type == ZVI_DEV_MC_HDLC && d->s.rx_channel == ZVI_SERIAL_NO_CHANNEL)
        return zvi::raise(site, ZV_ERR_PKT_RX_CHANNEL_UNINITIALIZED);
    if (tx) {
        ZVI_tdi_port_record *port = port_of(chip, *d);
        if (!port)
            return zvi::raise(site, ZV_ERR_PORT);
        ZVI_mch_parent p;
        if (ZV_ERROR_P(parent_of(site, chip, d->parent_index, p)))
            return zvi::raise(site, ZV_ERR_DEVICE);
        for (ZV_U32 k = 0; k < d->n_nodes; k++) {
            ZVI_tmr_info *node = d->nodes[k];
            if (!node || node->tmr >= ZVI_TMR_ENTRIES)
                return zvi::raise(site, ZV_ERR_ZDRV);
            // Only the first user programs the TMR entry; later users find it set and are just
            // counted.
            if (node->uses == 0) {
                ZVI_tmr_entry &t = port->tmr[node->tmr];
                t.protocol = ZVI_TDI_PROTO_TRANS;
                if (p.cas)
                    t.flags |= kTmrCasFlags;
                if (ZV_status s = ZVI_HwTdiWriteTmrSlot(chip, d->line, port, node->tmr); ZV_ERROR_P(s))
                    return s;
            }
        }
        // Counted in a second pass, after all nodes have been checked and written, so a failure
        // above leaves the use counts unchanged.
        for (ZV_U32 k = 0; k < d->n_nodes; k++)
            d->nodes[k]->uses++;
        // The mask is written after the TMR entries, so the channel gets its slots once they are
        // programmed.
        store(*d, d->tx_tsat + kTsatWord0, d->mask);
    }
    if (rx)
        store(*d, d->rx_tsat + kTsatWord0, d->mask);
    return ZV_OK;
}

ZV_status ZVI_MchDeviceDisable(ZV_U32 chip, ZVI_mch_device *d, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    if (!d || direction > 2)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const ZVI_mch_global *g = global(chip);
    if (!g)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // Receive is released before transmit, and a receive timeout ends the call with the transmit
    // side still running.
    if (direction != 1)
        if (ZV_status s = release_tsat(site, chip, *d, d->rx_tsat, kRxReleaseBits); ZV_ERROR_P(s))
            return s;
    if (direction == 0)
        return ZV_OK;
    if (ZV_status s = release_tsat(site, chip, *d, d->tx_tsat, kTxReleaseBits); ZV_ERROR_P(s))
        return s;
    // The release alone is not enough: the entries in the transmit area must also be free before
    // the TMR entries are given up.
    if (!wait_tx_free(*g, *d))
        return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED_BY_DPS);
    ZVI_tdi_port_record *port = port_of(chip, *d);
    if (!port)
        return zvi::raise(site, ZV_ERR_PORT);
    // With ttm set, the TMR entries and their use counts stay as they are.
    if (port->ttm)
        return ZV_OK;
    for (ZV_U32 k = 0; k < d->n_nodes; k++) {
        ZVI_tmr_info *node = d->nodes[k];
        // A count already at zero is passed over, so a disable without a matching enable cannot
        // wrap it.
        if (!node || node->uses == 0)
            continue;
        // The count drops first; while other users remain, the entry stays programmed for them.
        if (--node->uses != 0 || node->tmr >= ZVI_TMR_ENTRIES)
            continue;
        ZVI_tmr_entry &t = port->tmr[node->tmr];
        t.protocol = ZVI_TDI_PROTO_TRANS;
        // Just the two enable flags go: 0x1E becomes 0x14, leaving the select flags.
        t.flags &= static_cast<ZV_U8>(~kTmrTenFlags);
        if (ZV_status s = ZVI_HwTdiWriteTmrSlot(chip, d->line, port, node->tmr); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_MchDeviceDelete(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZVI_mch_device *d)
{
    const zvi::Site site = ZVI_SITE;
    if (!entry || !d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    ZVI_mch_parent p;
    // Without the parent the deleted words cannot be chosen, so the call stops before changing
    // anything, and the device stays.
    if (ZV_ERROR_P(parent_of(site, chip, d->parent_index, p)))
        return zvi::raise(site, ZV_ERR_INUSE);
    // A whole-line device whose parent has two or more transmit channels gets fixed words below;
    // any other keeps its whole-line bits.
    const bool whole_shared = d->whole_line && p.tx_channels >= 2;
    // Both words are read before the stores below overwrite them.
    const ZV_U32 tx4 = load(*d, d->tx_tsat + kTsatWord4), rx8 = load(*d, d->rx_tsat + kTsatWord8);
    store(*d, d->tx_tsat + kTsatWord0, 0);
    // Outside the shared case the whole-line bits survive: 0xC0000000 becomes 0xC0000040.
    store(*d, d->tx_tsat + kTsatWord4, whole_shared ? kTxDeleted : (tx4 & kTxWholeLine) + kTxDeleted);
    store(*d, d->tx_tsat + kTsatWord8, 0);
    store(*d, d->tx_tsat + kTsatWord12, 0);
    store(*d, d->rx_tsat + kTsatWord0, 0);
    store(*d, d->rx_tsat + kTsatWord4, 0);
    // In the same way whole-line bits 0xC000 give 0x7800C000, while the shared case writes
    // 0x78002800.
    store(*d, d->rx_tsat + kTsatWord8, whole_shared ? kRxDeletedWhole : (rx8 & kRxWholeLine) + kRxDeleted);
    store(*d, d->rx_tsat + kTsatWord12, 0);
    if (ZV_status s = ZVI_TptResetMch(chip, d->s.head.phy); ZV_ERROR_P(s))
        return s;
    // Needs the index and frame bit from the record, so it has to come before the free. If it or
    // the reset above fails, the record stays registered.
    if (ZV_status s = tsat_free(site, chip, d->parent_index, d->frame_bit, d->tsat); ZV_ERROR_P(s))
        return s;
    // The caller's pointer is dead from here on; the registry slot is emptied right after, ready
    // for another create.
    std::free(d);
    entry->object = nullptr;
    entry->state = 0;
    entry->word0 = 0;
    return ZV_OK;
}

void ZVI_MchRecordsRelease(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return;
    // Frees records without writing TSAT words or returning TSAT indexes to the parent, unlike a
    // delete, so it suits the release of the chip's whole state.
    for (ZV_U32 i = ZVI_MCH_DEVICE_FIRST; i <= ZVI_MCH_DEVICE_LAST; i++) {
        ZVI_registry_resource_entry &e = c.entry(i);
        // Slots that are empty or hold another family's record give null and are left alone.
        if (Dev *d = device_at(e)) {
            std::free(d);
            e.object = nullptr;
            e.state = 0;
            e.word0 = 0;
        }
    }
}

} // extern "C"
