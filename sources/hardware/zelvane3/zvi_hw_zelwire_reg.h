/*
 * Registers of one Zelwire MAC block (block k of the chip at register window
 * + 0x14000 + k x 0x2000), in layout order, and the host image of a block
 * that every MAC port keeps.
 *
 * A block serves group 0 (the even port of the pair, PHYs 0-3) and group 1
 * (the odd port, PHYs 4-11). Words that exist once per group are declared as
 * a pair indexed by the group; per-PHY words as twelve indexed by the PHY.
 *
 * Invariants:
 *  1. Every value is composed in a port's image first; the chip gets a copy
 *     of an image word, so a full register write can be repeated at any time.
 *  2. The image covers the first 1,024 words of the block at their word
 *     index (image word i is the register at byte 4 i).
 */
#ifndef ZVI_HW_ZELWIRE_REG_H
#define ZVI_HW_ZELWIRE_REG_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ZELWIRE_IMAGE_WORDS 1024u
#define ZVI_ZELWIRE_PHYS 12u
#define ZVI_ZELWIRE_BLOCK_STRIDE 0x2000u

/* The host image of a block's first 1,024 register words (host order). */
typedef struct ZVI_zelwire_image {
    ZV_U32 word[ZVI_ZELWIRE_IMAGE_WORDS];
} ZVI_zelwire_image;

#ifdef __cplusplus
}

#include "zvl_reg.h"

