/*
 * Register and chip-record descriptors: the one form in which a register
 * block, or a record in chip memory, is declared.
 *
 * Each 32-bit word is a type: its byte offset in the block (or record), its
 * access kind and, for a word repeated at a stride, the count and stride.
 * Its fields are declared inside it, one per line, and are bound to it: a
 * field value made from one word's field does not compile with another word.
 *
 *   struct Control : zvl::Reg<Control, 0x08> { // control word
 *       static constexpr Field source{16, 4};   // receive-mux source
 *       static constexpr Field enable{31, 1};   // thread requests on
 *   };
 *   static_assert(Control::pack(Control::enable(1), Control::source(10)) == 0x800A0000u);
 *
 *   Control::modify(block, Control::enable(0));  // read, change the field, write
 *   Control::source.read(block);                  // one field of the register
 *   Control::update(rec, Control::source(3));     // the same word in chip memory
 *
 * Registers are reached through the register accessors (ZVL_RegRead32 /
 * ZVL_RegWrite32) at block + offset; chip-memory records through the
 * big-endian accessors (zvl_be_load32 / zvl_be_store32) at record + offset,
 * so one declaration serves a register block and a chip table alike.
 *
 * Invariants (checked by the compiler):
 *  1. RO words have no write, store, modify, update or clear.
 *  2. WO words have no read, load, modify or update: what they read back is
 *     not what was written, so they are never read-modify-written.
 *  3. W1C words have only read, load and clear; clear writes exactly the bits
 *     given (a 1 clears that bit, a 0 leaves it), never a value read back.
 *  4. A word repeated at a stride (Count > 1) is always named with its
 *     index; a single word never takes one.
 */
#ifndef ZVL_REG_H
#define ZVL_REG_H

#include "zvl_access.h"

#ifdef __cplusplus
#include <concepts>
#include <cstdint>
#include <span>

namespace zvl {

/* How the driver may touch a word. */
enum class Access : uint8_t {
    RO,  /* read only: status, counters, words written by the chip or firmware */
    RW,  /* read and write; fields change by read-modify-write */
    W1C, /* write 1 to clear: a written 1 clears that bit, a 0 leaves it */
    WO,  /* write only: never read back, so never read-modify-written */
};
inline constexpr Access RO = Access::RO;
inline constexpr Access RW = Access::RW;
inline constexpr Access W1C = Access::W1C;
inline constexpr Access WO = Access::WO;

/* A value of one field of word W, ready to be packed into W. */
template <class W> struct Value {
    uint32_t mask; /* the field's bits in the word */
    uint32_t bits; /* the value, in place */
};

template <class W, class... V>
concept ValuesOf = (std::same_as<V, Value<W>> && ...);

/* Field `width` bits wide at bit `shift` of word W (1 <= width <= 32). */
template <class W> struct Bits {
    uint8_t shift;
    uint8_t width;

    constexpr uint32_t mask() const { return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u) << shift; }
    constexpr uint32_t get(uint32_t word) const { return (word & mask()) >> shift; }
    constexpr uint32_t of(uint32_t value) const { return (value << shift) & mask(); }
    constexpr uint32_t put(uint32_t word, uint32_t value) const { return (word & ~mask()) | of(value); }
    constexpr bool fits(uint32_t value) const { return width >= 32 || value < (1u << width); }
    /* The field's value for W::pack, W::modify, W::write, W::update. */
    constexpr Value<W> operator()(uint32_t value) const { return {mask(), of(value)}; }

    /* In the host image of a multi-word entry (word W::offset / 4 of it). */
    constexpr uint32_t get(std::span<const uint32_t> words) const { return get(words[W::offset / 4]); }
    constexpr void set(std::span<uint32_t> words, uint32_t value) const
    {
        words[W::offset / 4] = put(words[W::offset / 4], value);
    }

