#pragma once

#include "base/Error.h"

#include <QString>

namespace quorlai {

// Why a package could not be unpacked; the message is the description the installer shows.
class UpdatePackageError : public Error {
public:
    using Error::Error;
};

// Unpacking of a verified update package (a .tar.gz of the app's folder). Blocking: run it off the GUI
// thread.
namespace UpdatePackage {

// Unpacks `archivePath` into `destination` (a new folder, made here). Refused, with nothing written
// outside `destination`: absolute paths, ".." parts, links that lead out of the tree or through another
// link, device nodes, FIFOs, sockets, and setuid or setgid bits. Throws UpdatePackageError; the caller
// removes `destination` after a failure.
void unpack(const QString& archivePath, const QString& destination);

// Removes an unpacked folder (or a partly unpacked one) with everything in it, also when the package
// made some of its folders read-only or closed (0555, 0000), which would stop an ordinary user.
void removeUnpacked(const QString& folder);

} // namespace UpdatePackage
} // namespace quorlai
