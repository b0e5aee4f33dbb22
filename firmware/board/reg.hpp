// The register seam: the one place where the firmware differs between the board and the host.
//
// On the board every operation is a single volatile access or a single core instruction.
// In the native build the same calls are answered by the virtual board (host/), which records
// each of them in its access trace and lets virtual time pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "firmware/board/memory_map.hpp"

namespace reg {

// A whole value of a register laid out as `Tag`: what is read from it, or written to it whole.
template <typename Tag>
struct Value {
    uint32_t bits;

    [[nodiscard, gnu::always_inline]] friend constexpr Value operator|(Value a, Value b)
    {
        return Value{a.bits | b.bits};
    }
    [[nodiscard, gnu::always_inline]] friend constexpr Value operator&(Value a, Value b)
    {
        return Value{a.bits & b.bits};
    }
    [[nodiscard, gnu::always_inline]] constexpr Value operator~() const { return Value{~bits}; }
    [[gnu::always_inline]] constexpr Value& operator|=(Value other)
    {
        bits |= other.bits;
        return *this;
    }
    [[nodiscard, gnu::always_inline]] friend constexpr bool operator==(Value a, Value b) = default;
};

// Every bit clear: a value of whichever register it is written to.
struct AllClear {
    template <typename Tag>
    // cppcheck-suppress noExplicitConstructor
    [[nodiscard]] constexpr operator Value<Tag>() const
    {
        return Value<Tag>{0};
    }
};
constexpr AllClear ALL_CLEAR{};

// A register at its bus address. `Tag` names the register's layout: a field or a value of one
// register does not fit another, and registers that share a layout (the PLLs' dividers, the
// LTDC timing registers) share a tag. It never stands for its bare address: a raw access is
// spelled `reg::untyped::...`.
template <typename Tag>
struct Register {
    uint32_t address;
};

// A register of a block that sits at more than one base (ADCs, LTDC layers, GPIO ports).
template <typename Tag>
struct Offset {
    uint32_t offset;
};

// The register at `offset` within the block at `block`.
template <typename Tag>
[[nodiscard, gnu::always_inline]] constexpr Register<Tag> operator+(uint32_t block, Offset<Tag> offset)
{
    return Register<Tag>{block + offset.offset};
}

// A field's position: `width` bits starting at bit `shift`, of no register in particular.
// Its operations are always inlined: on a constant field, as nearly every field is, the mask and
// the placed value fold into the instruction; -Os would otherwise call them out of line.
struct Bits {
    unsigned shift;
    unsigned width;

    [[nodiscard, gnu::always_inline]] constexpr uint32_t mask() const
    {
        return (width >= 32U ? 0xFFFFFFFFU : ((1U << width) - 1U)) << shift;
    }
    // The value placed into the field's position, cut to its width.
    [[nodiscard, gnu::always_inline]] constexpr uint32_t operator()(uint32_t value) const
    {
        return (value << shift) & mask();
    }
    // The field's value within a whole register value.
    [[nodiscard, gnu::always_inline]] constexpr uint32_t get(uint32_t reg_value) const
    {
        return (reg_value & mask()) >> shift;
    }
};

// A single bit as a field of width one.
[[nodiscard]] constexpr Bits bit(unsigned n) { return Bits{n, 1U}; }
[[nodiscard]] constexpr uint32_t bit_mask(unsigned n) { return 1U << n; }

// A field of a register laid out as `Tag`: `{shift, width}`, or `{reg::bit(n)}`. Its mask and
// its placed values are values of that register. `V` is what the field holds: a number, or an
// enumeration of its named settings (`Field<Cfgr, Sw>` takes only `SW_HSI`, `SW_PLL1_P`), each
// the value as the field holds it, not shifted into place.
template <typename Tag, typename V = uint32_t>
struct Field : Bits {
    [[nodiscard, gnu::always_inline]] constexpr Value<Tag> mask() const { return Value<Tag>{Bits::mask()}; }
    [[nodiscard, gnu::always_inline]] constexpr Value<Tag> operator()(V value) const
    {
        return Value<Tag>{Bits::operator()(static_cast<uint32_t>(value))};
    }
    [[nodiscard, gnu::always_inline]] constexpr V get(Value<Tag> value) const
    {
        return static_cast<V>(Bits::get(value.bits));
    }
};

// The RAM areas the start-up code initialises: the zero-initialised variables, and the
// initialised ones with the image of their initial values.
struct RamAreas {
    uint8_t* zero_start;
    uint8_t* zero_end;
    uint8_t* data_start;
    uint8_t* data_end;
    const uint8_t* data_image;
};

}  // namespace reg