namespace zvi::zelwire {

using zvl::RO;
using zvl::RW;

struct Zwc1 : zvl::Reg<Zwc1, 0x000> {                /* block control (RW) */
    static constexpr Field duplicate{1, 1};          /* duplicate state of PHY 0's device */
    static constexpr Field duplicate_pulse{13, 1};   /* held while the duplicate state changes */
    static constexpr Field ts_last{16, 4};           /* service-table entries - 1 */
    static constexpr Field group1_on{24, 1};         /* set by a group-1 port create */
    static constexpr Field group0_on{30, 1};         /* set by a group-0 port create */
    static constexpr Fields swap_pair{2, 1, 6, 1};   /* [k] PHYs 2k and 2k + 1 swapped (modes 4 and 5) */
    static constexpr Field swap_single{8, 1};        /* PHY 0 of group 0 and PHY 4 of group 1 swapped */
};
static_assert(Zwc1::swap_pair.well_formed());
static_assert(Zwc1::pack(Zwc1::swap_pair[5](1), Zwc1::swap_single(1)) == 0x180u);
static_assert(Zwc1::pack(Zwc1::group0_on(1), Zwc1::group1_on(1), Zwc1::ts_last(1)) == 0x41010000u);

struct Zwc2 : zvl::Reg<Zwc2, 0x004> {                /* block control 2 (RW) */
    static constexpr Fields code{0, 3, 2, 3};        /* [g] interface code of group g */
    static constexpr Field no_option{11, 1};         /* 1: the interface option bit is 0 */
    static constexpr Field rx_ts_a{12, 1};           /* receive time stamps: type 2 and above */
    static constexpr Field rx_ts_b{14, 1};           /* receive time stamps on */
    static constexpr Fields sgmii_half{27, 1, 2, 1}; /* [g] SGMII: the group's link partner below 1000 Mb/s */
};
static_assert(Zwc2::code.well_formed());
static_assert(Zwc2::pack(Zwc2::no_option(1), Zwc2::code[0](7), Zwc2::code[1](7)) == 0x83Fu);

struct Wpause : zvl::Reg<Wpause, 0x008> {            /* pause control (RW) */
    static constexpr Fields halfduplex_fc{4, 1, 12, 1}; /* [p] half-duplex flow control of PHY p */
    static constexpr Fields pause_request{20, 1, 12, 1}; /* [p] transmit-pause request of PHY p */
    static constexpr Field pause_requests{20, 12};   /* all twelve requests */
};
static_assert(Wpause::halfduplex_fc.well_formed() && Wpause::pause_request.well_formed());
static_assert(Wpause::pack(Wpause::pause_request[5](1), Wpause::halfduplex_fc[5](1)) == (1u << 25 | 1u << 9));

struct Ts : zvl::Reg<Ts, 0x00C, RW, 2> {             /* [0] ts1 entries 1-8, [1] ts2 entries 9-16 (RW) */
    static constexpr Fields entry{28, 4, 8, -4};     /* [e] entry 8 i + e + 1: a PHY */
};
static_assert(Ts::entry.well_formed());
static_assert(Ts::pack(Ts::entry[0](0), Ts::entry[1](4)) == 0x04000000u);

struct Gp : zvl::Reg<Gp, 0x020, RW, 2> {             /* [g] g0p / g1p speed (RW) */
    static constexpr Field tx_ts_type{0, 3};         /* transmit time-stamp type of the group's device */
    static constexpr Field pause_quanta{16, 16};     /* pause quanta of the group's transmit pauses */
};
struct Gfs : zvl::Reg<Gfs, 0x028, RW, 2> {           /* [g] g0fs / g1fs frame settings (RW) */
    static constexpr Field rx_ts_type{10, 3};        /* receive time-stamp type & 7 */
    static constexpr Field ts_on{14, 1};             /* time stamps to the PTP FIFO */
};

struct Ifm : zvl::Reg<Ifm, 0x050, RW, ZVI_ZELWIRE_PHYS> { /* [p] PHY mode (RW) */
    static constexpr Field pause_enable{2, 1};       /* pause frames of the PHY honoured */
    static constexpr Field no_filter1{4, 1};         /* NOT filter byte 1 */
    static constexpr Field no_filter2{5, 1};         /* NOT filter byte 2 */
    static constexpr Field no_filter0{6, 1};         /* NOT filter byte 0 */
    static constexpr Field option5{7, 1};            /* interface option 5 */
    static constexpr Field start{8, 1};              /* set at create, pulsed off by the first commit */
    static constexpr Field ts_enable{10, 1};         /* time stamps of the PHY */
    static constexpr Field rate_limit{16, 12};       /* transmit rate-limit factor */
};
struct Mac1 : zvl::Reg<Mac1, 0x080, RW, ZVI_ZELWIRE_PHYS> { /* [p] MAC configuration 1 (RW) */
    static constexpr Field tx_enable{0, 1};
    static constexpr Field rx_enable{2, 1};
    static constexpr Field rx_flow{4, 1};            /* receive flow control */
    static constexpr Field tx_flow{5, 1};            /* transmit flow control */
    static constexpr Field option{8, 8};             /* the device's MAC option byte */
};
struct Mac2 : zvl::Reg<Mac2, 0x0B0, RW, ZVI_ZELWIRE_PHYS> { /* [p] MAC configuration 2 (RW) */
    static constexpr Field duplex{0, 1};
    static constexpr Field g999_on{1, 1};            /* set for G.999 */
    static constexpr Field g999_encap{2, 1};         /* G.999 Ethernet encapsulation */
    static constexpr Field g999_stream{12, 4};       /* first G.999 stream parameter */
};
struct Ifc : zvl::Reg<Ifc, 0x0E0, RW, ZVI_ZELWIRE_PHYS> { /* [p] interface control (RW) */
    static constexpr Field speed{16, 1};             /* 0 only for 10 Mb/s on interface mode 1 */
    static constexpr Field no_option{24, 1};         /* modes 4 and 5 with MAC option byte 0 */
};
struct Ifs : zvl::Reg<Ifs, 0x110, RO, ZVI_ZELWIRE_PHYS> {};  /* [p] interface status (RO) */
struct Sa0 : zvl::Reg<Sa0, 0x140, RW, ZVI_ZELWIRE_PHYS> {};  /* [p] MAC[5] MAC[4] MAC[3] MAC[2] (RW) */
struct Sa1 : zvl::Reg<Sa1, 0x170, RW, ZVI_ZELWIRE_PHYS> {};  /* [p] MAC[1] MAC[0] in bits 31-16 (RW) */

struct Ipg : zvl::Reg<Ipg, 0x1A0, RW, 2> {           /* [g] inter-packet gap (RW) */
    static constexpr Field g999_gap{0, 7};           /* second G.999 stream parameter << 3 */
};
struct Hd : zvl::Reg<Hd, 0x1A8, RW, 2> {};           /* [g] half-duplex parameters (RW) */
struct Maxf : zvl::Reg<Maxf, 0x1B0, RW, 2> {};       /* [g] maximum frame (RW) */
struct Test : zvl::Reg<Test, 0x1B8, RW, 2> {};       /* [g] test register (RW) */

/* TBI blocks: 16 words per group, word 16 g + i. */
struct Tbi : zvl::Reg<Tbi, 0x200, RW, 32> {
    static constexpr Field link_up{5, 1};            /* tstat: the link is up */
    static constexpr Field partner_speed{10, 2};     /* tanl: the link partner's speed (2: 1000 Mb/s) */
    static constexpr Field partner_full_duplex{12, 1}; /* tanl: the link partner runs full duplex */
    static constexpr Field partner_page{15, 1};      /* tanl: the link partner's page is valid */
    static constexpr Field an_event{8, 1};           /* word 13: an auto-negotiation event is pending */
    static constexpr Field disabled{15, 1};          /* tbic: the group is off */
};
inline constexpr ZV_U32 kTbiWords = 16;
inline constexpr ZV_U32 kTcntr = 0, kTstat = 1, kTanad = 4, kTanl = 5, kTanex = 6, kTannp = 7, kTanlp = 8,
                        kTexs = 9, kTjd = 10, kSgmii = 11, kTbic = 12, kTanEvent = 13;
inline constexpr ZV_U32 kTanAcknowledge = 0x8003; /* word 13: the pending event served */
constexpr ZV_U32 tbi(ZV_U32 group, ZV_U32 i) { return kTbiWords * group + i; }

struct Mpem : zvl::Reg<Mpem, 0x300> {               /* multi-class control (RW) */
    static constexpr Field group1_mode2{6, 1};
    static constexpr Field group0_mode2{7, 1};
    static constexpr Field group1_mode3{25, 1};
    static constexpr Field group0_mode3{26, 1};
    static constexpr Field blocks{27, 3};            /* which groups have a class block */
    static constexpr Field group1_on{30, 1};
    static constexpr Field group0_on{31, 1};
};
inline constexpr ZV_U32 kTimestamp = 0x338;          /* group g's time-stamp register: + 0x70 g */
inline constexpr ZV_U32 kTimestampStride = 0x70;
struct Cbfct0 : zvl::Reg<Cbfct0, 0x344, RO, 4> {};   /* group-0 class counters (RO) */
struct Cbfct1 : zvl::Reg<Cbfct1, 0x3B4, RO, 4> {};   /* group-1 class counters (RO) */

static_assert(Ifm::at(0) == 4 * 20 && Mac1::at(0) == 4 * 32 && Mac2::at(0) == 4 * 44 && Ifc::at(0) == 4 * 56);
static_assert(Ifs::at(0) == 4 * 68 && Sa0::at(0) == 4 * 80 && Sa1::at(0) == 4 * 92 && Ipg::at(0) == 4 * 104);
static_assert(Tbi::at(tbi(1, kTbic)) == 4 * (128 + 16 + 12) && Mpem::offset == 4 * 192);
static_assert(Cbfct0::at(0) == 4 * 209 && Cbfct1::at(0) == 4 * 237);

/* Word w (index i of a repeated word) in a host image. */
template <class W> ZV_U32 &in(ZVI_zelwire_image &image, ZV_U32 i = 0) { return image.word[W::at(i) / 4]; }
template <class W> ZV_U32 in(const ZVI_zelwire_image &image, ZV_U32 i = 0) { return image.word[W::at(i) / 4]; }

/* The image's word to the chip, and the chip's word into the image. */
template <class W> void to_chip(uintptr_t block, const ZVI_zelwire_image &image, ZV_U32 i = 0)
{
    if constexpr (W::single)
        W::write(block, in<W>(image));
    else
        W::write(block, i, in<W>(image, i));
}
template <class W> ZV_U32 chip_value(uintptr_t block, ZV_U32 i = 0)
{
    if constexpr (W::single)
        return W::read(block);
    else
        return W::read(block, i);
}
template <class W> void from_chip(uintptr_t block, ZVI_zelwire_image &image, ZV_U32 i = 0)
{
    in<W>(image, i) = chip_value<W>(block, i);
}

} // namespace zvi::zelwire
#endif

#endif
