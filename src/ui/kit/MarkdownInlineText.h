#pragma once

#include "render/InlineTextLayout.h"
#include "ui/kit/TextSelection.h"

#include <QWidget>
#include <functional>

namespace quorlai {

// One piece of inline Markdown with its formulas on the baseline: wraps to its width, selectable
// with the mouse and the keyboard, copies formulas as their source, opens web and mail links.
class MarkdownInlineText : public QWidget {
    Q_OBJECT

public:
    MarkdownInlineText(const QString& markdown, qreal fontSize, AppFonts::Family family, AppFonts::Weight weight,
                       QWidget* parent = nullptr);

    void setMarkdown(const QString& markdown);
    const QString& markdown() const { return m_markdown; }
    void setLineSpacing(qreal spacing);
    void setAlignment(Qt::Alignment alignment);
    void setTextColor(const QColor& color);
    void setSelectable(bool selectable) { m_selectable = selectable; }

    QString selectedText() const;
    QString accessibleText() const { return m_layout.accessibleText(); }
    // A formula of the text is still being typeset.
    bool hasPendingFormulas() const { return m_layout.hasPendingFormulas(); }
    void selectAll();

    // Links that rendered text may open: web and mail addresses only, never local files or app links.
    static bool isOpenableLink(const QUrl& url);
    // Screens that show model and tool output (the coding agent, cloud runs) open web addresses only:
    // `root` and everything inside it leave mail links closed.
    static void setWebLinksOnly(QWidget* root);
    // Whether a click on `url` in `widget` opens it.
    static bool opensLink(const QWidget* widget, const QUrl& url);
    // The menu of selectable rendered text: Copy (with a selection), Select All when given, and Copy
    // Link over an openable link.
    static void showTextMenu(QWidget* owner, const QPoint& globalPos, bool hasSelection,
                             const std::function<void()>& copy, const QString& link,
                             const std::function<void()>& selectAll = {});

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void rebuild();
    void copySelection() const;
    // Lays the text out at the width it is shown at.
    void layOutShown() const;
    // A point of the widget in the text's own coordinates.
    QPointF textPoint(const QPointF& point) const;

    QString m_markdown;
    InlineTextLayout::Options m_options;
    mutable InlineTextLayout m_layout;
    QColor m_textColor;
    bool m_selectable = true;
    bool m_listening = false;
    TextSelection m_selection;
    QString m_pressedLink;
};

} // namespace quorlai
