/*
 * Walks argv from word 1 and hands each option letter to the caller's callback; Value marks that
 * the next word was used, so Parse passes over it.
 */
#include "usb/option_parser.h"

#include <stdexcept>

namespace Kelpwood {

void OptionParser::Parse(const std::function<bool(char)>& callback)
{
    for (;;) {
        // index starts at 0, so the first pass reads argv[1] and never the program name.
        ++index;
        if (index >= argc)
            return;
        const char* word = argv[index];
        if (word[0] != '-')
            return;
        if (word[1] == '-') {
            ++index;
            return;
        }
        if (!callback(word[1]))
            throw std::runtime_error(std::string("Unknown argument: ") + word);
        if (valueTaken) {
            ++index;
            valueTaken = false;
        }
    }
}

std::string OptionParser::Value()
{
    if (index + 1 >= argc)
        throw std::runtime_error(std::string("Missing argument to ") + argv[index]);
    valueTaken = true;
    return argv[index + 1];
}

}  // namespace Kelpwood
