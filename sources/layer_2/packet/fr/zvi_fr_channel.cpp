/*
 * Frame Relay channel creation and the small services interworking reads of
 * a receive channel (see zvi_fr_channel.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/fr/zvi_fr_channel"
#include "core/zvi_status.h"

#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/core/zvi_serial_bundle.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "layer_2/packet/fr/zvi_fr_channel.h"
#include "layer_2/packet/fr/zvi_fr_parts.h"
#include "zvl_access.h"

namespace {

using zvi::fr::kNone;

// This constant serves both as the subtype of a class 2 device handle in fr_target and as the
// subtype that lets ZVI_FrRxChannelRgptRbsUpdate write a device's RGPT entry.
constexpr ZV_U32 kFrMchSubtype = ZVI_DEV_MC_FR;
constexpr ZV_U32 kFrMfrSubtype = ZVI_DEV_MFR_BUNDLE;
// Scheduler argument for a bundle's transmit channel, used where other devices pass a handle index
// of their own or of their port.
constexpr ZV_U32 kFrMfrSched = 42;
// Largest receive queue depth accepted; 1023 itself passes, 1024 is refused.
constexpr ZV_U32 kFrDepthMax = 1023;
// Both ends are inclusive and are compared with the index in the device handle; only receive
// channels of devices in this range need buffers in multiples of 64 bytes.
constexpr ZV_U32 kFrPortDeviceFirst = 107, kFrPortDeviceLast = 1258;
constexpr ZV_U32 kFrFeatureLargeBuffers = 58;
constexpr ZV_U32 kFrLargeBuffer = 2048;
constexpr ZV_U32 kFrFragmentMax = 65535;
constexpr ZV_U32 kFrFbpVbus = ZVI_VBUS_FBP;
constexpr ZV_U32 kFrLookupTail = 6; /* the low half of the RGPT entry's word 0x04 */
constexpr ZV_U32 kFrFifoOffset = 3; /* the last FIFO of a node's group of four */

/* The device a channel is created on. */
struct FrTarget {
    // For a bundle this ends up as the multilink module's dummy device, not the handle the caller
    // gave, so the group, the duplicate check and the channel record all follow the dummy.
    ZV_handle device = 0;                 /* the handle the channel names */
    ZVI_serial_device *record = nullptr;
    ZVI_registry_resource_entry *slot = nullptr;
    bool mfr = false;
};

// Turns the caller's handle into the device that carries the channel. A plain device handle is
// kept as it is, a multichannel device is replaced by the handle stored in its record, and a
// bundle is replaced by the dummy device the multilink module names for this direction. Any other
// subtype of the second device class is refused.
zvi::Result<FrTarget> fr_target(const zvi::Site &site, const zvi::ChipContext &c, ZV_handle given, ZV_U32 direction)
{
    FrTarget t;
    const auto h = zvi::decode(given, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2));
    if (!h || h->chip != c.index() || !zvi::device::in_range(h->index) ||
        !(c.entry(h->index).state & ZVI_DEVICE_STATE_RECORD))
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    t.slot = &c.entry(h->index);
    ZVI_device_record *head = zvi::device::record(c, *h);
    if (h->cls == ZVI_HANDLE_DEVICE) {
        t.device = given;
    } else if (h->subtype == kFrMchSubtype) {
        t.device = head ? head->handle : 0;
    } else if (h->subtype == kFrMfrSubtype) {
        ZV_handle dummy = 0;
        // The record found above belongs to the bundle slot; it is dropped so that only the module
        // call can supply the record used below.
        head = nullptr;
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::mfr_dummy_device>(
                zvi::unconfigured(site, "ZVI_MfrDummyDeviceGet", ZV_ERR_DEVICE), t.slot, direction, &dummy, &head);
            ZV_ERROR_P(s))
            return zvi::Failure{s};
        t.device = dummy;
        t.mfr = true;
    } else {
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    }
    // The three paths meet here, so whatever record was found must pass as a serial device before
    // anyone reads its lookup or queue fields.
    t.record = zvi::serial::device_of(head);
    if (!t.record)
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    return t;
}

/* What a create took so far; give_back() returns it in reverse order. */
struct FrUndo {
    ZV_U32 chip = 0;
    ZVI_channel_record *record = nullptr;
    ZVI_serial_device *device = nullptr;
    // Each flag is set only once its step has succeeded, so give_back() never returns something
    // that was not taken.
    bool rx_slot = false, ftd = false, hashed = false;
    zvi::fr::HashKey key{};
    ZV_handle hash_device = 0;
    // Chip addresses of the descriptors taken; 0 means none was taken.
    ZV_U32 rx_bd = 0, tx_bd = 0;

