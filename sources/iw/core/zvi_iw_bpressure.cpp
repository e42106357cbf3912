/*
 * Back pressure (see zvi_iw_bpressure.h).
 */
#define ZVI_SOURCE "../sources/iw/back_pressure/zvi_iw_back_pressure"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_bpressure.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts_detail.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h" /* ZVI_RuvFifoState */
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_chip_list.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_tx_binding.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

/* ---- chip layouts ---------------------------------------------------------------------------- */

namespace zvi::bp {

/* The global table (virtual bus 2): header, then the queue-node list from byte 16. */
struct Header : zvl::Reg<Header, 0x0> {};            /* the configuration's header word */
struct QueueTable : zvl::Reg<QueueTable, 0x4> {};    /* chip address of the queue table */
struct Counts : zvl::Reg<Counts, 0x8> {
    static constexpr Field list0{16, 16};            /* A */
    static constexpr Field header_value{0, 16};      /* header value x 64, 16 bits kept */
};
constexpr ZV_U32 kQnodeEntries = 16;                 /* byte offset of queue-node entry 0 */

/* A queue-node entry (8 bytes). */
struct QnodeThresholds : zvl::Reg<QnodeThresholds, 0x0> {
    // Both thresholds are kept in units of 8: 24 is stored as 3, and a remainder is lost.
    static constexpr Field low{16, 16};              /* low threshold / 8 */
    static constexpr Field high{0, 16};              /* high threshold / 8 */
};
struct QnodeWord : zvl::Reg<QnodeWord, 0x4> {
    static constexpr Field fifo{24, 8};
    static constexpr Field empty{17, 1};
    static constexpr Field last{16, 1};
    static constexpr Field target{8, 8};
};
static_assert(QnodeWord::pack(QnodeWord::empty(1), QnodeWord::last(1)) == 0x00030000u);

/* A queue entry (16 bytes). */
struct Address : zvl::Reg<Address, 0x0> {};          /* chip address watched */
struct Low : zvl::Reg<Low, 0x4> {};
struct High : zvl::Reg<High, 0x8> {};
struct TargetFlags : zvl::Reg<TargetFlags, 0xC> {
    static constexpr Field target{16, 16};
    static constexpr Field channel{2, 1};            /* a channel entry (clear for an aggregation) */
    static constexpr Field empty{1, 1};
    static constexpr Field last{0, 1};
};
static_assert(TargetFlags::pack(TargetFlags::empty(1), TargetFlags::last(1)) == 3u);

constexpr ZV_U32 kQueueEntry = 16;
constexpr ZV_U32 kQnodeEntry = 8;

} // namespace zvi::bp

/* ---- the system record ------------------------------------------------------------------------- */

struct ZVI_bp_mark {
    ZV_U8 list;
    ZV_U16 position;
};

struct ZVI_bp_system {
    // Its list0, list1 and qnodes are capacities; the entries in use are counted separately below.
    ZV_bp_system config;
    ZV_U32 period;            /* the TGU period register value */
    ZV_U32 parameter;         /* TGU parameter | virtual bus << 2 */
    ZV_U32 global_for_tgu;    /* the global table's chip address, as the thread gets it */
    ZV_U32 global_bus;
    uintptr_t global_host;
    ZV_U32 queue_bus;
    uintptr_t queue_host;
    ZV_U16 count[2];          /* entries in lists 0 and 1 */
    ZV_U8 qnode_count;
    ZV_U8 tgu;                /* the timer thread, set at commit */
    ZV_U32 request;           /* the TGU request between the allocation's phases */
    // Copy i belongs to chip entry i. remove() needs the copies to learn the handle of the entry
    // it moves, which the chip entry doesn't hold.
    ZV_bp_entry *copies[2];   /* host copies of lists 0 (A) and 1 (B) */
    ZV_bp_entry *qnode_copies; /* and of the queue-node list (Q) */
    // Flow aggregations aren't in here; they carry their mark in their own record.
    std::unordered_map<ZV_handle, ZVI_bp_mark> marks; /* queue nodes and channels */
};

