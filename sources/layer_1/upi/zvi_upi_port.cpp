/*
 * UPI port commit, modify, enable and disable, the PHY bookkeeping of the
 * devices, the device enable and disable by the port's mode, and the
 * transmit-queue FIFO allocators (see zvi_upi.h).
 *
 * Spans: a side's span is its highest PHY when the chip is master on it, 0
 * when it is slave; the port's span is the larger. Device slot k of port p
 * (resource entry 107 + 288 p + k) is PHY k.
 */
#define ZVI_SOURCE "../sources/layer_1/upi/zvi_upi"
#include "core/zvi_status.h"

#include <algorithm>

#include "core/features/zvi_limits.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_1/upi/zvi_upi.h"
#include "layer_1/upi/zvi_upi_devices.h"
#include "layer_1/upi/zvi_upi_zmux.h"
#include "zdrv_port.h"

namespace {

using UpiPortServices = ZVI_service_ops;

/* The packet devices of UPI ports (POS, Frame Relay, high-speed POS) are
   the packet row's families, whose records only that row reads: the port
   code reaches them through the row's services. */
ZVI_upi_device_part *packet_part(ZVI_device_record *device)
{
    // Starts as null so that a device no row recognises comes back as null. part_of() passes that
    // null on, and callers must be ready for a device without a part.
    ZVI_upi_device_part *part = nullptr;
    (void)zvi::for_each_module<&UpiPortServices::upi_pkt_device_part>([&](auto fn) {
        // The lambda's return value means "keep asking": the walk goes on while the answer is null
        // and stops at the first row that returns a part.
        part = fn(device);
        return part == nullptr;
    });
    // The ATM rows are asked only when no packet row knew the device, so a packet row's answer
    // takes precedence.
    if (!part)
        (void)zvi::for_each_module<&UpiPortServices::upi_atm_device_part>([&](auto fn) {
            part = fn(device);
            return part == nullptr;
        });
    return part;
}

/* The ATM devices of UPI ports are the ATM row's family. */
ZV_status atm_hw_commit(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *, const ZV_U32 *rates)
{
    return zvi::module_call<&UpiPortServices::upi_atm_hw_commit>(ZV_status{ZV_OK}, chip, port, rates);
}

ZV_status atm_fw_commit(ZV_U32 chip, ZV_U32 port, ZV_U32 rx_span, ZV_U32 first_slot)
{
    return zvi::module_call<&UpiPortServices::upi_atm_fw_commit>(ZV_status{ZV_OK}, chip, port, rx_span, first_slot);
}

ZV_status atm_rx_check(ZV_U32 chip, ZV_U32 port, ZVI_device_record *device)
{
    return zvi::module_call<&UpiPortServices::upi_atm_rx_check>(ZV_status{ZV_OK}, chip, port, device);
}

ZV_status atm_tx_enable(ZV_U32 chip, ZV_U32 port, ZVI_device_record *device)
{
    return zvi::module_call<&UpiPortServices::upi_atm_tx_enable>(ZV_status{ZV_OK}, chip, port, device);
}

/* The per-PHY devices are the ATM row's too; the port commits its table itself. */
ZV_status per_phy_port_commit(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record)
{
    // Only mode 11 has a table address to write to its TA page. Modes 13 and 14 take the other
    // branch, whose function returns ZV_OK without touching the port.
    return record->mode == 11 ? ZVI_PortCommitUpiPerPhy(chip, port, record)
                              : ZVI_PortCommitUpiPosAtm(chip, port, record);
}

ZV_status per_phy_switch(ZV_U32 chip, ZVI_registry_resource_entry *slot, ZV_U32 direction, ZV_U32 enable)
{
    return zvi::module_call<&UpiPortServices::upi_per_phy_switch>(ZV_status{ZV_OK}, chip, slot, direction, enable);
}

/* The ATM or the packet part of a per-PHY slot's device, from the first row that knows it. */
template <auto Part> ZVI_device_record *per_phy_part(ZVI_device_record *device)
{
    ZVI_device_record *part = nullptr;
    (void)zvi::for_each_module<Part>([&](auto fn) {
        // Same protocol as in packet_part(): returning true asks the next row, so the first
        // non-null answer wins and later rows are not consulted.
        part = fn(device);
        return part == nullptr;
    });
    return part;
}

ZV_status zmux_switch(ZV_U32 chip, ZVI_device_record *device, ZV_U32 enable)
{
    // No direction reaches this point: a ZMUX device is switched as a whole, whichever side the
    // caller named.
    return enable ? ZVI_ZmuxDeviceEnable(chip, device) : ZVI_ZmuxDeviceDisable(chip, device);
}

ZV_status packet_commit(ZV_U32 chip, ZV_U32 port, ZV_U32 tx_span, ZV_U32 rx_span, ZV_U32 first_slot)
{
    return zvi::module_call<&UpiPortServices::upi_pkt_commit>(ZV_status{ZV_OK}, chip, port, tx_span, rx_span,
                                                                first_slot);
}

ZV_U32 packet_fr_range_lookup(const ZVI_device_record *device)
{
    return zvi::module_value<&UpiPortServices::upi_fr_range_lookup>(0, device);
}

ZV_status packet_pos_tx_enable(ZV_U32 chip, ZV_U32 port, ZVI_device_record *device)
{
    return zvi::module_call<&UpiPortServices::upi_pos_tx_enable>(ZV_status{ZV_OK}, chip, port, device);
}

} // namespace

