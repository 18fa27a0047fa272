// Sending by hand through a pseudo-terminal: macros, "Send Hex", typed keys,
// files, and what the output view lists.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "WindowFixture.h"
#include "app/Lamp.h"
#include "app/PlotPanel.h"
#include "app/PortGroup.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

// Fixture for short sends by hand. The window's port is the slave side of Pty, from which the
// tests read what a device would get. SetUp does not open the port, so tests can check that a send
// opens it.
class SendTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        W = MakeWindow();
        W->Port().SetPort(Pty.SlavePath());
    }
    // Sends a plain key press straight to the output view, with no need for focus. The handler has
    // run when this returns.
    void Type(int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(Views(W).Output, &press);
    }
    // Writes in binary mode, so the bytes reach the disk unchanged; the temporary stream closes
    // the file before the path is returned.
    std::string MakeFile(const std::string& name, const std::string& bytes) {
        std::string path = Folder() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    TPty Pty;
    TKavlin* W = nullptr;
};

}  // namespace

TEST_F(SendTest, MacroOpensThePortWritesOnceAndTracesEveryByte) {
    SendBar(W).MacroText[0]->setText("Hi");
    SendBar(W).MacroLineEnd[0]->setEditText("CRLF");
    SendMacro(W, 1);
    EXPECT_TRUE(W->Port().Connected());
    EXPECT_EQ(PortGroup(W).ConnectedLamp->Color(), TLamp::Lime());
    // Text and line end must go out together in one write, not in two.
    EXPECT_EQ(W->Port().WriteCallCount(), 1u);
    EXPECT_EQ(Pty.Receive(4), "Hi\r\n");
    // One trace line per byte: its hex value, then the byte itself. The raw CR and LF are kept, so
    // the text ends in the LF that was sent, not in a line break of the trace.
    EXPECT_EQ(W->OutputBytes(),
              "Macro 1:  #48  H\nMacro 1:  #69  i\nMacro 1:  #0D  \r\nMacro 1:  #0A  \n");
}

TEST_F(SendTest, MacroLineEndsAndEmptyData) {
    // An empty text with a known line end still sends that line end.
    SendBar(W).MacroText[1]->setText("");
    SendBar(W).MacroLineEnd[1]->setEditText("LFCR");
    SendMacro(W, 2);
    EXPECT_EQ(Pty.Receive(2), "\n\r");
    SendBar(W).MacroText[2]->setText("");
    SendBar(W).MacroLineEnd[2]->setEditText("crlf");  // other letter case: no line end
    SendMacro(W, 3);
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");
    // Of the two line feeds in a row, the first is the traced byte and the second ends the trace
    // line. Macro 3 left no trace at all.
    EXPECT_EQ(W->OutputBytes(), "Macro 2:  #0A  \n\nMacro 2:  #0D  \r");
}

