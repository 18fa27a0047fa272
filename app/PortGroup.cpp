/*
 * Builds the COM port box of controls and turns what the user does there into calls of the
 * callbacks its owner has set, run through Guard and skipped while unset. In the other direction
 * the owner pushes settings, port lists and line states in through the Fill, Show and Select
 * methods, which change only widgets. The constructor leaves the port box without a text field and
 * the line button without a menu; SetUpPortBox adds both, so it has to run before the methods that
 * use them. The text fields' modified flag is shared state: it separates typing in progress from
 * text set by code and decides what may be overwritten or reported.
 */
#include "app/PortGroup.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "app/ErrorBox.h"
#include "app/Lamp.h"
#include "app/LayoutKit.h"
#include "app/WidgetText.h"
#include "serial/ComPort.h"
#include "serial/LineSummary.h"

namespace {
// Selects the entry equal to value without regard to case, or none.
void SelectText(QComboBox* box, const std::string& value) {
    // Stays -1 when nothing matches, which deselects and, in an editable box, also empties the
    // text.
    int found = -1;
    for (int i = 0; i < box->count(); ++i) {
        if (CompareTextNoCase(ToBytes(box->itemText(i)), value) == 0) {
            found = i;
            break;
        }
    }
    box->setCurrentIndex(found);
}
}  // namespace

TPortGroup::TPortGroup(QWidget* parent) : QGroupBox(QStringLiteral("COM Port"), parent) {
    setObjectName(QStringLiteral("GroupBox1"));
    setFont(BoldFont());
    setFixedHeight(277);
    // Build comes first, since Describe and the connections below use the widgets it creates.
    Build();
    Describe();

    // The pointer to member is resolved at click time, so the owner may set or replace the
    // callback after construction.
    auto click = [this](QPushButton* b, std::function<void()> TPortGroup::*fn) {
        connect(b, &QPushButton::clicked, this, [this, fn] {
            Guard([this, fn] {
                if (this->*fn) (this->*fn)();
            });
        });
    };
    click(ConnectButton, &TPortGroup::OnConnect);
    click(NewWindowButton, &TPortGroup::OnNewWindow);
    // The numbers follow the order of this list (1 port, 2 baud rate, 3 flow control) and
    // PickedValue decodes them the same way; change both together.
    int selector = 1;
    for (QComboBox* c : {PortBox, BaudRateBox, FlowControlBox}) {
        connect(c, &QComboBox::activated, this, [this, selector](int index) {
            Guard([this, selector, index] {
                if (OnPicked) OnPicked(selector, index);
            });
        });
        ++selector;
    }
    QLineEdit* baud = BaudRateBox->lineEdit();
    connect(baud, &QLineEdit::editingFinished, this, [this, baud] {
        // editingFinished comes for Enter and again when the focus leaves. Clearing the flag
        // before the callback makes each edit reported once, even if the callback itself moves the
        // focus.
        if (!baud->isModified()) return;
        baud->setModified(false);
        const std::string typed = ToBytes(baud->text());
        Guard([this, &typed] {
            if (OnBaudRateTyped) OnBaudRateTyped(typed);
        });
    });
}

