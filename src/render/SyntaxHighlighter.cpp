/*
 * Turns source code into styled text by picking a grammar for the language name, cutting the code
 * into characters and walking them once from left to right. Each token found extends a pending run
 * of one colour, and a change of colour writes that run out with a format shared through a
 * per-thread cache. The text is returned exactly as given, so the formats are only ranges over it,
 * counted in UTF-16 units. Language names are trimmed and lowercased first, both for choosing a
 * grammar and for the display label.
 */
#include "render/SyntaxHighlighter.h"

#include <QFontDatabase>
#include <QHash>
#include <vector>

namespace quorlai {

namespace {

// A missing language becomes the empty string, and only spaces and tabs are trimmed, so "
// Swift\t" gives "swift". The name tables below are in lower case and depend on this.
QString normalizedLanguage(const std::optional<QString>& language) {
    QString s = language.value_or(QString());
    qsizetype a = 0, b = s.size();
    while (a < b && (s[a] == u' ' || s[a] == u'\t'))
        ++a;
    while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t'))
        --b;
    return s.mid(a, b - a).toLower();
}

// A list continued in a second literal needs a space at the join, because adjacent literals are
// glued as they stand: "let" followed by "open" would become the one word "letopen".
QSet<QString> words(const char* list) {
    QSet<QString> set;
    for (const auto& w : QString::fromLatin1(list).split(u' ', Qt::SkipEmptyParts))
        set.insert(w);
    return set;
}

// Used for languages without a keyword list, so that a grammar built below has a set to point to
// and highlight can follow the pointer unchecked.
const QSet<QString> emptyKeywords;

// Built once on first use and not changed afterwards, so a grammar can keep a pointer to a set.
// The name must be one of the keys below, as the result of the lookup is used without a check.
// Related languages share a set: "java" also holds Kotlin words such as fun, and "c" holds C++
// ones such as template.
const QSet<QString>& keywordSet(const char* name) {
    static const QHash<QString, QSet<QString>> sets{
        {"swift", words("associatedtype class deinit enum extension fileprivate func import init inout internal let "
                        "open operator private protocol public rethrows static struct subscript typealias var actor "
                        "async await break case continue default defer do else fallthrough for guard if in repeat "
                        "return switch where while as catch is super self throw throws try any some lazy weak "
                        "unowned override convenience required final indirect mutating nonmutating get set")},
        {"javascript", words("abstract any as async await break case catch class const constructor continue debugger "
                             "declare default delete do else enum export extends finally for from function get if "
                             "implements import in instanceof interface keyof let namespace new of private protected "
                             "public readonly return satisfies set static super switch this throw try type typeof var "
                             "void while with yield")},
        {"python", words("and as assert async await break class continue def del elif else except finally for from "
                         "global if import in is lambda nonlocal not or pass raise return try while with yield self "
                         "match case")},
        {"bash", words("if then else elif fi for while until do done case esac function in return export local "
                       "readonly source alias set unset echo cd sudo")},
        {"sql", words("select from where insert into values update set delete join left right inner outer full on "
                      "group by order having limit offset as and or not null distinct count sum avg min max create "
                      "table alter drop index view primary key foreign references union all case when then else end "
                      "with returning")},
        {"go", words("break case chan const continue default defer else fallthrough for func go goto if import "
                     "interface map package range return select struct switch type var")},
        {"rust", words("as async await break const continue crate dyn else enum extern fn for if impl in let loop "
                       "match mod move mut pub ref return self static struct super trait type unsafe use where while")},
        {"java", words("abstract assert boolean break byte case catch char class const continue default do double "
                       "else enum extends final finally float for if implements import instanceof int interface long "
                       "native new package private protected public return short static strictfp super switch "
                       "synchronized this throw throws transient try val var void volatile while fun when object "
                       "companion suspend data sealed override lateinit")},
        {"c", words("auto bool break case catch char class const constexpr continue default delete do double else "
                    "enum explicit extern float for friend goto if inline int long mutable namespace new nullptr "
                    "operator private protected public register return short signed sizeof static struct switch "
                    "template this throw try typedef typename union unsigned using virtual void volatile while")},
        {"ruby", words("alias and begin break case class def defined? do else elsif end ensure for if in module next "
                       "nil not or redo rescue retry return self super then unless until when while yield require "
                       "attr_accessor puts")},
        {"php", words("abstract and array as break callable case catch class clone const continue declare default do "
                      "echo else elseif empty enddeclare endfor endforeach endif endswitch endwhile extends final "
                      "finally fn for foreach function global goto if implements include instanceof insteadof "
                      "interface isset list match namespace new or print private protected public readonly require "
                      "return static switch throw trait try unset use var while xor yield")},
    };
    return *sets.find(QString::fromLatin1(name));
}

bool isNumeric(char32_t c) { return QChar::isNumber(c); }
bool isHexDigit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
}
// Tells which code points stay attached to the character before them. The zero width joiner is
// listed by hand because its Unicode category is a format character, not a mark.
bool isMark(char32_t c) {
    const auto cat = QChar::category(c);
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing ||
           c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
}

// One format per colour and size, shared by every run in it: copies share their data, and a block
// highlighted again as it grows gets the very same formats, so its unchanged lines compare equal at once.
QTextCharFormat sharedFormat(const QColor& color, qreal fontSize) {
    struct Entry {
        QColor color;
        qreal fontSize;
        QTextCharFormat format;
    };
    thread_local std::vector<Entry> formats;
    for (const Entry& e : formats)
        if (e.color == color && e.fontSize == fontSize)
            return e.format;
    if (formats.size() >= 64) // palettes come and go with the theme
        formats.clear();
    QTextCharFormat format;
    format.setFont(SyntaxHighlighter::codeFont(fontSize));
    format.setForeground(color);
    formats.push_back({color, fontSize, format});
    return format;
}

} // namespace

