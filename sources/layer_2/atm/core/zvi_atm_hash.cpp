// The ATM VP/VC lookup tables: which of the ATM record's six tables a port,
// IMA group or bonding group uses, and its keys.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_hash"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_hash.h"

#include "core/system/zvi_module_records.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/ima/zvi_ima.h"

namespace {

// Finds the VP/VC hash table behind a handle and passes keyed inserts and removes on to the hash
// engine. Both entry points refuse a null parameter, then let atm_place turn the handle into a
// table and chip, and only then build the engine key. The table choice reads the chip's ATM, IMA
// and bonding records through the registry on each call, so nothing is cached here.
bool in(ZV_U32 v, ZV_U32 lo, ZV_U32 hi) { return v >= lo && v <= hi; }

/* The handle's table as a place of the engine: the chip's ATM record for
   ports, IMA and bonding groups. */
ZV_status atm_place(ZV_handle handle, ZVI_hash_place *out)
{
    const ZV_U32 chip = zvi::handle_chip(handle);
    switch (zvi::handle_class(handle)) {
    case ZVI_HANDLE_PORT:
    case ZVI_HANDLE_IMA_GROUP:
    case ZVI_HANDLE_BONDING_GROUP:
        break;
    default:
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *out = ZVI_hash_place{{ZVI_GetVpVcHashPtr(handle, chip, atm), 0xFFFFu}, chip, ZVI_HASH_KIND_CIRCUIT};
    // A zero table stands for a port index above 35, a missing IMA or bonding record, or an empty
    // slot; stopping here keeps the engine from getting a place without a table.
    if (out->ref.table == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZV_OK;
}

} // namespace

extern "C" {

uintptr_t ZVI_GetVpVcHashPtr(ZV_handle handle, ZV_U32 chip, void *atm_record)
{
    const auto *atm = static_cast<const ZVI_atm_record *>(atm_record);
    if (!atm)
        return 0;
    switch (zvi::handle_class(handle)) {
    case ZVI_HANDLE_PORT: {
        const ZV_U32 index = zvi::handle_index(handle);
        // Ports 0 to 3 have a table each, while 4 to 19 share table 4 and 20 to 35 share table 5.
        // Port 21, for example, gets vpvc[5].
        if (index <= 3)
            return atm->vpvc[index];
        if (in(index, 4, 19))
            return atm->vpvc[4];
        if (in(index, 20, 35))
            return atm->vpvc[5];
        return 0;
    }
    case ZVI_HANDLE_IMA_GROUP: {
        const ZVI_ima_system *ima = zvi::find<zvi::slot::Ima>(chip);
        // The table number comes from the IMA record, so it is checked against the array size
        // before it is used as an index.
        return ima && ima->vpvc_table < ZVI_ATM_VPVC_TABLES ? atm->vpvc[ima->vpvc_table] : 0;
    }
    case ZVI_HANDLE_BONDING_GROUP: {
        const ZVI_gbond_ops *gbond = zvi::find<zvi::slot::Gbond>(chip);
        if (!gbond || !gbond->port_interface)
            return 0;
        // Bonding groups have no table of their own: bit 0 set selects the table port 0 uses, bit
        // 0 clear the one port 1 uses.
        return (gbond->port_interface(chip) & 1u) ? atm->vpvc[0] : atm->vpvc[1];
    }
    default:
        return 0;
    }
}

ZV_status ZVI_AtmHashEntryInsert(ZV_handle handle, const ZVI_atm_hash_param *param, ZV_U32 update)
{
    if (!param)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_hash_place place;
    if (ZV_status s = atm_place(handle, &place); ZV_ERROR_P(s))
        return s;
    const ZVI_hash_entry key = ZVI_HashAtmKey(param);
    uintptr_t entry = 0;
    return ZVI_HashPlaceInsert(&place, &key, update ? ZVI_HASH_MODE_ATM_INSERT : ZVI_HASH_MODE_ATM_CREATE, &entry);
}

ZV_status ZVI_AtmHashEntryRemove(ZV_handle handle, const ZVI_atm_hash_param *param)
{
    if (!param)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_hash_place place;
    if (ZV_status s = atm_place(handle, &place); ZV_ERROR_P(s))
        return s;
    const ZVI_hash_entry key = ZVI_HashAtmKey(param);
    const ZV_status s = ZVI_HashPlaceRemove(&place, &key, ZVI_HASH_MODE_ATM_REMOVE);
    // Only the absent key is turned into success, so a remove may be repeated; other engine errors
    // reach the caller.
    return s == ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH) ? ZV_status{ZV_OK} : s;
}

} // extern "C"