void TPortGroup::Build() {
    QWidget* g = this;
    MakeLabel(g, "Label5", "Port:", 8, 18, true);
    PortBox = MakePickList(g, "ComComboBox1", 8, 40, 73);  // made editable in SetUpPortBox
    MakeLabel(g, "Label6", "Baud Rate:", 96, 18, true);
    BaudRateBox = MakePickList(g, "ComComboBox2", 96, 40, 73);
    for (auto n : kBaudRateNames)
        BaudRateBox->addItem(QString::fromLatin1(n.data(), int(n.size())));
    // Any rate may be typed; the window checks it. Nothing is completed or
    // looked up in the list on Enter (a typed "1" is not "110").
    BaudRateBox->setEditable(true);
    BaudRateBox->setInsertPolicy(QComboBox::NoInsert);
    BaudRateBox->setDuplicatesEnabled(true);
    BaudRateBox->setCompleter(nullptr);
    MakeLabel(g, "Label7", "Flow Control:", 8, 66, true);
    FlowControlBox = MakePickList(g, "ComComboBox3", 8, 88, 89);
    for (auto n : kFlowControlNames) {
        FlowControlBox->addItem(QString::fromLatin1(n.data(), int(n.size())));
    }
    LineButton = Named(new QToolButton(g), "LineButton");  // "8N2": data bits, parity, stop bits
    LineButton->setPopupMode(QToolButton::InstantPopup);
    LineButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Padding and the menu arrow would take room from the caption in a button placed only 27
    // pixels wide.
    LineButton->setStyleSheet(
        QStringLiteral("QToolButton { padding: 0px; } "
                       "QToolButton::menu-indicator { image: none; }"));
    Place(LineButton, 99, 88, 27, 21);
    ConnectedLamp = MakeLamp(g, "Shape1", TLamp::Red(), 130, 72, 33, 33);
    CtsLamp = MakeLamp(g, "ComLed1", TLamp::Dark(), 16, 112, 25, 25);
    MakeLabel(g, "Label1", "CTS", 40, 116, true);
    DsrLamp = MakeLamp(g, "ComLed2", TLamp::Dark(), 88, 112, 25, 25);
    MakeLabel(g, "Label2", "DSR", 112, 116, true);
    RingLamp = MakeLamp(g, "ComLed3", TLamp::Dark(), 16, 136, 25, 25);
    MakeLabel(g, "Label3", "RI", 40, 140, true);
    RlsdLamp = MakeLamp(g, "ComLed4", TLamp::Dark(), 88, 136, 25, 25);
    MakeLabel(g, "Label4", "RLSD", 112, 140, true);
    DtrBox = MakeCheck(g, "DTRCheckBox", "DTR", 24, 160, 57, 17);
    RtsBox = MakeCheck(g, "RTSCheckBox", "RTS", 96, 160, 65, 17);
    ReconnectBox = MakeCheck(g, "ReconnectCheckBox", "Reconnect", 24, 182, 137, 17);
    ConnectButton = MakeButton(g, "Button1", "Connect", 8, 204, 161, 25);
    NewWindowButton = MakeButton(g, "Button7", "Create &new instance", 8, 236, 161, 25);
    PlainChildren(this);
}

void TPortGroup::Describe() {
    LabelFor(this, "Label5", PortBox);
    LabelFor(this, "Label6", BaudRateBox);
    LabelFor(this, "Label7", FlowControlBox);
    ConnectedLamp->SetCaption(QStringLiteral("Connected"), TLamp::Lime());
    CtsLamp->SetCaption(QStringLiteral("CTS"), TLamp::Red());
    DsrLamp->SetCaption(QStringLiteral("DSR"), TLamp::Red());
    RingLamp->SetCaption(QStringLiteral("RI"), TLamp::Red());
    RlsdLamp->SetCaption(QStringLiteral("RLSD"), TLamp::Red());
    DtrBox->setToolTip(QStringLiteral("Data Terminal Ready output line"));
    RtsBox->setToolTip(QStringLiteral("Request To Send output line"));
    // The port box is narrower than most paths: its tooltip holds the whole
    // name as typed (once applied, the device path Connect opens).
    QComboBox* port = PortBox;
    // This follows the text only while the box's signals are not blocked; ShowSettings blocks them
    // and sets the tooltip itself.
    QObject::connect(port, &QComboBox::editTextChanged, port,
                     [port](const QString& text) { port->setToolTip(text); });
    // The caption changes ("Connect"/"Disconnect"): a shortcut, not a mnemonic.
    Shortcut(ConnectButton, "Alt+C");
}

