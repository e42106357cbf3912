// The CES queue node, its underrun-pattern buffers and the CES rings (see zvi_ces.h).
#define ZVI_SOURCE "../sources/layer_2/atm/aal/zvi_ces_qnode"
#include "core/zvi_status.h"

#include "layer_2/atm/aal/zvi_ces.h"

#include <stdlib.h>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_handle.h"
#include "zdrv_qnode.h"
#include "zvl_access.h"

namespace {

// Free pattern buffers hold a 32-bit link in their first word, so the area they are cut from
// starts on a 4-byte boundary.
constexpr ZV_U32 kCesUdpAlign = 4;

// A view of one buffer descriptor in chip memory, four 32-bit words: the bus address of the next
// BD at 0, control and byte count at 4, word 2 at 8, the buffer's address at 12. It owns nothing;
// the methods are const because they change chip memory, not the view.
struct CesBd {
    uintptr_t at;
    void link(ZV_U32 next) const { zvl_be_store32(at, next); }
    void control(ZV_U32 w) const { zvl_be_store32(at + 4, w); }
    void word2(ZV_U32 w) const { zvl_be_store32(at + 8, w); }
    ZV_U32 buffer() const { return zvl_be_load32(at + 12); }
    void buffer(ZV_U32 w) const { zvl_be_store32(at + 12, w); }
};

CesBd ces_bd(const ZVI_ces_ring &r, ZV_U32 i) { return CesBd{r.first + uintptr_t{i} * ZVI_CES_BD_BYTES}; }
// Links between BDs are bus addresses, while the host reaches the same BD through ces_bd; the two
// must not be mixed.
ZV_U32 ces_bd_bus(const ZVI_ces_ring &r, ZV_U32 i) { return r.first_bus + i * ZVI_CES_BD_BYTES; }

/* Links the first `length` BDs into a ring. */
void ces_link(const ZVI_ces_ring &r, ZV_U32 length)
{
    // The last BD points back to BD 0, so a ring of length 1 links to itself. BDs from `length` on
    // are left as they were.
    for (ZV_U32 i = 0; i < length; i++)
        ces_bd(r, i).link(ces_bd_bus(r, i + 1 == length ? 0 : i + 1));
}

/* Control and word 2 of TDM-to-ATM BD i. Without CAS every BD carries the
   bytes per BD and the underrun pattern's address. With CAS the BDs form
   groups of `per`: the last of a group carries the CAS bytes too, the first
   is marked, and word 2 walks through the pattern from its address. */
void ces_tdm_to_atm_words(const ZVI_ces_ring &r, ZV_U32 length, ZV_U32 per, ZV_U32 cas, ZV_U32 bytes, ZV_U32 udp,
                      ZV_U32 control)
{
    // Example with per 3, bytes 40, cas 4 and udp 0x1000: BD 0 is marked, with count 40 and word 2
    // 0x1000; BD 1 has 40 and 0x1028; BD 2 has 44 and 0x1050; BD 3 starts over like BD 0.
    for (ZV_U32 i = 0; i < length; i++) {
        if (!cas) {
            ces_bd(r, i).control(control | bytes);
            ces_bd(r, i).word2(udp);
            continue;
        }
        // A `per` of 0 would divide by zero; here it makes each BD the first of its group and none
        // the last, so no BD gets the CAS bytes.
        const ZV_U32 in_group = per ? i % per : 0;
        ZV_U32 w = control | bytes;
        // With `per` 1 a BD is both last and first, so it carries the CAS bytes and the mark. The
        // mask keeps a carry of the sum out of the control bits above the low 16.
        if (in_group + 1 == per)
            w = control | ((bytes + cas) & 0xFFFFu);
        if (in_group == 0)
            w |= ZVI_CES_BD_STRUCTURE;
        ces_bd(r, i).control(w);
        ces_bd(r, i).word2(udp ? udp + in_group * bytes : 0u);
    }
}

/* A block and its buffers; every BD of the block gets one (invariant 2). */
ZV_status ces_build(ZVI_ces_ring **out, ZVI_npool *bd_pool, ZVI_npool *buffer_pool, ZV_U32 length, ZV_U32 *address)
{
    if (!out || !bd_pool || !buffer_pool || !address)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // One allocation from the BD pool yields a whole block of `entries` BDs, which is therefore
    // the longest ring possible.
    const ZV_U32 block = bd_pool->entries;
    if (length == 0 || length > block)
        return ZVI_ERROR(ZV_ERR_POOL);
    const ZV_U32 at = ZVI_NpoolAlloc(bd_pool);
    if (at == 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_RING);
    auto *r = static_cast<ZVI_ces_ring *>(calloc(1, sizeof(ZVI_ces_ring)));
    if (!r) {
        (void)ZVI_NpoolFree(bd_pool, at);
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    r->first = bd_pool->host_offset + at;
    r->first_bus = at;
    r->length = static_cast<ZV_U16>(length);
    r->block = static_cast<ZV_U16>(block);
    r->bd_pool = bd_pool;
    r->buffer_pool = buffer_pool;
    // Buffers are given to the whole block, not just to `length` BDs, so
    // ZVI_BdRingUpdateCesTdmToAtm can lengthen the ring without allocating.
    for (ZV_U32 i = 0; i < block; i++) {
        const ZV_U32 buffer = ZVI_NpoolAlloc(buffer_pool);
        if (buffer == 0) {
            // Roll back: BDs 0 to i-1 hold the sole record of the buffers taken so far, so these
            // are read back and freed before the BD block is returned.
            for (ZV_U32 k = 0; k < i; k++)
                (void)ZVI_NpoolFree(buffer_pool, ces_bd(*r, k).buffer());
            (void)ZVI_NpoolFree(bd_pool, at);
            free(r);
            return ZVI_ERROR(ZV_ERR_NO_FREE_BUFFER);
        }
        ces_bd(*r, i).link(0);
        ces_bd(*r, i).buffer(buffer);
    }
    // Done last, since the loop above has set all links to 0; BDs beyond `length` keep that 0. The
    // caller's outputs are written after this point, so a failure leaves them untouched.
    ces_link(*r, length);
    *out = r;
    *address = at;
    return ZV_OK;
}

} // namespace

extern "C" {

// Both pools must exist and belong to `chip`. The node keeps pointers to them and, if asked for,
// takes an area of underrun-pattern buffers that ZVI_CesQnodeUdpGet and ZVI_CesQnodeUdpFree hand
// out and take back.
ZV_status ZVI_CesQnodeCreate(ZV_U32 chip, ZV_handle node, ZVI_qnode_record *record, void *config)
{
    (void)node;
    if (!record || !config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const auto &cfg = *static_cast<const ZV_qnode_ces *>(config);
    ZVI_npool *buffers = ZVI_PoolSlotGet(cfg.buffer_pool);
    ZVI_npool *bds = ZVI_PoolSlotGet(cfg.bd_pool);
    if (!buffers || !bds || zvi::handle_chip(cfg.buffer_pool) != chip || zvi::handle_chip(cfg.bd_pool) != chip)
        return ZVI_ERROR(ZV_ERR_QNODE);
    ZVI_qnode_ces &q = record->body.ces;
    q = ZVI_qnode_ces{};
    q.buffer_slot = buffers;
    q.bd_slot = bds;
    q.buffer_pool = cfg.buffer_pool;
    q.bd_bus = bds->bus, q.bd_vbank = bds->vbank;
    q.buffer_bus = buffers->bus, q.buffer_vbank = buffers->vbank;
    q.attribute = cfg.attribute;
    q.buffer_size = buffers->entry_size;
    q.udp_total = q.udp_free = cfg.udp_buffers;
    if (cfg.udp_buffers) {
        /* The area's size in 64 bits: a count that overflows 32 bits is refused, never wrapped. */
        const uint64_t bytes = uint64_t{cfg.udp_buffers} * ZVI_CES_UDP_BYTES;
        const ZV_U32 at = bytes > 0xFFFFFFFFu ? 0u : ZVI_memalloc(buffers->vbank, static_cast<ZV_U32>(bytes), kCesUdpAlign);
        if (at == 0) {
            // Clearing the body also drops the pool pointers, so ZVI_CesQnodeParams refuses a node
            // whose creation failed here.
            q = ZVI_qnode_ces{};
            return ZVI_ERROR(ZV_ERR_CESQ_UDPATTERN_NO_MEMORY);
        }
        q.udp_area = at;
        q.udp_host = buffers->host_offset + at;
        // Builds the free list inside the buffers: the first word of each holds the index of the
        // next. Three buffers get 1, 2, 3, where 3 equals the total and so marks the end.
        for (ZV_U32 i = 0; i < cfg.udp_buffers; i++)
            zvl_be_store32(q.udp_host + uintptr_t{i} * ZVI_CES_UDP_BYTES, i + 1);
        q.udp_tail = cfg.udp_buffers - 1;
    }
    record->pool = buffers;
    record->pool2 = bds;
    return ZV_OK;
}

// Chooses the handler by the port handle's subtype and passes `record` on as 32-bit words without
// looking into it; a handle that is not a port, or of another subtype, is refused.
ZV_status ZVI_CesPeripheralInit(ZV_handle port, ZV_U32 type, void *record)
{
    constexpr ZV_U32 kUtopia = 1, kTdm = 2;
    const ZV_U32 cls = zvi::handle_class(port), subtype = zvi::handle_subtype(port);
    if (cls != ZVI_HANDLE_PORT && cls != ZVI_HANDLE_PORT_ALLOC)
        return ZVI_ERROR(ZV_ERR_PORT);
    const auto *data = static_cast<const ZV_U32 *>(record);
    if (subtype == kUtopia)
        return zvi::module_call<&ZVI_service_ops::upi_ces_peripheral>(zvi::raising(ZVI_SITE, ZV_ERR_PORT), port,
                                                                       type, data);
    if (subtype == kTdm)
        return zvi::module_call<&ZVI_service_ops::trans_ces_peripheral>(zvi::raising(ZVI_SITE, ZV_ERR_ZDRV), port,
                                                                         type, data);
    return ZVI_ERROR(ZV_ERR_PORT);
}

// Outputs are written together after all checks. `bds` is the number of BDs in a block of the BD
// pool, the same limit ces_build sets on a ring's length.
ZV_status ZVI_CesQnodeParams(const ZVI_qnode_record *node, ZV_U32 *bus, ZV_U32 *attribute, ZV_U32 *bds,
                             ZV_U32 *buffer_size)
{
    if (!node || !bus || !attribute || !bds || !buffer_size)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_qnode_ces &q = node->body.ces;
    if (!q.buffer_slot || !q.bd_slot)
        return ZVI_ERROR(ZV_ERR_QNODE);
    *bus = q.buffer_bus;
    *attribute = q.attribute;
    *bds = q.bd_slot->entries;
    *buffer_size = q.buffer_size;
    return ZV_OK;
}

// Takes the buffer at the head of the free list and returns its bus and host addresses. The caller
// may overwrite all of it, link included, because the link is read here first.
ZV_status ZVI_CesQnodeUdpGet(ZVI_qnode_record *qnode, ZV_U32 *chip_address, uintptr_t *host_address)
{
    if (!qnode || !chip_address || !host_address)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_qnode_ces &q = qnode->body.ces;
    if (q.udp_free == 0 || q.udp_head >= q.udp_total)
        return ZVI_ERROR(ZV_ERR_CESQ_UDP_GET);
    const ZV_U32 index = q.udp_head;
    *chip_address = q.udp_area + index * ZVI_CES_UDP_BYTES;
    *host_address = q.udp_host + uintptr_t{index} * ZVI_CES_UDP_BYTES;
    // Taking the last buffer leaves the head stale, since that buffer's link may be old data; the
    // zero count guards it until ZVI_CesQnodeUdpFree sets a new head.
    if (--q.udp_free)
        q.udp_head = zvl_be_load32(*host_address);
    return ZV_OK;
}

// Appends the buffer at the tail, so buffers are reused in the order they were freed. An address
// outside the area, inside a buffer or already on the list is refused.
ZV_status ZVI_CesQnodeUdpFree(ZVI_qnode_record *qnode, ZV_U32 chip_address)
{
    if (!qnode)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_qnode_ces &q = qnode->body.ces;
    if (q.udp_free >= q.udp_total || chip_address < q.udp_area)
        return ZVI_ERROR(ZV_ERR_CESQ_UDP_FREE);
    const ZV_U32 offset = chip_address - q.udp_area;
    const ZV_U32 index = offset / ZVI_CES_UDP_BYTES;
    if (offset % ZVI_CES_UDP_BYTES != 0 || index >= q.udp_total)
        return ZVI_ERROR(ZV_ERR_CESQ_UDP_FREE);
    /* Already free: on the list from the head (bounded by the free count). */
    for (ZV_U32 k = 0, at = q.udp_head; k < q.udp_free; k++) {
        // The walk costs one chip memory read per free buffer passed. The tail's link may be
        // leftover pattern data, but the count ends the loop before that value is compared.
        if (at == index)
            return ZVI_ERROR(ZV_ERR_CESQ_UDP_FREE);
        at = zvl_be_load32(q.udp_host + uintptr_t{at} * ZVI_CES_UDP_BYTES);
        if (at >= q.udp_total)
            break;
    }
    // On an empty list head and tail are both stale, so the buffer becomes both. Example: with all
    // three taken, freeing 1 sets head and tail to 1; freeing 0 then writes 0 into buffer 1 and
    // moves the tail to 0.
    if (q.udp_free == 0)
        q.udp_head = index;
    else
        zvl_be_store32(q.udp_host + uintptr_t{q.udp_tail} * ZVI_CES_UDP_BYTES, index);
    q.udp_tail = index;
    q.udp_free++;
    return ZV_OK;
}

ZV_status ZVI_BdRingCreateCesTdmToAtm(ZVI_ces_ring **ring, ZVI_npool *bd_pool, ZVI_npool *buffer_pool, ZV_U32 length,
                                      ZV_U32 per_structure, ZV_U32 cas_bytes, ZV_U32 bytes_per_bd, ZV_U32 udp,
                                      ZV_U32 control, ZV_U32 *address)
{
    if (ZV_status s = ces_build(ring, bd_pool, buffer_pool, length, address); ZV_ERROR_P(s))
        return s;
    // Words are written for the first `length` BDs; those beyond get theirs when an update takes
    // them into the ring.
    ces_tdm_to_atm_words(**ring, length, per_structure, cas_bytes, bytes_per_bd, udp, control);
    return ZV_OK;
}

ZV_status ZVI_BdRingCreateCesAtmToTdm(ZVI_ces_ring **ring, ZVI_npool *bd_pool, ZVI_npool *buffer_pool, ZV_U32 length,
                                      ZV_U32 control, ZV_U32 word2, ZV_U32 *address)
{
    if (ZV_status s = ces_build(ring, bd_pool, buffer_pool, length, address); ZV_ERROR_P(s))
        return s;
    /* Every BD of the block, so that a ring a modify lengthens later finds
       its new BDs addressed to the channel's slots too. */
    for (ZV_U32 i = 0; i < (*ring)->block; i++) {
        ces_bd(**ring, i).control(control);
        ces_bd(**ring, i).word2(word2);
    }
    return ZV_OK;
}

// Changes length and words in place, keeping the block and its buffers. Growing from 8 to 12
// relinks BD 7 to BD 8 and BD 11 to BD 0; shrinking to 4 links BD 3 to BD 0, and the rest stay
// allocated. A length of 0 keeps the present one.
ZV_status ZVI_BdRingUpdateCesTdmToAtm(ZVI_ces_ring *ring, ZV_U32 length, ZV_U32 per_structure, ZV_U32 cas_bytes,
                                      ZV_U32 bytes_per_bd, ZV_U32 udp, ZV_U32 control, ZV_U32 *address)
{
    if (!ring)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (length == 0)
        length = ring->length;
    if (length > ring->block)
        return ZVI_ERROR(ZV_ERR_POOL);
    ces_link(*ring, length);
    ces_tdm_to_atm_words(*ring, length, per_structure, cas_bytes, bytes_per_bd, udp, control);
    ring->length = static_cast<ZV_U16>(length);
    // The first BD does not move, so this is the address the ring was created with.
    if (address)
        *address = ring->first_bus;
    return ZV_OK;
}

ZV_status ZVI_BdRingDeleteCes(ZVI_ces_ring **ring)
{
    if (!ring || !*ring)
        return ZV_OK;
    ZVI_ces_ring &r = **ring;
    // A first pass over the whole block, so a BD without a buffer is refused before anything has
    // been freed.
    for (ZV_U32 i = 0; i < r.block; i++)
        if (ces_bd(r, i).buffer() == 0)
            return ZVI_ERROR(ZV_ERR_POOL);
    // Buffers go back before the BD block because their addresses are stored in its BDs. Looping
    // to `block` rather than `length` includes the buffers of BDs outside the ring.
    for (ZV_U32 i = 0; i < r.block; i++) {
        (void)ZVI_NpoolFree(r.buffer_pool, ces_bd(r, i).buffer());
        ces_bd(r, i).buffer(0);
    }
    (void)ZVI_NpoolFree(r.bd_pool, r.first_bus);
    free(*ring);
    *ring = nullptr;
    return ZV_OK;
}

// Clears ZVI_CES_BD_CHIP in the control word of the BDs in the ring, keeping the other bits.
// `last` receives the link word of the last BD, which ces_link set to the bus address of the
// first, or 0 for an empty ring.
ZV_status ZVI_BdRingClearVbit(ZVI_ces_ring *ring, ZV_U32 *last)
{
    if (!ring || !last)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    for (ZV_U32 i = 0; i < ring->length; i++) {
        const uintptr_t at = ces_bd(*ring, i).at + 4;
        zvl_be_store32(at, zvl_be_load32(at) & ~ZVI_CES_BD_CHIP);
    }
    *last = ring->length ? zvl_be_load32(ces_bd(*ring, ring->length - 1u).at) : 0u;
    return ZV_OK;
}

} // extern "C"
