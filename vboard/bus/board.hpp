// The virtual board: memory, the peripheral models on the bus, virtual time, the access trace,
// the core's exception state, and the one-line reports of what went wrong. This is the bus the
// models build on; which models sit on it, where, and what is wired to them is the machine's
// (vboard/machine/): the board's constructor and its reset are defined there.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vboard/bus/clock.hpp"
#include "vboard/bus/memory.hpp"
#include "vboard/bus/peripheral.hpp"
#include "vboard/bus/trace.hpp"

namespace vboard {

class DataCache;
class ExceptionArbiter;
class Panel;
struct MachinePart;

// Exception numbers of the core: 1 to 15 the system's, 16 on the interrupt lines (IRQ n is
// exception 16 + n). This chip's 155 lines end below EXCEPTION_NUMBER_LIMIT.
constexpr unsigned EXCEPTION_PENDSV = 14;
constexpr unsigned EXCEPTION_SYSTICK = 15;
constexpr unsigned EXCEPTION_IRQ0 = 16;
constexpr unsigned EXCEPTION_NUMBER_LIMIT = 256;

// The clock frequencies the RCC model derives from its registers, in Hz (0: the clock is off).
// Models that count or shift at a clock read it from here; the RCC model keeps it current and
// tells the listeners after every change.
struct ClockFrequencies {
    uint64_t sysclk_hz = 64'000'000;  // system clock = CPU clock; SysTick counts at it
    uint64_t hclk_hz = 64'000'000;    // AHB/AXI
    uint64_t pclk1_hz = 64'000'000;   // APB1
    uint64_t pclk2_hz = 64'000'000;   // APB2
    uint64_t pclk3_hz = 64'000'000;   // APB3
    uint64_t pclk4_hz = 64'000'000;   // APB4
    uint64_t pll1_p_hz = 0, pll1_q_hz = 0, pll1_r_hz = 0;
    uint64_t pll2_p_hz = 0, pll2_q_hz = 0, pll2_r_hz = 0;
    uint64_t pll3_p_hz = 0, pll3_q_hz = 0, pll3_r_hz = 0;
    uint64_t spi2_kernel_hz = 0;  // SPI1/2/3 kernel clock (SPI123SEL)
    uint64_t rng_kernel_hz = 0;   // RNGSEL
    uint64_t adc_kernel_hz = 0;   // ADCSEL
    uint64_t ltdc_pixel_hz = 0;   // pll3_r_ck
};

class Board {
public:
    Board();
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Bus accesses, traced. Width in bytes (1, 2 or 4). Throws BusFault when nothing accepts it.
    uint32_t read(uint32_t address, unsigned width);
    void write(uint32_t address, unsigned width, uint32_t value);

    // Until when a read at `address` would show what it shows now and change nothing (0: no
    // such promise). Only the events on the clock and the core's own writes change the board.
    [[nodiscard]] Picoseconds read_steady_until(uint32_t address, unsigned width)
    {
        return read_steady_until(address, width, now());
    }
    [[nodiscard]] Picoseconds read_steady_until(uint32_t address, unsigned width, Picoseconds from);
    // What a read at `address` at the later time `at` will show, when the model can tell.
    [[nodiscard]] std::optional<uint32_t> read_shows_at(uint32_t address, unsigned width, Picoseconds at);

    // Whether a read at `address` can never show anything else while the core itself writes
    // nothing: it is steady for good, nothing off the chip drives it, and no event of the board
    // nor a pending exception could change it.
    [[nodiscard]] bool read_never_changes(uint32_t address, unsigned width);
    // The register at `address` by its block's and its own name ("RCC CR"); empty where there is none.
    [[nodiscard]] std::string register_name(uint32_t address);

    // Core operations that are not bus accesses, traced.
    void core_operation(AccessKind kind, uint32_t value = 0);
    [[nodiscard]] bool primask() const { return primask_; }

    // Memory seen by address, for frame buffers and loaded images. Null if [address, +bytes)
    // lies outside RAM.
    uint8_t* memory(uint32_t address, std::size_t bytes);
    // Memory as the core reads and fetches it: RAM, or a block that is memory to the bus (the
    // flash). Null where [address, +bytes) is neither.
    const uint8_t* readable(uint32_t address, std::size_t bytes);
    Ram& axi_sram() { return axi_sram_; }
    Ram& dtcm() { return dtcm_; }
    // The core's data cache, as the bus masters outside the core see memory through it.
    DataCache& data_cache() { return *data_cache_; }

    VirtualClock& clock() { return clock_; }
    ClockFrequencies& clocks() { return clocks_; }
    // The RCC model calls this after it has changed `clocks()`.
    void clocks_changed();
    void on_clocks_changed(std::function<void()> listener) { clock_listeners_.push_back(std::move(listener)); }
    [[nodiscard]] Picoseconds now() const { return clock_.now(); }
    Trace& trace() { return trace_; }