// Call it once, before FillPorts, ShowSettings or TakeTypedPort: they use the line edit and the
// menu made here without a null check. A second call would connect the handlers twice.
void TPortGroup::SetUpPortBox() {
    // Any device name or path may be typed; what is typed stays as typed
    // (no completion, no picking of a list entry that differs in case).
    PortBox->setEditable(true);
    PortBox->setInsertPolicy(QComboBox::NoInsert);
    PortBox->setDuplicatesEnabled(true);  // Enter does not look the text up in the list
    PortBox->setCompleter(nullptr);
    PortBox->setAccessibleName(QStringLiteral("Port"));
    // The connection lamp has three states; each is named.
    ConnectedLamp->SetStateNames({{TLamp::Lime(), QStringLiteral("Connected")},
                                  {TLamp::Red(), QStringLiteral("Not connected")},
                                  {TLamp::Yellow(), QStringLiteral("Waiting for the port")}});
    // Fires without an edit too, and carries no text: TakeTypedPort tells whether something was
    // typed.
    connect(PortBox->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        Guard([this] {
            if (OnPortTextCommitted) OnPortTextCommitted();
        });
    });

    // Line settings: one menu per setting, the current value ticked.
    auto* menu = new QMenu(LineButton);
    // The pointer to member names the setting a menu changes, so one loop serves all three and the
    // callback needs no case per menu.
    struct TSetting {
        const char* Title;
        std::string TComSettings::*Field;
        const std::string_view* Names;
        std::size_t Count;
    };
    const TSetting settings[] = {
        {"Data bits", &TComSettings::DataBits, kDataBitsNames.data(), kDataBitsNames.size()},
        {"Parity", &TComSettings::Parity, kParityNames.data(), kParityNames.size()},
        {"Stop bits", &TComSettings::StopBits, kStopBitsNames.data(), kStopBitsNames.size()}};
    for (const TSetting& s : settings) {
        QMenu* sub = menu->addMenu(QString::fromLatin1(s.Title));
        sub->setObjectName(QString::fromLatin1(s.Title));
        for (std::size_t i = 0; i < s.Count; ++i) {
            const std::string value(s.Names[i]);
            QAction* a = sub->addAction(QString::fromLatin1(value));
            a->setCheckable(true);
            a->setData(QString::fromLatin1(value));
            const auto field = s.Field;
            // A click toggles the entry's own tick and nothing here unticks its neighbours;
            // ShowSettings puts the ticks right for the whole menu. It uses setChecked, which does
            // not emit triggered, so it does not come back here.
            connect(a, &QAction::triggered, this, [this, field, value] {
                Guard([&] {
                    if (OnLineSetting) OnLineSetting(field, value);
                });
            });
        }
    }
    LineButton->setMenu(menu);
    LineButton->setToolTip(QStringLiteral("Data bits, parity, stop bits"));
    LineButton->setAccessibleName(QStringLiteral("Line settings"));

    // Off ends a wait under way.
    connect(ReconnectBox, &QCheckBox::toggled, this, [this](bool on) {
        // toggled also fires when code changes the box, unlike the activated and triggered signals
        // used for the other choices.
        Guard([this, on] {
            if (OnReconnect) OnReconnect(on);
        });
    });
}

void TPortGroup::FitTexts() {
    for (QCheckBox* b : {DtrBox, RtsBox, ReconnectBox}) FitToText(b);
    // The signal lamps' circles end before their labels and the next row.
    for (TLamp* lamp : {CtsLamp, DsrLamp, RingLamp, RlsdLamp}) lamp->resize(23, 23);
    // The line-settings button holds its widest summary ("8M1.5"); the
    // connection lamp moves right to make room.
    QStringList summaries;
    // Measures every combination of data bits, parity letter and stop bits, so the button's width
    // need not change with the settings.
    for (auto data : kDataBitsNames) {
        for (char parity : std::string_view("NOEMS")) {
            for (auto stop : kStopBitsNames) {
                summaries << QString::fromLatin1(std::string(data) + parity + std::string(stop));
            }
        }
    }
    FitCaptions(LineButton, summaries, 3);
    // The lamp only ever moves right, so a repeated pass does no harm. With the button at 99 and
    // 27 wide the sum is 129 and a lamp at 130 stays; a width of 40 would move it to 142.
    ConnectedLamp->move(std::max(ConnectedLamp->x(), LineButton->x() + LineButton->width() + 3),
                        ConnectedLamp->y());
}

