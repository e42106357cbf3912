/*
 * Interworking (V1) policers; see zvi_iw_policer.h for the life cycle and
 * the invariants.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_policer"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_policer.h"

#include <array>
#include <cstring>
#include <iterator>

#include "core/features/zvi_dps.h"
#include "core/scheduler/zvi_sw_ts.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_global.h"
#include "iw/core/zvi_iw_names.h"

/* The application's records keep their layout on the 32-bit target. */
static_assert(sizeof(ZV_policer_buckets_v1) == 12 && sizeof(ZV_stats_policer_v1) == 16);
// A colour entry is 40 bytes, of which three 12-byte actions make up 36; the full table form is 4
// + 64 * 40 = 2564 bytes.
static_assert(sizeof(ZV_tcm_color_config) == 6 && sizeof(ZV_tcm_result_action) == 12 &&
              sizeof(ZV_tcm_color_entry) == 40 && sizeof(ZV_tcm_color_table_config) == 4 + 64 * 40);
// The configuration holds pointers, so its size is checked only where a pointer has 4 bytes.
static_assert(sizeof(void *) != 4 || sizeof(ZV_policer_v1) == 16);

namespace {

using namespace zvi::iw_policer;
using Image = std::array<ZV_U32, ZVI_IW_POLICER_ENTRY / 4>;

constexpr ZV_U32 kTimestampPeriod = 2500; /* the software time stamps the policers meter against */

/* What the policer module's last V1 limits replaced on a chip, so that a
   module init failing at a later step can give it back. */
struct TakenLimits {
    // Set while there is something to give back; cleared by the give-back, so a second one does
    // nothing.
    bool held;
    // True only when setting the limits started the time stamps, so that time stamps already
    // running before are left running.
    bool started_timestamps;
    ZV_U16 policers, tables_16, tables_64;
};
TakenLimits taken[ZVI_HANDLE_CHIP_MASK + 1];
constexpr ZV_U32 kTcmModes = 8;           /* mode values below: colour-table modes */
// The first bucket size in ticks that is refused, 2 to the power 31.
constexpr ZV_U32 kBucketLimit = 0x80000000u;
constexpr ZV_U32 kTable16 = 16, kTable64 = 64;
constexpr ZV_U32 kEntryBytes = 16;

constexpr ZV_U32 kCmdTable = ZV_POLICER_V1_CMD_COLOR_TABLE;
constexpr ZV_U32 kCmdCbs = ZV_POLICER_V1_CMD_CBS;
constexpr ZV_U32 kCmdEbs = ZV_POLICER_V1_CMD_EBS;
constexpr ZV_U32 kCmdCir = ZV_POLICER_V1_CMD_CIR;
constexpr ZV_U32 kCmdEir = ZV_POLICER_V1_CMD_EIR;
constexpr ZV_U32 kCmdAction = ZV_POLICER_V1_CMD_ACTION;
constexpr ZV_U32 kCmdTwoRates = ZV_POLICER_V1_CMD_TWO_RATES;
constexpr ZV_U32 kCmdOption = ZV_POLICER_V1_CMD_OPTION;

/* Action code and colour-table bit of each mode value; code 0xFF: refused. */
struct ModeEntry {
    ZV_U8 action, table;
};
constexpr ModeEntry kNoMode{0xFF, 0};
// Indexed by the mode value. Mode 5 gives action 4 with the table bit and mode 10 the same action
// without it; modes 0, 1, 6 and 7 are refused. The table bit is set just for values below
// kTcmModes, so the two must change together.
constexpr std::array<ModeEntry, 14> kModes = {
    kNoMode,      kNoMode,      ModeEntry{1, 1}, ModeEntry{5, 1}, ModeEntry{0, 1}, ModeEntry{4, 1}, kNoMode,
    kNoMode,      ModeEntry{2, 0}, ModeEntry{3, 0}, ModeEntry{4, 0}, ModeEntry{5, 0}, ModeEntry{6, 0},
    ModeEntry{7, 0},
};

constexpr ZV_U32 mode_value(const ZV_policer_v1 &c) { return c.mode & ZV_POLICER_V1_MODE_MASK; }
constexpr bool color_aware(const ZV_policer_v1 &c) { return (c.mode & ZV_POLICER_V1_COLOR_AWARE) != 0; }

/* floor(a * b / c) with a 64-bit product; all ones when it does not fit 32 bits. */
constexpr ZV_U32 muldiv(ZV_U32 a, ZV_U32 b, ZV_U32 c)
{
    // The divisor must not be 0; the rate callers compare with ZVI_IW_POLICER_RATE_MIN first. A
    // quotient beyond 32 bits is held at all ones instead of wrapping to a small interval.
    const uint64_t q = uint64_t{a} * b / c;
    return q > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ZV_U32>(q);
}
// The first case would be about 21.99 thousand million and saturates; the second is exact.
static_assert(muldiv(0xFFFFFFFFu, 512, 100) == 0xFFFFFFFFu && muldiv(100000000, 512, 100) == 512000000u);

/* ---- the chip's policers ------------------------------------------------------------ */

struct Chip {
    ZVI_iw_global_record *global;
    ZVI_iw_policer_block *block;
    ZV_U32 chip;
    ZV_U32 entries() const
    {
        // Each colour table adds a policer entry of its own, and the extra one is entry 0, which
        // no handle may name. With 100 policers, 8 small and 4 large tables there are 113 entries,
        // and handles run from 1 to 112.
        return ZV_U32{block->count} + block->tables_16.count + block->tables_64.count + 1;
    }
    uintptr_t entry(ZV_U32 index) const
    {
        return global->iw_bases[ZVI_IW_BASE_POLICER_ENTRIES + 1] + uintptr_t{index} * ZVI_IW_POLICER_ENTRY;
    }
    bool enabled() const { return (global->iw_modes & ZVI_IW_MODE_POLICER) != 0; }
    bool tcm() const { return (global->iw_modes & ZVI_IW_MODE_POLICER_TCM) != 0; }
};

/* The chip's committed policers: ZV_ERR_IW_GLOBAL_UNDEFINED without the
   interworking record, ZV_ERR_INCORRECT_REGISTRY_STATE before the driver init
   or before the commit made the records. */
zvi::Result<Chip> chip_of(const zvi::Site &site, ZV_U32 chip)
{
    if (!(ZVI_RegistryGlobalLockState() & (ZVI_STATE_BIT_DRIVER_INIT | ZVI_STATE_BIT_SYS_COMMIT)))
        return zvi::Failure{zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE)};
    const auto g = zvi::get<zvi::slot::IwGlobal>(site, chip);
    if (!g)
        return zvi::Failure{g.status()};
    ZVI_iw_policer_block &b = g.value()->iw_policer_block;
    // The limits fill in the counts before the commit makes the records, so a global record alone
    // does not mean that there are entries to index.
    if (!b.initialised || !b.policers)
        return zvi::Failure{zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE)};
    return Chip{g.value(), &b, chip};
}

