// Reassembly time-outs (see zvi_atm_ras.h): the two set-ups, the timer the
// commit takes and starts, the calendar's chip memory, the devices' lists of
// host-scanned channels and the host scan itself.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_ras"
#include "core/zvi_status.h"

#include <cstdio>
#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts_detail.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_resource_allocate.h"
#include "core/system/zvi_services.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_device.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "core/utility/zvi_service.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_g999.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "layer_2/atm/core/zvi_atm_ras.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "zdrv_atm_core.h"

namespace {

// The 12-byte block holds three words: timeout2, timeout1 and the last receive channel index. The
// 16-byte descriptor holds four, with the wheel's address and its slot count less one in the
// middle. The array takes 64 bytes for each receive channel.
constexpr ZV_U32 kRasBlockVbus = 2, kRasBlockBytes = 12, kRasDescriptorVbus = 2, kRasDescriptorBytes = 16, kRasWheelVbus = 20,
                 kRasArrayBytes = 64;
// Numbers under which the commit hands the descriptor's and the array's bus addresses to the
// thread arbiter record.
constexpr ZV_U32 kRasResDescriptor = 258, kRasResArray = 259;
// Both bounds are powers of two, so a rounded wheel size can land exactly on either.
constexpr ZV_U32 kRasMinSlots = 512, kRasMaxSlots = 1u << 24;
// Least scan period per channel: a port whose last channel index is 99 needs at least 20 * 100 =
// 2000 ticks.
constexpr ZV_U32 kRasTicksPerChannel = 20;
constexpr ZV_U32 kRasEntryPoint = 55, kRasTimerMode = 18, kRasThreadKind = 2;
// Shares the divisor word with the period, which is why both set-ups refuse a period above 31
// bits.
constexpr ZV_U32 kRasPeriodRun = 0x80000000u;
constexpr ZV_U32 kRasTdmTaBase = 8;
constexpr ZV_U32 kRasFirstInvalidPort = 20;
constexpr ZV_U32 kRasMaxCalendarCount = 0xFFFE, kRasMinCalendarCount = 3;
constexpr ZV_U64 kRasMax31 = 0x7FFFFFFFu;
constexpr ZV_U32 kRasRcptBytes = 32;
// Counting under this mask keeps the carry out of the higher bits of the word: 0xFFFF goes to
// 0x10000, and 0x1FFFF wraps to 0.
constexpr ZV_U32 kRasCountMask = 0x1FFFFu; /* bits 0-15 with the carry into bit 16 */
constexpr ZV_U32 kRasAal5Timestamp = 0x20000u; /* AAL5 option word: reassembly time-stamps */

// Null covers two cases, no ATM record and no set-up yet, so callers that must tell them apart
// test the ATM record themselves.
ZVI_ras_timeout *ras_record_of(const ZVI_atm_record *atm)
{
    return atm ? static_cast<ZVI_ras_timeout *>(atm->timeout) : nullptr;
}

/* Installs the finished record: into the chip's existing one when there is
   one (a second set-up replaces its contents), else into a new one. */
ZV_status ras_install(ZV_U32 chip, ZVI_atm_record *atm, const ZVI_ras_timeout &r)
{
    // The caller builds the whole record first, so a set-up refused on the way leaves the
    // installed one as it was. Replacing the contents in place keeps atm->timeout at the same
    // address.
    auto *t = ras_record_of(atm);
    if (!t) {
        t = static_cast<ZVI_ras_timeout *>(ZVI_AtmHostAlloc(chip, 1, sizeof(ZVI_ras_timeout)));
        if (!t)
            return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        atm->timeout = t;
    }
    *t = r;
    return ZV_OK;
}

/* The port-enable rules against record `r` (not yet installed by a set-up). */
ZV_status ras_port_enable(const ZVI_atm_record *atm, ZVI_ras_timeout *r, ZV_U32 port)
{
    if (!atm)
        return ZVI_ERROR(ZV_ERR_GLOBAL_UNINITIALIZED);
    if (port > ZVI_RAS_PORTS)
        return ZVI_ERROR(ZV_ERR_PORT);
    if (port >= kRasFirstInvalidPort) {
        puts("Invalid port for ras timeout");
        return ZVI_ERROR(ZV_ERR_PORT);
    }
    if (!r) {
        puts("ras timeout not initialized");
        return ZVI_ERROR(ZV_ERR_GLOBAL_UNINITIALIZED);
    }
    // Without the calendar a single port can be scanned, since the threshold block has room for
    // just one last channel index. Enabling the same port again passes.
    if (!(atm->modes & ZVI_ATM_MODE_TIMEOUT_CALENDAR))
        for (ZV_U32 p = 0; p < ZVI_RAS_PORTS; p++)
            if (p != port && r->port_enable[p]) {
                puts("A different serial is already enabled for RAS TIMEOUT");
                return ZVI_ERROR(ZV_ERR_PORT);
            }
    /* The first enabled port gives the timer its thread-arbiter base, which
       ports 2 and 3 have none of: they join a wheel only after port 0 or 1,
       refused here rather than at the commit's timer start. */
    if ((port == 2 || port == 3) && !r->port_enable[0] && !r->port_enable[1])
        return ZVI_ERROR(ZV_ERR_PORT);
    r->port_enable[port] = 1;
    return ZV_OK;
}

ZV_status ras_ts_rate(ZV_U32 chip, ZV_U32 *rate)
{
    return ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), rate);
}

