// The capability record: the id table, the six access functions, the fill for
// the chip's revision and the display.
#define ZVI_SOURCE "../sources/core/zvi_capability"
#include "core/zvi_capability.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "zvl_access.h"

namespace {

using Record = ZVI_capability_record;


// The form decides which pair of access functions an id answers to. locate compares it with the
// form the caller asks for, so an id declared indexed is refused by the plain and the doubly
// indexed calls even when its number is in range.
enum class Form : ZV_U8 { plain, indexed, doubly };

/* Where one capability lives: a flag is bit `bit` of its field, a value the
   whole field. Indexed fields are arrays of `bound1` (x `bound2`) elements. */
struct Cap {
    // Repeats the row's position in kCaps. locate finds a row by subscript and does not search, so
    // the two must agree; table_in_id_order checks this while compiling.
    ZV_U8 id;
    Form form;
    // Chooses how set and read treat the field: true changes or extracts one bit and leaves its
    // neighbours alone, false transfers the whole element.
    bool flag;
    // Kept in 16 bits, and AT casts to that width, so a field listed in the table has to start
    // below 64 KiB in the record.
    ZV_U16 offset; /* of element 0 in the record */
    ZV_U8 size;    /* bytes of one element: 1, 2 or 4 */
    // Counted from the least significant bit of the element once loaded as a number, so it must be
    // below 8 * size. Values leave it 0 and it is not used for them.
    ZV_U8 bit;
    // Zero for plain ids, for which locate looks at no index; bound2 matters only for doubly
    // indexed ids.
    ZV_U16 bound1;
    ZV_U16 bound2;
};

// For an array field offsetof gives the start of the array, that is element 0. locate adds the
// distance to the chosen element at run time.
#define AT(field) static_cast<ZV_U16>(offsetof(Record, field))

// These six builders fill in the members a row does not need, so a row states only what matters
// for its kind. The _i suffix gives an indexed row with one bound, _d a doubly indexed row with
// two. They are constexpr so that the table can be checked by static_assert.
constexpr Cap flag(ZV_U8 id, ZV_U16 off, ZV_U8 size, ZV_U8 bit) { return {id, Form::plain, true, off, size, bit, 0, 0}; }
constexpr Cap value(ZV_U8 id, ZV_U16 off, ZV_U8 size) { return {id, Form::plain, false, off, size, 0, 0, 0}; }
constexpr Cap flag_i(ZV_U8 id, ZV_U16 off, ZV_U8 size, ZV_U8 bit, ZV_U16 n)
{
    return {id, Form::indexed, true, off, size, bit, n, 0};
}
constexpr Cap value_i(ZV_U8 id, ZV_U16 off, ZV_U8 size, ZV_U16 n) { return {id, Form::indexed, false, off, size, 0, n, 0}; }
constexpr Cap flag_d(ZV_U8 id, ZV_U16 off, ZV_U8 size, ZV_U8 bit, ZV_U16 n1, ZV_U16 n2)
{
    return {id, Form::doubly, true, off, size, bit, n1, n2};
}

constexpr ZV_U16 P = ZVI_CAP_ENET_PORTS, PHY = ZVI_CAP_ENET_PHYS;
constexpr ZV_U16 U = ZVI_CAP_UPI_PORTS, UPHY = ZVI_CAP_UPI_PHYS;

/* One line per id, in id order. */
constexpr std::array<Cap, ZVI_CAPABILITY_IDS> kCaps = {{
    flag_i(0, AT(flags_brg), 1, 0, ZVI_CAP_BRGS),           /* BRG in */
    flag_i(1, AT(flags_brg), 1, 1, ZVI_CAP_BRGS),           /* BRG out */
    flag(2, AT(flags_bugfix), 2, 0),                        /* enet_dsf */
    flag(3, AT(flags_bugfix), 2, 2),                        /* hostcmd_zmm */
    flag(4, AT(flags_bugfix), 2, 1),                        /* halfword_zmm */
    flag(5, AT(flags_bugfix), 2, 3),                        /* read_fifo_counter */
    flag(6, AT(flags_bugfix), 2, 4),                        /* cam order debug */
    flag(7, AT(flags_bugfix), 2, 5),
    flag_i(8, AT(flags_bus), 1, 0, ZVI_CAP_MEMORY_BUSES),   /* bus available */
    flag(9, AT(flags_clock_rec), 1, 0),                     /* global DCO init */
    flag(10, AT(flags_clock_rec), 1, 1),                    /* timestamp logic */
    flag(11, AT(flags_clock_rec), 1, 2),                    /* zelcore timestamp */
    flag(12, AT(flags_enet), 2, 0),                         /* fifo-flush */
    flag_d(13, AT(flags_enet_phy), 2, 0, P, PHY),           /* gmii */
    flag_d(14, AT(flags_enet_phy), 2, 2, P, PHY),           /* rgmii */
    flag_d(15, AT(flags_enet_phy), 2, 7, P, PHY),           /* tbi */
    flag_d(16, AT(flags_enet_phy), 2, 4, P, PHY),           /* rtbi */
    flag_d(17, AT(flags_enet_phy), 2, 1, P, PHY),           /* mii */
    flag_d(18, AT(flags_enet_phy), 2, 3, P, PHY),           /* rmii */
    flag_d(19, AT(flags_enet_phy), 2, 5, P, PHY),           /* smii */
    flag_d(20, AT(flags_enet_phy), 2, 6, P, PHY),           /* ss-smii */
    flag_d(21, AT(flags_enet_phy), 2, 8, P, PHY),
    flag_d(22, AT(flags_enet_phy), 2, 9, P, PHY),
    flag(23, AT(flags_hw), 2, 2),                           /* zmm-shaping */
    flag(24, AT(flags_hw), 2, 4),                           /* zmm-ios */
    flag(25, AT(flags_hw), 2, 1),                           /* dual-zelcore-write */
    flag(26, AT(flags_hw), 2, 0),                           /* hbm-extended-status */
    value(27, AT(ram_limit), 4),                            /* ram-limit */
    value(28, AT(crc_revision), 2),                         /* crc revision */
    value_i(29, AT(hw_fifos), 2, ZVI_CAP_MEMORY_BUSES),     /* ZMM FIFOs per bus */
    value(30, AT(ta_base_limit), 2),                        /* ta-base-limit */
    value(31, AT(zelhive_limit), 1),                        /* zelhive-limit */
    flag_i(32, AT(flags_zelcore), 1, 0, ZVI_CAP_ZELCORES),  /* zelcore available */
    value(33, AT(device_id), 4),                            /* revision code */
    value(34, AT(fmu_wred), 1),                             /* fmu wred */
    value(35, AT(fmu_fifo_limit), 2),                       /* fmu fifo limit */
    value(36, AT(cfu_rx_buffers), 2),
    value(37, AT(enet_37), 1),
    flag(38, AT(flags_pce), 2, 3),
    flag(39, AT(flags_pce), 2, 1),                          /* cfu-pce interface */
    flag(40, AT(flags_pce), 2, 2),
    value(41, AT(sgmii_an_workaround), 1),                  /* SGMII AN workaround */
    flag(42, AT(flags_pce), 2, 0),                          /* pce */
    flag(43, AT(flags_gpe), 2, 0),                          /* gpe */
    flag(44, AT(flags_tdi), 2, 1),                          /* atm-plus-hdlc */
    flag(45, AT(flags_tdi), 2, 0),                          /* hdlc-flag-shared */
    flag(46, AT(flags_tdi), 2, 2),                          /* multi-frame-mode */
    flag(47, AT(flags_tdi), 2, 4),                          /* atm alignment mode */
    flag(48, AT(flags_tdi), 2, 5),                          /* atm-sync-mode */
    flag(49, AT(flags_tdi), 2, 6),                          /* atm-dclp */
    flag(50, AT(flags_tdi), 2, 7),                          /* trans-prog-tx-threshold */
    flag(51, AT(flags_tdi), 2, 8),                          /* trans-prog-tx-fifo-size */
    flag(52, AT(flags_tdi), 2, 9),                          /* trans-only */
    flag_i(53, AT(flags_tdi_port), 1, 0, ZVI_CAP_TDI_PORTS), /* 6-pin */
    flag_i(54, AT(flags_tdi_port), 1, 1, ZVI_CAP_TDI_PORTS), /* 8-pin */
    flag_i(55, AT(flags_tdi_port), 1, 2, ZVI_CAP_TDI_PORTS), /* cas */
    flag_i(56, AT(flags_tdi_port), 1, 3, ZVI_CAP_TDI_PORTS), /* ct-only */
    flag_i(57, AT(flags_tdi_port), 1, 4, ZVI_CAP_TDI_PORTS), /* ct-cas */
    flag_i(58, AT(flags_tdi_port), 1, 5, ZVI_CAP_TDI_PORTS), /* rtdi */
    flag(59, AT(flags_upi), 2, 1),                          /* tx-on-demand */
    value(60, AT(upi_sm_revision), 1),                      /* UPI state machine */
    flag(61, AT(flags_upi), 2, 0),                          /* disable-pla */
    flag_i(62, AT(flags_upi_port), 2, 11, U),               /* qbx2 */
    flag_i(63, AT(flags_upi_port), 2, 12, U),               /* qbx2-12 */
    flag(64, AT(flags_upi), 2, 2),                          /* bs-128 */
    flag_d(65, AT(flags_upi_phy), 1, 0, U, UPHY),           /* upi phy */
    flag_d(66, AT(flags_upi_phy), 1, 1, U, UPHY),           /* upi mc phy */
    flag_i(67, AT(flags_upi_port), 2, 2, U),                /* width-8 */
    flag_i(68, AT(flags_upi_port), 2, 0, U),                /* width-16 */
    flag_i(69, AT(flags_upi_port), 2, 1, U),                /* width-32 */
    flag_i(70, AT(flags_upi_port), 2, 3, U),                /* pos-2 */
    flag_i(71, AT(flags_upi_port), 2, 4, U),                /* pos-3 */
    flag_i(72, AT(flags_upi_port), 2, 5, U),                /* pos-3-mc */
    flag_i(73, AT(flags_upi_port), 2, 7, U),                /* pos-slave */
    flag_i(74, AT(flags_upi_port), 2, 8, U),                /* utopia-2 */
    flag_i(75, AT(flags_upi_port), 2, 9, U),                /* utopia-3 */
    flag_i(76, AT(flags_upi_port), 2, 10, U),               /* utopia-3-mc */
    flag_i(77, AT(flags_upi_port), 2, 6, U),                /* pos-mib */
    flag(78, AT(flags_upi), 2, 3),
    flag(79, AT(flags_upi), 2, 4),
    flag(80, AT(flags_80_81), 1, 0),
    flag(81, AT(flags_80_81), 1, 1),
    value(82, AT(value_82), 1),
    flag(83, AT(flags_enet_ext), 1, 0),
    flag(84, AT(flags_dps), 4, 1),                          /* DPS BD bus inside BD */
    flag(85, AT(flags_dps), 4, 0),
    flag(86, AT(flags_dps), 4, 2),
    flag(87, AT(flags_ptp), 1, 0),
    value(88, AT(synce_clock_out_max), 1),
    flag(89, AT(flags_ptp_tc), 1, 0),
    value_i(90, AT(port_exists), 1, ZVI_CAP_PORT_NUMBERS),
    value(91, AT(no_mii_mgmt), 1),
    flag(92, AT(flags_dps), 4, 3),
}};

#undef AT

// Also catches a row that was left out. The rows after it move down by one, and the unfilled last
// element is zero-initialised, so its id is 0 at a position that is not 0.
constexpr bool table_in_id_order()
{
    for (std::size_t i = 0; i < kCaps.size(); i++)
        if (kCaps[i].id != i)
            return false;
    return true;
}
static_assert(table_in_id_order());

/* Every element of every id lies inside the record. */
constexpr bool table_inside_record()
{
    // A range-for over the finished table, so a new row is covered without any change here.
    // Together with the index checks in locate this is what keeps set and read within the
    // allocation.
    for (const Cap &c : kCaps) {
        // Number of elements behind the id, as laid out by locate. For id 13 it is P * PHY
        // elements of 2 bytes each, and the end of the last one may at most touch the end of the
        // record.
        std::size_t n = c.form == Form::plain ? 1 : c.form == Form::indexed ? c.bound1 : std::size_t{c.bound1} * c.bound2;
        // The second test keeps a flag within its element: bit 11 is accepted for the 2-byte
        // flags_upi_port, but would be refused for a 1-byte field because 11 >= 8.
        if (c.offset + n * c.size > sizeof(Record) || c.bit >= 8 * c.size)
            return false;
    }
    return true;
}
static_assert(table_inside_record());

/* Highest id each form accepts (exclusive), and the lowest for doubly indexed. */
constexpr ZV_U32 kPlainLimit = 93, kIndexedLimit = 91, kDoublyFirst = 13, kDoublyLimit = 67;

// Widens an element of 1, 2 or 4 bytes to 32 bits with zeros above it. memcpy in host byte order
// avoids reading through a cast pointer, so neither alignment nor the declared type of the field
// matters. Size 4 is handled by the default case.
ZV_U32 load(const ZV_U8 *p, ZV_U8 size)
{
    switch (size) {
    case 1:
        return *p;
    case 2: {
        ZV_U16 v;
        std::memcpy(&v, p, 2);
        return v;
    }
    default: {
        ZV_U32 v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// Counterpart of load. Bits that do not fit the element are dropped and no status tells of it: 300
// stored in a 1-byte value reads back as 44. A value that may exceed its field needs a wider size
// in the table.
void store(ZV_U8 *p, ZV_U8 size, ZV_U32 v)
{
    switch (size) {
    case 1:
        *p = static_cast<ZV_U8>(v);
        break;
    case 2: {
        const ZV_U16 h = static_cast<ZV_U16>(v);
        std::memcpy(p, &h, 2);
        break;
    }
    default:
        std::memcpy(p, &v, 4);
        break;
    }
}

// A null result means the chip has no record, either because none was created or because it was
// released; locate turns that into ZV_ERR_CAPABILITY.
Record *record_of(ZV_U32 chip) { return zvi::find<zvi::slot::Capability>(chip); }

/* The element an access names, after every check; or the status to raise. */
struct Target {
    // Must be tested before the other two members are used, because each refusal in locate returns
    // them as null.
    ZV_status status;
    const Cap *cap;
    ZV_U8 *element;
};

// The single gate in front of the record for all six access functions. It checks record, id, form
// and indices in that order, and each kind of refusal has its own error code. function and line
// come from the access function, so the report names the call that was made and not this helper.
Target locate(ZV_U32 chip, ZV_U32 id, Form form, ZV_U32 index1, ZV_S32 index2, const char *function, ZV_U32 line)
{
    Record *rec = record_of(chip);
    if (!rec)
        return {ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_ERR_CAPABILITY), nullptr, nullptr};

    bool id_ok = false;
    // The range depends on the form: plain ids may reach 92, the last indexed id is 90, and the
    // doubly indexed ids lie within 13 to 66. A new row outside its form's range is unreachable
    // until these limits are raised.
    switch (form) {
    case Form::plain:
        id_ok = id < kPlainLimit;
        break;
    case Form::indexed:
        id_ok = id < kIndexedLimit;
        break;
    case Form::doubly:
        id_ok = id >= kDoublyFirst && id < kDoublyLimit;
        break;
    }
    // The range test has to stay on the left, since it keeps kCaps[id] within the table. The form
    // test is still needed: id 13 passes the plain limit of 93 but is doubly indexed, so
    // ZVI_CapabilityRead refuses it.
    if (!id_ok || kCaps[id].form != form)
        return {ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_ERR_CAPABILITY_ATTRIBUTE), nullptr, nullptr};

    const Cap &c = kCaps[id];
    std::size_t element = 0;
    if (form != Form::plain) {
        // The index is unsigned, so this one comparison covers the whole range. An index equal to
        // the bound is already one too far.
        if (index1 >= c.bound1)
            return {ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_ERR_CAPABILITY_INDEX), nullptr, nullptr};
        element = index1;
    }
    if (form == Form::doubly) {
        // index2 is signed in the public interface, so a negative value is refused before the cast
        // to unsigned for the comparison.
        if (index2 < 0 || static_cast<ZV_U32>(index2) >= c.bound2)
            return {ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_ERR_CAPABILITY_INDEX), nullptr, nullptr};
        // Elements with the same first index lie side by side, matching a C array declared
        // [bound1][bound2]. Index1 1 and index2 5 give element bound2 + 5.
        element = std::size_t{index1} * c.bound2 + static_cast<std::size_t>(index2);
    }
    // The offset and the element size count bytes, hence the cast to a byte pointer before adding.
    return {ZV_OK, &c, reinterpret_cast<ZV_U8 *>(rec) + c.offset + element * c.size};
}

