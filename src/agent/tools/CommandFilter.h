#pragma once

#include <QByteArray>

namespace quorlai {

// The seccomp program (as bubblewrap reads it) of sandboxed runs, whatever the network switch says:
// no session keyring calls, no Unix socket (none at any path connects, while socketpair of the
// connected kinds still works) and no io_uring, which makes sockets without those calls.
class CommandFilter {
public:
    CommandFilter() = delete;

    // The program's bytes, built once. Empty when it cannot be built here.
    static QByteArray program();
};

} // namespace quorlai