/* The record and context of a live ATM receive channel. */
struct RasRxChannel {
    ZV_U32 chip = 0, index = 0, subtype = 0;
    ZVI_channel_record *record = nullptr;
    ZVI_atm_channel *ctx = nullptr;
};

// Fills `c` as it goes, so its fields mean something only when this returns true. The chip is
// range-checked before its registry is touched, and the comparison with ctx->handle rejects an old
// handle whose index has since been given to another channel.
bool ras_rx_channel(ZV_handle h, RasRxChannel &c)
{
    if (zvi::handle_class(h) != ZVI_HANDLE_RX_CHANNEL)
        return false;
    c.chip = zvi::handle_chip(h);
    c.index = zvi::handle_index(h);
    c.subtype = zvi::handle_subtype(h);
    if (c.chip >= ZVI_RegistryGlobalLockNZelvanes())
        return false;
    c.record = zvi::ChipContext::of(c.chip).find<zvi::slot::RxChannel>(c.index);
    c.ctx = ZVI_AtmChannelContext(h);
    return c.record && (c.record->state & ZVI_CH_STATE_EXISTS) && c.ctx && c.ctx->in_use && c.ctx->handle == h;
}

ZVI_atm_device *ras_device_of(ZV_U32 chip, ZV_handle device)
{
    // A device handle of another chip gives null instead of being looked up among this chip's
    // devices.
    if (zvi::handle_chip(device) != chip)
        return nullptr;
    return ZVI_AtmDeviceOfHandle(chip, device);
}

/* Microseconds from counter 0 to `t` (the registry lock is held: the
   internal readers). */
ZV_U32 ras_us(ZV_time t)
{
    ZV_U32 us = 0;
    (void)ZVI_TimeDelta(&us, t, 0);
    return us;
}

/* Milliseconds of the time-stamp counter, kept to 16 bits. */
ZV_U16 ras_now_ms()
{
    ZV_time t = 0;
    (void)ZVI_TimeRead(&t);
    // The cast wraps every 65536 ms: 70000 ms is kept as 4464.
    return static_cast<ZV_U16>(ras_us(t) / 1000u);
}

ZV_U16 ras_elapsed(ZV_U16 now, ZV_U16 last)
{
    if (now >= last)
        return static_cast<ZV_U16>(now - last);
    const ZV_U32 range = ras_us(0xFFFFFFFFu) / 1000u;
    return static_cast<ZV_U16>(now + range - last);
}

} // namespace

extern "C" {

// The reservation and the start of the timer both ask this, so they must get the same answer
// within one commit. The calendar mode bit alone is enough, even with no record set up; the timer
// start then fails on the missing record. Otherwise one threshold of the block must be nonzero.
ZV_U32 ZVI_TguRasTimeoutIsEnabled(ZV_U32 chip)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return 0;
    if (atm->modes & ZVI_ATM_MODE_TIMEOUT_CALENDAR)
        return 1;
    const ZVI_ras_timeout *r = ras_record_of(atm);
    return r && r->block_host && (zvl_be_load32(r->block_host) || zvl_be_load32(r->block_host + 4)) ? 1u : 0u;
}

ZV_status ZVI_TguRasTimeoutPortEnable(ZV_U32 chip, ZV_U32 port)
{
    // A missing ATM record gives a null timeout record too; ras_port_enable tests the ATM record
    // first and so returns the right error.
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    return ras_port_enable(atm, ras_record_of(atm), port);
}

