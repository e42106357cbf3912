/*
 * The operating-system seam.
 *
 * Every open/close/mmap/munmap/ioctl on a device node, every sleep and every
 * look at the network interfaces, made by the platform layer or by the monitor
 * tools, goes through `zvl_os`. On a board
 * the table holds the real system calls; the simulated chip installs its own
 * table, which serves the device nodes from memory it owns and turns sleeps into
 * virtual time.
 *
 * Invariants:
 *  1. `zvl_os` is never null; ZVL_OsOpsInstall(NULL) restores the real calls.
 *  2. Every slot is filled in an installed table (installers fall back to the
 *     real call themselves for paths they do not serve).
 */
#ifndef ZVL_OS_H
#define ZVL_OS_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ifaddrs;
struct stat;

typedef struct ZVL_os_ops {
    int (*open)(const char *path, int flags);                          /* open(2), mode 0 */
    int (*close)(int fd);                                              /* close(2) */
    void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void *addr, size_t length);
    int (*ioctl)(int fd, unsigned long request, void *arg);            /* one pointer argument */
    int (*usleep)(unsigned int usec);                                  /* a sleeping wait */
    int (*getifaddrs)(struct ifaddrs **list);                          /* getifaddrs(3): the network interfaces */
    void (*freeifaddrs)(struct ifaddrs *list);
    int (*fstat)(int fd, struct stat *st);                             /* fstat(2): what a descriptor is */
} ZVL_os_ops;

/* The table in force. */
extern const ZVL_os_ops *zvl_os;

/* Installs a table; NULL puts the real system calls back. */
void ZVL_OsOpsInstall(const ZVL_os_ops *ops);

/* The table of real system calls. */
const ZVL_os_ops *ZVL_OsOpsReal(void);

#ifdef __cplusplus
}
#endif

#endif
