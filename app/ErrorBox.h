// The one place where errors of the window's handlers are reported.
//
// Handlers raise; Guard runs a handler, catches what it raises and shows the
// message in a modal box captioned "Kavlin" (a full stop is appended when the
// last character sorts after '.'). While a box is open, the same message is
// not stacked on top of it again (a port that keeps failing on every tick
// shows one box at a time).
#pragma once

#include <functional>
#include <string>

// Message as the box shows it: with the full stop rule applied.
std::string ErrorBoxText(const std::string& message);

// Shows the error (or hands it to the test sink, when one is set).
void ShowError(const std::string& message);

// Tests replace the modal box by a sink that receives the box text; an empty
// function restores the box.
void SetErrorSink(std::function<void(const std::string&)> sink);

// Runs fn; returns false when it raised (the error has been shown).
bool Guard(const std::function<void()>& fn);

// Closing a window whose settings cannot be saved: a modal box captioned
// "Kavlin" with the error, the settings file and the reason, and the buttons
// "Retry", "Close without saving" and "Cancel" (also Escape). While an error
// sink is set (tests), no box is shown: the text goes to the sink and the
// answer is Cancel, unless a test answerer is set.
enum class TSaveFailedAnswer { Retry, CloseWithoutSaving, Cancel };
std::string SaveFailedText(const std::string& message, const std::string& file,
                           const std::string& reason);
TSaveFailedAnswer AskAfterFailedSave(const std::string& message, const std::string& file,
                                     const std::string& reason);
