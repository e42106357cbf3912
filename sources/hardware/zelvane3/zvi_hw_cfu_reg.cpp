/*
 * CFU register accessors: the serial-select mode registers, the maps, the
 * port and agent tables behind their pointer/data pairs, the free-buffer
 * pool, the statistics counters and the two bounded waits.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_cfu_reg"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_cfu_reg.h"
#include "zv_errors.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace zvi::cfu_reg {

namespace {

template <typename T> ZV_U32 get(const WordField &wf, const T &words) { return wf.f.get(words[wf.word]); }
template <typename T> void put(const WordField &wf, T &words, ZV_U32 value)
{
    words[wf.word] = wf.f.put(words[wf.word], value);
}

} // namespace

std::array<ZV_U32, kTxStaticWords> pack_tx_static(const ZVI_cfu_tx_entry &e)
{
    std::array<ZV_U32, kTxStaticWords> w{};
    put(kTxUserDefined, w, e.user_defined);
    put(kTxStartTh, w, e.tx_start_th);
    put(kTxStatsEn, w, e.tx_stats_en);
    put(kTxFifoSize, w, e.fifo_size);
    put(kTxFifoStartPtr, w, e.fifo_start_ptr);
    put(kTxRequestsLimitLow, w, e.requests_limit & 1u);
    put(kTxRequestsLimitHigh, w, static_cast<ZV_U32>(e.requests_limit) >> 1);
    put(kTxWaitEntry, w, e.wait_entry);
    put(kTxPriorityProfileEntry, w, e.priority_profile_entry);
    put(kTxProfileId, w, e.profile_id);
    put(kTxDuSize, w, e.du_size);
    put(kTxPhyLow, w, e.phy_num & 0x3Fu);
    put(kTxPhyHigh, w, static_cast<ZV_U32>(e.phy_num) >> 6);
    put(kTxSerialNum, w, e.serial_num);
    return w;
}

void unpack_tx_static(const std::array<ZV_U32, kTxStaticWords> &w, ZVI_cfu_tx_entry &e)
{
    e.user_defined = get(kTxUserDefined, w);
    e.tx_start_th = static_cast<ZV_U8>(get(kTxStartTh, w));
    e.tx_stats_en = static_cast<ZV_U8>(get(kTxStatsEn, w));
    e.fifo_size = static_cast<ZV_U16>(get(kTxFifoSize, w));
    e.fifo_start_ptr = static_cast<ZV_U16>(get(kTxFifoStartPtr, w));
    e.requests_limit = static_cast<ZV_U8>(get(kTxRequestsLimitLow, w) | get(kTxRequestsLimitHigh, w) << 1);
    e.wait_entry = static_cast<ZV_U8>(get(kTxWaitEntry, w));
    e.priority_profile_entry = static_cast<ZV_U8>(get(kTxPriorityProfileEntry, w));
    e.profile_id = static_cast<ZV_U8>(get(kTxProfileId, w));
    e.du_size = get(kTxDuSize, w);
    e.phy_num = static_cast<ZV_U16>(get(kTxPhyLow, w) | get(kTxPhyHigh, w) << 6);
    e.serial_num = static_cast<ZV_U8>(get(kTxSerialNum, w));
}

std::array<ZV_U32, kRxPortWords> pack_rx_port(const ZVI_cfu_rx_entry &e)
{
    std::array<ZV_U32, kRxPortWords> w{};
    put(kRxUserDefined, w, e.user_defined);
    w[1] = e.pce_user_defined[0];
    w[2] = e.pce_user_defined[1];
    w[3] = e.pce_user_defined[2];
    put(kRxPceUd3, w, e.pce_user_defined[3]);
    put(kRxPceSetIndexLow, w, e.pce_set_index & 0xFFu);
    put(kRxPceSetIndexHigh, w, static_cast<ZV_U32>(e.pce_set_index) >> 8);
    put(kRxStatsEn, w, e.rx_stats_en);
    put(kRxAgentNum, w, e.agent_num);
    put(kRxProfileId, w, e.profile_id);
    put(kRxPceMode, w, e.pce_workaround ? 0u : e.pce_mode);
    put(kRxParserStart, w, e.parser_start);
    /* The drop priority is the port's own only while the PCE does not set it. */
    if (e.pce_mode == 0)
        put(kRxPcePriority, w, e.pce_priority);
    return w;
}

void unpack_rx_port(const std::array<ZV_U32, kRxPortWords> &w, ZVI_cfu_rx_entry &e)
{
    e.user_defined = get(kRxUserDefined, w);
    e.pce_user_defined[0] = w[1];
    e.pce_user_defined[1] = w[2];
    e.pce_user_defined[2] = w[3];
    e.pce_user_defined[3] = get(kRxPceUd3, w);
    e.pce_set_index = static_cast<ZV_U16>(get(kRxPceSetIndexLow, w) | get(kRxPceSetIndexHigh, w) << 8);
    e.rx_stats_en = static_cast<ZV_U8>(get(kRxStatsEn, w));
    e.agent_num = static_cast<ZV_U8>(get(kRxAgentNum, w));
    e.profile_id = static_cast<ZV_U8>(get(kRxProfileId, w));
    e.pce_mode = get(kRxPceMode, w);
    e.parser_start = static_cast<ZV_U16>(get(kRxParserStart, w));
    e.pce_priority = static_cast<ZV_U8>(get(kRxPcePriority, w));
}

ZVI_cfu_tx_dynamic_data unpack_dynamic(ZV_U32 w0, ZV_U32 w1)
{
    const std::array<ZV_U32, kTxDynamicWords> w{w0, w1};
    ZVI_cfu_tx_dynamic_data d{};
    d.data_units = get(kDynDataUnits, w);
    d.write_ptr = get(kDynWritePtr, w);
    d.state = get(kDynState, w);
    d.read_ptr = get(kDynReadPtrLow, w) | get(kDynReadPtrHigh, w) << 6;
    d.active_requests = get(kDynActiveRequests, w);
    d.queue_full = get(kDynQueueFull, w);
    d.flag12 = get(kDynFlag12, w);
    d.flag13 = get(kDynFlag13, w);
    d.flag14 = get(kDynFlag14, w);
    return d;
}

