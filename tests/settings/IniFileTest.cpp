#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "TempFolder.h"
#include "settings/IniFile.h"

namespace {

TEST(IniFile, KeepsForeignLinesAndPlacesNewKeys) {
    TTempFolder dir;
    const std::string path = dir / "k.ini";
    WriteFileBytes(path,
                   "; settings\r\n"
                   "[Test]\r\n"
                   "  echo = 0\r\n"
                   "; rate below\r\n"
                   "Foo=bar\r\n"
                   "\r\n"
                   "; about Other\r\n"
                   "[Other]\r\n"
                   "x=1");  // no line end after the last line
    TIniFile ini(path);
    ini.WriteBool("Test", "Echo", true);      // existing key, other case: kept in place
    ini.WriteInteger("TEST", "Interval", 5);  // new key: after the section's last key line
    ini.WriteString("New", "K", "v");         // new section: at the end
    EXPECT_EQ(ini.Text(),
              "; settings\n"
              "[Test]\n"
              "  echo =1\n"
              "; rate below\n"
              "Foo=bar\n"
              "Interval=5\n"
              "\n"
              "; about Other\n"
              "[Other]\n"
              "x=1\n"
              "\n"
              "[New]\n"
              "K=v\n");
    ini.Commit();
    EXPECT_EQ(ReadFileBytes(path), ini.Text());
}

TEST(IniFile, ReadsNamesAnyCaseAndValuesVerbatim) {
    TTempFolder dir;
    const std::string path = dir / "k.ini";
    WriteFileBytes(path,
                   "Orphan=before any section\n"
                   "[ Sec ]\n"
                   "  Key\t= a=b ;c \r\n"
                   "key=second copy\n"
                   ";Hidden=1\n"
                   "Empty=\n"
                   "[sec]\n"
                   "Later=found in a second header\n");
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("SEC", "KEY", "def"), " a=b ;c ");
    EXPECT_EQ(ini.ReadString("Sec", "Empty", "def"), "");
    EXPECT_EQ(ini.ReadString("Sec", "Later", "def"), "found in a second header");
    EXPECT_EQ(ini.ReadString("Sec", "Hidden", "def"), "def");
    EXPECT_EQ(ini.ReadString("Sec", "Orphan", "def"), "def");
    EXPECT_EQ(ini.ReadString("Nope", "Key", "def"), "def");
    EXPECT_EQ(ini.ReadString("Sec", "Missing", std::string(3000, 'd')), std::string(2047, 'd'));
}

TEST(IniFile, LineBreaksInValuesCannotAddLines) {
    TTempFolder dir;
    const std::string path = dir / "k.ini";
    TIniFile ini(path);
    ini.WriteString("A", "Text", "x\r\n[B]\nInjected=1\rmore");
    ini.WriteString("A", "After", "y");
    EXPECT_EQ(ini.Text(), "[A]\nText=x  [B] Injected=1 more\nAfter=y\n");
    ini.Commit();
    const TIniFile back(path);
    EXPECT_EQ(back.ReadString("A", "Text", ""), "x  [B] Injected=1 more");
    EXPECT_EQ(back.ReadString("B", "Injected", "none"), "none");
}

TEST(IniFile, RejectsNamesThatCouldNotBeReadBack) {
    TIniFile ini("/nonexistent/k.ini");
    for (const char* section : {"", " A", "A\n", "A]B"}) {
        EXPECT_THROW(ini.WriteString(section, "K", "v"), std::invalid_argument) << section;
    }
    for (const char* key : {"", "K ", "K=V", ";K", "[K", "K\rL"}) {
        EXPECT_THROW(ini.WriteString("A", key, "v"), std::invalid_argument) << key;
    }
    EXPECT_EQ(ini.Text(), "");
}

TEST(IniFile, CanWriteJudgesFolderAndFileFromModeBits) {
    TTempFolder dir;
    WriteFileBytes(dir / "rw.ini", "");
    WriteFileBytes(dir / "ro.ini", "");
    chmod((dir / "ro.ini").c_str(), 0444);
    std::filesystem::create_directory(dir / "sub.ini");
    symlink((dir / "ro.ini").c_str(), (dir / "link-ro.ini").c_str());
    symlink((dir / "rw.ini").c_str(), (dir / "link-rw.ini").c_str());
    const struct {
        std::string Path;
        bool Writable;
    } cases[] = {
        {dir / "new.ini", true},      {dir / "rw.ini", true},
        {dir / "ro.ini", false},  // also for root, who may write it regardless
        {dir / "sub.ini", false},     {dir / "missing/k.ini", false},
        {dir / "link-ro.ini", false}, {dir / "link-rw.ini", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TIniFile(c.Path).CanWrite(), c.Writable) << c.Path;
    }
}

TEST(IniFile, CommitKeepsModeAndLeavesNoTemporaryFile) {
    TTempFolder dir;
    const std::string kept = dir / "kept.ini";
    WriteFileBytes(kept, "[A]\nK=old\n");
    chmod(kept.c_str(), 0640);
    TIniFile ini(kept);
    ini.WriteString("A", "K", "new");
    ini.Commit();
    EXPECT_EQ(ReadFileBytes(kept), "[A]\nK=new\n");
    EXPECT_EQ(ModeOf(kept), 0640);

    const std::string fresh = dir / "fresh.ini";
    TIniFile created(fresh);
    created.WriteString("A", "K", "v");
    created.Commit();
    EXPECT_EQ(ModeOf(fresh), 0644);
    EXPECT_EQ(CountEntries(dir.Path()), 2);
}

TEST(IniFile, CommitThroughSymlinkReplacesTheTarget) {
    TTempFolder dir;
    const std::string target = dir / "real.ini";
    const std::string link = dir / "link.ini";
    WriteFileBytes(target, "[A]\nK=old\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    TIniFile ini(link);
    ini.WriteString("A", "K", "new");
    ini.Commit();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(target), "[A]\nK=new\n");
}

TEST(IniFile, CommitIntoVanishedFolderThrows) {
    TTempFolder dir;
    const std::string sub = dir / "sub";
    std::filesystem::create_directory(sub);
    TIniFile ini(sub + "/k.ini");
    ini.WriteString("A", "K", "v");
    ASSERT_TRUE(ini.CanWrite());
    std::filesystem::remove(sub);
    EXPECT_THROW(ini.Commit(), std::runtime_error);
    EXPECT_EQ(CountEntries(dir.Path()), 0);
}

TEST(IniFile, UnreadablePathReadsAsEmpty) {
    TTempFolder dir;
    const TIniFile folder(dir.Path());
    EXPECT_EQ(folder.Text(), "");
    EXPECT_EQ(folder.ReadInteger("A", "K", 7), 7);
}

}  // namespace
