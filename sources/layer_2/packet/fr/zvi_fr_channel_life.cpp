/*
 * Frame Relay channels after their create: enable, disable, the "stopped?"
 * question, modify and delete (see zvi_fr_channel.h).
 *
 * The receive disable takes the channel out of its device's lookup first,
 * then tells the firmware (receive-disable host command) and waits for its
 * confirmation in bit 15 of the channel's entry word 0x08; a firmware that
 * stays silent leaves the channel marked enabled.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/fr/zvi_fr_channel"
#include "core/zvi_status.h"

#include "core/features/zvi_dps_global.h"
#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/objects/zvi_objects_init.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/packet/core/zvi_bd_walk.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/core/zvi_pkt_tx.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/core/zvi_serial_bundle.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "layer_2/packet/fr/zvi_fr_channel.h"
#include "layer_2/packet/fr/zvi_fr_parts.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

using zvi::fr::kNone;
using zvi::fr::present;

// Top byte of the receive-disable command word. The other parts are ORed in beneath it, so it must
// keep its low bits clear.
constexpr ZV_U32 kRxDisableCommand = 0x2E000000u;
constexpr ZV_U32 kRxDisablePolls = 100001; /* 10 us each: about one second */
constexpr ZV_U32 kRxDisableDelay = 10;
// Inclusive range of device indices, 1024 of them (3228 - 2205 + 1). Both the receive-disable
// words and the scheduling index treat devices in this range apart from those found by their port.
constexpr ZV_U32 kMchFirst = 2205, kMchLast = 3228;
constexpr ZV_U32 kUpiPort0 = 0, kUpiPort1 = 1;
// Device index that counts as zero on each of the two ports. Subtracting it gives the zero-based
// number the command wants: index 110 on port 0 becomes 3.
constexpr ZV_U32 kUpiPort0First = 107, kUpiPort1First = 395;
constexpr ZV_U32 kTdmFirst = 4, kTdmLast = 19;
constexpr ZV_U32 kTguOwnerMchFr = 9;
constexpr ZV_U32 kMfrRxDisableMask = 0x3FFFF;
constexpr ZV_U32 kFrMfrScheduling = 42;
constexpr ZV_U32 kPerPhyFirst = 3565, kPerPhyLast = 11628;
constexpr ZV_U32 kFrBdSecondary = 0x20000000u;
constexpr ZV_U32 kFrModRefused = ZV_CH_FR_MOD_REFUSED_12 | ZV_CH_FR_MOD_REFUSED_14;

ZVI_fr_channel &fr_ctx(ZVI_channel_record &r) { return *ZVI_FrChannelContext(&r); }
// A zero address counts as not running, so callers may pass the result for an absent FTD without
// testing it first.
bool fr_running(uintptr_t ftd) { return ftd && zvi::fr_tx::Control::enabled.load(ftd) != 0; }

/* The command's m, l and serial of a device (the receive-disable table). */
struct RxDisableWords {
    // serial is an index that ZVI_HwSerialId still has to translate, l selects the control base
    // ORed into the command word, and m fills the upper half of the parameter word.
    ZV_U32 serial = 0, l = 0, m = 0;
};
zvi::Result<RxDisableWords> rx_disable_words(const zvi::Site &site, const zvi::ChipContext &c,
                                             const ZVI_serial_device &d)
{
    // The device index is tested before the port, so a device in the multichannel range never
    // reaches the port rules. A device that matches no rule fails with ZV_ERR_ZDRV before any
    // command is built.
    RxDisableWords w;
    const ZV_U32 index = zvi::handle_index(d.head.handle);
    const ZV_U32 port = zvi::handle_index(d.head.port);
    if (index >= kMchFirst && index <= kMchLast) {
        const ZVI_tgu_registry *tgu = c.find<zvi::slot::Tgu>();
        // ZVI_TGU_COUNT doubles as the "not found" value. The loop does not stop at a match, so
        // the highest matching entry wins, and a missing registry ends in the same error as no
        // match.
        ZV_U32 n = ZVI_TGU_COUNT;
        for (ZV_U32 t = 0; tgu && t < ZVI_TGU_COUNT; t++)
            if (tgu->entry[t].owner == kTguOwnerMchFr)
                n = t;
        if (n == ZVI_TGU_COUNT)
            return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
        w = {ZVI_TGU_FIRST_SERIAL + n, 12, d.head.phy};
    } else if (port == kUpiPort0) {
        // With an alternate PHY set, l is 20 and m is that PHY. Otherwise m is counted from the
        // port's first index: index 110 gives serial 0, l 0, m 3.
        w = d.alt_phy_set ? RxDisableWords{0, 20, d.alt_phy} : RxDisableWords{0, 0, index - kUpiPort0First};
    } else if (port == kUpiPort1) {
        w = d.alt_phy_set ? RxDisableWords{2, 20, d.alt_phy} : RxDisableWords{2, 4, index - kUpiPort1First};
    } else if (port >= kTdmFirst && port <= kTdmLast) {
        // Each port in 4-19 has its own serial, two apart: port 4 gives serial 44 and m 0, port 5
        // gives 46 and 1, port 19 gives 74 and 15.
        w = {2 * port + 36, 12, port - kTdmFirst};
    } else {
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    }
    return w;
}

