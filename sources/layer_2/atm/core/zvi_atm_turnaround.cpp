// ATM turnaround: cells of a receive channel sent straight back out through
// its device's turnaround channel with a header the application chooses.
// One 8-byte entry a receive channel (turnaround bits, bit 15 for a VP
// channel; the device's turnaround channel; the header), laid out at the ATM
// commit when the feature is on; a chip-wide stop bit in the firmware global
// block's turnaround word.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_turnaround"
#include "core/zvi_status.h"

#include "core/features/zvi_dps.h"
#include "core/features/zvi_dps_global.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_g999.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "layer_2/atm/core/zvi_atm_module.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/atm/core/zvi_atm_turnaround.h"
#include "zdrv_atm_channel.h"
#include "zdrv_atm_core.h"

namespace {

// Keeps a per-chip table in which a receive channel's entry says whether, where and under which
// header its cells go back out. Feature init sets the mode bits in the chip's ATM record, the
// commit lays out the table from them and the channel mode calls edit it, so they must run in that
// order. The ZV_ entry points open a registry call and hand over to ZVI_ functions, which open
// none. An entry that turns cells around also holds a name on the turnaround channel; the mode and
// delete paths keep that hold in step with the entry's bits.
constexpr ZV_U32 kTaVbus = 13, kTaEntryBytes = 8;
constexpr ZV_U16 kTaVpBit = 0x8000u, kTaUnused = 0xFFFFu;
constexpr ZV_U32 kTaGlobalStop = 0x1u;
constexpr ZV_U32 kTaGlobalWord = 8; /* the turnaround word of the firmware global block */

// Bits and channel share the word at byte 0, upper and lower half, and the header fills the word
// at byte 4, which makes up the 8 bytes of kTaEntryBytes.
struct TaEntry {
    static constexpr zvl::Field bits{0, 16, 16};
    static constexpr zvl::Field channel{0, 0, 16};
    static constexpr zvl::Field header{4, 0, 32};
};

/* An entry names the device's turnaround channel while it turns cells
   around (any bit but the VP mark): that channel stays until the entry lets
   it go. The entry is a holder of its own, by its receive channel's index. */
bool ta_naming(ZV_U16 bits) { return (bits & static_cast<ZV_U16>(~kTaVpBit)) != 0; }
zvi::names::Object ta_holder(ZV_U32 index) { return zvi::names::of(zvi::names::kind_turnaround_entry, index); }
zvi::names::Object ta_named(ZV_U32 channel_index)
{
    return zvi::names::Object{ZVI_HANDLE_RX_CHANNEL, channel_index};
}

// Only overwrites the entry. The channel field identifies the held name, so a caller with a naming
// entry must drop the name first, as the delete does.
void ta_reset(uintptr_t e)
{
    TaEntry::bits.store(e, 0);
    TaEntry::channel.store(e, kTaUnused);
    TaEntry::header.store(e, 0);
}

/* The chip's ATM record with turnaround on, after the commit. */
ZV_status ta_turnaround_of(ZV_U32 chip, ZVI_atm_record **out)
{
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    // The table address is set only by a commit with the feature on and at least one channel, so a
    // call before that gets the uninitialized error.
    if (!atm || !(atm->modes & ZVI_ATM_MODE_TURNAROUND) || !atm->turnaround_host)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    *out = atm;
    return ZV_OK;
}

ZV_status ta_global_mode(ZV_U32 chip_word, bool enable)
{
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
    if (!call)
        return call.status();
    return ZVI_AtmTurnaroundGlobalMode(chip, enable ? 1u : 0u);
}

ZV_status ta_channel_mode(ZV_handle channel, const ZV_atm_turnaround *request, bool enable)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
    if (!call)
        return call.status();
    return ZVI_AtmTurnaroundMode(channel, request, enable ? 1u : 0u);
}

} // namespace

extern "C" {

// Has to run before the commit, which lays out no table without the turnaround bit. The bits are
// OR-ed in, so other modes of the record stay.
ZV_status ZVI_FeatureInitAtmTurnaround(ZV_U32 chip_word, ZV_U32 type, void *record)
{
    (void)record;
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_DPS_FEATURE_ATM_TURNAROUND))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    atm->modes |= ZVI_ATM_MODE_TURNAROUND | (type == ZV_FEATURE_ATM_TURNAROUND_1 ? ZVI_ATM_MODE_TURNAROUND_GLOBAL : 0u);
    return ZV_OK;
}

ZV_status ZVI_AtmTurnaroundCommit(ZV_U32 chip, ZV_U32 rx_channels)
{
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !(atm->modes & ZVI_ATM_MODE_TURNAROUND) || rx_channels == 0)
        return ZV_OK;
    // The count is widened to 64 bits before the multiplication so that it cannot wrap; 1024
    // channels need 8192 bytes.
    const ZVI_atm_table t = ZVI_AtmMemAlloc(chip, kTaVbus, ZV_U64{rx_channels} * kTaEntryBytes, kTaEntryBytes);
    if (t.bus == 0)
        return ZVI_ERROR(ZV_ERR_ATM_TACNT_ALLOCATION);
    for (ZV_U32 i = 0; i < rx_channels; i++)
        ta_reset(t.host + uintptr_t{i} * kTaEntryBytes);
    atm->turnaround_table = t.bus;
    atm->turnaround_host = t.host;
    atm->turnaround_entries = rx_channels;
    return ZV_OK;
}

