/*
 * Serial arbiter core: the SA record of a chip, serial numbers and hardware
 * ids, engine-group TRS masks and limit words, init, commit and decommit, and
 * the public entry get/set. Numbering and life cycle: zvi_hw_sa.h.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_sa"
#include "core/zvi_status.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/zvi_capability.h"
#include "core/zvi_display.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zdrv_sa.h"
#include "zvl_access.h"

namespace {

/* ---- the chip's SA record ------------------------------------------------------ */

/* The record, or raised at the caller's site: ZV_ERR_ZELVANE for the chip,
   ZV_ERR_ZDRV before the record is built. */
ZV_status sa_get(const zvi::Site &site, ZV_U32 chip, ZVI_sa_registry **out)
{
    const auto c = zvi::chip_context(site, chip);
    if (!c)
        return c.status();
    ZVI_sa_registry *record = c->find<zvi::slot::Sa>();
    if (record == nullptr)
        return zvi::raise(site, ZV_ERR_ZDRV);
    *out = record;
    return ZV_OK;
}

// Accepts NULL, so a release without a record is harmless. The AA and CFU parts and whatever else
// the record owns go first, because their pointers are read from the record; the record itself is
// freed last.
void sa_free(ZVI_sa_registry *record)
{
    if (record == nullptr)
        return;
    ZVI_AaRelease(record->aa);
    ZVI_CfuRelease(record->cfu);
    ZVI_SaOwnedRelease(record);
    std::free(record);
}

/* ---- limit words ------------------------------------------------------------------ */

/* Weight k of each word of ZVI_trs_allocation; 0 for words that are not limits
   (0-1 default mask, 12 and 27 unused, 53-56 entry-point masks). */
constexpr std::array<ZV_U8, ZVI_TRS_ALLOCATION_WORDS> kWeight = {
    0,  0,                                           /* 0-1 */
    6,  12, 6,  16, 16, 6,  4,  24, 16, 8,           /* 2-11 */
    0,  2,  20, 20, 3,  9,  24, 4,  8,  4,  4,  11,  /* 12-23 */
    1,  1,  8,  0,  4,  8,  1,  10, 19, 18, 8,  8,   /* 24-35 */
    11, 8,  1,  4,  8,  8,  2,  4,  2,  1,  8,  6,   /* 36-47 */
    4,  1,  1,  4,  4,                               /* 48-52 */
    0,  0,  0,  0,                                   /* 53-56 */
    4,  24, 24, 24,                                  /* 57-60 */
};

/* ---- serials ----------------------------------------------------------------------- */

constexpr ZV_U8 kNoPort = 255;

/* API port index of each serial number. Receive and transmit serial of a port
   give the port; serials of no port (TGUs, the commit serial) give 255. */
constexpr std::array<ZV_U8, ZVI_SA_SERIALS> port_index_table()
{
    std::array<ZV_U8, ZVI_SA_SERIALS> t{};
    // Start with no port everywhere, so that a serial outside the ranges below keeps 255 and
    // ZVI_ApiPortIndex refuses it.
    for (ZV_U8 &p : t)
        p = kNoPort;
    // Receive and transmit serials are neighbours, so the integer division folds both onto one
    // port: serials 6 and 7 both give 3.
    for (ZV_U32 s = 0; s < ZVI_SERIAL_ENET_FIRST; s++)
        t[s] = ZV_U8(s / 2);                  /* UPI 0-3 */
    for (ZV_U32 s = ZVI_SERIAL_ENET_FIRST; s < ZVI_SERIAL_TDI_FIRST; s++)
        t[s] = ZV_U8((s + 32) / 2);           /* Ethernet 20-35, XGI 36-37 */
    // Inverse of the 2p + 36 and 2p + 37 of ZVI_SaSerialGet: serials 44 and 45 both give (s - 36)
    // / 2 = 4.
    for (ZV_U32 s = ZVI_SERIAL_TDI_FIRST; s <= ZVI_SERIAL_TDI_LAST; s++)
        t[s] = ZV_U8((s - 36) / 2);           /* TDI 4-19 */
    // One serial per port here, so there is no halving: serial 113 gives 113 - 78 = 35.
    for (ZV_U32 s = ZVI_SERIAL_ENET_RX2_FIRST; s < ZVI_SERIAL_SCHEDULER_TX; s++)
        t[s] = ZV_U8(s - 78);                 /* second receive of 20-37 */
    t[ZVI_SERIAL_SCHEDULER_TX] = 41;
    // ZVI_SaSerialGet gives this serial for ports 39 and 41 alike, but the way back can name only
    // one port, and that is 39.
    t[ZVI_SERIAL_LAG_TX] = 39;
    t[ZVI_SERIAL_EFM_TX] = 40;
    for (ZV_U32 s = ZVI_SERIAL_INTSW_TX_FIRST; s <= ZVI_SERIAL_LAST; s++)
        t[s] = ZV_U8(s - 99);                 /* internal-switch transmit of 20-37 */
    return t;
}
constexpr std::array<ZV_U8, ZVI_SA_SERIALS> ZVI_PortIndexLookup = port_index_table();
// Compile-time samples of the ranges: (8 + 32) / 2 = 20, (43 + 32) / 2 = 37 and (75 - 36) / 2 =
// 19, the last two rounded down. A change to a serial constant that shifts one of these samples
// stops the build.
static_assert(ZVI_PortIndexLookup[8] == 20 && ZVI_PortIndexLookup[43] == 37 && ZVI_PortIndexLookup[75] == 19);
static_assert(ZVI_PortIndexLookup[113] == 35 && ZVI_PortIndexLookup[136] == 37);

