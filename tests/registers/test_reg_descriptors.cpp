// The register and chip-record descriptors (zvl_reg.h): what a word packs,
// split fields, field arrays, the bus accesses of each access kind, what the
// access kinds refuse at compile time, and the byte order of chip records.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "zvl_access.h"

namespace {

/* ---- a small block, declared as a driver declares one ---------------------- */

struct Mode : zvl::Reg<Mode, 0x00> {  /* mode word (RW) */
    static constexpr Field enable{0, 1}; /* the unit runs */
    static constexpr Field value{2, 7};  /* a 7-bit value */
    static constexpr Field mode{9, 2};   /* selection mode */
};
static_assert(Mode::pack(Mode::enable(1), Mode::value(63), Mode::mode(1)) == 0x2FDu);

struct Status : zvl::Reg<Status, 0x04, zvl::RO> { /* status (RO) */
    static constexpr Field busy{31, 1};             /* a command runs */
};
static_assert(Status::busy.mask() == 0x80000000u);

struct Events : zvl::Reg<Events, 0x08, zvl::W1C> { /* event bits (W1C) */
    static constexpr Fields queue{14, 1, 4, 1};      /* queue q's event at bit 14 + q */
};
static_assert(Events::queue[3].mask() == 0x20000u && Events::queue.well_formed());

struct Command : zvl::Reg<Command, 0x0C, zvl::WO> { /* command (WO) */
    static constexpr Field arg{0, 16};                /* operand */
    static constexpr Field op{24, 8};                 /* operation */
};
static_assert(Command::pack(Command::op(0x48), Command::arg(0x1234)) == 0x48001234u);

struct Order : zvl::Reg<Order, 0x100, zvl::RW, 4> { /* [4] order words (RW) */
    static constexpr Fields entry{24, 6, 4, -8};      /* four 6-bit entries, entry 0 on top */
};
static_assert(Order::at(3) == 0x10C && Order::pack(Order::entry[1](0x3F)) == 0x003F0000u);
static_assert(Order::entry.well_formed());
static_assert(!zvl::BitsArray<Order>{24, 8, 4, -4}.well_formed()); /* overlapping */
static_assert(!zvl::BitsArray<Order>{0, 8, 4, -8}.well_formed());  /* below bit 0 */

/* A two-word entry (a chip table's record, or a table behind a pointer/data
   pair): a 12-bit pointer split over the two words, and a one-word split. */
struct Word0 : zvl::Reg<Word0, 0x0> {   /* entry word 0 */
    static constexpr Field count{0, 12};  /* data units */
    static constexpr Field low{12, 4};    /* code bits 3-0 */
    static constexpr Field high{24, 2};   /* code bits 5-4 */
    static constexpr Field ptr_0{26, 6};  /* pointer bits 5-0 */
};
struct Word1 : zvl::Reg<Word1, 0x4> {   /* entry word 1 */
    static constexpr Field ptr_6{0, 6};   /* pointer bits 11-6 */
    static constexpr Field flag{6, 1};    /* a flag */
};
constexpr zvl::Split pointer{Word0::ptr_0, Word1::ptr_6}; /* 12 bits */
constexpr zvl::Split code{Word0::low, Word0::high};       /* 6 bits */
static_assert(pointer.width() == 12 && code.put(0, 0x2F) == 0x0200F000u);

/* ---- what the access kinds and the bindings refuse ---------------------------- */

template <class R> concept Reads = requires(uintptr_t b) { R::read(b); };
template <class R> concept Writes = requires(uintptr_t b) { R::write(b, 0u); };
template <class R> concept Modifies = requires(uintptr_t b) { R::modify(b); };
template <class R> concept Clears = requires(uintptr_t b) { R::clear(b, 1u); };
template <class R> concept Loads = requires(uintptr_t r) { R::load(r); };
template <class R> concept Stores = requires(uintptr_t r) { R::store(r, 0u); };
template <class R> concept Updates = requires(uintptr_t r) { R::update(r); };
template <class R> concept ReadsAt = requires(uintptr_t b) { R::read(b, 1u); };

static_assert(Reads<Mode> && Writes<Mode> && Modifies<Mode> && !Clears<Mode>);
static_assert(Reads<Status> && !Writes<Status> && !Modifies<Status> && !Clears<Status>);
static_assert(Reads<Events> && !Writes<Events> && !Modifies<Events> && Clears<Events>);
static_assert(!Reads<Command> && Writes<Command> && !Modifies<Command> && !Clears<Command>);
static_assert(Loads<Status> && !Stores<Status> && !Updates<Status>);
static_assert(!Loads<Command> && Stores<Command> && !Updates<Command>);
static_assert(Loads<Word0> && Stores<Word0> && Updates<Word0>);
/* A field of a write-only word cannot be changed in place either. */
template <class F> concept FieldModifies = requires(F f, uintptr_t b) { f.modify(b, 1u); };
static_assert(FieldModifies<decltype(Mode::value)> && !FieldModifies<decltype(Command::op)> &&
              !FieldModifies<decltype(Status::busy)>);
/* A repeated word is named with its index, a single word without one. */
static_assert(ReadsAt<Order> && !Reads<Order> && !ReadsAt<Mode>);
/* A field value packs only into its own word. */
template <class R, class V> concept Packs = requires(V v) { R::pack(v); };
static_assert(Packs<Mode, zvl::Value<Mode>> && !Packs<Command, zvl::Value<Mode>>);
static_assert(!Packs<Word1, decltype(Word0::count(1))>);

/* ---- fields, splits and arrays on words ---------------------------------------- */

TEST(RegFields, PackPutAndGetOnlyTheirBits)
{
    struct Case {
        const char *name;
        zvl::Bits<Mode> field;
        uint32_t value, word_before, word_after;
    } cases[] = {
        {"enable on", Mode::enable, 1, 0xFFFFF800u, 0xFFFFF801u},
        {"value masked to 7 bits", Mode::value, 0x1FF, 0, 0x1FCu},
        {"mode keeps the rest", Mode::mode, 2, 0xFFFFFFFFu, 0xFFFFFDFFu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.word_after, c.field.put(c.word_before, c.value));
        EXPECT_EQ(c.word_after, Mode::put(c.word_before, c.field(c.value)));
        EXPECT_EQ(c.value & (c.field.mask() >> c.field.shift), c.field.get(c.word_after));
    }
    EXPECT_FALSE(Mode::value.fits(128));
    EXPECT_TRUE(Mode::value.fits(127));
}

TEST(RegFields, SplitValuesSpreadOverTwoWordsAndComeBackWhole)
{
    struct Case {
        uint32_t pointer;
        std::array<uint32_t, 2> words; /* from words {0x00000FFF, 0x40} */
    } cases[] = {
        {0x000, {0x00000FFFu, 0x40u}},
        {0x03F, {0xFC000FFFu, 0x40u}},
        {0xFC0, {0x00000FFFu, 0x7Fu}},
        {0xABC, {0xF0000FFFu, 0x6Au}},
        {0x1ABC, {0xF0000FFFu, 0x6Au}}, /* beyond 12 bits: cut, neighbours kept */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pointer);
        std::array<uint32_t, 2> w{0x00000FFFu, 0x40u};
        pointer.set(w, c.pointer);
        EXPECT_EQ(c.words, w);
        EXPECT_EQ(c.pointer & 0xFFFu, pointer.get(w));
        EXPECT_EQ(0xFFFu, Word0::count.get(w));
        EXPECT_EQ(1u, Word1::flag.get(w));
    }
    EXPECT_EQ(0x2Fu, code.get(0x0200F000u));
    EXPECT_FALSE(pointer.fits(0x1000));
}