/* A policer in use: its chip, index and subtype. */
struct Policer {
    Chip chip;
    ZV_U32 index;
    ZV_U32 subtype;
    ZVI_iw_policer &record() const { return chip.block->policers[index]; }
};

/* The policer a handle names: class 36 (else `bad_class`), an index of 1 ..
   N - 1 in use with the handle's subtype (else ZV_ERR_HANDLE). */
zvi::Result<Policer> policer_of(const zvi::Site &site, ZV_handle handle, ZV_U32 bad_class)
{
    // The class is tested ahead of the decode so that the caller's own code is raised for a
    // foreign handle: the V1 modify wants a policer status here, the other callers ZV_ERR_HANDLE.
    if (zvi::handle_class(handle) != ZVI_HANDLE_POLICER)
        return zvi::Failure{zvi::raise(site, bad_class)};
    const auto h = zvi::decode(site, handle, zvi::class_set(ZVI_HANDLE_POLICER), 0, ZV_ERR_HANDLE);
    if (!h)
        return zvi::Failure{h.status()};
    const auto c = chip_of(site, h->chip);
    if (!c)
        return zvi::Failure{c.status()};
    // While a policer is in use, next holds a marker made from its subtype instead of a list link.
    // One comparison thus refuses both a freed index and a handle whose subtype is not the one the
    // policer was created with. The bound is tested first, as the marker is read from the array.
    if (h->subtype < ZVI_IW_POLICER_SUBTYPE_PLAIN || h->subtype > ZVI_IW_POLICER_SUBTYPE_TCM64 || h->index == 0 ||
        h->index >= c->entries() || c->block->policers[h->index].next != ZVI_IW_POLICER_IN_USE(h->subtype))
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    return Policer{*c, h->index, h->subtype};
}

/* Index lists: take at the head, give back at the tail; a failed create puts
   back at the head what it took (invariant 3). */
template <typename Node> ZV_S32 take(ZV_S32 &head, ZV_S32 &tail, Node *nodes)
{
    // A negative head means an empty list. When the last node leaves, tail is reset as well,
    // because append() looks at tail to decide whether the list is empty.
    const ZV_S32 i = head;
    if (i < 0)
        return -1;
    head = nodes[i].next;
    if (head < 0)
        tail = -1;
    return i;
}
template <typename Node> void append(ZV_S32 &head, ZV_S32 &tail, Node *nodes, ZV_S32 i)
{
    // For a list 4, 7 the call with 9 links 7 to 9 and moves tail to 9; on an empty list head and
    // tail both become 9. Writing next also wipes the in-use marker of a policer record.
    nodes[i].next = -1;
    if (tail < 0)
        head = i;
    else
        nodes[tail].next = i;
    tail = i;
}

ZVI_iw_tcm_tables &tables_of(const Chip &c, ZV_U32 subtype)
{
    // Every subtype other than TCM16 gets the 64-entry tables, so callers must rule out a plain
    // policer first.
    return subtype == ZVI_IW_POLICER_SUBTYPE_TCM16 ? c.block->tables_16 : c.block->tables_64;
}

/* ---- colour tables ---------------------------------------------------------------- */

/* One entry's 16 bytes, encoded. */
using EntryImage = std::array<ZV_U32, kEntryBytes / 4>;

// Removes the remarking flags from an action while keeping the others, such as the result value.
constexpr ZV_U32 kKeepOnInput = ~(ZV_TCM_ACTION_PRECEDENCE | ZV_TCM_ACTION_PRIORITY_VALUE | ZV_TCM_ACTION_DSCP |
                                  ZV_TCM_ACTION_VLAN_PRIORITY_REMARK);
constexpr ZV_U8 kInputCode[3] = {0x80, 0x40, 0x00}; /* green, yellow, red */

/* The flag byte and action word of one result action. */
ZV_status ZVI_IwTcmPolicerSetActionEntry(const zvi::Site &site, const ZV_tcm_result_action &a, ZV_U8 &flags, ZV_U32 &word)
{
    // Each accepted flag adds its bits to the flag byte and its value to the word. The four flags
    // that use a.remark write the same value to the same field, so combining them changes only the
    // flag bits and which range checks apply. A result value together with a DSCP of 10 gives flag
    // byte 0x84.
    flags = 0;
    word = 0;
    if (a.flags & ZV_TCM_ACTION_RESULT_VALUE) {
        word = Action::result.put(word, a.result);
        flags |= 0x80;
    }
    if (a.flags & ZV_TCM_ACTION_DSCP) {
        if (a.remark >= 64)
            return zvi::raise(site, ZV_INVALID_POLICER_TOS_VALUE);
        word = Action::remark.put(word, a.remark);
        flags |= 0x04;
    }
    if (a.flags & ZV_TCM_ACTION_REMARK) {
        word = Action::remark.put(word, a.remark);
        flags |= 0x08;
    }
    if (a.flags & ZV_TCM_ACTION_PRECEDENCE) {
        // A precedence has three bits, so 7 is the highest value, against 63 for the DSCP above.
        if (a.remark >= 8)
            return zvi::raise(site, ZV_INVALID_POLICER_TOS_VALUE);
        word = Action::remark.put(word, a.remark);
        flags |= 0x0A;
    }
    if (a.flags & ZV_TCM_ACTION_PRIORITY_VALUE) {
        if (a.remark >= 8)
            return zvi::raise(site, ZV_INVALID_POLICER_TOS_VALUE);
        word = Action::remark.put(word, a.remark);
        word = Action::vlan_priority.put(word, a.vlan_priority);
        word = Action::value.put(word, a.value);
        flags |= 0x06;
    }
    // Both VLAN flags share one value and one range check but set separate bits, 0x40 and 0x20.
    if (a.flags & (ZV_TCM_ACTION_VLAN_PRIORITY_REMARK | ZV_TCM_ACTION_VLAN_PRIORITY)) {
        if (a.vlan_priority >= 8)
            return zvi::raise(site, ZV_INVALID_POLICER_VLAN_PRIORITY_VALUE);
        word = Action::vlan_priority.put(word, a.vlan_priority);
        flags |= (a.flags & ZV_TCM_ACTION_VLAN_PRIORITY_REMARK) ? 0x40 : 0;
        flags |= (a.flags & ZV_TCM_ACTION_VLAN_PRIORITY) ? 0x20 : 0;
    }
    if (a.flags & ZV_TCM_ACTION_EXTRA)
        flags |= 0x10;
    return ZV_OK;
}

