/*
 * FIFOs that belong to no channel: the PTP FIFO of an Ethernet device, the
 * CES shaping FIFO of the scheduler, and FIFO get and put by host command.
 *
 * Invariants:
 *  1. The PTP FIFO is the first FIFO of an L2 group of its own; its record
 *     is filled at create and reaches the registers only at enable.
 *  2. A CES shaping FIFO create that fails gives back the groups, the FIFO
 *     and the FMU record it took (registers already written stay: the
 *     groups they describe are free again).
 *  3. The host-command FIFO access owns the chip's parameter block from its
 *     busy check to the command's end (the caller holds the registry lock);
 *     every wait is bounded.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/objects/zvi_objects_init.h"
#include "core/zvi_host_cmd.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "zv_errors.h"
#include "zvl_access.h"
#include "zvl_platform.h"

using namespace zvi::fmu;

namespace {

constexpr ZV_U32 kTodL1Group = 6;
constexpr ZV_U32 kCesFifoLimit = 8;           /* strict FIFO slots the CES group may use */
constexpr ZV_U32 kParamBusy = 0x80000000u;    /* parameter word 0: the firmware has not answered */
constexpr ZV_U32 kParamErrors = 0x60000000u;  /* parameter word 0: bits 30-29, a failure */
constexpr ZV_U32 kFifoGetWord = 0x80000000u;
constexpr ZV_U32 kFifoPutWord = 0x80010000u;

/* Word 0 of the parameter block idle (bit 31 clear), 5,000 polls at most. */
bool param_idle(uintptr_t block)
{
    for (ZV_U32 poll = 0; poll < ZVI_HOST_CMD_POLLS; poll++) {
        if (!(zvl_be_load32(block) & kParamBusy))
            return true;
        ZVL_Delay(1);
    }
    return (zvl_be_load32(block) & kParamBusy) == 0;
}

ZV_status fifo_command(const zvi::Site &site, ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 command, ZV_U32 *value)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZVI_host_cmd_record *hc = c.find<zvi::slot::HostCmd>();
    if (!hc || !hc->param_host)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const uintptr_t block = hc->param_host;
    if (!param_idle(block))
        return zvi::raise(site, ZV_ERR_PREVIOUS_HOST_CMD_FAILED);
    zvl_be_store32(block + 0, word0);
    zvl_be_store32(block + 4, word1);
    zvl_be_store32(block + 8, 0);
    zvl_be_store32(block + 12, 0);
    const ZV_status st = ZVI_HostCommand(chip, command, hc->param_block);
    if (value)
        *value = zvl_be_load32(block + 4);
    if (zvl_be_load32(block) & kParamErrors)
        return zvi::raise(site, ZV_ERR_HOST_CMD_FAILED);
    return st;
}

} // namespace

extern "C" {

/* ---- PTP FIFO -------------------------------------------------------------------------------- */

ZV_status ZVI_FmuPtpChannelCreate(ZV_U32 chip, ZV_U16 *fifo)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s || !fifo)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 l2 = 0;
    if (ZV_status st = ZVI_FmuL2GroupAlloc(s, 1, 1, &l2); ZV_ERROR_P(st))
        return st;
    const ZV_U32 f = (l2 * ZVI_FMU_FIFOS_PER_L2) & 0xFFFFu;
    if (!fifo_in_range(*s, f))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l3_group &r = s->l3[f];
    r = ZVI_fmu_l3_group{};
    r.allocated = 1;
    r.shaping_type = ZV_FMU_SHAPING_STRICT;
    r.units = 1;
    r.min_limit = 1;
    r.parent_l2 = l2;
    r.wred_on = 0;
    r.max_threshold = ZVI_FMU_PTP_THRESHOLD;
    r.alpha1 = 0;
    *fifo = static_cast<ZV_U16>(f);
    return ZV_OK;
}

ZV_status ZVI_FmuPtpFifoEnable(ZV_U32 chip, ZV_U32 fifo)
{
    if (!zvi::ChipContext::of(chip))
        return ZV_OK; /* no registry: nothing to enable */
    const ZV_status st = ZVI_FmuChannelSet(chip, fifo, 0);
    return ZV_ERROR_P(st) ? st : ZV_status{ZV_OK};
}

ZV_status ZVI_FmuPtpFifoDisable(ZV_U32 chip, ZV_U32 fifo)
{
    ZVI_fmu_state *s = state_of(chip);
    fifo &= 0xFFFFu;
    if (!s || !fifo_ok(*s, fifo))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return fifo_disable(ZVI_SITE, *s, fifo);
}

/* ---- CES shaping FIFO -------------------------------------------------------------------------- */

