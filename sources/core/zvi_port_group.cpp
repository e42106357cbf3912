/*
 * The port-limit and port-group arrays; see zvi_port_group.h.
 */
#define ZVI_SOURCE "../sources/core/zvi_port_group"
#include "core/zvi_status.h"

#include "core/system/zvi_sys_init.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"

namespace {

// Maps each limit holder to its port group for the ATM, packet and transparent families, and
// installs the chip's port-group and port-limit arrays. The three tables are indexed by holder
// number, so their rows line up with the port-limit array. N marks a holder with no group in that
// family; its value 32767 lies far beyond the 24 group records, so test for it before indexing.
constexpr ZV_U16 N = ZVI_PORT_GROUP_NONE;

} // namespace

extern "C" {

/* Holders 0-35, 40, 45 and 46: group 0. */
const ZV_U16 ZVI_pg_atm[ZVI_PORT_LIMIT_HOLDERS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 0-23 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, N, N, N, N, 0, N, N, N, N, 0, 0,    /* 24-46 */
};

/* UPI ports 0-3: groups 5-8; TDI 4-19 and holder 39: 9; Ethernet 20-37: 10;
   the host port 38: 17; holders 43, 45 and 46: 14, 16 and 0. */
const ZV_U16 ZVI_pg_pkt[ZVI_PORT_LIMIT_HOLDERS] = {
    5,  6,  7,  8,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  /* 0-19 */
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,         /* 20-37 */
    17, 9,  N,  N,  N,  14, N,  16, 0,                                             /* 38-46 */
};

/* TDI ports 4-19: group 22; holders 45 and 46: group 0. */
const ZV_U16 ZVI_pg_trans[ZVI_PORT_LIMIT_HOLDERS] = {
    N,  N,  N,  N,  22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, /* 0-19 */
    N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,         /* 20-37 */
    N,  N,  N,  N,  N,  N,  N,  0,  0,                                             /* 38-46 */
};

ZV_status ZVI_SysPortGroupInit(ZV_U32 chip)
{
    // One install covers all 24 records, so group g is found by plain indexing.
    if (!ZVI_SysRecordInstall(chip, ZVI_RES_PORT_GROUP, ZVI_PORT_GROUPS * sizeof(ZVI_port_group)))
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    return ZV_OK;
}

ZV_status ZVI_SysPortLimitInit(ZV_U32 chip)
{
    if (!ZVI_SysRecordInstall(chip, ZVI_RES_PORT_LIMIT, ZVI_PORT_LIMIT_HOLDERS * sizeof(ZVI_port_limit)))
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    return ZV_OK;
}

} // extern "C"

// The 26 words of 2 bytes leave no padding, so holder i starts at byte 52 x i: holder 38 at byte
// 1976.
static_assert(sizeof(ZVI_port_limit) == 52, "26 limit words");
