// OAM fault management: the module record, its configuration, oam_timer and
// chip tables, the OTCT entries of transmit channels and the public calls.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_oam_fm"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_oam_fm.h"

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts_detail.h"
#include "core/features/zvi_dps.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "zvl_access.h"

namespace {

// Keeps the OAM fault management state of a chip and edits the table of transmit channels that the
// firmware scans. The record is made with defaults by ZVI_SysOamFmInit, may be replaced by
// ZVI_OamFmInitialize, gets its thread and two BRGs in the two phases of ZVI_OamFmTguAlloc, and
// has its tables built by ZVI_OamFmCommit; the public calls work after that. In firmware mode a
// channel takes an OTCT entry from a stack of free indexes, and the record's last field follows
// the end of the scan. Receive states are copied by a host command and then read from the result
// table.
constexpr ZV_U32 kOamParameterBytes = 32;
// Three words: the bus address of the query table, that of the result table, and the index of the
// last channel covered.
constexpr ZV_U32 kOamDescriptorBytes = 12;
constexpr ZV_U32 kOamQueryBlockChannels = 64;  /* 2 bytes each: 128-byte blocks */
constexpr ZV_U32 kOamVbusTables = 13, kOamVbusResult = 33;
constexpr ZV_U32 kOamDefaultParameter = 0xFFFFFFFFu;
// The mode stays in the driver's copy of the mode word; these two bits are masked off before the
// word is stored in the chip's parameter table.
constexpr ZV_U32 kOamModeMask = 0x3u;
constexpr ZV_U32 kOamModeBit24 = 1u << 24;
constexpr ZV_U32 kOamReport = 1u << 31;
constexpr ZV_U32 kOamQueueShift = 29;
constexpr ZV_U32 kOamQueueMask = 3u << kOamQueueShift;
// Tested before an entry is replaced or deleted; if either bit is set, the channel's shadow is
// marked as overwritten.
constexpr ZV_U32 kOamActiveBits = 0xC0000000u;  /* an OTCT entry the firmware may be working on */
constexpr ZV_U16 kOamShadowOverwritten = 0x4;   /* bit 2 of the shadow's u16 at 2 */
// ZVI_OamFmCommit puts the parameter table's address in slot 32 * ta_group + 9 for a lookup group
// in use, so group 1 gives 41. The TDM lookup has the fixed slot 73.
constexpr ZV_U32 kOamTaSlotTdm = 73, kOamTaSlotOffset = 9;
constexpr ZV_U32 kOamTduBase = 8;               /* the TDM ports' thread-arbiter base */
constexpr ZV_U32 kOamTimerEntry = 23;
constexpr ZV_U32 kOamTguOwner = 11;
constexpr ZV_U32 kOamGateRun = 0x8000FFFFu;     /* BRG B: bit 31 lets oam_generation run */
constexpr ZV_U32 kOamGenerationBit = 0x80000000u;
constexpr ZV_U32 kOamDividerMode = 0xE0000000u;
constexpr ZV_U32 kOamQueryCommand = 0x32000000u;
// Query kinds run from 0 to 3 and so fit the low two bits of the command word, below the bus
// number.
constexpr ZV_U32 kOamQueryKinds = 4;

/* Protocols whose channels may carry OAM: AAL0, AAL1, AAL2, AAL5, AAL2 SSSAR,
   AAL2 switching and cell switching. */
bool oam_protocol_ok(ZV_U32 p) { return p == 0 || p == 1 || p == 2 || p == 5 || p == 10 || p == 11 || p == 14; }

// The mode shares its word with the option bits, so compare modes through this and not through
// mode_word.
ZV_U32 oam_mode_of(const ZVI_oam_fm_record *r) { return r->mode_word & kOamModeMask; }

/* The feature record's mode word: options, queue, report, then the mode byte without bit 4. */
ZV_U32 oam_mode_word_of(const ZV_feature_oam_fm &f)
{
    // Options 0x4, mode 0x10, queue 2 and report 1 give bits 28 and 26, bit 24, 2 << 29 and bit
    // 31, together 0xD5000000. Option 0x4 has the same effect as 0x1 and 0x2 together.
    ZV_U32 w = 0;
    if (f.options & 0x1u)
        w |= 1u << 28;
    if (f.options & 0x2u)
        w |= 1u << 26;
    if (f.options & 0x4u)
        w |= 1u << 28 | 1u << 26;
    if (f.options & 0x10u)
        w |= 1u << 27;
    if (f.mode & 0x10u)
        w |= kOamModeBit24;
    // The shift binds before the mask, so a queue number above 3 loses its high bits here instead
    // of reaching the report bit.
    w |= ZV_U32{f.queue} << kOamQueueShift & kOamQueueMask;
    if (f.report)
        w |= kOamReport;
    // Bit 4 of the mode byte has already moved to bit 24, so it is left out of the low byte.
    return w | (f.mode & ~0x10u & 0xFFu);
}

// Resets the whole record, including table addresses, the TGU request and the timer flag. It must
// therefore run before ZVI_OamFmTguAlloc and ZVI_OamFmCommit; a later change goes through
// ZV_OamFmModify.
void oam_configure(ZVI_oam_fm_record *r, const ZV_feature_oam_fm &f)
{
    *r = ZVI_oam_fm_record{};
    for (ZV_U32 i = 0; i < 4; i++)
        r->parameter[i] = f.parameter[i];
    r->mode_word = oam_mode_word_of(f);
}

// Reporting stays off, so the defaults do not depend on an interrupt queue. The resulting mode
// word is 0x10000000 plus the mode.
ZV_feature_oam_fm oam_defaults(ZV_U32 mode)
{
    ZV_feature_oam_fm f{};
    for (ZV_U32 &p : f.parameter)
        p = kOamDefaultParameter;
    f.options = 1;
    f.mode = static_cast<ZV_U8>(mode);
    return f;
}

/* The interrupt queue the record reports to must exist with room. */
bool oam_queue_ready(ZV_U32 chip, ZV_U32 queue)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_event_queue *q = c ? zvi::slot::InterruptQueue::installed(c) : nullptr;
    // A queue without entries counts as not set up.
    return q && queue < ZVI_EVENT_QUEUES && q[queue].entries != 0;
}

