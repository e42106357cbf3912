/*
 * PDCP host commands, the uplink status report, the COUNT readers and the
 * statistics of PDCP aggregations (see zvi_iw_pdcp.h).
 */
#define ZVI_SOURCE "../sources/iw/pdcp/zvi_iw_pdcp"
#include "core/zvi_status.h"

#include "iw/pdcp/zvi_iw_pdcp.h"

#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_stat.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw_flow.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

namespace pe = zvi::pdcp::entry;
namespace ph = zvi::pdcp::header;
namespace pb = zvi::pdcp::buffer;
namespace pf = zvi::pdcp::fiwt;
namespace px = zvi::pdcp::ext;
using zvi::pdcp::pdcp_entry;

// The same bus serves both the check that the report lies in its memory and the base its offset is
// measured from, so the two uses must not drift apart.
constexpr ZV_U32 kStatusReportVbus = 3;
// Bytes from one aggregation's counter block to the next, in the two counter areas; aggregation
// index 5 starts at bytes 160 and 40. The reset clears these sizes in steps of 4, so they must
// stay multiples of 4.
constexpr ZV_U32 kCmdFiwstEntry = 32, kCmdGtFiwstEntry = 8;
constexpr ZV_U32 kCmdCountingPause = 100; /* microseconds */

/* The free buffer at the head, the head moved on; its chip address. */
ZV_status take_buffer(ZVI_pdcp_record &r, ZV_U32 *buffer)
{
    // True for the start of a buffer in the pool. The first comparison keeps the unsigned
    // subtraction from wrapping, and the remainder refuses an address in the middle of a buffer.
    const auto inside = [&](ZV_U32 a) {
        return a >= r.buffers && a - r.buffers < r.buffer_count * ZVI_PDCP_BUFFER_BYTES &&
               (a - r.buffers) % ZVI_PDCP_BUFFER_BYTES == 0;
    };
    // The record keeps the head as a host address, while the links and the list header hold chip
    // addresses; taking the bus base off makes them comparable.
    const ZV_U32 head = static_cast<ZV_U32>(r.buffer_head - r.vbus15_host_base);
    // The buffer the header names as last is never handed out, so reaching it means the list is
    // exhausted.
    if (head == ph::LastBuffer::load(r.list_header))
        return ZVI_ERROR(ZV_ERR_PDCP_HO_OUT_OF_BUFFERS);
    const ZV_U32 next = pb::Next::load(r.buffer_head);
    // Both ends of the step are checked before the head moves, so a bad link leaves the record as
    // it was.
    if (!inside(head) || !inside(next))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    r.buffer_head = r.vbus15_host_base + next;
    *buffer = head;
    return ZV_OK;
}

/* The free entry at header word 0, the word moved on; its chip address. */
ZV_status take_entry(ZVI_pdcp_record &r, ZV_U32 *entry)
{
    // The same test as for buffers, over the fixed number of entries from the start of the area.
    const auto inside = [&](ZV_U32 a) {
        return a >= r.area && a - r.area < ZVI_PDCP_ENTRIES * ZVI_PDCP_ENTRY_BYTES &&
               (a - r.area) % ZVI_PDCP_ENTRY_BYTES == 0;
    };
    // Unlike the buffer head, this head lives in the list header in chip memory and is a chip
    // address, so the bus base must be added before the entry can be read.
    const ZV_U32 first = ph::FirstEntry::load(r.list_header);
    // The last entry stays in the list, as the last buffer does.
    if (first == ph::LastEntry::load(r.list_header))
        return ZVI_ERROR(ZV_ERR_PDCP_HO_OUT_OF_BUFFERS);
    // The address is checked before the entry's link is read through it.
    if (!inside(first))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 next = pe::Next::load(r.vbus15_host_base + first);
    if (!inside(next))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Stored only once the link has passed its check; until then a failure leaves the free list
    // unchanged.
    ph::FirstEntry::store(r.list_header, next);
    *entry = first;
    return ZV_OK;
}

/* The chip address of the list header (its word k). */
ZV_U32 header_word(const ZVI_pdcp_record &r, ZV_U32 k)
{
    // Words are 4 bytes, so word 2 lies 8 bytes and word 3 lies 12 bytes past the start of the
    // header.
    return static_cast<ZV_U32>(r.list_header - r.vbus15_host_base) + 4 * k;
}