// The seam. The raw accesses take a bus address; the firmware reaches them through the typed
// operations further down, or spells them `reg::untyped::...` where an address is all it has.
#if defined(MANDEL_HOST)

namespace reg {

namespace untyped {
uint32_t read32(uint32_t address);
uint16_t read16(uint32_t address);
uint8_t read8(uint32_t address);
void write32(uint32_t address, uint32_t value);
void write16(uint32_t address, uint16_t value);
void write8(uint32_t address, uint8_t value);
}  // namespace untyped

void dsb();
void isb();
void enable_interrupts();   // clear PRIMASK
void disable_interrupts();  // set PRIMASK
void set_fpscr(uint32_t value);

// A load of a word that an exception handler writes (the millisecond counter): one volatile
// load on the board; natively it is also where virtual time passes while the firmware polls.
uint32_t load_shared(const volatile uint32_t& word);

// A pointer to memory at a bus address (frame buffers, RAM areas).
void* memory(uint32_t address, std::size_t bytes);

RamAreas ram_areas();

// Waits for the reset that was requested just before; natively it leaves the firmware.
[[noreturn]] void wait_for_reset();

// Polls until the field reads `value`. Natively the wait is seen whole, so that one on a
// register that nothing could change ends the run instead of hanging it.
namespace untyped {
void wait_field(uint32_t address, Bits field, uint32_t value);
}  // namespace untyped

}  // namespace reg

// Variables of the firmware's own RAM: natively they are gathered in sections of their own, so
// that a reset of the virtual board can give them back their start-up values.
#define FIRMWARE_ZERO_INIT __attribute__((section("mandel_bss")))
#define FIRMWARE_DATA __attribute__((section("mandel_data")))

#else  // the board

namespace reg {

namespace untyped {
inline uint32_t read32(uint32_t address) { return *reinterpret_cast<const volatile uint32_t*>(address); }
inline uint16_t read16(uint32_t address) { return *reinterpret_cast<const volatile uint16_t*>(address); }
inline uint8_t read8(uint32_t address) { return *reinterpret_cast<const volatile uint8_t*>(address); }
inline void write32(uint32_t address, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(address) = value; }
inline void write16(uint32_t address, uint16_t value) { *reinterpret_cast<volatile uint16_t*>(address) = value; }
inline void write8(uint32_t address, uint8_t value) { *reinterpret_cast<volatile uint8_t*>(address) = value; }
}  // namespace untyped

inline void dsb() { __asm volatile("dsb 0xF" ::: "memory"); }
inline void isb() { __asm volatile("isb 0xF" ::: "memory"); }
inline void enable_interrupts() { __asm volatile("cpsie i" ::: "memory"); }
inline void disable_interrupts() { __asm volatile("cpsid i" ::: "memory"); }
inline void set_fpscr(uint32_t value) { __asm volatile("vmsr fpscr, %0" ::"r"(value) : "memory"); }

inline uint32_t load_shared(const volatile uint32_t& word) { return word; }

inline void* memory(uint32_t address, std::size_t /*bytes*/) { return reinterpret_cast<void*>(address); }

inline RamAreas ram_areas()
{
    return RamAreas{__bss_start__, __bss_end__, __data_start__, __data_end__, __data_load__};
}

[[noreturn]] inline void wait_for_reset()
{
    for (;;) {
    }
}

}  // namespace reg

