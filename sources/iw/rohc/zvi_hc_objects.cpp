/*
 * The object tables, contexts and areas the ROHC and IPHC systems share
 * (see zvi_hc_objects.h).
 */
#define ZVI_SOURCE "../sources/iw/rohc/zvi_hc_objects"
#include "core/zvi_status.h"

#include "iw/rohc/zvi_hc_objects.h"

#include <cstdlib>

#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "zvl_access.h"

namespace zvi::hc {

// Example: count 100 needs 101, so size stops at 128, log at 7, and hash_shift becomes 25. A count
// of 0 gives one slot and a shift of 32.
void contexts_hash(ZVI_hc_contexts &c)
{
    /* (count + 1) rounded up to a power of two, in 64 bits: a count of
       2^32 - 1 gives 2^32, which no chip table holds (its size shows it). */
    uint64_t size = 1;
    while (size < uint64_t{c.count} + 1)
        size <<= 1;
    ZV_U32 log = 0;
    while ((uint64_t{1} << log) < size)
        log++;
    c.hash_size = size > UINT32_MAX ? 0 : static_cast<ZV_U32>(size);
    c.hash_shift = 32 - log;
}

bool Areas::take(ZVI_hc_area &area, ZV_U8 vbus, uint64_t size)
{
    // The area is reset before the tests, so a refused take leaves host and address 0, and
    // area_free then has nothing to free.
    area = ZVI_hc_area{0, 0, 0, vbus};
    // Size 0 is refused too, which stops a hash area whose hash_size was set to 0 for not fitting
    // in 32 bits. The last test keeps n_ within the 16 slots.
    if (size == 0 || size > UINT32_MAX || n_ == sizeof taken_ / sizeof taken_[0])
        return false;
    const uintptr_t host = ZVI_host_malloc(chip_, vbus, static_cast<ZV_U32>(size), ZVI_HC_AREA_ALIGN);
    if (!host)
        return false;
    area.host = host;
    area.address = ZVI_get_zelbus_from_host(chip_, vbus, host);
    area.size = static_cast<ZV_U32>(size);
    // Only the pointer is kept, so the area must stay at its place in memory until give_back has
    // run.
    taken_[n_++] = &area;
    return true;
}

void Areas::give_back()
{
    while (n_ > 0)
        area_free(chip_, *taken_[--n_]);
}

void area_free(ZV_U32 chip, ZVI_hc_area &area)
{
    if (area.host)
        (void)ZVI_host_free(chip, area.vbus, area.host);
    area.host = 0;
    area.address = 0;
}

bool objects_build(ZVI_hc_object_table &t)
{
    t.in_use = static_cast<ZV_U8 *>(std::calloc(t.count + 1, 1));
    t.contexts = static_cast<ZV_U32 *>(std::calloc(t.count + 1, sizeof(ZV_U32)));
    if (!t.in_use || !t.contexts) {
        objects_free(t);
        return false;
    }
    (void)ZVI_memclr(t.records.host, t.records.size);
    // With count 3 the links become 2, 3 and 0.
    for (ZV_U32 i = 1; i <= t.count; i++)
        zvl_be_store32(object_record(t, i) + t.link_offset, i < t.count ? i + 1 : 0);
    t.free = t.count;
    t.head = t.count ? 1 : 0;
    t.tail = t.count;
    return true;
}

void objects_free(ZVI_hc_object_table &t)
{
    std::free(t.in_use);
    std::free(t.contexts);
    t.in_use = nullptr;
    t.contexts = nullptr;
}

ZV_U32 objects_head_ready(const ZVI_hc_object_table &t)
{
    if (t.free == 0 || t.head == 0 || t.head > t.count || t.in_use[t.head])
        return 0;
    // A free head whose word 0 is still set gives 0 even when later records are ready: the list is
    // used strictly from its head.
    return zvl_be_load32(object_record(t, t.head)) == 0 ? t.head : 0;
}

void objects_take(ZVI_hc_object_table &t, ZV_U32 index, ZV_U32 contexts)
{
    // The link is read before the caller writes the record: both creates set the link word to 0
    // afterwards.
    const ZV_U32 next = zvl_be_load32(object_record(t, index) + t.link_offset);
    t.head = t.free > 1 && next <= t.count ? next : 0;
    t.free--;
    if (t.free == 0)
        t.tail = 0;
    t.in_use[index] = 1;
    t.contexts[index] = contexts;
}

bool objects_in_use(const ZVI_hc_object_table &t, ZV_U32 index)
{
    return t.in_use && index >= 1 && index <= t.count && t.in_use[index];
}

ZV_U32 objects_give_back(ZVI_hc_object_table &t, ZV_U32 index)
{
    // The link is cleared first, as this record becomes the end of the list. An empty list has no
    // tail record to patch, so the index then becomes the head as well.
    zvl_be_store32(object_record(t, index) + t.link_offset, 0);
    if (t.free == 0)
        t.head = index;
    else
        zvl_be_store32(object_record(t, t.tail) + t.link_offset, index);
    t.tail = index;
    t.free++;
    t.in_use[index] = 0;
    const ZV_U32 contexts = t.contexts[index];
    t.contexts[index] = 0;
    return contexts;
}

uint64_t contexts_bytes(ZV_U32 count, const ContextLayout &l)
{
    return (l.prefixed ? context_prefix(count) : 0u) + entries_bytes(count, l.size);
}

void contexts_build(ZVI_hc_contexts &c, const ContextLayout &l, uintptr_t system_area)
{
    c.first = l.prefixed ? context_prefix(c.count) : 0u;
    const uintptr_t base = c.area.host + c.first;
    const ZV_U32 address = c.area.address + c.first;
    for (ZV_U32 i = 1; i <= c.count; i++) {
        const uintptr_t ctx = base + uintptr_t{i} * l.size;
        zvl_be_store32(ctx, i < c.count ? i + 1 : 0);
        if (l.self_word) {
            zvl_be_store32(ctx + 4 * l.self_word, address + i * l.size + l.self_target);
            if (l.clear_next)
                zvl_be_store32(ctx + 4 * (l.self_word + 1), 0);
        }
    }
    c.free = c.count;
    zvl_be_store32(system_area + 4 * l.system_word, 1);
    zvl_be_store32(system_area + 4 * (l.system_word + 1), c.count);
}

// At a rate of 1,000,000,000 the result is 1,000,000 x 200 = 200,000,000, shifted right by 18:
// 762. Dividing first drops what is below 1,000.
ZV_status ms200_units(ZV_U32 chip, ZV_U32 *units)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZV_U32 rate = 0;
    if (ZV_status s = ZVI_TimingReadTsClock(c ? &c.block() : nullptr, &rate); ZV_ERROR_P(s))
        return s;
    *units = static_cast<ZV_U32>((uint64_t{rate} / 1000 * 200) >> 18);
    return ZV_OK;
}

} // namespace zvi::hc
