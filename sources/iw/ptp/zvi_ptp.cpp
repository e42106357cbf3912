/*
 * The PTP module: init, commit, release, clock domains and ports (see
 * zvi_ptp.h).
 */
#define ZVI_SOURCE "../sources/iw/ptp/zvi_ptp"
#include "core/zvi_status.h"

#include "iw/ptp/zvi_ptp.h"

#include <cstdlib>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_channel.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_display.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_pool.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_ptp.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zvl_access.h"

namespace {

// Keeps one PTP module record per chip, with tables of clock domains and ports that are handed out
// as handles. Init checks the configuration and installs the record, commit allocates the tables
// and chains their entries into free lists, and release uninstalls the record before freeing it,
// so domains and ports need a commit first. A port is counted in its domain and has to be deleted
// before it. With internal timestamp logic, port creation also fills the port's services entry,
// and the statistics are read from the same table.
constexpr ZV_U32 kChips = 4;
/* The DCO value and the cycle time divide by the frequencies in kHz: below 1 kHz the divisor would be 0. */
constexpr ZV_U32 kFreqMin = 1000, kFreqMax = 999999999;
// Both limits are inclusive. domain_checks applies them to internal logic alone: the first in DCO
// mode, the second in ts_mode 2.
constexpr ZV_U32 kClockSourceMax = 7, kTsSourceMax = 6;
constexpr ZV_U32 kRcptPtpByte = 23, kRcptPtpBit = 0x80;
// With one word every 8 bytes from offset 8, the last one lands at offset 120 of the service
// entry.
constexpr ZV_U32 kBufferWords = 15;

// The registry slot holds the address of a record's ops, not of the record; this array leads from
// a chip number to the whole record.
ZVI_ptp_module *made[kChips] = {};

// The entry index takes the low 4 bits and the domain id the 8 bits above it, so id 2 in entry 1
// ends in 0x21. No more than 16 entries can be told apart.
constexpr ZV_handle domain_handle(ZV_U32 chip, ZV_U32 id, ZV_U32 entry)
{
    return zvi::handle_make(ZVI_HANDLE_PTP_DOMAIN, ZVI_PTP_SUBTYPE_DOMAIN, chip, (id & 0xFF) << 4 | (entry & 0xF));
}
// Bits 8 to 15 hold the port's entry, and the low byte repeats that of the domain handle: entry 3
// under a domain ending in 0x21 ends in 0x0321. Code that needs the domain reads it from the
// stored config, not from these bits.
constexpr ZV_handle port_handle(ZV_U32 chip, ZV_U32 entry, ZV_handle domain)
{
    return zvi::handle_make(ZVI_HANDLE_PTP_DOMAIN, ZVI_PTP_SUBTYPE_PORT, chip, (entry & 0xFF) << 8 | (domain & 0xFF));
}
static_assert(domain_handle(1, 2, 1) == 0xA4140021u);
static_assert(port_handle(0, 3, 0xA4100021u) == 0xA4200321u);

// Domains and ports share one handle class, so the subtype is tested as well; otherwise the low
// bits of a port handle could pass for a domain entry.
bool is_domain(ZV_handle h)
{
    return zvi::handle_class(h) == ZVI_HANDLE_PTP_DOMAIN && zvi::handle_subtype(h) == ZVI_PTP_SUBTYPE_DOMAIN;
}
bool is_port(ZV_handle h)
{
    return zvi::handle_class(h) == ZVI_HANDLE_PTP_DOMAIN && zvi::handle_subtype(h) == ZVI_PTP_SUBTYPE_PORT;
}
ZV_U32 domain_index(ZV_handle h) { return h & 0xF; }
ZV_U32 port_index(ZV_handle h) { return (h >> 8) & 0xFF; }

// A failed capability read counts as no internal logic, which sends the chip down the external
// path.
bool internal_logic(ZV_U32 chip)
{
    ZV_U32 v = 0;
    return !ZV_ERROR_P(ZVI_CapabilityRead(chip, ZVI_CAP_PTP, &v)) && v != 0;
}

bool frequency_ok(ZV_U32 f) { return f >= kFreqMin && f <= kFreqMax; }
bool offset_ok(ZV_S32 o) { return o >= -ZV_PTP_OFFSET_LIMIT && o <= ZV_PTP_OFFSET_LIMIT; }

// Takes null, and also a module whose tables were not allocated yet, because free ignores null
// pointers.
void free_module(ZVI_ptp_module *m)
{
    if (!m)
        return;
    std::free(m->domains);
    std::free(m->ports);
    std::free(m);
}

/* ---- free lists ------------------------------------------------------------------ */

template <typename E> void build_list(E *entries, ZV_U32 n, ZV_S32 &head, ZV_S32 &tail)
{
    // With n = 3 the links are 0 to 1, 1 to 2 and 2 to none, with head 0 and tail 2. Links are
    // indices and a zeroed entry would point at entry 0, so fresh memory needs this pass before
    // take is used on it.
    for (ZV_U32 i = 0; i < n; i++) {
        entries[i].next = i + 1 < n ? static_cast<ZV_S32>(i + 1) : ZVI_PTP_NONE;
        entries[i].in_use = 0;
    }
    head = n ? 0 : ZVI_PTP_NONE;
    tail = n ? static_cast<ZV_S32>(n - 1) : ZVI_PTP_NONE;
}

// Takes from the head. When the last free entry goes, the tail is reset too, because give_back
// reads the tail to see whether the list is empty.
template <typename E> ZV_S32 take(E *entries, ZV_S32 &head, ZV_S32 &tail)
{
    const ZV_S32 i = head;
    if (i == ZVI_PTP_NONE)
        return ZVI_PTP_NONE;
    head = entries[i].next;
    if (head == ZVI_PTP_NONE)
        tail = ZVI_PTP_NONE;
    entries[i].next = ZVI_PTP_NONE;
    entries[i].in_use = 1;
    return i;
}

// Appends at the tail, so a freed index is reused after those already waiting and an old handle is
// less likely to meet a new object at once. The entry must be a taken one: returning a free entry
// would break the chain. The public delete calls test in_use before they come here.
template <typename E> void give_back(E *entries, ZV_S32 i, ZV_S32 &head, ZV_S32 &tail)
{
    if (tail == ZVI_PTP_NONE)
        head = i;
    else
        entries[tail].next = i;
    tail = i;
    entries[i].next = ZVI_PTP_NONE;
    entries[i].in_use = 0;
}

/* ---- init checks ----------------------------------------------------------------- */

ZV_status check_ext(const ZV_ptp_ext_logic &x)
{
    if (x.address_start == 0)
        return ZVI_ERROR(ZV_ERR_PTP_TS_HW_ADDRESS);
    /* A domain handle carries its entry in 4 bits. */
    if (x.max_clock_domains == 0 || x.max_clock_domains > ZV_PTP_MAX_CLOCK_DOMAINS)
        return ZVI_ERROR(ZV_ERR_PTP_MAX_CLOCK_DOMAINS);
    if (x.hw_bustype != 0 && x.hw_bustype != 1 && x.hw_bustype != 3)
        return ZVI_ERROR(ZV_ERR_PTP_TS_BUSTYPE_CONFIG);
    if (x.ts_read_mode < ZV_PTP_CONSEC_READ || x.ts_read_mode > ZV_PTP_NON_CONSEC_MULTIPLE_READS)
        return ZVI_ERROR(ZV_ERR_PTP_TS_HW_READ_MODE);
    // The gap count matters in the multiple-reads mode alone; in the other two modes its value is
    // ignored.
    if (x.ts_read_mode == ZV_PTP_NON_CONSEC_MULTIPLE_READS && (x.read_gaps < 1 || x.read_gaps > 3))
        return ZVI_ERROR(ZV_ERR_PTP_TS_HW_READ_GAP);
    return ZV_OK;
}

ZV_status ZVI_PtpDpsFeatureCheck(ZV_U32 chip)
{
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_PTP_FEATURE))
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_PtpDpsFeatureCheck", __LINE__, ZV_ERR_PTP_DPS_FEATURE_UNAVAILABLE);
    return ZV_OK;
}

