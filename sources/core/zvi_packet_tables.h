/*
 * The packet layer's chip tables and codes that the Ethernet layer shares:
 * the packet module lays the tables out and owns them, the Ethernet channels
 * and devices write their own entries in them (through the packet services,
 * core/system/zvi_enet_packet.h, or directly for the words named here).
 * Declared once, here, for both.
 *
 *   HSPI   receive and transmit channel parameter entries (RCPT, TCPT) and
 *          the RCPT modify masks
 *   L2PI   RCPT and host-queue entry sizes
 *   FTDs   the virtual bus of the FTD area, the transmit shaping types and
 *          their parameter words, the PSU transmit-disable codes
 *   the flags word of a packet channel record (packet_mode)
 */
#ifndef ZVI_PACKET_TABLES_H
#define ZVI_PACKET_TABLES_H

#include <stdint.h>

#include "zv_types.h"

#define ZVI_HSPI_RCPT_BYTES 64u
#define ZVI_HSPI_TCPT_BYTES 32u
#define ZVI_L2PI_RCPT_BYTES 64u
#define ZVI_L2PI_HOST_QUEUE_BYTES 32u
#define ZVI_FTD_VBUS 14u

/* RCPT modify masks. */
#define ZVI_HSPI_RX_STATS 0x001u    /* byte 23 bit 3 := a */
#define ZVI_HSPI_RX_OPTION 0x002u   /* byte 23 bit 6 := b & 1 */
#define ZVI_HSPI_RX_IW 0x004u       /* control bit 20 := c */
#define ZVI_HSPI_RX_LIMIT 0x010u    /* u16 at 20 := e, at least 64 */
#define ZVI_HSPI_RX_ADJUNCT 0x020u  /* byte 22 := val */
#define ZVI_HSPI_RX_POOL 0x040u     /* control pool-bus bits and byte 23 class bits from the node */
#define ZVI_HSPI_RX_BLOCK 0x080u    /* byte 16 := value (with feature 149 only) */
#define ZVI_HSPI_RX_TYPE3 0x100u    /* control bit 16 := f */
#define ZVI_HSPI_RX_FLAG 0x200u     /* byte 23 bit 7 := (flag == 1) */

/* Flags word (the channel record's packet_mode) of a packet channel. */
#define ZVI_PKT_FLAGS_SHAPING 0x0Fu        /* bits 3-0: the transmit shaping type */
#define ZVI_PKT_FLAGS_FMU_CHANNEL 0x10u    /* bit 4: an FMU channel (channel mode 1) */
#define ZVI_PKT_FLAGS_SHAPING_GROUP 0x20u  /* bit 5: transmits over an FMU shaping group (FMU mode 3) */
#define ZVI_PKT_FLAGS_CES_SHAPING 0x20000u /* bit 17: CES-shaped (Ethernet transmit channels) */
#define ZVI_PKT_FMU_MODE_SHAPING_GROUP 3u

/* Packet transmit shaping types. */
#define ZVI_PKT_SHAPING_WFQ 0u
#define ZVI_PKT_SHAPING_RATE 1u
#define ZVI_PKT_SHAPING_RATE_BURST 2u
#define ZVI_PKT_SHAPING_CIR_EIR 3u
#define ZVI_PKT_SHAPING_EQOS 4u
#define ZVI_PKT_SHAPING_NONE 255u

/* Shaping parameter words. */
#define ZVI_SHP_WEIGHT 0u
#define ZVI_SHP_WEIGHT_FRACTION 1u
#define ZVI_SHP_RATE 0u
#define ZVI_SHP_SECOND_RATE 1u
#define ZVI_SHP_BURST 2u
#define ZVI_SHP_EXCESS_RATE 3u
#define ZVI_SHP_NEGATIVE 4u
#define ZVI_SHP_EXCESS_BURST 5u
#define ZVI_SHP_EXCESS_IDS 6u /* byte 0: the excess part's wheel id, byte 1: its TQ */
#define ZVI_SHP_WORDS 8u

/* PSU transmit-disable codes. */
#define ZVI_PSU_TX_DISABLE_ATM 16u
#define ZVI_PSU_TX_DISABLE_ENET 17u       /* Ethernet disable, modify, delete */
#define ZVI_PSU_TX_DISABLE_HDLC 18u       /* HDLC, FR delete, MLPPP link delete, EFM bonding */
#define ZVI_PSU_TX_DISABLE_FR 23u
#define ZVI_PSU_TX_DISABLE_HIER 24u       /* Ethernet and HDLC on hierarchical-flow devices */
#define ZVI_PSU_TX_DISABLE_MFR_FR 27u     /* Frame Relay on an MFR bundle */

