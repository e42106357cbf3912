/*
 * The L2PI layer-2 packet interface (see zvi_l2pi.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/l2pi/zvi_l2pi"
#include "core/zvi_status.h"

#include <stdio.h>
#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"

namespace {

using namespace zvi::l2pi;

// Ethernet, G.999 and class devices share this one port group; a high-speed POS device finds its
// group through its handle instead.
constexpr ZV_U32 kEnetGroup = 10;
// Long packets exist on ports 36 and 37, which the registry numbers 0 and 1.
constexpr ZV_U32 kXgiFirst = 36;
// The tod_kind values a transmit status word accepts. Kinds 6 and 7 set a bit of their own in the
// word; kind 5 sets neither.
constexpr ZV_U32 kFmuMask = 5, kFmuL1 = 6, kFmuKind7 = 7;
constexpr ZV_U32 kHostQueueBusBits = 7;
constexpr ZV_U32 kTpid = 0x8100, kTciBase = 0x2000;
constexpr ZV_U32 kAtmFragment = 48, kAtmWordBase = 0x00A00000, kAtmStats = 0x80, kAtmByte2 = 0x40;
constexpr ZV_U32 kLongPktTguOwner = 40; /* a TGU whose TCR3 the PHY updates rewrite */
constexpr ZV_U32 kLongPktBusMax = 3, kLongPktTguBusMax = 4;
constexpr const char *kLongPktName = "10G long packet";
// Set in the low bits of a filter table's address when the device has a table.
constexpr ZV_U32 kFilterTableMark = 0xB;

/* A table of the group: count entries of `bytes`, aligned to their size,
   on the virtual bus; its address into resource base `k`. */
struct Layout {
    ZV_U32 chip;
    const ZVI_memory_map *map;
    ZVI_ta_record *ta;
    ZV_U32 ta_base;
};

// Allocates one table, records it in t and enters its address in the thread arbiter. An empty or
// oversized table and a failed allocation all return the caller's code, reported under
// ZVI_L2piPortCommit. The register is written last, after any clearing.
ZV_status lay_out(const Layout &l, ZVI_pg_table &t, ZV_U32 vbus, ZV_U32 count, ZV_U32 bytes, bool clear, ZV_U32 k,
                  ZV_U32 code, ZV_U32 address_bits = 0)
{
    // The product is taken in 64 bits so that an overflow is seen: 0x08000000 entries of 64 bytes
    // would wrap to 0 in 32 bits.
    const uint64_t size = uint64_t{count} * bytes;
    const ZV_U32 bus = size > 0 && size <= 0xFFFFFFFFu
                           ? ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(l.map, vbus), static_cast<ZV_U32>(size), bytes)
                           : 0;
    if (bus == 0)
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_L2piPortCommit", __LINE__, code);
    // The extra bits go into the recorded bus address and so into the register; the host address
    // is formed from the bare one.
    t.bus = bus | address_bits;
    t.host = ZVI_MemoryOffsetOfVirtualBus(l.map, vbus) + bus;
    t.entries = count;
    // Tables laid out without clearing hold leftover memory until their entries are written, so
    // whoever fills an entry must set all of it.
    if (clear)
        for (ZV_U32 off = 0; off < size; off += 4)
            zvl_be_store32(t.host + off, 0);
    return ZVI_TaResBSet(l.ta, l.ta_base + k, t.bus);
}

ZV_U32 port_of(const ZVI_device_record &d) { return zvi::handle_index(d.port); }

