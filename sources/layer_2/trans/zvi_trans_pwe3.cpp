/*
 * PWE3 transparent channels (type 30): the common layer and the back end
 * of the pseudowire CES devices of TDM ports (see zvi_trans_pwe3.h).
 *
 * The CESoP tables a channel reaches (its QAT entry, its L2IWT entry, the
 * OOBC and ABS index lists) belong to the pseudowire module and are reached
 * through the `iw_cesop_pwe3_table` service; without that module no channel
 * has such an entry.
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans_channel_pwe3"
#include "core/zvi_status.h"

#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_cesop.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_channel.h"
#include "core/zvi_display.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_names.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "layer_2/trans/zvi_trans_tdm_channel.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

using zvi::raise;

// These numbers are compared with both the subtype in a qnode handle and the kind in the qnode
// record. A transmit channel needs the first, since its buffers and ring come from a host qnode; a
// receive channel needs the second.
constexpr ZV_U32 kPwQnodeHost = 1, kPwQnodeIw = 2;
// Virtual bus numbers, translated through the chip's memory map before use. The first two say
// where a transmit channel's buffers and ring must lie; the third gives the base for the entry
// address in the disable handshake.
constexpr ZV_U32 kPwBufferVbus = 37, kPwRingVbus = 15, kPwEntryVbus = 7;
constexpr ZV_U32 kPwFeatureBigPayload = 149;
// An exclusive bound: a payload of 2047 bytes passes the size checks and 2048 is refused.
constexpr ZV_U32 kPwPayloadLimit = 2048;
// The transmit bit is in word 2 of the channel's entry and the receive bit in word 0, so the
// disable code passes a different word address for each direction.
constexpr ZV_U32 kPwTxDisableBit = 7, kPwRxDisableBit = 31;
// The handshake gives up on poll 100001, after 100000 delays of 10 microseconds, which is about
// one second in the worst case. The caller is blocked for that time.
constexpr ZV_U32 kPwDisableWaits = 100001, kPwDisableWaitUs = 10;
constexpr ZV_U8 kPwTmrCasField = 0x1E, kPwTmrCasOff = 0x0A;
// Create, delete and undo carry these bits of word 2 over as they find them. They describe the
// entry's place in the port's table, so they must outlive the channel that uses the entry.
constexpr ZV_U32 kPwMarks = ZVI_TRANS_ENTRY_LAST | ZVI_TRANS_ENTRY_EVERY4;
constexpr ZV_U32 kPwPortInterfaceTdm = 2;
constexpr ZV_U32 kPwTguTdm = 12;
// A port's block holds 32 entries of 32 bytes, 1024 in all, which agrees with the index rule of
// port times 32 plus the TSAT number.
constexpr ZV_U32 kPwL2iwtBytes = 32, kPwPortStride = 1024;

/* Items of the iw_cesop_pwe3_table service. */
enum : ZV_U32 {
    kPwQatBase = ZVI_CESOP_PW_QAT_BASE,
    kPwL2iwtBase = ZVI_CESOP_PW_L2IWT_BASE,
    kPwQatEntry = ZVI_CESOP_PW_QAT_ENTRY,
    kPwL2iwtEntry = ZVI_CESOP_PW_L2IWT_ENTRY,
    kPwOobcFree = ZVI_CESOP_PW_OOBC_FREE,
    kPwAbsFree = ZVI_CESOP_PW_ABS_FREE,
    kPwAbsTake = ZVI_CESOP_PW_ABS_TAKE,
    kPwAbsSet = ZVI_CESOP_PW_ABS_SET
};

// The context lies over the protocol words of the channel record, so the reference writes straight
// into the record, and zeroing those words wipes the context. A field added to the structure must
// still pass the size assertion below.
ZVI_trans_pwe3_channel &pw_ctx(ZVI_channel_record &r) { return *reinterpret_cast<ZVI_trans_pwe3_channel *>(r.protocol); }
static_assert(sizeof(ZVI_trans_pwe3_channel) <= sizeof(ZV_U32) * ZVI_CHANNEL_PROTOCOL_WORDS,
              "the PWE3 context fits the channel's protocol area");

// Folds two failures into one value: the pseudowire module is not configured, or it has no such
// item. Both give 0, so callers test for 0 and choose their own error. Without an explicit
// interface the TDM-port tables are used.
uintptr_t pw_table(ZV_U32 chip, ZV_U32 item, ZV_U32 index, ZV_U32 port_interface = kPwPortInterfaceTdm)
{
    uintptr_t v = 0;
    if (ZV_ERROR_P(zvi::module_call<&ZVI_service_ops::iw_cesop_pwe3_table>(
            ZV_status{ZV_STATUS_OF(ZV_ERR_ZDRV)}, chip, port_interface, item, index, &v)))
        return 0;
    return v;
}

/* The CESoP port interface of the channel's back end: 1 ZMUX (framer), 2 TDM ports. */
ZV_U32 pw_if(const ZVI_trans_pwe3_channel &c) { return (c.flags & ZVI_PWE3_ZMUX) ? 1u : kPwPortInterfaceTdm; }
/* The QAT entry of a transmit channel (host address), 0 without one. */
uintptr_t pw_qat(ZV_U32 chip, const ZVI_trans_pwe3_channel &c)
{
    // The index depends on the back end: the phy for a ZMUX channel, port times 32 plus TSAT for a
    // TDM-port channel. The context's flags, port and TSAT number must therefore be set before
    // this is called.
    return pw_table(chip, kPwQatEntry, ZVI_TransPwe3ChannelGetQatIndex(&c), pw_if(c));
}

ZV_U32 pw_chip(const ZVI_channel_record &r) { return zvi::handle_chip(r.handle); }
ZV_U32 pw_is_tx(const ZVI_channel_record &r) { return zvi::handle_class(r.handle) == ZVI_HANDLE_TX_CHANNEL; }

// Together with pw_zmux this sorts a channel by its device: for a given record at most one of the
// two returns a device. Callers still need the null test, because the registry lookup has its own
// result.
ZVI_tdi_trans_device *pw_tdi(const ZVI_channel_record &r)
{
    return ZVI_ZmuxTransIsDevice(r.device) ? nullptr : ZVI_RegistryDeviceMainTdiTransGet(r.device);
}
ZVI_zmux_trans_device *pw_zmux(const ZVI_channel_record &r)
{
    return ZVI_ZmuxTransIsDevice(r.device) ? ZVI_RegistryZmuxTransDeviceGetMain(r.device) : nullptr;
}

/* The channel record of a channel handle, or NULL. */
ZVI_channel_record *pw_record(ZV_handle h) { return zvi::trans_tdm::record_of(h, ZVI_CH_PWE3_TRANS); }

// Subtracting 1 flips the lowest set bit and the bits below it, so the AND is 0 just for a single
// bit: 64 & 63 is 0, while 48 & 47 is 32. Zero would pass that test too and is excluded first.
bool pw_power_of_two(ZV_U32 v) { return v != 0 && (v & (v - 1)) == 0; }

// Entry words are big-endian whatever the host's byte order, and k counts 32-bit words, so word 2
// is at byte offset 8.
ZV_U32 pw_w(uintptr_t e, ZV_U32 k) { return zvl_be_load32(e + 4 * k); }
void pw_set(uintptr_t e, ZV_U32 k, ZV_U32 v) { zvl_be_store32(e + 4 * k, v); }

// When this feature is on, the checks that a payload fits in one pool buffer are skipped. The
// absolute payload limit still applies.
bool pw_big_payload(ZV_U32 chip) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, kPwFeatureBigPayload) != 0; }

/* The TDM port's pools and the device's structured bit per direction. */
bool pw_structured(const ZVI_tdi_trans_device &d, bool tx)
{
    // Each direction has its own global word, so the answer for transmit says nothing about
    // receive.
    return ((tx ? d.res.tgpt_word : d.res.rgpt_word) & ZVI_TRANS_GW_STRUCTURED) != 0;
}

/* ---- the ring ---- */

struct RingPools {
    ZVI_npool *buffers = nullptr, *rings = nullptr;
};

// A qnode that is absent or not of the host kind gives two null pools. The ring functions test
// both pointers and answer ZV_ERR_QNODE before they touch any memory.
RingPools pw_pools(const ZVI_channel_record &r)
{
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(r.qnode);
    if (!q || q->kind != kPwQnodeHost)
        return {};
    return {q->body.host.buffer_slot, q->body.host.ring_slot};
}

// Ring addresses are kept as the chip sees them; adding the pool's host offset gives the address
// through which the driver reads and writes the descriptor.
uintptr_t pw_bd(const RingPools &p, ZV_U32 base, ZV_U32 i)
{
    return p.rings->host_offset + base + ZVI_PWE3_BD_BYTES * i;
}

// Writes one descriptor from scratch, including its link, so it serves both to build a ring and to
// relink one. A TDM-port channel also stores its pattern offset here, so the offset must be in the
// context before the ring is built.
void pw_bd_fill(const RingPools &p, const ZVI_trans_pwe3_channel &c, ZV_U32 i, ZV_U32 buffer, ZV_U32 next)
{
    const uintptr_t bd = pw_bd(p, c.ring_base, i);
    zvl_be_store32(bd, buffer);
    zvl_be_store16(bd + 4, 0);
    zvl_be_store16(bd + 6, (c.flags & ZVI_PWE3_TDI) ? c.pattern_offset : 0);
    // The link is a chip address, without the host offset, since the hardware follows it. The
    // caller passes 0 as the next index of the last descriptor, which closes the circle.
    zvl_be_store32(bd + 8, c.ring_base + ZVI_PWE3_BD_BYTES * next);
    zvl_be_store32(bd + 12, 0);
}

/* ---- TDM-port back end ---- */

struct TdiSlots {
    // One bit per TMR entry that the channel uses; the context stores the set as two 32-bit
    // halves. The map beside it has one bit per time slot and later becomes word 3 of the entry.
    ZV_U64 tmr_set = 0;
    ZV_U32 map = 0;
};

// Works out which TMR entries and line slots the channel covers. A structured direction takes the
// configured slots, and a slot list that cannot be mapped is refused by the mapping call.
// Otherwise the channel takes the device's whole list of nodes, and the slot configuration is not
// consulted.
ZV_status pw_tdi_slots(const ZVI_tdi_trans_device &d, bool tx, const ZV_ch_trans_pwe3 &cfg, TdiSlots &out)
{
    if (pw_structured(d, tx)) {
        ZVI_tmr_info *nodes[32] = {};
        ZV_U32 count = 0;
        if (ZV_status s = ZVI_MapSlotsToReg(d.tmr, cfg.num_slots, cfg.slots, nodes, &count, &out.map); ZV_ERROR_P(s))
            return s;
        // Several slots may share a TMR entry; the OR records it once. The mask keeps the shift
        // below 64, beyond which C++ leaves the result undefined.
        for (ZV_U32 k = 0; k < count; k++)
            out.tmr_set |= ZV_U64{1} << (nodes[k]->tmr & 63);
        return ZV_OK;
    }
    for (ZVI_tmr_info *n = d.tmr; n; n = n->next)
        out.tmr_set |= ZV_U64{1} << (n->tmr & 63);
    const ZV_U32 word = tx ? d.res.tgpt_word : d.res.rgpt_word;
    // An E1 or unframed line uses all 32 map bits. Other lines use the upper 24 bits, one for each
    // of 24 slots, and leave the low eight clear.
    out.map = ((word & ZVI_TRANS_GW_E1) || d.res.unframed) ? 0xFFFFFFFFu : 0xFFFFFF00u;
    return ZV_OK;
}

// The channel's 64-byte pattern slot has two halves: the underrun pattern in bytes 0 to 31 and the
// dummy pattern in bytes 32 to 63. The two flags select the halves to write, so a modify of one
// pattern leaves the other alone.
void pw_write_patterns(const ZVI_tdi_trans_device &d, const ZVI_trans_pwe3_channel &c, const ZV_ch_trans_pwe3 &cfg,
                       bool under, bool dummy)
{
    const uintptr_t slot = d.res.tx_global + c.pattern_offset;
    // The clamp keeps a larger slot count from running out of its half: byte 32 of the underrun
    // pattern would already be the first byte of the dummy pattern.
    const ZV_U32 n = c.num_slots < 32 ? c.num_slots : 32;
    const auto put = [&](ZV_U32 at, const ZV_U8 *p) {
        for (ZV_U32 k = 0; k < n; k++)
            zvl_be_store8(slot + at + k, p[k]);
        // On an unframed line the last eight bytes carry data as well. With 24 slots the first
        // loop writes bytes 0 to 23 and this one bytes 24 to 31, which fills the half.
        if (d.res.unframed)
            for (ZV_U32 k = 24; k < 32; k++)
                zvl_be_store8(slot + at + k, p[k]);
    };
    if (under)
        put(0, cfg.udpattern);
    if (dummy)
        put(32, cfg.dummy_pattern);
}

void pw_clear_counters(ZV_U32 chip, const ZVI_trans_pwe3_channel &c, bool tx)
{
    // The slot is 32 bytes, 16 for transmit followed by 16 for receive, so clearing one direction
    // leaves the other's counts standing. When the chip has no statistics area the slot address is
    // 0 and nothing is written.
    if (const uintptr_t b = ZVI_TransPwe3TdiStatsSlot(chip, &c))
        for (ZV_U32 k = 0; k < 16; k += 4)
            zvl_be_store32(b + (tx ? 0 : 16) + k, 0);
}

/* Gives back what a TDM create took: the TSAT number and the entry. */
void pw_tdi_undo(ZVI_tdi_trans_device &d, ZVI_trans_pwe3_channel &c, bool tx)
{
    // The entry is cleared before its TSAT number goes back to the pool, so the next channel to
    // get that number does not find this one's ring address or settings. The marks in word 2 stay.
    if (c.entry) {
        const ZV_U32 keep = pw_w(c.entry, 2) & kPwMarks;
        pw_set(c.entry, 0, 0), pw_set(c.entry, 1, 0), pw_set(c.entry, 2, keep), pw_set(c.entry, 3, 0);
    }
    ZVI_TransTsatFree(&(tx ? d.res.tx_pool : d.res.rx_pool)[0], c.tsat);
    ZV_U32 &count = (tx ? d.res.tx_channels : d.res.rx_channels)[0];
    if (count > 0)
        count--;
}

