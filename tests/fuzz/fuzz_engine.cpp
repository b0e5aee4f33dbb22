/*
 * Replays a target's corpus and built-in seeds, then runs inputs mutated from them, and stops at
 * the first one that fails. A single seeded generator makes all the choices, so the order of the
 * corpus and the order of the draws decide which inputs are tried. The input being run is
 * published in a global, from which the exception handlers, the signal handler and the sanitizer
 * callback can save it. The failure file's name must therefore be set before the handlers are
 * installed.
 */
#include "tests/fuzz/fuzz_engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

// Under the sanitizers a report ends the process without a signal: they call us back instead.
#ifdef FUZZ_UNDER_SANITIZERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace fuzz {

namespace {

namespace fs = std::filesystem;

// The input being run, where a dying process can still write it out.
const Input* current = nullptr;
// Built once at the start, so that a signal handler has only to read it and need not put a string
// together.
std::string failure_file;

// Uses plain open and write, because it may run inside a signal handler, where streams and
// allocation are not allowed. With no input in progress it writes nothing.
void save_current()
{
    if (current == nullptr) {
        return;
    }
    const int fd = ::open(failure_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, current->data(), current->size());
        (void)written;
        ::close(fd);
    }
    const char note[] = "fuzz: the failing input is saved as the file named below; add it to the corpus\n";
    (void)!::write(STDERR_FILENO, note, sizeof note - 1);
    (void)!::write(STDERR_FILENO, failure_file.c_str(), failure_file.size());
    (void)!::write(STDERR_FILENO, "\n", 1);
}

// After saving, the default action is restored and the signal raised again, so the process still
// dies of the original signal and its parent sees that.
void on_fatal_signal(int signal)
{
    save_current();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// xorshift64*: the same inputs on every machine and every run.
class Random {
public:
    // A state of zero would stay zero under the shifts and give nothing but zeros, so seed 0 is
    // replaced and makes the same run as seed 1.
    explicit Random(uint64_t seed) : state_(seed != 0 ? seed : 1) {}
    uint64_t next()
    {
        state_ ^= state_ >> 12U;
        state_ ^= state_ << 25U;
        state_ ^= state_ >> 27U;
        return state_ * 2685821657736338717ULL;
    }
    // Gives 0 to n - 1. For n of 0 it answers 0 without drawing a number, so callers that index
    // with it must check for emptiness first.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

private:
    uint64_t state_;
};

constexpr uint8_t INTERESTING_BYTES[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, '\n', '\r', '\t', ' ',  ',',
                                         '#',  '-',  '+',  '.',  '0',  '9',  'x',  'e',  0x1B, 0xC3};
constexpr uint32_t INTERESTING_WORDS[] = {0,          1,          0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                          0xFFFFFFF0, 0x24000000, 0x20000000, 0x00000034, 0x00010000};

// Applies one random change in place. The corpus must not be empty, since a piece may be taken
// from it. The position may equal the size, which lets insertions append. Adding or reordering a
// draw changes all the inputs that follow for the same seed.
void mutate_once(Input& in, const Target& target, const std::vector<Input>& corpus, Random& random)
{
    const std::size_t at = random.below(in.size() + 1);
    switch (random.below(9)) {
    case 0:  // flip a bit
        if (!in.empty()) {
            in[random.below(in.size())] ^= static_cast<uint8_t>(1U << random.below(8));
        }
        break;
    case 1:  // a byte that parsers treat specially
        if (!in.empty()) {
            in[random.below(in.size())] = INTERESTING_BYTES[random.below(sizeof INTERESTING_BYTES)];
        }
        break;
    // Overwrites and never grows the input: bytes past the end are dropped. With 10 bytes and
    // position 8, only the two low bytes of the word are written; at position 10, none.
    case 2: {  // a 32-bit word at the edge of a range, little-endian
        const uint32_t w = INTERESTING_WORDS[random.below(std::size(INTERESTING_WORDS))];
        for (unsigned i = 0; i < 4 && at + i < in.size(); ++i) {
            in[at + i] = static_cast<uint8_t>(w >> (8U * i));
        }
        break;
    }
    case 3:  // delete a run
        if (!in.empty()) {
            const std::size_t from = random.below(in.size());
            // The run stays inside the input: with 12 bytes and a start at 10, the length is 1 or
            // 2.
            const std::size_t n = 1 + random.below(std::min<std::size_t>(16, in.size() - from));
            in.erase(in.begin() + static_cast<std::ptrdiff_t>(from),
                     in.begin() + static_cast<std::ptrdiff_t>(from + n));
        }
        break;
    case 4:  // repeat a run
        if (!in.empty()) {
            const std::size_t from = random.below(in.size());
            const std::size_t n = 1 + random.below(std::min<std::size_t>(32, in.size() - from));
            // The run is copied first, because inserting a vector's own range into itself is not
            // allowed: the insertion may move the elements being read.
            const Input run(in.begin() + static_cast<std::ptrdiff_t>(from),
                            in.begin() + static_cast<std::ptrdiff_t>(from + n));
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
        }
        break;
    // Two of the nine choices lead here, so tokens come up twice as often as any other change. A
    // target without tokens leaves the input as it is.
    case 5:
    case 6:  // a word of the language
        if (!target.tokens.empty()) {
            const std::string& t = target.tokens[random.below(target.tokens.size())];
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), t.begin(), t.end());
        }
        break;
    case 7: {  // a piece of another input
        const Input& other = corpus[random.below(corpus.size())];
        if (!other.empty()) {
            const std::size_t from = random.below(other.size());
            const std::size_t n = 1 + random.below(std::min<std::size_t>(64, other.size() - from));
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                      other.begin() + static_cast<std::ptrdiff_t>(from + n));
        }
        break;
    }
    default:  // a random byte
        in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(random.next()));
        break;
    }
    // Insertions may overshoot the limit, so the tail is cut off after each mutation.
    if (in.size() > target.largest_input) {
        in.resize(target.largest_input);
    }
}

