/*
 * "trsu", "trsa" and "smap": how the agent arbiter shares the TRSs, from the
 * arbiter information record (ZVU_AA).
 *
 * "trsu" redraws its screen in place until Ctrl-C: its SIGINT handler only
 * sets the stop flag and gives SIGINT its default action back, so that a
 * second Ctrl-C ends the process. The action the application had is put
 * back when the command ends.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_sa"
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/zvi_status.h"
#include "zdrv_zeltools.h"
#include "zeltools/zelvane3/zvu_aa.h"
#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_registers.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"
#include "zvl_os.h"

// Written by the signal handler and read once per redraw in ZVU_STADump, hence volatile
// sig_atomic_t: the handler's store is indivisible and the loop reloads the value on every pass.
volatile sig_atomic_t stop_util = 0;

namespace zvu {

namespace {
const ZVU_option_help sta_options[] = {
    {"-zv_no <zv_no>", "optional - Zelvane number who's TRS's utilization is showed (starts from 0).  \n\t if not "
                       "entered, the TRSs that are showing are of Zelvane 0."},
};
} // namespace

const ZVU_cmd_record sta_dump_cmd = {"trsu", "trsu [-zv_no <zv_no>]",
                                     "TRSU = TRS Utilization\n\r\tPrints number of threads allocated for each working serial",
                                     sta_options, 1, 0, "Prints number of threads allocated for each working serial"};

const ZVU_cmd_record sa_dump_cmd = {
    "trsa", "trsa", "TRSA = TRS Allocations\n\r\tPrints the number of TRSs currently allocated for each Agent", nullptr,
    0, 0, "Prints the number of TRSs currently allocated for each Agent"};

const ZVU_cmd_record stl_cmd = {"smap", "smap",
                                "SMAP = Serial MAPping\n\r\tPrints the serial arbiter TRS limits registers.\n\r\t"
                                "displays maximum number of threads and which threads are allowed for each serial",
                                nullptr, 0, 0, "Prints the serial arbiter TRS limits registers."};

namespace {

const char *const kRed = "\033[31m";
const char *const kGreen = "\033[32m";
const char *const kYellow = "\033[33m";
const char *const kNormal = "\033[0m";
// Cursor up one line, then to column 0. ZVU_STADump prints it repeatedly so that the next pass
// overwrites the screen in place.
const char *const kLineUp = "\033[1A\r";
constexpr unsigned kRefreshUs = 500;

/* Running figures of one "trsu", in tenths of a TRS. */
struct Figures {
    // Starts at 640 (64.0 TRSs) rather than 0, since std::min could never raise a 0.
    ZV_U32 min[ZVU_AA_GROUPS][ZVU_AA_AGENTS];
    ZV_U32 max[ZVU_AA_GROUPS][ZVU_AA_AGENTS];
    // Sum of the samples of all passes so far; divided by refreshes it gives the average, so both
    // must be reset together.
    ZV_U32 sum[ZVU_AA_GROUPS][ZVU_AA_AGENTS];
    ZV_U32 refreshes;
};

/* The records of the three commands (21 kB each: kept off the stack). */
ZVU_aa_info aa_record;
// Static like aa_record, which all three commands fill, so two of these commands must not run at
// the same time.
ZVU_aa_info print_copy;
Figures figures;

// Red from 10 up, yellow for 6 to 9, green below 6. Takes whole TRSs, not the tenths kept in
// Figures.
const char *count_colour(ZV_U32 count) { return count >= 10 ? kRed : count < 6 ? kGreen : kYellow; }

void dashes(int n)
{
    repeat('-', n);
    print("\n");
}

/* The commands' common parse: the items, "-help" and "-sh" last. True when
   the command is to run; false with *status set otherwise. */
bool parsed(const ZVU_cmd_record &cmd, ZVU_parse_item *items, ZV_U32 count, ZV_U32 argc, char **argv,
            const char *failure, ZV_status *status)
{
    // On a parse failure the caller's own text is printed and *status is set. *status is left
    // untouched when the result is true, so callers look at it only after false.
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, count, argv, argc))) {
        print("%s", failure);
        *status = ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
        return false;
    }
    // The last two items are found by position, so count must be at least 2 and every item table
    // must end with "-help" and then "-sh". ZVUI_Help is told whether "-help" was given, so with
    // both flags present it gets the "-help" form. Its result becomes the command's status.
    if (items[count - 2].present || items[count - 1].present) {
        *status = ZVUI_Help(&cmd, items[count - 2].present);
        return false;
    }
    return true;
}

