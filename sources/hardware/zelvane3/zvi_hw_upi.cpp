/*
 * UPI hardware: the mode table, the register blocks, the switches and dumps,
 * the validation rules, the answers of this chip and the device-level
 * helpers (see zvi_hw_upi.h).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_upi"
#include "core/zvi_status.h"

#include <cstdio>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_asu.h"
#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_display.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "hardware/zelvane3/zvi_hw_upi_reg.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zvl_access.h"

extern "C" {

/* P, R, RX SM, TX SM, TX SM fast, F, G, Z, NL, S, L, b16, E, H0-H3, A, K, B, b25 */
const ZVI_upi_mode_row zvi_upi_characteristics[ZVI_UPI_MODES] = {
    {0, 0, 0, 29, 1, 0, 0, 0, 0, 0, 1, 1, 0, {0, 1, 10, 11}, 1, 0, 0, 0},       /* 0 ATM */
    {1, 0, 2, 30, 3, 0, 0, 0, 0, 0, 0, 1, 0, {0, 1, 10, 11}, 0, 1, 0, 0},       /* 1 POS (HDLC) */
    {1, 0, 100, 101, 101, 1, 0, 0, 0, 0, 0, 0, 0, {0, 1, 10, 11}, 0, 0, 0, 0},  /* 2 high-speed POS */
    {1, 0, 100, 101, 101, 1, 1, 0, 1, 0, 0, 0, 0, {0, 1, 10, 11}, 0, 0, 0, 0},  /* 3 refused */
    {1, 0, 100, 101, 101, 1, 1, 0, 1, 0, 0, 0, 0, {0, 1, 10, 11}, 0, 0, 0, 0},  /* 4 refused */
    {1, 0, 21, 31, 22, 0, 0, 0, 0, 0, 0, 1, 1, {0, 1, 10, 11}, 0, 1, 0, 0},     /* 5 packet */
    {0, 1, 0, 29, 1, 0, 0, 0, 0, 0, 1, 1, 0, {0, 1, 10, 11}, 1, 0, 0, 0},       /* 6 ATM */
    {1, 0, 42, 43, 43, 0, 0, 1, 0, 0, 3, 1, 1, {0, 1, 10, 11}, 1, 1, 0, 0},     /* 7 ZMUX */
    {1, 0, 42, 43, 43, 0, 0, 1, 0, 0, 3, 1, 1, {0, 1, 10, 11}, 1, 1, 0, 0},     /* 8 ZMUX */
    {0, 1, 51, 52, 52, 0, 0, 0, 0, 1, 1, 1, 1, {0, 1, 10, 11}, 1, 0, 0, 0},     /* 9 ATM */
    {0, 0, 61, 62, 62, 0, 0, 0, 0, 0, 1, 1, 0, {0, 1, 10, 11}, 1, 0, 0, 0},     /* 10 ATM */
    {0, 1, 65, 66, 66, 0, 0, 0, 0, 1, 1, 1, 1, {0, 1, 10, 11}, 1, 0, 0, 0},     /* 11 per-PHY ATM/IMA */
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, {5, 2, 14, 15}, 1, 1, 0, 0},        /* 12 ATM and packet */
    {1, 1, 67, 68, 68, 0, 0, 0, 0, 1, 1, 1, 1, {5, 2, 14, 14}, 1, 1, 0, 0},     /* 13 per-PHY POS/ATM */
    {1, 0, 67, 68, 68, 0, 0, 0, 1, 1, 2, 1, 1, {5, 2, 14, 15}, 1, 1, 1, 0},     /* 14 per-PHY POS/ATM */
    {1, 0, 42, 43, 43, 0, 0, 3, 1, 1, 3, 1, 1, {0, 1, 0, 0}, 1, 1, 0, 0},       /* 15 ZMUX */
    {1, 0, 91, 90, 90, 0, 0, 0, 0, 0, 0, 0, 1, {0, 1, 0, 0}, 0, 0, 0, 0},       /* 16 security engine */
    {1, 0, 91, 90, 90, 0, 0, 0, 0, 0, 0, 0, 1, {0, 1, 0, 0}, 0, 0, 0, 0},       /* 17 security engine */
    {1, 0, 42, 43, 43, 0, 0, 4, 1, 1, 3, 1, 1, {0, 1, 0, 0}, 1, 1, 0, 0},       /* 18 ZMUX */
};

const ZV_U8 upi_bases[ZVI_UPI_PORTS] = {0, 4, 40, 44};

} // extern "C"

