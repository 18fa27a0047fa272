// The input view's timeline: timestamps, port and line events, sent bytes,
// capture to file, the find bar, the Clear button and the history limit.
// The models (TRxView, TLogCapture, TRxFinder) hold the logic; this is glue.
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ErrorBox.h"
#include "app/FindBar.h"
#include "app/Kavlin.h"
#include "app/SendBar.h"
#include "app/TimelineBar.h"
#include "app/Views.h"
#include "base/TimeOfDay.h"
#include "terminal/InputView.h"

void TKavlin::BuildTimelineControls() {
    // The bottom row of the sending area, below "Show control chars" / "Show
    // HEX" / "Send File" / "Break"; the log label above the sending area.
    FTimeline = new TTimelineBar(this, FFrame.SendingArea, kTimelineRowY, FFrame.Middle);
    if (auto* col = qobject_cast<QVBoxLayout*>(FFrame.Middle->layout())) {
        col->insertWidget(col->indexOf(FFrame.SendingArea), FTimeline->LogLabel);
    }
    // The find bar sits above the input view, hidden until Ctrl+F.
    FFindBar = new TFindBar(FFrame.Middle);
    if (auto* col = qobject_cast<QVBoxLayout*>(FFrame.Middle->layout()))
        col->insertWidget(0, FFindBar);
}

void TKavlin::ConnectTimelineHandlers() {
    FTimeline->OnTimestamps = [this](bool on) {
        FRxView.SetKeepTimes(on);
        FViews->Input->SetShowTimes(on);
    };
    FTimeline->OnClear = [this] { Memo1DblClick(); };
    FTimeline->OnLog = [this] { LogButtonClick(); };

    // In the input view: Ctrl+F opens the find bar, F3 and Shift+F3 step.
    auto* find = new QShortcut(QKeySequence::Find, FViews->Input);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { OpenFindBar(); });
    auto* next = new QShortcut(QKeySequence(Qt::Key_F3), FViews->Input);
    next->setContext(Qt::WidgetWithChildrenShortcut);
    connect(next, &QShortcut::activated, this, [this] { FindStep(true); });
    auto* prev = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), FViews->Input);
    prev->setContext(Qt::WidgetWithChildrenShortcut);
    connect(prev, &QShortcut::activated, this, [this] { FindStep(false); });
    FFindBar->OnStep = [this](bool forward) { FindStep(forward); };
    FFindBar->OnClosed = [this] {
        FViews->Input->setFocus();
        FViews->Input->FollowNewest();  // the hit was a visit: new data shows again
    };
    FFindBar->OnQuery = [this](const std::string& query, bool hex, bool ignoreCase) {
        FFinder.SetQuery(query, hex, ignoreCase);
    };

    ChooseLogFile = [this]() -> std::optional<TLogChoice> {
        static const QString kRaw = QStringLiteral("Raw bytes (*)");
        static const QString kText = QStringLiteral("Text log (*.log)");
        QFileDialog dialog(this, QStringLiteral("Log"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters({kRaw, kText});
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        TLogChoice c;
        c.Path = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
        c.Format = dialog.selectedNameFilter() == kText ? TLogFormat::Text : TLogFormat::Raw;
        if (QFileInfo::exists(dialog.selectedFiles().first())) {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Log"),
                            QStringLiteral("%1 exists.").arg(dialog.selectedFiles().first()),
                            QMessageBox::NoButton, this);
            QPushButton* append = box.addButton(QStringLiteral("Append"), QMessageBox::AcceptRole);
            QPushButton* replace =
                box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
            box.addButton(QMessageBox::Cancel);
            box.exec();
            if (box.clickedButton() == append) {
                c.Append = true;
            } else if (box.clickedButton() != replace) {
                return std::nullopt;
            }
        }
        return c;
    };
}

TLogSpelling TKavlin::Spelling() const {
    return {FSendBar->HexView(), FSendBar->ControlChars()};
}

void TKavlin::ShowSent(const char* data, std::size_t n) {
    if (FTimeline->Sent() && n > 0) {
        const TRxTime now = LocalWallClockMs();
        const std::string_view bytes(data, n);
        FRxView.AddSent(bytes, FSendBar->HexView(), FSendBar->ControlChars(), FViews->InputWidth(),
                        now);
        FViews->Refresh();
        FLog.Sent(bytes, now, Spelling());
        CheckLog();
    }
}

