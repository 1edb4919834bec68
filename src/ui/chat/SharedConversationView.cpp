/*
 * Shows a shared conversation read-only in a window-modal dialog of fixed size. The constructor
 * lays out the header and a loading page, then starts load(), which fetches the conversation by
 * its token. The result ends in m_messages or in m_errorMessage, and showBody turns that into one
 * new page of the stack. Closing or destroying the dialog cancels m_closing, and load() checks
 * this after its wait before it touches any member.
 */
#include "ui/chat/SharedConversationView.h"

#include "app/ConversationModel.h"
#include "base/Launch.h"
#include "chat/ChatService.h"
#include "chat/ModelCatalog.h"
#include "ui/chat/ChatStyle.h"
#include "ui/kit/EmptyStateView.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/MarkdownView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorlai {

namespace {

// One line of outside text cut with an ellipsis at whatever width the header leaves it.
class SharedTitleLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Use this rather than setText: the drawing takes its words from m_full, so a plain setText
    // would change the size hint but not what is seen.
    void setFullText(const QString& text) {
        m_full = text;
        setText(text); // sizes the label; the drawing cuts it
        setToolTip(text);
        updateGeometry();
        update();
    }
    // A minimum width of 0 lets the layout make the label narrower than its text; otherwise a long
    // title would demand its full width.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Does not call QLabel's own painting, which would draw the uncut text as well. The cut is
    // worked out at each paint from the current width.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

// The user's words as typed, wrapping: as wide as the text wants, down to what the row leaves it.
class WrappingText : public QLabel {
public:
    using QLabel::QLabel;
    // Replaces QLabel's hint for wrapped text, which may choose a narrower block. The longest
    // typed line decides: "hi\nhello there" asks for the width of "hello there" plus margins and 2
    // spare pixels. Empty text yields one empty line, so a width of 2 plus margins.
    QSize sizeHint() const override {
        int widest = 0;
        for (const QString& line : text().split(u'\n'))
            widest = std::max(widest, fontMetrics().horizontalAdvance(line));
        const QMargins m = contentsMargins();
        const int width = widest + m.left() + m.right() + 2;
        return {width, heightForWidth(width)};
    }
};

} // namespace

