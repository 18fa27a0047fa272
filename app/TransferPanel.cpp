/*
 * Runs one file transfer at a time over a port session. Send and Receive check the request and
 * build a protocol model over a disk source or sink; Begin resets the counters and starts the
 * timers. From then on ticks, received chunks, sent bytes, answers and Cancel all lead to Pump,
 * which writes the model's output, reports its events and notices the end. End reads the result,
 * drops the model and then its files, and calls OnEnded. Between transfers, received bytes go to a
 * detector that can show the ZMODEM offer row.
 */
#include "app/TransferPanel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "app/ErrorBox.h"
#include "linktest/TickCount.h"
#include "session/PortSession.h"
#include "transfer/TransferFile.h"
#include "transfer/Xmodem.h"
#include "transfer/Zmodem.h"

namespace {

// Send and Receive turn Raw away and handle ZMODEM on their own, so of the protocols named here
// the default serves plain XMODEM.
EXmodemKind KindOf(EFileProtocol p) {
    switch (p) {
        case EFileProtocol::Xmodem1k:
            return EXmodemKind::OneK;
        case EFileProtocol::Ymodem:
            return EXmodemKind::Ymodem;
        default:
            return EXmodemKind::Crc;  // a receiver falls back to the sum when asked
    }
}

const char* NameOf(EFileProtocol p) {
    switch (p) {
        case EFileProtocol::Xmodem:
            return "XMODEM";
        case EFileProtocol::Xmodem1k:
            return "XMODEM-1K";
        case EFileProtocol::Ymodem:
            return "YMODEM";
        case EFileProtocol::Zmodem:
            return "ZMODEM";
        default:
            return "Raw";
    }
}

// Switches unit at 1 MiB/s: 5120 gives "5.0 KiB/s" and 2097152 gives "2.0 MiB/s". Slower rates
// stay in KiB, so 512 gives "0.5 KiB/s".
std::string Rate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
    } else {
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024.0);
    }
    return text;
}

// stat follows links, so a link to a folder passes. The answer holds for this moment; creating a
// file there can still fail later.
bool IsWritableFolder(const std::string& folder) {
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(folder.c_str(), W_OK) == 0;
}

}  // namespace

TTransferPanel::TTransferPanel(QObject* owner, TPortSession& session, TSendBar& bar,
                               QWidget* column)
    : QObject(owner), FSession(session), FBar(bar) {
    FTimer = new QTimer(this);
    FTimer->setInterval(kTickMs);
    connect(FTimer, &QTimer::timeout, this, [this] { Guard([this] { Pump(); }); });
    // Wakes Pump for output the model holds back until a set time, which may fall between two
    // regular ticks. Precise, because Qt's default coarse timer may be off by about 5 percent.
    FReleaseTimer = new QTimer(this);
    FReleaseTimer->setSingleShot(true);
    FReleaseTimer->setTimerType(Qt::PreciseTimer);
    connect(FReleaseTimer, &QTimer::timeout, this, [this] { Guard([this] { Pump(); }); });
    // The display has a slower timer of its own, so the label is not rewritten for each block that
    // Pump handles.
    FProgressTimer = new QTimer(this);
    FProgressTimer->setInterval(250);
    connect(FProgressTimer, &QTimer::timeout, this, [this] { ShowProgress(); });

    OfferRow = new QWidget(column);
    OfferRow->setObjectName(QStringLiteral("ZmodemOffer"));
    auto* row = new QHBoxLayout(OfferRow);
    row->setContentsMargins(4, 2, 4, 2);
    FOfferText = new QLabel(QStringLiteral("The far end starts a ZMODEM send."), OfferRow);
    FOfferText->setObjectName(QStringLiteral("ZmodemOfferText"));
    AcceptButton = new QPushButton(QStringLiteral("Accept"), OfferRow);
    AcceptButton->setObjectName(QStringLiteral("ZmodemAccept"));
    AcceptButton->setFixedHeight(17);
    IgnoreButton = new QPushButton(QStringLiteral("Ignore"), OfferRow);
    IgnoreButton->setObjectName(QStringLiteral("ZmodemIgnore"));
    IgnoreButton->setFixedHeight(17);
    row->addWidget(FOfferText, 1);
    row->addWidget(AcceptButton);
    row->addWidget(IgnoreButton);
    OfferRow->hide();
    connect(AcceptButton, &QPushButton::clicked, this,
            [this] { Guard([this] { AcceptOffer(); }); });
    connect(IgnoreButton, &QPushButton::clicked, this, [this] { IgnoreOffer(); });

    QuestionRow = new QWidget(column);
    QuestionRow->setObjectName(QStringLiteral("TransferQuestion"));
    auto* ask = new QHBoxLayout(QuestionRow);
    ask->setContentsMargins(4, 2, 4, 2);
    FQuestionText = new QLabel(QuestionRow);
    FQuestionText->setObjectName(QStringLiteral("TransferQuestionText"));
    ask->addWidget(FQuestionText, 1);
    // The inner lambda copies the answer, since it runs long after this constructor has returned.
    // Skip is passed on as Refuse.
    const auto button = [this, ask](const char* text, const char* name, EExistingFile answer) {
        auto* b = new QPushButton(QString::fromLatin1(text), QuestionRow);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedHeight(17);
        ask->addWidget(b);
        connect(b, &QPushButton::clicked, this,
                [this, answer] { Guard([this, answer] { AnswerQuestion(answer); }); });
        return b;
    };
    ReplaceButton = button("Replace", "TransferReplace", EExistingFile::Replace);
    KeepBothButton = button("Keep both", "TransferKeepBoth", EExistingFile::Rename);
    SkipButton = button("Skip", "TransferSkip", EExistingFile::Refuse);
    QuestionRow->hide();
}

