/*
 * Registers of one TDI block (TDI n at register window + ZVI_HwBaseGet(10) +
 * 0x100 n), in layout order. The 64 TMR registers at 0x00 are 16 bits wide
 * (TmrWord below); the others are 32-bit words.
 *
 * The TPSC's low half depends on the port's protocol mode: the ATM fields
 * and the HDLC fields overlap, and with no packet protocol the transparent
 * fields take bits 13 and 10 as well.
 */
#ifndef ZVI_HW_TDI_REG_H
#define ZVI_HW_TDI_REG_H

#include "zv_types.h"

#ifdef __cplusplus

#include "zvl_reg.h"

namespace zvi::tdi {

using zvl::RW;

inline constexpr ZV_U32 kTmr = 0x00; /* TMR k: u16 at 2k, k = 0-63 (RW) */

struct Tcr : zvl::Reg<Tcr, 0x80> { /* control (RW) */
    static constexpr Field oam_fm{30, 1};
    static constexpr Field vp_lookup{27, 1};
    static constexpr Field intm{25, 1};
    static constexpr Field epse{24, 1};
    static constexpr Field hash_lookup_uni{23, 1};
    static constexpr Field atm_lookup{21, 1};
    static constexpr Field base{16, 5};
    static constexpr Field bz{15, 1};
    static constexpr Field pincnf{14, 1};
    static constexpr Field fse{13, 1};
    static constexpr Field fsd{11, 2};
    static constexpr Field diagm{9, 2};
    static constexpr Field ttm{8, 1};
    static constexpr Field entx_atm{7, 1};
    static constexpr Field enrx_atm{6, 1};
    static constexpr Field entx_hdlc{5, 1};
    static constexpr Field enrx_hdlc{4, 1};
    static constexpr Field entx_tp{3, 1};
    static constexpr Field enrx_tp{2, 1};
    static constexpr Field entx_cas{1, 1};
    static constexpr Field enrx_cas{0, 1};
    static constexpr Field enables{0, 8};
};
struct Tpsc : zvl::Reg<Tpsc, 0x84> { /* protocol-specific control (RW) */
    static constexpr Field priority_timer{24, 8};
    static constexpr Field polling_rate{16, 8};
    /* ATM port */
    static constexpr Field atm_mode1{14, 1};
    static constexpr Field atm_mode2{13, 1};
    static constexpr Field sen{11, 1};
    static constexpr Field ecos{10, 1};
    static constexpr Field dis{9, 1};
    static constexpr Field bip16{8, 1};
    static constexpr Field alpha{4, 4};
    static constexpr Field delta{0, 4};
    /* HDLC or Frame Relay port */
    static constexpr Field n_of_flags{13, 3};
    static constexpr Field ifm{12, 1};
    static constexpr Field nof_mode{10, 1};
    /* transparent fields: the first two without a packet protocol; the
       first and the fourth carry a 3-bit value (0-4), the second and the
       third mark that value set */
    static constexpr Field trans1{13, 3};
    static constexpr Field trans2{10, 1};
    static constexpr Field trans3{3, 3};
    static constexpr Field trans4{0, 3};
};
struct Sicr1 : zvl::Reg<Sicr1, 0x88> { /* serial interface 1 (RW) */
    static constexpr Field master_key{22, 10};
    static constexpr Field decouple{16, 1};
    static constexpr Field trans_only{14, 1};
    static constexpr Field rvd{13, 1};
    static constexpr Field rvs{12, 1};
    static constexpr Field raddr{6, 6};
    static constexpr Field taddr{0, 6};
};
struct Sicr2 : zvl::Reg<Sicr2, 0x8C> { /* serial interface 2: program-counter entries (RW) */
    static constexpr Field trans_tx_pc{24, 7};
    static constexpr Field trans_rx_pc{16, 7};
    static constexpr Field hdlc_tx_pc{8, 7};
    static constexpr Field hdlc_rx_pc{0, 7};
};
struct Sicr3 : zvl::Reg<Sicr3, 0x90> { /* serial interface 3 (RW) */
    static constexpr Field atm_tx_pc{8, 7};
    static constexpr Field atm_rx_pc{0, 7};
};
struct TxStatus2 : zvl::Reg<TxStatus2, 0x94> { /* transmit status path (RW) */
    static constexpr Field tdi{24, 8};
    static constexpr Field bit18{18, 1};
    static constexpr Field rif{0, 12}; /* register interface's physical address >> 20 */
};
struct RxStatus2 : zvl::Reg<RxStatus2, 0x98> { /* receive status path (RW) */
    static constexpr Field tdi{24, 8};
    static constexpr Field rif{0, 12};
};

/* One TMR register (16 bits) from its entry. */
struct TmrWord {
    static constexpr ZV_U32 protocol_shift = 13, protocol_mask = 0x7;
    static constexpr ZV_U32 count_shift = 10, count_mask = 0x7;
    static constexpr ZV_U32 selects_shift = 6, selects_mask = 0xF; /* sel1, ten1, sel2, ten2 (bits 9-6) */
    static constexpr ZV_U32 end_mask = 0x1;
    static constexpr ZV_U16 pack(ZV_U32 protocol, ZV_U32 count, ZV_U32 flags)
    {
        return static_cast<ZV_U16>(((protocol & protocol_mask) << protocol_shift) |
                                   ((count & count_mask) << count_shift) |
                                   (((flags >> 1) & selects_mask) << selects_shift) | (flags & end_mask));
    }
};

static_assert(TmrWord::pack(2, 7, 1) == 0x5C01 && TmrWord::pack(4, 7, 0) == 0x9C00);
static_assert(Sicr1::pack(Sicr1::master_key(0x18A)) == 0x62800000u);
static_assert(Tcr::pack(Tcr::base(8), Tcr::entx_atm(1), Tcr::oam_fm(1)) == 0x40080080u);

} // namespace zvi::tdi

#endif

#endif
