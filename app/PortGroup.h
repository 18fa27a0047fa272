// The COM Port group ("GroupBox1"): the port, baud-rate and flow-control
// selectors (the baud-rate box also takes any typed rate), the line-settings button ("8N2": data
// bits, parity, stop bits, a menu per setting), the connection lamp (red closed, lime open, yellow
// waiting for the port), the four signal lamps (CTS, DSR, RI, RLSD), the DTR,
// RTS and "Reconnect" boxes, "Connect" / "Disconnect" and "Create new
// instance".
//
// The group owns its widgets and the ring lamp's one-second timer. It knows
// nothing of the port: the window hands it what to show (the settings, the
// port list, the lamps' states) and hears the user's choices through the
// callbacks below.
#pragma once

#include <QGroupBox>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serial/ComSettings.h"
#include "serial/PortList.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QToolButton;
class TLamp;
struct TModemLines;

class TPortGroup : public QGroupBox {
  public:
    explicit TPortGroup(QWidget* parent);

    // The user's steps, set by the window (each runs under Guard).
    std::function<void()> OnConnect;    // "Connect" / "Disconnect"
    std::function<void()> OnNewWindow;  // "Create new instance"
    // An entry picked in a selector (1 port, 2 baud rate, 3 flow control);
    // fires for the user's picks only, not for the settings load.
    std::function<void(int selector, int index)> OnPicked;
    std::function<void()> OnPortTextCommitted;  // the typed port name: Enter or leaving the box
    // A rate typed into the baud-rate box, as typed (Enter or leaving the
    // box after an edit); the window reads it with ParseBaudRate.
    std::function<void(const std::string& typed)> OnBaudRateTyped;
    std::function<void(std::string TComSettings::*field, const std::string& value)> OnLineSetting;
    std::function<void(bool on)> OnReconnect;  // "Reconnect" toggled

    // The port selector becomes editable (any name or path may be typed),
    // the line-settings menu is made. The window calls it once everything
    // is built: the selector's text field then comes last in the window's
    // keyboard order, where it always was.
    void SetUpPortBox();

    // The port list into the port selector; the typed text stays.
    void FillPorts(const std::vector<TPortInfo>& ports);
    // The settings shown: the port's name (unless the user is typing one),
    // its device path in the tooltip, the line summary and its menu ticks.
    void ShowSettings(const TComSettings& s);
    // The baud rate and flow control selected as the settings say. A custom
    // rate shows the "Custom" entry, unless the box shows that very rate
    // typed; its tooltip names the rate.
    void SelectSettings(const TComSettings& s);
    // The baud-rate box shows rate (a typed rate once applied).
    void ShowBaudRate(const std::string& rate);
    // The open port's rate as its driver reports it (-1: not known): the
    // box's tooltip names it when it is not the rate asked for.
    void ShowLineSpeed(long asked, long made);
    // The value of a selector's entry: a listed port by its stable name
    // where it has one.
    std::string PickedValue(int selector, int index) const;
    void ShowPortText(const std::string& port);  // the port selector's text
    // The typed port name when the user edited it since (taking it), or nothing.
    std::optional<std::string> TakeTypedPort();

    // The connection lamp and button.
    void ShowOpen();     // lime, "Disconnect"
    void ShowLost();     // yellow: the reason follows, then the wait
    void ShowWaiting();  // yellow, "Disconnect"
    void ShowClosed();   // red, "Connect"
    // The signal lamps: CTS, DSR, RLSD as the lines are; RI lit a second.
    void ShowLines(const TModemLines& lines);
    void Ring();
    bool Dtr() const;
    bool Rts() const;

    // The fit-texts pass (after the window's fonts are set): the signal
    // lamps end before their labels, the line button holds its widest
    // summary and the connection lamp moves right to make room.
    void FitTexts();

    // Controls (object names in brackets).
    QComboBox* PortBox = nullptr;            // (ComComboBox1), editable
    QComboBox* BaudRateBox = nullptr;        // (ComComboBox2), editable
    QComboBox* FlowControlBox = nullptr;     // (ComComboBox3)
    QToolButton* LineButton = nullptr;       // "8N2" (LineButton)
    TLamp* ConnectedLamp = nullptr;          // (Shape1)
    TLamp* CtsLamp = nullptr;                // (ComLed1)
    TLamp* DsrLamp = nullptr;                // (ComLed2)
    TLamp* RingLamp = nullptr;               // (ComLed3)
    TLamp* RlsdLamp = nullptr;               // (ComLed4)
    QCheckBox* DtrBox = nullptr;             // "DTR" (DTRCheckBox)
    QCheckBox* RtsBox = nullptr;             // "RTS" (RTSCheckBox)
    QCheckBox* ReconnectBox = nullptr;       // "Reconnect" (ReconnectCheckBox)
    QPushButton* ConnectButton = nullptr;    // "Connect" / "Disconnect" (Button1)
    QPushButton* NewWindowButton = nullptr;  // "Create &new instance" (Button7)

  private:
    void Build();
    void Describe();
};
