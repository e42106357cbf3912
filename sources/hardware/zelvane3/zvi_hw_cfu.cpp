/*
 * The CFU record of a chip: creation at system init, defaults, receive and
 * transmit entries (creation, configuration, FIFO sizing, port and position
 * allocation, agent binding), buffer counts and the commit that writes it
 * all to the chip. See zvi_hw_cfu.h for the states and invariants.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_cfu"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_cfu_reg.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "zv_errors.h"

namespace {

constexpr ZV_U32 kBuffersPerRamUnit = 2048;
constexpr ZV_U32 kMaxRxBufferCapability = 4096;
/* Basic wait needed by the transmit agents in use: 38 per agent + 33. */
constexpr ZV_U32 kWaitPerAgent = 38;
constexpr ZV_U32 kWaitBase = 33;
constexpr ZV_U8 kDefaultWaitTable[ZVI_CFU_WAIT_ENTRIES] = {0, 1, 2, 4, 8, 16, 32, 64};
constexpr ZV_U8 kDefaultPriorityProfile[ZVI_CFU_PRIORITY_POSITIONS] = {1, 3, 5, 7, 9, 11, 13, 15,
                                                                       1, 3, 5, 7, 9, 11, 13, 15};
constexpr ZV_U32 kDefaultPriorityProfiles = 2; /* profiles 0 and 1 */
/* Values of the internal-switch agent record words. */
constexpr ZV_U32 kIntswWord1 = 7, kIntswWord3 = 1, kIntswWord5 = 2048, kIntswWord6 = 1, kIntswWord7 = 2;
constexpr ZV_U32 kIntswGroupPorts = 16;
constexpr ZV_U32 kPauseSerials = 124; /* serials 0-123 in 31 words of four */

template <typename T> T *cleared_record()
{
    void *p = ZVI_dirty_malloc(sizeof(T));
    if (p)
        std::memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

bool has(ZV_U8 state, ZV_U8 bits) { return (state & bits) == bits; }

template <typename E> void free_list(E *e)
{
    while (e) {
        E *next = e->next;
        std::free(e);
        e = next;
    }
}

} // namespace

extern "C" {

/* ---- buffer counts --------------------------------------------------------------- */

ZV_status ZVI_HwCfuMaxTxBuffers(ZV_U32 chip, ZV_U32 *count_out)
{
    ZV_U32 n = 0;
    if (ZV_status s = ZVI_InternalRamCfuTx(chip, &n); s != ZV_OK)
        return s;
    *count_out = (n + 1) * kBuffersPerRamUnit;
    return ZV_OK;
}

ZV_status ZVI_HwCfuMaxRxBuffers(ZV_U32 chip, ZV_U32 *count_out)
{
    ZV_U32 c = 0, m = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_CFU_RX_BUFFERS, &c); s != ZV_OK)
        return s;
    if (c < 1 || c > kMaxRxBufferCapability)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_InternalRamCfuRx(chip, &m); s != ZV_OK)
        return s;
    *count_out = c + m * kBuffersPerRamUnit;
    return ZV_OK;
}

ZV_status ZVI_HwCfuMaxRxBuffersByRegistry(const ZVI_cfu *cfu, ZV_U32 *count_out)
{
    if (!cfu || !cfu->rx || !count_out || cfu->rx->buffers == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *count_out = cfu->rx->buffers;
    return ZV_OK;
}

} // extern "C"

/* ---- creation ------------------------------------------------------------------------ */

