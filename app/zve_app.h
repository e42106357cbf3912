/*
 * bridgedemo: brings chip 0 up as a two-port Ethernet bridge with host
 * termination through the public API, then runs a text menu of statistics
 * displays, driver displays and a host send and receive test.
 *
 * The routines live in a library (zve_app) so the tests can run the road in
 * process; bridgedemo's main only calls ZVE_Main. Every handle the program
 * creates is kept in a process-wide variable below (one chip, one instance).
 *
 * Road: ZVE_StartUp (driver, system, pools, ports, commit), ZVE_PostCommit
 * (the bridge objects, rules, build and enable), ZVE_CLI (the menu).
 * Every status goes through terminate_on_error, which ends the process on an
 * error after releasing the driver.
 *
 * The board-facing routines (ZVE_SysInit, ZVE_InitHWCards, the two Ethernet
 * port creators and ZVE_ShowAvailableBusesMemory) sit in zve_board.cpp, the
 * translation unit a reduced board variant replaces.
 */
#ifndef ZVE_APP_H
#define ZVE_APP_H

#include <cstddef>
#include <cstdint>

#include "zdrv.h"

/* ---- application state -------------------------------------------------------- */
extern ZV_handle iw_sys;
extern ZV_handle port_enet, dev_enet;
extern ZV_handle port_hier_enet, dev_hier_enet;
extern ZV_handle port_host, dev_host;
extern ZV_handle adjunct_buffer_pool, pool_host;
extern ZV_handle iw_qnode, qnode_host, qnode_mc;
extern ZV_handle l1_shaping_block, l1_group_hier, l2_group_hier[2];
extern ZV_handle rx_host_channel, tx_host_channel;
extern ZV_handle rx_gbe_channel, tx_gbe_channel;
extern ZV_handle rx_gbe_hier_channel, tx_gbe_hier_channel[2][4];
extern ZV_handle bport_host, bport_enet, bport_hier_enet;
extern ZV_handle agg_host, agg_enet[8], agg_enet_change_mac, agg_hier_enet[2][4];
extern ZV_U32 agg_tag_counter;
extern ZV_handle emc_filter_handle, flow_rule_handle[1], flow_agg_dedicated[3];
extern char charbuff[4096];
extern ZV_display_destination destination;

/* MAC address constants. */
extern const ZV_U8 enet_dst_mac[6];
extern const ZV_U8 enet_change_dst_mac[6];
extern const ZV_U8 hier_enet_dst_mac[6];
extern const ZV_U8 hier_enet_change_dst_mac[6];
extern const ZV_U8 hier_enet_mcast_dst_mac[6];
extern const ZV_U8 host_dst_mac[6];

/* Clears every handle and the tag counter (a second road in one process). */
void ZVE_ResetState();

/* ---- error discipline ----------------------------------------------------------- */
/* Name of a status: the driver's own name table within its range, the
   driver's status text for any other space. */
const char *ZVE_ErrorName(ZV_status status);
void terminate_on_error(ZV_status status, const char *text);
void ZVE_TerminateOnErrorL(ZV_status status, const char *text);
void ZVE_RegisterLogCbFunc();
ZV_U32 ZVE_LogErrCb(const char *file, const char *function, ZV_U32 line, ZV_U32 code);

/* ---- start-up ------------------------------------------------------------------ */
void ZVE_SysInit();
void ZVE_CreateIWBridgeSystem();
void ZVE_InitHWCards();
void ZVE_CreateBufferPools();
void ZVE_CreateIWQnode();
void ZVE_CreateHostQnode();
void ZVE_CreateMultiCastQnode();
void ZVE_CreateFastEnetPortDevice();
void ZVE_CreateHierEnetPortDevice();
void ZVE_CreateHostPortDevice();
/* The system context ZVE_SysInit filled: which bus each virtual bus is on. */
const ZV_context &ZVE_SystemContext();
/* Called once right after ZV_SysCommit succeeds (the simulated board attaches
   the firmware's host I/O there); NULL: nothing. */
