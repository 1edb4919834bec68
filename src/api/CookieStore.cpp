/*
 * Puts one mutex around every read and change of a Qt cookie jar, so that threads can share it.
 * The mutex is not recursive: code holding it must use the base class's functions, because calling
 * this class's own locking methods would deadlock. The same holds for overrides of the virtual
 * hooks that the base setCookiesFromUrl calls, such as insertCookie.
 */
#include "api/CookieStore.h"

namespace quorlai {

CookieStore::CookieStore(QObject* parent) : QNetworkCookieJar(parent) {}

QList<QNetworkCookie> CookieStore::cookies() const {
    std::lock_guard lock(m_mutex);
    return allCookies();
}

void CookieStore::setCookie(const QNetworkCookie& cookie) {
    // Held across the read, the edit and the write back, so that no change made by another thread
    // in between is lost.
    std::lock_guard lock(m_mutex);
    QList<QNetworkCookie> list = allCookies();
    list.removeIf([&](const QNetworkCookie& existing) { return existing.hasSameIdentifier(cookie); });
    list.append(cookie);
    setAllCookies(list);
}

void CookieStore::removeCookie(const QNetworkCookie& cookie) {
    std::lock_guard lock(m_mutex);
    QList<QNetworkCookie> list = allCookies();
    list.removeIf([&](const QNetworkCookie& existing) { return existing.hasSameIdentifier(cookie); });
    setAllCookies(list);
}

void CookieStore::deleteAll() {
    std::lock_guard lock(m_mutex);
    setAllCookies({});
}

QList<QNetworkCookie> CookieStore::cookiesForUrl(const QUrl& url) const {
    std::lock_guard lock(m_mutex);
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool CookieStore::setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url) {
    std::lock_guard lock(m_mutex);
    return QNetworkCookieJar::setCookiesFromUrl(cookieList, url);
}

} // namespace quorlai