    // Returns the status it was given, so a caller can write return undo.give_back(s) and the
    // first error survives; failures of the release calls themselves are dropped.
    ZV_status give_back(ZV_status s)
    {
        if (tx_bd)
            (void)ZVI_BdFreeToFbp(chip, tx_bd, nullptr);
        if (rx_bd)
            (void)ZVI_BdFreeToFbp(chip, rx_bd, nullptr);
        if (hashed)
            (void)zvi::fr::hash_remove(ZVI_SITE, hash_device, key);
        // The FTD goes back while the record still holds its FTD set; the clearing of the record
        // further down has to stay after this call.
        if (record && ftd)
            ZVI_FreeFTD(record, ZVI_CH_FR);
        // Frees the single-channel slot again; otherwise step 4 of the create would refuse every
        // later receive channel on this device.
        if (device && rx_slot)
            device->rx_channel = ZVI_SERIAL_NO_CHANNEL;
        if (record) {
            memset(ZVI_FrChannelContext(record), 0, sizeof(ZVI_fr_channel));
            record->host_io = ZVI_channel_host_io{};
            record->ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{kNone, kNone, nullptr};
        }
        return s;
    }
};

/* The checks of a configuration, before anything is taken. */
ZV_status fr_config_checks(const zvi::Site &site, const zvi::ChipContext &c, const FrTarget &t, const ZV_ch_fr &cfg,
                           bool tx, const ZVI_npool &pool)
{
    // The checks run ahead of the direction's own create function but report their errors under
    // that function's name.
    const zvi::Site tx_site{site.file, "ZVI_FrTxChannelCreate", site.line};
    const zvi::Site rx_site{site.file, "ZVI_FrRxChannelCreate", site.line};
    const ZVI_serial_device &d = *t.record;
    if (tx) {
        if (cfg.header_type > 1)
            return zvi::raise(tx_site, ZV_ERR_FRCH_HEADER_TYPE_INVALID);
        // A bundle fragments, so it needs a size from 1 to 65535 and its opmode is not looked at.
        // Any other device must have opmode 0: 1 and 2 give ZV_ERR_NOT_SUPPORTED_ANYMORE, 3 and
        // above ZV_ERR_FRCH_OPMODE_INVALID.
        if (t.mfr) {
            if (cfg.fragment_size == 0)
                return zvi::raise(tx_site, ZV_ERR_FRCH_FRAGMENT_SIZE);
            if (cfg.fragment_size > kFrFragmentMax)
                return zvi::raise(tx_site, ZV_ERR_FRCH_FRAGMENT_SIZE_TOO_LARGE);
        } else if (cfg.opmode >= 3) {
            return zvi::raise(tx_site, ZV_ERR_FRCH_OPMODE_INVALID);
        } else if (cfg.opmode != 0) {
            return zvi::raise(tx_site, ZV_ERR_NOT_SUPPORTED_ANYMORE);
        }
        if (cfg.tx_shaping_type >= 1 && cfg.tx_shaping_type <= 3 && d.head.type == ZVI_DEV_MFR_BUNDLE)
            return zvi::raise(tx_site, ZV_ERR_BAD_SHAPING_TYPE);
        return ZV_OK;
    }
    // A bundle's receive channel skips the depth, DLCI and buffer size checks below.
    if (t.mfr)
        return ZV_OK;
    // Depth 0 is accepted only for an interworking channel, which then gets no first descriptor in
    // ZVI_FrRxChannelCreate.
    if (cfg.rx_queue_depth > kFrDepthMax || (cfg.rx_queue_depth == 0 && cfg.iwmode == 0))
        return zvi::raise(rx_site, ZV_ERR_CONFIG);
    switch (d.lookup_mode) {
    case ZVI_FR_LOOKUP_DIRECT:
        // The lower bound is tested first so that the unsigned subtraction cannot wrap. With base
        // 16 and size 100, DLCI 115 passes (99 < 100) and 116 is refused. The table offset
        // computed later relies on this check.
        if (cfg.dlci < d.lookup_base || cfg.dlci - d.lookup_base >= d.lookup_size)
            return zvi::raise(rx_site, ZV_ERR_FRCH_DLCI_OUT_OF_RANGE);
        if (!d.lookup_host)
            return zvi::raise(rx_site, ZV_ERR_ZDRV);
        break;
    case ZVI_FR_LOOKUP_SINGLE:
        if (!d.rgpt)
            return zvi::raise(rx_site, ZV_ERR_ZDRV);
        break;
    default:
        break;
    }
    // A single-channel device has no DLCI to collide with; its one channel is guarded by
    // rx_channel in step 4 of the create instead.
    if (d.lookup_mode != ZVI_FR_LOOKUP_SINGLE && zvi::fr::dlci_taken(c, t.device, cfg.dlci, nullptr))
        return zvi::raise(rx_site, ZV_ERR_DUPLICATE);
    const ZV_U32 index = zvi::handle_index(t.device);
    // A pool entry of 1600 bytes passes (25 x 64) and 1500 is refused. 2100 is not a multiple of
    // 64 either, but passes when feature 58 is on because it is at least 2048.
    if (index >= kFrPortDeviceFirst && index <= kFrPortDeviceLast && pool.entry_size % 64 != 0 &&
        !(ZVI_DpsFeatureCheckStatus(c.index(), 0, 0, kFrFeatureLargeBuffers) && pool.entry_size >= kFrLargeBuffer))
        return zvi::raise(rx_site, ZV_ERR_UNIT_SIZE_NOT_64_ALIGNED);
    return ZV_OK;
}

