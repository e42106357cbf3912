/*
 * UTOPIA/POS-PHY (UPI) ports 0-3: the port record, the part of a UPI
 * device's record that the UPI hardware reads, and the hardware layer of the
 * four UPI blocks (registers, switches, dumps, validation rules, transmit
 * queues, the per-device serial-arbiter words and the answers of this chip).
 *
 * The UPI module (layer_1/upi) creates the record at ZV_PortCreate and keeps
 * it until driver release; every register of a port is derived from it
 * (zvi_hw_upi_reg.h), so a full register write can be repeated at any time.
 *
 *   create --> record (registers untouched)
 *   ZV_SysCommit (devices step) --> state machines loaded, all words written
 *   ZV_PortModify --> record changed, state machines reloaded, all words written
 *   ZV_PortEnable / ZV_PortDisable --> only the enable bit (and its shadow)
 *
 * Invariants:
 *  1. The record starts with the port head (ZVI_port_head): ops points to the
 *     record's own port_ops; upi_mode, zmux_mode (the ZMUX kind), mclav and
 *     no_atm_pos are set once at create; highest_phy and devices are kept by
 *     the generic device create; port_device is the ZMUX port's serial
 *     device, made by the serial arbiter at commit.
 *  2. The shadows of the enable bits and of the LCN filter follow every
 *     switch, so a later full write keeps the switched state; loopback set by
 *     ZVI_HwUpiSetLoopback alone is lost at the next full write.
 *  3. A register write that finds no register window writes nothing and
 *     returns the window's failure.
 */
#ifndef ZVI_HW_UPI_H
#define ZVI_HW_UPI_H

#include <stddef.h>
#include <stdint.h>

#include "core/zvi_port.h"
#include "zdrv_upi.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_memory_map;
struct ZVI_resource_table;

#define ZVI_UPI_PORTS 4u
#define ZVI_UPI_MODES 19u
#define ZVI_UPI_PORT_KIND 0x55u  /* the kind byte of every record the UPI module made */
#define ZVI_UPI_MAX_PHYS 288u
#define ZVI_UPI_LOWEST_MOD32_START 30u
#define ZVI_UPI_SLAVE_ADDR_LIMIT 64u
#define ZVI_UPI_FAST_FLAG 0x20u  /* transmit-queue fast flag of the port; its devices' queue-mode byte
                                    (ZVI_QUEUE_MODE_UPI_FIFO) takes it at create */
#define ZVI_UPI_NO_TYPE 0xFFFFu  /* ZVI_HwUpiDeviceTypeGet: no transmit-queue FIFOs of its own */
#define ZVI_UPI_SM_UNAVAILABLE 3u
#define ZVI_UPI_POLLING_CLASS_ATM 2u
#define ZVI_UPI_TX_SM_FMU_ATM 78u  /* transmit state machine of an ATM port whose devices queue in the FMU */
#define ZVI_UPI_TX_SM_BONDING 70u

/* Port entry state bits. */
#define ZVI_UPI_PORT_CREATED 0x1u
#define ZVI_UPI_PORT_ENABLED 0x2u  /* the receive direction is enabled */

/* One row of zvi_upi_characteristics: what a UPI mode is. */
typedef struct ZVI_upi_mode_row {
    ZV_U16 packet;     /* P: 1 packet port, 0 ATM port */
    ZV_U16 reg_mode;   /* R: bit 4 of umr1t and umr1r */
    ZV_U16 rx_sm;      /* state-machine numbers kept in the record */
    ZV_U16 tx_sm;
    ZV_U16 tx_sm_fast;
    ZV_U8 fbp;         /* F: the free-buffer-pool bus check */
    ZV_U8 g;           /* G: kept in the record */
    ZV_U8 zmux;        /* Z: 1 ZMUX, 3 with word-7 bit 18, 4 with bit 16 for 32-bit buses, 0 none */
    ZV_U8 no_loopback; /* NL */
    ZV_U8 slow_only;   /* S: transmit-queue fast mode refused */
    ZV_U8 lookup;      /* L: ATM lookup layout 1 standard, 2 per-PHY words, 3 ZMUX, 0 none */
    ZV_U8 b16;
    ZV_U8 no_checks;   /* E: the port enable skips the device checks */
    ZV_U8 hw_port[ZVI_UPI_PORTS]; /* H0-H3 */
    ZV_U8 atm;         /* A: the port carries ATM devices */
    ZV_U8 pkt;         /* K: the port carries packet devices */
    ZV_U8 base_odd;    /* B: TA base odd, state machine unavailable */
    ZV_U8 b25;
} ZVI_upi_mode_row;

