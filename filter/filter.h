// Kelpwood::Filter: the base of the printer-language filters and the job's page loop.
//
// Run reads the CUPS raster stream (raster_reader.h) and drives, per job:
//   job-start callback, StartJob
//   per page: page-start callback, PageNeedsTumbling (true: the page is turned by 180
//             degrees), PrintPage, page-end callback, flush
//   EndJob, job-end callback
// A language filter only says what to write at those points; it never reads the input.
// PageCount() is the current page's number (from 1) during a page, the number of pages
// after the loop.
//
// Failures: any exception that leaves the loop (the reader's, the language filter's, a
// callback's, and standard or image-library exceptions alike) sets the failed flag and
// passes on unchanged; EndJob and the job-end callback then do not run. Pages that are not
// 1-bit, whose lines are shorter than the width or that exceed kMaxCUPSPageBytes:
// FilterException "Incorrect raster image format". A failed output stream after a page's
// flush or at job end: IOException "Unable to write to output". Run does nothing once it
// has started or failed.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>

#include "common/exception.h"
#include "filter/option_store.h"
#include "filter/raster_reader.h"
#include "image/bitmap.h"

namespace Kelpwood {

class FilterException : public Exception {
public:
    explicit FilterException(const std::string& message) : Exception(message) {}
};

class Filter;

// May be empty; an empty callback is not called.
using FilterCallback = std::function<void(Filter&)>;

class Filter {
public:
    // The streams belong to the caller and must outlive the filter; the options are copied.
    Filter(std::istream& input, std::ostream& output, const OptionStore& options);
    virtual ~Filter();

    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // True when a status was obtained. The base throws FilterException
    // "This method should not be called".
    virtual bool GetPrinterStatus(int32_t& status);
    // Base: nothing.
    virtual void StartJob();
    virtual void EndJob();
    // One page. The base throws FilterException "This method should not be called".
    virtual void PrintPage(Pixmill::Bitmap& page, const CUPSPageHeader& header);
    // Base: false.
    virtual bool PageNeedsTumbling();

    // The page loop; called once.
    void Run();

    bool HasFailed() const { return failed; }
    // A set flag ends the page loop before its next page.
    void SetFailed() { failed = true; }
    int32_t PageCount() const { return pageCount; }

    // Writes the text to the output; an empty text writes nothing.
    void Write(const std::string& text);

    void SetJobStartCallback(FilterCallback callback);
    void SetJobEndCallback(FilterCallback callback);
    void SetPageStartCallback(FilterCallback callback);
    void SetPageEndCallback(FilterCallback callback);

protected:
    std::istream* input;
    std::ostream* output;
    OptionStore options;

private:
    void RunPages(const CUPSRasterFormat& format);
    // Flushes the output; throws IOException "Unable to write to output" once it failed.
    void FlushOutput();

    bool failed = false;
    bool started = false;
    int32_t pageCount = 0;
    FilterCallback jobStartCallback;
    FilterCallback jobEndCallback;
    FilterCallback pageStartCallback;
    FilterCallback pageEndCallback;
};

}  // namespace Kelpwood
