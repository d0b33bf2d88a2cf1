// The temporary files of runs that have ended, on Windows. A run killed in
// the instant of its commit, between the clearing of its temporary file's
// delete mark and the rename, leaves that file behind; the next run into
// the folder removes it. A temporary file's name tells whose it is (see the
// manual's Windows notes), so that nothing else is ever removed.
#pragma once

#include <string>

namespace varnolt::platform {

// What follows `.NAME.` in a temporary file's name: six random letters and
// digits, then this process's ID and creation time in hexadecimal,
// `XXXXXX-PPPPPPPP-TTTTTTTTTTTTTTTT`.
std::string OwnedSuffix();

// Removes from `folder` (the start of a path: "", "sub\", "C:") every file
// of that pattern whose process has ended and that no one holds open. Best
// effort: what cannot be looked at or removed is left as it is.
void RemoveStaleTemporaries(const std::string& folder);

}  // namespace varnolt::platform
