/*
 * The token thread: two firmware threads, each woken by its own FIFO, hand
 * out 32-byte tokens from a pool of 1,024 kept in a third FIFO. See
 * zvi_sw_ts.h.
 */
#define ZVI_SOURCE "../sources/core/zvi_token_thread"
#include "core/zvi_status.h"

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts_detail.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zvl_access.h"

namespace {

using namespace zvi::sw_ts;

constexpr ZV_U32 kVbus = 15;     /* FIFOs and the token pool */
constexpr ZV_U32 kTokenWordVbus = 2;  /* the token-thread word */
constexpr ZV_U32 kTokenTaBase = 296;
constexpr ZV_U8 kKindOfBus[] = {7, 8, 4, 5}; /* a TGU woken by a FIFO of bus 0, 1, 2, 3 */
constexpr ZV_U32 kTokens = 1024;
constexpr ZV_U32 kTokenSize = 32;
constexpr ZV_U32 kEmptyFifoMax = 65535;
constexpr ZV_U32 kFifoOwner = 30;

struct Thread {
    ZV_U32 type;        /* the TGU entry's type */
    ZV_U32 entry_point; /* its firmware entry point */
};
constexpr Thread kThreads[2] = {{28, 93}, {31, 105}};

ZV_U32 bus_of(ZV_U32 chip) { return ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(chip), kVbus); }

/* Thread k's TGU and FIFO in the registry. */
ZV_U8 &tgu_of(ZVI_token_thread_registry &r, ZV_U32 k) { return k == 0 ? r.tgu1 : r.tgu2; }
ZV_U8 &fifo_of(ZVI_token_thread_registry &r, ZV_U32 k) { return k == 0 ? r.fifo1 : r.fifo2; }

} // namespace

