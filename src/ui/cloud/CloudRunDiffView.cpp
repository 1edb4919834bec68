#include "ui/cloud/CloudRunDiffView.h"

#include "base/Launch.h"
#include "cloud/CloudService.h"
#include "ui/cloud/CloudRequest.h"
#include "ui/cloud/CloudStyle.h"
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
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorlai {
namespace {

bool isChange(CloudDiffLineKind kind) {
    return kind == CloudDiffLineKind::addition || kind == CloudDiffLineKind::deletion ||
           kind == CloudDiffLineKind::context;
}

// The rows of one patch, drawn in one pass: a long patch costs no widget per line.
class PatchView : public QWidget {
public:
    PatchView(std::vector<CloudDiffLine> lines, QWidget* parent) : QWidget(parent), m_lines(std::move(lines)) {
        m_mono = cloudMonoFont(12);
        m_monoSmall = cloudMonoFont(11);
        m_monoBold = cloudMonoFont(12, true);
        m_markerFont = cloudMonoFont(11, true);
        m_rowHeight = QFontMetrics(m_mono).height() + 2;
        int widest = 0;
        for (const CloudDiffLine& line : m_lines)
            widest = std::max(widest, QFontMetrics(m_monoBold).horizontalAdvance(cloudDiffRowLook(line).text));
        setFixedSize(8 + 34 + 8 + 10 + 8 + widest + 8, 4 + int(m_lines.size()) * m_rowHeight + 4);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const ThemePalette& palette = ThemePalette::current();
        const int first = std::max(0, (event->rect().top() - 4) / m_rowHeight);
        const int last = std::min(int(m_lines.size()) - 1, (event->rect().bottom() - 4) / m_rowHeight);
        for (int i = first; i <= last; ++i) {
            const CloudDiffLine& line = m_lines[std::size_t(i)];
            const CloudDiffRowLook look = cloudDiffRowLook(line);
            const QRect row(0, 4 + i * m_rowHeight, width(), m_rowHeight);
            QColor ground;
            QColor markerColor = palette.textTertiary;
            switch (line.kind) {
            case CloudDiffLineKind::addition:
                ground = withOpacity(palette.success, 0.14);
                markerColor = palette.success;
                break;
            case CloudDiffLineKind::deletion:
                ground = withOpacity(palette.error, 0.12);
                markerColor = palette.error;
                break;
            case CloudDiffLineKind::hunkHeader:
                ground = withOpacity(palette.info, 0.1);
                break;
            default:
                break;
            }
            if (ground.isValid())
                painter.fillRect(row, ground);
            const QRect inner = row.adjusted(8, 1, -8, -1);
            painter.setFont(m_monoSmall);
            painter.setPen(palette.textTertiary);
            painter.drawText(QRect(inner.left(), inner.top(), 34, inner.height()), Qt::AlignRight | Qt::AlignTop,
                             look.number);
            painter.setFont(m_markerFont);
            painter.setPen(markerColor);
            painter.drawText(QRect(inner.left() + 42, inner.top(), 10, inner.height()), Qt::AlignLeft | Qt::AlignTop,
                             look.marker);
            const bool header =
                line.kind == CloudDiffLineKind::fileHeader || line.kind == CloudDiffLineKind::hunkHeader;
            painter.setFont(header ? m_monoBold : m_mono);
            painter.setPen(line.kind == CloudDiffLineKind::context ? palette.textSecondary : palette.textPrimary);
            painter.drawText(QRect(inner.left() + 60, inner.top(), inner.width() - 60, inner.height()),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, look.text);
        }
    }

private:
    std::vector<CloudDiffLine> m_lines;
    QFont m_mono, m_monoSmall, m_monoBold, m_markerFont;
    int m_rowHeight = 16;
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
        painter.fillPath(roundedPath(QRectF(rect()), height() / 2.0), ThemePalette::current().backgroundTertiary);
    }
};

class PatchFrame : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void paintEvent(QPaintEvent*) override {}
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
    path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    path->setText(QFontMetrics(path->font()).elidedText(file.path, Qt::ElideMiddle, 600));
    path->setToolTip(file.path);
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
    if (file.patch.isEmpty()) {
        auto* none = new CloudLabel(QStringLiteral("No text diff (binary or too large)."), cloudFont(QFont::Normal, 12),
                                    &ThemePalette::textSecondary, this);
        none->setObjectName("noTextDiff");
        column->addWidget(none);
        return;
    }
    auto* scroll = new PatchFrame(this);
    scroll->setObjectName("patchScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* patch = new PatchView(parseCloudUnifiedDiff(file.patch), nullptr);
    patch->setObjectName("patchRows");
    scroll->setWidget(patch);
    scroll->setFixedHeight(patch->height() + scroll->horizontalScrollBar()->sizeHint().height());
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border-radius: 4px; }")
                              .arg(cssColor(ThemePalette::current().backgroundSecondary)));
    scroll->viewport()->setAutoFillBackground(false);
    patch->setAutoFillBackground(false);
    column->addWidget(scroll);
}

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
    if (!event->spontaneous())
        launch(load());
}

void CloudRunDiffView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A load that belongs to the screen's time on screen is dropped once it leaves.
    if (!event->spontaneous())
        ++m_generation;
}

QCoro::Task<> CloudRunDiffView::load() {
    QPointer<CloudRunDiffView> self(this);
    const quint64 generation = ++m_generation;
    m_isLoading = true;
    updateContent();
    CloudAttempt<std::vector<RunDiffFile>> reply = co_await attempt(m_context.service->diff(m_runId));
    std::optional<std::vector<RunDiffFile>>& files = reply.value;
    const std::optional<QString>& failure = reply.failure;
    // Only the newest load is applied.
    if (!self || generation != m_generation)
        co_return;
    if (files) {
        m_files = std::move(*files);
        m_errorMessage.reset();
    } else {
        m_errorMessage = failure;
    }
    m_isLoading = false;
    updateContent();
}

void CloudRunDiffView::updateContent() {
    if (m_isLoading && m_files.empty()) {
        m_stack->setCurrentWidget(m_loadingPage);
    } else if (!m_files.empty()) {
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
    Q_EMIT stateChanged();
}

} // namespace quorlai
