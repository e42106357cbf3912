/*
 * The forwarding-table display, while the walk of the forwarding hash is not
 * part of this build: it prints its heading lines and then meets the
 * refusal the missing call would give.
 */
#include <cstdio>

#include "zve_app.h"

void ZVE_ShowForwardingRules()
{
    std::puts("\n\nForwarding Rule Entries:");
    std::puts("------------------------------------");
    std::puts("MAC\t\tVLAN\tBPORT\tFLOW\t\tAGING\tSTATIC\tDENY SA\tPROCESS\tUNK MODE");
    terminate_on_error(ZV_STATUS_OF(ZV_ERR_UNIMPLEMENTED), "ZV_IwForwardingRuleFindAll()");
}
