// libFuzzer entry: the words the firmware writes while bridging traffic
// flows, whatever their values. A committed chip holds a bridging system
// with a learning ring of 8 entries and a forwarding hash of 32 buckets
// holding 64 entries, some of them chained. The input is a list of
// writes, seven bytes each: a byte picks the memory (even: the learning
// ring's entries, odd: the forwarding hash's buckets and the entries their
// links reach), two bytes a word in it, and four bytes are the word. Then
// the host reads what the firmware left: the learning service and the rule
// search, and, when bit 1 of the input's first byte is set, an aging pass. The
// service and the search answer OK, or ZV_ERR_ZDRV for a word that names no
// memory of its walk or repeats a step; the aging pass may also answer the
// refusal of a removal it makes. No call reads or writes outside the chip's
// memory, the registry lock is free after each, and the words are put back
// before the next input. The entries are static, so a pass over the quiet
// table removes nothing; a pass over broken words may, and the chip is
// brought up anew after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/hash/zvi_hash_table.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "fuzz_driver_up.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_fdb.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kRing = 8;

void on_rule(const ZV_l2_forward *) {}

struct Chip {
    bool ok = false;
    ZV_handle system = 0;
    zdrv_fuzz::BridgeUp bridge;
    std::vector<uintptr_t> words; /* host addresses of the words the firmware may write */
    std::vector<ZV_U32> kept;     /* their values on a quiet chip */
    std::size_t ring_words = 0;   /* the first ring_words are the ring's */

    Chip()
    {
        bridge.iw.max_bridging_systems = 1;
        ZV_iw_sys_bridging s{};
        s.max_flows = 16;
        s.fdb_hash_size = 0;
        s.member_set_hash_size = 0;
        s.gap_size = 64;
        s.max_bridge_ports = 2;
        s.learning = 1;
        s.learning_queue_size = kRing;
        s.learning_int_rate = 1;
        if (!bridge.start(2, s))
            return;
        system = bridge.system;
        /* Entries enough that some buckets chain. */
        for (ZV_U32 m = 0; m < 64; m++) {
            ZV_l2_forward r{};
            r.mac[0] = 0x02;
            r.mac[4] = static_cast<ZV_U8>(m >> 8);
            r.mac[5] = static_cast<ZV_U8>(m);
            r.vlan = 1;
            r.bport_tag = 1;
            r.forward_type = ZV_L2_FORWARD_DIRECT;
            r.static_flag = 1;
            if (ZV_IwMacAddressInsert(system, &r) != ZV_OK)
                return;
        }
        if (ZV_ControlRegister(ZV_CALLBACK_FORWARDING_RULE, reinterpret_cast<ZV_callback>(on_rule)) != ZV_OK)
            return;
        const ZVI_iw_bridging *b = ZVI_RegistryIwBridging(0, zvi::handle_index(system));
        if (!b || !b->learning_ring || !b->fdb_hash)
            return;
        /* The ring, entry by entry along its links (as laid out, before any traffic). */
        uintptr_t e = b->learning_ring;
        for (ZV_U32 i = 0; i < kRing; i++) {
            for (ZV_U32 w = 0; w < ZVI_IW_LEARNING_ENTRY / 4; w++)
                words.push_back(e + 4 * w);
            e = ZVI_get_host_from_zelbus(0, ZVI_IW_LEARNING_VBUS, zvl_be_load32(e) & 0xFFFFFFF0u);
            if (!e)
                return;
        }
        ring_words = words.size();
        /* The buckets, and every entry their chains reach. */
        const uintptr_t table = ZVI_get_host_from_zelbus(0, ZVI_HASH_VBUS, b->fdb_hash & ZVI_HASH_LINK_ADDRESS);
        if (!table)
            return;
        const ZV_U32 buckets = ZVI_HashEntriesGet(b->fdb_size_code);
        for (ZV_U32 k = 0; k < buckets; k++) {
            uintptr_t at = table + k * ZVI_HASH_ENTRY_SIZE;
            for (ZV_U32 step = 0; at && step < 64; step++) {
                for (ZV_U32 w = 0; w < ZVI_HASH_ENTRY_SIZE / 4; w++)
                    words.push_back(at + 4 * w);
                const ZV_U32 next = zvl_be_load32(at) & ZVI_HASH_LINK_ADDRESS;
                at = next ? ZVI_get_host_from_zelbus(0, ZVI_HASH_VBUS, next) : 0;
            }
        }
        for (uintptr_t w : words)
            kept.push_back(zvl_be_load32(w));
        ok = words.size() > ring_words;
    }
};

std::unique_ptr<Chip> g_chip;

Chip &chip()
{
    if (!g_chip)
        g_chip = std::make_unique<Chip>();
    return *g_chip;
}

/* A new chip for the next input: the driver released, the simulated chip reset. */
void chip_anew()
{
    if (ZV_DriverRelease() != ZV_OK)
        std::abort();
    g_chip.reset();
}

void check(const char *call, ZV_status s, bool any_status = false)
{
    if (!any_status && s != ZV_OK && s != ZV_STATUS_OF(ZV_ERR_ZDRV)) {
        std::fprintf(stderr, "%s answered 0x%08x\n", call, static_cast<unsigned>(s));
        std::abort();
    }
    if (!zdrv_fuzz::registry_lock_free()) {
        std::fprintf(stderr, "%s kept the registry lock\n", call);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Chip &c = chip();
    if (!c.ok)
        std::abort(); /* the simulated chip always comes up */
    zdrv_fuzz::Input in{data, size};
    const std::size_t hash_words = c.words.size() - c.ring_words;
    while (in.left() >= 7) {
        const ZV_U8 pick = in.byte();
        const std::size_t index = std::size_t{in.byte()} << 8 | in.byte();
        const ZV_U32 value = in.word();
        const std::size_t at = (pick & 1) ? c.ring_words + index % hash_words : index % c.ring_words;
        zvl_be_store32(c.words[at], value);
    }
    ZV_l2_forward out[kRing + 1];
    ZV_U32 count = 0;
    check("ZV_IwLearningQueueService", ZV_IwLearningQueueService(c.system, out, kRing, &count));
    if (count > kRing)
        std::abort();
    const ZV_l2_forward any{};
    check("ZV_IwForwardingRuleFindAll", ZV_IwForwardingRuleFindAll(c.system, &any, 0));
    const bool aging = size > 0 && (data[0] & 2);
    if (aging)
        check("ZV_IwAgingUpdate", ZV_IwAgingUpdate(c.system), true);
    /* A quiet chip again for the next input; the read position stays where the service left it, on a ring
       whose entries are all empty. */
    for (std::size_t i = 0; i < c.words.size(); i++)
        zvl_be_store32(c.words[i], c.kept[i]);
    if (aging)
        chip_anew();
    return 0;
}
