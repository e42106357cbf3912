// libFuzzer entry: clock-recovery and pseudowire event entries as the event
// queues hand them to the event service. One committed chip (no CESoP, no
// iTDM) is brought up once with a callback under every event type; each
// input is a run of entries (two words and the path they came on), each
// given the class of clock recovery (56), CESoP (52) or iTDM (29) or kept as
// it is. Whatever the words, the service returns; a CESoP or iTDM entry on a
// chip without them reaches at most the status callback, with no tag; and
// a clock-recovery entry reaches the clock-recovery callback
// exactly as the chip without CESoP has it: first with no interface (-1),
// then with the interface of word 1's upper half when bit 15 of word 0 is
// set, else again with none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/events/zvi_event_dispatch.h"
#include "firmware/dps_image_builder.h"
#include "fuzz_driver_up.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

constexpr ZV_U32 kClockRecType = 21;
constexpr ZV_U32 kNoInterface = 0xFFFFFFFFu;

struct Call {
    ZV_U32 type, who, event, data;
};
std::vector<Call> calls;

template <ZV_U32 Type>
void heard(ZV_U32 who, ZV_U32 event, ZV_U32 data)
{
    calls.push_back(Call{Type, who, event, data});
}

template <ZV_U32... Types>
void register_all(std::integer_sequence<ZV_U32, Types...>)
{
    (((Types == ZV_DEBUG_CALLBACK_ERROR)
          ? void()
          : void(ZV_ControlRegister(Types, reinterpret_cast<ZV_callback>(&heard<Types>)))),
     ...);
}

struct Chip : zdrv_fuzz::DriverUp {
    bool ok = false;

    Chip()
    {
        if (!start())
            return;
        ZV_context ctx = context();
        if (ZV_SysInit(0, &ctx) != ZV_OK || ZV_SysCommit() != ZV_OK)
            return;
        register_all(std::make_integer_sequence<ZV_U32, 31>{});
        ok = ZVI_EventCallbackGet(kClockRecType) != nullptr;
    }
};

Chip &chip()
{
    static Chip c;
    return c;
}

using zdrv_fuzz::Input;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!chip().ok)
        std::abort(); /* the simulated chip always comes up */
    Input in{data, size};
    for (int e = 0; e < 16 && in.at < size; e++) {
        const ZV_U8 pick = in.byte();
        ZV_U32 word0 = in.word();
        const ZV_U32 word1 = in.word();
        static constexpr ZV_U32 kClasses[] = {56, 52, 29};
        if (pick % 4 < 3)
            word0 = (word0 & ~0x3F000000u) | kClasses[pick % 4] << 24;
        const ZV_U32 source = (pick >> 2) % 4;
        calls.clear();
        (void)ZVI_IntDispatchEvent(0, word0, word1, source);
        const ZV_U32 cls = (word0 >> 24) & 0x3F;
        if (cls == 52 || cls == 29) {
            /* Neither CESoP nor iTDM is initialised: at most the path's status callback, with no tag. */
            if (calls.size() > 1 || (calls.size() == 1 && (calls[0].who != kNoInterface || calls[0].event != word0 ||
                                                           calls[0].data != word1)))
                std::abort();
            continue;
        }
        if (cls != 56)
            continue;
        /* The chip has no CESoP: the clock-recovery callback hears "no interface" first. */
        if (calls.size() != 2 || calls[0].type != kClockRecType || calls[1].type != kClockRecType)
            std::abort();
        if (calls[0].who != kNoInterface || calls[0].event != word0)
            std::abort();
        const ZV_U32 interface = (word0 & 0x8000u) ? word1 >> 16 : kNoInterface;
        if (calls[1].who != interface || calls[1].event != word0 || calls[1].data != 0)
            std::abort();
    }
    return 0;
}
