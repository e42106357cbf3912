/*
 * The simulated kernel driver of the chip: device nodes /dev/zv_bank1..24
 * (bank b+1 maps bus b from a memfd), the four ioctls of /dev/zv_bank3 and
 * the chip's memory behind them.
 */
#ifndef ZSIM_KERNEL_H
#define ZSIM_KERNEL_H

#include <array>
#include <cstdint>
#include <map>
#include <set>

#include "zsim.h"
#include "zsim_os.h"

namespace zsim {

constexpr unsigned long kIoctlOsService = 1;
constexpr unsigned long kIoctlBusErrorOff = 3;
constexpr unsigned long kIoctlDriverStart = 5;
constexpr unsigned long kIoctlBusInfo = 6;

struct Chip::Kernel : DeviceNode {
    explicit Kernel(Chip &chip);
    ~Kernel() override;

    /* Creates the memory of every bus from the layout (once after a reset). */
    void prepare();
    /* Drops all memory and knobs. */
    void reset();

    int open_node(const std::string &path) override;
    int ioctl_node(int fd, unsigned long request, void *arg) override;
    void mapped(int fd, void *addr, std::size_t length) override;
    void unmapped(void *addr, std::size_t length) override;
    void closing(int fd) override;

    std::uint8_t *view(unsigned bus) const { return views[bus]; }
    std::size_t view_size(unsigned bus) const { return sizes[bus]; }

    Chip &chip;
    bool prepared = false;
    std::array<int, 7> memfds{};
    std::array<std::uint8_t *, 7> views{};
    std::array<std::size_t, 7> sizes{};
    int empty_fd = -1;
    std::map<int, int> fd_node;                 /* descriptor → node number 1..24 */
    std::map<unsigned long, unsigned> ioctls;   /* request → count */
    std::map<unsigned long, std::uint32_t> last_word;
    std::set<unsigned long> failing_ioctls;
    std::set<int> failing_maps; /* node numbers */
};

} // namespace zsim

#endif
