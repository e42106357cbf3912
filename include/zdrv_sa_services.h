/*
 * Records of the system commands 0-4 of ZV_SysCommand (zdrv_system.h): the
 * serial-arbiter settings of a device or port.
 *
 *   0 ZV_syscmd_tx_buff_size            transmit buffers of a device (before commit)
 *   1 ZV_syscmd_smart_drop_params       smart-drop thresholds of a port
 *   2 ZV_syscmd_pause_params            auto-pause thresholds of a port
 *   3 ZV_syscmd_device_priority_params  drop priority of a device (or one-stream UPI port)
 *   4 ZV_syscmd_port_priority_params    priority profile of a port's receive agent
 *
 * Thresholds are counts of receive buffers. A pause threshold of
 * 0xFFFFFFFF (-1) leaves that threshold unset.
 */
#ifndef ZDRV_SA_SERVICES_H
#define ZDRV_SA_SERVICES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_SYSCMD_PRIORITIES 8u          /* priorities 0-7 of commands 1 and 3 */
#define ZV_SYSCMD_MODE_MAX 3u            /* modes of commands 1 and 2: bit 0 first pair, bit 1 second pair */
#define ZV_SYSCMD_THRESHOLDS 4u
#define ZV_SYSCMD_PORT_PRIORITY_MAX 15u
#define ZV_SYSCMD_PORT_THRESHOLDS 7u
#define ZV_SYSCMD_PORT_THRESHOLD_MAX 8191u
#define ZV_SYSCMD_PAUSE_UNSET 0xFFFFFFFFu

/* Command 0: transmit buffers of a device's CFU port; set before commit. */
typedef struct ZV_syscmd_tx_buff_size {
    ZV_handle device;
    ZV_U16 buffers;
} ZV_syscmd_tx_buff_size;

/* Command 1: thresholds A, B (mode bit 0) and C, D (mode bit 1) of one priority. */
typedef struct ZV_syscmd_smart_drop_params {
    ZV_handle port;
    ZV_U8 priority; /* below 8 */
    ZV_U8 mode;     /* 3 at most */
    ZV_U32 thresholds[ZV_SYSCMD_THRESHOLDS];
} ZV_syscmd_smart_drop_params;

/* Command 2: pause thresholds 3, 2 (mode bit 0) and 0, 1 (mode bit 1). */
typedef struct ZV_syscmd_pause_params {
    ZV_handle port;
    ZV_U8 mode; /* 3 at most */
    ZV_U32 thresholds[ZV_SYSCMD_THRESHOLDS];
} ZV_syscmd_pause_params;

/* Command 3: a device handle, or the handle of a UPI port that transmits as
   one stream. */
typedef struct ZV_syscmd_device_priority_params {
    ZV_handle handle;
    ZV_U8 priority; /* below 8 */
} ZV_syscmd_device_priority_params;

/* Command 4 (Ethernet and UPI ports). */
typedef struct ZV_syscmd_port_priority_params {
    ZV_handle port;
    ZV_U8 priority;                                /* 15 at most */
    ZV_U16 thresholds[ZV_SYSCMD_PORT_THRESHOLDS];  /* 8191 at most each */
} ZV_syscmd_port_priority_params;

#ifdef __cplusplus
}
#endif

#endif
