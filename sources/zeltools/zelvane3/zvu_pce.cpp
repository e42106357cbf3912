/*
 * "pce": the classification engine's monitor dialogue, and the monitor's
 * data interface ZVU_PCE_MON (zvu_pce.h).
 *
 * The dialogue keeps one process-wide record (cleared when "pce" starts), the
 * chip chosen, and the event and monitor being edited. Menu items edit the
 * record; the load items copy it to the chip, the hardware displays read the
 * chip back into it first. The dialogue ends through its Quit item (the
 * process ends with status 1) or at the end of console input (the command
 * returns 0); a number prompt that meets the end of input returns at once.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_pce"
#include "zeltools/zelvane3/zvu_pce.h"

#include <cstdio>
#include <cstring>

#include "core/zvi_status.h"
#include "zdrv_zeltools.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_menu.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"
#include "zvl_access.h"

namespace zvu {

namespace pce_reg {

/* Pair p's command word (MAP_PCE_MON<p>_CMD1) and the word after it (CMD2). */
struct Command : zvl::Reg<Command, 0x5900, zvl::RW, ZVU_PCE_PAIRS, 0x20> {
    // A field is given as lowest bit and width. One word holds both monitors of the pair: the
    // first in bits 10 to 20, the second in bits 21 to 31, with one enable bit for the two.
    static constexpr Field enabled{5, 1};
    static constexpr Field first_event1{10, 4};
    static constexpr Field first_event2{14, 4};
    static constexpr Field first_function{18, 3};
    static constexpr Field second_event1{21, 4};
    static constexpr Field second_event2{25, 4};
    static constexpr Field second_function{29, 3};
};
struct Command2 : zvl::Reg<Command2, 0x5904, zvl::WO, ZVU_PCE_PAIRS, 0x20> {}; /* MAP_PCE_MON<p>_CMD2 */
/* Event n's high word (MAP_PCE_MON_EVENT_REG<n>_H). */
struct EventHigh : zvl::Reg<EventHigh, 0x5960, zvl::RW, ZVU_PCE_EVENTS, 8> {
    static constexpr Field cfu_number{0, 9};
    static constexpr Field cfu_mode{10, 1}; /* bit 1 of the mode: "is" and "is not" load alike */
};
/* Event n's low word (MAP_PCE_MON_EVENT_REG<n>_L). */
struct EventLow : zvl::Reg<EventLow, 0x5964, zvl::RW, ZVU_PCE_EVENTS, 8> {
    static constexpr Field single{0, 1};
    static constexpr Field order_mode{1, 2};
    static constexpr Field outcome{3, 3};
    static constexpr Field address{6, 16};
    // Bit 22, between the address and this field, belongs to no field here and is written as 0.
    static constexpr Field address_mode{23, 2};
    static constexpr Field access_item{25, 3};
    static constexpr Field kind{28, 1};
};
/* Pair p's freeze counters (MAP_PCE_MON<p>_EVENT_COUNT1_FREEZE ...). */
struct Counters : zvl::Reg<Counters, 0x59C0, zvl::RO, ZVU_PCE_PAIRS, 0x10> {};
// Byte offsets inside one pair's 0x10 block: events, then cycles, for the first monitor and then
// for the second.
inline constexpr uint32_t kEvents1 = 0x0, kCycles1 = 0x4, kEvents2 = 0x8, kCycles2 = 0xC;
/* MAP_PCE_MON_GLOBAL_REG. */
struct Global : zvl::Reg<Global, 0x59FC, zvl::RW> {
    static constexpr Field enabled{0, 1};
};

// Checks the layout by hand-computed words: 1 << 5 is 0x20, 2 << 21 is 0x400000, 4 << 25 is
// 0x8000000 and 4 << 29 is 0x80000000, together 0x88400020.
static_assert(Command::pack(Command::enabled(1), Command::second_event1(2), Command::second_event2(4),
                            Command::second_function(4)) == 0x88400020u);
static_assert(EventLow::pack(EventLow::kind(1), EventLow::access_item(2), EventLow::address(0x10)) == 0x14000400u);
// A value too wide for its field is cut to the field's width and does not spill into its
// neighbours: 0x3FF becomes 0x1FF in nine bits.
static_assert(EventHigh::pack(EventHigh::cfu_number(0x3FF)) == 0x1FFu);

} // namespace pce_reg

