/*
 * The Ethernet module's operations (see zvi_enet_module.h, zvi_enet.h and
 * zvi_enet_sa.h).
 */
#include "layer_1/enet/zvi_enet_module.h"

#include <cstdlib>

#include "core/zvi_device.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_xgi.h"
#include "hardware/zelvane3/zvi_hw_zelwire.h"
#include "hardware/zelvane3/zvi_hw_zelwire_sgmii.h"
#include "layer_1/enet/zvi_enet.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "layer_1/enet/zvi_enet_family.h"
#include "layer_1/enet/zvi_enet_sa.h"
#include "layer_1/enet/zvi_enet_host_cmd.h"
#include "layer_1/enet/zvi_enet_multi_class.h"
#include "layer_1/enet/zvi_enet_stats.h"
#include "layer_1/enet/zvi_mii.h"
#include "hardware/zelvane3/zvi_hw_enet_host_cmd.h"

namespace {

/* What the interworking reads of a channel's Ethernet context. */
ZV_U8 channel_generic_default(ZVI_channel_record *record) { return ZVI_EnetChannelContext(record)->generic_default; }
ZV_U8 channel_pce(ZVI_channel_record *record) { return ZVI_EnetChannelContext(record)->pce_flag; }

// Sorts an interface mode into class 0, 1 or 2. Mode 13 stands alone in class 2; modes 10 and 11
// and those from 17 up have no case and give ZVI_PORT_MODE_CLASS_NONE.
ZV_U8 mode_class(ZV_U32 mode)
{
    switch (mode) {
    case 0: case 1: case 4: case 5: case 6:
        return 0;
    case 2: case 3: case 7: case 8: case 9: case 12: case 14: case 15: case 16:
        return 1;
    case 13:
        return 2;
    default:
        return ZVI_PORT_MODE_CLASS_NONE;
    }
}


/* Driver release: the port records and their register images. */
void release_ports(ZV_U32 chip)
{
    // The class release must come first: it reaches each port's class state through the port
    // record, and the loop below frees those records.
    ZVI_EnetMultiClassRelease(chip);
    for (ZV_U32 id = ZVI_PORT_ENET_FIRST; id <= ZVI_PORT_XGI_LAST; id++) {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, id);
        if (!e || !e->object)
            continue;
        auto *r = zvi::entry_record<zvi::slot::EnetPort>(e);
        /* only the records this module made (a record is tagged in word 0) */
        if (e->word0 != static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(r)) || r->port_kind != ZVI_ENET_PORT_KIND)
            continue;
        // The record owns both blocks, so they go before it; freeing the record first would lose
        // the pointers.
        free(r->image);
        free(r->xgi);
        free(r);
        // The entry is emptied after the free, so a later lookup or a second release finds no
        // object and skips the port.
        e->object = nullptr;
        e->word0 = 0;
        e->state = 0;
    }
}

/* Driver release: the port records, then the MII object. */
void release_chip_records(ZV_U32 chip)
{
    release_ports(chip);
    ZVI_MiiMgmtRelease(chip);
}

/* Driver release, before the device records go: the FMU flow devices that
   the fast and hierarchical device create hung on its devices. */
void release_flow_devices(ZVI_registry_chip *block)
{
    // The hook is handed a chip block but the entry lookups need a chip number, so the number is
    // found by comparing blocks.
    for (ZV_U32 chip = 0; chip < ZVI_RegistryGlobalLockNZelvanes(); chip++) {
        if (ZVI_RegistryChipBlockGet(chip) != block)
            continue;
        for (ZV_U32 k = ZVI_ENET_DEVICE_ENTRY_FIRST; k < ZVI_ENET_DEVICE_ENTRY_FIRST + ZVI_ENET_DEVICE_NUMBERS; k++) {
            ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, k);
            auto *d = zvi::entry_record<zvi::slot::Device>(e);
            // The order of the tests matters: the state bit and the type are checked before the
            // cast, because hspi_mark exists in the Ethernet device record and not in the common
            // head.
            if (d == nullptr || !(e->state & ZVI_DEVICE_STATE_RECORD) ||
                (d->type != ZVI_DEV_ENET && d->type != ZVI_DEV_G999) ||
                zvi::device_record<ZVI_enet_device_record>(d)->enet.hspi_mark != 1)
                continue;
            // Both pointers are cleared once freed, as the device record itself lives on until its
            // own release and must not keep a dangling pointer.
            free(d->fmu);
            d->fmu = nullptr;
            ZVI_enet_device_record *r = zvi::device_record<ZVI_enet_device_record>(d);
            free(r->efm_shaping);
            r->efm_shaping = nullptr;
        }
    }
}

/* Whether a port drops frames shorter than the minimum: a 10-gigabit port
   always; an Ethernet MAC port when it is a record this module made, with
   interface option 0. */
ZV_U32 discard_short_frame(ZV_U32, ZV_U32 port, ZVI_port_head *head)
{
    // The 10-gigabit answer does not depend on the record, so the head is not looked at on this
    // path and may be null.
    if (port >= ZVI_PORT_XGI_FIRST)
        return ZVI_HwXgiDiscardShortFrame();
    const auto *r = reinterpret_cast<const ZVI_enet_port_record *>(head); /* the head comes first */
    return r && r->port_kind == ZVI_ENET_PORT_KIND ? ZVI_HwEnetDiscardShortFrame(r) : 0;
}

/* The cell limit of a fast channel's class device: 53, or 54 when the
   class's flag byte is set. */
ZV_status cell_limit(ZV_U32, ZV_handle device, ZV_U32 *limit)
{
    ZVI_enet_class_record *r = nullptr;
    // The lookup also accepts a reserved slot that has no class yet. On a failure the caller's
    // limit stays as it was.
    if (ZV_status s = ZVI_EnetMultiClassDeviceGetByHandle(ZVI_RegistryGlobalLockGet(), device, &r); ZV_ERROR_P(s))
        return s;
    *limit = r->option ? 54 : 53;
    return ZV_OK;
}

