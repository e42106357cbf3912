/*
 * G.bond on a packet-scheduled bonding port (see zvi_gbond.h): the port's
 * global TCPT holds one entry per group after the port's own PHYs, at the
 * group's virtual UPI PHY. The UPI device commits call the two slots below;
 * the group rate limit marks its group's entry.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/gbond/zvi_gbond"
#include "core/zvi_status.h"

#include "layer_2/atm/gbond/zvi_gbond.h"

#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "zvl_access.h"

namespace {

namespace gt = zvi::gtcpt;

/* Host address of group g's entry in the bonding port's global TCPT; 0 when the table is not there. */
uintptr_t group_entry(const ZVI_gbond_record &r, ZV_U32 g)
{
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(r.chip);
    if (!groups)
        return 0;
    const ZVI_port_group &pg = groups[ZVI_pg_pkt[ZVI_GbondBondingPort(&r)]];
    const ZV_U32 n = ZV_U32{r.upi_base} + g;
    if (!pg.gtcpt_atm || n >= pg.gtcpt_atm_entries)
        return 0;
    return pg.gtcpt_atm + uintptr_t{n} * ZVI_GTCPT_ENTRY_BYTES;
}

} // namespace

extern "C" {

ZV_status ZVI_GbondAtmDeviceCommit(ZV_U32 chip, ZV_U32 port, ZVI_port_group *group)
{
    const ZVI_gbond_record *r = ZVI_RegistryGbond(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_GBOND_SYSTEM_NOT_INITIALIZED);
    if (!group)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The bonding port's table reaches past its PHYs to the last group's virtual PHY. */
    const ZV_U32 count =
        port == ZVI_GbondBondingPort(r) ? ZV_U32{r->upi_base} + r->system.max_groups : ZV_U32{group->tx_phys};
    return zvi::module_call<&ZVI_service_ops::pkt_global_tcpt_alloc>(ZV_status{ZV_OK}, chip, count, group, 1u);
}

ZV_status ZVI_GbondPktDeviceCommit(ZV_U32 chip, ZV_U32 port)
{
    const ZVI_gbond_record *r = ZVI_RegistryGbond(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_GBOND_SYSTEM_NOT_INITIALIZED);
    if (port != ZVI_GbondBondingPort(r))
        return ZV_OK;
    const ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    for (ZV_U32 g = 0; g < r->system.max_groups; g++) {
        const uintptr_t e = group_entry(*r, g);
        if (!e)
            return ZVI_ERROR(ZV_ERR_PKT_GLOBAL_TCPT_UNAVAILABLE);
        const ZV_U32 t = ZVI_TptIndexPkt(chip, tpt, ZVI_GBOND_GROUP_FIRST + g, ZV_U32{r->upi_base} + g, 0);
        /* A group the table places no entry for gets queue word 0 ("no TPT
           queue"), never a word made of "no index". */
        const ZV_U32 queue = t == ZVI_TPT_NO_INDEX ? 0u : t << 2;
        for (ZV_U32 off = 0; off < ZVI_GTCPT_ENTRY_BYTES; off += 4)
            zvl_be_store32(e + off, 0);
        gt::QueueControl::store(e, gt::QueueControl::pack(gt::QueueControl::queue(queue), gt::QueueControl::fresh(1)));
        gt::Channel::store(e, gt::Channel::pack(gt::Channel::number(ZVI_GTCPT_NO_CHANNEL)));
    }
    return ZV_OK;
}

ZV_status ZVI_GbondGroupRateMark(const ZVI_gbond_record *r, ZV_U32 g, ZV_U32 on)
{
    if (!r)
        return ZVI_ERROR(ZV_ERR_GBOND_SYSTEM_NOT_INITIALIZED);
    const uintptr_t e = group_entry(*r, g);
    if (!e)
        return ZV_OK; /* a port without a global TCPT has nothing to mark */
    /* On a group's entry the control word's bit 12 says the group's rate limit is on. */
    gt::QueueControl::update(e, gt::QueueControl::eqos(on ? 1u : 0u));
    return ZV_OK;
}

} // extern "C"
