/*
 * The CFU record of a chip: creation at system init, defaults, receive and
 * transmit entries (creation, configuration, FIFO sizing, port and position
 * allocation, agent binding), buffer counts and the commit that writes it
 * all to the chip. See zvi_hw_cfu.h for the states and invariants.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_cfu"
#include "core/zvi_status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/zvi_capability.h"
#include "core/zvi_display.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_cfu_reg.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zdrv_sa_services.h"
#include "zv_errors.h"

namespace {

// One internal RAM unit holds 2048 buffers. The transmit count includes one unit on top of the
// number read from the chip; the receive count adds the units to the capability value instead.
constexpr ZV_U32 kBuffersPerRamUnit = 2048;
// Upper bound accepted for the receive-buffer capability. It limits the capability word alone, so
// the total with RAM units added can be larger.
constexpr ZV_U32 kMaxRxBufferCapability = 4096;
/* Basic wait needed by the transmit agents in use: 38 per agent + 33. */
constexpr ZV_U32 kWaitPerAgent = 38;
// The minimum wait of ZVI_CfuCommit: three transmit agents with ports need 3 * 38 + 33 = 147, and
// a chip with none still needs 33.
constexpr ZV_U32 kWaitBase = 33;
// Multipliers of the basic wait, not waits in themselves: with a basic wait of 200, entry 3 (value
// 4) stands for 800. ZVI_CfuTxWaitEntryGet searches this table for the nearest product.
constexpr ZV_U8 kDefaultWaitTable[ZVI_CFU_WAIT_ENTRIES] = {0, 1, 2, 4, 8, 16, 32, 64};
// Copied by ZVI_CfuConfig into the first kDefaultPriorityProfiles profiles; the others keep the
// zeros of the cleared record.
constexpr ZV_U8 kDefaultPriorityProfile[ZVI_CFU_PRIORITY_POSITIONS] = {1, 3, 5, 7, 9, 11, 13, 15,
                                                                       1, 3, 5, 7, 9, 11, 13, 15};
constexpr ZV_U32 kDefaultPriorityProfiles = 2; /* profiles 0 and 1 */
/* Values of the internal-switch agent record words. */
constexpr ZV_U32 kIntswWord1 = 7, kIntswWord3 = 1, kIntswWord5 = 2048, kIntswWord6 = 1, kIntswWord7 = 2;
// Ports per internal-switch group. The same number serves as the first ordinary receive port in
// assembler mode and as the divisor that turns a port into its group, so the two uses have to
// change together.
constexpr ZV_U32 kIntswGroupPorts = 16;
constexpr ZV_U32 kPauseSerials = 124; /* serials 0-123 in 31 words of four */

// Gives a record with all bytes zero, which the code below relies on: null child pointers,
// counters at 0, no state bits. Returns null when memory runs out, without raising an error
// itself. As the record is filled by memset and no constructor runs, T must be a plain data type.
// Records are given back with std::free.
template <typename T> T *cleared_record()
{
    void *p = ZVI_dirty_malloc(sizeof(T));
    if (p)
        std::memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

// Asks for all the given bits, not just one of them: state 5 against bits 3 gives 5 & 3 = 1, which
// is not 3, so the answer is false.
bool has(ZV_U8 state, ZV_U8 bits) { return (state & bits) == bits; }

/* A new entry of either direction, at the head of its direction's list. */
template <typename E> ZV_status entry_create(const zvi::Site &site, E *&head, ZV_U8 serial, ZV_U16 phy, E **entry_out)
{
    // Fields not set here stay 0 until configuration or allocation fills them, so a new entry has
    // no FIFO request and port number 0. Port 0 is a real port too: the ALLOCATED bit, not the
    // number, tells whether a port was handed out.
    auto *e = cleared_record<E>();
    if (!e)
        return zvi::raise(site, ZV_ERR_RESOURCE_ALLOCATION);
    e->serial_num = serial;
    e->phy_num = phy;
    // Linking at the head makes the list newest first. Commit, look-ups and displays walk it in
    // that order.
    e->next = head;
    head = e;
    e->state = ZVI_CFU_ENTRY_CREATED;
    *entry_out = e;
    return ZV_OK;
}

// Releases a whole entry list; an empty list (null) does nothing. The caller's head pointer still
// holds the old address afterwards, so the record that owns it has to be freed next, as
// ZVI_CfuRelease does.
template <typename E> void free_list(E *e)
{
    while (e) {
        // The link has to be read before the entry is freed, since it lies inside the entry.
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
    // With n extra RAM units the result is (n + 1) * 2048: n = 0 gives 2048, n = 3 gives 8192. The
    // output is written on success alone.
    ZV_U32 n = 0;
    if (ZV_status s = ZVI_InternalRamCfuTx(chip, &n); ZV_ERROR_P(s))
        return s;
    *count_out = (n + 1) * kBuffersPerRamUnit;
    return ZV_OK;
}

// Capability value plus whole RAM units: a capability of 512 with two units gives 512 + 2 * 2048 =
// 4608. Both numbers come from the chip; ZVI_HwCfuMaxRxBuffersByRegistry returns the total
// remembered at init instead.
ZV_status ZVI_HwCfuMaxRxBuffers(ZV_U32 chip, ZV_U32 *count_out)
{
    ZV_U32 c = 0, m = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_CFU_RX_BUFFERS, &c); ZV_ERROR_P(s))
        return s;
    // A zero capability is refused as well as one that is too large, so a successful result is at
    // least 1. That is why a stored count of 0 can be treated as an error later.
    if (c < 1 || c > kMaxRxBufferCapability)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_InternalRamCfuRx(chip, &m); ZV_ERROR_P(s))
        return s;
    *count_out = c + m * kBuffersPerRamUnit;
    return ZV_OK;
}

// Answers from the host record without reading the chip. A missing receive half or a count of 0
// means the record was not completed by ZVI_CfuInitializeResources, and is reported as a driver
// error.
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
    // The top record is cleared before its halves are attached, so ZVI_CfuRelease can be called at
    // any failure below: a half that does not exist yet is a null pointer, which it skips.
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

    // Needs the chip's register window. On failure the window's own status is returned, after the
    // record has been released.
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window) {
        ZVI_CfuRelease(cfu);
        return window.status();
    }
    // The CFU block holds the transmit half at its start and the receive half ZVI_CFU_RX_HALF
    // further on. The register calls in this file take the address of a half, so passing the block
    // address to a receive call would reach transmit registers.
    const uintptr_t block = *window + ZVI_HwBaseGet(ZVI_HW_BLOCK_CFU);

    ZVI_cfu_tx &tx = *cfu->tx;
    ZVI_cfu_rx &rx = *cfu->rx;
    tx.registers = block;
    rx.registers = block + ZVI_CFU_RX_HALF;
    // The receive count is read only when the transmit count succeeded; s therefore keeps the
    // first failure, and one check below covers both.
    ZV_status s = ZVI_HwCfuMaxTxBuffers(chip, &tx.buffers);
    if (!ZV_ERROR_P(s))
        s = ZVI_HwCfuMaxRxBuffers(chip, &rx.buffers);
    if (ZV_ERROR_P(s)) {
        ZVI_CfuRelease(cfu);
        return s;
    }
    rx.intsw_flag = 1;
    // Zero cannot mean "no base" here, because next_position starts at 0 and the first serial
    // connected gets base 0. The marker ZVI_CFU_NONE is needed to tell that serial from one
    // without any PHY.
    for (ZV_U16 &b : rx.serial_base)
        b = ZVI_CFU_NONE;
    for (ZV_U16 &b : tx.serial_base)
        b = ZVI_CFU_NONE;
    // The same holds for the agent map, where 0 is a valid configuration block. ZVI_CfuCommit
    // skips agents that still carry the marker.
    for (ZV_U16 &a : rx.agent_map)
        a = ZVI_CFU_NONE;
    *cfu_out = cfu;
    return ZV_OK;
}

} // namespace

extern "C" {

// Builds the host record, then brings the hardware to a known start state. Both halves are left
// disabled here; ZVI_CfuCommit enables them once entries, agents and global settings are written.
// On success the caller owns the record and gives it back through ZVI_CfuRelease.
ZV_status ZVI_CfuInitialize(ZV_U32 chip, ZVI_cfu **cfu_out)
{
    ZVI_cfu *cfu = nullptr;
    if (ZV_status s = ZVI_CfuInitializeResources(chip, &cfu); ZV_ERROR_P(s))
        return s;
    const uintptr_t tx = cfu->tx->registers, rx = cfu->rx->registers;
    // Each half is disabled before its tables are initialized, so the ports and serial map are not
    // rewritten under a running unit.
    ZVI_CfuRegTxDisable(tx);
    ZVI_CfuRegTxInit(tx);
    ZVI_CfuRegTxPortsInit(tx);
    ZVI_CfuRegTxSerialMapInit(tx);
    ZVI_CfuRegRxDisable(rx);
    // Unlike its neighbours this call takes the receive record, not just the register address, so
    // it depends on the fields ZVI_CfuInitializeResources has filled.
    ZVI_CfuRegRxFbpInit(cfu->rx);
    ZVI_CfuRegRxPortsInit(rx);
    ZVI_CfuRegRxSerialMapInit(rx);
    *cfu_out = cfu;
    return ZV_OK;
}

// Frees host memory and leaves the registers alone. Accepts null and partly built records. The
// lists and the fmu_request buffer have to go before the halves that point to them, and the halves
// before the top record.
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

// Puts the defaults into the host record; the chip sees them at ZVI_CfuCommit. Call it before the
// first port is handed out and before individual settings are changed: it overwrites arbiter, wait
// and priority values, and in assembler mode it sets next_port back to 16.
ZV_status ZVI_CfuConfig(ZVI_cfu *cfu)
{
    ZVI_cfu_rx &rx = *cfu->rx;
    ZVI_cfu_tx &tx = *cfu->tx;
    // One set of arbiter defaults is copied into both directions. They are separate copies, so a
    // later change to one half does not affect the other.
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
    // The entry belongs to the record's receive list and is released with it. It carries neither
    // configuration nor port yet, so ZVI_CfuRxEntryConfig and ZVI_CfuRxEntryAlloc have to follow
    // before ZVI_CfuRxEntryCommit accepts it.
    return entry_create(ZVI_SITE, cfu->rx->entries, serial, phy, entry_out);
}

ZV_status ZVI_CfuTxEntryCreate(ZVI_cfu *cfu, ZV_U8 serial, ZV_U16 phy, ZVI_cfu_tx_entry **entry_out)
{
    return entry_create(ZVI_SITE, cfu->tx->entries, serial, phy, entry_out);
}

// Copies the caller's settings into the host entry; registers are written by a later commit or
// update. A data unit size of 8 or more is refused after profile_id and the user-defined words
// have been copied, and such a call does not add the CONFIGURED bit.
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
    // The bit is added to the state, so an entry that already has its port keeps ALLOCATED when it
    // is configured again.
    e->state |= ZVI_CFU_ENTRY_CONFIGURED;
    e->rx_stats_en = c->rx_stats_en;
    return ZV_OK;
}