/* The colour field the configuration names (full form with the colour-aware bit). */
ZV_U32 color_field(const ZV_policer_v1 &c)
{
    // The colour-aware bit decides which of two structures c.color points to, so it must match
    // what the caller passed. The pointer is read here without a check; callers test it for null
    // first.
    return color_aware(c) ? static_cast<const ZV_tcm_color_table_config *>(c.color)->color_field
                          : static_cast<const ZV_tcm_color_config *>(c.color)->color_field;
}

constexpr ZV_U32 subtype_of_field(ZV_U32 field)
{
    // The field fixes the table size: 16 entries for the VLAN priority, 64 for the DSCP. The 0 for
    // another field equals no valid subtype, so it fails both the comparison at a table write and
    // the test at a create.
    return field == ZV_TCM_COLOR_FIELD_VLAN_PRIORITY ? ZVI_IW_POLICER_SUBTYPE_TCM16
           : field == ZV_TCM_COLOR_FIELD_DSCP        ? ZVI_IW_POLICER_SUBTYPE_TCM64
                                                     : 0;
}

/* The compact form expanded into full entries. */
ZV_status expand(const zvi::Site &site, const ZV_tcm_color_config &cc, ZV_U32 n, ZV_tcm_color_entry *work)
{
    const bool priorities = (cc.remark & ZV_TCM_REMARK_PRIORITY) != 0;
    // In a 64-entry table a priority stands for the upper three of six bits and so covers 8
    // neighbouring entries: green 5 marks entries 40 to 47. Elsewhere a value marks one entry.
    const ZV_U32 span = priorities && n == kTable64 ? 8 : 1;
    /* The green and yellow values mark entries: they must lie inside the table. */
    if (ZV_U32{cc.green} * span + span > n || ZV_U32{cc.yellow} * span + span > n)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The order green, yellow, red is that of the input codes too, since a colour is used as an
    // index into this array and into the actions.
    const ZV_U8 values[3] = {cc.green, cc.yellow, cc.red};
    for (ZV_U32 e = 0; e < n; e++) {
        work[e] = ZV_tcm_color_entry{};
        // Entries start as red and only green and yellow are marked afterwards. The red value
        // therefore never selects an entry and serves only as a value in the actions.
        work[e].input = ZV_TCM_INPUT_RED;
        for (ZV_U32 r = 0; r < 3; r++) {
            ZV_tcm_result_action &a = work[e].action[r];
            if (cc.flags & ZV_TCM_FLAG_RESULT_VALUE) {
                a.flags |= ZV_TCM_ACTION_RESULT_VALUE;
                a.result = values[r];
            }
            if (cc.flags & ZV_TCM_FLAG_REMARK) {
                if (priorities) {
                    a.flags |= ZV_TCM_ACTION_VLAN_PRIORITY_REMARK;
                    a.vlan_priority = values[r];
                }
                if (cc.remark & ZV_TCM_REMARK_TOS) {
                    // With priorities requested the TOS is rewritten by its precedence alone,
                    // otherwise by the whole DSCP.
                    a.flags |= priorities ? ZV_TCM_ACTION_PRECEDENCE : ZV_TCM_ACTION_DSCP;
                    a.remark = values[r];
                }
            }
        }
    }
    // Yellow comes second, so where both colours have the same value the entry ends up yellow.
    for (ZV_U32 colour : {ZV_TCM_INPUT_GREEN, ZV_TCM_INPUT_YELLOW}) {
        const ZV_U32 first = ZV_U32{values[colour]} * span;
        for (ZV_U32 e = first; e < first + span; e++) {
            work[e].input = static_cast<ZV_U8>(colour);
            // An arriving value that already stands for this colour needs no rewriting when the
            // result is the same colour, so only the remarking flags of that one action go.
            work[e].action[colour].flags &= kKeepOnInput;
        }
    }
    return ZV_OK;
}

/* A policer's colour table, encoded whole before anything is written
   (invariant 4); *host the table's host address. */
struct Table {
    std::array<EntryImage, kTable64> entries;
    ZV_U32 count = 0;
    ZV_U32 bus = 0;
    uintptr_t host = 0;
};

ZV_status ZVI_IwTcmPolicerTableSet(const zvi::Site &site, const Policer &p, const ZV_policer_v1 &c, Table &t)
{
    if (!c.color)
        return zvi::raise(site, ZV_ERR_CONFIG);
    /* The configuration must describe a table of the size the policer holds. */
    if (subtype_of_field(color_field(c)) != p.subtype)
        return zvi::raise(site, ZV_ERR_IW_TCM_POLICER_INPUT_COLOR_FIELD);
    const ZVI_iw_tcm_tables &tables = tables_of(p.chip, p.subtype);
    const ZV_S32 k = p.record().color_table;
    // A policer without a table keeps -1 here, which the signed test catches before the cast for
    // the upper bound.
    if (k < 0 || static_cast<ZV_U32>(k) >= tables.count || !tables.host)
        return zvi::raise(site, ZV_ERR_IW_POLICER_ALLOCATION);
    t.count = p.subtype == ZVI_IW_POLICER_SUBTYPE_TCM16 ? kTable16 : kTable64;
    // Tables lie back to back: a 16-entry table takes 256 bytes and a 64-entry one 1024, so large
    // table 3 starts 3072 bytes in. The bus address goes into the policer entry and the host
    // address is used for the writes; both must have the same offset.
    t.bus = tables.bus + static_cast<ZV_U32>(k) * t.count * kEntryBytes;
    t.host = tables.host + uintptr_t(k) * t.count * kEntryBytes;

    // One shared work area, which is why calls must not overlap; its contents matter only until
    // the encoding below is finished.
    static ZV_tcm_color_entry work[kTable64]; /* under the registry lock */
    const ZV_tcm_color_entry *entries = work;
    if (color_aware(c))
        entries = static_cast<const ZV_tcm_color_table_config *>(c.color)->entry;
    else if (ZV_status s = expand(site, *static_cast<const ZV_tcm_color_config *>(c.color), t.count, work);
             ZV_ERROR_P(s))
        return s;
    for (ZV_U32 e = 0; e < t.count; e++) {
        const ZV_tcm_color_entry &in = entries[e];
        // Tested before the value indexes kInputCode, which has three elements.
        if (in.input > ZV_TCM_INPUT_RED)
            return zvi::raise(site, ZV_ERR_IW_TCM_POLICER_BAD_INPUT_COLOR);
        EntryImage &out = t.entries[e];
        out = {};
        Flags::input.set(out, kInputCode[in.input]);
        for (ZV_U32 r = 0; r < 3; r++) {
            ZV_U8 flags;
            ZV_U32 word;
            if (ZV_status s = ZVI_IwTcmPolicerSetActionEntry(site, in.action[r], flags, word); ZV_ERROR_P(s))
                return s;
            // Word 0 carries the input colour and the flag byte of each result; words 1 to 3 carry
            // the action words for green, yellow and red.
            Flags::result[r].set(out, flags);
            out[1 + r] = word;
        }
    }
    return ZV_OK;
}

