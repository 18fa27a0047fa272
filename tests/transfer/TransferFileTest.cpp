/*
 * Checks the disk side of a transfer and the small text helpers around it, mostly by acting on
 * real files in a scratch folder and reading the folder back. The table-driven tests feed one
 * string to a parser and compare either the result or the error, where an empty error string means
 * success. The sink tests follow the order open or resume, write, close: data gathers in a file
 * ending in ".part" and takes its final name only on Close(true). The source tests cover the name,
 * size and byte ranges offered for sending, and the last test pins the wording of the end-of-run
 * line.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TransferTestSupport.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFile.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", so comparing with non-empty content also proves that
// the file exists. Binary mode keeps the bytes as they are on disk.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- Names from the far end ------------------------------------------------

struct TNameCase {
    // A std::string rather than a char pointer, so that the case with a NUL inside keeps its full
    // three bytes.
    std::string Raw;
    std::string Safe;  // "" when refused
    // Compared only when the name is accepted; in a refused case its value has no effect.
    bool Noted;
};

class ReceivedName : public ::testing::TestWithParam<TNameCase> {};

TEST_P(ReceivedName, StaysInsideTheFolder) {
    const auto& c = GetParam();
    // The preset text shows that a refusal leaves the output name alone, while an accepted name
    // must replace it.
    std::string safe = "unchanged", note;
    const std::string err = SafeReceivedName(c.Raw, safe, note);
    if (c.Safe.empty()) {
        EXPECT_NE(err, "");
        EXPECT_EQ(safe, "unchanged");
    } else {
        EXPECT_EQ(err, "");
        EXPECT_EQ(safe, c.Safe);
        EXPECT_EQ(!note.empty(), c.Noted) << note;
    }
}

// What counts is the piece after the last slash or backslash: "C:\dir\x.bin" gives "x.bin", while
// "dir/sub/" leaves nothing there and is refused instead of falling back to "sub".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedName,
    ::testing::Values(
        // Plain names pass unchanged, spaces and dots inside included.
        TNameCase{"report.txt", "report.txt", false}, TNameCase{"a b c", "a b c", false},
        TNameCase{"..hidden", "..hidden", false}, TNameCase{".profile", ".profile", false},
        // Path parts are dropped: relative, absolute, DOS style.
        TNameCase{"../../etc/passwd", "passwd", true}, TNameCase{"/etc/shadow", "shadow", true},
        TNameCase{"C:\\dir\\x.bin", "x.bin", true}, TNameCase{"dir/sub/", "", false},
        // Names of no file are refused.
        TNameCase{"", "", false}, TNameCase{".", "", false}, TNameCase{"..", "", false},
        TNameCase{"x/..", "", false}, TNameCase{"x\\.", "", false},
        // Control characters become '_'.
        TNameCase{"a\nb", "a_b", true}, TNameCase{std::string("a\0b", 3), "a_b", true},
        TNameCase{"\x1b[2Jx", "_[2Jx", true}, TNameCase{"del\x7f", "del_", true},
        // Overlong names are cut.
        TNameCase{std::string(300, 'n'), std::string(200, 'n'), true}));

// ---- Fault option text -----------------------------------------------------

struct TPlanCase {
    const char* Text;
    // The order here is fixed and need not match the text: "corrupt:3,drop:7,delay:250" is
    // expected as 7, 3, 250. Cases with an error do not compare these numbers.
    std::uint32_t Drop, Corrupt, Delay;
    const char* Error;  // "" when good
};

class FaultPlanText : public ::testing::TestWithParam<TPlanCase> {};

TEST_P(FaultPlanText, ParsesOrSaysWhatIsWrong) {
    const auto& c = GetParam();
    // Starting from 99 tells a field that was set from one left over: "drop:10" must also bring
    // Corrupt and DelayMs to 0. On failure Drop must still be 99, so in "drop:1,drop:2" the valid
    // first entry must not reach the plan either.
    TFaultPlan plan{99, 99, 99};
    const std::string err = ParseFaultPlan(c.Text, plan);
    EXPECT_EQ(err, c.Error);
    if (err.empty()) {
        EXPECT_EQ(plan.Drop, c.Drop);
        EXPECT_EQ(plan.Corrupt, c.Corrupt);
        EXPECT_EQ(plan.DelayMs, c.Delay);
    } else {
        EXPECT_EQ(plan.Drop, 99u);  // untouched
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultPlanText,
    ::testing::Values(
        TPlanCase{"", 0, 0, 0, ""}, TPlanCase{"drop:10", 10, 0, 0, ""},
        TPlanCase{"corrupt:3,drop:7,delay:250", 7, 3, 250, ""}, TPlanCase{"delay:0", 0, 0, 0, ""},
        TPlanCase{"drop:0", 0, 0, 0, "drop needs a whole number from 1 to 1000000, not \"0\"."},
        TPlanCase{"drop:x", 0, 0, 0, "drop needs a whole number from 1 to 1000000, not \"x\"."},
        TPlanCase{"drop:5 ", 0, 0, 0, "drop needs a whole number from 1 to 1000000, not \"5 \"."},
        TPlanCase{"delay:60001", 0, 0, 0,
                  "delay needs a whole number from 0 to 60000, not \"60001\"."},
        TPlanCase{"drop", 0, 0, 0, "drop needs a value, as in drop:10."},
        TPlanCase{"lose:3", 0, 0, 0, "Unknown fault \"lose\" (drop, corrupt or delay)."},
        TPlanCase{"drop:1,drop:2", 0, 0, 0, "drop given twice."},
        TPlanCase{"drop:1,", 0, 0, 0, "Fault list ends with a comma."}));

// ---- The disk sink ---------------------------------------------------------

TEST(DiskSink, CompleteFileTakesItsNameAndTime) {
    // Declared before the sink, so it is destroyed after it and the folder object outlives the
    // sink's use of the path.
    TScratchFolder dir;
    TDiskSink sink(dir.Path());
    std::string stored;
    ASSERT_EQ(sink.Open({"f.txt", 3, 1600000000}, stored), "");
    EXPECT_EQ(stored, "f.txt");
    EXPECT_TRUE(fs::exists(dir.Path() + "/f.txt.part"));
    ASSERT_EQ(sink.Write("abc"), "");
    ASSERT_EQ(sink.Close(true), "");
    EXPECT_EQ(ReadAll(dir.Path() + "/f.txt"), "abc");
    EXPECT_FALSE(fs::exists(dir.Path() + "/f.txt.part"));
    struct stat st {};
    // An assertion that stops the test, since st would hold only zeros if stat failed and the time
    // check would then mislead.
    ASSERT_EQ(stat((dir.Path() + "/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
}

TEST(DiskSink, IncompleteFileIsKeptAsPart) {
    TScratchFolder dir;
    {
        // The inner block ends the sink's life without a Close, with 5 of the announced 10 bytes
        // written. What was written must be on disk once the destructor has run.
        TDiskSink sink(dir.Path());
        std::string stored;
        ASSERT_EQ(sink.Open({"g", 10, 0}, stored), "");
        ASSERT_EQ(sink.Write("12345"), "");
        // Destroyed with the file open, as when the owner gives up.
    }
    EXPECT_EQ(ReadAll(dir.Path() + "/g.part"), "12345");
    EXPECT_FALSE(fs::exists(dir.Path() + "/g"));
}

TEST(DiskSink, ExistingFilesAreNeverOverwrittenUnlessAsked) {
    TScratchFolder dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a sink looks at the folder.
    std::ofstream(dir.Path() + "/h") << "old";
    std::string stored;
    {
        TDiskSink refuse(dir.Path(), EExistingFile::Refuse);
        EXPECT_EQ(refuse.Open({"h", 3, 0}, stored),
                  "File \"h\" exists already in the folder; not overwritten.");
    }
    {
        TDiskSink rename(dir.Path(), EExistingFile::Rename);
        ASSERT_EQ(rename.Open({"h", 3, 0}, stored), "");
        EXPECT_EQ(stored, "h.1");
        rename.Write("new");
        ASSERT_EQ(rename.Close(true), "");
    }
    EXPECT_EQ(ReadAll(dir.Path() + "/h"), "old");
    EXPECT_EQ(ReadAll(dir.Path() + "/h.1"), "new");
    {
        TDiskSink replace(dir.Path(), EExistingFile::Replace);
        ASSERT_EQ(replace.Open({"h", 3, 0}, stored), "");
        replace.Write("rep");
        // Until complete, the old file stays.
        EXPECT_EQ(ReadAll(dir.Path() + "/h"), "old");
        ASSERT_EQ(replace.Close(true), "");
    }
    EXPECT_EQ(ReadAll(dir.Path() + "/h"), "rep");
}

// A sink that asks: it says what is in the way, refuses on its own, and
// takes each file's answer for that file.
TEST(DiskSink, AskingSinkSaysWhatIsTakenAndTakesTheAnswerPerFile) {
    TScratchFolder dir;
    std::ofstream(dir.Path() + "/h") << "old";
    std::ofstream(dir.Path() + "/p.part") << "earlier";
    TDiskSink sink(dir.Path(), EExistingFile::Ask);
    EXPECT_EQ(sink.Taken("h"), ETaken::File);
    // The name is asked for without its suffix: only "p.part" exists, and that alone makes "p"
    // count as taken.
    EXPECT_EQ(sink.Taken("p"), ETaken::Part);
    EXPECT_EQ(sink.Taken("free"), ETaken::Free);
    std::string stored;
    EXPECT_EQ(sink.Open({"h", 3, 0}, stored),
              "File \"h\" exists already in the folder; not overwritten.");
    // Keep both beside a partial file: the new one's partial file must not
    // take the old one's name.
    ASSERT_EQ(sink.OpenWith({"p", 3, 0}, EExistingFile::Rename, stored), "");
    EXPECT_EQ(stored, "p.1");
    sink.Write("new");
    ASSERT_EQ(sink.Close(true), "");
    EXPECT_EQ(ReadAll(dir.Path() + "/p.part"), "earlier");
    EXPECT_EQ(ReadAll(dir.Path() + "/p.1"), "new");
    // Replace for this file only: the old one goes once the new one is whole.
    ASSERT_EQ(sink.OpenWith({"h", 3, 0}, EExistingFile::Replace, stored), "");
    sink.Write("rep");
    ASSERT_EQ(sink.Close(true), "");
    EXPECT_EQ(ReadAll(dir.Path() + "/h"), "rep");
    // The Replace answer was given to one OpenWith call and does not change the sink's own policy,
    // so a plain Open of the same name is refused again.
    EXPECT_NE(sink.Open({"h", 3, 0}, stored), "");  // the next one is asked about again
}

TEST(DiskSink, LinkNamedLikeThePartFileIsNotFollowed) {
    TScratchFolder dir;
    TScratchFolder outside;
    // The link's target does not exist. An open that followed the link and created the file would
    // make "victim" appear in the other folder, so its absence afterwards is the proof. Replace is
    // used to show that even this policy does not get past the link.
    fs::create_symlink(outside.Path() + "/victim", dir.Path() + "/k.part");
    TDiskSink sink(dir.Path(), EExistingFile::Replace);
    std::string stored;
    EXPECT_NE(sink.Open({"k", 1, 0}, stored), "");
    EXPECT_FALSE(fs::exists(outside.Path() + "/victim"));
}

TEST(DiskSource, NamesTheFileOnlyAndRefusesFolders) {
    TScratchFolder dir;
    std::ofstream(dir.Path() + "/s p.bin") << "hello";
    TDiskSource source({dir.Path() + "/s p.bin"});
    EXPECT_EQ(source.Info(0).Name, "s p.bin");
    EXPECT_EQ(source.Info(0).Size, 5);
    ASSERT_EQ(source.Open(0), "");
    std::string out;
    // Reads from offset 1 and asks for 10 bytes where only 4 remain: the short result "ello" is no
    // error.
    ASSERT_EQ(source.Read(1, 10, out), "");
    EXPECT_EQ(out, "ello");
    // A path that cannot be sent is reported by the constructor throwing, unlike Open and Read,
    // which return an error text.
    EXPECT_THROW(TDiskSource({dir.Path()}), std::runtime_error);
    EXPECT_THROW(TDiskSource({dir.Path() + "/none"}), std::runtime_error);
}

}  // namespace

namespace {

// ---- Resuming a partial file ------------------------------------------------

TEST(DiskSink, ResumeContinuesAPartFileThatFits) {
    TScratchFolder dir;
    std::ofstream(dir.Path() + "/f.part", std::ios::binary) << "first";
    TDiskSink sink(dir.Path());
    std::string stored;
    // Preset to a wrong value so that the check proves Resume stores the count: "first" is 5
    // bytes, which fits in the announced 10, and the next Write continues after them.
    std::uint64_t have = 99;
    ASSERT_EQ(sink.Resume({"f", 10, 0}, stored, have), "");
    EXPECT_EQ(have, 5u);
    EXPECT_EQ(stored, "f");
    ASSERT_EQ(sink.Write("-rest"), "");
    ASSERT_EQ(sink.Close(true), "");
    EXPECT_EQ(ReadAll(dir.Path() + "/f"), "first-rest");
    EXPECT_FALSE(fs::exists(dir.Path() + "/f.part"));
    // Nothing to resume: a new file.
    ASSERT_EQ(sink.Resume({"g", 3, 0}, stored, have), "");
    // The variable still held 5 from the first file, so Resume must set it to 0 when there is no
    // partial file.
    EXPECT_EQ(have, 0u);
    sink.Close(false);
}

// Two refusals that must leave the folder as it was. "long.part" holds 10 bytes but the announced
// size is 4, so it cannot be the start of that file. "done.part" would fit, 1 byte of 3, yet the
// finished "done" beside it blocks the resume.
TEST(DiskSink, ResumeLeavesAPartLongerThanTheFileAndAFinishedFileAlone) {
    TScratchFolder dir;
    std::ofstream(dir.Path() + "/long.part", std::ios::binary) << "0123456789";
    std::ofstream(dir.Path() + "/done", std::ios::binary) << "old";
    std::ofstream(dir.Path() + "/done.part", std::ios::binary) << "o";
    TDiskSink sink(dir.Path());
    std::string stored;
    std::uint64_t have = 0;
    EXPECT_NE(sink.Resume({"long", 4, 0}, stored, have), "");
    EXPECT_EQ(ReadAll(dir.Path() + "/long.part"), "0123456789");
    EXPECT_NE(sink.Resume({"done", 3, 0}, stored, have), "");
    EXPECT_EQ(ReadAll(dir.Path() + "/done"), "old");
    EXPECT_EQ(ReadAll(dir.Path() + "/done.part"), "o");
}

TEST(DiskSource, SizeIsTheOneTheFileHasWhenOpened) {
    TScratchFolder dir;
    const std::string path = dir.Path() + "/f";
    std::ofstream(path, std::ios::binary) << "abc";
    TDiskSource source({path});
    // Grows the file from 3 to 7 bytes between construction and Open; Info must then report the
    // size found at Open, not the earlier one.
    std::ofstream(path, std::ios::binary | std::ios::app) << "defg";
    ASSERT_EQ(source.Open(0), "");
    EXPECT_EQ(source.Info(0).Size, 7);
}

}  // namespace

namespace {

TEST(TransferFigures, EndLineSaysFilesBytesGoodputAndRetries) {
    TTransferFigures f;
    f.Files = 2;
    f.FileBytes = 1048576;
    f.RetriedBlocks = 12;
    f.StartMs = 0xFFFFF000u;  // the clock wraps during the run
    // The sum passes the top of 32 bits, yet the unsigned difference is still 8192 ms, shown as
    // 8.2 s. The goodput uses the unrounded time: 1048576 bytes are 1024 KiB, and 1024 / 8.192
    // gives 125.0.
    f.EndMs = f.StartMs + 8192;
    EXPECT_EQ(FiguresText(f),
              "2 files, 1048576 bytes in 8.2 s (goodput 125.0 KiB/s), 12 blocks retried.");
    TTransferFigures one;
    one.Files = 1;
    one.FileBytes = 1;
    one.RetriedBlocks = 1;
    // With no times set the duration is zero, and the rate must then print as 0.0 instead of the
    // result of a division by zero. Counts of one also switch the nouns to the singular.
    EXPECT_EQ(FiguresText(one), "1 file, 1 byte in 0.0 s (goodput 0.0 KiB/s), 1 block retried.");
}

}  // namespace
