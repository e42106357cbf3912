/*
 * Device and port services of the serial arbiter. See zvi_hw_sa_services.h
 * for what each one serves; the CFU and agent-arbiter work is done by the
 * CFU run-time controls (zvi_hw_cfu.cpp).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_sa_services"
#include "core/zvi_status.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/system/zvi_modules.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_port.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_cfu_reg.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "zv_errors.h"

namespace {

// Only the low 16 bits of a device record's port field are the API port number; the bits above
// must be dropped before a port is compared or used as an index.
constexpr ZV_U32 kPortMask = 0xFFFF;
// rx_state_set indexes the four-entry kUpiTaBase with each port up to this value, so it must not
// grow beyond 3 unless that table grows with it.
constexpr ZV_U32 kSaServicesUpiPortLast = ZVI_PORT_UPI_LAST;
constexpr ZV_U32 kCfuPort39 = 39;
/* Thread-arbiter table bases of UPI ports 0-3, and of every Ethernet and XGI port. */
constexpr ZV_U32 kUpiTaBase[4] = {0, 4, 40, 44};
constexpr ZV_U32 kEnetTaBase = 16;
/* Device subtypes (class 4) that are disabled gracefully. */
constexpr ZV_U32 kGracefulFirst = 10, kGracefulLast = 13;
/* Device types whose receive port the device state switches. */
constexpr ZV_U32 kTypeEnet = 3;
/* Internal-switch agent word. */
constexpr ZV_U32 kClassShift = 10;
// The phy index fills bits 0-7 of the agent word; higher bits of the index are cut off.
constexpr ZV_U32 kPhyMask = 0xFF;
constexpr ZV_U32 kTagShift = 2;
// Keeps bits 11-15 after the shift by 2, so bits 9-13 of the tag word are what reaches the agent
// word: a tag word of 0x0200 becomes 0x0800.
constexpr ZV_U32 kTagMask = 0xF800;
/* Counters cleared by a class reset: 2 + 34 with, 4 without internal switch. */
constexpr ZV_U32 kIntswResetCounters = 2 + ZVI_CFU_INTSW_COUNTERS;
// Both reset counts are in counters, not bytes; ZVI_SaMultiClassDeviceStatisticsReset multiplies
// them by the counter size and clears from the start of the caller's record.
constexpr ZV_U32 kPlainResetCounters = 4;

ZV_U32 api_port(const ZVI_device_record *device) { return device->port & kPortMask; }

// Decides whether a port has CFU entries at all. State changes and statistics calls on other ports
// return ZV_OK without doing anything, so a port left out here is ignored silently rather than
// refused.
bool cfu_port(ZV_U32 p)
{
    return p <= kSaServicesUpiPortLast || (p >= ZVI_PORT_ENET_FIRST && p <= ZVI_PORT_XGI_LAST) || p == kCfuPort39;
}

/* The TGU of a 10-gigabit long-packet instance, from the module that keeps
   it; without one there is no long-packet record to drain through. */
ZV_status long_packet_tgu(ZV_U32 chip, ZV_U32 instance, ZV_U8 *tgu)
{
    // The site is taken before the lambda so that the error for a missing module is raised with
    // this function's place and not the lambda's.
    const zvi::Site site = ZVI_SITE;
    return zvi::module_call<&ZVI_sa_ops::long_packet_tgu>([&site] { return zvi::raise(site, ZV_ERR_ZDRV); }, chip,
                                                           instance, tgu);
}

/* The chip's SA record and CFU; ZV_ERR_ZELVANE for a chip the driver does
   not have, `code` when either is missing, raised at site. */
ZV_status sa_cfu(const zvi::Site &site, ZV_U32 chip, ZV_U32 code, ZVI_sa_registry *&record, ZVI_cfu *&cfu)
{
    // The chip is checked first so that an unknown chip keeps its own status; `code` covers only
    // the missing SA record, CFU, or receive or transmit side.
    const auto c = zvi::chip_context(site, chip);
    if (!c)
        return c.status();
    record = c->find<zvi::slot::Sa>();
    // Callers use cfu->rx and cfu->tx without testing them again, so both halves have to be
    // present here. The agent arbiter pointer of the record is not part of this check.
    if (!record || !record->cfu || !record->cfu->rx || !record->cfu->tx)
        return zvi::raise(site, code);
    // cfu is written only on success, whereas record has already been assigned when the check
    // above fails; callers must not use record after an error.
    cfu = record->cfu;
    return ZV_OK;
}

/* The chip's CFU, for operations that need nothing else of the SA record. */
ZV_status chip_cfu(const zvi::Site &site, ZV_U32 chip, ZVI_cfu *&cfu)
{
    ZVI_sa_registry *record = nullptr;
    return sa_cfu(site, chip, ZV_ERR_SA_UNINITIALIZED, record, cfu);
}

/* A change made in the host entry reaches the chip only after commit; before
   it the commit writes the entry whole. */
template <typename Push> ZV_status after_commit(const zvi::Site &site, ZV_U32 chip, Push push)
{
    // The CFU is looked up only after commit, so before it a chip whose CFU is not set up yet is
    // no error and push is not called. Callers must have changed the host entry before they come
    // here, because push writes what that entry holds.
    if (!ZVI_RegistryGlobalLockAfterSysCommit())
        return ZV_OK;
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = chip_cfu(site, chip, cfu); ZV_ERROR_P(s))
        return s;
    return push(cfu);
}

/* The record of device entry device_index: ZV_ERR_ZELVANE, ZV_ERR_DEVICE
   when empty or not a device entry, raised here. */
ZV_status device_at(ZV_U32 chip, ZV_U32 device_index, ZVI_device_record *&device)
{
    const auto found = zvi::get<zvi::slot::Device>(ZVI_SITE, chip, device_index);
    if (!found)
        return found.status();
    device = found.value();
    return ZV_OK;
}

/* The receive or transmit CFU entry of device entry device_index: the
   device's refusals (device_at), then the entry's. */
template <typename Entry> ZV_status device_entry(ZV_U32 chip, ZV_U32 device_index, Entry *&entry)
{
    // Which entry is fetched follows from the type of the pointer the caller passes: a
    // ZVI_cfu_rx_entry pointer selects the receive side, the other type the transmit side.
    ZVI_device_record *device = nullptr;
    if (ZV_status s = device_at(chip, device_index, device); ZV_ERROR_P(s))
        return s;
    // The choice has to be made at compile time, since &entry has the wrong type for the getter of
    // the other side and an ordinary if would not compile.
    if constexpr (std::is_same_v<Entry, ZVI_cfu_rx_entry>)
        return ZVI_SaCfuRxEntryGet(device, &entry);
    else
        return ZVI_SaCfuTxEntryGet(device, &entry);
}

