/*
 * The multilink Frame Relay module record, its accessors, the resource
 * allocation, the commit of the chip tables and the event dispatch (see
 * zvi_mfr.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mfr/zvi_mfr"
#include "core/zvi_status.h"

#include "layer_2/packet/mfr/zvi_mfr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/events/zvi_event_dispatch.h"
#include "core/features/zvi_dps.h"
#include "core/hash/zvi_hash_table.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_pkt_record.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/mfr/zvi_mfr_tables.h"
#include "zvl_access.h"

namespace {

/* Virtual buses of the tables. */
constexpr ZV_U32 kVbusRbnt = 14, kVbusSeq = 36, kVbusTsnt = 14, kVbusBundleStats = 25, kVbusRxStats = 11;
// kVbusBd carries two areas of each link system, tx_bd and tx_done; kVbusLinkTable carries both
// rlpt and tlpt.
constexpr ZV_U32 kVbusLinkTable = 6, kVbusLinkStats = 26, kVbusBd = 15, kVbusReq = 2;
/* Thread-arbiter bases. */
constexpr ZV_U32 kTaRbnt = 104, kTaRbntExt = 127, kTaTsnt = 106, kTaRxStats = 109, kTaBundleStats = 126;
// Thread-arbiter base numbers of one link system; ZVI_MfrLinkCommit picks the set by port
// interface.
struct LinkBases {
    ZV_U32 tlpt, rlpt, stats, enqueue;
};
// Each ZMUX base is the TDI one plus 64, for example 102 and 166 for tlpt.
constexpr LinkBases kTdiBases{102, 103, 111, 105}, kZmuxBases{166, 167, 175, 169};
/* Memory-manager FIFOs and TGUs of the two threads. */
constexpr ZV_U8 kTxZmm = 2, kRxZmm = 1;
// These owner numbers go with the FIFOs. The TGU entries take the separate kTxOwnerCode and
// kRxOwnerCode, and the two pairs must not be swapped.
constexpr ZV_U32 kTxFifo = 0, kRxFifo = 2, kTxOwner = 20, kRxOwner = 21;
constexpr ZV_U8 kTxKind = 4, kRxKind = 5;
constexpr ZV_U32 kTxEntry = 47, kRxEntry = 48;
/* A timer's entry: its owner code (0 would leave it free: the commit skips
   it) and the control-word bits set before the thread mode is ORed in. */
constexpr ZV_U32 kTxOwnerCode = 14, kRxOwnerCode = 13, kTxControl = 0x40600000u, kRxControl = 0x00600000u;
constexpr ZV_U32 kFrTxPage = 3;
constexpr ZV_U32 kUpiGroupFirst = 5; /* UPI ports 0-3 are packet port groups 5-8 */
constexpr ZV_U32 kReservedPhys = 16;
/* Events. */
constexpr ZV_U32 kLinkEvent = 0x800, kTxEvent = 0x2000, kRxEvent = 0x8000;
// Link events are told apart by serial number: 0 to 7 belong to ZMUX, 44 to 75 to TDI, and a
// serial in neither range has no link system.
constexpr ZV_U32 kZmuxSerialLast = 7, kTdiSerialFirst = 44, kTdiSerialLast = 75;
constexpr ZV_U32 kTxChannelGroup = 9, kRxChannelGroup = 24;
constexpr ZV_U32 kNoTag = 0xFFFFFFFFu;

/* Takes a chip table: its host view and bus address; cleared when asked. */
bool table(ZV_U32 chip, ZV_U32 vbus, uint64_t size, ZV_U32 align, bool clear, ZVI_mfr_area &out)
{
    // The size is 64 bits wide so that count times entry size is tested before it is narrowed. A
    // zero count fails here too, and the caller turns that into its own allocation error.
    if (size == 0 || size > UINT32_MAX)
        return false;
    const uintptr_t host = ZVI_host_malloc(chip, vbus, static_cast<ZV_U32>(size), align);
    if (!host)
        return false;
    // Clears whole 32-bit words, so a size to be cleared has to be a multiple of 4; 6 bytes would
    // be written as 8.
    if (clear)
        for (uint64_t b = 0; b < size; b += 4)
            zvl_be_store32(host + static_cast<uintptr_t>(b), 0);
    // Written only on success, so a failed call leaves the caller's area as it was.
    out = ZVI_mfr_area{ZVI_get_zelbus_from_host(chip, vbus, host), host};
    return true;
}

