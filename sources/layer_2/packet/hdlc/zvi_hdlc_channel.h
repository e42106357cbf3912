/*
 * HDLC channels (type 21): HDLC, PPP and POS frames of one device PHY.
 *
 *   ZV_ChannelCreate --HDLC family--> ZVI_PktChannelCreate --> ZVI_HdlcChannelCreate
 *   ZV_ChannelEnable --> ZVI_PktChannelEnable (transmit; receive channels run from their create)
 *   ZV_ChannelDisable / Modify / Move / Delete / status --> ZVI_HdlcChannelDisable,
 *                     ZVI_HdlcChannelModify, ZVI_HdlcChannelMove, ZVI_HdlcChannelDelete,
 *                     ZVI_HdlcChannelIsDisabled
 *
 * A device has at most one receive channel, on the HDLC RCPT entry of its
 * PHY. Its transmit channels by flow mode: 0 one channel on the device's
 * global TCPT entry (enabled at create), 1 one FTD per channel (or, on a
 * shared-FTD device, slot q of the device's 8-FTD block per transmit queue
 * q), 2 and 3 the FMU flows; over an L2 shaping group the FMU's mixed flow.
 *
 * The channel record (core/zvi_channel.h) as HDLC channels use it:
 *   state         bit 0 created, bit 1 enabled, bit 3 the channel owns the
 *                 device's entry (its receive entry or global TCPT entry),
 *                 bits 25-8 the device's port, bits 31-26 the port group
 *   mode_word     (IW << 11) | (interrupt << 1) | mode bit | (class byte << 8)
 *                 | (bus byte << 4) | (pool byte << 6), receive: | interface << 10
 *   queue_index   transmit: the index in the port group's channel range; receive: the PHY
 *   ftd_set[PKT]  the FTD (0xFFFFFFFF: the device's global TCPT entry) and extension
 *   packet_mode   bits 3-0 the shaping type; FMU channel bits
 *   wheel_id, tx_queue, shaping_group, shaping_pkt
 * and its context (ZVI_hdlc_channel) in the protocol area.
 *
 * Invariants:
 *  1. A failed create gives back everything it took and clears what it
 *     stored in the device (its receive or transmit channel, a shared-FTD
 *     queue bit); the generic create frees the channel record.
 *  2. A channel's descriptor chain goes back to its FIFOs only through the
 *     checked walk of layer_2/packet/core/zvi_bd_walk.h.
 *  3. Every entry written is the channel's own: its FTD, its device's
 *     global TCPT entry or receive entry in the channel's port group.
 *
 * Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_HDLC_CHANNEL_H
#define ZVI_HDLC_CHANNEL_H

#include <stdint.h>

#include "core/zvi_channel.h"
#include "core/zvi_channel_host.h"
#include "core/zvi_family.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "zdrv_serial.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_qnode_record;

/* State-word bit 3: the channel owns its device's entry. */
#define ZVI_HDLC_CH_OWNS_ENTRY 0x8u

/* The HDLC context of a channel, in the record's protocol area. */
typedef struct ZVI_hdlc_channel {
    ZVI_channel_host host;  /* host.tx.ring: a host-mode transmit channel's ring */
    ZVI_fmu_channel fmu;    /* fast and hierarchical transmit channels */
    ZV_U32 descriptor;      /* chip address: the interworking descriptor, or the transmit ring's first; 0 none */
    ZV_U16 rx_limit;        /* receive limit */
    ZV_U8 fifo;             /* the queue node's FIFO (interworking) */
} ZVI_hdlc_channel;

#ifdef __cplusplus
static_assert(sizeof(ZVI_hdlc_channel) <= sizeof(ZV_U32) * ZVI_CHANNEL_PROTOCOL_WORDS,
              "the HDLC context fits the protocol area");
static_assert(offsetof(ZVI_hdlc_channel, host) == 0, "host send reads the head first");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVI_hdlc_channel) == 60, "ZVI_hdlc_channel on a 32-bit host");
#endif
#endif

static inline ZVI_hdlc_channel *ZVI_HdlcChannelContext(ZVI_channel_record *record)
{
    return (ZVI_hdlc_channel *)(void *)record->protocol;
}

/* ZV_ChannelCreate of an HDLC channel on a device (class 4, or class 24
   subtype 10) or over an L2 shaping group (class 42): direction 0 receive,
   1 transmit; `kind` and `node` are the queue node's; the last four are
   the multilink link set-up's (direct descriptor ring and its two
   arguments, link value), 0 otherwise. *channel gets the handle as soon as
   the record is taken.
   @return ZV_ERR_ZDRV, ZV_ERR_CONFIG, ZV_ERR_HANDLE, ZV_ERR_BAD_SHAPING_TYPE,
           ZV_ERR_QNODE, ZV_ERR_DEVICE, ZV_ERR_NOT_IW_CHANNEL,
           ZV_ERR_HDLC_CH_ALREADY_INITIALIZED, ZV_ERR_BAD_TRANSMIT_QUEUE (a
           shared-FTD queue above 7), ZV_ERR_CH_ALREADY_CREATED, ZV_ERR_FTD,
           ZV_ERR_HDLC_BAD_FLOWMODE, ZV_ERR_ZMM_FIFO_GET
   @return the failures of the services called (invariant 1 holds) */