/* The receive-disable host command of a channel. */
ZV_status ZVI_IssueRxChannelDisable(const zvi::ChipContext &c, const ZVI_serial_device &d, ZV_U32 channel_index)
{
    const zvi::Site site{ZVI_SOURCE, "ZVI_IssueRxChannelDisable", static_cast<ZV_U32>(__LINE__)};
    const auto w = rx_disable_words(site, c, d);
    if (!w)
        return w.status();
    ZV_U32 id = 0;
    if (ZV_status s = ZVI_HwSerialId(c.index(), w->serial, &id); ZV_ERROR_P(s))
        return s;
    // The command byte is in bits 31-24 and the serial id in bits 15-8, so an id of 0x21 gives
    // 0x2E002100 before the control base is ORed in. The parameter packs m above the channel
    // index: m 3 with channel 0x12 is 0x00030012.
    const ZV_U32 command = (id & 0xFFu) << 8 | kRxDisableCommand | ZVI_HwTguControlBase(w->l, 0);
    return ZVI_HostCommand(c.index(), command, (w->m & 0xFFFFu) << 16 | (channel_index & 0xFFFFu));
}

/* The lookup entry of a receive channel, by its device's mode. */
ZV_status lookup_set(const zvi::Site &site, ZVI_channel_record &r, ZVI_serial_device &d, ZV_U16 value)
{
    // Used by both enable and disable; only the value differs. In hash mode a disable is also an
    // insert, with the no-channel value under the same {DLCI, PHY} key. Removing the key is left
    // to the delete.
    ZVI_fr_channel &ctx = fr_ctx(r);
    if (d.lookup_mode == ZVI_FR_LOOKUP_HASH)
        return zvi::fr::hash_insert(site, r.device,
                                    {ctx.dlci, static_cast<ZV_U16>(zvi::serial::phy_number(d)), value});
    if (!ctx.lookup)
        return zvi::raise(site, ZV_ERR_ZDRV);
    zvl_be_store16(ctx.lookup, value);
    return ZV_OK;
}

