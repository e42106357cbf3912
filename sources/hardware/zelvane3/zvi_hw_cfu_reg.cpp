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
#include "core/system/zvi_modules.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_cfu_reg.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "zv_errors.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace zvi::cfu_reg {

// Starts from zeroed words, so bits no field covers go to the chip as 0. Word 0 comes from
// user_defined alone: a level that ZVI_Status2TxPerPhyBitSet put there is replaced when the result
// is written by ZVI_CfuRegTxPortControlSet.
std::array<ZV_U32, kTxStaticWords> pack_tx_static(const ZVI_cfu_tx_entry &e)
{
    std::array<ZV_U32, kTxStaticWords> w{};
    TxStatic0::user_defined.set(w, e.user_defined);
    TxStatic1::tx_start_th.set(w, e.tx_start_th);
    TxStatic1::tx_stats_en.set(w, e.tx_stats_en);
    TxStatic1::fifo_size.set(w, e.fifo_size);
    TxStatic1::fifo_start_ptr.set(w, e.fifo_start_ptr);
    kTxRequestsLimit.set(w, e.requests_limit);
    TxStatic2::wait_entry.set(w, e.wait_entry);
    TxStatic2::priority_profile_entry.set(w, e.priority_profile_entry);
    TxStatic2::profile_id.set(w, e.profile_id);
    TxStatic2::du_size.set(w, e.du_size);
    kTxPhyNum.set(w, e.phy_num);
    TxStatic3::serial_num.set(w, e.serial_num);
    return w;
}

// Reverse of pack_tx_static, field by field. The entry's cfu_port_num and tod_input_number are not
// in these words and keep their old values; ZVI_CfuRegTxPortControlGet fills the second from its
// own table.
void unpack_tx_static(const std::array<ZV_U32, kTxStaticWords> &w, ZVI_cfu_tx_entry &e)
{
    e.user_defined = TxStatic0::user_defined.get(w);
    e.tx_start_th = static_cast<ZV_U8>(TxStatic1::tx_start_th.get(w));
    e.tx_stats_en = static_cast<ZV_U8>(TxStatic1::tx_stats_en.get(w));
    e.fifo_size = static_cast<ZV_U16>(TxStatic1::fifo_size.get(w));
    e.fifo_start_ptr = static_cast<ZV_U16>(TxStatic1::fifo_start_ptr.get(w));
    e.requests_limit = static_cast<ZV_U8>(kTxRequestsLimit.get(w));
    e.wait_entry = static_cast<ZV_U8>(TxStatic2::wait_entry.get(w));
    e.priority_profile_entry = static_cast<ZV_U8>(TxStatic2::priority_profile_entry.get(w));
    e.profile_id = static_cast<ZV_U8>(TxStatic2::profile_id.get(w));
    e.du_size = TxStatic2::du_size.get(w);
    e.phy_num = static_cast<ZV_U16>(kTxPhyNum.get(w));
    e.serial_num = static_cast<ZV_U8>(TxStatic3::serial_num.get(w));
}

// The data-unit size is not part of these words: it lives in the data-unit assembly table, and
// ZVI_CfuRegRxPortControlSetCommon writes it separately.
std::array<ZV_U32, kRxPortWords> pack_rx_port(const ZVI_cfu_rx_entry &e)
{
    std::array<ZV_U32, kRxPortWords> w{};
    RxPort0::user_defined.set(w, e.user_defined);
    RxPort1::pce_user_defined_0.set(w, e.pce_user_defined[0]);
    RxPort2::pce_user_defined_1.set(w, e.pce_user_defined[1]);
    RxPort3::pce_user_defined_2.set(w, e.pce_user_defined[2]);
    RxPort4::pce_user_defined_3.set(w, e.pce_user_defined[3]);
    kRxPceSetIndex.set(w, e.pce_set_index);
    RxPort5::rx_stats_en.set(w, e.rx_stats_en);
    RxPort5::agent_num.set(w, e.agent_num);
    RxPort5::profile_id.set(w, e.profile_id);
    // With pce_workaround set the chip gets mode 0 whatever the entry asks for, so reading the
    // port back through unpack_rx_port gives 0 and not the entry's own pce_mode.
    RxPort5::pce_mode.set(w, e.pce_workaround ? 0u : e.pce_mode);
    RxPort5::parser_start.set(w, e.parser_start);
    /* The drop priority is the port's own only while the PCE does not set it. */
    if (e.pce_mode == 0)
        RxPort6::pce_priority.set(w, e.pce_priority);
    return w;
}

// Overwrites just the fields held in the port words. The port, serial and PHY numbers and the
// data-unit size of the entry are left as they were, so the caller must fill those it needs.
void unpack_rx_port(const std::array<ZV_U32, kRxPortWords> &w, ZVI_cfu_rx_entry &e)
{
    e.user_defined = RxPort0::user_defined.get(w);
    e.pce_user_defined[0] = RxPort1::pce_user_defined_0.get(w);
    e.pce_user_defined[1] = RxPort2::pce_user_defined_1.get(w);
    e.pce_user_defined[2] = RxPort3::pce_user_defined_2.get(w);
    e.pce_user_defined[3] = RxPort4::pce_user_defined_3.get(w);
    e.pce_set_index = static_cast<ZV_U16>(kRxPceSetIndex.get(w));
    e.rx_stats_en = static_cast<ZV_U8>(RxPort5::rx_stats_en.get(w));
    e.agent_num = static_cast<ZV_U8>(RxPort5::agent_num.get(w));
    e.profile_id = static_cast<ZV_U8>(RxPort5::profile_id.get(w));
    e.pce_mode = RxPort5::pce_mode.get(w);
    e.parser_start = static_cast<ZV_U16>(RxPort5::parser_start.get(w));
    e.pce_priority = static_cast<ZV_U8>(RxPort6::pce_priority.get(w));
}

// w0 and w1 must be the port's two dynamic words in table order. They are put into one array
// because the field getters take the entry as a whole.
ZVI_cfu_tx_dynamic_data unpack_dynamic(ZV_U32 w0, ZV_U32 w1)
{
    const std::array<ZV_U32, kTxDynamicWords> w{w0, w1};
    ZVI_cfu_tx_dynamic_data d{};
    d.data_units = TxDynamic0::data_units.get(w);
    d.write_ptr = TxDynamic0::write_ptr.get(w);
    d.state = TxDynamic0::state.get(w);
    d.read_ptr = kTxReadPtr.get(w);
    d.active_requests = TxDynamic1::active_requests.get(w);
    d.queue_full = TxDynamic1::queue_full.get(w);
    d.flag12 = TxDynamic1::flag12.get(w);
    d.flag13 = TxDynamic1::flag13.get(w);
    d.flag14 = TxDynamic1::flag14.get(w);
    return d;
}

// Gathers scattered record words into the first of the agent's two chip words. Record word 0 goes
// to the second word in intsw_words_write, and word 4 serves as the port number in
// ZVI_CfuIntswRxAgentRegisterSet.
ZV_U32 intsw_first_word(const ZVI_cfu_intsw_agent &r, ZV_U32 tx_port, ZV_U8 reference)
{
    using W = IntswAgent0;
    return W::pack(W::record_word6(r.word[6]), W::record_word3(r.word[3]), W::record_word7(r.word[7]),
                   W::record_word1(r.word[1]), W::tx_port(tx_port), W::reference(reference));
}

