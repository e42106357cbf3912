/*
 * bridgedemo on the simulated chip.
 */
#include "zve_sim.h"

#include <cstdlib>
#include <memory>

#include "core/host_io/zvi_host_send.h"
#include "core/memory/zvi_memory.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "zsim.h"
#include "zsim_host_io.h"
#include "zve_app.h"

namespace {
std::unique_ptr<zsim::HostIo> host_io;

/* The firmware's host transmit task learns its FIFOs at the commit: the
   four priority FIFOs on the free-buffer bus and the doorbell. */
void attach_host_transmit()
{
    const ZVI_iw_tx_channels *t = ZVI_RegistryIwTxChannelsGet(0);
    if (!host_io || t == nullptr || t->count == 0)
        return;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    host_io->iw_attach(ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP), t->first_fifo,
                       ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_DOORBELL), t->fifo);
}
} // namespace

void ZVE_SimStart()
{
    host_io.reset();
    zsim::install_and_reset();
    host_io = std::make_unique<zsim::HostIo>(zsim::Chip::instance());
    ZVE_commit_hook = attach_host_transmit;
    /* The model detaches from the chip before the chip goes, whichever way
       the program ends (the chip was made before this registration). */
    static bool registered = false;
    if (!registered)
        registered = std::atexit(ZVE_SimStop) == 0;
}

zsim::HostIo &ZVE_SimHostIo() { return *host_io; }

void ZVE_SimStop()
{
    ZVE_commit_hook = nullptr;
    host_io.reset();
}
