// lumolog against the simulated monitor: start-up, print requests, the signal path.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "lumolog.h"
#include "zsim_lumo.h"
#include "zsim_os.h"

namespace {

const char *const invalid = "lumolog: Invalid signal. No LUMO_PRINT_REQUEST token read\n";
const char *const no_signal64 = "the emulator cannot queue signal 64 (it keeps the host's highest real-time signal)";

// The core goes in bits 4-7 and the thread in bits 0-3, so both must stay below 16. Core 1 thread
// 2 gives 0xD0D0D012; core 16 would spill into bit 8 and break the fixed upper bits.
constexpr std::uint32_t token(unsigned core, unsigned thread) { return 0xD0D0D000 | core << 4 | thread; }

/* Output captured in memory. */
class Capture {
public:
    Capture() : file_(open_memstream(&buf_, &len_)) {}
    ~Capture()
    {
        // Closing comes first because it flushes the stream and stores the final buffer address in
        // buf_. The buffer belongs to the caller, and fclose does not free it.
        std::fclose(file_);
        std::free(buf_);
    }
    std::FILE *file() { return file_; }
    std::string text()
    {
        // buf_ and len_ are current only after a flush, and a later write may move the buffer, so
        // the text is returned as a copy. Taking the length from len_ keeps NUL bytes that were
        // printed.
        std::fflush(file_);
        return std::string(buf_, len_);
    }

private:
    // Declared before file_ so that these initialisers run before the constructor hands their
    // addresses to open_memstream. The stream keeps those addresses, so a Capture must not be
    // copied or moved.
    char *buf_ = nullptr;
    std::size_t len_ = 0;
    std::FILE *file_;
};

int run_log(std::vector<std::string> args, std::FILE *out)
{
    args.insert(args.begin(), "lumolog");
    std::vector<char *> argv;
    // The pointers are taken only after the insert above, which may move the strings. args is this
    // function's own copy, so they stay valid and writable for the whole call.
    for (auto &a : args)
        argv.push_back(a.data());
    // argv ends in a null pointer as for main, but argc comes from args.size() and does not count
    // it.
    argv.push_back(nullptr);
    return lumo::lumolog_run(static_cast<int>(args.size()), argv.data(), out);
}

/* Mailbox word 983 as raw bytes. */
std::vector<unsigned char> token_bytes(zsim::LumoSim &sim)
{
    auto w = sim.memory(2);
    // Word 983 starts at byte 983 * 4 = 3932 of the mailbox. Reading single bytes rather than a
    // word lets the tests check the byte order too.
    const auto *p = w.data() + sim.mailbox_offset() + 3932;
    return {p, p + 4};
}

class LumologTest : public ::testing::Test {
protected:
    void TearDown() override { zsim::os_clear_knobs(); }