TEST(RegFields, ArraysPlaceFieldKAtItsStride)
{
    struct Case {
        const char *name;
        uint32_t mask;
        uint32_t expected;
    } cases[] = {
        {"order entry 0 on top", Order::entry[0].mask(), 0x3F000000u},
        {"order entry 3 at the bottom", Order::entry[3].mask(), 0x0000003Fu},
        {"event queue 0 at bit 14", Events::queue[0].mask(), 0x00004000u},
        {"event queue 3 at bit 17", Events::queue[3].mask(), 0x00020000u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, c.mask) << c.name;
    uint32_t w = 0;
    for (uint32_t k = 0; k < Order::entry.count; k++)
        w = Order::entry[k].put(w, k + 1);
    EXPECT_EQ(0x01020304u, w);
}

/* ---- the accesses each kind makes on a register bus ------------------------------ */

struct Access {
    bool write;
    uintptr_t addr;
    uint32_t value;
    bool operator==(const Access &) const = default;
};

std::vector<Access> &accesses()
{
    static std::vector<Access> log;
    return log;
}
std::array<uint32_t, 0x200 / 4> &words()
{
    static std::array<uint32_t, 0x200 / 4> w;
    return w;
}

constexpr uintptr_t kBlock = 0x40000; /* bus addresses only: nothing is dereferenced */

uint32_t bus_read(uintptr_t addr, unsigned)
{
    const uint32_t v = words()[(addr - kBlock) / 4];
    accesses().push_back({false, addr, v});
    return v;
}
void bus_write(uintptr_t addr, unsigned, uint32_t value)
{
    accesses().push_back({true, addr, value});
    words()[(addr - kBlock) / 4] = value;
}
const ZVL_reg_bus kLoggingBus{bus_read, bus_write};

class RegBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = zvl_reg_bus;
        ZVL_RegBusInstall(&kLoggingBus);
        words().fill(0);
        accesses().clear();
    }
    void TearDown() override { ZVL_RegBusInstall(saved_); }

