#include "agent/process/PackageRunners.h"

#include <QFileInfo>
#include <algorithm>

namespace quorlai {
namespace {

enum class Runner { none, npx, npmExec, pnpmDlx, yarnDlx, bunx };

struct RunnerForm {
    Runner runner = Runner::none;
    // Where the runner's own options start: after the program and its subcommand.
    qsizetype options = 0;
};

qsizetype firstNonOption(const QStringList& words, qsizetype from) {
    for (qsizetype i = from; i < words.size(); ++i) {
        if (!words[i].startsWith(u'-'))
            return i;
    }
    return -1;
}

RunnerForm runnerForm(const QStringList& words) {
    if (words.isEmpty())
        return {};
    const QString program = QFileInfo(words.first()).fileName();
    if (program == u"npx")
        return {Runner::npx, 1};
    if (program == u"bunx")
        return {Runner::bunx, 1};
    if (program == u"pnpx")
        return {Runner::pnpmDlx, 1};
    const qsizetype at = firstNonOption(words, 1);
    if (at < 0)
        return {};
    const QString& command = words[at];
    if (program == u"npm" && (command == u"exec" || command == u"x"))
        return {Runner::npmExec, at + 1};
    if (program == u"pnpm" && command == u"dlx")
        return {Runner::pnpmDlx, at + 1};
    if (program == u"yarn" && command == u"dlx")
        return {Runner::yarnDlx, at + 1};
    if (program == u"bun" && command == u"x")
        return {Runner::bunx, at + 1};
    return {};
}

// "@scope/name@2" and "name@latest" name the packages "@scope/name" and "name".
QString withoutVersion(const QString& spec) {
    const qsizetype at = spec.indexOf(u'@', spec.startsWith(u'@') ? 1 : 0);
    return at > 0 ? spec.left(at) : spec;
}

} // namespace

void PackageRunners::keepOffline(QProcessEnvironment& environment) {
    environment.insert(QStringLiteral("npm_config_offline"), QStringLiteral("true"));
    // npx's --no: a package that is not installed is refused, not installed.
    environment.insert(QStringLiteral("npm_config_yes"), QStringLiteral("false"));
    environment.insert(QStringLiteral("pnpm_config_offline"), QStringLiteral("true"));
    environment.insert(QStringLiteral("YARN_ENABLE_OFFLINE_MODE"), QStringLiteral("1"));
}

QStringList PackageRunners::offlineWords(const QStringList& words) {
    const RunnerForm form = runnerForm(words);
    QStringList result = words;
    // pnpm dlx and yarn dlx have no such switch: their offline settings keep them off the registry.
    if (form.runner == Runner::npx || form.runner == Runner::bunx)
        result.insert(form.options, QStringLiteral("--no-install"));
    else if (form.runner == Runner::npmExec)
        result.insert(form.options, QStringLiteral("--no"));
    return result;
}

std::optional<QString> PackageRunners::package(const QStringList& words) {
    const RunnerForm form = runnerForm(words);
    if (form.runner == Runner::none)
        return std::nullopt;
    for (qsizetype i = form.options; i < words.size(); ++i) {
        const QString& word = words[i];
        if ((word == u"-p" || word == u"--package") && i + 1 < words.size())
            return withoutVersion(words[i + 1]);
        if (word.startsWith(u"--package="))
            return withoutVersion(word.sliced(10));
        if (!word.startsWith(u'-'))
            return withoutVersion(word);
    }
    return std::nullopt;
}

std::optional<QString> PackageRunners::notInstalledReason(const QStringList& words,
                                                          const QString& standardError, bool sandboxed) {
    const std::optional<QString> name = package(words);
    if (!name)
        return std::nullopt;
    // npm offline without the package in its cache, npx refusing to install, pnpm offline.
    static const QStringList signs{QStringLiteral("ENOTCACHED"), QStringLiteral("npx canceled"),
                                   QStringLiteral("error canceled"), QStringLiteral("ERR! canceled"),
                                   QStringLiteral("ERR_PNPM_NO_OFFLINE")};
    const bool missing = std::any_of(signs.begin(), signs.end(),
                                     [&](const QString& sign) { return standardError.contains(sign); });
    if (!missing)
        return std::nullopt;
    if (sandboxed)
        return QStringLiteral("%1 is not installed in the project.").arg(*name);
    // Outside, npx looks in the empty folder it starts in and among the user's global packages.
    return QStringLiteral("%1 is not installed globally.").arg(*name);
}

} // namespace quorlai
