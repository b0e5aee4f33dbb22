// The embedded flash of the line's 2 MB parts: two banks of 1 MB, each of 128 sectors of 8 KB,
// programmed in flash words of 16 bytes. The core fetches and reads it as memory, and so does a
// debugger; a store never changes it. A store reaches the flash interface's write buffer, and the
// bytes change only when the interface programs a flash word or erases a sector. Its contents
// outlive every reset: only the interface changes them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t FLASH_BANK_BYTES = 0x100000;
constexpr unsigned FLASH_BANKS = 2;
constexpr uint32_t FLASH_SECTOR_BYTES = 0x2000;
constexpr unsigned FLASH_SECTORS_PER_BANK = FLASH_BANK_BYTES / FLASH_SECTOR_BYTES;
constexpr uint32_t FLASH_WORD_BYTES = 16;
constexpr uint8_t FLASH_ERASED = 0xFF;

class FlashMemory : public Peripheral {
public:
    explicit FlashMemory(Placement at);

    uint32_t bus_read(uint32_t offset, unsigned width) override;
    // A store goes to the flash interface, which decides what becomes of it.
    void bus_write(uint32_t offset, unsigned width, uint32_t value) override;
    [[nodiscard]] const uint8_t* bytes_at(uint32_t offset, std::size_t count) const override;

    // The interface's side: where stores go, and the only ways the bytes change.
    void on_store(std::function<void(uint32_t offset, unsigned width, uint32_t value)> sink)
    {
        store_ = std::move(sink);
    }
    void erase(uint32_t offset, uint32_t count);
    // Programming can only clear bits: a bit already programmed stays 0.
    void program(uint32_t offset, std::span<const uint8_t> bytes);
    [[nodiscard]] bool erased(uint32_t offset, uint32_t count) const;

    // Whoever keeps a view of the bytes (the emulated core's translations) hears of each change.
    void on_changed(std::function<void(uint32_t offset, uint32_t count)> listener) { changed_ = std::move(listener); }

    // The whole array, as a board keeps it across runs.
    [[nodiscard]] std::span<const uint8_t> contents() const { return bytes_; }
    [[nodiscard]] uint8_t* data() { return bytes_.data(); }
    void load(std::span<const uint8_t> contents);

private:
    void changed(uint32_t offset, uint32_t count);

    std::vector<uint8_t> bytes_;
    std::function<void(uint32_t, unsigned, uint32_t)> store_;
    std::function<void(uint32_t, uint32_t)> changed_;
};

}  // namespace vboard