// Keeps a reference to the service, which must outlive the dialog.
SharedConversationView::SharedConversationView(QString token, ChatService& service, QString apiBaseURL,
                                               QWidget* parent)
    : QDialog(parent), m_token(std::move(token)), m_service(service), m_apiBaseURL(std::move(apiBaseURL)) {
    setObjectName(QStringLiteral("sharedConversationView"));
    setWindowTitle(QStringLiteral("Shared conversation"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(640, 560);
    chatstyle::applyWindowPalette(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    // showBody and the end of this constructor cast m_titleLabel back to SharedTitleLabel, so it
    // must always hold one.
    m_titleLabel = new SharedTitleLabel(this);
    chatstyle::tint(m_titleLabel, "textPrimary");
    m_titleLabel->setObjectName(QStringLiteral("sharedTitle"));
    m_titleLabel->setFont(AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::bold, 20));
    // Ignoring the width hint gives the title whatever the close button leaves, however long the
    // text is.
    m_titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(m_titleLabel);
    titles->addWidget(
        chatstyle::label(QStringLiteral("Read-only"), AppFonts::Weight::regular, 12, "textSecondary", this));
    header->addLayout(titles, 1);
    auto* close = new CloseButton(this);
    close->setObjectName(QStringLiteral("sharedClose"));
    close->setAccessibleName(QStringLiteral("Close"));
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(
        QStringLiteral("color: %1;").arg(cssColor(ThemeManager::currentPalette().borderSecondary)));
    column->addWidget(divider);

    m_body = new QStackedWidget(this);
    // The first page added to a stack becomes the current one, so this shows until showBody adds
    // another.
    m_body->addWidget(
        new LoadingView(QStringLiteral("Loading conversation"), LoadingView::LoadingSize::medium, m_body));
    column->addWidget(m_body, 1);
    static_cast<SharedTitleLabel*>(m_titleLabel)->setFullText(headerTitle());
    // Must stay last: the coroutine runs at once up to its first real wait, and what follows that
    // uses m_body and m_titleLabel.
    launch(load());
}

// Covers a dialog destroyed without passing through done(), for example along with its parent.
SharedConversationView::~SharedConversationView() { m_closing.cancel(); }

// Serves while loading, after a failure and for a conversation without a title.
QString SharedConversationView::headerTitle() const {
    return m_title.value_or(QStringLiteral("Shared conversation"));
}

QCoro::Task<> SharedConversationView::load() {
    // The dialog can be destroyed during the wait while this coroutine lives on. The pointer turns
    // null then, and it has to be tested before m_closing or any other member is read.
    QPointer<SharedConversationView> self(this);
    std::optional<ChatService::SharedConversation> shared;
    // A failure of any kind leaves `shared` empty, and that alone selects the error branch below.
    try {
        auto fetched = co_await m_service.fetchSharedConversation(m_token, m_closing.token());
        shared = std::move(fetched);
    } catch (...) {
        // Whatever went wrong, the reader sees the same sentence, never the error's own text.
    }
    // A closed viewer shows nothing more.
    if (!self || m_closing.isCancelled())
        co_return;
    if (shared) {
        m_title = shared->title;
        for (const ChatMessage& m : shared->messages)
            m_messages << ConversationModel::fromChatMessage(m, m_apiBaseURL);
    } else {
        m_errorMessage = QString::fromLatin1(unavailableText);
    }
    // The state is complete before the page is built, and loaded() comes last, so its receivers
    // find the final page in place.
    m_isLoading = false;
    showBody();
    Q_EMIT loaded();
}

// The error is tested before the empty list, because after a failure m_messages is empty too and
// would read as a conversation without messages. The loading page stays in the stack, just no
// longer current.
void SharedConversationView::showBody() {
    static_cast<SharedTitleLabel*>(m_titleLabel)->setFullText(headerTitle());
    QWidget* body = nullptr;
    if (m_errorMessage) {
        body = new EmptyStateView(QStringLiteral("link"), QStringLiteral("This link isn't available"),
                                  m_errorMessage, std::nullopt, {}, m_body);
    } else if (m_messages.isEmpty()) {
        body = new EmptyStateView(QStringLiteral("bubble.left"), QStringLiteral("Nothing to show"),
                                  QStringLiteral("This conversation has no messages."), std::nullopt, {},
                                  m_body);
    } else {
        auto* scroll = new QScrollArea(m_body);
        scroll->setObjectName(QStringLiteral("sharedMessages"));
        scroll->setFrameShape(QFrame::NoFrame);
        // The content takes the viewport's width, so messages wrap instead of running past the
        // edge, where no horizontal bar could reach them.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* content = new QWidget(scroll);
        auto* list = new QVBoxLayout(content);
        list->setContentsMargins(20, 20, 20, 20);
        list->setSpacing(16);
        for (const Message& message : m_messages)
            list->addWidget(messageRow(message, content));
        // Takes up the spare height, so a short conversation sits at the top and its rows are not
        // spread apart.
        list->addStretch(1);
        scroll->setWidget(content);
        body = scroll;
    }
    // Names only a body that has none yet; the message list keeps "sharedMessages".
    body->setObjectName(body->objectName().isEmpty() ? QStringLiteral("sharedBody") : body->objectName());
    m_body->addWidget(body);
    m_body->setCurrentWidget(body);
}

// Builds a static row: the messages do not change once loaded, so nothing here is kept for
// updates. The row belongs to `parent` through Qt's ownership.
QWidget* SharedConversationView::messageRow(const Message& message, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(message.isUser ? QStringLiteral("sharedUserRow")
                                      : QStringLiteral("sharedAssistantRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto* bubble = new chatstyle::RoundedPanel(
        12,
        [isUser = message.isUser](const ThemePalette& p) {
            // Uses its own copy of the flag, as the panel can ask for the colour after this method
            // has returned.
            return isUser ? p.userMessageBackground : QColor(Qt::transparent);
        },
        {}, 0, row);
    auto* items = new QVBoxLayout(bubble);
    items->setContentsMargins(12, 12, 12, 12);
    items->setSpacing(8);
    if (!message.isUser && message.model && !message.model->isEmpty()) {
        // Passes an empty model list, so the name is worked out from the identifier alone.
        auto* model = chatstyle::label(modelDisplayName(*message.model, {}), AppFonts::Weight::medium, 11,
                                       "textSecondary", bubble);
        model->setObjectName(QStringLiteral("sharedModel"));
        items->addWidget(model);
    }
    if (message.isUser) {
        auto* text = new WrappingText(bubble);
        // The words are shown as typed, with any markup in them left visible.
        text->setTextFormat(Qt::PlainText);
        text->setText(message.text);
        text->setFont(interFont(AppFonts::Weight::regular, 16));
        chatstyle::tint(text, "textPrimary");
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        items->addWidget(text);
    } else {
        auto* markdown = new MarkdownView(16, bubble);
        markdown->setMarkdown(message.text);
        items->addWidget(markdown);
    }
    if (message.isUser) {
        // The stretch takes the free width, so a short message hugs the right edge at its hinted
        // size. A long one wraps: of 640, less margins of 20 on both sides and this gap of 80, at
        // most 520 remain for the bubble.
        line->addSpacing(80);
        line->addStretch(1);
        line->addWidget(bubble, 0);
    } else {
        // An answer fills the width up to the gap, whatever its length.
        line->addWidget(bubble, 1);
        line->addSpacing(80);
    }
    return row;
}

// Escape, the close button and the window's own close all end here.
void SharedConversationView::done(int result) {
    // Cancelled first, so a fetch still under way cannot add a page to a dialog that is closing.
    // onClose is optional and runs before QDialog hides the window and reports the result.
    m_closing.cancel();
    if (onClose)
        onClose();
    QDialog::done(result);
}

} // namespace quorlai
