/*
 * The simulated kernel side of the operating-system seam.
 *
 * A simulated kernel driver registers one DeviceNode per device path. While the
 * simulated table is installed, open() of a registered path asks its node for a
 * descriptor (normally a memfd, so that the platform's real mmap code runs on
 * it unchanged); close/mmap/munmap/ioctl on such a descriptor are shown to the
 * node; anything else goes to the real system call. usleep() never sleeps: it
 * hands the microseconds to the sleep hook (the chip's virtual clock).
 *
 * Invariants:
 *  1. A descriptor belongs to at most one node; it is forgotten when closed.
 *  2. Nothing here sleeps or blocks.
 */
#ifndef ZSIM_OS_H
#define ZSIM_OS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zsim {

class DeviceNode {
public:
    virtual ~DeviceNode() = default;
    /* Returns a new descriptor for the path, or -1 with errno set. */
    virtual int open_node(const std::string &path) = 0;
    /* Answers an ioctl on one of this node's descriptors (as ioctl(2) would). */
    virtual int ioctl_node(int fd, unsigned long request, void *arg) = 0;
    /* Told of each successful mapping and unmapping of this node's descriptors. */
    virtual void mapped(int fd, void *addr, std::size_t length) { (void)fd; (void)addr; (void)length; }
    virtual void unmapped(void *addr, std::size_t length) { (void)addr; (void)length; }
    /* Told before the descriptor is closed. */
    virtual void closing(int fd) { (void)fd; }
};

/* Registers a node for an exact path (replacing any earlier one). */
void os_register(const std::string &path, DeviceNode *node);
void os_unregister(const std::string &path);
void os_unregister_all(DeviceNode *node);

/* Installs / removes the simulated table in the seam. Install is idempotent. */
void os_install();
void os_uninstall();

/* Knob: open() of this path fails with errno (0 clears it). */
void os_fail_open(const std::string &path, int err);
/* Knob: a mapping of a registered node's descriptor that names a hint in
   [lo, hi) without MAP_FIXED is refused (ENOMEM), as by a kernel that holds
   that range for itself (a sanitizer's shadow, say); lo == hi clears it.
   Refusing rather than placing the window elsewhere keeps the outcome the
   same on every host. */
void os_refuse_hints(std::uintptr_t lo, std::uintptr_t hi);
/* Mappings refused so since the knob was set. */
unsigned os_refused_count();
/* Knob: such a mapping hinted in [lo, hi) is hinted `by` bytes higher, as by
   a kernel that placed the window far up the address space (where a 64-bit
   host has room); lo == hi clears it. */
void os_move_hints(std::uintptr_t lo, std::uintptr_t hi, std::uintptr_t by);
/* Knob: the network interfaces the host has, as (name, flags) pairs
   (IFF_UP among the flags for one that is up); none by default. */
void os_set_interfaces(std::vector<std::pair<std::string, unsigned>> interfaces);
void os_clear_knobs();

/* Where sleeps go; the default only counts them. */
void os_set_sleep_hook(std::function<void(unsigned)> hook);
/* Microseconds asked of usleep since the last reset. */
std::uint64_t os_slept_us();
void os_reset_counters();

/* Counters for tests: opens and ioctls seen on registered nodes. */
unsigned os_open_count();
unsigned os_ioctl_count();

} // namespace zsim

#endif