/* A port handle's fields; ZV_ERR_HANDLE for another class. */
ZV_status port_handle(const zvi::Site &site, ZV_handle handle, zvi::Handle &f)
{
    // f is written only when the handle decodes, and the error is raised at the caller's site so
    // that it names the command that was given the bad handle.
    const auto decoded = zvi::decode(site, handle, zvi::class_set(ZVI_HANDLE_PORT), 0, ZV_ERR_HANDLE);
    if (!decoded)
        return decoded.status();
    f = *decoded;
    return ZV_OK;
}

/* The receive AA entry of an API port (its receive serial's slot). */
ZV_status rx_aa_entry(const ZVI_sa_registry &record, ZV_U32 port, ZVI_aa_entry *&entry)
{
    // Starts at the first invalid slot number, so if the lookup succeeds without giving the port a
    // receive serial, the range check below refuses it instead of reading slot 0.
    ZV_U32 serial = ZVI_SA_SERIAL_ENTRIES;
    if (ZV_status s = ZVI_SaSerialGet(port, &serial, nullptr, nullptr, nullptr); ZV_ERROR_P(s))
        return s;
    // Also keeps the index into serial_entry within the table.
    if (serial >= ZVI_SA_SERIAL_ENTRIES)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    // entry is assigned before the last two checks, so its value counts only when the function
    // returns ZV_OK.
    entry = record.serial_entry[serial];
    if (!entry)
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_SaSerialToAaEntry", __LINE__, ZV_ERR_SERIAL_NOT_ALLOC);
    /* Only a CFU receive entry names a CFU agent block (TDM ports have none). */
    if (entry->type != ZVI_AA_TYPE_CFU_RX)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    return ZV_OK;
}

/* Port checks shared by commands 1, 2 and 4: a port handle (HANDLE) of an
   Ethernet or UPI port (UNSUPPORTED). */
ZV_status port_checks(const zvi::Site &site, ZV_handle handle, zvi::Handle &f)
{
    // The class is checked before the subtype, because the subtype values compared below have a
    // meaning only for port handles.
    if (ZV_status s = port_handle(site, handle, f); ZV_ERROR_P(s))
        return s;
    if (f.subtype != ZVI_PORT_SUBTYPE_ENET && f.subtype != ZVI_PORT_SUBTYPE_UPI)
        return zvi::raise(site, ZV_ERR_UNSUPPORTED);
    return ZV_OK;
}

/* A threshold in receive buffers: at most the CFU's receive buffers. A pause
   threshold of -1 is "not set" and always passes. */
bool threshold_ok(ZV_U32 t, ZV_U32 max, bool unset_allowed)
{
    // The unset value is -1, which as an unsigned number is larger than a real buffer count.
    // Without unset_allowed it therefore fails the comparison with max like other oversized
    // values; max itself is allowed.
    return (unset_allowed && t == ZV_SYSCMD_PAUSE_UNSET) || t <= max;
}

/* Where a port's receive-side controls act: the port's receive AA entry and
   the chip's CFU. */
struct PortRxTarget {
    // Both pointers are borrowed from the chip's SA record; the struct owns nothing and is meant
    // to live for one call.
    ZVI_cfu *cfu = nullptr;
    ZVI_aa_entry *entry = nullptr;
};
// Serves the controls that have no buffer thresholds to check. The index field of the port handle
// is the API port number that rx_aa_entry turns into a receive serial.
ZV_status port_rx_target(const zvi::Site &site, const zvi::Handle &f, PortRxTarget &target)
{
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = sa_cfu(site, f.chip, ZV_ERR_SA_UNINITIALIZED, record, target.cfu); ZV_ERROR_P(s))
        return s;
    return rx_aa_entry(*record, f.index, target.entry);
}

/* Where commands 1 and 2 act: the port's receive AA entry and the chip's CFU,
   once the mode (and the caller's own fields, config_ok) and the four
   thresholds are known to fit the CFU's receive buffers. */
ZV_status rx_threshold_target(const zvi::Site &site, ZV_handle port, ZV_U32 mode, bool config_ok,
                              const ZV_U32 (&thresholds)[ZV_SYSCMD_THRESHOLDS], bool unset_allowed,
                              PortRxTarget &target)
{
    // Refusals come in a fixed order: handle class, port subtype, mode and the caller's fields,
    // missing CFU, thresholds, and last the port's arbiter entry. Everything is checked before the
    // caller modifies the CFU, so a refused command changes no setting.
    zvi::Handle f{};
    if (ZV_status s = port_checks(site, port, f); ZV_ERROR_P(s))
        return s;
    if (mode > ZV_SYSCMD_MODE_MAX || !config_ok)
        return zvi::raise(site, ZV_ERR_CONFIG);
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = sa_cfu(site, f.chip, ZV_ERR_SA_UNINITIALIZED, record, target.cfu); ZV_ERROR_P(s))
        return s;
    // The limit comes from the CFU itself and not from a constant, which is why the CFU has to be
    // found before the thresholds can be judged.
    ZV_U32 max = 0;
    if (ZV_status s = ZVI_HwCfuMaxRxBuffersByRegistry(target.cfu, &max); ZV_ERROR_P(s))
        return s;
    // One threshold out of range refuses the whole set. With a limit of 100, the values 10, 20,
    // 100 and 101 fail because of the last one. The relative order of the thresholds is not
    // examined here.
    for (ZV_U32 t : thresholds)
        if (!threshold_ok(t, max, unset_allowed))
            return zvi::raise(site, ZV_ERR_CONFIG);
    return rx_aa_entry(*record, f.index, target.entry);
}

} // namespace

extern "C" {

/* ---- entry access ------------------------------------------------------------------------------ */

ZV_status ZVI_SaCfuTxEntryGet(const ZVI_device_record *device, ZVI_cfu_tx_entry **entry)
{
    // The SA part of a device is made at serial allocation, so a device that has not reached that
    // step is refused here with the same status as a null device.
    if (!device || !device->sa_device || !device->sa_device->tx_entry)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    *entry = device->sa_device->tx_entry;
    // The pointer handed out is borrowed from the device's SA part and must not be freed. On
    // failure *entry is left as it was.
    return ZV_OK;
}

// Receive counterpart of ZVI_SaCfuTxEntryGet, with the same refusals. A device may have one entry
// and lack the other, so callers that need both must ask for both.
ZV_status ZVI_SaCfuRxEntryGet(const ZVI_device_record *device, ZVI_cfu_rx_entry **entry)
{
    if (!device || !device->sa_device || !device->sa_device->rx_entry)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    *entry = device->sa_device->rx_entry;
    return ZV_OK;
}

ZV_status ZVI_SaCfuTxPhyIndexGet(const ZVI_device_record *device, ZV_U16 *phy)
{
    // Goes through the entry getter so that a device without a transmit entry is refused before
    // *phy is written.
    ZVI_cfu_tx_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaCfuTxEntryGet(device, &tx); ZV_ERROR_P(s))
        return s;
    *phy = tx->phy_num;
    return ZV_OK;
}

