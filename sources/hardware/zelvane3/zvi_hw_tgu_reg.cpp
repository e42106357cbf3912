/*
 * Timing units: the control-word builders, the register accessors and the
 * allocation that grants TGUs and BRGs to the requests filed at commit.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_tgu_reg"
#include "core/zvi_status.h"

#include <string.h>

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

using zvi::tgu::Control;
using zvi::tgu::Requests;
using zvi::tgu::SerialId;
using zvi::tgu::Thread;
using zvi::tgu::Word1;

constexpr ZV_U32 kZmmLowBits = 3;
constexpr ZV_U32 kBrgs = ZVI_BRG_COUNT;
constexpr ZV_U32 kBuses = 4;
constexpr ZV_U32 kTguFifos = 48; /* FIFOs a TGU can be fed from */
constexpr ZV_U32 kExtInputs = 2;

constexpr ZV_U32 kDrainReadings = 10000;
constexpr ZV_U32 kDrainDelayUs = 100;

/* The request lists by kind: kinds 1, 0 and 2 come first, then 3-8. */
constexpr ZV_U8 kListOfKind[ZVI_TGU_REQUEST_KINDS] = {10, 9, 11, 12, 13, 14, 15, 16, 17};

bool fifo_source(ZV_U32 source) { return source >= ZVI_TGU_RMUX_FIFO_FIRST && source <= ZVI_TGU_RMUX_FIFO_LAST; }

// One test for the rule that ties sources 10-13 to mode 2: source 12 with mode 1 is refused,
// source 9 with mode 1 passes. Callers run it before they change a word or a register.
bool mode_refused(ZV_U32 source, ZV_U32 mode) { return fifo_source(source) && mode != ZVI_TGU_ZMM_REQUEST_MODE; }

// Packs the fields without judging them, so both callers test mode_refused first. The ZMM number
// becomes a four-bit code with its two low bits set: ZMM 1 gives 1 * 4 + 3 = 7. The low field is
// left 0 here.
ZVI_tgu_control_word build(ZV_U32 enable, ZV_U32 mode, ZV_U32 source, ZV_U32 flag, ZV_U32 zmm, ZV_U32 entry,
                           ZV_U32 top)
{
    return Control::pack(Control::enable(enable), Control::mode(mode), Control::flag(flag), Control::top(top),
                         Control::zmm(zmm * 4 + kZmmLowBits), Control::source(source), Control::entry(entry));
}

/* A list as a stack: members are taken from its end. */
struct List {
    // A reference, so copies of a List share one list in the record: what one copy takes or
    // appends is seen by the others.
    ZVI_tgu_list &l;

    bool empty() const { return l.count == 0; }
    // The list must not be empty: count is an unsigned byte, and decrementing 0 would wrap to 255
    // and index far past the 16 members. Loops and ZVI_TAKE test empty() first.
    ZV_U32 take() { return l.member[--l.count]; }
    // No bound is checked here; a caller must know that fewer than 16 members are present.
    void append(ZV_U32 m) { l.member[l.count++] = (ZV_U8)m; }
    /* Removes member m (the last member moves into its place); false when absent. */
    bool remove(ZV_U32 m)
    {
        for (ZV_U32 i = 0; i < l.count; i++)
            if (l.member[i] == m) {
                // The swap disturbs ascending order. With 0-15 in the list, removing 0 puts 15 in
                // its slot and shortens the list to 15 members, so the next take() yields 14 and
                // TGU 15 is handed out last.
                l.member[i] = l.member[--l.count];
                return true;
            }
        return false;
    }
};

/* Takes a member for a request; the counts were checked before, so an empty
   list means a record that changed under the allocation. */
#define ZVI_TAKE(var, list)                                                                                          \
    if ((list).empty())                                                                                              \
        return ZVI_ERROR(ZV_ERR_ZDRV);                                                                               \
    const ZV_U32 var = (list).take()

} // namespace

