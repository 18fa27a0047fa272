// The settings file as the windows use it: first start, a round trip through
// a close and a new window, a file that cannot be written, two windows.
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "WindowFixture.h"

// No settings file is written beforehand, so the values checked first are the built-in defaults.
// Closing the window then has to create the file with every section, even for settings nobody
// touched.
TEST_F(WindowTest, FirstStartWithoutAFileTakesTheDefaults) {
    TKavlin* w = MakeWindow();
    EXPECT_EQ(SendBar(w).MacroText[3]->text(), "");
    EXPECT_EQ(SendBar(w).MacroLineEnd[0]->currentText(), "none");
    EXPECT_EQ(AutosendPanel(w).FileLineEndBox->currentText(), "CRLF");
    EXPECT_EQ(AutosendPanel(w).RetryLineEndBox->currentText(), "CRLF");
    EXPECT_EQ(Tester(w).RateSlider->value(), 20);
    EXPECT_TRUE(AutosendPanel(w).IntervalMode->isChecked());
    EXPECT_EQ(AutosendPanel(w).IntervalEdit->text(), "1");
    EXPECT_EQ(AutosendPanel(w).TestIntervalEdit->text(), "100");
    EXPECT_EQ(AutosendPanel(w).RetryCountEdit->text(), "20");
    EXPECT_EQ(w->Port().Settings().BaudRate, "38400");
    EXPECT_EQ(w->Port().Settings().StopBits, "2");
    w->close();
    const std::string ini = ReadIni();
    // Makro4Text= is expected although the macro is empty: empty values are written too. The rate
    // slider's 20 comes back as Interval=20.
    for (const char* key : {"[ComPort]", "Port=COM1", "BaudRate=38400", "[Makro]", "Makro4Text=",
                            "[Test]", "Interval=20", "[Terminal]", "[Autosend]", "RetryCount=20"}) {
        EXPECT_NE(ini.find(key), std::string::npos) << key << "\n" << ini;
    }
}

// Two windows are open at once. The second one stores its settings by closing, and a third reads
// them while the first is still open.
TEST_F(WindowTest, ClosedWindowsSettingsReachTheNextWindow) {
    TKavlin* first = MakeWindow();
    TKavlin* slave = MakeWindow(false);
    // The accented letter shows that text beyond ASCII comes through the file unchanged.
    SendBar(slave).MacroText[0]->setText(QString::fromLatin1("AT\xE9"));
    SendBar(slave).MacroLineEnd[0]->setEditText("CR");
    SendBar(slave).HexViewBox->setChecked(true);
    AutosendPanel(slave).AutotimingMode->setChecked(true);
    SetTestRate(slave, 7);
    PortGroup(slave).BaudRateBox->setCurrentIndex(PortGroup(slave).BaudRateBox->findText("115200"));
    OpenPeerList(slave);
    // The change handler is called directly, with the index just set in the box.
    slave->ComComboBox1Change(2, PortGroup(slave).BaudRateBox->currentIndex());
    slave->close();
    EXPECT_FALSE(slave->isVisible());

    TKavlin* next = MakeWindow(false);
    EXPECT_EQ(SendBar(next).MacroText[0]->text(), QString::fromLatin1("AT\xE9"));
    EXPECT_EQ(SendBar(next).MacroLineEnd[0]->currentText(), "CR");
    EXPECT_TRUE(SendBar(next).HexViewBox->isChecked());
    EXPECT_TRUE(AutosendPanel(next).AutotimingMode->isChecked());
    // The modes exclude one another, so choosing autotiming must also have cleared the default
    // interval mode.
    EXPECT_FALSE(AutosendPanel(next).IntervalMode->isChecked());
    EXPECT_EQ(Tester(next).RateSlider->value(), 7);
    EXPECT_EQ(PortGroup(next).BaudRateBox->currentText(), "115200");

    // The main window writes last: the file holds its settings.
    SendBar(first).MacroText[0]->setText("main");
    first->close();
    EXPECT_NE(ReadIni().find("Makro1Text=main"), std::string::npos);
}

TEST_F(WindowTest, ReadOnlyFileKeepsTheWindowOpenUntilWritable) {
    // Opened and closed only so that a settings file exists to be made read-only.
    TKavlin* w = MakeWindow(false);
    w->close();
    ASSERT_EQ(chmod(IniPath().c_str(), 0444), 0);
    const std::string before = ReadIni();
    TKavlin* again = MakeWindow(false);
    SendBar(again).MacroText[0]->setText("changed");
    // The close is refused: one error is shown and the window stays, so the changed macro is not
    // lost. The port is closed all the same, and the file keeps its old contents.
    again->close();
    ASSERT_EQ(Errors.size(), 1u);
    // The message, then the file and the reason (the box also offers a way out).
    EXPECT_EQ(Errors[0], "Failed to store settings.\n\nFile: " + IniPath() +
                             "\nReason: the file is read-only");
    EXPECT_TRUE(again->isVisible());
    EXPECT_FALSE(again->Port().Connected());
    EXPECT_EQ(ReadIni(), before);

    ASSERT_EQ(chmod(IniPath().c_str(), 0644), 0);
    // The second close tries to save again and now succeeds, with the edit made before the first
    // attempt.
    again->close();
    EXPECT_FALSE(again->isVisible());
    EXPECT_NE(ReadIni().find("Makro1Text=changed"), std::string::npos);
}

TEST_F(WindowTest, SettingsFileNamesThePortAndTheSelectorsFollow) {
    // Values a user might type by hand: names in lower case, zeros and an echo setting of 2. The
    // lower-case names must still find their entries, "Custom" and "Software".
    WriteIni(
        "[ComPort]\nPort=/dev/kavlin-nowhere\nBaudRate=custom\nFlowControl=software\n"
        "[Test]\nInterval=0\nEcho=2\n[Autosend]\nInterval=0\nAutotiming=0\nWait=0\n");
    TKavlin* w = MakeWindow();
    EXPECT_EQ(w->Port().Settings().Port, "/dev/kavlin-nowhere");
    // The box has no selection, but the port settings keep the name from the file.
    EXPECT_EQ(PortGroup(w).PortBox->currentIndex(), -1);  // not a port this system lists
    EXPECT_EQ(PortGroup(w).BaudRateBox->currentText(), "Custom");
    EXPECT_EQ(PortGroup(w).FlowControlBox->currentText(), "Software");
    // An interval of 0 is raised to 1 on the slider, and an echo of 2 counts as switched on.
    EXPECT_EQ(Tester(w).RateSlider->value(), 1);
    EXPECT_TRUE(Tester(w).EchoBox->isChecked());
    // With all three at 0 no mode is selected; the default interval mode is not brought back, and
    // its field shows the stored 0 rather than 1.
    EXPECT_FALSE(AutosendPanel(w).IntervalMode->isChecked());
    EXPECT_FALSE(AutosendPanel(w).AutotimingMode->isChecked());
    EXPECT_FALSE(AutosendPanel(w).WaitMode->isChecked());
    EXPECT_EQ(AutosendPanel(w).IntervalEdit->text(), "0");
}
