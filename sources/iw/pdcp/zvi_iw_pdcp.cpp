/*
 * The PDCP system: the module record, the chip tables of the create, the
 * handover lists and the reserved aggregation of the commit, and the
 * diagnostic readers (see zvi_iw_pdcp.h).
 */
#define ZVI_SOURCE "../sources/iw/pdcp/zvi_iw_pdcp"
#include "core/zvi_status.h"

#include "iw/pdcp/zvi_iw_pdcp.h"

#include <cstdlib>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_dps_global.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw_global.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace {

namespace pe = zvi::pdcp::entry;
namespace ph = zvi::pdcp::header;
namespace pb = zvi::pdcp::buffer;
namespace pf = zvi::pdcp::fiwt;

constexpr ZV_U32 kTableAlign = 32;
constexpr ZV_U32 kListAlign = 8;
constexpr ZV_U32 kMsTimerFeature = 218;
// These client numbers and the period go straight to ZVI_MillisecondTimerRegister in create;
// kClients below has to match the number of registrations made there.
constexpr ZV_U16 kClientState = 1, kClientRelease = 3, kPeriodMs = 1;
constexpr ZV_U32 kClients = 2;
// create divides the clock rate by this. Rates below ZVI_PDCP_MIN_TS_CLOCK, the same 2,000, are
// refused first, so the quotient is at least 1.
constexpr ZV_U32 kTsClockScale = 2000;

/* Chip memory taken by one create: given back unless kept. */
class Tables {
public:
    explicit Tables(ZV_U32 chip) : chip_(chip) {}
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;
    ~Tables()
    {
        if (kept_)
            return;
        for (ZV_U32 k = 0; k < n_; k++)
            (void)ZVI_host_free(chip_, taken_[k].vbus, taken_[k].host);
    }
    // Returns 0 for a zero or over-32-bit size as well as for a failed allocation, so callers need
    // one test. Each block taken is remembered for the destructor. taken_ has three slots and no
    // bound check here, so a fourth table in create needs a larger array.
    uintptr_t take(ZV_U32 vbus, uint64_t size)
    {
        if (size == 0 || size > UINT32_MAX)
            return 0;
        const uintptr_t host = ZVI_host_malloc(chip_, vbus, static_cast<ZV_U32>(size), kTableAlign);
        if (host)
            taken_[n_++] = {vbus, host};
        return host;
    }
    // Called once the record holds the addresses; from then on the destructor leaves the blocks
    // alone.
    void keep() { kept_ = true; }

private:
    struct Taken {
        ZV_U32 vbus;
        uintptr_t host;
    };
    ZV_U32 chip_;
    Taken taken_[3] = {};
    ZV_U32 n_ = 0;
    bool kept_ = false;
};

/* Two more millisecond-timer clients fit on the chip. */
ZV_status clients_free(ZV_U32 chip)
{
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kMsTimerFeature))
        return ZVI_ERROR(ZV_ERR_MST_UNAVAILABLE);
    const ZVI_millisecond_timer *m = zvi::find<zvi::slot::MillisecondTimer>(chip);
    // A chip without a timer record or timer table has registered no client yet, so it counts as 0
    // used.
    const ZV_U32 used = m && m->table_host ? zvi::sw_ts::ClientCount::load(m->table_host) : 0;
    if (used + kClients > ZVI_MS_TIMER_CLIENTS)
        return ZVI_ERROR(ZV_ERR_MST_ALL_USED);
    return ZV_OK;
}

// The zero fill matters: area and state_table at 0 are how create and ZVI_AllocPdcpFbps see that
// their own part is still to be done. Memory from calloc also pairs with the std::free calls.
ZVI_pdcp_record *record_new()
{
    return static_cast<ZVI_pdcp_record *>(std::calloc(1, sizeof(ZVI_pdcp_record)));
}

