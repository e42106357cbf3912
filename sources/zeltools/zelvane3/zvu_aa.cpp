/*
 * Serial, agent and port information of the agent arbiter (see zvu_aa.h).
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_aa"
#include "zeltools/zelvane3/zvu_aa.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/zvi_status.h"
#include "zdrv_zeltools.h"
#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_registers.h"
#include "zv_errors.h"

// Starts at the full table size. ZVUI_UpdateNumOfSerials lowers it to 94 for some chip types, and
// the loops over the regular rows stop here. One count serves all chips.
ZV_U32 zvu_serials_number = ZVU_HW_SERIALS;

namespace zvu {

namespace {

namespace r = zvu::reg;

// Also the mask of the 9-bit fields of both maps, so a masked value equal to kFree means nothing
// is there.
constexpr ZV_U32 kFree = 0x1FF;         /* a free port-map entry, an unmapped serial */
constexpr ZV_U32 kEntries = 512;        /* port-map entries */
// In this row range ZVUI_GetSerialMapTable uses the 0x600 prefix whatever the row's parity.
constexpr ZV_U32 kFirstTgu = 76, kLastTgu = 91;
// Exclusive upper bounds: ZVUI_HandleCfuMapTable applies the PHY rules to rows 0-7 and the
// Ethernet rules to rows 8-39.
constexpr ZV_U32 kUpiRows = 8, kEthRows = 40;
constexpr ZV_U32 kEthGigeMode = 3;      /* Ethernet modes from 3 on run one gigabit interface */
constexpr ZV_U32 kEthSingleMode = 4;    /* from 4 on only interface 0 exists */

const char *const kGroupNames[ZVU_AA_GROUPS] = {"CFU_Rx 0-15", "CFU_Rx 16-31", "CFU_Tx 0-15", "TGU 0-15",
                                                "TDI1-TDI8",   "TDI9-TDI16",   "ZSE"};

/* The CFU registers of one direction. */
struct Direction {
    // Offsets from the chip's register base. An index goes into a pointer register before its data
    // register is read. The loops write the pointer once and then read data repeatedly, so they
    // depend on each read advancing the pointer.
    ZV_U32 ser_ptr, ser_data, port_ptr, port_data;
};
constexpr Direction kRx{r::CfuRxSerMapPtr::offset, r::CfuRxSerMapData::offset, r::CfuRxPortMapPtr::offset,
                        r::CfuRxPortMapData::offset};
constexpr Direction kTx{r::CfuTxSerMapPtr::offset, r::CfuTxSerMapData::offset, r::CfuTxPortMapPtr::offset,
                        r::CfuTxPortMapData::offset};

/* The last entry of the serial whose entries start at `first`: the entries
   after it while they are in use, up to entry 511. */
ZV_U32 last_entry(uintptr_t w, const Direction &d, ZV_U32 first)
{
    ZV_U32 last = first;
    // Entry 511 has no successor, so return before an index of 512 reaches the pointer register.
    if (first + 1 >= kEntries)
        return last;
    ZVUI_WriteWord(w + d.port_ptr, first + 1);
    for (ZV_U32 e = first + 1; e < kEntries; e++) {
        // With first = 100, entries 101 and 102 in use and 103 free, the result is 102. If 101 is
        // already free, the run is the single entry 100.
        if ((ZVUI_GetWord(w + d.port_data) & kFree) == kFree)
            break;
        last = e;
    }
    return last;
}

/* The serial walk: each mapped CFU serial's run of port-map entries, from
   its first entry to the entry before the next serial's first. */
