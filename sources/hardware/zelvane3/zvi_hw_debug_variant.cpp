// Chip-variant hooks: image padding, queue nodes, UPI transmit-queue modes
// and the interworking port extension table.
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_debug"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_variant.h"

#include <cstdint>
#include <cstdlib>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_port.h"
#include "core/zvi_registry.h"
#include "zvl_access.h"

namespace {

/* Transmit-queue modes of a UPI port's HDLC devices. */
constexpr ZV_U8 kTqModeNone = 0;
constexpr ZV_U8 kTqModeLow = 3;       /* devices on PHYs 0-2 only */
constexpr ZV_U8 kTqModeShared = 8;    /* mode-flag ports, PHYs up to 126 */
constexpr ZV_U8 kTqModeWide = 16;     /* mode-flag ports, PHY 127 and above */
constexpr ZV_U8 kTqMode32 = 32;       /* PHYs 51-74 */
constexpr ZV_U8 kTqMode64 = 64;
constexpr ZV_U8 kTqModeMixed = 128;   /* low PHYs and others together */
constexpr ZV_U8 kTqModeQueueBits = 0x78; /* 8, 16, 32 or 64 */

constexpr ZV_U32 kLowPhys = 3;          /* PHYs below it keep the low mode */
constexpr ZV_U32 kSharedPhyLast = 126;  /* last PHY of the shared mode */
constexpr ZV_U32 kPhyLimit = 75;        /* ports without the mode flag: PHYs below it */
constexpr ZV_U32 kPhy32First = 51;
constexpr ZV_U32 kPosTqPhys = 4;        /* Frame Relay devices on PHYs below it share the port's word */
constexpr ZV_U32 kHdlcFlavour = 1;

/* A descriptor area of count x size bytes, aligned to size, on the bank of
   virtual bus 15; 0 when it cannot be had (or its size does not fit 32 bits). */
ZV_U32 bd_area_alloc(ZVI_memory_map *memory, ZV_U32 size, ZV_U32 count)
{
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * size;
    if (bytes > UINT32_MAX)
        return 0;
    return ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(memory, ZVI_VBUS_FBP), static_cast<ZV_U32>(bytes), size);
}

} // namespace

extern "C" {

/* ---- firmware load ---------------------------------------------------------- */

ZV_status ZVI_DpsCommitImagePad(ZV_U32 chip, uintptr_t code_registers, ZV_U32 *count)
{
    ZV_U32 size = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_RAM_LIMIT, &size); ZV_ERROR_P(s))
        return s;
    ZV_U32 written = 0;
    do {
        ZVL_RegWrite32(code_registers + ZVI_DPS_CODE_DATA, ZVI_DPS_PAD_WORD);
        ++*count;
        ++written;
    } while (written < ZVI_DPS_PAD_MAX && *count < size);
    return ZV_OK;
}

/* ---- queue nodes ------------------------------------------------------------- */

ZV_U32 ZVI_QnodeIwBdAlloc(ZV_U32 chip, ZVI_qnode_record *qnode, ZVI_memory_map *memory, ZV_U32 size,
                          ZV_U32 *count, ZV_U32 *remaining)
{
    (void)chip;
    *count = *remaining;
    *remaining = 0;
    if (qnode->option_bits & ZVI_QNODE_OPTION)
        return qnode->kind == ZVI_QNODE_KIND_IW_WEIGHTED ? qnode->weighted_bd_area : qnode->bd_area;
    const ZV_U32 area = bd_area_alloc(memory, size, *count);
    if (area == 0)
        return 0;
    if (qnode->kind == ZVI_QNODE_KIND_IW_WEIGHTED)
        qnode->weighted_bd_area = area;
    else
        qnode->bd_area = area;
    return area;
}

ZV_U32 ZVI_QnodeLogIwBdAlloc(ZV_U32 chip, ZVI_qnode_record *qnode, ZVI_memory_map *memory, ZV_U32 size,
                             ZV_U32 *count, ZV_U32 *remaining)
{
    (void)chip;
    *count = *remaining;
    *remaining = 0;
    const ZV_U32 area = bd_area_alloc(memory, size, *count);
    if (area != 0)
        qnode->bd_area = area;
    return area;
}

ZV_status ZVI_QnodeIwBufferNumCheck(ZV_U32 count, ZV_U32 jumbo)
{
    if (count == 0)
        return ZVI_ERROR(ZV_ERR_QNODE_CONFIG_MISMATCH);
    /* Jumbo interworking queue nodes are refused on this chip. */
    if (jumbo)
        return ZVI_ERROR(ZV_ERR_JUMBO_QNODE_IN_ZV2);
    if (count >= ZVI_QNODE_IW_BUFFERS_MAX)
        return ZVI_ERROR(ZV_ERR_QNODE_CONFIG_MISMATCH);
    return ZV_OK;
}