ZV_status ZVI_SaCfuTxSerialIndexGet(const ZVI_device_record *device, ZV_U8 *serial)
{
    ZVI_cfu_tx_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaCfuTxEntryGet(device, &tx); ZV_ERROR_P(s))
        return s;
    *serial = tx->serial_num;
    return ZV_OK;
}

ZV_status ZVI_SaDeviceRxGetInterfaceIndex(ZV_U32 chip, ZV_U32 device_index, ZV_U32 *index)
{
    // The declared pointer type makes device_entry look up the receive side; the index returned is
    // the CFU's port number of that entry, not the API port.
    ZVI_cfu_rx_entry *rx = nullptr;
    if (ZV_status s = device_entry(chip, device_index, rx); ZV_ERROR_P(s))
        return s;
    *index = rx->cfu_port_num;
    return ZV_OK;
}

ZV_status ZVI_SaDeviceRxGetInterfacesNumber(ZV_U32 chip, ZV_U32 *count)
{
    // Uses the general driver error for a missing CFU where most calls here report an
    // uninitialized arbiter. The count given back is the receive side's next_port.
    ZVI_sa_registry *record = nullptr;
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = sa_cfu(ZVI_SITE, chip, ZV_ERR_ZDRV, record, cfu); ZV_ERROR_P(s))
        return s;
    *count = cfu->rx->next_port;
    return ZV_OK;
}

/* ---- system commands 0-4 ------------------------------------------------------------------------ */

ZV_status ZVI_HwBufferSizeSet(const ZV_syscmd_tx_buff_size *params)
{
    // The null check has to come first, while the commit check comes before the handle is decoded,
    // so after commit even a bad handle gets the "modify after alloc" status.
    if (!params)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* The FIFOs are laid out at commit; the count is taken then. */
    if (ZVI_RegistryGlobalLockAfterSysCommit())
        return ZVI_ERROR(ZV_ERR_TX_BUFFERS_MODIFY_AFTER_ALLOC);
    // Only device handles are accepted; the chip and the device entry both come from the handle,
    // as the command has no chip argument.
    const auto decoded = zvi::decode(ZVI_SITE, params->device, zvi::class_set(ZVI_HANDLE_DEVICE), 0, ZV_ERR_HANDLE);
    if (!decoded)
        return decoded.status();
    const zvi::Handle &f = *decoded;
    ZVI_device_record *device = nullptr;
    if (ZV_status s = device_at(f.chip, f.index, device); ZV_ERROR_P(s))
        return s;
    /* Kept in the device record: its ZVI_sa_device is made at serial
       allocation and takes the count from there. */
    device->tx_buffers = params->buffers;
    return ZV_OK;
}

ZV_status ZVI_HwSetSmartDropThresholds(const ZV_syscmd_smart_drop_params *params)
{
    if (!params)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The priority test is passed in as the caller's own condition, so a bad priority is reported
    // with ZV_ERR_CONFIG after the handle checks and before the CFU is looked up. The `false`
    // means that -1 is not accepted as a smart-drop threshold.
    PortRxTarget target;
    if (ZV_status s = rx_threshold_target(ZVI_SITE, params->port, params->mode,
                                          params->priority < ZV_SYSCMD_PRIORITIES, params->thresholds, false, target);
        ZV_ERROR_P(s))
        return s;
    // The four values are passed on by position, so the order of the command's array is the order
    // of the CFU call's arguments.
    const ZV_U32 *t = params->thresholds;
    return ZVI_CfuSmartDropParamsModify(target.entry, target.cfu, params->priority, params->mode, t[0], t[1], t[2],
                                        t[3]);
}

ZV_status ZVI_HwSetAutoPauseThresholds(const ZV_syscmd_pause_params *params)
{
    if (!params)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Pause settings apply to the port as a whole: there is no priority, so the caller's condition
    // is simply true. The second `true` lets a threshold of -1 through to the CFU call as "not
    // set".
    PortRxTarget target;
    if (ZV_status s = rx_threshold_target(ZVI_SITE, params->port, params->mode, true, params->thresholds, true, target);
        ZV_ERROR_P(s))
        return s;
    const ZV_U32 *t = params->thresholds;
    return ZVI_CfuAutoPauseParamsModify(target.entry, target.cfu, params->mode, t[0], t[1], t[2], t[3]);
}

ZV_status ZVI_HwSetDevicePriority(const ZV_syscmd_device_priority_params *params)
{
    // Priorities run from 0 to ZV_SYSCMD_PRIORITIES - 1. They are checked before the handle, so a
    // bad priority hides a bad handle.
    if (!params || params->priority >= ZV_SYSCMD_PRIORITIES)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Two handle classes are accepted here, unlike in the other commands: a device handle names
    // the device itself, and a port handle stands for the port's device.
    const uint64_t classes = zvi::class_set(ZVI_HANDLE_PORT) | zvi::class_set(ZVI_HANDLE_DEVICE);
    const auto decoded = zvi::decode(ZVI_SITE, params->handle, classes, 0, ZV_ERR_HANDLE);
    if (!decoded)
        return decoded.status();
    const zvi::Handle &f = *decoded;
    ZVI_device_record *device = nullptr;
    if (f.cls == ZVI_HANDLE_PORT) {
        /* A UPI port that transmits as one stream: its port device. */
        ZVI_port_params port;
        // The order of these tests matters: `port` is not initialized, and its stream field may be
        // read only after ZVI_SaPortParams has succeeded in filling it. The index test comes
        // earlier so that only UPI ports are looked up.
        if (f.subtype != ZVI_PORT_SUBTYPE_UPI || f.index > kSaServicesUpiPortLast || !ZVI_SaPortParams(f.chip, f.index, &port) ||
            port.stream == 0)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        // A stream port whose device has not been set up is a driver state error and not a bad
        // handle, hence the different status.
        if (!port.head || !port.head->port_device)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        device = port.head->port_device;
    } else if (ZV_status s = device_at(f.chip, f.index, device); ZV_ERROR_P(s)) {
        // The else-if both looks up the device of a device handle and tests the result, so when
        // control goes on below, `device` is set on either path.
        return s;
    }
    // Tested directly instead of through ZVI_SaCfuRxEntryGet, because here a missing entry is
    // reported as ZV_ERR_ZDRV and not as ZV_ERR_DEVICE.
    if (!device->sa_device || !device->sa_device->rx_entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = chip_cfu(ZVI_SITE, f.chip, cfu); ZV_ERROR_P(s))
        return s;
    return ZVI_CfuSetRxDropPriority(cfu, device->sa_device->rx_entry, params->priority);
}

