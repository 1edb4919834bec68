/*
 * Builds the one-line text that shows where a server runs, with credentials replaced by "***".
 * displayTarget branches on the transport: a URL goes through urlWithoutCredentials, while the
 * arguments of a command line are walked one by one through wordWithoutCredentials and then
 * shellQuoted. Secrets are recognized by the name beside them, not by how the value looks. A flag
 * passed by reference carries the state from an option such as "--token" to the word after it.
 */
#include "agent/config/MCPServerConfig.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <string_view>

namespace quorlai {
namespace {

const QString kHidden = QStringLiteral("***");

// Words that mark an option, variable or header as carrying a credential.
bool namesCredential(const QString& name) {
    static const char* const words[] = {"token", "key",  "secret", "passw", "pwd",
                                        "auth",  "cred", "jwt",    "bearer"};
    const QString lower = name.toLower();
    // Matched as a substring of the lowercased name, so "api-key" and "X-Auth-Token" are caught,
    // and "monkey" is too.
    for (const char* word : words) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

// Query parameters carry a few more kinds of secret (signed links, OAuth codes, sessions).
bool namesSecretParameter(const QString& name) {
    if (namesCredential(name))
        return true;
    const QString lower = name.toLower();
    return lower.contains(QLatin1String("sig")) || lower.contains(QLatin1String("code")) ||
           lower.contains(QLatin1String("session"));
}

// A value that only names an environment variable reveals nothing and says where the secret comes from.
bool isEnvironmentReference(const QString& value) {
    // Anchored at both ends: "Bearer ${env:TOKEN}" has text around the reference, so it counts as
    // a literal value.
    static const QRegularExpression reference(QStringLiteral("^\\$\\{env:[^}]*\\}$"));
    return reference.match(value).hasMatch();
}

bool looksLikeURL(const QString& word) {
    static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return url.match(word).hasMatch();
}

// The URL as written, without user info and with the values of secret query parameters hidden.
// Edited as text so that everything else stays exactly as configured.
QString urlWithoutCredentials(const QString& url) {
    const qsizetype schemeEnd = url.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0)
        return url;
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = url.size();
    // The authority ends at the first of these characters, so an "@" later in the path is not
    // taken for the end of user info.
    for (const QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = url.indexOf(stop, authorityStart);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    QString result = url.left(authorityStart);
    const QString authority = url.mid(authorityStart, authorityEnd - authorityStart);
    // The last "@" counts, so a password with a raw "@" in it goes completely: "u:p@ss@host"
    // leaves "host".
    const qsizetype at = authority.lastIndexOf(u'@');
    result += at >= 0 ? authority.mid(at + 1) : authority;

    const QString rest = url.mid(authorityEnd);
    const qsizetype queryStart = rest.indexOf(u'?');
    if (queryStart < 0)
        return result + rest;
    qsizetype queryEnd = rest.indexOf(u'#', queryStart);
    if (queryEnd < 0)
        queryEnd = rest.size();
    QStringList parameters = rest.mid(queryStart + 1, queryEnd - queryStart - 1).split(u'&');
    for (QString& parameter : parameters) {
        const qsizetype equals = parameter.indexOf(u'=');
        if (equals < 0)
            continue;
        // Decoded for the test only, so "%74oken=x" is recognized as "token" while the output
        // keeps the name as written.
        const QString name = QUrl::fromPercentEncoding(parameter.left(equals).toUtf8());
        const QString value = parameter.mid(equals + 1);
        if (!value.isEmpty() && namesSecretParameter(name) && !isEnvironmentReference(value))
            parameter = parameter.left(equals + 1) + kHidden;
    }
    return result + rest.left(queryStart + 1) + parameters.join(u'&') + rest.mid(queryEnd);
}

bool isPlainWordCharacter(char32_t scalar) {
    switch (QChar::category(scalar)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
        return true;
    default:
        // The range test comes first: narrowing a larger code point to char could otherwise turn
        // it into one of the listed characters.
        return scalar < 0x80 && std::string_view("-_./:=@%+,").find(char(scalar)) != std::string_view::npos;
    }
}

QString shellQuoted(const QString& word) {
    // Judged by code point, so a letter stored as a surrogate pair counts as one letter. An empty
    // word is not plain and shows as ''.
    const QList<uint> scalars = word.toUcs4();
    const bool plain = !word.isEmpty() && std::all_of(scalars.begin(), scalars.end(),
                                                      [](uint s) { return isPlainWordCharacter(s); });
    if (plain)
        return word;
    QString quoted = word;
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// One word of a stdio command line with any credential in it hidden. `hideNext` is set when the
// word is an option whose value follows as the next word.
QString wordWithoutCredentials(const QString& word, bool& hideNext) {
    if (word.startsWith(u'-')) {
        const qsizetype equals = word.indexOf(u'=');
        QString name = equals < 0 ? word : word.left(equals);
        while (name.startsWith(u'-'))
            name.remove(0, 1);
        if (!namesCredential(name))
            return word;
        // "--token" without "=" holds no value itself; the caller has to hide the word that
        // follows.
        if (equals < 0) {
            hideNext = true;
            return word;
        }
        const QString value = word.mid(equals + 1);
        return value.isEmpty() || isEnvironmentReference(value) ? word : word.left(equals + 1) + kHidden;
    }
    // Tested before the assignment pattern, which would read "https" as a name and show the rest
    // of the URL as it is.
    if (looksLikeURL(word))
        return urlWithoutCredentials(word);
    // NAME=value (an environment assignment) or Name: value (a header line).
    static const QRegularExpression assignment(
        QStringLiteral("^([A-Za-z_][A-Za-z0-9_-]*)(\\s*[=:]\\s*)(.+)$"),
        QRegularExpression::DotMatchesEverythingOption);
    // "API_KEY=abc" becomes "API_KEY=***" and "Authorization: Bearer x" becomes "Authorization:
    // ***", the separator kept with its spaces.
    const QRegularExpressionMatch match = assignment.match(word);
    if (match.hasMatch() && namesCredential(match.captured(1)) && !isEnvironmentReference(match.captured(3)))
        return match.captured(1) + match.captured(2) + kHidden;
    return word;
}

} // namespace

QString MCPServerConfig::displayTarget() const {
    if (const Http* http = std::get_if<Http>(&transport))
        return urlWithoutCredentials(http->url);
    const Stdio& stdio = std::get<Stdio>(transport);
    QStringList words{shellQuoted(stdio.command)};
    bool hideNext = false;
    for (const QString& argument : stdio.args) {
        // A word starting with "-" is read as the next option, and a reference is worth showing;
        // both take the normal path below.
        if (hideNext && !argument.startsWith(u'-') && !isEnvironmentReference(argument)) {
            hideNext = false;
            words.append(shellQuoted(kHidden));
            continue;
        }
        // Cleared before the call, which sets it again if this word is itself such an option.
        hideNext = false;
        words.append(shellQuoted(wordWithoutCredentials(argument, hideNext)));
    }
    return words.join(u' ');
}

} // namespace quorlai
