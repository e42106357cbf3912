/*
 * Free-buffer-pool descriptors on virtual bus 15: taking them from and giving
 * them back to their ZMM FIFOs, following matrix pairs and chains, and the
 * per-type hook tables of the host I/O paths. The formats are in
 * core/host_io/zvi_bd.h.
 *
 * Invariants:
 *  1. A descriptor goes back to the FIFO its word +8 names (bits 21-18) as it
 *     was when it was handed over, so it always returns to its own pool; the
 *     number is read before anything of the word changes (a released first
 *     descriptor has bit 18 cleared for the firmware).
 *  2. A link word is read before its descriptor is put back: once on the
 *     FIFO, the descriptor may be taken and rewritten at once.
 *  3. A chain read from chip memory is walked only after a read-only pass
 *     has found it ending inside the mapped banks: a cyclic or stray chain
 *     is refused (ZV_ERR_ZDRV) before any descriptor is given back, so none
 *     goes back twice and no walk runs for ever. A walk that gives back
 *     several chains (queues and their matrix chains) refuses the same way
 *     a descriptor two of them name (WalkMet).
 *  4. An offset the caller read back from chip memory is trusted only once
 *     it names a whole descriptor of virtual bus 15's bank: a corrupted word
 *     never makes the host read or write outside that memory.
 *  5. The ZMM FIFO's status is passed on unchanged; these helpers raise
 *     nothing of their own beyond what the FIFO or the multicast release
 *     raise, except the refusals of invariants 3, 4 and 6.
 *  6. A walk that gives a chain back puts to FIFOs whose numbers it read
 *     from chip memory: every put the walk will make (each descriptor's, and
 *     a last multicast copy's shared element) is checked as the put checks
 *     it before the first one, and a number no put would take refuses the
 *     chain whole with that put's status. Nothing is half given back.
 */
#define ZVI_SOURCE "../sources/core/host_io/zvi_host_io"
#include "core/zvi_status.h"

#include "core/host_io/zvi_bd.h"
#include "core/host_io/zvi_shared_buffer.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "core/zvi_result.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zvl_access.h"


namespace {

using namespace zvi::fbp;

/* The ZMM of virtual bus 15's bus, and the host address of offset 0 on it. */
struct FbpBus {
    ZV_U8 zmm;
    uintptr_t base;
};
FbpBus fbp_bus(const ZVI_memory_map *map)
{
    return {ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP), ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP)};
}

uintptr_t paired(ZV_U32 pair_word, uintptr_t address)
{
    const uintptr_t distance = (uintptr_t)Pair::distance.get(pair_word) * 16u;
    return Pair::below.get(pair_word) ? address - distance : address + distance;
}

/* Bit 18 of word +8, which a released first descriptor has cleared. */
constexpr ZV_U32 kReleasedBit18 = 1u << 18;

/* The descriptor after `offset` in a buffer chain: none after one with the
   last bit, else its link. */
ZV_U32 chain_next(uintptr_t base, ZV_U32 offset)
{
    const uintptr_t bd = base + offset;
    return Info::last.load(bd) ? 0 : Link::load(bd);
}

/* Whether the chain from `offset` reaches its end (offset 0) through
   descriptors that all lie whole in the free-buffer memory (and in the
   host's window of it): a read-only pass, two steps against one, so a cycle
   is found in at most twice its length. */
bool chain_ends(ZV_U32 chip, uintptr_t base, ZV_U32 offset)
{
    const auto inside = [chip, base](ZV_U32 o) {
        return ZVI_FbpAreaHolds(chip, o, ZVI_BD_BYTES) && ZVI_IsMemoryAddressValid(base + o) &&
               ZVI_IsMemoryAddressValid(base + o + ZVI_BD_BYTES - 1);
    };
    ZV_U32 slow = offset, fast = offset;
    while (fast != 0) {
        for (int step = 0; step < 2 && fast != 0; step++) {
            if (!inside(fast))
                return false;
            fast = chain_next(base, fast);
        }
        slow = chain_next(base, slow);
        if (fast != 0 && fast == slow)
            return false;
    }
    return true;
}

} // namespace