// OTCT entries are big-endian 32-bit words, four bytes apart. The accessors do no range check;
// callers bring an index that oam_otct_checks or the free list has vouched for.
uintptr_t oam_otct_at(const ZVI_oam_fm_record *r, ZV_U32 i) { return r->otct.host + uintptr_t{i} * 4u; }
ZV_U32 oam_otct(const ZVI_oam_fm_record *r, ZV_U32 i) { return zvl_be_load32(oam_otct_at(r, i)); }
void oam_set_otct(const ZVI_oam_fm_record *r, ZV_U32 i, ZV_U32 v) { zvl_be_store32(oam_otct_at(r, i), v); }

void oam_shadow_overwritten(const ZVI_oam_fm_record *r, ZV_U32 index)
{
    // The shadow is indexed by channel number, not by OTCT entry. Without a shadow, or for a
    // channel beyond it, nothing is marked.
    if (!r->shadow.host || index >= r->otct_entries)
        return;
    const uintptr_t w = r->shadow.host + uintptr_t{index} * 8u + 2u;
    // Read and written back, so the other bits of the halfword survive.
    zvl_be_store16(w, static_cast<ZV_U16>(zvl_be_load16(w) | kOamShadowOverwritten));
}

/* The checks every internal OTCT call makes. */
ZV_status oam_otct_checks(const ZVI_oam_fm_record *r, const ZVI_atm_channel *ctx)
{
    if (!r)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    if (oam_mode_of(r) != ZVI_OAM_FM_MODE_FIRMWARE)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNAVAILABLE);
    // A channel that has not been enabled for sending carries ZVI_ATM_NO_OAM_ENTRY and is refused
    // here, as is a null context. Callers can then use oam_tx_entry as an index directly.
    if (!ctx || ctx->oam_tx_entry == ZVI_ATM_NO_OAM_ENTRY || ctx->oam_tx_entry >= r->otct_entries || !r->otct.host)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    return ZV_OK;
}

ZV_status oam_table(ZV_U32 chip, ZVI_atm_table &t, ZV_U32 vbus, ZV_U32 bytes, ZV_U32 align, ZV_U32 error)
{
    // A table that already exists is kept, so a repeated commit does not allocate it again; its
    // size is not compared with the new request.
    if (t.host)
        return ZV_OK;
    t = ZVI_AtmMemAlloc(chip, vbus, bytes, align);
    return t.host ? ZV_status{ZV_OK} : ZVI_ERROR(error);
}

