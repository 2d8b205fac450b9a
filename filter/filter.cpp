/*
 * Runs a filter job over one CUPS raster stream. Run parses the format header, then brackets the
 * page loop with the job-start callback and StartJob before it, and EndJob and the job-end
 * callback after it. RunPages reads each page into a bitmap, counts it, and hands it to PrintPage
 * between the page callbacks. Any exception marks the filter failed and passes on. The base
 * virtuals either do nothing or throw kNotImplemented.
 */
#include "filter/filter.h"

#include <utility>

#include "common/logger.h"

namespace Kelpwood {
namespace {

// The base GetPrinterStatus and PrintPage throw this, so a language filter that lacks an override
// fails instead of quietly writing nothing.
const char* const kNotImplemented = "This method should not be called";

void LogPageHeader(const CUPSPageHeader& header)
{
    Logger::Debug() << "cupsWidth: " << header.cupsWidth << std::endl;
    Logger::Debug() << "cupsHeight: " << header.cupsHeight << std::endl;
    Logger::Debug() << "pageSize.x: " << header.pageSize.x << std::endl;
    Logger::Debug() << "pageSize.y: " << header.pageSize.y << std::endl;
    Logger::Debug() << "cupsBitsPerColor: " << header.cupsBitsPerColor << std::endl;
    Logger::Debug() << "cupsBitsPerPixel: " << header.cupsBitsPerPixel << std::endl;
    Logger::Debug() << "cupsBytesPerLine: " << header.cupsBytesPerLine << std::endl;
    Logger::Debug() << "orientation: " << header.orientation << std::endl;
    Logger::Debug() << "resolution: " << header.resolution.x << "x" << header.resolution.y << std::endl;
}

// An empty std::function throws std::bad_function_call when called, so empty callbacks are skipped
// here.
void Call(const FilterCallback& callback, Filter& filter)
{
    if (callback)
        callback(filter);
}

}  // namespace

Filter::Filter(std::istream& input, std::ostream& output, const OptionStore& options)
    : input(&input), output(&output), options(options)
{
}

Filter::~Filter() = default;

bool Filter::GetPrinterStatus(int32_t&) { throw FilterException(kNotImplemented); }

void Filter::StartJob() {}

void Filter::EndJob() {}

void Filter::PrintPage(Pixmill::Bitmap&, const CUPSPageHeader&) { throw FilterException(kNotImplemented); }

bool Filter::PageNeedsTumbling() { return false; }

void Filter::Write(const std::string& text)
{
    if (!text.empty())
        output->write(text.data(), static_cast<std::streamsize>(text.size()));
}

void Filter::SetJobStartCallback(FilterCallback callback) { jobStartCallback = std::move(callback); }
void Filter::SetJobEndCallback(FilterCallback callback) { jobEndCallback = std::move(callback); }
void Filter::SetPageStartCallback(FilterCallback callback) { pageStartCallback = std::move(callback); }
void Filter::SetPageEndCallback(FilterCallback callback) { pageEndCallback = std::move(callback); }

void Filter::FlushOutput()
{
    output->flush();
    if (!*output)
        throw IOException("Unable to write to output");
}

void Filter::Run()
{
    // started is set only after the format header parses; a Run whose format read threw has failed
    // set instead, and either flag blocks a second run.
    if (started || failed)
        return;
    try {
        const CUPSRasterFormat format(*input);
        started = true;
        pageCount = 0;
        Call(jobStartCallback, *this);
        StartJob();
        RunPages(format);
        EndJob();
        Call(jobEndCallback, *this);
        // The job's last bytes (the job end and its insertion) must have reached the
        // printer too, or the job did not succeed.
        FlushOutput();
    } catch (...) {
        // Set before rethrowing, so any later Run returns at once.
        failed = true;
        throw;
    }
}

void Filter::RunPages(const CUPSRasterFormat& format)
{
    // A flag set by SetFailed during a page ends the loop without an exception, so Run still goes
    // on to EndJob and the job-end callback.
    while (!failed) {
        // peek sets eofbit when no byte follows, so an input that ends right after a page ends the
        // loop quietly instead of reading another header.
        input->peek();
        if (!input->good())
            return;

        const CUPSPageHeader header(format, *input);
        LogPageHeader(header);
        if (!IsSupportedPageGeometry(header))
            throw FilterException("Incorrect raster image format");

        Pixmill::Bitmap page(ReadCUPSPageRows(header, *input), header.cupsWidth, header.cupsHeight);
        // Counted only after the rows are read, so a page whose rows fail to read is not counted.
        ++pageCount;
        Call(pageStartCallback, *this);
        if (PageNeedsTumbling()) {
            Logger::Debug() << "The page needs to be tumbled" << std::endl;
            page.Rotate180();
        } else {
            Logger::Debug() << "The page does not need to be tumbled" << std::endl;
        }
        PrintPage(page, header);
        Call(pageEndCallback, *this);
        // Flushing per page reports a failed output at that page rather than at job end.
        FlushOutput();
    }
}

}  // namespace Kelpwood