ZV_status ZVI_HdlcChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_U32 kind,
                                struct ZVI_qnode_record *node, ZV_U16 direction, ZV_U16 type, const ZV_ch_hdlc *config,
                                ZV_U32 direct_ring, ZV_U32 direct_a, ZV_U32 direct_b, ZV_U16 link_value);

/* 1 when the channel is disabled; 0 when its entry (*ftd gets the FTD) or
   extension (*extension) still runs, and without the registry. */
ZV_U32 ZVI_HdlcChannelIsDisabled(ZV_handle channel, ZVI_channel_record *record, ZV_U32 *ftd, ZV_U32 *extension);

/* Transmit channels only.
   @return ZV_ERR_PKT_RX_DISABLE_NOT_ALLOWED for a receive channel
   @return ZV_ERR_HANDLE without the record
   @return ZV_ERR_CH_NOT_DISABLED when the firmware does not stop a
           flow-mode-0 channel within 5,000 polls of 1 us (still enabled)
   @return ZV_ERR_CH_ALREADY_DISABLED (after the request was written) when
           the channel's entry was not running
   @return the FMU's, the flush's and the PSU disable's failures */
ZV_status ZVI_HdlcChannelDisable(ZV_handle channel);

/* Command bits ZV_CH_HDLC_MOD_*, configuration ZV_ch_hdlc.
   @return ZV_ERR_CH_MOD_INVALID_COMMAND for transmit bits on a receive
           channel or one without FTD
   @return ZV_ERR_CONFIG without configuration
   @return ZV_ERR_BAD_TRANSMIT_QUEUE for a transmit queue at or past a
           hierarchical device's FIFOs per shaping group (8), or past the
           eight queue types otherwise; the channel is left as it was
   @return ZV_ERR_CH_NOT_DISABLED when the forced disable does not stop it
   @return ZV_ERR_FTD when no new FTD is free (old FTD and shaping kept)
   @return ZV_ERR_ZDRV (an enabled hierarchical channel), ZV_ERR_BAD_SHAPING_TYPE,
           ZV_ERR_UNIMPLEMENTED (flow mode 0), ZV_ERR_NULL_PTR, the services' */
ZV_status ZVI_HdlcChannelModify(ZV_handle channel, ZVI_channel_record *record, ZV_U32 command, const ZV_ch_hdlc *config);

/* A hierarchical transmit channel to another software-mode L2 shaping group.
   @return ZV_ERR_HANDLE, ZV_ERR_DEVICE, ZV_ERR_UNIMPLEMENTED, ZV_ERR_CH_NOT_DISABLED */
ZV_status ZVI_HdlcChannelMove(ZV_handle group, ZV_handle channel, ZVI_channel_record *record);

/* The channel's chip resources (direction non-zero: transmit); the
   multilink link delete passes its direct ring's arguments. The generic
   delete frees the record afterwards.
   @return ZV_ERR_ZDRV (no entry, a refused descriptor chain), ZV_ERR_MODE
           (an interworking chain without start), ZV_ERR_CH_NOT_DISABLED, the
           services' */
/* Driver release, while the channel records stand: the host rings of the
   HDLC channels still open (a receive channel's ring, a flow-mode-0
   transmit channel's ring), which only their records point to. */
void ZVI_HdlcChannelsRelease(ZV_U32 chip);
ZV_status ZVI_HdlcChannelDelete(ZVI_channel_record *record, ZV_U16 direction, ZV_U16 type, ZV_U32 chip,
                                ZV_U32 direct_ring, ZV_U32 direct_a, ZV_U32 direct_b);

/* The L2IWT entry of an HDLC receive channel, the one of its PHY in its
   port group's block, and (rcpt non-NULL) its receive entry, which an
   interworking binding writes as the entry's auxiliary entry.
   @return ZV_ERR_PROTOCOL for a receive channel with no entry of its PHY
           there (high-speed POS and multilink PPP bundle channels)
   @return ZV_ERR_ZDRV when the group's tables do not hold the PHY */
ZV_status ZVI_HdlcRxChannelL2iwt(ZV_U32 chip, const ZVI_channel_record *record, uintptr_t *entry, uintptr_t *rcpt);

/* An interworking receive binding's words in the channel's receive entry.
   Join: the buffer size, the receive limit and the queue node's FIFO; a
   member link of a multilink PPP bundle also gives the bundle the buffer
   size's high byte. Leave: the receive limit cleared.
   @return the failures of ZVI_HdlcRxChannelL2iwt, ZV_ERR_HANDLE without
           the record */
ZV_status ZVI_HdlcRxChannelIwBind(ZV_handle channel, ZV_U32 join, ZV_U16 buffer_size, ZV_U32 fifo);