    /* In the register block at host address `block` (word i of a repeated word). */
    uint32_t read(uintptr_t block) const requires(W::readable && W::single) { return get(W::read(block)); }
    uint32_t read(uintptr_t block, uint32_t i) const requires(W::readable && !W::single)
    {
        return get(W::read(block, i));
    }
    void modify(uintptr_t block, uint32_t value) const requires(W::modifiable && W::single)
    {
        W::modify(block, (*this)(value));
    }
    void modify(uintptr_t block, uint32_t i, uint32_t value) const requires(W::modifiable && !W::single)
    {
        W::modify(block, i, (*this)(value));
    }

    /* In the big-endian chip-memory record at host address `rec`. */
    uint32_t load(uintptr_t rec) const requires(W::readable && W::single) { return get(W::load(rec)); }
    uint32_t load(uintptr_t rec, uint32_t i) const requires(W::readable && !W::single)
    {
        return get(W::load(rec, i));
    }
    void update(uintptr_t rec, uint32_t value) const requires(W::modifiable && W::single)
    {
        W::update(rec, (*this)(value));
    }
    void update(uintptr_t rec, uint32_t i, uint32_t value) const requires(W::modifiable && !W::single)
    {
        W::update(rec, i, (*this)(value));
    }
};

/* `count` equal fields of word W, `width` bits each: field 0 at bit `shift`,
   each next one `step` bits further (a negative step runs downwards). */
template <class W> struct BitsArray {
    uint8_t shift;
    uint8_t width;
    uint8_t count;
    int8_t step;

    constexpr Bits<W> operator[](uint32_t k) const
    {
        return {static_cast<uint8_t>(shift + step * static_cast<int>(k)), width};
    }
    /* All fields lie inside the word and none overlaps the next. */
    constexpr bool well_formed() const
    {
        const int last = shift + step * (count - 1);
        const int lowest = step < 0 ? last : shift, highest = step < 0 ? shift : last;
        return count > 0 && lowest >= 0 && highest + width <= 32 && (count == 1 || width <= (step < 0 ? -step : step));
    }
};

/* One value spread over two fields (of one word or of two): its low bits in
   `low`, the bits above in `high`. */
template <class L, class H> struct Split {
    Bits<L> low;
    Bits<H> high;

    constexpr unsigned width() const { return low.width + high.width; }
    constexpr bool fits(uint32_t value) const { return width() >= 32 || value < (1u << width()); }

    /* In the host image of a multi-word entry. */
    constexpr uint32_t get(std::span<const uint32_t> words) const
    {
        return low.get(words) | high.get(words) << low.width;
    }
    constexpr void set(std::span<uint32_t> words, uint32_t value) const
    {
        low.set(words, value);
        high.set(words, value >> low.width);
    }
    /* Both fields in one word. */
    constexpr uint32_t get(uint32_t word) const requires std::same_as<L, H>
    {
        return low.get(word) | high.get(word) << low.width;
    }
    constexpr uint32_t put(uint32_t word, uint32_t value) const requires std::same_as<L, H>
    {
        return high.put(low.put(word, value), value >> low.width);
    }

    /* In a register block (low word read first) and in a chip-memory record. */
    uint32_t read(uintptr_t block) const { return low.read(block) | high.read(block) << low.width; }
    uint32_t load(uintptr_t rec) const { return low.load(rec) | high.load(rec) << low.width; }
    void update(uintptr_t rec, uint32_t value) const
    {
        low.update(rec, value);
        high.update(rec, value >> low.width);
    }
};
template <class L, class H> Split(Bits<L>, Bits<H>) -> Split<L, H>;

/*
 * Word `Self` at byte `Offset` of its block or record, with access kind A;
 * Count > 1: Count words, word i at Offset + i * Stride. Declared as
 *   struct Name : zvl::Reg<Name, offset[, access[, count[, stride]]]> { fields };
 * (a split of two words' fields, in a header: `inline constexpr zvl::Split`).
 */
