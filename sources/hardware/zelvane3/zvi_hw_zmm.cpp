/*
 * ZMM FIFOs and host commands: the one routine that executes a host command,
 * the commands built on it, the per-chip FIFO manager, the FIFO search and the
 * FIFO register reset. The invariants are listed in zvi_hw_zmm.h.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_zmm"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_zelbus.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "hardware/zelvane3/zvi_hw_zmm_reg.h"
#include "zv_errors.h"
#include "zvl_access.h"
#include "zvl_platform.h"

extern "C" {
ZV_U32 zvi_fer_shadow[ZVI_ZMMS * 2] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                      0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
ZV_U32 zvi_ffr_shadow[ZVI_ZMMS * 2] = {};
}

/* A check's answer that is not ZV_OK is either a status already raised (passed
   on unchanged) or a bare code that the caller raises where it stands. */
#define ZVI_ZMM_FAIL(answer) (ZV_ERROR_P(answer) ? static_cast<ZV_status>(answer) : ZVI_ERROR(answer))

namespace {

using namespace zvi::zmm;

constexpr ZV_U32 kTrsCount = 64;          /* thread register sets of the chip */
constexpr ZV_U32 kZmmNoBus = 5;               /* OS Ethernet bus byte: none */

/* Reset values of max by case of ZVI_ZmmFifoInitialize. */
constexpr ZV_U32 kMaxOtherChip = 0xFFEE;
constexpr ZV_U32 kMaxChip0 = 0xFFFE;
constexpr ZV_U32 kMaxBoardZmm = 0xFFFD;
constexpr ZV_U32 kMaxBesideBoard = 0xFEEE;
constexpr ZV_U32 kOtherChipFifos = 32;

/* ZV_OK when the chip has ZMM n (capability 8). */
ZV_U32 presence(ZV_U32 chip, ZV_U32 n)
{
    if (n >= ZVI_ZMMS)
        return ZV_ERR_BAD_BUS_NUMBER;
    ZV_U32 present = 0;
    if (ZV_status s = ZVI_CapabilityReadIndexed(chip, ZVI_CAP_BUS_AVAILABLE, n, &present); ZV_ERROR_P(s))
        return s;
    return present ? ZV_OK : ZV_ERR_ZDRV;
}

/* ZV_OK for a FIFO of the manager's table. */
ZV_U32 fifo_range(ZV_U32 zmm, ZV_U32 f)
{
    if (zmm >= ZVI_ZMMS)
        return ZV_ERR_BAD_BUS_NUMBER;
    if (f >= ZVI_ZMM_FIFO_COUNT)
        return ZV_ERR_OUT_OF_RANGE;
    return ZV_OK;
}

/* The chip's FIFO manager (null before system init); a chip the driver
   does not have is raised at the caller's site. */
class Manager {
public:
    Manager(const zvi::Site &site, ZV_U32 chip)
    {
        const auto c = zvi::chip_context(site, chip);
        if (c)
            record_ = c->find<zvi::slot::Fifo>();
        else
            status_ = c.status();
    }

    ZV_status status() const { return status_; }
    ZVI_fifo_manager *get() const { return record_; }
    /* The entry, or null without a manager. */
    ZVI_fifo_entry *entry(ZV_U32 zmm, ZV_U32 f) const { return record_ ? &record_->entries[zmm][f] : nullptr; }

private:
    ZVI_fifo_manager *record_ = nullptr;
    ZV_status status_ = ZV_OK;
};

/* Why an operation on a FIFO is refused: a FIFO that was never allocated
   (`never`) or one of the board support's. */
ZV_U32 usable(const ZVI_fifo_entry *e, ZV_U32 never)
{
    if (!e || e->state != ZVI_FIFO_STATE_ALLOCATED)
        return never;
    if (e->owner == ZVI_FIFO_OWNER_BSP)
        return ZV_ERR_ZMM_FIFO_IN_USE_BY_BSP;
    return ZV_OK;
}

/* What a put checks before its command (raised at the caller's site): the
   FIFO in range and allocated, not the board support's, the element a
   multiple of 8. */
ZV_status put_checks(const zvi::Site &site, ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 element)
{
    if (ZV_U32 a = fifo_range(zmm, f); a != 0)
        return zvi::raise(site, a);
    Manager manager(site, chip);
    if (ZV_ERROR_P(manager.status()))
        return manager.status();
    if (ZV_U32 a = usable(manager.entry(zmm, f), ZV_ERR_ZMM_FIFO_PUT); a != 0)
        return zvi::raise(site, a);
    if (element & 7)
        return zvi::raise(site, ZV_ERR_ZDRV);
    return ZV_OK;
}

/* The three words of one host command. */
struct Command {
    ZV_U32 command;
    ZV_U32 data;
    ZV_U32 address;

