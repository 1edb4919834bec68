/*
 * Shows the changes of a cloud run as a scrolling list of files, each with its patch text and
 * painted line numbers. CloudRunDiffView loads when it is shown or refreshed; load() stores the
 * reply and updateContent() picks one of three pages: loading, files, or an empty or error state.
 * Each file becomes a CloudDiffFileView, which parses the patch and hands the rows to a PatchView,
 * whose gutter takes its numbers from cloudDiffRowLook(). A generation counter shared by load()
 * and hideEvent() decides whether a reply may still be applied.
 */
#include "ui/cloud/CloudRunDiffView.h"

#include "base/Launch.h"
#include "cloud/CloudService.h"
#include "ui/cloud/CloudRequest.h"
#include "ui/cloud/CloudStyle.h"
#include "ui/kit/Alert.h"
#include "ui/kit/EmptyStateView.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "render/Symbols.h"
#include "ui/kit/SlimScrollBar.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPaintEvent>
#include <QPixmap>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorlai {
namespace {

// True for rows whose text starts with a one-character diff marker, so context rows count too
// although nothing changed in them. Hunk and file headers give false and keep their whole text in
// cloudDiffRowLook().
bool isChange(CloudDiffLineKind kind) {
    return kind == CloudDiffLineKind::addition || kind == CloudDiffLineKind::deletion ||
           kind == CloudDiffLineKind::context;
}

// The rows of one patch as read-only text: it can be selected, copied and read by a screen reader, and the
// document lays out only what is shown, so a long patch costs no widget per line. Each line keeps its diff
// marker, so copied rows are diff rows; the line numbers sit in a painted gutter beside the text.
class PatchView : public QPlainTextEdit {
public:
    PatchView(std::vector<CloudDiffLine> lines, QWidget* parent) : QPlainTextEdit(parent), m_lines(std::move(lines)) {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFont(cloudMonoFont(12));
        // resizeEvent() uses m_gutter without a check, so the gutter has to exist before the
        // margins below alter the viewport's geometry.
        m_gutter = new Gutter(this);
        // Room for five digits with 8 px on either side, measured in the gutter's own smaller
        // font. Gutter::paintEvent() keeps the same 8 px free on the right, so change both
        // together.
        const int gutterWidth = 8 + QFontMetrics(cloudMonoFont(11)).horizontalAdvance(QStringLiteral("00000")) + 8;
        setViewportMargins(gutterWidth, 0, 0, 0);
        fill();
        // The view is as tall as all its rows, because its own vertical bar is off and the page
        // around it does the scrolling. With 15 px lines and a document margin of 4, 100 rows need
        // 1500 + 8 + 4 = 1512 px. This relies on NoWrap: a wrapped row would take more than one
        // line.
        const int height = int(m_lines.size()) * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) + 4;
        // The horizontal bar's height is reserved even while it is hidden, so its appearance for a
        // long line does not cover the last row.
        setFixedHeight(height + horizontalScrollBar()->sizeHint().height());
        // The gutter is not part of the viewport, so it has to be told of every scroll and
        // repaint. A non-zero dy moves the pixels already painted; otherwise the rows in the
        // changed rectangle are painted again across the gutter's full width.
        connect(this, &QPlainTextEdit::updateRequest, m_gutter, [this](const QRect& rect, int dy) {
            if (dy)
                m_gutter->scroll(0, dy);
            else
                m_gutter->update(0, rect.y(), m_gutter->width(), rect.height());
        });
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        // Beside the text, never over the scroll bar.
        const QRect text = viewport()->geometry();
        const int width = viewportMargins().left();
        // Sharing the viewport's top and height makes a y position in the viewport the same y in
        // the gutter. Both the updateRequest handler and the gutter's painting count on that.
        m_gutter->setGeometry(text.left() - width, text.top(), width, text.height());
    }
    // The setPalette() call in fill() sends a PaletteChange back here while the text is being
    // built; m_filling keeps it from starting fill() again, without end.
    void changeEvent(QEvent* event) override {
        QPlainTextEdit::changeEvent(event);
        // Another theme: the rows take its colours.
        if (event->type() == QEvent::PaletteChange && !m_filling)
            fill();
    }

private:
    class Gutter : public QWidget {
    public:
        explicit Gutter(PatchView* view) : QWidget(view), m_view(view) {}

