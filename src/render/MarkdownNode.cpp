/*
 * Makes each kind of block through a factory that starts from a default block, sets `kind` and
 * moves the arguments into the fields belonging to that kind. The remaining fields keep their
 * defaults. The memberwise equality depends on this: two blocks of one kind with the same content
 * compare equal because nothing was written elsewhere.
 */
#include "render/MarkdownNode.h"

namespace quorlai {

// The level is stored as given; the parser passes 1 to 6.
MarkdownBlock MarkdownBlock::heading(int level, QString text) {
    MarkdownBlock b;
    b.kind = Kind::heading;
    b.level = level;
    b.text = std::move(text);
    return b;
}

MarkdownBlock MarkdownBlock::paragraph(QString text) {
    MarkdownBlock b;
    b.kind = Kind::paragraph;
    b.text = std::move(text);
    return b;
}

MarkdownBlock MarkdownBlock::list(std::vector<MarkdownListItem> items) {
    MarkdownBlock b;
    b.kind = Kind::list;
    b.items = std::move(items);
    return b;
}

MarkdownBlock MarkdownBlock::codeBlock(std::optional<QString> language, QString code) {
    MarkdownBlock b;
    b.kind = Kind::codeBlock;
    b.language = std::move(language);
    b.code = std::move(code);
    return b;
}

MarkdownBlock MarkdownBlock::quote(std::vector<MarkdownBlock> blocks) {
    MarkdownBlock b;
    b.kind = Kind::quote;
    b.blocks = std::move(blocks);
    return b;
}

MarkdownBlock MarkdownBlock::makeTable(MarkdownTable table) {
    MarkdownBlock b;
    b.kind = Kind::table;
    b.table = std::move(table);
    return b;
}

MarkdownBlock MarkdownBlock::math(QString latex, QString source) {
    MarkdownBlock b;
    b.kind = Kind::math;
    b.latex = std::move(latex);
    b.source = std::move(source);
    return b;
}

MarkdownBlock MarkdownBlock::thematicBreak() {
    MarkdownBlock b;
    b.kind = Kind::thematicBreak;
    return b;
}

} // namespace quorlai
