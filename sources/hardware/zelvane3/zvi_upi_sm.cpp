/*
 * The UPI state machines: which four programs fit a port, and how a program
 * reaches the port's state-machine memory (see zvi_hw_upi.h).
 *
 * Machines: 0 receive main, 1 transmit polling, 2 transmit main, 3 receive
 * polling. The main programs always load; a polling program loads only for
 * a multi-PHY side, both chosen by the receive side's level.
 *
 * Invariant: the programs are chosen before any register is written, so a
 * combination without a program leaves the port's registers (and the
 * enables in them) as they were.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_upi_sm"
#include "core/zvi_status.h"

#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "hardware/zelvane3/zvi_hw_upi_reg.h"
#include "zvl_access.h"

namespace {

namespace R = zvi::upi;

constexpr ZV_U32 kUpiSmZmuxTxNarrow = 43; /* Tx bus width code 1 */
constexpr ZV_U32 kUpiSmZmuxTxOther = 45;
constexpr ZV_U32 kUpiSmZmuxRx = 46;
constexpr ZV_U32 kUpiSmMachineShift = 10;

/* The header of program k, counted from 0. */
const ZV_U8 *upi_sm_program(ZV_U32 k)
{
    const ZV_U8 *p = zvi_stm_array.data();
    for (ZV_U32 j = 0; j < k; j++)
        p += 4 * (2 + (zvl_be_load32(reinterpret_cast<uintptr_t>(p)) & 0xFFFFu));
    return p;
}

struct UpiSmPrograms {
    const ZV_U8 *tx = nullptr, *rx = nullptr, *tx_poll = nullptr, *rx_poll = nullptr;
};

UpiSmPrograms upi_sm_select(const ZVI_upi_port_record &r, ZV_U32 reg_mode, ZV_U32 mode)
{
    const ZV_U32 rx_slave = r.loopback ? 1u : r.rx.slave;
    const ZV_U32 tx_slave = r.loopback ? 0u : r.tx.slave;
    const ZV_U32 reg = reg_mode == 1 ? 1u : 0u;
    UpiSmPrograms p;
    if (mode == 8 || mode == 15 || mode == 18) {
        p.tx = upi_sm_program(r.tx.bus_width == 1 ? kUpiSmZmuxTxNarrow : kUpiSmZmuxTxOther);
        p.rx = upi_sm_program(kUpiSmZmuxRx);
    } else if (mode == 13) {
        /* the per-PHY table has no packet bit: its index is the main index of an ATM port */
        p.tx = zvi_stm_per_phy[ZVI_UpiSmIndex(0, r.tx.level3, 1, r.tx.multi_phy, tx_slave, reg)];
        p.rx = zvi_stm_per_phy[ZVI_UpiSmIndex(0, r.rx.level3, 0, r.rx.multi_phy, rx_slave, reg)];
    } else {
        const ZV_U32 pkt = r.packet ? 1u : 0u;
        p.tx = (r.tx.bit17 == 1 ? zvi_stm_list_byte
                                : zvi_stm_list_main)[ZVI_UpiSmIndex(pkt, r.tx.level3, 1, r.tx.multi_phy, tx_slave, reg)];
        p.rx = (r.rx.bit17 == 1 ? zvi_stm_list_byte
                                : zvi_stm_list_main)[ZVI_UpiSmIndex(pkt, r.rx.level3, 0, r.rx.multi_phy, rx_slave, reg)];
    }
    const ZV_U32 pair = (r.packet ? 2u : 0u) + (r.rx.level3 ? 1u : 0u);
    p.rx_poll = zvi_stm_list_poll[2 * pair];
    p.tx_poll = zvi_stm_list_poll[2 * pair + 1];
    return p;
}

} // namespace

extern "C" {

ZV_U32 ZVI_UpiSmIndex(ZV_U32 packet, ZV_U32 level3, ZV_U32 tx, ZV_U32 multi_phy, ZV_U32 slave, ZV_U32 reg_mode)
{
    const ZV_U32 p = packet ? 1 : 0, l = level3 ? 1 : 0, d = tx ? 2 : 0, m = multi_phy ? 1 : 0;
    const ZV_U32 s = slave ? 1 : 0, r = reg_mode ? 1 : 0;
    return ((((p * 2 + l) * 4 + d + m) * 2 + s) * 2 + r);
}

ZV_status ZVI_UpiStateMachineCfg(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *r, ZV_U32 reg_mode, ZV_U32 mode)
{
    if (!r || port >= ZVI_UPI_PORTS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const UpiSmPrograms p = upi_sm_select(*r, reg_mode, mode);
    if (!p.tx || !p.rx)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const auto w = zvi::window(ZVI_SITE, chip);
    if (!w)
        return w.status();
    const uintptr_t b = *w + ZVI_HwBaseGet(ZVI_HW_BLOCK_UPI) + ZVI_UPI_BLOCK_STRIDE * port;
    R::Umr1t::write(b, R::Umr1t::pack(R::Umr1t::mode(ZVI_HwUpiProtocolGet(r, 0))));
    R::Umr1r::write(b, R::Umr1r::pack(R::Umr1r::mode(ZVI_HwUpiProtocolGet(r, 1))));
    if (r->loopback)
        R::Umrg::write(b, R::Umrg::pack(R::Umrg::loopback(1)));
    const struct {
        ZV_U32 number;
        const ZV_U8 *program;
        bool load;
    } loads[] = {
        {ZVI_UPI_SM_TX_MAIN, p.tx, true},
        {ZVI_UPI_SM_RX_MAIN, p.rx, true},
        {ZVI_UPI_SM_RX_POLL, p.rx_poll, r->rx.multi_phy != 0},
        {ZVI_UPI_SM_TX_POLL, p.tx_poll, r->tx.multi_phy != 0},
    };
    for (const auto &l : loads)
        if (l.load && l.program)
            if (ZV_status s = ZVI_CopyStateMachineIndirect(l.number, chip, port, l.program); ZV_ERROR_P(s))
                return s;
    return ZV_OK;
}

ZV_status ZVI_CopyStateMachineIndirect(ZV_U32 number, ZV_U32 chip, ZV_U32 port, const ZV_U8 *program)
{
    const auto w = zvi::window(ZVI_SITE, chip);
    if (!w)
        return w.status();
    const uintptr_t b = *w + ZVI_HwBaseGet(ZVI_HW_BLOCK_UPI) + ZVI_UPI_BLOCK_STRIDE * port;
    const uintptr_t at = reinterpret_cast<uintptr_t>(program);
    const ZV_U32 header = zvl_be_load32(at);
    const ZV_U32 minimum = header >> 16, n = header & 0xFFFFu;
    R::SmAddress::write(b, number << kUpiSmMachineShift);
    for (ZV_U32 i = 0; i < n; i++)
        R::SmData::write(b, zvl_be_load32(at + 4 * (1 + i)));
    const ZV_U32 fill = zvl_be_load32(at + 4 * (1 + n));
    for (ZV_U32 i = n; i < minimum; i++)
        R::SmData::write(b, fill);
    return ZV_OK;
}

} // extern "C"
