#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <mutex>

namespace quorlai {

// The service client's cookie store: every request of the client sends and receives its cookies here.
// Made by whoever makes the client, and outlives it. Thread-safe.
class CookieStore : public QNetworkCookieJar {
    Q_OBJECT
public:
    explicit CookieStore(QObject* parent = nullptr);

    QList<QNetworkCookie> cookies() const;
    // Inserts, replacing a cookie of the same name, domain and path.
    void setCookie(const QNetworkCookie& cookie);
    void removeCookie(const QNetworkCookie& cookie);
    void deleteAll();

    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url) override;

private:
    mutable std::mutex m_mutex;
};

} // namespace quorlai
