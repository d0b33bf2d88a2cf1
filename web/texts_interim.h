// Stand-in for the core's texts until the page is built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "msa_format.h"
#include "track_conversion.h"

namespace varnolt {

std::string SummaryLine(const MsaHeader& header);
std::string HeaderRefusal(HeaderError error, std::size_t headerBytes);
std::string GeometryRefusal(GeometryError error, const MsaHeader& header);
std::string RecordFailureReason(const RecordProgress& progress, std::uint64_t recordCount);
std::string ShortTrackWarning(const RecordLoop& loop, const FinishedRecord& track);

}  // namespace varnolt
