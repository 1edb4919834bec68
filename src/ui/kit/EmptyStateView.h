#pragma once

#include <QWidget>
#include <functional>
#include <optional>

namespace quorlai {

// A centred panel for a screen with nothing to show: symbol, title, optional subtitle and action.
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    EmptyStateView(const QString& icon, const QString& title, std::optional<QString> subtitle = std::nullopt,
                   std::optional<QString> actionTitle = std::nullopt, std::function<void()> action = {},
                   QWidget* parent = nullptr);
};

} // namespace quorlai
