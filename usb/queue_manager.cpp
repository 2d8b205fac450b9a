/*
 * Talks IPP to the CUPS scheduler to list, add, enable, pause, disable and delete queues, and
 * drives one run of the manager. ReadQueues pairs each printer's name with its device-uri and puts
 * every name into TakenNames, so new names avoid them. ManageQueues matches those queues to the
 * discovered USB devices by whole device URI. It adds queues for unmatched devices from a model
 * table that it builds only when first needed, enables and resumes the matched queues, and
 * disables the rest. RunQueueManager wraps a run in the lock and a connection and maps the outcome
 * to an exit status.
 */
#include "usb/queue_manager.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "common/logger.h"
#include "usb/model_table.h"
#include "usb/port_path.h"
#include "usb/run_lock.h"

namespace Kelpwood {

const char* const MakerName = "KORVANE";

// Passing the text through "%s" keeps a '%' in device or queue text from being read as a format
// directive.
void SyslogReport(int priority, const std::string& message)
{
    syslog(priority, "%s", LogSafe(message).c_str());
}

namespace {

const char* const kSchemeZav = "zav";

void AddPrinterURI(ipp_t* request, const std::string& name)
{
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 LocalPrinterURI(name).ToString().c_str());
}

void AddRequestingUser(ipp_t* request)
{
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
}

// The text before the first ":", read without parsing the rest: a foreign URI that the
// codec cannot read (a bracketed IPv6 host) must not end the run.
std::string RawScheme(const std::string& uri)
{
    // With no colon the result is empty, which equals only an empty `scheme`.
    const size_t colon = uri.find(':');
    return colon == std::string::npos ? std::string() : uri.substr(0, colon);
}

std::vector<QueueEntry> ListQueues(const CUPSConnection& cups, ipp_op_t operation,
                                   const std::vector<const char*>& attributes, const std::string& scheme,
                                   TakenNames& taken, const QueueLog& log)
{
    ipp_t* request = ippNewRequest(operation);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(attributes.size()), nullptr, attributes.data());
    const IPPResponse response = SendCUPSRequest(cups, request, "/");
    return ReadQueues(response.get(), scheme, taken, log);
}

}  // namespace

std::vector<QueueEntry> ReadQueues(ipp_t* response, const std::string& scheme, TakenNames& taken,
                                   const QueueLog& log)
{
    const ipp_status_t status = ippGetStatusCode(response);
    // A not-found status passes on, and the attribute walk below then works on whatever the
    // response holds.
    if (IsIPPFailure(status) && status != IPP_STATUS_ERROR_NOT_FOUND)
        throw CUPSCommunicationException(std::string("Unable to list the CUPS print queues: ") +
                                         ippErrorString(status));

    std::vector<QueueEntry> queues;
    std::string name, deviceURI;
    // This runs at every group separator and once at the end to close one printer's attributes: it
    // records the name and keeps the queue when the scheme matches and the URI reads. It then
    // clears both fields, so no value carries over into the next printer.
    auto finishPrinter = [&]() {
        if (!name.empty())
            taken.insert(name);
        // The scheme is compared on the raw text before any parsing, so a queue of another scheme
        // whose URI the codec can't read is neither parsed nor warned about.
        if (!name.empty() && !deviceURI.empty() && RawScheme(deviceURI) == scheme) {
            try {
                URI uri = ParseDeviceURI(deviceURI);
                if (scheme == kSchemeZav) {
                    // These two calls run only for their checks and their results are dropped. A
                    // throw sends the queue to the warning below instead of the list.
                    DevicePathFromURI(uri, deviceURI);
                    DeviceProductFromURI(uri, deviceURI);
                }
                queues.push_back(QueueEntry{name, std::move(uri)});
            } catch (const std::exception& e) {
                log(LOG_WARNING, "Unable to read the device URI of queue " + name + ": " + e.what());
            }
        }
        name.clear();
        deviceURI.clear();
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
         attribute = ippNextAttribute(response)) {
        const char* attributeName = ippGetName(attribute);
        // Operation attributes ahead of the first printer group come through here too; with no
        // name recorded yet, they only clear the fields.
        if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER || !attributeName) {
            finishPrinter();  // a group separator ends a printer's attributes
            continue;
        }
        const ipp_tag_t tag = ippGetValueTag(attribute);
        // Only the first value is read, and attributes with other value tags are ignored. A second
        // printer-name within one group replaces the first.
        if (std::strcmp(attributeName, "printer-name") == 0 && (tag == IPP_TAG_NAME || tag == IPP_TAG_NAMELANG))
            name = IPPAttributeString(attribute, 0);
        else if (std::strcmp(attributeName, "device-uri") == 0 && tag == IPP_TAG_URI)
            deviceURI = IPPAttributeString(attribute, 0);
    }
    // The last printer has no separator after it, so it is finished here.
    finishPrinter();
    return queues;
}

