/*
 * Multilink PPP member links: join, modify, enable, disable, delete and
 * statistics (see zvi_mlppp.h).
 *
 *   outside --join (link id, position, link records, member channel)--> joined
 *   joined --enable rx (command) / tx (channel)--> enabled per direction
 *   --delete: what is enabled disabled, the channel and ring returned--> outside
 *
 * A member is identified by (bundle, HDLC device); the system's link slots
 * keep which device holds which link id, so a device belongs to one bundle.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mlppp/zvi_mlppp_link"
#include "core/zvi_status.h"

#include <cstring>

#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_channel.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "layer_2/packet/mlppp/zvi_mlppp_parts.h"
#include "zvl_platform.h"

namespace zvi::mp::link {

// As a class argument this selects the whole range: ids() turns it into 0 up to the system's class
// count. ZV_McmpLinkModify refuses it, so there it cannot pass for a class number.
constexpr ZV_U32 kAll = 0xFFFFFFFFu;
constexpr ZV_U32 kRxOn = 0x24020000u, kRxOff = 0x24030000u;
// The kinds go into the control base of a receive command. The two bases are added before
// doubling: PHY 3 gives serial 2 * (3 + 22) = 50, and port index 1 of a multichannel device gives
// 2 * (1 + 18) = 38.
constexpr ZV_U32 kKindZmux = 20, kKindTdi = 12, kSerialBase = 22, kMchSerialBase = 18;
constexpr ZV_U32 kJoinState = 0x80000000u;
// An exclusive limit: join accepts rings of 1 to 3 descriptors and refuses 0 and 4.
constexpr ZV_U32 kMaxRingBds = 4;
constexpr ZV_U32 kTxQueue = 3;
// Up to 1000 reads with a delay of 100 us after each, so the flag is waited for about 100 ms at
// most.
constexpr ZV_U32 kMpfPolls = 1000, kMpfStep = 100;
// 400 delays of 100 us: a delete gives a channel about 40 ms to stop before it fails.
constexpr ZV_U32 kDisablePolls = 400, kDisableStep = 100;
constexpr ZV_U32 kRxOnSettle = 1000, kTxOnSettle = 500, kOffSettle = 5000, kDeleteSettle = 1000, kAddSettle = 500;
constexpr ZV_U32 kGroup = 9;

/* The member's receive-table entry (its HDLC receive entry in the TDM
   group's table): the link id the firmware files its fragments under, and
   the flag it keeps while it still works on the member's receive side. */
constexpr ZV_U32 kRcptMpWord = 0x14;  /* u32: bit 16 the MPF flag (R), bits 15-0 the link id (RW) */
// Only read here. Each write to this word masks with ~0xFFFF first, so a link id can be set or
// cleared without touching the flag.
constexpr ZV_U32 kMpfFlag = 0x10000u;

// What the handles of one link call resolve to. The pointers refer to the chip's own records and
// are not owned. The class range is half open, lo up to but not including hi.
struct Ids {
    ZV_U32 chip;
    ZVI_mp_system *system;
    ZVI_mlppp_bundle *bundle;
    ZVI_serial_device *device;
    ZV_U32 lo, hi; /* the class range */
};

/* The identity checks common to every link call. */
zvi::Result<Ids> ids(const zvi::Site &site, ZV_handle bundle, ZV_handle device, ZV_U32 cls)
{
    // The chip comes from the bundle handle, and the device must name the same one, because all
    // later lookups use this single chip number.
    const ZV_U32 chip = zvi::handle_chip(bundle);
    if (zvi::handle_chip(device) != chip)
        return zvi::Failure{zvi::raise(site, ZV_ERR_NEED_COMMON_ZVID)};
    ZVI_mp_system *s = system_of(chip);
    if (!s)
        return zvi::Failure{zvi::raise(site, ZV_ERR_MLPPP_UNINITIALIZED)};
    // Classes count from 0, so with 4 classes 3 is the last one accepted. kAll is let through and
    // becomes a range at the end.
    if (cls != kAll && cls >= s->classes)
        return zvi::Failure{zvi::raise(site, ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER)};
    ZVI_mlppp_bundle *b = bundle_of(bundle);
    if (!b)
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2));
    if (!h)
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_device_record *r = zvi::device::record(c, *h);
    if (!r)
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    // Finding a record is not enough: the entry's state must also carry the record flag before the
    // device is used.
    if (!(c.entry(h->index).state & ZVI_DEVICE_STATE_RECORD))
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV_UNINITIALIZED)};
    ZVI_serial_device *d = zvi::serial::device_of(r);
    if (!d)
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    // With 4 classes, kAll gives 0 to 4 and class 2 gives 2 to 3, so a caller can loop from lo to
    // hi without a special case.
    return Ids{chip, s, b, d, cls == kAll ? 0 : cls, cls == kAll ? s->classes : cls + 1};
}

/* The link id a device holds, or -1. */
ZV_S32 link_id_of(const ZVI_mp_system &s, ZV_handle device)
{
    // member_of is indexed by the device's handle index and holds the link id plus one, which
    // leaves 0 to mean "no member": link id 5 is stored as 6. The index is checked against the
    // last device before it is used.
    const ZV_U32 k = zvi::handle_index(device);
    if (k > ZVI_DEVICE_LAST || s.member_of[k] == 0)
        return -1;
    const ZV_U32 id = s.member_of[k] - 1u;
    // The index is only part of a handle, so the slot's full handle is compared too. A different
    // handle with the same index gets -1.
    return s.links[id].device == device ? static_cast<ZV_S32>(id) : -1;
}

