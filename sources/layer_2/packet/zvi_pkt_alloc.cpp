// Answers the packet and multilink allocation calls with constants: the long-packet query returns
// 0 and each allocator returns ZV_OK. No argument is read, so null pointers and any phase value
// are accepted. The functions share no state, so this code sets no order among them.
#define ZVI_SOURCE "../sources/layer_2/packet/zvi_pkt_alloc"
#include "layer_2/packet/zvi_pkt_alloc.h"
#include "core/zvi_status.h"

ZV_U32 ZVI_10GLongPktInitialized(ZV_U32 chip)
{
    (void)chip;
    return 0;
}

ZV_status ZVI_FifoAlloc10GLongPkt(ZV_U32 chip, ZVI_memory_map *mem, ZVI_resource_table *res)
{
    (void)chip;
    (void)mem;
    (void)res;
    return ZV_OK;
}

// Both phases take the same path, so ZV_OK does not mean that a TGU was requested or programmed;
// ctx keeps the caller's value.
ZV_status ZVI_TguAlloc10GLongPkt(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem, ZVI_tgu_registry *tgu,
                                 ZV_U32 *ctx, ZV_U32 phase)
{
    (void)chip;
    (void)res;
    (void)mem;
    (void)tgu;
    (void)ctx;
    (void)phase;
    return ZV_OK;
}

ZV_status ZVI_TguAllocMch(ZV_U32 chip, ZVI_resource_table *res, ZVI_tgu_registry *tgu, ZV_U32 *ctx, ZV_U32 phase)
{
    (void)chip;
    (void)res;
    (void)tgu;
    (void)ctx;
    (void)phase;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocMch(ZV_U32 chip, ZVI_memory_map *mem)
{
    (void)chip;
    (void)mem;
    return ZV_OK;
}

// The value behind free_fifos stays unchanged.
ZV_status ZVI_FifoAllocFRHostQ(ZV_U32 chip, ZV_U32 *free_fifos)
{
    (void)chip;
    (void)free_fifos;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocMfr(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

ZV_status ZVI_TguAllocMfr(ZV_U32 chip, ZVI_resource_table *res, ZVI_tgu_registry *tgu, ZV_U32 *ctx, ZV_U32 phase)
{
    (void)chip;
    (void)res;
    (void)tgu;
    (void)ctx;
    (void)phase;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocMpRx(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem)
{
    (void)chip;
    (void)res;
    (void)mem;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocPPPMux(ZV_U32 chip, ZV_U32 *free_fifos)
{
    (void)chip;
    (void)free_fifos;
    return ZV_OK;
}
