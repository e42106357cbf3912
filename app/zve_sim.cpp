/*
 * bridgedemo on the simulated chip.
 */
#include "zve_sim.h"

#include <memory>

#include "zsim.h"
#include "zsim_host_io.h"

namespace {
std::unique_ptr<zsim::HostIo> host_io;
}

void ZVE_SimStart()
{
    host_io.reset();
    zsim::install_and_reset();
    host_io = std::make_unique<zsim::HostIo>(zsim::Chip::instance());
}

zsim::HostIo &ZVE_SimHostIo() { return *host_io; }

void ZVE_SimStop() { host_io.reset(); }
