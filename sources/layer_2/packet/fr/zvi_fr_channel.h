/*
 * Frame Relay channels (type 27): one DLCI of a Frame Relay device.
 *
 *   ZV_ChannelCreate --Frame Relay family--> ZVI_FrChannelCreate
 *   ZV_ChannelEnable --> ZVI_PktChannelEnable (transmit: the PSU enable;
 *                    receive: ZVI_FrChannelEnable)
 *   ZV_ChannelDisable / Modify / Delete / status --> ZVI_FrChannelDisable,
 *                    ZVI_FrChannelModify, ZVI_FrChannelDelete, ZVI_FrChannelIsDisabled
 *   ZV_ChannelStatistics --> ZVI_FrChannelStatistics (a flow aggregation's:
 *                    ZVI_FrTxFlowL2Statistics)
 *
 * A receive channel owns the 32-byte entry of its channel index in its port
 * group's FR RCPT and the device's DLCI lookup entry of its DLCI (direct:
 * the u16 of its DLCI in the device's table; single channel: the low half of
 * word 0x04 of the device's RGPT entry; hash: the {DLCI, PHY} hash entry),
 * which holds the channel index while the channel is enabled. A transmit
 * channel owns an FTD whose words 0x18-0x37 are the Frame Relay ones.
 *
 *   receive:  created --ZVI_FrChannelEnable--> enabled (lookup = index)
 *             enabled --ZVI_FrChannelDisable: lookup off, receive-disable
 *             command, the firmware's bit 15 of entry word 0x08--> created
 *             created --ZVI_FrChannelDelete--> released
 *   transmit: created --PSU enable--> running (FTD bit 7 at 0x06)
 *             running --disable (request bit 7 at 0x30)--> stopped --delete--> released
 *
 * The channel record as Frame Relay channels use it: state (bit 0 created,
 * bit 1 enabled, bits 25-8 the device's port, bits 31-26 the port group),
 * mode_word, queue_index (the channel index in its port group), wheel_id,
 * tx_queue, packet_mode bits 3-0 (the shaping type), ftd_set[PKT]; and the
 * context below in the protocol area.
 *
 * Invariants:
 *  1. A failed create gives back everything it took (FTD, descriptors, the
 *     hash entry) and clears what it stored in the device (its receive
 *     channel); every configuration check runs before anything is taken.
 *  2. The lookup entry is written only inside the device's lookup: a DLCI
 *     outside a direct table's range is refused, also by the modify.
 *  3. Descriptor chains go back only through the checked walk.
 *
 * Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_FR_CHANNEL_H
#define ZVI_FR_CHANNEL_H

#include <stdint.h>

#include "core/zvi_channel.h"
#include "core/zvi_channel_host.h"
#include "core/zvi_family.h"
#include "zdrv_serial.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_npool;

/* The Frame Relay context of a channel, in the record's protocol area. */
typedef struct ZVI_fr_channel {
    ZVI_channel_host host;   /* host.tx: a host-mode transmit channel's chain (fr_tail, fbp_pool, fbp_fifo) */
    ZV_U32 dlci;             /* receive: the DLCI */
    uintptr_t lookup;        /* receive: host address of its u16 lookup entry (direct, single); 0 in hash mode */
    ZV_U32 rcpt_tail;        /* receive: chip address of its receive entry's last halfword */
    ZV_U32 rx_bd;            /* receive: chip address of the first receive descriptor; 0 none */
    ZV_U32 tx_bd;            /* transmit: chip address of the transmit descriptor */
    struct ZVI_npool *pool;  /* the queue node's buffer pool */
    ZV_U8 fifo;              /* the queue node's FIFO */
    ZV_U8 single;            /* receive: the channel of a single-channel device */
    ZV_U8 mfr;               /* the device is an MFR bundle */
    ZV_U8 ftd_count;         /* transmit: FTDs held (1) */
} ZVI_fr_channel;

#ifdef __cplusplus
static_assert(sizeof(ZVI_fr_channel) <= sizeof(ZV_U32) * ZVI_CHANNEL_PROTOCOL_WORDS,
              "the Frame Relay context fits the protocol area");
static_assert(offsetof(ZVI_fr_channel, host) == 0, "host send reads the head first");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVI_fr_channel) == 48, "ZVI_fr_channel on a 32-bit host");
#endif
#endif

static inline ZVI_fr_channel *ZVI_FrChannelContext(ZVI_channel_record *record)
{
    return (ZVI_fr_channel *)(void *)record->protocol;
}

/* ---- creation and the services interworking reads ---------------------------------- */