ZV_status walk(ZV_U32 chip, const Direction &d, ZVUI_serial_range ranges[ZVU_CFU_SERIALS])
{
    if (ranges == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    // Inverse of the serial map: for each entry, the serial whose run starts there, or kFree.
    // Going through it in entry order gives the runs in port-map order, whatever the order of the
    // serial numbers.
    std::array<ZV_U32, kEntries> first_of_entry;
    first_of_entry.fill(kFree);
    bool any = false;
    ZV_U32 highest = 0;
    ZVUI_WriteWord(w + d.ser_ptr, 0);
    for (ZV_U32 k = 0; k < ZVU_CFU_SERIALS; k++) {
        ZVUI_serial_range &range = ranges[k];
        const ZV_U32 v = ZVUI_GetWord(w + d.ser_data) & kFree;
        // Clears the caller's old contents, so an unmapped serial reads as mapped = 0.
        range = ZVUI_serial_range{};
        if (v == kFree)
            continue;
        range.mapped = 1;
        range.first = v;
        /* A serial whose first entry a later one shares gets no run of its
           own: its last entry stays below its first, which the port fill
           refuses as inconsistent tables. */
        range.last = v - 1;
        // A later serial with the same first entry overwrites the earlier one here, and only the
        // later one gets its end set below.
        first_of_entry[v] = k;
        any = true;
        if (v > highest)
            highest = v;
    }
    // No mapped serial is a valid result. It also has to return here, since the code below needs
    // at least one start.
    if (!any)
        return ZV_OK;
    // If serial 3 starts at entry 0 and serial 7 at entry 40, then at j = 40 ranges[3].last
    // becomes 39 and serial 7 becomes current.
    ZV_U32 current = first_of_entry[0];
    for (ZV_U32 j = 1; j <= highest; j++) {
        if (first_of_entry[j] == kFree)
            continue;
        // current is still kFree when no run starts at entry 0. It must not be used as an index
        // into ranges until a first start is found.
        if (current != kFree)
            ranges[current].last = j - 1;
        current = first_of_entry[j];
    }
    // The serial with the highest start has no following start to bound it, so its end comes from
    // scanning for a free entry.
    ranges[current].last = last_entry(w, d, ranges[current].first);
    return ZV_OK;
}

/* A run of entries that the tables cannot describe. */
bool inconsistent(const ZVUI_serial_range &range)
{
    // The upper bound also catches a shared first entry of 0: there last was set to 0 - 1, which
    // wraps to 0xFFFFFFFF and so is not below first.
    return range.mapped && (range.last < range.first || range.last >= kEntries);
}

// Walks one direction's maps and records for each port the table row and the agent that serve it.
// The ranges are read and checked before ports is touched, so a failure leaves the caller's array
// as it was.
ZV_status fill_ports(ZV_U32 chip, bool receive, ZVU_port_info ports[ZVU_AA_PORTS])
{
    if (ports == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVUI_serial_range ranges[ZVU_CFU_SERIALS];
    const ZV_status s = receive ? ZVUI_API_FillPortRxMappingTableEntryRange(chip, ranges)
                                : ZVUI_API_FillPortTxMappingTableEntryRange(chip, ranges);
    if (s != ZV_OK)
        return s;
    for (const ZVUI_serial_range &range : ranges)
        if (inconsistent(range))
            return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    // Only the valid flag is cleared. The other fields of an unused port keep their old contents,
    // so readers must test valid first.
    for (ZV_U32 p = 0; p < ZVU_AA_PORTS; p++)
        ports[p].valid = 0;
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    const Direction &d = receive ? kRx : kTx;
    const ZVU_cfu_serial_entry *cfu = ZVUI_HwCfuSerialMapTable();
    // Visits each port-map entry of one run and files the port found there under the given table
    // row.
    auto record = [&](ZV_U32 row, const ZVUI_serial_range &range) {
        for (ZV_U32 e = range.first; e <= range.last; e++) {
            ZVUI_WriteWord(w + d.port_ptr, e);
            const ZV_U32 p = ZVUI_GetWord(w + d.port_data) & kFree;
            ZVU_port_info &port = ports[p];
            port.valid = 1;
            port.cfu_row = row;
            if (receive) {
                // The port number sits above three low bits of the pointer, so port 10 gives 85.
                // The write must come before the data read below.
                ZVUI_WriteWord(w + r::CfuRxPortPtr::offset, p << 3 | 5);
                const ZV_U32 agent = r::CfuRxPortData::agent.get(ZVUI_GetWord(w + r::CfuRxPortData::offset));
                // The upper bits hold the group and the low four the agent within it: 0x13 is
                // group 1, agent 3.
                port.agent_group = agent >> 4;
                port.agent = agent & 15;
            } else {
                // Transmit ports need no register read: the group is fixed at index 2 of
                // kGroupNames, and each agent covers 32 consecutive ports, so port 70 belongs to
                // agent 2.
                port.agent_group = 2;
                port.agent = p >> 5;
            }
        }
    };
    // Receive rows are even and transmit rows odd, hence the step of 2. ZVUI_HandleCfuMapTable
    // relies on the same parity.
    for (ZV_U32 row = receive ? 0 : 1; row < ZVU_CFU_SERIAL_ROWS; row += 2) {
        const ZVU_cfu_serial_entry &c = cfu[row];
        for (ZV_U32 k = c.first_cfu_serial; k <= c.last_cfu_serial && k < ZVU_CFU_SERIALS; k++)
            if (ranges[k].mapped)
                record(row, ranges[k]);
        // A timestamp serial of 0 means the row has none. Its ports are filed under the same row
        // as the data serials.
        if (receive && c.ts_serial != 0 && c.ts_serial < ZVU_CFU_SERIALS && ranges[c.ts_serial].mapped)
            record(row, ranges[c.ts_serial]);
    }
    return ZV_OK;
}

/* The word and field of agent n's limit selector at arbiter address a. */
ZV_U32 selector_of(uintptr_t w, ZV_U32 agent, ZV_U32 address)
{
    // Agents 0-7 have their selectors in the LSB word and 8-15 in the MSB word, so agent 11 is
    // field 3 of the MSB word. Masking keeps both indexes in range.
    const ZV_U32 a = address & 7, n = agent & 15;
    return n < 8 ? r::AaStclLsb::selector[n].get(ZVUI_GetWord(w + r::AaStclLsb::at(a)))
                 : r::AaStclMsb::selector[n - 8].get(ZVUI_GetWord(w + r::AaStclMsb::at(a)));
}

/* Limit class k = 16 a + s of agent n at address a. */
ZV_U32 class_of(uintptr_t w, ZV_U32 agent, ZV_U32 address)
{
    // Each address owns 16 classes: address 2 with selector 5 gives class 37. The class indexes
    // the limit, mask and counter registers read further down.
    return 16 * (address & 7) + selector_of(w, agent, address);
}

void fill_regular(const ZVU_hw_serial_entry &e, ZVU_regular_serial_info *out, ZV_U32 serial_index)
{
    // serial_value packs the valid flag in bit 0 and the serial code above it: 0x807 gives valid =
    // 1 and code 0x403.
    out->valid = e.serial_value & 1u;
    out->serial_index = serial_index;
    // Copies the full width of the destination field, not just the text, so the table's name field
    // must be at least as wide.
    std::memcpy(out->name, e.name, sizeof out->name);
    out->serial_code = e.serial_value >> 1;
    out->agent_group = e.agent_group;
    out->agent = e.agent;
}

// The bound is the table field's size, so a name that fills its field without a terminating null
// is not read past its end.
bool same_name(const char *a, const char *b, std::size_t size) { return std::strncmp(a, b, size) == 0; }

} // namespace

} // namespace zvu