// Takes a number from the direction's first pool and records the owner in the pool word: the
// channel index goes in as 18 bits from bit 8 up, so index 5 adds 0x500. The word is found
// relative to the pool's first number, which need not be 0.
ZV_status pw_tdi_take_tsat(const zvi::Site &, ZVI_tdi_trans_device &d, ZVI_trans_pwe3_channel &c, bool tx,
                           ZV_U32 index)
{
    ZVI_trans_tsat_pool &pool = (tx ? d.res.tx_pool : d.res.rx_pool)[0];
    ZV_U32 tsat = 0;
    if (ZV_status s = ZVI_TransTsatGet(&pool, &tsat); ZV_ERROR_P(s))
        return s;
    pool.words[tsat - pool.first] |= (index & 0x3FFFFu) << 8;
    c.tsat = static_cast<ZV_U16>(tsat);
    return ZV_OK;
}

// Fills everything in the transmit entry except two words. Word 0 waits for the ring address,
// which the caller writes once the ring exists, and word 3, the slot map, stays 0 until enable, so
// a created channel carries no slots yet. The steps that can fail come before the entry and the
// patterns are written.
ZV_status ZVI_TransPwe3ChannelCreateTdiTx(ZV_U32 chip, ZVI_tdi_trans_device &d, ZVI_trans_pwe3_channel &c,
                                          const ZV_ch_trans_pwe3 &cfg, ZV_U32 index)
{
    const zvi::Site site = ZVI_SITE;
    c.cas_size = 0;
    c.port = static_cast<ZV_U8>(d.port_number);
    // Signalling takes half a byte per slot, rounded up: 24 slots need 12 bytes and 5 slots need
    // 3.
    if (pw_structured(d, true) && (d.res.rx_cas & 1))
        c.cas_size = static_cast<ZV_U8>((cfg.num_slots + 1) / 2);
    TdiSlots slots;
    if (ZV_status s = pw_tdi_slots(d, true, cfg, slots); ZV_ERROR_P(s))
        return s;
    c.tmr_set[0] = static_cast<ZV_U32>(slots.tmr_set), c.tmr_set[1] = static_cast<ZV_U32>(slots.tmr_set >> 32),
    c.slot_map = slots.map;
    if (ZV_status s = pw_tdi_take_tsat(site, d, c, true, index); ZV_ERROR_P(s))
        return s;
    // Each TSAT number owns 64 bytes of pattern space after the area's starting offset, so TSAT 3
    // begins 192 bytes past it. The same offset goes into every descriptor of the ring.
    c.pattern_offset = static_cast<ZV_U16>(c.tsat * 64u + d.res.tgpt_stride);
    const uintptr_t slot = d.res.tx_global + c.pattern_offset;
    // The pattern write below may cover fewer than 64 bytes, so the slot is zeroed first;
    // otherwise bytes of the number's former owner would remain beyond the channel's slots.
    for (ZV_U32 k = 0; k < 64; k += 4)
        zvl_be_store32(slot + k, 0);
    pw_write_patterns(d, c, cfg, true, true);
    c.entry = d.res.tgpt_area + ZVI_TRANS_ENTRY_BYTES * c.tsat;
    // Word 2 packs the settings: slot count in bits 0 to 5, dummy mode in bit 6, statistics in bit
    // 10, the signalling value in bits 28 to 31. For 24 slots, dummy mode 1, value 0xA and no
    // statistics this gives 0xA0000858, plus the kept marks.
    const ZV_U32 w2 = (pw_w(c.entry, 2) & kPwMarks) | (cfg.num_slots & 0x3Fu) | 0x800u | ZV_U32{cfg.dummy_mode} << 6 |
                      ZV_U32{cfg.tx_udcas} << 28 | (cfg.statmode == 1 ? 0x400u : 0);
    pw_set(c.entry, 0, 0), pw_set(c.entry, 1, 0), pw_set(c.entry, 2, w2), pw_set(c.entry, 3, 0);
    pw_clear_counters(chip, c, true);
    d.res.tx_channels[0]++;
    return ZV_OK;
}

// Checks the payload against the device's mode, then takes the TSAT number, then a CAS table entry
// if the device carries signalling, and writes the entry last. Any refusal therefore leaves the
// entry as it was. Word 3 stays 0 until enable, as for transmit.
ZV_status ZVI_TransPwe3ChannelCreateTdiRx(ZV_U32 chip, ZVI_tdi_trans_device &d, ZVI_trans_pwe3_channel &c,
                                          const ZV_ch_trans_pwe3 &cfg, ZV_U32 index, ZV_U32 buffer_size)
{
    const zvi::Site site = ZVI_SITE;
    // Bits 6 and 7 of bus_bits hold the bus of the qnode's buffer pool, set by the caller just
    // before; the device must have been set up for the same bus.
    if (d.res.rx_bus2 != ((c.bus_bits >> 6) & 3u))
        return raise(site, ZV_ERR_TRANS_CH_BUS_ERROR);
    c.port = static_cast<ZV_U8>(d.port_number);
    TdiSlots slots;
    if (ZV_status s = pw_tdi_slots(d, false, cfg, slots); ZV_ERROR_P(s))
        return s;
    c.tmr_set[0] = static_cast<ZV_U32>(slots.tmr_set), c.tmr_set[1] = static_cast<ZV_U32>(slots.tmr_set >> 32),
    c.slot_map = slots.map;
    c.cas_size = 0;
    /* The checks come before the TSAT number is taken: a refusal leaves the pool as it was. */
    const ZV_U32 mode = d.mode;
    // In these four modes the payload need only be 32 bytes or more. In the others it must hold
    // whole frames: with 5 slots 100 bytes pass and 102 are refused. Zero slots are ruled out
    // before the remainder is taken, which would divide by zero.
    const bool whole = mode == 16 || mode == 18 || mode == 20 || mode == 22;
    if (whole ? cfg.payload_size < 32 : (cfg.num_slots == 0 || cfg.payload_size % cfg.num_slots != 0))
        return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED);
    if (cfg.statmode > 1)
        return raise(site, ZV_ERR_TRANS_PWE3_STAT_MODE);
    // A five-bit value, 0 to 31, that the device fixed in its receive global word. It goes
    // unchanged into the low bits of word 2, and with signalling the number of frames per packet
    // must divide it.
    const ZV_U32 a = (d.res.rgpt_word >> 16) & 0x1Fu;
    ZV_U32 w2 = 0;
    const bool cas = pw_structured(d, false) && (d.res.rx_cas & 1);
    if (cas) {
        // A worked case: 24 slots with 192 bytes of payload give 8 frames and 12 signalling bytes.
        // If the device's value is 16, the division is exact with quotient 2, so bit 10 is set
        // below; with 8 the quotient is 1 and the bit stays clear. With 5 the packet is refused.
        const ZV_U32 frames = cfg.num_slots ? cfg.payload_size / cfg.num_slots : 0;
        const ZV_U32 size = (cfg.num_slots + 1) / 2;
        // The signalling bytes share the buffer with the payload, so it is their sum that has to
        // fit, not the payload alone.
        if (!pw_big_payload(chip) && size + cfg.payload_size > buffer_size)
            return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
        if (frames == 0 || a % frames != 0)
            return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
        c.cas_size = static_cast<ZV_U8>(size);
        if (a / frames != 1)
            w2 |= 0x400u;
    }
    if (ZV_status s = pw_tdi_take_tsat(site, d, c, false, index); ZV_ERROR_P(s))
        return s;
    // The CAS table entry comes after the TSAT number, so a failure here has that number to give
    // back. The position found goes into bits 27 to 31 of word 2, and the delete reads it from
    // there to release the table entry.
    if (cas) {
        ZV_U32 position = 0;
        if (ZV_status s = ZVI_CasTableEntrySet(&d.res.cas, 0, d.res.rx_option, c.slot_map, &position);
            ZV_ERROR_P(s)) {
            ZVI_TransTsatFree(&d.res.rx_pool[0], c.tsat);
            return s;
        }
        w2 |= (position & 0x1Fu) << 27;
    }
    if (cfg.statmode == 1)
        w2 |= 0x200u;
    c.entry = d.res.rgpt_area + ZVI_TRANS_ENTRY_BYTES * c.tsat;
    pw_set(c.entry, 0, ZV_U32{c.cas_size} << 19);
    pw_set(c.entry, 1, 0);
    // The old word is read in the same expression so that its marks survive, while the previous
    // owner's other bits are dropped.
    pw_set(c.entry, 2, (pw_w(c.entry, 2) & kPwMarks) | w2 | a);
    pw_set(c.entry, 3, 0);
    pw_clear_counters(chip, c, false);
    d.res.rx_channels[0]++;
    return ZV_OK;
}

// Builds a firmware command for one transmit channel of a port. The operation is ORed into the
// command word, and the parameter names the target: with port 3, TSAT 5 and serial id 0x2A it is
// 0x2A008305. A failed id lookup sends nothing.
ZV_status pw_host_command(ZV_U32 chip, const ZVI_trans_pwe3_channel &c, ZV_U32 operation)
{
    ZV_U32 id = 0;
    if (ZV_status s = ZVI_HwSerialId(chip, ZV_U32{c.port} * 2u + 45u, &id); ZV_ERROR_P(s))
        return s;
    const ZV_U32 command = 0x68000000u | kPwTguTdm << 19 | operation;
    const ZV_U32 parameter = ZV_U32{c.tsat} | 0x8000u | ZV_U32{c.port} << 8 | (id & 0xFFu) << 24;
    return ZVI_HostCommand(chip, command, parameter);
}

/* The firmware lets a channel go by clearing the request bit the driver set
   with a ZMM bit command; the caller restores the entry when it never does. */
ZV_status pw_disable_handshake(const zvi::Site &site, ZV_U32 chip, uintptr_t word, ZV_U32 bit)
{
    // The bit command wants a bus number and an offset on that bus, while the driver holds a host
    // address. Subtracting the virtual bus's host offset converts one into the other.
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, kPwEntryVbus);
    const ZV_U32 address = static_cast<ZV_U32>(word - ZVI_MemoryOffsetOfVirtualBus(map, kPwEntryVbus));
    if (ZV_status s = ZVI_ZmmAtomicBitSet(chip, bus, bit, address); ZV_ERROR_P(s))
        return s;
    // The word is read before any delay, so a request the firmware has already served costs no
    // wait. The limit is tested before each delay, which makes the last poll end in the error and
    // not in another wait.
    for (ZV_U32 k = 0; (zvl_be_load32(word) >> bit) & 1u; k++) {
        if (k + 1 >= kPwDisableWaits)
            return raise(site, ZV_ERR_CH_NOT_DISABLED_BY_DPS);
        ZVL_Delay(kPwDisableWaitUs);
    }
    return ZV_OK;
}

/* Transmit: the TMR slots of the channel's nodes up (first user) or down (last user). */
ZV_status pw_tmr_up(ZV_U32 chip, ZVI_tdi_trans_device &d, ZVI_tdi_port_record &p, const ZVI_trans_pwe3_channel &c)
{
    // The signalling field is given to the TMR slots when the device transmits CAS, or when it
    // receives CAS without the rx_cas34 setting. Otherwise the slots come up with the field at 0.
    const bool mark = d.tx_cas || (d.rx_cas && !d.rx_cas34);
    return ZVI_TransTmrUp(chip, &d, &p, c.tmr_set, mark ? kPwTmrCasField : ZV_U8{0});
}

void pw_tmr_down(ZV_U32 chip, ZVI_tdi_trans_device &d, ZVI_tdi_port_record &p, const ZVI_trans_pwe3_channel &c)
{
    ZVI_TransTmrDown(chip, &d, &p, c.tmr_set, kPwTmrCasOff);
}

// Starts the channel by writing its slot map to word 3, the last step in both directions. Transmit
// first brings up the TMR slots it needs, so that the map does not name slots that are still down.
// Receive first refreshes word 2 from the device's global word.
ZV_status pw_tdi_enable(ZVI_channel_record &r, bool tx)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdi_trans_device *d = pw_tdi(r);
    if (!d)
        return raise(site, ZV_ERR_ZDRV);
    ZVI_trans_pwe3_channel &c = pw_ctx(r);
    const ZV_U32 chip = pw_chip(r);
    if (tx) {
        ZVI_tdi_port_record *p = ZVI_TdiPortRecord(chip, d->port_number + ZVI_PORT_TDI_FIRST);
        if (!p)
            return raise(site, ZV_ERR_PORT);
        // A failed raise is answered with a release of the same set before the error goes back.
        // The slot map has not been written at this point, so the entry stays idle.
        if (ZV_status s = pw_tmr_up(chip, *d, *p, c); ZV_ERROR_P(s)) {
            pw_tmr_down(chip, *d, *p, c);
            return s;
        }
    } else {
        // The five low bits are taken again from the device's word, and bit 11, which a transmit
        // entry already gets at create, is set here for receive.
        const ZV_U32 a = (d->res.rgpt_word >> 16) & 0x1Fu;
        pw_set(c.entry, 2, (pw_w(c.entry, 2) & ~0x1Fu) | 0x800u | a);
    }
    pw_set(c.entry, 3, c.slot_map);
    return ZV_OK;
}

// Undoes the enable in a fixed order: the slot map goes to 0, transmit drops its TMR slots, and
// then the firmware is asked to let go. The caller clears the enabled state after success alone,
// so a timeout leaves the channel enabled in both the record and the entry.
ZV_status pw_tdi_disable(ZVI_channel_record &r, bool tx)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdi_trans_device *d = pw_tdi(r);
    if (!d)
        return raise(site, ZV_ERR_ZDRV);
    ZVI_trans_pwe3_channel &c = pw_ctx(r);
    const ZV_U32 chip = pw_chip(r);
    ZVI_tdi_port_record *p = ZVI_TdiPortRecord(chip, d->port_number + ZVI_PORT_TDI_FIRST);
    // A missing port record matters for transmit alone, since receive has no TMR slots to drop.
    // The test comes before the slot map is cleared, so this refusal changes nothing.
    if (tx && !p)
        return raise(site, ZV_ERR_PORT);
    pw_set(c.entry, 3, 0);
    if (tx)
        pw_tmr_down(chip, *d, *p, c);
    const ZV_status s = tx ? pw_disable_handshake(site, chip, c.entry + 8, kPwTxDisableBit)
                           : pw_disable_handshake(site, chip, c.entry, kPwRxDisableBit);
    if (ZV_ERROR_P(s)) {
        /* The channel stays enabled: its slot map, use counts and TMR slots back. */
        if (tx)
            (void)pw_tmr_up(chip, *d, *p, c);
        pw_set(c.entry, 3, c.slot_map);
    }
    return s;
}