// The SIGINT action found at the start of "trsu". `saved` stays false when sigaction fails, which
// keeps the zeroed action from being installed as if it were the application's.
struct SavedInterrupt {
    struct sigaction action {};
    bool saved = false;
};

} // namespace

} // namespace zvu

extern "C" {

// Runs in signal context, so it keeps to a flag store and std::signal, both allowed there. The
// loop sees the flag only after drawing a complete screen, so the command ends with whole figures
// rather than in mid-line.
void ex_program(int /*signal*/)
{
    stop_util = 1;
    std::signal(SIGINT, SIG_DFL);
}

// Bit b of the result stands for agent b: enabled, in the same group, and with the same limit
// selector as `agent`. If agents 0 and 3 are enabled and both have selector 2, asking for either
// gives 0x9. The bit of `agent` itself is set only if it is enabled. A null record or an index out
// of range gives 0.
ZV_U32 ZVUI_GetSharedAgents(ZV_U32 agent, ZV_U32 group, const ZVU_aa_info *record)
{
    if (record == nullptr || group >= ZVU_AA_GROUPS || agent >= ZVU_AA_AGENTS)
        return 0;
    const ZVU_agent_group_info &g = record->groups[group];
    ZV_U32 shared = 0;
    for (ZV_U32 b = 0; b < ZVU_AA_AGENTS; b++)
        if (g.agents[b].enabled != 0 && g.agents[b].selector == g.agents[agent].selector)
            shared |= 1u << b;
    return shared;
}

// Writes the set bits of high:low as a list of numbers and ranges, using a small state machine
// over bits 0 to 63. For high 0 and low 0x2F, bits 0-3 give " 0- 3," and bit 5 gives " 5,"; at bit
// 63 the last comma becomes a space, leaving " 0- 3, 5 ". No set bit gives an empty string. `text`
// must hold ZVU_BITWISE_TEXT bytes.
void ZVUI_GetBitWiseAsString(ZV_U32 high, ZV_U32 low, char *text)
{
    if (text == nullptr)
        return;
    std::size_t used = 0;
    auto append = [&](const char *format, int n) {
        // snprintf returns the length it wanted, which may exceed the room left. Clamping `used`
        // to the last byte keeps the next size argument above zero and later writes inside the
        // buffer.
        const int wrote = std::snprintf(text + used, ZVU_BITWISE_TEXT - used, format, n);
        if (wrote > 0)
            used = std::min(used + static_cast<std::size_t>(wrote), std::size_t{ZVU_BITWISE_TEXT} - 1);
    };
    auto comma = [&] {
        if (used + 1 < ZVU_BITWISE_TEXT) {
            text[used++] = ',';
            text[used] = '\0';
        }
    };
    text[0] = '\0';
    // IDLE: no run is open. ONE: a run's first number is written and nothing follows it yet.
    // SEVERAL: the run has at least two bits, and its end is written once it is known.
    enum { IDLE, ONE, SEVERAL } state = IDLE;
    for (int i = 0; i < 64; i++) {
        // The word is picked before shifting so that the shift count stays below 32; shifting a
        // 32-bit value by 32 or more is undefined.
        const bool set = ((i < 32 ? low >> i : high >> (i - 32)) & 1u) != 0;
        const bool last = i == 63;
        switch (state) {
        case IDLE:
            // Each closed run has left a comma behind it. Bit 63 either follows that comma as the
            // last number or, when clear, has the comma blanked; `used` is 0 if nothing was
            // written.
            if (last) {
                if (set)
                    append("%2d", 63);
                else if (used > 0)
                    text[used - 1] = ' ';
            } else if (set) {
                append("%2d", i);
                state = ONE;
            }
            break;
        case ONE:
            // Bit 62 began this run. With bit 63 set the text ends in "62-63", otherwise the lone
            // 62 stands without a comma.
            if (last) {
                if (set)
                    append("-%2d", 63);
            } else if (set) {
                state = SEVERAL;
            } else {
                comma();
                state = IDLE;
            }
            break;
        case SEVERAL:
            if (last)
                append("-%2d", set ? 63 : 62);
            else if (!set) {
                // The run ended at the bit before this clear one, hence i - 1.
                append("-%2d,", i - 1);
                state = IDLE;
            }
            break;
        }
    }
}

void ZVUI_PrintGMRRegister(ZV_U32 chip)
{
    using zvu::print;
    namespace r = zvu::reg;
    // A base of 0 means the registers are not mapped, and then nothing is printed.
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0)
        return;
    const ZV_U32 gmr = ZVUI_GetWord(w + r::AaGmr::offset);
    print("\n\n\n");
    print("GMR: 0x%08x ", gmr);
    // Bit 31 decides between the two forms, and bits 30-28 give the top of the polled range:
    // 0xB0000000 prints addresses [0-3]. The Round Robin and Priority lines depend on this same
    // bit.
    if (r::AaGmr::polling.get(gmr)) {
        print("Enabled agent group polling addresses: [0-%d]\n\r", static_cast<int>(r::AaGmr::highest_address.get(gmr)));
        print("Round Robin %s", "Enabled\n\r");
        print("Priority %s", "Enabled\n\n\r");
    } else {
        print("Disabled\n\n");
    }
}

