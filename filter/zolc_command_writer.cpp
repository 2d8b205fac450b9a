/*
 * Turns the job's fine and tone adjustment options into filled ZOLC templates, and writes framed
 * commands to one output stream. The fixed option tables feed PrepareFineAdjustments, which reads
 * and clamps every value without writing. WriteFineAdjustments then emits those values using the
 * prefix, suffix and newline framing that all commands of the writer share. The stream is checked
 * after each write.
 */
#include "filter/zolc_command_writer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "common/logger.h"
#include "filter/option_store.h"
#include "filter/ppd_defaults.h"

namespace Kelpwood {

namespace {

// The table is built once on first use and returned by reference. Its row order is the order of
// the AX command's fields.
const std::array<FineAdjustment, 3>& AXAdjustments()
{
    static const std::array<FineAdjustment, 3> rows = {{
        {"FeedAdjustment", "+bbb,", -500, 500},
        {"CutStripAdjustment", "+ddd,", -500, 500},
        {"BackFeedAdjustment", "+ff", -99, 99},
    }};
    return rows;
}

const std::array<FineAdjustment, 2>& AYAdjustments()
{
    static const std::array<FineAdjustment, 2> rows = {{
        {"ToneAdjustmentThermalTransfer", "AY;+aa,0", -10, 10},
        {"ToneAdjustmentDirectThermal", "AY;+aa,1", -10, 10},
    }};
    return rows;
}

// The option's range: the PPD's custom limits when it has whole ones, else the row's.
std::pair<int32_t, int32_t> AdjustmentRange(const OptionStore& options, const FineAdjustment& row)
{
    std::pair<int32_t, int32_t> range;
    // When GetCustomRange yields no range, the row's defaults are used and a debug line is logged
    // for that option.
    if (!GetCustomRange(options, row.option, range)) {
        range = {row.defaultMinimum, row.defaultMaximum};
        Logger::Debug() << "Model-specific range for " << row.option << " could not be determined - using default ("
                        << range.first << ", " << range.second << ")" << std::endl;
    }
    return range;
}

// A PPD range can be wider than the command's field: a value that does not fit is sent
// as the largest the field holds (999 for three digits), not cut to its leading digits.
int32_t FitField(int32_t value, const std::string& commandTemplate)
{
    // Only the template's first placeholder sets the limit. Capping it at the int32_t maximum
    // keeps the negated bound from overflowing, so 1200 or -1200 against a three-digit field
    // become 999 or -999.
    const ZOLCCommands::PlaceholderSpan field = ZOLCCommands::FindPlaceholders(commandTemplate).front();
    const uint64_t largest = std::min<uint64_t>(
        ZOLCCommands::FieldMaximum(std::string_view(commandTemplate).substr(field.start, field.length)),
        std::numeric_limits<int32_t>::max());
    return std::clamp(value, -static_cast<int32_t>(largest), static_cast<int32_t>(largest));
}

}  // namespace

// The new framing applies only to commands begun after this call.
void ZOLCCommandWriter::SetFraming(const std::string& prefix, const std::string& suffix, bool newline)
{
    prefix_ = prefix;
    suffix_ = suffix;
    newline_ = newline;
}

void ZOLCCommandWriter::BeginCommand(const std::string& text)
{
    Write(prefix_);
    Write(text);
}

void ZOLCCommandWriter::EndCommand()
{
    Write(suffix_);
    if (newline_) {
        Write("\n");
    }
}

void ZOLCCommandWriter::WriteRaw(const std::string& text) { Write(text); }

void ZOLCCommandWriter::Write(const std::string& bytes)
{
    // Checking after every write makes the first failed write throw. Since the stream's fail state
    // stays set, each later write throws too.
    output_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    CheckOutput();
}

void ZOLCCommandWriter::CheckOutput() const
{
    if (output_->fail()) {
        throw IOException("Unable to write to output");
    }
}

FineAdjustmentCommands ZOLCCommandWriter::PrepareFineAdjustments(const OptionStore& options)
{
    FineAdjustmentCommands commands;
    // A missing option reads as "None". If any one of the three is given, all three fields are
    // written.
    const bool anyAX = std::any_of(AXAdjustments().begin(), AXAdjustments().end(), [&options](const auto& row) {
        return options.GetString(row.option, "None") != "None";
    });
    if (anyAX) {
        for (const FineAdjustment& row : AXAdjustments()) {
            const auto range = AdjustmentRange(options, row);
            // "-0" is tested before any numeric read, because an integer would lose the sign.
            if (options.GetString(row.option, "") == "-0") {
                commands.axFields.push_back({row.commandTemplate, {ZOLCCommands::MakeArgument(ZOLCCommands::NegativeZero{})}});
                continue;
            }
            const int32_t value = GetClampedCustomInt(options, row.option, range.first, range.second, 0);
            commands.axFields.push_back(
                {row.commandTemplate, {ZOLCCommands::MakeArgument(FitField(value, row.commandTemplate))}});
        }
    }

    for (const FineAdjustment& row : AYAdjustments()) {
        // Unlike the AX options, a missing AY option adds no command at all.
        if (!options.Has(row.option)) {
            continue;
        }
        const auto range = AdjustmentRange(options, row);
        const std::string text = options.GetString(row.option, "");
        if (text == "-0") {
            commands.ayCommands.push_back({row.commandTemplate, {ZOLCCommands::MakeArgument(ZOLCCommands::NegativeZero{})}});
        } else if (text != "None") {
            const int32_t value = GetClampedInt(options, row.option, range.first, range.second, 0);
            commands.ayCommands.push_back(
                {row.commandTemplate, {ZOLCCommands::MakeArgument(FitField(value, row.commandTemplate))}});
        }
    }
    return commands;
}

void ZOLCCommandWriter::WriteFineAdjustments(const FineAdjustmentCommands& commands)
{
    // All AX fields go between one BeginCommand and EndCommand, so they share one prefix and
    // suffix, as in {AX;+020,+000,+00|}.
    if (!commands.axFields.empty()) {
        BeginCommand("AX;");
        for (const FilledTemplate& field : commands.axFields) {
            WriteFragment(field.commandTemplate, field.arguments);
        }
        EndCommand();
    }
    // Each AY command is framed on its own, in table order.
    for (const FilledTemplate& command : commands.ayCommands) {
        WriteCommand(command.commandTemplate, command.arguments);
    }
}

void ZOLCCommandWriter::WriteFineAdjustments(const OptionStore& options)
{
    WriteFineAdjustments(PrepareFineAdjustments(options));
}

}  // namespace Kelpwood
