/*
 * The HDLC channel family of the packet row: the generic channel calls on
 * channels of type 21 (see zvi_hdlc_channel.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/hdlc/zvi_hdlc_channel"
#include "core/zvi_status.h"

#include "core/zvi_family.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "layer_2/packet/mlppp/zvi_mlppp.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"

namespace {

// Adapts the generic channel calls to the HDLC, MLPPP and high-speed POS channel functions. Each
// small adapter unpacks a channel reference (handle, record, chip, transmit word) into the
// arguments its target takes and returns the target's result unchanged. The table at the end binds
// these adapters to the HDLC type bit; the create is bound straight to the packet channel create.
ZV_status hdlc_enable(const ZVI_channel_ref *c) { return ZVI_PktChannelEnable(c->handle); }
ZV_status hdlc_disable(const ZVI_channel_ref *c) { return ZVI_HdlcChannelDisable(c->handle); }
ZV_status hdlc_modify(const ZVI_channel_ref *c, ZV_U32 command, void *config)
{
    // The generic call carries the configuration untyped and the cast checks nothing, so the
    // caller must pass a ZV_ch_hdlc.
    return ZVI_HdlcChannelModify(c->handle, c->record, command, static_cast<const ZV_ch_hdlc *>(config));
}
ZV_status hdlc_remove(const ZVI_channel_ref *c)
{
    // Only the device index is tested: one in the MLPPP bundle range sends the delete to the
    // multilink code, which must be decided before the plain HDLC delete below.
    if (zvi::slot::MlpppBundle::in_range(zvi::handle_index(c->record->device)))
        return ZVI_MpChannelDelete(c->record, c->tx);
    return ZVI_HdlcChannelDelete(c->record, static_cast<ZV_U16>(c->tx), ZVI_CH_HDLC, c->chip, 0, 0, 0);
}
ZV_status hdlc_move(const ZVI_channel_ref *c, ZV_handle destination)
{
    return ZVI_HdlcChannelMove(destination, c->handle, c->record);
}
/* A high-speed POS receive channel's frames, from its port group's software queue. */
ZV_status hdlc_host_receive(const ZVI_channel_ref *c, ZV_data_unit *du, ZV_U32 hspi)
{
    return ZVI_HsposInfoByChannelGet(c->handle, du, static_cast<ZV_handle>(hspi), c->record);
}
ZV_status hdlc_l2iwt(const ZVI_channel_ref *c, uintptr_t *entry)
{
    return ZVI_HdlcRxChannelL2iwt(c->chip, c->record, entry, nullptr);
}
ZV_U32 hdlc_is_disabled(const ZVI_channel_ref *c, ZV_U32 *a, ZV_U32 *b)
{
    return ZVI_HdlcChannelIsDisabled(c->handle, c->record, a, b);
}

} // namespace

// Operations left null have no HDLC implementation in this table.
extern "C" const ZVI_channel_family ZVI_HdlcChannelFamily = {
    .name = "HDLC",
    .types = ZVI_TYPE_BIT(ZVI_CH_HDLC),
    .flags = 0,
    .create = ZVI_PktChannelCreate,
    .enable = hdlc_enable,
    .disable = hdlc_disable,
    .modify = hdlc_modify,
    .remove = hdlc_remove,
    .statistics = nullptr,
    .statistics_reset = nullptr,
    .qdepth = nullptr,
    .move = hdlc_move,
    .is_disabled = hdlc_is_disabled,
    .l2iwt = hdlc_l2iwt,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = hdlc_host_receive,
    .named = nullptr,
};
