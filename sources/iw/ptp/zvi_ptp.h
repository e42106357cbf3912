/*
 * The PTP module (public calls: zdrv_ptp.h): clock domains and ports, the
 * per-frame steps host I/O and the interworking binding reach through the
 * module's record (ZVI_ptp_ops, core/system/zvi_module_records.h), the
 * timestamp-unit calls and PTP flow aggregations (type 30).
 *
 * One module record per chip, installed in the registry's PTP slot by
 * ZVI_PtpModuleInit and freed by driver release. Its domain and port entry
 * tables are laid out at system commit, each with a free list in index
 * order.
 *
 *   init --commit--> entry tables --domain create--> domain --port create--> port
 *                                          ^  (no delete while ports use it)  |
 *                                          +----------port delete-------------+
 *
 * Timestamp services table (internal logic only, chip memory, virtual bus
 * 46, 3,456 bytes, thread-arbiter base register 412 = its address + 1,152):
 * below that point one 64-byte statistics entry per Ethernet port 20-37 (port
 * p's at base - (p - 19) x 64), above it one 128-byte service entry per port
 * (p's at base + (p - 20) x 128):
 *
 *   statistics  six 32-bit counters at 0-20, five 16-bit counters at 24-32 (firmware)
 *   service     word 0   QAT address of the port's loopback host channel (virtual bus 23 relative)
 *               word 1   bits 13-0 the transmit FIFO of the PTP aggregation's channel
 *               words 2, 4, ..., 30  the loopback channel's receive buffer word
 *
 * Invariants:
 *  1. A domain entry index is below 16 (the handle's 4 bits): an external
 *     logic of more domains is refused at init.
 *  2. An entry is on its free list exactly while its in-use word is 0.
 *  3. A domain's port count is the number of ports in use naming it; a
 *     domain with ports is not deleted.
 *  4. Parameter errors are found before anything changes.
 */
#ifndef ZVI_PTP_H
#define ZVI_PTP_H

#include <stdint.h>

#include "core/system/zvi_module_records.h"
#include "zdrv_ptp.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZV_iw_data_return;
struct ZV_data_unit;

#define ZVI_PTP_FEATURE 192u          /* firmware feature of the module */
#define ZVI_PTP_TS_VBUS 46u
#define ZVI_PTP_TS_TABLE_BYTES 3456u
#define ZVI_PTP_TS_TABLE_ALIGN 192u
#define ZVI_PTP_TS_SERVICES_OFFSET 1152u
#define ZVI_PTP_TA_TS_SERVICES 412u
#define ZVI_PTP_STATS_ENTRY_BYTES 64u
#define ZVI_PTP_SERVICE_ENTRY_BYTES 128u
#define ZVI_PTP_ENET_PORT_FIRST 20u
#define ZVI_PTP_ENET_PORT_LAST 37u
#define ZVI_PTP_QAT_VBUS 23u
#define ZVI_PTP_DEBUG_VBUS 4u
#define ZVI_PTP_DEBUG_TA 254u
#define ZVI_PTP_NONE (-1)

/* Subtypes of class-41 handles. */
#define ZVI_PTP_SUBTYPE_DOMAIN 1u
#define ZVI_PTP_SUBTYPE_PORT 2u

typedef struct ZVI_ptp_domain_entry {
    ZV_S32 next;                 /* free list: next free index, -1 at the end */
    ZV_ptp_clock_domain config;  /* as created (pps_width with its default) */
    ZV_U16 dco_integer;          /* the initial DCO value, 32.32 */
    ZV_U32 dco_fraction;
    ZV_U16 ts_period_high;       /* external logic: the timestamp clock period x 1,000 */
    ZV_U32 ts_period_low;
    ZV_U16 cycle_integer;        /* nanoseconds per cycle, 32.32 */
    ZV_U32 cycle_fraction;
    ZV_U32 in_use;
    ZV_U32 ports;                /* ports using the domain */
    ZV_handle handle;
} ZVI_ptp_domain_entry;

typedef struct ZVI_ptp_port_entry {
    ZV_S32 next;
    ZV_ptp_port config;
    ZV_U32 in_use;
    ZV_U8 sequence;              /* loopback sequence: 1-15, 0 before the first loopback frame */
    ZV_handle handle;
    uintptr_t stats;             /* internal logic: host address of the port's statistics entry */
    ZV_U32 device_port;          /* the transmit channel's Ethernet port (20-37) */
} ZVI_ptp_port_entry;

typedef struct ZVI_ptp_module {
    ZVI_ptp_ops ops;             /* the slots the core and the interworking binding call */
    ZV_U32 chip;
    ZV_U32 internal;             /* 1: the chip's own timestamp logic (capability 87) */
    /* timestamp services table */
    ZV_U32 ts_bus;               /* the published address (base + 1,152) */
    uintptr_t ts_services;       /* host address of the published point */
    uintptr_t ts_start;          /* host address of the table */
    ZV_ptp_ext_logic ext;        /* external logic */
    ZV_S32 domain_head, domain_tail;
    ZVI_ptp_domain_entry *domains;
    ZV_U32 domain_count;
    ZV_S32 port_head, port_tail;
    ZVI_ptp_port_entry *ports;
    ZV_U32 port_count;
} ZVI_ptp_module;