void write_table(const Table &t)
{
    // Writes only the count of entries that was encoded, since the rest of the array is not set
    // for a 16-entry table. Entry 2, word 1 goes to byte 36.
    for (ZV_U32 e = 0; e < t.count; e++)
        for (ZV_U32 w = 0; w < kEntryBytes / 4; w++)
            zvl_be_store32(t.host + e * kEntryBytes + w * 4, t.entries[e][w]);
}

/* ---- the staged image ------------------------------------------------------------- */

/* What a modify builds: the staged entry, the colour table when it writes
   one, and the rates the host record remembers once the write is done. */
struct Staged {
    // Starts at zero; words that a command does not stage stay zero and must not be written, which
    // the same command mask ensures in memory_write().
    Image image{};
    bool with_table = false;
    Table table;
    // Without a value until the build has copied the remembered rates, so only a staging that
    // succeeded may be committed.
    ZV_U32 cir, eir;
};

ZV_status bucket(const zvi::Site &site, ZV_U32 size, ZV_U32 k, ZV_U32 &out)
{
    // The product is formed in 64 bits, so an oversized bucket is refused and does not wrap. With
    // k = 100000, size 21474 gives 2147400000 and passes, while 21475 gives 2147500000 and is
    // refused.
    const uint64_t ticks = uint64_t{size} * k;
    if (ticks >= kBucketLimit)
        return zvi::raise(site, ZV_ERR_IW_POLICER_LEAKY_BUCKET_SIZE);
    out = static_cast<ZV_U32>(ticks);
    return ZV_OK;
}

/* The staged image of a policer from its configuration under `command`;
   nothing is written (invariant 4). */
