// A fixture for window tests: a private folder standing in for the program's
// own folder (so the settings file and the bridge library are the test's),
// error boxes collected instead of shown, and helpers to pump the event loop.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/AutosendPanel.h"
#include "app/FindBar.h"
#include "app/Kavlin.h"
#include "app/PortGroup.h"
#include "app/SendBar.h"
#include "app/TesterPanel.h"
#include "app/TimelineBar.h"
#include "app/Views.h"
#include "app/VirtualComGroup.h"
#include "terminal/InputView.h"
#include "terminal/OutputView.h"

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Makes and shows a window (the first made in a test is the main window).
    // beforeShow runs between making and showing (e.g. a command-line choice).
    TKavlin* MakeWindow(bool mainWindow = true,
                        const std::function<void(TKavlin*)>& beforeShow = {});
    // Writes the settings file the next window reads.
    void WriteIni(const std::string& text);
    std::string ReadIni() const;
    std::string IniPath() const { return FFolder + "/kavlin.ini"; }
    const std::string& Folder() const { return FFolder; }

    // Processes events until pred holds or the time-out passed; returns pred().
    static bool PumpUntil(const std::function<bool()>& pred,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads n bytes from the device side while the window goes on handling
    // its events (timers, received bytes); stops early at the time-out.
    static std::string Await(class TPty& pty, std::size_t n,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Processes events for the given time.
    static void PumpFor(std::chrono::milliseconds time);

    std::vector<std::string> Errors;

  private:
    std::string FFolder;
    std::vector<TKavlin*> FWindows;
};

// Finds a child control by object name.
template <class T>
T* Control(TKavlin* w, const char* name) {
    return w->findChild<T*>(QString::fromLatin1(name));
}

// ---- Actions on a window, as a person takes them, and its panels.

// The COM Port group.
inline TPortGroup& PortGroup(TKavlin* w) {
    return w->PortGroup();
}
void Connect(TKavlin* w);  // "Connect" / "Disconnect"

// The receive and output views.
inline TViews& Views(TKavlin* w) {
    return w->Views();
}
// Types text into the output view key by key, as the user does (each
// character one key press that delivers it).
void TypeKeys(TKavlin* w, const std::string& text);

// The send bar.
inline TSendBar& SendBar(TKavlin* w) {
    return w->Sends();
}
void SendMacro(TKavlin* w, int n);  // "Send" of macro n (1..3), 4 "Send Hex"
void SendFile(TKavlin* w);          // "Send File" (the window's ChooseFile answers)
void SendBreak(TKavlin* w);         // "Break"
void CancelSend(TKavlin* w);        // "Cancel" of the progress row

// The timeline bar and the find bar.
inline TTimelineBar& Timeline(TKavlin* w) {
    return w->Timeline();
}
inline TFindBar& FindBar(TKavlin* w) {
    return w->FindBar();
}
void ToggleLog(TKavlin* w);   // "Log..." / "Stop log" (the window's ChooseLogFile answers)
void ClearInput(TKavlin* w);  // "Clear"

// The Tester panel.
inline TTesterPanel& Tester(TKavlin* w) {
    return w->Tester();
}
void ToggleTester(TKavlin* w);               // "Tester": shows or hides the panel
void StartStopLinkTest(TKavlin* w);          // "Start" / "Stop" of the link test
void LinkTick(TKavlin* w);                   // one statistics tick (tests that drive them)
void SetTestRate(TKavlin* w, int position);  // the interval slider
void SetEcho(TKavlin* w, bool on);           // "Echo"

// The Autosend panel.
inline TAutosendPanel& AutosendPanel(TKavlin* w) {
    return w->AutosendPanel();
}
void ToggleAutosend(TKavlin* w);   // "Autosend": shows or hides the panel
void LoadScript(TKavlin* w);       // "Load file" (the window's ChooseFile answers)
void StartStopScript(TKavlin* w);  // "Start" / "Stop" of the script

// The Plot panel.
void TogglePlot(TKavlin* w);  // "Plot": shows or hides the panel

// The Tap panel.
void ToggleTap(TKavlin* w);  // "Tap": shows or hides the panel
// The Frames panel.
void ToggleFrames(TKavlin* w);  // "Frames": shows or hides the panel

// The Virtual COM group.
inline TVirtualComGroup& VirtualComGroup(TKavlin* w) {
    return w->VirtualComGroup();
}
void LinkVirtualCom(TKavlin* w);   // "Connect" / "Disconnect" of the virtual port
void WatchVirtualCom(TKavlin* w);  // one tick of the watch for a gone peer
void OpenPeerList(TKavlin* w);     // the peer box's list is read again, as when it opens