/* The data word of a command, with its buffer or entry taken and filled. */
ZV_status data_word(const ZV_cmd_pdcp_ho &c, ZVI_pdcp_record &r, ZV_U32 *data)
{
    // The meaning of the data word depends on the type: a handle index, a chip address, an offset
    // or a plain value. The buffer and entry cases also move a free list on, so calling this twice
    // for one command uses up two items.
    switch (c.type) {
    case ZV_PDCP_HO_CMD_LINK:
        *data = zvi::handle_index(c.second);
        return ZV_OK;
    case ZV_PDCP_HO_CMD_BUFFER_3:
    case ZV_PDCP_HO_CMD_BUFFER_4:
    case ZV_PDCP_HO_CMD_BUFFER_9: {
        // Checked before a buffer is taken, because no path here puts one back. A null payload is
        // accepted when the length is 0.
        if (c.length > ZV_PDCP_HO_PAYLOAD_MAX || (!c.payload && c.length))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        ZV_U32 buffer = 0;
        if (ZV_status s = take_buffer(r, &buffer); ZV_ERROR_P(s))
            return s;
        const uintptr_t host = r.vbus15_host_base + buffer;
        // The link to the next free buffer is replaced by the chip address of header word 2, so
        // the taken buffer no longer points into the free list.
        pb::Next::store(host, header_word(r, 2));
        pb::Data::store(host, pb::Data::pack(pb::Data::parameter(c.parameter), pb::Data::length(c.length)));
        const auto *bytes = static_cast<const ZV_U8 *>(c.payload);
        // Byte stores keep the payload in the caller's order and ask no alignment of the caller's
        // pointer.
        for (ZV_U32 k = 0; k < c.length; k++)
            zvl_be_store8(host + ZVI_PDCP_PAYLOAD_OFFSET + k, bytes[k]);
        *data = buffer;
        return ZV_OK;
    }
    case ZV_PDCP_HO_CMD_GTP_6:
    case ZV_PDCP_HO_CMD_GTP_13:
        // The second handle must name a GTP aggregation that is in use, since only its index goes
        // into the command and nothing in the data word tells the type.
        if (zvi::handle_subtype(c.second) != ZVI_FLOW_AGG_TYPE_GTP || !ZVI_IwFlowAggEntryInUse(c.second))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        *data = zvi::handle_index(c.second);
        return ZV_OK;
    case ZV_PDCP_HO_CMD_ENTRY:
    case ZV_PDCP_HO_CMD_MODIFY: {
        // Refused before an entry is taken, so a missing record costs nothing from the free list.
        if (!c.entry.record)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        ZV_U32 entry = 0;
        if (ZV_status s = take_entry(r, &entry); ZV_ERROR_P(s))
            return s;
        // The type picks both the place in the entry and the length of the copy. The caller's
        // record must hold at least that many bytes, because no length comes with it.
        const bool ten = c.type == ZV_PDCP_HO_CMD_ENTRY;
        const ZV_U32 at = ten ? pe::kRecord10 : pe::kRecord16;
        const ZV_U32 n = ten ? pe::kRecord10Bytes : pe::kRecord16Bytes;
        const auto *bytes = static_cast<const ZV_U8 *>(c.entry.record);
        for (ZV_U32 k = 0; k < n; k++)
            zvl_be_store8(r.vbus15_host_base + entry + at + k, bytes[k]);
        *data = entry;
        return ZV_OK;
    }
    // Takes nothing from the lists; the data word is the chip address of header word 3.
    case ZV_PDCP_HO_CMD_RELEASE:
        *data = header_word(r, 3);
        return ZV_OK;
    // Passed on as given; ZV_PdcpUplinkPdcpStatusReport has already turned the report's host
    // address into this offset.
    case ZV_PDCP_HO_CMD_STATUS_REPORT:
        *data = c.entry.bus_offset;
        return ZV_OK;
    case ZV_PDCP_HO_CMD_VALUE:
        *data = c.value;
        return ZV_OK;
    case ZV_PDCP_HO_CMD_ONE:
        *data = 1;
        return ZV_OK;
    // Types within range but without a case of their own are still sent, with 0 as data. Types out
    // of range were refused by ZVI_IwPdcpHostCommand.
    default:
        *data = 0;
        return ZV_OK;
    }
}