namespace {

namespace R = zvi::upi;

constexpr ZV_U32 kUpiHwMaxExtHeader = 12;
constexpr ZV_U32 kUpiFmuFlushCommand = 0x46000000u;
constexpr ZV_U32 kUpiTptRateWord = 44;        /* the PSU shaping word of a packet device's TPT entry */
// Takes the place of the offset above when the device's part has own_enable set; both are byte
// offsets into the TPT entry.
constexpr ZV_U32 kUpiTptRateWordOwnEnable = 20;
constexpr ZV_U32 kUpiZmmFifoMax = 0xFFFF;
constexpr ZV_U32 kUpiZmmFifoOwner = 1;
constexpr ZV_U32 kUpiVbusAtmQueues = 10;      /* the transmit-queue FIFOs of ports of lookup layout 1 */
constexpr ZV_U32 kUpiVbusPktQueues = 14;

/* The virtual bus of a UPI device's ZMM transmit-queue FIFOs: the
   allocation takes them there and records the bus in the device. */
ZV_U32 upi_tq_vbus(const ZVI_upi_port_record &r)
{
    // The mode is range-checked before it indexes the table; a mode past the end falls to the
    // packet bus. The choice hangs on the lookup column, not on the packet column, so a packet
    // mode with lookup layout 1 uses bus 10.
    return r.mode < ZVI_UPI_MODES && zvi_upi_characteristics[r.mode].lookup == 1 ? kUpiVbusAtmQueues
                                                                                  : kUpiVbusPktQueues;
}

/* The hardware part of a UPI device (a packet device's, else an ATM
   device's), from the row that keeps its record; NULL for a device of no
   such row. */
ZVI_upi_device_part *device_part(ZVI_device_record *device)
{
    ZVI_upi_device_part *part = nullptr;
    // Returns true while nothing has been found, so the walk goes on to the next row, and false
    // once a row has supplied the part. The ATM walk below runs only when the packet walk left
    // part null.
    const auto find = [&](auto fn) {
        part = fn(device);
        return part == nullptr;
    };
    (void)zvi::for_each_module<&ZVI_service_ops::upi_pkt_device_part>(find);
    if (!part)
        (void)zvi::for_each_module<&ZVI_service_ops::upi_atm_device_part>(find);
    return part;
}

constexpr ZV_U32 kUpiPollingClassBits = 0x78; /* bits 3-6 */
constexpr ZV_U32 kUpiPsaPolling = 7;          /* umr2t bits 14-12 of a port that is not ZMUX */

/* The block of port p, or the window's failure raised here. */
zvi::Result<uintptr_t> upi_block(const zvi::Site &site, ZV_U32 chip, ZV_U32 port)
{
    // The window failure is raised with the caller's site, so the error points at the public
    // function and not at this helper. The port is not checked: the caller passes one below
    // ZVI_UPI_PORTS.
    const auto w = zvi::window(site, chip);
    if (!w)
        return w;
    return *w + ZVI_HwBaseGet(ZVI_HW_BLOCK_UPI) + ZVI_UPI_BLOCK_STRIDE * port;
}

/* The data-unit code of a side: ATM ports 3; packet ports 3, 7, 15. */
bool upi_du_code(const ZVI_upi_port_record &r, const ZVI_upi_side &side, ZV_U32 &code)
{
    // Indexed by du_code, so 0, 1 and 2 give 3, 7 and 15. A larger du_code returns false and
    // leaves code unset, which ZVI_HwUpiRegisterSet turns into an error before it writes a
    // register.
    static constexpr ZV_U32 kCodes[] = {3, 7, 15};
    if (r.packet == 0) {
        code = 3;
        return true;
    }
    if (side.du_code >= 3)
        return false;
    code = kCodes[side.du_code];
    return true;
}

// Builds the mode register of one direction; W is Umr1t with rx 0 or Umr1r with rx 1, and side
// must be the matching half of the record. The enable bit comes from the record too, so writing
// this word also restores the port's on or off state.
template <class W> ZV_U32 upi_mode_word(const ZVI_upi_port_record &r, const ZVI_upi_side &side, ZV_U32 rx, ZV_U32 dus)
{
    // In loopback the configured role is ignored: the transmit side gets slave 0 and the receive
    // side slave 1, so the two directions of the port can face each other as master and slave.
    const ZV_U32 slave = r.loopback ? rx : side.slave;
    return W::pack(W::mode(ZVI_HwUpiProtocolGet(&r, rx)), W::slave(slave), W::multi_phy(side.multi_phy),
                   W::mclav(side.mclav), W::bus(side.bus_width), W::enable(side.enable), W::pr(side.pr),
                   W::prt(side.prt), W::wide(r.zmux_kind == 4 && r.tx.bus_width == 2), W::wt_val(side.wt_val),
                   W::bit12(side.reg_bit12), W::ehs(r.packet ? 0u : side.ext_header), W::two_bit(side.two_bit),
                   W::bit5(side.bit17), W::reg_mode(r.reg_mode), W::dus(dus));
}

ZV_U32 upi_word7(const ZVI_upi_port_record &r)
{
    // The helper returns bits already placed for word 7, so they are ORed in as they are. Packet
    // ports carry no extension header and get 0. The cell_crc setting goes into word 7 as well as
    // word 8, and the two must agree.
    const ZV_U32 ehs = r.packet ? 0u : ZVI_HwUpiAtmTxExtHeaderIndication(r.tx.ext_header);
    return ehs | R::Word7::pack(R::Word7::zmux(r.zmux_kind == 3 || r.word7_bit18),
                                R::Word7::cell_crc(r.lookup.cell_crc));
}

ZV_U32 upi_word8(const ZVI_upi_port_record &r)
{
    using W = R::Word8;
    // Receive parity has two places in this word: modes 1 and 13 use parity16, mode 2 uses
    // parity4. In the other modes both stay clear even when rx.parity is set.
    const ZV_U32 ehs = r.packet ? 0u : ZVI_HwUpiAtmRxExtHeaderIndication(r.rx.ext_header);
    return ehs | W::pack(W::bit17(r.lookup.bit17), W::parity16(r.rx.parity && (r.mode == 1 || r.mode == 13)),
                         W::ext_header(r.lookup.ext_header), W::hash(r.lookup.hash),
                         W::parity4(r.rx.parity && r.mode == 2), W::cell_crc(r.lookup.cell_crc), W::uni(r.lookup.uni),
                         W::lcn(r.lookup.lcn), W::vp(r.lookup.vp));
}

/* One enable bit of a mode register and its shadow. */
template <class W> ZV_status upi_switch_enable(const zvi::Site &site, ZV_U32 chip, ZV_U32 port, ZV_U8 *shadow, ZV_U32 on)
{
    const auto b = upi_block(site, chip, port);
    if (!b)
        return b.status();
    // Only the enable bit changes; the rest of the mode word stays. The shadow follows after the
    // register, so when the window is missing the record still tells the old state. Without the
    // shadow, the next ZVI_HwUpiRegisterSet would write the old enable bit back.
    W::enable.modify(*b, on);
    if (shadow)
        *shadow = static_cast<ZV_U8>(on);
    return ZV_OK;
}

ZV_status upi_switch_lcn(const zvi::Site &site, ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record, ZV_U32 on)
{
    const auto b = upi_block(site, chip, port);
    if (!b)
        return b.status();
    // Same order as for the enable bit: register first, then the record, from which upi_word8
    // rebuilds this bit on a full register write.
    R::Word8::lcn.modify(*b, on);
    if (record)
        record->lookup.lcn = static_cast<ZV_U8>(on);
    return ZV_OK;
}

/* The UPI record of a port whose entry is in use; NULL otherwise. */
ZVI_upi_port_record *upi_record_at(ZVI_resource_table *table, ZV_U32 port)
{
    // A missing table, a port out of range and an entry not marked created all yield null, so
    // loops over the ports can simply skip what they get no record for.
    if (!table || port >= ZVI_UPI_PORTS)
        return nullptr;
    const ZVI_registry_resource_entry &e = table->entry[port];
    return (e.state & ZVI_UPI_PORT_CREATED) ? static_cast<ZVI_upi_port_record *>(e.object) : nullptr;
}

// Splits a raw mode word into the view's fields for one direction. The type of tx serves for both
// halves of the view. wt_val is not kept here; the formatted dump takes it from the raw word.
template <class W> void upi_decode_view_side(ZV_U32 word, decltype(ZVI_upi_register_view::tx) &s)
{
    s.mode = static_cast<ZV_U8>(W::mode.get(word));
    s.slave = static_cast<ZV_U8>(W::slave.get(word));
    s.multi_phy = static_cast<ZV_U8>(W::multi_phy.get(word));
    s.mclav = static_cast<ZV_U8>(W::mclav.get(word));
    s.bus = static_cast<ZV_U8>(W::bus.get(word));
    s.pr = static_cast<ZV_U8>(W::pr.get(word));
    s.prt = static_cast<ZV_U8>(W::prt.get(word));
    s.bit5 = static_cast<ZV_U8>(W::bit5.get(word));
    s.dus = static_cast<ZV_U8>(W::dus.get(word));
    s.ehs = static_cast<ZV_U8>(W::ehs.get(word));
    s.enable = static_cast<ZV_U8>(W::enable.get(word));
}

/* ---- validity rules of a configuration ---- */

struct UpiConfigSide {
    // The characteristics word of one direction as the application configured it, before it
    // becomes a ZVI_upi_side.
    ZV_U32 word;
    bool bit(ZV_U32 b) const { return (word & b) != 0; }
    bool level3() const { return bit(ZV_UPI_LEVEL3); }
};

// Each direction is judged on its own. Below level 3, BIT17 is refused together with multi-PHY; at
// level 3, BIT17 is refused altogether, and multi-PHY is refused for a slave.
ZV_status upi_atm_validity(UpiConfigSide tx, UpiConfigSide rx)
{
    for (const UpiConfigSide s : {tx, rx})
        if (!s.level3() && s.bit(ZV_UPI_MULTI_PHY) && s.bit(ZV_UPI_BIT17))
            return ZVI_ERROR(ZV_ERR_CONFIG);
    for (const UpiConfigSide s : {tx, rx})
        if (s.level3() && (s.bit(ZV_UPI_BIT17) || (s.bit(ZV_UPI_MULTI_PHY) && s.bit(ZV_UPI_SLAVE))))
            return ZVI_ERROR(ZV_ERR_CONFIG);
    return ZV_OK;
}

// Below level 3 BIT17 must be clear in both directions. At level 3 the directions differ: receive
// needs BIT17 in every case, transmit needs it for a single PHY and must not have it for
// multi-PHY. A multi-PHY slave is refused on either side.
ZV_status upi_packet_validity(ZV_U32 mode, UpiConfigSide tx, UpiConfigSide rx)
{
    for (const UpiConfigSide s : {tx, rx})
        if (!s.level3() && s.bit(ZV_UPI_BIT17))
            return ZVI_ERROR(ZV_ERR_CONFIG);
    if (tx.level3()) {
        const bool bad = tx.bit(ZV_UPI_MULTI_PHY) ? (tx.bit(ZV_UPI_BIT17) || tx.bit(ZV_UPI_SLAVE))
                                                  : !tx.bit(ZV_UPI_BIT17);
        if (bad)
            return ZVI_ERROR(ZV_ERR_CONFIG);
    }
    if (rx.level3()) {
        const bool bad = !rx.bit(ZV_UPI_BIT17) || (rx.bit(ZV_UPI_MULTI_PHY) && rx.bit(ZV_UPI_SLAVE));
        if (bad)
            return ZVI_ERROR(ZV_ERR_CONFIG);
    }
    // Receive parity is mandatory only for bus codes 1 and 2 in modes 1, 2 and 13. Mode 1 with bus
    // code 0 passes without parity, with bus code 1 it fails.
    const ZV_U32 bus = (rx.word & ZV_UPI_BUS_MASK) >> ZV_UPI_BUS_SHIFT;
    if ((mode == 1 || mode == 2 || mode == 13) && !rx.bit(ZV_UPI_PARITY) && (bus == 1 || bus == 2))
        return ZVI_ERROR(ZV_ERR_UPI_PARITY_ERROR_CHECK_UNSUPPORTED);
    return ZV_OK;
}

} // namespace

