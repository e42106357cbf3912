/*
 * Multichannel resources and commit: the channel entry area and the FIFOs
 * of the firmware's multichannel threads, their two TGUs, and the commit
 * that lays out the receive and transmit areas, builds the lookup tables
 * and hands the firmware their addresses (see zvi_mc.h). Nothing runs on a
 * chip without multichannel channels.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mch/zvi_mc"
#include "core/zvi_status.h"

#include <cstdio>
#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/mch/zvi_mc.h"
#include "zvl_access.h"

namespace {

// Port group 9 is the one the multichannel code works in: ZVI_MchCommit takes its channel index
// range, its mch_trans fields and its DLCI hash, and ZVI_MchLineReserve configures the hash for
// the same group.
constexpr ZV_U32 kCommitGroup = 9;
constexpr ZV_U32 kEntryVbus = 1, kEntryBytes = 16;
constexpr ZV_U32 kTableVbus = 13, kAreaVbus = 32;
constexpr ZV_U32 kFifoTx = 3, kFifoRx = 2, kFifoFree = 6;
constexpr ZV_U32 kKindTx = 16, kKindRx = 17, kKindFree = 18;
// ZVI_TguAllocMch refuses a thread whose tgu_request still holds this value when it comes to
// program the TGU.
constexpr ZV_U32 kNoRequest = 0xFF;

/* The two threads: transmit, then receive. */
struct Thread {
    const char *name;
    ZV_U8 request_kind; /* one TGU each */
    ZV_U32 owner;       /* the TGU's owner code */
    ZV_U32 control;
    ZV_U32 entry;       /* firmware entry point */
    ZV_U32 fifo;
};
// The position in this array is the thread number k used elsewhere: 0 transmit, 1 receive.
// channels(), tgu_request[k] and the byte of word.mch chosen by 8 * k depend on that order.
constexpr Thread kThreads[2] = {
    {"mch_tx", 7, 10, 0x80600000u, 39, kFifoTx},
    {"mch_rx", 5, 9, 0x00600000u, 38, kFifoRx},
};

// Any k but 0 means receive, so this serves both the thread loop and the dir field of the lookup
// table list.
ZV_U32 channels(const ZVI_mch_global &g, ZV_U32 k) { return k == 0 ? g.tx_channels : g.rx_channels; }

/* A block of chip memory on a virtual bus: chip and host address; 0 without room. */
struct Block {
    ZV_U32 bus = 0;
    uintptr_t host = 0;
};
// The size comes in as 64 bits so that a caller's product is checked before it is narrowed; zero
// bytes and anything past 32 bits give the same empty Block as a full bus. Callers test bus, since
// host is only meaningful when bus is not 0.
Block chip_alloc(const ZVI_memory_map *memory, ZV_U32 vbus, uint64_t bytes, ZV_U32 align)
{
    if (bytes == 0 || bytes > 0xFFFFFFFFu)
        return {};
    const ZV_U32 bus = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(memory, vbus), static_cast<ZV_U32>(bytes), align);
    if (bus == 0)
        return {};
    return {bus, ZVI_MemoryOffsetOfVirtualBus(memory, vbus) + bus};
}

void clear_bytes(uintptr_t host, ZV_U32 bytes)
{
    for (ZV_U32 k = 0; k < bytes; k++)
        zvl_be_store8(host + k, 0);
}

/* Thread-arbiter base registers of the commit. */
constexpr ZV_U32 kTa103 = 103, kTa104 = 104, kTaKind2 = 105, kTaKind3 = 106, kTa108 = 108, kTaRxArea = 109,
                 kTaTxArea = 110, kTaKind0 = 126, kTaKind1 = 127;

} // namespace