extern "C" {

uintptr_t ZVI_CalculateSecondBdAddress(uintptr_t bd, uintptr_t address) { return paired(Pair::load(bd), address); }

uintptr_t ZVI_CalculateSecondBdAddressFromDataInfo(ZV_U32 ignored, uintptr_t address, ZV_U32 data_info)
{
    (void)ignored;
    return paired(data_info, address);
}

ZV_U32 ZVI_MatrixChainingNextBd(uintptr_t bd, ZV_U32 *offset_out, uintptr_t base)
{
    const ZV_U32 offset = (ZV_U32)(ZVI_CalculateSecondBdAddress(bd, bd) - base);
    if (offset_out)
        *offset_out = offset;
    return offset;
}

ZV_U32 ZVI_TakeNextBdAddress(uintptr_t bd, ZV_U32 matrix, ZV_U32 *offset_out, uintptr_t base)
{
    if (matrix == 1)
        return ZVI_MatrixChainingNextBd(bd, offset_out, base);
    const ZV_U32 offset = Link::load(bd);
    if (offset_out)
        *offset_out = offset;
    return offset;
}

ZV_status ZVI_ReleaseFirstBd(ZV_U32 chip, uintptr_t bd, ZV_U32 bd_offset, const ZVI_memory_map *memory)
{
    const ZV_U32 info = Info::load(bd);
    Info::store(bd, info & ~(Info::busy.mask() | kReleasedBit18));
    return ZVI_ZmmFifoPut(chip, fbp_bus(memory).zmm, Info::fifo.get(info), bd_offset, 0, 0);
}

ZV_status ZVI_BdGiveBackSound(ZV_U32 chip, uintptr_t bd, ZV_U32 offset, ZV_U32 fifo, ZV_U32 released)
{
    zvi::fbp::WalkMet met;
    return zvi::fbp::give_back_sound(chip, bd, offset, fifo, released, met);
}

ZV_status ZVI_BdMatrixCopiesSound(ZV_U32 chip, uintptr_t first_bd, ZV_U32 bd_offset, uintptr_t base)
{
    zvi::fbp::WalkMet met;
    return zvi::fbp::matrix_copies_sound(chip, first_bd, bd_offset, base, met);
}

ZV_status ZVI_BdFreeMatrixBufferChain(ZV_U32 chip, uintptr_t first_bd, ZV_U32 bd_offset, uintptr_t base)
{
    return zvi::fbp::free_matrix_chain(chip, first_bd, bd_offset, base, 0, nullptr);
}

ZV_status ZVI_BdSharedBuffer(ZV_U32 chip, uintptr_t bd, ZV_U32 bus, uintptr_t *header, uintptr_t *element)
{
    constexpr ZV_U32 kHeaderBytes = 12, kElementBytes = 16;
    *header = 0;
    *element = 0;
    const ZV_U32 buffer = zvl_be_load32(bd + 16) & ~0xFFu;
    if (ZV_status s = ZVI_HostOfChipWord(chip, bus, buffer, kHeaderBytes, header); ZV_ERROR_P(s))
        return s;
    const ZV_U32 count = zvl_be_load32(*header + 8) + 1;
    if ((count >> 16) == (count & 0xFFFF))
        return ZVI_HostOfChipWord(chip, ZVI_VBUS_FBP, zvl_be_load32(*header + 4), kElementBytes, element);
    return ZV_OK;
}

bool ZVI_FbpAreaHolds(ZV_U32 chip, ZV_U32 offset, ZV_U32 bytes)
{
    return ZVI_VbusHolds(chip, ZVI_VBUS_FBP, offset, bytes);
}

ZV_status ZVI_BdFreeToFbp(ZV_U32 chip, ZV_U32 bd_offset, ZV_U32 *link_out)
{
    if (link_out)
        *link_out = 0;
    if (!ZVI_FbpAreaHolds(chip, bd_offset, ZVI_BD_BYTES))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const FbpBus fbp = fbp_bus(ZVI_MemoryMapGet(chip));
    const uintptr_t bd = fbp.base + bd_offset;
    const ZV_U32 link = Link::load(bd);
    const ZV_status s = ZVI_ZmmFifoPut(chip, fbp.zmm, Info::fifo.load(bd), bd_offset, 0, 0);
    if (link_out)
        *link_out = s == ZV_OK ? link : 0;
    return s;
}

ZV_status ZVI_BdAllocateFromFbp(ZV_U32 chip, ZV_U32 fifo, ZV_U32 bus, ZV_U32 group, ZV_U32 initialise,
                                ZV_U32 *offset_out, uintptr_t *bd_out)
{
    const FbpBus fbp = fbp_bus(ZVI_MemoryMapGet(chip));
    ZV_U32 offset = 0;
    const ZV_status s = group == 1 ? ZVI_ZmmFifoGroupGet(chip, fbp.zmm, fifo, &offset)
                                   : ZVI_ZmmFifoGet(chip, fbp.zmm, fifo, &offset);
    if (s != ZV_OK)
        return s;
    const uintptr_t bd = fbp.base + offset;
    if (initialise) {
        Link::store(bd, 0);
        Pair::store(bd, 0);
        Buffer::low.update(bd, 0);
        Info::store(bd, Info::pack(Info::bus(bus), Info::fifo(Info::fifo.load(bd))));
    }
    if (offset_out)
        *offset_out = offset;
    if (bd_out)
        *bd_out = bd;
    return ZV_OK;
}

void ZVI_BdIwInit(ZV_U32 chip, uintptr_t bd, ZV_U32 word0, ZV_U32 word1, ZV_U32 *word2_io, ZV_U32 *word3_io,
                  ZV_U32 value, ZV_U32 bus, ZV_U32 fifo)
{
    ZV_U32 info = word2_io ? Info::put(*word2_io, Info::fifo(0), Info::bus(0)) : 0;
    info = Info::put(info, Info::fifo(fifo), Info::bus(bus));
    ZV_U32 inside = 0;
    if (ZVI_CapabilityRead(chip, ZVI_CAP_DPS_BD_BUS_INSIDE_BD, &inside) == ZV_OK && inside)
        info = Info::put(info, Info::inverse(~value & 3u));
    const ZV_U32 pair = word3_io ? *word3_io : 0;
    Link::store(bd, word0);
    Buffer::store(bd, word1);
    Info::store(bd, info);
    Pair::store(bd, pair);
    if (word2_io)
        *word2_io = info;
    if (word3_io)
        *word3_io = pair;
}

ZV_U32 ZVI_ReverseL2ProtConvert(ZV_U32 protocol)
{
    static constexpr ZV_U16 kType[12] = {22, 21, 2, 2, 23, 5, 0xFFFF, 26, 22, 21, 0, 27};
    return protocol < 12 ? kType[protocol] : 0xFFFFu;
}

} // extern "C"

