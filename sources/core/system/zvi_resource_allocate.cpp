/*
 * Hardware resource allocation at system commit (see the header for the
 * phases). The order of the hook calls is fixed: a module's request hook and
 * its programming hook run in different places of the two phases (the
 * 10-gigabit long-packet TGUs are requested early and programmed late, back
 * pressure and reassembly time-outs have separate request and init calls).
 *
 * Invariants:
 *  1. Every request filed here takes index = request count, then the count
 *     grows by one; an index of ZVI_HwTguCount() or more is refused before
 *     anything is written, so the request table never overflows.
 *  2. Nothing is programmed before ZVI_AllocateTgusBrgs has granted every
 *     request, and only granted requests are programmed.
 *  3. The wheel requests are remembered in list order; the programming phase
 *     walks the same lists again in the same order.
 */
#define ZVI_SOURCE "../sources/core/system/zvi_resource_allocate"
#include "core/system/zvi_resource_allocate.h"
#include "core/zvi_status.h"

#include <stdio.h>
#include <string.h>

#include "core/scheduler/zvi_sched_alloc.h"
#include "core/scheduler/zvi_sched_init.h"
#include "core/objects/zvi_objects_init.h"
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_cfu_alloc.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_sa_alloc.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/bridging/zvi_bridging_alloc.h"
#include "iw/core/zvi_iw_alloc.h"
#include "iw/pdcp/zvi_pdcp_alloc.h"
#include "iw/pwe3/zvi_pwe3_alloc.h"
#include "layer_1/enet/zvi_enet_alloc.h"
#include "layer_1/tdi/zvi_tdi_alloc.h"
#include "layer_1/upi/zvi_upi_alloc.h"
#include "layer_2/atm/aal/zvi_aal_alloc.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_alloc.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "layer_2/packet/mlppp/zvi_mlppp.h"
#include "layer_2/packet/zvi_pkt_alloc.h"

namespace {

/* Requests filed here. */
constexpr ZV_U8 kHostCmdKind = 3; /* fixed TGU */
constexpr ZV_U8 kHostCmdTgu = 4;
constexpr ZV_U8 kWheelKind = 1; /* one TGU, one BRG */
constexpr ZV_U8 kImaKind = 2;   /* two TGUs, one BRG */
constexpr ZV_U32 kMpRxVbus = 19;
constexpr ZV_U8 kMpRxKindOfBus[] = {7, 8, 4, 5}; /* by the memory bus of virtual bus 19 */

/* Firmware entry points started by the TGUs programmed here. */
constexpr ZV_U32 kHostCmdEntryPoint = 18;
constexpr ZV_U32 kImaFirstEntryPoint = 28;
constexpr ZV_U32 kImaSecondEntryPoint = 27;
constexpr ZV_U32 kMpRxEntryPoint = 25;
constexpr ZV_U32 kMpRxWord1 = 0x600000;

constexpr ZV_U32 kBrgDivisorEnable = 0x80000000u;
constexpr ZV_U8 kWheelSlotFirst = 0x80; /* slot codes 0x80-0x87: classes 0-7 */
constexpr ZV_U8 kWheelSlotLast = 0x87;
constexpr ZV_U32 kWheelOwnerBit = 8; /* class c sets owner bit 8 + c */

ZVI_alloc_observer observer = nullptr;

/* Slot k of an operation record (an array of function pointers), or NULL. */
template <typename Hook> Hook slot(const void *record, ZV_U32 k)
{
    using Any = void (*)(void);
    return reinterpret_cast<Hook>(static_cast<const Any *>(record)[k]);
}

/* Everything one allocation works on, and its working state. */
struct Allocation {
    ZV_U32 chip;
    ZV_U32 n; /* requests the table holds: ZVI_HwTguCount() */
    ZVI_resource_table *res;
    ZVI_memory_map *mem;
    ZVI_fifo_manager *fifos;
    ZVI_tgu_registry *tgu;
    ZVI_brg_entry *brg;
    ZVI_host_cmd_record *host_cmd;
    ZVI_scheduler *sched;
    ZVI_scheduler *mq;
    ZVI_ima_system *ima;
    ZVI_mp_system *mlppp;
    void *oam_fm;
    void *policer;
    void *rohc;
    void *gbond;
    void *slow_pro;

