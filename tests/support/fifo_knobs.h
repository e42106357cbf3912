// FIFOs for the give-back walks' tests: a FIFO number no one allocated (a
// descriptor naming it goes back nowhere), and one allocated for the test
// whose puts the stand-in chip can be made to find full (a put the checks
// pass but the FIFO refuses), so a walk is interrupted where the test puts
// such a descriptor.
//
//     const ZV_U32 other = zdrv_test::spare_fifo(0, bus);   // 0: none left
//     {
//         zdrv_test::FullFifo full(bus, other);             // puts refused
//         ... the delete stops at the descriptor going to `other` ...
//     }                                                      // puts taken again
#ifndef ZDRV_TEST_FIFO_KNOBS_H
#define ZDRV_TEST_FIFO_KNOBS_H

#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zsim.h"
#include "zsim_zmm.h"

namespace zdrv_test {

/* The highest FIFO of the memory manager `zmm` that no one allocated; 0 when
   every one is taken. */
inline ZV_U32 unallocated_fifo(ZV_U32 chip, ZV_U8 zmm)
{
    for (ZV_U32 f = 15; f > 0; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(chip), zmm, f))
            return f;
    return 0;
}

/* That FIFO, allocated empty with room for 64 elements; 0 when none is left
   or the allocation is refused. */
inline ZV_U32 spare_fifo(ZV_U32 chip, ZV_U8 zmm)
{
    const ZV_U32 f = unallocated_fifo(chip, zmm);
    return f != 0 && ZVI_ZmmFifoAllocate(chip, zmm, f, 0, 0, 0, 64, 7, 0) == ZV_OK ? f : 0;
}

/* While it lives, every put to FIFO f of the memory manager finds it full. */
class FullFifo {
public:
    FullFifo(ZV_U8 zmm, ZV_U32 f) : zmm_(zmm), f_(f) { zsim::Chip::instance().block<zsim::Zmm>().force_full(zmm_, f_, true); }
    ~FullFifo() { zsim::Chip::instance().block<zsim::Zmm>().force_full(zmm_, f_, false); }
    FullFifo(const FullFifo &) = delete;
    FullFifo &operator=(const FullFifo &) = delete;

private:
    ZV_U8 zmm_;
    ZV_U32 f_;
};

} // namespace zdrv_test

#endif
