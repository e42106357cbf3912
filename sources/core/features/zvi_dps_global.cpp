// Builds the 160-byte parameter block that the firmware reads from chip memory, and manages the
// optional TRS propagation table beside it. A host record per chip collects event bits, options
// and chaining bytes before commit. Commit merges them with values from the modules, queue nodes
// and memory banks into a zeroed host image, allocates chip memory, copies the image there and
// hands its bus address to a TA register. The record's block address is the switch between the two
// phases: while it is 0, event changes stay in the record and parameter table updates are refused;
// afterwards both write to the block directly. Init must therefore come first, then configuration,
// then commit.
#define ZVI_SOURCE "../sources/core/features/zvi_dps_global"
#include "core/zvi_status.h"

#include "core/features/zvi_dps_global.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zdrv_firmware.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

/* ---- the firmware global block ------------------------------------------------ */

namespace block {
// Each field is given as byte offset, lowest bit and width within a big-endian word, so bits 31-16
// of the word at 48 are bytes 48-49 and bits 15-0 are bytes 50-51.
constexpr zvl::Field event{0, 0, 32};
constexpr zvl::Field atm_turnaround{8, 0, 32};
constexpr zvl::Field param_start{16, 0, 32};
constexpr zvl::Field param_end{20, 0, 32};
constexpr zvl::Field pdcp_fifo{24, 0, 32};
constexpr zvl::Field pdcp2_fifo{48, 16, 16};       /* u16 at byte 48 */
constexpr zvl::Field pdcp2_block_size{48, 0, 16};  /* u16 at byte 50 */
// Bus b has its base at 128 + 4b and its end at 144 + 4b; for bus 2 these are bytes 136 and 152.
constexpr ZV_U32 kBusBase = 128;                   /* + 4 bus */
constexpr ZV_U32 kBusEnd = 144;                    /* + 4 bus */
constexpr ZV_U32 kBuses = 4;
constexpr ZV_U32 kNoTurnaround = 1;
} // namespace block

constexpr ZV_U32 kEventClassBoth = 0;
constexpr ZV_U32 kEventClass16 = 16;
constexpr ZV_U32 kEventClass21 = 21;
constexpr ZV_U32 kNoMoreBanks = 2; /* ZVL_GetVbank: no bank of that number */

/* The block as it is built, in host memory, before it goes to the chip. */
struct alignas(8) Image {
    // Starts zeroed, which matters twice: bytes that nobody fills must read 0 in the block, and
    // the byte table is built by OR-ing into it.
    std::array<ZV_U8, ZVI_DPS_GLOBAL_BYTES> bytes{};
    uintptr_t at() { return reinterpret_cast<uintptr_t>(bytes.data()); }
};

ZVI_dps_global *record_of(ZV_U32 chip) { return zvi::find<zvi::slot::DpsGlobal>(chip); }

/* The queue node a handle names, NULL for any other handle or an empty slot. */
const ZVI_qnode_record *qnode_of(ZV_handle handle)
{
    const auto h = zvi::decode(handle, zvi::class_set(ZVI_HANDLE_QNODE));
    return h ? zvi::find<zvi::slot::QNode>(h->chip, h->index) : nullptr;
}

/* The buffer pool of the PDCP system's second queue node: a kind-2 node's
   first pool, a kind-15 node's second. */
ZVI_npool *pdcp_pool(const ZVI_qnode_record *node)
{
    // Any other kind yields no pool, and the caller treats that exactly like a supported node
    // whose pool is missing: the commit fails with a configuration error.
    switch (node->kind) {
    case ZVI_QNODE_KIND_IW:
        return node->pool;
    case ZVI_QNODE_KIND_IW_WEIGHTED:
        return node->pool2;
    default:
        return nullptr;
    }
}

