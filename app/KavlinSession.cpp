// The window on its port session: the parts that listen to the received
// bytes and the port's events, in the order they get them, and what the
// window does with each event.
//
// Every received chunk goes, in this order, to the log capture, the receive
// view, the link test, the Plot panel's consumer (it hands the chunk to the
// plot's own thread while the panel is shown), the script's answer collector
// (byte by byte, and only while a script runs in "Wait for answer" mode) and
// the echo; the Frames panel's watch gets it too while framing or replies are
// on. While frames are shown the receive view and a text log leave the chunk
// to the watch's frame lines (KavlinFrames.cpp); a raw log still takes every
// byte. Each part's errors are shown in a box; the others still get the
// chunk.
#include <QCheckBox>
#include <QRadioButton>
#include <QTimer>

#include "app/AutosendPanel.h"
#include "app/ErrorBox.h"
#include "app/FramesPanel.h"
#include "app/Kavlin.h"
#include "app/PlotPanel.h"
#include "app/PortGroup.h"
#include "app/SendBar.h"
#include "app/TTimer.h"
#include "app/TesterPanel.h"
#include "app/Views.h"
#include "terminal/InputView.h"

namespace {
// Shows an error after the current step has unwound (the box may run an
// event loop of its own).
void ShowErrorLater(QObject* owner, const std::string& message) {
    QTimer::singleShot(0, owner, [message] { ShowError(message); });
}
}  // namespace

void TKavlin::SubscribeToSession() {
    FLogListener.Chunk = [this](std::string_view chunk, TSessionTime now) {
        Guard([&] {
            if (!FLog.Active()) return;
            if (FLog.Format() == TLogFormat::Text && (TapRunning() || FFramesPanel->Framed())) {
                return;  // the tap's or the frames' lines stand for the bytes
            }
            FLog.Received(chunk, now, Spelling());
            if (!FLog.Active()) CheckLog();
        });
    };
    FViewListener.Chunk = [this](std::string_view chunk, TSessionTime now) {
        Guard([&] {
            // The transfer's lines stand for its bytes; the tap's lines for both directions.
            if (TransferRunning() || TapRunning()) return;
            if (FFramesPanel->Framed()) return;  // the frames' lines stand for them
            FRxView.ShowRx(chunk, FSendBar->HexView(), FSendBar->ControlChars(),
                           FViews->InputWidth(), now);
            FViews->Refresh();
        });
    };
    FViewListener.Event = [this](const TSessionEvent& e) { Guard([&] { PortEvent(e); }); };
    FViewListener.Sent = [this](std::string_view bytes, TSessionTime) {
        Guard([&] {
            if (!TransferRunning() && !TapRunning()) ShowSent(bytes.data(), bytes.size());
        });
    };
    FLinkListener.Chunk = [this](std::string_view chunk, TSessionTime) {
        Guard([&] { FTester->Link().Feed(chunk); });
    };
    // An answer may go out at once, between two received bytes.
    FAnswerListener.Bytes = true;
    FAnswerListener.Chunk = [this](std::string_view byte, TSessionTime) {
        Guard([&] { Autosend().CollectAnswerChar(static_cast<unsigned char>(byte[0])); });
    };
    FEchoListener.Chunk = [this](std::string_view chunk, TSessionTime) {
        Guard([&] {
            if (FTester->Echo() && !TransferRunning() && !TapRunning())
                PortWrite(std::string(chunk));
        });
    };
    for (TListener* listener : {&FLogListener, &FViewListener, &FLinkListener})
        FSession->Subscribe(listener);
    FSession->Subscribe(&FPlotPanel->Consumer());
    FSession->Subscribe(&FEchoListener);
}

std::size_t TKavlin::WriteProbe(std::string_view probe) {
    if (TapRunning()) return 0;  // the port carries the host's bytes: the probe is not taken
    if (!FSession->Connected()) return probe.size();  // into the gap of a lost port
    // What the port takes now (a file or queued writes going out: the probe
    // waits its turn); a held line takes nothing and the UI thread does not
    // wait for it.
    return FSession->WriteNow(probe);
}

void TKavlin::SyncAnswerListener() {
    const bool on = FAutosendPanel->WaitsForAnswers();
    if (on == FAnswerListenerOn) return;
    FAnswerListenerOn = on;
    // The collector's place is before the echo.
    FSession->Unsubscribe(&FEchoListener);
    if (on) {
        FSession->Subscribe(&FAnswerListener);
    } else {
        FSession->Unsubscribe(&FAnswerListener);
    }
    FSession->Subscribe(&FEchoListener);
}

void TKavlin::PortEvent(const TSessionEvent& e) {
    using K = TSessionEvent::TKind;
    switch (e.Kind) {
        case K::Opened:
            PortOpened(e);
            break;
        case K::Closed:
            PortClosed(e);
            break;
        case K::Lines: {
            const TModemLines& l = e.Lines;
            FPortGroup->ShowLines(l);
            LinesChangedEvents(l);
            break;
        }
        case K::Ring:
            TimelineEvent("RI on", TEventClass::LineChange);
            FPortGroup->Ring();
            break;
        case K::RxGap:
            ComPortRxGap(e.Lost);
            break;
        case K::Error:
            // A receive gap is told in words by ComPortRxGap, at its place.
            if (e.Error->Kind() != TComErrorKind::Overflow) PortError(*e.Error);
            break;
        case K::Waiting:
            PortWaiting();
            break;
        case K::Back:
            break;  // told with its Opened
        case K::WaitEnded:
            WaitEnded();
            break;
        case K::SendFailed:
            SendFailed(*e.Failure);
            break;
        case K::FileEnd:
            FileEnded(*e.File);
            break;
        case K::Break:
            break;  // reported only to the tap, which asks for breaks and shows them
    }
}

void TKavlin::SendFailed(const TSendFailure& f) {
    std::string message = FailureMessage(f);
    if (FDirectWrite) {
        // A write that went out at once (the port's own Write before): its
        // time-out reads as the port words it.
        FDirectWrite = false;
        if (f.TimedOut) {
            const std::string first =
                EComPort(TComErrorKind::Timeout, ComMsg::Write, ETIMEDOUT, Port().Settings().Port,
                         "Only " + std::to_string(f.Written) + " of " + std::to_string(f.Size) +
                             " bytes went out before the write time-out.",
                         f.Written)
                    .what();
            message.replace(0, message.find('\n'), first);
        }
        if (FInPortWrite) {
            FDirectFailure = message;  // PortWrite raises it, as the write did
            return;
        }
    }
    ShowErrorLater(this, message);
}
