// A fake libusb-0.1 for tests: a shared library that exports the libusb-0.1 calls the USB
// device layer makes, built against the installed <usb.h>. It is linked into the layer's
// tests and preloaded (LD_PRELOAD) in front of the built zav and korvane-usb. It also
// stands in for syslog (syslog, vsyslog), so that what korvane-usb reports can be read
// back where no syslog daemon runs.
//
// The bus is described by the text file named by ZAV_FAKE_USB_BUS, read again by every
// usb_find_busses (an unset or unreadable file means "no bus list"). One statement a line,
// '#' starts a comment, numbers are decimal or 0x-hexadecimal:
//
//   capture PATH            bulk OUT bytes of every device are appended to PATH
//   count PATH              when a device is closed, "D N" is appended to PATH: the bulk
//                           OUT bytes device D took (cheap, for large jobs)
//   calls PATH              one line per device call is appended to PATH (see below)
//   syslog PATH             syslog messages are appended to PATH, each as "PRIORITY LENGTH",
//                           a line feed, the message's bytes and a line feed (without this
//                           statement they go to the real syslog)
//   no-busses               usb_get_busses answers no list
//   bus                     a new bus
//   device VID PID          a new device on the current bus
//   config                  a new configuration of the current device
//   interface               a new interface of the current configuration
//   altsetting              a new alternate setting of the current interface
//   endpoint ADDRESS ATTR   an endpoint of the current alternate setting
//   configs N               the device claims N configurations and gives no array
//   interfaces N            the configuration claims N interfaces and gives no array
//   endpoints N             the alternate setting claims N endpoints and gives no array
//   id TEXT                 GET_DEVICE_ID answers two length bytes (TEXT's length + 2),
//                           then TEXT (the rest of the line, blanks included)
//   id-hex HEX              GET_DEVICE_ID answers these bytes
//   fail WHAT               open, detach, claim, set-configuration, control or write fails;
//                           write-timeout: bulk writes time out (-ETIMEDOUT, no error text)
//   write-fails-after N     bulk writes fail once N bytes of the device were taken
//   write-max N             a bulk write takes at most N bytes
//   write-stall MS          the printer takes the bytes of each bulk write only after MS
//                           milliseconds: a write whose time-out is shorter sleeps for its
//                           time-out and answers -ETIMEDOUT (taking nothing), one with time-out
//                           0 (none) or a longer one sleeps MS ms and goes on
//   write-block             the printer never takes data: a write with time-out 0 waits
//                           until a signal ends the process, one with a time-out sleeps for
//                           it and answers -ETIMEDOUT
//
// A device without "config" has one configuration, interface and setting with a bulk OUT
// endpoint 0x01 and a bulk IN endpoint 0x82. Devices are numbered from 1 in file order;
// the call lines read "open D", "detach D 0", "set-configuration D 1", "claim D 0",
// "control D 0xa1 0 0 0 1024 TIMEOUT", "bulk-write D ENDPOINT SIZE TIMEOUT", "release D 0",
// "close D" (TIMEOUT: the call's time-out in milliseconds, 0 for none).
#pragma once

// The environment variable that names the description file.
#define ZAV_FAKE_USB_BUS_VARIABLE "ZAV_FAKE_USB_BUS"
