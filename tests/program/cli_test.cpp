// The program's own words: the usage screen and the header report, for
// images it converts and for those it refuses. Each test runs the built
// varnolt in a scratch directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msa_builder.h"
#include "run_program.h"
#include "test_kit.h"

namespace varnolt::test {
namespace {

// VARNOLT_VERSION: major.minor of the project's version, as the program has it.
const std::string UsageScreen = "VARNOLT v" VARNOLT_VERSION
                                " by the varnolt developers\n"
                                "\n"
                                "Usage: VARNOLT <name of MSA input file> <name of ST output file>\n"
                                "\n"
                                "VARNOLT converts Magic Shadow Archiver (MSA) files to .ST disk\n"
                                "images for use with the Atari ST emulator, PacifiST.\n"
                                "\n"
                                "Both compressed and uncompressed archives are supported.\n"
                                "\n";

// No argument, or one.
class Usage : public testing::TestWithParam<std::vector<std::string>> {};

// The run gets no input file: GAME.MSA is never created in the scratch directory, so status 0 with
// an empty standard error also shows that a lone argument is not opened as an image.
TEST_P(Usage, ShownForFewerThanTwoArgumentsAndTouchesNoFile) {
    ScratchDir dir;
    const RunResult run = RunVarnolt(GetParam(), {.directory = dir.path});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, UsageScreen);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(dir.Names().empty());
}

// The first macro argument, the prefix, is left empty, so the tests are listed under Usage alone.
INSTANTIATE_TEST_SUITE_P(, Usage,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"GAME.MSA"}),
                         [](const auto& instance) {
                             // The name tells only an empty list from a filled one. A second
                             // filled list would get the name one_argument again, and GoogleTest
                             // refuses duplicate names.
                             return instance.param.empty() ? "no_argument" : "one_argument";
                         });

// One refused image and what the run must print. The test compares `out` with the whole of
// standard output, so the rows spell out "in.msa: " there, while `err` is wrapped by the test.
struct HeaderReportCase {
    const char* name;
    Bytes image;
    std::string out;  // after "IN: " for not-MSA, else the whole standard output
    std::string err;  // the reason after "varnolt: IN: ", or empty for none
};

// The summary's size is tracks × sides × sectors × 512, with sides one more than the header's
// field: 80 × 2 × 51 × 512 = 4177920. Field 0xFFFF gives 65536 sides and 24159191040 bytes, which
// needs more than 32 bits. A first track above the last counts as 0 tracks. The two magic bytes
// decide how a short file is refused: without them it is not an MSA file, with them its header is
// cut short.
std::vector<HeaderReportCase> HeaderReportCases() {
    return {
        {"empty file", {}, "in.msa: not an MSA file.\n", ""},
        {"one byte", {0x0E}, "in.msa: not an MSA file.\n", ""},
        {"magic bytes swapped", {0x0F, 0x0E, 0, 9, 0, 1, 0, 0, 0, 0x4F}, "in.msa: not an MSA file.\n", ""},
        {"header cut short", {0x0E, 0x0F, 0, 9, 0}, "", "header is cut short (5 of 10 bytes)"},
        {"51 sectors", MakeHeader(51, 1, 0, 79),
         "80 tracks, 2 sides, 51 sectors per track: 4177920 bytes.\n"
         "Sorry, can't handle more than 50 sectors per track.\n",
         ""},
        {"0 sectors", MakeHeader(0, 1, 0, 79), "80 tracks, 2 sides, 0 sectors per track: 0 bytes.\n",
         "bad header: 0 sectors per track"},
        {"sides field 2", MakeHeader(9, 2, 0, 79),
         "80 tracks, 3 sides, 9 sectors per track: 1105920 bytes.\n",
         "bad header: sides field is 2, not 0 or 1"},
        {"sides field 0xFFFF", MakeHeader(9, 0xFFFF, 0, 79),
         "80 tracks, 65536 sides, 9 sectors per track: 24159191040 bytes.\n",
         "bad header: sides field is 65535, not 0 or 1"},
        {"tracks reversed", MakeHeader(9, 1, 5, 4), "0 tracks, 2 sides, 9 sectors per track: 0 bytes.\n",
         "bad header: first track 5 is above last track 4"},
        {"first track 0xFFFF", MakeHeader(9, 1, 0xFFFF, 79),
         "0 tracks, 2 sides, 9 sectors per track: 0 bytes.\n",
         "bad header: first track 65535 is above last track 79"},
    };
}

// Shared by the parameterised refusals and by a plain TEST_F, which has no parameter and so must
// not call GetParam().
class HeaderReport : public testing::TestWithParam<HeaderReportCase> {};

// Every refusal of the header: status 1, nothing created, an existing output
// left as it was.
TEST_P(HeaderReport, RefusesWhatItCannotConvertAndKeepsTheOutput) {
    const HeaderReportCase& c = GetParam();
    ScratchDir dir;
    WriteFile(dir.Path("in.msa"), c.image);
    // An output with known bytes must be there before the run, or truncating or replacing it would
    // go unseen.
    WriteFile(dir.Path("out.st"), Previous);
    const RunResult run = RunVarnolt({"in.msa", "out.st"}, {.directory = dir.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    // An empty reason means that standard error must be empty too, as for 51 sectors, whose
    // refusal goes to standard output.
    EXPECT_EQ(run.err, c.err.empty() ? "" : "varnolt: in.msa: " + c.err + "\n");
    EXPECT_EQ(ReadFile(dir.Path("out.st")), Previous);
    // A temporary file left behind would show here as a third name.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "out.st"}));
}

// The case names hold spaces, which GoogleTest does not allow in test names, so they go through
// CaseName.
INSTANTIATE_TEST_SUITE_P(, HeaderReport, testing::ValuesIn(HeaderReportCases()),
                         [](const auto& instance) { return CaseName(instance.param.name); });

TEST_F(HeaderReport, SummaryLineCarriesTheGeometry) {
    struct Case {
        Bytes image;
        std::string summary;
    };
    // The arguments are sectors, sides field and last track: 10, 0, 81 gives 82 × 1 × 10 × 512 =
    // 419840 bytes. The last row has 50 sectors, the most that is accepted.
    const Case cases[] = {
        {SmallImage(9, 1, 79), "80 tracks, 2 sides, 9 sectors per track: 737280 bytes.\n"},
        {SmallImage(10, 0, 81), "82 tracks, 1 sides, 10 sectors per track: 419840 bytes.\n"},
        {SmallImage(50, 0, 0), "1 tracks, 1 sides, 50 sectors per track: 25600 bytes.\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteFile(dir.Path("in.msa"), c.image);
        // Arguments after the second are ignored: the run succeeds and creates no file by their
        // names.
        const RunResult run = RunVarnolt({"in.msa", "out.st", "ignored", "too"}, {.directory = dir.path});
        EXPECT_EQ(run.status, 0) << run.err;
        // Only the start is compared, because the letters for the tracks follow the summary on
        // standard output.
        EXPECT_EQ(run.out.substr(0, c.summary.size()), c.summary);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.msa", "out.st"}));
    }
}

}  // namespace
}  // namespace varnolt::test
