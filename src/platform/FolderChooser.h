#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

namespace quorlai {

// What the folder chooser shows: its confirm button and a line of explanation.
struct FolderChoiceRequest {
    QString prompt;
    QString message;
};

// Lets the user choose one or more folders. The chooser itself is a window, so the screens install
// it (setPresenter); below the screens this class only hands the request on. Tests answer through a
// handler instead.
class FolderChooser {
public:
    FolderChooser() = delete;

    // Shows the chooser and yields the absolute paths confirmed, in the chooser's order; empty when
    // the user cancelled or no chooser is installed.
    using Presenter = std::function<QCoro::Task<QStringList>(FolderChoiceRequest)>;
    static QCoro::Task<QStringList> chooseFolders(FolderChoiceRequest request);

    static void setPresenter(Presenter presenter);
    // Until reset with an empty function, chooseFolders asks the handler instead of the presenter.
    static void setHandlerForTesting(std::function<QStringList(const FolderChoiceRequest&)> handler);
};

} // namespace quorlai
