// lumoctl against the simulated monitor: mailbox bytes, control requests, messages, exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "lumo_test_elf.h"
#include "lumoctl.h"
#include "zsim_lumo.h"
#include "zsim_os.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Not zero, so a zero word written by a command can be told from a byte that was left alone.
constexpr unsigned char fill = 0xA5;  // what the management window holds before each run
const char *const supported =
    "lumo management: Supported commands - lumoping, lumord, lumorm, lumold, lumogo and lumokill\n";
// Ends the standard output of a command that was started and failed. Usage errors and start-up
// failures are expected without it.
const char *const failed = "lumo management: operation failed\n";

// The terminating zero is part of what a command writes. The rest of a 256-byte slot is not, so
// expect_window wants the fill there.
Bytes str(const std::string &s)
{
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

/* A write expected in the mailbox: byte offset from the mailbox start, bytes. */
struct Put {
    unsigned at;
    Bytes bytes;
};

struct CtlRun {
    // The raw result of lumoctl_run, before lumoctl_exit_status maps it: -1 here becomes exit
    // status 255.
    int result;
    std::string out;  // standard output
    std::string err;  // standard error
};

// `args` is taken by value because the argument vector points into these strings and needs them
// writable and alive during the run.
CtlRun run_ctl(std::vector<std::string> args)
{
    // The program name goes in before any pointer is taken; a later insert could move the strings
    // and leave the pointers dangling.
    args.insert(args.begin(), "lumoctl");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    // The null entry closes the vector as for a real main, and is not counted in the argument
    // count passed below.
    argv.push_back(nullptr);
    char *buf = nullptr, *err_buf = nullptr;
    std::size_t len = 0, err_len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    std::FILE *err = open_memstream(&err_buf, &err_len);
    int r = lumo::lumoctl_run(static_cast<int>(args.size()), argv.data(), out, err);
    // open_memstream settles the buffer pointer and length only on a flush or close, so both
    // streams are closed before the text is copied. The buffers then belong to the caller and are
    // freed.
    std::fclose(out);
    std::fclose(err);
    CtlRun run{r, std::string(buf, len), std::string(err_buf, err_len)};
    std::free(buf);
    std::free(err_buf);
    return run;
}

// Runs lumoctl against a simulated monitor and compares the whole management window with a
// snapshot taken before the run. Tests with several cases call SetUp again between them to refill
// the window, renew the snapshot and reset the counters. That does not empty the simulator's logs;
// sim.reset() is called where a case needs a fresh simulator.
class LumoctlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto w = sim.memory(2);
        std::fill(w.begin(), w.end(), fill);
        sim.set_busy(false);
        // Taken after set_busy, so anything that call leaves in the window belongs to the starting
        // state and not to the run.
        before.assign(w.begin(), w.end());
        zsim::os_reset_counters();
    }

    // The knobs are set through free functions and not on `sim`, so a forced open failure could
    // otherwise reach the next test.
    void TearDown() override { zsim::os_clear_knobs(); }

    // Every run through here is also checked for leaks, including those that fail halfway through
    // start-up.
    CtlRun ctl(std::vector<std::string> args)
    {
        CtlRun r = run_ctl(std::move(args));
        EXPECT_EQ(sim.open_descriptors(), 0u) << "a node was left open";
        EXPECT_EQ(sim.live_mappings(), 0u) << "a window was left mapped";
        return r;
    }

    /* The management window must equal its state before the run plus `puts`, byte for byte. */
    void expect_window(const std::vector<Put> &puts)
    {
        // Puts are laid over the snapshot in order, so every byte not named by one must be
        // unchanged. Their offsets are not checked and must lie inside the window.
        Bytes want = before;
        const unsigned mb = sim.mailbox_offset();
        for (const Put &p : puts)
            std::copy(p.bytes.begin(), p.bytes.end(), want.begin() + mb + p.at);
        auto got = sim.memory(2);
        for (std::size_t i = 0; i < want.size(); ++i)
            if (got[i] != want[i]) {
                // The index is made signed before the mailbox offset is taken off, so that a stray
                // write ahead of the mailbox can show as a negative position.
                ADD_FAILURE() << "window byte " << i << " (mailbox byte " << static_cast<long>(i) - mb
                              << ") is 0x" << std::hex << int(got[i]) << ", expected 0x" << int(want[i]);
                // One report is enough; a misplaced word slot would otherwise give hundreds.
                return;
            }
    }

    zsim::LumoSim sim;
    // A test that changes the window itself after SetUp must take this snapshot again, as
    // BusyMonitorIsNeverWritten does.
    Bytes before;
};

