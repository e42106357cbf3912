/*
 * Multilink Frame Relay member links: add and delete, inhibit and
 * uninhibit (the link's bits overlaid by its bundle's), the link's chip
 * entries, its control queues, and its counters (see zvi_mfr.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mfr/zvi_mfr_link"
#include "core/zvi_status.h"

#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/mfr/zvi_mfr.h"
#include "layer_2/packet/mfr/zvi_mfr_tables.h"
#include "zdrv_qnode.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

namespace tl = zvi::mfr::tlpt;
namespace rl = zvi::mfr::rlpt;

constexpr ZV_U32 kLinkVbusBd = 15;
constexpr ZV_U32 kPortZmux = 1, kPortTdm = 2;
constexpr ZV_U32 kTdiEntry = 50, kTdiEntry2 = 49, kTdiSerialBase = 18;
constexpr ZV_U32 kDropCommand = 0x36000000u, kZmuxTimerField = 20, kTdiTimerField = 12;
constexpr ZV_U32 kAckPolls = 100001, kAckDelay = 10, kDeleteDelay = 200;
constexpr ZV_U32 kMinCtrlBuffer = 64;
constexpr ZV_U32 kMaxFlags = 8;                                   /* hdlc_param_a: the port's flags between frames */
static_assert(sizeof(ZV_mfr_slot_range) == sizeof(ZVI_tdi_range), "a link's slot ranges are the map's");
constexpr ZV_U32 kZmuxCheck = 0, kZmuxClaim = 1, kZmuxClear = 2; /* the ZMUX lookup entry service's operations */
constexpr ZV_U32 kChainLimit = 4096; /* descriptors a chain walk visits at most */
/* Chip counters: offsets and widths, in the order of the record's counters. */
struct Counter {
    ZV_U8 offset;
    bool wide;
};
constexpr Counter kCounters[ZV_STATS_MFR_LINK_COUNTERS] = {
    {0, true},   {4, true},   {8, true},   {12, true}, {16, false}, {18, false}, {20, false},
    {28, false}, {22, false}, {24, false}, {26, false}, {30, false}, {32, true},  {36, true},
    {40, true},  {44, true},  {48, false}, {50, false}, {52, false}};
constexpr ZV_U32 kDebugCounters = 11;
constexpr ZV_U32 kDebugValues[kDebugCounters] = {81, 82, 83, 84, 86, 87, 88, 89, 90, 91, 92};

/* A descriptor offset read back from the chip (a buffer word, a next word, a
   queue's first descriptor): followed only when it names a whole descriptor
   of virtual bus 15's memory, so a corrupted word ends the walk instead of
   reaching outside that memory. */
bool in_buffers(ZV_U32 chip, ZV_U32 offset) { return ZVI_FbpAreaHolds(chip, offset, ZVI_BD_BYTES); }

uintptr_t bd_offset(ZV_U32 chip) { return ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(chip), kLinkVbusBd); }
ZV_U8 bd_bus(ZV_U32 chip) { return ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(chip), kLinkVbusBd); }

/* Puts descriptor `off` back on the FIFO its control word names, its busy
   bit cleared. A put the FIFO refuses leaves the descriptor as it was (its
   link, which the put cleared first, and its busy bit). */
ZV_status give_back_bd(ZV_U32 chip, ZV_U32 off)
{
    using namespace zvi::mfr::bd;
    const uintptr_t host = bd_offset(chip) + off;
    const ZV_U32 control = Control::load(host), next = Next::load(host);
    Control::store(host, Control::owned.put(control, 0));
    const ZV_status s = ZVI_ZmmFifoPut(chip, bd_bus(chip), Control::fifo.get(control), off, host, 1);
    if (ZV_ERROR_P(s)) {
        Next::store(host, next);
        Control::store(host, control);
    }
    return s;
}

/* The chains a link's release gives back, in the order it gives them back:
   the frame each transmit descriptor holds, the frame TLPT word 4 holds, the
   transmit control queue, the receive control queue and the partial receive
   frame. */
constexpr ZV_U32 kTlptFrame = ZVI_MFR_TX_DESCRIPTORS, kTxQueue = kTlptFrame + 1, kRxQueue = kTxQueue + 1,
                 kPartialFrame = kRxQueue + 1, kChains = kPartialFrame + 1;
using Chains = std::array<std::vector<ZV_U32>, kChains>;

/* One more descriptor of a chain the firmware linked: refused (nothing kept) when it lies outside the
   buffer memory, repeats one this release already takes or makes the chain longer than any
   the chip holds. */
bool chain_takes(ZV_U32 chip, std::vector<ZV_U32> &chain, std::set<ZV_U32> &seen, ZV_U32 off)
{
    if (!in_buffers(chip, off) || !seen.insert(off).second || chain.size() == kChainLimit)
        return false;
    chain.push_back(off);
    return true;
}

/* Each descriptor's FIFO number is the firmware's word too: a chain with one
   no put would take is refused with that put's status. */
