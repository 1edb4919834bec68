/*
 * Builds the warning shown when the desktop could not open a file or a web address, with one
 * button that offers another way to it. A coroutine awaits the checked opener first and raises the
 * warning only on failure. Whether the target is a local file decides the wording, the second
 * button and what that button does.
 */
#include "ui/kit/OpenFailureAlert.h"

#include "base/Launch.h"
#include "platform/DesktopFiles.h"
#include "platform/UrlOpener.h"
#include "ui/kit/Alert.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace quorlai {

QMessageBox* showOpenFailure(QWidget* parent, const QString& title, const QUrl& target) {
    const bool file = target.isLocalFile();
    const QString shown = file ? target.toLocalFile() : target.toDisplayString();
    const QString detail =
        file ? QStringLiteral(
                   "No application on this computer opens this file. Open it in an application of your "
                   "choice:\n%1")
                   .arg(shown)
             : QStringLiteral(
                   "No browser on this computer took the address. Copy it and paste it into a browser:\n%1")
                   .arg(shown);
    QMessageBox* box = makeAlert(parent, QMessageBox::Warning, title, detail);
    box->setObjectName(QStringLiteral("openFailureAlert"));
    QPushButton* close = box->addButton(QStringLiteral("Close"), QMessageBox::RejectRole);
    close->setObjectName(QStringLiteral("openFailureClose"));
    QPushButton* way = box->addButton(
        file ? QStringLiteral("Show in Folder") : QStringLiteral("Copy Address"), QMessageBox::ActionRole);
    way->setObjectName(file ? QStringLiteral("openFailureShowFolder") : QStringLiteral("openFailureCopy"));
    box->setDefaultButton(way);
    box->setEscapeButton(close);
    // The URL is captured by value because the click comes after this function has returned. The
    // coroutine takes the path as a parameter, which lives in its frame; a capture would go with
    // the temporary lambda.
    QObject::connect(way, &QAbstractButton::clicked, box, [file, target] {
        if (file)
            launch([](QString path) -> QCoro::Task<> {
                co_await DesktopFiles::showInFileManager(std::move(path));
            }(target.toLocalFile()));
        else
            QGuiApplication::clipboard()->setText(target.toString(QUrl::FullyEncoded));
    });
    box->open();
    return box;
}

// The parent is a QPointer since it may be destroyed during the await.
QCoro::Task<> openAddressOrExplain(QPointer<QWidget> parent, QUrl url, QString title) {
    const bool opened = co_await UrlOpener::openChecked(url);
    if (!opened && parent)
        showOpenFailure(parent, title, url);
}

} // namespace quorlai
