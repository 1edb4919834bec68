/*
 * Puts a secret on the clipboard as mime data and keeps the pointer of that data object, which
 * later tells whether the content is still its own. A change from elsewhere drops the pointer, so
 * the single-shot timer ending in clearIfOurs() then finds nothing to clear. m_setting marks the
 * changes made here, which must not count as foreign.
 */
#include "ui/account/SecretClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace quorlai {

SecretClipboard& SecretClipboard::shared() {
    static auto* clipboard = new SecretClipboard(qApp);
    return *clipboard;
}

SecretClipboard::SecretClipboard(QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(clearDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &SecretClipboard::clearIfOurs);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &SecretClipboard::clipboardChanged);
}

void SecretClipboard::copy(const QString& secret) {
    auto* data = new QMimeData;
    data->setText(secret);
    data->setData(QString::fromLatin1(hintFormat), QByteArrayLiteral("secret"));
    m_setting = true;
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setMimeData(data);
    m_setting = false;
    m_ours = data;
    // Starting a running timer restarts it, so a second copy() gets the full delay again.
    m_timer.start();
}

bool SecretClipboard::holdsOurs() const {
    // The pointer is compared but not dereferenced, as the clipboard owns the data and may have
    // deleted it.
    return m_ours && QGuiApplication::clipboard()->mimeData() == m_ours;
}

void SecretClipboard::clipboardChanged() {
    // Anything copied after the secret replaces it; that copy is never cleared by us.
    if (!m_setting)
        m_ours = nullptr;
}

void SecretClipboard::clearIfOurs() {
    m_timer.stop();
    if (holdsOurs()) {
        m_setting = true;
        QGuiApplication::clipboard()->clear();
        m_setting = false;
    }
    m_ours = nullptr;
}

} // namespace quorlai