// A missing table or an index beyond it counts as success, so a channel can be deleted whether or
// not turnaround is on.
ZV_status ZVI_AtmTurnaroundDelete(ZV_U32 chip, ZV_U32 index)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !atm->turnaround_host || index >= atm->turnaround_entries)
        return ZV_OK;
    const uintptr_t e = atm->turnaround_host + uintptr_t{index} * kTaEntryBytes;
    // The name is dropped while the entry still holds the channel number, which the reset
    // overwrites.
    if (ta_naming(static_cast<ZV_U16>(TaEntry::bits.load(e))))
        zvi::names::drop(ZVI_SITE, chip, ta_named(TaEntry::channel.load(e)), ta_holder(index));
    ta_reset(e);
    return ZV_OK;
}

// Enabling ORs the requested bits into the entry and disabling clears just those bits, so both
// need a request. The checks and the change of the name come before the first store, so an error
// leaves the entry as it was.
ZV_status ZVI_AtmTurnaroundMode(ZV_handle channel, const ZV_atm_turnaround *request, ZV_U32 enable)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_atm_record *atm = nullptr;
    const ZV_U32 chip = zvi::handle_chip(channel);
    if (ZV_status s = ta_turnaround_of(chip, &atm); ZV_ERROR_P(s))
        return s;
    if (!request)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 index = zvi::handle_index(channel);
    const ZVI_channel_record *record = zvi::ChipContext::of(chip).find<zvi::slot::RxChannel>(index);
    const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    if (!record || !(record->state & ZVI_CH_STATE_EXISTS) || !ctx || !ctx->in_use ||
        index >= atm->turnaround_entries)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    const ZVI_atm_device *d = ZVI_AtmDeviceOfHandle(chip, ctx->device);
    if (!d || d->turnaround_channel == 0)
        return ZVI_ERROR(ZV_ERR_NO_ATM_TURNAROUND_CHANNEL);
    const uintptr_t e = atm->turnaround_host + uintptr_t{index} * kTaEntryBytes;
    const ZV_U16 old = static_cast<ZV_U16>(TaEntry::bits.load(e));
    // Built from the channel stored in the entry rather than the device's current one, so the name
    // released or moved is the one that was taken.
    const zvi::names::Object named = ta_named(TaEntry::channel.load(e));
    if (!enable) {
        // From 0x8003, clearing 0x0001 leaves 0x8002, which still names the channel; clearing
        // 0x0003 leaves 0x8000, just the VP mark, and the name is dropped. Channel and header stay
        // in the entry.
        const ZV_U16 now = old & static_cast<ZV_U16>(~request->turnaround_bits);
        if (ta_naming(old) && !ta_naming(now))
            zvi::names::drop(ZVI_SITE, chip, named, ta_holder(index));
        TaEntry::bits.store(e, now);
        return ZV_OK;
    }
    ZV_U16 bits = request->turnaround_bits;
    // VPI and VCI go to their places in an ATM cell header: VPI 1 and VCI 32 give 0x00100200. A
    // VP-level channel gets the VP mark instead of a VCI.
    ZV_U32 header = ZV_U32{request->vpi} << 20;
    if (ctx->vci == ZV_ATM_VCI_VP_LEVEL)
        bits |= kTaVpBit;
    else
        header |= ZV_U32{request->vci} << 4;
    /* The entry's name of the turnaround channel, before anything changes. */
    const zvi::names::Object target = ta_named(zvi::handle_index(d->turnaround_channel) & 0xFFFFu);
    // An entry already turning cells around moves its hold, one that starts to do so takes one,
    // and one left with no bit but the VP mark needs none.
    if (ta_naming(old)) {
        if (ZV_status s = zvi::names::move(ZVI_SITE, chip, named, target, ta_holder(index)); ZV_ERROR_P(s))
            return s;
    } else if (ta_naming(static_cast<ZV_U16>(old | bits))) {
        if (ZV_status s = zvi::names::take(ZVI_SITE, chip, target, ta_holder(index)); ZV_ERROR_P(s))
            return s;
    }
    // The bits go in last, so a newly enabled entry has its header and channel in place before it
    // turns cells around.
    TaEntry::header.store(e, header);
    TaEntry::channel.store(e, d->turnaround_channel & 0xFFFFu);
    TaEntry::bits.store(e, old | bits);
    return ZV_OK;
}

ZV_status ZVI_AtmTurnaroundGlobalMode(ZV_U32 chip, ZV_U32 enable)
{
    ZVI_atm_record *atm = nullptr;
    if (ZV_status s = ta_turnaround_of(chip, &atm); ZV_ERROR_P(s))
        return s;
    const ZVI_dps_global *g = zvi::find<zvi::slot::DpsGlobal>(chip);
    if (!g || !g->block)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 w = zvl_be_load32(g->block + kTaGlobalWord);
    // The bit means stop, so enabling clears it and disabling sets it: 0x5 becomes 0x4 and back.
    // The other bits of the word are kept.
    zvl_be_store32(g->block + kTaGlobalWord, enable ? w & ~kTaGlobalStop : w | kTaGlobalStop);
    return ZV_OK;
}

ZV_status ZV_AtmTurnaroundEnable(ZV_handle channel, const ZV_atm_turnaround *request)
{
    return ta_channel_mode(channel, request, true);
}

ZV_status ZV_AtmTurnaroundDisable(ZV_handle channel, const ZV_atm_turnaround *request)
{
    return ta_channel_mode(channel, request, false);
}

ZV_status ZV_AtmTurnaroundGlobalEnable(ZV_U32 chip_word) { return ta_global_mode(chip_word, true); }
ZV_status ZV_AtmTurnaroundGlobalDisable(ZV_U32 chip_word) { return ta_global_mode(chip_word, false); }

} // extern "C"
