// The installed register bus and chip-memory tap (neither on a board).
#include "zvl_access.h"

extern "C" {

const ZVL_reg_bus *zvl_reg_bus = nullptr;

void ZVL_RegBusInstall(const ZVL_reg_bus *bus) { zvl_reg_bus = bus; }

ZVL_mem_tap *zvl_mem_tap = nullptr;

void ZVL_MemTapInstall(ZVL_mem_tap *tap) { __atomic_store_n(&zvl_mem_tap, tap, __ATOMIC_RELAXED); }

}
