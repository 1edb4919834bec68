#pragma once

#include <QObject>
#include <QTimer>

class QMimeData;

namespace quorlai {

// Puts a secret on the clipboard marked for clipboard managers as a password (they then neither keep
// nor show it), and takes it off again after clearDelayMs unless something else was copied since.
// Lives for the whole process, so the clearing still happens after the screen that copied is gone.
class SecretClipboard : public QObject {
    Q_OBJECT
public:
    static constexpr int clearDelayMs = 60000;
    static constexpr auto hintFormat = "x-kde-passwordManagerHint";

    static SecretClipboard& shared();
    explicit SecretClipboard(QObject* parent = nullptr);

    void copy(const QString& secret);
    // Whether the clipboard still holds what copy() put there.
    bool holdsOurs() const;
    bool isClearPending() const { return m_timer.isActive(); }
    // Clears the clipboard now if it still holds our secret.
    void clearIfOurs();
    void setClearDelayMs(int ms) { m_timer.setInterval(ms); }

private:
    void clipboardChanged();

    QTimer m_timer;
    const QMimeData* m_ours = nullptr;
    bool m_setting = false;
};

} // namespace quorlai
