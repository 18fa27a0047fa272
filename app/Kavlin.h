// TKavlin, the tester window: one serial port and everything that works on
// it. The window is glue: it holds its port session and its panels (the COM
// Port, Virtual COM and Features groups, the receive and output views, the
// send bar, the timeline and find bars, the Tester, Autosend and Plot panels), each
// a class owning its controls and timers; it lays them out, wires them to the
// session and to each other through their callbacks, calls the models
// (receive view, link test, autosend engine, settings, bridge) and keeps the
// resize rule and the settings binding table. Its code is split by concern
// over the Kavlin*.cpp files.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/WidgetText.h"
#include "autosend/Autosend.h"
#include "bridge/VirtualCom.h"
#include "linktest/LinkSession.h"
#include "serial/ComPort.h"
#include "serial/PortList.h"
#include "serial/PortWatcher.h"
#include "serial/Reconnect.h"
#include "session/PortSession.h"
#include "terminal/LogCapture.h"
#include "terminal/RxView.h"
#include "terminal/Search.h"
#include "terminal/SendQueue.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QButtonGroup;
class QSlider;
class QSplitter;
class TInputView;
class TLamp;
class TTimer;
class TScriptListModel;
class TDropDownComboBox;
class QProgressBar;
class QSocketNotifier;
class QTimer;
class QToolButton;
class QVBoxLayout;
class TFileReader;
class TOutputView;
class TTesterPanel;
class TAutosendPanel;
class TPlotPanel;
class TVirtualComGroup;
class TFeaturesGroup;
class TPortGroup;
class TSendBar;
class TTimelineBar;
class TFindBar;
class TViews;
class TTransferPanel;
class TViewMenu;
class TTapPanel;
class TFramesPanel;
struct TFrameRecord;
struct TReplyRecord;

class TKavlin : public QWidget {
  public:
    // Makes a tester window; the first one made is the main window.
    // Throws EComPort("Registry error") when the system's port list cannot be read.
    static TKavlin* Create(bool mainWindow);
    ~TKavlin() override;

    bool IsMainWindow() const { return FMainWindow; }
    // The number that names this window to the bridge library.
    std::uint32_t WindowId() const { return FWindowId; }

    // Settings file (read at first show, written at close).
    void LoadConfig();
    void SaveConfig();

    // The file chooser behind "Send File" and "Load file"; returns the chosen
    // path as bytes or nothing when cancelled. Tests replace it.
    std::function<std::optional<std::string>()> ChooseFile;

    // What the program appended to and the user typed into the output view,
    // as bytes (control pictures read back as the bytes they stand for).
    std::string OutputBytes() const;

    // The panels.
    TPortGroup& PortGroup() const { return *FPortGroup; }
    TSendBar& Sends() const { return *FSendBar; }
    TTimelineBar& Timeline() const { return *FTimeline; }
    TFindBar& FindBar() const { return *FFindBar; }
    TViews& Views() const { return *FViews; }
    TTesterPanel& Tester() const { return *FTester; }
    TAutosendPanel& AutosendPanel() const { return *FAutosendPanel; }
    TPlotPanel& PlotPanel() const { return *FPlotPanel; }
    TVirtualComGroup& VirtualComGroup() const { return *FVirtualComGroup; }
    TTransferPanel& Transfers() const { return *FTransfer; }
    TViewMenu& ViewMenu() const { return *FViewMenu; }
    TTapPanel& TapPanel() const { return *FTapPanel; }
    TFramesPanel& FramesPanel() const { return *FFramesPanel; }

    // Access for tests and the other window parts.
    TComPort& Port() { return FSession->Port(); }
    TPortSession& Session() { return *FSession; }
    TRxView& RxView() { return FRxView; }
    TLinkProbe& LinkTest();
    TAutosendEngine& Autosend();
    TVirtualCom& VirtualComState();
    TTimer* Timer(int n) const;

    // Handlers, named after control and event.
    void FormShow();
    void Button1Click();
    void ComComboBox1Change(int selector, int index);
    void Timer3Timer();
    void Memo1DblClick();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button12Click();
    void SendLineClick();                   // Return or "Send" of the send line
    bool Memo2KeyPress(unsigned char key);  // false when the key must be dropped
    void Button11Click();
    void Button5Click();
    void Button7Click();
    void ShowHideTester();
    void ShowHideAutosend();
    // "Plot": shows or hides the panel (a hidden plot records nothing).
    void ShowHidePlot();
    // "Tap": shows the Tap panel, or hides it (a running tap stops).
    void ShowHideTap();
    // A tap runs: the port carries the host's bytes, the window sends nothing
    // of its own (KavlinTap.cpp).
    bool TapRunning() const;
    static constexpr const char* kTapHoldsThePort =
        "The tap is running: the port carries the host's bytes. Stop the tap to send.";
    // "Frames": shows or hides the panel (its watch stays subscribed while
    // framing or replies are on, shown or not; KavlinFrames.cpp).
    void ShowHideFrames();
    // ---- ports beyond local devices
    // A marked note line in the input view (e.g. the path of a pty:// pair).
    void ShowPortNote(const std::string& text);

