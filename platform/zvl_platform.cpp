/*
 * Chip access and platform driver init.
 *
 * Invariants:
 *  1. zvl_buses_mapped == 1 only while zvl_bus_mappings describes live
 *     mappings; ZVL_BusesMapGet then answers without the kernel.
 *  2. A descriptor slot is -1 when closed; a descriptor is never closed twice
 *     (the process may have reused the number).
 *  3. zvl_rif_base, once set, stays valid until the next mapping pass that
 *     follows a release; it is 0 whenever the register window is not mapped
 *     (an unmapping clears it before anything else can read it).
 *  4. Every device node is opened close-on-exec: a program the application
 *     starts never inherits the chip.
 *
 * States:  load --first map--> mapped --ZVL_DriverInit--> started
 *          started --ZVL_DriverRelease--> need-unmap --next map--> mapped
 */
#include "zvl_platform.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <mutex>

#include "zvl_os.h"

namespace {

constexpr uintptr_t kMapUnit = 0x100000; /* mappings are whole MiB */
constexpr unsigned long kIoctlOsService = 1;
constexpr unsigned long kIoctlDriverStart = 5;
constexpr unsigned long kIoctlBusInfo = 6;
constexpr unsigned kInfoClockOffset = 20;
constexpr unsigned kInfoBusOffset = 40;
constexpr unsigned kInfoBusRecordSize = 24;
constexpr unsigned kBank3 = 2; /* descriptor index of /dev/zv_bank3 */
constexpr ZV_U32 kHostBankMax = 0x2000000; /* the host heap's bank: 32 MiB at most */

/* The kernel's bus record: six 32-bit words in the host's order. */
struct KernelBusRecord {
    ZV_U32 kernel_bus;  /* 1-7 */
    ZV_U32 present;     /* non-zero: the bus exists */
    ZV_U32 unused[2];
    ZV_U32 start;
    ZV_U32 size;
};
static_assert(sizeof(KernelBusRecord) == kInfoBusRecordSize);

} // namespace

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVL_bus_mapping) == 24, "bus mapping entry is 24 bytes on the target");
#endif

extern "C" {

const char *zvl_bank_node_format = "/dev/zv_bank%d";

}

/* Module state (process-wide). */
static ZVL_bus_mapping zvl_bus_mappings[ZVL_BUSES];
static uintptr_t zvl_buses_vadrs[ZVL_BUSES];
static uintptr_t zvl_buses_length[ZVL_BUSES];
static ZV_U32 zvl_buses_mapped;
static ZV_U32 zvl_buses_need_to_unmap;
static ZV_U32 zvl_first_time = 1;
static std::atomic<uintptr_t> zvl_rif_base; /* read by signal handlers */
static ZV_U32 clock_freq_internal;
static std::array<int, ZVL_BANK_NODES> zvl_fds = [] {
    std::array<int, ZVL_BANK_NODES> a{};
    a.fill(-1);
    return a;
}();

/* Interface with zvl_interrupts / zvl_time for the reset used by tests. */
void zvli_interrupts_reset();
void zvli_time_reset();

static void close_fd(int index)
{
    if (zvl_fds[index] >= 0) {
        zvl_os->close(zvl_fds[index]);
        zvl_fds[index] = -1;
    }
}

static uintptr_t map_length(ZV_U32 size)
{
    return ((uintptr_t)size + kMapUnit - 1) & ~(kMapUnit - 1);
}

static void *map_at(uintptr_t hint, uintptr_t length, int fd, bool fixed)
{
    return zvl_os->mmap(reinterpret_cast<void *>(hint), length, PROT_READ | PROT_WRITE,
                        MAP_SHARED | (fixed ? MAP_FIXED : 0), fd, 0);
}

static bool aligned(void *addr, uintptr_t length)
{
    return addr != MAP_FAILED && reinterpret_cast<uintptr_t>(addr) % length == 0;
}

static uintptr_t first_multiple_above(uintptr_t x, uintptr_t length) { return x + length - (x % length); }

