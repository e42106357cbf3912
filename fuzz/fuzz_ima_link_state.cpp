// libFuzzer entry: the IMA link state words as the engine leaves them, read
// by the link and group queries. The chip of the IMA tick target (two
// started groups of two links); each input overwrites every engine word of
// the four link blocks (identities, far-end words, state and control words,
// SCCI, ICP cell and counters) and the groups' valid-link and far-end
// status words, then every link's state, statistics and ICP cell and both
// groups' state are read. Whatever the words, each query of a link in a
// group answers, with states that are the engine's codes or the far end's
// (0-8), details of four bits and indicators of 0-2; nothing is read
// outside the blocks (the sanitizer sees it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/zvi_registry_slots.h"
#include "ima_fuzz_chip.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "zdrv.h"
#include "zvl_access.h"

namespace {

/* Offsets of the link block words the engine writes (the driver's own
   words, set when a link is added, stay). */
constexpr ZV_U32 kLinkWords[] = {24, 28, 32, 40, 44, 48, 52, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112,
                                 116, 120, 124, 128, 136, 144, 148, 152, 156, 160, 164, 176, 180, 192};
constexpr ZV_U32 kGroupWords[] = {52, 84, 88, 180, 184, 196, 560, 568, 572};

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
    ima_fuzz::Chip &c = ima_fuzz::chip();
    if (!c.ok)
        std::abort(); /* the simulated chip always comes up */
    ZVI_ima_system *s = zvi::find<zvi::slot::Ima>(0);
    Words in{data, size};
    for (ZV_U32 n = 0; n < 4; n++)
        for (ZV_U32 off : kLinkWords)
            zvl_be_store32(ZVI_ImaLinkBlock(s, n) + off, in.next());
    for (ZV_U32 g = 0; g < 2; g++)
        for (ZV_U32 off : kGroupWords)
            zvl_be_store32(ZVI_ImaGroupBlock(s, g) + off, in.next());

    for (ZV_U32 n = 0; n < 4; n++) {
        const ZV_handle link = 0x54400000u | n;
        ZV_ima_link_state_info info{};
        if (ZV_ImaLinkState(link, &info) != ZV_OK)
            std::abort(); /* a link in a started group always answers */
        if (info.rx_state > 8 || info.tx_state > 8 || info.rx_detail > 15 || info.tx_detail > 15)
            std::abort();
        if (info.alarm_indicator > 2 || info.failure_indicator > 2)
            std::abort();
        ZV_ima_link_statistics st{};
        if (ZV_ImaLinkStatistics(link, &st) != ZV_OK)
            std::abort();
        ZV_ima_icp_cell cell{};
        (void)ZV_ImaLinkIcp(link, &cell);
        ZV_U32 count = 0;
        (void)ZV_ImaLinkDsSearch(link, in.next(), &count);
    }
    for (ZV_U32 g = 0; g < 2; g++) {
        ZV_handle group = 0;
        if (ZV_ImaGroupHandle(ima_fuzz::kSystem, g, &group) != ZV_OK)
            std::abort();
        ZV_ima_group_state_info state{};
        (void)ZV_ImaGroupState(group, &state);
        ZV_ima_icp_cell rx{}, tx{};
        (void)ZV_ImaGroupIcp(group, &rx, &tx, in.next() % 3);
    }
    return 0;
}