TEST_F(LumoctlTest, UsageErrorsExitOneAndTouchNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;  // exact, or a part of it when `part`
        bool part = false;
    };
    // The limit of 15 words includes the command: lumord with 15 arguments makes 16 and is
    // refused. A word may have 255 characters, since its 256-byte slot also holds the terminator.
    const std::vector<Case> cases = {
        {{}, std::string("lumo management: no command passed \n") + supported},
        {{"lumopong"}, std::string("lumo management: unknown command lumopong.\n") + supported},
        {{"LUMOPING"}, std::string("lumo management: unknown command LUMOPING.\n") + supported},
        {{"lumoping2"}, std::string("lumo management: unknown command lumoping2.\n") + supported},
        {{"lumord", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"},
         "lumo management: too many arguments: 16 words, at most 15 fit the mailbox\n"},
        {{"lumorm", std::string(256, 'x')}, "lumo management: argument 1 is longer than 255 characters\n"},
        {{"lumogo", std::string(256, '1')}, "lumo management: argument 1 is longer than 255 characters\n"},
        {{"--nodes"}, "lumo management: --nodes needs a path prefix\n"},
        {{"--nodes="}, "lumo management: --nodes needs a path prefix\n"},
        {{"--bogus", "lumoping"}, std::string("lumo management: unknown command --bogus.\n") + supported},
        {{"-x", "lumoping"}, std::string("lumo management: unknown command -x.\n") + supported},
        {{"-x"}, std::string("lumo management: unknown command -x.\n") + supported},
    };
    for (const Case &c : cases) {
        // The case without arguments has no first element to name.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        CtlRun r = ctl(c.args);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(lumo::lumoctl_exit_status(r.result), 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(zsim::os_open_count(), 0u) << "usage errors open no node";
        // An empty list demands that the whole window is as it was.
        expect_window({});
    }
}

TEST_F(LumoctlTest, HelpExitsZero)
{
    // Help is also honoured after another option and ahead of a command word, which is then not
    // run.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--nodes", "/tmp/x", "--help"}, {"--help", "lumoping"}}) {
        SCOPED_TRACE(args[0]);
        CtlRun r = ctl(args);
        EXPECT_EQ(r.result, 0);
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        EXPECT_EQ(r.out.rfind("Usage: lumoctl", 0), 0u);
        EXPECT_NE(r.out.find("lumokill"), std::string::npos);
        EXPECT_EQ(zsim::os_open_count(), 0u);
    }
}

/* Options end at the command word: what follows is the command's, even when it looks like an option. */
TEST_F(LumoctlTest, WordsAfterTheCommandAreItsOwn)
{
    // As an option, the trailing --nodes without a value would be a usage error; here it must
    // reach the monitor as a plain word.
    CtlRun r = ctl({"lumord", "--help", "--nodes"});
    EXPECT_EQ(r.result, 0) << r.out;
    // Has to stop the test on failure, because back() may not be called on an empty log.
    ASSERT_EQ(sim.commands().size(), 1u);
    EXPECT_EQ(sim.commands().back().args, (std::vector<std::string>{"lumord", "--help", "--nodes"}));
}

