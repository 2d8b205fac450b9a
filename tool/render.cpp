#include "tool/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <string_view>

#include "common/exception.h"
#include "tool/exceptions.h"

namespace Kelpwood::ZAVTool {

namespace {

constexpr uint32_t kDefaultDotsPerMillimetre = 8;

// Graphic data is read in pieces of at least this size, so a length announced by the file
// costs memory only as its bytes arrive. A label's graphic fits in one piece.
constexpr std::size_t kDataPiece = 1024 * 1024;

// The raw graphic type, MORVO records, and a type whose data is skipped but never drawn.
constexpr uint64_t kRawGraphic = 1;
constexpr uint64_t kMORVOGraphic = 3;
constexpr uint64_t kUndrawnGraphic = 10;

struct ResolutionEntry {
    std::string_view unit;
    uint64_t number;
    uint32_t dotsPerMillimetre;
};

constexpr std::array<ResolutionEntry, 12> kResolutions{{
    {"", 200, 8}, {"", 203, 8}, {"", 300, 12}, {"", 305, 12}, {"", 600, 24}, {"", 609, 24},
    {"dpi", 200, 8}, {"dpi", 203, 8}, {"dpi", 300, 12}, {"dpi", 305, 12}, {"dpi", 600, 24}, {"dpi", 609, 24},
}};
constexpr std::array<uint32_t, 3> kDotsPerMillimetre{8, 12, 24};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c)
{
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The number in the leading digits of a field (at most six characters, so it cannot
// overflow); trailing characters are ignored. A field that does not start with a digit
// holds no number.
uint64_t FieldNumber(std::string_view field, uint64_t base)
{
    uint64_t value = 0;
    std::size_t i = 0;
    for (int digit = 0; i < field.size() && (digit = HexValue(field[i])) >= 0 && uint64_t(digit) < base; ++i) {
        value = value * base + static_cast<uint64_t>(digit);
    }
    if (i == 0) {
        throw InvalidFormatException("Unexpected value");
    }
    return value;
}

// Tenths of a millimetre to dots, truncating.
uint64_t ToDots(uint64_t tenths, uint32_t dotsPerMillimetre) { return tenths * dotsPerMillimetre / 10; }

// A graphic position: tenths of a millimetre, or dots when the field ends in 'D' (the
// number then stands before the 'D').
uint32_t PositionInDots(std::string_view field, uint32_t dotsPerMillimetre)
{
    if (!field.empty() && field.back() == 'D') {
        return static_cast<uint32_t>(FieldNumber(field.substr(0, field.size() - 1), 10));
    }
    return static_cast<uint32_t>(ToDots(FieldNumber(field, 10), dotsPerMillimetre));
}

void SkipLine(std::istream& in) { in.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

// The next line, kept only up to one character past the longest label size command, so a
// long line (graphic data) costs no memory. False when not even one character is left.
constexpr std::size_t kLongestLabelSizeLine = 26;  // {D99999,9999,99999,9999|} CR

bool ReadCandidateLine(std::istream& in, std::string& line)
{
    line.clear();
    int c = in.get();
    if (c == std::char_traits<char>::eof()) {
        return false;
    }
    while (c != std::char_traits<char>::eof() && c != '\n') {
        line.push_back(static_cast<char>(c));
        if (line.size() > kLongestLabelSizeLine) {
            SkipLine(in);
            return true;
        }
        c = in.get();
    }
    return true;
}

// Matches a run of min to max decimal digits at `at`; returns its value.
std::optional<uint64_t> Digits(std::string_view line, std::size_t& at, std::size_t min, std::size_t max)
{
    std::size_t count = 0;
    uint64_t value = 0;
    while (at + count < line.size() && count < max && IsDigit(line[at + count])) {
        value = value * 10 + static_cast<uint64_t>(line[at + count] - '0');
        ++count;
    }
    if (count < min) {
        return std::nullopt;
    }
    at += count;
    return value;
}

bool Literal(std::string_view line, std::size_t& at, std::string_view text)
{
    if (line.substr(at, text.size()) != text) {
        return false;
    }
    at += text.size();
    return true;
}

struct LabelSize {
    uint64_t pitch;
    uint64_t width;
};

// The whole line against {D(\d{4,5}),(\d{4}),(\d{4,5})(,(\d{4}))?\|\}\r?
std::optional<LabelSize> MatchLabelSize(std::string_view line)
{
    std::size_t at = 0;
    if (!Literal(line, at, "{D")) {
        return std::nullopt;
    }
    const auto pitch = Digits(line, at, 4, 5);
    if (!pitch || !Literal(line, at, ",")) {
        return std::nullopt;
    }
    const auto width = Digits(line, at, 4, 4);
    if (!width || !Literal(line, at, ",") || !Digits(line, at, 4, 5)) {
        return std::nullopt;
    }
    if (Literal(line, at, ",") && !Digits(line, at, 4, 4)) {
        return std::nullopt;
    }
    if (!Literal(line, at, "|}")) {
        return std::nullopt;
    }
    Literal(line, at, "\r");
    if (at != line.size()) {
        return std::nullopt;
    }
    return LabelSize{*pitch, *width};
}

uint64_t BigEndian(const std::array<char, 4>& bytes, std::size_t count)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    }
    return value;
}

// Exactly `length` bytes, kept only when `keep`. Each piece is as large as what has already
// arrived (kDataPiece at first), so the buffer grows with the data in a few steps and is
// never more than one piece ahead of it.
std::vector<uint8_t> ReadData(std::istream& in, uint64_t length, bool keep)
{
    std::vector<uint8_t> data;
    for (uint64_t left = length; left > 0;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<uint64_t>(left, std::max<std::size_t>(kDataPiece, data.size())));
        if (keep) {
            const std::size_t at = data.size();
            data.resize(at + piece);
            in.read(reinterpret_cast<char*>(data.data() + at), static_cast<std::streamsize>(piece));
        } else {
            in.ignore(static_cast<std::streamsize>(piece));
        }
        if (static_cast<std::size_t>(in.gcount()) != piece) {
            throw IOException("Unable to read expected amount of data");
        }
        left -= piece;
    }
    return data;
}

// The bytes of a 1-bit picture of the given size, in 64 bits.
uint64_t PictureBytes(uint64_t width, uint64_t height) { return (width + 7) / 8 * height; }

struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool regular;

