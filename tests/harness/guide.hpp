// SPDX-License-Identifier: MIT
#pragma once
// Blocks of the embedding guide that tests run as they stand.

#include <string>

// The guide's code block (a script, a configuration) marked <!-- recipe: NAME -->, without the
// indentation of its list item; "" if there is none.
std::string recipe(const std::string& name);
