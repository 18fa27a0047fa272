#include "app/SendBar.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "app/ErrorBox.h"
#include "app/LayoutKit.h"
#include "app/WidgetText.h"
#include "terminal/ByteString.h"
#include "terminal/LineEnd.h"
#include "terminal/SendQueue.h"

TSendBar::TSendBar(QObject* owner, QWidget* area, int viewRowY)
    : QObject(owner), FArea(area), FViewRowY(viewRowY) {
    QWidget* p = area;
    MacroText[0] = MakeEdit(p, "Edit1", "", 8, 5, 97);
    MakeLabel(p, "Label25", "+", 8, 30, true);
    MacroLineEnd[0] = MakeLineEndBox(p, "ComboBox2", 24, 28, 81);
    MacroButton[0] = MakeButton(p, "Button2", "Send", 8, 51, 97, 17);
    MacroText[1] = MakeEdit(p, "Edit2", "", 120, 5, 97);
    MakeLabel(p, "Label26", "+", 120, 30, true);
    MacroLineEnd[1] = MakeLineEndBox(p, "ComboBox3", 136, 28, 81);
    MacroButton[1] = MakeButton(p, "Button3", "Send", 120, 51, 97, 17);
    MacroText[2] = MakeEdit(p, "Edit3", "", 232, 5, 97);
    MakeLabel(p, "Label27", "+", 232, 30, true);
    MacroLineEnd[2] = MakeLineEndBox(p, "ComboBox4", 248, 28, 81);
    MacroButton[2] = MakeButton(p, "Button4", "Send", 232, 51, 97, 17);
    MacroText[3] = MakeEdit(p, "Edit4", "1", 344, 5, 81);
    MacroLineEnd[3] = MakeLineEndBox(p, "ComboBox5", 344, 28, 81);
    MacroButton[3] = MakeButton(p, "Button12", "Send &Hex", 344, 51, 81, 17);
    // After the five line ends, the checks a macro may end with.
    for (QComboBox* box : MacroLineEnd) {
        for (const TCheckLineEnd& c : kCheckLineEnds) {
            box->addItem(QString::fromLatin1(c.Name.data(), static_cast<qsizetype>(c.Name.size())));
        }
    }
    ControlCharsBox = MakeCheck(p, "CheckBox6", "Show control chars", 8, viewRowY, 129, 17);
    HexViewBox = MakeCheck(p, "CheckBox5", "Show HEX", 136, viewRowY, 97, 17);
    SendFileButton = MakeButton(p, "Button11", "Send &File", 232, viewRowY, 97, 17);
    Describe();

    for (int n = 0; n < 4; ++n) {
        connect(MacroLineEnd[n], &QComboBox::currentTextChanged, this,
                [this, n] { ShowLineEndTip(n); });
        connect(MacroButton[n], &QPushButton::clicked, this, [this, n] {
            Guard([this, n] {
                if (OnMacro) OnMacro(n);
            });
        });
    }
    connect(SendFileButton, &QPushButton::clicked, this, [this] {
        Guard([this] {
            if (OnSendFile) OnSendFile();
        });
    });
}

void TSendBar::Describe() {
    ::Describe(MacroText[0], "Macro 1 text");
    ::Describe(MacroLineEnd[0], "Macro 1 line end");
    ::Describe(MacroText[1], "Macro 2 text");
    ::Describe(MacroLineEnd[1], "Macro 2 line end");
    ::Describe(MacroText[2], "Macro 3 text");
    ::Describe(MacroLineEnd[2], "Macro 3 line end");
    ::Describe(MacroText[3], "Hex byte",
               "A number, decimal or $ or 0x hex: its low byte is sent; or hex bytes \"01 03 00 "
               "00\", the last may be a check: crc16modbus, crc16ccitt, crc16xmodem, "
               "crc16kermit, crc32, crc8, sum8 or xor8");
    ::Describe(MacroLineEnd[3], "Hex byte line end");
    for (int n = 0; n < 4; ++n) ShowLineEndTip(n);
    ControlCharsBox->setToolTip(QStringLiteral("Shows bytes below 32 as #nn"));
    HexViewBox->setToolTip(QStringLiteral("Shows each received byte in hex on a line of its own"));
    // "Send" repeats: each gets a shortcut ("Send Hex" has its mnemonic).
    Shortcut(MacroButton[0], "Alt+1");
    Shortcut(MacroButton[1], "Alt+2");
    Shortcut(MacroButton[2], "Alt+3");
}