/* The 19 rows, by mode (constant: a chip without capability 39 gets RX SM
   119 in place of 100 in its port's record, never in the table). */
extern const ZVI_upi_mode_row zvi_upi_characteristics[ZVI_UPI_MODES];
/* TA base of each port: 0, 4, 40, 44. */
extern const ZV_U8 upi_bases[ZVI_UPI_PORTS];

/* One side of a port (transmit or receive), decoded from its characteristics
   word; fields marked Tx or Rx exist on that side only. */
typedef struct ZVI_upi_side {
    ZV_U8 slave;          /* bit 2 */
    ZV_U8 multi_phy;      /* bit 1 */
    ZV_U16 lowest_phy;    /* Tx: PSA (| 0x100 on a multi-PHY slave side); Rx: RPSA */
    ZV_U16 highest_phy;
    ZV_U8 highest_mod32;
    ZV_U8 lowest_mod32;   /* starts at 30 */
    ZV_U8 pr;             /* TPR / RPR: bit 4 */
    ZV_U8 wt_val;         /* TWT_VAL / RWT_VAL */
    ZV_U8 reg_bit12;      /* register bit 12 */
    ZV_U8 bus_width;      /* bits 7-6 */
    ZV_U8 prt;            /* TPRT / RPRT: bit 3 inverted */
    ZV_U8 enable;         /* shadow of TENB / RENB */
    ZV_U8 ext_header;     /* extended header size (ATM ports) */
    ZV_U8 zero[2];        /* Tx: the second is reset by a slave modify */
    ZV_U8 polling;        /* polling byte: 0 ATM; Tx 63; Rx 40 slave, else 63 */
    ZV_U8 lookup_layout;  /* Rx: the lookup-layout flag */
    ZV_U32 sa_polling;    /* the serial arbiter's polling value */
    ZV_U8 parity;         /* Rx: bit 5 */
    ZV_U8 ricd;           /* Rx: RICD */
    ZV_U8 zmux_protocol;  /* modes 8, 15, 18 */
    ZV_U8 inv_bit12;      /* Tx: bit 12 inverted */
    ZV_U8 level3;         /* bit 14 */
    ZV_U8 bit22;          /* Rx: the umr2r bit-22 value */
    ZV_U8 mclav;          /* bit 11 */
    ZV_U8 du_code;        /* data-unit code 0, 1, 2 */
    ZV_U8 bit17;          /* bit 17 */
    ZV_U8 mixed_shaping;  /* Tx: bit 18 */
    ZV_U8 two_bit;        /* register bits 7-6 */
} ZVI_upi_side;

/* Lookup register bits of word 8 (and bit 3 of word 7). */
typedef struct ZVI_upi_lookup_bits {
    ZV_U8 bit17;
    ZV_U8 ext_header;     /* bit 15 */
    ZV_U8 hash;           /* bit 14 */
    ZV_U8 cell_crc;       /* bit 3: the cell flag (ATM ports) or CRC-32 (packet ports) */
    ZV_U8 uni;            /* bit 2 */
    ZV_U8 lcn;            /* bit 1: LCN filter */
    ZV_U8 vp;             /* bit 0 */
} ZVI_upi_lookup_bits;