namespace {

using namespace zvi::bp;

constexpr ZV_U32 kBpChips = 4;
constexpr ZV_U32 kFeature = 110;
constexpr ZV_U32 kMaxQnodes = 16;
constexpr ZV_U32 kMaxRate = 2000000;
constexpr ZV_U32 kMaxParameter = 4;
constexpr ZV_U32 kHeaderValueLimit = 0xFFC1;
constexpr ZV_U32 kGlobalVbus = 2;
constexpr ZV_U32 kFifoVbus = 15;
constexpr ZV_U32 kAggType = 5;
constexpr ZV_U32 kNoTarget = 0xFFFF;
constexpr ZV_U32 kQnodeTargetLimit = 255;
// Used for the chip address an entry watches as well as for the read in ZV_BpressureGet, so both
// refer to the same record.
constexpr ZV_U32 kFlowStatEntry = 64;
constexpr ZV_U32 kQatWatchedWord = 24;
constexpr ZV_U32 kEntryPoint = 60;
constexpr ZV_U32 kTguOwner = 17;
// Bit 31, ORed onto the period. Periods end at kMaxPeriod, well below it, so the two can't
// collide.
constexpr ZV_U32 kPeriodRun = 0x80000000u;
constexpr ZV_U32 kMaxPeriod = 0xFFFE;
constexpr ZV_U32 kIwModeBit = 0x800;        /* channel mode word: an interworking channel */

// The systems made by ZV_BPressureSystemCreate, by chip. system_of() accepts a global record's
// pointer only if it is the one kept here.
ZVI_bp_system *bp_made[kBpChips] = {};

ZVI_bp_system *system_of(ZV_U32 chip)
{
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g && chip < kBpChips && g->bpressure && g->bpressure == bp_made[chip] ? bp_made[chip] : nullptr;
}

/* The record and its host arrays; with `chip_memory` its tables too (a
   failed create; at driver release they go with the banks). */
void destroy(ZV_U32 chip, ZVI_bp_system *s, bool chip_memory)
{
    if (!s)
        return;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    // queue_bus and global_bus are nonzero only after their allocation, so a build that stopped
    // early frees just what it took. Each address goes back to the virtual bus it came from.
    if (chip_memory && s->queue_bus)
        (void)zvi::iw::chip_free_address(map, s->config.vbus, s->queue_bus);
    if (chip_memory && s->global_bus)
        (void)zvi::iw::chip_free_address(map, kGlobalVbus, s->global_bus);
    std::free(s->copies[0]);
    std::free(s->copies[1]);
    std::free(s->qnode_copies);
    delete s;
}

ZV_bp_entry *copies_of(ZV_U32 n)
{
    // Asks for at least one entry because calloc may return null for size 0, which build() would
    // take for lack of memory.
    return static_cast<ZV_bp_entry *>(std::calloc(n ? n : 1, sizeof(ZV_bp_entry)));
}

ZV_status check_config(const ZV_bp_system &c)
{
    // Rates run from 1 to 2000000. A header word whose low byte is 0xFF, or whose value shifted
    // right by 8 is 0xFF, is refused. The same limit of 4 serves the TGU parameter and the virtual
    // bus. List capacities aren't looked at here; build() handles a total of 0.
    if (c.qnodes > kMaxQnodes || c.sample_rate == 0 || c.sample_rate > kMaxRate ||
        (c.header_word & 0xFF) == 0xFF || (c.header_word >> 8) == 0xFF || c.tgu_parameter > kMaxParameter ||
        c.vbus > kMaxParameter || c.header_value >= kHeaderValueLimit)
        return ZVI_ERROR(ZV_ERR_BP_INVALID_CONFIG);
    return ZV_OK;
}

/* The timer period: clock / 4f, one less unless the remainder exceeds 2f. */
ZV_status period_of(ZV_U32 chip, ZV_U32 rate, ZV_U32 *period)
{
    ZV_U32 clock = 0;
    if (ZV_status s = ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), &clock); ZV_ERROR_P(s))
        return s;
    const uint64_t four = uint64_t{rate} * 4;
    if (four >= clock)
        return ZVI_ERROR(ZV_ERR_BP_SAMPLE_RATE);
    uint64_t t = clock / four;
    // At a clock of 50000000, rate 1000 divides by 4000 into 12500 with no remainder and gives
    // 12499. Rate 3000 gives 4166 with remainder 8000, above 6000, and stays 4166.
    if (clock % four <= uint64_t{rate} * 2)
        t--;
    // Below 1 happens when the clock is barely over 4 x rate; above the limit when the rate is too
    // low for the clock, such as rate 100 at 50000000, which gives 124999.
    if (t < 1 || t > kMaxPeriod)
        return ZVI_ERROR(ZV_ERR_BP_SAMPLE_RATE);
    *period = static_cast<ZV_U32>(t);
    return ZV_OK;
}

