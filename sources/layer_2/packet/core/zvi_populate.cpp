/*
 * FTD population and transmit queues; see zvi_populate.h.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/core/zvi_populate"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_sched.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_populate.h"

namespace {

namespace f = zvi::pkt_ftd;

// Stands in for the port handle of type 12 devices in ZVI_PktTqModify. In UPI FIFO mode
// ZVI_PktConvertTq gives this port no queue: all ones, with control 0.
constexpr ZV_U32 kMfrPort = 42;
// Includes the kCtlNoSecond bit (0x300 = 0x200 | 0x100), so a WFQ descriptor needs no separate OR
// for it.
constexpr ZV_U16 kCtlWfq = 0x300;
constexpr ZV_U16 kCtlNoSecond = 0x100;
constexpr ZV_U16 kCtlExtension = 0x2000;
constexpr ZV_U16 kCtlFmuQueue = 0x800;
// Combines kCtlExtension, kCtlFmuQueue and kCtlNoSecond with bit 14: 0x2000 + 0x800 + 0x100 +
// 0x4000. A change to one of those three bits has to be repeated here.
constexpr ZV_U16 kCtlMixedExtension = 0x6900;
constexpr ZV_U32 kIntervalMax = 0x4000;
// This is kIntervalMax with eight fraction bits (0x4000 << 8), so the clamp in ZVI_PsuConvertRate
// meets the normal split without a jump. The two limits must change together.
constexpr ZV_U64 kQuotientMax = 0x400000;
constexpr ZV_U32 kShapingGroupFifos = 8;
constexpr ZV_U32 kSecondFtdLink = 24; /* the extension links to this byte of its main FTD */

bool atm_device(ZV_U32 type) { return type == ZVI_DEV_ATM || type == ZVI_DEV_ATM_UPI; }

// Population reads and clears the extension address through this set, so the device type passed in
// must match the set the FTD was taken for.
ZVI_channel_ftd &ftd_set(ZVI_channel_record &channel, ZV_U32 device_type)
{
    return channel.ftd_set[atm_device(device_type) ? ZVI_CH_FTD_ATM : ZVI_CH_FTD_PKT];
}

/* The parameters a channel keeps of its shaping. */
void save_params(ZVI_channel_record &channel, ZV_U32 device_type, const ZV_U32 *params, ZV_U32 words)
{
    // The count is not checked against the array here; callers pass 7 words at most.
    ZV_U32 *to = atm_device(device_type) ? channel.shaping_atm : channel.shaping_pkt;
    for (ZV_U32 i = 0; i < words; i++)
        to[i] = params[i];
}

// Used to test for "not given": a parameter with bit 31 set, such as 0xFFFFFFFF, reads as
// negative.
ZV_S32 signed_word(ZV_U32 w) { return static_cast<ZV_S32>(w); }

/* The excess part's wheel id and TQ: the first two bytes of the seventh word
   as the application's record lays them out. */
ZV_U8 excess_byte(const ZV_U32 *params, ZV_U32 k) { return reinterpret_cast<const ZV_U8 *>(&params[ZVI_SHP_EXCESS_IDS])[k]; }

/* A rate on packet wheel `wheel`, with that wheel's rate constant. */
struct Converted {
    ZV_U16 interval = 0;
    ZV_U8 fraction = 0;
    ZV_U16 burst = 0;
};
// Turns a rate into the interval, fraction and burst the descriptor holds. The numerator is looked
// up per wheel, so a result is valid only on the wheel it was made for; the excess part therefore
// converts on its own wheel.
ZV_status convert(const ZVI_scheduler *s, ZV_U32 wheel, ZV_U32 rate, ZV_U32 burst, ZV_U16 device_type, Converted &out)
{
    ZV_U32 slot_rate = 0, slots = 0;
    ZV_U64 constant = 0;
    if (ZV_status st = ZVI_FindSchedRate(s, wheel, ZVI_CW_KIND_PACKET, &slot_rate, &constant, &slots); ZV_ERROR_P(st))
        return st;
    // A numerator high word of 0 and a multiplier of 1 make the divisor plainly rate / 8, so
    // 8,000,000 becomes 1,000,000 bytes per second.
    return ZVI_PsuConvertRate(s, wheel, rate, burst, 0, static_cast<ZV_U32>(constant), 1, &out.interval, &out.fraction,
                              &out.burst, device_type);
}

/* The second interval of types 1-3: the second rate's interval, one more when
   it has a fraction. */
ZV_status second_interval(const ZVI_scheduler *s, ZV_U32 wheel, ZV_U32 rate, ZV_U16 device_type, ZV_U16 &out)
{
    Converted c;
    if (ZV_status st = convert(s, wheel, rate, 0, device_type, c); ZV_ERROR_P(st))
        return st;
    // The descriptor has no fraction for the second rate, so the interval is rounded up: 12 with
    // fraction 5 becomes 13, and 12 with fraction 0 stays 12. The sum cannot pass 0x4000, because
    // a clamped interval comes with fraction 0.
    out = static_cast<ZV_U16>(c.interval + (c.fraction ? 1 : 0));
    return ZV_OK;
}