// Takes the result of locate as it is, so an access function is one expression and a refused
// access leaves the record unchanged.
ZV_status set(const Target &t, ZV_U32 v)
{
    if (ZV_ERROR_P(t.status))
        return t.status;
    const Cap &c = *t.cap;
    if (c.flag) {
        // Several ids share one field, so the word is read, changed in one bit and written back.
        // For id 24, bit 4, the mask is 0x10: a word of 0x0005 becomes 0x0015 when set and returns
        // to 0x0005 when cleared. Any nonzero v counts as set.
        const ZV_U32 mask = 1u << c.bit;
        const ZV_U32 word = load(t.element, c.size);
        store(t.element, c.size, v ? (word | mask) : (word & ~mask));
    } else {
        store(t.element, c.size, v);
    }
    return ZV_OK;
}

// On an error *v is left untouched. ZVI_L2piUsed and Reader both depend on that, since they go on
// with whatever their variable held before.
ZV_status read(const Target &t, ZV_U32 *v)
{
    if (ZV_ERROR_P(t.status))
        return t.status;
    const Cap &c = *t.cap;
    // A flag comes back as 0 or 1 whatever its position: for id 62, bit 11, a word of 0x0800 gives
    // 1.
    const ZV_U32 word = load(t.element, c.size);
    *v = c.flag ? (word >> c.bit) & 1u : word;
    return ZV_OK;
}

} // namespace

