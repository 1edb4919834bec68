// Runs one command in a project under the sandbox, as the app runs the agent's commands: a test
// kills this process while the command runs, as the app may be killed.
// Arguments: project folder, command, application name, organization name.
#include "agent/tools/RunCommandTool.h"
#include "support/TestUtil.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 5)
        return 2;
    // The app's data folder is the one the test reads.
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[3]));
    QCoreApplication::setOrganizationName(QString::fromLocal8Bit(argv[4]));
    const QString project = QString::fromLocal8Bit(argv[1]);
    quorlai::test::run(quorlai::RunCommandTool::runProcess(QString::fromLocal8Bit(argv[2]), project,
                                                           quorlai::CommandSandboxSettings{true, true},
                                                           {project}, 600, {}));
    return 0;
}
