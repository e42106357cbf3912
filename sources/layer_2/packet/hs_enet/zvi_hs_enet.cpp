/*
 * HSPI-attached Ethernet devices (see zvi_hs_enet.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/hs_enet/zvi_hs_enet"
#include "core/zvi_status.h"

#include <algorithm>

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_sw_queue.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_pool.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_fmu_bases.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "core/hash/zvi_hash_table.h"
#include "layer_2/packet/hs_enet/zvi_hs_enet.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"

namespace {

using namespace zvi::hspi;

// Creates HSPI-attached Ethernet devices and, at system commit, writes their receive and transmit
// table entries. A device create marks the device and the chip's HSPI record; the port commit
// reads both marks to decide whether the port is its to lay out. The tables belong to one Ethernet
// port group shared by the ports: the first commit that finds a table missing allocates it for the
// group, and later ports only fill their own entries. The last two calls change or use entries of
// those tables, so they need a committed port.
constexpr ZV_U32 kSlotFirst = 1307, kSlotLast = 1436;
constexpr ZV_U32 kDeviceEntry = 1307;        /* entry of Ethernet device number 0 */
constexpr ZV_U32 kEnetTaBase = 16;           /* thread-arbiter base register number of the Ethernet ports */
constexpr ZV_U32 kBaseShift = 0;             /* device base shift of the MAC ports on this chip */
constexpr ZV_U32 kBdVbus = 15;
constexpr ZV_U32 kL2iwtPerPhy = 16;
constexpr ZV_U32 kHashEntries = 0x10000, kHashMark = 0xB;
constexpr ZV_U32 kRxFixed = 0xC0000000u | 0x00200000u, kRxFlag = 0x00400000u, kRxBit17 = 0x00020000u;
constexpr ZV_U32 kFilter1[3] = {0, 0x4000, 0x5000}, kFilter2[3] = {0, 0x2000, 0x2800};
constexpr ZV_U32 kTxMark = 0x80, kTxMarks = 0x90;
constexpr ZV_U8 kFast = 2, kHier = 3;

// Lets a helper or a lambda report an error under the name of the public function it serves, as
// the receive word does for the RCPT commit.
ZV_status raise_in(const char *function, ZV_U32 line, ZV_U32 code)
{
    return ZVI_DebugCallback(ZVI_SOURCE, function, line, code);
}

