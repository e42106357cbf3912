/*
 * HDLC (POS) devices of UPI ports: modify, the enhanced-QoS enable, the
 * rate limit and the statistics (see zvi_upi_pkt.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/upi/zvi_upi_hdlc"
#include "core/zvi_status.h"

#include <string.h>

#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "layer_2/packet/hdlc/zvi_hdlc_parts.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"
#include "layer_2/packet/upi/zvi_upi_stats.h"
#include "zvl_access.h"

namespace {

using namespace zvi::upi_pkt;

// Changes, starts, rate-limits and counts HDLC devices on UPI ports. Settings are kept in the
// device record, and once the matching table entry exists they are also written into it. For
// enhanced QoS, the rate limit call stores the rate, class and second rate. The enable call turns
// these into scheduler intervals and programs the TPT entry, and later rate limit calls rewrite
// that running entry. The statistics calls work on the PHY's statistics entry first and then,
// unless the device is a ZMUX one, on the serial counters.
constexpr ZV_U32 kTptWordEqos = 5, kTptWordRate = 11, kTptWordSecond = 6, kTptWordClass = 7;
// with_stats clears this bit and sets it again from bit 0 of the request, leaving the other bits
// alone: 0x15 becomes 0x1D with 1, and stays 0x15 with 0 or 2.
constexpr ZV_U32 kStatsBit = 0x8;          /* bit 3 of the entries' mode halfwords */
constexpr ZV_U32 kRxValueBits = ZV_UPI_POS_MOD_RX_VALUE_1 | ZV_UPI_POS_MOD_RX_VALUE_2 | ZV_UPI_POS_MOD_RX_VALUE_3;

/* The device of an entry, of this kind. */
ZVI_upi_pkt_device *hdlc_of(ZVI_registry_resource_entry *e)
{
    ZVI_upi_pkt_device *d = e ? ZVI_UpiPktDevice(zvi::entry_record<zvi::slot::Device>(e)) : nullptr;
    // A packet device of another type also gives null, so callers need one test for both a missing
    // and a wrong device.
    return d && d->serial.head.type == ZVI_DEV_HDLC ? d : nullptr;
}

// Port groups share one array per chip, so the port index is shifted to where the UPI packet
// groups begin.
ZV_U32 hdlc_group_of(const ZVI_upi_pkt_device &d) { return zvi::handle_index(d.serial.head.port) + ZVI_UPI_PKT_GROUP_FIRST; }

bool eqos(const ZVI_upi_pkt_device &d) { return d.serial.head.eqos_mode == 1; }

/* The halfword's statistics bit (bit 3) set to `on`. */
ZV_U32 with_stats(ZV_U32 half, ZV_U32 on) { return (half & ~kStatsBit) | (on & 1u ? kStatsBit : 0u); }

/* 0x8: the transmit statistics bit of the device's transmit entries: its
   own global TCPT entry in flow mode 0, every HDLC transmit channel's entry
   in flow mode 1. */
ZV_status tx_statistics_write(const zvi::ChipContext &c, ZVI_upi_pkt_device &d)
{
    ZVI_serial_device &s = d.serial;
    if (s.head.flow_mode == 0) {
        const uintptr_t e = ZVI_PktGlobalTcptEntry(c.index(), hdlc_group_of(d), &s.head);
        // A missing entry is no error: tx_stats already holds the setting and only the table write
        // is skipped.
        if (e)
            zvi::hdlc_tx::Mode::half.update(e, with_stats(zvi::hdlc_tx::Mode::half.load(e), s.tx_stats));
        return ZV_OK;
    }
    const ZVI_channel_block &b = c.block().tx_channels;
    for (ZV_U32 i = 0; b.slots && i < b.count; i++) {
        ZVI_channel_record &r = b.slots[i].record;
        // The block holds the chip's transmit channels of other devices and kinds too, so a slot
        // must be in use, be HDLC and name this device.
        if (!(r.state & ZVI_CH_STATE_EXISTS) || zvi::handle_subtype(r.handle) != ZVI_CH_HDLC || r.device != s.head.handle)
            continue;
        if (const uintptr_t e = zvi::hdlc::tx_entry(c, r, s))
            zvi::hdlc_tx::Mode::half.update(e, with_stats(zvi::hdlc_tx::Mode::half.load(e), s.tx_stats));
    }
    return ZV_OK;
}

