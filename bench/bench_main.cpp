// The benchmarks' main. Google Benchmark's console report, with two changes: each row is flushed
// as it comes, so that a long run shows its progress through a pipe too; and the context leaves
// out the library's "built as DEBUG" warning, which is about the system's build of the library
// (its own assertions), not about the code measured here, which is built optimised.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* LIBRARY_BUILD_WARNING = "Library was built as DEBUG";

class Report : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal, as the library's own report does by default.
    Report() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_Color : OO_None) {}

    bool ReportContext(const Context& context) override
    {
        std::ostream& err = GetErrorStream();
        std::ostringstream said;
        SetErrorStream(&said);
        const bool go_on = ConsoleReporter::ReportContext(context);
        SetErrorStream(&err);
        std::istringstream lines(said.str());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(LIBRARY_BUILD_WARNING) == std::string::npos) {
                err << line << '\n';
            }
        }
        err << "The code measured is built optimised; the benchmark library is the system's own build.\n";
        err.flush();
        return go_on;
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        GetOutputStream().flush();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Report report;
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
