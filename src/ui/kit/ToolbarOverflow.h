#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

class QBoxLayout;
class QMenu;
class QToolButton;
class QWidget;

namespace quorlai {

// Keeps a toolbar row within its width: the items that do not fit leave the row for a "More" menu, in
// the order they were added, and come back as the row widens. Whoever owns an item still shows and hides
// it; the menu lists only the items their owner shows.
class ToolbarOverflow : public QObject {
    Q_OBJECT
public:
    // The "More" button goes at the end of `layout`, the row of `bar`.
    ToolbarOverflow(QWidget* bar, QBoxLayout* layout);

    // An item the row may give up; the first added goes first.
    void addItem(QWidget* item);
    // A kept item goes only once every other item has gone (the only way to an action that matters now).
    void setKept(QWidget* item, bool kept);
    QToolButton* moreButton() const { return m_more; }
    // The items the menu holds now.
    std::vector<QWidget*> overflowed() const;
    // `item` while it shows, else the "More" button (where a popover of a moved item opens).
    QWidget* anchorFor(QWidget* item) const;
    // Fits the row to the bar's width now.
    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Item {
        QPointer<QWidget> widget;
        bool wanted = true;
        bool moved = false;
        bool kept = false;
    };
    void scheduleFit();
    void tint();
    void fillMenu();
    int neededWidth() const;

    QWidget* m_bar;
    QBoxLayout* m_layout;
    QToolButton* m_more;
    QMenu* m_menu;
    std::vector<Item> m_items;
    bool m_applying = false;
    bool m_scheduled = false;
};

} // namespace quorlai
