/*
 * "map": the register names that contain a pattern, with their chip
 * addresses, in the register map's (name) order.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_map"
#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_mem_map.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

namespace {
// Lists register names that match a pattern, one line per hit with its address. ZVU_Map parses the
// words, answers a help request first, then walks the register map through ZVUI_GetMemMapByAlias.
// The variable row carries the place in the map from one call to the next, across all chips, so
// the search resumes instead of starting over.
const ZVU_option_help map_options[] = {
    {"pattern", "part of the register names to list"},
};
} // namespace

const ZVU_cmd_record map_cmd = {"map", "map [pattern]", "display the list of Zelvane internal register mappings",
                                map_options, 1, 0, "display the list of Zelvane internal register mappings"};

} // namespace zvu

extern "C" ZV_status ZVU_Map(ZV_U32 argc, char **argv)
{
    enum { PATTERN, HELP, SHORT, ITEMS };
    ZVU_parse_item items[ITEMS] = {
        zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_TEXT),
        zvu::item(ZVU_ITEM_FLAG, "-help"),
        zvu::item(ZVU_ITEM_FLAG, "-sh"),
    };
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc))) {
        zvu::print("ERROR: Parsing Failed");
        return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
    }
    // Help comes before the pattern check, so it needs neither a pattern nor a chip.
    if (items[HELP].present || items[SHORT].present)
        return ZVUI_Help(&zvu::map_cmd, items[HELP].present);
    if (!items[PATTERN].present) {
        zvu::print("\nNo pattern specified\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    /* Each hit goes to the next chip in turn: on one chip, every hit of it. */
    const char *pattern = items[PATTERN].values[0].text;
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    ZV_U32 row = 0;
    for (bool more = true; more && chips != 0;) {
        for (ZV_U32 chip = 0; chip < chips; chip++) {
            ZV_U32 address = 0;
            // The row is passed both as the starting point and as the place to store the next one.
            // A null name means no further hit and ends both loops. With no chips the outer loop
            // never runs and the command succeeds silently.
            const char *name = ZVUI_GetMemMapByAlias(chip, pattern, &address, row, &row);
            if (name == nullptr) {
                more = false;
                break;
            }
            if (chips > 1)
                zvu::print("Zelvane%d:\t", static_cast<int>(chip));
            zvu::print("%s - 0x%08x\n", name, address);
        }
    }
    return ZV_OK;
}
