/*
 * "freq": the clock frequency of each of the chip's five clocked buses, read
 * from their clock synthesisers, or one bus's synthesiser reprogrammed for a
 * new frequency in whole megahertz (reference 10 MHz):
 *   frequency = (10 / (PRD + 1)) x (PFD + 1), the first division an integer one.
 *
 * Invariant: a request is checked whole before any register is touched: the
 * bus (or the divider that stands for it) names one of the five clock blocks,
 * the bus exists on the chip type, and the frequency is at least 1 with a PFD
 * that fits its 13 bits.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_freq"
#include "core/zvi_status.h"
#include "zdrv_zeltools.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"
#include "zvl_access.h"

namespace zvu {

namespace freq_reg {

/* Bus b's clock block at 0xFB00 + 0x100 b (b 0-4). */
inline constexpr uint32_t kBuses = 5;
struct PllControl : zvl::Reg<PllControl, 0xFB00, zvl::RW, kBuses, 0x100> {
    static constexpr Field changing{0, 1}; /* set while the synthesiser is reprogrammed */
};
struct PllConfig : zvl::Reg<PllConfig, 0xFB04, zvl::RW, kBuses, 0x100> {
    static constexpr Field pfd{0, 13};
    static constexpr Field prd{16, 6};
    static constexpr Field changed{22, 1};
};
struct PllDivider : zvl::Reg<PllDivider, 0xFB08, zvl::RW, kBuses, 0x100> {
    static constexpr Field half_pfd{0, 12};
};
static_assert(PllConfig::put(0xFFFFFFFFu, PllConfig::pfd(24), PllConfig::prd(1), PllConfig::changed(1)) ==
              0xFFC1E018u);

} // namespace freq_reg

/* The last PRD and PFD read or computed. */
ZV_U32 prd = 0;
ZV_U32 pfd = 0;

namespace freq_command {

const char *const bus_names[freq_reg::kBuses] = {"PARAMETER", "PACKET", "INTERNAL", "MIPS", "INTERNAL"};
constexpr ZV_U32 kPacketBus = 1;
constexpr ZV_U32 kNoValue = 0xFFFFFFFFu;
/* A frequency whose PFD can fit 13 bits: the fraction f / 10 reduces by 10
   at most. */
constexpr ZV_U32 kMaxMhz = 10 * 0x2000;

const ZVU_option_help freq_options[] = {
    {"change", "changes the bus frequency"},
};

bool no_packet_bus() { return ZVUI_GetChipType() == 8 || ZVUI_GetChipType() == 16; }

void show_status(uintptr_t base)
{
    using namespace freq_reg;
    for (ZV_U32 b = 0; b < kBuses; b++) {
        print("bus  %s\t:", bus_names[b]);
        if (b == kPacketBus && no_packet_bus())
            continue;
        const ZV_U32 w = PllConfig::read(base, b);
        prd = PllConfig::prd.get(w);
        pfd = PllConfig::pfd.get(w);
        print(" %i Mhz\n", static_cast<int>((10 / (prd + 1)) * (pfd + 1)));
    }
}

void apply(uintptr_t base, ZV_U32 b)
{
    using namespace freq_reg;
    PllControl::modify(base, b, PllControl::changing(1));
    PllDivider::modify(base, b, PllDivider::half_pfd(pfd >> 1));
    PllConfig::modify(base, b, PllConfig::pfd(pfd), PllConfig::prd(prd), PllConfig::changed(1));
    PllControl::modify(base, b, PllControl::changing(0));
}

/* PRD and PFD of f MHz: the fraction f / 10 in lowest terms (f below 3:
   PRD 9, PFD f - 1). */
void freq_dividers(ZV_U32 f, ZV_U32 *out_prd, ZV_U32 *out_pfd)
{
    if (f < 3) {
        *out_prd = 9;
        *out_pfd = f - 1;
        return;
    }
    ZV_U32 n = f, d = 10;
    for (ZV_U32 k = 2; k < n && d > 1;) {
        if (d % k == 0 && n % k == 0) {
            d /= k;
            n /= k;
            k = 2;
        } else {
            k++;
        }
    }
    *out_prd = d - 1;
    *out_pfd = n - 1;
}

} // namespace freq_command

using freq_command::freq_options;

const ZVU_cmd_record freq_cmd = {
    "freq", "freq",
    "FREQ = buses FREQuency changes\n\rchanges the bus frequency.\n\r\tfreq change <bus_no (0-4)> <new_frequency> "
    "[new divider (1-8) - optional]\n\r\tfreq status \n\r\tbus numbers:\n\r\t\tsiu1 -     0\n\r\t\tsiu2 -     1\n\r\t\t"
    "siu4d -    2\n\r\t\tmips -     3\n\r\t\tInteranl - 4\n\r",
    freq_options, 1, 0, "changes the bus frequency."};

} // namespace zvu

extern "C" ZV_status ZVU_Freq(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    using namespace zvu::freq_command;
    enum { CHANGE, STATUS, HELP, SHORT_HELP, ITEMS };
    ZVU_parse_item items[ITEMS] = {item(ZVU_ITEM_VALUES, "change", 3, ZVU_VALUE_DECIMAL), item(ZVU_ITEM_FLAG, "status"),
                                   item(ZVU_ITEM_FLAG, "-help"), item(ZVU_ITEM_FLAG, "-sh")};
    items[CHANGE].values[2].optional = 1; /* the divider */
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc))) {
        print("ERROR: Parsing Failed");
        return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
    }
    if (items[HELP].present || items[SHORT_HELP].present)
        return ZVUI_Help(&freq_cmd, items[HELP].present);
    const bool status = items[STATUS].present != 0;
    ZV_U32 bus = kNoValue, mhz = kNoValue, new_prd = 0, new_pfd = 0;
    if (!status) {
        if (!items[CHANGE].present) {
            print("ERROR: freq needs change or status");
            return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
        }
        bus = items[CHANGE].values[0].value;
        mhz = items[CHANGE].values[1].value;
        if (items[CHANGE].optional_given) {
            /* The divider stands for the block that is changed. */
            const ZV_U32 divider = items[CHANGE].values[2].value;
            if (divider >= freq_reg::kBuses) {
                print("ERROR: Invalid divider %u: there are clock blocks 0-4 only", divider);
                return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
            }
            bus = divider;
        }
        if (bus >= freq_reg::kBuses) {
            print("ERROR: Invalid bus number %u (0-4)", bus);
            return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
        }
        if (bus == kPacketBus && no_packet_bus()) {
            print("ERROR: LITEB doesn't have PACKET bus");
            return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
        }
        if (mhz == 0 || mhz > kMaxMhz) {
            print("ERROR: Invalid frequency %u Mhz", mhz);
            return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
        }
        freq_dividers(mhz, &new_prd, &new_pfd);
        if (!freq_reg::PllConfig::pfd.fits(new_pfd)) {
            print("ERROR: Invalid frequency %u Mhz", mhz);
            return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
        }
    }
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        const uintptr_t base = ZVUI_ZelvaneRegBaseGet(chip);
        if (chips > 1)
            print("Zelvane%d:\n", static_cast<int>(chip));
        if (base == 0)
            continue;
        if (status) {
            show_status(base);
        } else {
            prd = new_prd;
            pfd = new_pfd;
            apply(base, bus);
        }
    }
    return ZV_OK;
}
