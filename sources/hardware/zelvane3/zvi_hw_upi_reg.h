/*
 * Registers of one UPI block (block p of port p at register window +
 * ZVI_HwBaseGet(11) + 256 x p), in layout order.
 *
 * The transmit and receive mode registers (umr1t, umr1r) share one layout.
 * The state-machine pair is an address register and a data register whose
 * address moves on after every data word (machine n's programs start at
 * address n << 10).
 */
#ifndef ZVI_HW_UPI_REG_H
#define ZVI_HW_UPI_REG_H

#include "zv_types.h"

#define ZVI_UPI_BLOCK_STRIDE 0x100u
#define ZVI_UPI_RUN_WORDS 8u

#ifdef __cplusplus

#include "zvl_reg.h"

namespace zvi::upi {

using zvl::RW;
using zvl::WO;

/* The transmit and receive mode registers share one layout. */
struct Umr1t : zvl::Reg<Umr1t, 0x00> { /* transmit mode (RW) */
    static constexpr Field mode{29, 3};     /* mode code (ZVI_HwUpiProtocolGet) */
    static constexpr Field slave{28, 1};    /* TSLV */
    static constexpr Field multi_phy{27, 1}; /* TMPY */
    static constexpr Field mclav{26, 1};    /* TMCLAV */
    static constexpr Field bus{24, 2};      /* TBUS: bus width code */
    static constexpr Field enable{23, 1};   /* TENB */
    static constexpr Field pr{22, 1};       /* TPR */
    static constexpr Field prt{21, 1};      /* TPRT */
    static constexpr Field wide{16, 1};     /* ZMUX kind 4 with a 32-bit transmit bus */
    static constexpr Field wt_val{13, 3};   /* TWT_VAL */
    static constexpr Field bit12{12, 1};
    static constexpr Field ehs{8, 4};       /* TEHS: extended header size (ATM ports) */
    static constexpr Field two_bit{6, 2};
    static constexpr Field bit5{5, 1};      /* the side's characteristics bit 17 */
    static constexpr Field reg_mode{4, 1};  /* the mode's register mode bit */
    static constexpr Field dus{0, 4};       /* TDUS: data-unit code */
};
struct Umr2t : zvl::Reg<Umr2t, 0x04> {                       /* transmit polling (RW) */
    static constexpr Field psa{0, 9};                        /* lowest polled transmit PHY */
    static constexpr Field polling{12, 3};                   /* 7 on a port that is not ZMUX */
};
struct Umr1r : zvl::Reg<Umr1r, 0x08> { /* receive mode (RW) */
    static constexpr Field mode{29, 3};     /* mode code (ZVI_HwUpiProtocolGet) */
    static constexpr Field slave{28, 1};    /* RSLV */
    static constexpr Field multi_phy{27, 1}; /* RMPY */
    static constexpr Field mclav{26, 1};    /* RMCLAV */
    static constexpr Field bus{24, 2};      /* RBUS: bus width code */
    static constexpr Field enable{23, 1};   /* RENB */
    static constexpr Field pr{22, 1};       /* RPR */
    static constexpr Field prt{21, 1};      /* RPRT */
    static constexpr Field wide{16, 1};     /* ZMUX kind 4 with a 32-bit transmit bus */
    static constexpr Field wt_val{13, 3};   /* RWT_VAL */
    static constexpr Field bit12{12, 1};
    static constexpr Field ehs{8, 4};       /* REHS: extended header size (ATM ports) */
    static constexpr Field two_bit{6, 2};
    static constexpr Field bit5{5, 1};      /* the side's characteristics bit 17 */
    static constexpr Field reg_mode{4, 1};  /* the mode's register mode bit */
    static constexpr Field dus{0, 4};       /* RDUS: data-unit code */
};
struct Umr2r : zvl::Reg<Umr2r, 0x0C> {                       /* receive polling (RW) */
    static constexpr Field ricd{30, 1};
    static constexpr Field bit22{22, 1};
    static constexpr Field highest{9, 9};                    /* highest receive PHY */
    static constexpr Field rpsa{0, 9};                       /* lowest receive PHY */
};
struct Umrg : zvl::Reg<Umrg, 0x10> {                         /* general (RW) */
    static constexpr Field base{3, 6};                       /* BASE: TA base */
    static constexpr Field loopback{0, 1};                   /* LB */
};
struct SmAddress : zvl::Reg<SmAddress, 0x14, WO> {};         /* state-machine address: number << 10 */
struct SmData : zvl::Reg<SmData, 0x18, WO> {};               /* state-machine data: the address moves on */
struct Word7 : zvl::Reg<Word7, 0x1C> {                       /* transmit lookup (RW) */
    static constexpr Field tx_ehs{28, 4};                    /* transmit extended header size (ATM ports) */
    static constexpr Field zmux{18, 1};                      /* ZMUX kind 3, or the record's word-7 bit 18 */
    static constexpr Field ehs_on{11, 1};                    /* a transmit extended header (ATM ports) */
    static constexpr Field cell_crc{3, 1};                   /* the cell flag or CRC-32 */
    static constexpr Field bit0{0, 1};
};
struct Word8 : zvl::Reg<Word8, 0x20> {                       /* receive lookup (RW) */
    static constexpr Field bit17{17, 1};
    static constexpr Field parity16{16, 1};                  /* receive parity check, modes 1 and 13 */
    static constexpr Field ext_header{15, 1};                /* extended-header lookup */
    static constexpr Field hash{14, 1};                      /* hash lookup */
    static constexpr Field ehs_on{11, 1};                    /* a receive extended header (ATM ports) */
    static constexpr Field parity4{4, 1};                    /* receive parity check, mode 2 */
    static constexpr Field cell_crc{3, 1};                   /* the cell flag or CRC-32 */
    static constexpr Field uni{2, 1};                        /* UNI lookup */
    static constexpr Field lcn{1, 1};                        /* LCN filter */
    static constexpr Field vp{0, 1};                         /* VP lookup */
};
struct RunA : zvl::Reg<RunA, 0x24, RW, ZVI_UPI_RUN_WORDS> {}; /* eight words, cleared by a full write */
struct RunB : zvl::Reg<RunB, 0x48, RW, ZVI_UPI_RUN_WORDS> {}; /* eight words, cleared by a full write */

static_assert(Umr1t::pack(Umr1t::mode(4), Umr1t::enable(1), Umr1t::ehs(12), Umr1t::dus(15)) == 0x80800C0Fu);
static_assert(Umr1r::pack(Umr1r::slave(1), Umr1r::bus(2), Umr1r::two_bit(3), Umr1r::reg_mode(1)) == 0x120000D0u);
static_assert(Umr2t::pack(Umr2t::polling(7), Umr2t::psa(0x105)) == 0x7105u);
static_assert(Umr2r::pack(Umr2r::ricd(1), Umr2r::bit22(1), Umr2r::highest(287), Umr2r::rpsa(3)) == 0x40423E03u);
static_assert(Umrg::pack(Umrg::base(45), Umrg::loopback(1)) == 0x169u);
static_assert(Word7::pack(Word7::tx_ehs(12), Word7::ehs_on(1), Word7::zmux(1), Word7::cell_crc(1)) == 0xC0040808u);
static_assert(Word8::pack(Word8::hash(1), Word8::ext_header(1), Word8::vp(1), Word8::lcn(1)) == 0xC003u);

} // namespace zvi::upi

#endif

#endif