/* The member's position in the bundle; ZV_ERR_MP_LINK_NOT_IN_BUNDLE. */
zvi::Result<ZV_U32> position_of(const zvi::Site &site, const Ids &x, ZV_handle device)
{
    // Goes from device to link id through the system's slots, then from link id to position by
    // searching the bundle. A device that belongs to another bundle gets the same error as one
    // that belongs to none.
    const ZV_S32 id = link_id_of(*x.system, device);
    if (id < 0 || x.system->links[id].bundle != x.bundle->head.handle)
        return zvi::Failure{zvi::raise(site, ZV_ERR_MP_LINK_NOT_IN_BUNDLE)};
    ZV_U32 p = 0;
    if (ZV_status s = ZVI_MpLinkIndexGetByLinkId(x.bundle->head.handle, static_cast<ZV_U32>(id), &p, x.chip);
        ZV_ERROR_P(s))
        return zvi::Failure{s};
    return p;
}

// Puts a link id back at the tail of the free list, while join takes from the head, so a returned
// id is reused after those already waiting. The free list runs through the slots' next fields,
// with -1 as its end.
void slot_back(ZVI_mp_system &s, ZV_U32 id)
{
    // Has to run before the slot is cleared, since the device's index is read from the slot
    // itself.
    if (const ZV_U32 k = zvi::handle_index(s.links[id].device); s.links[id].bundle != 0 && k <= ZVI_DEVICE_LAST)
        s.member_of[k] = 0;
    s.links[id].device = 0;
    s.links[id].bundle = 0;
    s.links[id].next = -1;
    // With either end negative the list is empty, and the returned id becomes both head and tail.
    if (s.free_tail < 0 || s.free_head < 0) {
        s.free_head = s.free_tail = static_cast<ZV_S32>(id);
        return;
    }
    s.links[s.free_tail].next = static_cast<ZV_S32>(id);
    s.free_tail = static_cast<ZV_S32>(id);
}

/* Bits 7-0 of the link word: header lengths. */
ZV_U32 header_bits(ZV_U32 word, const ZVI_serial_device &d)
{
    // h is the header length: 0 or 2 bytes by bit 12, plus 1 or 2 by bit 11. With both bits clear
    // h is 4, giving 0x48 when device_byte is 1 and 0x46 otherwise; with both set h is 1, giving
    // 0x15 or 0x13.
    const ZV_U32 h = ((word & 0x1000u) ? 0u : 2u) + ((word & 0x0800u) ? 1u : 2u);
    return h << 4 | (d.device_byte == 1 ? h + 4 : h + 2);
}

/* Applies the modify flags to one class's link record. */
void apply(const ZVI_mlppp_bundle &b, const ZVI_serial_device &d, ZV_U32 cls, ZV_U32 id, ZV_U32 flags,
           const ZV_mp_link &cfg)
{
    // Records are indexed by link id, not by position in the bundle. The link word is loaded once,
    // changed in a local copy and stored once, so the bits no flag names survive, among them the
    // bundle slot join puts in the upper half.
    const uintptr_t r = b.cls[cls].links + id * kLinkRecordBytes;
    ZV_U32 word = zvl_be_load32(r + link_rec::kLinkWord);
    auto put = [&word](ZV_U32 bit, bool on) { word = on ? word | bit : word & ~bit; };
    // Only the value 1 switches the option on; any other value clears the bit. The same goes for
    // pfc.
    if (flags & ZV_MP_LINK_MODIFY_ACFC)
        put(0x1000u, cfg.acfc == 1);
    if (flags & ZV_MP_LINK_MODIFY_PFC)
        put(0x0800u, cfg.pfc == 1);
    if (flags & ZV_MP_LINK_MODIFY_LINK_OPTION) {
        // The option's lowest bit is kept in two places, bit 10 of the link word and bit 0 of the
        // options byte, and both must change together. The other option bits, set at join, are
        // preserved.
        put(0x0400u, cfg.link_option & 1u);
        const ZV_U8 o = zvl_be_load8(r + link_rec::kOptions);
        zvl_be_store8(r + link_rec::kOptions, static_cast<ZV_U8>((o & ~1u) | (cfg.link_option & 1u)));
    }
    // The header lengths derive from the two compression bits, so they are worked out after both
    // have been applied. Changing only one of them still uses the stored state of the other.
    if (flags & (ZV_MP_LINK_MODIFY_ACFC | ZV_MP_LINK_MODIFY_PFC))
        word = (word & ~0xFFu) | header_bits(word, d);
    zvl_be_store32(r + link_rec::kLinkWord, word);
    if (flags & ZV_MP_LINK_MODIFY_LINK_WORD)
        zvl_be_store16(r + link_rec::kUserWord, cfg.link_word);
}

/* The member's entry in its own port group's table: group 9 for a device
   handle of class 24, else the group its handle's subtype names (9 for a
   TDM line, 5-8 for a UTOPIA/POS-PHY or ZMUX port), at its PHY number. */
uintptr_t rcpt_entry(ZV_U32 chip, const ZVI_serial_device &d)
{
    // Returns 0 when the port group has no tables, so a caller must test the address before it
    // loads or stores through it.
    const ZV_handle h = d.head.handle;
    const ZV_U32 g = zvi::handle_class(h) == ZVI_HANDLE_DEVICE_2 ? kGroup : zvi::handle_subtype(h);
    const ZVI_serial_group *t = zvi::serial::group_tables(chip, g);
    return t ? zvi::table_entry(t->hdlc_rcpt, ZVI_PhyNumberGetByDevice(&d.head), ZVI_HDLC_RCPT_BYTES) : 0;
}

// The command word is completed with the kind and serial id of the member's port, and the PHY
// number goes along as the argument.
ZV_status rx_command(ZV_U32 chip, ZV_U32 word, const ZVI_serial_device &d)
{
    const ZV_U32 phy = ZVI_PhyNumberGetByDevice(&d.head);
    return ZVI_HostCommand(chip, word | ZVI_MpLinkHostCommandFormat(chip, &d.head, phy), phy);
}

ZV_status wait(ZV_U32 us) { return ZVL_Delay(us); }

