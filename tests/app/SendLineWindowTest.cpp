// The send line under the output view, through a pseudo-terminal: Return
// sends the text and its line end, Up/Down and Ctrl+R recall earlier lines,
// the history survives a restart in the settings file, and typing into the
// output view goes on as before.
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "WindowFixture.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

class SendLineTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        W = MakeWindow();
        W->Port().SetPort(Pty.SlavePath());
    }
    QLineEdit* Line() { return SendBar(W).SendLine; }
    // Types text into the send line and presses Return.
    void Enter(const QString& text) {
        Line()->setFocus();
        Line()->selectAll();
        QTest::keyClicks(Line(), text);
        QTest::keyClick(Line(), Qt::Key_Return);
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(Line(), static_cast<Qt::Key>(key), mods);
    }
    TPty Pty;
    TKavlin* W = nullptr;
};

}  // namespace

TEST_F(SendLineTest, ReturnSendsTheTextAndLineEndAndEmptiesTheLine) {
    EXPECT_EQ(SendBar(W).SendLineEnd->currentText(), "CRLF");
    Enter("AT+X");
    EXPECT_TRUE(W->Port().Connected());
    EXPECT_EQ(Pty.Receive(6), "AT+X\r\n");
    EXPECT_EQ(Line()->text(), "");
    EXPECT_EQ(W->OutputBytes().substr(0, 17), "Send line:  #41  ");

    // Text is text: "$" and "0x" are not read as numbers. The "Send" button
    // does what Return does, with the line end chosen.
    SendBar(W).SendLineEnd->setCurrentIndex(SendBar(W).SendLineEnd->findText("LF"));
    Line()->setText("$41 0x42");
    SendBar(W).SendLineButton->click();
    EXPECT_EQ(Pty.Receive(9), "$41 0x42\n");

    // An empty line with "none" sends nothing and keeps nothing.
    SendBar(W).SendLineEnd->setCurrentIndex(SendBar(W).SendLineEnd->findText("none"));
    Enter("");
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");
    EXPECT_EQ(SendBar(W).History().Size(), 2u);
}

TEST_F(SendLineTest, UpAndDownWalkTheHistoryAndKeepTheDraft) {
    SendBar(W).SendLineEnd->setCurrentIndex(SendBar(W).SendLineEnd->findText("none"));
    Enter("one");
    Enter("two");
    Enter("three");
    Enter("two");  // sent again: the newest, kept once
    EXPECT_EQ(Pty.Receive(14), "onetwothreetwo");

    QTest::keyClicks(Line(), "dra");
    Key(Qt::Key_Up);
    EXPECT_EQ(Line()->text(), "two");
    Key(Qt::Key_Up);
    EXPECT_EQ(Line()->text(), "three");
    Key(Qt::Key_Up);
    EXPECT_EQ(Line()->text(), "one");
    Key(Qt::Key_Up);  // the oldest: stays
    EXPECT_EQ(Line()->text(), "one");
    Key(Qt::Key_Down);
    EXPECT_EQ(Line()->text(), "three");
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    EXPECT_EQ(Line()->text(), "dra");  // past the newest: the draft back
    // The keys never reached the device.
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");

    // Ctrl+R: the newest line holding the text, then older ones.
    SendBar(W).SendLineEnd->setCurrentIndex(SendBar(W).SendLineEnd->findText("CR"));
    Enter("tree");
    Enter("other");
    EXPECT_EQ(Pty.Receive(11), "tree\rother\r");
    QTest::keyClicks(Line(), "re");
    Key(Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(Line()->text(), "tree");
    Key(Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(Line()->text(), "three");
    Key(Qt::Key_R, Qt::ControlModifier);  // nothing older: stays
    EXPECT_EQ(Line()->text(), "three");
    Key(Qt::Key_Down);  // on from the line found
    EXPECT_EQ(Line()->text(), "two");
    Key(Qt::Key_Return);
    EXPECT_EQ(Pty.Receive(4), "two\r");
}

TEST_F(SendLineTest, HistorySurvivesARestartAndOldFilesStayAsTheyWere) {
    // A file written by a program without the send line: nothing is added
    // while no line was sent.
    W->close();
    const std::string before = ReadIni();
    EXPECT_EQ(before.find("[SendHistory]"), std::string::npos);
    TKavlin* again = MakeWindow();
    again->close();
    EXPECT_EQ(ReadIni(), before);

    TKavlin* w = MakeWindow();
    w->Port().SetPort(Pty.SlavePath());
    SendBar(w).SendLine->setText(QString::fromLatin1("a=b; \\ \xE9 "));
    SendBar(w).SendLineButton->click();
    SendBar(w).SendLine->setText("second");
    SendBar(w).SendLineButton->click();
    EXPECT_EQ(Pty.Receive(19), "a=b; \\ \xE9 \r\nsecond\r\n");
    w->close();
    const std::string ini = ReadIni();
    EXPECT_NE(ini.find("[SendHistory]"), std::string::npos) << ini;

    TKavlin* next = MakeWindow();
    ASSERT_EQ(SendBar(next).History().Size(), 2u);
    EXPECT_EQ(SendBar(next).History().Line(0), "a=b; \\ \xE9 ");
    EXPECT_EQ(SendBar(next).History().Line(1), "second");
    QTest::keyClick(SendBar(next).SendLine, Qt::Key_Up);
    EXPECT_EQ(SendBar(next).SendLine->text(), "second");
    next->close();
    EXPECT_EQ(ReadIni(), ini);  // read and written back byte for byte
}

TEST_F(SendLineTest, TypingIntoTheOutputViewStillSendsEachKey) {
    TypeKeys(W, "ab");
    EXPECT_EQ(Pty.Receive(2), "ab");
    EXPECT_EQ(Line()->text(), "");
    EXPECT_EQ(SendBar(W).History().Size(), 0u);
}