/* The offset of a PHY's receive channel in its port's Rx channel group. */
ZV_status rx_channel_offset(ZV_U32 phy, ZV_U32 *offset)
{
    *offset = ZVI_HwEnetRxChannelOffsetInGroupGet(phy);
    return ZV_OK;
}

} // namespace

extern "C" {

// Fills the serial arbiter's view of one port and returns 1. It returns 0, with the structure
// untouched, for a number outside the Ethernet and 10-gigabit ports or a port without a record.
ZV_U32 ZVI_EnetPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *p)
{
    if (port < ZVI_PORT_ENET_FIRST || port > ZVI_PORT_XGI_LAST)
        return 0;
    auto *r = zvi::port_record<ZVI_enet_port_record>(chip, port);
    if (r == nullptr)
        return 0;
    const ZV_U32 m = r->interface_mode;
    p->head = &r->head;
    p->interface_mode = m;
    // The bound is tested before the shift because a shift by the operand's width or more is
    // undefined. Mode 17, for instance, is unlisted without any shift being made.
    p->listed = m <= 16 && ((ZVI_ENET_LISTED_MODES >> m) & 1u);
    p->mode13 = m == 13;
    // A 10-gigabit port gets no mode class, whatever its interface mode says.
    p->mode_class = port <= ZVI_PORT_ENET_LAST ? mode_class(m) : ZV_U8(ZVI_PORT_MODE_CLASS_NONE);
    p->mode_byte = r->mode_byte;
    p->multi_class = r->head.multi_class == 1;
    // The counter call raises an error without class state or a class table, so both are tested
    // first. When the test fails, classes keeps the value the caller put there.
    if (p->multi_class && r->classes && zvi::find<zvi::slot::EnetMultiClass>(chip))
        (void)ZVI_EnetMultiClassPortClassCounterGet(chip, port, &p->classes);
    p->l2pi_pb = (m == 13 || m == 17) && r->g999 == 0;
    return 1;
}

namespace {

const ZVI_port_family kPortFamily = {
    .name = "Ethernet",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_ENET) | ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_XGI),
    .create = ZVI_EnetPortCreate,
    .alloc = nullptr,
    .commit = ZVI_PortCommitEnet,
    .commit_after_systems = nullptr,
    .enable = ZVI_EnetPortEnable,
    .disable = ZVI_EnetPortDisable,
    .discard_short_frame = discard_short_frame,
    .packet_phys = nullptr,
};
// The three family lists end with a null pointer, which marks the end for whoever walks them; a
// new family goes before it.
const ZVI_port_family *const kPortFamilies[] = {&kPortFamily, nullptr};
const ZVI_device_family *const kDeviceFamilies[] = {&ZVI_EnetDeviceFamily, &ZVI_EnetClassDeviceFamily, nullptr};
const ZVI_channel_family *const kChannelFamilies[] = {&ZVI_EnetChannelFamily, nullptr};

} // namespace

// The explicit extern matters in C++: a const object at namespace scope otherwise has internal
// linkage, and the module table could not refer to it.
extern const ZVI_module_ops ZVI_EnetModule = zvi::module_record("enet", [](ZVI_module_ops &m) {
    m.families.ports = kPortFamilies;
    m.families.devices = kDeviceFamilies;
    m.families.channels = kChannelFamilies;
    m.sa.port = ZVI_EnetPortParams;
    m.sa.enet_devs_num = ZVI_EnetDevsNum;
    m.channel_services.enet_channel_enable = ZVI_EnetChannelEnable;
    m.channel_services.enet_intsw_channel_verify = ZVI_EnetIntswChannelVerify;
    m.commit.enet_final = ZVI_EthernetFinalCommit;
    m.alloc.enet_tq_fifo = ZVI_EnetTqFifoAlloc;
    m.commit.mii_mgmt = ZVI_MiiMgmtCommit;
    m.commit.sgmii_an_mode = ZVI_HwEnetSgmiiAnWaModeGet;
    m.commit.sgmii_an_proceed = ZVI_HwZelwireSgmiiAnProceed;
    m.release.chip_records = release_chip_records;
    // This hook reads the type and marks of the device records, so it has to run while they still
    // exist. The chip_records hook above deals with port records and the MII object instead.
    m.release.chip_storage = release_flow_devices;
    m.events.enet_rx_restart = ZVI_EnetHostCmdRxRestart;
    m.events.enet_tx_pause = ZVI_EnetHostCmdTxPause;
    m.events.enet_halfduplex_fc = ZVI_EnetHostCmdHalfduplexFC;
    m.events.enet_tx_restart = ZVI_EnetHostCmdTxRestart;
    m.events.hspi_fifo_put = ZVI_EnetHostCmdFifoPut;
    m.events.hspi_fifo_flush = ZVI_EnetHostCmdFifoFlush;
    m.services.hw_cmd_fifo_put = ZVI_HwCmdFifoPut;
    m.services.hw_cmd_sw_put = ZVI_HwCmdSwPut;
    m.services.enet_channel_generic_default = channel_generic_default;
    m.services.enet_channel_pce = channel_pce;
    m.services.enet_rx_channel_offset = rx_channel_offset;
    m.services.enet_cell_limit = cell_limit;
    m.services.enet_efm_link_channel_create = ZVI_EnetEfmLinkChannelCreate;
    m.services.enet_g999_stream_get = ZVI_EnetG999StreamGet;
    m.services.enet_efm_g999_link_create = ZVI_EnetEfmG999LinkCreate;
});

} // extern "C"
