/*
 * The bus monitors: the data interface ZVU_BUSES (the bus mapping and each
 * bus monitor's latched error) and the command "hbm", which prints the
 * latched errors. The driver's bus-error report runs "hbm" and reads the
 * reports from the bus-error signal handler: nothing here maps a bus or
 * allocates (the bus map copy is filled when the system starts).
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_hbm"
#include <cstdio>
#include <cstring>

#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_ecc.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zeltools/zelvane3/zvu_ta.h"
#include "zv_errors.h"

namespace zvu {

namespace {

/* The four monitor registers of each bus: address, status, third, fourth. */
constexpr ZV_U32 kMonitorRegs[ZVU_BUS_MONITORS][4] = {
    {0x1028C, 0x10288, 0x10294, 0x10298}, /* MAP_SIU1_REG_HWM_TR_ERR_ADDR, _STAT0, _STAT1, _STAT2 */
    {0x1048C, 0x10488, 0x10494, 0x10498}, /* MAP_SIU2_REG_HWM_TR_ERR_* */
    {0x10628, 0x1062C, 0x10630, 0x10634}, /* MAP_SIU3_REG_HWM_TR_ERR_* */
    {0x108F4, 0x108F0, 0x108E8, 0x108EC}, /* MAP_SIU4X_BIU_TEAR, _TESR, _HBMS1, _HBMS2 */
    {0x10A8C, 0x10A88, 0x10A94, 0x10A98}, /* MAP_SIU4D_REG_HWM_TR_ERR_* */
    {0x107F4, 0x107F0, 0x107E8, 0x107EC}, /* MAP_SIU3I_BIU_TEAR, _TESR, _HBMS1, _HBMS2 */
    {0x10CF4, 0x10CF0, 0x10CE0, 0x10CE4}, /* MAP_SRIO1_REG_ERROR_ADDRESS, _STATUS, _EXTRA_STATUS_1, _2 */
    {0x110F4, 0x110F0, 0x110E0, 0x110E4}, /* MAP_SRIO2_REG_ERROR_* */
    {0x11520, 0x11524, 0x11528, 0x1152C}, /* MAP_PCIE_REG_OF_HBM_TEAR, _TESR, _EXT_STAT_1, _2 */
};

/* The TRS program counters: the PC of the thread a monitor caught. */
constexpr ZV_U32 kTaPc = 0x1D00;

// Indexed by bus number, so the order must match the rows of kMonitorRegs.
const char *const BusNameStr[ZVU_BUS_MONITORS] = {
    "Parameter Bus (SIU1)",     "Packet Bus (SIU2)", "Internal Bus (SIU3)", "Host bus (SIU4-X)",
    "Application bus (SIU4-D)", "RIF bus (SIU3-I)",  "SRIO 1 (SIU5-S1)",    "SRIO 2 (SIU5-S1)",
    "PCIe (SIU5-E)"};
// Indexed by the numbers ZVUI_GetBusErrorSource returns. Entry 0 matters beyond its text: only for
// source 0 does a report carry the TRS, register and PC details.
const char *const ErrorSourceStr[8] = {"ZMM", "CORE 0", "CORE 1", "PCIe", "SRIO 0", "SRIO 1", "FMU", "Unknown"};
const char *const ErrorTypeStr[8] = {"HW Bus Monitor Error",
                                     "Parity Error",
                                     "Debug Error !",
                                     "Unsuccessful Read Operation",
                                     "Time Out Error",
                                     "Address Violation",
                                     "PCIe Completion Poisoned Transaction Error",
                                     "Unknown"};
// Both the last index of the two tables above and the result for a code that can't be matched, so
// "Unknown" must stay at position 7 in each.
constexpr ZV_U32 kUnknown = 7;
// Callers of the three name functions should pass a buffer of this size; a longer name would be
// cut to 49 characters and a terminator.
constexpr std::size_t kNameSize = 50;

const char *const kRed = "\033[31m";
const char *const kPlain = "\033[0m";