/* ---- channels, devices and queue nodes --------------------------------------------- */

ZVI_channel_record *channel_record(ZV_handle channel)
{
    // Every class other than a transmit channel is looked up among the receive channels, so a
    // caller that needs one direction tests the handle class itself.
    const ZV_U32 chip = zvi::handle_chip(channel), i = zvi::handle_index(channel);
    return zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL ? zvi::find<zvi::slot::TxChannel>(chip, i)
                                                                : zvi::find<zvi::slot::RxChannel>(chip, i);
}

/* The device record of a device handle whose resource entry is in use. */
ZVI_device_record *device_in_use(ZV_handle device)
{
    // The index is bounded before the resource entry is read, and bit 0 of the entry's state must
    // be set before the device record is looked up. A bad chip, a bad index and a free entry all
    // give null.
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(device));
    const ZV_U32 k = zvi::handle_index(device);
    if (!c || k >= ZVI_RESOURCE_ENTRIES || !(c.entry(k).state & 1u))
        return nullptr;
    return c.find<zvi::slot::Device>(k);
}

/* The service and statistics entries of Ethernet port p. */
uintptr_t service_entry(const ZVI_ptp_module &m, ZV_U32 p)
{
    // Service entries run upward from ts_services, with the first Ethernet port at offset 0.
    return m.ts_services + uintptr_t{p - ZVI_PTP_ENET_PORT_FIRST} * ZVI_PTP_SERVICE_ENTRY_BYTES;
}
uintptr_t stats_entry(const ZVI_ptp_module &m, ZV_U32 p)
{
    // Statistics entries run downward from the same base. The + 1 puts the first port's entry just
    // below the base; without it that entry would lie on top of the first service entry.
    return m.ts_services - uintptr_t{p - ZVI_PTP_ENET_PORT_FIRST + 1} * ZVI_PTP_STATS_ENTRY_BYTES;
}

bool enet_port_ok(ZV_U32 p) { return p >= ZVI_PTP_ENET_PORT_FIRST && p <= ZVI_PTP_ENET_PORT_LAST; }

/* Bit 7 of byte 23 of the receive channel's RCPT entry: PTP frames arrive there. */
ZV_status mark_rcpt(ZV_handle rx_channel)
{
    const ZVI_channel_record *r = channel_record(rx_channel);
    if (!r)
        return ZVI_ERROR(ZV_ERR_PTP_NULL_CHANNEL_RESOURCE);
    const ZV_U32 chip = zvi::handle_chip(rx_channel);
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    const ZVI_device_record *d = device_in_use(r->device);
    // The upper bits of the channel state give the port group, the group leads to its RCPT table,
    // and the device's phy picks the entry. A missing group table, a device not in use or a group
    // out of range gives address 0, which is refused before the byte is touched.
    const ZV_U32 g = r->state >> ZVI_CH_STATE_GROUP_SHIFT;
    const uintptr_t e = groups && d && g < ZVI_PORT_GROUPS
                            ? zvi::table_entry(groups[g].l2pi_rcpt, d->phy, ZVI_L2PI_RCPT_BYTES)
                            : 0;
    if (!e)
        return ZVI_ERROR(ZV_ERR_PTP_NULL_PORT_GROUP_FOR_RCPT);
    // The byte is read and stored back with one bit added, so its other seven bits keep their
    // values.
    zvl_be_store8(e + kRcptPtpByte, static_cast<ZV_U8>(zvl_be_load8(e + kRcptPtpByte) | kRcptPtpBit));
    return ZV_OK;
}

/* The loopback host channel's QAT word and receive buffer words in port p's service entry. */
ZV_status write_service_entry(const ZVI_ptp_module &m, ZV_U32 p, ZV_handle lb_channel)
{
    // The lookups and checks finish before the first store, so a refusal leaves the port's service
    // entry as it was.
    ZV_U32 qat = 0;
    if (ZV_status s = ZVI_PtpGetQATFromHostChannel(&qat, lb_channel); ZV_ERROR_P(s))
        return s;
    const ZVI_channel_record *r = channel_record(lb_channel);
    if (!r)
        return ZVI_ERROR(ZV_ERR_PTP_NULL_CHANNEL_RESOURCE);
    if (zvi::handle_class(r->qnode) != ZVI_HANDLE_QNODE)
        return ZVI_ERROR(ZV_ERR_QNODE);
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(r->qnode);
    if (!q || !(q->in_use & 1u) || !q->pool)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (q->kind != ZVI_QNODE_KIND_IW)
        return ZVI_ERROR(ZV_ERR_PTP_IW_QNODE_TYPE);
    const uintptr_t e = service_entry(m, p);
    zvl_be_store32(e, qat);
    // The pool's bus goes into the top byte and a constant 1 into the low end, so bus 2 gives
    // 0x02000001. The same word fills offsets 8, 16 and on to 120. Offset 4 is skipped because the
    // PTP flow aggregation keeps its transmit FIFO number there.
    const ZV_U32 buffer = ZV_U32{q->pool->bus} << 24 | 1u;
    for (ZV_U32 k = 1; k <= kBufferWords; k++)
        zvl_be_store32(e + 8 * k, buffer);
    return ZV_OK;
}