    ZV_U32 host_cmd_request;
    ZV_U32 wheel_request[2][ZVI_TGU_REQUESTS]; /* scheduler, multi-queue; list order */
    ZV_U32 ima_request;
    ZV_U32 mp_request;
    ZV_U32 iw_host_tx_request;
    ZV_U32 iw_host_tx_fifo;
    struct {
        ZV_U32 mfr, itdm, long_pkt, iw_bkgnd, mch, oam_fm, policer, sw_ts, bpressure, ras, rohc, token, ms_timer;
    } ctx;
    ZV_U32 free_fifos[ZVI_ZMMS];
};

bool scheduler_active(const ZVI_scheduler *s) { return s && (s->asu_active == 1 || s->psu_active == 1); }
bool mq_active(const ZVI_scheduler *s) { return s && s->enable != 0; }

/* The scheduler (which = 0) or multi-queue scheduler (1) when active. */
const ZVI_scheduler *wheel_owner(const Allocation &a, ZV_U32 which)
{
    if (which == 0)
        return scheduler_active(a.sched) ? a.sched : nullptr;
    return mq_active(a.mq) ? a.mq : nullptr;
}

void notify(const Allocation &a, ZV_U32 phase)
{
    if (observer)
        observer(a.chip, phase);
}

/* Files a request at the next index. */
ZV_status file(Allocation &a, const char *name, ZV_U8 kind, ZV_U8 tgu, ZV_U32 *index)
{
    const ZV_U32 r = a.tgu->request_count;
    if (r >= a.n)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    ZVI_tgu_request &q = a.tgu->request[r];
    memset(&q, 0, sizeof q);
    snprintf(q.name, sizeof q.name, "%s", name);
    q.kind = kind;
    q.tgu = tgu;
    a.tgu->request_count = (ZV_U8)(r + 1);
    *index = r;
    return ZV_OK;
}

/* The granted request at index r, or NULL. */
const ZVI_tgu_request *granted(const Allocation &a, ZV_U32 r)
{
    return r < a.n && r < a.tgu->request_count && a.tgu->request[r].granted ? &a.tgu->request[r] : nullptr;
}

/* ---- preparation ------------------------------------------------------------- */

ZV_status prepare(Allocation &a)
{
    a.n = ZVI_HwTguCount();
    if (a.n > ZVI_TGU_REQUESTS)
        a.n = ZVI_TGU_REQUESTS;
    a.res = ZVI_RegistryResourceTableGet(a.chip);
    if (!ZVI_RegistryGlobalLockGet() || !a.res)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    a.mem = static_cast<ZVI_memory_map *>(ZVI_RegistryMemory(a.chip));
    void *manager = nullptr;
    if (ZV_status s = ZVI_RegistryFifoGet(1, &manager, a.chip); s != ZV_OK)
        return s;
    a.fifos = static_cast<ZVI_fifo_manager *>(manager);
    a.tgu = static_cast<ZVI_tgu_registry *>(ZVI_RegistryTgu(a.chip));
    a.brg = static_cast<ZVI_brg_entry *>(ZVI_RegistryBrg(a.chip));
    a.host_cmd = static_cast<ZVI_host_cmd_record *>(ZVI_RegistryHostCmd(a.chip));
    if (!a.mem || !a.fifos || !a.tgu || !a.brg || !a.host_cmd)
        return ZVI_ERROR(ZV_ERR_ZDRV);

    a.sched = static_cast<ZVI_scheduler *>(ZVI_RegistryScheduler(a.chip));
    a.mq = static_cast<ZVI_scheduler *>(ZVI_RegistryMqScheduler(a.chip));
    a.ima = static_cast<ZVI_ima_system *>(ZVI_RegistryIma(a.chip));
    a.mlppp = static_cast<ZVI_mp_system *>(ZVI_RegistryMlppp(a.chip));
    const auto *atm = static_cast<const ZVI_atm_record *>(ZVI_RegistryAtm(a.chip));
    a.oam_fm = atm ? atm->oam_fm : nullptr;
    a.policer = ZVI_RegistryPolicer(a.chip);
    a.rohc = ZVI_RegistryRohc(a.chip);
    a.gbond = ZVI_RegistryGbondFunctions(a.chip);
    a.slow_pro = ZVI_RegistrySlowProManage(a.chip);

    if (ZV_status s = ZVI_BrgInventory(a.chip, a.tgu); s != ZV_OK)
        return s;
    if (ZV_status s = ZVI_HwTguInventory(a.res, a.tgu); s != ZV_OK)
        return s;

    a.tgu->request_count = 0;
    for (ZV_U32 r = 0; r < a.n; r++)
        memset(&a.tgu->request[r], 0, sizeof a.tgu->request[r]);
    return file(a, "host_cmd", kHostCmdKind, kHostCmdTgu, &a.host_cmd_request);
}

/* ---- module operation records ---------------------------------------------------- */

/* A slot the record must have; an empty one is refused. */
template <typename Hook> ZV_status required(const void *record, ZV_U32 k, Hook *out)
{
    *out = slot<Hook>(record, k);
    if (!*out)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZV_OK;
}

ZV_status gbond_call(const Allocation &a, ZV_U32 k)
{
    if (!a.gbond)
        return ZV_OK;
    if (k == ZVI_GBOND_SLOT_FIFOS) {
        ZVI_alloc_chip_hook hook;
        if (ZV_status s = required(a.gbond, k, &hook); s != ZV_OK)
            return s;
        return hook(a.chip);
    }
    if (k == ZVI_GBOND_SLOT_REQUEST) {
        ZVI_alloc_tgu_hook hook;
        if (ZV_status s = required(a.gbond, k, &hook); s != ZV_OK)
            return s;
        return hook(a.chip, a.tgu);
    }
    ZVI_alloc_grant_hook hook;
    if (ZV_status s = required(a.gbond, k, &hook); s != ZV_OK)
        return s;
    return hook(a.chip, a.tgu, a.brg);
}

/* EFM bonding (entry 43) or over Ethernet (entry 46): phase 0 calls the
   FIFO and request slots, phase 1 the programming slot. */
ZV_status efm_call(const Allocation &a, ZV_U32 entry, ZV_U32 phase)
{
    if (!ZVI_RegistryResourceEntryValidCheck(a.chip, entry))
        return ZV_OK;
    void *functions = nullptr;
    ZV_status s = entry == ZVI_RES_EFM_BONDING ? ZVI_RegistryEfmBondingFunctionsGet(1, &functions, a.chip)
                                               : ZVI_RegistryEfmBondingEnetFunctionsGet(1, &functions, a.chip);
    if (s != ZV_OK)
        return s;
    if (!functions)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (phase == 0) {
        ZVI_alloc_chip_hook fifos;
        ZVI_alloc_tgu_hook request;
        if (s = required(functions, ZVI_EFM_SLOT_FIFOS, &fifos); s == ZV_OK)
            if (s = fifos(a.chip); s == ZV_OK)
                if (s = required(functions, ZVI_EFM_SLOT_REQUEST, &request); s == ZV_OK)
                    s = request(a.chip, a.tgu);
    } else {
        ZVI_alloc_grant_hook program;
        if (s = required(functions, ZVI_EFM_SLOT_PROGRAM, &program); s == ZV_OK)
            s = program(a.chip, a.tgu, a.brg);
    }
    const ZV_status released = ZVI_RegistryModuleRelease(0, &functions);
    return s != ZV_OK ? s : released;
}

ZV_status policer_call(Allocation &a, ZV_U32 phase)
{
    if (!a.policer)
        return ZV_OK;
    ZVI_alloc_phase_hook hook;
    if (ZV_status s = required(a.policer, ZVI_POLICER_SLOT_WRAP_PREVENTION, &hook); s != ZV_OK)
        return s;
    return hook(a.chip, a.tgu, a.brg, &a.ctx.policer, phase);
}

ZV_status rohc_call(Allocation &a, ZV_U32 k)
{
    if (!a.rohc)
        return ZV_OK;
    ZVI_alloc_memory_hook hook;
    if (ZV_status s = required(a.rohc, k, &hook); s != ZV_OK)
        return s;
    return hook(a.chip, a.mem, a.tgu, a.brg, &a.ctx.rohc);
}

/* ---- requests filed here ------------------------------------------------------------ */

ZV_status file_wheels(Allocation &a)
{
    static const char *const kNames[2] = {"ecw", "shaped ecw"};
    for (ZV_U32 which = 0; which < 2; which++) {
        const ZVI_scheduler *owner = wheel_owner(a, which);
        ZV_U32 i = 0;
        for (const ZVI_sched_wheel *w = owner ? owner->wheels : nullptr; w; w = w->next, i++) {
            ZV_U32 r = 0;
            if (ZV_status s = file(a, kNames[which], kWheelKind, 0, &r); s != ZV_OK)
                return s;
            a.wheel_request[which][i] = r; /* i < n: every wheel took a request */
        }
    }
    return ZV_OK;
}

ZV_status file_mp_rx(Allocation &a)
{
    if (a.tgu->request_count >= a.n)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(a.mem, kMpRxVbus);
    if (bus >= sizeof kMpRxKindOfBus)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    return file(a, "mp_rx", kMpRxKindOfBus[bus], 0, &a.mp_request);
}

ZV_status request_phase(Allocation &a)
{
    ZV_status s;
    if ((s = ZVI_FifoAllocMfr(a.chip)) != ZV_OK ||
        (s = ZVI_TguAllocMfr(a.chip, a.res, a.tgu, &a.ctx.mfr, 0)) != ZV_OK ||
        (s = ZVI_FifoAllocItdm(a.chip)) != ZV_OK ||
        (s = ZVI_TguAllocItdm(a.chip, a.res, a.tgu, &a.ctx.itdm, 0)) != ZV_OK)
        return s;
    if (ZVI_10GLongPktInitialized(a.chip)) {
        if ((s = ZVI_FifoAlloc10GLongPkt(a.chip, a.mem, a.res)) != ZV_OK ||
            (s = ZVI_TguAlloc10GLongPkt(a.chip, a.res, a.mem, a.tgu, &a.ctx.long_pkt, 0)) != ZV_OK)
            return s;
    }
    if ((s = ZVI_TguAllocIwHostTx(a.chip, a.res, a.mem, a.tgu, &a.iw_host_tx_request, &a.iw_host_tx_fifo, 0)) !=
            ZV_OK ||
        (s = ZVI_TguAllocIwBkgnd(a.chip, a.res, a.mem, a.tgu, &a.ctx.iw_bkgnd, 0)) != ZV_OK ||
        (s = ZVI_TguAllocMch(a.chip, a.res, a.tgu, &a.ctx.mch, 0)) != ZV_OK)
        return s;

    if ((s = file_wheels(a)) != ZV_OK)
        return s;

    if ((s = gbond_call(a, ZVI_GBOND_SLOT_FIFOS)) != ZV_OK || (s = gbond_call(a, ZVI_GBOND_SLOT_REQUEST)) != ZV_OK ||
        (s = efm_call(a, ZVI_RES_EFM_BONDING, 0)) != ZV_OK || (s = efm_call(a, ZVI_RES_EFM_BONDING_ENET, 0)) != ZV_OK)
        return s;
    if (a.slow_pro) {
        if (auto hook = slot<ZVI_alloc_tgu_hook>(a.slow_pro, ZVI_SLOW_PRO_SLOT_REQUEST))
            if ((s = hook(a.chip, a.tgu)) != ZV_OK)
                return s;
    }

    if (a.ima && (s = file(a, "ima", kImaKind, 0, &a.ima_request)) != ZV_OK)
        return s;
    if (a.mlppp && (s = file_mp_rx(a)) != ZV_OK)
        return s;

    if (a.oam_fm && (s = ZVI_OamFmTguAlloc(a.chip, a.oam_fm, a.tgu, a.brg, &a.ctx.oam_fm, 0)) != ZV_OK)
        return s;
    if ((s = policer_call(a, 0)) != ZV_OK)
        return s;

    if ((s = ZVI_SwTimestampTguAlloc(a.chip, a.tgu, a.brg, &a.ctx.sw_ts, 0)) != ZV_OK ||
        (s = ZVI_TguBPressureAllocTGU(a.chip, a.tgu, &a.ctx.bpressure)) != ZV_OK ||
        (s = ZVI_TguRasTimeoutAllocTGU(a.chip, a.tgu, &a.ctx.ras)) != ZV_OK ||
        (s = rohc_call(a, ZVI_ROHC_SLOT_REQUEST)) != ZV_OK ||
        (s = ZVI_TguAllocTokenThread(a.chip, a.mem, a.tgu, &a.ctx.token, 0)) != ZV_OK)
        return s;
    return ZVI_MillisecondTimerRequest(a.chip, a.mem, a.tgu, a.brg, &a.ctx.ms_timer);
}

/* ---- programming of the requests filed here ------------------------------------------- */

/* Installs entry point `entry_point` for the serial of TGU t; its profile. */
ZV_status install_entry(const Allocation &a, ZV_U32 entry_point, ZV_U32 t, ZV_U32 *profile)
{
    ZV_U16 masks[4] = {};
    return ZVI_SaPctInstall(a.chip, entry_point, 0, 1, (ZV_U8)(ZVI_TGU_FIRST_SERIAL + t), profile, nullptr, masks);
}

/* The serial-id word of TGU t's serial. */
ZV_status serial_word(const Allocation &a, ZV_U32 t, ZV_U32 *word)
{
    ZV_U32 id = 0;
    if (ZV_status s = ZVI_HwSerialId(a.chip, ZVI_TGU_FIRST_SERIAL + t, &id); s != ZV_OK)
        return s;
    *word = ZVI_TguTcr2SerialId(id);
    return ZV_OK;
}

ZV_status program_host_cmd(Allocation &a)
{
    const ZVI_tgu_request *q = granted(a, a.host_cmd_request);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_FAILED_HOST_CMD_TGU);
    const ZV_U32 t = q->tgu;
    a.host_cmd->tgu = t;
    ZVI_tgu_entry &e = a.tgu->entry[t];
    e.owner = ZVI_TGU_OWNER_HOST_CMD;
    e.serial_id = 0;
    e.word1 = 0;
    ZV_U32 profile = 0;
    if (ZV_status s = install_entry(a, kHostCmdEntryPoint, t, &profile); s != ZV_OK)
        return s;
    return ZVI_HwTguThreadModeSet(a.tgu, t, 1, 0, 0, 0, 3, profile, 0);
}