ZV_status ZVI_QnodeInsertOptModes(ZV_U32 chip, ZVI_qnode_record *qnode, ZV_U32 flags)
{
    (void)chip;
    if (qnode->opt_mode != nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    auto *block = static_cast<ZV_U8 *>(ZVI_dirty_malloc(1));
    if (block == nullptr)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    *block = ZVI_QNODE_OPT_MODE;
    qnode->opt_mode = block;
    qnode->option_bits = static_cast<ZV_U8>(flags | ZVI_QNODE_OPTION);
    return ZV_OK;
}

ZV_status ZVI_HwHspiQnodeOptionalCheck(ZVI_qnode_record *qnode, ZV_U32 mode)
{
    if (qnode->kind == ZVI_QNODE_KIND_IW_HIER)
        return ZV_OK;
    if ((mode & 0xFFFF) != 1)
        return ZV_OK;
    if (qnode->option_bits & ZVI_QNODE_OPTION)
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_MISSING_FMU_QNODE_OPT_MODE);
}

/* ---- UPI POS devices -------------------------------------------------------------- */

ZV_status ZVI_HwPosTqModeSet(ZVI_port_head *port, ZVI_device_record *device, ZV_U32 phy, ZV_U32 flavour)
{
    if ((flavour & 0xFFFF) == kHdlcFlavour)
        return ZVI_HwHdlcTqModeSet(port, device, phy, kHdlcFlavour);
    zvi::device_record<ZVI_hdlc_device_record>(device)->tq_word = (phy & 0xFFFF) < kPosTqPhys ? port->tq_word : 0;
    return ZV_OK;
}

ZV_status ZVI_HwHdlcTqModeSet(ZVI_port_head *port, ZVI_device_record *device, ZV_U32 phy, ZV_U32 ignored)
{
    (void)ignored;
    /* Decided in full before anything is stored, so that a refused device
       changes neither the port nor the device. */
    ZV_U32 tq_word = port->tq_word;
    ZV_U32 cap78 = 0;
    const ZV_U32 chip = zvi::handle_chip(device->handle);
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_HDLC_TX_QUEUE_MODE, &cap78); ZV_ERROR_P(s))
        return s;
    if (cap78) {
        zvi::device_record<ZVI_hdlc_device_record>(device)->tq_word = tq_word;
        return ZV_OK;
    }

    ZV_U8 m = port->tq_mode;
    const ZV_U32 p = phy & 0xFFFF;
    const bool first_device = zvi::handle_index(device->handle) == 0;
    if (p < kLowPhys) {
        if (m & kTqModeQueueBits)
            m = kTqModeMixed;
        else if (m == kTqModeNone)
            m = kTqModeLow;
    } else if (m == kTqModeLow || m == kTqModeMixed) {
        m = kTqModeMixed;
        if (p != kLowPhys)
            tq_word = 0;
    } else if (port->tq_mode_flag == 1) {
        if (p <= kSharedPhyLast && m != kTqModeWide) {
            m = kTqModeShared;
        } else {
            if (!first_device)
                return ZVI_ERROR(ZV_ERR_UPI_INVALID_PHY_CONFIG);
            m = kTqModeWide;
        }
    } else {
        if (p >= kPhyLimit)
            return ZVI_ERROR(ZV_ERR_PHY);
        if (!first_device)
            m = kTqMode64;
        else if (p >= kPhy32First)
            m = kTqMode32;
        else if (!(m & kTqModeQueueBits))
            m = kTqMode64;
    }
    zvi::device_record<ZVI_hdlc_device_record>(device)->tq_word = tq_word;
    port->tq_mode = m;
    return ZV_OK;
}

/* ---- interworking ------------------------------------------------------------------ */

ZV_status ZVI_HwIwPortExtTableAlloc(ZV_U32 chip, ZV_U32 ports, ZV_U32 *bus, uintptr_t *host)
{
    ZVI_memory_map *memory = ZVI_MemoryMapGet(chip);
    const std::uint64_t bytes = static_cast<std::uint64_t>(ports) * ZVI_IW_PORT_EXT_BYTES;
    const ZV_U32 at = bytes > UINT32_MAX ? 0
                                          : ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(memory, ZVI_IW_PORT_EXT_VBUS),
                                                         static_cast<ZV_U32>(bytes), ZVI_IW_PORT_EXT_BYTES);
    if (at == 0)
        return ZVI_ERROR(ZV_ERR_IW_PORT_EXT_ALLOCATION);
    *bus = at;
    *host = at + ZVI_MemoryOffsetOfVirtualBus(memory, ZVI_IW_PORT_EXT_VBUS);
    ZVI_memclr(*host, static_cast<ZV_U32>(bytes));
    return ZV_OK;
}

} // extern "C"
