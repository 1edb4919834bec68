/*
 * Finds the existing regular files a command line names, rewrites those names as absolute paths
 * and hashes the contents of the ones inside the project. ofArguments takes words that are already
 * split; ofShellCommand gets them from shellWords, whose spans let it replace names within the
 * original text. Both resolve names through existingFile. The digest reads the files anew on each
 * call, so one taken at trust time can be compared by refusal with one taken just before a start.
 * Building and digesting must use the same project root.
 */
#include "agent/config/NamedProjectFiles.h"

#include "agent/workspace/WorkspaceScope.h"
#include "base/Text.h"
#include "platform/AppDataFolder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <vector>

namespace quorlai {
namespace {

const QString kProjectVariable = QStringLiteral("QUORLAI_PROJECT_DIR");

// The absolute path (lexically standardized, so that what is run is what was read) of the existing
// regular file `name` stands for, a relative name taken against the project.
std::optional<QString> existingFile(const QString& name, const QString& projectRoot) {
    if (name.isEmpty())
        return std::nullopt;
    const QString path =
        standardizedPath(name.startsWith(u'/') ? name : projectRoot + QLatin1Char('/') + name);
    // isFile follows links, so a link to a regular file counts; a folder or a missing path names
    // nothing.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

void noteFile(NamedProjectFiles& named, const QString& path, const QString& projectRoot) {
    // A file outside the project still gets its absolute name from the caller, but it is not
    // listed and so not hashed.
    if (pathIsWithin(path, projectRoot) && !named.files.contains(path))
        named.files.append(path);
}

bool isNameCharacter(QChar c) {
    // ASCII only, as in the names of shell variables.
    return c == u'_' || (c.unicode() < 0x80 && c.isLetterOrNumber());
}

bool endsWord(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u';' || c == u'&' || c == u'|' || c == u'(' ||
           c == u')' || c == u'<' || c == u'>';
}

// The length of "$QUORLAI_PROJECT_DIR" or "${QUORLAI_PROJECT_DIR}" at `at`, 0 when neither is there.
qsizetype projectVariableAt(const QString& command, qsizetype at) {
    const QStringView rest = QStringView(command).mid(at);
    const QString braced = QStringLiteral("${") + kProjectVariable + u'}';
    if (rest.startsWith(braced))
        return braced.size();
    const QString plain = u'$' + kProjectVariable;
    // The next character must not continue the name: "$QUORLAI_PROJECT_DIR_OLD" is another
    // variable and gives 0, while "$QUORLAI_PROJECT_DIR/run" matches.
    if (rest.startsWith(plain) && (rest.size() == plain.size() || !isNameCharacter(rest[plain.size()])))
        return plain.size();
    return 0;
}

// One word in two forms: the span [begin, end) in the original command, quotes included, for
// replacing it, and the value as the shell would pass it on, for looking up the file.
struct ShellWord {
    qsizetype begin = 0;
    qsizetype end = 0;
    QString value;       // quotes removed, the project variable replaced
    bool literal = true; // no other expansion and no wildcard
    bool commandPosition = false;
};

bool isAssignment(const ShellWord& word) {
    const qsizetype equals = word.value.indexOf(u'=');
    // An "=" at the very start has no name before it. "A1=x" is an assignment, "1A=x" and "a-b=x"
    // are not.
    if (equals <= 0)
        return false;
    for (qsizetype i = 0; i < equals; ++i)
        if (!isNameCharacter(word.value[i]) || (i == 0 && word.value[i].isDigit()))
            return false;
    return true;
}

// The words of a shell command line, split as sh splits them as far as plain names of files go.
std::vector<ShellWord> shellWords(const QString& command, const QString& projectRoot) {
    std::vector<ShellWord> words;
    // True where the next word would be a command: at the start, after a separator such as ";" or
    // "|", and after leading assignments.
    bool commandStart = true;
    const qsizetype n = command.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = command[i];
        // Blanks and redirection signs part words without starting a new command, so commandStart
        // keeps its value.
        if (c == u' ' || c == u'\t' || c == u'<' || c == u'>') {
            ++i;
            continue;
        }
        if (endsWord(c)) {
            commandStart = true;
            ++i;
            continue;
        }
        // A comment only at the start of a word; in "a#b" the inner loop takes the "#" as part of
        // the word.
        if (c == u'#') {
            while (i < n && command[i] != u'\n')
                ++i;
            continue;
        }
        ShellWord word;
        word.begin = i;
        word.commandPosition = commandStart;
        enum class Quote { none, single, doubled } quote = Quote::none;
        while (i < n) {
            const QChar d = command[i];
            // Handled before everything else, since backslash, "$" and separators have no meaning
            // inside single quotes.
            if (quote == Quote::single) {
                if (d == u'\'')
                    quote = Quote::none;
                else
                    word.value += d;
                ++i;
                continue;
            }
            if (quote == Quote::none && endsWord(d))
                break;
            if (d == u'\\') {
                if (i + 1 < n) {
                    const QChar next = command[i + 1];
                    // Inside double quotes a backslash escapes only these characters and otherwise
                    // stays: "a\b" keeps its backslash, "a\$b" becomes a$b. An escaped newline
                    // vanishes in either state.
                    if (quote == Quote::doubled && !QStringView(u"$`\"\\\n").contains(next))
                        word.value += d;
                    if (next != u'\n')
                        word.value += next;
                }
                // A backslash at the very end moves i to n + 1, which is why the word's end is
                // limited to n below.
                i += 2;
                continue;
            }
            if (quote == Quote::none && d == u'\'') {
                quote = Quote::single;
                ++i;
                continue;
            }
            if (d == u'"') {
                quote = quote == Quote::doubled ? Quote::none : Quote::doubled;
                ++i;
                continue;
            }
            if (d == u'$') {
                // Replaced only at the start of a word, also within double quotes. With the
                // project at /p, "$QUORLAI_PROJECT_DIR/run.sh" gives /p/run.sh; any other "$"
                // makes the word non-literal, so it names no file.
                const qsizetype length = word.value.isEmpty() ? projectVariableAt(command, i) : 0;
                if (length > 0) {
                    word.value += projectRoot;
                    i += length;
                    continue;
                }
                word.literal = false;
            }
            if (d == u'`')
                word.literal = false;
            // Wildcards expand only outside quotes, and "~" only as the first character of a word.
            if (quote == Quote::none &&
                (d == u'*' || d == u'?' || d == u'[' || (d == u'~' && word.value.isEmpty())))
                word.literal = false;
            word.value += d;
            ++i;
        }
        word.end = std::min(i, n);
        // The descriptor number of a redirection ("2>") names no file.
        const bool redirectionNumber =
            i < n && (command[i] == u'<' || command[i] == u'>') && !word.value.isEmpty() &&
            std::all_of(word.value.begin(), word.value.end(), [](QChar ch) { return ch.isDigit(); });
        // Assignments before a command leave the next word in the command's place.
        commandStart = commandStart && isAssignment(word);
        if (!redirectionNumber)
            words.push_back(std::move(word));
    }
    return words;
}

} // namespace

NamedProjectFiles NamedProjectFiles::ofArguments(const QStringList& words, const QString& projectRoot) {
    NamedProjectFiles named;
    named.words = words;
    for (qsizetype i = 0; i < words.size(); ++i) {
        // Applies to the program alone. For "node server.js" in /p, "node" stays as it is and
        // "server.js" becomes /p/server.js if that file exists.
        if (i == 0 && !words[i].contains(u'/'))
            continue;
        if (const std::optional<QString> path = existingFile(words[i], projectRoot)) {
            named.words[i] = *path;
            noteFile(named, *path, projectRoot);
        }
    }
    return named;
}

NamedProjectFiles NamedProjectFiles::ofShellCommand(const QString& command, const QString& projectRoot) {
    NamedProjectFiles named;
    named.command = command;
    const std::vector<ShellWord> words = shellWords(command, projectRoot);
    // Replaced from the end, so that the earlier spans stay where they were.
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        // In "sh ./build.sh" the word "sh" is skipped here as a bare command, and "./build.sh"
        // goes on to the file lookup.
        if (!word->literal || (word->commandPosition && !word->value.contains(u'/')))
            continue;
        if (const std::optional<QString> path = existingFile(word->value, projectRoot)) {
            // The span covers the word's own quotes, so the newly quoted path takes their place
            // instead of ending up inside them.
            named.command.replace(word->begin, word->end - word->begin, text::shellQuoted(*path));
            // Prepended because the loop runs backwards; the list ends up in the order of the
            // command line, and removeDuplicates then keeps the first mention.
            named.files.prepend(*path);
        }
    }
    named.files.removeDuplicates();
    QStringList inside;
    // Files outside the project had to stay until here only for the rewriting of the command; the
    // digest covers project files.
    for (const QString& file : std::as_const(named.files))
        if (pathIsWithin(file, projectRoot))
            inside.append(file);
    named.files = inside;
    return named;
}