// Three values index or size something on the chip and are range checked: du_size below 256, the
// priority profile and the wait entry within their tables. Fields are copied between the checks,
// so a refused call has taken over those before the failing one. The start threshold is not
// accepted from the caller, because it follows from the FIFO size.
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

// Returns the host copy of the settings and reads no register. An entry that was created but not
// configured is refused, since its fields would be plain zeros.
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

// Mirror of ZVI_CfuTxEntryConfig with one field more: tx_start_th is reported here although it
// cannot be set there.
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
    // Small FIFOs get high thresholds. 64 buffers give ceil(192 / 64) = 3, 100 buffers give
    // ceil(1.92) = 2, and 20 buffers would give 10, which is cut to 8.
    const ZV_U32 fifo = entry->requested_fifo_size;
    ZV_U32 th = ZVI_CFU_MAX_TX_START_TH;
    if (fifo != 0) {
        // Adding fifo - 1 before the integer division rounds up: for 100 buffers (192 + 99) / 100
        // = 2, where plain division would give 1.
        const ZV_U32 q = (kBytes + fifo - 1) / fifo;
        th = q < th ? q : th;
    }
    entry->tx_start_th = static_cast<ZV_U8>(th);
}

// Reserves FIFO space by count; ZVI_CfuTxBuffersAlloc later picks the actual place.
// tx.buffers_requested is the sum of the entries' requests, so a new request replaces the entry's
// old share instead of adding to it.
ZV_status ZVI_CfuTxEntryBuffersRequest(ZVI_cfu *cfu, ZVI_cfu_tx_entry *entry, ZV_U32 buffers)
{
    ZVI_cfu_tx &tx = *cfu->tx;
    // Asking again for the present size succeeds even for an allocated entry, since nothing has to
    // move.
    if (buffers == entry->requested_fifo_size)
        return ZV_OK;
    // Once the FIFO has been placed, its neighbour may begin right behind it, so the size can no
    // longer change.
    if (entry->state & ZVI_CFU_ENTRY_ALLOCATED)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    // The old share is taken out before the new one is added. With 8192 buffers, 8000 requested
    // and 100 of them by this entry, a new size of 200 gives 8100 and fits, while 400 gives 8300
    // and fails.
    if (tx.buffers_requested - entry->requested_fifo_size + buffers > tx.buffers)
        return ZVI_ERROR(ZV_ERR_CFU_TX_BUFFERS_OVERFLOW);
    // Also right when the request shrinks: going from 100 to 40 adds an unsigned -60, and the
    // wrap-around brings the sum down by 60.
    tx.buffers_requested += buffers - entry->requested_fifo_size;
    entry->requested_fifo_size = static_cast<ZV_U16>(buffers);
    // The threshold is derived from the FIFO size, so it has to be computed again after each
    // change.
    ZVI_CfuTxEntryTxStartThresholdGet(entry);
    return ZV_OK;
}

// Index of the wait table entry whose product with the basic wait lies nearest to the wanted wait.
// A wait beyond the largest product gets the entry with that product; there is no failure result.
// The answer is tied to the present basic wait and table, so changing either can make it stale.
ZV_U32 ZVI_CfuTxWaitEntryGet(const ZVI_cfu *cfu, ZV_U32 wait)
{
    const ZVI_cfu_tx &tx = *cfu->tx;
    ZV_U32 best = 0;
    // The starting distance is that of a product of 0, so a wait of 0 returns entry 0 at once
    // whatever the table holds.
    ZV_S64 best_diff = wait;
    for (ZV_U32 i = 0; i < ZVI_CFU_WAIT_ENTRIES; i++) {
        // Computed in signed 64 bits, because the product may be smaller than the wanted wait and
        // the difference negative.
        ZV_S64 d = static_cast<ZV_S64>(tx.wait_table[i]) * tx.basic_wait - static_cast<ZV_S64>(wait);
        if (d < 0)
            d = -d;
        // A strict comparison lets the lower index win a tie. With the default table, basic wait
        // 100 and wait 300, entries 2 (200) and 3 (400) are both 100 away, and entry 2 is
        // returned.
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
    // Both the state bit and the block pointer are required, as the callers go on to read the
    // block. k is set on success alone.
    if (!(aa_entry->state & ZVI_AA_ENTRY_ALLOCATED) || !aa_entry->block)
        return ZVI_DebugCallback(ZVI_SOURCE, caller, __LINE__, ZV_ERR_AA_ENTRY_WRONG_STATE);
    // The index selects an element of the receive agent array, so it is bounded before use.
    if (aa_entry->index >= ZVI_CFU_RX_AGENTS)
        return ZVI_DebugCallback(ZVI_SOURCE, caller, __LINE__, ZV_ERR_ZDRV);
    k = aa_entry->index;
    return ZV_OK;
}

} // namespace

