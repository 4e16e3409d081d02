// SPDX-License-Identifier: MIT
#pragma once
// Blocks of the embedding guide that tests run as they stand.

#include <string>

// The guide's shell block marked <!-- recipe: NAME -->, without the
// indentation of its list item; "" if there is none.
std::string recipe(const std::string& name);