/* The receive entry of a channel (32 bytes). */
void write_rx_entry(uintptr_t e, const ZV_ch_fr &cfg, const ZVI_serial_device &d, ZV_U16 mode_word, ZV_U32 bd)
{
    using namespace zvi::fr_rx;
    Word0::store(e, 0xFFFFFFFFu);
    Word1::store(e, 0);
    Flags::store(e, Flags::pack(Flags::iw(cfg.iwmode & 1u), Flags::option(d.rx_option & 1u), Flags::crc(d.crc_type & 1u)));
    Word3::store(e, 0);
    Word4::store(e, 0);
    Depth::store(e, Depth::pack(Depth::depth(cfg.rx_queue_depth)));
    Ring::store(e, bd);
    // Bits 0-2 are bits 8-10 of the mode word (queue class, then interface bit), bit 3 is
    // statistics, and intmode sets both bits 5 and 6. Class 2 with the interface bit, statistics
    // and intmode gives 6 + 0x08 + 0x60 = 0x6E.
    const ZV_U32 mode = ((mode_word >> 8) & 7u) | (cfg.stats_mode & 1u) << 3 | (cfg.intmode & 1u) << 5 |
                        (cfg.intmode & 1u) << 6;
    // The gap starts at 0; ZVI_FrRxChannelIwGapUpdate stores the real one later.
    Tail::store(e, Tail::pack(Tail::mode(mode), Tail::gap(0), Tail::count(1)));
}

/* Frame Relay words 0x18-0x37 of a transmit channel's FTD. */
void write_tx_words(uintptr_t e, const ZV_ch_fr &cfg, const ZVI_serial_device &d, ZV_U16 mode_word, ZV_U32 fifo,
                    ZV_U32 bd)
{
    using namespace zvi::fr_tx;
    Head::store(e, 0xFFFFFFFFu);
    Word7::store(e, 0);
    // CRC type goes to bit 4, header type to bit 9, the FIFO to bits 12-19 and interworking to bit
    // 22. FIFO 5 with header type 1 and CRC type 1 gives 0x5210.
    ZV_U32 flags = (cfg.header_type & 1u) << 9 | (cfg.iwmode & 1u) << 22 | (d.crc_type & 1u) << 4 | (fifo & 0xFFu) << 12;
    if (d.head.type == ZVI_DEV_MC_FR)
        flags |= kFlagsMchFr;
    Flags::store(e, flags);
    Word9::store(e, 0);
    Bd::store(e, bd);
    Word11::store(e, 0);
    // Unlike the receive entry, only the two class bits of the mode word are taken, bit 4 carries
    // the device's transmit statistics flag, and intmode sets bit 6 alone.
    const ZV_U32 mode = ((mode_word >> 8) & 3u) | (cfg.stats_mode & 1u) << 3 | (d.tx_stats & 1u) << 4 |
                        (cfg.intmode & 1u) << 6;
    Mode::store(e, Mode::pack(Mode::half(mode), Mode::low(0)));
    Word13::store(e, 0);
}

/* What the create has settled when it comes to the direction's own tables. */
struct FrCreate {
    // The members are mostly references into the frame of ZVI_FrChannelCreate, so this object must
    // not outlive that call.
    const zvi::Site &site;
    const zvi::ChipContext &c;
    const FrTarget &t;
    ZVI_serial_device &d;
    const ZV_ch_fr &cfg;
    ZVI_channel_record &r;
    ZVI_fr_channel &ctx;
    // May be null for a bundle's receive channel; that path must not read it.
    const ZVI_serial_group *tables;
    ZV_U32 channel_index;
    ZV_U32 fifo;
    ZV_U32 fifo_group;
    ZVI_npool &pool;
    // Shared with the caller, but the direction's function itself calls give_back() on failure;
    // the caller only passes the status on.
    FrUndo &undo;
    ZV_handle h;
};

/* The transmit side: FTD, traffic, first descriptor, and the FTD's words
   (a bundle's channel through the multilink module). */