// Releases what the back end's create took: the CAS table entry, the entry's contents, the TSAT
// number and the device's channel count. The channel must already be disabled, which the common
// delete checks.
ZV_status pw_tdi_delete(ZVI_channel_record &r, bool tx)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdi_trans_device *d = pw_tdi(r);
    if (!d)
        return raise(site, ZV_ERR_ZDRV);
    ZVI_trans_pwe3_channel &c = pw_ctx(r);
    // The position of the CAS entry is stored nowhere but in the top five bits of word 2, so it
    // has to be read before that word is cleared below.
    if (!tx && pw_structured(*d, false) && (d->res.rx_cas & 1))
        ZVI_CasTableEntryClear(&d->res.cas, 0, pw_w(c.entry, 2) >> 27);
    const ZV_U32 keep = pw_w(c.entry, 2) & kPwMarks;
    pw_set(c.entry, 0, 0), pw_set(c.entry, 1, 0), pw_set(c.entry, 2, keep), pw_set(c.entry, 3, 0);
    // If the pool refuses the number, the device's count stays as it was and the channel's record
    // keeps its created state, because the caller stops on this error.
    if (ZV_status s = ZVI_TransTsatFree(&(tx ? d->res.tx_pool : d->res.rx_pool)[0], c.tsat); ZV_ERROR_P(s))
        return s;
    ZV_U32 &count = (tx ? d->res.tx_channels : d->res.rx_channels)[0];
    if (count > 0)
        count--;
    return ZV_OK;
}

/* The TDM-port back end's entry points, one per direction; each verb's body serves both. */
ZV_status ZVI_TransPwe3ChannelEnableTdiTx(ZVI_channel_record &r) { return pw_tdi_enable(r, true); }
ZV_status ZVI_TransPwe3ChannelEnableTdiRx(ZVI_channel_record &r) { return pw_tdi_enable(r, false); }
ZV_status ZVI_TransPwe3ChannelDisableTdiTx(ZVI_channel_record &r) { return pw_tdi_disable(r, true); }
ZV_status ZVI_TransPwe3ChannelDisableTdiRx(ZVI_channel_record &r) { return pw_tdi_disable(r, false); }
ZV_status ZVI_TransPwe3ChannelDeleteTdiTx(ZVI_channel_record &r) { return pw_tdi_delete(r, true); }
ZV_status ZVI_TransPwe3ChannelDeleteTdiRx(ZVI_channel_record &r) { return pw_tdi_delete(r, false); }

/* The direction's 16 counter bytes of the channel's statistics slot. */
void ZVI_TransPwe3ClearStatsTdiTx(ZV_U32 chip, const ZVI_trans_pwe3_channel &c) { pw_clear_counters(chip, c, true); }
void ZVI_TransPwe3ClearStatsTdiRx(ZV_U32 chip, const ZVI_trans_pwe3_channel &c) { pw_clear_counters(chip, c, false); }

/* The counters of the channel's statistics slot folded into the caller's record. */
ZV_status ZVI_TransPwe3ChannelStatsTdiTx(ZV_U32 chip, const ZVI_trans_pwe3_channel &c, ZV_stats_tdi_trans_pwe3_tx &s)
{
    const uintptr_t b = ZVI_TransPwe3TdiStatsSlot(chip, &c);
    if (b == 0)
        return raise(ZVI_SITE, ZV_ERR_ZDRV);
    // The chip's counters are 32 and 16 bits wide. Folding adds what they gained since the last
    // read to totals in the caller's record, so the same record should be passed from call to
    // call. The order is not that of memory: counter 2 is at offset 14 and counter 3 at 12.
    zvi::counter_fold32(s.counter[0], zvl_be_load32(b));
    zvi::counter_fold16(s.counter[1], zvl_be_load16(b + 6));
    zvi::counter_fold16(s.counter[2], zvl_be_load16(b + 14));
    zvi::counter_fold16(s.counter[3], zvl_be_load16(b + 12));
    return ZV_OK;
}

ZV_status ZVI_TransPwe3ChannelStatsTdiRx(ZV_U32 chip, const ZVI_trans_pwe3_channel &c, ZV_stats_tdi_trans_pwe3_rx &s)
{
    const uintptr_t b = ZVI_TransPwe3TdiStatsSlot(chip, &c);
    if (b == 0)
        return raise(ZVI_SITE, ZV_ERR_ZDRV);
    // Receive counters lie in the second 16 bytes of the shared slot: offset 24 is byte 8 of that
    // half and offset 28 is byte 12.
    zvi::counter_fold16(s.counter[0], zvl_be_load16(b + 28));
    zvi::counter_fold32(s.counter[1], zvl_be_load32(b + 24));
    return ZV_OK;
}

// Applies the named transmit changes to word 2, the statistics switch and the patterns. The jitter
// command is accepted here because the common modify has already rebuilt the ring by then; nothing
// further is done for it. Command bits outside the named set are ignored as long as one named bit
// is present.
ZV_status ZVI_TransPwe3ChannelModifyTdiTx(ZVI_channel_record &r, ZV_U32 command, const ZV_ch_trans_pwe3 &cfg)
{
    const zvi::Site site = ZVI_SITE;
    constexpr ZV_U32 kNamed = ZV_TRANS_PWE3_MODIFY_TDI_UDCAS | ZV_TRANS_PWE3_MODIFY_JITTER |
                              ZV_TRANS_PWE3_MODIFY_DUMMY_MODE | ZV_TRANS_PWE3_MODIFY_UDPATTERN |
                              ZV_TRANS_PWE3_MODIFY_DUMMY_PATTERN | ZV_TRANS_PWE3_MODIFY_STATMODE;
    if (!(command & kNamed))
        return raise(site, ZV_ERR_CH_MOD_INVALID_COMMAND);
    ZVI_trans_pwe3_channel &c = pw_ctx(r);
    /* Every value is checked before anything is written. */
    if ((command & ZV_TRANS_PWE3_MODIFY_DUMMY_MODE) && cfg.dummy_mode > 1)
        return raise(site, ZV_ERR_TRANS_PWE3_DUMMY_MODE);
    if ((command & ZV_TRANS_PWE3_MODIFY_TDI_UDCAS) && cfg.tx_udcas >= 16)
        return raise(site, ZV_ERR_TRANS_PWE3_TX_UDCAS);
    if ((command & ZV_TRANS_PWE3_MODIFY_STATMODE) && cfg.statmode > 1)
        return raise(site, ZV_ERR_TRANS_PWE3_STAT_MODE);
    // The device is needed for the patterns alone, because they live in its transmit area. A
    // command without pattern bits works from the entry and goes on without it.
    ZVI_tdi_trans_device *d = pw_tdi(r);
    if ((command & (ZV_TRANS_PWE3_MODIFY_UDPATTERN | ZV_TRANS_PWE3_MODIFY_DUMMY_PATTERN)) && !d)
        return raise(site, ZV_ERR_ZDRV);
    // Changes are gathered in a local copy and stored with one write. The statistics command,
    // which can fail, is sent before that write, so its failure leaves the entry's settings and
    // the patterns unchanged.
    ZV_U32 w2 = pw_w(c.entry, 2);
    if (command & ZV_TRANS_PWE3_MODIFY_DUMMY_MODE)
        w2 = (w2 & ~0x40u) | ZV_U32{cfg.dummy_mode} << 6;
    if (command & ZV_TRANS_PWE3_MODIFY_TDI_UDCAS)
        w2 = (w2 & 0x0FFFFFFFu) | ZV_U32{cfg.tx_udcas} << 28;
    if (command & ZV_TRANS_PWE3_MODIFY_STATMODE) {
        /* the firmware switches the counting itself; word 2's bit 10 stays */
        if (ZV_status s = ZVI_TransPwe3ChannelTdiTxStatEnable(&r, cfg.statmode == 1); ZV_ERROR_P(s))
            return s;
        c.statmode = cfg.statmode;
    }
    if (command & (ZV_TRANS_PWE3_MODIFY_DUMMY_MODE | ZV_TRANS_PWE3_MODIFY_TDI_UDCAS))
        pw_set(c.entry, 2, w2);
    if (d)
        pw_write_patterns(*d, c, cfg, command & ZV_TRANS_PWE3_MODIFY_UDPATTERN,
                          command & ZV_TRANS_PWE3_MODIFY_DUMMY_PATTERN);
    return ZV_OK;
}

// Collects the new settings in locals and stores them after the last check, so a refusal leaves
// the word, the L2IWT entry and the context as they were. The channel's slot count is the one from
// create; a slot count in the new configuration is not used.
ZV_status ZVI_TransPwe3ChannelModifyTdiRx(ZVI_channel_record &r, ZV_U32 command, const ZV_ch_trans_pwe3 &cfg)
{
    const zvi::Site site = ZVI_SITE;
    if (!(command & (ZV_TRANS_PWE3_MODIFY_PAYLOAD | ZV_TRANS_PWE3_MODIFY_STATMODE)))
        return raise(site, ZV_ERR_CH_MOD_INVALID_COMMAND);
    ZVI_trans_pwe3_channel &c = pw_ctx(r);
    const ZV_U32 chip = pw_chip(r);
    ZV_U32 w2 = pw_w(c.entry, 2);
    const ZV_U32 before = w2;
    if ((command & ZV_TRANS_PWE3_MODIFY_STATMODE) && cfg.statmode > 1)
        return raise(site, ZV_ERR_TRANS_PWE3_STAT_MODE);
    ZV_U8 cas_size = c.cas_size;
    uintptr_t l2iwt = 0;
    if (command & ZV_TRANS_PWE3_MODIFY_PAYLOAD) {
        ZVI_tdi_trans_device *d = pw_tdi(r);
        if (!d)
            return raise(site, ZV_ERR_ZDRV);
        /* a CAS size only where the device carries CAS in the payload, as at create */
        const bool cas = pw_structured(*d, false) && (d->res.rx_cas & 1);
        cas_size = cas ? static_cast<ZV_U8>((c.num_slots + 1) / 2) : ZV_U8{0};
        const ZV_U32 mode = d->mode;
        if (mode == 16 || mode == 18 || mode == 20 || mode == 22) {
            if (cfg.payload_size < 32)
                return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
        } else if (cas) {
            const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(r.qnode);
            // Without a pool the buffer size counts as 0, so the fit test below refuses a payload
            // unless the big payload feature is on.
            const ZV_U32 buffer = q && q->pool ? q->pool->entry_size : 0;
            const ZV_U32 a = (d->res.rgpt_word >> 16) & 0x1Fu;
            // Frames are recomputed from the new payload, because word 2's bit 10 depends on them:
            // with 24 slots and a device value of 16, going from 192 to 384 bytes raises the
            // frames from 8 to 16 and the quotient drops from 2 to 1, which clears the bit.
            const ZV_U32 frames = c.num_slots ? cfg.payload_size / c.num_slots : 0;
            if (!pw_big_payload(chip) && ZV_U32{cas_size} + cfg.payload_size > buffer)
                return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
            if (frames == 0 || a % frames != 0)
                return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
            w2 = (w2 & ~0x400u) | (a / frames != 1 ? 0x400u : 0);
        }
        l2iwt = ZVI_TransPwe3TdiL2iwtGet(chip, &c, 0);
        if (!l2iwt)
            return raise(site, ZV_ERR_ZDRV);
    }
    if (command & ZV_TRANS_PWE3_MODIFY_STATMODE) {
        w2 = (w2 & ~0x200u) | (cfg.statmode == 1 ? 0x200u : 0);
        c.statmode = cfg.statmode;
    }
    // A non-zero address doubles as the sign that a payload change was asked for and passed its
    // checks. The table entry and the two context sizes change together, since the binding later
    // adds those sizes up.
    if (l2iwt) {
        zvl_be_store16(l2iwt + 10, cfg.payload_size);
        c.payload_size = cfg.payload_size;
        c.cas_size = cas_size;
    }
    // The entry is left alone when nothing in the word changed, which is the usual case for a
    // payload change without signalling.
    if (w2 != before)
        pw_set(c.entry, 2, w2);
    return ZV_OK;
}

/* ---- the common layer ---- */

ZV_status pw_check_tx_config(const zvi::Site &site, ZV_ch_trans_pwe3 &cfg, ZV_U8 &flags)
{
    // The option travels as a flag bit inside the size. It is moved to the context's flags and
    // stripped from the configuration, which is the caller's own record, so that the size test
    // sees the plain number: the option with 64 becomes 64.
    if (cfg.jitter_buffer_size & ZV_TRANS_PWE3_JITTER_OPTION) {
        flags |= ZVI_PWE3_JB_OPTION;
        cfg.jitter_buffer_size &= ~ZV_TRANS_PWE3_JITTER_OPTION;
    }
    if (!pw_power_of_two(cfg.jitter_buffer_size) || cfg.jitter_buffer_size > ZVI_PWE3_JB_MAX)
        return raise(site, ZV_ERR_TRANS_PWE3_JITTER_BUFFER_SIZE);
    if (cfg.dummy_mode > 1)
        return raise(site, ZV_ERR_TRANS_PWE3_DUMMY_MODE);
    if (cfg.tx_udcas >= 16)
        return raise(site, ZV_ERR_TRANS_PWE3_TX_UDCAS);
    return ZV_OK;
}

ZV_status pw_create(ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction, ZV_U32,
                    void *config)
{
    return ZVI_TransPwe3ChannelCreate(out, tag, device, qnode, direction, static_cast<ZV_ch_trans_pwe3 *>(config));
}

ZV_status pw_enable(const ZVI_channel_ref *ref) { return ZVI_TransPwe3ChannelEnable(ref->handle); }
ZV_status pw_disable(const ZVI_channel_ref *ref) { return ZVI_TransPwe3ChannelDisable(ref->handle); }
ZV_status pw_modify(const ZVI_channel_ref *ref, ZV_U32 command, void *config)
{
    return ZVI_TransPwe3ChannelModify(ref->record, ref->tx, command, static_cast<const ZV_ch_trans_pwe3 *>(config));
}
ZV_status pw_remove(const ZVI_channel_ref *ref)
{
    return ZVI_TransPwe3ChannelDelete(ref->handle, ref->record, ref->tx);
}
ZV_status pw_statistics(const ZVI_channel_ref *ref, void *s) { return ZVI_TransPwe3ChannelStatistics(ref->handle, s); }
/* The public reset's word is the address of the caller's record where host
   addresses are 32-bit (as for the ATM channels): the record is cleared with
   the chip's counters, so that its next read does not take the restarted
   counters for a wrap; a word of 0 names no record. Elsewhere a non-zero word
   cannot carry the address: the chip's counters alone are cleared. */
