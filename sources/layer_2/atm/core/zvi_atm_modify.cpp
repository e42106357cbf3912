// ATM channel modify and move: the command mask's changes per protocol and
// direction, the mod_shaping, CTD, multi-queue mod_shaping and transmit-queue
// changes, and the move of a transmit channel to another ATM device.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_channel"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_modify.h"

#include "core/objects/zvi_objects_init.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "layer_2/atm/core/zvi_atm_abr.h"
#include "layer_2/atm/core/zvi_atm_ftd.h"
#include "layer_2/atm/core/zvi_atm_g999.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_mq.h"
#include "layer_2/atm/core/zvi_atm_policer.h"
#include "layer_2/atm/core/zvi_atm_ras.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "zdrv_aal2.h"
#include "zdrv_atm_switch.h"
#include "layer_2/atm/aal/zvi_aal1.h"

namespace cpt = zvi::atm_cpt;
namespace ctd = zvi::atm_ctd;

namespace {

// Applies changes to an existing ATM channel: a command mask picks fields out of a
// protocol-specific config, and the chosen ones go to the channel's context entry, its descriptors
// and the lookup tables, with the host's channel context kept in step. Entry points that take a
// handle resolve it into a ModCh through mod_channel_of; ZVI_AtmChannelModify then checks the mask
// and hands over to the worker for the protocol and direction. Workers run their steps in a fixed
// order and stop at the first error, with earlier steps left in place. Rate and queue changes end
// in ZVI_CtdModify, ZVI_AtmTqReassign or the FTD, QTD and multi-queue helpers.
constexpr ZV_U32 mod_bit(unsigned n) { return 1u << n; }

/* The bits each protocol and direction takes. */
constexpr ZV_U32 kModAal0Rx = mod_bit(4) | mod_bit(12) | mod_bit(13) | mod_bit(14) | mod_bit(17) | mod_bit(29) | mod_bit(30);
// Also the base of kModAal5Tx, so a bit added here is accepted on AAL5 transmit as well and needs
// a step in both mod_aal0_tx and mod_aal5_tx; a bit without a step would be accepted and do
// nothing.
constexpr ZV_U32 kModAal0Tx = mod_bit(0) | mod_bit(2) | mod_bit(4) | mod_bit(24) | mod_bit(25) | mod_bit(26) | mod_bit(27) | mod_bit(29) | mod_bit(30);
constexpr ZV_U32 kModAal5Rx = mod_bit(4) | mod_bit(13) | mod_bit(14) | mod_bit(29) | mod_bit(30);
constexpr ZV_U32 kModAal5Tx = kModAal0Tx | mod_bit(15);
constexpr ZV_U32 kModAal0RxLateBits = 0x7FFF0000u; /* bits 16-30: the single-cell fields wait */
// Bit 30 is absent here although the other receive sets have it, so an interrupt-mode change on a
// switched receive channel is refused by the mask check; the transmit set below does take it.
constexpr ZV_U32 kModSwRx = mod_bit(4) | mod_bit(8) | mod_bit(13) | mod_bit(14) | mod_bit(16) | mod_bit(17) |
                            mod_bit(18) | mod_bit(19) | mod_bit(20) | mod_bit(21) | mod_bit(23) | mod_bit(29);
constexpr ZV_U32 kModSwTx = mod_bit(0) | mod_bit(2) | mod_bit(4) | mod_bit(22) | mod_bit(26) | mod_bit(27) |
                            mod_bit(29) | mod_bit(30);

/* The AAL2 kinds: CPS and switching receive take 11-15 (14 has no effect
   on switching), SSSAR receive 15; their transmit sides share one set. */
constexpr ZV_U32 kModAal2Rx = mod_bit(4) | mod_bit(11) | mod_bit(12) | mod_bit(13) | mod_bit(14) | mod_bit(15) |
                              mod_bit(29) | mod_bit(30);
constexpr ZV_U32 kModAal2SssarRx = mod_bit(4) | mod_bit(15) | mod_bit(29) | mod_bit(30);
constexpr ZV_U32 kModAal2Tx = mod_bit(0) | mod_bit(2) | mod_bit(4) | mod_bit(26) | mod_bit(27) | mod_bit(29) | mod_bit(30);

constexpr ZV_U32 kModMaxCells = 255;
// 65528 + 7 = 65535 (0xFFFF) is the last sum that fits; 65529 would carry into bit 16 of
// aal_option, where the SDU shares a word with other options.
constexpr ZV_U32 kModMaxSdu = 65528; /* the SDU plus the trailer's 7 bytes fits 16 bits */
constexpr ZV_U32 kModSduTrailer = 7;
constexpr ZV_U32 kModRasOption = 0x20000u;   /* AAL5 receive context: the reassembly time-out check */
// Where the cell-level receive kinds take this VCI, the VPI is replaced by kModBypassVpi before
// the table check, and the lookup key uses VCI 0 in its place.
constexpr ZV_U32 kModBypassVci = 0x40000000u;
constexpr ZV_U32 kModBypassVpi = 0x8000u;

/* Entry bits. */
constexpr ZV_U16 kModInterruptBit = 0x40;   /* of the mode half-word at 24 */
constexpr ZV_U16 kModStatsBit = 0x08;
constexpr ZV_U32 kModCtlPacking = mod_bit(11);   /* AAL0 receive, word 8 */
constexpr ZV_U32 kModCtlRasTimer = mod_bit(16);  /* AAL0 receive, word 8: the firmware timer's time-out */
constexpr ZV_U32 kModCtlRas = mod_bit(20);       /* AAL5, word 8: receive time-out check / transmit option */
constexpr ZV_U32 kModCtlSingleCell = mod_bit(21);

/* CTD flag bits. */
constexpr ZV_U16 kModCtdShapingFlags = 0x0307;  /* cleared before a full recomputation */
// Holds all of kModCtdShapingFlags (0x0307) plus bits 6 and 11. ZVI_CtdModify compares old and new
// flags under this mask and refuses an on-the-fly change that flips one of them.
constexpr ZV_U16 kModCtdClassFlags = 0x0B47;    /* may not change on the fly */
// Clears bits 11, 14 and 15 and passes the rest on, so ZVI_TqIndexFind decides those three anew
// while the shaping bits 0-2, 8 and 9 survive a queue change.
constexpr ZV_U16 kModCtdTqFlags = 0x37FF;       /* what a TQ lookup starts from */
constexpr ZV_U16 kModCtdMarkBits = 0xC000;      /* of the u16 at 28: the multi-queue mark */
constexpr ZV_U32 kModMqFirstCtdHeader = 0x24;   /* the cell header of a mode-1 multi-queue channel */

/* The AAL2 receive entries' fields the modify rewrites. */
struct Aal2Byte4 : zvl::Reg<Aal2Byte4, 0x4> {
    static constexpr Field value{24, 8};        /* switching: byte 4 */
};
struct Aal2Control : zvl::Reg<Aal2Control, 0x8> {
    static constexpr Field sw_flag{30, 1};      /* switching: word 8 bit 30 */
    static constexpr Field rx_mode_2{19, 1};    /* CPS: receive mode 2 */
    static constexpr Field rx_mode_1{17, 1};    /* CPS: receive modes 1 and 2 */
};
struct Aal2Byte12 : zvl::Reg<Aal2Byte12, 0xC> {
    static constexpr Field max_sdu{24, 8};      /* CPS and switching: the longest packet - 1 */
};
struct Aal2SssarSdu : zvl::Reg<Aal2SssarSdu, 0x14> {
    static constexpr Field max_sdu{8, 8};       /* SSSAR: the longest SDU - 1 */
};
struct Aal2SwParam : zvl::Reg<Aal2SwParam, 0x14> {
    static constexpr Field param{0, 16};        /* switching: u16 at 22 */
};
struct Aal2CpsWord28 : zvl::Reg<Aal2CpsWord28, 0x1C> {}; /* CPS: parameter, CID range ORed in */

// One resolved channel, filled by mod_channel_of and handed by const reference to the steps. The
// pointers are borrowed from the registry or the caller, so it must not outlive the call; entry is
// the host address of the channel's context entry, in its table or, for an FTD channel, wherever
// ZVI_AtmChannelTxEntry places it.
struct ModCh {
    ZV_U32 chip = 0;
    ZV_handle handle = 0;
    ZV_U32 index = 0;
    ZV_U32 protocol = 0;
    bool tx = false;
    ZVI_channel_record *record = nullptr;
    ZVI_atm_channel *ctx = nullptr;
    ZVI_atm_record *atm = nullptr;
    uintptr_t entry = 0;
};

// Finds the ATM device record behind a handle, using the handle's index on the given chip. It
// returns null for an unknown index, a slot without a record or a non-ATM type; neither the
// handle's class nor its own chip number is looked at, so a caller with an unchecked handle tests
// those first, as ZVI_AtmChannelMove does.
ZVI_atm_device *mod_atm_device(ZV_U32 chip, ZV_handle handle)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZV_U32 k = zvi::handle_index(handle);
    ZVI_device_record *head = c.find<zvi::slot::Device>(k);
    if (!head || !(c.entry(k).state & ZVI_DEVICE_STATE_RECORD) || !ZVI_AtmDeviceType(head->type))
        return nullptr;
    // The type test above has to come first: the generic head may be taken as a ZVI_atm_device
    // only once it is known to be one.
    return zvi::device_record<ZVI_atm_device>(head);
}

