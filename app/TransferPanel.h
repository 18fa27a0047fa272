// TTransferPanel: file transfers with XMODEM, XMODEM-1K, YMODEM and ZMODEM
// in the window, sending and receiving, and the offer to receive when the
// far end starts a ZMODEM send on its own.
//
// It is a consumer of the window's port session (subscribed after the
// receive view) driving one protocol model (transfer/Xmodem.h,
// transfer/Zmodem.h) at a time:
//   - every received chunk goes to the model's Receive;
//   - a timer (kTickMs) and every block the device took call the model's
//     Tick; the model's output goes to the session's Write, taken only while
//     fewer than kRoomBytes wait to go out, so a streaming ZMODEM sender runs
//     at the line's pace and one step never does more than one window's
//     work. The UI thread never waits: the session writes what the device
//     takes now and the rest in later steps;
//   - the clock is an input (Now, steady milliseconds by default).
// Held-back output (an X/YMODEM sender's turnaround after each answer of
// the receiver, kSenderTurnaroundMs in transfer/Transfer.h; the fault plan's
// delay) is released by a precise one-shot timer at the model's ReleaseDue,
// not by the next tick.
//
// What the user sees: the send bar's progress row shows the file, blocks,
// bytes of total, rate and retries; "Cancel" sends the protocol's cancel
// sequence (the far end stops too). The receive view shows no protocol
// bytes while a transfer runs (they would be noise on a terminal), only one
// marked line per transfer event: start, each file, each retry with its
// reason, notes, the end with its figures or the reason it failed (Say).
// Typed keys and the Tester's echo are held off the line meanwhile (Running).
//
// Receiving: "Receive File..." asks for the folder (ChooseFolder), and for
// plain XMODEM, which carries no name, for the file's name (ChooseName);
// received names pass SafeReceivedName (no path parts). A name that exists
// is never overwritten unasked: for the XMODEM name AskReplace asks before
// the transfer; YMODEM and ZMODEM names arrive during it, so the question row
// asks then ("File "f" exists in the folder." with "Replace", "Keep both" and
// "Skip"; also for a "<name>.part" an earlier transfer left), a row, never a
// box, while the transfer waits for the answer: the model holds the file's
// header unanswered, within the sender's patience (lrzsz's: 60 s), and after
// AnswerTimeoutMs (50 s) does not overwrite (ZMODEM skips the file, YMODEM
// keeps both). Skip with YMODEM, which cannot refuse a file, receives it and
// keeps nothing. TReceiveChoice::Replace replaces every name without asking.
// A transfer that ends early keeps what came as "<name>.part".
//
// ZMODEM auto-start: while no transfer runs, the ZRQINIT header
// ("**" ZDLE "B00") in the received bytes shows the offer row ("The far end
// starts a ZMODEM send." with "Accept" and "Ignore"); it never opens a box.
// Accept receives with ZMODEM (asking for the folder); Ignore hides the row,
// and the sender's repeated headers do not bring it back until the line had
// none for kOfferQuietMs.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/SendBar.h"
#include "session/SessionConsumer.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFile.h"
#include "transfer/ZmodemDetect.h"

class QLabel;
class QPushButton;
class QTimer;
class QWidget;
class TPortSession;
class TTransferSink;
class TTransferSource;

class TTransferPanel : public QObject, public TSessionConsumer {
  public:
    static constexpr int kTickMs = 10;
    static constexpr std::size_t kRoomBytes = std::size_t{32} * 1024;
    static constexpr int kMaxRounds = 8;  // rounds of Tick and output in one step
    // After Ignore, the offer comes back only after this long without a header.
    static constexpr std::uint32_t kOfferQuietMs = 10000;
    // An X/YMODEM sender whose blocks were all acknowledged ends as done
    // after this much silence, or when the port closes (the receiver's last
    // answer got lost, or it hung the line up right after it).
    static constexpr std::uint32_t kClosingSilenceMs = 3000;

    // column: where the offer row goes (the window inserts it in its layout).
    TTransferPanel(QObject* owner, TPortSession& session, TSendBar& bar, QWidget* column);
    ~TTransferPanel() override;

    // ---- set by the window
    std::function<void(const std::string&)> Say;  // a marked line in the receive view
    std::function<bool()> OpenPort;               // opens a closed port; true when open
    std::function<std::uint32_t()> Now;           // steady milliseconds