namespace pce_dialogue {

/* The dialogue's menus (below). */
extern const ZVU_menu_entry ZVU_PCE_Main_Menu[], ZVU_PCE_Menu[], ZVU_PCE_SetMenu[], ZVU_PCE_SetEventNum[],
    ZVU_PCE_SetEvent[], ZVU_PCE_classifier_parser[], ZVU_PCE_access_item_menu[], ZVU_PCE_order_mode_menu[],
    ZVU_PCE_address_mode[], ZVU_PCE_outcome_menu[], ZVU_PCE_SinglePacket[], ZVU_PCE_cfu_mode[],
    ZVU_PCE_SetMonitorNum[], ZVU_PCE_SetMonitor[], ZVU_PCE_SetMonitorFunction[];

// Indexed by the function code: bit 0 negates B, bit 1 negates A, bit 2 turns "or" into "and".
// Code 5 is 4 + 1, "A and Not B". ZVU_PCE_SetMonitorFunction must list its items in this same
// order.
const char *const function_str[] = {"A or B",  "A or Not B",  "not A or B",  "not A or Not B",
                                    "A and B", "A and Not B", "not A and B", "not A and Not B"};
// Shared by the CFU, address and order modes. The menus store 0, 2 or 3; 1 can come from a
// register or from a caller that fills the record itself.
const char *const zvu_pce_mode_str[] = {"Don't care", "None", "IS", "IS NOT"};
const char *const parser_items[] = {"Don't Care", "PPR", "Collect", "Compare"};
const char *const classifier_items[] = {"Don't Care", "Filters", "EM", "EM_ll", "Hash", "Aging", "CBFC"};

// Codes read from the chip can lie past a list: the three-bit access item reaches 7, while the
// parser list ends at 3 and the classifier list at 6. Such a code prints "?".
template <std::size_t N> const char *name(const char *const (&list)[N], ZV_U32 i) { return i < N ? list[i] : "?"; }

/* The dialogue's state. */
ZVU_pce_mon pce_mon;
// The three selections count from 0, while prompts and displays count from 1. They live outside
// pce_mon, so clearing the record does not reset them.
ZV_U32 zv_no = 0;
ZV_U32 event_num = 0;
ZV_U32 monitor_num = 0;
ZV_U32 test_chips = 0;

// A nonzero test_chips overrides the number of chips the library reports.
ZV_U32 chips() { return test_chips ? test_chips : ZVU_GetNumOfZelvanes(); }

uintptr_t registers(ZV_U32 chip) { return ZVUI_ZelvaneRegBaseGet(chip); }

// Monitors are numbered across the pairs: monitor_num 3, shown to the user as monitor 4, is the
// second half of pairs[1]. The modulo keeps the index inside the array.
ZVU_pce_monitor &current_monitor()
{
    ZVU_pce_pair &p = pce_mon.pairs[monitor_num / 2 % ZVU_PCE_PAIRS];
    return monitor_num % 2 ? p.second : p.first;
}

ZVU_pce_event &current_event() { return pce_mon.events[event_num % ZVU_PCE_EVENTS]; }

/* The number a line begins with (as "%d" reads it; 0 without one). */
int number(const char *line)
{
    int n = 0;
    return line && std::sscanf(line, "%d", &n) == 1 ? n : 0;
}

/* Asks until the answer lies in [low, high]; false at the end of input. */
bool ask(const char *prompt, int high, int low, int *answer)
{
    // The arguments come as high, then low. On false *answer is not written, so callers must leave
    // without using it.
    char line[ZVU_MENU_LINE];
    for (;;) {
        print("%s", prompt);
        if (ZVUI_Gets(line) == nullptr)
            return false;
        // A line without a number counts as 0. Where low is 0 an empty line is therefore an
        // answer; where low is 1 the prompt is repeated.
        const int n = number(line);
        if (n >= low && n <= high) {
            *answer = n;
            return true;
        }
    }
}

// Item functions end with this. It has to follow any change of menu, since it draws the menu that
// is current at that moment.
int show(void)
{
    ZVUI_DisplayMenu();
    return 0;
}

// Prints one event from the record without reading the chip. single_end is the closing line for a
// single event, passed in because the displays differ in the blank lines after it.
void print_event(const ZVU_pce_event &e, const char *single_end)
{
    print("%s", e.kind == 1 ? "Classifier event\n" : "Parser event\n");
    print("CFU mode is - %s\n", name(zvu_pce_mode_str, e.cfu_mode));
    // The number has a meaning only under "is" (2) and "is not" (3), so it is left out for the
    // other modes.
    if (e.cfu_mode > 1)
        print("CFU number is %d\n", e.cfu_number);
    // The same code names different things for the two kinds: 2 is "EM" for a classifier event and
    // "Collect" for a parser event.
    print("access item is - %s\n",
          e.kind == 1 ? name(classifier_items, e.access_item) : name(parser_items, e.access_item));
    print("address mode - %s\n", name(zvu_pce_mode_str, e.address_mode));
    print("address - 0x%x\n", e.address);
    print("order mode - %s\n", name(zvu_pce_mode_str, e.order_mode));
    print("%s", e.single ? single_end : "packet event\n\n");
}

void print_events(const char *single_end)
{
    for (ZV_U32 i = 0; i < ZVU_PCE_EVENTS; i++) {
        print("event number %d:\n", static_cast<int>(i + 1));
        print_event(pce_mon.events[i], single_end);
    }
}

// configured changes just the labels, for the display of the user's own settings. The event fields
// count from 0, so stored 0 prints as event number 1.
void print_monitor_lines(const ZVU_pce_monitor &m, bool configured)
{
    print(configured ? "function 1 - event number %d\n" : "event 1 - event number %d\n", m.event1 + 1);
    print(configured ? "function 2 - event number %d\n" : "event 2 - event number %d\n", m.event2 + 1);
    print("function -  %s\n", name(function_str, m.function));
}

void print_monitors(bool configured)
{
    for (ZV_U32 p = 0; p < ZVU_PCE_PAIRS; p++) {
        const ZVU_pce_pair &pair = pce_mon.pairs[p];
        // Pair p holds monitors 2p + 1 and 2p + 2, so p = 1 prints as 3 and 4.
        const int first = static_cast<int>(2 * p + 1);
        print("\n");
        if (pair.enabled)
            print("%d and %d enabled:\n", first, first + 1);
        print("monitor number %d:\n", first);
        print_monitor_lines(pair.first, configured);
        print("\nmonitor number %d:\n", first + 1);
        print_monitor_lines(pair.second, configured);
    }
}

// Runs any operation on the dialogue's record, reads as well as writes. The event number is passed
// each time, though just the one-event operations look at it. The status is dropped: after a
// refusal the dialogue goes on with the record as it stands.
void load(ZV_U32 operation) { (void)ZVU_PCE_MON(zv_no, event_num, operation, &pce_mon); }

void loading() { print("\n\n... loading ...\n"); }

/* ---- item functions ---- */

int SetZelvaneNum(char *)
{
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "Enter Zelvane number 1 - %d \n", static_cast<int>(chips()));
    int n = 0;
    // At the end of input the chip and the menu stay as they were; the command loop then ends the
    // dialogue at its own read.
    if (!ask(prompt, static_cast<int>(chips()), 1, &n))
        return 0;
    zv_no = static_cast<ZV_U32>(n - 1);
    // Goes straight to the PCE menu, so the user need not pick "Continue" after choosing a chip.
    ZVUI_SetMenu(ZVU_PCE_Menu);
    return show();
}

