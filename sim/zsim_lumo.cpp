// The simulated Lumo monitor and its kernel driver.
#include "zsim_lumo.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <set>

#include <sys/mman.h>
#include <unistd.h>

#include "zsim_os.h"

namespace zsim {
namespace {

// The mailbox as the monitor reads it: byte offsets, big-endian words.
constexpr unsigned mb_command = 0;
constexpr unsigned mb_argc = 4;
constexpr unsigned mb_args = 72;
constexpr unsigned mb_slot = 256;
// Fifteen slots of 256 bytes from offset 72 end at 72 + 15 * 256 = 3912, exactly where mb_value
// lies, so a larger count would run into the words behind the slots.
constexpr unsigned mb_max_args = 15;
constexpr unsigned mb_value = 3912;
constexpr unsigned mb_status = 3916;
constexpr unsigned mb_result = 3920;
// Byte 3924 is word 981, the one that stop_word_at_kill() reports.
constexpr unsigned mb_stop = 3924;
constexpr unsigned mb_print = 3932;
constexpr unsigned mb_busy = 3936;
constexpr unsigned mb_size = 3940;
// A command counts as unanswered while both the status and the result word hold this value.
constexpr std::uint32_t pending = 0xDEADBEEF;

constexpr unsigned print_buf = 260;
constexpr unsigned threads_per_core = 3;
constexpr std::uint32_t print_token = 0xD0D0D000;

// Image-chunk record: two host-order words, then 256 data bytes and a NUL.
constexpr std::size_t chunk_record = 8 + 257;
// A chunk of exactly this length announces that more follow; a shorter one ends the image.
constexpr std::uint32_t chunk_data = 256;

constexpr unsigned long req_info = 1;
constexpr unsigned long req_load = 2;
constexpr unsigned long req_kill = 3;

std::uint32_t get_be32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t get_be16(const unsigned char *p) { return std::uint16_t(p[0] << 8 | p[1]); }

void put_be32(unsigned char *p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

}  // namespace

/* One device node: a memfd, handed out as a new descriptor at each open. */
class LumoSim::Node : public DeviceNode {
public:
    // If a step fails, mem_ stays null and the object still exists; open_node() then reports
    // ENOMEM and memory() returns an empty span.
    Node(LumoSim &sim, int number, std::size_t size) : sim_(sim), number_(number), size_(size)
    {
        memfd_ = memfd_create("zsim_lumo", 0);
        if (memfd_ >= 0 && ftruncate(memfd_, static_cast<off_t>(size)) == 0) {
            void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0);
            if (p != MAP_FAILED)
                mem_ = static_cast<unsigned char *>(p);
        }
    }

    ~Node() override
    {
        if (mem_)
            ::munmap(mem_, size_);
        if (memfd_ >= 0)
            ::close(memfd_);
    }

    int open_node(const std::string &path) override
    {
        (void)path;
        int fd = -1;
        if (!mem_) {
            errno = ENOMEM;
            return -1;
        }
        if (fail_map) {
            // A pipe opens like a node but refuses mmap.
            int p[2];
            if (::pipe(p) != 0)
                return -1;
            ::close(p[1]);
            fd = p[0];
        } else {
            // The duplicate refers to the same memfd, so whatever one descriptor's mapping writes
            // is seen through the others.
            fd = ::dup(memfd_);
        }
        if (fd >= 0)
            fds_.insert(fd);
        return fd;
    }

    int ioctl_node(int fd, unsigned long request, void *arg) override { return sim_.ioctl(number_, fd, request, arg); }

    void mapped(int fd, void *addr, std::size_t length) override
    {
        (void)fd;
        (void)addr;
        (void)length;
        ++live_maps_;
        ++sim_.mappings_made_;
    }

    void unmapped(void *addr, std::size_t length) override
    {
        (void)addr;
        (void)length;
        // forget() can zero the count while mappings still exist, and a later unmapping must not
        // wrap the unsigned counter.
        if (live_maps_ > 0)
            --live_maps_;
    }

    void closing(int fd) override
    {
        fds_.erase(fd);
        // The system reuses descriptor numbers, so leftover bytes would otherwise become the start
        // of the next image loaded under the same number.
        sim_.images_.erase(fd);  // an unfinished image load ends with its descriptor
    }

    std::span<unsigned char> memory() { return mem_ ? std::span<unsigned char>(mem_, size_) : std::span<unsigned char>(); }
    unsigned descriptors() const { return static_cast<unsigned>(fds_.size()); }
    unsigned live_maps() const { return live_maps_; }
    void forget()
    {
        fds_.clear();
        live_maps_ = 0;
    }

