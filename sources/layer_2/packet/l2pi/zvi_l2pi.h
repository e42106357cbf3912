/*
 * The L2PI: the firmware's layer-2 packet interface, per-PHY tables in chip
 * memory through which the packet engines receive frames from and transmit
 * frames to Ethernet devices (fast and hierarchical), multi-class class
 * devices and G.999 streams, high-speed POS devices and the XGI ports'
 * 10-gigabit long-packet path. A chip uses it when its capability 85 is
 * non-zero (ZVI_L2piUsed); otherwise the HSPI tables (hspi/zvi_hspi.h) serve.
 *
 * Tables of a port group (ZVI_port_group), each entry aligned to its size;
 * k is the thread-arbiter resource base offset from the caller's base:
 *
 *   k   table                entry   bus              cleared
 *   0   QAT                  32      virtual bus 23   no
 *   1   TCPT                 32      tables bus       no
 *   3   RCPT                 64      tables bus       no
 *   4   L2IWT                16      tables bus       yes
 *   5   host queue           32      tables bus       no    (bus number in bits 2-0)
 *   6   receive statistics   32      statistics bus   yes
 *   7   transmit statistics  16      statistics bus   yes
 *   11  G.999 RSPT            8      virtual bus 50   yes
 *   15  G.999 TSPT           32      virtual bus 50   yes
 *   23  G.999 statistics     16      virtual bus 51   yes
 *
 * Invariants:
 *  1. No entry is written through a table the group does not have, or
 *     beyond the entries it was laid out for (ZV_ERR_PHY).
 *  2. Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_L2PI_H
#define ZVI_L2PI_H

#include <stdint.h>

#include "core/zvi_capability.h"
#include "core/zvi_packet_tables.h"
#include "core/system/zvi_enet_packet.h"
#include "core/zvi_port_group.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_qnode_record;
struct ZVI_alloc_context;

#define ZVI_L2PI_FEATURE_LARGE_BUFFERS 214u /* receive buffers of 192 bytes and more */
#define ZVI_L2PI_LONG_PKT_FIFO_FIRST 40u
#define ZVI_L2PI_LONG_PKT_FIFO_LAST 47u
#define ZVI_L2PI_LONG_PKT_VBUS 49u
#define ZVI_L2PI_LONG_PKT_PORTS 2u          /* XGI ports 36 and 37 */
#define ZVI_L2PI_LONG_PKT_OWNER 35u         /* owner code of the long-packet FIFOs */
#define ZVI_L2PI_LONG_PKT_TGU_KIND 4u
#define ZVI_L2PI_LONG_PKT_ENTRY 114u        /* program-counter entry of the long-packet thread */

/* Resource base offsets of the tables. */
enum {
    ZVI_L2PI_TA_QAT = 0,
    ZVI_L2PI_TA_TCPT = 1,
    ZVI_L2PI_TA_RCPT = 3,
    ZVI_L2PI_TA_L2IWT = 4,
    ZVI_L2PI_TA_HOST_QUEUE = 5,
    ZVI_L2PI_TA_RX_STATS = 6,
    ZVI_L2PI_TA_TX_STATS = 7,
    ZVI_L2PI_TA_RSPT = 11,
    ZVI_L2PI_TA_TSPT = 15,
    ZVI_L2PI_TA_G999_STATS = 23
};

#define ZVI_L2PI_TCPT_BYTES 32u
#define ZVI_L2PI_L2IWT_BYTES 16u
#define ZVI_L2PI_RX_STATS_BYTES 32u
#define ZVI_L2PI_TX_STATS_BYTES 16u
#define ZVI_L2PI_TSPT_BYTES 32u
#define ZVI_L2PI_RSPT_BYTES 8u
#define ZVI_L2PI_G999_STATS_BYTES 16u
#define ZVI_L2PI_QAT_BYTES 32u
#define ZVI_L2PI_QAT_VBUS 23u
#define ZVI_L2PI_G999_VBUS 50u
#define ZVI_L2PI_G999_STATS_VBUS 51u

/* ZVI_L2piUsed and ZVI_L2PI_CAPABILITY, whether the chip uses the L2PI:
   core/zvi_capability.h. */