int SetEventNum(char *)
{
    int n = 0;
    if (!ask("choose event number 1 - 8, or 0 to return\n", 8, 0, &n))
        return 0;
    // 0 keeps both the selected event and the current menu. A number from 1 to 8 selects the event
    // that the items of ZVU_PCE_SetEvent then edit.
    if (n > 0) {
        event_num = static_cast<ZV_U32>(n - 1);
        ZVUI_SetMenu(ZVU_PCE_SetEvent);
    }
    return show();
}

int SetMonitorNum(char *)
{
    int n = 0;
    if (!ask("choose monitor number 1 - 6, or 0 to return\n", 6, 0, &n))
        return 0;
    if (n > 0) {
        monitor_num = static_cast<ZV_U32>(n - 1);
        // Choosing a monitor also marks its pair as enabled, and with it the partner: 3 gives
        // monitor_num 2 and pairs[1], which covers monitors 3 and 4. The mark is in the record
        // alone until the monitors are loaded.
        pce_mon.pairs[monitor_num / 2].enabled = 1;
        ZVUI_SetMenu(ZVU_PCE_SetMonitor);
    }
    return show();
}

int SetMonitorEventNum(char *line)
{
    // Both "Set Event" items call this function; the number at the start of the line tells which
    // one was picked. They must therefore stay items 1 and 2 of ZVU_PCE_SetMonitor.
    const int which = number(line);
    int n = 0;
    if (!ask("Choose Event Number 1 - 8 \n", 8, 0, &n))
        return 0;
    // An answer of 0 leaves the monitor's event unchanged.
    if (n > 0) {
        ZVU_pce_monitor &m = current_monitor();
        (which == 2 ? m.event2 : m.event1) = static_cast<ZV_U8>(n - 1);
    }
    return show();
}

/* A choice menu's item n stores n - 1 and goes back up. */
int choose(ZV_U32 &field, char *line)
{
    // The item's position is its code, so the order of a choice menu must follow the hardware
    // codes: item 7 of the outcome menu, "Match", stores 6.
    field = static_cast<ZV_U32>(number(line) - 1);
    // The menu changes before show(), so the user sees the parent menu again.
    ZVUI_SetUpperMenu();
    return show();
}

/* The mode menus: 1 don't care (0), 2 is, 3 is not. */
int choose_mode(ZV_U32 &field, char *line)
{
    const int n = number(line);
    // Code 1 has no menu item, hence the gap: item 1 stores 0, while items 2 and 3 store their own
    // numbers.
    field = n < 2 ? 0 : static_cast<ZV_U32>(n);
    ZVUI_SetUpperMenu();
    return show();
}

// These one-line functions bind a menu to one field of the selected monitor or event. The
// selection is looked up at each call, so they act on whatever was chosen last.
int SetMonitorFunction(char *line) { return choose(current_monitor().function, line); }
int SetParserClassifier(char *line) { return choose(current_event().kind, line); }
int SetAccessItem(char *line) { return choose(current_event().access_item, line); }
int SetOutcome(char *line) { return choose(current_event().outcome, line); }
int SetSinglePacket(char *line) { return choose(current_event().single, line); }
int SetAddrMode(char *line) { return choose_mode(current_event().address_mode, line); }
int SetOrderMode(char *line) { return choose_mode(current_event().order_mode, line); }
int SetCfuMode(char *line) { return choose_mode(current_event().cfu_mode, line); }