/* Steps 4-8 of the create on the installed record. */
ZV_status build(ZV_U32 chip, ZVI_bp_system &s, const ZV_bp_system &config)
{
    // Returns at the first failure with the record half filled; ZV_BPressureSystemCreate then has
    // destroy() take it apart.
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeature))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    s.config = config;
    if (ZV_status st = check_config(config); ZV_ERROR_P(st))
        return st;
    s.copies[0] = copies_of(config.list0);
    s.copies[1] = copies_of(config.list1);
    s.qnode_copies = copies_of(config.qnodes);
    if (!s.copies[0] || !s.copies[1] || !s.qnode_copies)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);

    const ZV_U32 entries = ZV_U32{config.list0} + config.list1;
    // With both list capacities 0 nothing is allocated and the create fails with
    // ZV_ERR_BP_Q_ALLOCATION.
    s.queue_host = entries ? ZVI_host_malloc(chip, config.vbus, entries * kQueueEntry, 8) : 0;
    if (!s.queue_host)
        return ZVI_ERROR(ZV_ERR_BP_Q_ALLOCATION);
    (void)ZVI_memclr(s.queue_host, entries * kQueueEntry);
    s.queue_bus = ZVI_get_zelbus_from_host(chip, config.vbus, s.queue_host);
    const ZV_U32 empty_last = TargetFlags::pack(TargetFlags::empty(1), TargetFlags::last(1));
    // An unused list still needs an end, so its first entry is marked empty and last. The first
    // add overwrites that entry.
    if (config.list0)
        TargetFlags::store(s.queue_host, empty_last);
    // List 1 starts after the full capacity of list 0: with 10 entries there, at byte 160.
    if (config.list1)
        TargetFlags::store(s.queue_host + uintptr_t{config.list0} * kQueueEntry, empty_last);

    /* Room for entry 0 even with a queue-node capacity of 0. */
    const ZV_U32 global_bytes = (ZV_U32{config.qnodes ? config.qnodes : 1u} + 2) * kQnodeEntry;
    s.global_host = ZVI_host_malloc(chip, kGlobalVbus, global_bytes, 8);
    if (!s.global_host)
        return ZVI_ERROR(ZV_ERR_BP_INTERNAL_ALLOCATION);
    (void)ZVI_memclr(s.global_host, global_bytes);
    s.global_bus = ZVI_get_zelbus_from_host(chip, kGlobalVbus, s.global_host);
    Header::store(s.global_host, config.header_word);
    QueueTable::store(s.global_host, s.queue_bus);
    // A header value of 3 is stored as 192. The mask keeps the product inside its 16-bit field,
    // clear of the list 0 count.
    Counts::store(s.global_host, Counts::pack(Counts::list0(config.list0),
                                              Counts::header_value((ZV_U32{config.header_value} * 64) & 0xFFFF)));
    QnodeWord::store(s.global_host + kQnodeEntries, QnodeWord::pack(QnodeWord::empty(1), QnodeWord::last(1)));

    if (ZV_status st = period_of(chip, config.sample_rate, &s.period); ZV_ERROR_P(st))
        return st;
    s.parameter = config.tgu_parameter | ZV_U32{config.vbus} << 2;
    s.global_for_tgu = s.global_bus;
    return ZV_OK;
}

/* ---- the watched objects ------------------------------------------------------------------------- */

/* What the add, delete and get know of the object of a handle. */
struct Object {
    ZV_U32 cls = 0;
    ZV_U32 chip = 0;
    // The find functions set one of qnode, agg and channel, and later code tells the kind by which
    // one isn't null.
    ZVI_qnode_record *qnode = nullptr;
    ZVI_iw_flow_agg_entry *agg = nullptr;
    ZVI_channel_record *channel = nullptr;
    uintptr_t qat = 0;       /* a channel's QAT entry (host) */
    ZV_U32 watched = 0;      /* the chip address an aggregation or channel entry names */
};

