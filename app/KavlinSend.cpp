// Sending by hand: the three text macros, "Send Hex", typed keys and files.
#include <QComboBox>
#include <QLineEdit>

#include "app/Kavlin.h"
#include "terminal/FileSend.h"
#include "terminal/LineEnd.h"
#include "terminal/TextToInt.h"

void TKavlin::SendMacro(QLineEdit* edit, QComboBox* lineEnd, const char* lead) {
    if (!AutoConnect()) return;
    const std::string data = ToBytes(edit->text()) + LineEndToStr(ToBytes(lineEnd->currentText()));
    if (data.empty()) return;
    PortWrite(data);
    for (unsigned char b : data) AppendOutputLine(ByteTraceLine(lead, b));
}

void TKavlin::Button2Click() {
    SendMacro(Edit1, ComboBox2, "Macro 1:  #");
}
void TKavlin::Button3Click() {
    SendMacro(Edit2, ComboBox3, "Macro 2:  #");
}
void TKavlin::Button4Click() {
    SendMacro(Edit3, ComboBox4, "Macro 3:  #");
}

void TKavlin::Button12Click() {
    if (!AutoConnect()) return;
    const std::int32_t n = TextToIntOr(ToBytes(Edit4->text()), 0);
    const std::string data =
        std::string(1, static_cast<char>(static_cast<std::uint32_t>(n) & 0xFF)) +
        LineEndToStr(ToBytes(ComboBox5->currentText()));
    PortWrite(data);
    for (unsigned char b : data) AppendOutputLine(ByteTraceLine("Macro 4:  #", b));
}

bool TKavlin::Memo2KeyPress(unsigned char key) {
    if (!ComPort->Connected()) ComPort->Open();
    if (ComPort->Connected()) PortWrite(std::string(1, static_cast<char>(key)));
    FVirtualCom.Typed(key);
    return true;
}

void TKavlin::Button11Click() {
    if (!AutoConnect()) return;
    const std::optional<std::string> path = ChooseFile ? ChooseFile() : std::nullopt;
    if (!path) return;
    AppendOutputLine("File: " + *path);
    SendFileInBlocks(*path, [this](const char* data, std::size_t n) { PortWrite(data, n); });
    AppendOutputLine("Done.");
}
