/*
 * Interworking background tasks (see zvi_iw_bkgnd.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_background"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_bkgnd.h"

#include <stdio.h>
#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw_chip_list.h"

namespace {

/* What tells the two tasks apart. */
struct Task {
    ZV_U32 flag;        /* ZVI_IW_BKGND_* */
    ZV_U32 kind;        /* ZVI_IW_BKGND_KIND_* */
    const char *name;   /* request name */
    ZV_U32 value;       /* word 0 of the TGU record */
    ZV_U32 entry_point; /* program-counter entry of the thread */
    ZV_U32 entry_size;  /* work-list entry bytes */
    ZV_U8 work_fifo;
    ZV_U32 shift;       /* its reservation slot's place in word.iw_bkgnd */
};
constexpr Task kIw{ZVI_IW_BKGND_IW, ZVI_IW_BKGND_KIND_IW, "iw_bkgd", 6, 24, 32, 4, 0};
constexpr Task kIwgp{ZVI_IW_BKGND_IWGP, ZVI_IW_BKGND_KIND_IWGP, "iwgp_bkgd", 37, 112, 128, 9, 16};
constexpr ZV_U32 kSlotMask = 0xFFFF;
constexpr ZV_U8 kIwEmptyFifo = 0;
constexpr ZV_U32 kWorkListAlign = 8;
constexpr ZV_U32 kIwgpFifoWord = 4; /* word 1 of an IWGP entry: its empty FIFO */

ZVI_iw_background_module *record_of(ZV_U32 chip) { return zvi::find<zvi::slot::IwBackground>(chip); }

/* The request kind (ZMM selector) of the memory bus of virtual bus 15. */
ZV_status zmm_selector(ZV_U32 bus, ZV_U8 *kind)
{
    static constexpr ZV_U8 kByBus[] = {6, 4, 4, 5};
    // sizeof gives the number of entries only because they are one byte wide. Buses 0 to 3 pass; a
    // higher one fails before the table is read.
    if (bus >= sizeof kByBus)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    *kind = kByBus[bus];
    return ZV_OK;
}

// Takes the next free request slot and fills in its name and kind. program() finds the slot again
// through word.iw_bkgnd, so both must use the same t.shift.
ZV_status reserve(ZVI_alloc_context *a, const Task &t)
{
    if (!ZVI_DpsFeatureCheckStatus(a->chip, 0, 0, ZVI_IW_BKGND_FEATURE))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    ZV_U8 kind = 0;
    if (ZV_status s = zmm_selector(ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_BKGND_VBUS), &kind); ZV_ERROR_P(s))
        return s;
    ZVI_tgu_registry *tgu = a->tgu;
    const ZV_U32 slot = tgu->request_count;
    // Replaces only this task's 16 bits. With 3 requests already filed, the IW task gets slot 3
    // and the IWGP task slot 4, so the word ends as 0x00040003.
    a->word.iw_bkgnd = (a->word.iw_bkgnd & ~(kSlotMask << t.shift)) | slot << t.shift;
    if (slot >= ZVI_HwTguCount() || slot >= ZVI_TGU_REQUESTS)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    ZVI_tgu_request &q = tgu->request[slot];
    // Wipes the whole slot so that granted is 0 until a TGU is assigned; program() relies on that
    // flag.
    memset(&q, 0, sizeof q);
    snprintf(q.name, sizeof q.name, "%s", t.name);
    q.kind = kind;
    tgu->request_count = static_cast<ZV_U8>(slot + 1);
    return ZV_OK;
}

