/*
 * The interworking core's operations (see zvi_iw_module.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_module"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_module.h"

#include <initializer_list>

#include "core/host_io/zvi_host_send.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_host_rx.h"
#include "iw/core/zvi_iw_features.h"
#include "iw/core/zvi_iw_global.h"
#include "iw/core/zvi_iw_generic_agg.h"
#include "iw/core/zvi_iw_gpe.h"
#include "iw/core/zvi_iw_commit.h"
#include "iw/core/zvi_iw_init.h"
#include "iw/core/zvi_iw_stat.h"
#include "core/memory/zvi_mem_free_list.h"
#include "iw/core/zvi_iw_policer.h"
#include "iw/core/zvi_iw_mq.h"
#include "iw/core/zvi_iw_pq.h"
#include "iw/core/zvi_iw_channel.h"
#include "iw/core/zvi_iw_tx_binding.h"
#include "iw/core/zvi_registry_iw.h"

namespace {

/* Reuse thresholds of the lookups' free lists. */
constexpr ZV_U32 kLpmThreshold = 1;   /* lists 1 and 2 */
constexpr ZV_U32 kList3Threshold = 2;
constexpr ZV_U32 kOtherThreshold = 10; /* lists 4-15 */

/* The EFM-bonding links bind their channels once, at their create. */
ZV_status tx_binding_fast_create(ZV_handle channel, ZV_U32 drop_mode, ZV_U32 aggregation)
{
    return ZVI_IwTxBindingFastCreate(channel, 1, ZV_IW_TX_BIND_CREATE, drop_mode, aggregation);
}

