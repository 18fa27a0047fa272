// The timeline bar: the bottom row of the sending area ("Timestamps", "Show
// events", "Show sent", "Log..." / "Stop log", "Clear") and, while a log is
// captured, the log label above the sending area (the file's name, shortened
// in the middle when long, and its size; the whole path in the tooltip).
//
// The bar owns these widgets; the window hands in the area and the column
// they sit in (the window keeps the area's height and the column's order),
// hears the buttons through the callbacks and tells it the log's state.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

class TTimelineBar : public QObject {
  public:
    // The row in area at rowY; the log label a child of column (hidden).
    TTimelineBar(QObject* owner, QWidget* area, int rowY, QWidget* column);

    std::function<void(bool on)> OnTimestamps;  // "Timestamps" toggled
    std::function<void()> OnClear;              // "Clear" (runs under Guard)
    std::function<void()> OnLog;                // "Log..." / "Stop log" (runs under Guard)

    bool Events() const;  // "Show events"
    bool Sent() const;    // "Show sent"
    // The log's state: the button's caption, the label's text and tooltip
    // (path "" and inactive: the label hides).
    void ShowLog(bool active, const std::string& path, std::uint64_t size);

    // The fit-texts pass: "Log..." holds "Stop log"; the row moves right
    // where a caption grew.
    void FitTexts();

    // Controls (object names in brackets).
    QCheckBox* TimestampsBox = nullptr;  // "Timestamps" (TimestampsBox)
    QCheckBox* EventsBox = nullptr;      // "Show events" (EventsBox)
    QCheckBox* SentBox = nullptr;        // "Show sent" (SentBox)
    QPushButton* LogButton = nullptr;    // "Log..." / "Stop log" (LogButton)
    QPushButton* ClearButton = nullptr;  // "Clear" (ClearButton)
    QLabel* LogLabel = nullptr;          // (LogLabel)
};
