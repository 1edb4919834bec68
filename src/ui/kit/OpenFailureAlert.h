#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>

class QMessageBox;
class QWidget;

namespace quorlai {

// Says over `parent` that nothing on the desktop opened `target`, and offers the way on: the address
// copied for a browser, or the file shown in its folder. `title` names what failed ("Couldn't open
// mcp.json").
QMessageBox* showOpenFailure(QWidget* parent, const QString& title, const QUrl& target);

// Opens a web address through the checked opener and, when nothing takes it, shows the failure over
// `parent` if it is still there.
QCoro::Task<> openAddressOrExplain(QPointer<QWidget> parent, QUrl url, QString title);

} // namespace quorlai
