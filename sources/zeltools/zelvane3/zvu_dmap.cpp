/*
 * "dmap" and "bmap": the thread arbiter's device mapping table (the device
 * each of the 64 bus masters' accesses go to) and the mapping of buses to
 * memory areas.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_dmap"
#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zeltools/zelvane3/zvu_ta.h"
#include "zv_errors.h"

namespace zvu {

namespace {

// Indexed by the bus number in a mapping record, so the order must follow those numbers: bus 3
// prints as HOST.
const char *const zvu_bus_str[ZVU_BUS_MAPPINGS] = {"PARAMETER", "PACKET", "INTERNAL", "HOST", "ZMM5", "RIF", "PHYS"};

} // namespace

const ZVU_cmd_record dmap_cmd = {
    "dmap", "dmap",
    "DMAP - Device MAPping table:\n\r\tPrints the device mapping table:\n\r\tthe mapping between masters and buses",
    nullptr, 0, 0, "Prints the device mapping table"};

const ZVU_cmd_record bus_map_cmd = {"bmap", "bmap", "BMAP = Buses MAPpingDisplays the mapping of buses to memory areas",
                                    nullptr, 0, 0, "Displays the mapping of buses to memory areas"};

} // namespace zvu

extern "C" {

ZV_status ZVU_Dmap(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    ZV_U32 code = 0;
    // A false result ends the command either way: a nonzero code becomes the returned error, while
    // zero means there is nothing left to do and the command returns ZV_OK.
    if (!runs_without_words(dmap_cmd, argc, argv, ZV_ERR_ZELTOOLS_INIT, &code))
        return code ? ZVI_ERROR(code) : ZV_status{ZV_OK};
    // Static, so one record serves all chips and calls; a chip's rows have to be printed before
    // the next chip is read into it.
    static ZVU_ta_data ta;
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        (void)ZVU_TA(chip, 0, ZVU_TA_READ_DEVICE_MAP, &ta);
        if (chips == 1)
            print("Device mapping table");
        else
            print("Device mapping table for Zelvane%d:", static_cast<int>(chip));
        for (ZV_U32 j = 0; j < ZVU_TA_TRS; j++) {
            // Starts a row for every fourth master; j = 4 gives "[master 4 -7 ]". The leading
            // newline also ends the title, which is printed without one.
            if (j % 4 == 0)
                print("\n[master %-2d-%-2d] ", static_cast<int>(j), static_cast<int>(j + 3));
            print("0x%02x - %-10s  ", ta.device_map[j], ZVUI_TaMasterName(ta.device_map[j]));
        }
        print("\n\n");
    }
    return ZV_OK;
}

ZV_status ZVU_BusMap(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    ZV_U32 code = 0;
    if (!runs_without_words(bus_map_cmd, argc, argv, ZV_ERR_OUT_OF_RANGE, &code))
        return code ? ZVI_ERROR(code) : ZV_status{ZV_OK};
    static ZVU_buses_data data;
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        (void)ZVU_BUSES(chip, 0, ZVU_BUSES_MAPPING, &data);
        // A single chip gets no heading here, whereas ZVU_Dmap prints a title in both cases.
        if (chips > 1)
            print("Zelvane%d:\n", static_cast<int>(chip));
        for (const ZVU_bus_mapping_record &r : data.mapping) {
            if (!r.present)
                continue;
            // The bound check comes before the lookup, so a number past the table prints
            // "Unknown". The end address is inclusive: physical 0x1000 with size 0x100 shows
            // 0x00001000 - 0x000010ff.
            print(" bus %-10s:   0x%08x - 0x%08x\n", r.bus < ZVU_BUS_MAPPINGS ? zvu_bus_str[r.bus] : "Unknown",
                  r.physical, r.physical + r.size - 1);
        }
    }
    return ZV_OK;
}

} // extern "C"
