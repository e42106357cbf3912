// Maps a port identifier to its packet port group by fixed ranges and answers every configuration
// query with 0.
#define ZVI_SOURCE "../../sources/layer_2/packet/zvi_packet_sa"
#include "core/zvi_status.h"

#include "layer_2/packet/zvi_packet_sa.h"

extern "C" {

ZV_U16 ZVI_PgPkt(ZV_U32 id)
{
    // Identifiers 0-3 give groups 5-8, so 2 gives 7.
    if (id <= 3) return ZV_U16(5 + id);
    if (id <= 19) return 9;
    if (id <= 37) return 10;
    if (id == 38) return 17;
    if (id == 39) return 9;
    if (id == 43) return 14;
    if (id == 45) return 16;
    if (id == 46) return 0;
    return 32767;
}

ZV_U32 ZVI_PacketConfiguration(ZV_U32 chip, ZV_U32 group, ZV_U32 kind)
{
    (void)chip, (void)group, (void)kind;
    return 0;
}

} // extern "C"