/* The host lists of the commit: the records and their LIFO. */
template <typename T> bool list(ZV_U32 count, T *&array, ZVI_list_lifo *&lifo)
{
    array = static_cast<T *>(std::calloc(count, sizeof(T)));
    if (!array)
        return false;
    // The array must not outlive a failed LIFO: ZVI_MfrRegistryRelease frees an array only when
    // its LIFO exists, so one without the other would be lost.
    if (ZV_ERROR_P(ZVI_ListLifoCreate(&lifo, array, count, sizeof(T)))) {
        std::free(array);
        array = nullptr;
        return false;
    }
    return true;
}

/* One timer's programming (pass 1). */
ZV_status program_timer(ZVI_alloc_context *a, ZV_U32 request, bool tx, ZV_U8 &timer)
{
    ZVI_tgu_registry *t = a->tgu;
    // The request number comes from pass 0, and the TGU behind it exists only once the request has
    // been granted.
    if (request >= ZVI_TGU_REQUESTS || request >= t->request_count || !t->request[request].granted)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    const ZV_U32 g = t->request[request].tgu;
    if (g >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    const ZV_U8 zmm = tx ? kTxZmm : kRxZmm;
    const ZV_U32 fifo = tx ? kTxFifo : kRxFifo;
    ZV_U32 rmux = 0;
    if (ZV_status s = ZVI_HwTguBusFifoRmux(g, zmm, fifo, &rmux); ZV_ERROR_P(s))
        return s;
    ZVI_tgu_entry &e = t->entry[g];
    e.owner = tx ? kTxOwnerCode : kRxOwnerCode;
    e.control = tx ? kTxControl : kRxControl;
    /* The serial's hardware id exists once its entry point is installed. */
    const ZV_U32 serial = ZVI_TGU_FIRST_SERIAL + g;
    ZV_U32 pc = 0;
    ZV_U16 masks[4] = {};
    if (ZV_status s = ZVI_SaPctInstall(a->chip, tx ? kTxEntry : kRxEntry, 0, 1, static_cast<ZV_U8>(serial), &pc,
                                       nullptr, masks);
        ZV_ERROR_P(s))
        return s;
    ZV_U32 id = 0;
    if (ZV_status s = ZVI_HwSerialId(a->chip, serial, &id); ZV_ERROR_P(s))
        return s;
    e.serial_id = ZVI_TguTcr2SerialId(id);
    if (ZV_status s = ZVI_HwTguThreadModeSet(t, g, 1, 2, rmux, 1, 0, pc, 0); ZV_ERROR_P(s))
        return s;
    // The last argument is the FIFO number again, 0 for transmit and 2 for receive, matching
    // kTxFifo and kRxFifo.
    if (ZV_status s = ZVI_HwTguThreadZmmSet(t, g, 0, tx ? 0 : 2); ZV_ERROR_P(s))
        return s;
    // The module learns its timer only after every programming step has succeeded.
    timer = static_cast<ZV_U8>(g);
    return ZV_OK;
}

/* The tag of channel n of channel-block group g (tx or rx block). */
bool channel_tag(ZV_U32 chip, bool tx, ZV_U32 g, ZV_U32 n, ZV_U32 &tag)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return false;
    const ZVI_channel_block &b = tx ? c.block().tx_channels : c.block().rx_channels;
    // The channel number is checked against the group's own limit, and the resulting slot against
    // the whole block below. A group with base 100 and limit 50 maps channel 10 to slot 110 and
    // refuses channel 50.
    if (g >= ZVI_CHANNEL_GROUPS || !b.slots || n >= b.group[g].limit)
        return false;
    const ZV_U32 i = b.group[g].base + n;
    if (i >= b.count)
        return false;
    tag = b.slots[i].tag;
    return true;
}

