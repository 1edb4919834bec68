#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <variant>

namespace quorlai {

// A Markdown text split into its leading metadata block (between "---" lines) and its body, as
// skills, custom agents and rules files are written. Parsing never fails: lines that do not fit
// are ignored, and without a recognisable block the whole text is the body.
struct FrontMatter {
    // A scalar (comment-stripped, trimmed, unquoted) or a list (inline "[a, b]" or "- a" lines).
    struct Value {
        std::variant<QString, QStringList> content;

        static Value scalar(QString text) { return Value{std::move(text)}; }
        static Value list(QStringList items) { return Value{std::move(items)}; }
        const QString* scalarText() const { return std::get_if<QString>(&content); }
        const QStringList* listItems() const { return std::get_if<QStringList>(&content); }

        // A list as written; a scalar split at "," into trimmed, non-blank names, or nothing when
        // none remain.
        std::optional<QStringList> stringList() const;

        friend bool operator==(const Value&, const Value&) = default;
    };

    std::map<QString, Value> values; // keys exactly as written
    QString body;
    bool hasFrontMatter = false;

    static FrontMatter parse(const QString& text);

    // The trimmed scalar value of `key`; nothing when the key is missing, holds a list, or is blank.
    std::optional<QString> string(const QString& key) const;

    // The grammar's pieces, public so that they can be tested on their own.
    static QString stripTrailingComment(const QString& text);
    static QString unquote(const QString& text);
    static QStringList parseInlineList(const QString& text);

    friend bool operator==(const FrontMatter&, const FrontMatter&) = default;
};

} // namespace quorlai