namespace zvi::fbp {

ZV_status WalkMet::meet_bd(ZV_U32 offset)
{
    bool fresh = false;
    if (ZV_status s = host_grow(ZVI_SITE, ZV_ERR_MEMORY_ALLOCATION, [&] { fresh = bds_.insert(offset).second; });
        ZV_ERROR_P(s))
        return s;
    if (!fresh)
        return ZVI_ERROR(ZV_ERR_ZDRV); /* invariant 3 */
    return ZV_OK;
}

ZV_status WalkMet::meet(uintptr_t header, ZV_U32 *earlier)
{
    *earlier = 0;
    return host_grow(ZVI_SITE, ZV_ERR_MEMORY_ALLOCATION, [&] { *earlier = copies_[header]++; });
}

ZV_status give_back_sound(ZV_U32 chip, uintptr_t bd, ZV_U32 offset, ZV_U32 fifo, ZV_U32 released, WalkMet &met)
{
    const ZV_U8 zmm = fbp_bus(ZVI_MemoryMapGet(chip)).zmm;
    if (ZV_status s = met.meet_bd(offset); ZV_ERROR_P(s))
        return s;
    /* The descriptor goes to `fifo` (a copy through the multicast release,
       which puts it there too): a number no put would take is found here,
       not after the descriptors before it went back (invariant 6). */
    if (ZV_status s = ZVI_ZmmFifoPutCheck(chip, zmm, fifo, offset); ZV_ERROR_P(s))
        return s;
    if (!released)
        return ZV_OK;
    if (zvi::for_each_module<&ZVI_service_ops::iw_mc_buffers_free>([](auto) { return false; }) == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV); /* no module gives copies back */
    uintptr_t header = 0, element = 0;
    if (ZV_status s = ZVI_BdSharedBuffer(chip, bd, Info::bus.load(bd), &header, &element); ZV_ERROR_P(s))
        return s;
    /* Each copy of this buffer released before this one in the walk counts
       one more: this release is the last when the counter, with them, is one
       short of equal halves. */
    ZV_U32 earlier = 0;
    if (ZV_status s = met.meet(header, &earlier); ZV_ERROR_P(s))
        return s;
    const ZV_U32 count = zvl_be_load32(header + 8) + earlier + 1;
    if ((count >> 16) != (count & 0xFFFF))
        return ZV_OK;
    /* The last copy's release puts the shared element back first, to the
       FIFO its header names. */
    constexpr ZV_U32 kElementBytes = 16;
    const ZV_U32 at = zvl_be_load32(header + 4);
    if (ZV_status s = ZVI_HostOfChipWord(chip, ZVI_VBUS_FBP, at, kElementBytes, &element); ZV_ERROR_P(s))
        return s;
    return ZVI_ZmmFifoPutCheck(chip, zmm, (zvl_be_load32(header) >> 20) & 0xFu, at);
}

ZV_status matrix_copies_sound(ZV_U32 chip, uintptr_t first_bd, ZV_U32 bd_offset, uintptr_t base, WalkMet &met,
                              ZV_U32 from)
{
    ZV_U32 offset = from != 0 ? from : (ZV_U32)paired(Pair::load(first_bd), bd_offset);
    if (!chain_ends(chip, base, offset))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    while (offset != 0) {
        const uintptr_t bd = base + offset;
        const ZV_U32 info = Info::load(bd);
        if (ZV_status s = give_back_sound(chip, bd, offset, Info::fifo.get(info), Info::multicast.get(info), met);
            ZV_ERROR_P(s))
            return s;
        offset = Info::last.get(info) ? 0 : Link::load(bd);
    }
    return ZV_OK;
}

ZV_status free_matrix_chain(ZV_U32 chip, uintptr_t first_bd, ZV_U32 bd_offset, uintptr_t base, ZV_U32 from,
                            ZV_U32 *stopped)
{
    if (stopped)
        *stopped = 0;
    const ZV_U8 zmm = fbp_bus(ZVI_MemoryMapGet(chip)).zmm;
    /* Without a module to give multicast buffers back, none can exist. */
    const zvi::Site site{ZVI_SOURCE, "ZVI_BdFreeMatrixBufferChain", static_cast<ZV_U32>(__LINE__)};
    const auto not_configured = [&site] { return zvi::raise(site, ZV_ERR_ZDRV); };
    ZV_U32 offset = from != 0 ? from : (ZV_U32)paired(Pair::load(first_bd), bd_offset);
    if (!chain_ends(chip, base, offset))
        return zvi::raise(site, ZV_ERR_ZDRV); /* invariant 3 */
    /* A copy whose shared buffer the release would refuse, or a FIFO number
       no put would take, ends the walk: found before the first descriptor
       goes back, not after (invariant 6). */
    WalkMet met;
    if (ZV_status s = matrix_copies_sound(chip, first_bd, bd_offset, base, met, from); ZV_ERROR_P(s))
        return s;
    while (offset != 0) {
        const uintptr_t bd = base + offset;
        const ZV_U32 info = Info::load(bd);
        const ZV_U32 next = Info::last.get(info) ? 0 : Link::load(bd);
        Info::store(bd, Info::put(info, Info::busy(0)));
        const ZV_U32 fifo = Info::fifo.get(info);
        ZV_status s;
        if (Info::multicast.get(info))
            s = zvi::module_call<&ZVI_service_ops::iw_mc_buffers_free>(not_configured, chip, bd, fifo,
                                                                      Info::bus.get(info));
        else
            s = ZVI_ZmmFifoPut(chip, zmm, fifo, offset, 0, 0);
        if (s != ZV_OK) {
            if (stopped)
                *stopped = offset;
            return s;
        }
        offset = next;
    }
    return ZV_OK;
}

} // namespace zvi::fbp
