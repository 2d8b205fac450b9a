/*
 * Gives each test a folder of its own, made by mkdtemp under the system temporary folder and
 * removed recursively when the TempDir is destroyed. Files are written and read in binary mode, so
 * test bytes such as NUL, CR and 0xFF pass through unchanged.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ZavTest {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zavtest.XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, which is why it gets the string's own
    // mutable buffer and pattern then holds the real folder name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& name, const std::string& bytes) const
{
    std::filesystem::path p = path_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is checked after the write, so a file that could not be opened throws here too.
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
    return p;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace ZavTest
