/*
 * Frame Relay DLCI channels of multilink Frame Relay bundle devices: what
 * the Frame Relay channel code asks of the bundle for them (the multilink
 * row's serial_bundle record). A receive channel keeps its RBNT entry, RBNT
 * extension, reassembly sequence table and counters by its receive index,
 * and a DLCI hash entry that steers its frames (receive index 0xFFFF while
 * it is not enabled); a transmit channel has the MFR area of its FTD.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mfr/zvi_mfr_channel"
#include "core/zvi_status.h"

#include <cstring>
#include <set>
#include <vector>

#include "core/hash/zvi_hash_table.h"
#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/core/zvi_serial_bundle.h"
#include "layer_2/packet/fr/zvi_fr_channel.h"
#include "layer_2/packet/fr/zvi_fr_parts.h"
#include "layer_2/packet/mfr/zvi_mfr.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

// Virtual bus 36 supplies the bits of RBNT word 9 that go with the sequence tables. Virtual bus 15
// is the base to which the descriptor offsets in those tables are added.
constexpr ZV_U32 kSeqVbus = 36, kBdVbus = 15;
// The flush-done bit 13 is not part of the word 9 base value. The disable polls for it, and the
// next enable writes the base back.
constexpr ZV_U32 kWord9Base = 0x00800004u, kFlushDone = 1u << 13;
constexpr ZV_U32 kDropMax = 1024;
constexpr ZV_U32 kIwModeFrTxStats = 0x2; /* the interworking mode that keeps the flows' Frame Relay counters */
// The disable gives up when its poll count passes 100001, so it reads the flag up to 100002 times
// with 100001 delays between the reads.
constexpr ZV_U32 kFlushPolls = 100001, kFlushDelay = 10;
constexpr ZV_U32 kFlushWord = 0x00200000u;
constexpr ZV_U8 kFlushZmm = 1;
constexpr ZV_U32 kFlushFifo = 2;
constexpr ZV_U32 kTcptArea = 24; /* the MFR words' offset in the FTD */
// Bits of the modify mask. The receive and transmit modify functions both take the interrupt mode
// and statistics bits, while the DLCI bit is acted on by the receive one alone.
constexpr ZV_U32 kModDlci = 0x8000, kModStats = 0x20000000, kModIntmode = 0x40000000;
// The fragment size applies to the transmit side. Either bit of 0x6000 makes the transmit modify
// refuse the whole request before it writes a word.
constexpr ZV_U32 kModFragment = 0x1000, kModRefused = 0x6000;
constexpr ZV_U32 kFragmentMax = 65535;
// Bit 31 of the MFR word at offset 36. ZVI_MfrTxChannelDisable sets it, ZVI_MfrTxChannelClearGCHD
// clears it, and create leaves it clear.
constexpr ZV_U32 kTxDisable = 1u << 31;

/* RBNT words. */
constexpr ZV_U32 kW9 = 9, kW13 = 13, kW14 = 14, kW15 = 15;

// Finds the receive state by the record's receive index, and answers null unless the slot points
// back at this same record. A channel whose create failed or which has been deleted therefore gets
// null, even if its index now belongs to another channel.
ZVI_mfr_rx_channel *rx_state(ZVI_channel_record *r)
{
    ZVI_mfr_module *m = r ? zvi::mfr::module(zvi::handle_chip(r->handle)) : nullptr;
    if (!m || !m->rx || r->queue_index >= m->total_rx)
        return nullptr;
    ZVI_mfr_rx_channel *s = &m->rx[r->queue_index];
    return s->channel == r ? s : nullptr;
}

// Host address of the channel's MFR words, or 0 when there are none: a null record, a channel not
// on a bundle, no FTD yet or no chip context. Callers must test for 0 before they load or store.
uintptr_t tcpt_area(ZVI_channel_record *r)
{
    if (!r || !ZVI_FrChannelContext(r)->mfr)
        return 0;
    const ZV_U32 ftd = r->ftd_set[ZVI_CH_FTD_PKT].ftd;
    // Both 0 and all ones mean that the channel has no FTD.
    if (ftd == 0 || ftd == 0xFFFFFFFFu)
        return 0;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(r->handle));
    return c ? zvi::fr::ftd_host(c, ftd) + kTcptArea : 0;
}

// Rebuilds the whole entry from the words cached in the state. Code that changes word 13 or word
// 15 must therefore update the cache too, or the next enable after a disable would bring the old
// value back.
void rbnt_write(const ZVI_mfr_rx_channel &s)
{
    // Clearing all 16 words also resets what the firmware left there, such as the count of held
    // fragments in word 1 and the sequence position in word 8.
    for (ZV_U32 w = 0; w < 16; w++)
        zvl_be_store32(s.rbnt + 4 * w, 0);
    zvl_be_store32(s.rbnt + 4 * kW9, s.w9);
    zvl_be_store32(s.rbnt + 4 * kW13, s.w13);
    zvl_be_store32(s.rbnt + 4 * kW14, s.seq_bus);
    zvl_be_store32(s.rbnt + 4 * kW15, s.w15);
}

/* The DLCI hash of the module: {DLCI, bundle} with the flags and receive index. */
ZV_status hash_set(const ZVI_mfr_module &m, ZV_U32 chip, ZV_U32 dlci, ZV_U32 bundle, ZV_U16 flags, ZV_U16 index)
{
    // The place takes the number of entries less one. Zero entries gives 0 here instead of
    // wrapping round to 0xFFFFFFFF.
    const ZVI_hash_place p{{m.hash.host, m.hash_entries ? m.hash_entries - 1 : 0}, chip, ZVI_HASH_KIND_CIRCUIT};
    const ZVI_hash_entry e{0, dlci, 0, static_cast<ZV_U16>(bundle), flags, index};
    uintptr_t at = 0;
    return ZVI_HashPlaceInsert(&p, &e, ZVI_HASH_MODE_FR_INSERT, &at);
}

