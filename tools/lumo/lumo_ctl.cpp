// lumoctl: the command tool of the Lumo monitor.
#include "lumoctl.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

#include "lumo_elf.h"
#include "lumo_os.h"
#include "zvl_os.h"

namespace lumo {
namespace {

// sends_words marks the commands whose words lumoctl_run checks against the mailbox limits before
// it opens a device node.
struct Command {
    const char *word;
    std::uint32_t code;
    bool sends_words;  // the words go into the mailbox's argument slots
};

constexpr Command commands[] = {
    {"lumoping", cmd_ping, false},
    {"lumord", cmd_rd, true},
    {"lumorm", cmd_rm, true},
    {"lumold", cmd_ld, false},
    {"lumogo", cmd_go, true},
    {"lumokill", cmd_kill, false},
};

// The whole word must match, with case; the caller treats null as a usage error.
const Command *find_command(const char *word)
{
    for (const Command &c : commands)
        if (std::strcmp(c.word, word) == 0)
            return &c;
    return nullptr;
}

void print_supported(std::FILE *out)
{
    std::fputs("lumo management: Supported commands - lumoping, lumord, lumorm, lumold, lumogo and lumokill\n", out);
}

void print_usage(std::FILE *out)
{
    std::fputs("Usage: lumoctl [--nodes PREFIX] COMMAND [ARGUMENTS...]\n"
               "Sends one command to the Lumo monitor on the second core.\n"
               "\n"
               "Commands:\n"
               "  lumoping           check that Lumo is alive and ready\n"
               "  lumord [WORDS...]  pass the command line to Lumo and wait for its status\n"
               "  lumorm [WORDS...]  pass the command line to Lumo without waiting\n"
               "  lumold FILE        load a 32-bit big-endian MIPS ELF image into Lumo's memory\n"
               "  lumogo ADDRESS     start the program at ADDRESS\n"
               "  lumokill           stop Lumo\n"
               "The command word counts as the first of at most 15 words passed to Lumo;\n"
               "each word has at most 255 characters.\n"
               "\n"
               "Options:\n"
               "  --nodes PREFIX     use the device nodes PREFIX2 and PREFIX3 (default /dev/zv_lumo)\n"
               "  --help             show this text\n"
               "\n"
               "Exit status: 0 success; 1 usage error; 255 device, mapping or command failure;\n"
               "for lumord, the low byte of a nonzero status from Lumo (255 when that byte is 0).\n",
               out);
}

/* Says why words do not fit the mailbox. */
void print_misfit(std::FILE *out, int count, char **words)
{
    // Returns before looking at word lengths when the count itself is wrong, since a negative or
    // excessive count makes the list below pointless.
    if (count < 0 || static_cast<unsigned>(count) > mb_max_args) {
        std::fprintf(out, "lumo management: too many arguments: %d words, at most %u fit the mailbox\n", count,
                     mb_max_args);
        return;
    }
    // Reports every word that is too long, not just the first. Index 0 is the command word itself.
    for (int i = 0; i < count; ++i)
        if (std::strlen(words[i]) > mb_max_arg_len)
            std::fprintf(out, "lumo management: argument %d is longer than %u characters\n", i, mb_max_arg_len);
}

int report_busy(Ctl &c, std::uint32_t last)
{
    std::fprintf(c.out, "lumo management: Lumo is busy. last command sent was 0x%08x\n", last);
    return -1;
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

}  // namespace

// Returns the handler's result unchanged: 0 for success, otherwise -1, a failed ioctl's own result
// for lumokill or Lumo's own status for lumord.
int handle_cmd(Ctl &c, std::uint32_t code, int count, char **words)
{
    switch (code) {
    case cmd_ping: return shell_lumoping(c, count, words);
    case cmd_rd: return shell_lumord(c, count, words);
    case cmd_rm: return shell_lumorm(c, count, words);
    case cmd_go: return shell_lumogo(c, count, words);
    case cmd_kill: return shell_lumokill(c, count, words);
    case cmd_ld: return shell_lumold(c, count, words);
    default:
        std::fprintf(c.out, "lumo management: unknown command %d\n", static_cast<int>(code));
        return -1;
    }
}

// Returns 1 while the busy word is set. Only then is *last written, with the command that occupies
// Lumo; last may be null.
int shell_test_lumo_busy(Ctl &c, std::uint32_t *last)
{
    if (c.mb.get(mb_busy) != mb_busy_set)
        return 0;
    if (last)
        *last = c.mb.get(mb_command);
    return 1;
}

// Returns the status word and hands out the result word through result, which may be null. Both
// hold mb_pending from shell_trigger_lumo_cmd until they are overwritten, so a caller can read
// them before an answer exists.
std::uint32_t shell_get_last_result_from_lumo(Ctl &c, std::uint32_t *result)
{
    if (result)
        *result = c.mb.get(mb_result);
    return c.mb.get(mb_status);
}

// Returns 1 when Lumo is busy, -1 when the words do not fit and 0 once the command is posted. A 0
// does not say that Lumo has answered or succeeded. Only the busy case fills *last.
int shell_trigger_lumo_cmd(Ctl &c, std::uint32_t code, int count, char **words, std::uint32_t value, int wait,
                           std::uint32_t *last)
{
    if (shell_test_lumo_busy(c, last))
        return 1;
    // Checked before the first mailbox write, so a command that does not fit leaves the mailbox as
    // it was.
    if (!words_fit(count, words)) {
        print_misfit(c.out, count, words);
        return -1;
    }
    for (int i = 0; i < count; ++i)
        c.mb.put_arg(static_cast<unsigned>(i), words[i]);
    c.mb.set(mb_argc, static_cast<std::uint32_t>(count));
    c.mb.set(mb_value, value);
    // The pending markers go in before the command code. Written after it, they could overwrite an
    // answer Lumo had already given. The code itself comes last so that the arguments, count and
    // value are in place when it appears.
    c.mb.set(mb_status, mb_pending);
    c.mb.set(mb_result, mb_pending);
    c.mb.set_command(code);

    if (wait == wait_answer) {
        // Bounded: a monitor that never answers leaves the pending marker for the caller to report.
        for (unsigned i = 0; i < answer_polls && c.mb.get(mb_status) == mb_pending; ++i)
            zvl_os->usleep(answer_poll_us);
    } else if (wait > 0) {
        // A positive wait is a plain sleep in microseconds that never looks at the status, so the
        // answer may still be pending afterwards. Any other value returns at once.
        zvl_os->usleep(static_cast<unsigned>(wait));
    }
    return 0;
}

int shell_lumoping(Ctl &c, int count, char **words)
{
    (void)count;
    (void)words;
    std::uint32_t last = 0;
    // Posts the ping with no arguments, so extra words on the command line are ignored and cannot
    // fail the length check.
    if (shell_trigger_lumo_cmd(c, cmd_ping, 0, nullptr, 0, wait_ping, &last) == 1)
        return report_busy(c, last);
    std::uint32_t result = 0;
    std::uint32_t status = shell_get_last_result_from_lumo(c, &result);
    if (status != 0) {
        std::fprintf(c.out, "Lumo reported unknown status 0x%08x\n", status);
        return -1;
    }
    // Status 0 alone is not enough, the result must be the ready word too. Any other result fails
    // without a message here; lumoctl_run then prints its general failure line.
    if (result == mb_ready_word) {
        std::fputs("Lumo is ready...\n", c.out);
        return 0;
    }
    return -1;
}

int shell_lumord(Ctl &c, int count, char **words)
{
    std::uint32_t last = 0;
    int r = shell_trigger_lumo_cmd(c, cmd_rd, count, words, 0, wait_ping, &last);
    if (r == 1)
        return report_busy(c, last);
    if (r != 0)
        return -1;
    std::uint32_t result = 0;
    std::uint32_t status = shell_get_last_result_from_lumo(c, &result);
    if (status != 0) {
        std::fputs("Lumo reported error\n", c.out);
        // The status itself is returned instead of -1, so that lumoctl_exit_status can pass its
        // low byte on: a status of 0x105 ends the tool with 5.
        return static_cast<int>(status);
    }
    return 0;
}

int shell_lumorm(Ctl &c, int count, char **words)
{
    std::uint32_t last = 0;
    // Does not wait and does not read the status, so 0 means only that the command was posted.
    int r = shell_trigger_lumo_cmd(c, cmd_rm, count, words, 0, wait_none, &last);
    if (r == 1)
        return report_busy(c, last);
    return r == 0 ? 0 : -1;
}

int shell_lumogo(Ctl &c, int count, char **words)
{
    // The count includes the command word, so 2 means lumogo plus one address. The address travels
    // as text in argument slot 1 and is not parsed here; the mailbox value stays 0.
    if (count != 2) {
        std::fputs("lumo management: no start address to launch application\n", c.out);
        return -1;
    }
    std::uint32_t last = 0;
    int r = shell_trigger_lumo_cmd(c, cmd_go, count, words, 0, wait_none, &last);
    if (r == 1)
        return report_busy(c, last);
    return r == 0 ? 0 : -1;
}

int shell_lumokill(Ctl &c, int count, char **words)
{
    (void)count;
    (void)words;
    // Goes past the normal command path and its busy check, so a stop can be requested while Lumo
    // is working on something else.
    c.mb.set(mb_stop, mb_stop_request);
    // Keeps the stop request ordered before the ioctl that follows, so it is not still on its way
    // when the driver acts.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int r = zvl_os->ioctl(c.mgmt_fd, req_kill, nullptr);
    if (r != 0) {
        std::fputs("ioctl failed: IOCTL_KILL_LUMO\n", c.out);
        return r;
    }
    return 0;
}

// Returns the opened image positioned at its start, or null after printing why. The caller owns
// the stream and must close it.
std::FILE *lumold_open_image(const char *name, std::FILE *out, std::FILE *err)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name, "rb"));
    if (!file) {
        // Saved first because the fprintf below may change errno.
        const int e = errno;
        std::fprintf(out, "lumo management: failed to open file %s\n", name);
        std::fprintf(err, "lumoctl: %s: %s\n", name, std::strerror(e));
        return nullptr;
    }
    std::FILE *f = file.get();

    // Only a regular file has a size to check the image against.
    struct stat st{};
    // Examines the open stream rather than the name, so the size belongs to the very file that is
    // read later.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(err, "lumoctl: %s: not a regular file\n", name);
        return nullptr;
    }
    // The checker gets the file size and a callback that reads len bytes at an offset. A short
    // read counts as a failure, so a truncated file is not taken for a good one.
    ElfFault fault = elf_check(static_cast<std::uint64_t>(st.st_size), [f](std::uint64_t offset, void *buf,
                                                                           std::size_t len) {
        return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(buf, 1, len, f) == len;
    });
    if (fault != ElfFault::none) {
        std::fprintf(err, "lumoctl: %s: not a loadable image: %s\n", name, elf_fault_text(fault));
        return nullptr;
    }
    // The checks have moved the file position; without this the loader would start in the middle
    // of the image.
    std::rewind(f);
    return file.release();
}

