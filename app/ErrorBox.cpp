#include "app/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <set>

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
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Kavlin"), QString::fromLatin1(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
    gOpenBoxes.erase(text);
}

bool Guard(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        ShowError(e.what());
    } catch (...) {
        ShowError("Unknown error");
    }
    return false;
}