TEST_F(SendTest, SendHexSendsTheLowByteOfTheNumber) {
    // A single value is read as a number, decimal unless prefixed by 0x or $, and only its low
    // byte is sent: 300 is 12C hex, so 2C goes out, a comma; -2 gives FE. A leading space is
    // accepted, but a trailing space or an empty text gives 0 without an error. Strings holding a
    // NUL are built with a length, since a plain literal would end at it.
    struct Case {
        const char* text;
        const char* lineEnd;
        std::string bytes;
    } cases[] = {
        {"1", "none", std::string("\x01", 1)},
        {"0x0D", "LF", "\r\n"},
        {"300", "none", ","},
        {"-2", "none", "\xFE"},
        {" 7", "none", "\x07"},
        {"7 ", "none", std::string(1, '\0')},
        {"$41", "none", "A"},
        {"", "none", std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        SendBar(W).MacroText[3]->setText(c.text);
        SendBar(W).MacroLineEnd[3]->setEditText(c.lineEnd);
        SendMacro(W, 4);
        EXPECT_EQ(Pty.Receive(c.bytes.size()), c.bytes) << c.text;
    }
    EXPECT_TRUE(Errors.empty());
}

TEST_F(SendTest, TypedKeysAreSentAndStayInTheView) {
    Type(Qt::Key_A, "a");
    EXPECT_EQ(Pty.Receive(1), "a");
    // Return sends a bare CR, while the view shows it as a line break.
    Type(Qt::Key_Return, "\r");
    EXPECT_EQ(Pty.Receive(1), "\r");
    Type(Qt::Key_Left, "");  // no character: nothing sent
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");
    EXPECT_EQ(W->OutputBytes(), "a\n");
}

TEST_F(SendTest, UnopenablePortGivesOneErrorAndDropsTheKey) {
    W->Port().SetPort(Folder() + "/missing");
    SendBar(W).MacroText[0]->setText("x");
    SendMacro(W, 1);
    // A second attempt with its own error, so two in total: one for the macro and one for the key.
    Type(Qt::Key_B, "b");
    ASSERT_EQ(Errors.size(), 2u);
    // Only the first line of the message is compared; error code 2 is the system's "no such file".
    EXPECT_EQ(Errors[0].substr(0, Errors[0].find('\n')),
              "Unable to open com port " + Folder() +
                  "/missing: No such file or directory (error code: 2)");
    // Neither the macro's trace nor the typed letter may appear, since nothing was sent.
    EXPECT_EQ(W->OutputBytes(), "");
}

TEST_F(SendTest, FileGoesOutInBlocksOf256) {
    // 600 bytes make two blocks of 256 and a short last one of 88, so the end of a file that is no
    // multiple of the block size is covered.
    std::string bytes(600, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string path = MakeFile("six-hundred.bin", bytes);
    W->ChooseFile = [&] { return std::optional<std::string>(path); };
    SendFile(W);
    EXPECT_EQ(Await(Pty, 600), bytes);
    // The device can hold all the bytes before the window has written "Done.", so the view is
    // checked only once the queue is idle.
    ASSERT_TRUE(PumpUntil([&] { return W->SendQueue().Idle(); }));
    EXPECT_EQ(W->OutputBytes(), "File: " + path + "\nDone.");
}

TEST_F(SendTest, FileThatCannotBeReadShowsItsErrorWithoutDone) {
    // Two ways to fail: a path that does not exist, and a directory, which is there but cannot be
    // read as a file.
    for (const std::string& path : {Folder() + "/missing.bin", Folder()}) {
        Views(W).Output->clear();
        Errors.clear();
        W->ChooseFile = [&] { return std::optional<std::string>(path); };
        SendFile(W);
        ASSERT_TRUE(PumpUntil([&] { return !Errors.empty(); })) << path;
        // Leaves time for a second error or a wrong "Done." to turn up before the counts are
        // checked.
        PumpFor(std::chrono::milliseconds(20));
        ASSERT_EQ(Errors.size(), 1u) << path;
        EXPECT_NE(Errors[0].find(path), std::string::npos) << Errors[0];
        EXPECT_EQ(W->OutputBytes(), "File: " + path);
    }
}

TEST_F(SendTest, CancelledFileDialogStillOpensThePort) {
    // An empty optional stands for a dialog closed without a choice. The port must open all the
    // same, and no "File:" line may appear.
    W->ChooseFile = [] { return std::optional<std::string>(); };
    SendFile(W);
    EXPECT_TRUE(W->Port().Connected());
    EXPECT_EQ(W->OutputBytes(), "");
}

// The message about a bad value quotes it whole, a NUL byte in it too.
TEST_F(SendTest, SendHexErrorKeepsTheWholeValue) {
    // The length 8 is needed because the text has a NUL in it, and without a length the conversion
    // would stop there. The second value is the two characters NUL and x.
    SendBar(W).MacroText[3]->setText(QString::fromLatin1("01 \0x 02", 8));
    SendMacro(W, 4);
    ASSERT_EQ(Errors.size(), 1u);
    // The NUL is appended as a single character, since a string literal would be cut at it.
    EXPECT_EQ(Errors[0], std::string("Not a byte: \"") + '\0' +
                             "x\" (value 2 of 3). Several values are hex bytes such as 01 02 FF, "
                             "$0D or 0x7E.");
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");
}

// The output view is where keys go to the device: while it has the focus an
// Alt key it sends (Alt+letter sends the letter) fires none of the window's
// shortcuts; from any other control they work.
TEST_F(SendTest, AltKeysInTheOutputViewAreSentNotShortcuts) {
    // Turns true if some key gets as far as asking for a file, which would mean a shortcut fired.
    bool fileChosen = false;
    W->ChooseFile = [&] {
        fileChosen = true;
        return std::optional<std::string>();
    };
    // The macros are filled so that a shortcut that fires by mistake puts extra bytes on the
    // device, where the checks below would see them.
    SendBar(W).MacroText[0]->setText("macro one");
    SendBar(W).MacroLineEnd[0]->setEditText("CRLF");
    SendBar(W).MacroText[3]->setText("41");
    W->activateWindow();
    // Qt fires shortcuts only in the active window, so without this wait the keys could pass the
    // test for the wrong reason.
    ASSERT_TRUE(PumpUntil([&] { return W->isActiveWindow(); }));
    Connect(W);  // connected, so that Alt+C would disconnect
    ASSERT_TRUE(W->Port().Connected());
    // The state before the keys, compared afterwards: panels toggled or a new window opened would
    // give a shortcut away.
    const bool testerHidden = Tester(W).isHidden();
    const bool autosendHidden = AutosendPanel(W).isHidden();
    const auto windows = QApplication::topLevelWidgets().size();
    Views(W).Output->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return Views(W).Output->hasFocus(); }));
    const std::string keys = "xtn123hcsaf";
    for (char k : keys) {
        // Turns the character into its Qt key code: t is 19 letters after a and becomes Key_A +
        // 19, which is Key_T; 2 becomes Key_0 + 2.
        const auto key =
            static_cast<Qt::Key>(k >= 'a' ? Qt::Key_A + (k - 'a') : Qt::Key_0 + (k - '0'));
        QTest::keyClick(Views(W).Output, key, Qt::AltModifier);
    }
    EXPECT_EQ(Await(Pty, keys.size()), keys);
    PumpFor(300ms);  // a button's shortcut clicks it a moment later
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");
    EXPECT_TRUE(W->isVisible());
    EXPECT_TRUE(W->Port().Connected());
    EXPECT_EQ(Tester(W).isHidden(), testerHidden);
    EXPECT_EQ(AutosendPanel(W).isHidden(), autosendHidden);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
    EXPECT_FALSE(fileChosen);
    EXPECT_FALSE(W->LinkTest().Running());
    EXPECT_TRUE(Errors.empty());

    // From another control the shortcuts fire.
    SendBar(W).MacroText[1]->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return SendBar(W).MacroText[1]->hasFocus(); }));
    // The same kind of key from a line edit must now act: Alt+T toggles the tester panel, and
    // Alt+1 sends macro 1, nine characters plus CR and LF.
    QTest::keyClick(SendBar(W).MacroText[1], Qt::Key_T, Qt::AltModifier);
    EXPECT_TRUE(PumpUntil([&] { return Tester(W).isHidden() != testerHidden; }));
    QTest::keyClick(SendBar(W).MacroText[1], Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(Await(Pty, 11), "macro one\r\n");
}