// Reads back the slot stored by reserve() and sets up the TGU it was granted: record words, thread
// entry, serial id, then thread mode. A failure part way leaves the earlier steps in place.
ZV_status program(ZVI_alloc_context *a, ZVI_iw_background_module &r, const Task &t)
{
    ZVI_tgu_registry *tgu = a->tgu;
    const ZV_U32 slot = (a->word.iw_bkgnd >> t.shift) & kSlotMask;
    if (slot >= ZVI_TGU_REQUESTS || slot >= tgu->request_count || !tgu->request[slot].granted)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    const ZV_U32 n = tgu->request[slot].tgu;
    ZVI_tgu_entry &e = tgu->entry[n];
    // Stays 0 for the IWGP task only until ZVI_FifoAllocIwgpBkgnd writes its empty FIFO here.
    e.word1 = 0;
    ZV_U32 mux = 0;
    const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_BKGND_VBUS);
    if (ZV_status s = ZVI_HwTguBusFifoRmux(n, bus, kIwEmptyFifo, &mux); ZV_ERROR_P(s))
        return s;
    // Stores n in the module record; ZVI_FifoAllocIwgpBkgnd later uses it to find the IWGP task's
    // TGU entry.
    if (ZV_status s = ZVI_IwBkgndTaskTguSet(a->chip, n, t.kind); ZV_ERROR_P(s))
        return s;
    e.owner = t.value;
    ZV_U32 profile = 0;
    ZV_U16 masks[4] = {};
    if (ZV_status s = ZVI_SaPctInstall(a->chip, t.entry_point, 0, 1, static_cast<ZV_U8>(ZVI_TGU_FIRST_SERIAL + n),
                                       &profile, nullptr, masks);
        ZV_ERROR_P(s))
        return s;
    ZV_U32 id = 0;
    if (ZV_status s = ZVI_HwSerialId(a->chip, ZVI_TGU_FIRST_SERIAL + n, &id); ZV_ERROR_P(s))
        return s;
    e.serial_id = ZVI_TguTcr2SerialId(id);
    // Needs mux and profile from the calls above, so it can't move ahead of them.
    if (ZV_status s = ZVI_HwTguThreadModeSet(tgu, n, 1, 2, mux, 1, 0, profile, 0); ZV_ERROR_P(s))
        return s;
    // The IWGP task gets no ZMM setting here because its empty FIFO is picked later, in
    // ZVI_FifoAllocIwgpBkgnd, which makes the same call.
    if (t.flag == ZVI_IW_BKGND_IW)
        return ZVI_HwTguThreadZmmSet(tgu, n, 0, r.iw.empty_fifo);
    return ZV_OK;
}

/* One task's work list: entries x entry size on virtual bus 15, chained, and
   its FIFO prefilled with all of them. */
ZV_status ZVI_FifoAllocSpecificIwBkgnd(ZVI_alloc_context *a, ZVI_iw_bkgnd_task &task, const Task &t)
{
    using namespace zvi::iw;
    const ZV_U32 vbus_bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_BKGND_VBUS);
    const ChipBlock list = chip_alloc(a->memory, ZVI_IW_BKGND_VBUS, uint64_t{task.entries} * t.entry_size,
                                      kWorkListAlign);
    if (!list)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    // Clearing must come before chain(), which writes the links into word 0 of the entries.
    chip_clear(list.host, task.entries * t.entry_size);
    chain(list, task.entries, t.entry_size);
    // Kept because ZVI_FifoAllocIwgpBkgnd walks the IWGP entries from this host address.
    task.first = list.host;
    // Address of the last entry: 4 entries of 32 bytes end with one at list.bus + 96. The callers
    // refuse 0 entries, for which the subtraction would wrap.
    const ZV_U32 last = list.bus + (task.entries - 1u) * t.entry_size;
    return ZVI_ZmmFifoAllocate(a->chip, static_cast<ZV_U8>(vbus_bus), task.work_fifo, list.bus, last, task.entries,
                               task.entries, ZVI_IW_BKGND_FIFO_OWNER, 0);
}

/* One task's TGU: phase 0 reserves its slot, phase 1 programs the TGU the
   slot was granted. */
ZV_status ZVI_TguAllocIwSpecificBkgnd(ZVI_alloc_context *a, ZVI_iw_background_module &r, const Task &t, ZV_U32 phase)
{
    return phase == 0 ? reserve(a, t) : program(a, r, t);
}

} // namespace