/* ZV_ChannelCreate of a Frame Relay channel on a device (class 4), a
   multichannel device (class 24 subtype 11) or an MFR bundle (class 24
   subtype 12); direction 0 receive, 1 transmit; type 27; config ZV_ch_fr.
   *channel gets the handle as soon as the record is taken.
   @return ZV_ERR_QNODE, ZV_ERR_DEVICE, ZV_ERR_CONFIG, ZV_ERR_HANDLE,
           ZV_ERR_FR_CH_ALREADY_INITIALIZED, ZV_ERR_FTD,
           ZV_ERR_FRCH_HEADER_TYPE_INVALID, ZV_ERR_FRCH_FRAGMENT_SIZE,
           ZV_ERR_FRCH_FRAGMENT_SIZE_TOO_LARGE, ZV_ERR_FRCH_OPMODE_INVALID,
           ZV_ERR_NOT_SUPPORTED_ANYMORE, ZV_ERR_FRCH_DLCI_OUT_OF_RANGE,
           ZV_ERR_UNIT_SIZE_NOT_64_ALIGNED, ZV_ERR_BAD_SHAPING_TYPE, ZV_ERR_ZDRV
   @return the failures of the services called (invariant 1 holds) */
ZV_status ZVI_FrChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction,
                              ZV_U32 type, void *config);

/* The traffic part of a transmit channel's FTD (create and modify):
   calendar wheel, transmit queue and the FTD population.
   @return ZV_ERR_BAD_SHAPING_TYPE (shaping types 1-3 on an MFR bundle),
           ZV_ERR_ZDRV (no queue), the wheel's, the queue check's and the
           population's failures */
ZV_status ZVI_FrChannelCreateTraffic(ZV_U32 chip, ZVI_channel_record *channel, uintptr_t ftd,
                                     struct ZVI_device_record *device, ZV_U32 sched, ZV_U32 max_sdu,
                                     const ZV_ch_fr *config);

/* The interworking gap byte (0x1D) of a receive channel's entry.
   @return ZV_ERR_CHANNEL without the record, ZV_ERR_NULL_PTR for a NULL
           RCPT base, ZV_ERR_ZDRV without the channel's entry */
ZV_status ZVI_FrRxChannelIwGapUpdate(ZV_handle channel, ZV_U8 gap, ZV_U32 ignored, uintptr_t rcpt);
/* The receive buffer size (u16 at 0x18) of the channel's device's RGPT entry.
   @return ZV_ERR_DEVICE when the channel's device has no record */
ZV_status ZVI_FrRxChannelRgptRbsUpdate(ZV_handle channel, ZV_U16 size);
/* The channel's 16-byte L2IWT entry and its port group's FR RCPT base (host
   addresses). @return ZV_ERR_ZDRV without the record or the tables */
ZV_status ZVI_FrRxChannelGetL2iwtPtr(ZV_handle channel, uintptr_t *entry, uintptr_t *rcpt);

/* Displays: an MFR channel's receive side through its module; nothing more. */
void ZVI_FrRxChannelDisplay(ZV_handle channel);
void ZVI_FrRcptDisplay(ZV_handle channel);
void ZVI_FrTcptDisplay(ZV_handle channel);
void ZVI_FrTxChannelDisplay(ZV_handle channel);

/* ---- life cycle -------------------------------------------------------------------------- */

/* Receive channels: the lookup entry takes the channel index.
   @return ZV_ERR_HANDLE, ZV_ERR_CH_ALREADY_ENABLED, ZV_ERR_ZDRV, the hash's */
ZV_status ZVI_FrChannelEnable(ZV_handle channel);
/* Both directions (transmit: no already-disabled error).
   @return ZV_ERR_HANDLE, ZV_ERR_CH_ALREADY_DISABLED, ZV_ERR_ZDRV (a device
           the receive-disable command cannot name)
   @return ZV_ERR_CH_NOT_DISABLED_BY_DPS when the firmware does not confirm a
           receive disable (100,001 polls of 10 us; the channel stays enabled)
   @return the host command's, the hash's and the PSU disable's failures */
ZV_status ZVI_FrChannelDisable(ZV_handle channel);
/* 1 disabled, 0 enabled (and without the registry). */
ZV_U32 ZVI_FrChannelIsDisabled(ZV_handle channel, ZVI_channel_record *record);
/* Command bits ZV_CH_FR_MOD_*.
   @return ZV_ERR_NOT_SUPPORTED_ANYMORE (bits 12, 14, nothing changed),
           ZV_ERR_FRCH_DLCI_OUT_OF_RANGE (nothing changed), ZV_ERR_NOT_IMPLEMENTED
           (a DLCI change in single-channel mode), ZV_ERR_CONFIG, ZV_ERR_DEVICE,
           ZV_ERR_ZDRV, the walk's and the services' failures */
ZV_status ZVI_FrChannelModify(ZV_handle channel, ZVI_channel_record *record, ZV_U32 command, const ZV_ch_fr *config);
/* The channel's chip resources (direction non-zero: transmit); the generic
   delete frees the record afterwards.
   @return ZV_ERR_CH_NOT_DISABLED (an enabled receive channel, a lookup entry
           that is not the disabled one, a transmit channel still running)
   @return the walk's, the hash's and the PSU disable's failures */
ZV_status ZVI_FrChannelDelete(ZV_handle channel, ZVI_channel_record *record, ZV_U16 direction);

/* ---- statistics ---------------------------------------------------------------------------- */

