/*
 * Splits a text into a metadata block and a body. FrontMatter::parse finds the two delimiter lines
 * and hands the lines between them to parseBlock, which stores scalars and lists by key. Comments
 * are stripped before quotes are removed, because the quotes tell a "#" inside a value from the
 * start of a comment. Callers then read the values through string or stringList.
 */
#include "agent/config/FrontMatter.h"

#include "base/Text.h"

namespace quorlai {
namespace {

bool isQuote(QChar c) {
    return c == u'"' || c == u'\'';
}

// Closes the open block list, if there is one, and stores it under its key. A key with nothing
// after its colon and no items therefore becomes an empty list, not an empty scalar. A later
// duplicate key replaces the earlier value.
void storeList(std::map<QString, FrontMatter::Value>& values, std::optional<QString>& pendingKey,
               QStringList& pendingItems) {
    if (!pendingKey)
        return;
    values.insert_or_assign(*pendingKey, FrontMatter::Value::list(pendingItems));
    pendingKey.reset();
    pendingItems.clear();
}

std::map<QString, FrontMatter::Value> parseBlock(const QStringList& lines) {
    std::map<QString, FrontMatter::Value> values;
    std::optional<QString> pendingKey;
    QStringList pendingItems;
    for (const QString& line : lines) {
        const QString trimmed = text::trimmedWhitespace(line);
        // Blank and comment lines may sit between the items of a block list.
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        // Tested before the indentation check below, so items count whether indented or not. "-x"
        // without a space is not an item.
        if (trimmed.startsWith(QStringLiteral("- ")) || trimmed == u"-") {
            if (!pendingKey)
                continue;
            const QString item = FrontMatter::unquote(
                text::trimmedWhitespace(FrontMatter::stripTrailingComment(trimmed.mid(1))));
            if (!item.isEmpty())
                pendingItems.append(item);
            continue;
        }
        // Nested structure is not supported; an indented line is ignored and keeps a list open.
        if (line.startsWith(u' ') || line.startsWith(u'\t'))
            continue;
        // An unindented line that is not an item ends the list even if it is then ignored: after
        // "tools:", "- a" and "oops", a following "- b" is dropped.
        storeList(values, pendingKey, pendingItems);
        // The first colon separates, so "url: a:b" gives the key "url" and the value "a:b".
        const qsizetype colon = trimmed.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = text::trimmedWhitespace(trimmed.left(colon));
        if (key.isEmpty())
            continue;
        const QString raw =
            text::trimmedWhitespace(FrontMatter::stripTrailingComment(trimmed.mid(colon + 1)));
        if (raw.isEmpty())
            pendingKey = key;
        else if (raw.startsWith(u'['))
            values.insert_or_assign(key, FrontMatter::Value::list(FrontMatter::parseInlineList(raw)));
        else
            values.insert_or_assign(key, FrontMatter::Value::scalar(FrontMatter::unquote(raw)));
    }
    // A list that runs to the end of the block has no later key to close it.
    storeList(values, pendingKey, pendingItems);
    return values;
}

} // namespace

std::optional<QStringList> FrontMatter::Value::stringList() const {
    // A written list is returned even when empty, while a scalar such as "," gives nothing.
    if (const QStringList* items = listItems())
        return *items;
    QStringList names;
    for (const QString& piece : scalarText()->split(u',', Qt::SkipEmptyParts)) {
        const QString name = text::trimmedWhitespace(piece);
        if (!name.isEmpty())
            names.append(name);
    }
    if (names.isEmpty())
        return std::nullopt;
    return names;
}

FrontMatter FrontMatter::parse(const QString& text) {
    // The result when no block is recognised: the text exactly as given, including any byte order
    // mark and carriage returns.
    const FrontMatter plain{{}, text, false};
    const QString working = text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
    QStringList lines = working.split(u'\n');
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    // Splitting yields at least one element even for an empty text, so first() is valid here.
    if (text::trimmedWhitespace(lines.first()) != u"---")
        return plain;
    qsizetype closing = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString trimmed = text::trimmedWhitespace(lines.at(i));
        if (trimmed == u"---" || trimmed == u"...") {
            closing = i;
            break;
        }
    }
    if (closing < 0)
        return plain;
    FrontMatter result;
    result.hasFrontMatter = true;
    // With "---", "name: x", "---", closing is 2 and one line is passed on. A block closed at once
    // passes none.
    result.values = parseBlock(lines.mid(1, closing - 1));
    result.body = lines.mid(closing + 1).join(u'\n');
    // One empty line after the closing delimiter is dropped; further ones belong to the body.
    if (result.body.startsWith(u'\n'))
        result.body.remove(0, 1);
    return result;
}

std::optional<QString> FrontMatter::string(const QString& key) const {
    const auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    const QString* text = it->second.scalarText();
    if (!text)
        return std::nullopt;
    // Trimmed again because unquoting keeps spaces inside the quotes, as in "' a '".
    QString trimmed = text::trimmedWhitespace(*text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString FrontMatter::stripTrailingComment(const QString& text) {
    // Starting with a space makes a "#" at the very beginning count as a comment. Elsewhere it
    // needs a space or tab before it: "a#b" stays whole, "a #b" becomes "a ".
    QChar previous = u' ';
    std::optional<QChar> openQuote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (openQuote) {
            if (c == *openQuote) {
                openQuote.reset();
                previous = c;
            }
            continue;
        }
        if (isQuote(c)) {
            openQuote = c;
        } else if (c == u'#' && (previous == u' ' || previous == u'\t')) {
            return text.left(i);
        }
        previous = c;
    }
    return text;
}

QString FrontMatter::unquote(const QString& text) {
    // The size check keeps a lone quote character from serving as both its opening and closing
    // quote.
    if (text.size() < 2 || text.front() != text.back() || !isQuote(text.front()))
        return text;
    QString inner = text.mid(1, text.size() - 2);
    if (text.front() == u'"') {
        // Three whole passes in this order, so "\\n" ends as a backslash and a line feed.
        inner.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        inner.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        inner.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    } else {
        inner.replace(QStringLiteral("''"), QStringLiteral("'"));
    }
    return inner;
}

QStringList FrontMatter::parseInlineList(const QString& text) {
    QString inner = text.startsWith(u'[') ? text.mid(1) : text;
    const qsizetype close = inner.lastIndexOf(u']');
    if (close >= 0)
        inner.truncate(close);
    QStringList raw;
    QString current;
    std::optional<QChar> openQuote;
    // Quotes shield commas and are themselves dropped: [a, "b, c"] gives "a" and "b, c".
    for (const QChar c : inner) {
        if (openQuote) {
            if (c == *openQuote)
                openQuote.reset();
            else
                current.append(c);
        } else if (isQuote(c)) {
            openQuote = c;
        } else if (c == u',') {
            raw.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The last item has no comma after it. After a trailing comma this adds an empty piece, which
    // the loop below discards.
    raw.append(current);
    QStringList items;
    for (const QString& item : raw) {
        const QString trimmed = text::trimmedWhitespace(item);
        if (!trimmed.isEmpty())
            items.append(trimmed);
    }
    return items;
}

} // namespace quorlai