ZV_U32 intsw_first_word(const ZVI_cfu_intsw_agent &r, ZV_U32 tx_port, ZV_U8 reference)
{
    return (r.word[6] << kIntswW6Shift) | (r.word[3] << kIntswW3Shift) | r.word[7] | (r.word[1] << kIntswW1Shift) |
           (tx_port << kIntswPortShift) | (static_cast<ZV_U32>(reference) << kIntswReferenceShift);
}

void counter_update(ZVI_cfu_counter &counter, ZV_U32 hardware)
{
    if (hardware < counter.low)
        counter.high++;
    counter.low = hardware;
}

bool rx_upi_level_word(ZV_U32 word, ZV_U32 level, ZV_U8 upi_type, ZV_U32 &out)
{
    const zvl::Field f = kUpiLevel;
    if (level == 3 && upi_type == 1)
        return false;
    if (level == 3)
        out = f.put(word, 1);
    else if (level == 1)
        out = f.put(word, upi_type == 1 ? 7 : 1);
    else
        out = f.put(word, level);
    return true;
}

ZV_U32 tx_upi_level_word(ZV_U32 word, ZV_U32 level, ZV_U8 upi_level)
{
    const zvl::Field f = kUpiLevel;
    if (level == 1)
        return f.put(word, upi_level == 1 ? 7 : 1);
    return f.put(word, level);
}

} // namespace zvi::cfu_reg

using namespace zvi::cfu_reg;