extern void (*ZVE_commit_hook)();
/* Steps 1-8 of main: callback, driver, system, pools, ports, commit. */
void ZVE_StartUp();
/* Everything main does: start-up, post-commit road, menu, "Test Finished ". */
int ZVE_Main();

/* ---- bridge objects, rules and enabling --------------------------------------- */
void ZVE_CreateL1FMUGroups();
void ZVE_CreateL2FMUGroups();
void ZVE_CreateHostIwRxChannel();
void ZVE_CreateHostTermFlowAgg();
void ZVE_CreateIwBportHost();
void ZVE_CreateHostIwTxChannel();
void ZVE_CreateFastEnetIwBport();
void ZVE_CreateFastEnetRxTxChannel();
void ZVE_CreateFastEnetRxTxBinding();
void ZVE_CreateFastEnetFlowAgg();
void ZVE_CreateHierEnetIwBport();
void ZVE_CreateHierHWEnetRxTxChannel();
void ZVE_CreateHierEnetRxTxBinding();
void ZVE_CreateHierEnetFlowAgg();
void ZVE_RegisterEventCallbacks();
void ZVE_SetStaticForwardRules();
void ZVE_BuildSystem();
void ZVE_EnableSystem();
/* Routines the road does not call. */
void ZVE_AddBasicFilters();
void ZVE_AddBasicRules();
void ZVE_MemeberSetFill();
void ZVE_LearningIST();
void ZVE_CreateDedicatedFlowAgg();
void ZVE_CreateSchedulingUnit();
void ZVE_PolicerInit();

/* The post-commit road as one ordered list of steps. */
struct ZVE_road_step {
    const char *name;
    void (*run)();
};
extern const ZVE_road_step ZVE_post_commit_road[];
extern const std::size_t ZVE_post_commit_road_steps;
void ZVE_PostCommit();

/* ---- menu and displays ----------------------------------------------------------- */
void ZVE_CLI();
void ZVE_DisplayIWSystemStats(ZV_handle handle);
void ZVE_DisplayEnetDeviceStat(ZV_handle device);
void ZVE_App_print_stats_enet(const ZV_stats_enet *stats);
void ZVE_App_print_U64(const char *label, const ZV_U32 counter[2]);
void ZVE_DisplayIWPortStats(ZV_handle bport);
void ZVE_DisplayFlowAggStats(ZV_handle aggregation);
void ZVE_ShowForwardingRules();
int ZVE_DisplayForwardingRule(ZV_l2_forward *rule);
void ZVE_ShowAvailableBusesMemory();
int ZVE_DisplayAtmDeviceStat(ZV_handle device);
int ZVE_DisplayPOSDeviceStat(ZV_handle device);
int ZVE_DisplayHSPOSDeviceStat(ZV_handle device);
void ZVE_DisplayAtmRxChannelStat(ZV_handle channel);
void ZVE_DisplayAtmTxChannelStat(ZV_handle channel);

/* ---- host send and receive --------------------------------------------------------- */
void ZVE_Send_HostData(ZV_handle channel, ZV_U32 data_type, ZV_U32 channel_type, const ZV_U8 *address);
void ZVE_Receive_HostData(ZV_handle channel, ZV_U32 data_type);
void ZVE_Receive_HostData_IRQ();
int ZVE_L2SendReceiveEnet(ZV_U32 count, const ZV_U8 *address);
int ZVE_IWSendReceive(ZV_U32 count, const ZV_U8 *address);

/* The receive event arrives as real-time signal 35. It stays blocked on the
   application's thread except while the menu waits for input, so the
   callback never cuts into stdio or a driver call of the menu. */
constexpr int ZVE_EVENT_SIGNAL = 35;
void ZVE_EventSignalBlock();
void ZVE_EventSignalUnblock();
/* A fatal error found by the callback is not acted on in signal context:
   the callback records it and the menu thread ends the program. */
bool ZVE_FatalPending();
void ZVE_EndIfFatalPending();

#endif
