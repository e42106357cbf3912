// ABR channels: records and chip tables, create, connect, enable, disable,
// modify, delete, statistics, the channel's rate and the shaping-modify hook.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_abr"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_abr.h"

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sched.h"
#include "core/system/zvi_services.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_mq.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "zvl_platform.h"

namespace cpt = zvi::atm_cpt;

namespace {

// Both entry tables are allocated from this virtual bus, and abr_atomic_bit translates the same
// number into the memory bus for its atomic commands. The two uses must stay in step.
constexpr ZV_U32 kAbrVbusTables = 13;
// Slots where ZVI_AbrChannelsCommit publishes the three table bases. An ordinary lookup group uses
// 32 * ta_group + 30, so ta_group 1 gives slot 62 for receive, 61 for transmit and 63 for
// statistics. The TDM lookup uses the fixed slot 94 with the same neighbours, 93 and 95.
constexpr ZV_U32 kAbrTaSlotTdm = 94, kAbrTaSlotOffset = 30;
// Stands in the partner index field of both entry kinds from create until connect writes a real
// index there.
constexpr ZV_U32 kAbrNoIndex = 0xFFFFu;
constexpr ZV_U16 kAbrTxEnabled = 0x4000;    /* the transmit entry's u16 at 8 */
// Set while the buffer queue address at offset 40 is zero for an AAL5 side; ZVI_ConnectBufferQueue
// writes flag and address together so that they agree.
constexpr ZV_U16 kAbrTxNoQueue = 0x1000;
// Kept in the transmit entry's word 36 while a switch-type pair is not running. The caller's own
// word waits in the record's switch_word until enable.
constexpr ZV_U32 kAbrSwitchDisabled = 0x7FFFFFFFu;
constexpr ZV_U32 kTcptAbrSwitch = 1u << 27;
constexpr ZV_U32 kRcptCbm = 1u << 27;
// Mode nibble values: 0x5 and 0xF are what disable puts back for AAL5 and for cell switching, and
// 0x6 is what enable writes.
constexpr ZV_U32 kAbrModeAal5 = 0x5, kAbrModeAbr = 0x6, kAbrModeSwitch = 0xF;
// Receive modify accepts bits 24 to 28; a flag word with another bit set is refused before
// anything changes.
constexpr ZV_U32 kAbrRxMods = 0x1F000000u;
// Transmit modify refuses bits 0 to 16, 26, 30 and 31. A single refused bit fails the whole call,
// even when the others are valid.
constexpr ZV_U32 kAbrTxRefused = 0xC401FFFFu;
constexpr ZV_U32 kAbrSuspendUs = 100;

/* Receive entry. */
struct AbrRxWord : zvl::Reg<AbrRxWord, 0x8> {
    static constexpr Field byte_1{24, 8};
    static constexpr Field on{23, 1};
    static constexpr Field sd{22, 1};
    // Stays 0 at create and is set at connect, because it mirrors the switching flag of the
    // transmit partner, which is unknown until then.
    static constexpr Field switching{21, 1};
    static constexpr Field byte_2{19, 1};
    static constexpr Field aal5{18, 1};
    static constexpr Field byte_3{17, 1};
    static constexpr Field byte_4{8, 8};
    static constexpr Field ctd_bus{0, 8};
};
struct AbrRxRate : zvl::Reg<AbrRxRate, 0xC> {
    // The transmit partner's rate shifted right by this side's shift, in the 16-bit rate format.
    // It depends on both sides, so connect, receive modify and transmit modify all have to refresh
    // it.
    static constexpr Field rate{16, 16};
    static constexpr Field tx_index{0, 16};
};

/* A receive channel's L2IWT entry (16 bytes per receive channel). */
constexpr ZV_U32 kL2iwtBytes = 16, kFiwtBytes = 64;
constexpr ZV_U32 kL2iwtFlowAgg = 4;
struct L2iwtHead : zvl::Reg<L2iwtHead, 0x0> {
    static constexpr Field kind{24, 4};           /* 4: forwards to a flow aggregation */
};
struct L2iwtTarget : zvl::Reg<L2iwtTarget, 0x4> {
    static constexpr Field aggregation{16, 16};   /* the aggregation's FIWT index */
};

// Null both without an ATM record and before ZVI_SysAbrChannelsCommit has attached the pool.
// Callers either test it or pass it to abr_record_of, which accepts null.
ZVI_abr_pool *abr_pool_of(ZV_U32 chip)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    return atm ? static_cast<ZVI_abr_pool *>(atm->abr) : nullptr;
}

// The index for these three helpers is the record's channel_index, not the record number inside an
// ABR handle. Mixing the two would address another channel's entry. For a multi-queue block the
// channel_index is that of the block's first channel.
uintptr_t abr_rx_entry(const ZVI_abr_pool &p, ZV_U32 i) { return p.rx.host + uintptr_t{i} * ZVI_ABR_RX_ENTRY_BYTES; }
uintptr_t abr_tx_entry(const ZVI_abr_pool &p, ZV_U32 i) { return p.tx.host + uintptr_t{i} * ZVI_ABR_TX_ENTRY_BYTES; }
// One statistics entry serves both directions of a channel index: the transmit counters start at
// byte 0 and the receive counters at byte 32.
uintptr_t abr_stats_entry(const ZVI_abr_pool &p, ZV_U32 i) { return p.stats.host + uintptr_t{i} * ZVI_ABR_STATS_BYTES; }

bool abr_class(ZV_handle h) { return zvi::handle_class(h) == ZVI_HANDLE_ABR_RX || zvi::handle_class(h) == ZVI_HANDLE_ABR_TX; }

/* The record a handle names: bounded to the table and in use (a deleted
   handle never reaches a record that may be another's now). */
ZVI_abr_record *abr_record_of(ZVI_abr_pool *p, ZV_handle h)
{
    const ZV_U32 i = zvi::handle_index(h);
    if (!p || !p->record || i >= p->count || !p->record[i].in_use)
        return nullptr;
    return &p->record[i];
}

// Appends the record to the tail while create takes from the head, so a freed record is reused as
// late as possible. With 3 and 4 free, giving back 1 makes the list 3, 4, 1 and the next create
// still gets 3.
void abr_give_back(ZVI_abr_pool &p, ZV_U32 i)
{
    ZVI_abr_record &r = p.record[i];
    r.in_use = 0;
    r.next = ZVI_ABR_END;
    // With an empty list there is no tail record to link from, so the head must be set as well.
    // Create keeps this test valid by resetting the tail when it takes the last record.
    if (p.tail != ZVI_ABR_END)
        p.record[p.tail].next = i;
    else
        p.head = i;
    p.tail = i;
}

/* Milliseconds in the firmware's time units. */
ZV_status abr_time_units(ZV_U32 chip, ZV_U32 ms, ZV_U16 *out)
{
    // The result is in units of 65536 clock ticks. At 1,000,000 ticks a second there are 1000
    // ticks in a millisecond, so 500 ms gives 500000 >> 16 = 7, and anything up to 65 ms rounds
    // down to 0.
    ZV_U32 clock = 0;
    if (ZV_status s = ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), &clock); ZV_ERROR_P(s))
        return s;
    const uint64_t product = uint64_t{ms} * (clock / 1000u);
    // This bound keeps the shifted result at 0x7FFF or less, so the cast to 16 bits loses nothing.
    if (product > 0x7FFFFFFFu)
        return ZVI_ERROR(ZV_ERR_ABR_VAL_TOO_HIGH);
    *out = static_cast<ZV_U16>(product >> 16);
    return ZV_OK;
}

// Accepts the powers of two from 2 to 256. The lower bound matters to the callers: they store log2
// - 1 in a nibble, which runs from 0 for 2 to 7 for 256 and would underflow for 1.
bool abr_nrm_ok(ZV_U32 nrm) { return nrm >= 2 && nrm <= 256 && (nrm & (nrm - 1)) == 0; }
// Rounds down: 32 gives 5, and both 0 and 1 give 0.
ZV_U32 abr_log2_of(ZV_U32 v)
{
    ZV_U32 n = 0;
    while (v > 1)
        v >>= 1, n++;
    return n;
}

