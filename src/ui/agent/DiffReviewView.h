#pragma once

#include "agent/tools/PendingEdit.h"

#include <QDialog>
#include <QHash>
#include <QSet>
#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QAbstractButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quorlai {

class AgentSession;
class ElidedLabel;
class HunkCard;

// The sheet in which the user reviews a session's pending edits file by file and hunk by hunk: keep
// every hunk (the default), keep a chosen subset and revert the rest, or revert the whole file. It
// decides nothing itself; the owner's callbacks do, and the owner passes the new list back.
class DiffReviewView : public QDialog {
    Q_OBJECT

public:
    using ApplyPartial = std::function<void(const PendingEdit& edit, const QSet<int>& keptHunkIds)>;
    using Revert = std::function<void(const PendingEdit& edit)>;

    DiffReviewView(QList<PendingEdit> edits, ApplyPartial onApplyPartial, Revert onRevert,
                   QWidget* parent = nullptr);

    const QList<PendingEdit>& edits() const { return m_edits; }
    // The owner's latest list; the choices made for files whose hunks did not change survive.
    void setEdits(QList<PendingEdit> edits);

    const std::optional<QString>& selectedPath() const { return m_selectedPath; }
    void selectPath(const std::optional<QString>& path);
    std::optional<PendingEdit> selectedEdit() const;
    QSet<int> keptHunkIDs(const PendingEdit& edit) const;
    bool isFullyKept(const PendingEdit& edit) const;
    void setHunkKept(const PendingEdit& edit, int hunkId, bool kept);

    // The actions of the selected file.
    void keepAll();
    void applySelection();
    void revertFile();

    // "3 files · +10 −4"
    static QString summaryText(const QList<PendingEdit>& edits);
    // "· 2/3 kept", or empty when every hunk of the file is kept.
    QString keptMarker(const PendingEdit& edit) const;
    // "src/a.txt, 3 lines added, 1 removed", with how many changes are kept when not all are.
    QString accessibleRowName(const PendingEdit& edit) const;

private:
    // The hunks the user chose among, with the ids checked: a choice holds only for those hunks.
    struct Choice {
        QList<DiffHunk> hunks;
        QSet<int> kept;
    };

    void syncSelection();
    void rebuildList();
    void rebuildDetail();
    void refreshKeptState();

    QList<PendingEdit> m_edits;
    ApplyPartial m_onApplyPartial;
    Revert m_onRevert;
    std::optional<QString> m_selectedPath;
    QHash<QString, Choice> m_accepted;

    QLabel* m_summary = nullptr;
    QStackedWidget* m_stack = nullptr;
    QListWidget* m_list = nullptr;
    QWidget* m_detail = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;
    std::optional<PendingEdit> m_detailEdit;
    ElidedLabel* m_detailPath = nullptr;
    QAbstractButton* m_keepAll = nullptr;
    QAbstractButton* m_apply = nullptr;
    QAbstractButton* m_revert = nullptr;
    QList<HunkCard*> m_cards;
    bool m_updatingList = false;
};

// The review sheet of a session, following its pending edits while open; decisions go to the session,
// which acts only on the change the user looked at.
QDialog* makeDiffReviewSheet(AgentSession& session, QWidget* parent);

} // namespace quorlai