// Searches first and removes only what it finds, so a missing entry counts as success. The
// search's own status is dropped because the address it leaves in at, zero or not, decides.
ZV_status hash_remove(const ZVI_mfr_module &m, ZV_U32 chip, ZV_U32 dlci, ZV_U32 bundle)
{
    const ZVI_hash_place p{{m.hash.host, m.hash_entries ? m.hash_entries - 1 : 0}, chip, ZVI_HASH_KIND_CIRCUIT};
    const ZVI_hash_entry e{0, dlci, 0, static_cast<ZV_U16>(bundle), 0, 0};
    uintptr_t at = 0;
    (void)ZVI_HashPlaceInsert(&p, &e, ZVI_HASH_MODE_SEARCH, &at);
    return at ? ZVI_HashPlaceRemove(&p, &e, ZVI_HASH_MODE_FR_REMOVE) : ZV_status{ZV_OK};
}

// Rounds down: 1024 gives 10, 1000 gives 9, and both 0 and 1 give 0.
ZV_U32 log2_of(ZV_U32 v)
{
    ZV_U32 n = 0;
    while (v > 1) {
        v >>= 1;
        n++;
    }
    return n;
}

/* Whether a receive channel of bundle `bundle` other than receive index
   `except` has DLCI `dlci`: the module's hash steers {DLCI, bundle} to one
   channel. */
bool dlci_taken(const ZVI_mfr_module &m, ZV_U32 bundle, ZV_U32 dlci, ZV_U32 except)
{
    for (ZV_U32 i = 0; m.rx && i < m.total_rx; i++)
        if (i != except && m.rx[i].channel && m.rx[i].bundle == bundle && m.rx[i].dlci == dlci)
            return true;
    return false;
}

/* The bundle device behind a device table entry. */
ZVI_mfr_device *device_of_entry(ZVI_registry_resource_entry *entry) { return ZVI_MfrDeviceGet(entry); }

/* ---- the serial_bundle slots ---- */

ZV_status ZVI_MfrChannelCreateTcpt(ZV_U32 chip, ZV_U32, ZV_U32 fifo, ZV_U32 bd, ZV_U32 ftd, ZVI_device_record *device,
                    ZVI_channel_record *r, const ZV_ch_fr *cfg)
{
    ZVI_mfr_module *m = zvi::mfr::module(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_MFR_UNINITIALIZED);
    // The cast relies on the device record being the first member of the bundle device. The device
    // slot below hands out that same head, &d->serial.head.
    auto *d = reinterpret_cast<ZVI_mfr_device *>(device);
    ZVI_mfr_bundle *b = ZVI_MfrDeviceGetBundle(d);
    if (!b)
        return ZVI_ERROR(ZV_ERR_MFR_BUNDLE);
    if (!zvi::mfr::system_valid(m, b->system))
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const uintptr_t a = zvi::fr::ftd_host(c, ftd) + kTcptArea;
    // Ten words, offsets 0 to 36 of the area, are cleared first so that the words not set below
    // read as zero.
    for (ZV_U32 w = 0; w < 10; w++)
        zvl_be_store32(a + 4 * w, 0);
    zvl_be_store32(a, cfg->fragment_size);
    // For example, interworking on, FIFO 5, header type 1 and a transmit mode that is not zero
    // give 0x00400000 | 0x5000 | 0x200 | 0x100 = 0x00405300.
    zvl_be_store32(a + 8, ZV_U32{cfg->iwmode & 1u} << 22 | (fifo & 0xFF) << 12 | ZV_U32{cfg->header_type & 1u} << 9 |
                              ZV_U32{b->system->tx_mode ? 1u : 0u} << 8);
    // The first descriptor. ZVI_MfrTxChannelGetTcptBdptr and ZVI_MfrTxChannelSetTcptBdptr use this
    // same word.
    zvl_be_store32(a + 16, bd);
    // Bit 28 comes from the device and bit 27 from the channel, so the two statistics modes can
    // change separately later. Bits 24 and 25 are bits 8 and 9 of the record's mode word.
    zvl_be_store32(a + 36, ZV_U32{cfg->intmode & 1u} << 30 | ZV_U32{d->tx_statmode & 1u} << 28 |
                               ZV_U32{cfg->stats_mode & 1u} << 27 | ((r->mode_word >> 8) & 3u) << 24);
    return ZV_OK;
}

/* The receive channel's sequence table (its host copy cleared), its RBNT
   entry and the entry's extension, for receive index s.index of bundle
   s.bundle. */
void ZVI_MfrChannelCreateRbnt(ZV_U32 chip, const ZVI_mfr_module &m, ZVI_mfr_rx_channel &s, const ZVI_mfr_device &d,
                              const ZVI_mfr_bundle &b, const ZV_ch_fr &cfg, const ZVI_channel_record &r, ZV_U32 no_bd)
{
    s.seq_bus = m.seq.bus + s.index * m.seq_bytes;
    s.seq_host = m.seq.host + uintptr_t{s.index} * m.seq_bytes;
    // A record left by an earlier user of this index would be taken for a held fragment by
    // ZVI_MfrSequenceTableClean, which treats any word that is not zero as one.
    for (ZV_U32 w = 0; w < m.seq_bytes / 4; w++)
        zvl_be_store32(s.seq_host + 4 * w, 0);
    s.rbnt = m.rbnt.host + uintptr_t{s.index} * ZVI_MFR_ENTRY_BYTES;
    s.ext = m.rbnt_ext.host + uintptr_t{s.index} * ZVI_MFR_AREA_BYTES;
    // Byte 22 is the low half of the big-endian word at offset 20, whose high half takes the queue
    // depth below. A depth of 64 stores 0x00400000, so this count starts at 0.
    s.ext_count_bus = m.rbnt_ext.bus + s.index * ZVI_MFR_AREA_BYTES + 22;
    const ZV_U32 seq_entries = m.seq_bytes / 4;
    s.w9 = kWord9Base | ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(chip), kSeqVbus);
    // The bundle's active link bitmap sits in the high half. ZVI_MfrRxChannelUpdateLinkBitmap
    // replaces it when the links change.
    s.w13 = ZV_U32{b.active} << 16;
    // The SDU limit is kept in units of 64 bytes, rounded down: 1600 gives 25. The low byte is 16
    // less the log2 of the table's entries, so a 4096-byte table with 1024 entries gives 16 - 10 =
    // 6.
    s.w15 = no_bd << 31 | ZV_U32{cfg.intmode & 1u} << 30 | ZV_U32{d.rx_statmode & 1u} << 29 |
            ZV_U32{cfg.stats_mode & 1u} << 28 | ((r.mode_word >> 8) & 3u) << 24 |
            ((d.serial.rx_max_sdu / 64u) & 0xFF) << 16 | (s.bundle & 0xFF) << 8 | ((16 - log2_of(seq_entries)) & 0xFF);
    rbnt_write(s);
    for (ZV_U32 w = 0; w < ZVI_MFR_AREA_BYTES / 4; w++)
        zvl_be_store32(s.ext + 4 * w, 0);
    // The first descriptor's offset, which stays 0 for a channel created without a host receive
    // ring.
    zvl_be_store32(s.ext + 16, s.bd_offset);
    zvl_be_store32(s.ext + 20, ZV_U32{cfg.rx_queue_depth} << 16);
}