    ZV_U32 result() const { return HcrCommand::result.get(command); }
    bool full_or_empty() const { return result() == ZVI_ZMM_RESULT_FULL_OR_EMPTY; }
    /* A put that did not queue its element: the FIFO was full, or the element
       lies outside the bus (the ZMM would follow a link nobody can read). */
    bool put_refused() const { return result() != 0; }
};

/* Offers the command to the platform first; issues it through the registers
   when the platform does not carry it out itself. */
ZV_status issue(ZV_U32 chip, ZV_U8 zmm, Command &c)
{
    if (ZVL_ZmmHostCmd(chip, zmm, &c.command, &c.data, &c.address) == 1)
        return ZV_OK;
    return ZVI_ZmmHostCmdLocal(chip, zmm, &c.command, &c.data, &c.address);
}

/* Polls the command register until the busy bit clears: true and the last
   value read, or false after ZVI_ZMM_BUSY_POLLS waits of 1 us. */
bool wait_idle(uintptr_t block, ZV_U32 &last)
{
    ZVI_ZmmHcrCmdGet(&last, block);
    for (ZV_U32 waits = 0; HcrCommand::busy.get(last); waits++) {
        if (waits == ZVI_ZMM_BUSY_POLLS)
            return false;
        ZVL_Delay(1);
        ZVI_ZmmHcrCmdGet(&last, block);
    }
    return true;
}

/* The flag registers of FIFO f (its bit in word r of each): reads and writes
   the register, or with capability 3 takes the old value from the shadow and
   keeps the new one there. */
class Flags {
public:
    Flags(uintptr_t block, ZV_U32 zmm, ZV_U32 f, bool shadowed)
        : block_(block), r_(f / 32), slot_(zmm * ZVI_ZMM_FLAG_WORDS + f / 32), k_(f % 32), shadowed_(shadowed)
    {
    }
    void clear_empty()
    {
        ZV_U32 v = zvi_fer_shadow[slot_];
        if (!shadowed_)
            ZVI_ZmmFerGet(&v, block_, r_);
        v = Fer::fifo[k_].put(v, 0);
        if (shadowed_)
            zvi_fer_shadow[slot_] = v;
        ZVI_ZmmFerSet(block_, r_, v);
    }
    void set_full()
    {
        ZV_U32 v = zvi_ffr_shadow[slot_];
        if (!shadowed_)
            ZVI_ZmmFfrGet(&v, block_, r_);
        v = Ffr::fifo[k_].put(v, 1);
        if (shadowed_)
            zvi_ffr_shadow[slot_] = v;
        ZVI_ZmmFfrSet(block_, r_, v);
    }

private:
    uintptr_t block_;
    ZV_U32 r_, slot_, k_;
    bool shadowed_;
};

/* Empty and full flags of every FIFO of a ZMM back to "empty, not full". */
void reset_flags(uintptr_t block)
{
    for (ZV_U32 r = 0; r < ZVI_ZMM_FLAG_WORDS; r++)
        ZVI_ZmmFerSet(block, r, 0xFFFFFFFFu);
    for (ZV_U32 r = 0; r < ZVI_ZMM_FLAG_WORDS; r++)
        ZVI_ZmmFfrSet(block, r, 0);
}

void reset_fifo(uintptr_t block, ZV_U32 f, ZV_U32 max)
{
    ZVI_ZmmFifoCounterSet(block, f, 0);
    ZVI_ZmmFifoEndSet(block, f, 0);
    ZVI_ZmmFifoStartSet(block, f, 0);
    ZVI_ZmmFifoMaxSet(block, f, max);
}

ZV_status increment_or_decrement(ZV_U32 chip, ZV_U8 zmm, ZV_U32 size, ZV_U32 address, ZV_U32 *result,
                                 ZV_U32 word16, ZV_U32 word32)
{
    if (size == 1) {
        /* Chips with the half-word fix address the counter's word. */
        ZV_U32 halfword = 0;
        if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_HALFWORD_ZMM, &halfword); ZV_ERROR_P(s))
            return s;
        if (halfword && (address & 2))
            address -= 2;
    }
    Command c{size == 1 ? word16 : word32, 0, address};
    if (ZV_status s = issue(chip, zmm, c); ZV_ERROR_P(s))
        return s;
    if (result)
        *result = c.data;
    return ZV_OK;
}

