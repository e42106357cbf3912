/*
 * The Frame Relay channel family of the packet row: the generic channel
 * calls on channels of type 27 (see zvi_fr_channel.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/fr/zvi_fr_channel"
#include "core/zvi_status.h"

#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/fr/zvi_fr_channel.h"

namespace {

// Binds the generic channel calls to the Frame Relay functions through one table, which serves
// channels of type ZVI_CH_FR. Each wrapper unpacks the channel reference into the handle, record
// or queue number that its target takes, and passes the target's result back unchanged. Enable
// goes to the call shared by the packet channels, while disable, modify and remove have Frame
// Relay versions.
ZV_status fr_enable(const ZVI_channel_ref *c) { return ZVI_PktChannelEnable(c->handle); }
ZV_status fr_disable(const ZVI_channel_ref *c) { return ZVI_FrChannelDisable(c->handle); }
ZV_status fr_modify(const ZVI_channel_ref *c, ZV_U32 command, void *config)
{
    return ZVI_FrChannelModify(c->handle, c->record, command, static_cast<const ZV_ch_fr *>(config));
}
ZV_status fr_remove(const ZVI_channel_ref *c)
{
    // The transmit count or flag in the reference is narrowed to the 16 bits that the delete call
    // takes.
    return ZVI_FrChannelDelete(c->handle, c->record, static_cast<ZV_U16>(c->tx));
}
/* A channel's counters, or a flow aggregation's that transmits on one. */
ZV_status fr_statistics(const ZVI_channel_ref *c, void *statistics)
{
    // The handle's class settles which record the untyped pointer is: for an aggregation it is a
    // ZV_stats_fr_tx, for a channel ZVI_FrChannelStatistics chooses among four by direction and
    // bundle.
    const ZV_U32 cls = zvi::handle_class(c->handle);
    if (cls == ZVI_HANDLE_IW_FLOW_AGG || cls == ZVI_HANDLE_IW_FLOW_AGG_2)
        return ZVI_FrTxFlowL2Statistics(c->handle, static_cast<ZV_stats_fr_tx *>(statistics));
    return ZVI_FrChannelStatistics(c->handle, statistics);
}
ZV_U32 fr_is_disabled(const ZVI_channel_ref *c, ZV_U32 *, ZV_U32 *) { return ZVI_FrChannelIsDisabled(c->handle, c->record); }
ZV_status fr_l2iwt(const ZVI_channel_ref *c, uintptr_t *entry) { return ZVI_FrRxChannelGetL2iwtPtr(c->handle, entry, nullptr); }

} // namespace

extern "C" const ZVI_channel_family ZVI_FrChannelFamily = {
    .name = "Frame Relay",
    .types = ZVI_TYPE_BIT(ZVI_CH_FR),
    .flags = 0,
    .create = ZVI_FrChannelCreate,
    .enable = fr_enable,
    .disable = fr_disable,
    .modify = fr_modify,
    .remove = fr_remove,
    .statistics = fr_statistics,
    .statistics_reset = nullptr,
    .qdepth = nullptr,
    .move = nullptr,
    .is_disabled = fr_is_disabled,
    .l2iwt = fr_l2iwt,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = nullptr,
    .named = nullptr,
};