/* ---- domain creation ------------------------------------------------------------------ */

ZV_status domain_checks(const ZV_ptp_clock_domain *d, bool internal)
{
    if (!d)
        return ZVI_ERROR(ZV_ERR_PTP_NULL_CONFIG);
    if (d->clock_mode != ZV_PTP_CLOCK_DCO && d->clock_mode != ZV_PTP_CLOCK_DIRECT)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_PARAM_CLOCK_MODE);
    if (internal && d->clock_mode == ZV_PTP_CLOCK_DCO && d->clock_source > kClockSourceMax)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_PARAM_CLOCK_SOURCE);
    if (!frequency_ok(d->input_freq))
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_INPUT_FREQ);
    if (!frequency_ok(d->ts_freq))
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_TS_FREQ);
    // In direct mode the service frequency must equal the input frequency; in DCO mode the two may
    // differ.
    if (!frequency_ok(d->service_freq) || (d->clock_mode == ZV_PTP_CLOCK_DIRECT && d->service_freq != d->input_freq))
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_SERVICE_FREQ);
    // The valid ids depend on the logic: internal ones must name one of the chip's units, external
    // ones run from 0 to 3.
    const bool id_ok = internal ? d->clock_domain_id >= ZVI_PTP_UNIT_FIRST && d->clock_domain_id <= ZVI_PTP_UNIT_LAST
                                : d->clock_domain_id <= 3;
    if (!id_ok)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_ID);
    // ts_source is checked in ts_mode 2 alone, the mode in which ts_freq instead of service_freq
    // sets the cycle time.
    if (internal) {
        if (d->ts_mode != 1 && d->ts_mode != 2)
            return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_PARAM_TS_MODE);
        if (d->ts_mode == 2 && d->ts_source > kTsSourceMax)
            return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_PARAM_TS_SOURCE);
    }
    /* The external logic keeps the DCO integer one lower: a divider below 1 (integer 0) would wrap to
       0xFFFF. It is refused as the internal unit refuses an integer divider of 0, before anything is taken. */
    if (!internal && d->clock_mode == ZV_PTP_CLOCK_DCO && d->input_freq / 2000 < d->service_freq / 1000)
        return ZVI_ERROR(ZV_ERR_PTP_DCO_VALUE);
    return ZV_OK;
}

/* The entry's DCO value, period and cycle time, then (internal logic) the unit. */
ZV_status domain_program(ZV_U32 chip, const ZVI_ptp_module &m, ZVI_ptp_domain_entry &e)
{
    const ZV_ptp_clock_domain &d = e.config;
    // The divider is half the input frequency over the service frequency, both in kHz: 100 MHz and
    // 40 MHz give 50000 / 40000 = 1.25, so integer 1 and fraction 0x40000000. External logic then
    // stores integer 0. In direct mode the DCO fields keep the zeros the create put there.
    if (d.clock_mode == ZV_PTP_CLOCK_DCO) {
        ZV_U32 integer = 0, fraction = 0;
        ZVI_PTP64BitDivisionCalculation(d.input_freq / 2000, d.service_freq / 1000, &integer, &fraction);
        if (!m.internal)
            integer--;
        e.dco_integer = static_cast<ZV_U16>(integer);
        e.dco_fraction = fraction;
    }
    if (!m.internal) {
        ZV_U32 period = 0;
        if (ZV_status s = ZVI_TimingReadTsPeriod(&period); ZV_ERROR_P(s))
            return s;
        // Formed in 64 bits because the product can outgrow 32: a period of 5,000,000 gives
        // 5,000,000,000, stored as high 1 and low 705,032,704.
        const ZV_U64 p = ZV_U64{period} * 1000u;
        e.ts_period_high = static_cast<ZV_U16>(p >> 32);
        e.ts_period_low = static_cast<ZV_U32>(p);
    }
    const ZV_U32 f = d.ts_mode == 2 ? d.ts_freq : d.service_freq;
    ZV_U32 integer = 0, fraction = 0;
    // One million over the frequency in kHz is the cycle time in nanoseconds: 125 MHz gives 8 with
    // fraction 0, and 300 MHz gives 3 with fraction 0x55555555.
    ZVI_PTP64BitDivisionCalculation(1000000u, f / 1000, &integer, &fraction);
    e.cycle_integer = static_cast<ZV_U16>(integer);
    e.cycle_fraction = fraction;
    if (!m.internal)
        return ZV_OK;
    // The unit gets the values just stored in the entry. The pulse width follows once the clock
    // setting was accepted.
    if (ZV_status s = ZVI_HwPTPGlobalDCOClockSet(chip, d.clock_domain_id, d.clock_source, d.ts_mode, d.ts_source,
                                                 e.dco_integer, e.dco_fraction, e.cycle_integer, e.cycle_fraction,
                                                 d.clock_mode == ZV_PTP_CLOCK_DIRECT ? 1 : 0);
        ZV_ERROR_P(s))
        return s;
    return ZVI_HwPTP1PPSWidthSet(chip, d.clock_domain_id, d.pps_width);
}

/* ---- port creation --------------------------------------------------------------------- */

bool is_enet_channel(ZV_handle h)
{
    const ZV_U32 cls = zvi::handle_class(h);
    return (cls == ZVI_HANDLE_TX_CHANNEL || cls == ZVI_HANDLE_RX_CHANNEL) && zvi::handle_subtype(h) == ZVI_CH_ENET;
}
bool is_iw_host_channel(ZV_handle h)
{
    const ZV_U32 cls = zvi::handle_class(h);
    return (cls == ZVI_HANDLE_TX_CHANNEL || cls == ZVI_HANDLE_RX_CHANNEL) && zvi::handle_subtype(h) == ZVI_CH_IW_HOST;
}

