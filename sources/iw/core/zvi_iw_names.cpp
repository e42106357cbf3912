/*
 * The names the interworking core's records keep (see zvi_iw_names.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_names"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_names.h"

#include "core/zvi_channel.h"
#include "core/zvi_policer.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_policer.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_policer.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_priority_map.h"
#include "iw/core/zvi_iw_system.h"

namespace zvi::iw::names {

bool live(ZV_handle handle)
{
    const ZV_U32 chip = handle_chip(handle), index = handle_index(handle);
    switch (handle_class(handle)) {
    case ZVI_HANDLE_IW_FLOW_AGG:
    case ZVI_HANDLE_IW_FLOW_AGG_2:
        // The in-use lookups here and for V1 policers return pointers; only whether they are null
        // matters to this question.
        return ZVI_IwFlowAggEntryInUse(handle) != nullptr;
    case ZVI_HANDLE_IW_SYSTEM:
        return ZVI_IwSystemLive(handle) != 0;
    case ZVI_HANDLE_IW_PORT: {
        /* A port is named by its index (one table for every family). */
        const ZVI_iw_port_entry *e = ZVI_IwPortEntry(chip, index);
        // Both bits count: a port marked deleted is refused as a target even while its entry is
        // still in use.
        return e && (e->state & ZVI_IW_PORT_STATE_IN_USE) && !(e->state & ZVI_IW_PORT_STATE_DELETED);
    }
    case ZVI_HANDLE_RX_CHANNEL: {
        const ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(chip, index);
        return r && (r->state & ZVI_CH_STATE_EXISTS);
    }
    case ZVI_HANDLE_TX_CHANNEL: {
        const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(chip, index);
        return r && (r->state & ZVI_CH_STATE_EXISTS);
    }
    case ZVI_HANDLE_POLICER: {
        /* V1 (subtypes 1-3) in the interworking block, V2 policers and
           action profiles in the hardware registry; ATM tables are the ATM
           core's to check. */
        const ZV_U32 subtype = handle_subtype(handle);
        if (subtype >= 1 && subtype <= 3)
            return ZVI_IwPolicerRuleUses(handle) != nullptr;
        if (subtype == ZVI_POLICER_SUBTYPE_V2 || subtype == ZVI_POLICER_SUBTYPE_ACTION)
            return ZVI_HwPolicerLive(handle) != 0;
        return true;
    }
    case ZVI_HANDLE_PRIORITY_MAP:
        return ZVI_IwPriorityMapLive(handle) != 0;
    default:
        return true;
    }
}

ZV_status store(const zvi::Site &site, ZV_U32 chip, Object holder, ZV_U32 &field, ZV_U32 now, ZV_U32 cls,
                ZV_U32 dead)
{
    // A word that names nothing, such as 0, skips the live check, so a field can be cleared
    // through the same path.
    const std::optional<Object> to = name_of(now, cls);
    if (to && !live(now))
        return zvi::raise(site, dead);
    // Built before the field is overwritten, because the old name is read from the field itself.
    zvi::names::Retarget r(chip, holder, name_of(field, cls), to);
    if (ZV_status s = r.take(site); ZV_ERROR_P(s))
        return s;
    // Stored only after the ledger has accepted the change; a refusal above returns with the old
    // handle still in place, so field and ledger agree.
    field = now;
    r.keep();
    return ZV_OK;
}

ZV_status unnamed(const zvi::Site &site, ZV_U32 chip, Object named, ZV_U32 code)
{
    // A delete asks this before it changes anything, since a record freed while still named would
    // leave its holder with a handle to whatever takes the index next.
    return zvi::names::held(chip, named) ? zvi::raise(site, code) : ZV_status{ZV_OK};
}

} // namespace zvi::iw::names