ZV_status ZVI_FrTxChannelCreate(FrCreate &k)
{
    const zvi::Site &site = k.site;
    const zvi::ChipContext &c = k.c;
    const ZV_U32 chip = c.index();
    const FrTarget &t = k.t;
    ZVI_serial_device &d = k.d;
    const ZV_ch_fr &cfg = k.cfg;
    ZVI_channel_record &r = k.r;
    ZVI_fr_channel *ctx = &k.ctx;
    const ZVI_serial_group *tables = k.tables;
    const ZV_U32 channel_index = k.channel_index, fifo = k.fifo, fifo_group = k.fifo_group;
    ZVI_npool &pool = k.pool;
    FrUndo &undo = k.undo;
    /* 8. */
    const zvi::Site tx_site{site.file, "ZVI_FrTxChannelCreate", site.line};
    // The statistics entry is located before anything is taken, although it is cleared only at the
    // very end.
    const uintptr_t stats = zvi::table_entry(tables->fr_tx_stats, channel_index, ZVI_FR_TX_STATS_BYTES);
    if (!stats)
        return undo.give_back(zvi::raise(tx_site, ZV_ERR_ZDRV));
    const ZV_U32 ftd = ZVI_GetFTD(&r, ZVI_CH_FR, cfg.tx_shaping_type);
    if (ftd == 0)
        return undo.give_back(zvi::raise(tx_site, ZV_ERR_FTD));
    // Set before the next step that can fail, so that a failure in the traffic setup returns the
    // FTD.
    undo.ftd = true;
    ctx->ftd_count = 1;
    // Only the shaping bits are merged in; the create has set packet_mode to 0 beforehand.
    r.packet_mode |= cfg.tx_shaping_type & ZVI_PKT_FLAGS_SHAPING;
    // The scheduler index is the fixed value for a bundle, the device's own index for a
    // multichannel device or one with an alternate PHY, and otherwise the index of the port below
    // the device.
    const ZV_U32 sched = t.mfr ? kFrMfrSched
                         : (d.head.type == ZVI_DEV_MC_FR || d.alt_phy_set) ? zvi::handle_index(t.device)
                                                                           : zvi::handle_index(d.head.port);
    const uintptr_t ftd_host = zvi::fr::ftd_host(c, ftd);
    if (ZV_status s = ZVI_FrChannelCreateTraffic(chip, &r, ftd_host, &d.head, sched, d.tx_max_sdu, &cfg);
        ZV_ERROR_P(s))
        return undo.give_back(s);
    ZV_U32 bd = 0;
    uintptr_t bd_host = 0;
    if (ZV_status s = ZVI_BdAllocateFromFbp(chip, fifo, pool.bus, fifo_group, 1, &bd, &bd_host); ZV_ERROR_P(s))
        return undo.give_back(s);
    // Noted at once, because the bundle module's create may still fail and the descriptor must
    // then go back to its pool.
    undo.tx_bd = bd;
    ctx->tx_bd = bd;
    // The bundle module receives the descriptor and FTD already allocated and completes them; for
    // other devices the Frame Relay words are written here directly.
    if (t.mfr) {
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        if (!ops || !ops->tx_create)
            return undo.give_back(zvi::raise(tx_site, ZV_ERR_ZDRV));
        if (ZV_status s = ops->tx_create(chip, cfg.iwmode, fifo, bd, ftd, &d.head, &r, &cfg); ZV_ERROR_P(s))
            return undo.give_back(s);
    } else {
        write_tx_words(ftd_host, cfg, d, r.mode_word, fifo, bd);
    }
    // Only a host channel sends from host buffers, so only it needs the host address of the first
    // descriptor as its tail and the pool and FIFO to draw on.
    if (cfg.iwmode == 0) {
        ctx->host.tx.fr_tail = bd_host;
        ctx->host.tx.fbp_pool = &pool;
        ctx->host.tx.fbp_fifo = static_cast<ZV_U8>(fifo);
    }
    // Clearing comes after the last step that can fail, so a failed create leaves the counters of
    // this entry untouched.
    zvi::serial::clear(stats, ZVI_FR_TX_STATS_BYTES);
    return ZV_OK;
}

/* The receive side: the DLCI lookup, the first descriptor and the RCPT entry
   (a bundle's channel through the multilink module). */