namespace {

/* A pointer/data pair of one half. */
struct Pair {
    ZV_U32 ptr;
    ZV_U32 data;
};

constexpr Pair kTxSerMap{MAP_CFU_TX_REG_SER_MAP_PTR, MAP_CFU_TX_REG_SER_MAP_DATA};
constexpr Pair kTxPortMap{MAP_CFU_TX_REG_PORT_MAP_PTR, MAP_CFU_TX_REG_PORT_MAP_DATA};
constexpr Pair kTxStatic{MAP_CFU_TX_REG_PORT_STATIC_PTR, MAP_CFU_TX_REG_PORT_STATIC_DATA};
constexpr Pair kTxDynamic{MAP_CFU_TX_REG_PORT_DYNAMIC_PTR, MAP_CFU_TX_REG_PORT_DYNAMIC_DATA};
constexpr Pair kTxTod{MAP_CFU_TX_REG_TOD_CONFIG_PTR, MAP_CFU_TX_REG_TOD_CONFIG_DATA};
constexpr Pair kTxWait{MAP_CFU_TX_REG_WAIT_CONFIG_PTR, MAP_CFU_TX_REG_WAIT_CONFIG_DATA};
constexpr Pair kTxPriority{MAP_CFU_TX_REG_PRIORITY_PROF_PTR, MAP_CFU_TX_REG_PRIORITY_PROF_DATA};
constexpr Pair kTxAgentPorts{MAP_CFU_TX_REG_AGENT_PORTS_ENABLE_PTR, MAP_CFU_TX_REG_AGENT_PORTS_ENABLE_DATA};
constexpr Pair kTxStatistics{MAP_CFU_TX_REG_PORT_STATISTICS_PTR, MAP_CFU_TX_REG_PORT_STATISTICS_DATA};
constexpr Pair kTxIntswPorts{MAP_CFU_TX_REG_INTSW_PORT_TABLE_PTR, MAP_CFU_TX_REG_INTSW_PORT_TABLE_DATA};
constexpr Pair kTxIntswMasks{MAP_CFU_TX_REG_INTSW_PORT_MASK_PTR, MAP_CFU_TX_REG_INTSW_PORT_MASK_DATA};

constexpr Pair kRxSerMap{MAP_CFU_RX_REG_SER_MAP_PTR, MAP_CFU_RX_REG_SER_MAP_DATA};
constexpr Pair kRxPortMap{MAP_CFU_RX_REG_PORT_MAP_PTR, MAP_CFU_RX_REG_PORT_MAP_DATA};
constexpr Pair kRxBufLink{MAP_CFU_RX_REG_BUFLINK_PTR, MAP_CFU_RX_REG_BUFLINK_DATA};
constexpr Pair kRxAgentPri{MAP_CFU_RX_REG_AGENT_PRI_PTR, MAP_CFU_RX_REG_AGENT_PRI_DATA};
constexpr Pair kRxDropTh{MAP_CFU_RX_REG_DROP_PRI_TH_PTR, MAP_CFU_RX_REG_DROP_PRI_TH_DATA};
constexpr Pair kRxDuAssembly{MAP_CFU_RX_REG_PORT_DU_ASSEMBLY_PTR, MAP_CFU_RX_REG_PORT_DU_ASSEMBLY_DATA};
constexpr Pair kRxPort{MAP_CFU_RX_REG_PORT_PTR, MAP_CFU_RX_REG_PORT_DATA};
constexpr Pair kRxAgentConfig{MAP_CFU_RX_REG_AGENT_CONFIG_PTR, MAP_CFU_RX_REG_AGENT_CONFIG_DATA};
constexpr Pair kRxPauseInt{MAP_CFU_REG_RX_AGENT_PAUSE_INT_PTR, MAP_CFU_REG_RX_AGENT_PAUSE_INT_DATA};
constexpr Pair kRxPauseExt{MAP_CFU_REG_RX_AGENT_PAUSE_EXT_PTR, MAP_CFU_REG_RX_AGENT_PAUSE_EXT_DATA};
constexpr Pair kRxSerPause{MAP_CFU_REG_RX_SER_PAUSE_CONFIG_PTR, MAP_CFU_REG_RX_SER_PAUSE_CONFIG_DATA};
constexpr Pair kRxDropStatistics{MAP_CFU_RX_REG_PORT_DROP_STATISTICS_PTR, MAP_CFU_RX_REG_PORT_DROP_STATISTICS_DATA};
constexpr Pair kRxAcceptStatistics{MAP_CFU_RX_REG_PORT_ACCEPT_STATISTICS_PTR,
                                   MAP_CFU_RX_REG_PORT_ACCEPT_STATISTICS_DATA};
constexpr Pair kRxDropDisable{MAP_CFU_RX_REG_PORT_DROP_DISABLE_PTR_ADDR, MAP_CFU_RX_REG_PORT_DROP_DISABLE_DATA_ADDR};
constexpr Pair kRxIntswAgent{MAP_CFU_RX_REG_INTSW_AGENT_PTR, MAP_CFU_RX_REG_INTSW_AGENT_DATA};
constexpr Pair kRxIntswA{MAP_CFU_RX_REG_INTSW_STATISTICS_A_PTR, MAP_CFU_RX_REG_INTSW_STATISTICS_A_DATA};
constexpr Pair kRxIntswB{MAP_CFU_RX_REG_INTSW_STATISTICS_B_PTR, MAP_CFU_RX_REG_INTSW_STATISTICS_B_DATA};

constexpr ZV_U32 kMapsSerials = 128;
constexpr ZV_U32 kMapsPositions = 512;
constexpr ZV_U32 kAllOnes = 0xFFFFFFFFu;

/* Selects an entry: pointer written, then read back. Returns what it read. */
ZV_U32 select_entry(uintptr_t reg, Pair p, ZV_U32 entry)
{
    ZVL_RegWrite32(reg + p.ptr, entry);
    return ZVL_RegRead32(reg + p.ptr);
}

ZV_U32 read_entry(uintptr_t reg, Pair p, ZV_U32 entry)
{
    select_entry(reg, p, entry);
    return ZVL_RegRead32(reg + p.data);
}

void write_entry(uintptr_t reg, Pair p, ZV_U32 entry, ZV_U32 value)
{
    select_entry(reg, p, entry);
    ZVL_RegWrite32(reg + p.data, value);
}

/* Read-modify-write of one entry: the data read moves the pointer on, so the
   entry is selected again (with the pointer value read back) before the
   write. change(word) gives the new word. */
template <typename Change> void modify_entry(uintptr_t reg, Pair p, ZV_U32 entry, Change change)
{
    const ZV_U32 selected = select_entry(reg, p, entry);
    const ZV_U32 word = ZVL_RegRead32(reg + p.data);
    ZVL_RegWrite32(reg + p.ptr, selected);
    ZVL_RegWrite32(reg + p.data, change(word));
}

void update_entry(uintptr_t reg, Pair p, ZV_U32 entry, zvl::Field f, ZV_U32 value)
{
    modify_entry(reg, p, entry, [&](ZV_U32 w) { return f.put(w, value); });
}

/* Consecutive entries from `first` on: one pointer write, then the data register. */
void stream(uintptr_t reg, Pair p, ZV_U32 first, ZV_U32 count, ZV_U32 value)
{
    select_entry(reg, p, first);
    for (ZV_U32 i = 0; i < count; i++)
        ZVL_RegWrite32(reg + p.data, value);
}

void counter(uintptr_t reg, Pair p, ZV_U32 entry, ZVI_cfu_counter &c) { counter_update(c, read_entry(reg, p, entry)); }

/* The serial-select mode register of a half (mode = its address). */
void enable_bit(uintptr_t mode, ZV_U32 on) { kSelEnable.write(mode, on); }

void serial_arbiter_set(uintptr_t mode, const ZVI_cfu_serial_arbiter_config &c)
{
    ZV_U32 w = ZVL_RegRead32(mode);
    w = kSelMode.put(w, c.mode);
    w = kSelValue.put(w, c.value);
    w = kSelFlag.put(w, c.flag);
    ZVL_RegWrite32(mode, w);
}

void serial_arbiter_get(uintptr_t mode, ZVI_cfu_serial_arbiter_config &c)
{
    const ZV_U32 w = ZVL_RegRead32(mode);
    c.mode = kSelMode.get(w);
    c.value = static_cast<ZV_U8>(kSelValue.get(w));
    c.flag = kSelFlag.get(w);
    c.enable = kSelEnable.get(w);
}

/* Both maps of a half all ones (the serial-select mode registers share the
   layout of the two halves, and so do the map pairs). */
void maps_init(uintptr_t reg, Pair ser, Pair port)
{
    stream(reg, ser, 0, kMapsSerials, kAllOnes);
    stream(reg, port, 0, kMapsPositions, kAllOnes);
}

void port_map_set(uintptr_t reg, Pair ser, Pair port, ZV_U32 serial, ZV_U32 base, ZV_U32 phy, ZV_U32 value)
{
    write_entry(reg, ser, serial, kMap.of(base));
    write_entry(reg, port, base + phy, kMap.of(value));
}

void port_map_get(uintptr_t reg, Pair ser, Pair port, ZV_U32 serial, ZV_U32 phy, ZV_U32 *port_out, ZV_U32 *base_out)
{
    const ZV_U32 base = kMap.get(read_entry(reg, ser, serial));
    const ZV_U32 value = kMap.get(read_entry(reg, port, base + phy));
    if (base_out)
        *base_out = base;
    if (port_out)
        *port_out = value;
}

ZV_U32 drop_entry(ZV_U32 agent, ZV_U32 selector) { return agent * kDropStride + selector; }

} // namespace

