#pragma once

#include "core/platform/child_process.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vintrell {

// Runs a child process to its end on the calling thread and hands its output over line by
// line while it runs: standard output and standard error merged, standard input from the
// null device, each line decoded as UTF-8 (undecodable bytes replaced) and given without
// its line end ("\n" or "\r\n"); a last line without a line end is given once the process
// has ended. Lines arrive within a fraction of a second of being written.
//
// `on_started` receives the process handle as soon as the process runs, so that another
// thread can end it (the handle is safe to use from any thread).
//
// Gives the exit status. Throws std::runtime_error with the system's text when the
// program cannot be started, and "Cancelled" (after killing the child) when the calling
// QThread is asked to stop.
int run_process_streamed(const QString& program, const QStringList& args, const QString& working_dir,
                         const QProcessEnvironment& env, const std::function<void(const QString& line)>& on_line,
                         const std::function<void(const std::shared_ptr<ChildProcess>&)>& on_started = {});

}  // namespace vintrell