// Builds the state in a local copy and stores it in the module's table only when every step that
// can fail has passed. Until then rx_state does not find the channel, and each failure gives back
// what the earlier steps took.
ZV_status ZVI_MfrRxChannelCreate(ZV_U32 chip, ZV_U32 fifo, ZV_U32 pool_bus, ZV_U32 group, ZV_handle device,
                    ZVI_device_record *record, ZVI_channel_record *r, const ZV_ch_fr *cfg)
{
    if (pool_bus != 1)
        return ZVI_ERROR(ZV_ERR_MFR_DATA_BUS_NOT_MATCH_RX_FIFO_BUS);
    ZVI_mfr_module *m = zvi::mfr::module(chip);
    if (!m || !m->rx)
        return ZVI_ERROR(ZV_ERR_MFR_UNINITIALIZED);
    auto *d = reinterpret_cast<ZVI_mfr_device *>(record);
    ZVI_mfr_bundle *b = ZVI_MfrDeviceGetBundle(d);
    if (!b)
        return ZVI_ERROR(ZV_ERR_MFR_BUNDLE);
    const ZV_U32 i = r->queue_index;
    // The receive index must be in range and its slot free. Delete frees the slot by resetting it.
    if (i >= m->total_rx || m->rx[i].channel)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The bundle number is the bundle's position in the module's array. It forms half of the hash
    // key and also goes into RBNT word 15.
    const ZV_U32 bundle = static_cast<ZV_U32>(b - m->bundles);
    /* The no-descriptor choice is the host-termination byte's opposite: an
       interworking channel takes no host receive ring. */
    const ZV_U32 no_bd = cfg->iwmode & 1u;
    // Bit 0 is the statistics mode and bit 1 the no-descriptor choice. They are kept here for
    // enable, since the entry made at create carries no flags.
    const ZV_U16 flags = static_cast<ZV_U16>((cfg->stats_mode & 1u) | no_bd << 1);
    ZVI_mfr_rx_channel s{};
    s.channel = r;
    s.index = i;
    s.dlci = cfg->dlci;
    s.bundle = bundle;
    s.device = device;
    s.flags = flags;
    s.fifo = fifo;
    s.fifo_group = group;
    // This must come before the insert. Enable and disable use the same insert to rewrite an entry
    // already there, so it cannot be relied on to refuse a second channel with this key.
    if (dlci_taken(*m, bundle, s.dlci, i))
        return ZVI_ERROR(ZV_ERR_DUPLICATE);
    // The entry goes in now with the empty receive index, so it steers no frames while the rest is
    // built. A failed insert ends the create before a descriptor has been taken.
    if (ZV_status st = hash_set(*m, chip, s.dlci, bundle, 0, ZVI_HASH_CIRCUIT_EMPTY); ZV_ERROR_P(st))
        return st;
    if (!no_bd) {
        if (ZV_status st = ZVI_BdAllocateFromFbp(chip, fifo, 1, group, 1, &s.bd_offset, &s.bd_host); ZV_ERROR_P(st)) {
            (void)hash_remove(*m, chip, s.dlci, bundle);
            return st;
        }
    }
    ZVI_MfrChannelCreateRbnt(chip, *m, s, *d, *b, *cfg, *r, no_bd);
    ZV_U32 node = 0;
    // The bundle's node is the last thing taken, so a failure here has to undo just the descriptor
    // and the hash entry.
    if (ZV_status st = ZVI_MfrBundleAssignRxChannel(b, r, &node); ZV_ERROR_P(st)) {
        // Offset 0 means that no descriptor was allocated, as for an interworking channel.
        if (s.bd_offset)
            (void)ZVI_BdFreeToFbp(chip, s.bd_offset, nullptr);
        (void)hash_remove(*m, chip, s.dlci, bundle);
        return st;
    }
    s.node = node;
    s.reinit = 0;
    // From here rx_state finds the channel, so enable, modify and delete work on it.
    m->rx[i] = s;
    ZVI_FrChannelContext(r)->dlci = s.dlci;
    if (!no_bd) {
        // The ring and the previous anchor both start at the one descriptor allocated above, with
        // a count of zero.
        r->host_io.ring = s.bd_host;
        r->host_io.fr_previous_anchor = s.bd_host;
        r->host_io.fr_count = 0;
        r->host_io.fr_chip_handle = r->handle;
        r->host_io.fr_counter = s.ext_count_bus;
        r->host_io.fr_refill = ZVI_FrChannelContext(r)->pool;
        r->host_io.fr_segment_pool = ZVI_FrChannelContext(r)->pool ? ZVI_FrChannelContext(r)->pool->handle : 0;
    }
    return ZV_OK;
}

// Goes by the record's receive index alone, not through rx_state, so the slot need not belong to
// this record.
ZV_status ZVI_MfrRxChannelClearStats(ZV_U32 chip, ZVI_channel_record *r)
{
    ZVI_mfr_module *m = zvi::mfr::module(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_MFR_UNINITIALIZED);
    if (!r || r->queue_index >= m->total_rx || !m->rx_stats.host)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t block = m->rx_stats.host + uintptr_t{r->queue_index} * ZVI_MFR_ENTRY_BYTES;
    for (ZV_U32 w = 0; w < ZVI_MFR_ENTRY_BYTES / 4; w++)
        zvl_be_store32(block + 4 * w, 0);
    return ZV_OK;
}

