// A peripheral model: a block of registers declared as data, with behaviour on callbacks.
//
// A model declares each register it has (name, offset, reset value, which bits software may
// change, which access widths the bus accepts) and attaches behaviour to the fields that have
// it: a read callback computes what a status register shows, a write callback acts on a command
// bit. An access to an offset with no register, with a width the register does not accept, or a
// write to a read-only register is a bus fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "vboard/bus/clock.hpp"

namespace vboard {

class Board;

// A bus access that nothing can accept.
struct BusFault : std::runtime_error {
    BusFault(uint32_t address, bool write, unsigned width, const std::string& why);
    uint32_t address;
    bool write;
    unsigned width;
};

// Access widths, as a set of bytes counts.
enum Width : uint8_t { W8 = 1, W16 = 2, W32 = 4, W_ANY = 7 };

// A block's clock-enable bit in the RCC. While the bit is clear the block's bus interface has
// no clock: writes are lost and reads give 0.
struct ClockEnable {
    const char* enr_name;  // "APB3ENR", ...
    uint32_t enr_offset;   // within the RCC
    unsigned bit;
};

// A block's reset bit in the RCC: when a write raises it, the block's registers go to reset.
struct ResetLine {
    uint32_t rstr_offset;  // within the RCC
    unsigned bit;
};

// Where the machine puts a block on the bus. A model knows its registers' offsets, never its
// own address: the machine table hands it this.
struct Placement {
    uint32_t base;
    uint32_t size;
};

struct Register {
    std::string name;
    uint32_t offset = 0;
    uint32_t reset = 0;
    uint32_t writable = 0xFFFFFFFF;  // bits that a write changes; the others keep their value
    uint8_t widths = W32;
    bool read_only = false;
    // What a read returns, given the stored value (default: the stored value).
    std::function<uint32_t(uint32_t stored)> on_read;
    // Runs after a write has been stored: the value before, the value now, and the bits the
    // bus carried (placed in their lanes; read-only bits included, for write-one commands).
    std::function<void(uint32_t before, uint32_t now, uint32_t written)> on_write;
    // For a register whose reads are computed: the time before which a read from `from` on shows
    // the same value and changes nothing, as far as the model knows now. Empty: no such promise.
    std::function<Picoseconds(Picoseconds from)> steady_until;
    // And, where the model can tell, what a read at a later time will show (nothing else on the
    // board happening in between).
    std::function<uint32_t(Picoseconds at)> shows_at;
    // Its reads follow what is off the chip (a button on a pin), which nothing on the board's
    // clock foretells: a steady promise holds only until someone outside acts.
    bool follows_off_chip = false;
    uint32_t value = 0;
};

// A read that stays the same until something else happens on the board (a write, an event).
constexpr Picoseconds STEADY_FOREVER = ~Picoseconds{0};

class Peripheral {
public:
    Peripheral(std::string name, Placement at);
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] uint32_t base() const { return base_; }
    [[nodiscard]] uint32_t size() const { return size_; }

    // Bus side. `offset` is relative to the base; `width` is 1, 2 or 4 bytes.
    virtual uint32_t bus_read(uint32_t offset, unsigned width);
    virtual void bus_write(uint32_t offset, unsigned width, uint32_t value);
    // A block that is memory to the bus (the flash) shows its bytes for reading; registers do not.
    [[nodiscard]] virtual const uint8_t* bytes_at(uint32_t /*offset*/, std::size_t /*count*/) const { return nullptr; }
    // When an operation the block carries out on its own ends (0: none under way). A debugger
    // polling the block while the core is halted waits for it, as its polls take time on the chip.
    [[nodiscard]] virtual Picoseconds busy_until() const { return 0; }

    // Until when a read at `offset` shows what it shows now and has no effect (0: it may change
    // at once, or the read itself acts). A stored register holds until it is written.
    [[nodiscard]] Picoseconds steady_until(uint32_t offset, unsigned width, Picoseconds from) const;
    // What a whole-register read at `at` will show, when the model can tell.
    [[nodiscard]] std::optional<uint32_t> shows_at(uint32_t offset, unsigned width, Picoseconds at) const;

    // Every register back to its reset value, then the model's own reset.
    void reset();

    // The clock gate, set when the model is attached: the RCC's enable register is followed
    // through its stored word, so the check on every access is one load and a mask.
    void gate_clock(const ClockEnable& enable, const uint32_t& enr_word);
    [[nodiscard]] bool gated() const { return enr_word_ != nullptr; }
    [[nodiscard]] bool clock_on() const { return enr_word_ == nullptr || (*enr_word_ & enable_mask_) != 0; }
    [[nodiscard]] const ClockEnable& clock_enable() const { return enable_; }

    // Test and model side: the stored value of a register, without bus behaviour.
    [[nodiscard]] uint32_t peek(uint32_t offset) const;
    void poke(uint32_t offset, uint32_t value);
    [[nodiscard]] bool has_register(uint32_t offset) const { return registers_.count(offset) != 0; }
    // The register a word at `offset` belongs to; null where there is none.
    [[nodiscard]] const Register* register_at(uint32_t offset) const;
    // Where a register's stored value lives, for a model that follows another's register.
    [[nodiscard]] const uint32_t& stored(uint32_t offset) const { return reg(offset).value; }

protected:
    Register& define(const std::string& name, uint32_t offset, uint32_t reset_value, uint32_t writable = 0xFFFFFFFF,
                     uint8_t widths = W32);
    Register& define_read_only(const std::string& name, uint32_t offset, uint32_t reset_value);
    Register& reg(uint32_t offset);
    [[nodiscard]] const Register& reg(uint32_t offset) const;
    virtual void on_reset() {}
    [[noreturn]] void fault(uint32_t offset, bool write, unsigned width, const std::string& why) const;

private:
    std::string name_;
    uint32_t base_;
    uint32_t size_;
    std::map<uint32_t, Register> registers_;
    ClockEnable enable_{};
    const uint32_t* enr_word_ = nullptr;
    uint32_t enable_mask_ = 0;
};

}  // namespace vboard
