#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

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
    for (const auto& c : cases) {
        EXPECT_EQ(IniPathFor(c.Program), c.Ini) << c.Program;
    }
}

TEST(ProgramPath, RunningProgramUnlessSet) {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string self(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(ProgramFilePath(), self);
    EXPECT_EQ(SettingsFilePath(), self + ".ini");  // the test program has no '.' in its name
    EXPECT_EQ(ProgramFolder(), self.substr(0, self.rfind('/') + 1));

    SetProgramFilePath("/opt/app.d/kavlin.bin");
    EXPECT_EQ(ProgramFilePath(), "/opt/app.d/kavlin.bin");
    EXPECT_EQ(SettingsFilePath(), "/opt/app.d/kavlin.ini");
    EXPECT_EQ(ProgramFolder(), "/opt/app.d/");
    SetProgramFilePath("");
    EXPECT_EQ(ProgramFilePath(), self);
}

}  // namespace