#define FIRMWARE_ZERO_INIT
#define FIRMWARE_DATA

#endif

namespace reg {

// The operations on a bare address, for the few places that have nothing else.
namespace untyped {

// Read-modify-write: clear the bits of `clear`, then set those of `set`; one read, one write.
inline void modify(uint32_t address, uint32_t clear, uint32_t set)
{
    write32(address, (read32(address) & ~clear) | set);
}
inline void set_bits(uint32_t address, uint32_t bits) { modify(address, 0U, bits); }
inline void clear_bits(uint32_t address, uint32_t bits) { modify(address, bits, 0U); }
inline void write_field(uint32_t address, Bits field, uint32_t value) { modify(address, field.mask(), field(value)); }
inline uint32_t read_field(uint32_t address, Bits field) { return field.get(read32(address)); }

#if !defined(MANDEL_HOST)  // natively a function of the seam (above)
inline void wait_field(uint32_t address, Bits field, uint32_t value)
{
    while (read_field(address, field) != value) {
    }
}
#endif

}  // namespace untyped

// The typed operations: each takes a register and only fields and values of its own layout.
// They add no code of their own (always inlined): each is the raw access on the register's
// address.
// (`std::type_identity_t`: the register and the field decide the types, the value follows them.)
template <typename Tag>
[[nodiscard, gnu::always_inline]] inline Value<Tag> read32(Register<Tag> reg)
{
    return Value<Tag>{untyped::read32(reg.address)};
}
template <typename Tag>
[[gnu::always_inline]] inline void write32(Register<Tag> reg, std::type_identity_t<Value<Tag>> value)
{
    untyped::write32(reg.address, value.bits);
}
// Halfword and byte accesses carry data, not fields: a frame to send, a priority byte.
template <typename Tag>
[[gnu::always_inline]] inline void write16(Register<Tag> reg, uint16_t data)
{
    untyped::write16(reg.address, data);
}
template <typename Tag>
[[gnu::always_inline]] inline void write8(Register<Tag> reg, uint8_t data)
{
    untyped::write8(reg.address, data);
}

// Read-modify-write: clear the bits of `clear`, then set those of `set`; one read, one write.
template <typename Tag>
[[gnu::always_inline]] inline void modify(Register<Tag> reg, std::type_identity_t<Value<Tag>> clear,
                                          std::type_identity_t<Value<Tag>> set)
{
    untyped::modify(reg.address, clear.bits, set.bits);
}
template <typename Tag>
[[gnu::always_inline]] inline void set_bits(Register<Tag> reg, std::type_identity_t<Value<Tag>> bits)
{
    untyped::set_bits(reg.address, bits.bits);
}
template <typename Tag>
[[gnu::always_inline]] inline void clear_bits(Register<Tag> reg, std::type_identity_t<Value<Tag>> bits)
{
    untyped::clear_bits(reg.address, bits.bits);
}

template <typename Tag, typename V>
[[gnu::always_inline]] inline void write_field(Register<Tag> reg, const Field<Tag, V>& field,
                                               std::type_identity_t<V> value)
{
    untyped::write_field(reg.address, field, static_cast<uint32_t>(value));
}
template <typename Tag, typename V>
[[nodiscard, gnu::always_inline]] inline V read_field(Register<Tag> reg, const Field<Tag, V>& field)
{
    return static_cast<V>(untyped::read_field(reg.address, field));
}

// Polls until the field reads `value`; waits on hardware have no time-out.
template <typename Tag, typename V>
[[gnu::always_inline]] inline void wait_field(Register<Tag> reg, const Field<Tag, V>& field,
                                              std::type_identity_t<V> value)
{
    untyped::wait_field(reg.address, field, static_cast<uint32_t>(value));
}

// Memory at a bus address as an array of `T`: the frame buffers, which are memory, not registers.
template <typename T>
T* memory_as(uint32_t address, std::size_t count)
{
    return static_cast<T*>(memory(address, count * sizeof(T)));
}

}  // namespace reg