/* The mode-0 oam_timer: the TGU thread that scans the OTCT, paced by BRG A and gated by BRG B. */
ZV_status oam_timer(ZV_U32 chip, const ZVI_atm_record &atm, const ZVI_oam_fm_record &r)
{
    // The thread runs in the first lookup group in use: ta_group 1 gives base 4. The TDM group is
    // considered only when no group before it is in use.
    ZV_U32 base = 0;
    bool found = false;
    for (ZV_U32 l = 0; l < ZVI_ATM_LOOKUP_TDM && !found; l++)
        if (atm.group[l].in_use)
            base = 4u * atm.group[l].ta_group, found = true;
    if (!found && atm.group[ZVI_ATM_LOOKUP_TDM].in_use)
        base = kOamTduBase, found = true;
    if (!found)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(chip);
    ZVI_brg_entry *brg = zvi::find<zvi::slot::Brg>(chip);
    // The indexes come from ZVI_OamFmTguAlloc and are checked before they address the registries.
    if (!tgu || !brg || r.tgu >= ZVI_TGU_COUNT || r.brg_a >= ZVI_BRG_COUNT || r.brg_b >= ZVI_BRG_COUNT)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    tgu->entry[r.tgu].control = ZVI_HwTguControlBase(base, 0);
    ZV_U32 pc = 0, rmux = 0;
    if (ZV_status s = zvi::sw_ts::thread_pc(chip, kOamTimerEntry, r.tgu, &pc); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguBrgRmux(r.tgu, r.brg_a, &rmux); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguThreadModeSet(tgu, r.tgu, 1, 1, rmux, 0, 3, pc, 0); ZV_ERROR_P(s))
        return s;
    // A factor of 0 is taken as 1, which keeps the divisions below defined.
    const ZV_U32 factor = ZVI_HwBrgDivisorFactorGet() ? ZVI_HwBrgDivisorFactorGet() : 1u;
    const ZV_U32 sys = ZVI_HwBrgSysClockDivisorFactorGet() ? ZVI_HwBrgSysClockDivisorFactorGet() : 1u;
    const ZV_U32 dec = ZVI_HwBrgDivisorDecrement();
    // Worked out in 64 bits because the product of the factors and the 16-bit count can exceed 32
    // bits.
    const uint64_t span = uint64_t{sys} * factor * (uint64_t{dec} + 0xFFFFu);
    const uint64_t divided = ZVI_RegistrySystemClock() / span / factor;
    // Held at 0 instead of wrapping when the quotient does not exceed the decrement. With both
    // factors 1, a decrement of 1 and a clock value of 65536000, the span is 65536, the quotient
    // 1000 and the divisor 999.
    const ZV_U32 divisor = static_cast<ZV_U32>(divided > dec ? divided - dec : 0u);
    // The bits are ORed in, which relies on the fresh BRG entries from ZVI_OamFmTguAlloc. Bit 31
    // is set here, so generation starts in the running state.
    brg[r.brg_b].divisor |= kOamGateRun;
    brg[r.brg_a].divisor |= kOamDividerMode | divisor;
    return ZV_OK;
}

/* The host's part of the chip-wide switch: BRG B's bit 31, shadow and register. */
ZV_status oam_generation(ZV_U32 chip, bool on)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(chip), zvi::state_first);
    if (!call)
        return call.status();
    const ZVI_oam_fm_record *r = ZVI_OamFmRecord(call.chip().index());
    // The timer flag is required as well as firmware mode: without a grant, brg_b does not name a
    // BRG of this feature.
    if (!r || oam_mode_of(r) != ZVI_OAM_FM_MODE_FIRMWARE || !r->timer)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    ZVI_brg_entry *brg = call.chip().find<zvi::slot::Brg>();
    if (!brg || r->brg_b >= ZVI_BRG_COUNT)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The stored divisor is changed first and the register is then written from it, so the other
    // bits reach the hardware unchanged.
    brg[r->brg_b].divisor = on ? (brg[r->brg_b].divisor | kOamGenerationBit) : (brg[r->brg_b].divisor & ~kOamGenerationBit);
    const auto window = call.chip().window(ZVI_SITE);
    if (!window)
        return window.status();
    ZVL_RegWrite32(*window + ZVI_HwBaseGet(ZVI_HW_BLOCK_BRG) + 4u * r->brg_b, brg[r->brg_b].divisor);
    return ZV_OK;
}

/* A transmit or receive channel handle of an OAM protocol, its record created. */
ZV_status oam_channel_ok(ZV_handle h, ZV_U32 cls)
{
    // Looks at the handle alone, so it can run before the registry call; whether the channel
    // exists is a separate question for oam_live_channel.
    if (zvi::handle_class(h) != cls || !oam_protocol_ok(zvi::handle_subtype(h)))
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    return ZV_OK;
}

ZV_status oam_live_channel(const zvi::ChipContext &c, ZV_handle h)
{
    const ZV_U32 index = zvi::handle_index(h);
    // The handle's class picks the table to look in, and anything but a transmit handle is looked
    // up as a receive channel.
    const ZVI_channel_record *r = zvi::handle_class(h) == ZVI_HANDLE_TX_CHANNEL ? c.find<zvi::slot::TxChannel>(index)
                                                                                 : c.find<zvi::slot::RxChannel>(index);
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZV_OK;
}

} // namespace

