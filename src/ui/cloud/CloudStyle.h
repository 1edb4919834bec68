#pragma once

#include "ui/kit/Credits.h"
#include "ui/kit/LayoutClearing.h"
#include "ui/kit/WrappedLabel.h"

#include "cloud/RunStatus.h"
#include "start/ThemePalette.h"

#include <QFont>
#include <QLabel>
#include <QUrl>
#include <QWidget>

class QHBoxLayout;
class QLayout;
class QVBoxLayout;

namespace quorlai {

using PaletteRole = QColor ThemePalette::*;

// Plain text (never rich text) in a palette colour read when drawn, so a theme change recolours it.
class CloudLabel : public WrappedLabel {
    Q_OBJECT

public:
    CloudLabel(const QString& text, const QFont& font, PaletteRole role, QWidget* parent = nullptr);
    void setRole(PaletteRole role);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteRole m_role;
};

// A named symbol in a palette colour read when drawn.
class CloudSymbol : public QWidget {
    Q_OBJECT

public:
    CloudSymbol(const QString& name, qreal size, PaletteRole role, QWidget* parent = nullptr);
    const QString& name() const { return m_name; }
    void setSymbol(const QString& name, PaletteRole role);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qreal m_size;
    PaletteRole m_role;
};

// A symbol and a text side by side.
QWidget* cloudSymbolLabel(const QString& symbol, const QString& text, const QFont& font, PaletteRole role,
                          QWidget* parent, int spacing = 6);

struct CloudStatusLook {
    QString label;
    QString symbol;
    PaletteRole color;
};
CloudStatusLook cloudStatusLook(RunStatus status);

// A run's status as a coloured label.
class CloudStatusBadge : public QWidget {
    Q_OBJECT

public:
    explicit CloudStatusBadge(RunStatus status, QWidget* parent = nullptr);
    void setStatus(RunStatus status);
    RunStatus status() const { return m_status; }
    QString text() const;

private:
    RunStatus m_status;
    CloudSymbol* m_symbol;
    CloudLabel* m_label;
};

// An error text on a faint error-coloured ground.
class CloudBanner : public QWidget {
    Q_OBJECT

public:
    explicit CloudBanner(const QString& message, QWidget* parent = nullptr);
    void setMessage(const QString& message);
    QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CloudLabel* m_label;
};

// The rounded container around a group of content.
class CloudCard : public QWidget {
    Q_OBJECT

public:
    explicit CloudCard(QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_content;
};

// Selectable text inset on the tertiary ground: tool output, an approval's detail.
class CloudTextPanel : public QWidget {
    Q_OBJECT

public:
    CloudTextPanel(const QString& text, const QFont& font, const QString& labelName, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};


// Addresses from the service are opened only when they are https.
bool isSecureWebAddress(const QUrl& url);
// Hands a secure address to the browser; false (and nothing opened) for any other.
bool openSecureWebAddress(const QUrl& url);

QFont cloudFont(int weight, qreal size); // weight: QFont::Normal, Medium, DemiBold
QFont cloudMonoFont(qreal size, bool bold = false);


} // namespace quorlai