ZV_status iw_free_lists(ZV_U32 chip)
{
    for (ZV_U32 type : {ZVI_IW_FREE_LIST_LPM16, ZVI_IW_FREE_LIST_LPM256})
        if (ZV_status s = ZVI_IwMemFreeListThreshold(chip, type, kLpmThreshold); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_status free_lists(ZV_U32 chip)
{
    if (ZV_status s = ZVI_IwMemFreeListThreshold(chip, 3, kList3Threshold); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 type = 4; type <= ZVI_MEM_FREE_LIST_TYPES; type++)
        if (ZV_status s = ZVI_IwMemFreeListThreshold(chip, type, kOtherThreshold); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

void chip_storage(ZVI_registry_chip *block)
{
    for (ZVI_mem_free_list &list : block->free_lists)
        ZVI_IwMemFreeListRelease(&list);
}

ZV_status iw_host_tx(ZVI_alloc_context *a, ZV_U32 phase)
{
    return ZVI_TguAllocIwHostTx(a->chip, nullptr, a->memory, a->tgu, &a->word.iw_host_tx_request,
                                &a->word.iw_host_tx_fifo, phase);
}

ZV_status host_port_tgu(ZV_U32 chip, ZV_U32 *tgu)
{
    const ZVI_iw_global_record *iw = zvi::find<zvi::slot::IwGlobal>(chip);
    if (iw == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    *tgu = iw->iw_tx_channels.tgu;
    return ZV_OK;
}

ZV_status gap_size(ZV_U32 chip) { return ZVI_IwGapSizeInit(chip); }

/* Driver release: the global record, then the optional GPE module. */
void chip_records(ZV_U32 chip)
{
    ZVI_IwGlobalRelease(chip);
    ZVI_GpeRelease(chip);
}

/* What host send needs of the interworking transmit channels: their count,
   the host transmit task's doorbell FIFO and value, and the first of the
   four priority FIFOs. */
ZV_status iw_tx_channels(ZV_U32 chip, ZVI_iw_tx_block *out)
{
    const ZVI_iw_tx_channels *t = ZVI_RegistryIwTxChannelsGet(chip);
    if (t == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    *out = ZVI_iw_tx_block{t->count, t->fifo, t->first_fifo, t->word0};
    return ZV_OK;
}

ZV_status global(ZV_U32 chip, const ZV_iw_global *config) { return ZVI_IwGlobalInit(chip, config); }

/* The chip word as a handle carries the chip (bits 19-18), as the other
   features read it. */
ZV_status mbc(ZV_U32 chip_word, ZV_U32, void *record)
{
    return ZVI_IwMbcFeatureInit(zvi::handle_chip(chip_word), static_cast<const ZV_iw_mbc_feature_init *>(record));
}

/* A port created after the commit: its statistics entry cleared when the chip
   and the port have one, nothing otherwise (a TDM port's serial id lies past
   the table; a serial the commit gave no profile has no id yet). */
ZV_status port_statistics_reset(ZV_U32 chip, ZV_U32 port)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    if (!bases || !bases[ZVI_IW_BASE_SERST + 1] || !ZVI_HwIwGlobalStatisticsEntryExists(port, chip))
        return ZV_OK;
    return ZVI_IwGlobalStatisticsReset(chip, port, nullptr);
}

/* A bound channel's delete gives its count back to the PQ block it holds. */
ZV_status pq_counter_decrement(ZV_U32 reference) { return ZVI_IwPQChCounterDecrement(reference); }

/* The logging queue's mode bit: a chip without the interworking record has
   no mode word to keep it in (nor logging to serve). */
void modes_set(ZV_U32 chip, ZV_U32 bits)
{
    if (zvi::find<zvi::slot::IwGlobal>(chip) != nullptr)
        (void)ZVI_RegistryIwModesSet(chip, bits);
}

/* The tag of the aggregation whose host entry is i (events of its classes). */
ZV_status fa_tag(ZV_U32 chip, ZV_U32 i, ZV_U32 *tag)
{
    const ZVI_iw_flow_agg_entry *e = ZVI_RegistryFiwt(chip, i);
    if (!e)
        return ZV_STATUS_OF(ZV_ERR_NULL_PTR); /* event context: nothing raised */
    *tag = e->tag;
    return ZV_OK;
}
/* Flow aggregation i's Frame Relay transmit counters (32 bytes), when the
   chip keeps them. */
ZV_status fr_tx_stats(ZV_U32 chip, ZV_U32 i, uintptr_t *entry)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    if (!bases || !bases[ZVI_IW_BASE_FR_TX_STATS + 1])
        return ZVI_ERROR(ZV_ERR_IW_FR_TX_STATS_UNDEFINED);
    if (!ZVI_RegistryFiwt(chip, i))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *entry = bases[ZVI_IW_BASE_FR_TX_STATS + 1] + uintptr_t{i} * 32;
    return ZV_OK;
}
/* The handle display's interworking positions that list nothing in this
   system: flows, systems and WRED profiles. */
void ZVI_IwFlowsDisplay(ZV_U32 /*level*/, ZV_U32 /*chip*/) {}
void ZVI_IwSystemsDisplay(ZV_U32 /*level*/, ZV_U32 /*chip*/) {}
void ZVI_IwWredsDisplay(ZV_U32 /*level*/, ZV_U32 /*chip*/) {}

} // namespace

extern "C" {

ZV_status ZVI_TguAllocIwHostTx(ZV_U32 chip, void *ignored, void *memory_map, ZVI_tgu_registry *record,
                               ZV_U32 *request, ZV_U32 *fifo, ZV_U32 phase)
{
    (void)ignored;
    (void)memory_map;
    ZVI_iw_global_record *global = zvi::find<zvi::slot::IwGlobal>(chip);
    if (global == nullptr)
        return ZV_OK;
    ZVI_iw_tx_channels &channels = global->iw_tx_channels;
    ZVI_tgu_host_tx block{channels.count, channels.tgu, channels.fifo};
    const ZV_status s = ZVI_HwTguAllocHostTx(chip, record, &block, request, fifo, phase);
    channels.tgu = block.tgu;
    channels.fifo = block.fifo;
    return s;
}

namespace {
const ZVI_channel_family *const kChannelFamilies[] = {&ZVI_IwHostChannelFamily, nullptr};

ZV_U32 max_flow_aggregation(ZV_U32 chip)
{
    ZV_U32 n = 0;
    (void)ZVI_IwGetMaxFlowAggregation(chip, &n);
    return n;
}

ZV_U32 fiwt_base(ZV_U32 chip)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    return bases ? static_cast<ZV_U32>(bases[ZVI_IW_BASE_FIWT]) : 0u;
}
}

extern const ZVI_module_ops ZVI_IwModule = zvi::module_record("iw", [](ZVI_module_ops &m) {
    m.families.channels = kChannelFamilies;
    m.init.iw_free_lists = iw_free_lists;
    m.init.iw_global = global;
    m.init.iw_gap_size = gap_size;
    m.init.refused = ZVI_IwGlobalRelease;
    m.services.iw_port_statistics_reset = port_statistics_reset;
    m.services.iw_max_flow_aggregation = max_flow_aggregation;
    m.services.iw_fiwt_base = fiwt_base;
    m.features.iw_mbc = mbc;
    m.init.free_lists = free_lists;
    m.alloc.iw_host_tx = iw_host_tx;
    m.services.iw_tx_channels = iw_tx_channels;
    m.sa.host_port_tgu = host_port_tgu;
    m.release.chip_storage = chip_storage;
    m.services.iw_rx = &ZVI_IwRxOps;
    m.release.chip_records = chip_records;
    ZVI_IwCommitSlots(m);
    m.services.iw_pq_ch_allocate = ZVI_IwPQChAllocate;
    m.services.iw_mq_ch_allocate = ZVI_IwMQChAllocate;
    m.services.iw_mq_queue_base = ZVI_IwMQueueBase;
    m.services.iw_tx_binding_fast_create = tx_binding_fast_create;
    m.channel_services.iw_pq_counter_decrement = pq_counter_decrement;
    m.channel_services.iw_qat_counter_get = ZVI_IwQatCounterGet;
    m.channel_services.iw_wred_entry_free = ZVI_IwWredEntryFree;
    m.features.v1_policer = ZVI_IwPolicerV1Kind;
    m.services.iw_flow_agg_type = ZVI_IwCoreFlowAggType;
    m.events.gtp_handover = ZVI_IwGtpHostCommand;
    m.display.iw_flows = ZVI_IwFlowsDisplay;
    m.display.iw_aggregations = ZVI_IwAggregationsDisplay;
    m.display.iw_systems = ZVI_IwSystemsDisplay;
    m.display.iw_wreds = ZVI_IwWredsDisplay;
    m.services.iw_device_enable_check = ZVI_IwDeviceEnableDefaultFlowAggregationCheck;
    m.services.iw_port_flow_agg = ZVI_IwPortDefaultFlowAgg;
    m.channel_services.iw_modes_check = ZVI_RegistryIwModesCheck;
    m.channel_services.iw_modes_set = modes_set;
    m.channel_services.iw_flow_agg_output = ZVI_IwFlowAggOutput;
    m.services.iw_fr_tx_stats = fr_tx_stats;
    m.events.fa_tag = fa_tag;
});

} // extern "C"
