#pragma once

#include <QByteArray>

namespace quorlai {

// The seccomp program (as bubblewrap reads it) of sandboxed runs: no session keyring calls; with
// the network off also no Unix socket (none at any path connects, while socketpair of the
// connected kinds still works) and no io_uring, which makes sockets without those calls.
class CommandFilter {
public:
    CommandFilter() = delete;

    // The program's bytes, built once per network setting. Empty when it cannot be built here.
    static QByteArray program(bool allowNetwork);
};

} // namespace quorlai
