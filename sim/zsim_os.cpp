// The simulated kernel side of the operating-system seam.
#include "zsim_os.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "zvl_os.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/mman.h>
#include <sys/stat.h>
// Answers the seam's operating-system calls from one shared State. os_register() ties a path to a
// node, sim_open() asks that node for a descriptor and records it, and the later calls look the
// descriptor or mapping up to decide whether a node takes part. Descriptors without a record go to
// ZVL_OsOpsReal(). Sleeps and interface lists come from State alone. The seam uses all this only
// after os_install() has put sim_ops in place.
#define MAP_FAILED_VALUE MAP_FAILED

namespace zsim {
namespace {

struct State {
    // Nodes are borrowed, not owned: one must be unregistered with os_unregister_all() before it
    // is destroyed, or these three maps keep dangling pointers.
    std::map<std::string, DeviceNode *> nodes;
    std::map<int, DeviceNode *> fds;
    std::map<std::uintptr_t, std::pair<DeviceNode *, std::size_t>> maps;
    std::map<std::string, int> fail_open;
    std::uintptr_t refuse_lo = 0, refuse_hi = 0;
    std::uintptr_t move_lo = 0, move_hi = 0, move_by = 0;
    unsigned refused = 0;
    std::function<void(unsigned)> sleep_hook;
    /* The network interfaces the simulated host has (name, flags), and the
       list getifaddrs last handed out (kept until the next call). */
    std::vector<std::pair<std::string, unsigned>> interfaces;
    std::vector<struct ifaddrs> ifaddrs_list;
    std::vector<std::string> ifaddrs_names;
    std::uint64_t slept = 0;
    unsigned opens = 0;
    unsigned ioctls = 0;
};

State &st()
{
    // Built on first use, so a node can register from another file's static initializer.
    static State s;
    return s;
}

int sim_open(const char *path, int flags)
{
    State &s = st();
    std::string p(path ? path : "");
    // Checked before the node table, so the knob also fails paths that have no node, and a failed
    // open is not counted.
    auto f = s.fail_open.find(p);
    if (f != s.fail_open.end()) {
        errno = f->second;
        return -1;
    }
    auto it = s.nodes.find(p);
    if (it == s.nodes.end())
        return ZVL_OsOpsReal()->open(path, flags);
    ++s.opens;
    int fd = it->second->open_node(p);
    if (fd >= 0) {
        if (flags & O_CLOEXEC) /* as the real open would */
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        s.fds[fd] = it->second;
    }
    return fd;
}

int sim_close(int fd)
{
    State &s = st();
    auto it = s.fds.find(fd);
    if (it != s.fds.end()) {
        // The node hears of the close while the descriptor is still open. The record goes before
        // the real close, since the kernel may hand the same number out again.
        it->second->closing(fd);
        s.fds.erase(it);
    }
    return ZVL_OsOpsReal()->close(fd);
}

void *sim_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    State &s = st();
    auto it = s.fds.find(fd);
    const auto hint = reinterpret_cast<std::uintptr_t>(addr);
    // Refusal is tested before moving, so a hint in both ranges is refused. With lo == hi no hint
    // can match.
    if (it != s.fds.end() && !(flags & MAP_FIXED) && hint >= s.refuse_lo && hint < s.refuse_hi) {
        ++s.refused;
        errno = ENOMEM;
        return MAP_FAILED_VALUE;
    }
    // With the range [0x1000, 0x2000) and move_by 0x10000, a hint of 0x1800 becomes 0x11800. It is
    // still only a hint, so the address the kernel returns is the one recorded below.
    if (it != s.fds.end() && !(flags & MAP_FIXED) && hint >= s.move_lo && hint < s.move_hi)
        addr = reinterpret_cast<void *>(hint + s.move_by);
    void *r = ZVL_OsOpsReal()->mmap(addr, length, prot, flags, fd, offset);
    if (r != MAP_FAILED_VALUE && it != s.fds.end()) {
        s.maps[reinterpret_cast<std::uintptr_t>(r)] = {it->second, length};
        it->second->mapped(fd, r, length);
    }
    return r;
}

int sim_munmap(void *addr, size_t length)
{
    State &s = st();
    int r = ZVL_OsOpsReal()->munmap(addr, length);
    auto it = s.maps.find(reinterpret_cast<std::uintptr_t>(addr));
    if (r == 0 && it != s.maps.end()) {
        // The node is copied out first because erase invalidates the iterator.
        DeviceNode *n = it->second.first;
        s.maps.erase(it);
        n->unmapped(addr, length);
    }
    return r;
}

int sim_ioctl(int fd, unsigned long request, void *arg)
{
    State &s = st();
    auto it = s.fds.find(fd);
    if (it == s.fds.end())
        return ZVL_OsOpsReal()->ioctl(fd, request, arg);
    ++s.ioctls;
    return it->second->ioctl_node(fd, request, arg);
}

int sim_usleep(unsigned int usec)
{
    State &s = st();
    // Counted before the hook runs, so a hook that calls os_slept_us() sees this sleep included.
    s.slept += usec;
    if (s.sleep_hook)
        s.sleep_hook(usec);
    return 0;
}

int sim_getifaddrs(struct ifaddrs **list)
{
    State &s = st();
    s.ifaddrs_names.clear();
    // Entries start zeroed, so address, netmask and data pointers are null; only name, flags and
    // next are filled in.
    s.ifaddrs_list.assign(s.interfaces.size(), ifaddrs{});
    // All names are stored before any c_str() is taken, because a growing vector may move its
    // strings and leave earlier pointers stale.
    for (const auto &i : s.interfaces)
        s.ifaddrs_names.push_back(i.first);
    for (std::size_t k = 0; k < s.interfaces.size(); k++) {
        ifaddrs &a = s.ifaddrs_list[k];
        a.ifa_name = const_cast<char *>(s.ifaddrs_names[k].c_str());
        a.ifa_flags = s.interfaces[k].second;
        a.ifa_next = k + 1 < s.interfaces.size() ? &s.ifaddrs_list[k + 1] : nullptr;
    }
    *list = s.ifaddrs_list.empty() ? nullptr : s.ifaddrs_list.data();
    return 0;
}

// The list belongs to State and is replaced by the next sim_getifaddrs(), so there is nothing to
// free.
void sim_freeifaddrs(struct ifaddrs *) {}

/* A registered node's descriptor is a device node of the simulated kernel:
   a character device, whatever the memory behind it is. */
int sim_fstat(int fd, struct stat *out)
{
    const int r = ZVL_OsOpsReal()->fstat(fd, out);
    // Only the file-type bits are replaced; the permission bits stay as the real fstat gave them.
    if (r == 0 && st().fds.count(fd))
        out->st_mode = (out->st_mode & ~S_IFMT) | S_IFCHR;
    return r;
}

// Filled by position, so the order must match the members of ZVL_os_ops.
const ZVL_os_ops sim_ops = {sim_open,   sim_close,      sim_mmap,        sim_munmap, sim_ioctl,
                            sim_usleep, sim_getifaddrs, sim_freeifaddrs, sim_fstat};

} // namespace

