/*
 * Timing units: the chip's TGU record, its commit to the registers, the
 * interworking host-transmit TGU and the run-time TCR3 update.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_tgu"
#include "core/zvi_status.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_enet.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

/* SED mode: STL entry 1 is emptied while the TGUs are rewritten, and its
   serial counters must drain first. The wait is bounded so that a stuck
   serial cannot hang the commit: 2,000 checks 500 us apart (1 s). */
constexpr ZV_U32 kSedStlEntry = 1;
constexpr ZV_U32 kSedDrainChecks = 2000;
constexpr ZV_U32 kSedDrainDelayUs = 500;

/* The interworking host-transmit TGU. */
constexpr ZV_U32 kIwHostTxVbus = 2;
constexpr ZV_U32 kIwHostTxFixedTgu = 0;
constexpr ZV_U32 kIwHostTxFifoMax = 64;
constexpr ZV_U32 kIwHostTxFifoOwner = 14;
constexpr ZV_U32 kIwHostTxEntryPoint = 35;
constexpr ZV_U32 kFixedKind = 3;

ZVI_tgu_registry *record_of(ZV_U32 chip) { return zvi::find<zvi::slot::Tgu>(chip); }

/* The serial arbiter's STL entry 1, saved while the TGUs are rewritten. */
struct SavedStl {
    ZV_U8 limit = 0;
    ZV_U16 masks[4] = {};
};

// Saves STL entry 1, writes it back with limit 0 and empty masks, then polls until its serial
// counters read zero. On success the entry is left empty, and commit must put the saved values
// back.
ZV_status sed_quiesce(ZV_U32 chip, uintptr_t sa, SavedStl &saved)
{
    ZVI_SaRegisterStlGet(sa, kSedStlEntry, &saved.limit, saved.masks);
    ZV_U16 none[4] = {};
    if (ZV_status s = ZVI_SaRegisterStlSet(chip, sa, kSedStlEntry, 0, none); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 check = 0; check < kSedDrainChecks; check++) {
        if (ZVI_SaRegisterSerCntsGet(sa, kSedStlEntry) == 0)
            return ZV_OK;
        ZVL_Delay(kSedDrainDelayUs);
    }
    // The caller returns at once on a failure and does not restore the entry, so a drain that
    // times out has to restore it here. A failure of that restore is reported in place of the
    // timeout.
    if (ZV_status s = ZVI_SaRegisterStlSet(chip, sa, kSedStlEntry, saved.limit, saved.masks); ZV_ERROR_P(s))
        return s;
    return ZVI_ERROR(ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE);
}

/* Writes the owned entries; stops at the first serial-id failure. */
ZV_status write_entries(ZV_U32 chip, uintptr_t window, const ZVI_tgu_registry &record)
{
    const uintptr_t ta = ZVI_TaRegBaseGet(window);
    for (ZV_U32 t = 0; t < ZVI_TGU_COUNT; t++) {
        const ZVI_tgu_entry &e = record.entry[t];
        // Registers of a TGU without an owner are left as they are, not cleared.
        if (e.owner == ZVI_TGU_OWNER_FREE)
            continue;
        ZV_U32 id = 0;
        // The lookup comes before any write for this TGU, so a failure leaves its registers
        // untouched, though TGUs with lower numbers have already been rewritten.
        if (ZV_status s = ZVI_HwSerialId(chip, ZVI_TGU_FIRST_SERIAL + t, &id); ZV_ERROR_P(s))
            return s;
        ZVI_TaRegisterOrderSerialIdSet(ta, id, 0);
        const uintptr_t regs = ZVI_HwTguBase(window, t);
        // The request register is zeroed before the configuration words are replaced. Those words
        // all come from the record, so a repeated commit writes the same configuration again.
        zvi::tgu::Requests::write(regs, 0);
        zvi::tgu::SerialId::write(regs, e.serial_id);
        zvi::tgu::Word1::write(regs, e.word1);
        zvi::tgu::Control::write(regs, e.control);
        zvi::tgu::Thread::write(regs, e.thread);
        zvi::tgu::Tcr3::write(regs, e.tcr3);
    }
    return ZV_OK;
}

