// Writes framed ZOLC commands to the ZOLC filter's output, and turns the job's fine and
// tone adjustment options into AX and AY commands.
//
// Framings (prefix, command text, suffix, then LF when the newline flag is set):
//   Readable    7B  C  7C 7D  0A     "{C|}\n"   the writer's initial framing
//   Unreadable  1B  C  0A 00         ESC C LF NUL, no line feed of its own
//
// Fine adjustments, one AX command for all three when any of them is given (absent or
// "None" prints zero), in 0.1 mm; a "Custom." value is in mm and is scaled by 10:
//   FeedAdjustment "+bbb,"  -500..500   CutStripAdjustment "+ddd,"  -500..500
//   BackFeedAdjustment "+ff"  -99..99                 {AX;+020,+000,+00|}
// Tone adjustments, one AY command each when given (not "None"), in steps:
//   ToneAdjustmentThermalTransfer "AY;+aa,0"  ToneAdjustmentDirectThermal "AY;+aa,1"
//   -10..10                                           {AY;-03,1|}
// The ranges are the defaults; a PPD's custom limits of the option replace them. A value
// is clamped to its range and then to what its field holds (999 or 99, with the sign).
// Exactly "-0" is written as a minus sign and zeros.
//
// Every value of a command is worked out before the command's first byte is written (for
// the adjustments: all of them, by PrepareFineAdjustments), so a value that cannot be
// read (a Custom text without a number throws FilterException "Invalid value for
// FeedAdjustment: Custom.abc") never leaves half a command for the printer. A failed output raises IOException "Unable to write to output".
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/exception.h"
#include "common/zolc_commands.h"

namespace Kelpwood {

class OptionStore;

// One row of the fine-adjustment tables.
struct FineAdjustment {
    std::string option;
    std::string commandTemplate;
    int32_t defaultMinimum;
    int32_t defaultMaximum;
};

// A template with the arguments of its placeholders.
struct FilledTemplate {
    std::string commandTemplate;
    ZOLCCommands::ArgumentList arguments;
};

// The adjustment commands of a job: the fields of the one AX command (none: no AX
// command) and the AY commands, in the order they are written.
struct FineAdjustmentCommands {
    std::vector<FilledTemplate> axFields;
    std::vector<FilledTemplate> ayCommands;
};

class ZOLCCommandWriter {
public:
    // The output is not owned and must outlive the writer.
    explicit ZOLCCommandWriter(std::ostream& output) : output_(&output) {}

    void SetFraming(const std::string& prefix, const std::string& suffix, bool newline);

    // Writes the prefix, then text.
    void BeginCommand(const std::string& text);
    // Writes the suffix, then a LF when the newline flag is set.
    void EndCommand();

    // One framed command: prefix, the filled template (ZOLCCommands::FormatCommand),
    // suffix. A CommandException from the formatter passes, with the prefix written.
    template <typename... Values>
    void WriteCommand(const std::string& commandTemplate, Values&&... values)
    {
        BeginCommand(std::string());
        WriteFragment(commandTemplate, std::forward<Values>(values)...);
        EndCommand();
    }

    // The filled template alone, inside a command opened with BeginCommand.
    template <typename... Values>
    void WriteFragment(const std::string& commandTemplate, Values&&... values)
    {
        ZOLCCommands::FormatCommand(*output_, commandTemplate, std::forward<Values>(values)...);
        CheckOutput();
    }

    // Text without framing.
    void WriteRaw(const std::string& text);

    // The AX command and the AY commands for the options (see above): the same as
    // WriteFineAdjustments(PrepareFineAdjustments(options)).
    void WriteFineAdjustments(const OptionStore& options);
    // Every value of those commands, read and clamped; writes nothing (logs the debug
    // line of each adjustment without a model-specific range).
    static FineAdjustmentCommands PrepareFineAdjustments(const OptionStore& options);
    void WriteFineAdjustments(const FineAdjustmentCommands& commands);

    const std::string& Prefix() const { return prefix_; }
    const std::string& Suffix() const { return suffix_; }
    bool Newline() const { return newline_; }
    std::ostream& Output() const { return *output_; }

private:
    void Write(const std::string& bytes);
    void CheckOutput() const;

    std::ostream* output_;
    std::string prefix_ = "{";
    std::string suffix_ = "|}";
    bool newline_ = true;
};

}  // namespace Kelpwood
