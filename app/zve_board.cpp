/*
 * The board-facing routines of bridgedemo: the system context, the board
 * configuration, the two Ethernet ports and the memory report. A reduced
 * board variant links its own version of this file.
 */
#include <cstdio>
#include <cstring>

#include "zve_app.h"
#include "zvx_board.h"

namespace {

/* Virtual-bus assignment: bus 0 parameter, 1 packet, 2 internal, 3 host,
   5 none; every bank 0. */
constexpr ZV_U8 kBusOfVirtualBus[ZV_VIRTUAL_BUSES] = {
    /*  0 */ 0, 1, 2, 3, 3, 3, 5, 5, 2, 2,
    /* 10 */ 0, 3, 0, 0, 0, 0, 1, 1, 0, 2,
    /* 20 */ 0, 1, 0, 0, 2, 1, 1, 5, 2, 5,
    /* 30 */ 5, 5, 1, 5, 5, 1, 5, 5, 5, 5,
    /* 40 */ 5, 5, 5, 5, 0, 0, 0, 0, 0, 0,
    /* 50 */ 0, 0, 0, 0, 0,
};

ZV_int_queue_table int_queue_table;
ZV_iw_global iw_global;
ZV_context context;

void fill_iw_global(ZV_iw_global &iw)
{
    iw = ZV_iw_global{};
    iw.max_aggs = 40;
    iw.max_routing_systems = 0;
    iw.max_switching_systems = 0;
    iw.max_bridging_systems = 1;
    iw.max_mpls_systems = 0;
    iw.max_vlan_priority_maps = 1; /* the u8 after the MPLS count */
    iw.iw_bkgd_entries = 1000;
    iw.host_port_limits[0] = 1;
    iw.host_port_limits[1] = 0;
    iw.host_port_limits[2] = 0;
    iw.host_port_limits[3] = 1;
    /* Allocation options: bytes 1, 2, 4, 5, 7, 8 and 9 of the block. */
    iw.policer_mode = 1;
    iw.stat_bundles_enable = 1;
    iw.flow_stat_enable = 1;
    iw.fiwst_enable = 1;
    iw.mfc_enable = 1;
    iw.learning_mode = 1;
    iw.port_flow_mode = 1;
    iw.max_iw_ports = 4; /* the u16 before the multicast group count */
    iw.max_mc_groups = 1;
    iw.max_mc_members = 8;
    iw.max_nat_systems = 0;
    iw.uppt_entries = 32;
    iw.max_policers = 1; /* the u16 after the UPPT size */
}

void create_enet_port_device(ZV_U32 identifier, ZV_U16 channels, ZV_U8 flowmode, ZV_handle &port,
                             ZV_handle &device, const char *port_text, const char *device_text)
{
    ZV_port_enet p{};
    p.pkt_limits = ZV_port_pkt_limits{channels, 1, 0, 0, 255};
    p.flowmode = flowmode;
    p.interface_mode = 12;
    p.iw_bkgnd = 0;
    port = ZV_PortCreate(0, identifier, &p);
    terminate_on_error(port, port_text);

    ZV_device_enet d{};
    d.tx_channels = channels;
    d.max_sdu = 2048;
    d.operating_speed = 255;
    std::memset(d.mac_addr, 0xAA, sizeof d.mac_addr);
    d.max_tx_rate_high = 0;
    d.max_tx_rate_low = 1000000000u;
    d.mac_option = 0;
    d.extended = nullptr;
    device = ZV_DeviceCreate(port, 0, 3, &d);
    terminate_on_error(device, device_text);
}

} // namespace

const ZV_context &ZVE_SystemContext() { return context; }

void ZVE_SysInit()
{
    context = ZV_context{};
    context.max_qnodes = 3;
    for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
        context.bus_bank[v] = ZV_bus_bank{kBusOfVirtualBus[v], 0};
    context.dps_image[0] = context.dps_image[1] = dps_ProgramImage;
    context.dps_pc_table[0] = context.dps_pc_table[1] = dps_PC_Table_Init;
    for (ZV_int_queue_entry &q : int_queue_table.queue)
        q = ZV_int_queue_entry{10, 1};
    context.int_queue_data = &int_queue_table;
    context.max_pools = 4;
    context.atm_data = nullptr;
    fill_iw_global(iw_global);
    context.iw_data = &iw_global;
    context.dps_image_select = 0;
    terminate_on_error(ZV_SysInit(0, &context), "ZV_SysInit");
}

void ZVE_InitHWCards()
{
    terminate_on_error(ZVX_BoardConfigure(0, ZVX_CONFIGURE_2UPI_1XGI_10SGMII), "ZVX_CONFIGURE_2UPI_1XGI_10SGMII()");
    terminate_on_error(ZVX_BoardSerdesInit(0, 26, 1), "ZVX_BoardSerdesInit 7()");
    terminate_on_error(ZVX_BoardSerdesInit(0, 27, 0), "ZVX_BoardSerdesInit 8()");
}

void ZVE_CreateFastEnetPortDevice()
{
    create_enet_port_device(26, 1, ZV_ENET_FLOWMODE_FAST, port_enet, dev_enet, "ZV_PortCreate() Fast ENET",
                            "ZV_DeviceCreate() Fast Enet");
}

void ZVE_CreateHierEnetPortDevice()
{
    create_enet_port_device(27, 8, ZV_ENET_FLOWMODE_HIERARCHICAL, port_hier_enet, dev_hier_enet,
                            "ZV_PortCreate() Hierarchical ENET", "ZV_DeviceCreate() Hierarchical Enet");
}

void ZVE_ShowAvailableBusesMemory()
{
    struct Line {
        ZV_U32 bus;
        const char *format;
    };
    static constexpr Line lines[] = {{1, "Packet bus bytes left = %d\n"},
                                     {0, "Param bus bytes left = %d\n"},
                                     {2, "Internal bus bytes left = %d\n"},
                                     {3, "Host bus bytes left = %d\n"}};
    for (const Line &l : lines) {
        ZV_U32 left = 0;
        (void)ZV_MemoryAvailable(0, l.bus, 0, &left);
        std::printf(l.format, static_cast<int>(left));
    }
}
