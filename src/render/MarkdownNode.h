/*
 * Holds what a parsed Markdown text becomes: numbered nodes, one block in each, with quotes
 * nesting further blocks. These are plain values with defaulted equality, so comparing two nodes
 * compares their whole trees, ids included.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace quorlai {

struct MarkdownListItem {
    // Counted by the parser from 0 within one list, unlike `number`, which is read from the text
    // and is 0 for a bullet.
    qint64 id = 0;
    // The parser gives 0 to 4.
    int level = 0;
    bool ordered = false;
    qint64 number = 0;
    QString text;

    bool operator==(const MarkdownListItem&) const = default;
};

struct MarkdownTable {
    enum class Column { leading, center, trailing };

    QStringList headers;
    // The parser keeps this, and each row, as long as `headers`.
    std::vector<Column> columns;
    std::vector<QStringList> rows;

    bool operator==(const MarkdownTable&) const = default;
};

// One block of a parsed text. A recursive variant kept as one record: only the fields of `kind` are
// meaningful.
struct MarkdownBlock {
    enum class Kind { heading, paragraph, list, codeBlock, quote, table, math, thematicBreak };

    Kind kind = Kind::paragraph;
    int level = 0;                   // heading
    QString text;                    // heading, paragraph
    std::vector<MarkdownListItem> items; // list
    std::optional<QString> language; // codeBlock
    QString code;                    // codeBlock
    // A vector may be declared with a still incomplete element type, which lets a block contain
    // blocks without pointers.
    std::vector<MarkdownBlock> blocks; // quote
    MarkdownTable table;             // table
    QString latex;                   // math
    QString source;                  // math

    static MarkdownBlock heading(int level, QString text);
    static MarkdownBlock paragraph(QString text);
    static MarkdownBlock list(std::vector<MarkdownListItem> items);
    static MarkdownBlock codeBlock(std::optional<QString> language, QString code);
    static MarkdownBlock quote(std::vector<MarkdownBlock> blocks);
    static MarkdownBlock makeTable(MarkdownTable table);
    static MarkdownBlock math(QString latex, QString source);
    static MarkdownBlock thematicBreak();

    bool operator==(const MarkdownBlock&) const = default;
};

struct MarkdownNode {
    qint64 id = 0;
    MarkdownBlock block;

    bool operator==(const MarkdownNode&) const = default;
};

} // namespace quorlai