/* The command names a bit of the 64-bit double word at an 8-byte-aligned
   address: bits 63-32 are the word at the address, bits 31-0 the next one. */
ZV_status atomic_bit(const zvi::Site &site, ZV_U32 chip, ZV_U8 zmm, ZV_U32 bit, ZV_U32 address, bool set)
{
    if (address & 3)
        return zvi::raise(site, ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED);
    if (bit > 31)
        return zvi::raise(site, ZV_ERR_OUT_OF_RANGE);
    ZV_U32 b = bit + 32;
    if (address & 4) {
        address -= 4;
        b = bit;
    }
    Command c{set ? bit_set(b) : bit_clear(b), 0, address};
    return issue(chip, zmm, c);
}

/* A TRS write or read command on an 8-byte-aligned address. */
ZV_status trs_command(const zvi::Site &site, ZV_U32 chip, ZV_U8 zmm, ZV_U32 t, ZV_U32 address,
                      ZV_U32 (*prepare)(ZV_U32))
{
    if (address & 7)
        return zvi::raise(site, ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED);
    if (t >= kTrsCount)
        return zvi::raise(site, ZV_ERR_ZMM_HOST_CMD_INVALID_TRS_NUM);
    Command c{prepare(t), 0, address};
    return issue(chip, zmm, c);
}

} // namespace

extern "C" {

/* ---- the host command ------------------------------------------------------ */

ZV_status ZVI_ZmmHostCmdLocal(ZV_U32 chip, ZV_U8 zmm, ZV_U32 *command, ZV_U32 *data, ZV_U32 *address)
{
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    if (ZV_U32 a = presence(chip, zmm); a != 0)
        return ZVI_ZMM_FAIL(a);
    const uintptr_t block = ZVI_HwZmmBase(*window, zmm);

    ZV_U32 last = 0;
    if (!wait_idle(block, last))
        return ZVI_ERROR(ZV_ERR_PREVIOUS_ZMM_HOST_CMD_FAILED);
    ZVI_ZmmHcrRegSet(block, *data);
    ZVI_ZmmHcrAddrSet(block, *address);
    ZVI_ZmmHcrCmdSet(block, HcrCommand::busy.put(*command, 1));
    if (!wait_idle(block, last))
        return ZVI_ERROR(ZV_ERR_ZMM_HOST_CMD_FAILED);

    *command = last;
    ZVI_ZmmHcrRegGet(data, block);
    ZVI_ZmmHcrAddrGet(address, block);
    return ZV_OK;
}

/* ---- FIFOs -------------------------------------------------------------------- */

ZV_status ZVI_ZmmFifoAllocate(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 start, ZV_U32 end, ZV_U32 count, ZV_U32 max,
                              ZV_U32 owner, uintptr_t parameter)
{
    if (ZV_U32 a = fifo_range(zmm, f); a != 0)
        return ZVI_ERROR(a);
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    Manager manager(ZVI_SITE, chip);
    if (ZV_ERROR_P(manager.status()))
        return manager.status();
    ZVI_fifo_entry *e = manager.entry(zmm, f);
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (e->state == ZVI_FIFO_STATE_ALLOCATED)
        return ZVI_ERROR(ZV_ERR_RESOURCE_CONFLICT);
    /* Nothing is claimed or written on a ZMM that the chip does not have. */
    if (ZV_U32 a = presence(chip, zmm); a != 0)
        return ZVI_ZMM_FAIL(a);
    ZV_U32 shadowed = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_HOSTCMD_ZMM, &shadowed); ZV_ERROR_P(s))
        return s;

    e->state = ZVI_FIFO_STATE_ALLOCATED;
    e->parameter = parameter;
    e->owner = owner;

    const uintptr_t block = ZVI_HwZmmBase(*window, zmm);
    ZVI_ZmmFifoStartSet(block, f, start);
    ZVI_ZmmFifoEndSet(block, f, end);
    ZVI_ZmmFifoCounterSet(block, f, count);
    ZVI_ZmmFifoMaxSet(block, f, max);

    Flags flags(block, zmm, f, shadowed != 0);
    if (count != 0)
        flags.clear_empty();
    if (count == max)
        flags.set_full();
    return ZV_OK;
}

