#pragma once

class QScrollBar;

namespace quorlai {

// A slim vertical bar without arrows in the app's colours, like the app's other scrolling areas; it
// takes the new colours when the window's palette changes with the theme.
void useSlimScrollBar(QScrollBar* bar);

} // namespace quorlai
