/*
 * The descriptor walk of the HDLC and Frame Relay channel deletes (see
 * zvi_bd_walk.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/core/zvi_packet"
#include "core/zvi_status.h"

#include "core/host_io/zvi_bd.h"
#include "core/host_io/zvi_shared_buffer.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_object_calls.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_bd_walk.h"

namespace {

using zvi::serial::BdBus;
using zvi::serial::BdWalk;

constexpr ZV_U32 kWalkBdBytes = 16;

/* Where a descriptor's secondary chain starts. */
ZV_U32 secondary_of(const BdBus &bus, ZV_U32 offset)
{
    const ZV_U32 pair = zvi::fbp::Pair::load(bus.at(offset));
    const ZV_U32 distance = zvi::fbp::Pair::distance.get(pair) * kWalkBdBytes;
    return zvi::fbp::Pair::below.get(pair) ? offset - distance : offset + distance;
}

bool heads_secondary(const BdBus &bus, ZV_U32 offset) { return zvi::fbp::Info::matrix_first.load(bus.at(offset)) != 0; }

/* Where the secondary chain of main descriptor `at` starts: at its pair,
   or, for the descriptor an interrupted walk stopped at, where that walk
   stopped in it; 0: none (or none left). */
struct Secondary {
    const BdBus &bus;
    ZVI_channel_walk resume; /* {0, 0}: a walk from the chain's start */
    ZV_U32 of(ZV_U32 at) const
    {
        if (ZV_U32 sub = 0; zvi::channels::walk_resumes_sub(resume, at, &sub))
            return sub;
        return heads_secondary(bus, at) ? secondary_of(bus, at) : 0;
    }
};

/* One chain (and, for the main chain, its secondary chains): every offset
   in the bus, at most `budget` descriptors in all, no cycle (Brent: the
   walker is compared with a mark that jumps ahead at powers of two, so a
   cycle is met within twice its length). */
bool chain_sound(const BdBus &bus, ZV_U32 first, ZV_U32 &budget, const Secondary *main)
{
    ZV_U32 at = first, mark = first, power = 1, steps = 0;
    for (;;) {
        if (!bus.holds(at) || budget == 0)
            return false;
        budget--;
        if (main)
            if (const ZV_U32 sec = main->of(at); sec != 0 && !chain_sound(bus, sec, budget, nullptr))
                return false;
        const ZV_U32 next = zvi::fbp::Link::load(bus.at(at));
        if (next == 0)
            return true;
        if (next == mark)
            return false;
        if (++steps == power) {
            mark = next;
            power *= 2;
            steps = 0;
        }
        at = next;
    }
}

/* One descriptor back, owned bit cleared. */
ZV_status give_back(const zvi::Site &site, const BdBus &bus, ZV_U32 offset, const BdWalk &how)
{
    const uintptr_t bd = bus.at(offset);
    const ZV_U32 info = zvi::fbp::Info::put(zvi::fbp::Info::load(bd), zvi::fbp::Info::busy(0));
    zvi::fbp::Info::store(bd, info);
    const ZV_U32 fifo = how.own_fifo ? how.fifo : zvi::fbp::Info::fifo.get(info);
    if (how.multicast && zvi::fbp::Info::multicast.get(info))
        return zvi::module_call<&ZVI_service_ops::iw_mc_buffers_free>(
            zvi::unconfigured(site, "ZVI_IwMcBuffersFree", ZV_ERR_ZDRV), bus.chip, bd, fifo, zvi::fbp::Info::bus.get(info));
    return ZVI_ZmmFifoPut(bus.chip, bus.zmm, fifo, offset, bd, 1);
}

/* A descriptor as give_back will give it: its put to the FIFO it goes to,
   and for one handed to the multicast release, its shared buffer, checked
   as the put and the release check them; `met` counts the descriptors and
   copies the walk gives back before it (a descriptor met twice refuses). */
