// The block models of the simulated chip, created once at load.
// A new model is added here with one line.
#include "zsim.h"
#include "zsim_semaphores.h"
#include "zsim_time.h"

namespace zsim {

void make_blocks(Chip &chip)
{
    chip.add_block(std::make_unique<TimeCounter>(chip));
    chip.add_block(std::make_unique<HwSemaphores>(chip));
}

} // namespace zsim