// Everything that can fail comes before the record is filled in. Until tables.keep() an early
// return gives the chip memory back through the destructor, and a record allocated here is freed
// by hand.
ZV_status create(ZV_U32 chip, const ZV_pdcp_system &config)
{
    ZVI_pdcp_record *r = zvi::find<zvi::slot::Pdcp>(chip);
    // A record can exist without a state table when ZVI_AllocPdcpFbps made it first; such a record
    // goes through the full path below and is completed in place.
    if (r && r->state_table) {
        /* Tables and clients exist: a second create only changes the
           configuration. Once the commit has made the handover buffers the
           count stays the one they were made with: it bounds every buffer
           address taken from the firmware's chain. */
        if (r->area == 0)
            r->buffer_count = config.buffers;
        r->qnode = config.qnode;
        r->qnode2 = config.qnode2;
        return ZV_OK;
    }
    ZV_U32 rate = 0;
    if (ZV_status s = ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), &rate); ZV_ERROR_P(s))
        return s;
    // A lower rate would make rate / kTsClockScale zero and the division for index word 1 below
    // would fault.
    if (rate < ZVI_PDCP_MIN_TS_CLOCK)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ZV_status s = clients_free(chip); ZV_ERROR_P(s))
        return s;
    // Looked up before anything is allocated or registered, because the table addresses are handed
    // to it at the very end, where there is no way back.
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 max = 0;
    (void)ZVI_IwGetMaxFlowAggregation(chip, &max);
    // With no aggregations the bitmap would be 0 bytes, which take refuses; 1 keeps it at one
    // word.
    if (max == 0)
        max = 1;

    Tables tables(chip);
    const uintptr_t state = tables.take(ZVI_PDCP_VBUS_STATE, ZVI_PDCP_STATE_BYTES);
    // Each allocation is tried only if the one before succeeded, so the single test of bitmap
    // covers all three. The sums are 64-bit, so a large max cannot wrap before take checks the
    // size.
    const uintptr_t index = state ? tables.take(ZVI_PDCP_VBUS_INDEX, (uint64_t{max} + ZVI_PDCP_INDEX_FIXED_WORDS) * 4)
                                  : 0;
    // One bit per aggregation, rounded up to whole words: max = 33 gives (33 + 31) / 32 = 2 words,
    // 8 bytes.
    const uintptr_t bitmap = index ? tables.take(ZVI_PDCP_VBUS_INDEX, (uint64_t{max} + 31) / 32 * 4) : 0;
    if (!bitmap)
        return ZVI_ERROR(ZV_ERR_ALLOCATION);
    if (ZV_status s = ZVI_memclr(state, ZVI_PDCP_STATE_BYTES); ZV_ERROR_P(s))
        return s; /* the time-stamp counter stopped: nothing kept */
    zvl_be_store32(index, 0);
    // For a rate of 2,000,000 the divisor is 1,000 and the word is 2,147,483 + 1 = 2,147,484. At
    // the lowest accepted rate, 2,000, it is 2^31 + 1, which still fits 32 bits.
    zvl_be_store32(index + 4, (1u << 31) / (rate / kTsClockScale) + 1);
    // Starts after the two words just written and marks 8,192 + max words as empty.
    for (ZV_U32 w = 2; w < max + ZVI_PDCP_INDEX_FIXED_WORDS; w++)
        zvl_be_store32(index + 4 * uintptr_t{w}, ZVI_PDCP_EMPTY_INDEX);
    for (ZV_U32 w = 0; w < (max + 31) / 32; w++)
        zvl_be_store32(bitmap + 4 * uintptr_t{w}, 0);
    if (ZV_status s = ZVI_AllocateTokenThreadRegistry(chip); ZV_ERROR_P(s))
        return s;
    // Tells whether this call owns the record. One found in the slot stays there on failure and
    // must not be freed or installed again.
    const bool fresh = r == nullptr;
    if (fresh && !(r = record_new()))
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    /* The clients were counted free: only the table's first allocation can fail. */
    if (ZV_status s = ZVI_MillisecondTimerRegister(chip, kClientState, kPeriodMs); ZV_ERROR_P(s)) {
        if (fresh)
            std::free(r);
        return s;
    }
    (void)ZVI_MillisecondTimerRegister(chip, kClientRelease, kPeriodMs);

    /* A commit that already made the handover buffers fixed their count. */
    if (r->area == 0)
        r->buffer_count = config.buffers;
    r->qnode = config.qnode;
    r->qnode2 = config.qnode2;
    r->state_table_host = state;
    // A nonzero chip address here is what sends the next create down the short, configuration-only
    // path, so it is set only after the last step that can fail.
    r->state_table = ZVI_get_zelbus_from_host(chip, ZVI_PDCP_VBUS_STATE, state);
    r->index_table_host = index;
    r->index_table = ZVI_get_zelbus_from_host(chip, ZVI_PDCP_VBUS_INDEX, index);
    r->bitmap_host = bitmap;
    r->bitmap = ZVI_get_zelbus_from_host(chip, ZVI_PDCP_VBUS_INDEX, bitmap);
    (void)ZVI_TaResBSet(ta, ZVI_PDCP_TA_STATE, r->state_table);
    (void)ZVI_TaResBSet(ta, ZVI_PDCP_TA_INDEX, r->index_table);
    (void)ZVI_TaResBSet(ta, ZVI_PDCP_TA_BITMAP, r->bitmap);
    // Installed when complete, so a look-up through the slot finds the tables already in place.
    if (fresh)
        (void)zvi::install<zvi::slot::Pdcp>(ZVI_SITE, chip, r);
    tables.keep();
    return ZV_OK;
}

