/*
 * The channels of a group over UPI links: its receive channel (the
 * receive side's), its transmit channels (zvi_efm_bonding_txch.cpp) and
 * the channel operations that pick a side by the channel's class (see
 * zvi_efm_bonding.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/efm_bonding/zvi_efm_bonding"
#include "core/zvi_status.h"

#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"

#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_parts.h"

using namespace zvi::efm;

extern "C" {

ZV_status ZVI_EfmBondingChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle group, ZV_handle qnode,
                                      ZV_U32 direction, const ZV_ch_efm_bonding *config)
{
    if (!ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (zvi::handle_class(group) != ZVI_HANDLE_BONDING_GROUP)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (!out)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 chip = zvi::handle_chip(group);
    ZVI_efm_module *m = ZVI_EfmModule(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    ZVI_efm_group *g = group_of(m, group);
    if (!g)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    ZV_handle channel = 0;
    if (direction != 0) {
        if (ZV_status s = ZVI_EfmBondingTxChannelCreate(chip, m, g, qnode, config, &channel); ZV_ERROR_P(s))
            return s;
        if (ZVI_channel_block *b = zvi::find<zvi::slot::TxChannels>(chip); b && b->slots)
            b->slots[zvi::handle_index(channel)].tag = tag;
        g->channels++;
        *out = channel;
        return ZV_OK;
    }
    if (ZV_status s = ZVI_EfmBondingRxChannelCreate(chip, m, g, qnode, config, &channel); ZV_ERROR_P(s))
        return s;
    g->rx_tag = tag;
    g->channels++;
    *out = channel;
    return ZV_OK;
}

ZV_status ZVI_EfmBondingChannelEnable(ZV_handle channel)
{
    if (zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL)
        return ZVI_EfmBondingTxChannelEnable(channel);
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZVI_EfmBondingRxChannelEnable(channel);
}

ZV_status ZVI_EfmBondingChannelDisable(ZV_handle channel)
{
    if (zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL)
        return ZVI_EfmBondingTxChannelDisable(channel);
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZVI_EfmBondingRxChannelDisable(channel);
}

ZV_status ZVI_EfmBondingChannelModify(ZV_handle channel, ZV_U32 command, const ZV_ch_efm_bonding *config)
{
    if (zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL)
        return ZVI_EfmBondingTxChannelModify(zvi::handle_chip(channel), channel, command, config);
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZVI_EfmBondingRxChannelModify(channel, command, config);
}

ZV_status ZVI_EfmBondingChannelIsDisabled(ZV_handle channel)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return 0;
    return ZVI_EfmBondingRxChannelIsDisabled(channel);
}

ZV_status ZVI_EfmBondingChannelDelete(ZV_handle channel)
{
    ZVI_efm_module *m = ZVI_EfmModule(zvi::handle_chip(channel));
    if (zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL) {
        const ZVI_channel_record *r = ZVI_EfmBondingTxChannelRecord(channel);
        ZVI_efm_group *g = r ? group_of(m, r->device) : nullptr;
        if (ZV_status s = ZVI_EfmBondingTxChannelDelete(channel); ZV_ERROR_P(s))
            return s;
        if (g && g->channels)
            g->channels--;
        return ZV_OK;
    }
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 n = zvi::handle_index(channel);
    if (ZV_status s = ZVI_EfmBondingRxChannelDelete(channel); ZV_ERROR_P(s))
        return s;
    if (m && m->groups && n < m->max_groups && m->groups[n].channels)
        m->groups[n].channels--;
    return ZV_OK;
}

} // extern "C"
