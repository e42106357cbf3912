/*
 * bridgedemo on the simulated chip: the simulated kernel and the firmware's
 * host I/O for the program (and for tests that run the road in process).
 */
#ifndef ZVE_SIM_H
#define ZVE_SIM_H

namespace zsim {
class HostIo;
}

/* Installs the simulated kernel over a fresh chip and starts the firmware's
   host I/O model; the road's host channels attach to it as they are made.
   reduced_board: the reduced variant's board (no packet bus). */
void ZVE_SimStart(bool reduced_board = false);
/* The firmware's host I/O model (valid after ZVE_SimStart). */
zsim::HostIo &ZVE_SimHostIo();
/* Drops the model (before the chip is reset again). */
void ZVE_SimStop();

#endif
