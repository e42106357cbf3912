// libFuzzer entry: a firmware image and its program-counter table through a
// whole life cycle on the simulated chip (driver init, system init, system
// commit, release). The image keeps its framing (sections, end marker: what
// an image handed to the driver always has), while the input chooses what the
// driver reads from it: the version word, the feature bitmap, entry points,
// further sections with their addresses and words, and where the identity
// section sits. Every refusal must be a status, and the release must leave
// nothing behind.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/dps_image_builder.h"
#include "fuzz_context.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

/* Reads the input front to back; past its end every read is 0. */
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t half() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
    std::uint32_t word() { return std::uint32_t{half()} << 16 | half(); }
    bool empty() const { return at_ >= size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    zvdps::ImageBuilder b = zvdps::standin();
    b.version(in.word());
    for (unsigned i = 0; i < zvdps::kFeatureWords; ++i)
        b.bitmap_word(i, in.word());
    for (unsigned n = in.byte() % 32; n > 0 && !in.empty(); --n) {
        const unsigned id = in.byte();
        const ZV_U16 pc = in.half();
        b.entry(id, pc == zvdps::kPcEnd ? 0 : pc);
    }
    for (unsigned n = in.byte() % 4; n > 0 && !in.empty(); --n) {
        const ZV_U32 address = in.word();
        std::vector<ZV_U32> words(1 + in.byte() % 64);
        for (ZV_U32 &w : words)
            w = in.word();
        b.section(address, std::move(words));
    }
    b.identity_position(in.byte() % 6);
    if (in.byte() & 1)
        b.without_identity();

    std::vector<ZV_U8> image = b.image();
    std::vector<ZV_U16> pcs = b.pc_table();
    ZV_int_queue_table queues{};
    std::array<unsigned char, 256> iw{};

    zsim::install_and_reset();
    if (ZV_DriverInit() != ZV_OK)
        std::abort(); /* the simulated chip always starts */
    ZV_context ctx = zdrv_fuzz::context(image, pcs, queues, reinterpret_cast<ZV_iw_global *>(iw.data()));
    if (ZV_SysInit(0, &ctx) == ZV_OK)
        (void)ZV_SysCommit();
    if (ZV_DriverRelease() != ZV_OK)
        std::abort(); /* a release after any refusal succeeds */
    return 0;
}