ZV_status ZVI_TguRasTimeoutLastRxChannelIdx(ZV_U32 port, ZV_U32 chip, ZV_U16 *last)
{
    const ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip);
    // A limit word of 0 means the port has no receive channels. It is refused here because the
    // subtraction below would wrap to 0xFFFF; a limit of 64 gives index 63.
    if (!limits || port >= ZVI_PORT_LIMIT_HOLDERS || limits[port].word[ZVI_LIMIT_ATM_RX] == 0)
        return ZVI_ERROR(ZV_ERR_PORT);
    *last = static_cast<ZV_U16>(limits[port].word[ZVI_LIMIT_ATM_RX] - 1u);
    return ZV_OK;
}

// Looks at the port flag alone, so it is already 1 after the set-up, before a calendar has any
// chip memory.
ZV_U32 ZVI_RasTimeoutPortScanned(ZV_U32 chip, ZV_U32 port)
{
    const ZVI_ras_timeout *r = ras_record_of(zvi::find<zvi::slot::Atm>(chip));
    return r && port < ZVI_RAS_PORTS && r->port_enable[port] ? 1u : 0u;
}

ZV_U32 ZVI_RasTimeoutChannelWatched(ZV_U32 chip, ZV_U32 port)
{
    const ZVI_ras_timeout *r = ras_record_of(zvi::find<zvi::slot::Atm>(chip));
    // Stricter than the port flag: block_host must be set as well. For a calendar this is the
    // descriptor, which the commit fills in, so the answer stays 0 until then.
    if (!r || !r->block_host || port >= ZVI_RAS_PORTS || r->port_enable[port] == 0)
        return 0;
    if (r->calendar)
        return r->wheel_size != 0 ? 1u : 0u;
    return zvl_be_load32(r->block_host) != 0 || zvl_be_load32(r->block_host + 4) != 0 ? 1u : 0u;
}

ZV_status ZVI_RasTimeoutCalendarCount(ZV_U32 chip, ZV_U32 timeout, ZV_U32 *count)
{
    const ZVI_ras_timeout *r = ras_record_of(zvi::find<zvi::slot::Atm>(chip));
    if (!r || !r->calendar || r->granularity == 0)
        return ZVI_ERROR(ZV_ERR_RAS_TIMEOUT);
    // Rounds up, so a channel never gets less than its timeout: 2500 at a granularity of 1000
    // gives 3 slots. The sum is made in 64 bits because a timeout near 2^32 would otherwise wrap.
    const ZV_U64 n = (ZV_U64{timeout} + r->granularity - 1u) / r->granularity;
    // A count below 3 or beyond the wheel is refused, not clamped: with a granularity of 1000, a
    // timeout of 2000 gives 2 and fails.
    if (n < kRasMinCalendarCount || n > r->wheel_size || n > kRasMaxCalendarCount)
        return ZVI_ERROR(ZV_ERR_RAS_TIMEOUT);
    *count = static_cast<ZV_U32>(n);
    return ZV_OK;
}

ZV_status ZVI_TguRasTimeoutAllocTGU(ZVI_alloc_context *a)
{
    if (!ZVI_TguRasTimeoutIsEnabled(a->chip))
        return ZV_OK;
    // Asks for one timer with one baud rate generator. The request's reference goes to
    // a->word.ras_timeout, where the init step looks up what was granted, so this must run first.
    return zvi::sw_ts::file_request(ZVI_SITE, a->tgu, "ras_timeout", zvi::sw_ts::kOneBrg, &a->word.ras_timeout);
}