ZV_status program_wheels(Allocation &a)
{
    for (ZV_U32 which = 0; which < 2; which++) {
        const ZVI_scheduler *owner = wheel_owner(a, which);
        ZV_U32 i = 0;
        for (ZVI_sched_wheel *w = owner ? owner->wheels : nullptr; w; w = w->next, i++) {
            const ZVI_tgu_request *q = i < a.n ? granted(a, a.wheel_request[which][i]) : nullptr;
            if (!q)
                return ZVI_ERROR(ZV_ERR_ALLOCATION_FAILED_HOST_CMD_TGU);
            w->tgu = q->tgu;
            w->brg = q->brg;
            ZV_U32 owner_code = ZVI_TGU_OWNER_WHEEL;
            for (ZV_U8 code : w->slot_code)
                if (code >= kWheelSlotFirst && code <= kWheelSlotLast)
                    owner_code |= 1u << (kWheelOwnerBit + (code - kWheelSlotFirst));
            a.tgu->entry[q->tgu].owner = owner_code;
            if (q->brg < ZVI_BRG_COUNT)
                a.brg[q->brg].state = ZVI_BRG_STATE_TIMING;
        }
    }
    return ZV_OK;
}

ZV_status program_ima(Allocation &a)
{
    const ZVI_tgu_request *q = granted(a, a.ima_request);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_FAILED_HOST_CMD_TGU);
    const ZV_U32 b = q->brg;
    a.ima->brg = b;
    a.ima->tgu = q->tgu;
    a.ima->tgu2 = q->tgu2;
    ZV_U32 source = 0;
    if (ZV_status s = ZVI_HwTguBrgRmux(q->tgu, b, &source); s != ZV_OK)
        return s;
    a.brg[b].divisor = ((ZV_U32)a.ima->brg_divisor - ZVI_HwBrgDivisorDecrement()) | kBrgDivisorEnable;
    a.brg[b].state = ZVI_BRG_STATE_TIMING;

    const struct {
        ZV_U32 t, owner, entry_point;
    } tgus[] = {{q->tgu, ZVI_TGU_OWNER_IMA_FIRST, kImaFirstEntryPoint},
                {q->tgu2, ZVI_TGU_OWNER_IMA_SECOND, kImaSecondEntryPoint}};
    for (const auto &x : tgus) {
        ZVI_tgu_entry &e = a.tgu->entry[x.t];
        e.owner = x.owner;
        e.word1 = ZVI_HwTguControlBase(4u * a.ima->port_interface, 0);
        ZV_U32 profile = 0;
        if (ZV_status s = install_entry(a, x.entry_point, x.t, &profile); s != ZV_OK)
            return s;
        if (ZV_status s = serial_word(a, x.t, &e.serial_id); s != ZV_OK)
            return s;
        if (ZV_status s = ZVI_HwTguThreadModeSet(a.tgu, x.t, 0, 2, source, 1, 2, profile, 0); s != ZV_OK)
            return s;
    }
    return ZV_OK;
}

