/*
 * The packet part of the system commit (see zvi_packet_commit.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/core/zvi_packet"
#include "core/zvi_status.h"

#include "core/system/zvi_modules.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_packet_commit.h"
#include "layer_2/packet/core/zvi_pkt_record.h"

namespace {

using CO = ZVI_commit_ops;

constexpr ZV_U32 kUpiGroupFirst = 5; /* UPI ports 0-3: groups 5-8 */
constexpr ZV_U32 kTdiGroup = 9;
constexpr ZV_U32 kHdlcAfterFr = 0;   /* HDLC commit's second argument after a Frame Relay commit */
constexpr ZV_U32 kHdlcAlone = 1;

/* UPI port flag bits, TDI flag bits, MFR flag bits, multichannel flag bits. */
constexpr ZV_U8 kUpiZmux = 0x2, kUpiHdlc = 0x4, kUpiFr = 0x8;
// The same value means different things in different words: 0x4 is Frame Relay here but HDLC in
// the UPI and multichannel flags, so each mask goes only with its own word.
constexpr ZV_U8 kTdiHdlc = 0x2, kTdiFr = 0x4;
constexpr ZV_U8 kMfrOverUpi = 0x2, kMfrOverTdm = 0x1;
constexpr ZV_U32 kMchHdlc = 0x4, kMchFr = 0x8;

ZV_status fr_commit(ZV_U32 chip, ZV_U32 g) { return zvi::module_call<&CO::pkt_fr>(ZV_status{ZV_OK}, chip, g); }

// Sets the group's flag only on success; the caller has cleared it, so a failed or skipped commit
// leaves it 0.
ZV_status hdlc_commit(ZV_U32 chip, ZVI_port_group &group, ZV_U32 g, ZV_U32 second)
{
    const ZV_status s = zvi::module_call<&CO::pkt_hdlc>(ZV_status{ZV_OK}, chip, g, second);
    if (!ZV_ERROR_P(s))
        group.hdlc_committed = 1;
    return s;
}

/* One UPI packet group (port g - 5). */
ZV_status commit_upi(ZV_U32 chip, ZVI_port_group &group, ZV_U32 g, ZV_U8 flags, ZV_U8 mfr)
{
    if ((flags & kUpiZmux) && (mfr & kMfrOverUpi))
        return ZV_OK; /* the bundles' own commit serves the port */
    ZV_U32 second = kHdlcAlone;
    if (flags & kUpiFr) {
        // Frame Relay goes first because its success decides the second argument of the HDLC
        // commit; its failure returns before HDLC is tried.
        if (ZV_status s = fr_commit(chip, g); ZV_ERROR_P(s))
            return s;
        second = kHdlcAfterFr;
    }
    // Looked up by port, so group 6 asks for port 1. A nonzero answer holds back only the HDLC
    // commit; Frame Relay has already run by then.
    const ZV_U32 fbp = zvi::module_value<&ZVI_service_ops::upi_port_fbp_flag>(0, chip, g - kUpiGroupFirst);
    if ((flags & kUpiHdlc) && fbp == 0)
        return hdlc_commit(chip, group, g, second);
    return ZV_OK;
}

ZV_status commit_tdi(ZV_U32 chip, ZVI_port_group &group, ZV_U8 flags, ZV_U8 mfr, ZV_U32 mch)
{
    if (mfr & kMfrOverTdm)
        return ZV_OK;
    ZV_U32 second = kHdlcAlone;
    // Either source can ask for a commit: TDI flags 0x2 with multichannel flags 0x8 run Frame
    // Relay, then HDLC with second argument 0.
    if ((flags & kTdiFr) || (mch & kMchFr)) {
        if (ZV_status s = fr_commit(chip, kTdiGroup); ZV_ERROR_P(s))
            return s;
        second = kHdlcAfterFr;
    }
    if ((flags & kTdiHdlc) || (mch & kMchHdlc))
        return hdlc_commit(chip, group, kTdiGroup, second);
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_PktCommit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_packet_global *pg = c.find<zvi::slot::PacketGlobal>();
    ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
    if (!pg || !groups)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // A failure here returns before the loop, so the groups' flags keep their earlier values.
    if (ZV_status s = zvi::pkt::ftd_area_commit(chip); ZV_ERROR_P(s))
        return s;

    const ZV_U8 mfr = zvi::pkt::mfr_flags(*pg);
    for (ZV_U32 g = kUpiGroupFirst; g <= kTdiGroup; g++) {
        ZVI_port_group &group = groups[g];
        // Cleared first because the paths that skip HDLC return ZV_OK without touching it, and a 1
        // from an earlier commit would survive.
        group.hdlc_committed = 0;
        // Only the chosen branch is evaluated, so group 9 never asks upi_flags for a port 4.
        const ZV_status s =
            g < kTdiGroup ? commit_upi(chip, group, g, zvi::pkt::upi_flags(*pg, g - kUpiGroupFirst), mfr)
                          : commit_tdi(chip, group, zvi::pkt::tdi_flags(*pg), mfr, zvi::pkt::mch_flags(chip));
        if (ZV_ERROR_P(s))
            return s;
    }
    if (ZV_status s = zvi::module_call<&CO::pkt_mfr>(ZV_status{ZV_OK}, chip); ZV_ERROR_P(s))
        return s;
    return zvi::module_call<&CO::pkt_pppmux>(ZV_status{ZV_OK}, chip);
}

} // extern "C"