    bool SameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

std::optional<FileIdentity> Identify(int status, const struct stat& info)
{
    if (status != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino, S_ISREG(info.st_mode)};
}

std::optional<FileIdentity> IdentifyPath(const std::string& path)
{
    struct stat info {};
    return Identify(::stat(path.c_str(), &info), info);
}

std::optional<FileIdentity> IdentifyDescriptor(int descriptor)
{
    struct stat info {};
    return Identify(::fstat(descriptor, &info), info);
}

bool IsDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct RenderWords {
    std::string input;   // empty: standard input
    std::string output;  // empty: standard output
    uint32_t dotsPerMillimetre = kDefaultDotsPerMillimetre;
};

RenderWords ParseWords(const std::vector<std::string>& words)
{
    RenderWords parsed;
    bool resolutionGiven = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool last = i + 1 == words.size();
        if (word == "-o") {
            if (last) {
                throw InvalidArgumentException("Expected filename after '-o'");
            }
            if (!parsed.output.empty()) {
                throw InvalidArgumentException("There can be only one output filename");
            }
            parsed.output = words[++i];
        } else if (word == "-r") {
            if (last) {
                throw InvalidArgumentException("Expected resolution after '-r'");
            }
            if (resolutionGiven) {
                throw InvalidArgumentException("Multiple resolution arguments specified");
            }
            parsed.dotsPerMillimetre = ParseResolution(words[++i]);
            resolutionGiven = true;
        } else {
            if (!parsed.input.empty()) {
                throw InvalidArgumentException("Multiple input files specified");
            }
            parsed.input = word;
        }
    }
    return parsed;
}

// Writes the picture and makes sure every byte of it left: a full disk or a closed pipe
// must not pass for a rendered label.
void WritePicture(const Pixmill::Bitmap& canvas, std::ostream& out, const std::string& destination)
{
    canvas.Write(Pixmill::ImageFormat::TIFF, out);
    out.flush();
    if (!out) {
        throw IOException("Unable to write to " + destination);
    }
}

}  // namespace