ZV_status find_qnode(ZV_handle h, Object &o)
{
    // Only interworking queue nodes qualify: the handle's subtype is checked first, then the kind
    // in the record, which must also be in use.
    const auto d = zvi::decode(h, zvi::class_set(ZVI_HANDLE_QNODE));
    if (!d || d->subtype != ZVI_QNODE_KIND_IW)
        return ZVI_ERROR(ZV_ERR_QNODE);
    o.qnode = zvi::find<zvi::slot::QNode>(d->chip, d->index);
    if (!o.qnode || !(o.qnode->in_use & 1u) || o.qnode->kind != ZVI_QNODE_KIND_IW)
        return ZVI_ERROR(ZV_ERR_QNODE);
    return ZV_OK;
}

ZV_status find_agg(ZV_handle h, Object &o)
{
    if (!ZVI_RegistryIwModesCheck(o.chip, ZVI_IW_MODE_FLOW_STAT))
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    if (zvi::handle_subtype(h) != kAggType)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    o.agg = ZVI_RegistryFiwt(o.chip, zvi::handle_index(h));
    // Comparing the stored handle with h refuses a handle that names this index but isn't the one
    // the record belongs to. An aggregation without congestion thresholds is refused as well.
    if (!o.agg || !(o.agg->state & 1u) || o.agg->handle != h || o.agg->type != kAggType || !o.agg->cong_thresh_set)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(o.chip);
    // Index 5 gives the flow statistics base plus 320. ZV_BpressureGet reads the same record
    // through the base at the next array index.
    o.watched = static_cast<ZV_U32>(bases[ZVI_IW_BASE_FLOW_STAT] + zvi::handle_index(h) * kFlowStatEntry);
    return ZV_OK;
}

ZV_status find_channel(ZV_handle h, Object &o)
{
    o.channel = zvi::find<zvi::slot::TxChannel>(o.chip, zvi::handle_index(h));
    if (!o.channel || !(o.channel->state & ZVI_CH_STATE_EXISTS) || o.channel->handle != h)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!(o.channel->mode_word & kIwModeBit))
        return ZVI_ERROR(ZV_ERR_NOT_IW_CHANNEL);
    if (o.channel->drop_mode != ZVI_TX_DROP_ECNG)
        return ZVI_ERROR(ZV_ERR_BP_CHANNEL_NOT_ECNG);
    if (zvi::handle_subtype(h) == ZVI_CH_IW_HOST)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    o.qat = ZVI_IwQatEntry(h);
    ZV_U32 group = 0;
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(o.chip);
    if (!o.qat || !groups || ZV_ERROR_P(ZVI_ChannelPortGroupIndexGet(&group, h)) || group >= ZVI_PORT_GROUPS)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Turns the host address of the QAT entry into a chip address: its offset in the group's table
    // is added to the table's chip base. An entry 0x40 bytes in gives qat_bus + 0x58.
    o.watched = static_cast<ZV_U32>(groups[group].qat_bus + (o.qat - groups[group].qat) + kQatWatchedWord);
    return ZV_OK;
}

/* The object of `h` by its class; ZV_ERR_BP_INVALID_CONFIG for another class. */
ZV_status find_object(ZV_handle h, Object &o)
{
    o.cls = zvi::handle_class(h);
    o.chip = zvi::handle_chip(h);
    switch (o.cls) {
    case ZVI_HANDLE_QNODE:
        return find_qnode(h, o);
    case ZVI_HANDLE_IW_FLOW_AGG:
        return find_agg(h, o);
    case ZVI_HANDLE_TX_CHANNEL:
        return find_channel(h, o);
    default:
        return ZVI_ERROR(ZV_ERR_BP_INVALID_CONFIG);
    }
}

/* A list's entries and copies, whichever table holds them. */
struct List {
    // List only refers to the system and owns nothing; its const methods still change counts,
    // copies and chip entries through this reference.
    ZVI_bp_system &s;
    bool qnodes;
    ZV_U32 which; /* queue lists: 0 or 1 */