/* Lays out the group's tables: with n receive PHYs RCPT, host queue,
   receive statistics and L2IWT; with t transmit PHYs TCPT and transmit
   statistics; with the QAT flag and a non-zero transmit-channel count of the
   group the QAT; with the G.999 flag and t > 0 TSPT, RSPT and G.999
   statistics. Each table's address goes to resource base ta_base + k right
   after it is taken; the first failure is returned, the tables taken before
   it stay.
   @return ZV_ERR_ZDRV without the chip's memory map or TA record
   @return the table's allocation error (see the table above) */
ZV_status ZVI_L2piPortCommit(ZV_U32 chip, ZVI_port_group *group, ZV_U32 tables_vbus, ZV_U32 stats_vbus, ZV_U32 t,
                             ZV_U32 n, ZV_U32 ta_base, ZV_U32 qat_flag, ZV_U32 g999_flag);

/* Clears the TCPT entry of the device's PHY: device types 3, 60 and 61 in
   port group 10 at the PHY of ZVI_HwEnetPhyIndexGet; type 4 in the group its
   handle's subtype names, at its record's PHY.
   @return ZV_ERR_ZDRV for another type; ZV_ERR_PHY (invariant 1) */
ZV_status ZVI_L2piTcptCreate(struct ZVI_device_record *device);

/* The CFU transmit user-data word of a device (class_device: the class's,
   NULL for others), handed to the serial arbiter:
     7-0 PHY, 11-9 long-packet FIFO & 7, 13-12 v2, 14 v1 & 1, 15 v3 & 1,
     16 FMU kind 6, 17 FMU kind 7, 19 PB path off or long packets,
     31-20 the FMU index.
   A main Ethernet device of a multi-class port is skipped (ZV_OK).
   @return ZV_ERR_ZDRV for a device type other than 3, 4, 60, 61, an FMU kind
           other than 5-7 (any for subtype 61), a long-packet FIFO outside
           40-47 or no long-packet record
   @return the PHY lookup's and the serial arbiter's failures */
ZV_status ZVI_L2piTxStatusSet(struct ZVI_device_record *device, ZV_U32 v1, ZV_U32 v2, ZV_U32 v3,
                              struct ZVI_device_record *class_device);
/* The word itself, for a device whose checks passed. */
ZV_U32 ZVI_L2piTxStatusWord(const struct ZVI_device_record *device, ZV_U32 phy, ZV_U32 long_pkt_fifo, ZV_U32 v1,
                            ZV_U32 v2, ZV_U32 v3);

/* The CFU receive user-data word's buffer field: (buffer size - 1) / 64 << 16.
   @return ZV_ERR_IW_QNODE_POOL_ADJUNCT_OFFSET_INCOMPATIBLE for a size that is
           0 or not a multiple of 64, or of 192 and more without feature 214 */
ZV_status ZVI_L2piRxBufferCheck(ZV_U32 chip, ZV_U32 buffer_size, ZV_U32 *field);

/* A G.999 stream's TSPT entry: ZVI_l2pi_stream (core/system/zvi_enet_packet.h). */
/* Writes the 32-byte TSPT entry of the stream's PHY.
   @return ZV_ERR_PHY (invariant 1) */
ZV_status ZVI_L2piG999SetTspt(ZV_U32 chip, ZVI_port_group *group, ZV_U32 phy, const ZVI_l2pi_stream *stream);
/* The TCI of a stream id: 0x2000 | (id & 3) << 8 | (id >> 2) & 0xFF. */
ZV_U16 ZVI_L2piG999Tci(ZV_U32 id);
/* The transmit credit of a fragment size: m x f, m = 4, 2 or 1 by the
   fragment's 64-byte blocks (type 2: 192). */
ZV_U32 ZVI_L2piG999Credit(ZV_U32 type, ZV_U32 fragment);

/* Fills one host-queue entry: id at 4, the bus bits at 6, the BD address at
   8, the rest 0. ZV_OK; ZV_ERR_PHY for a NULL entry. */
ZV_status ZVI_L2piHostQueueSet(uintptr_t entry, ZV_U16 id, ZV_U32 bd, ZV_U16 bus_bits);