bool bit(ZV_U32 word, unsigned n) { return (word >> n) & 1u; }

void copy_name(char *text, const char *name)
{
    if (text)
        std::snprintf(text, kNameSize, "%s", name);
}

/* The shared record of "hbm". */
ZVU_buses_data buses;

// For a bus that isn't valid, only present is cleared, and the other fields keep their former
// contents. Readers must therefore test present first. The loop indexes map up to
// ZVU_BUS_MAPPINGS, which must not exceed ZVL_BUSES.
ZV_status ZVUI_getBusesMapping(ZV_U32 chip, ZVU_buses_data *record)
{
    ZVU_bus_map_entry map[ZVL_BUSES];
    std::memset(map, 0, sizeof map);
    ZVUI_GetBusesMappingFromMemory(chip, map);
    for (ZV_U32 i = 0; i < ZVU_BUS_MAPPINGS; i++) {
        ZVU_bus_mapping_record &r = record->mapping[i];
        if (!map[i].valid) {
            r.present = 0;
            continue;
        }
        r.physical = map[i].physical_base;
        r.host = map[i].virtual_base;
        r.size = map[i].size;
        r.present = 1;
        r.bus = map[i].bus;
    }
    return ZV_OK;
}

/* The bus-error report of every bus, 0 to 8 in order. */
ZV_status ZVU_getBusesMonitor(ZV_U32 chip, ZVU_buses_data *record)
{
    // Each call clears its report's valid flag before anything else, so a record used again can't
    // show an earlier error for a bus that is now skipped or quiet.
    for (ZV_U32 bus = 0; bus < ZVU_BUS_MONITORS; bus++)
        ZVUI_GetBusErrorReport(chip, &record->monitors[bus], bus);
    return ZV_OK;
}

} // namespace

const ZVU_cmd_record hbm_cmd = {"hbm", "hbm", "HBM = Hardware Bus Monitor\n\r\tDisplays the Zelcore bus monitor registers",
                                nullptr, 0, 0, "Displays the Zelcore bus monitor registers"};

} // namespace zvu

extern "C" {

ZV_status ZVUI_GetAddressOfStatusRegs(ZV_U32 chip, ZV_U32 bus, ZV_U32 offsets[4])
{
    (void)chip;
    if (!offsets)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // For an unknown bus the four offsets are set to 0 before the error is returned, so the array
    // is filled in either case.
    for (unsigned i = 0; i < 4; i++)
        offsets[i] = bus < ZVU_BUS_MONITORS ? zvu::kMonitorRegs[bus][i] : 0;
    if (bus >= ZVU_BUS_MONITORS)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    return ZV_OK;
}

ZV_U32 ZVUI_GetBusErrorSource(ZV_U32 bus, ZV_U32 status)
{
    // Bits 23-26 hold the initiator, but its coding differs between buses. A field of 3 is source
    // 2 on bus 0, source 1 on bus 2 and source 4 on bus 6.
    const ZV_U32 f = (status >> 23) & 0xF;
    switch (bus) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 5:
        // On these buses and on bus 2 a field of 0 is unknown, whereas on buses 6-8 it stands for
        // source 0, the ZMM.
        return f >= 1 && f <= 7 ? f - 1 : zvu::kUnknown;
    case 2: {
        static constexpr ZV_U32 k[8] = {0, 0, 1, 2, 4, 5, 3, 6};
        return f >= 1 && f <= 8 ? k[f - 1] : zvu::kUnknown;
    }
    case 6:
    case 7:
    case 8: {
        static constexpr ZV_U32 k[6] = {0, 1, 2, 4, 5, 3};
        return f <= 5 ? k[f] : zvu::kUnknown;
    }
    default:
        return zvu::kUnknown;
    }
}

