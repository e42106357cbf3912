/*
 * The TDM switch's feature and chip tables (see zvi_trans_tdmsw.h).
 */
#define ZVI_SOURCE "../sources/layer_2/trans/tdm_switch/zvi_trans_ch_tdm_switch"
#include "core/zvi_status.h"

#include "layer_2/trans/zvi_trans_tdmsw.h"

#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kFeature = 138;
constexpr ZV_U32 kQnodeIw = 2;
// Word 3 of a command entry carries this bit while the entry can take a command.
constexpr ZV_U32 kReady = 0x10000u;

// A ta of 0 means the table's address is not published to the thread arbiter.
struct TableSpec {
    ZV_U32 vbus, align, ta, error;
};
// Rows are indexed by the ZVI_TDMSW_ table enum, so both must keep the same order.
constexpr TableSpec kSwitchTables[ZVI_TDMSW_TABLES] = {
    {7, 16, 245, ZV_ERR_TDM_SWITCH_GTPT_ALLOCATION}, {7, 64, 246, ZV_ERR_TDM_SWITCH_GCPT_ALLOCATION},
    {23, 32, 250, ZV_ERR_TDM_SWITCH_QAT_ALLOCATION}, {11, 32, 251, ZV_ERR_TDM_SWITCH_STAT_ALLOCATION},
    {6, 32, 0, ZV_ERR_TDM_SWITCH_CMD_ALLOCATION},
};
constexpr ZV_U32 kFirstWordTa = 248;

// These ranges keep later indexes inside the record's arrays: 16 ports with 4 frames each make at
// most 64 connections.
ZV_status check(ZV_U32 chip, const ZV_feature_tdm_switch &f)
{
    if (f.max_tdm == 0 || f.max_tdm > ZVI_TDMSW_PORTS)
        return ZVI_ERROR(ZV_ERR_TDM_SWITCH_FEATURE_MAX_TDM_CONFIG);
    // Ports are stored as port - 4, so 4 to 19 become rows 0 to 15.
    if (f.first_tdm < 4 || f.first_tdm > 19)
        return ZVI_ERROR(ZV_ERR_TDM_SWITCH_FEATURE_FIRST_TDM_CONFIG);
    if (f.multi_frame > 3)
        return ZVI_ERROR(ZV_ERR_TDM_SWITCH_FEATURE_MULTI_FRAME_CONFIG);
    // The queue node must be on the chip being set up, not just of the right kind.
    if (zvi::handle_class(f.iw_qnode) != ZVI_HANDLE_QNODE || zvi::handle_subtype(f.iw_qnode) != kQnodeIw ||
        zvi::handle_chip(f.iw_qnode) != chip)
        return ZVI_ERROR(ZV_ERR_TDM_SWITCH_FEATURE_IW_QNODE_CONFIG);
    if (f.max_channels_per_tdm == 0 || f.max_channels_per_tdm > 16)
        return ZVI_ERROR(ZV_ERR_TDM_SWITCH_FEATURE_MAX_CHANNEL_PER_TDM_CONFIG);
    return ZV_OK;
}

ZV_U32 table_size(const ZVI_tdm_switch_module &m, ZV_U32 t)
{
    const ZV_U32 n = ZVI_TdmSwitchConnections(&m);
    switch (t) {
    // Entries start at port 4 even when the switch starts later: first_tdm 6 with max_tdm 2 needs
    // (2 + 6 - 4) * 16 = 64 bytes.
    case ZVI_TDMSW_GTPT: return (ZV_U32{m.feature.max_tdm} + m.feature.first_tdm - 4) * 16;
    // With 2 frames, 2 ports and 10 channels per port there are 4 connections of 2 groups each, so
    // 4 * 2 * 64 = 512 bytes.
    case ZVI_TDMSW_GCPT: return n * ZVI_TdmSwitchGroups(&m) * 64;
    default: return n * 32;
    }
}

} // namespace

