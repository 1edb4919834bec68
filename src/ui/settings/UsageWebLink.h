#pragma once

#include <QPushButton>
#include <QUrl>
#include <optional>

namespace quorlai {

// A text link in the accent colour, optionally with a symbol before it, that opens its address in
// the user's browser.
class UsageWebLink : public QPushButton {
    Q_OBJECT

public:
    UsageWebLink(const QString& title, QUrl url, qreal fontSize, QWidget* parent = nullptr,
                 const QString& symbol = {});

    const QUrl& url() const { return m_url; }

    // `base` followed by `path` when the two form an http or https address; none otherwise.
    static std::optional<QUrl> address(const QString& base, const QString& path);

private:
    QUrl m_url;
};

} // namespace quorlai