#ifdef __cplusplus
#include "zvl_access.h"

namespace zvi::hspi {

/* RCPT entry (64 bytes). */
struct RcptControl : zvl::Reg<RcptControl, 12> { /* control word (RW) */
    static constexpr Field valid{30, 2};         /* 3 at commit */
    static constexpr Field pool_bus_high{26, 2}; /* the receive pool's bus */
    static constexpr Field mode{22, 1};          /* a device mode */
    static constexpr Field iw{20, 1};            /* interworking */
    static constexpr Field option4{15, 1};       /* the device's receive option 4 */
    static constexpr Field type3{16, 1};         /* an Ethernet (type 3) receive */
    static constexpr Field filter{11, 4};        /* filter bits */
    static constexpr Field pool_bus_low{2, 2};   /* the receive pool's bus again */
    static constexpr Field mem_bus{0, 2};        /* memory bus of virtual bus 15 */
};
static_assert(RcptControl::pack(RcptControl::valid(3), RcptControl::pool_bus_high(1), RcptControl::pool_bus_low(1),
                                RcptControl::mem_bus(2)) == 0xC4000006u);
struct RcptBlock : zvl::Reg<RcptBlock, 16> {     /* byte 16: block size >> 8 (RW) */
    static constexpr Field block{24, 8};
};
struct RcptWord20 : zvl::Reg<RcptWord20, 20> {   /* u16 at 20, bytes 22 and 23 (RW) */
    static constexpr Field limit{16, 16};        /* buffer size, at least 64 */
    static constexpr Field adjunct{8, 8};        /* low byte of the adjunct offset */
    static constexpr Field byte23{0, 8};
    static constexpr Field flag{7, 1};           /* channel flag */
    static constexpr Field option{6, 1};         /* interrupt mode */
    static constexpr Field timestamp{5, 1};      /* receive time stamps */
    static constexpr Field stats{3, 1};          /* statistics */
    static constexpr Field port_bit{2, 1};       /* a port-record bit */
    static constexpr Field node_class{0, 2};     /* the queue node's class */
};
static_assert(RcptWord20::pack(RcptWord20::limit(64), RcptWord20::adjunct(0x40), RcptWord20::flag(1),
                               RcptWord20::node_class(2)) == 0x00404082u);
struct RcptMacHigh : zvl::Reg<RcptMacHigh, 24> {}; /* MAC bytes 0-3 */
struct RcptMacLow : zvl::Reg<RcptMacLow, 28> {};   /* MAC bytes 4-5 in bits 31-16 */
struct RcptHash : zvl::Reg<RcptHash, 32> {};       /* hash table address | 0xB, or 0 */
struct RcptWord36 : zvl::Reg<RcptWord36, 36> {     /* (RW) */
    static constexpr Field fifo_slot{24, 8};     /* the receive FIFO slot */
    static constexpr Field phy{0, 16};           /* PHY index */
};

/* TCPT entry (32 bytes). */
struct TcptStatus : zvl::Reg<TcptStatus, 8> {    /* u16 at 8, written by the firmware (RW) */
    static constexpr Field status{16, 16};
    static constexpr Field stopped{17, 1};       /* transmission stopped */
};
static_assert(TcptStatus::pack(TcptStatus::stopped(1)) == 0x00020000u);
struct TcptControl : zvl::Reg<TcptControl, 20> { /* u16 at 20 (RW) */
    static constexpr Field control{16, 16};
    static constexpr Field device{24, 8};        /* a device value */
    static constexpr Field flow7{23, 1};         /* flow marks */
    static constexpr Field option{22, 1};        /* low bit of the transmit option */
    static constexpr Field flow4{20, 1};
    static constexpr Field stats{19, 1};         /* transmit statistics */
    static constexpr Field node_class{16, 2};    /* the queue node's class */
};
static_assert(TcptControl::pack(TcptControl::option(1), TcptControl::stats(1), TcptControl::node_class(3)) ==
              0x004B0000u);
struct TcptBase : zvl::Reg<TcptBase, 24> {};     /* fast-flow BD base, 0xFFFFFFFF or 0 */

} // namespace zvi::hspi
#endif

#endif
