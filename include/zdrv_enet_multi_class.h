/*
 * Ethernet device modify, multi-class devices, G.999 streams and
 * internal-switching channels: the records ZV_DeviceModify takes for
 * Ethernet and G.999 devices, ZV_DeviceCreate for class devices (types 60
 * and 61, made on a main device), ZV_G999StreamCreate and ZV_ChannelCreate
 * on an internal-switching class device.
 */
#ifndef ZDRV_ENET_MULTI_CLASS_H
#define ZDRV_ENET_MULTI_CLASS_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- ZV_DeviceModify of an Ethernet device: command mask bits ---- */
/* applied after the system commit (the device is committed again) */
#define ZV_ENET_MOD_MAX_SDU 0x4u           /* ZV_device_enet.max_sdu: only a smaller value applies */
#define ZV_ENET_MOD_MAC_ADDR 0x200u
#define ZV_ENET_MOD_MAC_OPTION 0x800u
#define ZV_ENET_MOD_SPEED 0x10000u         /* interface mode 1 only */
#define ZV_ENET_MOD_MAX_TX_RATE 0x20000u
#define ZV_ENET_MOD_PCE_INTERFACE 0x2000000u /* G.999 devices: ZV_device_enet_g999.pce_interface */
/* extended parameters (ZV_device_enet_ex, hung on the configuration) */
#define ZV_ENET_MOD_TX_STATS 0x2u
#define ZV_ENET_MOD_RX_STATS 0x8u
#define ZV_ENET_MOD_RX_OPTION4 0x10u
#define ZV_ENET_MOD_RX_HASH 0x20u
#define ZV_ENET_MOD_FILTER1 0x40u
#define ZV_ENET_MOD_FILTER2 0x80u
#define ZV_ENET_MOD_FILTER0 0x100u
#define ZV_ENET_MOD_DUPLEX 0x1000u
#define ZV_ENET_MOD_RX_FLOW_CONTROL 0x2000u
#define ZV_ENET_MOD_TX_FLOW_CONTROL 0x4000u
#define ZV_ENET_MOD_IF_OPTION5 0x8000u
#define ZV_ENET_MOD_DUPLICATE_STATE 0x40000u
#define ZV_ENET_MOD_TS_ENABLE 0x80000u
#define ZV_ENET_MOD_TS_TYPES 0x100000u
#define ZV_ENET_MOD_SHAPING_SHARE 0x200000u
#define ZV_ENET_MOD_TS_OPTION20 0x400000u
#define ZV_ENET_MOD_LONG_PACKET 0x800000u   /* 10-gigabit ports, before the system commit */
#define ZV_ENET_MOD_MULTI_CLASS 0x1000000u
#define ZV_ENET_MOD_G999_STREAM 0x4000000u  /* G.999 devices, before the system commit */
#define ZV_ENET_MOD_RX_ASSEMBLERS 0x8000000u
#define ZV_ENET_MOD_EXTENDED 0x0DFCF1FAu    /* any of these: the extended half runs */
#define ZV_ENET_MOD_AFTER_COMMIT 0xF2030E05u /* refused before the system commit */

/* Multi-class operation of a device: mode 1 classes through the L2PI, mode
   2 internal switching (capability 38). */
typedef struct ZV_enet_multi_class_config {
    ZV_U32 mode;
    ZV_U16 classes; /* classes the port is set up for */
    ZV_U8 byte;     /* kept in the device */
} ZV_enet_multi_class_config;

typedef struct ZV_device_enet_ex {
    ZV_U8 duplex;
    ZV_U8 rx_hash;             /* 1: a receive hash table */
    ZV_U8 rx_flow_control;
    ZV_U8 tx_flow_control;     /* 2, 3: the multi-class modes */
    ZV_U8 rx_option4;
    ZV_U8 if_option5;
    ZV_U8 tx_stats;
    ZV_U8 rx_stats;
    ZV_U8 duplicate_state;
    ZV_U8 *filter;             /* three bytes: filter options 0, 1, 2 */
    ZV_U8 ts_enable;
    ZV_U8 rx_ts_type;          /* 0-15 */
    ZV_U16 shaping_share;
    ZV_U8 ts_option20;
    ZV_U8 long_packet;         /* 0 or 1 */
    ZV_U8 tx_ts_type;          /* 0-15 */
    ZV_U16 rx_assemblers;      /* must be 1 */
    ZV_enet_multi_class_config *multi_class;
} ZV_device_enet_ex;