QFont SyntaxHighlighter::codeFont(qreal pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Qt needs a pixel size above zero: 12.6 becomes 13, while 0.3 rounds to 0 and is raised to 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    return font;
}

// Sets the defaults first, then lets the one matching branch change what differs. Names are
// compared whole after normalising, so "Py" finds Python while "python3" ends in the last branch.
// A field the branch leaves alone keeps its default: both quote marks open strings, and there are
// no comments or keywords.
SyntaxHighlighter::Grammar SyntaxHighlighter::grammar(const std::optional<QString>& language) {
    const QString name = normalizedLanguage(language);
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (name == QLatin1String(n))
                return true;
        return false;
    };
    const QSet<QChar> both{u'"', u'\''};
    const std::pair<QString, QString> cBlock{QStringLiteral("/*"), QStringLiteral("*/")};
    Grammar g;
    g.literals = {"true", "false", "null", "nil", "undefined", "None", "True", "False"};
    g.stringDelimiters = both;
    g.keywords = &emptyKeywords;
    if (is({"swift"})) {
        g.lineComments = {"//"}, g.blockComment = cBlock, g.keywords = &keywordSet("swift");
        g.capitalizedIdentifiersAreTypes = true;
    } else if (is({"javascript", "js", "jsx", "typescript", "ts", "tsx", "mjs", "cjs"})) {
        g.lineComments = {"//"}, g.blockComment = cBlock, g.backtickStrings = true;
        g.keywords = &keywordSet("javascript"), g.capitalizedIdentifiersAreTypes = true;
    } else if (is({"python", "py"})) {
        g.lineComments = {"#"}, g.keywords = &keywordSet("python"), g.capitalizedIdentifiersAreTypes = true;
    } else if (is({"bash", "sh", "shell", "zsh", "console"})) {
        g.lineComments = {"#"}, g.backtickStrings = true, g.keywords = &keywordSet("bash");
    } else if (is({"json"})) {
        g.stringDelimiters = {u'"'};
    } else if (is({"yaml", "yml", "toml", "ini", "properties", "dockerfile", "makefile"})) {
        g.lineComments = {"#"};
    } else if (is({"html", "xml", "svg", "vue", "svelte"})) {
        g.blockComment = std::make_pair(QStringLiteral("<!--"), QStringLiteral("-->"));
    } else if (is({"css", "scss", "sass", "less"})) {
        g.blockComment = cBlock;
    } else if (is({"sql", "postgresql", "postgres", "mysql", "sqlite"})) {
        g.lineComments = {"--"}, g.blockComment = cBlock, g.keywords = &keywordSet("sql");
    } else if (is({"go", "golang"})) {
        g.lineComments = {"//"}, g.blockComment = cBlock, g.keywords = &keywordSet("go");
        g.capitalizedIdentifiersAreTypes = true;
    } else if (is({"rust", "rs"})) {
        g.lineComments = {"//"}, g.blockComment = cBlock, g.keywords = &keywordSet("rust");
        g.capitalizedIdentifiersAreTypes = true;
    } else if (is({"java", "kotlin", "kt", "scala", "groovy"})) {
        g.lineComments = {"//"}, g.blockComment = cBlock, g.keywords = &keywordSet("java");
        g.capitalizedIdentifiersAreTypes = true;
    } else if (is({"c", "cpp", "c++", "cc", "h", "hpp", "objective-c", "objc", "m", "csharp", "cs", "c#"})) {
        g.lineComments = {"//"}, g.blockComment = cBlock, g.keywords = &keywordSet("c");
        g.capitalizedIdentifiersAreTypes = true;
    } else if (is({"ruby", "rb"})) {
        g.lineComments = {"#"}, g.keywords = &keywordSet("ruby"), g.capitalizedIdentifiersAreTypes = true;
    } else if (is({"php"})) {
        g.lineComments = {"//", "#"}, g.blockComment = cBlock, g.keywords = &keywordSet("php");
        g.capitalizedIdentifiersAreTypes = true;
    } else {
        // No language, or one not listed, still gets C-style comments, strings and capitalised
        // types, but no keywords.
        g.lineComments = {"//"}, g.blockComment = cBlock, g.capitalizedIdentifiersAreTypes = true;
    }
    return g;
}

