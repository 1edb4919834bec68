/*
 * Passes a folder request to whichever answerer is installed: the test handler first, then the
 * presenter, and an empty list when neither is set. Both live in function-local statics, returned
 * by reference so that the setters can replace them.
 */
#include "platform/FolderChooser.h"

#include <QDebug>

namespace quorlai {
namespace {

FolderChooser::Presenter& presenter() {
    static FolderChooser::Presenter instance;
    return instance;
}

std::function<QStringList(const FolderChoiceRequest&)>& folderTestHandler() {
    static std::function<QStringList(const FolderChoiceRequest&)> instance;
    return instance;
}

} // namespace

QCoro::Task<QStringList> FolderChooser::chooseFolders(FolderChoiceRequest request) {
    if (folderTestHandler())
        co_return folderTestHandler()(request);
    if (!presenter()) {
        qWarning("FolderChooser: no folder chooser is installed");
        co_return QStringList();
    }
    // A copy, so that a presenter replaced while the chooser is open stays alive until it answers.
    const Presenter show = presenter();
    const QStringList chosen = co_await show(std::move(request));
    co_return chosen;
}

// The parameter hides the function of the same name, so the stored presenter is reached through
// its qualified name.
void FolderChooser::setPresenter(Presenter presenter) {
    ::quorlai::presenter() = std::move(presenter);
}

void FolderChooser::setHandlerForTesting(std::function<QStringList(const FolderChoiceRequest&)> handler) {
    folderTestHandler() = std::move(handler);
}

} // namespace quorlai
