// Report files are replaced whole or not at all, and a failed write says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempFolder.h"
#include "report/AtomicFile.h"
#include "report/JUnitReport.h"

namespace {

TEST(AtomicFileTest, ReplacesTheFileAndLeavesNoTemporary) {
    TTempFolder dir;
    WriteFileBytes(dir / "kavlin.prom", "old\n");
    WriteFileAtomically(dir / "kavlin.prom", "new\n");
    EXPECT_EQ(ReadFileBytes(dir / "kavlin.prom"), "new\n");
    EXPECT_EQ(CountEntries(dir.Path()), 1);
    EXPECT_EQ(ModeOf(dir / "kavlin.prom"), 0644);  // readable by an exporter
}

struct TFailCase {
    const char* Label;
    std::string Sub;     // path below the temp folder
    std::string Reason;  // strerror text expected in the message
};
void PrintTo(const TFailCase& c, std::ostream* os) {
    *os << c.Label;
}

class AtomicFileFailTest : public testing::TestWithParam<TFailCase> {};

TEST_P(AtomicFileFailTest, ThrowsNamingFileAndReasonAndKeepsTheOldFile) {
    TTempFolder dir;
    WriteFileBytes(dir / "file", "keep");
    mkdir((dir / "folder").c_str(), 0755);
    WriteFileBytes(dir / "folder/inside", "x");
    const std::string path = dir / GetParam().Sub;
    try {
        WriteJUnitFile(path, TRunInfo{}, {});
        FAIL() << "no error for " << path;
    } catch (const EReportWrite& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_NE(what.find(GetParam().Reason), std::string::npos) << what;
    }
    // What was there is untouched, and no temporary file is left behind.
    EXPECT_EQ(ReadFileBytes(dir / "file"), "keep");
    EXPECT_EQ(CountEntries(dir.Path()), 2);
    EXPECT_EQ(CountEntries(dir / "folder"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicFileFailTest,
    testing::Values(TFailCase{"NoFolder", "missing/r.xml", "No such file or directory"},
                    TFailCase{"FolderIsAFile", "file/r.xml", "Not a directory"},
                    // The rename fails: the target is a non-empty folder.
                    TFailCase{"TargetIsAFolder", "folder", "Is a directory"}),
    [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
