/*
 * The forwarding-table display: every entry of the bridging system's
 * forwarding hash, one line each through the rule callback.
 */
#include <cstdio>

#include "zdrv_iw_bridging.h"
#include "zve_app.h"

void ZVE_ShowForwardingRules()
{
    std::puts("\n\nForwarding Rule Entries:");
    std::puts("------------------------------------");
    std::puts("MAC\t\tVLAN\tBPORT\tFLOW\t\tAGING\tSTATIC\tDENY SA\tPROCESS\tUNK MODE");
    ZV_l2_forward rule{};
    terminate_on_error(ZV_IwForwardingRuleFindAll(iw_sys, &rule, 0), "ZV_IwForwardingRuleFindAll()");
}