    // Bytes delivered by the bridge library for window number context.
    static void VirtualComReceive(std::uint32_t context, std::uint32_t ignored, std::uint32_t byte);

    // Appends a line (bytes) to the output view.
    void AppendOutputLine(const std::string& bytes);

    // ---- Choosing and keeping the port (KavlinPort.cpp)
    // Where the port list and the hot-plug watch look ("/" unless a test
    // hands in a fake tree); read by windows made afterwards.
    static void SetSystemRoot(const std::string& root);
    static const std::string& SystemRoot();
    // The serial devices the selector lists now.
    const std::vector<TPortInfo>& Ports() const { return FPorts; }
    // The selector's typed text was committed (Enter or leaving the box).
    void PortTextCommitted();
    // The hot-plug watch has events: the list is read again.
    void PortDevicesChanged();
    // One line setting chosen in the line-settings menu.
    void LineSettingChosen(std::string TComSettings::*field, const std::string& value);
    // A rate typed into the baud-rate box: read with ParseBaudRate (a bad
    // one raises its message, the rate stays); a listed rate is chosen as
    // that entry, any other becomes the custom rate, as on the command line.
    void BaudRateTyped(const std::string& typed);
    // The port and baud rate named on the command line ("" for none), chosen
    // at the show step after the settings load, as if picked in the window.
    void SetStartChoice(const std::string& port, const std::string& baud, int customBaud);
    // --- Sending without waiting: background file send, pacing, break, paste ---
    // Every write of the window goes through here, into the session's one
    // write path. With nothing waiting to go out (no file send, no queued
    // write, no pacing for a paced write) the device takes the bytes at once
    // and a failure is raised here, as the port said it; afterWrite then runs.
    // Otherwise the bytes wait their turn (between file blocks, in the order
    // made) and afterWrite runs once they went out; a failure then is shown
    // in a box after the step. paced: the pacing delays apply (macros, script lines).
    void PortWrite(const std::string& bytes, bool paced = false,
                   std::function<void()> afterWrite = {});
    bool FileSending() const { return FSession->Queue().FileRunning(); }
    void CancelFileSend();  // the "Cancel" button: stops after the block under way
    void BreakClick();      // the "Break" button
    const TSendQueue& SendQueue() const { return FSession->Queue(); }
    // The clock of the send queue (milliseconds).
    std::uint64_t SendClock() const;
    // Pasted text (bytes) sent like typed keys; false when it could not be.
    bool Memo2Paste(const std::string& bytes);
    unsigned BreakMs = 250;  // "Break" duration, from the settings file

    // --- Timeline: timestamps, events, sent bytes, capture to file, find ---
    // Shows bytes that went out to the port in the input view ("Show sent")
    // and the text log (PortWrite and the send queue call it).
    void ShowSent(const char* data, std::size_t n);
    // A port event ("port opened", "CTS on") as a marked line in the input
    // view and the text log. lineChange: a modem-line change (shown with
    // "Show events"); reconnect: lost/back and lost bytes (shown unless the
    // stored ShowReconnectEvents is off); notice: what the user must know to
    // go on (why the port closed, sending held), always shown; else
    // opened/closed ("Show events").
    enum class TEventClass { Port, LineChange, Reconnect, Notice };
    void TimelineEvent(const std::string& text, TEventClass cls);
    // Receive-buffer gap: the marked line at the place of the gap, and one
    // message per overflow episode: gaps until the message is shown are
    // counted in it; while it is open, gaps get their marks only.
    void ComPortRxGap(std::uint64_t lost);
    // "Log..." / "Stop log"; the dialog is replaceable by tests.
    struct TLogChoice {
        std::string Path;
        TLogFormat Format = TLogFormat::Raw;
        bool Append = false;
    };
    std::function<std::optional<TLogChoice>()> ChooseLogFile;
    void LogButtonClick();
    TLogCapture& Log() { return FLog; }
    // Find bar: opens it (Ctrl+F), steps to the next or previous hit (F3).
    void OpenFindBar();
    void FindStep(bool forward);

