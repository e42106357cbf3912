/*
 * The Ethernet host-command mailbox (see zvi_hw_enet_host_cmd.h).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_zelwire"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_enet_host_cmd.h"

#include "core/memory/zvi_memory.h"
#include "core/objects/zvi_objects_init.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "zvl_access.h"
#include "zvl_platform.h"

using namespace zvi::enet_mailbox;

namespace {

constexpr ZV_U32 kSwPutVbus = 14; /* the software queues' virtual bus */

/* The firmware has taken the previous command: at once, or within 5,000
   one-microsecond polls. */
bool mailbox_free(uintptr_t mailbox)
{
    // The first read comes before any delay, so an idle mailbox costs no wait. In the loop the
    // delay comes before each read.
    if (!Word0::busy.load(mailbox))
        return true;
    for (ZV_U32 i = 0; i < ZVI_HOST_CMD_POLLS; i++) {
        (void)ZVL_Delay(1);
        if (!Word0::busy.load(mailbox))
            return true;
    }
    return false;
}

/* The chip's mailbox: bus and host address; NULL record before the commit. */
const ZVI_host_cmd_record *mailbox_of(ZV_U32 chip)
{
    const ZVI_host_cmd_record *hc = zvi::find<zvi::slot::HostCmd>(chip);
    // A bus address of 0 counts as no mailbox, so callers can use enet_mailbox_host of a returned
    // record without testing it again.
    return hc && hc->enet_mailbox != 0 ? hc : nullptr;
}

/* Word 0 of a software put, and its queue word (word 2). */
ZV_status sw_put_words(ZV_U32 chip, const ZVI_enet_host_cmd &r, ZV_U32 *word0, ZV_U32 *queue)
{
    ZV_U32 group = 0;
    if (ZV_status s = ZVI_ChannelPortGroupIndexGet(&group, r.channel); ZV_ERROR_P(s))
        return s;
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    const ZVI_channel_block *tx = zvi::find<zvi::slot::TxChannels>(chip);
    // The group number indexes two tables with separate sizes, so it must be below both limits
    // before either is read.
    if (!groups || !tx || group >= ZVI_PORT_GROUPS || group >= ZVI_CHANNEL_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The queue word gives each channel of a group 32 queues above the group's base: channel index
    // 5 in a group whose first is 4, with sw_queue 64, gives (5 - 4) * 32 + 64 = 96.
    const ZVI_port_group *g = &groups[group];
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *word0 = Word0::pack(Word0::busy(1), Word0::sw_put(1), Word0::slot(r.slot),
                         Word0::bus(ZVI_MemoryBusOfVirtualBus(map, kSwPutVbus)));
    *queue = (zvi::handle_index(r.channel) - tx->group[group].base) * 32 + g->sw_queue;
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_HwEnetHostCommands(const ZVI_enet_host_cmd *record, ZV_U32 kind)
{
    // A chip's commands share one mailbox, so the lock must cover the whole run of waiting,
    // filling the words, sending the host command and reading the refusal.
    if (!ZVI_RegistryLockHeldByCaller())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (kind != ZVI_ENET_HOST_CMD_FLUSH && kind != ZVI_ENET_HOST_CMD_SW_PUT && kind != ZVI_ENET_HOST_CMD_FIFO_PUT)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    // The chip comes from the handle alone. The record must be valid from here on; an unsupported
    // kind has returned before reading it.
    const ZV_U32 chip = zvi::handle_chip(record->channel);
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_host_cmd_record *hc = mailbox_of(chip);
    if (!hc)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t mailbox = hc->enet_mailbox_host;
    // Giving up here keeps the words of a command the firmware has not yet taken from being
    // overwritten.
    if (!mailbox_free(mailbox))
        return ZVI_ERROR(ZV_ERR_PREVIOUS_HOST_CMD_FAILED);

    if (kind == ZVI_ENET_HOST_CMD_SW_PUT) {
        ZV_U32 word0 = 0, queue = 0;
        // Both words are worked out before the first store, so a failed lookup leaves the mailbox
        // as it was.
        if (ZV_status s = sw_put_words(chip, *record, &word0, &queue); ZV_ERROR_P(s))
            return s;
        Data::store(mailbox, record->data);
        Queue::store(mailbox, queue);
        Word0::store(mailbox, word0);
        return ZVI_HostCommand(chip, ZVI_ENET_HOST_CMD_SW_PUT_WORD, hc->enet_mailbox);
    }

    const ZV_U32 code = kind == ZVI_ENET_HOST_CMD_FLUSH ? ZVI_ENET_HOST_CMD_FIFO_FLUSH_CODE
                                                        : ZVI_ENET_HOST_CMD_FIFO_PUT_CODE;
    Data::store(mailbox, record->data);
    // Clears the queue word that an earlier software put may have left.
    Queue::store(mailbox, 0);
    Further::store(mailbox, record->further);
    // The mask keeps a wide FIFO number out of the code field: 0x12345 is sent as 0x2345. Packing
    // also writes the refusal bits as 0, so an old refusal is not taken for this command's.
    Word0::store(mailbox, Word0::pack(Word0::busy(1), Word0::code(code), Word0::fifo(record->fifo & 0xFFFFu)));
    // The code goes into the command word as well as word 0; for a flush, 15 << 8 gives
    // 0x3E000F02.
    const ZV_status s = ZVI_HostCommand(chip, ZVI_ENET_HOST_CMD_FIFO | code << 8, hc->enet_mailbox);
    // A refusal takes precedence over s, even when the host command itself failed.
    if (Word0::refused.load(mailbox) != 0)
        return ZVI_ERROR(ZV_ERR_HOST_CMD_FAILED);
    return s;
}

ZV_status ZVI_HwEnetHostCmdFifoFlush(const ZVI_enet_host_cmd *record)
{
    return ZVI_HwEnetHostCommands(record, ZVI_ENET_HOST_CMD_FLUSH);
}

ZV_status ZVI_HwEnetHostCmdFifoPut(const ZVI_enet_host_cmd *record)
{
    return ZVI_HwEnetHostCommands(record, ZVI_ENET_HOST_CMD_FIFO_PUT);
}

ZV_status ZVI_HwEnetHostCmdSWPut(const ZVI_enet_host_cmd *record)
{
    return ZVI_HwEnetHostCommands(record, ZVI_ENET_HOST_CMD_SW_PUT);
}

ZV_status ZVI_HwCmdFifoPut(ZV_U32, ZV_U32, ZV_U32 fifo, ZV_U32 data, ZV_handle handle, ZV_U32 further)
{
    // The initializers follow the record's field order: handle, data, slot, further, FIFO. The
    // slot stays 0 because a FIFO put does not read it.
    const ZVI_enet_host_cmd r{handle, data, 0, further, fifo};
    return ZVI_HwEnetHostCmdFifoPut(&r);
}

ZV_status ZVI_HwCmdSwPut(ZV_U32 data, ZV_handle handle, ZV_U32 slot)
{
    // Further word and FIFO stay 0; the software put path uses neither.
    const ZVI_enet_host_cmd r{handle, data, slot, 0, 0};
    return ZVI_HwEnetHostCmdSWPut(&r);
}

} // extern "C"
