/*
 * TDM-interface hardware: the register writers, the release's disable and
 * polling setters, the master key and the register dumps (see zvi_hw_tdi.h).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_tdi"
#include "core/zvi_status.h"

#include <cstdio>

#include "core/zvi_display.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "hardware/zelvane3/zvi_hw_tdi_reg.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

namespace TdiReg = zvi::tdi;

// ZVI_HwTdiWriteTpsc picks between these two by protocol mode and stores the choice in the record,
// so a polling rate put there beforehand does not survive the write.
constexpr ZV_U32 kTdiPollingAtm = 200;
constexpr ZV_U32 kTdiPollingOther = 128;
// Reduces an address to units of 1 MiB, which drops its low 20 bits.
constexpr ZV_U32 kTdiRifShift = 20;
constexpr ZV_U32 kTdiDumpLines = 8; /* the dumps show TDIs 1 to 8 */

// Start address of the registers of TDI n: window, plus block base, plus n strides. A failed
// window lookup is handed back as it is, so callers test the result before they dereference it.
// The site comes from the caller and is passed on to the lookup. n is not range-checked here; a
// number that is too large yields an address beyond the TDI blocks.
zvi::Result<uintptr_t> tdi_block(const zvi::Site &site, ZV_U32 chip, ZV_U32 n)
{
    const auto w = zvi::window(site, chip);
    if (!w)
        return w;
    return *w + ZVI_HwBaseGet(ZVI_HW_BLOCK_TDI) + ZVI_TDI_STRIDE * n;
}

/* The record handed over when it is the port's own: callers that know the
   port only by its head (the serial arbiter, the release) may hold another
   module's stand-in. */
ZVI_tdi_port_record *tdi_as_record(ZV_U32 chip, ZV_U32 n, void *port)
{
    // A null port skips the lookup and ends as null, which the callers take as "no record to
    // update".
    ZVI_tdi_port_record *r = port ? ZVI_TdiPortRecord(chip, ZVI_PORT_TDI_FIRST + n) : nullptr;
    // Compares identity, not content: a pointer that differs from the record registered for this
    // port is refused, and so is one for a port without a record. Without this, the callers would
    // write record fields into a foreign structure.
    return r == port ? r : nullptr;
}

/* The register interface's physical address as the status paths carry it;
   a platform that knows no register window has none to give. */
ZV_status ZVI_GetRifPhysicalAddressForZv3(uintptr_t *rif)
{
    // Takes no chip argument: the address is that of chip 0, whichever chip the caller is working
    // on.
    const uintptr_t base = ZVL_RegBaseGet(0), offset = ZVL_RegOffsetGet(0);
    *rif = base == ZVL_NO_ADDRESS || offset == ZVL_NO_ADDRESS ? 0 : base - offset;
    // Zero stands for "no address" and also results when base and offset are equal; both cases
    // leave through the error callback, so a caller that gets ZV_OK holds a nonzero address.
    if (*rif == 0)
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_GetRifPhysicalAddressForZv3", __LINE__,
                                 ZV_ERR_RIF_PHYSICAL_ADDRESS_NOT_FOUND);
    return ZV_OK;
}

} // namespace