TTransferPanel::~TTransferPanel() {
    // The session may be gone already (the window's members go before its
    // children): only the model and its files are let go here; an open
    // received file stays as "<name>.part".
    FModel.reset();
    // The model was built over the sink or source, so it goes before them, in the same order as in
    // End.
    FSink.reset();
    FSource.reset();
}

// A 32-bit millisecond count wraps after about 49.7 days. Elapsed times are taken as unsigned
// differences, which stay right across the wrap: from 4294967280 to 5 gives 21.
std::uint32_t TTransferPanel::Clock() const {
    return Now ? Now() : TickCount();
}

// Returns false when a transfer or a file in the send queue is running, for Raw, or when the port
// does not open. The port is opened before the files are read, so an unreadable path raises its
// error with the port already open.
bool TTransferPanel::Send(EFileProtocol protocol, const std::vector<std::string>& paths) {
    if (Running() || protocol == EFileProtocol::Raw || FSession.Queue().FileRunning()) return false;
    if (OpenPort && !OpenPort()) return false;
    auto source = std::make_unique<TDiskSource>(paths);  // raises a path that cannot be read
    std::uint64_t total = 0;
    // A negative size counts as 0, so sizes 1000, -1 and 24 add up to 1024. A total of 0 means
    // unknown to ShowProgress and AllAcknowledged.
    for (std::size_t i = 0; i < source->Count(); ++i) {
        total += static_cast<std::uint64_t>(std::max<std::int64_t>(0, source->Info(i).Size));
    }
    FFiles = static_cast<std::uint32_t>(source->Count());
    std::unique_ptr<TTransfer> model;
    const bool z = protocol == EFileProtocol::Zmodem;
    if (z) {
        model = std::make_unique<TZmodemSender>(*source);
    } else {
        model = std::make_unique<TXmodemSender>(KindOf(protocol), *source);
    }
    // Kept in a local until the model is made, so an error on the way leaves FSource as it was.
    // Moving the pointer does not move the source itself, so the model's use of it stays valid.
    FSource = std::move(source);
    model->SetFaults(Faults);
    if (Say && Faults.Any()) Say("Faults injected: " + FaultPlanText(Faults) + ".");
    if (Say) Say(std::string(NameOf(protocol)) + " send: waiting for the receiver.");
    Begin(std::move(model), !z, total);
    return true;
}

