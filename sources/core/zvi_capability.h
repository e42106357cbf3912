/*
 * The capability record: per chip, 93 numbered facts about the chip (ids
 * 0-92) that the driver fills once at system init and that the rest of the
 * driver asks instead of hard-coding chip figures.
 *
 * A capability is a flag (one bit; setting stores 1 for any non-zero value,
 * reading gives 0 or 1) or a value (a field of fixed width; setting keeps the
 * low bits that fit, reading zero-extends). Its form is fixed: plain, indexed
 * (one index) or doubly indexed (two indices); each access function accepts
 * only the ids of its own form.
 *
 * Life cycle (per chip, under the registry lock):
 *   none --ZVI_CapabilityCreate--> zeroed --ZVI_CapabilityPlatform (board)-->
 *   --ZVI_CapabilityHwDevice--> filled --(reads; id 43 set by the GPE module)
 *   --ZVI_CapabilityRelease--> none
 *
 * Invariants:
 *  1. No access reads or writes outside the record: the chip, the id, its form
 *     and every index are checked first, and nothing is written on a failure.
 *  2. The record is reached only through the registry (one per chip 0-3).
 */
#ifndef ZVI_CAPABILITY_H
#define ZVI_CAPABILITY_H

#include "zv_types.h"
#include "zvl_board.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_CAPABILITY_IDS 93u

/* Index bounds of the indexed and doubly indexed capabilities. */
#define ZVI_CAP_BRGS 8u            /* ids 0, 1 */
#define ZVI_CAP_MEMORY_BUSES 4u    /* ids 8, 29 */
#define ZVI_CAP_ENET_PORTS 16u     /* ids 13-22, first index */
#define ZVI_CAP_ENET_PHYS 192u     /* ids 13-22, second index */
#define ZVI_CAP_ZELCORES 12u       /* id 32 */
#define ZVI_CAP_TDI_PORTS 16u      /* ids 53-58 */
#define ZVI_CAP_UPI_PORTS 4u       /* ids 62, 63, 65-77 */
#define ZVI_CAP_UPI_PHYS 256u      /* ids 65, 66, second index */
#define ZVI_CAP_PORT_NUMBERS 38u   /* id 90 */

