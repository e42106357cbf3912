/*
 * What the IMA sources share among themselves: the group device record, the
 * engine-word accessors, handle helpers and the callbacks deferred until the
 * registry lock is released.
 */
#ifndef ZVI_IMA_PARTS_H
#define ZVI_IMA_PARTS_H

#include <cstdint>
#include <optional>

#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_status.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "zvl_access.h"

/* The ATM device of a group, as the ATM core and the generic device layer
   see it, with what the group keeps beside it. */
typedef struct ZVI_ima_group_device {
    ZVI_atm_device atm;
    ZV_U16 param2;
    ZV_U8 first_lookup, second_lookup, third_lookup, extended_header;
    ZV_U16 shaping_param;
    ZV_U32 shaping_group;
    ZV_U8 created;
    ZV_U32 vcrt_size;
    ZV_handle group_handle;
} ZVI_ima_group_device;

static_assert(offsetof(ZVI_ima_group_device, atm) == 0, "the ATM device comes first");

namespace zvi::ima {

/* Engine memory words (big-endian). */
inline ZV_U32 rd(uintptr_t base, ZV_U32 offset) { return zvl_be_load32(base + offset); }
inline void wr(uintptr_t base, ZV_U32 offset, ZV_U32 value) { zvl_be_store32(base + offset, value); }

constexpr ZV_U32 id_bit(ZV_U32 id) { return 0x80000000u >> id; }
constexpr ZV_U32 kNoLink = 255;

/* Common-area offsets. */
constexpr ZV_U32 kEventWrite = 376, kEventRead = 380, kEventRing = 384;
constexpr ZV_U32 kRequestWrite = 33152, kRequestRead = 33156, kRequestRing = 33160;
/* Global-block offsets. */
constexpr ZV_U32 kGlobalActive1 = 8, kGlobalActive2 = 2760, kGlobalDoorbell = 5556, kGlobalTsPerTick = 5608;

/* Group data block offsets the driver reads and writes. */
namespace blk {
constexpr ZV_U32 kTxPort = 32, kTxClock = 36, kTimingRef = 52, kLinks = 56, kIdent = 60, kWord64 = 64,
                 kWord68 = 68, kState = 84, kFeState = 88, kDelayShift = 140, kLookup = 152, kDelay = 156,
                 kRxIcpSlot = 180, kFeStatus = 184, kIcpControl = 188, kValid = 196, kEventMask = 200,
                 kAsuLimit = 204, kTxLinkNumbers = 240, kIcp = 504, kIcpWord1 = 508, kIcpWord2 = 512,
                 kIcpWord3 = 516, kFiller = 608, kRxIcpInfo = 560, kRxIcpWord = 568, kFeLinkInfo = 572,
                 kQueue = 920, kQueueLast = 1296, kSync = 1836;
}
/* Link block offsets. */
namespace lnk {
constexpr ZV_U32 kMode0 = 0, kNumber = 16, kGroup = 24, kSymmetric = 28, kDelay = 32, kFeLinkId = 40, kFeImaId = 44,
                 kRxState = 48, kMode52 = 52, kTxInit = 56, kTxInit2 = 60, kTxControl = 64, kTxIdent = 68,
                 kTxState = 72, kRxIcp = 76, kRxIcpOctets = 80, kRxInfo = 84, kFeInfo = 92, kScci = 128,
                 kRxControl = 136, kTxControl2 = 140, kIcpCount = 144, kErroredIcp = 160, kFeErrors = 192;
}


inline ZV_U32 state_of(uintptr_t block) { return (rd(block, blk::kState) >> 8) & 0xFF; }

/* The group index of a group handle (the low byte of handle + 99). */
constexpr ZV_U32 group_index(ZV_handle h) { return (h + 99u) & 0xFFu; }
constexpr bool is_system(ZV_handle h) { return handle_index(h) == ZVI_IMA_SYSTEM_INDEX; }

/* The system of a chip (created or not). */
ZVI_ima_system *record(ZV_U32 chip);
/* A group of a system whose index is below the maximum and in use. */
ZVI_ima_group *group_of(ZVI_ima_system *s, ZV_U32 g);
ZVI_ima_group_device *device_of(ZVI_ima_system *s, ZV_U32 g);

/* Callbacks 4 and 5 wait for the lock to go. */
void defer_callback(ZV_U32 type, ZV_U32 group, ZV_U32 links);
/* Releases the call's lock and runs the deferred callbacks; returns s. */
ZV_status detach(RegistryCall &call, ZV_status s);
/* The same with an error raised under ZVI_DetachError's name. */
ZV_status detach_error(RegistryCall &call, ZV_U32 code);

/* Posts a command when the queue has room: ZV_ERR_IMA_CMD_QUEUE_FULL (raised) otherwise. */
ZV_status post(ZVI_ima_system *s, ZVI_ima_group *g, ZV_U32 code, ZV_U32 p1, ZV_U32 p2, ZV_U32 a1, ZV_U32 a2);
/* Waits for the queue to drain: ZV_ERR_IMA_CMD_QUEUE_EMPTY_CHECK (raised) after the last wait. */
ZV_status drain(ZVI_ima_system *s, ZVI_ima_group *g);

/* Writes +56 from the minimums and counts. */
void write_link_counts(ZVI_ima_system *s, ZVI_ima_group *g);
/* The synchronisation words that carry alpha, beta and gamma. */
void patch_sync(uintptr_t block, ZV_U32 alpha, ZV_U32 beta, ZV_U32 gamma);

/* Link transmit / receive set-up (add and reset). */
void link_tx_setup(ZVI_ima_system *s, ZVI_ima_group *g, ZVI_ima_link_record *l, bool reset);
void link_rx_setup(ZVI_ima_system *s, ZVI_ima_group *g, ZVI_ima_link_record *l, bool reset);

/* A link's restart cycle: command 12 or 2, drain, device off, reset, drain, on. */
ZV_status link_cycle(ZVI_ima_system *s, ZVI_ima_group *g, ZV_U32 code, ZV_U32 number);

/* The chip of a system. */
inline ZV_U32 chip_of(const ZVI_ima_system *s) { return handle_chip(s->handle); }

/* The ATM port group of the system's interface (its per-PHY tables); NULL without an ATM record. */
const ZVI_atm_group *atm_group(const ZVI_ima_system *s);
/* The host address of PHY `phy`'s external statistics entry (kExtStatsBytes) in the system's port
   group; 0 when the group keeps no external table or the PHY lies past the entries it was laid out for. */
constexpr ZV_U32 kExtStatsBytes = 64;
uintptr_t ext_stats_entry(const ZVI_ima_system *s, ZV_U32 phy);

} // namespace zvi::ima