/* Where the walk for an aligned window gives up. On a 32-bit host a hint
   that reads negative as a signed 32-bit number lies in the kernel's half:
   nothing above it can be had. On a 64-bit host the same hint is an
   ordinary address (the kernel may hold the one asked for, as a sanitizer's
   shadow does): the walk goes on upward while the window still ends within
   the first 4 GiB, where bus addresses are. */
static bool hint_exhausted(uintptr_t hint, uintptr_t length)
{
#if UINTPTR_MAX == 0xFFFFFFFFu
    (void)length;
    return hint >= 0x80000000u;
#else
    return hint + length > 0x100000000ull;
#endif
}

/* Whether a window at x could never end within the first 4 GiB. Only a
   64-bit host sees one: the kernel may have placed the previous bus high
   (its own hint held, an aligned address found elsewhere), and a walk that
   started above it would give up at once though low room is left; the
   walk then starts from the bus's own physical start. */
static bool beyond_bus_reach(uintptr_t x, uintptr_t length)
{
#if UINTPTR_MAX == 0xFFFFFFFFu
    (void)x;
    (void)length;
    return false;
#else
    return x + length > 0x100000000ull;
#endif
}

/* Maps bus m as the mapping pass asks; 0 or a raw platform status. */
static ZV_status map_bus(unsigned m)
{
    ZVL_bus_mapping &e = zvl_bus_mappings[m];
    const uintptr_t length = map_length(e.size);
    const int fd = zvl_fds[m];
    void *addr;

    if (length == 0)
        return 0;
    if (zvl_buses_vadrs[m] != 0) {
        addr = map_at(zvl_buses_vadrs[m], length, fd, true);
        if (addr == MAP_FAILED)
            return ZVL_ERR_MAP;
    } else {
        uintptr_t hint = e.start;
        addr = map_at(hint, length, fd, false);
        if (!aligned(addr, length) && m != 0) {
            if (addr != MAP_FAILED)
                zvl_os->munmap(addr, length);
            uintptr_t x = zvl_buses_vadrs[m - 1];
            if (x < e.start || beyond_bus_reach(x, length))
                x = e.start;
            hint = first_multiple_above(x, length);
            addr = map_at(hint, length, fd, false);
        }
        while (!aligned(addr, length)) {
            if (hint_exhausted(hint, length)) {
                printf("ZVL_BusesMapGet: cannot allocate aligned virtual address: bus %u, vadr 0x%x size 0x%x\n", m,
                       (unsigned)reinterpret_cast<uintptr_t>(addr), (unsigned)e.size);
                if (addr != MAP_FAILED)
                    zvl_os->munmap(addr, length);
                return ZVL_ERR_NO_ALIGNED_ADDRESS;
            }
            if (addr != MAP_FAILED)
                zvl_os->munmap(addr, length);
            hint += e.size;
            addr = map_at(hint, length, fd, false);
        }
    }
    zvl_buses_vadrs[m] = reinterpret_cast<uintptr_t>(addr);
    zvl_buses_length[m] = length;
    e.cached_offset = reinterpret_cast<uintptr_t>(addr) - e.start;
    e.uncached_offset = e.cached_offset;
    return 0;
}