ZV_status ZVI_TguRasTimeoutInitTGU(ZVI_alloc_context *a)
{
    const ZV_U32 chip = a->chip;
    if (!ZVI_TguRasTimeoutIsEnabled(chip))
        return ZV_OK;
    // The grant names both the timer (q->tgu) and the generator (q->brg) used below.
    const ZVI_tgu_request *q = zvi::sw_ts::granted(a->tgu, a->word.ras_timeout);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    ZVI_ras_timeout *r = ras_record_of(atm);
    a->brg[q->brg].state = ZVI_BRG_STATE_TIMING;
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (r->scan_period == 0) {
        puts("TGU freequency not initialized");
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    // The set-ups keep the period within 31 bits, so the run bit cannot collide with it.
    a->brg[q->brg].divisor = r->scan_period | kRasPeriodRun;
    /* The first scanned port decides the thread-arbiter base. */
    ZV_U32 port = ZVI_RAS_PORTS;
    // The loop ends at the lowest enabled port: with ports 1 and 5 enabled, port 1 is taken.
    // `port` stays at ZVI_RAS_PORTS when none is.
    for (ZV_U32 p = 0; p < ZVI_RAS_PORTS && port == ZVI_RAS_PORTS; p++)
        if (r->port_enable[p])
            port = p;
    ZV_U32 base = 0;
    // Ports 0 and 1 have a base of their own and ports 4 to 19 share a fixed one. Ports 2 and 3
    // cannot come first, by the rule in ras_port_enable, so the last branch is reached when no
    // port is enabled.
    if (port == 0 || port == 1) {
        if (ZV_status s = ZVI_AtmPortTaBaseGet(chip, port, &base); ZV_ERROR_P(s))
            return s;
    } else if (port >= 4 && port < kRasFirstInvalidPort) {
        base = kRasTdmTaBase;
    } else {
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    const ZV_U32 t = q->tgu;
    /* The timer's parameters: parameter 1 in the serial-id word, parameter 2
       in word 1, as every timer of these modules keeps them. */
    ZVI_tgu_entry &e = a->tgu->entry[t];
    // Parameter 1 depends on the mode: the period itself for a calendar, the bus address of the
    // threshold block for a plain scan.
    if (atm->modes & ZVI_ATM_MODE_TIMEOUT_CALENDAR) {
        e.serial_id = r->scan_period;
    } else {
        ZV_U16 last = 0;
        if (ZV_status s = ZVI_TguRasTimeoutLastRxChannelIdx(port, chip, &last); ZV_ERROR_P(s))
            return s;
        e.serial_id = r->block_bus;
        // Completes the third word of the block, which the set-up left at 0. The port limit is
        // read again here, so the scan ends at the channel count in force when the timer starts.
        zvl_be_store32(r->block_host + 8, last);
    }
    // The thread-arbiter base sits from bit 19 up: base 8 gives 0x400000.
    e.word1 = base << 19;
    ZV_U32 pc = 0, rmux = 0;
    if (ZV_status s = zvi::sw_ts::thread_pc(chip, kRasEntryPoint, t, &pc); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguBrgRmux(t, q->brg, &rmux); ZV_ERROR_P(s))
        return s;
    // Comes after the period and both parameters are in place, as this call sets the thread's mode
    // with its program counter and clock routing.
    if (ZV_status s = ZVI_HwTguThreadModeSet(a->tgu, t, 1, kRasThreadKind, rmux, 0, 0, pc, 0); ZV_ERROR_P(s))
        return s;
    e.owner = kRasTimerMode;
    return ZV_OK;
}

// Takes three pieces of chip memory in turn: the descriptor, the wheel of one 4-byte word a slot,
// and the per-channel array. It needs the size worked out by ZV_CalendarWheelTimeoutInit, so a
// calendar mode without that set-up fails here.
ZV_status ZVI_AtmTimeoutCalendarCommit(ZV_U32 chip, ZV_U32 rx_channels)
{
    ZVI_ras_timeout *r = ras_record_of(zvi::find<zvi::slot::Atm>(chip));
    if (!r || r->wheel_size == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    const ZVI_atm_table d = ZVI_AtmMemAlloc(chip, kRasDescriptorVbus, kRasDescriptorBytes, 32);
    if (d.bus == 0)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    // Without a thread arbiter record the addresses are simply not registered; the calendar is
    // still laid out.
    if (ta)
        (void)ZVI_TaResBSet(ta, kRasResDescriptor, d.bus);
    const ZVI_atm_table w = ZVI_AtmMemAlloc(chip, kRasWheelVbus, ZV_U64{r->wheel_size} * 4u, 32);
    if (w.bus == 0)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_CALENDAR_MEMORY);
    (void)ZVI_memclr(w.host, r->wheel_size * 4u);
    // The wheel is cleared before its address goes into the descriptor. The third word is the last
    // slot index; as the size is a power of two, it is also all ones: 512 slots give 511 (0x1FF).
    zvl_be_store32(d.host, 0);
    zvl_be_store32(d.host + 4, w.bus);
    zvl_be_store32(d.host + 8, r->wheel_size - 1u);
    zvl_be_store32(d.host + 12, 0);
    // Recorded only once descriptor and wheel both exist, since a nonzero block_host makes
    // ZVI_RasTimeoutChannelWatched answer 1 for the enabled ports.
    r->block_bus = d.bus, r->block_host = d.host, r->wheel_bus = w.bus;
    // Sized by the caller's channel count and aligned to the 64 bytes of one entry, so an entry
    // starts at index * 64.
    const ZVI_atm_table c = ZVI_AtmMemAlloc(chip, kRasWheelVbus, ZV_U64{rx_channels} * kRasArrayBytes, 64);
    if (c.bus == 0)
        return ZVI_ERROR(ZV_ERR_RAS_TIMEOUT_ENTRY_ALLOCATION);
    r->array_bus = c.bus, r->array_host = c.host;
    if (ta)
        (void)ZVI_TaResBSet(ta, kRasResArray, c.bus);
    return ZV_OK;
}

ZV_status ZVI_TguRasTimeoutChannelRemove(ZV_U32 chip, ZV_U32 index)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_GLOBAL_UNINITIALIZED);
    // Zeroes the channel's time-stamp word, so a later user of the index does not start from the
    // old stamp. An index outside the table, or no table at all, counts as success.
    if (atm->timestamps.host && index < atm->rx_channels)
        zvl_be_store32(atm->timestamps.host + uintptr_t{index} * 4u, 0);
    return ZV_OK;
}

