#pragma once

#include "render/Symbols.h"

#include <QComboBox>
#include <QToolButton>

namespace quorlai {

struct ThemePalette;

// Compact pull-downs drawn in the app's colours (the platform's own box ignores the dark theme): a
// rounded box, the current choice, a chevron at the right edge. Both size themselves from their text
// and the chevron, so the chevron never covers the text.
namespace toolbarpicker {
// The width a picker needs to show `text` in `metrics` without eliding it.
int widthFor(const QFontMetrics& metrics, const QString& text);
void paint(QWidget& widget, const QString& text, bool focused);
// The chevron at the right edge.
Symbols::Request chevron(const ThemePalette& palette);
} // namespace toolbarpicker

// A pick-one list.
class ToolbarPicker : public QComboBox {
public:
    explicit ToolbarPicker(QWidget* parent = nullptr);
    // Wide enough for its longest item.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    // A change of font reaches the list when it opens: the box would build its list for it at once.
    bool m_listFontPending = false;
    // Each layout pass asks for the size (twice): measured once per change of the items or the font.
    mutable int m_width = -1;
    QAbstractItemModel* m_watched = nullptr;
};

// A button that opens its menu, showing its text as the current choice.
class ToolbarMenuButton : public QToolButton {
public:
    explicit ToolbarMenuButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace quorlai