/* The channel's calendar wheel: slot, minimum and maximum rates. */
struct AbrWheel {
    // The zero defaults let a caller skip the lookup when it needs no wheel limits, as
    // abr_tx_modify does unless a rate changes.
    ZV_U32 slot = 0, minimum = 0, maximum = 0;
};
// Resolves the channel's calendar_selector to a wheel, then asks the scheduler for that wheel's
// slot rate and for its rate limits. An error ends the sequence at once, so w is complete only
// when the call succeeds.
ZV_status ZVI_FindSchedParams(ZV_U32 chip, const ZVI_atm_channel &ctx, AbrWheel &w)
{
    ZV_U32 wheel = 0, wheel2 = 0;
    if (ZV_status s = ZVI_MapAtmChToCw(chip, &wheel, &wheel2, ctx.calendar_selector); ZV_ERROR_P(s))
        return s;
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    ZV_U64 fine = 0;
    ZV_U32 slots = 0;
    if (ZV_status st = ZVI_FindSchedRate(s, wheel, ZVI_CW_KIND_ATM, &w.slot, &fine, &slots); ZV_ERROR_P(st))
        return st;
    return ZVI_FindMinMaxRate(s, wheel, ZVI_CW_KIND_ATM, &w.minimum, &w.maximum);
}

/* The slot rate of the channel's calendar wheel. */
ZV_status ZVI_GetCwRate(ZV_U32 chip, const ZVI_atm_channel &ctx, ZV_U32 *slot_rate)
{
    AbrWheel w;
    const ZV_status s = ZVI_FindSchedParams(chip, ctx, w);
    *slot_rate = w.slot;
    return s;
}

// Host address of the first descriptor in the channel's CTD list, or 0 when there is no ATM record
// or no list. A non-zero result therefore also proves that ctx.ctd_list may be dereferenced, which
// the create functions rely on when they store its offset.
uintptr_t abr_main_ctd(ZV_U32 chip, const ZVI_atm_channel &ctx)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    return atm && ctx.ctd_list ? atm->ctd[ZVI_ATM_CTD_32].host_offset + ctx.ctd_list->offset : 0u;
}

ZV_status ZVI_AbrCreateTcpt(ZV_U32 chip, ZVI_abr_pool &p, ZVI_abr_record &r, const ZVI_atm_channel &ctx, const ZV_tx_abr_sd &c)
{
    // Builds the source-destination transmit entry. All checks come before the first write to the
    // record's rates or to the chip entry, so a refused configuration leaves the entry as it was.
    // Connect later fills the partner index at offset 32 and the queue address at offset 40, and
    // enable sets its flag at offset 8.
    AbrWheel w;
    if (ZV_status s = ZVI_FindSchedParams(chip, ctx, w); ZV_ERROR_P(s))
        return s;
    if (!abr_nrm_ok(c.nrm))
        return ZVI_ERROR(ZV_ERR_ABR_NRM_VALUE);
    if (c.pcr > w.maximum)
        return ZVI_ERROR(ZV_ERR_ABR_PCR_VALUE_HIGHER_THAN_CW);
    if (c.mcr < w.minimum)
        return ZVI_ERROR(ZV_ERR_ABR_MCR_VALUE_LOWER_THAN_CW);
    // Called for its status alone: it runs the scheduler's rate conversion on the lowest rate, so
    // one that cannot be converted is refused here.
    if (ZV_status s = ZVI_GetCtdMlValue(chip, &ctx, c.mcr); ZV_ERROR_P(s))
        return s;
    if (c.mcr > c.pcr)
        return ZVI_ERROR(ZV_ERR_ABR_MCR_VALUE_HIGHER_THAN_PCR);
    ZV_U16 t28 = 0, t36 = 0;
    if (ZV_status s = abr_time_units(chip, c.time_28, &t28); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = abr_time_units(chip, c.time_36, &t36); ZV_ERROR_P(s))
        return s;
    const uintptr_t ctd = abr_main_ctd(chip, ctx);
    if (!ctd)
        return ZVI_ERROR(ZV_ERR_CTD);
    r.initial_rate = c.initial_rate;
    r.rate = c.pcr;
    // The low three bits of the descriptor's halfword at 6 hold a count minus one, giving 1 to 8.
    // It scales the slot rate stored at offset 16: slot rate 1000 with bits of 3 gives 4000.
    const ZV_U32 cps = (zvl_be_load16(ctd + 6) & 7u) + 1u;
    const uintptr_t e = abr_tx_entry(p, r.channel_index);
    (void)ZVI_memclr(e, ZVI_ABR_TX_ENTRY_BYTES);
    zvl_be_store16(e + 2, c.nrm);
    // Offset 10 is the current rate: it starts from the channel's saved rate,
    // ZVI_AbrAssoChannelStatus rewrites it after a shaping change, and ZVI_GetAcrValue reads it
    // back.
    zvl_be_store16(e + 10, ZVI_Int2AbrFloat(ctx.saved_rate));
    zvl_be_store16(e + 12, ZVI_Int2AbrFloat(c.mcr));
    zvl_be_store16(e + 14, ZVI_Int2AbrFloat(c.pcr));
    zvl_be_store16(e + 16, ZVI_Int2AbrFloat(w.slot * cps));
    zvl_be_store8(e + 18, c.byte_32);
    // From the top, the bits are 0x80 fixed, 0x40 flag_40, 0x20 switching, 0x10 flag_24, 0x08
    // flag_25, 0x04 for AAL5 and 0x02 for shaping other than CBR. An AAL5 channel with CBR and no
    // flags gets 0x84; with VBR and flag_24 it gets 0x96. abr_tx_modify patches 0x40, 0x10 and
    // 0x08 by mask, so positions must match there.
    zvl_be_store8(e + 19, static_cast<ZV_U8>(0x80u | (c.flag_40 & 1u) << 6 | (r.switching & 1u) << 5 |
                                              (c.flag_24 & 1u) << 4 | (c.flag_25 & 1u) << 3 |
                                              (ctx.protocol == ZVI_ATM_PROTO_AAL5 ? 4u : 0u) |
                                              (r.shaping_type != ZV_ATM_SHAPING_CBR ? 2u : 0u)));
    // An nrm of 32 has log2 5, so the high nibble becomes 4 and the byte 0x40. Modify must rewrite
    // this byte together with the halfword at offset 2.
    zvl_be_store8(e + 20, static_cast<ZV_U8>((abr_log2_of(c.nrm) - 1u) << 4));
    zvl_be_store16(e + 22, t28);
    zvl_be_store32(e + 24, c.word_12);
    zvl_be_store16(e + 28, ZVI_Int2AbrFloat(c.initial_rate));
    zvl_be_store16(e + 30, t36);
    zvl_be_store16(e + 32, kAbrNoIndex);
    // The word at 36 has two uses: here it carries word_4, while for a switch-type record it is
    // the switch word that enable and disable exchange.
    zvl_be_store32(e + 36, c.word_4);
    zvl_be_store32(e + 44, ctx.ctd_list->offset);
    return ZV_OK;
}

/* The transmit entry of switch behaviour (cell switching only): the channel's
   rate and wheel, the switch word held back until the pair is enabled. */
ZV_status abr_tx_create_sw(ZV_U32 chip, ZVI_abr_pool &p, ZVI_abr_record &r, const ZVI_atm_channel &ctx,
                           const ZV_tx_abr_sw &c)
{
    AbrWheel w;
    if (ZV_status s = ZVI_FindSchedParams(chip, ctx, w); ZV_ERROR_P(s))
        return s;
    const uintptr_t ctd = abr_main_ctd(chip, ctx);
    if (!ctd)
        return ZVI_ERROR(ZV_ERR_CTD);
    // The record keeps the caller's word because the entry below receives the disabled value;
    // abr_enable_pair copies it into the entry later.
    r.switch_word = c.switch_word;
    const ZV_U32 cps = (zvl_be_load16(ctd + 6) & 7u) + 1u;
    const uintptr_t e = abr_tx_entry(p, r.channel_index);
    (void)ZVI_memclr(e, ZVI_ABR_TX_ENTRY_BYTES);
    zvl_be_store16(e + 10, ZVI_Int2AbrFloat(ctx.saved_rate));
    zvl_be_store16(e + 16, ZVI_Int2AbrFloat(w.slot * cps));
    zvl_be_store8(e + 19, static_cast<ZV_U8>(0x80u | (r.switching & 1u) << 5 |
                                              (r.shaping_type != ZV_ATM_SHAPING_CBR ? 2u : 0u)));
    zvl_be_store16(e + 32, kAbrNoIndex);
    zvl_be_store32(e + 36, kAbrSwitchDisabled);
    zvl_be_store32(e + 44, ctx.ctd_list->offset);
    return ZV_OK;
}

/* Bit 27 of word 2 of a cell-switching channel's TCPT entry: the firmware's
   switch-behaviour ABR on the channel. */
void abr_tcpt_switch(ZV_U32 chip, ZV_U32 index, bool on)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !atm->tcpt.host)
        return;
    const uintptr_t e = atm->tcpt.host + uintptr_t{index} * cpt::kEntryBytes;
    const ZV_U32 w = cpt::Control::load(e);
    cpt::Control::store(e, on ? (w | kTcptAbrSwitch) : (w & ~kTcptAbrSwitch));
}