ZV_status ZVI_IwPolicerModify(const zvi::Site &site, const Policer &p, ZV_U32 owner, const ZV_policer_v1 &c, ZV_U32 command,
                Staged &st)
{
    Image &w = st.image;
    // Staged for every command, because the write updates the owner whatever the command says.
    Owner::owner.set(w, owner);
    ZV_U32 clock = 0;
    if (ZV_status s = ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(p.chip.chip), &clock); ZV_ERROR_P(s))
        return s;
    if (!p.chip.enabled())
        return zvi::raise(site, ZV_ERR_IW_MODES_POLICER_DISABLE);

    const ZV_U32 mode = mode_value(c);
    if (c.kind == ZV_POLICER_V1_TWO_RATES)
        Mode::two_rate.set(w, 1);
    else if (c.kind == ZV_POLICER_V1_COUPLED) {
        // Of the modes that the table accepts, 4, 5, 12 and 13 have this bit; a coupled policer
        // needs one of them and the colour-aware flag.
        if (!(mode & 0x4) || !color_aware(c))
            return zvi::raise(site, ZV_ERR_COUPLING_FLAG_WITHOUT_TCM_OR_COLOR_AWARE_MODE);
        Mode::two_rate.set(w, 1);
        Mode::coupling.set(w, 1);
    }
    Mode::option.set(w, c.option & 3u);
    // The size test comes first, so that mode values of 14 and 15 or more never index the table.
    if (mode >= kModes.size() || kModes[mode].action == kNoMode.action)
        return zvi::raise(site, ZV_ERR_IW_POLICER_BAD_MODE);
    Mode::action.set(w, kModes[mode].action);
    Mode::table_mode.set(w, kModes[mode].table);

    if (p.chip.tcm()) {
        Mode::tcm.set(w, 1);
        /* A colour-table mode needs the table a TCM policer holds. */
        if (mode < kTcmModes && p.subtype == ZVI_IW_POLICER_SUBTYPE_PLAIN)
            return zvi::raise(site, ZV_ERR_IW_POLICER_BAD_MODE);
        /* The table size bit goes with the action bits too: it stays what the policer holds. */
        Mode::table_64.set(w, p.subtype == ZVI_IW_POLICER_SUBTYPE_TCM64);
        // A modify without the table command leaves the table alone, and c.color may then be null.
        // A plain policer has no table to write even when the command asks for all.
        if ((command & kCmdTable) && p.subtype != ZVI_IW_POLICER_SUBTYPE_PLAIN) {
            if (ZV_status s = ZVI_IwTcmPolicerTableSet(site, p, c, st.table); ZV_ERROR_P(s))
                return s;
            st.with_table = true;
            w[ColorTable::offset / 4] = st.table.bus;
        }
    } else if (mode < kTcmModes)
        return zvi::raise(site, ZV_ERR_IW_POLICER_BAD_MODE);

    // A thousandth of the clock, rounded up: 33333333 gives 33334. A clock of 0 gives 0 without
    // the subtraction wrapping.
    const ZV_U32 k = clock ? (clock - 1) / 1000 + 1 : 0;
    const ZV_policer_buckets_v1 *b = c.buckets;
    // The buckets structure may be absent when no staged value comes from it. The CIR lies in the
    // configuration itself, so a command for the CIR alone needs none, while the EIR is read from
    // the buckets.
    const bool needs_buckets = c.kind == ZV_POLICER_V1_SINGLE_RATE ? (command & kCmdCbs) != 0
                               : c.kind <= ZV_POLICER_V1_COUPLED   ? (command & (kCmdCbs | kCmdEbs | kCmdEir)) != 0
                                                                   : false;
    if (needs_buckets && !b)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // Starts from the rates of earlier writes, so a coupled policer that changes one rate still
    // has the other for its ratio.
    st.cir = p.record().cir;
    st.eir = p.record().eir;
    if (c.kind == ZV_POLICER_V1_SINGLE_RATE) {
        if (command & kCmdCir) {
            if (c.cir < ZVI_IW_POLICER_RATE_MIN)
                return zvi::raise(site, ZV_ERR_CIR_LESS_THAN_MIN);
            // A single-rate policer meters with the excess words of the entry, so its CIR and CBS
            // go there; memory_write() makes the same choice. A clock of 100000000 and a CIR of
            // 1000000 give an interval of 51200.
            w[ExcessInterval::offset / 4] = muldiv(clock, 512, c.cir);
        }
        if (command & kCmdCbs)
            if (ZV_status s = bucket(site, b->cbs, k, w[ExcessBucket::offset / 4]); ZV_ERROR_P(s))
                return s;
        w[CommittedInterval::offset / 4] = w[CommittedBucket::offset / 4] = 0;
    } else if (c.kind <= ZV_POLICER_V1_COUPLED) {
        if (command & kCmdCir) {
            // Checked before the division, and before st.cir takes the new rate.
            if (c.cir < ZVI_IW_POLICER_RATE_MIN)
                return zvi::raise(site, ZV_ERR_CIR_LESS_THAN_MIN);
            w[CommittedInterval::offset / 4] = muldiv(clock, 512, c.cir);
            st.cir = c.cir;
        }
        if (command & kCmdEir) {
            if (b->eir < ZVI_IW_POLICER_RATE_MIN)
                return zvi::raise(site, ZV_ERR_EIR_LESS_THAN_MIN);
            w[ExcessInterval::offset / 4] = muldiv(clock, 512, b->eir);
            st.eir = b->eir;
        }
        if (command & kCmdEbs)
            if (ZV_status s = bucket(site, b->ebs, k, w[ExcessBucket::offset / 4]); ZV_ERROR_P(s))
                return s;
        if (command & kCmdCbs)
            if (ZV_status s = bucket(site, b->cbs, k, w[CommittedBucket::offset / 4]); ZV_ERROR_P(s))
                return s;
    }
    if (c.kind == ZV_POLICER_V1_COUPLED) {
        /* A coupled policer that never had an excess rate has no ratio. */
        if (st.eir == 0)
            return zvi::raise(site, ZV_ERR_EIR_LESS_THAN_MIN);
        // Widened to 64 bits so that the multiplications by 256 below cannot overflow.
        const uint64_t cir = st.cir, eir = st.eir;
        ZV_U32 whole = 0;
        if (cir < eir) {
            // Below 1/256 the eight fraction bits would all be 0, and the ratio would be lost.
            if (cir * 256 < eir)
                return zvi::raise(site, ZV_ERR_COUPLING_FLAG_CIR_EIR_RATIO_BELOW_MIN);
        } else {
            // The whole part has eight bits, so 255 is the largest it can hold.
            if (cir / eir >= 256)
                return zvi::raise(site, ZV_ERR_COUPLING_FLAG_CIR_EIR_RATIO_OVER_MAX);
            whole = static_cast<ZV_U32>(cir / eir);
        }
        // The ratio CIR / EIR has 8 whole and 8 fraction bits. For 3000000 and 2000000 the whole
        // part is 1, the remainder 1000000 gives fraction 128, and the field becomes 0x180. When
        // the CIR is the smaller rate, the remainder is the CIR itself.
        const ZV_U32 fraction = static_cast<ZV_U32>((cir % eir) * 256 / eir);
        Owner::ratio.set(w, whole << 8 | fraction);
    }
    return ZV_OK;
}

ZV_status memory_write(ZV_U32 chip, ZV_U32 kind, ZV_U32 command, ZV_U32 index, const ZV_U32 *staged, bool create);

/* Writes what ZVI_IwPolicerModify() staged: the colour table, the entry, the remembered rates. */
void commit(const Policer &p, ZV_U32 kind, ZV_U32 command, const Staged &st, bool create)
{
    // The table is written before the entry, so a new policer's entry never points at a table that
    // has not been filled.
    if (st.with_table)
        write_table(st.table);
    (void)memory_write(p.chip.chip, kind, command, p.index, st.image.data(), create);
    // Remembered only now, because a refused build must not change the rates that later ratios are
    // worked out from.
    p.record().cir = st.cir;
    p.record().eir = st.eir;
}

/* Build and write; a refusal writes nothing. Only `create` starts the
   firmware's state words afresh: a modify, all ones included, keeps them. */
ZV_status modify(const zvi::Site &site, const Policer &p, ZV_U32 owner, const ZV_policer_v1 &c, ZV_U32 command,
                 bool create = false)
{
    Staged st;
    // Everything that can refuse the configuration runs here, while the result lives only in st.
    if (ZV_status s = ZVI_IwPolicerModify(site, p, owner, c, command, st); ZV_ERROR_P(s))
        return s;
    commit(p, c.kind, command, st, create);
    return ZV_OK;
}

/* Counters A and B and the statistics area cleared. */
void clear_counters(const Policer &p)
{
    const uintptr_t e = p.chip.entry(p.index);
    // Steps over the whole counter area one 32-bit word at a time.
    for (ZV_U32 off = 0; off < kCountersBytes; off += 4)
        zvl_be_store32(e + kCountersOffset + off, 0);
}

/* A free policer entry back in its lists (tail). */
void release(const Policer &p)
{
    ZVI_iw_policer_block &b = *p.chip.block;
    if (p.subtype != ZVI_IW_POLICER_SUBTYPE_PLAIN) {
        ZVI_iw_tcm_tables &t = tables_of(p.chip, p.subtype);
        // The table index must be read before it is reset below, or the table would never return
        // to its list.
        append(t.head, t.tail, t.nodes, p.record().color_table);
    }
    p.record().color_table = -1;
    // Linking the entry in overwrites its in-use marker, and from here on the old handle is
    // refused.
    append(b.head, b.tail, b.policers, static_cast<ZV_S32>(p.index));
}

/* A new policer: takes what it needs, builds and writes; a failure puts back
   what was taken (invariant 3). */
