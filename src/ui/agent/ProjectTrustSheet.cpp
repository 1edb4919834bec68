/*
 * Shows a project's hooks and MCP servers as selectable text and turns the user's answer into one
 * of two callbacks. The constructor builds the fixed frame once, then hands over to setConfig(),
 * which fills the list, stores the fingerprint and enables the buttons; the same call later swaps
 * in a changed configuration. Trusting passes on the stored fingerprint, so the caller learns
 * which configuration was on screen at the click. The static helpers turn hooks and servers into
 * row text, and environment and header values go through the server's own display formatting.
 */
#include "ui/agent/ProjectTrustSheet.h"

#include "ui/agent/PaneWidgets.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/WindowFit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorlai {
namespace {

// NAME=value pairs, shell-quoted, with the values of credentials hidden as the server's target hides them.
QString assignments(const std::map<QString, QString>& pairs) {
    // Builds a made-up stdio server that runs "env" with one argument per pair, so displayTarget()
    // does the quoting and hiding and no second set of rules is needed here. HTTP headers take the
    // same route and also come out as NAME=value.
    MCPServerConfig::Stdio stdio;
    stdio.command = QStringLiteral("env");
    for (const auto& [name, value] : pairs)
        stdio.args << name + u'=' + value;
    MCPServerConfig probe;
    probe.transport = stdio;
    // Drops the four characters of "env" and the space after it: "env A=1" becomes "A=1". The
    // count has to change if the command above does.
    return probe.displayTarget().mid(4);
}

class ListArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    // The event belongs to the viewport, so the painter must open on viewport() and not on the
    // scroll area itself. The inner block ends that painter before the base class handles the
    // event, since a widget may have only one active painter at a time.
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter p(viewport());
            p.setRenderHint(QPainter::Antialiasing);
            p.fillPath(roundedPath(QRectF(viewport()->rect()), 4), ThemeManager::currentPalette().backgroundTertiary);
        }
        QScrollArea::paintEvent(event);
    }
};

} // namespace

// The matcher is optional and adds its part only when set: a hook "fmt" with matcher "Edit" ends
// in "· matches Edit", and without one the title stops after the event name.
QString ProjectTrustSheet::hookTitle(const HookDefinition& hook) {
    QString title = hook.name + QStringLiteral(" · ") + wireName(hook.event);
    if (hook.matcher)
        title += QStringLiteral(" · matches ") + *hook.matcher;
    return title;
}

QString ProjectTrustSheet::serverTitle(const MCPServerConfig& server) {
    return server.name + (server.disabled ? QStringLiteral(" (disabled)") : QString());
}

// The transport holds one alternative at a time, so at most one of the two extra lines is added.
// An empty environment or header map adds none.
QString ProjectTrustSheet::serverDetail(const MCPServerConfig& server) {
    QString detail = server.displayTarget();
    if (const auto* stdio = std::get_if<MCPServerConfig::Stdio>(&server.transport); stdio && !stdio->env.empty())
        detail += QStringLiteral("\nEnvironment: ") + assignments(stdio->env);
    if (const auto* http = std::get_if<MCPServerConfig::Http>(&server.transport); http && !http->headers.empty())
        detail += QStringLiteral("\nHeaders: ") + assignments(http->headers);
    return detail;
}

