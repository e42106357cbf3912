// The IMA engine model (see zsim_ima.h).
#include "zsim_ima.h"

#include "zsim_ta.h"
#include "zvl_access.h"

namespace zsim {

namespace {
// Each tick polls the doorbell words in chip memory and marks the pending commands of the flagged
// groups as done, counting them in executed_. Both table addresses are looked up again from the
// thread arbiter's registers every time, so nothing is cached across a reset or a new base. The
// tick does nothing while stalled, while either base reads as unset, or while either address lies
// on no present bus.
constexpr std::uint32_t kBusCodeMask = 7u;
constexpr std::uint32_t kUnsetMask = 0xF000000Fu, kUnset = 0xF0000005u; /* a base register never written */
constexpr unsigned kGroups = 168;
} // namespace

ImaEngine::ImaEngine(Chip &chip) : Block(chip, "ima engine", REGISTERS, 0, 0) {}

void ImaEngine::reset()
{
    stalled_ = false;
    executed_ = 0;
}

int ImaEngine::bus_of(std::uint32_t address) const
{
    const Layout &l = chip_.layout();
    for (unsigned bus = PARAMETER; bus <= HOST; bus++) {
        // Subtracting the start, once the address is known not to be below it, avoids the overflow
        // that start + size could cause near the top of the address space.
        const BusLayout &b = l.bus[bus];
        if (b.present && address >= b.start && address - b.start < b.size)
            return static_cast<int>(bus);
    }
    return -1;
}

std::uint32_t ImaEngine::table(unsigned reg) const
{
    const std::uint32_t v = chip_.block<ThreadArbiter>().base_reg(reg);
    // The unset test ignores the middle bits, so 0xF0E30005 also yields 0, while 0x20000003 loses
    // its bus code and yields 0x20000000.
    return (v & kUnsetMask) == kUnset ? 0 : v & ~kBusCodeMask;
}

void ImaEngine::tick(std::uint64_t)
{
    if (stalled_)
        return;
    const std::uint32_t common = table(kCommonBase), global = table(kGlobalBase);
    if (!common || !global)
        return;
    const int gbus = bus_of(global), cbus = bus_of(common);
    if (gbus < 0 || cbus < 0)
        return;
    for (unsigned w = 0; w < (kGroups + 31) / 32; w++) {
        std::uint8_t *door = chip_.memory(static_cast<unsigned>(gbus), global + kDoorbell + 4 * w);
        if (!door)
            return;
        const std::uint32_t bits = zvl_be_load32(reinterpret_cast<std::uintptr_t>(door));
        for (unsigned b = 0; b < 32; b++) {
            // Group 0 is the most significant bit of the first word. Group 33, for example, is
            // mask 0x40000000 of word 1, and its block starts 36872 + 33 * 4096 = 172040 bytes
            // into the common area.
            if (!(bits & (0x80000000u >> b)))
                continue;
            const std::uint32_t block = common + kBlocks + (32 * w + b) * kBlockBytes;
            for (unsigned i = 0; i < 32; i++) {
                std::uint8_t *slot = chip_.memory(static_cast<unsigned>(cbus), block + kQueue + 12 * i);
                if (!slot)
                    break;
                const auto at = reinterpret_cast<std::uintptr_t>(slot);
                const std::uint32_t cmd = zvl_be_load32(at);
                if (cmd & 0x80000000u) {
                    // Only bit 31 is dropped, so the rest of the command word stays readable after
                    // completion.
                    zvl_be_store32(at, cmd & 0x7FFFFFFFu);
                    executed_++;
                }
            }
        }
        zvl_be_store32(reinterpret_cast<std::uintptr_t>(door), 0);
    }
}

} // namespace zsim
