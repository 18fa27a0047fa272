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
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

class SendTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        W = MakeWindow();
        W->Port().SetPort(Pty.SlavePath());
    }
    void Type(int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(W->Memo2, &press);
    }
    std::string MakeFile(const std::string& name, const std::string& bytes) {
        const std::string path = Folder() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    TPty Pty;
    TKavlin* W = nullptr;
};

}  // namespace

TEST_F(SendTest, MacroOpensThePortWritesOnceAndTracesEveryByte) {
    W->Edit1->setText("Hi");
    W->ComboBox2->setEditText("CRLF");
    W->Button2->click();
    EXPECT_TRUE(W->Port().Connected());
    EXPECT_EQ(PortGroup(W).ConnectedLamp->Color(), TLamp::Lime());
    EXPECT_EQ(W->Port().WriteCallCount(), 1u);
    EXPECT_EQ(Pty.Receive(4), "Hi\r\n");
    EXPECT_EQ(W->OutputBytes(),
              "Macro 1:  #48  H\nMacro 1:  #69  i\nMacro 1:  #0D  \r\nMacro 1:  #0A  \n");
}

TEST_F(SendTest, MacroLineEndsAndEmptyData) {
    W->Edit2->setText("");
    W->ComboBox3->setEditText("LFCR");
    W->Button3->click();
    EXPECT_EQ(Pty.Receive(2), "\n\r");
    W->Edit3->setText("");
    W->ComboBox4->setEditText("crlf");  // other letter case: no line end
    W->Button4->click();
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");
    EXPECT_EQ(W->OutputBytes(), "Macro 2:  #0A  \n\nMacro 2:  #0D  \r");
}

TEST_F(SendTest, SendHexSendsTheLowByteOfTheNumber) {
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
        W->Edit4->setText(c.text);
        W->ComboBox5->setEditText(c.lineEnd);
        W->Button12->click();
        EXPECT_EQ(Pty.Receive(c.bytes.size()), c.bytes) << c.text;
    }
    EXPECT_TRUE(Errors.empty());
}

TEST_F(SendTest, TypedKeysAreSentAndStayInTheView) {
    Type(Qt::Key_A, "a");
    EXPECT_EQ(Pty.Receive(1), "a");
    Type(Qt::Key_Return, "\r");
    EXPECT_EQ(Pty.Receive(1), "\r");
    Type(Qt::Key_Left, "");  // no character: nothing sent
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");
    EXPECT_EQ(W->OutputBytes(), "a\n");
}

TEST_F(SendTest, UnopenablePortGivesOneErrorAndDropsTheKey) {
    W->Port().SetPort(Folder() + "/missing");
    W->Edit1->setText("x");
    W->Button2->click();
    Type(Qt::Key_B, "b");
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors[0].substr(0, Errors[0].find('\n')),
              "Unable to open com port " + Folder() +
                  "/missing: No such file or directory (error code: 2)");
    EXPECT_EQ(W->OutputBytes(), "");
}

TEST_F(SendTest, FileGoesOutInBlocksOf256) {
    std::string bytes(600, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string path = MakeFile("six-hundred.bin", bytes);
    W->ChooseFile = [&] { return std::optional<std::string>(path); };
    W->Button11->click();
    EXPECT_EQ(Await(Pty, 600), bytes);
    ASSERT_TRUE(PumpUntil([&] { return W->SendQueue().Idle(); }));
    EXPECT_EQ(W->OutputBytes(), "File: " + path + "\nDone.");
}

TEST_F(SendTest, FileThatCannotBeReadShowsItsErrorWithoutDone) {
    for (const std::string& path : {Folder() + "/missing.bin", Folder()}) {
        W->Memo2->clear();
        Errors.clear();
        W->ChooseFile = [&] { return std::optional<std::string>(path); };
        W->Button11->click();
        ASSERT_TRUE(PumpUntil([&] { return !Errors.empty(); })) << path;
        PumpFor(std::chrono::milliseconds(20));
        ASSERT_EQ(Errors.size(), 1u) << path;
        EXPECT_NE(Errors[0].find(path), std::string::npos) << Errors[0];
        EXPECT_EQ(W->OutputBytes(), "File: " + path);
    }
}

TEST_F(SendTest, CancelledFileDialogStillOpensThePort) {
    W->ChooseFile = [] { return std::optional<std::string>(); };
    W->Button11->click();
    EXPECT_TRUE(W->Port().Connected());
    EXPECT_EQ(W->OutputBytes(), "");
}

// The message about a bad value quotes it whole, a NUL byte in it too.
TEST_F(SendTest, SendHexErrorKeepsTheWholeValue) {
    W->Edit4->setText(QString::fromLatin1("01 \0x 02", 8));
    W->Button12->click();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], std::string("Not a byte: \"") + '\0' +
                             "x\" (value 2 of 3). Several values are hex bytes such as 01 02 FF, "
                             "$0D or 0x7E.");
    EXPECT_EQ(Pty.ReceiveAvailable(100ms), "");
}

// The output view is where keys go to the device: while it has the focus an
// Alt key it sends (Alt+letter sends the letter) fires none of the window's
// shortcuts; from any other control they work.
TEST_F(SendTest, AltKeysInTheOutputViewAreSentNotShortcuts) {
    bool fileChosen = false;
    W->ChooseFile = [&] {
        fileChosen = true;
        return std::optional<std::string>();
    };
    W->Edit1->setText("macro one");
    W->ComboBox2->setEditText("CRLF");
    W->Edit4->setText("41");
    W->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return W->isActiveWindow(); }));
    Connect(W);  // connected, so that Alt+C would disconnect
    ASSERT_TRUE(W->Port().Connected());
    const bool testerHidden = Tester(W).isHidden();
    const bool autosendHidden = AutosendPanel(W).isHidden();
    const auto windows = QApplication::topLevelWidgets().size();
    W->Memo2->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return W->Memo2->hasFocus(); }));
    const std::string keys = "xtn123hcsaf";
    for (char k : keys) {
        const auto key =
            static_cast<Qt::Key>(k >= 'a' ? Qt::Key_A + (k - 'a') : Qt::Key_0 + (k - '0'));
        QTest::keyClick(W->Memo2, key, Qt::AltModifier);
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
    W->Edit2->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return W->Edit2->hasFocus(); }));
    QTest::keyClick(W->Edit2, Qt::Key_T, Qt::AltModifier);
    EXPECT_TRUE(PumpUntil([&] { return Tester(W).isHidden() != testerHidden; }));
    QTest::keyClick(W->Edit2, Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(Await(Pty, 11), "macro one\r\n");
}