// TDI serials translate to hardware ids by a fixed offset instead of through the record's profile
// map, hence the separate test.
bool is_tdi_serial(ZV_U32 serial) { return serial >= ZVI_SERIAL_TDI_FIRST && serial <= ZVI_SERIAL_TDI_LAST; }

/* ---- display ----------------------------------------------------------------------- */

/* One line as the display printers indent it, with the text as given. */
__attribute__((format(printf, 2, 3))) void display_line(ZV_U32 level, const char *format, ...)
{
    char text[ZVI_DUMP_LINE_SIZE];
    // The modulo bounds the indent: level 1 gives 5 columns and level 63 gives 253, after which it
    // starts again at 1.
    const int indent = int(4 * (level % 64) + 1);
    int n = std::snprintf(text, sizeof text, "%*s", indent, "");
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have had, so after truncation n can exceed
    // the buffer; the test below relies on that.
    n += std::vsnprintf(text + n, sizeof text - ZV_U32(n), format, args);
    va_end(args);
    // The newline needs one byte besides the terminator. A line that fills or overflows the buffer
    // is printed cut off and without a newline.
    if (ZV_U32(n) + 1 < sizeof text)
        std::strcat(text, "\n");
    ZVI_DumpString(text);
}

} // namespace

extern "C" {

/* ---- TRS allocation record ------------------------------------------------------------ */

void ZVI_TrsAllocationMasksGet(const ZVI_trs_allocation *record, ZV_U32 first, ZV_U16 masks[4])
{
    // Four 16-bit masks fill two consecutive words, so first + 1 must still lie inside the record;
    // nothing here checks it.
    std::memcpy(masks, &record->word[first], 4 * sizeof(ZV_U16));
}

void ZVI_TrsAllocationMasksSet(ZVI_trs_allocation *record, ZV_U32 first, const ZV_U16 masks[4])
{
    std::memcpy(&record->word[first], masks, 4 * sizeof(ZV_U16));
}

// An index past the table answers 0, the same as a word that is not a limit.
ZV_U32 ZVI_TrsLimitWeight(ZV_U32 word) { return word < kWeight.size() ? kWeight[word] : 0; }

/* ---- engine groups --------------------------------------------------------------------- */

ZV_U32 ZVI_ZelhiveTrsMask(ZV_U32 group)
{
    // Only the low byte of the group counts. Groups 0 and 2 own the lower half of their mask word,
    // groups 1 and 3 the upper half; another group owns no TRS and gets 0.
    switch (group & 0xFF) {
    case 0:
    case 2:
        return 0x0000FFFFu;
    case 1:
    case 3:
        return 0xFFFF0000u;
    default:
        return 0;
    }
}

// A failed capability read returns at once and leaves both outputs unwritten.
ZV_status ZVI_TrsAllMaskGet(ZV_U32 chip, ZV_U32 *low, ZV_U32 *high)
{
    bool present[ZVI_SA_GROUPS] = {};
    for (ZV_U32 k = 0; k < ZVI_SA_ENGINES; k++) {
        ZV_U32 v = 0;
        if (ZV_status s = ZVI_CapabilityReadIndexed(chip, ZVI_CAP_ZELCORE_AVAILABLE, k, &v); ZV_ERROR_P(s))
            return s;
        // Three consecutive engines form a group, and one available engine is enough to give the
        // group its 16 TRS bits. With engine 4 alone, group 1 is present: low becomes 0xFFFF0000
        // and high 0.
        present[k / 3] = present[k / 3] || v != 0;
    }
    *low = (present[0] ? 0x0000FFFFu : 0) | (present[1] ? 0xFFFF0000u : 0);
    *high = (present[2] ? 0x0000FFFFu : 0) | (present[3] ? 0xFFFF0000u : 0);
    return ZV_OK;
}

ZV_U32 ZVI_ZelcoreNumGet(ZV_U32 chip)
{
    ZV_U32 n = 0;
    for (ZV_U32 k = 0; k < ZVI_SA_ENGINES; k++) {
        ZV_U32 v = 0;
        // A failed read counts as an absent engine here, whereas ZVI_TrsAllMaskGet reports it. A
        // result of 0 can therefore mean no engines or no readable capability.
        if (!ZV_ERROR_P(ZVI_CapabilityReadIndexed(chip, ZVI_CAP_ZELCORE_AVAILABLE, k, &v)) && v != 0)
            n++;
    }
    return n;
}

ZV_status ZVI_GroupMaskToTrsMask(ZV_U32 chip, ZV_U32 words[2], const ZV_U16 m[4])
{
    // The word order is reversed against the mask order: words[0] holds groups 3 and 2, words[1]
    // groups 1 and 0. Masks {0xFFFF, 0, 1, 0} give words[0] = 0x00000001 and words[1] =
    // 0x0000FFFF.
    words[0] = ZV_U32(m[3]) << 16 | m[2];
    words[1] = ZV_U32(m[1]) << 16 | m[0];
    ZV_U32 low = 0, high = 0;
    if (ZV_status s = ZVI_TrsAllMaskGet(chip, &low, &high); ZV_ERROR_P(s))
        return s;
    // A bit outside the groups present on this chip refuses the whole set. The words are already
    // filled by then, so a caller must go by the status and not by their content.
    if ((words[1] & ~low) != 0 || (words[0] & ~high) != 0)
        return ZVI_ERROR(ZV_ERR_TRS_SET_NOT_VALID_IN_CHIP_FAMILY);
    return ZV_OK;
}

// Fills the chip's TRS allocation record from the engines present: the default mask covers every
// present group, and each limit is scaled by the engine count. The masks and the count are
// obtained before the record is touched, so a failure up to there leaves it as it was.
ZV_status ZVI_SetTrsStl(ZV_U32 chip)
{
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    ZVI_trs_allocation *record = c->find<zvi::slot::TrsAllocation>();
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 low = 0, high = 0;
    if (ZV_status s = ZVI_TrsAllMaskGet(chip, &low, &high); ZV_ERROR_P(s))
        return s;
    /* Every limit is (n * k + 11) / 12 - 1: without an engine it would wrap. */
    const ZV_U32 n = ZVI_ZelcoreNumGet(chip);
    if (n == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);

    // High word first, the same order that ZVI_GroupMaskToTrsMask produces.
    const ZV_U32 words[2] = {high, low};
    ZV_U16 masks[ZVI_SA_GROUPS];
    ZVI_AaTrsMaskFill(masks, words);
    ZVI_TrsAllocationMasksSet(record, ZVI_TRS_WORD_DEFAULT_MASK, masks);
    // Words 0 and 1 hold the default mask just written, so the limits start at word 2.
    for (ZV_U32 w = 2; w < ZVI_TRS_ALLOCATION_WORDS; w++) {
        if (w >= ZVI_TRS_WORD_EP93_MASK && w < ZVI_TRS_WORD_EP105_MASK + 2)
            continue; /* entry-point masks: kept by the profile installs */
        const ZV_U32 k = kWeight[w];
        // The share n * k / 12 is rounded up and stored minus one. With 10 engines and weight 8,
        // (80 + 11) / 12 = 7 is stored as 6; with 1 engine and weight 1 the result is 0, so a
        // weighted word does not fall below zero. Unweighted words are cleared.
        record->word[w] = k ? (n * k + 11) / 12 - 1 : 0;
    }
    return ZV_OK;
}

/* ---- serials ---------------------------------------------------------------------------- */

ZV_status ZVI_SaSerialGet(ZV_U32 port, ZV_U32 *rx_serial, ZV_U32 *tx_serial, ZV_U32 *rx_agent_type,
                          ZV_U32 *tx_agent_type)
{
    // Only the low 16 bits of the port are used.
    const ZV_U32 p = port & 0xFFFF;
    ZV_U32 rx = 0, tx = 0, rx_type = 0, tx_type = ZVI_AA_TYPE_CFU_TX;
    bool has_rx = true;
    // The port ranges do not follow the serial order: ports 0-3 take serials 0-7, ports 4-19 take
    // 44-75 and ports 20-37 take 8-43. Port 20, for example, gets 2 * 20 - 32 = 8 for receive and
    // 9 for transmit.
    if (p <= 3) {
        rx = 2 * p;
        tx = 2 * p + 1;
    } else if (p <= 19) {
        rx = 2 * p + 36;
        tx = 2 * p + 37;
        rx_type = tx_type = ZVI_AA_TYPE_TDI;
    } else if (p <= 37) {
        rx = 2 * p - 32;
        tx = 2 * p - 31;
    } else if (p == 39 || p == 41) {
        // Ports 39 and 41 share one transmit serial and have no receive side.
        tx = ZVI_SERIAL_LAG_TX;
        has_rx = false;
    } else if (p == 40) {
        tx = ZVI_SERIAL_EFM_TX;
        has_rx = false;
    } else {
        // Port 38 and ports above 41 end here, before an output is written.
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    }
    // Each output pointer is optional. For a port without a receive side the two receive outputs
    // stay untouched, so a caller that reads them must preset them.
    if (has_rx && rx_serial)
        *rx_serial = rx;
    if (has_rx && rx_agent_type)
        *rx_agent_type = rx_type;
    if (tx_serial)
        *tx_serial = tx;
    if (tx_agent_type)
        *tx_agent_type = tx_type;
    return ZV_OK;
}

ZV_status ZVI_HwSerialId(ZV_U32 chip, ZV_U32 serial, ZV_U32 *hw_id)
{
    // Handled before the record is fetched, so a TDI serial converts even when the chip has no SA
    // record.
    if (is_tdi_serial(serial)) {
        *hw_id = serial + ZVI_SA_TDI_ID_OFFSET;
        return ZV_OK;
    }
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = sa_get(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    // The bound must be tested before serial_profile is indexed below.
    if (serial >= ZVI_SA_SERIALS)
        return ZVI_ERROR(ZV_ERR_INVALID_SERIAL_INDEX);
    *hw_id = record->serial_profile[serial];
    // No profile is mapped to this serial. The output already holds ZVI_SA_NONE at this point, so
    // only the status tells success.
    if (*hw_id == ZVI_SA_NONE)
        return ZVI_ERROR(ZV_ERR_INVALID_SERIAL_INDEX);
    return ZV_OK;
}

// A profile without a serial is not an error here: the call succeeds with the none value, and the
// caller has to test for it as ZVI_HwSerialIndex does.
ZV_status ZVI_RegistrySerialIndexGet(ZV_U32 chip, ZV_U32 hw_id, ZV_U32 *serial)
{
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = sa_get(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    if (hw_id >= ZVI_SA_PROFILES)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *serial = ZVI_HwSaProfilesMapEntryGet(record, hw_id);
    return ZV_OK;
}

// The reverse of ZVI_HwSerialId: ids below ZVI_SA_PROFILES are looked up in the record, the ids
// from there up to ZVI_SA_HW_IDS are TDI ids and only lose the offset.
ZV_status ZVI_HwSerialIndex(ZV_U32 chip, ZV_U32 hw_id, ZV_U32 *serial)
{
    if (hw_id >= ZVI_SA_HW_IDS)
        return ZVI_ERROR(ZV_ERR_INVALID_SERIAL_ID);
    if (hw_id >= ZVI_SA_PROFILES) {
        *serial = hw_id - ZVI_SA_TDI_ID_OFFSET;
        return ZV_OK;
    }
    // The lookup goes into a local, so that the caller's serial is written only once it is known
    // to be real.
    ZV_U32 s = ZVI_SA_NONE;
    if (ZV_status st = ZVI_RegistrySerialIndexGet(chip, hw_id, &s); ZV_ERROR_P(st))
        return st;
    if (s == ZVI_SA_NONE)
        return ZVI_ERROR(ZV_ERR_INVALID_SERIAL_ID);
    *serial = s;
    return ZV_OK;
}

ZV_status ZVI_ApiPortIndex(ZV_U32 chip, ZV_U32 hw_id, ZV_U32 *port)
{
    ZV_U32 serial = 0;
    if (ZV_status s = ZVI_HwSerialIndex(chip, hw_id, &serial); ZV_ERROR_P(s))
        return s;
    // Serials come back from either the map or the offset arithmetic, so the index is bounded
    // before the table is read. A serial that belongs to no port is refused and the output left
    // alone.
    const ZV_U8 p = serial < ZVI_SA_SERIALS ? ZVI_PortIndexLookup[serial] : kNoPort;
    if (p == kNoPort)
        return ZVI_ERROR(ZV_ERR_INVALID_SERIAL_ID);
    *port = p;
    return ZV_OK;
}

/* ---- life cycle ------------------------------------------------------------------------- */

ZV_status ZVI_SaInitialize(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* A record of an earlier system init of this chip goes first. */
    ZVI_SaRelease(chip);

    auto *record = static_cast<ZVI_sa_registry *>(ZVI_dirty_malloc(sizeof(ZVI_sa_registry)));
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    // The cleared pointers matter later: a NULL serial_entry means a serial without an AA entry,
    // and the CFU flag setter tests for a NULL cfu.
    std::memset(record, 0, sizeof *record);
    // Profile 0 and serial 0 are both real, so zero cannot stand for unassigned; both directions
    // of the map need the explicit none value.
    for (ZV_U32 &p : record->serial_profile)
        p = ZVI_SA_NONE;
    for (ZVI_sa_profile &p : record->profile)
        p.serial = ZVI_SA_NONE;

    if (ZV_status s = ZVI_AaInitialize(chip, &record->aa); ZV_ERROR_P(s)) {
        // Nothing but the record itself is given up here; the AA part counts as not made.
        std::free(record);
        return s;
    }
    if (ZV_status s = ZVI_CfuInitialize(chip, &record->cfu); ZV_ERROR_P(s)) {
        // Cleared so that sa_free releases the finished AA part but passes no leftover CFU pointer
        // on.
        record->cfu = nullptr;
        sa_free(record);
        return s;
    }
    // Installed last, so sa_get finds either no record or one whose AA and CFU parts are both
    // initialised.
    c.install<zvi::slot::Sa>(record);
    return ZV_OK;
}

void ZVI_SaRelease(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return;
    // The slot is cleared right after the free. Otherwise sa_get would hand out a dangling record
    // and a second release would free it again.
    sa_free(c.find<zvi::slot::Sa>());
    c.install<zvi::slot::Sa>(nullptr);
    c.entry(ZVI_RES_SA).state = 0;
}

ZV_status ZVI_SaCommit(ZV_U32 chip)
{
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = sa_get(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    ZV_U32 profile = 0;
    ZV_U16 mask[ZVI_SA_GROUPS];
    // The commit serial's profile must install before the arbiter and the CFU are committed. The
    // profile number and masks it returns are not needed here. A failing step returns at once, and
    // the steps before it are not undone.
    if (ZV_status s = ZVI_SaPctInstall(chip, ZVI_SA_COMMIT_ENTRY_POINT, 0, 1, ZVI_SERIAL_COMMIT, &profile, nullptr,
                                       mask);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_AaCommit(chip, record->aa, record->cfu); ZV_ERROR_P(s))
        return s;
    return ZVI_CfuCommit(record->cfu, record->aa);
}

ZV_status ZVI_SaDecommit(ZV_U32 chip)
{
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    // Only the arbiter is decommitted, through the register window. The host record is neither
    // needed nor freed; that is left to ZVI_SaRelease.
    return ZVI_AaDecommit(*window);
}

ZV_boolean ZVI_IsSaEnabled(ZV_U32 chip)
{
    // Without a register window the answer is simply 0, so a caller cannot tell a failure from a
    // disabled arbiter.
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return 0;
    ZV_U8 enable = 0;
    ZVI_AaRegisterGmrGet(ZVI_AaRegBaseGet(*window), &enable, nullptr, nullptr);
    return enable == 1 ? 1 : 0;
}

/* ---- entry get / set ---------------------------------------------------------------------- */

/* Checks shared by the entry workers: committed, a serial of the API, a record. */
static ZV_status entry_checks(const zvi::Site &site, ZV_U32 chip, ZV_U32 serial, ZVI_sa_registry **record)
{
    if (ZVI_RegistryGlobalLockAfterSysCommit() != 1)
        return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
    // This bound protects the serial_entry lookup that both workers make afterwards, as that
    // lookup has no range check of its own.
    if (serial >= ZV_SA_SERIALS)
        return zvi::raise(site, ZV_ERR_WRONG_SERIAL_NAME);
    return sa_get(site, chip, record);
}

/* The serial's AA entry. */
static ZV_status ZVI_SaSerialToAaEntry(const ZVI_sa_registry *record, ZV_U32 serial, ZVI_aa_entry **entry)
{
    *entry = record->serial_entry[serial];
    if (*entry == nullptr)
        return ZVI_ERROR(ZV_ERR_SERIAL_NOT_ALLOC);
    return ZV_OK;
}

ZV_status ZVI_SaEntrySet(ZV_U32 chip, ZV_U32 serial, const ZV_sa_entry *entry)
{
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = entry_checks(ZVI_SITE, chip, serial, &record); ZV_ERROR_P(s))
        return s;
    ZV_U32 words[2];
    // The masks are checked even when the limit is 0, so a bit of an absent group is refused
    // although the entry would end up with no TRS.
    if (ZV_status s = ZVI_GroupMaskToTrsMask(chip, words, entry->trs_mask); ZV_ERROR_P(s))
        return s;
    // The largest accepted limit equals the TRS count. It is stored minus one, so a limit of 16
    // goes in as 15.
    if (entry->trs_limit > ZVI_TrsNumGet())
        return ZVI_ERROR(ZV_ERR_TRS_LIMIT_TOO_HIGH);
    /* Limit 0: no TRS at all, whatever masks were given. */
    const ZVI_aa_entry_config config = entry->trs_limit == 0
                                           ? ZVI_aa_entry_config{0, 0, 0}
                                           : ZVI_aa_entry_config{ZV_U8(entry->trs_limit - 1), words[0], words[1]};
    ZVI_aa_entry *aa_entry = nullptr;
    if (ZV_status s = ZVI_SaSerialToAaEntry(record, serial, &aa_entry); ZV_ERROR_P(s))
        return s;
    // Two steps: the configuration is handed to the AA entry first, and the commit that follows
    // takes no values of its own.
    if (ZV_status s = ZVI_AaEntryConfig(record->aa, aa_entry, &config); ZV_ERROR_P(s))
        return s;
    return ZVI_AaEntryCommit(record->aa, aa_entry, 0);
}

ZV_status ZVI_SaEntryGet(ZV_U32 chip, ZV_U32 serial, ZV_sa_entry *entry)
{
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = entry_checks(ZVI_SITE, chip, serial, &record); ZV_ERROR_P(s))
        return s;
    ZVI_aa_entry *aa_entry = nullptr;
    if (ZV_status s = ZVI_SaSerialToAaEntry(record, serial, &aa_entry); ZV_ERROR_P(s))
        return s;
    // A serial can have an AA entry that was not configured yet; there is then no limit or mask to
    // report.
    if (!(aa_entry->state & ZVI_AA_ENTRY_CONFIGURED))
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    ZV_U8 limit = 0;
    ZV_U16 masks[ZVI_SA_GROUPS];
    // Read into locals, so the caller's entry changes only when the read succeeded.
    if (ZV_status s = ZVI_AaEntryConfigGet(record->aa, aa_entry, &limit, masks); ZV_ERROR_P(s))
        return s;
    /* The register holds the limit minus one. */
    entry->trs_limit = ZV_U8(limit + 1);
    std::memcpy(entry->trs_mask, masks, sizeof masks);
    return ZV_OK;
}

ZV_status ZV_SaEntryGet(ZV_U32 chip, ZV_sa_serial serial, ZV_sa_entry *entry)
{
    if (ZV_status s = zvi::chip_check(ZVI_SITE, chip); ZV_ERROR_P(s))
        return s;
    if (entry == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // The guard object lives until the function returns and so spans the worker call. The
    // arguments are checked before it is taken.
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
    if (!call)
        return call.status();
    return ZVI_SaEntryGet(chip, serial, entry);
}

ZV_status ZV_SaEntrySet(ZV_U32 chip, ZV_sa_serial serial, const ZV_sa_entry *entry)
{
    if (ZV_status s = zvi::chip_check(ZVI_SITE, chip); ZV_ERROR_P(s))
        return s;
    if (entry == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
    if (!call)
        return call.status();
    // The range of the serial, the masks and the limit are judged by the worker, not here.
    return ZVI_SaEntrySet(chip, serial, entry);
}

/* ---- CFU flag ----------------------------------------------------------------------------- */

ZV_status ZVI_SaRxAssemblersModeSet(ZV_U32 chip)
{
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = sa_get(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    // The flag lives in the receive half of the CFU record, so both levels must exist. Only the
    // host record changes; no register is written here.
    if (record->cfu == nullptr || record->cfu->rx == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    record->cfu->rx->assembler_mode = 1;
    return ZV_OK;
}

/* ---- display ------------------------------------------------------------------------------ */

ZV_status ZVI_SaHwDisplay(ZV_U32 chip, ZV_U32 level, uintptr_t window)
{
    // The register tables are read through the window passed in, so they print even for a chip
    // without an SA record; the record is needed only for the CFU part at the end.
    const uintptr_t base = ZVI_AaRegBaseGet(window);
    char label[64];

    ZVI_StringDisplay(level, "Zelbus Agent Arbiter", "");
    ZV_U8 enable = 0, flag23 = 0, flag22 = 0;
    ZVI_AaRegisterGmrGet(base, &enable, nullptr, nullptr);
    ZVI_AaRegisterGmrWatchdogGet(base, &flag23, &flag22);
    ZVI_UintDisplay(level + 1, "General Mode Register - enable", enable);
    ZV_U32 map = 0;
    ZVI_AaRegisterGroupAgentMapGet(base, &map);
    ZVI_UintDisplay(level + 1, "Agent groups map register", map);
    for (ZV_U32 g = 0; g < ZVI_AA_GROUPS; g++) {
        ZV_U32 msb = 0, lsb = 0;
        ZVI_AaRegisterGroupStclMapGet(base, g, &msb, &lsb);
        display_line(level + 1, "Agent group %d stcl map 0x%x %x", int(g), unsigned(msb), unsigned(lsb));
    }

    ZVI_StringDisplay(level + 1, "STL and STC tables", "");
    for (ZV_U32 r = 0; r < ZVI_SaStlSizeGet(); r++) {
        ZV_U8 limit = 0;
        ZV_U16 masks[ZVI_SA_GROUPS];
        ZVI_AaRegisterStlGet(base, r, &limit, masks);
        // A rule that grants no TRS in any group is left out of the listing, so the printed
        // indexes may have gaps.
        if ((masks[0] | masks[1] | masks[2] | masks[3]) == 0)
            continue;
        std::snprintf(label, sizeof label, "TRS limit[%2d]", int(r));
        ZVI_UintDisplay(level + 2, label, limit);
        for (ZV_U32 g = 0; g < ZVI_SA_GROUPS; g++) {
            std::snprintf(label, sizeof label, "Zelhive %d: TRS Mask", int(g));
            ZVI_UintDisplay(level + 2, label, masks[g]);
        }
    }

    ZVI_StringDisplay(level + 1, "Program counters table", "");
    for (ZV_U32 p = 0; p < ZVI_SA_PROFILES; p++) {
        std::snprintf(label, sizeof label, "PC Table[%2d] zelhive1", int(p));
        ZVI_UintDisplay(level + 2, label, ZVI_SaRegisterPctGet(base, p));
    }

    ZVI_StringDisplay(level + 1, "Profile ID table", "");
    for (ZV_U32 p = 0; p < ZVI_SA_PROFILES; p++) {
        ZV_U8 mask = 0, count_id = 0;
        ZVI_AaRegisterPtlGet(base, p, &mask, &count_id);
        std::snprintf(label, sizeof label, "Profile Table[%2d] priority mask", int(p));
        ZVI_UintDisplay(level + 2, label, mask);
        std::snprintf(label, sizeof label, "Profile Table[%2d] count id", int(p));
        ZVI_UintDisplay(level + 2, label, count_id);
    }

    /* The serial arbiter's CFU, once its record holds one. */
    ZVI_sa_registry *record = nullptr;
    // The register dump is already printed when a missing record makes the call return an error.
    if (ZV_status s = sa_get(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    if (const ZVI_cfu *cfu = record->cfu; cfu && cfu->rx && cfu->tx)
        ZVI_CfuHwDisplay(cfu, level, window);
    return ZV_OK;
}

/* ---- sizes, forwards, accessors ------------------------------------------------------------ */

ZV_U32 ZVI_SaPctTxOffsetGet(void) { return 1; }
ZV_U32 ZVI_SaStlSizeGet(void) { return ZVI_AA_RULES; }
// Counts are one byte each, four to a 32-bit word.
ZV_U32 ZVI_SaSerCntsSizeGet(void) { return ZVI_AA_AGENT_COUNTS / 4; }
// One 16-bit program counter per profile and group, expressed in 32-bit words: four groups make 64
// bits, or two words, for each profile.
ZV_U32 ZVI_SaPctSizeGet(void) { return ZVI_SA_PROFILES * ZVI_SA_GROUPS * 16 / 32; }
ZV_U32 ZVI_SaProfilesNumberGet(void) { return ZVI_SA_PROFILES; }

uintptr_t ZVI_SaRegBaseGet(uintptr_t window) { return ZVI_AaRegBaseGet(window); }

void ZVI_SaRegisterStlGet(uintptr_t base, ZV_U32 index, ZV_U8 *limit_out, ZV_U16 masks_out[4])
{
    ZVI_AaRegisterStlGet(base, index, limit_out, masks_out);
}

void ZVI_SaRegisterGmrGet(uintptr_t base, ZV_U8 *enable_out, ZV_U8 *groups_out, ZV_U8 *mode_out)
{
    ZVI_AaRegisterGmrGet(base, enable_out, groups_out, mode_out);
}

ZV_U8 ZVI_SaRegisterSerCntsGet(uintptr_t base, ZV_U32 agent) { return ZVI_AaRegisterSerCntsGet(base, agent); }

/* The engine-group counters, read back only for display. */
ZV_U32 ZVI_SaRegisterWfCntsGet(uintptr_t base) { return ZVI_AaRegisterZhCntsGet(base); }

ZV_U16 ZVI_SaRegisterPctGet(uintptr_t base, ZV_U32 index)
{
    // The register read delivers the counters of all groups at once, so the buffer must hold them
    // all even though only group 0 is returned.
    ZV_U16 pcs[ZVI_SA_GROUPS];
    ZVI_AaRegisterPctGet(base, index, pcs);
    return pcs[0];
}

ZV_status ZVI_SaRegisterStlSet(ZV_U32 chip, uintptr_t base, ZV_U32 index, ZV_U32 limit, const ZV_U16 group_masks[4])
{
    ZV_U32 words[2];
    // The masks are validated first, so a bit of an absent group leaves the register unwritten.
    // The limit passes through unchanged, without the minus one that ZVI_SaEntrySet applies.
    if (ZV_status s = ZVI_GroupMaskToTrsMask(chip, words, group_masks); ZV_ERROR_P(s))
        return s;
    ZVI_AaRegisterStlSet(base, index, limit, words);
    return ZV_OK;
}

ZV_U8 ZVI_HwSaProfilesMapEntryGet(const ZVI_sa_registry *record, ZV_U32 hw_id)
{
    // An id out of range reads like a profile without a serial, so callers need only one test.
    return hw_id < ZVI_SA_PROFILES ? record->profile[hw_id].serial : ZV_U8(ZVI_SA_NONE);
}

// The record keeps ownership: the pointer is valid only until the record is released.
ZVI_cfu *ZVI_SaCfuResourcesGet(const ZVI_sa_registry *record) { return record->cfu; }

} // extern "C"

// Makes the file-local lookup available to other sources; the site is passed through, so a failure
// is raised at the caller's place and not here.
ZV_status zvi::sa_record(const zvi::Site &site, ZV_U32 chip, ZVI_sa_registry **out) { return sa_get(site, chip, out); }