// Brackets the register writes with the STL entry's save and restore when SED is enabled;
// otherwise the arbiter is not touched. If quiescing fails, no TGU register has been written.
ZV_status commit(ZV_U32 chip, uintptr_t window, const ZVI_tgu_registry &record)
{
    ZV_U32 sed = 0;
    if (ZV_status s = ZVI_SedIsEnabled(chip, &sed); ZV_ERROR_P(s))
        return s;
    const uintptr_t sa = ZVI_SaRegBaseGet(window);
    SavedStl saved;
    if (sed)
        if (ZV_status s = sed_quiesce(chip, sa, saved); ZV_ERROR_P(s))
            return s;
    // The status is kept rather than returned at once, so that the restore below runs after a
    // failed write as well.
    const ZV_status written = write_entries(chip, window, record);
    /* The operating system's side gets its serials back whatever happened. */
    if (sed)
        if (ZV_status s = ZVI_SaRegisterStlSet(chip, sa, kSedStlEntry, saved.limit, saved.masks);
            ZV_ERROR_P(s) && !ZV_ERROR_P(written))
            return s;
    return written;
}

} // namespace

extern "C" {

// Called twice for one block. Phase 0 files a request for a fixed TGU and reserves a FIFO; any
// other phase value needs that request granted and then fills in the TGU's entry. The caller must
// keep *request and *fifo between the calls, because the second reads what the first stored there.
ZV_status ZVI_HwTguAllocHostTx(ZV_U32 chip, ZVI_tgu_registry *record, ZVI_tgu_host_tx *block, ZV_U32 *request,
                               ZV_U32 *fifo, ZV_U32 phase)
{
    // A missing or empty block needs no TGU, so this succeeds before the other pointers are
    // checked.
    if (!block || block->count == 0)
        return ZV_OK;
    if (!record || !request || !fifo)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (phase == 0) {
        const ZV_U32 r = record->request_count;
        if (r >= ZVI_TGU_REQUESTS)
            return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
        record->request_count = (ZV_U8)(r + 1);
        *request = r;
        ZVI_tgu_request &q = record->request[r];
        // Clearing the request also clears its granted mark, and the second phase refuses to go on
        // until that mark is set.
        memset(&q, 0, sizeof q);
        snprintf(q.name, sizeof q.name, "%s", "iw_host_tx");
        q.kind = kFixedKind;
        q.tgu = kIwHostTxFixedTgu;

        const auto c = zvi::chip_context(ZVI_SITE, chip);
        if (!c)
            return c.status();
        const ZVI_fifo_manager *manager = c->find<zvi::slot::Fifo>();
        if (!manager)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(chip), kIwHostTxVbus);
        if (bus >= ZVI_ZMMS)
            return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
        // FIFO 0 of the bus is preferred and FIFO 1 is the fallback. If both are busy the call
        // ends with a conflict, as no other FIFO is tried.
        if (!ZVI_FifoBusy(manager, (ZV_U8)bus, 0))
            *fifo = 0;
        else if (!ZVI_FifoBusy(manager, (ZV_U8)bus, 1))
            *fifo = 1;
        else
            return ZVI_ERROR(ZV_ERR_RESOURCE_CONFLICT);
        return ZVI_ZmmFifoAllocate(chip, (ZV_U8)bus, *fifo, 0, 0, 0, kIwHostTxFifoMax, kIwHostTxFifoOwner, 0);
    }

    // The index is tested first, so a request number out of range never reaches the array.
    if (*request >= ZVI_TGU_REQUESTS || !record->request[*request].granted)
        return ZVI_ERROR(ZV_ERR_ALLOCATION);
    const ZV_U32 t = record->request[*request].tgu;
    ZV_U32 source = 0;
    // The source selector is worked out from the granted TGU, the virtual bus and the FIFO chosen
    // in phase 0, and goes into the thread mode below.
    if (ZV_status s = ZVI_HwTguBusFifoRmux(t, kIwHostTxVbus, *fifo, &source); ZV_ERROR_P(s))
        return s;
    block->tgu = (ZV_U16)t;
    ZV_U32 entry = 0;
    // The program-counter entry is installed for the serial that belongs to this TGU,
    // ZVI_TGU_FIRST_SERIAL + t. The entry number it returns is needed by the thread mode, so this
    // must come first.
    if (ZV_status s = ZVI_SaPctInstall(chip, kIwHostTxEntryPoint, 0, 1, (ZV_U8)(ZVI_TGU_FIRST_SERIAL + t), &entry,
                                       nullptr, nullptr);
        ZV_ERROR_P(s))
        return s;
    ZV_U32 id = 0;
    if (ZV_status s = ZVI_HwSerialId(chip, ZVI_TGU_FIRST_SERIAL + t, &id); ZV_ERROR_P(s))
        return s;
    ZVI_tgu_entry &e = record->entry[t];
    // With an owner set, the entry is no longer skipped by write_entries, and a later commit
    // carries its words to the registers.
    e.owner = ZVI_TGU_OWNER_IW_HOST_TX;
    e.word1 = zvi::tgu::Word1::pack(zvi::tgu::Word1::tgu(t));
    e.serial_id = ZVI_TguTcr2SerialId(id);
    if (ZV_status s = ZVI_HwTguThreadModeSet(record, t, 1, 2, source, 1, 2, entry, 0); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguThreadZmmSet(record, t, 0, *fifo); ZV_ERROR_P(s))
        return s;
    block->fifo = (ZV_U16)*fifo;
    return ZV_OK;
}


