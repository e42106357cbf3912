// libFuzzer entry: a received OAM cell's descriptor as the chip left it,
// through the receive hook of the OAM receive path, which names the channel
// the cell came on by the descriptor's low sixteen bits. The chip of the IMA
// targets (ATM on four TDM lines) serves; each input is a run of descriptor
// word pairs. Whatever the words, the hook reads no channel record beyond
// the chip's receive channels: it answers with the tag of the record the
// index names when there is one, and refuses the cell otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/host_io/zvi_bd.h"
#include "core/zvi_channel.h"
#include "core/zvi_registry_slots.h"
#include "ima_fuzz_chip.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "zdrv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!ima_fuzz::chip().ok)
        std::abort(); /* the simulated chip always comes up */
    const ZVI_channel_block *rx = zvi::ChipContext::of(0).find<zvi::slot::RxChannels>();
    if (!rx || !rx->slots)
        std::abort(); /* the committed chip has its receive channels */
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        ZVI_bd_pair pair{};
        for (int i = 0; i < 4; i++) {
            pair.control = pair.control << 8 | data[at + i];
            pair.protocol = pair.protocol << 8 | data[at + 4 + i];
        }
        ZV_data_segment segment{};
        segment.info = 0xDEADBEEFu;
        const ZV_status s = ZVI_RxBdReportAal0OAM(&pair, &segment, 0);
        const ZV_U32 index = rx->group[0].base + (pair.control & 0xFFFFu);
        if (index < rx->count) {
            if (s != ZV_OK || segment.info != rx->slots[index].tag)
                std::abort();
        } else if (s == ZV_OK) {
            std::abort(); /* a cell on a channel the chip does not have */
        }
    }
    return 0;
}
