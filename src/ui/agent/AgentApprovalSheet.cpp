/*
 * Asks the user about one approval request and passes the answer on. presentation() turns the
 * request into title, symbol and button labels, preview() cuts a long detail down to its start and
 * end, and the constructor lays both out. Every answer button goes through answer(), which lets
 * the first press through and blocks the rest. Two answers leave by different ways: decisions go
 * to the callback given at construction, while allowing the whole step is a signal. The complete
 * detail is shown on demand in a second dialog owned by the sheet.
 */
#include "ui/agent/AgentApprovalSheet.h"

#include "agent/tools/ReadOnlyCommandClassifier.h"
#include "agent/session/ApprovalQueue.h"
#include "ui/agent/PaneWidgets.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/TextLinesView.h"
#include "ui/kit/WindowFit.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace quorlai {
namespace {

// Trailing slashes are dropped first, so "/a/b/" gives "b". A name without a slash comes back
// whole, and "/" stays "/" instead of becoming empty.
QString lastPathComponent(QString path) {
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 || path == QLatin1String("/") ? path : path.mid(slash + 1);
}

// Split on the space character only, as the command is shown.
QString firstWord(const QString& command) {
    const QStringList words = command.split(u' ', Qt::SkipEmptyParts);
    // A command that is empty or made of spaces has no word, and the label then reads "Always
    // Allow this".
    return words.isEmpty() ? QStringLiteral("this") : words.first();
}

} // namespace

AgentApprovalSheet::Presentation AgentApprovalSheet::presentation(const ApprovalRequest& request) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    Presentation result;
    switch (request.kind) {
    case ApprovalRequest::Kind::writeFile:
        result = {QStringLiteral("square.and.pencil"), palette.accent,
                  QStringLiteral("Apply change to ") + lastPathComponent(request.path) + u'?',
                  QStringLiteral("Allow All Edits")};
        break;
    case ApprovalRequest::Kind::runCommand:
        // Named as it is remembered: "cargo build" covers no other cargo subcommand.
        result = {
            QStringLiteral("terminal"), palette.warning, QStringLiteral("Run this command?"),
            QStringLiteral("Always Allow ") +
                escapedForApproval(alwaysAllowProgram(request.command).value_or(firstWord(request.command)))};
        break;
    case ApprovalRequest::Kind::mcp:
        result = {QStringLiteral("puzzlepiece.extension"), palette.warning,
                  QStringLiteral("Call ") + escapedForApproval(request.tool) + QStringLiteral(" on ") +
                      escapedForApproval(request.server) + u'?',
                  QStringLiteral("Always Allow ") + escapedForApproval(request.tool)};
        break;
    case ApprovalRequest::Kind::unsandboxedCommand:
        // No label for a lasting permission is offered here, whatever alwaysAllowKey() returns
        // below.
        result = {QStringLiteral("exclamationmark.shield"), palette.error,
                  QStringLiteral("Run this command outside the sandbox?"), std::nullopt};
        break;
    }
    // Without a key there is nothing to remember the permission under, so a label set by the
    // switch is taken away again and the constructor leaves the button out.
    if (!request.alwaysAllowKey())
        result.alwaysAllowLabel.reset();
    if (ApprovalQueue::stepAllowanceCovers(request))
        result.stepAllowLabel = QStringLiteral("Allow All in This Step");
    return result;
}

AgentApprovalSheet::Preview AgentApprovalSheet::preview(const QString& text, int maxLines,
                                                        qsizetype maxCharacters) {
    // Where each line after the first starts. A final line break ends the last line rather than
    // starting another.
    QList<qsizetype> starts;
    // For "a\nb\n" the break at 1 adds start 2, and the break at 3 ends the loop because nothing
    // follows it: two lines. Empty text counts as one line.
    for (qsizetype at = text.indexOf(u'\n'); at >= 0 && at + 1 < text.size();
         at = text.indexOf(u'\n', at + 1))
        starts.append(at + 1);
    Preview result{text, starts.size() + 1};
    // The end stays in view as well as the start: what is said last (the warnings, the last line of
    // a script) must not hide behind the cut.
    maxLines = std::max(maxLines, 2);
    if (result.lineCount > maxLines) {
        // A quarter of the lines goes to the end, the rest to the start. The clamp keeps both at
        // one or more: for maxLines 2 the quarter is 0, which becomes 1 and leaves 1 for the head.
        const qsizetype tail = std::clamp<qsizetype>(maxLines / 4, 1, maxLines - 1);
        const qsizetype head = maxLines - tail;
        const qsizetype hidden = result.lineCount - maxLines;
        result.text = text.left(starts[head - 1] - 1) + u'\n' + hiddenLinesLine(hidden) + u'\n' +
                      text.mid(starts[result.lineCount - tail - 1]);
        result.cutAtLines = true;
        result.shownAtStart = head;
        result.shownAtEnd = tail;
    }
    // One long line (minified code) is as slow to lay out as many.
    if (result.text.size() > maxCharacters) {
        // This works on the text as the line cut left it, so both cuts can apply to one detail.
        const QString whole = result.text;
        // A cap of 20000 keeps 15000 from the start and 5000 from the end; a text of 30000 then
        // reports 10000 as not shown. Sizes are in UTF-16 units, and the notice comes on top of
        // the cap.
        qsizetype tail = maxCharacters / 4;
        qsizetype head = maxCharacters - tail;
        // Never half of a character.
        if (head > 0 && whole[head - 1].isHighSurrogate())
            --head;
        // A low surrogate at the start of the tail has its other half in the hidden part, so the
        // tail gives it up too. The count in the notice is taken after both corrections and
        // includes such units.
        if (tail > 0 && whole[whole.size() - tail].isLowSurrogate())
            --tail;
        result.text = whole.left(head) +
                      QStringLiteral(" \u2026 %1 characters not shown \u2026 ")
                          .arg(QString::number(whole.size() - head - tail)) +
                      whole.right(tail);
        // After a line cut the figures keep counting lines; the character cut then shows only
        // through its notice inside the text.
        if (!result.cutAtLines) {
            result.cutAtCharacters = true;
            result.shownAtStart = head;
            result.shownAtEnd = tail;
        }
    }
    return result;
}