/* The three readers: a PDCP aggregation's entries under the lock. */
template <typename Read> ZV_status reader(const zvi::Site &site, ZV_handle h, const void *out, Read read)
{
    // Errors are raised at the site passed in, so they point at the public reader and not at this
    // shared body.
    if (zvi::handle_subtype(h) != ZVI_FLOW_AGG_TYPE_PDCP)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!out)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    /* The life-cycle state before the chip: a handle kept past the
       driver's release names a chip the driver no longer has. */
    const auto d = zvi::decode_class(site, h, zvi::class_set(ZVI_HANDLE_IW_FLOW_AGG) | zvi::class_set(ZVI_HANDLE_IW_FLOW_AGG_2),
                                     ZV_ERR_HANDLE);
    if (!d)
        return d.status();
    // The call object lives until the return, so the table lookups and the callback all run within
    // it.
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, d.value().chip, zvi::state_first);
    if (!call)
        return call.status();
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
    const uintptr_t x = ZVI_RegistryGetDpsExtFiwt(h);
    if (!pdcp_entry(h) || !entry)
        return zvi::raise(site, ZV_ERR_HANDLE);
    // All three readers need the extension entry to exist, even ZV_PdcpCountGet, which reads only
    // the main one.
    if (!x)
        return zvi::raise(site, ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    read(entry, x);
    return ZV_OK;
}

/* Whether host address `host` lies in the memory of virtual bus `vbus`'s bus. */
bool in_vbus(ZV_U32 chip, ZV_U32 vbus, uintptr_t host)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    // The bus number from the map is checked here because it indexes the array of bus mappings
    // below.
    if (!map || vbus >= ZVI_VIRTUAL_BUSES || map->bus_of_vbus[vbus] >= ZVL_BUSES)
        return false;
    ZVL_bus_mapping buses[ZVL_BUSES] = {};
    if (ZV_ERROR_P(ZVL_BusesMapGet(buses)))
        return false;
    const ZVL_bus_mapping &b = buses[map->bus_of_vbus[vbus]];
    // The host address of offset 0 on the virtual bus; subtracting it turns the pointer into an
    // address on that bus.
    const uintptr_t base = ZVI_HostOfDriverAddress(chip, vbus, 0);
    if (host < base)
        return false;
    const uintptr_t address = host - base;
    // Comparing the distance from the start avoids adding start and size, which could overflow. A
    // start of 0x1000 and a size of 0x100 accept 0x1000 to 0x10FF.
    return address >= b.start && address - b.start < b.size;
}

/* The aggregation of a statistics call: in use, of the kind's type. */
ZV_status statistics_check(ZV_handle h, ZV_U32 type)
{
    // Use is tested before type, so an unused aggregation is reported as uninitialized whatever
    // its type.
    if (!ZVI_IwFlowAggEntryInUse(h))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    if (zvi::handle_subtype(h) != type)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZV_OK;
}

// Finds the aggregation's two counter blocks by its index and leaves the checks of the handle to
// ZVI_IwPdcpFlowStatistics.
ZV_status read_worker(ZV_handle h, void *stats)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(zvi::handle_chip(h));
    // A missing table of bases is folded into a zero base, so one test below covers both forms of
    // statistics being off.
    const uintptr_t fiwst = bases ? bases[ZVI_IW_BASE_FIWST + 1] : 0;
    const uintptr_t gt = bases ? bases[ZVI_IW_BASE_GT_FIWST + 1] : 0;
    if (!fiwst || !gt)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    const uintptr_t index = zvi::handle_index(h);
    return ZVI_IwPdcpFlowStatistics(h, fiwst + index * kCmdFiwstEntry, gt + index * kCmdGtFiwstEntry,
                                    static_cast<ZV_iw_pdcp_stats *>(stats));
}

// Adapts the typed reset to the untyped signature that ZVI_IwPdcpFlowStatisticsType returns.
ZV_status reset_worker(ZV_handle h, void *stats)
{
    return ZVI_IwPdcpFlowStatisticsReset(h, static_cast<ZV_iw_pdcp_stats *>(stats));
}

// Works like read_worker for the tester type, but checks the handle itself before it looks up the
// counter areas.
ZV_status tester_worker(ZV_handle h, void *stats)
{
    if (ZV_status s = statistics_check(h, ZV_IW_FLOW_AGG_PDCP_TESTER); ZV_ERROR_P(s))
        return s;
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(zvi::handle_chip(h));
    const uintptr_t fiwst = bases ? bases[ZVI_IW_BASE_FIWST + 1] : 0;
    const uintptr_t gt = bases ? bases[ZVI_IW_BASE_GT_FIWST + 1] : 0;
    if (!fiwst || !gt)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    const uintptr_t index = zvi::handle_index(h);
    return ZVI_IwPdcpTesterFlowStatistics(h, fiwst + index * kCmdFiwstEntry, gt + index * kCmdGtFiwstEntry,
                                          static_cast<ZV_iw_pdcp_tester_stats *>(stats));
}

