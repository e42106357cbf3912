/*
 * High-speed POS commit and statistics (see zvi_hspos.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/hspos/zvi_hspos"
#include "core/zvi_status.h"

#include <algorithm>
#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/hash/zvi_hash_table.h"
#include "core/host_io/zvi_sw_queue.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu_bases.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "layer_2/packet/hspos/zvi_hspos.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "layer_2/packet/l2pi/zvi_l2pi_stats.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"
#include "layer_2/packet/upi/zvi_upi_stats.h"
#include "zvl_access.h"

namespace {

using namespace zvi::hspi;

// The L2PI solution picks its ports by this mode value; the HSPI solution does not test it and
// goes by the port record's fbp instead.
constexpr ZV_U32 kHsposMode = 2;
// Thread-arbiter base registers are numbered page * 32 + slot. The L2PI calls pass the same page
// base as a shift by 5, so the two must change together.
constexpr ZV_U32 kTaPageSlots = 32;
constexpr ZV_U32 kTaFastFlow = 0, kTaTcpt = 1, kTaRcpt = 3, kTaL2iwt = 4, kTaStats = 6;
constexpr ZV_U32 kL2piTablesVbus = 2, kL2piStatsVbus = 2;
constexpr ZV_U32 kSwQueueFifo = 14;
constexpr ZV_U32 kBdVbus = 15;
// The mark is ORed into the low bits of the hash table's bus address, which works because the
// address has those bits clear. The table is allocated for a device whose hash_byte equals
// kHashWanted.
constexpr ZV_U32 kHashEntries = 0x10000, kHashMark = 0xB, kHashWanted = 2;
constexpr ZV_U32 kRxMinBuffer = 64;
constexpr ZV_U32 kRxModeBit = 0x400000;   /* receive control bit 22: the device's mode word is 1 */
constexpr ZV_U32 kRxRateShift = 20;
constexpr ZV_U32 kFlowFast = 3;
// Both the size of one transmit channel's share of the fast-flow block and the block's alignment.
constexpr ZV_U32 kFastFlowBytes = 32;
constexpr ZV_U32 kTxFlow7 = 0x80, kTxFlow4 = 0x10;

// Reports an error under the given function name, so that the helpers hspi_rx and hspi_tx raise
// theirs as part of the commit that called them.
ZV_status raise_in(const char *function, ZV_U32 line, ZV_U32 code)
{
    return ZVI_DebugCallback(ZVI_SOURCE, function, line, code);
}

/* The transmit and receive PHY counts of a port: 1 for a slave side, else its highest PHY + 1. */
ZV_U32 tx_count(const ZVI_upi_port_record &r) { return r.tx.slave ? 1u : r.tx.highest_phy + 1u; }
// A master side whose highest PHY is 3 gives 4 entries. A slave side gives 1, whatever highest_phy
// holds.
ZV_U32 rx_count(const ZVI_upi_port_record &r) { return r.rx.slave ? 1u : r.rx.highest_phy + 1u; }

// The result is a page number: multiplied by 32 it is the port's first thread-arbiter base
// register.
ZV_U32 ta_page(ZV_U32 port) { return upi_bases[port] / 4u; }

/* The high-speed POS device of PHY k of port n; NULL for an empty slot or another kind. */
ZVI_upi_pkt_device *device_at(const zvi::ChipContext &c, ZV_U32 port, ZV_U32 k)
{
    // The device index below is linear over port and PHY, so a PHY past the limit would land on a
    // device of the next port.
    if (k >= ZVI_UPI_PHYS)
        return nullptr;
    ZVI_registry_resource_entry &e = c.entry(ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * port + k);
    // The state bit has to be tested before the cast, since it tells that the entry's object is a
    // device record.
    if (!(e.state & ZVI_DEVICE_STATE_RECORD))
        return nullptr;
    ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(static_cast<ZVI_device_record *>(e.object));
    return d && d->serial.head.type == ZVI_DEV_HSPOS ? d : nullptr;
}

/* The two 16-bit counts the packet group keeps, into the high-speed POS group. */
void copy_counts(ZVI_port_group &hs, const ZVI_port_group &pkt)
{
    // The packet group is the source here, so this must run before the finished group is copied
    // over it; afterwards the packet group's own counts would be gone.
    hs.tx_channels = pkt.tx_channels;
    hs.rx_channels = pkt.rx_channels;
}