    zsim::LumoSim sim;
    Capture out;
};

TEST_F(LumologTest, StartUpOutcomes)
{
    struct Case {
        const char *name;
        std::function<void()> knob;
        int result;
        std::string out;
        bool maps;  // whether the windows were mapped before the outcome
    };
    // The rows also fix the order of start-up: a failing management window must leave no mapping
    // made, so the print window may not be mapped ahead of it. The last two messages give the
    // address as an offset, 0x1FC010A0 becoming 0x000010a0.
    const std::vector<Case> cases = {
        {"dual core disabled", [&] { sim.info.dual_core = 0; }, 0, "lumo printer: Dual core disabled\n", false},
        {"print node missing", [&] { zsim::os_fail_open(sim.path(1), ENOENT); }, -1, "lumo printer: open failed\n",
         false},
        {"management node missing", [&] { zsim::os_fail_open(sim.path(2), ENOENT); }, -1,
         "lumo printer: open failed\n", false},
        {"information request fails", [&] { sim.fail_request(1, EIO); }, -1, "lumo printer: ioctl failed\n", false},
        {"management window fails", [&] { sim.fail_map(2, true); }, -1, "lumo printer: mmap failed\n", false},
        {"print window fails", [&] { sim.fail_map(1, true); }, -1, "lumo printer: mmap failed\n", true},
        {"mailbox past the window", [&] { sim.info.mailbox_addr = 0x1FC010A0; }, -1,
         "lumo printer: mailbox at offset 0x000010a0 lies outside the management window\n", true},
        {"print buffers past the window", [&] { sim.info.print_addr = 0x1FC01F00; }, -1,
         "lumo printer: print buffers at offset 0x00001f00 lie outside the print window\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both resets go before the knob. Otherwise the first row's dual_core = 0 would carry over
        // and end later rows before they reached their own failure.
        sim.reset();
        zsim::os_clear_knobs();
        c.knob();
        Capture o;
        EXPECT_EQ(run_log({}, o.file()), c.result);
        EXPECT_EQ(o.text(), c.out);
        if (!c.maps) {
            EXPECT_EQ(sim.mappings_made(), 0u);
        }
        // Checked for every outcome, so a failure halfway, such as the print window's, must also
        // give back what was acquired before it.
        EXPECT_EQ(sim.open_descriptors(), 0u);
        EXPECT_EQ(sim.live_mappings(), 0u);
    }
}

TEST_F(LumologTest, CommandLine)
{
    // Restarts the count so that the check for zero opens below covers just the help and the
    // bad-argument runs.
    zsim::os_reset_counters();
    Capture help;
    EXPECT_EQ(run_log({"--help"}, help.file()), 0);
    // rfind with position 0 can match only at index 0, so this tests how the text starts and
    // leaves the rest of the usage text free to change.
    EXPECT_EQ(help.text().rfind("Usage: lumolog", 0), 0u);

    Capture extra;
    EXPECT_EQ(run_log({"now"}, extra.file()), 1);
    EXPECT_EQ(extra.text().rfind("lumolog: unexpected argument now\nUsage: lumolog", 0), 0u);

    EXPECT_EQ(zsim::os_open_count(), 0u);

    // A start-up failure is exit status 255.
    zsim::os_fail_open(sim.path(1), ENOENT);
    std::string a0 = "lumolog";
    char *argv[] = {a0.data(), nullptr};
    // lumolog_main takes no stream, so its message has to be caught on stdout. The same failure is
    // -1 from lumolog_run; 255 is the low eight bits of that.
    testing::internal::CaptureStdout();
    EXPECT_EQ(lumolog_main(1, argv), 255);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "lumo printer: open failed\n");
}

class ServingTest : public LumologTest {
protected:
    /* Whether signal 64 can be queued here (an emulator may refuse it); the
       probe is taken back at once (the serving thread blocks the signal). */
    static bool can_queue_signal64()
    {
        if (sigqueue(getpid(), 64, sigval{}) != 0)
            return false;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, 64);
        const timespec no_wait{0, 0};
        // With a zero timeout this takes a signal that is already pending and never waits. It
        // relies on the calling thread blocking signal 64, so call it only while the server from
        // SetUp is running.
        return sigtimedwait(&set, nullptr, &no_wait) == 64;
    }

    void SetUp() override { ASSERT_EQ(server.start(lumo::NodePaths{}), lumo::PrintServer::Start::serving); }
    void TearDown() override
    {
        // The server holds its descriptors and mappings while it runs, so it must stop before they
        // are counted.
        server.stop();
        EXPECT_EQ(sim.open_descriptors(), 0u);
        EXPECT_EQ(sim.live_mappings(), 0u);
        LumologTest::TearDown();
    }

    // Writes to the base class's capture, which is built before the server and destroyed after it.
    lumo::PrintServer server{out.file()};
};