// A role without a callback drops the event silently.
void notify(ZVI_event_fn fn, ZV_U32 tag, ZV_U32 word0, ZV_U32 word1)
{
    if (fn)
        fn(tag, word0, word1);
}

} // namespace

extern "C" {

/* ---- the module record ---- */

ZV_status ZVI_MfrRegistryInit(ZV_U32 chip, ZVI_mfr_module **module)
{
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_MFR_FEATURE))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    auto *m = static_cast<ZVI_mfr_module *>(std::calloc(1, sizeof(ZVI_mfr_module)));
    if (!m)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    // The background task is enabled before the record is installed, so a refusal here only has
    // the record to free.
    if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_bkgnd_task_enable>(
            zvi::unconfigured(ZVI_SITE, "ZVI_IwBkgndTaskEnable", ZV_ERR_ZDRV), chip);
        ZV_ERROR_P(s)) {
        std::free(m);
        return s;
    }
    // Until the install succeeds this function still owns the record; afterwards it belongs to the
    // registry slot and is freed by ZVI_MfrRegistryRelease. The caller's pointer is set only in
    // that case.
    if (ZV_status s = zvi::install<zvi::slot::Mfr>(ZVI_SITE, chip, m); ZV_ERROR_P(s)) {
        std::free(m);
        return s;
    }
    *module = m;
    return ZV_OK;
}

// Takes down whatever the commit got done, so it also suits a module whose commit stopped half
// way: lists without a LIFO and empty system slots are skipped, and devices are released by the
// count actually made. A null module counts as already released.
ZV_status ZVI_MfrRegistryRelease(ZV_U32 chip, ZVI_mfr_module *m)
{
    if (!m)
        return ZV_OK;
    struct Pair {
        // The LIFO is held by reference so that the loop can clear the module's own pointer; the
        // array needs only its value.
        ZVI_list_lifo *&lifo;
        void *array;
    };
    for (Pair p : {Pair{m->bundle_lifo, m->bundles}, Pair{m->link_lifo, m->links}, Pair{m->rx_lifo, m->rx_nodes}}) {
        if (!p.lifo)
            continue;
        // A refused delete returns with the module still installed. The lists already freed have a
        // null LIFO by then, so another call passes over them and frees nothing twice.
        if (ZV_status s = ZVI_ListLifoDelete(p.lifo); ZV_ERROR_P(s))
            return s;
        p.lifo = nullptr;
        std::free(p.array);
    }
    m->bundles = nullptr, m->links = nullptr, m->rx_nodes = nullptr;
    std::free(m->rx);
    m->rx = nullptr;
    /* Every record the commit made, also when the commit was refused after
       it made them. */
    for (ZV_U32 i = 0; i < m->devices_made; i++)
        ZVI_MfrDeviceRelease(chip, i);
    m->devices_made = 0;
    for (ZVI_mfr_system *&s : m->systems) {
        if (!s)
            continue;
        // Unlike the module's lists, a system's LIFO is deleted without looking at the result, so
        // the release carries on to the end.
        if (s->link_lifo)
            (void)ZVI_ListLifoDelete(s->link_lifo);
        std::free(s->link_table);
        std::free(s);
        s = nullptr;
    }
    (void)zvi::install<zvi::slot::Mfr>(ZVI_SITE, chip, nullptr);
    // The record is freed after its registry slot has been emptied, so a lookup in between cannot
    // find freed memory.
    std::free(m);
    return ZV_OK;
}

