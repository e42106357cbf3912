/*
 * The multilink Frame Relay records in chip memory that the firmware reads:
 * the member links' transmit (TLPT) and receive (RLPT) entries, their
 * transmit descriptors, requests and completions, the bundles' entries of
 * the global TCPT and the DLCI hash entries. Big-endian, one 64- or 32-byte
 * entry per link or bundle.
 */
#ifndef ZVI_MFR_TABLES_H
#define ZVI_MFR_TABLES_H

#include "zvl_reg.h"

namespace zvi::mfr::tlpt {
struct Word0 : zvl::Reg<Word0, 0x00> {};             /* 0xFFFF0000 at add (W) */
struct Status : zvl::Reg<Status, 0x08, zvl::RO> {    /* the firmware's transmit status */
    static constexpr Field outstanding{0, 8};        /* control frames outstanding */
    static constexpr Field chain_in_word4{11, 1};    /* clear: word 4 holds a frame the firmware keeps */
    static constexpr Field busy{14, 1};              /* transmit still busy */
};
struct Held : zvl::Reg<Held, 0x10, zvl::RO> {};      /* a buffer chain the firmware holds (RO) */
struct CtrlQueue : zvl::Reg<CtrlQueue, 0x18> {};     /* the transmit control queue's first descriptor (RW) */
struct FirstBd : zvl::Reg<FirstBd, 0x20> {};         /* the link's first transmit descriptor (W) */
struct TxWord : zvl::Reg<TxWord, 0x24> {             /* the transmit word (RW) */
    static constexpr Field queued{0, 8};             /* control frames the host queued */
    static constexpr Field link_mode{8, 2};
    static constexpr Field debug{11, 1};
    static constexpr Field stat_mode{12, 1};
    static constexpr Field header_type{13, 1};
    static constexpr Field option{14, 1};
    static constexpr Field inhibited{15, 1};
    static constexpr Field tlpt_code{16, 8};
    static constexpr Field bundle{24, 8};
};
static_assert(TxWord::pack(TxWord::bundle(3), TxWord::tlpt_code(0x22), TxWord::inhibited(1)) == 0x03228000u);
} // namespace zvi::mfr::tlpt

namespace zvi::mfr::rlpt {
struct Hash : zvl::Reg<Hash, 0x00> {};               /* DLCI hash bus address, bits 3-0 its size code (W) */
struct Link : zvl::Reg<Link, 0x04> {                 /* (W) */
    static constexpr Field fifo{0, 8};               /* the receive queue node's FIFO */
    static constexpr Field slot{8, 8};
    static constexpr Field bundle{24, 8};
};
struct RxWord : zvl::Reg<RxWord, 0x08> {             /* the receive word (RW) */
    static constexpr Field link_mode{0, 2};
    static constexpr Field disable_ack{2, 1};        /* the firmware acknowledged a channel drop */
    static constexpr Field debug{3, 1};
    static constexpr Field stat_mode{4, 1};
    static constexpr Field link_flag{5, 1};
    static constexpr Field option{6, 1};
    static constexpr Field inhibited{7, 1};
    static constexpr Field gap{8, 8};
    static constexpr Field buffer_units{16, 8};      /* control-queue buffer size / 64 */
    static constexpr Field sdu_units{24, 8};         /* bundle max_sdu / 64 */
};
static_assert(RxWord::pack(RxWord::sdu_units(255), RxWord::inhibited(1), RxWord::link_mode(3)) == 0xFF000083u);
struct Partial : zvl::Reg<Partial, 0x0C> {           /* bit 31 clear while the firmware holds a partial frame (RW) */
    static constexpr Field idle{31, 1};
};
struct Ctrl : zvl::Reg<Ctrl, 0x10> {                 /* (RW) */
    static constexpr Field count{0, 16};             /* received control frames */
    static constexpr Field word{16, 16};             /* rx_ctrl_word */
};
struct CtrlQueue : zvl::Reg<CtrlQueue, 0x14> {};     /* the receive control queue's first descriptor (W) */
struct Word10 : zvl::Reg<Word10, 0x28, zvl::RO> {
    static constexpr Field partial_done{8, 1};
};
struct PartialFirst : zvl::Reg<PartialFirst, 0x30, zvl::RO> {}; /* first buffer of a partial frame */
struct PartialLast : zvl::Reg<PartialLast, 0x34, zvl::RO> {};   /* last buffer of a partial frame */
inline constexpr ZV_U32 kCountByte = 18;             /* the received-frame count's halfword */
} // namespace zvi::mfr::rlpt