ZV_status ZVI_TguInitialize(ZV_U32 chip)
{
    auto *record = static_cast<ZVI_tgu_registry *>(ZVI_dirty_malloc(sizeof(ZVI_tgu_registry)));
    if (!record)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    // The allocation is not cleared, and a stale request_count or granted mark would mislead
    // ZVI_HwTguAllocHostTx.
    memset(record, 0, sizeof *record);
    /* A record left by an earlier system init of this chip is replaced. */
    ZVI_tgu_registry *old = record_of(chip);
    // The old pointer is fetched before the install replaces it, and is freed only once the new
    // record is in place. On failure just the new record is freed. At a first init old is null,
    // which free accepts.
    if (ZV_status s = zvi::install<zvi::slot::Tgu>(ZVI_SITE, chip, record); ZV_ERROR_P(s)) {
        free(record);
        return s;
    }
    free(old);
    return ZV_OK;
}

// Writes the whole record to the chip; both the record and the register window must be available
// before any register is touched.
ZV_status ZVI_TguCommit(ZV_U32 chip)
{
    const ZVI_tgu_registry *record = record_of(chip);
    if (!record)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    return commit(chip, *window, *record);
}

// Rewrites one register of one TGU from the record without a full commit or the serial drain, so
// the new value must already be in the entry's tcr3.
ZV_status ZVI_TguSetTcr3(ZV_U32 chip, ZV_U32 t)
{
    const ZVI_tgu_registry *record = record_of(chip);
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    // Only the low 8 bits select the TGU: 0x102 means TGU 2.
    const ZV_U32 index = t & 0xFF;
    ZV_status status = ZV_OK;
    // The range test precedes the owner test, which indexes the array. A TGU whose owner is not
    // ZVI_TGU_OWNER_TCR3 is refused and its register left alone.
    if (index >= ZVI_TGU_COUNT)
        status = ZVI_ERROR(ZV_ERR_ZDRV);
    else if (record->entry[index].owner != ZVI_TGU_OWNER_TCR3)
        status = ZVI_ERROR(ZV_ERR_ZDRV);
    else
        zvi::tgu::Tcr3::write(ZVI_HwTguBase(*window, index), record->entry[index].tcr3);
    return status;
}

void ZVI_TguRelease(ZV_U32 chip)
{
    // Without a registry entry for this chip there is nothing to release.
    if (ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, ZVI_RES_TGU))
        ZVI_ResourceRelease(e);
}

} // extern "C"
