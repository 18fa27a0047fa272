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
#include "app/Kavlin.h"
#include "app/SendBar.h"
#include "base/TimeOfDay.h"
#include "terminal/InputView.h"

namespace {

template <class T>
T* NamedChild(T* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QCheckBox* Check(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
    auto* c = NamedChild(new QCheckBox(QString::fromLatin1(text), parent), name);
    c->setGeometry(x, y, w, 17);
    return c;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
    auto* b = NamedChild(new QPushButton(QString::fromLatin1(text), parent), name);
    b->setGeometry(x, y, w, 17);
    return b;
}

std::string SizeText(std::uint64_t n) {
    char buf[64];
    if (n < 1024) {
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(n));
    } else if (n < std::uint64_t{1024} * 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(n) / 1024);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(n) / (1024 * 1024));
    }
    return buf;
}

}  // namespace

void TKavlin::BuildTimelineControls() {
    // The bottom row of the sending area, below "Show control chars" / "Show
    // HEX" / "Send File" / "Break" (places at 96 dpi; FitTexts widens).
    QWidget* p = Panel3;
    const int y = kTimelineRowY;
    TimestampsBox = Check(p, "TimestampsBox", "Timestamps", 8, y, 97);
    EventsBox = Check(p, "EventsBox", "Show events", 120, y, 97);
    SentBox = Check(p, "SentBox", "Show sent", 232, y, 89);
    LogButton = Button(p, "LogButton", "Log...", 329, y, 52);
    ClearButton = Button(p, "ClearButton", "Clear", 384, y, 41);
    // While capturing, the file's name and size on a line of their own
    // above the sending area (the name shortened in the middle when long,
    // the whole path in the tooltip).
    LogLabel = NamedChild(new QLabel(Panel1), "LogLabel");
    LogLabel->setContentsMargins(8, 1, 8, 1);
    LogLabel->hide();
    if (auto* col = qobject_cast<QVBoxLayout*>(Panel1->layout())) {
        col->insertWidget(col->indexOf(Panel3), LogLabel);
    }

    // The find bar sits above the input view, hidden until Ctrl+F.
    FindBar = NamedChild(new QWidget(Panel1), "FindBar");
    auto* row = new QHBoxLayout(FindBar);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(4);
    auto* label = new QLabel(QStringLiteral("Find:"), FindBar);
    FindEdit = NamedChild(new QLineEdit(FindBar), "Find");
    FindEdit->setAccessibleName(QStringLiteral("Find"));
    label->setBuddy(FindEdit);
    FindHexBox = NamedChild(new QCheckBox(QStringLiteral("Hex"), FindBar), "FindHexBox");
    FindCaseBox = NamedChild(new QCheckBox(QStringLiteral("Ignore case"), FindBar), "FindCaseBox");
    FindStatus = NamedChild(new QLabel(FindBar), "FindStatus");
    FindStatus->setMinimumWidth(90);
    row->addWidget(label);
    row->addWidget(FindEdit, 1);
    row->addWidget(FindHexBox);
    row->addWidget(FindCaseBox);
    row->addWidget(FindStatus);
    if (auto* col = qobject_cast<QVBoxLayout*>(Panel1->layout())) col->insertWidget(0, FindBar);
    FindBar->hide();
}

