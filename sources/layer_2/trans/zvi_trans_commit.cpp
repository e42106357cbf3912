/*
 * The transparent commit: the chip-wide RGPT and TGPT tables, the
 * statistics and CES areas and the pseudowire CAS frame area, laid out once
 * at system commit before the device commits fill them; the CAS frame calls
 * of the public API (see zvi_trans.h).
 *
 * Invariants:
 *  1. The CAS frame areas circuit emulation records (its commit runs in the
 *     same position, ahead of this one) outlive this commit; the pseudowire
 *     area is laid out only when circuit emulation laid out no frames for
 *     the TDM lines, so thread-arbiter base 115 names one area.
 *  2. A commit that fails gives back every area it took and names none.
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans_commit"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/features/zvi_limits.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_handle.h"
#include "core/zvi_port.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_mch.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "layer_2/trans/zvi_trans_tdmsw.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kTableVbus = 2, kStatsVbus = 11, kCasVbus = 6;
constexpr ZV_U32 kTaStats = 112, kTaRgpt = 113, kTaTgpt = 114, kTaCasFrame = 115, kTaCes = 118;

ZVI_trans_global g_trans[ZVI_CHIPS_MAX];

struct Block {
    ZV_U32 bus = 0;
    uintptr_t host = 0;
};
Block chip_alloc(const ZVI_memory_map *map, ZV_U32 vbus, uint64_t bytes, ZV_U32 align, bool clear)
{
    if (bytes == 0 || bytes > 0xFFFFFFFFu)
        return {};
    const ZV_U32 bus = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, vbus), static_cast<ZV_U32>(bytes), align);
    if (bus == 0)
        return {};
    const Block b{bus, ZVI_MemoryOffsetOfVirtualBus(map, vbus) + bus};
    if (clear)
        for (ZV_U32 k = 0; k < bytes; k += 4)
            zvl_be_store32(b.host + k, 0);
    return b;
}

/* The areas a commit has taken, in order; given back last first. */
class Taken {
public:
    explicit Taken(const ZVI_memory_map *map) : map_(map) {}
    Block keep(ZV_U32 vbus, Block b)
    {
        if (b.bus != 0 && n_ < kMax)
            areas_[n_++] = {vbus, b.bus};
        return b;
    }
    void give_back()
    {
        while (n_ > 0) {
            const Area &a = areas_[--n_];
            (void)ZVI_free(ZVI_MemoryVbankOfVirtualBus(map_, a.vbus), a.bus);
        }
    }

private:
    struct Area {
        ZV_U32 vbus, bus;
    };
    static constexpr ZV_U32 kMax = 8;
    const ZVI_memory_map *map_;
    Area areas_[kMax]{};
    ZV_U32 n_ = 0;
};

/* The pseudowire devices' own CAS frame area (n lines), all ones, named by thread-arbiter base 115. */
ZV_status ZVI_Pwe3CesCommit(const ZVI_memory_map *map, ZVI_trans_global &g, ZVI_ta_record *ta, ZV_U32 n, Taken &taken)
{
    const ZV_U32 bytes = n * ZVI_TRANS_CAS_FRAME_STRIDE;
    const ZV_U32 bus = ZVI_CasFrameAllocate(ZVI_MemoryVbankOfVirtualBus(map, kCasVbus), bytes);
    taken.keep(kCasVbus, Block{bus, 0});
    if (bus == 0)
        return zvi::raise(ZVI_SITE, ZV_ERR_TRANS_RESOURCE_ALLOCATION);
    g.cas_frames = {bus, ZVI_MemoryOffsetOfVirtualBus(map, kCasVbus) + bus, bytes};
    for (ZV_U32 k = 0; k < bytes; k++)
        zvl_be_store8(g.cas_frames.host + k, 0xFF);
    return ZVI_TaResBSet(ta, kTaCasFrame, bus);
}

} // namespace