ZV_status ZVI_HwSetPortPriority(const ZV_syscmd_port_priority_params *params)
{
    // Here the maximum itself is a valid priority, unlike ZV_SYSCMD_PRIORITIES above, which is a
    // count.
    if (!params || params->priority > ZV_SYSCMD_PORT_PRIORITY_MAX)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // These thresholds are held against a fixed maximum and not against the CFU's receive buffers,
    // so they can be refused before the handle is decoded or the CFU is found.
    for (ZV_U16 t : params->thresholds)
        if (t > ZV_SYSCMD_PORT_THRESHOLD_MAX)
            return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::Handle f{};
    if (ZV_status s = port_checks(ZVI_SITE, params->port, f); ZV_ERROR_P(s))
        return s;
    PortRxTarget target;
    if (ZV_status s = port_rx_target(ZVI_SITE, f, target); ZV_ERROR_P(s))
        return s;
    // The whole command structure is passed on, so its ranges have to be checked above.
    return ZVI_CfuSetRxAgentPriority(target.entry, target.cfu, params);
}

ZV_status ZVI_SaSmartDropEnable(ZV_handle port_handle_value, ZV_U32 enable)
{
    // Only the handle class is checked, not the subtype as in port_checks. Ports without a CFU
    // receive entry are still refused by rx_aa_entry.
    zvi::Handle f{};
    if (ZV_status s = port_handle(ZVI_SITE, port_handle_value, f); ZV_ERROR_P(s))
        return s;
    PortRxTarget target;
    if (ZV_status s = port_rx_target(ZVI_SITE, f, target); ZV_ERROR_P(s))
        return s;
    return ZVI_CfuSmartDropEnable(target.entry, enable, target.cfu);
}

/* ---- ports and devices ------------------------------------------------------------------------------ */

} // extern "C"

namespace {

// Switches the transmit port in one of two ways: enabling, and disabling an ordinary device, is a
// single port-enable call; disabling a device of the graceful subtypes drains the port first and
// needs the parameters gathered below.
ZV_status tx_state_set(ZV_U32 chip, ZVI_cfu &cfu, ZVI_device_record *device, ZV_U32 enable)
{
    ZVI_cfu_tx_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaCfuTxEntryGet(device, &tx); ZV_ERROR_P(s))
        return s;
    const uintptr_t reg = cfu.tx->registers;
    // The subtype range 10-13 has a meaning only for class 4 handles, so the class is tested along
    // with it; a handle of another class with subtype 11 is not drained.
    const bool graceful = zvi::handle_class(device->handle) == ZVI_HANDLE_DEVICE &&
                          zvi::handle_subtype(device->handle) >= kGracefulFirst &&
                          zvi::handle_subtype(device->handle) <= kGracefulLast;
    // Enabling takes this path for graceful devices too, since there is nothing to drain when a
    // port is started.
    if (enable || !graceful)
        return ZVI_CfuRegTxPortEnable(reg, tx->agent_num, tx->cfu_port_num, enable ? 1 : 0);

    // The change of the user-defined word is requested (1) unless ZVI_HwL2piUsesPB says otherwise
    // for this device.
    const ZV_U32 ud_change = ZVI_HwL2piUsesPB(chip, device) ? 0 : 1;
    ZV_U32 tgu_wait = 0, tgu = 0;
    const ZVI_enet_device_record *e = zvi::enet_device(device);
    // Only a device with the 10-gigabit long-packet setting waits for a TGU. For others, including
    // devices that are not Ethernet, tgu_wait and tgu stay 0.
    if (e && e->long_packet_10g == 1) {
        ZV_U8 t = 0;
        // The instance is counted from the first XGI port, so that port is instance 0 and the next
        // is 1. The subtraction is unsigned, so the long-packet setting must go only with XGI
        // ports.
        if (ZV_status s = long_packet_tgu(chip, api_port(device) - ZVI_PORT_XGI_FIRST, &t); ZV_ERROR_P(s))
            return s;
        tgu_wait = 1;
        tgu = t;
    }
    /* The port drains into the input that the FMU gave the CFU transmit
       side; without it there is nowhere to drain to. */
    if (!cfu.tx->fmu_request)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Read only on the draining path, so a CFU without an FMU request can still enable ports and
    // disable ordinary ones.
    const ZV_U32 drain_input = cfu.tx->fmu_request->l1_group;
    return ZVI_CfuTxPortGracefulDisable(chip, reg, tx, ud_change, tgu_wait, tgu, drain_input);
}

// Turns the receive port on or off together with its thread-arbiter table base, which depends on
// the kind of port.
ZV_status rx_state_set(ZVI_cfu &cfu, ZVI_device_record *device, ZV_U32 enable)
{
    // Other device types have no receive port to switch, and ZV_OK lets ZVI_SaDeviceStateSet
    // handle both directions for them without a special case.
    if (device->type != kTypeEnet && device->type != ZVI_DEVICE_TYPE_ATM && device->type != ZVI_DEVICE_TYPE_CLASS)
        return ZV_OK;
    // UPI ports take their base from the table, for instance port 2 gives 40, while all ports from
    // the first Ethernet to the last XGI port share 16. The comparison with the last UPI port also
    // bounds the table index.
    const ZV_U32 p = api_port(device);
    ZV_U32 base;
    if (p <= kSaServicesUpiPortLast)
        base = kUpiTaBase[p];
    else if (p >= ZVI_PORT_ENET_FIRST && p <= ZVI_PORT_XGI_LAST)
        base = kEnetTaBase;
    else
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    ZVI_cfu_rx_entry *rx = nullptr;
    if (ZV_status s = ZVI_SaCfuRxEntryGet(device, &rx); ZV_ERROR_P(s))
        return s;
    // Any nonzero enable is reduced to 1 before it is passed on.
    return ZVI_CfuRxPortEnable(&cfu, cfu.rx->registers, rx, base, enable ? 1 : 0);
}

} // namespace

