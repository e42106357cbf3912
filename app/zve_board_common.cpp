/*
 * What bridgedemo's board-facing routines do alike on either board (see
 * zve_board_common.h).
 */
#include "zve_board_common.h"

#include <cstdio>
#include <cstring>

#include "zve_app.h"
#include "zvx_board.h"

namespace {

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

/* A port's serdes lane that never comes ready does not stop the start-up:
   the error is printed and the program goes on (the port just carries
   nothing); any other refusal ends it. */
void serdes_init(ZV_U16 port, ZV_U32 loopback, const char *text)
{
    const ZV_status s = ZVX_BoardSerdesInit(0, port, loopback);
    if (ZV_ERROR_P(s) && ZV_STATUS_CODE(s) == ZV_ERR_SERDES_INIT) {
        std::printf(" %s\n %s\n", text, ZVE_ErrorName(s));
        return;
    }
    terminate_on_error(s, text);
}

} // namespace

const ZV_context &ZVE_SystemContext() { return context; }

namespace zve {

void sys_init(const ZV_U8 (&bus_of_virtual_bus)[ZV_VIRTUAL_BUSES])
{
    context = ZV_context{};
    context.max_qnodes = 3;
    for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
        context.bus_bank[v] = ZV_bus_bank{bus_of_virtual_bus[v], 0};
    context.dps_image[0] = context.dps_image[1] = dps_ProgramImage;
    context.dps_pc_table[0] = context.dps_pc_table[1] = dps_PC_Table_Init;
    /* The event-queue entries by field: one 32-bit word would change its
       fields with the host's byte order. */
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

void init_hw_cards(ZV_U16 fast_port, const char *fast_text, ZV_U16 hier_port, const char *hier_text)
{
    terminate_on_error(ZVX_BoardConfigure(0, ZVX_CONFIGURE_2UPI_1XGI_10SGMII), "ZVX_CONFIGURE_2UPI_1XGI_10SGMII()");
    serdes_init(fast_port, 1, fast_text);
    serdes_init(hier_port, 0, hier_text);
}

void create_fast_enet(ZV_U32 identifier)
{
    create_enet_port_device(identifier, 1, ZV_ENET_FLOWMODE_FAST, port_enet, dev_enet, "ZV_PortCreate() Fast ENET",
                            "ZV_DeviceCreate() Fast Enet");
}

void create_hier_enet(ZV_U32 identifier)
{
    create_enet_port_device(identifier, 8, ZV_ENET_FLOWMODE_HIERARCHICAL, port_hier_enet, dev_hier_enet,
                            "ZV_PortCreate() Hierarchical ENET", "ZV_DeviceCreate() Hierarchical Enet");
}

void show_buses(ZV_U32 packet_bus)
{
    struct Line {
        ZV_U32 bus;
        const char *format;
    };
    const Line lines[] = {{packet_bus, "Packet bus bytes left = %d\n"},
                          {0, "Param bus bytes left = %d\n"},
                          {2, "Internal bus bytes left = %d\n"},
                          {3, "Host bus bytes left = %d\n"}};
    for (const Line &l : lines) {
        ZV_U32 left = 0;
        const ZV_status status = ZV_MemoryAvailable(0, l.bus, 0, &left);
        if (ZV_ERROR_P(status)) {
            /* The figure was never written: name the failure instead. */
            const char *text = std::strchr(l.format, '=');
            std::printf("%.*s= %s\n", static_cast<int>(text - l.format), l.format, ZVE_ErrorName(status));
            continue;
        }
        std::printf(l.format, static_cast<int>(left));
    }
}

} // namespace zve
