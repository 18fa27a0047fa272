#include "app/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <exception>
#include <set>

#include "terminal/ByteString.h"
#include "terminal/ControlPictures.h"

namespace {
std::function<void(const std::string&)> gSink;
std::set<std::string> gOpenBoxes;  // messages whose box is on screen now
}  // namespace

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

void SetErrorSink(std::function<void(const std::string&)> sink) {
    gSink = std::move(sink);
}

void ShowError(const std::string& message) {
    const std::string text = ErrorBoxText(message);
    if (gSink) {
        gSink(text);
        return;
    }
    // Timers and port events go on while the box is open; a failure that
    // repeats on every tick must not pile boxes on top of each other.
    if (!gOpenBoxes.insert(text).second) return;
    // Control bytes other than the line break (a NUL quoted from a typed
    // value) are shown as control pictures, as in the output view.
    QString shown;
    shown.reserve(static_cast<qsizetype>(text.size()));
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        shown.append(QChar(b == '\n' ? char16_t('\n') : DisplayCode(b)));
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Kavlin"), shown, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
    gOpenBoxes.erase(text);
}

std::string SaveFailedText(const std::string& message, const std::string& file,
                           const std::string& reason) {
    std::string text = ErrorBoxText(message) + "\n\nFile: " + file;
    if (!reason.empty()) text += "\nReason: " + reason;
    return text;
}

TSaveFailedAnswer AskAfterFailedSave(const std::string& message, const std::string& file,
                                     const std::string& reason) {
    const std::string text = SaveFailedText(message, file, reason);
    if (gSink) {
        gSink(text);
        return TSaveFailedAnswer::Cancel;
    }
    // File names are bytes in the system's encoding; the rest is Latin-1 as
    // in every other box.
    QString shown = QString::fromLatin1(ErrorBoxText(message)) + QStringLiteral("\n\nFile: ") +
                    QString::fromLocal8Bit(file);
    if (!reason.empty()) shown += QStringLiteral("\nReason: ") + QString::fromLocal8Bit(reason);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Kavlin"), shown, QMessageBox::NoButton,
                    QApplication::activeWindow());
    QPushButton* retry = box.addButton(QStringLiteral("Retry"), QMessageBox::AcceptRole);
    QPushButton* discard =
        box.addButton(QStringLiteral("Close without saving"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == retry) return TSaveFailedAnswer::Retry;
    if (box.clickedButton() == discard) return TSaveFailedAnswer::CloseWithoutSaving;
    return TSaveFailedAnswer::Cancel;
}

bool Guard(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const EByteString& e) {
        ShowError(e.Message());  // what() would end at a NUL in the quoted value
    } catch (const std::exception& e) {
        ShowError(e.what());
    } catch (...) {
        ShowError("Unknown error");
    }
    return false;
}