/* ZV_ChannelStatistics of a Frame Relay channel (class 1: ZV_stats_fr_rx,
   class 2: ZV_stats_fr_tx).
   @return ZV_ERR_STATISTICS for a NULL record
   @return ZV_ERR_HANDLE for a channel not created (the record unchanged) */
ZV_status ZVI_FrChannelStatistics(ZV_handle channel, void *statistics);
/* The transmit widening of a 32-byte counter entry (host address). ZV_OK. */
ZV_status ZVI_FrTxChannelStatistics(uintptr_t entry, ZV_stats_fr_tx *statistics);
/* The layer-2 transmit counters of a flow aggregation bound to a Frame Relay
   transmit channel.
   @return ZV_ERR_IW_FR_TX_STATS_UNDEFINED without the interworking FR
           transmit statistics
   @return ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC when the aggregation does not
           transmit on a Frame Relay channel
   @return ZV_ERR_STATISTICS for a NULL record */
ZV_status ZVI_FrTxFlowL2Statistics(ZV_handle aggregation, ZV_stats_fr_tx *statistics);

/* The Frame Relay channel family of the packet row. */
extern const ZVI_channel_family ZVI_FrChannelFamily;

#ifdef __cplusplus
}

#include "zvl_reg.h"

/* The receive entry of a channel in the FR RCPT (32 bytes, big-endian). */
namespace zvi::fr_rx {
struct Word0 : zvl::Reg<Word0, 0x00> {};     /* 0xFFFFFFFF at create (RW) */
struct Word1 : zvl::Reg<Word1, 0x04> {};
struct Flags : zvl::Reg<Flags, 0x08> {       /* (RW) */
    static constexpr Field iw{22, 1};        /* IW mode */
    static constexpr Field disabled{15, 1};  /* set by the firmware once the channel is disabled */
    static constexpr Field option{5, 1};     /* the device's receive option flag */
    static constexpr Field crc{4, 1};        /* the device's CRC type */
};
struct Word3 : zvl::Reg<Word3, 0x0C> {};
struct Word4 : zvl::Reg<Word4, 0x10> {};
struct Depth : zvl::Reg<Depth, 0x14> {       /* (RW) */
    static constexpr Field depth{0, 16};     /* receive queue depth */
};
struct Ring : zvl::Reg<Ring, 0x18> {};       /* chip address of the first receive descriptor; 0 none (RW) */
struct Tail : zvl::Reg<Tail, 0x1C> {         /* (RW) */
    static constexpr Field mode{24, 8};      /* the mode byte */
    static constexpr Field gap{16, 8};       /* the IW gap */
    static constexpr Field count{0, 16};     /* 1 at create */
};
constexpr uint32_t kModeByte = 0x1C;          /* u8: bits 2-0 mode word bits 10-8, 3 statistics, 6-5 interrupt (RW) */
constexpr uint32_t kGapByte = 0x1D;           /* u8: the IW gap (RW) */
constexpr uint32_t kTailHalf = 0x1E;          /* u16: the channel's waiting count (RW) */
static_assert(Tail::pack(Tail::mode(0x48), Tail::count(1)) == 0x48000001u);
} // namespace zvi::fr_rx

/* The Frame Relay words of a transmit channel's FTD (big-endian). */
namespace zvi::fr_tx {
struct Control : zvl::Reg<Control, 0x04> {   /* (RW) */
    static constexpr Field enabled{7, 1};    /* u16 at 6 bit 7: the PSU serves the FTD */
};
struct Head : zvl::Reg<Head, 0x18> {};       /* 0xFFFFFFFF (RW) */
struct Word7 : zvl::Reg<Word7, 0x1C> {};
struct Flags : zvl::Reg<Flags, 0x20> {       /* (RW) */
    static constexpr Field iw{22, 1};
    static constexpr Field not_first{16, 1}; /* bit 16 */
    static constexpr Field fifo{12, 4};
    static constexpr Field header{9, 1};
    static constexpr Field crc{4, 1};
};
static constexpr uint32_t kFlagsMchFr = 0x20040u; /* added for multichannel Frame Relay devices */
static constexpr uint32_t kFlagsKept = 0x0042F05Fu; /* kept by the header reset */
struct Word9 : zvl::Reg<Word9, 0x24> {};
struct Bd : zvl::Reg<Bd, 0x28> {};           /* chip address of the transmit descriptor (RW) */
struct Word11 : zvl::Reg<Word11, 0x2C> {};
struct Mode : zvl::Reg<Mode, 0x30> {         /* (RW) */
    static constexpr Field half{16, 16};     /* the mode halfword */
    static constexpr Field stop{23, 1};      /* bit 7: a disable request */
    static constexpr Field intmode{22, 1};   /* bit 6 */
    static constexpr Field stats{19, 1};     /* bit 3 */
    static constexpr Field low{0, 16};       /* u16 at 0x32 */
};
static constexpr uint32_t kModeKept = 0x5Bu; /* mode-halfword bits the header reset keeps */
struct Word13 : zvl::Reg<Word13, 0x34> {};
} // namespace zvi::fr_tx

#endif

#endif
