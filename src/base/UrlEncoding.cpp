#include "base/UrlEncoding.h"

#include <QUrl>

namespace quorlai::url {

QString encodeComponent(const QString& text) {
    // toPercentEncoding keeps exactly the unreserved set when no extra characters are named.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString query(const QList<QPair<QString, QString>>& items) {
    QString result;
    for (const auto& [name, value] : items) {
        if (!result.isEmpty())
            result += u'&';
        result += encodeComponent(name) + u'=' + encodeComponent(value);
    }
    return result;
}

} // namespace quorlai::url