int shell_lumold(Ctl &c, int count, char **words)
{
    if (count != 2) {
        std::fputs("lumo management: no file name passed for lumold\n", c.out);
        return -1;
    }
    const char *name = words[1];
    std::unique_ptr<std::FILE, FileCloser> file;  // an image this call opened
    // lumoctl_run has already opened and checked an image and passes it in c.image, which stays
    // its property. Only when there is none does this function open the file, and then file closes
    // it on every return path.
    std::FILE *f = c.image;
    if (!f) {
        file.reset(lumold_open_image(name, c.out, c.err));
        f = file.get();
        if (!f)
            return -1;
    }

    LoadRequest req{};
    // Set once, before the loop. Later passes renew only the data and word[1], so whatever else
    // the ioctl leaves in req carries over.
    req.word[0] = load_first_address;
    for (;;) {
        // Clears what the previous chunk left, so a short last chunk is followed by zeros and not
        // by old image bytes.
        std::memset(req.data, 0, sizeof req.data);
        std::size_t n = std::fread(req.data, 1, load_chunk, f);
        // fread returns a short count for an error as well as at the end of the file. Without this
        // test a read error would pass for the last chunk.
        if (std::ferror(f)) {
            std::fprintf(c.err, "lumoctl: %s: read error\n", name);
            return -1;
        }
        req.word[1] = static_cast<std::uint32_t>(n);
        int r = zvl_os->ioctl(c.mgmt_fd, req_load, &req);
        if (r < 0) {
            std::fputs("ioctl failed: IOCTL_LOAD_IMAGE\n", c.out);
            return -1;
        }
        // Only a chunk shorter than load_chunk ends the load. An image of exactly two chunks
        // therefore takes three ioctls, the third with a length of 0.
        if (n == load_chunk)
            continue;
        file.reset();
        if (r != 0) {
            std::fputs("Opreation failed\n", c.out);
            return -1;
        }
        // These words come from req as the final ioctl left it, so they can be printed only after
        // the short chunk has gone through.
        std::fprintf(c.out, "ELF Read: copying 0x%08x bytes to address 0x%08x-0x%08x\n", load_word(req, 3),
                     load_word(req, 1), load_word(req, 2));
        std::fprintf(c.out, "Entry point: 0x%08x\n\n", load_word(req, 0));
        return 0;
    }
}