void TSendBar::AddBreakAndProgress(QWidget* column) {
    ProgressRow = new QWidget(column);
    ProgressRow->setObjectName(QStringLiteral("SendBar"));
    auto* row = new QHBoxLayout(ProgressRow);
    row->setContentsMargins(4, 2, 4, 2);
    Progress = new QProgressBar(ProgressRow);
    Progress->setObjectName(QStringLiteral("SendProgress"));
    Progress->setTextVisible(false);
    Progress->setFixedHeight(14);
    Figures = new QLabel(ProgressRow);
    Figures->setObjectName(QStringLiteral("SendFigures"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), ProgressRow);
    CancelButton->setObjectName(QStringLiteral("SendCancel"));
    CancelButton->setFixedHeight(17);
    row->addWidget(Progress, 1);
    row->addWidget(Figures);
    row->addWidget(CancelButton);
    // The progress bar gives up width first: the figures show whole.
    Progress->setMinimumWidth(40);
    ProgressRow->hide();

    // The protocol menu's arrow right of "Send File" (FitTexts places it).
    ProtocolButton = new QToolButton(FArea);
    ProtocolButton->setObjectName(QStringLiteral("SendProtocol"));
    ProtocolButton->setArrowType(Qt::DownArrow);
    ProtocolButton->setPopupMode(QToolButton::InstantPopup);
    ProtocolButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    ProtocolButton->setGeometry(330, FViewRowY, 13, 17);
    ProtocolButton->setAccessibleName(QStringLiteral("File protocol"));
    auto* menu = new QMenu(ProtocolButton);
    auto* group = new QActionGroup(menu);
    const char* const names[] = {"Raw", "XMODEM", "XMODEM-1K", "YMODEM", "ZMODEM"};
    for (int i = 0; i < 5; ++i) {
        ProtocolAction[i] = menu->addAction(QString::fromLatin1(names[i]));
        ProtocolAction[i]->setCheckable(true);
        group->addAction(ProtocolAction[i]);
        connect(ProtocolAction[i], &QAction::triggered, this,
                [this, i] { SetProtocol(static_cast<EFileProtocol>(i)); });
    }
    menu->addSeparator();
    ReceiveFileAction = menu->addAction(QStringLiteral("Receive File..."));
    ProtocolButton->setMenu(menu);
    SetProtocol(EFileProtocol::Raw);
    connect(ReceiveFileAction, &QAction::triggered, this, [this] {
        Guard([this] {
            if (OnReceiveFile) OnReceiveFile();
        });
    });

    // "Break" beside "Send File", under "Send Hex".
    BreakButton = new QPushButton(QStringLiteral("Break"), FArea);
    BreakButton->setObjectName(QStringLiteral("Button16"));
    BreakButton->setGeometry(344, FViewRowY, 81, 17);

    FProgressTimer = new QTimer(this);
    FProgressTimer->setInterval(250);
    connect(FProgressTimer, &QTimer::timeout, this, [this] {
        if (OnProgressTick) OnProgressTick();
    });
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        if (OnCancel) OnCancel();
    });
    connect(BreakButton, &QPushButton::clicked, this, [this] {
        Guard([this] {
            if (OnBreak) OnBreak();
        });
    });
}