/* The RCPT filter nibble of a device's two filter modes (0, 0x80, 0xA0 and
   + 0, 0x40, 0x50).
   @return ZV_ERR_ENET_BAD_FILTERMODE for a mode above 2 */
ZV_status ZVI_L2piFilterModes(ZV_U32 first, ZV_U32 second, ZV_U32 *modes);

/* An Ethernet device's RCPT parameters: MAC bytes 0-3, bytes 4-5 (byte 4 in
   bits 15-8), the filter nibble of its filter options 1 and 2, and its
   receive hash table's address (virtual bus 21) | 0xB (0 without one).
   @return ZV_ERR_ENET_BAD_FILTERMODE */
ZV_status ZVI_EnetRcptParamsGet(const struct ZVI_device_record *device, ZV_U32 *mac_high, ZV_U32 *mac_low,
                                ZV_U32 *modes, ZV_U32 *table_word);
/* Rewrites the MAC words, the filter nibble (the low nibble of byte 27
   kept) and the filter table word of the device's RCPT entry; a device of
   another subtype than 10 gets zeros.
   @return ZV_ERR_PHY without the entry; ZV_ERR_ENET_BAD_FILTERMODE; the PHY lookup's */
ZV_status ZVI_L2piRcptUpdate(ZV_handle handle, struct ZVI_device_record *device);

/* Resource allocation of the 10-gigabit long packets (the packet row's
   long_pkt_fifos and long_pkt_tgu positions): a FIFO from 40 upward on the
   memory bus of virtual bus 49 and a TGU for each enabled XGI port.
   @return ZV_ERR_BAD_BUS_NUMBER, ZV_ERR_INSUFFICIENT_FIFOS,
           ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS, ZV_ERR_ALLOCATION, ZV_ERR_ZDRV;
           the registry's and the hardware's failures */
ZV_status ZVI_FifoAlloc10GLongPkt(struct ZVI_alloc_context *a);
ZV_status ZVI_TguAlloc10GLongPkt(struct ZVI_alloc_context *a, ZV_U32 phase);

/* ORs the device's PHY into its port's long-packet TGU's parameter word and
   rewrites the TGU's third control register.
   @return ZV_ERR_ZDRV for a device off the XGI ports or without a TGU record;
           the registry's and ZVI_TguSetTcr3's failures */
ZV_status ZVI_10GLongPktUpdatePhynum(struct ZVI_device_record *device);

/* ---- receive side (zvi_l2pi_rx.cpp) ---- */

/* The CFU receive user-data word of a device for its receive channel over
   `node` (kinds 2, 14, 15): PHY and pool id, buffer field, node mode (kind
   14), PCE work-around, receive option, flag (bit 24), receive statistics,
   interworking background, second flag (bit 27), the device's kind bits;
   G.999 devices masked with 0x2FEFFFFF and given their length and
   encapsulation bits. A class device keeps it in its record (rx_ud_word);
   any other device hands it to the serial arbiter.
   @return ZV_ERR_IW_QNODE_POOL_ADJUNCT_OFFSET_INCOMPATIBLE (buffer size),
           ZV_ERR_ZDRV (another node kind, no record); the serial arbiter's */
ZV_status ZVI_L2piRxStatusSet(ZV_U32 chip, ZV_handle handle, struct ZVI_device_record *device,
                              const struct ZVI_qnode_record *node, ZV_U32 flag, ZV_U32 subtype10, ZV_U32 second);

/* The receive side of a device's PHY: the receive user-data word (not for a
   bonding group device, class 24 subtype 18), the RCPT entry (pool id x 4,
   PHY, rx_limit, MAC words and filters of a subtype-10 Ethernet device,
   smallest buffer / 64, filter modes | adjunct | caller_flag << 2, filter
   table word, rx_value32) and, for node kinds 2 and 15, a BD of the node's
   free-buffer FIFO in the host-queue entry (*bd gets its offset; 0 for other
   kinds). Nothing is kept when it fails after taking the BD: the BD goes
   back to its FIFO.
   @return ZV_ERR_QNODE for another node kind or no pool; ZV_ERR_PHY without
           the entries; ZV_ERR_ZMM_FIFO_GET for an empty FIFO; the receive
           word's and the RCPT parameters' failures */
