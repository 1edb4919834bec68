#include "agent/workspace/IgnoreRules.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <fnmatch.h>

namespace quorlai {

namespace {

bool fnmatchText(const QString& pattern, const QString& subject, int flags) {
    const QByteArray patternBytes = pattern.toUtf8();
    const QByteArray subjectBytes = subject.toUtf8();
    return ::fnmatch(patternBytes.constData(), subjectBytes.constData(), flags) == 0;
}

QString trimmedSpacesAndTabs(const QString& line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(line[start]))
        ++start;
    while (end > start && blank(line[end - 1]))
        --end;
    return line.mid(start, end - start);
}

} // namespace

bool globMatches(const QString& pattern, const QString& subject) {
    if (pattern.contains(QLatin1String("**"))) {
        QString collapsed = pattern;
        collapsed.replace(QLatin1String("/**/"), QLatin1String("/"));
        if (collapsed != pattern && fnmatchText(collapsed, subject, FNM_PATHNAME))
            return true;
        QString starred = pattern;
        starred.replace(QLatin1String("**"), QLatin1String("*"));
        return fnmatchText(starred, subject, 0);
    }
    return fnmatchText(pattern, subject, FNM_PATHNAME);
}

bool IgnoreRules::isAlwaysIgnoredName(const QString& name) {
    static const QSet<QString> names{
        QStringLiteral(".git"),         QStringLiteral(".svn"),          QStringLiteral(".hg"),
        QStringLiteral("node_modules"), QStringLiteral(".npm-cache"),    QStringLiteral(".build"),
        QStringLiteral("build"),        QStringLiteral("DerivedData"),   QStringLiteral(".swiftpm"),
        QStringLiteral("dist"),         QStringLiteral("out"),           QStringLiteral(".next"),
        QStringLiteral(".nuxt"),        QStringLiteral(".turbo"),        QStringLiteral(".parcel-cache"),
        QStringLiteral("__pycache__"),  QStringLiteral(".venv"),         QStringLiteral("venv"),
        QStringLiteral(".mypy_cache"),  QStringLiteral(".pytest_cache"), QStringLiteral(".ruff_cache"),
        QStringLiteral("vendor"),       QStringLiteral("Pods"),          QStringLiteral("Carthage"),
        QStringLiteral(".gradle"),      QStringLiteral("target"),        QStringLiteral(".terraform"),
        QStringLiteral(".DS_Store")};
    return names.contains(name);
}

IgnoreRules IgnoreRules::load(const QString& root) {
    QFile file(root + QStringLiteral("/.gitignore"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return {};
    static const QRegularExpression lineBreak(
        QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    return parse(text.split(lineBreak));
}

IgnoreRules IgnoreRules::parse(const QStringList& lines) {
    IgnoreRules result;
    for (const QString& raw : lines) {
        QString line = trimmedSpacesAndTabs(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        Rule rule;
        if (line.startsWith(QLatin1Char('!'))) {
            rule.isNegation = true;
            line.remove(0, 1);
        }
        if (line.startsWith(QLatin1Char('\\')))
            line.remove(0, 1);
        if (line.endsWith(QLatin1Char('/'))) {
            rule.directoryOnly = true;
            line.chop(1);
        }
        if (line.startsWith(QLatin1Char('/'))) {
            rule.isAnchored = true;
            line.remove(0, 1);
        } else {
            const qsizetype slash = line.indexOf(QLatin1Char('/'));
            rule.isAnchored = slash >= 0 && slash < line.size() - 1;
        }
        if (line.isEmpty())
            continue;
        rule.pattern = line;
        result.m_rules.push_back(std::move(rule));
    }
    return result;
}

bool IgnoreRules::matchesAncestor(const QString& pattern, bool isAnchored, const QStringList& components) {
    const qsizetype count = components.size();
    for (qsizetype k = 1; k < count; ++k) {
        const QString subject = isAnchored ? components.mid(0, k).join(QLatin1Char('/')) : components[k - 1];
        if (globMatches(pattern, subject))
            return true;
    }
    return false;
}

bool IgnoreRules::isIgnored(const QString& relativePath, bool isDirectory) const {
    const QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return false;
    for (const QString& component : components) {
        if (isAlwaysIgnoredName(component))
            return true;
    }
    bool ignored = false;
    for (const Rule& rule : m_rules) {
        bool applies = false;
        const bool onlyAncestors = rule.directoryOnly && !isDirectory;
        if (onlyAncestors && !matchesAncestor(rule.pattern, rule.isAnchored, components))
            continue;
        if (!rule.isAnchored) {
            const qsizetype tested = onlyAncestors ? components.size() - 1 : components.size();
            for (qsizetype i = 0; i < tested && !applies; ++i)
                applies = globMatches(rule.pattern, components[i]);
        } else {
            applies = globMatches(rule.pattern, components.join(QLatin1Char('/'))) ||
                      matchesAncestor(rule.pattern, true, components);
        }
        if (applies)
            ignored = !rule.isNegation;
    }
    return ignored;
}

} // namespace quorlai