std::string TSendBar::MacroBytes(int macro) const {
    const std::string lineEnd = ToBytes(MacroLineEnd[macro]->currentText());
    const std::string text = ToBytes(MacroText[macro]->text());
    if (macro == 3) return WithLineEnd(ParseByteString(text), lineEnd);
    return WithLineEnd(text, lineEnd);
}

void TSendBar::ShowLineEndTip(int macro) {
    // A check's name is wider than the box: the tooltip names the choice.
    QComboBox* box = MacroLineEnd[static_cast<std::size_t>(macro)];
    QString tip = QStringLiteral(
        "Line end sent after the text: none, CR, LF, CRLF or LFCR (in these capitals), or a "
        "check of what goes before it (+ CRC16 Modbus ... + XOR8)");
    if (LineEndCheck(ToBytes(box->currentText()))) {
        tip = QStringLiteral("Sends the text and its check: ") + box->currentText() +
              QStringLiteral("\n") + tip;
    }
    box->setToolTip(tip);
}

void TSendBar::AddSendLine(QWidget* column) {
    SendLineRow = new QWidget(column);
    SendLineRow->setObjectName(QStringLiteral("SendLineRow"));
    auto* row = new QHBoxLayout(SendLineRow);
    row->setContentsMargins(4, 1, 4, 1);
    row->setSpacing(4);
    auto* label = new QLabel(QStringLiteral("Send:"), SendLineRow);
    label->setObjectName(QStringLiteral("SendLineLabel"));
    SendLine = new QLineEdit(SendLineRow);
    SendLine->setObjectName(QStringLiteral("SendLine"));
    SendLine->setFixedHeight(21);
    label->setBuddy(SendLine);
    SendLineEnd = MakeLineEndBox(SendLineRow, "SendLineEnd", 0, 0, 65);
    SendLineEnd->setCurrentIndex(SendLineEnd->findText(QStringLiteral("CRLF")));
    SendLineButton = new QPushButton(QStringLiteral("Send"), SendLineRow);
    SendLineButton->setObjectName(QStringLiteral("SendLineButton"));
    SendLineButton->setFixedHeight(21);
    row->addWidget(label);
    row->addWidget(SendLine, 1);
    row->addWidget(SendLineEnd);
    row->addWidget(SendLineButton);
    ::Describe(SendLine, "Send line",
               "Return sends the text and the line end; Up/Down recall earlier lines, "
               "Ctrl+R searches them");
    ::Describe(SendLineEnd, "Send line end",
               "Line end sent after the text: none, CR, LF, CRLF or LFCR (in these capitals)");
    SendLine->installEventFilter(this);

    auto send = [this] {
        Guard([this] {
            if (OnSendLine) OnSendLine();
        });
    };
    connect(SendLine, &QLineEdit::returnPressed, this, send);
    connect(SendLineButton, &QPushButton::clicked, this, send);
    // Typing ends a search; the text typed is then the line being edited.
    connect(SendLine, &QLineEdit::textEdited, this, [this] { FFound.reset(); });
}

std::string TSendBar::SendLineBytes() const {
    return ToBytes(SendLine->text()) + LineEndToStr(ToBytes(SendLineEnd->currentText()));
}

void TSendBar::LineSent() {
    FHistory.Add(ToBytes(SendLine->text()));
    FFound.reset();
    SendLine->clear();
}

void TSendBar::ShowRecalled(const std::string& line) {
    SendLine->setText(QString::fromLatin1(line.data(), static_cast<int>(line.size())));
    SendLine->end(false);
}

void TSendBar::Recall(bool older) {
    FFound.reset();
    const std::optional<std::string> line =
        older ? FHistory.Older(ToBytes(SendLine->text())) : FHistory.Newer();
    if (line) ShowRecalled(*line);
}

