#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quorlai {

class AgentSessionPane;
class RowButton;
class SymbolView;

// The thin bar of the plan's progress.
class TaskProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit TaskProgressBar(QWidget* parent = nullptr);
    void setFraction(double fraction);
    // The fraction as drawn: within 0 and 1, and 0 for what is not a number.
    static double clamped(double fraction);
    double drawnFraction() const { return clamped(m_fraction); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 0;
};

// The agent's plan between the toolbar and the transcript: a header with the counts and a progress
// bar, and the tasks while expanded. Present only while the session has tasks.
class PlanPanel : public QWidget {
    Q_OBJECT

public:
    PlanPanel(AgentSessionPane& pane, QWidget* parent = nullptr);
    QString countsText() const;
    QString leftText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AgentSessionPane& m_pane;
    RowButton* m_header;
    SymbolView* m_chevron;
    QLabel* m_counts;
    QLabel* m_left;
    TaskProgressBar* m_bar;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
};

} // namespace quorlai
