/*
 * What the three TGU services of zvi_sw_ts.h share: filing a request,
 * finding its grant, the program counter and serial word of a TGU thread,
 * and a BRG's count word.
 */
#ifndef ZVI_SW_TS_DETAIL_H
#define ZVI_SW_TS_DETAIL_H

#include <stdio.h>
#include <string.h>

#include "core/scheduler/zvi_sw_ts.h"
#include "core/system/zvi_resource_allocate.h"
#include "core/zvi_result.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"

namespace zvi::sw_ts {

/* Request kinds filed here. */
constexpr ZV_U8 kTwoBrgs = 0;
constexpr ZV_U8 kOneBrg = 1;

/* A request of `kind` at the next index. */
inline ZV_status file_request(const Site &site, ZVI_tgu_registry *t, const char *name, ZV_U8 kind, ZV_U32 *slot)
{
    const ZV_U32 r = t->request_count;
    if (r >= ZVI_HwTguCount() || r >= ZVI_TGU_REQUESTS)
        return raise(site, ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    ZVI_tgu_request &q = t->request[r];
    memset(&q, 0, sizeof q);
    snprintf(q.name, sizeof q.name, "%s", name);
    q.kind = kind;
    t->request_count = (ZV_U8)(r + 1);
    *slot = r;
    return ZV_OK;
}

/* The granted request at index r, or NULL. */
inline const ZVI_tgu_request *granted(const ZVI_tgu_registry *t, ZV_U32 r)
{
    return r < ZVI_TGU_REQUESTS && r < t->request_count && t->request[r].granted ? &t->request[r] : nullptr;
}

/* The program counter of firmware entry point `entry` for the thread of TGU t. */
inline ZV_status thread_pc(ZV_U32 chip, ZV_U32 entry, ZV_U32 t, ZV_U32 *pc)
{
    ZV_U16 masks[4] = {};
    return ZVI_SaPctInstall(chip, entry, 0, 1, (ZV_U8)(ZVI_TGU_FIRST_SERIAL + t), pc, nullptr, masks);
}

/* The serial-id word of TGU t's serial. */
inline ZV_status serial_word(ZV_U32 chip, ZV_U32 t, ZV_U32 *word)
{
    ZV_U32 id = 0;
    if (ZV_status s = ZVI_HwSerialId(chip, ZVI_TGU_FIRST_SERIAL + t, &id); ZV_ERROR_P(s))
        return s;
    *word = ZVI_TguTcr2SerialId(id);
    return ZV_OK;
}

/* BRG b paces a TGU with `count` (a single or first stage, or the second of a chain). */
inline void pace(ZVI_brg_entry *brg, ZV_U32 b, ZV_U32 count, bool second)
{
    brg[b].state = ZVI_BRG_STATE_TIMING;
    brg[b].divisor = BrgCount::pack(BrgCount::run(1), BrgCount::chained(second ? 3 : 0)) |
                     (ZV_U32)(count - ZVI_HwBrgDivisorDecrement());
}

} // namespace zvi::sw_ts

#endif
