/*
 * ZDRV: the public API of the Zelvane driver library, one include for all.
 * Every function is C-callable (extern "C"); records are plain structures.
 */
#ifndef ZDRV_H
#define ZDRV_H

#include "zv_errors.h"
#include "zv_types.h"

#include "zdrv_channel.h"
#include "zdrv_data_unit.h"
#include "zdrv_device.h"
#include "zdrv_enet.h"
#include "zdrv_display.h"
#include "zdrv_driver.h"
#include "zdrv_event_queue.h"
#include "zdrv_events.h"
#include "zdrv_firmware.h"
#include "zdrv_host_cmd.h"
#include "zdrv_host_rx.h"
#include "zdrv_host_send.h"
#include "zdrv_iw.h"
#include "zdrv_iw_system.h"
#include "zdrv_iw_channel.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_priority_map.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_qos.h"
#include "zdrv_iw_lpm.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_class.h"
#include "zdrv_memory.h"
#include "zdrv_policer.h"
#include "zdrv_sa.h"
#include "zdrv_sa_services.h"
#include "zdrv_scheduler.h"
#include "zdrv_shaping.h"
#include "zdrv_pool.h"
#include "zdrv_psu.h"
#include "zdrv_port.h"
#include "zdrv_qnode.h"
#include "zdrv_status.h"
#include "zdrv_system.h"
#include "zdrv_time.h"
#include "zdrv_line_stats.h"
#include "zdrv_congestion.h"
#include "zdrv_iw_bpressure.h"
#include "zdrv_iw_bundle.h"
#include "zdrv_iw_gpmt.h"

#endif