// Refilling wipes the text field, so its text, modified flag and cursor are saved first and put
// back after, and a port name being typed survives a list refresh.
void TPortGroup::FillPorts(const std::vector<TPortInfo>& ports) {
    QLineEdit* edit = PortBox->lineEdit();
    const QString shown = edit->text();
    const bool edited = edit->isModified();
    const int cursor = edit->cursorPosition();
    {
        const QSignalBlocker block(PortBox);
        PortBox->clear();
        int widest = 0;
        const QFontMetrics fm(PortBox->view()->font());
        for (const TPortInfo& p : ports) {
            const QString line = QString::fromUtf8(PortListLine(p));
            // The entry shows the descriptive line but carries the value to use as its data, which
            // PickedValue returns.
            PortBox->addItem(line, QString::fromLatin1(PortChoiceValue(p)));
            PortBox->setItemData(PortBox->count() - 1, QString::fromLatin1(p.Name),
                                 Qt::ToolTipRole);
            widest = std::max(widest, fm.horizontalAdvance(line));
        }
        // The popup is widened to its longest line because the box itself is far narrower. An
        // empty list gives the bare 30.
        PortBox->view()->setMinimumWidth(widest + 30);
        // Adding to an empty box selects its first entry. Deselecting empties the text, so the
        // saved text is set after this.
        PortBox->setCurrentIndex(-1);
        edit->setText(shown);
    }
    // setText clears the modified flag and moves the cursor, so both are restored last.
    edit->setModified(edited);
    edit->setCursorPosition(cursor);
}

void TPortGroup::ShowSettings(const TComSettings& s) {
    QLineEdit* edit = PortBox->lineEdit();
    if (!edit->isModified()) {  // the user's typing in progress stays
        const QSignalBlocker block(PortBox);
        edit->setText(QString::fromLatin1(s.Port));
        // A long path then shows its beginning, not its end.
        edit->setCursorPosition(0);
    }
    PortBox->setToolTip(QString::fromLatin1(TComPort::DevicePath(s.Port)));
    LineButton->setText(QString::fromLatin1(LineSummary(s)));
    // The submenus are told apart by the titles SetUpPortBox gave them, and any other title is
    // taken as stop bits, so a new setting needs its own case here.
    for (QAction* sub : LineButton->menu()->actions()) {
        const QString title = sub->text();
        const std::string& value = title == QStringLiteral("Data bits") ? s.DataBits
                                   : title == QStringLiteral("Parity")  ? s.Parity
                                                                        : s.StopBits;
        for (QAction* a : sub->menu()->actions()) {
            a->setChecked(CompareTextNoCase(ToBytes(a->data().toString()), value) == 0);
        }
    }
}

void TPortGroup::SelectSettings(const TComSettings& s) {
    const bool custom = CompareTextNoCase(s.BaudRate, "Custom") == 0;
    const std::string customRate = std::to_string(s.CustomBaudRate);
    {
        const QSignalBlocker block(BaudRateBox);
        // With a custom rate of 250000 and "250000" already in the box, the text is left alone;
        // with any other text the "Custom" entry is selected. A listed rate is always selected.
        if (!custom || ToBytes(BaudRateBox->currentText()) != customRate)
            SelectText(BaudRateBox, s.BaudRate);
    }
    // Replaces whatever ShowLineSpeed wrote, so that notice has to be set after this call.
    BaudRateBox->setToolTip(
        custom ? QString::fromLatin1("Custom rate: " + customRate + " baud")
               : QStringLiteral("Pick a rate or type any from 50 to 20000000, then Enter"));
    SelectText(FlowControlBox, FlowControlName(s.Flow));
}

