// Well-formed UTF-8 (RFC 3629), for outside text (device IDs, names CUPS returns) that
// must reach a log line or a CUPS attribute as valid text.
//
//   bytes        code points
//   00-7F        U+0000-U+007F
//   C2-DF + 1    U+0080-U+07FF        (C0, C1 would be overlong forms)
//   E0-EF + 2    U+0800-U+FFFF        without overlong forms and the surrogates D800-DFFF
//   F0-F4 + 3    U+10000-U+10FFFF     without overlong forms and anything past U+10FFFF
// where "+ n" is n continuation bytes 80-BF.
#pragma once

#include <cstddef>
#include <string_view>

namespace Kelpwood {

// The length (1 to 4) of the well-formed sequence that begins text, or 0 when its first
// byte begins none: a continuation byte, an overlong form, a surrogate, a code point past
// U+10FFFF, or a sequence cut short by the end of text. Only looks at the first four bytes.
// REQUIRES: !text.empty().
size_t UTF8SequenceLength(std::string_view text);

// True when the well-formed sequence of `length` bytes (UTF8SequenceLength) that begins
// text encodes a control character: C0 (U+0000-U+001F), DEL (U+007F) or C1
// (U+0080-U+009F, which a terminal may act on: U+0085 breaks a line, U+009B starts an
// escape).
bool IsControlSequence(std::string_view text, size_t length);

}  // namespace Kelpwood