ZV_status ZVI_MfrRxChannelEnable(ZVI_registry_resource_entry *entry, ZVI_channel_record *r)
{
    if (!device_of_entry(entry))
        return ZVI_ERROR(ZV_ERR_DEVICE);
    ZVI_mfr_rx_channel *s = rx_state(r);
    // A null record gives handle 0 here. It goes no further, because rx_state then returned null
    // and the next test refuses the call.
    const ZV_U32 chip = zvi::handle_chip(r ? r->handle : 0);
    ZVI_mfr_module *m = zvi::mfr::module(chip);
    if (!s || !m)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // After a disable the entry still has the flush-done bit and the firmware's counts. Left
    // there, the bit would end the next disable's poll before the flush had run. The rewrite must
    // come before the hash entry, which lets frames in.
    if (s->reinit) {
        rbnt_write(*s);
        s->reinit = 0;
    }
    // Replaces the empty receive index with the real one. This is the step that starts the
    // steering of frames to the channel, so it comes last.
    return hash_set(*m, chip, s->dlci, s->bundle, s->flags, static_cast<ZV_U16>(s->index));
}

/* The fragments the firmware still held, back to their pools. Every offset
   in the table and the chains, and every FIFO number of a descriptor, is the
   firmware's: the whole table is checked before the first descriptor goes
   back. A record or descriptor outside virtual bus 15's memory, a chain that
   does not reach its last descriptor, or a descriptor met twice (a loop, or
   two fragments sharing one) is a corrupted entry, refused before the host
   reads through it; a FIFO number no put would take refuses the clean with
   the put's status. Either way nothing goes back and the table stays as it
   was, so a later disable meets the same entries again. */
ZV_status ZVI_MfrSequenceTableClean(ZV_U32 chip, const ZVI_mfr_module &m, const ZVI_mfr_rx_channel &s)
{
    constexpr ZV_U32 kRecordBytes = 8; /* {first descriptor, last descriptor} */
    // One 4-byte word per entry. The masks below need this to be a power of two.
    const ZV_U32 size = m.seq_bytes / 4;
    // The number of fragments still held is the low half of word 1.
    const ZV_U32 held = zvl_be_load32(s.rbnt + 4) & 0xFFFF;
    if (held == 0 || size == 0)
        return ZV_OK;
    const uintptr_t bd_base = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(chip), kBdVbus);
    // The walk starts one past the position in the high half of word 8 and wraps. With 1024
    // entries, position 1023 gives (1023 + 1) & 1023 = 0.
    const ZV_U32 start = ((zvl_be_load32(s.rbnt + 4 * 8) >> 16) + 1) & (size - 1);
    struct Fragment {
        uintptr_t entry;
        std::vector<ZV_U32> chain;
    };
    // The first pass only collects, and nothing is freed until each held fragment has been
    // checked. The set covers all fragments together, so a descriptor shared between two chains is
    // caught as well as a loop in one.
    std::vector<Fragment> fragments;
    std::set<ZV_U32> seen;
    ZV_U32 pos = start;
    // n falls only when a fragment is found, while visited counts each entry looked at, empty ones
    // included. Empty entries are gaps in the sequence and do not end the walk.
    for (ZV_U32 n = held, visited = 0; n > 0; visited++, pos = (pos + 1) & (size - 1)) {
        // One full lap has passed with fragments still owed, so the count and the table do not
        // agree.
        if (visited >= size)
            return ZVI_ERROR(ZV_ERR_MFR_RBNT_NUM_BUFFERED_NOT_ZERO);
        const uintptr_t at = s.seq_host + 4 * uintptr_t{pos};
        const ZV_U32 rec = zvl_be_load32(at);
        if (rec == 0)
            continue;
        if (!ZVI_FbpAreaHolds(chip, rec, kRecordBytes))
            return ZVI_ERROR(ZV_ERR_MFR_SEQ_TBL_ENTRY_CORRUPTED);
        const uintptr_t rh = bd_base + rec;
        const ZV_U32 first = zvl_be_load32(rh), last = zvl_be_load32(rh + 4);
        // A last offset of 0 needs no test here: no descriptor in the chain can match it, so the
        // walk below ends at the zero link and is refused there.
        if (first == 0 || (first & 3) || (last & 3))
            return ZVI_ERROR(ZV_ERR_MFR_SEQ_TBL_ENTRY_CORRUPTED);
        Fragment f{at, {}};
        for (ZV_U32 off = first;;) {
            // The range is tested before the descriptor is read, since the offset comes from the
            // table or from another descriptor's link.
            if (!ZVI_FbpAreaHolds(chip, off, ZVI_BD_BYTES) || !seen.insert(off).second)
                return ZVI_ERROR(ZV_ERR_MFR_SEQ_TBL_ENTRY_CORRUPTED);
            const uintptr_t bd = bd_base + off;
            if (ZV_status st = ZVI_BdGiveBackSound(chip, bd, off, zvi::fbp::Info::fifo.load(bd), 0); ZV_ERROR_P(st))
                return st;
            f.chain.push_back(off);
            if (off == last)
                break;
            off = zvi::fbp::Link::load(bd);
            if (off == 0)
                return ZVI_ERROR(ZV_ERR_MFR_SEQ_TBL_ENTRY_CORRUPTED);
        }
        fragments.push_back(std::move(f));
        n--;
    }
    for (const Fragment &f : fragments) {
        for (ZV_U32 off : f.chain)
            if (ZV_status st = ZVI_BdFreeToFbp(chip, off, nullptr); ZV_ERROR_P(st))
                return st;
        // The entry is cleared once its whole chain is back, so a later clean does not free those
        // descriptors again.
        zvl_be_store32(f.entry, 0);
    }
    return ZV_OK;
}

