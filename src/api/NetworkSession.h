#pragma once

#include <QNetworkAccessManager>

namespace quorlai {

// A network session that ends what it still has under way when it goes, or when its owner closes it: each
// reply finishes as cancelled and whoever waits for one is answered before the reply goes. Qt's own manager
// deletes such replies without a word, and a coroutine waiting for one would wait for ever. A redirect to
// another origin is refused: the request's headers (a CSRF token among them) would travel along.
class NetworkSession : public QNetworkAccessManager {
public:
    explicit NetworkSession(QObject* parent = nullptr);
    ~NetworkSession() override;

    // Ends every reply still under way with OperationCanceledError, and tells those waiting.
    void abortAll();
};

} // namespace quorlai
