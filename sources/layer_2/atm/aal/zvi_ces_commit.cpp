/*
 * The circuit-emulation areas of the system commit (ZVI_AtmCesCommit), laid
 * out in the transparent commit's position, ahead of the transparent row's
 * own tables: per transparent kind the CDV cells' area and the CAS frames,
 * and for TDM ports the CAS table; the per-line flags of TDM lines.
 *
 * A UTOPIA port may serve a chip's circuit emulation (its CES chip, on any
 * chip): the first such port gives the chip its areas, placed by the port's
 * peripheral data or made here, and every such port's group publishes the
 * CAS frames and the CES area in its thread-arbiter block and has its SRTS
 * devices committed once. Every placed address is checked before anything
 * is taken or written.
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
#include "core/system/zvi_modules.h"
#include "core/zvi_object_calls.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "layer_2/atm/aal/zvi_aal1.h"
#include "layer_2/atm/aal/zvi_ces.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kCcmVbus = 6;
constexpr ZV_U32 kCcmCellBytes = 512;
constexpr ZV_U32 kCcmCasTable = 32, kCcmCasFrame = 64;
constexpr ZV_U32 kTaCasTable = 119, kTaCasFrames = 115, kTaCesArea = 116, kTaCesSrts = 117;
constexpr ZV_U32 kTaZmuxCesArea = 180, kTaZmuxCesSrts = 181;
/* a UTOPIA port group's thread-arbiter block: 32 resources, CAS frames and CES area among them */
constexpr ZV_U32 kTaBlock = 32, kTaBlockCasFrames = 26, kTaBlockCesArea = 28;
constexpr ZV_U32 kCesChipNone = 255;
constexpr ZV_U32 kSrtsZmuxEntry = 8;

static_assert(ZVI_CES_UPI_CHIPS == ZVI_CHIPS_MAX && ZVI_CES_UPI_PORTS == ZVI_UPI_PORTS,
              "the port groups' copies cover every chip and UTOPIA port");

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

/* An area the port or the transparent record placed: aligned, whole in chip
   memory through virtual bus `vbus`, and filled as a made one would be. */
ZV_status ccm_placed(const ZVI_memory_map *map, ZV_U32 vbus, ZV_U32 bus, ZV_U64 bytes, ZV_U32 align,
                     ZVI_ces_area &a)
{
    const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(map, vbus) + bus;
    if (bus == 0 || bus % align != 0 || ZV_U64{bus} + bytes > 0x100000000u || !ZVI_IsMemoryAddressValid(host) ||
        (bytes != 0 && !ZVI_IsMemoryAddressValid(host + static_cast<uintptr_t>(bytes - 1))))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    a = {bus, host, static_cast<ZV_U32>(bytes)};
    return ZV_OK;
}

void ccm_fill(const ZVI_ces_area &a, ZV_U8 fill)
{
    for (ZV_U32 k = 0; k < a.bytes; k++)
        zvl_be_store8(a.host + k, fill);
}

/* An area: the placed one when the caller gives its address, else a new one on virtual bus 6. */
ZV_status ccm_take(const ZVI_memory_map *map, const ZVI_ces_area &placed, ZV_U64 bytes, ZV_U32 align, ZV_U8 fill,
                   ZVI_ces_area &a)
{
    if (placed.bus == 0)
        return ccm_area(map, bytes, align, fill, a);
    a = placed;
    ccm_fill(a, fill);
    return ZV_OK;
}

/* A UTOPIA port serving the committing chip's circuit emulation, and what its peripheral data placed. */
struct CesPort {
    ZV_U32 chip = 0, port = 0;
    const ZV_U32 *cas = nullptr, *srts = nullptr, *area = nullptr;
    ZVI_ta_record *ta = nullptr;
    ZVI_atm_srts *srts_record = nullptr; /* NULL: committed already, or no ATM record on the port's chip */
};

/* The ports whose CES chip is `chip`, on every chip, chip by chip and port by port. */
ZV_U32 ccm_ports(ZV_U32 chip, CesPort (&out)[ZVI_CES_UPI_CHIPS * ZVI_CES_UPI_PORTS])
{
    ZV_U32 n = 0;
    const ZV_U32 chips = std::min<ZV_U32>(ZVI_RegistryGlobalLockNZelvanes(), ZVI_CES_UPI_CHIPS);
    const ZV_U32 ports = std::min<ZV_U32>(ZVI_HwUpiMaxNumGet(), ZVI_CES_UPI_PORTS);
    for (ZV_U32 c = 0; c < chips; c++)
        for (ZV_U32 p = 0; p < ports; p++) {
            ZV_U32 owner = kCesChipNone;
            ZV_U32 *cas = nullptr, *area = nullptr, *srts = nullptr;
            if (zvi::module_call<&ZVI_service_ops::upi_ces_parameters>(ZV_status{ZV_OK}, c, p, &owner, &cas, &area,
                                                                       &srts) != ZV_OK ||
                owner != chip)
                continue;
            CesPort &e = out[n++];
            e.chip = c, e.port = p, e.cas = cas, e.srts = srts, e.area = area;
        }
    return n;
}