extern "C" {

// Gives the hardware agents of an agent-arbiter block to configuration block k. For a block
// starting at 4 with size 2 and k = 1, agent_map[4] and agent_map[5] become 1, and the commit
// writes agents[1] to both hardware agents. Changes host state only.
ZV_status ZVI_CfuRxAaEntryAllocSet(ZVI_cfu *cfu, ZVI_aa *aa, ZVI_aa_entry *aa_entry)
{
    ZVI_cfu_rx &rx = *cfu->rx;
    ZV_U32 k = 0;
    if (ZV_status s = rx_block_index(__func__, aa_entry, k); ZV_ERROR_P(s))
        return s;
    // A configuration block can be claimed once; a second call for the same entry is refused
    // before the map is touched.
    if (rx.agents[k].flags & ZVI_CFU_AGENT_ALLOCATED)
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    const ZVI_aa_agent_block &b = *aa_entry->block;
    for (ZV_U32 g = b.start_index; g < ZV_U32{b.start_index} + b.block_size; g++) {
        if (g >= ZVI_CFU_RX_AGENTS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // A hardware agent has one configuring block at most. Overwriting the map entry would take
        // the agent away from its present owner without notice.
        if (rx.agent_map[g] != ZVI_CFU_NONE)
            return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
        rx.agent_map[g] = static_cast<ZV_U16>(k);
    }
    // The first agent of an internal-switch block also gets its bit in the agent arbiter's word.
    // The word is kept in the host record here, not written to the chip.
    if (aa_entry->intsw)
        aa->intsw_agents = zvi::aa::CfuRxAgentSwEn::agent[b.start_index % 32u].put(aa->intsw_agents, 1);
    // Set after the loop, so ALLOCATED means that the whole range is mapped.
    // ZVI_CfuRxAaIntswEntryAllocSet and ZVI_CfuRxAaEntryCommit both test it.
    rx.agents[k].flags |= ZVI_CFU_AGENT_IN_USE | ZVI_CFU_AGENT_ALLOCATED;
    return ZV_OK;
}

// Ties an internal-switch transmit port to the receive agent that feeds from it. Run it after
// ZVI_CfuRxAaEntryAllocSet, whose ALLOCATED flag it checks, and after ZVI_CfuTxEntryAlloc, because
// it copies the transmit port number into the records.
ZV_status ZVI_CfuRxAaIntswEntryAllocSet(ZVI_cfu *cfu, ZVI_cfu_tx_entry *tx_entry, ZVI_aa_entry *aa_entry)
{
    ZVI_cfu_rx &rx = *cfu->rx;
    ZV_U32 k = 0;
    if (ZV_status s = rx_block_index(__func__, aa_entry, k); ZV_ERROR_P(s))
        return s;
    if (!(rx.agents[k].flags & ZVI_CFU_AGENT_ALLOCATED))
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    if (!aa_entry->intsw_record || !tx_entry->intsw_reference)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The agent-arbiter entry and the CFU agent block each keep a copy of the record, and the two
    // have to agree. Words 0 and 2 are left as they are.
    for (ZVI_cfu_intsw_agent *r : {aa_entry->intsw_record, &rx.agents[k].intsw}) {
        r->word[1] = kIntswWord1;
        r->word[3] = kIntswWord3;
        r->word[4] = tx_entry->cfu_port_num;
        r->word[5] = kIntswWord5;
        r->word[6] = kIntswWord6;
        r->word[7] = kIntswWord7;
        r->tx_entry = tx_entry;
    }
    // The link back from the transmit side. ZVI_CfuTxEntryCommit and the internal-switch
    // statistics find the receive agent through it and fail with a wrong-state error while it is
    // null.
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
    // The agent of the serial's first connected PHY becomes the pause agent of the whole serial;
    // PHYs connected later do not change it. ZVI_CfuCommit writes these agents to the chip.
    if (rx.serial_base[e.serial_num] == ZVI_CFU_NONE) {
        rx.pause_agent[e.serial_num] = e.agent_num;
        rx.serial_base[e.serial_num] = rx.next_position;
    }
    // With next_position 10, the first PHY of a serial being PHY 3 gives base 10, position 13 and
    // a new next_position of 14. PHY 1 of that serial then lands on 11, and next_position stays
    // 14.
    const ZV_U32 position = ZV_U32{rx.serial_base[e.serial_num]} + e.phy_num;
    const ZV_U32 next = position >= rx.next_position ? position + 1 : rx.next_position;
    if (next >= ZVI_CFU_POSITIONS)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    rx.next_position = static_cast<ZV_U16>(next);
    rx.port_map[position] = static_cast<ZV_U16>(port);
    e.cfu_port_num = static_cast<ZV_U16>(port);
    // Set last, so the bit tells that port number and map position are both valid.
    e.state |= ZVI_CFU_ENTRY_ALLOCATED;
    return ZV_OK;
}

/* The entry's FIFO: the next requested_fifo_size transmit buffers. */
ZV_status ZVI_CfuTxBuffersAlloc(ZVI_cfu_tx &tx, ZVI_cfu_tx_entry &e)
{
    // FIFOs are laid out one behind the other: with 100 buffers placed, a request for 64 starts at
    // 100 and moves the mark to 164. An entry that already has its place is refused, since a
    // second pass would use up buffers twice.
    if (e.state & ZVI_CFU_ENTRY_ALLOCATED)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    // Checks the placed total, a different counter from the requested total that
    // ZVI_CfuTxEntryBuffersRequest guards.
    if (tx.buffers_placed + e.requested_fifo_size > tx.buffers)
        return ZVI_ERROR(ZV_ERR_CFU_TX_BUFFERS_OVERFLOW);
    e.fifo_start_ptr = static_cast<ZV_U16>(tx.buffers_placed);
    e.fifo_size = e.requested_fifo_size;
    tx.buffers_placed += e.requested_fifo_size;
    return ZV_OK;
}

// Transmit counterpart of ZVI_CfuRxConnectPhyToRxPort. The port number has already been chosen by
// ZVI_CfuTxEntryAlloc; here it is entered in the map at the serial's base plus the PHY number.
ZV_status ZVI_CfuTxConnectPhyToTxPort(ZVI_cfu_tx &tx, ZVI_cfu_tx_entry &e)
{
    // next_position may become the base of a new serial, so it has to be a valid position before
    // it is used as one.
    if (tx.next_position >= ZVI_CFU_POSITIONS)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    if (tx.serial_base[e.serial_num] == ZVI_CFU_NONE)
        tx.serial_base[e.serial_num] = tx.next_position;
    const ZV_U32 position = ZV_U32{tx.serial_base[e.serial_num]} + e.phy_num;
    if (position >= ZVI_CFU_POSITIONS)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    // The mark moves only when the PHY lies at or beyond it. A lower PHY of a serial whose range
    // is already covered fills its place without using up new positions.
    if (position >= tx.next_position)
        tx.next_position = static_cast<ZV_U16>(position + 1);
    tx.port_map[position] = e.cfu_port_num;
    e.state |= ZVI_CFU_ENTRY_ALLOCATED;
    return ZV_OK;
}

} // namespace

extern "C" {

// Gives a receive entry its port, agent and map position. Internal-switch ports and ordinary ports
// come from two counters, and both only grow, so a port number is not handed out twice by the same
// counter.
ZV_status ZVI_CfuRxEntryAlloc(ZVI_cfu *cfu, ZVI_aa_entry *aa_entry, ZVI_cfu_rx_entry *entry, ZV_U32 intsw)
{
    ZVI_cfu_rx &rx = *cfu->rx;
    /* The host serial tables cover the hardware serial map, no more. */
    if (entry->serial_num >= ZVI_CFU_SERIALS || !aa_entry->block)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    if (rx.next_port >= ZVI_CFU_PORTS)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    ZV_U32 port;
    // The value 1 alone selects the internal switch; any other value takes an ordinary port.
    if (intsw == 1) {
        if (rx.next_intsw_port >= ZVI_CFU_INTSW_PORTS)
            return ZVI_ERROR(ZV_ERR_DEV_ENET_MULTI_CLASS_INTSW_EXCEEDS_LIMIT);
        port = rx.next_intsw_port++;
        entry->intsw = 1;
    } else {
        // In assembler mode this counter starts at 16, set by ZVI_CfuConfig, which keeps ordinary
        // entries out of the internal-switch group 0-15.
        port = rx.next_port++;
    }
    // Has to be set before the connect step, which may record it as the serial's pause agent.
    entry->agent_num = aa_entry->block->start_index;
    return ZVI_CfuRxConnectPhyToRxPort(rx, *entry, port);
}

// Finds a transmit agent with room, places the FIFO, then derives the port number and enters it in
// the map. The FIFO size must have been requested before, as the placement uses
// requested_fifo_size.
ZV_status ZVI_CfuTxEntryAlloc(ZVI_cfu *cfu, ZVI_aa_entry *aa_entry, ZVI_cfu_tx_entry *entry)
{
    ZVI_cfu_tx &tx = *cfu->tx;
    if (!aa_entry->block || entry->serial_num >= ZVI_CFU_SERIALS)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    /* The first transmit agent of the entry's blocks with a free port
       (agent-arbiter agents 32-47 are CFU transmit agents 0-15). */
    ZV_U32 agent = ZVI_CFU_TX_AGENTS;
    // Blocks are tried in list order. The break leaves the inner loop; the agent test in the outer
    // condition then ends the search.
    for (const ZVI_aa_agent_block *b = aa_entry->block; b && agent == ZVI_CFU_TX_AGENTS; b = b->next)
        for (ZV_U32 i = 0; i < b->block_size; i++) {
            // Turns an agent-arbiter number into a CFU number: 34 becomes 2. An agent below 32
            // wraps to a huge unsigned value, so the single test against ZVI_CFU_TX_AGENTS rejects
            // numbers on both sides of the range.
            const ZV_U32 a = ZV_U32{b->start_index} + i - ZVI_AA_CFU_TX_FIRST_AGENT;
            if (a < ZVI_CFU_TX_AGENTS && tx.agent_ports[a] < ZVI_CFU_TX_AGENT_PORTS) {
                agent = a;
                break;
            }
        }
    if (agent == ZVI_CFU_TX_AGENTS)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED);
    /* Port and agent are given to the entry only once its FIFO is placed. */
    if (ZV_status s = ZVI_CfuTxBuffersAlloc(tx, *entry); ZV_ERROR_P(s))
        return s;
    entry->agent_num = static_cast<ZV_U8>(agent);
    // The port number contains its agent: agent 2 with three ports in use gives 2 *
    // ZVI_CFU_TX_AGENT_PORTS + 3. The display code divides it apart again.
    entry->cfu_port_num = static_cast<ZV_U16>(agent * ZVI_CFU_TX_AGENT_PORTS + tx.agent_ports[agent]);
    // Besides numbering the next port, a nonzero count marks the agent as in use for the basic
    // wait check in ZVI_CfuCommit.
    tx.agent_ports[agent]++;
    return ZVI_CfuTxConnectPhyToTxPort(tx, *entry);
}

/* ---- commit ----------------------------------------------------------------------------------------- */

ZV_status ZVI_CfuRxEntryCommit(ZVI_cfu *cfu, ZVI_cfu_rx_entry *e, ZV_U32 full)
{
    // Writes one receive entry to the chip. A full commit also writes the serial map and resets
    // the statistics; with full = 0 only the port control, and for an internal-switch port its
    // data unit register, are written again.
    ZVI_cfu_rx &rx = *cfu->rx;
    // Without CONFIGURED the settings would be zeros, and without ALLOCATED the port number and
    // serial base would not belong to this entry.
    if (!(e->state & ZVI_CFU_ENTRY_CONFIGURED) || !(e->state & ZVI_CFU_ENTRY_ALLOCATED))
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    if (full) {
        ZVI_CfuRegRxPortMapSet(rx.registers, e, rx.serial_base[e->serial_num], 1);
        if (e->rx_stats_en)
            ZVI_CfuRegRxStatisticsReset(rx.registers, e->cfu_port_num, nullptr);
    }
    ZVI_CfuRegRxPortControlSet(rx.registers, e);
    if (e->intsw) {
        // Ports are grouped by 16: port 18 belongs to group 1, port 33 to group 2.
        const ZV_U32 group = e->cfu_port_num / kIntswGroupPorts;
        if (rx.intsw_group == 0) {
            rx.intsw_group = group;
            rx.intsw_group_copy = group;
            rx.intsw_du_size = e->du_size;
        } else {
            // Once a nonzero group is recorded, a later internal-switch port has to lie in it and
            // use the same data unit size. After port 18 has set group 1, port 33 fails here.
            if (group != rx.intsw_group)
                return ZVI_ERROR(ZV_ERR_DEV_ENET_INTSW_PORTS_GROUP_ALLOCATION);
            if (e->du_size != rx.intsw_du_size)
                return ZVI_ERROR(ZV_ERR_DEV_ENET_INTSW_DATA_UNIT_SIZE_INCOMPATIBLE);
        }
        return ZVI_CfuAgentIntSwDURegSet(&rx, e);
    }
    return ZV_OK;
}

// Writes one transmit entry to the chip, in the same full or partial manner as the receive side.
// An internal-switch port touches the receive half as well, which is why both register addresses
// are needed.
ZV_status ZVI_CfuTxEntryCommit(ZVI_cfu *cfu, ZVI_aa *, ZVI_cfu_tx_entry *e, ZV_U32 full)
{
    const ZVI_cfu_tx &tx = *cfu->tx;
    const uintptr_t rx_reg = cfu->rx->registers;
    if (!(e->state & ZVI_CFU_ENTRY_CONFIGURED) || !(e->state & ZVI_CFU_ENTRY_ALLOCATED))
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    /* The receive agent-arbiter entry of an internal-switch port. */
    const ZVI_aa_entry *intsw_rx = e->intsw_reference ? e->intsw_reference->rx_aa_entry : nullptr;
    // Tested before the first register write. It fires when ZVI_CfuRxAaIntswEntryAllocSet has not
    // yet linked a receive agent to the port.
    if (e->intsw_reference && !intsw_rx)
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    if (full) {
        ZVI_CfuRegTxPortMapSet(tx.registers, e, tx.serial_base[e->serial_num]);
        if (e->tx_stats_en) {
            ZVI_CfuRegTxStatisticsReset(tx.registers, e->cfu_port_num, nullptr);
            // The statistics of an internal-switch port have a second part, counted per receive
            // agent, so both parts are reset together.
            if (intsw_rx)
                ZVI_CfuIntswRxStatisticsReset(rx_reg, intsw_rx->index, nullptr);
        }
    }
    ZVI_CfuRegTxPortControlSet(tx.registers, e);
    ZVI_CfuRegTxPortActiveReqeustsInit(tx.registers, e);
    ZVI_CfuRegTxPortTodSet(tx.registers, e);
    // The receive agent's registers for this port come last, after the transmit port itself is set
    // up.
    if (intsw_rx)
        return ZVI_CfuDynamicAgentRegSet(rx_reg, intsw_rx);
    return ZV_OK;
}

// Moves the whole host record to the chip: wait limits are checked, then receive entries, receive
// agents and transmit entries are written, then the global settings, and finally the halves are
// enabled. A failure on the way returns at once, before this function enables either half, though
// registers written so far keep their values.
ZV_status ZVI_CfuCommit(ZVI_cfu *cfu, ZVI_aa *aa)
{
    ZVI_cfu_rx &rx = *cfu->rx;
    ZVI_cfu_tx &tx = *cfu->tx;

    // An agent counts once, however many ports it has.
    ZV_U32 agents_in_use = 0;
    for (ZV_U16 ports : tx.agent_ports)
        agents_in_use += ports != 0;
    // With four agents in use the basic wait must be at least 4 * 38 + 33 = 185. The check stands
    // before any register write, so a wrong wait leaves the chip untouched.
    if (tx.basic_wait < kWaitPerAgent * agents_in_use + kWaitBase)
        return ZVI_ERROR(ZV_ERR_CFU_BASIC_WAIT_VALUE_TOO_LOW);
    if (tx.basic_wait >= ZVI_CFU_BASIC_WAIT_LIMIT)
        return ZVI_ERROR(ZV_ERR_CFU_BASIC_WAIT_VALUE_TOO_HIGH);

    // Entries whose state lacks a READY bit are passed over without an error, so a created but
    // unfinished entry does not stop the commit.
    for (ZVI_cfu_rx_entry *e = rx.entries; e; e = e->next)
        if (has(e->state, ZVI_CFU_ENTRY_READY))
            if (ZV_status s = ZVI_CfuRxEntryCommit(cfu, e, 1); ZV_ERROR_P(s))
                return s;
    // Goes by hardware agent, not by configuration block: agents sharing a block each get their
    // own copy of its settings.
    for (ZV_U32 g = 0; g < ZVI_CFU_RX_AGENTS; g++)
        if (rx.agent_map[g] != ZVI_CFU_NONE)
            if (ZV_status s = ZVI_CfuRegRxAgentSet(rx.registers, g, &rx.agents[rx.agent_map[g]]); ZV_ERROR_P(s))
                return s;
    // Runs after the receive agents are written; an internal-switch port writes into the receive
    // half again from here.
    for (ZVI_cfu_tx_entry *e = tx.entries; e; e = e->next)
        if (has(e->state, ZVI_CFU_ENTRY_READY))
            if (ZV_status s = ZVI_CfuTxEntryCommit(cfu, aa, e, 1); ZV_ERROR_P(s))
                return s;

    ZVI_CfuRegRxSerialArbiterSet(rx.registers, &rx.serial_arbiter);
    ZVI_CfuRegRxPceSet(rx.registers, &rx.pce);
    ZVI_CfuRegRxFbpEmptyThSet(rx.registers, rx.fbp_empty_threshold);
    // One call covers four serials, 124 / 4 = 31 calls in all. The pass with first = 8 packs the
    // agents of serials 8 to 11.
    for (ZV_U32 first = 0; first < kPauseSerials; first += 4) {
        ZV_U8 bytes[4];
        for (ZV_U32 k = 0; k < 4; k++) {
            const ZV_U32 s = first + k;
            // A serial without a base has no connected PHY and so no pause agent; its byte is
            // written as 0.
            bytes[k] = rx.serial_base[s] != ZVI_CFU_NONE ? rx.pause_agent[s] : 0;
        }
        ZVI_CfuRegRxSerialPauseInit(rx.registers, first, bytes);
    }

    ZVI_CfuRegTxSerialArbiterSet(tx.registers, &tx.serial_arbiter);
    ZVI_CfuRegTxWaitSet(tx.registers, tx.basic_wait, tx.wait_table);
    ZVI_CfuRegTxPriorityProfSet(tx.registers, tx.priority_profiles);
    /* ZMUX interface i (1-4) is kept at zmux_request[i - 1]. */
    const ZV_U32 zmux = ZVI_HwUpiMaxNumGet();
    // Bounded twice: by the number of interfaces the chip reports and by the size of the host
    // array, so i - 1 stays inside zmux_request.
    for (ZV_U32 i = 1; i <= zmux && i <= ZVI_CFU_ZMUX_INTERFACES; i++)
        ZVI_CfuRegTxZmuxRequestMaskSet(tx.registers, i, tx.zmux_request[i - 1].port, tx.zmux_request[i - 1].flag);

    ZVI_CfuRxIntswGlobalRegistersSet(cfu);
    // Enabling comes last, when ports, agents, arbiters and wait values are in place. Earlier,
    // traffic could meet half-written tables.
    ZVI_CfuRegRxEnable(rx.registers);
    ZVI_CfuRegTxEnable(tx.registers);
    return ZV_OK;
}

/* ---- look-ups --------------------------------------------------------------------------------------- */

ZV_status ZVI_CfuRxEntryGet(ZVI_cfu *cfu, ZV_U8 serial, ZV_U16 phy, ZVI_cfu_rx_entry **entry_out)
{
    // Finds an entry by serial and PHY among the ready ones. When two ready entries match, the one
    // created later is returned, as the list is newest first. On failure the output is null, not
    // left unset.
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
    // Same search on the transmit list. The two lists are independent, so the same serial and PHY
    // may be found in both.
    for (ZVI_cfu_tx_entry *e = cfu->tx->entries; e; e = e->next)
        if (has(e->state, ZVI_CFU_ENTRY_READY) && e->serial_num == serial && e->phy_num == phy) {
            *entry_out = e;
            return ZV_OK;
        }
    *entry_out = nullptr;
    return ZVI_ERROR(ZV_ERR_CFU_ENTRY_NOT_FOUND);
}

} // extern "C"