ZV_status ZVI_ZmmFifoPutCheck(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 element)
{
    return put_checks(ZVI_SITE, chip, zmm, f, element);
}

ZV_status ZVI_ZmmFifoPut(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 element, uintptr_t host_address, ZV_U32 clear_link)
{
    if (ZV_status s = put_checks(ZVI_SITE, chip, zmm, f, element); ZV_ERROR_P(s))
        return s;

    if (host_address) {
        if (clear_link == 1)
            zvl_be_store32(host_address, 0);
        /* Read the element's first word back once: whatever the host wrote
           into the element has then reached chip memory before the ZMM
           follows it. */
        __asm__ __volatile__("" ::: "memory");
        [[maybe_unused]] volatile ZV_U32 readback = zvl_be_load32(host_address);
    }

    Command c{fifo_put(f), 0, element};
    if (ZV_status s = issue(chip, zmm, c); ZV_ERROR_P(s))
        return s;
    if (c.put_refused())
        return ZVI_ERROR(ZV_ERR_ZMM_FIFO_PUT);
    return ZV_OK;
}

ZV_status ZVI_ZmmFifoPutHostCmd(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 element)
{
    if (f >= ZVI_ZMM_FIFO_COUNT)
        return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
    Command c{fifo_put(f), 0, element};
    if (ZV_status s = issue(chip, zmm, c); ZV_ERROR_P(s))
        return s;
    if (c.put_refused())
        return ZVI_ERROR(ZV_ERR_ZMM_FIFO_PUT);
    return ZV_OK;
}

ZV_status ZVI_HwZmmFifoPutHostCmd(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 element)
{
    return ZVI_ZmmFifoPutHostCmd(chip, zmm, f, element);
}

ZV_status ZVI_ZmmFifoGet(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 *element)
{
    if (ZV_U32 a = fifo_range(zmm, f); a != 0)
        return ZVI_ERROR(a);
    Manager manager(ZVI_SITE, chip);
    if (ZV_ERROR_P(manager.status()))
        return manager.status();
    if (ZV_U32 a = usable(manager.entry(zmm, f), ZV_ERR_ZMM_FIFO_UNINITIALIZED); a != 0)
        return ZVI_ERROR(a);

    Command c{fifo_get(f), 0, 0};
    if (ZV_status s = issue(chip, zmm, c); ZV_ERROR_P(s))
        return s;
    if (c.full_or_empty())
        return ZVI_ERROR(ZV_ERR_ZMM_FIFO_GET);
    *element = c.address;
    return ZV_OK;
}

ZV_status ZVI_ZmmFifoGroupGet(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 *element)
{
    if (ZV_U32 a = fifo_range(zmm, f); a != 0)
        return ZVI_ERROR(a);
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    Manager manager(ZVI_SITE, chip);
    if (ZV_ERROR_P(manager.status()))
        return manager.status();
    if (ZV_U32 a = usable(manager.entry(zmm, f), ZV_ERR_ZMM_FIFO_UNINITIALIZED); a != 0)
        return ZVI_ERROR(a);

    Command c{fifo_group_get(f), 0, 0};
    if (ZV_status s = issue(chip, zmm, c); ZV_ERROR_P(s))
        return s;
    if (c.full_or_empty())
        return ZVI_ERROR(ZV_ERR_ZMM_FIFO_GET);
    *element = c.address;
    return ZV_OK;
}