// Releases one link system and, when neither slot holds a system any more, the module with it.
// After such a success the caller's module pointer is no longer valid.
ZV_status ZVI_MfrSystemReleaseResources(ZV_U32 chip, ZVI_mfr_module *m, ZVI_mfr_system *system, ZV_U32 pi)
{
    if (!m || pi >= ZVI_MFR_SYSTEMS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (system) {
        if (system->link_lifo)
            (void)ZVI_ListLifoDelete(system->link_lifo);
        std::free(system->link_table);
        // A live record points to itself here; ZVI_MfrDispatchEvent ignores a system for which
        // that does not hold.
        system->self = nullptr;
        std::free(system);
    }
    // The slot is cleared only if it holds this very system, so releasing a record that was not
    // registered there leaves the registered one in place.
    if (m->systems[pi] == system)
        m->systems[pi] = nullptr;
    if (!m->systems[0] && !m->systems[1])
        return ZVI_MfrRegistryRelease(chip, m);
    return ZV_OK;
}

ZV_U32 ZVI_MfrInitialized(ZV_U32 chip) { return zvi::mfr::module(chip) ? 1 : 0; }

// The commit adds one to total_rx, so a chip configured with 100 channels answers 100 before that
// step and 101 after it. Only the low 16 bits are returned.
ZV_U32 ZVI_MfrRxChannels(ZV_U32 chip)
{
    const ZVI_mfr_module *m = zvi::mfr::module(chip);
    return m ? m->total_rx & 0xFFFF : 0;
}

ZV_U32 ZVI_MfrTxChannels(ZV_U32 chip)
{
    const ZVI_mfr_module *m = zvi::mfr::module(chip);
    return m ? m->total_tx & 0xFFFF : 0;
}

// The reserve starts from the first bundle index: a first index of 64 and 10 bundles give 64 + 10
// + 16 = 90. Without the module nothing is reserved.
ZV_U32 ZVI_MfrReservedPhys(ZV_U32 chip)
{
    const ZVI_mfr_module *m = zvi::mfr::module(chip);
    return m ? m->first_bundle + m->total_bundles + kReservedPhys : 0;
}

void ZVI_MfrUpdateFirstBundleIndex(ZV_U32 chip, ZV_U32 count)
{
    if (ZVI_mfr_module *m = zvi::mfr::module(chip))
        m->first_bundle = count;
}

// The values are filled in by ZVI_MfrCommit, so they describe a table only after it has allocated
// the hash.
ZV_status ZVI_MfrHashParamsGet(const ZVI_mfr_module *m, ZV_U32 *bus, uintptr_t *host, ZV_U32 *entries)
{
    if (!m || !bus || !host || !entries)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *bus = m->hash.bus, *host = m->hash.host, *entries = m->hash_entries;
    return ZV_OK;
}

// ZVI_MfrLinkCommit multiplies its buffer areas by this number, so it has to be the same at commit
// as when the buffers are used. A null system gets the larger-mode default, not an error.
ZV_U32 ZVI_MfrSystemGetReqBufferCount(const ZVI_mfr_system *system)
{
    return system && system->tx_mode ? 4 : ZVI_MFR_TX_DESCRIPTORS;
}

void ZVI_MfrDisplay(ZV_U32, ZV_handle) {}

/* ---- resource allocation ---- */

ZV_status ZVI_FifoAllocMfr(ZV_U32 chip)
{
    if (!zvi::mfr::module(chip))
        return ZV_OK;
    // Both FIFOs start without entries or a backing area and take the highest 16-bit count as
    // their limit.
    if (ZV_status s = ZVI_ZmmFifoAllocate(chip, kTxZmm, kTxFifo, 0, 0, 0, 0xFFFF, kTxOwner, 0); ZV_ERROR_P(s))
        return s;
    return ZVI_ZmmFifoAllocate(chip, kRxZmm, kRxFifo, 0, 0, 0, 0xFFFF, kRxOwner, 0);
}

// Pass 0 files the transmit and the receive request and packs their slots into word.mfr; any later
// pass unpacks them and programs the TGUs granted meanwhile. The passes have to share the same
// allocation context, since the slots are kept only there.
ZV_status ZVI_TguAllocMfr(ZVI_alloc_context *a, ZV_U32 pass)
{
    ZVI_mfr_module *m = a ? zvi::mfr::module(a->chip) : nullptr;
    if (!m)
        return ZV_OK;
    ZVI_tgu_registry *t = a->tgu;
    if (!t)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (pass == 0) {
        ZV_U32 slots[2] = {};
        for (ZV_U32 k = 0; k < 2; k++) {
            const ZV_U32 r = t->request_count;
            // Bounds the slot before it indexes the request array; when it fails for the second
            // thread, the first thread's request stays filed.
            if (r >= ZVI_TGU_REQUESTS || r >= ZVI_TGU_COUNT)
                return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
            ZVI_tgu_request &q = t->request[r];
            std::memset(&q, 0, sizeof q);
            std::snprintf(q.name, sizeof q.name, "%s", k == 0 ? "mfr_tx" : "mfr_rx");
            q.kind = k == 0 ? kTxKind : kRxKind;
            t->request_count = static_cast<ZV_U8>(r + 1);
            slots[k] = r;
        }
        // Transmit goes in the low byte and receive in the next one: slots 3 and 4 give 0x0403.
        a->word.mfr = slots[0] | slots[1] << 8;
        return ZV_OK;
    }
    if (ZV_status s = program_timer(a, a->word.mfr & 0xFF, true, m->tx_timer); ZV_ERROR_P(s))
        return s;
    return program_timer(a, (a->word.mfr >> 8) & 0xFF, false, m->rx_timer);
}

/* ---- commit ---- */

ZV_status ZVI_MfrLinkCommit(ZV_U32 chip, ZVI_mfr_module *m, ZV_U32 pi, ZV_U32 g)
{
    ZVI_mfr_system *s = m && pi < ZVI_MFR_SYSTEMS ? m->systems[pi] : nullptr;
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    s->port_group = g;
    const uint64_t links = s->config.max_links;
    // The same size serves tx_bd, tx_req and tx_done: one block of ZVI_MFR_AREA_BYTES per link and
    // request buffer.
    const uint64_t area = links * ZVI_MFR_AREA_BYTES * ZVI_MfrSystemGetReqBufferCount(s);
    if (!table(chip, kVbusLinkTable, links * ZVI_MFR_ENTRY_BYTES, 64, false, s->rlpt))
        return ZVI_ERROR(ZV_ERR_MFR_LINK_RLPT_ALLOCATION);
    if (!table(chip, kVbusLinkTable, links * ZVI_MFR_ENTRY_BYTES, 64, false, s->tlpt))
        return ZVI_ERROR(ZV_ERR_MFR_LINK_TLPT_ALLOCATION);
    // The statistics are the one table cleared here, so that counting starts from zero; the other
    // five are taken without being zeroed.
    if (!table(chip, kVbusLinkStats, links * ZVI_MFR_ENTRY_BYTES, 64, true, s->link_stats))
        return ZVI_ERROR(ZV_ERR_MFR_LINK_STATS_ALLOCATION);
    if (!table(chip, kVbusBd, area, 32, false, s->tx_bd))
        return ZVI_ERROR(ZV_ERR_MFR_LINK_BD_ALLOCATION);
    if (!table(chip, kVbusReq, area, 32, false, s->tx_req))
        return ZVI_ERROR(ZV_ERR_MFR_LINK_REQ_ALLOCATION);
    if (!table(chip, kVbusBd, area, 16, false, s->tx_done))
        return ZVI_ERROR(ZV_ERR_MFR_LINK_BD_ALLOCATION);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const LinkBases &b = pi == ZV_MFR_PORT_INTERFACE_TDI ? kTdiBases : kZmuxBases;
    (void)ZVI_TaResBSet(ta, b.tlpt, s->tlpt.bus);
    (void)ZVI_TaResBSet(ta, b.rlpt, s->rlpt.bus);
    (void)ZVI_TaResBSet(ta, b.stats, s->link_stats.bus);
    (void)ZVI_TaResBSet(ta, b.enqueue, 0);
    if (ZV_status st = ZVI_FrameRelayCommit(chip, g); ZV_ERROR_P(st))
        return st;
    // HDLC channels on the TDI group count into the same statistics as the links. The pointer is
    // set after ZVI_HdlcCommit so that link_stats is what the group's record ends up with.
    if (pi == ZV_MFR_PORT_INTERFACE_TDI && ZVI_PacketConfiguration(chip, g, ZVI_PKT_Q_TDI_HDLC)) {
        if (ZV_status st = ZVI_HdlcCommit(chip, g, 0); ZV_ERROR_P(st))
            return st;
        ZVI_serial_group *t = zvi::serial::group_tables(chip, g);
        if (!t)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        t->hdlc_stats = ZVI_pg_table{s->link_stats.bus, s->link_stats.host, static_cast<ZV_U32>(links)};
    }
    return ZV_OK;
}

// Refuses bad configurations first, then makes the host lists, the chip tables, the link systems,
// the bundle devices and the hash, and only then gives the firmware the module's table bases. What
// a failing step leaves behind stays recorded in the module, where ZVI_MfrRegistryRelease finds
// the host side of it.
ZV_status ZVI_MfrCommit(ZV_U32 chip)
{
    ZVI_mfr_module *m = zvi::mfr::module(chip);
    if (!m)
        return ZV_OK;
    if (zvi::pkt::mch_flags(chip) != 0)
        return ZVI_ERROR(ZV_ERR_MFR_AND_MCH_NOT_COMPATIBLE);
    /* EFM bonding (either variant) gives the firmware its receive tables and
       group statistics through the same thread-arbiter table bases (104, 126,
       127): whichever commits last would take the other's tables away, so a
       chip carries one of the two. */
    if (zvi::find<zvi::slot::EfmBonding>(chip) || zvi::find<zvi::slot::EfmBondingEnet>(chip))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (m->total_rx == 0)
        return ZVI_ERROR(ZV_ERR_MFR_NO_RX_DLCI);
    // One receive entry more than was configured. The zero test has to come first, as it could no
    // longer fail after the increment; the lists and tables below use the raised count, so 100
    // channels get 101 entries.
    m->total_rx++;
    if (m->total_bundles == 0)
        return ZVI_ERROR(ZV_ERR_MFR_NO_BUNDLES);
    if (m->total_links == 0)
        return ZVI_ERROR(ZV_ERR_MFR_NO_LINKS);
    // The totals are known to be nonzero here, so a null array can only mean that memory ran out.
    if (!list(m->total_bundles, m->bundles, m->bundle_lifo))
        return ZVI_ERROR(ZV_ERR_MFR_BUNDLE_LIST_ALLOCATE);
    if (!list(m->total_links, m->links, m->link_lifo))
        return ZVI_ERROR(ZV_ERR_MFR_LINK_LIST_ALLOCATE);
    if (!list(m->total_rx, m->rx_nodes, m->rx_lifo))
        return ZVI_ERROR(ZV_ERR_MFR_RX_CHANNEL_LIST_ALLOCATE);
    m->rx = static_cast<ZVI_mfr_rx_channel *>(std::calloc(m->total_rx, sizeof(ZVI_mfr_rx_channel)));
    if (!m->rx)
        return ZVI_ERROR(ZV_ERR_MFR_RX_CHANNEL_LIST_ALLOCATE);
    // Widened to 64 bits so that the table sizes below are multiplied without wrapping and table()
    // can judge the true size.
    const uint64_t r = m->total_rx;
    if (!table(chip, kVbusRbnt, r * ZVI_MFR_ENTRY_BYTES, 64, false, m->rbnt))
        return ZVI_ERROR(ZV_ERR_MFR_RBNT_ALLOCATION);
    if (!table(chip, kVbusRbnt, r * ZVI_MFR_AREA_BYTES, 32, false, m->rbnt_ext))
        return ZVI_ERROR(ZV_ERR_MFR_RBNT_EXT_ALLOCATION);
    // Each receive entry gets one 32-bit word per sequence position: a largest_seq of 128 takes
    // 512 bytes per entry. A largest_seq of 0 makes the table size 0 and ends in the allocation
    // error.
    m->seq_bytes = m->largest_seq * 4;
    if (!table(chip, kVbusSeq, r * m->seq_bytes, 4, false, m->seq))
        return ZVI_ERROR(ZV_ERR_MFR_RX_REASSEMBLY_SEQ_TBL_ALLOCATION);
    const ZV_U32 aggregations = zvi::module_value<&ZVI_service_ops::iw_max_flow_aggregation>(0u, chip);
    // No aggregations is a valid setup, yet table() would refuse a size of 0. The fixed value
    // takes the place of both addresses and is also what the firmware receives as its base; it is
    // not memory the host may write.
    if (aggregations == 0) {
        m->tsnt = ZVI_mfr_area{ZVI_MFR_EMPTY_TSNT, ZVI_MFR_EMPTY_TSNT};
    } else if (!table(chip, kVbusTsnt, uint64_t{aggregations} * 4, 4, true, m->tsnt)) {
        return ZVI_ERROR(ZV_ERR_MFR_TSNT_ALLOCATION);
    }
    if (!table(chip, kVbusBundleStats, uint64_t{m->total_bundles} * ZVI_MFR_BUNDLE_STATS_BYTES, 4, true,
               m->bundle_stats))
        return ZVI_ERROR(ZV_ERR_MFR_BUNDLE_STATS_ALLOCATION);
    if (!table(chip, kVbusRxStats, r * ZVI_MFR_ENTRY_BYTES, 4, true, m->rx_stats))
        return ZVI_ERROR(ZV_ERR_MFR_RX_DLCI_STATS_ALLOCATION);
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    if (!groups)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // With multilink on the TDI group the link commit also runs the group's Frame Relay commit.
    // Otherwise only the Frame Relay transmit side is committed here, for all of the group's
    // transmit channels.
    if (ZVI_PacketConfiguration(chip, ZVI_MFR_TDI_GROUP, ZVI_PKT_Q_MFR_TDM)) {
        if (ZV_status s = ZVI_MfrLinkCommit(chip, m, ZV_MFR_PORT_INTERFACE_TDI, ZVI_MFR_TDI_GROUP); ZV_ERROR_P(s))
            return s;
    } else if (ZV_status s = ZVI_FrameRelayTxCommit(chip, groups[ZVI_MFR_TDI_GROUP].tx_channels, ZVI_MFR_TDI_GROUP,
                                                     kFrTxPage);
               ZV_ERROR_P(s)) {
        return s;
    }
    if (ZVI_PacketConfiguration(chip, ZVI_MFR_TDI_GROUP, ZVI_PKT_Q_MFR_UPI)) {
        ZV_U32 g = kUpiGroupFirst;
        // Takes the first UPI group configured for ZMUX and looks no further: if groups 6 and 7
        // both are, 6 is used. Reaching the TDI group means that there is none, which contradicts
        // the UPI setting just tested.
        while (g < ZVI_MFR_TDI_GROUP && !ZVI_PacketConfiguration(chip, g, ZVI_PKT_Q_ZMUX))
            g++;
        if (g == ZVI_MFR_TDI_GROUP)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status s = ZVI_MfrLinkCommit(chip, m, ZV_MFR_PORT_INTERFACE_ZMUX, g); ZV_ERROR_P(s))
            return s;
    }
    const ZVI_port_group &tdm = groups[ZVI_MFR_TDI_GROUP];
    // The addresses are copied, so a later change in the port group does not reach the module.
    m->gtcpt = ZVI_mfr_area{tdm.gtcpt_pkt_bus, tdm.gtcpt_pkt};
    ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    for (ZV_U32 i = 0; i < m->total_bundles; i++) {
        if (tpt)
            (void)ZVI_TptAllocateMfr(tpt, i);
        if (ZV_status s = ZVI_MfrDeviceAllocate(chip, i); ZV_ERROR_P(s))
            return s;
        // Counted after each success, so the release undoes just what was made: if bundle 3 fails,
        // devices_made is 3 and records 0 to 2 are released.
        m->devices_made = i + 1;
    }
    m->hash_entries = ZVI_HashEntriesGet(m->largest_hash);
    if (m->hash_entries == 0)
        return ZVI_ERROR(ZV_ERR_MFR_HASH_ALLOCATION);
    /* Every entry is written below: the table holds all of them. */
    if (ZV_status s = ZVI_HashAllocate(chip, m->hash_entries, &m->hash.bus, &m->hash.host, 0); ZV_ERROR_P(s))
        return s;
    // Words 0 to 2 are zeroed and word 3 gets the empty mark, so a search has a defined state in
    // each entry from the start.
    for (ZV_U32 e = 0; e < m->hash_entries; e++) {
        const uintptr_t at = m->hash.host + uintptr_t{e} * ZVI_MFR_HASH_ENTRY_BYTES;
        for (ZV_U32 w = 0; w < 3; w++)
            zvl_be_store32(at + 4 * w, 0);
        zvi::mfr::hash::Word3::store(at, zvi::mfr::hash::kEmpty);
    }
    if (ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip)) {
        (void)ZVI_TaResBSet(ta, kTaRbnt, m->rbnt.bus);
        (void)ZVI_TaResBSet(ta, kTaRbntExt, m->rbnt_ext.bus);
        (void)ZVI_TaResBSet(ta, kTaTsnt, m->tsnt.bus);
        (void)ZVI_TaResBSet(ta, kTaRxStats, m->rx_stats.bus);
        (void)ZVI_TaResBSet(ta, kTaBundleStats, m->bundle_stats.bus);
    }
    // Set last, so a commit that stopped on an error does not show as done.
    m->committed = 1;
    return ZV_OK;
}

