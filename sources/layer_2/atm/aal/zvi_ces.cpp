// The state and CDV reads of the channels of circuit emulation.
#define ZVI_SOURCE "../sources/layer_2/atm/aal/zvi_ces"
#include "core/zvi_status.h"

#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/system/zvi_trans_ces.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "layer_2/atm/aal/zvi_aal1.h"
#include "layer_2/trans/zvi_trans.h"
#include "zdrv_aal1.h"
#include "zvl_access.h"

namespace {

constexpr auto kCesChannelClasses = zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL);

/* Runs `read` on the decoded channel while the registry is held. */
template <class Read>
ZV_status ces_read(const zvi::Site &site, ZV_handle channel, Read read)
{
    const auto h = zvi::decode_class(site, channel, kCesChannelClasses, ZV_ERR_CHANNEL);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, h->chip, zvi::state_first);
    if (!call)
        return call.status();
    return read(*h);
}

/* The receive AAL1 channel whose CES ring the transparent transmit
   channel `trans` shares; NULL for none. The handle alone does not say it:
   a transparent channel made after the one the ring was built with may
   carry the same handle, so the channel must still hold that ring. */
const ZVI_aal1_channel *ces_partner(ZV_U32 chip, ZV_handle trans)
{
    const ZVI_aal1_module *m = ZVI_Aal1Module(chip);
    if (!m || !m->channel[0])
        return nullptr;
    ZVI_trans_ces_view v{};
    if (ZV_ERROR_P(zvi::module_call<&ZVI_channel_service_ops::trans_ces_channel>(
            ZV_status{ZV_STATUS_OF(ZV_ERR_CHANNEL)}, trans, ZVI_TRANS_CES_READ, &v)))
        return nullptr;
    for (ZV_U32 i = 0; i < m->count[0]; i++) {
        const ZVI_aal1_channel &ch = m->channel[0][i];
        if (ch.in_use && ch.ces_ring && ch.ces_trans == trans && ch.ces_ring_bus == v.ring)
            return &ch;
    }
    return nullptr;
}

} // namespace

extern "C" {

ZV_status ZV_CesChannelState(ZV_handle channel, ZV_U32 *state)
{
    if (!state)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const zvi::Site site = ZVI_SITE;
    return ces_read(site, channel, [&](const zvi::Handle &h) -> ZV_status {
        switch (h.subtype) {
        case ZVI_CH_AAL1:
            return ZVI_Aal1ChannelState(channel, state);
        case ZVI_CH_TRANS:
            return ZVI_TransChannelState(channel, state);
        default:
            return zvi::raise(site, ZV_ERR_CHANNEL);
        }
    });
}

ZV_status ZV_CesChannelGetCDV(ZV_handle channel, ZV_S16 *cdv)
{
    if (!cdv)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const zvi::Site site = ZVI_SITE;
    return ces_read(site, channel, [&](const zvi::Handle &h) -> ZV_status {
        /* Only an ATM-to-TDM channel has a CDV cell: its AAL1 side keeps it,
           and its transparent side reaches it through the AAL1 channel whose
           ring it shares. */
        const ZV_U32 tx = h.cls == ZVI_HANDLE_TX_CHANNEL ? 1u : 0u;
        const ZVI_aal1_channel *ch = nullptr;
        if (h.subtype == ZVI_CH_AAL1)
            ch = ZVI_Aal1Channel(h.chip, tx, h.index);
        else if (h.subtype == ZVI_CH_TRANS && tx)
            ch = ces_partner(h.chip, channel);
        if (!ch || !ch->in_use || !ch->cdv_cell)
            return zvi::raise(site, ZV_ERR_CHANNEL);
        *cdv = static_cast<ZV_S16>(zvl_be_load16(ch->cdv_cell));
        return ZV_OK;
    });
}

} // extern "C"
