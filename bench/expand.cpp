// The RLE expander alone (varnolt::ExpandTrack), on packed records held in
// memory, against memcpy of the same number of output bytes in the same run.
// The ratio of the two speeds is the figure that matters: it holds on a
// noisy machine where the absolute speeds do not.
//
// Cases, each at the common 9-sector track (4608 bytes) and the largest,
// 50-sector track (25600 bytes):
//   literals   one literal span with no 0xE5 (the expander's best case)
//   empty      a single run filling the track (an unused track)
//   formatted  the first track of a freshly written disk (boot sector, FAT,
//              directory, file data), packed by the tests' encoder
//   worst      single literals and runs of length 1 in turn; a record holds
//              at most 25600 bytes, so the larger one expands to 10240 bytes
//
// Any Google Benchmark flag may be given; with --benchmark_repetitions the
// medians are compared. A table of ratios and targets follows the usual
// output.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "disk_content.h"
#include "msa_builder.h"
#include "track_conversion.h"

namespace varnolt::bench {
namespace {

struct Case {
    std::string name;
    test::Bytes packed;
    test::Bytes track;  // what `packed` expands to
    bool worst = false;
};

test::Bytes Literals(const std::size_t size, Random& random) {
    test::Bytes track(size);
    FillRandom(track, random);
    for (std::uint8_t& byte : track) {
        byte = byte == RunMarker ? std::uint8_t{0xE4} : byte;
    }
    return track;
}

std::vector<Case> MakeCases() {
    Random random = SeedRandom(7);
    std::vector<Case> cases;
    for (const std::size_t size : {std::size_t{4608}, std::size_t{MaxTrackBytes}}) {
        const std::string suffix = std::string("/").append(std::to_string(size));

        Case literals{"literals" + suffix, {}, Literals(size, random)};
        literals.packed = literals.track;
        cases.push_back(literals);

        Case empty{"empty" + suffix, {RunMarker, 0x00}, test::Bytes(size, 0x00)};
        test::AppendWord(empty.packed, static_cast<std::uint16_t>(size));
        cases.push_back(empty);

        Case formatted{"formatted" + suffix, {}, test::Bytes(size)};
        FillBootTrack(formatted.track, random);
        formatted.packed = test::PackTrack(formatted.track);
        cases.push_back(formatted);

        Case worst{"worst" + suffix, {}, {}, true};
        while (worst.track.size() + 2 <= size && worst.packed.size() + 5 <= MaxTrackBytes) {
            const std::uint8_t literal = static_cast<std::uint8_t>(NextRandom(random) % RunMarker);
            const std::uint8_t value = static_cast<std::uint8_t>(NextRandom(random));
            worst.packed.insert(worst.packed.end(), {literal, RunMarker, value, 0x00, 0x01});
            worst.track.insert(worst.track.end(), {literal, value});
        }
        cases.push_back(worst);
    }
    return cases;
}

// The output buffer is a whole track buffer, as in a conversion.
std::array<std::uint8_t, MaxTrackBytes> output;
std::array<std::uint8_t, MaxTrackBytes> source;

void Expand(benchmark::State& state, const Case& c) {
    const ExpandResult check = ExpandTrack(c.packed, output);
    if (check.error != ExpandError::None || check.size != c.track.size() ||
        std::memcmp(output.data(), c.track.data(), c.track.size()) != 0) {
        state.SkipWithError("the record does not expand to its track");
        return;
    }
    for (auto _ : state) {
        const ExpandResult result = ExpandTrack(c.packed, output);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.track.size()));
    state.SetLabel("record of " + std::to_string(c.packed.size()) + " bytes");
}

void Memcpy(benchmark::State& state, const Case& c) {
    std::memcpy(source.data(), c.track.data(), c.track.size());
    for (auto _ : state) {
        std::memcpy(output.data(), source.data(), c.track.size());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.track.size()));
}

// Prints the usual console output, and remembers each benchmark's output
// speed (the median when repeated) for the table of ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(const std::vector<Case>& cases, const OutputOptions options)
        : ConsoleReporter(options), cases_(cases) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || !(median || run.run_type == Run::RT_Iteration)) {
                continue;
            }
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) {
                continue;
            }
            std::string name = run.benchmark_name();
            if (median) {
                name.resize(name.size() - std::string("_median").size());
            }
            if (median || medians_.count(name) == 0) {
                speeds_[name] = rate->second.value;
            }
            if (median) {
                medians_[name] = true;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-20s %12s %12s %8s  %s\n", "case", "expand MB/s", "memcpy MB/s", "ratio", "target");
        for (const Case& c : cases_) {
            const auto expand = speeds_.find("expand/" + c.name);
            const auto copy = speeds_.find("memcpy/" + c.name);
            if (expand == speeds_.end() || copy == speeds_.end()) {
                continue;
            }
            const double mbps = expand->second / 1e6;
            const double ratio = expand->second / copy->second;
            const bool met = c.worst ? mbps >= 200 : ratio >= 0.5;
            std::printf("%-20s %12.0f %12.0f %8.3f  %s %s\n", c.name.c_str(), mbps, copy->second / 1e6, ratio,
                        c.worst ? ">= 200 MB/s" : ">= 0.5 x memcpy", met ? "met" : "MISSED");
        }
    }

private:
    const std::vector<Case>& cases_;
    std::map<std::string, double> speeds_;
    std::map<std::string, bool> medians_;
};

}  // namespace
}  // namespace varnolt::bench

int main(int argc, char** argv) {
    using namespace varnolt::bench;
    const std::vector<Case> cases = MakeCases();
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(("expand/" + c.name).c_str(), Expand, c);
        benchmark::RegisterBenchmark(("memcpy/" + c.name).c_str(), Memcpy, c);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter(cases, isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_ColorTabular
                                                             : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
