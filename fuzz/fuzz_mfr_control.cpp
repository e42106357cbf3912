// libFuzzer entry: the receive of a multilink Frame Relay link's control
// frames (and of a Frame Relay channel's frames, whose direct receive walks
// the same kind of chain) against whatever descriptors the chip left. One
// committed chip is brought up once with a host buffer pool, a FIFO of it on
// the buffer memory's ZMM and a small area of descriptors there. Each input
// gives the anchor's link word, every descriptor's link, info, buffer and
// pairing words (a link word is either one of the area's descriptors or a
// raw word) and the unit's segment count; both receives then run on it,
// each called again where a refused first call left the ring. Whatever the
// words, a receive returns, reads and writes no memory outside the buffer
// memory (the sanitizer would see it), fills no more segments than the unit
// has, and gives no buffer back to the pool twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/host_io/zvi_bd.h"
#include "core/host_io/zvi_channel_host_io.h"
#include "core/host_io/zvi_host_receive.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "fuzz_driver_up.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zdrv.h"
#include "zsim.h"
#include "zvl_access.h"

namespace {

using namespace zvi::fbp;

constexpr ZV_U32 kDescriptors = 8;
constexpr ZV_U32 kMaxSegments = 8;

struct Chip : zdrv_fuzz::DriverUp {
    bool ok = false;
    ZV_handle pool = 0;
    ZV_U8 zmm = 0;
    ZV_U32 fifo = 0;
    uintptr_t base = 0, counter = 0;
    ZV_U32 offset[kDescriptors]{};

    Chip()
    {
        if (!start())
            return;
        ZV_context ctx = context();
        if (ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        ZV_pool_buffer_data buffers{4096, 0, 64, 0, 3, 0};
        pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
        if (ZV_ERROR_P(pool) || ZV_SysCommit() != ZV_OK)
            return;
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
        base = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
        const uintptr_t area = ZVI_host_malloc(0, ZVI_VBUS_FBP, kDescriptors * ZVI_BD_BYTES, 16);
        counter = ZVI_host_malloc(0, ZVI_VBUS_FR_COUNTERS, 8, 8);
        if (!area || !counter)
            return;
        for (ZV_U32 i = 0; i < kDescriptors; i++)
            offset[i] = static_cast<ZV_U32>(area + ZVI_BD_BYTES * i - base);
        for (ZV_U32 f = 15; f > 0 && fifo == 0; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm, f) &&
                ZVI_ZmmFifoAllocate(0, zmm, f, 0, 0, 0, 64, ZVI_FIFO_OWNER_POOL,
                                    reinterpret_cast<uintptr_t>(ZVI_PoolSlotGet(pool))) == ZV_OK)
                fifo = f;
        ok = fifo != 0;
    }
    uintptr_t host(ZV_U32 i) const { return base + offset[i]; }
    ZVI_npool &buffers() const { return *ZVI_PoolSlotGet(pool); }
};

Chip &chip()
{
    static Chip c;
    return c;
}

using zdrv_fuzz::Input;

/* One of the area's descriptors (most of the time), none, or a raw word. */
ZV_U32 link(Input &in, const Chip &c)
{
    const ZV_U8 pick = in.byte();
    if (pick < 0xC0)
        return c.offset[pick % kDescriptors];
    return pick < 0xE0 ? 0 : in.word();
}

/* One receive over the descriptors the input describes. */
void receive_once(Chip &c, Input in, bool multilink)
{
    ZVI_npool &pool = c.buffers();
    const ZV_U32 free_before = pool.free;
    ZV_U32 written[kDescriptors];
    Link::store(c.host(0), link(in, c));
    Info::store(c.host(0), 0);
    for (ZV_U32 i = 1; i < kDescriptors; i++) {
        Link::store(c.host(i), link(in, c));
        /* The FIFO a descriptor names is the pool's: the chip writes it from the pool's own records. */
        const ZV_U32 info = in.word();
        Info::store(c.host(i), (info & ~Info::fifo.mask()) | Info::fifo.of(c.fifo));
        written[i] = in.word();
        Buffer::store(c.host(i), written[i]);
        Pair::store(c.host(i), in.word());
    }
    written[0] = Buffer::load(c.host(0));
    zvl_be_store32(c.counter, 0x00100000u);

    ZV_data_segment segments[kMaxSegments]{};
    for (ZV_U32 k = 0; k + 1 < kMaxSegments; k++)
        segments[k].next = &segments[k + 1];
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_FR;
    du.segment = segments;
    du.segments = static_cast<ZV_U16>(1 + in.byte() % kMaxSegments);

    ZVI_channel_host_io io{};
    io.ring = io.fr_previous_anchor = c.host(0);
    io.fr_fifo = c.fifo;
    io.fr_refill = &pool;
    io.fr_segment_pool = c.pool;
    io.fr_chip_handle = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_FR, 0, 0);
    io.fr_counter = ZVI_get_zelbus_from_host(0, ZVI_VBUS_FR_COUNTERS, c.counter);
    /* A second call takes up where the first left the ring (a multilink
       receive counts on from the descriptor it reached). */
    ZV_status s = ZV_OK;
    for (int call = 0; call < 2; call++) {
        s = multilink ? ZVI_MfrReceiveFrameDirect(0, &io, &du) : ZVI_ReceiveFrameDirect(0, &io, &du);
        if (s == ZV_OK || io.ring == 0 || pool.free != free_before)
            break;
    }
    if (du.used > du.segments)
        std::abort(); /* more segments filled than the unit has */
    if (s == ZV_OK && du.used == 0)
        std::abort(); /* a frame taken without a segment */

    /* Every fresh buffer the receive took sits in a descriptor of the area: back to the pool. */
    ZV_U32 taken = 0;
    for (ZV_U32 i = 0; i < kDescriptors; i++) {
        const ZV_U32 now = Buffer::load(c.host(i));
        if (now != written[i]) {
            if (ZVI_NpoolFree(&pool, now) != ZV_OK)
                std::abort(); /* a buffer word the receive wrote that is not the pool's */
            taken++;
            Buffer::store(c.host(i), written[i]);
        }
    }
    /* A chain that passes a descriptor twice has the second fresh buffer
       replace the first, which is then held by nobody: counted, not refused
       (the pool is large enough for a fuzz run). Never one given twice. */
    if (pool.free > free_before)
        std::abort();
    (void)taken;
    /* The descriptors handed back: out of the FIFO again for the next input. */
    ZV_U32 e = 0;
    for (int k = 0; k < 64 && ZVI_ZmmFifoGet(0, c.zmm, c.fifo, &e) == ZV_OK; k++)
        ;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Chip &c = chip();
    if (!c.ok)
        std::abort(); /* the simulated chip always comes up */
    receive_once(c, Input{data, size}, true);
    receive_once(c, Input{data, size}, false);
    return 0;
}
