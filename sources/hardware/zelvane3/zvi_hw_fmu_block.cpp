/*
 * FMU group blocks: runs of consecutive L1 or L2 groups reserved for shaping
 * groups created later at chosen positions. A block's record is the one at
 * its first group's index; its handle carries that index.
 *
 * Invariants:
 *  1. A block's groups carry `in_block` from its create to its delete; no
 *     allocation outside the block hands them out.
 *  2. A block record in use is never handed out again: a block of size 0
 *     takes record 0 only while it is unused, and a first fit never starts
 *     at a group whose record a live block holds (a block of size 0 holds
 *     record 0 without reserving group 0).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "zv_errors.h"

using namespace zvi::fmu;

namespace {

/* First fit of n free groups among `count` (L1 or L2 records) whose first
   group's block record is free (invariant 2). */
template <typename G, typename B>
ZV_status first_fit(const G *groups, const B *blocks, ZV_U32 count, ZV_U32 n, ZV_U32 none, ZV_U32 *start)
{
    for (ZV_U32 i = 0; i < count; i++) {
        if (groups[i].allocated || groups[i].in_block || blocks[i].allocated)
            continue;
        ZV_U32 found = 1;
        for (ZV_U32 j = i + 1; found < n; j++, found++) {
            if (j >= count)
                return ZVI_ERROR(ZV_ERR_FMU_BLOCK_SIZE_TOO_BIG);
            if (groups[j].allocated || groups[j].in_block)
                break;
        }
        if (found == n) {
            *start = i;
            return ZV_OK;
        }
    }
    return ZVI_ERROR(none);
}

} // namespace

extern "C" {

ZV_handle ZVI_FmuL1BlockCreate(ZV_U32 chip_word, ZV_U16 count)
{
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    ZVI_fmu_state *s = state_of(chip);
    if (!s || s->l1_count == 0 || s->l1_count > ZVI_FMU_L1_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (count > s->l1_count)
        return ZVI_ERROR(ZV_ERR_FMU_BLOCK_SIZE_TOO_BIG);
    if (count == 0) {
        if (s->l1_blocks[0].allocated)
            return ZVI_ERROR(ZV_ERR_FMU_BLOCK_ALLOCATION); /* record 0 belongs to a live block */
        s->l1_blocks[0] = {1, 0};
        return l1_block_handle(chip, 0);
    }
    ZV_U32 start = 0;
    if (ZV_status st = first_fit(s->l1, s->l1_blocks, s->l1_count, count, ZV_ERR_FMU_BLOCK_ALLOCATION, &start); ZV_ERROR_P(st))
        return st;
    s->l1_blocks[start] = {1, count};
    for (ZV_U32 i = start; i < start + count; i++)
        s->l1[i].in_block = 1;
    return l1_block_handle(chip, start);
}

ZV_handle ZVI_FmuL2BlockCreate(ZV_U32 chip_word, ZV_U16 count)
{
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    ZVI_fmu_state *s = state_of(chip);
    if (!s || s->l2_count == 0 || s->l2_count > ZVI_FMU_L2_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (count > s->l2_count)
        return ZVI_ERROR(ZV_ERR_FMU_BLOCK_SIZE_TOO_BIG);
    const ZVI_fmu_l2_block fresh{1, count, 0, ZVI_FMU_BINDING_UNSET, 0, ZVI_FMU_MODE_UNSET, ZVI_FMU_PROTOCOL_UNSET};
    if (count == 0) {
        if (s->l2_blocks[0].allocated)
            return ZVI_ERROR(ZV_ERR_FMU_L2_GROUP_ALLOCATION);
        s->l2_blocks[0] = fresh;
        return l2_block_handle(chip, 0);
    }
    ZV_U32 start = 0;
    if (ZV_status st = first_fit(s->l2, s->l2_blocks, s->l2_count, count, ZV_ERR_FMU_L2_GROUP_ALLOCATION, &start); ZV_ERROR_P(st))
        return st;
    s->l2_blocks[start] = fresh;
    for (ZV_U32 i = start; i < start + count; i++)
        s->l2[i].in_block = 1;
    return l2_block_handle(chip, start);
}

ZV_status ZVI_FmuL1BlockDelete(ZV_handle block)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(block));
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 first = zvi::handle_index(block);
    if (first >= s->l1_count || first >= ZVI_FMU_L1_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l1_block &b = s->l1_blocks[first];
    const ZV_U32 size = b.size;
    b.allocated = 0;
    /* A block may hold every group of the table: its size alone is no fault. */
    if (size > ZVI_FMU_L1_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 i = first; i < first + size; i++) {
        if (i >= ZVI_FMU_L1_GROUPS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        s->l1[i].allocated = 0;
        s->l1[i].in_block = 0;
        s->l1[i].l1_block = 0;
    }
    b.size = 0;
    return ZV_OK;
}

ZV_status ZVI_FmuL2BlockDelete(ZV_handle block)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(block));
    if (!s || s->l2_count == 0 || s->l2_count > ZVI_FMU_L2_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 first = zvi::handle_index(block);
    if (first >= s->l2_count)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l2_block &b = s->l2_blocks[first];
    const ZV_U32 size = b.size;
    b.allocated = 0;
    for (ZV_U32 i = first; i < first + size; i++) {
        if (i >= s->l2_count)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        s->l2[i].allocated = 0;
        s->l2[i].in_block = 0;
        s->l2[i].l2_block = 0;
    }
    b.size = 0;
    return ZV_OK;
}

ZV_status ZVI_FmuL2BlockBindingTypeGet(ZV_handle block, ZV_U8 *type)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(block));
    const ZV_U32 first = zvi::handle_index(block);
    if (!s || !is_shaping(block, ZVI_SHAPING_L2_BLOCK) || first >= s->l2_count)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *type = s->l2_blocks[first].binding_type;
    return ZV_OK;
}

ZV_U8 ZVI_FmuL2BlockProtocolGet(ZV_handle block)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(block));
    const ZV_U32 first = zvi::handle_index(block);
    if (!s || first >= s->l2_count || first >= ZVI_FMU_L2_GROUPS) {
        (void)assert_failed(ZVI_SITE);
        return ZVI_FMU_PROTOCOL_UNSET;
    }
    return s->l2_blocks[first].protocol;
}

ZV_status ZVI_FmuL2BlockProtocolSet(ZV_handle l2_group, ZV_U32 protocol)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(l2_group));
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 l2 = group_index(l2_group);
    ZVI_FMU_REQUIRE(l2 < s->l2_count && l2 < ZVI_FMU_L2_GROUPS);
    const ZV_handle block = s->l2[l2].l2_block;
    if (!block)
        return ZV_OK;
    const ZV_U32 b = group_index(block);
    if (b >= s->l2_count)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l2_block &rec = s->l2_blocks[b];
    const ZV_U8 p = static_cast<ZV_U8>(protocol & 0xFFFF);
    if (rec.protocol == ZVI_FMU_PROTOCOL_UNSET)
        rec.protocol = p;
    else if (rec.protocol != (protocol & 0xFFFF))
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    return ZV_OK;
}

ZVI_fmu_l1_block *ZVI_ResFmuL1BlockGet(ZVI_fmu_state *state, ZV_U32 index) { return &state->l1_blocks[index]; }
ZVI_fmu_l2_block *ZVI_ResFmuL2BlockGet(ZVI_fmu_state *state, ZV_U32 index) { return &state->l2_blocks[index]; }

} // extern "C"