ZV_status ZVI_ZmmFifoState(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 *count)
{
    if (ZV_U32 a = fifo_range(zmm, f); a != 0)
        return ZVI_ERROR(a);
    ZV_U32 by_command = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_READ_FIFO_COUNTER, &by_command); ZV_ERROR_P(s))
        return s;

    if (!by_command) {
        const auto window = zvi::window(ZVI_SITE, chip);
        if (!window)
            return window.status();
        ZVI_ZmmFifoCounterGet(count, ZVI_HwZmmBase(*window, zmm), f);
        return ZV_OK;
    }

    /* The count comes with a get; the element taken goes back at the tail. */
    Command get{fifo_get(f), 0, 0};
    if (ZV_status s = issue(chip, zmm, get); ZV_ERROR_P(s))
        return s;
    if (get.full_or_empty()) {
        *count = 0;
        return ZV_OK;
    }
    *count = get.data;
    Command put{fifo_put(f), 0, get.address};
    if (ZV_status s = issue(chip, zmm, put); ZV_ERROR_P(s))
        return s;
    if (put.full_or_empty())
        return ZVI_ERROR(ZV_ERR_ZMM_FIFO_PUT);
    return ZV_OK;
}

/* ---- TRS and atomics ------------------------------------------------------------ */

ZV_status ZVI_ZmmTrsWrite(ZV_U32 chip, ZV_U8 zmm, ZV_U32 t, ZV_U32 address)
{
    return trs_command(ZVI_SITE, chip, zmm, t, address, ZVI_ZmmHostCommandTrsWriteCmdPrepare);
}

ZV_status ZVI_ZmmTrsRead(ZV_U32 chip, ZV_U8 zmm, ZV_U32 t, ZV_U32 address)
{
    return trs_command(ZVI_SITE, chip, zmm, t, address, ZVI_ZmmHostCommandTrsReadCmdPrepare);
}

ZV_status ZVI_ZmmAtomicBitSet(ZV_U32 chip, ZV_U8 zmm, ZV_U32 bit, ZV_U32 address)
{
    return atomic_bit(ZVI_SITE, chip, zmm, bit, address, true);
}

ZV_status ZVI_ZmmAtomicBitClear(ZV_U32 chip, ZV_U8 zmm, ZV_U32 bit, ZV_U32 address)
{
    return atomic_bit(ZVI_SITE, chip, zmm, bit, address, false);
}

ZV_status ZVI_ZmmAtomicAndWithMask(ZV_U32 chip, ZV_U8 zmm, ZV_U32 *mask, ZV_U32 address)
{
    if (address & 3)
        return ZVI_ERROR(ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED);
    Command c{ZVI_ZMM_CMD_AND_MASK, *mask, address};
    if (ZV_status s = issue(chip, zmm, c); ZV_ERROR_P(s))
        return s;
    *mask = c.data;
    return ZV_OK;
}

ZV_status ZVI_ZmmAtomicIncrement(ZV_U32 chip, ZV_U8 zmm, ZV_U32 size, ZV_U32 address, ZV_U32 *result)
{
    return increment_or_decrement(chip, zmm, size, address, result, ZVI_ZMM_CMD_INCREMENT16,
                                  ZVI_ZMM_CMD_INCREMENT32);
}

ZV_status ZVI_ZmmAtomicDecrement(ZV_U32 chip, ZV_U8 zmm, ZV_U32 size, ZV_U32 address, ZV_U32 *result)
{
    return increment_or_decrement(chip, zmm, size, address, result, ZVI_ZMM_CMD_DECREMENT16,
                                  ZVI_ZMM_CMD_DECREMENT32);
}

ZV_status ZVI_ZmmAtomicDecrementAmount(ZV_U32 chip, ZV_U8 zmm, ZV_U32 size, ZV_U32 address, ZV_U32 n)
{
    ZV_status s = ZV_OK;
    for (ZV_U32 i = 0; i < n && !ZV_ERROR_P(s); i++)
        s = ZVI_ZmmAtomicDecrement(chip, zmm, size, address, nullptr);
    return s;
}

