/*
 * Finds the length of the well-formed sequence at the start of a text from its lead byte, then
 * checks the second byte against a range set by that lead byte and checks the remaining
 * continuation bytes. IsControlSequence uses that length to pick out C0, DEL and C1 controls.
 */
#include "common/utf8.h"

namespace Kelpwood {

size_t UTF8SequenceLength(std::string_view text)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    size_t length;
    // The range the second byte must fall in; the first byte decides what is overlong,
    // a surrogate or too large.
    unsigned char low = 0x80, high = 0xBF;
    // Example: E0 narrows the second byte to A0-BF, so the overlong E0 80 80 gives 0. ED caps it
    // at 9F, which rejects the surrogates ED A0-ED BF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The size check comes first, so byte(1) is read only when the text holds all `length` bytes.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

bool IsControlSequence(std::string_view text, size_t length)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (length == 1)
        return lead < 0x20 || lead == 0x7F;
    // A C1 control is the two-byte sequence C2 80 to C2 9F; for example, U+0085 is C2 85.
    return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
}

}  // namespace Kelpwood
