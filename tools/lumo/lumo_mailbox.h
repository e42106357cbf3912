/*
 * The Lumo mailbox, print buffers and control requests, as the tools see them.
 *
 * The mailbox and the print buffers are host memory shared with the monitor on
 * the second core. Mailbox words are in the board processor's byte order,
 * big-endian, whatever host these tools are built for, so every mailbox access
 * goes through Mailbox, which converts explicitly. The control-request records
 * (information record, image-load request) are handed to the kernel driver by
 * address and are in the host's own order.
 *
 * Invariants:
 *  1. A Mailbox is only made over memory that holds the whole mailbox, word
 *     aligned (mailbox_fits() is checked first).
 *  2. Argument strings go only into their 256-byte slots: at most 15 strings,
 *     each at most 255 characters and its NUL (words_fit() is checked first).
 *  3. The command word is stored after every other word of a command.
 */
#ifndef LUMO_MAILBOX_H
#define LUMO_MAILBOX_H

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumo {

/* ---- big-endian words in shared memory ---------------------------------- */

constexpr std::uint32_t to_be32(std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        return v;
    else
        return __builtin_bswap32(v);
}

/* One aligned 32-bit load or store, so the other core never sees half a word. */
inline std::uint32_t be32_load(const volatile unsigned char *p)
{
    return to_be32(*reinterpret_cast<const volatile std::uint32_t *>(p));
}

inline void be32_store(volatile unsigned char *p, std::uint32_t v)
{
    *reinterpret_cast<volatile std::uint32_t *>(p) = to_be32(v);
}

/* ---- mailbox layout ------------------------------------------------------ */

/* A mailbox word: byte offset from the mailbox start. */
struct MailboxWord {
    unsigned byte;
};

//                                         byte    meaning (written by: T tool, M monitor, P print server)
inline constexpr MailboxWord mb_command{0};     // command code; stored last (T)
inline constexpr MailboxWord mb_argc{4};        // number of argument strings (T)
inline constexpr MailboxWord mb_value{3912};    // command value, always 0 from lumoctl (T)
inline constexpr MailboxWord mb_status{3916};   // pending marker, then the monitor's status, 0 = success (T, M)
inline constexpr MailboxWord mb_result{3920};   // pending marker, then the monitor's result (T, M)
inline constexpr MailboxWord mb_stop{3924};     // stop request (T)
inline constexpr MailboxWord mb_print{3932};    // print-request token, then the acknowledgement (M, P)
inline constexpr MailboxWord mb_busy{3936};     // 1 while the monitor executes a command (M)

inline constexpr unsigned mb_args_byte = 72;    // argument string i at 72 + 256 x i, NUL-terminated
inline constexpr unsigned mb_arg_slot = 256;
inline constexpr unsigned mb_max_args = 15;
inline constexpr unsigned mb_max_arg_len = mb_arg_slot - 1;
inline constexpr unsigned mb_size = mb_busy.byte + 4;
static_assert(mb_args_byte + mb_arg_slot * mb_max_args == mb_value.byte, "argument slots end at the value word");

inline constexpr std::uint32_t mb_pending = 0xDEADBEEF;  // status and result while a command is pending
inline constexpr std::uint32_t mb_stop_request = 16;
inline constexpr std::uint32_t mb_busy_set = 1;
/* The result the monitor gives lumoping when it is ready ("LUMO"). */
inline constexpr std::uint32_t mb_ready_word = 0x4C554D4F;

/* Command codes. lumokill and lumold do not go through the command word. */
inline constexpr std::uint32_t cmd_ping = 1;
inline constexpr std::uint32_t cmd_rd = 2;
inline constexpr std::uint32_t cmd_rm = 3;
inline constexpr std::uint32_t cmd_go = 4;
inline constexpr std::uint32_t cmd_kill = 16;
inline constexpr std::uint32_t cmd_ld = 0x10001;

/* ---- print requests ------------------------------------------------------ */

inline constexpr std::uint32_t print_token_mask = 0xFFFFFF00;  // the request's fixed upper 24 bits
inline constexpr std::uint32_t print_token_base = 0xD0D0D000;  // | core << 4 | thread
inline constexpr std::uint32_t print_ack = 0xCAFECAFF;
inline constexpr unsigned print_core_shift = 4;
inline constexpr std::uint32_t print_field_mask = 0xF;
inline constexpr unsigned print_threads_per_core = 3;          // buffer index = core x 3 + thread
inline constexpr unsigned print_buf_size = 260;                // one buffer per (core, thread)
inline constexpr int print_signal = 64;

/* ---- windows and control requests ---------------------------------------- */

inline constexpr std::size_t mgmt_window_size = 8 * 1024;      // management node: the mailbox
inline constexpr std::size_t second_window_size = 256 * 1024;  // second node
inline constexpr std::size_t print_window_size = 8 * 1024;     // print node: the print buffers

inline constexpr unsigned long req_info = 1;   // fill the information record
inline constexpr unsigned long req_load = 2;   // load one image chunk
inline constexpr unsigned long req_kill = 3;   // stop the monitor

/* Control request 1, host order. */
struct InfoRecord {
    std::uint32_t dual_core;     // 0 when the second core is not in use
    std::uint32_t print_addr;    // physical address of the print buffers
    std::uint32_t mailbox_addr;  // physical address of the mailbox
    std::uint32_t page_mask;     // an area lies (address AND NOT mask) bytes into its window
};
static_assert(sizeof(InfoRecord) == 16);

/*
 * Control request 2, host order. On input word 0 is the load address and word 1
 * the number of valid bytes in data. The driver leaves the next load address in
 * word 0 (the entry point after the last chunk) and, after the last chunk, the
 * first load address, the last load address and the number of bytes copied in
 * words 1 to 3 (words 2 and 3 overlay the first data bytes).
 */
struct LoadRequest {
    std::uint32_t word[2];
    unsigned char data[257];  // 256 data bytes and a NUL
};
inline constexpr std::uint32_t load_first_address = 0x30000100;
inline constexpr unsigned load_chunk = 256;
inline constexpr std::size_t load_record_bytes = 8 + 257;

/* Word i (0..3) of a load request, host order. */
inline std::uint32_t load_word(const LoadRequest &r, unsigned i)
{
    if (i < 2)
        return r.word[i];
    std::uint32_t v;
    std::memcpy(&v, r.data + 4 * (i - 2), sizeof v);
    return v;
}

/* ---- placing the shared areas -------------------------------------------- */

/* Byte offset of a shared area inside its mapped window. */
constexpr std::uint32_t window_offset(std::uint32_t addr, std::uint32_t page_mask) { return addr & ~page_mask; }

/* True when a mailbox at this offset lies wholly inside the window, word aligned. */
constexpr bool mailbox_fits(std::uint32_t offset, std::size_t window)
{
    return offset % 4 == 0 && offset <= window && window - offset >= mb_size;
}

/* True when print buffer `index` of an area at `offset` lies wholly inside the window. */
constexpr bool print_buffer_fits(std::uint32_t offset, unsigned index, std::size_t window)
{
    return offset <= window && (window - offset) / print_buf_size > index;
}

/* True when these argument strings fit the mailbox slots. */
inline bool words_fit(int count, const char *const *words)
{
    if (count < 0 || static_cast<unsigned>(count) > mb_max_args)
        return false;
    for (int i = 0; i < count; ++i)
        if (strnlen(words[i], mb_arg_slot) > mb_max_arg_len)
            return false;
    return true;
}

/* ---- the mailbox --------------------------------------------------------- */

class Mailbox {
public:
    Mailbox() = default;
    explicit Mailbox(volatile unsigned char *base) : base_(base) {}

    explicit operator bool() const { return base_ != nullptr; }

    std::uint32_t get(MailboxWord w) const { return be32_load(base_ + w.byte); }
    void set(MailboxWord w, std::uint32_t v) { be32_store(base_ + w.byte, v); }

    /* Stores the command word after everything written before it is visible. */
    void set_command(std::uint32_t code)
    {
        std::atomic_thread_fence(std::memory_order_release);
        set(mb_command, code);
    }

    /* Copies string i and its NUL into its slot; words_fit() has been checked. */
    void put_arg(unsigned i, const char *s)
    {
        volatile unsigned char *slot = base_ + mb_args_byte + mb_arg_slot * i;
        std::size_t n = 0;
        for (; n < mb_max_arg_len && s[n] != '\0'; ++n)
            slot[n] = static_cast<unsigned char>(s[n]);
        slot[n] = 0;
    }

private:
    volatile unsigned char *base_ = nullptr;
};

}  // namespace lumo

#endif