ZV_status ZVI_FrRxChannelDisable(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r)
{
    // ENABLED is cleared only once the whole disable has succeeded. After a timeout the lookup
    // already holds its off value while the state still says enabled, so an enable is refused and
    // the way forward is to call the disable again, which repeats every step.
    if (!(r.state & ZVI_CH_STATE_ENABLED))
        return zvi::raise(site, ZV_ERR_CH_ALREADY_DISABLED);
    const auto h = zvi::decode(r.device, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2));
    ZVI_serial_device *d = zvi::fr::device_of(c, r.device);
    if (!d || !h)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_fr_channel &ctx = fr_ctx(r);
    // For a bundle the module's rx_disable replaces the lookup write, the host command and the
    // polling below. Its success alone clears the enabled state.
    if (ctx.mfr) {
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        if (!ops || !ops->rx_disable)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZV_status s = ops->rx_disable(c.index(), &c.entry(h->index), &r, kMfrRxDisableMask); ZV_ERROR_P(s))
            return s;
        r.state &= ~ZVI_CH_STATE_ENABLED;
        return ZV_OK;
    }
    const uintptr_t entry = zvi::fr::rx_entry(r);
    if (!entry)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // The off value depends on the lookup mode: the no-channel marker in a hash, the PHY number
    // for a single-channel device, 0 in a direct table. The receive delete compares the direct and
    // single entries with these same values, so the two places must change together.
    const ZV_U16 off = d->lookup_mode == ZVI_FR_LOOKUP_HASH     ? ZVI_FR_HASH_NO_CHANNEL
                       : d->lookup_mode == ZVI_FR_LOOKUP_SINGLE ? static_cast<ZV_U16>(zvi::serial::phy_number(*d))
                                                                : 0;
    if (ZV_status s = lookup_set(site, r, *d, off); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IssueRxChannelDisable(c, *d, r.queue_index); ZV_ERROR_P(s))
        return s;
    // The bit is tested before each delay, so a channel already confirmed returns without waiting.
    // A silent firmware costs about one second of delays, spent under the registry lock.
    for (ZV_U32 poll = 0; poll < kRxDisablePolls; poll++) {
        if (zvi::fr_rx::Flags::disabled.load(entry)) {
            r.state &= ~ZVI_CH_STATE_ENABLED;
            return ZV_OK;
        }
        ZVL_Delay(kRxDisableDelay);
    }
    return ZVI_DebugCallback(site.file, "ZVI_FrRxChannelDisable", site.line, ZV_ERR_CH_NOT_DISABLED_BY_DPS);
}