void TSendBar::SearchBack() {
    // The first press takes the send line's text as what to look for.
    if (!FFound) FQuery = ToBytes(SendLine->text());
    const std::size_t before = FFound ? *FFound : FHistory.Size();
    const std::optional<std::size_t> hit = FHistory.FindOlder(FQuery, before);
    if (!hit) {
        QApplication::beep();
        return;
    }
    const std::string edited = FFound ? std::string() : FQuery;
    ShowRecalled(FHistory.RecallAt(*hit, edited));
    FFound = hit;
}

bool TSendBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == SendLine && event->type() == QEvent::KeyPress) {
        const auto* ke = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = ke->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::NoModifier && (ke->key() == Qt::Key_Up || ke->key() == Qt::Key_Down)) {
            Recall(ke->key() == Qt::Key_Up);
            return true;
        }
        if (mods == Qt::ControlModifier && ke->key() == Qt::Key_R) {
            SearchBack();
            return true;
        }
    }
    if (watched == SendLine && event->type() == QEvent::ShortcutOverride) {
        // Ctrl+R belongs to the send line while it has the focus.
        const auto* ke = static_cast<QKeyEvent*>(event);
        if ((ke->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier &&
            ke->key() == Qt::Key_R) {
            event->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool TSendBar::HexView() const {
    return HexViewBox->isChecked();
}

bool TSendBar::ControlChars() const {
    return ControlCharsBox->isChecked();
}

EFileProtocol TSendBar::Protocol() const {
    for (int i = 0; i < 5; ++i) {
        if (ProtocolAction[i]->isChecked()) return static_cast<EFileProtocol>(i);
    }
    return EFileProtocol::Raw;
}

void TSendBar::SetProtocol(EFileProtocol p) {
    QAction* a = ProtocolAction[static_cast<int>(p)];
    a->setChecked(true);
    const QString tip = QStringLiteral("Sends a file (") + a->text() + QStringLiteral(")");
    SendFileButton->setToolTip(tip);
    ProtocolButton->setToolTip(QStringLiteral("File protocol: ") + a->text() +
                               QStringLiteral("; Receive File..."));
}

void TSendBar::SetTransferring(bool on) {
    SendFileButton->setEnabled(!on);
    ReceiveFileAction->setEnabled(!on);
    for (QAction* a : ProtocolAction) a->setEnabled(!on);
}

void TSendBar::FileStarted() {
    SendFileButton->setEnabled(false);
    Progress->setRange(0, 1000);
    Progress->setValue(0);
    Figures->clear();
    ProgressRow->show();
    FProgressTimer->start();
}

void TSendBar::ShowProgress(std::uint64_t sent, std::optional<std::uint64_t> total,
                            std::uint64_t elapsedMs) {
    if (total && *total > 0) {
        Progress->setRange(0, 1000);
        Progress->setValue(static_cast<int>(std::min<std::uint64_t>(sent, *total) * 1000 / *total));
    } else if (!total) {
        Progress->setRange(0, 0);  // size unknown: a busy bar
    }
    Figures->setText(QString::fromLatin1(ProgressText(sent, total, elapsedMs)));
}

void TSendBar::FileEnded() {
    FProgressTimer->stop();
    ProgressRow->hide();
    SendFileButton->setEnabled(true);
}

void TSendBar::FitTexts() {
    // The macros' lists are as wide as their longest choice.
    for (QComboBox* box : MacroLineEnd) {
        const QFontMetrics fm(box->view()->font());
        int widest = 0;
        for (int i = 0; i < box->count(); ++i) {
            widest = std::max(widest, fm.horizontalAdvance(box->itemText(i)));
        }
        box->view()->setMinimumWidth(widest + 24);
    }
    FitToText(ControlCharsBox);
    FitToText(HexViewBox);
    HexViewBox->resize(HexViewBox->sizeHint().width(), HexViewBox->height());
    AfterInRow(ControlCharsBox, HexViewBox);
    AfterInRow(HexViewBox, SendFileButton);
    AfterInRow(SendFileButton, ProtocolButton);
    AfterInRow(ProtocolButton, BreakButton);
}
