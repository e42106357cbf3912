/*
 * bridgedemo on the simulated chip.
 */
#include "zve_sim.h"

#include <cstdlib>
#include <memory>

#include "zsim.h"
#include "zsim_host_io.h"
#include "zve_app.h"

namespace {
std::unique_ptr<zsim::HostIo> host_io;

/* The virtual buses of the interworking host transmit side: the
   free-buffer-pool bus holds the priority FIFOs, the doorbell sits on
   virtual bus 2. */
constexpr ZV_U32 kFreeBufferPoolBus = 15;
constexpr ZV_U32 kDoorbellBus = 2;

/* The firmware's host transmit task learns its FIFOs at the commit, as the
   data path's loader does: the four priority FIFOs on the free-buffer bus
   and the doorbell, on the buses the system context gave those virtual
   buses. Without host transmit channels there is no HIIT control block and
   nothing to attach. */
void attach_host_transmit()
{
    ZV_U32 kind = 0, first_fifo = 0, doorbell_fifo = 0, hiit_control = 0;
    if (!host_io || ZVI_ZelkiGetIwData(0, &kind, &first_fifo, &doorbell_fifo, &hiit_control) != ZV_OK ||
        hiit_control == 0)
        return;
    const ZV_context &context = ZVE_SystemContext();
    host_io->iw_attach(context.bus_bank[kFreeBufferPoolBus].bus, first_fifo, context.bus_bank[kDoorbellBus].bus,
                       doorbell_fifo);
}
} // namespace

void ZVE_SimStart(bool reduced_board)
{
    host_io.reset();
    zsim::install_and_reset();
    if (reduced_board)
        zsim::Chip::instance().layout() = zsim::Layout::reduced_board();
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
