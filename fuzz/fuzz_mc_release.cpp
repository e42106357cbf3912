// libFuzzer entry: the words the firmware writes when it replicates a frame
// over a multicast group, as an interworking AAL5 transmit channel's queue
// holds them when the channel is deleted. The full road is up once. Each
// input makes an interworking AAL5 transmit channel on the road's ATM
// device and links behind its first descriptor a copy of a replicated frame
// (a descriptor of the interworking node's FIFO marked multicast; the word
// after it names the shared buffer, whose header names the buffer element
// and counts two copies, none released). The input is a list of writes,
// five bytes each: a byte picks one of those words (the links, the copy's
// information word, the shared-buffer word, the header's three words, the
// channel's first descriptor) and four bytes are its value. Then
// ZV_ChannelDelete walks the queue and hands the copy to the multicast
// release. The delete answers a status; the registry lock is free after
// it. A refused delete takes nothing and gives nothing back: every FIFO's
// element count is as it was, and with the words put back the delete goes
// through. A delete that went through over broken words may have given back
// what the words named: the road is brought up anew after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_slots.h"
#include "fuzz_driver_up.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "support/full_road.h"
#include "zdrv_channel.h"
#include "zsim.h"
#include "zsim_zmm.h"
#include "zvl_access.h"

namespace {

/* The words an input may write, in the order its pick byte names them. */
enum Word { kHeadLink, kCopyLink, kCopyInfo, kBuffer, kHeaderFifo, kHeaderElement, kHeaderCount, kFirst, kWords };

ZV_atm_shaping_unshaped g_unshaped{1};

struct Road {
    bool ok = false;
    zdrv_test::FullRoad road;
    ZV_U8 zmm = 0;
    ZV_U32 fifo = 0;
    uintptr_t base = 0;

    Road()
    {
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0);
        if (!road.up())
            return;
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(road.h.iw_qnode);
        if (!map || !q)
            return;
        zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
        base = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
        fifo = q->fifo;
        const ZV_error_callback silent = zdrv_fuzz::quiet;
        ok = ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, reinterpret_cast<ZV_callback>(silent)) == ZV_OK;
    }
};

/* Never destroyed at exit: the road's stand-in firmware leaves the
   simulated chip as it goes, and the chip may be gone by then. */
Road *g_road = nullptr;

Road &road()
{
    if (!g_road)
        g_road = new Road();
    return *g_road;
}

void road_anew()
{
    if (ZV_DriverRelease() != ZV_OK)
        std::abort();
    delete g_road;
    g_road = nullptr;
}