/* With a plain CES device on some TDM port: the TDM ports up to the last one with a transparent device
   (the pseudowire devices' CAS frames are then these too), and the largest multiframes of the plain CES
   devices; else no ports. */
void ccm_tdm_ports(ZV_U32 chip, ZV_U32 &ports, ZV_U32 &multiplier)
{
    ports = 0, multiplier = 0;
    ZV_U32 last = 0;
    bool ces = false;
    for (ZV_U32 port = ZVI_PORT_TDI_FIRST; port <= ZVI_PORT_TDI_LAST; port++)
        for (const ZVI_tdi_trans_device *d = ZVI_RegistryDeviceTransGet(chip, ZVI_DEVICE_TDI_TRANS + port); d;
             d = d->next) {
            last = port - ZVI_PORT_TDI_FIRST + 1;
            if (d->kind == ZVI_TRANS_KIND_CES && !(d->mode & 0x30)) {
                ces = true;
                multiplier = std::max<ZV_U32>(multiplier, d->multiframes);
            }
        }
    if (ces)
        ports = last;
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
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);

    /* Sizes: ZMUX devices have a cell each (a line's block at least) and CAS frames only; TDM ports a CDV
       block per line, the CAS table by multiframes or ports, and frames twice the table. */
    const ZV_U64 area_bytes = kind == 1 ? std::max<ZV_U64>(ZV_U64{ports} * 4u, kCcmCellBytes)
                                        : ZV_U64{lines} * kCcmCellBytes;
    const ZV_U64 table_bytes = kind == 1      ? 0
                               : multiplier != 0 ? ZV_U64{multiplier + 1} * lines * kCcmCasTable
                                                 : ZV_U64{ports} * kCcmCasTable;
    const ZV_U64 frame_bytes = kind == 1 ? ZV_U64{ports} * kCcmCasFrame : table_bytes * 2;

    /* Every check before anything is taken: the serving ports' arbiter records and SRTS tables, and the
       areas the first port (or, without one, the transparent record) placed. */
    CesPort served[ZVI_CES_UPI_CHIPS * ZVI_CES_UPI_PORTS];
    const ZV_U32 n = ccm_ports(chip, served);
    ZVI_ces_area placed_area{}, placed_frames{}, placed_table{}, placed_srts[ZVI_CES_UPI_CHIPS * ZVI_CES_UPI_PORTS]{};
    for (ZV_U32 i = 0; i < n; i++) {
        CesPort &e = served[i];
        const zvi::ChipContext pc = zvi::ChipContext::of(e.chip);
        e.ta = pc ? pc.find<zvi::slot::Ta>() : nullptr;
        if (!e.ta)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZVI_atm_record *atm = pc.find<zvi::slot::Atm>();
        e.srts_record = atm && !(atm->srts[e.port].committed & 1u) ? &atm->srts[e.port] : nullptr;
        if (e.srts_record && e.srts) {
            const ZVI_memory_map *pmap = ZVI_MemoryMapGet(e.chip);
            const ZV_U32 phys = zvi::module_value<&ZVI_service_ops::zmux_phys>(0u, e.chip);
            const ZV_U64 bytes = phys ? ZV_U64{phys} * kSrtsZmuxEntry : ZV_U64{ZVI_SRTS_TABLE_BYTES};
            if (!pmap)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            if (ZV_status s = ccm_placed(pmap, ZVI_SRTS_VBUS, e.srts[0], bytes, 4, placed_srts[i]); ZV_ERROR_P(s))
                return s;
        }
    }
    const ZV_U32 *cas = n != 0 ? served[0].cas : kind == 0 ? ZVI_TransCesPeripheral(chip) : nullptr;
    if (n != 0 && served[0].area)
        if (ZV_status s = ccm_placed(map, kCcmVbus, served[0].area[0], area_bytes, 4, placed_area); ZV_ERROR_P(s))
            return s;
    if (cas) {
        if (ZV_status s = ccm_placed(map, kCcmVbus, cas[0], frame_bytes, 64, placed_frames); ZV_ERROR_P(s))
            return s;
        if (kind == 0)
            if (ZV_status s = ccm_placed(map, kCcmVbus, cas[1], table_bytes, 32, placed_table); ZV_ERROR_P(s))
                return s;
    }

    ZVI_ces_area area{}, frames{}, table{};
    if (ZV_status s = ccm_take(map, placed_area, area_bytes, 4, 0, area); ZV_ERROR_P(s))
        return s;
    if (kind == 0)
        if (ZV_status s = ccm_take(map, placed_table, table_bytes, 32, 0, table); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = ccm_take(map, placed_frames, frame_bytes, 64, 0xFF, frames); ZV_ERROR_P(s))
        return s;
    if (kind == 0 && lines != 0) {
        m->ces_line_flags = static_cast<ZV_U32 *>(ZVI_AtmHostAlloc(chip, lines, sizeof(ZV_U32)));
        if (!m->ces_line_flags)
            return ZVI_ERROR(ZV_ERR_TRANS_RESOURCE_ALLOCATION);
        m->ces_lines = lines;
    }
    m->ces_area[kind] = area;
    m->ces_cas_frames[kind] = frames;
    if (kind == 0) {
        m->ces_cas_table = table;
        /* the frames the CAS frame calls of TDM ports reach (and that base 115 names) */
        ZVI_TransCesFramesRecord(chip, ZVI_TRANS_FRAMES_TDM, 0, frames.bus, frames.host, frames.bytes);
    }

    /* The serving ports: SRTS devices committed once, the port group's copies, the block's resources (also
       in this chip's shadows when the port's chip is committed before this one). */
    for (ZV_U32 i = 0; i < n; i++) {
        CesPort &e = served[i];
        if (e.srts_record)
            if (ZV_status s = ZVI_SrtsDevicesCommit(e.chip, e.srts ? &placed_srts[i].bus : nullptr, e.srts_record,
                                                    nullptr);
                ZV_ERROR_P(s))
                return s;
        const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(e.chip);
        const ZV_U32 srts = atm && (atm->srts[e.port].committed & 1u) ? atm->srts[e.port].table.bus : 0u;
        if (i == 0 && srts != 0)
            m->ces_srts = {srts, atm->srts[e.port].table.host, 0};
        m->ces_upi[e.chip][e.port] = {area.bus, frames.bus, table.bus, srts};
        ZVI_TransCesFramesRecord(e.chip, ZVI_TRANS_FRAMES_UPI, e.port, frames.bus, frames.host, frames.bytes);
        const ZV_U32 block = kTaBlock * (upi_bases[e.port] / 4u);
        for (ZVI_ta_record *t : {e.ta, e.chip < chip ? ta : nullptr})
            if (t)
                for (const auto &[k, bus] : {std::pair{block + kTaBlockCasFrames, frames.bus},
                                             std::pair{block + kTaBlockCesArea, area.bus}})
                    if (ZV_status s = ZVI_TaResBSet(t, k, bus); ZV_ERROR_P(s))
                        return s;
    }

    if (kind == 1) {
        if (ZV_status s = ZVI_TaResBSet(ta, kTaZmuxCesArea, area.bus); ZV_ERROR_P(s))
            return s;
        if (m->ces_srts.bus == 0)
            return ZV_OK;
        return ZVI_TaResBSet(ta, kTaZmuxCesSrts, m->ces_srts.bus);
    }
    for (const auto &[k, bus] : {std::pair{kTaCasTable, table.bus}, std::pair{kTaCasFrames, frames.bus},
                                 std::pair{kTaCesArea, area.bus}, std::pair{kTaCesSrts, m->ces_srts.bus}})
        if (bus != 0)
            if (ZV_status s = ZVI_TaResBSet(ta, k, bus); ZV_ERROR_P(s))
                return s;
    return ZV_OK;
}