extern "C" {

ZVI_oam_fm_record *ZVI_OamFmRecord(ZV_U32 chip)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    // Null means either no ATM record or no OAM record on it, and callers treat the two alike.
    return atm ? static_cast<ZVI_oam_fm_record *>(atm->oam_fm) : nullptr;
}

ZV_status ZVI_SysOamFmInit(ZV_U32 chip, ZVI_atm_record *atm)
{
    if (!atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (atm->oam_fm)
        return ZVI_ERROR(ZV_ERR_FEATURE_DUPLICATE);
    ZV_U32 mode;
    // The full feature is asked first, so it wins when both are present. With neither, the call
    // succeeds and leaves no record, and later calls answer that the feature is uninitialized.
    if (ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_OAM_FM_FEATURE_FULL))
        mode = ZVI_OAM_FM_MODE_HOST;
    else if (ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_OAM_FM_FEATURE_REDUCED))
        mode = ZVI_OAM_FM_MODE_REDUCED;
    else
        return ZV_OK;
    auto *r = static_cast<ZVI_oam_fm_record *>(ZVI_AtmHostAlloc(chip, 1, sizeof(ZVI_oam_fm_record)));
    if (!r)
        return ZVI_ERROR(ZV_ERR_OAM_FM_ZDRV_MEMORY_ALLOCATION);
    oam_configure(r, oam_defaults(mode));
    // Attached once it is configured; from here on the ATM record holds it, and a second init is
    // refused as a duplicate.
    atm->oam_fm = r;
    return ZV_OK;
}

ZV_status ZVI_OamFmInitialize(ZV_U32 chip, ZV_U32 type, void *record)
{
    (void)type;
    if (!ZVI_RegistryGlobalLockGet())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 index = zvi::handle_chip(chip);
    if (index >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (!record)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const auto &f = *static_cast<const ZV_feature_oam_fm *>(record);
    const ZV_U32 mode = f.mode & kOamModeMask;
    // With the full feature the reduced mode is refused; with just the reduced feature, it is the
    // one mode accepted.
    if (ZVI_DpsFeatureCheckStatus(index, 0, 0, ZVI_OAM_FM_FEATURE_FULL)) {
        if (mode == ZVI_OAM_FM_MODE_REDUCED)
            return ZVI_ERROR(ZV_ERR_CONFIG);
    } else if (!ZVI_DpsFeatureCheckStatus(index, 0, 0, ZVI_OAM_FM_FEATURE_REDUCED) ||
               mode != ZVI_OAM_FM_MODE_REDUCED) {
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    }
    // Bit 4 of the mode byte is an option and is left out of the comparison. Another high bit
    // makes the value too large, so 0x20 is refused while 0x10 passes.
    if ((f.mode & 0xEFu) > ZVI_OAM_FM_MODE_HOST || f.report > 1 || f.queue > 3)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(index);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_RESOURCE_INITIALIZED);
    // A record that asks for reports needs its interrupt queue set up beforehand.
    if (f.report == 1 && !oam_queue_ready(index, f.queue))
        return ZVI_ERROR(ZV_ERR_OAM_FM_LB_INTQ_NOT_INITIALIZED);
    if (!atm->oam_fm)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    // The record made by ZVI_SysOamFmInit is overwritten in place, so pointers to it stay valid.
    oam_configure(static_cast<ZVI_oam_fm_record *>(atm->oam_fm), f);
    return ZV_OK;
}

// Called twice: phase 0 files a request for one TGU with two BRGs, and the later phase collects
// the grant by the request number kept in the record. The record must not be reconfigured in
// between, since that number would be lost.
ZV_status ZVI_OamFmTguAlloc(ZVI_alloc_context *a, ZV_U32 phase)
{
    if (!a)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_oam_fm_record *r = ZVI_OamFmRecord(a->chip);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(a->chip);
    /* Port group 0's transmit channels are counted by the ATM commit, which
       comes later; the ports' limits the driver knows now say the same. */
    if (!r || !atm || oam_mode_of(r) != ZVI_OAM_FM_MODE_FIRMWARE || !a->tgu)
        return ZV_OK;
    if (phase == 0)
        return zvi::sw_ts::file_request(ZVI_SITE, a->tgu, "oam_fm", zvi::sw_ts::kTwoBrgs, &r->request);
    const ZVI_tgu_request *q = zvi::sw_ts::granted(a->tgu, r->request);
    // The grant is checked in full before the record or the registries change.
    if (!q || q->tgu >= ZVI_TGU_COUNT || q->brg >= ZVI_BRG_COUNT || q->brg2 >= ZVI_BRG_COUNT || !a->brg)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    r->tgu = q->tgu, r->brg_a = q->brg, r->brg_b = q->brg2;
    // This flag, not the TGU number, is what ZVI_OamFmCommit and oam_generation test, as 0 could
    // be a valid number.
    r->timer = 1;
    a->tgu->entry[q->tgu].owner = kOamTguOwner;
    // Both entries are replaced whole, so nothing of an earlier use remains when oam_timer ORs its
    // bits into the divisors.
    a->brg[q->brg] = ZVI_brg_entry{ZVI_BRG_STATE_TIMING, 0};
    a->brg[q->brg2] = ZVI_brg_entry{ZVI_BRG_STATE_TIMING, 0};
    return ZV_OK;
}