ProjectTrustSheet::ProjectTrustSheet(QString projectName, const ProjectConfig& config,
                                     std::function<void(const QString&)> onTrust, std::function<void()> onCancel,
                                     QWidget* parent)
    : QDialog(parent), m_onTrust(std::move(onTrust)), m_onCancel(std::move(onCancel)) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    setObjectName(QStringLiteral("projectTrustSheet"));
    const QString title = QStringLiteral("Trust hooks and MCP servers in ") + projectName + u'?';
    setWindowTitle(title);
    // Blocks input to the parent window only; other windows stay usable.
    setWindowModality(Qt::WindowModal);
    QPalette windowPalette = this->palette();
    windowPalette.setColor(QPalette::Window, palette.backgroundPrimary);
    setPalette(windowPalette);
    setAutoFillBackground(true);
    setFixedWidth(600);
    keepSheetWithinWindow(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new SymbolView(QStringLiteral("lock.shield"), 20, palette.warning));
    QLabel* titleLabel = paneLabel(
        title, AppFonts::font(AppFonts::Family::plusJakartaSans, AppFontWeights::semibold, 20), palette.textPrimary);
    titleLabel->setObjectName(QStringLiteral("trustTitle"));
    titleLabel->setWordWrap(true);
    header->addWidget(titleLabel, 1);
    column->addLayout(header);

    QLabel* explanation =
        paneLabel(QStringLiteral("These commands come from the project's .quorlai folder and run on your computer with your "
                                 "permissions. Changing hooks.json or mcp.json asks again."),
                  interFont(AppFontWeights::regular, 15), palette.textSecondary);
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    m_changed = paneLabel(QStringLiteral("The project's hooks or servers changed while this was open. Review them again."),
                          interFont(AppFontWeights::medium, 13), palette.warning);
    m_changed->setObjectName(QStringLiteral("trustChanged"));
    m_changed->setWordWrap(true);
    m_changed->hide();
    column->addWidget(m_changed);

    auto* area = new ListArea;
    area->setObjectName(QStringLiteral("trustList"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    useSlimScrollBar(area->verticalScrollBar());
    area->viewport()->setAutoFillBackground(false);
    m_list = new QWidget;
    m_list->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(8, 8, 8, 8);
    m_listLayout->setSpacing(12);
    area->setWidget(m_list);
    area->setMinimumHeight(140);
    area->setMaximumHeight(320);
    column->addWidget(area);

    auto* buttons = new QHBoxLayout;
    m_keepOff = new StyledButton(QStringLiteral("Keep Off"), StyledButton::Style::secondary);
    m_keepOff->setObjectName(QStringLiteral("trustKeepOff"));
    m_trust = new StyledButton(QStringLiteral("Trust and Enable"), StyledButton::Style::primary);
    m_trust->setObjectName(QStringLiteral("trustEnable"));
    buttons->addWidget(m_keepOff);
    buttons->addStretch(1);
    buttons->addWidget(m_trust);
    column->addLayout(buttons);
    // Neither button closes the dialog: each only runs its callback, and closing is left to the
    // owner. reject() also leads to m_onCancel, through the rejected connection below.
    connect(m_keepOff, &QAbstractButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
    // Reads m_fingerprint at the click rather than capturing it here, so after setConfig() has
    // replaced the list the new value is reported.
    connect(m_trust, &QAbstractButton::clicked, this, [this] {
        if (m_onTrust)
            m_onTrust(m_fingerprint);
    });
    // Escape and the close button keep them off.
    connect(this, &QDialog::rejected, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
    // Has to come last: it uses the changed notice, the list layout and both buttons, which are
    // all created above.
    setConfig(config);
}

// Replaces the fingerprint and the rows in one call, which keeps the reported value tied to what
// is listed. Updating one without the other would let the user approve something not shown.
void ProjectTrustSheet::setConfig(const ProjectConfig& config, bool changed) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    m_fingerprint = config.projectFingerprint;
    m_changed->setVisible(changed);
    // takeAt() only detaches an item, so the widget and the item are deleted separately. The
    // closing stretch has no widget, and deleting the null pointer does nothing.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto addRow = [&](const QString& title, const QString& detail) {
        auto* row = new QWidget;
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        layout->addWidget(paneLabel(title, interFont(AppFontWeights::medium, 12), palette.textPrimary));
        QLabel* detailLabel = paneLabel(detail, monospaceFont(12), palette.textPrimary);
        detailLabel->setWordWrap(true);
        detailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        layout->addWidget(detailLabel);
        m_listLayout->addWidget(row);
    };
    const auto hooks = config.projectHooks();
    // A group without entries gets no heading either.
    if (!hooks.empty()) {
        m_listLayout->addWidget(sectionHeading(QStringLiteral("Hooks")));
        for (const HookDefinition& hook : hooks)
            addRow(hookTitle(hook), hook.command);
    }
    const auto servers = config.projectMCPServers();
    if (!servers.empty()) {
        m_listLayout->addWidget(sectionHeading(QStringLiteral("MCP servers")));
        for (const MCPServerConfig& server : servers)
            addRow(serverTitle(server), serverDetail(server));
    }
    // Takes up the spare height, so a short list stays at the top of the area instead of spreading
    // out.
    m_listLayout->addStretch(1);
    // A new configuration needs a new answer, so the buttons come back even if an earlier trust
    // was still being recorded.
    setBusy(false);
}

void ProjectTrustSheet::setBusy(bool busy) {
    m_trust->setEnabled(!busy);
    m_keepOff->setEnabled(!busy);
}

// QDialog would click its default button on Return or Enter. Accepting the event here stops that,
// while other keys, Escape among them, still reach the base class.
void ProjectTrustSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace quorlai
