/*
 * Puts TIniFile through reading, rewriting and saving, in nearly every test on real files in a
 * TTempFolder. The usual path is to write raw bytes, build a TIniFile on them, change values in
 * memory, then compare Text(), or the bytes on disk after Commit(). Whole texts are compared so
 * that damage to a line no write touched shows up too. Other tests turn to the save itself: file
 * mode, symbolic links, leftover temporary files and paths that cannot be used. No test relies on
 * files left by another.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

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
    // The text up to and including '=' stays as it was, so "  echo = 0" becomes "  echo =1": the
    // blank after '=' was part of the old value and goes with it.
    ini.WriteBool("Test", "Echo", true);      // existing key, other case: kept in place
    // Going after Foo=bar, not at the very end of the section, keeps "; about Other" next to the
    // header it describes.
    ini.WriteInteger("TEST", "Interval", 5);  // new key: after the section's last key line
    // "x=1" must first get the line end it lacks, or the new text would run on in its value; an
    // empty line then sets [New] apart.
    ini.WriteString("New", "K", "v");         // new section: at the end
    // Kept and rewritten lines keep their CR LF; new lines end like the first line.
    EXPECT_EQ(ini.Text(),
              "; settings\r\n"
              "[Test]\r\n"
              "  echo =1\r\n"
              "; rate below\r\n"
              "Foo=bar\r\n"
              "Interval=5\r\n"
              "\r\n"
              "; about Other\r\n"
              "[Other]\r\n"
              "x=1\r\n"
              "\r\n"
              "[New]\r\n"
              "K=v\r\n");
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
    // Blanks around the key do not count, but the value is all that follows the first '=': the
    // leading space, the second '=' and ";c " stay, and only the CR LF goes. Of two equal keys the
    // first wins.
    EXPECT_EQ(ini.ReadString("SEC", "KEY", "def"), " a=b ;c ");
    EXPECT_EQ(ini.ReadString("Sec", "Empty", "def"), "");
    // The search goes on past the first matching header: Later stands only under [sec], which
    // names the same section as [ Sec ].
    EXPECT_EQ(ini.ReadString("Sec", "Later", "def"), "found in a second header");
    EXPECT_EQ(ini.ReadString("Sec", "Hidden", "def"), "def");
    EXPECT_EQ(ini.ReadString("Sec", "Orphan", "def"), "def");
    EXPECT_EQ(ini.ReadString("Nope", "Key", "def"), "def");
    // The length limit holds for the default as well: of 3000 characters the first 2047 come back.
    EXPECT_EQ(ini.ReadString("Sec", "Missing", std::string(3000, 'd')), std::string(2047, 'd'));
}

TEST(IniFile, LineBreaksInValuesCannotAddLines) {
    TTempFolder dir;
    const std::string path = dir / "k.ini";
    TIniFile ini(path);
    // CR and LF are replaced one by one, so "\r\n" leaves two spaces and a lone "\n" or "\r"
    // leaves one.
    ini.WriteString("A", "Text", "x\r\n[B]\nInjected=1\rmore");
    ini.WriteString("A", "After", "y");
    // With no file there, the text starts empty: lines end in LF and no empty line goes before the
    // first section.
    EXPECT_EQ(ini.Text(), "[A]\nText=x  [B] Injected=1 more\nAfter=y\n");
    ini.Commit();
    const TIniFile back(path);
    EXPECT_EQ(back.ReadString("A", "Text", ""), "x  [B] Injected=1 more");
    EXPECT_EQ(back.ReadString("B", "Injected", "none"), "none");
}

TEST(IniFile, RejectsNamesThatCouldNotBeReadBack) {
    TIniFile ini("/nonexistent/k.ini");
    // A name must come back unchanged: blanks beside the brackets are dropped on reading, so " A"
    // would return as "A", and a line break would split the header.
    for (const char* section : {"", " A", "A\n", "A]B"}) {
        EXPECT_THROW(ini.WriteString(section, "K", "v"), std::invalid_argument) << section;
    }
    // "K=V" would read back as key K, ";K" as a comment and "[K" would start like a header.
    for (const char* key : {"", "K ", "K=V", ";K", "[K", "K\rL"}) {
        EXPECT_THROW(ini.WriteString("A", key, "v"), std::invalid_argument) << key;
    }
    // The key cases use a valid section, so this also shows that a refused key leaves no bare [A]
    // behind.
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
    // A file not there yet is judged by its folder: new.ini can be written, missing/k.ini cannot.
    // A link is judged by what it points to, so link-ro.ini fails through the 0444 of ro.ini.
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
    // 0640 differs from the 0644 expected of a new file and from the 0600 mkstemp gives, so it can
    // only have come from the old file.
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
    // Renaming a finished temporary file onto link.ini itself would turn the link into a plain
    // file and leave the old text in real.ini.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(target), "[A]\nK=new\n");
}

TEST(IniFile, CommitIntoVanishedFolderThrows) {
    TTempFolder dir;
    const std::string sub = dir / "sub";
    std::filesystem::create_directory(sub);
    TIniFile ini(sub + "/k.ini");
    ini.WriteString("A", "K", "v");
    // The answer holds only for this moment; the folder goes away next, so Commit() has to report
    // the failure itself.
    ASSERT_TRUE(ini.CanWrite());
    std::filesystem::remove(sub);
    EXPECT_THROW(ini.Commit(), std::runtime_error);
    EXPECT_EQ(CountEntries(dir.Path()), 0);
}

// Lines the program does not rewrite come back byte for byte over saves,
// whatever their line ends; rewritten lines keep theirs.
struct TKeptCase {
    const char* Name;
    std::string File;
    std::string Expected;  // after the writes in KeptLinesComeBackByteForByte
};

// The s suffix matters where the bytes contain NUL: it keeps the literal's full length, while a
// plain const char* would end at the first NUL. Lines end at LF only, so a lone CR within a line
// is ordinary content. The mixed case separates two rules: K=1 keeps its own LF, while New=2 takes
// CR LF from the first line.
std::vector<TKeptCase> KeptCases() {
    using namespace std::string_literals;
    return {
        {"CR CR LF kept over saves", "[A]\nNote=abc\r\r\r\nK=0\n",
         "[A]\nNote=abc\r\r\r\nK=1\nNew=2\n"},
        {"lone CRs inside lines", "[A]\r\nx=\ra\rb\r\nK=0\r\n",
         "[A]\r\nx=\ra\rb\r\nK=1\r\nNew=2\r\n"},
        {"mixed line ends; rewritten line keeps LF", "[A]\r\nK=0\nc\r\n",
         "[A]\r\nK=1\nNew=2\r\nc\r\n"},
        {"last line without line end gets one", "[A]\nK=0\n;end", "[A]\nK=1\nNew=2\n;end"},
        {"last key line without line end", "[A]\nK=0", "[A]\nK=1\nNew=2\n"},
        {"last line ends in a lone CR", "[A]\r\nK=0\r", "[A]\r\nK=1\r\nNew=2\r\n"},
        {"fuzzer's reproducer before the section",
         "\xdc\xbf\x00\x88\x00\x0d\x0d\x5c\x1f\x3d\x5d\x01\x0a\xe7"s,
         "\xdc\xbf\x00\x88\x00\x0d\x0d\x5c\x1f\x3d\x5d\x01\x0a\xe7\n\n[A]\nK=1\nNew=2\n"s},
        {"NUL and high bytes in kept lines", "[A]\n\x00\xff=\x80\r\r\nK=0\n"s,
         "[A]\n\x00\xff=\x80\r\r\nK=1\nNew=2\n"s},
    };
}

TEST(IniFile, KeptLinesComeBackByteForByte) {
    TTempFolder dir;
    const std::string path = dir / "k.ini";
    for (const TKeptCase& c : KeptCases()) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(path, c.File);
        // The first save adds New and the later ones must find it again. Repeating also exposes a
        // CR gained or lost per save, which would add up.
        for (int save = 0; save < 3; ++save) {
            // A new object each round makes it parse what the round before wrote.
            TIniFile ini(path);
            ini.WriteInteger("A", "K", 1);
            ini.WriteInteger("A", "New", 2);
            ini.Commit();
            EXPECT_EQ(ReadFileBytes(path), c.Expected) << "save " << save;
        }
        const TIniFile back(path);
        EXPECT_EQ(back.ReadInteger("A", "K", 0), 1);
        EXPECT_EQ(back.ReadInteger("A", "New", 0), 2);
    }
}

TEST(IniFile, ByteOrderMarkIsReadPastAndKept) {
    TTempFolder dir;
    const std::string path = dir / "k.ini";
    const std::string bom = "\xEF\xBB\xBF";
    WriteFileBytes(path, bom + "[ComPort]\r\nPort=COM7\r\n[Makro]\r\nMakro1Text=hi\r\n");
    TIniFile ini(path);
    // The header follows the mark directly. Were the mark taken as part of that line, [ComPort]
    // would go unrecognized and the default COM1 would come back.
    EXPECT_EQ(ini.ReadString("ComPort", "Port", "COM1"), "COM7");
    EXPECT_EQ(ini.ReadString("Makro", "Makro1Text", ""), "hi");
    ini.WriteString("ComPort", "Port", "COM8");
    ini.WriteString("ComPort", "BaudRate", "9600");
    ini.Commit();
    EXPECT_EQ(ReadFileBytes(path),
              bom + "[ComPort]\r\nPort=COM8\r\nBaudRate=9600\r\n[Makro]\r\nMakro1Text=hi\r\n");

    // A mark alone, and a mark that is not at the start (an ordinary byte there).
    WriteFileBytes(path, bom);
    TIniFile alone(path);
    alone.WriteString("A", "K", "v");
    // The mark does not count as a line, so no empty line is put between it and [A].
    EXPECT_EQ(alone.Text(), bom + "[A]\nK=v\n");
    WriteFileBytes(path, "\n" + bom + "[A]\nK=v\n");
    // After a line end the three bytes belong to the line, which then does not start with '[' and
    // is no header; K is in no section.
    EXPECT_EQ(TIniFile(path).ReadString("A", "K", "none"), "none");
}

TEST(IniFile, CommitRemovesOnlyOurStaleTemporaries) {
    TTempFolder dir;
    const std::string path = dir / "kavlin.ini";
    WriteFileBytes(path, "[A]\nK=old\n");
    const std::string mark(TIniFile::kTempMark);
    // A temporary file is named after the settings file, then the mark, then six characters from
    // mkstemp's set; the names in others each break one part of this.
    const std::string stale = path + mark + "Ab3xY9";   // left by a killed save
    const std::string locked = path + mark + "Zz0000";  // a save running right now
    const std::vector<std::string> others = {
        path + ".backup",                     // a user's file with a six-letter ending
        path + ".Ab3xY9",                     // the plain mkstemp pattern: not ours to judge
        path + mark + "Ab3xY",                // five random characters
        path + mark + "Ab3xY9.txt",           // something longer
        path + mark + "Ab-xY9",               // a character mkstemp does not use
        dir / "other.ini" + mark + "Ab3xY9",  // another file's temporary
    };
    WriteFileBytes(stale, "[A]\nK=ha");
    WriteFileBytes(locked, "[A]\nK=ne");
    for (const std::string& other : others) {
        WriteFileBytes(other, "mine");
    }
    std::filesystem::create_directory(path + mark + "Dir000");  // a folder is never ours
    // An flock() lock belongs to the open file description, so one held here also stands against a
    // descriptor that Commit() opens in this same process.
    const int held = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    TIniFile ini(path);
    ini.WriteString("A", "K", "new");
    ini.Commit();
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(locked));
    EXPECT_TRUE(std::filesystem::is_directory(path + mark + "Dir000"));
    for (const std::string& other : others) {
        EXPECT_EQ(ReadFileBytes(other), "mine") << other;
    }
    close(held);

    // Once the running save is over (its lock gone), the next save removes it too.
    ini.Commit();
    EXPECT_FALSE(std::filesystem::exists(locked));
    EXPECT_EQ(ReadFileBytes(path), "[A]\nK=new\n");
    // The two besides others are the settings file and the Dir000 folder.
    EXPECT_EQ(CountEntries(dir.Path()), static_cast<int>(others.size()) + 2);
}

TEST(IniFile, DanglingSymlinkIsWrittenThrough) {
    TTempFolder dir;
    std::filesystem::create_directory(dir / "real");
    const struct {
        const char* Name;
        std::string Link;
        // A relative text counts from the folder of the link, not from the working directory.
        std::string LinkText;  // what the link holds
        std::string Target;    // the file a save creates
    } cases[] = {
        {"absolute", dir / "abs.ini", dir / "real/abs-target.ini", dir / "real/abs-target.ini"},
        {"relative", dir / "rel.ini", "real/rel-target.ini", dir / "real/rel-target.ini"},
        {"chain of two", dir / "chain.ini", "rel2.ini", dir / "real/chain-target.ini"},
    };
    // Second step of the chain: chain.ini leads to rel2.ini, and that to real/chain-target.ini, so
    // resolving one link is not enough.
    ASSERT_EQ(symlink("real/chain-target.ini", (dir / "rel2.ini").c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(symlink(c.LinkText.c_str(), c.Link.c_str()), 0);
        TIniFile ini(c.Link);
        EXPECT_TRUE(ini.CanWrite());
        ini.WriteString("A", "K", "v");
        ini.Commit();
        EXPECT_TRUE(std::filesystem::is_symlink(c.Link));
        EXPECT_EQ(ReadFileBytes(c.Target), "[A]\nK=v\n");
        EXPECT_EQ(ModeOf(c.Target), 0644);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "rel2.ini"));
    // One target per case, so no temporary file stayed behind in the folder of the targets.
    EXPECT_EQ(CountEntries(dir / "real"), 3);
}

TEST(IniFile, SymlinkLoopCannotBeWritten) {
    TTempFolder dir;
    const std::string a = dir / "a.ini";
    const std::string b = dir / "b.ini";
    ASSERT_EQ(symlink(b.c_str(), a.c_str()), 0);
    ASSERT_EQ(symlink(a.c_str(), b.c_str()), 0);
    TIniFile ini(a);
    EXPECT_FALSE(ini.CanWrite());
    ini.WriteString("A", "K", "v");
    // The two links lead only to each other, so there is no target to create. Falling back to the
    // link's own path would destroy a.ini, which the checks below rule out.
    EXPECT_THROW(ini.Commit(), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_symlink(a));
    EXPECT_TRUE(std::filesystem::is_symlink(b));
    EXPECT_EQ(CountEntries(dir.Path()), 2);
}

TEST(IniFile, UnreadablePathReadsAsEmpty) {
    TTempFolder dir;
    // The path names a folder, which opens no text to parse; construction must still succeed and
    // reads give their defaults.
    const TIniFile folder(dir.Path());
    EXPECT_EQ(folder.Text(), "");
    EXPECT_EQ(folder.ReadInteger("A", "K", 7), 7);
}

}  // namespace
