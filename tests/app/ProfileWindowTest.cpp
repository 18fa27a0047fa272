// Profiles: a window keeps its settings in another file, named on the
// command line (kavlin --settings FILE) or chosen from the View menu
// ("Profiles" > "Save as...", "Open..."); the title names that file, and the
// program's own settings file is not touched.
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "WindowFixture.h"
#include "app/CommandLine.h"
#include "app/ViewMenu.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file's bytes and its change time: "not touched" is both.
struct TFileState {
    std::string Bytes;
    std::int64_t ChangedNs = -1;
    bool operator==(const TFileState&) const = default;
};

TFileState StateOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return {ReadFile(path), std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec};
}

class ProfileTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The program's own file, from an earlier session.
        WriteIni("[Makro]\r\nMakro1Text=the default set-up\r\n; kept as it is\r\n");
        Default = StateOf(IniPath());
        Plc = Folder() + "/plc.ini";
        WriteFile(Plc, "[Makro]\nMakro1Text=plc\n[Terminal]\nShowHEX=1\n");
    }
    // The profile file chooser answers path (nothing: cancelled); asked counts.
    void Answer(TKavlin* w, const std::optional<std::string>& path) {
        w->ChooseProfile = [this, path](bool save) {
            Asked.push_back(save ? "save" : "open");
            return path;
        };
    }
    static std::string Macro1(TKavlin* w) { return SendBar(w).MacroText[0]->text().toStdString(); }
    static std::string Title(TKavlin* w) { return w->windowTitle().toStdString(); }

    TFileState Default;
    std::string Plc;
    std::vector<std::string> Asked;
};

}  // namespace

TEST(WindowArgs, SettingsFileOption) {
    using A = TWindowArgs::TAction;
    struct TCase {
        std::vector<std::string> Args;
        A Action;
        std::string Settings, Port, Message;
    } const cases[] = {
        {{"--settings", "plc.ini"}, A::Run, "plc.ini", "", ""},
        {{"--settings=lab/plc.ini", "ttyUSB0"}, A::Run, "lab/plc.ini", "ttyUSB0", ""},
        {{"ttyUSB0", "--settings", "-odd.ini"}, A::Run, "-odd.ini", "ttyUSB0", ""},
        {{"--settings", "a.ini", "--settings", "b.ini"}, A::Run, "b.ini", "", ""},
        {{"--settings"}, A::Error, "", "", "option '--settings' needs a file name"},
        {{"--settings", ""}, A::Error, "", "", "option '--settings' needs a file name"},
        {{"--settings="}, A::Error, "", "", "option '--settings' needs a file name"},
        {{"--", "--settings", "x"}, A::Error, "", "", ""},  // PORT and BAUD "x": not a number
    };
    for (const TCase& c : cases) {
        const TWindowArgs r = ParseWindowArgs(c.Args);
        const std::string name = c.Args.empty() ? "" : c.Args[0] + " ...";
        EXPECT_EQ(r.Action, c.Action) << name;
        if (c.Action == A::Run) {
            EXPECT_EQ(r.Settings, c.Settings) << name;
            EXPECT_EQ(r.Port, c.Port) << name;
        } else if (!c.Message.empty()) {
            EXPECT_EQ(r.Message, c.Message) << name;
        }
    }
}

