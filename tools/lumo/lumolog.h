/*
 * lumolog: the print server of the Lumo monitor.
 *
 * The monitor writes a text into one of the print buffers, puts a print-request
 * token into mailbox word 983 and has the kernel side send signal 64. The
 * signal handler only records the token; the main loop prints the addressed
 * buffer and acknowledges.
 *
 * States (PrintServer):
 *
 *   idle --start()--> serving --stop()/destructor--> idle
 *     \--start() fails or dual core disabled--> idle (nothing left open)
 *
 * Invariants:
 *  1. While serving, signal 64 is blocked except inside serve_once()'s wait,
 *     so the handler and the main loop never run at the same time.
 *  2. The handler accepts signal 64 only from the kernel side or this process.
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

/* The handler of signal 64: records the token of a trusted request. */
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
     * lumolog_serve_once: waits for a print signal unless a token is already
     * recorded, then serves every recorded token. Returns how many it served.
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
    sigset_t old_mask_{};
    sigset_t wait_mask_{};
    struct sigaction old_action_{};
};

/* The whole program: returns 0 when the second core is disabled, -1 on a start-up failure; else serves for ever. */
int lumolog_run(int argc, char **argv, std::FILE *out);

}  // namespace lumo

int lumolog_main(int argc, char **argv);

#endif