uint32_t ParseResolution(const std::string& word)
{
    std::size_t at = 0;
    while (at < word.size() && std::isspace(static_cast<unsigned char>(word[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < word.size() && (word[at] == '+' || word[at] == '-')) {
        negative = word[at] == '-';
        ++at;
    }
    const std::size_t digits = at;
    uint64_t number = 0;
    while (at < word.size() && IsDigit(word[at]) && number <= UINT32_MAX) {
        number = number * 10 + static_cast<uint64_t>(word[at] - '0');
        ++at;
    }
    const std::string_view unit = std::string_view(word).substr(at);
    // A negative number wraps to a huge one, as an unsigned reading gives; none is valid.
    if (at > digits && !negative && number <= UINT32_MAX) {
        for (const ResolutionEntry& entry : kResolutions) {
            if (entry.unit == unit && entry.number == number) {
                return entry.dotsPerMillimetre;
            }
        }
        if (unit == "dpmm" && std::find(kDotsPerMillimetre.begin(), kDotsPerMillimetre.end(), number) !=
                                  kDotsPerMillimetre.end()) {
            return static_cast<uint32_t>(number);
        }
    }
    throw InvalidArgumentException(word, "Invalid resolution");
}

std::string ReadCommaField(std::istream& in)
{
    constexpr std::size_t kLongestField = 6;
    std::string field;
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            if (field.empty()) {
                throw IOException("Unexpected end of file");
            }
            return field;  // cut off by the end of the input: the next read fails
        }
        if (c == ',') {
            if (field.empty()) {
                throw InvalidFormatException("Unexpected value");
            }
            return field;
        }
        if (field.size() == kLongestField) {
            throw IOException("Unexpected end of file");
        }
        field.push_back(static_cast<char>(c));
    }
}

Pixmill::Size FindLabelSize(std::istream& in, uint32_t dotsPerMillimetre)
{
    std::string line;
    while (ReadCandidateLine(in, line)) {
        if (const auto size = MatchLabelSize(line)) {
            return Pixmill::Size(static_cast<uint32_t>(ToDots(size->width, dotsPerMillimetre)),
                                 static_cast<uint32_t>(ToDots(size->pitch, dotsPerMillimetre)));
        }
    }
    throw InvalidFormatException("End of file reached before label size command found");
}

Pixmill::Bitmap ReadGraphicCommand(std::istream& in, uint32_t dotsPerMillimetre, uint32_t canvasHeight)
{
    if (in.peek() == std::char_traits<char>::eof()) {
        throw IOException("Unexpected end of input");
    }
    const bool longForm = in.peek() == '0';
    if (longForm) {
        in.get();
    }
    const int separator = in.get();
    if (separator == std::char_traits<char>::eof()) {
        throw IOException("Unexpected end of input");
    }
    if (separator != ';') {
        throw InvalidFormatException("Syntax error");
    }

    const uint32_t x = PositionInDots(ReadCommaField(in), dotsPerMillimetre);
    const uint32_t y = PositionInDots(ReadCommaField(in), dotsPerMillimetre);
    const uint64_t width = FieldNumber(ReadCommaField(in), 10);
    const uint64_t height = FieldNumber(ReadCommaField(in), 10);
    std::string typeField = ReadCommaField(in);
    if (typeField.size() > 1 && typeField[0] == 'M') {
        typeField = ReadCommaField(in);
    }
    const uint64_t type = FieldNumber(typeField, 16);
    const std::string unsupported = "Graphics format unsupported (" + typeField + ")";

    std::array<char, 4> bytes{};
    uint64_t length = 0;
    if (longForm) {
        if (!in.read(bytes.data(), 4) || in.get() == std::char_traits<char>::eof()) {
            throw IOException("Unexpected end of file");
        }
        length = BigEndian(bytes, 4);
    }
    const uint64_t rowBytes = PictureBytes(width, height);
    if (length == 0) {
        if (type == kMORVOGraphic) {
            if (!in.read(bytes.data(), 2)) {
                throw IOException("Unable to read MORVO data size");
            }
            length = BigEndian(bytes, 2);
        } else if (type == kRawGraphic) {
            length = rowBytes;
        } else if (type != kUndrawnGraphic) {
            throw UnimplementedException(unsupported);
        }
    }
    // Checked before any data is read: the bitmap needs exactly its rows, and the decoder
    // never takes more than its limit.
    if (type == kRawGraphic) {
        if (length != rowBytes) {
            throw InvalidFormatException("Graphics data does not match format");
        }
        if (rowBytes > Pixmill::kMaxPictureBytes) {
            throw InvalidFormatException(Pixmill::PictureTooLarge("The graphic", "draw", rowBytes));
        }
    } else if (type == kMORVOGraphic && length > Pixmill::Bitmap::kMORVOMaxDataSize) {
        throw Pixmill::BitmapException("MORVO data invalid");
    }

    std::vector<uint8_t> data = ReadData(in, length, type == kRawGraphic || type == kMORVOGraphic);
    if (in.get() != '|') {
        throw InvalidFormatException("Graphics data does not match format");
    }
    SkipLine(in);

    // Both sizes have at most six digits, and a raw graphic's bytes were checked above.
    Pixmill::Bitmap graphic;
    if (type == kRawGraphic) {
        graphic = Pixmill::Bitmap(std::move(data), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    } else if (type == kMORVOGraphic) {
        // A few bytes of unchanged records stand for thousands of rows: only those that can
        // land on the canvas are built.
        const uint32_t visibleRows = y < canvasHeight ? canvasHeight - y : 0;
        graphic = Pixmill::Bitmap::DecodeMORVOTop(data, static_cast<uint32_t>(width), visibleRows);
    } else {
        throw UnimplementedException(unsupported);
    }
    graphic.SetOrigin(Pixmill::Point(x, y));
    return graphic;
}

Pixmill::Bitmap RenderCommands(std::istream& in, const Pixmill::Size& size, uint32_t dotsPerMillimetre)
{
    if (size.width == 0 || size.height == 0) {
        throw InvalidFormatException("The label size is zero");
    }
    const uint64_t canvasBytes = PictureBytes(size.width, size.height);
    if (canvasBytes > Pixmill::kMaxPictureBytes) {
        throw InvalidFormatException(Pixmill::PictureTooLarge("The label", "draw", canvasBytes));
    }
    Pixmill::Bitmap canvas(size);
    while (in) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            break;
        }
        if (c != '{') {
            SkipLine(in);
            continue;
        }
        std::array<char, 2> name{};
        if (!in.read(name.data(), 2)) {
            throw IOException("Unexpected end of file");
        }
        const std::string_view command(name.data(), 2);
        if (command == "SG") {
            canvas.Paste(ReadGraphicCommand(in, dotsPerMillimetre, size.height));
            continue;
        }
        SkipLine(in);
        if (command == "XS") {
            break;
        }
    }
    return canvas;
}