    // Models. The machine's own are on the board from the start; a test may add a block of its own.
    template <typename Model>
    Model& add(std::unique_ptr<Model> model)
    {
        Model& ref = *model;
        attach(std::move(model));
        return ref;
    }
    template <typename Model>
    Model* find()
    {
        return find<Model>([](const Model&) { return true; });
    }
    // The first model of its kind for which `match` holds.
    template <typename Model, typename Match>
    Model* find(Match match)
    {
        for (auto& m : models_) {
            if (auto* p = dynamic_cast<Model*>(m.get()); p != nullptr && match(*p)) {
                return p;
            }
        }
        return nullptr;
    }
    template <typename Model>
    Model& get()
    {
        Model* m = find<Model>();
        if (m == nullptr) {
            throw std::logic_error("the board has no such model");
        }
        return *m;
    }
    Peripheral* model_at(uint32_t address);
    // The model at `address` when its bus interface is clocked; null otherwise.
    Peripheral* clocked_model_at(uint32_t address);

    // On (the default), an access to a block whose clock is off does nothing, as on the chip, and
    // is reported once per block until the next reset. Model tests that poke a block without its
    // RCC set-up turn it off.
    void set_clock_gating(bool on) { clock_gating_ = on; }
    [[nodiscard]] bool clock_gating() const { return clock_gating_; }

    // The RCC raised reset bits (`rising`) in its reset register at `rstr_offset`: the blocks on
    // those lines go back to their reset state.
    void reset_lines_raised(uint32_t rstr_offset, uint32_t rising);

    // Exceptions pending, by number: models and the NVIC's set-pending registers raise them; the
    // core side (host runner or emulator) takes them as the arbiter decides.
    void pend_exception(unsigned number)
    {
        if (!pending_.test(number)) {
            pending_.set(number);
            exceptions_changed();
        }
    }
    void clear_exception(unsigned number) { pending_.reset(number); }
    [[nodiscard]] bool exception_pending(unsigned number) const { return pending_.test(number); }
    [[nodiscard]] const std::bitset<EXCEPTION_NUMBER_LIMIT>& pending_exceptions() const { return pending_; }
    // Counts every change that may let an exception be taken (one became pending, a pending one
    // was enabled or its priority changed): the emulated core ends its slice after the instruction that made one.
    void exceptions_changed() { ++exception_changes_; }
    // A priority or the grouping changed: a pending exception may be taken now.
    void exception_priorities_changed()
    {
        if (pending_.any()) {
            exceptions_changed();
        }
    }
    [[nodiscard]] uint64_t exception_changes() const { return exception_changes_; }
    // Which pending exception the core takes, and the ones it is handling.
    ExceptionArbiter& exceptions() { return *exceptions_; }

    // System reset: a model requests it (AIRCR.SYSRESETREQ); the core side carries it out.
    void request_reset() { reset_requested_ = true; }
    [[nodiscard]] bool reset_requested() const { return reset_requested_; }
    // Every model back to its reset state; RAM keeps its contents; time goes on.
    void reset();
    [[nodiscard]] unsigned reset_count() const { return resets_; }

    // The LCD panel: off the chip, watching the display's lines, command port and pixel stream.
    Panel& panel() { return *panel_; }

    // One line per thing gone wrong or worth telling (bus fault, panel violation, reset, ...).
    void report(const std::string& line);
    [[nodiscard]] const std::vector<std::string>& reports() const { return reports_; }
    void on_report(std::function<void(const std::string&)> listener) { report_listener_ = std::move(listener); }
    // A broken rule is told once until the next reset. `rule` names it, with the pin, block or
    // register in it where each breaks the rule on its own. True when the line went out.
    bool report_once(const std::string& rule, const std::string& line);
    // `rule` may be told again: its block was reset on its own, or what broke it has gone.
    void rearm(const std::string& rule) { told_.erase(rule); }

private:
    Peripheral& attach(std::unique_ptr<Peripheral> model);
    void build(const MachinePart& part);
    [[nodiscard]] bool unclocked(const Peripheral& model, uint32_t address, bool write);

    Ram axi_sram_;
    Ram dtcm_;
    std::unique_ptr<DataCache> data_cache_;
    std::unique_ptr<ExceptionArbiter> exceptions_;
    VirtualClock clock_;
    ClockFrequencies clocks_;
    std::vector<std::function<void()>> clock_listeners_;
    Trace trace_;
    std::vector<std::unique_ptr<Peripheral>> models_;
    std::unique_ptr<Panel> panel_;
    std::map<uint32_t, Peripheral*> by_base_;
    struct ResetWiring {
        ResetLine line;
        Peripheral* model;
    };
    std::vector<ResetWiring> reset_wiring_;
    bool clock_gating_ = true;
    std::bitset<EXCEPTION_NUMBER_LIMIT> pending_;
    uint64_t exception_changes_ = 0;
    bool primask_ = false;
    bool reset_requested_ = false;
    unsigned resets_ = 0;
    std::vector<std::string> reports_;
    std::set<std::string> told_;  // the rules told since the last reset
    std::function<void(const std::string&)> report_listener_;
};

}  // namespace vboard
