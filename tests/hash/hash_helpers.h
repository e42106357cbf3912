// Rules and keys for the hash-table tests.
#ifndef HASH_HELPERS_H
#define HASH_HELPERS_H

#include <cstdint>
#include <functional>
#include <vector>

#include "hash/hash_oracle.h"
#include "zdrv_iw.h"

namespace hashtest {

/* A forwarding rule for a 48-bit MAC (most significant byte first). */
inline ZV_l2_forward rule(std::uint64_t mac, ZV_U16 vlan, ZV_U16 tag, ZV_U8 forward_type = ZV_L2_FORWARD_DIRECT,
                          ZV_U32 aggregation = 0)
{
    ZV_l2_forward r{};
    for (int i = 0; i < 6; i++)
        r.mac[i] = static_cast<ZV_U8>(mac >> (40 - 8 * i));
    r.vlan = vlan;
    r.bport_tag = tag;
    r.forward_type = forward_type;
    r.aggregation = aggregation;
    return r;
}

inline oracle::Key key_of(const ZV_l2_forward &r, ZV_U16 vlan_field)
{
    return oracle::mac_key(r.mac, vlan_field);
}

inline oracle::Key key_of(const ZV_l2_forward &r) { return key_of(r, r.vlan & 0xFFF); }

/* `count` MACs (in a VLAN) whose keys satisfy `want` given those already
   chosen, searched from `start` upwards. */
inline std::vector<std::uint64_t> pick_macs(const oracle::Table &t, ZV_U16 vlan, int count,
                                            const std::function<bool(const std::vector<oracle::Key> &,
                                                                     const oracle::Key &)> &want,
                                            std::uint64_t start = 0x020000000000ull)
{
    std::vector<std::uint64_t> macs;
    std::vector<oracle::Key> keys;
    for (std::uint64_t m = start; static_cast<int>(macs.size()) < count && m < start + 10000000; m++) {
        const oracle::Key k = key_of(rule(m, vlan, 0));
        if (want(keys, k)) {
            macs.push_back(m);
            keys.push_back(k);
        }
    }
    (void)t;
    return macs;
}

} // namespace hashtest

#endif
