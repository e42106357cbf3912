/*
 * The 10-gigabit (XGI) ports 36 and 37: their register blocks (0x200 bytes
 * each at register window 14 + (port - 36) x 0x200), the host image every
 * XGI port keeps, and the six hardware operations of an XGI port.
 *
 * An XGI port has one device (device number 128 or 129). The port record's
 * `xgi` is its image; the device's image pointer names the same registers.
 *
 * Invariants:
 *  1. Values are composed in the image and copied to the block, so a full
 *     write can be repeated at any time.
 *  2. A device commit checks the device's modes before it writes any
 *     register; a transmit timestamp source that needs the PTP record is
 *     refused before any write when the chip has none.
 *  3. Counter registers clear on read in statistics mode (MSCTRL bit 3):
 *     every read adds them to the image's 64-bit accumulators, so the totals
 *     the caller receives are the sums since the last reset.
 */
#ifndef ZVI_HW_XGI_H
#define ZVI_HW_XGI_H

#include <stdint.h>

#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_resource_table;
struct ZVI_registry_resource_entry;

#define ZVI_XGI_REGS 128u         /* register words of a block kept in the image */
#define ZVI_XGI_ACCUMULATORS 47u  /* 64-bit counter accumulators (31 used) */
#define ZVI_XGI_COUNTERS 31u
#define ZVI_XGI_BLOCK_STRIDE 0x200u
#define ZVI_XGI_INTERFACE_MODE 17u
#define ZVI_XGI_TA_BASE 16u

typedef struct ZVI_xgi_image {
    ZV_U32 reg[ZVI_XGI_REGS];                  /* register word i at byte 4 i (host order) */
    ZV_U32 acc[ZVI_XGI_ACCUMULATORS][2];      /* high word first */
    /* 1: pause enabled on an ordinary port. TX_MODE bit 8 carries it while
       no receive timestamp source takes bits 9-7 (the device commit
       composes TX_MODE from it and the device's fields). */
    ZV_U32 pause;
} ZVI_xgi_image;

/* Port create of identifiers 36 and 37 (after the Ethernet port record is built).
   @return ZV_ERR_ENET_BAD_FLOWMODE, ZV_ERR_ENET_BAD_INTERFACE_MODE (mode other
           than 17), ZV_ERR_UNSUPPORTED (interworking background), ZV_ERR_ZDRV */
ZV_status ZVI_HwXgiPortCreate(ZV_U32 chip, ZV_U32 port, const ZV_port_enet *config, ZVI_enet_port_record *record);
/* Always ZV_ERR_UNSUPPORTED. */
ZV_status ZVI_HwXgiPortModify(ZV_U32 chip, ZV_U32 port, ZVI_enet_port_record *record, ZV_U32 mask,
                              const ZV_port_enet *config);
/* UD1, UD2, MTPQ, MSCTRL and MMCTRL from the image. */
ZV_status ZVI_HwXgiPortCommit(ZV_U32 chip, uintptr_t window, ZVI_enet_port_record *record, ZV_U32 index, ZV_U32 flag);
/* @return ZV_ERR_ENET_BAD_PHY_NUMBER (device number other than 0),
           ZV_ERR_ENET_OPERATING_SPEED (speed other than 255), the PSU's */
ZV_status ZVI_HwXgiDeviceCreate(ZV_handle port, ZV_U32 number, const ZV_device_enet *config,
                                struct ZVI_device_record *device, ZVI_enet_port_record *record,
                                struct ZVI_resource_table *table);
/* @return ZV_ERR_ZDRV (no device, PTP record missing for sources 12/13),
           ZV_ERR_UNSUPPORTED (statistics mode other than 1, duplex not 0),
           ZV_ERR_STATISTICS (the two statistics modes differ) */
ZV_status ZVI_HwXgiDeviceCommit(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 index, ZV_U32 modify);
/* Direction 0 receive, 1 transmit, 2 both (others change nothing).
   @return ZV_ERR_ZDRV (entry not in use), ZV_ERR_DEVICE_NOT_CREATED */
ZV_status ZVI_HwXgiDeviceEnable(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZV_U32 direction);
ZV_status ZVI_HwXgiDeviceDisable(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZV_U32 direction);
/* Port or device handle; @return ZV_ERR_HANDLE for other classes or no port */
ZV_status ZVI_HwXgiEnablePause(ZV_handle port, ZV_U8 enable);
ZV_status ZVI_HwXgiTxPause(ZV_handle port, ZV_U32 value);
/* The 31 counters widened into the first 31 of a ZV_stats_enet; the reset
   zeroes the accumulators and the record's first 47 counters.
   @return ZV_ERR_ENET_DEV_UNINITIALIZED when the device's entry is not in use */
ZV_status ZVI_HwXgiStatistics(ZV_handle device, uintptr_t window, ZV_U32 port, void *record);
ZV_status ZVI_HwXgiStatisticsReset(ZV_handle device, uintptr_t window, ZV_U32 port, void *record);
/* The class split of the XGI pair at the final commit (for each XGI port). */
ZV_status ZVI_HwXgiPortFinalUpdate(ZV_U32 chip, uintptr_t window, ZVI_enet_port_record *record, ZV_U32 index);
ZV_status ZVI_HwXgiCommitFinal(ZV_U32 chip);
/* API timestamp type 0-6 to the XGI source code 1-5, 12, 13 in place.
   @return ZV_ERR_TS_INVALID_TYPE for 7 and above (nothing changed) */