/* ==== run-time controls ===================================================================================== */

namespace {

// Thresholds are kept in whole units and lose the remainder: 100 buffers are stored as 3 and stand
// for 96.
constexpr ZV_U32 kThresholdUnit = 32; /* buffers per unit of thresholds A-D and pause values 0-3 */
constexpr ZV_U32 kPauseWideUnit = 8;  /* buffers per unit of pause values 4-5 */
// Pause value 0 counts its units from 7: 103 buffers are (103 - 7) / 32 = 3 units, and 3 * 32 + 7
// gives 103 again.
constexpr ZV_U32 kPause0Offset = 7;
constexpr ZV_U32 kUnset = 0xFFFFFFFFu; /* a threshold of -1 */
// These are field masks for 8- and 16-bit values and, in pause slots 0, 2 and 4, also the stored
// code for "unset".
constexpr ZV_U32 kByte = 0xFFu, kHalf = 0xFFFFu;

using zvi::cfu_reg::RxPort0;
using zvi::cfu_reg::TxStatic0;

/* Block k of a receive agent-arbiter entry (k = its index, below 32). The
   failure is reported under the caller's name. */
ZV_status agent_block(const char *caller, ZVI_cfu &cfu, const ZVI_aa_entry *aa_entry, ZVI_cfu_rx_agent *&block,
                      ZV_U32 &k)
{
    // Checks the index only. Whether the block is allocated or configured is left to the caller,
    // so settings may be changed before the agent is claimed.
    if (aa_entry->index >= ZVI_CFU_RX_AGENTS)
        return ZVI_DebugCallback(ZVI_SOURCE, caller, __LINE__, ZV_ERR_ZDRV);
    k = aa_entry->index;
    block = &cfu.rx->agents[k];
    return ZV_OK;
}

/* The block that configures hardware agent g, or NULL when none does. */
const ZVI_cfu_rx_agent *mapped_block(const ZVI_cfu_rx &rx, ZV_U32 g)
{
    // The first test protects the map access, the second the agent array. An unmapped agent has to
    // come out as null, which the callers treat as nothing to write.
    if (g >= ZVI_CFU_RX_AGENTS || rx.agent_map[g] >= ZVI_CFU_RX_AGENTS)
        return nullptr;
    return &rx.agents[rx.agent_map[g]];
}

// Writes the settings of hardware agent g, or succeeds without a register access when no block is
// mapped to it. Changes made before allocation thus stay in the host record until a commit.
ZV_status agent_write(const ZVI_cfu_rx &rx, ZV_U32 g)
{
    const ZVI_cfu_rx_agent *b = mapped_block(rx, g);
    return b ? ZVI_CfuRegRxAgentSet(rx.registers, g, b) : ZV_status{ZV_OK};
}

// Rounds down and keeps 8 bits. 255 units, reached from 8160 buffers on, is the highest result;
// from 8192 on the value wraps (8192 / 32 = 256, stored as 0), so v has to stay below that.
ZV_U8 units(ZV_U32 v, ZV_U32 unit) { return static_cast<ZV_U8>((v / unit) & kByte); }

/* Pause conversions, buffers -> block value and back. */
ZV_U32 pause_in(ZV_U32 slot, ZV_U32 v)
{
    // Unset is stored as the far end of each slot's range: all ones in slots 0, 2 and 4, zero in
    // slots 1, 3 and 5. pause_out has to recognize the same codes, so a change here needs its twin
    // there.
    switch (slot) {
    // A value below the offset of 7 wraps in the unsigned subtraction and masks to 255, the unset
    // code.
    case 0: return v == kUnset ? kByte : ((v - kPause0Offset) / kThresholdUnit) & kByte;
    // This slot stores one unit less: 128 buffers are 128 / 32 - 1 = 3, and pause_out returns (3 +
    // 1) * 32 = 128.
    case 1: return v == kUnset ? 0 : (v / kThresholdUnit - 1) & kByte;
    case 2: return v == kUnset ? kByte : (v / kThresholdUnit) & kByte;
    case 3: return v == kUnset ? 0 : (v / kThresholdUnit) & kByte;
    // The wide slots use units of 8 buffers and 16 bits: 100 buffers are stored as 12 and read
    // back as 96.
    case 4: return v == kUnset ? kHalf : (v / kPauseWideUnit) & kHalf;
    default: return v == kUnset ? 0 : (v / kPauseWideUnit) & kHalf;
    }
}

// Inverse of pause_in, apart from the remainder lost in its division. The unset codes come back as
// -1, hence the signed result.
ZV_S32 pause_out(ZV_U32 slot, ZV_U32 x)
{
    switch (slot) {
    case 0: return x == kByte ? -1 : static_cast<ZV_S32>(x * kThresholdUnit + kPause0Offset);
    case 1: return x == 0 ? -1 : static_cast<ZV_S32>((x + 1) * kThresholdUnit);
    case 2: return x == kByte ? -1 : static_cast<ZV_S32>(x * kThresholdUnit);
    case 3: return x == 0 ? -1 : static_cast<ZV_S32>(x * kThresholdUnit);
    case 4: return x == kHalf ? -1 : static_cast<ZV_S32>(x * kPauseWideUnit);
    default: return x == 0 ? -1 : static_cast<ZV_S32>(x * kPauseWideUnit);
    }
}

bool configured(ZV_U8 state) { return (state & ZVI_CFU_ENTRY_CONFIGURED) != 0; }
bool allocated(ZV_U8 state) { return (state & ZVI_CFU_ENTRY_ALLOCATED) != 0; }

/* The CFU half registers of a chip, for the user-defined words after commit. */
ZV_status cfu_halves(const zvi::Site &site, ZV_U32 chip, uintptr_t &rx_reg, uintptr_t &tx_reg)
{
    // The addresses come from the chip's registry record, so callers that hold just a chip number
    // and an entry can reach the registers.
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = zvi::sa_record(site, chip, &record); ZV_ERROR_P(s))
        return s;
    const ZVI_cfu *cfu = record->cfu;
    // Both halves have to be present with a nonzero address even if the caller needs one of them.
    if (!cfu || !cfu->rx || !cfu->tx || !cfu->rx->registers || !cfu->tx->registers)
        return zvi::raise(site, ZV_ERR_ZDRV);
    rx_reg = cfu->rx->registers;
    tx_reg = cfu->tx->registers;
    return ZV_OK;
}