ZV_status port_checks(const ZV_ptp_port *p)
{
    if (!p)
        return ZVI_ERROR(ZV_ERR_PTP_NULL_CONFIG);
    if (p->type < ZV_PTP_MASTER || p->type > ZV_PTP_TRANSPARENT_CLOCK)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_PARAM_TYPE);
    if (p->statistics > 1)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_PARAM_STATMODE);
    // Tests the kind of handle alone; whether the domain exists is decided in the create, where
    // the module is known.
    if (!is_domain(p->clock_domain))
        return ZVI_ERROR(ZV_ERR_PTP_PORT_PARAM_CLOCK_DOMAIN_HANDLE);
    if (is_enet_channel(p->tx_channel) && zvi::handle_class(p->tx_channel) != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_PARAM_TX_HANDLE);
    if (is_enet_channel(p->rx_channel) && zvi::handle_class(p->rx_channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_PARAM_RX_HANDLE);
    // For a transparent clock the host channels and the offsets are not looked at, so the record
    // may hold other values there.
    if (p->type == ZV_PTP_MASTER || p->type == ZV_PTP_SLAVE) {
        if (is_iw_host_channel(p->rx_host_channel) && zvi::handle_class(p->rx_host_channel) != ZVI_HANDLE_TX_CHANNEL)
            return ZVI_ERROR(ZV_ERR_PTP_PORT_PARAM_RX_HOST_HANDLE);
        if (is_iw_host_channel(p->rx_host_lb_channel) &&
            zvi::handle_class(p->rx_host_lb_channel) != ZVI_HANDLE_TX_CHANNEL)
            return ZVI_ERROR(ZV_ERR_PTP_PORT_PARAM_RX_HOST_LB_HANDLE);
        if (!offset_ok(p->tx_offset) || !offset_ok(p->rx_offset))
            return ZVI_ERROR(ZV_ERR_PTP_CONST_OFFSET);
    }
    return ZV_OK;
}

/* The module's port entry of a port handle after the common checks. */
ZV_status port_of(ZV_handle port, ZVI_ptp_module **module, ZVI_ptp_port_entry **entry)
{
    // The index comes out of the handle's bits, so it is held against port_count before it reaches
    // the array, and a module without a port table is refused too. The outputs are filled along
    // the way; a caller may use them after ZV_OK.
    if (!is_port(port))
        return ZVI_ERROR(ZV_ERR_PTP_PORT_HANDLE);
    if (ZV_status s = ZVI_RegistryPtpGet(module, zvi::handle_chip(port)); ZV_ERROR_P(s))
        return s;
    const ZV_U32 i = port_index(port);
    if (i >= (*module)->port_count || !(*module)->ports)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_HANDLE);
    *entry = &(*module)->ports[i];
    if (!(*entry)->in_use)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_UNINITIALIZED);
    return ZV_OK;
}

/* A 32-bit chip counter into the caller's two words. */
void extend32(ZV_U32 c, ZV_U32 &high, ZV_U32 &low)
{
    // low is both the result and the memory of the last reading: a smaller counter means it
    // wrapped since then. After 0xFFFFFFF0, a reading of 0x10 adds one to high. Several wraps
    // between two calls look like one, so the reads must come often enough.
    if (c < low)
        high++;
    low = c;
}
/* A 16-bit chip counter into the lower half of the caller's low word. */
void extend16(ZV_U16 c, ZV_U32 &high, ZV_U32 &low)
{
    // The chip's 16 bits replace the lower half, and a drop there adds 0x10000: low 0x0001FFF0
    // with a reading of 5 becomes 0x00020005.
    ZV_U32 v = (low & 0xFFFF0000u) | c;
    if (c < (low & 0xFFFFu)) {
        v += 0x10000u;
        // A result below 0x10000 after the addition means the upper half overflowed: 0xFFFFFFF0
        // with a reading of 5 becomes 5, and high goes up by one.
        if (v < 0x10000u)
            high++;
    }
    low = v;
}

const char *read_mode_name(ZV_U32 mode)
{
    switch (mode) {
    case ZV_PTP_CONSEC_READ:
        return "ZV_PTP_CONSEC_READ";
    case ZV_PTP_NON_CONSEC_READ:
        return "ZV_PTP_NON_CONSEC_READ";
    case ZV_PTP_NON_CONSEC_MULTIPLE_READS:
        return "ZV_PTP_NON_CONSEC_MULTIPLE_READS";
    default:
        return "";
    }
}

const char *port_type_name(ZV_U32 type)
{
    switch (type) {
    case ZV_PTP_MASTER:
        return "ZV_PTP_MASTER";
    case ZV_PTP_SLAVE:
        return "ZV_PTP_SLAVE";
    case ZV_PTP_TRANSPARENT_CLOCK:
        return "ZV_PTP_TRANSPARENT_CLOCK";
    default:
        return "";
    }
}

} // namespace

extern "C" {

// Gives the quotient as a 32.32 fixed-point number: 3 / 2 comes out as integer 1 and fraction
// 0x80000000. Bits beyond the 32 of the fraction are cut off, not rounded. A divisor of 0 skips
// the loop and returns 0 in both halves, so a caller has to rule it out beforehand.
void ZVI_PTP64BitDivisionCalculation(ZV_U32 dividend, ZV_U64 divisor, ZV_U32 *integer, ZV_U32 *fraction)
{
    /* Shift-and-subtract over the 64 bits of dividend << 32: the quotient's
       upper half is the integer, its lower half the fraction. */
    ZV_U64 quotient = 0, rest = 0;
    const ZV_U64 n = ZV_U64{dividend} << 32;
    if (divisor != 0)
        for (int bit = 63; bit >= 0; bit--) {
            // With a divisor above 2^63 the shift can push a set bit out of rest. The true
            // remainder is then larger than the divisor, and the wrapping subtraction still leaves
            // the right value.
            const bool carry = (rest >> 63) != 0;
            rest = rest << 1 | ((n >> bit) & 1u);
            quotient <<= 1;
            if (carry || rest >= divisor) {
                rest -= divisor;
                quotient |= 1u;
            }
        }
    *integer = static_cast<ZV_U32>(quotient >> 32);
    *fraction = static_cast<ZV_U32>(quotient);
}

/* The timestamp services table: zeroed, published at base + 1,152. */
ZV_status ZVI_TimestampServicesTableAlloc(ZV_U32 chip, ZVI_ptp_module *module)
{
    /* The allocator aligns to powers of two: 64 and the slack to the next multiple of 192. */
    constexpr ZV_U32 kAlign = 64, kSlack = ZVI_PTP_TS_TABLE_ALIGN - kAlign;
    const uintptr_t block = ZVI_host_malloc(chip, ZVI_PTP_TS_VBUS, ZVI_PTP_TS_TABLE_BYTES + kSlack, kAlign);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!block || !ta)
        return ZVI_ERROR(ZV_ERR_DPS_TS_SERVICES_TBL_ALLOCATION);
    const ZV_U32 bus = ZVI_get_zelbus_from_host(chip, ZVI_PTP_TS_VBUS, block);
    // The bus address decides the padding, not the host address. With a remainder of 64 the table
    // moves up by 128, which is the whole slack; with a remainder of 0 the inner difference is 192
    // and the outer modulo turns it back into 0.
    const uintptr_t host = block + (ZVI_PTP_TS_TABLE_ALIGN - bus % ZVI_PTP_TS_TABLE_ALIGN) % ZVI_PTP_TS_TABLE_ALIGN;
    (void)ZVI_memclr(host, ZVI_PTP_TS_TABLE_BYTES);
    module->ts_start = host;
    // The working base lies inside the block, because statistics entries are addressed downward
    // from it and service entries upward. ts_bus is the bus address of the same point, and that is
    // what the TA resource receives.
    module->ts_services = host + ZVI_PTP_TS_SERVICES_OFFSET;
    module->ts_bus = ZVI_get_zelbus_from_host(chip, ZVI_PTP_TS_VBUS, host) + ZVI_PTP_TS_SERVICES_OFFSET;
    return ZVI_TaResBSet(ta, ZVI_PTP_TA_TS_SERVICES, module->ts_bus);
}

