/*
 * The zeltools shell: a command line split into words and dispatched to one
 * of the 26 command handlers, under the four signals that may end a command.
 *
 * What holds:
 *  1. A line is refused whole, with a message, when it is over its limits
 *     (ZVU_ZeltoolsCall: 127 characters, 9 words after the command word, 49
 *     characters a word; ZVUI_RunVXW: 511 characters, 49 characters a word);
 *     no word is copied past its buffer or cut.
 *  2. ZcuMain installs signal_handler for SIGINT, SIGALRM, SIGSEGV and SIGBUS
 *     with sigaction, keeping the actions they had, and puts those back on
 *     every return. While it is in place, a caught signal jumps back to the
 *     ZcuMain that installed it (siglongjmp: the signal mask comes back too),
 *     which prints the signal's line and ends the process with the signal's
 *     number. Outside that span (a signal between the install and the jump
 *     point, or after the jump point is dropped) the signal goes to the
 *     action that was there before: no jump ever lands in a finished frame.
 *  3. ZVUI_RunVXW frees every word block it took when the command returns; a
 *     block it cannot have ends the call with ZV_ERR_ZELTOOLS_INTERNAL,
 *     freeing those taken.
 *
 * A ZcuMain run inside a command (a nested shell) keeps its own jump point
 * and actions and gives the outer ones back when it returns.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_shell"
#include "zeltools/zelvane3/zvu_shell.h"

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/zvi_status.h"
#include "zdrv_firmware.h"
#include "zvi_build_date.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zv_errors.h"

namespace zvu {

const Command commands[kCommands] = {
    {"dmap", ZVU_Dmap, &dmap_cmd},
    {"bmap", ZVU_BusMap, &bus_map_cmd},
    {"hbm", ZVU_BusMonitorDump, &hbm_cmd},
    {"core", ZVU_CoreDump, &core_cmd},
    {"zfc", ZVU_ZmmFifoCheck, &fifo_cmd},
    {"map", ZVU_Map, &map_cmd},
    {"mc", ZVU_Mc, &mc_cmd},
    {"md", ZVU_Md, &md_cmd},
    {"mf", ZVU_Mf, &mf_cmd},
    {"mm", ZVU_Mm, &mm_cmd},
    {"trsu", ZVU_STADump, &sta_dump_cmd},
    {"trsa", ZVU_HwSADump, &sa_dump_cmd},
    {"smap", ZVU_HwStl, &stl_cmd},
    {"tab", ZVU_TARegs, &ta_cmd},
    {"taom", ZVU_OrdMonReg, &ord_cmd},
    {"ver", ZVU_ZVer, &zver_cmd},
    {"taot", ZVU_TAOrder, &ta_order_cmd},
    {"tast", ZVU_TRSStat, &trs_stat_cmd},
    {"tb", ZVU_TraceBuffer, &tb_cmd},
    {"trs", ZVU_TRSDump, &trs_cmd},
    {"zcu", ZVU_Util, &util_cmd},
    {"fmum", ZVUI_FmuErrCheck, &fmu_cmd},
    {"sysu", ZVU_BusesUtil, &bus_util_cmd},
    {"freq", ZVU_Freq, &freq_cmd},
    {"ecc", ZVU_EccDisplay, &ecc_cmd},
    {"pce", ZVU_PceShell, &pce_cmd},
};

} // namespace zvu

namespace {

constexpr ZV_U32 kLineMax = 127;     /* characters of a ZVU_ZeltoolsCall line */
constexpr ZV_U32 kWordsMax = 9;      /* words after the command word */
constexpr ZV_U32 kWordMax = ZVU_NAME_SIZE - 1;
constexpr ZV_U32 kVxwLineMax = 511;  /* characters of a ZVUI_RunVXW line */
constexpr ZV_U32 kVxwWordsMax = 16;

constexpr int kSignals[] = {SIGINT, SIGALRM, SIGSEGV, SIGBUS};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