typedef struct ZVI_upi_port_record {
    ZVI_port_head head;
    ZVI_port_ops port_ops;  /* head.ops points here */
    ZV_U8 kind;             /* ZVI_UPI_PORT_KIND */
    ZV_U8 mode;
    ZV_U8 fbp;              /* column F */
    ZV_U8 zmm_tq;           /* 1: the port's devices got ZMM transmit-queue FIFOs */
    ZV_U8 zmux_kind;        /* column Z */
    ZV_U8 column_g;
    ZV_U8 column_e;         /* enable without device checks */
    ZV_U8 priority_class;   /* Tx bit 0 */
    ZV_U8 iw_bkgnd;         /* iw extension flags bit 0: the layer-2 background request */
    ZV_U32 clock;           /* interface clock, Hz */
    ZV_U8 counter8;         /* the two counters: 0 at creation */
    ZV_U16 l2_bkgnd_entries; /* the second: entries of the layer-2 background list */
    ZV_U8 tq_fast;          /* ZVI_UPI_FAST_FLAG with Tx bit 5, else 0 */
    ZV_U8 tq_demand;        /* 1: transmit-queue demand mode granted */
    ZV_U8 lookup_vp, lookup_uni, lookup_ext_header, lookup_hash; /* flags of the lookup mode */
    ZV_U16 per_phy_pos_phy; /* highest transmitting per-PHY POS PHY */
    ZV_U8 ces_chip;         /* 255: none */
    ZV_U8 cell_flag;
    ZV_U8 reg_mode;         /* column R */
    ZV_U8 rx_bus_width, tx_bus_width;
    ZV_U32 *ces_block[3];   /* circuit-emulation peripheral data, kinds 0, 1 (two words), 2 */
    ZV_port_upi_zmux_ext *zmux_ext; /* copy of the ZMUX extension; NULL: none */
    void *per_phy_table;    /* per-PHY table (host) and its chip address */
    ZV_U32 per_phy_table_bus;
    void *per_phy_records;  /* modes 13, 14: each PHY's first device record (the per-PHY devices' own) */
    ZV_U32 per_phy_rx_word, per_phy_tx_word; /* lookup layout 2 */
    ZV_U8 hw_port;          /* column H of the port id */
    ZV_U8 atm_devices, packet_devices; /* columns A and K (packet devices forced on) */
    ZV_U8 bonding_mode;     /* 2: an ATM bonding group, else 1 */
    ZV_U8 feature201;
    ZV_U32 max_tx_bit_rate;
    ZV_U8 polling_class;    /* 2 once an ATM device is validated */
    ZV_U32 rx_sm, tx_sm;
    ZV_U8 packet;           /* column P */
    ZV_U8 loopback;
    ZV_U8 sm_unavailable;   /* ZVI_UPI_SM_UNAVAILABLE with column B */
    ZVI_upi_side tx, rx;
    ZVI_upi_lookup_bits lookup;
    ZV_U8 phy_present[4];   /* PHYs 0-3 in use */
    ZV_U8 word7_bit18;
    ZV_U8 ta_base;          /* umrg BASE */
    ZV_U8 zmux_kind3;
    /* the devices' transmit-queue FIFOs and the commit */
    ZV_U8 fmu_tq;           /* 1: a device got FMU transmit-queue FIFOs */
    ZV_U8 demand_fifos;     /* 1: demand-mode FIFOs in use */
    ZV_U8 demand_bus1;      /* 1: their virtual bus lies on bus 1 */
    /* layer-2 background list, given at the commit */
    uintptr_t l2_bkgnd_first;
    /* the serial arbiter's view: devices by PHY, refreshed from the device entries */
    struct ZVI_device_record *phy_devices[ZVI_UPI_MAX_PHYS];
} ZVI_upi_port_record;

#ifdef __cplusplus
static_assert(offsetof(ZVI_upi_port_record, head) == 0, "the port head comes first");
#endif

/* What the UPI hardware reads and writes of a device on a UPI port beyond
   its head; the device families of UPI ports keep one in their records. */