// A button whose caption changes keeps its key: Alt+C connects and
// disconnects, Alt+S starts and stops the link test, Alt+P pauses and resumes
// the plot; no key's letter lands in the control that has the focus.
TEST_F(SendTest, ShortcutsOutliveTheirButtonsCaptions) {
    W->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return W->isActiveWindow(); }));
    // Qt ignores the shortcuts of hidden widgets, so the link test and plot panels are toggled
    // before their keys are tried.
    ToggleTester(W);
    TogglePlot(W);
    // This line edit keeps the focus throughout and starts out empty. Any letter that slipped past
    // a shortcut would show up in it, which the last lines check.
    QLineEdit* focus = SendBar(W).MacroText[1];
    focus->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return focus->hasFocus(); }));
    const auto press = [&](Qt::Key key) { QTest::keyClick(focus, key, Qt::AltModifier); };

    press(Qt::Key_C);
    ASSERT_TRUE(PumpUntil([&] { return W->Port().Connected(); }));
    // The tooltip changes with the state but goes on naming the same key.
    EXPECT_EQ(PortGroup(W).ConnectButton->toolTip().toStdString(), "Disconnect (Alt+C)");
    press(Qt::Key_S);
    EXPECT_TRUE(PumpUntil([&] { return W->LinkTest().Running(); }));
    press(Qt::Key_S);
    EXPECT_TRUE(PumpUntil([&] { return !W->LinkTest().Running(); }));
    QPushButton* pause = W->PlotPanel().PauseButton;
    press(Qt::Key_P);
    EXPECT_TRUE(PumpUntil([&] { return pause->text() == QStringLiteral("Resume"); }));
    press(Qt::Key_P);
    EXPECT_TRUE(PumpUntil([&] { return pause->text() == QStringLiteral("Pause"); }));
    press(Qt::Key_C);
    EXPECT_TRUE(PumpUntil([&] { return !W->Port().Connected(); }));
    EXPECT_EQ(PortGroup(W).ConnectButton->toolTip().toStdString(), "Connect (Alt+C)");
    // Connecting once more shows that Alt+C still works after the caption has changed there and
    // back.
    press(Qt::Key_C);
    EXPECT_TRUE(PumpUntil([&] { return W->Port().Connected(); }));
    EXPECT_EQ(focus->text().toStdString(), "");
    EXPECT_TRUE(Errors.empty());
}

