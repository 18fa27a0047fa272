/*
 * Builds the row of timeline controls and the log label, and passes clicks on to callbacks the
 * window sets. Events() and Sent() read their boxes directly, so no copy of that state can go
 * stale. ShowLog redraws the log's state from its arguments, and FitTexts lays the row out again
 * once the real text widths are known.
 */
#include "app/TimelineBar.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <cstdio>

#include "app/ErrorBox.h"
#include "app/LayoutKit.h"

namespace {
QCheckBox* Check(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
    auto* c = Named(new QCheckBox(QString::fromLatin1(text), parent), name);
    c->setGeometry(x, y, w, 17);
    return c;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
    auto* b = Named(new QPushButton(QString::fromLatin1(text), parent), name);
    b->setGeometry(x, y, w, 17);
    return b;
}

// Picks the unit by powers of 1024: 1023 gives "1023 bytes", 1536 gives "1.5 KiB" and 5242880
// gives "5.0 MiB". Just under a limit the rounding shows, as 1048575 gives "1024.0 KiB".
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

TTimelineBar::TTimelineBar(QObject* owner, QWidget* area, int y, QWidget* column) : QObject(owner) {
    // Places at 96 dpi; FitTexts widens.
    QWidget* p = area;
    TimestampsBox = Check(p, "TimestampsBox", "Timestamps", 8, y, 97);
    EventsBox = Check(p, "EventsBox", "Show events", 120, y, 97);
    SentBox = Check(p, "SentBox", "Show sent", 232, y, 89);
    LogButton = Button(p, "LogButton", "Log...", 329, y, 52);
    ClearButton = Button(p, "ClearButton", "Clear", 384, y, 41);
    LogLabel = Named(new QLabel(column), "LogLabel");
    LogLabel->setContentsMargins(8, 1, 8, 1);
    LogLabel->hide();

    // The callback is looked up at each toggle, so the window may set it after construction.
    // Unlike the two buttons' callbacks it runs without Guard.
    connect(TimestampsBox, &QCheckBox::toggled, this, [this](bool on) {
        if (OnTimestamps) OnTimestamps(on);
    });
    connect(ClearButton, &QPushButton::clicked, this, [this] {
        Guard([this] {
            if (OnClear) OnClear();
        });
    });
    connect(LogButton, &QPushButton::clicked, this, [this] {
        Guard([this] {
            if (OnLog) OnLog();
        });
    });
}

bool TTimelineBar::Events() const {
    return EventsBox->isChecked();
}

bool TTimelineBar::Sent() const {
    return SentBox->isChecked();
}

// Texts are compared before they are set, so repeated calls with the same state cause no needless
// updates. When inactive, text and path stay empty, which clears the tooltip and hides the label.
void TTimelineBar::ShowLog(bool active, const std::string& logPath, std::uint64_t size) {
    const QString wanted = active ? QStringLiteral("Stop log") : QStringLiteral("Log...");
    if (LogButton->text() != wanted) LogButton->setText(wanted);
    QString text;
    QString path;
    if (active) {
        path = QFile::decodeName(logPath.c_str());
        const QString sizeText = QStringLiteral("  ") + QString::fromLatin1(SizeText(size));
        // The size is kept whole and the name gets the rest. With a parent 300 wide, margins of 8
        // and 8 and a size text of 60, the name is shortened to 224.
        const QMargins m = LogLabel->contentsMargins();
        const int room = LogLabel->parentWidget()->contentsRect().width() - m.left() - m.right();
        const QFontMetrics fm(LogLabel->font());
        text = fm.elidedText(QFileInfo(path).fileName(), Qt::ElideMiddle,
                             room - fm.horizontalAdvance(sizeText)) +
               sizeText;
    }
    if (LogLabel->text() != text) LogLabel->setText(text);
    if (LogLabel->toolTip() != path) LogLabel->setToolTip(path);
    LogLabel->setVisible(!text.isEmpty());
}

void TTimelineBar::FitTexts() {
    for (QCheckBox* b : {TimestampsBox, EventsBox, SentBox}) FitToText(b);
    // Fitted for both captions, so the button need not change its width when ShowLog swaps them.
    FitCaptions(LogButton, {QStringLiteral("Log..."), QStringLiteral("Stop log")});
    // Goes from left to right, because each control is placed by its left neighbour, which must
    // already have its final place and width.
    AfterInRow(TimestampsBox, EventsBox);
    AfterInRow(EventsBox, SentBox);
    AfterInRow(SentBox, LogButton);
    AfterInRow(LogButton, ClearButton);
}