extern "C" {

/* ---- record ---------------------------------------------------------------- */

ZV_status ZVI_CapabilityCreate(ZV_U32 chip)
{
    // Without a context for the chip there is no slot to put a record in, so its status is
    // returned before anything is allocated.
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    auto *rec = static_cast<Record *>(ZVI_dirty_malloc(sizeof(Record)));
    if (!rec)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    // Zero is the starting state the fill builds on. It does not write every id; 43 and 64, for
    // example, read as 0 only because of this.
    std::memset(rec, 0, sizeof *rec);
    /* A chip initialised again gets a fresh record; the old one goes. */
    Record *old = c->capability();
    // The new record goes into the slot before the old one is freed, so the slot does not point to
    // freed memory in between. On a first call old is null, and std::free accepts that.
    c->install<zvi::slot::Capability>(rec);
    std::free(old);
    return ZV_OK;
}

ZV_status ZVI_CapabilityRelease(ZV_U32 chip)
{
    // A chip without a context has nothing to release and counts as success, so cleanup code may
    // call this without knowing how far initialisation got.
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZV_OK;
    Record *old = c.capability();
    // The slot is emptied before the memory goes. Later accesses then find no record and get
    // ZV_ERR_CAPABILITY.
    c.install<zvi::slot::Capability>(nullptr);
    std::free(old);
    return ZV_OK;
}

/* ---- access ---------------------------------------------------------------- */

ZV_status ZVI_CapabilitySet(ZV_U32 chip, ZV_U32 id, ZV_U32 value)
{
    // __func__ and __LINE__ have to be written here, in each access function; inside locate they
    // would name locate for every error.
    return set(locate(chip, id, Form::plain, 0, 0, __func__, __LINE__), value);
}

ZV_status ZVI_CapabilityRead(ZV_U32 chip, ZV_U32 id, ZV_U32 *value)
{
    return read(locate(chip, id, Form::plain, 0, 0, __func__, __LINE__), value);
}

ZV_status ZVI_CapabilitySetIndexed(ZV_U32 chip, ZV_U32 id, ZV_U32 index, ZV_U32 value)
{
    return set(locate(chip, id, Form::indexed, index, 0, __func__, __LINE__), value);
}

ZV_status ZVI_CapabilityReadIndexed(ZV_U32 chip, ZV_U32 id, ZV_U32 index, ZV_U32 *value)
{
    return read(locate(chip, id, Form::indexed, index, 0, __func__, __LINE__), value);
}

ZV_status ZVI_CapabilitySetDoublyIndexed(ZV_U32 chip, ZV_U32 id, ZV_U32 index1, ZV_S32 index2, ZV_U32 value)
{
    // index1 is unsigned and index2 signed, unlike in the other access functions, which is why
    // loops over PHYs in this file count in ZV_S32 or cast.
    return set(locate(chip, id, Form::doubly, index1, index2, __func__, __LINE__), value);
}

ZV_status ZVI_CapabilityReadDoublyIndexed(ZV_U32 chip, ZV_U32 id, ZV_U32 index1, ZV_S32 index2, ZV_U32 *value)
{
    return read(locate(chip, id, Form::doubly, index1, index2, __func__, __LINE__), value);
}

// Answers a yes or no question without a status: a missing record or a refused id gives 0, just
// like a capability that is not set.
ZV_U32 ZVI_L2piUsed(ZV_U32 chip)
{
    ZV_U32 v = 0;
    return !ZV_ERROR_P(ZVI_CapabilityRead(chip, ZVI_L2PI_CAPABILITY, &v)) && v != 0 ? 1 : 0;
}

} // extern "C"