/* The created devices of a port, in slot order, at most `count`. */
template <typename Each> ZV_status each_device(ZV_U32 chip, ZV_U32 port, ZV_U32 count, Each each)
{
    // Counts only devices handed to the callback. Empty slots, slots not yet created and devices
    // of other ports are skipped without using up the count, so with count 2 the walk goes on
    // until two real devices were seen or the numbers run out.
    ZV_U32 done = 0;
    for (ZV_U32 d = ZVI_HwEnetDeviceFirst(port); d < ZVI_ENET_DEVICE_NUMBERS && done < count;
         d += ZVI_HwEnetDeviceOffset(port)) {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, kDeviceEntry + d);
        if (e == nullptr || !(e->state & ZVI_DEVICE_STATE_CREATED) || e->object == nullptr)
            continue;
        ZVI_device_record *device = zvi::entry_record<zvi::slot::Device>(e);
        if (zvi::handle_index(device->port) != port)
            continue; /* a device of another port met in the walk */
        done++;
        // The first failing callback ends the walk; devices visited before it keep what was
        // written for them.
        if (ZV_status s = each(*zvi::device_record<ZVI_enet_device_record>(device)); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

/* PHYs of Ethernet port group 10 that its tables must hold (invariant 1). */
ZV_U32 group_phys(const ZVI_port_group &g, ZV_U32 count)
{
    // The larger of the port's count and the low half of the group's PHY counter, capped at the
    // HSPI maximum. A port of 4 devices in a group that numbered 24 PHYs asks for 24, so the ports
    // committed later still fit in the shared table.
    return std::min<ZV_U32>(std::max<ZV_U32>(count, g.phy_counter & 0xFFFF), ZVI_HSPI_MAX_PHYS);
}

ZVI_port_group *enet_group(ZV_U32 chip)
{
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    return groups ? &groups[ZVI_ENET_PORT_GROUP] : nullptr;
}

/* The first free FIFO of the bus of virtual bus 15; the search takes nothing. */
ZV_status ZVI_HsEnetFindFifo(ZV_U32 chip, ZV_U8 *slot)
{
    const ZVI_fifo_manager *m = zvi::find<zvi::slot::Fifo>(chip);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 bus = map ? ZVI_MemoryBusOfVirtualBus(map, kBdVbus) : ZV_U8{0xFF};
    // The bus indexes both the counts and the entries, so it is bounded before either is read.
    if (m != nullptr && bus < ZVI_ZMMS)
        for (ZV_U32 f = 0; f < m->count[bus] && f < ZVI_ZMM_FIFO_COUNT; f++)
            if (m->entries[bus][f].state == ZVI_FIFO_STATE_FREE) {
                *slot = static_cast<ZV_U8>(f);
                return ZV_OK;
            }
    return raise_in("ZVI_HsEnetFindFifo", __LINE__, ZV_ERR_DIRECT_QUEUED_DEVICE_HOSTQ_FIFO_UNAVAILABLE);
}

// Steps by whole 32-bit words, so the byte count must be a multiple of 4.
void clear(uintptr_t entry, ZV_U32 bytes)
{
    for (ZV_U32 off = 0; off < bytes; off += 4)
        zvl_be_store32(entry + off, 0);
}

} // namespace

extern "C" {

ZV_handle ZVI_HsEnetDeviceCreate(ZV_handle port, ZV_U32 number, const ZV_device_enet *config,
                                 ZVI_device_record *device, ZVI_enet_port_record *port_record, ZV_U32 type)
{
    const ZV_U32 chip = zvi::handle_chip(port);
    ZVI_hspi_global *g = ZVI_HspiGlobal(chip);
    if (g == nullptr || device == nullptr || port_record == nullptr || config == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_enet_device &enet = zvi::device_record<ZVI_enet_device_record>(device)->enet;
    // A swapped device already has its hardware and flow parts, so both creates are skipped and
    // the port's create hook may be empty.
    const bool swap = enet.swap_mark == 1;
    if (!swap) {
        if (port_record->hw.device_create == nullptr)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // The hardware create comes first; the flow mode that picks the flow device is read from
        // the record only afterwards.
        if (ZV_status s = port_record->hw.device_create(port, number, config, device, port_record,
                                                        ZVI_RegistryResourceTableGet(chip));
            ZV_ERROR_P(s))
            return s;
    }
    // The port commit looks at this mark on the port's first created device and leaves the whole
    // port alone when it is not 1.
    enet.hspi_mark = 1;
    enet.chip = chip;
    const ZV_U32 id = zvi::handle_index(port);
    // Any type other than G.999 gets the plain Ethernet subtype. The handle is built before the
    // flow device because both flow creates take it as their key.
    const ZV_handle handle =
        zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DeviceHandleSubtype(type == ZVI_DEV_G999 ? ZVI_DEV_G999 : ZVI_DEV_ENET, port),
                         chip, ZVI_HwEnetDeviceIndexGet(id, number));
    if (!swap) {
        // Hierarchical devices get a mixed flow that depends on the port's interface mode; every
        // other flow mode takes the fast path, sized by the configured transmit channels.
        const ZV_status s = device->flow_mode == kHier
                                ? ZVI_HwMixedFlowDeviceCreate(handle, port_record->interface_mode)
                                : ZVI_HwFastFlowDeviceCreate(handle, config->tx_channels);
        if (ZV_ERROR_P(s))
            return s;
    }
    g->enet = 1; /* only once the device exists (invariant 2) */
    return handle;
}

ZV_status ZVI_HsEnetRxWord(ZV_U32 chip, const ZVI_device_record *d, ZV_U32 pool_bus, ZV_U32 *word)
{
    const ZVI_enet_device &e = zvi::device_record<ZVI_enet_device_record>(d)->enet;
    // Both options index three-entry tables below, so larger values are refused first, and the
    // caller's word stays untouched on this error.
    if (e.filter[1] > 2 || e.filter[2] > 2)
        return raise_in("ZVI_HsEnetRcptCommit", __LINE__, ZV_ERR_ENET_BAD_FILTERMODE);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    // Worked example: virtual bus 15 on bus 1, pool bus 2, receive flag 1, filter option one 1,
    // filter option two 2 and the other fields 0 give 0xC8606809. The pool bus goes in twice, as
    // 0x8 and as 0x08000000.
    ZV_U32 w = kRxFixed | (map ? ZVI_MemoryBusOfVirtualBus(map, kBdVbus) & 3u : 0u);
    w |= (pool_bus & 3) << 2 | (pool_bus & 3) << 26;
    w |= ZV_U32{e.rx_option4} << 15 | ZV_U32{e.rx_byte} << 20;
    if (e.rx_flag == 1)
        w |= kRxFlag;
    w |= kFilter1[e.filter[1]] | kFilter2[e.filter[2]];
    // Bit 17 can only come from receive option 4, whose bit 2 lands there (4 << 15 = 0x20000), so
    // it is removed after the merge when the feature is absent.
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_HSPI_FEATURE_RCPT_BLOCK))
        w &= ~kRxBit17;
    *word = w;
    return ZV_OK;
}

