/*
 * Turns SIGTERM and SIGHUP into an orderly closing of the windows. The signal handler only writes
 * a byte to a pipe; a socket notifier then does the closing in the event loop, where Qt calls are
 * allowed.
 */
#include "app/TerminateSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>

#include "app/Kavlin.h"

namespace {

int gPipe[2] = {-1, -1};

extern "C" void OnTerminate(int signal) {
    // A second signal of the same kind ends the process at once, even if closing hangs.
    std::signal(signal, SIG_DFL);
    const char byte = static_cast<char>(signal);
    // The interrupted code may be about to read errno.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);
    errno = saved;
}

void CloseAllWindows() {
    TKavlin* mainWindow = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* k = dynamic_cast<TKavlin*>(w);
        if (!k || !k->isVisible()) continue;
        if (k->IsMainWindow()) {
            mainWindow = k;
        } else {
            k->close();
        }
    }
    // The main window closes last, after the others.
    if (mainWindow) mainWindow->close();
}

}  // namespace

void CloseWindowsOnTerminate() {
    if (gPipe[0] >= 0) return;
    if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // then the default action stays
    auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        char bytes[16];
        // The pipe is non-blocking, so this ends once it is empty.
        while (read(gPipe[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        CloseAllWindows();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}