/* ---- fill ------------------------------------------------------------------ */

namespace {

/* Sets capabilities one after another; the first failure ends the fill and is
   the fill's status. */
class Fill {
public:
    explicit Fill(ZV_U32 chip) : chip_(chip) {}

    // The number of arguments selects the access function: two for plain ids, three for indexed,
    // four for doubly indexed. A call with the wrong count for its id compiles, but locate refuses
    // the form and the fill ends there.
    Fill &set(ZV_U32 id, ZV_U32 v)
    {
        if (!ZV_ERROR_P(status_))
            status_ = ZVI_CapabilitySet(chip_, id, v);
        return *this;
    }
    Fill &set(ZV_U32 id, ZV_U32 index, ZV_U32 v)
    {
        if (!ZV_ERROR_P(status_))
            status_ = ZVI_CapabilitySetIndexed(chip_, id, index, v);
        return *this;
    }
    Fill &set(ZV_U32 id, ZV_U32 index1, ZV_S32 index2, ZV_U32 v)
    {
        if (!ZV_ERROR_P(status_))
            status_ = ZVI_CapabilitySetDoublyIndexed(chip_, id, index1, index2, v);
        return *this;
    }
    // Takes in the status of work done elsewhere. The argument is evaluated before this runs, so
    // the work happens even if the fill has already failed; a caller that wants to avoid that
    // tests ok() first, as zv3_common does.
    Fill &then(ZV_status s)
    {
        if (!ZV_ERROR_P(status_))
            status_ = s;
        return *this;
    }
    ZV_U32 chip() const { return chip_; }
    ZV_status status() const { return status_; }
    bool ok() const { return !ZV_ERROR_P(status_); }

private:
    ZV_U32 chip_;
    // Holds the first error for good. Later set calls skip the access, so the record keeps what
    // was written up to that point.
    ZV_status status_ = ZV_OK;
};

/* Ethernet interface modes: flag id, the ports that have it (bit e = port e),
   and how many PHYs (from 0) of each. */
struct EnetModes {
    // The same id may occur in several rows when its ports differ in PHY count; SMII has one row
    // with 4 PHYs and one with 8.
    ZV_U32 id;
    ZV_U16 ports;
    // Counts from PHY 0, so 4 stands for PHYs 0 to 3. It must not exceed ZVI_CAP_ENET_PHYS, or the
    // index check ends the fill.
    ZV_U32 phys;
};

// Rows only switch modes on; whatever is not listed stays as enet_table cleared it. Modes 21 and
// 22 have no rows here because enet_table sets them from masks when full is true.
constexpr EnetModes kEnetFull[] = {
    {ZVI_CAP_GMII, 0x0F0F, 1},    /* ports 0-3, 8-11 */
    {ZVI_CAP_RGMII, 0x0FFF, 1},   /* ports 0-11 */
    {ZVI_CAP_RTBI, 0x0FFF, 1},
    {ZVI_CAP_RMII, 0x0003, 4},    /* ports 0, 1 */
    {ZVI_CAP_SMII, 0x0555, 4},    /* even ports 0-10 */
    {ZVI_CAP_SMII, 0x0AAA, 8},    /* odd ports 1-11 */
    {ZVI_CAP_SS_SMII, 0x0555, 4},
    {ZVI_CAP_SS_SMII, 0x0AAA, 8},
};

// Modes 21 and 22 are listed here since enet_table, called with full false, leaves them cleared.
constexpr EnetModes kEnetReduced[] = {
    {ZVI_CAP_GMII, 0x0C03, 1},    /* ports 0, 1, 10, 11 */
    {ZVI_CAP_RGMII, 0x0F03, 1},   /* ports 0, 1, 8-11 */
    {ZVI_CAP_RTBI, 0x0F03, 1},
    {ZVI_CAP_RMII, 0x0003, 4},    /* ports 0, 1 */
    {ZVI_CAP_SMII, 0x0501, 4},    /* ports 0, 8, 10 */
    {ZVI_CAP_SMII, 0x0A02, 8},    /* ports 1, 9, 11 */
    {ZVI_CAP_SS_SMII, 0x0501, 4},
    {ZVI_CAP_SS_SMII, 0x0A02, 8},
    {ZVI_CAP_ENET_MODE_21, 0x0F03, 1},
    {ZVI_CAP_ENET_MODE_22, 0x0501, 1},
};

/* On the full revisions modes 21 and 22 are set at PHY 0 while the table is
   cleared: 21 on every port, 22 on the even ports. */
constexpr ZV_U16 kFullMode21Ports = 0xFFFF, kFullMode22Ports = 0x5555;

// Works in two passes: first the whole table of modes, ports and PHYs is cleared, then the rows of
// modes switch bits on. Reversing the passes would wipe the rows again. N is deduced, so rows can
// be added without keeping a count.
template <std::size_t N> void enet_table(Fill &f, bool full, const EnetModes (&modes)[N])
{
    for (ZV_U32 e = 0; e < ZVI_CAP_ENET_PORTS; e++) {
        for (ZV_S32 j = 0; j < static_cast<ZV_S32>(ZVI_CAP_ENET_PHYS); j++) {
            // Relies on the ids from GMII to MODE_22 being consecutive and all doubly indexed. An
            // id of another form in this range would be refused and stop the fill.
            for (ZV_U32 id = ZVI_CAP_GMII; id <= ZVI_CAP_ENET_MODE_22; id++)
                f.set(id, e, j, 0);
            // Bit e of each mask is the value for port e: 0x5555 gives 1 for port 2 and 0 for port
            // 3. The other PHYs keep the 0 written just above.
            if (full && j == 0) {
                f.set(ZVI_CAP_ENET_MODE_21, e, 0, (kFullMode21Ports >> e) & 1u);
                f.set(ZVI_CAP_ENET_MODE_22, e, 0, (kFullMode22Ports >> e) & 1u);
            }
        }
    }
    // The SMII row with ports 0x0A02 and 8 PHYs, for example, sets PHYs 0 to 7 on ports 1, 9 and
    // 11.
    for (const EnetModes &m : modes)
        for (ZV_U32 e = 0; e < ZVI_CAP_ENET_PORTS; e++)
            if ((m.ports >> e) & 1u)
                for (ZV_U32 j = 0; j < m.phys; j++)
                    f.set(m.id, e, static_cast<ZV_S32>(j), 1);
}

/* Engines 1 .. last are present unless their bit of the function-disable word
   is set (engine 0 always is); engine groups hold three engines each. */
void engines(Fill &f, ZV_U32 last, ZV_U32 function_disable)
{
    // Starts at 1 to count engine 0, which the loop skips and whose flag common sets.
    ZV_U32 n = 1;
    for (ZV_U32 k = 1; k <= last; k++) {
        // The sense is inverted, since a set bit means disabled. A word of 0x6 takes away engines
        // 1 and 2 and leaves the rest.
        const ZV_U32 present = ((function_disable >> k) & 1u) ? 0 : 1;
        f.set(ZVI_CAP_ZELCORE_AVAILABLE, k, present);
        n += present;
    }
    // Rounds up, so a group that is only partly populated still counts. With last = 5 and a word
    // of 0x6, n is 4 and the limit (4 + 2) / 3 = 2; with last = 11 and nothing disabled, n is 12
    // and the limit 4.
    f.set(ZVI_CAP_ZELHIVE_LIMIT, (n + 2) / 3);
}

constexpr ZV_U32 kFunctionDisableBit28 = 1u << 28;

// Base values for any revision. It has to run before the revision's own settings, because several
// of those, such as ids 39, 41 and 90, overwrite what is written here.
void common(Fill &f, ZV_U32 revision, ZV_U32 function_disable)
{
    // Id 33 comes first, before the switch in fill has judged the revision, so a refused revision
    // can still be read back from the record and displayed.
    f.set(33, revision).set(7, 1).set(85, 1).set(84, 1).set(26, 1).set(23, 1).set(24, 1).set(25, 0);
    f.set(39, 1).set(40, 1).set(41, 0);
    for (ZV_U32 bus = 0; bus < ZVI_CAP_MEMORY_BUSES; bus++)
        f.set(29, bus, 48);
    // Where an id is written twice the later value stays: 60 ends as 1, which the display prints
    // as rev-b-sm.
    f.set(28, 1).set(30, 512).set(6, 1).set(60, 0).set(59, 1).set(61, 1).set(12, 0).set(59, 1).set(60, 1).set(61, 1);
    f.set(78, 1).set(79, 1).set(44, 0);
    for (ZV_U32 id = 45; id <= 52; id++)
        f.set(id, 1);
    // Id 58 belongs to the same field but is not set here; it keeps the 0 from the cleared record.
    for (ZV_U32 t = 0; t < ZVI_CAP_TDI_PORTS; t++)
        for (ZV_U32 id = 53; id <= 57; id++)
            f.set(id, t, 1);
    // Inverted like the engine bits: with bit 28 set in the word, flag 80 becomes 0.
    f.set(80, (function_disable & kFunctionDisableBit28) ? 0 : 1);
    f.set(81, 1);
    // Starts with each port number marked as existing; reduced then takes out the ones its devices
    // lack.
    for (ZV_U32 port = 0; port < ZVI_CAP_PORT_NUMBERS; port++)
        f.set(90, port, 1);
    f.set(32, 0, 1);
}

// Settings for revisions 5 to 7, the counterpart of ZVI_CapabilityZV3Common. It must follow
// common, whose values for ids 41 and 90 it replaces.
void reduced(Fill &f, ZV_U32 function_disable)
{
    f.set(82, 1).set(88, 5).set(35, 4096).set(36, 3072).set(37, 16);
    for (ZV_U32 port : {2u, 3u, 36u, 37u, 22u, 23u, 24u, 25u, 26u, 27u, 32u, 33u, 34u, 35u})
        f.set(90, port, 0);
    f.set(41, 2);
    // Only the first two UPI ports get these flags. Higher ones, where the record has them, stay
    // at 0.
    for (ZV_U32 u = 0; u < 2; u++) {
        for (ZV_U32 id : {67u, 68u, 62u, 70u, 73u, 74u, 77u})
            f.set(id, u, 1);
        for (ZV_S32 phy = 0; phy < static_cast<ZV_S32>(ZVI_CAP_UPI_PHYS); phy++)
            f.set(65, u, phy, 1);
        f.set(69, u, 0);
    }
    enet_table(f, false, kEnetReduced);
    // Engines 0 to 5 can exist here. With none disabled n is 6, which makes (6 + 2) / 3 = 2
    // groups.
    engines(f, 5, function_disable);
    // 65536 does not fit in 16 bits; id 27 is a 4-byte field, so it is stored whole.
    f.set(34, 1).set(27, 65536);
}

// Flags shared by the revisions fill accepts. It runs last, and an unknown revision has returned
// before it.
void supported(Fill &f)
{
    f.set(86, 1).set(92, 1).set(83, 1).set(91, 0).set(87, 1).set(9, 0).set(10, 1).set(11, 1).set(42, 1);
}

} // namespace