    ZV_U32 count() const { return qnodes ? s.qnode_count : s.count[which]; }
    void set_count(ZV_U32 n) const
    {
        if (qnodes)
            s.qnode_count = static_cast<ZV_U8>(n);
        else
            s.count[which] = static_cast<ZV_U16>(n);
    }
    ZV_U32 capacity() const { return qnodes ? s.config.qnodes : which ? s.config.list1 : s.config.list0; }
    ZV_bp_entry *copies() const { return qnodes ? s.qnode_copies : s.copies[which]; }
    uintptr_t entry(ZV_U32 i) const
    {
        if (qnodes)
            return s.global_host + kQnodeEntries + uintptr_t{i} * kQnodeEntry;
        // Uses the capacity of list 0, not its count, so the places of list 1 stay fixed. With
        // capacity 10, entry 2 of list 1 lies at 12 x 16 = 192.
        return s.queue_host + (uintptr_t{which ? s.config.list0 : 0u} + i) * kQueueEntry;
    }
    ZV_U32 target_at(ZV_U32 i) const
    {
        return qnodes ? QnodeWord::target.load(entry(i)) : TargetFlags::target.load(entry(i));
    }
    void set_last(ZV_U32 i, ZV_U32 on) const
    {
        if (qnodes)
            QnodeWord::last.update(entry(i), on);
        else
            TargetFlags::last.update(entry(i), on);
    }
    void set_empty(ZV_U32 i) const
    {
        if (qnodes)
            QnodeWord::empty.update(entry(i), 1);
        else
            TargetFlags::empty.update(entry(i), 1);
    }
    /* Entry `from` copied whole to `to`, without its last bit. */
    void move(ZV_U32 from, ZV_U32 to) const
    {
        const ZV_U32 size = qnodes ? kQnodeEntry : kQueueEntry;
        // Ascending order matters: the flags sit in the last word of both entry kinds, so the
        // empty bit set by remove() at the target stays until the rest is copied.
        for (ZV_U32 w = 0; w < size; w += 4)
            zvl_be_store32(entry(to) + w, zvl_be_load32(entry(from) + w));
        // The source was the list's last entry, so its last bit came along. remove() sets the bit
        // again afterwards where it belongs.
        set_last(to, 0);
        copies()[to] = copies()[from];
    }
};

/* The object's mark: its list and position; false when it is in no list. */
bool mark_of(ZVI_bp_system &s, const Object &o, ZV_handle h, ZVI_bp_mark *mark)
{
    // Aggregations keep the mark in their own record; queue nodes and channels fall through to the
    // map. An Object with no pointer set also reaches the map, which remove() uses.
    if (o.agg) {
        if (!o.agg->bp_in_list)
            return false;
        *mark = ZVI_bp_mark{o.agg->bp_list, o.agg->bp_position};
        return true;
    }
    const auto it = s.marks.find(h);
    if (it == s.marks.end())
        return false;
    *mark = it->second;
    return true;
}

ZV_status set_mark(ZVI_bp_system &s, const Object &o, ZV_handle h, ZVI_bp_mark mark)
{
    if (o.agg) {
        o.agg->bp_in_list = 1;
        o.agg->bp_list = mark.list;
        o.agg->bp_position = mark.position;
        return ZV_OK;
    }
    // Inserting a new handle can run out of host memory; that comes back as
    // ZV_ERR_MEMORY_ALLOCATION. Replacing a known handle's mark adds nothing to the map.
    return zvi::host_grow(ZVI_SITE, ZV_ERR_MEMORY_ALLOCATION, [&] { s.marks[h] = mark; });
}

void clear_mark(ZVI_bp_system &s, const Object &o, ZV_handle h)
{
    if (o.agg) {
        o.agg->bp_in_list = 0;
        o.agg->bp_list = 0;
        o.agg->bp_position = 0;
    } else {
        s.marks.erase(h);
    }
}

/* A queue list's thresholds: high at least low, and not all ones. */
bool queue_thresholds_ok(const ZV_bp_entry &e)
{
    return e.high_threshold >= e.low_threshold && e.high_threshold != 0xFFFFFFFFu;
}

