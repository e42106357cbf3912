// The channel family of AAL0 and AAL5 channels and the services the ATM row
// offers the channel layer and host receive.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_channel"
#include "core/zvi_status.h"

#include <stdint.h>

#include "core/host_io/zvi_bd.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_modify.h"

namespace {

constexpr ZV_U32 kL2iwtEntryBytes = 16;

ZV_status enable(const ZVI_channel_ref *c) { return ZVI_AtmChannelEnable(c->handle); }
ZV_status disable(const ZVI_channel_ref *c) { return ZVI_AtmChannelDisable(c->handle); }
ZV_status modify(const ZVI_channel_ref *c, ZV_U32 command, void *config)
{
    return ZVI_AtmChannelModify(c->handle, nullptr, command, config);
}
ZV_status move(const ZVI_channel_ref *c, ZV_handle device) { return ZVI_AtmChannelMove(device, c->handle, nullptr); }
ZV_status remove(const ZVI_channel_ref *c) { return ZVI_AtmChannelDelete(c->handle, nullptr, c->tx); }
ZV_status statistics(const ZVI_channel_ref *c, void *record) { return ZVI_AtmChannelStatistics(c->handle, record); }

/* The public reset hands the record's address in a 32-bit word: the address
   itself on the 32-bit target; where host addresses are wider it cannot
   carry one, and a non-zero word then resets the chip's counters alone. */
ZV_status statistics_reset(const ZVI_channel_ref *c, ZV_U32 argument)
{
    if (argument == 0 || UINTPTR_MAX == 0xFFFFFFFFu)
        return ZVI_AtmChannelStatsReset(c->handle, reinterpret_cast<void *>(static_cast<uintptr_t>(argument)));
    ZV_U8 scratch[sizeof(ZV_stats_aal5_rx)] = {};
    return ZVI_AtmChannelStatsReset(c->handle, scratch);
}

ZV_U32 is_disabled(const ZVI_channel_ref *c, ZV_U32 *a, ZV_U32 *b)
{
    return ZVI_AtmChannelIsDisabled(c->handle, nullptr, a, b);
}

/* A receive channel's entry of the ATM L2IWT (16 bytes per receive channel, laid out by the ATM commit). */
ZV_status l2iwt(const ZVI_channel_ref *c, uintptr_t *entry)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(c->chip);
    const ZV_U32 index = zvi::handle_index(c->handle);
    if (!atm || !atm->l2iwt.host || index >= atm->rx_channels)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *entry = atm->l2iwt.host + uintptr_t{kL2iwtEntryBytes} * index;
    return ZV_OK;
}

} // namespace

extern "C" {

const ZVI_channel_family ZVI_AtmChannelFamily = {
    .name = "ATM AAL0, AAL1 and AAL5",
    .types = ZVI_TYPE_BIT(ZVI_ATM_PROTO_AAL0) | ZVI_TYPE_BIT(ZVI_ATM_PROTO_AAL1) | ZVI_TYPE_BIT(ZVI_ATM_PROTO_AAL5) | ZVI_TYPE_BIT(ZVI_ATM_PROTO_NONE) |
             ZVI_TYPE_BIT(ZVI_ATM_PROTO_AAL0_GROUP) | ZVI_TYPE_BIT(ZVI_ATM_PROTO_AAL0_PDU) |
             ZVI_TYPE_BIT(ZVI_ATM_PROTO_OAM),
    .flags = 0,
    .create = ZVI_AtmChannelCreate,
    .enable = enable,
    .disable = disable,
    .modify = modify,
    .remove = remove,
    .statistics = statistics,
    .statistics_reset = statistics_reset,
    .qdepth = nullptr,
    .move = move,
    .is_disabled = is_disabled,
    .l2iwt = l2iwt,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = nullptr,
    .named = ZVI_AtmChannelNamed,
};

} // extern "C"