ZV_status ZVI_RuvFifoState(ZV_U32 chip, ZV_U32 bus, ZV_U32 fifo, ZV_U32 *state)
{
    if (bus >= ZVI_ZMMS)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    return ZVI_ZmmFifoState(chip, static_cast<ZV_U8>(bus), fifo, state);
}

ZV_status ZVI_RuvAtomicDecrementAmount(ZV_U32 chip, ZV_U32 bus, ZV_U32 size, ZV_U32 address, ZV_U32 n)
{
    if (bus >= ZVI_ZMMS)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    return ZVI_ZmmAtomicDecrementAmount(chip, static_cast<ZV_U8>(bus), size, address, n);
}

ZV_status ZVI_RuvFifoAllocate(ZV_U32 chip, ZV_U32 unit, ZV_U32 fifo, ZV_U32 start, ZV_U32 end, ZV_U32 count,
                              ZV_U32 max, ZV_U32 owner, uintptr_t parameter)
{
    if (unit >= ZVI_ZMMS)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    return ZVI_ZmmFifoAllocate(chip, static_cast<ZV_U8>(unit), fifo, start, end, count, max, owner, parameter);
}

ZV_status ZVI_RuvAtomicBitSet(ZV_U32 chip, ZV_U32 bus, ZV_U32 bit, ZV_U32 address)
{
    if (bus >= ZVI_ZMMS)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    return ZVI_ZmmAtomicBitSet(chip, static_cast<ZV_U8>(bus), bit, address);
}

ZV_status ZVI_RuvAtomicBitClear(ZV_U32 chip, ZV_U32 bus, ZV_U32 bit, ZV_U32 address)
{
    if (bus >= ZVI_ZMMS)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    return ZVI_ZmmAtomicBitClear(chip, static_cast<ZV_U8>(bus), bit, address);
}

ZV_status ZVI_RuvAtomicIncrement(ZV_U32 chip, ZV_U32 bus, ZV_U32 size, ZV_U32 address, ZV_U32 *old)
{
    if (bus >= ZVI_ZMMS)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    return ZVI_ZmmAtomicIncrement(chip, static_cast<ZV_U8>(bus), size, address, old);
}

ZV_status ZVI_RuvFifoPut(ZV_U32 chip, ZV_U32 bus, ZV_U32 fifo, ZV_U32 element, uintptr_t host_address, ZV_U32 clear)
{
    if (bus >= ZVI_ZMMS)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    return ZVI_ZmmFifoPut(chip, static_cast<ZV_U8>(bus), fifo, element, host_address, clear);
}

ZV_status ZVI_ZmmAtomicSwap(ZV_U32 chip, ZV_U8 zmm, ZV_U32 address, ZV_U32 value, ZV_U32 *result)
{
    Command c{ZVI_ZMM_CMD_SWAP, value, address};
    if (ZV_status s = issue(chip, zmm, c); ZV_ERROR_P(s))
        return s;
    if (result)
        *result = c.data;
    return ZV_OK;
}

/* ---- the manager ---------------------------------------------------------------- */

ZV_status ZVI_FifoInitialize(ZV_U32 chip)
{
    if (ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    auto *m = static_cast<ZVI_fifo_manager *>(ZVI_dirty_malloc(sizeof(ZVI_fifo_manager)));
    if (!m)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    std::memset(m, 0, sizeof(*m));

    for (ZV_U32 z = 0; z < ZVI_ZMMS; z++) {
        ZV_U32 n = 0;
        if (ZV_status s = ZVI_CapabilityReadIndexed(chip, ZVI_CAP_HW_FIFOS, z, &n); ZV_ERROR_P(s)) {
            free(m);
            return s;
        }
        m->count[z] = static_cast<ZV_U8>(std::min<ZV_U32>(n, ZVI_ZMM_FIFO_COUNT));
        m->total = static_cast<ZV_U16>(m->total + m->count[z]);
    }
    for (ZV_U32 z = 0; z < ZVI_ZMMS; z++)
        for (ZV_U32 f = 0; f < ZVI_ZMM_FIFO_COUNT; f++)
            m->entries[z][f].state = f < m->count[z] ? ZVI_FIFO_STATE_FREE : ZVI_FIFO_STATE_ABSENT;

    /* SED mode: the operating system's side keeps two FIFOs of its bus. The
       bus byte describes chip 0. */
    const ZV_U8 os_bus = ZVI_RegistryGlobalLockGet()->os_enet_bus;
    if (chip == 0 && os_bus < ZVI_ZMMS) {
        for (ZV_U32 f : {ZVI_FIFO_SED_A, ZVI_FIFO_SED_B}) {
            m->entries[os_bus][f].state = ZVI_FIFO_STATE_ALLOCATED;
            m->entries[os_bus][f].owner = ZVI_FIFO_OWNER_BSP;
        }
    }

    /* A manager from an earlier system init of the chip is replaced. */
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c) {
        free(m);
        return c.status();
    }
    ZVI_fifo_manager *old = c->find<zvi::slot::Fifo>();
    /* The manager has always been installed with its first word cleared:
       FIFO 0 of ZMM 0 starts free, whatever the capability says (an
       allocation there is still refused when the ZMM is absent). */
    m->entries[0][0].state = ZVI_FIFO_STATE_FREE;
    c->install<zvi::slot::Fifo>(m);
    free(old);
    return ZV_OK;
}

