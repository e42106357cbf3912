// The real system calls behind the operating-system seam.
#include "zvl_os.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The C library's open and ioctl are variadic, so their addresses do not fit the table's fixed
// signatures. No mode is passed, so flags must not contain O_CREAT.
int real_open(const char *path, int flags) { return ::open(path, flags); }
int real_close(int fd) { return ::close(fd); }
void *real_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return ::mmap(addr, length, prot, flags, fd, offset);
}
int real_munmap(void *addr, size_t length) { return ::munmap(addr, length); }
int real_ioctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }
int real_usleep(unsigned int usec) { return ::usleep(usec); }
int real_getifaddrs(struct ifaddrs **list) { return ::getifaddrs(list); }
void real_freeifaddrs(struct ifaddrs *list) { ::freeifaddrs(list); }
int real_fstat(int fd, struct stat *st) { return ::fstat(fd, st); }

// Filled by position: a slot appended to ZVL_os_ops without an entry here would be null.
constexpr ZVL_os_ops real_ops = {real_open,  real_close,  real_mmap,       real_munmap, real_ioctl,
                                 real_usleep, real_getifaddrs, real_freeifaddrs, real_fstat};

} // namespace

extern "C" {

// Constant-initialized, so static constructors can already call through it.
const ZVL_os_ops *zvl_os = &real_ops;

// Keeps the pointer, not a copy: the table must outlive its use.
void ZVL_OsOpsInstall(const ZVL_os_ops *ops) { zvl_os = ops ? ops : &real_ops; }

const ZVL_os_ops *ZVL_OsOpsReal(void) { return &real_ops; }

}
