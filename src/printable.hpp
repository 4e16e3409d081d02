// SPDX-License-Identifier: MIT
#pragma once

// A letter, mark, number, punctuation mark or symbol of any script, or the
// ASCII space.
bool isPrintable(char32_t codePoint);