extern "C" {

// Callers may use this for a device on any port: one that the CFU does not serve is accepted and
// left alone. For the others the direction picks transmit, receive or both, and an unknown
// direction changes nothing and returns ZV_OK.
ZV_status ZVI_SaDeviceStateSet(ZV_U32 chip, ZVI_device_record *device, ZV_U32 direction, ZV_U32 enable)
{
    const ZV_U32 p = api_port(device);
    // The EFM group port is let through in addition to the ports with CFU entries.
    if (!cfu_port(p) && (device->port & kPortMask) != ZVI_SA_EFM_GROUP_PORT)
        return ZV_OK;
    // tx_state_set and rx_state_set need the SA part; testing it here refuses the device before
    // either direction has been touched.
    if (!device->sa_device)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = chip_cfu(ZVI_SITE, chip, cfu); ZV_ERROR_P(s))
        return s;
    // Holds the status to return: the transmit error if there is one, otherwise the result of the
    // receive side.
    ZV_status first = ZV_OK;
    if (direction == ZVI_SA_STATE_TX || direction == ZVI_SA_STATE_BOTH)
        first = tx_state_set(chip, *cfu, device, enable);
    if (direction == ZVI_SA_STATE_RX || direction == ZVI_SA_STATE_BOTH) {
        // The receive side is switched even when the transmit side failed, so that disabling both
        // does not leave reception running. If both fail, the transmit error is the one reported.
        const ZV_status s = rx_state_set(*cfu, device, enable);
        if (!ZV_ERROR_P(first))
            first = s;
    }
    return first;
}

ZV_status ZVI_SaPceEnable(ZV_U32 chip)
{
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = chip_cfu(ZVI_SITE, chip, cfu); ZV_ERROR_P(s))
        return s;
    // The PCE is enabled by turning its bypass off.
    return ZVI_CfuPceBypassDisable(cfu);
}

/* ---- user-defined words ------------------------------------------------------------------------------ */

ZV_status ZVI_SaDeviceTxUDGet(ZV_U32 chip, ZV_U32 device_index, ZV_U32 *word)
{
    // Transmit entries have a single user-defined word; the receive calls below pass a pointer to
    // several.
    ZVI_cfu_tx_entry *tx = nullptr;
    if (ZV_status s = device_entry(chip, device_index, tx); ZV_ERROR_P(s))
        return s;
    return ZVI_CfuTxEntryUDGet(chip, tx, word);
}

// Takes the device record rather than its index, so the caller must already hold a valid record;
// only its transmit entry is checked here.
ZV_status ZVI_SaDeviceTxUDSet(ZV_U32 chip, ZVI_device_record *device, const ZV_U32 *word)
{
    ZVI_cfu_tx_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaCfuTxEntryGet(device, &tx); ZV_ERROR_P(s))
        return s;
    return ZVI_CfuTxEntryUDSet(chip, tx, word);
}

ZV_status ZVI_SaDeviceRxUDGet(ZV_U32 chip, ZV_U32 device_index, ZV_U32 *words)
{
    ZVI_cfu_rx_entry *rx = nullptr;
    if (ZV_status s = device_entry(chip, device_index, rx); ZV_ERROR_P(s))
        return s;
    return ZVI_CfuRxEntryUDGet(chip, rx, words);
}

ZV_status ZVI_SaDeviceRxPceUDGet(ZV_U32 chip, ZV_U32 device_index, ZV_U32 *words)
{
    // The same words as the plain receive read; there is no separate PCE copy behind this call.
    return ZVI_SaDeviceRxUDGet(chip, device_index, words);
}

// A caller that gives an entry has it used as it is, and device is then not looked at and may be
// null. Only with a null entry is the device's own receive entry taken.
ZV_status ZVI_SaDeviceRxUDSet(ZV_U32 chip, ZVI_device_record *device, const ZV_U32 *words, ZVI_cfu_rx_entry *entry)
{
    if (!entry)
        if (ZV_status s = ZVI_SaCfuRxEntryGet(device, &entry); ZV_ERROR_P(s))
            return s;
    return ZVI_CfuRxEntryUDSet(chip, entry, words);
}

ZV_status ZVI_SaDeviceSpecificCFUEntryUDSet(ZV_U32 chip, const ZV_U32 *words, ZVI_cfu_rx_entry *entry)
{
    // There is no device to fall back on here, so a null entry is an error, unlike in
    // ZVI_SaDeviceRxUDSet.
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The host entry has to be changed first, because the commit that follows writes the entry's
    // contents to the chip.
    if (ZV_status s = ZVI_CfuRxEntryUDSet(chip, entry, words); ZV_ERROR_P(s))
        return s;
    return after_commit(ZVI_SITE, chip, [&](ZVI_cfu *cfu) { return ZVI_CfuRxEntryCommit(cfu, entry, 0); });
}

ZV_status ZVI_CfuIntswAgentEntryUDSet(ZVI_cfu_tx_entry *tx_entry, const ZV_U32 *word)
{
    // The word is stored in the receive-side agent record that the transmit entry refers to, so
    // each link of the chain must exist and the entry must be configured. tx_entry itself must not
    // be null.
    if (!(tx_entry->state & ZVI_CFU_ENTRY_CONFIGURED) || !tx_entry->intsw_reference ||
        !tx_entry->intsw_reference->rx_aa_entry || !tx_entry->intsw_reference->rx_aa_entry->intsw_record)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    // Changes word 0 of the host record only; writing the register is up to the caller, as
    // ZVI_SaIntswEntryUDSet does.
    tx_entry->intsw_reference->rx_aa_entry->intsw_record->word[0] = *word;
    return ZV_OK;
}

// Builds the agent word of a class device, stores it in the host record and, after commit, writes
// the agent's register as well.
ZV_status ZVI_SaIntswEntryUDSet(ZV_U32 chip, ZVI_device_record *class_device)
{
    // The phy index is the third part of the word. With class byte 1, phy 5 and tag word 0x200 the
    // word is 0x400 | 0x005 | 0x800 = 0xC05.
    ZV_U32 phy = 0;
    if (ZV_status s = ZVI_HwEnetPhyIndexGet(class_device->handle, &phy, nullptr); ZV_ERROR_P(s))
        return s;
    /* Class byte and tag word overlap in bits 11-15 and are ORed. */
    const ZV_U32 word = (ZV_U32{zvi::device_record<ZVI_enet_device_record>(class_device)->class_byte} << kClassShift) |
                        (phy & kPhyMask) |
                        ((class_device->tag_word << kTagShift) & kTagMask);
    ZVI_cfu_tx_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaCfuTxEntryGet(class_device, &tx); ZV_ERROR_P(s))
        return s;
    // This call must come before the register write: it fills the record that is written and
    // refuses an entry without an internal-switch reference.
    if (ZV_status s = ZVI_CfuIntswAgentEntryUDSet(tx, &word); ZV_ERROR_P(s))
        return s;
    return after_commit(ZVI_SITE, chip, [&](ZVI_cfu *cfu) {
        // The reference can be followed without a test because ZVI_CfuIntswAgentEntryUDSet has
        // just succeeded on the same entry.
        return ZVI_CfuDynamicAgentRegSet(cfu->rx->registers, tx->intsw_reference->rx_aa_entry);
    });
}

/* ---- PCE ------------------------------------------------------------------------------------------------- */