/* The PHY's HDLC receive entry; 0 without a receive channel or table. */
uintptr_t rx_entry(ZV_U32 chip, const ZVI_upi_pkt_device &d)
{
    if (d.serial.rx_channel == ZVI_SERIAL_NO_CHANNEL)
        return 0;
    const ZVI_serial_group *t = zvi::serial::group_tables(chip, hdlc_group_of(d));
    return t ? zvi::table_entry(t->hdlc_rcpt, phy_index(d), ZVI_HDLC_RCPT_BYTES) : 0;
}

/* The device's TPT entry (64 bytes); 0 without the committed table. */
uintptr_t tpt_entry(ZV_U32 chip, const ZVI_upi_pkt_device &d)
{
    const ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    if (!tpt || tpt->table_host == 0)
        return 0;
    const ZVI_device_record &h = d.serial.head;
    const ZV_U32 index = ZVI_TptIndexPkt(chip, tpt, zvi::handle_index(h.port), h.phy, h.zmux_phy);
    // Widening the index first forms the offset in pointer width; index 3 lies 3 * 64 = 192 bytes
    // into the table.
    return index == ZVI_TPT_NO_INDEX ? 0 : tpt->table_host + uintptr_t{index} * ZVI_TPT_ENTRY_SIZE;
}
// Unlike tpt_entry this needs only the TPT record, not its table memory, because the enable call
// passes an index and no address.
ZV_U32 tpt_index(ZV_U32 chip, const ZVI_upi_pkt_device &d)
{
    const ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    const ZVI_device_record &h = d.serial.head;
    return tpt ? ZVI_TptIndexPkt(chip, tpt, zvi::handle_index(h.port), h.phy, h.zmux_phy) : ZVI_TPT_NO_INDEX;
}

// Words are counted from the start of the entry and stored big-endian: word 11 is at byte 44.
void tpt_word(uintptr_t entry, ZV_U32 word, ZV_U32 value) { zvl_be_store32(entry + 4 * word, value); }

/* The 16-bit rows of the PHY's statistics entry, then the 32-bit rows. */
struct HdlcRow {
    // Byte offset in the hardware entry, width in bits, and number of the 64-bit counter in
    // ZV_stats_upi_hdlc: {2, 16, 2} takes the halfword at byte 2 to counter 2.
    ZV_U8 offset, width, counter;
};
constexpr ZV_U32 kHdlcSerial = 18;
constexpr HdlcRow kHdlcRx[] = {
    {2, 16, 2},  {6, 16, 7},   {8, 16, 6},   {10, 16, 8},  {12, 16, 4},  {14, 16, 5},  {16, 16, 11}, {18, 16, 16},
    {24, 16, 17}, {28, 16, 9}, {30, 16, 10}, {32, 32, 12}, {36, 32, 13}, {40, 32, 0},  {44, 32, 14},
};
constexpr HdlcRow kHdlcTx[] = {{56, 32, 1}, {60, 32, 15}};
// add_rows reaches the counters by number, so they must stay contiguous and 8 bytes each. These
// checks catch an inserted or resized member, but not two counters that change places between
// them.
static_assert(offsetof(ZV_stats_upi_hdlc, rx_err_iw_l2_parse) == 8 * 17);
static_assert(offsetof(ZV_stats_upi_hdlc, serial_stats) == 8 * kHdlcSerial);

void add_rows(ZV_stats_upi_hdlc &st, uintptr_t e, const HdlcRow *rows, size_t n)
{
    // Each counter is a pair of 32-bit words; the first one serves as the base of an array over
    // those that follow.
    ZV_U32(*counter)[2] = &st.rx_frames;
    for (size_t i = 0; i < n; i++) {
        const HdlcRow &r = rows[i];
        const ZV_U32 value = r.width == 16 ? zvl_be_load16(e + r.offset) : zvl_be_load32(e + r.offset);
        zvi::upi_pkt::widen(counter[r.counter], value, r.width);
    }
}

} // namespace

