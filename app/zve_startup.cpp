/*
 * bridgedemo's state, error discipline and the start-up road up to the
 * system commit.
 */
#include <cstdio>
#include <cstdlib>

#include "zve_app.h"

// The handles are globals because the start-up code fills them in and the menu and the host-side
// sends and receives use them afterwards. Having static storage they start at zero, the value
// ZVE_ResetState puts back.
ZV_handle iw_sys;
// ZVE_StartUp calls this once, straight after the system commit, if it is set. ZVE_SimStart sets
// it and ZVE_SimStop clears it; ZVE_ResetState leaves it alone.
void (*ZVE_commit_hook)();
ZV_handle port_enet, dev_enet;
ZV_handle port_hier_enet, dev_hier_enet;
ZV_handle port_host, dev_host;
ZV_handle adjunct_buffer_pool, pool_host;
ZV_handle iw_qnode, qnode_host, qnode_mc;
ZV_handle l1_shaping_block, l1_group_hier, l2_group_hier[2];
ZV_handle rx_host_channel, tx_host_channel;
ZV_handle rx_gbe_channel, tx_gbe_channel;
ZV_handle rx_gbe_hier_channel, tx_gbe_hier_channel[2][4];
ZV_handle bport_host, bport_enet, bport_hier_enet;
ZV_handle agg_host, agg_enet[8], agg_enet_change_mac, agg_hier_enet[2][4];
ZV_U32 agg_tag_counter;
ZV_handle emc_filter_handle, flow_rule_handle[1], flow_agg_dedicated[3];
char charbuff[4096];
// sizeof gives 4096 only because charbuff is an array. If it became a pointer, this would silently
// turn into the pointer's size.
ZV_display_destination destination = {1, nullptr, charbuff, sizeof charbuff};

const ZV_U8 enet_dst_mac[6] = {0x00, 0x00, 0x00, 0x0a, 0x00, 0x00};
const ZV_U8 enet_change_dst_mac[6] = {0x00, 0x00, 0x00, 0x0a, 0x01, 0x00};
const ZV_U8 hier_enet_dst_mac[6] = {0x00, 0x00, 0x00, 0x0b, 0x00, 0x00};
const ZV_U8 hier_enet_change_dst_mac[6] = {0x00, 0x00, 0x00, 0x0b, 0x01, 0x00};
const ZV_U8 hier_enet_mcast_dst_mac[6] = {0x10, 0x00, 0x00, 0x0b, 0x00, 0x00};
const ZV_U8 host_dst_mac[6] = {0x00, 0x00, 0x00, 0x0c, 0x00, 0x00};

// Only the variables are cleared; no driver object is destroyed. The loop bounds repeat the array
// sizes from the definitions above, so they must change together.
void ZVE_ResetState()
{
    iw_sys = 0;
    port_enet = dev_enet = port_hier_enet = dev_hier_enet = port_host = dev_host = 0;
    adjunct_buffer_pool = pool_host = 0;
    iw_qnode = qnode_host = qnode_mc = 0;
    l1_shaping_block = l1_group_hier = l2_group_hier[0] = l2_group_hier[1] = 0;
    rx_host_channel = tx_host_channel = rx_gbe_channel = tx_gbe_channel = rx_gbe_hier_channel = 0;
    bport_host = bport_enet = bport_hier_enet = 0;
    agg_host = agg_enet_change_mac = 0;
    for (int i = 0; i < 8; i++)
        agg_enet[i] = 0;
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++)
            tx_gbe_hier_channel[i][j] = agg_hier_enet[i][j] = 0;
    agg_tag_counter = 0;
    emc_filter_handle = flow_rule_handle[0] = 0;
    for (ZV_handle &h : flow_agg_dedicated)
        h = 0;
}

/* ---- error discipline ------------------------------------------------------------- */

