#include "emu/profile/profiler.hpp"

#include <algorithm>

#include "emu/core/arm.hpp"
#include "emu/core/thumb.hpp"

namespace emu {

namespace {

// BL and BLX (immediate): a 32-bit instruction, 0b11110 then 0b11x1x / 0b11x0x with bit 0 clear.
constexpr uint16_t BL_FIRST_MASK = 0xF800;
constexpr uint16_t BL_FIRST = 0xF000;
constexpr uint16_t BL_SECOND_MASK = 0xD000;
constexpr uint16_t BL_SECOND = 0xD000;
constexpr uint16_t BLX_IMMEDIATE_SECOND_MASK = 0xD001;
constexpr uint16_t BLX_IMMEDIATE_SECOND = 0xC000;
// BLX Rm: 0b010001111 Rm 000.
constexpr uint16_t BLX_REGISTER_MASK = 0xFF87;
constexpr uint16_t BLX_REGISTER = 0x4780;

uint16_t halfword(const uint8_t* code) { return static_cast<uint16_t>(code[0] | (code[1] << 8U)); }

bool is_call(const uint8_t* code, uint32_t length)
{
    const uint16_t first = halfword(code);
    if (length == HALFWORD) {
        return (first & BLX_REGISTER_MASK) == BLX_REGISTER;
    }
    const uint16_t second = halfword(code + HALFWORD);
    return (first & BL_FIRST_MASK) == BL_FIRST &&
           ((second & BL_SECOND_MASK) == BL_SECOND || (second & BLX_IMMEDIATE_SECOND_MASK) == BLX_IMMEDIATE_SECOND);
}

uint64_t block_key(uint32_t address, uint32_t size) { return (static_cast<uint64_t>(address) << 32U) | size; }

}  // namespace

Profiler::Block Profiler::decode(uint32_t address, uint32_t size) const
{
    Block block;
    block.address = address;
    block.end = address + size;
    block.function = function_at(code_, address);
    const uint8_t* code = board_.readable(address, size);
    uint32_t length = 0;
    for (uint32_t at = 0; code != nullptr && at + HALFWORD <= size; at += length) {
        length = is_wide(halfword(code + at)) ? WORD : HALFWORD;
        if (at + length > size) {
            break;
        }
        block.instructions.push_back(address + at);
        block.ends_in_call = is_call(code + at, length);
    }
    if (block.instructions.empty()) {
        block.instructions.push_back(address);
    }
    return block;
}

std::size_t Profiler::block_at(uint32_t address, uint32_t size)
{
    const auto [it, added] = block_index_.emplace(block_key(address, size), blocks_.size());
    if (added) {
        blocks_.push_back(decode(address, size));
    }
    return it->second;
}

void Profiler::charge(Block& block, uint64_t instructions, uint64_t times)
{
    if (instructions == block.instructions.size()) {
        block.full += times;
    } else if (instructions != 0) {
        block.partial[instructions] += times;
    }
}

void Profiler::block_entered(uint32_t address, uint32_t size, uint64_t executed)
{
    close_block(executed);
    open_ = true;
    open_block_ = block_at(address, size);
    open_since_ = executed;
}

void Profiler::close_block(uint64_t executed)
{
    if (!open_) {
        return;
    }
    open_ = false;
    const uint64_t retired = executed - open_since_;
    // The emulator may enter a block and stop before its first instruction (the slice is over):
    // the block is entered again, for real, when the core goes on.
    if (retired == 0) {
        return;
    }
    follow(open_block_);
    charge(blocks_[open_block_], retired, 1);
    journal_.blocks.emplace_back(open_block_, retired);
    journal_.instructions += retired;
    Context& context = contexts_.back();
    context.own += retired;
    context.has_last = true;
    context.last = open_block_;
    total_ += retired;
}

// How the core came to `block` from the one before it: a call, a return, a jump to another
// function (a tail call, or code that runs on into the next function), or on in the same one.
void Profiler::follow(std::size_t block)
{
    Context& context = contexts_.back();
    const Block& now = blocks_[block];
    if (context.frames.empty()) {
        context.frames.push_back(Frame{now.function, false, 0, 0, context.own});
        return;
    }
    if (context.has_last) {
        const Block& last = blocks_[context.last];
        // A slice that ended inside a block goes on inside it.
        const bool inside_last = now.address > last.address && now.address < last.end;
        if (last.ends_in_call && !inside_last && now.address != last.end) {
            call(context, now.function, last.instructions.back(), last.end);
            return;
        }
    }
    if (returned_to(context, now.address)) {
        return;
    }
    Frame& top = context.frames.back();
    if (now.function == top.function) {
        return;
    }
    if (!top.called) {
        top.function = now.function;
        return;
    }
    if (jumped_back_to(context, now.function)) {
        return;
    }
    const Frame replaced = top;
    leave(context);
    call(context, now.function, replaced.call_site, replaced.return_address);
}

// A return lands where a call on the stack would come back to; the frames above it end there.
bool Profiler::returned_to(Context& context, uint32_t address)
{
    if (!context.returns.contains(address)) {
        return false;  // most blocks: no look through the stack
    }
    const auto frame = std::find_if(context.frames.rbegin(), context.frames.rend(),
                                    [address](const Frame& f) { return f.called && f.return_address == address; });
    const auto keep = static_cast<std::size_t>(context.frames.rend() - frame) - 1U;
    while (context.frames.size() > keep) {
        leave(context);
    }
    return true;
}

// A jump into a function that is on the stack below (a callee that branches back into its
// caller instead of returning) ends the calls above it, as a return would.
bool Profiler::jumped_back_to(Context& context, std::size_t function)
{
    const auto frame = std::find_if(context.frames.rbegin() + 1, context.frames.rend(),
                                    [function](const Frame& f) { return f.function == function; });
    if (frame == context.frames.rend()) {
        return false;
    }
    const auto keep = static_cast<std::size_t>(context.frames.rend() - frame);
    while (context.frames.size() > keep) {
        leave(context);
    }
    return true;
}

void Profiler::call(Context& context, std::size_t callee, uint32_t call_site, uint32_t return_address)
{
    if (context.frames.size() > CALL_DEPTH_MOST) {
        end_oldest_call(context);
    }
    context.frames.push_back(Frame{callee, true, call_site, return_address, context.own});
    ++context.returns[return_address];
}

void Profiler::leave(Context& context)
{
    const Frame frame = context.frames.back();
    context.frames.pop_back();
    if (!frame.called) {
        return;
    }
    forget_return(context, frame.return_address);
    if (!context.frames.empty()) {
        charge_call(context.frames.back().function, frame, context.own);
    }
}

// The call just above the context's root, charged as if it ended now.
void Profiler::end_oldest_call(Context& context)
{
    const auto oldest = context.frames.begin() + 1;
    forget_return(context, oldest->return_address);
    charge_call(context.frames.front().function, *oldest, context.own);
    context.frames.erase(oldest);
}

void Profiler::forget_return(Context& context, uint32_t return_address)
{
    const auto counted = context.returns.find(return_address);
    if (--counted->second == 0) {
        context.returns.erase(counted);
    }
}

void Profiler::charge_call(std::size_t caller, const Frame& frame, uint64_t own)
{
    const uint64_t inclusive = own - frame.own_at_entry;
    CallCost& cost = calls_[CallKey{caller, frame.call_site, frame.function}];
    ++cost.calls;
    cost.inclusive += inclusive;
    journal_.calls.emplace_back(&cost, inclusive);
}

void Profiler::close_context(Context& context)
{
    while (!context.frames.empty()) {
        leave(context);
    }
}

void Profiler::idle_counted(uint64_t instructions)
{
    if (instructions == 0 || journal_.instructions == 0) {
        return;
    }
    const uint64_t passes = instructions / journal_.instructions;
    for (const auto& [block, retired] : journal_.blocks) {
        charge(blocks_[block], retired, passes);
    }
    for (const auto& [cost, inclusive] : journal_.calls) {
        cost->calls += passes;
        cost->inclusive += inclusive * passes;
    }
    // Passes are whole: a remainder would be a part of one, charged as its first instructions.
    if (const uint64_t rest = instructions % journal_.instructions; rest != 0) {
        charge(blocks_[journal_.blocks.front().first], rest, 1);
    }
    // The calls the last pass made and has not returned from yet are the ones the last counted
    // pass made.
    Context& context = contexts_.back();
    for (Frame& frame : context.frames) {
        if (frame.own_at_entry >= journal_.own_at_start) {
            frame.own_at_entry += instructions;
        }
    }
    context.own += instructions;
    total_ += instructions;
}

void Profiler::exception_returned()
{
    if (contexts_.size() > 1) {
        close_context(contexts_.back());
        contexts_.pop_back();
    }
}

void Profiler::reset()
{
    for (Context& context : contexts_) {
        close_context(context);
    }
    contexts_.assign(1, Context{});
}

// The block's runs: whole, and cut short by the end of a slice or an exception.
void Profiler::add_runs(const Block& block, std::vector<CodeRun>& runs) const
{
    auto add = [&](std::size_t count, uint64_t times) {
        count = std::min(count, block.instructions.size());
        if (times == 0 || count == 0) {
            return;
        }
        CodeRun run;
        run.instructions.assign(block.instructions.begin(), block.instructions.begin() + static_cast<long>(count));
        const uint32_t end = count < block.instructions.size() ? block.instructions[count] : block.end;
        const uint8_t* code = board_.readable(block.address, end - block.address);
        if (code != nullptr) {
            run.code.assign(code, code + (end - block.address));
        }
        run.times = times;
        runs.push_back(std::move(run));
    };
    add(block.instructions.size(), block.full);
    for (const auto& [retired, times] : block.partial) {
        add(static_cast<std::size_t>(retired), times);
    }
}

Profile Profiler::finish()
{
    reset();
    Profile profile;
    for (const Block& block : blocks_) {
        const std::size_t count = block.instructions.size();
        for (std::size_t i = 0; i < count; ++i) {
            profile.retired[block.instructions[i]] += block.full;
        }
        for (const auto& [retired, times] : block.partial) {
            for (std::size_t i = 0; i < std::min<uint64_t>(retired, count); ++i) {
                profile.retired[block.instructions[i]] += times;
            }
            if (retired > count) {
                profile.retired[block.instructions.back()] += (retired - count) * times;
            }
        }
    }
    std::erase_if(profile.retired, [](const auto& entry) { return entry.second == 0; });
    for (const Block& block : blocks_) {
        add_runs(block, profile.runs);
    }
    profile.calls = calls_;
    profile.total = total_;
    return profile;
}

}  // namespace emu
