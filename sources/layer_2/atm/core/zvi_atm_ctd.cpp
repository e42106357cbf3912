// Channel transmit descriptors: population, the multi-queue extension, and
// the enable, disable and weight commands.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_ctd"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_ctd.h"

#include <array>

#include "core/memory/zvi_memory.h"
#include "core/objects/zvi_objects_init.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_mq.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "zvl_platform.h"

using namespace zvi::atm_ctd;

namespace {

// Builds channel transmit descriptors in chip memory and sends the host commands that act on them.
// A descriptor is first written whole by ZVI_PopulateCtd; for a multi-queue, ZVI_PopulateCtde then
// adds its mark and extension to the same block, so the reverse order would lose the mark. Enable,
// disable and weight commands find the port's TA base through the port id in the channel's state
// word. Disable also passes arguments through one parameter block per chip, and ZVI_CHDCheck later
// reads the descriptor to tell whether the disable is done.
constexpr ZV_U32 kProtocolAal2 = 2;
constexpr ZV_U32 kMarkFirst = 2;     /* binary 10 */
constexpr ZV_U32 kMarkUbrPlus = 3;   /* binary 11 */
constexpr ZV_U32 kExtShaped = 0x000F00FFu;
constexpr ZV_U32 kExtPlain = 0x000700FFu;
constexpr ZV_U32 kExtDrrByte = 0x20u;

/* The port id a channel's state word carries (bits 23-8). */
ZV_U32 port_of(const ZVI_channel_record *channel) { return (channel->state >> 8) & 0xFFFFu; }

/* The CTD bus: the physical bus of virtual bus 10. */
ZV_U32 ctd_bus(ZV_U32 chip)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    return map ? ZVI_MemoryBusOfVirtualBus(map, ZVI_ATM_CTD_VBUS) : 0u;
}

} // namespace