/* Every command's mailbox contents, byte for byte, and what the monitor reads back from them. */
TEST_F(LumoctlTest, GoldenMailboxPerCommand)
{
    const std::string long_word(255, 'w');
    // The command, 13 short words and the long one make the 15 that fit.
    std::vector<std::string> fifteen = {"lumord"};
    for (int i = 1; i < 14; ++i)
        fifteen.push_back("a" + std::to_string(i));
    fifteen.push_back(long_word);  // the last slot, filled up to the value word

    struct Case {
        std::vector<std::string> args;
        std::string out;
        // Expected sleep in microseconds. Zero also marks the commands that return without waiting
        // for an answer.
        std::uint64_t slept;
        std::vector<Put> puts;
    };
    // `pend` is what stays in the words at 3916 and 3920 until the monitor answers, so it is
    // expected after the commands that do not wait.
    const Bytes zero = {0, 0, 0, 0}, pend = {0xDE, 0xAD, 0xBE, 0xEF};
    // Numbers are big-endian: the command code at 0, the word count at 4. Word slots start at 72
    // and are 256 bytes apart, so the second is at 328 and the third at 584. The count includes
    // the command word, except that lumoping sends no words at all and a count of 0.
    const std::vector<Case> cases = {
        {{"lumoping"}, "Lumo is ready...\n", 500000,
         {{0, {0, 0, 0, 1}}, {4, zero}, {3912, zero}, {3916, zero}, {3920, {0x4C, 0x55, 0x4D, 0x4F}}}},
        {{"lumord", "a", "bc"}, "", 500000,
         {{0, {0, 0, 0, 2}}, {4, {0, 0, 0, 3}}, {72, str("lumord")}, {328, str("a")}, {584, str("bc")},
          {3912, zero}, {3916, zero}, {3920, zero}}},
        {{"lumorm", "x"}, "", 0,
         {{0, {0, 0, 0, 3}}, {4, {0, 0, 0, 2}}, {72, str("lumorm")}, {328, str("x")}, {3912, zero}, {3916, pend},
          {3920, pend}}},
        {{"lumogo", "0x30000100"}, "", 0,
         {{0, {0, 0, 0, 4}}, {4, {0, 0, 0, 2}}, {72, str("lumogo")}, {328, str("0x30000100")}, {3912, zero},
          {3916, pend}, {3920, pend}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        SetUp();
        // SetUp leaves the command log alone, so the new entry is found by comparing with the
        // length before the run.
        const std::size_t logged = sim.commands().size();
        CtlRun r = ctl(c.args);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(zsim::os_slept_us(), c.slept);
        expect_window(c.puts);
        if (c.slept == 0)
            sim.step();  // commands sent without waiting: let the monitor take it now
        ASSERT_EQ(sim.commands().size(), logged + 1);
        const auto &seen = sim.commands().back();
        EXPECT_EQ(seen.value, 0u);
        // lumoping is identified by its code alone, so the monitor must see no words, not even the
        // command's name.
        if (c.args[0] == "lumoping")
            EXPECT_TRUE(seen.args.empty());
        else
            EXPECT_EQ(seen.args, c.args);
    }

    // Fifteen words, the last of 255 characters: the slots end exactly at the value word.
    SetUp();
    CtlRun r = ctl(fifteen);
    EXPECT_EQ(r.result, 0) << r.out;
    // The last slot starts at 72 + 14 * 256 = 3656 and ends at 3912, where the value word begins.
    // A terminator written one byte too far would damage that word.
    std::vector<Put> puts = {{0, {0, 0, 0, 2}}, {4, {0, 0, 0, 15}}, {3912, zero}, {3916, zero}, {3920, zero}};
    for (unsigned i = 0; i < fifteen.size(); ++i)
        puts.push_back({72 + 256 * i, str(fifteen[i])});
    expect_window(puts);
    EXPECT_EQ(sim.commands().back().args, fifteen);
}

TEST_F(LumoctlTest, BusyMonitorIsNeverWritten)
{
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"lumoping"}, {"lumord", "a"}, {"lumorm", "a"}, {"lumogo", "0x30000100"}}) {
        SCOPED_TRACE(args[0]);
        SetUp();
        // This changes the window after SetUp has taken its snapshot, which is why `before` is
        // assigned again below.
        sim.set_mailbox_word(0, 3);  // the command the monitor is executing
        sim.set_busy(true);
        auto w = sim.memory(2);
        before.assign(w.begin(), w.end());
        CtlRun r = ctl(args);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(lumo::lumoctl_exit_status(r.result), 255);
        EXPECT_EQ(r.out, std::string("lumo management: Lumo is busy. last command sent was 0x00000003\n") + failed);
        // The old command word must survive as well, since the monitor is still working on it.
        expect_window({});
        // A busy monitor is reported at once, without waiting for it to finish.
        EXPECT_EQ(zsim::os_slept_us(), 0u);
    }
}

