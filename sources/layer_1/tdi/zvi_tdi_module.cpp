/*
 * The TDI module's operations (see zvi_tdi_module.h and zvi_tdi.h): the
 * port family of TDM ports 4-19, the serial arbiter's view of them and the
 * release of their records. The devices of TDM ports are made by the
 * families of their protocols' modules (ATM, packet), which reach the port
 * record and its map through hardware/zelvane3/zvi_hw_tdi.h.
 */
#include "layer_1/tdi/zvi_tdi_module.h"

#include "core/zvi_family.h"
#include "core/zvi_registry_slots.h"

#include "layer_1/tdi/zvi_tdi.h"

namespace {

ZV_handle tdi_port_create_op(ZV_U32 chip, ZV_U32 port, void *config, ZVI_registry_resource_entry *entry)
{
    const auto *c = static_cast<const ZV_port_tdm *>(config);
    return ZVI_IsRtdi(port - ZVI_PORT_TDI_FIRST) ? ZVI_PortCreateRtdi(chip, port, c, entry)
                                                 : ZVI_PortCreateTdi(chip, port, c, entry);
}

ZV_handle tdi_port_alloc_op(ZV_U32 chip, ZV_U32 port, void *config, ZVI_registry_resource_entry *entry)
{
    return ZVI_PortAllocTdi(chip, port, static_cast<const ZV_port_tdm *>(config), entry);
}

/* A hash-mode Frame Relay device marks its TDM port. */
void tdi_dlci_hash_set(ZV_U32 chip, ZV_U32 port)
{
    if (ZVI_tdi_port_record *r = ZVI_TdiPortRecord(chip, port))
        r->dlci_hash = 1;
}

const ZVI_port_family kTdiPortFamily = {
    .name = "TDI",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_TDI),
    .create = tdi_port_create_op,
    .alloc = tdi_port_alloc_op,
    .commit = ZVI_PortCommitTdi,
    .commit_after_systems = nullptr,
    .enable = nullptr,
    .disable = nullptr,
    .discard_short_frame = nullptr,
    .packet_phys = nullptr,
};

const ZVI_port_family *const kTdiPortFamilies[] = {&kTdiPortFamily, nullptr};

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_TdiModule = zvi::module_record("tdi", [](ZVI_module_ops &m) {
    m.families.ports = kTdiPortFamilies;
    m.sa.port = ZVI_TdiPortParams;
    m.release.chip_records = ZVI_TdiPortsRelease;
    m.services.port_dlci_hash_set = tdi_dlci_hash_set;
});

} // extern "C"