void os_register(const std::string &path, DeviceNode *node) { st().nodes[path] = node; }

void os_unregister(const std::string &path) { st().nodes.erase(path); }

// Forgets the node without calling it and closes nothing: descriptors still open are treated as
// ordinary ones from here on.
void os_unregister_all(DeviceNode *node)
{
    State &s = st();
    for (auto it = s.nodes.begin(); it != s.nodes.end();)
        it = (it->second == node) ? s.nodes.erase(it) : std::next(it);
    for (auto it = s.fds.begin(); it != s.fds.end();)
        it = (it->second == node) ? s.fds.erase(it) : std::next(it);
    for (auto it = s.maps.begin(); it != s.maps.end();)
        it = (it->second.first == node) ? s.maps.erase(it) : std::next(it);
}

void os_install() { ZVL_OsOpsInstall(&sim_ops); }
void os_uninstall() { ZVL_OsOpsInstall(nullptr); }

void os_fail_open(const std::string &path, int err)
{
    if (err == 0)
        st().fail_open.erase(path);
    else
        st().fail_open[path] = err;
}

void os_refuse_hints(std::uintptr_t lo, std::uintptr_t hi)
{
    State &s = st();
    s.refuse_lo = lo;
    s.refuse_hi = hi;
    s.refused = 0;
}

unsigned os_refused_count() { return st().refused; }

void os_move_hints(std::uintptr_t lo, std::uintptr_t hi, std::uintptr_t by)
{
    State &s = st();
    s.move_lo = lo;
    s.move_hi = hi;
    s.move_by = by;
}

void os_set_interfaces(std::vector<std::pair<std::string, unsigned>> interfaces)
{
    st().interfaces = std::move(interfaces);
}

// Clears the knobs only. Registered nodes, the sleep hook and the counters, the refused count
// among them, are kept.
void os_clear_knobs()
{
    State &s = st();
    s.fail_open.clear();
    s.interfaces.clear();
    s.refuse_lo = s.refuse_hi = 0;
    s.move_lo = s.move_hi = s.move_by = 0;
}

void os_set_sleep_hook(std::function<void(unsigned)> hook) { st().sleep_hook = std::move(hook); }

std::uint64_t os_slept_us() { return st().slept; }

void os_reset_counters()
{
    State &s = st();
    s.slept = 0;
    s.opens = 0;
    s.ioctls = 0;
}

unsigned os_open_count() { return st().opens; }
unsigned os_ioctl_count() { return st().ioctls; }

} // namespace zsim