ZV_status ZVI_L2piRxChannelCreate(ZV_U32 chip, ZV_handle handle, struct ZVI_device_record *device,
                                  const struct ZVI_qnode_record *node, ZVI_port_group *group, ZV_U32 phy,
                                  ZV_U32 flag, ZV_U32 caller_flag, ZV_U16 host_queue_id, ZV_U16 rx_limit,
                                  ZV_U32 *bd, ZV_U32 rx_value32, ZV_U32 second);

/* The G.999 RSPT entry of a class's PHY: word 0 the class's receive
   user-data word (stream type 1), 0x00A00001 (type 2), unchanged (type 3);
   type 2 sets byte 4 bits 2 and 3 from its ATM bytes; byte 5 the type.
   @return ZV_ERR_PHY without the entry; ZV_ERR_ZDRV for no class record */
ZV_status ZVI_L2piG999SetRspt(ZV_U32 chip, ZV_U32 phy, const struct ZVI_device_record *class_device);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::l2pi {

/* TSPT entry words (32 bytes). */
struct TsptType : zvl::Reg<TsptType, 0> {       /* (RW) */
    static constexpr Field enet_encap{31, 1};
    static constexpr Field length{30, 1};
    static constexpr Field type3{28, 1};
    static constexpr Field type{16, 8};
};
static_assert(TsptType::pack(TsptType::enet_encap(1), TsptType::type(2)) == 0x80020000u);
struct TsptTci : zvl::Reg<TsptTci, 16> {        /* (RW) */
    static constexpr Field tpid{16, 16};        /* 0x8100 */
    static constexpr Field tci{0, 16};
};
struct TsptCredit : zvl::Reg<TsptCredit, 20> {  /* (RW) */
    static constexpr Field credit{0, 16};
};
struct TsptFragment : zvl::Reg<TsptFragment, 24> {}; /* fragment size */
struct TsptAtm : zvl::Reg<TsptAtm, 28> {};           /* stream-type-2 word */

/* RCPT entry words the device parameters rewrite (64 bytes). */
struct RcptMacHigh : zvl::Reg<RcptMacHigh, 20> {}; /* MAC bytes 0-3 */
struct RcptWord24 : zvl::Reg<RcptWord24, 24> {     /* (RW) */
    static constexpr Field mac_low{16, 16};      /* MAC bytes 4-5 */
    static constexpr Field buffer{8, 8};         /* smallest buffer size / 64 */
    static constexpr Field filter{4, 4};         /* filter modes */
    static constexpr Field low{0, 4};            /* adjunct byte and flag */
};
struct RcptFilterTable : zvl::Reg<RcptFilterTable, 28> {};

/* Host-queue entry (32 bytes). */
struct HostQueueWord4 : zvl::Reg<HostQueueWord4, 4> { /* (RW) */
    static constexpr Field id{16, 16};
    static constexpr Field bus_bits{0, 16};
};
struct HostQueueBd : zvl::Reg<HostQueueBd, 8> {};

/* RCPT entry words the receive channel create writes. */
struct RcptPool : zvl::Reg<RcptPool, 8> {        /* (RW) */
    static constexpr Field pool{16, 16};         /* pool id x 4 */
};
struct RcptPhy : zvl::Reg<RcptPhy, 16> {         /* (RW) */
    static constexpr Field phy{16, 16};
    static constexpr Field limit{0, 16};         /* the receive limit */
};
struct RcptValue : zvl::Reg<RcptValue, 60> {};   /* the caller's 32-bit receive value */

/* G.999 RSPT entry (8 bytes). */
struct RsptWord : zvl::Reg<RsptWord, 0> {};      /* the stream's receive word */
struct RsptType : zvl::Reg<RsptType, 4> {        /* (RW) */
    static constexpr Field atm1{26, 1};          /* byte 4 bit 2 */
    static constexpr Field atm2{27, 1};          /* byte 4 bit 3 */
    static constexpr Field type{16, 8};          /* byte 5 */
};
static_assert(RsptType::pack(RsptType::atm2(1), RsptType::type(2)) == 0x08020000u);


} // namespace zvi::l2pi
#endif

#endif