    // --- Comforts: ANSI colours, zoom, profiles (KavlinComforts.cpp) ---
    // The settings file this window reads and writes: the program's
    // (settings/ProgramPath.h) unless a profile was given ("" for none;
    // kavlin --settings FILE, "Profiles" > "Open..."). Set before the window
    // is shown; a window made by "Create new instance" takes its maker's.
    void SetSettingsFile(const std::string& path);
    std::string SettingsFile() const;
    // True when the file in use is not the program's own: the title then
    // names it ("Kavlin v2.7 — plc.ini").
    bool UsesProfile() const;
    // The file chooser of "Profiles" (save: "Save as...", else "Open...");
    // the path as bytes, or nothing when cancelled. Tests replace it.
    std::function<std::optional<std::string>(bool save)> ChooseProfile;
    // "Save as...": the settings go to the chosen file, which the window
    // uses from then on. A failed save keeps the file in use.
    void SaveProfileAs();
    // "Open...": the port closes, the settings go to the file in use (as at
    // a close), then the chosen file is read as at the first show. A failed
    // save keeps the file in use and reads nothing.
    void OpenProfile();
    // Zoom of both views: +1 a size larger, -1 smaller, 0 the normal size.
    void ViewZoom(int step);

  protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    TKavlin(bool mainWindow, std::vector<TPortInfo> ports);
    void BuildLayout();
    void BuildPortGroup(QWidget* panel5);
    void BuildMiddle();
    void ConnectHandlers();
    // The receive fan-out: the window's parts subscribed to the session, in
    // this order (KavlinSession.cpp).
    void SubscribeToSession();
    void SyncAnswerListener();  // the script's answer collector listens while it waits for answers
    void PortEvent(const TSessionEvent& e);
    void PortOpened(const TSessionEvent& e);
    void PortClosed(const TSessionEvent& e);
    void PortWaiting();
    void SendFailed(const TSendFailure& f);

    bool AutoConnect();  // opens a closed port; true when it is open afterwards
    // A link-test probe: what the port takes now (never waits; see TLinkPort).
    std::size_t WriteProbe(std::string_view probe);
    void SendMacro(int macro);  // 0..2 the text macros, 3 "Send Hex"
    void RefreshSelectors();
    void TogglePanel(QWidget* panel);
    // Desktop: a window widened past its screen's right edge moves left.
    void KeepOnScreen();

    // ---- Choosing and keeping the port (KavlinPort.cpp)
    void SetUpPortSelector(std::vector<TPortInfo> ports);
    void ShowPortSettings();  // the port Connect will use and the line summary
    void ApplyTypedPort();    // the typed port name becomes the port's, when edited
    void WaitEnded();         // reconnect waiting ends: lamp red, "Connect"
    void FlushLostLine();     // a loss without a reason: its line, once
    // The baud-rate box after a typed rate was refused: the rate that stays.
    void ShowKeptBaudRate(const TComSettings& s);
    // After an open: the rate the driver reports, shown (a notice line and
    // the baud box's tooltip) when it is not the rate asked for.
    void ShowLineSpeed();
    // A setting change closes an open port, saying why: "port closed: the
    // baud rate changed to 57600; Connect to reopen".
    void CloseForChange(const std::string& what, const std::string& value);
    std::string FCloseWhy;                       // the reason the next close line gives ("" none)
    void AddPortEvent(const std::string& text);  // a marked line in the input view
    void PortError(const EComPort& e);

  public:
    // The layout's containers and the "Exit" button, under names by meaning
    // (their object names are the component names in brackets).
    struct TFrame {
        QWidget* PortColumn = nullptr;  // [Panel5] the left column: COM Port, Virtual COM, features
        QWidget* Middle = nullptr;      // [Panel1] the framed middle: find bar, views, sending area
        QWidget* SendingArea = nullptr;     // [Panel3] under the views; its height is set once
        QWidget* ExitRow = nullptr;         // [Panel2] the bottom row
        QPushButton* ExitButton = nullptr;  // [Button5] "Exit"
    };
    const TFrame& Frame() const { return FFrame; }