/* The order of the command list: the table's, with "ver" after "zcu". */
constexpr const char *kListOrder[zvu::kCommands] = {"dmap", "bmap", "hbm", "core", "zfc", "map", "mc", "md", "mf",
                                                    "mm", "trsu", "trsa", "smap", "tab", "taom", "taot", "tast",
                                                    "tb", "trs", "zcu", "ver", "fmum", "sysu", "freq", "ecc", "pce"};

/* The jump point of the ZcuMain whose command runs, and the actions its
   install displaced (read by the handler, so kept where it can reach them). */
struct Frame {
    sigjmp_buf jump;
    struct sigaction saved[kSignalCount];
    Frame *outer;
};
Frame *volatile current = nullptr;
volatile sig_atomic_t armed = 0;

std::size_t index_of(int sig)
{
    for (std::size_t i = 0; i < kSignalCount; i++)
        if (kSignals[i] == sig)
            return i;
    return 0;
}

const char *message_of(int sig)
{
    switch (sig) {
    case SIGINT:
        return "\n\n\n\nInterrupted (%d)\n";
    case SIGALRM:
        return "\n\n\n\nAlarmed (%d)\n";
    case SIGSEGV:
        return "\n\n\n\nSegmentation Fault (%d)\n";
    default:
        return "\n\n\n\nBus Error(%d)\n";
    }
}

const zvu::Command *find(const char *word)
{
    for (const zvu::Command &c : zvu::commands)
        if (std::strcmp(c.word, word) == 0)
            return &c;
    return nullptr;
}

void print_list()
{
    /* Builds are reproducible: like the driver's identity, the list records no build date. */
    zvu::print("ZelTools Build Number -  %d\tCompilation date: %s\n", static_cast<int>(ZV_DRIVER_BUILD), ZVI_BUILD_DATE);
    zvu::print("Options:\n\t");
    for (std::size_t i = 0; i < zvu::kCommands; i++) {
        const zvu::Command *c = find(kListOrder[i]);
        char word[ZVU_NAME_SIZE];
        char sh[] = "-sh";
        std::snprintf(word, sizeof word, "%s", c->word);
        char *argv[] = {word, sh};
        (void)c->handler(2, argv);
        if (i + 1 < zvu::kCommands)
            zvu::print("\t");
    }
    zvu::print("\thelp        -  display this menu\n");
}

void install(Frame &frame)
{
    frame.outer = current;
    struct sigaction sa{};
    sa.sa_handler = signal_handler;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; i++)
        sigaction(kSignals[i], &sa, &frame.saved[i]);
    current = &frame;
    armed = 1;
}

void restore(Frame &frame)
{
    armed = 0;
    for (std::size_t i = 0; i < kSignalCount; i++)
        sigaction(kSignals[i], &frame.saved[i], nullptr);
    current = frame.outer;
    armed = current != nullptr ? 1 : 0;
}

ZV_status dispatch(ZV_U32 argc, char **argv)
{
    const char *word = argv[1];
    if (const zvu::Command *c = find(word)) {
        const ZV_status s = c->handler(argc - 1, argv + 1);
        zvu::print("\n");
        return s;
    }
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-help") == 0 || std::strcmp(word, "-h") == 0) {
        print_list();
        return ZV_OK;
    }
    zvu::print("%s is not a valid argument.\n", word);
    zvu::print("Try zeltools '--help' for more information\n");
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
}

#ifdef ZDRV_TEST_HOOKS
ZV_U32 vxw_fail_after = 0xFFFFFFFFu; /* blocks still granted before a refusal */
#endif

void *word_block(std::size_t size)
{
#ifdef ZDRV_TEST_HOOKS
    if (vxw_fail_after == 0)
        return nullptr;
    if (vxw_fail_after != 0xFFFFFFFFu)
        vxw_fail_after--;
#endif
    return ZVI_dirty_malloc(size);
}

} // namespace

