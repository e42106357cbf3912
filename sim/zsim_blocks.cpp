// The block models of the simulated chip, created once at load.
// A new model is added here with one line.
#include "zsim.h"
#include "zsim_atm.h"
#include "zsim_board_chipselect.h"
#include "zsim_brg.h"
#include "zsim_bus_clocks.h"
#include "zsim_clock_rec.h"
#include "zsim_clock_rec_fw.h"
#include "zsim_global_ts.h"
#include "zsim_mdio.h"
#include "zsim_hc.h"
#include "zsim_ima.h"
#include "zsim_pdcp.h"
#include "zsim_board_fpga.h"
#include "zsim_board_pinmux.h"
#include "zsim_board_serdes.h"
#include "zsim_cfu.h"
#include "zsim_enet_mailbox.h"
#include "zsim_code_memory.h"
#include "zsim_event_queues.h"
#include "zsim_fmu.h"
#include "zsim_hw_device.h"
#include "zsim_identity.h"
#include "zsim_pce_monitor.h"
#include "zsim_policer.h"
#include "zsim_psu.h"
#include "zsim_semaphores.h"
#include "zsim_serial.h"
#include "zsim_ta.h"
#include "zsim_tdi.h"
#include "zsim_tgu.h"
#include "zsim_uart.h"
#include "zsim_upi.h"
#include "zsim_utilisation.h"
#include "zsim_time.h"
#include "zsim_zmm.h"
#include "zsim_xgi.h"
#include "zsim_zelwire.h"

namespace zsim {

void make_blocks(Chip &chip)
{
    chip.add_block(std::make_unique<TimeCounter>(chip));
    chip.add_block(std::make_unique<ChipSelect>(chip));
    chip.add_block(std::make_unique<BoardFpga>(chip));
    chip.add_block(std::make_unique<PinMux>(chip));
    chip.add_block(std::make_unique<Serdes>(chip));
    chip.add_block(std::make_unique<HwSemaphores>(chip));
    chip.add_block(std::make_unique<Identity>(chip));
    chip.add_block(std::make_unique<CodeMemory>(chip));
    chip.add_block(std::make_unique<Zmm>(chip));
    chip.add_block(std::make_unique<EventQueues>(chip));
    chip.add_block(std::make_unique<ThreadArbiter>(chip));
    chip.add_block(std::make_unique<Tgu>(chip));
    chip.add_block(std::make_unique<Psu>(chip)); /* serves its commands on the TGU's engine */
    chip.add_block(std::make_unique<Cfu>(chip));
    chip.add_block(std::make_unique<HostBusMonitors>(chip));
    chip.add_block(std::make_unique<HostBusStatus>(chip));
    chip.add_block(std::make_unique<Policers>(chip));
    chip.add_block(std::make_unique<Fmu>(chip));
    chip.add_block(std::make_unique<Brgs>(chip));
    chip.add_block(std::make_unique<Upi>(chip));
    chip.add_block(std::make_unique<Tdi>(chip));
    chip.add_block(std::make_unique<GlobalTimeStamp>(chip));
    chip.add_block(std::make_unique<ClockRecDcos>(chip));
    chip.add_block(std::make_unique<HostMdio>(chip));
    chip.add_block(std::make_unique<Zelwire>(chip));
    chip.add_block(std::make_unique<Xgi>(chip));
    chip.add_block(std::make_unique<EnetMailbox>(chip)); /* serves its commands on the TGU's engine */
    chip.add_block(std::make_unique<HeaderCompression>(chip)); /* serves its commands on the TGU's engine */
    chip.add_block(std::make_unique<SerialChannels>(chip)); /* serves its commands on the TGU's engine */
    chip.add_block(std::make_unique<AtmFirmware>(chip)); /* serves its commands on the TGU's engine */
    chip.add_block(std::make_unique<Pdcp>(chip)); /* serves its commands on the TGU's engine */
    chip.add_block(std::make_unique<ClockRecFirmware>(chip)); /* serves its commands on the TGU's engine */
    chip.add_block(std::make_unique<ImaEngine>(chip)); /* serves the IMA command queues in chip memory */
    chip.add_block(std::make_unique<Uart>(chip));
    chip.add_block(std::make_unique<UtilisationMonitors>(chip));
    chip.add_block(std::make_unique<PceMonitor>(chip));
    chip.add_block(std::make_unique<BusClocks>(chip));
}

} // namespace zsim