    protected:
        // Starts at the first visible block and stops at the first one below the area to repaint,
        // so the cost follows what is on screen and not the patch's length.
        void paintEvent(QPaintEvent* event) override {
            QPainter painter(this);
            painter.setFont(cloudMonoFont(11));
            painter.setPen(ThemePalette::current().textTertiary);
            QTextBlock block = m_view->firstVisibleBlock();
            while (block.isValid()) {
                const QRectF box = m_view->blockBoundingGeometry(block).translated(m_view->contentOffset());
                if (box.top() > event->rect().bottom())
                    break;
                // fill() makes one block per line, so the block number is the index into m_lines.
                // The bounds check matters for an empty patch list: a document without text still
                // has one block, number 0.
                const std::size_t index = std::size_t(block.blockNumber());
                if (index < m_view->m_lines.size() && box.bottom() >= event->rect().top())
                    painter.drawText(QRectF(0, box.top(), width() - 8, box.height()), Qt::AlignRight | Qt::AlignVCenter,
                                     cloudDiffRowLook(m_view->m_lines[index]).number);
                block = block.next();
            }
        }

    private:
        PatchView* m_view;
    };

    // Builds the text with each row's ground and colours from the current theme.
    void fill() {
        // Must be set before setPalette() and stay set until the text is complete, see
        // changeEvent().
        m_filling = true;
        const ThemePalette& palette = ThemePalette::current();
        QPalette own = this->palette();
        own.setColor(QPalette::Base, Qt::transparent);
        own.setColor(QPalette::Text, palette.textPrimary);
        own.setColor(QPalette::Highlight, withOpacity(palette.accent, 0.35));
        own.setColor(QPalette::HighlightedText, palette.textPrimary);
        setPalette(own);
        QTextDocument* doc = document();
        // Clearing also drops the user's selection, so a theme change loses it.
        doc->clear();
        QTextCursor cursor(doc);
        // One edit block groups all the insertions, so the document handles them as a single
        // change instead of one per row.
        cursor.beginEditBlock();
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            const CloudDiffLine& line = m_lines[i];
            QTextBlockFormat block;
            QTextCharFormat text;
            // Context rows are dimmer than the rest, which makes the added and removed rows stand
            // out.
            text.setForeground(line.kind == CloudDiffLineKind::context ? palette.textSecondary : palette.textPrimary);
            switch (line.kind) {
            case CloudDiffLineKind::addition:
                block.setBackground(withOpacity(palette.success, 0.14));
                break;
            case CloudDiffLineKind::deletion:
                block.setBackground(withOpacity(palette.error, 0.12));
                break;
            case CloudDiffLineKind::hunkHeader:
                block.setBackground(withOpacity(palette.info, 0.1));
                text.setFontWeight(QFont::DemiBold);
                break;
            case CloudDiffLineKind::fileHeader:
                text.setFontWeight(QFont::DemiBold);
                break;
            default:
                break;
            }
            // A cleared document already holds one empty block, so row 0 formats that one and
            // later rows add their own. Three lines give blocks 0, 1 and 2; inserting for row 0 as
            // well would give four and shift every gutter number by one.
            if (i == 0)
                cursor.setBlockFormat(block);
            else
                cursor.insertBlock(block);
            // The raw line goes in, not the look's text, which has its marker removed.
            cursor.insertText(line.text, text);
        }
        cursor.endEditBlock();
        m_filling = false;
    }

    // Not changed after construction; both fill() and the gutter read it by row index.
    std::vector<CloudDiffLine> m_lines;
    Gutter* m_gutter;
    bool m_filling = false;
};

// A capsule of the tertiary ground behind a short text.
class Capsule : public QWidget {
public:
    Capsule(const QString& text, QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 2, 6, 2);
        auto* label = new CloudLabel(text, cloudFont(QFont::DemiBold, 11), &ThemePalette::textPrimary, this);
        label->setObjectName("fileStatus");
        layout->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half the height as radius makes the ends full half circles: 10 px for a capsule 20 px
        // high.
        painter.fillPath(roundedPath(QRectF(rect()), height() / 2.0), ThemePalette::current().backgroundTertiary);
    }
};

} // namespace