extern "C" {

// Builds one pool of entries for both directions: the transmit and receive FIFOs are created
// empty, and the free FIFO is created full, holding a linked list of every entry. Without
// multichannel channels it succeeds and allocates nothing.
ZV_status ZVI_FifoAllocMch(ZVI_alloc_context *a)
{
    ZVI_mch_global *g = a ? zvi::find<zvi::slot::MchGlobal>(a->chip) : nullptr;
    if (!g || (g->tx_channels == 0 && g->rx_channels == 0))
        return ZV_OK;
    if (!a->memory)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The sum is formed in 64 bits, so it cannot wrap before the limit test. With 1024 transmit
    // channels of depth 32 and no receive channels it is 32768, which fits under 0xFFFF; depth 64
    // gives 65536 and is refused.
    const uint64_t n = uint64_t{g->tx_channels} * g->depth + uint64_t{g->rx_channels} * ZVI_MCH_RX_ENTRIES;
    if (n > 0xFFFFu)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const ZV_U32 count = static_cast<ZV_U32>(n);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, kEntryVbus);
    // Each FIFO is sized for the whole pool, not for its own direction's share, so neither
    // overflows even if all entries end up in it.
    if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, kFifoTx, 0, 0, 0, count, kKindTx, 0); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, kFifoRx, 0, 0, 0, count, kKindRx, 0); ZV_ERROR_P(s))
        return s;
    // A count of 0 also ends here, because chip_alloc refuses zero bytes; the count - 1 below
    // therefore cannot wrap.
    const Block area = chip_alloc(a->memory, kEntryVbus, uint64_t{count} * kEntryBytes, kEntryBytes);
    if (!area.bus)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    clear_bytes(area.host, count * kEntryBytes);
    // Each entry's first word holds the bus address of the next. With three entries at 0x1000 the
    // chain is 0x1000, 0x1010, 0x1020, and the last keeps the 0 from the clear as its end mark.
    for (ZV_U32 k = 0; k + 1 < count; k++)
        zvl_be_store32(area.host + k * kEntryBytes, area.bus + (k + 1) * kEntryBytes);
    g->entry_area = area.bus;
    g->entries = count;
    const ZV_U32 last = area.bus + (count - 1) * kEntryBytes;
    return ZVI_ZmmFifoAllocate(a->chip, bus, kFifoFree, area.bus, last, count, count, kKindFree, 0);
}

