/*
 * The register accessors (see zvu_access.h): the register path for the
 * register and board windows, the big-endian memory path for the rest.
 */
#include "zeltools/zelvane3/zvu_access.h"

#include "zeltools/zelvane3/zvu_mmap.h"
#include "zvl_access.h"

namespace {

// Each accessor makes its own choice through this test, once per access. An address outside the
// register windows counts as chip memory and is loaded or stored big-endian, so an unmapped
// address is not caught here; the caller must have checked it.
bool in_register_window(uintptr_t address) { return zvu::is_register_address(address); }

} // namespace

extern "C" {

// The zero returned here and by the other writes only fits the status type; it does not prove that
// the store took effect.
ZV_status ZVUI_WriteWord(uintptr_t address, ZV_U32 value)
{
    if (in_register_window(address))
        ZVL_RegWrite32(address, value);
    else
        zvl_be_store32(address, value);
    return 0;
}

ZV_status ZVUI_WriteShort(uintptr_t address, ZV_U32 value)
{
    // The cast drops the upper half on both paths: 0x12345678 stores 0x5678.
    if (in_register_window(address))
        ZVL_RegWrite16(address, static_cast<ZV_U16>(value));
    else
        zvl_be_store16(address, static_cast<ZV_U16>(value));
    return 0;
}

ZV_status ZVUI_WriteByte(uintptr_t address, ZV_U32 value)
{
    if (in_register_window(address))
        ZVL_RegWrite8(address, static_cast<ZV_U8>(value));
    else
        zvl_be_store8(address, static_cast<ZV_U8>(value));
    return 0;
}

ZV_U32 ZVUI_GetWord(uintptr_t address) { return in_register_window(address) ? ZVL_RegRead32(address) : zvl_be_load32(address); }

ZV_U16 ZVUI_GetShort(uintptr_t address) { return in_register_window(address) ? ZVL_RegRead16(address) : zvl_be_load16(address); }

ZV_U8 ZVUI_GetByte(uintptr_t address) { return in_register_window(address) ? ZVL_RegRead8(address) : zvl_be_load8(address); }

// No translation happens: the result is still a chip bus address and needs a host address before
// it can be read through.
ZV_U32 ZVUI_GetPointerWord(uintptr_t address) { return ZVUI_GetWord(address); }

ZV_status ZVUI_ReadWord(uintptr_t address, ZV_U32 *value)
{
    *value = ZVUI_GetWord(address);
    return 0;
}

ZV_status ZVUI_ReadShort(uintptr_t address, ZV_U32 *value)
{
    *value = ZVUI_GetShort(address);
    return 0;
}

ZV_status ZVUI_ReadByte(uintptr_t address, ZV_U32 *value)
{
    *value = ZVUI_GetByte(address);
    return 0;
}

} // extern "C"
