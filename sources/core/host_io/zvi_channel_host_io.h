/*
 * What a channel record keeps for host I/O (the record's `host_io` member):
 * the ring word, and the state of the receive paths that walk descriptor
 * chains instead of a ring (direct Frame Relay receive, interworking host
 * channels), and the channel's family as the host I/O paths last resolved
 * it. The channel's creator fills the fields of its kind; the receive
 * paths (core/host_io/zvi_host_receive.h) keep them up to date.
 */
#ifndef ZVI_CHANNEL_HOST_IO_H
#define ZVI_CHANNEL_HOST_IO_H

#include <stdint.h>

#include "zdrv_host_rx.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_npool;
struct ZVI_channel_family;

typedef struct ZVI_channel_host_io {
    /* The ring word: a receive channel's ring record (ZVI_host_rx_ring, or
       the CID group's), or, for direct Frame Relay and interworking host
       channels, the host address of the current anchor descriptor; 0: none. */
    uintptr_t ring;

    /* Direct Frame Relay receive (data-unit type 11). */
    ZV_U32 fr_fifo;                /* ZMM FIFO the descriptors go back to (not multilink) */
    ZV_U32 fr_count;               /* descriptors counted of the frame being taken (0 between frames) */
    uintptr_t fr_previous_anchor;  /* host address; equals `ring` between calls */
    ZV_handle fr_chip_handle;      /* its chip bits name the chip that holds the descriptors */
    ZV_U32 fr_counter;             /* bus address of the channel's count of waiting frames */
    ZV_U8 fr_counter_vbus;         /* the virtual bus of that count; 0: virtual bus 14 */
    struct ZVI_npool *fr_refill;   /* where fresh buffers come from */
    ZV_handle fr_segment_pool;     /* pool handle given to the segments */

    /* Interworking host channel (Tx channel of type 26); what it reports
       is chosen by the record's host_termination. */
    ZV_U8 iw_continuation;         /* frames still to come with the saved information */
    ZV_U32 iw_saved_flow;          /* the flow aggregation of the frame that began the continuation */
    ZV_iw_data_return iw_saved;    /* and what it reported */

    /* The channel's family, resolved when the channel is created and again
       only after the module table changes (or for a handle of another
       channel type), so that a send or a receive reaches the channel's own
       sender or receiver without a table look-up. */
    const struct ZVI_channel_family *family;
    ZV_U32 family_generation;      /* the ZVI_ModuleGeneration() it holds for; 0: not resolved */
    ZV_U32 family_type;            /* the channel type it was resolved for */
} ZVI_channel_host_io;

#ifdef __cplusplus
}
#endif

#endif
