/*
 * Asks the board for a model at each of two base addresses and adds a bank of plain registers
 * where there is none, so a board's own model takes precedence.
 */
#include "tests/support/stand_ins.hpp"

#include <memory>

#include "vboard/peripheral.hpp"

namespace support {

namespace {

constexpr uint32_t RCC_BASE = 0x58024400;
constexpr uint32_t RCC_SIZE = 0x400;
constexpr uint32_t SCB_BASE = 0xE000ED00;
constexpr uint32_t SCB_SIZE = 0x90;
constexpr uint32_t SCB_CCSIDR = 0x80;

class PlainRegisters : public vboard::Peripheral {
public:
    PlainRegisters(const char* name, uint32_t base, uint32_t size) : Peripheral(name, base, size)
    {
        for (uint32_t offset = 0; offset < size; offset += 4) {
            // Each word starts at 0 with all bits writable.
            define("R" + std::to_string(offset), offset, 0, 0xFFFFFFFF, vboard::W_ANY);
        }
    }
};

class ScbCacheRegisters : public PlainRegisters {
public:
    ScbCacheRegisters() : PlainRegisters("SCB stand-in", SCB_BASE, SCB_SIZE)
    {
        // The base constructor has already defined a plain register at this offset, so this later,
        // read-only definition has to take its place.
        define_read_only("CCSIDR", SCB_CCSIDR, CCSIDR_16K_4WAY);
    }
};

}  // namespace

void add_missing_stand_ins(vboard::Board& board)
{
    if (board.model_at(RCC_BASE) == nullptr) {
        board.add(std::make_unique<PlainRegisters>("RCC stand-in", RCC_BASE, RCC_SIZE));
    }
    if (board.model_at(SCB_BASE) == nullptr) {
        board.add(std::make_unique<ScbCacheRegisters>());
    }
}

}  // namespace support