    bool fail_map = false;

private:
    LumoSim &sim_;
    int number_;
    std::size_t size_;
    int memfd_ = -1;
    unsigned char *mem_ = nullptr;
    std::set<int> fds_;
    unsigned live_maps_ = 0;
};

LumoSim::LumoSim(std::string prefix) : prefix_(std::move(prefix))
{
    nodes_[0] = std::make_unique<Node>(*this, 1, print_size);
    nodes_[1] = std::make_unique<Node>(*this, 2, mgmt_size);
    nodes_[2] = std::make_unique<Node>(*this, 3, memory_size);
    for (int n = 1; n <= 3; ++n)
        os_register(path(n), nodes_[n - 1].get());
    os_install();
    // The clock moves on before the poll, but the poll gets the time at which the sleep began. A
    // command posted just before a sleep of 1000 us thus has its whole length counted, and with a
    // delay of 500 us it is answered when that sleep ends.
    os_set_sleep_hook([this](unsigned us) {
        std::uint64_t start = clock_us_;
        clock_us_ += us;
        poll(start);
    });
}

// The hook captures this object and the seam holds plain pointers to the nodes, so both are
// withdrawn here, before the members are destroyed.
LumoSim::~LumoSim()
{
    os_set_sleep_hook(nullptr);
    for (auto &n : nodes_)
        os_unregister_all(n.get());
    os_uninstall();
}

std::string LumoSim::path(int node) const { return prefix_ + std::to_string(node); }

void LumoSim::fail_request(unsigned long request, int err)
{
    if (err == 0)
        fail_requests_.erase(request);
    else
        fail_requests_[request] = err;
}

void LumoSim::fail_map(int node, bool fail)
{
    if (node >= 1 && node <= 3)
        nodes_[node - 1]->fail_map = fail;
}

// A command already seen keeps its first-seen time, so a new delay is measured from then and not
// from this call.
void LumoSim::answer(Answer mode, std::uint64_t delay_us)
{
    answer_ = mode;
    delay_us_ = delay_us;
}

void LumoSim::set_reply(std::uint32_t status, std::uint32_t result)
{
    reply_status_ = status;
    reply_result_ = result;
}

void LumoSim::clear_reply()
{
    reply_status_.reset();
    reply_result_.reset();
}

void LumoSim::set_busy(bool busy)
{
    if (unsigned char *mb = mailbox())
        put_be32(mb + mb_busy, busy ? 1 : 0);
}

// The clock stands still here, so in after_delay mode a command is answered only if its delay has
// already passed.
void LumoSim::step() { poll(clock_us_); }

std::span<unsigned char> LumoSim::memory(int node)
{
    if (node < 1 || node > 3)
        return {};
    return nodes_[node - 1]->memory();
}

// The bits below the page mask are the offset: 0x1FC01000 with mask 0xFFFFE000 gives 0x1000.
std::uint32_t LumoSim::mailbox_offset() const { return info.mailbox_addr & ~info.page_mask; }

unsigned char *LumoSim::mailbox()
{
    std::uint32_t off = mailbox_offset();
    std::span<unsigned char> m = nodes_[1]->memory();
    // The offset comes from info, which a test may change. Comparing it with the size first keeps
    // the subtraction from wrapping. With the defaults 4096 + 3940 = 8036 bytes fit into the 8192
    // of the node.
    if (m.empty() || off % 4 != 0 || off > m.size() || m.size() - off < mb_size)
        return nullptr;
    return m.data() + off;
}

// Reads 0 when the mailbox does not fit into its node or the offset is out of range, which a
// caller cannot tell from a stored 0.
std::uint32_t LumoSim::mailbox_word(unsigned byte) const
{
    unsigned char *mb = const_cast<LumoSim *>(this)->mailbox();
    if (!mb || byte > mb_size - 4)
        return 0;
    return get_be32(mb + byte);
}

void LumoSim::set_mailbox_word(unsigned byte, std::uint32_t value)
{
    unsigned char *mb = mailbox();
    if (mb && byte <= mb_size - 4)
        put_be32(mb + byte, value);
}

unsigned char *LumoSim::print_buffer(unsigned index)
{
    std::uint32_t off = info.print_addr & ~info.page_mask;
    std::span<unsigned char> m = nodes_[0]->memory();
    // The division counts whole buffers: with the default offset 0x100, (8192 - 256) / 260 gives
    // 30, so indexes 0 to 29 are valid.
    if (m.empty() || off > m.size() || (m.size() - off) / print_buf <= index)
        return nullptr;
    return m.data() + off + std::size_t(print_buf) * index;
}

unsigned LumoSim::open_descriptors() const
{
    unsigned n = 0;
    for (auto &node : nodes_)
        n += node->descriptors();
    return n;
}

unsigned LumoSim::live_mappings() const
{
    unsigned n = 0;
    for (auto &node : nodes_)
        n += node->live_maps();
    return n;
}

// Text and token are in place before the signal is queued, so its receiver finds both. Core 1,
// thread 2 uses buffer 1 * 3 + 2 = 5 and token 0xD0D0D012.
int LumoSim::print(unsigned core, unsigned thread, std::string_view text)
{
    std::string s(text.substr(0, print_buf - 1));
    s.push_back('\0');
    write_print_buffer(core * threads_per_core + thread, s);
    set_token(print_token | (core & 0xF) << 4 | (thread & 0xF));
    return signal_print();
}

// Bytes behind a shorter text keep their old contents, and an index without a buffer writes
// nothing.
void LumoSim::write_print_buffer(unsigned index, std::string_view bytes)
{
    if (unsigned char *buf = print_buffer(index))
        std::memcpy(buf, bytes.data(), std::min<std::size_t>(bytes.size(), print_buf));
}

void LumoSim::set_token(std::uint32_t token) { set_mailbox_word(mb_print, token); }

std::uint32_t LumoSim::token() const { return mailbox_word(mb_print); }

int LumoSim::signal_print()
{
    union sigval v{};
    return ::sigqueue(::getpid(), print_signal, v);
}

// The descriptor sets and live mapping counts of the nodes are kept, since the tool may still hold
// them open. Zeroed memory also means that no command is pending.
void LumoSim::reset()
{
    for (auto &n : nodes_) {
        std::span<unsigned char> m = n->memory();
        std::fill(m.begin(), m.end(), 0);
        n->fail_map = false;
    }
    info = Info{};
    fail_requests_.clear();
    load_result_ = 0;
    images_.clear();
    answer_ = Answer::now;
    delay_us_ = 0;
    clear_reply();
    seen_at_.reset();
    clock_us_ = 0;
    stopped_ = false;
    commands_.clear();
    load_requests_.clear();
    loaded_.reset();
    kills_ = 0;
    stop_word_at_kill_ = 0;
    mappings_made_ = 0;
}

/* ---- kernel driver ------------------------------------------------------- */

int LumoSim::ioctl(int node, int fd, unsigned long request, void *arg)
{
    if (node != 2) {
        errno = ENOTTY;
        return -1;
    }
    // Injected failures come before the request is looked at, so a failed chunk is not logged and
    // a failed stop request is not counted.
    auto f = fail_requests_.find(request);
    if (f != fail_requests_.end()) {
        errno = f->second;
        return -1;
    }
    switch (request) {
    case req_info: {
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        const std::uint32_t rec[4] = {info.dual_core, info.print_addr, info.mailbox_addr, info.page_mask};
        std::memcpy(arg, rec, sizeof rec);
        return 0;
    }
    case req_load:
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        return load_chunk(fd, static_cast<unsigned char *>(arg));
    case req_kill:
        ++kills_;
        // The stop word is captured at the moment of the request, because the tool can change the
        // mailbox afterwards. From here on poll() answers nothing until reset().
        stop_word_at_kill_ = mailbox_word(mb_stop);
        stopped_ = true;
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

// Collects an image chunk by chunk under its descriptor and loads it when a short chunk arrives.
// An image of 600 bytes comes as 256, 256 and 88; one whose size is a multiple of 256 needs a
// closing chunk of length 0.
int LumoSim::load_chunk(int fd, unsigned char *record)
{
    // The full 265 bytes are copied whatever the length field says, so the caller's record must be
    // that large. Records refused below are logged too.
    load_requests_.emplace_back(record, record + chunk_record);
    std::uint32_t addr, len;
    std::memcpy(&addr, record, 4);
    std::memcpy(&len, record + 4, 4);
    if (len > chunk_data) {
        errno = EINVAL;
        return -1;
    }
    std::vector<unsigned char> &image = images_[fd];
    image.insert(image.end(), record + 8, record + 8 + len);
    if (len == chunk_data) {
        // The record is also the reply: after a full chunk for 0x30000000 the caller finds
        // 0x30000100 in its first word.
        addr += chunk_data;  // where the next chunk goes
        std::memcpy(record, &addr, 4);
        return 0;
    }
    // The collected bytes are taken out before loading, so after a bad image the descriptor can
    // start again from nothing.
    std::vector<unsigned char> whole = std::move(image);
    images_.erase(fd);
    Loaded l{};
    if (!load_image(whole, l))
        return 1;
    // An injected result comes after the segments have been copied: memory has changed, but
    // loaded_ and the caller's record have not.
    if (load_result_ != 0)
        return load_result_;
    // On success the first 16 bytes of the record are overwritten, which covers address, length
    // and the first eight data bytes.
    const std::uint32_t words[4] = {l.entry, l.first, l.last, l.bytes};
    std::memcpy(record, words, sizeof words);
    loaded_ = l;
    return 0;
}

/* Copies the loadable segments of a 32-bit big-endian ELF image into node 3. */
bool LumoSim::load_image(const std::vector<unsigned char> &image, Loaded &out)
{
    const std::size_t size = image.size();
    const unsigned char *e = image.data();
    // 52 bytes is the size of a 32-bit ELF header; the two bytes after the magic must say 32-bit
    // class and big-endian data.
    if (size < 52 || std::memcmp(e, "\x7f" "ELF", 4) != 0 || e[4] != 1 || e[5] != 2)
        return false;
    // Header fields are widened to 64 bits so that the sums and products in the checks below
    // cannot wrap.
    const std::uint64_t phoff = get_be32(e + 28), phentsize = get_be16(e + 42), phnum = get_be16(e + 44);
    if (phentsize < 32 || phoff > size || phentsize * phnum > size - phoff)
        return false;
    std::span<unsigned char> mem = nodes_[2]->memory();
    std::uint32_t first = std::numeric_limits<std::uint32_t>::max(), last = 0, bytes = 0;
    bool any = false;
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const unsigned char *ph = e + phoff + i * phentsize;
        const std::uint64_t type = get_be32(ph), off = get_be32(ph + 4), vaddr = get_be32(ph + 8);
        const std::uint64_t filesz = get_be32(ph + 16), memsz = get_be32(ph + 20);
        // Type 1 marks a loadable segment. Others, and those that take no memory, are skipped
        // without being checked.
        if (type != 1 || memsz == 0)
            continue;
        // A segment may not have more file bytes than memory, or the length of the memset below
        // would wrap.
        if (off > size || filesz > size - off || filesz > memsz)
            return false;
        // Each comparison protects the subtraction after it. A refusal here leaves segments copied
        // by earlier rounds in memory.
        if (vaddr < memory_base || vaddr - memory_base > mem.size() || memsz > mem.size() - (vaddr - memory_base))
            return false;
        unsigned char *dst = mem.data() + (vaddr - memory_base);
        std::memcpy(dst, e + off, filesz);
        // Memory beyond the file bytes must read as zero, even where an earlier image left data.
        std::memset(dst + filesz, 0, memsz - filesz);
        first = std::min<std::uint32_t>(first, static_cast<std::uint32_t>(vaddr));
        // The last address is inclusive: 0x1800 bytes at 0x30000000 end at 0x300017FF. The byte
        // total below counts file bytes and leaves out the zero fill.
        last = std::max<std::uint32_t>(last, static_cast<std::uint32_t>(vaddr + memsz - 1));
        bytes += static_cast<std::uint32_t>(filesz);
        any = true;
    }
    if (!any)
        return false;
    out = {get_be32(e + 24), first, last, bytes};
    return true;
}

/* ---- monitor ------------------------------------------------------------- */

void LumoSim::poll(std::uint64_t since)
{
    unsigned char *mb = mailbox();
    // A busy monitor leaves seen_at_ alone, so the delay of a command it has already seen keeps
    // running.
    if (!mb || stopped_ || get_be32(mb + mb_busy) == 1)
        return;
    if (get_be32(mb + mb_status) != pending || get_be32(mb + mb_result) != pending) {
        // Without a pending command the old time must go, or the next command would inherit it and
        // be answered too early.
        seen_at_.reset();
        return;
    }
    if (!seen_at_)
        seen_at_ = since;
    switch (answer_) {
    case Answer::now: answer_command(); break;
    case Answer::after_delay:
        if (clock_us_ - *seen_at_ >= delay_us_)
            answer_command();
        break;
    case Answer::never: break;
    }
}

void LumoSim::answer_command()
{
    unsigned char *mb = mailbox();
    Command c{get_be32(mb + mb_command), get_be32(mb + mb_value), {}};
    // The count comes from shared memory, so it is capped at the number of slots before it steers
    // the loop.
    const std::uint32_t argc = std::min<std::uint32_t>(get_be32(mb + mb_argc), mb_max_args);
    for (std::uint32_t i = 0; i < argc; ++i) {
        const char *slot = reinterpret_cast<const char *>(mb + mb_args + mb_slot * i);
        // A slot filled to its last byte has no NUL, so the search stops at the slot's end and the
        // argument is then 256 characters long.
        c.args.emplace_back(slot, strnlen(slot, mb_slot));
    }
    // A reply set by the test wins; otherwise command 1 gets the ready word and other commands get
    // 0.
    const std::uint32_t result = reply_result_ ? *reply_result_ : (c.code == 1 ? ready_word : 0);
    // The result goes in before the status, so a reader that waits for the status to change finds
    // the result already there.
    put_be32(mb + mb_result, result);
    put_be32(mb + mb_status, reply_status_.value_or(0));
    commands_.push_back(std::move(c));
    seen_at_.reset();
}

}  // namespace zsim