ZV_status ZVI_PtpClockDomainResHandleGet(ZVI_ptp_module *m, ZV_U32 *index)
{
    // Before the commit the list head is the none mark set by init, so take returns without
    // touching the missing table and the caller gets the same error as for a full one.
    const ZV_S32 i = take(m->domains, m->domain_head, m->domain_tail);
    if (i == ZVI_PTP_NONE)
        return ZVI_ERROR(ZV_ERR_PTP_NO_FREE_CLOCK_DOMAIN);
    *index = static_cast<ZV_U32>(i);
    return ZV_OK;
}

void ZVI_PtpClockDomainResHandleFree(ZVI_ptp_module *m, ZV_U32 index)
{
    // Makes no test of its own: the index must be that of a taken entry.
    give_back(m->domains, static_cast<ZV_S32>(index), m->domain_head, m->domain_tail);
}

ZV_status ZVI_PtpPortResHandleGet(ZVI_ptp_module *m, ZV_U32 *index)
{
    const ZV_S32 i = take(m->ports, m->port_head, m->port_tail);
    if (i == ZVI_PTP_NONE)
        return ZVI_ERROR(ZV_ERR_PTP_NO_FREE_PORT);
    *index = static_cast<ZV_U32>(i);
    return ZV_OK;
}

void ZVI_PtpPortResHandleFree(ZVI_ptp_module *m, ZV_U32 index)
{
    give_back(m->ports, static_cast<ZV_S32>(index), m->port_head, m->port_tail);
}

ZVI_ptp_module *ZVI_PtpModuleGet(ZV_U32 chip)
{
    if (chip >= kChips || !made[chip])
        return nullptr;
    // A record counts while the registry slot still holds the address of its ops. If the slot was
    // cleared or filled otherwise, the record left in made is stale and the chip is treated as
    // having no module.
    return zvi::find<zvi::slot::Ptp>(chip) == &made[chip]->ops ? made[chip] : nullptr;
}

ZV_status ZVI_RegistryPtpGet(ZVI_ptp_module **module, ZV_U32 chip)
{
    *module = ZVI_PtpModuleGet(chip);
    // On failure the caller's pointer is null, not a value left from before.
    return *module ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_PTP_MODULE_UNINITIALIZED);
}

ZV_status ZVI_PtpModuleInit(ZV_U32 chip_word, void *configuration)
{
    // The argument is read as a handle word; the calls below need the chip number taken out of it,
    // not the word itself.
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    if (chip >= kChips)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    /* 1-4: nothing changes before every check passed. */
    if (ZV_status s = ZVI_PtpDpsFeatureCheck(chip); ZV_ERROR_P(s))
        return s;
    const auto *config = static_cast<const ZV_ptp_system *>(configuration);
    if (!config)
        return ZVI_ERROR(ZV_ERR_PTP_NULL_CONFIG);
    const bool internal = internal_logic(chip);
    if (config->max_ports == 0 || config->max_ports > ZV_PTP_MAX_PORTS)
        return ZVI_ERROR(ZV_ERR_PTP_MAX_PORTS);
    // The external settings are checked just when they will be used. Internal logic needs the L2PI
    // in use instead.
    if (!internal) {
        if (ZV_status s = check_ext(config->ext); ZV_ERROR_P(s))
            return s;
    } else if (!ZVI_L2piUsed(chip)) {
        return ZVI_ERROR(ZV_ERR_PTP_CAPABILITY_INTERNAL_NEEDS_L2PI);
    }
    /* 5. */
    if (zvi::find<zvi::slot::Ptp>(chip))
        return ZVI_ERROR(ZV_ERR_PTP_MODULE_ALREADY_INITIALIZED);
    // The zeroed record has null tables, and that is how the creates and the release recognise a
    // module without a commit.
    auto *m = static_cast<ZVI_ptp_module *>(std::calloc(1, sizeof(ZVI_ptp_module)));
    if (!m)
        return ZVI_ERROR(ZV_ERR_PTP_RESOURCE_ALLOCATION);
    m->chip = chip;
    m->internal = internal ? 1 : 0;
    m->ops.commit = ZVI_PtpCommit;
    m->ops.release = ZVI_PtpRelease;
    // tx_adjust and fiwt_binding differ between internal and external logic; the other callbacks
    // serve both.
    m->ops.tx_adjust = internal ? ZVI_PtpTxBDL2PIAdjust : ZVI_PtpTxBDHSPIAdjust;
    m->ops.data_return_adjust = ZVI_PtpDataReturnAdjust;
    m->ops.fiwt_binding = internal ? ZVI_PtpL2PIFiwtBinding : ZVI_PtpHSPIFiwtBinding;
    m->ops.display = ZVI_PtpDisplay;
    // A zero from calloc would mean entry 0, so heads and tails are set to none here and the lists
    // read as empty until the commit builds them.
    m->domain_head = m->domain_tail = m->port_head = m->port_tail = ZVI_PTP_NONE;
    /* 6. */
    if (internal) {
        if (ZV_status s = ZVI_TimestampServicesTableAlloc(chip, m); ZV_ERROR_P(s)) {
            free_module(m);
            return s;
        }
        m->domain_count = ZV_PTP_INTERNAL_DOMAINS;
    } else {
        m->ext = config->ext;
        m->domain_count = config->ext.max_clock_domains;
    }
    /* 7. */
    m->port_count = config->max_ports;
    // Installed after the other steps that can fail, so the registry does not see a half-built
    // module.
    if (ZV_status s = zvi::install<zvi::slot::Ptp>(ZVI_SITE, chip, &m->ops); ZV_ERROR_P(s)) {
        free_module(m);
        return s;
    }
    free_module(made[chip]); /* a record a failed release left */
    made[chip] = m;
    return ZV_OK;
}

