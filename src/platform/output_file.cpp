// The part of output_file.h that is the same on every system: the kind of
// an output, decided here alone, and what commit and discard do with it.
#include "platform/output_file.h"

namespace varnolt::platform {

namespace {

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

ErrorCode PrepareOutput(const char* const name, OutputFile& output) {
    ResetOutput(output);
    FoundOutput found;
    const ErrorCode error = FindOutput(name, output, found);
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
    DiscardOutput(output);
    output.kind = OutputKind::NewFile;
    output.isStandardOutput = false;
    output.id = FileId{};
    output.head = {};
    output.headSize = 0;
    output.headError = 0;
    output.nameRefused = false;
    output.taken = false;
    output.undoError = 0;
    output.target.clear();
    output.directory.clear();
    output.attributes = 0;
    output.owner = -1;
    output.group = -1;
}

}  // namespace varnolt::platform
