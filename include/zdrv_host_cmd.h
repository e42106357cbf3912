/*
 * Host commands: the application's way of asking the firmware to act now
 * (restart or pause a transmitter, start a DMA transfer, ...). Each chip has
 * one host-command register pair; ZV_HostCommand issues one command of the
 * table below and returns once the firmware has finished it (every wait is
 * bounded: at most 5,000 polls of one microsecond before and after writing).
 */
#ifndef ZDRV_HOST_CMD_H
#define ZDRV_HOST_CMD_H

#include "zdrv_data_unit.h"
#include "zdrv_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The command selector of ZV_HostCommand and the record each one takes. */
typedef enum ZV_command {
    ZV_CMD_ENET_RX_RESTART = 0,          /* handle of an Ethernet port or device */
    ZV_CMD_ENET_TX_PAUSE = 1,            /* ZV_cmd_enet_pause */
    ZV_CMD_ENET_HALFDUPLEX_FC_ON = 2,    /* handle of an Ethernet port or device */
    ZV_CMD_ENET_HALFDUPLEX_FC_OFF = 3,   /* handle of an Ethernet port or device */
    ZV_CMD_ENET_TX_RESTART = 4,          /* ZV_cmd_enet_tx_restart */
    ZV_CMD_HS_ENET_TX_RESTART = 5,       /* ZV_cmd_hs_enet_tx_restart */
    ZV_CMD_HOST_CMD = 6,                 /* ZV_hostcmd: a raw command word and data word */
    ZV_CMD_SCHED_ROUNDING = 7,           /* ZV_cmd_sched_rounding */
    ZV_CMD_ATMSW_OAM_E2E = 8,            /* ZV_cmd_atmsw_oam_e2e */
    ZV_CMD_DMA = 9,                      /* ZV_cmd_dma */
    ZV_CMD_HSPI_FIFO_PUT = 10,           /* ZV_cmd_hspi_fifo: first word a transmit channel handle */
    ZV_CMD_HSPI_FIFO_FLUSH = 11,         /* ZV_cmd_hspi_fifo */
    ZV_CMD_WIMAX_TRANSPORT_HANDOVER = 12, /* ZV_cmd_wimax_transport_handover */
    ZV_CMD_PDCP_HO = 13,                 /* ZV_cmd_pdcp_ho */
    ZV_CMD_GTP_HO = 14,                  /* ZV_cmd_gtp_ho */
    ZV_CMD_PDCP_TESTER = 15,             /* the PDCP tester's record */
    ZV_CMDS = 16
} ZV_command;

/* Command 6: one raw command of the chip's host-command register pair. */
typedef struct ZV_hostcmd {
    ZV_U8 chip;
    ZV_U32 command; /* bits 30-0; the driver sets the busy bit */
    ZV_U32 data;
} ZV_hostcmd;

/* Command 9: a DMA transfer of the firmware. With p2 = 0 the call only waits
   for the chip's previous transfer. The meaning of the three parameters and
   of the buses belongs to the firmware. */
typedef struct ZV_cmd_dma {
    ZV_U8 chip;
    ZV_U8 bus; /* 0-3 */
    ZV_U32 p1;
    ZV_U32 p2;
    ZV_U32 p3;
} ZV_cmd_dma;

/* Commands 10 and 11: put a descriptor chain on, or flush, the hardware
   FIFO of an Ethernet transmit channel through the Ethernet host-command
   mailbox. Command 11 uses only the handle and the FIFO. */
typedef struct ZV_cmd_hspi_fifo {
    ZV_handle channel; /* the transmit channel (class 2) */
    ZV_U32 data;       /* command 10: bus address of the chain's first descriptor */
    ZV_U32 slot;       /* software-queue slot (the driver's software puts) */
    ZV_U32 further;    /* command 10: the frame's size in bytes */
    ZV_U32 fifo;       /* the FIFO number (low 16 bits) */
} ZV_cmd_hspi_fifo;

/* Command 1: ask the peer to pause for `quanta` pause quanta. */
typedef struct ZV_cmd_enet_pause {
    ZV_handle handle; /* an Ethernet port (class 3) or device (class 4) */
    ZV_U16 quanta;
} ZV_cmd_enet_pause;

/* Command 4: restart the transmission of an Ethernet transmit channel
   (class 2, subtype 22) whose port group the firmware stopped. The segments
   of `unit` (type ZV_DATA_TYPE_ENET) receive the buffers of the frame the
   stop cut short, taken out of the channel's ring so that transmission
   resumes at a frame boundary; `used` says how many. */
typedef struct ZV_cmd_enet_tx_restart {
    ZV_handle channel;
    ZV_data_unit *unit;
} ZV_cmd_enet_tx_restart;

/* Command 5: restart the transmission of an HSPI-attached Ethernet device
   that the firmware stopped. */
typedef struct ZV_cmd_hs_enet_tx_restart {
    ZV_handle device;
} ZV_cmd_hs_enet_tx_restart;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_cmd_hspi_fifo) == 20, "ZV_cmd_hspi_fifo on a 32-bit host");
static_assert(sizeof(ZV_cmd_enet_pause) == 8, "ZV_cmd_enet_pause on a 32-bit host");
static_assert(sizeof(ZV_cmd_enet_tx_restart) == 8, "ZV_cmd_enet_tx_restart on a 32-bit host");
#endif

/* Issues one command of the table; needs the system committed.
   @return ZV_OK once the firmware has finished it, or the worker's status
   @return ZV_ERR_NULL_PTR for a null record
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_CMD_UNKNOWN for a command of 16 or more
   @return ZV_ERR_HANDLE when the record of command 10 or 11 does not begin
           with a transmit channel handle
   @return ZV_ERR_ZELVANE for a chip (commands 6, 9) the driver does not have
   @return ZV_ERR_BAD_BUS_NUMBER for a DMA bus above 3
   @return ZV_ERR_PREVIOUS_HOST_CMD_FAILED when an earlier command is still
           running after 5,000 polls (nothing is written)
   @return ZV_ERR_HOST_CMD_FAILED when the command is still running after
           5,000 polls
   @return ZV_ERR_CMD_BAD_PARAM for an Ethernet command (0-3) whose handle is
           not an Ethernet port or device
   @return ZV_ERR_UNSUPPORTED for a receive restart (0): this chip has none
   @return ZV_ERR_HOST_CMD_FAILED when the firmware refused a FIFO put or
           flush (10, 11)
   @return ZV_ERR_UNIMPLEMENTED for a command whose module is not built */
ZV_status ZV_HostCommand(ZV_command command, void *record);

#ifdef __cplusplus
}
#endif

#endif