std::vector<QueueEntry> GetDeviceQueues(const CUPSConnection& cups, const std::string& scheme, TakenNames& taken,
                                        const QueueLog& log)
{
    // Both listings complete before any queue is added, so `taken` holds every queue and class
    // name when a new name is chosen. A failed listing throws from ReadQueues.
    std::vector<QueueEntry> queues =
        ListQueues(cups, IPP_OP_CUPS_GET_PRINTERS, {"printer-name", "device-uri"}, scheme, taken, log);
    // Classes have no device; only their names matter.
    ListQueues(cups, IPP_OP_CUPS_GET_CLASSES, {"printer-name"}, std::string(), taken, log);
    return queues;
}

std::vector<std::string> GetPPDNames(const CUPSConnection& cups, const std::string& maker)
{
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PPDS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_TEXT, "ppd-make", nullptr, maker.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "ppd-name");
    const IPPResponse response = SendCUPSRequest(cups, request, "/");
    std::vector<std::string> names;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute;
         attribute = ippNextAttribute(response.get())) {
        // Every attribute in a printer group is taken as a ppd-name, since ppd-name is the only
        // attribute requested.
        if (ippGetGroupTag(attribute) == IPP_TAG_PRINTER)
            names.push_back(IPPAttributeString(attribute, 0));
    }
    return names;
}

URI LocalPrinterURI(const std::string& name)
{
    URI uri;
    uri.SetScheme("ipp");
    uri.SetHost("localhost");
    uri.AddPathSegment("printers");
    uri.AddPathSegment(name);
    return uri;
}

void SendPrinterOperation(const CUPSConnection& cups, const std::string& name, ipp_op_t operation)
{
    ipp_t* request = ippNewRequest(operation);
    AddPrinterURI(request, name);
    const IPPResponse response = SendCUPSRequest(cups, request, "/");
    // The same message serves pause and resume, as SetPrinterPaused also goes through here.
    if (IsIPPFailure(ippGetStatusCode(response.get())))
        throw CUPSCommunicationException("Unable to enable/disable the printer");
}

void SetPrinterEnabled(const CUPSConnection& cups, const std::string& name, bool enabled)
{
    SendPrinterOperation(cups, name, enabled ? IPP_OP_ENABLE_PRINTER : IPP_OP_DISABLE_PRINTER);
}

void SetPrinterPaused(const CUPSConnection& cups, const std::string& name, bool paused)
{
    SendPrinterOperation(cups, name, paused ? IPP_OP_PAUSE_PRINTER : IPP_OP_RESUME_PRINTER);
}

ModelTable GetModelTable(const CUPSConnection& cups, const std::string& modelFolder, const QueueLog& log)
{
    // The server filters the PPD list by maker; BuildModelTable then opens each named file under
    // modelFolder on this machine.
    return BuildModelTable(modelFolder, GetPPDNames(cups, MakerName), log);
}

QueueEntry AddQueue(const CUPSConnection& cups, const DeviceDescription& device, TakenNames& taken, const QueueLog& log,
                    const ModelTable& table)
{
    const std::string& model = device.Model();
    // The device's model passes through the same NormaliseModelName as the PPD's *ModelName and
    // *Product keys, so both sides are compared in one form.
    const auto found = table.find(NormaliseModelName(model));
    if (found == table.end())
        throw NoPPDException("Detected device does not have a valid PPD: " + model + " (" + device.Uri().ToString() +
                             ")");
    const std::string& ppdName = found->second;
    log(LOG_DEBUG, "Model '" + model + "' found in this PPD: " + ppdName);

    // In ManageQueues, `taken` holds every listed queue and class name plus the names added
    // earlier in this run.
    const std::optional<std::string> chosen = ChooseQueueName(model, taken);
    if (!chosen)
        throw NoQueueNameException("Unable to generate a printer name for " + model + " (" + device.Uri().ToString() +
                                   "): there are a lot of printers on this system with similar names. Consider "
                                   "removing some.");
    const std::string& name = *chosen;
    const std::string printerURI = LocalPrinterURI(name).ToString();
    const std::string deviceURI = device.Uri().ToString();
    log(LOG_DEBUG, "Adding printer with name '" + name + "' (printer-uri: " + printerURI +
                       " -- device-uri: " + deviceURI + ")");

    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerURI.c_str());
    AddRequestingUser(request);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, deviceURI.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "ppd-name", nullptr, ppdName.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, PrintableText(model).c_str());
    ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    const IPPResponse response = SendCUPSRequest(cups, request, "/admin/");
    const ipp_status_t status = ippGetStatusCode(response.get());
    if (IsIPPFailure(status)) {
        log(LOG_DEBUG, "CUPS returned status " + std::to_string(status));
        throw CUPSCommunicationException("Unable to add a print queue for '" + model +
                                         "' because a CUPS-related error occurred, check the CUPS log for more info");
    }
    // The name is marked taken only after CUPS accepts the queue, so a failed add leaves `taken`
    // unchanged. The entry carries device.Uri(), so it compares equal to that device later.
    taken.insert(name);
    return QueueEntry{name, device.Uri()};
}

