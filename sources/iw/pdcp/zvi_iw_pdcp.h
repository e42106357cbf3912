/*
 * PDCP: the chip's PDCP module record (resource entry 97, zvi::slot::Pdcp;
 * absent until ZV_PdcpSystemCreate has run on the chip).
 *
 * Thirteen fields in this order; the fields that hold host addresses are
 * uintptr_t. The module hands the two queue-node handles to the firmware
 * global block (commit.dps_global).
 */
#ifndef ZVI_IW_PDCP_H
#define ZVI_IW_PDCP_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_pdcp_record {
    uintptr_t list_header;      /* host address of the handover-list header */
    uintptr_t buffer_head;      /* host address of the first free handover buffer */
    ZV_U32 release_head;        /* flow-aggregation index at the head of the release chain */
    uintptr_t vbus15_host_base; /* host address of offset 0 of virtual bus 15 */
    ZV_U32 buffer_count;        /* handover buffers */
    ZV_handle qnode;            /* the queue node backing PDCP host traffic (configuration word 2) */
    ZV_handle qnode2;           /* the second queue node (configuration word 1) */
    ZV_U32 state_table;         /* chip address of the PDCP state table */
    uintptr_t state_table_host;
    ZV_U32 index_table;         /* chip address of the PDCP index table */
    uintptr_t index_table_host;
    ZV_U32 bitmap;              /* chip address of the aggregation bitmap */
    uintptr_t bitmap_host;
} ZVI_pdcp_record;

#ifdef __cplusplus
}
#endif

#endif
