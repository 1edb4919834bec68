#pragma once

#include "chat/Message.h"
#include "ui/kit/LaterCall.h"

#include <QHash>
#include <QList>
#include <QScrollArea>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

namespace quorlai {

class ConversationModel;
class MessageRowView;

// The scrolling column of a conversation's rows, following the model's row signals: a change redoes
// the rows it names, and the rows that stand only update their actions when rows come or go. Only rows near
// the viewport are built; every other message holds just a height (measured when its row last stood, or
// estimated from its text) and its row is built when it comes near and let go when it is far away. The column
// places its rows itself, so a row that grows moves only the rows below it, and a height corrected above the
// viewport shifts the scroll position with it: what the user reads stays in place.
class MessageListView : public QScrollArea {
    Q_OBJECT

public:
    using RowFactory = std::function<MessageRowView*(QWidget* parent)>;
    static constexpr int margin = 16;
    static constexpr int spacing = 4;

    MessageListView(const ConversationModel& model, RowFactory makeRow, QWidget* parent = nullptr);

    // Whether a reply is on its way: the rows' actions follow it.
    void setSending(bool sending);
    // A widget of the column's (the parent is content()) shown after the last row while `shown`.
    void setTrailer(QWidget* trailer);
    void setTrailerShown(bool shown);
    QWidget* content() const { return widget(); }

    // The rows that stand now, in order, and the one of a message if it stands.
    QList<MessageRowView*> rows() const;
    MessageRowView* row(const QString& messageId) const;

    // While set, the list keeps its bottom in view whatever changes.
    bool followsBottom() const { return m_followsBottom; }
    void setFollowsBottom(bool follows);
    // Builds, measures and places what the current position needs, now.
    void settle();
    // How many times a row has been measured so far.
    int measuredRows() const { return m_measuredRows; }

Q_SIGNALS:
    // Rows came or went, or another conversation is shown.
    void rowsChanged();
    // The last row changed in place: a piece of a reply landed in it, or the reply ended.
    void lastRowChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Item {
        QString id;
        bool isUser = false;
        int height = 0;
        bool measured = false;
        MessageRowView* row = nullptr;
        QString text;       // the text its height was taken for
        bool dirty = false; // its row changed since it was measured
        bool warm = false;  // its row was drawn once off screen since it was built or changed
    };
    // The row the viewport's top is in, and how far below that row's top: kept where it is when
    // heights above it change.
    struct Anchor {
        QString id;
        int offset = 0;
    };

    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void changeRows(int first, int last);
    void resetRows();
    void indexFrom(size_t first);
    void followIfAnother(const QString& firstId);
    void updateActions();
    void layoutRows();
    void captureAnchor();
    int targetValue() const;
    bool buildNear(int from, int to);
    MessageRowView* buildRow(size_t index);
    void schedulePrefetch();
    void prefetch();
    void releaseFar(int from, int to);
    void dropReleased();
    void warm(size_t index);
    void measureRows();
    void computeTops();
    int estimate(const Message& message) const;
    int rowWidth() const;
    int measure(MessageRowView* row) const;

    const ConversationModel& m_model;
    RowFactory m_makeRow;
    std::vector<Item> m_items;
    QHash<QString, qsizetype> m_indexById;
    bool m_sending = false;
    std::vector<int> m_tops; // each item's top in the column, then the end of the last one
    int m_top = 0;           // where the first row starts: short lists sit at the bottom
    int m_end = 0;           // the bottom of the last row or of the trailer
    int m_total = 0;         // the column's height: its rows and margins
    std::optional<Anchor> m_anchor;
    int m_measuredWidth = -1;
    QWidget* m_trailer = nullptr;
    bool m_trailerShown = false;
    bool m_followsBottom = true;
    bool m_laying = false;
    LaterCall m_layoutLater{this, [this] { layoutRows(); }};
    // A real zero timer, not a posted call: the posted events a frame sends before it paints would
    // otherwise run every slice of building ahead inside that frame.
    QTimer m_prefetchTimer;
    // Rows let go while scrolling, hidden, and deleted between frames rather than in one.
    std::vector<MessageRowView*> m_released;
    int m_measuredRows = 0;
    bool m_orderTabs = false;
};

} // namespace quorlai
