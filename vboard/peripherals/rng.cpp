/*
 * Models a random-number generator whose words become ready with the board's virtual time. A CR
 * write that turns generation on sets a ready time, SR works out DRDY from that time at each read,
 * and a DR read takes a word and starts the next wait. A reset clears the ready time but keeps the
 * given words, the position in them and the generator state.
 */
#include "vboard/peripherals/rng.hpp"

#include "vboard/bus/board.hpp"

namespace vboard {

namespace {

// CR: every bit but the reserved ones.
constexpr uint32_t RNG_CR_RESERVED = (0x3U << 0) | (1U << 4) | (0x3U << 6);
// Bits 0, 1, 4, 6 and 7 make 0xD3, so the mask is 0xFFFFFF2C.
constexpr uint32_t RNG_CR_WRITABLE = ~RNG_CR_RESERVED;

// splitmix64: a small generator with a full period, enough for repeatable words.
uint64_t splitmix64(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
}

}  // namespace

Rng::Rng(Board& board, Placement at) : Peripheral("RNG", at), board_(board)
{
    define("CR", RNG_CR, 0, RNG_CR_WRITABLE).on_write = [this](uint32_t before, uint32_t now, uint32_t) {
        const bool was = (before & RNG_CR_RNGEN) != 0 && (before & RNG_CR_CONDRST) == 0;
        const bool is = (now & RNG_CR_RNGEN) != 0 && (now & RNG_CR_CONDRST) == 0;
        // Only a change from stopped to running starts the wait; setting IE while running leaves
        // the pending time alone.
        if (is && !was) {
            next_word_from_now();
        }
    };
    define_read_only("SR", RNG_SR, 0).on_read = [this](uint32_t stored) {
        return (stored & ~RNG_SR_DRDY) | (word_ready() ? RNG_SR_DRDY : 0U);
    };
    define_read_only("DR", RNG_DR, 0).on_read = [this](uint32_t) { return take_word(); };
    define("HTCR", RNG_HTCR, 0x000072AC);
}

void Rng::set_words(std::vector<uint32_t> words)
{
    words_ = std::move(words);
    next_given_ = 0;
}

void Rng::set_seed(uint64_t seed) { generator_ = seed; }

bool Rng::generating() const
{
    const uint32_t cr = peek(RNG_CR);
    return (cr & RNG_CR_RNGEN) != 0 && (cr & RNG_CR_CONDRST) == 0 && board_.clocks().rng_kernel_hz != 0;
}

bool Rng::word_ready() const { return generating() && board_.now() >= state_.ready_at; }

void Rng::next_word_from_now()
{
    const uint64_t hz = board_.clocks().rng_kernel_hz;
    // At 48 MHz, 216 cycles take 4.5 us; with no clock the time is now, but generating() still
    // keeps DRDY clear.
    state_.ready_at = board_.now() + (hz != 0 ? cycles_to_ps(RNG_CYCLES_PER_WORD, hz) : 0);
}

uint32_t Rng::take_word()
{
    if (!word_ready()) {
        return 0;  // no word yet: DR reads zero and nothing is consumed
    }
    uint32_t word = 0;
    if (next_given_ < words_.size()) {
        word = words_[next_given_++];
    } else {
        word = static_cast<uint32_t>(splitmix64(generator_) >> 32U);
    }
    ++delivered_;
    next_word_from_now();
    return word;
}

void Rng::on_reset() { state_ = {}; }

}  // namespace vboard