extern "C" {

ZV_U32 ZVI_HwTguCount(void) { return ZVI_TGU_COUNT; }

// An unknown kind yields 0, which is not a request list, so a caller can tell it from an answer
// (9-17).
ZV_U32 ZVI_TguRequestList(ZV_U32 kind) { return kind < ZVI_TGU_REQUEST_KINDS ? kListOfKind[kind] : 0; }

// TGU 5, for example, lies at window + 0x6200 + 32 * 5 = window + 0x62A0, and its control register
// 8 bytes further at window + 0x62A8. The index is not checked here.
uintptr_t ZVI_HwTguBase(uintptr_t window, ZV_U32 t) { return window + ZVI_HW_TGU_OFFSET + ZVI_HW_TGU_STRIDE * t; }

uintptr_t ZVI_HwTguControlRegister(uintptr_t window, ZV_U32 t)
{
    return ZVI_HwTguBase(window, t) + ZVI_TGU_REG_CONTROL;
}

/* The two direct writers take the control register's own address: its block
   lies Control::offset below. */
void ZVI_HwTguDisableDirect(uintptr_t reg) { Control::enable.modify(reg - Control::offset, 0); }

ZV_status ZVI_HwTguThreadModeDirectSet(uintptr_t reg, ZV_U32 enable, ZV_U32 mode, ZV_U32 source, ZV_U32 flag,
                                       ZV_U32 zmm, ZV_U32 entry, ZV_U32 low, ZV_U32 top)
{
    if (mode_refused(source, mode))
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_ZMM_REQ_MODE);
    // The low field is put in afterwards because build() has no argument for it. The register is
    // then written once, as a whole, so nothing of its former content survives.
    const ZVI_tgu_control_word word = build(enable, mode, source, flag, zmm, entry, top);
    Control::write(reg - Control::offset, Control::put(word, Control::low(low)));
    return ZV_OK;
}

ZV_status ZVI_HwTguThreadModeSet(ZVI_tgu_registry *record, ZV_U32 t, ZV_U32 enable, ZV_U32 mode, ZV_U32 source,
                                 ZV_U32 flag, ZV_U32 zmm, ZV_U32 entry, ZV_U32 top)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX);
    if (mode_refused(source, mode))
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_ZMM_REQ_MODE);
    // OR only adds bits, which is why the fields must be clear before: entry 0x21 followed by
    // entry 0x12 would leave 0x33. Bits already in the low field are kept, so the order relative
    // to ZVI_HwTguAddrSet does not matter.
    record->entry[t].control |= build(enable, mode, source, flag, zmm, entry, top);
    return ZV_OK;
}

ZV_status ZVI_HwTguThreadZmmSet(ZVI_tgu_registry *record, ZV_U32 t, ZV_U32 flag, ZV_U32 value)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX);
    ZVI_tgu_entry &e = record->entry[t];
    // The ZMM code is copied out of the control word, so the mode has to be set first; on a
    // cleared entry the code would be 0. Nonzero flags of whatever value count as 1, and the
    // thread word is replaced as a whole.
    e.thread = Thread::pack(Thread::zmm(Control::zmm.get(e.control)), Thread::flag(flag ? 1 : 0), Thread::fifo(value));
    return ZV_OK;
}

ZV_status ZVI_HwTguThreadRuvSet(ZVI_tgu_registry *record, ZV_U32 t, ZV_U32 unit, ZV_U32 fifo)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX);
    /* The unit's request code is four bits wide: a unit the chip cannot have
       would spill into the thread word's other fields. */
    if (unit >= ZVI_ZMMS)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    /* The unit names the memory manager the thread reads its FIFO from, in
       the same code the mode word carries (unit * 4 + 3); it is never the
       empty-FIFO flag, which this binding leaves clear. */
    ZVI_tgu_entry &e = record->entry[t];
    // Unlike ZVI_HwTguThreadZmmSet this does not read the control word, so it can run before the
    // mode is set. Unit 2 gives 2 * 4 + 3 = 11, that is 0xB in the top four bits.
    e.thread = Thread::pack(Thread::zmm(unit * 4 + 3), Thread::flag(0), Thread::fifo(fifo));
    return ZV_OK;
}