/* The chip's module, NULL when none is installed. */
ZVI_ptp_module *ZVI_PtpModuleGet(ZV_U32 chip);
/* The same, or ZV_ERR_PTP_MODULE_UNINITIALIZED raised. */
ZV_status ZVI_RegistryPtpGet(ZVI_ptp_module **module, ZV_U32 chip);

/* The timestamp services table of the internal logic, zeroed and published
   in base register 412. @return ZV_ERR_DPS_TS_SERVICES_TBL_ALLOCATION */
ZV_status ZVI_TimestampServicesTableAlloc(ZV_U32 chip, ZVI_ptp_module *module);
/* The head of a free list, marked in use; a freed entry goes to the tail.
   @return ZV_ERR_PTP_NO_FREE_CLOCK_DOMAIN, ZV_ERR_PTP_NO_FREE_PORT */
ZV_status ZVI_PtpClockDomainResHandleGet(ZVI_ptp_module *module, ZV_U32 *index);
void ZVI_PtpClockDomainResHandleFree(ZVI_ptp_module *module, ZV_U32 index);
ZV_status ZVI_PtpPortResHandleGet(ZVI_ptp_module *module, ZV_U32 *index);
void ZVI_PtpPortResHandleFree(ZVI_ptp_module *module, ZV_U32 index);

/* The commit and release slots. */
ZV_status ZVI_PtpCommit(ZV_U32 chip);
ZV_status ZVI_PtpRelease(ZV_U32 chip);
/* Prints the module (a handle of another class), a domain or a port. */
void ZVI_PtpDisplay(ZV_U32 level, ZV_handle handle);

/* 32-bit dividend / 64-bit divisor in 32.32 fixed point, truncated; a zero
   divisor gives 0. */
void ZVI_PTP64BitDivisionCalculation(ZV_U32 dividend, ZV_U64 divisor, ZV_U32 *integer, ZV_U32 *fraction);

/* The Ethernet device record of a channel (transmit record for class 2,
   receive otherwise). @return ZV_ERR_HANDLE, ZV_ERR_DEVICE */
struct ZVI_enet_device_record;
ZV_status ZVI_PtpEnetDevFromChannleGet(struct ZVI_enet_device_record **device, ZV_handle channel);
/* The channel's QAT address relative to virtual bus 23. @return ZV_ERR_HANDLE without one */
ZV_status ZVI_PtpGetQATFromHostChannel(ZV_U32 *word, ZV_handle channel);
/* Finds the channel's Ethernet device and its port group's record; writes
   nothing. */
ZV_status ZVI_PtpLoopbackEntryCreate(ZV_handle channel);

/* The per-frame slots. */
ZV_handle ZVI_PtpTxBDL2PIAdjust(ZV_handle port, struct ZV_data_unit *du, ZV_U32 *word_a, ZV_U32 *word_b);
ZV_handle ZVI_PtpTxBDHSPIAdjust(ZV_handle port, struct ZV_data_unit *du, ZV_U32 *word_a, ZV_U32 *word_b);
ZV_status ZVI_PtpL2PIFiwtBinding(ZV_handle *destination, ZV_U32 *flags, uintptr_t fiwt_entry, ZV_U32 type);
ZV_status ZVI_PtpHSPIFiwtBinding(ZV_handle *destination, ZV_U32 *flags, uintptr_t fiwt_entry, ZV_U32 type);
ZV_status ZVI_PtpDataReturnAdjust(ZV_U32 chip, struct ZV_iw_data_return *info, uintptr_t header,
                                  struct ZV_data_unit *du, ZV_U32 info_word, ZV_U32 frame_flags);
/* The offset correction of a returned timestamp: `offset` ns taken off,
   nanoseconds kept in 0..999,999,999 with a carry or borrow through the
   48-bit seconds; a time that would fall below 0 s is 0 s 0 ns. */
void ZVI_PtpOffsetCorrect(ZV_ptp_data_return *ts, ZV_S32 offset);

/* ZV_OK with internal timestamp logic, else ZV_ERR_PTP_INTERNAL_HW_NOT_SUPPORTED. */
ZV_status ZVI_PTPInternalSupportCheck(ZV_U32 chip);
/* The debug area: its chip address (base register 254) and host address. */
ZV_status ZVI_DebugBaseAddrGet(ZV_U32 chip, ZV_U32 *address, uintptr_t *host);

/* Position iw_flow_agg_type: type 30. */
struct ZVI_flow_agg_type_ops;
const struct ZVI_flow_agg_type_ops *ZVI_IwPtpFlowAggType(ZV_U32 type);
/* Bits 13-0 of word 1 of the service entry of the channel's Ethernet port. */
ZV_status ZVI_IwPtpUpdateTsServicesTable(ZV_U32 chip, ZV_handle channel);

#ifdef __cplusplus
}
#endif

#endif
