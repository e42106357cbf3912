/*
 * How the object layer (ports, devices, channels, queue pools) reaches the
 * modules that own the port and device families (C++ inside the driver).
 *
 * Every call into another subsystem that is not a family's verb
 * (core/zvi_family.h) is a position of the module table (ZVI_service_ops,
 * core/system/zvi_modules.h). A position
 * that no row fills answers for a chip on which the module was never
 * configured; when that answer is an error it is raised here, once, under
 * the name of the worker the position stands for:
 *
 *     zvi::module_call<&ZVI_service_ops::tpt_allocate_upi>(ZV_status{ZV_OK}, chip, port, phy);
 */
#ifndef ZVI_OBJECT_CALLS_H
#define ZVI_OBJECT_CALLS_H

#ifndef __cplusplus
#error "core/zvi_object_calls.h is C++ only"
#endif

#include "core/system/zvi_modules.h"
#include "core/zvi_result.h"
#include "core/zvi_status.h"

namespace zvi {

/* A position's not-configured refusal: `code` raised at the caller's site
   under the worker's name, only when it is the answer. */
inline auto unconfigured(const Site &site, const char *worker, ZV_U32 code)
{
    return [site, worker, code] { return ZVI_DebugCallback(site.file, worker, site.line, code); };
}

/* A position whose empty answer is a plain value (ZV_OK, 0). */
template <auto Slot, typename... Args> ZV_U32 module_value(NoRowAnswer none, Args... args)
{
    return module_call<Slot>(none, args...);
}

} // namespace zvi

#endif