/* W = rate x weight + rate x fraction / 65536, in 64 bits. */
ZV_U64 wfq_weight(ZV_U32 rate, const ZV_U32 *params)
{
    // The fraction sits in the upper half of its word. With rate 1000, weight 2 and fraction word
    // 0x80000000, the result is 2000 + (1000 x 32768 >> 16) = 2500. Callers decide what to do with
    // a result above 16 bits.
    const ZV_U64 fraction = params[ZVI_SHP_WEIGHT_FRACTION] >> 16;
    return ZV_U64{rate} * params[ZVI_SHP_WEIGHT] + ((ZV_U64{rate} * fraction) >> 16);
}

ZV_U32 default_rate(ZV_U32 chip, ZV_U32 rate)
{
    // A rate of 0 means "not given" and is replaced by the chip's max_sdu. Without the packet
    // global record the result stays 0, and so does the weight computed from it.
    if (rate)
        return rate;
    const ZVI_packet_global *g = ZVI_RegistryPacketGlobal(chip);
    return g ? g->max_sdu : 0;
}

uintptr_t ftd_host(ZV_U32 chip, ZV_U32 address)
{
    // FTD addresses in the channel record are relative to the FTD virtual bus; adding that bus's
    // host offset gives an address the register helpers can store through.
    return ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(chip), ZVI_FTD_VBUS) + address;
}

bool populate_names_ftd(ZV_U32 address) { return address != 0 && address != ZVI_FTD_NONE; }

/* The packet wheel group that has wheel index i in use. */
const ZVI_cw_group *packet_group(const ZVI_scheduler *s, ZV_U32 i)
{
    // A missing scheduler gives no group. The index is checked before the wheel array is read, so
    // an index out of range also ends in nullptr.
    for (const ZVI_cw_group *g = s ? s->groups : nullptr; g; g = g->next)
        if (g->kind == ZVI_CW_KIND_PACKET && i < ZVI_CW_WHEELS && g->wheel[i] == 1)
            return g;
    return nullptr;
}

/* Types 1 and 2. */
ZV_status populate_rate(ZV_U32 chip, const ZVI_scheduler *s, ZVI_device_record *device, uintptr_t ftd, ZV_U16 value,
                        ZVI_channel_record &channel, ZV_U32 q, ZV_U32 wheel, ZV_U16 c, ZV_U8 shaping,
                        const ZV_U32 *params, ZV_U16 device_type)
{
    // Both rates are converted before the first store, so a rate that is refused leaves the
    // descriptor as it was.
    Converted main;
    // Plain rate shaping has no burst word: the caller may pass just two parameters, so the third
    // must not be read.
    const ZV_U32 burst = shaping == ZVI_PKT_SHAPING_RATE_BURST ? params[ZVI_SHP_BURST] : 0;
    if (ZV_status st = convert(s, wheel, params[ZVI_SHP_RATE], burst, device_type, main); ZV_ERROR_P(st))
        return st;
    ZV_U16 second = 0;
    // A negative second rate means there is none: the control word says so and the interval field
    // stays 0.
    if (signed_word(params[ZVI_SHP_SECOND_RATE]) < 0) {
        c |= kCtlNoSecond;
        channel.mode_word |= ZVI_CH_MODE_FTD_POPULATED;
    } else if (ZV_status st = second_interval(s, wheel, params[ZVI_SHP_SECOND_RATE], device_type, second);
               ZV_ERROR_P(st)) {
        return st;
    }
    // This puts the burst into either the Rate or the Second word, depending on the device. The
    // Rate and Second writes below are therefore field updates; a full store there would wipe the
    // burst.
    ZVI_HwUpiPosPopulateFtd(chip, device, ftd, 0, shaping, main.burst, 0);
    f::Queue::store(ftd, f::Queue::pack(f::Queue::queue(q), f::Queue::control(c)));
    f::Rate::update(ftd, f::Rate::weight(main.fraction));
    f::Word3::store(ftd, 0);
    f::Value::store(ftd, f::Value::pack(f::Value::value(value), f::Value::interval(main.interval)));
    f::Second::update(ftd, f::Second::interval(second));
    return ZV_OK;
}

