#pragma once

#include "platform/FolderChooser.h"

namespace quorlai {

class AppState;

// Points the coding agent at the store's service client, and hands the platform the folder chooser the
// screens present. Called once, before the first dashboard is made.
void connectSharedServices(AppState& state, FolderChooser::Presenter chooseFolders = {});

} // namespace quorlai