extern "C" {

// Applies the fields chosen by mask. The refusals come before the first store, so a refused call
// changes nothing; if the rate step fails, a transmit statistics change made earlier in the same
// call remains.
ZV_status ZVI_DeviceModifyUpiHdlc(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZV_U32 mask,
                                  const ZV_device_upi_pos *c)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_upi_pkt_device *d = hdlc_of(entry);
    const zvi::ChipContext cc = zvi::ChipContext::of(chip);
    if (!d || !cc)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (mask & ZV_UPI_POS_MOD_REFUSED)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    const bool link = d->serial.hdlc.bonding_link == 1;
    // A bonding link has no statistics settings or receive values of its own to change; its
    // transmit rate may still be modified.
    if (link && (mask & (ZV_UPI_POS_MOD_TX_STATISTICS | ZV_UPI_POS_MOD_RX_STATISTICS | kRxValueBits)))
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (mask != 0 && !c)
        return zvi::raise(site, ZV_ERR_CONFIG);
    ZVI_serial_device &s = d->serial;
    if (mask & ZV_UPI_POS_MOD_TX_STATISTICS) {
        // Stored first because tx_statistics_write takes the new setting from the record, not from
        // an argument.
        s.tx_stats = c->tx_statistics;
        if (ZV_status st = tx_statistics_write(cc, *d); ZV_ERROR_P(st))
            return st;
    }
    if (mask & ZV_UPI_POS_MOD_TX_RATE) {
        d->part.own_enable = eqos(*d) ? 1 : 0;
        if (ZV_status st = ZVI_HwUpiHdlcDeviceRateModify(&s.head, &d->part, chip, c->tx_bit_rate); ZV_ERROR_P(st))
            return st;
        // Kept only after the hardware step succeeded, so the record does not show a rate that was
        // refused.
        d->tx_bit_rate = c->tx_bit_rate;
    }
    /* The receive values go with the receive statistics bit, never alone. */
    if (mask & ZV_UPI_POS_MOD_RX_STATISTICS) {
        using namespace zvi::hdlc_rx;
        s.rx_stats = c->rx_statistics;
        // With no entry, the values below are still stored in the record and only the table
        // updates are skipped.
        const uintptr_t e = rx_entry(chip, *d);
        if (e)
            Mode::half.update(e, with_stats(Mode::half.load(e), s.rx_stats));
        if (mask & ZV_UPI_POS_MOD_RX_VALUE_1) {
            s.rx_value[0] = c->rx_table_value_1;
            if (e)
                Values::first.update(e, s.rx_value[0]);
        }
        if (mask & ZV_UPI_POS_MOD_RX_VALUE_2) {
            s.rx_value[1] = c->rx_table_value_2;
            if (e)
                Values::second.update(e, s.rx_value[1]);
        }
        if (mask & ZV_UPI_POS_MOD_RX_VALUE_3) {
            s.rx_value[2] = c->rx_table_value_3;
            // This tests value 1 as possibly just changed above, so the order matters: values 5
            // and 9 in one call write 9 to the entry, while 0 and 9 only store the 9.
            if (e && s.rx_value[0] != 0)
                Value3::third.update(e, s.rx_value[2]);
        }
    }
    return ZV_OK;
}

// Programs the TPT entry of an enhanced-QoS device from the values held in its record. A device in
// another mode succeeds without any change.
ZV_status ZVI_DeviceEnableUpiHdlc(ZV_U32 chip, ZVI_registry_resource_entry *entry)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_upi_pkt_device *d = hdlc_of(entry);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (!eqos(*d))
        return ZV_OK;
    if (d->eqos_enabled)
        return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_ENABLED);
    /* The enhanced-QoS transmit channels share the device's 8-FTD block. */
    if (d->serial.head.eqos_block == 0)
        return zvi::raise(site, ZV_ERR_HDLC_TX_CHANNEL_UNINITIALIZED);
    const ZV_U32 index = tpt_index(chip, *d);
    if (index == ZVI_TPT_NO_INDEX)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // An interval stays 0 when its rate is not set, and 0 is then what the TPT receives.
    ZV_U32 second = 0, rate = 0;
    // Only the low byte of the class counts, matching the cast in the call below; without a class
    // the second rate is ignored.
    if ((d->class_value & 0xFFu) != 0 && d->second_rate != 0)
        if (ZV_status s = ZVI_PsuHierShapingConfig(chip, d->second_rate, &second); ZV_ERROR_P(s))
            return s;
    if (d->part.rate != 0)
        if (ZV_status s = ZVI_PsuHierShapingConfig(chip, d->part.rate, &rate); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = ZVI_TptInitEnhancedQosMode(chip, index, d->serial.head.eqos_block, rate, second,
                                                 static_cast<ZV_U8>(d->class_value));
        ZV_ERROR_P(s))
        return s;
    // Set last, so a failed attempt can be repeated without meeting the already-enabled refusal.
    d->eqos_enabled = 1;
    return ZV_OK;
}