// A macro's line end may be a check of its text; Send Hex's last value may
// name a check; both are stored as the texts shown.
TEST_F(SendTest, MacroChecksSendTheRightBytes) {
    Connect(W);
    SendBar(W).MacroText[0]->setText(QStringLiteral("123456789"));
    SendBar(W).MacroLineEnd[0]->setCurrentIndex(
        SendBar(W).MacroLineEnd[0]->findText(QStringLiteral("+ CRC16 Modbus")));
    SendMacro(W, 1);
    // The Modbus CRC of "123456789" is 4B37 hex and goes out low byte first, as 37 4B, after the
    // nine characters.
    EXPECT_EQ(Await(Pty, 11), "123456789\x37\x4B");
    SendBar(W).MacroText[3]->setText(QStringLiteral("01 03 00 00 00 01"));
    SendBar(W).MacroLineEnd[3]->setCurrentIndex(
        SendBar(W).MacroLineEnd[3]->findText(QStringLiteral("+ CRC16 Modbus")));
    SendMacro(W, 4);
    // Built with its length because the data has zero bytes. The check is taken over the six
    // parsed bytes, not over the text typed.
    EXPECT_EQ(Await(Pty, 8), std::string("\x01\x03\x00\x00\x00\x01\x84\x0A", 8));
    SendBar(W).MacroText[3]->setText(QStringLiteral("01 03 00 00 00 01 crc16modbus"));
    // The line end goes back to none, or a second check would follow the one named in the text.
    SendBar(W).MacroLineEnd[3]->setCurrentIndex(0);  // none
    SendMacro(W, 4);
    EXPECT_EQ(Await(Pty, 8), std::string("\x01\x03\x00\x00\x00\x01\x84\x0A", 8));
    // A check name is accepted only as the last value. In the middle it rejects the whole line, so
    // not even the valid 01 is sent.
    SendBar(W).MacroText[3]->setText(QStringLiteral("01 crc8 02"));
    SendMacro(W, 4);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("crc8"), std::string::npos) << Errors[0];
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");  // nothing sent
    // The list holds 13 entries; adding or removing one means changing this number.
    EXPECT_EQ(SendBar(W).MacroLineEnd[0]->count(), 5 + 8);

    W->close();
    // The line end is stored as its caption, so rewording a caption would leave settings files
    // written earlier without a match.
    EXPECT_NE(ReadIni().find("Makro1End=+ CRC16 Modbus\n"), std::string::npos) << ReadIni();
    TKavlin* next = MakeWindow();
    EXPECT_EQ(SendBar(next).MacroLineEnd[0]->currentText(), "+ CRC16 Modbus");
    // Asks the new window for the bytes directly; text and check both come back from the file,
    // with no port involved.
    EXPECT_EQ(SendBar(next).MacroBytes(0), "123456789\x37\x4B");
}