// Has the L2PI lay out the tables of each port in high-speed POS mode, then publishes the result
// in the packet group. Ports without a record or in another mode are skipped, and the first
// failure ends the loop with earlier ports already published.
ZV_status ZVI_HsposCommit_SolutionL2pi(const zvi::ChipContext &c)
{
    const ZV_U32 chip = c.index();
    ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
    if (!groups)
        return raise_in("ZVI_HsposCommit_SolutionL2pi", __LINE__, ZV_ERR_ZDRV);
    for (ZV_U32 n = 0; n < ZVI_UPI_PORTS; n++) {
        const ZVI_upi_port_record *r = zvi::port_record<ZVI_upi_port_record>(chip, n);
        if (!r || r->mode != kHsposMode)
            continue;
        ZVI_port_group &hs = groups[n + ZVI_UPI_HSPOS_GROUP_FIRST];
        ZVI_port_group &pkt = groups[n + ZVI_UPI_PKT_GROUP_FIRST];
        // The transmit channel count must be in the group before the port commit, which sizes the
        // fast-flow table from it and skips that table when the count is 0.
        copy_counts(hs, pkt);
        const ZV_U32 fast_flow = r->tx.mixed_shaping ? 1u : 0u; /* this port's own */
        // Transmit entries come from the transmit side's PHY count and receive entries from the
        // receive side's; the two can differ when one side is a slave. The last argument turns off
        // the G.999 tables.
        if (ZV_status s = ZVI_L2piPortCommit(chip, &hs, kL2piTablesVbus, kL2piStatsVbus, tx_count(*r), rx_count(*r),
                                             ta_page(n) << 5, fast_flow, 0);
            ZV_ERROR_P(s))
            return s;
        // The L2PI transmit table is also entered as the HSPI one, so code that looks the table up
        // through the HSPI field finds the same entries.
        hs.hspi_tcpt = hs.l2pi_tcpt;
        // The whole record is copied, so from here both groups refer to the same tables. Anything
        // set in hs after this line would be missing from the packet group.
        pkt = hs;
    }
    return ZV_OK;
}

/* The receive entries of a port's PHYs and its software host receive queues. */
ZV_status hspi_rx(const zvi::ChipContext &c, ZV_U32 n, const ZVI_upi_port_record &r, ZVI_port_group &hs,
                  const ZVI_qnode_record &node)
{
    const ZV_U32 chip = c.index(), rx = rx_count(r);
    if (ZV_status s = ZVI_HspiRcptAlloc(nullptr, chip, rx, &hs.hspi_rcpt.bus, &hs.hspi_rcpt.host); ZV_ERROR_P(s))
        return s;
    // The count is stored before the loop, which looks its entries up through this same table
    // record.
    hs.hspi_rcpt.entries = rx;
    uintptr_t host = 0;
    ZV_U32 bus = 0, *anchors = nullptr;
    if (ZV_status s = ZVI_SwHostReceiveQueueAlloc(chip, rx, ta_page(n) << 5, kSwQueueFifo, 0, &host, &bus, &anchors);
        ZV_ERROR_P(s))
        return s;
    hs.sw_queue_host = host;
    hs.sw_queue = bus;
    hs.sw_anchors = reinterpret_cast<uintptr_t>(anchors);

    const ZVI_npool *pool = node_pool(node);
    const ZV_U32 l = pool->bus & 3u, o = node_buffer_size(node), block = pool->block_size;
    const ZV_U32 adjunct = node_adjunct(node) & 0xFFu, t = node_flag(node) & 3u;
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    // Bits 0-1 hold the buffer descriptors' bus, or 0 without a memory map, and the pool's bus
    // goes in twice, at bits 2 and 26. With descriptor bus 2 and pool bus 1 the word is
    // 0x04000006.
    const ZV_U32 base_word = (map ? ZVI_MemoryBusOfVirtualBus(map, kBdVbus) & 3u : 0u) | l << 26 | l << 2;
    for (ZV_U32 j = 0; j < rx; j++) {
        // A PHY without a high-speed POS device is passed over before the clearing below, so its
        // entry is not written here.
        ZVI_upi_pkt_device *d = device_at(c, n, j);
        if (!d)
            continue;
        const ZVI_serial_device &s = d->serial;
        ZV_U32 hash = 0;
        // A hash table is allocated per device that asks for one. The device record keeps the host
        // address, while the receive entry gets the marked bus address, or 0 when there is no
        // table.
        if (d->hash_byte == kHashWanted) {
            ZV_U32 hash_bus = 0;
            uintptr_t hash_host = 0;
            if (ZV_status st = ZVI_HashAllocate(chip, kHashEntries, &hash_bus, &hash_host, 1); ZV_ERROR_P(st))
                return st;
            d->rx_hash_host = hash_host;
            hash = hash_bus | kHashMark;
        }
        /* Each PHY's word from the port's: no device bit carries over. */
        ZV_U32 m = base_word | ZV_U32{d->rate_byte} << kRxRateShift;
        if (d->mode_word == 1)
            m |= kRxModeBit;
        const uintptr_t e = zvi::table_entry(hs.hspi_rcpt, j, ZVI_HSPI_RCPT_BYTES);
        if (!e)
            return raise_in("ZVI_HsposCommit_SolutionHspi", __LINE__, ZV_ERR_PHY);
        // The entry is cleared first so that words not set below read as zero and the block field
        // is merged into a zero word.
        for (ZV_U32 off = 0; off < ZVI_HSPI_RCPT_BYTES; off += 4)
            zvl_be_store32(e + off, 0);
        RcptControl::store(e, m);
        // The block size is entered in units of 256 bytes and cut to 8 bits: 2048 gives 8, while
        // 65536 would give 0.
        RcptBlock::block.update(e, (block >> 8) & 0xFFu);
        // The limit is the node's buffer size but at least 64, so a size of 48 is entered as 64.
        // The option and statistics flags count by their lowest bit.
        RcptWord20::store(e, RcptWord20::pack(RcptWord20::limit(std::max(o, kRxMinBuffer)),
                                              RcptWord20::adjunct(adjunct),
                                              RcptWord20::option(s.rx_option & 1u), RcptWord20::stats(s.rx_stats & 1u),
                                              RcptWord20::port_bit(r.iw_bkgnd & 1u), RcptWord20::node_class(t)));
        RcptHash::store(e, hash);
        // The FIFO slot comes from the device, but the PHY is the loop index, which is also the
        // entry's position in the table.
        RcptWord36::store(e, RcptWord36::pack(RcptWord36::fifo_slot(s.device_byte), RcptWord36::phy(j)));
    }
    return ZV_OK;
}

