/*
 * The circuit-emulation areas of the system commit (ZVI_AtmCesCommit), laid
 * out in the transparent commit's position, ahead of the transparent row's
 * own tables: per transparent kind the CDV cells' area and the CAS frames,
 * and for TDM ports the CAS table; the per-line flags of TDM lines.
 *
 * The transparent row lays out the statistics, RGPT, TGPT and CES tables of
 * TDM ports and publishes them itself; this adds what only circuit
 * emulation reads.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/aal/zvi_ces_commit"
#include "core/zvi_status.h"

#include <algorithm>

#include "core/features/zvi_limits.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_device.h"
#include "core/zvi_port.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/atm/aal/zvi_aal1.h"
#include "layer_2/atm/aal/zvi_ces.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kCcmVbus = 6;
constexpr ZV_U32 kCcmCellBytes = 512;
constexpr ZV_U32 kCcmCasTable = 32, kCcmCasFrame = 64;
constexpr ZV_U32 kTaCasTable = 119, kTaCasFrames = 115, kTaCesArea = 116, kTaZmuxCesArea = 180;

/* An area on virtual bus 6, cleared or filled with `fill`. */
ZV_status ccm_area(const ZVI_memory_map *map, ZV_U64 bytes, ZV_U32 align, ZV_U8 fill, ZVI_ces_area &a)
{
    if (bytes == 0)
        return ZV_OK;
    if (bytes > 0xFFFFFFFFu)
        return ZVI_ERROR(ZV_ERR_TRANS_RESOURCE_ALLOCATION);
    const ZV_U32 n = static_cast<ZV_U32>(bytes);
    const ZV_U32 bus = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, kCcmVbus), n, align);
    if (bus == 0)
        return ZVI_ERROR(ZV_ERR_TRANS_RESOURCE_ALLOCATION);
    a.bus = bus;
    a.host = ZVI_MemoryOffsetOfVirtualBus(map, kCcmVbus) + bus;
    a.bytes = n;
    for (ZV_U32 k = 0; k < n; k++)
        zvl_be_store8(a.host + k, fill);
    return ZV_OK;
}

/* TDM ports up to the last one with a plain CES device, and the largest multiframes of those. */
void ccm_tdm_ports(ZV_U32 chip, ZV_U32 &ports, ZV_U32 &multiplier)
{
    ports = 0, multiplier = 0;
    for (ZV_U32 port = ZVI_PORT_TDI_FIRST; port <= ZVI_PORT_TDI_LAST; port++)
        for (const ZVI_tdi_trans_device *d = ZVI_RegistryDeviceTransGet(chip, ZVI_DEVICE_TDI_TRANS + port); d;
             d = d->next)
            if (d->kind == ZVI_TRANS_KIND_CES && !(d->mode & 0x30)) {
                ports = port - ZVI_PORT_TDI_FIRST + 1;
                multiplier = std::max<ZV_U32>(multiplier, d->multiframes);
            }
}

} // namespace

extern "C" {

ZV_status ZVI_AtmCesCommit(ZV_U32 chip, ZV_U32 ports, ZV_U32 multiplier, ZV_U32 kind)
{
    if (!ZVI_RegistryGlobalLockGet())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (kind > 1 || (kind == 1 && multiplier != 0))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_aal1_module *m = ZVI_Aal1Module(chip);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!m || !c || !map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U16 lines = 0;
    if (ZV_status s = ZVI_Limits(chip, ZVI_LIMIT_TDI_PORTS, &lines); ZV_ERROR_P(s))
        return s;
    ZVI_ta_record *ta = c.find<zvi::slot::Ta>();
    if (kind == 1) {
        /* A cell per transparent device, each line's block at least. */
        const ZV_U64 cells = std::max<ZV_U64>(ZV_U64{ports} * 4u, kCcmCellBytes);
        if (ZV_status s = ccm_area(map, cells, 4, 0, m->ces_area[1]); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ccm_area(map, ZV_U64{ports} * kCcmCasFrame, 64, 0xFF, m->ces_cas_frames[1]);
            ZV_ERROR_P(s))
            return s;
        return ZVI_TaResBSet(ta, kTaZmuxCesArea, m->ces_area[1].bus);
    }
    /* TDM ports: a CDV block per line, the CAS table and frames by multiframes or ports. */
    const ZV_U64 table = multiplier != 0 ? ZV_U64{multiplier + 1} * lines * kCcmCasTable : ZV_U64{ports} * kCcmCasTable;
    if (ZV_status s = ccm_area(map, ZV_U64{lines} * kCcmCellBytes, 4, 0, m->ces_area[0]); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ccm_area(map, table, 32, 0, m->ces_cas_table); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ccm_area(map, table * 2, 64, 0xFF, m->ces_cas_frames[0]); ZV_ERROR_P(s))
        return s;
    if (lines != 0) {
        m->ces_line_flags = static_cast<ZV_U32 *>(ZVI_AtmHostAlloc(chip, lines, sizeof(ZV_U32)));
        if (!m->ces_line_flags)
            return ZVI_ERROR(ZV_ERR_TRANS_RESOURCE_ALLOCATION);
        m->ces_lines = lines;
    }
    for (const auto &[k, bus] : {std::pair{kTaCasTable, m->ces_cas_table.bus},
                                 std::pair{kTaCasFrames, m->ces_cas_frames[0].bus},
                                 std::pair{kTaCesArea, m->ces_area[0].bus}})
        if (ZV_status s = ZVI_TaResBSet(ta, k, bus); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_status ZVI_CesCommit(ZV_U32 chip)
{
    const ZVI_aal1_module *m = ZVI_Aal1Module(chip);
    if (!m || !m->in_use)
        return ZV_OK; /* no AAL1 channel, no circuit emulation */
    ZV_U32 ports = 0, multiplier = 0;
    ccm_tdm_ports(chip, ports, multiplier);
    if (ports != 0)
        if (ZV_status s = ZVI_AtmCesCommit(chip, ports, multiplier, 0); ZV_ERROR_P(s))
            return s;
    const ZVI_zmux_trans_registry *z = ZVI_RegistryZmuxTransGet(chip);
    if (z && (z->flags & ZVI_ZMUX_TRANS_FLAG_CES) && z->devices_count != 0)
        return ZVI_AtmCesCommit(chip, z->devices_count, 0, 1);
    return ZV_OK;
}

} // extern "C"
