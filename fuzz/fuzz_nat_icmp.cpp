// libFuzzer entry: ICMP frames handed to the host by the firmware. The input
// is a 16-bit data size, the 20-byte analysis prefix and the frame's bytes
// (as many as the size asks for and the input has). The frame lies in a
// buffer of exactly prefix + size bytes, so a read or write outside the data
// unit is caught; a refused translation must leave the frame unchanged, an
// accepted one changes only the header fields it translates. The NAT state is
// one system's: an ICMP ring of two records and one translated UDP session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "iw/nat/zvi_iw_nat.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

struct Nat {
    bool ok = false;
    ZVI_iw_nat_system e{};
    ZVI_nat_session icmp[2]{};
    ZVI_nat_session session[1]{};
    ZVI_nat_binding binding{};

    Nat()
    {
        zsim::install_and_reset();
        if (ZV_DriverInit() != ZV_OK)
            return;
        e.hash = ZVI_IwNatHashCreate(0);
        if (!e.hash)
            return;
        for (ZV_U32 i = 0; i < 2; i++) {
            icmp[i].icmp_address = 0x0A000001u;
            icmp[i].icmp_id = i;
        }
        e.icmp = ZVI_nat_icmp_ring{1, 2, 0, icmp};
        binding = ZVI_nat_binding{0, -1, 0x0A000001u, 0, 1, 0};
        ZVI_nat_session &s = session[0];
        s.state = ZVI_NAT_SESSION_ACTIVE;
        s.inside_ip = 0xC0A80105u;
        s.remote_ip = 0x08080808u;
        s.inside_port = 5000;
        s.remote_port = 53;
        s.protocol = 17;
        s.binding = &binding;
        e.sessions = ZVI_nat_session_pool{1, -1, -1, 1, session, 0};
        ZV_U8 key[ZVI_NAT_KEY_BYTES];
        ZVI_IwNatKey(key, 0x0A000001u, 0x08080808u, 5000u << 16 | 53u, 17);
        ZV_U32 outcome = 0;
        ok = ZVI_IwNatHashInsert(e.hash, key, ZVI_NAT_REF_SESSION, &outcome) == ZV_OK;
    }
};

Nat &nat()
{
    static Nat n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Nat &n = nat();
    if (!n.ok)
        std::abort();
    if (size < 2 + ZVI_NAT_PREFIX_BYTES)
        return 0;
    std::size_t frame_size = std::size_t{data[0]} << 8 | data[1];
    const std::size_t have = size - 2 - ZVI_NAT_PREFIX_BYTES;
    if (frame_size > have)
        frame_size = have;
    /* exactly the prefix and the frame: nothing around them to touch */
    std::vector<ZV_U8> buffer(data + 2, data + 2 + ZVI_NAT_PREFIX_BYTES + frame_size);
    const std::vector<ZV_U8> before = buffer;
    ZV_data_segment seg{};
    seg.data = buffer.data();
    seg.displacement = ZVI_NAT_PREFIX_BYTES;
    seg.size = static_cast<ZV_U16>(frame_size);
    ZV_data_unit du{};
    du.segment = &seg;
    du.size = seg.size;
    const ZV_status s = ZVI_IwNatIcmpDataUnitProcess(&n.e, &du);
    if (ZV_ERROR_P(s)) {
        if (buffer != before || du.control != 0)
            std::abort();
        return 0;
    }
    /* only the IP addresses and the ICMP header's fields may change */
    const std::size_t header = before[15];
    for (std::size_t k = ZVI_NAT_PREFIX_BYTES; k < buffer.size(); k++) {
        const std::size_t at = k - ZVI_NAT_PREFIX_BYTES;
        const bool address = at >= 12 && at < 20;
        const bool icmp = at >= header + 2 && at < header + 6;
        const bool embedded = (at >= header + 20 && at < header + 24) || (at >= header + 28 && at < header + 30);
        if (buffer[k] != before[k] && !address && !icmp && !embedded)
            std::abort();
    }
    return 0;
}