extern "C" {

void ZVUI_UpdateNumOfSerials(void)
{
    // Types 8 and 16 have two serial rows fewer than the rest.
    const ZV_U32 type = ZVUI_GetChipType();
    zvu_serials_number = type == 8 || type == 16 ? 94 : 96;
}

// Mask of bits low to high, both included: (4, 7) gives 0xF0. Only the low 8 bits of each argument
// count, high is cut to 31, and a reversed range or a low above 31 gives 0.
ZV_U32 ZVUI_GenMask(ZV_U32 low, ZV_U32 high)
{
    low &= 0xFF;
    high &= 0xFF;
    if (high < low || low > 31)
        return 0;
    const ZV_U32 top = high > 31 ? 31 : high;
    const ZV_U32 width = top - low + 1;
    // A 32-bit value may not be shifted by 32, so the full-width mask is a case of its own.
    return (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u) << low;
}

int ZVUI_IsSerialEnable(const ZVU_hw_serial_entry *map, ZV_U32 row)
{
    if (map == nullptr || row >= ZVU_HW_SERIALS)
        return 0;
    // enable_reg is used as a complete address with no base added, unlike the register offsets
    // elsewhere.
    return (ZVUI_GetWord(map[row].enable_reg) & map[row].enable_mask) != 0 ? 1 : 0;
}

// Works out the serial codes of the regular rows from the chip's registers and writes them into
// the table that ZVUI_HwSerialMapTable returned, not into a copy. A row that fails a test keeps
// the serial_value it came with.
ZVU_hw_serial_entry *ZVUI_GetSerialMapTable(ZV_U32 chip)
{
    ZVU_hw_serial_entry *map = ZVUI_HwSerialMapTable(chip);
    if (map == nullptr)
        return nullptr;
    ZVUI_UpdateNumOfSerials();
    for (ZV_U32 row = ZVU_CFU_SERIAL_ROWS; row < zvu_serials_number; row++) {
        ZVU_hw_serial_entry &e = map[row];
        if (!ZVUI_IsSerialEnable(map, row) || e.low_bit > e.high_bit)
            continue;
        const ZV_U32 mask = ZVUI_GenMask(e.low_bit, e.high_bit);
        const ZV_U32 field = (ZVUI_GetWord(e.field_reg) & mask) >> e.low_bit;
        // A field of 64 or more is refused, which keeps the number clear of the prefix bits.
        // none_value is the field's pattern for no serial and is masked and shifted the same way
        // before the comparison.
        if (field < 64 && field != (e.none_value & mask) >> e.low_bit) {
            const ZV_U32 prefix = row % 2 == 1 || (row >= zvu::kFirstTgu && row <= zvu::kLastTgu) ? 0x600 : 0x400;
            // Field 3 in an even row outside 76-91 gives (0x403 << 1) | 1 = 0x807; with the other
            // prefix it is 0xC07.
            e.serial_value = static_cast<ZV_U16>((field | prefix) << 1 | 1);
        }
    }
    return map;
}

void ZVUI_API_FillRegularSerialInfo(ZV_U32 chip, ZVU_regular_serial_info *out, ZV_U32 serial_index)
{
    // serial_index is a row of the whole table, so it starts at ZVU_CFU_SERIAL_ROWS and not at 0.
    // Out-of-range input leaves out unchanged.
    if (out == nullptr || serial_index < ZVU_CFU_SERIAL_ROWS || serial_index >= zvu_serials_number)
        return;
    const ZVU_hw_serial_entry *map = ZVUI_GetSerialMapTable(chip);
    if (map != nullptr)
        zvu::fill_regular(map[serial_index], out, serial_index);
}

void ZVUI_API_FillCfuSerialInfo(ZV_U32 /*chip*/, ZVU_cfu_serial_info *out, ZV_U32 row)
{
    if (out == nullptr || row >= ZVU_CFU_SERIAL_ROWS)
        return;
    const ZVU_cfu_serial_entry &c = ZVUI_HwCfuSerialMapTable()[row];
    out->index = c.index;
    // Clearing first pads the rest of the field with nulls when the table's name is shorter than
    // the output field.
    std::memset(out->name, 0, sizeof out->name);
    std::memcpy(out->name, c.name, sizeof c.name);
    out->ts_serial = c.ts_serial;
}

ZV_status ZVUI_API_FillPortRxMappingTableEntryRange(ZV_U32 chip, ZVUI_serial_range ranges[ZVU_CFU_SERIALS])
{
    return zvu::walk(chip, zvu::kRx, ranges);
}

ZV_status ZVUI_API_FillPortTxMappingTableEntryRange(ZV_U32 chip, ZVUI_serial_range ranges[ZVU_CFU_SERIALS])
{
    return zvu::walk(chip, zvu::kTx, ranges);
}

ZV_status ZVUI_API_FillRxPortInfo(ZV_U32 chip, ZVU_port_info ports[ZVU_AA_PORTS])
{
    return zvu::fill_ports(chip, true, ports);
}

ZV_status ZVUI_API_FillTxPortInfo(ZV_U32 chip, ZVU_port_info ports[ZVU_AA_PORTS])
{
    return zvu::fill_ports(chip, false, ports);
}

// Returns the limit of the agent's class, or 0 when the chip has no register base. The selector
// output is optional and is left alone in that case.
ZV_U8 ZVUI_API_GetAgentSTC(ZV_U32 chip, ZV_U32 agent, ZV_U32 address, ZV_U8 *selector)
{
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0)
        return 0;
    if (selector != nullptr)
        *selector = static_cast<ZV_U8>(zvu::selector_of(w, agent, address));
    // The result is the register value plus one, cut to 8 bits: 7 reads as 8, and 0xFF wraps to 0.
    return static_cast<ZV_U8>((ZVUI_GetWord(w + zvu::reg::AaStc::at(zvu::class_of(w, agent, address))) + 1) & 0xFF);
}