void ZVUI_PrintAgentsGroupInfo(const ZVU_aa_info *record)
{
    using zvu::print;
    if (record == nullptr)
        return;
    print("\n\t\t\t\t************************");
    print("\n\t\t\t\t*   Agents Group Info  *");
    print("\n\t\t\t\t************************\n\n\n");
    for (const ZVU_agent_group_info &g : record->groups) {
        print("AA Group - %-15s", g.name);
        if (g.enabled)
            print("\t\tEnabled With Priority %d\n", static_cast<int>(g.priority));
        else
            print("\t\tDisabled \n");
    }
}

// Prints one block per set of agents sharing a selector, not one per agent. The first agent found
// prints its whole set and marks it in `handled`. With agents 0 and 3 sharing, both rows appear at
// agent 0 and agent 3 is skipped later.
void ZVUI_PrintAgentsInfo(const ZVU_aa_info *record)
{
    using namespace zvu;
    if (record == nullptr)
        return;
    print("\n");
    repeat('*', 59);
    print("\n*                    Agents Info                          *");
    print("\n");
    repeat('*', 59);
    print("\n");
    print("|%9s     |%7s  |%8s |   %12s\n", "Group", "Agent", "Max Trs", "Allowed TRS");
    char text[ZVU_BITWISE_TEXT];
    for (ZV_U32 g = 0; g < ZVU_AA_GROUPS; g++) {
        const ZVU_agent_group_info &group = record->groups[g];
        ZV_U32 handled = 0;
        for (ZV_U32 a = 0; a < ZVU_AA_AGENTS; a++) {
            // The shift binds tighter than &, so this tests bit a of `handled`.
            if (group.agents[a].enabled != 1 || (handled & 1u << a))
                continue;
            const ZV_U32 shared = ZVUI_GetSharedAgents(a, g, record);
            bool first = true;
            for (ZV_U32 b = 0; b < ZVU_AA_AGENTS; b++) {
                if (!(shared & 1u << b))
                    continue;
                const ZVU_agent_info &agent = group.agents[b];
                ZVUI_GetBitWiseAsString(agent.allowed_high, agent.allowed_low, text);
                if (first) {
                    dashes(59);
                    // Group name and maximum appear on the set's first row only. The arbiter's
                    // limit class is made of group address and selector, so agents sharing a
                    // selector in one group share the limit too.
                    print("| %-11s  |%5d    |%5d    |    %s\n", group.name, static_cast<int>(b),
                          static_cast<int>(agent.max_trs), text);
                    first = false;
                } else {
                    print("| %-11s  |%5d    |         |    %s\n", "", static_cast<int>(b), text);
                }
            }
            handled |= shared;
        }
    }
}