// Takes receive and transmit channels alike and depends on the channel context, so it works only
// while the context is in use.
ZVI_atm_device *ZVI_GetDevAtmResource(ZV_handle channel)
{
    const ZV_U32 cls = zvi::handle_class(channel);
    if (cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_TX_CHANNEL)
        return nullptr;
    const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    if (!ctx || !ctx->in_use)
        return nullptr;
    return ras_device_of(zvi::handle_chip(channel), ctx->device);
}

ZV_status ZVI_RasTimeoutListAdd(ZVI_atm_device *device, ZV_handle channel)
{
    // The device scan accepts AAL5 alone, so no other protocol may enter its list.
    if (zvi::handle_subtype(channel) != ZVI_ATM_PROTO_AAL5)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    RasRxChannel c;
    if (!device || !ras_rx_channel(channel, c))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_atm_device_head &d = device->head;
    /* Walk the list once: a listed channel stays where it is. */
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(c.chip);
    // Limits the walk: a list that loops back on itself ends after rx_channels + 2 steps instead
    // of hanging under the registry lock.
    const ZV_U32 bound = atm ? atm->rx_channels + 1u : 0u;
    ZV_U32 steps = 0;
    for (ZV_handle h = d.rto_first; h && steps <= bound; steps++) {
        if (h == channel)
            return ZV_OK;
        const ZVI_atm_channel *x = ZVI_AtmChannelContext(h);
        h = x ? x->rto_next : 0;
    }
    // The new channel becomes the tail, so its link must be 0 before anything points to it; a
    // leftover link would splice old entries in.
    c.ctx->rto_next = 0;
    if (!d.rto_first) {
        d.rto_first = d.rto_last = channel;
        return ZV_OK;
    }
    if (ZVI_atm_channel *tail = ZVI_AtmChannelContext(d.rto_last))
        tail->rto_next = channel;
    d.rto_last = channel;
    return ZV_OK;
}

// The device is found through the channel's own context, so call this before the context is
// released. A channel that is not on the list gives ZV_OK.
ZV_status ZVI_RasTimeoutListRemove(ZV_handle channel)
{
    /* Only AAL5 channels are ever listed. */
    if (zvi::handle_subtype(channel) != ZVI_ATM_PROTO_AAL5)
        return ZV_OK;
    ZVI_atm_device *device = ZVI_GetDevAtmResource(channel);
    if (!device)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    ZVI_atm_device_head &d = device->head;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(zvi::handle_chip(channel));
    const ZV_U32 bound = atm ? atm->rx_channels + 1u : 0u;
    ZV_handle prev = 0;
    ZV_U32 steps = 0;
    for (ZV_handle h = d.rto_first; h && steps <= bound; steps++) {
        ZVI_atm_channel *x = ZVI_AtmChannelContext(h);
        if (!x)
            break;
        if (h == channel) {
            // `prev` of 0 means the channel is at the head, so the list's first handle moves on
            // instead of a neighbour's link.
            if (prev) {
                if (ZVI_atm_channel *p = ZVI_AtmChannelContext(prev))
                    p->rto_next = x->rto_next;
            } else {
                d.rto_first = x->rto_next;
            }
            // Removing the tail C of A, B, C makes B the last; removing a sole entry leaves both
            // ends 0, the empty state that the add tests for.
            if (d.rto_last == channel)
                d.rto_last = prev;
            x->rto_next = 0;
            return ZV_OK;
        }
        prev = h;
        h = x->rto_next;
    }
    return ZV_OK;
}

