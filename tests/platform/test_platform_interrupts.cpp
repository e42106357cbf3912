// Interrupt delivery: signal handlers, callback words and the kinds the
// platform serves.
#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "zsim_fixture.h"
#include "zsim_kernel.h"
#include "zvl_platform.h"

namespace {

// Raises real-time signals at this process and checks what the driver's handlers make of them.
// Signals 35, 36, 37 and 45 come from the simulated chip, from a system call with a hand-made
// siginfo, or from a forked child, and connected callbacks note what they receive in the shared
// table of records. Each test starts with that table cleared and the driver initialised, then
// connects a callback, raises a signal and reads the table back. Other checks read the kernel's
// signal dispositions, the ioctl counts or the simulated mask registers instead.
struct Heard {
    int calls = 0;
    // Starts at a value other than 0, the chip number the tests expect, so a record nobody wrote
    // cannot pass for chip 0.
    ZV_U32 chip = 99;
    ZV_U32 cause = 0;
};
Heard heard[ZVL_INT_KINDS];

// The callback arguments carry no interrupt kind, so each kind gets its own instantiation with its
// slot fixed at compile time. A signal sent to the wrong callback then shows up as a missing call
// in the expected slot.
template <int Kind> void record(ZV_U32 chip, ZV_U32 cause)
{
    heard[Kind].calls++;
    heard[Kind].chip = chip;
    heard[Kind].cause = cause;
}

class PlatformInterrupts : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // The table outlives each test object, so counts from an earlier test would otherwise
        // carry over.
        for (auto &h : heard)
            h = Heard{};
        ASSERT_EQ(0u, ZVL_DriverInit());
    }
    // A null new action makes sigaction only report the current one. SA_SIGINFO is tested first
    // because it tells which of the two handler members is in use.
    static bool handler_installed(int signo)
    {
        struct sigaction sa;
        sigaction(signo, nullptr, &sa);
        return (sa.sa_flags & SA_SIGINFO) && sa.sa_sigaction != nullptr;
    }
    static bool ignored(int signo)
    {
        struct sigaction sa;
        sigaction(signo, nullptr, &sa);
        return !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN;
    }
};

TEST_F(PlatformInterrupts, EachSignalReachesTheCallbackOfItsKindWithItsValue)
{
    struct Case {
        int signo;
        ZVL_IntVector kind;
        ZVL_int_callback cb;
    };
    const Case cases[] = {{35, ZVL_INT_SERVICE, record<ZVL_INT_SERVICE>},
                          {36, ZVL_INT_OVERRUN, record<ZVL_INT_OVERRUN>},
                          {37, ZVL_INT_BUS_ERROR, record<ZVL_INT_BUS_ERROR>},
                          {45, ZVL_INT_SGMII_AN, record<ZVL_INT_SGMII_AN>}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.signo);
        ASSERT_EQ(0, chip.raise(c.signo, 0x1234));
        EXPECT_EQ(0, heard[c.kind].calls); /* nothing connected yet: dropped */
        ZVL_IntConnect(0, c.kind, nullptr, c.cb);
        // The second value differs from the first and the count must be exactly 1, which shows
        // that the signal raised before the connect was not kept and replayed.
        ASSERT_EQ(0, chip.raise(c.signo, 0xBEEF));
        EXPECT_EQ(1, heard[c.kind].calls);
        EXPECT_EQ(0u, heard[c.kind].chip);
        EXPECT_EQ(0xBEEFu, heard[c.kind].cause);
    }
}

/* A callback that fails a system call: the interrupted code must not see it. */
void clobber_errno(ZV_U32, ZV_U32) { errno = EIO; }

TEST_F(PlatformInterrupts, HandlersGiveTheInterruptedCodeItsErrnoBack)
{
    const std::pair<int, ZVL_IntVector> kinds[] = {
        {35, ZVL_INT_SERVICE}, {36, ZVL_INT_OVERRUN}, {37, ZVL_INT_BUS_ERROR}, {45, ZVL_INT_SGMII_AN}};
    for (const auto &[signo, kind] : kinds) {
        SCOPED_TRACE(signo);
        ZVL_IntConnect(0, kind, nullptr, clobber_errno);
        // Set after the connect, so nothing done there can disturb it, and different from the EIO
        // that the callback leaves behind.
        errno = ENOTTY;
        ASSERT_EQ(0, chip.raise(signo, 0));
        EXPECT_EQ(ENOTTY, errno);
    }
}

