#pragma once

#include <QString>

namespace quorlai::SwapScript {

// What the script swaps and where it reports.
struct Plan {
    QString staged;      // the verified, unpacked new version, beside the installed folder
    QString destination; // the installed folder
    QString package;     // the downloaded package
    QString scriptFolder;
    QString relaunch;    // the program to start afterwards, relative to the installed folder
    qint64 pid = 0;      // the running app, which must be gone before anything is touched
    int waitPasses = 60; // half-second checks for the app to exit
};

// The script's text: it waits for `pid` to exit (and gives up, cleaning up, if it does not), renames the
// installed folder aside, renames the staged one into its place, rolls back when that fails, and starts
// the installed program. Failures are told through notify-send when the desktop has it.
QString compose(const Plan& plan);

// Writes "swap.sh" (0700) into the script folder (made 0700) and starts it in its own session, outliving
// the app. Returns the script's process id (also its process group); throws Error on failure.
qint64 writeAndStart(const Plan& plan);

} // namespace quorlai::SwapScript
