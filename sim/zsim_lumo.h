/*
 * The simulated Lumo monitor and its kernel driver.
 *
 * Three device nodes, served through the OS seam (default /dev/zv_lumo1..3):
 *   1  print buffers, 8 KiB
 *   2  management: the mailbox in 8 KiB, and control requests 1 (information
 *      record), 2 (one image chunk) and 3 (stop the monitor)
 *   3  the monitor's memory, 256 KiB from 0x30000000, where images are loaded
 * Each node is a memfd: every open hands out a new descriptor of the same
 * memory, so the mailbox outlives the tool that mapped it, as on the board.
 *
 * The monitor looks at the mailbox whenever the tool sleeps (virtual time) or
 * a test calls step(): a pending command (status and result both 0xDEADBEEF)
 * is answered now, after a delay of virtual time, or never, as the answer knob
 * says. The print side writes a text and a token and queues signal 64 to this
 * process with sigqueue, as the kernel driver does for the print server.
 *
 * Mailbox words are big-endian here too: the monitor runs on the board's
 * big-endian core whatever host the simulation runs on. Control-request
 * records are in the host's order, as the kernel copies them.
 *
 * Invariants:
 *  1. One LumoSim lives at a time; while it lives the simulated seam is
 *     installed and its nodes registered; its destructor takes both away.
 *  2. Nothing here sleeps or blocks; the clock moves only with the tool's sleeps.
 *  3. Every record and string read from shared memory is bounds-checked: the
 *     simulation never reads or writes outside a node's memory.
 */
#ifndef ZSIM_LUMO_H
#define ZSIM_LUMO_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zsim {

class LumoSim {
public:
    /* What control request 1 returns. */
    struct Info {
        std::uint32_t dual_core = 1;
        std::uint32_t print_addr = 0x1FC00100;    // print buffers 0x100 into node 1
        std::uint32_t mailbox_addr = 0x1FC01000;  // mailbox 0x1000 into node 2
        std::uint32_t page_mask = 0xFFFFE000;
    };

    enum class Answer { now, after_delay, never };

    /* A command as the monitor read it from the mailbox. */
    struct Command {
        std::uint32_t code;
        std::uint32_t value;
        std::vector<std::string> args;
    };

    /* What the driver reported after loading an image. */
    struct Loaded {
        std::uint32_t entry, first, last, bytes;
    };

    static constexpr std::uint32_t ready_word = 0x4C554D4F;
    static constexpr std::uint32_t memory_base = 0x30000000;  // node 3's first byte
    static constexpr std::size_t print_size = 8 * 1024;
    static constexpr std::size_t mgmt_size = 8 * 1024;
    static constexpr std::size_t memory_size = 256 * 1024;
    static constexpr int print_signal = 64;

    explicit LumoSim(std::string prefix = "/dev/zv_lumo");
    ~LumoSim();
    LumoSim(const LumoSim &) = delete;
    LumoSim &operator=(const LumoSim &) = delete;

    std::string path(int node) const;

    /* ---- kernel driver knobs ---- */
    Info info;
    /* Control request `request` fails with errno `err` (0: succeeds again). */
    void fail_request(unsigned long request, int err);
    /* What the last image chunk returns for a good image (default 0). */
    void set_load_result(int result) { load_result_ = result; }
    /* Opening this node hands out a descriptor that cannot be mapped. */
    void fail_map(int node, bool fail);

    /* ---- monitor knobs ---- */
    void answer(Answer mode, std::uint64_t delay_us = 0);
    /* Status and result of the next answers (default: 0, and the ready word for lumoping, 0 otherwise). */
    void set_reply(std::uint32_t status, std::uint32_t result);
    void clear_reply();
    /* Sets the busy word to 1 (the monitor then answers nothing) or 0. */
    void set_busy(bool busy);
    /* The monitor looks at the mailbox once, now. */
    void step();
    std::uint64_t now_us() const { return clock_us_; }

    /* ---- inspection ---- */
    std::span<unsigned char> memory(int node);
    /* Byte offset of the mailbox in node 2, from the information record. */
    std::uint32_t mailbox_offset() const;
    std::uint32_t mailbox_word(unsigned byte) const;
    void set_mailbox_word(unsigned byte, std::uint32_t value);
    const std::vector<Command> &commands() const { return commands_; }
    /* The bytes of each image-chunk record as the tool passed it (8 + 257 bytes). */
    const std::vector<std::vector<unsigned char>> &load_requests() const { return load_requests_; }
    const std::optional<Loaded> &loaded() const { return loaded_; }
    unsigned kills() const { return kills_; }
    /* Mailbox word 981 as it was when the stop request came. */
    std::uint32_t stop_word_at_kill() const { return stop_word_at_kill_; }
    bool stopped() const { return stopped_; }
    unsigned open_descriptors() const;
    unsigned live_mappings() const;
    unsigned mappings_made() const { return mappings_made_; }

    /* ---- print side ---- */
    /* Writes `text` (cut to 259 bytes and a NUL) into buffer core x 3 + thread, the token, and signals. */
    int print(unsigned core, unsigned thread, std::string_view text);
    /* Writes raw bytes into print buffer `index` (at most 260). */
    void write_print_buffer(unsigned index, std::string_view bytes);
    void set_token(std::uint32_t token);
    std::uint32_t token() const;
    /* Queues signal 64 to this process: 0, or -1 with errno (an emulator may refuse signal 64). */
    static int signal_print();

    /* Clears memory, knobs and logs; the nodes stay registered. */
    void reset();

    class Node;

private:
    friend class Node;
    int ioctl(int node, int fd, unsigned long request, void *arg);
    int load_chunk(int fd, unsigned char *record);
    bool load_image(const std::vector<unsigned char> &image, Loaded &out);
    void poll(std::uint64_t since);
    void answer_command();
    unsigned char *mailbox();
    unsigned char *print_buffer(unsigned index);

    std::string prefix_;
    std::unique_ptr<Node> nodes_[3];
    std::map<unsigned long, int> fail_requests_;
    int load_result_ = 0;
    std::map<int, std::vector<unsigned char>> images_;  // per descriptor, until the last chunk

    Answer answer_ = Answer::now;
    std::uint64_t delay_us_ = 0;
    std::optional<std::uint32_t> reply_status_, reply_result_;
    std::optional<std::uint64_t> seen_at_;  // when the monitor first saw the pending command
    std::uint64_t clock_us_ = 0;
    bool stopped_ = false;

    std::vector<Command> commands_;
    std::vector<std::vector<unsigned char>> load_requests_;
    std::optional<Loaded> loaded_;
    unsigned kills_ = 0;
    std::uint32_t stop_word_at_kill_ = 0;
    unsigned mappings_made_ = 0;
};

}  // namespace zsim

#endif