/* Whether a user-defined word goes to the chip: after commit, for a port
   that has been handed out. */
bool ud_in_chip(ZV_U8 state) { return ZVI_RegistryGlobalLockAfterSysCommit() && allocated(state); }

// Address of the transmit half for a given window; receive users add ZVI_CFU_RX_HALF themselves.
uintptr_t cfu_block(uintptr_t window) { return window + ZVI_HwBaseGet(ZVI_HW_BLOCK_CFU); }

void label_display(ZV_U32 level, const char *label) { ZVI_StringDisplay(level, label, ""); }

} // namespace

extern "C" {

/* ---- receive agents ------------------------------------------------------------------------------------- */

ZV_status ZVI_CfuSmartDropParamsModify(const ZVI_aa_entry *aa_entry, ZVI_cfu *cfu, ZV_U8 priority, ZV_U8 mode,
                                       ZV_U32 t0, ZV_U32 t1, ZV_U32 t2, ZV_U32 t3)
{
    ZVI_cfu_rx_agent *block = nullptr;
    ZV_U32 k = 0;
    if (ZV_status s = agent_block(__func__, *cfu, aa_entry, block, k); ZV_ERROR_P(s))
        return s;
    // The priority indexes the drop threshold arrays, so it is bounded before they are written.
    if (priority >= ZVI_CFU_PRIORITIES)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 p = priority;
    // Bit 0 of mode takes over t0 and t1, bit 1 takes t2 and t3. Mode 1 leaves c and d as they
    // were, and mode 0 changes no threshold but still writes the agent.
    if (mode & 1u) {
        block->drop.a[p] = units(t0, kThresholdUnit);
        block->drop.b[p] = units(t1, kThresholdUnit);
    }
    if (mode & 2u) {
        block->drop.c[p] = units(t2, kThresholdUnit);
        block->drop.d[p] = units(t3, kThresholdUnit);
    }
    // Thresholds arrive in buffers and are stored in units of 32, so t0 = 640 is stored as 20
    // before the agent is written.
    return agent_write(*cfu->rx, k);
}

ZV_status ZVI_CfuAutoPauseParamsModify(const ZVI_aa_entry *aa_entry, ZVI_cfu *cfu, ZV_U8 mode, ZV_U32 t0, ZV_U32 t1,
                                       ZV_U32 t2, ZV_U32 t3)
{
    ZVI_cfu_rx_agent *block = nullptr;
    ZV_U32 k = 0;
    if (ZV_status s = agent_block(__func__, *cfu, aa_entry, block, k); ZV_ERROR_P(s))
        return s;
    // The caller's order differs from the slot order: t0 goes to slot 3, t1 to 2, t2 to 0 and t3
    // to 1. Mode bits pick the pairs, and the other pair keeps its values. A threshold of
    // 0xFFFFFFFF unsets its slot.
    if (mode & 1u) {
        block->pause[3] = pause_in(3, t0);
        block->pause[2] = pause_in(2, t1);
    }
    if (mode & 2u) {
        block->pause[0] = pause_in(0, t2);
        block->pause[1] = pause_in(1, t3);
    }
    return ZVI_CfuRxAgentAutoPauseParamsUpdate(cfu, k);
}

// Replaces the priority value and all thresholds of the agent's block as they are, without a unit
// conversion, then writes the agent.
ZV_status ZVI_CfuSetRxAgentPriority(const ZVI_aa_entry *aa_entry, ZVI_cfu *cfu,
                                    const ZV_syscmd_port_priority_params *priority_record)
{
    ZVI_cfu_rx_agent *block = nullptr;
    ZV_U32 k = 0;
    if (ZV_status s = agent_block(__func__, *cfu, aa_entry, block, k); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 i = 0; i < ZVI_CFU_PRIORITY_THRESHOLDS; i++)
        block->priority.thresholds[i] = priority_record->thresholds[i];
    block->priority.value = priority_record->priority;
    return agent_write(*cfu->rx, k);
}

// Switches the drop function without touching the stored thresholds, so they take effect again
// when it is switched back on.
ZV_status ZVI_CfuSmartDropEnable(const ZVI_aa_entry *aa_entry, ZV_U32 enable, ZVI_cfu *cfu)
{
    ZVI_cfu_rx_agent *block = nullptr;
    ZV_U32 k = 0;
    if (ZV_status s = agent_block(__func__, *cfu, aa_entry, block, k); ZV_ERROR_P(s))
        return s;
    block->drop.drop_enable = enable;
    return ZVI_CfuRxAgentSmartDropParamsUpdate(cfu, k);
}

// Here the argument is a hardware agent number, and the settings come from the block mapped to it.
// An unmapped agent returns success and writes nothing.
ZV_status ZVI_CfuRxAgentSmartDropParamsUpdate(ZVI_cfu *cfu, ZV_U32 agent)
{
    const ZVI_cfu_rx_agent *b = mapped_block(*cfu->rx, agent);
    return b ? ZVI_CfuReqRxAgentDropThSet(cfu->rx->registers, agent, &b->drop) : ZV_status{ZV_OK};
}

// Writes the pause values as stored, already converted by pause_in. An unmapped agent is again no
// error.
ZV_status ZVI_CfuRxAgentAutoPauseParamsUpdate(ZVI_cfu *cfu, ZV_U32 agent)
{
    const ZVI_cfu_rx_agent *b = mapped_block(*cfu->rx, agent);
    return b ? ZVI_CfuReqRxAgentAutoPauseSet(cfu->rx->registers, agent, b->pause) : ZV_status{ZV_OK};
}

// Fills the whole configuration block in the host record; ZVI_CfuRxAaEntryCommit or ZVI_CfuCommit
// brings it to the chip. The drop arrays a to f are copied in the form they are stored, while the
// pause values are given in buffers and converted.
ZV_status ZVI_CfuRxAgentsConfig(ZVI_cfu *cfu, const ZVI_aa_entry *aa_entry, const ZVI_cfu_rx_agents_config *c)
{
    ZVI_cfu_rx_agent *block = nullptr;
    ZV_U32 k = 0;
    if (ZV_status s = agent_block(__func__, *cfu, aa_entry, block, k); ZV_ERROR_P(s))
        return s;
    ZVI_cfu_rx_agent &b = *block;
    b.drop.drop_enable = c->drop_enable;
    b.drop.drop2_enable = c->drop2_enable;
    std::memcpy(b.drop.a, c->a, sizeof b.drop.a);
    std::memcpy(b.drop.b, c->b, sizeof b.drop.b);
    std::memcpy(b.drop.c, c->c, sizeof b.drop.c);
    std::memcpy(b.drop.d, c->d, sizeof b.drop.d);
    std::memcpy(b.drop.e, c->e, sizeof b.drop.e);
    std::memcpy(b.drop.f, c->f, sizeof b.drop.f);
    b.priority.value = c->priority_value;
    std::memcpy(b.priority.thresholds, c->priority_thresholds, sizeof b.priority.thresholds);
    // The array puts the six named fields in slot order, as the conversion depends on the slot. A
    // field of -1 becomes 0xFFFFFFFF in the cast, which pause_in knows as unset.
    const ZV_S32 pause[ZVI_CFU_PAUSE_VALUES] = {c->pause_0, c->pause_1, c->pause_2, c->pause_3, c->pause_4, c->pause_5};
    for (ZV_U32 i = 0; i < ZVI_CFU_PAUSE_VALUES; i++)
        b.pause[i] = pause_in(i, static_cast<ZV_U32>(pause[i]));
    b.zmm = c->zmm;
    b.zmm_fifo = c->zmm_fifo;
    // ALLOCATED is not touched, so configuration and allocation can come in either order.
    b.flags |= ZVI_CFU_AGENT_IN_USE | ZVI_CFU_AGENT_CONFIGURED;
    return ZV_OK;
}

ZV_status ZVI_CfuRxAgentsConfigGet(ZVI_cfu *cfu, const ZVI_aa_entry *aa_entry, ZVI_cfu_rx_agents_config *c)
{
    ZVI_cfu_rx_agent *block = nullptr;
    ZV_U32 k = 0;
    if (ZV_status s = agent_block(__func__, *cfu, aa_entry, block, k); ZV_ERROR_P(s))
        return s;
    const ZVI_cfu_rx_agent &b = *block;
    // An unconfigured block would read as zeros, and zero is a meaningful value in some pause
    // slots, so it is refused.
    if (!(b.flags & ZVI_CFU_AGENT_CONFIGURED))
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    c->drop_enable = b.drop.drop_enable;
    c->drop2_enable = b.drop.drop2_enable;
    std::memcpy(c->a, b.drop.a, sizeof c->a);
    std::memcpy(c->b, b.drop.b, sizeof c->b);
    std::memcpy(c->c, b.drop.c, sizeof c->c);
    std::memcpy(c->d, b.drop.d, sizeof c->d);
    std::memcpy(c->e, b.drop.e, sizeof c->e);
    std::memcpy(c->f, b.drop.f, sizeof c->f);
    c->priority_value = b.priority.value;
    std::memcpy(c->priority_thresholds, b.priority.thresholds, sizeof c->priority_thresholds);
    // Pointers in slot order, matching the array in ZVI_CfuRxAgentsConfig. Values come back
    // rounded to their unit: a pause_2 of 100 is returned as 96.
    ZV_S32 *pause[ZVI_CFU_PAUSE_VALUES] = {&c->pause_0, &c->pause_1, &c->pause_2,
                                           &c->pause_3, &c->pause_4, &c->pause_5};
    for (ZV_U32 i = 0; i < ZVI_CFU_PAUSE_VALUES; i++)
        *pause[i] = pause_out(i, b.pause[i]);
    c->zmm = b.zmm;
    c->zmm_fifo = b.zmm_fifo;
    return ZV_OK;
}

ZV_status ZVI_CfuRxAaEntryCommit(ZVI_cfu *cfu, const ZVI_aa_entry *aa_entry)
{
    if (!(aa_entry->state & ZVI_AA_ENTRY_ALLOCATED) || !aa_entry->block)
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    ZVI_cfu_rx_agent *block = nullptr;
    ZV_U32 k = 0;
    if (ZV_status s = agent_block(__func__, *cfu, aa_entry, block, k); ZV_ERROR_P(s))
        return s;
    // ALLOCATED guarantees that the entry's agents are in the map, CONFIGURED that the block holds
    // real settings. With one missing, the loop below would write nothing or zeros.
    if (!(block->flags & ZVI_CFU_AGENT_ALLOCATED) || !(block->flags & ZVI_CFU_AGENT_CONFIGURED))
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    const ZVI_aa_agent_block &ab = *aa_entry->block;
    // All hardware agents of the block get the same settings. An error stops the loop, and the
    // agents before it keep the new values.
    for (ZV_U32 g = ab.start_index; g < ZV_U32{ab.start_index} + ab.block_size; g++)
        if (ZV_status s = agent_write(*cfu->rx, g); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

/* ---- receive ports: drop priority and PCE ------------------------------------------------------------------ */

ZV_status ZVI_CfuSetRxDropPriority(ZVI_cfu *cfu, ZVI_cfu_rx_entry *e, ZV_U8 priority)
{
    if (!configured(e->state))
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    // With a PCE mode other than 0 the drop priority is decided by the PCE, so a fixed priority is
    // refused.
    if (e->pce_mode != 0)
        return ZVI_ERROR(ZV_ERR_CFU_DROP_PRIORITY_SET_BY_PCE);
    e->pce_priority = priority;
    /* A port not handed out yet has no registers of its own: the commit writes it. */
    if (!allocated(e->state))
        return ZV_OK;
    return ZVI_CfuRegRxPortControlSet(cfu->rx->registers, e);
}

// Changes the host entry only; ZVI_CfuRxEntryUpdate writes it to a port that is in use. The
// priority and the PCE user-defined words in the settings are not taken over here.
ZV_status ZVI_CfuRxEntryPceSettingsSet(ZVI_cfu_rx_entry *e, const ZVI_cfu_rx_pce_settings *settings)
{
    if (!configured(e->state))
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    e->pce_mode = settings->pce_mode;
    e->parser_start = settings->parser_start;
    e->pce_set_index = settings->pce_set_index;
    // The PCE bit of the user-defined word follows the mode: 2 and 3 set it, 0 clears it, and
    // other modes leave it as it was.
    if (e->pce_mode == 2 || e->pce_mode == 3)
        e->user_defined = RxPort0::pce_bit.put(e->user_defined, 1);
    else if (e->pce_mode == 0)
        e->user_defined = RxPort0::pce_bit.put(e->user_defined, 0);
    return ZV_OK;
}

// Reports the priority too, but not the PCE user-defined words, which ZVI_CfuRxEntryPceUDGet
// returns.
ZV_status ZVI_CfuRxEntryPceSettingsGet(const ZVI_cfu_rx_entry *e, ZVI_cfu_rx_pce_settings *settings_out)
{
    if (!configured(e->state))
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    settings_out->pce_mode = e->pce_mode;
    settings_out->parser_start = e->parser_start;
    settings_out->pce_set_index = e->pce_set_index;
    settings_out->pce_priority = e->pce_priority;
    return ZV_OK;
}

// Takes the PCE user-defined words from the settings and ignores the rest, as the counterpart of
// ZVI_CfuRxEntryPceSettingsSet. No register is written.
ZV_status ZVI_CfuRxEntryPceUDSet(ZVI_cfu_rx_entry *e, const ZVI_cfu_rx_pce_settings *settings)
{
    if (!configured(e->state))
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    std::memcpy(e->pce_user_defined, settings->pce_user_defined, sizeof e->pce_user_defined);
    return ZV_OK;
}

ZV_status ZVI_CfuRxEntryPceUDGet(const ZVI_cfu_rx_entry *e, ZV_U32 words_out[ZVI_CFU_PCE_WORDS])
{
    if (!configured(e->state))
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    // The size is taken from the entry's array, because words_out is a pointer inside the function
    // and its sizeof would be that of a pointer.
    std::memcpy(words_out, e->pce_user_defined, sizeof e->pce_user_defined);
    return ZV_OK;
}

// Writes changed settings of an allocated port. With map nonzero the serial map entry is enabled
// again first; unlike a full commit, statistics are not reset.
ZV_status ZVI_CfuRxEntryUpdate(ZVI_cfu *cfu, ZVI_cfu_rx_entry *e, ZV_U32 map)
{
    if (!configured(e->state) || !allocated(e->state))
        return ZVI_ERROR(ZV_ERR_CFU_ENTRY_WRONG_STATE);
    const ZVI_cfu_rx &rx = *cfu->rx;
    if (map)
        ZVI_CfuRegRxPortMapSet(rx.registers, e, rx.serial_base[e->serial_num], 1);
    return ZVI_CfuRegRxPortControlUpdate(rx.registers, e);
}

// Changes host record and chip together, so a later ZVI_CfuCommit does not bring the bypass back.
ZV_status ZVI_CfuPceBypassDisable(ZVI_cfu *cfu)
{
    cfu->rx->pce.bypass = 0;
    return ZVI_CfuRegRxPceSet(cfu->rx->registers, &cfu->rx->pce);
}

/* ---- user-defined words --------------------------------------------------------------------------------------- */

} // extern "C"

namespace {

/* The user-defined word of an entry lives in the host entry until the entry's
   port is in the chip, then in the port's register of its CFU half. */
template <typename Entry, typename RegGet>
ZV_status ud_get(const zvi::Site &site, ZV_U32 chip, const Entry *e, ZV_U32 *value_out, bool rx_half, RegGet reg_get)
{
    if (!configured(e->state))
        return zvi::raise(site, ZV_ERR_CFU_ENTRY_WRONG_STATE);
    // Before system commit, or without a port, the host word is the only one there is. The
    // registry is not consulted in this case.
    if (!ud_in_chip(e->state)) {
        *value_out = e->user_defined;
        return ZV_OK;
    }
    uintptr_t rx = 0, tx = 0;
    if (ZV_status s = cfu_halves(site, chip, rx, tx); ZV_ERROR_P(s))
        return s;
    return reg_get(rx_half ? rx : tx, e, value_out);
}

template <typename Entry, typename RegSet>
ZV_status ud_set(const zvi::Site &site, ZV_U32 chip, Entry *e, const ZV_U32 *value, bool rx_half, RegSet reg_set)
{
    if (!configured(e->state))
        return zvi::raise(site, ZV_ERR_CFU_ENTRY_WRONG_STATE);
    if (!ud_in_chip(e->state)) {
        e->user_defined = *value;
        return ZV_OK;
    }
    uintptr_t rx = 0, tx = 0;
    // The register address is looked up before the host word changes, so a failed look-up leaves
    // the entry as it was.
    if (ZV_status s = cfu_halves(site, chip, rx, tx); ZV_ERROR_P(s))
        return s;
    // The register function gets no value of its own, just the entry, so the word has to be stored
    // in the entry first.
    e->user_defined = *value;
    return reg_set(rx_half ? rx : tx, e);
}

} // namespace

extern "C" {

ZV_status ZVI_CfuRxEntryUDGet(ZV_U32 chip, const ZVI_cfu_rx_entry *e, ZV_U32 *value_out)
{
    // The flag and the register function belong together: true selects the receive half for a
    // receive function, and the transmit wrappers pass false. A mixed pair would reach the wrong
    // half.
    return ud_get(ZVI_SITE, chip, e, value_out, true, ZVI_CfuRegRxPortUDGet);
}

ZV_status ZVI_CfuRxEntryUDSet(ZV_U32 chip, ZVI_cfu_rx_entry *e, const ZV_U32 *value)
{
    return ud_set(ZVI_SITE, chip, e, value, true, ZVI_CfuRegRxPortUDSet);
}

ZV_status ZVI_CfuTxEntryUDGet(ZV_U32 chip, const ZVI_cfu_tx_entry *e, ZV_U32 *value_out)
{
    return ud_get(ZVI_SITE, chip, e, value_out, false, ZVI_CfuRegTxPortUDGet);
}

ZV_status ZVI_CfuTxEntryUDSet(ZV_U32 chip, ZVI_cfu_tx_entry *e, const ZV_U32 *value)
{
    return ud_set(ZVI_SITE, chip, e, value, false, ZVI_CfuRegTxPortUDSet);
}

/* ---- port enable and disable ------------------------------------------------------------------------------------ */

ZV_status ZVI_CfuRxPortEnable(ZVI_cfu *cfu, uintptr_t rx_registers, ZVI_cfu_rx_entry *e, ZV_U32 table_base,
                              ZV_U32 enable)
{
    // The base assigned when the serial's first PHY was connected; it has to be known already, so
    // the entry must have been allocated.
    const ZV_U32 base = cfu->rx->serial_base[e->serial_num];
    if (enable) {
        // Enabling runs in the opposite order to disabling: smart discard is on before the map
        // lets the PHY feed the port.
        if (ZV_status s = ZVI_CfuRegRxPortSmartDiscardEnable(rx_registers, e->cfu_port_num, 1); ZV_ERROR_P(s))
            return s;
        return ZVI_CfuRegRxPortMapSet(rx_registers, e, base, 1);
    }
    /* The PHY stops feeding the port before the port is told to stop. */
    if (ZV_status s = ZVI_CfuRegRxPortMapSet(rx_registers, e, base, 0); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_CfuRegRxPortSmartDiscardEnable(rx_registers, e->cfu_port_num, 0); ZV_ERROR_P(s))
        return s;
    // The status word at table_base is set up before the disable command is given, the command
    // being the last step.
    if (ZV_status s = ZVI_CfuRegRxPortDisableDpsStatusSet(rx_registers, table_base); ZV_ERROR_P(s))
        return s;
    return ZVI_CfuRegRxPortDisableCmdSet(rx_registers, e->cfu_port_num);
}

ZV_status ZVI_CfuTxPortGracefulDisable(ZV_U32 chip, uintptr_t tx_registers, ZVI_cfu_tx_entry *e, ZV_U32 ud_change,
                                       ZV_U32 tgu_wait, ZV_U32 tgu, ZV_U32 drain_input)
{
    // Drains and stops one transmit port: its input is switched to drain_input, outstanding work
    // is waited for, the port is disabled and its dynamic data cleared, then the original input
    // and word are put back. The entry is changed on the way and restored, so nobody else may use
    // it meanwhile.
    const ZV_U32 port = e->cfu_port_num, agent = e->agent_num;
    const ZV_U16 tod = e->tod_input_number;
    const ZV_U32 host_ud = e->user_defined;
    ZV_U32 u = 0;
    // Tells fail whether the chip's word was replaced. Until then u may still be 0, and writing it
    // back would destroy the port's real word.
    bool ud_changed = false;
    /* On failure the chip keeps draining into drain_input, but the port's
       user-defined word is put back (a retry reads it again and would
       otherwise keep the drain mark for good), and the host entry keeps the
       port's own input and word, so a retry or a later entry commit restores
       the input. */
    auto fail = [&](ZV_status s) {
        if (ud_changed)
            ZVI_CfuTxEntryUDSet(chip, e, &u);
        e->tod_input_number = tod;
        e->user_defined = host_ud;
        return s;
    };

    // The register call takes its input number from the entry, so the entry carries the drain
    // input for the time being.
    e->tod_input_number = static_cast<ZV_U16>(drain_input);
    if (ZV_status s = ZVI_CfuRegTxPortTodSet(tx_registers, e); ZV_ERROR_P(s))
        return fail(s);
    if (ud_change) {
        // u keeps the port's own word for putting back; it must be read before the drain marks are
        // written.
        if (ZV_status s = ZVI_CfuTxEntryUDGet(chip, e, &u); ZV_ERROR_P(s))
            return fail(s);
        const ZV_U32 drained = TxStatic0::put(u, TxStatic0::drain_clear(0), TxStatic0::drain_mark(1),
                                              TxStatic0::drain_input(drain_input));
        if (ZV_status s = ZVI_CfuTxEntryUDSet(chip, e, &drained); ZV_ERROR_P(s))
            return fail(s);
        ud_changed = true;
    }
    // The switch to the drain input has to come first, otherwise new data could keep the port from
    // running empty.
    if (ZV_status s = ZVI_CfuRegTxCheckTransmittFinished(tx_registers, e->active_requests, port); ZV_ERROR_P(s))
        return fail(s);
    if (tgu_wait)
        if (ZV_status s = ZVI_HwTguCheckTransmittFinished(chip, tgu); ZV_ERROR_P(s))
            return fail(s);
    // The port is disabled once the CFU check, and the TGU check when asked for, have both
    // succeeded; data still on its way would otherwise be cut off.
    if (ZV_status s = ZVI_CfuRegTxPortEnable(tx_registers, agent, port, 0); ZV_ERROR_P(s))
        return fail(s);
    // Dynamic data is cleared with the port already disabled, so that it cannot change again
    // behind the clearing.
    if (ZV_status s = ZVI_CfuRegTxPortClearDynamicData(tx_registers, e->active_requests, port); ZV_ERROR_P(s))
        return fail(s);
    // The port is left disabled but with its own input in entry and register, ready for a later
    // enable.
    e->tod_input_number = tod;
    if (ZV_status s = ZVI_CfuRegTxPortTodSet(tx_registers, e); ZV_ERROR_P(s))
        return fail(s);
    if (ud_change)
        if (ZV_status s = ZVI_CfuTxEntryUDSet(chip, e, &u); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

/* ---- statistics ------------------------------------------------------------------------------------------------------- */

ZV_status ZVI_CfuTxEntryStatistics(ZVI_cfu *cfu, const ZVI_cfu_tx_entry *e, ZVI_cfu_port_statistics *statistics)
{
    return ZVI_CfuRegTxStatistics(cfu->tx->registers, e->cfu_port_num, statistics);
}

ZV_status ZVI_CfuTxEntryStatisticsReset(ZVI_cfu *cfu, const ZVI_cfu_tx_entry *e, ZVI_cfu_port_statistics *statistics)
{
    return ZVI_CfuRegTxStatisticsReset(cfu->tx->registers, e->cfu_port_num, statistics);
}

ZV_status ZVI_CfuRxEntryStatistics(ZVI_cfu *cfu, const ZVI_cfu_rx_entry *e, ZVI_cfu_port_statistics *statistics)
{
    return ZVI_CfuRegRxStatistics(cfu->rx->registers, e->cfu_port_num, statistics);
}

ZV_status ZVI_CfuRxEntryStatisticsReset(ZVI_cfu *cfu, const ZVI_cfu_rx_entry *e, ZVI_cfu_port_statistics *statistics)
{
    return ZVI_CfuRegRxStatisticsReset(cfu->rx->registers, e->cfu_port_num, statistics);
}

} // extern "C"

namespace {

/* The receive agent (agent-arbiter entry index) of an internal-switch
   transmit entry; reported under the caller's name. */
ZV_status intsw_agent(const char *caller, const ZVI_cfu_tx_entry *e, ZV_U32 &agent)
{
    // Both links are needed: the reference exists for internal-switch ports, and its receive entry
    // is filled in by ZVI_CfuRxAaIntswEntryAllocSet. An ordinary transmit port fails here.
    if (!e->intsw_reference || !e->intsw_reference->rx_aa_entry)
        return ZVI_DebugCallback(ZVI_SOURCE, caller, __LINE__, ZV_ERR_CFU_ENTRY_WRONG_STATE);
    agent = e->intsw_reference->rx_aa_entry->index;
    return ZV_OK;
}

} // namespace

extern "C" {

// Reads counters kept per agent in the receive half, not the transmit port's own counters, which
// ZVI_CfuTxEntryStatistics returns.
ZV_status ZVI_CfuIntswEntryStatistics(ZVI_cfu *cfu, const ZVI_cfu_tx_entry *e, ZVI_cfu_intsw_statistics *statistics)
{
    ZV_U32 agent = 0;
    if (ZV_status s = intsw_agent(__func__, e, agent); ZV_ERROR_P(s))
        return s;
    return ZVI_CfuIntswRxStatistics(cfu->rx->registers, agent, statistics);
}

// Resets both sides of an internal-switch port, transmit counters by port and receive counters by
// agent. The agent is resolved first, so a port without a link has neither side reset.
ZV_status ZVI_CfuIntswEntryStatisticsReset(ZVI_cfu *cfu, const ZVI_cfu_tx_entry *e, ZVI_cfu_intsw_port_statistics *record)
{
    ZV_U32 agent = 0;
    if (ZV_status s = intsw_agent(__func__, e, agent); ZV_ERROR_P(s))
        return s;
    ZVI_CfuRegTxStatisticsReset(cfu->tx->registers, e->cfu_port_num, nullptr);
    ZVI_CfuIntswRxStatisticsReset(cfu->rx->registers, agent, nullptr);
    // The record is optional and comes back as zeros; the counts from before the reset are not
    // returned.
    if (record)
        *record = ZVI_cfu_intsw_port_statistics{};
    return ZV_OK;
}

/* ---- displays ---------------------------------------------------------------------------------------------------------- */

} // extern "C"

namespace {

/* Where an entry sits in its half's serial map, and the CFU port mapped there. */
template <typename E> void serial_map_display(ZV_U32 level, const E &e, ZV_U32 mapped, ZV_U32 base)
{
    ZVI_UintDisplay(level, "Serial ID", e.serial_num);
    ZVI_UintDisplay(level, "Serial map", base);
    ZVI_UintDisplay(level, "Phy", e.phy_num);
    // The same sum of base and PHY number that the allocation uses for the map position.
    ZVI_UintDisplay(level, "Serial map offset", base + e.phy_num);
    ZVI_UintDisplay(level, "CFU port", mapped);
}

} // namespace

extern "C" {

void ZVI_CfuHwTxEntryDisplay(const ZVI_cfu_tx_entry *e, ZV_U32 level, uintptr_t register_window)
{
    // The address is formed from the window the caller passes, not from the addresses stored in
    // the CFU record.
    const uintptr_t reg = cfu_block(register_window);
    const ZV_U32 port = e->cfu_port_num;
    char title[96];
    // Splits the port number the way ZVI_CfuTxEntryAlloc built it: the quotient is the agent, the
    // remainder the port within that agent.
    std::snprintf(title, sizeof title, "TX Cfu port %u registers - Agent %u, %u port of agent", unsigned(port),
                  unsigned(port / ZVI_CFU_TX_AGENT_PORTS), unsigned(port % ZVI_CFU_TX_AGENT_PORTS));
    label_display(level, title);
    ZV_U32 mapped = 0, base = 0;
    // Position and port are read back from the chip, so a difference from the host entry becomes
    // visible.
    ZVI_CfuRegTxPortMapGet(reg, e, &mapped, &base);
    serial_map_display(level + 1, *e, mapped, base);

    // A scratch entry takes the register contents, which keeps the host entry unchanged by a
    // display. Fields the register call does not fill print as 0.
    ZVI_cfu_tx_entry hw{};
    ZVI_CfuRegTxPortControlGet(reg, &hw, port);
    label_display(level + 1, "Port control register");
    ZVI_UintDisplay(level + 2, "User defined", hw.user_defined);
    ZVI_UintDisplay(level + 2, "Tx start threshold", hw.tx_start_th);
    ZVI_UintDisplay(level + 2, "Tx statistics enable", hw.tx_stats_en);
    ZVI_UintDisplay(level + 2, "Requests_limit", hw.requests_limit);
    ZVI_UintDisplay(level + 2, "Wait timer, used by port", hw.wait_entry);
    ZVI_UintDisplay(level + 2, "Priority profile, used by port", hw.priority_profile_entry);
    ZVI_UintDisplay(level + 2, "Priority profile ID", hw.profile_id);
    ZVI_UintDisplay(level + 2, "Data unit size", hw.du_size);
    ZVI_UintDisplay(level + 2, "Tod input number", hw.tod_input_number);
    ZVI_UintDisplay(level + 2, "Fifo size", hw.fifo_size);
    ZVI_UintDisplay(level + 2, "Fifo start pointer", hw.fifo_start_ptr);
    ZVI_UintDisplay(level + 2, "Phy number", hw.phy_num);
    ZVI_UintDisplay(level + 2, "Serial number", hw.serial_num);

    // Taken once and printed from the copy, so the lines below belong to one call and not to
    // separate reads.
    const ZVI_cfu_tx_dynamic_data d = ZVI_CfuRegDynamicDataGet(reg, port);
    label_display(level + 1, "Port dynamic data");
    ZVI_UintDisplay(level + 2, "Data Units in port", d.data_units);
    ZVI_UintDisplay(level + 2, "Write pointer", d.write_ptr);
    ZVI_UintDisplay(level + 2, "Read pointer", d.read_ptr);
    ZVI_UintDisplay(level + 2, "Active requests", d.active_requests);
    ZVI_UintDisplay(level + 2, "Queue full", d.queue_full);
}

void ZVI_CfuHwRxEntryDisplay(const ZVI_cfu_rx_entry *e, ZV_U32 level, uintptr_t register_window)
{
    // Receive registers lie in the second half of the block, so the offset is added here where the
    // transmit display needs none.
    const uintptr_t reg = cfu_block(register_window) + ZVI_CFU_RX_HALF;
    char title[64];
    std::snprintf(title, sizeof title, "RX Cfu port %u registers", unsigned(e->cfu_port_num));
    label_display(level, title);
    ZV_U32 mapped = 0, base = 0;
    ZVI_CfuRegRxPortMapGet(reg, e, &mapped, &base);
    serial_map_display(level + 1, *e, mapped, base);

    // Again a cleared scratch entry, filled from the port's registers and not from the host entry.
    ZVI_cfu_rx_entry hw{};
    ZVI_CfuRegRxPortControlGet(reg, &hw, e->cfu_port_num);
    label_display(level + 1, "Port control register");
    ZVI_UintDisplay(level + 2, "User defined", hw.user_defined);
    for (ZV_U32 i = 0; i < ZVI_CFU_PCE_WORDS; i++) {
        char label[32];
        std::snprintf(label, sizeof label, "PCE user defined[%u]", unsigned(i));
        ZVI_UintDisplay(level + 2, label, hw.pce_user_defined[i]);
    }
    ZVI_UintDisplay(level + 2, "Agent number", hw.agent_num);
    ZVI_UintDisplay(level + 2, "PCE mode", hw.pce_mode);
    ZVI_UintDisplay(level + 2, "Profile ID", hw.profile_id);
    ZVI_UintDisplay(level + 2, "RX statistics enable", hw.rx_stats_en);
    ZVI_UintDisplay(level + 2, "PCE set index", hw.pce_set_index);
    ZVI_UintDisplay(level + 2, "Parser start", hw.parser_start);
    ZVI_UintDisplay(level + 2, "PCE priority", hw.pce_priority);
    ZVI_UintDisplay(level + 2, "Data unit size", hw.du_size);
    // Looked up by serial, not by port: PHYs of one serial show the same pause agent.
    ZVI_UintDisplay(level + 1, "Pause agent ", ZVI_CfuRegRxSerialPauseGet(reg, e->serial_num));
}

// Shows the global settings of both halves, then each entry on the two lists whatever its state.
// An entry without a port still has port number 0, so the lines under it are the registers of port
// 0.
void ZVI_CfuHwDisplay(const ZVI_cfu *cfu, ZV_U32 level, uintptr_t register_window)
{
    const uintptr_t tx = cfu_block(register_window), rx = tx + ZVI_CFU_RX_HALF;
    label_display(level, "\nZelbus Central FIFO UNIT");
    ZVI_UintDisplay(level + 1, "Tx Serial Arbiter Enable", ZVI_CfuRegTxSerialArbiterGet(tx).enable);
    ZVI_UintDisplay(level + 1, "Rx Serial Arbiter Enable", ZVI_CfuRegRxSerialArbiterGet(rx).enable);
    label_display(level + 1, "Zmux request mask configuration");
    ZVI_UintDisplay(level + 2, "Zmux request mask", ZVI_CfuRegTxZmuxRequestMaskGet(tx));
    ZV_U32 basic_wait = 0;
    // Cleared beforehand, as is the wait above, so the printed values are defined even if the read
    // fills nothing.
    ZV_U8 table[ZVI_CFU_WAIT_ENTRIES] = {};
    ZVI_CfuRegTxWaitGet(tx, &basic_wait, table);
    label_display(level + 1, "Wait parametrs");
    ZVI_UintDisplay(level + 2, "Wait base", basic_wait);
    for (ZV_U32 i = 0; i < ZVI_CFU_WAIT_ENTRIES; i++) {
        char label[32];
        std::snprintf(label, sizeof label, "Wait config[%u]", unsigned(i));
        ZVI_UintDisplay(level + 2, label, table[i]);
    }
    for (const ZVI_cfu_rx_entry *e = cfu->rx->entries; e; e = e->next)
        ZVI_CfuHwRxEntryDisplay(e, level + 1, register_window);
    for (const ZVI_cfu_tx_entry *e = cfu->tx->entries; e; e = e->next)
        ZVI_CfuHwTxEntryDisplay(e, level + 1, register_window);
}

// Prints the host entry first and the chip's view one level deeper, so the two can be compared.
// requested_fifo_size and fifo_size differ while a request has not been placed yet.
void ZVI_CfuTxDeviceDisplay(uintptr_t register_window, const ZVI_cfu_tx_entry *e, ZV_U32 level)
{
    ZVI_UintDisplay(level, "state", e->state);
    ZVI_UintDisplay(level, "serial_num", e->serial_num);
    ZVI_UintDisplay(level, "phy_num", e->phy_num);
    ZVI_UintDisplay(level, "cfu_port_num", e->cfu_port_num);
    ZVI_UintDisplay(level, "agent_num", e->agent_num);
    ZVI_UintDisplay(level, "requested_fifo_size", e->requested_fifo_size);
    ZVI_UintDisplay(level, "fifo_start_ptr", e->fifo_start_ptr);
    ZVI_UintDisplay(level, "fifo_size", e->fifo_size);
    ZVI_UintDisplay(level, "profile_id", e->profile_id);
    ZVI_UintDisplay(level, "user_defined", e->user_defined);
    ZVI_UintDisplay(level, "requests_limit", e->requests_limit);
    ZVI_UintDisplay(level, "du_size", e->du_size);
    ZVI_UintDisplay(level, "tx_start_th", e->tx_start_th);
    ZVI_UintDisplay(level, "priority_profile_entry", e->priority_profile_entry);
    ZVI_UintDisplay(level, "wait_entry", e->wait_entry);
    ZVI_UintDisplay(level, "tod_input_number", e->tod_input_number);
    ZVI_UintDisplay(level, "tx_stats_en", e->tx_stats_en);
    ZVI_CfuHwTxEntryDisplay(e, level + 1, register_window);
}

// Receive counterpart, with the host fields first and the registers below them. After settings
// were changed without ZVI_CfuRxEntryUpdate, the two parts can show different values.
void ZVI_CfuRxDeviceDisplay(uintptr_t register_window, const ZVI_cfu_rx_entry *e, ZV_U32 level)
{
    ZVI_UintDisplay(level, "state", e->state);
    ZVI_UintDisplay(level, "serial_num", e->serial_num);
    ZVI_UintDisplay(level, "phy_num", e->phy_num);
    ZVI_UintDisplay(level, "cfu_port_num", e->cfu_port_num);
    ZVI_UintDisplay(level, "agent_num", e->agent_num);
    ZVI_UintDisplay(level, "state", e->state);
    ZVI_UintDisplay(level, "profile_id", e->profile_id);
    ZVI_UintDisplay(level, "user_defined", e->user_defined);
    for (ZV_U32 i = 0; i < ZVI_CFU_PCE_WORDS; i++) {
        char label[32];
        std::snprintf(label, sizeof label, "pce_user_defined[%u]", unsigned(i));
        ZVI_UintDisplay(level, label, e->pce_user_defined[i]);
    }
    ZVI_UintDisplay(level, "du_size", e->du_size);
    ZVI_UintDisplay(level, "pce_mode", e->pce_mode);
    ZVI_UintDisplay(level, "parser_start", e->parser_start);
    ZVI_UintDisplay(level, "pce_set_index", e->pce_set_index);
    ZVI_UintDisplay(level, "pce_priority", e->pce_priority);
    ZVI_UintDisplay(level, "rx_stats_en", e->rx_stats_en);
    ZVI_CfuHwRxEntryDisplay(e, level + 1, register_window);
}

} // extern "C"
