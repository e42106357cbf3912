// The code memory of the engine groups and its auto-incrementing data register.
#include "zsim_code_memory.h"

#include <algorithm>

namespace zsim {

CodeMemory::CodeMemory(Chip &chip) : Block(chip, "code memory", REGISTERS, kBase, kGroups * kStride) { reset(); }

void CodeMemory::reset()
{
    /* The state lives in the model: resetting touches no register storage, so
       no window is brought into being before a test has set its layout. */
    for (Group &g : group_)
        g = Group{};
}

void CodeMemory::fill(unsigned g, std::uint32_t value)
{
    // at() throws for a group outside 0-3. Only the contents change; the size stays kWords, which
    // the bounds checks in read() and write() rely on.
    std::vector<std::uint32_t> &code = group_.at(g).code;
    std::fill(code.begin(), code.end(), value);
}

void CodeMemory::trace(unsigned g, std::uint32_t upper, std::uint32_t lower)
{
    Group &group = group_.at(g);
    // The read pointer is not consulted, so a full ring overwrites its oldest entries.
    group.ring[group.write_ptr] = (std::uint64_t{upper} << 32) | lower;
    group.write_ptr = (group.write_ptr + 1) % kTraceEntries;
}

std::uint32_t CodeMemory::busy_read(Group &g, unsigned k)
{
    const std::uint64_t now = chip_.cycles(), elapsed = now - g.busy_since[k];
    // Restarting the window here makes each read cover only the cycles since the previous one. The
    // first read after a reset counts from cycle 0.
    g.busy_since[k] = now;
    // Adding 99 rounds up: 50 cycles at 25 percent give (1250 + 99) / 100 = 13.
    return static_cast<std::uint32_t>((elapsed * g.busy_percent[k] + 99) / 100);
}

std::uint32_t CodeMemory::read(std::uint32_t off, unsigned width)
{
    Group &g = group_[off / kStride];
    const std::uint32_t reg = off % kStride;
    if (width != 4)
        return Block::read(off, width);
    switch (reg) {
    case kAddress:
        return g.address;
    case kData:
        // The address can lie past the end, as writes advance it even when dropped, so it is
        // checked before indexing.
        return g.address < kWords ? g.code[g.address] : 0;
    case kTraceWrite:
        return g.write_ptr;
    case kTraceRead:
        return g.read_ptr;
    case kBusy[0]:
        return busy_read(g, 0);
    case kBusy[1]:
        return busy_read(g, 1);
    case kBusy[2]:
        return busy_read(g, 2);
    case kTraceData: {
        ++g.data_reads;
        const std::uint64_t entry = g.ring[g.read_ptr];
        // The upper-word read leaves the pointer alone, so both halves come from the same entry.
        if (!g.lower_next) {
            g.lower_next = true;
            return static_cast<std::uint32_t>(entry >> 32);
        }
        g.lower_next = false;
        // When frozen, only the first advance after the pointer was set goes through: set to 5, it
        // moves to 6 and stays there.
        if (!g.read_frozen || !g.moved)
            g.read_ptr = (g.read_ptr + 1) % kTraceEntries;
        g.moved = true;
        return static_cast<std::uint32_t>(entry);
    }
    default:
        return Block::read(off, width);
    }
}

void CodeMemory::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    // 32-bit reads of the registers handled below answer from Group, not from the word stored
    // here.
    Block::write(off, width, value);
    if (width != 4)
        return;
    Group &g = group_[off / kStride];
    switch (off % kStride) {
    case kAddress:
        g.address = value;
        if (g.address_writes.size() < chip_.write_log_limit())
            g.address_writes.push_back(value);
        break;
    case kTraceWrite:
        g.write_ptr = value % kTraceEntries;
        break;
    case kTraceRead:
        g.read_ptr = value % kTraceEntries;
        // Setting the pointer abandons a half-read entry, so the next data read starts with an
        // upper word, and it allows a frozen pointer one more advance.
        g.lower_next = false;
        g.moved = false;
        break;
    case kTraceData:
        g.ring[g.write_ptr] = value;
        g.write_ptr = (g.write_ptr + 1) % kTraceEntries;
        break;
    case kData:
        ++g.data_writes;
        if (g.address < kWords)
            g.code[g.address] = value;
        else
            ++g.dropped;
        // Advances for dropped words too: after a store at 0xFFFF the address is 0x10000, and
        // further data writes count as dropped until the address register is rewritten.
        ++g.address;
        break;
    default:
        break;
    }
}

} // namespace zsim