// Asks for what the protocol cannot tell: the folder, and for plain XMODEM, which sends no name,
// the file name too. An unset callback counts as a cancelled question and ends the request
// quietly. Receive tests Running() again, as a transfer may have begun while a box was open.
void TTransferPanel::ReceiveClick(EFileProtocol protocol) {
    if (Running() || FSession.Queue().FileRunning()) return;
    if (protocol == EFileProtocol::Raw) {
        throw std::runtime_error(
            "Receive File needs a protocol: choose XMODEM, XMODEM-1K, YMODEM or ZMODEM in the "
            "menu beside \"Send File\".");
    }
    if (OpenPort && !OpenPort()) return;
    const std::optional<TReceiveChoice> choice = ChooseFolder ? ChooseFolder() : std::nullopt;
    if (!choice) return;
    std::string name;
    if (protocol == EFileProtocol::Xmodem || protocol == EFileProtocol::Xmodem1k) {
        const std::optional<std::string> asked = ChooseName ? ChooseName() : std::nullopt;
        if (!asked) return;
        name = *asked;
    }
    Receive(protocol, *choice, name);
}

// Raises an error for a bad folder or name and returns false when the transfer cannot start or the
// user declines to replace. The folder is tested before the port is opened.
bool TTransferPanel::Receive(EFileProtocol protocol, const TReceiveChoice& choice,
                             const std::string& name) {
    if (Running() || protocol == EFileProtocol::Raw) return false;
    if (!IsWritableFolder(choice.Folder)) {
        throw std::runtime_error("Cannot receive into \"" + choice.Folder +
                                 "\": not a folder that can be written.");
    }
    if (OpenPort && !OpenPort()) return false;
    // Settles the sink's rule for existing files. Replace applies when chosen beforehand or
    // confirmed below; plain XMODEM otherwise gets Refuse, which covers a file that appears after
    // the check; the other protocols get Ask.
    bool replace = choice.Replace;
    std::string safe;
    const bool plainX = protocol == EFileProtocol::Xmodem || protocol == EFileProtocol::Xmodem1k;
    if (plainX) {
        std::string note;
        // A returned text and a note both refuse the name, so the user must type one that passes
        // without remarks.
        if (!SafeReceivedName(name, safe, note).empty() || !note.empty()) {
            throw std::runtime_error("Cannot receive as \"" + name +
                                     "\": not a plain file name (no folders, no control "
                                     "characters).");
        }
        const std::string path = choice.Folder + "/" + safe;
        struct stat st {};
        // Any existing entry with this name needs a yes. With AskReplace unset the answer is no,
        // and nothing has been started yet.
        if (stat(path.c_str(), &st) == 0) {
            if (!AskReplace || !AskReplace(path)) return false;
            replace = true;
        }
    }
    // Names that arrive during the transfer are asked about then; plain
    // XMODEM's was settled above.
    FSink = std::make_unique<TDiskSink>(choice.Folder, replace  ? EExistingFile::Replace
                                                       : plainX ? EExistingFile::Refuse
                                                                : EExistingFile::Ask);
    std::unique_ptr<TTransfer> model;
    if (protocol == EFileProtocol::Zmodem) {
        model = std::make_unique<TZmodemReceiver>(*FSink);
    } else {
        model = std::make_unique<TXmodemReceiver>(KindOf(protocol), *FSink,
                                                  plainX ? safe : "received.bin");
    }
    // The number of files is not known when receiving. With the total of 0 passed below, progress
    // is measured by file instead.
    FFiles = 0;
    if (Say) {
        Say(std::string(NameOf(protocol)) + " receive into " + choice.Folder +
            ": waiting for the sender.");
    }
    Begin(std::move(model), false, 0);
    return true;
}

// Sets all per-transfer state before the model starts. Pump comes last because it may already
// write, or even end the transfer, and needs the counters and timers in place.
void TTransferPanel::Begin(std::unique_ptr<TTransfer> model, bool xSender, std::uint64_t total) {
    OfferRow->hide();
    FModel = std::move(model);
    FXSender = xSender;
    FTotal = total;
    FQueued = 0;
    FFile.clear();
    // -1 stands for a size not known, which ShowProgress tells from an empty file's 0.
    FFileSize = -1;
    FFileBase = 0;
    FRetries = 0;
    FLastFailure.clear();
    FLastFinished = false;
    FStartMs = Clock();
    // Silence is counted from the start until the first chunk arrives.
    FLastRxMs = FStartMs;
    FBar.FileStarted();
    FBar.SetTransferring(true);
    FBar.Figures->setText(QStringLiteral("Waiting for the far end..."));
    FModel->Start(FStartMs);
    FTimer->start();
    FProgressTimer->start();
    Pump();
}

