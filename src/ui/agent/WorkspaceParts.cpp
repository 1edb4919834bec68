/*
 * Holds the one shared WorkspaceParts, built on first use.
 */
#include "ui/agent/WorkspaceParts.h"

namespace quorlai {

WorkspaceParts& WorkspaceParts::shared() {
    static WorkspaceParts parts;
    return parts;
}

} // namespace quorlai
