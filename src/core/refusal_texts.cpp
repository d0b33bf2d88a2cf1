// The texts of the C interface, written into the caller's memory: no
// allocation, no formatting call of the C library.
#include <stddef.h>
#include <stdint.h>

#include "msa_format.h"

namespace {

// Appends to a text cut short at its room, counting the whole length.
struct TextWriter {
    // Borrowed from the caller and touched only while room is not 0, so a room of 0 merely
    // measures the text.
    char* text;
    size_t room;
    // Characters asked for so far, stored or not, so it may pass room.
    size_t length = 0;

    // The last byte of the room is kept for the NUL: with a room of 5, characters 0 to 3 are
    // stored and later ones only counted. Testing room against 0 first keeps room - 1 from
    // wrapping round to the largest size_t.
    void Put(const char c) {
        if (room != 0 && length < room - 1) {
            text[length] = c;
        }
        ++length;
    }
    TextWriter& operator<<(const char* words) {
        for (; *words != '\0'; ++words) {
            Put(*words);
        }
        return *this;
    }
    TextWriter& operator<<(uint64_t number) {
        // The largest 64-bit number, 18446744073709551615, has 20 digits.
        char digits[20];  // NOLINT(modernize-avoid-c-arrays): the core includes no C++ library header
        size_t count = 0;
        // The body runs before the test, so 0 still gives one digit. Digits come out lowest first:
        // 737280 is held as 0, 8, 2, 7, 3, 7 and the second loop puts it out from the back.
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (count > 0) {
            Put(digits[--count]);
        }
        return *this;
    }
    // Ends the text with its NUL, in the room or at its last byte.
    [[nodiscard]] size_t Finish() const {
        if (room != 0) {
            text[varnolt::Min(length, room - 1)] = '\0';
        }
        // The NUL is not counted. A result of room or more tells the caller that the text was cut,
        // and that length + 1 bytes would hold it.
        return length;
    }
};

// The texts name the format's limits in words.
static_assert(VARNOLT_HEADER_BYTES == 10 && VARNOLT_MAX_SECTORS == 50 && VARNOLT_MAX_TRACK_BYTES == 25600,
              "the texts' figures");

// Ends without a space, so texts that go on from it begin with their own.
void RecordText(TextWriter& out, const varnolt_record_fault& fault) {
    out << "track record " << fault.record << " of " << fault.record_count;
}

}  // namespace

extern "C" {

// NOLINTNEXTLINE(readability-non-const-parameter): written through the TextWriter
size_t varnolt_refusal_text(const varnolt_refusal* const refusal, char* const text, const size_t room) {
    TextWriter out{text, room};
    const varnolt_refusal::varnolt_refusal_about& about = refusal->about;
    // Both prefix tests depend on the order of the error codes. Too many sectors must stay outside
    // this range, since its sentence stands without the prefix.
    if (refusal->error >= VARNOLT_E_NO_SECTORS && refusal->error <= VARNOLT_E_TRACKS_REVERSED) {
        out << "bad header: ";
    }
    // A room too small for the track stays out of this test because its case names the record
    // after its own words; inside, the record would be named twice.
    if ((refusal->error >= VARNOLT_E_RECORD_CUT_SHORT && refusal->error <= VARNOLT_E_TRACK_OVERFLOW) ||
        refusal->error == VARNOLT_E_NOT_AS_INDEXED) {
        RecordText(out, about.record);
    }
    // Each case reads only the part of `about` that goes with its error. A code that no case names
    // adds nothing, and Finish still ends the text.
    switch (refusal->error) {
    case VARNOLT_OK:
        break;
    case VARNOLT_E_NOT_MSA:
        out << "not an MSA file.";
        break;
    case VARNOLT_E_HEADER_CUT_SHORT:
        out << "header is cut short (" << about.header_bytes << " of 10 bytes)";
        break;
    case VARNOLT_E_TOO_MANY_SECTORS:
        out << "Sorry, can't handle more than 50 sectors per track.";
        break;
    case VARNOLT_E_NO_SECTORS:
        out << "0 sectors per track";
        break;
    case VARNOLT_E_BAD_SIDES:
        out << "sides field is " << about.header.sides_field << ", not 0 or 1";
        break;
    case VARNOLT_E_TRACKS_REVERSED:
        out << "first track " << about.header.first_track << " is above last track "
            << about.header.last_track;
        break;
    case VARNOLT_E_RECORD_CUT_SHORT:
        out << " is cut short";
        break;
    case VARNOLT_E_RECORD_TOO_LONG:
        out << " is " << about.record.length << " bytes long, more than 25600";
        break;
    case VARNOLT_E_RUN_CUT_SHORT:
        // The offset counts from the record's data, after its length word, not from the start of
        // the image. In a record of 602 bytes whose last run item starts at 600, a second piece of
        // 90 bytes with 88 taken gives 602 - 90 + 88 = 600.
        out << " ends inside a run at byte " << about.record.offset;
        break;
    case VARNOLT_E_TRACK_OVERFLOW:
        out << " expands to more than 25600 bytes";
        break;
    case VARNOLT_E_READ_FAILED:
        out << "cannot be read";
        break;
    case VARNOLT_E_INDEX_TOO_SMALL:
        out << "has " << about.index.record_count << " track records, more than the index's room for "
            << about.index.room;
        break;
    case VARNOLT_E_NO_SUCH_TRACK:
        out << "has no track " << about.track.track << " side " << about.track.side;
        break;
    case VARNOLT_E_TRACK_ROOM_TOO_SMALL:
        out << "the room given is too small for ";
        RecordText(out, about.record);
        break;
    case VARNOLT_E_NOT_AS_INDEXED:
        out << " is not where the index has it";
        break;
    }
    return out.Finish();
}

// NOLINTNEXTLINE(readability-non-const-parameter): written through the TextWriter
size_t varnolt_summary_text(const varnolt_header* const header, char* const text, const size_t room) {
    TextWriter out{text, room};
    out << varnolt_track_count(header) << " tracks, " << varnolt_side_count(header) << " sides, "
        << header->sectors_per_track << " sectors per track: " << varnolt_image_bytes(header) << " bytes.";
    return out.Finish();
}

// NOLINTNEXTLINE(readability-non-const-parameter): written through the TextWriter
size_t varnolt_short_track_text(const varnolt_track* const track, char* const text, const size_t room) {
    TextWriter out{text, room};
    out << "warning: ";
    // RecordText reads only the record's number and the count, so length and offset are left 0.
    RecordText(out, {track->record, track->record_count, 0, 0});
    out << " expands to " << track->size << " bytes, not " << track->full_size;
    return out.Finish();
}

}  // extern "C"