// Extends a 32-bit chip counter in software. With low at 0xFFFFFFF0 and a new reading of 0x10, the
// reading is smaller, so high goes up by one and low becomes 0x10. Just one wrap can be seen
// between two readings, so the counter must be read often enough. An equal reading counts as no
// change.
void counter_update(ZVI_cfu_counter &counter, ZV_U32 hardware)
{
    if (hardware < counter.low)
        counter.high++;
    counter.low = hardware;
}

// Works out the new word 0 for a receive port and leaves the register access to the caller.
// Returns false for level 3 on type 1, and out is then not written.
bool rx_upi_level_word(ZV_U32 word, ZV_U32 level, ZV_U8 upi_type, ZV_U32 &out)
{
    constexpr auto f = RxPort0::upi_level;
    if (level == 3 && upi_type == 1)
        return false;
    // Level 3 is stored as code 1, and level 1 as 7 on type 1 and as 1 otherwise. Other levels are
    // stored as their own number. The put keeps the bits of the word outside the level field.
    if (level == 3)
        out = f.put(word, 1);
    else if (level == 1)
        out = f.put(word, upi_type == 1 ? 7 : 1);
    else
        out = f.put(word, level);
    return true;
}

// Differs from the receive rule in two ways: level 1 is decided by the port's UPI level and not
// its type, and level 3 has no case of its own, so it is stored as 3. No combination is refused.
ZV_U32 tx_upi_level_word(ZV_U32 word, ZV_U32 level, ZV_U8 upi_level)
{
    constexpr auto f = TxStatic0::upi_level;
    if (level == 1)
        return f.put(word, upi_level == 1 ? 7 : 1);
    return f.put(word, level);
}

} // namespace zvi::cfu_reg

using namespace zvi::cfu_reg;

namespace {

/* The register half of the chip's CFU (transmit or receive); 0 without the
   serial arbiter's record or its CFU. */
uintptr_t cfu_half(ZV_U32 chip, bool tx)
{
    // Both halves must exist even though one is asked for, so a partly built CFU counts as absent.
    // Callers test the result for 0 before they touch a register.
    const ZVI_sa_registry *record = zvi::find<zvi::slot::Sa>(chip);
    const ZVI_cfu *cfu = record ? record->cfu : nullptr;
    if (!cfu || !cfu->rx || !cfu->tx)
        return 0;
    return tx ? cfu->tx->registers : cfu->rx->registers;
}

/* The level and the type of the device's UPI port, from the UPI module
   (without one, no UPI port exists). */
ZV_status upi_level_type(ZV_U32 chip, const ZVI_device_record *device, ZV_U8 &level, ZV_U8 &type)
{
    // The site is taken here and captured, so that the error raised inside the lambda, when there
    // is no UPI module, carries the place of this function.
    const zvi::Site site = ZVI_SITE;
    return zvi::module_call<&ZVI_sa_ops::upi_level_type>([&site] { return zvi::raise(site, ZV_ERR_PORT); }, chip,
                                                          device, &level, &type);
}

// Number of entries maps_init fills in the serial map and in the port map. port_map_set does not
// check against them: a serial must stay below 128, and base plus PHY number below 512, to fall
// into the initialised part.
constexpr ZV_U32 kMapsSerials = 128;
constexpr ZV_U32 kMapsPositions = 512;
constexpr ZV_U32 kAllOnes = 0xFFFFFFFFu;

/* ---- the pointer/data tables: the only code that reaches their registers ---- */

/* Selects an entry: pointer written, then read back. Returns what it read. */
ZV_U32 select_entry(uintptr_t reg, Table t, ZV_U32 entry)
{
    // The pointer is state shared by every user of the table. Nothing here takes a lock, so
    // callers must keep other accesses to the same table from coming between this selection and
    // the data access that follows it.
    ZVL_RegWrite32(reg + t.ptr, entry);
    return ZVL_RegRead32(reg + t.ptr);
}

// Leaves the pointer on the following entry, since reading the data register moves it on. Code
// that wants the same entry again has to select it again.
ZV_U32 read_entry(uintptr_t reg, Table t, ZV_U32 entry)
{
    select_entry(reg, t, entry);
    return ZVL_RegRead32(reg + t.data);
}

void write_entry(uintptr_t reg, Table t, ZV_U32 entry, ZV_U32 value)
{
    // The selection must come first, because the data register carries no entry number: the value
    // lands wherever the pointer stands.
    select_entry(reg, t, entry);
    ZVL_RegWrite32(reg + t.data, value);
}

/* Read-modify-write of one entry: the data read moves the pointer on, so the
   entry is selected again (with the pointer value read back) before the
   write. change(word) gives the new word. */
template <typename Change> void modify_entry(uintptr_t reg, Table t, ZV_U32 entry, Change change)
{
    // For entry 5 the pointer is set to 5, the read moves it to 6, and writing the saved 5 back
    // makes the new word land on 5. change() runs after that second selection, so it must not
    // access the same table itself.
    const ZV_U32 selected = select_entry(reg, t, entry);
    const ZV_U32 word = ZVL_RegRead32(reg + t.data);
    ZVL_RegWrite32(reg + t.ptr, selected);
    ZVL_RegWrite32(reg + t.data, change(word));
}

/* The same, putting field values of the entry's word W. */
template <class W, class... V> void modify_fields(uintptr_t reg, Table t, ZV_U32 entry, V... values)
{
    // Several fields of one word go in with a single read and a single write, so the chip never
    // holds a word with just some of them changed. Bits of the word that are not named keep their
    // value.
    modify_entry(reg, t, entry, [&](ZV_U32 word) { return W::put(word, values...); });
}

/* Consecutive entries from `first` on: one pointer write, then the data register. */
void select_first(uintptr_t reg, Table t, ZV_U32 first) { select_entry(reg, t, first); }
// Relies on the data register moving the pointer on after an access. It is valid after
// select_first, as long as no other access to the same table comes between.
void write_next(uintptr_t reg, Table t, ZV_U32 value) { ZVL_RegWrite32(reg + t.data, value); }
// Reading counterpart of write_next, with the same need for a select_first before it.
ZV_U32 read_next(uintptr_t reg, Table t) { return ZVL_RegRead32(reg + t.data); }

// Fills count entries with one value at the cost of a single selection. With a count of 0 the
// pointer is set and no entry changes.
void stream(uintptr_t reg, Table t, ZV_U32 first, ZV_U32 count, ZV_U32 value)
{
    select_first(reg, t, first);
    for (ZV_U32 i = 0; i < count; i++)
        write_next(reg, t, value);
}

// Reads the chip's count and folds it into the software counter. The caller must keep c from one
// call to the next, because a wrap is found by comparing with the previous reading.
void counter(uintptr_t reg, Table t, ZV_U32 entry, ZVI_cfu_counter &c) { counter_update(c, read_entry(reg, t, entry)); }

/* The serial-select mode register of a half (reg = the half's address). */
void enable_bit(uintptr_t reg, ZV_U32 on) { SerialSelMode::enable.modify(reg, on); }

void serial_arbiter_set(uintptr_t reg, const ZVI_cfu_serial_arbiter_config &c)
{
    // The enable field of the configuration is deliberately absent here: switching a half on or
    // off goes through enable_bit, so changing the arbiter settings leaves a running half running.
    SerialSelMode::modify(reg, SerialSelMode::mode(c.mode), SerialSelMode::value(c.value),
                          SerialSelMode::flag(c.flag));
}

void serial_arbiter_get(uintptr_t reg, ZVI_cfu_serial_arbiter_config &c)
{
    // One register read serves the four fields, so they belong to the same moment. Unlike
    // serial_arbiter_set, this also reports the enable bit.
    const ZV_U32 w = SerialSelMode::read(reg);
    c.mode = SerialSelMode::mode.get(w);
    c.value = static_cast<ZV_U8>(SerialSelMode::value.get(w));
    c.flag = SerialSelMode::flag.get(w);
    c.enable = SerialSelMode::enable.get(w);
}

/* Both maps of a half all ones (the serial-select mode registers share the
   layout of the two halves, and so do the map pairs). */
void maps_init(uintptr_t reg, Table ser, Table port)
{
    // The full word is written, not just the value field, so nothing remains of an earlier
    // mapping. The serial map comes first, then the port map it points into.
    stream(reg, ser, 0, kMapsSerials, kAllOnes);
    stream(reg, port, 0, kMapsPositions, kAllOnes);
}

// The mapping has two steps: the serial gives a base, and base plus PHY number gives the position
// holding the port. With base 32 and PHY 5, the serial's entry gets 32 and position 37 gets the
// value. The base is rewritten for the whole serial, so every port of one serial must be set with
// the same base.
void port_map_set(uintptr_t reg, Table ser, Table port, ZV_U32 serial, ZV_U32 base, ZV_U32 phy, ZV_U32 value)
{
    write_entry(reg, ser, serial, MapEntry::pack(MapEntry::value(base)));
    write_entry(reg, port, base + phy, MapEntry::pack(MapEntry::value(value)));
}

// Follows the same two steps as port_map_set. The second read depends on the base found by the
// first, so the result means something only once that serial has been mapped. Either output may be
// null; both reads are done regardless.
void port_map_get(uintptr_t reg, Table ser, Table port, ZV_U32 serial, ZV_U32 phy, ZV_U32 *port_out,
                  ZV_U32 *base_out)
{
    const ZV_U32 base = MapEntry::value.get(read_entry(reg, ser, serial));
    const ZV_U32 value = MapEntry::value.get(read_entry(reg, port, base + phy));
    if (base_out)
        *base_out = base;
    if (port_out)
        *port_out = value;
}

// The selector is one of the kDropSel bases plus the priority, so a kind of threshold occupies
// consecutive entries within the agent's stride.
ZV_U32 drop_entry(ZV_U32 agent, ZV_U32 selector) { return agent * kDropStride + selector; }

} // namespace

