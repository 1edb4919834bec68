#include "agent/tools/CommandFilter.h"

#include "base/LoadedLibrary.h"

#include <QScopeGuard>
#include <cerrno>
#include <cstdint>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorlai {

namespace {

// libseccomp is loaded when the first sandboxed command is prepared, not at every start.
struct SeccompFunctions {
    decltype(&::seccomp_init) init = nullptr;
    decltype(&::seccomp_release) release = nullptr;
    decltype(&::seccomp_arch_native) nativeArch = nullptr;
    decltype(&::seccomp_arch_add) addArch = nullptr;
    decltype(&::seccomp_arch_exist) hasArch = nullptr;
    decltype(&::seccomp_rule_add) addRule = nullptr;
    decltype(&::seccomp_export_bpf) exportBpf = nullptr;
    bool isComplete = false;
};

SeccompFunctions loadSeccomp() {
    SeccompFunctions functions;
    LoadedLibrary library(QStringLiteral("seccomp"), 2, "sandbox:");
    library.resolve(functions.init, "seccomp_init");
    library.resolve(functions.release, "seccomp_release");
    library.resolve(functions.nativeArch, "seccomp_arch_native");
    library.resolve(functions.addArch, "seccomp_arch_add");
    library.resolve(functions.hasArch, "seccomp_arch_exist");
    library.resolve(functions.addRule, "seccomp_rule_add");
    library.resolve(functions.exportBpf, "seccomp_export_bpf");
    functions.isComplete = library.resolvedAll();
    return functions;
}

} // namespace

QByteArray CommandFilter::program() {
    const auto build = [] {
        const SeccompFunctions seccomp = loadSeccomp();
        if (!seccomp.isComplete)
            return QByteArray();
        scmp_filter_ctx filter = seccomp.init(SCMP_ACT_ALLOW);
        if (!filter)
            return QByteArray();
        const auto release = qScopeGuard([&] { seccomp.release(filter); });
        // 32-bit programs reach the same calls by other numbers, and sockets through socketcall,
        // whose arguments lie in memory a filter cannot read.
        if (seccomp.nativeArch() == SCMP_ARCH_X86_64 && seccomp.addArch(filter, SCMP_ARCH_X86) != 0)
            return QByteArray();
        const bool hasX86 = seccomp.hasArch(filter, SCMP_ARCH_X86) == 0;
        const uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
        // The session keyring is the app's: a command may neither read its keys nor add its own.
        bool built = true;
        for (const int call : {SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(keyctl)})
            built = built && seccomp.addRule(filter, refuse, call, 0) == 0;
        {
            // Unix sockets are not network: none for a command, whatever the network switch says
            // (socketpair for streams stays). The kernel reads the family and type as ints: the upper half of
            // a register must not matter.
            built = built &&
                    seccomp.addRule(filter, refuse, SCMP_SYS(socket), 1,
                                    SCMP_A0(SCMP_CMP_MASKED_EQ, 0xffffffffu, scmp_datum_t(AF_UNIX))) == 0;
            // A pair of datagram sockets can still send to any socket's path (sendto names one): only
            // connected kinds are left, stream and seqpacket. The low four bits are the kind.
            for (int kind = 0; kind < 16; ++kind) {
                if (kind == SOCK_STREAM || kind == SOCK_SEQPACKET)
                    continue;
                built = built && seccomp.addRule(filter, refuse, SCMP_SYS(socketpair), 1,
                                                 SCMP_A1(SCMP_CMP_MASKED_EQ, 0xfu, scmp_datum_t(kind))) == 0;
            }
            // Refused whole: rules on some of its calls beside the socketpair ones above leak
            // inside libseccomp 2.5, and a filter cannot read its arguments (32-bit programs get
            // no sockets).
            if (hasX86)
                built = built && seccomp.addRule(filter, refuse, SCMP_SYS(socketcall), 0) == 0;
            for (const int call :
                 {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)})
                built = built && seccomp.addRule(filter, refuse, call, 0) == 0;
        }
        if (!built)
            return QByteArray();
        const int memory = ::memfd_create("quorlai-seccomp", MFD_CLOEXEC);
        if (memory < 0)
            return QByteArray();
        QByteArray bytes;
        if (seccomp.exportBpf(filter, memory) == 0 && ::lseek(memory, 0, SEEK_SET) == 0) {
            char buffer[4096];
            for (ssize_t got; (got = ::read(memory, buffer, sizeof buffer)) > 0;)
                bytes.append(buffer, got);
        }
        ::close(memory);
        return bytes;
    };
    static const QByteArray filter = build();
    return filter;
}

} // namespace quorlai