/* Type 3: the main FTD and its extension. */
ZV_status populate_cir_eir(ZV_U32 chip, const ZVI_scheduler *s, ZVI_device_record *device, uintptr_t ftd, ZV_U16 value,
                           ZVI_channel_record &channel, ZV_U32 q, ZV_U32 wheel, ZV_U16 c, const ZV_U32 *params,
                           ZV_U32 port, ZV_U16 device_type, ZV_U8 flag_nibble)
{
    // Checked before anything else, so a chip whose PSU lacks this feature keeps its descriptor
    // and record untouched.
    if (ZV_status st = ZVI_CheckPsuFeatureInit(chip); ZV_ERROR_P(st))
        return st;
    Converted committed;
    if (ZV_status st = convert(s, wheel, params[ZVI_SHP_RATE], params[ZVI_SHP_BURST], device_type, committed);
        ZV_ERROR_P(st))
        return st;
    // Types 1 and 2 take a negative second rate as "none"; this type needs a real one.
    if (signed_word(params[ZVI_SHP_SECOND_RATE]) < 0)
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    ZV_U16 second = 0;
    if (ZV_status st = second_interval(s, wheel, params[ZVI_SHP_SECOND_RATE], device_type, second); ZV_ERROR_P(st))
        return st;
    // The main FTD is written before the extension is examined, so the errors returned further
    // down leave these words already stored.
    f::Link::store(ftd, 0);
    f::Queue::store(ftd, f::Queue::pack(f::Queue::queue(q), f::Queue::control(c)));
    f::Rate::update(ftd, f::Rate::weight(committed.fraction));
    f::Word3::store(ftd, 0);
    f::Value::store(ftd, f::Value::pack(f::Value::value(value), f::Value::interval(committed.interval)));
    f::Second::update(ftd, f::Second::interval(second));

    // The extension must have been put into the channel's set beforehand; nothing here allocates
    // one.
    const ZV_U32 extension = ftd_set(channel, device_type).extension;
    if (!populate_names_ftd(extension))
        return ZVI_ERROR(ZV_ERR_FTD);
    if (signed_word(params[ZVI_SHP_NEGATIVE]) >= 0)
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    channel.mode_word |= ZVI_CH_MODE_FTD_POPULATED;

    /* The excess part's slot and queue. */
    ZV_U32 xslot = 0, xwheel = 0, xtq = excess_byte(params, 1);
    if (ZV_status st = ZVI_MapPktChToCw(chip, &xslot, &xwheel, excess_byte(params, 0)); ZV_ERROR_P(st))
        return st;
    ZV_U16 xcontrol = 0;
    if (atm_device(device_type)) {
        ZV_U32 word = 0;
        if (ZV_status st = zvi::module_call<&ZVI_service_ops::atm_tq_index_find>(
                zvi::unconfigured(ZVI_SITE, "ZVI_TqIndexFind", ZV_ERR_UNIMPLEMENTED), chip, device, xtq, 0xFFFFu, 0u,
                &xcontrol, &word);
            ZV_ERROR_P(st))
            return st;
        // The lookup's word counts in quarters of a queue, so a word of 40 gives queue 10. The
        // slot is put back into the low two bits when the Queue word is packed: 10 and slot 1 give
        // 41.
        xtq = word / 4;
        xcontrol |= kCtlExtension;
    } else {
        // This also claims the queue: one that has no type yet becomes a rate queue on the device,
        // and remains so if a later step fails.
        if (ZV_status st = ZVI_PktTqCheck(ZVI_PKT_SHAPING_CIR_EIR, static_cast<ZV_U8>(xtq), device); ZV_ERROR_P(st))
            return st;
        ZV_U16 bits = 0;
        if (ZV_status st = ZVI_PktConvertTq(chip, nullptr, &xtq, &bits, device, port); ZV_ERROR_P(st))
            return st;
        // The nibble fills bits 15-12 and shares them with the extension flag and the queue class.
        // Nibble 1 with FIFO bits 0x800 gives 0x1000 | 0x100 | 0x800 | 0x2000 = 0x3900.
        xcontrol = static_cast<ZV_U16>(ZV_U32{flag_nibble} << 12 | kCtlNoSecond | bits | kCtlExtension);
    }
    Converted excess;
    if (ZV_status st = convert(s, xwheel, params[ZVI_SHP_EXCESS_RATE], params[ZVI_SHP_EXCESS_BURST], device_type,
                               excess);
        ZV_ERROR_P(st))
        return st;
    const uintptr_t ext = ftd_host(chip, extension);
    // Called once both bursts are known. It updates just the burst fields of the main FTD, so the
    // fraction and interval stored above survive. It also fills the extension's Second word, which
    // the stores below leave alone.
    ZVI_HwUpiPosPopulateFtd(chip, device, ftd, ext, ZVI_PKT_SHAPING_CIR_EIR, committed.burst, excess.burst);
    f::Link::store(ext, 0);
    f::Queue::store(ext, f::Queue::pack(f::Queue::queue(xtq << 2 | xslot), f::Queue::control(xcontrol)));
    f::Rate::update(ext, f::Rate::weight(excess.fraction));
    f::Word3::store(ext, 0);
    f::Value::store(ext, f::Value::pack(f::Value::value(value), f::Value::interval(excess.interval)));
    return ZV_OK;
}

