#pragma once
// Unbuffered writing to standard output.

#include <string_view>

// Writes the whole message at once before returning. A message that cannot
// be written is dropped, except that a reader gone from a pipe or socket
// ends the program by SIGPIPE.
void say(std::string_view message);
