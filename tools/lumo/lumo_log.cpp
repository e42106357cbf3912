// lumolog: the print server of the Lumo monitor.
#include "lumolog.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "zvl_os.h"

namespace lumo {
namespace {

/*
 * The thread that serves (0 while none does). Signal 64 stays blocked on it
 * and is taken only by serve_once()'s sigwaitinfo. A request the kernel hands
 * to another thread of the process, one that does not block the signal, runs
 * the handler there, which passes it on to the serving thread.
 */
std::atomic<pid_t> server_tid{0};

pid_t current_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

sigset_t print_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, print_signal);
    return set;
}

void print_usage(std::FILE *out)
{
    std::fputs("Usage: lumolog [--nodes PREFIX]\n"
               "Prints the console text of the Lumo monitor: waits for print requests (signal 64),\n"
               "prints the print buffer each one names and acknowledges it. Runs until killed.\n"
               "\n"
               "Options:\n"
               "  --nodes PREFIX  use the device nodes PREFIX1 and PREFIX2 (default /dev/zv_lumo)\n"
               "  --help          show this text\n"
               "\n"
               "Exit status: 0 when the second core is disabled; 1 usage error; 255 start-up failure.\n",
               out);
}

}  // namespace

bool print_signal_trusted(const siginfo_t &si, pid_t self)
{
    // Positive codes are set only by the kernel; a queued signal names its sender.
    if (si.si_code > 0)
        return true;
    return si.si_pid == 0 || si.si_pid == self;
}

void lumolog_sig_handler(int sig, siginfo_t *si, void *ctx)
{
    (void)ctx;
    if (!si || !print_signal_trusted(*si, getpid()))
        return;
    const pid_t tid = server_tid.load();
    if (tid == 0)
        return;
    // Queued to the serving thread as this process's own request: it is
    // trusted there, and the serving thread reads the token itself.
    siginfo_t fwd{};
    fwd.si_signo = sig;
    fwd.si_code = SI_QUEUE;
    fwd.si_pid = getpid();
    fwd.si_uid = getuid();
    const int saved = errno;
    (void)syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, sig, &fwd);
    errno = saved;
}

PrintServer::Start PrintServer::start(const NodePaths &paths)
{
    stop();
    if (!print_node_.open(paths.path(node_print), false) || !mgmt_node_.open(paths.path(node_mgmt), true)) {
        std::fputs("lumo printer: open failed\n", out_);
        stop();
        return Start::failed;
    }
    InfoRecord info{};
    if (zvl_os->ioctl(mgmt_node_.fd(), req_info, &info) != 0) {
        std::fputs("lumo printer: ioctl failed\n", out_);
        stop();
        return Start::failed;
    }
    if (info.dual_core == 0) {
        std::fputs("lumo printer: Dual core disabled\n", out_);
        stop();
        return Start::disabled;
    }
    if (!mgmt_window_.map(mgmt_node_, mgmt_window_size) || !print_window_.map(print_node_, print_window_size)) {
        std::fputs("lumo printer: mmap failed\n", out_);
        stop();
        return Start::failed;
    }
    const std::uint32_t mb_offset = window_offset(info.mailbox_addr, info.page_mask);
    if (!mailbox_fits(mb_offset, mgmt_window_size)) {
        std::fprintf(out_, "lumo printer: mailbox at offset 0x%08x lies outside the management window\n", mb_offset);
        stop();
        return Start::failed;
    }
    print_offset_ = window_offset(info.print_addr, info.page_mask);
    if (!print_buffer_fits(print_offset_, 0, print_window_size)) {
        std::fprintf(out_, "lumo printer: print buffers at offset 0x%08x lie outside the print window\n",
                     print_offset_);
        stop();
        return Start::failed;
    }
    mb_ = Mailbox(mgmt_window_.base() + mb_offset);

    // Block the signal on this thread before it gets a handler: here it is
    // taken only by serve_once()'s wait. The mask is the thread's own; threads
    // this one starts later inherit it.
    const sigset_t block = print_set();
    struct sigaction sa{};
    sa.sa_sigaction = lumolog_sig_handler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (pthread_sigmask(SIG_BLOCK, &block, &old_mask_) != 0) {
        std::fputs("Lumo Printer Error: failed to regsiter signal handler\n", out_);
        stop();
        return Start::failed;
    }
    token_word_ = mgmt_window_.base() + mb_offset + mb_print.byte;
    server_tid.store(current_tid());
    if (sigaction(print_signal, &sa, &old_action_) != 0) {
        server_tid.store(0);
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        std::fputs("Lumo Printer Error: failed to regsiter signal handler\n", out_);
        stop();
        return Start::failed;
    }
    installed_ = true;
    return Start::serving;
}