typedef struct ZVI_upi_device_part {
    ZV_U8 serial_class;   /* transmit user data: 0 -> 0x10000, 1 -> 0x30000, else 0x40000 */
    ZV_U8 serial_kind;    /* 6 -> 0x8000, 7 -> 0x4000, 5 -> none, else 0xC000 */
    ZV_U32 serial_word;   /* ORed into the transmit user-data word */
    ZV_U32 tq_fifo;       /* first ZMM transmit-queue FIFO */
    ZV_U8 tq_fifo_bus;    /* its bus + 1; 0: none */
    ZV_U16 queue_depth;   /* high-speed POS: entries of its host-queue FIFO */
    ZV_U16 hspi_fifo;     /* high-speed POS: the first HSPI FIFO (virtual bus 15) its allocation took */
    ZV_U8 hspi_fifos;     /* and how many; 0: it took none (the flush has nothing to empty) */
    ZV_U8 l2pi[3];        /* high-speed POS: the L2PI transmit status bytes */
    ZV_U8 tq_closed;      /* high-speed POS: 1 keeps the transmit queue closed at enable */
    ZV_U32 rate;          /* HDLC rate limit: the rate in force (0: none) */
    ZV_U32 pending_rate;  /* and the one a modify waits to apply */
    ZV_U8 own_enable;     /* 1: the shaping word sits at byte 20 of the TPT entry, else 44 */
    ZV_status (*rate_hook)(struct ZVI_device_record *device, ZV_U32 word); /* NULL: none */
} ZVI_upi_device_part;

/* ---- registers ---------------------------------------------------------------- */

/* The registers of port p as words (zvi_hw_upi_reg.h decodes them). */
typedef struct ZVI_upi_register_view {
    ZV_U32 umr1t, umr2t, umr1r, umr2r, umrg, word7, word8;
    struct {
        ZV_U8 mode, slave, multi_phy, mclav, bus, pr, prt, bit5, dus, ehs, enable;
    } tx, rx;
    ZV_U8 ricd;
    ZV_U16 rx_highest_phy;
    ZV_U16 psa, rpsa;
    ZV_U8 loopback, base;
    ZV_U8 w8_bit17, w8_hash, w8_cell, w8_uni, w8_lcn, w7_bit0;
} ZVI_upi_register_view;

/* Writes umr1t, umr2t, umr1r, umr2r, umrg, words 7 and 8 from the record and
   zeroes the two runs of eight words.
   @return ZV_ERR_DATA_UNIT_INCOMPATIBLE for a packet port's data-unit code
           above 2 (nothing written); the window's failure */
ZV_status ZVI_HwUpiRegisterSet(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record);
/* TENB / RENB and their shadows (record may be NULL). */
ZV_status ZVI_HwUpiEnableTx(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record);
ZV_status ZVI_HwUpiDisableTx(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record);
ZV_status ZVI_HwUpiEnableRx(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record);
ZV_status ZVI_HwUpiDisableRx(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record);
/* Word 8 bit 1 and the record's LCN value (record may be NULL). */
ZV_status ZVI_HwUpiEnableLcnFilter(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record);
ZV_status ZVI_HwUpiDisableLcnFilter(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record);
/* LB in umrg; the record keeps nothing. */
ZV_status ZVI_HwUpiSetLoopback(ZV_U32 chip, ZV_U32 port);
ZV_status ZVI_HwUpiRegisterGet(ZV_U32 chip, ZV_U32 port, ZVI_upi_register_view *view);
void ZVI_HwUpiDumpRegistersFormatted(ZV_U32 indent, ZV_U32 chip);
void ZVI_HwUpiDumpRegistersUnformatted(ZV_U32 indent, ZV_U32 chip);
/* TMODE / RMODE: 4 on a ZMUX protocol side; ATM ports 0 / 1 by the Tx level;
   packet ports 2 / 3 by each side's level. */
ZV_U32 ZVI_HwUpiProtocolGet(const ZVI_upi_port_record *record, ZV_U32 rx);

/* ---- the answers of this chip ------------------------------------------------- */