// Returns 1 for usage errors, -1 for file, device and mapping failures, and otherwise the
// handler's result. Everything that can be judged from the command line and the image file is
// settled before the device nodes are opened.
int lumoctl_run(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    Options opts;
    opts.unknown_is_word = true;
    if (!read_options(argc, argv, "lumo management", opts, out))
        return 1;
    const NodePaths &paths = opts.paths;
    int count = argc > opts.first ? argc - opts.first : 0;
    char **words = argv + opts.first;

    if (opts.help) {
        print_usage(out);
        return 0;
    }
    if (count == 0) {
        std::fputs("lumo management: no command passed \n", out);
        print_supported(out);
        return 1;
    }
    const Command *cmd = find_command(words[0]);
    if (!cmd) {
        std::fprintf(out, "lumo management: unknown command %s.\n", words[0]);
        print_supported(out);
        return 1;
    }
    // shell_trigger_lumo_cmd makes the same check but would give -1. Catching it here makes it a
    // usage error with exit status 1.
    if (cmd->sends_words && !words_fit(count, words)) {
        print_misfit(out, count, words);
        return 1;
    }

    // Must live until handle_cmd has returned, because Ctl gets only the raw pointer.
    std::unique_ptr<std::FILE, FileCloser> image;
    if (cmd->code == cmd_ld) {
        if (count != 2) {
            std::fputs("lumo management: no file name passed for lumold\n", out);
            std::fputs("lumo management: operation failed\n", out);
            return -1;
        }
        image.reset(lumold_open_image(words[1], out, err));
        if (!image) {
            std::fputs("lumo management: operation failed\n", out);
            return -1;
        }
    }

    NodeFd mgmt, second;
    for (auto [node, n] : {std::pair{&mgmt, node_mgmt}, std::pair{&second, node_second}}) {
        if (!node->open(paths.path(n), true)) {
            // Saved before the path string is built and printed, since either step may change
            // errno.
            const int why = errno;
            std::fprintf(out, "lumo management: failed to open %s\n", paths.path(n).c_str());
            if (why == ENODEV)
                std::fprintf(err, "lumoctl: %s: not a character device\n", paths.path(n).c_str());
            return -1;
        }
    }
    InfoRecord info{};
    if (zvl_os->ioctl(mgmt.fd(), req_info, &info) != 0) {
        std::fputs("ioctl failed", out);
        return -1;
    }
    NodeMap mgmt_window, second_window;
    // The second window is mapped only if the first one succeeded.
    if (!mgmt_window.map(mgmt, mgmt_window_size) || !second_window.map(second, second_window_size)) {
        std::fputs("mmap failed", out);
        return -1;
    }
    const std::uint32_t offset = window_offset(info.mailbox_addr, info.page_mask);
    // The offset is derived from what the driver reported, so it is checked against the window
    // size before it is added to the base; otherwise the mailbox accesses could fall outside the
    // mapping.
    if (!mailbox_fits(offset, mgmt_window_size)) {
        std::fprintf(out, "lumo management: mailbox at offset 0x%08x lies outside the management window\n", offset);
        return -1;
    }

    Ctl c{Mailbox(mgmt_window.base() + offset), mgmt.fd(), out, err, image.get()};
    int r = handle_cmd(c, cmd->code, count, words);
    if (r != 0)
        std::fputs("lumo management: operation failed\n", out);
    return r;
}

// A process exit status keeps only the low 8 bits, so 0x100 would look like success; it becomes
// 255 instead. A result of -1 also gives 255, and 5 stays 5.
int lumoctl_exit_status(int result)
{
    if (result == 0)
        return 0;
    int low = result & 0xFF;
    return low != 0 ? low : 255;
}

}  // namespace lumo

int lumoctl_main(int argc, char **argv) { return lumo::lumoctl_exit_status(lumo::lumoctl_run(argc, argv, stdout)); }