/* The rate part of a mixed FTD (or its extension): types 2 and 3. */
void mixed_rate(uintptr_t at, const Converted &r, ZV_U32 q)
{
    // Field updates keep the control word and the value, which is what lets this run on a
    // descriptor that is already populated. What a new descriptor needs besides comes from
    // mixed_rest.
    f::Rate::update(at, f::Rate::fraction(r.fraction));
    f::Value::update(at, f::Value::interval(r.interval));
    // The second-rate parameter is not converted for mixed descriptors; the interval field gets
    // 0xFFFF and the burst shares its word.
    f::Second::store(at, f::Second::pack(f::Second::interval(0xFFFF), f::Second::burst(r.burst)));
    f::Queue::update(at, f::Queue::queue(q));
}

/* And what only a full population writes. */
void mixed_rest(uintptr_t at, ZV_U16 control, ZV_U16 value)
{
    // Touches no field that mixed_rate writes, so the two can run in either order. An update skips
    // it and so keeps the link, the value and Word3.
    f::Queue::update(at, f::Queue::control(control));
    f::Word3::store(at, 0);
    f::Rate::update(at, f::Rate::burst(0), f::Rate::byte08(0));
    f::Value::update(at, f::Value::value(value));
    f::Link::store(at, 0);
}

} // namespace