ZV_status ZVI_PtpCommit(ZV_U32 chip)
{
    ZVI_ptp_module *m = nullptr;
    if (ZV_status s = ZVI_RegistryPtpGet(&m, chip); ZV_ERROR_P(s))
        return s;
    // Both tables are allocated before the old ones are let go, so a failure leaves the module
    // with what it had. Init refused a configured count of 0, for which calloc might return null
    // without being out of memory.
    auto *domains = static_cast<ZVI_ptp_domain_entry *>(std::calloc(m->domain_count, sizeof(ZVI_ptp_domain_entry)));
    auto *ports = static_cast<ZVI_ptp_port_entry *>(std::calloc(m->port_count, sizeof(ZVI_ptp_port_entry)));
    if (!domains || !ports) {
        std::free(domains);
        std::free(ports);
        return ZVI_ERROR(ZV_ERR_PTP_MEMORY_ALLOCATION);
    }
    // A repeated commit starts from empty tables, so handles given out earlier no longer name an
    // entry in use.
    std::free(m->domains);
    std::free(m->ports);
    m->domains = domains;
    m->ports = ports;
    build_list(m->domains, m->domain_count, m->domain_head, m->domain_tail);
    build_list(m->ports, m->port_count, m->port_head, m->port_tail);
    return ZV_OK;
}

ZV_status ZVI_PtpRelease(ZV_U32 chip)
{
    if (chip > 3)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    ZVI_ptp_module *m = nullptr;
    if (ZV_status s = ZVI_RegistryPtpGet(&m, chip); ZV_ERROR_P(s))
        return s;
    /* A module released before its commit has no entries: nothing of them to free. */
    const bool committed = m->ports || m->domains;
    // One table without the other is an inconsistent module: the release is refused and the module
    // stays installed.
    if (committed && !m->ports)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_MEM_FREE);
    if (committed && !m->domains)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_MEM_FREE);
    (void)zvi::install<zvi::slot::Ptp>(ZVI_SITE, chip, nullptr);
    // The slot and this array drop the record before it is freed; the slot points into the record
    // and would otherwise lead to freed memory.
    made[chip] = nullptr;
    free_module(m);
    return ZV_OK;
}

// The return value is either the handle or an error status, so the caller tests it as a status
// before using it as a handle.
ZV_handle ZV_PtpClockDomainCreate(ZV_U32 chip, ZV_ptp_clock_domain *domain)
{
    const bool internal = internal_logic(chip);
    if (ZV_status s = domain_checks(domain, internal); ZV_ERROR_P(s))
        return s;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZVI_ptp_module *m = nullptr;
    if (ZV_status s = ZVI_RegistryPtpGet(&m, chip); ZV_ERROR_P(s))
        return s;
    if (!m->domains)
        return ZVI_ERROR(ZV_ERR_PTP_NO_FREE_CLOCK_DOMAIN);
    // An id may be in use once per chip. An entry that was given back keeps its old config, which
    // is why in_use is tested first.
    for (ZV_U32 i = 0; i < m->domain_count; i++)
        if (m->domains[i].in_use && m->domains[i].config.clock_domain_id == domain->clock_domain_id)
            return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_ID);
    ZV_U32 i = 0;
    if (ZV_status s = ZVI_PtpClockDomainResHandleGet(m, &i); ZV_ERROR_P(s))
        return s;
    // The default lands in the caller's record too, since the entry is copied from it afterwards.
    if (m->internal && domain->pps_width == 0)
        domain->pps_width = ZV_PTP_DEFAULT_PPS_WIDTH;
    ZVI_ptp_domain_entry &e = m->domains[i];
    e.config = *domain;
    // A reused entry still holds its last domain's values, and domain_program leaves the DCO
    // fields alone in direct mode and the period fields alone on internal logic. Without this
    // reset the old numbers would show through.
    e.dco_integer = 0;
    e.dco_fraction = e.ts_period_low = e.cycle_fraction = 0;
    e.ts_period_high = e.cycle_integer = 0;
    e.ports = 0;
    e.handle = domain_handle(chip, domain->clock_domain_id, i);
    /* A hardware refusal leaves the entry taken: the caller deletes the domain. */
    if (ZV_status s = domain_program(chip, *m, e); ZV_ERROR_P(s))
        return s;
    return e.handle;
}

ZV_status ZV_PtpClockDomainDelete(ZV_handle domain)
{
    if (!is_domain(domain))
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(domain);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZVI_ptp_module *m = nullptr;
    if (ZV_status s = ZVI_RegistryPtpGet(&m, chip); ZV_ERROR_P(s))
        return s;
    const ZV_U32 i = domain_index(domain);
    if (i >= m->domain_count || !m->domains)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE);
    ZVI_ptp_domain_entry &e = m->domains[i];
    // The index is just the low 4 bits of the handle, so the stored handle is compared as well: an
    // old handle with another domain id is refused after the entry was reused.
    if (!e.in_use || e.handle != domain)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_UNINITIALIZED);
    // Ports keep the domain's handle in their config and lower this count on their delete, so the
    // domain has to outlive them.
    if (e.ports != 0)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_USED_BY_PTP_PORTS);
    ZVI_PtpClockDomainResHandleFree(m, i);
    return ZV_OK;
}