ZV_status ZVI_ZmmFifoInitialize(ZV_U32 chip)
{
    if (!zvi::find<zvi::slot::Capability>(chip))
        return ZV_OK;
    ZV_U32 count[ZVI_ZMMS], present[ZVI_ZMMS];
    for (ZV_U32 z = 0; z < ZVI_ZMMS; z++) {
        if (ZV_status s = ZVI_CapabilityReadIndexed(chip, ZVI_CAP_HW_FIFOS, z, &count[z]); ZV_ERROR_P(s))
            return s;
        count[z] = std::min<ZV_U32>(count[z], ZVI_ZMM_FIFO_COUNT);
        if (ZV_status s = ZVI_CapabilityReadIndexed(chip, ZVI_CAP_BUS_AVAILABLE, z, &present[z]); ZV_ERROR_P(s))
            return s;
    }
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();

    if (chip != 0) {
        for (ZV_U32 z = 0; z < ZVI_ZMMS; z++) {
            if (!present[z])
                continue;
            const uintptr_t block = ZVI_HwZmmBase(*window, z);
            reset_flags(block);
            for (ZV_U32 f = 0; f < kOtherChipFifos; f++)
                reset_fifo(block, f, kMaxOtherChip);
        }
        return ZV_OK;
    }

    if (ZVI_RegistryGlobalLockOsEnetUsage() == 0) {
        ZV_U32 shadowed = 0;
        if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_HOSTCMD_ZMM, &shadowed); ZV_ERROR_P(s))
            return s;
        if (shadowed) {
            std::fill(std::begin(zvi_fer_shadow), std::end(zvi_fer_shadow), 0xFFFFFFFFu);
            std::fill(std::begin(zvi_ffr_shadow), std::end(zvi_ffr_shadow), 0u);
        }
        for (ZV_U32 z = 0; z < ZVI_ZMMS; z++) {
            if (!present[z])
                continue;
            const uintptr_t block = ZVI_HwZmmBase(*window, z);
            reset_flags(block);
            for (ZV_U32 f = 0; f < count[z]; f++)
                reset_fifo(block, f, kMaxChip0);
        }
        return ZV_OK;
    }

    /* SED mode: the board's ZMM keeps its flags and the two FIFOs of the
       operating system's side. */
    ZV_U32 board = ZVI_RegistryGlobalLockGet()->os_enet_bus;
    if (board == kZmmNoBus)
        board = present[1] ? 1 : present[0] ? 0 : present[3] ? 3 : 2;
    for (ZV_U32 z = 0; z < ZVI_ZMMS; z++) {
        if (!present[z])
            continue;
        const uintptr_t block = ZVI_HwZmmBase(*window, z);
        if (z == board) {
            for (ZV_U32 f = 0; f < count[z]; f++)
                if (f != ZVI_FIFO_SED_A && f != ZVI_FIFO_SED_B)
                    reset_fifo(block, f, kMaxBoardZmm);
        } else {
            reset_flags(block);
            for (ZV_U32 f = 0; f < count[z]; f++)
                reset_fifo(block, f, kMaxBesideBoard);
        }
    }
    return ZV_OK;
}