extern "C" {

/* ---- rates and wheels ------------------------------------------------------------------- */

ZV_status ZVI_PsuConvertRate(const ZVI_scheduler *scheduler, ZV_U32 wheel, ZV_U32 rate, ZV_U32 burst,
                             ZV_U32 numerator_high, ZV_U32 numerator_low, ZV_U32 multiplier, ZV_U16 *interval,
                             ZV_U8 *fraction, ZV_U16 *burst_out, ZV_U16)
{
    // The limits belong to the wheel and are inclusive: a rate equal to the minimum or the maximum
    // passes.
    ZV_U32 minimum = 0, maximum = 0;
    if (ZV_status st = ZVI_FindMinMaxRate(scheduler, wheel, ZVI_CW_KIND_PACKET, &minimum, &maximum); ZV_ERROR_P(st))
        return st;
    if (rate < minimum || rate > maximum)
        return ZVI_ERROR(ZV_ERR_RATE_OUT_OF_RANGE);
    // Multiplier 3 scales the rate by 16/15 before the division by 8: 1500 gives 24015 / 15 =
    // 1601, then 200 bytes. With multiplier 1 the same 1500 gives 187.
    const ZV_U64 bytes = multiplier == 3 ? ((16 * ZV_U64{rate} + 15) / 15) >> 3 : (ZV_U64{multiplier} * rate) >> 3;
    /* Below one byte per second there is no interval to give. */
    if (bytes == 0)
        return ZVI_ERROR(ZV_ERR_RATE_OUT_OF_RANGE);
    const ZV_U64 numerator = ZV_U64{numerator_high} << 32 | numerator_low;
    ZV_U64 q = numerator / bytes;
    // Unless the registry's rate_rounding is set, a remainder rounds the quotient up. A longer
    // interval means a slower rate, so the result does not exceed the rate asked for. Without a
    // registry it rounds up too.
    const ZVI_registry *registry = ZVI_RegistryGlobalLockGet();
    if (!(registry && registry->rate_rounding) && numerator % bytes)
        q++;
    ZV_U16 i = 0;
    ZV_U8 fr = 0;
    // A quotient of 0 would leave interval and fraction both 0, so the smallest fraction is used
    // instead.
    if (q == 0) {
        fr = 1;
    } else if (q > kQuotientMax) {
        i = kIntervalMax;
    } else {
        // The low eight bits are the fraction. A numerator of 1,000,000 over 300 bytes rounds up
        // to 3334, which splits into interval 13 and fraction 6 (13 x 256 + 6).
        i = static_cast<ZV_U16>(q >> 8);
        fr = static_cast<ZV_U8>(q & 0xFF);
    }
    *interval = i;
    *fraction = fr;
    // Burst is the rounded quotient times the caller's burst, divided by 131072: 3334 x 1000 >> 17
    // = 25. The product fits 64 bits, since the quotient is at most 0x400000, but the result keeps
    // just its low 16 bits. Callers that need no burst pass null.
    if (burst_out)
        *burst_out = static_cast<ZV_U16>(((ZV_U64{i} * 256 + fr) * burst) >> 17);
    return ZV_OK;
}

ZV_status ZVI_MapPktChToCw(ZV_U32 chip, ZV_U32 *slot, ZV_U32 *wheel, ZV_U8 id)
{
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    // Without packet wheels the groups are not searched, so callers can tell "no scheduler" from
    // an id that is not found.
    if (!s || !s->pkt_wheels)
        return ZVI_ERROR(ZV_ERR_SCHED_NOT_INITIALIZED);
    for (const ZVI_cw_group *g = s->groups; g; g = g->next) {
        if (g->kind != ZVI_CW_KIND_PACKET)
            continue;
        bool found = false;
        // The scan goes on after a match, so if an id occurs twice in a group the higher index is
        // returned. The first group with a match ends the search. Slot and wheel get the same
        // index, and neither is written when no wheel matches.
        for (ZV_U32 i = 0; i < ZVI_CW_WHEELS; i++)
            if (g->wheel[i] == 1 && g->id[i] == id) {
                *slot = i;
                *wheel = i;
                found = true;
            }
        if (found)
            return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_CW_NOT_FOUND);
}

ZV_U32 ZVI_PktScheduledRate(ZV_U32 chip, ZV_U32 mode, ZV_U8 id)
{
    // Every failure here answers 0, so a caller cannot tell a missing scheduler from an unknown
    // id.
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    if (!s || !s->pkt_wheels)
        return 0;
    ZV_U32 index = 0;
    // The id counts only in mode 1; other modes use wheel index 0.
    if (mode == 1) {
        bool found = false;
        for (const ZVI_cw_group *g = s->groups; g && !found; g = g->next)
            for (ZV_U32 i = 0; g->kind == ZVI_CW_KIND_PACKET && i < ZVI_CW_WHEELS; i++)
                if (g->wheel[i] == 1 && g->id[i] == id) {
                    index = i;
                    found = true;
                }
        if (!found)
            return 0;
    }
    const ZVI_cw_group *g = packet_group(s, index);
    return g ? g->slot_rate : 0;
}

/* ---- transmit queues ------------------------------------------------------------------- */

ZV_status ZVI_PktTqTypeCopy(const ZV_U8 types[4], ZVI_device_record *device)
{
    if (!types || !device)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    bool weighted = false;
    for (ZV_U32 i = 0; i < 4; i++) {
        // Weighted queues must come last: after the first WFQ entry the rest must be WFQ too.
        // Rate, rate, WFQ, WFQ passes, while WFQ followed by rate is refused. Entries before the
        // refused one are already copied to the device.
        if (weighted && types[i] != ZVI_TQ_WFQ)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        weighted = types[i] == ZVI_TQ_WFQ;
        device->tq_types[i] = types[i];
    }
    // Queues beyond the four given stay open; ZVI_PktTqCheck sets their type when a channel first
    // uses them.
    for (ZV_U32 i = 4; i < ZVI_TQ_TYPES; i++)
        device->tq_types[i] = ZVI_TQ_UNSET;
    return ZV_OK;
}

ZV_status ZVI_PktTqCheck(ZV_U32 shaping, ZV_U8 tq, ZVI_device_record *device)
{
    // Enhanced-QoS shaping and anything above it have no queue type to check.
    if (shaping >= ZVI_PKT_SHAPING_EQOS)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    if (!device || tq >= ZVI_TQ_TYPES)
        return ZVI_ERROR(ZV_ERR_BAD_TRANSMIT_QUEUE);
    // The first channel on an unset queue fixes its type, and later channels must agree. Types 1
    // to 3 all count as rate shaping, so they can share a queue; WFQ cannot join them.
    const ZV_U8 wanted = shaping == ZVI_PKT_SHAPING_WFQ ? ZVI_TQ_WFQ : ZVI_TQ_RATE;
    ZV_U8 &type = device->tq_types[tq];
    if (type == ZVI_TQ_UNSET)
        type = wanted;
    else if (type != wanted)
        return ZVI_ERROR(ZV_ERR_INCOMPATIBLE_TRANSMIT_QUEUE);
    return ZV_OK;
}

ZV_status ZVI_PktConvertTq(ZV_U32 chip, const ZVI_tpt *tpt, ZV_U32 *tq, ZV_U16 *control, ZVI_device_record *device,
                           ZV_U32 port)
{
    if (!tq || !control || !device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // In FIFO mode the queue is a FIFO number. HDLC beyond the UPI ports and Frame Relay use four
    // FIFOs per PHY and sixteen per port, after the first 16: queue 2 on port 1, PHY 3 gives 2 +
    // 16 + 12 + 16 = 46.
    if (device->queue_mode == ZVI_QUEUE_MODE_UPI_FIFO) {
        if (port == kMfrPort) {
            *tq = 0xFFFFFFFFu;
            *control = 0;
        } else if (device->type == ZVI_DEV_HDLC && port <= ZVI_PORT_UPI_LAST) {
            // cls goes in as the requested queue and comes back as the class that is stored in
            // control bits 15-14; class 2 gives 0x8000 | 0x800 = 0x8800.
            ZV_U32 index = 0, cls = *tq;
            ZVI_HwUpiTqIndexFind(&index, &cls, port, device);
            *tq = index;
            *control = static_cast<ZV_U16>(cls << 14 | kCtlFmuQueue);
        } else if (device->type == ZVI_DEV_HDLC || device->type == ZVI_DEV_FR) {
            *tq = *tq + 16 * port + 4 * device->phy + 16;
            *control = kCtlFmuQueue;
        } else {
            ZV_U32 first = 0;
            if (ZV_status st = ZVI_HwEnetFifoStartGet(port, &first); ZV_ERROR_P(st))
                return st;
            *tq = first + *tq;
            *control = kCtlFmuQueue;
        }
        return ZV_OK;
    }
    // Outside FIFO mode the requested queue number is not used: the table index of the port and
    // PHY replaces it. Its low two bits also become the class, so index 6 gives control 0x8000,
    // class 2. A null table means the chip's own.
    const ZVI_tpt *table = tpt ? tpt : ZVI_TptGet(chip);
    const ZV_U32 index = ZVI_TptIndexPkt(chip, table, port, device->phy, device->zmux_phy);
    /* A queue without a transmit PHY table entry has nothing to name. */
    if (index == ZVI_TPT_NO_INDEX)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *tq = index;
    *control = static_cast<ZV_U16>(index << 14);
    return ZV_OK;
}

ZV_status ZVI_PktTqModify(ZV_U32 chip, ZVI_device_record *device, ZVI_channel_record *channel, uintptr_t ftd,
                          ZV_U32 tq)
{
    if (!device || !channel || !ftd)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 port = device->type == 12 ? kMfrPort : zvi::handle_index(device->port);
    // The low four bits of packet_mode are the channel's shaping type. ATM devices skip this
    // check, as tq_types describes packet queues.
    if (!atm_device(device->type))
        if (ZV_status st = ZVI_PktTqCheck(channel->packet_mode & 0xFu, static_cast<ZV_U8>(tq), device); ZV_ERROR_P(st))
            return st;
    ZV_U16 bits = 0;
    if (ZV_status st = ZVI_PktConvertTq(chip, nullptr, &tq, &bits, device, port); ZV_ERROR_P(st))
        return st;
    // The slot is the low two bits of the queue field, so it is read first and put back; otherwise
    // moving the channel to another queue would also move it to slot 0.
    const ZV_U32 slot = f::Queue::slot.load(ftd);
    // Just the class is taken from the converted bits; the rest of the control word stays as
    // population left it.
    f::Queue::update(ftd, f::Queue::tq_class(bits >> 14), f::Queue::queue(tq << 2 | slot));
    return ZV_OK;
}

ZV_status ZVI_PktMixTqModify(ZV_U32, ZVI_channel_record *channel, uintptr_t ftd, ZV_U8 tq, const void *shaping_params,
                             ZV_handle group)
{
    if (!channel || !ftd)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Queue 0 of a group cannot carry weighted channels, so this is refused before the descriptor
    // is touched.
    if ((channel->packet_mode & 0xFu) == ZVI_PKT_SHAPING_WFQ && tq == 0)
        return ZVI_ERROR(ZV_ERR_PRIORITY_0_UNSUPPORTED_WITH_WFQ);
    // Queues are numbered through the groups: with a group size of 8, group 3 and queue 2 give
    // FIFO 26.
    const ZV_U32 base = ZVI_FmuFifoGroupSizeGet() * zvi::handle_index(group);
    f::Queue::fifo.update(ftd, base + tq);
    const ZV_U32 extension = channel->ftd_set[ZVI_CH_FTD_PKT].extension;
    if (extension != 0 && extension != ZVI_FTD_NONE && shaping_params) {
        /* The excess part's transmit queue: the second byte of the seventh parameter word. */
        const auto *ids =
            reinterpret_cast<const ZV_U8 *>(static_cast<const ZV_U32 *>(shaping_params) + ZVI_SHP_EXCESS_IDS);
        // The excess queue lies in the same group as the main one, and is written through the main
        // FTD's address, not the extension's.
        f::SecondQueue::fifo.update(ftd, base + ids[1]);
    }
    return ZV_OK;
}

/* ---- population ---------------------------------------------------------------- */

ZV_status ZVI_PopulateFtd(ZV_U32 chip, ZVI_device_record *device, uintptr_t ftd, ZV_U16 value,
                          ZVI_channel_record *channel, ZV_U32 rate, ZV_U32 tq, ZV_U32 slot, ZV_U32 wheel,
                          ZV_U16 control, ZV_U8 shaping, const ZV_U32 *params, ZV_U32 port, ZV_U16 device_type,
                          ZV_U8 flag_nibble)
{
    if (!ZVI_RegistryGlobalLockGet() || !channel || !ftd)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // This check also bounds the index into kSaved below.
    if (shaping > ZVI_PKT_SHAPING_EQOS)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    // Words kept per shaping type, in type order. Type 3 needs all seven, while enhanced QoS keeps
    // none, so its params may be null.
    static constexpr ZV_U32 kSaved[] = {2, 2, 3, 7, 0};
    if (shaping != ZVI_PKT_SHAPING_EQOS && !params)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
    // Saved before the rates are converted: the record holds the requested parameters even when
    // population then fails.
    if (params)
        save_params(*channel, device_type, params, kSaved[shaping]);
    // The nibble lands in bits 15-12, so control 0x800 with nibble 2 becomes 0x2800.
    const auto c = static_cast<ZV_U16>(control | ZV_U32{flag_nibble} << 12);
    // Two slot bits below the queue number: queue 5, slot 1 is 21.
    const ZV_U32 q = tq << 2 | slot;
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    switch (shaping) {
    case ZVI_PKT_SHAPING_WFQ: {
        if (params[ZVI_SHP_WEIGHT] == 0)
            return ZVI_ERROR(ZV_ERR_WFQ_WEIGHT_MUST_BE_GREATER_THAN_OR_EQUAL_TO_ONE);
        /* The plain FTD keeps the weight's low 16 bits. */
        const auto w = static_cast<ZV_U32>(wfq_weight(default_rate(chip, rate), params) & 0xFFFF);
        channel->mode_word |= ZVI_CH_MODE_FTD_POPULATED;
        f::Queue::store(ftd, f::Queue::pack(f::Queue::queue(q), f::Queue::control(c | kCtlWfq)));
        // A full store, unlike the rate types: WFQ has no burst, so the rest of the word becomes
        // 0.
        f::Rate::store(ftd, f::Rate::pack(f::Rate::weight(w)));
        f::Word3::store(ftd, 0);
        f::Value::store(ftd, f::Value::pack(f::Value::value(value)));
        f::Second::store(ftd, 0);
        return ZV_OK;
    }
    case ZVI_PKT_SHAPING_RATE:
    case ZVI_PKT_SHAPING_RATE_BURST:
        return populate_rate(chip, s, device, ftd, value, *channel, q, wheel, c, shaping, params, device_type);
    case ZVI_PKT_SHAPING_CIR_EIR:
        return populate_cir_eir(chip, s, device, ftd, value, *channel, q, wheel, c, params, port, device_type,
                                flag_nibble);
    // The caller's control bits, nibble and rates are not used here; the descriptor gets its
    // queue, its value and the no-second flag.
    default: /* enhanced-QoS FTD */
        f::Queue::store(ftd, f::Queue::pack(f::Queue::queue(q), f::Queue::control(kCtlNoSecond)));
        f::Rate::store(ftd, 0);
        f::Word3::store(ftd, 0);
        f::Value::store(ftd, f::Value::pack(f::Value::value(value)));
        f::Second::store(ftd, 0);
        channel->mode_word |= ZVI_CH_MODE_FTD_POPULATED;
        return ZV_OK;
    }
}

ZV_status ZVI_PopulateMixedFtd(ZV_U32 chip, uintptr_t ftd, ZV_U16 value, ZVI_channel_record *channel, ZV_U32 rate,
                               ZV_U32 tq, ZV_U32 slot, ZV_U32 wheel, ZV_U16 control, ZV_U8 shaping,
                               const ZV_U32 *params, ZV_U16 device_type, ZV_handle group, ZV_U32 update_only)
{
    if (!channel || !ftd)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 q = tq << 2 | slot;
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    ZVI_channel_ftd &set = ftd_set(*channel, device_type);
    switch (shaping) {
    case ZVI_PKT_SHAPING_WFQ: {
        if (!params)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
        if (params[ZVI_SHP_WEIGHT] == 0)
            return ZVI_ERROR(ZV_ERR_WFQ_WEIGHT_MUST_BE_GREATER_THAN_OR_EQUAL_TO_ONE);
        save_params(*channel, device_type, params, 2);
        const ZV_U64 w = wfq_weight(default_rate(chip, rate), params);
        // A mixed FTD refuses a weight that the plain one would cut to 16 bits. With rate 1500,
        // weight 43 gives 64500 and passes, while 44 gives 66000 and fails. The parameters are
        // saved by then, but the descriptor is untouched.
        if (w >= 0x10000)
            return ZVI_ERROR(ZV_ERR_CHANNEL_WEIGHT_TOO_LARGE);
        channel->mode_word |= ZVI_CH_MODE_FTD_POPULATED;
        f::Rate::update(ftd, f::Rate::weight(static_cast<ZV_U32>(w)));
        // An update stops at the weight above. A full population also sets the queue and value,
        // clears the burst without losing the weight, and starts Word3 at the weight.
        if (!update_only) {
            f::Queue::store(ftd, f::Queue::pack(f::Queue::queue(q), f::Queue::control(control | kCtlWfq)));
            f::Rate::update(ftd, f::Rate::burst(0));
            f::Word3::store(ftd, static_cast<ZV_U32>(w));
            f::Value::store(ftd, f::Value::pack(f::Value::value(value)));
            f::Second::store(ftd, 0);
        }
        // WFQ has no excess part. Dropping the address makes ZVI_PktMixTqModify leave the second
        // queue alone.
        set.extension = ZVI_FTD_NONE;
        return ZV_OK;
    }
    case ZVI_PKT_SHAPING_RATE_BURST:
    case ZVI_PKT_SHAPING_CIR_EIR: {
        if (!params)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
        // Converted before the record or the descriptor changes, so a refused main rate leaves
        // both as they were.
        Converted main;
        if (ZV_status st = convert(s, wheel, params[ZVI_SHP_RATE], params[ZVI_SHP_BURST], device_type, main);
            ZV_ERROR_P(st))
            return st;
        const bool cir_eir = shaping == ZVI_PKT_SHAPING_CIR_EIR;
        save_params(*channel, device_type, params, cir_eir ? 7 : 3);
        mixed_rate(ftd, main, q);
        if (!update_only)
            mixed_rest(ftd, control, value);
        // An excess rate of 0 means no excess part. It has to be caught here, because
        // ZVI_PsuConvertRate refuses 0 as out of range.
        if (!cir_eir || params[ZVI_SHP_EXCESS_RATE] == 0) {
            set.extension = ZVI_FTD_NONE;
            return ZV_OK;
        }
        // From here on an error returns with the main part already written.
        if (!populate_names_ftd(set.extension))
            return ZVI_ERROR(ZV_ERR_FTD);
        channel->mode_word |= ZVI_CH_MODE_FTD_POPULATED;
        ZV_U32 xslot = 0, xwheel = 0;
        if (ZV_status st = ZVI_MapPktChToCw(chip, &xslot, &xwheel, excess_byte(params, 0)); ZV_ERROR_P(st))
            return st;
        Converted excess;
        if (ZV_status st = convert(s, xwheel, params[ZVI_SHP_EXCESS_RATE], params[ZVI_SHP_EXCESS_BURST],
                                   device_type, excess);
            ZV_ERROR_P(st))
            return st;
        const uintptr_t ext = ftd_host(chip, set.extension);
        // The excess queue counts eight FIFOs per group: group 2, queue 3 and slot 1 give (16 + 3)
        // x 4 + 1 = 77.
        const ZV_U32 xq = (kShapingGroupFifos * zvi::handle_index(group) + excess_byte(params, 1)) << 2 | xslot;
        mixed_rate(ext, excess, xq);
        // The extension gets a fixed control word, not the caller's, which applies to the main
        // part.
        if (!update_only)
            mixed_rest(ext, kCtlMixedExtension, value);
        return ZV_OK;
    }
    default:
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    }
}

// Places the bursts in the word the device's transmit path reads and clears the field it does not
// use. Changes are field updates except for the extension's link, so callers can set their own
// fields before or after.
void ZVI_HwUpiPosPopulateFtd(ZV_U32 chip, const ZVI_device_record *device, uintptr_t first, uintptr_t second,
                             ZV_U32 mode, ZV_U16 value1, ZV_U16 value2)
{
    // Returns silently for WFQ and enhanced QoS, which have no burst to place. A null second
    // address is allowed and skips the extension.
    if (!device || !first || mode < 1 || mode > 3)
        return;
    const ZV_U32 port = zvi::handle_index(device->port);
    // Ports beyond the UPI range get no record and so take the second path below.
    const ZVI_port_head *head = port <= ZVI_PORT_UPI_LAST ? zvi::port_record<ZVI_port_head>(chip, port) : nullptr;
    const bool fmu = device->fmu && head && (head->upi_mode == 1 || head->upi_mode == 13);
    // Mode 1 has no burst of its own; the field is set to its largest value, whatever value1
    // holds.
    const ZV_U16 burst = mode == 1 ? 0xFFFF : value1;
    // An FMU device has the burst in the Second word and 0 in the Rate word's burst field; the
    // others have it the other way round.
    if (fmu) {
        f::Second::update(first, f::Second::burst(burst));
        if (mode == 3 && second) {
            f::Second::update(second, f::Second::burst(value2));
            f::Protocol::update(second, f::Protocol::half(0x20));
            f::Rate::update(second, f::Rate::burst(0));
        }
        f::Rate::update(first, f::Rate::burst(0));
        return;
    }
    f::Rate::update(first, f::Rate::burst(burst));
    if (mode == 3 && second) {
        f::Rate::update(second, f::Rate::burst(value2));
        // Here the extension's Second word is not a burst but the chip bus address of byte 24 of
        // the main FTD, so the final clear below applies to the main FTD alone.
        f::Second::store(second, ZVI_get_zelbus_from_host(chip, ZVI_FTD_VBUS, first) + kSecondFtdLink);
        f::Protocol::update(second, f::Protocol::half(0));
    }
    f::Second::update(first, f::Second::burst(0));
}

} // extern "C"
