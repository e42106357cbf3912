/*
 * The ZMUX lookup entries of multilink Frame Relay member links: a link on
 * a ZMUX line owns that line's entry of the interface's lookup table from
 * its add to its delete, so the firmware steers the line's frames to the
 * link (see zvi_upi_zmux.h).
 */
#define ZVI_SOURCE "../sources/layer_1/upi/zvi_upi_zmux"
#include "core/zvi_status.h"

#include "layer_1/upi/zvi_upi_zmux.h"

namespace {

constexpr ZV_U32 kMfrLinkLow = 2; /* the entry's low bits of a multilink link */
/* The service's operations (core/system/zvi_services.h, zmux_link_entry). */
constexpr ZV_U32 kMfrLinkCheck = 0, kMfrLinkClaim = 1, kMfrLinkClear = 2;

} // namespace

extern "C" {

ZV_status ZVI_ZmuxMfrLinkEntry(ZV_U32 chip, ZV_U32 zmux_id, ZV_U32 op, ZV_U32 number)
{
    const ZVI_zmux_record *r = ZVI_ZmuxRecord(chip);
    if (!r || !r->table)
        return ZVI_ERROR(ZV_ERR_ZMUX_PORT_NOT_INIT);
    ZV_U32 phy = 0, device = 0;
    ZVI_ZmuxPhyAndDeviceGet(zmux_id, &phy, &device);
    uintptr_t entry = 0;
    if (ZV_status s = ZVI_ZmuxPortLookupEntryFind(chip, phy, device, &entry); ZV_ERROR_P(s))
        return s;
    switch (op) {
    case kMfrLinkCheck:
        if (ZVI_ZmuxPortLookupEntryBusy(entry))
            return ZVI_ERROR(ZV_ERR_MFR_ZMUX_PORT_DUPLICATE);
        return ZV_OK;
    case kMfrLinkClaim:
        return ZVI_ZmuxPortLookupEntryCreate(entry, number, kMfrLinkLow, 0, 0);
    case kMfrLinkClear:
        ZVI_ZmuxPortLookupEntryClear(entry);
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
}

} // extern "C"
