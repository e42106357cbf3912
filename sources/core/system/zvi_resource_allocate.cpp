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
 *  4. A position of the module table or an optional module's slot that no
 *     module fills takes nothing and answers ZV_OK; an installed optional
 *     record without a slot it must have is refused (ZV_ERR_ZDRV) where the
 *     slot is called.
 */
#define ZVI_SOURCE "../sources/core/system/zvi_resource_allocate"
#include "core/system/zvi_resource_allocate.h"
#include "core/zvi_status.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "core/memory/zvi_memory.h"
#include "core/objects/zvi_objects_init.h"
#include "core/scheduler/zvi_sched.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_sa_alloc.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"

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
constexpr ZV_U8 kWheelIdFirst = 0x80; /* wheel identifiers 0x80-0x87: classes 0-7 */
constexpr ZV_U8 kWheelIdLast = 0x87;
constexpr ZV_U32 kWheelOwnerBit = 8; /* class c sets owner bit 8 + c */

ZVI_alloc_observer observer = nullptr;

/* Everything one allocation works on, and its working state. */
struct Allocation {
    ZVI_alloc_context ctx; /* what every hook gets */
    zvi::ChipContext chip; /* the chip's records, found once */
    ZV_U32 n;              /* requests the table holds: ZVI_HwTguCount() */
    ZVI_host_cmd_record *host_cmd;
    ZVI_scheduler *sched;
    ZVI_scheduler *mq;
    ZVI_ima_head *ima;
    ZVI_mp_head *mlppp;
    const ZVI_policer_ops *policer;
    const ZVI_rohc_ops *rohc;
    const ZVI_gbond_ops *gbond;
    const ZVI_slow_protocol_ops *slow_pro;

    ZV_U32 host_cmd_request;
    ZV_U32 wheel_request[2][ZVI_TGU_REQUESTS]; /* wheel groups of the scheduler, multi-queue; list order */
    ZV_U32 ima_request;
    ZV_U32 mp_request;
    ZV_U32 free_fifos[ZVI_ZMMS];
};

/* A scheduler counts while its list held wheels of its kinds. */
bool scheduler_active(const ZVI_scheduler *s) { return s && (s->atm_wheels == 1 || s->pkt_wheels == 1); }
bool mq_active(const ZVI_scheduler *s) { return s && s->mq_wheels == 1; }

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
        observer(a.ctx.chip, phase);
}

/* Files a request at the next index. */
ZV_status file(Allocation &a, const char *name, ZV_U8 kind, ZV_U8 tgu, ZV_U32 *index)
{
    ZVI_tgu_registry *t = a.ctx.tgu;
    const ZV_U32 r = t->request_count;
    if (r >= a.n)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    ZVI_tgu_request &q = t->request[r];
    memset(&q, 0, sizeof q);
    snprintf(q.name, sizeof q.name, "%s", name);
    q.kind = kind;
    q.tgu = tgu;
    t->request_count = (ZV_U8)(r + 1);
    *index = r;
    return ZV_OK;
}

/* The granted request at index r, or NULL. */
const ZVI_tgu_request *granted(const Allocation &a, ZV_U32 r)
{
    const ZVI_tgu_registry *t = a.ctx.tgu;
    return r < a.n && r < t->request_count && t->request[r].granted ? &t->request[r] : nullptr;
}

/* ---- preparation ------------------------------------------------------------- */

