// The window as a desktop program: leaving when the settings cannot be saved,
// fonts, line-end boxes that keep what was typed.
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <set>

#include "WindowFixture.h"
#include "app/DropDownComboBox.h"
#include "app/ErrorBox.h"

namespace {

// Answers the next message boxes, in order, by clicking the button with the
// given caption (a box beyond the answers given is cancelled, so a test never
// hangs); records each box's text. BeforeAnswer runs just before an answer.
class TBoxDriver {
  public:
    // A box opened by close() blocks the test's own code, so the answers come from a timer, which
    // keeps firing in the box's event loop. The driver must therefore exist before the call that
    // opens the box.
    explicit TBoxDriver(std::vector<QString> answers) : FAnswers(std::move(answers)) {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }
    // Texts and Buttons grow together: index n in both belongs to the n-th box answered, counted
    // from 0.
    std::vector<QString> Texts;
    std::vector<QStringList> Buttons;
    // Receives the index of the box about to be answered, while that box is still open.
    std::function<void(std::size_t)> BeforeAnswer;

  private:
    // Answers at most one visible message box per tick.
    void Poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // A box that was already answered can still be among the top-level widgets while
            // hidden; it must not use up another answer.
            if (!box || !box->isVisible()) continue;
            const QString answer =
                FNext < FAnswers.size() ? FAnswers[FNext] : QStringLiteral("Cancel");
            if (BeforeAnswer) BeforeAnswer(FNext);
            Texts.push_back(box->text());
            QStringList captions;
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                captions << b->text();
                if (b->text() == answer) chosen = b;
            }
            Buttons.push_back(captions);
            // The box is recorded and the count moved on before the click, because the click ends
            // the box and lets the waiting code continue.
            ++FNext;
            if (chosen) {
                chosen->click();
            } else {
                // No button has the wanted caption; rejecting still ends the box, so close() can
                // return.
                box->reject();
            }
            // Leaves the loop at once, since the click may have destroyed widgets that the list
            // still points to.
            return;
        }
    }
    std::vector<QString> FAnswers;
    // Index of the next answer; it runs past the end of FAnswers when more boxes appear than were
    // planned.
    std::size_t FNext = 0;
    QTimer FTimer;
};

}  // namespace

TEST_F(WindowTest, CloseThatCannotSaveOffersRetryLeaveAndCancel) {
    SetErrorSink({});  // the real box, driven below
    TKavlin* w = MakeWindow(false);
    // Opening a directory for writing fails whatever the user's rights, which gives the fixed
    // reason "Is a directory" in the message.
    ASSERT_EQ(mkdir(IniPath().c_str(), 0755), 0);  // a folder where the file should be

    {
        // Each driver lives in its own block, so its timer is gone before the next driver starts
        // and cannot answer that one's boxes.
        TBoxDriver driver({"Cancel"});
        w->close();
        ASSERT_EQ(driver.Texts.size(), 1u);
        EXPECT_EQ(driver.Texts[0], QStringLiteral("Failed to store settings.\n\nFile: ") +
                                       QString::fromLocal8Bit(IniPath()) +
                                       QStringLiteral("\nReason: Is a directory"));
        EXPECT_EQ(driver.Buttons[0].size(), 3);
        EXPECT_TRUE(driver.Buttons[0].contains("Retry"));
        EXPECT_TRUE(driver.Buttons[0].contains("Close without saving"));
        EXPECT_TRUE(driver.Buttons[0].contains("Cancel"));
        EXPECT_TRUE(w->isVisible());  // Cancel: the window stays, its port closed
        EXPECT_FALSE(w->Port().Connected());
    }
    {
        // Retry while the cause remains asks again; after it is gone, Retry saves and closes.
        TBoxDriver driver({"Retry", "Retry"});
        // At n = 0 the folder is still there, so the first Retry fails and a second box opens. At
        // n = 1 the folder is removed just before the click, and that Retry can save.
        driver.BeforeAnswer = [&](std::size_t n) {
            EXPECT_TRUE(w->isVisible());
            if (n == 1)
                std::filesystem::remove(IniPath());  // the cause goes before the second Retry
        };
        w->close();
        ASSERT_TRUE(PumpUntil([&] { return !w->isVisible(); }));
        EXPECT_EQ(driver.Texts.size(), 2u);
        EXPECT_NE(ReadIni().find("[ComPort]"), std::string::npos);
    }
}

