// SPDX-License-Identifier: MIT
// Replacing a whole file so that a reader sees the old text or the new,
// never a mixture or a part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tevla {

// How the new text is made before it takes the file's place.
enum class TempFile {
    // A file with no name (O_TMPFILE), named only for the instant between
    // link and rename, so that a writer killed while writing leaves nothing;
    // a named temporary file where the file system has no O_TMPFILE.
    kUnnamedWherePossible,
    kNamed,  // always a named temporary file
};

// The file a write to `path` replaces: the file a symbolic link names (also
// one not written yet), so that a linked file stays linked.
std::filesystem::path ReplaceTarget(const std::filesystem::path& path);

// Writes `text` to a temporary file in the target's folder, then renames it
// over the target, mode 0644 (other users' collectors read it). Returns empty
// on success, else why it failed; the old file is then left as it was and no
// temporary file remains. Any name the file system takes works: the
// temporary name of a target whose own name is too long to extend is made
// from a digest of it.
std::string ReplaceFile(const std::filesystem::path& path, std::string_view text,
                        TempFile temp = TempFile::kUnnamedWherePossible);

// Removes the temporary files that a writer of `path` killed between making
// one and renaming it left behind (ReplaceFile's names for that target, and
// only those). Call it once before the first ReplaceFile, while no other
// program writes the same file.
void RemoveLeftoverTemporaries(const std::filesystem::path& path);

}  // namespace tevla