extern "C" {

/* ==== receive half ============================================================= */

ZV_status ZVI_CfuRegRxEnable(uintptr_t reg)
{
    enable_bit(reg, 1);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxDisable(uintptr_t reg)
{
    enable_bit(reg, 0);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxSerialArbiterSet(uintptr_t reg, const ZVI_cfu_serial_arbiter_config *config)
{
    serial_arbiter_set(reg, *config);
    return ZV_OK;
}

ZVI_cfu_serial_arbiter_config ZVI_CfuRegRxSerialArbiterGet(uintptr_t reg)
{
    ZVI_cfu_serial_arbiter_config config{};
    serial_arbiter_get(reg, config);
    return config;
}

ZV_status ZVI_CfuRegRxSerialMapInit(uintptr_t reg)
{
    maps_init(reg, kRxSerMap, kRxPortMap);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortMapSet(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 base, ZV_U32 enable)
{
    // Disabling does not remove the serial's base: it is written again, and only the port's own
    // position gets ZVI_CFU_RX_PORT_NONE. Other ports on the same serial stay mapped.
    port_map_set(reg, kRxSerMap, kRxPortMap, entry->serial_num, base, entry->phy_num,
                 enable ? entry->cfu_port_num : ZVI_CFU_RX_PORT_NONE);
    return ZV_OK;
}

void ZVI_CfuRegRxPortMapGet(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 *port_out, ZV_U32 *base_out)
{
    port_map_get(reg, kRxSerMap, kRxPortMap, entry->serial_num, entry->phy_num, port_out, base_out);
}

// Writes the port's words from the entry. With update set, only part of them is written, which
// leaves settings the chip already holds in place; with update 0, the port words and the data-unit
// size are written in full.
ZV_status ZVI_CfuRegRxPortControlSetCommon(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 update)
{
    const auto w = pack_rx_port(*entry);
    // Index of the word where the two ways part. The field's offset is in bytes, hence the
    // division by 4.
    constexpr ZV_U32 word5 = RxPort5::offset / 4;
    const ZV_U32 first = entry->cfu_port_num * kRxPortStride;
    select_first(reg, kRxPort, first);
    for (ZV_U32 i = 0; i < word5; i++)
        write_next(reg, kRxPort, w[i]);
    // The loop above has left the pointer on word 5, so the first partial write below needs no
    // selection of its own. Adding an access to this table in between would send it to another
    // entry.
    if (update) {
        /* Word 5's byte lanes of bits 15-0, then of bits 23-16: bits 31-24,
           word 6 and the data-unit size stay as the chip has them. */
        ZVL_RegWrite16(reg + kRxPort.data + 2, static_cast<ZV_U16>(w[word5]));
        // The 16-bit write was already an access to the data register, so word 5 is selected again
        // for the remaining byte. For a word 0x00ABCDEF, 0xCDEF goes to offset 2 and 0xAB to
        // offset 1: the register's low offsets hold the high bits.
        select_entry(reg, kRxPort, first + word5);
        ZVL_RegWrite8(reg + kRxPort.data + 1, static_cast<ZV_U8>(w[word5] >> 16));
        return ZV_OK;
    }
    // Carries on with the pointer where the first loop left it, so the words are written in one
    // run.
    for (ZV_U32 i = word5; i < kRxPortWords; i++)
        write_next(reg, kRxPort, w[i]);
    // The size sits in another table with its own stride. It is put in by read-modify-write, which
    // keeps the other bits of that word; ZVI_CfuRegRxPortsInit gives them their starting value of
    // 0.
    modify_fields<RxDu0>(reg, kRxDuAssembly, entry->cfu_port_num * kRxDuWords, RxDu0::du_size(entry->du_size));
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortControlSet(uintptr_t reg, const ZVI_cfu_rx_entry *entry)
{
    return ZVI_CfuRegRxPortControlSetCommon(reg, entry, 0);
}

ZV_status ZVI_CfuRegRxPortControlUpdate(uintptr_t reg, const ZVI_cfu_rx_entry *entry)
{
    // A change to the entry's du_size or pce_priority does not reach the chip by this way; it
    // takes ZVI_CfuRegRxPortControlSet.
    return ZVI_CfuRegRxPortControlSetCommon(reg, entry, 1);
}

// The port comes from the argument and is not stored in entry_out, so the entry's own cfu_port_num
// may differ from what was read. The words are read in one run, then the data-unit size from its
// own table.
void ZVI_CfuRegRxPortControlGet(uintptr_t reg, ZVI_cfu_rx_entry *entry_out, ZV_U32 port)
{
    std::array<ZV_U32, kRxPortWords> w{};
    select_first(reg, kRxPort, port * kRxPortStride);
    for (ZV_U32 &word : w)
        word = read_next(reg, kRxPort);
    unpack_rx_port(w, *entry_out);
    entry_out->du_size = RxDu0::du_size.get(read_entry(reg, kRxDuAssembly, port * kRxDuWords));
}

ZV_status ZVI_CfuRegRxPortUDSet(uintptr_t reg, const ZVI_cfu_rx_entry *entry)
{
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Word 0 of the port's entry is the user-defined value, so the port's first index needs no
    // offset. The word is replaced whole, including the level bits ZVI_Status2RxPerPhyBitSet may
    // have set in it; the port's other words stay.
    write_entry(reg, kRxPort, entry->cfu_port_num * kRxPortStride, entry->user_defined);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortUDGet(uintptr_t reg, const ZVI_cfu_rx_entry *entry, ZV_U32 *value_out)
{
    // Only the entry is checked for null; value_out must be valid, and it stays unwritten when the
    // error is returned.
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *value_out = read_entry(reg, kRxPort, entry->cfu_port_num * kRxPortStride);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPceSet(uintptr_t reg, const ZVI_cfu_pce_settings *settings)
{
    // The register is written as a whole, so the preserved field is read first and put back;
    // without that, setting mode and bypass would wipe it.
    const ZV_U32 kept = RxPceIfMode::preserved.read(reg);
    RxPceIfMode::write(reg, RxPceIfMode::preserved(kept), RxPceIfMode::mode(settings->mode),
                       RxPceIfMode::bypass(settings->bypass));
    return ZV_OK;
}

ZVI_cfu_pce_settings ZVI_CfuRegRxPceGet(uintptr_t reg)
{
    const ZV_U32 w = RxPceIfMode::read(reg);
    ZVI_cfu_pce_settings settings{};
    settings.mode = RxPceIfMode::mode.get(w);
    settings.bypass = RxPceIfMode::bypass.get(w);
    return settings;
}

ZV_status ZVI_CfuRegRxFbpInit(const ZVI_cfu_rx *rx)
{
    // rx->buffers must be at least 1, since the last buffer's index is taken as n - 1.
    const uintptr_t reg = rx->registers;
    const ZV_U32 n = rx->buffers;
    /* Buffer k links to k + 1, the last one back to buffer 0. */
    select_first(reg, kRxBufLink, 0);
    // The loop value is the link target, one ahead of the buffer being written. With 4 buffers,
    // entries 0 to 3 get 1, 2, 3 and 0.
    for (ZV_U32 i = 1; i <= n; i++)
        write_next(reg, kRxBufLink, i == n ? 0 : i);
    // The list is described to the chip once its links are in place: with 4 buffers it starts at
    // 0, ends at 3 and counts 4.
    RxFbpStart::write(reg, 0);
    RxFbpEnd::write(reg, n - 1);
    RxFbpCount::write(reg, n);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxFbpEmptyThSet(uintptr_t reg, ZV_U32 threshold)
{
    RxFbpEmptyTh::write(reg, threshold);
    return ZV_OK;
}

ZV_U32 ZVI_CfuRegRxFbpEmptyThGet(uintptr_t reg) { return RxFbpEmptyTh::threshold.read(reg); }

ZV_status ZVI_CfuRegRxPortsInit(uintptr_t reg)
{
    // Clears the data-unit table but not the port table. ZVI_CfuRegRxPortControlSetCommon changes
    // just the size field there, so this must come before ports are set up, or it would erase
    // their sizes.
    stream(reg, kRxDuAssembly, 0, ZVI_CFU_PORTS * kRxDuWords, 0);
    return ZV_OK;
}

// One word holds four serials, and this sets them together without reading the old word.
// first_serial should be a multiple of 4: the division rounds down, so 6 would address the word of
// serials 4 to 7.
ZV_status ZVI_CfuRegRxSerialPauseInit(uintptr_t reg, ZV_U32 first_serial, const ZV_U8 bytes[4])
{
    const ZV_U32 w = SerPause::pack(SerPause::byte[0](bytes[0]), SerPause::byte[1](bytes[1]),
                                    SerPause::byte[2](bytes[2]), SerPause::byte[3](bytes[3]));
    write_entry(reg, kRxSerPause, first_serial / 4, w);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxSerialPauseSet(uintptr_t reg, ZV_U32 serial, ZV_U32 agent)
{
    // Serial 6 is slot 2 of word 1. The read-modify-write keeps the other three serials of that
    // word as they are.
    modify_fields<SerPause>(reg, kRxSerPause, serial / 4, SerPause::agent[serial % 4](agent));
    return ZV_OK;
}

ZV_U32 ZVI_CfuRegRxSerialPauseGet(uintptr_t reg, ZV_U32 serial)
{
    return SerPause::agent[serial % 4].get(read_entry(reg, kRxSerPause, serial / 4));
}

ZV_status ZVI_CfuReqRxAgentThConfig(uintptr_t reg, ZV_U32 agent, ZV_U32 valid, ZV_U32 zmm, ZV_U32 fifo)
{
    // The drop enable bits share this word and are kept, so this can be called before or after
    // ZVI_CfuReqRxAgentDropThSet without undoing it.
    modify_fields<AgentConfig>(reg, kRxAgentConfig, agent, AgentConfig::valid(valid), AgentConfig::zmm(zmm),
                              AgentConfig::fifo(fifo));
    return ZV_OK;
}

ZV_status ZVI_CfuReqRxAgentDropThSet(uintptr_t reg, ZV_U32 agent, const ZVI_cfu_rx_drop_thresholds *t)
{
    // A group of thresholds whose enable flag is 0 is not written at all: the chip keeps the old
    // numbers, and only the enable bit further down goes off.
    for (ZV_U32 p = 0; p < ZVI_CFU_PRIORITIES; p++) {
        if (t->drop_enable) {
            // Two thresholds share one entry: c is the high part with a as the low part, and d
            // goes with b in the same way. ZVI_CfuRegRxAgentGet takes them apart again, so the
            // pairing must stay the same in both.
            const ZV_U32 ca = DropEntry::pack(DropEntry::high(t->c[p]), DropEntry::low(t->a[p]));
            const ZV_U32 bd = DropEntry::pack(DropEntry::high(t->d[p]), DropEntry::low(t->b[p]));
            write_entry(reg, kRxDropTh, drop_entry(agent, kDropSelCA + p), ca);
            write_entry(reg, kRxDropTh, drop_entry(agent, kDropSelBD + p), bd);
        }
        if (t->drop2_enable) {
            // e and f are wider and take an entry each, unlike the packed pairs above.
            write_entry(reg, kRxDropTh, drop_entry(agent, kDropSelE + p), DropEntry::pack(DropEntry::wide(t->e[p])));
            write_entry(reg, kRxDropTh, drop_entry(agent, kDropSelF + p), DropEntry::pack(DropEntry::wide(t->f[p])));
        }
    }
    // The enable bits come last, so when dropping is switched on, the thresholds for all
    // priorities are already in the chip.
    modify_fields<AgentConfig>(reg, kRxAgentConfig, agent, AgentConfig::drop_enable(t->drop_enable != 0),
                              AgentConfig::drop2_enable(t->drop2_enable != 0));
    return ZV_OK;
}

ZV_status ZVI_CfuReqRxAgentPriProfSet(uintptr_t reg, ZV_U32 agent, const ZVI_cfu_rx_priority_profile *profile)
{
    // The thresholds fill the agent's first positions, and the profile's value takes the one right
    // after them, at index ZVI_CFU_PRIORITY_THRESHOLDS. The agent's stride must therefore leave
    // room for one entry more than there are thresholds.
    for (ZV_U32 pos = 0; pos < ZVI_CFU_PRIORITY_THRESHOLDS; pos++)
        write_entry(reg, kRxAgentPri, agent * kPriStride + pos, profile->thresholds[pos]);
    write_entry(reg, kRxAgentPri, agent * kPriStride + ZVI_CFU_PRIORITY_THRESHOLDS,
                PriEntry::pack(PriEntry::value(profile->value)));
    return ZV_OK;
}

ZV_status ZVI_CfuReqRxAgentAutoPauseSet(uintptr_t reg, ZV_U32 agent, const ZV_U32 pause[ZVI_CFU_PAUSE_VALUES])
{
    // The six values are split over two tables: 0 to 3 go to the internal one, 4 and 5 to the
    // external one. Both words are built completely from the array, so nothing of an earlier
    // setting is kept.
    const ZV_U32 internal = PauseInt::pack(PauseInt::value[0](pause[0]), PauseInt::value[1](pause[1]),
                                           PauseInt::value[2](pause[2]), PauseInt::value[3](pause[3]));
    const ZV_U32 external = PauseExt::pack(PauseExt::value[0](pause[4]), PauseExt::value[1](pause[5]));
    write_entry(reg, kRxPauseInt, agent, internal);
    write_entry(reg, kRxPauseExt, agent, external);
    return ZV_OK;
}

// Sets up the whole agent from one block and marks it valid. The results of the first three calls
// are not looked at, because those functions return ZV_OK on every path.
ZV_status ZVI_CfuRegRxAgentSet(uintptr_t reg, ZV_U32 agent, const ZVI_cfu_rx_agent *block)
{
    ZVI_CfuReqRxAgentThConfig(reg, agent, 1, block->zmm, block->zmm_fifo);
    ZVI_CfuReqRxAgentDropThSet(reg, agent, &block->drop);
    ZVI_CfuReqRxAgentPriProfSet(reg, agent, &block->priority);
    return ZVI_CfuReqRxAgentAutoPauseSet(reg, agent, block->pause);
}

// Reads back thresholds, priority profile and pause values, but not the agent's configuration
// word. The zmm settings and the two drop enables in the result therefore stay zero, so the block
// is no complete copy to hand back to ZVI_CfuRegRxAgentSet.
ZVI_cfu_rx_agent ZVI_CfuRegRxAgentGet(uintptr_t reg, ZV_U32 agent)
{
    ZVI_cfu_rx_agent block{};
    ZVI_cfu_rx_agent *block_out = &block;
    ZVI_cfu_rx_drop_thresholds &t = block_out->drop;
    // The thresholds are read whether or not dropping is enabled, so numbers left from an earlier
    // setting can show up here.
    for (ZV_U32 p = 0; p < ZVI_CFU_PRIORITIES; p++) {
        const ZV_U32 ca = read_entry(reg, kRxDropTh, drop_entry(agent, kDropSelCA + p));
        const ZV_U32 bd = read_entry(reg, kRxDropTh, drop_entry(agent, kDropSelBD + p));
        t.a[p] = static_cast<ZV_U8>(DropEntry::low.get(ca));
        t.c[p] = static_cast<ZV_U8>(DropEntry::high.get(ca));
        t.b[p] = static_cast<ZV_U8>(DropEntry::low.get(bd));
        t.d[p] = static_cast<ZV_U8>(DropEntry::high.get(bd));
        t.e[p] = static_cast<ZV_U16>(
            DropEntry::wide.get(read_entry(reg, kRxDropTh, drop_entry(agent, kDropSelE + p))));
        t.f[p] = static_cast<ZV_U16>(
            DropEntry::wide.get(read_entry(reg, kRxDropTh, drop_entry(agent, kDropSelF + p))));
    }
    for (ZV_U32 pos = 0; pos < ZVI_CFU_PRIORITY_THRESHOLDS; pos++)
        block_out->priority.thresholds[pos] =
            static_cast<ZV_U16>(PriEntry::threshold.get(read_entry(reg, kRxAgentPri, agent * kPriStride + pos)));
    block_out->priority.value = static_cast<ZV_U8>(
        PriEntry::value.get(read_entry(reg, kRxAgentPri, agent * kPriStride + ZVI_CFU_PRIORITY_THRESHOLDS)));
    const ZV_U32 internal = read_entry(reg, kRxPauseInt, agent);
    const ZV_U32 external = read_entry(reg, kRxPauseExt, agent);
    for (unsigned i = 0; i < PauseInt::value.count; i++)
        block_out->pause[i] = PauseInt::value[i].get(internal);
    // The external values follow the internal ones in the array, matching the split made by
    // ZVI_CfuReqRxAgentAutoPauseSet.
    for (unsigned i = 0; i < PauseExt::value.count; i++)
        block_out->pause[PauseInt::value.count + i] = PauseExt::value[i].get(external);
    return block;
}

ZV_status ZVI_CfuRegRxPortSmartDiscardEnable(uintptr_t reg, ZV_U32 port, ZV_U32 enable)
{
    // The chip's bits mean disabled, so the value is turned round: enable 1 writes 0, and any
    // other value writes 1. Port 37 is bit 5 of word 1; the other 31 ports of the word keep
    // theirs.
    modify_fields<PortBits>(reg, kRxDropDisable, port / 32, PortBits::port[port % 32](enable == 1 ? 0 : 1));
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortDisableDpsStatusSet(uintptr_t reg, ZV_U32 table_base)
{
    const ZV_U32 status = RxDpsStatus::pack(RxDpsStatus::table_base(table_base)) | ZVI_CFU_RX_PORT_DISABLE_DPS_STATUS;
    RxDpsStatus::write(reg, status);
    return ZV_OK;
}

ZV_status ZVI_CfuRegRxPortDisableCmdSet(uintptr_t reg, ZV_U32 port)
{
    using C = RxPortDisableCmd;
    // The command is written twice, first without the go bit, so that port and command are already
    // in the register when go is raised.
    C::write(reg, C::port(port), C::command(kDisablePort));
    C::write(reg, C::port(port), C::command(kDisablePort), C::go(1));
    // The chip reports completion by clearing go. The wait comes before each look, so even an
    // immediate success costs one delay, and the total wait is bounded by the number of polls
    // times the delay.
    for (ZV_U32 i = 0; i < ZVI_CFU_RX_PORT_DISABLE_POLLS; i++) {
        ZVL_Delay(ZVI_CFU_RX_PORT_DISABLE_DELAY_US);
        if (C::go.read(reg) == 0)
            return ZV_OK;
    }
    // The go bit is still set at this point: on a timeout the command is not withdrawn.
    return ZVI_ERROR(ZV_ERR_CFU_RX_PORT_DISABLE_FAILED);
}

// Adds the chip's present counts to the running counters in s. The same s must be passed on later
// calls for the port, or wraps are missed or counted wrongly.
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
    // The software counters restart along with the chip: counter_update would take a reading below
    // an old low value for a wrap and raise high by one. With s null, only the chip is written.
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
    // Each agent has two words, and the agent here is the port number modulo 16: port 35 gives
    // agent 3 and first word 6. intsw_words_write builds this word anew without a size code, so
    // the size has to be set after it.
    const ZV_U32 first = 2 * (entry->cfu_port_num % 16u);
    /* Record word 1's bits stay: the size code is ORed over them. */
    modify_entry(reg, kRxIntswAgent, first, [&](ZV_U32 w) {
        return IntswAgent0::put(w, IntswAgent0::record_word7(0)) | IntswAgent0::du_size.of(rx->intsw_du_size);
    });
    return ZV_OK;
}

} // extern "C"

namespace {

/* A record that names its transmit entry and that entry's internal-switch
   reference: the first word is made from them. */
bool intsw_record_complete(const ZVI_cfu_intsw_agent *record)
{
    // The order of the tests matters, as each pointer is reached through the one before. Callers
    // of intsw_words_write check this first, because that function follows the pointers without
    // looking.
    return record && record->tx_entry && record->tx_entry->intsw_reference;
}

/* The two internal-switch words of agent `agent` from a complete record. */
void intsw_words_write(uintptr_t reg, ZV_U32 agent, const ZVI_cfu_intsw_agent &record)
{
    const ZVI_cfu_tx_entry &tx = *record.tx_entry;
    // One selection covers both words: the first write moves the pointer on to the second.
    select_first(reg, kRxIntswAgent, 2 * agent);
    write_next(reg, kRxIntswAgent, intsw_first_word(record, tx.cfu_port_num, tx.intsw_reference->profile));
    write_next(reg, kRxIntswAgent, IntswAgent1::pack(IntswAgent1::record_word0(record.word[0])));
}

} // namespace

extern "C" {

ZV_status ZVI_CfuDynamicAgentRegSet(uintptr_t reg, const ZVI_aa_entry *aa_entry)
{
    if (!aa_entry || !aa_entry->block || !intsw_record_complete(aa_entry->intsw_record))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Writes the first block of the entry only, whereas ZVI_CfuIntswRxAgentRegisterSet walks the
    // whole chain of blocks. No port table or mask is updated here.
    intsw_words_write(reg, aa_entry->block->start_index, *aa_entry->intsw_record);
    return ZV_OK;
}

// Writes the agent words for every block of the entry and records their ports in two tables shared
// by successive calls. The tables are created on first use and belong to the caller through the
// two pointers; ZVI_CfuTxIntswGlobalRegistersSet later sends them to the chip.
ZV_status ZVI_CfuIntswRxAgentRegisterSet(ZVI_cfu *cfu, const ZVI_aa_entry *aa_entry, ZV_U32 **port_table,
                                         ZV_U32 **port_masks)
{
    const ZV_U8 both = ZVI_AA_ENTRY_CONFIGURED | ZVI_AA_ENTRY_ALLOCATED;
    // Both state bits must be set; one of them alone is refused before anything is allocated or
    // written.
    if ((aa_entry->state & both) != both)
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    // Testing one pointer is enough, because the two tables are stored together and only after
    // both allocations succeeded. If the second fails, the first is freed and the caller's
    // pointers stay as they were.
    if (!*port_table) {
        auto *table = static_cast<ZV_U32 *>(ZVI_dirty_malloc(ZVI_CFU_INTSW_PORT_TABLE_WORDS * sizeof(ZV_U32)));
        if (!table)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        auto *masks = static_cast<ZV_U32 *>(ZVI_dirty_malloc(ZVI_CFU_INTSW_PORT_MASK_WORDS * sizeof(ZV_U32)));
        if (!masks) {
            std::free(table);
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        }
        // Entries no agent fills are sent to the chip too, so they must be 0 and not whatever the
        // allocation held.
        std::memset(table, 0, ZVI_CFU_INTSW_PORT_TABLE_WORDS * sizeof(ZV_U32));
        std::memset(masks, 0, ZVI_CFU_INTSW_PORT_MASK_WORDS * sizeof(ZV_U32));
        *port_table = table;
        *port_masks = masks;
    }
    // The entry has one record, so its blocks all get the same port and words and differ in their
    // start index. An error part way leaves the blocks already written, and the tables, in place.
    // An entry without blocks returns ZV_OK.
    for (const ZVI_aa_agent_block *b = aa_entry->block; b; b = b->next) {
        const ZVI_cfu_intsw_agent *record = aa_entry->intsw_record;
        if (!intsw_record_complete(record))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 start = b->start_index;
        const ZV_U32 port = record->word[4];
        /* Both tables are indexed by these: refuse what they cannot hold. */
        if (start >= ZVI_CFU_INTSW_PORT_TABLE_WORDS || port >= ZVI_CFU_INTSW_PORT_MASK_WORDS * 32u)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // The chip is written first, then the tables. Port 70 is stored as 70 at the agent's index
        // and sets bit 6 of mask word 2; bits set by earlier agents are kept.
        intsw_words_write(cfu->rx->registers, start, *record);
        (*port_table)[start] = port;
        (*port_masks)[port / 32] = PortBits::port[port % 32].put((*port_masks)[port / 32], 1);
    }
    return ZV_OK;
}

ZV_status ZVI_CfuRxIntswGlobalRegistersSet(const ZVI_cfu *cfu)
{
    const ZVI_cfu_rx &rx = *cfu->rx;
    RxIntswMode::write(rx.registers, RxIntswMode::group_copy(rx.intsw_group_copy), RxIntswMode::flag(rx.intsw_flag),
                       RxIntswMode::group(rx.intsw_group));
    return ZV_OK;
}

ZV_status ZVI_CfuIntswRxStatistics(uintptr_t reg, ZV_U32 agent, ZVI_cfu_intsw_statistics *s)
{
    // An agent's classes sit 8 entries apart per agent, in two banks of each table. For agent 3
    // and class 2, e is 26: entries 26 and 0x11A of the first table go to counters 10 and 2, and
    // entries 26 and 0x21A of the second to counters 26 and 18.
    for (ZV_U32 c = 0; c < ZVI_CFU_INTSW_CLASSES; c++) {
        const ZV_U32 e = 8 * agent + c;
        counter(reg, kRxIntswA, e, s->counter[8 + c]);
        counter(reg, kRxIntswA, e + 0x100, s->counter[c]);
        counter(reg, kRxIntswB, e, s->counter[24 + c]);
        counter(reg, kRxIntswB, e + 0x200, s->counter[16 + c]);
    }
    // These two are counted per agent and not per class, so the agent number is the index without
    // the factor 8. They follow the class counters in the array.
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
    // The whole software record is cleared, so the next reading is compared with 0 and cannot pass
    // for a wrap.
    if (s)
        *s = {};
    return ZV_OK;
}

/* ==== transmit half ============================================================== */

ZV_status ZVI_CfuRegTxEnable(uintptr_t reg)
{
    enable_bit(reg, 1);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxDisable(uintptr_t reg)
{
    enable_bit(reg, 0);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxSerialArbiterSet(uintptr_t reg, const ZVI_cfu_serial_arbiter_config *config)
{
    serial_arbiter_set(reg, *config);
    return ZV_OK;
}

ZVI_cfu_serial_arbiter_config ZVI_CfuRegTxSerialArbiterGet(uintptr_t reg)
{
    ZVI_cfu_serial_arbiter_config config{};
    serial_arbiter_get(reg, config);
    return config;
}

ZV_status ZVI_CfuRegTxSerialMapInit(uintptr_t reg)
{
    maps_init(reg, kTxSerMap, kTxPortMap);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortMapSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry, ZV_U32 base)
{
    // Takes no enable argument, unlike the receive side: the position gets the entry's port
    // number, and there is no value for an unmapped port here.
    port_map_set(reg, kTxSerMap, kTxPortMap, entry->serial_num, base, entry->phy_num, entry->cfu_port_num);
    return ZV_OK;
}

void ZVI_CfuRegTxPortMapGet(uintptr_t reg, const ZVI_cfu_tx_entry *entry, ZV_U32 *port_out, ZV_U32 *base_out)
{
    port_map_get(reg, kTxSerMap, kTxPortMap, entry->serial_num, entry->phy_num, port_out, base_out);
}

ZV_status ZVI_CfuRegTxPortControlSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry)
{
    const auto w = pack_tx_static(*entry);
    // Transmit entries lie back to back, so the number of words is also the stride. The
    // time-of-day input is not among them; ZVI_CfuRegTxPortTodSet writes it.
    select_first(reg, kTxStatic, entry->cfu_port_num * kTxStaticWords);
    for (ZV_U32 word : w)
        write_next(reg, kTxStatic, word);
    return ZV_OK;
}

void ZVI_CfuRegTxPortControlGet(uintptr_t reg, ZVI_cfu_tx_entry *entry_out, ZV_U32 port)
{
    std::array<ZV_U32, kTxStaticWords> w{};
    select_first(reg, kTxStatic, port * kTxStaticWords);
    for (ZV_U32 &word : w)
        word = read_next(reg, kTxStatic);
    // The static words and the time-of-day input come from two tables. The port argument is not
    // stored in entry_out.
    unpack_tx_static(w, *entry_out);
    entry_out->tod_input_number = static_cast<ZV_U16>(MapEntry::value.get(read_entry(reg, kTxTod, port)));
}

ZV_status ZVI_CfuRegTxPortUDSet(uintptr_t reg, const ZVI_cfu_tx_entry *entry)
{
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Replaces word 0 whole, so a level set by ZVI_Status2TxPerPhyBitSet is lost unless
    // user_defined carries it.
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
    write_entry(reg, kTxTod, entry->cfu_port_num, MapEntry::pack(MapEntry::value(entry->tod_input_number)));
    return ZV_OK;
}

ZVI_cfu_tx_dynamic_data ZVI_CfuRegDynamicDataGet(uintptr_t reg, ZV_U32 port)
{
    // The two words are read one after the other, so on a port that is still sending they may
    // belong to slightly different moments.
    select_first(reg, kTxDynamic, port * kTxDynamicWords);
    const ZV_U32 w0 = read_next(reg, kTxDynamic);
    const ZV_U32 w1 = read_next(reg, kTxDynamic);
    return unpack_dynamic(w0, w1);
}

// Resets the port's dynamic words to zero apart from the given number of active requests. Mind the
// argument order: the number of requests comes before the port.
ZV_status ZVI_CfuRegTxPortClearDynamicData(uintptr_t reg, ZV_U32 active_requests, ZV_U32 port)
{
    select_first(reg, kTxDynamic, port * kTxDynamicWords);
    write_next(reg, kTxDynamic, 0);
    write_next(reg, kTxDynamic, TxDynamic1::pack(TxDynamic1::active_requests(active_requests)));
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortActiveReqeustsInit(uintptr_t reg, const ZVI_cfu_tx_entry *entry)
{
    // A count of 0 writes nothing, so the port then keeps what the table holds, which is 0 after
    // ZVI_CfuRegTxPortsInit. Otherwise the second word is replaced whole, and its flags become 0.
    if (entry->active_requests != 0)
        write_entry(reg, kTxDynamic, entry->cfu_port_num * kTxDynamicWords + TxDynamic1::offset / 4,
                    TxDynamic1::pack(TxDynamic1::active_requests(entry->active_requests)));
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxPortEnable(uintptr_t reg, ZV_U32 agent, ZV_U32 port, ZV_U32 enable)
{
    // The agent selects the word and the port modulo 32 the bit, so the caller must pass the agent
    // the port belongs to; this is not checked. Any enable value other than 1 switches the port
    // off.
    modify_fields<PortBits>(reg, kTxAgentPorts, agent, PortBits::port[port % 32](enable == 1 ? 1 : 0));
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxAgentEnable(uintptr_t reg, ZV_U32 agent, ZV_U32 count)
{
    if (count > ZVI_CFU_TX_AGENT_PORTS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Enables the first count ports: 3 gives 8 - 1 = 7, which is ports 0 to 2, and 0 gives an
    // empty mask. The full count has its own case because shifting a 32-bit value by 32 is
    // undefined. The word is replaced, so ports above the count go off.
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
    // Must run before ZVI_CfuRegTxPortActiveReqeustsInit, whose counts it would otherwise erase.
    stream(reg, kTxDynamic, 0, ZVI_CFU_PORTS * kTxDynamicWords, 0);
    return ZV_OK;
}

ZV_status ZVI_CfuRegTxZmuxRequestMaskSet(uintptr_t reg, ZV_U32 zmux, ZV_U32 port, ZV_U32 flag)
{
    // A flag of 0 leaves the register untouched and does not clear an earlier setting. zmux counts
    // from 1 while the field counts from 0, so zmux 3 is stored as 2, and zmux must not be 0.
    if (flag)
        TxZmuxRequest::agent[port / ZVI_CFU_TX_AGENT_PORTS].modify(reg, zmux - 1);
    return ZV_OK;
}

ZV_U32 ZVI_CfuRegTxZmuxRequestMaskGet(uintptr_t reg) { return TxZmuxRequest::read(reg); }

ZV_status ZVI_CfuRegTxWaitSet(uintptr_t reg, ZV_U32 basic_wait, const ZV_U8 table[ZVI_CFU_WAIT_ENTRIES])
{
    TxWaitScanTime::write(reg, basic_wait);
    // The table entries are multipliers, written in one run after the basic wait time has been set
    // in its own register.
    select_first(reg, kTxWait, 0);
    for (ZV_U32 i = 0; i < ZVI_CFU_WAIT_ENTRIES; i++)
        write_next(reg, kTxWait, WaitEntry::pack(WaitEntry::multiplier(table[i])));
    return ZV_OK;
}

void ZVI_CfuRegTxWaitGet(uintptr_t reg, ZV_U32 *basic_wait_out, ZV_U8 table_out[ZVI_CFU_WAIT_ENTRIES])
{
    *basic_wait_out = TxWaitScanTime::basic_wait.read(reg);
    // Selects each entry separately, where the setter runs through them with one selection; the
    // entries reached are the same.
    for (ZV_U32 i = 0; i < ZVI_CFU_WAIT_ENTRIES; i++)
        table_out[i] = static_cast<ZV_U8>(WaitEntry::multiplier.get(read_entry(reg, kTxWait, i)));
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
            // With 16 positions, profile 2 starts at entry 32, so k = 3 writes entries 35 and 43.
            // The order jumps between the halves, which is why each write selects its own entry
            // and does not rely on the pointer moving on.
            write_entry(reg, kTxPriority, first + k, PriorityEntry::pack(PriorityEntry::position(profiles[p][k])));
            write_entry(reg, kTxPriority, first + k + half,
                        PriorityEntry::pack(PriorityEntry::position(profiles[p][k + half])));
        }
    return ZV_OK;
}

void ZVI_CfuRegTxPriorityProfGet(uintptr_t reg,
                                 ZV_U8 profiles_out[ZVI_CFU_PRIORITY_PROFILES][ZVI_CFU_PRIORITY_POSITIONS])
{
    constexpr ZV_U32 half = ZVI_CFU_PRIORITY_POSITIONS / 2;
    // Uses the same entry arithmetic as the setter, so what was written at a position comes back
    // at that position.
    for (ZV_U32 p = 0; p < ZVI_CFU_PRIORITY_PROFILES; p++)
        for (ZV_U32 k = 0; k < half; k++) {
            const ZV_U32 first = p * ZVI_CFU_PRIORITY_POSITIONS;
            profiles_out[p][k] =
                static_cast<ZV_U8>(PriorityEntry::position.get(read_entry(reg, kTxPriority, first + k)));
            profiles_out[p][k + half] =
                static_cast<ZV_U8>(PriorityEntry::position.get(read_entry(reg, kTxPriority, first + k + half)));
        }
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
    // A null s is allowed and leaves just the chip's part. A caller that keeps running counters
    // must pass them, or the next lower reading is taken for a wrap.
    if (s) {
        s->tx_port_200 = {};
        s->tx_port = {};
    }
    return ZV_OK;
}

// Waits until a disabled port has drained. The caller gives the number of active requests that the
// idle port should show, which need not be 0.
ZV_status ZVI_CfuRegTxCheckTransmittFinished(uintptr_t reg, ZV_U32 active_requests, ZV_U32 port)
{
    for (ZV_U32 round = 0; round < ZVI_CFU_TX_DRAIN_ROUNDS; round++) {
        const ZVI_cfu_tx_dynamic_data d = ZVI_CfuRegDynamicDataGet(reg, port);
        // Finished means that the request count is back at the expected value, no data units are
        // left, and flags 12 and 14 are clear. The test comes before the delay, so a port that is
        // already idle returns at once.
        if (d.active_requests == active_requests && d.data_units == 0 && d.flag12 == 0 && d.flag14 == 0)
            return ZV_OK;
        ZVL_Delay(ZVI_CFU_TX_DRAIN_DELAY_US);
    }
    return ZVI_ERROR(ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE);
}

// Sends the complete tables gathered by ZVI_CfuIntswRxAgentRegisterSet, so it belongs after the
// last of those calls. Both pointers must be valid, and at least one such call has to succeed for
// the tables to exist.
ZV_status ZVI_CfuTxIntswGlobalRegistersSet(const ZVI_cfu *cfu, const ZV_U32 *port_table, const ZV_U32 *port_masks)
{
    const uintptr_t reg = cfu->tx->registers;
    select_first(reg, kTxIntswPorts, 0);
    for (ZV_U32 i = 0; i < ZVI_CFU_INTSW_PORT_TABLE_WORDS; i++)
        write_next(reg, kTxIntswPorts, port_table[i]);
    select_first(reg, kTxIntswMasks, 0);
    for (ZV_U32 i = 0; i < ZVI_CFU_INTSW_PORT_MASK_WORDS; i++)
        write_next(reg, kTxIntswMasks, port_masks[i]);
    // This write goes to the receive half and comes last, so the port table and masks are in the
    // chip before the internal switch is enabled.
    RxIntswEnable::write(cfu->rx->registers, ZVI_CFU_INTSW_ENABLE_ALL);
    return ZV_OK;
}

/* ---- UPI level bits ------------------------------------------------------------------------ */

ZV_status ZVI_Status2RxPerPhyBitSet(ZV_U32 chip, ZVI_device_record *device, ZV_U32 level)
{
    const zvi::Site site = ZVI_SITE;
    const uintptr_t reg = cfu_half(chip, false);
    if (!reg)
        return zvi::raise(site, ZV_ERR_SA_UNINITIALIZED);
    ZVI_cfu_rx_entry *rx = nullptr;
    if (ZV_status s = ZVI_SaCfuRxEntryGet(device, &rx); ZV_ERROR_P(s))
        return s;
    // The level lives in word 0 of the port's entry, so the port's first index is the one to
    // change.
    const ZV_U32 entry = rx->cfu_port_num * kRxPortStride;
    const ZV_U32 word = read_entry(reg, kRxPort, entry);
    ZV_U8 upi_level = 0, upi_type = 0;
    // The lookup and the check below come before the write, so a failure leaves the port as it
    // was.
    if (ZV_status s = upi_level_type(chip, device, upi_level, upi_type); ZV_ERROR_P(s))
        return s;
    ZV_U32 changed = 0;
    if (!rx_upi_level_word(word, level, upi_type, changed))
        return zvi::raise(site, ZV_ERR_UNSUPPORTED);
    // Selects the entry anew, since the earlier read moved the pointer on. The bits outside the
    // level field are those read above, so a change made to this word in between would be lost.
    write_entry(reg, kRxPort, entry, changed);
    return ZV_OK;
}

ZV_status ZVI_Status2TxPerPhyBitSet(ZV_U32 chip, ZVI_device_record *device, ZV_U32 level)
{
    const zvi::Site site = ZVI_SITE;
    const uintptr_t reg = cfu_half(chip, true);
    if (!reg)
        return zvi::raise(site, ZV_ERR_SA_UNINITIALIZED);
    ZVI_cfu_tx_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaCfuTxEntryGet(device, &tx); ZV_ERROR_P(s))
        return s;
    const ZV_U32 entry = tx->cfu_port_num * kTxStaticWords;
    const ZV_U32 word = read_entry(reg, kTxStatic, entry);
    ZV_U8 upi_level = 0, upi_type = 0;
    // tx_upi_level_word looks at the UPI level for level 1 alone, so the lookup is skipped
    // otherwise. Other levels can therefore be set even when there is no UPI module.
    if (level == 1)
        if (ZV_status s = upi_level_type(chip, device, upi_level, upi_type); ZV_ERROR_P(s))
            return s;
    write_entry(reg, kTxStatic, entry, tx_upi_level_word(word, level, upi_level));
    return ZV_OK;
}

} // extern "C"