/* Long packets of a device on an XGI port: the registry's FIFO. */
ZV_status long_pkt_fifo(ZV_U32 chip, const ZVI_device_record &d, bool *on, ZV_U32 *fifo)
{
    const ZV_U32 port = port_of(d);
    const ZVI_enet_device_record *e = zvi::enet_device(&d);
    *on = e && e->long_packet_10g == 1 && (port == kXgiFirst || port == kXgiFirst + 1);
    // When long packets are off, *fifo is left as the caller set it.
    if (!*on)
        return ZV_OK;
    ZV_U8 f = 0xFF;
    if (ZV_status s = zvi::module_call<&ZVI_service_ops::long_pkt_registry_get>(
            zvi::unconfigured(ZVI_SITE, "ZVI_10GLongPacketRegistryGet", ZV_ERR_ZDRV), chip, port - kXgiFirst,
            static_cast<ZV_U8 *>(nullptr), static_cast<ZV_U8 *>(nullptr), &f);
        ZV_ERROR_P(s))
        return s;
    // The FIFO goes into a 3-bit field of the status word, so a number outside the long-packet
    // range is refused here rather than cut down there.
    if (f < ZVI_L2PI_LONG_PKT_FIFO_FIRST || f > ZVI_L2PI_LONG_PKT_FIFO_LAST)
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_L2piTxStatusSet", __LINE__, ZV_ERR_ZDRV);
    *fifo = f;
    return ZV_OK;
}

// Callers pass null for the values they don't need. A missing registry module is an error here,
// while long_pkt_enabled takes it to mean that long packets are off.
ZV_status registry_get(ZV_U32 chip, ZV_U32 index, ZV_U8 *mode, ZV_U8 *tgu, ZV_U8 *fifo)
{
    return zvi::module_call<&ZVI_service_ops::long_pkt_registry_get>(
        zvi::unconfigured(ZVI_SITE, "ZVI_10GLongPacketRegistryGet", ZV_ERR_ZDRV), chip, index, mode, tgu, fifo);
}

/* Whether XGI port 36 + index runs long packets; a chip without the record has none. */
bool long_pkt_enabled(ZV_U32 chip, ZV_U32 index)
{
    ZV_U8 mode = 0;
    ZV_status s = ZV_OK;
    const ZV_U32 rows = zvi::for_each_module<&ZVI_service_ops::long_pkt_registry_get>([&](auto fn) {
        s = fn(chip, index, &mode, nullptr, nullptr);
        return false;
    });
    // A failing registry call also counts as not enabled, so the error does not reach the caller.
    return rows != 0 && !ZV_ERROR_P(s) && mode == 1;
}

} // namespace

