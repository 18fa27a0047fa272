/*
 * Checks how the settings path follows from the program's path, and when the per-user file takes
 * its place. SetProgramFilePath() changes state that the whole process shares and that
 * SettingsFilePath() and ProgramFolder() depend on, so a test either resets it or sets it in a
 * forked child. Other cases run a small helper program to see the path from outside. The last
 * tests cover making the per-user folder and the wording of write problems.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempFolder.h"
#include "settings/ProgramPath.h"

namespace {

TEST(ProgramPath, IniPathReplacesTheFileNameExtension) {
    const struct {
        const char* Program;
        const char* Ini;
    } cases[] = {
        {"/opt/app/kavlin", "/opt/app/kavlin.ini"},
        {"/opt/app.d/kavlin", "/opt/app.d/kavlin.ini"},
        {"/x/prog.exe", "/x/prog.ini"},
        {"/x/a.b.c", "/x/a.b.ini"},
        {"kavlin", "kavlin.ini"},
        {"./kavlin", "./kavlin.ini"},
    };
    // Only a dot after the last '/' starts an extension, so those in "app.d" and "./" stay, and
    // "a.b.c" loses just ".c".
    for (const auto& c : cases) {
        EXPECT_EQ(IniPathFor(c.Program), c.Ini) << c.Program;
    }
}

TEST(ProgramPath, RunningProgramUnlessSet) {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    ASSERT_GT(n, 0);
    // readlink() adds no terminating NUL, so the length has to come from n.
    const std::string self(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(ProgramFilePath(), self);
    // Holds only while the test program's folder is writable or already has the file; otherwise
    // the per-user path would come back.
    EXPECT_EQ(SettingsFilePath(), self + ".ini");  // the test program has no '.' in its name
    EXPECT_EQ(ProgramFolder(), self.substr(0, self.rfind('/') + 1));

    SetProgramFilePath("/opt/app.d/kavlin.bin");
    EXPECT_EQ(ProgramFilePath(), "/opt/app.d/kavlin.bin");
    EXPECT_EQ(IniPathFor(ProgramFilePath()), "/opt/app.d/kavlin.ini");
    // That folder does not exist (cannot be written): the per-user file is used.
    EXPECT_EQ(SettingsFilePath(), UserSettingsFilePath());
    EXPECT_EQ(ProgramFolder(), "/opt/app.d/");
    // An empty path returns to the running program; without this, later tests in the process would
    // still see the set one.
    SetProgramFilePath("");
    EXPECT_EQ(ProgramFilePath(), self);
}

TEST(ProgramPath, DeletedMarkIsDropped) {
    // Linux adds this mark to the target of /proc/self/exe once the program file is removed.
    EXPECT_EQ(WithoutDeletedMark("/opt/k/kavlin (deleted)"), "/opt/k/kavlin");
    EXPECT_EQ(WithoutDeletedMark("/opt/k/kavlin"), "/opt/k/kavlin");
    // Dropping the mark here would leave no path at all, so the text stays whole.
    EXPECT_EQ(WithoutDeletedMark(" (deleted)"), " (deleted)");
}

// Runs a command and returns its standard output without the last newline.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        // The exit status is not used: a helper that fails before printing shows up as an empty
        // string.
        pclose(p);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(ProgramPath, ProgramReplacedWhileRunningKeepsItsSettingsFile) {
    TTempFolder dir;
    const std::string program = dir / "kavlin";
    // A copy, because --delete-self unlinks the file it was started from; for the same reason that
    // run comes last.
    std::filesystem::copy_file(PRINT_SETTINGS_PATH, program);
    EXPECT_EQ(Output(program), dir / "kavlin.ini");
    EXPECT_EQ(Output(program + " --delete-self"), dir / "kavlin.ini");
}

// SettingsFilePath() for a program in folder, worked out as an ordinary
// user (a forked child drops root, which may write anywhere).
std::string SettingsPathAsUser(const std::string& program, const char* xdg, const char* home) {
    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // The group goes first, since after setuid() the process may no longer change it.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        if (xdg)
            setenv("XDG_CONFIG_HOME", xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        if (home)
            setenv("HOME", home, 1);
        else
            unsetenv("HOME");
        SetProgramFilePath(program);
        const std::string path = SettingsFilePath();
        if (write(out[1], path.data(), path.size()) < 0) _exit(4);
        // _exit() skips the exit handlers and buffered output inherited from the test process.
        _exit(0);
    }
    // read() reports the end only when no write end is open, so keeping this one would hang the
    // loop below.
    close(out[1]);
    std::string path;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        path.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return path;
}

TEST(ProgramPath, ReadOnlyProgramFolderUsesThePerUserFile) {
    TTempFolder dir;
    // mkdtemp() makes the folder 0700, which would keep the child's other user from reaching
    // anything inside.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string installed = dir / "lib";
    const std::string portable = dir / "portable";
    ASSERT_EQ(mkdir(installed.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(portable.c_str(), 0777), 0);
    // Unlike the mode given to mkdir(), this one is not cut down by the umask.
    ASSERT_EQ(chmod(portable.c_str(), 0777), 0);
    // Root owns the folder, so 0755 already shuts out the child; an ordinary user is the owner and
    // needs the write bit gone.
    const mode_t readOnly = getuid() == 0 ? 0755 : 0555;  // root's child drops to nobody
    ASSERT_EQ(chmod(installed.c_str(), readOnly), 0);

    // Installed copy: the folder is not the user's to write.
    EXPECT_EQ(SettingsPathAsUser(installed + "/kavlin", "/cfg", "/home/u"),
              "/cfg/kavlin/kavlin.ini");
    EXPECT_EQ(SettingsPathAsUser(installed + "/kavlin", "/cfg/", "/home/u"),
              "/cfg/kavlin/kavlin.ini");
    EXPECT_EQ(SettingsPathAsUser(installed + "/kavlin", nullptr, "/home/u"),
              "/home/u/.config/kavlin/kavlin.ini");
    // A relative XDG_CONFIG_HOME is treated as if it were unset.
    EXPECT_EQ(SettingsPathAsUser(installed + "/kavlin", "relative", "/home/u"),
              "/home/u/.config/kavlin/kavlin.ini");
    // A file beside it wins even there; a writable folder keeps the file beside.
    ASSERT_EQ(chmod(installed.c_str(), 0755), 0);
    WriteFileBytes(installed + "/kavlin.ini", "");
    ASSERT_EQ(chmod(installed.c_str(), readOnly), 0);
    EXPECT_EQ(SettingsPathAsUser(installed + "/kavlin", "/cfg", "/home/u"),
              installed + "/kavlin.ini");
    EXPECT_EQ(SettingsPathAsUser(portable + "/kavlin", "/cfg", "/home/u"),
              portable + "/kavlin.ini");
}

TEST(ProgramPath, PerUserFolderIsMadeOnDemand) {
    TTempFolder dir;
    const std::string file = dir / "a/b/kavlin/kavlin.ini";
    EXPECT_TRUE(MakeSettingsFolder(file));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/kavlin"));
    EXPECT_EQ(ModeOf(dir / "a/b/kavlin") & 0777, 0700);
    EXPECT_TRUE(MakeSettingsFolder(file));  // already there
}

TEST(ProgramPath, WriteProblemsInWords) {
    TTempFolder dir;
    EXPECT_EQ(SettingsWriteProblem(dir / "kavlin.ini"), "");
    ASSERT_EQ(mkdir((dir / "isdir.ini").c_str(), 0755), 0);
    EXPECT_EQ(SettingsWriteProblem(dir / "isdir.ini"), "Is a directory");
    WriteFileBytes(dir / "ro.ini", "");
    ASSERT_EQ(chmod((dir / "ro.ini").c_str(), 0444), 0);
    EXPECT_EQ(SettingsWriteProblem(dir / "ro.ini"), "the file is read-only");
    ASSERT_EQ(symlink("loop.ini", (dir / "loop.ini").c_str()), 0);
    // The link points to itself. This text and "Is a directory" are the system's own messages, so
    // they assume an untranslated locale.
    EXPECT_EQ(SettingsWriteProblem(dir / "loop.ini"), "Too many levels of symbolic links");
}

}  // namespace