ZV_status tx_disable(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r)
{
    const ZVI_channel_ftd &f = r.ftd_set[ZVI_CH_FTD_PKT];
    ZVI_fr_channel &ctx = fr_ctx(r);
    const ZVI_dps_global *dps = c.find<zvi::slot::DpsGlobal>();
    const uintptr_t ftd = present(f.ftd) ? zvi::fr::ftd_host(c, f.ftd) : 0;
    const uintptr_t ext = present(f.extension) ? zvi::fr::ftd_host(c, f.extension) : 0;
    // There are two ways to stop. With this event bit set, a PSU disable command covers the FTD
    // and its extension; otherwise each running FTD gets a stop request directly, or through the
    // bundle module.
    if (dps && (dps->event_word & ZVI_DPS_EVENT_CLASS21)) {
        // The extension is named in the command only while it is running; kNone stands for "no
        // extension to stop".
        const ZV_U32 extension = ext && fr_running(ext) ? f.extension : kNone;
        const ZV_U32 code = ctx.mfr ? ZVI_PSU_TX_DISABLE_MFR_FR : ZVI_PSU_TX_DISABLE_FR;
        if (ZV_status s = ZVI_IssueFtdTxDisable(c.index(), c.find<zvi::slot::Memory>(), &r, code, f.ftd, 0, extension);
            ZV_ERROR_P(s))
            return s;
    } else {
        // An FTD that is absent or not running is skipped, so disabling a transmit channel that
        // has already stopped succeeds without writing to it.
        for (const uintptr_t e : {ftd, ext}) {
            if (!fr_running(e))
                continue;
            if (ctx.mfr) {
                const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
                if (!ops || !ops->tx_disable)
                    return zvi::raise(site, ZV_ERR_ZDRV);
                if (ZV_status s = ops->tx_disable(&r); ZV_ERROR_P(s))
                    return s;
            } else {
                zvi::fr_tx::Mode::stop.update(e, 1);
            }
        }
    }
    // On the direct path this records that the stop was requested, not that it has happened.
    // Whether the channel really stopped is read from the FTD's enabled bit by
    // ZVI_FrChannelIsDisabled.
    r.state &= ~ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

/* The scheduling index of a transmit channel's device, as the modify finds it. */
zvi::Result<ZV_U32> modify_sched(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r,
                                 ZVI_serial_device &d)
{
    // The order of the tests decides the result. A per-PHY index is returned as it is, even for a
    // bundle; a bundle then gets the fixed value 42 once its device record is found; a
    // multichannel device gives its own index; the rest give their port's index, so device 110 on
    // port 0 yields 0.
    const ZV_U32 index = zvi::handle_index(r.device);
    if (index >= kPerPhyFirst && index <= kPerPhyLast)
        return index;
    if (fr_ctx(r).mfr) {
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        ZVI_device_record *bundle = nullptr;
        if (!ops || !ops->device || ZV_ERROR_P(ops->device(c.index(), index, &bundle)) || !bundle)
            return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
        return kFrMfrScheduling;
    }
    if (index >= kMchFirst && index <= kMchLast) {
        if (d.head.type != ZVI_DEV_MC_FR)
            return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
        return index;
    }
    return zvi::handle_index(d.head.port);
}

/* Bit 13: every transmit descriptor but the last back; the FTD rewritten
   around the kept one. */
ZV_status header_reset(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r, uintptr_t ftd,
                       ZV_U32 header)
{
    using namespace zvi::fr_tx;
    const auto bus = zvi::serial::bd_bus(site, c.index());
    if (!bus)
        return bus.status();
    ZV_U32 kept = 0;
    // r.walk remembers where an earlier walk was interrupted. It is valid only while the FTD still
    // names that same descriptor; otherwise it is cleared so that the walk starts afresh from the
    // current chain.
    if (r.walk.from != Bd::load(ftd))
        r.walk = ZVI_channel_walk{};
    // A failure returns before any other FTD word is rewritten. As the descriptor word then names
    // the rest of the chain, a repeated modify matches r.walk.from and carries on from there.
    if (ZV_status s = zvi::serial::bd_walk(site, bus.value(), Bd::load(ftd), zvi::serial::BdWalk{false, 0, false},
                                           &kept, &r.walk);
        ZV_ERROR_P(s)) {
        /* a put a full FIFO refused: the word names what is left */
        if (r.walk.from != 0)
            Bd::store(ftd, r.walk.from);
        return s;
    }
    fr_ctx(r).tx_bd = kept;
    Head::store(ftd, 0xFFFFFFFFu);
    Word7::store(ftd, 0);
    // The mask keeps the IW bit, the FIFO and the CRC bit but drops bit 9, which takes the new
    // header type, and bit 16, not_first. For example, 0x00433210 with header type 1 becomes
    // 0x00423210.
    Flags::store(ftd, (Flags::load(ftd) & kFlagsKept) | (header & 1u) << 9);
    Word9::store(ftd, 0);
    Bd::store(ftd, kept);
    Word11::store(ftd, 0);
    // The kept bits include the interrupt mode (bit 6) and statistics (bit 3) but not the stop
    // request (bit 7), so a mode halfword of 0xC8 becomes 0x48. The low halfword restarts at 0.
    Mode::store(ftd, Mode::pack(Mode::half(Mode::half.load(ftd) & kModeKept), Mode::low(0)));
    Word13::store(ftd, 0);
    if (void *qat = ZVI_RegistryChannelGetQat(r.handle))
        zvl_be_store32(reinterpret_cast<uintptr_t>(qat), 1);
    return ZV_OK;
}

/* A transmit channel of its own (not a multilink bundle's): the header, the
   interrupt and the statistics mode of its FTD. */
ZV_status ZVI_FrChannelModifyTcpt(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r,
                                  ZV_U32 command, const ZV_ch_fr &cfg, uintptr_t ftd)
{
    // The refused bits, the header type and the presence of the FTD are all checked before
    // header_reset, because that step gives descriptors back and cannot be undone.
    if (command & kFrModRefused)
        return ZVI_DebugCallback(site.file, "ZVI_FrChannelModifyTcpt", site.line, ZV_ERR_NOT_SUPPORTED_ANYMORE);
    if ((command & ZV_CH_FR_MOD_HEADER) && cfg.header_type > 1)
        return zvi::raise(site, ZV_ERR_FRCH_HEADER_TYPE_INVALID);
    if (!present(r.ftd_set[ZVI_CH_FTD_PKT].ftd))
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (command & ZV_CH_FR_MOD_HEADER)
        if (ZV_status s = header_reset(site, c, r, ftd, cfg.header_type); ZV_ERROR_P(s))
            return s;
    if (command & (ZV_CH_FR_MOD_INTMODE | ZV_CH_FR_MOD_STATS)) {
        using zvi::fr_tx::Mode;
        // Both settings go through one load and one store, leaving the other bits of the word as
        // they were. This runs after a header reset, so it changes the word which that reset has
        // just written.
        ZV_U32 word = Mode::load(ftd);
        if (command & ZV_CH_FR_MOD_INTMODE)
            word = Mode::intmode.put(word, cfg.intmode & 1u);
        if (command & ZV_CH_FR_MOD_STATS)
            word = Mode::stats.put(word, cfg.stats_mode & 1u);
        Mode::store(ftd, word);
    }
    return ZV_OK;
}

ZV_status tx_modify(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r, ZV_U32 command,
                    const ZV_ch_fr &cfg)
{
    ZVI_serial_device *d = zvi::fr::device_of(c, r.device);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    // The steps run in a fixed order: FTD modes, shaping, then transmit queue. An error ends the
    // call at once, and what the earlier steps changed stays changed.
    ZVI_fr_channel &ctx = fr_ctx(r);
    const uintptr_t ftd = zvi::fr::ftd_host(c, r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    if (ctx.mfr) {
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        if (!ops || !ops->tx_modify)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZV_status s = ops->tx_modify(&r, command, &cfg); ZV_ERROR_P(s))
            return s;
    } else if (ZV_status s = ZVI_FrChannelModifyTcpt(site, c, r, command, cfg, ftd); ZV_ERROR_P(s)) {
        return s;
    }
    ZV_status s = ZV_OK;
    if (command & ZV_CH_FR_MOD_SHAPING) {
        const auto sched = modify_sched(site, c, r, *d);
        if (!sched)
            return sched.status();
        // Only the shaping bits are replaced: packet_mode 0x52 with shaping type 3 becomes 0x53.
        // The record is updated first because ZVI_FrChannelCreateTraffic is handed the record
        // along with the configuration.
        r.packet_mode = (r.packet_mode & ~ZVI_PKT_FLAGS_SHAPING) | (cfg.tx_shaping_type & ZVI_PKT_FLAGS_SHAPING);
        r.wheel_id = cfg.tx_cwid;
        s = ZVI_FrChannelCreateTraffic(c.index(), &r, ftd, &d->head, sched.value(), d->tx_max_sdu, &cfg);
        if (ZV_ERROR_P(s))
            return s;
    }
    if (command & ZV_CH_FR_MOD_TQ) {
        s = ZVI_PktTqModify(c.index(), &d->head, &r, ftd, cfg.tx_tq);
        // The record takes the new queue only after the move succeeded, so after a failure it
        // still names the old one.
        if (!ZV_ERROR_P(s))
            r.tx_queue = cfg.tx_tq;
    }
    return s;
}

ZV_status rx_modify(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r, ZV_U32 command,
                    const ZV_ch_fr &cfg)
{
    ZVI_fr_channel &ctx = fr_ctx(r);
    if (ctx.mfr) {
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        return ops && ops->rx_modify ? ops->rx_modify(&r, command, &cfg) : zvi::raise(site, ZV_ERR_ZDRV);
    }
    ZVI_serial_device *d = zvi::fr::device_of(c, r.device);
    const uintptr_t entry = zvi::fr::rx_entry(r);
    if (!d || !entry)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // The DLCI bit acts only on a disabled channel that is not a single-channel device's;
    // otherwise it is passed over and the mode bits below still apply. An enabled channel's lookup
    // entry holds its index, and moving the address then would leave that old entry behind.
    if ((command & ZV_CH_FR_MOD_DLCI) && !ctx.single && !(r.state & ZVI_CH_STATE_ENABLED)) {
        if (zvi::fr::dlci_taken(c, r.device, cfg.dlci, &r))
            return zvi::raise(site, ZV_ERR_DUPLICATE);
        switch (d->lookup_mode) {
        case ZVI_FR_LOOKUP_DIRECT:
            // The first comparison keeps the unsigned subtraction from wrapping. With base 100 and
            // size 16, DLCI 115 (offset 15) is accepted and 116 is refused.
            if (cfg.dlci < d->lookup_base || cfg.dlci - d->lookup_base >= d->lookup_size || !d->lookup_host)
                return zvi::raise(site, ZV_ERR_FRCH_DLCI_OUT_OF_RANGE);
            ctx.dlci = cfg.dlci;
            // Entries are two bytes wide, so DLCI 103 with base 100 lies 6 bytes into the table.
            // Only the address changes here; the channel index is written there by the next
            // enable.
            ctx.lookup = d->lookup_host + 2 * (cfg.dlci - d->lookup_base);
            break;
        case ZVI_FR_LOOKUP_HASH:
            // The context takes the new DLCI only after the hash accepted it, so on failure it
            // still holds the old key.
            if (ZV_status s = ZVI_FrHashEntryReplace(r.device, zvi::serial::phy_number(*d), ctx.dlci, cfg.dlci,
                                                     r.queue_index);
                ZV_ERROR_P(s))
                return s;
            ctx.dlci = cfg.dlci;
            break;
        default:
            return zvi::raise(site, ZV_ERR_NOT_IMPLEMENTED);
        }
    }
    ZV_U8 mode = zvl_be_load8(entry + zvi::fr_rx::kModeByte);
    // Bit 0 of intmode is copied into both bit 5 and bit 6: a mode byte of 0x08 becomes 0x68 with
    // intmode 1. Byte accesses leave the gap byte and the waiting count in the same word alone.
    if (command & ZV_CH_FR_MOD_INTMODE)
        mode = static_cast<ZV_U8>((mode & ~0x60u) | (cfg.intmode & 1u) << 5 | (cfg.intmode & 1u) << 6);
    if (command & ZV_CH_FR_MOD_STATS)
        mode = static_cast<ZV_U8>((mode & ~0x08u) | (cfg.stats_mode & 1u) << 3);
    zvl_be_store8(entry + zvi::fr_rx::kModeByte, mode);
    return ZV_OK;
}

ZV_status ZVI_FrTxChannelDelete(const zvi::ChipContext &c, ZVI_channel_record &r)
{
    const zvi::Site site{ZVI_SOURCE, "ZVI_FrTxChannelDelete", static_cast<ZV_U32>(__LINE__)};
    // The delete first makes sure both FTDs have stopped, then returns the descriptor chain, and
    // frees the FTD last. The FTD must outlive the walk because its descriptor word keeps the
    // place where an interrupted walk resumes.
    ZVI_channel_ftd &f = r.ftd_set[ZVI_CH_FTD_PKT];
    ZVI_fr_channel &ctx = fr_ctx(r);
    const uintptr_t ftd = present(f.ftd) ? zvi::fr::ftd_host(c, f.ftd) : 0;
    if (fr_running(ftd)) {
        const ZVI_host_cmd_record *hc = c.find<zvi::slot::HostCmd>();
        if (!hc || !hc->param_host)
            return zvi::raise(site, ZV_ERR_ZDRV);
        // A running FTD gets one more PSU disable, the command's outcome is checked, and then the
        // channel is asked whether it has stopped. If it has not, the delete fails before any
        // descriptor is returned.
        if (ZV_status s = ZVI_IssueFtdTxDisable(c.index(), c.find<zvi::slot::Memory>(), &r, ZVI_PSU_TX_DISABLE_HDLC,
                                                f.ftd, 1, kNone);
            ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_PsuTxHostCmdCheck(hc->param_host); ZV_ERROR_P(s))
            return s;
        ZV_U32 a = kNone, b = kNone;
        if (!ZVI_HdlcChannelIsDisabled(r.handle, &r, &a, &b))
            return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);
    }
    if (present(f.extension) && fr_running(zvi::fr::ftd_host(c, f.extension)))
        return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);
    ZV_U32 first = 0;
    if (ctx.mfr) {
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        if (!ops || !ops->tx_first_bd)
            return zvi::raise(site, ZV_ERR_ZDRV);
        first = ops->tx_first_bd(&r);
    } else if (ftd) {
        first = zvi::fr_tx::Bd::load(ftd);
    }
    const auto bus = zvi::serial::bd_bus(site, c.index());
    if (!bus)
        return bus.status();
    /* The rule for the chain's first descriptor is for the one the firmware
       stopped at, not for one an interrupted delete left the word naming
       (r.walk): that one goes back as it stands. */
    const bool retry = r.walk.from != 0 && first == r.walk.from;
    if (!retry)
        r.walk = ZVI_channel_walk{};
    // The descriptor is touched only when the bus window holds its address, since it is accessed
    // through a host pointer. With not_first clear, bit 29 of its info word is cleared before the
    // walk reads the chain.
    if (!retry && !ctx.mfr && ftd && first && !zvi::fr_tx::Flags::not_first.load(ftd) && bus->holds(first)) {
        const uintptr_t bd = bus->at(first);
        zvi::fbp::Info::store(bd, zvi::fbp::Info::load(bd) & ~kFrBdSecondary);
    }
    if (ZV_status s =
            zvi::serial::bd_walk(site, bus.value(), first, zvi::serial::BdWalk{false, 0, false}, nullptr, &r.walk);
        ZV_ERROR_P(s)) {
        /* a put a full FIFO refused: the word the walk started from names what is left */
        if (r.walk.from != 0) {
            if (ctx.mfr) {
                if (const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops(); ops && ops->tx_first_bd_set)
                    ops->tx_first_bd_set(&r, r.walk.from);
            } else if (ftd) {
                zvi::fr_tx::Bd::store(ftd, r.walk.from);
            }
        }
        return s;
    }
    ctx.tx_bd = 0;
    ctx.host.tx.fr_tail = 0;
    ZVI_FreeFTD(&r, ZVI_CH_FR);
    // Overwrites the freed FTD's address, so that the record no longer names memory it does not
    // own.
    f = ZVI_channel_ftd{kNone, kNone, nullptr};
    return ZV_OK;
}