void DeleteQueue(const CUPSConnection& cups, const std::string& name, const QueueLog& log)
{
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_DELETE_PRINTER);
    AddPrinterURI(request, name);
    AddRequestingUser(request);
    const IPPResponse response = SendCUPSRequest(cups, request, "/admin/");
    const ipp_status_t status = ippGetStatusCode(response.get());
    if (IsIPPFailure(status)) {
        log(LOG_DEBUG, "CUPS returned status " + std::to_string(status));
        throw CUPSCommunicationException("Unable to remove the print queue for: " + name);
    }
}

bool ManageQueues(const CUPSConnection& cups, bool deleteAll, const QueueLog& log, const std::string& modelFolder)
{
    TakenNames taken;
    // `taken` starts empty and the listings fill it; in deleteAll mode it is not used again.
    std::vector<QueueEntry> queues = GetDeviceQueues(cups, kSchemeZav, taken, log);

    if (deleteAll) {
        for (const QueueEntry& queue : queues) {
            try {
                DeleteQueue(cups, queue.name, log);
            } catch (const CUPSNoAnswerException&) {
                // A silent scheduler would make every queue wait out the time-out, and
                // the run would end as if it had done its work.
                throw;
            } catch (const CUPSCommunicationException& e) {
                // A refusal: the other queues are still tried.
                log(LOG_DEBUG, e.what());
            }
        }
        // In deleteAll mode the result is true whenever no exception escapes, even if some
        // deletions were refused.
        return true;
    }

    for (const QueueEntry& queue : queues)
        log(LOG_DEBUG, "Found CUPS printer " + queue.name + " (uri: " + queue.deviceURI.ToString() + ")");

    std::vector<DeviceDescription> devices;
    // Nothing has been changed yet at this point, so a failed discovery ends the run with every
    // queue as it was.
    if (!DiscoverDevices(devices))
        throw USBCommunicationException("Unable to discover USB devices");

    bool everyPrinter = true;
    // The installed PPDs' models, listed and read once a run, when the first new printer
    // needs them.
    std::optional<ModelTable> table;
    for (const DeviceDescription& device : devices) {
        log(LOG_DEBUG, "Found device: " + device.MakeAndModel());
        // Matching needs the whole URI to be equal, so a printer at a new place or with another
        // product id counts as new.
        const auto installed = std::find_if(queues.begin(), queues.end(),
                                            [&](const QueueEntry& queue) { return queue.deviceURI == device.Uri(); });
        if (installed == queues.end()) {
            log(LOG_DEBUG, "The following URI is not installed: " + device.Uri().ToString());
            // One printer without a PPD or a free name must not keep the others from
            // their queues, nor the queues of absent printers from being disabled.
            std::optional<QueueEntry> added;
            // An exception from building the table is not caught here and ends the run, unlike the
            // two kinds caught below.
            if (!table)
                table = GetModelTable(cups, modelFolder, log);
            // A CUPSCommunicationException from AddQueue is not caught and ends the run.
            try {
                added = AddQueue(cups, device, taken, log, *table);
            } catch (const NoPPDException& e) {
                log(LOG_ERR, e.what());
            } catch (const NoQueueNameException& e) {
                log(LOG_ERR, e.what());
            }
            if (!added) {
                everyPrinter = false;
                continue;
            }
            SetPrinterEnabled(cups, added->name, true);
            SetPrinterPaused(cups, added->name, false);
        } else {
            log(LOG_DEBUG, "Printer '" + installed->name + "' was detected and is already installed, it is being enabled");
            SetPrinterEnabled(cups, installed->name, true);
            SetPrinterPaused(cups, installed->name, false);
            // Erasing the matched entry leaves in `queues` only the queues whose device was not
            // seen, and those are disabled below.
            queues.erase(installed);
        }
    }

    // These queues are only disabled, not deleted, so a later run that finds a device with the
    // same URI enables and resumes them again.
    for (const QueueEntry& queue : queues) {
        log(LOG_DEBUG, "Printer '" + queue.name + "' was not detected, it is being disabled");
        SetPrinterEnabled(cups, queue.name, false);
    }
    return everyPrinter;
}

int RunQueueManager(int argc, const char* const* argv, const QueueLog& log, const QueueManagerSettings& settings)
{
    // Only argv[1] is checked; any other word there, or none, gives a normal run.
    const bool deleteAll = argc > 1 && std::strcmp(argv[1], "--delete-all") == 0;
    const std::string prefix = "An error occurred while managing CUPS print queues: ";
    try {
        // The lock object lives until the try block ends, so it covers connecting and the whole
        // run, including a run that throws.
        const RunLock lock(settings.lockFile, log);
        const CUPSConnection cups(cupsServer(), ippPort(), cupsEncryption(), settings.requestTimeout);
        // A false result (a printer left without a queue) maps to 1, the same status as an
        // exception.
        return ManageQueues(cups, deleteAll, log, settings.modelFolder) ? 0 : 1;
    } catch (const std::exception& e) {
        log(LOG_CRIT, prefix + e.what());
    } catch (...) {
        log(LOG_CRIT, prefix + "unknown error");
    }
    return 1;
}

}  // namespace Kelpwood
