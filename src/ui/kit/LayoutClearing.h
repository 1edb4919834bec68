#pragma once

class QLayout;

namespace quorlai {

// Empties a layout: nested layouts are emptied too, and their widgets are hidden, detached and deleted
// from the event loop, since one of them may be the button whose click led here.
void clearLayout(QLayout* layout);

} // namespace quorlai
