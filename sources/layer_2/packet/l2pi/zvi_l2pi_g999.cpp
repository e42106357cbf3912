/*
 * The L2PI entries of G.999 ATM and of class devices (see zvi_l2pi_g999.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/l2pi/zvi_l2pi"
#include "core/zvi_status.h"

#include "layer_2/packet/l2pi/zvi_l2pi_g999.h"

#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"

extern "C" {

// Keeps the G.999 mark in the chip's ATM record and, while it is set, lets an ATM port group share
// the Ethernet group's per-PHY tables by copying their addresses, not their contents. The mark
// must be set before the mirror runs, which otherwise succeeds without writing anything.
// Independently of the mark, the TCPT entry of an internal-switching class device can be
// rewritten.
ZV_U32 ZVI_L2piG999AtmConfigured(ZV_U32 chip)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    return atm && (atm->modes & ZVI_ATM_MODE_G999) ? 1 : 0;
}

ZV_U32 ZVI_L2piG999AtmMark(ZV_U32 chip, ZV_U32 on)
{
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (atm == nullptr)
        return 0;
    // Taken before the change: a 1 tells the caller that the mark was already there, so undoing
    // its own call must not clear it.
    const ZV_U32 before = (atm->modes & ZVI_ATM_MODE_G999) ? 1 : 0;
    atm->modes = on ? atm->modes | ZVI_ATM_MODE_G999 : atm->modes & ~ZVI_ATM_MODE_G999;
    return before;
}

ZV_status ZVI_L2piG999AtmMirror(ZV_U32 chip, const ZVI_port_group *g, ZV_U32 atm_group)
{
    // Tested before the pointers, so a commit without G.999 ATM passes even where the G.999 tables
    // are absent.
    if (!ZVI_L2piG999AtmConfigured(chip))
        return ZV_OK;
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (g == nullptr || ta == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const struct {
        const ZVI_pg_table &table;
        ZV_U32 k;
    } mirrored[] = {
        {g->l2pi_tcpt, ZVI_L2PI_ATM_TA_TCPT},
        {g->g999_tspt, ZVI_L2PI_ATM_TA_TSPT},
        {g->g999_rspt, ZVI_L2PI_ATM_TA_RSPT},
        {g->g999_stats, ZVI_L2PI_ATM_TA_G999_STATS},
        {g->l2pi_tx_stats, ZVI_L2PI_ATM_TA_TX_STATS},
    };
    /* All five or none: the ATM engines must not find some bases at 0. */
    for (const auto &m : mirrored)
        if (m.table.bus == 0)
            return ZVI_ERROR(ZV_ERR_ZDRV);
    // For ATM group 2 the TSPT address goes to resource base 2 x 32 + 15 = 79.
    for (const auto &m : mirrored)
        if (ZV_status s = ZVI_TaResBSet(ta, atm_group * ZVI_L2PI_ATM_TA_PAGE + m.k, m.table.bus); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_status ZVI_IntswTcptUpdate(ZV_handle class_device, ZV_U16 value)
{
    using namespace zvi::l2pi;
    // Other Ethernet devices have TCPT entries in the same group, which this write would wipe.
    if (zvi::handle_class(class_device) != ZVI_HANDLE_DEVICE_2 ||
        zvi::handle_subtype(class_device) != ZVI_DEV_INTSW_CLASS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 phy = 0;
    if (ZV_status s = ZVI_HwEnetPhyIndexGet(class_device, &phy, nullptr); ZV_ERROR_P(s))
        return s;
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(zvi::handle_chip(class_device));
    const uintptr_t e =
        groups ? zvi::table_entry(groups[ZVI_ENET_PORT_GROUP].l2pi_tcpt, phy, ZVI_L2PI_TCPT_BYTES) : 0;
    if (e == 0)
        return ZVI_ERROR(ZV_ERR_PHY);
    // Clearing must precede the store below, which would otherwise be lost.
    for (ZV_U32 off = 0; off < ZVI_L2PI_TCPT_BYTES; off += 4)
        zvl_be_store32(e + off, 0);
    IntswTcptWord4::store(e, IntswTcptWord4::pack(IntswTcptWord4::value(value)));
    return ZV_OK;
}

} // extern "C"
