// One accepted USB printer as the bus walk found it, over libusb-0.1.
//
// A USBDevice is closed when the walk creates it; every operation that needs a handle
// opens it first (once) and the destructor closes it. Log lines go through the Logger.
// The descriptor arrays libusb lists are read defensively: libusb leaves an array null
// while its count says otherwise when a device reports more configurations, interfaces
// or endpoints than it keeps, and such arrays are skipped.
#pragma once

#include <usb.h>

#include <cstdint>
#include <string>

#include "uri/uri.h"
#include "usb/job_input.h"
#include "usb/port_path.h"

namespace Kelpwood {

// usb_init, usb_set_debug(0), usb_find_busses and usb_find_devices, in that order, so
// that a walk sees the busses and devices attached now.
class USBContext {
public:
    USBContext();
};

// Transfer type bulk ((bmAttributes & 3) == 2) and direction OUT (bit 7 of the address clear).
bool IsBulkOutEndpoint(const usb_endpoint_descriptor& endpoint);

// What a copy to the printer achieved.
struct TransferResult {
    uint64_t bytesWritten = 0;
    bool complete = false;  // the input was read to its end and every byte read was written
};

// False, with the error line of a failed read, when fd is no open file descriptor. A
// closed standard input must be found before libusb opens device files: one of them
// would take its number, and the job would be read from the device.
bool CheckJobInput(int fd);

// libusb-0.1's reason for a call that gave `result`: usb_strerror(), or the system's text
// for a negative result when libusb kept none ("No error" is what it keeps then).
std::string USBFailureReason(int result);

class USBDevice {
public:
    static constexpr size_t ChunkSize = 4096;
    // The device ID request gives up after this long.
    static constexpr int ControlTimeoutMilliseconds = 10000;
    // The job's bulk writes wait as long as the printer needs (libusb-0.1: 0 = no
    // time-out): a printer out of labels, waiting for a peeled label to be taken or with a
    // full buffer goes on when it takes data again, and a job is not failed part way and
    // printed again from its start. Cancelling the job (SIGTERM, whose default action this
    // program keeps) ends a write that waits.
    static constexpr int WriteTimeoutMilliseconds = 0;

    // REQUIRES: device is a device of the current libusb scan (not owned).
    USBDevice(struct usb_device* device, const USBPortPath& path);
    USBDevice(USBDevice&& other) noexcept;
    USBDevice& operator=(USBDevice&& other) noexcept;
    USBDevice(const USBDevice&) = delete;
    USBDevice& operator=(const USBDevice&) = delete;
    ~USBDevice();

    // 0 when a handle is open (already, or now); -1 with an error line when usb_open
    // fails. A failed kernel-driver detach on interface 0 is logged and the handle kept:
    // a printer with no driver bound is the normal case.
    int Open();
    void Close();

    // usb_set_configuration's result (negative with an error line on failure), or
    // Open's failure.
    int SetConfiguration(uint8_t value);

    // The printer's IEEE 1284 device ID (empty when the request fails), or
    // FallbackDeviceID when the printer cannot be opened.
    std::string ReadDeviceID();

    // "KORVANE " and the model named by the device ID.
    std::string MakeAndModel();

    // The address of the last bulk OUT endpoint over every configuration, interface,
    // alternate setting and endpoint, in that nesting order; 0 when there is none.
    // Needs no handle.
    uint8_t FindWriteEndpoint() const;

    // The device URI for this path and product id; always true.
    bool BuildDeviceURI(URI& uri) const;

    // Claims interface 0 once and copies the job to the bulk OUT endpoint in chunks of
    // ChunkSize bytes, input.Copies() times over (JobInput::Rewind, a seek to 0, between
    // copies), each copy read from the descriptor (read(2), interrupted reads retried) to
    // its end, until the last copy ends, a read fails, the input cannot be rewound (a pipe:
    // the first copy is sent, and no more) or a write fails (the copy stops there). Each
    // chunk is logged at debug level ("Read N bytes...", "Attempting to write N bytes...",
    // "Wrote N bytes..."); the lines are written together, one system call a chunk, each
    // before the bulk write that follows it, and what is left when the copy ends.
    // Failures to open or claim the device, a device without a bulk OUT endpoint and a
    // failed write are logged at critical level, a failed read (not the same as the end of
    // the input) or rewind at error level; each leaves the result incomplete. A write that
    // takes nothing, or times out (the kernel may still end one), is "USB write timed
    // out"; it is not tried again, as libusb-0.1 does not tell how much of it the printer
    // took and a second try could print bytes twice.
    TransferResult WriteStream(JobInput& input);

    const USBPortPath& Path() const { return path_; }
    const struct usb_device* Device() const { return device_; }

private:
    struct usb_device* device_;
    usb_dev_handle* handle_ = nullptr;
    USBPortPath path_;
};

}  // namespace Kelpwood
