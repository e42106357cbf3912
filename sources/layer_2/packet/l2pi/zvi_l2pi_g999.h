/*
 * The L2PI entries of G.999 ATM and of class devices:
 *
 *   G.999 ATM configured   the ATM module's mode word bit 0x200, set by the
 *                          first G.999 device that carries ATM (and taken
 *                          back when that device's create fails)
 *   ZVI_L2piG999AtmMirror  at the Ethernet port commit, once the G.999
 *                          tables exist: the Ethernet group's TCPT, TSPT,
 *                          RSPT, G.999 statistics and transmit statistics
 *                          also go into the resource bases of the ATM port
 *                          group (ATM group x 32 + 1, 15, 11, 23, 7), so the
 *                          ATM engines reach the same per-PHY tables
 *   ZVI_IntswTcptUpdate    the TCPT entry of an internal-switching class
 *                          device's transmit channel
 *
 * Invariants:
 *  1. Nothing is mirrored while G.999 ATM is not configured or the chip has
 *     no ATM record; a table the group does not have is never mirrored
 *     (address 0 would send the ATM engines to chip address 0).
 *  2. No entry is written through a table the group does not have, or
 *     beyond the entries it was laid out for (ZV_ERR_PHY).
 *  3. Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_L2PI_G999_H
#define ZVI_L2PI_G999_H

#include "core/zvi_port_group.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resource base offsets, within the ATM port group's page of 32, that the
   mirror writes. */
enum {
    ZVI_L2PI_ATM_TA_TCPT = 1,
    ZVI_L2PI_ATM_TA_TX_STATS = 7,
    ZVI_L2PI_ATM_TA_RSPT = 11,
    ZVI_L2PI_ATM_TA_TSPT = 15,
    ZVI_L2PI_ATM_TA_G999_STATS = 23
};
#define ZVI_L2PI_ATM_TA_PAGE 32u

/* 1 when the chip's ATM record marks G.999 ATM as configured; 0 otherwise,
   also without an ATM record. */
ZV_U32 ZVI_L2piG999AtmConfigured(ZV_U32 chip);

/* Marks G.999 ATM configured (on 1) or not (on 0) in the chip's ATM record.
   @return the mark as it was before (0 without an ATM record, where nothing
           is marked) */
ZV_U32 ZVI_L2piG999AtmMark(ZV_U32 chip, ZV_U32 on);

/* With G.999 ATM configured: the group's TCPT, TSPT, RSPT, G.999 statistics
   and transmit statistics addresses into resource bases atm_group x 32 + 1,
   15, 11, 23 and 7. Nothing without the mark (ZV_OK).
   @return ZV_ERR_ZDRV for a missing group, TA record or table (nothing
           written); the TA write's failure */
ZV_status ZVI_L2piG999AtmMirror(ZV_U32 chip, const ZVI_port_group *group, ZV_U32 atm_group);

/* The TCPT entry of an internal-switching class device (class 24, subtype
   61) in Ethernet port group 10 at the class's PHY: word 0 = 0, u16 at 4 =
   value (the channel's maximum data-unit size), u16 at 6 = 0, words 8-28 = 0.
   @return ZV_ERR_ZDRV for a handle of no internal-switching class device
           (the PHY lookup's failures); ZV_ERR_PHY (invariant 2) */
ZV_status ZVI_IntswTcptUpdate(ZV_handle class_device, ZV_U16 value);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::l2pi {

/* TCPT entry of an internal-switching class (32 bytes). */
struct IntswTcptWord4 : zvl::Reg<IntswTcptWord4, 4> { /* (RW) */
    static constexpr Field value{16, 16};            /* the channel's maximum data-unit size */
};
static_assert(IntswTcptWord4::pack(IntswTcptWord4::value(1536)) == 0x06000000u);

} // namespace zvi::l2pi
#endif

#endif