extern "C" {

void signal_handler(int sig)
{
    Frame *frame = current;
    if (armed && frame != nullptr)
        siglongjmp(frame->jump, sig);
    /* Outside a command: the action that was in place before takes it, once
       this handler returns (the signal is blocked until then). */
    if (frame != nullptr)
        sigaction(sig, &frame->saved[index_of(sig)], nullptr);
    else
        std::signal(sig, SIG_DFL);
    std::raise(sig);
}

ZV_status ZcuMain(ZV_U32 argc, char **argv)
{
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
        zvu::print("zeltools must get an argument.\n");
        zvu::print("Try `zeltools --help' for more information.\n\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    Frame frame;
    const int sig = sigsetjmp(frame.jump, 1);
    if (sig != 0) {
        restore(frame);
        zvu::print(message_of(sig), sig);
        std::exit(sig);
    }
    install(frame);
    const ZV_status s = dispatch(argc, argv);
    restore(frame);
    return s;
}

ZV_status ZVU_ZeltoolsCall(const char *line)
{
    if (line == nullptr)
        line = "";
    const std::size_t length = std::strlen(line);
    if (length > kLineMax) {
        zvu::print("\nERROR: Command Line Too Long, At Most %u Characters !\n", kLineMax);
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    }
    char words[kWordsMax + 1][ZVU_NAME_SIZE];
    char program[] = "zeltools";
    char *argv[kWordsMax + 2] = {program};
    ZV_U32 argc = 1;
    for (const char *p = line; *p != '\0';) {
        if (*p == ' ') {
            p++;
            continue;
        }
        const std::size_t n = std::strcspn(p, " ");
        if (argc > kWordsMax + 1) {
            zvu::print("\nERROR: Too Many Arguments, At Most %u After The Command !\n", kWordsMax);
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
        }
        if (n > kWordMax) {
            zvu::print("\nERROR: Argument <%.*s> Too Long, At Most %u Characters !\n", static_cast<int>(n), p,
                       kWordMax);
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
        }
        char *w = words[argc - 1];
        std::memcpy(w, p, n);
        w[n] = '\0';
        argv[argc++] = w;
        p += n;
    }
    return ZcuMain(argc, argv);
}

ZV_status ZVUI_RunVXW(const char *line)
{
    if (line == nullptr)
        line = "";
    const std::size_t length = std::strlen(line);
    if (length > kVxwLineMax) {
        zvu::print("\nERROR: Command Line Too Long, At Most %u Characters !\n", kVxwLineMax);
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    }
    char *table[kVxwWordsMax] = {};
    ZV_U32 count = 0;
    auto release = [&] {
        for (ZV_U32 i = 0; i < count; i++)
            std::free(table[i]);
    };
    static constexpr const char *kSeparators = " \"'{";
    for (const char *p = line; *p != '\0' && count < kVxwWordsMax;) {
        if (std::strchr(kSeparators, *p) != nullptr) {
            p++;
            continue;
        }
        const std::size_t n = std::strcspn(p, kSeparators);
        /* A command keeps at most 49 characters of a word: a longer one would
           reach it cut (another address, another file name), so the line is
           refused as the shell call refuses it. */
        if (n > kWordMax) {
            zvu::print("\nERROR: Argument <%.*s> Too Long, At Most %u Characters !\n", static_cast<int>(n), p,
                       kWordMax);
            release();
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
        }
        char *w = static_cast<char *>(word_block(n + 1));
        if (w == nullptr) {
            release();
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INTERNAL);
        }
        std::memcpy(w, p, n);
        w[n] = '\0';
        table[count++] = w;
        p += n;
    }
    const ZV_status s = ZcuMain(count, table);
    release();
    return s;
}

ZV_status ZVUI_RunZelMon(const char *line) { return ZVUI_RunVXW(line); }

#ifdef ZDRV_TEST_HOOKS
void ZVUI_RunVxwTestFailAfter(ZV_U32 successes) { vxw_fail_after = successes; }
void ZVUI_RunVxwTestFailReset(void) { vxw_fail_after = 0xFFFFFFFFu; }
#endif

} // extern "C"