namespace zvi::ima {

/* One public IMA call: the handle decoded (class set), the lock taken in the
   phase, the created system (and the committed one when asked) found; then
   the group of a group handle or the link of a link handle. A refusal is in
   status() with the lock already given back. */
class Op {
public:
    enum Need { System, Group, Link };
    Op(const Site &site, ZV_handle handle, Need need, Phase phase, bool committed);
    Op(const Op &) = delete;
    Op &operator=(const Op &) = delete;

    explicit operator bool() const { return status_ == ZV_OK; }
    ZV_status status() const { return status_; }
    ZV_U32 chip() const { return chip_; }
    ZVI_ima_system *s = nullptr;
    ZVI_ima_group *g = nullptr;
    ZVI_ima_link_record *l = nullptr;
    uintptr_t block = 0;
    RegistryCall &call() { return *call_; }
    /* Releases the lock (deferred callbacks run); returns st. */
    ZV_status done(ZV_status st) { return detach(*call_, st); }
    /* The same with an error raised under ZVI_DetachError's name. */
    ZV_status fail(ZV_U32 code) { return detach_error(*call_, code); }

private:
    ZV_status refuse(ZV_U32 code) { return status_ = detach_error(*call_, code); }
    std::optional<RegistryCall> call_;
    ZV_status status_ = ZV_OK;
    ZV_U32 chip_ = 0;
};

} // namespace zvi::ima

extern "C" {
extern const ZVI_device_family ZVI_ImaGroupDeviceFamily;
ZV_status ZVI_DetachStatus(zvi::RegistryCall *call, ZV_status status);
ZV_status ZVI_DetachError(zvi::RegistryCall *call, ZV_U32 code);
}


#endif