extern "C" {

const char *const zvi_tdi_protocol_string[5] = {"TRANS", "TRANS_HIZ", "HDLC", "ATM", "HIZ"};

// Builds the complete word from the record without reading the hardware. Whatever the record holds
// therefore replaces the whole register at the next ZVI_HwTdiWriteTcr, the enable bits included.
ZV_U32 ZVI_HwTdiTcrWord(const ZVI_tdi_port_record *p)
{
    using T = TdiReg::Tcr;
    return T::pack(T::oam_fm(p->status_atm_oam_fm), T::vp_lookup(p->status_atm_vp_lookup), T::intm(p->status_intm),
                   T::epse(p->status_epse), T::hash_lookup_uni(p->status_hash_lookup_atm_uni),
                   T::atm_lookup(p->status_atm_lookup), T::base(p->status_base), T::bz(p->status_bz),
                   T::pincnf(p->pincnf), T::fse(p->fse), T::fsd(p->fsd), T::diagm(p->diagm), T::ttm(p->ttm),
                   T::entx_atm(p->entx_atm), T::enrx_atm(p->enrx_atm), T::entx_hdlc(p->entx_hdlc),
                   T::enrx_hdlc(p->enrx_hdlc), T::entx_tp(p->entx_tp), T::enrx_tp(p->enrx_tp),
                   T::entx_cas(p->entx_cas), T::enrx_cas(p->enrx_cas));
}

// The layout below the two common fields depends on protocol_mode, so the mode must be set in the
// record before the word is built.
ZV_U32 ZVI_HwTdiTpscWord(const ZVI_tdi_port_record *p)
{
    using T = TdiReg::Tpsc;
    const ZV_U32 top = T::pack(T::priority_timer(p->priority_timer), T::polling_rate(p->polling_rate));
    switch (p->protocol_mode) {
    case ZVI_TDI_MODE_ATM:
        return top | T::pack(T::atm_mode1(p->atm_mode1), T::atm_mode2(p->atm_mode2), T::sen(p->sen),
                             T::ecos(p->ecos), T::dis(p->dis), T::bip16(p->bip16), T::alpha(p->alpha),
                             T::delta(p->delta));
    // HDLC uses its own fields in place of the first two trans fields but still carries the third
    // and fourth, at indexes 2 and 3 of the array.
    case ZVI_TDI_MODE_HDLC:
        return top | T::pack(T::n_of_flags(p->n_of_flags), T::ifm(p->ifm), T::nof_mode(p->nof_mode),
                             T::trans3(p->trans_field[2]), T::trans4(p->trans_field[3]));
    // Each mode other than ATM and HDLC passes the four trans fields through.
    default:
        return top | T::pack(T::trans1(p->trans_field[0]), T::trans2(p->trans_field[1]),
                             T::trans3(p->trans_field[2]), T::trans4(p->trans_field[3]));
    }
}

// Selects the word by number: 1 and 2 give the first two registers, and every other value gives
// the third.
ZV_U32 ZVI_HwTdiSicrWord(const ZVI_tdi_port_record *p, ZV_U32 which)
{
    switch (which) {
    case 1: {
        using S = TdiReg::Sicr1;
        return S::pack(S::master_key(p->master_key), S::decouple(p->decouple), S::trans_only(p->trans_only),
                       S::rvd(p->rvd), S::rvs(p->rvs), S::raddr(p->raddr), S::taddr(p->taddr));
    }
    case 2: {
        using S = TdiReg::Sicr2;
        return S::pack(S::trans_tx_pc(p->trans_tx_pc), S::trans_rx_pc(p->trans_rx_pc), S::hdlc_tx_pc(p->hdlc_tx_pc),
                       S::hdlc_rx_pc(p->hdlc_rx_pc));
    }
    default: {
        using S = TdiReg::Sicr3;
        return S::pack(S::atm_tx_pc(p->atm_tx_pc), S::atm_rx_pc(p->atm_rx_pc));
    }
    }
}

ZV_U16 ZVI_HwTdiTmrWord(const ZVI_tmr_entry *e) { return TdiReg::TmrWord::pack(e->protocol, e->count, e->flags); }

ZV_status ZVI_HwTdiWriteTcr(ZV_U32 chip, ZV_U32 n, const ZVI_tdi_port_record *port)
{
    const auto b = tdi_block(ZVI_SITE, chip, n);
    if (!b)
        return b.status();
    TdiReg::Tcr::write(*b, ZVI_HwTdiTcrWord(port));
    return ZV_OK;
}

// The record is not const here because the polling rate is written back to it.
ZV_status ZVI_HwTdiWriteTpsc(ZV_U32 chip, ZV_U32 n, ZVI_tdi_port_record *port)
{
    const auto b = tdi_block(ZVI_SITE, chip, n);
    if (!b)
        return b.status();
    // Must precede the word builder, which takes the rate from the record: ATM gets 200, every
    // other mode 128.
    port->polling_rate = port->protocol_mode == ZVI_TDI_MODE_ATM ? kTdiPollingAtm : kTdiPollingOther;
    TdiReg::Tpsc::write(*b, ZVI_HwTdiTpscWord(port));
    return ZV_OK;
}

ZV_status ZVI_HwTdiWriteSicr(ZV_U32 chip, ZV_U32 n, const ZVI_tdi_port_record *port)
{
    const auto b = tdi_block(ZVI_SITE, chip, n);
    if (!b)
        return b.status();
    TdiReg::Sicr1::write(*b, ZVI_HwTdiSicrWord(port, 1));
    TdiReg::Sicr2::write(*b, ZVI_HwTdiSicrWord(port, 2));
    TdiReg::Sicr3::write(*b, ZVI_HwTdiSicrWord(port, 3));
    return ZV_OK;
}

// Rewrites a single entry and leaves the others alone. Entries are 16 bits wide, so slot 5 lies 10
// bytes after the start of the table.
ZV_status ZVI_HwTdiWriteTmrSlot(ZV_U32 chip, ZV_U32 n, const ZVI_tdi_port_record *port, ZV_U32 k)
{
    const auto b = tdi_block(ZVI_SITE, chip, n);
    if (!b)
        return b.status();
    // A slot number past the table writes nothing, yet the call still returns ZV_OK.
    if (k < ZVI_TMR_ENTRIES)
        ZVL_RegWrite16(*b + TdiReg::kTmr + 2 * k, ZVI_HwTdiTmrWord(&port->tmr[k]));
    return ZV_OK;
}

// Writes the table from slot 0 up to and including the entry flagged ZVI_TMR_LAST. Slots behind
// that entry keep what the hardware held before; with no flagged entry the whole table is written.
ZV_status ZVI_HwTdiWriteTmr(ZV_U32 chip, ZV_U32 n, const ZVI_tdi_port_record *port)
{
    const auto b = tdi_block(ZVI_SITE, chip, n);
    if (!b)
        return b.status();
    for (ZV_U32 k = 0; k < ZVI_TMR_ENTRIES; k++) {
        ZVL_RegWrite16(*b + TdiReg::kTmr + 2 * k, ZVI_HwTdiTmrWord(&port->tmr[k]));
        // Tested after the write, so that the closing entry itself reaches the hardware.
        if (port->tmr[k].flags & ZVI_TMR_LAST)
            break;
    }
    return ZV_OK;
}

// Both the address and the window are obtained before the first write, so a failure of either
// leaves the two status registers untouched.
ZV_status ZVI_HwTdiWriteStatus2(ZV_U32 chip, ZV_U32 n)
{
    uintptr_t rif = 0;
    if (ZV_status s = ZVI_GetRifPhysicalAddressForZv3(&rif); ZV_ERROR_P(s))
        return s;
    const auto b = tdi_block(ZVI_SITE, chip, n);
    if (!b)
        return b.status();
    // For example, an address of 0xE0100000 becomes 0xE01.
    const ZV_U32 field = static_cast<ZV_U32>(rif >> kTdiRifShift);
    TdiReg::TxStatus2::write(*b, TdiReg::TxStatus2::tdi(n), TdiReg::TxStatus2::bit18(1), TdiReg::TxStatus2::rif(field));
    TdiReg::RxStatus2::write(*b, TdiReg::RxStatus2::tdi(n), TdiReg::RxStatus2::rif(field));
    return ZV_OK;
}

// Clears the enables in the register and then in the record. The two must agree: ZVI_HwTdiWriteTcr
// writes the record's bits, so enables left set there would switch the port on again.
ZV_status ZVI_HwTdiDisable(ZV_U32 chip, ZV_U32 n, void *port)
{
    const auto b = tdi_block(ZVI_SITE, chip, n);
    if (!b)
        return b.status();
    // A read-modify-write of the enable field alone; the rest of the configuration stays in the
    // register.
    TdiReg::Tcr::modify(*b, TdiReg::Tcr::enables(0));
    if (ZVI_tdi_port_record *p = tdi_as_record(chip, n, port))
        p->entx_atm = p->enrx_atm = p->entx_hdlc = p->enrx_hdlc = p->entx_tp = p->enrx_tp = p->entx_cas =
            p->enrx_cas = 0;
    return ZV_OK;
}

// Changes raddr in the register and mirrors it in the record, so that a later ZVI_HwTdiWriteSicr
// does not bring back the old value. A port that is not the registered record still gets its
// register written.
ZV_status ZVI_HwTdiSetSaPollingRx(ZV_U32 chip, ZV_U32 n, void *port, ZV_U32 value)
{
    const auto b = tdi_block(ZVI_SITE, chip, n);
    if (!b)
        return b.status();
    TdiReg::Sicr1::modify(*b, TdiReg::Sicr1::raddr(value));
    // Passing the value through the field and back stores what the register field can hold, not
    // the raw argument.
    if (ZVI_tdi_port_record *p = tdi_as_record(chip, n, port))
        p->raddr = static_cast<ZV_U8>(TdiReg::Sicr1::raddr.get(TdiReg::Sicr1::raddr.of(value)));
    return ZV_OK;
}

// The transmit counterpart: only taddr changes, and the record follows under the same identity
// check.
ZV_status ZVI_HwTdiSetSaPollingTx(ZV_U32 chip, ZV_U32 n, void *port, ZV_U32 value)
{
    const auto b = tdi_block(ZVI_SITE, chip, n);
    if (!b)
        return b.status();
    TdiReg::Sicr1::modify(*b, TdiReg::Sicr1::taddr(value));
    if (ZVI_tdi_port_record *p = tdi_as_record(chip, n, port))
        p->taddr = static_cast<ZV_U8>(TdiReg::Sicr1::taddr.get(TdiReg::Sicr1::taddr.of(value)));
    return ZV_OK;
}

// Only computes the key; writing it is left to the caller. TDI 0 gives 48 * 8 = 0x180, with bit 1
// set 0x182; TDI 7 gives 0x1BA. The mask keeps bits 3 to 8, so n = 15 gives 0x1FA and n = 16 wraps
// round to 2.
ZV_U32 ZVI_HwTdiMasterKeySet(ZV_U32 n) { return (((n + 48) * 8) & 0x1F8u) | 2u; }

// Answers 0 for every argument.
ZV_U32 ZVI_IsRtdi(ZV_U32) { return 0; }

// Shows raw register words read from the hardware, not from the port records. Without a register
// base record for the chip it prints nothing.
void ZVI_HwTdiDumpRegistersUnformatted(ZV_U32 level, ZV_U32 chip)
{
    const ZVI_register_base *rb = zvi::find<zvi::slot::RegisterBase>(chip);
    if (!rb)
        return;
    char label[24];
    for (ZV_U32 n = 0; n < kTdiDumpLines; n++) {
        const uintptr_t b = rb->window + ZVI_HwBaseGet(ZVI_HW_BLOCK_TDI) + ZVI_TDI_STRIDE * n;
        // Labels count from 1 while the registers count from 0: "Zelbus TDI 1" is the block at n =
        // 0.
        std::snprintf(label, sizeof label, "Zelbus TDI %u", static_cast<unsigned>(n + 1));
        ZVI_StringDisplay(level, label, "");
        ZVI_UintDisplay(level + 1, "tcr", TdiReg::Tcr::read(b));
        ZVI_UintDisplay(level + 1, "tpsc", TdiReg::Tpsc::read(b));
        ZVI_UintDisplay(level + 1, "sicr1", TdiReg::Sicr1::read(b));
        ZVI_UintDisplay(level + 1, "sicr2", TdiReg::Sicr2::read(b));
        ZVI_UintDisplay(level + 1, "tx_status2", TdiReg::TxStatus2::read(b));
        ZVI_UintDisplay(level + 1, "rx_status2", TdiReg::RxStatus2::read(b));
        // Goes through the whole table without stopping at the closing entry, so slots behind it
        // may show leftovers of an earlier, longer table.
        for (ZV_U32 k = 0; k < ZVI_TMR_ENTRIES; k++) {
            std::snprintf(label, sizeof label, "tmr_%u", static_cast<unsigned>(k));
            ZVI_UintDisplay(level + 1, label, ZVL_RegRead16(b + TdiReg::kTmr + 2 * k));
        }
    }
}

// Decodes the registers field by field, again from the hardware, and silently returns when the
// chip has no register base record.
void ZVI_HwTdiDumpRegistersFormatted(ZV_U32 level, ZV_U32 chip)
{
    const ZVI_register_base *rb = zvi::find<zvi::slot::RegisterBase>(chip);
    if (!rb)
        return;
    using T = TdiReg::Tcr;
    using P = TdiReg::Tpsc;
    using S1 = TdiReg::Sicr1;
    using S2 = TdiReg::Sicr2;
    using S3 = TdiReg::Sicr3;
    char label[32];
    for (ZV_U32 n = 0; n < kTdiDumpLines; n++) {
        const uintptr_t b = rb->window + ZVI_HwBaseGet(ZVI_HW_BLOCK_TDI) + ZVI_TDI_STRIDE * n;
        std::snprintf(label, sizeof label, "Zelbus TDI %u", static_cast<unsigned>(n + 1));
        ZVI_StringDisplay(level, label, "");
        // Each of these registers is read once per TDI, so the fields decoded from one word belong
        // to the same moment.
        const ZV_U32 tcr = T::read(b), tpsc = P::read(b), s1 = S1::read(b), s2 = S2::read(b), s3 = S3::read(b);
        const ZV_U32 l = level + 1;
        // Built anew for each TDI, since the values are computed as the table is initialised. The
        // tpsc word is decoded both as HDLC and as ATM whatever the port's mode; only the rows
        // that match the mode are meaningful.
        const struct {
            const char *name;
            ZV_U32 value;
        } fields[] = {
            {"tcr:status_atm_oam_fm", T::oam_fm.get(tcr)},
            {"tcr:status_atm_vp_lookup", T::vp_lookup.get(tcr)},
            {"tcr:status_intm", T::intm.get(tcr)},
            {"tcr:status_epse", T::epse.get(tcr)},
            {"tcr:status_hash_lookup_atm_uni", T::hash_lookup_uni.get(tcr)},
            {"tcr:status_atm_lookup", T::atm_lookup.get(tcr)},
            {"tcr:status_base", T::base.get(tcr)},
            {"tcr:status_bz", T::bz.get(tcr)},
            {"tcr:pincnf", T::pincnf.get(tcr)},
            {"tcr:fse", T::fse.get(tcr)},
            {"tcr:fsd", T::fsd.get(tcr)},
            {"tcr:diagm", T::diagm.get(tcr)},
            {"tcr:ttm", T::ttm.get(tcr)},
            {"tcr:entx_atm", T::entx_atm.get(tcr)},
            {"tcr:enrx_atm", T::enrx_atm.get(tcr)},
            {"tcr:entx_hdlc", T::entx_hdlc.get(tcr)},
            {"tcr:enrx_hdlc", T::enrx_hdlc.get(tcr)},
            {"tcr:entx_tp", T::entx_tp.get(tcr)},
            {"tcr:enrx_tp", T::enrx_tp.get(tcr)},
            {"tcr:entx_cas", T::entx_cas.get(tcr)},
            {"tcr:enrx_cas", T::enrx_cas.get(tcr)},
            {"tpsc:priority_timer", P::priority_timer.get(tpsc)},
            {"tpsc:polling_rate", P::polling_rate.get(tpsc)},
            {"tpsc:n_of_flags(hdlc)", P::n_of_flags.get(tpsc)},
            {"tpsc:ifm(hdlc)", P::ifm.get(tpsc)},
            {"tpsc:nof_mode(hdlc)", P::nof_mode.get(tpsc)},
            {"tpsc:sen(atm)", P::sen.get(tpsc)},
            {"tpsc:ecos(atm)", P::ecos.get(tpsc)},
            {"tpsc:dis(atm)", P::dis.get(tpsc)},
            {"tpsc:bip16(atm)", P::bip16.get(tpsc)},
            {"tpsc:alpha(atm)", P::alpha.get(tpsc)},
            {"tpsc:delta(atm)", P::delta.get(tpsc)},
            {"sicr1:master_key", S1::master_key.get(s1)},
            {"sicr1:decouple", S1::decouple.get(s1)},
            {"sicr1:TransOnly", S1::trans_only.get(s1)},
            {"sicr1:rvd", S1::rvd.get(s1)},
            {"sicr1:rvs", S1::rvs.get(s1)},
            {"sicr1:raddr", S1::raddr.get(s1)},
            {"sicr1:taddr", S1::taddr.get(s1)},
            {"sicr2:trans_tx_pc", S2::trans_tx_pc.get(s2)},
            {"sicr2:trans_rx_pc", S2::trans_rx_pc.get(s2)},
            {"sicr2:hdlc_tx_pc", S2::hdlc_tx_pc.get(s2)},
            {"sicr2:hdlc_rx_pc", S2::hdlc_rx_pc.get(s2)},
            {"sicr3:atm_tx_pc", S3::atm_tx_pc.get(s3)},
            {"sicr3:atm_rx_pc", S3::atm_rx_pc.get(s3)},
            {"tpsc", tpsc},
            {"sicr1", s1},
            {"sicr2", s2},
            {"tx_status2", TdiReg::TxStatus2::read(b)},
            {"rx_status2", TdiReg::RxStatus2::read(b)},
        };
        for (const auto &f : fields)
            ZVI_UintDisplay(l, f.name, f.value);
        using W = TdiReg::TmrWord;
        for (ZV_U32 k = 0; k < ZVI_TMR_ENTRIES; k++) {
            const ZV_U32 t = ZVL_RegRead16(b + TdiReg::kTmr + 2 * k);
            // The four select and enable flags are single bits, 9 down to 6: a word with 0x140 set
            // in that range shows ten1 and ten2 as 1, sel1 and sel2 as 0.
            const struct {
                const char *name;
                ZV_U32 value;
            } tmr[] = {
                {"protocol", (t >> W::protocol_shift) & W::protocol_mask},
                {"count", (t >> W::count_shift) & W::count_mask},
                {"sel1", (t >> 9) & 1u},
                {"ten1", (t >> 8) & 1u},
                {"sel2", (t >> 7) & 1u},
                {"ten2", (t >> 6) & 1u},
                {"end", t & W::end_mask},
            };
            for (const auto &f : tmr) {
                // Reuses the buffer that held the TDI heading, which has already been displayed by
                // now.
                std::snprintf(label, sizeof label, "tmr_%u:%s", static_cast<unsigned>(k), f.name);
                ZVI_UintDisplay(l, label, f.value);
            }
        }
    }
}

} // extern "C"