QString NamedProjectFiles::digest(const QString& projectRoot) const {
    // Without files the result is an empty string, which refusal still compares like any other
    // digest; only a missing optional means that none was taken.
    if (files.isEmpty())
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& path : files) {
        // For the project /p, "/p/a/run.sh" is hashed as "/a/run.sh", which makes the digest
        // independent of where the project lies.
        hash.addData(path.mid(projectRoot.size()).toUtf8());
        // The length is given because the literal would otherwise end at its zero byte. A path
        // cannot contain that byte, so it marks clearly where the path stops.
        hash.addData(QByteArrayView("\0", 1));
        QFile file(path);
        QCryptographicHash contents(QCryptographicHash::Sha256);
        // Contents enter as a hash of fixed length, so no file's bytes can pass for the path of
        // the next entry. An unreadable file gets a marker, so the digest changes once it can be
        // read.
        if (file.open(QIODevice::ReadOnly) && contents.addData(&file))
            hash.addData(contents.result().toHex());
        else
            hash.addData(QByteArrayView("unreadable"));
        hash.addData(QByteArrayView("\n"));
    }
    return digestHexString(hash.result());
}

std::optional<QString> NamedProjectFiles::refusal(const std::optional<QString>& trustedDigest,
                                                  const QString& currentDigest) {
    // Has to come before the comparison, which dereferences the optional.
    if (!trustedDigest)
        return QStringLiteral("Not started: the sandbox was turned off after the project's configuration was "
                              "loaded. It starts again with the next message.");
    if (*trustedDigest != currentDigest)
        return QStringLiteral("Not started: a project file it runs changed since you trusted the project. "
                              "Trust the project again to run it.");
    return std::nullopt;
}

std::optional<QString> NamedProjectFiles::refusal(const QStringList& changes) {
    if (changes.isEmpty())
        return std::nullopt;
    return QStringLiteral("Not started: the agent changed the project since you trusted it (") +
           changes.join(QStringLiteral("; ")) +
           QStringLiteral(
               "), and the sandbox cannot run here to keep what it wrote inside. Trust the project "
               "again to run it.");
}

} // namespace quorlai
