/*
 * The PDCP module's row of the module table: the PDCP system's handover
 * lists at commit (alloc.pdcp_fbps) and its queue nodes in the firmware
 * global block (commit.dps_global), the GTP/PDCP statistics groups' chip
 * table (commit.iw_gtp_pdcp_stats) and membership services, the aggregation
 * types 25 and 26 with their statistics types 10 and 11, the delete of a
 * PDCP aggregation, and host commands 13 and 15; and IP fragmentation and
 * reassembly: the context FIFOs (alloc.ip_defrag_fifo), the group and hash
 * tables (commit.iw_ip_frag), the binding's WRED index of a group.
 */
#ifndef ZVI_PDCP_MODULE_H
#define ZVI_PDCP_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_PdcpModule;

#ifdef __cplusplus
}
#endif

#endif
