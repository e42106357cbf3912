// libFuzzer entry: the IMA tick against whatever the engine writes. One chip
// is brought up once with two IMA groups over four TDM lines; each input is
// spread over the words the engine owns (both rings with their counters and
// indices, the group blocks' state, far-end, valid-link and ICP words, the
// link blocks' state, condition, SCCI and counter words), then the tick runs
// a few times. Whatever the words, the tick returns (no crash, no walk
// beyond the rings, no wait without end) and the groups stay in the set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ima_fuzz_chip.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "core/zvi_registry_slots.h"
#include "zdrv.h"
#include "zsim.h"
#include "zvl_access.h"

namespace {

using ima_fuzz::chip;
using ima_fuzz::Chip;
using ima_fuzz::kSystem;

/* The input as a stream of 32-bit words, 0 once it runs out. */
struct Words {
    const std::uint8_t *data;
    std::size_t size, at = 0;
    ZV_U32 next()
    {
        ZV_U32 w = 0;
        for (int i = 0; i < 4; i++)
            w = w << 8 | (at < size ? data[at++] : 0);
        return w;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Chip &c = chip();
    if (!c.ok)
        std::abort(); /* the simulated chip always comes up */
    ZVI_ima_system *s = zvi::find<zvi::slot::Ima>(0);
    Words in{data, size};
    auto put = [](uintptr_t base, ZV_U32 off, ZV_U32 v) { zvl_be_store32(base + off, v); };

    /* the rings: counters first, then up to four event entries' key words and four requests */
    put(s->common, 376, zvl_be_load32(s->common + 380) + (in.next() & 0x3F));
    for (ZV_U32 e = 0; e < 4; e++) {
        const uintptr_t entry = s->common + 384 + 1024 * ((zvl_be_load32(s->common + 380) + 1 + e) % 32);
        for (ZV_U32 w : {0u, 42u, 43u, 210u})
            put(entry, 4 * w, in.next());
    }
    put(s->common, 33152, in.next() % 200);
    for (ZV_U32 r = 0; r < 4; r++)
        for (ZV_U32 w = 0; w < 3; w++)
            put(s->common, 33160 + 16 * (in.next() % 168) + 4 * w, in.next());
    /* the group blocks */
    for (ZV_U32 g = 0; g < 2; g++) {
        const uintptr_t b = ZVI_ImaGroupBlock(s, g);
        for (ZV_U32 off : {52u, 84u, 88u, 180u, 184u, 196u, 560u, 568u, 572u})
            put(b, off, in.next());
    }
    /* the link blocks */
    for (ZV_U32 n = 0; n < 4; n++) {
        const uintptr_t l = ZVI_ImaLinkBlock(s, n);
        for (ZV_U32 off : {24u, 40u, 44u, 48u, 72u, 80u, 84u, 128u, 136u, 144u, 160u, 192u})
            put(l, off, in.next());
    }
    const ZV_ima_event tick{ZV_IMA_EVENT_TICK};
    for (ZV_U32 t = 0; t < 12; t++)
        (void)ZV_ImaEvent(kSystem, &tick);
    if (s->group_set[0] != 0xC0000000u)
        std::abort(); /* the tick never takes a group away */
    ZV_ima_group_state_info info{};
    (void)ZV_ImaGroupState(0x50400000u | 1437u, &info);
    ZV_ima_link_state_info link{};
    (void)ZV_ImaLinkState(0x54400000u | (in.next() % 4), &link);
    return 0;
}
