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
// and, without a target, "data": 64 different tracks of a used disk in turn,
// the tracks of bench/end_to_end.sh's packed image.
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
#include <utility>
#include <vector>

#include "disk_content.h"
#include "msa_builder.h"
#include "msa_format.h"
#include "track_conversion.h"

namespace varnolt::bench {
namespace {

enum class Target {
    HalfMemcpy,    // at least 0.5 x memcpy of the same output
    MinimumSpeed,  // at least 200 MB/s of output
    None,          // shown for comparison with the end-to-end figures
};

// One or more records, expanded in turn, and the tracks they expand to.
struct Case {
    std::string name;
    Target target = Target::HalfMemcpy;
    std::vector<test::Bytes> records;
    std::vector<test::Bytes> tracks;
};

Case OneTrack(std::string name, const Target target, test::Bytes record, test::Bytes track) {
    return {std::move(name), target, {std::move(record)}, {std::move(track)}};
}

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

        const test::Bytes literals = Literals(size, random);
        cases.push_back(OneTrack("literals" + suffix, Target::HalfMemcpy, literals, literals));

        test::Bytes empty = {RunMarker, 0x00};
        test::AppendWord(empty, static_cast<std::uint16_t>(size));
        cases.push_back(OneTrack("empty" + suffix, Target::HalfMemcpy, empty, test::Bytes(size, 0x00)));

        test::Bytes formatted(size);
        FillBootTrack(formatted, random);
        cases.push_back(
            OneTrack("formatted" + suffix, Target::HalfMemcpy, test::PackTrack(formatted), formatted));

        test::Bytes worst;
        test::Bytes worstTrack;
        while (worstTrack.size() + 2 <= size && worst.size() + 5 <= MaxTrackBytes) {
            const std::uint8_t literal = static_cast<std::uint8_t>(NextRandom(random) % RunMarker);
            const std::uint8_t value = static_cast<std::uint8_t>(NextRandom(random));
            worst.insert(worst.end(), {literal, RunMarker, value, 0x00, 0x01});
            worstTrack.insert(worstTrack.end(), {literal, value});
        }
        cases.push_back(OneTrack("worst" + suffix, Target::MinimumSpeed, worst, worstTrack));
    }
    // The tracks of the end-to-end benchmark's packed image: 64 different
    // 32-sector tracks of a used disk, one after another, so that no branch
    // pattern repeats as it does with one track.
    Case data{"data/16384", Target::None, {}, {}};
    for (int i = 0; i < 64; ++i) {
        test::Bytes track(16384);
        FillDataTrack(track, random);
        data.records.push_back(test::PackTrack(track));
        data.tracks.push_back(track);
    }
    cases.push_back(data);
    return cases;
}

// The output buffer is a whole track buffer, as in a conversion.
std::array<std::uint8_t, MaxTrackBytes> output;

std::int64_t OutputBytes(const Case& c) {
    std::size_t bytes = 0;
    for (const test::Bytes& track : c.tracks) {
        bytes += track.size();
    }
    return static_cast<std::int64_t>(bytes / c.tracks.size());
}

void Expand(benchmark::State& state, const Case& c) {
    for (std::size_t i = 0; i < c.records.size(); ++i) {
        const ExpandResult check = ExpandTrack(c.records[i], output);
        if (check.error != VARNOLT_OK || check.size != c.tracks[i].size() ||
            std::memcmp(output.data(), c.tracks[i].data(), check.size) != 0) {
            state.SkipWithError("a record does not expand to its track");
            return;
        }
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const ExpandResult result = ExpandTrack(c.records[i], output);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
        i = i + 1 == c.records.size() ? 0 : i + 1;
    }
    state.SetBytesProcessed(state.iterations() * OutputBytes(c));
    state.SetLabel("record of " + std::to_string(c.records[0].size()) + " bytes");
}

// memcpy of the same tracks from a copy of their own.
void Memcpy(benchmark::State& state, const Case& c) {
    const std::vector<test::Bytes> sources = c.tracks;
    std::size_t i = 0;
    for (auto _ : state) {
        std::memcpy(output.data(), sources[i].data(), sources[i].size());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
        i = i + 1 == sources.size() ? 0 : i + 1;
    }
    state.SetBytesProcessed(state.iterations() * OutputBytes(c));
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
            const char* const target = c.target == Target::HalfMemcpy     ? ">= 0.5 x memcpy"
                                       : c.target == Target::MinimumSpeed ? ">= 200 MB/s"
                                                                          : "(none)";
            const bool met = c.target == Target::HalfMemcpy ? ratio >= 0.5 : mbps >= 200;
            std::printf("%-20s %12.0f %12.0f %8.3f  %s %s\n", c.name.c_str(), mbps, copy->second / 1e6, ratio,
                        target,
                        c.target == Target::None ? ""
                        : met                    ? "met"
                                                 : "MISSED");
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