// Resolves and checks a channel handle: class, chip, record, context, then entry address. The
// order matters because each lookup uses what the one before it proved, such as a chip number
// below the registry's count. A null context is looked up from the handle. On an error the caller
// must not use ch, which may be half filled.
ZV_status mod_channel_of(ZV_handle handle, ZVI_atm_channel *context, ModCh &ch)
{
    const ZV_U32 cls = zvi::handle_class(handle);
    if (cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ch.chip = zvi::handle_chip(handle);
    if (!ZVI_RegistryGlobalLockGet() || ch.chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ch.handle = handle;
    ch.index = zvi::handle_index(handle);
    ch.protocol = zvi::handle_subtype(handle);
    ch.tx = cls == ZVI_HANDLE_TX_CHANNEL;
    const zvi::ChipContext c = zvi::ChipContext::of(ch.chip);
    ch.record = ch.tx ? c.find<zvi::slot::TxChannel>(ch.index) : c.find<zvi::slot::RxChannel>(ch.index);
    ch.ctx = context ? context : ZVI_AtmChannelContext(handle);
    // Record and context must both be live: the record has to carry the EXISTS state and the
    // context its in_use mark, otherwise a handle kept from a deleted channel could reach an entry
    // that is no longer its own.
    if (!ch.record || !(ch.record->state & ZVI_CH_STATE_EXISTS) || !ch.ctx || !ch.ctx->in_use)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    /* A G.999 channel's transmit side is the FMU's: nothing here changes it. */
    if (ZVI_AtmG999Channel(ch.ctx))
        return ZVI_ERROR(ZV_ERR_CHANNEL_NOT_ALLOWED);
    ch.atm = zvi::find<zvi::slot::Atm>(ch.chip);
    if (!ch.atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZVI_atm_table &t = ch.tx ? ch.atm->tcpt : ch.atm->rcpt;
    // A missing table mapping is tolerated for a transmit channel with an FTD alone, since its
    // entry address comes from ZVI_AtmChannelTxEntry and the table address is not used.
    if (!t.host && !(ch.tx && ch.ctx->ftd))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* A packet-scheduled device's transmit channel keeps its entry in its FTD. */
    ch.entry = ch.tx && ch.ctx->ftd ? ZVI_AtmChannelTxEntry(ch.chip, ch.index, ch.ctx)
                                    : t.host + uintptr_t{ch.index} * cpt::kEntryBytes;
    if (!ch.entry)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return ZV_OK;
}

// Host address of a CTD: the node holds an offset relative to the 32-byte CTD pool, so the pool's
// base is added here. The pool must be mapped.
uintptr_t mod_ctd_host(const ZVI_atm_record *atm, const ZVI_atm_desc_node *n)
{
    return atm->ctd[ZVI_ATM_CTD_32].host_offset + n->offset;
}

ZV_U16 mod_mode_half(const ModCh &ch) { return static_cast<ZV_U16>(cpt::Mode::half.load(ch.entry)); }
// Read-modify-write of the mode half-word, so the bits outside the mask keep their value. Nothing
// here locks, so two changes to the same channel need ordering by the caller.
void mod_set_mode_bit(const ModCh &ch, ZV_U16 mask, bool on)
{
    const ZV_U16 h = mod_mode_half(ch);
    cpt::Mode::half.update(ch.entry, on ? (h | mask) : (h & ~mask));
}
// Does for control word 8 what mod_set_mode_bit does for the mode half-word: the word is read, the
// masked bits are set or cleared, and the whole word is written back.
void mod_set_control_bit(const ModCh &ch, ZV_U32 mask, bool on)
{
    const ZV_U32 w = cpt::Control::load(ch.entry);
    cpt::Control::store(ch.entry, on ? (w | mask) : (w & ~mask));
}

/* Bit 30. AAL0 keeps mod_bit 0 of its byte and takes any value. */
ZV_status mod_interrupt_mode(const ModCh &ch, ZV_U8 value, bool aal0)
{
    if (!aal0 && value > 1)
        return ZVI_ERROR(ZV_ERR_INTPERIOD_NOT_ALLOWED);
    // Bit 0 alone decides. AAL0 skips the range test above, so there 3 turns the mode on and 2
    // turns it off, while the other kinds refuse both values.
    const bool on = (value & 1u) != 0;
    // Bit 1 of the context's mode word mirrors bit 0x40 of the entry; both change here so that
    // later users of the context see what the entry does.
    ch.ctx->mode_word = static_cast<ZV_U16>(on ? (ch.ctx->mode_word | 0x2u) : (ch.ctx->mode_word & ~0x2u));
    mod_set_mode_bit(ch, kModInterruptBit, on);
    return ZV_OK;
}

/* Bit 29. The context's protocol word follows, so the mod_statistics reads count
   what the entry now counts. */
ZV_status mod_statistics(const ModCh &ch, ZV_U8 value, bool aal5)
{
    const ZV_U32 on = ch.tx ? ZVI_ATM_MODE_TX_STATS : ZVI_ATM_MODE_RX_STATS;
    // Turning statistics off needs no chip-wide support, so 0 passes even when this direction's
    // counting mode is disabled. Byte counting is a further accepted value for AAL5 alone.
    const bool counts = value == 1 || (aal5 && value == ZV_AAL5_STATS_BYTES);
    if (counts && !(ch.atm->modes & on))
        return ZVI_ERROR(ZV_ERR_ATM_STAT_DISABLE);
    // For AAL5 the value is shifted into place: 1 << 3 = 0x08 is exactly kModStatsBit and 0 clears
    // it. Byte counting sets the same bit; what tells it apart is ZVI_ATM_PW_BYTE_STATS in the
    // protocol word below.
    ZV_U16 h = mod_mode_half(ch);
    if (aal5 && value == ZV_AAL5_STATS_BYTES)
        h = static_cast<ZV_U16>(h | kModStatsBit);
    else if (aal5)
        h = static_cast<ZV_U16>((h & ~kModStatsBit) | ZV_U32{value} << 3);
    else
        h = static_cast<ZV_U16>((value & 1u) ? (h | kModStatsBit) : (h & ~kModStatsBit));
    cpt::Mode::half.update(ch.entry, h);
    ZV_U32 &pw = ch.ctx->protocol_word;
    // Both marks are cleared before they are set again, so going from byte counting to plain
    // counting drops the byte mark.
    pw &= ~(ZVI_ATM_PW_STATS | ZVI_ATM_PW_BYTE_STATS);
    if (value != 0)
        pw |= ZVI_ATM_PW_STATS;
    if (aal5 && value == ZV_AAL5_STATS_BYTES)
        pw |= ZVI_ATM_PW_BYTE_STATS;
    return ZV_OK;
}

/* Bit 4 of a receive channel: the new pair is checked against the device's
   tables and against the VCs other receive channels hold (one VC, one
   channel), then the lookup entry moves with it. An enabled channel's entry
   is taken out and written again under the new pair (put back under the old
   one when the new one is refused); the hash entry a disabled channel's
   create placed moves too, so neither pair is left behind. */
ZV_status mod_rx_vpi_vci(const ModCh &ch, ZV_U32 vpi, ZV_U32 vci, bool cells)
{
    ZVI_atm_device *d = mod_atm_device(ch.chip, ch.ctx->device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    // The replacement precedes the table check and the duplicate check, so both see the pair that
    // will be stored, not the VPI the caller passed with the bypass VCI.
    if (cells && vci == kModBypassVci)
        vpi = kModBypassVpi;
    if (ZV_status s = ZVI_AtmVpiVciLookUp(ch.chip, d, vpi, vci); ZV_ERROR_P(s))
        return s;
    ZVI_atm_channel &x = *ch.ctx;
    // The two direct modes and AAL0 groups have no lookup entry for this function to move; for
    // them the pair is checked against the device and then just recorded in the context.
    const bool keyed = d->lookup_mode != ZVI_ATM_LOOKUP_DIRECT && d->lookup_mode != ZVI_ATM_LOOKUP_DIRECT_VALUE &&
                       ch.protocol != ZVI_ATM_PROTO_AAL0_GROUP;
    // Tested before anything is taken out of the tables, so a pair held by another channel is
    // refused with the old entry still in place.
    if (keyed && ZVI_AtmRxVcHeld(ch.chip, d, vpi, vci, ch.ctx))
        return ZVI_ERROR(ZV_ERR_CH_ALREADY_CREATED);
    // The bypass VCI has bit 30 set and cannot serve as a key, so it is looked up as VCI 0; an
    // ordinary VCI such as 32 passes through unchanged.
    const auto key_vci = [](ZV_U32 v) { return v == kModBypassVci ? 0u : v; };
    if (keyed && (ch.record->state & ZVI_ATM_CH_ENABLED)) {
        // The lookup entry carries the channel index as a half-word, so index 5 is written as
        // 0x0005. The disable's writer uses ZVI_ATM_NO_CHANNEL in the same place.
        const ZV_U32 value = ch.index & 0xFFFFu;
        if (ZV_status s = ZVI_AtmLookupRemoveVpiVci(ch.chip, ch.atm, d, x.policer, ch.protocol, 0, d->lookup_mode,
                                                    x.vpi, key_vci(x.vci), 0, 0);
            ZV_ERROR_P(s))
            return s;
        // Between the removal above and this insert neither pair leads to the channel, so cells
        // arriving in that gap find no channel. On a refusal the old pair is written back and the
        // insert's error returned; the context is untouched because it is updated last.
        if (ZV_status s = ZVI_AtmLookupInsertVpiVci(ch.chip, ch.atm, d, x.policer, ch.protocol, value, 0,
                                                    d->lookup_mode, vpi, key_vci(vci), 0, 0);
            ZV_ERROR_P(s)) {
            (void)ZVI_AtmLookupInsertVpiVci(ch.chip, ch.atm, d, x.policer, ch.protocol, value, 0, d->lookup_mode,
                                            x.vpi, key_vci(x.vci), 0, 0);
            return s;
        }
    } else if (keyed && x.lookup_inserted) {
        // A disabled channel's hash key exists without a channel, so the new key is placed with
        // ZVI_ATM_NO_CHANNEL. Inserting before removing means a refusal leaves the old key as it
        // was.
        if (ZV_status s = ZVI_AtmLookupHashInsert(d, vpi, key_vci(vci) & 0xFFFFu, 0, 0, ZVI_ATM_NO_CHANNEL, 0, 0, 0);
            ZV_ERROR_P(s))
            return s;
        (void)ZVI_AtmLookupHashRemove(d, x.vpi, 0, key_vci(x.vci) & 0xFFFFu, 0);
    }
    // The context changes only after the tables accepted the pair: the removals above and any
    // later move or disable depend on x.vpi and x.vci naming what the tables hold.
    x.vpi = static_cast<ZV_U16>(vpi);
    x.vci = vci;
    return ZV_OK;
}

/* Bit 4 of a transmit channel: the cell header, in the entry or, for a
   channel of a mode-1 multi-queue, in its first CTD. */
ZV_status mod_tx_vpi_vci(const ModCh &ch, ZV_U32 vpi, ZV_U32 vci)
{
    // Builds the first four bytes of a cell header with the VPI from bit 20 and the VCI from bit
    // 4. VPI 1 with VCI 32 gives 0x10020 << 4 = 0x00100200; a VP-level channel on VPI 1 gives
    // 0x00100000, leaving the VCI bits zero.
    const ZV_U32 header = vci == ZVI_ATM_VP_LEVEL ? vpi << 20 : (vpi << 16 | (vci & 0xFFFFu)) << 4;
    // A mode-1 multi-queue channel that has no CTD list falls back to the entry's word 28, so the
    // list is tested along with the mode.
    if (ch.ctx->mq_sched_mode == 1 && ch.ctx->ctd_list)
        zvl_be_store32(mod_ctd_host(ch.atm, ch.ctx->ctd_list) + kModMqFirstCtdHeader, header);
    else
        cpt::Word28::store(ch.entry, header);
    ch.ctx->vpi = static_cast<ZV_U16>(vpi);
    ch.ctx->vci = vci;
    return ZV_OK;
}

/* Bit 26. */
ZV_status mod_ext_header(const ModCh &ch, const ZV_U8 header[12])
{
    // The extended-header area depends on this chip-wide mode, so the change is refused before any
    // byte is copied. The header parameter always stands for 12 bytes; callers with a shorter
    // config field fill in the tail first.
    if (!(ch.atm->modes & ZVI_ATM_MODE_EXT_HEADER))
        return ZVI_ERROR(ZV_ERR_ATM_EXTHEADER_DISABLE);
    ZVI_AtmExtHeaderCopy(ch.atm, ch.index, header);
    return ZV_OK;
}

/* Bits 27 and 2: the CTDs of a transmit channel. The AAL2 kinds send one
   cell a slot; the others let the rate decide. */
ZV_status mod_shaping(const ModCh &ch, const void *record, ZV_U32 type, ZV_U32 selector, bool on_the_fly)
{
    // The on-the-fly form drops the selector and passes 0: ZVI_AtmShapingModify then leaves the
    // context's calendar selectors alone and takes them from there.
    ZVI_atm_device *d = mod_atm_device(ch.chip, ch.ctx->device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const bool aal2 = ch.protocol == ZVI_ATM_PROTO_AAL2 || ch.protocol == ZVI_ATM_PROTO_AAL2_SSSAR ||
                      ch.protocol == ZVI_ATM_PROTO_AAL2_SW;
    return ZVI_AtmShapingModify(ch.chip, d, ch.ctx, record, type, on_the_fly ? 0u : selector,
                                aal2 ? ZVI_CPS_ONE : ZVI_CPS_COMPUTED, 0, on_the_fly ? 1u : 0u);
}

/* Bit 25. */
ZV_status mod_mq_shaping(const ModCh &ch, const ZV_atm_mq_shaping_pcr *record)
{
    // Bit 25 is in the accepted mask of all AAL0 and AAL5 transmit channels, so the test for a
    // shaped multi-queue has to be made here, per channel.
    if (ch.ctx->mq_kind != ZVI_MQ_KIND_SHAPED)
        return ZVI_ERROR(ZV_ERR_CH_MOD_INVALID_COMMAND);
    return ZVI_AtmMQShapingModify(ch.chip, mod_atm_device(ch.chip, ch.ctx->device), ch.ctx, record);
}

/* Bit 24. */
ZV_status mod_drr_weight(const ModCh &ch, ZV_U16 weight)
{
    if (ch.ctx->mq_sched_mode != 1)
        return ZVI_ERROR(ZV_ERR_CH_MOD_INVALID_COMMAND);
    // The chip's channel parameters are optional: without them a null pointer goes to the weight
    // change, and offsetting a null base is avoided.
    ZVI_atm_channels *all = static_cast<ZVI_atm_channels *>(ch.atm->ch_params);
    /* The firmware finds the queue by the channel's index. */
    return ZVI_AtmDrrMQChWeightModify(ch.chip, ch.record, all ? &all->params : nullptr, ch.index, weight);
}

/* Bit 0. */
ZV_status mod_tq(const ModCh &ch, ZV_U32 tq_index, const void *record)
{
    return ZVI_AtmTqModify(ch.chip, mod_atm_device(ch.chip, ch.ctx->device), ch.ctx, tq_index, record);
}

// Runs the call when the condition holds and leaves the enclosing function with the call's error.
// The call is not evaluated when the mask bit is clear, so config fields and pointers belonging to
// unselected bits are never used. The do-while makes it one statement, fit for an if or else
// without braces.
#define STEP(cond, call)                                                                                              \
    do {                                                                                                             \
        if (cond)                                                                                                    \
            if (ZV_status s_ = (call); ZV_ERROR_P(s_))                                                               \
                return s_;                                                                                           \
    } while (0)

ZV_status mod_aal0_rx(const ModCh &ch, ZV_U32 m, const ZV_ch_aal0 &c)
{
    // The test covers the whole command: once bit 17, 29 or 30 is present the other branch runs
    // and the single-cell fields are not written, even if their own bits are set. They need a
    // command without those bits.
    if (!(m & kModAal0RxLateBits)) {
        if (m & ZVI_ATM_MOD_AAL0_SINGLE_CELL)
            mod_set_control_bit(ch, kModCtlSingleCell, (c.single_cell & 1u) != 0);
        // Replaces all of word 0, with the value in the upper half and zero below: 0x1234 is
        // stored as 0x12340000. ZVI_AtmChannelModify has already refused this for a channel whose
        // word 0 is a ring address.
        if (m & ZVI_ATM_MOD_AAL0_CELL_VALUE)
            cpt::Word0::store(ch.entry, ZV_U32{c.single_cell_value} << 16);
    } else {
        STEP(m & ZVI_ATM_MOD_INTERRUPT, mod_interrupt_mode(ch, c.interrupt, true));
        STEP(m & ZVI_ATM_MOD_STATS, mod_statistics(ch, c.stats_mode, false));
        /* Packing mode 2 is the one-cell-per-buffer packing the create marks. */
        if (m & ZVI_ATM_MOD_AAL0_PACKING)
            mod_set_control_bit(ch, kModCtlPacking, c.packing_mode == 2);
    }
    STEP(m & ZVI_ATM_MOD_VPI_VCI, mod_rx_vpi_vci(ch, c.vpi, c.vci, true));
    /* The firmware's timer watches the channel again exactly when the
       time-out record still scans the channel's port (its state word's port id). */
    if (ch.atm->modes & ZVI_ATM_MODE_TIMEOUT_TIMER) {
        // Runs whatever the mask holds, as long as the firmware timer mode is on and the steps
        // above succeeded. A channel already marked is taken off the timer first, and then the
        // mark is worked out afresh.
        if (cpt::Control::load(ch.entry) & kModCtlRasTimer)
            (void)ZVI_TguRasTimeoutChannelRemove(ch.chip, ch.index);
        // The port id is in bits 8-23 of the state word: a state of 0x00001205 gives port 0x12.
        const ZV_U32 port = (ch.record->state >> 8) & 0xFFFFu;
        mod_set_control_bit(ch, kModCtlRasTimer, ZVI_RasTimeoutChannelWatched(ch.chip, port) != 0);
    }
    if (m & ZVI_ATM_MOD_CELLS) {
        // 255 cells are accepted and 256 refused. Comparing the config value itself, before it is
        // narrowed to the entry's field, keeps a large count from being cut down to a small one.
        if (c.cells_per_buffer > kModMaxCells)
            return ZVI_ERROR(ZV_ERR_NUM_OF_CELLS_TOO_MUCH);
        // Reads the packing bit as it stands after the packing step above. A command that sets
        // packing mode 2 and 4 cells together therefore fails here, while switching packing off
        // and asking for 4 cells in one command is accepted.
        if (c.cells_per_buffer != 1 && (cpt::Control::load(ch.entry) & kModCtlPacking))
            return ZVI_ERROR(ZV_ERR_NUM_OF_CELLS_NEQ_ONE);
        cpt::Word4::cells.update(ch.entry, c.cells_per_buffer);
    }
    return ZV_OK;
}

// The shaping step comes before the TQ step on purpose: ZVI_CtdModify writes the calendar wheel
// into the low two bits of the CTD's queue field, and ZVI_AtmTqReassign starts its lookup from
// those bits. With the order reversed, the queue would be looked up under the old wheel.
ZV_status mod_aal0_tx(const ModCh &ch, ZV_U32 m, const ZV_ch_aal0 &c)
{
    STEP(m & ZVI_ATM_MOD_INTERRUPT, mod_interrupt_mode(ch, c.interrupt, true));
    STEP(m & ZVI_ATM_MOD_STATS, mod_statistics(ch, c.stats_mode, false));
    STEP(m & ZVI_ATM_MOD_SHAPING_ON_THE_FLY, mod_shaping(ch, c.shaping, c.shaping_type, 0, true));
    STEP(m & ZVI_ATM_MOD_EXT_HEADER, mod_ext_header(ch, c.ext_header));
    STEP(m & ZVI_ATM_MOD_MQ_SHAPING, mod_mq_shaping(ch, c.mq_shaping));
    STEP(m & ZVI_ATM_MOD_MQ_WEIGHT, mod_drr_weight(ch, c.mq_weight));
    STEP(m & ZVI_ATM_MOD_VPI_VCI, mod_tx_vpi_vci(ch, c.vpi, c.vci));
    STEP(m & ZVI_ATM_MOD_SHAPING, mod_shaping(ch, c.shaping, c.shaping_type, c.calendar_selector, false));
    // The shaping record goes along because a UBR+ record names its own transmit queue for the
    // first descriptor; for other shaping types it is ignored.
    if (m & ZVI_ATM_MOD_TQ)
        return mod_tq(ch, c.tq, c.shaping);
    return ZV_OK;
}

ZV_status mod_aal5_rx(const ModCh &ch, ZV_U32 m, const ZV_ch_aal5 &c)
{
    STEP(m & ZVI_ATM_MOD_INTERRUPT, mod_interrupt_mode(ch, c.interrupt_mode, false));
    STEP(m & ZVI_ATM_MOD_STATS, mod_statistics(ch, c.stats_mode, true));
    STEP(m & ZVI_ATM_MOD_VPI_VCI, mod_rx_vpi_vci(ch, c.vpi, c.vci, false));
    ZVI_atm_channel &x = *ch.ctx;
    if (m & ZVI_ATM_MOD_AAL5_MAX_SDU) {
        if (c.max_sdu > kModMaxSdu)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        // The stored limit includes the trailer: an SDU of 1500 is kept as 1507. Zero stays zero
        // and does not become 7, so it remains distinct from any real limit.
        const ZV_U32 sdu = c.max_sdu ? c.max_sdu + kModSduTrailer : 0u;
        // Only the low 16 bits of aal_option are replaced; kModRasOption is bit 17 and survives a
        // new SDU limit.
        x.aal_option = (x.aal_option & ~0xFFFFu) | sdu;
        cpt::Word28::high.update(ch.entry, sdu);
    }
    if (m & ZVI_ATM_MOD_AAL5_RAS) {
        if (c.ras_timestamp && !(ch.atm->modes & ZVI_ATM_MODE_RX_TIMESTAMP))
            return ZVI_ERROR(ZV_ERR_ATM_MODES_TIMESTAMP_DISABLE);
        /* The host scan follows: it lists the channel (unless the firmware's
           timer watches it) or lets it go. */
        if (c.ras_timestamp && !(ch.atm->modes & ZVI_ATM_MODE_TIMEOUT_TIMER)) {
            STEP(true, ZVI_RasTimeoutListAdd(mod_atm_device(ch.chip, x.device), ch.handle));
        } else if (!c.ras_timestamp && (cpt::Control::load(ch.entry) & kModCtlRas)) {
            // The entry's bit still shows the old setting here and tells whether the check was on.
            // It must therefore be read before mod_set_control_bit below rewrites it, or a channel
            // being switched off would stay on the scan list.
            STEP(true, ZVI_RasTimeoutListRemove(ch.handle));
        }
        // Reached only when the list step succeeded, so the entry and the context option change
        // together and agree with the scan list.
        mod_set_control_bit(ch, kModCtlRas, c.ras_timestamp != 0);
        x.aal_option = c.ras_timestamp ? (x.aal_option | kModRasOption) : (x.aal_option & ~kModRasOption);
    }
    return ZV_OK;
}

ZV_status mod_aal5_tx(const ModCh &ch, ZV_U32 m, const ZV_ch_aal5 &c)
{
    STEP(m & ZVI_ATM_MOD_INTERRUPT, mod_interrupt_mode(ch, c.interrupt_mode, false));
    STEP(m & ZVI_ATM_MOD_STATS, mod_statistics(ch, c.stats_mode, true));
    if (m & ZVI_ATM_MOD_EXT_HEADER) {
        ZV_U8 header[12];
        for (ZV_U32 i = 0; i < sizeof c.ext_header; i++)
            header[i] = c.ext_header[i];
        // The lookup value takes the last two of the 12 bytes, high byte first: 0x1234 becomes
        // 0x12 in byte 10 and 0x34 in byte 11.
        header[10] = static_cast<ZV_U8>(c.lookup_value >> 8);
        header[11] = static_cast<ZV_U8>(c.lookup_value);
        STEP(true, mod_ext_header(ch, header));
    }
    if (m & ZVI_ATM_MOD_SHAPING_ON_THE_FLY) {
        /* An ABR pair stops while its rate changes, and restarts with the new one. */
        STEP(true, ZVI_AbrAssoChannelStatus(ch.handle, 1, nullptr, 0));
        STEP(true, mod_shaping(ch, c.shaping, c.shaping_type, 0, true));
        STEP(true, ZVI_AbrAssoChannelStatus(ch.handle, 0, c.shaping, c.shaping_type));
    }
    STEP(m & ZVI_ATM_MOD_MQ_SHAPING, mod_mq_shaping(ch, c.mq_shaping));
    STEP(m & ZVI_ATM_MOD_MQ_WEIGHT, mod_drr_weight(ch, c.mq_weight));
    STEP(m & ZVI_ATM_MOD_VPI_VCI, mod_tx_vpi_vci(ch, c.vpi, c.vci));
    if (m & ZVI_ATM_MOD_AAL5_TX_OPTION)
        mod_set_control_bit(ch, kModCtlRas, (c.tx_option & 1u) != 0);
    STEP(m & ZVI_ATM_MOD_SHAPING, mod_shaping(ch, c.shaping, c.shaping_type, c.calendar_selector, false));
    if (m & ZVI_ATM_MOD_TQ)
        return mod_tq(ch, c.tq, c.shaping);
    return ZV_OK;
}

/* What the three AAL2 kinds' transmit sides share: 30, 29, 27, 26; 4; 2; 0.
   Their calendar selector is the channel's shaping weight (its wheel id). */
struct Aal2Tx {
    // The order of these members matters: mod_aal2_tx_of fills them by position, so swapping two
    // of the same type would exchange their values without an error from the compiler.
    ZV_U16 vpi, vci;
    ZV_U8 intmode, statmode, shaping_type, wheel, tq;
    const void *shaping;
    ZV_U8 header[12];
};

// Turns any of the three AAL2 configs into the shared Aal2Tx, relying on their common field names.
// Bytes 10 and 11 of the header come in separately as tail because the kinds hold them
// differently: two as a byte pair, SSSAR as a 16-bit tag.
template <typename Config> Aal2Tx mod_aal2_tx_of(const Config &c, const ZV_U8 tail[2])
{
    Aal2Tx t{c.vpi, c.vci, c.intmode, c.statmode, c.shaping_type, c.shaping_weight, c.tq, c.shaping_params, {}};
    for (ZV_U32 i = 0; i < sizeof c.ext_header; i++)
        t.header[i] = c.ext_header[i];
    t.header[10] = tail[0], t.header[11] = tail[1];
    return t;
}

// Same order as the AAL0 transmit side, and for the same reason: shaping settles the wheel before
// the queue is looked up. Multi-queue bits need no step, since kModAal2Tx does not accept them.
ZV_status mod_aal2_tx(const ModCh &ch, ZV_U32 m, const Aal2Tx &c)
{
    STEP(m & ZVI_ATM_MOD_INTERRUPT, mod_interrupt_mode(ch, c.intmode, false));
    STEP(m & ZVI_ATM_MOD_STATS, mod_statistics(ch, c.statmode, false));
    STEP(m & ZVI_ATM_MOD_SHAPING_ON_THE_FLY, mod_shaping(ch, c.shaping, c.shaping_type, 0, true));
    STEP(m & ZVI_ATM_MOD_EXT_HEADER, mod_ext_header(ch, c.header));
    STEP(m & ZVI_ATM_MOD_VPI_VCI, mod_tx_vpi_vci(ch, c.vpi, c.vci));
    STEP(m & ZVI_ATM_MOD_SHAPING, mod_shaping(ch, c.shaping, c.shaping_type, c.wheel, false));
    if (m & ZVI_ATM_MOD_TQ)
        return mod_tq(ch, c.tq, c.shaping);
    return ZV_OK;
}

/* The receive sides: 30, 29; 4; then their own fields. */
ZV_status mod_aal2_rx_common(const ModCh &ch, ZV_U32 m, ZV_U16 vpi, ZV_U16 vci, ZV_U8 intmode, ZV_U8 statmode)
{
    STEP(m & ZVI_ATM_MOD_INTERRUPT, mod_interrupt_mode(ch, intmode, false));
    STEP(m & ZVI_ATM_MOD_STATS, mod_statistics(ch, statmode, false));
    STEP(m & ZVI_ATM_MOD_VPI_VCI, mod_rx_vpi_vci(ch, vpi, vci, false));
    return ZV_OK;
}

ZV_status mod_aal2_cps_rx(const ModCh &ch, ZV_U32 m, const ZV_ch_aal2 &c)
{
    STEP(true, mod_aal2_rx_common(ch, m, c.vpi, c.vci, c.intmode, c.statmode));
    // The field holds the length minus one, so a 45-byte packet is stored as 44. Zero wraps to
    // 255, the same value as a length of 256.
    if (m & mod_bit(15))
        Aal2Byte12::max_sdu.update(ch.entry, static_cast<ZV_U8>(c.max_sdu - 1u));
    /* The parameter and the CID range are ORed in: the firmware's bits stay. */
    if (m & mod_bit(14))
        Aal2CpsWord28::store(ch.entry, Aal2CpsWord28::load(ch.entry) | c.rx_param);
    // The low CID takes the top byte of word 28 and the high CID the byte below it: 8 and 255 put
    // 0x08FF into the upper half when it was clear, with the parameter in the bits under them.
    if (m & mod_bit(13))
        Aal2CpsWord28::store(ch.entry, Aal2CpsWord28::load(ch.entry) | ZV_U32{c.cid_low} << 24);
    if (m & mod_bit(12))
        Aal2CpsWord28::store(ch.entry, Aal2CpsWord28::load(ch.entry) | ZV_U32{c.cid_high} << 16);
    if (m & mod_bit(11)) {
        // Two bits code the mode: mode 1 sets the first alone, mode 2 sets both, and any other
        // value clears both. Writing both each time keeps a change from mode 2 to 1 from leaving
        // the second bit behind.
        Aal2Control::rx_mode_1.update(ch.entry, c.rx_mode == 1 || c.rx_mode == 2 ? 1u : 0u);
        Aal2Control::rx_mode_2.update(ch.entry, c.rx_mode == 2 ? 1u : 0u);
    }
    return ZV_OK;
}

ZV_status mod_aal2_sssar_rx(const ModCh &ch, ZV_U32 m, const ZV_ch_aal2u_sssar &c)
{
    STEP(true, mod_aal2_rx_common(ch, m, c.vpi, c.vci, c.intmode, c.statmode));
    if (m & mod_bit(15))
        Aal2SssarSdu::max_sdu.update(ch.entry, static_cast<ZV_U8>(c.max_sdu - 1u));
    return ZV_OK;
}

ZV_status mod_aal2_sw_rx(const ModCh &ch, ZV_U32 m, const ZV_ch_aal2u_sw &c)
{
    STEP(true, mod_aal2_rx_common(ch, m, c.vpi, c.vci, c.intmode, c.statmode));
    if (m & mod_bit(15))
        Aal2Byte12::max_sdu.update(ch.entry, static_cast<ZV_U8>(c.max_sdu - 1u));
    if (m & mod_bit(13))
        Aal2Control::sw_flag.update(ch.entry, c.rx_flag & 1u);
    if (m & mod_bit(12))
        Aal2Byte4::value.update(ch.entry, c.rx_param2);
    if (m & mod_bit(11))
        Aal2SwParam::param.update(ch.entry, c.rx_param);
    return ZV_OK;
}

// Casts the config according to the channel's protocol, so the caller must pass the struct that
// belongs to it. The default branch is the switching kind: ZVI_AtmChannelModify calls this for the
// three AAL2 protocols alone.
ZV_status mod_aal2(const ModCh &ch, ZV_U32 m, const void *config)
{
    switch (ch.protocol) {
    case ZVI_ATM_PROTO_AAL2: {
        const auto &c = *static_cast<const ZV_ch_aal2 *>(config);
        return ch.tx ? mod_aal2_tx(ch, m, mod_aal2_tx_of(c, c.rx_tag)) : mod_aal2_cps_rx(ch, m, c);
    }
    case ZVI_ATM_PROTO_AAL2_SSSAR: {
        const auto &c = *static_cast<const ZV_ch_aal2u_sssar *>(config);
        // Splits the 16-bit tag high byte first, so 0x1234 fills header bytes 10 and 11 with 0x12
        // and 0x34.
        const ZV_U8 tag[2] = {static_cast<ZV_U8>(c.tx_tag >> 8), static_cast<ZV_U8>(c.tx_tag)};
        return ch.tx ? mod_aal2_tx(ch, m, mod_aal2_tx_of(c, tag)) : mod_aal2_sssar_rx(ch, m, c);
    }
    default: {
        const auto &c = *static_cast<const ZV_ch_aal2u_sw *>(config);
        return ch.tx ? mod_aal2_tx(ch, m, mod_aal2_tx_of(c, c.rx_tag)) : mod_aal2_sw_rx(ch, m, c);
    }
    }
}

/* Bit 29 of a switched receive channel: statistics, and its statistics
   extension entry, which changes only while the channel is disabled. */
ZV_status mod_atmsw_rx_statistics(const ModCh &ch, ZV_U8 value)
{
    ZVI_atm_channel &x = *ch.ctx;
    const bool wants = value == 2;
    // Only a change of need touches the extension entry: asking for value 2 again keeps the entry
    // already held, and moving between 0 and 1 is allowed on an enabled channel.
    if ((x.stat_ext != 0) != wants) {
        if (ch.record->state & ZVI_ATM_CH_ENABLED)
            return ZVI_ERROR(ZV_ERR_CH_MOD_NO_STATEXT_ONFLY);
        if (wants) {
            ZV_U16 n = 0;
            if (ZV_status s = ZVI_RsxtAllocate(ch.chip, &n); ZV_ERROR_P(s))
                return s;
            // Recorded only after the allocation succeeded. The context owns the extension entry
            // from here on, and x.rsxt is what the deallocation below gives back.
            x.rsxt = n, x.stat_ext = 1;
        } else {
            if (ZV_status s = ZVI_RsxtDeallocate(ch.chip, x.rsxt); ZV_ERROR_P(s))
                return s;
            x.rsxt = 0, x.stat_ext = 0;
        }
        // The extension index goes into the upper half of word 4 and the lower half stays: index 3
        // turns 0x00000010 into 0x00030010. The index is written before control bit 6 marks it as
        // in use.
        cpt::Word4::store(ch.entry, (cpt::Word4::load(ch.entry) & 0xFFFFu) | ZV_U32{x.rsxt} << 16);
        mod_set_control_bit(ch, mod_bit(6), wants);
    }
    mod_set_mode_bit(ch, kModStatsBit, value != 0);
    // The top byte of the protocol word keeps the raw value, so 2 leaves 0x02 there and the lower
    // 24 bits unchanged.
    x.protocol_word = (x.protocol_word & 0x00FFFFFFu) | ZV_U32{value} << 24;
    return ZV_OK;
}

// Writes a big-endian half-word at a byte offset of the channel's entry. The offset is not
// checked; callers pass constants that lie on half-word boundaries.
void mod_entry_half(const ModCh &ch, ZV_U32 byte, ZV_U16 value) { zvl_be_store16(ch.entry + byte, value); }

ZV_status mod_atmsw_rx(const ModCh &ch, ZV_U32 m, const ZV_ch_atmsw &c)
{
    STEP(m & ZVI_ATM_MOD_STATS, mod_atmsw_rx_statistics(ch, c.stats_mode));
    if (m & mod_bit(21))
        mod_entry_half(ch, 30, c.rx_value_b);
    // Shares half-word 30 with bit 21 above. If a command holds both bits, this later write is the
    // one that stays.
    if (m & mod_bit(20))
        mod_entry_half(ch, 30, c.rx_value_a);
    if (m & mod_bit(19))
        mod_entry_half(ch, 20, c.rx_value);
    if (m & mod_bit(23))
        mod_entry_half(ch, 28, static_cast<ZV_U16>(c.upc_table));
    if (m & mod_bit(18))
        mod_entry_half(ch, 22, c.cbm_limit);
    if (m & mod_bit(17))
        mod_set_mode_bit(ch, 0x0080, (c.rx_mode_bit & 1u) != 0);
    if (m & mod_bit(16))
        mod_set_mode_bit(ch, 0x8000, (c.police & 1u) != 0);
    if (m & mod_bit(8))
        mod_set_control_bit(ch, mod_bit(1), c.rx_bit1 == 1);
    STEP(m & ZVI_ATM_MOD_VPI_VCI, mod_rx_vpi_vci(ch, c.vpi, c.vci, true));
    if (m & mod_bit(14)) {
        // Bit 29 is cleared whatever the flag says. A command with bits 14 and 13 together
        // therefore passes the exclusion test below, because that test reads the entry after this
        // step.
        mod_set_control_bit(ch, mod_bit(29), false);
        mod_set_control_bit(ch, mod_bit(28), c.rx_policer_flag == 1);
    }
    if (m & mod_bit(13)) {
        /* Early packet discard and the hysteresis of bit 7 exclude each other. */
        if (cpt::Control::load(ch.entry) & mod_bit(29))
            return ZVI_ERROR(ZV_ERR_HYSTERESIS_AND_EPD_EXCLUSIVE);
        mod_set_control_bit(ch, mod_bit(7), (c.rx_word2 & 1u) != 0);
    }
    return ZV_OK;
}

ZV_status mod_atmsw_tx(const ModCh &ch, ZV_U32 m, const ZV_ch_atmsw &c)
{
    STEP(m & ZVI_ATM_MOD_INTERRUPT, mod_interrupt_mode(ch, c.interrupt_mode, false));
    STEP(m & ZVI_ATM_MOD_STATS, mod_statistics(ch, c.stats_mode, false));
    if (m & mod_bit(22)) {
        // This change is for unicast transmit channels on which control bit 28 is already set;
        // both conditions are checked before the entry is written.
        if (ch.ctx->atmsw.unicast != 1)
            return ZVI_ERROR(ZV_ERR_CH_MOD_INVALID_COMMAND);
        if (!(cpt::Control::load(ch.entry) & mod_bit(28)))
            return ZVI_ERROR(ZV_ERR_ATMSW_CBM_NOT_SET);
        mod_entry_half(ch, 20, c.tx_cbm_value);
        // The mode bit follows the value: zero both clears the half-word and switches the bit off,
        // so no separate flag is needed to disable it.
        mod_set_mode_bit(ch, 0x2000, c.tx_cbm_value != 0);
    }
    STEP(m & ZVI_ATM_MOD_EXT_HEADER, mod_ext_header(ch, c.ext_header));
    if (m & ZVI_ATM_MOD_SHAPING_ON_THE_FLY) {
        STEP(true, ZVI_AbrAssoChannelStatus(ch.handle, 1, nullptr, 0));
        STEP(true, mod_shaping(ch, c.shaping, c.shaping_type, 0, true));
        STEP(true, ZVI_AbrAssoChannelStatus(ch.handle, 0, c.shaping, c.shaping_type));
    }
    STEP(m & ZVI_ATM_MOD_VPI_VCI, mod_tx_vpi_vci(ch, c.vpi, c.vci));
    if (m & ZVI_ATM_MOD_SHAPING) {
        /* A multicast queue's channel may never deactivate itself: its ring has no end. */
        ZVI_atm_device *d = mod_atm_device(ch.chip, ch.ctx->device);
        if (!d)
            return ZVI_ERROR(ZV_ERR_DEVICE);
        STEP(true, ZVI_AtmShapingModify(ch.chip, d, ch.ctx, c.shaping, c.shaping_type, c.calendar_selector,
                                        ZVI_CPS_COMPUTED, ch.ctx->atmsw.unicast ? 0u : 1u, 0));
    }
    if (m & ZVI_ATM_MOD_TQ)
        return mod_tq(ch, c.tq, c.shaping);
    return ZV_OK;
}

#undef STEP

/* The UBR+ record's PCR component: its calendar selector and transmit queue. */
const ZV_atm_shaping_ubr_plus *mod_ubr_plus(ZV_U32 type, const void *record)
{
    // Null means "not UBR+" and also covers a UBR+ channel given no record, so callers need one
    // test before they read the PCR fields.
    return type == ZV_ATM_SHAPING_UBR_PLUS ? static_cast<const ZV_atm_shaping_ubr_plus *>(record) : nullptr;
}

} // namespace

extern "C" {

// Changes the pair of a receive channel without a config or a command mask; transmit handles are
// refused. It shares mod_rx_vpi_vci with the modify, so the duplicate check and the moving of the
// lookup entry are the same.
ZV_status ZVI_AtmRxVpiVciMove(ZV_handle channel, ZVI_atm_channel *context, ZV_U32 vpi, ZV_U32 vci)
{
    ModCh ch;
    if (ZV_status s = mod_channel_of(channel, context, ch); ZV_ERROR_P(s))
        return s;
    if (ch.tx)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // With false here the bypass VCI does not replace the VPI, so the caller's VPI is used as
    // given.
    return mod_rx_vpi_vci(ch, vpi, vci, false);
}

// Checks in order: the handle, the settling time after a disable, the mask against the protocol's
// set, and the config pointer. Only then does a worker write. The config type follows from the
// protocol in the handle, so the caller has to pass the matching struct. AAL1 leaves early and
// does its own mask handling.
ZV_status ZVI_AtmChannelModify(ZV_handle channel, ZVI_atm_channel *context, ZV_U32 command, void *config)
{
    ModCh ch;
    if (ZV_status s = mod_channel_of(channel, context, ch); ZV_ERROR_P(s))
        return s;
    /* The firmware may still touch a receive channel just disabled. */
    if (ZV_status s = ZVI_DelayTimestampCheck(ch.chip, ch.ctx->disable_time, ZVI_ATM_MODIFY_SETTLE); ZV_ERROR_P(s))
        return s;
    ZV_U32 accepted = 0;
    switch (ch.protocol) {
    case ZVI_ATM_PROTO_AAL0:
    case ZVI_ATM_PROTO_AAL0_PDU:
    case ZVI_ATM_PROTO_AAL0_GROUP:
        // AAL0 groups share the AAL0 receive set but have no transmit side, so the direction is
        // refused before a mask is chosen.
        if (ch.tx && ch.protocol == ZVI_ATM_PROTO_AAL0_GROUP)
            return ZVI_ERROR(ZV_ERR_AAL0_GROUP_FOR_RX_ONLY);
        accepted = ch.tx ? kModAal0Tx : kModAal0Rx;
        break;
    case ZVI_ATM_PROTO_AAL5:
        accepted = ch.tx ? kModAal5Tx : kModAal5Rx;
        break;
    case ZVI_ATM_PROTO_CELL_SWITCH:
        accepted = ch.tx ? kModSwTx : kModSwRx;
        break;
    case ZVI_ATM_PROTO_AAL2:
    case ZVI_ATM_PROTO_AAL2_SW:
        accepted = ch.tx ? kModAal2Tx : kModAal2Rx;
        break;
    case ZVI_ATM_PROTO_AAL2_SSSAR:
        accepted = ch.tx ? kModAal2Tx : kModAal2SssarRx;
        break;
    case ZVI_ATM_PROTO_AAL1:
        if (!config)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        // Returns straight away, so neither the mask check nor the host transmit update at the end
        // of this function applies to AAL1.
        return ZVI_Aal1ChannelModify(ch.chip, mod_atm_device(ch.chip, ch.ctx->device), ch.ctx, ch.tx ? 1u : 0u,
                                     ch.entry, ch.index, command, static_cast<ZV_ch_aal1 *>(config));
    default:
        /* Protocols without changes of their own take any mask and change nothing. */
        return ZV_OK;
    }
    // One foreign bit refuses the whole command before anything is written. Bit 27, for example,
    // is fine for AAL5 transmit but makes a receive command fail, even if its other bits are
    // valid.
    if (command & ~accepted)
        return ZVI_ERROR(ZV_ERR_CH_MOD_INVALID_COMMAND);
    /* A host AAL0 receive channel's word 0 is its ring's address, which the
       single-cell value would overwrite: the single-cell fields are an
       interworking channel's only. */
    const bool aal0 = ch.protocol == ZVI_ATM_PROTO_AAL0 || ch.protocol == ZVI_ATM_PROTO_AAL0_PDU ||
                      ch.protocol == ZVI_ATM_PROTO_AAL0_GROUP;
    if (aal0 && !ch.tx && !(ch.ctx->mode_word & ZVI_ATM_MW_IW) &&
        (command & (ZVI_ATM_MOD_AAL0_SINGLE_CELL | ZVI_ATM_MOD_AAL0_CELL_VALUE)))
        return ZVI_ERROR(ZV_ERR_CH_MOD_INVALID_COMMAND);
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZV_status s;
    if (ch.protocol == ZVI_ATM_PROTO_AAL5) {
        const auto &c = *static_cast<const ZV_ch_aal5 *>(config);
        s = ch.tx ? mod_aal5_tx(ch, command, c) : mod_aal5_rx(ch, command, c);
    } else if (ch.protocol == ZVI_ATM_PROTO_AAL2 || ch.protocol == ZVI_ATM_PROTO_AAL2_SSSAR ||
               ch.protocol == ZVI_ATM_PROTO_AAL2_SW) {
        s = mod_aal2(ch, command, config);
    } else if (ch.protocol == ZVI_ATM_PROTO_CELL_SWITCH) {
        const auto &c = *static_cast<const ZV_ch_atmsw *>(config);
        s = ch.tx ? mod_atmsw_tx(ch, command, c) : mod_atmsw_rx(ch, command, c);
    } else {
        const auto &c = *static_cast<const ZV_ch_aal0 *>(config);
        s = ch.tx ? mod_aal0_tx(ch, command, c) : mod_aal0_rx(ch, command, c);
    }
    /* A shaping change may switch auto-deactivation: the send's kick follows. */
    if (ch.tx)
        ZVI_AtmChannelHostTxSet(ch.record, ch.ctx, ch.ctx->ftd != 0 ? 1u : 0u);
    // The worker's error is returned only after the host transmit state has been refreshed,
    // because steps before the failing one may already have changed the shaping.
    return s;
}

// Gives a channel new parameters within its present shaping type and picks the place that holds
// them: the shared block for a multi-queue member, the FTD on a packet-scheduled device, otherwise
// each CTD in the channel's list. A null record is allowed for the unshaped type alone.
ZV_status ZVI_AtmShapingModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_atm_channel *context, const void *mod_shaping,
                               ZV_U32 type, ZV_U32 selector, ZV_U32 cps_mode, ZV_U32 no_auto_deactivate,
                               ZV_U32 on_the_fly)
{
    if (!device || !context)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    // The type cannot change here; the record must match the type kept in the protocol word. This
    // also protects the casts further on, which read the record according to that type.
    if (type != (context->protocol_word & ZVI_ATM_PW_SHAPING))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (type != ZV_ATM_SHAPING_UNSHAPED && !mod_shaping)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // Overrides the caller's choice, so a change on a running channel does not alter its
    // cells-per-slot setting.
    if (on_the_fly)
        cps_mode = ZVI_CPS_KEEP;
    const ZV_atm_shaping_ubr_plus *ubr = mod_ubr_plus(type, mod_shaping);
    // Selectors are stored before the CTDs are written because the loop below reads them back from
    // the context. An on-the-fly change skips this and so reuses the calendars the channel already
    // has.
    if (!on_the_fly) {
        context->calendar_selector = static_cast<ZV_U8>(selector);
        if (ubr)
            context->ubr_second_selector = ubr->pcr_calendar_selector;
    }
    const bool packet = device->shaping_mode == ZVI_ATM_SHAPING_PACKET;
    /* A multi-queue member's CTDs are its block's: they change for every
       channel of the block, and the block records the new shaping. */
    if (context->mq) {
        if (packet)
            return ZVI_ERROR(ZV_ERR_MQ_NOT_SUPPORTED);
        return ZVI_AtmMqShapingModify(chip, device, context, mod_shaping, type, cps_mode, no_auto_deactivate,
                                      on_the_fly);
    }
    /* Packet-scheduled devices shape through the channel's FTD, which has no on-the-fly form. */
    if (packet) {
        if (on_the_fly)
            return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
        const zvi::ChipContext cc = zvi::ChipContext::of(chip);
        ZVI_channel_record *record = cc.find<zvi::slot::TxChannel>(zvi::handle_index(context->handle));
        return ZVI_AtmChannelFtdShapingModify(chip, device, record, context, mod_shaping, type, selector);
    }
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZVI_scheduler *scheduler = zvi::find<zvi::slot::Scheduler>(chip);
    bool first = true;
    for (const ZVI_atm_desc_node *n = context->ctd_list; n; n = n->next, first = false) {
        // For UBR+ the first CTD in the list is the PCR component with its own calendar; the CTDs
        // after it use the channel's main selector. The list order is therefore part of the layout
        // and must be kept.
        const ZV_U32 sel = first && ubr ? ZV_U32{context->ubr_second_selector} : ZV_U32{context->calendar_selector};
        const ZV_U32 second = (first && ubr) || type == ZV_ATM_SHAPING_HI_SPEED ? 1u : 0u;
        if (ZV_status s = ZVI_CtdModify(chip, device, scheduler, mod_ctd_host(atm, n), type, mod_shaping, sel, second,
                                        on_the_fly, cps_mode, no_auto_deactivate, &context->mode_word,
                                        &context->ctd_sched_word);
            ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// Recomputes one CTD. The new values are first worked out in locals, and every refusal comes
// before the first store, so an error leaves the CTD, mode_word and sched_word as they were.
// mode_word and sched_word are both input and output, which carries their state from one CTD of a
// channel to the next.
ZV_status ZVI_CtdModify(ZV_U32 chip, ZVI_atm_device *device, const ZVI_scheduler *scheduler, uintptr_t ctd_at,
                        ZV_U32 type, const void *mod_shaping, ZV_U32 selector, ZV_U32 second, ZV_U32 on_the_fly,
                        ZV_U32 cps_mode, ZV_U32 no_auto_deactivate, ZV_U16 *mode_word, ZV_U32 *sched_word)
{
    (void)device;
    if (!ctd_at || !mode_word || !sched_word)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U16 old = static_cast<ZV_U16>(ctd::Queue::flags.load(ctd_at));
    // A full change starts with the shaping flags cleared so that old ones cannot linger; an
    // on-the-fly change starts from the current flags, which makes the comparison further down
    // meaningful.
    ZV_U16 flags = on_the_fly ? old : static_cast<ZV_U16>(old & ~kModCtdShapingFlags);
    ZV_U32 wheel = 0, wheel2 = 0;
    if (ZV_status s = ZVI_MapAtmChToCw(chip, &wheel, &wheel2, selector); ZV_ERROR_P(s))
        return s;
    ZV_U32 rate_word = 0, burst = *sched_word;
    ZV_U16 pcr = 0, scr = 0, exponent = 0, limit_high = 0, cdvt = 0xFFFFu, mode = *mode_word;
    if (ZV_status s = ZVI_CalcAtmShapingParams(scheduler, wheel, type, mod_shaping, wheel2, cps_mode, &flags, &rate_word,
                                               static_cast<ZV_U8>(no_auto_deactivate), second, &pcr, &scr,
                                               &exponent, &limit_high, &cdvt, &mode, &burst);
        ZV_ERROR_P(s))
        return s;
    if (on_the_fly) {
        // The XOR leaves the bits that differ. If the calculation turned flag bit 0 on, for
        // instance, the result meets the mask 0x0B47 and the change is refused, with the CTD still
        // unwritten.
        if ((flags ^ old) & kModCtdClassFlags)
            return ZVI_ERROR(ZV_ERR_ILLEGAL_DYNAMIC_SHAPING_CHANGE);
    } else {
        ctd::Queue::flags.update(ctd_at, flags);
        // The wheel uses the low two bits of the queue field and the queue number above them
        // stays: 0x0124 with wheel 3 becomes 0x0127.
        ctd::Queue::queue.update(ctd_at, (ctd::Queue::queue.load(ctd_at) & ~3u) | (wheel & 3u));
    }
    ctd::Increments::store(ctd_at, ctd::Increments::pack(ctd::Increments::pcr(pcr), ctd::Increments::scr(scr)));
    /* The host's own disable request survives a new rate. */
    const ZV_U32 request = ctd::Rate::load(ctd_at) & ctd::Rate::disable_request.mask();
    // The request bit in the computed rate word is masked out first, so the CTD's own bit alone
    // decides whether a disable is pending.
    ctd::Rate::store(ctd_at, (rate_word & ~ctd::Rate::disable_request.mask()) | request);
    const ZV_U32 kept = (ctd::Limits::load(ctd_at) >> 16) & kModCtdMarkBits;
    // Packs the mark in bits 14-15, the exponent in bits 10-13 and the high limit in bits 0-9.
    // Exponent 5 and limit 0x123 give 0x1523, or 0xD523 with both mark bits set. Dropping the kept
    // bits would lose the multi-queue mark.
    zvl_be_store16(ctd_at + ctd::Limits::offset, static_cast<ZV_U16>(kept | (exponent & 0xFu) << 10 | (limit_high & 0x3FFu)));
    ctd::Limits::cdvt.update(ctd_at, cdvt);
    *mode_word = mode;
    *sched_word = burst;
    return ZV_OK;
}

// Rewrites the shaping values in the channel's queue descriptor (QTD). The wheel mapping and the
// calculation run first and may fail; the stores come after them, so a refused record leaves the
// descriptor unchanged.
ZV_status ZVI_AtmMQShapingModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_atm_channel *context,
                                 const ZV_atm_mq_shaping_pcr *record)
{
    (void)device;
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!context || !record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (!context->qtd || !atm->qtd.host_offset)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 wheel = 0, wheel2 = 0;
    if (ZV_status s = ZVI_MapMqShapedChToCw(chip, &wheel, &wheel2, record->wheel_selector); ZV_ERROR_P(s))
        return s;
    ZV_U8 fraction = 0;
    ZV_U16 increment = 0, limit = 0;
    if (ZV_status s = ZVI_CalcQtdShapingParams(zvi::find<zvi::slot::MqScheduler>(chip), wheel, 0, record, wheel2,
                                               &fraction, &increment, &limit);
        ZV_ERROR_P(s))
        return s;
    // These two protocols have one part per queue in the descriptor, so queue 2 starts two part
    // sizes in. Other protocols use the values at the start of the descriptor.
    const bool cells = context->protocol == ZVI_ATM_PROTO_AAL0 || context->protocol == ZVI_ATM_PROTO_AAL5;
    const uintptr_t qtd =
        atm->qtd.host_offset + context->qtd->offset + (cells ? ZVI_ATM_QTD_PART_BYTES * uintptr_t{context->mq_queue} : 0u);
    zvl_be_store8(qtd + 15, fraction);
    zvl_be_store16(qtd + 16, increment);
    zvl_be_store16(qtd + 18, limit);
    if (auto *all = static_cast<ZVI_atm_channels *>(atm->ch_params))
        all->params.mq_shaping = record;
    return ZV_OK;
}

// Moves a channel to another transmit queue of its device, through the FTD on packet-scheduled
// devices and CTD by CTD otherwise. The context's queue number is set after the descriptors took
// the change, so an error does not leave it naming a queue that was refused.
ZV_status ZVI_AtmTqModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_atm_channel *context, ZV_U32 mod_tq,
                          const void *mod_shaping)
{
    if (!device || !context)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_atm_shaping_ubr_plus *ubr = mod_ubr_plus(context->protocol_word & ZVI_ATM_PW_SHAPING, mod_shaping);
    if (device->shaping_mode == ZVI_ATM_SHAPING_PACKET) {
        /* A multi-priority device's channel sits in the slot of its TQ in
           the shared block: another TQ would name another channel's slot. */
        if (context->ftd_shared && mod_tq != context->tq)
            return ZVI_ERROR(ZV_ERR_BAD_TRANSMIT_QUEUE);
        ZVI_channel_record *record = zvi::find<zvi::slot::TxChannel>(chip, zvi::handle_index(context->handle));
        /* Without a new UBR+ record the second FTD keeps its TQ. */
        const ZV_U8 second = ubr ? ubr->pcr_tq_index : context->ubr_second_tq;
        if (ZV_status s = ZVI_AtmChannelFtdTqModify(chip, device, record, context, mod_tq, second); ZV_ERROR_P(s))
            return s;
        context->tq = static_cast<ZV_U8>(mod_tq);
        context->ubr_second_tq = second;
        return ZV_OK;
    }
    bool first = true;
    for (const ZVI_atm_desc_node *n = context->ctd_list; n; n = n->next, first = false) {
        // The first CTD of a UBR+ channel takes the queue named in the record, and the CTDs behind
        // it take the requested one, matching the list order used in ZVI_AtmShapingModify.
        const ZV_U32 queue = first && ubr ? ZV_U32{ubr->pcr_tq_index} : mod_tq;
        if (ZV_status s = ZVI_AtmTqReassign(device, context->hier_group, mod_ctd_host(atm, n), queue, 0); ZV_ERROR_P(s))
            return s;
    }
    context->tq = static_cast<ZV_U8>(mod_tq);
    return ZV_OK;
}

// Points one CTD at a queue of the given device. The device may differ from the one the CTD served
// before, which is how ZVI_AtmChannelMove uses it. ZVI_TqIndexFind turns the queue number into the
// descriptor's queue and flag values.
ZV_status ZVI_AtmTqReassign(ZVI_atm_device *device, ZV_U32 hier_group, uintptr_t ctd_at, ZV_U32 mod_tq, ZV_U32 second)
{
    if (!device || !ctd_at)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 chip = zvi::handle_chip(device->head.device.handle);
    ZV_U16 flags = static_cast<ZV_U16>(ctd::Queue::flags.load(ctd_at) & kModCtdTqFlags);
    // Keeps just the calendar wheel in the low two bits; the old queue number is dropped, as it
    // would be wrong for the new queue.
    ZV_U16 queue = static_cast<ZV_U16>(ctd::Queue::queue.load(ctd_at) & 3u);
    if (ZV_status s = ZVI_TqIndexFind(chip, device, mod_tq, hier_group, second, &flags, &queue); ZV_ERROR_P(s))
        return s;
    // Queue and flags are packed and stored as one word, so the CTD does not pass through a state
    // with the new queue and the old flags. A failed lookup returns before this store.
    ctd::Queue::store(ctd_at, ctd::Queue::pack(ctd::Queue::queue(queue), ctd::Queue::flags(flags)));
    return ZV_OK;
}

// Hands a transmit channel to another ATM device on the same chip: check, disable, re-aim the
// descriptors at the new device's queues, then switch the ownership. The channel keeps its queue
// number, which is looked up anew on the target. The caller has to enable it again afterwards.
ZV_status ZVI_AtmChannelMove(ZV_handle device, ZV_handle channel, ZVI_atm_channel *context)
{
    ModCh ch;
    if (ZV_status s = mod_channel_of(channel, context, ch); ZV_ERROR_P(s))
        return s;
    if (!ch.tx)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    if (zvi::handle_class(device) != ZVI_HANDLE_DEVICE || zvi::handle_chip(device) != ch.chip)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    ZVI_atm_device *to = mod_atm_device(ch.chip, device);
    if (!to)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    /* A channel keeps the descriptors it was made with: FTDs move only
       between packet-scheduled devices, CTDs only between ATM-scheduled
       ones; a multi-priority device's slot stays in its device's block. */
    const bool packet = to->shaping_mode == ZVI_ATM_SHAPING_PACKET;
    // The first test compares the target's kind with the descriptors held: a CTD channel has no
    // FTD, so a packet-scheduled target gives true against false and is refused. All these tests
    // run before the disable, so a refused move does not stop the channel.
    if (packet != (ch.ctx->ftd != 0) || ch.ctx->ftd_shared || (packet && to->multi_priority_ftd))
        return ZVI_ERROR(ZV_ERR_DEVICE);
    /* The channel stays disabled after the move. */
    if (ZV_status s = ZVI_AtmIssueBruteForceChannelDisable(channel, ch.ctx); ZV_ERROR_P(s))
        return s;
    // An error in either branch returns before the context, the record and the device lists
    // change, so the channel still belongs to its old device then, though it is already disabled.
    if (packet) {
        if (ZV_status s = ZVI_AtmChannelFtdTqModify(ch.chip, to, ch.record, ch.ctx, ch.ctx->tq,
                                                    ch.ctx->ubr_second_tq);
            ZV_ERROR_P(s))
            return s;
    } else {
        for (const ZVI_atm_desc_node *n = ch.ctx->ctd_list; n; n = n->next)
            if (ZV_status s = ZVI_AtmTqReassign(to, ch.ctx->hier_group, mod_ctd_host(ch.atm, n), ch.ctx->tq, 0);
                ZV_ERROR_P(s))
                return s;
    }
    // Saved before the context is overwritten, because the old device's list is updated last and
    // needs this handle.
    const ZV_handle from = ch.ctx->device;
    ch.ctx->device = device;
    ch.record->device = device;
    // The 18-bit port field in the state word must follow the new device. The old field is cleared
    // before the new id is ORed in, otherwise bits of both ids would mix; the other state bits
    // stay.
    ch.record->state = (ch.record->state & ~(0x3FFFFu << ZVI_CH_STATE_DEVICE_SHIFT)) |
                       (ZVI_AtmChannelPortId(to) & 0x3FFFFu) << ZVI_CH_STATE_DEVICE_SHIFT;
    (void)ZVI_DeviceUnassignChannel(from, channel);
    // The channel leaves the old device's list before it joins the new one. The result of leaving
    // is ignored, so the caller gets the outcome of the assignment.
    return ZVI_DeviceAssignChannel(device, channel);
}

} // extern "C"