extern "C" {

ZV_status ZVL_BusesMapGet(ZVL_bus_mapping table[ZVL_BUSES])
{
    if (zvl_buses_mapped == 1) {
        memcpy(table, zvl_bus_mappings, sizeof zvl_bus_mappings);
        return 0;
    }
    if (zvl_buses_need_to_unmap == 1)
        (void)ZVLI_BusesActualUnmap();

    for (int i = 0; i < ZVL_BANK_NODES; i++) {
        if (zvl_fds[i] >= 0)
            continue; /* still open from an earlier, failed pass */
        char path[64];
        snprintf(path, sizeof path, zvl_bank_node_format, i + 1);
        zvl_fds[i] = zvl_os->open(path, O_RDWR | O_CLOEXEC);
        if (zvl_fds[i] < 0) {
            printf("ZVL_BusesMapGet: Couldn't open zv_bank%02d\n", i + 1);
            perror("open");
            return ZVL_ERR_BANK_OPEN;
        }
    }

    alignas(8) unsigned char info[ZVL_KERNEL_INFO_SIZE] = {};
    if (zvl_os->ioctl(zvl_fds[kBank3], kIoctlBusInfo, info) < 0)
        return ZVL_ERR_BANK_OPEN;
    memcpy(&clock_freq_internal, info + kInfoClockOffset, sizeof clock_freq_internal);

    /* Each pass describes the buses afresh: a bus the kernel no longer
       reports keeps nothing (no start, no offset) of an earlier pass. */
    memset(zvl_bus_mappings, 0, sizeof zvl_bus_mappings);
    for (unsigned i = 0; i < ZVL_BUSES; i++)
        zvl_bus_mappings[i].bus = (ZV_U8)i;

    for (unsigned r = 0; r < ZVL_BUSES; r++) {
        KernelBusRecord rec;
        memcpy(&rec, info + kInfoBusOffset + r * kInfoBusRecordSize, sizeof rec);
        const int b = (int)rec.kernel_bus - 1;
        /* A bus of size 0 cannot be mapped: it is treated as absent. */
        const bool present = rec.present != 0 && (b == 4 || rec.size != 0);
        if (!present) {
            if (b >= 0 && b < ZVL_BUSES)
                zvl_bus_mappings[b].bus = 5;
            continue;
        }
        if (b < 0 || b >= ZVL_BUSES) {
            printf("ZVL_BusesMapGet: got unknown bus id from kernel %d\n", b);
            continue;
        }
        ZVL_bus_mapping &e = zvl_bus_mappings[b];
        e.bus = (ZV_U8)b;
        if (b == 4) {
            e.characteristics = 6;
            e.start = e.size = e.actual_start = 0;
            continue;
        }
        e.characteristics = (ZV_U8)(b == 3 ? 0x81 : b + 2);
        e.start = e.actual_start = rec.start;
        e.size = rec.size;
        if ((ZV_U32)(e.start + e.size) == 0xFFFFFFFFu)
            e.size -= 16;
    }

    for (unsigned i = 0; i < ZVL_BUSES; i++) {
        const unsigned m = zvl_bus_mappings[i].bus;
        if (m == 4 || m > 6)
            continue;
        ZV_status s = map_bus(m);
        if (s != 0)
            return s;
    }

    zvl_rif_base = zvl_bus_mappings[5].start + zvl_bus_mappings[5].uncached_offset;
    zvl_buses_mapped = 1;
    memcpy(table, zvl_bus_mappings, sizeof zvl_bus_mappings);
    return 0;
}

ZV_status ZVLI_BusesRifBaseGet(uintptr_t *base)
{
    if (zvl_rif_base == 0) {
        ZVL_bus_mapping scratch[ZVL_BUSES];
        (void)ZVL_BusesMapGet(scratch);
    }
    *base = zvl_rif_base;
    return 0;
}

uintptr_t ZVL_RegBaseGet(ZV_U32 chip)
{
    if ((chip & 0xFF) != 0)
        return ZVL_NO_ADDRESS;
    uintptr_t base;
    ZVLI_BusesRifBaseGet(&base);
    return base;
}

uintptr_t ZVL_RegOffsetGet(ZV_U32 chip)
{
    if ((chip & 0xFF) != 0)
        return ZVL_NO_ADDRESS;
    return zvl_bus_mappings[5].uncached_offset;
}

uintptr_t ZVLI_PhysOffsetGet(ZV_U32 chip)
{
    if ((chip & 0xFF) != 0)
        return ZVL_NO_ADDRESS;
    return zvl_bus_mappings[6].uncached_offset;
}

ZV_U32 ZVL_GetVbank(ZV_U8 vbank, ZVL_bus_mapping *out)
{
    static constexpr unsigned bus_of_vbank[4] = {3, 0, 1, 2};
    if (vbank > 3)
        return 2;
    *out = zvl_bus_mappings[bus_of_vbank[vbank]];
    /* The host heap spans at most 32 MiB of the host bus, and never more
       than the kernel mapped: a smaller host bus is a smaller bank. */
    if (vbank == 0 && out->size > kHostBankMax)
        out->size = kHostBankMax;
    return 0;
}

ZV_U32 ZVL_GetProcessorSpeed(void) { return clock_freq_internal; }

ZV_status ZVL_BusesMapSet(const ZVL_bus_mapping table[ZVL_BUSES])
{
    if (table == nullptr)
        return ZVL_ERR_BAD_ARGUMENT;
    memcpy(zvl_bus_mappings, table, sizeof zvl_bus_mappings);
    zvl_buses_mapped = 1;
    return 0;
}

ZV_status ZVL_BusesVadrsSet(const uintptr_t vadrs[ZVL_BUSES])
{
    if (vadrs == nullptr)
        return ZVL_ERR_BAD_ARGUMENT;
    memcpy(zvl_buses_vadrs, vadrs, sizeof zvl_buses_vadrs);
    zvl_buses_mapped = 0;
    return 0;
}

ZV_status ZVL_BusesNeedRemap(void)
{
    zvl_buses_mapped = 0;
    return 0;
}

ZV_status ZVL_BusesUnmap(void)
{
    zvl_buses_need_to_unmap = 1;
    zvl_buses_mapped = 0;
    return 0;
}

ZV_status ZVLI_BusesActualUnmap(void)
{
    for (unsigned b = 0; b < ZVL_BUSES; b++) {
        if (b == 4 || zvl_buses_vadrs[b] == 0)
            continue;
        if (b == 5)
            zvl_rif_base = 0; /* nothing may reach the window once it goes */
        if (zvl_os->munmap(reinterpret_cast<void *>(zvl_buses_vadrs[b]), zvl_buses_length[b]) != 0) {
            perror("PLATFORM munmap");
            return ZVL_ERR_MAP;
        }
        zvl_buses_vadrs[b] = 0;
        zvl_buses_length[b] = 0;
    }
    zvl_buses_need_to_unmap = 0;
    for (int i = 0; i < ZVL_BANK_NODES; i++)
        close_fd(i);
    return 0;
}

ZV_status ZVLI_BusesMapPrint(const ZVL_bus_mapping table[ZVL_BUSES])
{
    for (unsigned i = 0; i < ZVL_BUSES; i++) {
        const ZVL_bus_mapping &e = table[i];
        printf("%u: bus %u bank %u ch 0x%x start 0x%x (actual 0x%x) size 0x%x ch 0x%x unch 0x%x \n", i, e.bus, e.bank,
               e.characteristics, e.start, e.actual_start, e.size, (unsigned)e.cached_offset,
               (unsigned)e.uncached_offset);
    }
    return 0;
}

ZV_status ZVL_DriverInit(void)
{
    ZV_status s = ZVLI_IntConnect();
    if (s != 0)
        return s;
    if (zvl_fds[kBank3] < 0) {
        char path[64];
        snprintf(path, sizeof path, zvl_bank_node_format, kBank3 + 1);
        zvl_fds[kBank3] = zvl_os->open(path, O_RDWR | O_CLOEXEC);
        if (zvl_fds[kBank3] < 0) {
            perror("open");
            return ZVL_ERR_NO_BASE;
        }
    }
    ZV_U32 start = 1;
    if (zvl_os->ioctl(zvl_fds[kBank3], kIoctlDriverStart, &start) < 0)
        return ZVL_ERR_KERNEL;
    ZVL_bus_mapping scratch[ZVL_BUSES];
    if (ZVL_BusesMapGet(scratch) != 0)
        return ZVL_ERR_NO_BASE;
    zvl_first_time = 0;
    return 0;
}

void ZVLI_BusesClose(void)
{
    zvl_buses_mapped = 0;
    zvl_buses_need_to_unmap = 0;
    (void)ZVLI_BusesActualUnmap(); /* clears the register base with the window */
    for (int i = 0; i < ZVL_BANK_NODES; i++)
        close_fd(i); /* also when an unmapping failed */
}

void ZVL_DriverRelease(void)
{
    /* A real-time signal that still arrives after the release is ignored
       rather than left to its default action, which would end the process. */
    static constexpr int signals[] = {ZVL_SIGNAL_SERVICE, ZVL_SIGNAL_OVERRUN, ZVL_SIGNAL_SGMII_AN};
    for (int sig : signals) {
        struct sigaction sa;
        sigaction(sig, nullptr, &sa);
        sa.sa_handler = SIG_IGN;
        sa.sa_flags = 0;
        sigaction(sig, &sa, nullptr);
    }
    for (int i = 0; i < 4; i++) {
        if (zvl_fds[i] < 0)
            continue;
        int fd = zvl_fds[i];
        zvl_fds[i] = -1;
        if (zvl_os->close(fd) != 0) {
            perror("close");
            return;
        }
    }
    zvl_buses_need_to_unmap = 1;
    zvl_buses_mapped = 0;
}

ZV_status ZVL_OsService(ZVL_OsServiceType type, ZV_U32 *result)
{
    switch (type) {
    case ZVL_OS_SERVICE_ENET_USAGE:
        *result = ZVLI_IsSedUsed() == 1 ? 1 : 0;
        return 0;
    case ZVL_OS_SERVICE_START:
    case ZVL_OS_SERVICE_STOP: {
        if (zvl_first_time == 1)
            return ZVL_ERR_NOT_STARTED;
        ZV_U32 word = type == ZVL_OS_SERVICE_START ? 0 : 1;
        if (zvl_os->ioctl(zvl_fds[kBank3], kIoctlOsService, &word) < 0)
            return ZVL_ERR_KERNEL;
        return 0;
    }
    default:
        return ZVL_ERR_UNKNOWN_SERVICE;
    }
}

/* Does the operating system run a network interface on the chip's Ethernet?
   Its interface carries "ZV-SED" in its name, and it runs while it is up: an
   interface that is down leaves the chip's Ethernet to the driver. Asked of
   the kernel directly: no shell and no outside program is involved. */
ZV_U32 ZVLI_IsSedUsed(void)
{
    struct ifaddrs *list = nullptr;
    if (zvl_os->getifaddrs(&list) != 0)
        return 0;
    ZV_U32 found = 0;
    for (const struct ifaddrs *i = list; i; i = i->ifa_next) {
        if (i->ifa_name && strstr(i->ifa_name, "ZV-SED") && (i->ifa_flags & IFF_UP)) {
            found = 1;
            break;
        }
    }
    if (list)
        zvl_os->freeifaddrs(list);
    return found;
}

ZV_status ZVL_EventInit(void)
{
    (void)ZVLI_IsSedUsed();
    return 0;
}

void ZVL_Abort(void) { exit(1); }

void ZVL_ReportCatastrophicErrors(ZV_U32 bits)
{
    printf("-------- UNRECOVERABLE INTERRUPTS 0x%08x ---------\n", bits);
    fflush(stdout);
    exit(1);
}

ZV_U32 ZVL_GetZelvanes(void) { return 1; }
ZV_U32 ZVL_GetZelvanesNumber(void) { return 1; }

ZV_U32 ZVL_GetBspBusAssignment(ZV_U32 selector, ZV_U8 *bus, ZV_U32 spare)
{
    (void)spare;
    if (selector == 0x40000000u) {
        *bus = 0;
        return 0;
    }
    if (selector == 0x80000000u) {
        *bus = 2;
        return 0;
    }
    return 2;
}

void ZVL_BrgAvailability(ZV_U32 chip, ZV_U32 *brg8, ZV_U32 *brg9)
{
    (void)chip;
    *brg8 = 1;
    *brg9 = 1;
}

ZV_U32 ZVL_BspServiceMask(void) { return 0; }
ZV_U32 ZVL_BspOverrunMask(void) { return 0; }

void ZVL_BspMallocInit(ZV_U32 configuration, void **heap)
{
    (void)configuration;
    *heap = nullptr;
}

void ZVL_BspMallocDone(void **heap) { *heap = nullptr; }

void ZVL_CacheFlush(void) {}

/* The threads ZVL_ThreadInit started, so that ZVL_ThreadDestroy can find a
   thread from the 32-bit identifier it gave (on a 64-bit host that word is
   only part of the thread's handle). */
namespace {
struct StartedThread {
    bool used;
    ZV_THREAD_ID id;
    pthread_t thread;
};
constexpr unsigned kStartedThreads = 32;
std::mutex started_lock;
StartedThread started[kStartedThreads];
} // namespace

ZV_U32 ZVL_ThreadInit(ZV_THREAD_ID *id, void *(*entry)(void *), void *arg)
{
    if (id == nullptr || entry == nullptr)
        return 1;
    std::lock_guard<std::mutex> hold(started_lock);
    StartedThread *slot = nullptr;
    for (StartedThread &t : started)
        if (!t.used) {
            slot = &t;
            break;
        }
    if (slot == nullptr) { /* as many started threads as can be told apart */
        *id = 0;
        return 1;
    }
    pthread_t t{};
    int r = pthread_create(&t, nullptr, entry, arg);
    *id = r == 0 ? (ZV_THREAD_ID)(uintptr_t)t : 0;
    if (r != 0)
        return 1;
    *slot = {true, *id, t};
    return 0;
}

ZV_status ZVL_ThreadSelf(ZV_THREAD_ID *id)
{
    if (id == nullptr)
        return ZVL_ERR_BAD_ARGUMENT;
    *id = (ZV_THREAD_ID)(uintptr_t)pthread_self();
    return 0;
}

ZV_U32 ZVL_ThreadDestroy(ZV_THREAD_ID *id)
{
    if (id == nullptr)
        return 1;
    std::lock_guard<std::mutex> hold(started_lock);
    StartedThread *found = nullptr;
    for (StartedThread &t : started)
        if (t.used && t.id == *id) {
            if (found != nullptr)
                return 1; /* two live threads share the word: which one is meant is unknown */
            found = &t;
        }
    if (found == nullptr)
        return 1;
    found->used = false;
    const int r = pthread_cancel(found->thread);
    /* Nobody joins it: let it give its resources back when it ends. */
    pthread_detach(found->thread);
    return r == 0 ? 0 : 1;
}

void ZVLI_PlatformReset(void)
{
    for (unsigned b = 0; b < ZVL_BUSES; b++) {
        if (zvl_buses_vadrs[b] != 0 && zvl_buses_length[b] != 0)
            zvl_os->munmap(reinterpret_cast<void *>(zvl_buses_vadrs[b]), zvl_buses_length[b]);
        zvl_buses_vadrs[b] = 0;
        zvl_buses_length[b] = 0;
    }
    for (int i = 0; i < ZVL_BANK_NODES; i++)
        close_fd(i);
    memset(zvl_bus_mappings, 0, sizeof zvl_bus_mappings);
    zvl_buses_mapped = 0;
    zvl_buses_need_to_unmap = 0;
    zvl_first_time = 1;
    zvl_rif_base = 0;
    clock_freq_internal = 0;
    zvli_interrupts_reset();
    zvli_time_reset();
}

} // extern "C"

/* The register base as it stands, without mapping anything. */
extern "C" uintptr_t zvli_rif_base_peek(void) { return zvl_rif_base; }

/* 1 when a release left the buses to be unmapped by the next mapping pass:
   the register window still stands but is about to go. */
extern "C" int zvli_buses_unmap_pending(void) { return zvl_buses_need_to_unmap == 1; }

/* The descriptor of /dev/zv_bank3 (for the bus-error ioctl), or -1. */
extern "C" int zvli_bank3_fd(void) { return zvl_fds[kBank3]; }