ZV_status ZVI_SaDeviceRxPceBind(ZV_U32 chip, ZV_U32 device_index, const ZVI_sa_pce_binding *binding)
{
    // Only selectors 0 and 1 exist; the check comes before anything is looked up or changed.
    if (binding->mode_selector > 1)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_cfu_rx_entry *rx = nullptr;
    if (ZV_status s = device_entry(chip, device_index, rx); ZV_ERROR_P(s))
        return s;
    // Cleared first so that a settings field not assigned below is passed on as zero and not as
    // stack contents.
    ZVI_cfu_rx_pce_settings settings{};
    // The length is that of the destination, so the binding's user_defined array must be at least
    // as long.
    std::memcpy(settings.pce_user_defined, binding->user_defined, sizeof settings.pce_user_defined);
    // Selector 0 gives mode 0 and selector 1 gives mode 3; modes 1 and 2 cannot be reached from
    // here.
    settings.pce_mode = binding->mode_selector == 0 ? 0 : 3;
    settings.parser_start = binding->parser_start;
    settings.pce_set_index = binding->set_index;
    settings.pce_priority = binding->priority;
    if (ZV_status s = ZVI_CfuRxEntryPceSettingsSet(rx, &settings); ZV_ERROR_P(s))
        return s;
    // Settings and user-defined words go into the host entry in two calls, and the chip is updated
    // once, after both have succeeded.
    if (ZV_status s = ZVI_CfuRxEntryPceUDSet(rx, &settings); ZV_ERROR_P(s))
        return s;
    return after_commit(ZVI_SITE, chip, [&](ZVI_cfu *cfu) { return ZVI_CfuRxEntryUpdate(cfu, rx, 0); });
}

ZV_status ZVI_SaDeviceRxSetPceaWorkaround(ZV_U32 chip, ZV_U32 device_index)
{
    ZVI_cfu_rx_entry *rx = nullptr;
    if (ZV_status s = device_entry(chip, device_index, rx); ZV_ERROR_P(s))
        return s;
    // Sets the mark in the host entry only; there is no after_commit step, and no function here
    // clears it again.
    rx->pce_workaround = 1;
    return ZV_OK;
}

ZV_status ZVI_SaDeviceRxGetPceaWorkaround(ZV_U32, ZV_handle device_handle, ZV_U8 *flag)
{
    *flag = 0;
    // The chip comes from the handle, so the chip argument is unused. A handle that is not a known
    // device is not an error here: the flag stays 0 and ZV_OK is returned.
    const auto f = zvi::decode(device_handle, zvi::class_set(ZVI_HANDLE_DEVICE));
    const ZVI_device_record *device = f ? zvi::find<zvi::slot::Device>(f->chip, f->index) : nullptr;
    if (!device)
        return ZV_OK;
    // A device that exists but has no receive entry is an error, though the flag has already been
    // set to 0.
    ZVI_cfu_rx_entry *rx = nullptr;
    if (ZV_status s = ZVI_SaCfuRxEntryGet(device, &rx); ZV_ERROR_P(s))
        return s;
    *flag = rx->pce_workaround;
    return ZV_OK;
}

/* ---- statistics --------------------------------------------------------------------------------------------- */

} // extern "C"

namespace {

/* Whether a device's CFU statistics are read: its port has CFU entries and it
   is not the UPI port device. */
bool reads_statistics(const ZVI_device_record *device)
{
    // The type test is needed because a UPI port device sits on a port that does pass cfu_port.
    return cfu_port(api_port(device)) && device->type != ZVI_DEVICE_TYPE_UPI_PORT;
}

/* sum += value, each 64-bit counter as two halves with the carry of the low one. */
void counter_add(ZVI_cfu_counter &sum, const ZVI_cfu_counter &value)
{
    // The low halves wrap at 32 bits, and a wrapped sum is smaller than either operand: 0xFFFFFFFF
    // + 2 gives 1, so one is carried into the high half.
    const ZV_U32 low = sum.low + value.low;
    sum.high += value.high + (low < sum.low ? 1u : 0u);
    // Must stay last, since the carry test compares with the old low half.
    sum.low = low;
}

} // namespace

extern "C" {

ZV_status ZVI_SaDeviceStatistics(ZV_U32 chip, ZV_U32 device_index, ZVI_cfu_port_statistics *record)
{
    ZVI_device_record *device = nullptr;
    if (ZV_status s = device_at(chip, device_index, device); ZV_ERROR_P(s))
        return s;
    // For such a device the record is left untouched, so a caller that wants zeros has to clear it
    // beforehand.
    if (!reads_statistics(device))
        return ZV_OK;
    // Both entries and the CFU are found before the first counter is read, so a device lacking one
    // of them leaves the record unchanged.
    ZVI_cfu_tx_entry *tx = nullptr;
    ZVI_cfu_rx_entry *rx = nullptr;
    if (ZV_status s = ZVI_SaCfuTxEntryGet(device, &tx); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_SaCfuRxEntryGet(device, &rx); ZV_ERROR_P(s))
        return s;
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = chip_cfu(ZVI_SITE, chip, cfu); ZV_ERROR_P(s))
        return s;
    ZVI_CfuTxEntryStatistics(cfu, tx, record);
    return ZVI_CfuRxEntryStatistics(cfu, rx, record);
}

ZV_status ZVI_SaDeviceStatisticsReset(ZV_U32 chip, ZV_U32 device_index, ZVI_cfu_port_statistics *record)
{
    ZVI_device_record *device = nullptr;
    if (ZV_status s = device_at(chip, device_index, device); ZV_ERROR_P(s))
        return s;
    // Unlike reading, a reset excludes only ports without CFU entries; the device type is not
    // considered at this point.
    const ZV_U32 p = api_port(device);
    if (!cfu_port(p))
        return ZV_OK;
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = chip_cfu(ZVI_SITE, chip, cfu); ZV_ERROR_P(s))
        return s;
    ZVI_cfu_rx_entry *rx = nullptr;
    if (ZV_status s = ZVI_SaCfuRxEntryGet(device, &rx); ZV_ERROR_P(s))
        return s;
    // Receive counters are cleared in every case, before it is decided whether the transmit
    // counters are this device's to clear.
    ZVI_CfuRxEntryStatisticsReset(cfu, rx, record);
    /* The transmit counters of an Ethernet device on a multi-class port belong to its classes. */
    ZVI_port_params port;
    // `port` is not initialized, so multi_class may be read only after ZVI_SaPortParams has
    // succeeded. If that lookup fails, the transmit counters are reset as on an ordinary port.
    if (device->type == kTypeEnet && ZVI_SaPortParams(chip, p, &port) && port.multi_class)
        return ZV_OK;
    ZVI_cfu_tx_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaCfuTxEntryGet(device, &tx); ZV_ERROR_P(s))
        return s;
    return ZVI_CfuTxEntryStatisticsReset(cfu, tx, record);
}

