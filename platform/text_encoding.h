// The text encodings of the small text files a user may write or export
// (the repository list, the registry store) and of names on the file
// system.
//
// A file's form is judged from its bytes: a byte-order mark says UTF-8,
// UTF-16 LE or UTF-16 BE (the form Windows' registry editor exports);
// without one, bytes that are valid UTF-8 and hold a non-ASCII character
// are UTF-8, anything else is Windows-1252 (ASCII included). Decoding gives
// the text without its mark as UTF-8 (TextForm kUtf8*, kUtf16*) or as the
// bytes themselves (kCp1252); encoding writes a text back in a given form,
// its mark included, taking each line of the text as UTF-8 where it is
// valid UTF-8 and as Windows-1252 otherwise. A text asked for in
// Windows-1252 that holds a character the code page lacks (Cyrillic, say)
// is written as UTF-8 without a mark instead, so no character is lost.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class TextForm { kCp1252, kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be };

// Whether `bytes` are valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);
// Whether `bytes` hold a byte above 0x7F.
bool HasNonAscii(std::string_view bytes);

// Windows-1252 bytes to UTF-8.
std::string Cp1252ToUtf8(std::string_view bytes);
// `bytes` as UTF-8: kept when valid UTF-8, else read as Windows-1252.
std::string AsUtf8(std::string_view bytes);
// UTF-16LE bytes (no mark) to UTF-8; an unpaired surrogate becomes '?',
// an odd last byte is dropped.
std::string Utf16LeToUtf8(std::string_view bytes);
// UTF-8 to Windows-1252; characters the code page lacks become '?'.
std::string Utf8ToCp1252(std::string_view utf8);

// The form of a file's bytes, and its text (see above).
TextForm DetectTextForm(std::string_view bytes);
std::string DecodeText(std::string_view bytes, TextForm* form);
std::string EncodeText(std::string_view text, TextForm form);

}  // namespace platform