typedef struct ZV_device_enet_g999_ex {
    ZV_U8 if_options;          /* interface option 5 and both statistics options */
    ZV_U8 enet_encap;          /* 0: no Ethernet encapsulation */
    ZV_U8 stream_mode;         /* must be 1 */
    ZV_U8 stream_param[2];     /* 7 and 12 with Ethernet encapsulation */
    ZV_U16 shaping_share;
    ZV_U8 rx_ts_type;
    ZV_U8 ts_enable;
    ZV_U8 ts_option20;
    ZV_U8 tx_ts_type;
} ZV_device_enet_g999_ex;

/* ---- class devices (ZV_DeviceCreate types 60 and 61 on the main device) ---- */
#define ZV_ENET_CLASS_STRICT 0u         /* strict priority */
#define ZV_ENET_CLASS_RR 1u             /* round robin */
#define ZV_ENET_CLASS_STRICT_CIR_EIR 2u
#define ZV_ENET_CLASS_RR_CIR_EIR 3u

typedef struct ZV_enet_multi_class_shaping_strict_parameters {
    ZV_U32 priority;           /* the class slot above the port's first */
} ZV_enet_multi_class_shaping_strict_parameters;

typedef struct ZV_enet_multi_class_shaping_strict_cir_eir_parameters {
    ZV_U8 priority;
    ZV_U32 cir;
    ZV_U32 eir;
} ZV_enet_multi_class_shaping_strict_cir_eir_parameters;

typedef struct ZV_enet_multi_class_shaping_rr_cir_eir_parameters {
    ZV_U32 cir;
    ZV_U32 eir;
} ZV_enet_multi_class_shaping_rr_cir_eir_parameters;

typedef struct ZV_device_enet_multi_class {
    ZV_U32 shaping_type;       /* ZV_ENET_CLASS_* */
    void *shaping_params;      /* by type: strict, none (round robin), strict CIR/EIR, RR CIR/EIR */
    ZV_U32 shaping[2];         /* the FMU shaping device's two values */
} ZV_device_enet_multi_class;

typedef ZV_device_enet_multi_class ZV_device_enet_multi_class_intsw;

/* ZV_G999StreamCreate(device, stream type 1-3, &stream). */
typedef struct ZV_g999_stream {
    ZV_U16 stream_id;          /* unique among the port's classes */
    ZV_U8 header[12];          /* used when the device encapsulates in Ethernet */
    ZV_U32 shaping[2];
    ZV_U8 option;              /* stream type 1 */
} ZV_g999_stream;

/* ZV_ChannelCreate (type 22, transmit) on an internal-switching class device. */
typedef struct ZV_ch_enet_internal_switching {
    ZV_U16 max_sdu;            /* a multiple of 512 */
} ZV_ch_enet_internal_switching;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_enet_multi_class_config) == 8, "ZV_enet_multi_class_config on a 32-bit host");
static_assert(sizeof(ZV_device_enet_ex) == 32, "ZV_device_enet_ex on a 32-bit host");
static_assert(sizeof(ZV_device_enet_g999_ex) == 12, "ZV_device_enet_g999_ex on a 32-bit host");
static_assert(sizeof(ZV_device_enet_multi_class) == 16, "ZV_device_enet_multi_class on a 32-bit host");
static_assert(sizeof(ZV_g999_stream) == 28, "ZV_g999_stream on a 32-bit host");
static_assert(sizeof(ZV_ch_enet_internal_switching) == 2, "ZV_ch_enet_internal_switching on a 32-bit host");
#endif

#ifdef __cplusplus
}
#endif

#endif