ZV_status give_back_sound(const BdBus &bus, ZV_U32 offset, const BdWalk &how, zvi::fbp::WalkMet &met)
{
    const uintptr_t bd = bus.at(offset);
    const ZV_U32 info = zvi::fbp::Info::load(bd);
    const ZV_U32 fifo = how.own_fifo ? how.fifo : zvi::fbp::Info::fifo.get(info);
    const bool released = how.multicast && zvi::fbp::Info::multicast.get(info);
    return zvi::fbp::give_back_sound(bus.chip, bd, offset, fifo, released ? 1 : 0, met);
}

} // namespace

namespace zvi::serial {

Result<BdBus> bd_bus(const Site &site, ZV_U32 chip)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 vbank = map ? ZVI_MemoryVbankOfVirtualBus(map, ZVI_VBUS_FBP) : 0;
    const ZVI_vbank *bank = vbank ? ZVI_RegistryVBank(vbank) : nullptr;
    if (!bank || bank->end <= bank->base)
        return Failure{raise(site, ZV_ERR_ZDRV)};
    return BdBus{chip, ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP), ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP),
                 bank->base, bank->end};
}

ZV_status bd_walk(const Site &site, const BdBus &bus, ZV_U32 first, const BdWalk &how, ZV_U32 *kept,
                  ZVI_channel_walk *stopped)
{
    const Secondary sec{bus, stopped && first != 0 && stopped->from == first ? *stopped : ZVI_channel_walk{}};
    if (stopped)
        *stopped = ZVI_channel_walk{};
    if (kept)
        *kept = 0;
    if (first == 0)
        return ZV_OK;
    ZV_U32 budget = bus.capacity();
    if (!chain_sound(bus, first, budget, &sec))
        return raise(site, ZV_ERR_ZDRV);
    /* Every descriptor the walk gives back, secondary chains first, all but
       the one kept; `each` ends the walk at its first refusal, `main` the
       main descriptor and `s0` the start of its secondary chain. */
    const auto walk = [&](auto &&each) -> ZV_status {
        for (ZV_U32 at = first; at != 0;) {
            const ZV_U32 next = zvi::fbp::Link::load(bus.at(at));
            if (kept && next == 0)
                return ZV_OK;
            for (ZV_U32 s = sec.of(at); s != 0;) {
                const ZV_U32 after = zvi::fbp::Link::load(bus.at(s));
                if (ZV_status st = each(s, after, at); ZV_ERROR_P(st))
                    return st;
                s = after;
            }
            if (ZV_status st = each(at, next, at); ZV_ERROR_P(st))
                return st;
            at = next;
        }
        return ZV_OK;
    };
    /* A FIFO number no put would take, or a multicast copy whose shared
       buffer the release would refuse, refuses the walk before anything
       goes back. */
    zvi::fbp::WalkMet met;
    if (ZV_status st = walk([&](ZV_U32 offset, ZV_U32, ZV_U32) { return give_back_sound(bus, offset, how, met); });
        ZV_ERROR_P(st))
        return st;
    /* the main chain's last descriptor, found before the walk gives any back */
    ZV_U32 last = first;
    for (ZV_U32 next = first; next != 0; next = zvi::fbp::Link::load(bus.at(last)))
        last = next;
    /* A put a full FIFO still refuses leaves the descriptor as it was (its
       link, which the put cleared, restored) and the walk stopped there:
       the main descriptor it belongs to, and where its secondary chain
       goes on. */
    if (ZV_status st = walk([&](ZV_U32 offset, ZV_U32 link, ZV_U32 main) {
            const ZV_status put = give_back(site, bus, offset, how);
            if (ZV_ERROR_P(put)) {
                zvi::fbp::Link::store(bus.at(offset), link);
                if (stopped)
                    *stopped = zvi::channels::walk_stopped(main, offset, sec.of(main), sec.resume);
            }
            return put;
        });
        ZV_ERROR_P(st))
        return st;
    if (kept)
        *kept = last;
    return ZV_OK;
}

} // namespace zvi::serial
