#pragma once

#include <QPointer>
#include <QScrollArea>
#include <map>

class QLabel;
class QPropertyAnimation;
class QPushButton;

namespace quorlai {

class AgentSessionPane;
class TranscriptColumn;

// The session's timeline as a scrolling column: prompts, replies as Markdown, tool, subagent and hook
// cards and notices, with a welcome while empty and a running indicator during a run. Rows keep their
// identity (and a card its expanded state) while their item keeps its id; a new item scrolls the
// newest row into view.
class SessionTranscript : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int maxColumnWidth = 1024;

    SessionTranscript(AgentSessionPane& pane, QWidget* parent = nullptr);
    // The row widget of a timeline item, if it has one.
    QWidget* rowFor(const QString& id) const;
    int rowCount() const { return int(m_rows.size()); }
    TranscriptColumn* column() const { return m_column; }
    QWidget* welcome() const { return m_welcome; }
    QWidget* runningIndicator() const { return m_running; }

private:
    void refresh();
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
    std::map<QString, QWidget*> m_rows;
    std::size_t m_itemCount = 0;
    // At the end: rows that grow and a viewport that shrinks (the queue appearing) keep the end in view.
    bool m_followEnd = true;
    QPointer<QPropertyAnimation> m_scrolling;
};

} // namespace quorlai