ZV_U64 ZVUI_API_GetAgentSTL(ZV_U32 chip, ZV_U32 agent, ZV_U32 address)
{
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0)
        return 0;
    const ZV_U32 k = zvu::class_of(w, agent, address);
    // The high word must be widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return static_cast<ZV_U64>(ZVUI_GetWord(w + zvu::reg::AaStlHigh::at(k))) << 32 |
           ZVUI_GetWord(w + zvu::reg::AaStlLow::at(k));
}

ZV_U8 ZVUI_API_GetAgentTrsCount(ZV_U32 chip, ZV_U32 agent, ZV_U32 address)
{
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0)
        return 0;
    // The counters are bytes, one per class, so the class number is itself the byte offset.
    return ZVUI_GetByte(w + zvu::reg::kAaTrsAgentCnt + zvu::class_of(w, agent, address));
}

void ZVUI_API_FillAgentGroupsInfo(ZV_U32 chip, ZVU_agent_group_info groups[ZVU_AA_GROUPS])
{
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (groups == nullptr || w == 0)
        return;
    const ZV_U32 addresses = ZVUI_GetWord(w + zvu::reg::AaAgentAddr::offset);
    for (ZV_U32 g = 0; g < ZVU_AA_GROUPS; g++) {
        ZVU_agent_group_info &group = groups[g];
        const ZV_U32 field = zvu::reg::AaAgentAddr::group[g].get(addresses);
        // Bit 3 of the group's field is its enable flag and the low three bits its address: 11
        // means enabled at address 3. That address is stored as priority and selects the limit
        // classes of the group's agents.
        if ((field & 8) == 0) {
            // Only the flag is written for a disabled group; its priority and agents keep their
            // old contents, so test enabled first.
            group.enabled = 0;
            continue;
        }
        group.enabled = 1;
        group.priority = field & 7;
        // Agents are numbered through all groups, ZVU_AA_AGENTS to a group. The second test ends a
        // group early once that running number reaches the limit.
        for (ZV_U32 n = 0; n < ZVU_AA_AGENTS && ZVU_AA_AGENTS * g + n < ZVU_AA_AGENT_LIMIT; n++) {
            ZVU_agent_info &agent = group.agents[n];
            agent.max_trs = ZVUI_API_GetAgentSTC(chip, n, group.priority, &agent.selector);
            const ZV_U64 mask = ZVUI_API_GetAgentSTL(chip, n, group.priority);
            agent.allowed_high = static_cast<ZV_U32>(mask >> 32);
            agent.allowed_low = static_cast<ZV_U32>(mask);
        }
    }
    // Names are set in a separate pass because the loop above skips the rest of a disabled group,
    // and those need names too.
    for (ZV_U32 g = 0; g < ZVU_AA_GROUPS; g++) {
        std::memset(groups[g].name, 0, sizeof groups[g].name);
        std::strncpy(groups[g].name, zvu::kGroupNames[g], sizeof groups[g].name - 1);
    }
}