/* Single-link transmit: bit 11 of the class control word. */
void single_bit(const ZVI_mlppp_bundle &b, bool on)
{
    // Reads the control word and changes this one bit, leaving the rest as it was. Only class 0's
    // record carries the setting.
    const ZV_U16 c = zvl_be_load16(b.cls[0].record + rec::kControl);
    both16(b.cls[0], rec::kControl, static_cast<ZV_U16>(on ? c | rec::kCtlSingleLink : c & ~rec::kCtlSingleLink));
}

// The bundle's own enable state, kept per slot and separate from the masks of its members. A
// member's mask in the bundle structure changes in either case, but the enable and disable paths
// write it to the hardware record only while this is set.
bool tx_enabled(const ZVI_mp_system &s, const ZVI_mlppp_bundle &b) { return bit_of(s.tx_enabled, b.slot); }
bool rx_enabled(const ZVI_mp_system &s, const ZVI_mlppp_bundle &b) { return bit_of(s.rx_enabled, b.slot); }

ZV_U32 count_bits(ZV_U16 m)
{
    // Each pass clears the lowest set bit, so the loop runs once per bit: 0110 becomes 0100, then
    // 0, and n is 2. An empty mask gives 0.
    ZV_U32 n = 0;
    for (; m; m &= static_cast<ZV_U16>(m - 1))
        n++;
    return n;
}

/* The bundle's transmit side taken down around a change of the control word. */
template <typename F> ZV_status around_tx(const ZVI_mp_system &s, const ZVI_mlppp_bundle &b, F change)
{
    // The state is sampled before the disable and decides both steps, so a bundle that was not
    // transmitting is changed in place and stays off. If the disable fails, the change is not
    // made.
    const bool on = tx_enabled(s, b);
    if (on)
        if (ZV_status st = ZVI_MpBundleDisable(b.head.handle, ZV_MP_TX, 0); ZV_ERROR_P(st))
            return st;
    change();
    if (on)
        return ZVI_MpBundleEnable(b.head.handle, ZV_MP_TX, 0);
    return ZV_OK;
}

ZV_status join(const zvi::Site &site, ZV_handle bundle, ZV_handle device, const ZV_mp_link *config);

} // namespace zvi::mp::link

namespace ml = zvi::mp::link;