ZV_status program_mp_rx(Allocation &a)
{
    const ZVI_tgu_request *q = granted(a, a.mp_request);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    const ZV_U32 t = q->tgu;
    a.mlppp->tgu = t;
    ZVI_tgu_entry &e = a.tgu->entry[t];
    e.word1 = kMpRxWord1;
    ZV_U32 profile = 0;
    if (ZV_status s = install_entry(a, kMpRxEntryPoint, t, &profile); s != ZV_OK)
        return s;
    if (ZV_status s = serial_word(a, t, &e.serial_id); s != ZV_OK)
        return s;
    if (ZV_status s = ZVI_HwTguThreadModeSet(a.tgu, t, 0, 2, 0, 1, 2, profile, 0); s != ZV_OK)
        return s;
    e.owner = ZVI_TGU_OWNER_MP_RX;
    return ZV_OK;
}

ZV_status programming_phase(Allocation &a)
{
    ZV_status s;
    if ((s = program_host_cmd(a)) != ZV_OK)
        return s;
    if ((s = ZVI_TguAllocMfr(a.chip, a.res, a.tgu, &a.ctx.mfr, 1)) != ZV_OK ||
        (s = ZVI_TguAllocItdm(a.chip, a.res, a.tgu, &a.ctx.itdm, 1)) != ZV_OK ||
        (s = ZVI_TguAllocIwHostTx(a.chip, a.res, a.mem, a.tgu, &a.iw_host_tx_request, &a.iw_host_tx_fifo, 1)) !=
            ZV_OK ||
        (s = ZVI_TguAllocIwBkgnd(a.chip, a.res, a.mem, a.tgu, &a.ctx.iw_bkgnd, 1)) != ZV_OK ||
        (s = ZVI_TguAllocMch(a.chip, a.res, a.tgu, &a.ctx.mch, 1)) != ZV_OK)
        return s;
    if ((s = program_wheels(a)) != ZV_OK)
        return s;
    if (a.ima && (s = program_ima(a)) != ZV_OK)
        return s;
    if (a.mlppp && (s = program_mp_rx(a)) != ZV_OK)
        return s;

    if (a.oam_fm && (s = ZVI_OamFmTguAlloc(a.chip, a.oam_fm, a.tgu, a.brg, &a.ctx.oam_fm, 1)) != ZV_OK)
        return s;
    if ((s = policer_call(a, 1)) != ZV_OK ||
        (s = ZVI_SwTimestampTguAlloc(a.chip, a.tgu, a.brg, &a.ctx.sw_ts, 1)) != ZV_OK)
        return s;
    if (ZVI_10GLongPktInitialized(a.chip) &&
        (s = ZVI_TguAlloc10GLongPkt(a.chip, a.res, a.mem, a.tgu, &a.ctx.long_pkt, 1)) != ZV_OK)
        return s;
    if ((s = gbond_call(a, ZVI_GBOND_SLOT_PROGRAM)) != ZV_OK || (s = efm_call(a, ZVI_RES_EFM_BONDING, 1)) != ZV_OK ||
        (s = efm_call(a, ZVI_RES_EFM_BONDING_ENET, 1)) != ZV_OK)
        return s;
    if (a.slow_pro) {
        if (auto hook = slot<ZVI_alloc_grant_hook>(a.slow_pro, ZVI_SLOW_PRO_SLOT_PROGRAM))
            if ((s = hook(a.chip, a.tgu, a.brg)) != ZV_OK)
                return s;
    }
    if ((s = ZVI_TguBPressureInitTGU(a.chip, a.tgu, a.brg, a.ctx.bpressure)) != ZV_OK ||
        (s = ZVI_TguRasTimeoutInitTGU(a.chip, a.tgu, a.brg, a.ctx.ras)) != ZV_OK ||
        (s = rohc_call(a, ZVI_ROHC_SLOT_PROGRAM)) != ZV_OK ||
        (s = ZVI_TguAllocTokenThread(a.chip, a.mem, a.tgu, &a.ctx.token, 1)) != ZV_OK)
        return s;
    return ZVI_MillisecondTimerGrant(a.chip, a.mem, a.tgu, a.brg, &a.ctx.ms_timer);
}