void ZVI_FifoBlockFind(ZV_U32 first, ZV_U32 last, const ZVI_fifo_manager *manager, ZV_U8 zmm, ZV_U32 *found,
                       ZV_U32 *index, ZV_U32 n, ZV_U32 prefer)
{
    *found = 0;
    *index = 0;
    if (!manager || zmm >= ZVI_ZMMS)
        return;
    const ZVI_fifo_entry *entries = manager->entries[zmm];
    const ZV_U32 step = n < 2 ? 1 : 4;
    const ZV_U32 start = n < 2 ? first : (first + 3) & ~3u;
    /* No run can start beyond the table, so the search stops there too. */
    const ZV_U32 limit = std::min<ZV_U32>((last + 1) & (0u - n), ZVI_ZMM_FIFO_COUNT);
    auto run_free = [&](ZV_U32 c) {
        for (ZV_U32 k = 0; k < n; k++)
            if (c + k >= ZVI_ZMM_FIFO_COUNT || entries[c + k].state != ZVI_FIFO_STATE_FREE)
                return false;
        return true;
    };
    auto search = [&](ZV_U32 from, ZV_U32 below) {
        for (ZV_U32 c = from; c < below; c += step)
            if (run_free(c)) {
                *found = 1;
                *index = c;
                return true;
            }
        return false;
    };
    /* FIFOs 8-14 first: those have corruption protection (15 does too, but is
       left for the general pass). */
    if (prefer && search(std::max<ZV_U32>(start, 8), std::min<ZV_U32>(limit, 15)))
        return;
    search(start, limit);
}

ZV_status ZVI_FifoInventory(const ZVI_fifo_manager *manager, ZV_U32 free[ZVI_ZMMS])
{
    if (!manager)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 z = 0; z < ZVI_ZMMS; z++) {
        free[z] = 0;
        for (ZV_U32 f = 0; f < std::min<ZV_U32>(manager->count[z], ZVI_ZMM_FIFO_COUNT); f++)
            if (manager->entries[z][f].state == ZVI_FIFO_STATE_FREE)
                free[z]++;
    }
    return ZV_OK;
}

ZV_U32 ZVI_FifoBusy(const ZVI_fifo_manager *manager, ZV_U8 zmm, ZV_U32 f)
{
    if (!manager || fifo_range(zmm, f) != 0)
        return 1;
    return manager->entries[zmm][f].state != ZVI_FIFO_STATE_FREE ? 1 : 0;
}

ZV_U32 ZVI_HwZmmFifosRequired(ZV_U32 phy)
{
    (void)phy;
    return 4;
}

ZV_status ZVI_HwZmmFifoCorruptionProtectionSet(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f, ZV_U32 start, ZV_U32 end)
{
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (zmm != ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP))
        return ZV_OK;
    if (zmm > 1 || f < ZVI_ZMM_PROTECTED_FIRST || f > ZVI_ZMM_PROTECTED_LAST)
        return ZV_OK;
    if (ZV_U32 a = presence(chip, zmm); a != 0)
        return ZVI_ZMM_FAIL(a);
    const uintptr_t block = ZVI_HwZmmBase(*window, zmm);
    ProtectStart::write(block, f, start >> 4);
    ProtectSize::write(block, f, (end - start) >> 4);
    ZVI_HwZelbusZelcoreFunctionEnable(chip);
    return ZV_OK;
}

void ZVI_HwZmmIrqCurrentGet(ZV_U32 chip, ZV_U8 zmm, ZV_U32 q, ZV_U32 *current)
{
    if (!current || q >= ZVI_ZMM_IQS || presence(chip, zmm) != 0)
        return;
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return;
    *current = IqCurrent::read(ZVI_HwZmmBase(*window, zmm), q);
}

void ZVI_HwZmmClearQueueOverrun(ZV_U32 chip, ZV_U8 zmm, ZV_U32 q)
{
    if (q >= ZVI_ZMM_IQS || presence(chip, zmm) != 0)
        return;
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return;
    OverrunClear::clear(ZVI_HwZmmBase(*window, zmm), OverrunClear::queue[q].mask());
}

} // extern "C"