ZV_status pw_statistics_reset(const ZVI_channel_ref *ref, ZV_U32 argument)
{
    // The comparison with UINTPTR_MAX is a constant on a given platform, so the choice is made by
    // the address width. An argument of 0 becomes a null pointer, which the reset refuses with
    // ZV_ERR_STATISTICS.
    if (argument == 0 || UINTPTR_MAX == 0xFFFFFFFFu)
        return ZVI_TransPwe3ChannelStatsReset(ref->handle, reinterpret_cast<void *>(static_cast<uintptr_t>(argument)));
    // The reset insists on a record to zero, so it gets a throwaway one here and the counters on
    // the chip are still cleared.
    ZV_stats_zmux_trans_pwe3_tx scratch{};
    return ZVI_TransPwe3ChannelStatsReset(ref->handle, &scratch);
}
ZV_status pw_qdepth(const ZVI_channel_ref *ref, ZV_U32 *depth) { return ZVI_TransPwe3TxChannelQDepth(ref->handle, depth); }
ZV_U32 pw_is_disabled(const ZVI_channel_ref *ref, ZV_U32 *, ZV_U32 *)
{
    // A missing record counts as disabled. The two output words are left untouched.
    return (ref->record && (ref->record->state & ZVI_CH_STATE_ENABLED)) ? 0 : 1;
}

/* Checks shared by the verbs that take a handle: the record, created. */
ZV_status pw_created(const zvi::Site &site, ZV_handle channel, ZVI_channel_record *&r)
{
    // Two errors tell the cases apart: a handle that does not lead to a PWE3 channel record, and a
    // record whose channel is not created or has been deleted.
    r = pw_record(channel);
    if (!r)
        return raise(site, ZV_ERR_HANDLE);
    if (!(r->state & ZVI_CH_STATE_EXISTS))
        return raise(site, ZV_ERR_TRANS_CH_UNINITIALIZED);
    return ZV_OK;
}

/* The back ends' halves of the channel accessors and of the receive timing and rebinding. */
ZV_U32 ZVI_TransPwe3ChannelZmuxDS1IndexGet(const ZVI_zmux_trans_device &z) { return z.ds1; }
ZV_U32 ZVI_TransPwe3ChannelTdiDS1IndexGet(const ZVI_tdi_trans_device &d) { return d.port_number; }
// The ZMUX device packs its mode: bit 0 says framed and bits 2 and 3 carry the line mode. A mode
// word of 13, binary 1101, reads as framed with line mode 3.
ZV_U32 ZVI_TransPwe3ChannelZmuxIsFramed(const ZVI_zmux_trans_device &z) { return z.mode & 1u; }
ZV_U32 ZVI_TransPwe3ChannelTdiIsFramed(const ZVI_tdi_trans_device &d, ZV_U32 is_tx)
{
    return pw_structured(d, is_tx != 0) ? 1u : 0u;
}
ZV_U32 ZVI_TransPwe3ChannelZmuxModeGet(const ZVI_zmux_trans_device &z) { return (z.mode >> 2) & 3u; }
ZV_U32 ZVI_TransPwe3ChannelTdiModeGet(const ZVI_tdi_trans_device &d) { return ZVI_TransPwe3DeviceTdiModeGet(&d); }
ZV_U32 ZVI_TransPwe3ChannelZmuxUnfrgMode(const ZVI_trans_pwe3_channel &c) { return (c.zmux.cb1 >> 18) & 1u; }
ZV_U32 ZVI_TransPwe3ChannelTxDuGetZmux(const ZVI_zmux_trans_device &z) { return z.tx_size; }
ZV_U32 ZVI_TransPwe3ChannelTxDuGetTdi(const ZVI_trans_pwe3_channel &c) { return c.num_slots; }
ZV_U32 ZVI_TransPwe3TdiChannelGetCasBitmap(const ZVI_trans_pwe3_channel &c) { return c.slot_map; }
ZV_U32 ZVI_TransPwe3ChannelTdiClockRecIsEnabled(const ZVI_trans_pwe3_channel &c)
{
    // The state is read from bit 12 of word 2, while switching goes through a firmware command;
    // the driver does not write the bit on the transmit side itself.
    return c.entry ? (pw_w(c.entry, 2) >> 12) & 1u : 0;
}
ZV_status ZVI_TransPwe3ChannelTdiClockRecEnable(ZVI_channel_record &r, ZV_U32 interface_id, ZV_U32 enable)
{
    if (!pw_tdi(r))
        return raise(ZVI_SITE, ZV_ERR_ZDRV);
    // The operation and the interface number share one word, with the number shifted up by two:
    // enabling interface 3 gives 0x2000C.
    return pw_host_command(pw_chip(r), pw_ctx(r), (enable ? 0x20000u : 0x30000u) | (interface_id & 0xFFFFu) << 2);
}

/* Receive timing of a TDM-port channel: mode 0 (ABS) names the channel's ABS entry in its L2IWT entry,
   mode 1 is differential timing. */
ZV_status ZVI_TransPwe3RxChannelTdiTiming(ZVI_channel_record &r, ZV_U32 mode)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_trans_pwe3_channel &c = pw_ctx(r);
    // The timing choice is a two-bit field at bits 17 and 18. It is cleared first because the new
    // value is ORed in; going from differential, 3, to ABS, 2, would otherwise leave 3.
    ZV_U32 w0 = pw_w(c.entry, 0) & ~(3u << 17);
    if (mode == 0) {
        // The lookup precedes the write of word 0, so a missing table entry leaves the old timing
        // in force. The index stored here must already have been taken from the ABS list by the
        // caller.
        const uintptr_t l2iwt = ZVI_TransPwe3TdiL2iwtGet(pw_chip(r), &c, 0);
        if (!l2iwt)
            return raise(site, ZV_ERR_ZDRV);
        zvl_be_store16(l2iwt + 12, static_cast<ZV_U16>(c.abs_index));
        w0 |= 2u << 17;
    } else if (mode == 1) {
        w0 |= 3u << 17;
    } else {
        return raise(site, ZV_ERR_ZDRV);
    }
    pw_set(c.entry, 0, w0);
    return ZV_OK;
}

void ZVI_TransPwe3RxChannelTdiClearTiming(const ZVI_trans_pwe3_channel &c)
{
    pw_set(c.entry, 0, pw_w(c.entry, 0) & ~(3u << 17));
}

/* The receive entry and the L2IWT entry of a TDM-port channel bound to its aggregation. */
ZV_status ZVI_TransPwe3TdiL2iwtWrite(ZVI_channel_record &r, const ZVI_qnode_record &q, ZV_U16 aggregation,
                                     ZV_U32 oobc, ZV_U16 oobc_aggregation, ZV_U32 gap)
{
    // Binds a receive channel: first the fit check, then bits in the channel's own entry for
    // signalling sent apart from the data, then the whole 32-byte L2IWT entry. The L2IWT address
    // is looked up before any write, so a missing table changes nothing.
    const zvi::Site site = ZVI_SITE;
    ZVI_trans_pwe3_channel &c = pw_ctx(r);
    const ZV_U32 chip = pw_chip(r), length = q.pool->entry_size;
    // Payload, signalling and gap share one buffer: 960 + 12 + 8 needs 980 bytes. With the big
    // payload feature a shorter buffer is accepted, provided its own length is below 2048.
    if (length < ZV_U32{c.payload_size} + c.cas_size + gap) {
        if (!pw_big_payload(chip))
            return raise(site, ZV_ERR_TDI_PAYLOAD_SIZE_PLUS_GAP_MORE_THAN_BUFFER_SIZE);
        if (length >= kPwPayloadLimit)
            return raise(site, ZV_ERR_CONFIG);
    }
    const uintptr_t e = ZVI_TransPwe3TdiL2iwtGet(chip, &c, 0);
    if (!e)
        return raise(site, ZV_ERR_ZDRV);
    ZV_U32 w0 = 0x24000000u;
    // With separate signalling, the slot count goes to bits 24 to 29 of word 0, and in word 2 bit
    // 12 is set and bit 10 cleared. An index that was not assigned is written as 0, because the
    // NONE marker would spill over the other bits of the word.
    if (oobc == 1) {
        pw_set(c.entry, 0, pw_w(c.entry, 0) | (c.num_slots & 0x3Fu) << 24);
        pw_set(c.entry, 2, (pw_w(c.entry, 2) | 0x1000u) & ~0x400u);
        w0 |= c.oobc_index != ZVI_PWE3_NONE ? c.oobc_index : 0;
    } else {
        // The caller's value is dropped when there is no separate signalling, so the entry does
        // not name an aggregation that it does not use.
        oobc_aggregation = 0;
    }
    const ZV_U32 bus = (c.bus_bits >> 6) & 3u;
    zvl_be_store32(e, w0);
    // The bus number is stored twice, in bits 0 to 1 and 2 to 3. For aggregation 7, gap 8, fifo 5
    // and bus 2 the word is 0x0007085A.
    zvl_be_store32(e + 4, ZV_U32{aggregation} << 16 | (gap & 0xFFu) << 8 | (ZV_U32{q.fifo} & 0xFu) << 4 | bus << 2 |
                              bus);
    zvl_be_store16(e + 8, static_cast<ZV_U16>(length));
    zvl_be_store16(e + 10, c.payload_size);
    zvl_be_store16(e + 12, (c.flags & ZVI_PWE3_ABS) ? static_cast<ZV_U16>(c.abs_index) : 0);
    zvl_be_store16(e + 14, oobc_aggregation);
    // The rest of the entry is cleared, since it may hold values from an earlier binding of the
    // same port and TSAT number.
    for (ZV_U32 k = 16; k < kPwL2iwtBytes; k += 4)
        zvl_be_store32(e + k, 0);
    return ZV_OK;
}

/* The direction's part of a create: its checks, then (nothing refused) the channel record and the back
   end's entries; a refusal after the record is taken gives back what was taken. */
ZV_status pw_take(const zvi::Site &site, ZV_handle device, ZV_U32 direction, const ZVI_zmux_trans_device *z,
                  ZV_handle qnode, ZV_handle *out, ZVI_channel_record *&r, ZV_U32 *&tag_slot)
{
    // A ZMUX device carries one channel per direction, so a second is refused here. A TDM-port
    // device can hold several, and its TSAT pool sets the limit.
    if (z && (direction ? z->head.tx_channels : z->head.rx_channels) != 0)
        return raise(site, ZV_ERR_TRANS_CH_NUM_INVALID);
    if (ZV_status s = ZVI_TransChannelRecordTake(site, device, direction, ZVI_CH_PWE3_TRANS, out, &r, &tag_slot);
        ZV_ERROR_P(s))
        return s;
    // The qnode must be in the record before the ring is built, because the ring functions find
    // their buffer and ring pools through it.
    r->qnode = qnode;
    return ZV_OK;
}

// Checks the configuration and the qnode's pools, takes the channel record, then sets up ring and
// back end in an order that depends on the device. The caller marks the channel as existing after
// success, so a failure on the way leaves a record that the other verbs refuse.
ZV_status ZVI_TransPwe3TxChannelCreate(ZV_handle *out, ZV_handle device, ZV_handle qnode, ZVI_tdi_trans_device *d,
                                       ZVI_zmux_trans_device *z, ZVI_trans_pwe3_channel &c, ZV_ch_trans_pwe3 &cfg,
                                       ZVI_channel_record *&rp, ZV_U32 *&tag_slot)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(device);
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(qnode);
    if (ZV_status s = pw_check_tx_config(site, cfg, c.flags); ZV_ERROR_P(s))
        return s;
    // The subtype in the handle and the kind in the record must both say host, because the kind
    // decides which member of the record's body may be read in the next line.
    if (zvi::handle_subtype(qnode) != kPwQnodeHost || !q || !(q->in_use & 1) || q->kind != kPwQnodeHost)
        return raise(site, ZV_ERR_QNODE);
    const ZVI_npool *buffers = q->body.host.buffer_slot, *rings = q->body.host.ring_slot;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!buffers || !rings || buffers->bus != ZVI_MemoryBusOfVirtualBus(map, kPwBufferVbus) ||
        rings->bus != ZVI_MemoryBusOfVirtualBus(map, kPwRingVbus))
        return raise(site, ZV_ERR_TRANS_CH_BUS_ERROR);
    // A TDM-port channel's patterns lie in the device's global area, and that area has to be on
    // the same bus as the data buffers.
    if (d && d->res.gl_bus != buffers->bus)
        return raise(site, ZV_ERR_TRANS_CH_BUS_ERROR);
    if (rings->entries < cfg.jitter_buffer_size)
        return raise(site, ZV_ERR_TRANS_PWE3_JITTER_BUFFER_SIZE_TOO_BIG);
    if (buffers->type != ZV_POOL_IW_BUFFERS)
        return raise(site, ZV_ERR_POOL);
    // The buffer bus goes in bits 6 and 7 and the ring bus in bits 4 and 5: buses 2 and 1 give
    // 0x90.
    c.bus_bits = static_cast<ZV_U16>((buffers->bus & 3u) << 6 | (rings->bus & 3u) << 4);
    c.jitter_size = static_cast<ZV_U16>(cfg.jitter_buffer_size);
    if (ZV_status s = pw_take(site, device, 1, z, qnode, out, rp, tag_slot); ZV_ERROR_P(s))
        return s;
    ZVI_channel_record &r = *rp;
    if (z) {
        // The context is copied into the record first, because the ring and the TCPT functions
        // take the record and read their settings from there.
        pw_ctx(r) = c;
        if (ZV_status s = ZVI_TransPwe3TxChannelBdRingCreate(&r); ZV_ERROR_P(s)) {
            std::memset(r.protocol, 0, sizeof r.protocol);
            return s;
        }
        if (ZV_status s = ZVI_TransPwe3ChannelCreateTcpt(z, &r, &cfg); ZV_ERROR_P(s)) {
            (void)ZVI_TransPwe3TxChannelBdRingDelete(&r);
            // The ring is given back before the context is zeroed: the ring's address and size are
            // read from that context.
            std::memset(r.protocol, 0, sizeof r.protocol);
            return s;
        }
        (void)ZVI_TransPwe3ChannelClearZmuxTxStats(z);
        return ZV_OK;
    }
    // For a TDM port the back end comes before the ring, the reverse of the ZMUX order: the TSAT
    // number fixes the pattern offset, and each descriptor of the ring carries that offset.
    if (ZV_status s = ZVI_TransPwe3ChannelCreateTdiTx(chip, *d, c, cfg, zvi::handle_index(r.handle)); ZV_ERROR_P(s))
        return s;
    pw_ctx(r) = c;
    if (ZV_status s = ZVI_TransPwe3TxChannelBdRingCreate(&r); ZV_ERROR_P(s)) {
        // The local context still holds the entry and the TSAT number, so the undo works from it.
        // The ring function has already returned its own buffers when it fails.
        pw_tdi_undo(*d, c, true);
        std::memset(r.protocol, 0, sizeof r.protocol);
        return s;
    }
    // The ring address is read from the record's context, because the ring function stored it
    // there and the local copy does not have it.
    pw_set(c.entry, 0, pw_ctx(r).ring_base);
    return ZV_OK;
}