ZV_status ZVI_SaMultiClassDeviceStatistics(ZV_U32 chip, ZVI_device_record *class_device,
                                           ZVI_cfu_port_statistics *record)
{
    // The receive entry serves only as a check that the class device is fully set up; the counters
    // read are the transmit ones.
    ZVI_cfu_rx_entry *rx = nullptr;
    ZVI_cfu_tx_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaCfuRxEntryGet(class_device, &rx); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_SaCfuTxEntryGet(class_device, &tx); ZV_ERROR_P(s))
        return s;
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = chip_cfu(ZVI_SITE, chip, cfu); ZV_ERROR_P(s))
        return s;
    return ZVI_CfuTxEntryStatistics(cfu, tx, record);
}

ZV_status ZVI_SaIntswMultiClassDeviceStatistics(ZV_U32 chip, ZVI_device_record *class_device,
                                                ZVI_cfu_intsw_port_statistics *record)
{
    ZVI_cfu_tx_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaCfuTxEntryGet(class_device, &tx); ZV_ERROR_P(s))
        return s;
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = chip_cfu(ZVI_SITE, chip, cfu); ZV_ERROR_P(s))
        return s;
    /* Both reads go to copies: the record changes only when both succeed. */
    ZVI_cfu_port_statistics port{};
    // The copies start from the caller's values, so a read that adds to a counter or leaves it
    // alone gives the same result as one made on the record itself.
    port.tx_port_200 = record->tx_port_200;
    port.tx_port = record->tx_port;
    ZVI_cfu_intsw_statistics intsw = record->intsw;
    // Both reads are made before either status is looked at; when both fail, the transmit status
    // is returned.
    const ZV_status st = ZVI_CfuTxEntryStatistics(cfu, tx, &port);
    const ZV_status si = ZVI_CfuIntswEntryStatistics(cfu, tx, &intsw);
    if (ZV_ERROR_P(st))
        return st;
    if (ZV_ERROR_P(si))
        return si;
    // Only the transmit counters are copied back from the port statistics, because the caller's
    // record is of another type.
    record->tx_port_200 = port.tx_port_200;
    record->tx_port = port.tx_port;
    record->intsw = intsw;
    return ZV_OK;
}

ZV_status ZVI_SaMultiClassDeviceStatisticsReset(ZV_U32 chip, ZVI_device_record *class_device, void *record)
{
    ZVI_cfu_tx_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaCfuTxEntryGet(class_device, &tx); ZV_ERROR_P(s))
        return s;
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = chip_cfu(ZVI_SITE, chip, cfu); ZV_ERROR_P(s))
        return s;
    // The entry decides what the untyped record is: with an internal-switch reference it must be a
    // ZVI_cfu_intsw_port_statistics, otherwise a ZVI_cfu_port_statistics. A caller that passes the
    // smaller one for an internal-switch entry would have memory beyond it cleared.
    if (tx->intsw_reference) {
        auto *r = static_cast<ZVI_cfu_intsw_port_statistics *>(record);
        // A null record is allowed; then only the chip-side reset call is made.
        if (r)
            std::memset(r, 0, kIntswResetCounters * sizeof(ZVI_cfu_counter));
        return ZVI_CfuIntswEntryStatisticsReset(cfu, tx, r);
    }
    auto *r = static_cast<ZVI_cfu_port_statistics *>(record);
    if (r)
        std::memset(r, 0, kPlainResetCounters * sizeof(ZVI_cfu_counter));
    return ZVI_CfuTxEntryStatisticsReset(cfu, tx, r);
}

ZV_status ZVI_SaTotalMultiClassDevStatistics(ZV_U32 chip, ZV_U32 device_index, ZVI_cfu_port_statistics *record)
{
    // Adds up the transmit counters of the classes on the device's port and takes the receive
    // counters from the physical device, since the classes share one receive side.
    const ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, device_index);
    // The device counts only if bit 0 of its resource entry's state is set; the entry alone is not
    // enough.
    const ZVI_device_record *device = e && (e->state & 1u) ? zvi::find<zvi::slot::Device>(chip, device_index) : nullptr;
    if (!device)
        return ZVI_ERROR(ZV_ERR_ENET_DEV_UNINITIALIZED);
    const ZVI_class_table *table = zvi::find<zvi::slot::EnetMultiClass>(chip);
    if (!table)
        return ZVI_ERROR(ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED);
    const ZV_U32 p = api_port(device);
    // The lower bound is tested first because the subtraction is unsigned. The first class port
    // uses block 0.
    if (p < ZVI_CLASS_PORT_FIRST || p - ZVI_CLASS_PORT_FIRST >= ZVI_CLASS_BLOCKS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_class_block &block = table->block[p - ZVI_CLASS_PORT_FIRST];
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = chip_cfu(ZVI_SITE, chip, cfu); ZV_ERROR_P(s))
        return s;

    ZVI_cfu_counter sum_200{}, sum{};
    // last_class is included, and the second condition keeps the index within the device array.
    // Slots are indexed by class number, so the loop starts at first_class and not at 0; an empty
    // range leaves both sums at zero.
    for (ZV_U32 i = block.first_class; i <= block.last_class && i < ZVI_CLASS_DEVICES; i++) {
        // Slots without a class device are normal within the range and are skipped, whereas a
        // class device without a transmit entry ends the call before the record is changed.
        const ZVI_device_record *cls = block.device[i];
        if (!cls || cls->type == ZVI_DEVICE_TYPE_UPI_PORT)
            continue;
        ZVI_cfu_tx_entry *tx = nullptr;
        if (ZV_status s = ZVI_SaCfuTxEntryGet(cls, &tx); ZV_ERROR_P(s))
            return s;
        // A fresh zeroed record for each class keeps the counters of one class out of the next
        // one's values.
        ZVI_cfu_port_statistics one{};
        ZVI_CfuTxEntryStatistics(cfu, tx, &one);
        counter_add(sum_200, one.tx_port_200);
        counter_add(sum, one.tx_port);
    }
    // The sums replace the caller's transmit counters and are not added to them.
    record->tx_port_200 = sum_200;
    record->tx_port = sum;

    // The block stores the physical device as a handle, so its entry index has to be decoded; a
    // bad stored handle is a driver error, hence ZV_ERR_ZDRV. The transmit sums are already in the
    // record by then.
    const auto decoded = zvi::decode(ZVI_SITE, block.physical, zvi::class_set(ZVI_HANDLE_DEVICE), 0, ZV_ERR_ZDRV);
    if (!decoded)
        return decoded.status();
    const zvi::Handle &f = *decoded;
    ZVI_cfu_rx_entry *rx = nullptr;
    if (ZV_status s = device_entry(f.chip, f.index, rx); ZV_ERROR_P(s))
        return s;
    return ZVI_CfuRxEntryStatistics(cfu, rx, record);
}