// Sets or lifts the limit of one PHY. The rate is the device's own tx_bit_rate, not a field of c.
// Before the system commit only the record changes; afterwards the hardware entries are written as
// well.
ZV_status ZVI_FeatureInitUpiHdlcRateLimit(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZVI_upi_pkt_device *d,
                                          const ZV_feature_sw_phy_rate_limit *c)
{
    const zvi::Site site = ZVI_SITE;
    if (!d || d->serial.head.type != ZVI_DEV_HDLC)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!c)
        return zvi::raise(site, ZV_ERR_CONFIG);
    ZVI_device_record &h = d->serial.head;
    const ZVI_upi_port_record *port = zvi::port_record<ZVI_upi_port_record>(chip, zvi::handle_index(h.port));
    if (!port)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (port->max_tx_bit_rate == 0)
        return zvi::raise(site, ZV_ERR_UPI_SLOW_PHY_FEATURE_NOT_INITIALIZED);
    const bool enhanced = eqos(*d);
    // An enhanced-QoS device may have channels here, but once it is running its class is fixed
    // while they exist.
    if (!enhanced && h.channels != 0)
        return zvi::raise(site, ZV_ERR_DEVICE_CHANNELS_EXIST);
    const ZV_U32 rate = c->enable == 1 ? d->tx_bit_rate : 0;
    const bool committed = ZVI_RegistryGlobalLockAfterSysCommit();
    /* Checked before anything is written. */
    ZV_U32 interval = 0, second = 0;
    if (rate != 0)
        if (ZV_status s = ZVI_PsuHierShapingConfig(chip, rate, &interval); ZV_ERROR_P(s))
            return s;
    if (enhanced && c->class_value != 0 && c->second_rate != 0)
        if (ZV_status s = ZVI_PsuHierShapingConfig(chip, c->second_rate, &second); ZV_ERROR_P(s))
            return s;
    const uintptr_t tpt = committed ? tpt_entry(chip, *d) : 0;
    // Before the commit an entry of 0 is expected; after it, the limit cannot be applied without
    // one.
    if (committed && !tpt)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* Only a committed device runs in enhanced QoS, and only its entry is rewritten. */
    const bool running = enhanced && d->eqos_enabled && tpt != 0;
    if (running) {
        // The class sits in the top byte of its word: class 3 gives 0x03000000. An unchanged class
        // passes, so the rates can be altered while channels exist.
        const ZV_U32 want = ZV_U32{c->class_value} << 24;
        if (zvl_be_load32(tpt + 4 * kTptWordClass) != want && h.channels != 0)
            return zvi::raise(site, ZV_ERR_DEVICE_CHANNELS_EXIST);
    }
    if (committed) {
        // The hook runs ahead of the entry writes, so its failure leaves both entry and record as
        // they were. It gets interval 0 when the limit is lifted.
        if (d->serial.hdlc.bonding_link == 1 && d->part.rate_hook)
            if (ZV_status s = d->part.rate_hook(&h, interval); ZV_ERROR_P(s))
                return s;
        // Lifting writes no interval here: a plain device is switched by the queue control field
        // below, and a running enhanced one has its word cleared further down.
        if (rate != 0)
            tpt_word(tpt, enhanced ? kTptWordEqos : kTptWordRate, interval);
        if (!enhanced)
            if (const uintptr_t g = ZVI_PktGlobalTcptEntry(chip, hdlc_group_of(*d), &h))
                zvi::gtcpt::QueueControl::eqos.update(g, rate != 0 ? 1u : 0u);
    }
    if (enhanced) {
        if (running) {
            tpt_word(tpt, kTptWordClass, ZV_U32{c->class_value} << 24);
            tpt_word(tpt, kTptWordSecond, second);
            if (rate == 0)
                tpt_word(tpt, kTptWordEqos, 0);
        }
        // Stored even when the device is not running, since ZVI_DeviceEnableUpiHdlc builds its
        // entry from these values.
        d->class_value = c->class_value;
        d->second_rate = c->second_rate;
    }
    // Lifting sets this to 0 but keeps tx_bit_rate, so enabling again returns to the same rate.
    d->part.rate = rate;
    d->part.own_enable = enhanced ? 1 : 0;
    if (rate != 0) {
        d->tx_bit_rate = rate;
        d->tx_param = 0;
    }
    (void)entry;
    return ZV_OK;
}