/* The transmit entries of a port's PHYs; *fast: a fast-flow device exists. */
ZV_status hspi_tx(const zvi::ChipContext &c, ZV_U32 n, const ZVI_upi_port_record &r, ZVI_port_group &hs,
                  const ZVI_qnode_record &node, bool *fast)
{
    const ZV_U32 chip = c.index(), tx = tx_count(r);
    if (ZV_status s = ZVI_HspiTcptAlloc(nullptr, chip, tx, &hs.hspi_tcpt.bus, &hs.hspi_tcpt.host); ZV_ERROR_P(s))
        return s;
    hs.hspi_tcpt.entries = tx;
    // Feature 170 decides below what control bit 7 means and whether a device may ask for the base
    // word's bit 0.
    const bool f170 = ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_HSPOS_FEATURE_FAST_FLOW) != 0;
    const ZVI_ftd_pool *pool = ZVI_FtdPoolGet(chip);
    const ZV_U32 head = pool ? pool->regular.head : 0;
    const ZV_U32 fmu_base = ZVI_FmuGetBdAddressBase(chip);
    const ZV_U32 t = node_flag(node) & 3u;
    for (ZV_U32 k = 0; k < tx; k++) {
        ZVI_upi_pkt_device *d = device_at(c, n, k);
        if (!d)
            continue;
        const ZVI_serial_device &s = d->serial;
        // Bits 0-1 take the node's flag, bit 3 statistics, bit 6 the option and bits 8 up the
        // device's value. A value of 2 with statistics on and a node flag of 1 gives 0x209.
        ZV_U32 control = ZV_U32{d->tx_value} << 8 | (s.tx_stats & 1u) << 3 | t | (d->tx_option & 1u) << 6;
        const bool flow_fast = s.head.flow_mode == kFlowFast;
        bool fast_device = false;
        // With the feature, bit 7 marks the fast-flow devices; without it, every device gets the
        // bit. In both cases fast_device ends up true exactly for devices in fast-flow mode.
        if (f170) {
            if (flow_fast) {
                control |= kTxFlow7;
                // Bit 4 goes to PHYs from 4 up, and to PHY 3 when the port has five or more
                // transmit PHYs. On a four-PHY port PHY 3 goes without it.
                if (k >= 4 || (k == 3 && tx >= 5))
                    control |= kTxFlow4;
                fast_device = true;
            } else {
                control &= ~kTxFlow7;
            }
        } else {
            control |= kTxFlow7;
            fast_device = flow_fast;
        }
        ZV_U32 base = 0;
        if (fast_device) {
            *fast = true;
            // The base is the higher of the descriptor pool's head and the FMU base, or all ones
            // when there is no head. A head of 0x1000 with an FMU base of 0x8000 gives 0x8000.
            base = head != 0 ? std::max(head, fmu_base) : 0xFFFFFFFFu;
            // The call takes the control word by address, so it has to come before the word is
            // stored in the entry. The last two arguments tell whether the port is single-PHY, and
            // whether the head is missing or lies above the FMU base.
            ZVI_HwFastFlowTcptHwFifoSet(s.head.handle, &control, r.tx.multi_phy ? 0u : 1u,
                                        head == 0 || head > fmu_base ? 1 : 0);
        }
        // A device asking for bit 0 of the base word needs feature 170; without the feature the
        // whole commit fails rather than dropping the request.
        if (d->tcpt_base_bit) {
            if (!f170)
                return raise_in("ZVI_HsposCommit_SolutionHspi", __LINE__, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
            base |= 1u;
        }
        const uintptr_t e = zvi::table_entry(hs.hspi_tcpt, k, ZVI_HSPI_TCPT_BYTES);
        if (!e)
            return raise_in("ZVI_HsposCommit_SolutionHspi", __LINE__, ZV_ERR_PHY);
        for (ZV_U32 off = 0; off < ZVI_HSPI_TCPT_BYTES; off += 4)
            zvl_be_store32(e + off, 0);
        // The entry takes the low 16 bits of the control word, so just the low byte of the
        // device's value at bit 8 fits.
        TcptControl::store(e, TcptControl::pack(TcptControl::control(control & 0xFFFFu)));
        TcptBase::store(e, base);
    }
    return ZV_OK;
}

