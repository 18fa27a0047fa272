// The tester window's life: creation, show and close steps, the side panels,
// further windows, and the conversion of bytes at the widget edge.
#include "app/Kavlin.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <map>
#include <utility>

#include "app/AutosendPanel.h"
#include "app/ErrorBox.h"
#include "app/FramesPanel.h"
#include "app/Lamp.h"
#include "app/PlotPanel.h"
#include "app/PortGroup.h"
#include "app/TTimer.h"
#include "app/TapPanel.h"
#include "app/TesterPanel.h"
#include "app/TransferPanel.h"
#include "app/Views.h"
#include "app/VirtualComGroup.h"
#include "base/TimeOfDay.h"
#include "linktest/TickCount.h"
#include "serial/PortList.h"
#include "settings/ProgramPath.h"
#include "terminal/FileReader.h"
#include "terminal/LineEnd.h"

namespace {
// Windows by the number handed to the bridge library as context.
std::map<std::uint32_t, TKavlin*>& WindowsById() {
    static std::map<std::uint32_t, TKavlin*> windows;
    return windows;
}
std::uint32_t gNextWindowId = 1;
// Further windows; they live until the main window goes.
std::vector<QPointer<TKavlin>> gFurtherWindows;
}  // namespace

TKavlin* TKavlin::Create(bool mainWindow) {
    std::vector<TPortInfo> ports = ListPorts(SystemRoot());
    return new TKavlin(mainWindow, std::move(ports));
}

TKavlin::TKavlin(bool mainWindow, std::vector<TPortInfo> ports)
    : QWidget(nullptr), FMainWindow(mainWindow), FWindowId(gNextWindowId++) {
    WindowsById()[FWindowId] = this;
    // The port's and the session's work is handed to the UI thread; it is
    // dropped when the window is gone. The session stamps received chunks
    // with the clock of the receive view and the log.
    FSession = std::make_unique<TPortSession>(
        Poster(), TComSettings{}, TSessionClocks{[this] { return SendClock(); }, LocalWallClockMs});
    ChooseFile = [this]() -> std::optional<std::string> {
        const QString f = QFileDialog::getOpenFileName(this);
        if (f.isEmpty()) return std::nullopt;
        return QFile::encodeName(f).toStdString();
    };

    BuildLayout();
    FTester->OpenPort = [this] { return AutoConnect(); };
    FTester->PortName = [this] { return TComPort::DevicePath(Port().Settings().Port); };
    FAutosendPanel->OpenPort = [this] { return AutoConnect(); };
    FAutosendPanel->ChooseFile = [this] {
        return ChooseFile ? ChooseFile() : std::optional<std::string>();
    };
    FAutosendPanel->OnStateChanged = [this] { SyncAnswerListener(); };
    FTester->Link().OnHeld = [this](bool held) {
        const TFlowFlags& f = Port().Settings().Flow;
        TimelineEvent(held ? SendingHeldText(f.XonXoffOut || f.OutCTSFlow) : kSendingResumedText,
                      TEventClass::Notice);
    };
    SetUpPortSelector(std::move(ports));
    FRefreshTimer = new TTimer(
        100, true, [this] { Guard([this] { Timer3Timer(); }); }, this);
    // The autosend lamp follows the script on the link test's tick.
    FTester->OnTick = [this] { FAutosendPanel->ShowRunning(); };
    FRxView.ForcedTick = [this] { Timer3Timer(); };
    SubscribeToSession();
    BuildFrames();
    BuildTransfer();
    BuildTap();
    ConnectHandlers();
    setAttribute(Qt::WA_QuitOnClose, mainWindow);
}

TPoster TKavlin::Poster() {
    return [this](std::function<void()> fn) {
        QMetaObject::invokeMethod(
            this, [fn = std::move(fn)] { Guard(fn); }, Qt::QueuedConnection);
    };
}

TKavlin::~TKavlin() {
    // The port box's line edit reports a last editingFinished when it loses
    // focus as the children go; by then this is no longer a TKavlin.
    if (QLineEdit* edit = FPortGroup->PortBox->lineEdit()) edit->disconnect(FPortGroup);
    WindowsById().erase(FWindowId);
    FFramesPanel->Release();                  // before the session goes
    FVirtualComGroup->Bridge().PortClosed();  // the window's virtual port goes with it
    // The tap leaves the session while both are there (children go after the members).
    delete std::exchange(FTapPanel, nullptr);
    if (FMainWindow) {
        auto further = std::move(gFurtherWindows);
        gFurtherWindows.clear();
        for (auto& w : further) delete w.data();
    }
}

TVirtualCom& TKavlin::VirtualComState() {
    return FVirtualComGroup->Bridge();
}

TAutosendEngine& TKavlin::Autosend() {
    return FAutosendPanel->Engine();
}

