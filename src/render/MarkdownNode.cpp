#include "render/MarkdownNode.h"

namespace quorlai {

MarkdownBlock MarkdownBlock::heading(int level, const QString& text) {
    MarkdownBlock b;
    b.kind = Kind::heading;
    b.level = level;
    b.text = text;
    return b;
}

MarkdownBlock MarkdownBlock::paragraph(const QString& text) {
    MarkdownBlock b;
    b.kind = Kind::paragraph;
    b.text = text;
    return b;
}

MarkdownBlock MarkdownBlock::list(std::vector<MarkdownListItem> items) {
    MarkdownBlock b;
    b.kind = Kind::list;
    b.items = std::move(items);
    return b;
}

MarkdownBlock MarkdownBlock::codeBlock(std::optional<QString> language, const QString& code) {
    MarkdownBlock b;
    b.kind = Kind::codeBlock;
    b.language = std::move(language);
    b.code = code;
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

MarkdownBlock MarkdownBlock::math(const QString& latex, const QString& source) {
    MarkdownBlock b;
    b.kind = Kind::math;
    b.latex = latex;
    b.source = source;
    return b;
}

MarkdownBlock MarkdownBlock::thematicBreak() {
    MarkdownBlock b;
    b.kind = Kind::thematicBreak;
    return b;
}

} // namespace quorlai