ZV_status add_qnode(ZVI_bp_system &s, const Object &o, const ZV_bp_entry &e)
{
    if (e.target >= kQnodeTargetLimit)
        return ZVI_ERROR(ZV_ERR_BP_INVALID_CONFIG);
    ZVI_bp_mark mark{};
    if (mark_of(s, o, e.handle, &mark))
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (e.high_threshold < e.low_threshold || o.qnode->body.iw.num_buffers < e.high_threshold)
        return ZVI_ERROR(ZV_ERR_BP_QNODE_CONFIG);
    // Compares what the entry will hold after the division by 8. Low 16 with high 20 becomes 2 and
    // 2 and is refused; low 16 with high 24 becomes 2 and 3 and passes. A low threshold under 8
    // would be stored as 0.
    if (e.low_threshold / 8 == 0 || e.low_threshold / 8 >= e.high_threshold / 8)
        return ZVI_ERROR(ZV_ERR_BP_QNODE_CONFIG);
    const List list{s, true, 0};
    const ZV_U32 n = list.count();
    if (n >= list.capacity())
        return ZVI_ERROR(ZV_ERR_BP_INVALID_CONFIG);
    // The mark comes first since it's the last step that can fail; on failure neither the chip
    // list nor the count has changed.
    if (ZV_status st = set_mark(s, o, e.handle, ZVI_bp_mark{0, static_cast<ZV_U16>(n)}); ZV_ERROR_P(st))
        return st;
    const uintptr_t at = list.entry(n);
    QnodeThresholds::store(at, QnodeThresholds::pack(QnodeThresholds::low(e.low_threshold / 8),
                                                     QnodeThresholds::high(e.high_threshold / 8)));
    // Written with empty clear and last set, so the new entry is complete before the one in front
    // gives up its last bit. The list thus has an end at each moment.
    QnodeWord::store(at, QnodeWord::pack(QnodeWord::fifo(o.qnode->fifo), QnodeWord::target(e.target),
                                         QnodeWord::last(1)));
    if (n > 0)
        list.set_last(n - 1, 0);
    list.copies()[n] = e;
    list.set_count(n + 1);
    return ZV_OK;
}

// Serves channels and aggregations. e.list must be 0 or 1, as it indexes the counts and copies;
// ZV_BPressureAdd checks that.
ZV_status add_queue(ZVI_bp_system &s, const Object &o, const ZV_bp_entry &e)
{
    ZVI_bp_mark mark{};
    if (mark_of(s, o, e.handle, &mark))
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    if (!queue_thresholds_ok(e))
        return ZVI_ERROR(ZV_ERR_BP_CHANNEL_CONFIG);
    const List list{s, false, e.list};
    const ZV_U32 n = list.count();
    if (n >= list.capacity())
        return ZVI_ERROR(ZV_ERR_BP_INVALID_CONFIG);
    if (ZV_status st = set_mark(s, o, e.handle, ZVI_bp_mark{e.list, static_cast<ZV_U16>(n)}); ZV_ERROR_P(st))
        return st;
    const uintptr_t at = list.entry(n);
    Address::store(at, o.watched);
    Low::store(at, e.low_threshold);
    High::store(at, e.high_threshold);
    // Written after the address and thresholds. For entry 0 this also replaces the empty mark, so
    // the other words must already be in place.
    TargetFlags::store(at, TargetFlags::pack(TargetFlags::target(e.target), TargetFlags::last(1),
                                             TargetFlags::channel(o.channel ? 1 : 0)));
    if (n > 0)
        list.set_last(n - 1, 0);
    list.copies()[n] = e;
    list.set_count(n + 1);
    return ZV_OK;
}

/* Removes the object at its mark, moving the list's last entry into its place. */
ZV_status remove(ZVI_bp_system &s, const Object &o, ZV_handle h, ZVI_bp_mark mark)
{
    const List list{s, o.qnode != nullptr, mark.list};
    const ZV_U32 n = list.count(), p = mark.position;
    // The chip entry's target must agree with the host copy before anything is changed; otherwise
    // the two tables have drifted apart.
    if (p >= n || list.target_at(p) != list.copies()[p].target)
        return ZVI_ERROR(ZV_ERR_BP_INTERNAL_DATA_STRUCT);
    // Marks the place empty before it's overwritten or dropped. When it was the only entry, its
    // empty and last bits stay as the end of the list, just as build() set it up.
    list.set_empty(p);
    // Of 4 entries with position 1 removed, entry 3 moves to 1, entry 2 becomes the last and the
    // count drops to 3. The order of entries isn't kept.
    if (n > 1 && p != n - 1) {
        const ZV_handle moved = list.copies()[n - 1].handle;
        // Carries just what mark_of() and set_mark() read. A moved queue node or channel needs no
        // record pointer because its mark is found in the map by handle.
        Object m;
        m.chip = o.chip;
        m.cls = zvi::handle_class(moved);
        if (m.cls != o.cls)
            return ZVI_ERROR(ZV_ERR_BP_INVALID_CONFIG);
        if (m.cls == ZVI_HANDLE_IW_FLOW_AGG)
            m.agg = ZVI_RegistryFiwt(o.chip, zvi::handle_index(moved));
        ZVI_bp_mark moved_mark{};
        if ((m.cls == ZVI_HANDLE_IW_FLOW_AGG && !m.agg) || !mark_of(s, m, moved, &moved_mark) ||
            moved_mark.position != n - 1)
            return ZVI_ERROR(ZV_ERR_QNODE);
        moved_mark.position = static_cast<ZV_U16>(p);
        (void)set_mark(s, m, moved, moved_mark); /* an existing mark: no allocation */
        list.move(n - 1, p);
    }
    // Entry n - 2 ends the shortened list, whether or not something was moved. If p was itself n -
    // 2, this sets the bit on the moved entry, which move() left clear.
    if (n > 1)
        list.set_last(n - 2, 1);
    list.set_count(n - 1);
    clear_mark(s, o, h);
    return ZV_OK;
}

