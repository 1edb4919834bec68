#pragma once

#include "start/StartExport.h"

#include <QObject>

class QDBusVariant;

namespace quorlai {

// The desktop's dark-mode setting, read from the desktop portal (org.freedesktop.appearance
// color-scheme) without blocking and followed as it changes. Light until a portal answers.
class QUORLAI_START_EXPORT SystemAppearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDark READ isDark NOTIFY isDarkChanged)

public:
    static SystemAppearance& shared();

    bool isDark() const { return m_isDark; }
    void setIsDarkForTesting(bool dark) { apply(dark); }

Q_SIGNALS:
    void isDarkChanged();

private Q_SLOTS:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    SystemAppearance();
    void apply(bool dark);

    bool m_isDark = false;
};

} // namespace quorlai