/* Capability ids with a consumer or a display text, named after it. */
typedef enum ZVI_capability_id {
    ZVI_CAP_BRG_IN = 0,
    ZVI_CAP_BRG_OUT = 1,
    ZVI_CAP_ENET_DSF = 2,
    ZVI_CAP_HOSTCMD_ZMM = 3,
    ZVI_CAP_HALFWORD_ZMM = 4,
    ZVI_CAP_READ_FIFO_COUNTER = 5,
    ZVI_CAP_CAM_ORDER_DEBUG = 6,
    ZVI_CAP_BUS_AVAILABLE = 8,
    ZVI_CAP_GLOBAL_DCO_INIT = 9,
    ZVI_CAP_TIMESTAMP_LOGIC = 10,
    ZVI_CAP_ZELCORE_TIMESTAMP = 11,
    ZVI_CAP_FIFO_FLUSH = 12,
    ZVI_CAP_GMII = 13,
    ZVI_CAP_RGMII = 14,
    ZVI_CAP_TBI = 15,
    ZVI_CAP_RTBI = 16,
    ZVI_CAP_MII = 17,
    ZVI_CAP_RMII = 18,
    ZVI_CAP_SMII = 19,
    ZVI_CAP_SS_SMII = 20,
    ZVI_CAP_ENET_MODE_21 = 21,       /* interface modes 10, 11, 12, 14, 15, 16 */
    ZVI_CAP_ENET_MODE_22 = 22,       /* interface mode 13 */
    ZVI_CAP_ZMM_SHAPING = 23,
    ZVI_CAP_ZMM_IOS = 24,
    ZVI_CAP_DUAL_ZELCORE_WRITE = 25,
    ZVI_CAP_HBM_EXTENDED_STATUS = 26,
    ZVI_CAP_RAM_LIMIT = 27,          /* engine code memory, words */
    ZVI_CAP_CRC_REVISION = 28,
    ZVI_CAP_HW_FIFOS = 29,           /* ZMM FIFOs per memory bus */
    ZVI_CAP_TA_BASE_LIMIT = 30,
    ZVI_CAP_ZELHIVE_LIMIT = 31,      /* engine groups */
    ZVI_CAP_ZELCORE_AVAILABLE = 32,
    ZVI_CAP_DEVICE_ID = 33,          /* chip revision code */
    ZVI_CAP_FMU_WRED = 34,
    ZVI_CAP_FMU_FIFO_LIMIT = 35,
    ZVI_CAP_CFU_RX_BUFFERS = 36,
    ZVI_CAP_ENET_37 = 37,
    ZVI_CAP_INTERNAL_SWITCHING = 38,
    ZVI_CAP_CFU_PCE_INTERFACE = 39,
    ZVI_CAP_SGMII_AN_WORKAROUND = 41,
    ZVI_CAP_PCE = 42,
    ZVI_CAP_GPE = 43,
    ZVI_CAP_ATM_PLUS_HDLC = 44,
    ZVI_CAP_HDLC_FLAG_SHARED = 45,
    ZVI_CAP_MULTI_FRAME_MODE = 46,
    ZVI_CAP_ATM_ALIGNMENT_MODE = 47,
    ZVI_CAP_ATM_SYNC_MODE = 48,
    ZVI_CAP_ATM_DCLP = 49,
    ZVI_CAP_TRANS_PROG_TX_THRESHOLD = 50,
    ZVI_CAP_TRANS_PROG_TX_FIFO_SIZE = 51,
    ZVI_CAP_TRANS_ONLY = 52,
    ZVI_CAP_TDI_6_PIN = 53,
    ZVI_CAP_TDI_8_PIN = 54,
    ZVI_CAP_TDI_CAS = 55,
    ZVI_CAP_TDI_CT_ONLY = 56,
    ZVI_CAP_TDI_CT_CAS = 57,
    ZVI_CAP_RTDI = 58,
    ZVI_CAP_TX_ON_DEMAND = 59,
    ZVI_CAP_UPI_SM_REVISION = 60,
    ZVI_CAP_DISABLE_PLA = 61,
    ZVI_CAP_UPI_QBX2 = 62,
    ZVI_CAP_UPI_QBX2_12 = 63,
    ZVI_CAP_BS_128 = 64,
    ZVI_CAP_UPI_PHY = 65,
    ZVI_CAP_UPI_MC_PHY = 66,
    ZVI_CAP_UPI_WIDTH_8 = 67,
    ZVI_CAP_UPI_WIDTH_16 = 68,
    ZVI_CAP_UPI_WIDTH_32 = 69,
    ZVI_CAP_UPI_POS_2 = 70,
    ZVI_CAP_UPI_POS_3 = 71,
    ZVI_CAP_UPI_POS_3_MC = 72,
    ZVI_CAP_UPI_POS_SLAVE = 73,
    ZVI_CAP_UPI_UTOPIA_2 = 74,
    ZVI_CAP_UPI_UTOPIA_3 = 75,
    ZVI_CAP_UPI_UTOPIA_3_MC = 76,
    ZVI_CAP_UPI_POS_MIB = 77,
    ZVI_CAP_HDLC_TX_QUEUE_MODE = 78,
    ZVI_CAP_UPI_HSPI = 79,
    ZVI_CAP_ENET_EXTENDED = 83,
    ZVI_CAP_DPS_BD_BUS_INSIDE_BD = 84,
    ZVI_CAP_L2PI = 85,
    ZVI_CAP_IW_PRIORITY_MAP = 86,
    ZVI_CAP_PTP = 87,
    ZVI_CAP_SYNCE_CLOCK_OUT_MAX = 88,
    ZVI_CAP_PTP_TRANSPARENT_CLOCK = 89,
    ZVI_CAP_PORT_EXISTS = 90,
    ZVI_CAP_NO_MII_MGMT = 91,
    ZVI_CAP_IW_PORT_MODIFY = 92
} ZVI_capability_id;

/* The record, fields in this order; the id table in zvi_capability.cpp gives
   the field and bit of every id. */
typedef struct ZVI_capability_record {
    ZV_U16 flags_bugfix;                     /* ids 2-7 */
    ZV_U16 flags_enet;                       /* id 12 */
    ZV_U16 flags_hw;                         /* ids 23-26 */
    ZV_U16 flags_pce;                        /* ids 38-40, 42 */
    ZV_U16 flags_gpe;                        /* id 43 */
    ZV_U16 flags_tdi;                        /* ids 44-52 */
    ZV_U16 flags_upi;                        /* ids 59, 61, 64, 78, 79 */
    ZV_U16 flags_upi_port[ZVI_CAP_UPI_PORTS];                   /* ids 62, 63, 67-77 */
    ZV_U16 flags_enet_phy[ZVI_CAP_ENET_PORTS][ZVI_CAP_ENET_PHYS]; /* ids 13-22 */
    ZV_U8 flags_ptp;                         /* id 87 */
    ZV_U8 flags_brg[ZVI_CAP_BRGS];           /* ids 0, 1 */
    ZV_U8 flags_clock_rec;                   /* ids 9-11 */
    ZV_U8 flags_tdi_port[ZVI_CAP_TDI_PORTS]; /* ids 53-58 */
    ZV_U8 flags_upi_phy[ZVI_CAP_UPI_PORTS][ZVI_CAP_UPI_PHYS];   /* ids 65, 66 */
    ZV_U8 flags_bus[ZVI_CAP_MEMORY_BUSES];   /* id 8 */
    ZV_U8 flags_zelcore[ZVI_CAP_ZELCORES];   /* id 32 */
    ZV_U8 fmu_wred;                          /* id 34 */
    ZV_U32 device_id;                        /* id 33 */
    ZV_U32 flags_dps;                        /* ids 84-86, 92 */
    ZV_U16 crc_revision;                     /* id 28 */
    ZV_U32 ram_limit;                        /* id 27 */
    ZV_U16 ta_base_limit;                    /* id 30 */
    ZV_U16 hw_fifos[ZVI_CAP_MEMORY_BUSES];   /* id 29 */
    ZV_U16 fmu_fifo_limit;                   /* id 35 */
    ZV_U16 cfu_rx_buffers;                   /* id 36 */
    ZV_U8 upi_sm_revision;                   /* id 60 */
    ZV_U8 zelhive_limit;                     /* id 31 */
    ZV_U8 enet_37;                           /* id 37 */
    ZV_U8 flags_80_81;                       /* ids 80, 81 */
    ZV_U8 value_82;                          /* id 82 */
    ZV_U8 flags_enet_ext;                    /* id 83 */
    ZV_U8 port_exists[ZVI_CAP_PORT_NUMBERS]; /* id 90 */
    ZV_U8 synce_clock_out_max;               /* id 88 */
    ZV_U8 no_mii_mgmt;                       /* id 91 */
    ZV_U8 flags_ptp_tc;                      /* id 89 */
    ZV_U8 sgmii_an_workaround;               /* id 41 */
} ZVI_capability_record;