/* ---- FIFOs ---------------------------------------------------------------------------- */

ZV_status fifo_phase(Allocation &a)
{
    ZV_status s;
    if ((s = ZVI_FifoAllocUpiTq(a.chip, a.res, a.mem)) != ZV_OK || (s = ZVI_FifoAllocCfuTx(a.chip)) != ZV_OK ||
        (s = ZVI_FifoAllocL2Bkgnd(a.chip, a.res, a.mem)) != ZV_OK ||
        (s = ZVI_EnetTqFifoAlloc(a.chip, a.res, a.mem)) != ZV_OK ||
        (s = ZVI_FifoAllocIwBkgnd(a.chip, a.res, a.mem)) != ZV_OK ||
        (s = ZVI_FifoAllocMpRx(a.chip, a.res, a.mem)) != ZV_OK ||
        (s = ZVI_FifoAllocIwOverflow(a.chip, a.res)) != ZV_OK || (s = ZVI_FifoAllocMch(a.chip, a.mem)) != ZV_OK ||
        (s = ZVI_FifoAllocTdmX3(a.chip, a.mem)) != ZV_OK)
        return s;
    if (scheduler_active(a.sched) && (s = ZVI_CwConfig(a.chip, 1)) != ZV_OK)
        return s;
    if (mq_active(a.mq) && (s = ZVI_CwConfig(a.chip, 2)) != ZV_OK)
        return s;
    if ((s = ZVI_FifoAllocTokenThreadFifo(a.chip, a.mem)) != ZV_OK)
        return s;

    if ((s = ZVI_FifoInventory(a.fifos, a.free_fifos)) != ZV_OK)
        return s;
    ZV_U32 *free_fifos = a.free_fifos;
    if ((s = ZVI_FifoAllocHspiTq(a.chip, free_fifos)) != ZV_OK ||
        (s = ZVI_FifoAllocLogIw(a.chip, free_fifos)) != ZV_OK ||
        (s = ZVI_FifoAllocIwgpBkgnd(a.chip, free_fifos)) != ZV_OK ||
        (s = ZVI_FifoAllocIw(a.chip, free_fifos)) != ZV_OK || (s = ZVI_FifoAllocHspiRxQueue(a.chip, a.res)) != ZV_OK ||
        (s = ZVI_FifoAllocIwHostTx(a.chip, free_fifos, a.tgu)) != ZV_OK ||
        (s = ZVI_FifoAllocPPPMux(a.chip, free_fifos)) != ZV_OK ||
        (s = ZVI_FifoAllocAtmSwitch(a.chip, free_fifos)) != ZV_OK ||
        (s = ZVI_FifoAllocFRHostQ(a.chip, free_fifos)) != ZV_OK ||
        (s = ZVI_FifoAllocAal2Switch(a.chip, free_fifos)) != ZV_OK ||
        (s = ZVI_FifoAllocIwIpDefragContexts(a.chip, free_fifos)) != ZV_OK ||
        (s = ZVI_FifoAllocTokenThreadFbp(a.chip, free_fifos)) != ZV_OK || (s = ZVI_CommitTokenThread(a.chip)) != ZV_OK)
        return s;
    return ZVI_AllocPdcpFbps(a.chip);
}

} // namespace

extern "C" {

ZV_status ZVI_HwResourceAllocate(ZV_U32 chip)
{
    Allocation a{};
    a.chip = chip;
    ZV_status s;
    if ((s = prepare(a)) != ZV_OK || (s = request_phase(a)) != ZV_OK)
        return s;
    notify(a, ZVI_ALLOC_AT_GRANT);
    if ((s = ZVI_AllocateTgusBrgs(chip, a.tgu)) != ZV_OK)
        return s;
    notify(a, ZVI_ALLOC_AT_PROGRAM);
    if ((s = programming_phase(a)) != ZV_OK)
        return s;
    notify(a, ZVI_ALLOC_AT_FIFOS);
    if ((s = fifo_phase(a)) != ZV_OK)
        return s;
    notify(a, ZVI_ALLOC_AT_SERIALS);
    return ZVI_AllocSa(chip, a.res);
}

void ZVI_HwResourceAllocateObserverSet(ZVI_alloc_observer o) { observer = o; }

} // extern "C"