/* The transmit areas of a link: descriptor, request and completion i. */
namespace zvi::mfr::txbd {
struct Control : zvl::Reg<Control, 0x08> {};         /* 0xA0000000, 0 for the last (RW) */
struct Buffer : zvl::Reg<Buffer, 0x0C> {};           /* a chain the firmware sends (RW) */
struct Next : zvl::Reg<Next, 0x18> {};               /* the next descriptor: a ring (W) */
struct Request : zvl::Reg<Request, 0x1C> {};         /* request entry i (W) */
inline constexpr ZV_U32 kControl = 0xA0000000u;
} // namespace zvi::mfr::txbd

namespace zvi::mfr::txreq {
struct Key : zvl::Reg<Key, 0x04> {};                 /* (link << 8 | bundle) & 0xFFFF (W) */
struct Descriptor : zvl::Reg<Descriptor, 0x08> {};   /* descriptor d - 1 - i (W) */
struct Done : zvl::Reg<Done, 0x0C> {};               /* completion entry i (W) */
struct IwBuffer : zvl::Reg<IwBuffer, 0x10> {};       /* an IW adjunct buffer (RW) */
struct DoneNext : zvl::Reg<DoneNext, 0x14> {};       /* completion entry i + 16 (W) */
struct HostBuffer : zvl::Reg<HostBuffer, 0x18> {};   /* a host adjunct buffer (RW) */
} // namespace zvi::mfr::txreq

namespace zvi::mfr::txdone {
struct IwBuffer : zvl::Reg<IwBuffer, 0x04> {};
struct IwControl : zvl::Reg<IwControl, 0x08> {       /* 0x90000000 | FIFO << 16 (W) */
    static constexpr Field fifo{16, 4};
};
struct HostBuffer : zvl::Reg<HostBuffer, 0x14> {};
struct HostControl : zvl::Reg<HostControl, 0x18> {};
inline constexpr ZV_U32 kControl = 0x90000000u;
} // namespace zvi::mfr::txdone

/* A bundle's 64-byte entry of port group 9's global TCPT. */
namespace zvi::mfr::bundle_tcpt {
struct Tpt : zvl::Reg<Tpt, 0x04> {                   /* (W) */
    static constexpr Field mode{0, 16};              /* 0x0400 */
    static constexpr Field tpt{16, 16};              /* TPT index x 4 */
};
struct Word4 : zvl::Reg<Word4, 0x10> {};             /* 0xFFFF0000 (W) */
inline constexpr ZV_U32 kMode = 0x0400;
} // namespace zvi::mfr::bundle_tcpt

/* A buffer descriptor of a control queue or a held chain (virtual bus 15). */
namespace zvi::mfr::bd {
struct Next : zvl::Reg<Next, 0x00> {};               /* next descriptor's offset (RW) */
struct Control : zvl::Reg<Control, 0x08> {          /* (RW) */
    static constexpr Field fifo{18, 4};             /* the FIFO it goes back to */
    static constexpr Field first{23, 1};
    static constexpr Field last{28, 1};
    static constexpr Field wrap{29, 1};
    static constexpr Field owned{31, 1};
};
} // namespace zvi::mfr::bd

/* A DLCI hash entry: {DLCI, bundle, flags, receive index}. */
namespace zvi::mfr::hash {
struct Word3 : zvl::Reg<Word3, 0x0C> {};             /* 0x0000FFFF while empty (W) */
inline constexpr ZV_U32 kEmpty = 0x0000FFFFu;
} // namespace zvi::mfr::hash

#endif