    // ---- the choosers (the window sets dialogs; tests answer)
    struct TReceiveChoice {
        std::string Folder;
        bool Replace = false;  // YMODEM, ZMODEM: names that exist are replaced, not asked about
    };
    std::function<std::optional<TReceiveChoice>()> ChooseFolder;
    std::function<std::optional<std::string>()> ChooseName;   // plain XMODEM's file name
    std::function<bool(const std::string& path)> AskReplace;  // the XMODEM name exists

    // Faults every protocol send puts in its blocks ([Transfer] Inject in
    // the settings file), for trying a far end's retries; none by default.
    TFaultPlan Faults;

    // ---- the user's steps
    // Sends files with a protocol (not Raw); false when none started (the
    // reason went to Say or was raised).
    bool Send(EFileProtocol protocol, const std::vector<std::string>& paths);
    // "Receive File...": asks, then receives.
    void ReceiveClick(EFileProtocol protocol);
    // Receives into choice.Folder (name: plain XMODEM's file name).
    bool Receive(EFileProtocol protocol, const TReceiveChoice& choice, const std::string& name);
    void Cancel();  // "Cancel": the cancel sequence goes out; the far end stops too

    bool Running() const { return FModel != nullptr; }
    // The last transfer's end: its failure text ("" when it finished).
    const std::string& LastFailure() const { return FLastFailure; }
    bool LastFinished() const { return FLastFinished; }
    std::uint64_t Transfers() const { return FTransfers; }  // transfers ended so far
    // Runs when a transfer ends.
    std::function<void()> OnEnded;

    // The offer row of ZMODEM auto-start (object names in brackets).
    QWidget* OfferRow = nullptr;          // (ZmodemOffer)
    QPushButton* AcceptButton = nullptr;  // "Accept" (ZmodemAccept)
    QPushButton* IgnoreButton = nullptr;  // "Ignore" (ZmodemIgnore)
    void AcceptOffer();
    void IgnoreOffer();

    // The question row about a received name that exists (object names in
    // brackets); shown while the model asks (TTransfer::Asking).
    QWidget* QuestionRow = nullptr;         // (TransferQuestion)
    QPushButton* ReplaceButton = nullptr;   // "Replace" (TransferReplace)
    QPushButton* KeepBothButton = nullptr;  // "Keep both" (TransferKeepBoth)
    QPushButton* SkipButton = nullptr;      // "Skip" (TransferSkip)
    void AnswerQuestion(EExistingFile answer);

    // TSessionConsumer
    void OnChunk(std::string_view bytes, TSessionTime time) override;
    void OnEvent(const TSessionEvent& event) override;
    void OnSent(std::string_view bytes, TSessionTime time) override;

  private:
    void Begin(std::unique_ptr<TTransfer> model, bool xSender, std::uint64_t total);
    void Pump();
    void ArmRelease(std::uint32_t now);
    void TakeEvents();
    void ShowProgress();
    void End(bool silentClose);
    bool AllAcknowledged() const;  // an X/YMODEM send whose every block was acknowledged
    bool AllAcknowledgedAndSilent(std::uint32_t now) const;
    std::uint32_t Clock() const;

    TPortSession& FSession;
    TSendBar& FBar;
    QTimer* FTimer = nullptr;
    QTimer* FReleaseTimer = nullptr;  // one shot: held-back output is due
    QTimer* FProgressTimer = nullptr;
    QLabel* FOfferText = nullptr;
    QLabel* FQuestionText = nullptr;
    std::string FQuestionName;  // the file the open question is about
    TZmodemStartDetector FDetector;
    bool FIgnored = false;
    std::uint32_t FLastMarkMs = 0;

    std::unique_ptr<TTransferSource> FSource;
    std::unique_ptr<TTransferSink> FSink;
    std::unique_ptr<TTransfer> FModel;
    bool FXSender = false;
    std::uint64_t FTotal = 0;
    std::uint32_t FFiles = 0;
    std::uint64_t FQueued = 0;
    std::uint32_t FStartMs = 0, FLastRxMs = 0;
    bool FPumping = false, FAgain = false;
    std::string FFile;
    std::int64_t FFileSize = -1;
    std::uint64_t FFileBase = 0, FRetries = 0;
    std::string FLastFailure;
    bool FLastFinished = false;
    std::uint64_t FTransfers = 0;
};
