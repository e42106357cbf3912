// libFuzzer entry: the menu engine's control strings (ZVUI_EvaluateControlString).
// Byte 0 picks where the replay starts (even: the main menu, odd: the
// current menu); the rest is the control string. Any string must be decoded
// to a status with every replayed line ended inside a script row, the
// engine's menus the only ones current, and no line read from the console.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zdrv_zeltools.h"
#include "zeltools/zelvane3/zvu_menu.h"

namespace {

int item(char *line)
{
    if (line == nullptr || strnlen(line, ZVU_MENU_LINE) == ZVU_MENU_LINE)
        std::abort(); /* a line not ended inside its row */
    return 0;
}

int discard(const char *) { return 0; }

extern const ZVU_menu_entry top[], sub[];
const ZVU_menu_entry top[] = {
    {3, 1, {}, "Top", {.menu = top}},
    {ZVU_MENU_FUNCTION, ZVU_SHOW_TEXT, {}, "Call", {.function = item}},
    {ZVU_MENU_SUBMENU, ZVU_SHOW_TEXT_LINE, {}, "Open", {.menu = sub}},
    {ZVU_MENU_FUNCTION, ZVU_SHOW_HIDDEN, {}, "Hidden", {.function = item}},
};
const ZVU_menu_entry sub[] = {
    {2, 1, {}, "Sub", {.menu = top}},
    {ZVU_MENU_FUNCTION, ZVU_SHOW_TEXT, {}, "Sub call", {.function = item}},
    {ZVU_MENU_FUNCTION, ZVU_SHOW_HELP, {}, "Help", {.function = item}},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool ready = [] {
        ChangeDumpFunction(discard);
        ZVUI_BindMenuStruct(top);
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    (void)ZVUI_EvaluateControlString(data + 1, static_cast<ZV_U32>(size - 1), data[0] & 1);
    const ZVU_menu_entry *current = ZVUI_CurrentMenu();
    if (current != top && current != sub)
        std::abort();
    return 0;
}