// Several error bits may be set at once, and the first match in each bus's order decides. On bus 0
// a status with bits 29 and 31 both set gives type 0, not the parity error.
ZV_U32 ZVUI_GetBusErrorType(ZV_U32 bus, ZV_U32 status)
{
    using zvu::bit;
    switch (bus) {
    case 0:
    case 1:
    case 2:
    case 4:
        return bit(status, 29) ? 0 : bit(status, 31) ? 1 : bit(status, 28) ? 2 : zvu::kUnknown;
    // Bit 28 is not consulted on these two buses, so a status with that bit alone comes out as
    // unknown.
    case 3:
    case 5:
        return bit(status, 29) ? 0 : bit(status, 31) ? 1 : zvu::kUnknown;
    case 6:
    case 7:
        if (bit(status, 28))
            return 2;
        if (bit(status, 30) || bit(status, 13))
            return 3;
        if (bit(status, 11))
            return 4;
        return bit(status, 29) ? 5 : zvu::kUnknown;
    case 8:
        return bit(status, 31)   ? 2
               : bit(status, 30) ? 3
               : bit(status, 27) ? 4
               : bit(status, 28) ? 5
               : bit(status, 29) ? 6
                                 : zvu::kUnknown;
    default:
        return zvu::kUnknown;
    }
}

void ZVUI_GetBusErrorReport(ZV_U32 chip, ZVU_bus_error_report *report, ZV_U32 bus)
{
    if (!report)
        return;
    report->valid = 0;
    const ZV_U32 type = ZVUI_GetChipType();
    const bool reduced = type == 8 || type == 16;
    // Chip types 8 and 16 have no monitors read for buses 1, 6 and 7; those reports simply stay
    // invalid.
    if (bus >= ZVU_BUS_MONITORS || (reduced && (bus == 1 || bus == 6 || bus == 7)))
        return;
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0)
        return;
    const ZV_U32 *regs = zvu::kMonitorRegs[bus];
    const ZV_U32 address = ZVUI_GetWord(w + regs[0]);
    const ZV_U32 status = ZVUI_GetWord(w + regs[1]);
    const ZV_U32 third = ZVUI_GetWord(w + regs[2]);
    const ZV_U32 fourth = ZVUI_GetWord(w + regs[3]);
    // A report needs at least one of bits 27-31. A lone bit that the bus's type decoding doesn't
    // test still gives a valid report, with type "Unknown".
    if ((status >> 27) == 0)
        return;
    report->valid = 1;
    // As an example, status 0x20850040 on bus 0 has bit 22 clear, so it is a write; its size is
    // 0x40 = 64 bytes, its source field 1 is the ZMM, bit 29 gives type 0, and bits 16-21 name TRS
    // 5.
    report->write = zvu::bit(status, 22) ? 0 : 1;
    report->address = address;
    report->size = status & 0x7FF;
    report->source = ZVUI_GetBusErrorSource(bus, status);
    report->type = ZVUI_GetBusErrorType(bus, status);
    // For another source the fields below are left as they were. ZVUI_PrintBusError follows the
    // same rule and prints them only for source 0.
    if (report->source != 0)
        return;
    report->trs = (status >> 16) & 0x3F;
    // The fourth register supplies only the low half of the original address. Address 0x12345678
    // with a fourth word of 0x00405670 gives 0x12345670 and a size of 64.
    report->original_address = (address & 0xFFFF0000u) | (fourth & 0xFFFF);
    report->original_size = (fourth >> 16) & 0x7FF;
    // The third register has two layouts. A write holds the PC there. A read holds the registers
    // involved: 0x128A means data register 9, offset 1 and address register 10.
    if (report->write) {
        report->pc = third & 0xFFFF;
    } else {
        report->data_register = (third >> 9) & 0xFF;
        report->data_offset = static_cast<ZV_U8>((third >> 7) & 3);
        report->address_register = third & 0x7F;
        // As a read has no PC in the monitor, it is taken from the TRS program counter words when
        // the report is made. TRS 5 is at 0x1D00 + 20 = 0x1D14.
        report->pc = ZVUI_GetWord(w + zvu::kTaPc + 4 * report->trs) & 0xFFFF;
    }
}

void ZVUI_GetErrorBusName(ZV_U32 bus, char *text)
{
    zvu::copy_name(text, bus < ZVU_BUS_MONITORS ? zvu::BusNameStr[bus] : "Unknown");
}

