// SPDX-License-Identifier: MIT
#include "forms/language.h"

#include <string_view>

#include <QCoreApplication>
#include <QTranslator>

namespace tevla {

namespace {

// Picks the window's language from the environment and loads the English catalogue. WantsEnglish
// finds the locale, then lets LANGUAGE override it, with Of sorting each name; InstallEnglish is a
// separate step, needed for English alone since the source texts are Japanese.
enum class Language { kJapanese, kEnglish, kOther };

Language Of(std::string_view name) {
    const auto is = [&name](std::string_view code) {
        // The code must end the name or be followed by a separator: "en_GB.UTF-8" is English,
        // "enm" is not.
        return name == code ||
               (name.starts_with(code) && name.size() > code.size() &&
                (name[code.size()] == '_' || name[code.size()] == '.' || name[code.size()] == '@'));
    };
    if (is("en")) return Language::kEnglish;
    if (is("ja")) return Language::kJapanese;
    return Language::kOther;
}

}  // namespace

bool WantsEnglish(const Environment& env) {
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // A variable set to nothing counts as unset.
        if (const char* value = env(name); value && *value) {
            locale = value;
            break;
        }
    }
    // Comes before LANGUAGE, so LANG=C stays Japanese even with LANGUAGE=en.
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) {
        return false;
    }
    if (const char* list = env("LANGUAGE"); list && *list) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const Language language = Of(rest.substr(0, colon));
            // Unknown languages are passed over: "fr:en:ja" gives English.
            if (language != Language::kOther) return language == Language::kEnglish;
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    return Of(locale) == Language::kEnglish;
}

bool InstallEnglish(QCoreApplication& app, QTranslator& translator) {
    if (!translator.load(":/i18n/tevla_en.qm")) return false;
    return app.installTranslator(&translator);
}

}  // namespace tevla