// Builds the tables port by port: receive side, transmit side, statistics, L2IWT and, if needed,
// the fast-flow block. The group is then copied to the packet group and its addresses written to
// the thread arbiter. A chip whose HSPI is absent or not in use succeeds with nothing done.
ZV_status ZVI_HsposCommit_SolutionHspi(const zvi::ChipContext &c)
{
    const ZV_U32 chip = c.index();
    const ZVI_hspi_global *hg = ZVI_HspiGlobal(chip);
    if (!hg || hg->in_use != 1)
        return ZV_OK;
    ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
    ZVI_ta_record *ta = c.find<zvi::slot::Ta>();
    if (!groups || !ta)
        return raise_in("ZVI_HsposCommit_SolutionHspi", __LINE__, ZV_ERR_ZDRV);
    for (ZV_U32 n = 0; n < ZVI_UPI_PORTS; n++) {
        const ZVI_upi_port_record *r = zvi::port_record<ZVI_upi_port_record>(chip, n);
        if (!r || !r->fbp)
            continue;
        /* The receive entries take their buffers' facts from the class-0 node. */
        const ZVI_qnode_record *node = hg->class_node[0];
        // Tested inside the loop, so a missing class-0 node or pool is an error just for a chip
        // that has such a port.
        if (!node || !node_pool(*node))
            return raise_in("ZVI_HsposCommit_SolutionHspi", __LINE__, ZV_ERR_DEDICATED_RX_HWQ_NOT_AVAILABLE);
        ZVI_port_group &hs = groups[n + ZVI_UPI_HSPOS_GROUP_FIRST];
        ZVI_port_group &pkt = groups[n + ZVI_UPI_PKT_GROUP_FIRST];
        if (ZV_status s = hspi_rx(c, n, *r, hs, *node); ZV_ERROR_P(s))
            return s;
        bool fast = false;
        if (ZV_status s = hspi_tx(c, n, *r, hs, *node, &fast); ZV_ERROR_P(s))
            return s;
        // One statistics entry holds both directions of a PHY, so the table follows the larger
        // side: 1 receive and 4 transmit PHYs need 4 entries.
        const ZV_U32 rx = rx_count(*r), tx = tx_count(*r), stats = std::max(rx, tx);
        if (ZV_status s = ZVI_HspiStatsAlloc(nullptr, chip, stats, &hs.hspi_stats.bus, &hs.hspi_stats.host);
            ZV_ERROR_P(s))
            return s;
        hs.hspi_stats.entries = stats;
        if (ZV_status s = ZVI_HspiL2iwtAlloc(nullptr, chip, rx, 1, &hs.hspi_l2iwt.bus, &hs.hspi_l2iwt.host);
            ZV_ERROR_P(s))
            return s;
        hs.hspi_l2iwt.entries = rx;
        // The counts are needed twice from here: to size the fast-flow block, and to survive the
        // copy over the packet group.
        copy_counts(hs, pkt);
        // The block is allocated when at least one device uses fast flow and the port has transmit
        // channels; 100 channels take 3200 bytes.
        if (fast && hs.tx_channels != 0) {
            const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
            const ZV_U32 bytes = ZV_U32{hs.tx_channels} * kFastFlowBytes;
            const ZV_U32 bus =
                map ? ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, ZVI_HSPOS_FAST_FLOW_VBUS), bytes, kFastFlowBytes)
                    : 0;
            // A bus address of 0 stands for both a failed allocation and a missing memory map.
            if (bus == 0)
                return raise_in("ZVI_HsposCommit_SolutionHspi", __LINE__, ZV_ERR_ENET_QAT_ALLOCATION);
            hs.qat_bus = pkt.qat_bus = bus;
            hs.qat = pkt.qat = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_HSPOS_FAST_FLOW_VBUS) + bus;
        }
        pkt = hs;
        // For page 2 the base is 64, so the statistics address goes to register 70 and the
        // transmit table's to 65. The fast-flow register is written too when no block was
        // allocated, with what the group holds.
        const ZV_U32 b = ta_page(n) * kTaPageSlots;
        for (auto [k, address] : {std::pair{kTaTcpt, hs.hspi_tcpt.bus}, {kTaRcpt, hs.hspi_rcpt.bus},
                                  {kTaStats, hs.hspi_stats.bus}, {kTaL2iwt, hs.hspi_l2iwt.bus},
                                  {kTaFastFlow, hs.qat_bus}})
            if (ZV_status s = ZVI_TaResBSet(ta, b + k, address); ZV_ERROR_P(s))
                return s;
    }
    return ZV_OK;
}