// Judges a channel by comparing its time-stamp with the one kept at the previous check, so a
// time-out takes at least two checks. With stamp 500 seen twice and a reassembly open, the first
// check arms, the second returns ZV_ERR_RAS_TIMEOUT, and a third returns ZV_OK because the stall
// has been reported. A changed stamp allows a new report.
ZV_status ZVI_CheckRasChannel(ZV_U32 chip, ZV_handle channel)
{
    RasRxChannel c;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !ras_rx_channel(channel, c))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 s = atm->timestamps.host && c.index < atm->rx_channels
                         ? zvl_be_load32(atm->timestamps.host + uintptr_t{c.index} * 4u)
                         : 0u;
    ZV_U32 &w = c.ctx->ras_timeout_word;
    // The first check has nothing to compare with, so it only stores the stamp.
    if (!(w & ZVI_RAS_ARMED)) {
        w |= ZVI_RAS_ARMED;
        c.ctx->rto_stamp = s;
        return ZV_OK;
    }
    // The stamp moved, so the channel made progress: drop the reported mark and measure from the
    // new stamp.
    if (s != c.ctx->rto_stamp) {
        w &= ~ZVI_RAS_REPORTED;
        c.ctx->rto_stamp = s;
        return ZV_OK;
    }
    if (w & ZVI_RAS_REPORTED)
        return ZV_OK;
    // A still stamp alone may just mean an idle channel, so the receive parameter entry decides
    // whether a reassembly is open.
    const uintptr_t e = atm->rcpt.host + uintptr_t{c.index} * kRasRcptBytes;
    bool in_progress;
    switch (c.subtype) {
    case ZVI_ATM_PROTO_AAL5:
        // The sign test reads bit 31 of the word at offset 8: clear means a frame is being
        // reassembled.
        in_progress = static_cast<ZV_S32>(zvl_be_load32(e + 8)) >= 0;
        break;
    case ZVI_ATM_PROTO_AAL0:
        in_progress = zvl_be_load8(e + 7) != 0;
        break;
    default:
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    }
    if (!in_progress) {
        w &= ~ZVI_RAS_REPORTED;
        return ZV_OK;
    }
    // Increments only the counter bits and keeps the flags of the word; the reported mark is set
    // after it, so each stall counts once.
    w = (w & ~kRasCountMask) | ((w + 1u) & kRasCountMask);
    w |= ZVI_RAS_REPORTED;
    return ZVI_ERROR(ZV_ERR_RAS_TIMEOUT);
}

ZV_status ZVI_ScanRasDevice(ZV_U32 chip, ZVI_atm_device *device, ZV_U32 protocol, ZV_U16 now)
{
    if (protocol != ZVI_ATM_PROTO_AAL5)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    ZVI_atm_device_head &d = device->head;
    if (!d.rto_first)
        return ZVI_ERROR(ZV_ERR_RAS_NO_TIMESTAMP_ENABLE_CHANNELS);
    // Calls that come sooner than the device's period return ZV_OK without looking at a channel.
    if (ras_elapsed(now, d.rto_last_scan) < d.rto_period)
        return ZV_OK;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const ZV_U32 bound = atm ? atm->rx_channels + 1u : 0u;
    ZV_status found = ZV_OK;
    ZV_U32 steps = 0;
    for (ZV_handle h = d.rto_first; h && steps <= bound; steps++) {
        RasRxChannel c;
        // A handle that is no longer a live receive channel ends the walk, since its link cannot
        // be followed.
        if (!ras_rx_channel(h, c))
            break;
        const ZV_handle next = c.ctx->rto_next;
        // A disabled channel is passed over without being armed, but the walk goes on to the next.
        if (c.record->state & ZVI_ATM_CH_ENABLED) {
            const ZV_status s = ZVI_CheckRasChannel(chip, h);
            // A time-out does not stop the walk, so the other channels are checked too. The caller
            // gets one status for the whole list; the counts stay in each channel's own word.
            // Other errors end the scan at once and leave rto_last_scan unchanged.
            if (ZV_STATUS_CODE(s) == ZV_ERR_RAS_TIMEOUT)
                found = s;
            else if (ZV_ERROR_P(s))
                return s;
        }
        h = next;
    }
    d.rto_last_scan = now;
    return found;
}