int PrintServer::serve_once()
{
    if (!installed_)
        return 0;
    const sigset_t set = print_set();
    siginfo_t si{};
    int sig;
    do
        sig = sigwaitinfo(&set, &si);
    while (sig < 0 && errno == EINTR);
    int served = 0;
    static const timespec no_wait{0, 0};
    while (sig == print_signal) {
        if (print_signal_trusted(si, getpid())) {
            serve_token(be32_load(token_word_));
            ++served;
        }
        sig = sigtimedwait(&set, &si, &no_wait);  // requests queued meanwhile, without waiting
    }
    return served;
}

int PrintServer::serve_token(std::uint32_t token)
{
    if ((token & print_token_mask) != print_token_base) {
        std::fputs("lumolog: Invalid signal. No LUMO_PRINT_REQUEST token read\n", out_);
        std::fflush(out_);
        return -1;
    }
    const unsigned core = (token >> print_core_shift) & print_field_mask;
    const unsigned thread = token & print_field_mask;
    const unsigned index = core * print_threads_per_core + thread;
    if (!print_window_.base() || !print_buffer_fits(print_offset_, index, print_window_.length())) {
        std::fprintf(out_, "lumolog: print request of core %u thread %u names buffer %u outside the print window\n",
                     core, thread, index);
        std::fflush(out_);
        return -1;
    }
    // Copy first: the other core owns the buffer, and it need not hold a NUL.
    const volatile unsigned char *buf = print_window_.base() + print_offset_ + print_buf_size * index;
    char text[print_buf_size];
    std::size_t len = 0;
    for (; len < print_buf_size; ++len) {
        text[len] = static_cast<char>(buf[len]);
        if (text[len] == '\0')
            break;
    }
    std::fwrite(text, 1, len, out_);
    std::fflush(out_);
    mb_.set(mb_print, print_ack);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return 0;
}

void PrintServer::stop()
{
    if (installed_) {
        // Requests still pending here were never served: drop them before the
        // old mask lets them reach the old action.
        const sigset_t set = print_set();
        siginfo_t si;
        static const timespec no_wait{0, 0};
        while (sigtimedwait(&set, &si, &no_wait) == print_signal) {
        }
        server_tid.store(0);
        sigaction(print_signal, &old_action_, nullptr);
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        token_word_ = nullptr;
        installed_ = false;
    }
    mb_ = Mailbox();
    print_window_.unmap();
    mgmt_window_.unmap();
    print_node_.close();
    mgmt_node_.close();
}

int lumolog_run(int argc, char **argv, std::FILE *out)
{
    Options opts;
    if (!read_options(argc, argv, "lumolog", opts, out))
        return 1;
    if (opts.help) {
        print_usage(out);
        return 0;
    }
    if (argc > opts.first) {
        std::fprintf(out, "lumolog: unexpected argument %s\n", argv[opts.first]);
        print_usage(out);
        return 1;
    }

    PrintServer server(out);
    switch (server.start(opts.paths)) {
    case PrintServer::Start::disabled: return 0;
    case PrintServer::Start::failed: return -1;
    case PrintServer::Start::serving: break;
    }
    for (;;)
        server.serve_once();
}

}  // namespace lumo

int lumolog_main(int argc, char **argv) { return lumo::lumolog_run(argc, argv, stdout) & 0xFF; }