ZV_handle create(const zvi::Site &site, const Chip &c, ZV_U32 owner, const ZV_policer_v1 &config, ZV_U32 subtype)
{
    ZVI_iw_policer_block &b = *c.block;
    ZVI_iw_tcm_tables *tables = subtype == ZVI_IW_POLICER_SUBTYPE_PLAIN ? nullptr : &tables_of(c, subtype);
    // Both lists are checked before either gives up a node, so these two refusals have nothing to
    // undo.
    if (b.head < 0)
        return zvi::raise(site, ZV_ERR_NO_FREE_IW_POLICER);
    if (tables && tables->head < 0)
        return zvi::raise(site, ZV_ERR_NO_FREE_IW_POLICER_TCM_TABLE);
    const ZV_S32 index = take(b.head, b.tail, b.policers);
    const ZV_S32 table = tables ? take(tables->head, tables->tail, tables->nodes) : -1;
    ZVI_iw_policer &r = b.policers[index];
    // The record must be complete before modify(), which reads the table index and the remembered
    // rates from it. Starting the rates at 0 keeps those of the index's former user out of a
    // coupled ratio.
    r = ZVI_iw_policer{ZVI_IW_POLICER_IN_USE(subtype), table, {0, 0}, 0, 0};
    const Policer p{c, static_cast<ZV_U32>(index), subtype};
    // All fields are staged, and the last argument makes the write clear the state words too.
    if (ZV_status s = modify(site, p, owner, config, ZVI_IW_POLICER_CMD_ALL, true); ZV_ERROR_P(s)) {
        // The refusal came from the build, before any write to the chip entry or table, so
        // returning the nodes is all that is needed.
        if (tables)
            append(tables->head, tables->tail, tables->nodes, table);
        append(b.head, b.tail, b.policers, index);
        r.color_table = -1;
        return s;
    }
    return zvi::handle_make(ZVI_HANDLE_POLICER, subtype, c.chip, static_cast<ZV_U32>(index));
}

/* A delete's question after the rules' counts: an aggregation that polices
   through the policer (a bridging aggregation in mode external, an MPLS
   layer-2 one) keeps its name in the ledger. Deleted under it, the index
   would be the next policer's, and the aggregation's traffic policed by it. */
ZV_status unnamed(const zvi::Site &site, ZV_handle policer)
{
    return zvi::iw::names::unnamed(site, zvi::handle_chip(policer), zvi::names::of_handle(policer),
                                   ZV_ERR_IW_POLICER_IN_USE);
}

} // namespace

extern "C" {

/* ---- limits and the policer module ---------------------------------------------------- */

ZV_status ZVI_IwPolicerSetLimits(ZV_U32 chip, const ZV_policer_limits_v1 *limits)
{
    if (!limits)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const auto g = zvi::get<zvi::slot::IwGlobal>(ZVI_SITE, chip);
    if (!g)
        return g.status();
    ZVI_iw_global_record &global = *g.value();
    if (!(global.iw_modes & ZVI_IW_MODE_POLICER))
        return ZVI_ERROR(ZV_ERR_IW_MODES_POLICER_DISABLE);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_IW_FEATURE_POLICERS))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    /* The commit sized the records from the counts: they are fixed from then on. */
    ZVI_iw_policer_block &b = global.iw_policer_block;
    if (b.initialised)
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    /* The time stamps first: the only step that can fail, so a failure
       leaves the counts as they were. */
    const bool start = !ZVI_SwTimestampIsInitialized(chip);
    if (start) {
        const ZV_feature_sw_timestamp ts{kTimestampPeriod};
        if (ZV_status s = ZVI_SwTimestampInit(chip << ZVI_HANDLE_CHIP_SHIFT, &ts); ZV_ERROR_P(s))
            return s;
    }
    // Saves the old counts before they are replaced, for ZVI_IwPolicerLimitsGiveBack().
    if (chip < std::size(taken))
        taken[chip] = TakenLimits{true, start, b.count, b.tables_16.count, b.tables_64.count};
    b.count = limits->policers;
    b.tables_16.count = limits->color_tables_16;
    b.tables_64.count = limits->color_tables_64;
    return ZV_OK;
}

void ZVI_IwPolicerLimitsGiveBack(ZV_U32 chip)
{
    if (chip >= std::size(taken) || !taken[chip].held)
        return;
    // Copied and cleared first, so the record is used up even when the commit has already happened
    // and nothing is restored.
    const TakenLimits t = taken[chip];
    taken[chip] = TakenLimits{};
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    // After the commit the records are sized from the present counts, and putting back the old
    // ones would make entries() disagree with them.
    if (!g || g->iw_policer_block.initialised)
        return;
    ZVI_iw_policer_block &b = g->iw_policer_block;
    b.count = t.policers;
    b.tables_16.count = t.tables_16;
    b.tables_64.count = t.tables_64;
    if (t.started_timestamps)
        ZVI_SwTimestampStop(chip);
}

ZV_status ZVI_IwPolicerV1Kind(ZV_U32 chip, const ZV_policer_limits_v1 *limits, ZVI_policer_type_ops *ops)
{
    // Both pointers null is the request to undo. Otherwise ops must be given along with the
    // limits; null limits are refused by the call below before ops is touched.
    if (!limits && !ops) {
        ZVI_IwPolicerLimitsGiveBack(chip);
        return ZV_OK;
    }
    if (ZV_status s = ZVI_IwPolicerSetLimits(chip, limits); ZV_ERROR_P(s))
        return s;
    ops->create = ZVI_V1PolicerCreate;
    ops->remove = ZVI_V1PolicerDelete;
    ops->modify = ZVI_V1PolicerModify;
    ops->statistics = ZVI_V1PolicerStatistics;
    ops->statistics_reset = ZVI_V1PolicerStatisticsReset;
    ops->display = ZVI_IwPolicerDisplay;
    return ZV_OK;
}

/* ---- the V1 kind ------------------------------------------------------------------------- */

ZV_handle ZVI_V1PolicerCreate(ZV_U32 chip, void *config)
{
    const auto c = chip_of(ZVI_SITE, chip);
    if (!c)
        return c.status();
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_policer_v1 &cfg = *static_cast<const ZV_policer_v1 *>(config);
    ZV_U32 subtype = ZVI_IW_POLICER_SUBTYPE_PLAIN;
    // Only the colour field is judged here. A value such as 6 that has no action passes this step
    // with a valid colour field, is refused while the image is built, and create() then returns
    // the entry and the table.
    if (mode_value(cfg) < kTcmModes) {
        if (!cfg.color)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        subtype = subtype_of_field(color_field(cfg));
        if (subtype == 0)
            return ZVI_ERROR(ZV_ERR_IW_TCM_POLICER_INPUT_COLOR_FIELD);
    }
    return create(ZVI_SITE, *c, 0, cfg, subtype);
}