ZV_status ZVI_ScanRasChannel(ZV_U32 chip, ZV_handle channel, ZV_U16 now)
{
    RasRxChannel c;
    if (!ras_rx_channel(channel, c))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!(c.record->state & ZVI_ATM_CH_ENABLED))
        return ZVI_ERROR(ZV_ERR_CH_NOT_ENABLED);
    // The check relies on time-stamps for AAL5 and on PDU reassembly for AAL0, so a channel
    // without the matching option is refused.
    switch (c.subtype) {
    case ZVI_ATM_PROTO_AAL5:
        if (!(c.ctx->aal_option & kRasAal5Timestamp))
            return ZVI_ERROR(ZV_ERR_RAS_NO_TIMESTAMP_ENABLE_CHANNELS);
        break;
    case ZVI_ATM_PROTO_AAL0:
        if (!(c.ctx->aal_option & ZVI_AAL0_OPTION_PDU))
            return ZVI_ERROR(ZV_ERR_PROTOCOL);
        break;
    default:
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    }
    ZVI_atm_device *device = ras_device_of(chip, c.ctx->device);
    if (!device)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    ZVI_atm_device_head &d = device->head;
    // The period and its stamp belong to the device, so scanning one channel also restarts the
    // wait for the others. A channel not yet armed is let through early to have its first stamp
    // taken.
    if (ras_elapsed(now, d.rto_last_scan) < d.rto_period && (c.ctx->ras_timeout_word & ZVI_RAS_ARMED))
        return ZV_OK;
    const ZV_status s = ZVI_CheckRasChannel(chip, channel);
    d.rto_last_scan = now;
    return s;
}

ZV_status ZV_TguRasTimeoutInitTimeout(ZV_U32 chip, ZV_U32 timeout1, ZV_U32 timeout2, ZV_U16 port,
                                      ZV_U16 deviation)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_GLOBAL_UNINITIALIZED);
    ZV_U32 rate = 0;
    if (ZV_status s = ras_ts_rate(chip, &rate); ZV_ERROR_P(s))
        return s;
    // Converts microseconds to ticks of the time-stamp clock. The product of two 32-bit values
    // fits in 64 bits.
    const ZV_U64 t2 = ZV_U64{rate} * timeout2 / 1000000u, t1 = ZV_U64{rate} * timeout1 / 1000000u;
    // Picks the shorter timeout that is not 0; the scan period is `deviation` percent of it, or 10
    // percent when that is 0. At 1000000 ticks a second, timeouts of 50000 and 20000 give m =
    // 20000 and a period of 2000 ticks.
    const ZV_U64 m = t2 != 0 && (t1 == 0 || t2 < t1) ? t2 : t1;
    const ZV_U64 period = ZV_U64{deviation ? deviation : 10u} * m / 100u;
    if (t1 > kRasMax31 || t2 > kRasMax31 || period > kRasMax31)
        return ZVI_ERROR(ZV_ERR_RAS_SCAN_DEVIATION_EXCEEDS_MAXIMUM);
    ZV_U16 last = 0;
    if (ZV_status s = ZVI_TguRasTimeoutLastRxChannelIdx(port, chip, &last); ZV_ERROR_P(s))
        return s;
    // The period must leave 20 ticks for each channel up to the last: 2000 ticks serve 100
    // channels at most. Two zero timeouts give a period of 0 and are refused here as well.
    if (period < ZV_U64{kRasTicksPerChannel} * (last + 1u))
        return ZVI_ERROR(ZV_ERR_RAS_SCAN_DEVIATION_EXCEEDS_MAXIMUM);
    // Starts with no port enabled, so a repeated set-up moves the scan to the new port instead of
    // meeting the earlier one.
    ZVI_ras_timeout r{};
    r.scan_period = static_cast<ZV_U32>(period);
    if (ZV_status s = ras_port_enable(atm, &r, port); ZV_ERROR_P(s))
        return s;
    /* The threshold block: the chip's earlier one when a set-up made it. */
    const ZVI_ras_timeout *old = ras_record_of(atm);
    // Reusing the block keeps repeated set-ups from taking more chip memory. A calendar record is
    // left out because its block_host points to a descriptor with another layout.
    if (old && old->block_host && !old->calendar) {
        r.block_bus = old->block_bus, r.block_host = old->block_host;
    } else {
        const ZVI_atm_table b = ZVI_AtmMemAlloc(chip, kRasBlockVbus, kRasBlockBytes, 4);
        if (b.bus == 0)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        r.block_bus = b.bus, r.block_host = b.host;
    }
    if (ZV_status s = ras_install(chip, atm, r); ZV_ERROR_P(s))
        return s;
    // Word 0 takes timeout2 and word 1 timeout1. They are written after the record is installed,
    // so a failed install leaves a reused block's thresholds as they were.
    zvl_be_store32(r.block_host, static_cast<ZV_U32>(t2));
    zvl_be_store32(r.block_host + 4, static_cast<ZV_U32>(t1));
    zvl_be_store32(r.block_host + 8, 0);
    return ZV_OK;
}