ZV_status ZVI_CesCommit(ZV_U32 chip)
{
    const ZVI_aal1_module *m = ZVI_Aal1Module(chip);
    if (!m || !m->in_use)
        return ZV_OK; /* no AAL1 channel, no circuit emulation */
    /* the host CAS frames the AAL1 commit laid out for the TDM ports' group are the TDM lines' host
       frames of the CAS frame calls */
    const ZVI_ces_area &host = m->host_cas[ZVI_AAL1_PORT_GROUPS - 1u];
    ZVI_TransCesFramesRecord(chip, ZVI_TRANS_FRAMES_HOST, 0, host.bus, host.host, host.bytes);
    ZV_U32 ports = 0, multiplier = 0;
    ccm_tdm_ports(chip, ports, multiplier);
    if (ports != 0)
        if (ZV_status s = ZVI_AtmCesCommit(chip, ports, multiplier, 0); ZV_ERROR_P(s))
            return s;
    const ZVI_ZmuxTransRegistry *z = ZVI_RegistryZmuxTransGet(chip);
    if (z && (z->flags & ZVI_ZMUX_TRANS_FLAG_CES) && z->devices_count != 0)
        return ZVI_AtmCesCommit(chip, z->devices_count, 0, 1);
    return ZV_OK;
}

} // extern "C"