namespace zvi::capability {

// Needs a record made by ZVI_CapabilityCreate; without one the first set fails and its status is
// returned. Nothing is undone on failure, so the record then holds the values written before the
// error.
ZV_status fill(ZV_U32 chip, ZV_U32 revision, ZV_U32 function_disable)
{
    Fill f(chip);
    common(f, revision, function_disable);
    // Leaves before the switch so that an early error is returned as it is. Otherwise an unknown
    // revision would replace it with the unsupported device error.
    if (!f.ok())
        return f.status();
    /* The full-size revisions share most of their values. */
    auto zv3_common = [&] {
        // The called function builds a Fill of its own and does not see an error held in f, hence
        // the test before the call.
        if (f.ok())
            f.then(ZVI_CapabilityZV3Common(chip, function_disable));
    };
    switch (revision) {
    case 2:
        zv3_common();
        f.set(34, 1).set(27, 49152);
        break;
    case 3:
        // Replaces base values: 39 goes from 1 to 0 and 41 from 0 to 1. ZVI_CapabilityZV3Common
        // writes none of these ids, so they survive the call that follows.
        f.set(39, 0).set(40, 1).set(89, 1).set(41, 1);
        zv3_common();
        f.set(34, 2).set(27, 65536);
        break;
    case 4:
        // Differs from revision 3 in ids 38 and 39. Id 38 is set for this revision alone.
        f.set(39, 1).set(38, 1).set(40, 1).set(89, 1).set(41, 1);
        zv3_common();
        f.set(34, 2).set(27, 65536);
        break;
    case 5:
    case 6:
    case 7:
        reduced(f, function_disable);
        break;
    // common has already run by now, so the record holds the base values even though the revision
    // is refused.
    default:
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_HW_DEVICE);
    }
    supported(f);
    return f.status();
}

} // namespace zvi::capability

