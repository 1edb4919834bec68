#include "ui/agent/PlainToolTip.h"

#include <QTextDocument>

namespace quorlai {

QString plainToolTip(const QString& text) {
    // Text Qt would not read as markup is shown as it is anyway.
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace quorlai
