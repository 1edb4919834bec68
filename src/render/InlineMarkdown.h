#pragma once

#include "start/AppFonts.h"
#include "render/StyledText.h"
#include "start/ThemePalette.h"

#include <vector>

namespace quorlai {

// Inline Markdown of one paragraph, heading, list item or table cell: emphasis, strong text, code
// spans, links and strikethrough. Inline only: block syntax is plain text and white space, line
// breaks included, is kept. Whatever is not well-formed stays as written; it never fails.
class InlineMarkdown {
public:
    InlineMarkdown() = delete;

    struct Run {
        QString text;
        int emphasis = 0;
        int strong = 0;
        bool code = false;
        bool strikethrough = false;
        QString link;

        bool operator==(const Run&) const = default;
    };

    static std::vector<Run> parse(const QString& text);

    // The styled text in the app font of the family and weight at the size; code in the monospaced
    // font on `controlBackground`, links in `accent`, underlined, carrying their address as anchor.
    static StyledText attributedString(const QString& text, AppFonts::Family family, qreal fontSize,
                                       AppFonts::Weight weight, const ThemePalette& palette);
};

} // namespace quorlai