/* The HDLC channel family of the packet row. */
extern const ZVI_channel_family ZVI_HdlcChannelFamily;

#ifdef __cplusplus
}

#include "zvl_reg.h"

/* The words of an HDLC transmit entry (an FTD, or a device's global TCPT
   entry) this side writes (big-endian). */
namespace zvi::hdlc_tx {
constexpr uint32_t kControlHalf = 0x06; /* u16: the control halfword (0x80 alone on a flow-mode-0 create) (RW) */
struct Control : zvl::Reg<Control, 0x04> {    /* (RW) */
    static constexpr Field direct{8, 1};      /* u16 at 6 bit 8: cleared for a direct-ring member link */
    static constexpr Field enabled{7, 1};     /* u16 at 6 bit 7: the entry runs */
};
struct Channel : zvl::Reg<Channel, 0x10> {    /* (RW) */
    static constexpr Field phy{16, 16};       /* flow mode 0: the PHY */
};
struct Head : zvl::Reg<Head, 0x18> {};        /* 0xFFFFFFFF; over a group: the descriptor (RW) */
struct Group : zvl::Reg<Group, 0x1C> {        /* 0; over a group: FIFO << 10 and 0 (RW) */
    static constexpr Field fifo{16, 16};      /* u16 at 0x1C */
    static constexpr Field mixed_bit7{23, 1}; /* byte 0x1C bit 7 */
    static constexpr Field stop{3, 1};        /* u16 at 0x1E bit 3: a hierarchical channel's stop request */
};
struct Flags : zvl::Reg<Flags, 0x20> {        /* (RW) */
    static constexpr Field iw{22, 1};         /* IW mode */
    static constexpr Field device{20, 2};     /* the device byte */
    static constexpr Field not_fixed{16, 1};  /* bit 16 */
    static constexpr Field fifo{12, 4};       /* the FIFO */
    static constexpr Field direct{11, 1};     /* a member link's direct ring */
};
struct Word9 : zvl::Reg<Word9, 0x24> {        /* 0; mixed FTD: the second half's words (RW) */
    static constexpr Field second_enabled{7, 1}; /* u16 at 0x26 bit 7 */
};
struct Ring : zvl::Reg<Ring, 0x28> {};        /* chip address of the transmit descriptor (RW) */
struct Word11 : zvl::Reg<Word11, 0x2C> {};
struct Mode : zvl::Reg<Mode, 0x30> {          /* (RW) */
    static constexpr Field half{16, 16};      /* the mode halfword */
    static constexpr Field stop{23, 1};       /* bit 7: a disable request */
    static constexpr Field intmode{22, 1};    /* bit 6 */
    static constexpr Field link{0, 16};       /* u16 at 0x32: a member link's value */
};
struct Word13 : zvl::Reg<Word13, 0x34> {};
struct Word14 : zvl::Reg<Word14, 0x38> {};
struct Word15 : zvl::Reg<Word15, 0x3C> {};
} // namespace zvi::hdlc_tx

/* The HDLC RCPT entry of a PHY (64 bytes, big-endian). */
namespace zvi::hdlc_rx {
struct Word0 : zvl::Reg<Word0, 0x00> {};      /* 0xFFFFFFFF at create */
struct Word1 : zvl::Reg<Word1, 0x04> {};
struct Flags : zvl::Reg<Flags, 0x08> {};      /* bit 31 | IW << 22 | device byte << 20 | bus | pool << 2 */
struct Word3 : zvl::Reg<Word3, 0x0C> {};
struct Word5 : zvl::Reg<Word5, 0x14> {};
struct Word6 : zvl::Reg<Word6, 0x18> {};
struct Values : zvl::Reg<Values, 0x1C> {      /* receive table values 1 and 2 (RW) */
    static constexpr Field first{16, 16};
    static constexpr Field second{0, 16};
};
struct Value3 : zvl::Reg<Value3, 0x20> {      /* (RW) */
    static constexpr Field third{16, 16};
};
struct Mode : zvl::Reg<Mode, 0x24> {          /* the mode halfword, then the receive limit (RW) */
    static constexpr Field half{16, 16};
    static constexpr Field iw_fifo{28, 4};    /* bits 15-12 of the mode halfword: a binding's queue FIFO */
    static constexpr Field intmode{22, 1};    /* bit 6 of the mode halfword */
    static constexpr Field limit{0, 16};      /* the receive limit; 0 while an IW channel is unbound */
};
struct Channel : zvl::Reg<Channel, 0x28> {    /* (RW) */
    static constexpr Field iw_buffer{16, 16}; /* u16 at 0x28: a binding's buffer size */
    static constexpr Field none{0, 16};       /* u16 at 0x2A: 4 while the PHY has no channel */
};
struct Buffer : zvl::Reg<Buffer, 0x38> {      /* (RW) */
    static constexpr Field size{16, 16};      /* the host node's buffer size */
};
struct Ring : zvl::Reg<Ring, 0x3C> {};        /* chip address of the first receive descriptor (RW) */
} // namespace zvi::hdlc_rx

#endif

#endif