ZV_status ZVI_V1PolicerModify(ZV_handle policer, ZV_U32 command, void *config)
{
    const auto p = policer_of(ZVI_SITE, policer, ZV_ERR_IW_POLICER_INVALID_HANDLE);
    if (!p)
        return p.status();
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The table size chosen at the create stays: a configuration for the other size is refused
    // when the table is staged. The owner written is 0, as for the create.
    return modify(ZVI_SITE, *p, 0, *static_cast<const ZV_policer_v1 *>(config), command);
}

ZV_status ZVI_V1PolicerDelete(ZV_handle policer)
{
    const auto p = policer_of(ZVI_SITE, policer, ZV_ERR_HANDLE);
    if (!p)
        return p.status();
    const ZVI_iw_policer &r = p->record();
    // Two kinds of user can hold the policer: those counted in uses and those recorded in the
    // ledger. Both are asked before anything is cleared.
    if (r.uses[0] != 0 || r.uses[1] != 0)
        return ZVI_ERROR(ZV_ERR_IW_POLICER_IN_USE);
    if (ZV_status s = unnamed(ZVI_SITE, policer); ZV_ERROR_P(s))
        return s;
    // Cleared while the index still belongs to this policer, so the next one to get it starts
    // counting from 0.
    clear_counters(*p);
    release(*p);
    return ZV_OK;
}

ZV_status ZVI_V1PolicerStatistics(ZV_handle policer, void *statistics)
{
    const auto p = policer_of(ZVI_SITE, policer, ZV_ERR_HANDLE);
    if (!p)
        return p.status();
    if (!statistics)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    auto &s = *static_cast<ZV_stats_policer_v1 *>(statistics);
    const uintptr_t e = p->chip.entry(p->index);
    /* A chip counter below the last low word wrapped once since. */
    const auto carry = [](ZV_U32 chip_word, ZV_U32 &high, ZV_U32 &low) {
        // The caller's structure is the memory between calls, so it must start at zero and be
        // passed again each time. A last low word of 0xFFFFFFF0 and a chip word of 0x10 add 1 to
        // high and set low to 0x10. Several wraps between two calls count as one at most, so calls
        // must come often enough.
        if (chip_word < low)
            high++;
        low = chip_word;
    };
    carry(CounterA::load(e), s.a_high, s.a_low);
    carry(CounterB::load(e), s.b_high, s.b_low);
    return ZV_OK;
}

ZV_status ZVI_V1PolicerStatisticsReset(ZV_handle policer)
{
    const auto p = policer_of(ZVI_SITE, policer, ZV_ERR_HANDLE);
    if (!p)
        return p.status();
    // Clears the chip's side only. A caller that accumulates statistics must zero its own
    // structure as well, or the lower counter reads as a wrap.
    clear_counters(*p);
    return ZV_OK;
}

// Prints nothing; it fills the display slot of the operations table.
void ZVI_IwPolicerDisplay(ZV_U32, ZV_handle) {}

/* ---- the private policer of a flow aggregation ------------------------------------------ */

ZV_handle ZVI_IwFlowAggPolicerCreate(ZV_U32 chip, ZV_U32 owner, const ZV_policer_v1 *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The private policer is always created as plain and holds no colour table, so modes that need
    // one are refused before an entry is taken.
    if (mode_value(*config) < kTcmModes)
        return ZVI_ERROR(ZV_ERR_IW_TCM_POLICER_CONFIG_NOT_SUPPORTED_BY_FLOW_AGG);
    const auto c = chip_of(ZVI_SITE, chip);
    if (!c)
        return c.status();
    return create(ZVI_SITE, *c, owner, *config, ZVI_IW_POLICER_SUBTYPE_PLAIN);
}

ZV_status ZVI_IwFlowAggPolicerModify(ZV_handle policer, ZV_U32 owner, ZV_U32 command, const ZV_policer_v1 *config)
{
    const auto p = policer_of(ZVI_SITE, policer, ZV_ERR_HANDLE);
    if (!p)
        return p.status();
    // A handle of a table-holding policer belongs to the V1 calls and is not accepted here.
    if (p->subtype != ZVI_IW_POLICER_SUBTYPE_PLAIN)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Compared as a whole value, not as a bit. This path needs no configuration and builds no
    // image, so config may be null.
    if (command == ZVI_IW_POLICER_CMD_OWNER) {
        /* The owner value alone: the chip's mode word gives the TCM bit back as it is. */
        Image image{};
        Owner::owner.set(image, owner);
        // The write replaces the TCM bit under every command, so a zero image would switch it off.
        Mode::tcm.set(image, Mode::tcm.load(p->chip.entry(p->index)));
        return ZVI_IwPolicerMemoryWrite(p->chip.chip, 0, command, p->index, image.data());
    }
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (mode_value(*config) < kTcmModes)
        return ZVI_ERROR(ZV_ERR_IW_TCM_POLICER_CONFIG_NOT_SUPPORTED_BY_FLOW_AGG);
    return modify(ZVI_SITE, *p, owner, *config, command);
}

ZV_status ZVI_IwFlowAggPolicerDelete(ZV_handle policer)
{
    const auto p = policer_of(ZVI_SITE, policer, ZV_ERR_HANDLE);
    if (!p)
        return p.status();
    if (p->subtype != ZVI_IW_POLICER_SUBTYPE_PLAIN)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (p->record().uses[0] != 0 || p->record().uses[1] != 0)
        return ZVI_ERROR(ZV_ERR_IW_POLICER_IN_USE);
    if (ZV_status s = unnamed(ZVI_SITE, policer); ZV_ERROR_P(s))
        return s;
    clear_counters(*p);
    release(*p);
    return ZV_OK;
}

