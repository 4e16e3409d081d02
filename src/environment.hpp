#pragma once

#include <string>
#include <vector>

// The environment for the new process: the given entries in order, without
// empty entries and without a later entry whose name repeats an earlier
// one's. An entry without "=" is kept as it is.
std::vector<std::string> childEnvironment(const char* const* entries);