// c is null for the switch type. The configurable fields and the record's shift then stay 0, since
// the entry was cleared and create handed in a fresh record.
void abr_rx_create(ZV_U32 chip, ZVI_abr_pool &p, ZVI_abr_record &r, const ZVI_atm_channel &ctx, const ZV_rx_abr_sd *c)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const uintptr_t e = abr_rx_entry(p, r.channel_index);
    (void)ZVI_memclr(e, ZVI_ABR_RX_ENTRY_BYTES);
    ZV_U32 word = AbrRxWord::pack(AbrRxWord::on(1), AbrRxWord::sd(r.type == ZV_ABR_SOURCE_DESTINATION ? 1u : 0u),
                               AbrRxWord::aal5(ctx.protocol == ZVI_ATM_PROTO_AAL5 ? 1u : 0u),
                               AbrRxWord::ctd_bus(atm ? atm->ctd_bus : 0u));
    if (c) {
        r.shift = c->shift;
        word |= AbrRxWord::pack(AbrRxWord::byte_1(c->byte_1), AbrRxWord::byte_2(c->byte_2 & 1u), AbrRxWord::byte_3(c->byte_3 & 1u),
                             AbrRxWord::byte_4(c->byte_4));
    }
    AbrRxWord::store(e, word);
    // The rate cannot be computed yet because it derives from the transmit partner, so it stays 0
    // until connect.
    AbrRxRate::store(e, AbrRxRate::pack(AbrRxRate::rate(0), AbrRxRate::tx_index(kAbrNoIndex)));
}

constexpr ZV_U32 kAbrMqLevels = 8;

/* The RCPT or TCPT entry's mode nibble (bits 11-8 of its u16 at 24). */
void abr_set_mode(ZV_U32 chip, ZV_handle channel, ZV_U32 nibble)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return;
    const bool tx = zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL;
    const ZVI_atm_table &t = tx ? atm->tcpt : atm->rcpt;
    if (t.host)
        cpt::Mode::code.update(t.host + uintptr_t{zvi::handle_index(channel)} * cpt::kEntryBytes, nibble);
}

/* A transmit side's mode nibble: on a multi-queue block the scheduler serves
   the block's channels as one, so every channel of the block that exists
   takes it (its record's channel index is the block's first channel). */
void abr_set_tx_mode(ZV_U32 chip, const ZVI_abr_record &r, ZV_U32 nibble)
{
    if (!r.mq) {
        abr_set_mode(chip, r.channel, nibble);
        return;
    }
    // A block whose first channel is 40 covers channels 40 to 47. Comparing the channel's own mq
    // with the record's keeps the loop off channels that exist in that range but do not belong to
    // the block.
    for (ZV_U32 q = 0; q < kAbrMqLevels; q++) {
        const ZV_handle h = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, zvi::handle_subtype(r.channel), chip,
                                             ZV_U32{r.channel_index} + q);
        const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(h);
        if (ctx && ctx->in_use && ctx->mq == r.mq)
            abr_set_mode(chip, h, nibble);
    }
}

/* What the ATM channels keep of a multi-queue block; NULL for no block. */
ZVI_atm_mq *abr_mq_block_of(ZV_U32 chip, ZV_handle mq) { return mq ? ZVI_AtmMqState(chip, mq, nullptr) : nullptr; }

struct AbrPair {
    ZVI_abr_record *rx = nullptr, *tx = nullptr;
};

// Checks that the first handle is a receive one, the second a transmit one, and that both records
// are in use. It does not ask whether they are partners, because connect uses it before they are.
ZV_status abr_pair_of(ZVI_abr_pool *p, ZV_handle rx, ZV_handle tx, AbrPair &pr)
{
    if (zvi::handle_class(rx) != ZVI_HANDLE_ABR_RX || zvi::handle_class(tx) != ZVI_HANDLE_ABR_TX)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    pr.rx = abr_record_of(p, rx), pr.tx = abr_record_of(p, tx);
    if (!pr.rx || !pr.tx)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZV_OK;
}

// Common body of enable and disable. Both sides must have the same non-zero type and name each
// other as partner; then the transmit entry, the mode nibbles and finally both states are changed.
ZV_status abr_enable_pair(ZV_U32 chip, ZVI_abr_pool &p, ZV_handle rx, ZV_handle tx, bool on)
{
    AbrPair pr;
    if (ZV_status s = abr_pair_of(&p, rx, tx, pr); ZV_ERROR_P(s))
        return s;
    if (pr.rx->type != pr.tx->type)
        return ZVI_ERROR(ZV_ERR_ABR_RX_TX_TYPE_NOT_THE_SAME);
    // Both directions are compared because a link can go stale on one side. If a receive channel
    // is connected to one transmit channel and then to another, the first transmit record still
    // names it, yet the receive record no longer names that one, so the old pair is refused.
    if (pr.rx->partner != tx || pr.tx->partner != rx)
        return ZVI_ERROR(ZV_ERR_ABR_RX_TX_NOT_CONNECTED);
    if (pr.rx->type == 0)
        return ZVI_ERROR(ZV_ERR_ABR_NOT_SUPPORTED);
    const uintptr_t e = abr_tx_entry(p, pr.tx->channel_index);
    const ZV_U32 rx_proto = zvi::handle_subtype(pr.rx->channel), tx_proto = zvi::handle_subtype(pr.tx->channel);
    const bool sw = pr.tx->type == ZV_ABR_SWITCH;
    if (on) {
        /* The receive protocol first: a refused enable changes nothing. */
        if (rx_proto != ZVI_ATM_PROTO_AAL5 && rx_proto != ZVI_ATM_PROTO_CELL_SWITCH)
            return ZVI_ERROR(ZV_ERR_ABR_PROTOCOL_NOT_SUPORTTED);
        // A switch-type side starts running when its real switch word replaces the disabled value;
        // a source-destination side starts through the flag at offset 8.
        if (sw)
            zvl_be_store32(e + 36, pr.tx->switch_word);
        else
            zvl_be_store16(e + 8, static_cast<ZV_U16>(zvl_be_load16(e + 8) | kAbrTxEnabled));
        abr_set_mode(chip, pr.rx->channel, kAbrModeAbr);
        // The one case left out is a switch-type side on a cell-switching channel. Its nibble
        // stays untouched, as bit 27 of its TCPT entry already marks it since create, and disable
        // leaves it alone likewise.
        if (tx_proto == ZVI_ATM_PROTO_AAL5 || !sw)
            abr_set_tx_mode(chip, *pr.tx, kAbrModeAbr);
    } else {
        if (sw && tx_proto == ZVI_ATM_PROTO_CELL_SWITCH)
            zvl_be_store32(e + 36, kAbrSwitchDisabled);
        // The two sides are restored separately because one may be AAL5 while the other is cell
        // switching: an AAL5 side returns to 0x5 and a switching side to 0xF.
        abr_set_mode(chip, pr.rx->channel, rx_proto == ZVI_ATM_PROTO_AAL5 ? kAbrModeAal5 : kAbrModeSwitch);
        if (tx_proto == ZVI_ATM_PROTO_AAL5)
            abr_set_tx_mode(chip, *pr.tx, kAbrModeAal5);
        else if (!sw)
            abr_set_mode(chip, pr.tx->channel, kAbrModeSwitch);
    }
    pr.rx->state = pr.tx->state = on ? ZVI_ABR_STATE_ENABLED : ZVI_ABR_STATE_DISABLED;
    return ZV_OK;
}

/* Switches a connected ABR pair on: the transmit entry, then both sides'
   mode nibbles by the receive channel's protocol. */
ZV_status ZVI_AbrEnable(ZV_U32 chip, ZVI_abr_pool &p, ZV_handle rx, ZV_handle tx)
{
    return abr_enable_pair(chip, p, rx, tx, true);
}

/* Switches a connected ABR pair off: each side back to its own protocol's mode. */
ZV_status ZVI_AbrDisable(ZV_U32 chip, ZVI_abr_pool &p, ZV_handle rx, ZV_handle tx)
{
    return abr_enable_pair(chip, p, rx, tx, false);
}

