#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <mutex>

namespace quorlai {

// The process's one cookie store: every request of the service client sends and receives its cookies
// here. Thread-safe; lives for the whole process.
class CookieStore : public QNetworkCookieJar {
    Q_OBJECT
public:
    static CookieStore& shared();

    QList<QNetworkCookie> cookies() const;
    // Inserts, replacing a cookie of the same name, domain and path.
    void setCookie(const QNetworkCookie& cookie);
    void removeCookie(const QNetworkCookie& cookie);
    void deleteAll();

    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url) override;

private:
    explicit CookieStore(QObject* parent = nullptr);
    mutable std::mutex m_mutex;
};

} // namespace quorlai