ZV_U32 *ZVI_IwPolicerRuleUses(ZV_handle policer)
{
    if (zvi::handle_class(policer) != ZVI_HANDLE_POLICER)
        return nullptr;
    const ZV_U32 chip = zvi::handle_chip(policer), subtype = zvi::handle_subtype(policer);
    const ZV_U32 index = zvi::handle_index(policer);
    // The chip number is compared with the number of chips before the lookup. This function raises
    // no status, so it also serves as a plain test of whether the policer exists.
    ZVI_iw_global_record *g = chip < ZVI_RegistryGlobalLockNZelvanes() ? zvi::find<zvi::slot::IwGlobal>(chip) : nullptr;
    if (!g || !g->iw_policer_block.policers)
        return nullptr;
    const Chip c{g, &g->iw_policer_block, chip};
    if (subtype < ZVI_IW_POLICER_SUBTYPE_PLAIN || subtype > ZVI_IW_POLICER_SUBTYPE_TCM64 || index == 0 ||
        index >= c.entries() || c.block->policers[index].next != ZVI_IW_POLICER_IN_USE(subtype))
        return nullptr;
    // Points at the two counters inside the record; while either is not 0, the deletes refuse. The
    // pointer must not be kept beyond the policer's life, as the record is then reused.
    return c.block->policers[index].uses;
}

/* ---- the chip entry ------------------------------------------------------------------------- */

ZV_status ZVI_IwPolicerMemoryWrite(ZV_U32 chip, ZV_U32 kind, ZV_U32 command, ZV_U32 index, const ZV_U32 *staged)
{
    // Passes false for create, so callers from outside can never clear the firmware's state words.
    return memory_write(chip, kind, command, index, staged, false);
}

} // extern "C"

namespace {

/* The chip entry under the command mask; a create (only the policer create
   asks for one) writes every mode field and clears the state words. */
ZV_status memory_write(ZV_U32 chip, ZV_U32 kind, ZV_U32 command, ZV_U32 index, const ZV_U32 *staged, bool create)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g || !g->iw_bases[ZVI_IW_BASE_POLICER_ENTRIES + 1] || !g->iw_policer_block.policers)
        return ZVI_ERROR(ZV_ERR_IW_POLICER_ALLOCATION);
    const Chip c{g, &g->iw_policer_block, chip};
    // Reached from outside with a bare index as well, so the range is checked again before an
    // address is formed from it.
    if (index >= c.entries())
        return ZVI_ERROR(ZV_ERR_IW_POLICER_ALLOCATION);
    const uintptr_t e = c.entry(index);
    const std::span<const ZV_U32> w(staged, ZVI_IW_POLICER_ENTRY / 4);
    const bool all = create;

    /* The mode word: the driver's bits that the command names, the rest kept. */
    ZV_U32 mask = Mode::tcm.mask();
    if (all)
        mask |= Mode::two_rate.mask() | Mode::action.mask() | Mode::option.mask() | Mode::table_mode.mask() |
                Mode::coupling.mask() | Mode::table_64.mask();
    else {
        // The action code, table bit and table size belong together and are replaced together. The
        // coupling bit is in the mask of a create alone.
        if (command & kCmdAction)
            mask |= Mode::action.mask() | Mode::table_mode.mask() | Mode::table_64.mask();
        if (command & kCmdTwoRates)
            mask |= Mode::two_rate.mask();
        if (command & kCmdOption)
            mask |= Mode::option.mask();
    }
    if (all) {
        State0::store(e, 0);
        State1::store(e, 0);
        State2::store(e, 0);
    }
    // Bits outside the mask keep the chip's value: with 0xA5 on the chip, mask 0x0F and 0x03
    // staged, 0xA3 is written.
    Mode::store(e, (Mode::load(e) & ~mask) | (w[Mode::offset / 4] & mask));
    if (all || (command & kCmdTable))
        ColorTable::store(e, w[ColorTable::offset / 4]);
    Owner::owner.update(e, Owner::owner.get(w));

    // The argument only carries the type of the word, which supplies both the offset in the image
    // and the store. A word whose command bit is missing keeps its chip value, so the zero left in
    // the image does no harm.
    const auto put = [&](auto word, ZV_U32 bit) {
        using W = decltype(word);
        if (command & bit)
            W::store(e, w[W::offset / 4]);
    };
    switch (kind) {
    case ZV_POLICER_V1_SINGLE_RATE:
        put(ExcessInterval{}, kCmdCir);
        put(ExcessBucket{}, kCmdCbs);
        break;
    case ZV_POLICER_V1_TWO_RATES:
    case ZV_POLICER_V1_COUPLED:
        put(CommittedInterval{}, kCmdCir);
        put(CommittedBucket{}, kCmdCbs);
        put(ExcessInterval{}, kCmdEir);
        put(ExcessBucket{}, kCmdEbs);
        // The ratio depends on both rates, so a change to either one rewrites it.
        if (kind == ZV_POLICER_V1_COUPLED && (command & (kCmdCir | kCmdEir)))
            Owner::ratio.update(e, Owner::ratio.get(w));
        break;
    // An unknown kind writes no rate or bucket; the mode word and the owner have been written by
    // then.
    default:
        break;
    }
    return ZV_OK;
}

} // namespace

extern "C" {

/* ---- the public calls ------------------------------------------------------------------------- */

ZV_handle ZV_IwPolicerCreate(ZV_U32 chip, ZV_policer_v1 *config)
{
    // Opened before the shared V1 code, which takes no registry call of its own, and held until
    // the return.
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    return ZVI_V1PolicerCreate(chip, config);
}

ZV_status ZV_IwPolicerModify(ZV_handle policer, ZV_U32 command, ZV_policer_v1 *config)
{
    // The chip to open the call for comes from the handle, so it is decoded first. The V1 code
    // looks the policer up again inside the call, where its in-use marker is tested.
    const auto h = zvi::decode(ZVI_SITE, policer, zvi::class_set(ZVI_HANDLE_POLICER), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h->chip);
    if (!call)
        return call.status();
    return ZVI_V1PolicerModify(policer, command, config);
}

ZV_status ZV_IwPolicerDelete(ZV_handle policer)
{
    const auto h = zvi::decode(ZVI_SITE, policer, zvi::class_set(ZVI_HANDLE_POLICER), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h->chip);
    if (!call)
        return call.status();
    // The in-use tests and the release run within the one registry call opened above.
    return ZVI_V1PolicerDelete(policer);
}

ZV_status ZV_IwPolicerStatistics(ZV_handle policer, ZV_stats_policer_v1 *statistics)
{
    const auto h = zvi::decode(ZVI_SITE, policer, zvi::class_set(ZVI_HANDLE_POLICER), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h->chip);
    if (!call)
        return call.status();
    return ZVI_V1PolicerStatistics(policer, statistics);
}

} // extern "C"