ZV_status ZVI_FrRxChannelCreate(FrCreate &k)
{
    const zvi::Site &site = k.site;
    const zvi::ChipContext &c = k.c;
    const ZV_U32 chip = c.index();
    const FrTarget &t = k.t;
    ZVI_serial_device &d = k.d;
    const ZV_ch_fr &cfg = k.cfg;
    ZVI_channel_record &r = k.r;
    ZVI_fr_channel *ctx = &k.ctx;
    const ZVI_serial_group *tables = k.tables;
    const ZV_U32 channel_index = k.channel_index, fifo = k.fifo, fifo_group = k.fifo_group;
    ZVI_npool &pool = k.pool;
    FrUndo &undo = k.undo;
    const ZV_handle h = k.h;
    /* 9. */
    const zvi::Site rx_site{site.file, "ZVI_FrRxChannelCreate", site.line};
    // The module gets the FIFO and pool bus rather than a descriptor, unlike on transmit, and this
    // branch uses none of the group's tables.
    if (t.mfr) {
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        if (!ops || !ops->rx_create || !ops->rx_clear_stats)
            return undo.give_back(zvi::raise(rx_site, ZV_ERR_ZDRV));
        if (ZV_status s = ops->rx_create(chip, fifo, pool.bus, fifo_group, t.device, &d.head, &r, &cfg);
            ZV_ERROR_P(s))
            return undo.give_back(s);
        if (ZV_status s = ops->rx_clear_stats(chip, &r); ZV_ERROR_P(s))
            return undo.give_back(s);
    } else {
        const uintptr_t entry = zvi::table_entry(tables->fr_rcpt, channel_index, ZVI_FR_RCPT_BYTES);
        const uintptr_t stats = zvi::table_entry(tables->fr_rx_stats, channel_index, ZVI_FR_RX_STATS_BYTES);
        if (!entry || !stats)
            return undo.give_back(zvi::raise(rx_site, ZV_ERR_ZDRV));
        // dlci_taken() compares this field, so it must hold the DLCI for the channel to be found
        // as a duplicate later.
        ctx->dlci = cfg.dlci;
        switch (d.lookup_mode) {
        case ZVI_FR_LOOKUP_SINGLE:
            // Storing the handle claims the device: the next receive create finds the slot
            // occupied and fails with ZV_ERR_FR_CH_ALREADY_INITIALIZED.
            d.rx_channel = h;
            undo.rx_slot = true;
            ctx->single = 1;
            // There is no DLCI table in this mode, so the lookup address points at the halfword
            // inside the device's RGPT entry.
            ctx->lookup = d.rgpt + kFrLookupTail;
            break;
        case ZVI_FR_LOOKUP_HASH: {
            // The key goes in with 0xFFFF as its value, which reserves the DLCI and PHY pair while
            // the firmware still finds no channel for it.
            const zvi::fr::HashKey key{cfg.dlci, static_cast<ZV_U16>(zvi::serial::phy_number(d)),
                                       ZVI_FR_HASH_NO_CHANNEL};
            if (ZV_status s = zvi::fr::hash_insert(rx_site, t.device, key); ZV_ERROR_P(s))
                return undo.give_back(s);
            // Set only after the insert succeeded; the key and device are kept because the removal
            // needs both.
            undo.hashed = true;
            undo.key = key;
            undo.hash_device = t.device;
            break;
        }
        default:
            // Lookup entries are two bytes each: DLCI 20 on a base of 16 lies 8 bytes into the
            // table.
            ctx->lookup = d.lookup_host + 2 * (cfg.dlci - d.lookup_base);
            break;
        }
        ZV_U32 bd = 0;
        uintptr_t bd_host = 0;
        // An interworking channel of depth 0 takes no descriptor, and its receive entry is then
        // written with a ring address of 0.
        if (cfg.iwmode == 0 || cfg.rx_queue_depth != 0) {
            if (ZV_status s = ZVI_BdAllocateFromFbp(chip, fifo, pool.bus, fifo_group, 1, &bd, &bd_host);
                ZV_ERROR_P(s))
                return undo.give_back(s);
            undo.rx_bd = bd;
        }
        ctx->rx_bd = bd;
        write_rx_entry(entry, cfg, d, r.mode_word, bd);
        // This is the chip address of the entry's tail halfword, not a host address: for channel 3
        // it is the table's bus address + 96 + the halfword's offset.
        ctx->rcpt_tail = tables->fr_rcpt.bus + channel_index * ZVI_FR_RCPT_BYTES + zvi::fr_rx::kTailHalf;
        if (cfg.iwmode == 0) {
            // The ring and the previous anchor both start at the one descriptor allocated above.
            r.host_io.ring = bd_host;
            r.host_io.fr_previous_anchor = bd_host;
            r.host_io.fr_fifo = fifo;
            r.host_io.fr_chip_handle = h;
            r.host_io.fr_counter = ctx->rcpt_tail;
            r.host_io.fr_refill = &pool;
            r.host_io.fr_segment_pool = pool.handle;
        }
        zvi::serial::clear(stats, ZVI_FR_RX_STATS_BYTES);
    }
    return ZV_OK;
}

} // namespace

// A linear search through the records of the device's port group. A match needs an existing Frame
// Relay channel on the same device with the same DLCI. A caller can pass a channel's own record as
// the exception so that it does not count against itself; the create passes null.
bool zvi::fr::dlci_taken(const ChipContext &c, ZV_handle device, ZV_U32 dlci, const ZVI_channel_record *except)
{
    /* A device's receive channels are records of its port group. */
    const ZVI_channel_block &rx = c.block().rx_channels;
    // The group number is taken from the device handle's subtype; a group beyond the channel
    // groups has no records here and reports the DLCI as free.
    const ZV_U32 g = handle_subtype(device);
    if (!rx.slots || g >= ZVI_CHANNEL_GROUPS)
        return false;
    const ZVI_channel_group &grp = rx.group[g];
    // Bounded twice, by the group's limit and by the whole table, so a group reaching past the
    // table's end stops at the last slot.
    for (ZV_U32 n = 0; n < grp.limit && grp.base + n < rx.count; n++) {
        ZVI_channel_record &r = rx.slots[grp.base + n].record;
        if (&r != except && (r.state & ZVI_CH_STATE_EXISTS) && handle_subtype(r.handle) == ZVI_CH_FR &&
            r.device == device && ZVI_FrChannelContext(&r)->dlci == dlci)
            return true;
    }
    return false;
}