ZV_status pdcp_values(ZV_U32 chip, const ZVI_dps_global_sources &sources, Image &image)
{
    if (!sources.pdcp)
        return ZV_OK;
    // Only the first node depends on the firmware feature. If the feature or the node is absent,
    // word 24 stays 0 and the second node is still handled.
    if (ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_DPS_FEATURE_PDCP)) {
        if (const ZVI_qnode_record *node = qnode_of(sources.pdcp_qnode))
            block::pdcp_fifo.store(image.at(), node->fifo);
    }
    const ZVI_qnode_record *node = qnode_of(sources.pdcp_qnode2);
    if (node == nullptr)
        return ZV_OK;
    const ZVI_npool *pool = pdcp_pool(node);
    if (pool == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Both values share the word at byte 48. With FIFO 3 and block size 256 that word becomes
    // 0x00030100.
    block::pdcp2_fifo.store(image.at(), node->fifo);
    block::pdcp2_block_size.store(image.at(), pool->block_size);
    return ZV_OK;
}

/* The byte table: the OR of what the chip's hierarchical queue nodes give
   each index. A node that names a place outside the table is refused. */
ZV_status hierarchical_values(ZV_U32 chip, Image &image)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZV_OK;
    const ZV_U32 count = c.find<zvi::slot::QNodes>()->max;
    for (ZV_U32 i = 0; i < count; ++i) {
        const ZVI_qnode_record *node = c.find<zvi::slot::QNode>(i);
        if (node == nullptr)
            break; /* no table built */
        // Slots that are free or hold another kind of node contribute nothing, so their group data
        // is not looked at.
        if (!(node->in_use & ZVI_QNODE_IN_USE) || node->kind != ZVI_QNODE_KIND_IW_HIER)
            continue;
        // The counts are checked before they are used as loop limits, because the group and member
        // arrays have fixed sizes.
        if (node->group_count > ZVI_QNODE_GROUPS)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        for (ZV_U32 g = 0; g < node->group_count; ++g) {
            const ZVI_qnode_group &group = node->group[g];
            if (group.member_count > ZVI_QNODE_GROUP_MEMBERS)
                return ZVI_ERROR(ZV_ERR_CONFIG);
            for (ZV_U32 m = 0; m < group.member_count; ++m) {
                const ZVI_qnode_member &member = group.member[m];
                // Index 64 would land on byte 128, the base address of bus 0, and a value above
                // 0xFF would lose its upper bits in the cast.
                if (member.index >= ZVI_DPS_BYTE_TABLE_ENTRIES || member.value > 0xFF)
                    return ZVI_ERROR(ZV_ERR_CONFIG);
                // Nodes sharing an index add up their bits: values 0x01 and 0x80 for index 5 leave
                // 0x81 in byte 69.
                image.bytes[ZVI_DPS_BYTE_TABLE + member.index] |= static_cast<ZV_U8>(member.value);
            }
        }
    }
    return ZV_OK;
}

/* Base and end of memory buses 0-3 from the platform's banks of this chip; a
   later bank of a bus replaces an earlier one, a bus without one reads 0. */
void bus_ranges(ZV_U32 chip, Image &image)
{
    ZV_U32 base[block::kBuses] = {};
    ZV_U32 size[block::kBuses] = {};
    bool seen[block::kBuses] = {};
    for (ZV_U32 i = 0; i <= ZVI_VBANK_LAST; ++i) {
        ZVL_bus_mapping bank{};
        const ZV_U32 answer = ZVL_GetVbank(static_cast<ZV_U8>(i), &bank);
        if (answer == kNoMoreBanks)
            break;
        // Banks that cannot be read or belong to another chip are skipped without ending the scan.
        // The bus check also keeps the index inside the four-entry arrays.
        if (answer != 0 || bank.chip != chip || bank.bus >= block::kBuses)
            continue;
        base[bank.bus] = bank.start;
        size[bank.bus] = bank.size;
        seen[bank.bus] = true;
    }
    for (ZV_U32 b = 0; b < block::kBuses; ++b) {
        if (!seen[b])
            continue;
        // A bank on bus 1 starting at 0x100000 with size 0x80000 puts 0x100000 at byte 132 and
        // 0x180000 at byte 148, so the end is the first address past the bank.
        zvl_be_store32(image.at() + block::kBusBase + 4 * b, base[b]);
        zvl_be_store32(image.at() + block::kBusEnd + 4 * b, base[b] + size[b]);
    }
}