ZV_status ZVI_HwTguRmuxSet(ZVI_tgu_registry *record, ZV_U32 t, ZV_U32 source)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX);
    ZVI_tgu_entry &e = record->entry[t];
    // The source is judged against the mode already in the entry. On a cleared entry the mode is
    // 0, so a FIFO source is refused until ZVI_HwTguThreadModeSet has stored mode 2.
    if (mode_refused(source, Control::mode.get(e.control)))
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_ZMM_REQ_MODE);
    // Replaces the source field instead of ORing into it, so the source can be changed repeatedly.
    e.control = Control::source.put(e.control, source);
    return ZV_OK;
}

ZV_status ZVI_HwTguAddrSet(ZVI_tgu_registry *record, ZV_U32 t)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX);
    // Only the six address bits are replaced; bits 6 and 7 of the low field stay as the module set
    // them.
    record->entry[t].control = Control::address.put(record->entry[t].control, t);
    return ZV_OK;
}

ZV_status ZVI_HwTguEnabledSet(ZVI_tgu_registry *record, ZV_U32 t, ZV_U32 on)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX);
    // Changes the record alone. The chip sees it at the next commit, or through ZVI_HwTguEnable
    // and ZVI_HwTguDisable, which write the register too.
    record->entry[t].control = Control::enable.put(record->entry[t].control, on ? 1 : 0);
    return ZV_OK;
}

ZV_status ZVI_HwTguEnabledGet(ZVI_tgu_registry *record, ZV_U32 t, ZV_U32 *on)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX);
    *on = Control::enable.get(record->entry[t].control);
    return ZV_OK;
}

// A BRG's source code is its own number, so BRG 7 gives source 7. The TGU index is validated but
// does not enter the code; the same holds for the two functions below.
ZV_status ZVI_HwTguBrgRmux(ZV_U32 t, ZV_U32 brg, ZV_U32 *source)
{
    if (t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX);
    if (brg >= kBrgs)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_BRG_INDEX);
    *source = brg;
    return ZV_OK;
}

// The code names the bus only: bus 2 gives 10 + 2 = 12 whatever the FIFO. The FIFO number is just
// range-checked here and reaches the chip through the thread word.
ZV_status ZVI_HwTguBusFifoRmux(ZV_U32 t, ZV_U32 bus, ZV_U32 fifo, ZV_U32 *source)
{
    if (t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX);
    if (bus >= kBuses)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_BUS_INDEX);
    if (fifo >= kTguFifos)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_FIFO_INDEX);
    *source = ZVI_TGU_RMUX_FIFO_FIRST + bus;
    return ZV_OK;
}

ZV_status ZVI_HwTguExtRmux(ZV_U32 t, ZV_U32 input, ZV_U32 *source)
{
    if (t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX);
    if (input >= kExtInputs)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_EXT_INDEX);
    *source = ZVI_TGU_RMUX_EXT_FIRST + input;
    return ZV_OK;
}

// Serial id 76, the one of TGU 0, becomes 2 * 76 + 1 = 153 in the field at bit 23, which is the
// word 0x4C800000.
ZV_U32 ZVI_TguTcr2SerialId(ZV_U32 id) { return SerialId::pack(SerialId::id(2 * id + 1)); }

ZV_U32 ZVI_HwTguControlBase(ZV_U32 value, ZV_U32 ignored)
{
    (void)ignored;
    return Word1::pack(Word1::base(value));
}

