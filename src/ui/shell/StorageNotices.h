#pragma once

class QWidget;

namespace quorlai {

class AppState;
class RootView;

// Shows over `window` the store's once-a-run notices that the app's data or the session cannot be kept
// on this computer or that the service cannot be reached, each as an alert with its reason; one raised behind
// the lock screen waits for it to go.
void showStorageNotices(AppState& state, RootView& root, QWidget* window);

} // namespace quorlai