/* The handover entries chained, the header's first words set. */
void entries_build(uintptr_t area, ZV_U32 area_chip)
{
    const ZV_U32 header = area_chip + ZVI_PDCP_HEADER_OFFSET;
    for (ZV_U32 k = 0; k < ZVI_PDCP_ENTRIES; k++) {
        const uintptr_t e = area + uintptr_t{k} * ZVI_PDCP_ENTRY_BYTES;
        // The last entry gets no link, as nothing follows it yet. Entry 0 points to area_chip +
        // 36, and entry 30 to area_chip + 1,116, the last one.
        if (k + 1 < ZVI_PDCP_ENTRIES)
            pe::Next::store(e, area_chip + (k + 1) * ZVI_PDCP_ENTRY_BYTES);
        pe::Header::store(e, header);
    }
    // The stores go through host addresses, while the values stored are chip addresses, since the
    // links are followed as bus offsets.
    const uintptr_t h = area + ZVI_PDCP_HEADER_OFFSET;
    ph::FirstEntry::store(h, area_chip);
    ph::LastEntry::store(h, area_chip + (ZVI_PDCP_ENTRIES - 1) * ZVI_PDCP_ENTRY_BYTES);
}

/* The last index of the first pool's free list, taken: the one index that
   firmware feature 188 adds to the pool, so the application's aggregations
   keep the indices they have on a chip without PDCP. */