private:
    const ZVL_reg_bus *saved_ = nullptr;
};

TEST_F(RegBus, EachAccessKindMakesOnlyTheAccessesItDeclares)
{
    constexpr uintptr_t b = kBlock;
    struct Case {
        const char *name;
        uint32_t before; /* every word of the block */
        void (*op)();
        std::vector<Access> expected;
    } cases[] = {
        {"RW modify: one read, one write of the merged word", 0xFFFF0000u,
         [] { Mode::modify(b, Mode::value(5), Mode::enable(0)); },
         {{false, b + 0x00, 0xFFFF0000u}, {true, b + 0x00, 0xFFFF0014u}}},
        {"RW write of fields: the other bits are 0, nothing read", 0xFFFFFFFFu,
         [] { Mode::write(b, Mode::mode(3)); }, {{true, b + 0x00, 0x600u}}},
        {"field modify of a repeated word: its own word only", 0x11111111u,
         [] { Order::entry[2].modify(b, 3, 0x2A); },
         {{false, b + 0x10C, 0x11111111u}, {true, b + 0x10C, 0x11112A11u}}},
        {"W1C clear: exactly the bits given, nothing read", 0xFFFFFFFFu,
         [] { Events::clear(b, Events::queue[2].mask()); }, {{true, b + 0x08, 0x10000u}}},
        {"WO write: one write", 0x12345678u, [] { Command::write(b, Command::op(1), Command::arg(2)); },
         {{true, b + 0x0C, 0x01000002u}}},
        {"RO read of a field: one read", 0x80000001u, [] { EXPECT_EQ(1u, Status::busy.read(b)); },
         {{false, b + 0x04, 0x80000001u}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        words().fill(c.before);
        accesses().clear();
        c.op();
        EXPECT_EQ(c.expected, accesses());
    }
}

/* ---- chip-memory records: the same words, big-endian ------------------------------ */

TEST(RegRecord, RecordWordsAreBigEndianWhateverTheHost)
{
    alignas(4) uint8_t rec[8] = {};
    const uintptr_t r = reinterpret_cast<uintptr_t>(rec);
    struct Case {
        const char *name;
        void (*op)(uintptr_t);
        std::array<uint8_t, 8> bytes; /* from a record of 0xEE bytes */
    } cases[] = {
        {"whole word", [](uintptr_t p) { Word0::store(p, 0x11223344u); },
         {0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"field update keeps the other bits", [](uintptr_t p) { Word0::count.update(p, 0x123); },
         {0xEE, 0xEE, 0xE1, 0x23, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"split over two words", [](uintptr_t p) { pointer.update(p, 0xFFF); },
         {0xFE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xFF}},
        {"two fields in one update", [](uintptr_t p) { Word1::update(p, Word1::flag(0), Word1::ptr_6(1)); },
         {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x81}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(rec, 0xEE, sizeof rec);
        c.op(r);
        EXPECT_EQ(0, std::memcmp(c.bytes.data(), rec, sizeof rec));
    }
    std::memcpy(rec, "\x12\x34\x56\x78\x9A\xBC\xDE\xF0", 8);
    EXPECT_EQ(0x12345678u, Word0::load(r));
    EXPECT_EQ(0x678u, Word0::count.load(r));
    EXPECT_EQ(0x04u | 0x30u << 6, pointer.load(r)); /* bits 31-26 of 0x12345678, bits 5-0 of 0x9ABCDEF0 */
}

} // namespace
