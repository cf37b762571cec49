// SPDX-License-Identifier: MIT
// The language of the window: its own Japanese texts, or the English
// catalogue for users of an English locale. The settings file, its keys and
// its values are the same in both.
#pragma once

#include <functional>

class QCoreApplication;
class QTranslator;

namespace tevla {

using Environment = std::function<const char*(const char*)>;

// Whether to show English, looked up as gettext does: the locale from
// LC_ALL, LC_MESSAGES or LANG, the first one set; under C or POSIX the
// program's own (Japanese) texts. Otherwise the first language of LANGUAGE
// that the program has (ja, or en), else the locale's: en_* is English,
// anything else Japanese.
bool WantsEnglish(const Environment& env);

// Loads the English catalogue compiled into the program and installs it in
// `app`; false when it is missing. `translator` must outlive the windows.
bool InstallEnglish(QCoreApplication& app, QTranslator& translator);

}  // namespace tevla