ZV_handle take_last(ZV_U32 chip)
{
    ZVI_flow_agg_pool *pools = zvi::find<zvi::slot::Fiwt>(chip);
    ZV_U32 max = 0;
    (void)ZVI_IwGetMaxFlowAggregation(chip, &max);
    if (!pools || !pools[0].entries || pools[0].head < 0)
        return ZVI_GetFlowAggHandle(0, chip, ZVI_FLOW_AGG_TYPE_PDCP); /* its refusal */
    ZVI_flow_agg_pool &pool = pools[0];
    // With a single free index there is no predecessor to unlink the tail from, so the ordinary
    // allocator decides.
    if (pool.head == pool.tail)
        return ZVI_GetFlowAggHandle(0, chip, ZVI_FLOW_AGG_TYPE_PDCP);
    // The list is linked forwards only, so the tail's predecessor has to be found by walking from
    // the head. For 3 -> 5 -> 9 the walk stops at 5; 9 is taken, 5 becomes the tail and its link
    // -1.
    ZV_S32 before = pool.head;
    for (ZV_U32 n = 0; pool.entries[before].binding != pool.tail; n++) {
        before = pool.entries[before].binding;
        // Checked before the loop condition indexes the array again: a link outside the table or a
        // chain longer than max ends in an error, not an endless walk.
        if (before < 0 || static_cast<ZV_U32>(before) >= max || n >= max)
            return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    const ZV_U32 index = static_cast<ZV_U32>(pool.tail);
    pool.entries[before].binding = -1;
    pool.tail = before;
    // Clears what the entry held as a free node, its link included, before it is marked taken.
    pool.entries[index] = ZVI_iw_flow_agg_entry{};
    pool.entries[index].taken = 1;
    return zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, ZVI_FLOW_AGG_TYPE_PDCP, chip, index);
}

/* The reserved aggregation: the release chain's first dummy node. */
ZV_status reserve_aggregation(ZV_U32 chip, ZVI_pdcp_record &r)
{
    const ZV_handle h = take_last(chip);
    // take_last returns a handle or an error status in the same type; the handle class tells them
    // apart, and the status is passed on.
    if (zvi::handle_class(h) != ZVI_HANDLE_IW_FLOW_AGG)
        return h;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    e->type = ZVI_FLOW_AGG_TYPE_PDCP | ZVI_PDCP_RELEASED; /* never the application's */
    e->handle = h;
    pf::Mode::store(entry, 0);
    pf::Word60::store(entry, 0);
    // Head and tail name the same index, so the chain starts as one dummy node with nothing
    // released behind it.
    r.release_head = zvi::handle_index(h);
    ph::ReleaseTail::store(r.list_header, r.release_head);
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZV_PdcpSystemCreate(ZV_U32 chip, const ZV_pdcp_system *config)
{
    if (chip >= ZVI_PDCP_CHIPS || !config || config->buffers == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip, zvi::state_first, zvi::OnState{ZV_ERR_ZDRV});
    if (!call)
        return call.status();
    return create(chip, *config);
}

// Lays out the handover lists once per chip, in the record create left or in a new one. Chips
// without the feature or without aggregations return ZV_OK with nothing made. Both blocks are
// obtained before the record's addresses change, and the aggregation is reserved last because its
// index goes into the new list header.
ZV_status ZVI_AllocPdcpFbps(ZV_U32 chip)
{
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_PDCP_FEATURE))
        return ZV_OK;
    /* Without a first aggregation pool no PDCP aggregation can exist. */
    const ZVI_iw_max *iw = ZVI_RegistryIwGlobalIwMaxGet(chip);
    if (!iw || iw->max_aggs == 0)
        return ZV_OK;
    ZVI_pdcp_record *r = zvi::find<zvi::slot::Pdcp>(chip);
    if (r && r->area)
        return ZV_OK; /* laid out by an earlier allocation of the chip */
    const bool fresh = r == nullptr;
    if (fresh && !(r = record_new()))
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    if (fresh)
        r->buffer_count = ZVI_PDCP_MIN_BUFFERS;
    // Raises a smaller count from create: 10 configured buffers become 32, while 100 stay 100.
    if (r->buffer_count < ZVI_PDCP_MIN_BUFFERS)
        r->buffer_count = ZVI_PDCP_MIN_BUFFERS;
    // Computed in 64 bits so that the check below sees the true size: 8,259,553 buffers of 520
    // bytes already pass UINT32_MAX.
    const uint64_t bytes = uint64_t{r->buffer_count} * ZVI_PDCP_BUFFER_BYTES;
    const uintptr_t area = ZVI_host_malloc(chip, ZVI_PDCP_VBUS_HANDOVER, ZVI_PDCP_AREA_BYTES, kListAlign);
    const uintptr_t buffers =
        area && bytes <= UINT32_MAX
            ? ZVI_host_malloc(chip, ZVI_PDCP_VBUS_HANDOVER, static_cast<ZV_U32>(bytes), kListAlign)
            : 0;
    // Zero here means the area failed, the size was too large or the buffer block failed; only the
    // first leaves no area to give back.
    if (!buffers) {
        if (area)
            (void)ZVI_host_free(chip, ZVI_PDCP_VBUS_HANDOVER, area);
        if (fresh)
            std::free(r);
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    if (fresh)
        (void)zvi::install<zvi::slot::Pdcp>(ZVI_SITE, chip, r);
    const ZV_U32 area_chip = ZVI_get_zelbus_from_host(chip, ZVI_PDCP_VBUS_HANDOVER, area);
    entries_build(area, area_chip);
    // From here on area is nonzero: later calls return early, and create no longer changes
    // buffer_count.
    r->area = area_chip;
    r->list_header = area + ZVI_PDCP_HEADER_OFFSET;
    // Adding a chip address on this bus to the base gives its host address; the status query
    // follows its buffer and entry links that way.
    r->vbus15_host_base = ZVI_HostOfDriverAddress(chip, ZVI_PDCP_VBUS_HANDOVER, 0);
    r->buffers = ZVI_get_zelbus_from_host(chip, ZVI_PDCP_VBUS_HANDOVER, buffers);
    // The buffers are linked by chip address, and the last one's link is left unwritten, as with
    // the entries.
    for (ZV_U32 k = 0; k + 1 < r->buffer_count; k++)
        pb::Next::store(buffers + uintptr_t{k} * ZVI_PDCP_BUFFER_BYTES, r->buffers + (k + 1) * ZVI_PDCP_BUFFER_BYTES);
    r->buffer_head = buffers;
    ph::LastBuffer::store(r->list_header, r->buffers + (r->buffer_count - 1) * ZVI_PDCP_BUFFER_BYTES);
    return reserve_aggregation(chip, *r);
}