ZV_U32 ZVI_HwPortCreateUpiPerPhy(void);                  /* 0: no per-PHY UPI hardware */
ZV_U32 ZVI_HwPerPhyLookupModeCheck(ZV_U32 lookup_mode);  /* 1: every mode */
ZV_status ZVI_HwUpiMclavPhyGet(ZV_U32 *phy);             /* ZV_OK, the PHY kept */
ZV_U32 ZVI_HwUpiMclavPhyCheck(ZV_U32 phy);               /* 0: every PHY accepted */
void ZVI_HwUpiDevicesDisable(ZV_U32 chip);               /* nothing to do */
/* Demand mode granted: 1 and the fast flag. */
ZV_status ZVI_HwUpiDemandmodeTqmodeGet(ZV_U32 chip, ZV_U32 queue_kind, ZV_U8 *demand, ZV_U8 *fast);
ZV_status ZVI_HwUpiMultiFlowDemandModeSet(ZVI_upi_port_record *record);
/* The side's serial-arbiter polling value into the record (may be NULL). */
ZV_status ZVI_HwUpiSetSaPollingRx(ZV_U32 chip, ZV_U32 port, void *record, ZV_U32 value);
ZV_status ZVI_HwUpiSetSaPollingTx(ZV_U32 chip, ZV_U32 port, void *record, ZV_U32 value);
/* Four all-ones words; the record's Rx TWT_VAL and register bit 12 cleared. */
ZV_status ZVI_HwUpiPortPollingRateSet(ZV_U32 chip, ZVI_upi_port_record *record, ZV_U32 rates[4]);
ZV_U32 ZVI_HwUpiAtmTxExtHeaderIndication(ZV_U32 size);   /* (size != 0) << 11 | size << 28 */
ZV_U32 ZVI_HwUpiAtmRxExtHeaderIndication(ZV_U32 size);   /* (size != 0) << 11 */
ZV_U32 ZVI_HwUpiHdlcUsesFmu(ZV_U32 chip);                /* capability 78 */
/* The device's serial type for the transmit-queue FIFOs; ZVI_UPI_NO_TYPE on
   a ZMUX port, a free-buffer-pool port without demand mode, or a device not
   in fast mode (part NULL: not in fast mode). */
ZV_U32 ZVI_HwUpiDeviceTypeGet(const ZVI_upi_port_record *record, const struct ZVI_device_record *device,
                              const ZVI_upi_device_part *part);

/* ---- validation --------------------------------------------------------------- */

/* @return ZV_ERR_CONFIG, ZV_ERR_UPI_PARITY_ERROR_CHECK_UNSUPPORTED */
ZV_status ZVI_HwUpiCheckConfigurationValidity(const ZV_port_upi *config);
/* @return ZV_ERR_UPI_PORT_TYPE_MUST_BE_SLOW_MODE */
ZV_status ZVI_HwUpiTqModeCheck(ZV_U32 mode, ZV_U32 bonding_mode, ZV_U32 slow_only, ZV_U32 fast);
/* The HDLC channel create's transmit queue: below 4 in mode 1, else below 8.
   @return ZV_ERR_BAD_TRANSMIT_QUEUE */
ZV_status ZVI_HwUpiHdlcTqCheck(ZV_U32 queue, ZV_U32 mode);
/* @return ZV_ERR_UPI_INVALID_PHY_CONFIG for a PHY of 288 or more */
ZV_status ZVI_HwUpiAtmDeviceValidation(ZV_U32 phy, struct ZVI_device_record *device, ZVI_upi_port_record *record);
/* Over the created ports of the chip, at the commit.
   @return ZV_ERR_UPI_STATE_MACHINE_UNAVAILABLE,
           ZV_ERR_UPI_PORTS_PRIORITY_CLASS_CONFLICTS, ZV_ERR_UPI_INVALID_PHY_CONFIG */
ZV_status ZVI_HwUpiPortValidation(ZV_U32 chip, struct ZVI_resource_table *table);

/* ---- devices ------------------------------------------------------------------ */

ZV_status ZVI_HwPosDeviceEnable(ZV_U32 chip, struct ZVI_device_record *device, const ZVI_upi_device_part *part);
ZV_status ZVI_HwHsposDeviceEnable(ZV_U32 chip, struct ZVI_device_record *device, const ZVI_upi_device_part *part);
/* @return ZV_ERR_FEATURE_UNINITIALIZED (no rate yet), ZV_ERR_ZDRV, the
           shaping word's and the FMU's failures */