namespace {

/* The record and its two halves, with their addresses and buffer counts. */
ZV_status ZVI_CfuInitializeResources(ZV_U32 chip, ZVI_cfu **cfu_out)
{
    ZVI_cfu *cfu = cleared_record<ZVI_cfu>();
    if (!cfu)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    cfu->tx = cleared_record<ZVI_cfu_tx>();
    if (!cfu->tx) {
        ZVI_CfuRelease(cfu);
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    }
    cfu->rx = cleared_record<ZVI_cfu_rx>();
    if (!cfu->rx) {
        ZVI_CfuRelease(cfu);
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    }

    ZVI_register_base *rb = nullptr;
    if (ZV_status s = ZVI_RegistryRegisterBaseGet(1, &rb, chip); s != ZV_OK) {
        ZVI_CfuRelease(cfu);
        return s;
    }
    const uintptr_t block = rb->window + ZVI_HwBaseGet(ZVI_HW_BLOCK_CFU);
    ZVI_RegistryRegisterBaseRelease(0, &rb);

    ZVI_cfu_tx &tx = *cfu->tx;
    ZVI_cfu_rx &rx = *cfu->rx;
    tx.registers = block;
    rx.registers = block + ZVI_CFU_RX_HALF;
    ZV_status s = ZVI_HwCfuMaxTxBuffers(chip, &tx.buffers);
    if (s == ZV_OK)
        s = ZVI_HwCfuMaxRxBuffers(chip, &rx.buffers);
    if (s != ZV_OK) {
        ZVI_CfuRelease(cfu);
        return s;
    }
    rx.intsw_flag = 1;
    for (ZV_U16 &b : rx.serial_base)
        b = ZVI_CFU_NONE;
    for (ZV_U16 &b : tx.serial_base)
        b = ZVI_CFU_NONE;
    for (ZV_U16 &a : rx.agent_map)
        a = ZVI_CFU_NONE;
    *cfu_out = cfu;
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_CfuInitialize(ZV_U32 chip, ZVI_cfu **cfu_out)
{
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = ZVI_CfuInitializeResources(chip, &cfu); s != ZV_OK)
        return s;
    const uintptr_t tx = cfu->tx->registers, rx = cfu->rx->registers;
    ZVI_CfuRegTxDisable(tx);
    ZVI_CfuRegTxInit(tx);
    ZVI_CfuRegTxPortsInit(tx);
    ZVI_CfuRegTxSerialMapInit(tx);
    ZVI_CfuRegRxDisable(rx);
    ZVI_CfuRegRxFbpInit(cfu->rx);
    ZVI_CfuRegRxPortsInit(rx);
    ZVI_CfuRegRxSerialMapInit(rx);
    *cfu_out = cfu;
    return ZV_OK;
}

void ZVI_CfuRelease(ZVI_cfu *cfu)
{
    if (!cfu)
        return;
    if (cfu->rx)
        free_list(cfu->rx->entries);
    if (cfu->tx) {
        free_list(cfu->tx->entries);
        std::free(cfu->tx->fmu_request);
    }
    std::free(cfu->rx);
    std::free(cfu->tx);
    std::free(cfu);
}

ZV_status ZVI_CfuConfig(ZVI_cfu *cfu)
{
    ZVI_cfu_rx &rx = *cfu->rx;
    ZVI_cfu_tx &tx = *cfu->tx;
    const ZVI_cfu_serial_arbiter_config sa{ZVI_CFU_DEFAULT_SA_MODE, ZVI_CFU_DEFAULT_SA_VALUE, ZVI_CFU_DEFAULT_SA_FLAG,
                                           0};
    rx.fbp_empty_threshold = ZVI_CFU_DEFAULT_FBP_EMPTY_TH;
    rx.pce.mode = ZVI_CFU_DEFAULT_PCE_MODE;
    rx.pce.bypass = ZVI_CFU_DEFAULT_PCE_BYPASS;
    rx.serial_arbiter = sa;
    tx.serial_arbiter = sa;
    tx.basic_wait = ZVI_CFU_DEFAULT_BASIC_WAIT;
    std::memcpy(tx.wait_table, kDefaultWaitTable, sizeof tx.wait_table);
    for (ZV_U32 p = 0; p < kDefaultPriorityProfiles; p++)
        std::memcpy(tx.priority_profiles[p], kDefaultPriorityProfile, sizeof tx.priority_profiles[p]);
    /* With receive assemblers, ports 0-15 stay for the internal switch. */
    if (rx.assembler_mode)
        rx.next_port = kIntswGroupPorts;
    return ZV_OK;
}

/* ---- entries ------------------------------------------------------------------------------ */

ZV_status ZVI_CfuRxEntryCreate(ZVI_cfu *cfu, ZV_U8 serial, ZV_U16 phy, ZVI_cfu_rx_entry **entry_out)
{
    auto *e = cleared_record<ZVI_cfu_rx_entry>();
    if (!e)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    e->serial_num = serial;
    e->phy_num = phy;
    e->next = cfu->rx->entries;
    cfu->rx->entries = e;
    e->state = ZVI_CFU_ENTRY_CREATED;
    *entry_out = e;
    return ZV_OK;
}

ZV_status ZVI_CfuTxEntryCreate(ZVI_cfu *cfu, ZV_U8 serial, ZV_U16 phy, ZVI_cfu_tx_entry **entry_out)
{
    auto *e = cleared_record<ZVI_cfu_tx_entry>();
    if (!e)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    e->serial_num = serial;
    e->phy_num = phy;
    e->next = cfu->tx->entries;
    cfu->tx->entries = e;
    e->state = ZVI_CFU_ENTRY_CREATED;
    *entry_out = e;
    return ZV_OK;
}

ZV_status ZVI_CfuRxEntryConfig(ZVI_cfu *, ZVI_cfu_rx_entry *e, const ZVI_cfu_rx_entry_config *c)
{
    e->profile_id = c->profile_id;
    e->user_defined = c->user_defined;
    std::memcpy(e->pce_user_defined, c->pce_user_defined, sizeof e->pce_user_defined);
    if (c->du_size >= 8)
        return ZVI_ERROR(ZV_ERR_CFU_DU_SIZE_ERR);
    e->du_size = c->du_size;
    e->pce_mode = c->pce_mode;
    e->parser_start = c->parser_start;
    e->pce_set_index = c->pce_set_index;
    e->pce_priority = c->pce_priority;
    e->state |= ZVI_CFU_ENTRY_CONFIGURED;
    e->rx_stats_en = c->rx_stats_en;
    return ZV_OK;
}

ZV_status ZVI_CfuTxEntryConfig(ZVI_cfu *, ZVI_cfu_tx_entry *e, const ZVI_cfu_tx_entry_config *c)
{
    e->profile_id = c->profile_id;
    e->user_defined = c->user_defined;
    e->requests_limit = c->requests_limit;
    if (c->du_size >= 256)
        return ZVI_ERROR(ZV_ERR_CFU_DU_SIZE_ERR);
    e->du_size = c->du_size;
    if (c->priority_profile_entry >= ZVI_CFU_PRIORITY_PROFILES)
        return ZVI_ERROR(ZV_ERR_WRONG_CFU_PROFILE_ENTRY);
    e->priority_profile_entry = c->priority_profile_entry;
    if (c->wait_entry >= ZVI_CFU_WAIT_ENTRIES)
        return ZVI_ERROR(ZV_ERR_WRONG_CFU_WAIT_ENTRY);
    e->wait_entry = c->wait_entry;
    e->tod_input_number = c->tod_input_number;
    e->tx_stats_en = c->tx_stats_en;
    e->intsw_reference = c->intsw_reference;
    e->state |= ZVI_CFU_ENTRY_CONFIGURED;
    return ZV_OK;
}

ZV_status ZVI_CfuRxEntryConfigGet(ZVI_cfu *, const ZVI_cfu_rx_entry *e, ZVI_cfu_rx_entry_config *c)
{
    if (!(e->state & ZVI_CFU_ENTRY_CONFIGURED))
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    c->profile_id = e->profile_id;
    c->user_defined = e->user_defined;
    std::memcpy(c->pce_user_defined, e->pce_user_defined, sizeof c->pce_user_defined);
    c->du_size = e->du_size;
    c->pce_mode = e->pce_mode;
    c->parser_start = e->parser_start;
    c->pce_set_index = e->pce_set_index;
    c->pce_priority = e->pce_priority;
    c->rx_stats_en = e->rx_stats_en;
    return ZV_OK;
}

ZV_status ZVI_CfuTxEntryConfigGet(ZVI_cfu *, const ZVI_cfu_tx_entry *e, ZVI_cfu_tx_entry_config *c)
{
    if (!(e->state & ZVI_CFU_ENTRY_CONFIGURED))
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    c->profile_id = e->profile_id;
    c->user_defined = e->user_defined;
    c->requests_limit = e->requests_limit;
    c->du_size = e->du_size;
    c->tx_start_th = e->tx_start_th;
    c->priority_profile_entry = e->priority_profile_entry;
    c->wait_entry = e->wait_entry;
    c->tod_input_number = e->tod_input_number;
    c->tx_stats_en = e->tx_stats_en;
    c->intsw_reference = e->intsw_reference;
    return ZV_OK;
}

void ZVI_CfuTxEntryTxStartThresholdGet(ZVI_cfu_tx_entry *entry)
{
    /* ceil(1536 / (fifo * 8)) = ceil(192 / fifo), at most 8; an empty FIFO
       request gets the largest threshold rather than a division by zero. */
    constexpr ZV_U32 kBytes = 1536 / 8;
    const ZV_U32 fifo = entry->requested_fifo_size;
    ZV_U32 th = ZVI_CFU_MAX_TX_START_TH;
    if (fifo != 0) {
        const ZV_U32 q = (kBytes + fifo - 1) / fifo;
        th = q < th ? q : th;
    }
    entry->tx_start_th = static_cast<ZV_U8>(th);
}

ZV_status ZVI_CfuTxEntryBuffersRequest(ZVI_cfu *cfu, ZVI_cfu_tx_entry *entry, ZV_U32 buffers)
{
    ZVI_cfu_tx &tx = *cfu->tx;
    if (buffers == entry->requested_fifo_size)
        return ZV_OK;
    if (entry->state & ZVI_CFU_ENTRY_ALLOCATED)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    if (tx.buffers_requested - entry->requested_fifo_size + buffers > tx.buffers)
        return ZVI_ERROR(ZV_ERR_CFU_TX_BUFFERS_OVERFLOW);
    tx.buffers_requested += buffers - entry->requested_fifo_size;
    entry->requested_fifo_size = static_cast<ZV_U16>(buffers);
    ZVI_CfuTxEntryTxStartThresholdGet(entry);
    return ZV_OK;
}

ZV_U32 ZVI_CfuTxWaitEntryGet(const ZVI_cfu *cfu, ZV_U32 wait)
{
    const ZVI_cfu_tx &tx = *cfu->tx;
    ZV_U32 best = 0;
    ZV_S64 best_diff = wait;
    for (ZV_U32 i = 0; i < ZVI_CFU_WAIT_ENTRIES; i++) {
        ZV_S64 d = static_cast<ZV_S64>(tx.wait_table[i]) * tx.basic_wait - static_cast<ZV_S64>(wait);
        if (d < 0)
            d = -d;
        if (d < best_diff) {
            best_diff = d;
            best = i;
        }
    }
    return best;
}

/* ---- agent binding --------------------------------------------------------------------------- */

} // extern "C"