/* The device of a handle, of this kind, and its statistics entry's group. */
ZVI_upi_pkt_device *hspos_device(const zvi::Handle &h)
{
    const zvi::ChipContext c = zvi::ChipContext::of(h.chip);
    // The chip and the index range are checked before the registry entry is fetched, because the
    // entry lookup relies on both.
    if (!c || !zvi::device::in_range(h.index))
        return nullptr;
    ZVI_registry_resource_entry &e = c.entry(h.index);
    ZVI_upi_pkt_device *d =
        (e.state & ZVI_DEVICE_STATE_RECORD) ? ZVI_UpiPktDevice(static_cast<ZVI_device_record *>(e.object)) : nullptr;
    return d && d->serial.head.type == ZVI_DEV_HSPOS ? d : nullptr;
}

// Maps one hardware counter to the statistics record: its byte offset in the statistics entry, its
// width in bits, and its index among the 64-bit counters that start at rx_host_frames.
struct Row {
    ZV_U8 offset, width, counter;
};
// The rows follow the entry's byte order, not the record's: the word at byte 12 feeds counter 1,
// ahead of the half-words at bytes 4 and 6, which feed counters 2 and 3.
constexpr Row kRx[] = {{0, 32, 0}, {4, 16, 2}, {6, 16, 3}, {12, 32, 1}, {16, 32, 4},
                       {24, 16, 5}, {26, 16, 6}, {28, 16, 7}, {30, 16, 8}};
constexpr Row kTx[] = {{20, 32, 9}};
// Counter 9 of kTx must be tx_frames, at byte 72 of the record. Moving or inserting a counter
// before it stops the build here instead of misfiling the count.
static_assert(offsetof(ZV_stats_upi_hspos, tx_frames) == 8 * 9);

} // namespace

extern "C" {

// The choice is made per chip, so all of a chip's ports go through the same solution. An unknown
// chip is refused before either runs.
ZV_status ZVI_HsposCommit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_L2piUsed(chip) ? ZVI_HsposCommit_SolutionL2pi(c) : ZVI_HsposCommit_SolutionHspi(c);
}

