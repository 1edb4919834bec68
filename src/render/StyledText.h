#pragma once

#include <QList>
#include <QString>
#include <QTextLayout>

namespace quorlai {

// A text with formatted runs: what the highlighter and the inline Markdown reader produce, ready for
// QTextLayout. Runs are in text order and do not overlap; a character outside every run is unstyled.
struct StyledText {
    QString text;
    QList<QTextLayout::FormatRange> formats;

    void append(const QString& piece, const QTextCharFormat& format) {
        if (piece.isEmpty())
            return;
        formats.append({int(text.size()), int(piece.size()), format});
        text += piece;
    }
};

} // namespace quorlai