ZV_status prepare(Allocation &a)
{
    ZVI_alloc_context &c = a.ctx;
    a.n = ZVI_HwTguCount();
    if (a.n > ZVI_TGU_REQUESTS)
        a.n = ZVI_TGU_REQUESTS;
    a.chip = zvi::ChipContext::of(c.chip);
    const zvi::ChipContext &chip = a.chip;
    if (!chip)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    c.resources = &chip.resources();
    c.memory = chip.find<zvi::slot::Memory>();
    c.fifos = chip.find<zvi::slot::Fifo>();
    c.tgu = chip.find<zvi::slot::Tgu>();
    c.brg = chip.find<zvi::slot::Brg>();
    a.host_cmd = chip.find<zvi::slot::HostCmd>();
    if (!c.memory || !c.fifos || !c.tgu || !c.brg || !a.host_cmd)
        return ZVI_ERROR(ZV_ERR_ZDRV);

    a.sched = chip.find<zvi::slot::Scheduler>();
    a.mq = chip.find<zvi::slot::MqScheduler>();
    a.ima = chip.find<zvi::slot::ImaHead>();
    a.mlppp = chip.find<zvi::slot::MlpppHead>();
    a.policer = chip.find<zvi::slot::PolicerHead>();
    a.rohc = chip.find<zvi::slot::RohcHead>();
    a.gbond = chip.find<zvi::slot::Gbond>();
    a.slow_pro = chip.find<zvi::slot::SlowProManage>();

    if (ZV_status s = ZVI_BrgInventory(c.chip, c.tgu); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguInventory(c.resources, c.tgu); ZV_ERROR_P(s))
        return s;

    c.tgu->request_count = 0;
    for (ZV_U32 r = 0; r < a.n; r++)
        memset(&c.tgu->request[r], 0, sizeof c.tgu->request[r]);
    return file(a, "host_cmd", kHostCmdKind, kHostCmdTgu, &a.host_cmd_request);
}

/* ---- steps of the phases ------------------------------------------------------------ */

using Step = ZV_status (*)(Allocation &a);

