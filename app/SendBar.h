// The send bar: the four macros of the sending area (a text, "+" and a line
// end over a "Send" button each; the fourth is "Send Hex", whose text is a
// list of byte values; a line end may also be a check of what goes before
// it, terminal/LineEnd.h), the receive view's "Show control chars" and "Show
// HEX", "Send File" and "Break", and the progress row under the output view
// ("SendBar": a bar, the figures, "Cancel") with its refresh timer; and the
// send line under the output view ("SendLineRow": "Send:", a one-line text,
// its line end and a "Send" button) with the history of the lines sent.
//
// The send line: Return (or its "Send") sends the text as it is (text is
// text: a leading "$" or "0x" means nothing; "Send Hex" is the place for
// byte values) plus the chosen line end. Up and Down recall earlier lines
// (terminal/SendHistory.h; an edited line is kept as the draft while
// recalling). Ctrl+R searches back: the first press looks for the newest
// line that holds the text in the send line, each further press for an
// older one; typing ends the search. The window sends the bytes and then
// calls LineSent, which keeps the line and empties the send line.
//
// The bar owns these widgets and the timer; they sit in the sending area and
// the middle column the window hands in (the window keeps the area's height
// and the column's order). It knows nothing of the port: the window reads the
// macros' bytes from it, hears its buttons through the callbacks, and tells
// it when a file send starts, moves on and ends.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "terminal/SendHistory.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QWidget;

// How "Send File" sends and "Receive File..." receives.
enum class EFileProtocol { Raw, Xmodem, Xmodem1k, Ymodem, Zmodem };

class TSendBar : public QObject {
  public:
    // Builds the macros, the view row's check boxes and "Send File" in area,
    // their row's top at viewRowY.
    TSendBar(QObject* owner, QWidget* area, int viewRowY);
    // The send line row, a child of column (the window places it).
    void AddSendLine(QWidget* column);
    // "Break" in the view row and the progress row (a child of column,
    // hidden); made after the timeline row, so that the keyboard reaches
    // "Break" after "Clear".
    void AddBreakAndProgress(QWidget* column);

    // The user's steps, set by the window (each runs under Guard).
    std::function<void(int macro)> OnMacro;  // a "Send" (0..2) or "Send Hex" (3)
    std::function<void()> OnSendFile;        // "Send File"
    std::function<void()> OnBreak;           // "Break"
    std::function<void()> OnCancel;          // "Cancel" of the progress row
    std::function<void()> OnProgressTick;    // every 250 ms while a file goes out
    std::function<void()> OnReceiveFile;     // "Receive File..." of the protocol menu
    std::function<void()> OnSendLine;        // Return or "Send" of the send line

    // The bytes macro n (0..3) sends: its text and line end; the hex macro's
    // text read as byte values (raising on a bad list).
    std::string MacroBytes(int macro) const;
    // The send line's bytes: its text and line end.
    std::string SendLineBytes() const;
    // The send line went out: its text joins the history, the line empties.
    void LineSent();
    TSendHistory& History() { return FHistory; }
    const TSendHistory& History() const { return FHistory; }
    bool HexView() const;       // "Show HEX"
    bool ControlChars() const;  // "Show control chars"
    // The protocol chosen in the protocol menu (Raw at start).
    EFileProtocol Protocol() const;
    void SetProtocol(EFileProtocol p);
    // While a protocol transfer runs: "Send File" and "Receive File..." wait.
    void SetTransferring(bool on);

    // A file send: the row shows, "Send File" waits; its figures; its end.
    void FileStarted();
    void ShowProgress(std::uint64_t sent, std::optional<std::uint64_t> total,
                      std::uint64_t elapsedMs);
    void FileEnded();

    // The fit-texts pass: the view row's check boxes hold their captions
    // and what follows them moves right.
    void FitTexts();

    // Controls (object names in brackets).
    std::array<QLineEdit*, 4> MacroText{};      // (Edit1..Edit4)
    std::array<QComboBox*, 4> MacroLineEnd{};   // (ComboBox2..ComboBox5)
    std::array<QPushButton*, 4> MacroButton{};  // "Send" (Button2..Button4), "Send &Hex" (Button12)
    QCheckBox* ControlCharsBox = nullptr;       // "Show control chars" (CheckBox6)
    QCheckBox* HexViewBox = nullptr;            // "Show HEX" (CheckBox5)
    QPushButton* SendFileButton = nullptr;      // "Send &File" (Button11)
    QPushButton* BreakButton = nullptr;         // "Break" (Button16)
    QToolButton* ProtocolButton = nullptr;      // the protocol menu's arrow (SendProtocol)
    std::array<QAction*, 5> ProtocolAction{};   // "Raw", "XMODEM", ... (by EFileProtocol)
    QAction* ReceiveFileAction = nullptr;       // "Receive File..."
    QWidget* ProgressRow = nullptr;             // (SendBar)
    QProgressBar* Progress = nullptr;           // (SendProgress)
    QLabel* Figures = nullptr;                  // (SendFigures)
    QPushButton* CancelButton = nullptr;        // "Cancel" (SendCancel)
    QWidget* SendLineRow = nullptr;             // (SendLineRow)
    QLineEdit* SendLine = nullptr;              // (SendLine), after "Send:"
    QComboBox* SendLineEnd = nullptr;           // (SendLineEnd)
    QPushButton* SendLineButton = nullptr;      // "Send" (SendLineButton)

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Describe();
    void ShowLineEndTip(int macro);  // the tooltip names a chosen check
    // Up (older) / Down (newer) on the send line; Ctrl+R.
    void Recall(bool older);
    void SearchBack();
    void ShowRecalled(const std::string& line);
    QWidget* FArea;
    TSendHistory FHistory;
    // Ctrl+R: the text searched for and the line found last (none while no
    // search is going on).
    std::string FQuery;
    std::optional<std::size_t> FFound;
    int FViewRowY;
    QTimer* FProgressTimer = nullptr;
};