/* ---- displays -------------------------------------------------------------------------------------------------- */

ZV_status ZVI_SaDeviceDisplay(ZV_U32 chip, const ZVI_device_record *device, ZV_U32 level, ZV_U32 no_tx)
{
    // The register window and the receive entry are obtained before the first line is printed, so
    // a failure in either prints nothing.
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    ZVI_cfu_rx_entry *rx = nullptr;
    if (ZV_status s = ZVI_SaCfuRxEntryGet(device, &rx); ZV_ERROR_P(s))
        return s;
    ZVI_StringDisplay(level, "RX CFU port", "");
    ZVI_CfuRxDeviceDisplay(*window, rx, level + 1);
    // The caller says whether to expect a transmit port. Without this flag, a physical device that
    // has no transmit entry would end the display with an error.
    if (no_tx) {
        ZVI_StringDisplay(level, "No TX CFU port on a Multi-Class/G999 physical device...", "");
        return ZV_OK;
    }
    ZVI_cfu_tx_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaCfuTxEntryGet(device, &tx); ZV_ERROR_P(s))
        return s;
    ZVI_StringDisplay(level, "TX CFU port", "");
    ZVI_CfuTxDeviceDisplay(*window, tx, level + 1);
    return ZV_OK;
}

} // extern "C"

namespace {

// Prints the host fields of an arbiter entry and, for each of its agent blocks, the TRS limit and
// masks read back from the hardware. title is used as a printf format and must contain exactly one
// %u. block_number is shared by the caller's calls, so numbering runs on: after two receive blocks
// the first transmit block is number 3.
void aa_entry_display(const ZVI_aa &aa, uintptr_t aa_base, const ZVI_aa_entry &e, const char *title, ZV_U32 port,
                      ZV_U32 level, ZV_U32 &block_number)
{
    // Reused for the title and for each block line; snprintf cuts longer text instead of writing
    // past the end.
    char line[64];
    std::snprintf(line, sizeof line, title, unsigned(port));
    ZVI_StringDisplay(level, line, "");
    ZVI_UintDisplay(level + 1, "state", e.state);
    ZVI_UintDisplay(level + 1, "index", e.index);
    ZVI_UintDisplay(level + 1, "type", e.type);
    ZVI_UintDisplay(level + 1, "max trs", e.max_trs);
    ZVI_UintDisplay(level + 1, "trs_mask high", e.trs_mask_high);
    ZVI_UintDisplay(level + 1, "trs_mask low", e.trs_mask_low);
    ZVI_UintDisplay(level + 1, "blocks count", e.blocks_count);
    for (const ZVI_aa_agent_block *b = e.block; b; b = b->next) {
        std::snprintf(line, sizeof line, "Agent block %u", unsigned(block_number++));
        ZVI_StringDisplay(level + 1, line, "");
        ZVI_UintDisplay(level + 2, "trs_rule_entry", b->trs_rule_entry);
        ZVI_UintDisplay(level + 2, "agent_group", b->agent_group);
        ZVI_UintDisplay(level + 2, "start_index", b->start_index);
        ZVI_UintDisplay(level + 2, "block_size", b->block_size);
        // A group number outside the table is shown with order 0 instead of reading past the end
        // of aa.groups.
        const ZV_U32 order = b->agent_group < ZVI_AA_GROUPS ? aa.groups[b->agent_group].polling_order : 0;
        ZVI_UintDisplay(level + 1, "polling order", order);
        ZVI_StringDisplay(level, "Hardware Registers:", "");
        ZV_U8 limit = 0;
        ZV_U16 masks[4] = {};
        // The rule registers are laid out by polling order, ZVI_AA_GROUP_AGENTS to a group, so the
        // block's rule entry is an offset within its group's run: entry 3 at order 2 is register 2
        // * ZVI_AA_GROUP_AGENTS + 3.
        ZVI_SaRegisterStlGet(aa_base, b->trs_rule_entry + ZVI_AA_GROUP_AGENTS * order, &limit, masks);
        ZVI_UintDisplay(level + 2, "TRS limit", limit);
        // masks[0] is the lowest 16 bits and masks[3] the highest. Each upper half is widened
        // before the shift, as a 16-bit value would otherwise be promoted to signed int and could
        // be shifted into its sign bit.
        ZVI_UintDisplay(level + 2, "TRS mask high", (ZV_U32{masks[3]} << 16) | masks[2]);
        ZVI_UintDisplay(level + 2, "TRS mask low", (ZV_U32{masks[1]} << 16) | masks[0]);
    }
}

} // namespace

extern "C" {

ZV_status ZVI_SaPortDisplay(ZV_U32 chip, ZV_U32 port, ZV_U32 level)
{
    // The display needs the SA record and its agent arbiter but not the CFU, so it does not go
    // through sa_cfu and also works for ports without CFU entries.
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = zvi::sa_record(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    if (!record->aa)
        return ZVI_ERROR(ZV_ERR_SA_UNINITIALIZED);
    // Both serials start out of range, so one that the lookup does not fill in is recognized below
    // and not taken for serial 0.
    ZV_U32 rx_serial = ZVI_SA_SERIAL_ENTRIES, tx_serial = ZVI_SA_SERIAL_ENTRIES;
    if (ZV_status s = ZVI_SaSerialGet(port, &rx_serial, &tx_serial, nullptr, nullptr); ZV_ERROR_P(s))
        return s;
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    const uintptr_t aa_base = ZVI_SaRegBaseGet(*window);
    ZV_U32 block_number = 1;
    // serials and titles are walked with the same index, receive first, and must be kept in the
    // same order.
    const ZV_U32 serials[2] = {rx_serial, tx_serial};
    const char *titles[2] = {"Rx Agent for port %u", "Tx Agent for port %u"};
    for (ZV_U32 i = 0; i < 2; i++) {
        if (i == 0 && rx_serial >= ZVI_SA_SERIAL_ENTRIES)
            continue; /* a port without receive serial */
        // Only the receive side may be absent. A transmit serial out of range and a serial without
        // an entry both end in the error below, and for the transmit side that happens after the
        // receive part has been printed.
        const ZVI_aa_entry *e = serials[i] < ZVI_SA_SERIAL_ENTRIES ? record->serial_entry[serials[i]] : nullptr;
        if (!e)
            return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_SaSerialToAaEntry", __LINE__, ZV_ERR_SERIAL_NOT_ALLOC);
        aa_entry_display(*record->aa, aa_base, *e, titles[i], port, level, block_number);
    }
    return ZV_OK;
}

} // extern "C"