// Links the two chip entries and the two host records to each other. The chip entries hold channel
// indexes, whereas the records hold ABR handles, which enable and delete check later.
ZV_status ZVI_ConnectAbrRxToAbrTx(ZVI_abr_pool &p, const ZV_abr_sd_ch_connection &c)
{
    AbrPair pr;
    if (ZV_status s = abr_pair_of(&p, c.rx, c.tx, pr); ZV_ERROR_P(s))
        return s;
    if (pr.rx->type != pr.tx->type)
        return ZVI_ERROR(ZV_ERR_ABR_RX_TX_TYPE_NOT_THE_SAME);
    if (pr.rx->type == 0)
        return ZVI_ERROR(ZV_ERR_CHANNEL_NOT_ABR);
    if (pr.rx->type != ZV_ABR_SOURCE_DESTINATION && pr.rx->type != ZV_ABR_SWITCH)
        return ZVI_ERROR(ZV_ERR_ABR_TYPE_NOT_SUPPORTED);
    const uintptr_t re = abr_rx_entry(p, pr.rx->channel_index), te = abr_tx_entry(p, pr.tx->channel_index);
    AbrRxRate::tx_index.update(re, pr.tx->channel_index);
    if (pr.rx->type == ZV_ABR_SOURCE_DESTINATION) {
        // A transmit rate of 16000 with a receive shift of 4 gives 1000, stored as 0x53E8.
        // Switch-type pairs skip this, since their receive side has no shift and no configured
        // rate.
        AbrRxRate::rate.update(re, ZVI_Int2AbrFloat(pr.tx->rate >> pr.rx->shift));
        if (pr.tx->switching)
            AbrRxWord::switching.update(re, 1);
    }
    zvl_be_store16(te + 32, pr.rx->channel_index);
    pr.rx->partner = c.tx, pr.tx->partner = c.rx;
    pr.rx->state = pr.tx->state = ZVI_ABR_STATE_CONNECTED;
    return ZV_OK;
}

/* The chip address of the flow aggregation an interworking-bound receive
   channel forwards to (its L2IWT entry names it); 0 for any other channel,
   which leaves its transmit partner without a buffer queue. */
ZV_U32 iw_queue_of(ZV_handle rx)
{
    const ZV_U32 chip = zvi::handle_chip(rx), index = zvi::handle_index(rx);
    const ZVI_channel_record *record = zvi::find<zvi::slot::RxChannel>(chip, index);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    // The channel must be bound and its index inside the table before the L2IWT entry is read;
    // otherwise the entry says nothing about this channel.
    if (!record || !(record->state & ZVI_ATM_CH_BOUND) || !atm || !atm->l2iwt.host || index >= atm->rx_channels)
        return 0;
    const uintptr_t e = atm->l2iwt.host + uintptr_t{index} * kL2iwtBytes;
    if (L2iwtHead::kind.load(e) != kL2iwtFlowAgg)
        return 0;
    const ZV_U32 fiwt = zvi::module_value<&ZVI_service_ops::iw_fiwt_base>(0u, chip);
    // Aggregation 3 with a base of 0x10000 gives 0x10000 + 3 * 64 = 0x100C0. A base of 0 means
    // there is no table to point into, so the result stays 0.
    return fiwt ? fiwt + L2iwtTarget::aggregation.load(e) * kFiwtBytes : 0u;
}

/* The buffer queue of an AAL5 transmit side: the flow aggregation of an
   interworking-bound receive side, else none. */
ZV_status ZVI_ConnectBufferQueue(ZVI_abr_pool &p, const ZV_abr_sd_ch_connection &c)
{
    AbrPair pr;
    if (ZV_status s = abr_pair_of(&p, c.rx, c.tx, pr); ZV_ERROR_P(s))
        return s;
    const uintptr_t te = abr_tx_entry(p, pr.tx->channel_index);
    if (zvi::handle_subtype(pr.tx->channel) == ZVI_ATM_PROTO_CELL_SWITCH) {
        /* A switched transmit side queues on its receive side's buffer management. */
        const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(zvi::handle_chip(pr.rx->channel));
        if (!atm || !atm->rcpt.host)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        const ZV_U32 index = zvi::handle_index(pr.rx->channel);
        // Without this bit the receive entry has no buffer management to point at, so the
        // connection is refused rather than given a meaningless address.
        if (!(cpt::Control::load(atm->rcpt.host + uintptr_t{index} * cpt::kEntryBytes) & kRcptCbm))
            return ZVI_ERROR(ZV_ERR_ATMSW_CBM_NOT_SET);
        // The chip follows this pointer, so it is built from the table's bus address, while the
        // test above reads the same entry through its host address.
        zvl_be_store32(te + 40, atm->rcpt.bus + index * cpt::kEntryBytes + 12u);
        return ZV_OK;
    }
    if (zvi::handle_subtype(pr.tx->channel) != ZVI_ATM_PROTO_AAL5)
        return ZVI_ERROR(ZV_ERR_ABR_PROTOCOL_NOT_SUPORTTED);
    const ZV_U32 queue = iw_queue_of(pr.rx->channel);
    const ZV_U16 flags = zvl_be_load16(te + 8);
    // An AAL5 side without an aggregation is still accepted: it gets the no-queue flag and address
    // 0. Reconnecting to a bound receive channel clears the flag again.
    zvl_be_store16(te + 8, static_cast<ZV_U16>(queue ? flags & ~kAbrTxNoQueue : flags | kAbrTxNoQueue));
    zvl_be_store32(te + 40, queue);
    return ZV_OK;
}

/* Receive entry bit `bit` of word 8 by the memory manager's atomic commands. */
ZV_status abr_atomic_bit(ZV_U32 chip, const ZVI_abr_pool &p, ZV_U32 index, ZV_U32 bit, bool on)
{
    // The command carries a chip bus address and the number of the memory bus, not a host pointer.
    // Bit numbers count from the low end as in AbrRxWord, so 19 is byte_2 and 17 is byte_3.
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, kAbrVbusTables);
    const ZV_U32 address = p.rx.bus + index * ZVI_ABR_RX_ENTRY_BYTES + AbrRxWord::offset;
    return on ? ZVI_ZmmAtomicBitSet(chip, zmm, bit, address) : ZVI_ZmmAtomicBitClear(chip, zmm, bit, address);
}

// Changes are applied in the order of the code, not all at once: if an atomic command fails, the
// ones before it remain in force and the later ones are not made. A switch-type record passes the
// checks and returns ZV_OK unchanged.
ZV_status abr_rx_modify(ZV_U32 chip, ZVI_abr_pool &p, ZVI_abr_record &r, ZV_U32 flags, const ZV_rx_abr_sd &c)
{
    if (flags & ~kAbrRxMods)
        return ZVI_ERROR(ZV_ERR_CH_MOD_INVALID_COMMAND);
    // A live transmit partner is required for every change, not only for the shift, so a receive
    // channel has to be connected before it can be modified.
    const ZVI_abr_record *partner = abr_record_of(&p, r.partner);
    if (!partner || !ZVI_AtmChannelContext(partner->channel))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (r.type != ZV_ABR_SOURCE_DESTINATION)
        return ZV_OK;
    const uintptr_t e = abr_rx_entry(p, r.channel_index);
    // Here exactly 1 sets the bit and any other value clears it.
    if (flags & ZV_ABR_RX_MOD_BYTE_2)
        if (ZV_status s = abr_atomic_bit(chip, p, r.channel_index, 19, c.byte_2 == 1); ZV_ERROR_P(s))
            return s;
    if (flags & ZV_ABR_RX_MOD_BYTE_3)
        if (ZV_status s = abr_atomic_bit(chip, p, r.channel_index, 17, c.byte_3 == 1); ZV_ERROR_P(s))
            return s;
    if (flags & ZV_ABR_RX_MOD_SHIFT) {
        r.shift = c.shift;
        // The new shift acts on the partner's full rate, not on the value already in the entry, so
        // repeated changes do not add up. A partner rate of 8000 with shift 3 gives 1000.
        AbrRxRate::rate.update(e, ZVI_Int2AbrFloat(partner->rate >> r.shift));
    }
    if (flags & ZV_ABR_RX_MOD_BYTE_4)
        AbrRxWord::byte_4.update(e, c.byte_4);
    if (flags & ZV_ABR_RX_MOD_BYTE_1)
        AbrRxWord::byte_1.update(e, c.byte_1);
    return ZV_OK;
}

void abr_set_bit8(uintptr_t at, ZV_U8 mask, bool on)
{
    const ZV_U8 v = zvl_be_load8(at);
    zvl_be_store8(at, static_cast<ZV_U8>(on ? (v | mask) : (v & ~mask)));
}