// The receive counterpart: there is no ring, and the packets use the buffers of the interworking
// qnode's pool. The L2IWT entry is not written here; that is done when the channel is bound to its
// aggregation, which needs a non-zero payload size kept from this create.
ZV_status ZVI_TransPwe3RxChannelCreate(ZV_handle *out, ZV_handle device, ZV_handle qnode, ZVI_tdi_trans_device *d,
                                       ZVI_zmux_trans_device *z, ZVI_trans_pwe3_channel &c, ZV_ch_trans_pwe3 &cfg,
                                       ZVI_channel_record *&rp, ZV_U32 *&tag_slot)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(device);
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(qnode);
    if (cfg.payload_size >= kPwPayloadLimit)
        return raise(site, ZV_ERR_CONFIG);
    if (zvi::handle_subtype(qnode) != kPwQnodeIw || !q || !(q->in_use & 1) || q->kind != kPwQnodeIw || !q->pool)
        return raise(site, ZV_ERR_QNODE);
    if (cfg.payload_size == 0)
        return raise(site, ZV_ERR_CONFIG);
    const ZV_U32 buffer_size = q->pool->entry_size;
    if (!pw_big_payload(chip) && cfg.payload_size > buffer_size)
        return raise(site, ZV_ERR_CONFIG);
    c.payload_size = cfg.payload_size;
    // The back end compares this bus with the device's receive bus, so it has to be set before the
    // direction's create is called.
    c.bus_bits = static_cast<ZV_U16>((q->pool->bus & 3u) << 6);
    if (ZV_status s = pw_take(site, device, 0, z, qnode, out, rp, tag_slot); ZV_ERROR_P(s))
        return s;
    ZVI_channel_record &r = *rp;
    if (z) {
        pw_ctx(r) = c;
        // The TDM-port path below copies the context after its back end is done; this path copies
        // it before, because the ZMUX function works on the record.
        if (ZV_status s = ZVI_TransPwe3ChannelCreateRcpt(q->fifo & 0xFu, c.statmode, z, &r); ZV_ERROR_P(s)) {
            std::memset(r.protocol, 0, sizeof r.protocol);
            return s;
        }
        (void)ZVI_TransPwe3ChannelClearZmuxRxStats(z);
        return ZV_OK;
    }
    if (ZV_status s = ZVI_TransPwe3ChannelCreateTdiRx(chip, *d, c, cfg, zvi::handle_index(r.handle), buffer_size);
        ZV_ERROR_P(s))
        return s;
    pw_ctx(r) = c;
    return ZV_OK;
}

} // namespace

extern "C" {

// The table behind the generic channel calls. The family accepts any device, since create itself
// tells TDM-port devices from ZMUX ones. Null operations are those this channel type does not
// offer.
const ZVI_channel_family ZVI_TransPwe3ChannelFamily = {
    .name = "PWE3 transparent",
    .types = ZVI_TYPE_BIT(ZVI_CH_PWE3_TRANS),
    .flags = ZVI_CHANNEL_FAMILY_ANY_DEVICE,
    .create = pw_create,
    .enable = pw_enable,
    .disable = pw_disable,
    .modify = pw_modify,
    .remove = pw_remove,
    .statistics = pw_statistics,
    .statistics_reset = pw_statistics_reset,
    .qdepth = pw_qdepth,
    .move = nullptr,
    .is_disabled = pw_is_disabled,
    .l2iwt = nullptr,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = nullptr,
    .named = nullptr,
};

// Resolves the device to one of two back ends, checks what both directions share and prepares the
// context; the direction's own create does the rest. On success exactly one of the two device
// pointers is set, and later lines rely on that when they use one because the other is null.
ZV_status ZVI_TransPwe3ChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction,
                                     ZV_ch_trans_pwe3 *cfg)
{
    const zvi::Site site = ZVI_SITE;
    if (direction > 1)
        return raise(site, ZV_ERR_MODE);
    if (!cfg)
        return raise(site, ZV_ERR_CONFIG);
    const bool tx = direction == 1;
    /* The device by its kind: a pseudowire CES device of a TDM port, committed
       with the direction, or a created ZMUX transparent device. */
    ZVI_tdi_trans_device *d = nullptr;
    ZVI_zmux_trans_device *z = nullptr;
    if (ZVI_ZmuxTransIsDevice(device)) {
        z = ZVI_RegistryZmuxTransDeviceGetMain(device);
        if (!z || !(z->state & ZVI_ZMUX_TRANS_CREATED))
            return raise(site, ZV_ERR_DEVICE);
    } else {
        if (zvi::handle_class(device) != ZVI_HANDLE_DEVICE || zvi::handle_subtype(device) != ZVI_DEVSUB_TDI_TRANS)
            return raise(site, ZV_ERR_DEVICE);
        d = ZVI_RegistryDeviceMainTdiTransGet(device);
        // The device must have been created for this direction and committed, since the pools and
        // entry tables that the channel takes its parts from belong to a committed device.
        if (!d || d->kind != ZVI_TRANS_KIND_PWE3 || d->commit_state != ZVI_TRANS_COMMITTED ||
            !(tx ? d->tx_present : d->rx_present))
            return raise(site, ZV_ERR_DEVICE);
    }
    if (cfg->statmode > 1)
        return raise(site, ZV_ERR_CONFIG);
    // Slots are counted for a framed channel alone, where 1 to 32 are accepted. An unframed
    // channel takes the whole line, so its count is not checked here.
    const bool framed = d ? pw_structured(*d, tx) : (z->mode & 1u) != 0;
    if (framed && (cfg->num_slots == 0 || cfg->num_slots > 32))
        return raise(site, ZV_ERR_CONFIG);

    /* The context; the direction's create completes it and takes nothing before its own checks pass. */
    ZVI_trans_pwe3_channel c{};
    // The NONE marker, not 0, means that no index is held; the delete compares with it to decide
    // whether there is an index to give back.
    c.oobc_index = c.abs_index = ZVI_PWE3_NONE;
    // This flag picks the back end from now on: enable, disable, modify, delete and the accessors
    // branch on it.
    c.flags = d ? ZVI_PWE3_TDI : ZVI_PWE3_ZMUX;
    c.statmode = cfg->statmode;
    c.num_slots = cfg->num_slots;
    if (z)
        c.zmux.phy = static_cast<ZV_U16>(z->index);
    ZVI_channel_record *rp = nullptr;
    ZV_U32 *tag_slot = nullptr;
    if (ZV_status s = tx ? ZVI_TransPwe3TxChannelCreate(out, device, qnode, d, z, c, *cfg, rp, tag_slot)
                         : ZVI_TransPwe3RxChannelCreate(out, device, qnode, d, z, c, *cfg, rp, tag_slot);
        ZV_ERROR_P(s))
        return s;
    ZVI_channel_record &r = *rp;
    *tag_slot = tag;
    const ZV_handle port = d ? d->head.port : z->head.port;
    // The state is written last, and with it the created bit, so a channel becomes usable once
    // everything else is in place. The word also holds the device subtype from bit 26 up and the
    // port index in bits 8 to 25.
    r.state = ZV_U32{d ? ZVI_DEVSUB_TDI_TRANS : ZVI_DEVSUB_ZMUX_TRANS} << 26 | (zvi::handle_index(port) & 0x3FFFFu) << 8 |
              ZVI_CH_STATE_EXISTS;
    return ZV_OK;
}

// Builds a circle with one buffer per descriptor and takes one spare buffer besides. A jitter size
// of 4 links 0 to 1, 2, 3 and back to 0, and uses five buffers. On any shortage the buffers and
// the ring return to their pools.
ZV_status ZVI_TransPwe3TxChannelBdRingCreate(ZVI_channel_record *record)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_trans_pwe3_channel &c = pw_ctx(*record);
    const RingPools p = pw_pools(*record);
    const ZV_U32 n = c.jitter_size;
    if (!p.rings || !p.buffers)
        return raise(site, ZV_ERR_QNODE);
    if (p.rings->entries < n)
        return raise(site, ZV_ERR_TRANS_PWE3_JITTER_BUFFER_SIZE_TOO_BIG);
    if (p.buffers->type != ZV_POOL_IW_BUFFERS)
        return raise(site, ZV_ERR_POOL);
    // The pool returns 0 when it has nothing left, so 0 also serves as the mark of a channel
    // without a ring.
    const ZV_U32 base = ZVI_NpoolAlloc(p.rings);
    if (base == 0)
        return raise(site, ZV_ERR_NO_FREE_RING);
    c.ring_base = base;
    // Buffer addresses are kept in the descriptors alone, so the buffers are freed by reading them
    // there, and the ring after that. The count limits the loop to descriptors that were filled;
    // those beyond it hold no buffer of this ring.
    const auto give_back = [&](ZV_U32 taken) {
        for (ZV_U32 i = 0; i < taken; i++)
            ZVI_NpoolFree(p.buffers, zvl_be_load32(pw_bd(p, base, i)));
        ZVI_NpoolFree(p.rings, base);
        c.ring_base = 0;
    };
    for (ZV_U32 i = 0; i < n; i++) {
        const ZV_U32 buffer = ZVI_NpoolAlloc(p.buffers);
        if (buffer == 0) {
            give_back(i);
            return raise(site, ZV_ERR_NO_FREE_BUFFER);
        }
        pw_bd_fill(p, c, i, buffer, i + 1 < n ? i + 1 : 0);
    }
    const ZV_U32 spare = ZVI_NpoolAlloc(p.buffers);
    if (spare == 0) {
        give_back(n);
        return raise(site, ZV_ERR_NO_FREE_BUFFER);
    }
    c.spare = spare;
    return ZV_OK;
}

// Resizes the ring in place: the base address stays, and the descriptors and buffers at the end
// come or go. The qnode, the QAT entry and the payload are checked before the first change,
// because afterwards the QAT entry has to be rewritten to match.
ZV_status ZVI_TransPwe3TxChannelBdRingModify(ZVI_channel_record *record, ZV_U32 size)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_trans_pwe3_channel &c = pw_ctx(*record);
    const RingPools p = pw_pools(*record);
    if (!p.rings || !p.buffers)
        return raise(site, ZV_ERR_QNODE);
    if (p.rings->entries < size)
        return raise(site, ZV_ERR_TRANS_PWE3_JITTER_BUFFER_SIZE_TOO_BIG);
    const uintptr_t qat = pw_qat(pw_chip(*record), c);
    if (!qat)
        return raise(site, ZV_ERR_ZDRV);
    if ((c.flags & ZVI_PWE3_TDI) && c.payload_size == 0)
        return raise(site, ZV_ERR_ZDRV);
    const ZV_U32 old = c.jitter_size;
    // Shrinking from 64 to 16 frees the buffers of descriptors 16 to 63 and links descriptor 15
    // back to 0. An equal size frees nothing and just writes the descriptors afresh.
    if (size <= old) {
        for (ZV_U32 i = size; i < old; i++)
            ZVI_NpoolFree(p.buffers, zvl_be_load32(pw_bd(p, c.ring_base, i)));
        // Each descriptor's own buffer address is read back before the descriptor is rewritten, so
        // the kept buffers stay where they are.
        for (ZV_U32 i = 0; i < size; i++)
            pw_bd_fill(p, c, i, zvl_be_load32(pw_bd(p, c.ring_base, i)), i + 1 < size ? i + 1 : 0);
    } else {
        /* Every new buffer first: a shortage leaves the old ring as it was. */
        ZV_U32 fresh[ZVI_PWE3_JB_MAX];
        for (ZV_U32 i = old; i < size; i++) {
            fresh[i - old] = ZVI_NpoolAlloc(p.buffers);
            if (fresh[i - old] == 0) {
                for (ZV_U32 k = old; k < i; k++)
                    ZVI_NpoolFree(p.buffers, fresh[k - old]);
                return raise(site, ZV_ERR_NO_FREE_BUFFER);
            }
        }
        // Growing from 16 to 64: descriptor 15, which pointed back to 0, now leads to 16, and
        // descriptor 63 closes the circle. The earlier descriptors already have the right links
        // and are not touched.
        pw_bd_fill(p, c, old - 1, zvl_be_load32(pw_bd(p, c.ring_base, old - 1)), old);
        for (ZV_U32 i = old; i < size; i++)
            pw_bd_fill(p, c, i, fresh[i - old], i + 1 < size ? i + 1 : 0);
    }
    c.jitter_size = static_cast<ZV_U16>(size);
    /* The QAT entry follows the ring; the firmware's own fields start again,
       the thresholds, the switchover byte, the aggregation's mode bits and the
       spare-buffer word stay. */
    const ZV_U16 hw4 = zvl_be_load16(qat + 4), hw6 = zvl_be_load16(qat + 6);
    zvl_be_store32(qat, c.ring_base);
    // The size is stored less one in the low ten bits: 64 becomes 0x3F, or 0x83F with the option
    // flag. The mask 0xF400 keeps the remaining bits of the old value.
    zvl_be_store16(qat + 4, static_cast<ZV_U16>(((size - 1) & 0x3FFu) | (c.flags & ZVI_PWE3_JB_OPTION ? 0x800u : 0) |
                                                (hw4 & 0xF400u)));
    zvl_be_store16(qat + 6, static_cast<ZV_U16>(hw6 & 0xF3FFu));
    zvl_be_store8(qat + 8, 0);
    zvl_be_store16(qat + 10, 0);
    zvl_be_store16(qat + 12, 0);
    zvl_be_store16(qat + 14, (c.flags & ZVI_PWE3_TDI) ? c.payload_size : 0);
    zvl_be_store32(qat + 16, 0x0000FFFFu);
    // The upper half of this word is the queue depth that ZVI_TransPwe3TxChannelQDepth reports, so
    // the depth starts again at 0.
    zvl_be_store32(qat + 20, 0x00000100u);
    zvl_be_store16(qat + 28, 0);
    zvl_be_store8(qat + 30, 0);
    zvl_be_store8(qat + 31, static_cast<ZV_U8>(zvl_be_load8(qat + 31) & 0x60u));
    return ZV_OK;
}