void TTransferPanel::Cancel() {
    if (!Running()) return;
    // The model only prepares its cancel here; Pump writes that out and ends the transfer once the
    // model is done and has no output left.
    FModel->Cancel(Clock());
    Pump();
}

void TTransferPanel::OnChunk(std::string_view bytes, TSessionTime) {
    if (!Running()) {
        if (FDetector.Feed(bytes)) {
            // The sender repeats its header while it waits: after Ignore the
            // row stays away until the line had no header for kOfferQuietMs.
            const std::uint32_t now = Clock();
            // Headers that stay hidden also renew FLastMarkMs, so the gap since the last header
            // counts, not the time since Ignore. If kOfferQuietMs were 5000, Ignore at 1000 would
            // hide headers at 4000 and 8000, and one at 13000 would show the row.
            const bool quiet = !FIgnored || now - FLastMarkMs >= kOfferQuietMs;
            FLastMarkMs = now;
            if (quiet) {
                FIgnored = false;
                OfferRow->show();
            }
        }
        return;
    }
    const std::uint32_t now = Clock();
    FModel->Receive(bytes, now);
    // Must be set before Pump, which would otherwise judge the silence by the chunk before this
    // one and could close a transfer whose receiver has just answered.
    FLastRxMs = now;
    Pump();
}

void TTransferPanel::OnSent(std::string_view bytes, TSessionTime) {
    // FQueued counts what Pump wrote in this transfer. Other bytes going out could exceed it, and
    // the clamp keeps the unsigned count from wrapping: 100 less 128 gives 0.
    FQueued -= std::min<std::uint64_t>(FQueued, bytes.size());
    if (Running()) Pump();
}

void TTransferPanel::OnEvent(const TSessionEvent& event) {
    if (event.Kind == TSessionEvent::TKind::Opened || event.Kind == TSessionEvent::TKind::Closed) {
        // A header begun on one connection must not be completed by bytes from the next.
        FDetector.Reset();
    }
    if (!Running()) return;
    if (event.Kind == TSessionEvent::TKind::Closed ||
        event.Kind == TSessionEvent::TKind::SendFailed) {
        if (event.Kind == TSessionEvent::TKind::Closed && AllAcknowledged()) {
            // The receiver took every block and hung the line up before its
            // answer to the end left it (rb behind socat does): done.
            End(true);
            return;
        }
        // Nothing more can go out: the model stops; its cancel sequence is lost.
        FModel->Cancel(Clock());
        FModel->TakeOutput();
        // The model's last notes are reported now, since End drops the model together with its
        // events.
        TakeEvents();
        // Set before End, which takes a text already present as the reason and does not replace it
        // with the model's own.
        FLastFailure = event.Kind == TSessionEvent::TKind::Closed
                           ? "The port closed during the transfer."
                           : "A write to the port failed during the transfer.";
        End(false);
    }
}

// Moves the transfer on by one or more rounds and may be called from anywhere, even from inside
// itself: Write can lead to OnSent, which calls Pump. Such a nested call only sets FAgain, and the
// outer loop then does another round. The model may be gone when this returns, so callers must not
// use it afterwards.
void TTransferPanel::Pump() {
    if (!Running()) return;
    if (FPumping) {
        FAgain = true;
        return;
    }
    FPumping = true;
    // Clears the flag on each way out, also by an exception. If it stayed set, later calls would
    // return at once and the transfer would stand still.
    struct TDone {
        bool& F;
        ~TDone() { F = false; }
    } done{FPumping};
    // Each round is bounded: one Tick, and at most one window of output; a
    // device that takes everything at once (blocks that went out call Pump
    // again) gets kMaxRounds of them, then the next tick goes on.
    int rounds = 0;
    do {
        // Cleared at the start of the round, so a call nested in this round is still seen by the
        // loop's condition.
        FAgain = false;
        const std::uint32_t now = Clock();
        FModel->Tick(now);
        // Output is left in the model while kRoomBytes or more wait in the queue, which keeps the
        // model from running far ahead of the line. A finished model is emptied regardless,
        // because the end below waits for it.
        if (FModel->Done() || FQueued < kRoomBytes) {
            std::string out = FModel->TakeOutput();
            if (!out.empty() && FSession.Connected()) {
                // Counted before Write, which may report the bytes as sent before it returns.
                // Counted afterwards, the clamp in OnSent would swallow that report and leave
                // FQueued too high.
                FQueued += out.size();
                FSession.Write(std::move(out));
                if (!Running()) return;  // a write failure ended the transfer
            }
        }
        ArmRelease(now);
        TakeEvents();
        // isVisibleTo asks whether the row itself is shown, even while the window around it is
        // hidden; isVisible would then say no and leave an outdated question behind.
        if (QuestionRow->isVisibleTo(QuestionRow->parentWidget()) && !FModel->Asking()) {
            QuestionRow->hide();  // answered, or the model's time for it passed
        }
        // Waits for the last output to be taken, so a closing answer or cancel still reaches the
        // session. End(false) serves success and failure alike, as End asks the model which it
        // was.
        if (FModel->Done() && FModel->PendingOutput() == 0) {
            End(false);
            return;
        }
        if (AllAcknowledgedAndSilent(now)) {
            End(true);
            return;
        }
    } while (FAgain && ++rounds < kMaxRounds);
}