ZV_status ZVI_HwUpiHdlcDeviceRateModify(struct ZVI_device_record *device, ZVI_upi_device_part *part, ZV_U32 chip,
                                        ZV_U32 rate);
/* ZV_DeviceFlush of a device whose queues are the port's FIFOs: an FMU
   device's queues by host command; subtypes 0-2 the four FIFOs from
   `queue`; subtypes 5-7 only the four ZMM FIFOs the device's allocation took,
   where it recorded them (none taken: nothing to flush, ZV_OK).
   @return ZV_ERR_DEVICE for a subtype outside 0-2 and 5-7 without an FMU
           record; the host command's and the schedulers' failures */
ZV_status ZVI_HwUpiFifoFlush(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 queue, ZV_U32 subtype);
/* Every marked port of mode 0 or 6 takes transmit state machine 78. */
void ZVI_HwUpiPortSet(ZV_U32 chip, struct ZVI_resource_table *table, struct ZVI_memory_map *memory,
                      const ZV_U8 marks[ZVI_UPI_PORTS]);
/* The ZMM transmit-queue FIFOs of one device (four from (phy + 4 (port +
   1)) x 4, on the bus of virtual bus 10 for lookup layout 1, else 14).
   @return ZV_OK for an HDLC device in flow mode 0; the allocation's failure */
ZV_status ZVI_UpiTqZmmFifoAlloc(ZV_U32 chip, struct ZVI_device_record *device, ZVI_upi_device_part *part,
                                const ZVI_upi_port_record *record, struct ZVI_memory_map *memory, ZV_U32 port);
/* The device's serial-arbiter words (part NULL: class, kind and word 0).
   @return ZV_ERR_ZDRV for a NULL device; the FMU commit's and the serial
           arbiter's failures */
ZV_status ZVI_HwUpiDeviceCommit(ZV_U32 chip, ZVI_upi_port_record *record, struct ZVI_device_record *device,
                                const ZVI_upi_device_part *part, ZV_U32 phy);

/* ---- state machines (zvi_upi_sm.cpp) ------------------------------------------ */

#define ZVI_UPI_SM_PROGRAMS 83u
#define ZVI_UPI_SM_BYTES 20428u
#define ZVI_UPI_SM_RX_MAIN 0u
#define ZVI_UPI_SM_TX_POLL 1u
#define ZVI_UPI_SM_TX_MAIN 2u
#define ZVI_UPI_SM_RX_POLL 3u

/* Index of the main and byte tables: ((((P x 2 + L) x 4 + D + M) x 2 + S) x 2 + R),
   D = 2 for the transmit side; the per-PHY table drops P. */
ZV_U32 ZVI_UpiSmIndex(ZV_U32 packet, ZV_U32 level3, ZV_U32 tx, ZV_U32 multi_phy, ZV_U32 slave, ZV_U32 reg_mode);
/* Selects and loads the port's programs; the mode registers are reduced to
   their mode codes first.
   @return ZV_ERR_CONFIG when no program serves the combination (checked
           before any register is written); the window's failure */
ZV_status ZVI_UpiStateMachineCfg(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record, ZV_U32 reg_mode,
                                 ZV_U32 mode);
/* Writes one program into state machine `number` of the port. */
ZV_status ZVI_CopyStateMachineIndirect(ZV_U32 number, ZV_U32 chip, ZV_U32 port, const ZV_U8 *program);

#ifdef __cplusplus
}

#include <array>

/* The programs back to back: a big-endian header word (minimum length << 16
   | n), n words, one fill word. */
extern const std::array<ZV_U8, ZVI_UPI_SM_BYTES> zvi_stm_array;
/* Selection tables: pointers to program headers; NULL: no program. */
extern const std::array<const ZV_U8 *, 64> zvi_stm_list_main;
extern const std::array<const ZV_U8 *, 64> zvi_stm_list_byte;
extern const std::array<const ZV_U8 *, 32> zvi_stm_per_phy;
extern const std::array<const ZV_U8 *, 8> zvi_stm_list_poll; /* pairs: receive, transmit polling */
#endif

#endif
