// The true random-number generator: CR, SR with DRDY, DR. The words it delivers come first from
// a given list, then from a seeded generator, so that runs repeat.
#pragma once

#include <cstdint>
#include <vector>

#include "vboard/bus/clock.hpp"
#include "vboard/bus/peripheral.hpp"

namespace vboard {

constexpr uint32_t RNG_CR = 0x00;
constexpr uint32_t RNG_SR = 0x04;
constexpr uint32_t RNG_DR = 0x08;
constexpr uint32_t RNG_HTCR = 0x10;

constexpr uint32_t RNG_CR_RNGEN = 1U << 2;
constexpr uint32_t RNG_CR_IE = 1U << 3;
constexpr uint32_t RNG_CR_CED = 1U << 5;
constexpr uint32_t RNG_CR_CONDRST = 1U << 30;
constexpr uint32_t RNG_SR_DRDY = 1U << 0;

// Kernel-clock cycles from enabling, or from a read of DR, until the next word is ready.
constexpr uint64_t RNG_CYCLES_PER_WORD = 216;
constexpr uint64_t RNG_DEFAULT_SEED = 0x4D616E64656C6272ULL;

class Rng : public Peripheral {
public:
    Rng(Board& board, Placement at);

    // The words delivered first, in order; after them the seeded generator goes on.
    void set_words(std::vector<uint32_t> words);
    void set_seed(uint64_t seed);
    [[nodiscard]] uint64_t words_delivered() const { return delivered_; }

private:
    void on_reset() override;
    [[nodiscard]] bool generating() const;
    [[nodiscard]] bool word_ready() const;
    void next_word_from_now();
    uint32_t take_word();

    // The generator beside its registers.
    struct State {
        Picoseconds ready_at = 0;
    };

    Board& board_;
    State state_;
    // The words the test gave: its choice for the whole run, kept across resets.
    std::vector<uint32_t> words_;
    // How far the given words went: a reset does not replay them.
    std::size_t next_given_ = 0;
    // The seeded generator goes on across resets, as a noise source does.
    uint64_t generator_ = RNG_DEFAULT_SEED;
    // Since power-on, however often the block was reset: the tests read it.
    uint64_t delivered_ = 0;
};

}  // namespace vboard