// The signed difference makes a time already past negative, which becomes 0: due at 90 with now at
// 100 fires at once, due at 120 fires in 20 ms. A timer already running is left alone.
void TTransferPanel::ArmRelease(std::uint32_t now) {
    std::uint32_t at = 0;
    if (FReleaseTimer->isActive() || !FModel->ReleaseDue(at)) return;
    FReleaseTimer->start(std::max<std::int32_t>(0, static_cast<std::int32_t>(at - now)));
}

// Turns the model's events into panel state and messages. A kind that leaves the line empty, such
// as a closed file without a text, is not reported.
void TTransferPanel::TakeEvents() {
    for (const TTransferEventData& e : FModel->TakeEvents()) {
        std::string line;
        switch (e.Kind) {
            case ETransferEvent::Started:
                line = "Transfer started: " + e.Text + ".";
                break;
            case ETransferEvent::FileOpened:
                FFile = e.File.Name;
                FFileSize = e.File.Size;
                // FileBytes runs on across files, so its value at the opening is kept to work out
                // the bytes of this file alone.
                FFileBase = FModel->Figures().FileBytes;
                line = "File \"" + e.File.Name + "\"";
                if (e.File.Size >= 0) line += ", " + std::to_string(e.File.Size) + " bytes";
                line += ".";
                break;
            case ETransferEvent::Retry:
                ++FRetries;
                line = "Retry at block " + std::to_string(e.Block) + ": " + e.Text + ".";
                break;
            case ETransferEvent::Note:
                line = e.Text;
                break;
            case ETransferEvent::Question:
                FQuestionName = e.File.Name;
                FQuestionText->setText(
                    QString::fromStdString(e.Text + " Replace it, keep both, or skip it?"));
                QuestionRow->show();
                // Shows the waiting text at once instead of at the next progress tick.
                ShowProgress();
                line = e.Text + " Waiting for Replace, Keep both or Skip.";
                break;
            case ETransferEvent::FileClosed:
                if (!e.Text.empty()) line = "\"" + e.File.Name + "\": " + e.Text;
                break;
            default:
                break;
        }
        if (!line.empty() && Say) Say(line);
    }
}