QString AgentApprovalSheet::hiddenLinesLine(qsizetype count) {
    return QStringLiteral("\u2026 %1 %2 not shown \u2026")
        .arg(QString::number(count), count == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
}

AgentApprovalSheet::AgentApprovalSheet(ApprovalRequest request,
                                       std::function<void(const QUuid&, ApprovalDecision)> onDecision,
                                       QWidget* parent)
    : QDialog(parent), m_request(std::move(request)), m_onDecision(std::move(onDecision)) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    const Presentation look = presentation(m_request);
    setObjectName(QStringLiteral("approvalSheet"));
    setWindowTitle(look.title);
    setWindowModality(Qt::WindowModal);
    QPalette windowPalette = this->palette();
    windowPalette.setColor(QPalette::Window, palette.backgroundPrimary);
    setPalette(windowPalette);
    setAutoFillBackground(true);
    setFixedWidth(620);
    keepSheetWithinWindow(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* symbol = new SymbolView(look.symbol, 20, look.color);
    symbol->setObjectName(QStringLiteral("approvalSymbol"));
    header->addWidget(symbol);
    QLabel* title = paneLabel(look.title, AppFonts::font(AppFonts::Family::plusJakartaSans, AppFontWeights::semibold, 20),
                              palette.textPrimary);
    title->setObjectName(QStringLiteral("approvalTitle"));
    title->setWordWrap(true);
    header->addWidget(title, 1);
    column->addLayout(header);

    // A label lays out all of its text at once: a long diff would hold the window up for minutes.
    const Preview shown = preview(m_request.detail);
    const qsizetype lineCount = shown.lineCount;
    auto* detail = new TextBox(shown.text, 360, 160);
    detail->setObjectName(QStringLiteral("approvalDetail"));
    detail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    useSlimScrollBar(detail->verticalScrollBar());
    column->addWidget(detail);
    if (shown.cutAtLines || shown.cutAtCharacters) {
        auto* more = new QHBoxLayout;
        more->setSpacing(8);
        // For a detail of 1000 lines under the default cap this reads "Showing the first 150 and
        // the last 50 of 1000 lines." After a cut at characters alone, the total is the size of
        // the whole detail.
        const QString part =
            QStringLiteral("Showing the first %1 and the last %2 of %3 %4.")
                .arg(QString::number(shown.shownAtStart), QString::number(shown.shownAtEnd),
                     QString::number(shown.cutAtLines ? lineCount : m_request.detail.size()),
                     shown.cutAtLines ? QStringLiteral("lines") : QStringLiteral("characters"));
        auto* note = paneLabel(part, AppFonts::font(AppFonts::Family::inter, AppFontWeights::regular, 12),
                               palette.textSecondary);
        note->setObjectName(QStringLiteral("approvalPreviewNote"));
        more->addWidget(note, 1);
        const QString what = m_request.kind == ApprovalRequest::Kind::writeFile
                                 ? QStringLiteral("Show Full Diff")
                                 : QStringLiteral("Show All");
        // The button counts lines even when characters were cut, so one very long line is offered
        // as "Show All (1 line)".
        auto* full = new StyledButton(
            what + QStringLiteral(" (%1 %2)")
                       .arg(QString::number(lineCount),
                            lineCount == 1 ? QStringLiteral("line") : QStringLiteral("lines")),
            StyledButton::Style::secondary);
        full->setObjectName(QStringLiteral("approvalShowFull"));
        // Reached with Tab but not focused by a click, like the answer buttons below.
        full->setFocusPolicy(Qt::TabFocus);
        connect(full, &QAbstractButton::clicked, this, &AgentApprovalSheet::showFullDetail);
        more->addWidget(full);
        column->addLayout(more);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Makes one answer button. Its click goes through answer() rather than straight to `report`,
    // and it is listed in m_buttons so that answer() can disable it; a button added without this
    // helper would escape both.
    auto addButton = [&](const QString& text, StyledButton::Style style, const QString& name,
                         std::function<void()> report) {
        auto* button = new StyledButton(text, style);
        button->setObjectName(name);
        button->setFocusPolicy(Qt::TabFocus);
        connect(button, &QAbstractButton::clicked, this,
                [this, report = std::move(report)] { answer(report); });
        m_buttons << button;
        return button;
    };
    // Returns the report for one decision. It runs at the click, reads the id from m_request then,
    // and does nothing if the sheet was given no callback.
    const auto decide = [this](ApprovalDecision decision) {
        return [this, decision] {
            if (m_onDecision)
                m_onDecision(m_request.id, decision);
        };
    };
    buttons->addWidget(addButton(QStringLiteral("Don't Allow"), StyledButton::Style::secondary,
                                 QStringLiteral("approvalDeny"), decide(ApprovalDecision::deny)));
    buttons->addStretch(1);
    if (look.alwaysAllowLabel)
        buttons->addWidget(addButton(*look.alwaysAllowLabel, StyledButton::Style::secondary,
                                     QStringLiteral("approvalAllowAlways"),
                                     decide(ApprovalDecision::allowAlways)));
    // This answer is not an ApprovalDecision: it leaves as the stepAllowed signal, and a host that
    // does not connect it gets no word of the press.
    if (look.stepAllowLabel)
        buttons->addWidget(addButton(*look.stepAllowLabel, StyledButton::Style::secondary,
                                     QStringLiteral("approvalAllowStep"),
                                     [this] { Q_EMIT stepAllowed(m_request.id); }));
    buttons->addWidget(addButton(QStringLiteral("Allow"), StyledButton::Style::primary,
                                 QStringLiteral("approvalAllow"), decide(ApprovalDecision::allowOnce)));
    column->addLayout(buttons);

    // Escape and the window's close button end here without an answer: the host denies through the
    // session. An answered sheet reports nothing more.
    connect(this, &QDialog::rejected, this, [this] {
        if (!m_answered)
            Q_EMIT dismissed(m_request.id);
    });
}

void AgentApprovalSheet::showFullDetail() {
    // The open view is found by its object name among the sheet's children, so a second press
    // raises it instead of opening another. Once closed it is deleted, and the next press builds a
    // new one.
    if (auto* open = findChild<QDialog*>(QStringLiteral("approvalFullDetail"))) {
        open->raise();
        return;
    }
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* view = new QDialog(this);
    view->setObjectName(QStringLiteral("approvalFullDetail"));
    view->setWindowTitle(windowTitle());
    view->setWindowModality(Qt::WindowModal);
    view->setAttribute(Qt::WA_DeleteOnClose);
    QPalette viewPalette = view->palette();
    viewPalette.setColor(QPalette::Window, palette.backgroundPrimary);
    view->setPalette(viewPalette);
    view->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    QLabel* title = paneLabel(windowTitle(),
                              AppFonts::font(AppFonts::Family::plusJakartaSans, AppFontWeights::semibold, 17),
                              palette.textPrimary);
    title->setWordWrap(true);
    column->addWidget(title);
    // Given the whole detail from the request, not the shortened preview. A file change is shown
    // as a diff, the other kinds as plain text.
    auto* lines = new TextLinesView(m_request.detail, m_request.kind == ApprovalRequest::Kind::writeFile
                                                          ? TextLinesModel::Kind::unifiedDiff
                                                          : TextLinesModel::Kind::plain);
    lines->setObjectName(QStringLiteral("approvalFullDetailLines"));
    lines->setAccessibleName(QStringLiteral("Full text of the request"));
    column->addWidget(lines, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new StyledButton(QStringLiteral("Close"), StyledButton::Style::secondary);
    close->setObjectName(QStringLiteral("approvalFullDetailClose"));
    close->setFocusPolicy(Qt::TabFocus);
    connect(close, &QAbstractButton::clicked, view, &QDialog::reject);
    row->addWidget(close);
    column->addLayout(row);
    view->resize(960, 720);
    // As large as the window the approval came up in allows.
    keepSheetWithinWindow(view, parentWidget() ? parentWidget() : this);
    view->open();
    // Keyboard input goes to the text first, not to the Close button.
    lines->setFocus();
}

void AgentApprovalSheet::answer(const std::function<void()>& report) {
    if (m_answered)
        return;
    // Set before report(), since the host may close the sheet from within it. A rejection arriving
    // then finds the request answered and does not send `dismissed` as well.
    m_answered = true;
    for (QAbstractButton* button : m_buttons)
        button->setEnabled(false);
    // Comes last because the host may take the sheet down in response; no member is touched
    // afterwards.
    report();
}

void AgentApprovalSheet::keyPressEvent(QKeyEvent* event) {
    // Return never approves: no button is the default one.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting the event here keeps it from QDialog, which would click a default button on
        // Return. Other keys go on to QDialog, and Escape rejects the sheet there.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace quorlai
