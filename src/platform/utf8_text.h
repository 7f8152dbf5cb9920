// UTF-8 repair for text that comes from disk (file names, file contents) and must go into
// a JSON result, which cannot carry bytes that are not UTF-8. Any thread.
#pragma once

#include <string>
#include <string_view>

// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool NROIsValidUTF8(std::string_view bytes);
// The bytes with every byte that does not belong to a valid UTF-8 sequence replaced by
// U+FFFD; valid text comes back unchanged.
std::string NROMakeValidUTF8(std::string_view bytes);
// One character per byte, of the byte's code (U+0000 to U+00FF), as UTF-8.
std::string NROBytesAsLatin1Text(std::string_view bytes);