ZV_status ZVI_HwTguEnable(ZV_U32 chip, ZVI_tgu_registry *record, ZV_U32 t)
{
    if (!record || t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_tgu_entry &e = record->entry[t];
    // The entry is changed before the window is looked up, so a TGU enabled while the registers
    // cannot be reached is still enabled by a later ZVI_TguCommit.
    e.control = Control::enable.put(e.control, 1);
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    const uintptr_t regs = ZVI_HwTguBase(*window, t);
    Control::write(regs, e.control);
    if (fifo_source(Control::source.get(e.control)))
        Thread::write(regs, e.thread);
    return ZV_OK;
}

ZV_status ZVI_HwTguDisable(ZV_U32 chip, ZVI_tgu_registry *record, ZV_U32 t)
{
    if (!record || t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_tgu_entry &e = record->entry[t];
    e.control = Control::enable.put(e.control, 0);
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    Control::write(ZVI_HwTguBase(*window, t), e.control);
    return ZV_OK;
}

ZV_status ZVI_HwTguRequestCounterGet(ZV_U32 chip, ZV_U32 t, ZV_U32 *count)
{
    if (t >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX);
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    *count = Requests::read(ZVI_HwTguBase(*window, t));
    return ZV_OK;
}

// Polls the request counter and returns at the first 0. A bad index or a failing window ends the
// wait at once, with that error rather than the timeout's.
ZV_status ZVI_HwTguCheckTransmittFinished(ZV_U32 chip, ZV_U32 t)
{
    for (ZV_U32 reading = 0; reading < kDrainReadings; reading++) {
        // The first reading comes without a delay, so an idle TGU costs no waiting; a full run
        // sleeps 9,999 times 100 us, about one second.
        if (reading > 0)
            ZVL_Delay(kDrainDelayUs);
        ZV_U32 count = 0;
        if (ZV_status s = ZVI_HwTguRequestCounterGet(chip, t, &count); ZV_ERROR_P(s))
            return s;
        if (count == 0)
            return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE);
}

ZV_status ZVI_HwTguInventory(void *ignored, ZVI_tgu_registry *record)
{
    (void)ignored;
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    List free_tgus{record->list[ZVI_TGU_LIST_FREE_TGUS]};
    // The list is rebuilt from the owner codes, so running the inventory again is harmless and
    // drops members taken by an earlier allocation.
    free_tgus.l.count = 0;
    for (ZV_U32 t = 0; t < ZVI_TGU_COUNT; t++)
        if (record->entry[t].owner == ZVI_TGU_OWNER_FREE)
            free_tgus.append(t);
    for (ZV_U32 l = ZVI_TGU_LIST_FREE_TGUS + 1; l < ZVI_TGU_LIST_REQUESTS; l++)
        record->list[l].count = 0;
    return ZV_OK;
}

// Works only on the record. The free-TGU, pair and single lists must be fresh from the
// inventories, because grants consume them. Each request needs one TGU and each of kind 2 a second
// one, which is what the first count check adds up.
ZV_status ZVI_AllocateTgusBrgs(ZV_U32 chip, ZVI_tgu_registry *record)
{
    (void)chip;
    if (!record || record->request_count > ZVI_TGU_REQUESTS)
        return ZVI_ERROR(ZV_ERR_ZDRV);

    /* 1. The requests by kind, in table order. */
    for (ZV_U32 k = 0; k < ZVI_TGU_REQUEST_KINDS; k++)
        record->list[kListOfKind[k]].count = 0;
    for (ZV_U32 r = 0; r < record->request_count; r++) {
        const ZV_U32 kind = record->request[r].kind;
        if (kind >= ZVI_TGU_REQUEST_KINDS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // Cannot overflow: request_count was limited to 16 above, and a list holds 16 members even
        // if all requests are of one kind.
        List{record->list[kListOfKind[kind]]}.append(r);
    }
    // The returned List refers to the record's list, so serving a kind also empties it and
    // count(kind) falls to 0. Counts must therefore be read before the kind's loop runs.
    auto requests = [&](ZV_U32 kind) { return List{record->list[kListOfKind[kind]]}; };
    auto count = [&](ZV_U32 kind) -> ZV_U32 { return record->list[kListOfKind[kind]].count; };
    List tgus{record->list[ZVI_TGU_LIST_FREE_TGUS]};
    List pairs{record->list[ZVI_TGU_LIST_BRG_PAIRS]};
    List singles{record->list[ZVI_TGU_LIST_SINGLE_BRGS]};

    /* 2-3. Enough TGUs and BRGs for all of them. */
    if (tgus.l.count < record->request_count + count(2))
        return ZVI_ERROR(ZV_ERR_TGU_UNAVAILABLE);
    // Compares totals only. One pair and four singles make 6 BRGs, enough for two kind-0 requests
    // that need 4, yet only one pair exists; step 5 tests the pairs for that reason.
    if (2u * pairs.l.count + singles.l.count < count(1) + count(2) + 2u * count(0))
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_BRGS);

    /* 4. Fixed TGUs. */
    for (List fixed = requests(3); !fixed.empty();) {
        // Fixed requests go first, before the other steps can take the wanted TGU from the list. A
        // TGU that is not free is accepted only if this request was already granted; the flag is
        // not cleared here.
        ZVI_tgu_request &q = record->request[fixed.take()];
        if (tgus.remove(q.tgu))
            q.granted = 1;
        else if (!q.granted)
            return ZVI_ERROR(ZV_ERR_ALLOCATING_FIXED_TGU);
    }

    /* 5. A TGU and a BRG pair each. */
    if (count(0) > pairs.l.count)
        return ZVI_ERROR(ZV_ERR_BRG_UNAVAILABLE);
    for (List paired = requests(0); !paired.empty();) {
        ZVI_tgu_request &q = record->request[paired.take()];
        ZVI_TAKE(p, pairs);
        ZVI_TAKE(t, tgus);
        q.brg = (ZV_U8)p;
        // The pair list holds even members, so the partner is the next number: pair 6 gives BRGs 6
        // and 7.
        q.brg2 = (ZV_U8)(p + 1);
        q.tgu = (ZV_U8)t;
        q.granted = 1;
    }

    /* 6. The pairs left become singles. */
    while (!pairs.empty()) {
        // Runs after the kind-0 requests, which would otherwise lose their pairs. With pairs 4 and
        // 8 left, 8, 9, 4, 5 are appended, and the next single taken is 5.
        const ZV_U32 p = pairs.take();
        singles.append(p);
        singles.append(p + 1);
    }

    /* 7. One TGU each. */
    for (ZV_U32 kind = 4; kind < ZVI_TGU_REQUEST_KINDS; kind++)
        for (List plain = requests(kind); !plain.empty();) {
            ZVI_tgu_request &q = record->request[plain.take()];
            ZVI_TAKE(t, tgus);
            q.tgu = (ZV_U8)t;
            q.granted = 1;
        }

    /* 8. Two TGUs and a BRG. */
    for (List twin = requests(2); !twin.empty();) {
        // The last request filed is served first. From free TGUs ending in 11, 12 this request
        // gets tgu 12 and tgu2 11.
        ZVI_tgu_request &q = record->request[twin.take()];
        ZVI_TAKE(t, tgus);
        ZVI_TAKE(t2, tgus);
        ZVI_TAKE(b, singles);
        q.tgu = (ZV_U8)t;
        q.tgu2 = (ZV_U8)t2;
        q.brg = (ZV_U8)b;
        q.granted = 1;
    }

    /* 9. A TGU and a BRG. */
    for (List single = requests(1); !single.empty();) {
        ZVI_tgu_request &q = record->request[single.take()];
        ZVI_TAKE(t, tgus);
        ZVI_TAKE(b, singles);
        q.tgu = (ZV_U8)t;
        q.brg = (ZV_U8)b;
        q.granted = 1;
    }
    return ZV_OK;
}

ZV_status ZVI_AllocFifoForTguBus(ZV_U32 chip, void *ignored, ZV_U32 vbus, ZV_U32 *fifo)
{
    (void)ignored;
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    const ZVI_fifo_manager *manager = c->find<zvi::slot::Fifo>();
    const ZVI_memory_map *map = c->find<zvi::slot::Memory>();
    if (!manager || !map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The bus number is translated to a ZMM index first, and the index is checked before it
    // selects a row of the FIFO table.
    const ZV_U32 zmm = ZVI_MemoryBusOfVirtualBus(map, vbus);
    if (zmm >= ZVI_ZMMS)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    // The state is only read. Two calls without a claim in between return the same FIFO, so the
    // caller has to allocate it before asking again.
    for (ZV_U32 f = 0; f < kTguFifos; f++)
        if (manager->entries[zmm][f].state != ZVI_FIFO_STATE_ALLOCATED) {
            *fifo = f;
            return ZV_OK;
        }
    return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
}

} // extern "C"