extern "C" {

ZV_U32 ZVI_TdmSwitchFrames(const ZVI_tdm_switch_module *m) { return ZV_U32{m->feature.multi_frame} + 1; }
ZV_U32 ZVI_TdmSwitchConnections(const ZVI_tdm_switch_module *m)
{
    return ZVI_TdmSwitchFrames(m) * m->feature.max_tdm;
}
// A group holds 8 CPTs, so 8 channels need one group and 9 need two.
ZV_U32 ZVI_TdmSwitchGroups(const ZVI_tdm_switch_module *m) { return m->feature.max_channels_per_tdm <= 8 ? 1u : 2u; }

ZV_U32 ZVI_TdmSwitchInitialized(ZV_U32 chip) { return zvi::find<zvi::slot::TdmSwitch>(chip) ? 1u : 0u; }

// Checks the feature and stores it in the chip's record. The tables are sized from it later, in
// ZVI_TdmSwitchCommit.
ZV_status ZVI_TdmSwitchInit(ZV_U32 chip_word, const ZV_feature_tdm_switch *feature)
{
    if (feature == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    if (ZV_status s = check(chip, *feature); ZV_ERROR_P(s))
        return s;
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeature))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    /* iTDM publishes its tables through the same thread-arbiter bases. */
    ZV_U32 itdm = 0;
    (void)zvi::for_each_module<&ZVI_service_ops::itdm_initialized>([&](auto fn) {
        itdm = fn(chip);
        // The walk goes on only while no module has reported iTDM as initialized.
        return itdm == 0;
    });
    if (itdm)
        return ZVI_ERROR(ZV_ERR_RESOURCE_CONFLICT);
    ZVI_tdm_switch_module *m = zvi::find<zvi::slot::TdmSwitch>(chip);
    if (m == nullptr) {
        m = static_cast<ZVI_tdm_switch_module *>(std::calloc(1, sizeof(ZVI_tdm_switch_module)));
        if (m == nullptr)
            return ZVI_ERROR(ZV_ERR_TDM_SWITCH_ALLOCATION);
        if (ZV_status s = zvi::install<zvi::slot::TdmSwitch>(ZVI_SITE, chip, m); ZV_ERROR_P(s)) {
            // The record was not installed, so it is still owned here.
            std::free(m);
            return s;
        }
    } else {
        *m = ZVI_tdm_switch_module{};
    }
    m->feature = *feature;
    // Zero does not mean empty in these rows: receive create reports a duplicate for any value but
    // 0xFFFFFFFF. With first_tdm 19 and max_tdm 4 only row 15 exists, hence the bound inside the
    // loop.
    for (ZV_U32 p = ZV_U32{feature->first_tdm} - 4; p < ZV_U32{feature->first_tdm} - 4 + feature->max_tdm; p++)
        if (p < ZVI_TDMSW_PORTS)
            for (ZV_handle &h : m->rx_channel[p])
                h = 0xFFFFFFFFu;
    return ZV_OK;
}

// Allocates and clears the tables first and publishes their addresses last, so the arbiter is not
// given a table that is still being prepared.
ZV_status ZVI_TdmSwitchCommit(ZV_U32 chip)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (map == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_tdm_switch_module *m = zvi::find<zvi::slot::TdmSwitch>(chip);
    // A chip without the switch has nothing to commit, which is no error.
    if (m == nullptr)
        return ZV_OK;
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (ta == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* a failure gives back the tables taken before it */
    const auto give_back = [m, map](ZV_status s) {
        for (ZV_U32 t = 0; t < ZVI_TDMSW_TABLES; t++) {
            // A bus address of 0 marks a table not yet taken, so this works from any point of
            // failure.
            if (m->table[t].bus != 0)
                (void)ZVI_free(ZVI_MemoryVbankOfVirtualBus(map, kSwitchTables[t].vbus), m->table[t].bus);
            m->table[t] = ZVI_tdmsw_table{};
        }
        return s;
    };
    for (ZV_U32 t = 0; t < ZVI_TDMSW_TABLES; t++) {
        const TableSpec &spec = kSwitchTables[t];
        const ZV_U32 size = table_size(*m, t);
        const ZV_U32 bus = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, spec.vbus), size, spec.align);
        if (bus == 0)
            return give_back(ZVI_ERROR(spec.error));
        // The allocator returns a bus address; CPU access needs the offset of the table's virtual
        // bus added.
        const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(map, spec.vbus) + bus;
        for (ZV_U32 b = 0; b < size; b += 4)
            zvl_be_store32(host + b, 0);
        m->table[t] = ZVI_tdmsw_table{bus, host};
        // CPT offset 0 is valid, so an unmapped pair needs 0xFF. Transmit enable refuses a pair
        // holding anything else.
        if (t == ZVI_TDMSW_QAT)
            for (ZVI_tdm_switch_connection &c : m->connection)
                for (auto &row : c.map)
                    for (auto &pair : row)
                        pair.cpt = 0xFF;
        // Must follow the clearing loop, which would wipe the bit. Without it the first command on
        // a connection would be refused as not ready.
        if (t == ZVI_TDMSW_CMD)
            for (ZV_U32 j = 0; j < ZVI_TdmSwitchConnections(m); j++)
                zvl_be_store32(host + 32 * j + 12, kReady);
    }
    if (ZV_status s = ZVI_TaResBSet(ta, kFirstWordTa, m->first_word); ZV_ERROR_P(s))
        return give_back(s);
    // The command table has no arbiter base and is skipped; its entries are addressed in each host
    // command.
    for (ZV_U32 t = 0; t < ZVI_TDMSW_TABLES; t++)
        if (kSwitchTables[t].ta)
            if (ZV_status s = ZVI_TaResBSet(ta, kSwitchTables[t].ta, m->table[t].bus); ZV_ERROR_P(s))
                return give_back(s);
    return ZV_OK;
}

// Does nothing without a record. Emptying the slot makes a later init allocate a new one.
void ZVI_TdmSwitchRelease(ZV_U32 chip)
{
    if (ZVI_tdm_switch_module *m = zvi::find<zvi::slot::TdmSwitch>(chip)) {
        std::free(m); /* its tables are chip memory, which goes with the driver's */
        (void)zvi::install<zvi::slot::TdmSwitch>(ZVI_SITE, chip, nullptr);
    }
}

} // extern "C"
