#pragma once

namespace quorlai {

// Qt ignores a window's activation while one of its pop-ups is open and does not take it up when the
// pop-up closes. A file dialog that closes under its name completions leaves the window below it with
// the keyboard from the window manager, yet inactive to Qt: it ignores typing and clicks do not focus,
// since the window manager sees nothing left to activate. Installed once, this hands the activation on
// when the last pop-up closes.
void installPopupActivation();

} // namespace quorlai
