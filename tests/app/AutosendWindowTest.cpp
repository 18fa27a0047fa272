// The autosend panel over a pseudo-terminal: loading, the interval text,
// pacing, the handshake with a device, and a port that closes while running.
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <fstream>

#include "WindowFixture.h"
#include "app/TTimer.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

// Each test gets a fresh window set to the slave end of its own pseudo-terminal; the test plays
// the device through Pty.
class AutosendTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        W = MakeWindow();
        W->Port().SetPort(Pty.SlavePath());
    }
    void Load(const std::string& bytes) {
        const std::string path = Folder() + "/script.txt";
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before LoadScript reads them. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary) << bytes;
        // The lambda holds its own copy of path, because ChooseFile outlives this call.
        W->ChooseFile = [path] { return std::optional<std::string>(path); };
        LoadScript(W);
    }
    TPty Pty;
    TKavlin* W = nullptr;
};

}  // namespace

TEST_F(AutosendTest, IntervalModeSendsEachLineThenStops) {
    Load("A\r\nB\r\nC\r\n");
    ASSERT_EQ(W->Autosend().Lines().size(), 3u);
    EXPECT_EQ(W->Autosend().Selected(), -1);
    AutosendPanel(W).FileLineEndBox->setEditText("CRLF");
    AutosendPanel(W).IntervalEdit->setText("0.1");
    StartStopScript(W);
    EXPECT_EQ(AutosendPanel(W).StartButton->text(), "Stop");
    EXPECT_EQ(AutosendPanel(W).StepTimer()->Interval(), 100u);
    EXPECT_EQ(W->Autosend().Selected(), 0);
    // Three lines of one letter plus CR LF make the 9 bytes.
    EXPECT_EQ(Await(Pty, 9, 3s), "A\r\nB\r\nC\r\n");
    ASSERT_TRUE(PumpUntil([&] { return !AutosendPanel(W).StepTimer()->Enabled(); }));
    EXPECT_EQ(AutosendPanel(W).StartButton->text(), "Start");
    // The selection stays on the last line sent, index 2, after the run ends.
    EXPECT_EQ(W->Autosend().Selected(), 2);
    EXPECT_EQ(AutosendPanel(W).ScriptList->currentIndex().row(), 2);
    EXPECT_EQ(W->OutputBytes(), "Auto: A\r\n\nAuto: B\r\n\nAuto: C\r\n");
}

// The text is in seconds and the timer in whole milliseconds: 1.2345 becomes 1234 ms, and the edit
// then shows that value as 1.234.
TEST_F(AutosendTest, IntervalTextIsRewrittenOrRefused) {
    Load("x\n");
    struct Case {
        const char* text;
        std::uint32_t ms;
        const char* rewritten;
    } cases[] = {{"0.5", 500, "0.5"}, {"1.2345", 1234, "1.234"}, {" 2 ", 2000, "2"}};
    for (const Case& c : cases) {
        AutosendPanel(W).IntervalEdit->setText(c.text);
        StartStopScript(W);
        EXPECT_EQ(AutosendPanel(W).StepTimer()->Interval(), c.ms) << c.text;
        EXPECT_EQ(AutosendPanel(W).IntervalEdit->text().toStdString(), c.rewritten);
        // The same button starts and stops, so without this the next case would stop the run
        // instead of starting one.
        StartStopScript(W);  // stop
    }
    AutosendPanel(W).IntervalEdit->setText("abc");
    StartStopScript(W);
    // Exactly one error also shows that the accepted texts above raised none.
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "'abc' is not a valid floating point value.");
    EXPECT_FALSE(AutosendPanel(W).StepTimer()->Enabled());
    EXPECT_EQ(AutosendPanel(W).IntervalEdit->text(), "abc");
}

TEST_F(AutosendTest, SilentDeviceEndsWithDeviceNotReady) {
    Load("line\n");
    AutosendPanel(W).WaitMode->setChecked(true);
    AutosendPanel(W).QuestionEdit->setText("?");
    AutosendPanel(W).QuestionLineEndBox->setEditText("CR");
    AutosendPanel(W).AnswerEdit->setText("OK");
    AutosendPanel(W).AnswerLineEndBox->setEditText("CRLF");
    AutosendPanel(W).TestIntervalEdit->setText("50");
    AutosendPanel(W).RetryCountEdit->setText("3");
    StartStopScript(W);
    ASSERT_TRUE(PumpUntil([&] { return !AutosendPanel(W).StepTimer()->Enabled(); }));
    // Three tries of "?" and CR give 6 bytes. The script's own line never goes out, and the output
    // view has no entry for it.
    EXPECT_EQ(Await(Pty, 6), "?\r?\r?\r");
    EXPECT_EQ(W->OutputBytes(), "Auto: ?\r\nAuto: ?\r\nAuto: ?\r\nError: Device not ready");
}

TEST_F(AutosendTest, ReadyAnswerReleasesTheNextLine) {
    Load("one\ntwo\n");
    AutosendPanel(W).WaitMode->setChecked(true);
    AutosendPanel(W).QuestionEdit->setText("?");
    AutosendPanel(W).QuestionLineEndBox->setEditText("none");
    AutosendPanel(W).AnswerEdit->setText("OK");
    AutosendPanel(W).AnswerLineEndBox->setEditText("CRLF");
    AutosendPanel(W).FileLineEndBox->setEditText("LF");
    AutosendPanel(W).TestIntervalEdit->setText("100");
    StartStopScript(W);
    EXPECT_EQ(Await(Pty, 1), "?");
    // The answer counts even with other bytes before and after it in the same burst.
    Pty.Send("xxOK\r\nyy");
    EXPECT_EQ(Await(Pty, 4), "one\n");
    EXPECT_EQ(W->Autosend().Selected(), 1);
    // The handshake is repeated for every line: "two" is held back until this second question is
    // answered, which the test doesn't do, so it stops the run itself.
    EXPECT_EQ(Await(Pty, 1), "?");
    StartStopScript(W);
}

TEST_F(AutosendTest, ClosedPortPausesTheEngineUntilReopened) {
    Load("a\nb\nc\n");
    AutosendPanel(W).FileLineEndBox->setEditText("none");
    AutosendPanel(W).IntervalEdit->setText("0.1");
    StartStopScript(W);
    // Waiting for "a" makes sure the first line has left before the port closes.
    EXPECT_EQ(Await(Pty, 1), "a");
    Connect(W);  // close
    // Long enough for three 100 ms intervals to pass with the port closed. The timer keeps
    // running, but the selection stays at index 1, the line still to be sent.
    PumpFor(350ms);
    EXPECT_TRUE(AutosendPanel(W).StepTimer()->Enabled());
    EXPECT_EQ(W->Autosend().Selected(), 1);
    Connect(W);  // open again
    // With no line ends the rest is just "bc": nothing was lost or sent twice across the gap.
    EXPECT_EQ(Await(Pty, 2), "bc");
    ASSERT_TRUE(PumpUntil([&] { return !AutosendPanel(W).StepTimer()->Enabled(); }));
    EXPECT_TRUE(Errors.empty());
}

TEST_F(AutosendTest, UnreadableScriptKeepsTheList) {
    Load("keep\n");
    // Set after Load, which installs its own ChooseFile. The failed load must report once and
    // leave the earlier list untouched.
    W->ChooseFile = [this] { return std::optional<std::string>(Folder() + "/missing.txt"); };
    LoadScript(W);
    ASSERT_EQ(Errors.size(), 1u);
    ASSERT_EQ(W->Autosend().Lines().size(), 1u);
    EXPECT_EQ(W->Autosend().Lines()[0], "keep");
}
