/*
 * Turns printer model texts into three forms: a lowercase key with spaces, brackets and
 * unprintable bytes stripped, printer-info text with only well-formed UTF-8 kept, and CUPS queue
 * names. The byte tests are written by hand, so no locale changes the results. ChooseQueueName
 * cleans the model with SanitiseQueueName, then tries numbered suffixes until the case-blind
 * TakenNames set has no match.
 */
#include "usb/queue_names.h"

#include <algorithm>
#include <string_view>

#include "common/utf8.h"

namespace Kelpwood {

namespace {

bool IsPrintable(unsigned char byte)
{
    // Bytes 0x80 and up fail this test, so both callers drop or replace every non-ASCII byte.
    return byte >= 0x20 && byte < 0x7F;
}

bool IsSpace(unsigned char byte)
{
    // '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return.
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

unsigned char ToLower(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

std::string NormaliseModelName(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsSpace(byte) || !IsPrintable(byte) || byte == '(' || byte == ')')
            continue;
        result.push_back(static_cast<char>(ToLower(byte)));
    }
    return result;
}

std::string PrintableText(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = std::string_view(text).substr(i);
        const size_t length = UTF8SequenceLength(rest);
        // No well-formed sequence starts here, so one byte is skipped and decoding starts again at
        // the next.
        if (length == 0) {
            ++i;
            continue;
        }
        if (IsControlSequence(rest, length))
            result += ' ';
        else
            result.append(rest.substr(0, length));
        i += length;
    }
    return result;
}

std::string SanitiseQueueName(const std::string& text)
{
    // A cut inside a multibyte character leaves no broken sequence, because the loop turns every
    // byte of 0x80 and up into '_'.
    std::string result = text.substr(0, MaxQueueNameBase);
    for (char& c : result) {
        const auto byte = static_cast<unsigned char>(c);
        if (!IsPrintable(byte) || IsSpace(byte) || std::string_view("#/\\?'\"_").find(c) != std::string_view::npos)
            c = '_';
    }
    return result;
}

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return ToLower(static_cast<unsigned char>(x)) < ToLower(static_cast<unsigned char>(y));
    });
}

std::optional<std::string> ChooseQueueName(const std::string& model, const TakenNames& taken)
{
    const std::string base = SanitiseQueueName(model);
    if (taken.count(base) == 0)
        return base;
    // With taken {"X", "x_2"}, "X" and "X_2" both match case-blind, so "X_3" is chosen.
    for (int k = 2; k <= 99; ++k) {
        const std::string name = base + "_" + std::to_string(k);
        if (taken.count(name) == 0)
            return name;
    }
    return std::nullopt;
}

}  // namespace Kelpwood