const char *ZVE_ErrorName(ZV_status status)
{
    /* The name table covers the driver's own space only; a status of another
       space has a low part beyond it. */
    if (ZV_STATUS_SPACE(status) == 0 && ZV_STATUS_CODE(status) <= ZV_TOTAL_ERRORS)
        return ZV_error_name[ZV_STATUS_CODE(status)];
    return ZV_ErrorString(ZV_STATUS_OF(status));
}

// Returns quietly for anything that is not an error. Create calls return a handle or an error in
// the same value, so their result can be passed straight in. On an error the message is flushed
// before the driver is released, and exit then runs the registered atexit handlers.
void terminate_on_error(ZV_status status, const char *text)
{
    if (!ZV_ERROR_P(status))
        return;
    std::printf(" %s\n", text);
    std::printf(" %s\n", ZVE_ErrorName(status));
    std::fflush(stdout);
    (void)ZV_DriverRelease();
    std::exit(1);
}

// Follows the same steps as terminate_on_error but also prints the raw status in hexadecimal,
// which helps when the name alone is not enough.
void ZVE_TerminateOnErrorL(ZV_status status, const char *text)
{
    if (!ZV_ERROR_P(status))
        return;
    std::printf("Test Abort %s %s 0x%x\n", text, ZVE_ErrorName(status), static_cast<unsigned>(status));
    std::puts("Test Failed");
    std::fflush(stdout);
    (void)ZV_DriverRelease();
    std::exit(1);
}

ZV_U32 ZVE_LogErrCb(const char *file, const char *function, ZV_U32 line, ZV_U32 code)
{
    // The callback receives a bare code, so the error bits are added to form the status that
    // ZVE_ErrorName expects. It only logs; ending the program is left to whoever checks the failed
    // call.
    return static_cast<ZV_U32>(std::printf("ERR %s:%s:%d - %s\n", file, function, static_cast<int>(line),
                                           ZVE_ErrorName(ZV_STATUS_ERROR_BITS | code)));
}

void ZVE_RegisterLogCbFunc()
{
    // The cast hides the real signature from the compiler, so a change to the parameters of
    // ZVE_LogErrCb would not be caught here.
    terminate_on_error(ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, reinterpret_cast<ZV_callback>(ZVE_LogErrCb)),
                       "ZV_ControlRegister() ErrorIndicateEvent");
}

/* ---- objects before the commit ----------------------------------------------------- */

void ZVE_CreateIWBridgeSystem()
{
    // config keeps a pointer to this array. Being static, the array stays valid after the function
    // returns.
    static ZV_U32 dfc_info[4] = {6, 1, 0, 0};
    ZV_iw_sys_bridging config{};
    config.tag = 0;
    config.max_flows = 40;
    config.classification_mode = 2;
    config.classifier_type = 2;
    config.max_class_rules = 4;
    config.option_short = 0;
    config.option_word = 0;
    config.learning = 1;
    config.learning_mode = 1;
    config.learning_queue_size = 100;
    config.learning_int_mode = 1;
    config.learning_int_rate = 1;
    config.fdb_hash_size = 10;
    config.member_set_hash_size = 10;
    config.gap_size = 64;
    config.max_bridge_ports = 4;
    config.dfc_info = reinterpret_cast<ZV_dfc_sys_info *>(dfc_info);
    iw_sys = ZV_IwSystemCreate(0, 2, &config);
    terminate_on_error(iw_sys, " ZV_IwSystemCreate - Bridging");
}

void ZVE_CreateIWQnode()
{
    ZV_pool_buffer_data pool{};
    pool.num_buffers = 2;
    pool.offset = 64;
    pool.size = 2048;
    pool.pad = 0;
    pool.bus = 3;
    pool.bank = 0;
    // The pool comes first because the queue node below takes its handle. The interworking sends
    // in ZVE_Send_HostData also take their buffers from this pool of two.
    adjunct_buffer_pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pool);
    terminate_on_error(adjunct_buffer_pool, "ZV_PoolCreate()");

    ZV_qnode_iwq q{};
    q.flag = 0;
    q.num_buffers = 2553;
    q.pool = adjunct_buffer_pool;
    iw_qnode = ZV_QNodeCreate(0, 0x302, &q);
    terminate_on_error(iw_qnode, "ZV_QNodeCreate()");
}

