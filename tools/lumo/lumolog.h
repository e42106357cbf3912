/*
 * lumolog: the print server of the Lumo monitor.
 *
 * The monitor writes a text into one of the print buffers, puts a print-request
 * token into mailbox word 983 and has the kernel side send signal 64. The
 * serving thread keeps the signal blocked and takes it with sigwaitinfo, reads
 * the token, prints the addressed buffer and acknowledges. The kernel may hand
 * the signal to any other thread of the process that does not block it; the
 * handler installed for that case only passes the request on to the serving
 * thread.
 *
 * States (PrintServer):
 *
 *   idle --start()--> serving --stop()/destructor--> idle
 *     \--start() fails or dual core disabled--> idle (nothing left open)
 *
 * Invariants:
 *  1. While serving, signal 64 is blocked on the serving thread (the one that
 *     called start(); serve_once() and stop() run on it too) and is taken
 *     there only by serve_once()'s wait: no request is lost to a thread that
 *     does not serve, and no wait outlasts a request.
 *  2. Signal 64 is accepted only from the kernel side or this process.
 *  3. A buffer is printed only when it lies wholly inside the print window, and
 *     never more than its 260 bytes.
 *  4. The acknowledgement is stored only after the text is printed and flushed,
 *     and is followed by a full memory barrier.
 */
#ifndef LUMOLOG_H
#define LUMOLOG_H

#include <csignal>
#include <cstdint>
#include <cstdio>

#include <sys/types.h>

#include "lumo_mailbox.h"
#include "lumo_os.h"

namespace lumo {

/* True when a print signal comes from the kernel side or from process `self`. */
bool print_signal_trusted(const siginfo_t &si, pid_t self);

/* The handler of signal 64 on a thread that does not serve: passes a trusted
   request on to the serving thread. */
void lumolog_sig_handler(int sig, siginfo_t *si, void *ctx);

class PrintServer {
public:
    enum class Start { serving, disabled, failed };

    explicit PrintServer(std::FILE *out = stdout) : out_(out) {}
    ~PrintServer() { stop(); }
    PrintServer(const PrintServer &) = delete;
    PrintServer &operator=(const PrintServer &) = delete;

    /* Opens and maps the nodes and installs the handler. At most one server serves at a time. */
    Start start(const NodePaths &paths);

    /*
     * lumolog_serve_once: waits for a print signal, then serves it and every
     * request queued meanwhile. Returns how many it served (a signal from
     * elsewhere is not served).
     */
    int serve_once();

    /* Prints the buffer a token names and acknowledges: 0, or -1 for a refused token. */
    int serve_token(std::uint32_t token);

    /* Removes the handler, restores the signal mask, unmaps and closes. */
    void stop();

private:
    std::FILE *out_;
    NodeFd print_node_, mgmt_node_;
    NodeMap print_window_, mgmt_window_;
    Mailbox mb_;
    std::uint32_t print_offset_ = 0;
    bool installed_ = false;
    const volatile unsigned char *token_word_ = nullptr;  // mailbox word 983 while serving
    sigset_t old_mask_{};
    struct sigaction old_action_{};
};

/* The whole program: returns 0 when the second core is disabled, -1 on a start-up failure; else serves for ever. */
int lumolog_run(int argc, char **argv, std::FILE *out);

}  // namespace lumo

int lumolog_main(int argc, char **argv);

#endif