TLinkProbe& TKavlin::LinkTest() {
    return FTester->Link().Probe();
}

TTimer* TKavlin::Timer(int n) const {
    switch (n) {
        case 1:
            return FTester->TickTimer();
        case 3:
            return FRefreshTimer;
        case 4:
            return FAutosendPanel->StepTimer();
        default:
            return nullptr;
    }
}

void TKavlin::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (FShown) return;
    FShown = true;
    if (const QScreen* s = screen()) {
        const QRect r = s->availableGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
        KeepOnScreen();  // a window wider than its screen starts at its left edge
    }
    Guard([this] { FormShow(); });
}

void TKavlin::FormShow() {
    FRxView.ClearLineBuffer();
    LoadConfig();
    ApplyStartChoice();
    FTester->RateChanged();
    FVirtualComGroup->StartUp();
}

void TKavlin::closeEvent(QCloseEvent* e) {
    std::string failure;
    try {
        if (TransferRunning()) FTransfer->Cancel();  // tells the far end, as far as it goes out
        FSession->Close();                           // a file or queued writes going out end first
        SaveConfig();
    } catch (const std::exception& ex) {
        failure = ex.what();
    } catch (...) {
        failure = "Unknown error";
    }
    if (!failure.empty()) {
        // The window stays open with its port closed unless the person
        // chooses to leave without saving; a retry is a fresh close, posted,
        // so no box is shown from within a loop.
        const std::string path = SettingsFile();
        switch (AskAfterFailedSave(failure, path, SettingsWriteProblem(path))) {
            case TSaveFailedAnswer::Retry:
                e->ignore();
                QTimer::singleShot(0, this, &QWidget::close);
                return;
            case TSaveFailedAnswer::Cancel:
                e->ignore();
                return;
            case TSaveFailedAnswer::CloseWithoutSaving:
                break;
        }
    }
    e->accept();
    FLog.Close();  // the capture's last bytes reach the file
    if (FMainWindow) QCoreApplication::quit();
}

void TKavlin::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    FFrame.ExitButton->setFixedWidth(width() - 20);
}

void TKavlin::Button5Click() {
    close();
}

void TKavlin::Button7Click() {
    TKavlin* w = Create(false);
    w->SetSettingsFile(FSettingsPath);  // the same profile
    gFurtherWindows.emplace_back(w);
    w->show();
}

void TKavlin::TogglePanel(QWidget* panel) {
    const int w = panel->width();
    const int W = width();
    panel->setVisible(panel->isHidden());
    // The window's minimum width follows the panels shown; bring it up to
    // date before resizing, or a narrowing would stop at the old minimum.
    layout()->activate();
    if (!panel->isHidden()) {
        resize(W + w, height());
        KeepOnScreen();
    } else {
        resize(W - w, height());
    }
}

void TKavlin::KeepOnScreen() {
    const QScreen* s = screen();
    if (!s) return;
    const QRect room = s->availableGeometry();
    const QRect frame = frameGeometry();
    int x = frame.x();
    if (frame.right() > room.right()) x -= frame.right() - room.right();  // move left
    if (x < room.left()) x = room.left();
    if (x != frame.x()) move(x, y());
}

void TKavlin::ShowHideTester() {
    TogglePanel(FTester);
    if (FTester->isHidden()) FTester->PanelHidden();
}

void TKavlin::ShowHideAutosend() {
    TogglePanel(FAutosendPanel);
}

void TKavlin::ShowHidePlot() {
    TogglePanel(FPlotPanel);
    FPlotPanel->PanelShown(!FPlotPanel->isHidden());
}

bool TKavlin::AutoConnect() {
    if (!FSession->Connected()) FSession->Open();
    return FSession->Connected();
}

void TKavlin::AppendOutputLine(const std::string& bytes) {
    FViews->AppendLine(bytes);
}

std::string TKavlin::OutputBytes() const {
    return FViews->OutputBytes();
}

void TKavlin::VirtualComReceive(std::uint32_t context, std::uint32_t, std::uint32_t byte) {
    const auto b = static_cast<unsigned char>(byte & 0xFF);
    auto receive = [context, b] {
        TKavlin* w = WindowForContext(context);
        if (!w) return;  // the window is gone
        Guard([w, b] {
            if (!w->FSession->Connected()) return;
            w->PortWrite(std::string(1, static_cast<char>(b)), false,
                         [w, b] { w->AppendOutputLine(ByteTraceLine("In:  #", b)); });
        });
    };
    // The receive steps run on the UI thread; a delivery from another thread
    // is handed over.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        receive();
    } else {
        QMetaObject::invokeMethod(QCoreApplication::instance(), receive, Qt::QueuedConnection);
    }
}

TKavlin* WindowForContext(std::uint32_t context) {
    auto it = WindowsById().find(context);
    return it == WindowsById().end() ? nullptr : it->second;
}