extern "C" {

ZVI_trans_global *ZVI_TransGlobal(ZV_U32 chip) { return chip < ZVI_CHIPS_MAX ? &g_trans[chip] : nullptr; }

ZV_U16 ZVI_TdiTransTxChannels(ZV_U32 chip)
{
    const ZVI_trans_global *g = ZVI_TransGlobal(chip);
    return g ? g->tx_channels : 0;
}

ZV_U16 ZVI_TdiTransRxChannels(ZV_U32 chip)
{
    const ZVI_trans_global *g = ZVI_TransGlobal(chip);
    return g ? g->rx_channels : 0;
}

void ZVI_TransCesFramesRecord(ZV_U32 chip, ZV_U32 kind, ZV_U32 port, ZV_U32 bus, uintptr_t host, ZV_U32 bytes)
{
    ZVI_trans_global *g = ZVI_TransGlobal(chip);
    if (!g)
        return;
    const ZVI_trans_frames area{bus, host, bytes};
    if (kind == ZVI_TRANS_FRAMES_TDM) {
        g->cas_frames = area;
        g->ces_frames = bus != 0;
    } else if (kind == ZVI_TRANS_FRAMES_HOST) {
        g->host_cas_frames = area;
    } else if (kind == ZVI_TRANS_FRAMES_UPI && port < ZVI_TRANS_UPI_PORTS) {
        g->upi_cas_frames[port] = area;
    }
}

ZV_status ZVI_TransCommit(ZV_U32 chip)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_trans_global *g = ZVI_TransGlobal(chip);
    if (!c || !g)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZV_U16 lines = 0;
    if (ZV_status s = ZVI_Limits(chip, ZVI_LIMIT_TDI_PORTS, &lines); ZV_ERROR_P(s))
        return s;
    /* The frame areas circuit emulation recorded ahead of this commit stay. */
    ZVI_trans_global kept{};
    if (g->ces_frames)
        kept.cas_frames = g->cas_frames, kept.ces_frames = 1;
    kept.host_cas_frames = g->host_cas_frames;
    std::copy(std::begin(g->upi_cas_frames), std::end(g->upi_cas_frames), std::begin(kept.upi_cas_frames));
    *g = kept;
    g->lines = lines;

    bool mch = false, pwe3 = false;
    ZV_U32 n = 0, a = 0;
    for (ZV_U32 port = ZVI_PORT_TDI_FIRST; port <= ZVI_PORT_TDI_LAST; port++) {
        const ZVI_tdi_trans_device *head = ZVI_RegistryDeviceTransGet(chip, ZVI_DEVICE_TDI_TRANS + port);
        if (!head)
            continue;
        n = port - ZVI_PORT_TDI_FIRST + 1;
        for (const ZVI_tdi_trans_device *d = head; d; d = d->next) {
            if (d->kind == ZVI_TRANS_KIND_MCH)
                mch = true;
            else if (d->mode & 0x10)
                pwe3 = true;
            else if (!(d->mode & 0x20))
                a = std::max<ZV_U32>(a, d->multiframes);
        }
    }
    g->ports = n;
    g->ces_multiframes = a;
    if (n == 0)
        return ZVI_TdmSwitchCommit(chip);

    /* Every area taken here goes back when a later step fails, and the
       record names none of them then. */
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    Taken taken(map);
    const auto fail = [&](ZV_status s) {
        taken.give_back();
        *g = kept;
        g->lines = lines;
        return s;
    };
    const Block rgpt = taken.keep(kTableVbus, chip_alloc(map, kTableVbus, uint64_t{n} * ZVI_TRANS_ENTRY_BYTES, 16, true));
    const Block tgpt = taken.keep(kTableVbus, chip_alloc(map, kTableVbus, uint64_t{n} * ZVI_TRANS_ENTRY_BYTES, 16, true));
    const Block stats = taken.keep(kStatsVbus, chip_alloc(map, kStatsVbus, uint64_t{lines} * ZVI_TRANS_STATS_BYTES, 32, true));
    if (!rgpt.bus || !tgpt.bus || !stats.bus)
        return fail(zvi::raise(site, ZV_ERR_TRANS_RESOURCE_ALLOCATION));
    g->rgpt_bus = rgpt.bus, g->rgpt = rgpt.host;
    g->tgpt_bus = tgpt.bus, g->tgpt = tgpt.host;
    g->stats_bus = stats.bus, g->stats = stats.host;

    /* The CES area: a 1,024-byte block per line and multiframe of plain CES
       devices, else one per port. */
    const uint64_t ces_bytes = a > 0 ? uint64_t{lines} * ZVI_TRANS_CES_BYTES * (a + 1) : uint64_t{n} * ZVI_TRANS_CES_BYTES;
    const Block area = taken.keep(kStatsVbus, chip_alloc(map, kStatsVbus, ces_bytes, 16, true));
    if (!area.bus)
        return fail(zvi::raise(site, ZV_ERR_TRANS_RESOURCE_ALLOCATION));
    g->ces_bus = area.bus, g->ces = area.host;
    ZVI_ta_record *ta = c.find<zvi::slot::Ta>();
    for (const auto &b : {std::pair{kTaStats, stats.bus}, std::pair{kTaRgpt, rgpt.bus}, std::pair{kTaTgpt, tgpt.bus},
                          std::pair{kTaCes, area.bus}})
        if (ZV_status s = ZVI_TaResBSet(ta, b.first, b.second); ZV_ERROR_P(s))
            return fail(s);

    /* Circuit emulation's CAS frames of the TDM lines, when it laid them out
       in its commit ahead of this one, are the ones thread-arbiter base 115
       names, also for the pseudowire devices; else those devices get an
       area of their own. */
    if (pwe3 && !g->ces_frames)
        if (ZV_status s = ZVI_Pwe3CesCommit(map, *g, ta, n, taken); ZV_ERROR_P(s))
            return fail(s);
    if (mch)
        if (ZV_status s = ZVI_TransMchCommit(chip); ZV_ERROR_P(s))
            return fail(s);
    if (ZV_status s = ZVI_TdmSwitchCommit(chip); ZV_ERROR_P(s))
        return fail(s);
    return ZV_OK;
}