namespace zvi::mp::link {

// Makes a device a member without enabling it. The checks come first, then a link id and a
// position are taken, the link record of every class is written, and the transmit channel is
// created. Both callers hold the registry call while this runs.
ZV_status join(const zvi::Site &site, ZV_handle bundle, ZV_handle device, const ZV_mp_link *config)
{
    /* 1. */
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const auto x = ids(site, bundle, device, kAll);
    if (!x)
        return x.status();
    ZVI_mp_system &s = *x->system;
    ZVI_mlppp_bundle &b = *x->bundle;
    ZVI_serial_device &d = *x->device;
    const ZV_U32 chip = x->chip;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    /* 2. */
    if (zvi::handle_index(device) > ZVI_DEVICE_LAST)
        return zvi::raise(site, ZV_ERR_DEVICE);
    // The lookup does not ask which bundle holds the device, so joining the same bundle twice is
    // refused just like joining a second one.
    if (link_id_of(s, device) >= 0)
        return zvi::raise(site, ZV_ERR_MP_DEVICE_ALREADY_PART_OF_A_BUNDLE);
    if (d.rx_channel == ZVI_SERIAL_NO_CHANNEL)
        return zvi::raise(site, ZV_ERR_MP_LINK_HDLC_DEVICE_RX_CHANNEL_UNINITIALIZED);
    const ZVI_channel_record *rx = c.find<zvi::slot::RxChannel>(zvi::handle_index(d.rx_channel));
    if (!rx || !(rx->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    // Bits 7-6 of the receive channel's mode word name its buffer bus. It has to be the bus the
    // link buffers are mapped to, the same one ZVI_MpHdlcChannelInit picks for the transmit
    // buffers.
    if (!map || ((rx->mode_word >> 6) & 3u) != ZVI_MemoryBusOfVirtualBus(map, kVbusBuffers))
        return zvi::raise(site, ZV_ERR_MP_BUS_TYPE_MISMATCH);
    /* 4, before anything is taken: a ring of 1-3 descriptors. */
    if (config->ring_bds == 0 || config->ring_bds >= kMaxRingBds)
        return zvi::raise(site, ZV_ERR_CONFIG);
    /* 3. */
    if (s.free_head < 0)
        return zvi::raise(site, ZV_ERR_MP_OUT_OF_LINKS);
    const ZV_U32 id = static_cast<ZV_U32>(s.free_head);
    // Takes the head off the free list. When that was the last free id the tail is reset as well,
    // so that slot_back sees an empty list.
    s.free_head = s.links[id].next;
    if (s.free_head < 0)
        s.free_tail = -1;
    s.links[id] = ZVI_mp_link_slot{device, bundle, -1};
    // Stored plus one, because link_id_of reads 0 as "not a member".
    s.member_of[zvi::handle_index(device)] = static_cast<ZV_U16>(id + 1);
    s.link_phy[id] = static_cast<ZV_U16>(ZVI_PhyNumberGetByDevice(&d.head));
    /* 5. */
    ZV_U32 p = 0;
    // Only the link id has been taken at this point, so a full bundle needs just the slot
    // returned; undo is for the steps after it.
    if (ZV_status st = ZVI_MpLinkIndexGet(bundle, &p); ZV_ERROR_P(st)) {
        slot_back(s, id);
        return st;
    }
    // ZVI_MpLinkIndexGet only finds a free position. Setting the bit is what reserves it.
    b.positions |= position_bit(p);
    b.links++;
    /* Past here a failure gives back everything the join wrote. */
    auto undo = [&](ZV_status st) {
        // Clears this link id's record in every class, then frees the position, the count and the
        // link id. The bundle's channel and device entries and the receive-table entry need no
        // undoing, because they are written after the last step that can fail.
        for (ZV_U32 k = 0; k < s.classes; k++)
            for (ZV_U32 w = 0; w < kLinkRecordBytes / 4; w++)
                zvl_be_store32(b.cls[k].links + id * kLinkRecordBytes + 4 * w, 0);
        b.positions &= static_cast<ZV_U16>(~position_bit(p));
        b.links--;
        slot_back(s, id);
        return st;
    };
    /* 6. */
    for (ZV_U32 k = 0; k < s.classes; k++) {
        const ZVI_mp_class &cl = b.cls[k];
        // Link ids are 16-bit entries indexed by position, so position 3 is at offset 6. Every
        // class gets the same id, which is why ZVI_MpLinkIdGetByLinkIndex can read class 0 alone.
        both16(cl, rec::kLinkIds + 2 * p, static_cast<ZV_U16>(id));
        const uintptr_t r = cl.links + id * kLinkRecordBytes;
        // The record may still hold values from the last device that had this link id, so it is
        // zeroed before the fields are set.
        for (ZV_U32 w = 0; w < kLinkRecordBytes / 4; w++)
            zvl_be_store32(r + 4 * w, 0);
        zvl_be_store32(r + link_rec::kState, kJoinState);
        zvl_be_store8(r + link_rec::kFifo, s.head.rx_fifo);
        zvl_be_store8(r + link_rec::kGap, b.gap_size);
        // Bit 1 is set for long sequence numbers and bit 2 copies the lowest bit of qnode_byte13,
        // so both together give 6. Bit 0, the link option, is filled in by apply at the end.
        zvl_be_store8(r + link_rec::kOptions,
                      static_cast<ZV_U8>((b.long_seq == 1 ? 2u : 0u) | (b.qnode_byte13 & 1u) << 2));
        zvl_be_store8(r + link_rec::kPosition, static_cast<ZV_U8>(p));
        zvl_be_store16(r + link_rec::kSlot, b.slot);
        zvl_be_store16(r + link_rec::kZero, 0);
        // The bundle slot goes in the upper half and apply fills in the lower one. Slot 5 starts
        // as 0x00050000 and, with no compression, no link option and device_byte 1, ends as
        // 0x00050048.
        zvl_be_store32(r + link_rec::kLinkWord, ZV_U32{b.slot} << 16);
        both32(cl, rec::kLinkWords + 4 * p, 0xFFFFFFFFu);
    }
    /* 7. */
    ZV_handle channel = 0;
    if (ZV_status st = ZVI_MpHdlcChannelInit(bundle, device, config->ring_bds, &channel); ZV_ERROR_P(st))
        return undo(st);
    /* 8. */
    const ZVI_channel_record *tx = c.find<zvi::slot::TxChannel>(zvi::handle_index(channel));
    // The ring address the link record needs exists only once the channel has been created. If the
    // transmit channel cannot be found, 0 is stored.
    const ZV_U32 first = tx ? ZVI_HdlcChannelContext(const_cast<ZVI_channel_record *>(tx))->descriptor : 0;
    // Only class 0's link record receives the ring address; the other classes keep the zero
    // written above.
    zvl_be_store32(b.cls[0].links + id * kLinkRecordBytes + link_rec::kRing, first);
    // Replaces the link id in bits 15-0 and keeps the upper half, where the firmware's flag is.
    if (const uintptr_t e = rcpt_entry(chip, d))
        zvl_be_store32(e + kRcptMpWord, (zvl_be_load32(e + kRcptMpWord) & ~0xFFFFu) | id);
    b.link_channel[p] = channel;
    b.link_device[p] = device;
    /* 9. */
    for (ZV_U32 k = 0; k < s.classes; k++)
        apply(b, d, k, id, ZV_MP_LINK_MODIFY_ACFC | ZV_MP_LINK_MODIFY_PFC | ZV_MP_LINK_MODIFY_LINK_OPTION |
                               ZV_MP_LINK_MODIFY_LINK_WORD,
              *config);
    return ZV_OK;
}

} // namespace zvi::mp::link

extern "C" {

// Stores only the high byte of the size, in every class: 1536 and 1600 (0x600 and 0x640) both
// store 6. A device that is in no bundle is passed over silently, so callers need not check
// membership first.
void ZVI_MpLinkIwBufferSizeSet(ZV_handle device, ZV_U16 buffer_size)
{
    using namespace zvi::mp;
    const ZVI_mp_system *s = system_of(zvi::handle_chip(device));
    if (!s || !s->member_of)
        return;
    const ZV_S32 id = ml::link_id_of(*s, device);
    ZVI_mlppp_bundle *b = id < 0 ? nullptr : bundle_of(s->links[id].bundle);
    if (!b)
        return;
    for (ZV_U32 k = 0; k < s->classes && k < ZVI_MP_MAX_CLASSES; k++)
        if (b->cls[k].record)
            both8(b->cls[k], rec::kIwBufferHigh, static_cast<ZV_U8>(buffer_size >> 8));
}

// Finds the lowest free position but does not reserve it; the caller must set the bit before
// asking again. With positions 0, 1 and 3 taken the answer is 2.
ZV_status ZVI_MpLinkIndexGet(ZV_handle bundle, ZV_U32 *position)
{
    const ZVI_mlppp_bundle *b = zvi::mp::bundle_of(bundle);
    if (!b || !position)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    for (ZV_U32 p = 0; p < ZVI_MP_LINK_POSITIONS; p++)
        if (!(b->positions & zvi::mp::position_bit(p))) {
            *position = p;
            return ZV_OK;
        }
    return ZVI_ERROR(ZV_ERR_MP_BUNDLE_IS_FULL);
}

// Searches the positions for a link id. Positions not in use are skipped, because ZV_MpLinkDelete
// clears the position bit but does not itself clear the id in the record, and an old id could
// otherwise match.
ZV_status ZVI_MpLinkIndexGetByLinkId(ZV_handle bundle, ZV_U32 id, ZV_U32 *position, ZV_U32 chip)
{
    const ZVI_mlppp_bundle *b = zvi::mp::bundle_of(bundle);
    if (!b || !position)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    for (ZV_U32 p = 0; p < ZVI_MP_LINK_POSITIONS; p++) {
        ZV_U32 got = 0;
        if ((b->positions & zvi::mp::position_bit(p)) && !ZV_ERROR_P(ZVI_MpLinkIdGetByLinkIndex(bundle, &got, p, chip)) &&
            got == id) {
            *position = p;
            return ZV_OK;
        }
    }
    return ZVI_ERROR(ZV_ERR_MP_LINK_NOT_IN_BUNDLE);
}

// Does not check that the position is in use; the caller tests the position bit, as
// ZVI_MpLinkIndexGetByLinkId does.
ZV_status ZVI_MpLinkIdGetByLinkIndex(ZV_handle bundle, ZV_U32 *id, ZV_U32 position, ZV_U32 chip)
{
    const ZVI_mlppp_bundle *b = zvi::mp::bundle_of(bundle);
    const ZVI_mp_system *s = zvi::mp::system_of(chip);
    if (!b || !s || !id || position >= ZVI_MP_LINK_POSITIONS)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    *id = zvl_be_load16(zvi::mp::live(*s, b->cls[0], zvi::mp::rec::kLinkIds) + 2 * position);
    return ZV_OK;
}

ZV_U32 ZVI_MpLinkHostCommandFormat(ZV_U32 chip, const ZVI_device_record *d, ZV_U32 phy)
{
    using namespace zvi::mp::link;
    ZV_U32 kind = kKindTdi, serial = 0;
    // The sign test looks at bit 31 of multi_phy. Such a device is addressed by its port alone,
    // serial 0 for port index 0 and 2 for any other, and the PHY number plays no part.
    if (static_cast<ZV_S32>(d->multi_phy) < 0) {
        kind = kKindZmux;
        serial = zvi::handle_index(d->port) != 0 ? 2 : 0;
    } else if (d->type == ZVI_DEV_MC_HDLC) {
        serial = 2 * (zvi::handle_index(d->port) + kMchSerialBase);
    } else {
        serial = 2 * (phy + kSerialBase);
    }
    ZV_U32 id = 0;
    (void)ZVI_HwSerialId(chip, serial, &id);
    // The serial id goes in from bit 8 up, above which and below which the control base of the
    // chosen kind supplies the rest.
    return ZVI_HwTguControlBase(kind, 0) | id << 8;
}

// Creates the member's transmit channel on a ring of its own, with no real queue node behind it.
// The ring size is not checked here; join has already limited it to 1 to 3.
ZV_status ZVI_MpHdlcChannelInit(ZV_handle bundle, ZV_handle device, ZV_U32 ring_bds, ZV_handle *channel)
{
    const ZVI_mlppp_bundle *b = zvi::mp::bundle_of(bundle);
    if (!b)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZV_U32 chip = zvi::handle_chip(bundle);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* A host-node description in place of a queue node: descriptors on the
       bus of the link descriptors, buffers on the bus of the link buffers. */
    ZVI_qnode_record node{};
    node.in_use = 1;
    node.kind = ZVI_QNODE_KIND_HOST;
    node.body.host.ring_bus = ZVI_MemoryBusOfVirtualBus(map, zvi::mp::kVbusState);
    node.body.host.buffer_bus = ZVI_MemoryBusOfVirtualBus(map, zvi::mp::kVbusBuffers);
    node.body.host.flag = 0;
    node.body.host.ring_count = static_cast<ZV_U16>(ring_bds);
    ZV_ch_hdlc cfg{};
    cfg.tx_shaping_type = 0;
    cfg.tx_tq = ml::kTxQueue;
    // The bundle's slot and largest receive unit are passed along, which ties the channel to this
    // bundle. Join keeps the returned handle in link_channel, where enable, disable and delete
    // pick it up.
    return ZVI_HdlcChannelCreate(channel, 0, device, ZVI_QNODE_KIND_HOST, &node, 1, ZVI_CH_HDLC, &cfg, 1, ring_bds,
                                 b->slot, b->max_rx_unit);
}

// ZV_OK does not prove that the flag is clear, as it is also the result when the polls run out.
// Errors come only from a missing device or table entry, or from a failed delay.
ZV_status ZVI_MpPollForMpfClear(const ZVI_device_record *device)
{
    using namespace zvi::mp::link;
    const ZVI_serial_device *d = zvi::serial::device_of(const_cast<ZVI_device_record *>(device));
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const uintptr_t e = rcpt_entry(zvi::handle_chip(device->handle), *d);
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 i = 0; i < kMpfPolls; i++) {
        // The flag is read before the first delay, so a link the firmware has already released
        // costs no waiting.
        if (!(zvl_be_load32(e + kRcptMpWord) & kMpfFlag))
            return ZV_OK;
        if (ZV_status s = wait(kMpfStep); ZV_ERROR_P(s))
            return s;
    }
    /* The wait is bounded and nothing more: the receive-off command went
       out and the masks change whether or not the firmware has let go of
       the link's receive side yet, so the disable and a delete go on. */
    return ZV_OK;
}

// The flags have two halves: bits 15-0 say what to change, bits 23-16 demand that the member's
// transmit side is off, and bits 31-24 the same for receive. Flags of 0x00010002, for example,
// apply bit 1 and are refused while the member transmits.
ZV_status ZVI_MpLinkModify(ZV_handle bundle, ZV_handle device, ZV_U32 cls, ZV_U32 flags, const ZV_mp_link *config)
{
    using namespace zvi::mp;
    using namespace zvi::mp::link;
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const auto x = ids(site, bundle, device, cls);
    if (!x)
        return x.status();
    const auto p = position_of(site, *x, device);
    if (!p)
        return p.status();
    const ZVI_mlppp_bundle &b = *x->bundle;
    if ((flags & 0x00FF0000u) && (b.tx_mask & position_bit(*p)))
        return zvi::raise(site, ZV_ERR_MP_LINK_NOT_DISABLED);
    if ((flags & 0xFF000000u) && (b.rx_mask & position_bit(*p)))
        return zvi::raise(site, ZV_ERR_MP_LINK_NOT_DISABLED);
    // Cannot be -1 here, since position_of has already found the device in this bundle.
    const ZV_U32 id = static_cast<ZV_U32>(link_id_of(*x->system, device));
    for (ZV_U32 k = x->lo; k < x->hi; k++)
        apply(b, *x->device, k, id, flags & 0xFFFFu, *config);
    return ZV_OK;
}

// Receive is handled before transmit and each direction sets its mask bit last, so a failed step
// leaves that direction unmarked. With both directions requested, a transmit failure leaves
// receive enabled.
ZV_status ZVI_MpLinkEnable(ZV_handle bundle, ZV_handle device, ZV_U32 direction)
{
    using namespace zvi::mp;
    using namespace zvi::mp::link;
    const zvi::Site site = ZVI_SITE;
    const auto x = ids(site, bundle, device, kAll);
    if (!x)
        return x.status();
    const auto pos = position_of(site, *x, device);
    if (!pos)
        return pos.status();
    const ZV_U32 p = *pos;
    ZVI_mp_system &s = *x->system;
    ZVI_mlppp_bundle &b = *x->bundle;
    const ZV_U16 bit = position_bit(p);
    if (direction == ZV_MP_RX || direction == ZV_MP_BOTH) {
        if (ZV_status st = rx_command(x->chip, kRxOn, *x->device); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = wait(kRxOnSettle); ZV_ERROR_P(st))
            return st;
        // The mask in the bundle structure is the lasting note of which members are on. It is
        // updated even while the bundle itself is disabled; only the copy in the record depends on
        // that.
        b.rx_mask |= bit;
        if (rx_enabled(s, b))
            both16(b.cls[0], rec::kRxMask, b.rx_mask);
    }
    if (direction == ZV_MP_TX || direction == ZV_MP_BOTH) {
        /* A member of flow mode 0 runs its channel from the create on. */
        const ZVI_channel_record *r =
            zvi::find<zvi::slot::TxChannel>(x->chip, zvi::handle_index(b.link_channel[p]));
        if (!r || !(r->state & ZVI_CH_STATE_ENABLED))
            if (ZV_status st = ZVI_PktChannelEnable(b.link_channel[p]); ZV_ERROR_P(st))
                return st;
        if (ZV_status st = wait(kTxOnSettle); ZV_ERROR_P(st))
            return st;
        // The first transmitting member is recorded by position, and single-link mode is set
        // directly: no member is in the transmit mask yet, so the bundle need not be taken down.
        if (b.tx_mask == 0) {
            zvl_be_store8(b.cls[0].record + rec::kFirstTxLink, static_cast<ZV_U8>(p));
            if (s.single_link[0])
                single_bit(b, true);
        } else if (s.single_link[0]) {
            // Another member is already transmitting, so single-link mode has to end, and the
            // bundle's transmit side is stopped while the control bit is cleared.
            if (ZV_status st = around_tx(s, b, [&b] { single_bit(b, false); }); ZV_ERROR_P(st))
                return st;
        }
        // Done last, so the bundle is given this member only after its channel runs and the settle
        // time has passed.
        b.tx_mask |= bit;
        if (tx_enabled(s, b))
            zvl_be_store16(b.cls[0].record + rec::kTxMask, b.tx_mask);
    }
    return ZV_OK;
}

// Receive is stopped at the port first and then taken out of the mask; transmit goes the other
// way, mask first and channel after. When one member is left and the system uses single-link mode
// for that direction, the bundle is also switched over to it.
ZV_status ZVI_MpLinkDisable(ZV_handle bundle, ZV_handle device, ZV_U32 direction)
{
    using namespace zvi::mp;
    using namespace zvi::mp::link;
    const zvi::Site site = ZVI_SITE;
    const auto x = ids(site, bundle, device, kAll);
    if (!x)
        return x.status();
    const auto pos = position_of(site, *x, device);
    if (!pos)
        return pos.status();
    const ZV_U32 p = *pos;
    ZVI_mp_system &s = *x->system;
    ZVI_mlppp_bundle &b = *x->bundle;
    const ZV_U16 bit = position_bit(p);
    const ZV_U32 id = static_cast<ZV_U32>(link_id_of(s, device));
    if (direction == ZV_MP_RX || direction == ZV_MP_BOTH) {
        if (ZV_status st = rx_command(x->chip, kRxOff, *x->device); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = wait(kOffSettle); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_MpPollForMpfClear(&x->device->head); ZV_ERROR_P(st))
            return st;
        // Removed only after the receive-off command, the settle time and the wait for the
        // firmware flag. A failure in any of these leaves the member marked as receiving.
        b.rx_mask &= static_cast<ZV_U16>(~bit);
        if (rx_enabled(s, b))
            both16(b.cls[0], rec::kRxMask, b.rx_mask);
        if (ZV_status st = wait(kOffSettle); ZV_ERROR_P(st))
            return st;
        // Puts the member's link word and state bit back to what join wrote, so a later enable
        // starts from the same point as a new member.
        both32(b.cls[0], rec::kLinkWords + 4 * p, 0xFFFFFFFFu);
        const uintptr_t lr = b.cls[0].links + id * kLinkRecordBytes;
        zvl_be_store32(lr, zvl_be_load32(lr) | kJoinState);
        // Counted after this member's bit has been removed, so 1 means exactly one other member
        // still receives.
        if (s.single_link[1] && count_bits(b.rx_mask) == 1) {
            /* The last receive link restarts on a fresh sequence window. */
            ZV_U32 q = 0;
            // Ends without a bound check because exactly one bit is known to be set.
            while (!(b.rx_mask & position_bit(q)))
                q++;
            ZVI_serial_device *other = nullptr;
            if (const ZVI_device_record *r = ZVI_DeviceRecordGet(b.link_device[q]))
                other = zvi::serial::device_of(const_cast<ZVI_device_record *>(r));
            if (!other)
                return zvi::raise(site, ZV_ERR_DEVICE);
            // The remaining member is stopped with the same command, waits and flag poll as the
            // one that left, so that its sequence state can be renewed while nothing is received.
            if (ZV_status st = rx_command(x->chip, kRxOff, *other); ZV_ERROR_P(st))
                return st;
            if (ZV_status st = wait(kOffSettle); ZV_ERROR_P(st))
                return st;
            if (ZV_status st = ZVI_MpPollForMpfClear(&other->head); ZV_ERROR_P(st))
                return st;
            if (ZV_status st = wait(kOffSettle); ZV_ERROR_P(st))
                return st;
            // Two values are saved because they can differ: the bundle structure's mask is always
            // kept current, while the record's copy follows it only when the bundle's receive side
            // is enabled.
            const ZV_U16 kept = b.rx_mask;
            const ZV_U16 loaded = zvl_be_load16(b.cls[0].record + rec::kRxMask);
            // Both masks are emptied for the renewal, so for its duration the bundle has no
            // receiving member. Each class has its own sequence state and is renewed in turn.
            both16(b.cls[0], rec::kRxMask, 0);
            b.rx_mask = 0;
            for (ZV_U32 k = 0; k < s.classes; k++)
                if (ZV_status st = renew_sequence(site, s, b, k, true); ZV_ERROR_P(st)) {
                    b.rx_mask = kept;
                    return st;
                }
            b.rx_mask = kept;
            both16(b.cls[0], rec::kRxMask, loaded);
            // The remaining member gets the same reset of link word and state bit as the one that
            // left, and only then is its port switched on again.
            both32(b.cls[0], rec::kLinkWords + 4 * q, 0xFFFFFFFFu);
            const ZV_U32 other_id = zvl_be_load16(live(s, b.cls[0], rec::kLinkIds) + 2 * q);
            const uintptr_t olr = b.cls[0].links + other_id * kLinkRecordBytes;
            zvl_be_store32(olr, zvl_be_load32(olr) | kJoinState);
            if (ZV_status st = rx_command(x->chip, kRxOn, *other); ZV_ERROR_P(st))
                return st;
            if (ZV_status st = wait(kRxOnSettle); ZV_ERROR_P(st))
                return st;
        }
    }
    if (direction == ZV_MP_TX || direction == ZV_MP_BOTH) {
        // The mask is cut first and given time to settle, so an enabled bundle no longer selects
        // this member when its channel is stopped.
        b.tx_mask &= static_cast<ZV_U16>(~bit);
        if (tx_enabled(s, b))
            zvl_be_store16(b.cls[0].record + rec::kTxMask, b.tx_mask);
        if (ZV_status st = wait(kOffSettle); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_HdlcChannelDisable(b.link_channel[p]); ZV_ERROR_P(st))
            return st;
        // Going from mask 0101 to 0001 leaves one member, and single-link mode is set again. The
        // bundle's transmit side is down while the control bit and the firmware word change.
        if (s.single_link[0] && count_bits(b.tx_mask) == 1)
            if (ZV_status st = around_tx(s, b, [&b] {
                    single_bit(b, true);
                    both32(b.cls[0], rec::kFirmware, 0);
                });
                ZV_ERROR_P(st))
                return st;
    }
    return ZV_OK;
}

ZV_status ZVI_MpLinkStatistics(ZV_handle bundle, ZV_handle device, ZV_U32 cls, ZV_stats_mp_link *stats)
{
    using namespace zvi::mp;
    const zvi::Site site = ZVI_SITE;
    const auto x = ml::ids(site, bundle, device, cls);
    if (!x)
        return x.status();
    // Being a valid device is not enough: the link id used below is only meaningful for a member
    // of this bundle.
    if (!ml::position_of(site, *x, device))
        return ZVI_ERROR(ZV_ERR_MP_LINK_NOT_IN_BUNDLE);
    const ZV_U32 id = static_cast<ZV_U32>(ml::link_id_of(*x->system, device));
    const uintptr_t counters = link_counters(*x->system, cls, id);
    // Seven 32-bit counters follow one another, at offsets 0 to 24. The caller's structure is not
    // cleared first; each reading is folded into the matching counter.
    for (ZV_U32 k = 0; k < 7; k++)
        zvi::counter_fold32(stats->counter[k], zvl_be_load32(counters + 4 * k));
    return ZV_OK;
}

// Joins only. The member carries nothing until it is enabled, whereas ZV_MpLinkAdd does both.
ZV_status ZV_MpLinkInit(ZV_handle bundle, ZV_handle device, ZV_mp_link *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    return zvi::mp::link::join(site, bundle, device, config);
}

// Joins the device, enables it in both directions and then enables the bundle, with a settle time
// between the steps. Only the join undoes itself: after a later failure the device is still a
// member and has to be removed with ZV_MpLinkDelete.
ZV_status ZV_MpLinkAdd(ZV_handle bundle, ZV_handle device, ZV_mp_link *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    if (ZV_status s = zvi::mp::link::join(site, bundle, device, config); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ml::wait(ml::kAddSettle); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_MpLinkEnable(bundle, device, ZV_MP_BOTH); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ml::wait(ml::kAddSettle); ZV_ERROR_P(s))
        return s;
    return ZVI_MpBundleEnable(bundle, ZV_MP_BOTH, 1);
}

// Applies the change to the member's record in every class, where ZV_McmpLinkModify touches one.
ZV_status ZV_MpLinkModify(ZV_handle bundle, ZV_handle device, ZV_U32 flags, ZV_mp_link *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    return ZVI_MpLinkModify(bundle, device, ml::kAll, flags, config);
}

ZV_status ZV_McmpLinkModify(ZV_handle bundle, ZV_handle device, ZV_U32 cls, ZV_U32 flags, ZV_mp_link *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    // ids() would accept this value and widen it to every class, so it has to be stopped before
    // the shared call.
    if (cls == ml::kAll) /* a class number, never "all" */
        return zvi::raise(site, ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER);
    return ZVI_MpLinkModify(bundle, device, cls, flags, config);
}

// The inner ZVI_MpLinkEnable opens no registry call of its own. That lets ZV_MpLinkAdd use it
// inside the call it already holds, while outside callers come through here.
ZV_status ZV_MpLinkEnable(ZV_handle bundle, ZV_handle device, ZV_U32 direction)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    return ZVI_MpLinkEnable(bundle, device, direction);
}

ZV_status ZV_MpLinkDisable(ZV_handle bundle, ZV_handle device, ZV_U32 direction)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    return ZVI_MpLinkDisable(bundle, device, direction);
}

