// WTF-8, the form of names on Windows: UTF-8 that also carries unpaired
// surrogates, each as the three bytes UTF-8 gives a code point of its value,
// so that every UTF-16 text goes to WTF-8 and back unchanged. System-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varnolt::platform {

// The code point of the sequence at text[at], which `at` then passes; a
// byte that starts no sequence is U+FFFD on its own.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& at);

// Puts a code point as UTF-16 at `out`, which has room for two units;
// returns the units written.
std::size_t PutUtf16(std::uint32_t code, char16_t* out);

std::u16string Utf16FromWtf8(std::string_view text);
std::string Wtf8FromUtf16(std::u16string_view text);

// Makes each unpaired surrogate of `text` (ED A0..BF xx) U+FFFD (EF BF BD),
// for text that leaves as UTF-8.
void ReplaceSurrogates(std::span<char> text);

}  // namespace varnolt::platform