TEST_F(PlatformInterrupts, KindsTheyServeAndTheOnesTheyRefuse)
{
    struct Case {
        ZVL_IntVector kind;
        ZV_status enable, disable;
    };
    const Case cases[] = {
        {ZVL_INT_CHIP0_OVERRUN_LINE, 0xFC00002Eu, 0xFC00002Eu}, {ZVL_INT_CHIP0_SERVICE_LINE, 0xFC00002Eu, 0xFC00002Eu},
        {ZVL_INT_OVERRUN, 0, 0},                                 {ZVL_INT_SERVICE, 0, 0},
        {ZVL_INT_RELEASE_SERVICE, 0xFC00002Eu, 0xFC00002Eu},     {ZVL_INT_RELEASE_OVERRUN, 0xFC00002Eu, 0xFC00002Eu},
        {ZVL_INT_CHIPN_OVERRUN_LINE, 0xFC00002Eu, 0xFC00002Eu},  {ZVL_INT_CHIPN_SERVICE_LINE, 0xFC00002Eu, 0xFC00002Eu},
        {ZVL_INT_BUS_ERROR, 0, 0},                               {ZVL_INT_SGMII_AN, 0, 0},
        {ZVL_INT_SERVICE_SIGNAL, 0, 0},                          {(ZVL_IntVector)11, 0xFC00002Eu, 0xFC00002Eu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.enable, ZVL_IntEnable(0, c.kind));
        EXPECT_EQ(c.disable, ZVL_IntDisable(0, c.kind));
        // The overrun row has just switched that kind off, so this turns it back on before the
        // next row. After a refused row it shows that the refusal left the served kinds working.
        EXPECT_EQ(0u, ZVL_IntEnable(0, ZVL_INT_OVERRUN));
        EXPECT_EQ(0u, ZVL_IntEnable(0, ZVL_INT_SERVICE_SIGNAL));
    }
    /* Connecting a kind the platform does not keep changes nothing. */
    ZVL_IntConnect(0, ZVL_INT_RELEASE_SERVICE, nullptr, record<4>);
    EXPECT_EQ(nullptr, zdrv_callback_ptrs[ZVL_INT_RELEASE_SERVICE]);
}

TEST_F(PlatformInterrupts, DisabledOverrunIsIgnoredAndEnablingBringsTheHandlerBack)
{
    ZVL_IntConnect(0, ZVL_INT_OVERRUN, nullptr, record<ZVL_INT_OVERRUN>);
    ASSERT_EQ(0u, ZVL_IntDisable(0, ZVL_INT_OVERRUN));
    EXPECT_TRUE(ignored(36));
    ASSERT_EQ(0, chip.raise(36, 1)); /* would end the process at its default action */
    EXPECT_EQ(0, heard[ZVL_INT_OVERRUN].calls);
    ASSERT_EQ(0u, ZVL_IntEnable(0, ZVL_INT_OVERRUN));
    EXPECT_TRUE(handler_installed(36));
    // One call in total is expected: the signal raised while ignored was discarded, not left
    // pending, and the callback connected before the disable is still in place without a second
    // connect.
    ASSERT_EQ(0, chip.raise(36, 2));
    EXPECT_EQ(1, heard[ZVL_INT_OVERRUN].calls);
}

TEST_F(PlatformInterrupts, DisablingTheBusErrorTurnsItOffInTheKernel)
{
    // Unlike the overrun, this kind is switched off by an ioctl carrying the word 0, and the
    // handler for signal 37 stays installed.
    EXPECT_EQ(0u, ZVL_IntDisable(0, ZVL_INT_BUS_ERROR));
    EXPECT_EQ(1u, chip.ioctl_count(zsim::kIoctlBusErrorOff));
    EXPECT_EQ(0u, chip.last_ioctl_word(zsim::kIoctlBusErrorOff));
    EXPECT_TRUE(handler_installed(37));
}

TEST_F(PlatformInterrupts, SgmiiSignalReArmsTheMaskOfItsCore)
{
    chip.poke(zsim::REGISTERS, ZVL_INTC_MIPS0_MASK_HIGH, 0x1);
    chip.poke(zsim::REGISTERS, ZVL_INTC_MIPS1_MASK_HIGH, 0x4);
    // The signal's value picks the core. Value 1 adds 0x2000 to the MIPS1 mask, so 0x4 becomes
    // 0x2004 while MIPS0 keeps 0x1; value 0 later turns MIPS0 from 0x1 into 0x2001. Bits already
    // set survive.
    ASSERT_EQ(0, chip.raise(45, 1)); /* no callback connected */
    EXPECT_EQ(0x2004u, chip.peek(zsim::REGISTERS, ZVL_INTC_MIPS1_MASK_HIGH));
    EXPECT_EQ(0x1u, chip.peek(zsim::REGISTERS, ZVL_INTC_MIPS0_MASK_HIGH));
    ASSERT_EQ(0, chip.raise(45, 0));
    EXPECT_EQ(0x2001u, chip.peek(zsim::REGISTERS, ZVL_INTC_MIPS0_MASK_HIGH));
}

/* Queues signal 35 on this thread with the given code and sender, as the
   kernel's driver does (it names no sender process); delivered at the unblock. */