ZV_handle ZV_PtpPortCreate(ZV_U32 chip, ZV_ptp_port *port)
{
    if (ZV_status s = port_checks(port); ZV_ERROR_P(s))
        return s;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    /* 1. */
    ZVI_ptp_module *m = nullptr;
    if (ZV_status s = ZVI_RegistryPtpGet(&m, chip); ZV_ERROR_P(s))
        return s;
    // Needed with both kinds of logic, because mark_rcpt follows this channel later. The class is
    // tested first, since channel_record would look a foreign handle up among the receive
    // channels.
    const ZVI_channel_record *rx = zvi::handle_class(port->rx_channel) == ZVI_HANDLE_RX_CHANNEL
                                       ? channel_record(port->rx_channel)
                                       : nullptr;
    if (!rx || !(rx->state & ZVI_CH_STATE_EXISTS))
        return ZVI_ERROR(ZV_ERR_PTP_PORT_PARAM_RX_HANDLE);
    const ZV_U32 d = domain_index(port->clock_domain);
    if (d >= m->domain_count || !m->domains)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE);
    ZVI_ptp_domain_entry &domain = m->domains[d];
    // The stored handle contains the chip, so a domain of another chip is refused here even when
    // its index fits.
    if (!domain.in_use || domain.handle != port->clock_domain)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_UNINITIALIZED);
    /* 2. */
    ZVI_enet_device_record *tx_dev = nullptr;
    // External logic has no services table to count in, so statistics are refused. tx_dev stays
    // null on this path, which later gives device port 0.
    if (!m->internal) {
        if (port->statistics == 1)
            return ZVI_ERROR(ZV_ERR_PTP_PORT_PARAM_STATMODE);
    } else {
        // With internal logic both channels must lead to an Ethernet device whose timestamp type
        // for that direction is not 0.
        ZVI_enet_device_record *rx_dev = nullptr;
        if (ZV_status s = ZVI_PtpEnetDevFromChannleGet(&tx_dev, port->tx_channel); ZV_ERROR_P(s))
            return s;
        if (tx_dev->enet.tx_ts_type == 0)
            return ZVI_ERROR(ZV_ERR_PTP_TX_TS_NOT_ENABLED);
        if (ZV_status s = ZVI_PtpEnetDevFromChannleGet(&rx_dev, port->rx_channel); ZV_ERROR_P(s))
            return s;
        if (rx_dev->enet.rx_ts_type == 0)
            return ZVI_ERROR(ZV_ERR_PTP_RX_TS_NOT_ENABLED);
        // The number later indexes the service and statistics entries, so it is bounded before a
        // port entry is taken.
        if (!enet_port_ok(zvi::handle_index(tx_dev->head.port)))
            return ZVI_ERROR(ZV_ERR_DEVICE);
    }
    /* 3. */
    ZV_U32 i = 0;
    if (ZV_status s = ZVI_PtpPortResHandleGet(m, &i); ZV_ERROR_P(s))
        return s;
    ZVI_ptp_port_entry &e = m->ports[i];
    e.config = *port;
    e.sequence = 0;
    e.stats = 0;
    e.device_port = tx_dev ? zvi::handle_index(tx_dev->head.port) : 0;
    e.handle = port_handle(chip, i, port->clock_domain);
    // Counted before the steps that can still fail, so that deleting a half-made port lowers a
    // count that was really raised.
    domain.ports++;
    /* 4-5: a failure from here on leaves the entry taken; the caller deletes the port. */
    if (ZV_status s = mark_rcpt(port->rx_channel); ZV_ERROR_P(s))
        return s;
    if (m->internal) {
        // For a transparent clock the loopback channel was not checked, and the service entry is
        // left alone.
        if (port->type == ZV_PTP_MASTER || port->type == ZV_PTP_SLAVE)
            if (ZV_status s = write_service_entry(*m, e.device_port, port->rx_host_lb_channel); ZV_ERROR_P(s))
                return s;
        // Set last: while the address is 0, ZV_PtpStatistics refuses the port.
        e.stats = stats_entry(*m, e.device_port);
    }
    return e.handle;
}

ZV_status ZV_PtpPortModify(ZV_handle port, ZV_ptp_port *config, ZV_U32 mask)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_PTP_NULL_CONFIG);
    /* The offsets are stored as given: the timestamp correction carries whole seconds. */
    if ((mask & ZV_PTP_PORT_MOD_STATISTICS) && config->statistics > 1)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_PARAM_STATMODE);
    if (!is_port(port))
        return ZVI_ERROR(ZV_ERR_PTP_PORT_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, zvi::handle_chip(port));
    if (!call)
        return call.status();
    ZVI_ptp_module *m = nullptr;
    ZVI_ptp_port_entry *e = nullptr;
    if (ZV_status s = port_of(port, &m, &e); ZV_ERROR_P(s))
        return s;
    // Needs the module and so cannot join the range check above, but it still runs before the
    // first field changes: a refused modify changes nothing.
    if ((mask & ZV_PTP_PORT_MOD_STATISTICS) && config->statistics == 1 && !m->internal)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_PARAM_STATMODE);
    if (mask & ZV_PTP_PORT_MOD_STATISTICS)
        e->config.statistics = config->statistics;
    if (mask & ZV_PTP_PORT_MOD_TX_OFFSET)
        e->config.tx_offset = config->tx_offset;
    if (mask & ZV_PTP_PORT_MOD_RX_OFFSET)
        e->config.rx_offset = config->rx_offset;
    return ZV_OK;
}

ZV_status ZV_PtpPortDelete(ZV_handle port)
{
    if (!is_port(port))
        return ZVI_ERROR(ZV_ERR_PTP_PORT_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, zvi::handle_chip(port));
    if (!call)
        return call.status();
    ZVI_ptp_module *m = nullptr;
    ZVI_ptp_port_entry *e = nullptr;
    if (ZV_status s = port_of(port, &m, &e); ZV_ERROR_P(s))
        return s;
    // The domain comes from the stored config and is still there, as its delete is refused while
    // ports are counted. The test before the decrement keeps the unsigned count from wrapping
    // below 0.
    const ZV_U32 d = domain_index(e->config.clock_domain);
    if (d >= m->domain_count)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE);
    if (m->domains[d].ports)
        m->domains[d].ports--;
    ZVI_PtpPortResHandleFree(m, port_index(port));
    return ZV_OK;
}

// stats is input as well as output: the caller passes the record of the previous call, or a zeroed
// one the first time, because extend32 and extend16 compare with it to find wraps.
ZV_status ZV_PtpStatistics(ZV_handle port, ZV_ptp_port_stats *stats)
{
    if (!is_port(port))
        return ZVI_ERROR(ZV_ERR_PTP_PORT_HANDLE);
    if (!stats)
        return ZVI_ERROR(ZV_ERR_PTP_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, zvi::handle_chip(port));
    if (!call)
        return call.status();
    ZVI_ptp_module *m = nullptr;
    ZVI_ptp_port_entry *e = nullptr;
    if (ZV_status s = port_of(port, &m, &e); ZV_ERROR_P(s))
        return s;
    if (e->config.statistics != 1 || !e->stats)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_PARAM_STATMODE);
    // Six 32-bit counters at offsets 0 to 20 fill counter 0 to 5; the loop below takes five 16-bit
    // ones at offsets 24 to 32 into counter 6 to 10.
    for (ZV_U32 k = 0; k < 6; k++)
        extend32(zvl_be_load32(e->stats + 4 * k), stats->counter[k].high, stats->counter[k].low);
    for (ZV_U32 k = 0; k < 5; k++)
        extend16(zvl_be_load16(e->stats + 24 + 2 * k), stats->counter[6 + k].high, stats->counter[6 + k].low);
    return ZV_OK;
}

