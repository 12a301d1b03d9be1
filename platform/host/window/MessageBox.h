#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host {

using WindowId = std::uint32_t;

// Box styles the program shows: an OK button alone, or with the error icon.
constexpr unsigned kMessageBoxOk = 0;
constexpr unsigned kMessageBoxIconError = 16;

// Shows a modal box (texts in UTF-8) and also writes "[caption] text" to standard
// error, so headless runs show it. Under the offscreen or dummy video driver no box
// is put on screen: nobody would be there to press OK; with no display at all the
// copy on standard error is all there is. The box runs in a process of
// its own, the running program's image started again to show it (any executable
// that links this file can), and the calling thread waits for it. On X11 the box
// stays over its owner; another client may destroy the owner before or while the
// box is up, and the box then stands alone and closes as usual. While a box is
// on screen a SIGTERM or SIGINT ends the program at once with code 0, and the box
// goes with it (also when the program is killed).
void ShowMessageBox(WindowId owner, const std::string& text, const std::string& caption, unsigned style);

// Tests replace the on-screen box with a recorder; an empty function restores it.
using MessageBoxSink = std::function<void(WindowId owner, const std::string& text, const std::string& caption)>;
void SetMessageBoxSink(MessageBoxSink sink);

}  // namespace host