void ZVUI_API_FillAgentsUtil(ZV_U32 chip, ZVU_agent_group_info groups[ZVU_AA_GROUPS])
{
    if (groups == nullptr)
        return;
    // Uses enabled and priority from the record, so ZVUI_API_FillAgentGroupsInfo must have filled
    // the groups first. Agents of a disabled group count as 0, with no register read.
    for (ZV_U32 g = 0; g < ZVU_AA_GROUPS; g++)
        for (ZV_U32 n = 0; n < ZVU_AA_AGENTS; n++)
            groups[g].agents[n].current_trs =
                groups[g].enabled ? ZVUI_API_GetAgentTrsCount(chip, n, groups[g].priority) : 0;
}

void ZVUI_API_FillEnabledAgents(ZVU_aa_info *record)
{
    if (record == nullptr)
        return;
    // Marks below only ever set the flag, so flags from an earlier fill have to be cleared first.
    for (ZVU_agent_group_info &g : record->groups)
        for (ZVU_agent_info &a : g.agents)
            a.enabled = 0;
    // Ignores numbers outside the tables and agents of a disabled group. The groups' enabled flags
    // must therefore be up to date before this runs.
    auto mark = [&](ZV_U32 group, ZV_U32 agent) {
        if (group < ZVU_AA_GROUPS && agent < ZVU_AA_AGENTS && record->groups[group].enabled)
            record->groups[group].agents[agent].enabled = 1;
    };
    for (const ZVU_port_info &p : record->rx_ports)
        if (p.valid)
            mark(p.agent_group, p.agent);
    for (const ZVU_port_info &p : record->tx_ports)
        if (p.valid)
            mark(p.agent_group, p.agent);
    for (const ZVU_regular_serial_info &s : record->regular)
        if (s.valid)
            mark(s.agent_group, s.agent);
}

