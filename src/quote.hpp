#pragma once

#include <string>
#include <string_view>

// The text in double quotes, with every byte that would not show as itself
// written as an escape: \" \\ \a \b \f \n \r \t \v, \xHH for other control
// characters and for bytes that begin no valid UTF-8 sequence, \uHHHH or
// \UHHHHHHHH for other unprintable characters.
std::string quote(std::string_view text);
