/*
 * Builds a centred column once, in the constructor: a symbol, a title and, where given, a subtitle
 * and a button. The label and symbol colours are read from the theme at that moment. Every widget
 * is a child of the panel, which therefore owns and deletes it.
 */
#include "ui/kit/EmptyStateView.h"

#include "ui/kit/KitStyle.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/SymbolView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorlai {

EmptyStateView::EmptyStateView(const QString& icon, const QString& title, std::optional<QString> subtitle,
                               std::optional<QString> actionTitle, std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(20);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(new SymbolView(icon, 48, palette.textTertiary, this), 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName("emptyStateTitle");
    titleLabel->setFont(interFont(AppFonts::Weight::semibold, 17));
    titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textPrimary)));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    // A wrapping label could otherwise be squeezed and break a short title, so its minimum is the
    // text's own width plus 2, capped at 420. A title 200 wide asks for 202; one 600 wide asks for
    // 420 and may wrap. The font must be set before this measures it.
    titleLabel->setMinimumWidth(qMin(QFontMetrics(titleLabel->font()).horizontalAdvance(title) + 2, 420));
    texts->addWidget(titleLabel);
    if (subtitle) {
        auto* sub = new QLabel(*subtitle, this);
        sub->setObjectName("emptyStateSubtitle");
        sub->setFont(interFont(AppFonts::Weight::regular, 17));
        sub->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textSecondary)));
        sub->setAlignment(Qt::AlignCenter);
        sub->setWordWrap(true);
        // Wrap only when the line is really long; a short subtitle stays on one line.
        sub->setMinimumWidth(qMin(QFontMetrics(sub->font()).horizontalAdvance(*subtitle) + 2, 420));
        texts->addWidget(sub);
    }
    layout->addLayout(texts);
    // A caption without a callback, or the reverse, gives no button.
    if (actionTitle && action) {
        auto* button = new StyledButton(*actionTitle, StyledButton::Style::primary, this);
        button->setObjectName("emptyStateAction");
        // The connection keeps its own copy of the callback.
        connect(button, &QAbstractButton::clicked, this, [action] { action(); });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    setAccessibleName(title + (subtitle ? QStringLiteral(", ") + *subtitle : QString()));
}

} // namespace quorlai