TEST_F(LumoctlTest, LumopingAnswers)
{
    struct Case {
        const char *name;
        zsim::LumoSim::Answer mode;
        std::uint64_t delay;
        // Status word first, then value word. When empty, the simulator's own reply is used.
        std::optional<std::pair<std::uint32_t, std::uint32_t>> reply;
        int result;
        std::string out;
    };
    // The wait includes its last moment: an answer after 500000 microseconds counts, one after
    // 500001 does not. A late or missing answer leaves the pending pattern, reported as status
    // 0xdeadbeef. With status 0 but the wrong value, only the general failure line is printed.
    const std::vector<Case> cases = {
        {"answers at 500 ms", zsim::LumoSim::Answer::after_delay, 500000, {}, 0, "Lumo is ready...\n"},
        {"answers too late", zsim::LumoSim::Answer::after_delay, 500001, {}, -1,
         std::string("Lumo reported unknown status 0xdeadbeef\n") + failed},
        {"silent", zsim::LumoSim::Answer::never, 0, {}, -1,
         std::string("Lumo reported unknown status 0xdeadbeef\n") + failed},
        {"error status", zsim::LumoSim::Answer::now, 0, std::pair{7u, 0x4C554D4Fu}, -1,
         std::string("Lumo reported unknown status 0x00000007\n") + failed},
        {"not ready", zsim::LumoSim::Answer::now, 0, std::pair{0u, 0x12345678u}, -1, failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reset starts the case without the previous answer mode and reply. SetUp follows it,
        // so the fill and the snapshot describe the window the run begins with.
        sim.reset();
        SetUp();
        sim.answer(c.mode, c.delay);
        if (c.reply)
            sim.set_reply(c.reply->first, c.reply->second);
        CtlRun r = ctl({"lumoping"});
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(LumoctlTest, LumordReportsTheMonitorsStatus)
{
    struct Case {
        const char *name;
        // When set, the monitor never answers and `status` is not used.
        bool silent;
        std::uint32_t status;
        int exit_status;
        std::string out;
    };
    // Unlike lumoping, lumord passes the monitor's status on as its result. 5 exits as 5, while
    // 0x100 has a zero low byte and must become 255. Without an answer the pending 0xDEADBEEF
    // gives its low byte, 0xEF.
    const std::vector<Case> cases = {
        {"success", false, 0, 0, ""},
        {"status 5", false, 5, 5, std::string("Lumo reported error\n") + failed},
        {"status 0x100 never exits 0", false, 0x100, 255, std::string("Lumo reported error\n") + failed},
        {"silent", true, 0, 0xEF, std::string("Lumo reported error\n") + failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.reset();
        SetUp();
        if (c.silent)
            sim.answer(zsim::LumoSim::Answer::never);
        else
            sim.set_reply(c.status, 0);
        CtlRun r = ctl({"lumord", "status"});
        EXPECT_EQ(lumo::lumoctl_exit_status(r.result), c.exit_status);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(LumoctlTest, LumogoWithoutAddressSendsNothing)
{
    // Exactly one address is required, so too many arguments get the same message as none.
    for (const auto &args : std::vector<std::vector<std::string>>{{"lumogo"}, {"lumogo", "0x1", "0x2"}}) {
        SCOPED_TRACE(args.size());
        CtlRun r = ctl(args);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.out, std::string("lumo management: no start address to launch application\n") + failed);
        expect_window({});
    }
}

TEST_F(LumoctlTest, LumokillWritesTheStopWordThenAsksTheDriver)
{
    CtlRun r = ctl({"lumokill"});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sim.kills(), 1u);
    // The simulator notes the stop word at the moment of the request. That proves the order: a
    // word written after the request would not be 16 here, though the window afterwards would look
    // the same.
    EXPECT_EQ(sim.stop_word_at_kill(), 16u);
    expect_window({{3924, {0, 0, 0, 16}}});  // the command word is not used

    // Fills the window again for the failing run; the kill count carries on from the first.
    SetUp();
    sim.fail_request(3, EIO);
    r = ctl({"lumokill"});
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, std::string("ioctl failed: IOCTL_KILL_LUMO\n") + failed);
    // Still one, because the refused request must not count as a kill.
    EXPECT_EQ(sim.kills(), 1u);
}

TEST_F(LumoctlTest, StartUpFailures)
{
    struct Case {
        const char *name;
        // Called after SetUp, just before the run, to break one step of start-up.
        std::function<void()> knob;
        std::string out;
    };
    // The mailbox needs 3940 bytes of the 8192-byte window. At 0x10A0 it would end at 4256 + 3940
    // = 8196, four bytes too far. At 0x1002 it would fit, so only its alignment is at fault. A
    // zero page mask leaves the whole address as the offset.
    const std::vector<Case> cases = {
        {"management node missing", [&] { zsim::os_fail_open(sim.path(2), ENOENT); },
         "lumo management: failed to open /dev/zv_lumo2\n"},
        {"second node missing", [&] { zsim::os_fail_open(sim.path(3), ENOENT); },
         "lumo management: failed to open /dev/zv_lumo3\n"},
        {"information request fails", [&] { sim.fail_request(1, EIO); }, "ioctl failed"},
        {"management window fails", [&] { sim.fail_map(2, true); }, "mmap failed"},
        {"second window fails", [&] { sim.fail_map(3, true); }, "mmap failed"},
        {"mailbox past the window", [&] { sim.info.mailbox_addr = 0x1FC010A0; },
         "lumo management: mailbox at offset 0x000010a0 lies outside the management window\n"},
        {"mailbox unaligned", [&] { sim.info.mailbox_addr = 0x1FC01002; },
         "lumo management: mailbox at offset 0x00001002 lies outside the management window\n"},
        {"mailbox far outside", [&] { sim.info.page_mask = 0; },
         "lumo management: mailbox at offset 0x1fc01000 lies outside the management window\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases change `sim.info` and others the knobs, so both are restored before the next
        // failure is set up.
        sim.reset();
        zsim::os_clear_knobs();
        SetUp();
        c.knob();
        CtlRun r = ctl({"lumoping"});
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(lumo::lumoctl_exit_status(r.result), 255);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(sim.commands().empty());
        expect_window({});
    }
}

TEST_F(LumoctlTest, MailboxAtTheEndOfTheWindow)
{
    // Moved before SetUp, so that clearing the busy state and taking the snapshot already work
    // with the new position.
    sim.info.mailbox_addr = 0x1FC0109C;  // 4252 + 3940 = 8192
    SetUp();
    CtlRun r = ctl({"lumoping"});
    EXPECT_EQ(r.result, 0) << r.out;
    expect_window({{0, {0, 0, 0, 1}}, {4, {0, 0, 0, 0}}, {3912, {0, 0, 0, 0}}, {3916, {0, 0, 0, 0}},
                   {3920, {0x4C, 0x55, 0x4D, 0x4F}}});
}

TEST(LumoctlNodes, NodesOptionChoosesThePaths)
{
    // A plain TEST with its own simulator, because the fixture's one sits at the default paths.
    zsim::LumoSim sim("/run/lumo-test/zv");
    CtlRun r = run_ctl({"--nodes", "/run/lumo-test/zv", "lumoping"});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "Lumo is ready...\n");
    // Both spellings, with a separate word and with an equals sign, must lead to the same nodes.
    r = run_ctl({"--nodes=/run/lumo-test/zv", "lumoping"});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "Lumo is ready...\n");
    r = run_ctl({"lumoping"});  // the default nodes are not the simulated ones
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, "lumo management: failed to open /dev/zv_lumo2\n");
}

/* A prefix that names ordinary files (not the driver's character devices)
   is refused at the node's open, before the first request: nothing is asked
   of them and no mailbox is written into them. */
TEST(LumoctlNodes, NodesThatAreNoCharacterDevicesAreRefused)
{
    zsim::LumoSim sim("/run/lumo-test/zv");
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name into it.
    char tmpl[] = "/tmp/lumo-nodes-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string prefix = std::string(tmpl) + "/zv";
    // As large as the management window, so the files cannot be refused for being too short. Being
    // all zero, they would show any word other than zero written to them.
    const std::vector<char> zeros(8 * 1024, 0);
    for (int n : {1, 2, 3}) {
        std::ofstream f(prefix + std::to_string(n), std::ios::binary);
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    zsim::os_reset_counters();
    CtlRun r = run_ctl({"--nodes", prefix, "lumoping"});
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, "lumo management: failed to open " + prefix + "2\n");
    EXPECT_EQ(r.err, "lumoctl: " + prefix + "2: not a character device\n");
    // The second check beside the file contents: a refusal that came only after a request would be
    // too late.
    EXPECT_EQ(zsim::os_ioctl_count(), 0u);
    for (int n : {1, 2, 3}) {
        std::ifstream f(prefix + std::to_string(n), std::ios::binary);
        // The extra parentheses keep this from being read as a function declaration.
        const std::vector<char> got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(zeros, got) << "node " << n << " written";
        // The directory must be empty before rmdir can remove it.
        std::remove((prefix + std::to_string(n)).c_str());
    }
    rmdir(tmpl);
    // The same command through the simulated nodes must work, so the refusal above is due to the
    // kind of file and not to the option.
    r = run_ctl({"--nodes", "/run/lumo-test/zv", "lumoping"});
    EXPECT_EQ(r.result, 0) << "the driver's nodes are character devices";
}

/* The operations below lumoctl_run, on the simulated mailbox directly. */
class LumoctlOpsTest : public LumoctlTest {
protected:
    lumo::Ctl ctl_on_sim(std::FILE *out)
    {
        // The mailbox points straight into the simulator's window, so the result must not be used
        // after `sim` is gone. No node is opened for it, hence the -1.
        return lumo::Ctl{lumo::Mailbox(sim.memory(2).data() + sim.mailbox_offset()), -1, out};
    }
};

TEST_F(LumoctlOpsTest, UnknownCodeAndRefusedWords)
{
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    lumo::Ctl c = ctl_on_sim(out);
    // The command line turns unknown names away earlier, so this branch is reached by calling the
    // operation directly.
    EXPECT_EQ(lumo::handle_cmd(c, 99, 0, nullptr), -1);

    std::vector<std::string> words(16, "w");
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    std::uint32_t last = 0;
    // The word limit is enforced here as well as in the command-line checks, before anything is
    // written to the mailbox.
    EXPECT_EQ(lumo::shell_trigger_lumo_cmd(c, 2, 16, argv.data(), 0, 0, &last), -1);
    std::fclose(out);
    EXPECT_EQ(std::string(buf, len), "lumo management: unknown command 99\n"
                                     "lumo management: too many arguments: 16 words, at most 15 fit the mailbox\n");
    std::free(buf);
    expect_window({});
}

TEST_F(LumoctlOpsTest, WaitForTheAnswerPollsWithABound)
{
    lumo::Ctl c = ctl_on_sim(stdout);
    sim.answer(zsim::LumoSim::Answer::after_delay, 3000);
    EXPECT_EQ(lumo::shell_trigger_lumo_cmd(c, 3, 0, nullptr, 0, lumo::wait_answer, nullptr), 0);
    // The sleep ends with the answer and not at the bound, which shows that the wait polls.
    EXPECT_EQ(zsim::os_slept_us(), 3000u);
    // Starts as 1, so that the 0 expected below must have been written by the call.
    std::uint32_t result = 1;
    EXPECT_EQ(lumo::shell_get_last_result_from_lumo(c, &result), 0u);
    EXPECT_EQ(result, 0u);

    sim.answer(zsim::LumoSim::Answer::never);
    // Otherwise the 3000 microseconds of the first wait would be added to the second.
    zsim::os_reset_counters();
    // Returns 0 although nothing answered: the return value says only that the command was sent.
    // Whether it was answered shows in the last result.
    EXPECT_EQ(lumo::shell_trigger_lumo_cmd(c, 3, 0, nullptr, 0, lumo::wait_answer, nullptr), 0);
    EXPECT_EQ(zsim::os_slept_us(), 500000u);
    // The 0 left by the first answer is gone, because sending a command puts the pending pattern
    // back.
    EXPECT_EQ(lumo::shell_get_last_result_from_lumo(c, &result), 0xDEADBEEFu);
}

TEST(LumoctlExit, ExitStatusNeverHidesAFailure)
{
    // The low byte is kept where it is not zero, so -1 gives 255 and 0xDEADBEEF gives 0xEF. 0x100
    // would be cut to 0 and look like success, so it becomes 255.
    const std::pair<int, int> cases[] = {{0, 0},       {1, 1},     {-1, 255},  {5, 5},
                                         {0x100, 255}, {0x1FF, 255}, {static_cast<int>(0xDEADBEEF), 0xEF}};
    for (auto [result, status] : cases)
        EXPECT_EQ(lumo::lumoctl_exit_status(result), status) << result;
}

/* ---- lumold ---------------------------------------------------------------- */

class LumoldTest : public LumoctlTest {
protected:
    void SetUp() override
    {
        LumoctlTest::SetUp();
        char tmpl[] = "/tmp/lumold-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }

    void TearDown() override
    {
        for (auto &f : files)
            std::remove(f.c_str());
        rmdir(dir.c_str());
        LumoctlTest::TearDown();
    }

    // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
    // when the path is returned. Writing a name twice replaces the file; the second removal then
    // simply finds nothing.
    std::string write_file(const std::string &name, const Bytes &bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        files.push_back(path);
        return path;
    }

    /* A chunk record as the driver receives it: two host-order words, 257 data bytes. */
    static Bytes record(std::uint32_t w0, std::uint32_t w1, const Bytes &data)
    {
        // A chunk carries at most 256 bytes, so the rest of the data area is expected to be zero.
        // Bytes left over from an earlier chunk would make the comparison fail.
        Bytes r(8 + 257, 0);
        // Copied as the host stores them, unlike the mailbox words, which are big-endian.
        std::memcpy(r.data(), &w0, 4);
        std::memcpy(r.data() + 4, &w1, 4);
        std::copy(data.begin(), data.end(), r.begin() + 8);
        return r;
    }

    std::string dir;
    std::vector<std::string> files;
};

TEST_F(LumoldTest, A512ByteImageTakesThreeRequests)
{
    // Header 52 + one program header 32 + 428 bytes of segment = 512.
    Bytes image = lumo_test::make_elf(0x30000100, {{0x30000100, lumo_test::pattern(428)}});
    ASSERT_EQ(image.size(), 512u);
    std::string path = write_file("image.elf", image);

    CtlRun r = ctl({"lumold", path});
    EXPECT_EQ(r.result, 0);
    // 0x1ac is the 428 file bytes, and the range is inclusive: 0x30000100 + 0x1ac - 1 =
    // 0x300002ab.
    EXPECT_EQ(r.out, "ELF Read: copying 0x000001ac bytes to address 0x30000100-0x300002ab\n"
                     "Entry point: 0x30000100\n\n");

    const auto &req = sim.load_requests();
    // The file is sent whole, headers included, in chunks of 256. Here the second chunk is full
    // too, so an empty third one has to mark the end.
    ASSERT_EQ(req.size(), 3u);
    EXPECT_EQ(req[0], record(0x30000100, 256, Bytes(image.begin(), image.begin() + 256)));
    // The load address word is what the driver left after the previous chunk.
    EXPECT_EQ(req[1], record(0x30000200, 256, Bytes(image.begin() + 256, image.end())));
    EXPECT_EQ(req[2], record(0x30000300, 0, {}));

    ASSERT_TRUE(sim.loaded());
    auto mem = sim.memory(3);
    // The segment's data starts at 84 in the file and must land at 0x30000100, which is 0x100 into
    // the monitor's memory.
    EXPECT_TRUE(std::equal(image.begin() + 84, image.end(), mem.begin() + 0x100));
    expect_window({});  // lumold does not use the mailbox
}

TEST_F(LumoldTest, AShortLastChunkEndsTheLoad)
{
    // 52 + 32 + 216 = 300 bytes. The memory size is larger than the file size, and the entry point
    // differs from the load address.
    Bytes image = lumo_test::make_elf(0x30000200, {{0x30000100, lumo_test::pattern(216), 0x1000}});
    ASSERT_EQ(image.size(), 300u);
    CtlRun r = ctl({"lumold", write_file("short.elf", image)});
    EXPECT_EQ(r.result, 0);
    // The count comes from the file size, 0xd8 = 216, but the end of the range from the memory
    // size: 0x30000100 + 0x1000 - 1 = 0x300010ff.
    EXPECT_EQ(r.out, "ELF Read: copying 0x000000d8 bytes to address 0x30000100-0x300010ff\n"
                     "Entry point: 0x30000200\n\n");
    const auto &req = sim.load_requests();
    // The second chunk has 300 - 256 = 44 bytes. Being short it ends the load itself, so no empty
    // request follows.
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[1], record(0x30000200, 44, Bytes(image.begin() + 256, image.end())));
}

TEST_F(LumoldTest, RefusesBeforeSendingAnything)
{
    const Bytes good = lumo_test::make_elf(0x30000100, {{0x30000100, lumo_test::pattern(64)}});
    auto with = [&](auto change) {
        Bytes f = good;
        change(f);
        return f;
    };
    struct Case {
        const char *name;
        Bytes file;
        std::string why;
    };
    const std::string outside = "a segment loads outside the monitor's memory (0x30000000-0x3003ffff)";
    // The good image has 148 bytes, and several cases miss by little: a table at 120 would end at
    // 152, and 65 file bytes from 84 at 149. 64 bytes at 0x3003FFC1 end one byte past the memory,
    // as do 0x10001 bytes at 0x30030000.
    const std::vector<Case> cases = {
        {"empty", {}, "file too short for an ELF header"},
        {"short", Bytes(good.begin(), good.begin() + 51), "file too short for an ELF header"},
        {"no magic", with([](Bytes &f) { f[1] = 'e'; }), "not an ELF file"},
        {"64-bit", with([](Bytes &f) { f[4] = 2; }), "not a 32-bit ELF file"},
        {"little-endian", with([](Bytes &f) { f[5] = 1; }), "not a big-endian ELF file"},
        {"SPARC", with([](Bytes &f) { lumo_test::put_be16(f, lumo_test::e_machine, 2); }), "not an ELF file for MIPS"},
        {"below the monitor's memory", lumo_test::make_elf(0x20000000, {{0x20000000, lumo_test::pattern(64)}}),
         outside},
        {"past the monitor's memory", lumo_test::make_elf(0x30000100, {{0x3003FFC1, lumo_test::pattern(64)}}),
         outside},
        {"zero-filled part past it",
         lumo_test::make_elf(0x30000100, {{0x30000100, lumo_test::pattern(64)}, {0x30030000, {}, 0x10001}}), outside},
        {"small entries", with([](Bytes &f) { lumo_test::put_be16(f, lumo_test::e_phentsize, 16); }),
         "program-header entries too small"},
        {"table past the end", with([](Bytes &f) { lumo_test::put_be32(f, lumo_test::e_phoff, 120); }),
         "program headers reach past the end of the file"},
        {"table offset huge", with([](Bytes &f) { lumo_test::put_be32(f, lumo_test::e_phoff, 0xFFFFFFF0); }),
         "program headers reach past the end of the file"},
        {"many entries", with([](Bytes &f) { lumo_test::put_be16(f, lumo_test::e_phnum, 0xFFFF); }),
         "program headers reach past the end of the file"},
        {"segment past the end",
         with([](Bytes &f) { lumo_test::put_be32(f, lumo_test::ph0 + lumo_test::p_filesz, 65); }),
         "a segment reaches past the end of the file"},
        {"segment offset wraps",
         with([](Bytes &f) { lumo_test::put_be32(f, lumo_test::ph0 + lumo_test::p_offset, 0xFFFFFFF0); }),
         "a segment reaches past the end of the file"},
        {"more file bytes than memory",
         with([](Bytes &f) { lumo_test::put_be32(f, lumo_test::ph0 + lumo_test::p_memsz, 32); }),
         "a segment holds more file bytes than its memory size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the counters are reset. The simulator keeps its log of load requests over all
        // cases, and it must stay empty throughout.
        zsim::os_reset_counters();
        std::string path = write_file("bad.elf", c.file);
        CtlRun r = ctl({"lumold", path});
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.out, failed);
        // The reason goes to standard error, while standard output has just the general failure
        // line.
        EXPECT_EQ(r.err, "lumoctl: " + path + ": not a loadable image: " + c.why + "\n");
        EXPECT_TRUE(sim.load_requests().empty());
        EXPECT_EQ(zsim::os_open_count(), 0u) << "no device node is opened for a refused image";
    }

    // Not a regular file: nothing to check it against.
    CtlRun r = ctl({"lumold", dir});
    EXPECT_EQ(r.out, failed);
    EXPECT_EQ(r.err, "lumoctl: " + dir + ": not a regular file\n");
    EXPECT_TRUE(sim.load_requests().empty());
}

/* The image is looked at first: without the device nodes, a missing or bad file is still reported as such. */
TEST_F(LumoldTest, TheImageIsCheckedBeforeTheNodes)
{
    const std::string bad = write_file("sparc.elf", [] {
        Bytes f = lumo_test::make_elf(0x30000100, {{0x30000100, lumo_test::pattern(64)}});
        lumo_test::put_be16(f, lumo_test::e_machine, 2);
        return f;
    }());
    const std::string missing = dir + "/none.elf";
    // Stays in force for all three runs, so each shows whether the file or the node is looked at
    // first.
    zsim::os_fail_open(sim.path(2), ENOENT);
    zsim::os_reset_counters();

    CtlRun r = ctl({"lumold", missing});
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, "lumo management: failed to open file " + missing + "\n" + failed);
    EXPECT_EQ(r.err, "lumoctl: " + missing + ": " + std::strerror(ENOENT) + "\n");

    r = ctl({"lumold", bad});
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, failed);
    EXPECT_EQ(r.err, "lumoctl: " + bad + ": not a loadable image: not an ELF file for MIPS\n");
    // Covers both runs above, as the counters were reset before the first of them.
    EXPECT_EQ(zsim::os_open_count(), 0u);

    // A good image goes on to the nodes, and meets the missing one there.
    r = ctl({"lumold", write_file("good.elf", lumo_test::make_elf(0x30000100, {{0x30000100, lumo_test::pattern(8)}}))});
    // A start-up failure, so the general failure line does not follow.
    EXPECT_EQ(r.out, "lumo management: failed to open /dev/zv_lumo2\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(LumoldTest, Failures)
{
    const Bytes good = lumo_test::make_elf(0x30000100, {{0x30000100, lumo_test::pattern(64)}});
    const std::string path = write_file("good.elf", good);

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::function<void()> knob;
        std::string out;
        // Load requests the simulator should have logged by the end of the run.
        std::size_t requests;
    };
    // A request that fails outright is not logged, so 0 are expected. When the driver takes the
    // chunk but reports a bad result, the one request is there. The 148-byte image fits in a
    // single chunk.
    const std::vector<Case> cases = {
        {"no file name", {"lumold"}, [] {}, "lumo management: no file name passed for lumold\n", 0},
        {"two file names", {"lumold", path, path}, [] {}, "lumo management: no file name passed for lumold\n", 0},
        {"missing file", {"lumold", dir + "/none.elf"}, [] {},
         "lumo management: failed to open file " + dir + "/none.elf\n", 0},
        {"request fails", {"lumold", path}, [&] { sim.fail_request(2, EIO); }, "ioctl failed: IOCTL_LOAD_IMAGE\n", 0},
        {"driver reports a failure", {"lumold", path}, [&] { sim.set_load_result(2); }, "Opreation failed\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.reset();
        // The base version is called on purpose: LumoldTest::SetUp would create a new directory
        // and forget the one that holds `path`.
        LumoctlTest::SetUp();
        c.knob();
        CtlRun r = ctl(c.args);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.out, c.out + failed);
        EXPECT_EQ(sim.load_requests().size(), c.requests);
    }
}

TEST(LumoctlSim, SimulatedProgramAnswers)
{
    zsim::LumoSim sim;
    // Named strings give the argument vector writable words that outlive the call.
    std::string arg0 = "lumoctl", arg1 = "lumoping";
    char *argv[] = {arg0.data(), arg1.data(), nullptr};
    // lumoctl_main is given no streams, so its text has to be caught from the real standard
    // output.
    testing::internal::CaptureStdout();
    int status = lumoctl_main(2, argv);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Lumo is ready...\n");
}

}  // namespace