ZV_status puts_sound(ZV_U32 chip, const std::vector<ZV_U32> &chain)
{
    using namespace zvi::mfr::bd;
    for (ZV_U32 bd : chain) {
        const ZV_U32 fifo = Control::fifo.get(Control::load(bd_offset(chip) + bd));
        if (ZV_status s = ZVI_ZmmFifoPutCheck(chip, bd_bus(chip), fifo, bd); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

/* The buffer chain of a frame the firmware holds from `buffer`, described by
   `control` as a transmit descriptor's control word. Read only. */
ZV_status held_chain(ZV_U32 chip, ZV_U32 control, ZV_U32 buffer, std::set<ZV_U32> &seen,
                     std::vector<ZV_U32> &chain)
{
    using namespace zvi::mfr::bd;
    if (!Control::owned.get(control) || Control::wrap.get(control))
        return ZV_OK;
    if (Control::last.get(control) && Control::first.get(control))
        return ZV_OK;
    for (ZV_U32 off = buffer;;) {
        if (!chain_takes(chip, chain, seen, off))
            return ZVI_ERROR(ZV_ERR_MFR_LINK_BUFFER_INVALID);
        const uintptr_t host = bd_offset(chip) + off;
        const ZV_U32 c = Control::load(host);
        if (Control::last.get(c) && Control::first.get(control)) {
            /* the end of a frame that began before this one stays */
            chain.pop_back();
            seen.erase(off);
            break;
        }
        if (Control::last.get(c))
            break;
        off = Next::load(host);
    }
    return puts_sound(chip, chain);
}

/* A control queue's descriptor chain from `off` to a zero link. Read only. */
ZV_status queue_chain(ZV_U32 chip, ZV_U32 off, std::set<ZV_U32> &seen, std::vector<ZV_U32> &chain)
{
    for (;;) {
        if (!chain_takes(chip, chain, seen, off))
            return ZVI_ERROR(ZV_ERR_MFR_LINK_BUFFER_INVALID);
        off = zvi::mfr::bd::Next::load(bd_offset(chip) + off);
        if (off == 0)
            break;
    }
    return puts_sound(chip, chain);
}

/* The buffers of the partial frame the firmware holds, from `first` up to
   `last` (or a zero link). Read only. */
ZV_status partial_chain(ZV_U32 chip, ZV_U32 first, ZV_U32 last, std::set<ZV_U32> &seen, std::vector<ZV_U32> &chain)
{
    if (!in_buffers(chip, last))
        return ZVI_ERROR(ZV_ERR_MFR_LINK_BUFFER_INVALID);
    for (ZV_U32 off = first; off != 0;) {
        if (!chain_takes(chip, chain, seen, off))
            return ZVI_ERROR(ZV_ERR_MFR_LINK_BUFFER_INVALID);
        if (off == last)
            break;
        off = zvi::mfr::bd::Next::load(bd_offset(chip) + off);
    }
    return puts_sound(chip, chain);
}

/* The control queue of a queue node: its record filled, one descriptor taken. */
ZV_status ZVI_MfrLinkCtrlQueueCreate(ZV_U32 chip, ZVI_mfr_ctrl_queue &q, ZV_handle qnode)
{
    const ZVI_qnode_record *n = ZVI_RegistryQnodeGet(qnode);
    if (!n || !(n->in_use & 1) || !n->pool)
        return ZVI_ERROR(ZV_ERR_QNODE);
    q = ZVI_mfr_ctrl_queue{};
    q.chip = chip;
    q.offset = bd_offset(chip);
    q.fifo = n->fifo;
    q.bus = bd_bus(chip);
    q.data_bus = n->pool->bus;
    q.buffer_size = n->pool->entry_size;
    q.pool = n->pool;
    q.pool2 = n->pool2 ? n->pool2 : n->pool;
    const ZV_U32 option = n->kind == ZV_QNODE_FR_HOST ? 0 : (n->option_bits & 1);
    ZV_U32 off = 0;
    uintptr_t host = 0;
    if (ZV_status s = ZVI_BdAllocateFromFbp(chip, n->fifo, n->pool->bus, option, 1, &off, &host); ZV_ERROR_P(s))
        return s;
    q.first = off;
    q.current = host;
    return ZV_OK;
}

uintptr_t area_entry(const ZVI_mfr_area &a, ZV_U32 n, ZV_U32 i)
{
    return a.host + uintptr_t{n * ZVI_MFR_TX_DESCRIPTORS + i} * ZVI_MFR_AREA_BYTES;
}
ZV_U32 area_bus(const ZVI_mfr_area &a, ZV_U32 n, ZV_U32 i)
{
    return a.bus + (n * ZVI_MFR_TX_DESCRIPTORS + i) * ZVI_MFR_AREA_BYTES;
}

struct LinkCfg {
    ZV_U8 tx_option, rx_option, link_mode;
    ZV_U16 rx_ctrl_word;
};
LinkCfg cfg_of(const ZVI_mfr_link &l)
{
    if (l.kind)
        return {l.config.tdm.tx_option, l.config.tdm.rx_option, l.config.tdm.link_mode, l.config.tdm.rx_ctrl_word};
    return {l.config.zmux.tx_option, l.config.zmux.rx_option, l.config.zmux.link_mode, l.config.zmux.rx_ctrl_word};
}

/* Every chain of the link a release gives back, read only: the frames its
   transmit descriptors hold (`frames`), and the frame and control queue of
   its TLPT entry, its receive control queue and its partial receive frame
   (`rest`). The links, the offsets and the FIFO numbers are the firmware's:
   each chain is bounded (inside the buffer memory, no descriptor twice in
   the whole release) and each put checked, chain by chain in the order of
   the release, so the first bad word refuses the release with its status
   before anything goes back. After a release a full FIFO interrupted in one
   of the later chains (name_rest), the later chains before it are back
   already and that one starts at the descriptor the FIFO refused. */
ZV_status gather(ZV_U32 chip, const ZVI_mfr_link &l, bool frames, bool rest, Chains &out)
{
    std::set<ZV_U32> seen;
    const ZVI_mfr_system *s = l.bundle ? l.bundle->system : nullptr;
    const auto back = [&](ZV_U32 k) { return l.release_at > k + 1; };
    const auto from = [&](ZV_U32 k, ZV_U32 word) { return l.release_at == k + 1 ? l.release_from : word; };
    if (frames && s)
        for (ZV_U32 i = 0; i < ZVI_MFR_TX_DESCRIPTORS; i++) {
            const uintptr_t d = area_entry(s->tx_bd, l.number, i);
            if (ZV_status st = held_chain(chip, zvi::mfr::txbd::Control::load(d), zvi::mfr::txbd::Buffer::load(d),
                                          seen, out[i]);
                ZV_ERROR_P(st))
                return st;
        }
    if (!rest)
        return ZV_OK;
    if (l.tlpt && l.tx_queue.first) {
        const ZV_U32 status = tl::Status::load(l.tlpt);
        ZV_U32 queue = tl::CtrlQueue::load(l.tlpt);
        if (tl::Status::chain_in_word4.get(status))
            queue = tl::Held::load(l.tlpt);
        else if (!back(kTlptFrame)) /* word 4 holds a frame, described by word 2 as a transmit descriptor's control */
            if (ZV_status st =
                    held_chain(chip, status, from(kTlptFrame, tl::Held::load(l.tlpt)), seen, out[kTlptFrame]);
                ZV_ERROR_P(st))
                return st;
        if (!back(kTxQueue))
            if (ZV_status st = queue_chain(chip, from(kTxQueue, queue ? queue : l.tx_queue.first), seen, out[kTxQueue]);
                ZV_ERROR_P(st))
                return st;
    }
    /* The host receive has given back every descriptor before the current
       one (the first among them): the queue that is left starts there. */
    if (l.rx_queue.current && !back(kRxQueue))
        if (ZV_status st = queue_chain(
                chip, from(kRxQueue, static_cast<ZV_U32>(l.rx_queue.current - l.rx_queue.offset)), seen, out[kRxQueue]);
            ZV_ERROR_P(st))
            return st;
    if (l.rlpt && !rl::Partial::idle.load(l.rlpt) && !rl::Word10::partial_done.load(l.rlpt) && !back(kPartialFrame))
        if (ZV_status st = partial_chain(chip, from(kPartialFrame, rl::PartialFirst::load(l.rlpt)),
                                         rl::PartialLast::load(l.rlpt), seen, out[kPartialFrame]);
            ZV_ERROR_P(st))
            return st;
    return ZV_OK;
}

/* A put a full FIFO refused in chain k at descriptor `bd`, the chains before
   it back: what the next release reads then names exactly what is left.
   A transmit descriptor's words are the host's to write as well: one whose
   frame went back holds nothing (its busy bit cleared) and the one the FIFO
   refused in holds the rest of its frame from `bd`. They need no retry point
   of their own, so a frame the firmware places on them after an uninhibit
   is walked by the next release like any other. The later chains start from
   words only the firmware writes: their retry point is kept in the link
   record. A control queue that went back whole leaves the host calls no
   current descriptor, and the host receive none from a receive queue the
   release stopped in, so neither reaches a descriptor that went back. */
void name_rest(ZVI_mfr_link &l, const Chains &chains, ZV_U32 k, ZV_U32 bd)
{
    namespace txbd = zvi::mfr::txbd;
    const ZVI_mfr_system *s = l.bundle ? l.bundle->system : nullptr;
    for (ZV_U32 j = 0; s && j < ZVI_MFR_TX_DESCRIPTORS && j <= k; j++) {
        const uintptr_t d = area_entry(s->tx_bd, l.number, j);
        if (j == k)
            txbd::Buffer::store(d, bd);
        else if (!chains[j].empty())
            txbd::Control::store(d, zvi::mfr::bd::Control::owned.put(txbd::Control::load(d), 0));
    }
    if (k < ZVI_MFR_TX_DESCRIPTORS)
        return;
    l.release_at = static_cast<ZV_U8>(k + 1);
    l.release_from = bd;
    if (k > kTxQueue)
        l.tx_queue.current = 0;
    if (k >= kRxQueue)
        l.rx_current = 0;
}

/* The gathered chains back to their FIFOs, in order. A transmit
   descriptor whose held frame went back holds nothing any more: its owned
   bit is cleared, so neither a later release (an uninhibit, the delete)
   walks the frame again nor puts back descriptors another user took since.
   A put the FIFO still refuses (full) ends the release with its status and
   leaves what is left named (name_rest): what went back before it is not
   walked again, and the next release gives back the rest, each descriptor
   once. A release of every chain (`all`) that gets through leaves no retry
   point. */
ZV_status give_back(ZV_U32 chip, ZVI_mfr_link &l, const Chains &chains, bool all)
{
    const ZVI_mfr_system *sys = l.bundle ? l.bundle->system : nullptr;
    for (ZV_U32 k = 0; k < kChains; k++) {
        for (ZV_U32 bd : chains[k])
            if (ZV_status s = give_back_bd(chip, bd); ZV_ERROR_P(s)) {
                name_rest(l, chains, k, bd);
                return s;
            }
        if (k < ZVI_MFR_TX_DESCRIPTORS && !chains[k].empty() && sys) {
            const uintptr_t d = area_entry(sys->tx_bd, l.number, k);
            zvi::mfr::txbd::Control::store(d, zvi::mfr::bd::Control::owned.put(zvi::mfr::txbd::Control::load(d), 0));
        }
    }
    if (all)
        l.release_at = 0, l.release_from = 0;
    return ZV_OK;
}

/* Everything the link's add took on the chip, given back (held frames only
   when asked: the delete). The delete's chains go back first, all or, when a
   check or a full FIFO refuses one, with nothing else released (*kept set),
   so the link stays for a retry; a failed add, whose record goes, releases
   the rest whatever its chains answered. */
ZV_status ZVI_MfrLinkReleaseResources(ZV_U32 chip, ZVI_mfr_link &l, bool held, bool *kept = nullptr)
{
    ZVI_mfr_bundle *b = l.bundle;
    ZV_status first = ZV_OK;
    auto note = [&](ZV_status st) {
        if (ZV_ERROR_P(st) && first == ZV_OK)
            first = st;
    };
    Chains chains;
    ZV_status st = gather(chip, l, held, true, chains);
    if (!ZV_ERROR_P(st))
        st = give_back(chip, l, chains, true);
    if (held && ZV_ERROR_P(st)) {
        if (kept)
            *kept = true;
        return st;
    }
    note(st);
    for (ZV_U32 i = 0; b && i < ZVI_MFR_TX_DESCRIPTORS; i++) {
        if (l.tx_npool_buffers[i][0])
            note(ZVI_NpoolFree(b->iw_pool, l.tx_npool_buffers[i][0]));
        if (l.tx_npool_buffers[i][1])
            note(ZVI_NpoolFree(b->host_pool, l.tx_npool_buffers[i][1]));
        l.tx_npool_buffers[i][0] = l.tx_npool_buffers[i][1] = 0;
    }
    l.tx_queue.first = 0, l.tx_queue.current = 0;
    l.rx_queue.first = 0, l.rx_queue.current = 0;
    l.rx_current = 0;
    return first;
}

/* The link's chip entries (TLPT, RLPT, transmit ring, counters). */
ZV_status ZVI_MfrLinkCreate(ZV_U32 chip, ZVI_mfr_module &m, ZVI_mfr_link &l)
{
    ZVI_mfr_bundle &b = *l.bundle;
    ZVI_mfr_system *s = b.system;
    const ZV_U32 n = l.number;
    const ZV_U32 d = ZVI_MfrSystemGetReqBufferCount(s);
    for (ZV_U32 i = 0; i < d; i++) {
        const uintptr_t r = area_entry(s->tx_req, n, i);
        zvi::mfr::txreq::IwBuffer::store(r, 0);
        zvi::mfr::txreq::HostBuffer::store(r, 0);
    }
    l.first_tx_bd = area_bus(s->tx_bd, n, 0);
    for (ZV_U32 i = 0; i < d; i++) {
        const ZV_U32 iw = ZVI_NpoolAlloc(b.iw_pool);
        if (!iw)
            return ZVI_ERROR(ZV_ERR_MFR_LINK_IW_ADJUNCT_POOL_EMPTY);
        l.tx_npool_buffers[i][0] = iw;
        const ZV_U32 host = ZVI_NpoolAlloc(b.host_pool);
        if (!host)
            return ZVI_ERROR(ZV_ERR_MFR_LINK_HOST_ADJUNCT_POOL_EMPTY);
        l.tx_npool_buffers[i][1] = host;
        const uintptr_t bd = area_entry(s->tx_bd, n, i), rq = area_entry(s->tx_req, n, i),
                        dn = area_entry(s->tx_done, n, i);
        for (ZV_U32 w = 0; w < ZVI_MFR_AREA_BYTES / 4; w++) {
            zvl_be_store32(bd + 4 * w, 0);
            zvl_be_store32(rq + 4 * w, 0);
            zvl_be_store32(dn + 4 * w, 0);
        }
        zvi::mfr::txbd::Control::store(bd, i + 1 < d ? zvi::mfr::txbd::kControl : 0);
        zvi::mfr::txbd::Next::store(bd, area_bus(s->tx_bd, n, i + 1 < d ? i + 1 : 0));
        zvi::mfr::txbd::Request::store(bd, area_bus(s->tx_req, n, i));
        const ZV_U32 index = static_cast<ZV_U32>(&b - m.bundles);
        zvi::mfr::txreq::Key::store(rq, (n << 8 | index) & 0xFFFF);
        zvi::mfr::txreq::Descriptor::store(rq, area_bus(s->tx_bd, n, d - 1 - i));
        zvi::mfr::txreq::Done::store(rq, area_bus(s->tx_done, n, i));
        zvi::mfr::txreq::IwBuffer::store(rq, iw);
        zvi::mfr::txreq::DoneNext::store(rq, area_bus(s->tx_done, n, i + 16));
        zvi::mfr::txreq::HostBuffer::store(rq, host);
        using namespace zvi::mfr::txdone;
        IwBuffer::store(dn, iw);
        IwControl::store(dn, kControl | IwControl::pack(IwControl::fifo(b.iw_pool->bus)));
        HostBuffer::store(dn, host);
        HostControl::store(dn, kControl | IwControl::pack(IwControl::fifo(b.host_pool->bus)));
    }
    const LinkCfg c = cfg_of(l);
    if (c.rx_option > 1 || c.tx_option > 1 || c.link_mode > 3)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* TLPT */
    const ZVI_qnode_record *txq = ZVI_RegistryQnodeGet(b.config.tx_qnode);
    if (!txq || txq->kind != ZV_QNODE_FR_HOST)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (!zvi::mfr::system_valid(&m, s))
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
    if (ZV_status st = ZVI_MfrLinkCtrlQueueCreate(chip, l.tx_queue, b.config.tx_qnode); ZV_ERROR_P(st))
        return st;
    const ZV_U32 bundle_index = static_cast<ZV_U32>(&b - m.bundles);
    l.tlpt = s->tlpt.host + uintptr_t{n} * ZVI_MFR_ENTRY_BYTES;
    for (ZV_U32 w = 0; w < ZVI_MFR_ENTRY_BYTES / 4; w++)
        zvl_be_store32(l.tlpt + 4 * w, 0);
    tl::Word0::store(l.tlpt, 0xFFFF0000u);
    tl::CtrlQueue::store(l.tlpt, l.tx_queue.first);
    tl::FirstBd::store(l.tlpt, l.first_tx_bd);
    tl::TxWord::store(l.tlpt, tl::TxWord::pack(tl::TxWord::bundle(bundle_index), tl::TxWord::tlpt_code(b.tlpt_code),
                                               tl::TxWord::inhibited(1), tl::TxWord::option(c.tx_option),
                                               tl::TxWord::header_type(b.tx_header_type),
                                               tl::TxWord::stat_mode(b.tx_stat_mode),
                                               tl::TxWord::debug((s->config.debug_mode >> 1) & 1),
                                               tl::TxWord::link_mode(c.link_mode)));
    l.tx_word_bus = s->tlpt.bus + n * ZVI_MFR_ENTRY_BYTES + tl::TxWord::offset;
    /* RLPT */
    const ZVI_qnode_record *rxq = ZVI_RegistryQnodeGet(b.config.rx_qnode);
    if (!rxq || (rxq->kind != ZV_QNODE_FR_HOST && rxq->kind != ZV_QNODE_IW))
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (ZV_status st = ZVI_MfrLinkCtrlQueueCreate(chip, l.rx_queue, b.config.rx_qnode); ZV_ERROR_P(st))
        return st;
    if (m.largest_hash > 15)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (l.rx_queue.buffer_size <= kMinCtrlBuffer)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    l.rlpt = s->rlpt.host + uintptr_t{n} * ZVI_MFR_ENTRY_BYTES;
    for (ZV_U32 w = 0; w < ZVI_MFR_ENTRY_BYTES / 4; w++)
        zvl_be_store32(l.rlpt + 4 * w, 0);
    rl::Hash::store(l.rlpt, (m.hash.bus & ~0xFu) | m.largest_hash);
    rl::Link::store(l.rlpt, rl::Link::pack(rl::Link::bundle(bundle_index), rl::Link::slot(l.slot),
                                           rl::Link::fifo(l.rx_queue.fifo)));
    rl::RxWord::store(l.rlpt, rl::RxWord::pack(rl::RxWord::sdu_units(b.config.max_sdu / 64),
                                               rl::RxWord::buffer_units((l.rx_queue.buffer_size / 64) & 0xFF),
                                               rl::RxWord::gap(b.largest_gap), rl::RxWord::inhibited(1),
                                               rl::RxWord::option(c.rx_option),
                                               rl::RxWord::link_flag(b.rx_link_flag),
                                               rl::RxWord::stat_mode(b.rx_stat_mode),
                                               rl::RxWord::debug((s->config.debug_mode >> 1) & 1),
                                               rl::RxWord::link_mode(c.link_mode)));
    rl::Partial::store(l.rlpt, 0x80000000u);
    rl::Ctrl::store(l.rlpt, rl::Ctrl::pack(rl::Ctrl::word(c.rx_ctrl_word)));
    rl::CtrlQueue::store(l.rlpt, l.rx_queue.first);
    l.rx_count_bus = s->rlpt.bus + n * ZVI_MFR_ENTRY_BYTES + rl::kCountByte;
    l.rx_current = l.rx_queue.current;
    l.rx_count = 0;
    (void)ZVI_MfrBundleAddLink(&b, &l);
    const uintptr_t stats = s->link_stats.host + uintptr_t{n} * ZVI_MFR_ENTRY_BYTES;
    for (ZV_U32 w = 0; w < ZVI_MFR_ENTRY_BYTES / 4; w++)
        zvl_be_store32(stats + 4 * w, 0);
    l.handle = zvi::handle_make(ZVI_HANDLE_MFR, ZVI_MFR_SUBTYPE_LINK, chip, static_cast<ZV_U32>(&l - m.links));
    return ZV_OK;
}

/* The link of a handle under the lock. */
ZV_status link_find(ZV_handle h, ZVI_mfr_module *&m, ZVI_mfr_link *&l)
{
    if (zvi::handle_class(h) != ZVI_HANDLE_MFR || zvi::handle_subtype(h) != ZVI_MFR_SUBTYPE_LINK)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZVI_MfrLinkRegistry(h, &m, &l, nullptr);
}

/* A public call on one link: handle, lock, lookup, then `fn`. */
template <typename Fn> ZV_status on_link(ZV_handle h, Fn fn)
{
    if (zvi::handle_class(h) != ZVI_HANDLE_MFR || zvi::handle_subtype(h) != ZVI_MFR_SUBTYPE_LINK)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(h));
    if (!call)
        return call.status();
    ZVI_mfr_module *m = nullptr;
    ZVI_mfr_link *l = nullptr;
    if (ZV_status s = link_find(h, m, l); ZV_ERROR_P(s))
        return s;
    return fn(*m, *l);
}

ZV_U32 bits_of(ZV_U32 direction)
{
    ZV_U32 bits = 0;
    if (direction == ZV_MFR_DIRECTION_TX || direction == ZV_MFR_DIRECTION_BOTH)
        bits |= ZVI_MFR_TX_INHIBITED;
    if (direction == ZV_MFR_DIRECTION_RX || direction == ZV_MFR_DIRECTION_BOTH)
        bits |= ZVI_MFR_RX_INHIBITED;
    return bits;
}

/* Held transmit frames of the link's descriptors, back to their FIFOs: the
   frames of all descriptors checked before the first buffer goes back. */
ZV_status ZVI_MfrLinkTxBdDelete(ZV_U32 chip, ZVI_mfr_link &l)
{
    const ZVI_mfr_system *s = l.bundle ? l.bundle->system : nullptr;
    if (!s || !s->tx_bd.host)
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
    Chains chains;
    if (ZV_status st = gather(chip, l, true, false, chains); ZV_ERROR_P(st))
        return st;
    return give_back(chip, l, chains, false);
}

/* The TDM port of a TDI link set up as for an HDLC device of its own: the
   link's frames run through the port's HDLC threads on the link's slots.
   The port record is restored when a step fails, so a refused add leaves
   the port as it was (registers are only written once the record holds). */
ZV_status tdi_port_take(ZV_U32 chip, ZV_handle port, const ZV_mfr_link_tdm &c, ZV_U32 rx_pc, ZV_U32 tx_pc)
{
    ZVI_tdi_port_record *p = ZVI_TdiPortRecord(chip, zvi::handle_index(port));
    if (!p)
        return ZVI_ERROR(ZV_ERR_PORT);
    /* The HDLC side of a port is one set of threads and TPSC fields: a port
       already carrying a packet or ATM device has no room for a link. */
    if (p->protocol_mode != ZVI_TDI_MODE_NONE)
        return ZVI_ERROR(ZV_ERR_TDI_SLOT_IN_USE);
    const ZVI_tdi_port_record saved = *p;
    const ZV_U32 n = zvi::handle_index(port) - ZVI_PORT_TDI_FIRST;
    p->protocol_mode = ZVI_TDI_MODE_HDLC;
    p->n_of_flags = static_cast<ZV_U8>(c.hdlc_param_a - p->min_flags);
    p->ifm = c.hdlc_param_b;
    p->nof_mode = p->cap45 == 0 || c.hdlc_param_b == 0 ? 1 : 0;
    p->hdlc_rx_pc = static_cast<ZV_U8>(rx_pc);
    p->hdlc_tx_pc = static_cast<ZV_U8>(tx_pc);
    /* An unframed port gives its one slot group (which must be free), a
       framed one the link's ranges through the map walk and its priority. */
    ZV_status st = ZV_OK;
    if (p->ttm != 1 && c.slot_range_count != 0 && !c.slot_ranges)
        st = ZVI_ERROR(ZV_ERR_CONFIG);
    else
        st = ZVI_TdiSlotsTake(p, port, c.slot_range_count, reinterpret_cast<const ZVI_tdi_range *>(c.slot_ranges),
                              ZVI_TDI_PROTO_HDLC);
    if (!ZV_ERROR_P(st)) {
        p->enrx_hdlc = p->entx_hdlc = 1;
        if (ZV_status w = ZVI_HwTdiWriteTmr(chip, n, p); ZV_ERROR_P(w))
            st = w;
        else if (ZV_status w2 = ZVI_HwTdiWriteSicr(chip, n, p); ZV_ERROR_P(w2))
            st = w2;
        else if (ZV_status w3 = ZVI_HwTdiWriteTpsc(chip, n, p); ZV_ERROR_P(w3))
            st = w3;
        else if (ZV_status w4 = ZVI_HwTdiWriteTcr(chip, n, p); ZV_ERROR_P(w4))
            st = w4;
    }
    if (ZV_ERROR_P(st))
        *p = saved;
    return st;
}

/* The delete's side of it: the port's HDLC protocol off, its slots free
   and its HDLC fields cleared, so a device or another link can take it. */
ZV_status tdi_port_give(ZV_U32 chip, ZV_handle port)
{
    ZVI_tdi_port_record *p = ZVI_TdiPortRecord(chip, zvi::handle_index(port));
    if (!p)
        return ZVI_ERROR(ZV_ERR_PORT);
    const ZV_status st =
        ZVI_TdiHwRegProtocolDisable(chip, zvi::handle_index(port) - ZVI_PORT_TDI_FIRST, p, ZVI_TDI_PROTO_HDLC);
    p->protocol_mode = ZVI_TDI_MODE_NONE;
    p->hdlc_rx_pc = p->hdlc_tx_pc = 0;
    p->n_of_flags = p->ifm = p->nof_mode = 0;
    return st;
}

ZV_status zmux_entry(ZV_U32 chip, ZV_U32 zmux_id, ZV_U32 op, ZV_U32 number)
{
    return zvi::module_call<&ZVI_service_ops::zmux_link_entry>(
        zvi::unconfigured(ZVI_SITE, "ZVI_ZmuxPortLookupEntryGet", ZV_ERR_ZMUX_PORT_NOT_INIT), chip, zmux_id, op,
        number);
}

} // namespace

extern "C" {

ZV_status ZVI_MfrLinkRegistry(ZV_handle link, ZVI_mfr_module **module, ZVI_mfr_link **record, ZV_U32 *index)
{
    if (!zvi::decode(link, zvi::class_set(ZVI_HANDLE_MFR)))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_mfr_module *m = zvi::mfr::module(zvi::handle_chip(link));
    if (!m)
        return ZVI_ERROR(ZV_ERR_MFR_UNINITIALIZED);
    const ZV_U32 i = zvi::handle_index(link);
    if (!m->links || i >= m->total_links || !zvi::mfr::link_valid(&m->links[i]))
        return ZVI_ERROR(ZV_ERR_MFR_LINK);
    if (module)
        *module = m;
    if (record)
        *record = &m->links[i];
    if (index)
        *index = i;
    return ZV_OK;
}

ZV_status ZVI_MfrLinkInhibit(ZVI_mfr_link *l, ZV_U32 direction, ZV_U32 from_bundle)
{
    ZVI_mfr_bundle *b = l->bundle;
    if (!b || b->self != b)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 bits = bits_of(direction);
    if (bits & ZVI_MFR_TX_INHIBITED) {
        if (!(l->inhibit & ZVI_MFR_TX_INHIBITED) && !(b->inhibit & ZVI_MFR_TX_INHIBITED))
            tl::TxWord::inhibited.update(l->tlpt, 1);
        if (!from_bundle)
            l->inhibit |= ZVI_MFR_TX_INHIBITED;
    }
    if (bits & ZVI_MFR_RX_INHIBITED) {
        if (!(l->inhibit & ZVI_MFR_RX_INHIBITED) && !(b->inhibit & ZVI_MFR_RX_INHIBITED)) {
            rl::RxWord::inhibited.update(l->rlpt, 1);
            if (!from_bundle)
                if (ZV_status s = ZVI_MfrBundleUpdateLinkBitmap(b, l, 0); ZV_ERROR_P(s))
                    return s;
        }
        if (!from_bundle)
            l->inhibit |= ZVI_MFR_RX_INHIBITED;
    }
    return ZV_OK;
}

ZV_status ZVI_MfrLinkUninhibit(ZVI_mfr_link *l, ZV_U32 direction, ZV_U32 from_bundle)
{
    ZVI_mfr_bundle *b = l->bundle;
    if (!b || b->self != b)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 bits = bits_of(direction);
    const ZV_U32 chip = zvi::handle_chip(l->handle);
    if (bits & ZVI_MFR_RX_INHIBITED) {
        if (!from_bundle) {
            if (b->inhibit & ZVI_MFR_RX_INHIBITED) {
                l->inhibit &= ~ZVI_MFR_RX_INHIBITED;
            } else if (l->inhibit & ZVI_MFR_RX_INHIBITED) {
                rl::RxWord::inhibited.update(l->rlpt, 0);
                if (ZV_status s = ZVI_MfrBundleUpdateLinkBitmap(b, l, 1); ZV_ERROR_P(s))
                    return s;
                l->inhibit &= ~ZVI_MFR_RX_INHIBITED;
            }
        } else if (!(l->inhibit & ZVI_MFR_RX_INHIBITED) && (b->inhibit & ZVI_MFR_RX_INHIBITED)) {
            rl::RxWord::inhibited.update(l->rlpt, 0);
            if (ZV_status s = ZVI_MfrBundleUpdateLinkBitmap(b, l, 1); ZV_ERROR_P(s))
                return s;
        }
    }
    if (bits & ZVI_MFR_TX_INHIBITED) {
        if (!zvi::mfr::system_valid(zvi::mfr::module(chip), b->system))
            return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
        if (!from_bundle) {
            if (b->inhibit & ZVI_MFR_TX_INHIBITED) {
                l->inhibit &= ~ZVI_MFR_TX_INHIBITED;
            } else if (l->inhibit & ZVI_MFR_TX_INHIBITED) {
                if (ZV_status s = ZVI_MfrLinkTxBdDelete(chip, *l); ZV_ERROR_P(s))
                    return s;
                tl::TxWord::inhibited.update(l->tlpt, 0);
                l->inhibit &= ~ZVI_MFR_TX_INHIBITED;
            }
        } else if (!(l->inhibit & ZVI_MFR_TX_INHIBITED) && (b->inhibit & ZVI_MFR_TX_INHIBITED)) {
            if (ZV_status s = ZVI_MfrLinkTxBdDelete(chip, *l); ZV_ERROR_P(s))
                return s;
            tl::TxWord::inhibited.update(l->tlpt, 0);
        }
    }
    return ZV_OK;
}

ZV_status ZVI_MfrLinkUpdate(ZVI_mfr_link *l, ZV_U32 tx_stat_mode, ZV_U32 tx_header_type, ZV_U32 rx_stat_mode,
                            ZV_U32 rx_link_flag)
{
    tl::TxWord::update(l->tlpt, tl::TxWord::stat_mode(tx_stat_mode & 1), tl::TxWord::header_type(tx_header_type & 1));
    rl::RxWord::update(l->rlpt, rl::RxWord::stat_mode(rx_stat_mode & 1), rl::RxWord::link_flag(rx_link_flag & 1));
    return ZV_OK;
}

ZV_status ZVI_MfrLinkUpdateIwGap(ZVI_mfr_link *l, ZV_U32 gap)
{
    if (gap > rl::RxWord::gap.load(l->rlpt))
        rl::RxWord::gap.update(l->rlpt, gap & 0xFF);
    return ZV_OK;
}

ZV_status ZVI_MfrLinkUpdateMaxSdu(ZVI_mfr_link *l, ZV_U32 max_sdu)
{
    rl::RxWord::sdu_units.update(l->rlpt, (max_sdu / 64) & 0xFF);
    return ZV_OK;
}

ZV_status ZVI_MfrLinkUpdateDebugStats(ZVI_mfr_link *l, ZV_U32 mode)
{
    const ZV_U32 on = (mode >> 1) & 1;
    rl::RxWord::debug.update(l->rlpt, on);
    tl::TxWord::debug.update(l->tlpt, on);
    return ZV_OK;
}

ZV_status ZVI_MfrLinkRxChannelDisable(ZVI_mfr_link *l, ZV_U32 channel)
{
    const ZV_U32 chip = zvi::handle_chip(l->handle);
    const ZV_U32 port = zvi::handle_index(l->port);
    const ZV_U32 serial = l->kind ? (port + kTdiSerialBase) * 2 : port * 2;
    ZV_U32 id = 0;
    if (ZV_status s = ZVI_HwSerialId(chip, serial, &id); ZV_ERROR_P(s))
        return s;
    const ZV_U32 command = kDropCommand | id << 8 | ZVI_HwTguControlBase(l->kind ? kTdiTimerField : kZmuxTimerField, 0);
    if (ZV_status s = ZVI_HostCommand(chip, command, l->number << 16 | (channel & 0xFFFF)); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 n = 0; n < kAckPolls; n++) {
        if (rl::RxWord::disable_ack.load(l->rlpt)) {
            rl::RxWord::disable_ack.update(l->rlpt, 0);
            return ZV_OK;
        }
        (void)ZVL_Delay(kAckDelay);
    }
    return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED_BY_DPS);
}

void ZVI_MfrLinkDisplay(ZV_handle) {}

/* ---- public calls ---- */

ZV_handle ZV_MfrLinkAdd(ZV_handle bundle, ZV_handle port, ZV_U32 zmux_id, const void *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (zvi::handle_class(bundle) != ZVI_HANDLE_MFR || zvi::handle_subtype(bundle) != ZVI_MFR_SUBTYPE_BUNDLE)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (zvi::handle_class(port) != ZVI_HANDLE_PORT)
        return ZVI_ERROR(ZV_ERR_PORT);
    const ZV_U32 chip = zvi::handle_chip(bundle);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    const ZV_U32 subtype = zvi::handle_subtype(port);
    if (subtype != kPortTdm && subtype != kPortZmux)
        return ZVI_ERROR(ZV_ERR_PORT);
    const bool tdi = subtype == kPortTdm;
    if (!call.chip().find<zvi::slot::Port>(zvi::handle_index(port)))
        return ZVI_ERROR(ZV_ERR_PORT);
    ZVI_mfr_module *m = nullptr;
    ZVI_mfr_bundle *b = nullptr;
    if (ZV_status s = ZVI_MfrBundleRegistry(bundle, &m, &b, nullptr); ZV_ERROR_P(s))
        return s;
    ZVI_mfr_system *s = b->system;
    if (!zvi::mfr::system_valid(m, s))
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
    if ((s->config.port_interface == ZV_MFR_PORT_INTERFACE_TDI) != tdi)
        return ZVI_ERROR(ZV_ERR_PORT);
    if (tdi) {
        /* The port's HDLC settings: its flags between frames (at least the
           port's minimum) and its idle fill, checked before anything is taken. */
        const ZVI_tdi_port_record *p = ZVI_TdiPortRecord(chip, zvi::handle_index(port));
        const auto &c = *static_cast<const ZV_mfr_link_tdm *>(config);
        if (!p)
            return ZVI_ERROR(ZV_ERR_PORT);
        if (c.hdlc_param_a < p->min_flags || c.hdlc_param_a > kMaxFlags || c.hdlc_param_b > 1)
            return ZVI_ERROR(ZV_ERR_CONFIG);
    }
    ZV_U8 slot = 0;
    if (ZV_status st = ZVI_MfrBundleAllocLink(b, &slot); ZV_ERROR_P(st))
        return st;
    auto slot_back = [&](ZV_status st) {
        b->slots &= static_cast<ZV_U16>(~(0x8000u >> slot));
        return st;
    };
    /* The place in the system's link table, checked before anything more is taken. */
    ZV_U32 number = 0;
    if (tdi) {
        const ZV_U32 index = zvi::handle_index(port);
        if (index < ZVI_MFR_TDI_FIRST_PORT || index - ZVI_MFR_TDI_FIRST_PORT >= s->config.max_links ||
            index - ZVI_MFR_TDI_FIRST_PORT >= s->link_table_entries)
            return slot_back(ZVI_ERROR(ZV_ERR_PORT));
        number = index - ZVI_MFR_TDI_FIRST_PORT;
        if (s->link_table[number].link)
            return slot_back(ZVI_ERROR(ZV_ERR_TDI_SLOT_IN_USE));
    } else if (ZV_status st = zmux_entry(chip, zmux_id, kZmuxCheck, 0); ZV_ERROR_P(st)) {
        return slot_back(st);
    }
    void *element = nullptr;
    ZV_U32 li = 0;
    if (ZV_status st = ZVI_ListLifoGet(m->link_lifo, &element, &li); ZV_ERROR_P(st)) {
        b->slots &= static_cast<ZV_U16>(~(0x8000u >> slot));
        return st;
    }
    ZVI_mfr_link &l = m->links[li];
    std::memset(&l, 0, sizeof l);
    l.inhibit = ZVI_MFR_TX_INHIBITED | ZVI_MFR_RX_INHIBITED;
    l.port = port;
    l.bundle = b;
    l.self = &l;
    l.slot = slot;
    l.kind = tdi ? 1 : 0;
    l.zmux_phy = zmux_id;
    if (tdi)
        l.config.tdm = *static_cast<const ZV_mfr_link_tdm *>(config);
    else
        l.config.zmux = *static_cast<const ZV_mfr_link_zmux *>(config);
    bool table_taken = false;
    auto give_back = [&](ZV_status st) {
        if (l.next || b->links == &l)
            (void)ZVI_MfrBundleRemoveLink(b, &l);
        else
            b->slots &= static_cast<ZV_U16>(~(0x8000u >> slot));
        (void)ZVI_MfrLinkReleaseResources(chip, l, false);
        if (table_taken) {
            s->link_table[l.number].link = nullptr;
            if (!tdi)
                (void)ZVI_ListLifoPut(s->link_lifo, &s->link_table[l.number], l.number);
        }
        l.self = nullptr;
        (void)ZVI_ListLifoPut(m->link_lifo, &l, li);
        return st;
    };
    if (tdi) {
        number = zvi::handle_index(port) - ZVI_MFR_TDI_FIRST_PORT;
    } else {
        void *entry = nullptr;
        if (ZV_status st = ZVI_ListLifoGet(s->link_lifo, &entry, &number); ZV_ERROR_P(st))
            return give_back(st);
    }
    l.number = number;
    s->link_table[number].link = &l;
    table_taken = true;
    if (ZV_status st = ZVI_MfrLinkCreate(chip, *m, l); ZV_ERROR_P(st))
        return give_back(st);
    if (tdi) {
        ZV_U32 pc = 0, pc2 = 0;
        ZV_U16 masks[4] = {};
        const ZV_U32 serial = (zvi::handle_index(port) + kTdiSerialBase) * 2;
        if (ZV_status st = ZVI_SaPctInstall(chip, kTdiEntry, kTdiEntry2, 2, static_cast<ZV_U8>(serial), &pc, &pc2,
                                            masks);
            ZV_ERROR_P(st))
            return give_back(st);
        if (ZV_status st = tdi_port_take(chip, port, l.config.tdm, pc, pc2); ZV_ERROR_P(st))
            return give_back(st);
    } else if (ZV_status st = zmux_entry(chip, zmux_id, kZmuxClaim, number); ZV_ERROR_P(st)) {
        return give_back(st);
    }
    return l.handle;
}

ZV_status ZV_MfrLinkDelete(ZV_handle link)
{
    return on_link(link, [&](ZVI_mfr_module &m, ZVI_mfr_link &l) -> ZV_status {
        if (!(l.inhibit & ZVI_MFR_RX_INHIBITED))
            return ZVI_ERROR(ZV_ERR_MFR_LINK_RX_UNINHIBITED);
        if (!(l.inhibit & ZVI_MFR_TX_INHIBITED))
            return ZVI_ERROR(ZV_ERR_MFR_LINK_TX_UNINHIBITED);
        ZVI_mfr_bundle *b = l.bundle;
        if (!b || b->self != b)
            return ZVI_ERROR(ZV_ERR_MFR_BUNDLE);
        ZVI_mfr_system *s = b->system;
        if (!zvi::mfr::system_valid(&m, s))
            return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
        const ZV_U32 chip = zvi::handle_chip(link);
        /* Every chain the release gives back is checked before anything is
           torn down: a refused one leaves the link as it was. */
        {
            Chains chains;
            if (ZV_status st = gather(chip, l, true, true, chains); ZV_ERROR_P(st))
                return st;
        }
        /* The port stops handing the link frames before its resources go
           (once: a retry after a full FIFO finds it stopped, and a ZMUX PHY
           another link took since stays that link's). */
        if (!l.port_stopped) {
            if (l.kind)
                (void)tdi_port_give(chip, l.port);
            else
                (void)zmux_entry(chip, l.zmux_phy, kZmuxClear, 0);
            l.port_stopped = 1;
        }
        (void)ZVL_Delay(kDeleteDelay);
        bool kept = false;
        const ZV_status released = ZVI_MfrLinkReleaseResources(chip, l, true, &kept);
        if (kept)
            return released;
        l.self = nullptr;
        s->link_table[l.number].link = nullptr;
        if (s->config.port_interface == ZV_MFR_PORT_INTERFACE_ZMUX)
            (void)ZVI_ListLifoPut(s->link_lifo, &s->link_table[l.number], l.number);
        if (ZV_status st = ZVI_MfrBundleRemoveLink(b, &l); ZV_ERROR_P(st))
            return st;
        (void)ZVI_ListLifoPut(m.link_lifo, &l, static_cast<ZV_U32>(&l - m.links));
        return released; /* an adjunct block its pool refused: the record's own, the chip keeps nothing */
    });
}

ZV_status ZV_MfrLinkModify(ZV_handle link, ZV_U32 command, const void *config)
{
    return on_link(link, [&](ZVI_mfr_module &, ZVI_mfr_link &l) -> ZV_status {
        if (!config)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        LinkCfg c{};
        ZV_U16 frames = 0;
        if (l.kind) {
            const auto *t = static_cast<const ZV_mfr_link_tdm *>(config);
            c = {t->tx_option, t->rx_option, t->link_mode, t->rx_ctrl_word};
            frames = t->max_tx_ctrl_frames;
        } else {
            const auto *z = static_cast<const ZV_mfr_link_zmux *>(config);
            c = {z->tx_option, z->rx_option, z->link_mode, z->rx_ctrl_word};
            frames = z->max_tx_ctrl_frames;
        }
        if (((command & ZV_MFR_LINK_MODIFY_TX_OPTION) && c.tx_option > 1) ||
            ((command & ZV_MFR_LINK_MODIFY_RX_OPTION) && c.rx_option > 1) ||
            ((command & ZV_MFR_LINK_MODIFY_MODE) && c.link_mode > 3))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        auto set = [&](ZV_U8 &tx, ZV_U8 &rx, ZV_U8 &mode, ZV_U16 &max) {
            if (command & ZV_MFR_LINK_MODIFY_TX_OPTION)
                tx = c.tx_option;
            if (command & ZV_MFR_LINK_MODIFY_RX_OPTION)
                rx = c.rx_option;
            if (command & ZV_MFR_LINK_MODIFY_MODE)
                mode = c.link_mode;
            if (command & ZV_MFR_LINK_MODIFY_CTRL_FRAMES)
                max = frames;
        };
        if (l.kind)
            set(l.config.tdm.tx_option, l.config.tdm.rx_option, l.config.tdm.link_mode,
                l.config.tdm.max_tx_ctrl_frames);
        else
            set(l.config.zmux.tx_option, l.config.zmux.rx_option, l.config.zmux.link_mode,
                l.config.zmux.max_tx_ctrl_frames);
        const LinkCfg now = cfg_of(l);
        if (command & (ZV_MFR_LINK_MODIFY_TX_OPTION | ZV_MFR_LINK_MODIFY_MODE))
            tl::TxWord::update(l.tlpt, tl::TxWord::option(now.tx_option), tl::TxWord::link_mode(now.link_mode));
        if (command & (ZV_MFR_LINK_MODIFY_RX_OPTION | ZV_MFR_LINK_MODIFY_MODE))
            rl::RxWord::update(l.rlpt, rl::RxWord::option(now.rx_option), rl::RxWord::link_mode(now.link_mode));
        return ZV_OK;
    });
}

ZV_status ZV_MfrLinkInhibit(ZV_handle link, ZV_U32 direction)
{
    if (direction > ZV_MFR_DIRECTION_BOTH)
        return ZVI_ERROR(ZV_ERR_DIRECTION);
    return on_link(link, [&](ZVI_mfr_module &, ZVI_mfr_link &l) { return ZVI_MfrLinkInhibit(&l, direction, 0); });
}

ZV_status ZV_MfrLinkUninhibit(ZV_handle link, ZV_U32 direction)
{
    if (direction > ZV_MFR_DIRECTION_BOTH)
        return ZVI_ERROR(ZV_ERR_DIRECTION);
    return on_link(link, [&](ZVI_mfr_module &, ZVI_mfr_link &l) { return ZVI_MfrLinkUninhibit(&l, direction, 0); });
}

ZV_status ZV_MfrLinkState(ZV_handle link, ZV_U32 *state)
{
    if (!state)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *state = 0;
    return on_link(link, [&](ZVI_mfr_module &, ZVI_mfr_link &l) -> ZV_status {
        const ZVI_mfr_bundle *b = l.bundle;
        if (!b || b->self != b)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZV_U32 st = (b->inhibit | l.inhibit) & 3;
        if ((st & ZV_MFR_STATE_TX_INHIBITED) && tl::Status::busy.load(l.tlpt))
            st += ZV_MFR_STATE_TX_DRAINING;
        *state = st;
        return ZV_OK;
    });
}

ZV_status ZV_MfrLinkStatistics(ZV_handle link, ZV_stats_mfr_link *stats)
{
    if (!stats)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return on_link(link, [&](ZVI_mfr_module &m, ZVI_mfr_link &l) -> ZV_status {
        const ZVI_mfr_system *s = l.bundle ? l.bundle->system : nullptr;
        if (!zvi::mfr::system_valid(&m, s) || l.bundle->self != l.bundle)
            return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
        const uintptr_t block = s->link_stats.host + uintptr_t{l.number} * ZVI_MFR_ENTRY_BYTES;
        for (ZV_U32 k = 0; k < ZV_STATS_MFR_LINK_COUNTERS; k++) {
            const Counter c = kCounters[k];
            if (c.wide)
                zvi::counter_fold32(stats->counter[k], zvl_be_load32(block + c.offset));
            else
                zvi::counter_fold16(stats->counter[k], zvl_be_load16(block + c.offset));
        }
        return ZV_OK;
    });
}

ZV_status ZV_MfrLinkStatisticsDebug(ZV_handle link, ZV_stats_mfr_link *stats)
{
    if (!stats)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return on_link(link, [&](ZVI_mfr_module &m, ZVI_mfr_link &l) -> ZV_status {
        const ZVI_mfr_system *s = l.bundle ? l.bundle->system : nullptr;
        if (!zvi::mfr::system_valid(&m, s) || l.bundle->self != l.bundle)
            return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
        const uintptr_t block = s->link_stats.host + uintptr_t{l.number} * ZVI_MFR_ENTRY_BYTES;
        for (ZV_U32 k = 0; k < kDebugCounters; k++) {
            const Counter c = kCounters[k];
            if (c.wide)
                zvl_be_store32(block + c.offset, kDebugValues[k]);
            else
                zvl_be_store16(block + c.offset, static_cast<ZV_U16>(kDebugValues[k]));
            stats->counter[k][0] = 0;
            stats->counter[k][1] = kDebugValues[k];
        }
        return ZV_OK;
    });
}

} // extern "C"