// Applies the flagged changes one after another. An error returns at once and keeps those already
// written, so a caller that gets an error cannot assume the old configuration is intact.
ZV_status abr_tx_modify(ZV_U32 chip, ZVI_abr_pool &p, ZVI_abr_record &r, ZV_U32 flags, const void *config)
{
    if (flags & kAbrTxRefused)
        return ZVI_ERROR(ZV_ERR_CH_MOD_INVALID_COMMAND);
    const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(r.channel);
    if (!ctx || !ctx->in_use)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const uintptr_t e = abr_tx_entry(p, r.channel_index);
    if (r.type == ZV_ABR_SWITCH) {
        // For a switch-type record this flag means a new switch word, and the configuration is
        // read as another structure. The caller must pass the one that fits the type the channel
        // was created with.
        if (flags & ZV_ABR_TX_MOD_NRM) {
            r.switch_word = static_cast<const ZV_tx_abr_sw *>(config)->switch_word;
            zvl_be_store32(e + 36, r.switch_word);
        }
        return ZV_OK;
    }
    if (r.type != ZV_ABR_SOURCE_DESTINATION)
        return ZV_OK;
    const auto &c = *static_cast<const ZV_tx_abr_sd *>(config);
    AbrWheel w;
    // The wheel limits are needed for the two rate checks alone. With neither flag set w stays
    // zero and is not read.
    if (flags & (ZV_ABR_TX_MOD_PCR | ZV_ABR_TX_MOD_MCR))
        if (ZV_status s = ZVI_FindSchedParams(chip, *ctx, w); ZV_ERROR_P(s))
            return s;
    if (flags & ZV_ABR_TX_MOD_FLAG_25)
        abr_set_bit8(e + 19, 0x08, c.flag_25 & 1u);
    if (flags & ZV_ABR_TX_MOD_FLAG_24)
        abr_set_bit8(e + 19, 0x10, c.flag_24 & 1u);
    if (flags & ZV_ABR_TX_MOD_NRM) {
        if (!abr_nrm_ok(c.nrm))
            return ZVI_ERROR(ZV_ERR_ABR_NRM_VALUE);
        zvl_be_store16(e + 2, c.nrm);
        zvl_be_store8(e + 20, static_cast<ZV_U8>((abr_log2_of(c.nrm) - 1u) << 4));
    }
    if (flags & ZV_ABR_TX_MOD_PCR) {
        if (c.pcr == 0)
            return ZVI_ERROR(ZV_ERR_ABR_PCR_VALUE);
        if (c.pcr > w.maximum)
            return ZVI_ERROR(ZV_ERR_ABR_PCR_VALUE_HIGHER_THAN_CW);
        // The entry holds encoded rates, so the comparison is made in encoded form. That keeps the
        // order because the exponent lies above the mantissa: 1000 is 0x53E8 and 2000 is 0x55E8.
        // Close rates can encode alike, as 2000 and 2001 do, and then count as equal.
        const ZV_U16 pcr = ZVI_Int2AbrFloat(c.pcr);
        // The lowest rate read here is the one already in the entry, since the MCR step comes
        // later. Going from 1000/2000 to 3000/5000 works in one call, but going to 500/800 fails
        // at 800 < 1000; lower the minimum in a call of its own first.
        if (c.pcr < w.minimum || pcr < zvl_be_load16(e + 12))
            return ZVI_ERROR(ZV_ERR_ABR_PCR_VALUE);
        zvl_be_store16(e + 14, pcr);
        r.rate = c.pcr;
        // The partner's receive entry holds a rate derived from this one. It is recomputed as
        // connect does it, or the receive side would go on with the old rate.
        if (ZVI_abr_record *rx = abr_record_of(&p, r.partner); rx && rx->type == ZV_ABR_SOURCE_DESTINATION)
            AbrRxRate::rate.update(abr_rx_entry(p, rx->channel_index), ZVI_Int2AbrFloat(r.rate >> rx->shift));
    }
    if (flags & ZV_ABR_TX_MOD_MCR) {
        if (c.mcr == 0)
            return ZVI_ERROR(ZV_ERR_ABR_MCR_VALUE);
        if (c.mcr < w.minimum)
            return ZVI_ERROR(ZV_ERR_ABR_MCR_VALUE_LOWER_THAN_CW);
        const ZV_U16 mcr = ZVI_Int2AbrFloat(c.mcr);
        if (mcr > zvl_be_load16(e + 14))
            return ZVI_ERROR(ZV_ERR_ABR_MCR_VALUE_HIGHER_THAN_PCR);
        zvl_be_store16(e + 12, mcr);
    }
    if (flags & ZV_ABR_TX_MOD_INITIAL_RATE) {
        r.initial_rate = c.initial_rate;
        zvl_be_store16(e + 28, ZVI_Int2AbrFloat(c.initial_rate));
    }
    if (flags & ZV_ABR_TX_MOD_TIME_28) {
        ZV_U16 t = 0;
        if (ZV_status s = abr_time_units(chip, c.time_28, &t); ZV_ERROR_P(s))
            return s;
        zvl_be_store16(e + 22, t);
    }
    if (flags & ZV_ABR_TX_MOD_TIME_36) {
        ZV_U16 t = 0;
        if (ZV_status s = abr_time_units(chip, c.time_36, &t); ZV_ERROR_P(s))
            return s;
        zvl_be_store16(e + 30, t);
    }
    if (flags & ZV_ABR_TX_MOD_BYTE_32)
        zvl_be_store8(e + 18, c.byte_32);
    if (flags & ZV_ABR_TX_MOD_WORD_12)
        zvl_be_store32(e + 24, c.word_12);
    if (flags & ZV_ABR_TX_MOD_WORD_4)
        zvl_be_store32(e + 36, c.word_4);
    if (flags & ZV_ABR_TX_MOD_FLAG_40)
        abr_set_bit8(e + 19, 0x40, c.flag_40 & 1u);
    return ZV_OK;
}

// Extends a 32-bit chip counter to 64 bits: t[0] is the high word and t[1] the last reading. A
// smaller reading counts as one wrap, so {0, 0xFFFFFFF0} followed by 0x10 becomes {1, 0x10}. The
// caller must pass the same storage each time and read at least once per wrap, or a wrap goes
// uncounted.
ZV_U32 abr_ext(ZV_U32 *t, ZV_U32 v)
{
    if (v < t[1])
        t[0]++;
    t[1] = v;
    return v;
}

} // namespace