ZV_status ZVI_FrRxChannelDelete(const zvi::ChipContext &c, ZVI_channel_record &r)
{
    const zvi::Site site{ZVI_SOURCE, "ZVI_FrRxChannelDelete", static_cast<ZV_U32>(__LINE__)};
    if (r.state & ZVI_CH_STATE_ENABLED)
        return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);
    ZVI_fr_channel &ctx = fr_ctx(r);
    // The descriptor bus is obtained before the lookup is changed, so a failure here leaves the
    // hash entry and the device as they were.
    const auto bus = zvi::serial::bd_bus(site, c.index());
    if (!bus)
        return bus.status();
    if (ctx.mfr) {
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        if (!ops || !ops->rx_delete)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZV_status s = ops->rx_delete(c.index(), &r); ZV_ERROR_P(s))
            return s;
    } else {
        ZVI_serial_device *d = zvi::fr::device_of(c, r.device);
        if (!d)
            return zvi::raise(site, ZV_ERR_ZDRV);
        switch (d->lookup_mode) {
        case ZVI_FR_LOOKUP_HASH:
            if (ZV_status s = zvi::fr::hash_remove(site, r.device,
                                                   {ctx.dlci, static_cast<ZV_U16>(zvi::serial::phy_number(*d)),
                                                    r.queue_index});
                ZV_ERROR_P(s))
                return s;
            if (ctx.single)
                d->rx_channel = ZVI_SERIAL_NO_CHANNEL;
            break;
        default: {
            /* Out of the lookup: its entry holds what a disable writes there,
               0 in a direct table, the device's PHY number for a
               single-channel device. Compared with that value, never with the
               channel's own index: a channel of index 0, or one whose index
               equals its PHY number, must stay deletable. */
            const ZV_U32 off = d->lookup_mode == ZVI_FR_LOOKUP_SINGLE ? zvi::serial::phy_number(*d) & 0xFFFFu : 0u;
            if (!ctx.lookup || zvl_be_load16(ctx.lookup) != off)
                return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);
            if (d->lookup_mode == ZVI_FR_LOOKUP_SINGLE)
                d->rx_channel = ZVI_SERIAL_NO_CHANNEL;
            break;
        }
        }
    }
    /* The host receive gives the create's descriptor back with the first
       frame and keeps the frame's last one as its anchor: what the channel
       still holds starts at its current anchor (the create's descriptor
       while no frame came, or on a channel the host does not read). */
    ZV_U32 first = ctx.rx_bd;
    // The anchor is a host address while the walk takes chip addresses, so the bus window's host
    // base is subtracted.
    if (r.host_io.fr_previous_anchor)
        first = static_cast<ZV_U32>(r.host_io.fr_previous_anchor - bus.value().host);
    if (r.walk.from != first)
        r.walk = ZVI_channel_walk{};
    const zvi::serial::BdWalk how{!ctx.mfr, ctx.fifo, false};
    if (ZV_status s = zvi::serial::bd_walk(site, bus.value(), first, how, nullptr, &r.walk); ZV_ERROR_P(s)) {
        /* a put a full FIFO refused: the word the walk started from names what is left */
        if (r.walk.from != 0) {
            // The next attempt derives its start from the anchor when there is one and from rx_bd
            // otherwise. The remainder is therefore stored in the one it will read, so that it
            // equals r.walk.from and the saved walk is kept.
            if (r.host_io.fr_previous_anchor)
                r.host_io.fr_previous_anchor = r.host_io.ring = bus.value().at(r.walk.from);
            else
                ctx.rx_bd = r.walk.from;
        }
        return s;
    }
    ctx.rx_bd = 0;
    // Clears the host receive anchors, which would otherwise still point at returned descriptors.
    r.host_io = ZVI_channel_host_io{};
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_FrChannelEnable(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    ZVI_channel_record *r = c ? zvi::fr::record_of(channel) : nullptr;
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (r->state & ZVI_CH_STATE_ENABLED)
        return zvi::raise(site, ZV_ERR_CH_ALREADY_ENABLED);
    const auto h = zvi::decode(r->device, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2));
    ZVI_serial_device *d = zvi::fr::device_of(c, r->device);
    if (!d || !h)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // A bundle's module does its own enabling; for other devices, writing the channel index into
    // the lookup entry is the whole enable, with no host command.
    if (fr_ctx(*r).mfr) {
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        if (!ops || !ops->rx_enable)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZV_status s = ops->rx_enable(&c.entry(h->index), r); ZV_ERROR_P(s))
            return s;
    } else if (ZV_status s = lookup_set(site, *r, *d, r->queue_index); ZV_ERROR_P(s)) {
        return s;
    }
    // Set last, so a failed enable leaves the channel disabled and the call can be repeated.
    r->state |= ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