ZV_status ZVI_PdcpGetFbpDbt(ZV_handle qnode, ZV_U32 *fbp, ZV_U32 *pool_fbp)
{
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode);
    if (!node || !(node->in_use & 1))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The two accepted kinds keep their pool in different fields; another kind yields no pool and
    // is refused below.
    const ZVI_npool *pool = node->kind == ZVI_QNODE_KIND_IW            ? node->pool
                            : node->kind == ZVI_QNODE_KIND_IW_WEIGHTED ? node->pool2
                                                                       : nullptr;
    if (!pool)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Either output may be null; ZVI_PdcpSystemData asks for the first alone.
    if (fbp)
        *fbp = node->fifo;
    /* A pool's FBP number is its number among the chip's buffer pools. */
    if (pool_fbp)
        *pool_fbp = zvi::handle_index(pool->handle) & 0xFF;
    return ZV_OK;
}

ZV_status ZVI_PdcpSystemData(ZV_U32 chip, ZV_U32 *out)
{
    if (chip >= ZVI_PDCP_CHIPS || !out)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    const ZVI_dps_global *global = zvi::find<zvi::slot::DpsGlobal>(chip);
    constexpr ZV_U32 kWords[] = {6, 9, 7, 8, 10, 11};
    // The output order is not the word order: out[1] is word 9, read at byte 36. Without the
    // global block the six words are 0 and the call goes on. They are written before the record is
    // looked up, so they are set even when a later step fails.
    for (ZV_U32 k = 0; k < 6; k++)
        out[k] = global && global->block ? zvl_be_load32(global->block + 4 * kWords[k]) : 0;
    const ZVI_pdcp_record *r = zvi::find<zvi::slot::Pdcp>(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 fbp = 0;
    if (ZV_status s = ZVI_PdcpGetFbpDbt(r->qnode, &fbp, nullptr); ZV_ERROR_P(s))
        return s;
    return ZVI_ZmmFifoState(chip, 0, fbp, &out[6]);
}

// Each walk reads its tail once and runs from the head to that value. Counts are written as each
// walk ends, so an error in a later list leaves the earlier outputs set. Null outputs are skipped,
// but their lists are still checked.
ZV_status ZVI_PdcpSystemStatusQuery(ZV_U32 chip, ZV_U32 *aggregations, ZV_U32 *buffers, ZV_U32 *entries)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    const ZVI_pdcp_record *r = zvi::find<zvi::slot::Pdcp>(chip);
    if (!r || !r->area)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t h = r->list_header;
    const uintptr_t base = r->vbus15_host_base;

    /* The release chain, by aggregation index; every index an aggregation's. */
    ZV_U32 max = 0;
    (void)ZVI_IwGetMaxFlowAggregation(chip, &max);
    // Counting starts at 1 because the loop stops on the tail without counting it; head equal to
    // tail gives 1.
    ZV_U32 n = 1;
    for (ZV_U32 at = r->release_head, tail = ph::ReleaseTail::load(h); at != tail; n++) {
        const uintptr_t entry = ZVI_IwFiwtEntryAddress(chip, at);
        if (n > max || at < ZVI_FLOW_AGG_RESERVED || at >= max || !entry)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        at = pf::Link::load(entry);
    }
    if (aggregations)
        *aggregations = n;

    /* The free buffers: each address a buffer of the block. */
    const auto buffer_ok = [&](ZV_U32 a) {
        // The lower bound is tested first so the unsigned subtraction cannot wrap. With 520-byte
        // buffers an offset of 1,040 passes as the third buffer, and 1,044 is refused as inside
        // one.
        return a >= r->buffers && a - r->buffers < r->buffer_count * ZVI_PDCP_BUFFER_BYTES &&
               (a - r->buffers) % ZVI_PDCP_BUFFER_BYTES == 0;
    };
    n = 1;
    // The record keeps the buffer head as a host address; subtracting the base turns it into the
    // form the links and the tail use.
    for (ZV_U32 at = static_cast<ZV_U32>(r->buffer_head - base), last = ph::LastBuffer::load(h); at != last; n++) {
        if (n > r->buffer_count || !buffer_ok(at))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        at = pb::Next::load(base + at);
    }
    if (buffers)
        *buffers = n;

    /* The free entries: each address an entry of the area. */
    const auto entry_ok = [&](ZV_U32 a) {
        // The limit is 32 * 36 = 1,152 bytes, so the list header right behind the entries is
        // refused as a node.
        return a >= r->area && a - r->area < ZVI_PDCP_ENTRIES * ZVI_PDCP_ENTRY_BYTES &&
               (a - r->area) % ZVI_PDCP_ENTRY_BYTES == 0;
    };
    n = 1;
    for (ZV_U32 at = ph::FirstEntry::load(h), last = ph::LastEntry::load(h); at != last; n++) {
        // An untouched list takes 31 steps and ends with n = 32, so the bound does not cut off a
        // full list.
        if (n > ZVI_PDCP_ENTRIES || !entry_ok(at))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        at = pe::Next::load(base + at);
    }
    if (entries)
        *entries = n;
    return ZV_OK;
}

void ZVI_PdcpRelease(ZV_U32 chip)
{
    // A chip without a record needs nothing. Otherwise the slot is cleared after the free, so
    // later look-ups do not find the freed record and a new create starts afresh.
    if (ZVI_pdcp_record *r = zvi::find<zvi::slot::Pdcp>(chip)) {
        std::free(r); /* its chip memory goes with the driver's */
        (void)zvi::install<zvi::slot::Pdcp>(ZVI_SITE, chip, nullptr);
    }
}

} // extern "C"
