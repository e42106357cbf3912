// The circuit-emulation set-up the tests share: the adaptive type A
// clock-recovery parameters a PSN2TDM master is given, the two CESoP
// aggregations of a PWE3 channel pair and the transmit binding, so the
// road, the clock-recovery tests and the life-cycle rows make them alike.
#ifndef ZDRV_TEST_CES_SETUP_H
#define ZDRV_TEST_CES_SETUP_H

#include "zdrv.h"

namespace zdrv_test {

/* Adaptive type A parameters of interface `id`, a master unless `master` is 0. */
inline ZV_clock_rec_params adaptive_clock_rec(ZV_U16 id, ZV_U32 master = 1)
{
    ZV_clock_rec_params p{};
    p.op_mode = ZV_CLOCK_REC_ADAPTIVE_TYPE_A;
    p.master = master;
    p.interface_id = id;
    p.interrupt_queue = 2;
    p.statistics_enable = 1;
    p.direct_factor = 5;
    p.integration_factor = 9;
    p.phase_error_threshold = 0x1234;
    p.freq_error_period = 64;
    p.allowed_dummy_packets = 1024;
    p.divisor_update_period = 16;
    p.holdover_counter_limit = 256;
    p.average_divisor_factor = 3;
    p.pm_threshold = 4;
    p.max_pm_threshold = 20;
    p.pm_error_threshold = 7;
    return p;
}

/* A PSN2TDM aggregation onto PWE3 transmit channel `tx`, the clock-recovery
   master `master` (which must outlive the create), its timestamps at gap
   offset 64. */
inline ZV_iw_agg_cesop cesop_master_psn2tdm(ZV_U32 tag, ZV_handle tx, ZV_U16 payload_size,
                                            ZV_clock_rec_params *master)
{
    ZV_iw_agg_cesop r{};
    r.tag = tag;
    r.txfunc = tx;
    r.interruptqueue = 2;
    r.mtu = 1536;
    r.cw_mode = 1;
    r.payload_size = payload_size;
    r.rtp_header = 1;
    r.rtp_header_offset = 40;
    r.timestamp_mode = 1;
    r.ts_const = 0x123;
    r.clock_rec_params = master;
    r.ts_offset_in_gap = 64;
    return r;
}

/* A TDM2PSN aggregation sending on `txfunc`, a prefix of 20 bytes counting
   up from `first`. */
inline ZV_iw_agg_cesop cesop_tdm2psn(ZV_U32 tag, ZV_handle txfunc, ZV_U8 first)
{
    ZV_iw_agg_cesop r{};
    r.tag = tag;
    r.txfunc = txfunc;
    r.mtu = 1536;
    r.prefix_length = 20;
    for (ZV_U32 k = 0; k < sizeof r.prefix; k++)
        r.prefix[k] = static_cast<ZV_U8>(first + k);
    return r;
}

/* The transmit binding of a PWE3 channel. */
inline ZV_iw_tx_binding_cesop cesop_tx_binding()
{
    ZV_iw_tx_binding_cesop t{};
    t.tx_start_threshold = 4;
    t.switchover_threshold = 9;
    t.jitter_max_threshold = 6;
    t.lops_mode = 1;
    t.in_sync_threshold = 3;
    t.out_of_sync_threshold = 5;
    return t;
}

} // namespace zdrv_test

#endif