// Measures against the whole transfer when FTotal is known, else against the current file. With
// FileBytes 5600, a base of 5000 and a file size of 1200, it shows 600 of 1200 and sets the bar to
// 500 of 1000.
void TTransferPanel::ShowProgress() {
    if (!Running()) return;
    const TTransferFigures f = FModel->Figures();
    const std::uint32_t now = Clock();
    const double seconds = (now - FStartMs) / 1000.0;
    if (FModel->Asking()) {
        FBar.Figures->setText(
            QString::fromStdString("\"" + FQuestionName + "\" exists: waiting for an answer"));
        return;
    }
    std::string text = FFile.empty() ? std::string("waiting") : FFile;
    text += "  blocks " + std::to_string(f.Blocks);
    std::optional<std::uint64_t> total;
    std::uint64_t done = f.FileBytes;
    if (FTotal != 0) {
        total = FTotal;
    } else if (FFileSize >= 0) {
        total = static_cast<std::uint64_t>(FFileSize);
        done = f.FileBytes - FFileBase;
    }
    text += "  " + std::to_string(done);
    if (total) text += " of " + std::to_string(*total);
    text += " bytes";
    // The average since the start over all files, so it uses FileBytes and not the bytes of this
    // file. The first half second is left out because so short a time gives wild rates.
    if (seconds > 0.5) text += "  " + Rate(f.FileBytes / seconds);
    text += "  retries " + std::to_string(FRetries);
    FBar.Figures->setText(QString::fromStdString(text));
    FBar.Figures->setToolTip(FBar.Figures->text());
    // Keeps an empty file from dividing by zero. The min holds the bar at its end if more bytes
    // were counted than the size announced.
    if (total && *total > 0) {
        FBar.Progress->setRange(0, 1000);
        FBar.Progress->setValue(static_cast<int>(std::min(done, *total) * 1000 / *total));
    } else {
        // A range from 0 to 0 makes Qt show a busy bar without a percentage.
        FBar.Progress->setRange(0, 0);
    }
}

// Holds for XMODEM and YMODEM sends only, by FXSender. Without the test for 0, a send of empty
// files would count as acknowledged from the start.
bool TTransferPanel::AllAcknowledged() const {
    return FXSender && FTotal != 0 && FModel->Figures().FileBytes >= FTotal;
}

// Each received chunk restarts the silence, so a receiver that still answers keeps the transfer
// open.
bool TTransferPanel::AllAcknowledgedAndSilent(std::uint32_t now) const {
    return AllAcknowledged() && now - FLastRxMs >= kClosingSilenceMs;
}

// Everything wanted from the model is read before it is dropped. OnEnded comes last, when timers,
// files and bar are back at rest, so a handler finds the panel ready for another transfer.
void TTransferPanel::End(bool silentClose) {
    FTimer->stop();
    FReleaseTimer->stop();
    QuestionRow->hide();
    FProgressTimer->stop();
    TTransferFigures figures = FModel->Figures();
    // The last file may lack its closing answer and so not be counted: with two files sent and one
    // counted, the report says two.
    if (silentClose) figures.Files = std::max(figures.Files, FFiles);
    // A text is present here only if OnEvent set it for a closed port or a failed write; it goes
    // before the model's failure text.
    const bool closedPort = !FLastFailure.empty();
    if (!closedPort && FModel->Failed()) FLastFailure = FModel->FailureText();
    FLastFinished = FLastFailure.empty();
    if (Say) {
        if (silentClose) {
            Say("Every block was acknowledged; the receiver did not answer the end of the "
                "transfer.");
        }
        Say((FLastFinished ? "Transfer done: " : "Transfer failed: " + FLastFailure + " ") +
            FiguresText(figures));
    }
    FModel.reset();
    FSink.reset();  // an unfinished file stays as "<name>.part"
    FSource.reset();
    FDetector.Reset();
    ++FTransfers;
    FBar.SetTransferring(false);
    FBar.FileEnded();
    if (OnEnded) OnEnded();
}

void TTransferPanel::AnswerQuestion(EExistingFile answer) {
    QuestionRow->hide();
    // The model may have stopped waiting before the click arrived; the answer is then dropped.
    if (!Running() || !FModel->Asking()) return;
    const std::string name = "\"" + FQuestionName + "\"";
    if (Say) {
        Say(answer == EExistingFile::Replace ? "Replacing " + name + "."
            : answer == EExistingFile::Rename
                ? "Keeping both: the new " + name + " gets a name of its own."
                : "Skipping " + name + ".");
    }
    FModel->Answer(answer, Clock());
    Pump();
}

// Takes the same path as a receive begun by hand, with its questions. Cancelling them does not set
// FIgnored, so the sender's next header shows the row again.
void TTransferPanel::AcceptOffer() {
    OfferRow->hide();
    if (Running()) return;
    ReceiveClick(EFileProtocol::Zmodem);
}

void TTransferPanel::IgnoreOffer() {
    OfferRow->hide();
    FIgnored = true;
    // Starts the quiet time at the click, so a header right after it does not bring the row back.
    FLastMarkMs = Clock();
}