namespace {

/* The receive agent block of an allocated agent-arbiter entry: index k.
   Failures are reported under the caller's name. */
ZV_status rx_block_index(const char *caller, const ZVI_aa_entry *aa_entry, ZV_U32 &k)
{
    if (!(aa_entry->state & ZVI_AA_ENTRY_ALLOCATED) || !aa_entry->block)
        return ZVI_DebugCallback(ZVI_SOURCE, caller, __LINE__, ZV_ERR_AA_ENTRY_WRONG_STATE);
    if (aa_entry->index >= ZVI_CFU_RX_AGENTS)
        return ZVI_DebugCallback(ZVI_SOURCE, caller, __LINE__, ZV_ERR_ZDRV);
    k = aa_entry->index;
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_CfuRxAaEntryAllocSet(ZVI_cfu *cfu, ZVI_aa *aa, ZVI_aa_entry *aa_entry)
{
    ZVI_cfu_rx &rx = *cfu->rx;
    ZV_U32 k = 0;
    if (ZV_status s = rx_block_index(__func__, aa_entry, k); s != ZV_OK)
        return s;
    if (rx.agents[k].flags & ZVI_CFU_AGENT_ALLOCATED)
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    const ZVI_aa_agent_block &b = *aa_entry->block;
    for (ZV_U32 g = b.start_index; g < ZV_U32{b.start_index} + b.block_size; g++) {
        if (g >= ZVI_CFU_RX_AGENTS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (rx.agent_map[g] != ZVI_CFU_NONE)
            return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
        rx.agent_map[g] = static_cast<ZV_U16>(k);
    }
    if (aa_entry->intsw)
        aa->intsw_agents |= 1u << (b.start_index % 32u);
    rx.agents[k].flags |= ZVI_CFU_AGENT_IN_USE | ZVI_CFU_AGENT_ALLOCATED;
    return ZV_OK;
}

ZV_status ZVI_CfuRxAaIntswEntryAllocSet(ZVI_cfu *cfu, ZVI_cfu_tx_entry *tx_entry, ZVI_aa_entry *aa_entry)
{
    ZVI_cfu_rx &rx = *cfu->rx;
    ZV_U32 k = 0;
    if (ZV_status s = rx_block_index(__func__, aa_entry, k); s != ZV_OK)
        return s;
    if (!(rx.agents[k].flags & ZVI_CFU_AGENT_ALLOCATED))
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    if (!aa_entry->intsw_record || !tx_entry->intsw_reference)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZVI_cfu_intsw_agent *r : {aa_entry->intsw_record, &rx.agents[k].intsw}) {
        r->word[1] = kIntswWord1;
        r->word[3] = kIntswWord3;
        r->word[4] = tx_entry->cfu_port_num;
        r->word[5] = kIntswWord5;
        r->word[6] = kIntswWord6;
        r->word[7] = kIntswWord7;
        r->tx_entry = tx_entry;
    }
    tx_entry->intsw_reference->rx_aa_entry = aa_entry;
    return ZV_OK;
}

/* ---- port allocation ----------------------------------------------------------------------------- */

} // extern "C"

namespace {

/* Position of the entry's PHY under its serial's base; the serial's first PHY
   takes the next free position as base. A position is handed out only when
   it and the position after it fit the map: next_position stays unchanged
   on failure, so one bad PHY does not stop later allocations. */
ZV_status ZVI_CfuRxConnectPhyToRxPort(ZVI_cfu_rx &rx, ZVI_cfu_rx_entry &e, ZV_U32 port)
{
    if (rx.serial_base[e.serial_num] == ZVI_CFU_NONE) {
        rx.pause_agent[e.serial_num] = e.agent_num;
        rx.serial_base[e.serial_num] = rx.next_position;
    }
    const ZV_U32 position = ZV_U32{rx.serial_base[e.serial_num]} + e.phy_num;
    const ZV_U32 next = position >= rx.next_position ? position + 1 : rx.next_position;
    if (next >= ZVI_CFU_POSITIONS)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    rx.next_position = static_cast<ZV_U16>(next);
    rx.port_map[position] = static_cast<ZV_U16>(port);
    e.cfu_port_num = static_cast<ZV_U16>(port);
    e.state |= ZVI_CFU_ENTRY_ALLOCATED;
    return ZV_OK;
}

/* The entry's FIFO: the next requested_fifo_size transmit buffers. */
ZV_status ZVI_CfuTxBuffersAlloc(ZVI_cfu_tx &tx, ZVI_cfu_tx_entry &e)
{
    if (e.state & ZVI_CFU_ENTRY_ALLOCATED)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    if (tx.buffers_placed + e.requested_fifo_size > tx.buffers)
        return ZVI_ERROR(ZV_ERR_CFU_TX_BUFFERS_OVERFLOW);
    e.fifo_start_ptr = static_cast<ZV_U16>(tx.buffers_placed);
    e.fifo_size = e.requested_fifo_size;
    tx.buffers_placed += e.requested_fifo_size;
    return ZV_OK;
}

ZV_status ZVI_CfuTxConnectPhyToTxPort(ZVI_cfu_tx &tx, ZVI_cfu_tx_entry &e)
{
    if (tx.next_position >= ZVI_CFU_POSITIONS)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    if (tx.serial_base[e.serial_num] == ZVI_CFU_NONE)
        tx.serial_base[e.serial_num] = tx.next_position;
    const ZV_U32 position = ZV_U32{tx.serial_base[e.serial_num]} + e.phy_num;
    if (position >= ZVI_CFU_POSITIONS)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    if (position >= tx.next_position)
        tx.next_position = static_cast<ZV_U16>(position + 1);
    tx.port_map[position] = e.cfu_port_num;
    e.state |= ZVI_CFU_ENTRY_ALLOCATED;
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_CfuRxEntryAlloc(ZVI_cfu *cfu, ZVI_aa_entry *aa_entry, ZVI_cfu_rx_entry *entry, ZV_U32 intsw)
{
    ZVI_cfu_rx &rx = *cfu->rx;
    /* The host serial tables cover the hardware serial map, no more. */
    if (entry->serial_num >= ZVI_CFU_SERIALS || !aa_entry->block)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    if (rx.next_port >= ZVI_CFU_PORTS)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    ZV_U32 port;
    if (intsw == 1) {
        if (rx.next_intsw_port >= ZVI_CFU_INTSW_PORTS)
            return ZVI_ERROR(ZV_ERR_DEV_ENET_MULTI_CLASS_INTSW_EXCEEDS_LIMIT);
        port = rx.next_intsw_port++;
        entry->intsw = 1;
    } else {
        port = rx.next_port++;
    }
    entry->agent_num = aa_entry->block->start_index;
    return ZVI_CfuRxConnectPhyToRxPort(rx, *entry, port);
}

ZV_status ZVI_CfuTxEntryAlloc(ZVI_cfu *cfu, ZVI_aa_entry *aa_entry, ZVI_cfu_tx_entry *entry)
{
    ZVI_cfu_tx &tx = *cfu->tx;
    if (!aa_entry->block || entry->serial_num >= ZVI_CFU_SERIALS)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    /* The first transmit agent of the entry's blocks with a free port
       (agent-arbiter agents 32-47 are CFU transmit agents 0-15). */
    ZV_U32 agent = ZVI_CFU_TX_AGENTS;
    for (const ZVI_aa_agent_block *b = aa_entry->block; b && agent == ZVI_CFU_TX_AGENTS; b = b->next)
        for (ZV_U32 i = 0; i < b->block_size; i++) {
            const ZV_U32 a = ZV_U32{b->start_index} + i - ZVI_AA_CFU_TX_FIRST_AGENT;
            if (a < ZVI_CFU_TX_AGENTS && tx.agent_ports[a] < ZVI_CFU_TX_AGENT_PORTS) {
                agent = a;
                break;
            }
        }
    if (agent == ZVI_CFU_TX_AGENTS)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    /* Port and agent are given to the entry only once its FIFO is placed. */
    if (ZV_status s = ZVI_CfuTxBuffersAlloc(tx, *entry); s != ZV_OK)
        return s;
    entry->agent_num = static_cast<ZV_U8>(agent);
    entry->cfu_port_num = static_cast<ZV_U16>(agent * ZVI_CFU_TX_AGENT_PORTS + tx.agent_ports[agent]);
    tx.agent_ports[agent]++;
    return ZVI_CfuTxConnectPhyToTxPort(tx, *entry);
}

/* ---- commit ----------------------------------------------------------------------------------------- */

ZV_status ZVI_CfuRxEntryCommit(ZVI_cfu *cfu, ZVI_cfu_rx_entry *e, ZV_U32 full)
{
    ZVI_cfu_rx &rx = *cfu->rx;
    if (!(e->state & ZVI_CFU_ENTRY_CONFIGURED) || !(e->state & ZVI_CFU_ENTRY_ALLOCATED))
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    if (full) {
        ZVI_CfuRegRxPortMapSet(rx.registers, e, rx.serial_base[e->serial_num], 1);
        if (e->rx_stats_en)
            ZVI_CfuRegRxStatisticsReset(rx.registers, e->cfu_port_num, nullptr);
    }
    ZVI_CfuRegRxPortControlSet(rx.registers, e);
    if (e->intsw) {
        const ZV_U32 group = e->cfu_port_num / kIntswGroupPorts;
        if (rx.intsw_group == 0) {
            rx.intsw_group = group;
            rx.intsw_group_copy = group;
            rx.intsw_du_size = e->du_size;
        } else {
            if (group != rx.intsw_group)
                return ZVI_ERROR(ZV_ERR_DEV_ENET_INTSW_PORTS_GROUP_ALLOCATION);
            if (e->du_size != rx.intsw_du_size)
                return ZVI_ERROR(ZV_ERR_DEV_ENET_INTSW_DATA_UNIT_SIZE_INCOMPATIBLE);
        }
        return ZVI_CfuAgentIntSwDURegSet(&rx, e);
    }
    return ZV_OK;
}

ZV_status ZVI_CfuTxEntryCommit(ZVI_cfu *cfu, ZVI_aa *, ZVI_cfu_tx_entry *e, ZV_U32 full)
{
    const ZVI_cfu_tx &tx = *cfu->tx;
    const uintptr_t rx_reg = cfu->rx->registers;
    if (!(e->state & ZVI_CFU_ENTRY_CONFIGURED) || !(e->state & ZVI_CFU_ENTRY_ALLOCATED))
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    /* The receive agent-arbiter entry of an internal-switch port. */
    const ZVI_aa_entry *intsw_rx = e->intsw_reference ? e->intsw_reference->rx_aa_entry : nullptr;
    if (e->intsw_reference && !intsw_rx)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    if (full) {
        ZVI_CfuRegTxPortMapSet(tx.registers, e, tx.serial_base[e->serial_num]);
        if (e->tx_stats_en) {
            ZVI_CfuRegTxStatisticsReset(tx.registers, e->cfu_port_num, nullptr);
            if (intsw_rx)
                ZVI_CfuIntswRxStatisticsReset(rx_reg, intsw_rx->index, nullptr);
        }
    }
    ZVI_CfuRegTxPortControlSet(tx.registers, e);
    ZVI_CfuRegTxPortActiveReqeustsInit(tx.registers, e);
    ZVI_CfuRegTxPortTodSet(tx.registers, e);
    if (intsw_rx)
        return ZVI_CfuDynamicAgentRegSet(rx_reg, intsw_rx);
    return ZV_OK;
}

ZV_status ZVI_CfuCommit(ZVI_cfu *cfu, ZVI_aa *aa)
{
    ZVI_cfu_rx &rx = *cfu->rx;
    ZVI_cfu_tx &tx = *cfu->tx;

    ZV_U32 agents_in_use = 0;
    for (ZV_U16 ports : tx.agent_ports)
        agents_in_use += ports != 0;
    if (tx.basic_wait < kWaitPerAgent * agents_in_use + kWaitBase)
        return ZVI_ERROR(ZV_ERR_CFU_BASIC_WAIT_VALUE_TOO_LOW);
    if (tx.basic_wait >= ZVI_CFU_BASIC_WAIT_LIMIT)
        return ZVI_ERROR(ZV_ERR_CFU_BASIC_WAIT_VALUE_TOO_HIGH);

    for (ZVI_cfu_rx_entry *e = rx.entries; e; e = e->next)
        if (has(e->state, ZVI_CFU_ENTRY_READY))
            if (ZV_status s = ZVI_CfuRxEntryCommit(cfu, e, 1); s != ZV_OK)
                return s;
    for (ZV_U32 g = 0; g < ZVI_CFU_RX_AGENTS; g++)
        if (rx.agent_map[g] != ZVI_CFU_NONE)
            if (ZV_status s = ZVI_CfuRegRxAgentSet(rx.registers, g, &rx.agents[rx.agent_map[g]]); s != ZV_OK)
                return s;
    for (ZVI_cfu_tx_entry *e = tx.entries; e; e = e->next)
        if (has(e->state, ZVI_CFU_ENTRY_READY))
            if (ZV_status s = ZVI_CfuTxEntryCommit(cfu, aa, e, 1); s != ZV_OK)
                return s;

    ZVI_CfuRegRxSerialArbiterSet(rx.registers, &rx.serial_arbiter);
    ZVI_CfuRegRxPceSet(rx.registers, &rx.pce);
    ZVI_CfuRegRxFbpEmptyThSet(rx.registers, rx.fbp_empty_threshold);
    for (ZV_U32 first = 0; first < kPauseSerials; first += 4) {
        ZV_U8 bytes[4];
        for (ZV_U32 k = 0; k < 4; k++) {
            const ZV_U32 s = first + k;
            bytes[k] = rx.serial_base[s] != ZVI_CFU_NONE ? rx.pause_agent[s] : 0;
        }
        ZVI_CfuRegRxSerialPauseInit(rx.registers, first, bytes);
    }

    ZVI_CfuRegTxSerialArbiterSet(tx.registers, &tx.serial_arbiter);
    ZVI_CfuRegTxWaitSet(tx.registers, tx.basic_wait, tx.wait_table);
    ZVI_CfuRegTxPriorityProfSet(tx.registers, tx.priority_profiles);
    /* ZMUX interface i (1-4) is kept at zmux_request[i - 1]. */
    const ZV_U32 zmux = ZVI_HwUpiMaxNumGet();
    for (ZV_U32 i = 1; i <= zmux && i <= ZVI_CFU_ZMUX_INTERFACES; i++)
        ZVI_CfuRegTxZmuxRequestMaskSet(tx.registers, i, tx.zmux_request[i - 1].port, tx.zmux_request[i - 1].flag);

    ZVI_CfuRxIntswGlobalRegistersSet(cfu);
    ZVI_CfuRegRxEnable(rx.registers);
    ZVI_CfuRegTxEnable(tx.registers);
    return ZV_OK;
}

/* ---- look-ups --------------------------------------------------------------------------------------- */

ZV_status ZVI_CfuRxEntryGet(ZVI_cfu *cfu, ZV_U8 serial, ZV_U16 phy, ZVI_cfu_rx_entry **entry_out)
{
    for (ZVI_cfu_rx_entry *e = cfu->rx->entries; e; e = e->next)
        if (has(e->state, ZVI_CFU_ENTRY_READY) && e->serial_num == serial && e->phy_num == phy) {
            *entry_out = e;
            return ZV_OK;
        }
    *entry_out = nullptr;
    return ZVI_ERROR(ZV_ERR_CFU_ENTRY_NOT_FOUND);
}

ZV_status ZVI_CfuTxEntryGet(ZVI_cfu *cfu, ZV_U8 serial, ZV_U16 phy, ZVI_cfu_tx_entry **entry_out)
{
    for (ZVI_cfu_tx_entry *e = cfu->tx->entries; e; e = e->next)
        if (has(e->state, ZVI_CFU_ENTRY_READY) && e->serial_num == serial && e->phy_num == phy) {
            *entry_out = e;
            return ZV_OK;
        }
    *entry_out = nullptr;
    return ZVI_ERROR(ZV_ERR_CFU_ENTRY_NOT_FOUND);
}

} // extern "C"