TEST_F(ServingTest, PrintRequests)
{
    struct Case {
        const char *name;
        std::uint32_t token;
        int result;
        std::string out;
        bool acked;
    };
    const std::string no_nul(260, 'x');
    // The buffer number is core * 3 + thread: 1 * 3 + 2 = 5, 9 * 3 + 2 = 29 (the last one
    // accepted), 10 * 3 + 0 = 30 (the first refused), 15 * 3 + 15 = 60. 0xD0D0D112 differs from a
    // valid token only in bit 8.
    const std::vector<Case> cases = {
        {"core 1 thread 2 is buffer 5", token(1, 2), 0, "text of buffer 5\n", true},
        {"core 0 thread 0", token(0, 0), 0, "text of buffer 0\n", true},
        {"last buffer in the window", token(9, 2), 0, "text of buffer 29\n", true},
        {"buffer without a NUL", token(2, 0), 0, no_nul, true},
        {"old acknowledgement", 0xCAFECAFF, -1, invalid, false},
        {"wrong upper bits", 0xD0D0D112, -1, invalid, false},
        {"zero", 0, -1, invalid, false},
        {"first buffer past the window", token(10, 0), -1,
         "lumolog: print request of core 10 thread 0 names buffer 30 outside the print window\n", false},
        {"core 15 thread 15", token(15, 15), -1,
         "lumolog: print request of core 15 thread 15 names buffer 60 outside the print window\n", false},
    };
    // Each buffer holds its own number, so a wrong index shows in the output. The NUL is appended
    // explicitly to end the text.
    for (unsigned i = 0; i < 30; ++i)
        sim.write_print_buffer(i, "text of buffer " + std::to_string(i) + "\n" + std::string(1, '\0'));
    // Core 2 thread 0 is buffer 6. It is filled to 260 characters with no NUL, and buffer 7 gets
    // text that would appear if printing ran on past the end. Both writes must follow the loop,
    // which fills the same buffers.
    sim.write_print_buffer(6, no_nul);
    sim.write_print_buffer(7, "must not show");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.set_token(c.token);
        // The capture grows over all rows, so only what this row added is compared.
        const std::string before = out.text();
        EXPECT_EQ(server.serve_token(c.token), c.result);
        EXPECT_EQ(out.text().substr(before.size()), c.out);
        if (c.acked)
            EXPECT_EQ(token_bytes(sim), (std::vector<unsigned char>{0xCA, 0xFE, 0xCA, 0xFF}));
        else
            EXPECT_EQ(sim.token(), c.token) << "the mailbox is left unchanged";
    }
}

/* The handler runs on a thread that does not serve: it prints nothing and
   passes a trusted request on to the serving thread, which reads the token. */
TEST_F(ServingTest, HandlerOnlyPassesTheRequestOn)
{
    if (!can_queue_signal64())
        GTEST_SKIP() << no_signal64;
    sim.write_print_buffer(5, std::string("first\n") + '\0');
    sim.set_token(token(1, 2));
    siginfo_t si{};
    si.si_signo = 64;
    si.si_code = SI_QUEUE;
    si.si_pid = getpid();
    lumo::lumolog_sig_handler(64, &si, nullptr);
    EXPECT_EQ(out.text(), "") << "nothing is printed in the handler";
    EXPECT_EQ(sim.token(), token(1, 2));

    // Only the pid changes; the token still names a valid request. A second request passed on
    // would therefore show in the count from serve_once or as extra output.
    si.si_pid = getpid() + 1;  // another process: not recorded
    lumo::lumolog_sig_handler(64, &si, nullptr);

    EXPECT_EQ(server.serve_once(), 1) << "the request passed on is served, the forged one is not";
    EXPECT_EQ(out.text(), "first\n");
    EXPECT_EQ(sim.token(), 0xCAFECAFFu);
}

TEST(LumologTrust, SignalOrigins)
{
    const pid_t self = 1234;
    struct Case {
        const char *name;
        int code;
        pid_t pid;
        bool trusted;
    };
    // A kernel code is trusted whatever the pid field says. Any other code here is trusted only
    // with pid 0 or the process's own, so SI_TKILL passes for 1234 and fails for 4321.
    const Case cases[] = {
        {"kernel", SI_KERNEL, 0, true},
        {"kernel, any pid field", SI_KERNEL, 99, true},
        {"queued by the kernel side", SI_QUEUE, 0, true},
        {"queued by this process", SI_QUEUE, self, true},
        {"raised by this process", SI_TKILL, self, true},
        {"queued by another process", SI_QUEUE, 4321, false},
        {"killed by another process", SI_USER, 4321, false},
        {"thread-killed by another process", SI_TKILL, 4321, false},
    };
    for (const Case &c : cases) {
        siginfo_t si{};
        si.si_code = c.code;
        si.si_pid = c.pid;
        EXPECT_EQ(lumo::print_signal_trusted(si, self), c.trusted) << c.name;
    }
}

/* ---- through signal 64 (native runs; the emulator cannot queue it) -------- */