extern "C" {

const ZVI_upi_device_ops ZVI_UpiDeviceOps = [] {
    // Value-initialised, so a hook that is not assigned below stays null. hook() takes a null
    // entry as success and part_of() takes it as "no part", which lets an entry be left out
    // without changes at the call sites.
    ZVI_upi_device_ops o{};
    o.part = packet_part;
    o.pkt_commit = packet_commit;
    o.fr_range_lookup = packet_fr_range_lookup;
    o.pos_tx_enable = packet_pos_tx_enable;
    o.zmux_port_create = ZVI_ZmuxPortCreate;
    o.zmux_port_remove = ZVI_ZmuxPortRemove;
    o.atm_hw_commit = atm_hw_commit;
    o.atm_fw_commit = atm_fw_commit;
    o.atm_route_check = atm_rx_check;
    o.atm_tx_enable = atm_tx_enable;
    o.zmux_device_switch = zmux_switch;
    o.per_phy_port_commit = per_phy_port_commit;
    // Both per-PHY entries lead to the same service. The mode is not passed along, so the row has
    // to work out the kind of device from the slot.
    o.per_phy_atm_ima_switch = per_phy_switch;
    o.per_phy_pos_atm_switch = per_phy_switch;
    o.per_phy_atm = per_phy_part<&UpiPortServices::upi_per_phy_atm>;
    o.per_phy_pkt = per_phy_part<&UpiPortServices::upi_per_phy_pkt>;
    return o;
}();

} // extern "C"