  private:
    TPortGroup* FPortGroup = nullptr;
    TSendBar* FSendBar = nullptr;
    TTimelineBar* FTimeline = nullptr;
    TFindBar* FFindBar = nullptr;
    TViews* FViews = nullptr;
    TTesterPanel* FTester = nullptr;
    TAutosendPanel* FAutosendPanel = nullptr;
    TPlotPanel* FPlotPanel = nullptr;
    TVirtualComGroup* FVirtualComGroup = nullptr;
    TFeaturesGroup* FFeatures = nullptr;
    bool FMainWindow;
    bool FShown = false;
    std::uint32_t FWindowId;  // context handed to the bridge library
    std::unique_ptr<TPortSession> FSession;
    // The session's listeners, subscribed in this order: the log capture, the
    // receive view with the lamps and port events, the link test, the
    // script's answer collector (byte by byte, only while a script waits for
    // answers), the echo, the Plot panel's consumer (which records only
    // while the panel is shown).
    class TListener : public TSessionConsumer {
      public:
        std::function<void(std::string_view, TSessionTime)> Chunk;
        std::function<void(const TSessionEvent&)> Event;
        std::function<void(std::string_view, TSessionTime)> Sent;
        bool Bytes = false;
        void OnChunk(std::string_view b, TSessionTime t) override {
            if (Chunk) Chunk(b, t);
        }
        void OnEvent(const TSessionEvent& e) override {
            if (Event) Event(e);
        }
        void OnSent(std::string_view b, TSessionTime t) override {
            if (Sent) Sent(b, t);
        }
        bool ByteByByte() const override { return Bytes; }
    };
    TListener FLogListener, FViewListener, FLinkListener, FAnswerListener, FEchoListener;
    bool FAnswerListenerOn = false;
    // A write that went out at once (nothing queued) is under way; while
    // PortWrite runs its failure is kept here and raised by PortWrite.
    bool FDirectWrite = false;
    bool FInPortWrite = false;
    std::optional<std::string> FDirectFailure;
    TRxView FRxView;
    TFrame FFrame;
    TTimer* FRefreshTimer = nullptr;  // [Timer3] the views, the log, the DTR/RTS lines

    // Port choice and reconnect.
    std::vector<TPortInfo> FPorts;
    std::unique_ptr<TPortWatcher> FPortWatcher;
    QSocketNotifier* FPortNotifier = nullptr;
    QTimer* FLostLineTimer = nullptr;  // a loss whose reason did not come: its line then
    bool FLostLinePending = false;     // lost, the line waits for the error's reason
    std::string FStartPort, FStartBaud;
    int FStartCustomBaud = 0;
    void ApplyStartChoice();
    // The sending area under the views (Panel3): its height and the tops of
    // its two lower rows ("Show control chars" ... "Send File", "Break";
    // "Timestamps" ... "Log...", "Clear").
    static constexpr int kSendingAreaHeight = 109;
    static constexpr int kViewRowY = 71;
    static constexpr int kTimelineRowY = 90;
    // Sending without waiting.
    void ConnectSendHandlers();
    void ShowSendProgress();  // the progress row's figures
    void FileEnded(const TFileEnd& end);
    std::unique_ptr<TFileReader> FReader;

    // Frames (KavlinFrames.cpp): the panel's watch on the session, frames
    // and replies as lines of the receive view and the text log.
    void BuildFrames();
    void FrameShown(const TFrameRecord& frame);
    void ReplyShown(const TReplyRecord& reply);
    TFramesPanel* FFramesPanel = nullptr;

    // File transfers with a protocol (KavlinTransfer.cpp).
    void BuildTransfer();
    bool TransferRunning() const;
    TTransferPanel* FTransfer = nullptr;

    // Comforts (KavlinComforts.cpp).
    void ConnectComfortHandlers();
    void ShowTitle();
    TViewMenu* FViewMenu = nullptr;
    std::string FSettingsPath;  // a profile; "" the program's settings file

    // The tap between this port and a host's (KavlinTap.cpp).
    void BuildTap();
    // Runs work handed over by the port's threads on the UI thread (dropped once the window is
    // gone).
    TPoster Poster();
    void TapRunningChanged(bool running);
    TTapPanel* FTapPanel = nullptr;

    // Timeline.
    void BuildTimelineControls();
    void ConnectTimelineHandlers();
    void CheckLog();
    void LinesChangedEvents(const TModemLines& lines);
    TLogSpelling Spelling() const;
    TLogCapture FLog;
    TRxFinder FFinder;
    TModemLines FEventLines;
    bool FShowReconnectEvents = true;
    // The overflow message: none, posted (gaps still counted in), or open.
    enum class TGapBox { None, Posted, Open } FGapBox = TGapBox::None;
    std::uint64_t FGapLost = 0, FGapPlaces = 0;
    std::string FGapRawLog;  // a raw log that missed bytes, said once in the next message
    void ShowGapMessage();
    std::uint64_t FHistoryLimit = TRxView::kDefaultHistoryLimit;
    std::string FTransferInject;  // [Transfer] Inject as the file has it (written back as read)
};

// The window registered under a bridge context number, or null.
TKavlin* WindowForContext(std::uint32_t context);