// Stops the steering of frames, disables the channel on the device, asks the receive thread to
// flush, waits for its answer and then frees the fragments left. The order matters, as each step
// relies on the one before having stopped new work.
ZV_status ZVI_MfrRxChannelDisable(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZVI_channel_record *r, ZV_U32)
{
    ZVI_mfr_device *d = device_of_entry(entry);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    ZVI_mfr_rx_channel *s = rx_state(r);
    ZVI_mfr_module *m = zvi::mfr::module(chip);
    ZVI_mfr_bundle *b = ZVI_MfrDeviceGetBundle(d);
    if (!s || !m)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!b)
        return ZVI_ERROR(ZV_ERR_MFR_BUNDLE);
    // Only the receive index becomes empty, while the entry and its flags stay. If frames were
    // still steered here, new fragments could arrive behind the flush.
    if (ZV_status st = hash_set(*m, chip, s->dlci, s->bundle, s->flags, ZVI_HASH_CIRCUIT_EMPTY); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_MfrDeviceRxChannelDisable(d, s->index); ZV_ERROR_P(st))
        return st;
    /* The flush request to the receive thread, in a buffer of the channel's pool. */
    ZV_U32 off = 0;
    uintptr_t host = 0;
    // The descriptor is borrowed for its buffer, which carries the request, and each way out below
    // gives it back.
    if (ZV_status st = ZVI_BdAllocateFromFbp(chip, s->fifo, 1, s->fifo_group, 0, &off, &host); ZV_ERROR_P(st))
        return st;
    const ZVI_npool *pool = ZVI_FrChannelContext(r)->pool;
    // The low 7 bits of the descriptor's buffer word are dropped, which leaves a 128-byte
    // boundary: 0x12345 becomes 0x12300.
    const ZV_U32 buffer = zvl_be_load32(host + 4) & ~0x7Fu;
    const uintptr_t data = (pool ? pool->uncached_base : 0) + buffer;
    // Word 1 names the receive index and word 4 carries the flush command. The other words are
    // zero.
    const ZV_U32 request[8] = {0, s->index, 0, 0, kFlushWord, 0, 0, 0};
    for (ZV_U32 w = 0; w < 8; w++)
        zvl_be_store32(data + 4 * w, request[w]);
    if (ZV_status st = ZVI_ZmmFifoPut(chip, kFlushZmm, kFlushFifo, buffer, data, 1); ZV_ERROR_P(st)) {
        (void)ZVI_BdFreeToFbp(chip, off, nullptr);
        return st;
    }
    ZV_U32 polls = 0;
    while (!(zvl_be_load32(s->rbnt + 4 * kW9) & kFlushDone)) {
        if (++polls > kFlushPolls) {
            (void)ZVI_BdFreeToFbp(chip, off, nullptr);
            return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED_BY_DPS);
        }
        (void)ZVL_Delay(kFlushDelay);
    }
    (void)ZVI_BdFreeToFbp(chip, off, nullptr);
    // The table is read only after the flush is reported done, because until then the firmware may
    // still be working on it.
    if (ZV_status st = ZVI_MfrSequenceTableClean(chip, *m, *s); ZV_ERROR_P(st))
        return st;
    // Set only after a full disable. It makes the next enable rebuild the RBNT entry.
    s->reinit = 1;
    return ZV_OK;
}

ZV_status ZVI_MfrRxChannelDelete(ZV_U32 chip, ZVI_channel_record *r)
{
    ZVI_mfr_rx_channel *s = rx_state(r);
    ZVI_mfr_module *m = zvi::mfr::module(chip);
    if (!s || !m)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    // The state keeps the device's handle, not a pointer, so the device is looked up again in the
    // chip's table.
    ZVI_mfr_device *d = c ? ZVI_MfrDeviceGet(&c.entry(zvi::handle_index(s->device))) : nullptr;
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (ZV_status st = hash_remove(*m, chip, s->dlci, s->bundle); ZV_ERROR_P(st))
        return st;
    // A device without a bundle skips the unlinking, and the slot is still freed.
    if (ZVI_mfr_bundle *b = ZVI_MfrDeviceGetBundle(d))
        if (ZV_status st = ZVI_MfrBundleUnassignRxChannel(b, r, s->node); ZV_ERROR_P(st))
            return st;
    /* The channel's descriptors (from its current anchor) go back in the
       Frame Relay delete that called here. */
    *s = ZVI_mfr_rx_channel{};
    return ZV_OK;
}

ZV_status ZVI_MfrRxChannelModify(ZVI_channel_record *r, ZV_U32 mask, const ZV_ch_fr *cfg)
{
    ZVI_mfr_rx_channel *s = rx_state(r);
    if (!s || !cfg)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 chip = zvi::handle_chip(r->handle);
    if (mask & kModDlci) {
        // The new DLCI's hash entry is inserted with the empty receive index. On an enabled
        // channel that would cut off its frames until the next enable.
        if (r->state & ZVI_CH_STATE_ENABLED)
            return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED);
        ZVI_mfr_module *m = zvi::mfr::module(chip);
        if (!m)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // The channel's own index is left out, so setting the DLCI it already has is not refused
        // as a duplicate.
        if (dlci_taken(*m, s->bundle, cfg->dlci, s->index))
            return ZVI_ERROR(ZV_ERR_DUPLICATE);
        if (ZV_status st = hash_remove(*m, chip, s->dlci, s->bundle); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = hash_set(*m, chip, cfg->dlci, s->bundle, 0, ZVI_HASH_CIRCUIT_EMPTY); ZV_ERROR_P(st))
            return st;
        s->dlci = cfg->dlci;
        // The Frame Relay context has its own copy of the DLCI, and the two must stay equal.
        ZVI_FrChannelContext(r)->dlci = cfg->dlci;
    }
    // Changed in the cached word and stored below, so that the rewrite at a later enable keeps the
    // new mode.
    if (mask & kModIntmode)
        s->w15 = (s->w15 & ~(1u << 30)) | ZV_U32{cfg->intmode & 1u} << 30;
    if (mask & kModStats)
        s->w15 = (s->w15 & ~(1u << 28)) | ZV_U32{cfg->stats_mode & 1u} << 28;
    zvl_be_store32(s->rbnt + 4 * kW15, s->w15);
    return ZV_OK;
}