extern "C" {

// Bit 14 marks a non-zero rate, bits 13-9 hold the exponent and bits 8-0 the fraction, for a value
// of 2^e * (1 + m / 512). For 1000 the exponent is 9 and m is 488, giving 0x53E8. Bits that do not
// fit are cut off, so 2001 is stored as 2000.
ZV_U16 ZVI_Int2AbrFloat(ZV_U32 rate)
{
    // Zero has no leading one bit, and ZVI_FindFirstSet would return its marker 0x8000, so it must
    // be handled before the exponent is formed.
    if (rate == 0)
        return 0;
    const ZV_U32 e = 31u - ZVI_FindFirstSet(rate);
    // The leading one is moved to bit 9, leftwards for rates below 1024, and then masked away; the
    // decoder adds it back as 512.
    const ZV_U32 m = (e < 10 ? rate << (9 - e) : rate >> (e - 9)) & 0x1FFu;
    return static_cast<ZV_U16>(0x4000u | e << 9 | m);
}

ZV_U32 ZVI_AbrFloat2Int(ZV_U16 value)
{
    if (!(value & 0x4000u))
        return 0;
    const ZV_U32 e = (value >> 9) & 0x1Fu, m = value & 0x1FFu;
    // The product needs 64 bits: with exponent 31 the shift goes far past bit 31 before the
    // division by 512 brings the result back into 32 bits.
    return static_cast<ZV_U32>((uint64_t{m + 512u} << e) >> 9);
}

// Counts the zero bits above the highest one: 0x80000000 gives 0 and 1 gives 31. Zero returns
// 0x8000, which no other input can give.
ZV_U32 ZVI_FindFirstSet(ZV_U32 word)
{
    if (word == 0)
        return 0x8000u;
    ZV_U32 n = 0;
    while (!(word & 0x80000000u))
        word <<= 1, n++;
    return n;
}

// First of the two commit steps: it creates the host records and their free list, and
// ZVI_AbrChannelsCommit later adds the chip tables. The pool is attached to the ATM record last,
// so a failed allocation leaves no half-built pool visible.
ZV_status ZVI_SysAbrChannelsCommit(ZV_U32 chip)
{
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    if (!atm || !groups)
        return ZV_OK;
    auto *p = static_cast<ZVI_abr_pool *>(ZVI_AtmHostAlloc(chip, 1, sizeof(ZVI_abr_pool)));
    if (!p)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    // An empty list is the valid result when either direction has no channels; create then reports
    // ZV_ERR_NO_FREE_ABR.
    p->head = p->tail = ZVI_ABR_END;
    const ZV_U32 T = groups[0].tx_channels, R = groups[0].rx_channels;
    if (T && R) {
        // ABR channels work in pairs, so the smaller direction sets the limit, with two records a
        // pair: 4 transmit and 6 receive channels give 8 records, chained 0 to 7.
        p->count = 2u * (T < R ? T : R);
        p->record = static_cast<ZVI_abr_record *>(ZVI_AtmHostAlloc(chip, p->count, sizeof(ZVI_abr_record)));
        if (!p->record)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        for (ZV_U32 i = 0; i < p->count; i++)
            p->record[i].next = i + 1 < p->count ? i + 1 : ZVI_ABR_END;
        p->head = 0, p->tail = p->count - 1;
    }
    atm->abr = p;
    return ZV_OK;
}

ZV_status ZVI_AbrChannelsCommit(ZV_U32 chip)
{
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    ZVI_abr_pool *p = abr_pool_of(chip);
    // Without ABR mode no chip memory is taken and ZV_OK is returned. The host pool may still
    // exist then, which is why create tests the mode and the receive table separately.
    if (!atm || !p || !(atm->modes & ZVI_ATM_MODE_ABR))
        return ZV_OK;
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    const ZV_U32 T = groups ? groups[0].tx_channels : 0u, R = groups ? groups[0].rx_channels : 0u;
    // One size serves all three tables, so it must cover both directions: 100 transmit and 100
    // receive channels give 101 entries. Create compares the channel index with this number.
    const ZV_U32 n = T + 1 > R ? T + 1 : R;
    p->entries = n;
    p->rx = ZVI_AtmMemAlloc(chip, kAbrVbusTables, uint64_t{n} * ZVI_ABR_RX_ENTRY_BYTES, 16);
    if (!p->rx.host)
        return ZVI_ERROR(ZV_ERR_ATM_RCPT_ALLOCATION);
    p->tx = ZVI_AtmMemAlloc(chip, kAbrVbusTables, uint64_t{n} * ZVI_ABR_TX_ENTRY_BYTES, 64);
    if (!p->tx.host)
        return ZVI_ERROR(ZV_ERR_ATM_TCPT_ALLOCATION);
    // The statistics are cleared here for the whole table, while a receive or transmit entry is
    // cleared when a channel is created on it.
    p->stats = ZVI_AtmMemAlloc(chip, ZVI_ABR_STATS_VBUS, uint64_t{n} * ZVI_ABR_STATS_BYTES, 64);
    if (!p->stats.host)
        return ZVI_ERROR(ZV_ERR_ATM_STATS_ALLOCATION);
    (void)ZVI_memclr(p->stats.host, n * ZVI_ABR_STATS_BYTES);
    // Publishes the table bases for the lookup groups in use; the others are skipped. Transmit
    // sits one slot below receive and statistics one above.
    if (ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip))
        for (ZV_U32 l = 0; l < ZVI_ATM_VPVC_TABLES; l++)
            if (atm->group[l].in_use) {
                const ZV_U32 s = l == ZVI_ATM_LOOKUP_TDM ? kAbrTaSlotTdm : 32u * atm->group[l].ta_group + kAbrTaSlotOffset;
                (void)ZVI_TaResBSet(ta, s, p->rx.bus);
                (void)ZVI_TaResBSet(ta, s - 1, p->tx.bus);
                (void)ZVI_TaResBSet(ta, s + 1, p->stats.bus);
            }
    return ZV_OK;
}

// Called in two steps around a shaping change. With suspend set, the running pair is disabled,
// marked suspended and given time to settle; without it, the new rate is written and the pair
// enabled again.
ZV_status ZVI_AbrAssoChannelStatus(ZV_handle channel, ZV_U32 suspend, const void *shaping, ZV_U32 type)
{
    const ZV_U32 chip = zvi::handle_chip(channel);
    ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    ZVI_abr_pool *p = abr_pool_of(chip);
    ZVI_abr_record *r = ctx && ctx->abr ? abr_record_of(p, ctx->abr) : nullptr;
    // These channels need no handling and return ZV_OK: no ABR channel, switch type, never
    // enabled, or disabled by the user. The last case keeps a shaping change from turning a
    // stopped pair back on.
    if (!r || r->type == ZV_ABR_SWITCH || r->state < ZVI_ABR_STATE_ENABLED || r->state == ZVI_ABR_STATE_DISABLED)
        return ZV_OK;
    // The ATM channel may be either side of the pair, so the two handles are sorted into receive
    // and transmit before use.
    const bool tx = zvi::handle_class(ctx->abr) == ZVI_HANDLE_ABR_TX;
    const ZV_handle rx_h = tx ? r->partner : ctx->abr, tx_h = tx ? ctx->abr : r->partner;
    if (suspend) {
        const ZV_status s = ZVI_AbrDisable(chip, *p, rx_h, tx_h);
        // ZVI_AbrDisable has just stored the disabled state, which must be replaced on both
        // records; otherwise the resuming call would return at the check above and the pair would
        // stay off.
        r->state = ZVI_ABR_STATE_SUSPENDED;
        if (ZVI_abr_record *o = abr_record_of(p, r->partner))
            o->state = ZVI_ABR_STATE_SUSPENDED;
        (void)ZVL_Delay(kAbrSuspendUs);
        return s;
    }
    if (shaping && (type == ZV_ATM_SHAPING_CBR || type == ZV_ATM_SHAPING_VBR)) {
        // CBR takes its rate from pcr and VBR from scr. With other types or no shaping data the
        // pair resumes at its earlier rate.
        const ZV_U32 rate = type == ZV_ATM_SHAPING_CBR ? static_cast<const ZV_atm_shaping_pcr *>(shaping)->pcr
                                                       : static_cast<const ZV_atm_shaping_scr *>(shaping)->scr;
        if (ZVI_abr_record *t = abr_record_of(p, tx_h); t && t->type == ZV_ABR_SOURCE_DESTINATION)
            zvl_be_store16(abr_tx_entry(*p, t->channel_index) + 10, ZVI_Int2AbrFloat(rate));
        // The ATM channel remembers the rate as well, because a later ABR create takes its
        // starting rate from there.
        ctx->saved_rate = rate;
    }
    return ZVI_AbrEnable(chip, *p, rx_h, tx_h);
}

// Delivers the current rate in its encoded form; ZVI_AbrFloat2Int turns it into a number.
ZV_status ZVI_GetAcrValue(ZV_handle abr, ZV_U16 *value)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(zvi::handle_chip(abr));
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!(atm->modes & ZVI_ATM_MODE_ABR))
        return ZVI_ERROR(ZV_ERR_ABR_NOT_SET_IN_ATM_GLOBAL);
    ZVI_abr_pool *p = abr_pool_of(zvi::handle_chip(abr));
    const ZVI_abr_record *r = abr_record_of(p, abr);
    // A found record implies that the pool exists, so p can be dereferenced in the last test.
    if (!r || !value || !p->tx.host)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *value = zvl_be_load16(abr_tx_entry(*p, r->channel_index) + 10);
    return ZV_OK;
}

/* ---- public calls ---- */