/* ---- events ---- */

ZV_U32 ZVI_MfrDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 serial, const ZVI_event_roles *roles)
{
    const ZVI_mfr_module *m = zvi::mfr::module(chip);
    if (!m || !roles)
        return 0; /* the dispatch gives the status callback tag -1 */
    // The upper half of word1 is the link or channel number: 0x00120000 means number 18.
    const ZV_U32 index = word1 >> 16;
    if (word0 & kLinkEvent) {
        ZV_U32 pi = ZVI_MFR_SYSTEMS;
        if (serial <= kZmuxSerialLast)
            pi = ZV_MFR_PORT_INTERFACE_ZMUX;
        else if (serial >= kTdiSerialFirst && serial <= kTdiSerialLast)
            pi = ZV_MFR_PORT_INTERFACE_TDI;
        // A result of 1 means that the event has been dealt with here, even when nobody was told;
        // 0 is returned only when the module or the roles are absent.
        if (pi == ZVI_MFR_SYSTEMS)
            return 1;
        const ZVI_mfr_system *s = m->systems[pi];
        // The index comes from the event, so it is checked against the table size before use, and
        // the system must be present and point to itself.
        if (!s || s->self != s || !s->link_table || index >= s->link_table_entries)
            return 1;
        const ZVI_mfr_link *l = s->link_table[index].link;
        // The link must still be valid and agree on its own number, which keeps an event for a
        // link that has since gone from reaching another one's owner.
        if (!zvi::mfr::link_valid(l) || l->number != index)
            return 1;
        const ZV_U32 tag = l->config.zmux.tag; /* the tag leads both layouts */
        // Transmit wins over receive when both bits are set, and status gets what is left. For
        // example 0xA800 has the link, transmit and receive bits and goes to roles->tx.
        notify(word0 & kTxEvent ? roles->tx : word0 & kRxEvent ? roles->rx : roles->st, tag, word0, word1);
        return 1;
    }
    ZV_U32 tag = kNoTag;
    // Without the link bit the index names a channel. Transmit events look in group 9 of the
    // transmit block; receive and status events both look in group 24 of the receive block.
    if (word0 & kTxEvent) {
        if (channel_tag(chip, true, kTxChannelGroup, index, tag))
            notify(roles->tx, tag, word0, word1);
        return 1;
    }
    // An index without a channel slot is dropped, so kNoTag is not passed to a callback.
    if (channel_tag(chip, false, kRxChannelGroup, index, tag))
        notify(word0 & kRxEvent ? roles->rx : roles->st, tag, word0, word1);
    return 1;
}

} // extern "C"