/* "<item> <value>": a value of 0 is refused. */
int set_value(ZV_U16 &field, char *line, const char *refusal)
{
    // The value stands on the same line as the item number: "5 16" in the event menu sets address
    // 16. It is read as decimal, so "5 0x10" yields 0 and is refused. The cast keeps the low 16
    // bits.
    int item = 0, value = 0;
    // With fewer than two numbers on the line the value is forced to 0, so that it takes the
    // refusal path below.
    if (!line || std::sscanf(line, "%d %d", &item, &value) != 2)
        value = 0;
    if (value != 0)
        field = static_cast<ZV_U16>(value);
    else
        print("%s", refusal);
    return show();
}

int SetAddress(char *line) { return set_value(current_event().address, line, "\ninvalid address\n"); }
// The record keeps 16 bits but the register field has nine, so 513 is displayed as entered and
// loaded as 1.
int SetCfuNumber(char *line) { return set_value(current_event().cfu_number, line, "\ninvalid cfu number\n"); }

int LoadEvent(char *)
{
    // Writes just the selected event, together with the global enable word.
    load(ZVU_PCE_SET_EVENT);
    loading();
    return show();
}

int LoadAllEvents(char *)
{
    load(ZVU_PCE_SET_EVENTS);
    loading();
    return show();
}

int LoadAllMonitors(char *)
{
    load(ZVU_PCE_SET_MONITORS);
    loading();
    return show();
}

// Has no return statement: it relies on ZVUI_QuitNoReset not coming back.
int Quit(char *) { ZVUI_QuitNoReset(); }

/* ---- the menus ---- */

#define ZVU_MENU(count, title, upper) {count, 1, {}, title, {.menu = upper}}
// The last member is a union, so the kind and the initialised member must agree: .menu for a
// submenu, .function for a call.
#define ZVU_SUB(text, sub) {ZVU_MENU_SUBMENU, ZVU_SHOW_TEXT, {}, text, {.menu = sub}}
#define ZVU_CALL(text, fn) {ZVU_MENU_FUNCTION, ZVU_SHOW_TEXT, {}, text, {.function = fn}}