/* The system of the object's chip for add and delete. */
ZVI_bp_system *system_for(ZV_U32 chip, ZV_status *status)
{
    ZVI_bp_system *s = system_of(chip);
    if (!s)
        *status = ZVI_ERROR(ZV_ERR_BP_REGISTRY_NOT_INIT);
    return s;
}

ZV_U32 chip_of_handle(ZV_handle h) { return zvi::handle_chip(h); }

} // namespace

extern "C" {

ZV_U32 ZVI_BpressureIsEnabled(ZV_U32 chip, ZVI_bp_system **record)
{
    ZVI_bp_system *s = system_of(chip);
    if (record)
        *record = s;
    return s ? 1 : 0;
}

ZV_handle ZV_BPressureSystemCreate(ZV_U32 chip, const ZV_bp_system *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit, chip);
    if (!call)
        return call.status();
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (g->bpressure)
        return ZVI_ERROR(ZV_ERR_BP_SYSTEM_ALREAY_INIT);
    auto *s = new (std::nothrow) ZVI_bp_system{};
    if (!s)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    g->bpressure = s;
    bp_made[chip] = s;
    if (ZV_status st = build(chip, *s, *config); ZV_ERROR_P(st)) {
        /* Nothing stays: a corrected create can follow. */
        g->bpressure = nullptr;
        bp_made[chip] = nullptr;
        destroy(chip, s, true);
        return st;
    }
    // The handle carries the chip alone. Add and delete ignore their first argument and take the
    // chip from the object's handle.
    return zvi::handle_make(ZVI_HANDLE_MISC, 0, chip, 0);
}

ZV_status ZV_BPressureAdd(ZV_handle, const ZV_bp_entry *entry)
{
    if (!entry)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = chip_of_handle(entry->handle);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip);
    if (!call)
        return call.status();
    ZV_status st = ZV_OK;
    ZVI_bp_system *s = system_for(chip, &st);
    if (!s)
        return st;
    /* What each kind checks before it looks at the object: the target (and
       list); an aggregation its thresholds too. */
    const ZV_U32 cls = zvi::handle_class(entry->handle);
    if (cls == ZVI_HANDLE_QNODE && entry->target >= kQnodeTargetLimit)
        return ZVI_ERROR(ZV_ERR_BP_INVALID_CONFIG);
    // list is checked here because add_queue() uses it as an array index without testing it again.
    if ((cls == ZVI_HANDLE_IW_FLOW_AGG || cls == ZVI_HANDLE_TX_CHANNEL) &&
        (entry->target == kNoTarget || entry->list >= 2))
        return ZVI_ERROR(ZV_ERR_BP_INVALID_CONFIG);
    if (cls == ZVI_HANDLE_IW_FLOW_AGG && !queue_thresholds_ok(*entry))
        return ZVI_ERROR(ZV_ERR_BP_CHANNEL_CONFIG);
    Object o;
    if (ZV_status f = find_object(entry->handle, o); ZV_ERROR_P(f))
        return f;
    return o.qnode ? add_qnode(*s, o, *entry) : add_queue(*s, o, *entry);
}

