// The part of streams.h that is the same on every system.
#include "platform/streams.h"

namespace varnolt::platform {

StandardStreams standardStreams;

bool StandardOutputMissing() {
    return standardStreams.outputMissing;
}

bool StandardOutputIsCharacterDevice() {
    return standardStreams.outputIsCharacterDevice;
}

bool StandardErrorIsCharacterDevice() {
    return standardStreams.errorIsCharacterDevice;
}

bool StandardStreamsShareFile() {
    return standardStreams.shareFile;
}

}  // namespace varnolt::platform