// The member's records are given up only after its channel has been stopped, deleted and its
// handle freed. An error before that point leaves the device listed in the bundle, with whatever
// was disabled so far staying disabled.
ZV_status ZV_MpLinkDelete(ZV_handle bundle, ZV_handle device)
{
    using namespace zvi::mp;
    using namespace zvi::mp::link;
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    const auto x = ids(site, bundle, device, kAll);
    if (!x)
        return x.status();
    const auto pos = position_of(site, *x, device);
    if (!pos)
        return pos.status();
    const ZV_U32 p = *pos;
    ZVI_mp_system &s = *x->system;
    ZVI_mlppp_bundle &b = *x->bundle;
    const ZV_U16 bit = position_bit(p);
    const ZV_U32 id = static_cast<ZV_U32>(link_id_of(s, device));
    // Each direction is disabled only if its mask bit is set, so a member that was never enabled,
    // or only one way, skips the commands and waits it does not need.
    if (b.rx_mask & bit)
        if (ZV_status st = ZVI_MpLinkDisable(bundle, device, ZV_MP_RX); ZV_ERROR_P(st))
            return st;
    if (b.tx_mask & bit)
        if (ZV_status st = ZVI_MpLinkDisable(bundle, device, ZV_MP_TX); ZV_ERROR_P(st))
            return st;
    const ZV_handle channel = b.link_channel[p];
    ZVI_channel_record *r = call.chip().find<zvi::slot::TxChannel>(zvi::handle_index(channel));
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // A clear transmit mask does not mean an idle channel, since some channels run from their
    // creation on. The channel's own state is therefore asked.
    if (!ZVI_HdlcChannelIsDisabled(channel, r, nullptr, nullptr)) {
        if (ZV_status st = ZVI_HdlcChannelDisable(channel); ZV_ERROR_P(st))
            return st;
        ZV_U32 n = 0;
        while (!ZVI_HdlcChannelIsDisabled(channel, r, nullptr, nullptr)) {
            // Fails on the 401st unsuccessful check, after 400 delays, and leaves the channel and
            // the membership in place.
            if (++n > kDisablePolls)
                return zvi::raise(site, ZV_ERR_MP_CHANNEL_NOT_DISABLED);
            if (ZV_status st = wait(kDisableStep); ZV_ERROR_P(st))
                return st;
        }
    }
    if (ZV_status st = wait(kDeleteSettle); ZV_ERROR_P(st))
        return st;
    // Comes before the handle is freed, because the delete still works on the channel record found
    // through that handle.
    if (ZV_status st = ZVI_HdlcChannelDelete(r, 1, ZVI_CH_HDLC, x->chip, 1, 0, b.slot); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_ChannelHandleFree(channel); ZV_ERROR_P(st))
        return st;
    // The reverse of what join took: position, count, channel and device entries, then the link
    // id.
    b.positions &= static_cast<ZV_U16>(~bit);
    b.links--;
    b.link_channel[p] = b.link_device[p] = ZVI_MP_NONE;
    slot_back(s, id);
    // Clears only the link id, so the firmware no longer files fragments under an id that may go
    // to another device. The upper half with the flag is kept.
    if (const uintptr_t e = rcpt_entry(x->chip, *x->device))
        zvl_be_store32(e + kRcptMpWord, zvl_be_load32(e + kRcptMpWord) & ~0xFFFFu);
    return ZV_OK;
}

// Shared body of the two public statistics calls. The output pointer and the bundle's handle class
// are checked before the registry call is opened.
static ZV_status mp_link_statistics_call(const zvi::Site &site, ZV_handle bundle, ZV_handle device, ZV_U32 cls,
                                         ZV_stats_mp_link *stats)
{
    if (!stats)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    if (zvi::handle_class(bundle) != ZVI_HANDLE_DEVICE)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle), zvi::state_first);
    if (!call)
        return call.status();
    return ZVI_MpLinkStatistics(bundle, device, cls, stats);
}

// Reports class 0 only; the counters of other classes are read through ZV_McmpLinkStatistics.
ZV_status ZV_MpLinkStatistics(ZV_handle bundle, ZV_handle device, ZV_stats_mp_link *stats)
{
    return mp_link_statistics_call(ZVI_SITE, bundle, device, 0, stats);
}

ZV_status ZV_McmpLinkStatistics(ZV_handle bundle, ZV_handle device, ZV_U32 cls, ZV_stats_mp_link *stats)
{
    return mp_link_statistics_call(ZVI_SITE, bundle, device, cls, stats);
}

} // extern "C"