ZV_status ZVI_HwTimestampSourceXGIReMap(ZV_U8 *code);
/* 16: the thread-arbiter base register of XGI ports. */
ZV_U32 ZVI_HwXgiTaBaseGet(void);
/* 1: a 10-gigabit port always discards short frames. */
ZV_U32 ZVI_HwXgiDiscardShortFrame(void);
/* Field helpers of the TX_MODE, RX_MODE and UD1 image words: the setters
   clear the field, then OR the value into place. */
void ZVI_HwXgiRxTimestampSourceSet(ZV_U32 *tx_mode, ZV_U8 code);
ZV_U8 ZVI_HwXgiRxTimestampSourceGet(ZV_U32 tx_mode);
void ZVI_HwXgiTxTimestampSourceSet(ZV_U32 *tx_mode, ZV_U8 code);
ZV_U8 ZVI_HwXgiTxTimestampSourceGet(ZV_U32 tx_mode);
void ZVI_HwXgiRxTimestampEnableSet(ZV_U32 *rx_mode, ZV_U8 enable);
ZV_U8 ZVI_HwXgiRxTimestampEnableGet(ZV_U32 rx_mode);
void ZVI_HwXgiRxTimestampUD1Set(ZV_U32 *ud1, ZV_U8 rx_source);
/* The image of an XGI port record (NULL before its create). */
ZVI_xgi_image *ZVI_HwXgiImage(const ZVI_enet_port_record *record);

#ifdef __cplusplus
}

#include "zvl_reg.h"

namespace zvi::xgi {

using zvl::RW;

struct TxMode : zvl::Reg<TxMode, 0x000> {            /* transmit mode (RW) */
    static constexpr Field pause_g999{4, 1};         /* pause enable of a G.999 port */
    static constexpr Field pause_bits{4, 2};         /* cleared by the pause set-up */
    static constexpr Field device_on{6, 1};          /* set at device commit */
    static constexpr Field rx_ts_source{7, 3};       /* receive timestamp source code */
    static constexpr Field pause{8, 1};              /* pause enable of an ordinary port */
    static constexpr Field tx_ts_source{12, 3};      /* transmit timestamp source code & 7 */
    static constexpr Field ptp{15, 1};               /* PTP timestamping */
    static constexpr Field device_mode{29, 3};
};
static_assert(TxMode::pack(TxMode::pause(1), TxMode::tx_ts_source(4), TxMode::rx_ts_source(1)) == 0x4180u);
struct RxMode : zvl::Reg<RxMode, 0x004> {            /* receive mode (RW) */
    static constexpr Field ts_enable{0, 1};
};
struct Ud1 : zvl::Reg<Ud1, 0x010> {                  /* user-defined 1 (RW) */
    static constexpr Field ts_b{16, 1};              /* 1 unless the receive source code is 2 or 3 */
    static constexpr Field ts_a{18, 1};              /* receive timestamping */
};
struct Ud2 : zvl::Reg<Ud2, 0x014> {};                /* user-defined 2 (RW) */
struct Mpem : zvl::Reg<Mpem, 0x018> {                /* class split of the pair; port 36's block only (RW) */
    static constexpr Field bound36{0, 8};
    static constexpr Field bound37{16, 8};
};
struct Mtctrl : zvl::Reg<Mtctrl, 0x070> {            /* transmit control (RW) */
    static constexpr Field enable{0, 1};
    static constexpr Field send_pause{2, 1};
};
struct Mtcfg : zvl::Reg<Mtcfg, 0x074> {};            /* transmit configuration (RW) */
struct Mtpq : zvl::Reg<Mtpq, 0x078> {};              /* pause quanta (RW) */
struct Mrctrl : zvl::Reg<Mrctrl, 0x07C> {            /* receive control (RW) */
    static constexpr Field enable{0, 1};
};
struct Mrcfg : zvl::Reg<Mrcfg, 0x080> {              /* receive configuration (RW) */
    static constexpr Field all_filters{0, 1};
    static constexpr Field no_filter0{1, 1};
    static constexpr Field filter1{2, 1};
    static constexpr Field filter2{3, 1};
};
struct Mhb : zvl::Reg<Mhb, 0x084> {};                /* (RW) */
struct Mht : zvl::Reg<Mht, 0x088> {};                /* (RW) */
struct Memb1 : zvl::Reg<Memb1, 0x08C> {};            /* station MAC bytes 0-3, byte 0 in bits 7-0 (RW) */
struct Memt1 : zvl::Reg<Memt1, 0x090> {};            /* station MAC bytes 4-5, byte 4 in bits 7-0 (RW) */
struct Msctrl : zvl::Reg<Msctrl, 0x0F0> {            /* statistics control (RW) */
    static constexpr Field clear{2, 1};
    static constexpr Field read_mode{3, 2};          /* 3: clear on read */
};
struct Mmctrl : zvl::Reg<Mmctrl, 0x0F4> {};          /* (RW) */
struct Counter : zvl::Reg<Counter, 0x170, zvl::RO, 35> {}; /* statistics counters STOIFWEB ... SRSCEF (RO) */

} // namespace zvi::xgi
#endif

#endif
