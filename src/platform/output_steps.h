// The steps of output_file.h that each system gives (output_file_posix.cpp,
// output_file_windows.cpp) and output_file.cpp puts together: for those
// files alone.
#pragma once

#include "platform/output_file.h"

namespace varnolt::platform {

// What PrepareOutput found at the name, from which the kind is decided.
struct FoundOutput {
    bool given = false;    // a descriptor the run was given
    bool exists = false;   // something is there
    bool regular = false;  // and it is a regular file
};
ErrorCode FindOutput(const char* name, OutputFile& output, FoundOutput& found);

ErrorCode RenameIntoPlace(OutputFile& output);  // NewFile, Replacement
void RemoveTemporary(OutputFile& output);       // NewFile, Replacement
// Closes a Stream or an Inherited file, kept (commit) or undone.
ErrorCode CloseDirect(OutputFile& output, bool keep);

// Appends bytes to the held image of an Inherited file (POSIX's alone;
// held_image_posix.h). What it took, and the error (ENOMEM, ENOSPC, ...).
WriteResult HoldBytes(const char* data, std::size_t size);

}  // namespace varnolt::platform