ZV_status ZVI_HsEnetRcptCommit(ZV_U32 chip, ZVI_resource_table *, ZV_U32 port, ZV_U32 count, ZVI_port_group *g)
{
    if (g == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 phys = group_phys(*g, count);
    // A zero bus address means the table was never allocated. The answer is kept because it also
    // decides, after the walk, whether the software queues are allocated.
    const bool fresh = g->hspi_rcpt.bus == 0;
    if (fresh) {
        if (ZV_status s = ZVI_HspiRcptAlloc(nullptr, chip, phys, &g->hspi_rcpt.bus, &g->hspi_rcpt.host); ZV_ERROR_P(s))
            return s;
        // The entry count is recorded for the lookups by PHY that follow.
        g->hspi_rcpt.entries = phys;
    }
    if (ZV_status s = each_device(chip, port, count, [&](ZVI_enet_device_record &d) -> ZV_status {
            const ZVI_hspi_global *hg = ZVI_HspiGlobal(chip);
            const ZVI_qnode_record *node = hg ? hg->class_node[0] : nullptr;
            ZV_U32 word = 0;
            // Without a node or pool the bus reads as 0 for now, so a bad filter option is
            // reported before the missing receive queue.
            const ZV_U32 pool_bus = node && node_pool(*node) ? node_pool(*node)->bus : 0;
            if (ZV_status s = ZVI_HsEnetRxWord(chip, &d.head, pool_bus, &word); ZV_ERROR_P(s))
                return s;
            if (node == nullptr || node_pool(*node) == nullptr)
                return raise_in("ZVI_HsEnetRcptCommit", __LINE__, ZV_ERR_DEDICATED_RX_HWQ_NOT_AVAILABLE);
            ZV_U8 slot = 0;
            if (ZV_status s = ZVI_HsEnetFindFifo(chip, &slot); ZV_ERROR_P(s))
                return s;
            d.enet.rx_fifo_slot = slot;
            ZV_U32 hash = 0;
            // Only devices with receive hashing take a hash table. The device keeps the bus and
            // host addresses, while the entry gets the bus address with 0xB merged into its low
            // bits: 0x00200000 becomes 0x0020000B.
            if (d.enet.rx_hash == 1) {
                ZV_U32 bus = 0;
                uintptr_t host = 0;
                if (ZV_status s = ZVI_HashAllocate(chip, kHashEntries, &bus, &host, 1); ZV_ERROR_P(s))
                    return s;
                d.enet.hash_table = bus;
                d.enet.hash_host = host;
                hash = bus | kHashMark;
            }
            const ZV_U32 phy = d.head.phy & 0xFF;
            const uintptr_t e = zvi::table_entry(g->hspi_rcpt, phy, ZVI_HSPI_RCPT_BYTES);
            if (e == 0)
                return raise_in("ZVI_HsEnetRcptCommit", __LINE__, ZV_ERR_PHY);
            // Read before the clear and put back right after it, otherwise the clear would wipe it
            // with the rest of the entry.
            const ZV_U8 byte16 = zvl_be_load8(e + 16); /* left as it is */
            clear(e, ZVI_HSPI_RCPT_BYTES);
            zvl_be_store8(e + 16, byte16);
            RcptControl::store(e, word);
            // Byte 23 holds the node flag at the bottom, the background option at bit 2 and the
            // statistics option from bit 3: all three at 1 give 0x0D. The timestamp enable is
            // written separately by ZVI_HsEnetRcptRxTSSet.
            RcptWord20::store(e, RcptWord20::pack(RcptWord20::byte23(node_flag(*node) | ZV_U32{d.enet.rx_stats_option} << 3 |
                                                                     ZV_U32{d.enet.iw_bkgnd} << 2)));
            const ZV_U8 *mac = d.enet.mac;
            // The address is packed most significant byte first, with the last two bytes in the
            // top half of the second word: 02 00 5E 10 20 30 becomes 0x02005E10 and 0x20300000.
            RcptMacHigh::store(e, ZV_U32{mac[0]} << 24 | ZV_U32{mac[1]} << 16 | ZV_U32{mac[2]} << 8 | mac[3]);
            RcptMacLow::store(e, ZV_U32{mac[4]} << 24 | ZV_U32{mac[5]} << 16);
            RcptHash::store(e, hash);
            RcptWord36::store(e, RcptWord36::pack(RcptWord36::fifo_slot(slot), RcptWord36::phy(phy)));
            return ZV_OK;
        });
        ZV_ERROR_P(s))
        return s;
    // The software receive queues belong to the group, so only the commit that created the RCPT
    // goes on to allocate them.
    if (!fresh)
        return ZV_OK;
    uintptr_t host = 0;
    ZV_U32 bus = 0, *anchors = nullptr;
    // One queue set for all the group's PHYs, with 16 * 8 = 128 as base, the same number the
    // thread-arbiter registers start from in the port commit.
    if (ZV_status s = ZVI_SwHostReceiveQueueAlloc(chip, phys, kEnetTaBase * 8, 14, 0, &host, &bus, &anchors);
        ZV_ERROR_P(s))
        return s;
    g->sw_queue_host = host;
    g->sw_queue = bus;
    g->sw_anchors = reinterpret_cast<uintptr_t>(anchors);
    return ZV_OK;
}

ZV_status ZVI_HsEnetPortCommit(ZV_U32 chip, ZVI_resource_table *table, ZV_U32 *slot, ZV_U32 port, ZV_U32 count)
{
    // A slot word already set to 0xFFFF also falls outside the range, so a port marked as done is
    // not committed again.
    if (slot == nullptr || *slot < kSlotFirst || *slot > kSlotLast)
        return ZV_OK;
    /* The port's first created device decides whether its tables are the HSPI's. */
    bool first = true, hspi = false;
    (void)each_device(chip, port, 1, [&](ZVI_enet_device_record &d) -> ZV_status {
        first = false;
        hspi = d.enet.hspi_mark == 1;
        return ZV_OK;
    });
    // The slot word stays as it was, which tells the caller that this port was not handled here.
    if (first || !hspi)
        return ZV_OK;
    const ZVI_hspi_global *hg = ZVI_HspiGlobal(chip);
    if (hg == nullptr || hg->enet != 1) {
        *slot = ZVI_HS_ENET_SLOT_DONE;
        return ZV_OK;
    }
    ZVI_port_group *g = enet_group(chip);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (g == nullptr || ta == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Runs before the slot word is marked, so a failed receive commit leaves the word unchanged.
    if (ZV_status s = ZVI_HsEnetRcptCommit(chip, table, port, count, g); ZV_ERROR_P(s))
        return s;
    *slot = ZVI_HS_ENET_SLOT_DONE;
    const ZV_U32 phys = group_phys(*g, count);
    // Each group table is allocated only while its bus address is 0; a later port reuses it.
    if (g->hspi_tcpt.bus == 0) {
        if (ZV_status s = ZVI_HspiTcptAlloc(nullptr, chip, phys, &g->hspi_tcpt.bus, &g->hspi_tcpt.host); ZV_ERROR_P(s))
            return s;
        g->hspi_tcpt.entries = phys;
    }
    const bool feature170 = ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_HS_ENET_FEATURE_FAST_FLOW) != 0;
    const ZV_U32 ftd = zvi::module_value<&ZVI_service_ops::ftd_free_head>(0, chip);
    const ZV_U32 fmu_base = ZVI_FmuGetBdAddressBase(chip);
    const auto *port_record = zvi::enet::port_record(chip, port);
    const ZV_U32 if_mode = port_record ? port_record->interface_mode : 0;
    if (ZV_status s = each_device(chip, port, count, [&](ZVI_enet_device_record &r) -> ZV_status {
            ZVI_device_record &d = r.head;
            const uintptr_t e = zvi::table_entry(g->hspi_tcpt, d.phy & 0xFF, ZVI_HSPI_TCPT_BYTES);
            if (e == 0)
                return raise_in("ZVI_HsEnetPortCommit", __LINE__, ZV_ERR_PHY);
            const ZVI_qnode_record *node = hg->class_node[0];
            // With transmit status 1 and node flag 1 the flags start as 0x89. Given the feature, a
            // fast device drops 0x80 and has 0x09, while a hierarchical one keeps 0x89; without
            // it, both get 0x99.
            ZV_U32 flags = ZV_U32{d.l2pi_tx_status} << 3 | kTxMark | (node ? node_flag(*node) : 0);
            const bool fast = d.flow_mode == kFast;
            if (feature170) {
                if (fast)
                    flags &= ~kTxMark;
            } else {
                flags |= kTxMarks;
            }
            ZV_U32 base = 0;
            if (fast) {
                ZVI_HwFastFlowTcptHwFifoSet(d.handle, &flags, 0, 1);
            } else {
                // No free FTD head gives an all-ones base; otherwise the higher of the two
                // addresses is used. A head of 0x1000 with an FMU base of 0x8000 gives 0x8000, and
                // the last argument of the FIFO call below is then 0.
                base = ftd == 0 ? 0xFFFFFFFFu : std::max(ftd, fmu_base);
                const bool selector = if_mode == 2 || if_mode == 3 || (if_mode >= 6 && if_mode <= 9);
                ZVI_HwFastFlowTcptHwFifoSet(d.handle, &flags, selector ? 1 : 0, fmu_base >= ftd ? 0 : 1);
            }
            // The FIFO call above may still change the flags through its pointer, so the entry is
            // cleared and written only after it.
            clear(e, ZVI_HSPI_TCPT_BYTES);
            TcptControl::store(e, TcptControl::pack(TcptControl::control(flags & 0xFFFF)));
            TcptBase::store(e, base);
            // A fast flow device is committed once its own TCPT entry is written; a hierarchical
            // one needs no further step here.
            if (fast)
                return ZVI_HwFastFlowDeviceCommit(d.handle);
            return ZV_OK;
        });
        ZV_ERROR_P(s))
        return s;
    if (g->hspi_stats.bus == 0) {
        if (ZV_status s = ZVI_HspiStatsAlloc(nullptr, chip, phys, &g->hspi_stats.bus, &g->hspi_stats.host);
            ZV_ERROR_P(s))
            return s;
        g->hspi_stats.entries = phys;
    }
    if (g->hspi_l2iwt.bus == 0) {
        if (ZV_status s =
                ZVI_HspiL2iwtAlloc(nullptr, chip, phys, kL2iwtPerPhy, &g->hspi_l2iwt.bus, &g->hspi_l2iwt.host);
            ZV_ERROR_P(s))
            return s;
        // Sixteen entries per PHY, so 24 PHYs make 384.
        g->hspi_l2iwt.entries = phys * kL2iwtPerPhy;
    }
    // The base is 128, so the TCPT, RCPT, statistics and L2IWT addresses go to registers 129, 131,
    // 134 and 132. The base shift is 0 here, which leaves each address as allocated. Every port of
    // the group writes the same four values again.
    const ZV_U32 b = kEnetTaBase * 8;
    for (auto [k, address] : {std::pair{1u, g->hspi_tcpt.bus - 32 * kBaseShift},
                              {3u, g->hspi_rcpt.bus - 64 * kBaseShift},
                              {6u, g->hspi_stats.bus - 32 * kBaseShift},
                              {4u, g->hspi_l2iwt.bus - 16 * kBaseShift}})
        if (ZV_status s = ZVI_TaResBSet(ta, b + k, address); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_status ZVI_HsEnetRcptRxTSSet(ZV_U32 chip, ZVI_device_record *d)
{
    ZVI_port_group *g = enet_group(chip);
    // A missing group or device gives entry 0 and ends in the same PHY error as a device without
    // an entry.
    const uintptr_t e = g && d ? zvi::table_entry(g->hspi_rcpt, d->phy & 0xFF, ZVI_HSPI_RCPT_BYTES) : 0;
    if (e == 0)
        return ZVI_ERROR(ZV_ERR_PHY);
    // Updates the one timestamp field and keeps the rest of the committed word.
    RcptWord20::timestamp.update(e, zvi::device_record<ZVI_enet_device_record>(d)->enet.ts_enable & 1);
    return ZV_OK;
}

ZV_status ZVI_HsEnetHostCmdTxRestart(void *record)
{
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    // The command record must begin with the device handle, as only its first word is read.
    const ZV_handle handle = *static_cast<const ZV_handle *>(record);
    // The handle class is checked before the record lookup, and the device type after it, so
    // another kind of object or device ends as a bad parameter.
    ZVI_device_record *d = zvi::handle_class(handle) == ZVI_HANDLE_DEVICE ? ZVI_DeviceRecordGet(handle) : nullptr;
    if (d == nullptr || (d->type != ZVI_DEV_ENET && d->type != ZVI_DEV_G999))
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    const ZV_U32 chip = zvi::handle_chip(handle);
    ZVI_port_group *g = enet_group(chip);
    const ZV_U32 phy2 = zvi::device_record<ZVI_enet_device_record>(d)->enet.phy2;
    const uintptr_t e = g ? zvi::table_entry(g->hspi_tcpt, phy2 & 0xFF, ZVI_HSPI_TCPT_BYTES) : 0;
    // A missing entry is an error only without the L2PI; with it, entry 0 may be passed on to the
    // restart.
    if (e == 0 && !ZVI_L2piUsed(chip))
        return ZVI_ERROR(ZV_ERR_PHY);
    return ZVI_HspiDeviceTxRestart(chip, e); /* with the L2PI: nothing to restart */
}

} // extern "C"
