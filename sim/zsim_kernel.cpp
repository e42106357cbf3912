// The simulated kernel driver of the chip (device nodes, ioctls, memory).
#include "zsim_kernel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zsim {

namespace {

// Backs each simulated bus with a memory file and hands out duplicates of its descriptor as device
// nodes, so a shared mapping made by the driver sees the same pages as the model's own view.
// Nothing is created until the first open calls prepare(), which takes the sizes from the chip
// layout; the layout must therefore be set before that. fd_node remembers which node each
// descriptor stands for, and the ioctl, map and close hooks depend on it. After reset() the next
// open builds everything anew.
constexpr std::size_t kMapUnit = 0x100000;

// Rounds up to whole 1-MB units, so 0x180000 becomes 0x200000 and 0 stays 0.
std::size_t rounded(std::uint32_t size) { return (static_cast<std::size_t>(size) + kMapUnit - 1) & ~(kMapUnit - 1); }

std::string node_path(int n) { return "/dev/zv_bank" + std::to_string(n); }

} // namespace

Chip::Kernel::Kernel(Chip &c) : chip(c)
{
    // 0 is a valid descriptor, so -1 marks a bus without a file.
    memfds.fill(-1);
    for (int n = 1; n <= 24; n++)
        os_register(node_path(n), this);
}

Chip::Kernel::~Kernel() { os_unregister_all(this); }

void Chip::Kernel::reset()
{
    for (unsigned b = 0; b < 7; b++) {
        if (views[b])
            munmap(views[b], sizes[b]);
        if (memfds[b] >= 0)
            close(memfds[b]);
        views[b] = nullptr;
        memfds[b] = -1;
        sizes[b] = 0;
    }
    if (empty_fd >= 0)
        close(empty_fd);
    empty_fd = -1;
    fd_node.clear();
    ioctls.clear();
    last_word.clear();
    failing_ioctls.clear();
    failing_maps.clear();
    prepared = false;
}

void Chip::Kernel::prepare()
{
    if (prepared)
        return;
    prepared = true;
    empty_fd = memfd_create("zv_bank_empty", MFD_CLOEXEC);
    for (unsigned b = 0; b < 7; b++) {
        const BusLayout &l = chip.layout().bus[b];
        // A bus without memory still gets a file, of length zero, so its node can be opened
        // although there are no pages behind it.
        std::size_t size = (b == UNMAPPED || !l.present) ? 0 : rounded(l.size);
        char name[32];
        snprintf(name, sizeof name, "zv_bus%u", b);
        memfds[b] = memfd_create(name, MFD_CLOEXEC);
        if (memfds[b] < 0 || ftruncate(memfds[b], static_cast<off_t>(size)) != 0) {
            perror("zsim memfd");
            abort();
        }
        sizes[b] = size;
        if (size) {
            void *v = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfds[b], 0);
            if (v == MAP_FAILED) {
                perror("zsim mmap");
                abort();
            }
            views[b] = static_cast<std::uint8_t *>(v);
        }
    }
    // Comes last so that the power-on work finds every view in place.
    chip.powered_on();
}

int Chip::Kernel::open_node(const std::string &path)
{
    prepare();
    int n = std::atoi(path.c_str() + std::strlen("/dev/zv_bank"));
    int fd;
    if (failing_maps.count(n)) {
        /* A pipe opens like a node but refuses mmap. */
        int p[2];
        if (pipe(p) != 0)
            return -1;
        close(p[1]);
        fd = p[0];
    } else {
        // Node n serves bus n - 1, and nodes 8 to 24 share the empty file. Duplicating lets the
        // caller close its descriptor while the model keeps its own.
        fd = dup((n >= 1 && n <= 7) ? memfds[n - 1] : empty_fd);
    }
    if (fd >= 0)
        fd_node[fd] = n;
    return fd;
}

int Chip::Kernel::ioctl_node(int fd, unsigned long request, void *arg)
{
    // Counted before any check, so refused and failing requests show up in the count too.
    ioctls[request]++;
    auto it = fd_node.find(fd);
    // Only node 3 answers ioctls; a descriptor of another node gets ENOTTY.
    if (it == fd_node.end() || it->second != 3) {
        errno = ENOTTY;
        return -1;
    }
    if (failing_ioctls.count(request)) {
        errno = EIO;
        return -1;
    }
    switch (request) {
    case kIoctlOsService:
    case kIoctlBusErrorOff:
    case kIoctlDriverStart: {
        std::uint32_t w;
        std::memcpy(&w, arg, 4);
        last_word[request] = w;
        return 0;
    }
    case kIoctlBusInfo: {
        auto *info = static_cast<std::uint8_t *>(arg);
        std::memset(info, 0, 808);
        std::uint32_t clock = chip.layout().clock_hz;
        std::memcpy(info + 20, &clock, 4);
        for (unsigned b = 0; b < 7; b++) {
            const BusLayout &l = chip.layout().bus[b];
            // Bus records are 24 bytes each from byte 40, so bus 2 starts at 40 + 48 = 88. A
            // kernel_id of 0 means the default, the bus index plus one.
            std::uint32_t rec[6] = {l.kernel_id ? l.kernel_id : b + 1, l.present ? 1u : 0u, 0, 0, l.start, l.size};
            std::memcpy(info + 40 + 24 * b, rec, sizeof rec);
        }
        return 0;
    }
    default:
        errno = EINVAL;
        return -1;
    }
}

void Chip::Kernel::mapped(int fd, void *addr, std::size_t length)
{
    auto it = fd_node.find(fd);
    if (it != fd_node.end() && it->second >= 1 && it->second <= 7)
        chip.window_mapped(static_cast<unsigned>(it->second - 1), addr, length);
}

void Chip::Kernel::unmapped(void *addr, std::size_t) { chip.window_unmapped(addr); }

// The system reuses descriptor numbers, so a stale entry would make an unrelated file look like a
// node.
void Chip::Kernel::closing(int fd) { fd_node.erase(fd); }

} // namespace zsim
