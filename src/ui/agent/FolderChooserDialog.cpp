/*
 * Shows Qt's file dialog for picking several directories and suspends the calling coroutine until
 * it finishes, giving back the chosen paths, or an empty list when the user cancels or the dialog
 * is destroyed first.
 */
#include "ui/agent/FolderChooserDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

namespace quorlai {

QCoro::Task<QStringList> presentFolderChooser(FolderChoiceRequest request) {
    QWidget* window = QApplication::activeWindow();
    QPointer<QFileDialog> dialog = new QFileDialog(window, request.message, QDir::homePath());
    dialog->setObjectName(QStringLiteral("folderChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(QFileDialog::Directory);
    // Qt's own dialog: the desktop's choosers take one folder at a time. ReadOnly offers no "new
    // folder" action.
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // Directory mode alone selects one entry at a time, so the dialog's two inner views, found by
    // object name, are switched to extended selection.
    for (const char* name : {"listView", "treeView"})
        if (auto* view = dialog->findChild<QAbstractItemView*>(QLatin1String(name)))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    dialog->open();
    const auto result = co_await qCoro(dialog.data(), &QDialog::finished);
    // A parent window destroyed during the wait takes the dialog with it, and the QPointer is then
    // null.
    if (!dialog)
        co_return QStringList();
    const QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    dialog->deleteLater();
    co_return chosen;
}

} // namespace quorlai