CloudDiffRowLook cloudDiffRowLook(const CloudDiffLine& line) {
    CloudDiffRowLook look;
    if (line.newLine)
        look.number = QString::number(*line.newLine);
    else if (line.oldLine)
        look.number = QString::number(*line.oldLine);
    look.marker = line.kind == CloudDiffLineKind::addition   ? QStringLiteral("+")
                  : line.kind == CloudDiffLineKind::deletion ? QStringLiteral("\u2212")
                                                             : QStringLiteral(" ");
    if (isChange(line.kind)) {
        // Drops the marker: "+int x;" becomes "int x;". An added blank line is just "+", which
        // would leave nothing, so it becomes a single space.
        look.text = line.text.mid(1);
        if (look.text.isEmpty())
            look.text = QStringLiteral(" ");
    } else {
        look.text = line.text;
    }
    switch (line.kind) {
    case CloudDiffLineKind::hunkHeader:
        look.accessibleName = QStringLiteral("Hunk ") + line.text;
        break;
    case CloudDiffLineKind::addition:
        look.accessibleName = QStringLiteral("Added: ") + look.text;
        break;
    case CloudDiffLineKind::deletion:
        look.accessibleName = QStringLiteral("Removed: ") + look.text;
        break;
    default:
        look.accessibleName = line.text;
    }
    return look;
}

// Lowers the whole text first, then raises the first character after each space: "MODIFIED" gives
// "Modified" and "type changed" gives "Type Changed". Only white space starts a word, so "not_run"
// gives "Not_run".
QString capitalizedStatus(const QString& status) {
    QString result = status.toLower();
    bool start = true;
    for (QChar& c : result) {
        if (c.isSpace()) {
            start = true;
        } else if (start) {
            c = c.toUpper();
            start = false;
        }
    }
    return result;
}

CloudDiffFileView::CloudDiffFileView(const RunDiffFile& file, QWidget* parent) : QWidget(parent) {
    setObjectName("diffFile");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QWidget(this);
    header->setObjectName("diffFileHeader");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new Capsule(capitalizedStatus(file.status), header));
    auto* path = new CloudLabel(file.path, cloudMonoFont(12), &ThemePalette::textPrimary, header);
    path->setObjectName("filePath");
    // With its width hint ignored, a long path cannot widen the card or push the counts away. The
    // text is cut in the middle at 600 px, which keeps the file name's end visible, and the
    // tooltip holds the full path.
    path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    path->setText(QFontMetrics(path->font()).elidedText(file.path, Qt::ElideMiddle, 600));
    path->setToolTip(plainToolTip(file.path));
    row->addWidget(path, 1);
    auto* counts = new CloudLabel(QStringLiteral("+%1 \u2212%2").arg(file.additions).arg(file.deletions),
                                  cloudFont(QFont::DemiBold, 11), &ThemePalette::textSecondary, header);
    counts->setObjectName("fileCounts");
    row->addWidget(counts);
    header->setAccessibleName(QStringLiteral("%1, %2, %3 additions, %4 deletions")
                                  .arg(file.path, file.status)
                                  .arg(file.additions)
                                  .arg(file.deletions));
    column->addWidget(header);
    // Without patch text there are no rows to parse, so the card ends with a note below the header
    // and its counts.
    if (file.patch.isEmpty()) {
        auto* none = new CloudLabel(QStringLiteral("No text diff (binary or too large)."), cloudFont(QFont::Normal, 12),
                                    &ThemePalette::textSecondary, this);
        none->setObjectName("noTextDiff");
        column->addWidget(none);
        return;
    }
    auto* patch = new PatchView(parseCloudUnifiedDiff(file.patch), this);
    patch->setObjectName("patchRows");
    patch->setAccessibleName(QStringLiteral("Changes in ") + file.path);
    // The colour is written into the style sheet as text and does not follow the theme by itself,
    // so this runs once now and again on each palette change. With patch as the connection's
    // context, the captured pointer is not used after the view is gone.
    auto ground = [patch] {
        patch->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border-radius: 4px; }")
                                 .arg(cssColor(ThemePalette::current().backgroundSecondary)));
    };
    ground();
    connect(&PaletteNotifier::shared(), &PaletteNotifier::changed, patch, ground);
    column->addWidget(patch);
}

