// libFuzzer entry: a received AAL2 CPS direct-ring entry as the chip left it.
// The input's first two bytes give the entry size (12-255 bytes) and the
// room of the receive buffer, the rest fills the entry. Whatever the header
// says, the receive hook reads nothing past the entry, writes nothing past
// the room the receive gives it (the entry's payload bounded by the buffer),
// and reports a size of 1 to 64 bytes within that room.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/host_io/zvi_bd.h"
#include "layer_2/atm/aal/zvi_aal2_bd_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t stride = std::max<std::size_t>(data[0], ZVI_BDD_CPS_HEADER + 1);
    const std::size_t buffer_bytes = std::max<std::size_t>(data[1], 1);
    /* Exactly sized blocks: the sanitizer sees any access past them. */
    std::vector<std::uint8_t> entry(stride, 0);
    std::memcpy(entry.data(), data + 2, std::min(size - 2, stride));
    std::vector<std::uint8_t> buffer(buffer_bytes);
    const std::size_t room = std::min(stride - ZVI_BDD_CPS_HEADER, buffer_bytes);
    ZV_data_segment seg{};
    seg.data = buffer.data();
    seg.size = static_cast<ZV_U16>(room);
    if (ZVI_RxBddReportCps(reinterpret_cast<uintptr_t>(entry.data()), &seg) != ZV_OK)
        std::abort();
    if (seg.size == 0 || seg.size > ZVI_BDD_CPS_MAX || seg.size > room)
        std::abort();
    if (std::memcmp(buffer.data(), entry.data() + ZVI_BDD_CPS_HEADER, seg.size) != 0)
        std::abort();
    if ((seg.info & 0xFFu) != entry[8] || (seg.info >> 8) > 0x1Fu)
        std::abort();
    return 0;
}