ZV_status ZV_CalendarWheelTimeoutInit(ZV_U32 chip, ZV_U16 port, ZV_U32 longest, ZV_U32 granularity)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_GLOBAL_UNINITIALIZED);
    if (ZV_status s =
            zvi::module_call<&ZVI_service_ops::iw_bkgnd_task_enable>(zvi::raising(ZVI_SITE, ZV_ERR_ZDRV), chip);
        ZV_ERROR_P(s))
        return s;
    if (granularity == 0)
        return ZVI_ERROR(ZV_ERR_RAS_TIMEOUT);
    // The quotient is raised to 512 or to the next power of two: 100000 / 1000 = 100 becomes 512,
    // 3000 becomes 4096, and 1024 stays.
    ZV_U32 slots = longest / granularity;
    if (slots < kRasMinSlots) {
        slots = kRasMinSlots;
    } else if (slots & (slots - 1u)) {
        // Must come before the loop: such a size would round past the maximum, and above 2^31 `p`
        // would shift out to 0 and the loop would not end.
        if (slots >= kRasMaxSlots)
            return ZVI_ERROR(ZV_ERR_RAS_TIMEOUT);
        ZV_U32 p = 1;
        while (p <= slots)
            p <<= 1;
        slots = p;
    }
    // Catches the exact powers of two above the maximum, such as 2^25, which skip the rounding.
    if (slots > kRasMaxSlots)
        return ZVI_ERROR(ZV_ERR_RAS_TIMEOUT);
    // A factor of 0 counts as 1, as both are divisors below.
    const ZV_U32 sys_factor = ZVI_HwBrgSysClockDivisorFactorGet() ? ZVI_HwBrgSysClockDivisorFactorGet() : 1u;
    const ZV_U32 brg_factor = ZVI_HwBrgDivisorFactorGet() ? ZVI_HwBrgDivisorFactorGet() : 1u;
    // Generator ticks in one granularity step, given in microseconds: a 100000000 Hz clock with
    // factors 2 and 1 and a granularity of 1000 gives 50000.
    const ZV_U64 period = ZV_U64{call.registry().system_clock / sys_factor} * granularity / 1000000u / brg_factor;
    if (period > kRasMax31)
        return ZVI_ERROR(ZV_ERR_RAS_SCAN_DEVIATION_EXCEEDS_MAXIMUM);
    ZVI_ras_timeout r{};
    r.calendar = 1;
    r.scan_period = static_cast<ZV_U32>(period);
    r.wheel_size = slots;
    r.granularity = granularity;
    /* Further calls add their ports to the wheel already set up. */
    if (const ZVI_ras_timeout *old = ras_record_of(atm); old && old->calendar)
        memcpy(r.port_enable, old->port_enable, sizeof r.port_enable);
    // Runs against the copied flags, so port 2 is accepted once an earlier call has enabled port 0
    // or 1. Size, granularity and period come from the latest call.
    if (ZV_status s = ras_port_enable(atm, &r, port); ZV_ERROR_P(s))
        return s;
    return ras_install(chip, atm, r);
}

ZV_status ZV_ScanReassemblyTimeout(ZV_handle handle, ZV_U16 protocol)
{
    const ZV_U32 chip = zvi::handle_chip(handle);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    const ZV_U32 cls = zvi::handle_class(handle);
    if (cls != ZVI_HANDLE_DEVICE && cls != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The checks compare receive time-stamps, so without that mode there is nothing to judge by.
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !(atm->modes & ZVI_ATM_MODE_RX_TIMESTAMP))
        return ZVI_ERROR(ZV_ERR_ATM_MODES_TIMESTAMP_DISABLE);
    // Read once, so every channel of a device scan is measured against the same time.
    const ZV_U16 now = ras_now_ms();
    if (cls == ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ScanRasChannel(chip, handle, now);
    ZVI_atm_device *d = ras_device_of(chip, handle);
    if (!d)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZVI_ScanRasDevice(chip, d, protocol, now);
}

} // extern "C"