/* Where each counter of the record comes from, by direction: the byte of
   the 32-byte block of 16-bit counters, kWord for the 8-byte block's word
   0, kWide for the 32-bit word at byte 24, kNone for not written. */
constexpr ZV_U8 kNone = 0xFF, kWord = 0xFE, kWide = 0xFD;
// Real offsets stay below 32, so the three special values near 0xFF cannot be mistaken for one.
struct Source {
    ZV_U8 downlink, uplink;
};
// Row k feeds counter k of the caller's record. Byte 16 goes to counter 7 on a downlink and to
// counter 14 on an uplink; bytes 24 to 27 are one 32-bit counter (11) on a downlink but two 16-bit
// counters (16 and 17) on an uplink.
constexpr Source kSources[18] = {
    {kWord, kWord}, {4, 4},     {6, 6},       {10, 10},   {kNone, kNone}, {8, 8},
    {14, 14},       {16, kNone}, {18, 18},    {kNone, kNone}, {22, 22},   {kWide, kNone},
    {28, kNone},    {kNone, kNone}, {kNone, 16}, {kNone, 28}, {kNone, 24}, {kNone, 26},
};

} // namespace

extern "C" {

// Checks the command, builds its data word and sends both to the firmware. It opens no registry
// call of its own; ZV_PdcpUplinkPdcpStatusReport opens one before calling it.
ZV_status ZVI_IwPdcpHostCommand(const ZV_cmd_pdcp_ho *command)
{
    if (!command || !pdcp_entry(command->aggregation))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The type is shifted into the command word, so an unchecked value could spill into other
    // bits.
    if (command->type >= ZV_PDCP_HO_CMD_TYPES)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(command->aggregation);
    ZVI_pdcp_record *r = zvi::find<zvi::slot::Pdcp>(chip);
    // Without an area there are no lists to take buffers or entries from.
    if (!r || !r->area)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 data = 0;
    if (ZV_status s = data_word(*command, *r, &data); ZV_ERROR_P(s))
        return s;
    /* A buffer or entry taken stays taken if the command fails: the
       firmware may already read it. */
    return ZVI_HostCommand(chip,
                           ZVI_PDCP_COMMAND | command->type << zvi::pdcp::kCommandTypeShift | zvi::handle_index(command->aggregation),
                           data);
}

// Tells the firmware where a status report lies, as an offset on the report's virtual bus; the
// report's contents are not read or copied here.
ZV_status ZV_PdcpUplinkPdcpStatusReport(ZV_handle aggregation, const void *report)
{
    if (zvi::handle_subtype(aggregation) != ZVI_FLOW_AGG_TYPE_PDCP)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const auto d = zvi::decode(ZVI_SITE, aggregation,
                               zvi::class_set(ZVI_HANDLE_IW_FLOW_AGG) | zvi::class_set(ZVI_HANDLE_IW_FLOW_AGG_2), 0,
                               ZV_ERR_HANDLE);
    if (!d)
        return d.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, d.value().chip);
    if (!call)
        return call.status();
    const ZV_U32 chip = d.value().chip;
    // in_vbus would also fail without a map, but the caller would then see a configuration error;
    // testing first keeps the two causes apart.
    if (!ZVI_MemoryMapGet(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t host = reinterpret_cast<uintptr_t>(report);
    if (!report || !in_vbus(chip, kStatusReportVbus, host))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_cmd_pdcp_ho c{};
    c.type = ZV_PDCP_HO_CMD_STATUS_REPORT;
    c.aggregation = aggregation;
    // Cannot go below zero, since in_vbus has refused addresses under the base. A report 0x2000
    // bytes above the base gives 0x2000.
    c.entry.bus_offset = static_cast<ZV_U32>(host - ZVI_HostOfDriverAddress(chip, kStatusReportVbus, 0));
    return ZVI_IwPdcpHostCommand(&c);
}

// Reports the COUNT from the main entry, corrected for the one mode in which the entry holds one
// less.
ZV_status ZV_PdcpCountGet(ZV_handle aggregation, ZV_U32 *count)
{
    return reader(ZVI_SITE, aggregation, count, [&](uintptr_t entry, uintptr_t) {
        const ZV_U32 mode = pf::Mode::load(entry);
        // Both bits must be set: a stored 41 is then reported as 42, while with either bit clear
        // it is reported as 41.
        const bool keeps_less = (mode & pf::kUplink) && (mode & pf::kWindow);
        *count = pf::Count::load(entry) + (keeps_less ? 1 : 0);
    });
}

ZV_status ZV_PdcpUplinkExpectedCountGet(ZV_handle aggregation, ZV_U32 *count)
{
    return reader(ZVI_SITE, aggregation, count, [&](uintptr_t, uintptr_t x) { *count = px::Expected::load(x); });
}

ZV_status ZV_PdcpX2RecentSequenceNumberGet(ZV_handle aggregation, ZV_U16 *sequence)
{
    return reader(ZVI_SITE, aggregation, sequence,
                  [&](uintptr_t, uintptr_t x) { *sequence = static_cast<ZV_U16>(px::Word36::x2_sn.load(x)); });
}

// Folds the chip's counters into the totals already in the caller's record, so the same record
// should be passed from one read to the next.
ZV_status ZVI_IwPdcpFlowStatistics(ZV_handle aggregation, uintptr_t fiwst, uintptr_t gt_fiwst,
                                   ZV_iw_pdcp_stats *stats)
{
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (ZV_status s = statistics_check(aggregation, ZVI_FLOW_AGG_TYPE_PDCP); ZV_ERROR_P(s))
        return s;
    if (!entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    // The direction is read from the entry on each call and selects one column of kSources for all
    // the counters.
    const bool uplink = pf::Mode::load(entry) & pf::kUplink;
    for (ZV_U32 k = 0; k < 18; k++) {
        const ZV_U8 from = uplink ? kSources[k].uplink : kSources[k].downlink;
        ZV_U32 *total = stats->counter[k];
        // A counter with no source in this direction keeps whatever the caller's record held.
        if (from == kNone)
            continue;
        // The special values must be tested before the last branch, which uses the number as a
        // byte offset.
        if (from == kWord)
            ZVI_IwStat32Extend(total, zvl_be_load32(gt_fiwst));
        else if (from == kWide)
            ZVI_IwStat32Extend(total, zvl_be_load32(fiwst + 24));
        else
            ZVI_IwStat16Merge(total, zvl_be_load16(fiwst + from));
    }
    return ZV_OK;
}

// Clears both the caller's totals and the chip's counters, so that later reads start again from
// zero on both sides.
ZV_status ZVI_IwPdcpFlowStatisticsReset(ZV_handle aggregation, ZV_iw_pdcp_stats *stats)
{
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(zvi::handle_chip(aggregation));
    if (ZV_status s = statistics_check(aggregation, ZVI_FLOW_AGG_TYPE_PDCP); ZV_ERROR_P(s))
        return s;
    if (!entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    if (!bases || !bases[ZVI_IW_BASE_FIWST + 1] || !bases[ZVI_IW_BASE_GT_FIWST + 1])
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    // Cleared only after every check has passed, so a refused reset leaves the caller's totals
    // intact.
    std::memset(stats, 0, sizeof *stats);
    const uintptr_t index = zvi::handle_index(aggregation);
    const uintptr_t fiwst = bases[ZVI_IW_BASE_FIWST + 1] + index * kCmdFiwstEntry;
    const uintptr_t gt = bases[ZVI_IW_BASE_GT_FIWST + 1] + index * kCmdGtFiwstEntry;
    const bool counting = pf::TypeMode::statmode.load(entry);
    /* Bit 0 is also the interrupt queue's low bit: it goes back as it was. */
    const ZV_U32 was = pf::TypeMode::counting.load(entry);
    // Counting stops and the pause passes before the clear, to give updates already under way time
    // to land; one arriving later would put an old value back.
    if (counting) {
        pf::TypeMode::counting.update(entry, 0);
        (void)ZVL_Delay(kCmdCountingPause);
    }
    for (ZV_U32 k = 0; k < kCmdFiwstEntry; k += 4)
        zvl_be_store32(fiwst + k, 0);
    for (ZV_U32 k = 0; k < kCmdGtFiwstEntry; k += 4)
        zvl_be_store32(gt + k, 0);
    // Restored under the same condition that switched it off, so an entry that was not counting is
    // never touched.
    if (counting)
        pf::TypeMode::counting.update(entry, was);
    return ZV_OK;
}

// Returns the worker for a kind of statistics. A tester reset and unknown types give null, so the
// result must be tested before it is called. The record passed to a worker must match the type
// asked for.
ZV_status (*ZVI_IwPdcpFlowStatisticsType(ZV_U32 type, ZV_U32 reset))(ZV_handle, void *)
{
    if (type == ZV_IW_STAT_PDCP)
        return reset ? reset_worker : read_worker;
    if (type == ZV_IW_STAT_PDCP_TESTER && !reset)
        return tester_worker;
    return nullptr;
}

} // extern "C"
