// Go-style text helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Quote returns `s` in double quotes with Go's escaping: \a \b \f \n \r \t \v
// \\ \", other non-printable characters as \x.., \u.... or \U........, printable
// Unicode kept, and bytes that are not valid UTF-8 as \x...
std::string Quote(std::string_view s);

// Hex formats a number as "0x3c" (lower case, at least two digits).
std::string Hex(uint64_t v);

// The value of a hexadecimal digit (either case), or -1 for any other character.
int HexDigit(char c);

// IsPrint reports whether a code point is printable in the sense of Quote.
bool IsPrint(char32_t r);

// DecodeRune decodes one UTF-8 sequence at the start of `s`. It returns the code
// point and the number of bytes taken; an invalid sequence gives U+FFFD with a
// length of 1 (0 for an empty string).
std::pair<char32_t, size_t> DecodeRune(std::string_view s);

// AppendRune appends the UTF-8 encoding of `r`.
void AppendRune(std::string& out, char32_t r);

std::string ToLower(std::string_view s);

}  // namespace base