void ZVUI_PrintRegularSerialInfo(const ZVU_aa_info *record)
{
    using namespace zvu;
    // With no valid entry not even the heading is printed.
    if (record == nullptr ||
        std::none_of(std::begin(record->regular), std::end(record->regular),
                     [](const ZVU_regular_serial_info &r) { return r.valid != 0; }))
        return;
    print("\n\n\n");
    print("\n\t\t\t\t************************");
    print("\n\t\t\t\t* Regular Serials Info *");
    print("\n\t\t\t\t************************\n\n\n");
    print("      Serial Name       ");
    print("|      Agent Group      ");
    print("|     Agent     |\n");
    dashes(65);
    for (const ZVU_regular_serial_info &r : record->regular) {
        if (!r.valid)
            continue;
        // The precision bounds the read to the name field's size, so a name filling the whole
        // field needs no terminator.
        print("\t%-15.*s\t", static_cast<int>(sizeof r.name), r.name);
        // An agent group out of range prints as a blank column instead of indexing past the
        // groups.
        print("|\t%-15s\t", r.agent_group < ZVU_AA_GROUPS ? record->groups[r.agent_group].name : "");
        print("|\t%2d\t|", static_cast<int>(r.agent));
        print("\n");
    }
}

void ZVUI_PrintCFUSerialInfo(const ZVU_aa_info *record)
{
    using namespace zvu;
    if (record == nullptr)
        return;
    auto valid = [](const ZVU_port_info &p) { return p.valid != 0; };
    // The table hangs on the ports, not on the serials: without a valid receive or transmit port
    // it is left out, even if some CFU serials are enabled.
    if (std::none_of(std::begin(record->rx_ports), std::end(record->rx_ports), valid) &&
        std::none_of(std::begin(record->tx_ports), std::end(record->tx_ports), valid))
        return;
    print("\n\n\n");
    print("\n\t\t\t\t************************");
    print("\n\t\t\t\t* CFU Serials Info     *");
    print("\n\t\t\t\t************************\n\n\n");
    print("      Serial Name       ");
    print("|         Port          ");
    print("|      Agent Group      ");
    print("|     Agent     |\n");
    dashes(89);
    auto group_name = [&](ZV_U32 g) { return g < ZVU_AA_GROUPS ? record->groups[g].name : ""; };
    for (const ZVU_cfu_serial_info &c : record->cfu) {
        if (!c.enabled)
            continue;
        print("\t%-15.*s\t", static_cast<int>(sizeof c.name), c.name);
        bool any = false;
        // std::pair decays the port arrays to pointers, so no ports are copied. Each label is used
        // as a format and must hold exactly one integer conversion.
        for (const auto &[ports, label] : {std::pair{record->rx_ports, "|\tRx Port:%3d     "},
                                          std::pair{record->tx_ports, "|\tTx Port:%3d     "}})
            for (ZV_U32 p = 0; p < ZVU_AA_PORTS; p++) {
                const ZVU_port_info &port = ports[p];
                // Ports are joined to their serial by row number, so each serial scans all receive
                // ports and then all transmit ports.
                if (!port.valid || port.cfu_row != c.index)
                    continue;
                print(label, static_cast<int>(p));
                print("|\t%-15s\t", group_name(port.agent_group));
                print("|\t%2d\t|", static_cast<int>(port.agent));
                // Opens the next row with a blank name column, so that a further port of the same
                // serial lines up below. After the last port, the "\r" below returns to the start
                // of this unused row.
                print("\n\t%-15s\t", "");
                any = true;
            }
        if (any)
            print("\r");
        else
            print("|\t\t\t|\t\t\t|\t\t|");
        print("\n");
    }
}

