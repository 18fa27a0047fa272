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

// Drives the autosend panel through its widgets and checks the bytes that reach the far end of a
// pseudo-terminal, together with the timer, the selected line and the output text. Each test
// starts with Load, fills in the fields and then clicks Button15, which starts the engine and,
// clicked again, stops it. Timer(4) paces the run, so later lines go out only while Await,
// PumpUntil or PumpFor wait.
class AutosendTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        W = MakeWindow();
        W->Port().SetPort(Pty.SlavePath());
    }
    // The stream is a temporary, so the file is closed and complete before the click reads it;
    // binary mode keeps CR LF as given. The lambda copies the path because W keeps it after Load
    // returns.
    void Load(const std::string& bytes) {
        const std::string path = Folder() + "/script.txt";
        std::ofstream(path, std::ios::binary) << bytes;
        W->ChooseFile = [path] { return std::optional<std::string>(path); };
        W->Button14->click();
    }
    TPty Pty;
    TKavlin* W = nullptr;
};

}  // namespace

TEST_F(AutosendTest, IntervalModeSendsEachLineThenStops) {
    Load("A\r\nB\r\nC\r\n");
    ASSERT_EQ(W->Autosend().Lines().size(), 3u);
    EXPECT_EQ(W->Autosend().Selected(), -1);
    W->ComboBox6->setEditText("CRLF");
    W->Edit5->setText("0.1");
    W->Button15->click();
    EXPECT_EQ(W->Button15->text(), "Stop");
    EXPECT_EQ(W->Timer(4)->Interval(), 100u);
    EXPECT_EQ(W->Autosend().Selected(), 0);
    // 9 bytes are 3 lines of one letter plus CR LF: the script's own line ends are dropped and the
    // one from ComboBox6 is added, not both.
    EXPECT_EQ(Await(Pty, 9, 3s), "A\r\nB\r\nC\r\n");
    ASSERT_TRUE(PumpUntil([&] { return !W->Timer(4)->Enabled(); }));
    EXPECT_EQ(W->Button15->text(), "Start");
    EXPECT_EQ(W->Autosend().Selected(), 2);
    EXPECT_EQ(W->ListBox1->currentIndex().row(), 2);
    EXPECT_EQ(W->OutputBytes(), "Auto: A\r\n\nAuto: B\r\n\nAuto: C\r\n");
}

TEST_F(AutosendTest, IntervalTextIsRewrittenOrRefused) {
    Load("x\n");
    struct Case {
        const char* text;
        std::uint32_t ms;
        // Seconds become whole milliseconds and the text follows: 1.2345 gives 1234 ms and is
        // shown as 1.234.
        const char* rewritten;
    } cases[] = {{"0.5", 500, "0.5"}, {"1.2345", 1234, "1.234"}, {" 2 ", 2000, "2"}};
    for (const Case& c : cases) {
        W->Edit5->setText(c.text);
        W->Button15->click();
        EXPECT_EQ(W->Timer(4)->Interval(), c.ms) << c.text;
        EXPECT_EQ(W->Edit5->text().toStdString(), c.rewritten);
        W->Button15->click();  // stop
    }
    W->Edit5->setText("abc");
    W->Button15->click();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "'abc' is not a valid floating point value.");
    EXPECT_FALSE(W->Timer(4)->Enabled());
    EXPECT_EQ(W->Edit5->text(), "abc");
}

TEST_F(AutosendTest, SilentDeviceEndsWithDeviceNotReady) {
    Load("line\n");
    W->RadioButton3->setChecked(true);
    W->Edit6->setText("?");
    W->ComboBox7->setEditText("CR");
    W->Edit7->setText("OK");
    W->ComboBox8->setEditText("CRLF");
    W->Edit8->setText("50");
    W->Edit9->setText("3");
    W->Button15->click();
    ASSERT_TRUE(PumpUntil([&] { return !W->Timer(4)->Enabled(); }));
    // Edit9 allows 3 tries, each "?" plus CR, hence 6 bytes. The script line itself is not sent.
    EXPECT_EQ(Await(Pty, 6), "?\r?\r?\r");
    EXPECT_EQ(W->OutputBytes(), "Auto: ?\r\nAuto: ?\r\nAuto: ?\r\nError: Device not ready");
}

TEST_F(AutosendTest, ReadyAnswerReleasesTheNextLine) {
    Load("one\ntwo\n");
    W->RadioButton3->setChecked(true);
    W->Edit6->setText("?");
    W->ComboBox7->setEditText("none");
    W->Edit7->setText("OK");
    W->ComboBox8->setEditText("CRLF");
    W->ComboBox6->setEditText("LF");
    W->Edit8->setText("100");
    W->Button15->click();
    EXPECT_EQ(Await(Pty, 1), "?");
    // The answer counts although other bytes surround it.
    Pty.Send("xxOK\r\nyy");
    EXPECT_EQ(Await(Pty, 4), "one\n");
    EXPECT_EQ(W->Autosend().Selected(), 1);
    EXPECT_EQ(Await(Pty, 1), "?");
    W->Button15->click();
}

TEST_F(AutosendTest, ClosedPortPausesTheEngineUntilReopened) {
    Load("a\nb\nc\n");
    W->ComboBox6->setEditText("none");
    W->Edit5->setText("0.1");
    W->Button15->click();
    EXPECT_EQ(Await(Pty, 1), "a");
    W->Button1->click();  // close
    // 350 ms covers three intervals of 100 ms, in which an engine that kept running would have
    // used up b and c.
    PumpFor(350ms);
    EXPECT_TRUE(W->Timer(4)->Enabled());
    EXPECT_EQ(W->Autosend().Selected(), 1);
    W->Button1->click();  // open again
    EXPECT_EQ(Await(Pty, 2), "bc");
    ASSERT_TRUE(PumpUntil([&] { return !W->Timer(4)->Enabled(); }));
    EXPECT_TRUE(Errors.empty());
}

TEST_F(AutosendTest, UnreadableScriptKeepsTheList) {
    Load("keep\n");
    // The path names no file, so the load fails after a good one; the old list must survive it.
    W->ChooseFile = [this] { return std::optional<std::string>(Folder() + "/missing.txt"); };
    W->Button14->click();
    ASSERT_EQ(Errors.size(), 1u);
    ASSERT_EQ(W->Autosend().Lines().size(), 1u);
    EXPECT_EQ(W->Autosend().Lines()[0], "keep");
}