void TPortGroup::ShowLineSpeed(long asked, long made) {
    // Unknown or equal rates leave the tooltip as it is. Asked 250000 and made 249600 gives "The
    // device runs at 249600 baud (250000 was asked for)".
    if (asked <= 0 || made <= 0 || made == asked) return;
    BaudRateBox->setToolTip(QString::fromLatin1("The device runs at " + std::to_string(made) +
                                                " baud (" + std::to_string(asked) +
                                                " was asked for)"));
}

void TPortGroup::ShowBaudRate(const std::string& rate) {
    const QSignalBlocker block(BaudRateBox);
    const int listed = BaudRateBox->findText(QString::fromLatin1(rate));
    // For an unlisted rate the index is -1, which empties the text, so the text is set afterwards.
    BaudRateBox->setCurrentIndex(listed);
    BaudRateBox->setEditText(QString::fromLatin1(rate));
    // Leaving the box must not report the rate as newly typed.
    BaudRateBox->lineEdit()->setModified(false);
}

std::string TPortGroup::PickedValue(int selector, int index) const {
    const QComboBox* box = selector == 1 ? PortBox : selector == 2 ? BaudRateBox : FlowControlBox;
    // Only port entries carry data; baud rates and flow controls fall back to their text. An index
    // outside the list gives an empty string.
    const QVariant stored = box->itemData(index);
    return ToBytes(stored.isValid() ? stored.toString() : box->itemText(index));
}

void TPortGroup::ShowPortText(const std::string& port) {
    PortBox->setEditText(QString::fromLatin1(port));
}

std::optional<std::string> TPortGroup::TakeTypedPort() {
    QLineEdit* edit = PortBox->lineEdit();
    if (!edit->isModified()) return std::nullopt;
    // Hands the text out once and lets ShowSettings write to the field again. A field the user
    // emptied gives an empty string, not nothing.
    edit->setModified(false);
    return ToBytes(edit->text());
}

void TPortGroup::ShowOpen() {
    ConnectedLamp->SetColor(TLamp::Lime());
    SetButtonText(ConnectButton, QStringLiteral("Disconnect"));
}

void TPortGroup::ShowLost() {
    // The button's caption is left as it was; ShowWaiting or ShowClosed sets it.
    ConnectedLamp->SetColor(TLamp::Yellow());
}

void TPortGroup::ShowWaiting() {
    ConnectedLamp->SetColor(TLamp::Yellow());
    SetButtonText(ConnectButton, QStringLiteral("Disconnect"));
}

void TPortGroup::ShowClosed() {
    ConnectedLamp->SetColor(TLamp::Red());
    SetButtonText(ConnectButton, QStringLiteral("Connect"));
}

// RI is left out because Ring lights that lamp for a fixed time instead of following a level.
void TPortGroup::ShowLines(const TModemLines& l) {
    CtsLamp->SetColor(l.CTS ? TLamp::Red() : TLamp::Dark());
    DsrLamp->SetColor(l.DSR ? TLamp::Red() : TLamp::Dark());
    RlsdLamp->SetColor(l.RLSD ? TLamp::Red() : TLamp::Dark());
}

void TPortGroup::Ring() {
    // A ring while the lamp is lit does not extend its second.
    if (RingLamp->Color() == TLamp::Red()) return;
    RingLamp->SetColor(TLamp::Red());
    // The lit lamp doubles as the mark that a timer is pending, so there is one at a time: rings
    // at 0 and 600 ms still go dark at 1000 ms. With this as context the timer does not fire once
    // the group is destroyed.
    QTimer::singleShot(1000, this, [this] { RingLamp->SetColor(TLamp::Dark()); });
}

bool TPortGroup::Dtr() const {
    return DtrBox->isChecked();
}

bool TPortGroup::Rts() const {
    return RtsBox->isChecked();
}
