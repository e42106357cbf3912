/*
 * What a PWE3 aggregation reads and rewrites of an ATM channel (the
 * service atm_pwe3_channel, items in iw/pwe3/zvi_iw_pwe3_agg.h, numbered
 * in the service's comment, core/system/zvi_services.h): the disabled
 * state, the channel's parameter entry and cell-header word, its VP/VC
 * word, the interworking background of its port, the module's and the
 * channel's option words, the PWE3 aggregation it is bound to, its queue
 * address entry, and the two chip addresses of port group 0 a PWE3
 * aggregation toward ATM carries.
 *
 * Addresses are host addresses of words the caller rewrites under the
 * registry lock while the channel is disabled (the aggregation checks the
 * state first).
 */
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_channel"
#include "core/zvi_status.h"

#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_g999.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_services.h"

namespace {

/* Items (the service's numbering). */
enum : ZV_U32 {
    kDisabled = 0,
    kParameters = 1,
    kHeader = 2,
    kVpVc = 3,
    kIwBkgnd = 4,
    kModuleOptions = 5,
    kOptions = 6,
    kBound = 7,
    kTxTable = 8,
    kGroup0First = 9,
    kGroup0Second = 10
};

constexpr ZV_U32 kEntryBytes = 32;
constexpr ZV_U32 kHeaderWord = 28;  /* TCPT word 7 */
constexpr ZV_U32 kVcLevel = 0x40000000u;

struct Pwe3Atm {
    ZV_U32 chip = 0, index = 0;
    bool tx = false;
    ZVI_channel_record *record = nullptr;
    ZVI_atm_channel *ctx = nullptr;
    ZVI_atm_record *atm = nullptr;
};

ZV_status pwe3_atm_channel(ZV_handle handle, Pwe3Atm &ch)
{
    const ZV_U32 cls = zvi::handle_class(handle);
    if (cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    ch.chip = zvi::handle_chip(handle);
    ch.index = zvi::handle_index(handle);
    ch.tx = cls == ZVI_HANDLE_TX_CHANNEL;
    const zvi::ChipContext c = zvi::ChipContext::of(ch.chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    ch.record = ch.tx ? c.find<zvi::slot::TxChannel>(ch.index) : c.find<zvi::slot::RxChannel>(ch.index);
    ch.ctx = ZVI_AtmChannelContext(handle);
    ch.atm = zvi::find<zvi::slot::Atm>(ch.chip);
    if (!ch.record || !(ch.record->state & ZVI_CH_STATE_EXISTS) || !ch.ctx || !ch.ctx->in_use ||
        ch.ctx->handle != handle)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    return ZV_OK;
}

/* The channel's 32-byte entry of an ATM table of port group 0, 0 without one. */
uintptr_t pwe3_atm_entry(const ZVI_atm_table &t, ZV_U32 index, ZV_U32 limit)
{
    return t.host && index <= limit ? t.host + uintptr_t{index} * kEntryBytes : 0;
}

/* 1 when the channel's device runs the interworking background task. */
ZV_U32 pwe3_atm_bkgnd(const Pwe3Atm &ch)
{
    return ZVI_AtmDeviceIwBackground(ch.chip, ZVI_AtmDeviceOfHandle(ch.chip, ch.ctx->device));
}

} // namespace

extern "C" {

ZV_status ZVI_AtmPwe3Channel(ZV_handle channel, ZV_U32 item, uintptr_t *value)
{
    if (!value)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *value = 0;
    if (item == kGroup0First || item == kGroup0Second) {
        /* any channel: the transmit direction's parameter table and queue address table */
        const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(zvi::handle_chip(channel));
        if (!atm)
            return ZVI_ERROR(ZV_ERR_CHANNEL);
        *value = item == kGroup0First ? atm->tcpt.bus : atm->qat.bus;
        return ZV_OK;
    }
    Pwe3Atm ch;
    if (ZV_status s = pwe3_atm_channel(channel, ch); ZV_ERROR_P(s))
        return s;
    switch (item) {
    case kDisabled:
        *value = ZVI_AtmChannelIsDisabled(channel, ch.ctx, nullptr, nullptr);
        return ZV_OK;
    case kParameters:
    case kHeader: {
        if (!ch.atm)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        const uintptr_t e = ch.tx ? pwe3_atm_entry(ch.atm->tcpt, ch.index, ch.atm->tx_channels)
                                  : pwe3_atm_entry(ch.atm->rcpt, ch.index, ch.atm->rx_channels);
        if (!e)
            return ZVI_ERROR(ZV_ERR_CHANNEL);
        /* the cell header of a transmit channel is its TCPT's word 7 */
        *value = item == kParameters ? e : (ch.tx ? e + kHeaderWord : 0);
        return ZV_OK;
    }
    case kVpVc:
        *value = ch.ctx->vci == ZVI_ATM_VP_LEVEL ? ZVI_ATM_VP_LEVEL : kVcLevel;
        return ZV_OK;
    case kIwBkgnd:
        *value = pwe3_atm_bkgnd(ch);
        return ZV_OK;
    case kModuleOptions:
        if (!ch.atm)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        *value = ch.atm->modes;
        return ZV_OK;
    case kOptions:
        *value = reinterpret_cast<uintptr_t>(&ch.ctx->aal_option);
        return ZV_OK;
    case kBound:
        *value = reinterpret_cast<uintptr_t>(&ch.ctx->pwe3_aggregation);
        return ZV_OK;
    case kTxTable:
        if (!ch.tx || !ch.atm)
            return ZVI_ERROR(ZV_ERR_CHANNEL);
        *value = pwe3_atm_entry(ch.atm->qat, ch.index, ch.atm->tx_channels);
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    }
}

} // extern "C"
