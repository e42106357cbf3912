/*
 * Statistics records of UPI line devices and ATM AAL5 channels, as read with
 * ZV_DeviceStatistics and ZV_ChannelStatistics. Every counter is 64 bits
 * wide, kept as two u32 halves, high half first; the reads add what the chip
 * counted since the previous read, so keep the record between reads and
 * zero it before the first.
 */
#ifndef ZDRV_LINE_STATS_H
#define ZDRV_LINE_STATS_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The serial arbiter's counters of a device, at the end of a device record. */
#define ZV_STATS_SERIAL_COUNTERS 6u

/* An ATM device on a UPI port. From rx_cells on the record holds the PHY
   statistics block that TDM and IMA device records embed as well. */
typedef struct ZV_stats_upi_atm {
    ZV_U32 rx_err_slc[2];
    ZV_U32 rx_err_parity[2];
    ZV_U32 rx_err_addr_mismatch[2];
    ZV_U32 rx_cells[2];
    ZV_U32 rx_last_unknown_addr[2];
    ZV_U32 rx_clp1_cells[2];
    ZV_U32 rx_gfc_cells[2];
    ZV_U32 tx_cells[2];
    ZV_U32 tx_clp1_cells[2];
    ZV_U32 tx_efci_cells[2];
    ZV_U32 rx_oam_cells[2];
    ZV_U32 rx_rm_cells[2];
    ZV_U32 tx_oam_cells[2];
    ZV_U32 tx_rm_cells[2];
    ZV_U32 rx_efci_cells[2];
    ZV_U32 tx_idle_cells[2];
    ZV_U32 rx_clp0_cells[2];
    ZV_U32 tx_clp0_cells[2];
    ZV_U32 rx_crc_err_cells[2];
    ZV_U32 rx_unsupported_cells[2];
    ZV_U32 ext_phy_counter_1[2];
    ZV_U32 ext_phy_counter_2[2];
    ZV_U32 ext_phy_counter_3[2];
    ZV_U32 ext_phy_counter_4[2];
    ZV_U32 qbx_phy_counter_1[2];
    ZV_U32 qbx_phy_counter_2[2];
    ZV_U32 qbx_phy_counter_3[2];
    ZV_U32 qbx_phy_counter_4[2];
    ZV_U32 qbx_phy_counter_5[2];
    ZV_U8 qbx_phy_status;
    ZV_U32 serial_stats[ZV_STATS_SERIAL_COUNTERS][2];
} ZV_stats_upi_atm;

/* A POS (HDLC) device on a UPI port. */
typedef struct ZV_stats_upi_hdlc {
    ZV_U32 rx_frames[2];
    ZV_U32 tx_frames[2];
    ZV_U32 rx_err_crc[2];
    ZV_U32 rx_err_phy[2];
    ZV_U32 rx_err_addr_mismatch[2];
    ZV_U32 rx_err_buffer_overrun[2];
    ZV_U32 rx_err_overrun[2];
    ZV_U32 rx_err_sop_eop[2];
    ZV_U32 rx_err_parity[2];
    ZV_U32 rx_err_iw_buffer_underrun[2];
    ZV_U32 rx_err_iw_mru[2];
    ZV_U32 rx_err_maxsdu[2];
    ZV_U32 rx_iw_frames[2];
    ZV_U32 rx_bytes[2];
    ZV_U32 rx_err_bytes[2];
    ZV_U32 tx_bytes[2];
    ZV_U32 rx_err_abort[2];
    ZV_U32 rx_err_iw_l2_parse[2];
    ZV_U32 serial_stats[ZV_STATS_SERIAL_COUNTERS][2];
} ZV_stats_upi_hdlc;

/* A high-speed POS device on a UPI port. */
typedef struct ZV_stats_upi_hspos {
    ZV_U32 rx_host_frames[2];
    ZV_U32 rx_iw_frames[2];
    ZV_U32 rx_err_host_full[2];
    ZV_U32 rx_err_fbp_underrun[2];
    ZV_U32 rx_err_mru[2];
    ZV_U32 rx_err_sdu[2];
    ZV_U32 rx_err_sm[2];
    ZV_U32 rx_err_parity[2];
    ZV_U32 rx_err_phy[2];
    ZV_U32 tx_frames[2];
    ZV_U32 serial_stats[ZV_STATS_SERIAL_COUNTERS][2];
} ZV_stats_upi_hspos;

/* An AAL5 receive channel. A channel counts either cells (rx_clp0_cells,
   rx_clp1_cells) or bytes (rx_bytes); the fields of the other mode are left
   as they are. err_iw_maxmru reads the same chip counter as err_maxsdu. */
typedef struct ZV_stats_aal5_rx {
    ZV_U32 rx_frames[2];
    ZV_U32 aborted_frames[2];
    ZV_U32 err_crc[2];
    ZV_U32 err_size[2];
    ZV_U32 err_underflow[2];
    ZV_U32 err_maxsdu[2];
    ZV_U32 err_iw_underrun[2];
    ZV_U32 err_iw_maxmru[2];
    ZV_U32 err_cpi[2];
    ZV_U32 clp_frames[2];
    ZV_U32 l3_iw_frames[2];
    ZV_U32 err_ras_timeout[2];
    ZV_U32 rx_clp0_cells[2];
    ZV_U32 rx_bytes[2];
    ZV_U32 rx_clp1_cells[2];
} ZV_stats_aal5_rx;

/* An AAL5 transmit channel (cells or bytes, as on receive), then the three
   16-bit chip counters of the channel's statistics entry (half-words 20, 22
   and 24). */
typedef struct ZV_stats_aal5_tx {
    ZV_U32 tx_frames[2];
    ZV_U32 tx_clp0_cells[2];
    ZV_U32 tx_clp1_cells[2];
    ZV_U32 tx_bytes[2];
    ZV_U32 tx_clp1_frames[2];
    ZV_U32 tx_counter_20[2];
    ZV_U32 tx_counter_22[2];
    ZV_U32 tx_counter_24[2];
} ZV_stats_aal5_tx;

#ifdef __cplusplus
static_assert(sizeof(ZV_stats_upi_atm) == 29 * 8 + 4 + 6 * 8, "ZV_stats_upi_atm");
static_assert(__builtin_offsetof(ZV_stats_upi_atm, rx_cells) + 136 == __builtin_offsetof(ZV_stats_upi_atm, ext_phy_counter_1),
              "the PHY block: rx_cells to ext_phy_counter_1");
static_assert(sizeof(ZV_stats_upi_hdlc) == 24 * 8, "ZV_stats_upi_hdlc");
static_assert(sizeof(ZV_stats_upi_hspos) == 16 * 8, "ZV_stats_upi_hspos");
static_assert(sizeof(ZV_stats_aal5_rx) == 120, "ZV_stats_aal5_rx");
static_assert(sizeof(ZV_stats_aal5_tx) == 64, "ZV_stats_aal5_tx");
#endif

#ifdef __cplusplus
}
#endif

#endif
