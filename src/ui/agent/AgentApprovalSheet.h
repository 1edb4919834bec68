#pragma once

#include "agent/tools/AgentTool.h"

#include <QColor>
#include <QDialog>
#include <functional>
#include <optional>

class QAbstractButton;

namespace quorlai {

class StyledButton;

// The window-modal question for one pending approval. Each answer is reported once, with the
// request it answers; the buttons are disabled after the first press. Return presses nothing, and
// closing the sheet without an answer (Escape, the window's close button) reports `dismissed`.
class AgentApprovalSheet : public QDialog {
    Q_OBJECT

public:
    struct Presentation {
        QString symbol;
        QColor color;
        QString title;
        std::optional<QString> alwaysAllowLabel;
        // Commands only: the rest of the step's commands run without asking.
        std::optional<QString> stepAllowLabel;
    };
    static Presentation presentation(const ApprovalRequest& request);

    // The sheet shows at most this many lines and characters of the detail, from its start and its
    // end with a line that says how much lies between; the whole of it opens in a view of its own.
    static constexpr int previewLineCap = 200;
    static constexpr qsizetype previewCharacterCap = 20000;
    struct Preview {
        QString text;
        qsizetype lineCount = 0;
        // Cut at the line cap, or else at the character cap.
        bool cutAtLines = false;
        bool cutAtCharacters = false;
        // Lines (or characters) shown from the start and from the end when cut.
        qsizetype shownAtStart = 0;
        qsizetype shownAtEnd = 0;
    };
    static Preview preview(const QString& text, int maxLines = previewLineCap,
                           qsizetype maxCharacters = previewCharacterCap);
    // The line that stands for the lines left out between the start and the end.
    static QString hiddenLinesLine(qsizetype count);

    AgentApprovalSheet(ApprovalRequest request, std::function<void(const QUuid&, ApprovalDecision)> onDecision,
                       QWidget* parent = nullptr);

    const ApprovalRequest& request() const { return m_request; }
    bool hasAnswered() const { return m_answered; }

Q_SIGNALS:
    // Closed without an answer.
    void dismissed(const QUuid& requestId);
    // Allowed, together with the rest of the step's commands.
    void stepAllowed(const QUuid& requestId);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void answer(const std::function<void()>& report);
    void showFullDetail();

    ApprovalRequest m_request;
    std::function<void(const QUuid&, ApprovalDecision)> m_onDecision;
    bool m_answered = false;
    QList<QAbstractButton*> m_buttons;
};

} // namespace quorlai