void ZVI_TransRelease(ZV_U32 chip)
{
    ZVI_TransChannelsRelease(chip);
    ZVI_TransDevicesRelease(chip);
    ZVI_ZmuxTransRelease(chip);
    ZVI_TdmSwitchRelease(chip);
    ZVI_TransCesRelease(chip);
    if (ZVI_trans_global *g = ZVI_TransGlobal(chip))
        *g = ZVI_trans_global{};
}

/* ---- CAS frames ---- */

namespace {

ZV_status cas_frame(const zvi::Site &site, ZV_handle port, ZV_U8 line, ZV_U8 multiframe, ZV_U8 host, bool write,
                    ZV_U8 *frame)
{
    const auto h = zvi::decode(site, port, zvi::class_set(ZVI_HANDLE_PORT), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (!frame)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    ZV_U16 lines = 0;
    if (ZV_status s = ZVI_Limits(h->chip, ZVI_LIMIT_TDI_PORTS, &lines); ZV_ERROR_P(s))
        return s;
    /* A line and multiframe has a 64-byte block in the frame areas of TDM
       lines and of UTOPIA ports (a UTOPIA port's host frame is the block's
       second half) and a 32-byte frame in the host area of TDM lines. */
    const ZVI_trans_global *g = ZVI_TransGlobal(h->chip);
    const ZVI_trans_frames *area = nullptr;
    uint64_t offset = uint64_t{multiframe} * lines * ZVI_TRANS_CAS_FRAME_STRIDE +
                      uint64_t{line} * ZVI_TRANS_CAS_FRAME_STRIDE;
    if (h->subtype == ZVI_PORT_SUBTYPE_UPI) {
        if (write && host)
            return zvi::raise(site, ZV_ERR_AAL1_CANT_WRITE_HOST_CASFRAME);
        if (g && h->index < ZVI_TRANS_UPI_PORTS)
            area = &g->upi_cas_frames[h->index];
        if (host)
            offset += ZVI_TRANS_CAS_FRAME;
    } else if (h->subtype == ZVI_PORT_SUBTYPE_TDM) {
        if (g)
            area = host ? &g->host_cas_frames : &g->cas_frames;
        if (host)
            offset = (uint64_t{multiframe} * lines + line) * ZVI_TRANS_CAS_FRAME;
    } else {
        return zvi::raise(site, ZV_ERR_CAS_FRAME_UNINITIALIZED);
    }
    if (!area || area->bus == 0 || area->host == 0)
        return zvi::raise(site, ZV_ERR_CAS_FRAME_UNINITIALIZED);
    const uintptr_t base = area->host;
    /* A frame outside the area laid out would reach another table. */
    if (line >= lines || offset + ZVI_TRANS_CAS_FRAME > area->bytes)
        return zvi::raise(site, ZV_ERR_CONFIG);
    for (ZV_U32 k = 0; k < ZVI_TRANS_CAS_FRAME; k++) {
        if (write)
            zvl_be_store8(base + offset + k, frame[k]);
        else
            frame[k] = zvl_be_load8(base + offset + k);
    }
    return ZV_OK;
}

} // namespace

ZV_status ZV_CasFrameWrite(ZV_handle port, ZV_U8 line, ZV_U8 multiframe, ZV_U8 host, const ZV_U8 *frame)
{
    return cas_frame(ZVI_SITE, port, line, multiframe, host, true, const_cast<ZV_U8 *>(frame));
}

ZV_status ZV_CasFrameRead(ZV_handle port, ZV_U8 line, ZV_U8 multiframe, ZV_U8 host, ZV_U8 *frame)
{
    return cas_frame(ZVI_SITE, port, line, multiframe, host, false, frame);
}

} // extern "C"
