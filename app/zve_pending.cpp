/*
 * The bridge-port statistics and forwarding-table displays, while the calls
 * they read through are not part of this build: each prints its heading
 * lines and then meets the refusal the missing call would give.
 */
#include <cstdio>

#include "zve_app.h"

void ZVE_DisplayIWPortStats(ZV_handle)
{
    std::puts("\nIW Port Statistics of Port ");
    std::puts("==========================================================");
    ZVE_TerminateOnErrorL(ZV_STATUS_OF(ZV_ERR_UNIMPLEMENTED), "ZV_IwPortStatistics()");
}

void ZVE_ShowForwardingRules()
{
    std::puts("\n\nForwarding Rule Entries:");
    std::puts("------------------------------------");
    std::puts("MAC\t\tVLAN\tBPORT\tFLOW\t\tAGING\tSTATIC\tDENY SA\tPROCESS\tUNK MODE");
    terminate_on_error(ZV_STATUS_OF(ZV_ERR_UNIMPLEMENTED), "ZV_IwForwardingRuleFindAll()");
}
