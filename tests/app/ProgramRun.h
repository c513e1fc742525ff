// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How a run of the real program ended, for the tests that start it as a
// child process: waited for generously, killed when it hangs.

#include <QProcess>
#include <QString>

namespace qortest {

struct ProgramRun {
    int status = -1; // the exit code, or -1 when it crashed or was killed
    bool finished = false;
    QString out, err;
};

inline ProgramRun FinishProgram(QProcess& process) {
    ProgramRun run;
    run.finished = process.waitForFinished(60000);
    if (!run.finished)
        process.kill();
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

} // namespace qortest
