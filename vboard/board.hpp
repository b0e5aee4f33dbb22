// The virtual board: memory, the peripheral models on the bus, virtual time, the access trace,
// the core's exception state, and the one-line reports of what went wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vboard/clock.hpp"
#include "vboard/memory.hpp"
#include "vboard/peripheral.hpp"
#include "vboard/trace.hpp"

namespace vboard {

// Exception numbers of the core that the board can raise.
constexpr unsigned EXCEPTION_SYSTICK = 15;

class Board {
public:
    Board();
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Bus accesses, traced. Width in bytes (1, 2 or 4). Throws BusFault when nothing accepts it.
    uint32_t read(uint32_t address, unsigned width);
    void write(uint32_t address, unsigned width, uint32_t value);

    // Core operations that are not bus accesses, traced.
    void core_operation(AccessKind kind, uint32_t value = 0);
    [[nodiscard]] bool primask() const { return primask_; }

    // Memory seen by address, for frame buffers and loaded images. Null if [address, +bytes)
    // lies outside RAM.
    uint8_t* memory(uint32_t address, std::size_t bytes);
    Ram& axi_sram() { return axi_sram_; }
    Ram& dtcm() { return dtcm_; }

    VirtualClock& clock() { return clock_; }
    [[nodiscard]] Picoseconds now() const { return clock_.now(); }
    Trace& trace() { return trace_; }

    // Models.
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
        for (auto& m : models_) {
            if (auto* p = dynamic_cast<Model*>(m.get())) {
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

    // Exceptions: models raise them; the core side (host runner or emulator) takes them.
    void pend_exception(unsigned number) { pending_ |= (1ULL << number); }
    void clear_exception(unsigned number) { pending_ &= ~(1ULL << number); }
    [[nodiscard]] bool exception_pending(unsigned number) const { return (pending_ >> number) & 1U; }

    // System reset: a model requests it (AIRCR.SYSRESETREQ); the core side carries it out.
    void request_reset() { reset_requested_ = true; }
    [[nodiscard]] bool reset_requested() const { return reset_requested_; }
    // Every model back to its reset state; RAM keeps its contents; time goes on.
    void reset();
    [[nodiscard]] unsigned reset_count() const { return resets_; }

    // One line per thing gone wrong or worth telling (bus fault, panel violation, reset, ...).
    void report(const std::string& line);
    [[nodiscard]] const std::vector<std::string>& reports() const { return reports_; }
    void on_report(std::function<void(const std::string&)> listener) { report_listener_ = std::move(listener); }

private:
    void attach(std::unique_ptr<Peripheral> model);

    Ram axi_sram_{AXI_SRAM_BASE, AXI_SRAM_SIZE};
    Ram dtcm_{DTCM_BASE, DTCM_SIZE};
    VirtualClock clock_;
    Trace trace_;
    std::vector<std::unique_ptr<Peripheral>> models_;
    std::map<uint32_t, Peripheral*> by_base_;
    uint64_t pending_ = 0;
    bool primask_ = false;
    bool reset_requested_ = false;
    unsigned resets_ = 0;
    std::vector<std::string> reports_;
    std::function<void(const std::string&)> report_listener_;
};

}  // namespace vboard