void ZVE_CreateHostQnode()
{
    ZV_pool_buffer_data pool{};
    pool.num_buffers = 22;
    pool.offset = 0;
    pool.size = 2048;
    pool.pad = 0;
    pool.bus = 3;
    pool.bank = 0;
    pool_host = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &pool);
    terminate_on_error(pool_host, "ZV_PoolCreate() pool_host");

    ZV_pool_ring_data ring{};
    ring.num_rings = 2;
    ring.ring_length = 10;
    ring.bus = 3;
    ring.bank = 0;
    // The handle stays local since only the queue node below needs it. Both pools must exist
    // before that node is created.
    const ZV_handle pool_ring = ZV_PoolCreate(0, ZV_POOL_RING_16, &ring);
    terminate_on_error(pool_ring, "ZV_PoolCreate() pool_ring_host");

    ZV_qnode_hostq q{};
    q.buffer_pool = pool_host;
    q.ring_pool = pool_ring;
    q.flag = 1;
    qnode_host = ZV_QNodeCreate(0, ZV_QNODE_HOST, &q);
    terminate_on_error(qnode_host, "ZV_QNodeCreate() qnode_host");
}

void ZVE_CreateMultiCastQnode()
{
    // This node is given its buffer count and sizes directly, so no pool has to be created
    // beforehand.
    ZV_qnode_iw_mcq q{};
    q.flag = 0;
    q.num_buffers = 16;
    q.offset = 64;
    q.size = 2048;
    q.pad = 0;
    qnode_mc = ZV_QNodeCreate(0, ZV_QNODE_IW_MULTICAST, &q);
    terminate_on_error(qnode_mc, "ZV_QNodeCreate MCQ()");
}

void ZVE_CreateBufferPools()
{
    ZVE_CreateIWQnode();
    ZVE_CreateHostQnode();
    ZVE_CreateMultiCastQnode();
}

void ZVE_CreateHostPortDevice()
{
    port_host = ZV_PortCreate(0, 38, nullptr);
    terminate_on_error(port_host, "ZV_PortCreate() HOST");
    // The device is created on port_host, so the port has to be made and checked first.
    dev_host = ZV_DeviceCreate(port_host, 0, 8, nullptr);
    terminate_on_error(dev_host, "ZV_DeviceCreate() Host");
}

// The order matters. The log callback is registered before the driver starts so that start-up
// errors are logged too, the objects are made before the commit, and the hook runs only once the
// commit has succeeded. A step that fails through terminate_on_error does not return, so later
// steps can rely on its handles.
void ZVE_StartUp()
{
    ZVE_RegisterLogCbFunc();
    terminate_on_error(ZV_DriverInit(), "ZV_DriverInit()");
    ZVE_SysInit();
    ZVE_CreateIWBridgeSystem();
    ZVE_InitHWCards();
    ZVE_CreateBufferPools();
    ZVE_CreateFastEnetPortDevice();
    ZVE_CreateHierEnetPortDevice();
    ZVE_CreateHostPortDevice();
    terminate_on_error(ZV_SysCommit(), "ZV_SysCommit");
    if (ZVE_commit_hook)
        ZVE_commit_hook();
}

int ZVE_Main()
{
    /* The receive event is taken only while the menu waits for a key. */
    ZVE_EventSignalBlock();
    ZVE_StartUp();
    ZVE_PostCommit();
    // Comes back only for q, k or a closed input. Errors leave through exit(1), so the 0 below is
    // reached only by a normal end.
    ZVE_CLI();
    std::printf("Test Finished ");
    std::fflush(stdout);
    return 0;
}