/* Event bits of a class (0 for a class without any). */
ZV_U32 event_bits(ZV_U32 event_class)
{
    switch (event_class) {
    case kEventClassBoth:
        return ZVI_DPS_EVENT_CLASS16 | ZVI_DPS_EVENT_CLASS21;
    case kEventClass16:
        return ZVI_DPS_EVENT_CLASS16;
    case kEventClass21:
        return ZVI_DPS_EVENT_CLASS21;
    default:
        return 0;
    }
}

} // namespace

extern "C" {

ZV_status ZVI_DpsGlobalInit(ZV_U32 chip)
{
    auto *record = static_cast<ZVI_dps_global *>(ZVI_dirty_malloc(sizeof(ZVI_dps_global)));
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    std::memset(record, 0, sizeof *record);
    ZVI_dps_global *old = record_of(chip);
    // The old record is freed only once the new one is installed. If the install fails, the new
    // record is dropped and the old one remains valid in its entry.
    if (ZV_status s = zvi::install<zvi::slot::DpsGlobal>(ZVI_SITE, chip, record); ZV_ERROR_P(s)) {
        std::free(record);
        return s;
    }
    std::free(old);
    return ZV_OK;
}

void ZVI_DpsGlobalRelease(ZV_U32 chip)
{
    if (ZVI_registry_resource_entry *entry = ZVI_RegistryResourceEntryGet(chip, ZVI_RES_DPS_GLOBAL))
        ZVI_ResourceRelease(entry);
}

ZV_status ZVI_DpsGlobalCommit(ZV_U32 chip)
{
    ZVI_dps_global *record = record_of(chip);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (record == nullptr || ta == nullptr || map == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);

    /* What the modules own in the block: the ATM turnaround table, the PDCP
       queue nodes. */
    ZVI_dps_global_sources sources{};
    // This default is set before the modules are asked, so it stands unless one of them supplies a
    // turnaround table.
    sources.atm_turnaround = block::kNoTurnaround;
    if (ZV_status s = zvi::module_call<&ZVI_commit_ops::dps_global>(ZV_status{ZV_OK}, chip, &sources); ZV_ERROR_P(s))
        return s;

    Image image;
    // Carries over the event settings made before commit, when there was no block to write them
    // to.
    block::event.store(image.at(), record->event_word);
    block::atm_turnaround.store(image.at(), sources.atm_turnaround);
    if (ZV_status s = pdcp_values(chip, sources, image); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = hierarchical_values(chip, image); ZV_ERROR_P(s))
        return s;
    bus_ranges(chip, image);

    // Allocation comes after every step that can reject the configuration, so a refused commit
    // consumes no chip memory.
    const ZV_U32 bus = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, ZVI_DPS_GLOBAL_VBUS), ZVI_DPS_GLOBAL_BYTES,
                                    ZVI_DPS_GLOBAL_ALIGN);
    if (bus == 0)
        return ZVI_ERROR(ZV_ERR_DPS_GLOBAL_TBL_ALLOCATION);
    // The allocator returns a bus address, which is what the TA register takes; adding the virtual
    // bus offset gives the address the host writes through.
    const uintptr_t host = bus + ZVI_MemoryOffsetOfVirtualBus(map, ZVI_DPS_GLOBAL_VBUS);
    if (ZVI_RegistryGlobalLockGet()->iw_mbc)
        for (ZV_U32 i = 0; i < ZVI_DPS_MBC_BYTES; i++)
            image.bytes[ZVI_DPS_MBC_OFFSET + i] = record->mbc[i];
    // The image already holds big-endian bytes, so loading and storing each word big-endian keeps
    // the byte order while writing the block in whole words.
    for (ZV_U32 off = 0; off < ZVI_DPS_GLOBAL_BYTES; off += 4)
        zvl_be_store32(host + off, zvl_be_load32(image.at() + off));
    (void)ZVI_TaResBSet(ta, ZVI_DPS_GLOBAL_TA_BASE, bus);
    // Set last, after the contents are in place, since a nonzero address makes the event and
    // parameter table functions work on the block.
    record->block = host;
    return ZV_OK;
}