extern "C" {

/* ---- registers ---------------------------------------------------------------- */

ZV_U32 ZVI_HwUpiProtocolGet(const ZVI_upi_port_record *r, ZV_U32 rx)
{
    // Codes: 4 for the ZMUX protocol, 0 or 1 for ATM, 2 or 3 for packet, the higher of each couple
    // meaning level 3. The ZMUX test comes first and overrides the others. An ATM port takes its
    // level from the transmit side for both directions.
    const ZVI_upi_side &side = rx ? r->rx : r->tx;
    if (side.zmux_protocol)
        return 4;
    if (r->packet == 0)
        return r->tx.level3 ? 1 : 0;
    return side.level3 ? 3 : 2;
}

// Writes the port's whole register block from the record. Everything that can be refused is
// checked before the first write, so a failure leaves the registers as they were.
ZV_status ZVI_HwUpiRegisterSet(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *r)
{
    const zvi::Site site = ZVI_SITE;
    if (!r || port >= ZVI_UPI_PORTS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZV_U32 tdus = 0, rdus = 0;
    if (!upi_du_code(*r, r->tx, tdus) || !upi_du_code(*r, r->rx, rdus))
        return zvi::raise(site, ZV_ERR_DATA_UNIT_INCOMPATIBLE);
    const auto b = upi_block(site, chip, port);
    if (!b)
        return b.status();
    R::Umr1t::write(*b, upi_mode_word<R::Umr1t>(*r, r->tx, 0, tdus));
    // A ZMUX port gets a plain 0 here; other ports get the polling code and the lowest transmit
    // PHY as start address.
    R::Umr2t::write(*b, r->zmux_kind == 0 ? R::Umr2t::pack(R::Umr2t::polling(kUpiPsaPolling),
                                                            R::Umr2t::psa(r->tx.lowest_phy))
                                          : 0u);
    R::Umr1r::write(*b, upi_mode_word<R::Umr1r>(*r, r->rx, 1, rdus));
    R::Umr2r::write(*b, R::Umr2r::pack(R::Umr2r::ricd(r->rx.ricd), R::Umr2r::bit22(r->rx.bit22),
                                       R::Umr2r::highest(r->rx.highest_phy), R::Umr2r::rpsa(r->rx.lowest_phy)));
    R::Umrg::write(*b, R::Umrg::pack(R::Umrg::base(r->ta_base), R::Umrg::loopback(r->loopback)));
    R::Word7::write(*b, upi_word7(*r));
    R::Word8::write(*b, upi_word8(*r));
    // Both run arrays are zeroed on every call, so the port starts without values left by an
    // earlier setup.
    for (ZV_U32 i = 0; i < ZVI_UPI_RUN_WORDS; i++) {
        R::RunA::write(*b, i, 0);
        R::RunB::write(*b, i, 0);
    }
    return ZV_OK;
}

// The four switches below share one helper. The record may be null; then only the register
// changes, and a later ZVI_HwUpiRegisterSet decides the bit from whatever its record holds.
ZV_status ZVI_HwUpiEnableTx(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *r)
{
    return upi_switch_enable<R::Umr1t>(ZVI_SITE, chip, port, r ? &r->tx.enable : nullptr, 1);
}

ZV_status ZVI_HwUpiDisableTx(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *r)
{
    return upi_switch_enable<R::Umr1t>(ZVI_SITE, chip, port, r ? &r->tx.enable : nullptr, 0);
}

ZV_status ZVI_HwUpiEnableRx(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *r)
{
    return upi_switch_enable<R::Umr1r>(ZVI_SITE, chip, port, r ? &r->rx.enable : nullptr, 1);
}

ZV_status ZVI_HwUpiDisableRx(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *r)
{
    return upi_switch_enable<R::Umr1r>(ZVI_SITE, chip, port, r ? &r->rx.enable : nullptr, 0);
}

ZV_status ZVI_HwUpiEnableLcnFilter(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *r)
{
    return upi_switch_lcn(ZVI_SITE, chip, port, r, 1);
}

ZV_status ZVI_HwUpiDisableLcnFilter(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *r)
{
    return upi_switch_lcn(ZVI_SITE, chip, port, r, 0);
}

ZV_status ZVI_HwUpiSetLoopback(ZV_U32 chip, ZV_U32 port)
{
    const auto b = upi_block(ZVI_SITE, chip, port);
    if (!b)
        return b.status();
    // Touches neither the record nor the slave bits of the mode words. A later
    // ZVI_HwUpiRegisterSet writes the loopback bit from r->loopback, so the record must say the
    // same if the setting is to last.
    R::Umrg::loopback.modify(*b, 1);
    return ZV_OK;
}

// Reads the seven words first and decodes from those copies, so the raw values and the fields in a
// view agree with each other. When the window is missing, the caller's view is left untouched.
ZV_status ZVI_HwUpiRegisterGet(ZV_U32 chip, ZV_U32 port, ZVI_upi_register_view *v)
{
    const auto b = upi_block(ZVI_SITE, chip, port);
    if (!b)
        return b.status();
    *v = ZVI_upi_register_view{};
    v->umr1t = R::Umr1t::read(*b);
    v->umr2t = R::Umr2t::read(*b);
    v->umr1r = R::Umr1r::read(*b);
    v->umr2r = R::Umr2r::read(*b);
    v->umrg = R::Umrg::read(*b);
    v->word7 = R::Word7::read(*b);
    v->word8 = R::Word8::read(*b);
    upi_decode_view_side<R::Umr1t>(v->umr1t, v->tx);
    upi_decode_view_side<R::Umr1r>(v->umr1r, v->rx);
    v->psa = static_cast<ZV_U16>(R::Umr2t::psa.get(v->umr2t));
    v->ricd = static_cast<ZV_U8>(R::Umr2r::ricd.get(v->umr2r));
    v->rx_highest_phy = static_cast<ZV_U16>(R::Umr2r::highest.get(v->umr2r));
    v->rpsa = static_cast<ZV_U16>(R::Umr2r::rpsa.get(v->umr2r));
    v->loopback = static_cast<ZV_U8>(R::Umrg::loopback.get(v->umrg));
    v->base = static_cast<ZV_U8>(R::Umrg::base.get(v->umrg));
    v->w8_bit17 = static_cast<ZV_U8>(R::Word8::bit17.get(v->word8));
    v->w8_hash = static_cast<ZV_U8>(R::Word8::hash.get(v->word8));
    v->w8_cell = static_cast<ZV_U8>(R::Word8::cell_crc.get(v->word8));
    v->w8_uni = static_cast<ZV_U8>(R::Word8::uni.get(v->word8));
    v->w8_lcn = static_cast<ZV_U8>(R::Word8::lcn.get(v->word8));
    v->w7_bit0 = static_cast<ZV_U8>(R::Word7::bit0.get(v->word7));
    return ZV_OK;
}

void ZVI_HwUpiDumpRegistersFormatted(ZV_U32 indent, ZV_U32 chip)
{
    for (ZV_U32 p = 0; p < ZVI_UPI_PORTS; p++) {
        ZVI_upi_register_view v;
        // A failing read ends the dump without a message, since the function has no status to
        // return.
        if (ZV_ERROR_P(ZVI_HwUpiRegisterGet(chip, p, &v)))
            return;
        char title[32];
        // Ports are shown counting from 1, so port index 0 appears as UPI 1.
        std::snprintf(title, sizeof title, "Zelbus UPI %u", static_cast<unsigned>(p + 1));
        ZVI_StringDisplay(indent, title, "");
        // Label and value are paired here for the loop below. The two WT_VAL lines are decoded
        // from the raw words because the view has no field for them.
        const struct {
            const char *label;
            ZV_U32 value;
        } lines[] = {
            {"umr1t:TMODE", v.tx.mode},   {"umr1t:TSLV", v.tx.slave},
            {"umr1t:TMPY", v.tx.multi_phy}, {"umr1t:TMCLAV", v.tx.mclav},
            {"umr1t:TPR", v.tx.pr},       {"umr1t:TWT_VAL", R::Umr1t::wt_val.get(v.umr1t)},
            {"umr1t:TBUS", v.tx.bus},     {"umr1t:TPRT", v.tx.prt},
            {"umr1t:TENB", v.tx.enable},  {"umr1t:TEHS", v.tx.ehs},
            {"umr1t:TDUS", v.tx.dus},     {"umr2t:PSA", v.psa},
            {"umrg:LB", v.loopback},      {"umrg:BASE", v.base},
            {"umr1r:RMODE", v.rx.mode},   {"umr1r:RSLV", v.rx.slave},
            {"umr1r:RMPY", v.rx.multi_phy}, {"umr1r:RMCLAV", v.rx.mclav},
            {"umr1r:RPR", v.rx.pr},       {"umr1r:RWT_VAL", R::Umr1r::wt_val.get(v.umr1r)},
            {"umr1r:RBUS", v.rx.bus},     {"umr1r:RPRT", v.rx.prt},
            {"umr1r:RENB", v.rx.enable},  {"umr1r:REHS", v.rx.ehs},
            {"umr1r:RDUS", v.rx.dus},     {"umr2r:RICD", v.ricd},
            {"umr2r:RPSA", v.rpsa},
        };
        for (const auto &l : lines)
            ZVI_UintDisplay(indent + 1, l.label, l.value);
    }
}

void ZVI_HwUpiDumpRegistersUnformatted(ZV_U32 indent, ZV_U32 chip)
{
    // Prints the words undecoded, with the same port numbering and the same silent stop as the
    // formatted dump.
    for (ZV_U32 p = 0; p < ZVI_UPI_PORTS; p++) {
        ZVI_upi_register_view v;
        if (ZV_ERROR_P(ZVI_HwUpiRegisterGet(chip, p, &v)))
            return;
        char title[32];
        std::snprintf(title, sizeof title, "Zelbus UPI %u", static_cast<unsigned>(p + 1));
        ZVI_StringDisplay(indent, title, "");
        ZVI_UintDisplay(indent + 1, "umr1t", v.umr1t);
        ZVI_UintDisplay(indent + 1, "umr2t", v.umr2t);
        ZVI_UintDisplay(indent + 1, "umrg", v.umrg);
        ZVI_UintDisplay(indent + 1, "umr1r", v.umr1r);
        ZVI_UintDisplay(indent + 1, "umr2r", v.umr2r);
    }
}

/* ---- the answers of this chip ------------------------------------------------- */

ZV_U32 ZVI_HwPortCreateUpiPerPhy(void) { return 0; }
ZV_U32 ZVI_HwPerPhyLookupModeCheck(ZV_U32) { return 1; }
// Succeeds without writing through the pointer, so a caller must give its variable a value
// beforehand.
ZV_status ZVI_HwUpiMclavPhyGet(ZV_U32 *) { return ZV_OK; }
ZV_U32 ZVI_HwUpiMclavPhyCheck(ZV_U32) { return 0; }
void ZVI_HwUpiDevicesDisable(ZV_U32) {}

ZV_status ZVI_HwUpiDemandmodeTqmodeGet(ZV_U32, ZV_U32, ZV_U8 *demand, ZV_U8 *fast)
{
    *demand = 1;
    *fast = ZVI_UPI_FAST_FLAG;
    return ZV_OK;
}

// Clearing tq_demand has effects further on: ZVI_HwUpiDeviceTypeGet then gives no type to devices
// of a port with fbp set, and ZVI_HwUpiDeviceCommit skips the time-of-day setup of devices that
// are not ZMUX.
ZV_status ZVI_HwUpiMultiFlowDemandModeSet(ZVI_upi_port_record *r)
{
    if (r)
        r->tq_demand = 0;
    return ZV_OK;
}

// Chip and port are ignored and no register is written; the value is only kept in the record. A
// null record is accepted and changes nothing.
ZV_status ZVI_HwUpiSetSaPollingRx(ZV_U32, ZV_U32, void *record, ZV_U32 value)
{
    if (record)
        static_cast<ZVI_upi_port_record *>(record)->rx.sa_polling = value;
    return ZV_OK;
}

ZV_status ZVI_HwUpiSetSaPollingTx(ZV_U32, ZV_U32, void *record, ZV_U32 value)
{
    if (record)
        static_cast<ZVI_upi_port_record *>(record)->tx.sa_polling = value;
    return ZV_OK;
}

// All four rates come back as all ones, whatever was passed in. The two receive fields are cleared
// in the record only and reach the chip with the next ZVI_HwUpiRegisterSet, so this call belongs
// before it.
ZV_status ZVI_HwUpiPortPollingRateSet(ZV_U32, ZVI_upi_port_record *r, ZV_U32 rates[4])
{
    for (ZV_U32 i = 0; i < 4; i++)
        rates[i] = 0xFFFFFFFFu;
    r->rx.wt_val = 0;
    r->rx.reg_bit12 = 0;
    return ZV_OK;
}

ZV_U32 ZVI_HwUpiAtmTxExtHeaderIndication(ZV_U32 size)
{
    // Size 0 gives the word 0; another size sets the on bit and stores the size beside it. The
    // receive counterpart below reports only whether there is a header.
    return R::Word7::pack(R::Word7::ehs_on(size != 0), R::Word7::tx_ehs(size));
}

ZV_U32 ZVI_HwUpiAtmRxExtHeaderIndication(ZV_U32 size) { return R::Word8::pack(R::Word8::ehs_on(size != 0)); }

ZV_U32 ZVI_HwUpiHdlcUsesFmu(ZV_U32 chip)
{
    ZV_U32 v = 0;
    // A capability that cannot be read counts as 0, so the caller takes the path without FMU
    // instead of failing.
    return !ZV_ERROR_P(ZVI_CapabilityRead(chip, ZVI_CAP_HDLC_TX_QUEUE_MODE, &v)) && v != 0 ? 1u : 0u;
}

ZV_U32 ZVI_HwUpiDeviceTypeGet(const ZVI_upi_port_record *r, const ZVI_device_record *d, const ZVI_upi_device_part *part)
{
    // The first line sorts out devices that get no type: those of ZMUX ports, of fbp ports without
    // demand mode, without a hardware part, or outside the FIFO queue mode. The part is tested
    // before d is read.
    if (r->zmux_kind != 0 || (r->fbp && !r->tq_demand) || !part || d->queue_mode != ZVI_QUEUE_MODE_UPI_FIFO)
        return ZVI_UPI_NO_TYPE;
    if (r->mode == 11)
        return ZVI_DEV_ATM_NO_TPT;
    // In modes 13 and 14 the port decides: the device counts as HDLC whatever its own type says.
    // Mode 11 does the same with the ATM type that has no TPT entry.
    if (r->mode == 13 || r->mode == 14)
        return ZVI_DEV_HDLC;
    return d->type;
}

/* ---- validation --------------------------------------------------------------- */

ZV_status ZVI_HwUpiCheckConfigurationValidity(const ZV_port_upi *c)
{
    // Has to precede the table access, as the mode comes straight from the application's
    // configuration.
    if (c->upi_mode >= ZVI_UPI_MODES)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZVI_upi_mode_row &row = zvi_upi_characteristics[c->upi_mode];
    const UpiConfigSide tx{c->tx_characteristics}, rx{c->rx_characteristics};
    if (row.packet == 0)
        return upi_atm_validity(tx, rx);
    // ZMUX modes are also packet modes, so they must be caught before the packet rules. They allow
    // no level 3 in either direction and always need receive parity.
    if (row.zmux != 0) {
        if (tx.level3() || rx.level3())
            return ZVI_ERROR(ZV_ERR_CONFIG);
        if (!rx.bit(ZV_UPI_PARITY))
            return ZVI_ERROR(ZV_ERR_UPI_PARITY_ERROR_CHECK_UNSUPPORTED);
        return ZV_OK;
    }
    return upi_packet_validity(c->upi_mode, tx, rx);
}

ZV_status ZVI_HwUpiTqModeCheck(ZV_U32 mode, ZV_U32 bonding_mode, ZV_U32 slow_only, ZV_U32 fast)
{
    if (!fast)
        return ZV_OK;
    // Mode 13 may be fast only with bonding mode 2, and slow_only is not looked at. For the other
    // modes it is the reverse: bonding mode 2 or slow_only rules the fast mode out. Slow requests
    // were accepted above.
    const bool refused = mode == 13 ? bonding_mode != 2 : (slow_only != 0 || bonding_mode == 2);
    return refused ? ZVI_ERROR(ZV_ERR_UPI_PORT_TYPE_MUST_BE_SLOW_MODE) : ZV_status{ZV_OK};
}

ZV_status ZVI_HwUpiHdlcTqCheck(ZV_U32 queue, ZV_U32 mode)
{
    // Mode 1 has queues 0-3 and the other modes 0-7, so queue 5 is refused in mode 1 and accepted
    // in mode 5.
    return queue >= (mode == 1 ? 4u : 8u) ? ZVI_ERROR(ZV_ERR_BAD_TRANSMIT_QUEUE) : ZV_status{ZV_OK};
}

ZV_status ZVI_HwUpiAtmDeviceValidation(ZV_U32 phy, ZVI_device_record *device, ZVI_upi_port_record *r)
{
    // Set before the PHY is checked, so the device carries the port's queue mode even when it is
    // refused; the port's polling class changes only for a valid PHY.
    device->queue_mode = r->tq_fast;
    if (phy >= ZVI_UPI_MAX_PHYS)
        return ZVI_ERROR(ZV_ERR_UPI_INVALID_PHY_CONFIG);
    r->polling_class = ZVI_UPI_POLLING_CLASS_ATM;
    return ZV_OK;
}

// Checks the created ports against each other. Those with ZMM transmit queues and a polling class
// must share one priority class and one polling-class bit; other ports take no part in the
// comparison.
ZV_status ZVI_HwUpiPortValidation(ZV_U32, ZVI_resource_table *table)
{
    bool seen = false;
    ZV_U8 priority = 0;
    ZV_U32 bits = 0;
    for (ZV_U32 p = 0; p < ZVI_UPI_PORTS; p++) {
        const ZVI_upi_port_record *r = upi_record_at(table, p);
        if (!r)
            continue;
        // Comes before the filter below, so it applies to each created port, with or without ZMM
        // queues.
        if (r->sm_unavailable)
            return ZVI_ERROR(ZV_ERR_UPI_STATE_MACHINE_UNAVAILABLE);
        if (!r->zmm_tq || !(r->polling_class & kUpiPollingClassBits))
            continue;
        // The seen flag is needed because 0 is a valid priority class and so cannot mark "none
        // yet".
        if (seen && r->priority_class != priority)
            return ZVI_ERROR(ZV_ERR_UPI_PORTS_PRIORITY_CLASS_CONFLICTS);
        seen = true;
        priority = r->priority_class;
        bits |= r->polling_class & kUpiPollingClassBits;
    }
    // Nonzero when more than one bit is set: classes 0x08 and 0x10 collect to 0x18, and 0x18 &
    // 0x17 = 0x10 is refused, while 0x08 & 0x07 = 0 passes. No bits at all pass too.
    if (bits & (bits - 1))
        return ZVI_ERROR(ZV_ERR_UPI_INVALID_PHY_CONFIG);
    return ZV_OK;
}

/* ---- devices ------------------------------------------------------------------ */

ZV_status ZVI_HwPosDeviceEnable(ZV_U32 chip, ZVI_device_record *device, const ZVI_upi_device_part *part)
{
    // A device that does not use FMU queues has nothing to open, so this is success and not an
    // error; a missing part is treated the same way here, unlike in the high-speed case below.
    if (!ZVI_HwUpiHdlcUsesFmu(chip) || !part || device->queue_mode != ZVI_QUEUE_MODE_UPI_FIFO)
        return ZV_OK;
    return ZVI_FmuL2GroupSetTxQueues(device->handle, ZVI_FmuFifoGroupSizeGet());
}

ZV_status ZVI_HwHsposDeviceEnable(ZV_U32, ZVI_device_record *device, const ZVI_upi_device_part *part)
{
    if (!part)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = zvi::module_call<&ZVI_channel_service_ops::l2pi_tx_status_set>(
            ZV_status{ZV_OK}, device, ZV_U32{part->l2pi[0]}, ZV_U32{part->l2pi[1]}, ZV_U32{part->l2pi[2]}, 0u);
        ZV_ERROR_P(s))
        return s;
    // Reached only after the transmit status was set. A device whose transmit queue is closed
    // stays closed: enabling it succeeds without giving the group its queue.
    return part->tq_closed ? ZV_status{ZV_OK} : ZVI_FmuL2GroupSetTxQueues(device->handle, 1);
}

ZV_status ZVI_HwUpiHdlcDeviceRateModify(ZVI_device_record *device, ZVI_upi_device_part *part, ZV_U32 chip, ZV_U32 rate)
{
    if (device->fmu)
        return ZVI_HwFmuHdlcDeviceRateModify(device);
    // A rate of 0 means the device was not set up with shaping, so there is nothing to modify. FMU
    // devices were passed on above and do not depend on this part.
    if (!part || part->rate == 0)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    /* A device whose PHY has no entry in the committed table (a PHY at or
       above the port's stride, an index past the table's last entry) is
       refused before anything changes. */
    const ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    const ZV_U32 index =
        tpt ? ZVI_TptIndexPkt(chip, tpt, zvi::handle_index(device->port), device->phy, device->zmux_phy)
            : ZVI_TPT_NO_INDEX;
    // Both ways of having no entry, no index and no host address, end in address 0 and so in one
    // check.
    const uintptr_t entry = index == ZVI_TPT_NO_INDEX ? 0 : ZVI_TptEntryHost(chip, index);
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 word = 0;
    // The shaping word is computed and the hook consulted before the table entry is stored. A
    // failure in either leaves the entry and the recorded rate unchanged.
    if (ZV_status s = ZVI_PsuHierShapingConfig(chip, rate, &word); ZV_ERROR_P(s))
        return s;
    if (part->rate_hook)
        if (ZV_status s = part->rate_hook(device, word); ZV_ERROR_P(s))
            return s;
    // The entry is chip memory in big-endian order, hence the converting store. The record is
    // updated only afterwards, and the pending rate is dropped because the new one is in force.
    zvl_be_store32(entry + (part->own_enable ? kUpiTptRateWordOwnEnable : kUpiTptRateWord), word);
    part->rate = rate;
    part->pending_rate = 0;
    return ZV_OK;
}

ZV_status ZVI_HwUpiFifoFlush(ZV_U32 chip, ZVI_device_record *device, ZV_U32 queue, ZV_U32 subtype)
{
    if (device->fmu) {
        const ZV_U32 port = zvi::handle_index(device->port);
        const ZVI_upi_port_record *r =
            port < ZVI_UPI_PORTS ? zvi::port_record<ZVI_upi_port_record>(chip, port) : nullptr;
        if (!r)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // Queues per group: 4 on a port with a priority class, else 8. Group 3 thus flushes queues
        // 12-15 or 24-31. The commands go out one by one, and the first failure ends the loop with
        // the earlier queues already flushed.
        const ZV_U32 n = r->priority_class ? 4 : 8;
        const ZV_U32 group = ZVI_FmuL2GroupIndexGet(device->handle);
        for (ZV_U32 i = 0; i < n; i++)
            if (ZV_status s = ZVI_HostCommand(chip, kUpiFmuFlushCommand, n * group + i); ZV_ERROR_P(s))
                return s;
        return ZV_OK;
    }
    // The queue argument matters only for these subtypes; the other paths work out their queues
    // from the device. Subtypes 3, 4 and those above 7 fall through to the error at the end.
    if (subtype <= 2)
        return ZVI_AsuHwTqFlush(chip, queue);
    if (subtype >= 5 && subtype <= 7) {
        /* Only the FIFOs the device took (ZVI_UpiTqZmmFifoAlloc), on the bus
           it took them on. A device in the fast queue mode may own none (a
           single-flow HDLC device, one made after the allocation): the
           FIFOs its PHY's number names are then free or another device's,
           and it has nothing queued in hardware to flush. */
        const ZVI_upi_device_part *part = device_part(device);
        if (!part || part->tq_fifo_bus == 0)
            return ZV_OK;
        // The part stores the bus plus one, so that 0 can mean no FIFO taken; here the one is
        // removed again.
        return ZVI_PsuHwTqFlushOnBus(chip, part->tq_fifo_bus - 1u, part->tq_fifo);
    }
    return ZVI_ERROR(ZV_ERR_DEVICE);
}

// Runs over created ports only. Marked ports in modes 0 and 6 switch to the FMU transmit state
// machine; a mark on a port of another mode has no effect.
void ZVI_HwUpiPortSet(ZV_U32, ZVI_resource_table *table, ZVI_memory_map *, const ZV_U8 marks[ZVI_UPI_PORTS])
{
    for (ZV_U32 p = 0; p < ZVI_UPI_PORTS; p++) {
        ZVI_upi_port_record *r = upi_record_at(table, p);
        if (r && marks[p] && (r->mode == 0 || r->mode == 6))
            r->tx_sm = ZVI_UPI_TX_SM_FMU_ATM;
    }
}

ZV_status ZVI_UpiTqZmmFifoAlloc(ZV_U32 chip, ZVI_device_record *device, ZVI_upi_device_part *part,
                                const ZVI_upi_port_record *r, ZVI_memory_map *memory, ZV_U32 port)
{
    // An HDLC device with flow mode 0 takes no FIFO. Its part keeps tq_fifo_bus as it was, which
    // is what ZVI_HwUpiFifoFlush looks at.
    if (device->type == ZVI_DEV_HDLC && device->flow_mode == 0)
        return ZV_OK;
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(memory, upi_tq_vbus(*r));
    // Each PHY number stands for four FIFOs, and each port starts 16 FIFOs after the one before:
    // PHY 2 on port 1 gives (2 + 4 * 2) * 4 = 40.
    const ZV_U32 first = (device->phy + 4 * (port + 1)) * 4;
    const ZV_U32 n = ZVI_HwZmmFifosRequired(device->phy);
    for (ZV_U32 f = first; f < first + n; f++)
        if (ZV_status s = ZVI_ZmmFifoAllocate(chip, bus, f, 0, 0, 0, kUpiZmmFifoMax, kUpiZmmFifoOwner, 0); ZV_ERROR_P(s))
            return s;
    if (part) {
        part->tq_fifo = first;
        // Stored plus one, because bus 0 is a real bus and a cleared part must read as owning
        // nothing.
        part->tq_fifo_bus = static_cast<ZV_U8>(bus + 1);
    }
    return ZV_OK;
}

ZV_status ZVI_HwUpiDeviceCommit(ZV_U32 chip, ZVI_upi_port_record *r, ZVI_device_record *device,
                                const ZVI_upi_device_part *part, ZV_U32 phy)
{
    if (!device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const bool zmux = r->zmux_kind != 0;
    if (!zmux) {
        // The highest PHY the port transmits to; a slave port answers for PHY 0 only. Devices
        // above it get no FMU commit below, though the rest of the commit still runs for them.
        const ZV_U32 tx_span = r->tx.slave ? 0u : r->tx.highest_phy;
        /* Only a device the transmit-queue allocation gave FMU queues has
           groups to commit: a hierarchical high-speed POS device carries the
           FMU record of its mixed flow, but no group is requested for it (its
           groups are the application's shaping groups, made after the
           commit). */
        const bool hierarchical =
            device->flow_mode == 3 && ZVI_HwUpiDeviceTypeGet(r, device, part) == ZVI_DEV_HSPOS;
        if (device->fmu && !hierarchical && phy <= tx_span)
            if (ZV_status s = ZVI_HwUpiDeviceFmuCommit(&r->head, device, 0, 0); ZV_ERROR_P(s))
                return s;
        if (r->tq_demand)
            if (ZV_status s = ZVI_HwDeviceTodSet(chip, device, device->tod_kind, device->tod_index); ZV_ERROR_P(s))
                return s;
    } else if (ZV_status s = ZVI_HwDeviceTodSet(chip, device, 0, 0); ZV_ERROR_P(s)) {
        return s;
    }
    const ZV_U32 cls = part ? part->serial_class : 0u, kind = part ? part->serial_kind : 0u;
    // Collects the transmit word from class, kind and the part's own bits. Class 1, kind 7,
    // serial_word 0 and PHY 3 give 0x30000 | 0x4000 | 0x03000000 = 0x03034000. Without a part,
    // class and kind count as 0, which gives 0x1C000 before the PHY.
    ZV_U32 tx = cls == 0 ? 0x10000u : cls == 1 ? 0x30000u : 0x40000u;
    tx |= kind == 6 ? 0x8000u : kind == 7 ? 0x4000u : kind == 5 ? 0u : 0xC000u;
    tx |= part ? part->serial_word : 0u;
    if (!zmux)
        tx |= phy << 24;
    else if (r->tx.bus_width == 2)
        tx |= 0x80000000u;
    if (ZV_status s = ZVI_SaDeviceTxUDSet(chip, device, &tx); ZV_ERROR_P(s))
        return s;
    // The top byte names the receiver: the PHY, or on a ZMUX port the port's base. The base is
    // widened to 32 bits before the shift so that its high bit does not land in a signed int's
    // sign.
    const ZV_U32 rx = zmux ? ZV_U32{r->ta_base} << 24 : phy << 24;
    return ZVI_SaDeviceRxUDSet(chip, device, &rx, nullptr);
}

} // extern "C"