ZV_handle ZV_AbrChannelCreate(ZV_handle channel, ZV_U32 type, const void *config)
{
    // The return value is either the new handle or an error status. A free record is taken first,
    // the chip entry is built next, and the handle is stored in the ATM channel only after the
    // name registration has succeeded.
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(channel), zvi::state_first);
    if (!call)
        return call.status();
    const ZV_U32 chip = call.chip().index();
    if (type == 0)
        return ZVI_ERROR(ZV_ERR_ABR_NOT_SET);
    const ZVI_atm_record *atm = call.chip().find<zvi::slot::Atm>();
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!(atm->modes & ZVI_ATM_MODE_ABR))
        return ZVI_ERROR(ZV_ERR_ABR_NOT_SET_IN_ATM_GLOBAL);
    const ZV_U32 cls = zvi::handle_class(channel);
    ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    if ((cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_TX_CHANNEL) || !ctx || !ctx->in_use)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_abr_pool *p = abr_pool_of(chip);
    if (!p || p->head == ZVI_ABR_END || !p->rx.host)
        return ZVI_ERROR(ZV_ERR_NO_FREE_ABR);
    const ZV_U32 i = p->head;
    ZVI_abr_record &r = p->record[i];
    // The link must be read before the record is wiped below, or the rest of the free list would
    // be lost.
    p->head = r.next;
    if (p->head == ZVI_ABR_END)
        p->tail = ZVI_ABR_END;
    /* A reused record starts clean: no partner, no state. */
    r = ZVI_abr_record{};
    r.in_use = 1;
    r.type = static_cast<ZV_U8>(type);
    r.channel = channel;
    r.channel_index = static_cast<ZV_U16>(zvi::handle_index(channel));
    const bool tx = cls == ZVI_HANDLE_TX_CHANNEL;
    // The handle carries the record number i, not the channel index, and takes over the channel's
    // protocol as its subtype.
    const ZV_handle h = zvi::handle_make(tx ? ZVI_HANDLE_ABR_TX : ZVI_HANDLE_ABR_RX, zvi::handle_subtype(channel), chip, i);
    // Once the record is taken, every refusal has to go through this helper, or the record would
    // be lost to the pool.
    const auto fail = [&](ZV_status s) {
        abr_give_back(*p, i);
        return s;
    };
    if (!ZVI_AtmChannelIsDisabled(channel, ctx, nullptr, nullptr))
        return fail(ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED));
    if (r.channel_index >= p->entries)
        return fail(ZVI_ERROR(ZV_ERR_HANDLE));
    const ZV_U32 proto = zvi::handle_subtype(channel);
    if (proto != ZVI_ATM_PROTO_AAL5 && proto != ZVI_ATM_PROTO_CELL_SWITCH)
        return fail(ZVI_ERROR(ZV_ERR_ABR_PROTOCOL_NOT_SUPORTTED));
    if (proto == ZVI_ATM_PROTO_CELL_SWITCH) {
        if (type != ZV_ABR_SOURCE_DESTINATION && type != ZV_ABR_SWITCH)
            return fail(ZVI_ERROR(ZV_ERR_ABR_TYPE_NOT_SUPPORTED));
        // A switch-type receive side has nothing to configure, so it is the one case where a null
        // configuration is accepted.
        if (!config && (tx || type == ZV_ABR_SOURCE_DESTINATION))
            return fail(ZVI_ERROR(ZV_ERR_CONFIG));
        if (!tx) {
            abr_rx_create(chip, *p, r, *ctx,
                          type == ZV_ABR_SOURCE_DESTINATION ? static_cast<const ZV_rx_abr_sd *>(config) : nullptr);
        } else {
            r.rate = ctx->saved_rate;
            r.shaping_type = static_cast<ZV_U8>(ctx->protocol_word & ZVI_ATM_PW_SHAPING);
            r.switching = ctx->atmsw.abr_switching;
            if (type == ZV_ABR_SWITCH) {
                if (ZV_status s = abr_tx_create_sw(chip, *p, r, *ctx, *static_cast<const ZV_tx_abr_sw *>(config));
                    ZV_ERROR_P(s))
                    return fail(s);
                abr_tcpt_switch(chip, r.channel_index, true);
            } else {
                if (r.shaping_type != ZV_ATM_SHAPING_CBR && r.shaping_type != ZV_ATM_SHAPING_VBR)
                    return fail(ZVI_ERROR(ZV_ERR_ABR_SHAPING));
                // A non-zero value is itself the error code to return. It blocks the
                // source-destination type; the switch type does not look at it.
                if (ctx->atmsw.abr_refusal)
                    return fail(ZVI_ERROR(ctx->atmsw.abr_refusal));
                if (ZV_status s = ZVI_AbrCreateTcpt(chip, *p, r, *ctx, *static_cast<const ZV_tx_abr_sd *>(config));
                    ZV_ERROR_P(s))
                    return fail(s);
            }
        }
        if (ZV_status s = zvi::names::take(ZVI_SITE, chip, zvi::names::of_handle(channel), zvi::names::of_handle(h));
            ZV_ERROR_P(s)) {
            // The TCPT bit was already set above, so a failed registration has to take it back
            // before the record is released.
            if (tx && type == ZV_ABR_SWITCH)
                abr_tcpt_switch(chip, r.channel_index, false);
            return fail(s);
        }
        ctx->abr = h;
        return h;
    }
    ZVI_atm_mq *block = nullptr;
    if (tx) {
        r.rate = ctx->saved_rate;
        const ZVI_channel_record *record = call.chip().find<zvi::slot::TxChannel>(zvi::handle_index(channel));
        if (ctx->mq && record && (record->state & ZVI_ATM_CH_MQ)) {
            /* One ABR channel a block: it runs on the block's first channel's
               tables, which the block's shared CTD is scheduled under. */
            block = abr_mq_block_of(chip, ctx->mq);
            if (!block)
                return fail(ZVI_ERROR(ZV_ERR_HANDLE));
            if (block->abr)
                return fail(ZVI_ERROR(ZV_ERR_ABR_MQ_CHANNEL_ALREADY_CREATED));
            // Moves from the given queue to the first channel of the block: channel 43 on queue 3
            // becomes 40. The index was checked against the table size before, and the subtraction
            // only lowers it.
            r.channel_index = static_cast<ZV_U16>(r.channel_index - ctx->mq_queue);
            r.mq = ctx->mq;
        }
        r.shaping_type = static_cast<ZV_U8>(ctx->protocol_word & ZVI_ATM_PW_SHAPING);
        if (r.shaping_type != ZV_ATM_SHAPING_CBR && r.shaping_type != ZV_ATM_SHAPING_VBR)
            return fail(ZVI_ERROR(ZV_ERR_ABR_SHAPING));
        if (type == ZV_ABR_SWITCH)
            return fail(ZVI_ERROR(ZV_ERR_ABR_CANNOT_SET_SW_IN_AAL5));
        if (type != ZV_ABR_SOURCE_DESTINATION)
            return fail(ZVI_ERROR(ZV_ERR_ABR_TYPE_NOT_SUPPORTED));
        if (!config)
            return fail(ZVI_ERROR(ZV_ERR_CONFIG));
        if (ZV_status s = ZVI_AbrCreateTcpt(chip, *p, r, *ctx, *static_cast<const ZV_tx_abr_sd *>(config)); ZV_ERROR_P(s))
            return fail(s);
    } else {
        if (type == ZV_ABR_SWITCH)
            return fail(ZVI_ERROR(ZV_ERR_ABR_CANNOT_SET_SW_IN_AAL5));
        if (type != ZV_ABR_SOURCE_DESTINATION)
            return fail(ZVI_ERROR(ZV_ERR_ABR_TYPE_NOT_SUPPORTED));
        if (!config)
            return fail(ZVI_ERROR(ZV_ERR_CONFIG));
        abr_rx_create(chip, *p, r, *ctx, static_cast<const ZV_rx_abr_sd *>(config));
    }
    /* The ATM channel stays while its ABR channel rides on it: the ABR
       channel's record names it (its tables, its mode nibble). */
    if (ZV_status s = zvi::names::take(ZVI_SITE, chip, zvi::names::of_handle(channel), zvi::names::of_handle(h));
        ZV_ERROR_P(s))
        return fail(s);
    // The block is claimed after the last step that can fail, so the error paths have no claim to
    // undo. Delete releases it again.
    if (block)
        block->abr = h;
    ctx->abr = h;
    return h;
}

ZV_status ZV_AbrChannelConnect(ZV_U32 kind, const void *connection)
{
    // Other kinds are accepted and ignored, without a look at the connection pointer.
    if (kind != ZV_ABR_CONNECT_SD && kind != ZV_ABR_CONNECT_SW)
        return ZV_OK;
    if (!connection)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const auto *pairs = static_cast<const ZV_abr_sd_ch_connection *>(connection);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(pairs[0].rx), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_abr_pool *p = abr_pool_of(call.chip().index());
    if (!p)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The switch kind reads two consecutive pairs from the caller's array, the source-destination
    // kind just one.
    const ZV_U32 n = kind == ZV_ABR_CONNECT_SW ? 2u : 1u;
    // All pairs are linked before any queue is set. An error stops the call without undoing
    // earlier work, so the first pair can stay linked when the second is refused.
    for (ZV_U32 k = 0; k < n; k++)
        if (ZV_status s = ZVI_ConnectAbrRxToAbrTx(*p, pairs[k]); ZV_ERROR_P(s))
            return s;
    for (ZV_U32 k = 0; k < n; k++)
        if (ZV_status s = ZVI_ConnectBufferQueue(*p, pairs[k]); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_status ZV_AbrEnable(ZV_handle rx, ZV_handle tx)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(rx), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_abr_pool *p = abr_pool_of(call.chip().index());
    if (!p)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The chip comes from the receive handle; all checks on the pair itself are made in
    // abr_enable_pair.
    return ZVI_AbrEnable(call.chip().index(), *p, rx, tx);
}

ZV_status ZV_AbrDisable(ZV_handle rx, ZV_handle tx)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(rx), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_abr_pool *p = abr_pool_of(call.chip().index());
    if (!p)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZVI_AbrDisable(call.chip().index(), *p, rx, tx);
}