TEST_F(ProfileTest, ProfileIsReadAndWrittenAndTheDefaultFileIsNotTouched) {
    TKavlin* w = MakeWindow(true, [this](TKavlin* k) { k->SetSettingsFile(Plc); });
    EXPECT_EQ(Title(w), "Kavlin v2.7 \u2014 plc.ini");
    EXPECT_EQ(Macro1(w), "plc");
    EXPECT_TRUE(SendBar(w).HexViewBox->isChecked());
    SendBar(w).MacroText[0]->setText("plc, changed");
    w->close();
    EXPECT_NE(ReadFile(Plc).find("Makro1Text=plc, changed\n"), std::string::npos) << ReadFile(Plc);
    EXPECT_EQ(StateOf(IniPath()), Default);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(ProfileTest, TheTitleNamesOnlyAProfile) {
    TKavlin* plain = MakeWindow();
    EXPECT_EQ(Title(plain), "Kavlin v2.7");
    // The program's own file, named as a profile, is no profile.
    plain->SetSettingsFile(IniPath());
    EXPECT_EQ(Title(plain), "Kavlin v2.7");
    EXPECT_FALSE(plain->UsesProfile());
    plain->SetSettingsFile(Plc);
    EXPECT_EQ(Title(plain), "Kavlin v2.7 \u2014 plc.ini");
    plain->SetSettingsFile("");
    EXPECT_EQ(Title(plain), "Kavlin v2.7");

    // A window made by "Create new instance" uses its maker's profile.
    plain->SetSettingsFile(Plc);
    PortGroup(plain).NewWindowButton->click();
    TKavlin* further = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* k = dynamic_cast<TKavlin*>(top);
            if (k && !k->IsMainWindow() && k->isVisible()) further = k;
        }
        return further != nullptr;
    }));
    EXPECT_EQ(Title(further), "Kavlin - Slave \u2014 plc.ini");
    EXPECT_EQ(Macro1(further), "plc");
}

TEST_F(ProfileTest, SaveAsAndOpenLeaveTheDefaultFileAlone) {
    TKavlin* w = MakeWindow();
    EXPECT_EQ(Macro1(w), "the default set-up");
    SendBar(w).MacroText[0]->setText("modem");

    // Save as: the settings go to the new file, used from now on.
    const std::string modem = Folder() + "/modem.ini";
    Answer(w, modem);
    w->ViewMenu().SaveProfileAction->trigger();
    EXPECT_EQ(Asked, std::vector<std::string>{"save"});
    EXPECT_EQ(Title(w), "Kavlin v2.7 \u2014 modem.ini");
    EXPECT_NE(ReadFile(modem).find("Makro1Text=modem\n"), std::string::npos);
    EXPECT_EQ(StateOf(IniPath()), Default);

    // Open: the file in use keeps the set-up, the other one is read.
    SendBar(w).MacroText[0]->setText("modem, changed");
    Answer(w, Plc);
    w->ViewMenu().OpenProfileAction->trigger();
    EXPECT_EQ(Title(w), "Kavlin v2.7 \u2014 plc.ini");
    EXPECT_EQ(Macro1(w), "plc");
    EXPECT_TRUE(SendBar(w).HexViewBox->isChecked());
    EXPECT_NE(ReadFile(modem).find("Makro1Text=modem, changed\n"), std::string::npos);

    // Cancelled choices change nothing.
    Answer(w, std::nullopt);
    w->ViewMenu().OpenProfileAction->trigger();
    w->ViewMenu().SaveProfileAction->trigger();
    EXPECT_EQ(Title(w), "Kavlin v2.7 \u2014 plc.ini");

    w->close();
    EXPECT_NE(ReadFile(Plc).find("Makro1Text=plc\n"), std::string::npos);
    EXPECT_EQ(StateOf(IniPath()), Default);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(ProfileTest, AProfileThatCannotBeWrittenIsAnErrorAndTheFileInUseStays) {
    TKavlin* w = MakeWindow(true, [this](TKavlin* k) { k->SetSettingsFile(Plc); });
    Answer(w, Folder() + "/no-such-folder/x.ini");
    w->ViewMenu().SaveProfileAction->trigger();
    ASSERT_EQ(Errors.size(), 1u);
    const std::string file = Folder() + "/no-such-folder/x.ini";
    EXPECT_EQ(Errors[0].rfind("Failed to store settings.\n\nFile: " + file, 0), 0u) << Errors[0];
    EXPECT_EQ(Title(w), "Kavlin v2.7 \u2014 plc.ini");
    EXPECT_EQ(w->SettingsFile(), Plc);
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/no-such-folder"));  // no folder made
}