// A folder that cannot be opened gives an empty corpus instead of an exception. Subfolders are not
// entered, and an empty file counts as an empty input.
std::vector<Input> read_corpus(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified, and the position in the corpus decides which parent a random
    // index picks.
    std::sort(files.begin(), files.end());  // the same order everywhere
    std::vector<Input> corpus;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return corpus;
}

// Only a pointer to the input is kept, so the input must outlive the call. An escaping exception
// counts as a failure, is saved and gives false; a fatal signal does not return here.
bool run_one(const Target& target, const Input& in)
{
    current = &in;
    try {
        target.run(in);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz %s: an exception escaped: %s\n", target.name.c_str(), e.what());
        save_current();
        return false;
    } catch (...) {
        std::fprintf(stderr, "fuzz %s: an unknown exception escaped\n", target.name.c_str());
        save_current();
        return false;
    }
    // Cleared so that a death between inputs is not blamed on one that already passed.
    current = nullptr;
    return true;
}

}  // namespace

// Returns 2 for missing arguments, 1 for a failing input and 0 when all of them ran.
int fuzz_main(int argc, char** argv, const Target& target)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER EXECUTIONS SEED\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const unsigned long executions = std::strtoul(argv[2], nullptr, 10);
    Random random(std::strtoull(argv[3], nullptr, 10));
    failure_file = "fuzz-failure-" + target.name + ".bin";
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        std::signal(s, on_fatal_signal);
    }
#ifdef FUZZ_UNDER_SANITIZERS
    __sanitizer_set_death_callback(save_current);
#endif
    std::vector<Input> corpus = read_corpus(folder);
    const std::size_t kept = corpus.size();
    corpus.insert(corpus.end(), target.built_in_seeds.begin(), target.built_in_seeds.end());
    // One empty input keeps the pool from being empty, which picking a parent relies on.
    if (corpus.empty()) {
        corpus.emplace_back();
    }
    const auto started = std::chrono::steady_clock::now();
    for (const Input& in : corpus) {
        if (!run_one(target, in)) {
            return 1;
        }
    }
    // Each mutant of a few mutations; the interesting ones stay as parents (the first of every
    // 64 kept, so that the pool grows slowly and the run stays the same everywhere).
    std::vector<Input> pool = corpus;
    // Mutants are made from a copy of a parent, so the pool's inputs stay intact. The pool is
    // separate from the corpus, whose size is reported at the end. With 1000 executions it gains
    // 16 inputs, at 0, 64 and so on up to 960.
    for (unsigned long i = 0; i < executions; ++i) {
        Input in = pool[random.below(pool.size())];
        const std::size_t mutations = 1 + random.below(4);
        for (std::size_t m = 0; m < mutations; ++m) {
            mutate_once(in, target, pool, random);
        }
        if (!run_one(target, in)) {
            return 1;
        }
        if (i % 64 == 0) {
            pool.push_back(std::move(in));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("fuzz %s: %zu corpus inputs (%zu kept in %s) and %lu mutants ran in %.2f s, nothing failed\n",
                target.name.c_str(), corpus.size(), kept, folder.string().c_str(), executions, seconds);
    return 0;
}

}  // namespace fuzz