ZV_status ZVI_FrChannelDisable(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    ZVI_channel_record *r = c ? zvi::fr::record_of(channel) : nullptr;
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_HANDLE);
    return zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL ? tx_disable(site, c, *r) : ZVI_FrRxChannelDisable(site, c, *r);
}

ZV_U32 ZVI_FrChannelIsDisabled(ZV_handle channel, ZVI_channel_record *r)
{
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    // Without a chip context or a record the answer is "not disabled", so a caller waiting for a
    // stop does not take the channel for stopped.
    if (!c || !r)
        return 0;
    // A receive channel is judged by its state bit, which is cleared only after the firmware
    // confirmed. A transmit channel is judged by its FTDs, because its state bit can be cleared
    // while they are still being served.
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return (r->state & ZVI_CH_STATE_ENABLED) ? 0 : 1;
    const ZVI_channel_ftd &f = r->ftd_set[ZVI_CH_FTD_PKT];
    if (present(f.ftd) && fr_running(zvi::fr::ftd_host(c, f.ftd)))
        return 0;
    if (!present(f.extension))
        return 1;
    // A transmit channel with an extension counts as disabled only when both the FTD and the
    // extension have stopped.
    return fr_running(zvi::fr::ftd_host(c, f.extension)) ? 0 : 1;
}

ZV_status ZVI_FrChannelModify(ZV_handle channel, ZVI_channel_record *r, ZV_U32 command, const ZV_ch_fr *cfg)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    if (!c || !r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!cfg)
        return zvi::raise(site, ZV_ERR_CONFIG);
    return zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL ? tx_modify(site, c, *r, command, *cfg)
                                                               : rx_modify(site, c, *r, command, *cfg);
}

ZV_status ZVI_FrChannelDelete(ZV_handle channel, ZVI_channel_record *r, ZV_U16 direction)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    if (!c || !r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // The direction argument alone picks the path here, whereas disable and modify go by the class
    // of the handle, so the caller must pass the direction that matches the channel.
    return direction ? ZVI_FrTxChannelDelete(c, *r) : ZVI_FrRxChannelDelete(c, *r);
}

} // extern "C"
