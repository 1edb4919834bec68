#pragma once

#include "platform/FolderChooser.h"

namespace quorlai {

// The folder chooser of this desktop: a window-modal file dialog that takes several folders at once
// and cannot create folders. Installed as the platform's presenter by the code area.
QCoro::Task<QStringList> presentFolderChooser(FolderChoiceRequest request);

} // namespace quorlai