extern "C" {

ZV_status ZVI_AllocateTokenThreadRegistry(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (c.find<zvi::slot::TokenThread>())
        return ZV_OK;
    auto *r = static_cast<ZVI_token_thread_registry *>(ZVI_dirty_malloc(sizeof(ZVI_token_thread_registry)));
    if (!r)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    memset(r, ZVI_TOKEN_UNASSIGNED, sizeof *r);
    c.install<zvi::slot::TokenThread>(r);
    return ZV_OK;
}

ZV_status ZVI_TguAllocTokenThread(ZV_U32 chip, const ZVI_memory_map *map, ZVI_tgu_registry *tgu, ZV_U32 *slots,
                                  ZV_U32 grant)
{
    ZVI_token_thread_registry *r = zvi::find<zvi::slot::TokenThread>(chip);
    if (!r)
        return ZV_OK;
    if (!grant) {
        const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(map, kVbus);
        if (bus >= sizeof kKindOfBus)
            return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
        ZV_U32 first = 0, second = 0;
        if (ZV_status s = file_request(ZVI_SITE, tgu, "token_thread", kKindOfBus[bus], &first); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = file_request(ZVI_SITE, tgu, "token_thread", kKindOfBus[bus], &second); ZV_ERROR_P(s))
            return s;
        *slots = first | second << 8;
        return ZV_OK;
    }
    const ZVI_tgu_request *q1 = granted(tgu, *slots & 0xFFu);
    const ZVI_tgu_request *q2 = granted(tgu, (*slots >> 8) & 0xFFu);
    if (!q1 || !q2)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    r->tgu1 = q1->tgu;
    r->tgu2 = q2->tgu;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocTokenThreadFifo(ZV_U32 chip, const ZVI_memory_map *map)
{
    ZVI_token_thread_registry *r = zvi::find<zvi::slot::TokenThread>(chip);
    if (!r)
        return ZV_OK;
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, kVbus);
    for (ZV_U32 k = 0; k < 2; k++) {
        ZV_U32 fifo = 0;
        if (ZV_status s = ZVI_AllocFifoForTguBus(chip, nullptr, kVbus, &fifo); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_ZmmFifoAllocate(chip, bus, fifo, 0, 0, 0, kEmptyFifoMax, kFifoOwner, 0); ZV_ERROR_P(s))
            return s;
        fifo_of(*r, k) = (ZV_U8)fifo;
    }
    return ZV_OK;
}

ZV_status ZVI_FifoAllocTokenThreadFbp(ZV_U32 chip, ZV_U32 *free)
{
    ZVI_token_thread_registry *r = zvi::find<zvi::slot::TokenThread>(chip);
    if (!r)
        return ZV_OK;
    const ZV_U32 bus = bus_of(chip);
    const ZVI_fifo_manager *manager = zvi::find<zvi::slot::Fifo>(chip);
    if (bus >= ZVI_ZMMS || !free || free[bus] == 0 || !manager || manager->count[bus] == 0)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    ZV_U32 found = 0, fifo = 0;
    ZVI_FifoBlockFind(0, manager->count[bus] - 1u, manager, (ZV_U8)bus, &found, &fifo, 1, 0);
    if (!found)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    const uintptr_t pool = ZVI_host_malloc(chip, kVbus, kTokens * kTokenSize, kTokenSize);
    if (!pool)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    const ZV_U32 first = ZVI_get_zelbus_from_host(chip, kVbus, pool);
    for (ZV_U32 i = 0; i < kTokens; i++)
        zvl_be_store32(pool + i * kTokenSize, i + 1 < kTokens ? first + (i + 1) * kTokenSize : 0);
    const ZV_U32 last = first + (kTokens - 1) * kTokenSize;
    if (ZV_status s = ZVI_ZmmFifoAllocate(chip, (ZV_U8)bus, fifo, first, last, kTokens, kTokens, kFifoOwner, 0);
        ZV_ERROR_P(s))
        return s;
    r->pool_fifo = (ZV_U8)fifo;
    free[bus]--;
    return ZV_OK;
}

ZV_status ZVI_CommitTokenThread(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_token_thread_registry *r = c ? c.find<zvi::slot::TokenThread>() : nullptr;
    if (!r)
        return ZV_OK;
    const uintptr_t word = ZVI_host_malloc(chip, kTokenWordVbus, 4, 4);
    if (!word)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    TokenWord::store(word, TokenWord::pack(TokenWord::pool(r->pool_fifo), TokenWord::fifo1(r->fifo1),
                                           TokenWord::pool_low(r->pool_fifo), TokenWord::fifo2(r->fifo2)));
    if (ZV_status s = ZVI_TaResBSet(c.find<zvi::slot::Ta>(), kTokenTaBase, ZVI_get_zelbus_from_host(chip, kTokenWordVbus, word));
        ZV_ERROR_P(s))
        return s;
    ZVI_tgu_registry *tgu = c.find<zvi::slot::Tgu>();
    if (!tgu)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 bus = bus_of(chip);
    for (ZV_U32 k = 0; k < 2; k++) {
        const ZV_U32 t = tgu_of(*r, k), f = fifo_of(*r, k);
        if (t >= ZVI_TGU_COUNT)
            return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
        ZVI_tgu_entry &e = tgu->entry[t];
        e.owner = kThreads[k].type;
        ZV_U32 pc = 0;
        if (ZV_status s = thread_pc(chip, kThreads[k].entry_point, t, &pc); ZV_ERROR_P(s))
            return s;
        e.word1 = ZV_U32{r->pool_fifo} << 24 | f << 16;
        if (ZV_status s = serial_word(chip, t, &e.serial_id); ZV_ERROR_P(s))
            return s;
        ZV_U32 rmux = 0;
        if (ZV_status s = ZVI_HwTguBusFifoRmux(t, bus, f, &rmux); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwTguThreadModeSet(tgu, t, 1, 2, rmux, 1, 0, pc, 0); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwTguThreadZmmSet(tgu, t, 0, f); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

} // extern "C"