void ZVUI_GetErrorSourceName(ZV_U32 source, char *text)
{
    zvu::copy_name(text, zvu::ErrorSourceStr[source < zvu::kUnknown ? source : zvu::kUnknown]);
}

void ZVUI_GetErrorTypeName(ZV_U32 type, char *text)
{
    zvu::copy_name(text, zvu::ErrorTypeStr[type < zvu::kUnknown ? type : zvu::kUnknown]);
}

void ZVUI_PrintBusError(const ZVU_bus_error_report *r)
{
    using zvu::print;
    if (r && r->valid) {
        char name[zvu::kNameSize];
        print("%s%-20s", zvu::kRed, "R/W:");
        print(r->write ? " Write\n" : " Read\n");
        print("%-20s 0x%08x \n", "Address:", r->address);
        print("%-20s %d Bytes\n", "Size:", static_cast<int>(r->size));
        ZVUI_GetErrorSourceName(r->source, name);
        print("%-20s ", "Error Source:");
        print("%s", name);
        // The one buffer serves both names, so the source has to be printed before this call
        // overwrites it.
        ZVUI_GetErrorTypeName(r->type, name);
        if (r->source != 0) {
            print("\n");
            print("%-20s %s !\n", "Error Type:", name);
        } else {
            print(" TRS #%d\n", static_cast<int>(r->trs));
            print("%-20s %s !\n", "Error Type:", name);
            print("\n\nAdditional ZMM Info From TRS:");
            if (!r->write) {
                print("\n%-20s r%d", "Data Reg #:", static_cast<int>(r->data_register));
                print("\n%-20s  %d", "Data Reg Offset:", static_cast<int>(r->data_offset));
                print("\n%-20s r%d", "Address Reg #:", static_cast<int>(r->address_register));
            }
            print("\n%-20s 0x%04x", "PC:", r->pc);
            print("\n%-20s 0x%08x", "Original Address:", r->original_address);
            print("\n%-20s %d", "Original Size:", static_cast<int>(r->original_size));
        }
    }
    // The colour is reset even for a null or invalid report, which then prints just this sequence
    // and a newline.
    print("%s\n", zvu::kPlain);
}

ZV_status ZVU_BUSES(ZV_U32 chip, ZV_U32 ignored, ZV_U32 kind, ZVU_buses_data *record)
{
    (void)ignored;
    if (kind > ZVU_BUSES_FMU)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    switch (kind) {
    case ZVU_BUSES_MAPPING:
        return zvu::ZVUI_getBusesMapping(chip, record);
    case ZVU_BUSES_ERRORS:
        return zvu::ZVU_getBusesMonitor(chip, record);
    // Larger kinds were refused above, so this case is ZVU_BUSES_FMU. It may leave the FMU words
    // untouched, which is why ZVUI_FmuErrCheck clears its record first.
    default:
        return ZVU_getFmuError(chip, record->fmu);
    }
}

ZV_status ZVU_BusMonitorDump(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    ZV_U32 code = 0;
    if (!runs_without_words(hbm_cmd, argc, argv, ZV_ERR_OUT_OF_RANGE, &code))
        return code ? ZVI_ERROR(code) : ZV_status{ZV_OK};
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        if (chips > 1)
            print("Zelvane%d:\n", static_cast<int>(chip));
        (void)ZVU_BUSES(chip, 0, ZVU_BUSES_ERRORS, &buses);
        // Set anew for each chip, so "No Errors" is decided chip by chip.
        bool any = false;
        for (ZV_U32 bus = 0; bus < ZVU_BUS_MONITORS; bus++) {
            if (!buses.monitors[bus].valid)
                continue;
            any = true;
            print("\nError On %s:\n", BusNameStr[bus]);
            ZVUI_PrintBusError(&buses.monitors[bus]);
        }
        if (!any)
            print("\nNo Errors ...\n\n");
    }
    return ZV_OK;
}

} // extern "C"