extern "C" {

// Lays out a port's tables for n receive and t transmit entries, at ta_base plus a fixed slot for
// each table. A count of 0 skips that side. The first failure returns at once, leaving the earlier
// tables in the group and their registers set.
ZV_status ZVI_L2piPortCommit(ZV_U32 chip, ZVI_port_group *g, ZV_U32 tables_vbus, ZV_U32 stats_vbus, ZV_U32 t,
                             ZV_U32 n, ZV_U32 ta_base, ZV_U32 qat_flag, ZV_U32 g999_flag)
{
    const Layout l{chip, ZVI_MemoryMapGet(chip), zvi::find<zvi::slot::Ta>(chip), ta_base};
    if (g == nullptr || l.map == nullptr || l.ta == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (n > 0) {
        if (ZV_status s = lay_out(l, g->l2pi_rcpt, tables_vbus, n, ZVI_L2PI_RCPT_BYTES, false, ZVI_L2PI_TA_RCPT,
                                  ZV_ERR_L2PI_RCPT_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
        // The host queue's address carries the number of its bus in the low three bits, next to
        // the address itself.
        const ZV_U32 bus_bits = ZVI_MemoryBusOfVirtualBus(l.map, tables_vbus) & kHostQueueBusBits;
        if (ZV_status s = lay_out(l, g->l2pi_host_queue, tables_vbus, n, ZVI_L2PI_HOST_QUEUE_BYTES, false,
                                  ZVI_L2PI_TA_HOST_QUEUE, ZV_ERR_L2PI_HOST_QUEUE_ALLOCATION, bus_bits);
            ZV_ERROR_P(s))
            return s;
        // The statistics tables are cleared because counting starts from what they hold.
        if (ZV_status s = lay_out(l, g->l2pi_rx_stats, stats_vbus, n, ZVI_L2PI_RX_STATS_BYTES, true,
                                  ZVI_L2PI_TA_RX_STATS, ZV_ERR_L2PI_STATS_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
        if (ZV_status s = lay_out(l, g->l2pi_l2iwt, tables_vbus, n, ZVI_L2PI_L2IWT_BYTES, true, ZVI_L2PI_TA_L2IWT,
                                  ZV_ERR_L2PI_L2IWT_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
    }
    if (t > 0) {
        // Not cleared here: ZVI_L2piTcptCreate zeroes each device's entry when the device is
        // committed.
        if (ZV_status s = lay_out(l, g->l2pi_tcpt, tables_vbus, t, ZVI_L2PI_TCPT_BYTES, false, ZVI_L2PI_TA_TCPT,
                                  ZV_ERR_L2PI_TCPT_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
        if (ZV_status s = lay_out(l, g->l2pi_tx_stats, stats_vbus, t, ZVI_L2PI_TX_STATS_BYTES, true,
                                  ZVI_L2PI_TA_TX_STATS, ZV_ERR_L2PI_STATS_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
    }
    // This table has one entry per transmit channel, so the caller must have set tx_channels in
    // the group beforehand; with 0 channels the table is left out.
    if (qat_flag && g->tx_channels != 0) {
        // The group keeps just the two addresses of this table, without an entry count, so a local
        // record serves for the layout.
        ZVI_pg_table qat{};
        if (ZV_status s = lay_out(l, qat, ZVI_L2PI_QAT_VBUS, g->tx_channels, ZVI_L2PI_QAT_BYTES, false,
                                  ZVI_L2PI_TA_QAT, ZV_ERR_ENET_QAT_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
        g->qat_bus = qat.bus;
        g->qat = qat.host;
    }
    // All three G.999 tables are sized by the transmit count, the receive-side one included.
    if (g999_flag && t > 0) {
        if (ZV_status s = lay_out(l, g->g999_tspt, ZVI_L2PI_G999_VBUS, t, ZVI_L2PI_TSPT_BYTES, true, ZVI_L2PI_TA_TSPT,
                                  ZV_ERR_ENET_G999_TSPT_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
        if (ZV_status s = lay_out(l, g->g999_rspt, ZVI_L2PI_G999_VBUS, t, ZVI_L2PI_RSPT_BYTES, true, ZVI_L2PI_TA_RSPT,
                                  ZV_ERR_ENET_G999_RSPT_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
        if (ZV_status s = lay_out(l, g->g999_stats, ZVI_L2PI_G999_STATS_VBUS, t, ZVI_L2PI_G999_STATS_BYTES, true,
                                  ZVI_L2PI_TA_G999_STATS, ZV_ERR_ENET_G999_STATISTICS_ALLOCATION);
            ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// Zeroes the device's L2PI transmit entry. The device type decides how the group and PHY are
// found, and a type not listed is refused. ZVI_L2piPortCommit must have laid out the group's table
// first.
ZV_status ZVI_L2piTcptCreate(ZVI_device_record *d)
{
    if (d == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 chip = zvi::handle_chip(d->handle);
    ZV_U32 group = 0, phy = 0;
    switch (d->type) {
    case ZVI_DEV_ENET:
    case ZVI_DEV_G999:
    case ZVI_DEV_CLASS:
    case ZVI_DEV_INTSW_CLASS:
        group = kEnetGroup;
        if (ZV_status s = ZVI_HwEnetPhyIndexGet(d->handle, &phy, nullptr); ZV_ERROR_P(s))
            return s;
        break;
    case ZVI_DEV_HSPOS:
        // The handle's subtype is itself the port group index for these devices, and the PHY comes
        // straight from the record.
        group = zvi::handle_subtype(d->handle);
        phy = d->phy;
        break;
    default:
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    // The group number is checked against the array before it is used, since it can come from a
    // handle.
    const uintptr_t e =
        groups && group < ZVI_PORT_GROUPS ? zvi::table_entry(groups[group].l2pi_tcpt, phy, ZVI_L2PI_TCPT_BYTES) : 0;
    if (e == 0)
        return ZVI_ERROR(ZV_ERR_PHY);
    for (ZV_U32 off = 0; off < ZVI_L2PI_TCPT_BYTES; off += 4)
        zvl_be_store32(e + off, 0);
    return ZV_OK;
}

// Packs the PHY at bits 0-7, the long-packet FIFO at 9-11, v2 at 12-13, v1 at 14, v3 at 15, the
// kinds at 16 and 17, and tod_index at 20-31. PHY 3 with v1 = 1, v2 = 2, kind 6 and index 5 gives
// 0x516003.
ZV_U32 ZVI_L2piTxStatusWord(const ZVI_device_record *d, ZV_U32 phy, ZV_U32 long_pkt_fifo, ZV_U32 v1, ZV_U32 v2,
                            ZV_U32 v3)
{
    // FIFO 0 means no long packets, so callers must pass 0 when they are off.
    const bool long_pkt = long_pkt_fifo != 0;
    ZV_U32 w = phy & 0xFF;
    if (long_pkt)
        w |= (long_pkt_fifo & 7) << 9;
    w |= (v2 & 3) << 12 | (v1 & 1) << 14 | (v3 & 1) << 15;
    w |= (d->tod_kind == kFmuL1 ? 1u : 0u) << 16 | (d->tod_kind == kFmuKind7 ? 1u : 0u) << 17;
    const ZVI_enet_device_record *e = zvi::enet_device(d);
    // Bit 19 has two sources: the Ethernet device's own exclusion setting, and long packets, which
    // force it on.
    w |= ((e && e->pb_exclude != 0) || long_pkt ? 1u : 0u) << 19;
    w |= (d->tod_index & 0xFFF) << 20;
    return w;
}

// Builds the transmit status word and hands it to the serial arbiter. A class device, when given,
// replaces the main device throughout: its handle, PHY, kind and index are the ones used.
ZV_status ZVI_L2piTxStatusSet(ZVI_device_record *device, ZV_U32 v1, ZV_U32 v2, ZV_U32 v3,
                              ZVI_device_record *class_device)
{
    if (device == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_device_record *d = class_device ? class_device : device;
    const ZV_U32 chip = zvi::handle_chip(d->handle);
    if (class_device == nullptr && d->type == ZVI_DEV_ENET) {
        /* The main device of a multi-class port: its classes carry the words. */
        const auto *port = zvi::port_record<ZVI_port_head>(chip, port_of(*d));
        // Success without a write. This exit is taken just when no class device was passed, so the
        // classes' own calls still get through.
        if (port && port->multi_class == 1)
            return ZV_OK;
    }
    ZV_U32 phy = 0;
    switch (d->type) {
    case ZVI_DEV_ENET:
    case ZVI_DEV_G999:
    case ZVI_DEV_CLASS:
    case ZVI_DEV_INTSW_CLASS:
        if (ZV_status s = ZVI_HwEnetPhyIndexGet(d->handle, &phy, nullptr); ZV_ERROR_P(s))
            return s;
        break;
    case ZVI_DEV_HSPOS:
        phy = d->phy;
        break;
    default:
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    bool long_pkt = false;
    ZV_U32 fifo = 0;
    if (ZV_status s = long_pkt_fifo(chip, *d, &long_pkt, &fifo); ZV_ERROR_P(s))
        return s;
    const bool intsw = zvi::handle_subtype(d->handle) == ZVI_DEV_INTSW_CLASS;
    // Internal-switch classes are exempt from the kind check and get their own arbiter entry set
    // just below, before the status word.
    if (!intsw && d->tod_kind != kFmuMask && d->tod_kind != kFmuL1 && d->tod_kind != kFmuKind7)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (intsw)
        if (ZV_status s = ZVI_SaIntswEntryUDSet(chip, d); ZV_ERROR_P(s))
            return s;
    const ZV_U32 word = ZVI_L2piTxStatusWord(d, phy, long_pkt ? fifo : 0, v1, v2, v3);
    return ZVI_SaDeviceTxUDSet(chip, d, &word);
}

// Accepts non-zero multiples of 64 and, from 192 up, asks for the large-buffer feature. The field
// counts 64-byte units less one at bit 16: 64 gives 0, 128 gives 0x10000 and 192 gives 0x20000. A
// null field makes it a pure check.
ZV_status ZVI_L2piRxBufferCheck(ZV_U32 chip, ZV_U32 size, ZV_U32 *field)
{
    constexpr ZV_U32 kUnit = 64, kLarge = 192;
    if (size == 0 || size % kUnit != 0 ||
        (size >= kLarge && !ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_L2PI_FEATURE_LARGE_BUFFERS)))
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_L2piRxStatusSet", __LINE__,
                                 ZV_ERR_IW_QNODE_POOL_ADJUNCT_OFFSET_INCOMPATIBLE);
    if (field)
        *field = ((size - 1) / kUnit) << 16;
    return ZV_OK;
}

// The id's two lowest bits go to bits 8-9 and the next eight to bits 0-7, so id 5 gives 0x2101. Id
// bits above the tenth are dropped.
ZV_U16 ZVI_L2piG999Tci(ZV_U32 id)
{
    return static_cast<ZV_U16>(kTciBase | (id & 3) << 8 | ((id >> 2) & 0xFF));
}

// Gives a stream a credit of 4, 2 or 1 fragments, fewer as the fragment grows. A type 2 stream
// ignores f and gets 4 * 48 = 192.
ZV_U32 ZVI_L2piG999Credit(ZV_U32 type, ZV_U32 f)
{
    if (type == 2)
        f = kAtmFragment;
    // This is the number of 64-byte units, rounded up, plus one. A fragment of 64 gives 2 and a
    // credit of 256; 192 gives 4 and 384; 256 gives 5 and a single fragment of 256.
    const ZV_U32 k = f % 64 == 0 ? f / 64 + 1 : f / 64 + 2;
    const ZV_U32 m = type == 2 || k <= 2 ? 4 : k <= 4 ? 2 : 1;
    return m * f;
}

// Writes a stream's transmit entry in the group's G.999 table. A null group, a null stream and a
// PHY without an entry are all reported as ZV_ERR_PHY. The chip argument is not used.
ZV_status ZVI_L2piG999SetTspt(ZV_U32, ZVI_port_group *g, ZV_U32 phy, const ZVI_l2pi_stream *st)
{
    const uintptr_t e = g && st ? zvi::table_entry(g->g999_tspt, phy, ZVI_L2PI_TSPT_BYTES) : 0;
    if (e == 0)
        return ZVI_ERROR(ZV_ERR_PHY);
    TsptType::store(e, TsptType::pack(TsptType::enet_encap(st->enet_encap ? 1 : 0),
                                      TsptType::length(st->length_flag ? 1 : 0), TsptType::type3(st->type == 3),
                                      TsptType::type(st->type)));
    for (ZV_U32 w = 0; w < 3; w++) {
        ZV_U32 v = 0;
        // The 12 header bytes are packed first byte highest into the words at 4, 8 and 12. Without
        // encapsulation the words are still written, as zeros, so no old header stays behind.
        if (st->enet_encap)
            for (ZV_U32 b = 0; b < 4; b++)
                v = v << 8 | st->header[4 * w + b];
        zvl_be_store32(e + 4 + 4 * w, v);
    }
    TsptTci::store(e, TsptTci::pack(TsptTci::tpid(kTpid), TsptTci::tci(ZVI_L2piG999Tci(st->id))));
    TsptCredit::store(e, TsptCredit::pack(TsptCredit::credit(ZVI_L2piG999Credit(st->type, st->fragment))));
    // Type 2 uses the same fixed fragment here as in the credit above; the two words must agree on
    // it.
    TsptFragment::store(e, st->type == 2 ? kAtmFragment : st->fragment);
    // Other types get 0. For type 2 with statistics on and atm_byte2 set, the word is 0x00A000C0.
    TsptAtm::store(e, st->type == 2 ? kAtmWordBase | (st->tx_stats == 1 ? kAtmStats : 0) |
                                          (st->atm_byte2 ? kAtmByte2 : 0)
                                    : 0);
    return ZV_OK;
}

// Writes the whole host queue entry, unused words included, because ZVI_L2piPortCommit does not
// clear this table.
ZV_status ZVI_L2piHostQueueSet(uintptr_t e, ZV_U16 id, ZV_U32 bd, ZV_U16 bus_bits)
{
    if (e == 0)
        return ZVI_ERROR(ZV_ERR_PHY);
    zvl_be_store32(e, 0);
    HostQueueWord4::store(e, HostQueueWord4::pack(HostQueueWord4::id(id), HostQueueWord4::bus_bits(bus_bits)));
    HostQueueBd::store(e, bd);
    for (ZV_U32 off = 12; off < ZVI_L2PI_HOST_QUEUE_BYTES; off += 4)
        zvl_be_store32(e + off, 0);
    return ZV_OK;
}

ZV_status ZVI_L2piFilterModes(ZV_U32 first, ZV_U32 second, ZV_U32 *modes)
{
    // The two settings use separate bits and can be ORed: first 2 with second 1 gives 0xE0. The
    // low four bits are zero in all of them, so ZVI_L2piRcptUpdate can shift them out.
    static constexpr ZV_U32 kFirst[] = {0, 0x80, 0xA0}, kSecond[] = {0, 0x40, 0x50};
    if (first > 2 || second > 2)
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_EnetRcptParamsGet", __LINE__, ZV_ERR_ENET_BAD_FILTERMODE);
    *modes = kFirst[first] | kSecond[second];
    return ZV_OK;
}

// Turns the device's address, filters and hash table into receive entry words. Address bytes 01 02
// 03 04 05 06 give 0x01020304 and 0x0506. If a filter mode is bad it returns before the other
// three outputs are written. The device must be an Ethernet one, as its record is read without a
// check.
ZV_status ZVI_EnetRcptParamsGet(const ZVI_device_record *d, ZV_U32 *mac_high, ZV_U32 *mac_low, ZV_U32 *modes,
                                ZV_U32 *table_word)
{
    const ZVI_enet_device &e = zvi::device_record<ZVI_enet_device_record>(d)->enet;
    if (ZV_status s = ZVI_L2piFilterModes(e.filter[1], e.filter[2], modes); ZV_ERROR_P(s))
        return s;
    *mac_high = ZV_U32{e.mac[0]} << 24 | ZV_U32{e.mac[1]} << 16 | ZV_U32{e.mac[2]} << 8 | e.mac[3];
    *mac_low = ZV_U32{e.mac[4]} << 8 | e.mac[5];
    *table_word = e.hash_table ? e.hash_table | kFilterTableMark : 0;
    return ZV_OK;
}

// Rewrites the address and filter words of a receive entry in the Ethernet group. For a handle of
// another subtype the values stay 0, which clears those fields.
ZV_status ZVI_L2piRcptUpdate(ZV_handle handle, ZVI_device_record *d)
{
    if (d == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 phy = 0;
    if (ZV_status s = ZVI_HwEnetPhyIndexGet(handle, &phy, nullptr); ZV_ERROR_P(s))
        return s;
    ZV_U32 high = 0, low = 0, modes = 0, table = 0;
    if (zvi::handle_subtype(handle) == ZVI_DEVSUB_ENET)
        if (ZV_status s = ZVI_EnetRcptParamsGet(d, &high, &low, &modes, &table); ZV_ERROR_P(s))
            return s;
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(zvi::handle_chip(handle));
    const uintptr_t e = groups ? zvi::table_entry(groups[kEnetGroup].l2pi_rcpt, phy, ZVI_L2PI_RCPT_BYTES) : 0;
    if (e == 0)
        return ZVI_ERROR(ZV_ERR_PHY);
    RcptMacHigh::store(e, high);
    // This word is updated by field, not stored whole, because it is shared with settings that
    // this function does not know.
    RcptWord24::update(e, RcptWord24::mac_low(low), RcptWord24::filter(modes >> 4));
    RcptFilterTable::store(e, table);
    return ZV_OK;
}

// Gives each long-packet port a FIFO and records it in the registry. It has to run before the
// later phase of ZVI_TguAlloc10GLongPkt, which reads the FIFO back.
ZV_status ZVI_FifoAlloc10GLongPkt(ZVI_alloc_context *a)
{
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_L2PI_LONG_PKT_VBUS);
    bool any = false;
    for (ZV_U32 i = 0; i < ZVI_L2PI_LONG_PKT_PORTS; i++)
        any = any || long_pkt_enabled(a->chip, i);
    // Tested before the bus number, so that a chip without long packets does not fail over a bus
    // it does not use.
    if (!any)
        return ZV_OK;
    if (bus > kLongPktBusMax)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    ZV_U32 last = 0xFFFFFFFFu;
    for (ZV_U32 i = 0; i < ZVI_L2PI_LONG_PKT_PORTS; i++) {
        if (!long_pkt_enabled(a->chip, i))
            continue;
        ZV_U32 found = 0xFFFFFFFFu;
        const ZV_U32 count = a->fifos ? a->fifos->count[bus] : 0;
        // The search takes the lowest free FIFO, bounded by both the bus's FIFO count and the
        // array. Without a FIFO table the count is 0 and nothing is found.
        for (ZV_U32 f = ZVI_L2PI_LONG_PKT_FIFO_FIRST; f < count && f < ZVI_ZMM_FIFO_COUNT; f++)
            if (a->fifos->entries[bus][f].state == ZVI_FIFO_STATE_FREE) {
                found = f;
                break;
            }
        if (found != 0xFFFFFFFFu) {
            if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, found, 0, 0, 0, 0xFFFF, ZVI_L2PI_LONG_PKT_OWNER, 0);
                ZV_ERROR_P(s))
                return s;
            last = found;
        } else if (last == 0xFFFFFFFFu) {
            // Sharing needs a FIFO from an earlier port, so it is an error when the first enabled
            // port finds none.
            return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
        }
        /* With no FIFO left an instance shares the previous one. */
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::long_pkt_registry_set_fifo>(
                zvi::unconfigured(ZVI_SITE, "ZVI_10GLongPacketRegistrySetFifo", ZV_ERR_ZDRV), a->chip, i,
                static_cast<ZV_U8>(last));
            ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// Works in two passes. Phase 0 books a TGU request per enabled port and notes its slot in the
// allocation context. Any other phase expects the requests to be granted, then records the TGU in
// the registry and programs it for the port's bus and FIFO.
ZV_status ZVI_TguAlloc10GLongPkt(ZVI_alloc_context *a, ZV_U32 phase)
{
    ZVI_tgu_registry *tgu = a->tgu;
    for (ZV_U32 i = 0; i < ZVI_L2PI_LONG_PKT_PORTS; i++) {
        if (!long_pkt_enabled(a->chip, i))
            continue;
        if (tgu == nullptr)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 shift = 8 * i;
        if (phase == 0) {
            const ZV_U32 slot = tgu->request_count;
            // The slot is held to both the hardware's TGU count and the size of the request array.
            if (slot >= ZVI_HwTguCount() || slot >= ZVI_TGU_REQUESTS)
                return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
            ZVI_tgu_request &q = tgu->request[slot];
            memset(&q, 0, sizeof q);
            snprintf(q.name, sizeof q.name, "%s", kLongPktName);
            q.kind = ZVI_L2PI_LONG_PKT_TGU_KIND;
            tgu->request_count = static_cast<ZV_U8>(slot + 1);
            // Each port has a byte of its own in this word, replaced without touching the other:
            // slot 5 for the second port is stored as 0x0500.
            a->word.long_pkt = (a->word.long_pkt & ~(0xFFu << shift)) | slot << shift;
            continue;
        }
        const ZV_U32 slot = (a->word.long_pkt >> shift) & 0xFF;
        // Catches a second pass whose slot was not booked, or whose request was not granted a TGU.
        if (slot >= ZVI_TGU_REQUESTS || slot >= tgu->request_count || !tgu->request[slot].granted)
            return ZVI_ERROR(ZV_ERR_ALLOCATION);
        const ZV_U32 n = tgu->request[slot].tgu;
        if (n >= ZVI_TGU_COUNT)
            return ZVI_ERROR(ZV_ERR_ALLOCATION);
        // The TGU number is kept in the registry so that ZVI_10GLongPktUpdatePhynum can find it
        // later from the port alone.
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::long_pkt_registry_set_tgu>(
                zvi::unconfigured(ZVI_SITE, "ZVI_10GLongPacketRegistrySetTgu", ZV_ERR_ZDRV), a->chip, i,
                static_cast<ZV_U8>(n));
            ZV_ERROR_P(s))
            return s;
        const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_L2PI_LONG_PKT_VBUS);
        if (bus > kLongPktTguBusMax)
            return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
        ZV_U8 fifo = 0xFF;
        if (ZV_status s = registry_get(a->chip, i, nullptr, nullptr, &fifo); ZV_ERROR_P(s))
            return s;
        if (fifo < ZVI_L2PI_LONG_PKT_FIFO_FIRST || fifo > ZVI_L2PI_LONG_PKT_FIFO_LAST)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZV_U32 mux = 0;
        if (ZV_status s = ZVI_HwTguBusFifoRmux(n, bus, fifo, &mux); ZV_ERROR_P(s))
            return s;
        ZVI_tgu_entry &e = tgu->entry[n];
        // Bus 2 with FIFO 5 gives 0x20A00. The low byte is left zero for the PHY number, which
        // ZVI_10GLongPktUpdatePhynum ORs in.
        e.word1 = (ZV_U32{bus} & 3) << 16 | (ZV_U32{fifo} & 7) << 9;
        e.owner = kLongPktTguOwner;
        ZV_U32 profile = 0;
        ZV_U16 masks[4] = {};
        // Must come before the thread mode call, which takes the profile number returned here.
        if (ZV_status s = ZVI_SaPctInstall(a->chip, ZVI_L2PI_LONG_PKT_ENTRY, 0, 1,
                                           static_cast<ZV_U8>(ZVI_TGU_FIRST_SERIAL + n), &profile, nullptr, masks);
            ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwTguThreadModeSet(tgu, n, 1, 2, mux, 0, 3, profile, 0); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwTguThreadZmmSet(tgu, n, 0, fifo); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// Adds a device's PHY number to the TGU word of its long-packet port. The TGU number comes from
// the registry, so ZVI_TguAlloc10GLongPkt must have completed its second pass; ports other than 36
// and 37 are refused.
ZV_status ZVI_10GLongPktUpdatePhynum(ZVI_device_record *d)
{
    if (d == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 chip = zvi::handle_chip(d->handle);
    const ZV_U32 port = port_of(*d);
    if (port != kXgiFirst && port != kXgiFirst + 1)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U8 n = 0xFF;
    if (ZV_status s = registry_get(chip, port - kXgiFirst, nullptr, &n, nullptr); ZV_ERROR_P(s))
        return s;
    ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(chip);
    if (tgu == nullptr || n >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    tgu->entry[n].word1 |= d->phy & 0xFF;
    // The line above changes just the registry's copy; this call passes the entry on for the TGU
    // itself.
    return ZVI_TguSetTcr3(chip, n);
}

} // extern "C"