/* Every FIFO's element count of the descriptors' memory manager. */
std::vector<std::uint32_t> fifo_counts(ZV_U8 zmm)
{
    zsim::Zmm &m = zsim::Chip::instance().block<zsim::Zmm>();
    std::vector<std::uint32_t> v;
    for (unsigned f = 0; f < zsim::Zmm::kFifos; f++)
        v.push_back(m.reg(zmm, zsim::Zmm::kCounter + 4 * f));
    return v;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Road &r = road();
    if (!r.ok)
        fail("the road did not come up");
    ZV_ch_aal5 cfg{};
    cfg.vpi = 0, cfg.vci = 80;
    cfg.max_sdu = 1500;
    cfg.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
    cfg.shaping = &g_unshaped;
    cfg.hier_group = ZV_ATM_NO_HIER_GROUP;
    cfg.iw_mode = 1;
    const ZV_handle ch = ZV_ChannelCreate(0x6A, r.road.h.atm_device, r.road.h.iw_qnode, 1, ZV_CHANNEL_AAL5, &cfg);
    if (ZV_ERROR_P(ch))
        fail("no interworking AAL5 transmit channel");
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(0);
    const uintptr_t tcpt = atm->tcpt.host + zvi::handle_index(ch) * 32u;
    const ZV_U32 head = zvl_be_load32(tcpt + 16);
    /* The copy, the descriptor after it (its word 0 names the shared buffer)
       and the shared buffer's element, all of the node's FIFO. */
    ZV_U32 copy = 0, slot = 0, element = 0;
    uintptr_t copy_host = 0, slot_host = 0, element_host = 0;
    {
        /* The FIFO's order follows the puts of earlier inputs: take a few and
           keep two that lie one after the other, and a third. */
        std::vector<std::pair<ZV_U32, uintptr_t>> taken;
        for (int k = 0; k < 16; k++) {
            ZV_U32 off = 0;
            uintptr_t at = 0;
            if (ZVI_BdAllocateFromFbp(0, r.fifo, 0, 0, 1, &off, &at) != ZV_OK)
                break;
            taken.emplace_back(off, at);
        }
        for (const auto &[off, at] : taken)
            for (const auto &[next, next_at] : taken)
                if (!copy_host && next == off + 16)
                    copy = off, copy_host = at, slot = next, slot_host = next_at;
        for (const auto &[off, at] : taken)
            if (copy_host && !element_host && off != copy && off != slot)
                element = off, element_host = at;
        if (!copy_host || !element_host)
            fail("no descriptors in turn");
        for (const auto &[off, at] : taken)
            if (off != copy && off != slot && off != element && ZVI_ZmmFifoPut(0, r.zmm, r.fifo, off, at, 1) != ZV_OK)
                fail("a descriptor did not go back");
    }
    const uintptr_t header = ZVI_host_malloc(0, r.zmm, 16, 256);
    if (!header)
        fail("no shared buffer");
    using zvi::fbp::Info;
    zvi::fbp::Link::store(r.base + head, copy);
    zvi::fbp::Link::store(copy_host, 0);
    Info::store(copy_host, Info::pack(Info::busy(1), Info::multicast(1), Info::last(1), Info::fifo(r.fifo), Info::bus(r.zmm)));
    zvi::fbp::Link::store(slot_host, ZVI_get_zelbus_from_host(0, r.zmm, header));
    zvl_be_store32(header, r.fifo << 20);
    zvl_be_store32(header + 4, element);
    zvl_be_store32(header + 8, 0x00020000u); /* two copies, none released */
    zvl_be_store32(tcpt + 8, zvl_be_load32(tcpt + 8) | 1u << 16);

    const uintptr_t words[kWords] = {r.base + head, copy_host, copy_host + 4, slot_host,
                                     header,        header + 4, header + 8,   tcpt + 16};
    ZV_U32 kept[kWords];
    for (int w = 0; w < kWords; w++)
        kept[w] = zvl_be_load32(words[w]);
    zdrv_fuzz::Input in{data, size};
    bool broken = false;
    while (in.left() >= 5) {
        const ZV_U8 pick = in.byte() % kWords;
        const ZV_U32 value = in.word();
        zvl_be_store32(words[pick], value);
        broken = broken || value != kept[pick];
    }

    const std::vector<std::uint32_t> before = fifo_counts(r.zmm);
    ZV_status st = ZV_ChannelDelete(ch);
    if (!zdrv_fuzz::registry_lock_free())
        fail("ZV_ChannelDelete kept the registry lock");
    if (st != ZV_OK) {
        if (fifo_counts(r.zmm) != before)
            fail("a refused delete took or gave back descriptors");
        for (int w = 0; w < kWords; w++)
            zvl_be_store32(words[w], kept[w]);
        st = ZV_ChannelDelete(ch);
        if (st != ZV_OK) {
            std::fprintf(stderr, "with the words put back the delete answered 0x%08x\n", static_cast<unsigned>(st));
            std::abort();
        }
        broken = false;
    }
    if (broken) {
        (void)ZVI_host_free(0, r.zmm, header);
        road_anew();
        return 0;
    }
    /* A quiet release: the copy went back, the other copy keeps the buffer. */
    if (zvl_be_load32(header + 8) != 0x00020001u)
        fail("the release did not count the copy");
    if (ZVI_ZmmFifoPut(0, r.zmm, r.fifo, slot, slot_host, 1) != ZV_OK ||
        ZVI_ZmmFifoPut(0, r.zmm, r.fifo, element, element_host, 1) != ZV_OK || ZVI_host_free(0, r.zmm, header) != ZV_OK)
        fail("the set-up's descriptors did not go back");
    return 0;
}