ZV_status ZVI_TransPwe3TxChannelBdRingDelete(ZVI_channel_record *record)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_trans_pwe3_channel &c = pw_ctx(*record);
    const RingPools p = pw_pools(*record);
    if (!p.rings || !p.buffers)
        return raise(site, ZV_ERR_QNODE);
    // A channel without a ring is no error: after one successful call the base is 0, so a repeated
    // call, as when a delete is tried again, frees nothing twice.
    if (c.ring_base == 0)
        return ZV_OK;
    // The buffers go first, because their addresses are read from the descriptors and the ring may
    // be handed out again once it is freed.
    for (ZV_U32 i = 0; i < c.jitter_size; i++)
        ZVI_NpoolFree(p.buffers, zvl_be_load32(pw_bd(p, c.ring_base, i)));
    ZVI_NpoolFree(p.rings, c.ring_base);
    /* The firmware plays its underruns from the QAT entry's buffer, which may
       have taken the spare's place there. */
    const uintptr_t qat = pw_qat(pw_chip(*record), c);
    // One buffer is freed here, not two: the one named by the QAT entry if there is any, else the
    // one remembered at create.
    const ZV_U32 spare = qat && zvl_be_load32(qat + 24) ? zvl_be_load32(qat + 24) : c.spare;
    if (spare)
        ZVI_NpoolFree(p.buffers, spare);
    c.ring_base = 0, c.spare = 0;
    return ZV_OK;
}

// The common checks, then the back end's own modify. For transmit a new jitter size is handled
// here first, since the ring is shared by both back ends; the other commands are then applied by
// the back end.
ZV_status ZVI_TransPwe3ChannelModify(ZVI_channel_record *record, ZV_U32 is_tx, ZV_U32 command,
                                     const ZV_ch_trans_pwe3 *cfg)
{
    const zvi::Site site = ZVI_SITE;
    if (!cfg)
        return raise(site, ZV_ERR_CONFIG);
    if (!record || !(record->state & ZVI_CH_STATE_EXISTS))
        return raise(site, ZV_ERR_TRANS_CH_UNINITIALIZED);
    ZVI_trans_pwe3_channel &c = pw_ctx(*record);
    const bool zmux = (c.flags & ZVI_PWE3_ZMUX) != 0;
    if (!(c.flags & (ZVI_PWE3_TDI | ZVI_PWE3_ZMUX)))
        return raise(site, ZV_ERR_ZDRV);
    if (!is_tx) {
        if ((command & ZV_TRANS_PWE3_MODIFY_PAYLOAD) && cfg->payload_size >= kPwPayloadLimit)
            return raise(site, ZV_ERR_CONFIG);
        return zmux ? ZVI_TransPwe3ChannelModifyRcpt(record, command, cfg) : ZVI_TransPwe3ChannelModifyTdiRx(*record, command, *cfg);
    }
    if (command & ZV_TRANS_PWE3_MODIFY_JITTER) {
        const ZV_U32 size = cfg->jitter_buffer_size & ~ZV_TRANS_PWE3_JITTER_OPTION;
        if (!pw_power_of_two(size) || size > ZVI_PWE3_JB_MAX)
            return raise(site, ZV_ERR_TRANS_PWE3_JITTER_BUFFER_SIZE);
        /* The transmit binding's thresholds lie within the jitter buffer (the start below its size, the
           maximum at most its size): a shrink below either is refused before the ring changes. */
        if (record->flags & ZVI_CH_FLAG_CESOP_TX) {
            // With a start threshold of 16 a size of 16 is refused and 32 passes, as long as the
            // maximum threshold is not above 32. Without a QAT entry the start counts as 0, and
            // the ring function then refuses the change itself.
            const uintptr_t qat = pw_qat(pw_chip(*record), c);
            const ZV_U32 start = qat ? zvl_be_load16(qat + 6) & 0x3FFu : 0u;
            if (size <= start || size < c.jitter_max)
                return raise(site, ZV_ERR_CONFIG);
        }
        if (ZV_status s = ZVI_TransPwe3TxChannelBdRingModify(record, size); ZV_ERROR_P(s))
            return s;
        if (zmux)
            c.zmux.rewrite = 1; /* the TCPT names the ring: rewritten whole at the next enable */
        else
            pw_set(c.entry, 0, c.ring_base);
    }
    return zmux ? ZVI_TransPwe3ChannelModifyTcpt(record, command, cfg) : ZVI_TransPwe3ChannelModifyTdiTx(*record, command, *cfg);
}

