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

void TKavlin::BuildSendControls(QVBoxLayout* middle) {
    SendBar = new QWidget(Panel1);
    SendBar->setObjectName(QStringLiteral("SendBar"));
    auto* row = new QHBoxLayout(SendBar);
    row->setContentsMargins(4, 2, 4, 2);
    SendProgress = new QProgressBar(SendBar);
    SendProgress->setObjectName(QStringLiteral("SendProgress"));
    SendProgress->setTextVisible(false);
    SendProgress->setFixedHeight(14);
    SendFigures = new QLabel(SendBar);
    SendFigures->setObjectName(QStringLiteral("SendFigures"));
    SendCancel = new QPushButton(QStringLiteral("Cancel"), SendBar);
    SendCancel->setObjectName(QStringLiteral("SendCancel"));
    SendCancel->setFixedHeight(17);
    row->addWidget(SendProgress, 1);
    row->addWidget(SendFigures);
    row->addWidget(SendCancel);
    // The progress bar gives up width first: the figures show whole.
    SendProgress->setMinimumWidth(40);
    SendBar->hide();
    middle->insertWidget(middle->indexOf(Splitter1) + 1, SendBar);  // under the output view

    // "Break" beside "Send File", under "Send Hex".
    Button16 = new QPushButton(QStringLiteral("Break"), Panel3);
    Button16->setObjectName(QStringLiteral("Button16"));
    Button16->setGeometry(344, kViewRowY, 81, 17);

    FProgressTimer = new QTimer(this);
    FProgressTimer->setInterval(250);
}

void TKavlin::ConnectSendHandlers() {
    connect(FProgressTimer, &QTimer::timeout, this, [this] { ShowSendProgress(); });
    connect(SendCancel, &QPushButton::clicked, this, [this] { CancelFileSend(); });
    connect(Button16, &QPushButton::clicked, this, [this] { Guard([this] { BreakClick(); }); });
    FOutputView->OnPaste = [this](const std::string& bytes) {
        bool ok = false;
        Guard([&] { ok = Memo2Paste(bytes); });
        return ok;
    };
}

void TKavlin::PortWrite(const std::string& bytes, bool paced, std::function<void()> afterWrite) {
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
    const std::uint64_t sent = queue.FileBytes();
    if (total && *total > 0) {
        SendProgress->setRange(0, 1000);
        SendProgress->setValue(
            static_cast<int>(std::min<std::uint64_t>(sent, *total) * 1000 / *total));
    } else if (!total) {
        SendProgress->setRange(0, 0);  // size unknown: a busy bar
    }
    SendFigures->setText(
        QString::fromLatin1(ProgressText(sent, total, SteadyMs() - queue.FileStart())));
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
    FProgressTimer->stop();
    SendBar->hide();
    Button11->setEnabled(true);
}

void TKavlin::CancelFileSend() {
    FSession->CancelFile();
}

void TKavlin::SendMacro(QLineEdit* edit, QComboBox* lineEnd, const char* lead) {
    if (!AutoConnect()) return;
    const std::string data = ToBytes(edit->text()) + LineEndToStr(ToBytes(lineEnd->currentText()));
    if (data.empty()) return;
    PortWrite(data, true, [this, data, lead] {
        for (unsigned char b : data) AppendOutputLine(ByteTraceLine(lead, b));
    });
}

void TKavlin::Button2Click() {
    SendMacro(Edit1, ComboBox2, "Macro 1:  #");
}
void TKavlin::Button3Click() {
    SendMacro(Edit2, ComboBox3, "Macro 2:  #");
}
void TKavlin::Button4Click() {
    SendMacro(Edit3, ComboBox4, "Macro 3:  #");
}

void TKavlin::Button12Click() {
    if (!AutoConnect()) return;
    const std::string data =
        ParseByteString(ToBytes(Edit4->text())) + LineEndToStr(ToBytes(ComboBox5->currentText()));
    PortWrite(data, true, [this, data] {
        for (unsigned char b : data) AppendOutputLine(ByteTraceLine("Macro 4:  #", b));
    });
}

bool TKavlin::Memo2KeyPress(unsigned char key) {
    if (!FSession->Connected()) FSession->Open();
    if (FSession->Connected()) PortWrite(std::string(1, static_cast<char>(key)));
    FVirtualComGroup->Typed(key);
    return true;
}

bool TKavlin::Memo2Paste(const std::string& bytes) {
    if (bytes.empty()) return false;
    if (!FSession->Connected()) FSession->Open();
    if (FSession->Connected()) PortWrite(bytes);
    for (unsigned char b : bytes) FVirtualComGroup->Typed(b);
    return true;
}

void TKavlin::BreakClick() {
    if (!AutoConnect()) return;
    // Through the queue, so that the writes made during the break wait for its end.
    FSession->SendBreak(BreakMs, [this] { AppendOutputLine("Break."); });
}

void TKavlin::Button11Click() {
    if (!AutoConnect()) return;
    // One file at a time (the button is disabled meanwhile).
    if (FSession->Queue().FileRunning()) return;
    const std::optional<std::string> path = ChooseFile ? ChooseFile() : std::nullopt;
    if (!path) return;
    AppendOutputLine("File: " + *path);
    // The reader opens and reads on its own thread; it wakes this window's
    // queue (posted to the UI thread) when it has more.
    FReader = std::make_unique<TFileReader>(*path, [this] {
        QMetaObject::invokeMethod(
            this, [this] { FSession->FileSourceReady(); }, Qt::QueuedConnection);
    });
    TFileReader* reader = FReader.get();
    // The row first: the session steps at once, and a file may end right there.
    Button11->setEnabled(false);
    SendProgress->setRange(0, 1000);
    SendProgress->setValue(0);
    SendFigures->clear();
    SendBar->show();
    FProgressTimer->start();
    FSession->StartFile(
        {[reader](std::string& block, std::string& error) { return reader->Take(block, error); }});
    if (FSession->Queue().FileRunning()) ShowSendProgress();
}
