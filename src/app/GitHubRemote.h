#pragma once

#include "base/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

namespace quorlai {

class CloudNavigation;

// The one host whose remotes name a GitHub repository.
inline constexpr auto gitHubHost = "github.com";

// "owner/name" of a GitHub remote address (https, ssh or scp-like); none for anything else.
std::optional<QString> parseGitHubRemote(const QString& remote);

// The GitHub repository of the folder's origin remote, or none. Git is found on the PATH and stopped,
// with its whole process group, when it runs past `timeLimit` or `cancel` fires. Never throws.
QCoro::Task<std::optional<QString>> gitHubRepoFullName(QString folder, CancellationToken cancel = {},
                                                       std::chrono::milliseconds timeLimit = std::chrono::seconds(10));

// "Send to cloud" of a local task: opens the new cloud task form with the project's GitHub repository
// chosen when one is found, else with a note asking the user to choose one.
QCoro::Task<> sendTaskToCloud(QString folder, QString prompt, CloudNavigation& navigation,
                              CancellationToken cancel = {});

inline constexpr auto noRemoteNote = "No GitHub repository was found for this project. Choose one for the cloud task.";

} // namespace quorlai
