// SPDX-License-Identifier: MIT
// How the core tells the user something: it never prints by itself, it
// hands a one-line message to the front end's reporter.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tevla {

using Reporter = std::function<void(const std::string&)>;

// "PROGRAM: message" on standard error, one line each; on a terminal,
// wrapped at its width, the lines after the first indented, so that a
// long reason with its remedy stays readable. A pipe or a file gets the
// one line, for scripts.
Reporter StderrReporter(std::string program);

// `line` as standard error shows it: wrapped as above where it is a
// terminal, else as it is.
std::string ForStderr(const std::string& line);

// `text` broken at spaces into lines of at most `width` characters (a
// word longer than that stands alone on its line), every line after the
// first starting with `indent` spaces; unchanged when `width` is 0.
std::string Wrapped(const std::string& text, std::size_t width, std::size_t indent);

}  // namespace tevla