// Entry 0 of a menu is its heading: the number of items after it, the title and the menu above.
// The count is written by hand and must be changed along with the items. The top menu names itself
// as the one above.
const ZVU_menu_entry ZVU_PCE_Main_Menu[] = {
    ZVU_MENU(3, "Main Menu", ZVU_PCE_Main_Menu),
    ZVU_CALL(" Set Zelvane # (1 in default)", SetZelvaneNum),
    ZVU_SUB(" Continue to Main Menu", ZVU_PCE_Menu),
    ZVU_CALL(" Quit", Quit),
};
// Display items that read the hardware overwrite the matching part of the record, so settings
// should be loaded before they are used.
const ZVU_menu_entry ZVU_PCE_Menu[] = {
    ZVU_MENU(6, "Main Menu", ZVU_PCE_Main_Menu),
    ZVU_SUB(" setup PCE monitor configurations", ZVU_PCE_SetMenu),
    ZVU_CALL(" Load PCE monitor configurations", ZVUI_PCE_Load),
    ZVU_CALL(" Enable PCE monitor ", ZVUI_EnablePCEMonitor),
    ZVU_CALL(" Display all events HW configurations ", ZVUI_DisplayEvents),
    ZVU_CALL(" Display all monitors HW configurations ", ZVUI_DisplayMonitors),
    ZVU_CALL(" Display all counters ", ZVUI_DisplayCounters),
};
const ZVU_menu_entry ZVU_PCE_SetMenu[] = {
    ZVU_MENU(2, "Modify", ZVU_PCE_Menu),
    ZVU_SUB("Set events", ZVU_PCE_SetEventNum),
    ZVU_SUB("Set monitors", ZVU_PCE_SetMonitorNum),
};
const ZVU_menu_entry ZVU_PCE_SetEventNum[] = {
    ZVU_MENU(3, "Set events", ZVU_PCE_SetMenu),
    ZVU_CALL("Set event number", SetEventNum),
    ZVU_CALL("Display all events that were configured by the user", ZVUI_DisplayConfiguredEvents),
    ZVU_CALL("Load All events", LoadAllEvents),
};
// Reached through SetEventNum, which selects the event first. The two items marked "[]" expect
// their value after the item number on the same line.
const ZVU_menu_entry ZVU_PCE_SetEvent[] = {
    ZVU_MENU(11, "Set events", ZVU_PCE_SetEventNum),
    ZVU_SUB("Parser / Classifier event", ZVU_PCE_classifier_parser),
    ZVU_SUB("choose access item", ZVU_PCE_access_item_menu),
    ZVU_SUB("Order mode", ZVU_PCE_order_mode_menu),
    ZVU_SUB("Address mode", ZVU_PCE_address_mode),
    ZVU_CALL("Address []", SetAddress),
    ZVU_SUB("Choose Outcome", ZVU_PCE_outcome_menu),
    ZVU_SUB("Single / Packet ", ZVU_PCE_SinglePacket),
    ZVU_SUB("CFU Mode", ZVU_PCE_cfu_mode),
    ZVU_CALL("CFU Number []", SetCfuNumber),
    ZVU_CALL("Load Current Event", LoadEvent),
    ZVU_CALL("Display Current Event Configuration", ZVUI_DisplayCurrentEvent),
};
// Item order gives the code: Parser 0, Classifier 1, as print_event and the register's kind bit
// expect.
const ZVU_menu_entry ZVU_PCE_classifier_parser[] = {
    ZVU_MENU(2, "Choose Parser / Classifier ", ZVU_PCE_SetEvent),
    ZVU_CALL("Parser", SetParserClassifier),
    ZVU_CALL("Classifier", SetParserClassifier),
};
const ZVU_menu_entry ZVU_PCE_access_item_menu[] = {
    ZVU_MENU(4, "Choose access item", ZVU_PCE_SetEvent),
    ZVU_CALL("Don't Care", SetAccessItem),
    ZVU_CALL("PPR", SetAccessItem),
    ZVU_CALL("Collect", SetAccessItem),
    ZVU_CALL("Compare", SetAccessItem),
};
const ZVU_menu_entry ZVU_PCE_order_mode_menu[] = {
    ZVU_MENU(3, "Choose the order mode ", ZVU_PCE_SetEvent),
    ZVU_CALL("Don't Care", SetOrderMode),
    ZVU_CALL("Is Prev", SetOrderMode),
    ZVU_CALL("Is Not Prev", SetOrderMode),
};
const ZVU_menu_entry ZVU_PCE_address_mode[] = {
    ZVU_MENU(3, "Choose the address mode ", ZVU_PCE_SetEvent),
    ZVU_CALL("Don't Care", SetAddrMode),
    ZVU_CALL("Is", SetAddrMode),
    ZVU_CALL("Is Not", SetAddrMode),
};
// Eight items give codes 0 to 7, which is all the three-bit outcome field can hold.
const ZVU_menu_entry ZVU_PCE_outcome_menu[] = {
    ZVU_MENU(8, "Choose the outcome ", ZVU_PCE_SetEvent),
    ZVU_CALL("Don't Care", SetOutcome),
    ZVU_CALL("Time Out", SetOutcome),
    ZVU_CALL("IP Error", SetOutcome),
    ZVU_CALL("Priority Drop", SetOutcome),
    ZVU_CALL("Deny", SetOutcome),
    ZVU_CALL("No Match", SetOutcome),
    ZVU_CALL("Match", SetOutcome),
    ZVU_CALL("Header Access Error", SetOutcome),
};
// Packet is 0 and Single is 1, matching the single bit of the event's low word.
const ZVU_menu_entry ZVU_PCE_SinglePacket[] = {
    ZVU_MENU(2, "Choose Single / Packet mode ", ZVU_PCE_SetEvent),
    ZVU_CALL("Packet", SetSinglePacket),
    ZVU_CALL("Single", SetSinglePacket),
};
const ZVU_menu_entry ZVU_PCE_cfu_mode[] = {
    ZVU_MENU(3, "Choose the CFU mode ", ZVU_PCE_SetEvent),
    ZVU_CALL("Don't Care", SetCfuMode),
    ZVU_CALL("Is", SetCfuMode),
    ZVU_CALL("Is Not", SetCfuMode),
};
const ZVU_menu_entry ZVU_PCE_SetMonitorNum[] = {
    ZVU_MENU(3, "Set Monitors", ZVU_PCE_SetMenu),
    ZVU_CALL("Set Monitor Number", SetMonitorNum),
    ZVU_CALL("Display All Configured Monitors", ZVUI_DisplayConfiguredMonitors),
    ZVU_CALL("Load All Monitors", LoadAllMonitors),
};
const ZVU_menu_entry ZVU_PCE_SetMonitor[] = {
    ZVU_MENU(4, "Set monitors", ZVU_PCE_SetMonitorNum),
    ZVU_CALL("Set Event #1", SetMonitorEventNum),
    ZVU_CALL("Set Event #2", SetMonitorEventNum),
    ZVU_SUB("Function", ZVU_PCE_SetMonitorFunction),
    ZVU_CALL("Display Current Monitor Configuration", ZVUI_DisplayCurrMonitorConf),
};
// The eight items store codes 0 to 7 in the order of function_str, which names them in the
// displays.
const ZVU_menu_entry ZVU_PCE_SetMonitorFunction[] = {
    ZVU_MENU(8, "Set a monitor function", ZVU_PCE_SetMonitor),
    ZVU_CALL("AorB", SetMonitorFunction),
    ZVU_CALL("AorNotB", SetMonitorFunction),
    ZVU_CALL("notAorB", SetMonitorFunction),
    ZVU_CALL("notAorNotB", SetMonitorFunction),
    ZVU_CALL("AandB", SetMonitorFunction),
    ZVU_CALL("AandNotB", SetMonitorFunction),
    ZVU_CALL("notAandB", SetMonitorFunction),
    ZVU_CALL("notAandNotB", SetMonitorFunction),
};

