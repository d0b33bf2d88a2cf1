// The fuzz target's reference reading of an image and its way to fail.
#include "reference.h"

#include <unistd.h>

#include <cstdlib>

namespace varnolt::fuzz {

// Aborting makes a broken check a crash the fuzzer notices. The line goes straight to the
// descriptor because abort need not flush buffered streams.
void Require(const bool holds, const std::string_view what) {
    if (holds) {
        return;
    }
    const std::string line = "convert_target: check failed: " + std::string(what) + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Nothing more can be said; the abort below still ends the run.
    }
    std::abort();
}

// The reference reading: plain, one byte at a time, sharing no code with the
// converter.
void ReadImage(const std::uint8_t* data, const std::size_t size, Expected& expected) {
    // The image, letters and sizes are only appended to below, so results of an earlier reading
    // must go first.
    expected = Expected{};
    if (size < 2 || Word(data) != 0x0E0F) {
        expected.verdict = Verdict::NotMsa;
        return;
    }
    if (size < HeaderBytes) {
        expected.verdict = Verdict::HeaderCutShort;
        return;
    }
    const unsigned sectors = Word(data + 2);
    const unsigned sidesField = Word(data + 4);
    const unsigned first = Word(data + 6);
    const unsigned last = Word(data + 8);
    // The order decides which error is told when several fields are wrong: 51 sectors with
    // reversed tracks is too many sectors.
    expected.geometry = sectors > 50     ? VARNOLT_E_TOO_MANY_SECTORS
                        : sectors == 0   ? VARNOLT_E_NO_SECTORS
                        : sidesField > 1 ? VARNOLT_E_BAD_SIDES
                        : first > last   ? VARNOLT_E_TRACKS_REVERSED
                                         : VARNOLT_OK;
    if (expected.geometry != VARNOLT_OK) {
        expected.verdict = Verdict::BadGeometry;
        return;
    }
    const std::size_t raw = std::size_t{sectors} * 512;
    expected.rawLength = raw;
    // first <= last holds here, so the subtraction cannot wrap. Tracks 0 to 65535 on two sides
    // give the most, 131,072 records.
    expected.records = (std::uint64_t{last} - first + 1) * (sidesField + 1);
    // Set ahead for every failure in the loop; only getting past the last record replaces it.
    expected.verdict = Verdict::BadRecord;
    std::size_t at = HeaderBytes;
    // Needs expected.record set already. Ends are counted from behind the header. Unless the
    // record is cut short, pipeLimit allows two more bytes for each record still to come, up to
    // the image's end: record 2 of 4 ending at 100 gives 104 less the header.
    const auto fail = [&](const varnolt_error error, const std::size_t end) {
        expected.error = error;
        expected.streamEnd = end - HeaderBytes;
        const std::uint64_t after = expected.records - expected.record;
        expected.pipeLimit =
            error == VARNOLT_E_RECORD_CUT_SHORT
                ? expected.streamEnd
                : static_cast<std::size_t>(std::min<std::uint64_t>(size, end + 2 * after)) - HeaderBytes;
    };
    for (std::uint64_t record = 1; record <= expected.records; ++record) {
        expected.record = record;
        expected.length = 0;
        // Stays at the start of this record, so after a failure it counts only the whole records
        // before it.
        expected.consumed = at - HeaderBytes;
        const std::size_t imageBefore = expected.image.size();
        // Each accepted record ends within the image, so at never passes size and the subtraction
        // cannot wrap.
        if (size - at < 2) {
            return fail(VARNOLT_E_RECORD_CUT_SHORT, size);
        }
        const std::size_t length = Word(data + at);
        expected.length = length;
        // Tested before the bytes are looked for: a length of 25601 is too long even when the
        // image ends right behind it.
        if (length > LargestTrack) {
            return fail(VARNOLT_E_RECORD_TOO_LONG, at + 2);
        }
        if (size - at - 2 < length) {
            return fail(VARNOLT_E_RECORD_CUT_SHORT, size);
        }
        const std::uint8_t* const bytes = data + at + 2;
        const std::size_t end = at + 2 + length;
        // Only the length tells a raw record, whose marker bytes are then plain data: 512 bytes of
        // 0xE5 in a one-sector image are copied as they are.
        if (length == raw) {
            expected.image.insert(expected.image.end(), bytes, bytes + length);
            expected.letters += 'u';
            expected.sizes.push_back(length);
            at = end;
            continue;
        }
        std::size_t produced = 0;
        for (std::size_t i = 0; i < length;) {
            if (bytes[i] != Marker) {
                if (produced == LargestTrack) {
                    expected.offset = i;
                    // Drops the part of this track already expanded, so the image holds exactly
                    // the tracks listed in sizes.
                    expected.image.resize(imageBefore);
                    return fail(VARNOLT_E_TRACK_OVERFLOW, end);
                }
                expected.image.push_back(bytes[i]);
                ++produced;
                ++i;
                continue;
            }
            // A run takes four bytes: marker, value and a two-byte count. In 01 E5 00 12 the
            // marker at 1 has only three left.
            if (length - i < 4) {
                expected.offset = i;
                expected.image.resize(imageBefore);
                return fail(VARNOLT_E_RUN_CUT_SHORT, end);
            }
            const std::size_t count = Word(bytes + i + 2);
            // Compared with the room left, so a count of 0 passes even when the track is full.
            // After E5 00 64 00, which gives 25,600 bytes, the run E5 00 00 01 fails at offset 4.
            if (count > LargestTrack - produced) {
                expected.offset = i;
                expected.image.resize(imageBefore);
                return fail(VARNOLT_E_TRACK_OVERFLOW, end);
            }
            expected.image.insert(expected.image.end(), count, bytes[i + 1]);
            produced += count;
            i += 4;
        }
        // Any difference counts, longer tracks too: 10,000 bytes for a track of 4608 is accepted
        // and counted here.
        if (produced != raw) {
            ++expected.shortTracks;
        }
        expected.letters += 'c';
        expected.sizes.push_back(produced);
        at = end;
    }
    expected.verdict = Verdict::Converted;
    expected.error = VARNOLT_OK;
    expected.record = 0;
    expected.length = 0;
    // Bytes behind the last record are not counted and do not change the verdict.
    expected.consumed = at - HeaderBytes;
    expected.streamEnd = expected.consumed;
    expected.pipeLimit = expected.streamEnd;
}

// The draws depend on the input alone, so a failing input fails the same way when run again. The
// multiplication is meant to wrap at 64 bits.
Draw DrawFrom(const std::uint8_t* data, const std::size_t size) {
    std::uint64_t hash = 0xCBF29CE484222325;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 0x100000001B3;
    }
    return {hash};
}

}  // namespace varnolt::fuzz
