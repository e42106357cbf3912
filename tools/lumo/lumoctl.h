/*
 * lumoctl: one command to the Lumo monitor per run, through the shared mailbox
 * and the monitor driver's control requests.
 *
 * Invariants:
 *  1. A busy monitor (busy word 1) is never written to: the last command code
 *     is reported instead.
 *  2. Nothing is written past the mailbox's argument slots: more than 15
 *     strings, or one longer than 255 characters, is refused first.
 *  3. The mailbox is never cleared: the last command, status and result stay
 *     readable by the next run.
 *  4. A run gives back every descriptor and mapping it took, on every path.
 *  5. lumold's image is opened and checked before any device node is opened:
 *     a missing or unloadable file is reported as such (which file and why
 *     on the error stream), never as a device failure.
 */
#ifndef LUMOCTL_H
#define LUMOCTL_H

#include <cstdint>
#include <cstdio>

#include "lumo_mailbox.h"

namespace lumo {

/* What the command handlers work on. */
struct Ctl {
    Mailbox mb;                  // the mapped mailbox
    int mgmt_fd = -1;            // the management node, for control requests 2 and 3
    std::FILE *out = stdout;     // where the command's messages go
    std::FILE *err = stderr;     // where the reasons behind them go
    std::FILE *image = nullptr;  // lumold's image, opened and checked already (else lumold opens it)
};

/* The fixed waits of the commands, in microseconds. */
inline constexpr int wait_none = 0;
inline constexpr int wait_answer = -1;           // poll until the status is no longer pending
inline constexpr int wait_ping = 500000;
inline constexpr unsigned answer_poll_us = 1000; // polling step of wait_answer
inline constexpr unsigned answer_polls = 500;    // at most this many steps (500 ms)

/* Runs the handler of a command code; an unknown code prints a message and gives -1. */
int handle_cmd(Ctl &c, std::uint32_t code, int count, char **words);

/*
 * Sends a command through the mailbox. Returns 1 (and the last command code in
 * *last) when the monitor is busy, -1 when the words do not fit the mailbox
 * (nothing written), else 0 after the wait: wait_none, wait_answer, or that
 * many microseconds.
 */
int shell_trigger_lumo_cmd(Ctl &c, std::uint32_t code, int count, char **words, std::uint32_t value, int wait,
                           std::uint32_t *last);

/* 1 (and the last command code in *last) when the monitor is busy, else 0. */
int shell_test_lumo_busy(Ctl &c, std::uint32_t *last);

/* The monitor's status; its result in *result. */
std::uint32_t shell_get_last_result_from_lumo(Ctl &c, std::uint32_t *result);

/* The commands; `words` holds the command word and its arguments. */
int shell_lumoping(Ctl &c, int count, char **words);
int shell_lumord(Ctl &c, int count, char **words);
int shell_lumorm(Ctl &c, int count, char **words);
int shell_lumogo(Ctl &c, int count, char **words);
int shell_lumokill(Ctl &c, int count, char **words);
int shell_lumold(Ctl &c, int count, char **words);

/*
 * Opens lumold's image and checks it (lumo_elf.h). Returns the open file, or
 * null after printing "lumo management: failed to open file NAME" on `out`
 * when it cannot be opened, and the file's name and the reason on `err`.
 */
std::FILE *lumold_open_image(const char *name, std::FILE *out, std::FILE *err);

/*
 * The whole program: options, command word, lumold's image, nodes, command.
 * Returns 1 for a usage error, -1 for a device, mapping or command failure,
 * the command's result otherwise. The messages of the commands go to `out`,
 * the reasons behind a refused image to `err`.
 */
int lumoctl_run(int argc, char **argv, std::FILE *out, std::FILE *err = stderr);

/* The exit status of a result: never 0 for a failure. */
int lumoctl_exit_status(int result);

}  // namespace lumo

/* The program's entry: lumoctl_run on standard output, as an exit status. */
int lumoctl_main(int argc, char **argv);

#endif