ZV_status ZVI_FmuCESShapingFIFOCreate(ZV_U32 chip, ZVI_device_record *record, ZV_U32 *fifo)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s || !record || !fifo)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    auto *f = static_cast<ZVI_fmu_device *>(ZVI_dirty_malloc(sizeof(ZVI_fmu_device)));
    if (!f)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    std::memset(f, 0, sizeof *f);
    f->mask = ZVI_FMU_NO_MASK;
    f->l1_group = ZVI_FMU_NO_L1;
    f->l2_group = ZVI_FMU_NO_L2;
    f->l1_group_count = 1;
    ZVI_fmu_device *const previous = record->fmu;
    record->fmu = f;
    record->rate_limit_high = 0xFFFFFFFFu;
    record->rate_limit_low = 0xFFFFFFFFu;

    ZV_U32 taken_fifo = ZVI_FMU_NO_L3;
    const auto undo = [&](ZV_status st) {
        if (taken_fifo != ZVI_FMU_NO_L3 && fifo_in_range(*s, taken_fifo)) {
            s->l3[taken_fifo] = ZVI_fmu_l3_group{};
            s->l3[taken_fifo].shaping_type = ZV_FMU_SHAPING_STRICT;
            s->l3[taken_fifo].units = 1;
        }
        if (l2_in_range(*s, f->l2_group)) {
            const ZV_U8 in_block = s->l2[f->l2_group].in_block;
            s->l2[f->l2_group] = ZVI_fmu_l2_group{};
            s->l2[f->l2_group].in_block = in_block;
        }
        if (l1_in_range(*s, f->l1_group)) {
            const ZV_U8 in_block = s->l1[f->l1_group].in_block;
            s->l1[f->l1_group] = ZVI_fmu_l1_group{};
            s->l1[f->l1_group].in_block = in_block;
        }
        record->fmu = previous;
        std::free(f);
        return st;
    };

    ZV_U32 l1 = ZVI_FMU_NO_L1;
    if (ZV_status st = ZVI_FmuL1GroupAlloc(s, &l1); ZV_ERROR_P(st))
        return undo(st);
    f->l1_group = l1;
    if (!l1_in_range(*s, l1))
        return undo(ZVI_ERROR(ZV_ERR_ZDRV));
    ZVI_fmu_l1_group &g1 = s->l1[l1];
    g1.mask = ZVI_FMU_NO_MASK;
    g1.disabled = 0;
    g1.parent = 0;

    ZV_U32 l2 = ZVI_FMU_NO_L2;
    if (ZV_status st = ZVI_FmuL2GroupAlloc(s, 1, 1, &l2); ZV_ERROR_P(st))
        return undo(st);
    f->l2_group = l2;
    if (!l2_in_range(*s, l2)) {
        f->l2_group = ZVI_FMU_NO_L2;
        return undo(zvi::fmu::assert_failed(ZVI_SITE));
    }
    if (!s->l2[l2].allocated)
        return undo(ZVI_ERROR(ZV_ERR_ZDRV));

    if (ZV_status st = ZVI_FmuL1GroupSet(s, l1, 0, 0); ZV_ERROR_P(st))
        return undo(st);
    if (ZV_status st = ZVI_HwFmuGroupCreditLimitSet(s, l1, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, ZVI_FMU_DEVICE_CREDIT, 1);
        ZV_ERROR_P(st))
        return undo(st);
    record->tod_kind = kTodL1Group;
    record->tod_index = l1;
    /* A record without serial-arbiter entries keeps its source in the
       record; the allocation that makes the entries programs it from there. */
    if (record->sa_device)
        if (ZV_status st = ZVI_HwDeviceTodSet(chip, record, kTodL1Group, l1); ZV_ERROR_P(st))
            return undo(st);

    ZVI_fmu_l2_group &g2 = s->l2[l2];
    g2.shaping_type = ZV_FMU_SHAPING_STRICT;
    g2.child_select_mode = 0;
    g2.mode = ZV_MODE_HW;
    g2.fixed_fifos = 0;
    g2.parent_l1 = static_cast<ZV_U16>(l1);
    if (ZV_status st = ZVI_HwFmuGroupCreditLimitSet(s, l2, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, ZVI_FMU_DEVICE_CREDIT, 1);
        ZV_ERROR_P(st))
        return undo(st);
    if (ZV_status st = ZVI_FmuL2GroupSet(s, l2, 0, 1, static_cast<ZV_U16>(l1), 0, 1); ZV_ERROR_P(st))
        return undo(st);
    if (ZV_status st = ZVI_HwFmuL1GCRSet(s, l1, l2, 1); ZV_ERROR_P(st))
        return undo(st);
    g1.child_count = 1;

    ZV_U32 q = 0;
    if (ZV_status st = ZVI_FmuL3GroupStrictAlloc(s, l2, kCesFifoLimit, 0, &q); ZV_ERROR_P(st))
        return undo(st);
    taken_fifo = q & 0xFFFFu;
    if (!fifo_in_range(*s, taken_fifo))
        return undo(ZVI_ERROR(ZV_ERR_ZDRV));
    ZVI_fmu_l3_group &r = s->l3[taken_fifo];
    r.shaping_type = ZV_FMU_SHAPING_STRICT;
    r.units = 1;
    r.max_threshold = ZVI_FmuMaxThresholdGet();
    r.parent_l2 = l2;
    /* The FIFO must be written to serve: a failed write fails the create. */
    if (ZV_status st = ZVI_FmuChannelSet(chip, taken_fifo, 0); ZV_ERROR_P(st))
        return undo(st);
    *fifo = taken_fifo;
    return ZV_OK;
}

/* ---- FIFO get and put by host command --------------------------------------------------------- */

ZV_status ZVI_HwHostCmdFmuFifoGet(ZV_U32 chip, ZV_U32 option1, ZV_U32 option2, ZV_U32 option3, ZV_U32 data,
                                  ZV_U32 *value)
{
    const ZV_U32 command = ZVI_HOST_CMD_FMU_FIFO_GET | (option1 & 0xFFu) << 15 | (option2 & 0xFFu) << 14 |
                           (option3 & 0xFFu) << 13;
    return fifo_command(ZVI_SITE, chip, kFifoGetWord | data, value ? *value : 0, command, value);
}

ZV_status ZVI_HwHostCmdFmuFifoPut(ZV_U32 chip, ZV_U32 option, ZV_U32 data, ZV_U32 *value)
{
    const ZV_U32 command = ZVI_HOST_CMD_FMU_FIFO_PUT | (option & 0xFFu) << 13;
    return fifo_command(ZVI_SITE, chip, kFifoPutWord | data, value ? *value : 0, command, nullptr);
}

} // extern "C"