// Builds the three pages once; the stack takes ownership of them. No load starts here: that waits
// for showEvent().
CloudRunDiffView::CloudRunDiffView(QString runId, CloudScreenContext context, QWidget* parent)
    : QWidget(parent), m_runId(std::move(runId)), m_context(context) {
    setObjectName("cloudRunDiff");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 8, 16, 0);
    bar->addStretch(1);
    auto* refresh = new QToolButton(this);
    refresh->setObjectName("refreshDiffButton");
    refresh->setAutoRaise(true);
    refresh->setIcon(QIcon(QPixmap::fromImage(Symbols::image(QStringLiteral("arrow.clockwise"),
                                                             ThemePalette::current().textSecondary, 16))));
    refresh->setAccessibleName(QStringLiteral("Refresh diff"));
    refresh->setToolTip(QStringLiteral("Refresh diff"));
    connect(refresh, &QToolButton::clicked, this, [this] { launch(load()); });
    bar->addWidget(refresh);
    outer->addLayout(bar);

    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);
    m_loadingPage = new LoadingView(QStringLiteral("Loading diff"), LoadingView::LoadingSize::medium);
    m_loadingPage->setObjectName("diffLoading");
    m_stack->addWidget(m_loadingPage);
    auto* scroll = new QScrollArea;
    useSlimScrollBar(scroll->verticalScrollBar());
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_filesPage = scroll;
    auto* files = new QWidget;
    m_filesLayout = new QVBoxLayout(files);
    m_filesLayout->setContentsMargins(16, 16, 16, 16);
    m_filesLayout->setSpacing(16);
    scroll->setWidget(files);
    m_stack->addWidget(m_filesPage);
    m_emptyPage = new QWidget;
    m_emptyLayout = new QVBoxLayout(m_emptyPage);
    m_stack->addWidget(m_emptyPage);
    updateContent();
}

void CloudRunDiffView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as restoring a minimized window, and do
    // not reload. Being shown by the application does, each time.
    if (!event->spontaneous())
        launch(load());
}

void CloudRunDiffView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A load that belongs to the screen's time on screen is dropped once it leaves.
    if (!event->spontaneous())
        ++m_generation;
}

// The part after co_await may run when the view is gone, hidden or loading anew. Each call takes
// its own number: if load 5 is still waiting when a refresh starts load 6, reply 5 is dropped,
// even if it arrives last. A dropped load leaves m_isLoading alone, since a newer load, or the one
// started at the next show, settles it.
QCoro::Task<> CloudRunDiffView::load() {
    QPointer<CloudRunDiffView> self(this);
    const quint64 generation = ++m_generation;
    m_isLoading = true;
    updateContent();
    CloudAttempt<std::vector<RunDiffFile>> reply = co_await attempt(m_context.service.diff(m_runId));
    std::optional<std::vector<RunDiffFile>>& files = reply.value;
    const std::optional<QString>& failure = reply.failure;
    // Only the newest load is applied.
    if (!self || generation != m_generation)
        co_return;
    // A failure keeps the files from an earlier load, so a failed refresh does not empty the page.
    if (files) {
        m_files = std::move(*files);
        m_errorMessage.reset();
    } else {
        m_errorMessage = failure;
    }
    m_isLoading = false;
    updateContent();
}

// Chooses the page from m_isLoading, m_files and m_errorMessage. Files take precedence over an
// error, so the error page appears only when there is nothing to show. A load calls this twice, at
// its start and when its reply is applied.
void CloudRunDiffView::updateContent() {
    if (m_isLoading && m_files.empty()) {
        m_stack->setCurrentWidget(m_loadingPage);
    } else if (!m_files.empty()) {
        // During a refresh the existing cards stay as they are, and they are rebuilt when the load
        // ends. The stretch added below counts as a layout item, so a count of 0 means the list
        // was not built yet.
        if (!m_isLoading || m_filesLayout->count() == 0) {
            clearLayout(m_filesLayout);
            for (const RunDiffFile& file : m_files)
                m_filesLayout->addWidget(new CloudDiffFileView(file, m_filesLayout->parentWidget()));
            m_filesLayout->addStretch(1);
        }
        m_stack->setCurrentWidget(m_filesPage);
    } else {
        clearLayout(m_emptyLayout);
        EmptyStateView* empty = nullptr;
        if (m_errorMessage) {
            // A failed load is not a verdict on the run's changes.
            empty = new EmptyStateView(QStringLiteral("exclamationmark.triangle"), QStringLiteral("Couldn't load the diff"),
                                       *m_errorMessage, QStringLiteral("Try again"), [this] { launch(load()); });
        } else {
            empty = new EmptyStateView(QStringLiteral("doc.text"), QStringLiteral("No changes"),
                                       QStringLiteral("This task has not changed any files."));
        }
        empty->setObjectName("diffEmpty");
        m_emptyLayout->addWidget(empty);
        m_stack->setCurrentWidget(m_emptyPage);
    }
    // Sent on every call, even when the page stays the same.
    Q_EMIT stateChanged();
}

} // namespace quorlai