// A channel starts after three conditions hold: it is created, it is not yet enabled, and its
// direction is bound. The enabled bit is set after the back end succeeds, so a failed start can be
// tried again.
ZV_status ZVI_TransPwe3ChannelEnable(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_channel_record *r = nullptr;
    if (ZV_status s = pw_created(site, channel, r); ZV_ERROR_P(s))
        return s;
    if (r->state & ZVI_CH_STATE_ENABLED)
        return raise(site, ZV_ERR_TRANS_CH_ALREADY_ACTIVE);
    const bool tx = pw_is_tx(*r);
    ZVI_trans_pwe3_channel &c = pw_ctx(*r);
    /* The CESoP binding of the direction marks the channel's record (or
       the record is bound to an interworking system). */
    const bool bound = (r->flags & (tx ? ZVI_CH_FLAG_CESOP_TX : ZVI_CH_FLAG_CESOP_RX)) || (r->flags & 1u);
    // Without a binding there is no aggregation to feed or to receive from, and the error names
    // the direction whose binding is absent.
    if (!bound)
        return raise(site, tx ? ZV_ERR_IW_CESOP_TX_BINDING_NOT_CREATED : ZV_ERR_IW_CESOP_RX_BINDING_NOT_CREATED);
    ZV_status s = ZV_OK;
    if (c.flags & ZVI_PWE3_ZMUX)
        s = tx ? ZVI_TransPwe3ChannelZmuxTxEnable(r) : ZVI_TransPwe3ChannelZmuxRxEnable(r);
    else if (c.flags & ZVI_PWE3_TDI)
        s = tx ? ZVI_TransPwe3ChannelEnableTdiTx(*r) : ZVI_TransPwe3ChannelEnableTdiRx(*r);
    else
        return raise(site, ZV_ERR_ZDRV);
    if (ZV_ERROR_P(s))
        return s;
    r->state |= ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

// The mirror of enable. The enabled bit is cleared after the back end has confirmed the stop, so a
// channel that the firmware did not release still counts as enabled and cannot be deleted.
ZV_status ZVI_TransPwe3ChannelDisable(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_channel_record *r = nullptr;
    if (ZV_status s = pw_created(site, channel, r); ZV_ERROR_P(s))
        return s;
    if (!(r->state & ZVI_CH_STATE_ENABLED))
        return raise(site, ZV_ERR_TRANS_CH_NOT_ACTIVE);
    const bool tx = pw_is_tx(*r);
    ZV_status s = ZV_OK;
    if (pw_ctx(*r).flags & ZVI_PWE3_ZMUX)
        s = tx ? ZVI_TransPwe3ChannelZmuxTxDisable(r) : ZVI_TransPwe3ChannelZmuxRxDisable(r);
    else if (pw_ctx(*r).flags & ZVI_PWE3_TDI)
        s = tx ? ZVI_TransPwe3ChannelDisableTdiTx(*r) : ZVI_TransPwe3ChannelDisableTdiRx(*r);
    else
        return raise(site, ZV_ERR_ZDRV);
    if (ZV_ERROR_P(s))
        return s;
    r->state &= ~ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

// Gives back in turn what the channel holds: the ring for transmit or the table indices for
// receive, then the back end's part, and at last the created bit. It stops at the first error, and
// the steps already done are marked in the context so that another call passes over them.
ZV_status ZVI_TransPwe3ChannelDelete(ZV_handle, ZVI_channel_record *record, ZV_U32 is_tx)
{
    const zvi::Site site = ZVI_SITE;
    if (!record)
        return raise(site, ZV_ERR_HANDLE);
    if (record->state & ZVI_CH_STATE_ENABLED)
        return raise(site, ZV_ERR_CH_NOT_DISABLED);
    ZVI_trans_pwe3_channel &c = pw_ctx(*record);
    const ZV_U32 chip = pw_chip(*record);
    const bool zmux = (c.flags & ZVI_PWE3_ZMUX) != 0;
    if (is_tx) {
        if (!(c.flags & (ZVI_PWE3_TDI | ZVI_PWE3_ZMUX)))
            return raise(site, ZV_ERR_ZDRV);
        /* The aggregation that feeds the channel needs the channel's record for its own delete (and its
           clock-recovery master the channel's line): the channel stays while one names it. */
        if (c.flow_agg)
            return raise(site, ZV_ERR_IW_CHANNEL_BOUND);
        // The ring goes while the context is still complete, because finding the spare buffer
        // needs the port and TSAT number for the QAT address.
        if (ZV_status s = ZVI_TransPwe3TxChannelBdRingDelete(record); ZV_ERROR_P(s))
            return s;
    } else {
        if (!(c.flags & (ZVI_PWE3_TDI | ZVI_PWE3_ZMUX)))
            return raise(site, ZV_ERR_IW_CESOP_PORT_INTERFACE);
        uintptr_t unused = 0;
        using S = ZVI_service_ops;
        if (c.oobc_index != ZVI_PWE3_NONE) {
            if (ZV_status s = zvi::module_call<&S::iw_cesop_pwe3_table>(
                    zvi::unconfigured(site, "ZVI_RegistryIwCesopCasIndicesListGet", ZV_ERR_ZDRV), chip,
                    pw_if(c), ZV_U32{kPwOobcFree}, c.oobc_index, &unused);
                ZV_ERROR_P(s))
                return s;
            // Marked as soon as the index is back in its list: if a later step fails and the
            // delete is called again, the index is not freed a second time. The ABS flag below is
            // cleared for the same reason.
            c.oobc_index = ZVI_PWE3_NONE;
        }
        if (c.flags & ZVI_PWE3_ABS) {
            if (ZV_status s = zvi::module_call<&S::iw_cesop_pwe3_table>(
                    zvi::unconfigured(site, "ZVI_RegistryIwCesopAbsIndicesListGet", ZV_ERR_ZDRV), chip,
                    pw_if(c), ZV_U32{kPwAbsFree}, c.abs_index, &unused);
                ZV_ERROR_P(s))
                return s;
            c.flags = static_cast<ZV_U8>(c.flags & ~ZVI_PWE3_ABS);
        }
    }
    const ZV_status s = !zmux ? (is_tx ? ZVI_TransPwe3ChannelDeleteTdiTx(*record) : ZVI_TransPwe3ChannelDeleteTdiRx(*record))
                        : is_tx ? ZVI_TransPwe3ChannelZmuxTxDelete(record)
                                : ZVI_TransPwe3ChannelZmuxRxDelete(record);
    if (ZV_ERROR_P(s))
        return s;
    // The other state bits stay; without the created bit the verbs that take a handle refuse the
    // channel.
    record->state &= ~ZVI_CH_STATE_EXISTS;
    /* A receive channel's entry named the aggregation of its binding: that name goes with the channel. */
    (void)zvi::names::drop_all(chip, zvi::names::of_handle(record->handle));
    return ZV_OK;
}

// The caller's pointer is untyped, and its record type follows from the back end and the
// direction. Four types are possible, and a pointer to the wrong one cannot be detected here.
ZV_status ZVI_TransPwe3ChannelStatistics(ZV_handle channel, void *statistics)
{
    const zvi::Site site = ZVI_SITE;
    if (!statistics)
        return raise(site, ZV_ERR_STATISTICS);
    ZVI_channel_record *r = nullptr;
    if (ZV_status s = pw_created(site, channel, r); ZV_ERROR_P(s))
        return s;
    const ZVI_trans_pwe3_channel &c = pw_ctx(*r);
    if (c.flags & ZVI_PWE3_ZMUX)
        return pw_is_tx(*r)
                   ? ZVI_TransPwe3ChannelZmuxTxStats(r->device, static_cast<ZV_stats_zmux_trans_pwe3_tx *>(statistics))
                   : ZVI_TransPwe3ChannelZmuxRxStats(r->device, static_cast<ZV_stats_zmux_trans_pwe3_rx *>(statistics));
    if (!(c.flags & ZVI_PWE3_TDI))
        return raise(site, ZV_ERR_ZDRV);
    return pw_is_tx(*r)
               ? ZVI_TransPwe3ChannelStatsTdiTx(pw_chip(*r), c, *static_cast<ZV_stats_tdi_trans_pwe3_tx *>(statistics))
               : ZVI_TransPwe3ChannelStatsTdiRx(pw_chip(*r), c, *static_cast<ZV_stats_tdi_trans_pwe3_rx *>(statistics));
}

// Clears the chip's counters and the caller's record together. If one side were left standing, the
// next read would see a counter below its last value and count the difference as a wrap.
ZV_status ZVI_TransPwe3ChannelStatsReset(ZV_handle channel, void *statistics)
{
    const zvi::Site site = ZVI_SITE;
    if (!statistics)
        return raise(site, ZV_ERR_STATISTICS);
    ZVI_channel_record *r = nullptr;
    if (ZV_status s = pw_created(site, channel, r); ZV_ERROR_P(s))
        return s;
    const ZVI_trans_pwe3_channel &c = pw_ctx(*r);
    const bool tx = pw_is_tx(*r);
    if (c.flags & ZVI_PWE3_ZMUX) {
        /* the record is cleared only with the counters, so a refusal leaves both */
        const ZVI_zmux_trans_device *z = ZVI_RegistryZmuxTransDeviceGetMain(r->device);
        if (ZV_status s = tx ? ZVI_TransPwe3ChannelClearZmuxTxStats(z) : ZVI_TransPwe3ChannelClearZmuxRxStats(z);
            ZV_ERROR_P(s))
            return s;
        std::memset(statistics, 0, sizeof(ZV_stats_zmux_trans_pwe3_tx));
        return ZV_OK;
    }
    if (!(c.flags & ZVI_PWE3_TDI))
        return raise(site, ZV_ERR_ZDRV);
    std::memset(statistics, 0, tx ? sizeof(ZV_stats_tdi_trans_pwe3_tx) : sizeof(ZV_stats_tdi_trans_pwe3_rx));
    if (tx)
        ZVI_TransPwe3ClearStatsTdiTx(pw_chip(*r), c);
    else
        ZVI_TransPwe3ClearStatsTdiRx(pw_chip(*r), c);
    return ZV_OK;
}

ZV_status ZVI_TransPwe3TxChannelQDepth(ZV_handle channel, ZV_U32 *depth)
{
    const zvi::Site site = ZVI_SITE;
    // A receive channel has no jitter ring, so the handle's class is tested before the record is
    // looked up.
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return raise(site, ZV_ERR_HANDLE);
    ZVI_channel_record *r = nullptr;
    if (ZV_status s = pw_created(site, channel, r); ZV_ERROR_P(s))
        return s;
    // The depth is the upper 16 bits of the word at offset 20: 0x00050100 reads as 5.
    const uintptr_t qat = pw_qat(pw_chip(*r), pw_ctx(*r));
    if (!qat)
        return raise(site, ZV_ERR_ZDRV);
    *depth = zvl_be_load32(qat + 20) >> 16;
    return ZV_OK;
}

/* ---- accessors ---- */

ZVI_channel_record *ZVI_TransPwe3Record(ZV_handle channel) { return pw_record(channel); }
ZVI_trans_pwe3_channel *ZVI_TransPwe3Context(ZVI_channel_record *record)
{
    return record ? &pw_ctx(*record) : nullptr;
}
ZV_U32 ZVI_TransPwe3ChannelGetCasIndex(const ZVI_trans_pwe3_channel *c)
{
    // A TDM-port channel answers 0xFFFF here even when it holds an index, because this accessor
    // reports the index for ZMUX channels alone.
    return (c->flags & ZVI_PWE3_ZMUX) && c->oobc_index != ZVI_PWE3_NONE ? (c->oobc_index & 0xFFFFu) : 0xFFFFu;
}
ZV_U8 ZVI_TransPwe3ChannelGetCasSize(const ZVI_trans_pwe3_channel *c) { return c->cas_size; }
ZV_U8 ZVI_TransPwe3ChannelGetNumSlots(const ZVI_trans_pwe3_channel *c) { return static_cast<ZV_U8>(c->num_slots); }
ZV_U16 ZVI_TransPwe3ChannelGetPayloadSize(const ZVI_trans_pwe3_channel *c) { return c->payload_size; }
ZV_U8 ZVI_TransPwe3ChannelCasTransSize(const ZVI_trans_pwe3_channel *c, ZV_U32 mask)
{
    if (!(c->flags & ZVI_PWE3_TDI) || mask == 0)
        return 0;
    // The result is the distance from the lowest to the highest set bit, gaps included: 0xF0 gives
    // 4, and 0x91 gives 8 although three bits are set. An empty mask is turned away above because
    // the two builtins are undefined for 0.
    const int high = 31 - __builtin_clz(mask), low = __builtin_ctz(mask);
    return static_cast<ZV_U8>(high - low + 1);
}
ZV_U32 ZVI_TransPwe3ChannelDcoIdGet(const ZVI_trans_pwe3_channel *c)
{
    return (c->flags & ZVI_PWE3_TDI) ? c->port : 0xFFFFFFFFu;
}
ZV_U16 ZVI_TransPwe3ChannelGetJitterBufferSize(const ZVI_trans_pwe3_channel *c) { return c->jitter_size; }
ZV_U32 ZVI_TransPwe3ChannelGetBdBase(const ZVI_trans_pwe3_channel *c) { return c->ring_base; }
void ZVI_TransPwe3ChannelSetControl(ZVI_trans_pwe3_channel *c, ZV_U8 bits) { c->flags |= bits; }
ZV_status ZVI_TransPwe3TxChannelClearFlowAggr(ZVI_channel_record *record)
{
    // Dropping the name is what allows a delete of the transmit channel again. A missing or
    // deleted channel is accepted, so the caller need not check first.
    if (record && (record->state & ZVI_CH_STATE_EXISTS))
        pw_ctx(*record).flow_agg = 0;
    return ZV_OK;
}
ZV_U32 ZVI_TransPwe3ChannelIsT1(ZV_U32 line_type) { return line_type == 0; }
ZV_U32 ZVI_TransPwe3ChannelIsE1(ZV_U32 line_type) { return line_type == 1; }
ZV_U32 ZVI_TransPwe3ChannelIsDS3(ZV_U32 line_type) { return line_type == 2; }
ZV_U32 ZVI_TransPwe3ChannelIsE3(ZV_U32 line_type) { return line_type == 3; }
ZV_U32 ZVI_IwCesopGetTransPwe3ChPortInterface(const ZVI_trans_pwe3_channel *c)
{
    if (!c)
        return 0;
    return (c->flags & ZVI_PWE3_ZMUX) ? 1u : (c->flags & ZVI_PWE3_TDI) ? 2u : 0u;
}
ZV_U32 ZVI_TransPwe3ChannelDS1IndexGet(ZVI_channel_record *record)
{
    if (const ZVI_zmux_trans_device *z = record ? pw_zmux(*record) : nullptr)
        return ZVI_TransPwe3ChannelZmuxDS1IndexGet(*z);
    const ZVI_tdi_trans_device *d = record ? pw_tdi(*record) : nullptr;
    // All ones means that no device was found, since 0 is a port number in its own right.
    return d ? ZVI_TransPwe3ChannelTdiDS1IndexGet(*d) : 0xFFFFFFFFu;
}
ZV_U32 ZVI_TransPwe3ChannelIsFramed(ZVI_channel_record *record, ZV_U32 is_tx)
{
    if (const ZVI_zmux_trans_device *z = record ? pw_zmux(*record) : nullptr)
        return ZVI_TransPwe3ChannelZmuxIsFramed(*z);
    const ZVI_tdi_trans_device *d = record ? pw_tdi(*record) : nullptr;
    return d ? ZVI_TransPwe3ChannelTdiIsFramed(*d, is_tx) : 0u;
}
ZV_U32 ZVI_TransPwe3ChannelModeGet(ZVI_channel_record *record)
{
    if (const ZVI_zmux_trans_device *z = record ? pw_zmux(*record) : nullptr)
        return ZVI_TransPwe3ChannelZmuxModeGet(*z);
    const ZVI_tdi_trans_device *d = record ? pw_tdi(*record) : nullptr;
    return d ? ZVI_TransPwe3ChannelTdiModeGet(*d) : 0;
}
ZV_U32 ZVI_TransPwe3ChannelUnfrgMode(const ZVI_trans_pwe3_channel *c)
{
    return (c->flags & ZVI_PWE3_ZMUX) ? ZVI_TransPwe3ChannelZmuxUnfrgMode(*c) : 0;
}
ZV_U16 ZVI_TransPwe3ChannelGetQatIndex(const ZVI_trans_pwe3_channel *c)
{
    if (c->flags & ZVI_PWE3_ZMUX)
        return c->zmux.phy;
    // Each port has 32 places: port 3 with TSAT 5 gives 101. The L2IWT lookup uses the same sum
    // for receive.
    return (c->flags & ZVI_PWE3_TDI) ? static_cast<ZV_U16>((ZV_U32{c->port} << 5) + c->tsat) : 0xFFFFu;
}
ZV_U32 ZVI_TransPwe3ChannelTxDuGet(ZVI_channel_record *record)
{
    if (!record)
        return 0;
    if (const ZVI_zmux_trans_device *z = pw_zmux(*record))
        return ZVI_TransPwe3ChannelTxDuGetZmux(*z);
    return (pw_ctx(*record).flags & ZVI_PWE3_TDI) ? ZVI_TransPwe3ChannelTxDuGetTdi(pw_ctx(*record)) : 0;
}
ZV_U32 ZVI_TransPwe3ChannelGetCasBitmap(const ZVI_trans_pwe3_channel *c)
{
    return (c->flags & ZVI_PWE3_TDI) ? ZVI_TransPwe3TdiChannelGetCasBitmap(*c) : 0;
}
ZV_U32 ZVI_TransPwe3ChannelGetCasPtr(ZVI_channel_record *record)
{
    if (const ZVI_zmux_trans_device *z = record ? pw_zmux(*record) : nullptr)
        return ZVI_ZmuxTransDpsCasEntryGet(pw_chip(*record), z->index);
    const ZVI_tdi_trans_device *d = record ? pw_tdi(*record) : nullptr;
    return d ? ZVI_TdiTransDpsCasEntryGet(pw_chip(*record), zvi::handle_index(record->device)) : 0;
}
ZV_U32 ZVI_TransPwe3ChannelClockRecIsEnabled(ZVI_channel_record *record)
{
    if (!record)
        return 0;
    const ZVI_trans_pwe3_channel &c = pw_ctx(*record);
    if (c.flags & ZVI_PWE3_ZMUX)
        return ZVI_TransPwe3ChannelZmuxClockRecIsEnabled(record);
    return (c.flags & ZVI_PWE3_TDI) ? ZVI_TransPwe3ChannelTdiClockRecIsEnabled(c) : 0;
}
ZV_status ZVI_TransPwe3ChannelClockRecEnable(ZVI_channel_record *record, ZV_U32 interface_id, ZV_U32 enable)
{
    const zvi::Site site = ZVI_SITE;
    if (record && (pw_ctx(*record).flags & ZVI_PWE3_ZMUX))
        return ZVI_TransPwe3ChannelTcptClockRecEnable(record, interface_id, enable);
    if (!record || !(pw_ctx(*record).flags & ZVI_PWE3_TDI))
        return raise(site, ZV_ERR_ZDRV);
    return ZVI_TransPwe3ChannelTdiClockRecEnable(*record, interface_id, enable);
}
ZV_status ZVI_TransPwe3ChannelTdiTxStatEnable(ZVI_channel_record *record, ZV_U32 enable)
{
    const zvi::Site site = ZVI_SITE;
    if (!record || !pw_tdi(*record))
        return raise(site, ZV_ERR_ZDRV);
    // Unlike receive, where the driver changes the entry's bit itself, transmit statistics are
    // switched by the firmware, and its status is returned to the caller.
    return pw_host_command(pw_chip(*record), pw_ctx(*record), enable ? 0x40000u : 0x50000u);
}
ZV_status ZVI_TransPwe3ChannelTdiClockRecCheck(ZVI_channel_record *record, ZV_U16 payload)
{
    // A framed channel passes with any size. An unframed one needs a multiple of 32 bytes: 256
    // passes, while 200 leaves 8 over and is refused.
    if (ZVI_TransPwe3ChannelIsFramed(record, 1) || payload % 32 == 0)
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_TRANS_CH_PAYLOAD_SIZE_INVALID);
}
// Stores the size that the transmit side learns from its aggregation. On a TDM port this value
// must be known before the jitter buffer of the channel can be resized, as the resize writes it
// into the QAT entry.
ZV_status ZVI_TransPwe3TxChannelSetPayload(ZVI_channel_record *record, ZV_U16 size, ZV_U32 oobc)
{
    ZVI_trans_pwe3_channel &c = pw_ctx(*record);
    if (c.flags & ZVI_PWE3_ZMUX) {
        // The back end judges the size before the context takes it, so a refused size leaves the
        // old one in force.
        if (ZV_status s = ZVI_TransPwe3TxChannelZmuxPayloadValidate(record, size); ZV_ERROR_P(s))
            return s;
        c.payload_size = size;
        return ZVI_TransPwe3ChannelUpdateTcpt(record, size, oobc);
    }
    if (!(c.flags & ZVI_PWE3_TDI))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* A transmit binding made before the aggregation wrote its QAT entry without the payload size: the
       aggregation, which brings it, completes the entry. */
    if (record->flags & ZVI_CH_FLAG_CESOP_TX) {
        const uintptr_t qat = pw_qat(pw_chip(*record), c);
        if (!qat)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        zvl_be_store16(qat + 14, size);
    }
    c.payload_size = size;
    return ZV_OK;
}
ZV_status ZVI_TransPwe3ChannelClockRecCheck(ZVI_channel_record *record, ZV_U16 payload)
{
    const ZV_U8 flags = record ? pw_ctx(*record).flags : 0;
    if (flags & ZVI_PWE3_ZMUX)
        return ZVI_TransPwe3ChannelTcptClockRecCheck(record, payload);
    if (flags & ZVI_PWE3_TDI)
        return ZVI_TransPwe3ChannelTdiClockRecCheck(record, payload);
    return ZVI_ERROR(ZV_ERR_ZDRV);
}
ZV_status ZVI_TransPwe3TxChannelSetTimestampOffsetInGap(ZVI_channel_record *record, ZV_handle aggregation,
                                                        ZV_U32 offset)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_trans_pwe3_channel &c = pw_ctx(*record);
    /* the aggregation given, else the one the channel is bound to */
    uintptr_t agg = aggregation ? aggregation : c.flow_agg;
    // With no aggregation given or bound there is nothing to set the offset in, and that counts as
    // success.
    if (!agg)
        return ZV_OK;
    const zvi::Site site = ZVI_SITE;
    return zvi::module_call<&ZVI_service_ops::iw_cesop_pwe3_table>([&site] { return raise(site, ZV_ERR_ZDRV); },
                                                                   pw_chip(*record), pw_if(c),
                                                                   ZV_U32{ZVI_CESOP_PW_TS_OFFSET}, offset, &agg);
}
ZV_status ZVI_TransPwe3TxChannelSetJitterMaxThreshold(ZVI_trans_pwe3_channel *c, ZV_U32 value, ZV_handle aggregation,
                                                       ZV_U32 mode)
{
    if (mode == 1) {
        const ZV_U16 v = static_cast<ZV_U16>(value);
        // 0 asks for the full buffer, 0xFFFF for a threshold of 0, and other values are capped at
        // the buffer size. With a size of 64, 0 gives 64, 0xFFFF gives 0, 32 stays 32 and 100
        // becomes 64. The threshold thus starts out within the buffer, as the resize check
        // expects.
        c->jitter_max = v == 0 ? c->jitter_size : v == 0xFFFF ? 0 : (v < c->jitter_size ? v : c->jitter_size);
        return ZV_OK;
    }
    // In the other modes the value is ignored and the aggregation is remembered; a non-zero one
    // blocks the delete of the channel until it is cleared.
    c->flow_agg = aggregation;
    return ZV_OK;
}
// Prepares a firmware command without sending it. On a TDM port the parameter is laid out
// differently from pw_host_command: port 3, TSAT 5 and serial id 0x2A give 0x2A000053. If the id
// lookup fails, the caller's two words stay unwritten.
ZV_status ZVI_TransPwe3ChannelCommandsSet(ZV_U32 chip, ZVI_channel_record *record, uintptr_t aggregation_entry,
                                          ZV_U32 *command, ZV_U32 *parameter)
{
    const zvi::Site site = ZVI_SITE;
    if (record && (pw_ctx(*record).flags & ZVI_PWE3_ZMUX))
        return ZVI_TransPwe3ChannelZmuxCommandsSet(chip, record, aggregation_entry, command, parameter);
    if (!record || !(pw_ctx(*record).flags & ZVI_PWE3_TDI))
        return raise(site, ZV_ERR_ZDRV);
    const ZVI_tdi_trans_device *d = pw_tdi(*record);
    if (!d)
        return raise(site, ZV_ERR_DEVICE);
    const ZVI_trans_pwe3_channel &c = pw_ctx(*record);
    ZV_U32 id = 0;
    if (ZV_status s = ZVI_HwSerialId(chip, ZV_U32{c.port} * 2u + 44u, &id); ZV_ERROR_P(s))
        return s;
    *command = 0x68010000u | kPwTguTdm << 19 | (d->res.rgpt_word >> 30);
    *parameter = (id & 0xFFu) << 24 | ZV_U32{c.tsat} << 4 | c.port;
    return ZV_OK;
}
ZV_status ZVI_TransPwe3RxChannelUpdate(ZVI_channel_record *record, ZV_handle qnode, ZV_U32 gap, ZV_U16 aggregation,
                                       ZV_U32 intm, ZV_U32 intt, ZV_U32 oobc, ZV_U16 oobc_aggregation)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(qnode);
    // The qnode must be the very one the channel was created with, because the bus was checked
    // against that qnode's pool at create.
    if (!record || zvi::handle_subtype(qnode) != kPwQnodeIw || !q || !(q->in_use & 1) || qnode != record->qnode ||
        !q->pool)
        return raise(site, ZV_ERR_QNODE);
    ZVI_trans_pwe3_channel &c = pw_ctx(*record);
    const ZV_U32 length = q->pool->entry_size;
    if (c.flags & ZVI_PWE3_ZMUX)
        return ZVI_TransPwe3RxChannelUpdateRcpt(record, gap, aggregation, intm, intt, oobc, oobc_aggregation, length);
    if (!(c.flags & ZVI_PWE3_TDI))
        return raise(site, ZV_ERR_ZDRV);
    if (c.payload_size == 0)
        return raise(site, ZV_ERR_ZDRV);
    return ZVI_TransPwe3TdiL2iwtWrite(*record, *q, aggregation, oobc, oobc_aggregation, gap);
}
// Sets the timing in three stages: refusals first, then the ABS entry is taken or given back, then
// the back end's entry is written. Mode 0 needs an ABS entry and mode 1 must not keep one, so
// changing the mode moves that entry between the channel and its list.
ZV_status ZVI_TransPwe3ChannelSetTiming(ZVI_channel_record *record, ZV_U32 ts_const, ZV_U32 index, ZV_U32 mode,
                                        ZV_U32 is_rx)
{
    const zvi::Site site = ZVI_SITE;
    if (!record || !(pw_ctx(*record).flags & (ZVI_PWE3_TDI | ZVI_PWE3_ZMUX)))
        return raise(site, ZV_ERR_IW_CESOP_PORT_INTERFACE);
    ZVI_trans_pwe3_channel &c = pw_ctx(*record);
    const bool zmux = (c.flags & ZVI_PWE3_ZMUX) != 0;
    const ZV_U32 chip = pw_chip(*record);
    uintptr_t v = 0;
    using S = ZVI_service_ops;
    const auto table = [&](ZV_U32 item, ZV_U32 at, uintptr_t *value) {
        return zvi::module_call<&S::iw_cesop_pwe3_table>([&site] { return raise(site, ZV_ERR_ZDRV); }, chip,
                                                          pw_if(c), item, at, value);
    };
    /* the CESoP mode of the channel's interface */
    if (ZV_ERROR_P(table(ZVI_CESOP_PW_CAS_BASE, 0, &v)))
        return raise(site, ZV_ERR_ZDRV);
    if (!is_rx) {
        /* a TDM-port channel has no transmit timing of its own; the master's registration joins clock recovery */
        return zmux ? ZVI_TransPwe3TxChannelZmuxTiming(record, ts_const, index, mode) : ZV_status{ZV_OK};
    }
    // Receive timing bits share a word with the bit of the disable handshake, and they are changed
    // by a plain read and write, so the channel has to be stopped first.
    if (record->state & ZVI_CH_STATE_ENABLED)
        return raise(site, ZV_ERR_CH_NOT_DISABLED);
    uintptr_t l2iwt = 0;
    if (mode == 0) {
        if (c.payload_size == 0)
            return raise(site, ZV_ERR_ZDRV);
        if (!zmux) {
            // This lookup is made before the ABS entry is taken, so a missing table does not leave
            // the channel holding one.
            l2iwt = ZVI_TransPwe3TdiL2iwtGet(chip, &c, 0);
            if (!l2iwt)
                return raise(site, ZV_ERR_ZDRV);
        }
        /* the ABS entry, taken once and rewritten on each call */
        const bool taken = !(c.flags & ZVI_PWE3_ABS);
        if (taken) {
            if (ZV_status s = table(kPwAbsTake, 0, &v); ZV_ERROR_P(s))
                return s;
            c.abs_index = static_cast<ZV_U32>(v);
            c.flags |= ZVI_PWE3_ABS;
        }
        // The fill record lives on the stack and is passed as an address in an integer, so the
        // service has to finish with it before it returns.
        ZVI_cesop_abs_fill fill{ZVI_TransPwe3ChannelIsFramed(record, 0), ZVI_TransPwe3ChannelModeGet(record), ts_const,
                                c.payload_size, c.num_slots};
        v = reinterpret_cast<uintptr_t>(&fill);
        // If the fill fails the channel keeps its ABS entry and flag; a later call fills the same
        // entry again, and the delete gives it back.
        if (ZV_status s = table(kPwAbsSet, c.abs_index, &v); ZV_ERROR_P(s))
            return s;
    } else if (mode == 1) {
        if (!zmux) {
            const ZVI_tdi_trans_device *d = pw_tdi(*record);
            // Differential timing on an unframed line needs a payload of whole 32-byte units: 256
            // bytes pass and 200 do not.
            if (d && d->res.unframed && c.payload_size % 32 != 0)
                return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
        }
        if (c.flags & ZVI_PWE3_ABS) {
            if (ZV_status s = table(kPwAbsFree, c.abs_index, &v); ZV_ERROR_P(s))
                return s;
            c.flags = static_cast<ZV_U8>(c.flags & ~ZVI_PWE3_ABS);
        }
    } else {
        return raise(site, ZV_ERR_ZDRV);
    }
    // ABS timing is complete after the first call on a ZMUX channel. Differential timing goes on
    // to set up the timestamp configuration and the RTPT, each after the one before it has
    // succeeded.
    if (zmux) {
        if (ZV_status s = ZVI_TransPwe3RxChannelZmuxTiming(record, index, mode); ZV_ERROR_P(s))
            return s;
        if (mode == 0)
            return ZV_OK;
        if (ZV_status s = ZVI_TransPwe3RxChannelZmuxTsConfigInit(record, index); ZV_ERROR_P(s))
            return s;
        return ZVI_TransPwe3RxChannelZmuxRtptInit(record, index);
    }
    // The TDM-port function copies the channel's ABS index into the L2IWT entry, so it has to run
    // after the index was taken above.
    return ZVI_TransPwe3RxChannelTdiTiming(*record, mode);
}
ZV_status ZVI_TransPwe3ChannelClearRxTiming(ZVI_channel_record *record)
{
    if (record && (pw_ctx(*record).flags & ZVI_PWE3_ZMUX))
        return ZVI_TransPwe3RxChannelZmuxClearTiming(record);
    if (!record || !(pw_ctx(*record).flags & ZVI_PWE3_TDI))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_TransPwe3RxChannelTdiClearTiming(pw_ctx(*record));
    return ZV_OK;
}
ZV_status ZVI_TransPwe3ChannelTsParamsClear(ZVI_channel_record *record)
{
    if (record && (pw_ctx(*record).flags & ZVI_PWE3_ZMUX))
        return ZVI_TransPwe3ChannelZmuxTsParamsClear(record);
    return record && (pw_ctx(*record).flags & ZVI_PWE3_TDI) ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_TransPwe3TxChannelTdiPayloadSizeModify(ZVI_channel_record *record, ZV_U16 size)
{
    const zvi::Site site = ZVI_SITE;
    if (!record)
        return raise(site, ZV_ERR_ZDRV);
    ZVI_trans_pwe3_channel &c = pw_ctx(*record);
    const uintptr_t qat = pw_qat(pw_chip(*record), c);
    if (!qat)
        return raise(site, ZV_ERR_ZDRV);
    // This is the same halfword that ZVI_TransPwe3TxChannelSetPayload completes. The context is
    // changed with it, because a later resize of the ring writes the size back from there.
    zvl_be_store16(qat + 14, size);
    c.payload_size = size;
    return ZV_OK;
}

void ZVI_TransPwe3ChannelUdpatternDisplayTdiTx(ZVI_channel_record *record)
{
    const ZVI_tdi_trans_device *d = record ? pw_tdi(*record) : nullptr;
    if (!d)
        return;
    const uintptr_t slot = d->res.tx_global + pw_ctx(*record).pattern_offset;
    const char *const titles[2] = {"UNDERRUN UDPATTERN ENTRY", "DUMMY UDPATTERN ENTRY"};
    // The two titles match the two 32-byte halves of the pattern slot; each is printed as eight
    // big-endian words.
    for (ZV_U32 half = 0; half < 2; half++) {
        ZVI_DumpString(titles[half]);
        for (ZV_U32 w = 0; w < 8; w++) {
            const ZV_U32 v = zvl_be_load32(slot + 32 * half + 4 * w);
            ZVI_Dump_unsigned_int(0, 0, "word", &v);
        }
    }
}

void ZVI_TransPwe3RxChannelDisplay(ZVI_channel_record *) {}

/* ---- TDM-port tables ---- */

ZV_U32 ZVI_TransPwe3DeviceTdiModeGet(const ZVI_tdi_trans_device *d)
{
    // Modes 16 and 17 are one line type, as are 18 and 19, while 20 and 22 stand alone. A missing
    // device is given a mode that matches no case, so it shares the answer 4 with the unlisted
    // modes.
    switch (d ? d->mode : 0xFF) {
    case 16:
    case 17:
        return 0;
    case 18:
    case 19:
        return 1;
    case 20:
        return 2;
    case 22:
        return 3;
    default:
        return 4;
    }
}
ZV_U32 ZVI_TransPwe3TdiL2iwtBaseGet(ZV_U32 chip, ZV_U32 port)
{
    const uintptr_t base = pw_table(chip, kPwL2iwtBase, 0);
    // A base of 0 means that the table is not there; adding the port's offset to it would give an
    // address that looks valid, such as 2048 for port 2.
    return base ? static_cast<ZV_U32>(base + ZV_U64{port} * kPwPortStride) : 0;
}
ZV_U32 ZVI_TransPwe3TdiQatBaseGet(ZV_U32 chip, ZV_U32 port)
{
    const uintptr_t base = pw_table(chip, kPwQatBase, 0);
    return base ? static_cast<ZV_U32>(base + ZV_U64{port} * kPwPortStride) : 0;
}
uintptr_t ZVI_TransPwe3TdiL2iwtGet(ZV_U32 chip, const ZVI_trans_pwe3_channel *c, ZV_U32 is_tx)
{
    // Transmit channels have no L2IWT entry. Callers treat the 0 as an error.
    if (is_tx || !(c->flags & ZVI_PWE3_TDI))
        return 0;
    return pw_table(chip, kPwL2iwtEntry, (ZV_U32{c->port} << 5) + c->tsat);
}
ZV_U32 ZVI_TdiTransDpsCasEntryGet(ZV_U32 chip, ZV_U32 index)
{
    const ZVI_trans_global *g = ZVI_TransGlobal(chip);
    // Sixteen devices, at index 4 to 19 of the device range, have a CAS block, so the first is
    // block 0 and the device at 6 starts two strides in. Other devices, or a chip without the
    // blocks, give 0.
    if (!g || !g->cas_frames.bus || index < ZVI_DEVICE_TDI_TRANS + 4 || index >= ZVI_DEVICE_TDI_TRANS + 20)
        return 0;
    /* the firmware's address: the chip address of the port's block */
    return g->cas_frames.bus + (index - (ZVI_DEVICE_TDI_TRANS + 4)) * ZVI_TRANS_CAS_FRAME_STRIDE;
}
uintptr_t ZVI_TransPwe3TdiStatsSlot(ZV_U32 chip, const ZVI_trans_pwe3_channel *c)
{
    const ZVI_trans_global *g = ZVI_TransGlobal(chip);
    if (!g || !g->ces)
        return 0;
    // The ports' areas follow one another and each is divided by TSAT number. A receive and a
    // transmit channel of the same port and number share a slot, each with its own 16 bytes.
    return g->ces + ZV_U64{c->port} * ZVI_TRANS_CES_BYTES + ZV_U64{c->tsat} * ZVI_TRANS_STATS_BYTES;
}

} // extern "C"
