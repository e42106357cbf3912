/*
 * Host commands; see zvi_host_cmd.h.
 */
#define ZVI_SOURCE "../sources/core/zvi_host_cmd"
#include "core/zvi_status.h"

#include "core/zvi_host_cmd.h"

#include "core/objects/zvi_objects_init.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zvl_platform.h"

namespace {

using namespace zvi::host_cmd;

/* Polls `busy` until it reads 0: at once, or after at most 5,000 waits of one
   microsecond. */
template <typename Busy> bool settles(Busy busy)
{
    if (!busy())
        return true;
    for (ZV_U32 i = 0; i < ZVI_HOST_CMD_POLLS; i++) {
        (void)ZVL_Delay(1);
        // Reading after each delay lets the last wait count too: a busy bit that clears during
        // wait 5,000 is still seen, by read 5,001.
        if (!busy())
            return true;
    }
    return false;
}

bool dma_idle(uintptr_t block)
{
    // The lambda reloads the control word on every poll; a value captured once would never show
    // the bit clearing.
    return settles([block] { return DmaControl::busy.load(block) != 0; });
}

/* ---- ZV_HostCommand's table -------------------------------------------------------- */

/* A command's worker; `site` is ZV_HostCommand's, where a command whose
   module is not built is refused. */
using Worker = ZV_status (*)(const zvi::Site &site, ZV_U32 command, void *record);

template <auto Slot> ZV_status module_worker(const zvi::Site &site, ZV_U32, void *record)
{
    // The lambda supplies the result when the slot's module is not built, so the refusal carries
    // the site of ZV_HostCommand.
    return zvi::module_call<Slot>([&] { return zvi::raise(site, ZV_ERR_UNIMPLEMENTED); }, record);
}

ZV_status halfduplex_fc(const zvi::Site &site, ZV_U32 command, void *record)
{
    // Commands 2 and 3 share this worker, so the command number goes along to tell them apart.
    return zvi::module_call<&ZVI_event_ops::enet_halfduplex_fc>(
        [&] { return zvi::raise(site, ZV_ERR_UNIMPLEMENTED); }, record, command);
}

ZV_status raw_command(const zvi::Site &site, ZV_U32, void *record)
{
    const auto *r = static_cast<const ZV_hostcmd *>(record);
    if (r->chip >= ZVI_RegistryGlobalLockNZelvanes())
        return zvi::raise(site, ZV_ERR_ZELVANE);
    return ZVI_HostCommand(r->chip, r->command, r->data);
}

ZV_status dma_command(const zvi::Site &, ZV_U32, void *record)
{
    return ZVI_DmaHostCmd(static_cast<const ZV_cmd_dma *>(record));
}

// Indexed directly by command number, so the order of the entries is the mapping and each new
// command needs its entry at its own position.
constexpr Worker kWorkers[ZV_CMDS] = {
    module_worker<&ZVI_event_ops::enet_rx_restart>,    /* 0 */
    module_worker<&ZVI_event_ops::enet_tx_pause>,      /* 1 */
    halfduplex_fc,                                     /* 2 */
    halfduplex_fc,                                     /* 3 */
    module_worker<&ZVI_event_ops::enet_tx_restart>,    /* 4 */
    module_worker<&ZVI_event_ops::hs_enet_tx_restart>, /* 5 */
    raw_command,                                       /* 6 */
    module_worker<&ZVI_event_ops::sched_rounding>,     /* 7 */
    module_worker<&ZVI_event_ops::atmsw_oam_e2e>,      /* 8 */
    dma_command,                                       /* 9 */
    module_worker<&ZVI_event_ops::hspi_fifo_put>,      /* 10 */
    module_worker<&ZVI_event_ops::hspi_fifo_flush>,    /* 11 */
    module_worker<&ZVI_event_ops::wimax_handover>,     /* 12 */
    module_worker<&ZVI_event_ops::pdcp_handover>,      /* 13 */
    module_worker<&ZVI_event_ops::gtp_handover>,       /* 14 */
    module_worker<&ZVI_event_ops::pdcp_tester>,        /* 15 */
};

bool takes_tx_channel(ZV_U32 command)
{
    // The records of these two commands begin with a handle, which ZV_HostCommand reads from the
    // first word.
    return command == ZV_CMD_HSPI_FIFO_PUT || command == ZV_CMD_HSPI_FIFO_FLUSH;
}

} // namespace

