/*
 * What the Ethernet channel life cycle, modify and move read and write of a
 * transmit channel after its create: the words of its transmit descriptor
 * (its FTD, its mixed FTD under a software-mode shaping group, or its
 * device's TCPT entry when it has no FTD), and the devices behind a channel.
 *
 * A transmit descriptor is 64 bytes of chip memory, big-endian. A mixed FTD
 * holds two 32-byte halves; the second half is in use when the channel has
 * an extension FTD (its chip address is the second half's).
 *
 * C++ only; everything runs under the registry lock of the public call.
 */
#ifndef ZVI_ENET_CHANNEL_DESC_H
#define ZVI_ENET_CHANNEL_DESC_H

#ifndef __cplusplus
#error "layer_1/enet/zvi_enet_channel_desc.h is C++ only"
#endif

#include <stdint.h>

#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"
#include "zv_types.h"
#include "zvl_reg.h"

namespace zvi::enet_desc {

/* ---- an FTD or TCPT entry ---- */
struct Queue : zvl::Reg<Queue, 0x04> {         /* queue and control halfwords (RW) */
    static constexpr Field fifo{18, 14};       /* mixed FTD: u16 at 4 bits 15-2, the FMU FIFO */
    static constexpr Field slot{16, 2};        /* and bits 1-0, the calendar-wheel slot */
    static constexpr Field active{7, 1};       /* u16 at 6 bit 7: the firmware serves the descriptor
                                                  (a flow-mode-0 TCPT entry: set by create and disable) */
};
static_assert(Queue::pack(Queue::fifo(0x41), Queue::slot(2), Queue::active(1)) == 0x01060080u);
struct FirstBd : zvl::Reg<FirstBd, 0x18> {};   /* mixed FTD: first interworking BD (RW) */
struct MixedWord : zvl::Reg<MixedWord, 0x1C> { /* mixed FTD, u16 at 28 and 30 (RW) */
    static constexpr Field fifo{24, 8};        /* high byte of the u16 at 28: F; bit 7 set: no fixed FIFO */
    static constexpr Field no_fixed{31, 1};
    static constexpr Field stop{3, 1};         /* u16 at 30 bit 3: the driver asks the firmware to stop */
};
static_assert(MixedWord::pack(MixedWord::fifo(0x8B), MixedWord::stop(1)) == 0x8B000008u);
struct Pool : zvl::Reg<Pool, 0x20> {           /* word at 32: buses, FIFO, interworking mode (RW) */
    static constexpr Field iw{22, 1};          /* the BDs are interworking BDs */
    static constexpr Field no_fixed{16, 1};    /* the FIFO field (bits 19-12) names no fixed FIFO */
};
struct SecondQueue : zvl::Reg<SecondQueue, 0x24> { /* mixed FTD: the second half's u16 at 36 and 38 (RW) */
    static constexpr Field fifo{18, 14};
    static constexpr Field active{7, 1};       /* u16 at 38 bit 7: the second half is served */
};
struct Bd : zvl::Reg<Bd, 0x28> {};             /* word at 40: first interworking BD or BD ring (RW) */
struct CesData : zvl::Reg<CesData, 0x1C> {};   /* a CES-shaping FTD's word at 28: the interworking BD
                                                  the channel is paced from, its create's first BD (RW) */
struct Request : zvl::Reg<Request, 0x30> {     /* u16 at 48 (RW) */
    static constexpr Field stop{23, 1};        /* bit 7: the driver asks the firmware to stop */
    static constexpr Field interrupt{22, 1};   /* bit 6: the channel's interrupt mode */
};
static_assert(Request::pack(Request::stop(1), Request::interrupt(1)) == 0x00C00000u);

} // namespace zvi::enet_desc

namespace zvi::enet {

inline constexpr ZV_U32 kNone = 0xFFFFFFFFu;

inline bool present(ZV_U32 address) { return address != 0 && address != kNone; }

/* The devices behind a channel's device handle. */
struct Owner {
    ZVI_device_record *main = nullptr;        /* the device, or a class device's main device */
    ZVI_device_record *own = nullptr;         /* the channel's device (the class device's own record)
                                                 (both heads of ZVI_enet_device_record) */
    ZVI_registry_resource_entry *entry = nullptr; /* the main device's registry entry */
    bool class_device = false;                /* a class device of a multi-class device */
    bool g999 = false;                        /* the main device is a G.999 device */
};

/* The devices of `device` on chip `c`.
   @return ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED for a class device whose row
           has no main device
   @return ZV_ERR_DEVICE for a handle that names no device record */
Result<Owner> owner_of(const Site &site, const ChipContext &c, ZV_handle device);

/* Host address of the channel's transmit descriptor: its FTD (virtual bus
   14), or without FTD its device's TCPT entry in the device's packet port
   group; 0 when neither exists (nothing raised). */
uintptr_t descriptor(const ChipContext &c, const ZVI_channel_record &r, const Owner &o);
/* Host address of a chip address on the FTD bus. */
uintptr_t ftd_host(const ChipContext &c, ZV_U32 address);

/* The PSU transmit disable with redirect (code 24 on a hierarchical device,
   17 otherwise), its completion, and a second is-disabled question.
   @return ZV_ERR_CH_NOT_DISABLED when the channel stays active; the
           disable's and the wait's failures */
ZV_status stop_and_wait(const Site &site, const ChipContext &c, ZV_handle channel, ZVI_channel_record &r,
                        const Owner &o, ZV_U32 ftd, ZV_U32 extension);

} // namespace zvi::enet

#endif
