// The installed register bus (none on a board).
#include "zvl_access.h"

extern "C" {

const ZVL_reg_bus *zvl_reg_bus = nullptr;

void ZVL_RegBusInstall(const ZVL_reg_bus *bus) { zvl_reg_bus = bus; }

}