#undef ZVU_MENU
#undef ZVU_SUB
#undef ZVU_CALL

} // namespace pce_dialogue

// Has no option list, so the full help leaves out its OPTIONS section.
const ZVU_cmd_record pce_cmd = {"pce", "pce", "initializes, config and display the PCE monitor options", nullptr, 0, 0,
                                "initializes, config and display the PCE monitor options"};

} // namespace zvu

extern "C" {

// command is the address of the pair's command word, not a pair number. pair is used unchecked, so
// callers must pass a real one.
void ZVU_GetMonitor(ZVU_pce_pair *pair, uintptr_t command)
{
    using C = zvu::pce_reg::Command;
    // One read serves both monitors, so the two halves and the enable bit belong to the same
    // moment.
    const ZV_U32 w = ZVL_RegRead32(command);
    pair->enabled = C::enabled.get(w);
    pair->first.event1 = static_cast<ZV_U8>(C::first_event1.get(w));
    pair->first.event2 = static_cast<ZV_U8>(C::first_event2.get(w));
    pair->first.function = C::first_function.get(w);
    pair->second.event1 = static_cast<ZV_U8>(C::second_event1.get(w));
    pair->second.event2 = static_cast<ZV_U8>(C::second_event2.get(w));
    pair->second.function = C::second_function.get(w);
}

// Builds the whole command word from the record without reading the old one, so bits outside the
// named fields become 0.
void ZVU_SetMonitor(const ZVU_pce_pair *pair, uintptr_t command)
{
    using C = zvu::pce_reg::Command;
    ZVL_RegWrite32(command, C::pack(C::enabled(pair->enabled != 0), C::first_event1(pair->first.event1),
                                    C::first_event2(pair->first.event2), C::first_function(pair->first.function),
                                    C::second_event1(pair->second.event1), C::second_event2(pair->second.event2),
                                    C::second_function(pair->second.function)));
    // The word 4 bytes on is the pair's second command word (0x5904 after 0x5900); it is cleared
    // after each write of the first.
    ZVL_RegWrite32(command + 4, 0);
}

// Fills in the four counts and leaves the pair's settings alone, so the counters can be read into
// a record that is being edited.
void ZVU_GetCounter(ZVU_pce_pair *pair, uintptr_t counters)
{
    using namespace zvu::pce_reg;
    pair->first.events = ZVL_RegRead32(counters + kEvents1);
    pair->first.cycles = ZVL_RegRead32(counters + kCycles1);
    pair->second.events = ZVL_RegRead32(counters + kEvents2);
    pair->second.cycles = ZVL_RegRead32(counters + kCycles2);
}

// Reads events first to last, both included, counted from 0. Events outside the range keep their
// contents; on an error the record is not changed.
ZV_status ZVU_PceEventsGet(ZV_U32 chip, ZVU_pce_mon *record, ZV_U32 first, ZV_U32 last)
{
    using namespace zvu::pce_reg;
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const uintptr_t base = zvu::pce_dialogue::registers(chip);
    // Testing first > last as well as the upper bound keeps both ends inside the events array. A
    // register base of 0 counts as no usable chip.
    if (first > last || last >= ZVU_PCE_EVENTS || base == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    // Even a one-event read replaces the enable flag. An enable asked for in the menu but not yet
    // loaded is lost here if the chip is still off.
    record->enable = Global::enabled.get(Global::read(base));
    for (ZV_U32 n = first; n <= last; n++) {
        const ZV_U32 low = EventLow::read(base, n), high = EventHigh::read(base, n);
        ZVU_pce_event &e = record->events[n];
        e.kind = EventLow::kind.get(low);
        e.access_item = EventLow::access_item.get(low);
        e.address_mode = EventLow::address_mode.get(low);
        e.address = static_cast<ZV_U16>(EventLow::address.get(low));
        e.outcome = EventLow::outcome.get(low);
        e.order_mode = EventLow::order_mode.get(low);
        e.single = EventLow::single.get(low);
        e.cfu_number = static_cast<ZV_U16>(EventHigh::cfu_number.get(high));
        // The chip holds just bit 1 of the mode, so both 2 and 3 read back as 2: an event loaded
        // as "IS NOT" is displayed as "IS" after a read.
        e.cfu_mode = EventHigh::cfu_mode.get(high) ? 2 : 0;
    }
    return ZV_OK;
}

// Writes events first to last, both included, with the same checks as ZVU_PceEventsGet. The record
// is read and not changed.
ZV_status ZVU_PceEventsSet(ZV_U32 chip, ZVU_pce_mon *record, ZV_U32 first, ZV_U32 last)
{
    using namespace zvu::pce_reg;
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const uintptr_t base = zvu::pce_dialogue::registers(chip);
    if (first > last || last >= ZVU_PCE_EVENTS || base == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    // This operation can switch the monitor on but not off: with the record's flag at 0 and the
    // chip already enabled, the result is still 1.
    const bool on = record->enable != 0 || Global::enabled.get(Global::read(base)) != 0;
    Global::write(base, on ? 1u : 0u);
    for (ZV_U32 n = first; n <= last; n++) {
        const ZVU_pce_event &e = record->events[n];
        // The shift maps modes 0 and 1 to 0, and modes 2 and 3 to 1.
        EventHigh::write(base, n, EventHigh::cfu_number(e.cfu_number), EventHigh::cfu_mode((e.cfu_mode >> 1) & 1));
        // The low word is rebuilt in full from the record, so an event that was never edited is
        // loaded with the zeros the record started with.
        EventLow::write(base, n, EventLow::kind(e.kind), EventLow::access_item(e.access_item),
                        EventLow::address_mode(e.address_mode), EventLow::address(e.address),
                        EventLow::outcome(e.outcome), EventLow::order_mode(e.order_mode),
                        EventLow::single(e.single));
    }
    return ZV_OK;
}

ZV_status ZVU_PceMonitorsGet(ZV_U32 chip, ZVU_pce_mon *record)
{
    using namespace zvu::pce_reg;
    const uintptr_t base = zvu::pce_dialogue::registers(chip);
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (base == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    // The record's pair p matches the command word at Command::at(p), a step of 0x20 bytes per
    // pair.
    for (ZV_U32 p = 0; p < ZVU_PCE_PAIRS; p++)
        ZVU_GetMonitor(&record->pairs[p], base + Command::at(p));
    return ZV_OK;
}

ZV_status ZVU_PceMonitorsSet(ZV_U32 chip, ZVU_pce_mon *record)
{
    using namespace zvu::pce_reg;
    const uintptr_t base = zvu::pce_dialogue::registers(chip);
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (base == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    // All pairs are written, the ones not enabled too, so a pair the user never chose has its
    // enable bit cleared on the chip.
    for (ZV_U32 p = 0; p < ZVU_PCE_PAIRS; p++)
        ZVU_SetMonitor(&record->pairs[p], base + Command::at(p));
    return ZV_OK;
}

ZV_status ZVU_PceCountersGet(ZV_U32 chip, ZVU_pce_mon *record)
{
    using namespace zvu::pce_reg;
    const uintptr_t base = zvu::pce_dialogue::registers(chip);
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (base == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    // The counter blocks lie 0x10 bytes apart, unlike the command words, so the two offsets cannot
    // be shared.
    for (ZV_U32 p = 0; p < ZVU_PCE_PAIRS; p++)
        ZVU_GetCounter(&record->pairs[p], base + Counters::at(p));
    return ZV_OK;
}

// The single entry to the chip for both the dialogue and outside callers: it checks the operation,
// then the record, then the event number, and hands over to the function for that group. Errors of
// that function are returned unchanged.
ZV_status ZVU_PCE_MON(ZV_U32 chip, ZV_U32 event, ZV_U32 operation, ZVU_pce_mon *record)
{
    // Refused before the record or the chip is touched, which makes an unknown operation such as
    // the dialogue's 10 harmless to both.
    if (operation > ZVU_PCE_GET_COUNTERS)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    /* Only the one-event operations read the event number; there it must name
       one of the eight detectors. */
    const bool one_event = operation == ZVU_PCE_GET_EVENT || operation == ZVU_PCE_SET_EVENT;
    if (one_event && event >= ZVU_PCE_EVENTS)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    switch (operation) {
    case ZVU_PCE_GET_EVENTS:
        return ZVU_PceEventsGet(chip, record, 0, ZVU_PCE_EVENTS - 1);
    case ZVU_PCE_SET_EVENTS:
        return ZVU_PceEventsSet(chip, record, 0, ZVU_PCE_EVENTS - 1);
    // The one-event operations use the range functions with equal ends, so event 3 becomes the
    // range 3 to 3.
    case ZVU_PCE_GET_EVENT:
        return ZVU_PceEventsGet(chip, record, event, event);
    case ZVU_PCE_SET_EVENT:
        return ZVU_PceEventsSet(chip, record, event, event);
    case ZVU_PCE_SET_MONITORS:
        return ZVU_PceMonitorsSet(chip, record);
    case ZVU_PCE_GET_MONITORS:
        return ZVU_PceMonitorsGet(chip, record);
    // GET_COUNTERS, the highest operation let through above, is handled here.
    default:
        return ZVU_PceCountersGet(chip, record);
    }
}

int ZVUI_PCE_Load(char *)
{
    using namespace zvu;
    using namespace zvu::pce_dialogue;
    // The events go first, so the detectors hold their new settings before the pair words that
    // refer to them are written.
    load(ZVU_PCE_SET_EVENTS);
    load(ZVU_PCE_SET_MONITORS);
    load(10); /* refused: the enable flag goes with the events */
    loading();
    return show();
}

int ZVUI_EnablePCEMonitor(char *)
{
    using namespace zvu;
    using namespace zvu::pce_dialogue;
    // Changes the record alone. Displaying the hardware events before the next events load
    // replaces this flag with the chip's.
    pce_mon.enable = 1;
    load(10); /* refused: the flag reaches the chip with the next events load */
    return show();
}

int ZVUI_DisplayEvents(char *)
{
    using namespace zvu;
    using namespace zvu::pce_dialogue;
    // Overwrites all events of the record with the chip's, so edits that were not loaded are gone
    // after this display.
    load(ZVU_PCE_GET_EVENTS);
    print_events("single event\n");
    return show();
}

int ZVUI_DisplayConfiguredEvents(char *)
{
    // Prints the record without reading the chip first, so edits not yet loaded show up here.
    zvu::pce_dialogue::print_events("single event\n\n");
    return zvu::pce_dialogue::show();
}

int ZVUI_DisplayCurrentEvent(char *)
{
    using namespace zvu;
    using namespace zvu::pce_dialogue;
    print("\n\n");
    // Also from the record: the selected event as edited, whether or not it was loaded.
    print_event(current_event(), "single event\n");
    return show();
}

int ZVUI_DisplayMonitors(char *)
{
    using namespace zvu;
    using namespace zvu::pce_dialogue;
    // Replaces the pairs' settings in the record with the chip's, enable marks included; the
    // counts read earlier stay.
    load(ZVU_PCE_GET_MONITORS);
    print_monitors(false);
    return show();
}

int ZVUI_DisplayConfiguredMonitors(char *)
{
    // Prints the record's pairs without a read, using the labels for configured monitors.
    zvu::pce_dialogue::print_monitors(true);
    return zvu::pce_dialogue::show();
}

int ZVUI_DisplayCurrMonitorConf(char *)
{
    using namespace zvu;
    using namespace zvu::pce_dialogue;
    print("\n\n");
    print("Monitor Number %d", static_cast<int>(monitor_num + 1));
    // The enable mark belongs to the pair, so it shows for both of its monitors once either has
    // been chosen.
    if (pce_mon.pairs[monitor_num / 2 % ZVU_PCE_PAIRS].enabled)
        print(" enabled");
    print(":\n");
    print_monitor_lines(current_monitor(), false);
    return show();
}

int ZVUI_DisplayCounters(char *)
{
    using namespace zvu;
    using namespace zvu::pce_dialogue;
    // Just the counts come from the chip here. The "enabled" lines below follow the record, which
    // may differ from the chip until the monitors are loaded or displayed.
    load(ZVU_PCE_GET_COUNTERS);
    for (ZV_U32 p = 0; p < ZVU_PCE_PAIRS; p++) {
        const ZVU_pce_pair &pair = pce_mon.pairs[p];
        const int first = static_cast<int>(2 * p + 1);
        print("\n");
        if (pair.enabled)
            print("%d and %d enabled:\n", first, first + 1);
        print("monitor number %d:\n", first);
        print("\tcycles %d\n", static_cast<int>(pair.first.cycles));
        print("\tcounter %d\n", static_cast<int>(pair.first.events));
        print("\nmonitor number %d:\n", first + 1);
        print("\tcycles %d\n", static_cast<int>(pair.second.cycles));
        print("\tcounter %d\n", static_cast<int>(pair.second.events));
    }
    return show();
}

// Hands out the live record, not a copy: changes through the pointer show in the dialogue, and the
// next start of "pce" clears it.
ZVU_pce_mon *ZVUI_PceMonRecord(void) { return &zvu::pce_dialogue::pce_mon; }

#ifdef ZDRV_TEST_HOOKS
// 0 goes back to the number of chips the library reports.
void ZVUI_PceTestChips(ZV_U32 chips) { zvu::pce_dialogue::test_chips = chips; }
#endif

ZV_status ZVU_PceShell(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    using namespace zvu::pce_dialogue;
    // Comes before the words are parsed, so "pce -help" clears the record as well.
    std::memset(&pce_mon, 0, sizeof pce_mon);
    ZV_U32 code = 0;
    // False with code 0 means that help was printed, which counts as success; any other code is
    // the refusal of a word on the command line.
    if (!runs_without_words(pce_cmd, argc, argv, ZV_ERR_OUT_OF_RANGE, &code))
        return code ? ZVI_ERROR(code) : ZV_status{ZV_OK};
    // Binding the top menu at each start makes a new dialogue begin there, wherever the last one
    // ended.
    ZVUI_BindMenuStruct(ZVU_PCE_Main_Menu);
    ZVUI_DisplayMenu();
    char line[ZVU_MENU_LINE];
    for (;;) {
        print("# Enter your command:");
        // fgets leaves the rest of an overlong line in the input, where the next round reads it as
        // a further command.
        if (std::fgets(line, sizeof line, stdin) == nullptr)
            return ZV_OK; /* the end of console input ends the dialogue */
        print("\n");
        (void)ZVUI_MenuEngine(line);
    }
}

} // extern "C"
