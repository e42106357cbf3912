/*
 * Status words, error spaces and the forwarding of debug callbacks.
 *
 * Invariants:
 *  1. ZVI_DebugCallback returns an error status for every code, also when no
 *     error callback is registered.
 *  2. ZV_ErrorString never fails and never names a code outside its space's
 *     registered count (the sentinel ZV_TOTAL_ERRORS is not a code).
 *  3. The fallback text is built in a buffer of the calling thread, so two
 *     threads never see each other's text.
 *  4. The space table changes only under the registry lock; a space's entry
 *     is complete before the count that makes it visible is raised, so a
 *     reader without the lock never sees a half-registered space. A reset
 *     lowers the count first, then rewrites the entries, then raises it, and
 *     every word of the table is read and written whole (atomically): a
 *     reader that loaded the count just before a reset still finds, in each
 *     entry, either the names it had or none, never a mix. The driver's own
 *     spaces 0 and 1 are rewritten with the values they already hold, so a
 *     driver code is named throughout.
 */
#define ZVI_SOURCE "../sources/core/debug/zvi_status"
#include <stdio.h>

#include <atomic>

#include "core/zvi_registry_call.h"
#include "core/zvi_status.h"

extern "C" {

ZVI_debug_registry zvi_debug_registry;

}

namespace {

ZVI_error_spaces error_spaces;
thread_local char zvi_constructed_error_string[64];

template <typename F> F slot_as(unsigned slot) { return reinterpret_cast<F>(zvi_debug_registry.slot[slot]); }

std::atomic_ref<ZV_U32> registered() { return std::atomic_ref<ZV_U32>(error_spaces.registered); }

/* One entry's words, each read and written whole. `hide`: no names while
   the count changes (for an entry a reader may see); the driver's own
   entries are only ever rewritten with the values they hold. */
void store_space(ZV_U32 space, ZV_U32 count, const char *const *names, bool hide = true)
{
    ZVI_error_space &s = error_spaces.space[space];
    if (hide)
        std::atomic_ref<const char *const *>(s.names).store(nullptr);
    std::atomic_ref<ZV_U32>(s.count).store(count);
    std::atomic_ref<const char *const *>(s.names).store(names);
}

/* The name of a code of a visible space, or NULL. */
const char *load_name(ZV_U32 space, ZV_U32 code)
{
    ZVI_error_space &s = error_spaces.space[space];
    const char *const *names = std::atomic_ref<const char *const *>(s.names).load();
    const ZV_U32 count = std::atomic_ref<ZV_U32>(s.count).load();
    /* A count written after the names were read may belong to other names;
       the names read again tell. */
    if (names == nullptr || code >= count || std::atomic_ref<const char *const *>(s.names).load() != names)
        return nullptr;
    return names[code];
}

} // namespace

extern "C" {

ZV_status ZVI_DebugCallback(const char *file, const char *function, ZV_U32 line, ZV_U32 code)
{
    /* Space and code pass through whole: a caller may raise another space's code. */
    const ZV_status status = ZV_STATUS_OF(code);
    if (auto cb = slot_as<ZV_error_callback>(0))
        (void)cb(file, function, line, status & ~ZV_STATUS_ERROR_BITS);
    return status;
}

ZVI_error_spaces *ZVI_ErrorSpacesGet(void) { return &error_spaces; }

void ZVI_ErrorSpaceInit(void)
{
    const ZV_U32 before = registered().load();
    if (before > 2)
        registered().store(2); /* hide the application's spaces first */
    for (ZV_U32 space = 2; space < ZV_ERROR_SPACES; space++)
        store_space(space, 0, nullptr);
    store_space(0, ZV_TOTAL_ERRORS, ZV_error_name, false);
    store_space(1, ZVI_REGISTRY_PRECEDENCE_LOCK_LAST + 1, zvi_registry_precedence_lock_names, false);
    registered().store(2);
}

ZV_status ZV_ErrorRegister(const char *const *names, ZV_U32 count, ZV_U32 *space_out)
{
    if (!names || !space_out)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised);
    if (!call)
        return call.status();
    const ZV_U32 space = registered().load();
    if (space >= ZV_ERROR_SPACES)
        return ZVI_ERROR(ZV_ERR_NAMESPACE_UNAVAILABLE);
    store_space(space, count, names);
    registered().store(space + 1);
    *space_out = space;
    return ZV_OK;
}

const char *ZV_ErrorString(ZV_status status)
{
    const ZV_U32 space = ZV_STATUS_SPACE(status);
    const ZV_U32 code = ZV_STATUS_CODE(status);
    if (status == ZV_OK)
        return ZV_error_name[ZV_OK];
    if (space < registered().load())
        if (const char *name = load_name(space, code))
            return name;
    snprintf(zvi_constructed_error_string, sizeof zvi_constructed_error_string, "ERROR I%d:0x%08x", (int)space,
             code);
    return zvi_constructed_error_string;
}

ZV_U32 ZVI_ZdrvAttachCallback(const char *file, const char *function, ZV_U32 line)
{
    if (auto cb = slot_as<ZV_call_trace_callback>(1))
        return cb(file, function, line);
    return 0;
}

ZV_U32 ZVI_ZdrvMemoryCallback(const char *file, ZV_U32 line, ZV_U32 bus, ZV_U32 size, ZV_U32 alignment,
                              const char *purpose)
{
    if (auto cb = slot_as<ZV_allocation_callback>(2))
        return cb(file, line, bus, size, alignment, purpose);
    return 0;
}

ZV_U32 ZVI_ZdrvLogCallback(ZV_U32 level, const char *text)
{
    if (auto cb = slot_as<ZV_log_callback>(3))
        return cb(level, text);
    return 0;
}

ZV_U32 ZVI_ZeltoolsTraceCallback(ZV_U32 chip)
{
    if (auto cb = slot_as<ZV_trace_init_callback>(5))
        return cb(chip);
    return 0;
}

ZV_U32 ZVI_ZdrvNcmErrorCallback(ZV_U32 a, ZV_U32 b, ZV_U32 c, ZV_U32 d)
{
    if (auto cb = slot_as<ZV_ncm_error_callback>(7))
        (void)cb(a, b, c, d);
    return 0;
}

} // extern "C"
