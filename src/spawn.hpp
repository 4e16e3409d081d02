#pragma once
// Starting a program as a new process that runs on by itself.

#include <string>
#include <vector>

#include "error.hpp"

// Starts the executable at path (used as given, never looked up in PATH)
// with argv and env, our three standard streams in blocking mode, our signal
// mask, and default signal dispositions except where the job-control and
// SIGHUP/SIGINT conventions keep them. The new process is not waited for.
// Failures, also those of the exec itself, come back here as
// "fork/exec PATH: REASON".
Error startProcess(const std::string& path, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env);