// Cuts the code into characters, then tries the rules in a fixed order at the current one: block
// comment, line comment, string, number, word, and anything else as plain. The rule that applies
// takes its whole token, so a quote inside a comment opens no string and a comment marker inside a
// string starts no comment. In Swift, "let x = 1" gives three runs when the colours differ:
// keyword at 0 for 3 units, plain at 3 for 5, number at 8 for 1. Empty code gives no formats.
StyledText SyntaxHighlighter::highlight(const QString& code, const std::optional<QString>& language,
                                        const SyntaxPalette& palette, qreal fontSize) {
    const Grammar g = grammar(language);
    // Characters as code-point clusters: a base with its combining marks, a CR LF pair.
    std::vector<qsizetype> starts; // UTF-16 offset of each character
    std::vector<char32_t> first;   // its first code point
    {
        qsizetype i = 0;
        const qsizetype n = code.size();
        while (i < n) {
            starts.push_back(i);
            char32_t cp = code[i].unicode();
            qsizetype len = 1;
            if (code[i].isHighSurrogate() && i + 1 < n && code[i + 1].isLowSurrogate()) {
                cp = QChar::surrogateToUcs4(code[i], code[i + 1]);
                len = 2;
            }
            first.push_back(cp);
            i += len;
            if (cp == u'\r' && i < n && code[i] == u'\n') {
                i += 1;
                first.back() = 0x2028; // a CR LF pair is one character, and no newline for the rules
                continue;
            }
            // Takes in the marks that follow, so "e" with a combining acute accent is one
            // character of two units and no colour change can fall between them.
            while (i < n) {
                char32_t next = code[i].unicode();
                qsizetype nlen = 1;
                if (code[i].isHighSurrogate() && i + 1 < n && code[i + 1].isLowSurrogate()) {
                    next = QChar::surrogateToUcs4(code[i], code[i + 1]);
                    nlen = 2;
                }
                if (!isMark(next))
                    break;
                i += nlen;
            }
        }
        // One offset past the last character, equal to the length of the code, so that starts[b]
        // is valid when a token ends at the very end.
        starts.push_back(n);
    }
    const qsizetype n = qsizetype(first.size());
    auto text = [&](qsizetype a, qsizetype b) { return code.mid(starts[a], starts[b] - starts[a]); };
    // Compares UTF-16 units from the start of character p, so a marker is found even if a
    // combining mark is attached to its last unit. An empty marker is refused because it would
    // match everywhere.
    auto matches = [&](qsizetype p, const QString& marker) {
        if (marker.isEmpty())
            return false;
        const qsizetype from = starts[p];
        return code.size() - from >= marker.size() && QStringView(code).mid(from, marker.size()) == marker;
    };
    // Rounds up to a whole character. For "//" with a combining mark on the second slash, the
    // marker is two units but the characters cover three, and the result is p + 2.
    auto charsOf = [&](qsizetype p, const QString& marker) {
        // how many characters the marker spans from p
        qsizetype end = p;
        while (end < n && starts[end] < starts[p] + marker.size())
            ++end;
        return end;
    };

    StyledText result;
    // Tokens come in order without gaps: a run is a span of the code, its text the code itself.
    result.text = code;
    // The run from pendingStart to pendingEnd is not yet in the result. It begins empty, so a
    // first token in another colour writes nothing out.
    qsizetype pendingStart = 0, pendingEnd = 0;
    QColor pendingColor = palette.plain;
    auto flush = [&] {
        if (pendingEnd == pendingStart)
            return;
        result.formats.append({int(pendingStart), int(pendingEnd - pendingStart), sharedFormat(pendingColor, fontSize)});
        pendingStart = pendingEnd;
    };
    // Only the end is used, since each token starts where the last one stopped. A token in the
    // pending colour just lengthens the run, so neighbouring tokens of one colour share one range.
    auto emitToken = [&](qsizetype /*from*/, qsizetype b, const QColor& color) {
        if (color != pendingColor) {
            flush();
            pendingColor = color;
        }
        pendingEnd = starts[b];
    };

    qsizetype p = 0;
    // Each branch below moves p forward by at least one character and passes the same stretch to
    // emitToken. A rule added here must do both, or the loop stalls or the stretch takes on the
    // colour of the next token.
    while (p < n) {
        const char32_t c = first[p];
        if (g.blockComment && matches(p, g.blockComment->first)) {
            const qsizetype from = starts[p] + g.blockComment->first.size();
            const qsizetype close = code.indexOf(g.blockComment->second, from);
            qsizetype end = n;
            if (close >= 0) {
                end = p;
                while (end < n && starts[end] < close + g.blockComment->second.size())
                    ++end;
            }
            emitToken(p, end, palette.comment);
            p = end;
            continue;
        }
        bool lineComment = false;
        for (const auto& marker : g.lineComments) {
            if (matches(p, marker)) {
                qsizetype end = charsOf(p, marker);
                while (end < n && first[end] != u'\n')
                    ++end;
                emitToken(p, end, palette.comment);
                p = end;
                lineComment = true;
                break;
            }
        }
        if (lineComment)
            continue;
        const bool backtick = g.backtickStrings && c == u'`';
        // The range check has to come before the narrowing cast: U+10022 cut to 16 bits would be
        // 0x22, the double quote.
        if ((c < 0x10000 && g.stringDelimiters.contains(QChar(char16_t(c)))) || backtick) {
            qsizetype k = p + 1;
            while (k < n) {
                if (first[k] == u'\\') {
                    // A backslash skips the character after it, so an escaped quote does not close
                    // the string and an escaped newline does not end it. As the last character it
                    // is skipped alone, which keeps k within n.
                    k += (k + 1 < n) ? 2 : 1;
                    continue;
                }
                if (first[k] == c) {
                    ++k;
                    break;
                }
                // An unclosed quote, such as an apostrophe in prose, colours no further than this
                // newline; backtick strings may span lines.
                if (first[k] == u'\n' && !backtick)
                    break;
                ++k;
            }
            emitToken(p, qMin(k, n), palette.string);
            p = qMin(k, n);
            continue;
        }
        if (isNumeric(c)) {
            qsizetype k = p + 1;
            // Takes more than strict number syntax: 0x1F, 1_000 and 3.14 are each one token, and
            // the e of 1e5 passes as a hex digit. A sign is not included, so 1e-5 becomes number,
            // plain, number.
            while (k < n && (isHexDigit(first[k]) || first[k] == u'.' || first[k] == u'_' || first[k] == u'x' ||
                             first[k] == u'X'))
                ++k;
            emitToken(p, k, palette.number);
            p = k;
            continue;
        }
        if (QChar::isLetter(c) || c == u'_' || c == u'$' || c == u'@') {
            qsizetype k = p + 1;
            while (k < n && (QChar::isLetter(first[k]) || QChar::isNumber(first[k]) || first[k] == u'_' ||
                             first[k] == u'$' || first[k] == u'@'))
                ++k;
            const QString word = text(p, k);
            QColor color = palette.plain;
            // The order decides. Keywords win over literals, so null in SQL is a keyword. The
            // lowercase lookup lets SELECT match select, but it applies to every language, so Self
            // in Swift is a keyword rather than a type. Literals must match in exact case.
            if (g.keywords->contains(word) || g.keywords->contains(word.toLower()))
                color = palette.keyword;
            else if (g.literals.contains(word))
                color = palette.literal;
            else if (g.capitalizedIdentifiersAreTypes && QChar::isUpper(c))
                color = palette.type;
            emitToken(p, k, color);
            p = k;
            continue;
        }
        emitToken(p, p + 1, palette.plain);
        ++p;
    }
    // The last run is still pending when the loop ends; without this its range would be missing.
    flush();
    return result;
}

