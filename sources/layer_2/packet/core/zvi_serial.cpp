/*
 * What the HDLC and Frame Relay commits and channels of a port group share
 * (see zvi_serial.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/core/zvi_packet"
#include "core/zvi_status.h"

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kSerialUpiGroupFirst = 5, kSerialUpiGroupLast = 8;
constexpr ZV_U32 kSerialPageGroups = 3; /* groups 9 and above */
constexpr ZV_U32 kSerialPageZmux = 5;
/* The pages of UTOPIA/POS-PHY ports 0-3: their thread-arbiter bases 0, 4, 40, 44 over 4. */
constexpr ZV_U32 kSerialUpiPage[4] = {0, 1, 10, 11};

} // namespace

namespace zvi::serial {

Result<ZV_U32> ta_page(const Site &site, ZV_U32 chip, ZV_U32 g)
{
    // The lower bound also protects the table index below, since g - 5 would wrap for a smaller
    // unsigned g.
    if (g < kSerialUpiGroupFirst || g >= ZVI_PORT_GROUPS)
        return Failure{raise(site, ZV_ERR_ZDRV)};
    if (g > kSerialUpiGroupLast)
        return kSerialPageGroups;
    // ZMUX mode is asked for only on groups 5-8, and it overrides the port's own page.
    if (ZVI_PacketConfiguration(chip, g, ZVI_PKT_Q_ZMUX))
        return kSerialPageZmux;
    // Only groups 5-8 get here, so the index stays within 0-3: group 7 gives index 2, page 10.
    return kSerialUpiPage[g - kSerialUpiGroupFirst];
}

ZV_status ta_enter(const Site &site, ZV_U32 chip, ZV_U32 page, ZV_U32 slot, ZV_U32 address)
{
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return raise(site, ZV_ERR_ZDRV);
    // Pages lie end to end in one index space, so slot must stay below 32 or the entry lands in
    // the next page; page 10, slot 3 is index 323.
    return ZVI_TaResBSet(ta, page * kTaPageSlots + slot, address);
}

void clear(uintptr_t host, ZV_U32 bytes)
{
    for (ZV_U32 off = 0; off + 4 <= bytes; off += 4)
        zvl_be_store32(host + off, 0);
}

ZV_status table_alloc(const Site &site, ZV_U32 chip, ZVI_pg_table &t, ZV_U32 vbus, ZV_U32 count, ZV_U32 bytes,
                      ZV_U32 align, bool clear_it, ZV_U32 code)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    // Widening before the multiply keeps 0x10000 entries of 0x10000 bytes from wrapping to 0.
    const uint64_t size = uint64_t{count} * bytes;
    // Bus address 0 stands for every failure: no memory map, an empty or over-32-bit size, or a
    // failed allocation.
    const ZV_U32 bus = map && size > 0 && size <= 0xFFFFFFFFu
                           ? ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, vbus), static_cast<ZV_U32>(size), align)
                           : 0;
    // Returning here leaves t as it was, and past this point map is known to be non-null.
    if (bus == 0)
        return raise(site, code);
    t.bus = bus;
    t.host = ZVI_MemoryOffsetOfVirtualBus(map, vbus) + bus;
    t.entries = count;
    if (clear_it)
        clear(t.host, static_cast<ZV_U32>(size));
    return ZV_OK;
}

} // namespace zvi::serial