// Clears the L2PI transmit entry of each device found. It needs the tables from ZVI_HsposCommit,
// as ZVI_L2piTcptCreate looks its entry up in the port group. Empty slots and PHYs past the limit
// are skipped, and the receive count is not used.
ZV_status ZVI_HsposL2piDeviceCommit(ZV_U32 chip, ZV_U32 port, ZV_U32 tx_phys, ZV_U32)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || port >= ZVI_UPI_PORTS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 k = 0; k < tx_phys; k++)
        if (ZVI_upi_pkt_device *d = device_at(c, port, k))
            if (ZV_status s = ZVI_L2piTcptCreate(&d->serial.head); ZV_ERROR_P(s))
                return s;
    return ZV_OK;
}

// Adds the hardware entry's counts to the caller's record, then the serial arbiter's. With the
// L2PI, its own reader does the first part. Without it, the entry is needed just when the device
// has receive or transmit statistics on.
ZV_status ZVI_UpiHsposStatistics(ZV_handle device, ZV_stats_upi_hspos *st)
{
    const zvi::Site site = ZVI_SITE;
    if (!st)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    ZVI_upi_pkt_device *d = h ? hspos_device(*h) : nullptr;
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(h->chip);
    const ZV_U32 g = zvi::handle_index(d->serial.head.port) + ZVI_UPI_HSPOS_GROUP_FIRST;
    const ZVI_port_group *group = groups ? &groups[g] : nullptr;
    const ZV_U32 phy = d->serial.head.phy;
    const ZVI_serial_device &s = d->serial;
    if (ZVI_L2piUsed(h->chip)) {
        if (ZV_status r = ZVI_L2piHsposStatistics(device, group, phy, st); ZV_ERROR_P(r))
            return r;
    } else if (s.rx_stats == 1 || s.tx_stats == 1) {
        // A missing group and a missing entry both end as 0, so one test covers them.
        const uintptr_t e = group ? zvi::table_entry(group->hspi_stats, phy, ZVI_HSPI_STATS_BYTES) : 0;
        if (!e)
            return zvi::raise(site, ZV_ERR_ZDRV);
        // The counters lie one after another as pairs of 32-bit words, so a row's index can
        // address them as an array from the first.
        ZV_U32(*counter)[2] = &st->rx_host_frames;
        const auto add = [&](const Row &r) {
            // Each counter is loaded at its own width. A 32-bit load at byte 24 would mix counters
            // 5 and 6, which share that word.
            zvi::upi_pkt::widen(counter[r.counter],
                                r.width == 16 ? zvl_be_load16(e + r.offset) : zvl_be_load32(e + r.offset), r.width);
        };
        if (s.rx_stats == 1)
            for (const Row &r : kRx)
                add(r);
        if (s.tx_stats == 1)
            for (const Row &r : kTx)
                add(r);
    }
    return zvi::upi_pkt::serial_counters(st->serial_stats, [&](ZVI_cfu_port_statistics *sa) {
        return ZVI_SaDeviceStatistics(h->chip, h->index, sa);
    });
}

// Clears the device's hardware and serial counts, and the caller's record if one is given; unlike
// the read, it accepts a null record.
ZV_status ZVI_ResetUpiHsposStatistics(ZV_handle device, ZV_stats_upi_hspos *st)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    ZVI_upi_pkt_device *d = h ? hspos_device(*h) : nullptr;
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (st)
        memset(st, 0, sizeof *st);
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(h->chip);
    const ZV_U32 g = zvi::handle_index(d->serial.head.port) + ZVI_UPI_HSPOS_GROUP_FIRST;
    const ZVI_port_group *group = groups ? &groups[g] : nullptr;
    const ZV_U32 phy = d->serial.head.phy;
    if (ZVI_L2piUsed(h->chip)) {
        if (ZV_status r = ZVI_L2piStatisticsReset(device, group, phy); ZV_ERROR_P(r))
            return r;
    } else if (const uintptr_t e = group ? zvi::table_entry(group->hspi_stats, phy, ZVI_HSPI_STATS_BYTES) : 0) {
        // Both directions are cleared, whichever statistics the device has on. A missing entry is
        // passed over here, whereas the read reports it.
        for (ZV_U32 off = 0; off < ZVI_HSPI_STATS_BYTES; off += 4)
            zvl_be_store32(e + off, 0);
    }
    const auto reset = [&](ZVI_cfu_port_statistics *sa) { return ZVI_SaDeviceStatisticsReset(h->chip, h->index, sa); };
    if (st)
        return zvi::upi_pkt::serial_counters(st->serial_stats, reset);
    // The serial arbiter's reset needs a record to write to, so without a caller's record a local
    // one takes the values and is dropped.
    ZVI_cfu_port_statistics sa{};
    return reset(&sa);
}

} // extern "C"