extern "C" {

/* ==== receive half ============================================================= */

ZV_status ZVI_CfuRegRxEnable(uintptr_t reg)
{
    enable_bit(reg + MAP_CFU_RX_REG_SERIAL_SEL_MODE, 1);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxDisable(uintptr_t reg)
{
    enable_bit(reg + MAP_CFU_RX_REG_SERIAL_SEL_MODE, 0);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxSerialArbiterSet(uintptr_t reg, const ZVI_cfu_serial_arbiter_config *config)
{
    serial_arbiter_set(reg + MAP_CFU_RX_REG_SERIAL_SEL_MODE, *config);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxSerialArbiterGet(uintptr_t reg, ZVI_cfu_serial_arbiter_config *config_out)
{
    serial_arbiter_get(reg + MAP_CFU_RX_REG_SERIAL_SEL_MODE, *config_out);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxSerialMapInit(uintptr_t reg)
{
    maps_init(reg, kRxSerMap, kRxPortMap);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortMapSet(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 base, ZV_U32 enable)
{
    port_map_set(reg, kRxSerMap, kRxPortMap, entry->serial_num, base, entry->phy_num,
                 enable ? entry->cfu_port_num : ZVI_CFU_RX_PORT_NONE);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortMapGet(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 *port_out, ZV_U32 *base_out)
{
    port_map_get(reg, kRxSerMap, kRxPortMap, entry->serial_num, entry->phy_num, port_out, base_out);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortControlSetCommon(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 update)
{
    const auto w = pack_rx_port(*entry);
    const ZV_U32 first = entry->cfu_port_num * kRxPortStride;
    select_entry(reg, kRxPort, first);
    for (ZV_U32 i = 0; i < 5; i++)
        ZVL_RegWrite32(reg + kRxPort.data, w[i]);
    if (update) {
        /* Word 5 bits 15-0, then bits 23-16: bits 31-24, word 6 and the
           data-unit size stay as the chip has them. */
        ZVL_RegWrite16(reg + kRxPort.data + 2, static_cast<ZV_U16>(w[5]));
        select_entry(reg, kRxPort, first + 5);
        ZVL_RegWrite8(reg + kRxPort.data + 1, static_cast<ZV_U8>(w[5] >> 16));
        return ZV_OK;
    }
    ZVL_RegWrite32(reg + kRxPort.data, w[5]);
    ZVL_RegWrite32(reg + kRxPort.data, w[6]);
    update_entry(reg, kRxDuAssembly, entry->cfu_port_num * kRxDuWords, kRxDuSize, entry->du_size);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortControlSet(uintptr_t reg, const ZVI_cfu_rx_entry *entry)
{
    return ZVI_CfuRegRxPortControlSetCommon(reg, entry, 0);
}

ZV_status ZVI_CfuRegRxPortControlUpdate(uintptr_t reg, const ZVI_cfu_rx_entry *entry)
{
    return ZVI_CfuRegRxPortControlSetCommon(reg, entry, 1);
}

ZV_status ZVI_CfuRegRxPortControlGet(uintptr_t reg, ZVI_cfu_rx_entry *entry_out, ZV_U32 port)
{
    std::array<ZV_U32, kRxPortWords> w{};
    select_entry(reg, kRxPort, port * kRxPortStride);
    for (ZV_U32 &word : w)
        word = ZVL_RegRead32(reg + kRxPort.data);
    unpack_rx_port(w, *entry_out);
    entry_out->du_size = kRxDuSize.get(read_entry(reg, kRxDuAssembly, port * kRxDuWords));
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortUDSet(uintptr_t reg, const ZVI_cfu_rx_entry *entry)
{
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    write_entry(reg, kRxPort, entry->cfu_port_num * kRxPortStride, entry->user_defined);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortUDGet(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 *value_out)
{
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *value_out = read_entry(reg, kRxPort, entry->cfu_port_num * kRxPortStride);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPceSet(uintptr_t reg, const ZVI_cfu_pce_settings *settings)
{
    const uintptr_t r = reg + MAP_CFU_RX_REG_PCE_IF_MODE;
    const ZV_U32 kept = kPcePreserved.get(ZVL_RegRead32(r));
    ZVL_RegWrite32(r, kPcePreserved.of(kept) | kPceMode.of(settings->mode) | kPceBypass.of(settings->bypass));
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPceGet(uintptr_t reg, ZVI_cfu_pce_settings *settings_out)
{
    const ZV_U32 w = ZVL_RegRead32(reg + MAP_CFU_RX_REG_PCE_IF_MODE);
    settings_out->mode = kPceMode.get(w);
    settings_out->bypass = kPceBypass.get(w);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxFbpInit(const ZVI_cfu_rx *rx)
{
    const uintptr_t reg = rx->registers;
    const ZV_U32 n = rx->buffers;
    /* Buffer k links to k + 1, the last one back to buffer 0. */
    select_entry(reg, kRxBufLink, 0);
    for (ZV_U32 i = 1; i <= n; i++)
        ZVL_RegWrite32(reg + kRxBufLink.data, i == n ? 0 : i);
    ZVL_RegWrite32(reg + MAP_CFU_RX_REG_FBP_START, 0);
    ZVL_RegWrite32(reg + MAP_CFU_RX_REG_FBP_END, n - 1);
    ZVL_RegWrite32(reg + MAP_CFU_RX_REG_FBP_COUNT, n);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxFbpEmptyThSet(uintptr_t reg, ZV_U32 threshold)
{
    ZVL_RegWrite32(reg + MAP_CFU_RX_REG_FBP_EMPTY_TH, threshold);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxFbpEmptyThGet(uintptr_t reg, ZV_U32 *threshold_out)
{
    *threshold_out = kFbpEmptyTh.get(ZVL_RegRead32(reg + MAP_CFU_RX_REG_FBP_EMPTY_TH));
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortsInit(uintptr_t reg)
{
    stream(reg, kRxDuAssembly, 0, ZVI_CFU_PORTS * kRxDuWords, 0);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxSerialPauseInit(uintptr_t reg, ZV_U32 first_serial, const ZV_U8 bytes[4])
{
    ZV_U32 w = 0;
    for (unsigned k = 0; k < 4; k++)
        w = ser_pause_byte(k).put(w, bytes[k]);
    write_entry(reg, kRxSerPause, first_serial / 4, w);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxSerialPauseSet(uintptr_t reg, ZV_U32 serial, ZV_U32 agent)
{
    update_entry(reg, kRxSerPause, serial / 4, ser_pause(serial % 4), agent);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxSerialPauseGet(uintptr_t reg, ZV_U32 serial, ZV_U32 *agent_out)
{
    *agent_out = ser_pause(serial % 4).get(read_entry(reg, kRxSerPause, serial / 4));
    return ZV_OK;
}

ZV_status ZVI_CfuReqRxAgentThConfig(uintptr_t reg, ZV_U32 agent, ZV_U32 valid, ZV_U32 zmm, ZV_U32 fifo)
{
    modify_entry(reg, kRxAgentConfig, agent,
                 [&](ZV_U32 w) { return kAgentFifo.put(kAgentZmm.put(kAgentValid.put(w, valid), zmm), fifo); });
    return ZV_OK;
}

ZV_status ZVI_CfuReqRxAgentDropThSet(uintptr_t reg, ZV_U32 agent, const ZVI_cfu_rx_drop_thresholds *t)
{
    for (ZV_U32 p = 0; p < ZVI_CFU_PRIORITIES; p++) {
        if (t->drop_enable) {
            const ZV_U32 ca = kDropHigh.of(t->c[p]) | kDropLow.of(t->a[p]);
            const ZV_U32 bd = kDropHigh.of(t->d[p]) | kDropLow.of(t->b[p]);
            write_entry(reg, kRxDropTh, drop_entry(agent, kDropSelCA + p), ca);
            write_entry(reg, kRxDropTh, drop_entry(agent, kDropSelBD + p), bd);
        }
        if (t->drop2_enable) {
            write_entry(reg, kRxDropTh, drop_entry(agent, kDropSelE + p), kDropWide.of(t->e[p]));
            write_entry(reg, kRxDropTh, drop_entry(agent, kDropSelF + p), kDropWide.of(t->f[p]));
        }
    }
    modify_entry(reg, kRxAgentConfig, agent, [&](ZV_U32 w) {
        return kAgentDrop2Enable.put(kAgentDropEnable.put(w, t->drop_enable != 0), t->drop2_enable != 0);
    });
    return ZV_OK;
}

ZV_status ZVI_CfuReqRxAgentPriProfSet(uintptr_t reg, ZV_U32 agent, const ZVI_cfu_rx_priority_profile *profile)
{
    for (ZV_U32 pos = 0; pos < ZVI_CFU_PRIORITY_THRESHOLDS; pos++)
        write_entry(reg, kRxAgentPri, agent * kPriStride + pos, profile->thresholds[pos]);
    write_entry(reg, kRxAgentPri, agent * kPriStride + ZVI_CFU_PRIORITY_THRESHOLDS, kPriValue.of(profile->value));
    return ZV_OK;
}

ZV_status ZVI_CfuReqRxAgentAutoPauseSet(uintptr_t reg, ZV_U32 agent, const ZV_U32 pause[ZVI_CFU_PAUSE_VALUES])
{
    ZV_U32 internal = 0, external = 0;
    for (unsigned i = 0; i < 4; i++)
        internal |= kPauseInt[i].of(pause[i]);
    for (unsigned i = 0; i < 2; i++)
        external |= kPauseExt[i].of(pause[4 + i]);
    write_entry(reg, kRxPauseInt, agent, internal);
    write_entry(reg, kRxPauseExt, agent, external);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxAgentSet(uintptr_t reg, ZV_U32 agent, const ZVI_cfu_rx_agent *block)
{
    ZVI_CfuReqRxAgentThConfig(reg, agent, 1, block->zmm, block->zmm_fifo);
    ZVI_CfuReqRxAgentDropThSet(reg, agent, &block->drop);
    ZVI_CfuReqRxAgentPriProfSet(reg, agent, &block->priority);
    return ZVI_CfuReqRxAgentAutoPauseSet(reg, agent, block->pause);
}

ZV_status ZVI_CfuRegRxAgentGet(uintptr_t reg, ZV_U32 agent, ZVI_cfu_rx_agent *block_out)
{
    ZVI_cfu_rx_drop_thresholds &t = block_out->drop;
    for (ZV_U32 p = 0; p < ZVI_CFU_PRIORITIES; p++) {
        const ZV_U32 ca = read_entry(reg, kRxDropTh, drop_entry(agent, kDropSelCA + p));
        const ZV_U32 bd = read_entry(reg, kRxDropTh, drop_entry(agent, kDropSelBD + p));
        t.a[p] = static_cast<ZV_U8>(kDropLow.get(ca));
        t.c[p] = static_cast<ZV_U8>(kDropHigh.get(ca));
        t.b[p] = static_cast<ZV_U8>(kDropLow.get(bd));
        t.d[p] = static_cast<ZV_U8>(kDropHigh.get(bd));
        t.e[p] = static_cast<ZV_U16>(kDropWide.get(read_entry(reg, kRxDropTh, drop_entry(agent, kDropSelE + p))));
        t.f[p] = static_cast<ZV_U16>(kDropWide.get(read_entry(reg, kRxDropTh, drop_entry(agent, kDropSelF + p))));
    }
    for (ZV_U32 pos = 0; pos < ZVI_CFU_PRIORITY_THRESHOLDS; pos++)
        block_out->priority.thresholds[pos] =
            static_cast<ZV_U16>(kPriThreshold.get(read_entry(reg, kRxAgentPri, agent * kPriStride + pos)));
    block_out->priority.value = static_cast<ZV_U8>(
        kPriValue.get(read_entry(reg, kRxAgentPri, agent * kPriStride + ZVI_CFU_PRIORITY_THRESHOLDS)));
    const ZV_U32 internal = read_entry(reg, kRxPauseInt, agent);
    const ZV_U32 external = read_entry(reg, kRxPauseExt, agent);
    for (unsigned i = 0; i < 4; i++)
        block_out->pause[i] = kPauseInt[i].get(internal);
    for (unsigned i = 0; i < 2; i++)
        block_out->pause[4 + i] = kPauseExt[i].get(external);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortSmartDiscardEnable(uintptr_t reg, ZV_U32 port, ZV_U32 enable)
{
    const zvl::Field bit{0, static_cast<uint8_t>(port % 32), 1};
    update_entry(reg, kRxDropDisable, port / 32, bit, enable == 1 ? 0 : 1);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortDisableDpsStatusSet(uintptr_t reg, ZV_U32 table_base)
{
    ZVL_RegWrite32(reg + MAP_CFU_RX_REG_PORT_DISABLE_DPS_STATUS_ADDR,
                   (table_base << 19) | ZVI_CFU_RX_PORT_DISABLE_DPS_STATUS);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortDisableCmdSet(uintptr_t reg, ZV_U32 port)
{
    const uintptr_t cmd = reg + MAP_CFU_RX_REG_PORT_DISABLE_CMD_AND_STATUS_ADDR;
    ZVL_RegWrite32(cmd, port | ZVI_CFU_RX_PORT_DISABLE_CMD);
    ZVL_RegWrite32(cmd, port | ZVI_CFU_RX_PORT_DISABLE_CMD | ZVI_CFU_RX_PORT_DISABLE_GO);
    for (ZV_U32 i = 0; i < ZVI_CFU_RX_PORT_DISABLE_POLLS; i++) {
        ZVL_Delay(ZVI_CFU_RX_PORT_DISABLE_DELAY_US);
        if ((ZVL_RegRead32(cmd) & ZVI_CFU_RX_PORT_DISABLE_GO) == 0)
            return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_CFU_RX_PORT_DISABLE_FAILED);
}

ZV_status ZVI_CfuRegRxStatistics(uintptr_t reg, ZV_U32 port, ZVI_cfu_port_statistics *s)
{
    counter(reg, kRxAcceptStatistics, port + ZVI_CFU_STATISTICS_SECOND, s->rx_accept_port_200);
    counter(reg, kRxAcceptStatistics, port, s->rx_accept_port);
    counter(reg, kRxDropStatistics, port, s->rx_drop_port);
    counter(reg, kRxDropStatistics, port + ZVI_CFU_STATISTICS_SECOND, s->rx_drop_port_200);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxStatisticsReset(uintptr_t reg, ZV_U32 port, ZVI_cfu_port_statistics *s)
{
    write_entry(reg, kRxAcceptStatistics, port, 0);
    write_entry(reg, kRxDropStatistics, port, 0);
    if (s) {
        s->rx_accept_port_200 = {};
        s->rx_accept_port = {};
        s->rx_drop_port = {};
        s->rx_drop_port_200 = {};
    }
    return ZV_OK;
}

ZV_status ZVI_CfuAgentIntSwDURegSet(const ZVI_cfu_rx *rx, const ZVI_cfu_rx_entry *entry)
{
    const uintptr_t reg = rx->registers;
    const ZV_U32 first = 2 * (entry->cfu_port_num % 16u);
    /* The record-word-1 bits at 22-20 stay: the size code is ORed in. */
    modify_entry(reg, kRxIntswAgent, first,
                 [&](ZV_U32 w) { return kIntswDuBits.put(w, 0) | rx->intsw_du_size << kIntswDuShift; });
    return ZV_OK;
}

} // extern "C"

namespace {

/* A record that names its transmit entry and that entry's internal-switch
   reference: the first word is made from them. */
bool intsw_record_complete(const ZVI_cfu_intsw_agent *record)
{
    return record && record->tx_entry && record->tx_entry->intsw_reference;
}

/* The two internal-switch words of agent `agent` from a complete record. */
void intsw_words_write(uintptr_t reg, ZV_U32 agent, const ZVI_cfu_intsw_agent &record)
{
    const ZVI_cfu_tx_entry &tx = *record.tx_entry;
    select_entry(reg, kRxIntswAgent, 2 * agent);
    ZVL_RegWrite32(reg + kRxIntswAgent.data, intsw_first_word(record, tx.cfu_port_num, tx.intsw_reference->profile));
    ZVL_RegWrite32(reg + kRxIntswAgent.data, record.word[0]);
}

} // namespace

extern "C" {

ZV_status ZVI_CfuDynamicAgentRegSet(uintptr_t reg, const ZVI_aa_entry *aa_entry)
{
    if (!aa_entry || !aa_entry->block || !intsw_record_complete(aa_entry->intsw_record))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    intsw_words_write(reg, aa_entry->block->start_index, *aa_entry->intsw_record);
    return ZV_OK;
}

ZV_status ZVI_CfuIntswRxAgentRegisterSet(ZVI_cfu *cfu, const ZVI_aa_entry *aa_entry, ZV_U32 **port_table,
                                         ZV_U32 **port_masks)
{
    const ZV_U8 both = ZVI_AA_ENTRY_CONFIGURED | ZVI_AA_ENTRY_ALLOCATED;
    if ((aa_entry->state & both) != both)
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    if (!*port_table) {
        auto *table = static_cast<ZV_U32 *>(ZVI_dirty_malloc(ZVI_CFU_INTSW_PORT_TABLE_WORDS * sizeof(ZV_U32)));
        if (!table)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        auto *masks = static_cast<ZV_U32 *>(ZVI_dirty_malloc(ZVI_CFU_INTSW_PORT_MASK_WORDS * sizeof(ZV_U32)));
        if (!masks) {
            std::free(table);
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        }
        std::memset(table, 0, ZVI_CFU_INTSW_PORT_TABLE_WORDS * sizeof(ZV_U32));
        std::memset(masks, 0, ZVI_CFU_INTSW_PORT_MASK_WORDS * sizeof(ZV_U32));
        *port_table = table;
        *port_masks = masks;
    }
    for (const ZVI_aa_agent_block *b = aa_entry->block; b; b = b->next) {
        const ZVI_cfu_intsw_agent *record = aa_entry->intsw_record;
        if (!intsw_record_complete(record))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 start = b->start_index;
        const ZV_U32 port = record->word[4];
        /* Both tables are indexed by these: refuse what they cannot hold. */
        if (start >= ZVI_CFU_INTSW_PORT_TABLE_WORDS || port >= ZVI_CFU_INTSW_PORT_MASK_WORDS * 32u)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        intsw_words_write(cfu->rx->registers, start, *record);
        (*port_table)[start] = port;
        (*port_masks)[port / 32] |= 1u << (port % 32);
    }
    return ZV_OK;
}

ZV_status ZVI_CfuRxIntswGlobalRegistersSet(const ZVI_cfu *cfu)
{
    const ZVI_cfu_rx &rx = *cfu->rx;
    ZVL_RegWrite32(rx.registers + MAP_CFU_RX_REG_INTSW_MODE, (rx.intsw_group_copy << kIntswModeCopyShift) |
                                                                 (rx.intsw_flag << kIntswModeFlagShift) |
                                                                 rx.intsw_group);
    return ZV_OK;
}

ZV_status ZVI_CfuIntswRxStatistics(uintptr_t reg, ZV_U32 agent, ZVI_cfu_intsw_statistics *s)
{
    for (ZV_U32 c = 0; c < ZVI_CFU_INTSW_CLASSES; c++) {
        const ZV_U32 e = 8 * agent + c;
        counter(reg, kRxIntswA, e, s->counter[8 + c]);
        counter(reg, kRxIntswA, e + 0x100, s->counter[c]);
        counter(reg, kRxIntswB, e, s->counter[24 + c]);
        counter(reg, kRxIntswB, e + 0x200, s->counter[16 + c]);
    }
    counter(reg, kRxIntswB, agent + 0x300, s->counter[32]);
    counter(reg, kRxIntswB, agent + 0x100, s->counter[33]);
    return ZV_OK;
}

ZV_status ZVI_CfuIntswRxStatisticsReset(uintptr_t reg, ZV_U32 agent, ZVI_cfu_intsw_statistics *s)
{
    for (ZV_U32 c = 0; c < ZVI_CFU_INTSW_CLASSES; c++) {
        const ZV_U32 e = 8 * agent + c;
        write_entry(reg, kRxIntswA, e, 0);
        write_entry(reg, kRxIntswB, e + 0x200, 0);
    }
    write_entry(reg, kRxIntswB, agent + 0x300, 0);
    if (s)
        *s = {};
    return ZV_OK;
}

/* ==== transmit half ============================================================== */

ZV_status ZVI_CfuRegTxEnable(uintptr_t reg)
{
    enable_bit(reg + MAP_CFU_TX_REG_SERIAL_SEL_MODE, 1);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxDisable(uintptr_t reg)
{
    enable_bit(reg + MAP_CFU_TX_REG_SERIAL_SEL_MODE, 0);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxSerialArbiterSet(uintptr_t reg, const ZVI_cfu_serial_arbiter_config *config)
{
    serial_arbiter_set(reg + MAP_CFU_TX_REG_SERIAL_SEL_MODE, *config);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxSerialArbiterGet(uintptr_t reg, ZVI_cfu_serial_arbiter_config *config_out)
{
    serial_arbiter_get(reg + MAP_CFU_TX_REG_SERIAL_SEL_MODE, *config_out);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxSerialMapInit(uintptr_t reg)
{
    maps_init(reg, kTxSerMap, kTxPortMap);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortMapSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry, ZV_U32 base)
{
    port_map_set(reg, kTxSerMap, kTxPortMap, entry->serial_num, base, entry->phy_num, entry->cfu_port_num);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortMapGet(uintptr_t reg, const ZVI_cfu_tx_entry *entry, ZV_U32 *port_out, ZV_U32 *base_out)
{
    port_map_get(reg, kTxSerMap, kTxPortMap, entry->serial_num, entry->phy_num, port_out, base_out);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortControlSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry)
{
    const auto w = pack_tx_static(*entry);
    select_entry(reg, kTxStatic, entry->cfu_port_num * kTxStaticWords);
    for (ZV_U32 word : w)
        ZVL_RegWrite32(reg + kTxStatic.data, word);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortControlGet(uintptr_t reg, ZVI_cfu_tx_entry *entry_out, ZV_U32 port)
{
    std::array<ZV_U32, kTxStaticWords> w{};
    select_entry(reg, kTxStatic, port * kTxStaticWords);
    for (ZV_U32 &word : w)
        word = ZVL_RegRead32(reg + kTxStatic.data);
    unpack_tx_static(w, *entry_out);
    entry_out->tod_input_number = static_cast<ZV_U16>(kMap.get(read_entry(reg, kTxTod, port)));
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortUDSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry)
{
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    write_entry(reg, kTxStatic, entry->cfu_port_num * kTxStaticWords, entry->user_defined);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortUDGet(uintptr_t reg, const ZVI_cfu_tx_entry *entry, ZV_U32 *value_out)
{
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *value_out = read_entry(reg, kTxStatic, entry->cfu_port_num * kTxStaticWords);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortTodSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry)
{
    write_entry(reg, kTxTod, entry->cfu_port_num, kMap.of(entry->tod_input_number));
    return ZV_OK;
}

ZV_status ZVI_CfuRegDynamicDataGet(uintptr_t reg, ZV_U32 port, ZVI_cfu_tx_dynamic_data *dynamic_out)
{
    select_entry(reg, kTxDynamic, port * kTxDynamicWords);
    const ZV_U32 w0 = ZVL_RegRead32(reg + kTxDynamic.data);
    const ZV_U32 w1 = ZVL_RegRead32(reg + kTxDynamic.data);
    *dynamic_out = unpack_dynamic(w0, w1);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortClearDynamicData(uintptr_t reg, ZV_U32 active_requests, ZV_U32 port)
{
    select_entry(reg, kTxDynamic, port * kTxDynamicWords);
    ZVL_RegWrite32(reg + kTxDynamic.data, 0);
    ZVL_RegWrite32(reg + kTxDynamic.data, kDynActiveRequests.f.of(active_requests));
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortActiveReqeustsInit(uintptr_t reg, const ZVI_cfu_tx_entry *entry)
{
    if (entry->active_requests != 0)
        write_entry(reg, kTxDynamic, entry->cfu_port_num * kTxDynamicWords + kDynActiveRequests.word,
                    kDynActiveRequests.f.of(entry->active_requests));
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortEnable(uintptr_t reg, ZV_U32 agent, ZV_U32 port, ZV_U32 enable)
{
    const zvl::Field bit{0, static_cast<uint8_t>(port % 32), 1};
    update_entry(reg, kTxAgentPorts, agent, bit, enable == 1 ? 1 : 0);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxAgentEnable(uintptr_t reg, ZV_U32 agent, ZV_U32 count)
{
    if (count > ZVI_CFU_TX_AGENT_PORTS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 mask = count == ZVI_CFU_TX_AGENT_PORTS ? 0xFFFFFFFFu : (1u << count) - 1u;
    write_entry(reg, kTxAgentPorts, agent, mask);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxAgentDisable(uintptr_t reg, ZV_U32 agent)
{
    write_entry(reg, kTxAgentPorts, agent, 0);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxInit(uintptr_t reg)
{
    for (ZV_U32 agent = 0; agent < ZVI_CFU_TX_AGENTS; agent++)
        ZVI_CfuRegTxAgentDisable(reg, agent);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortsInit(uintptr_t reg)
{
    stream(reg, kTxDynamic, 0, ZVI_CFU_PORTS * kTxDynamicWords, 0);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxZmuxRequestMaskSet(uintptr_t reg, ZV_U32 zmux, ZV_U32 port, ZV_U32 flag)
{
    if (flag)
        zmux_agent(port / ZVI_CFU_TX_AGENT_PORTS).write(reg + MAP_CFU_TX_ZMUX_REQUEST, zmux - 1);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxZmuxRequestMaskGet(uintptr_t reg, ZV_U32 *value_out)
{
    *value_out = ZVL_RegRead32(reg + MAP_CFU_TX_ZMUX_REQUEST);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxWaitSet(uintptr_t reg, ZV_U32 basic_wait, const ZV_U8 table[ZVI_CFU_WAIT_ENTRIES])
{
    ZVL_RegWrite32(reg + MAP_CFU_TX_REG_WAIT_PROGRAMMED_SCAN_TIME, basic_wait);
    select_entry(reg, kTxWait, 0);
    for (ZV_U32 i = 0; i < ZVI_CFU_WAIT_ENTRIES; i++)
        ZVL_RegWrite32(reg + kTxWait.data, table[i]);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxWaitGet(uintptr_t reg, ZV_U32 *basic_wait_out, ZV_U8 table_out[ZVI_CFU_WAIT_ENTRIES])
{
    *basic_wait_out = kBasicWait.get(ZVL_RegRead32(reg + MAP_CFU_TX_REG_WAIT_PROGRAMMED_SCAN_TIME));
    for (ZV_U32 i = 0; i < ZVI_CFU_WAIT_ENTRIES; i++)
        table_out[i] = static_cast<ZV_U8>(kWaitMultiplier.get(read_entry(reg, kTxWait, i)));
    return ZV_OK;
}

/* Positions 0-7 of a profile interleaved with positions 8-15: each position
   at its own entry (profile * 16 + position). */
ZV_status ZVI_CfuRegTxPriorityProfSet(uintptr_t reg,
                                      const ZV_U8 profiles[ZVI_CFU_PRIORITY_PROFILES][ZVI_CFU_PRIORITY_POSITIONS])
{
    constexpr ZV_U32 half = ZVI_CFU_PRIORITY_POSITIONS / 2;
    for (ZV_U32 p = 0; p < ZVI_CFU_PRIORITY_PROFILES; p++)
        for (ZV_U32 k = 0; k < half; k++) {
            const ZV_U32 first = p * ZVI_CFU_PRIORITY_POSITIONS;
            write_entry(reg, kTxPriority, first + k, kPriorityPosition.of(profiles[p][k]));
            write_entry(reg, kTxPriority, first + k + half, kPriorityPosition.of(profiles[p][k + half]));
        }
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPriorityProfGet(uintptr_t reg,
                                      ZV_U8 profiles_out[ZVI_CFU_PRIORITY_PROFILES][ZVI_CFU_PRIORITY_POSITIONS])
{
    constexpr ZV_U32 half = ZVI_CFU_PRIORITY_POSITIONS / 2;
    for (ZV_U32 p = 0; p < ZVI_CFU_PRIORITY_PROFILES; p++)
        for (ZV_U32 k = 0; k < half; k++) {
            const ZV_U32 first = p * ZVI_CFU_PRIORITY_POSITIONS;
            profiles_out[p][k] = static_cast<ZV_U8>(kPriorityPosition.get(read_entry(reg, kTxPriority, first + k)));
            profiles_out[p][k + half] =
                static_cast<ZV_U8>(kPriorityPosition.get(read_entry(reg, kTxPriority, first + k + half)));
        }
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxStatistics(uintptr_t reg, ZV_U32 port, ZVI_cfu_port_statistics *s)
{
    counter(reg, kTxStatistics, port + ZVI_CFU_STATISTICS_SECOND, s->tx_port_200);
    counter(reg, kTxStatistics, port, s->tx_port);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxStatisticsReset(uintptr_t reg, ZV_U32 port, ZVI_cfu_port_statistics *s)
{
    write_entry(reg, kTxStatistics, port + ZVI_CFU_STATISTICS_SECOND, 0);
    if (s) {
        s->tx_port_200 = {};
        s->tx_port = {};
    }
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxCheckTransmittFinished(uintptr_t reg, ZV_U32 active_requests, ZV_U32 port)
{
    for (ZV_U32 round = 0; round < ZVI_CFU_TX_DRAIN_ROUNDS; round++) {
        ZVI_cfu_tx_dynamic_data d;
        ZVI_CfuRegDynamicDataGet(reg, port, &d);
        if (d.active_requests == active_requests && d.data_units == 0 && d.flag12 == 0 && d.flag14 == 0)
            return ZV_OK;
        ZVL_Delay(ZVI_CFU_TX_DRAIN_DELAY_US);
    }
    return ZVI_ERROR(ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE);
}

ZV_status ZVI_CfuTxIntswGlobalRegistersSet(const ZVI_cfu *cfu, const ZV_U32 *port_table, const ZV_U32 *port_masks)
{
    const uintptr_t reg = cfu->tx->registers;
    select_entry(reg, kTxIntswPorts, 0);
    for (ZV_U32 i = 0; i < ZVI_CFU_INTSW_PORT_TABLE_WORDS; i++)
        ZVL_RegWrite32(reg + kTxIntswPorts.data, port_table[i]);
    select_entry(reg, kTxIntswMasks, 0);
    for (ZV_U32 i = 0; i < ZVI_CFU_INTSW_PORT_MASK_WORDS; i++)
        ZVL_RegWrite32(reg + kTxIntswMasks.data, port_masks[i]);
    ZVL_RegWrite32(cfu->rx->registers + MAP_CFU_RX_REG_INTSW_ENABLE, ZVI_CFU_INTSW_ENABLE_ALL);
    return ZV_OK;
}

} // extern "C"