ZV_status ZVI_MfrChannelModifyTcpt(ZVI_channel_record *r, ZV_U32 mask, const ZV_ch_fr *cfg)
{
    const uintptr_t a = tcpt_area(r);
    if (!a || !cfg)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (mask & kModRefused)
        return ZVI_ERROR(ZV_ERR_CH_MOD_INVALID_COMMAND);
    if (mask & kModFragment) {
        if (cfg->fragment_size == 0)
            return ZVI_ERROR(ZV_ERR_FRCH_FRAGMENT_SIZE);
        if (cfg->fragment_size > kFragmentMax)
            return ZVI_ERROR(ZV_ERR_FRCH_FRAGMENT_SIZE_TOO_LARGE);
        // Only the low 16 bits are replaced. The size was limited to 65535 above, so it cannot
        // spill into the high half.
        zvl_be_store32(a, (zvl_be_load32(a) & 0xFFFF0000u) | cfg->fragment_size);
    }
    // The transmit side has no cached copy: the current word is read back from the FTD, so the
    // disable bit and the device's statistics bit survive the change.
    ZV_U32 w9 = zvl_be_load32(a + 36);
    if (mask & kModIntmode)
        w9 = (w9 & ~(1u << 30)) | ZV_U32{cfg->intmode & 1u} << 30;
    if (mask & kModStats)
        w9 = (w9 & ~(1u << 27)) | ZV_U32{cfg->stats_mode & 1u} << 27;
    zvl_be_store32(a + 36, w9);
    return ZV_OK;
}

ZV_status ZVI_MfrTxChannelDisable(ZVI_channel_record *r)
{
    const uintptr_t a = tcpt_area(r);
    if (!a)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    zvl_be_store32(a + 36, zvl_be_load32(a + 36) | kTxDisable);
    return ZV_OK;
}

// Returns 0 when the channel has no MFR area, so a caller cannot tell that from a stored offset of
// 0.
ZV_U32 ZVI_MfrTxChannelGetTcptBdptr(ZVI_channel_record *r)
{
    const uintptr_t a = tcpt_area(r);
    return a ? zvl_be_load32(a + 16) : 0;
}

void ZVI_MfrTxChannelSetTcptBdptr(ZVI_channel_record *r, ZV_U32 bd)
{
    if (const uintptr_t a = tcpt_area(r))
        zvl_be_store32(a + 16, bd);
}

ZV_status ZVI_MfrTxChannelStatistics(uintptr_t entry, ZV_stats_mfr_ch_fr_tx *stats)
{
    if (!entry || !stats)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 k = 0; k < 8; k++)
        zvi::counter_fold32(stats->counter[k], zvl_be_load32(entry + 4 * k));
    return ZV_OK;
}

/* The receive counters, in the record's order, of the chip's block. */
struct RxCounter {
    ZV_U8 offset;
    // True for a 32-bit counter, false for a 16-bit one.
    bool wide;
};
// Position here is the counter's number in the caller's record, and the offsets do not rise
// throughout: counter 8 is at byte 32, counter 9 at 30 and counter 13 at 28. The debug function
// below uses the same table, so the two agree.
constexpr RxCounter kRx[19] = {{0, true},   {4, true},   {8, true},   {12, true},  {16, true},
                               {20, true},  {24, false}, {26, false}, {32, false}, {30, false},
                               {34, false}, {36, true},  {40, true},  {28, false}, {44, false},
                               {46, false}, {48, false}, {50, false}, {52, false}};

ZV_status ZVI_MfrRxChannelStatistics(ZV_U32 chip, ZVI_channel_record *r, ZV_stats_mfr_ch_fr_rx *stats)
{
    ZVI_mfr_module *m = zvi::mfr::module(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_MFR_UNINITIALIZED);
    if (!r || !stats || r->queue_index >= m->total_rx || !m->rx_stats.host)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t block = m->rx_stats.host + uintptr_t{r->queue_index} * ZVI_MFR_ENTRY_BYTES;
    // Counter 9, for example, is a 16-bit load at byte 30 of the block.
    for (ZV_U32 k = 0; k < 19; k++) {
        if (kRx[k].wide)
            zvi::counter_fold32(stats->counter[k], zvl_be_load32(block + kRx[k].offset));
        else
            zvi::counter_fold16(stats->counter[k], zvl_be_load16(block + kRx[k].offset));
    }
    return ZV_OK;
}

// The gap goes to the bundle device: the call passes a handle rebuilt from the stored device index
// and nothing that names this channel.
ZV_status ZVI_MfrRxChannelUpdate(ZVI_channel_record *r, ZV_U8 gap)
{
    ZVI_mfr_rx_channel *s = rx_state(r);
    return s ? ZVI_MfrDeviceUpdateIwGap(zvi::handle_make(ZVI_HANDLE_DEVICE_2, ZVI_DEV_MFR_BUNDLE,
                                                         zvi::handle_chip(r->handle), zvi::handle_index(s->device)),
                                        gap)
             : ZVI_ERROR(ZV_ERR_ZDRV);
}

// Hands out the host address of the RBNT extension itself, not a copy, and leaves the caller's
// variable alone on failure.
ZV_status ZVI_MfrRxChannelGetL2iwtPtr(ZVI_channel_record *r, uintptr_t *entry)
{
    ZVI_mfr_rx_channel *s = rx_state(r);
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *entry = s->ext;
    return ZV_OK;
}

void ZVI_MfrRxChannelDisplay(ZVI_channel_record *) {}

ZV_status device(ZV_U32 chip, ZV_U32 index, ZVI_device_record **record)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || index < ZVI_DEVICE_FIRST || index > ZVI_DEVICE_LAST)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // An entry in range may still hold no bundle device, which is reported as a device error.
    ZVI_mfr_device *d = ZVI_MfrDeviceGet(&c.entry(index));
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    *record = &d->serial.head;
    return ZV_OK;
}

} // namespace