extern "C" {

// Everything that can fail runs before the first store, so on an error the descriptor, *burst and
// *mode_word all keep their old contents. The last two are in-out: their values feed the shaping
// calculation and are replaced only on success.
ZV_status ZVI_PopulateCtd(ZV_U32 chip, void *device_table, uintptr_t ctd, ZV_U32 value,
                          const ZVI_atm_ch_params *params, ZV_U32 wheel, ZV_U32 wheel2, ZVI_atm_device *device,
                          ZV_U32 *burst, ZV_U16 *mode_word, ZV_U32 second, ZV_U32 hier_group, ZV_U32 variant)
{
    (void)device_table, (void)wheel2;
    if (!params || !device || !burst || !mode_word || !ctd)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZV_U16 flags = 0;
    if (variant) {
        // The low two bits of variant land in flag bits 13-12, so variant 3 gives 0x3000. A
        // non-zero variant also bypasses the AAL2 test below.
        flags = (ZV_U16)((variant & 3u) << 12);
    } else if (params->protocol == kProtocolAal2 && params->aal2_option &&
               ((params->shaping_type != ZV_ATM_SHAPING_UNSHAPED && params->shaping_type != ZV_ATM_SHAPING_UBR_PLUS) ||
                (params->shaping_type == ZV_ATM_SHAPING_UBR_PLUS && !second))) {
        // Reached for an AAL2 option channel with a shaping contract; UBR+ counts only while
        // second is 0, and an unshaped channel never gets the flag.
        flags = ZVI_CTD_FLAG_TQ;
    }
    // Seeds only the wheel bits 1-0; ZVI_TqIndexFind gets the word by pointer, along with the
    // flags, to complete it.
    ZV_U16 queue = (ZV_U16)(wheel & 3u);
    if (ZV_status s = ZVI_TqIndexFind(chip, device, params->tq, hier_group, variant, &flags, &queue); ZV_ERROR_P(s))
        return s;
    ZV_U32 rate_word = 0;
    // cdvt starts at 0xFFFF, meaning no limit, which holds unless the shaping calculation sets
    // another value.
    ZV_U16 pcr = 0, scr = 0, exponent = 0, limit_high = 0, cdvt = 0xFFFFu;
    ZV_U16 mode = *mode_word;
    ZV_U32 burst_word = *burst;
    if (ZV_status s = ZVI_CalcAtmShapingParams(zvi::find<zvi::slot::Scheduler>(chip), wheel, params->shaping_type,
                                               params->shaping, wheel, params->cps_mode, &flags, &rate_word,
                                               params->no_auto_deactivate, second, &pcr, &scr, &exponent,
                                               &limit_high, &cdvt, &mode, &burst_word);
        ZV_ERROR_P(s))
        return s;
    // All eight words are stored, so nothing survives from an earlier use of the slot.
    Work::store(ctd, 0);
    Queue::store(ctd, Queue::pack(Queue::queue(queue), Queue::flags(flags)));
    Value::store(ctd, Value::pack(Value::value(value)));
    Zero::store(ctd, 0);
    Burst::store(ctd, burst_word);
    Increments::store(ctd, Increments::pack(Increments::pcr(pcr), Increments::scr(scr)));
    // Bit 15 is the host's disable request, not part of the rate: left set, a new descriptor would
    // look to ZVI_CHDCheck like one being disabled. A word of 0x12348005 is stored as 0x12340005.
    Rate::store(ctd, rate_word & ~Rate::disable_request.mask());
    Limits::store(ctd, Limits::pack(Limits::exponent(exponent), Limits::limit_high(limit_high), Limits::cdvt(cdvt)));
    *burst = burst_word;
    *mode_word = mode;
    return ZV_OK;
}

// Meant to be called per queue: the call with first set writes the marks and the whole extension,
// while later calls touch at most one weight byte. The first call must come first, because it
// clears the weights.
ZV_status ZVI_PopulateCtde(void *device_table, void *extension_table, uintptr_t ctd, ZV_handle mq, ZV_U32 queue,
                           ZV_U32 weight, ZV_U32 first, ZV_U32 type, ZV_U32 cell_header, ZV_U32 qtd)
{
    (void)device_table, (void)extension_table;
    const ZVI_mq_record *record = zvi::find<zvi::slot::MultiQueue>(zvi::handle_chip(mq));
    const ZV_U32 index = zvi::handle_index(mq);
    // A missing record or an index out of range gives kind 0, which is then handled as a plain
    // mode 1 multi-queue.
    const ZV_U32 kind =
        record && record->blocks && index < record->block_count ? record->blocks[index].mq_type : 0u;
    /* A DRR multi-queue is served by weights; every other kind in scheduling mode 1. */
    const bool mode1 = kind != ZVI_MQ_KIND_DRR;
    if (first) {
        if (type <= ZV_ATM_SHAPING_VBR) {
            Limits::update(ctd, Limits::mq_mark(kMarkFirst));
        } else {
            Limits::update(ctd, Limits::mq_mark(kMarkUbrPlus));
            // The block's two upper 32-byte slots carry the mark too. A slot whose first word is
            // the unused pattern is skipped so that it stays untouched.
            for (uintptr_t slot : {ctd + 64u, ctd + 96u})
                if (Work::load(slot) != ZVI_CTD_UNUSED_SLOT)
                    Limits::update(slot, Limits::mq_mark(kMarkUbrPlus));
        }
        if (mode1) {
            ExtMode::store(ctd, kind == ZVI_MQ_KIND_SHAPED ? kExtShaped : kExtPlain);
            ExtHeader::store(ctd, cell_header);
            ExtQtd::store(ctd, kind == ZVI_MQ_KIND_SHAPED ? qtd : 0u);
        } else {
            ExtMode::store(ctd, kind == ZVI_MQ_KIND_DRR ? kExtDrrByte << 16 : 0u);
            // In a DRR extension these four bytes are the weights of queues 4-7, so they start at
            // zero before the store below.
            ExtHeader::store(ctd, 0);
            ExtQtd::store(ctd, 0);
        }
        ExtZero::store(ctd, 0);
    }
    // Queue 6 writes byte 0x24 + 2 = 0x26. Only the low 8 bits of weight fit, and queues 0-3 have
    // no byte here.
    if (kind == ZVI_MQ_KIND_DRR && queue >= 4 && queue <= 7)
        zvl_be_store8(ctd + ExtHeader::offset + (queue - 4u), (ZV_U8)weight);
    return ZV_OK;
}

// The descriptor must be complete before this call, since the command hands it to the scheduler.
ZV_status ZVI_IssueCtdTxEnable(const ZVI_channel_record *channel, void *memory, ZV_U32 index, ZV_U32 chip,
                               ZV_U32 ctd_offset)
{
    (void)memory;
    if (!channel)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZV_U32 ta = 0;
    if (ZV_status s = ZVI_AtmPortTaBaseGet(chip, port_of(channel), &ta); ZV_ERROR_P(s))
        return s;
    return ZVI_HostCommand(chip, command(ZVI_CTD_CMD_ENABLE, ta, ctd_bus(chip), index), ctd_offset);
}

ZV_status ZVI_AsuTxHostCmdCheck(uintptr_t block, ZV_U32 error)
{
    for (ZV_U32 poll = 0; poll < ZVI_HOST_CMD_POLLS; poll++) {
        if (!Control::busy.load(block))
            return ZV_OK;
        ZVL_Delay(1);
    }
    // The loop ends with a delay, so one more read catches a block released during that last
    // microsecond.
    if (!Control::busy.load(block))
        return ZV_OK;
    return ZVI_ERROR(error);
}

ZV_status ZVI_IssueCtdTxDisable(const ZVI_channel_record *channel, void *memory, ZV_U32 index, ZV_U32 chip,
                                ZV_U32 value, ZV_U32 second, ZV_U32 mode)
{
    (void)memory;
    if (!channel)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZV_U32 ta = 0;
    if (ZV_status s = ZVI_AtmPortTaBaseGet(chip, port_of(channel), &ta); ZV_ERROR_P(s))
        return s;
    const ZVI_host_cmd_record *hc = zvi::find<zvi::slot::HostCmd>(chip);
    if (!hc || !hc->param_host)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // An earlier disable may still be using the block; overwriting it now would change that
    // command's arguments.
    if (ZV_status s = ZVI_AsuTxHostCmdCheck(hc->param_host, ZV_ERR_PREVIOUS_HOST_CMD_FAILED); ZV_ERROR_P(s))
        return s;
    // The arguments go in before the busy bit, and the command goes last, so the firmware is
    // pointed at a finished block. With mode 1 the control word is 0xC0000000. The call does not
    // wait for completion; the next disable does.
    Param1::store(hc->param_host, value);
    Param2::store(hc->param_host, second);
    Control::store(hc->param_host, Control::pack(Control::busy(1), Control::mode(mode & 1u)));
    return ZVI_HostCommand(chip, command(ZVI_CTD_CMD_DISABLE, ta, ctd_bus(chip), index), hc->param_block);
}

ZV_status ZVI_CHDCheck(uintptr_t ctd)
{
    // Both bits must be set for the error. Without a disable request the result is ZV_OK even for
    // an active channel, so success alone does not mean the channel is idle.
    if (Rate::disable_request.load(ctd) && Queue::active.load(ctd))
        return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED_BY_DPS);
    return ZV_OK;
}

ZV_status ZVI_AtmDrrMQChWeightModify(ZV_U32 chip, const ZVI_channel_record *channel, ZVI_atm_ch_params *params,
                                     ZV_U32 queue, ZV_U32 weight)
{
    if (!zvi::find<zvi::slot::Atm>(chip))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!channel)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZV_U32 ta = 0;
    if (ZV_status s = ZVI_AtmPortTaBaseGet(chip, port_of(channel), &ta); ZV_ERROR_P(s))
        return s;
    // Queue 5 with weight 300 sends the data word 0x0005012C.
    if (ZV_status s = ZVI_HostCommand(chip, ZVI_MQ_CMD_WEIGHT | ta << 19, queue << 16 | (weight & 0xFFFFu));
        ZV_ERROR_P(s))
        return s;
    // The weight is recorded only after the command succeeded, so a failure leaves the old value;
    // params may be null.
    if (params)
        params->mq_weight = (ZV_U16)weight;
    return ZV_OK;
}

} // extern "C"
