#pragma once

#include "cloud/CloudRun.h"
#include "cloud/CloudUnifiedDiff.h"
#include "ui/cloud/CloudScreenContext.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>
#include <vector>

class QStackedWidget;
class QVBoxLayout;

namespace quorlai {

// How one row of a file's patch is drawn.
struct CloudDiffRowLook {
    QString number; // new line, else old line, else empty
    QString marker; // "+", U+2212 or a space
    QString text;
    QString accessibleName;
};
CloudDiffRowLook cloudDiffRowLook(const CloudDiffLine& line);
// A file status with each word capitalised ("deleted" -> "Deleted").
QString capitalizedStatus(const QString& status);

// One changed file: a header with status, path and counts, then its patch with line numbers.
class CloudDiffFileView : public QWidget {
    Q_OBJECT

public:
    explicit CloudDiffFileView(const RunDiffFile& file, QWidget* parent = nullptr);
};

// A run's changes, file by file. Loads when shown and on Refresh; the newest load wins.
class CloudRunDiffView : public QWidget {
    Q_OBJECT

public:
    CloudRunDiffView(QString runId, CloudScreenContext context, QWidget* parent = nullptr);

    const QString& runId() const { return m_runId; }
    const std::vector<RunDiffFile>& files() const { return m_files; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString title() const { return QStringLiteral("Diff"); }

    QCoro::Task<> load();

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateContent();

    QString m_runId;
    CloudScreenContext m_context;
    std::vector<RunDiffFile> m_files;
    bool m_isLoading = true;
    std::optional<QString> m_errorMessage;
    quint64 m_generation = 0;
    QStackedWidget* m_stack;
    QWidget* m_loadingPage;
    QWidget* m_filesPage;
    QVBoxLayout* m_filesLayout;
    QWidget* m_emptyPage;
    QVBoxLayout* m_emptyLayout;
};

} // namespace quorlai
