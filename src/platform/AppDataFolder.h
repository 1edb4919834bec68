#pragma once

#include <QCryptographicHash>
#include <QString>

namespace quorlai {

// The application data folder (not created here).
QString appDataDirectory();

// Where the coding sessions are kept; commands never see it.
QString codingSessionsFile();

// The path with "." and ".." removed and symbolic links resolved as far as the path exists.
QString resolvedFolderPath(const QString& path);

// The first 12 lowercase hex characters of the SHA-256 of the folder's resolved path.
QString projectKey(const QString& folder);

QString digestHexString(const QByteArray& digest);

// `byteCount` random bytes as lowercase hex.
QString randomHex(int byteCount);

} // namespace quorlai
