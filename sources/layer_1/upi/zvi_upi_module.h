/*
 * The UPI module's row of the module table: the UPI port family (create,
 * commit, enable, disable, the packet channels' PHY counts), the device
 * commit of UPI ports, the serial arbiter's view of the ports (sa.port), the
 * transmit-queue FIFO allocators and the answers other modules ask of a UPI
 * port (mode, free-buffer-pool flag, layer-2 background list, second
 * layer-2 protocol).
 */
#ifndef ZVI_UPI_MODULE_H
#define ZVI_UPI_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_UpiModule;

#ifdef __cplusplus
}
#endif

#endif