ZV_status ZVI_OamFmCommit(ZV_U32 chip, ZV_U32 tx_count, ZV_U32 rx_count, ZVI_oam_fm_record *r)
{
    if (!r)
        return ZV_OK;
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const bool firmware = oam_mode_of(r) == ZVI_OAM_FM_MODE_FIRMWARE;
    // Outside firmware mode both counts become 0. The parameter table is still built, but the
    // query tables and the OTCT are left out.
    const ZV_U32 T1 = firmware ? tx_count : 0u, R = firmware ? rx_count : 0u;
    // Rounds up to blocks of 64 channels: 64 channels need one block, 65 need two. For 100
    // channels that is two blocks, or 256 bytes.
    const ZV_U32 blocks = R ? ((R - 1u) >> 6) + 1u : 0u;
    r->query_length = blocks * 2u * kOamQueryBlockChannels;
    r->rx_channels = R;
    /* 2. */
    if (ZV_status s = oam_table(chip, r->parameters, kOamVbusTables, kOamParameterBytes + r->query_length, 32,
                            ZV_ERR_OAM_FM_PARAM_TBL_ALLOCATION);
        ZV_ERROR_P(s))
        return s;
    // The query table lies in the same allocation, directly after the 32 parameter bytes.
    r->query = {r->parameters.bus + kOamParameterBytes, r->parameters.host + kOamParameterBytes};
    /* 3. */
    if (R) {
        (void)ZVI_memclr(r->query.host, 2u * R);
        if (ZV_status s = oam_table(chip, r->descriptor, kOamVbusTables, kOamDescriptorBytes, 4, ZV_ERR_OAM_FM_QUERY_TBL_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
        zvl_be_store32(r->descriptor.host, r->query.bus);
        // The result address stays 0 until ZV_OamStateQuery fills it in before a query.
        zvl_be_store32(r->descriptor.host + 4, 0);
        // Counts whole blocks, not just the channels present: 100 channels give 2 * 64 - 1 = 127.
        zvl_be_store32(r->descriptor.host + 8, blocks * kOamQueryBlockChannels - 1u);
        if (ZV_status s = oam_table(chip, r->result, kOamVbusResult, r->query_length, 128, ZV_ERR_OAM_FM_QUERY_TBL_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
    }
    /* 4. */
    if (firmware && T1) {
        if (ZV_status s = oam_table(chip, r->otct, kOamVbusTables, 4u * T1, 4, ZV_ERR_OAM_FM_OTCT_ALLOCATION); ZV_ERROR_P(s))
            return s;
        // Entry 0 empty together with last 0 is the idle state of the table.
        // ZVI_OamOtctEntryDelete restores the same pair when the final entry goes.
        oam_set_otct(r, 0, ZVI_OTCT_EMPTY);
        r->last = 0;
        if (ZV_status s = oam_table(chip, r->shadow, kOamVbusTables, 8u * T1, 8, ZV_ERR_OAM_FM_OTCT_SHADOW_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
        (void)ZVI_memclr(r->shadow.host, 8u * T1);
        // The entry count is set once both tables exist; the shadow helpers and the entry checks
        // use it as their bound.
        r->otct_entries = T1;
        r->free_index = static_cast<ZV_U16 *>(ZVI_AtmHostAlloc(chip, T1, sizeof(ZV_U16)));
        if (!r->free_index)
            return ZVI_ERROR(ZV_ERR_OAM_FM_ZDRV_MEMORY_ALLOCATION);
        // For four entries the stack reads 3, 2, 1, 0 and the first enable pops 0, so entries fill
        // from the low end and the scan stays short.
        for (ZV_U32 i = 0; i < T1; i++)
            r->free_index[i] = static_cast<ZV_U16>(T1 - 1u - i); /* index 0 on top */
        // From here on free_count and busy_count add up to otct_entries; an enable and a delete
        // move one between them.
        r->free_count = T1;
        r->busy_count = 0;
    }
    /* 5. */
    for (ZV_U32 i = 0; i < 4; i++)
        zvl_be_store32(r->parameters.host + 4u * i, r->parameter[i]);
    // In the other modes these two addresses are 0, since no OTCT or shadow was allocated.
    zvl_be_store32(r->parameters.host + 16, r->otct.bus);
    zvl_be_store32(r->parameters.host + 20, r->shadow.bus);
    zvl_be_store32(r->parameters.host + 24, r->mode_word & ~kOamModeMask);
    zvl_be_store32(r->parameters.host + 28, 0);
    /* 6. */
    if (ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip))
        for (ZV_U32 l = 0; l < ZVI_ATM_VPVC_TABLES; l++)
            if (atm->group[l].in_use)
                (void)ZVI_TaResBSet(ta, l == ZVI_ATM_LOOKUP_TDM ? kOamTaSlotTdm : 32u * atm->group[l].ta_group + kOamTaSlotOffset,
                                    r->parameters.bus);
    /* 7. */
    if (firmware && r->timer)
        return oam_timer(chip, *atm, *r);
    return ZV_OK;
}

// Puts the channel number back into an entry the channel already holds. Together with
// ZVI_OamSendDisable it pauses and resumes sending without giving the entry up.
ZV_status ZVI_OamSendEnable(ZV_U32 chip, ZV_U32 index, ZVI_atm_channel *context)
{
    const ZVI_oam_fm_record *r = ZVI_OamFmRecord(chip);
    if (ZV_status s = oam_otct_checks(r, context); ZV_ERROR_P(s))
        return s;
    const ZV_U32 i = context->oam_tx_entry;
    oam_set_otct(r, i, (oam_otct(r, i) & ~ZVI_OTCT_NO_CHANNEL) | (index & ZVI_OTCT_NO_CHANNEL));
    return ZV_OK;
}

ZV_status ZVI_OamSendDisable(ZV_U32 chip, ZVI_atm_channel *context)
{
    const ZVI_oam_fm_record *r = ZVI_OamFmRecord(chip);
    if (ZV_status s = oam_otct_checks(r, context); ZV_ERROR_P(s))
        return s;
    const ZV_U32 i = context->oam_tx_entry;
    // Sets the channel field to 0xFFFF and leaves the cell bits and the end marks alone, so the
    // scan still passes over the entry correctly.
    oam_set_otct(r, i, oam_otct(r, i) | ZVI_OTCT_NO_CHANNEL);
    return ZV_OK;
}

ZV_status ZVI_OamOtctEntryDelete(ZV_U32 chip, ZV_U32 index, ZVI_atm_channel *context)
{
    ZVI_oam_fm_record *r = ZVI_OamFmRecord(chip);
    if (ZV_status s = oam_otct_checks(r, context); ZV_ERROR_P(s))
        return s;
    // Guards the counters: below, busy_count would wrap under 0 and the free stack would be
    // written past its end.
    if (r->busy_count == 0 || r->free_count >= r->otct_entries)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 i = context->oam_tx_entry;
    const ZV_U32 old = oam_otct(r, i);
    if (i != r->last) {
        // Inside the table the entry keeps its place in the scan, so a block end mark has to
        // survive while the rest is cleared.
        oam_set_otct(r, i, (old & ZVI_OTCT_BLOCK_END) | ZVI_OTCT_NO_CHANNEL);
    } else {
        /* The mark goes to the highest entry below that a channel still
           holds: a disabled channel's entry reads 0xFFFF but stays its own,
           and the firmware must go on scanning up to it. */
        const auto allocated = [r](ZV_U32 j) {
            // Being allocated is decided by absence from the free stack, as the entry word cannot
            // tell a disabled channel from a free slot.
            for (ZV_U32 k = 0; k < r->free_count; k++)
                if (r->free_index[k] == j)
                    return false;
            return true;
        };
        // Stays 0 when no lower entry is held, which leaves entry 0 as the end of the table. If
        // entries 0 and 2 are held and 1 is free, deleting 2 moves the mark to 0.
        ZV_U32 last = 0;
        for (ZV_U32 j = i; j-- > 0;)
            if (allocated(j)) {
                last = j;
                break;
            }
        /* The new mark first: the firmware's scan never runs past the oam_table's end. */
        oam_set_otct(r, last, oam_otct(r, last) | ZVI_OTCT_LAST);
        r->last = last;
        oam_set_otct(r, i, ZVI_OTCT_EMPTY);
    }
    // Decided from the word read before the change, because the active bits are gone from the
    // table by now.
    if (old & kOamActiveBits)
        oam_shadow_overwritten(r, index);
    context->oam_tx_entry = ZVI_ATM_NO_OAM_ENTRY;
    // The freed index goes on top of the stack and is the next one handed out.
    r->free_index[r->free_count++] = static_cast<ZV_U16>(i);
    r->busy_count--;
    return ZV_OK;
}

ZV_status ZVI_OamFmOtctShadowSetCtd(ZVI_oam_fm_record *r, ZV_U32 index, ZV_U32 value, ZV_U32 flag, ZV_U32 ctd_index)
{
    // Outside firmware mode, or without a shadow for this channel, there is nothing to record and
    // the call succeeds, so a caller need not ask for the mode first.
    if (!r || oam_mode_of(r) != ZVI_OAM_FM_MODE_FIRMWARE || !r->shadow.host || index >= r->otct_entries)
        return ZV_OK;
    const uintptr_t e = r->shadow.host + uintptr_t{index} * 8u;
    // The halfword is replaced, not merged: a mark left by oam_shadow_overwritten disappears
    // unless value carries that bit.
    zvl_be_store16(e + 2, static_cast<ZV_U16>((value & 0xFFFFu) | (flag ? 0x8u : 0u)));
    zvl_be_store32(e + 4, ctd_index);
    return ZV_OK;
}

// No record counts as host mode.
ZV_U32 ZVI_OamFmHostMode(const ZVI_oam_fm_record *r) { return !r || oam_mode_of(r) == ZVI_OAM_FM_MODE_HOST; }

/* ---- public calls ---- */

ZV_status ZV_OamSendEnable(ZV_handle channel, ZV_U32 type, ZV_U32 mask)
{
    if (ZV_status s = oam_channel_ok(channel, ZVI_HANDLE_TX_CHANNEL); ZV_ERROR_P(s))
        return s;
    // The mask must name at least one bit and stay within the permitted ones, because it is ORed
    // unshifted into the OTCT word next to the channel number and end marks.
    if (type > 1 || mask == 0 || (mask & ~ZV_OAM_SEND_MASK))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Bits 19-18 need type 1 and exclude bits 27-26. With type 1, 0x00040000 passes this test,
    // while 0x04040000 is refused.
    if ((mask & 0x000C0000u) && ((mask & 0x0C000000u) || type != 1))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(channel), zvi::state_first);
    if (!call)
        return call.status();
    if (ZV_status s = oam_live_channel(call.chip(), channel); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = call.chip().index();
    ZVI_oam_fm_record *r = ZVI_OamFmRecord(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    if (oam_mode_of(r) != ZVI_OAM_FM_MODE_FIRMWARE)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNAVAILABLE);
    ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    if (!ctx || !ctx->in_use)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 index = zvi::handle_index(channel);
    bool active = false;
    // A first enable takes an entry from the free stack. A repeated one rewrites the entry it has
    // and notes whether the firmware may be working on it.
    if (ctx->oam_tx_entry == ZVI_ATM_NO_OAM_ENTRY) {
        if (r->free_count == 0 || !r->otct.host)
            return ZVI_ERROR(ZV_ERR_OAM_FM_OTCT_FULL);
        ctx->oam_tx_entry = r->free_index[--r->free_count];
        r->busy_count++;
    } else {
        active = (oam_otct(r, ctx->oam_tx_entry) & kOamActiveBits) != 0;
    }
    const ZV_U32 i = ctx->oam_tx_entry;
    ZV_U32 entry = mask | type << 25 | (index & ZVI_OTCT_NO_CHANNEL);
    // An entry at or beyond the current end must carry the end mark itself. Below the end, entries
    // 31, 63 and so on carry the block end mark instead.
    if (i >= r->last)
        entry |= ZVI_OTCT_LAST;
    else if (i % 32u == 31u)
        entry |= ZVI_OTCT_BLOCK_END;
    oam_set_otct(r, i, entry);
    if (active)
        oam_shadow_overwritten(r, index);
    // The old mark is removed after the new entry with its own mark is in place, so a scan in
    // progress meets an end at each moment.
    if (i > r->last) {
        const ZV_U32 old = r->last;
        // On the final entry of a block of 32, such as 31, only bit 16 is cleared and the rest of
        // the mark stays; elsewhere the full mark goes.
        oam_set_otct(r, old, oam_otct(r, old) & ~(old % 32u == 31u ? 0x10000u : ZVI_OTCT_LAST));
        r->last = i;
    }
    return ZV_OK;
}

ZV_status ZV_OamSendDisable(ZV_handle channel)
{
    if (ZV_status s = oam_channel_ok(channel, ZVI_HANDLE_TX_CHANNEL); ZV_ERROR_P(s))
        return s;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(channel), zvi::state_first);
    if (!call)
        return call.status();
    if (ZV_status s = oam_live_channel(call.chip(), channel); ZV_ERROR_P(s))
        return s;
    // Unlike the internal ZVI_OamSendDisable, this gives the OTCT entry up. A later enable may
    // receive a different one and must supply the mask again.
    return ZVI_OamOtctEntryDelete(call.chip().index(), zvi::handle_index(channel), ZVI_AtmChannelContext(channel));
}

ZV_status ZV_OamGlobalGenerationEnable(ZV_U32 chip) { return oam_generation(chip, true); }

ZV_status ZV_OamGlobalGenerationDisable(ZV_U32 chip) { return oam_generation(chip, false); }

ZV_status ZV_OamFmModify(ZV_U32 chip, ZV_U32 flags, const ZV_feature_oam_fm *record)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* The chip (bits 19-18 of the word) before the state: a chip the driver
       does not have, also before any driver init, answers ZV_ERR_ZELVANE. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(chip));
    if (!call)
        return call.status();
    const ZV_U32 index = call.chip().index();
    if (!call.chip().find<zvi::slot::Atm>())
        return ZVI_ERROR(ZV_ERR_RESOURCE_INITIALIZED);
    ZVI_oam_fm_record *r = ZVI_OamFmRecord(index);
    if (!r)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    /* Everything is checked before anything is written. */
    ZV_U32 word = r->mode_word;
    // Changes gather in a local word, so a refusal further down leaves the record as it was.
    if (flags & ZV_OAM_FM_MODIFY_QUEUE) {
        if (record->queue > 3)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        word = (word & ~kOamQueueMask) | ZV_U32{record->queue} << kOamQueueShift;
    }
    if (flags & ZV_OAM_FM_MODIFY_REPORT) {
        if (record->report > 1)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        word = record->report ? (word | kOamReport) : (word & ~kOamReport);
    }
    // Tests the combined result, which also covers a new queue chosen while reporting was already
    // on, or reporting switched on for a queue set earlier.
    if ((word & kOamReport) && !oam_queue_ready(index, (word & kOamQueueMask) >> kOamQueueShift))
        return ZVI_ERROR(ZV_ERR_OAM_FM_LB_INTQ_NOT_INITIALIZED);
    if (flags & ZV_OAM_FM_MODIFY_PARAMETERS)
        for (ZV_U32 i = 0; i < 4; i++) {
            r->parameter[i] = record->parameter[i];
            // Before the commit there is no table yet; the record alone is changed and
            // ZVI_OamFmCommit writes it out later.
            if (r->parameters.host)
                zvl_be_store32(r->parameters.host + 4u * i, record->parameter[i]);
        }
    r->mode_word = word;
    // Offset 24 is the mode word of the parameter table, stored without the mode bits just as the
    // commit does.
    if (r->parameters.host)
        zvl_be_store32(r->parameters.host + 24, word & ~kOamModeMask);
    return ZV_OK;
}

// Asks the firmware to copy the channel states to the result table. The states themselves are read
// afterwards, channel by channel, with ZV_OamState.
ZV_status ZV_OamStateQuery(ZV_U32 chip, const ZV_oam_fm_query *query)
{
    if (!query || query->kind >= kOamQueryKinds)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    const ZVI_oam_fm_record *r = ZVI_OamFmRecord(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    // Descriptor and result table exist only when the commit counted receive channels in firmware
    // mode.
    if (oam_mode_of(r) != ZVI_OAM_FM_MODE_FIRMWARE || !r->descriptor.host || !r->result.host)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNAVAILABLE);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The descriptor must be complete before the command goes out, as the command passes its
    // address.
    zvl_be_store32(r->descriptor.host + 4, r->result.bus);
    const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(map, kOamVbusResult);
    // The bus number sits above the two kind bits: bus 5 and kind 2 give 0x32000000 + 0x14 + 2 =
    // 0x32000016.
    return ZVI_HostCommand(chip, kOamQueryCommand | (bus & 0xFFu) << 2 | query->kind, r->descriptor.bus);
}

// Reads the copy left by the latest ZV_OamStateQuery and does not start a new one, so a query has
// to come first.
ZV_status ZV_OamState(ZV_handle channel, ZV_U16 *state)
{
    if (ZV_status s = oam_channel_ok(channel, ZVI_HANDLE_RX_CHANNEL); ZV_ERROR_P(s))
        return s;
    if (!state)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(channel), zvi::state_first);
    if (!call)
        return call.status();
    const ZVI_oam_fm_record *r = ZVI_OamFmRecord(call.chip().index());
    if (!r)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    const ZV_U32 index = zvi::handle_index(channel);
    // The receive count is 0 outside firmware mode, so the range check refuses the call there as
    // well.
    if (!r->result.host || index >= r->rx_channels)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNAVAILABLE);
    *state = zvl_be_load16(r->result.host + uintptr_t{index} * 2u);
    return ZV_OK;
}

} // extern "C"