template <size_t N> ZV_status run(Allocation &a, const Step (&steps)[N])
{
    for (Step step : steps)
        if (ZV_status s = step(a); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

/* An allocation position of the module table, without and with its phase. */
template <auto Slot> ZV_status at(Allocation &a) { return zvi::module_call<Slot>(ZV_status{ZV_OK}, &a.ctx); }
template <auto Slot, ZV_U32 Phase> ZV_status at_phase(Allocation &a)
{
    return zvi::module_call<Slot>(ZV_status{ZV_OK}, &a.ctx, Phase);
}

/* A slot an installed record must have; an empty one is refused. */
template <typename Hook, typename... Args> ZV_status required(Hook hook, ZVI_alloc_context *c, Args... args)
{
    if (!hook)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return hook(c, args...);
}

/* G.bond: receive FIFOs and requests, then programming. */
ZV_status gbond_request(Allocation &a)
{
    if (!a.gbond)
        return ZV_OK;
    if (ZV_status s = required(a.gbond->rx_fifos, &a.ctx); ZV_ERROR_P(s))
        return s;
    return required(a.gbond->request, &a.ctx);
}
ZV_status gbond_program(Allocation &a) { return a.gbond ? required(a.gbond->program, &a.ctx) : ZV_status{ZV_OK}; }

/* EFM bonding (entry 43), then over Ethernet (entry 46): phase 0 takes the
   receive FIFOs and files the requests, phase 1 programs. */
template <ZV_U32 Phase> ZV_status efm(Allocation &a)
{
    using zvi::slot::EfmBonding, zvi::slot::EfmBondingEnet;
    for (const ZVI_efm_bonding_ops *ops : {a.chip.find<EfmBonding>(), a.chip.find<EfmBondingEnet>()}) {
        if (!ops)
            continue;
        ZV_status s = Phase == 0 ? required(ops->rx_fifos, &a.ctx) : required(ops->program, &a.ctx);
        if (!ZV_ERROR_P(s) && Phase == 0)
            s = required(ops->request, &a.ctx);
        if (ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

/* The slow-protocol manager's slots may be empty. */
ZV_status slow_pro_request(Allocation &a)
{
    return a.slow_pro && a.slow_pro->request ? a.slow_pro->request(&a.ctx) : ZV_status{ZV_OK};
}
ZV_status slow_pro_program(Allocation &a)
{
    return a.slow_pro && a.slow_pro->program ? a.slow_pro->program(&a.ctx) : ZV_status{ZV_OK};
}

template <ZV_U32 Phase> ZV_status policer(Allocation &a)
{
    return a.policer ? required(a.policer->wrap_prevention, &a.ctx, Phase) : ZV_status{ZV_OK};
}

ZV_status rohc_request(Allocation &a) { return a.rohc ? required(a.rohc->request, &a.ctx) : ZV_status{ZV_OK}; }
ZV_status rohc_program(Allocation &a) { return a.rohc ? required(a.rohc->program, &a.ctx) : ZV_status{ZV_OK}; }

/* ---- requests filed here ------------------------------------------------------------ */

ZV_status file_wheels(Allocation &a)
{
    static const char *const kNames[2] = {"ecw", "shaped ecw"};
    for (ZV_U32 which = 0; which < 2; which++) {
        const ZVI_scheduler *owner = wheel_owner(a, which);
        ZV_U32 i = 0;
        for (const ZVI_cw_group *w = owner ? owner->groups : nullptr; w; w = w->next, i++) {
            ZV_U32 r = 0;
            if (ZV_status s = file(a, kNames[which], kWheelKind, 0, &r); ZV_ERROR_P(s))
                return s;
            a.wheel_request[which][i] = r; /* i < n: every wheel took a request */
        }
    }
    return ZV_OK;
}

ZV_status file_ima(Allocation &a) { return a.ima ? file(a, "ima", kImaKind, 0, &a.ima_request) : ZV_status{ZV_OK}; }

ZV_status file_mp_rx(Allocation &a)
{
    if (!a.mlppp)
        return ZV_OK;
    if (a.ctx.tgu->request_count >= a.n)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(a.ctx.memory, kMpRxVbus);
    if (bus >= sizeof kMpRxKindOfBus)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    return file(a, "mp_rx", kMpRxKindOfBus[bus], 0, &a.mp_request);
}

using A = ZVI_alloc_ops;

constexpr Step kRequestPhase[] = {
    at<&A::mfr_fifos>,
    at_phase<&A::mfr_tgu, 0>,
    at<&A::itdm_fifos>,
    at_phase<&A::itdm_tgu, 0>,
    at<&A::long_pkt_fifos>,
    at_phase<&A::long_pkt_tgu, 0>,
    at_phase<&A::iw_host_tx, 0>,
    at_phase<&A::iw_bkgnd_tgu, 0>,
    at_phase<&A::mch_tgu, 0>,
    file_wheels,
    gbond_request,
    efm<0>,
    slow_pro_request,
    file_ima,
    file_mp_rx,
    at_phase<&A::oam_fm_tgu, 0>,
    policer<0>,
    at_phase<&A::sw_ts_tgu, 0>,
    at_phase<&A::bpressure_tgu, 0>,
    at_phase<&A::ras_timeout_tgu, 0>,
    rohc_request,
    at_phase<&A::token_tgu, 0>,
    at_phase<&A::ms_timer_tgu, 0>,
};

/* ---- programming of the requests filed here ------------------------------------------- */

/* Installs entry point `entry_point` for the serial of TGU t; its profile. */
ZV_status install_entry(const Allocation &a, ZV_U32 entry_point, ZV_U32 t, ZV_U32 *profile)
{
    ZV_U16 masks[4] = {};
    return ZVI_SaPctInstall(a.ctx.chip, entry_point, 0, 1, (ZV_U8)(ZVI_TGU_FIRST_SERIAL + t), profile, nullptr,
                            masks);
}

/* The serial-id word of TGU t's serial. */
ZV_status serial_word(const Allocation &a, ZV_U32 t, ZV_U32 *word)
{
    ZV_U32 id = 0;
    if (ZV_status s = ZVI_HwSerialId(a.ctx.chip, ZVI_TGU_FIRST_SERIAL + t, &id); ZV_ERROR_P(s))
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
    ZVI_tgu_entry &e = a.ctx.tgu->entry[t];
    e.owner = ZVI_TGU_OWNER_HOST_CMD;
    e.serial_id = 0;
    e.word1 = 0;
    ZV_U32 profile = 0;
    if (ZV_status s = install_entry(a, kHostCmdEntryPoint, t, &profile); ZV_ERROR_P(s))
        return s;
    return ZVI_HwTguThreadModeSet(a.ctx.tgu, t, 1, 0, 0, 0, 3, profile, 0);
}

ZV_status program_wheels(Allocation &a)
{
    for (ZV_U32 which = 0; which < 2; which++) {
        const ZVI_scheduler *owner = wheel_owner(a, which);
        ZV_U32 i = 0;
        for (ZVI_cw_group *w = owner ? owner->groups : nullptr; w; w = w->next, i++) {
            const ZVI_tgu_request *q = i < a.n ? granted(a, a.wheel_request[which][i]) : nullptr;
            if (!q)
                return ZVI_ERROR(ZV_ERR_ALLOCATION_FAILED_HOST_CMD_TGU);
            w->tgu = q->tgu;
            w->brg = q->brg;
            ZV_U32 owner_code = ZVI_TGU_OWNER_WHEEL;
            for (ZV_U32 k = 0; k < ZVI_CW_WHEELS; k++)
                if (w->id[k] >= kWheelIdFirst && w->id[k] <= kWheelIdLast)
                    owner_code |= 1u << (kWheelOwnerBit + (w->id[k] - kWheelIdFirst));
            a.ctx.tgu->entry[q->tgu].owner = owner_code;
            if (q->brg < ZVI_BRG_COUNT)
                a.ctx.brg[q->brg].state = ZVI_BRG_STATE_TIMING;
        }
    }
    return ZV_OK;
}

ZV_status program_ima(Allocation &a)
{
    if (!a.ima)
        return ZV_OK;
    const ZVI_tgu_request *q = granted(a, a.ima_request);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_FAILED_HOST_CMD_TGU);
    const ZV_U32 b = q->brg;
    a.ima->brg = b;
    a.ima->tgu = q->tgu;
    a.ima->tgu2 = q->tgu2;
    ZV_U32 source = 0;
    if (ZV_status s = ZVI_HwTguBrgRmux(q->tgu, b, &source); ZV_ERROR_P(s))
        return s;
    a.ctx.brg[b].divisor = ((ZV_U32)a.ima->brg_divisor - ZVI_HwBrgDivisorDecrement()) | kBrgDivisorEnable;
    a.ctx.brg[b].state = ZVI_BRG_STATE_TIMING;

    const struct {
        ZV_U32 t, owner, entry_point;
    } tgus[] = {{q->tgu, ZVI_TGU_OWNER_IMA_FIRST, kImaFirstEntryPoint},
                {q->tgu2, ZVI_TGU_OWNER_IMA_SECOND, kImaSecondEntryPoint}};
    for (const auto &x : tgus) {
        ZVI_tgu_entry &e = a.ctx.tgu->entry[x.t];
        e.owner = x.owner;
        e.word1 = ZVI_HwTguControlBase(4u * a.ima->port_interface, 0);
        ZV_U32 profile = 0;
        if (ZV_status s = install_entry(a, x.entry_point, x.t, &profile); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = serial_word(a, x.t, &e.serial_id); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwTguThreadModeSet(a.ctx.tgu, x.t, 0, 2, source, 1, 2, profile, 0); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status program_mp_rx(Allocation &a)
{
    if (!a.mlppp)
        return ZV_OK;
    const ZVI_tgu_request *q = granted(a, a.mp_request);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    const ZV_U32 t = q->tgu;
    a.mlppp->tgu = t;
    ZVI_tgu_entry &e = a.ctx.tgu->entry[t];
    e.word1 = kMpRxWord1;
    ZV_U32 profile = 0;
    if (ZV_status s = install_entry(a, kMpRxEntryPoint, t, &profile); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = serial_word(a, t, &e.serial_id); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguThreadModeSet(a.ctx.tgu, t, 0, 2, 0, 1, 2, profile, 0); ZV_ERROR_P(s))
        return s;
    e.owner = ZVI_TGU_OWNER_MP_RX;
    return ZV_OK;
}

constexpr Step kProgrammingPhase[] = {
    program_host_cmd,
    at_phase<&A::mfr_tgu, 1>,
    at_phase<&A::itdm_tgu, 1>,
    at_phase<&A::iw_host_tx, 1>,
    at_phase<&A::iw_bkgnd_tgu, 1>,
    at_phase<&A::mch_tgu, 1>,
    program_wheels,
    program_ima,
    program_mp_rx,
    at_phase<&A::oam_fm_tgu, 1>,
    policer<1>,
    at_phase<&A::sw_ts_tgu, 1>,
    at_phase<&A::long_pkt_tgu, 1>,
    gbond_program,
    efm<1>,
    slow_pro_program,
    at_phase<&A::bpressure_tgu, 1>,
    at_phase<&A::ras_timeout_tgu, 1>,
    rohc_program,
    at_phase<&A::token_tgu, 1>,
    at_phase<&A::ms_timer_tgu, 1>,
};

/* ---- FIFOs ---------------------------------------------------------------------------- */

/* The calendar wheels of the scheduler (1) and the multi-queue scheduler (2), when active. */
template <ZV_U32 Which> ZV_status cw_config(Allocation &a)
{
    const bool active = Which == 1 ? scheduler_active(a.sched) : mq_active(a.mq);
    return active ? at_phase<&A::cw_config, Which>(a) : ZV_status{ZV_OK};
}

/* What is left of each ZMM's FIFOs, for the positions after it. */
ZV_status fifo_inventory(Allocation &a)
{
    if (ZV_status s = ZVI_FifoInventory(a.ctx.fifos, a.free_fifos); ZV_ERROR_P(s))
        return s;
    a.ctx.free_fifos = a.free_fifos;
    return ZV_OK;
}

constexpr Step kFifoPhase[] = {
    at<&A::upi_tq_fifo>,
    at<&A::cfu_tx_fifo>,
    at<&A::l2_bkgnd_fifo>,
    at<&A::enet_tq_fifo>,
    at<&A::iw_bkgnd_fifo>,
    at<&A::mp_rx_fifo>,
    at<&A::iw_overflow_fifo>,
    at<&A::mch_fifo>,
    at<&A::tdm_x3_fifo>,
    cw_config<1>,
    cw_config<2>,
    at<&A::token_fifo>,
    fifo_inventory,
    at<&A::hspi_tq_fifo>,
    at<&A::log_iw_fifo>,
    at<&A::iwgp_bkgnd_fifo>,
    at<&A::iw_fifo>,
    at<&A::hspi_rx_fifo>,
    at<&A::iw_host_tx_fifo>,
    at<&A::pppmux_fifo>,
    at<&A::atm_switch_fifo>,
    at<&A::fr_host_fifo>,
    at<&A::aal2_switch_fifo>,
    at<&A::ip_defrag_fifo>,
    at<&A::token_fbp>,
    at<&A::token_commit>,
    at<&A::pdcp_fbps>,
};

} // namespace

extern "C" {

ZV_status ZVI_HwResourceAllocate(ZV_U32 chip)
{
    Allocation a{};
    a.ctx.chip = chip;
    ZV_status s;
    if (ZV_ERROR_P(s = prepare(a)) || ZV_ERROR_P(s = run(a, kRequestPhase)))
        return s;
    notify(a, ZVI_ALLOC_AT_GRANT);
    if (ZV_ERROR_P(s = ZVI_AllocateTgusBrgs(chip, a.ctx.tgu)))
        return s;
    notify(a, ZVI_ALLOC_AT_PROGRAM);
    if (ZV_ERROR_P(s = run(a, kProgrammingPhase)))
        return s;
    notify(a, ZVI_ALLOC_AT_FIFOS);
    if (ZV_ERROR_P(s = run(a, kFifoPhase)))
        return s;
    notify(a, ZVI_ALLOC_AT_SERIALS);
    return ZVI_AllocSa(chip, a.ctx.resources);
}

void ZVI_HwResourceAllocateObserverSet(ZVI_alloc_observer o) { observer = o; }

} // extern "C"