namespace {

const ZVI_upi_device_ops &upi_port_ops() { return ZVI_UpiDeviceOps; }

constexpr ZV_U32 kModifyRefused = ZV_UPI_MODIFY_REFUSED;
// Thirteen bits, one for each entry of kOrder in modify_bits(). A bit added here also needs an
// entry and a case there, otherwise the request is accepted and has no effect.
constexpr ZV_U32 kModifyTaken = 0x1FDB9u; /* bits 0, 3-5, 7, 8, 10-16 */
// Bits in this group are refused with ZV_ERR_CONFIG on a packet port, because the settings behind
// them apply only when the record's packet field is 0.
constexpr ZV_U32 kModifyAtmOnly = ZV_UPI_MODIFY_TX_BUS | ZV_UPI_MODIFY_TX_EXT_HEADER | ZV_UPI_MODIFY_RX_PARITY |
                                  ZV_UPI_MODIFY_RX_BUS | ZV_UPI_MODIFY_RX_EXT_HEADER | ZV_UPI_MODIFY_RICD;
// ZVI_PortModifyUpi tests the refused bits first, so a bit in both masks could never be carried
// out; the build stops if the two overlap.
static_assert((kModifyTaken & kModifyRefused) == 0);
constexpr ZV_U32 kUpiModifyMaxExtHeader = 12;
constexpr ZV_U32 kTaPageRegisters = 32;
constexpr ZV_U32 kTaGlobalTcpt = 1;
constexpr ZV_U32 kFifoRow = ZVI_ZMM_FIFO_COUNT;
constexpr ZV_U32 kHostQueueOwner = 7;      /* owner code of a device's host-queue FIFO */
constexpr ZV_U32 kLimitZmuxPackets = 16; /* the limit entry's packet limit 4: the ZMUX packet devices */
constexpr ZV_U32 kVbusFbp = 15, kVbusEse = 38, kVbusPacket = 14, kVbusAtm = 10;

// The span is the last PHY index, not a count, so loops over it use <=. A transmit side that is
// master up to PHY 5 gives 5 and covers six slots; a slave side gives 0 and covers slot 0 alone.
ZV_U32 tx_span(const ZVI_upi_port_record &r) { return r.tx.slave ? 0u : r.tx.highest_phy; }
ZV_U32 rx_span(const ZVI_upi_port_record &r) { return r.rx.slave ? 0u : r.rx.highest_phy; }

ZV_U32 slot_index(ZV_U32 port, ZV_U32 phy) { return ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * port + phy; }

/* The device of slot `phy` of the port when the slot is in use; NULL otherwise. */
ZVI_device_record *device_at(const zvi::ChipContext &c, ZV_U32 port, ZV_U32 phy)
{
    // Without this bound a larger PHY number would index into the slots of the next port, since
    // the ports' slot ranges follow each other directly.
    if (phy >= ZVI_UPI_PHYS)
        return nullptr;
    const ZVI_registry_resource_entry &e = c.entry(slot_index(port, phy));
    // The object pointer is taken as a device record only when the state bit says that the slot
    // holds one; for other slots the answer is null and callers skip them.
    return (e.state & ZVI_DEVICE_STATE_RECORD) ? static_cast<ZVI_device_record *>(e.object) : nullptr;
}

// Accepts a null device, and the result may be null for a real one too, so users of the part test
// it before reading fields.
ZVI_upi_device_part *part_of(ZVI_device_record *d) { return d && upi_port_ops().part ? upi_port_ops().part(d) : nullptr; }

template <auto Slot, typename... Args> ZV_status hook(Args... args)
{
    // Slot is a pointer to a member of the ops table, chosen at compile time. A null entry counts
    // as ZV_OK, so an absent hook does not stop a commit or an enable.
    const auto fn = upi_port_ops().*Slot;
    return fn ? fn(args...) : ZV_status{ZV_OK};
}

/* ---- modify ---- */

ZV_status modify_bits(const zvi::Site &site, ZVI_upi_port_record &r, ZV_U32 mask, const ZV_port_upi &c)
{
    // Stands in when the caller gives no ATM extension, so the code below needs no null tests. An
    // extended header request without the extension therefore sets the size to 0, and a RICD
    // request clears the flag.
    static const ZV_port_upi_atm_ext kNoAtm{};
    const ZV_port_upi_atm_ext &atm = c.atm_ext ? *c.atm_ext : kNoAtm;
    const ZV_U32 tx = c.tx_characteristics, rx = c.rx_characteristics;
    const bool atm_port = r.packet == 0;
    const auto bus = [](ZV_U32 w) { return static_cast<ZV_U8>((w & ZV_UPI_BUS_MASK) >> ZV_UPI_BUS_SHIFT); };
    const auto atm_only = [&](ZV_U32 bit) { return (bit & kModifyAtmOnly) && !atm_port; };
    // The bits are worked through in this order, not in numeric order. Loopback has to stay last:
    // its check compares the slave settings of both sides and must see the values that the same
    // call has just set.
    static constexpr ZV_U32 kOrder[] = {
        ZV_UPI_MODIFY_TX_SLAVE,  ZV_UPI_MODIFY_TX_PRT,     ZV_UPI_MODIFY_TX_PR,         ZV_UPI_MODIFY_TX_BUS,
        ZV_UPI_MODIFY_TX_EXT_HEADER, ZV_UPI_MODIFY_RX_SLAVE, ZV_UPI_MODIFY_RX_PRT,     ZV_UPI_MODIFY_RX_PR,
        ZV_UPI_MODIFY_RX_PARITY, ZV_UPI_MODIFY_RX_BUS,     ZV_UPI_MODIFY_RX_EXT_HEADER, ZV_UPI_MODIFY_RICD,
        ZV_UPI_MODIFY_LOOPBACK,
    };
    for (const ZV_U32 bit : kOrder) {
        if (!(mask & bit))
            continue;
        /* the extended header size of the receive side is checked before the port's kind */
        if (bit == ZV_UPI_MODIFY_RX_EXT_HEADER && atm.rx_ext_header > kUpiModifyMaxExtHeader)
            return zvi::raise(site, ZV_ERR_CONFIG);
        if (atm_only(bit))
            return zvi::raise(site, ZV_ERR_CONFIG);
        switch (bit) {
        case ZV_UPI_MODIFY_TX_SLAVE:
            r.tx.slave = (tx & ZV_UPI_SLAVE) != 0;
            r.tx.zero[1] = 0;
            break;
        case ZV_UPI_MODIFY_TX_PRT:
            // Stored inverted: the flag being set in the characteristics word gives prt = 0, and
            // the flag being clear gives 1. The pr bit next to it is stored as given.
            r.tx.prt = (tx & ZV_UPI_PRT) == 0;
            break;
        case ZV_UPI_MODIFY_TX_PR:
            r.tx.pr = (tx & ZV_UPI_PR) != 0;
            break;
        case ZV_UPI_MODIFY_TX_BUS:
            // The width is kept twice, in the side and in the port record, and both copies must
            // change together. The receive case does the same.
            r.tx.bus_width = r.tx_bus_width = bus(tx);
            break;
        case ZV_UPI_MODIFY_TX_EXT_HEADER:
            // The limit is inclusive: 12 is accepted and 13 is refused. For the receive side the
            // same test has already run ahead of the switch.
            if (atm.tx_ext_header > kUpiModifyMaxExtHeader)
                return zvi::raise(site, ZV_ERR_CONFIG);
            r.tx.ext_header = atm.tx_ext_header;
            break;
        case ZV_UPI_MODIFY_RX_SLAVE:
            r.rx.slave = (rx & ZV_UPI_SLAVE) != 0;
            break;
        case ZV_UPI_MODIFY_RX_PRT:
            r.rx.prt = (rx & ZV_UPI_PRT) == 0;
            break;
        case ZV_UPI_MODIFY_RX_PR:
            r.rx.pr = (rx & ZV_UPI_PR) != 0;
            break;
        case ZV_UPI_MODIFY_RX_PARITY:
            r.rx.parity = (rx & ZV_UPI_PARITY) != 0;
            break;
        case ZV_UPI_MODIFY_RX_BUS:
            r.rx.bus_width = r.rx_bus_width = bus(rx);
            break;
        case ZV_UPI_MODIFY_RX_EXT_HEADER:
            // No range test is needed here, as the size was compared with the limit before the
            // switch was reached.
            r.rx.ext_header = atm.rx_ext_header;
            break;
        case ZV_UPI_MODIFY_RICD:
            r.rx.ricd = (atm.flags & ZV_UPI_ATM_RICD) != 0;
            break;
        case ZV_UPI_MODIFY_LOOPBACK:
            // Only the value 1 is checked. It needs a mode that allows loopback and one master
            // facing one slave; two masters or two slaves are refused. Other values, such as 0 to
            // turn loopback off, are stored directly.
            if (c.loopback == 1) {
                if (zvi_upi_characteristics[r.mode].no_loopback)
                    return zvi::raise(site, ZV_ERR_NO_UPI_LOOPBACK_FOR_THIS_PORT_TYPE);
                if (r.tx.slave == r.rx.slave)
                    return zvi::raise(site, ZV_ERR_CONFIG);
            }
            r.loopback = c.loopback;
            break;
        default:
            break;
        }
    }
    return ZV_OK;
}

/* ---- the device commit of one port ---- */

ZV_status fr_range_check(const zvi::Site &site, const zvi::ChipContext &c, ZV_U32 port, const ZVI_upi_port_record &r)
{
    // The per-PHY modes are exempt from the rule, and without a lookup hook there is nothing to
    // compare.
    if (r.mode == 11 || r.mode == 13 || r.mode == 14 || !upi_port_ops().fr_range_lookup)
        return ZV_OK;
    ZV_U16 slots = 0;
    if (ZV_status s = ZVI_Limits(c.index(), ZVI_LIMIT_UPI_PHYS, &slots); ZV_ERROR_P(s))
        return s;
    bool with = false, without = false;
    // Bounded twice: by the configured number of PHYs and by the slots a port has, so a large
    // limit cannot run past the port's own range.
    for (ZV_U32 k = 0; k < slots && k < ZVI_UPI_PHYS; k++) {
        const ZVI_device_record *d = device_at(c, port, k);
        if (!d || d->type != ZVI_DEV_FR)
            continue;
        (upi_port_ops().fr_range_lookup(d) ? with : without) = true;
    }
    // Frame Relay devices on one port must agree: all with range lookup or all without. Two
    // devices with it pass, one with and one without fail, and a port that has no Frame Relay
    // device passes because both flags stay false.
    return with && without ? zvi::raise(site, ZV_ERR_FR_RANGE_LOOKUP_NOT_ALLOWED) : ZV_status{ZV_OK};
}

ZV_status commit_port(const zvi::Site &site, const zvi::ChipContext &c, ZV_U32 p, ZVI_upi_port_record &r)
{
    const ZV_U32 chip = c.index();
    // The device loop below runs to the larger span, so a device beyond the shorter side is still
    // committed. With transmit up to PHY 5 and a slave receive side, txs is 5, rxs is 0 and slots
    // 0 to 5 are visited.
    const ZV_U32 txs = tx_span(r), rxs = rx_span(r), span = std::max(txs, rxs);
    const ZV_U32 first = slot_index(p, 0);
    // A ZMUX port with a port device commits that single device, with no part and as PHY 0,
    // instead of walking the slots.
    if (r.zmux_kind != 0 && r.head.port_device) {
        if (ZV_status s = ZVI_HwUpiDeviceCommit(chip, &r, r.head.port_device, nullptr, 0); ZV_ERROR_P(s))
            return s;
    } else {
        for (ZV_U32 k = 0; k <= span && k < ZVI_UPI_PHYS; k++)
            if (ZVI_device_record *d = device_at(c, p, k))
                if (ZV_status s = ZVI_HwUpiDeviceCommit(chip, &r, d, part_of(d), k); ZV_ERROR_P(s))
                    return s;
    }
    // Filled by the polling rate call and used only by the ATM hardware commit below, so that call
    // has to come first.
    ZV_U32 rates[4];
    (void)ZVI_HwUpiPortPollingRateSet(chip, &r, rates);
    if (r.packet == 0)
        if (ZV_status s = hook<&ZVI_upi_device_ops::atm_hw_commit>(chip, p, &r, static_cast<const ZV_U32 *>(rates)); ZV_ERROR_P(s))
            return s;
    if (r.atm_devices)
        if (ZV_status s = hook<&ZVI_upi_device_ops::atm_fw_commit>(chip, p, rxs, first); ZV_ERROR_P(s))
            return s;
    if (r.packet_devices) {
        if (r.zmux_kind == 0) {
            if (ZV_status s = fr_range_check(site, c, p, r); ZV_ERROR_P(s))
                return s;
            // The spans go in as last indices, unlike the mode 2 call further down, which passes
            // counts (span + 1).
            if (ZV_status s = hook<&ZVI_upi_device_ops::pkt_commit>(chip, p, txs, rxs, first); ZV_ERROR_P(s))
                return s;
        } else {
            const ZVI_port_limit *limits = c.find<zvi::slot::PortLimit>();
            const ZV_U32 n = limits ? limits[p].word[kLimitZmuxPackets] : 0u;
            // The limit is a count while the hook takes last indices, hence n - 1: a limit of 4
            // covers indices 0 to 3. The test for zero matters because n is unsigned and 0 - 1
            // would wrap to a huge span.
            if (n > 0)
                if (ZV_status s = hook<&ZVI_upi_device_ops::pkt_commit>(chip, p, n - 1, n - 1,
                                                                         ZVI_UPI_FIRST_ZMUX_PKT_SLOT);
                    ZV_ERROR_P(s))
                    return s;
        }
    }
    if (r.mode == 2 && ZVI_L2piUsed(chip))
        if (ZV_status s = zvi::module_call<&UpiPortServices::hspos_l2pi_device_commit>(ZV_status{ZV_OK}, chip, p, txs + 1, rxs + 1);
            ZV_ERROR_P(s))
            return s;
    if (ZV_status s = ZVI_UpiStateMachineCfg(chip, p, &r, r.reg_mode, r.mode); ZV_ERROR_P(s))
        return s;
    if (r.tq_demand) {
        // The first match decides: a port with the free-buffer pool uses its bus whatever the
        // mode, then modes 16 and 17 use theirs, and only then does packet against ATM count.
        const ZV_U32 vbus = r.fbp ? kVbusFbp : (r.mode == 16 || r.mode == 17) ? kVbusEse : r.packet ? kVbusPacket
                                                                                                    : kVbusAtm;
        // These demand fields must be settled before ZVI_HwUpiRegisterSet below, which receives
        // the record they live in.
        r.demand_bus1 = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(chip), vbus) == 1;
        r.demand_fifos = 1;
    }
    if (ZV_status s = ZVI_HwUpiRegisterSet(chip, p, &r); ZV_ERROR_P(s))
        return s;
    if (r.bonding_mode == 2) {
        ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
        if (!groups)
            return zvi::raise(site, ZV_ERR_ZDRV);
        // Writes the bus address of the port group's gtcpt_pkt block to register 1 of the port's
        // TA page. Pages are 32 registers long, so hardware port 3 uses register 3 * 32 + 1 = 97.
        if (ZV_status s = ZVI_TaResBSet(c.find<zvi::slot::Ta>(), ZV_U32{r.hw_port} * kTaPageRegisters + kTaGlobalTcpt,
                                        groups[ZVI_pg_pkt[p]].gtcpt_pkt_bus);
            ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

/* ---- enable ---- */

ZV_status enable_checks(const zvi::Site &site, const zvi::ChipContext &c, ZV_U32 p, const ZVI_upi_port_record &r,
                        bool rx)
{
    const ZV_U32 chip = c.index(), span = rx ? rx_span(r) : tx_span(r), mode = r.mode;
    // The bound is inclusive, so slot 0 is looked at even when the span is 0, as it is for a slave
    // side. Empty slots are passed over.
    for (ZV_U32 k = 0; k <= span && k < ZVI_UPI_PHYS; k++) {
        ZVI_device_record *d = device_at(c, p, k);
        if (!d)
            continue;
        ZV_status s = ZV_OK;
        // The mode and the side choose the check. Combinations not listed, such as transmit in
        // mode 2 or receive in mode 10, pass without one.
        if (rx && (mode == 1 || mode == 2 || mode == 5)) {
            // A high-speed POS device without receive channels would have nowhere to deliver
            // packets, so the port is not enabled for receive until they are set up.
            if (d->type == ZVI_DEV_HSPOS && d->rx_channels == 0)
                return zvi::raise(site, ZV_ERR_PKT_RX_CHANNEL_UNINITIALIZED);
        } else if (rx && (mode == 0 || mode == 6)) {
            s = hook<&ZVI_upi_device_ops::atm_route_check>(chip, p, d);
        } else if (!rx && (mode == 0 || mode == 6 || mode == 10)) {
            s = hook<&ZVI_upi_device_ops::atm_tx_enable>(chip, p, d);
        } else if (!rx && (mode == 1 || mode == 5)) {
            s = hook<&ZVI_upi_device_ops::pos_tx_enable>(chip, p, d);
        }
        if (ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status device_switch(ZV_U32 chip, ZVI_registry_resource_entry *slot, ZV_U32 direction, ZV_U32 enable)
{
    auto *d = slot ? static_cast<ZVI_device_record *>(slot->object) : nullptr;
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    // Tested before the port is looked up: a ZMUX device goes to the ZMUX code whatever the mode
    // of its port.
    if (d->multi_phy & ZVI_MULTI_PHY_ZMUX)
        return hook<&ZVI_upi_device_ops::zmux_device_switch>(chip, d, enable);
    const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, zvi::handle_index(d->port));
    if (!r)
        return ZVI_ERROR(ZV_ERR_PORT);
    switch (r->mode) {
    case 1:
        // Modes 1 and 2 have work to do only on enable; a disable succeeds without calling the
        // hardware layer.
        return enable ? ZVI_HwPosDeviceEnable(chip, d, part_of(d)) : ZV_status{ZV_OK};
    case 2:
        return enable ? ZVI_HwHsposDeviceEnable(chip, d, part_of(d)) : ZV_status{ZV_OK};
    case 11:
        return hook<&ZVI_upi_device_ops::per_phy_atm_ima_switch>(chip, slot, direction, enable);
    case 13:
    case 14:
        return hook<&ZVI_upi_device_ops::per_phy_pos_atm_switch>(chip, slot, direction, enable);
    default:
        return ZV_OK;
    }
}

/* One side of a port as a device on it uses it (ZVI_UpiRegConfig steps 4 and 5). */
ZV_status reg_side(const zvi::Site &site, ZVI_upi_side &s, ZV_U32 phy, ZV_U32 address, bool tx)
{
    if (s.slave) {
        if (address >= ZVI_UPI_SLAVE_ADDR_LIMIT)
            return zvi::raise(site, ZV_ERR_UPI_SLAVE_ADDR_TOO_LARGE);
        // A slave side answers to one address, so both ends of its range are overwritten and not
        // widened. On a multi-PHY transmit side the lowest value also carries bit 8: address 5
        // gives lowest 0x105, highest 5, and 5 for both modulo values.
        s.lowest_phy = static_cast<ZV_U16>(address | (tx && s.multi_phy ? 0x100u : 0u));
        s.highest_phy = static_cast<ZV_U16>(address);
        s.lowest_mod32 = s.highest_mod32 = static_cast<ZV_U8>(address % 32);
        return ZV_OK;
    }
    // A master side widens its range with each device. The modulo-32 bounds are tracked separately
    // because they do not follow from the plain ones: PHYs 31 and 32 give lowest 31 and highest
    // 32, but modulo bounds of 0 and 31.
    s.lowest_phy = static_cast<ZV_U16>(std::min<ZV_U32>(s.lowest_phy, phy));
    s.highest_phy = static_cast<ZV_U16>(std::max<ZV_U32>(s.highest_phy, phy));
    s.highest_mod32 = static_cast<ZV_U8>(std::max<ZV_U32>(s.highest_mod32, phy % 32));
    s.lowest_mod32 = static_cast<ZV_U8>(std::min<ZV_U32>(s.lowest_mod32, phy % 32));
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_PortModifyUpi(ZV_U32 chip, ZV_U32 port, ZVI_registry_resource_entry *, ZV_U32 mask, void *config)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    if (!r)
        return zvi::raise(site, ZV_ERR_PORT);
    // One refused bit fails the whole call before the record is touched, even when the mask also
    // holds bits that are taken.
    if (mask & kModifyRefused)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    // A mask without any taken bit is a successful no-op, which is why this comes before the test
    // for a null config. Unknown bits mixed with taken ones are ignored.
    if (!(mask & kModifyTaken))
        return ZV_OK;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (ZV_status s = modify_bits(site, *r, mask, *static_cast<const ZV_port_upi *>(config)); ZV_ERROR_P(s))
        return s;
    // The state machine is recomputed from the changed record before the registers are written.
    // Callers see its failures as ZV_ERR_CONFIG, whatever code it gave.
    if (ZV_status s = ZVI_UpiStateMachineCfg(chip, port, r, r->reg_mode, r->mode); ZV_ERROR_P(s))
        return ZV_STATUS_CODE(s) == ZV_ERR_CONFIG ? s : zvi::raise(site, ZV_ERR_CONFIG);
    return ZVI_HwUpiRegisterSet(chip, port, r);
}

ZV_status ZVI_PortCommitUpi(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    // The whole set of ports is validated before any per-PHY port is committed, so a bad layout is
    // reported before a table address is written.
    if (ZV_status s = ZVI_HwUpiPortValidation(chip, &c.resources()); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 p = 0; p < ZVI_UPI_PORTS; p++) {
        ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, p);
        if (r && (r->mode == 11 || r->mode == 13 || r->mode == 14))
            if (ZV_status s = hook<&ZVI_upi_device_ops::per_phy_port_commit>(chip, p, r); ZV_ERROR_P(s))
                return s;
    }
    return ZV_OK;
}

ZV_status ZVI_DeviceCommitUpi(ZV_U32 chip)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return zvi::raise(site, ZV_ERR_ZELVANE);
    // Ports without a record are skipped. The first failure ends the walk, so ports with higher
    // numbers are then left uncommitted.
    for (ZV_U32 p = 0; p < ZVI_UPI_PORTS; p++)
        if (ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, p))
            if (ZV_status s = commit_port(site, c, p, *r); ZV_ERROR_P(s))
                return s;
    return ZV_OK;
}

ZV_status ZVI_PortEnableUpi(ZV_handle port, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(port), p = zvi::handle_index(port);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, p);
    if (!c || !r)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const bool rx = direction == ZV_DIRECTION_RX || direction == ZV_DIRECTION_BOTH;
    const bool tx = direction == ZV_DIRECTION_TX || direction == ZV_DIRECTION_BOTH;
    if (rx) {
        // The device checks run before the hardware side is enabled, so a device that is not ready
        // keeps that side off. Ports with column_e set go straight to the hardware call.
        if (!r->column_e)
            if (ZV_status s = enable_checks(site, c, p, *r, true); ZV_ERROR_P(s))
                return s;
        if (ZV_status s = ZVI_HwUpiEnableRx(chip, p, r); ZV_ERROR_P(s))
            return s;
    }
    if (tx) {
        if (!r->column_e)
            if (ZV_status s = enable_checks(site, c, p, *r, false); ZV_ERROR_P(s))
                return s;
        if (ZV_status s = ZVI_HwUpiEnableTx(chip, p, r); ZV_ERROR_P(s))
            return s;
    }
    // A ZMUX port also has its port device switched on in the serial arbiter, for both directions
    // even if the caller named only one.
    if (r->zmux_kind != 0 && r->head.port_device)
        if (ZV_status s = ZVI_SaDeviceStateSet(chip, r->head.port_device, ZVI_SA_STATE_BOTH, 1); ZV_ERROR_P(s))
            return s;
    // The enabled mark follows the receive side only and is set once every step has succeeded.
    // Enabling transmit alone leaves it as it was.
    if (rx)
        c.entry(p).state |= ZVI_UPI_PORT_ENABLED;
    return ZV_OK;
}

ZV_status ZVI_PortDisableUpi(ZV_handle port, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(port), p = zvi::handle_index(port);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, p);
    if (!c || !r)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const bool rx = direction == ZV_DIRECTION_RX || direction == ZV_DIRECTION_BOTH;
    const bool tx = direction == ZV_DIRECTION_TX || direction == ZV_DIRECTION_BOTH;
    if (rx)
        if (ZV_status s = ZVI_HwUpiDisableRx(chip, p, r); ZV_ERROR_P(s))
            return s;
    if (tx)
        if (ZV_status s = ZVI_HwUpiDisableTx(chip, p, r); ZV_ERROR_P(s))
            return s;
    if (r->zmux_kind != 0 && r->head.port_device)
        if (ZV_status s = ZVI_SaDeviceStateSet(chip, r->head.port_device, ZVI_SA_STATE_BOTH, 0); ZV_ERROR_P(s))
            return s;
    // Mirrors the enable: only a disable that includes receive clears the mark, so a port with
    // just its transmit side stopped still counts as enabled.
    if (rx)
        c.entry(p).state &= ~ZVI_UPI_PORT_ENABLED;
    return ZV_OK;
}

