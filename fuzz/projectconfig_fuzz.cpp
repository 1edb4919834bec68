// A project's hooks.json and MCP server definitions, as found in a cloned repository: whatever the
// files hold, reading them never crashes or throws.
#include "FuzzCheck.h"
#include "agent/config/ProjectConfigLoader.h"

using namespace quorlai;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytes(data, size);
    static const ProjectConfigLoader loader(QStringLiteral("/nonexistent-user-root"));
    const QString root = QStringLiteral("/nonexistent-project");
    QStringList problems;
    (void)loader.loadHooks(root, ProjectConfigOrigin::project, bytes, problems);
    QStringList serverProblems;
    (void)loader.loadMCPServers(root, ProjectConfigOrigin::project, bytes, serverProblems);
    return 0;
}
