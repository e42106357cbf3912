// The simulated chip's one call for programs outside this project.
#include "zsim_api.h"

#include "zsim.h"

void zsim_start(void) { zsim::install_and_reset(); }