TEST_F(WindowTest, CloseWithoutSavingLeavesAndWritesNothing) {
    SetErrorSink({});
    TKavlin* w = MakeWindow(false);
    ASSERT_EQ(mkdir(IniPath().c_str(), 0755), 0);
    TBoxDriver driver({"Close without saving"});
    w->close();
    // A second box would have been cancelled by the driver and counted here.
    EXPECT_EQ(driver.Texts.size(), 1u);
    EXPECT_FALSE(w->isVisible());
    // The folder still has no entries, so nothing was written into it either.
    EXPECT_TRUE(std::filesystem::is_empty(IniPath()));
}

TEST_F(WindowTest, OnlyCaptionsPortLabelsPlusSignsAndExitAreBold13) {
    TKavlin* w = MakeWindow();
    // The sets hold object names; a named control found in neither must be regular at 11 pixels.
    const std::set<QString> bold13 = {"Label5",  "Label6",  "Label7",  "Label1",  "Label2",
                                      "Label3",  "Label4",  "Label25", "Label26", "Label27",
                                      "Label30", "Label33", "Label39", "Label37", "Button5"};
    const std::set<QString> regular13 = {"Label9", "Label10", "Label16", "Label18", "Label11"};
    int checked = 0;
    for (QWidget* c : w->findChildren<QWidget*>()) {
        const QString name = c->objectName();
        const QFont f = c->font();
        // Group boxes are checked by type, not by name: their font is the caption's.
        if (qobject_cast<QGroupBox*>(c)) {
            EXPECT_TRUE(f.bold() && f.pixelSize() == 13) << name.toStdString();
            continue;
        }
        if (!qobject_cast<QLabel*>(c) && !qobject_cast<QAbstractButton*>(c) &&
            !qobject_cast<QComboBox*>(c) && !qobject_cast<QLineEdit*>(c)) {
            continue;
        }
        // An editable combo box contains a line edit of its own, which would otherwise be checked
        // as a separate control.
        if (name.isEmpty() || c->parent()->inherits("QComboBox")) continue;  // inner parts
        ++checked;
        if (bold13.count(name)) {
            // pixelSize() is -1 for a font set in points, so such a font fails here as well.
            EXPECT_TRUE(f.bold() && f.pixelSize() == 13) << name.toStdString();
        } else if (regular13.count(name)) {
            EXPECT_TRUE(!f.bold() && f.pixelSize() == 13) << name.toStdString();
        } else {
            EXPECT_TRUE(!f.bold() && f.pixelSize() == 11)
                << name.toStdString() << " bold " << f.bold() << " px " << f.pixelSize();
        }
    }
    // Keeps the test from passing on an almost empty loop, for example if the controls lost their
    // object names.
    EXPECT_GT(checked, 60);
}

TEST_F(WindowTest, LineEndBoxesKeepExactlyWhatWasTyped) {
    TKavlin* w = MakeWindow();
    for (QComboBox* box : std::initializer_list<QComboBox*>{
             VirtualComGroup(w).PeerBox, SendBar(w).MacroLineEnd[0], SendBar(w).MacroLineEnd[1],
             SendBar(w).MacroLineEnd[2], SendBar(w).MacroLineEnd[3],
             AutosendPanel(w).FileLineEndBox, AutosendPanel(w).QuestionLineEndBox,
             AutosendPanel(w).AnswerLineEndBox, AutosendPanel(w).RetryLineEndBox}) {
        SCOPED_TRACE(box->objectName().toStdString());
        // Each text differs from a usual entry only in case or is just the start of one. The
        // completer of an editable QComboBox ignores case by default and could turn "crlf" into
        // "CRLF" or extend "c".
        for (const char* typed : {"crlf", "Cr", "lfCR", "c"}) {
            box->lineEdit()->clear();
            // Typed key by key, because setText would bypass the completer.
            QTest::keyClicks(box->lineEdit(), QString::fromLatin1(typed));
            // Return ends the edit, the moment at which a combo box may match the text to one of
            // its items.
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
            EXPECT_EQ(box->currentText(), QString::fromLatin1(typed));
        }
    }
}