void ZVUI_API_FillEnabledCfuSerials(ZVU_aa_info *record)
{
    if (record == nullptr)
        return;
    for (ZVU_cfu_serial_info &c : record->cfu) {
        c.enabled = 0;
        // A row counts as enabled once one valid receive or transmit port names it. The ports
        // carry the table row number, so the match relies on each entry's index being equal to its
        // row.
        for (ZV_U32 p = 0; p < ZVU_AA_PORTS && !c.enabled; p++)
            if ((record->rx_ports[p].valid && record->rx_ports[p].cfu_row == c.index) ||
                (record->tx_ports[p].valid && record->tx_ports[p].cfu_row == c.index))
                c.enabled = 1;
    }
}

void ZVUI_API_FillZelhiveUtil(ZV_U32 chip, ZV_U8 counts[ZVU_AA_ENGINE_GROUPS])
{
    namespace r = zvu::reg;
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (counts == nullptr || w == 0)
        return;
    // The register is read again for each count, so the four values need not belong to the same
    // moment.
    counts[0] = static_cast<ZV_U8>(r::AaZhCnts::zh1.get(ZVUI_GetWord(w + r::AaZhCnts::offset)));
    counts[1] = static_cast<ZV_U8>(r::AaZhCnts::zh2.get(ZVUI_GetWord(w + r::AaZhCnts::offset)));
    counts[2] = static_cast<ZV_U8>(r::AaZhCnts::zh3.get(ZVUI_GetWord(w + r::AaZhCnts::offset)));
    counts[3] = static_cast<ZV_U8>(r::AaZhCnts::zh4.get(ZVUI_GetWord(w + r::AaZhCnts::offset)));
}