extern "C" {

// Creates a channel in numbered steps. Steps 1 to 5 only check and resolve, so they return errors
// plainly; step 6 allocates the record, step 7 fills its common fields, step 8 or 9 builds the
// direction's tables and undoes its own work on failure, and step 10 marks the channel existing.
// The caller's handle is written before steps 7 to 10, so only the returned status tells whether
// the channel is usable.
ZV_status ZVI_FrChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle given, ZV_handle qnode, ZV_U32 direction,
                              ZV_U32 type, void *config)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(given));
    if (!c || !out)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 chip = c.index();
    const bool tx = direction != 0;
    const ZV_U32 kind = zvi::handle_subtype(qnode);
    /* 1. */
    if (tx && kind != ZVI_QNODE_KIND_FR_HOST && kind != ZVI_QNODE_KIND_IW)
        return zvi::raise(site, ZV_ERR_QNODE);
    /* 2. */
    const auto target = fr_target(site, c, given, direction);
    if (!target)
        return target.status();
    const FrTarget &t = target.value();
    ZVI_serial_device &d = *t.record;
    /* 3. */
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_ch_fr &cfg = *static_cast<const ZV_ch_fr *>(config);
    /* 4. */
    if (!tx) {
        // Receive buffers come from the FIFO named in the device's RGPT entry, which is built from
        // this very node, so a channel cannot choose another.
        if (qnode != d.rx_qnode)
            return zvi::raise(site, ZV_ERR_QNODE);
        if (d.lookup_mode == ZVI_FR_LOOKUP_SINGLE && d.rx_channel != ZVI_SERIAL_NO_CHANNEL)
            return zvi::raise(site, ZV_ERR_FR_CH_ALREADY_INITIALIZED);
    }
    /* 5. The queue node: its pool and FIFO. */
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode);
    if (!node || !(node->in_use & ZVI_QNODE_IN_USE) || !node->pool)
        return zvi::raise(site, ZV_ERR_QNODE);
    // The node kind has to fit the interworking mode: a transmit channel on an interworking node
    // needs a nonzero iwmode, and a host node refuses iwmode 1. Other kinds, which step 1 stopped
    // only for transmit, end in the last branch.
    if (kind == ZVI_QNODE_KIND_IW) {
        if (tx && cfg.iwmode == 0)
            return zvi::raise(site, ZV_ERR_QNODE);
    } else if (kind == ZVI_QNODE_KIND_FR_HOST) {
        if (cfg.iwmode == 1)
            return zvi::raise(site, ZV_ERR_QNODE);
    } else {
        return zvi::raise(site, ZV_ERR_QNODE);
    }
    ZVI_npool &pool = *node->pool;
    /* A node whose buffers come from a group of four FIFOs (its FIFO-offset
       flag): an MFR channel takes from the group, any other channel from
       the group's last FIFO. */
    ZV_U32 fifo = node->fifo;
    // With the flag set and node FIFO 8, a bundle channel keeps FIFO 8 with group 1, while any
    // other channel uses FIFO 11 with group 0.
    ZV_U32 fifo_group = 0;
    if (kind == ZVI_QNODE_KIND_IW && node->body.iw.jumbo != 0) {
        if (t.mfr)
            fifo_group = 1;
        else
            fifo += kFrFifoOffset;
    }
    // The flag sits in a different part of the node body for each kind, so the kind decides which
    // one is read.
    const ZV_U32 class_byte = kind == ZVI_QNODE_KIND_IW ? node->body.iw.flag : node->body.fr_host.flag;
    if (ZV_status s = fr_config_checks(site, c, t, cfg, tx, pool); ZV_ERROR_P(s))
        return s;
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    // Taken from the resolved device, so a bundle's channel uses the group of its dummy device.
    const ZV_U32 g = zvi::handle_subtype(t.device);
    const ZVI_serial_group *tables = zvi::serial::group_tables(chip, g);
    /* An MFR bundle's receive channels (group 24) keep their tables in the multilink module. */
    if (!map || (!tables && !(t.mfr && !tx)))
        return zvi::raise(site, ZV_ERR_ZDRV);

    /* 6. The channel record. */
    ZVI_channel_block *block = nullptr;
    // Receives either a handle or an error status from the allocators; ZV_ERROR_P tells the two
    // apart. A transmit channel with a priority queue block gets its record from the interworking
    // module instead of the general allocator.
    ZV_handle h;
    if (tx && cfg.pq_block != 0)
        h = zvi::module_call<&ZVI_service_ops::iw_pq_ch_allocate>(
            zvi::unconfigured(site, "ZVI_IwPQChAllocate", ZV_ERR_UNIMPLEMENTED), cfg.pq_block, ZV_U32{cfg.pq_index},
            chip, type, t.device, &block);
    else
        h = ZVI_ChannelAllocate(t.device, ZVI_CH_HIER_NONE, static_cast<ZV_U16>(direction), static_cast<ZV_U16>(type),
                                &block);
    if (ZV_ERROR_P(h))
        return h;
    const ZV_U32 index = zvi::handle_index(h);
    // The index comes from the returned handle and is checked against the block before it is used
    // to address a slot.
    if (!block || !block->slots || index >= block->count)
        return zvi::raise(site, ZV_ERR_HANDLE);
    *out = h;
    ZVI_channel_slot &slot = block->slots[index];
    ZVI_channel_record &r = slot.record;
    FrUndo undo;
    undo.chip = chip;
    undo.record = &r;
    undo.device = &d;

    /* 7. */
    const ZV_U32 base = g < ZVI_CHANNEL_GROUPS ? block->group[g].base : 0;
    // The channel's index within its group, which addresses the group's tables: index 130 in a
    // group based at 128 gives 2. An index below the base is used unchanged.
    const ZV_U32 channel_index = index >= base ? index - base : 0;
    ZVI_fr_channel *ctx = ZVI_FrChannelContext(&r);
    // The slot may have served an earlier channel, so its context and the record fields below are
    // reset before any of them is used.
    memset(ctx, 0, sizeof *ctx);
    r.handle = h;
    r.device = t.device;
    r.packet_mode = 0;
    r.fmu = nullptr;
    r.host_io = ZVI_channel_host_io{};
    r.ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{kNone, kNone, nullptr};
    r.wheel_id = cfg.tx_cwid;
    r.tx_queue = cfg.tx_tq;
    r.queue_index = static_cast<ZV_U16>(channel_index);
    // Bit 1 is intmode, bits 4-5 the bus of the buffer pool's virtual bus, bits 6-7 the pool's
    // bus, bits 8-9 the queue class, bit 10 the interface bit and bit 11 interworking. Pool bus 1
    // with class 2 and the interface bit contributes 0x640. The entry writers shift bits 8 and up
    // back out.
    r.mode_word = static_cast<ZV_U16>((d.interface_byte & 1u) << 10 | (cfg.iwmode & 1u) << 11 | (cfg.intmode & 1u) << 1 |
                                      (pool.bus & 3u) << 6 | (class_byte & 3u) << 8 |
                                      (ZVI_MemoryBusOfVirtualBus(map, kFrFbpVbus) & 3u) << 4);
    ctx->pool = &pool;
    ctx->fifo = static_cast<ZV_U8>(fifo);
    ctx->mfr = t.mfr ? 1 : 0;

    {
        FrCreate k{site, c, t, d, cfg, r, *ctx, tables, channel_index, fifo, fifo_group, pool, undo, h};
        if (ZV_status s = tx ? ZVI_FrTxChannelCreate(k) : ZVI_FrRxChannelCreate(k); ZV_ERROR_P(s))
            return s;
    }

    /* 10. */
    slot.tag = tag;
    // The existing bit comes only now, after all tables are written, so a create that failed
    // earlier is not seen by dlci_taken(). The port index is cut to 18 bits and the group to 6 to
    // fit their fields.
    r.state |= ZVI_CH_STATE_EXISTS | (zvi::handle_index(d.head.port) & 0x3FFFFu) << ZVI_CH_STATE_DEVICE_SHIFT |
               (g & 0x3Fu) << ZVI_CH_STATE_GROUP_SHIFT;
    // A host receive channel also publishes its pool's buffer size in the device's RGPT entry;
    // interworking channels leave that entry alone.
    if (!tx && cfg.iwmode == 0)
        return ZVI_FrRxChannelRgptRbsUpdate(h, pool.entry_size);
    return ZV_OK;
}