/* Allocates a cleared record for the chip and installs it in the registry (a
   record already there is replaced and freed).
   @return ZV_OK
   @return ZV_ERR_ZELVANE for a chip at or above the chip count
   @return ZV_ERR_MEMORY_ALLOCATION when no memory (nothing installed) */
ZV_status ZVI_CapabilityCreate(ZV_U32 chip);

/* Uninstalls and frees the chip's record (driver release); nothing to do
   without one. ZV_OK. */
ZV_status ZVI_CapabilityRelease(ZV_U32 chip);

/* Access. Each returns
   @return ZV_OK
   @return ZV_ERR_CAPABILITY when the chip has no record (or is not a chip)
   @return ZV_ERR_CAPABILITY_ATTRIBUTE for an id out of range or of another form
   @return ZV_ERR_CAPABILITY_INDEX for an index outside the id's bounds
   and writes nothing on a failure. */
ZV_status ZVI_CapabilitySet(ZV_U32 chip, ZV_U32 id, ZV_U32 value);
ZV_status ZVI_CapabilityRead(ZV_U32 chip, ZV_U32 id, ZV_U32 *value);
ZV_status ZVI_CapabilitySetIndexed(ZV_U32 chip, ZV_U32 id, ZV_U32 index, ZV_U32 value);
ZV_status ZVI_CapabilityReadIndexed(ZV_U32 chip, ZV_U32 id, ZV_U32 index, ZV_U32 *value);
/* index2 is a signed number: a negative one is out of bounds. */
ZV_status ZVI_CapabilitySetDoublyIndexed(ZV_U32 chip, ZV_U32 id, ZV_U32 index1, ZV_S32 index2, ZV_U32 value);
ZV_status ZVI_CapabilityReadDoublyIndexed(ZV_U32 chip, ZV_U32 id, ZV_U32 index1, ZV_S32 index2, ZV_U32 *value);

/* The capability that says whether the chip moves frames through its L2PI
   (the layer-2 packet interface) or through the HSPI tables; the packet
   module, Ethernet and interworking all ask. */
#define ZVI_L2PI_CAPABILITY 85u
/* 1 when the chip's capability 85 reads non-zero; 0 otherwise, also when it
   cannot be read. */
ZV_U32 ZVI_L2piUsed(ZV_U32 chip);

/* The board's part (ZVI_CapabilityPlatform) is declared in zvl_board.h, the
   seam to the board library the program links. */

/* Fills the hardware values for the revision found in the chip's
   identification registers.
   @return ZV_ERR_CAPABILITY_FAMILY for a chip above 3
   @return ZV_ERR_RIF_BUS_UNINITIALIZED when the registers are not mapped
   @return ZV_ERR_ZDRV when the function-disable block has no address
   @return ZV_ERR_UNSUPPORTED_HW_DEVICE for a revision other than 2-7, after
           the values common to all revisions (id 33 holds the revision) */
ZV_status ZVI_CapabilityHwDevice(ZV_U32 chip);

/* The part of the fill shared by the full-size revisions 2-4. */
ZV_status ZVI_CapabilityZV3Common(ZV_U32 chip, ZV_U32 function_disable);

/* Prints the record as labelled lines on the standard output; ZV_OK. */
ZV_status ZVI_CapabilityDisplay(ZV_U32 chip);

/* Prints the runs of PHYs 0-191 of a UPI port whose doubly indexed flag id is
   set, as " i" or " i-j". */
void print_upi_phy_ver(ZV_U32 chip, ZV_U32 port, ZV_U32 id);

#ifdef __cplusplus
}

namespace zvi::capability {
/* The fill of ZVI_CapabilityHwDevice for a given revision and
   function-disable word, without reading the chip. */
ZV_status fill(ZV_U32 chip, ZV_U32 revision, ZV_U32 function_disable);
} // namespace zvi::capability
#endif

#endif