int queue_service(int code, pid_t sender, ZV_U32 value)
{
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, 35);
    sigprocmask(SIG_BLOCK, &block, &old);
    siginfo_t si;
    memset(&si, 0, sizeof si);
    si.si_signo = 35;
    si.si_code = code;
    si.si_pid = sender;
    si.si_uid = getuid();
    si.si_value.sival_int = static_cast<int>(value);
    // The raw call lets the test choose the code and sender, which sigqueue would fill in itself.
    // Linux accepts a code such as SI_KERNEL from user space only when a process signals itself.
    const long r = syscall(SYS_rt_tgsigqueueinfo, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), 35, &si);
    // Restoring the mask delivers the pending signal before this call returns, so the caller can
    // check the record at once.
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return static_cast<int>(r);
}

// Written by the probe's handler and read by the code it interrupts, hence the volatile
// sig_atomic_t.
volatile sig_atomic_t probe_value = -1;

/* Whether a signal with the kernel's own code carries its value here: the
   user-mode emulator the cross build runs under hands such a signal over
   without it. Probed on a spare real-time signal, its handler put back. */
bool kernel_coded_signal_carries_value()
{
    const int sig = 44;
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = [](int, siginfo_t *si, void *) { probe_value = si->si_value.sival_int; };
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &old);
    sigset_t block, prev;
    sigemptyset(&block);
    sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &prev);
    siginfo_t si;
    memset(&si, 0, sizeof si);
    si.si_signo = sig;
    si.si_code = SI_KERNEL;
    si.si_uid = getuid();
    si.si_value.sival_int = 0x5A;
    // Reset so that a signal that never arrives reads as a failed probe; 0x5A is nonzero, so a
    // value lost as 0 fails too.
    probe_value = -1;
    syscall(SYS_rt_tgsigqueueinfo, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), sig, &si);
    // Must come before the old action is put back, or the pending signal would go to that action
    // instead of the probe.
    sigprocmask(SIG_SETMASK, &prev, nullptr);
    sigaction(sig, &old, nullptr);
    return probe_value == 0x5A;
}

TEST_F(PlatformInterrupts, SignalsFromTheKernelAndThisProcessReachTheirCallback)
{
    const bool kernel_value = kernel_coded_signal_carries_value();
    ZVL_IntConnect(0, ZVL_INT_SERVICE, nullptr, record<ZVL_INT_SERVICE>);
    struct Case {
        const char *sender;
        int code;
        pid_t pid;
    };
    const Case cases[] = {{"kernel driver, queued", SI_QUEUE, 0},
                          {"kernel, own code", SI_KERNEL, 0},
                          {"this process, queued", SI_QUEUE, getpid()}};
    int calls = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sender);
        // Each row sends its own value: 0x40, 0x41, 0x42. The count has gone up by the time the
        // cause is compared, hence the minus 1 there: the first row expects 0x40 + 1 - 1.
        ASSERT_EQ(0, queue_service(c.code, c.pid, 0x40u + calls));
        EXPECT_EQ(++calls, heard[ZVL_INT_SERVICE].calls);
        if (c.code != SI_KERNEL || kernel_value) {
            EXPECT_EQ(0x40u + calls - 1, heard[ZVL_INT_SERVICE].cause);
        }
    }
}

TEST_F(PlatformInterrupts, SignalsQueuedByAnotherProcessAreIgnored)
{
    ZVL_IntConnect(0, ZVL_INT_SERVICE, nullptr, record<ZVL_INT_SERVICE>);
    const pid_t parent = getpid();
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, 35);
    // Blocked before the fork, so the child's signal stays pending until its exit status has been
    // checked.
    sigprocmask(SIG_BLOCK, &block, &old);
    pid_t child = fork();
    if (child == 0) {
        union sigval v;
        v.sival_int = 7;
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent. The status reports whether the signal was queued, so a count of 0 later cannot
        // just mean that nothing was sent.
        _exit(sigqueue(parent, 35, v) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    sigprocmask(SIG_SETMASK, &old, nullptr); /* the pending signal is delivered here */
    EXPECT_EQ(0, heard[ZVL_INT_SERVICE].calls);
    // The same signal from this process gets through, so the count of 0 above came from the sender
    // and not from a dead handler.
    ASSERT_EQ(0, chip.raise(35, 8));
    EXPECT_EQ(1, heard[ZVL_INT_SERVICE].calls);
}

TEST_F(PlatformInterrupts, ReleaseLeavesLateSignalsHarmless)
{
    ZVL_IntConnect(0, ZVL_INT_SERVICE, nullptr, record<ZVL_INT_SERVICE>);
    ZVL_DriverRelease();
    // Ignored rather than set back to default, because the default action of a real-time signal
    // ends the process.
    for (int s : {35, 36, 45})
        EXPECT_TRUE(ignored(s)) << s;
    EXPECT_TRUE(handler_installed(37));
    for (int s : {35, 36, 45})
        ASSERT_EQ(0, chip.raise(s, 0));
    EXPECT_EQ(0, heard[ZVL_INT_SERVICE].calls);
}

} // namespace