// Works out the wheel slot and transmit queue, then hands everything to ZVI_PopulateFtd, which
// fills the FTD. Nothing is allocated here, so the caller's undo covers a failure.
ZV_status ZVI_FrChannelCreateTraffic(ZV_U32 chip, ZVI_channel_record *r, uintptr_t ftd, ZVI_device_record *device,
                                     ZV_U32 sched, ZV_U32 max_sdu, const ZV_ch_fr *cfg)
{
    const zvi::Site site = ZVI_SITE;
    if (!r || !device || !cfg || !ftd)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // Both stay 0 unless the shaping type is 1, 2 or 3, the types that are mapped to a wheel by
    // the channel's tx_cwid.
    ZV_U32 wslot = 0, wheel = 0;
    if (cfg->tx_shaping_type >= 1 && cfg->tx_shaping_type <= 3) {
        if (device->type == ZVI_DEV_MFR_BUNDLE)
            return zvi::raise(site, ZV_ERR_BAD_SHAPING_TYPE);
        if (ZV_status s = ZVI_MapPktChToCw(chip, &wslot, &wheel, cfg->tx_cwid); ZV_ERROR_P(s))
            return s;
    }
    if (ZV_status s = ZVI_PktTqCheck(cfg->tx_shaping_type, cfg->tx_tq, device); ZV_ERROR_P(s))
        return s;
    // A copy, because ZVI_PktConvertTq replaces the value in place and the configuration is const.
    ZV_U32 tq = cfg->tx_tq;
    ZV_U16 control = 0;
    if (ZV_status s = ZVI_PktConvertTq(chip, nullptr, &tq, &control, device, sched); ZV_ERROR_P(s))
        return s;
    // The conversion can succeed without yielding a queue; that result must not reach the FTD.
    if (tq == kNone)
        return zvi::raise(site, ZV_ERR_ZDRV);
    return ZVI_PopulateFtd(chip, device, ftd, r->queue_index, r, max_sdu, tq, wslot, wheel, control,
                           cfg->tx_shaping_type, static_cast<const ZV_U32 *>(cfg->tx_shaping_params), sched,
                           device->type, 0);
}

