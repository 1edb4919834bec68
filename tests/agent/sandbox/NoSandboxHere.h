#pragma once

#include "agent/tools/CommandSandbox.h"

namespace quorlai::test {

// As on a machine where bubblewrap cannot run, while it lives: project programs then start outside
// the sandbox.
struct NoSandboxHere {
    NoSandboxHere() {
        CommandSandbox::setBubblewrapPathForTesting(QString());
        CommandSandbox::resetAvailabilityForTesting();
    }
    ~NoSandboxHere() {
        CommandSandbox::setBubblewrapPathForTesting(std::nullopt);
        CommandSandbox::resetAvailabilityForTesting();
    }
    NoSandboxHere(const NoSandboxHere&) = delete;
    NoSandboxHere& operator=(const NoSandboxHere&) = delete;
};

} // namespace quorlai::test