ZV_status ZVU_STADump(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    enum { CHIP, HELP, SHORT_HELP, ITEMS };
    ZVU_parse_item items[ITEMS] = {
        item(ZVU_ITEM_VALUES, "-zv_no", 1, ZVU_VALUE_DECIMAL, true),
        item(ZVU_ITEM_FLAG, "-help"),
        item(ZVU_ITEM_FLAG, "-sh"),
    };
    ZV_status status = ZV_OK;
    if (!parsed(sta_dump_cmd, items, ITEMS, argc, argv, "ERROR: Parsing Failed", &status))
        return status;
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    // Chip 0 is taken both without "-zv_no" and when the option comes without a number.
    const ZV_U32 chip = items[CHIP].present && items[CHIP].optional_given ? items[CHIP].values[0].value : 0;
    // Also catches a system with no chips, since then the default 0 is not below the count.
    if (chip >= chips) {
        print("ERROR: Invalid Zelvane Number!");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    }
    ZVU_aa_info &record = aa_record;
    // The full fill runs once; the loop below repeats only the two utilisation operations on the
    // same record.
    if (ZVU_AA(chip, 0, ZVU_AA_FILL, &record) != ZV_OK) {
        print("ERROR: Did Not Managed To Map The Serials !");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    }
    for (auto &row : figures.min)
        std::fill(std::begin(row), std::end(row), 640u);
    std::memset(figures.max, 0, sizeof figures.max);
    std::memset(figures.sum, 0, sizeof figures.sum);
    figures.refreshes = 0;

    /* The application's own SIGINT action comes back when the command ends,
       whichever way it ends. */
    SavedInterrupt saved;
    struct sigaction ours {};
    ours.sa_handler = ex_program;
    sigemptyset(&ours.sa_mask);
    // Cleared before the handler goes in: clearing it afterwards could lose a Ctrl-C that arrives
    // in between.
    stop_util = 0;
    saved.saved = sigaction(SIGINT, &ours, &saved.action) == 0;
    // A destructor does the restoring so that the error returns inside the loop are covered as
    // well as the normal end.
    struct Restore {
        SavedInterrupt &s;
        ~Restore()
        {
            if (s.saved)
                sigaction(SIGINT, &s.action, nullptr);
            stop_util = 0;
        }
    } restore{saved};

    for (;;) {
        // Counted before the figures are worked out, so the division for the average never has a
        // zero divisor.
        figures.refreshes++;
        if (ZVU_AA(chip, 0, ZVU_AA_ZELHIVE_UTIL, &record) != ZV_OK) {
            print("ERROR: Did Not Managed To Get Zelhive Utilization !");
            return ZVI_ERROR(ZV_ERR_ZELTOOLS);
        }
        if (ZVU_AA(chip, 0, ZVU_AA_AGENTS_UTIL, &record) != ZV_OK) {
            print("ERROR: Did Not Managed To Get Serial Utilization !");
            return ZVI_ERROR(ZV_ERR_ZELTOOLS);
        }
        print("\n\n\n");
        if (chips >= 2)
            print("Zelvane%d:\n", static_cast<int>(chip));
        const ZV_U8 *zh = record.zh_trs;
        print("TRS Serial allocations: TRS ZH1: %s%2d%s TRS ZH2: %s%2d%s TRS ZH3: %s%2d%s TRS ZH4: %s%2d%s\n",
              count_colour(zh[0]), zh[0], kNormal, count_colour(zh[1]), zh[1], kNormal, count_colour(zh[2]), zh[2],
              kNormal, count_colour(zh[3]), zh[3], kNormal);
        print("     \n\t\t\tcurr \tavg \tmin \tmax\n");
        print("     \t\t\t===========================\n");
        ZV_U32 rows = 0;
        for (ZV_U32 g = 0; g < ZVU_AA_GROUPS; g++)
            for (ZV_U32 n = 0; n < ZVU_AA_AGENTS; n++) {
                const ZVU_agent_info &agent = record.groups[g].agents[n];
                if (!agent.enabled)
                    continue;
                // Tenths give one decimal in integer arithmetic: samples of 3 and 4 TRSs sum to
                // 70, and 70 / 2 = 35 prints as "3.5". Minimum and maximum are whole TRSs and
                // print without a decimal.
                const ZV_U32 current = 10u * agent.current_trs;
                figures.sum[g][n] += current;
                const ZV_U32 average = figures.sum[g][n] / figures.refreshes;
                figures.max[g][n] = std::max(figures.max[g][n], current);
                figures.min[g][n] = std::min(figures.min[g][n], current);
                print("[%-15s - %2d] ", record.groups[g].name, static_cast<int>(n));
                print("\t%s%2d%s \t%2d.%1d \t%2d \t%2d\n", kGreen, static_cast<int>(current / 10), kNormal,
                      static_cast<int>(average / 10), static_cast<int>(average % 10),
                      static_cast<int>(figures.min[g][n] / 10), static_cast<int>(figures.max[g][n] / 10));
                rows++;
            }
        // Tested after drawing and before the cursor moves back up, so the last screen stays
        // visible and later output starts below it.
        if (stop_util) {
            stop_util = 0;
            zvl_os->usleep(kRefreshUs);
            return ZV_OK;
        }
        for (ZV_U32 i = 0; i < 8 + rows; i++)
            print("%s", kLineUp);
        zvl_os->usleep(kRefreshUs);
    }
}

