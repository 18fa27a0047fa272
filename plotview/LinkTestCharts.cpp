/*
 * Puts the two delay charts and three text lines into one widget and keeps them in step with the
 * statistics. ModelChanged just starts a one-shot timer; when it fires, Refresh rebuilds the texts
 * and asks both charts to repaint. The latency text is separate: SetPort sets it, and Refresh
 * leaves its wording alone.
 */
#include "plotview/LinkTestCharts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "plot/LatencyTimer.h"
#include "plotview/DelayCharts.h"

TLinkTestCharts::TLinkTestCharts(const TDelayStats& stats, QWidget* parent)
    : QWidget(parent),
      FStats(stats),
      FDelay(new TDelayChart(stats, this)),
      FHistogram(new TDelayHistogramChart(stats, this)),
      FSummary(new QLabel(this)),
      FSteps(new QLabel(this)),
      FLatency(new QLabel(this)) {
    FDelay->setObjectName(QStringLiteral("delayChart"));
    FHistogram->setObjectName(QStringLiteral("delayHistogram"));
    FSummary->setObjectName(QStringLiteral("linkSummaryLabel"));
    FSteps->setObjectName(QStringLiteral("linkStepsLabel"));
    FLatency->setObjectName(QStringLiteral("latencyTimerLabel"));
    FLatency->setWordWrap(true);
    FLatency->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the command can be copied
    auto* charts = new QHBoxLayout;
    charts->addWidget(FDelay, 3);
    charts->addWidget(FHistogram, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(charts, 1);
    layout->addWidget(FSummary);
    layout->addWidget(FSteps);
    layout->addWidget(FLatency);
    FFrameTimer.setSingleShot(true);
    FFrameTimer.setInterval(kFrameMs);
    connect(&FFrameTimer, &QTimer::timeout, this, [this] { Refresh(); });
    // The first Refresh hides the steps and latency labels while they have no text, so they take
    // no room in the layout before results arrive.
    Refresh();
}

void TLinkTestCharts::ModelChanged() {
    // A running timer is not restarted. Restarting it would let a steady stream of results closer
    // together than kFrameMs postpone the refresh without end.
    if (!FFrameTimer.isActive()) FFrameTimer.start();
}

void TLinkTestCharts::SetPort(const std::string& port, const std::string& root) {
    const std::string text = LatencyTimerText(port, root);
    FLatency->setText(QString::fromStdString(text));
    FLatency->setVisible(!text.empty());
}

void TLinkTestCharts::Refresh() {
    const TDelaySummary s = ShownSummary(FStats);
    QString summary;
    // Before the first answer or loss the line is empty; with losses alone it gives the counts but
    // leaves the percentiles out, as there is no delay to take them from.
    if (s.Answered + s.Lost > 0) {
        summary = tr("%1 answered, %2 lost").arg(s.Answered).arg(s.Lost);
        if (s.Answered > 0) {
            summary += QStringLiteral("; p50 %1, p99 %2, max %3")
                           .arg(QString::fromStdString(DelayMsText(s.P50)),
                                QString::fromStdString(DelayMsText(s.P99)),
                                QString::fromStdString(DelayMsText(s.Max)));
        }
    }
    FSummary->setText(summary);
    const std::string steps = DelayStepsText(FStats.Steps());
    FSteps->setText(QString::fromStdString(steps));
    FSteps->setVisible(!steps.empty());
    FLatency->setVisible(!FLatency->text().isEmpty());
    FDelay->update();
    FHistogram->update();
}

QString TLinkTestCharts::SummaryText() const {
    return FSummary->text();
}

QString TLinkTestCharts::StepsText() const {
    // isHidden() tells whether this label itself was hidden. isVisible() would also be false while
    // the parent window is not shown, and the text would then read as empty.
    return FSteps->isHidden() ? QString() : FSteps->text();
}

QString TLinkTestCharts::LatencyText() const {
    return FLatency->isHidden() ? QString() : FLatency->text();
}