ZV_status ZVI_DpsGlobalParamTableUpdate(ZV_U32 chip, ZV_U32 start, ZV_U32 length)
{
    const ZVI_dps_global *record = record_of(chip);
    if (record == nullptr || record->block == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The second word is an end, not a length: start 0x2000 and length 0x400 store 0x2000 and
    // 0x2400.
    block::param_start.store(record->block, start);
    block::param_end.store(record->block, start + length);
    return ZV_OK;
}

ZV_status ZVI_DpsConfigureEvents(ZV_U32 chip, ZV_U32 event_class, ZV_U32 action)
{
    ZVI_dps_global *record = record_of(chip);
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (action > 1)
        return ZVI_ERROR(ZV_ERR_INVALID_EVENT_ACTION);
    // Once the block exists its word is the starting point, and the result goes to both places so
    // they agree.
    ZV_U32 word = record->block ? block::event.load(record->block) : record->event_word;
    const ZV_U32 bits = event_bits(event_class);
    // From 0, setting class 0 gives 0xC0000000; clearing class 16 then leaves 0x40000000. A class
    // without bits leaves the word unchanged and still succeeds.
    word = action ? (word | bits) : (word & ~bits);
    record->event_word = word;
    if (record->block)
        block::event.store(record->block, word);
    return ZV_OK;
}

ZV_status ZVI_TrsPropParamsInit(ZV_U32 chip_word, void *config)
{
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (map == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Checked before the mode is read, so even a request for mode 0 fails when the two virtual
    // buses are placed differently.
    if (ZVI_MemoryBusOfVirtualBus(map, ZVI_TRS_PROP_VBUS) != ZVI_MemoryBusOfVirtualBus(map, ZVI_TRS_PROP_PEER_VBUS) ||
        ZVI_MemoryVbankOfVirtualBus(map, ZVI_TRS_PROP_VBUS) != ZVI_MemoryVbankOfVirtualBus(map, ZVI_TRS_PROP_PEER_VBUS))
        return ZVI_ERROR(ZV_ERR_TRS_PROPAGATED_PARAMS_BUS_DIFF_FROM_GLOBAL_TCPT_BUS);
    const ZV_U32 mode = static_cast<const ZV_feature_parameters_propagation *>(config)->mode;
    if (mode > 1)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    ZV_U32 sed = 0;
    if (ZV_status s = ZVI_SedIsEnabled(chip, &sed); ZV_ERROR_P(s))
        return s;
    if (sed)
        return ZVI_ERROR(ZV_ERR_TRS_PROPAGATED_PARAMS_SED_IS_ENABLED);
    // Mode 0 needs neither the firmware feature nor a host record, so it returns before both
    // checks.
    if (mode == 0)
        return ZV_OK;
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_DPS_FEATURE_TRS_PROP))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    ZVI_dps_global *record = record_of(chip);
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Only records the request; the table is allocated at commit, which tests this bit.
    record->options |= ZVI_DPS_OPTION_TRS_PROP;
    return ZV_OK;
}

ZV_status ZVI_TrsPropParamsCommit(ZV_U32 chip)
{
    const ZVI_dps_global *record = record_of(chip);
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!(record->options & ZVI_DPS_OPTION_TRS_PROP))
        return ZV_OK;
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (ta == nullptr || map == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // One 32-bit word per TRS, so 128 TRSs would take 512 bytes.
    const ZV_U32 size = 4 * ZVI_TrsNumGet();
    const ZV_U32 bus = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, ZVI_TRS_PROP_VBUS), size, 4);
    if (bus == 0)
        return ZVI_ERROR(ZV_ERR_DPS_GLOBAL_TBL_ALLOCATION);
    // The table is cleared before its address goes into the TA register, so that the register
    // never points to leftover memory contents.
    if (ZV_status s = ZVI_memclr(bus + ZVI_MemoryOffsetOfVirtualBus(map, ZVI_TRS_PROP_VBUS), size); ZV_ERROR_P(s))
        return s;
    (void)ZVI_TaResBSet(ta, ZVI_TRS_PROP_TA_BASE, bus);
    return ZV_OK;
}

} // extern "C"