TEST_F(ServingTest, SignalledRequestsAreServedInTurn)
{
    // The first print doubles as the probe for signal 64. Once it has worked, a later failure is a
    // real error, hence the ASSERT on the second print.
    if (sim.print(1, 2, "hello from core 1\n") != 0)
        GTEST_SKIP() << no_signal64;
    EXPECT_EQ(server.serve_once(), 1);
    EXPECT_EQ(out.text(), "hello from core 1\n");
    EXPECT_EQ(token_bytes(sim), (std::vector<unsigned char>{0xCA, 0xFE, 0xCA, 0xFF}));

    // The monitor waits for the acknowledgement before its next request.
    ASSERT_EQ(sim.print(0, 1, "and thread 1 of core 0\n"), 0);
    EXPECT_EQ(server.serve_once(), 1);
    EXPECT_EQ(out.text(), "hello from core 1\nand thread 1 of core 0\n");
}

TEST_F(ServingTest, SignalWithoutTokenPrintsTheInvalidMessage)
{
    sim.set_token(0xCAFECAFF);
    if (zsim::LumoSim::signal_print() != 0)
        GTEST_SKIP() << no_signal64;
    // serve_once counts the signal as served even though no token was found, whereas serve_token
    // returns -1 for the same mailbox word.
    EXPECT_EQ(server.serve_once(), 1);
    EXPECT_EQ(out.text(), invalid);
    EXPECT_EQ(sim.token(), 0xCAFECAFFu);
}

TEST_F(ServingTest, SignalFromAnotherProcessIsIgnored)
{
    sim.write_print_buffer(0, std::string("forged\n") + '\0');
    sim.set_token(token(0, 0));
    siginfo_t si{};
    si.si_signo = 64;
    si.si_code = SI_QUEUE;
    si.si_pid = getpid() + 1;
    si.si_uid = getuid();
    // The raw system call is used because sigqueue fills in the sender's own pid, which would make
    // the request a trusted one.
    if (syscall(SYS_rt_sigqueueinfo, getpid(), 64, &si) != 0)
        GTEST_SKIP() << no_signal64;
    EXPECT_EQ(server.serve_once(), 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(sim.token(), token(0, 0));
}

/* The kernel hands a request to any thread that does not block the signal:
   here the main thread, while another one serves. The request must still be
   served, and the serving thread must not sleep past it. */
TEST_F(ServingTest, ServesFromAnotherThreadWhileTheMainThreadTakesTheSignal)
{
    if (sim.print(0, 0, "probe\n") != 0)
        GTEST_SKIP() << no_signal64;
    // The probe must be served here, so that it is acknowledged and no longer pending before the
    // next print.
    ASSERT_EQ(server.serve_once(), 1);
    server.stop();  // the main thread no longer blocks signal 64

    Capture thread_out;
    lumo::PrintServer other(thread_out.file());
    // Carries the kernel thread id that the wake-up below needs, or 0 if the start failed; no real
    // thread has id 0.
    std::promise<pid_t> started;
    std::promise<int> served;
    std::thread serving([&] {
        // start runs on the serving thread itself, because it blocks signal 64 for the thread that
        // calls it.
        const bool ok = other.start(lumo::NodePaths{}) == lumo::PrintServer::Start::serving;
        started.set_value(ok ? static_cast<pid_t>(syscall(SYS_gettid)) : 0);
        if (ok) {
            served.set_value(other.serve_once());
            other.stop();
        }
    });
    // Waits until the other server is up, so the request cannot be sent before there is anyone to
    // serve it.
    const pid_t tid = started.get_future().get();
    if (tid == 0) {
        // FAIL returns from the test, and destroying a thread that has not been joined would
        // terminate the program.
        serving.join();
        FAIL() << "the server did not start";
    }
    auto result = served.get_future();
    ASSERT_EQ(sim.print(0, 2, "to whichever thread\n"), 0);
    const bool in_time = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!in_time) {
        /* Wake the stuck server with a request queued to it alone, so the test ends. */
        siginfo_t si{};
        si.si_signo = 64;
        si.si_code = SI_QUEUE;
        si.si_pid = getpid();
        si.si_uid = getuid();
        syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, 64, &si);
    }
    // After the join nothing else writes to thread_out, so it can be read without a race.
    serving.join();
    EXPECT_TRUE(in_time) << "the serving thread slept through a request";
    EXPECT_EQ(thread_out.text().rfind("to whichever thread\n", 0), 0u);
    EXPECT_EQ(sim.token(), 0xCAFECAFFu);
}

}  // namespace
