// For fuzz targets that run the LZW decoder: its warning about data after the end code
// ("Warning, not all data read" on standard error) would flood the fuzzer's output. A
// QuietWarnings object sends standard error into a string while it lives; call Clear() per
// input so the string does not grow.
#pragma once

#include <iostream>
#include <sstream>

namespace ZavFuzz {

class QuietWarnings {
public:
    QuietWarnings() : original_(std::cerr.rdbuf(sink_.rdbuf())) {}
    ~QuietWarnings() { std::cerr.rdbuf(original_); }
    QuietWarnings(const QuietWarnings&) = delete;
    QuietWarnings& operator=(const QuietWarnings&) = delete;

    void Clear() { sink_.str(""); }

private:
    std::ostringstream sink_;
    std::streambuf* original_;
};

}  // namespace ZavFuzz
