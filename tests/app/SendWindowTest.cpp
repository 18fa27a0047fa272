// Sending by hand through a pseudo-terminal: macros, "Send Hex", typed keys,
// files, and what the output view lists.
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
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
    EXPECT_EQ(W->Shape1->Color(), TLamp::Lime());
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