extern "C" {

// The functions in the unnamed namespace above can be reached from outside through this table
// alone. The three link slots are null because a bundle's channels have no link ring functions
// here.
const ZVI_serial_bundle_ops ZVI_MfrSerialBundleOps = {
    .tx_create = ZVI_MfrChannelCreateTcpt,
    .rx_create = ZVI_MfrRxChannelCreate,
    .rx_clear_stats = ZVI_MfrRxChannelClearStats,
    .rx_enable = ZVI_MfrRxChannelEnable,
    .rx_disable = ZVI_MfrRxChannelDisable,
    .rx_delete = ZVI_MfrRxChannelDelete,
    .rx_modify = ZVI_MfrRxChannelModify,
    .tx_modify = ZVI_MfrChannelModifyTcpt,
    .tx_disable = ZVI_MfrTxChannelDisable,
    .tx_first_bd = ZVI_MfrTxChannelGetTcptBdptr,
    .tx_first_bd_set = ZVI_MfrTxChannelSetTcptBdptr,
    .tx_statistics = ZVI_MfrTxChannelStatistics,
    .rx_statistics = ZVI_MfrRxChannelStatistics,
    .rx_iw_gap = ZVI_MfrRxChannelUpdate,
    .rx_l2iwt = ZVI_MfrRxChannelGetL2iwtPtr,
    .rx_display = ZVI_MfrRxChannelDisplay,
    .device = device,
    .link_ring_create = nullptr,
    .link_ring_delete = nullptr,
    .link_deleted = nullptr,
};

ZV_U32 ZVI_MfrChannel(ZVI_channel_record *r) { return r && ZVI_FrChannelContext(r)->mfr ? 1 : 0; }

void ZVI_MfrTxChannelDisplay(ZVI_channel_record *) {}

// Undoes ZVI_MfrTxChannelDisable by clearing bit 31, and leaves the rest of the word as it is.
ZV_status ZVI_MfrTxChannelClearGCHD(ZVI_channel_record *r)
{
    const uintptr_t a = tcpt_area(r);
    if (!a)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    zvl_be_store32(a + 36, zvl_be_load32(a + 36) & ~kTxDisable);
    return ZV_OK;
}

ZV_status ZVI_MfrChannelModifyTcptPhyStatmode(ZVI_channel_record *r, ZV_U32 mode)
{
    const uintptr_t a = r ? tcpt_area(r) : 0;
    if (!a)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    zvl_be_store32(a + 36, (zvl_be_load32(a + 36) & ~(1u << 28)) | (mode & 1u) << 28);
    return ZV_OK;
}

ZV_status ZVI_MfrChannelModifyRbntControlBits(ZVI_channel_record *r, ZV_U32 mode, ZV_U32 max_sdu)
{
    ZVI_mfr_rx_channel *s = r ? rx_state(r) : nullptr;
    if (!s || !s->rbnt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Replaces bit 29 and bits 16 to 23, the same fields create fills. Mode 1 with a limit of 1600
    // gives 0x20000000 | 25 << 16 = 0x20190000.
    s->w15 = (s->w15 & ~(1u << 29) & ~0x00FF0000u) | (mode & 1u) << 29 | ((max_sdu / 64) & 0xFF) << 16;
    zvl_be_store32(s->rbnt + 4 * kW15, s->w15);
    return ZV_OK;
}

ZV_status ZVI_MfrRxChannelUpdateLinkBitmap(ZVI_channel_record *r, ZV_U32 bitmap)
{
    ZVI_mfr_rx_channel *s = r ? rx_state(r) : nullptr;
    if (!s || !s->rbnt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The links take the high half and the low half is kept. A bitmap of 0x5 gives 0x00050000
    // there.
    s->w13 = (bitmap & 0xFFFFu) << 16 | (s->w13 & 0xFFFF);
    zvl_be_store32(s->rbnt + 4 * kW13, s->w13);
    return ZV_OK;
}

ZV_status ZVI_MfrTxChannelsStatmode(ZVI_mfr_device *d, ZV_U32 mode)
{
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(d->serial.head.handle));
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_channel_block &tx = c.block().tx_channels;
    const ZVI_channel_group &g = tx.group[ZVI_MFR_TDI_GROUP];
    // Walks the slots of the bundle devices' transmit group, bounded by both the group's limit and
    // the size of the whole table.
    for (ZV_U32 n = 0; tx.slots && n < g.limit && g.base + n < tx.count; n++) {
        ZVI_channel_record &r = tx.slots[g.base + n].record;
        // Skips free slots, channels that are not Frame Relay and channels of other devices.
        if (!(r.state & ZVI_CH_STATE_EXISTS) || zvi::handle_subtype(r.handle) != ZVI_CH_FR ||
            zvi::handle_index(r.device) != zvi::handle_index(d->serial.head.handle))
            continue;
        // The first failure, such as a channel with no FTD, ends the walk. The channels before it
        // keep the new mode.
        if (ZV_status s = ZVI_MfrChannelModifyTcptPhyStatmode(&r, mode); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_MfrBundleModifyRbnt(ZVI_mfr_bundle *b, ZV_U32 mode, ZV_U32 max_sdu)
{
    ZV_U32 n = 0;
    // The channel count bounds the walk as well as the null link, so a damaged list cannot loop
    // for ever. A failure leaves the earlier channels changed.
    for (ZVI_mfr_rx_node *node = b->rx_channels; node && n < b->rx_channel_count; node = node->next, n++)
        if (ZV_status s =
                ZVI_MfrChannelModifyRbntControlBits(static_cast<ZVI_channel_record *>(node->channel), mode, max_sdu);
            ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

// Copies b->active as it stands into each channel's entry, so the caller must have updated it
// first.
ZV_status ZVI_MfrRxChannelsLinkBitmap(ZVI_mfr_bundle *b)
{
    ZV_U32 n = 0;
    for (ZVI_mfr_rx_node *node = b->rx_channels; node && n < b->rx_channel_count; node = node->next, n++)
        if (ZV_status s = ZVI_MfrRxChannelUpdateLinkBitmap(static_cast<ZVI_channel_record *>(node->channel), b->active);
            ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_status ZVI_MfrBundleAssignRxChannel(ZVI_mfr_bundle *b, void *channel, ZV_U32 *node_index)
{
    ZVI_mfr_module *m = b && b->handle ? zvi::mfr::module(zvi::handle_chip(b->handle)) : nullptr;
    if (!m || !m->rx_lifo)
        return ZVI_ERROR(ZV_ERR_MFR_UNINITIALIZED);
    void *element = nullptr;
    // The LIFO also gives the node's index. The caller must keep it, since
    // ZVI_MfrBundleUnassignRxChannel needs it to put the node back.
    if (ZV_status s = ZVI_ListLifoGet(m->rx_lifo, &element, node_index); ZV_ERROR_P(s))
        return s;
    ZVI_mfr_rx_node *node = &m->rx_nodes[*node_index];
    node->channel = channel;
    // New nodes go in at the head, so the list runs from the newest channel to the oldest.
    node->next = b->rx_channels;
    b->rx_channels = node;
    b->rx_channel_count++;
    return ZV_OK;
}

ZV_status ZVI_MfrBundleUnassignRxChannel(ZVI_mfr_bundle *b, void *channel, ZV_U32 node_index)
{
    ZVI_mfr_module *m = b && b->handle ? zvi::mfr::module(zvi::handle_chip(b->handle)) : nullptr;
    if (!m || !m->rx_lifo)
        return ZVI_ERROR(ZV_ERR_MFR_UNINITIALIZED);
    if (b->rx_channel_count == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Walking the address of each link, not the node, lets the head and a middle node be unlinked
    // in the same way.
    ZVI_mfr_rx_node **at = &b->rx_channels;
    for (ZV_U32 n = 0; *at && (*at)->channel != channel && n < b->rx_channel_count; n++)
        at = &(*at)->next;
    // The loop may also stop on its count with a node of another channel in hand, so the match is
    // tested again before anything is unlinked.
    if (!*at || (*at)->channel != channel)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_mfr_rx_node *node = *at;
    *at = node->next;
    b->rx_channel_count--;
    // The node is emptied before it goes back to the LIFO, where another channel can pick it up.
    node->channel = nullptr;
    node->next = nullptr;
    return ZVI_ListLifoPut(m->rx_lifo, node, node_index);
}

ZV_status ZVI_MfrBundleRxChannelDisable(ZVI_mfr_bundle *b, ZV_U32 channel)
{
    // A bundle in use points to itself through self, so a pointer to anything else is refused
    // before its links are followed.
    if (!b || b->self != b)
        return ZVI_ERROR(ZV_ERR_MFR_BUNDLE);
    ZV_U32 n = 0;
    // Each link is checked before it is used, and the first failure ends the walk with the links
    // before it already disabled.
    for (ZVI_mfr_link *l = b->links; l && n < ZV_MFR_BUNDLE_LINKS; l = l->next, n++) {
        if (!zvi::mfr::link_valid(l))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status st = ZVI_MfrLinkRxChannelDisable(l, channel); ZV_ERROR_P(st))
            return st;
    }
    return ZV_OK;
}

// Overwrites the channel's chip counters with a known pattern and returns the values expected, so
// that a later statistics read can be compared with them. The counts held there before are lost.
ZV_status ZV_MfrRxChannelStatisticsDebug(ZV_handle channel, ZV_stats_mfr_ch_fr_rx *stats)
{
    const ZV_U32 chip = zvi::handle_chip(channel);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip);
    if (!call)
        return call.status();
    const ZVI_mfr_module *m = zvi::mfr::module(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_MFR_UNINITIALIZED);
    if (!stats)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const auto h = zvi::decode(channel, zvi::class_set(ZVI_HANDLE_RX_CHANNEL));
    const ZVI_channel_block &rx = call.chip().block().rx_channels;
    ZVI_channel_record *r = h && rx.slots && h->index < rx.count ? &rx.slots[h->index].record : nullptr;
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS) || r->queue_index >= m->total_rx || !m->rx_stats.host)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    /* The chip counters in the order of the receive record. */
    const auto &kAll = kRx;
    const uintptr_t block = m->rx_stats.host + uintptr_t{r->queue_index} * ZVI_MFR_ENTRY_BYTES;
    // Counter k gets k + 1, so the values run from 1 to 19 and fit the 16-bit counters too.
    // Distinct values show up counters read in the wrong order or width.
    for (ZV_U32 k = 0; k < 19; k++) {
        if (kAll[k].wide)
            zvl_be_store32(block + kAll[k].offset, k + 1);
        else
            zvl_be_store16(block + kAll[k].offset, static_cast<ZV_U16>(k + 1));
        stats->counter[k][0] = 0;
        stats->counter[k][1] = k + 1;
    }
    return ZV_OK;
}

// The transmit counterpart of the receive debug call. The handle may name a transmit channel or an
// interworking flow, and this decides which block of eight counters is overwritten.
ZV_status ZV_MfrTxChannelStatisticsDebug(ZV_handle channel, ZV_stats_mfr_ch_fr_tx *stats)
{
    const ZV_U32 chip = zvi::handle_chip(channel);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip);
    if (!call)
        return call.status();
    if (!stats)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    uintptr_t block = 0;
    if (const auto h = zvi::decode(channel, zvi::class_set(ZVI_HANDLE_TX_CHANNEL))) {
        const ZVI_channel_block &tx = call.chip().block().tx_channels;
        ZVI_channel_record *r = tx.slots && h->index < tx.count ? &tx.slots[h->index].record : nullptr;
        const ZVI_serial_group *t = zvi::serial::group_tables(chip, ZVI_MFR_TDI_GROUP);
        if (!r || !(r->state & ZVI_CH_STATE_EXISTS) || !t)
            return ZVI_ERROR(ZV_ERR_CHANNEL);
        // Entries are 32 bytes, eight counters of 4 bytes, picked by the channel's queue index.
        block = zvi::table_entry(t->fr_tx_stats, r->queue_index, 32);
        if (!block)
            return ZVI_ERROR(ZV_ERR_CHANNEL);
    } else {
        /* Any other handle names a flow: its counters in the interworking
           transmit statistics, which exist only in that interworking mode. */
        if (!zvi::module_value<&ZVI_channel_service_ops::iw_modes_check>(0, chip, kIwModeFrTxStats))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_fr_tx_stats>(
                zvi::unconfigured(ZVI_SITE, "ZVI_RegistryIwGlobalIwBasesGet", ZV_ERR_IW_FR_TX_STATS_UNDEFINED), chip,
                zvi::handle_index(channel), &block);
            ZV_ERROR_P(s))
            return s;
    }
    // The eight counters get 17 to 24, and stats receives the same values.
    for (ZV_U32 k = 0; k < 8; k++) {
        zvl_be_store32(block + 4 * k, 17 + k);
        stats->counter[k][0] = 0;
        stats->counter[k][1] = 17 + k;
    }
    return ZV_OK;
}

} // extern "C"
