// Sending by hand: the three text macros, "Send Hex", typed and pasted keys,
// "Break", and files sent in the background with their progress row.
//
// Every write of the window goes through PortWrite into the port session's
// one write path. While nothing is queued a write goes out at once (its
// error raised to the handler). While a file is going out, or paced bytes
// are, writes wait in the session's send queue and go out between two file
// blocks in the order they were made; the session steps the queue without
// ever waiting for the device, so the window keeps working.
#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ErrorBox.h"
#include "app/Kavlin.h"
#include "app/SendBar.h"
#include "app/TransferPanel.h"
#include "app/Views.h"
#include "app/VirtualComGroup.h"
#include "terminal/ByteString.h"
#include "terminal/FileReader.h"
#include "terminal/LineEnd.h"
#include "terminal/OutputView.h"

namespace {
// One steady clock for all windows' send queues.
std::uint64_t SteadyMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<std::uint64_t>(clock.elapsed());
}

// Shows an error after the current step has unwound (the box may run an
// event loop of its own).
void ShowErrorLater(QObject* owner, const std::string& message) {
    QTimer::singleShot(0, owner, [message] { ShowError(message); });
}
}  // namespace

std::uint64_t TKavlin::SendClock() const {
    return SteadyMs();
}

void TKavlin::ConnectSendHandlers() {
    FSendBar->OnMacro = [this](int macro) {
        switch (macro) {
            case 0:
                Button2Click();
                break;
            case 1:
                Button3Click();
                break;
            case 2:
                Button4Click();
                break;
            default:
                Button12Click();
                break;
        }
    };
    FSendBar->OnSendFile = [this] { Button11Click(); };
    FSendBar->OnSendLine = [this] { SendLineClick(); };
    FSendBar->OnProgressTick = [this] { ShowSendProgress(); };
    FSendBar->OnCancel = [this] {
        if (TransferRunning()) {
            FTransfer->Cancel();
        } else {
            CancelFileSend();
        }
    };
    FSendBar->OnBreak = [this] { BreakClick(); };
    FViews->OnPaste = [this](const std::string& bytes) { return Memo2Paste(bytes); };
}

void TKavlin::PortWrite(const std::string& bytes, bool paced, std::function<void()> afterWrite) {
    if (TapRunning()) throw std::runtime_error(kTapHoldsThePort);
    const TSendQueue& queue = FSession->Queue();
    if (!queue.Idle() || (paced && queue.Pacing().Active())) {
        FSession->Write(bytes, paced, std::move(afterWrite));
        return;
    }
    // Nothing waits: the device takes the bytes now, and a failure is this
    // write's, raised here.
    FDirectWrite = true;
    FDirectFailure.reset();
    FInPortWrite = true;
    struct TEnd {
        bool& In;
        ~TEnd() { In = false; }
    } end{FInPortWrite};
    FSession->Write(bytes, paced, [this, after = std::move(afterWrite)] {
        FDirectWrite = false;
        if (after) after();
    });
    FInPortWrite = false;
    if (FDirectFailure) throw std::runtime_error(*std::exchange(FDirectFailure, std::nullopt));
}

void TKavlin::ShowSendProgress() {
    const TSendQueue& queue = FSession->Queue();
    if (!queue.FileRunning()) return;
    const std::optional<std::uint64_t> total = FReader ? FReader->Size() : std::nullopt;
    FSendBar->ShowProgress(queue.FileBytes(), total, SteadyMs() - queue.FileStart());
}

void TKavlin::FileEnded(const TFileEnd& end) {
    switch (end.Kind) {
        case TFileEnd::TKind::Done:
            AppendOutputLine("Done.");
            break;
        case TFileEnd::TKind::Cancelled:
            AppendOutputLine("Cancelled after " + std::to_string(end.Bytes) + " bytes.");
            break;
        case TFileEnd::TKind::Failed:
            AppendOutputLine("Failed after " + std::to_string(end.Bytes) + " bytes.");
            break;
        case TFileEnd::TKind::ReadError:
            ShowErrorLater(this, end.Error);
            break;
    }
    FReader.reset();
    FSendBar->FileEnded();
}

