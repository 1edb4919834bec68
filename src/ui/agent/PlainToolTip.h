#pragma once

#include <QString>

namespace quorlai {

// A tooltip that shows `text` as written: Qt reads a tooltip that looks like markup as rich text, and
// model, tool and project text must never be.
QString plainToolTip(const QString& text);

} // namespace quorlai
