// The part of output_file.h that is the same on every system: the kind of
// an output, decided here alone, and what commit and discard do with it.
#include "platform/output_file.h"

#include "platform/io.h"
#include "platform/output_steps.h"

namespace varnolt::platform {

namespace {

// Sorts an output by what was found at its name, and lets that kind choose how it ends. New files
// and replacements go through a temporary file that is renamed or removed; streams and inherited
// files are closed directly, with a flag telling commit from discard. Regularity is tested before
// `given`, so a pipe on a given descriptor is a Stream, not Inherited.
OutputKind KindOf(const FoundOutput& found) {
    if (!found.exists) {
        return OutputKind::NewFile;
    }
    if (!found.regular) {
        return OutputKind::Stream;
    }
    return found.given ? OutputKind::Inherited : OutputKind::Replacement;
}

}  // namespace

WriteResult WriteToSink(const OutputSink& sink, const std::span<const std::uint8_t> bytes) {
    if (sink.held) {
        return HoldBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return WriteAll(sink.handle, bytes);
}

ErrorCode PrepareOutput(const char* const name, OutputFile& output) {
    ResetOutput(output);
    FoundOutput found;
    const ErrorCode error = FindOutput(name, output, found);
    // Set even when FindOutput failed, so that a later DiscardOutput goes by what was found.
    output.kind = KindOf(found);
    return error;
}

ErrorCode CommitOutput(OutputFile& output) {
    switch (output.kind) {
    case OutputKind::NewFile:
    case OutputKind::Replacement:
        return RenameIntoPlace(output);
    case OutputKind::Stream:
    case OutputKind::Inherited:
        return CloseDirect(output, true);
    }
    return 0;
}

void DiscardOutput(OutputFile& output) {
    switch (output.kind) {
    case OutputKind::NewFile:
    case OutputKind::Replacement:
        RemoveTemporary(output);
        return;
    case OutputKind::Stream:
    case OutputKind::Inherited:
        CloseDirect(output, false);
        return;
    }
}

void ResetOutput(OutputFile& output) {
    // Must come before the fields are cleared: the discard chooses its path by `kind`, and an open
    // Stream already reset to NewFile would go to RemoveTemporary. The handles and `temp` are not
    // assigned below, so their state is whatever the discard leaves.
    DiscardOutput(output);
    output.kind = OutputKind::NewFile;
    output.isStandardOutput = false;
    output.held = false;
    output.id = FileId{};
    output.head = {};
    output.headSize = 0;
    output.headError = 0;
    output.nameRefused = false;
    output.taken = false;
    output.undoError = 0;
    output.target.clear();
    output.base.clear();
    output.directory.clear();
    output.attributes = 0;
    output.owner = -1;
    output.group = -1;
}

}  // namespace varnolt::platform
