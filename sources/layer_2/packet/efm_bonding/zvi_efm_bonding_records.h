/*
 * The chip records of EFM bonding that the firmware reads, word by word
 * (big-endian; byte b of a word at offset o is bits 31 - 8 (b - o) down).
 */
#ifndef ZVI_EFM_BONDING_RECORDS_H
#define ZVI_EFM_BONDING_RECORDS_H

#include "zvl_access.h"

namespace zvi::efm {

/* RBNT entry of a group (64 bytes, virtual bus 14). */
namespace rbnt {
struct Word4 : zvl::Reg<Word4, 0x4> {             /* RW */
    static constexpr Field zero{0, 16};           /* bytes 6-7: 0 at receive channel create */
};
struct Word12 : zvl::Reg<Word12, 0xC> {           /* RW: bytes 12-15 */
    static constexpr Field valid{15, 1};          /* byte 14 bit 7 */
    static constexpr Field timeout_mode{12, 3};   /* byte 14 bits 6-4 */
    static constexpr Field stopped{6, 1};         /* byte 15 bit 6: set by the firmware when the receive side stopped */
    static constexpr Field pool_bits{2, 2};       /* byte 15 bits 3-2: byte 13 of the pool record */
    static constexpr Field bus{0, 2};             /* byte 15 bits 1-0: the bus of virtual bus 14 */
};
struct LinkSet : zvl::Reg<LinkSet, 0x30> {};      /* RW: bit 31 - p for the link at position p */
struct SeqTable : zvl::Reg<SeqTable, 0x34> {};    /* RW: chip address of the group's sequence table */
struct Word56 : zvl::Reg<Word56, 0x38> {          /* RW: bytes 56-59 */
    static constexpr Field iw_mode{31, 1};        /* flags bit 7 */
    static constexpr Field int_mode{30, 1};       /* flags bit 6 */
    static constexpr Field group_flag{29, 1};     /* flags bit 5 */
    static constexpr Field rx_field{27, 2};       /* flags bits 4-3 */
    static constexpr Field many_links{28, 1};     /* flags bit 4: more than 8 links */
    static constexpr Field disabled{26, 1};       /* flags bit 2: cleared by the receive channel enable */
    static constexpr Field qnode_bits{24, 2};     /* flags bits 1-0: byte 12 of the queue node record */
    static constexpr Field rx_size{16, 8};        /* byte 57: channel size / 64 */
    static constexpr Field rx_param{8, 8};        /* byte 58: group byte 2 */
    static constexpr Field seq_shift{0, 8};       /* byte 59: 16 - log2(sequence table size) */
};
struct Word60 : zvl::Reg<Word60, 0x3C> {          /* RW */
    static constexpr Field pool_offset{0, 16};    /* halfword 62 (over Ethernet) */
};
static_assert(Word56::pack(Word56::many_links(1), Word56::seq_shift(10)) == 0x1000000Au);
} // namespace rbnt

/* TOPT entry (16 bytes, virtual bus 24). */
namespace topt {
struct Word3 : zvl::Reg<Word3, 0xC> {             /* RW */
    static constexpr Field last{31, 1};           /* the table's last group */
    static constexpr Field ticks{0, 31};          /* the reassembly time-out in timestamp ticks */
};
static_assert(Word3::pack(Word3::last(1), Word3::ticks(5)) == 0x80000005u);
} // namespace topt

/* TCPT entry of a member link (64 bytes of its port group's global TCPT). */
namespace tcpt {
struct Group : zvl::Reg<Group, 0x0> {};           /* RW: the group number */
struct Word4 : zvl::Reg<Word4, 0x4> {};           /* RW: 0 */
struct Control : zvl::Reg<Control, 0x8> {        /* RW */
    static constexpr Field group_flag{2, 1};
    static constexpr Field link_flag{3, 1};
    static constexpr Field shaped{12, 1};         /* hierarchical shaping or a rate limit in use */
    static constexpr Field tpt{16, 16};           /* the group's TPT index */
};
struct Shaping : zvl::Reg<Shaping, 0x10> {};      /* RW: shaping parameter or rate limit */
struct Word20 : zvl::Reg<Word20, 0x14> {          /* RW: bytes 20-23 */
    static constexpr Field link_value{16, 16};    /* halfword 20 */
    static constexpr Field state{0, 8};           /* byte 23: 5 rewriting, 1 enabled, 3 disabled */
    static constexpr Field disable{1, 1};         /* byte 23 bit 1: the disable request */
};
struct Status : zvl::Reg<Status, 0x20> {         /* RW */
    static constexpr Field stopped{24, 1};        /* the firmware has stopped the link */
    static constexpr Field no_descriptor{23, 1};  /* clear: a descriptor is held */
    static constexpr Field counted{21, 1};        /* the held descriptor is counted in the group */
    static constexpr Field fifo{12, 4};           /* the held descriptor's free-buffer FIFO */
};
struct Held : zvl::Reg<Held, 0x28> {};            /* RW: bus offset (virtual bus 15) of the held descriptor */
struct Word44 : zvl::Reg<Word44, 0x2C> {          /* RW */
    static constexpr Field counter{16, 16};       /* the group index of the held descriptor's counter */
};
constexpr ZV_U32 kStateRewriting = 5, kStateEnabled = 1, kStateDisabled = 3;
constexpr ZV_U32 kStatusAdded = 0x00C00000u, kStatusStopped = 0x01C00000u;
static_assert(Control::pack(Control::tpt(2), Control::shaped(1), Control::group_flag(1)) == 0x00021004u);
} // namespace tcpt

/* BFTD of a group over UPI links (64 bytes, virtual bus 8). */
namespace bftd {
struct Word4 : zvl::Reg<Word4, 0x4> {             /* RW */
    static constexpr Field tpt{16, 16};           /* 4 x the group's TPT index */
    static constexpr Field size{0, 16};           /* 1024 */
};
struct Word16 : zvl::Reg<Word16, 0x10> {          /* RW */
    static constexpr Field none{16, 16};          /* -1 */
};
struct Word56 : zvl::Reg<Word56, 0x38> {          /* RW */
    static constexpr Field group{24, 8};          /* the group number */
};
} // namespace bftd

/* BTPT group header (14 bytes) and link slot (24 bytes), over Ethernet. */
namespace btpt {
struct Word0 : zvl::Reg<Word0, 0x0> {             /* RW */
    static constexpr Field none{16, 16};          /* -1 */
    static constexpr Field ff{8, 8};              /* 255 */
};
struct Word4 : zvl::Reg<Word4, 0x4> {             /* RW: bytes 4-7 */
    static constexpr Field active{24, 8};         /* byte 4: active links */
    static constexpr Field config5{23, 1};        /* byte 5 bit 7: group byte 5 */
    static constexpr Field group_flag{22, 1};     /* byte 5 bit 6 */
    static constexpr Field subtype2{21, 1};       /* byte 5 bit 5: the queue node has subtype 2 */
    static constexpr Field pool{0, 16};           /* halfword 6 */
};
struct Address : zvl::Reg<Address, 0x8> {};       /* RW: the driver's address of the BTPT allocation */
/* bytes 12-13 (group number, 0) are written byte-wise: the header is not word-aligned in its area. */
struct Slot0 : zvl::Reg<Slot0, 0x0> {             /* RW, slot bytes 0-3 */
    static constexpr Field weight{24, 8};
    static constexpr Field frag{16, 8};           /* transmit fragment size / 2 */
    static constexpr Field device{0, 16};
};
constexpr ZV_U32 kHeaderGroup = 12;
constexpr ZV_U32 kSlotHeader = 4, kSlotHeaderLength = 23;
static_assert(Word4::pack(Word4::active(3), Word4::group_flag(1)) == 0x03400000u);
} // namespace btpt

/* RCPT entry of a member device (64 bytes). */
namespace rcpt {
constexpr ZV_U32 kGroup = 28, kPosition = 29, kRxParam = 32, kFifo = 34, kDataOffset = 35, kFlags = 37, kRxSize = 38;
constexpr ZV_U8 kFlagDisabled = 0x04, kFlagLink = 0x08, kFlagIntmode = 0x40;
} // namespace rcpt

} // namespace zvi::efm

#endif
