// The rastertozav program: one CUPS job from its arguments to its exit status.
//
//   rastertozav job user title num-copies options [ filename ]
//   rastertozav --version                 "2.09" on standard error, status 0
//
// Environment: PPD, the queue's PPD file (optional). Input: the raster stream from the
// file argument, else standard input. Output: the printer's command stream. Standard
// error: CUPS log lines ("DEBUG: " ... "CRIT: ") and "PAGE: <n> 1" per page.
//
// Set-up order: PPD (job settings, default choices, custom limits; a PPD error is logged
// and the job goes on without the rest of it), then the options JobID, User, Title and
// Copies from the arguments, then the option text (job options win). The language comes
// from *ZAVBarcodePrinterLanguage (ZOLC without it); the job option PrinterLanguage
// (default ZOLC) counts only when that keyword names none of the three languages.
//
// What goes to the printer: Pre/Job insertion, the filter's job start, per page
// Pre/Label insertion + the page + Post/Label insertion, the filter's job end, Post/Job
// insertion.
//
// Exit status: 0 for a finished job; 1 for too few arguments (usage text), a failed job
// (logged "CRIT: An exception occurred during filter execution: <message>") or any other
// failure, a failed write of the output included.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "filter/job_settings.h"
#include "filter/option_store.h"

namespace Kelpwood {

// The filter for a printer language (ParsePrinterLanguage's numbers). Throws
// InternalInconsistencyException "Printer language is unknown" for any other number,
// and whatever the language filter's constructor throws.
std::shared_ptr<Filter> MakeLanguageFilter(int32_t language, std::istream& input, std::ostream& output,
                                           const OptionStore& options);

// Installs the four callbacks that write the insertions and account the pages: each
// refreshes "%t" and "%d"; the page callbacks set "%p"; page start logs "Processing page:
// <n>"; page end writes "PAGE: <n> 1" to accounting. codes and settings must outlive the
// filter's run.
void InstallJobCallbacks(Filter& filter, CodeTable& codes, const JobSettings& settings,
                         std::ostream& accounting);

// Everything main does. arguments[0] is the program name; ppdPath is the value of PPD
// or null. Log lines go through the Logger (standard error); the usage text, the version
// and the page accounting go to errors. Never throws.
int RunFilterProgram(const std::vector<std::string>& arguments, const char* ppdPath, std::istream& standardInput,
                     std::ostream& standardOutput, std::ostream& errors);

}  // namespace Kelpwood
