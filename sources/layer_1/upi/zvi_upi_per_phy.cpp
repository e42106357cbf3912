/*
 * The port side of per-PHY UPI ports (modes 11, 13, 14): the per-PHY table
 * the firmware finds each PHY's enable state in, and its commit. The devices
 * on the PHYs are the ATM row's (its per-PHY services).
 */
#define ZVI_SOURCE "../sources/layer_1/upi/zvi_upi_per_phy"
#include "core/zvi_status.h"

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_1/upi/zvi_upi.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kPerPhyVbus = 13, kPerPhyEntryBytes = 16;
constexpr ZV_U32 kPerPhyTaPage = 32, kPerPhyTaWord = 16;

} // namespace

extern "C" {

ZV_status ZVI_PortCreateUpiPerPhy(ZV_U32 chip, ZV_U32, ZVI_upi_port_record *record)
{
    const ZV_U32 bytes = kPerPhyEntryBytes * ZVI_UPI_MAX_PHYS;
    const uintptr_t table = ZVI_host_malloc(chip, kPerPhyVbus, bytes, kPerPhyEntryBytes);
    if (!table)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    for (ZV_U32 off = 0; off < bytes; off += 4)
        zvl_be_store32(table + off, 0);
    record->per_phy_table = reinterpret_cast<void *>(table);
    record->per_phy_table_bus = ZVI_get_zelbus_from_host(chip, kPerPhyVbus, table);
    return ZV_OK;
}

ZV_status ZVI_PortCommitUpiPerPhy(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record)
{
    return ZVI_TaResBSet(zvi::find<zvi::slot::Ta>(chip), ZVI_UpiTaPageNumGet(port) * kPerPhyTaPage + kPerPhyTaWord,
                         record->per_phy_table_bus);
}

ZV_status ZVI_PortCommitUpiPosAtm(ZV_U32, ZV_U32, ZVI_upi_port_record *) { return ZV_OK; }

} // extern "C"