ZV_status ZVI_DeviceEnableUpi(ZV_U32 chip, ZVI_registry_resource_entry *slot, ZV_U32 direction)
{
    return device_switch(chip, slot, direction, 1);
}

ZV_status ZVI_DeviceDisableUpi(ZV_U32 chip, ZVI_registry_resource_entry *slot, ZV_U32 direction)
{
    return device_switch(chip, slot, direction, 0);
}

ZV_status ZVI_UpiRegConfig(ZV_U32 phy, ZV_U32 flag, ZVI_upi_port_record *r, ZV_U32 tx, ZV_U32 rx,
                           ZV_U32 tx_slave_address, ZV_U32 rx_slave_address)
{
    const zvi::Site site = ZVI_SITE;
    // The three checks come before either side is changed, so a call they refuse leaves the record
    // as it was. tx and rx are used as flags that say which sides the device uses.
    if ((tx && !r->tx.multi_phy && phy != 0) || (rx && !r->rx.multi_phy && phy != 0))
        return zvi::raise(site, ZV_ERR_UPI_SINGLE_PHY_DEVICE_MUST_BE_ZERO);
    // A slave side takes PHY 0 only; the address it answers to comes separately, in the slave
    // address arguments.
    if ((tx && r->tx.slave && phy != 0) || (rx && r->rx.slave && phy != 0))
        return zvi::raise(site, ZV_ERR_UPI_SLAVE_CONFIG);
    if ((r->tx.mclav || r->rx.mclav) && ZVI_HwUpiMclavPhyCheck(phy))
        return zvi::raise(site, ZV_ERR_UPI_UNSUPPORTED_MCLAV_PHY);
    if (tx)
        if (ZV_status s = reg_side(site, r->tx, phy, tx_slave_address, true); ZV_ERROR_P(s))
            return s;
    if (rx)
        if (ZV_status s = reg_side(site, r->rx, phy, rx_slave_address, false); ZV_ERROR_P(s))
            return s;
    // Only PHYs 0 to 3 are recorded as present, and only when the caller passes flag 1; the test
    // on phy also keeps the index in bounds.
    if (flag == 1 && phy < 4)
        r->phy_present[phy] = 1;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocUpiTq(ZV_U32 chip, ZVI_resource_table *table, ZVI_memory_map *memory)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    const ZV_U32 hdlc_fmu = ZVI_HwUpiHdlcUsesFmu(chip);
    ZV_U8 marks[ZVI_UPI_PORTS] = {};
    for (ZV_U32 p = 0; p < ZVI_UPI_PORTS; p++) {
        ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, p);
        // ZMUX ports get no queue from this allocator.
        if (!r || r->zmux_kind != 0)
            continue;
        for (ZV_U32 k = 0; k < ZVI_UPI_PHYS; k++) {
            ZVI_device_record *d = device_at(c, p, k);
            if (!d)
                continue;
            ZVI_upi_device_part *part = part_of(d);
            const ZV_U32 type = ZVI_HwUpiDeviceTypeGet(r, d, part);
            if (type == ZVI_UPI_NO_TYPE || (type == ZVI_DEV_HSPOS && d->flow_mode == 3))
                continue;
            // Chooses between the two FIFO units: ATM and high-speed POS queues go to the FMU,
            // HDLC only if the chip uses the FMU for it, and everything else to the ZMM. The
            // choice is made per device, so one port can end up with both fmu_tq and zmm_tq set.
            if (type == ZVI_DEV_ATM || type == ZVI_DEV_HSPOS || (type == ZVI_DEV_HDLC && hdlc_fmu)) {
                if (ZV_status s = ZVI_UpiTqFmuFifoAlloc(chip, d, p); ZV_ERROR_P(s))
                    return s;
                marks[p] = 1;
                r->fmu_tq = 1;
            } else {
                if (ZV_status s = ZVI_UpiTqZmmFifoAlloc(chip, d, part, r, memory, p); ZV_ERROR_P(s))
                    return s;
                r->zmm_tq = 1;
            }
        }
    }
    // Runs after the loop because it needs the finished marks, which say for each port whether at
    // least one of its devices got an FMU FIFO.
    ZVI_HwUpiPortSet(chip, table, memory, marks);
    return ZV_OK;
}

