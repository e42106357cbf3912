/*
 * bridgedemo and bridgedemo-lite: the whole program is ZVE_Main; on the
 * simulated chip the simulated kernel and the firmware's host I/O come up
 * first, on the reduced variant's board for bridgedemo-lite.
 */
#include "zve_app.h"
#ifdef ZVE_SIMULATED_CHIP
#include "zve_sim.h"
#endif

int main()
{
#ifdef ZVE_SIMULATED_CHIP
#ifdef ZVE_REDUCED_BOARD
    ZVE_SimStart(true);
#else
    ZVE_SimStart();
#endif
#endif
    return ZVE_Main();
}
