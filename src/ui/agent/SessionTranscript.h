#pragma once

#include "ui/kit/LaterCall.h"

#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <array>
#include <vector>

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QTimer;

namespace quorlai {

class AgentSessionPane;
struct AgentTimelineItem;
class TranscriptColumn;

// The session's timeline as a scrolling column: prompts, replies as Markdown, tool, subagent and hook
// cards and notices, with a welcome while empty and a running indicator during a run. Rows keep their
// identity (and a card its expanded state) while their item keeps its id; a new item scrolls the
// newest row into view. Only rows near the viewport are built: every other item holds its place with
// a space of its height in the column (measured when its row last stood, or estimated), and its row is
// built when it comes near and let go when it is far away. Rows built above the viewport keep what the
// user reads in place.
class SessionTranscript : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int maxColumnWidth = 1024;

    SessionTranscript(AgentSessionPane& pane, QWidget* parent = nullptr);
    // The row widget of a timeline item, if it stands now.
    QWidget* rowFor(const QString& id) const;
    int rowCount() const { return int(m_order.size()); }
    // Scrolls an item's row to the top of the view (as far as the end allows), building it.
    void scrollToItem(const QString& id);
    TranscriptColumn* column() const { return m_column; }
    QWidget* welcome() const { return m_welcome; }
    QWidget* runningIndicator() const { return m_running; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        QWidget* widget = nullptr; // the row, when built
        int height = 0;            // the space's while it is not
        int kind = 0;
        bool expanded = false; // a card's state while its row is let go
    };

    void refresh();
    QWidget* makeRow(const AgentTimelineItem& item, bool expanded) const;
    // Brings a standing row up to date; returns the row, or a new one that replaces it.
    QWidget* updateRow(QWidget* row, const AgentTimelineItem& item) const;
    void build(std::size_t index);
    void release(std::size_t index);
    // Between frames: builds one more row near the view or lets one far away go.
    void workAhead();
    // Puts a row built late into the focus chain between its built neighbours.
    void placeInTabOrder(std::size_t index);
    // Where a slot's row or space stands in the column after the last pass, and how tall it is.
    int slotTop(std::size_t index) const;
    int slotHeight(std::size_t index) const;

    int estimate(const AgentTimelineItem& item) const;
    // The first slot whose row reaches below y.
    std::size_t firstBelow(int y) const;
    void updateWindow();
    // The item at the view's top and how far its row starts from there, to keep it in place.
    void rememberAnchor();
    // The row at the view's top and where it stands; after rows were built, the view moves with it.
    std::pair<QString, int> anchorAt(int top) const;
    void followAnchor(const QString& id, int y, int top);
    void keepAnchor();
    void syncRange();
    void orderTabs();
    void refreshRunning();
    void refreshWelcome();
    void scrollToNewest();

    AgentSessionPane& m_pane;
    TranscriptColumn* m_column;
    QWidget* m_welcome;
    QLabel* m_welcomeText;
    QWidget* m_running;
    QLabel* m_runningText;
    QPushButton* m_skipServer;
    std::vector<Slot> m_slots;           // in the timeline's order
    QHash<QString, std::size_t> m_index; // an item's id to its slot
    std::vector<QString> m_order;        // the items' ids, in the same order
    // A closed card's height at the column's width, by kind, once one has stood.
    std::array<int, 6> m_closedHeight{};
    int m_closedWidth = -1;
    std::size_t m_itemCount = 0;
    bool m_windowing = false;
    QString m_anchorId;
    int m_anchorOffset = 0;
    LaterCall m_windowLater{this, [this] { updateWindow(); }};
    bool m_orderTabs = false;
    QTimer* m_ahead;
    bool m_painted = false;
    // At the end: rows that grow and a viewport that shrinks (the queue appearing) keep the end in view.
    bool m_followEnd = true;
    QPointer<QPropertyAnimation> m_scrolling;
};

} // namespace quorlai