extern "C" {

ZV_status ZVI_HostCommand(ZV_U32 chip, ZV_U32 command, ZV_U32 data)
{
    const ZVI_host_cmd_record *record = zvi::find<zvi::slot::HostCmd>(chip);
    // The unset marker 0xDEFACED4 lies far above ZVI_TGU_COUNT, so the one range test catches it
    // as well.
    if (!record || record->tgu >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_ZDRV); /* no pair assigned (the TGU is still unset) */
    auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    const uintptr_t pair = ZVI_HwTguBase(*window, record->tgu);
    const auto busy = [pair] { return Command::busy.read(pair) != 0; };
    if (!settles(busy))
        return ZVI_ERROR(ZV_ERR_PREVIOUS_HOST_CMD_FAILED);
    // The argument must be in place before the busy bit goes out, since the firmware may act on
    // the command from that moment.
    Data::write(pair, data);
    Command::write(pair, Command::busy(1), Command::code(command));
    // After a timeout the busy bit is still set, so the next call waits on it first and may fail
    // with ZV_ERR_PREVIOUS_HOST_CMD_FAILED.
    if (!settles(busy))
        return ZVI_ERROR(ZV_ERR_HOST_CMD_FAILED);
    return ZV_OK;
}

ZV_status ZVI_DmaHostCmdComplete(uintptr_t block, ZV_U32 issued)
{
    if (dma_idle(block))
        return ZV_OK;
    // `issued` does not change the wait, only which command the timeout is blamed on.
    return ZVI_ERROR(issued ? ZV_ERR_HOST_CMD_FAILED : ZV_ERR_PREVIOUS_HOST_CMD_FAILED);
}

ZV_status ZVI_DmaHostCmd(const ZV_cmd_dma *record)
{
    if (record->chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    const ZVI_host_cmd_record *hc = zvi::find<zvi::slot::HostCmd>(record->chip);
    if (!hc || hc->dma_host == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t block = hc->dma_host;
    // The previous transfer must be over before its parameter words are overwritten below.
    if (ZV_status s = ZVI_DmaHostCmdComplete(block, 0); ZV_ERROR_P(s))
        return s;
    // A pure wait ends here, before the bus is looked at, so its bus number may be anything.
    if (record->p2 == 0)
        return ZV_OK;
    // The bus fills bits 2-3 of the command: bus 3 gives 0x8E00010E, while 4 would spill into bit
    // 4.
    if (record->bus >= ZVI_HOST_CMD_DMA_BUSES)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    DmaParam::store(block, 0, record->p1);
    DmaParam::store(block, 1, record->p2);
    DmaParam::store(block, 2, record->p3);
    // Set before the command is issued; otherwise the final wait could read the old 0 and report a
    // transfer as finished before it began.
    DmaControl::store(block, DmaControl::pack(DmaControl::busy(1)));
    if (ZV_status s = ZVI_HostCommand(record->chip, ZVI_HOST_CMD_DMA | (ZV_U32)record->bus << 2, hc->dma_block);
        ZV_ERROR_P(s))
        return s;
    // The pair's busy bit covers the command and the block's own bit the transfer, so both are
    // waited for.
    return ZVI_DmaHostCmdComplete(block, 1);
}

ZV_status ZV_HostCommand(ZV_command command, void *record)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
    if (!call)
        return call.status();
    // The unsigned cast turns a negative value into a huge one (-1 becomes 0xFFFFFFFF), so one
    // comparison guards both ends of the table.
    if ((ZV_U32)command >= ZV_CMDS)
        return ZVI_ERROR(ZV_ERR_CMD_UNKNOWN);
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // Only the class is tested here: 0x08040005 >> 26 is 2, a transmit channel. The NULL check
    // above has to come first because the record is read.
    if (takes_tx_channel(command) &&
        zvi::handle_class(*static_cast<const ZV_handle *>(record)) != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return kWorkers[command](ZVI_SITE, command, record);
}

} // extern "C"
