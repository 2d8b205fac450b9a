// A scanner of single-letter command-line options, in the manner of getopt:
//
//   OptionParser options(argc, argv);
//   options.Parse([&](char letter) {
//       if (letter == 'o') { output = options.Value(); return true; }
//       return letter == 'v';
//   });
//   // argv[options.Index()] is the first operand
//
// Each word that begins with '-' is one option: only its second character is looked at
// ("-ab" is the option a; a lone "-" passes NUL). Scanning stops at the first word that
// does not begin with '-' (an empty word included) and after a word that begins with "--",
// which is passed over. Failures are std::runtime_error: "Unknown argument: " + word for
// a letter the callback refuses, "Missing argument to " + word for Value with no word left.
#pragma once

#include <functional>
#include <string>

namespace Kelpwood {

class OptionParser {
public:
    // REQUIRES: argv holds argc words that outlive the parser.
    OptionParser(int argc, const char* const* argv) : argc(argc), argv(argv) {}

    // Calls the callback with each option letter; it returns true when it knows the letter.
    void Parse(const std::function<bool(char)>& callback);

    // The word after the current option, which the scan then passes over.
    std::string Value();

    // The current word; after Parse, the first word not scanned (argc when none is left).
    int Index() const { return index; }

private:
    bool valueTaken = false;
    int index = 0;
    int argc;
    const char* const* argv;
};

}  // namespace Kelpwood
