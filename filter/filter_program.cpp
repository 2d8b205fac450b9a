#include "filter/filter_program.h"

#include <exception>
#include <fstream>
#include <string>

#include "common/exception.h"
#include "common/logger.h"
#include "common/version.h"
#include "filter/ppd_defaults.h"
#include "filter/ppd_file.h"
#include "filter/rxhk9m_filter.h"
#include "filter/zolc_filter.h"
#include "filter/zpl_filter.h"

namespace Kelpwood {
namespace {

const char* const kFailurePrefix = "An exception occurred during filter execution: ";

// Reads the PPD into the job's settings and options. A PPD error ends this step only:
// the job goes on with whatever was loaded before it.
void LoadPPD(const char* path, PPDFile& ppd, JobSettings& settings, OptionStore& options)
{
    try {
        ppd = PPDFile(std::string(path));
        settings = LoadJobSettings(ppd);
        if (!LoadPPDDefaults(options, ppd))
            Logger::Warning() << "PPD file was specified but no values were loaded" << std::endl;
        if (!LoadPPDCustomLimits(options, ppd))
            Logger::Warning() << "PPD file was specified but no minimum or maximum values for custom options "
                                 "were loaded"
                              << std::endl;
    } catch (const PPDException& e) {
        Logger::Error() << "Exception occurred while processing PPD file: " << LogSafe(e.what()) << std::endl;
    }
}

int32_t ChooseLanguage(const JobSettings& settings, const OptionStore& options)
{
    if (settings.printerLanguage != kUnknownLanguage)
        return settings.printerLanguage;
    return ParsePrinterLanguage(options.GetString("PrinterLanguage", "ZOLC"));
}

int Fail(const char* message)
{
    Logger::Critical() << kFailurePrefix << LogSafe(message) << std::endl;
    return 1;
}

// The job proper, from the code table to the end of the page loop. Throws what the job's
// parts throw.
int RunJob(const std::vector<std::string>& arguments, const char* ppdPath, std::istream& input,
           std::ostream& output, std::ostream& errors)
{
    const std::string& jobId = arguments[1];
    const std::string& user = arguments[2];
    const std::string& title = arguments[3];

    // "%i", "%u" and "%j" follow once the language is known.
    CodeTable codes{{"%%", "%"}, {"%h", GetHostName()}, {"%p", "0"}};

    OptionStore options;
    PPDFile ppd;
    JobSettings settings;
    if (ppdPath != nullptr)
        LoadPPD(ppdPath, ppd, settings, options);

    options.Set("JobID", jobId);
    options.Set("User", user);
    options.Set("Title", title);
    options.Set("Copies", arguments[4]);
    options.ParseOptions(arguments[5]);

    const int32_t language = ChooseLanguage(settings, options);
    switch (language) {
    case kZOLCLanguage:
        Logger::Debug() << "Printer language is ZOLC" << std::endl;
        break;
    case kZPLLanguage:
        Logger::Debug() << "Printer language is ZPL" << std::endl;
        break;
    case kRXHK9MLanguage:
        Logger::Debug() << "Printer language is RX-HK9M" << std::endl;
        break;
    default:
        break;
    }
    // Job text goes into printer commands through the insertions: it is made safe for the
    // language that will carry it, so no job can inject commands of its own.
    codes["%i"] = MakeCodeTextSafe(jobId, language);
    codes["%u"] = MakeCodeTextSafe(user, language);
    codes["%j"] = MakeCodeTextSafe(title, language);

    std::shared_ptr<Filter> filter = MakeLanguageFilter(language, input, output, options);
    InstallJobCallbacks(*filter, codes, settings, errors);
    // The page loop flushes and checks the output after every page and at the job's end:
    // a failed write ends the job with IOException "Unable to write to output".
    filter->Run();
    return filter->HasFailed() ? 1 : 0;
}

}  // namespace

std::shared_ptr<Filter> MakeLanguageFilter(int32_t language, std::istream& input, std::ostream& output,
                                           const OptionStore& options)
{
    switch (language) {
    case kZOLCLanguage:
        return std::make_shared<ZOLCFilter>(input, output, options);
    case kZPLLanguage:
        return std::make_shared<ZPLFilter>(input, output, options);
    case kRXHK9MLanguage:
        return std::make_shared<RXHK9MFilter>(input, output, options);
    default:
        throw InternalInconsistencyException("Printer language is unknown");
    }
}

void InstallJobCallbacks(Filter& filter, CodeTable& codes, const JobSettings& settings, std::ostream& accounting)
{
    filter.SetPageStartCallback([&codes, &settings](Filter& f) {
        UpdateTimeCodes(codes, settings);
        codes["%p"] = std::to_string(f.PageCount());
        f.Write(RenderInsertion(settings.GetInsertion("Pre", "Label"), codes));
        Logger::Info() << "Processing page: " << f.PageCount() << std::endl;
    });
    filter.SetPageEndCallback([&codes, &settings, &accounting](Filter& f) {
        UpdateTimeCodes(codes, settings);
        codes["%p"] = std::to_string(f.PageCount());
        f.Write(RenderInsertion(settings.GetInsertion("Post", "Label"), codes));
        accounting << "PAGE: " << f.PageCount() << " 1" << std::endl;
    });
    filter.SetJobStartCallback([&codes, &settings](Filter& f) {
        UpdateTimeCodes(codes, settings);
        f.Write(RenderInsertion(settings.GetInsertion("Pre", "Job"), codes));
    });
    filter.SetJobEndCallback([&codes, &settings](Filter& f) {
        UpdateTimeCodes(codes, settings);
        f.Write(RenderInsertion(settings.GetInsertion("Post", "Job"), codes));
    });
}

int RunFilterProgram(const std::vector<std::string>& arguments, const char* ppdPath, std::istream& standardInput,
                     std::ostream& standardOutput, std::ostream& errors)
{
    try {
        if (arguments.size() >= 2 && arguments[1] == "--version") {
            errors << VersionString << std::endl;
            return 0;
        }
        if (arguments.size() <= 5) {
            errors << "Usage\n"
                   << (arguments.empty() ? std::string() : arguments[0])
                   << " job user title num-copies options [ filename ]\n"
                   << std::flush;
            return 1;
        }
        Logger::SetPrefixes("DEBUG", "INFO", "WARNING", "ERROR", "CRIT");

        // A file that cannot be opened leaves a failed stream: the page loop's first
        // read reports it ("Unable to read from input").
        std::ifstream jobFile;
        std::istream* input = &standardInput;
        if (arguments.size() > 6) {
            jobFile.open(arguments[6], std::ios::in | std::ios::binary);
            input = &jobFile;
        }
        return RunJob(arguments, ppdPath, *input, standardOutput, errors);
    } catch (const Exception& e) {
        return Fail(e.what());
    } catch (const std::exception& e) {
        return Fail(e.what());
    } catch (...) {
        return Fail("Unknown error");
    }
}

}  // namespace Kelpwood