ZV_status ZV_AbrChannelModify(ZV_handle abr, ZV_U32 flags, const void *config)
{
    if (!abr_class(abr))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(abr), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_abr_pool *p = abr_pool_of(call.chip().index());
    ZVI_abr_record *r = abr_record_of(p, abr);
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The handle's class decides how the untyped configuration is read, so the caller must pass
    // the structure for that direction.
    if (zvi::handle_class(abr) == ZVI_HANDLE_ABR_RX)
        return abr_rx_modify(call.chip().index(), *p, *r, flags, *static_cast<const ZV_rx_abr_sd *>(config));
    return abr_tx_modify(call.chip().index(), *p, *r, flags, config);
}

ZV_status ZV_AbrChannelDelete(ZV_handle abr)
{
    if (!abr_class(abr))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // All refusals come first; after them nothing fails, and the links from the block, the ATM
    // channel and the partner are removed before the record becomes free.
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(abr), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_abr_pool *p = abr_pool_of(call.chip().index());
    ZVI_abr_record *r = abr_record_of(p, abr);
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_atm_channel *ctx = ZVI_AtmChannelContext(r->channel);
    if (ctx && ctx->in_use && !ZVI_AtmChannelIsDisabled(r->channel, ctx, nullptr, nullptr))
        return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED);
    /* An enabled pair's mode nibbles are its own: the pair is disabled
       first, which sets both channels back to their protocols' modes. */
    if (r->state == ZVI_ABR_STATE_ENABLED || r->state == ZVI_ABR_STATE_SUSPENDED)
        return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED);
    if (r->type == 0)
        return ZVI_ERROR(ZV_ERR_ABR_NOT_SET);
    // Clears this direction's 32 bytes alone, because an ABR channel of the other direction with
    // the same index keeps its counters in the other half.
    const bool rx = zvi::handle_class(abr) == ZVI_HANDLE_ABR_RX;
    (void)ZVI_memclr(abr_stats_entry(*p, r->channel_index) + (rx ? 32u : 0u), 32);
    if (ZVI_atm_mq *block = abr_mq_block_of(call.chip().index(), r->mq); block && block->abr == abr)
        block->abr = 0;
    if (!rx && r->type == ZV_ABR_SWITCH && zvi::handle_subtype(r->channel) == ZVI_ATM_PROTO_CELL_SWITCH)
        abr_tcpt_switch(call.chip().index(), r->channel_index, false);
    /* The ATM channel forgets its ABR handle: a later create starts clean. */
    if (ctx && ctx->abr == abr)
        ctx->abr = 0;
    // The partner survives but is no longer connected: enable refuses it until it is connected
    // again. The comparison leaves it alone if it has since been linked to another channel.
    if (ZVI_abr_record *o = abr_record_of(p, r->partner); o && o->partner == abr)
        o->partner = 0;
    zvi::names::drop(ZVI_SITE, call.chip().index(), zvi::names::of_handle(r->channel), zvi::names::of_handle(abr));
    // Must come last, as the steps above still read the record's channel, partner and block, and
    // create may hand the record out once it is free.
    abr_give_back(*p, zvi::handle_index(abr));
    return ZV_OK;
}

ZV_status ZV_AbrChannelStatistics(ZV_handle abr, void *statistics)
{
    if (!abr_class(abr))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!statistics)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(abr), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_abr_pool *p = abr_pool_of(call.chip().index());
    const ZVI_abr_record *r = abr_record_of(p, abr);
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // A switch-type channel returns ZV_OK and leaves the caller's buffer as it was.
    if (r->type != ZV_ABR_SOURCE_DESTINATION)
        return ZV_OK;
    const uintptr_t e = abr_stats_entry(*p, r->channel_index);
    if (zvi::handle_class(abr) == ZVI_HANDLE_ABR_RX) {
        auto *s = static_cast<ZV_stats_abr_rx *>(statistics);
        // The receive counters are the words at bytes 32, 36, 40 and 44; the transmit ones below
        // are at 0 and 4. The buffer is input as well as output, because abr_ext compares with the
        // values of the previous call.
        for (ZV_U32 k = 0; k < 4; k++)
            (void)abr_ext(s->counter[k], zvl_be_load32(e + 32u + 4u * k));
    } else {
        auto *s = static_cast<ZV_stats_abr_tx *>(statistics);
        for (ZV_U32 k = 0; k < 2; k++)
            (void)abr_ext(s->counter[k], zvl_be_load32(e + 4u * k));
    }
    return ZV_OK;
}

// Tests whether the scheduler can convert the rate for this channel's wheel and descriptor. The
// computed increment and its fraction stay in local variables, so nothing on the chip changes and
// the status is the whole result.
ZV_status ZVI_GetCtdMlValue(ZV_U32 chip, const ZVI_atm_channel *context, ZV_U32 rate)
{
    if (!context)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const uintptr_t ctd = abr_main_ctd(chip, *context);
    if (!ctd)
        return ZVI_ERROR(ZV_ERR_CTD);
    ZV_U32 wheel = 0, wheel2 = 0;
    if (ZV_status s = ZVI_MapAtmChToCw(chip, &wheel, &wheel2, context->calendar_selector); ZV_ERROR_P(s))
        return s;
    const ZVI_scheduler *sched = zvi::find<zvi::slot::Scheduler>(chip);
    ZV_U32 slot = 0, max_increment = 0;
    ZV_U64 k = 0;
    if (ZV_status s = ZVI_FindSchedRate(sched, wheel, ZVI_CW_KIND_ATM, &slot, &k, &max_increment); ZV_ERROR_P(s))
        return s;
    ZV_U32 cps = (zvl_be_load16(ctd + 6) & 7u) + 1u;
    ZV_U16 increment = 0, limit = 0xFFFF;
    ZV_U8 fraction = 0;
    return ZVI_AsuConvertRate(sched, wheel, rate, 0, slot, 0, static_cast<ZV_U32>(k >> 32), static_cast<ZV_U32>(k),
                              ZVI_CPS_KEEP, max_increment, 0, 0, 0, &increment, &fraction, &cps, 0, &limit,
                              ZVI_CW_KIND_ATM);
}

// Works the rate out from the increment that the descriptor actually holds, so the answer includes
// the scheduler's rounding and can differ from the rate that was asked for.
ZV_status ZV_AbrChannelRate(ZV_handle channel, ZV_U32 *rate)
{
    const ZV_U32 cls = zvi::handle_class(channel);
    if (cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 proto = zvi::handle_subtype(channel);
    if (proto != ZVI_ATM_PROTO_AAL5 && proto != ZVI_ATM_PROTO_CELL_SWITCH)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    if (!rate)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(channel), zvi::state_first);
    if (!call)
        return call.status();
    const ZV_U32 chip = call.chip().index();
    const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    if (!ctx || !ctx->in_use)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const uintptr_t ctd = abr_main_ctd(chip, *ctx);
    if (!ctd)
        return ZVI_ERROR(ZV_ERR_CTD);
    ZV_U32 increment = 0;
    switch (ctx->protocol_word & ZVI_ATM_PW_SHAPING) {
    case ZV_ATM_SHAPING_CBR:
        // The increment is fixed point with 8 fraction bits: a halfword of 4 and a fraction byte
        // of 128 make 1152, which is 4.5. CBR reads it from offsets 20 and 24, VBR from 22 and 25.
        increment = ZV_U32{zvl_be_load16(ctd + 20)} << 8 | zvl_be_load8(ctd + 24);
        // A zero increment means no rate is set, and it would also be the divisor below.
        if (!increment)
            return ZVI_ERROR(ZV_ERR_ABR_PCR_VALUE);
        break;
    case ZV_ATM_SHAPING_VBR:
        increment = ZV_U32{zvl_be_load16(ctd + 22)} << 8 | zvl_be_load8(ctd + 25);
        if (!increment)
            return ZVI_ERROR(ZV_ERR_ABR_SCR_VALUE);
        break;
    default:
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    }
    ZV_U32 slot_rate = 0;
    if (ZV_status s = ZVI_GetCwRate(chip, *ctx, &slot_rate); ZV_ERROR_P(s)) {
        *rate = 0;
        return s;
    }
    // The factor 256 cancels the fraction bits: slot rate 1000, count 1 and increment 1152 give
    // 256000 / 1152 = 222. The product is formed in 64 bits since it can exceed 32.
    const ZV_U32 cps = (zvl_be_load16(ctd + 6) & 7u) + 1u;
    *rate = static_cast<ZV_U32>(uint64_t{slot_rate} * 256u * cps / increment);
    return ZV_OK;
}

} // extern "C"