void TKavlin::TimelineEvent(const std::string& text, TEventClass cls) {
    const bool shown = cls == TEventClass::Notice      ? true
                       : cls == TEventClass::Reconnect ? FShowReconnectEvents
                                                       : FTimeline->Events();
    if (!shown) return;
    const TRxTime now = LocalWallClockMs();
    FRxView.AddEvent(text, now);
    FViews->Refresh();
    FLog.Event(text, now);
    CheckLog();
}

// Compares the new line states with the last ones seen and reports each difference as an event. If
// CTS and RLSD both go from off to on in one call, this adds "CTS on" and then "RLSD on".
void TKavlin::LinesChangedEvents(const TModemLines& l) {
    const struct {
        const char* Name;
        bool TModemLines::*Line;
    } lines[] = {
        {"CTS", &TModemLines::CTS}, {"DSR", &TModemLines::DSR}, {"RLSD", &TModemLines::RLSD}};
    for (const auto& line : lines) {
        if (l.*line.Line == FEventLines.*line.Line) continue;
        // Stored even when TimelineEvent then hides the event. Otherwise ticking "Show events"
        // later would report a change that happened long before.
        FEventLines.*line.Line = l.*line.Line;
        TimelineEvent(std::string(line.Name) + (l.*line.Line ? " on" : " off"),
                      TEventClass::LineChange);
    }
}

void TKavlin::ComPortRxGap(std::uint64_t lost) {
    // The view marks the place as its event lines say; a log always does
    // (a text log with the same line, a raw log in the message below).
    const TRxTime now = LocalWallClockMs();
    if (FShowReconnectEvents) {
        FRxView.AddEvent(std::to_string(lost) + " bytes lost: receive buffer full", now);
        FViews->Refresh();
    }
    if (FLog.Gap(lost, now)) FGapRawLog = FLog.Path();
    CheckLog();
    if (FGapBox == TGapBox::Open) return;  // the same episode: its mark says it
    FGapLost += lost;
    ++FGapPlaces;
    if (FGapBox == TGapBox::Posted) return;
    FGapBox = TGapBox::Posted;
    // Shown after the receive handler returns: receiving goes on.
    QTimer::singleShot(0, this, [this] { ShowGapMessage(); });
}

// Runs from the event loop after ComPortRxGap has posted it, and tells the totals gathered up to
// that moment.
void TKavlin::ShowGapMessage() {
    const std::string n = std::to_string(FGapLost);
    const std::string message =
        FGapPlaces == 1
            ? n + " received bytes were lost: the receive buffer was full while the window was "
                  "busy. The input view marks the place."
            : n + " received bytes were lost in " + std::to_string(FGapPlaces) +
                  " places: the receive buffer was full while the window was busy. The input "
                  "view marks the places.";
    const std::string rawLog =
        FGapRawLog.empty() ? std::string() : " The raw log " + FGapRawLog + " lacks these bytes.";
    // The texts above are already built, so the totals can be reset here. This must happen before
    // the box opens, because ComPortRxGap can run while it is up and checks this state.
    FGapBox = TGapBox::Open;
    FGapLost = 0;
    FGapPlaces = 0;
    FGapRawLog.clear();
    // The destructor sets the state back on every way out, also when ShowError throws. If it
    // stayed Open, ComPortRxGap would return early from then on and no later gap would get a
    // message.
    struct TClosed {
        TGapBox& Box;
        ~TClosed() { Box = TGapBox::None; }
    } closed{FGapBox};
    ShowError(message + rawLog);  // a modal box: gaps meanwhile only add their marks
}

void TKavlin::LogButtonClick() {
    if (FLog.Active()) {
        FLog.Close();
        CheckLog();
        return;
    }
    const std::optional<TLogChoice> choice = ChooseLogFile ? ChooseLogFile() : std::nullopt;
    if (!choice) return;
    FLog.Open(choice->Path, choice->Format, choice->Append, LocalWallClockMs());
    CheckLog();
}

void TKavlin::CheckLog() {
    const std::string error = FLog.TakeError();
    if (!error.empty()) {
        // Shown after the receive handler returns: receiving goes on.
        QTimer::singleShot(0, this, [error] { ShowError(error); });
    }
    FTimeline->ShowLog(FLog.Active(), FLog.Active() ? FLog.Path() : std::string(),
                       FLog.Active() ? FLog.Size() : 0);
}

void TKavlin::OpenFindBar() {
    FFindBar->Open();
}

void TKavlin::FindStep(bool forward) {
    if (FFindBar->isHidden()) {
        OpenFindBar();
        return;
    }
    FRxView.Flush();
    if (const std::optional<TRxHit> hit = FFinder.Step(FRxView, forward))
        FViews->Input->ShowHit(*hit);
    FFindBar->ShowStatus(FFinder.Status());
}