// The table address is only tested for zero; the entry itself is found from the channel record.
ZV_status ZVI_FrRxChannelIwGapUpdate(ZV_handle channel, ZV_U8 gap, ZV_U32, uintptr_t rcpt)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_channel_record *r = zvi::fr::record_of(channel);
    if (!r)
        return zvi::raise(site, ZV_ERR_CHANNEL);
    // Tested before the table address, because ZVI_FrRxChannelGetL2iwtPtr reports 0 as that
    // address for a bundle's channel.
    if (ZVI_FrChannelContext(r)->mfr) {
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        return ops && ops->rx_iw_gap ? ops->rx_iw_gap(r, gap) : zvi::raise(site, ZV_ERR_ZDRV);
    }
    if (!rcpt)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    const uintptr_t e = zvi::fr::rx_entry(*r);
    if (!e)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // A single byte store, so the mode and count beside the gap keep their values.
    zvl_be_store8(e + zvi::fr_rx::kGapByte, gap);
    return ZV_OK;
}

// The size is a property of the device's entry, so the channels of one device overwrite each
// other's value and the last one written stands.
ZV_status ZVI_FrRxChannelRgptRbsUpdate(ZV_handle channel, ZV_U16 size)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_channel_record *r = zvi::fr::record_of(channel);
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    ZVI_serial_device *d = r && c ? zvi::fr::device_of(c, r->device) : nullptr;
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    // A device of another class and subtype, or one without an RGPT entry, has nothing to update
    // and still returns ZV_OK.
    const ZV_U32 cls = zvi::handle_class(r->device);
    if ((cls == ZVI_HANDLE_DEVICE || zvi::handle_subtype(r->device) == kFrMchSubtype) && d->rgpt)
        zvl_be_store16(d->rgpt + zvi::fr_rgpt::kBufferSize, size);
    return ZV_OK;
}

ZV_status ZVI_FrRxChannelGetL2iwtPtr(ZV_handle channel, uintptr_t *entry, uintptr_t *rcpt)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_channel_record *r = zvi::fr::record_of(channel);
    if (!r || !entry)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (ZVI_FrChannelContext(r)->mfr) {
        // A bundle's channel has no entry in the group's receive table, so the optional output is
        // set to 0.
        if (rcpt)
            *rcpt = 0;
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        return ops && ops->rx_l2iwt ? ops->rx_l2iwt(r, entry) : zvi::raise(site, ZV_ERR_ZDRV);
    }
    const ZV_U32 chip = zvi::handle_chip(channel);
    const ZV_U32 g = zvi::fr::group_of(*r);
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    const ZVI_serial_group *t = zvi::serial::group_tables(chip, g);
    // The group number is tested before it indexes the port groups, and an L2IWT address of 0
    // means the group has no such table.
    if (!groups || !t || g >= ZVI_PORT_GROUPS || groups[g].l2iwt == 0)
        return zvi::raise(site, ZV_ERR_ZDRV);
    *entry = groups[g].l2iwt + uintptr_t{r->queue_index} * ZVI_L2IWT_ENTRY_BYTES;
    // This is the start of the group's whole receive table, not the channel's entry.
    if (rcpt)
        *rcpt = t->fr_rcpt.host;
    return ZV_OK;
}

void ZVI_FrRxChannelDisplay(ZV_handle channel)
{
    ZVI_channel_record *r = zvi::fr::record_of(channel);
    // Only a bundle's channel is displayed, through the multilink module; for others, or without
    // the module, the call does nothing.
    if (!r || !ZVI_FrChannelContext(r)->mfr)
        return;
    if (const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops(); ops && ops->rx_display)
        ops->rx_display(r);
}

void ZVI_FrRcptDisplay(ZV_handle) {}
void ZVI_FrTcptDisplay(ZV_handle) {}
void ZVI_FrTxChannelDisplay(ZV_handle) {}

} // extern "C"
