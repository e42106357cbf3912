// The start every fuzz target that runs the driver on the simulated chip
// shares: a reset chip, the stand-in firmware image, the driver initialised
// with its error callback kept quiet (refusals are normal answers there),
// and the system context of fuzz_context.h for the target to adjust.
#ifndef FUZZ_DRIVER_UP_H
#define FUZZ_DRIVER_UP_H

#include <cstddef>
#include <vector>

#include "firmware/dps_image_builder.h"
#include "fuzz_context.h"
#include "zdrv.h"
#include "zsim.h"

namespace zdrv_fuzz {

/* The input as a stream of bytes and big-endian words, 0 once it runs out. */
struct Input {
    const ZV_U8 *data;
    std::size_t size, at = 0;
    ZV_U8 byte() { return at < size ? data[at++] : 0; }
    ZV_U32 word()
    {
        ZV_U32 w = 0;
        for (int i = 0; i < 4; i++)
            w = w << 8 | byte();
        return w;
    }
    std::size_t left() const { return size - at; }
};

inline ZV_U32 quiet(const char *, const char *, ZV_U32, ZV_U32) { return 0; }

struct DriverUp {
    std::vector<ZV_U8> image;
    std::vector<ZV_U16> pcs;
    ZV_int_queue_table queues{};

    /* false when the driver refuses its init */
    bool start()
    {
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0);
        const zvdps::ImageBuilder b = zvdps::standin();
        image = b.image();
        pcs = b.pc_table();
        if (ZV_DriverInit() != ZV_OK)
            return false;
        const ZV_error_callback silent = quiet;
        (void)ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, reinterpret_cast<ZV_callback>(silent));
        return true;
    }
    ZV_context context(ZV_iw_global *iw = nullptr) { return zdrv_fuzz::context(image, pcs, queues, iw); }
};

} // namespace zdrv_fuzz

#endif