ZV_status ZVI_FifoAllocHspiTq(ZV_U32 chip, ZV_U32 *)
{
    if (zvi::module_value<&UpiPortServices::hspi_in_use>(0, chip) == 0)
        return ZV_OK;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    for (ZV_U32 p = 0; c && p < ZVI_UPI_PORTS; p++) {
        const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, p);
        // No FIFO is taken here. The function only looks for a port that uses the free-buffer pool
        // without transmit-queue demand; a single device on such a port is enough for the error,
        // and a port without devices passes.
        if (!r || !r->fbp || r->tq_demand)
            continue;
        for (ZV_U32 k = 0; k < ZVI_UPI_PHYS; k++)
            if (device_at(c, p, k))
                return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    return ZV_OK;
}

ZV_status ZVI_FifoAllocHspiHostQ(ZV_U32 chip, ZV_U32 *free_fifos)
{
    const zvi::Site site = ZVI_SITE;
    if (zvi::module_value<&UpiPortServices::hspi_in_use>(0, chip) == 0)
        return ZV_OK;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_fifo_manager *fifos = c ? c.find<zvi::slot::Fifo>() : nullptr;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!fifos || !map)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, kVbusFbp);
    // The bus number indexes the FIFO table and the caller's free counts below, so it must be a
    // ZMM bus.
    if (bus >= ZVI_ZMMS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    for (ZV_U32 p = 0; p < ZVI_UPI_PORTS; p++) {
        const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, p);
        if (!r || !r->fbp)
            continue;
        for (ZV_U32 k = 0; k < ZVI_UPI_PHYS; k++) {
            ZVI_device_record *d = device_at(c, p, k);
            if (!d)
                continue;
            ZV_U32 f = 0;
            // Takes the lowest free entry. The search starts again at 0 for each device, so it
            // relies on the allocation below having changed the state of the entry it took.
            while (f < fifos->count[bus] && fifos->entries[bus][f].state != ZVI_FIFO_STATE_FREE)
                f++;
            // Both sources must agree that a FIFO is left: a free entry in the table is refused if
            // the caller's count for this bus is already 0. With a null free_fifos only the table
            // decides.
            if (f >= fifos->count[bus] || (free_fifos && free_fifos[bus] == 0))
                return zvi::raise(site, ZV_ERR_DIRECT_QUEUED_DEVICE_HOSTQ_FIFO_UNAVAILABLE);
            ZVI_upi_device_part *part = part_of(d);
            if (ZV_status s = ZVI_ZmmFifoAllocate(chip, bus, f, 0, 0, 0, part ? part->queue_depth : 0u,
                                                  kHostQueueOwner, reinterpret_cast<uintptr_t>(d));
                ZV_ERROR_P(s))
                return s;
            d->direct_fifo = static_cast<ZV_U8>(f);
            /* The device's flush empties this FIFO, and only this one. */
            if (part) {
                part->hspi_fifo = static_cast<ZV_U16>(f);
                part->hspi_fifos = 1;
            }
            // Counted down only after the allocation has succeeded, so the caller's count matches
            // the FIFOs really taken.
            if (free_fifos)
                free_fifos[bus]--;
        }
    }
    return ZV_OK;
}