template <class Self, uint32_t Offset, Access A = Access::RW, uint32_t Count = 1, uint32_t Stride = 4> struct Reg {
    static_assert(Offset % 4 == 0 && Stride % 4 == 0, "32-bit words are 4-byte aligned");
    static_assert(Count >= 1);

    using Field = Bits<Self>;
    using Fields = BitsArray<Self>;

    static constexpr uint32_t offset = Offset;
    static constexpr Access access = A;
    static constexpr uint32_t count = Count;
    static constexpr uint32_t stride = Stride;
    static constexpr bool single = Count == 1;
    static constexpr bool readable = A != Access::WO;
    static constexpr bool writable = A == Access::RW || A == Access::WO;
    static constexpr bool modifiable = A == Access::RW;

    /* Byte offset of word i. */
    static constexpr uint32_t at(uint32_t i) { return Offset + i * Stride; }

    /* The word made of the values given (other bits 0), and `word` with the
       values given put into it. */
    template <class... V> requires ValuesOf<Self, V...> static constexpr uint32_t pack(V... v)
    {
        return (0u | ... | v.bits);
    }
    template <class... V> requires ValuesOf<Self, V...> static constexpr uint32_t put(uint32_t word, V... v)
    {
        return (word & ~(0u | ... | v.mask)) | pack(v...);
    }

    /* ---- in the register block at host address `block` ---- */

    static uint32_t read(uintptr_t block) requires(readable && single) { return ZVL_RegRead32(block + Offset); }
    static uint32_t read(uintptr_t block, uint32_t i) requires(readable && !single)
    {
        return ZVL_RegRead32(block + at(i));
    }

    static void write(uintptr_t block, uint32_t word) requires(writable && single)
    {
        ZVL_RegWrite32(block + Offset, word);
    }
    static void write(uintptr_t block, uint32_t i, uint32_t word) requires(writable && !single)
    {
        ZVL_RegWrite32(block + at(i), word);
    }
    template <class... V> requires(writable && single && sizeof...(V) > 0 && ValuesOf<Self, V...>)
    static void write(uintptr_t block, V... v)
    {
        write(block, pack(v...));
    }
    template <class... V> requires(writable && !single && sizeof...(V) > 0 && ValuesOf<Self, V...>)
    static void write(uintptr_t block, uint32_t i, V... v)
    {
        write(block, i, pack(v...));
    }

    template <class... V> requires(modifiable && single && ValuesOf<Self, V...>)
    static void modify(uintptr_t block, V... v)
    {
        write(block, put(read(block), v...));
    }
    template <class... V> requires(modifiable && !single && ValuesOf<Self, V...>)
    static void modify(uintptr_t block, uint32_t i, V... v)
    {
        write(block, i, put(read(block, i), v...));
    }

    static void clear(uintptr_t block, uint32_t bits) requires(A == Access::W1C && single)
    {
        ZVL_RegWrite32(block + Offset, bits);
    }
    static void clear(uintptr_t block, uint32_t i, uint32_t bits) requires(A == Access::W1C && !single)
    {
        ZVL_RegWrite32(block + at(i), bits);
    }

    /* ---- in the big-endian chip-memory record at host address `rec` ---- */

    static uint32_t load(uintptr_t rec) requires(readable && single) { return zvl_be_load32(rec + Offset); }
    static uint32_t load(uintptr_t rec, uint32_t i) requires(readable && !single)
    {
        return zvl_be_load32(rec + at(i));
    }
    static void store(uintptr_t rec, uint32_t word) requires(writable && single)
    {
        zvl_be_store32(rec + Offset, word);
    }
    static void store(uintptr_t rec, uint32_t i, uint32_t word) requires(writable && !single)
    {
        zvl_be_store32(rec + at(i), word);
    }
    template <class... V> requires(modifiable && single && ValuesOf<Self, V...>)
    static void update(uintptr_t rec, V... v)
    {
        store(rec, put(load(rec), v...));
    }
    template <class... V> requires(modifiable && !single && ValuesOf<Self, V...>)
    static void update(uintptr_t rec, uint32_t i, V... v)
    {
        store(rec, i, put(load(rec, i), v...));
    }
};

} // namespace zvl
#endif

#endif