// Fills st from the hardware without clearing it first; ZVI_UpiHdlcStatisticsReset is the call
// that zeroes it.
ZV_status ZVI_UpiHdlcStatistics(ZV_handle device, ZV_stats_upi_hdlc *st)
{
    const zvi::Site site = ZVI_SITE;
    if (!st)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    // A bad handle gives an empty context and then a null device, so every failed lookup ends in
    // the same error.
    const zvi::ChipContext c = h ? zvi::ChipContext::of(h->chip) : zvi::ChipContext{};
    ZVI_upi_pkt_device *d = c ? hdlc_of(&c.entry(h->index)) : nullptr;
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (d->serial.hdlc.bonding_link == 1)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const ZVI_serial_device &s = d->serial;
    // The statistics table is needed only when a direction is counting; with both off its absence
    // is no error.
    if (s.rx_stats == 1 || s.tx_stats == 1) {
        const ZVI_serial_group *t = zvi::serial::group_tables(h->chip, h->subtype);
        const uintptr_t e = t ? zvi::table_entry(t->hdlc_stats, phy_index(*d), ZVI_HDLC_STATS_BYTES) : 0;
        if (!e)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (s.rx_stats == 1)
            add_rows(*st, e, kHdlcRx, sizeof kHdlcRx / sizeof kHdlcRx[0]);
        if (s.tx_stats == 1)
            add_rows(*st, e, kHdlcTx, sizeof kHdlcTx / sizeof kHdlcTx[0]);
    }
    if (d->zmux)
        return ZV_OK;
    return zvi::upi_pkt::serial_counters(st->serial_stats, [&](ZVI_cfu_port_statistics *sa) {
        return ZVI_SaDeviceStatistics(h->chip, h->index, sa);
    });
}

ZV_status ZVI_UpiHdlcStatisticsReset(ZV_handle device, ZV_stats_upi_hdlc *st)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    const zvi::ChipContext c = h ? zvi::ChipContext::of(h->chip) : zvi::ChipContext{};
    ZVI_upi_pkt_device *d = c ? hdlc_of(&c.entry(h->index)) : nullptr;
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    // Cleared once the device is known to be valid, so a bad handle leaves the caller's structure
    // untouched.
    if (st)
        memset(st, 0, sizeof *st);
    if (d->serial.hdlc.bonding_link == 1)
        return zvi::raise(site, ZV_ERR_DEVICE);
    // Done whether or not statistics are enabled in either direction.
    if (ZV_status s = ZVI_HdlcDeviceClearStatistics(h->chip, phy_index(*d), h->subtype, &d->serial.head);
        ZV_ERROR_P(s))
        return s;
    if (d->zmux)
        return ZV_OK;
    const auto reset = [&](ZVI_cfu_port_statistics *sa) { return ZVI_SaDeviceStatisticsReset(h->chip, h->index, sa); };
    if (st)
        return zvi::upi_pkt::serial_counters(st->serial_stats, reset);
    // The serial reset takes a structure in any case, so a local one stands in when the caller
    // passes none.
    ZVI_cfu_port_statistics sa{};
    return reset(&sa);
}

} // extern "C"