ZV_status ZV_BPressureDelete(ZV_handle, ZV_handle handle)
{
    const ZV_U32 chip = chip_of_handle(handle);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip);
    if (!call)
        return call.status();
    ZV_status st = ZV_OK;
    ZVI_bp_system *s = system_for(chip, &st);
    if (!s)
        return st;
    Object o;
    if (ZV_status f = find_object(handle, o); ZV_ERROR_P(f))
        return f;
    ZVI_bp_mark mark{};
    if (!mark_of(*s, o, handle, &mark))
        return ZVI_ERROR(o.qnode ? ZV_ERR_QNODE : ZV_ERR_CHANNEL);
    return remove(*s, o, handle, mark);
}

ZV_status ZV_BpressureGet(const ZV_bp_get_cmd *command, ZV_U32 *value)
{
    if (!value)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    *value = 0xFFFFFFFFu;
    // The value already holds all ones, so every failure from here on leaves 0xFFFFFFFF in it.
    if (!command)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_handle h = command->handle;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip_of_handle(h));
    if (!call)
        return call.status();
    // No system is looked up, so the object needn't be in a list, but it must pass the same object
    // checks as for an add.
    Object o;
    if (ZV_status f = find_object(h, o); ZV_ERROR_P(f))
        return f;
    if (o.qnode) {
        const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(o.chip), kFifoVbus);
        ZV_U32 state = 0;
        if (ZV_status f = ZVI_RuvFifoState(o.chip, bus, o.qnode->fifo, &state); ZV_ERROR_P(f))
            return f;
        *value = state;
        return ZV_OK;
    }
    if (o.agg) {
        const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(o.chip);
        *value = zvl_be_load32(bases[ZVI_IW_BASE_FLOW_STAT + 1] + zvi::handle_index(h) * kFlowStatEntry);
        return ZV_OK;
    }
    *value = zvl_be_load32(o.qat + kQatWatchedWord);
    return ZV_OK;
}

ZV_status ZVI_TguBPressureAllocTGU(ZVI_alloc_context *a)
{
    ZVI_bp_system *s = system_of(a->chip);
    if (!s)
        return ZV_OK;
    // Only files the request; the slot kept in s->request leads ZVI_TguBPressureInitTGU to the
    // granted TGU and BRG.
    return zvi::sw_ts::file_request(ZVI_SITE, a->tgu, "back pressure_timeout", zvi::sw_ts::kOneBrg, &s->request);
}

ZV_status ZVI_TguBPressureInitTGU(ZVI_alloc_context *a)
{
    ZVI_bp_system *s = system_of(a->chip);
    if (!s)
        return ZV_OK;
    const ZVI_tgu_request *q = zvi::sw_ts::granted(a->tgu, s->request);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    if (s->period == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 t = q->tgu;
    /* The timer: the BRG counts the period with its run bit. */
    a->brg[q->brg].state = ZVI_BRG_STATE_TIMING;
    // A period of 12499 is 0x30D3 and is written as 0x800030D3.
    a->brg[q->brg].divisor = s->period | kPeriodRun;
    ZVI_tgu_entry &e = a->tgu->entry[t];
    e.word1 = s->global_for_tgu;
    e.tcr3 = s->parameter;
    ZV_U32 pc = 0;
    if (ZV_status st = zvi::sw_ts::thread_pc(a->chip, kEntryPoint, t, &pc); ZV_ERROR_P(st))
        return st;
    s->tgu = static_cast<ZV_U8>(t);
    ZV_U32 rmux = 0;
    if (ZV_status st = ZVI_HwTguBrgRmux(t, q->brg, &rmux); ZV_ERROR_P(st))
        return st;
    // Takes rmux and pc from the calls above. By now the table address and parameter are in the
    // TGU entry, where the thread finds them.
    if (ZV_status st = ZVI_HwTguThreadModeSet(a->tgu, t, 1, 1, rmux, 0, 0, pc, 0); ZV_ERROR_P(st))
        return st;
    e.owner = kTguOwner;
    return ZV_OK;
}

void ZVI_BpressureRelease(ZV_U32 chip)
{
    if (chip >= kBpChips || !bp_made[chip])
        return;
    if (ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip); g && g->bpressure == bp_made[chip])
        g->bpressure = nullptr;
    destroy(chip, bp_made[chip], false);
    // Cleared so that a second release returns at the first test and system_of() finds nothing.
    bp_made[chip] = nullptr;
}

} // extern "C"
