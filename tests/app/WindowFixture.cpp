/*
 * Gives each window test a temporary folder, a list that collects error texts, and loops that run
 * Qt's event queue while the test waits. SetUp points process-wide settings at that folder before
 * a window exists, and TearDown deletes the windows before it resets those settings and removes
 * the folder. The free functions drive a window through its own controls or panel methods, so a
 * test usually acts first and then pumps events until the effect shows.
 */
#include "WindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ErrorBox.h"
#include "bridge/VirtualCom.h"
#include "settings/ProgramPath.h"
#include "support/Pty.h"

void WindowTest::SetUp() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kavlin-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FFolder = pattern;
    SetProgramFilePath(FFolder + "/kavlin");
    SetVirtualComFolder(FFolder);  // no library here unless a test puts one
    SetErrorSink([this](const std::string& text) { Errors.push_back(text); });
}

void WindowTest::TearDown() {
    // Windows made here go first; those made by "Create new instance" go
    // with the main window.
    std::vector<TKavlin*> mains;
    for (TKavlin* w : FWindows) {
        if (w->IsMainWindow()) {
            mains.push_back(w);
        } else {
            delete w;
        }
    }
    for (TKavlin* w : mains) delete w;
    FWindows.clear();
    // Events still queued run here, while the error sink and the folder are still in place.
    PumpFor(std::chrono::milliseconds(10));
    // The sink captures this, so it must be gone before the fixture object is destroyed.
    SetErrorSink({});
    TKavlin::SetSystemRoot("/");
    SetProgramFilePath("");
    SetVirtualComFolder("");
    std::error_code ec;
    // A test may have taken away access to the folder; without owner rights its entries could not
    // be removed. The error_code overloads keep a failure here from throwing.
    std::filesystem::permissions(FFolder, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(FFolder, ec);
}

TKavlin* WindowTest::MakeWindow(bool mainWindow, const std::function<void(TKavlin*)>& beforeShow) {
    TKavlin* w = TKavlin::Create(mainWindow);
    // Listed before beforeShow runs, so TearDown deletes the window even if that callback throws.
    FWindows.push_back(w);
    if (beforeShow) beforeShow(w);
    w->show();
    return w;
}

void WindowTest::WriteIni(const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is in the file when
    // the call returns.
    std::ofstream(IniPath(), std::ios::binary) << text;
}

std::string WindowTest::ReadIni() const {
    std::ifstream in(IniPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WindowTest::PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the sleep keeps the loop from
        // spinning.
        QThread::msleep(1);
    }
    return true;
}

void WindowTest::PumpFor(std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

std::string WindowTest::Await(TPty& pty, std::size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string out;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Asks only for what is missing: with n = 4 and 3 bytes held, it asks for 1. The short
        // wait lets window events run between reads.
        out += pty.Receive(n - out.size(), std::chrono::milliseconds(2));
    }
    return out;
}

void Connect(TKavlin* w) {
    PortGroup(w).ConnectButton->click();
}

void TypeKeys(TKavlin* w, const std::string& text) {
    for (char c : text) {
        // The text carries the character, not the key code. Each byte becomes one Latin-1
        // character, so a two-byte UTF-8 letter would arrive as two key presses.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                        QString(QChar::fromLatin1(c)));
        QCoreApplication::sendEvent(Views(w).Output, &press);
    }
}

void SendMacro(TKavlin* w, int n) {
    // n counts from 1, so macro 1 is index 0 and n = 4 is index 3; n must not be below 1.
    SendBar(w).MacroButton[n - 1]->click();
}

void SendFile(TKavlin* w) {
    SendBar(w).SendFileButton->click();
}

void SendBreak(TKavlin* w) {
    SendBar(w).BreakButton->click();
}

void CancelSend(TKavlin* w) {
    SendBar(w).CancelButton->click();
}

void ToggleLog(TKavlin* w) {
    Timeline(w).LogButton->click();
}

void ClearInput(TKavlin* w) {
    Timeline(w).ClearButton->click();
}

void ToggleTester(TKavlin* w) {
    // findChild matches the object name exactly and gives null when none fits, so renaming the
    // control means changing this string too.
    Control<QPushButton>(w, "Button10")->click();
}

void StartStopLinkTest(TKavlin* w) {
    Tester(w).StartButton->click();
}

void LinkTick(TKavlin* w) {
    Tester(w).Tick();
}

void SetTestRate(TKavlin* w, int position) {
    // QSlider clamps the position to its range and signals only when the value changes.
    Tester(w).RateSlider->setValue(position);
}

void SetEcho(TKavlin* w, bool on) {
    Tester(w).EchoBox->setChecked(on);
}

void ToggleAutosend(TKavlin* w) {
    Control<QPushButton>(w, "Button13")->click();
}

void TogglePlot(TKavlin* w) {
    Control<QPushButton>(w, "PlotButton")->click();
}

void ToggleTap(TKavlin* w) {
    Control<QPushButton>(w, "TapButton")->click();
}

void ToggleFrames(TKavlin* w) {
    Control<QPushButton>(w, "FramesButton")->click();
}

void LoadScript(TKavlin* w) {
    AutosendPanel(w).LoadButton->click();
}

void StartStopScript(TKavlin* w) {
    AutosendPanel(w).StartButton->click();
}

void LinkVirtualCom(TKavlin* w) {
    VirtualComGroup(w).LinkButton->click();
}

void WatchVirtualCom(TKavlin* w) {
    VirtualComGroup(w).Watch();
}

void OpenPeerList(TKavlin* w) {
    VirtualComGroup(w).FillPeers();
}
