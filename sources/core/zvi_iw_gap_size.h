/*
 * The interworking gap sizes (resource entry 70): installed by the
 * interworking core at system init, read by the pools, whose interworking
 * buffers follow the alignment and data-offset limit the firmware expects.
 */
#ifndef ZVI_IW_GAP_SIZE_H
#define ZVI_IW_GAP_SIZE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_iw_gap_size {
    ZV_U16 alignment;       /* interworking buffer alignment */
    ZV_U16 second;          /* 32 */
    ZV_U16 max_data_offset; /* largest interworking buffer data offset */
} ZVI_iw_gap_size;

#ifdef __cplusplus
}
#endif

#endif