// Walks from the channel record to its device and accepts an Ethernet device in use. The output is
// written on success alone, so a pointer the caller set to null stays null after a refusal.
ZV_status ZVI_PtpEnetDevFromChannleGet(ZVI_enet_device_record **device, ZV_handle channel)
{
    const ZVI_channel_record *r = channel_record(channel);
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_enet_device_record *d = zvi::enet_device(device_in_use(r->device));
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    *device = d;
    return ZV_OK;
}

// The word is the host address of the channel's QAT less the offset of its virtual bus, cut to 32
// bits; write_service_entry stores it at offset 0 of the port's entry.
ZV_status ZVI_PtpGetQATFromHostChannel(ZV_U32 *word, ZV_handle channel)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(zvi::handle_chip(channel));
    const void *qat = ZVI_RegistryChannelGetQat(channel);
    if (!qat || !map)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *word = static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(qat) - ZVI_MemoryOffsetOfVirtualBus(map, ZVI_PTP_QAT_VBUS));
    return ZV_OK;
}

ZV_status ZVI_PtpLoopbackEntryCreate(ZV_handle channel)
{
    ZVI_enet_device_record *d = nullptr;
    if (ZV_status s = ZVI_PtpEnetDevFromChannleGet(&d, channel); ZV_ERROR_P(s))
        return s;
    if (!zvi::find<zvi::slot::PortGroup>(zvi::handle_chip(channel)))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZV_OK;
}

// The handle picks the view: one outside the PTP class shows the module, a domain or port handle
// shows that entry. For the last two, an index out of range, a free entry or a missing table
// prints nothing.
void ZVI_PtpDisplay(ZV_U32 level, ZV_handle handle)
{
    const ZVI_ptp_module *m = ZVI_PtpModuleGet(zvi::handle_chip(handle));
    if (!m)
        return;
    if (zvi::handle_class(handle) != ZVI_HANDLE_PTP_DOMAIN) {
        ZVI_StringDisplay(level, "PTP SYSTEM PARAMS - zdrv registry", "");
        ZVI_StringDisplay(level, "HW Card Parameters:", "");
        // Init fills ext for external logic alone; with internal logic these values are the zeros
        // from calloc.
        ZVI_UintDisplay(level, "Address Start", m->ext.address_start);
        ZVI_UintDisplay(level, "Clock Domain Space Size", m->ext.clock_domain_space_size);
        ZVI_UintDisplay(level, "Ts Registers Offset", m->ext.ts_registers_offset);
        ZVI_UintDisplay(level, "HW Bustype", m->ext.hw_bustype);
        ZVI_StringDisplay(level, "Timestamp Read Mode", read_mode_name(m->ext.ts_read_mode));
        if (m->ext.ts_read_mode == ZV_PTP_NON_CONSEC_MULTIPLE_READS)
            ZVI_UintDisplay(level, "Read Gaps", m->ext.read_gaps);
        ZVI_StringDisplay(level, "Initialized Clock Domains:", "");
        // The table is tested in the loop condition because a module can be displayed before its
        // commit.
        for (ZV_U32 i = 0; m->domains && i < m->domain_count; i++)
            if (m->domains[i].in_use)
                ZVI_UintDisplay(level, "Clock Domain Handle:", m->domains[i].handle);
        return;
    }
    if (is_domain(handle)) {
        const ZV_U32 i = domain_index(handle);
        if (!m->domains || i >= m->domain_count || !m->domains[i].in_use)
            return;
        const ZVI_ptp_domain_entry &e = m->domains[i];
        ZVI_StringDisplay(level, "PTP CLOCK DOMAIN - zdrv registry", "");
        ZVI_UintDisplay(level, "Clock Domain Handle:", e.handle);
        ZVI_UintDisplay(level, "Initial DCO - Integer", e.dco_integer);
        ZVI_UintDisplay(level, "Initial DCO - Remainder", e.dco_fraction);
        ZVI_UintDisplay(level, "Cycle Time - Integer", e.cycle_integer);
        ZVI_UintDisplay(level, "Cycle Time - Fraction", e.cycle_fraction);
        ZVI_UintDisplay(level, "Number Of PTP Ports using Clock Domain", e.ports);
        ZVI_StringDisplay(level, "PTP Ports using Clock Domain:", "");
        // A domain stores a count of its ports but no list, so the port table is searched for
        // entries whose config names this handle.
        for (ZV_U32 k = 0; m->ports && k < m->port_count; k++)
            if (m->ports[k].in_use && m->ports[k].config.clock_domain == handle)
                ZVI_UintDisplay(level, "Port Handle:", m->ports[k].handle);
        return;
    }
    if (is_port(handle)) {
        const ZV_U32 i = port_index(handle);
        if (!m->ports || i >= m->port_count || !m->ports[i].in_use)
            return;
        // The values come from the stored config, so they include what ZV_PtpPortModify changed
        // after the create.
        const ZVI_ptp_port_entry &e = m->ports[i];
        ZVI_StringDisplay(level, "PTP PORT ENGINE - zdrv registry", "");
        ZVI_UintDisplay(level, "Port Handle:", e.handle);
        ZVI_StringDisplay(level, "Port Type", port_type_name(e.config.type));
        ZVI_StringDisplay(level, "Statistics", e.config.statistics ? "Enabled" : "Disabled");
        ZVI_UintDisplay(level, "Associated Clock Domain Handle", e.config.clock_domain);
        ZVI_UintDisplay(level, "Associated Tx channel Handle", e.config.tx_channel);
        ZVI_UintDisplay(level, "Associated Rx channel Handle", e.config.rx_channel);
        ZVI_UintDisplay(level, "Associated Host Rx channel Handle", e.config.rx_host_channel);
        ZVI_UintDisplay(level, "Associated Host Rx channel for Ts loopback Handle", e.config.rx_host_lb_channel);
    }
}

} // extern "C"
