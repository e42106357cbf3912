/*
 * The ZMUX lookup entries of transparent devices: a transparent device owns
 * its line's entry from its create to its delete; its enable routes the
 * line to the transparent protocol, and its channels open and close their
 * direction by the entry's disable bits (see zvi_upi_zmux.h).
 */
#define ZVI_SOURCE "../sources/layer_1/upi/zvi_upi_zmux"
#include "core/zvi_status.h"

#include "layer_1/upi/zvi_upi_zmux.h"

namespace {

/* The service's operations (core/system/zvi_services.h, zmux_trans_entry). */
constexpr ZV_U32 kClaim = 0, kRoute = 1, kUnroute = 2, kSetBits = 3, kClearBits = 4, kFree = 5;

} // namespace

extern "C" {

ZV_status ZVI_ZmuxTransEntry(ZV_U32 chip, ZV_U32 phy, ZV_U32 device, ZV_U32 op, ZV_U32 number, ZV_U32 bits)
{
    uintptr_t entry = 0;
    if (ZV_status s = ZVI_ZmuxPortLookupEntryFind(chip, phy, device, &entry); ZV_ERROR_P(s))
        return s;
    switch (op) {
    case kClaim:
        if (ZVI_ZmuxPortLookupEntryBusy(entry))
            return ZVI_ERROR(ZV_ERR_DUPLICATE);
        [[fallthrough]];
    case kRoute:
    case kUnroute:
        return ZVI_ZmuxPortLookupEntryCreate(entry, number, bits, 0,
                                             op == kRoute ? ZVI_ZMUX_PROTO_TRANS : ZVI_ZMUX_PROTO_NONE);
    case kSetBits:
    case kClearBits:
        ZVI_ZmuxPortLookupEntryUpdate(entry, bits, op == kSetBits);
        return ZV_OK;
    case kFree:
        ZVI_ZmuxPortLookupEntryClear(entry);
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
}

} // extern "C"