extern "C" {

// Settings shared by revisions 2, 3 and 4. It starts a fresh Fill and returns its status, which
// fill takes over through then().
ZV_status ZVI_CapabilityZV3Common(ZV_U32 chip, ZV_U32 function_disable)
{
    Fill f(chip);
    f.set(82, 2).set(88, 15).set(35, 16384).set(36, 4096).set(37, 32);
    for (ZV_U32 u = 0; u < ZVI_CAP_UPI_PORTS; u++) {
        // Id 62 is limited to ports 0 to 2, and id 69 further down to ports 0 and 1; the other ids
        // here are the same on each port.
        f.set(67, u, 1).set(68, u, 1).set(62, u, u <= 2 ? 1 : 0);
        f.set(70, u, 1).set(73, u, 1).set(74, u, 1).set(77, u, 1);
        for (ZV_S32 phy = 0; phy < static_cast<ZV_S32>(ZVI_CAP_UPI_PHYS); phy++)
            f.set(65, u, phy, 1);
    }
    for (ZV_U32 u = 0; u < ZVI_CAP_UPI_PORTS; u++)
        f.set(69, u, u <= 1 ? 1 : 0);
    enet_table(f, true, kEnetFull);
    // Engine 0 and up to eleven more; if none is disabled, the group limit comes to 4.
    engines(f, 11, function_disable);
    return f.status();
}

// Reads the function-disable word and the revision from the chip and passes both to fill. The
// record must have been created before, because nothing on this path creates it.
ZV_status ZVI_CapabilityHwDevice(ZV_U32 chip)
{
    // Chips 0 to 3 belong to this family; a higher number is refused before any register is
    // touched.
    if (chip > 3)
        return ZVI_ERROR(ZV_ERR_CAPABILITY_FAMILY);

    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    // A zero base means the block could not be found. It has to be caught here, or the read below
    // would go to address 4.
    const uintptr_t block = ZVI_FunctionDisableBaseGet(*window);
    if (block == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Of this word the fill uses bits 1 to 5 or 1 to 11, depending on the revision, for the
    // engines, and bit 28 for flag 80.
    const ZV_U32 function_disable = ZVL_RegRead32(block + 4);

    ZV_U32 revision = 0;
    const ZV_status status = ZVI_HwDeviceInfoGet(chip, &revision);
    if (ZV_ERROR_P(status))
        return status;
    return zvi::capability::fill(chip, revision, function_disable);
}

} // extern "C"

/* ---- display --------------------------------------------------------------- */

namespace {

/* Reads for the display: a failed read keeps the value read before. */
class Reader {
public:
    explicit Reader(ZV_U32 chip) : chip_(chip) {}
    // The status is dropped on purpose of the class's rule above: read leaves value_ alone on
    // failure. Without a record every read fails and the whole display shows zeros.
    ZV_U32 operator()(ZV_U32 id)
    {
        ZVI_CapabilityRead(chip_, id, &value_);
        return value_;
    }
    ZV_U32 operator()(ZV_U32 id, ZV_U32 index)
    {
        ZVI_CapabilityReadIndexed(chip_, id, index, &value_);
        return value_;
    }
    ZV_U32 operator()(ZV_U32 id, ZV_U32 index1, ZV_S32 index2)
    {
        ZVI_CapabilityReadDoublyIndexed(chip_, id, index1, index2, &value_);
        return value_;
    }

private:
    ZV_U32 chip_;
    ZV_U32 value_ = 0;
};

struct Label {
    // Must have the form of the helper it is passed to: plain ids for flags without an index,
    // indexed ids for flags with one.
    ZV_U32 id;
    const char *text;
};

/* Prints the text of each set plain flag. */
template <std::size_t N> void flags(Reader &r, const Label (&labels)[N])
{
    for (const Label &l : labels)
        if (r(l.id))
            std::fputs(l.text, stdout);
}

// The same for one element of indexed flags, such as one port or one BRG.
template <std::size_t N> void flags(Reader &r, ZV_U32 index, const Label (&labels)[N])
{
    for (const Label &l : labels)
        if (r(l.id, index))
            std::fputs(l.text, stdout);
}

void end_line() { std::fputs(" .\n", stdout); }

// Returns null for a revision without a name, which tells the display to print the bare number.
// The unused entry 0 lets the revision serve directly as subscript.
const char *device_id_text(ZV_U32 revision)
{
    static const char *const kNames[] = {
        nullptr,
        "hw - device_id ZVI_ZV_REV_2_A ",
        "hw - device_id ZVI_ZV_REV_3_A ",
        "hw - device_id ZVI_ZV_REV_3_B1 ",
        "hw - device_id ZVI_ZV_REV_3_B2 ",
        "hw - device_id ZVI_ZV_REV_3_SLB ",
        "hw - device_id ZVI_ZV_REV_3_SLB1 ",
        "hw - device_id ZVI_ZV_REV_3_SPO ",
    };
    return revision >= 1 && revision <= 7 ? kNames[revision] : nullptr;
}

// In these label tables the order of the rows is the order of printing and need not follow the
// ids; here 4 comes before 3.
constexpr Label kBugfix[] = {{2, " enet_dsf"}, {4, " halfword_zmm"}, {3, " hostcmd_zmm"},
                             {5, " read_fifo_counter"}, {6, " cam order debug"}};
constexpr Label kHw[] = {{26, " hbm-extended-status"}, {25, " dual-zelcore-write"}, {23, " zmm-shaping"},
                         {24, " zmm-ios"}};
constexpr Label kClockRec[] = {{9, " global DCO init enabled"}, {10, " timestamp logic enabled"},
                               {11, " zelcore timestamp enabled"}};
constexpr Label kBrg[] = {{0, " in"}, {1, " out"}};
constexpr Label kUpi[] = {{61, " disable-pla"}, {59, " tx-on-demand"}, {64, " bs-128"}};
constexpr Label kUpiPort[] = {{67, " width-8"},   {68, " width-16"},    {69, " width-32"},    {62, " qbx2"},
                              {63, " qbx2-12"},   {70, " pos-2"},       {71, " pos-3"},       {72, " pos-3-mc"},
                              {73, " pos-slave"}, {77, " pos-mib"},     {74, " utopia-2"},    {75, " utopia-3"},
                              {76, " utopia-3-mc"}, {77, " pos-mib"}};
constexpr Label kTdi[] = {{45, " hdlc-flag-shared"}, {46, " multi-frame-mode"}, {44, " atm-plus-hdlc"}};
constexpr Label kTdiModes[] = {{47, " atm-alignmnet-mode"},      {48, " atm-sync-mode"},
                               {49, " atm-dclp"},                {50, " trans-prog-tx-threshold"},
                               {51, " trans-prog-tx-fifo-size"}, {52, " trans-only"}};
constexpr Label kTdiPort[] = {{58, " rtdi"}, {53, " 6-pin"}, {54, " 8-pin"}, {55, " cas"}, {56, " ct-only"},
                              {57, " ct-cas"}};
constexpr Label kEnetPhy[] = {{13, " gmii"}, {14, " rgmii"}, {17, " mii"},  {18, " rmii"},
                              {16, " rtbi"}, {15, " tbi"},   {19, " smii"}, {20, " ss-smii"}};
// The text of these is printed whether or not the flag is set; only the word enabled after it
// depends on the flag.
constexpr Label kEnabled[] = {{39, "cfu-pce interface -"}, {42, "pce -"}, {43, "gpe -"}};

// These limit the display and not the record. Enet ports from 2 upwards are left out, although
// kEnetFull fills modes up to port 11.
constexpr ZV_U32 kDisplayedUpiPorts = 2, kDisplayedEnetPorts = 2, kDisplayedEnetPhys = 12;
constexpr ZV_S32 kDisplayedUpiPhys = 192;

} // namespace

extern "C" {

// Prints the set PHYs of one port as ranges. With PHYs 0 to 3 and 7 set the output is " 0-3 7".
void print_upi_phy_ver(ZV_U32 chip, ZV_U32 port, ZV_U32 id)
{
    Reader r(chip);
    // Start of the run now open, or -1 when there is none; 0 cannot serve as the marker because it
    // is a valid PHY.
    ZV_S32 run_start = -1;
    // Goes one step past the last PHY. In that step set is false, which closes a run that reaches
    // PHY 191; the test on the left of && prevents a read at 192.
    for (ZV_S32 phy = 0; phy <= kDisplayedUpiPhys; phy++) {
        const bool set = phy < kDisplayedUpiPhys && r(id, port, phy) != 0;
        if (set && run_start < 0) {
            run_start = phy;
        } else if (!set && run_start >= 0) {
            const ZV_S32 run_end = phy - 1;
            if (run_end == run_start)
                std::printf(" %d", run_start);
            else
                std::printf(" %d-%d", run_start, run_end);
            run_start = -1;
        }
    }
}

// Sends the record to stdout as text and returns ZV_OK in any case, since Reader does not pass on
// failed reads.
ZV_status ZVI_CapabilityDisplay(ZV_U32 chip)
{
    Reader r(chip);

    std::fputs("bugfix -", stdout);
    flags(r, kBugfix);
    end_line();

    std::fputs("hw -", stdout);
    const ZV_U32 crc = r(28);
    std::fputs(crc == 0 ? " crc-reva" : crc == 1 ? " crc-revb" : " crc-x", stdout);
    flags(r, kHw);
    end_line();

    std::fputs("hw -", stdout);
    std::printf(" ram-limit 0x%x", r(27));
    std::printf(" ta-base-limit %d", r(30));
    std::printf(" zelhive-limit %d", r(31));
    end_line();

    const ZV_U32 revision = r(33);
    if (const char *text = device_id_text(revision))
        std::fputs(text, stdout);
    else
        std::printf("hw - device_id UNKNOWN (%d)", revision);
    end_line();

    std::fputs(" hw fmu wred", stdout);
    if (r(34))
        std::fputs(" enabled", stdout);
    end_line();

    std::fputs(" hw fmu fifo limit", stdout);
    // A limit of 0 prints no number, so the line then consists of its heading alone.
    if (const ZV_U32 limit = r(35))
        std::printf(" %d", limit);
    end_line();

    std::fputs("hw fifo -", stdout);
    for (ZV_U32 bus = 0; bus < ZVI_CAP_MEMORY_BUSES; bus++)
        std::printf(" (%d, 0x%x)", bus, r(29, bus));
    end_line();

    std::fputs("hw zelcores available -", stdout);
    for (ZV_U32 k = 0; k < ZVI_CAP_ZELCORES; k++)
        if (r(32, k))
            std::printf(" %d", k);
    end_line();

    std::fputs("clk rec -", stdout);
    flags(r, kClockRec);
    end_line();

    std::fputs("brg -\n", stdout);
    for (ZV_U32 brg = 0; brg < ZVI_CAP_BRGS; brg++) {
        std::printf(" %d", brg);
        flags(r, brg, kBrg);
        end_line();
    }

    std::fputs("bus available -", stdout);
    for (ZV_U32 bus = 0; bus < ZVI_CAP_MEMORY_BUSES; bus++)
        if (r(8, bus))
            std::printf(" %d", bus);
    end_line();

    std::fputs("upi -", stdout);
    flags(r, kUpi);
    const ZV_U32 sm = r(60);
    std::fputs(sm == 0 ? " rev-a-sm" : sm == 1 ? " rev-b-sm" : " rev-?-sm", stdout);
    end_line();

    for (ZV_U32 port = 0; port < kDisplayedUpiPorts; port++) {
        std::printf("upi %d -", port);
        flags(r, port, kUpiPort);
        end_line();
        std::fputs("upi phy -", stdout);
        print_upi_phy_ver(chip, port, 65);
        end_line();
        std::fputs("upi mc phy -", stdout);
        print_upi_phy_ver(chip, port, 66);
        end_line();
        // The second call prints an extra " ." line that separates one port's block from the next.
        end_line();
    }

    std::fputs("tdi -", stdout);
    flags(r, kTdi);
    end_line();
    // Unlike the flags above, each mode ends its own line, so a mode that is not set still shows
    // as a lone " .".
    for (const Label &l : kTdiModes) {
        if (r(l.id))
            std::fputs(l.text, stdout);
        end_line();
    }
    for (ZV_U32 t = 0; t < ZVI_CAP_TDI_PORTS; t++) {
        std::printf(" tdi %d -", t);
        flags(r, t, kTdiPort);
        end_line();
    }

    std::fputs("enet -", stdout);
    if (r(12))
        std::fputs(" fifo-flush", stdout);
    end_line();

    std::fputs("SGMII AN workaround - ", stdout);
    // After a fill this is 1 for revisions 3 and 4, 2 for revisions 5 to 7 and 0 for revision 2.
    // The texts carry their own newline, so end_line is not called.
    const ZV_U32 an = r(41);
    std::fputs(an == 1 ? "enabled in interrupt mode.\n" : an == 2 ? "enabled in tgu mode.\n" : "disabled\n", stdout);

    for (const Label &l : kEnabled) {
        std::fputs(l.text, stdout);
        if (r(l.id))
            std::fputs(" enabled", stdout);
        end_line();
    }

    for (ZV_U32 port = 0; port < kDisplayedEnetPorts; port++) {
        std::printf("enet %d\n", port);
        for (ZV_U32 phy = 0; phy < kDisplayedEnetPhys; phy++) {
            std::printf("   phy %d -", phy);
            // Written out as a loop because the flags helpers cover plain and indexed ids only,
            // while these need a port and a PHY. Modes 21 and 22 have no label and are not shown.
            for (const Label &l : kEnetPhy)
                if (r(l.id, port, static_cast<ZV_S32>(phy)))
                    std::fputs(l.text, stdout);
            end_line();
        }
    }

    std::printf(" DPS BD bus inside BD %d", r(84));
    end_line();
    return ZV_OK;
}

} // extern "C"
