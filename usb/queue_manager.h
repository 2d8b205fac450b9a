// korvane-usb: keeps the CUPS queues of the "zav" scheme in step with the attached USB
// printers.
//
//   korvane-usb                a queue (with the installed PPD of its model) for each new
//                              printer; the queues of present printers enabled and
//                              resumed, the others disabled
//   korvane-usb --delete-all   every "zav" queue deleted; USB is not looked at
//
// A queue belongs to the device URI it was made for, and that URI holds the printer's
// place in the bus walk and its model's product id (usb/port_path.h), nothing that tells
// two printers of one model apart: when a printer's place changes (another USB device
// plugged in or out), the next run makes a new queue for it and disables the old one, and
// two printers of one model can trade queues.
//
// One run at a time (run_lock.h): a run holds an exclusive lock on a lock file from start
// to end, in both modes; a run that finds it taken waits, then makes its own pass. Every
// request to the scheduler has a time-out (CUPSConnection), so no run waits for ever.
//
// Reports go to the QueueLog (SyslogReport in the program). Exit status 0 when the run
// finished for every printer; 1 when an exception ended it (reported at LOG_CRIT), or
// when an attached printer got no queue because no installed PPD serves its model or no
// free name was left for it: that printer is reported at LOG_ERR and skipped, and the run
// goes on for every other printer and queue. No run ever changes a queue of another
// scheme: a new queue's name avoids every queue and class name (compared without regard
// to case), and a failed listing stops the run before any change.
#pragma once

#include <cups/cups.h>

#include <chrono>
#include <string>
#include <vector>

#include "uri/uri.h"
#include "usb/cups_request.h"
#include "usb/device_discovery.h"
#include "usb/model_table.h"
#include "usb/queue_names.h"

namespace Kelpwood {

// The maker's name, as PPDs give it in *Manufacturer.
extern const char* const MakerName;  // "KORVANE"

// No installed PPD serves a printer's model.
class NoPPDException : public InternalInconsistencyException {
public:
    explicit NoPPDException(const std::string& message) : InternalInconsistencyException(message) {}
};

// Every name a printer's queue could get (ChooseQueueName) is taken.
class NoQueueNameException : public Exception {
public:
    explicit NoQueueNameException(const std::string& message) : Exception(message) {}
};

// The program's QueueLog: syslog with the message made one printable line (LogSafe), so
// device texts and the names and URIs CUPS returns cannot forge log lines or reach a
// console as terminal escapes.
void SyslogReport(int priority, const std::string& message);

struct QueueEntry {
    std::string name;
    URI deviceURI;
};

// The queues and classes in a CUPS-Get-Printers or CUPS-Get-Classes response. Every
// printer-name goes into `taken`; a queue whose device-uri text has exactly `scheme`
// before its first ":" is returned (in response order) with its parsed URI, or reported
// at LOG_WARNING and skipped when that URI does not parse or, for the "zav" scheme, names
// no printer (port_path.h: a host or product id read strictly). Name and URI are paired within
// one printer's attributes. A refusal other than not-found (CUPS's answer when there is
// nothing to list) throws CUPSCommunicationException.
std::vector<QueueEntry> ReadQueues(ipp_t* response, const std::string& scheme, TakenNames& taken,
                                   const QueueLog& log);

// Lists printers and classes (CUPS-Get-Printers, CUPS-Get-Classes) through ReadQueues.
std::vector<QueueEntry> GetDeviceQueues(const CUPSConnection& cups, const std::string& scheme, TakenNames& taken,
                                        const QueueLog& log);

// The ppd-name of every PPD whose maker is `maker` (CUPS-Get-PPDs), in response order.
std::vector<std::string> GetPPDNames(const CUPSConnection& cups, const std::string& maker);

// ipp://localhost/printers/<name>
URI LocalPrinterURI(const std::string& name);

// Sends an operation on one queue; a refusal throws CUPSCommunicationException
// "Unable to enable/disable the printer".
void SendPrinterOperation(const CUPSConnection& cups, const std::string& name, ipp_op_t operation);
void SetPrinterEnabled(const CUPSConnection& cups, const std::string& name, bool enabled);
void SetPrinterPaused(const CUPSConnection& cups, const std::string& name, bool paused);

// The installed PPDs of the maker (GetPPDNames) found in modelFolder, by normalised
// model (BuildModelTable).
ModelTable GetModelTable(const CUPSConnection& cups, const std::string& modelFolder, const QueueLog& log);

// Creates a queue for the device with the PPD of its model in `table` (GetModelTable),
// under a free name, which is added to `taken`; its printer-info is the model as
// PrintableText. Throws NoPPDException when no PPD serves the model ("Detected device does
// not have a valid PPD: <model> (<uri>)"), NoQueueNameException when no name is free
// ("Unable to generate a printer name for <model> (<uri>): ..."),
// CUPSCommunicationException when CUPS refuses the queue.
QueueEntry AddQueue(const CUPSConnection& cups, const DeviceDescription& device, TakenNames& taken, const QueueLog& log,
                    const ModelTable& table);

// Deletes a queue; a refusal throws CUPSCommunicationException, no answer
// CUPSNoAnswerException.
void DeleteQueue(const CUPSConnection& cups, const std::string& name, const QueueLog& log);

// One run over an open connection (the program without its lock, connection and error
// report). False when an attached printer got no queue for want of a PPD or of a name.
// With deleteAll, a queue whose deletion the scheduler refuses is reported at LOG_DEBUG
// and the next one tried; a scheduler that does not answer ends the run
// (CUPSNoAnswerException), as it does every other request.
bool ManageQueues(const CUPSConnection& cups, bool deleteAll, const QueueLog& log, const std::string& modelFolder);

struct QueueManagerSettings {
    std::string modelFolder;  // the installed PPDs
    std::string lockFile;     // held for the whole run (RunLock)
    // How long connecting, and each wait of a request for the scheduler, may take.
    std::chrono::seconds requestTimeout{30};
};

// The whole program: takes the run lock, connects to the default CUPS server (cupsServer,
// ippPort, cupsEncryption) and runs; any exception is reported at LOG_CRIT
// ("An error occurred while managing CUPS print queues: ..."). Returns the exit status.
int RunQueueManager(int argc, const char* const* argv, const QueueLog& log, const QueueManagerSettings& settings);

}  // namespace Kelpwood