void TKavlin::CancelFileSend() {
    FSession->CancelFile();
}

void TKavlin::SendMacro(int macro) {
    static const char* const kLeads[] = {"Macro 1:  #", "Macro 2:  #", "Macro 3:  #",
                                         "Macro 4:  #"};
    if (!AutoConnect()) return;
    const std::string data = FSendBar->MacroBytes(macro);
    if (data.empty() && macro < 3) return;
    const char* lead = kLeads[macro];
    PortWrite(data, true, [this, data, lead] {
        for (unsigned char b : data) AppendOutputLine(ByteTraceLine(lead, b));
    });
}

void TKavlin::SendLineClick() {
    // An empty line with no line end sends nothing; with one it sends the end.
    const std::string data = FSendBar->SendLineBytes();
    if (data.empty()) return;
    if (!AutoConnect()) return;
    PortWrite(data, true, [this, data] {
        for (unsigned char b : data) AppendOutputLine(ByteTraceLine("Send line:  #", b));
    });
    FSendBar->LineSent();
}

void TKavlin::Button2Click() {
    SendMacro(0);
}
void TKavlin::Button3Click() {
    SendMacro(1);
}
void TKavlin::Button4Click() {
    SendMacro(2);
}
void TKavlin::Button12Click() {
    SendMacro(3);
}

bool TKavlin::Memo2KeyPress(unsigned char key) {
    if (TransferRunning() || TapRunning()) return false;  // keys would spoil the transfer, the tap
    if (!FSession->Connected()) FSession->Open();
    if (FSession->Connected()) PortWrite(std::string(1, static_cast<char>(key)));
    FVirtualComGroup->Typed(key);
    return true;
}

bool TKavlin::Memo2Paste(const std::string& bytes) {
    if (bytes.empty() || TransferRunning() || TapRunning()) return false;
    if (!FSession->Connected()) FSession->Open();
    if (FSession->Connected()) PortWrite(bytes);
    for (unsigned char b : bytes) FVirtualComGroup->Typed(b);
    return true;
}

void TKavlin::BreakClick() {
    if (TapRunning()) throw std::runtime_error(kTapHoldsThePort);
    if (!AutoConnect()) return;
    // Through the queue, so that the writes made during the break wait for its end.
    FSession->SendBreak(BreakMs, [this] { AppendOutputLine("Break."); });
}

void TKavlin::Button11Click() {
    if (TapRunning()) throw std::runtime_error(kTapHoldsThePort);
    if (!AutoConnect()) return;
    // One file at a time (the button is disabled meanwhile).
    if (FSession->Queue().FileRunning() || TransferRunning()) return;
    const std::optional<std::string> path = ChooseFile ? ChooseFile() : std::nullopt;
    if (!path) return;
    if (FSendBar->Protocol() != EFileProtocol::Raw) {
        AppendOutputLine("File: " + *path);
        FTransfer->Send(FSendBar->Protocol(), {*path});
        return;
    }
    AppendOutputLine("File: " + *path);
    // The reader opens and reads on its own thread; it wakes this window's
    // queue (posted to the UI thread) when it has more.
    FReader = std::make_unique<TFileReader>(*path, [this] {
        QMetaObject::invokeMethod(
            this, [this] { FSession->FileSourceReady(); }, Qt::QueuedConnection);
    });
    TFileReader* reader = FReader.get();
    // The row first: the session steps at once, and a file may end right there.
    FSendBar->FileStarted();
    FSession->StartFile(
        {[reader](std::string& block, std::string& error) { return reader->Take(block, error); }});
    if (FSession->Queue().FileRunning()) ShowSendProgress();
}