void TKavlin::ConnectTimelineHandlers() {
    connect(TimestampsBox, &QCheckBox::toggled, this, [this](bool on) {
        FRxView.SetKeepTimes(on);
        Memo1->SetShowTimes(on);
    });
    connect(ClearButton, &QPushButton::clicked, this,
            [this] { Guard([this] { Memo1DblClick(); }); });
    connect(LogButton, &QPushButton::clicked, this,
            [this] { Guard([this] { LogButtonClick(); }); });

    auto* find = new QShortcut(QKeySequence::Find, Memo1);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { OpenFindBar(); });
    auto* findInBar = new QShortcut(QKeySequence::Find, FindBar);
    findInBar->setContext(Qt::WidgetWithChildrenShortcut);
    connect(findInBar, &QShortcut::activated, this, [this] { OpenFindBar(); });
    for (QWidget* scope : {static_cast<QWidget*>(Memo1), FindBar}) {
        auto* next = new QShortcut(QKeySequence(Qt::Key_F3), scope);
        next->setContext(Qt::WidgetWithChildrenShortcut);
        connect(next, &QShortcut::activated, this, [this] { FindStep(true); });
        auto* prev = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), scope);
        prev->setContext(Qt::WidgetWithChildrenShortcut);
        connect(prev, &QShortcut::activated, this, [this] { FindStep(false); });
    }
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), FindBar);
    close->setContext(Qt::WidgetWithChildrenShortcut);
    connect(close, &QShortcut::activated, this, [this] {
        FindBar->hide();
        Memo1->setFocus();
        Memo1->FollowNewest();  // the hit was a visit: new data shows again
    });
    connect(FindEdit, &QLineEdit::returnPressed, this, [this] { FindStep(true); });
    auto requery = [this] {
        FFinder.SetQuery(ToBytes(FindEdit->text()), FindHexBox->isChecked(),
                         FindCaseBox->isChecked());
        FindStatus->clear();
    };
    connect(FindEdit, &QLineEdit::textChanged, this, requery);
    connect(FindHexBox, &QCheckBox::toggled, this, requery);
    connect(FindCaseBox, &QCheckBox::toggled, this, requery);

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
    if (SentBox->isChecked() && n > 0) {
        const TRxTime now = LocalWallClockMs();
        const std::string_view bytes(data, n);
        FRxView.AddSent(bytes, FSendBar->HexView(), FSendBar->ControlChars(), Memo1->width(), now);
        Memo1->ModelChanged();
        FLog.Sent(bytes, now, Spelling());
        CheckLog();
    }
}

void TKavlin::TimelineEvent(const std::string& text, TEventClass cls) {
    const bool shown = cls == TEventClass::Notice      ? true
                       : cls == TEventClass::Reconnect ? FShowReconnectEvents
                                                       : EventsBox->isChecked();
    if (!shown) return;
    const TRxTime now = LocalWallClockMs();
    FRxView.AddEvent(text, now);
    Memo1->ModelChanged();
    FLog.Event(text, now);
    CheckLog();
}

void TKavlin::LinesChangedEvents(const TModemLines& l) {
    const struct {
        const char* Name;
        bool TModemLines::*Line;
    } lines[] = {
        {"CTS", &TModemLines::CTS}, {"DSR", &TModemLines::DSR}, {"RLSD", &TModemLines::RLSD}};
    for (const auto& line : lines) {
        if (l.*line.Line == FEventLines.*line.Line) continue;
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
        Memo1->ModelChanged();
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
    FGapBox = TGapBox::Open;
    FGapLost = 0;
    FGapPlaces = 0;
    FGapRawLog.clear();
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
    const QString wanted = FLog.Active() ? QStringLiteral("Stop log") : QStringLiteral("Log...");
    if (LogButton->text() != wanted) LogButton->setText(wanted);
    UpdateLogLabel();
}

void TKavlin::UpdateLogLabel() {
    QString text;
    QString path;
    if (FLog.Active()) {
        path = QFile::decodeName(FLog.Path().c_str());
        const QString size = QStringLiteral("  ") + QString::fromLatin1(SizeText(FLog.Size()));
        const QMargins m = LogLabel->contentsMargins();
        const int room = Panel1->contentsRect().width() - m.left() - m.right();
        const QFontMetrics fm(LogLabel->font());
        text = fm.elidedText(QFileInfo(path).fileName(), Qt::ElideMiddle,
                             room - fm.horizontalAdvance(size)) +
               size;
    }
    if (LogLabel->text() != text) LogLabel->setText(text);
    if (LogLabel->toolTip() != path) LogLabel->setToolTip(path);
    LogLabel->setVisible(!text.isEmpty());
}

void TKavlin::OpenFindBar() {
    FindBar->show();
    FindEdit->setFocus();
    FindEdit->selectAll();
}

void TKavlin::FindStep(bool forward) {
    if (FindBar->isHidden()) {
        OpenFindBar();
        return;
    }
    FRxView.Flush();
    if (const std::optional<TRxHit> hit = FFinder.Step(FRxView, forward)) Memo1->ShowHit(*hit);
    FindStatus->setText(QString::fromLatin1(FFinder.Status()));
}
