#pragma once

#include "start/StartExport.h"
#include "start/ThemePalette.h"

namespace quorlai {

// The edge of a field one can type in: `palette`'s border colour moved until it stands out 3:1 on every
// neutral ground (window, sidebar, card, control fill), so the box shows in every theme.
QUORLAI_START_EXPORT QColor fieldBorder(const ThemePalette& palette);

} // namespace quorlai
