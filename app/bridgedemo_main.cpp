/*
 * bridgedemo: the whole program is ZVE_Main; on the simulated chip the
 * simulated kernel and the firmware's host I/O come up first.
 */
#include "zve_app.h"
#ifdef ZVE_SIMULATED_CHIP
#include "zve_sim.h"
#endif

int main()
{
#ifdef ZVE_SIMULATED_CHIP
    ZVE_SimStart();
#endif
    return ZVE_Main();
}