std::optional<QString> SyntaxHighlighter::displayName(const std::optional<QString>& language) {
    const QString name = normalizedLanguage(language);
    if (name.isEmpty())
        return std::nullopt;
    // Separate from the names in grammar: diff has a label here but no branch there, while svg has
    // a branch but no label and is shown as "Svg".
    static const QHash<QString, QString> labels{
        {"js", "JavaScript"},   {"javascript", "JavaScript"}, {"mjs", "JavaScript"},  {"cjs", "JavaScript"},
        {"jsx", "JSX"},         {"ts", "TypeScript"},         {"typescript", "TypeScript"}, {"tsx", "TSX"},
        {"py", "Python"},       {"python", "Python"},         {"rb", "Ruby"},         {"ruby", "Ruby"},
        {"rs", "Rust"},         {"rust", "Rust"},             {"go", "Go"},           {"golang", "Go"},
        {"kt", "Kotlin"},       {"kotlin", "Kotlin"},         {"sh", "Shell"},        {"shell", "Shell"},
        {"console", "Shell"},   {"bash", "Bash"},             {"zsh", "Zsh"},         {"json", "JSON"},
        {"yaml", "YAML"},       {"yml", "YAML"},              {"toml", "TOML"},       {"html", "HTML"},
        {"xml", "XML"},         {"css", "CSS"},               {"scss", "SCSS"},       {"sass", "Sass"},
        {"sql", "SQL"},         {"postgresql", "PostgreSQL"}, {"postgres", "PostgreSQL"}, {"mysql", "MySQL"},
        {"swift", "Swift"},     {"java", "Java"},             {"php", "PHP"},         {"c", "C"},
        {"cpp", "C++"},         {"c++", "C++"},               {"cs", "C#"},           {"csharp", "C#"},
        {"c#", "C#"},           {"objc", "Objective-C"},      {"objective-c", "Objective-C"}, {"diff", "Diff"},
        {"text", "Text"},       {"plaintext", "Text"},
    };
    if (const auto it = labels.find(name); it != labels.end())
        return *it;
    // Capitalise each word, the rest lower case.
    QString out = name;
    bool startOfWord = true;
    // A character that is not a letter or digit ends a word, so "objective-c++" becomes
    // "Objective-C++". A leading digit uses up the start of its word, so "3d" stays as it is.
    for (auto& ch : out) {
        if (ch.isLetterOrNumber()) {
            if (startOfWord)
                ch = ch.toUpper();
            startOfWord = false;
        } else {
            startOfWord = true;
        }
    }
    return out;
}

} // namespace quorlai