// Runs in two phases around the granting of TGUs. Phase 0 files one request per direction that has
// channels; any other phase takes the granted TGU and programs it, so it relies on the slots that
// phase 0 left in tgu_request.
ZV_status ZVI_TguAllocMch(ZVI_alloc_context *a, ZV_U32 phase)
{
    ZVI_mch_global *g = a ? zvi::find<zvi::slot::MchGlobal>(a->chip) : nullptr;
    if (!g || (g->tx_channels == 0 && g->rx_channels == 0))
        return ZV_OK;
    ZVI_tgu_registry *tgu = a->tgu;
    if (!tgu || !a->memory)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 k = 0; k < 2; k++) {
        const Thread &t = kThreads[k];
        if (channels(*g, k) == 0)
            continue;
        const ZV_U32 shift = 8 * k;
        if (phase == 0) {
            /* The next TGU of the registry: none left when every free TGU already has its request. */
            const ZV_U32 slot = tgu->request_count;
            if (slot >= ZVI_HwTguCount() || slot >= ZVI_TGU_REQUESTS ||
                slot >= tgu->list[ZVI_TGU_LIST_FREE_TGUS].count)
                return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
            ZVI_tgu_request &q = tgu->request[slot];
            // Clearing the slot also resets granted, so the later phase cannot mistake an old
            // grant for this request's.
            std::memset(&q, 0, sizeof q);
            std::snprintf(q.name, sizeof q.name, "%s", t.name);
            q.kind = t.request_kind;
            tgu->request_count = static_cast<ZV_U8>(slot + 1);
            g->tgu_request[k] = slot;
            // Only this thread's byte is replaced. Transmit in slot 2 and receive in slot 3 leave
            // 0x0302 in the low half, and a direction without channels leaves its byte as it was.
            a->word.mch = (a->word.mch & ~(0xFFu << shift)) | slot << shift;
            continue;
        }
        const ZV_U32 slot = g->tgu_request[k];
        // The slot and the TGU number are both checked before use because they index the request
        // and entry arrays below.
        if (slot == kNoRequest || slot >= tgu->request_count || !tgu->request[slot].granted ||
            tgu->request[slot].tgu >= ZVI_TGU_COUNT)
            return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
        const ZV_U32 n = tgu->request[slot].tgu;
        ZV_U32 rmux = 0;
        if (ZV_status s = ZVI_HwTguBusFifoRmux(n, ZVI_MemoryBusOfVirtualBus(a->memory, kEntryVbus), t.fifo, &rmux);
            ZV_ERROR_P(s))
            return s;
        ZVI_tgu_entry &e = tgu->entry[n];
        e.owner = t.owner;
        // The control bits go in before ZVI_HwTguThreadModeSet, which adds the thread mode to this
        // word; assigned afterwards they would wipe it.
        e.control = t.control;
        ZV_U32 pc = 0;
        ZV_U16 masks[4] = {};
        // The install yields the pc that the thread mode needs, and it has to come before the
        // serial's hardware id is read.
        if (ZV_status s = ZVI_SaPctInstall(a->chip, t.entry, 0, 1, static_cast<ZV_U8>(ZVI_TGU_FIRST_SERIAL + n), &pc,
                                           nullptr, masks);
            ZV_ERROR_P(s))
            return s;
        ZV_U32 id = 0;
        if (ZV_status s = ZVI_HwSerialId(a->chip, ZVI_TGU_FIRST_SERIAL + n, &id); ZV_ERROR_P(s))
            return s;
        e.serial_id = ZVI_TguTcr2SerialId(id);
        if (ZV_status s = ZVI_HwTguThreadModeSet(tgu, n, 1, 2, rmux, 1, 0, pc, 0); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwTguThreadZmmSet(tgu, n, 0, t.fifo); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// The steps build on one another: line bases fix the number of area channels, which fixes the area
// sizes, and the firmware's bases are written last from the addresses collected on the way. An
// error in an earlier step therefore returns before this function has set any thread-arbiter base.
ZV_status ZVI_MchCommit(ZV_U32 chip, ZVI_memory_map *memory, const ZVI_mch_commit_record *record)
{
    ZVI_mch_global *g = zvi::find<zvi::slot::MchGlobal>(chip);
    if (!g || (g->tx_channels == 0 && g->rx_channels == 0))
        return ZV_OK;
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!groups || !memory || !c)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_port_group &group = groups[kCommitGroup];

    /* 1. The multichannel channels take the top of the group's index range. */
    const ZV_U32 m = group.tx_channels > group.rx_channels ? group.tx_channels : group.rx_channels;
    const ZV_U32 most = g->tx_channels > g->rx_channels ? g->tx_channels : g->rx_channels;
    // Guards the subtraction that follows, which is unsigned and would wrap.
    if (m < most)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // With 100 channels in the group and 32 multichannel ones, base is 68 and the multichannel
    // channels use indexes 68 to 99.
    g->base = m - most;

    /* 2. Line bases, in line order, for lines with a transparent device. */
    ZV_U32 total = 0;
    for (ZV_U32 n = 0; n < ZVI_MCH_LINES; n++) {
        g->line_base[n] = -1;
        if (!(c.entry(ZVI_DEVICE_TDI_TRANS + ZVI_PORT_TDI_FIRST + n).state & ZVI_DEVICE_STATE_RECORD))
            continue;
        const ZV_U32 share = g->tx_per_line[n] > g->rx_per_line[n] ? g->tx_per_line[n] : g->rx_per_line[n];
        if (share == 0)
            continue;
        g->line_base[n] = static_cast<ZV_S32>(total);
        total += share;
    }
    if (total == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    g->area_channels = total;

    /* 3. What the transparent module keeps in the group. */
    if (record) {
        group.mch_trans[0] = record->group[0];
        group.mch_trans[1] = record->group[1];
    }

    /* 4. The areas. */
    if (g->rx_channels) {
        // Both areas are sized from total and not from the direction's own channel count, because
        // a line base indexes either of them.
        const Block b = chip_alloc(memory, kAreaVbus, uint64_t{total} * ZVI_MCH_AREA_BYTES, ZVI_MCH_AREA_BYTES);
        if (!b.bus)
            return ZVI_ERROR(ZV_ERR_TRANS_RESOURCE_ALLOCATION);
        clear_bytes(b.host, total * ZVI_MCH_RX_ENTRIES);
        g->rx_area = b.host, g->rx_area_bus = b.bus;
    }
    if (g->tx_channels) {
        const Block b = chip_alloc(memory, kAreaVbus, uint64_t{total} * ZVI_MCH_AREA_BYTES, ZVI_MCH_AREA_BYTES);
        if (!b.bus)
            return ZVI_ERROR(ZV_ERR_TRANS_RESOURCE_ALLOCATION);
        clear_bytes(b.host, total * g->depth);
        g->tx_area = b.host, g->tx_area_bus = b.bus;
    }

    /* 5. The group's DLCI hash. */
    if (g->modes & ZVI_MCH_MODE_HASH)
        if (const ZVI_serial_group *t = zvi::serial::group_tables(chip, kCommitGroup)) {
            g->hash_size = t->dlci_hash.entries;
            g->hash_bus = t->dlci_hash.bus;
            g->hash_host = t->dlci_hash.host;
        }

    /* 6. Lookup tables of the wanted modes, for the directions with channels. */
    struct Want {
        ZV_U32 mode, kind, dir;
    };
    // Each row is mode, table kind, direction, where direction 1 is receive and 0 transmit as in
    // channels(). The kind is also the index into tables, from which step 8 takes the addresses.
    constexpr Want kWanted[4] = {{ZVI_MCH_MODE_8BIT, 2, 1}, {ZVI_MCH_MODE_8BIT, 3, 0}, {ZVI_MCH_MODE_7BIT, 0, 1},
                                 {ZVI_MCH_MODE_7BIT, 1, 0}};
    for (const Want &w : kWanted) {
        if (!(g->modes & w.mode) || channels(*g, w.dir) == 0)
            continue;
        const Block b = chip_alloc(memory, kTableVbus, uint64_t{ZVI_MchLookupWords(w.kind)} * 4, 4);
        if (!b.bus)
            return ZVI_ERROR(ZV_ERR_TRANS_RESOURCE_ALLOCATION);
        ZVI_MchLookupCreate(b.host, w.kind);
        g->tables[w.kind] = b.bus;
    }

    /* 7. A TPT entry per transmit channel. */
    ZVI_tpt *tpt = c.find<zvi::slot::Tpt>();
    for (ZV_U32 i = 0; i < g->tx_channels; i++)
        if (ZV_status s = ZVI_TptAllocateMch(tpt, g->base, i); ZV_ERROR_P(s))
            return s;

    /* 8. The firmware's bases (0 for what was not built). */
    ZVI_ta_record *ta = c.find<zvi::slot::Ta>();
    const ZV_U32 bases[][2] = {
        {kTa103, record ? record->ta103 : 0}, {kTa104, record ? record->ta104 : 0}, {kTaKind2, g->tables[2]},
        {kTaKind3, g->tables[3]},             {kTa108, record ? record->ta108 : 0}, {kTaRxArea, g->rx_area_bus},
        {kTaTxArea, g->tx_area_bus},          {kTaKind0, g->tables[0]},             {kTaKind1, g->tables[1]},
    };
    // The pairs are thread-arbiter base number and bus address; the first refusal stops the loop
    // with the earlier bases already set.
    for (const auto &b : bases)
        if (ZV_status s = ZVI_TaResBSet(ta, b[0], b[1]); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

// Adds one line's channels to the chip's totals before the commit. A direction that already has
// channels on this line keeps its first count, so reserving the line again adds nothing there,
// while the modes are still merged.
ZV_status ZVI_MchLineReserve(ZV_U32 chip, ZV_U32 line, ZV_U32 tx, ZV_U32 rx, ZV_U32 opmode, ZV_U32 protocol,
                             ZV_U32 hash)
{
    ZVI_mch_global *g = zvi::find<zvi::slot::MchGlobal>(chip);
    if (!g || line >= ZVI_MCH_LINES)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    static constexpr ZV_U32 kOpmode[3] = {ZVI_MCH_MODE_8BIT, ZVI_MCH_MODE_7BIT,
                                          ZVI_MCH_MODE_7BIT | ZVI_MCH_MODE_8BIT};
    static constexpr ZV_U32 kProtocol[3] = {ZVI_MCH_MODE_HDLC, ZVI_MCH_MODE_FR, ZVI_MCH_MODE_HDLC | ZVI_MCH_MODE_FR};
    if (opmode > 2)
        return ZVI_ERROR(ZV_ERR_MCH_OPMODE_INVALID);
    if (protocol > 2)
        return ZVI_ERROR(ZV_ERR_MCH_PROTOCOL_INVALID);
    /* The totals are checked before anything is written. */
    const ZV_U32 add_tx = g->tx_per_line[line] == 0 ? tx : 0, add_rx = g->rx_per_line[line] == 0 ? rx : 0;
    // The limit is 1024 channels per direction over all lines: with 1000 reserved, 24 more pass
    // and 25 are refused.
    if (g->tx_channels + add_tx > 1024 || g->rx_channels + add_rx > 1024)
        return ZVI_ERROR(ZV_ERR_MCH_DEVICES_OVERFLOW);
    // The hash is configured before the record changes, so a refusal leaves the counts and modes
    // as they were.
    if (hash)
        if (ZV_status s = ZVI_PacketConfigureHash(chip, kCommitGroup); ZV_ERROR_P(s))
            return s;
    // Modes accumulate over the lines. One 7-bit line and one 8-bit line make the commit build
    // both sets of lookup tables.
    g->modes |= kOpmode[opmode] | kProtocol[protocol] | (hash ? ZVI_MCH_MODE_HASH : 0u);
    g->tx_per_line[line] += add_tx;
    g->rx_per_line[line] += add_rx;
    g->tx_channels += add_tx;
    g->rx_channels += add_rx;
    return ZV_OK;
}

// The base is settled by ZVI_MchCommit, so ask after it; -1 then means that the line has no run of
// channels.
ZV_status ZVI_MchLineBase(ZV_U32 chip, ZV_U32 line, ZV_S32 *base, ZV_U32 *depth)
{
    const ZVI_mch_global *g = zvi::find<zvi::slot::MchGlobal>(chip);
    if (!g || line >= ZVI_MCH_LINES)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *base = g->line_base[line];
    *depth = g->depth;
    return ZV_OK;
}

} // extern "C"