ZV_status ZVU_HwSADump(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    enum { HELP, SHORT_HELP, ITEMS };
    ZVU_parse_item items[ITEMS] = {item(ZVU_ITEM_FLAG, "-help"), item(ZVU_ITEM_FLAG, "-sh")};
    ZV_status status = ZV_OK;
    if (!parsed(sa_dump_cmd, items, ITEMS, argc, argv, "ERROR: Parsing Failed", &status))
        return status;
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    ZVU_aa_info &record = aa_record;
    // Indexed by the ZVU_AA operation number, so the texts must stay in the order of the
    // operations, which start at ZVU_AA_FILL.
    static const char *const kFailures[] = {"ERROR: Did Not Managed To Map The Serials !",
                                            "ERROR: Did Not Managed To Get Zelhive Utilization !",
                                            "ERROR: Did Not Managed To Get Serial Utilization !"};
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        print("\n");
        if (chips > 1)
            print("Zelvane%d:\n", static_cast<int>(chip));
        // The fill comes first, then the two utilisation operations. A failure ends the whole
        // command: chips already printed stay on screen and later ones are not tried.
        for (ZV_U32 kind = ZVU_AA_FILL; kind <= ZVU_AA_AGENTS_UTIL; kind++)
            if (ZVU_AA(chip, 0, kind, &record) != ZV_OK) {
                print("%s", kFailures[kind]);
                return ZVI_ERROR(ZV_ERR_ZELTOOLS);
            }
        const ZV_U8 *zh = record.zh_trs;
        print("TRS Agent allocations: Max TRS ZH1: %2d Max TRS ZH2: %2d Max TRS ZH3: %2d Max TRS ZH4: %2d\n", zh[0],
              zh[1], zh[2], zh[3]);
        print("\n");
        for (const ZVU_agent_group_info &g : record.groups)
            for (ZV_U32 n = 0; n < ZVU_AA_AGENTS; n++)
                if (g.agents[n].enabled) {
                    print("[%-15s - %2d] ", g.name, static_cast<int>(n));
                    print("\t%2d\n", g.agents[n].current_trs);
                }
        print("\n");
    }
    return ZV_OK;
}

ZV_status ZVU_HwStl(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    enum { HELP, SHORT_HELP, ITEMS };
    ZVU_parse_item items[ITEMS] = {item(ZVU_ITEM_FLAG, "-help"), item(ZVU_ITEM_FLAG, "-sh")};
    ZV_status status = ZV_OK;
    if (!parsed(stl_cmd, items, ITEMS, argc, argv, "\nERROR: Parsing Failed\n", &status))
        return status;
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        if (chips > 1)
            print("Zelvane%d: \n", static_cast<int>(chip));
        // Only the fill is needed, as the tables show limits and mappings rather than current
        // counts.
        if (ZVU_AA(chip, 0, ZVU_AA_FILL, &aa_record) != ZV_OK) {
            print("ERROR: Did Not Managed To Map The Serials !");
            return ZVI_ERROR(ZV_ERR_ZELTOOLS);
        }
        // Reads the register from the chip itself, unlike the four printers below, which work from
        // the record.
        ZVUI_PrintGMRRegister(chip);
        /* Each printer works on its own copy of the chip's record. */
        for (void (*printer)(const ZVU_aa_info *) : {ZVUI_PrintAgentsGroupInfo, ZVUI_PrintAgentsInfo,
                                                     ZVUI_PrintRegularSerialInfo, ZVUI_PrintCFUSerialInfo}) {
            print_copy = aa_record;
            printer(&print_copy);
        }
    }
    return ZV_OK;
}

} // extern "C"
