// SPDX-License-Identifier: MIT
#include "cli/start_notes.h"

namespace tevla {

// Builds the note in one string: the fixed advice, then either that no port could be read or the
// list of those that could.
std::string NothingChosenNote(const std::filesystem::path& settings,
                              const std::vector<std::string>& readable) {
    std::string note = "no port is chosen (" + settings.string() +
                       " chooses none), so the PC-9800 built-in port is watched; "
                       "'tevla-cli --list' shows this computer's serial ports and "
                       "'--port NAME' watches one";
    if (readable.empty()) return note + "; none of them could be read here";
    note += "; readable here:";
    // The first entry follows a blank, later ones a comma: "readable here: a, b".
    for (std::size_t i = 0; i < readable.size(); ++i) note += (i ? ", " : " ") + readable[i];
    return note;
}

}  // namespace tevla