void Render(const std::vector<std::string>& words)
{
    const RenderWords parsed = ParseWords(words);

    std::ifstream inputFile;
    std::optional<FileIdentity> inputIdentity;
    if (parsed.input.empty()) {
        inputIdentity = IdentifyDescriptor(STDIN_FILENO);
    } else {
        // A folder opens, but reads nothing: it is no input.
        if (!IsDirectory(parsed.input)) {
            inputFile.open(parsed.input, std::ios::in | std::ios::binary);
        }
        if (!inputFile.is_open()) {
            throw IOException("Unable to read from input file");
        }
        inputIdentity = IdentifyPath(parsed.input);
    }
    std::istream& input = parsed.input.empty() ? std::cin : inputFile;

    std::ofstream outputFile;
    if (!parsed.output.empty()) {
        // Opening the output empties it: the input must not be that same file (under
        // another name, a link, or as standard input). A device read and written is left
        // alone: opening it destroys nothing.
        const std::optional<FileIdentity> outputIdentity = IdentifyPath(parsed.output);
        if (inputIdentity && outputIdentity && inputIdentity->regular && inputIdentity->SameFile(*outputIdentity)) {
            throw InvalidArgumentException("The output file is the input file");
        }
        outputFile.open(parsed.output, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!outputFile.is_open()) {
            throw IOException("Unable to read from output file");
        }
    }

    const Pixmill::Size size = FindLabelSize(input, parsed.dotsPerMillimetre);
    const Pixmill::Bitmap canvas = RenderCommands(input, size, parsed.dotsPerMillimetre);

    if (parsed.output.empty()) {
        WritePicture(canvas, std::cout, "standard output");
        return;
    }
    WritePicture(canvas, outputFile, "output file");
    outputFile.close();
    if (!outputFile) {
        throw IOException("Unable to write to output file");
    }
}

}  // namespace Kelpwood::ZAVTool
