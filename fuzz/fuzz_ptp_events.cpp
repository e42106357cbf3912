// libFuzzer entry: the timestamp entries the chip returns with a PTP frame,
// through the data-return adjust host receive calls for a frame whose
// descriptor carries the PTP flag. One committed chip is brought up once
// with the PTP module (an external timestamp logic, 16 ports); each input
// picks the logic the module reads by (the chip's own or the external one),
// the offsets of the port entries, the descriptor's flags, a receive
// descriptor's words and a returned frame with its sizes. Whatever the
// words, the adjust reads nothing outside the descriptor and the frame's
// first buffer (each an exactly sized block: the sanitizer sees any access
// past it), names only a port below the module's count, and keeps the
// nanoseconds of a timestamp read within a second below a second.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "fuzz_driver_up.h"
#include "iw/ptp/zvi_ptp.h"
#include "zdrv.h"
#include "zdrv_host_rx.h"
#include "zdrv_ptp.h"
#include "zsim.h"

namespace {

constexpr ZV_U32 kPorts = 16;
constexpr ZV_U32 kTimestampBytes = 10;
constexpr ZV_U32 kLoopback = 1u << 27;

struct Chip : zdrv_fuzz::DriverUp {
    bool ok = false;

    Chip()
    {
        if (!start())
            return;
        ZV_context ctx = context();
        if (ZV_SysInit(0, &ctx) != ZV_OK || ZV_SysCommit() != ZV_OK)
            return;
        /* The firmware image offers the module's feature; the chip has no timestamp logic of its own. */
        auto c = zvi::ChipContext::of(0);
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = c.find<zvi::slot::Zelhive>(g); r && r->feature_bitmap)
                r->feature_bitmap[ZVI_PTP_FEATURE / 32] |= 1u << (ZVI_PTP_FEATURE % 32);
        if (ZVI_CapabilitySet(0, ZVI_CAP_PTP, 0) != ZV_OK)
            return;
        ZV_ptp_system s{kPorts, {0x10000000, 0x100, 0x40, 4, 1, ZV_PTP_NON_CONSEC_MULTIPLE_READS, 2}};
        ok = ZVI_PtpModuleInit(0, &s) == ZV_OK && ZVI_PtpCommit(0) == ZV_OK && ZVI_PtpModuleGet(0) &&
             ZVI_PtpModuleGet(0)->port_count == kPorts;
    }
};

Chip &chip()
{
    static Chip c;
    return c;
}

using zdrv_fuzz::Input;

ZV_U32 be32(const ZV_U8 *p) { return ZV_U32{p[0]} << 24 | ZV_U32{p[1]} << 16 | ZV_U32{p[2]} << 8 | p[3]; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!chip().ok)
        std::abort(); /* the simulated chip always comes up */
    ZVI_ptp_module &m = *ZVI_PtpModuleGet(0);
    Input in{data, size};

    /* The logic the chip has (the module reads it from its own record), and
       the offsets port creates would have stored (each within a second). */
    const ZV_U8 mode = in.byte();
    m.internal = mode & 1;
    for (ZV_U32 p = 0; p < kPorts; p++) {
        m.ports[p].config.tx_offset = static_cast<ZV_S32>(in.word() % 1999999999u) - 999999999;
        m.ports[p].config.rx_offset = static_cast<ZV_S32>(in.word() % 1999999999u) - 999999999;
    }
    const ZV_U32 flags = in.word() | (mode & 2 ? kLoopback : 0);

    /* A receive descriptor of 32 bytes, exactly. */
    std::vector<ZV_U8> descriptor(32);
    for (ZV_U8 &b : descriptor)
        b = in.byte();
    /* The returned frame's first buffer, exactly as long as the input's rest (at least one byte). */
    const ZV_U16 du_size = static_cast<ZV_U16>(in.byte() << 8 | in.byte());
    std::vector<ZV_U8> frame(std::max<std::size_t>(in.left(), 1));
    std::memcpy(frame.data(), data + in.at, in.left());

    ZV_data_segment segment{};
    segment.data = frame.data();
    segment.size = static_cast<ZV_U16>(std::min<std::size_t>(frame.size(), 0xFFFF));
    ZV_data_unit du{};
    du.segment = &segment;
    du.segments = 1;
    du.used = 1;
    du.size = du_size;
    ZV_ptp_data_return ts{};
    ZV_iw_data_return info{};
    info.ptp = &ts;

    const uintptr_t header = (mode & 4) ? 0 : reinterpret_cast<uintptr_t>(descriptor.data());
    const ZV_status s = ZVI_PtpDataReturnAdjust(0, &info, header, &du, 0, flags);
    if (s != ZV_OK)
        return 0;
    const bool loopback = header == 0 || (flags & kLoopback);
    if (ts.kind != (loopback ? ZV_PTP_RETURN_LOOPBACK : ZV_PTP_RETURN_RECEIVED))
        std::abort();
    if (((ts.port >> 8) & 0xFFu) >= kPorts)
        std::abort(); /* a port the module does not have */
    /* The nanoseconds the chip wrote, as the adjust reads them. */
    ZV_U32 ns = 0;
    if (loopback) {
        const ZV_U32 o = m.internal ? (flags >> 16) & 0xFF : du.size - kTimestampBytes;
        if (o + kTimestampBytes > du.size || o + kTimestampBytes > segment.size)
            std::abort(); /* a timestamp read past the frame */
        ns = be32(frame.data() + o + 6);
    } else {
        const ZV_U32 w20 = be32(descriptor.data() + 20), w24 = be32(descriptor.data() + 24);
        ns = m.internal ? (w20 & 0xFFFFu) << 16 | w24 >> 16 : w24;
    }
    if (ns < ZV_PTP_NS_PER_SECOND && ts.nanoseconds >= ZV_PTP_NS_PER_SECOND)
        std::abort(); /* the offset correction left more than a second of nanoseconds */
    return 0;
}