extern "C" {

ZV_status ZVI_IwBackgroundInit(ZV_U32 chip, ZV_U32 iwgp, ZV_U16 iw_entries, ZV_U16 iwgp_entries)
{
    auto *r = static_cast<ZVI_iw_background_module *>(
        ZVI_SysRecordInstall(chip, ZVI_RES_IW_BACKGROUND, sizeof(ZVI_iw_background_module)));
    if (r == nullptr)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    // The IW bit starts clear and is set by ZVI_IwBkgndTaskEnable. Entry counts are stored
    // unchecked; a count of 0 is refused in the FIFO steps, and there only for a requested task.
    r->flags = iwgp ? ZVI_IW_BKGND_IWGP : 0;
    r->iw.entries = iw_entries;
    r->iwgp.entries = iwgp_entries;
    return ZV_OK;
}

ZV_status ZVI_IwBkgndTaskEnable(ZV_U32 chip)
{
    ZVI_iw_background_module *r = record_of(chip);
    if (r == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // OR keeps the IWGP bit and makes repeated requests harmless.
    r->flags |= ZVI_IW_BKGND_IW;
    return ZV_OK;
}

ZV_U32 ZVI_IwIsIwgpBkgndEnable(ZV_U32 chip)
{
    const ZVI_iw_background_module *r = record_of(chip);
    return r && (r->flags & ZVI_IW_BKGND_IWGP) ? 1 : 0;
}

ZV_status ZVI_IwBkgndTaskTguSet(ZV_U32 chip, ZV_U32 tgu, ZV_U32 kind)
{
    ZVI_iw_background_module *r = record_of(chip);
    if (r == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    (kind == ZVI_IW_BKGND_KIND_IW ? r->iw : r->iwgp).tgu = static_cast<ZV_U8>(tgu);
    return ZV_OK;
}

ZV_status ZVI_TguAllocIwBkgnd(ZVI_alloc_context *a, ZV_U32 phase)
{
    ZVI_iw_background_module *r = record_of(a->chip);
    // A chip without interworking has no record, and its commit must go on, hence success and not
    // an error.
    if (r == nullptr)
        return ZV_OK;
    for (const Task *t : {&kIw, &kIwgp}) {
        if (!(r->flags & t->flag))
            continue;
        if (ZV_status s = ZVI_TguAllocIwSpecificBkgnd(a, *r, *t, phase); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_FifoAllocIwBkgnd(ZVI_alloc_context *a)
{
    ZVI_iw_background_module *r = record_of(a->chip);
    if (r == nullptr)
        return ZV_OK;
    if (r->flags & ZVI_IW_BKGND_IW) {
        if (r->iw.entries == 0)
            return ZVI_ERROR(ZV_ERR_INSUFFICIENT_BKGRND_FIFOS);
        r->iw.empty_fifo = kIwEmptyFifo;
        r->iw.work_fifo = kIw.work_fifo;
        const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_BKGND_VBUS);
        // The empty FIFO starts with no entries: both addresses and the fill count are 0, while
        // its depth holds the whole work list.
        if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, r->iw.empty_fifo, 0, 0, 0, r->iw.entries,
                                              ZVI_IW_BKGND_FIFO_OWNER, 0);
            ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_FifoAllocSpecificIwBkgnd(a, r->iw, kIw); ZV_ERROR_P(s))
            return s;
    }
    if (r->flags & ZVI_IW_BKGND_IWGP) {
        if (r->iwgp.entries == 0)
            return ZVI_ERROR(ZV_ERR_INSUFFICIENT_BKGRND_FIFOS);
        r->iwgp.work_fifo = kIwgp.work_fifo;
        if (ZV_status s = ZVI_FifoAllocSpecificIwBkgnd(a, r->iwgp, kIwgp); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// Has to run after phase 1, which records iwgp.tgu, and after ZVI_FifoAllocIwBkgnd, which sets
// iwgp.first; both are used below.
ZV_status ZVI_FifoAllocIwgpBkgnd(ZVI_alloc_context *a)
{
    ZVI_iw_background_module *r = record_of(a->chip);
    if (r == nullptr || !(r->flags & ZVI_IW_BKGND_IWGP))
        return ZV_OK;
    if (r->iwgp.entries == 0)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_BKGRND_FIFOS);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_BKGND_VBUS);
    if (bus >= ZVI_ZMMS || a->free_fifos == nullptr || a->free_fifos[bus] == 0)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    ZV_U32 found = 0, fifo = 0;
    ZVI_FifoBlockFind(0, 15, a->fifos, bus, &found, &fifo, 1, 1);
    if (!found)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    r->iwgp.empty_fifo = static_cast<ZV_U8>(fifo);
    // Entry i gets the FIFO number at byte i x 128 + 4, for example 260 for entry 2. Word 0 holds
    // the link and is left alone.
    for (ZV_U32 i = 0; i < r->iwgp.entries; i++)
        zvl_be_store32(r->iwgp.first + i * kIwgp.entry_size + kIwgpFifoWord, fifo);
    if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, fifo, 0, 0, 0, r->iwgp.entries, ZVI_IW_BKGND_FIFO_OWNER, 0);
        ZV_ERROR_P(s))
        return s;
    // Lowered only once the FIFO is really allocated, so a failure doesn't lose one from the
    // count.
    a->free_fifos[bus]--;
    a->tgu->entry[r->iwgp.tgu].word1 = fifo;
    return ZVI_HwTguThreadZmmSet(a->tgu, r->iwgp.tgu, 0, fifo);
}

} // extern "C"