void ZVI_FindHspiTqBlock(ZV_U32 first, ZV_U32 last, const ZVI_fifo_manager *table, ZV_U32 row, ZV_U32 *found,
                         ZV_U32 *index, ZV_U32 size)
{
    *found = 0;
    *index = 0;
    // The results were set to "not found, index 0" beforehand, so the caller can read them after
    // this early return as well. A size of 0 must stop here, since the loop below would never
    // advance.
    if (!table || row >= ZVI_ZMMS || size == 0)
        return;
    const ZV_U32 round = size == 8 ? 8u : 4u;
    // last is an exclusive bound, rounded down to a multiple of 8 for blocks of 8 and of 4
    // otherwise: a last of 30 becomes 24 or 28. From first = 0 with size 8, the starts tried are
    // 0, 8 and 16, as far as the row allows.
    const ZV_U32 limit = std::min(last & ~(round - 1), kFifoRow);
    // Starts advance by whole blocks from first, so blocks are aligned only if first is. The
    // second condition keeps the entries examined inside the row.
    for (ZV_U32 at = first; at < limit && at + size <= kFifoRow; at += size) {
        bool free = true;
        for (ZV_U32 i = at; i < at + size && free; i++)
            free = table->entries[row][i].state == 0;
        if (free) {
            *found = 1;
            *index = at;
            // The lowest block whose entries are all free wins, and the search ends there.
            return;
        }
    }
}

ZV_U32 ZVI_UpiPacketPhys(ZV_U32 chip, ZV_U32 port, ZV_U16 *tx, ZV_U16 *rx)
{
    const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    // The return value is a flag, not a status: 0 means no such port, and *tx and *rx are then
    // left unwritten. On success they hold counts, so a master side with highest PHY 5 gives 6 and
    // a slave side gives 1.
    if (!r)
        return 0;
    *tx = static_cast<ZV_U16>(r->tx.slave ? 1u : r->tx.highest_phy + 1u);
    *rx = static_cast<ZV_U16>(r->rx.slave ? 1u : r->rx.highest_phy + 1u);
    return 1;
}

} // extern "C"