// Fills the whole record. If a port fill fails, its status is returned with the serial parts
// already written and the groups and flags not yet updated.
ZV_status ZVUI_API_FillAAInfo(ZV_U32 chip, ZVU_aa_info *record)
{
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (ZVUI_ZelvaneRegBaseGet(chip) == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    ZVUI_UpdateNumOfSerials();
    for (ZV_U32 row = 0; row < ZVU_CFU_SERIAL_ROWS; row++)
        ZVUI_API_FillCfuSerialInfo(chip, &record->cfu[row], row);
    /* One read of the serials' registers serves every regular row (a row's
       own fill reads them all again). */
    const ZVU_hw_serial_entry *map = ZVUI_GetSerialMapTable(chip);
    // Table row ZVU_CFU_SERIAL_ROWS goes to element 0 of regular, while the stored serial_index
    // stays the table row.
    for (ZV_U32 index = ZVU_CFU_SERIAL_ROWS; index < zvu_serials_number; index++)
        zvu::fill_regular(map[index], &record->regular[index - ZVU_CFU_SERIAL_ROWS], index);
    ZV_status s = ZVUI_API_FillRxPortInfo(chip, record->rx_ports);
    if (s != ZV_OK)
        return s;
    s = ZVUI_API_FillTxPortInfo(chip, record->tx_ports);
    if (s != ZV_OK)
        return s;
    // The order matters from here: the agent flags need the groups, ports and regular serials, the
    // CFU flags need the ports, and the usage counters need the groups' enabled and priority.
    ZVUI_API_FillAgentGroupsInfo(chip, record->groups);
    ZVUI_API_FillEnabledAgents(record);
    ZVUI_API_FillEnabledCfuSerials(record);
    ZVUI_API_FillZelhiveUtil(chip, record->zh_trs);
    ZVUI_API_FillAgentsUtil(chip, record->groups);
    return ZV_OK;
}

ZV_status ZVU_AA(ZV_U32 chip, ZV_U32 /*unused*/, ZV_U32 kind, ZVU_aa_info *record)
{
    if (kind > ZVU_AA_AGENTS_UTIL)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (ZVUI_ZelvaneRegBaseGet(chip) == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    switch (kind) {
    case ZVU_AA_FILL:
        return ZVUI_API_FillAAInfo(chip, record);
    case ZVU_AA_ZELHIVE_UTIL:
        ZVUI_API_FillZelhiveUtil(chip, record->zh_trs);
        return ZV_OK;
    // Larger kinds were refused above. This branch reads the groups' enabled and priority from the
    // caller's record, so a ZVU_AA_FILL on the same record has to come first.
    default:
        ZVUI_API_FillAgentsUtil(chip, record->groups);
        return ZV_OK;
    }
}

// Finds the trace code of a CFU row: the selector and the row's mode pick a serial, the serial map
// gives its first entry, and the port map gives the code. Returns 1 with *code set, or 0 with
// *code unchanged.
int ZVUI_HandleCfuMapTable(ZV_U32 chip, ZV_U32 row, ZV_U32 selector, ZV_U32 *code)
{
    using zvu::print;
    namespace r = zvu::reg;
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0 || code == nullptr || row >= ZVU_CFU_SERIAL_ROWS)
        return 0;
    const ZVU_cfu_serial_entry &c = ZVUI_HwCfuSerialMapTable()[row];
    const ZVU_hw_serial_entry &hw = ZVUI_HwSerialMapTable(chip)[row];
    // entry_offset moves along the port-map run of one serial; enable_offset moves the enable
    // register by 4 bytes per interface.
    ZV_U32 serial = c.first_cfu_serial, entry_offset = 0, enable_offset = 0;
    if (selector == ZVU_SELECTOR_TS) {
        serial = c.ts_serial;
        if (serial == 0) {
            print("ERROR: Trace by Timestamp unavailable on this port\n");
            return 0;
        }
    } else if (hw.field_reg != 0) {
        // In these rows none_value serves as the mask of the mode field, whereas in
        // ZVUI_GetSerialMapTable it is a value to compare with.
        const ZV_U32 mode = (ZVUI_GetWord(hw.field_reg) & hw.none_value) >> hw.low_bit;
        if (row < zvu::kUpiRows) {
            // The PHYs of a multi-PHY port share one serial and differ by port-map entry, so the
            // selector shifts the entry: with the run starting at 40, PHY 3 uses entry 43.
            if (mode != 0) {
                if (selector == ZVU_SELECTOR_NONE) {
                    print("ERROR: Operating under Multi-phy mode, please specify phy_num\n");
                    return 0;
                }
                entry_offset = selector;
            } else if (selector != 0 && selector != ZVU_SELECTOR_NONE) {
                print("ERROR: Operating under Single-phy mode, must use phy_num = 0\n");
                return 0;
            }
        } else if (row < zvu::kEthRows) {
            if (selector == ZVU_SELECTOR_NONE) {
                // From mode 3 on a missing index is accepted and means the first serial. Below
                // that there are several interfaces and the caller has to choose.
                if (mode < zvu::kEthGigeMode) {
                    print("ERROR: Not operating under GigE mode, please specify interface index\n");
                    return 0;
                }
            } else if (mode < zvu::kEthSingleMode) {
                // Each interface has its own serial and enable register: interface 2 uses the
                // first serial plus 2 and the register 8 bytes further on.
                serial = c.first_cfu_serial + selector;
                enable_offset = 4 * selector;
            } else if (selector != 0) {
                print("ERROR: Operating under GigE mode, must use interface 0\n");
                return 0;
            }
        }
    } else if (selector != ZVU_SELECTOR_NONE) {
        // A row without a mode register takes the index as it is; the range check below is what
        // limits it.
        serial = c.first_cfu_serial + selector;
        enable_offset = 4 * selector;
    }
    // The timestamp serial is exempt because it need not lie between the row's first and last
    // serial.
    if (selector != ZVU_SELECTOR_TS && serial > c.last_cfu_serial) {
        print("ERROR: Interface Index too large\n");
        return 0;
    }
    if ((ZVUI_GetWord(hw.enable_reg + enable_offset) & hw.enable_mask) == 0) {
        print("ERROR: Port %s not enabled\n", c.name);
        return 0;
    }
    const bool transmit = row % 2 == 1;
    const ZV_U32 ser_ptr = transmit ? r::CfuTxSerMapPtr::offset : r::CfuRxSerMapPtr::offset;
    const ZV_U32 ser_data = transmit ? r::CfuTxSerMapData::offset : r::CfuRxSerMapData::offset;
    const ZV_U32 port_ptr = transmit ? r::CfuTxPortMapPtr::offset : r::CfuRxPortMapPtr::offset;
    const ZV_U32 port_data = transmit ? r::CfuTxPortMapData::offset : r::CfuRxPortMapData::offset;
    ZVUI_WriteWord(w + ser_ptr, serial);
    const ZV_U32 first = ZVUI_GetWord(w + ser_data) & zvu::kFree;
    if (first == zvu::kFree) {
        print("ERROR: Port is Inactive\n");
        return 0;
    }
    /* A PHY number that runs past the port map names no port. */
    if (first + entry_offset >= zvu::kEntries) {
        print("ERROR: Interface Index too large\n");
        return 0;
    }
    // The port map is indexed by entry and not by serial, which is why the serial map had to be
    // read first.
    ZVUI_WriteWord(w + port_ptr, first + entry_offset);
    ZV_U32 value = ZVUI_GetWord(w + port_data);
    /* A transmit entry is free whatever its upper bits say; a receive entry
       only when it is the free word itself, so that a receive entry with the
       NO_CFU bit over an all-ones port field reports that bit. */
    if (transmit ? (value & zvu::kFree) == zvu::kFree : value == zvu::kFree) {
        print("ERROR: Port is Inactive\n");
        return 0;
    }
    // Added after the free test, so the flag cannot affect it. The returned code then tells
    // transmit from receive.
    if (transmit)
        value |= ZVU_SERIAL_TRANSMIT;
    if (value & ZVU_SERIAL_NO_CFU) {
        print("ERROR: NO_CFU bit set for CFU port\n");
        return 0;
    }
    *code = value;
    return 1;
}

// Turns a name such as "name", "name:2" or "name:TS" into a trace code. Returns 2 for bad
// arguments or an unknown name and 0 once the name is matched, even if the lookup then fails.
// *code changes only on success, so a caller can preset it to tell the two apart.
int ZVUI_CheckSerialName(const char *name, ZV_U32 *code)
{
    constexpr std::size_t kLongest = ZVU_SERIAL_NAME - 1;
    constexpr ZV_U32 kOutOfRange = 0xFFFF;
    // The length limit leaves room for the terminating null in copy.
    if (name == nullptr || code == nullptr || std::strlen(name) > kLongest)
        return 2;
    char copy[ZVU_SERIAL_NAME] = {};
    std::memcpy(copy, name, std::strlen(name));
    ZV_U32 selector = ZVU_SELECTOR_NONE;
    if (char *colon = std::strchr(copy, ':')) {
        *colon = '\0';
        const char *suffix = colon + 1;
        // Only the first two letters are compared. Any other suffix without leading digits, even
        // an empty one, becomes index 0 through strtol.
        if (suffix[0] == 'T' && suffix[1] == 'S') {
            selector = ZVU_SELECTOR_TS;
        } else {
            /* A negative index, or one past any port map, stays out of range
               so that the CFU lookup refuses it as too large. */
            const long n = std::strtol(suffix, nullptr, 10);
            selector = n < 0 || n > static_cast<long>(kOutOfRange) ? kOutOfRange : static_cast<ZV_U32>(n);
        }
    }
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    // The first chip with a register base that knows the name settles the result; later chips are
    // not tried. The CFU table does not depend on the chip, so CFU names are resolved on the first
    // such chip.
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        if (ZVUI_ZelvaneRegBaseGet(chip) == 0)
            continue;
        const ZVU_cfu_serial_entry *cfu = ZVUI_HwCfuSerialMapTable();
        for (ZV_U32 row = 0; row < ZVU_CFU_SERIAL_ROWS; row++)
            if (zvu::same_name(copy, cfu[row].name, sizeof cfu[row].name)) {
                ZV_U32 found = 0;
                if (ZVUI_HandleCfuMapTable(chip, row, selector, &found) == 1)
                    *code = found;
                return 0;
            }
        const ZVU_hw_serial_entry *map = ZVUI_GetSerialMapTable(chip);
        for (ZV_U32 row = ZVU_CFU_SERIAL_ROWS; row < zvu_serials_number; row++)
            if (zvu::same_name(copy, map[row].name, sizeof map[row].name)) {
                // Regular serials ignore any suffix. A serial_value of 0 means no code is known,
                // and *code stays as it was although the name matched.
                if (map[row].serial_value != 0)
                    *code = map[row].serial_value >> 1;
                return 0;
            }
    }
    return 2;
}

} // extern "C"
