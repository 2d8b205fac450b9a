// Test side of the fake libusb-0.1 (fake_usb.h): writes a bus description, and reads back
// what the fake recorded: the bytes written to the printers and the device calls.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_usb.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace ZavTest {

class FakeBus {
public:
    // The description goes to `file` (default: a file of the bus's own folder).
    explicit FakeBus(std::filesystem::path file = {}) : file_(file.empty() ? dir_ / "bus" : file) {}

    const std::filesystem::path& File() const { return file_; }

    // Writes the statements after the bus's "capture", "calls" and "syslog" lines.
    void Describe(const std::string& statements) const
    {
        std::ofstream out(file_, std::ios::trunc);
        out << "capture " << (dir_ / "capture.bin").string() << "\n"
            << "calls " << (dir_ / "calls.txt").string() << "\n"
            << "syslog " << (dir_ / "syslog.txt").string() << "\n"
            << statements;
        if (!out.flush())
            throw std::runtime_error("cannot write " + file_.string());
    }

    // Points this process's libusb calls at the description.
    void UseInProcess() const { ::setenv(ZAV_FAKE_USB_BUS_VARIABLE, file_.c_str(), 1); }

    // Puts the fake library (preloaded) and this description under a built program.
    void Preload(ProcessOptions& options) const
    {
        options.env["LD_PRELOAD"] = ZAV_FAKE_USB_LIBRARY;
        options.env[ZAV_FAKE_USB_BUS_VARIABLE] = file_.string();
        // A sanitizer build checks that its runtime is loaded first; the preloaded fake is.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    }

    std::string Captured() const { return ReadIfThere(dir_ / "capture.bin"); }

    // The syslog messages so far, each with its priority (LOG_ERR ...), exactly as the
    // program handed them over.
    std::vector<std::pair<int, std::string>> Syslog() const
    {
        const std::string text = ReadIfThere(dir_ / "syslog.txt");
        std::vector<std::pair<int, std::string>> messages;
        size_t at = 0;
        while (at < text.size()) {
            const size_t head = text.find('\n', at);
            if (head == std::string::npos)
                throw std::runtime_error("cut syslog record");
            std::istringstream numbers(text.substr(at, head - at));
            int priority = -1;
            size_t length = 0;
            if (!(numbers >> priority >> length) || head + 2 + length > text.size())
                throw std::runtime_error("bad syslog record");
            messages.emplace_back(priority, text.substr(head + 1, length));
            at = head + 1 + length + 1;
        }
        return messages;
    }
    void ClearSyslog() const { std::filesystem::remove(dir_ / "syslog.txt"); }
    std::vector<std::string> Calls() const { return Lines(ReadIfThere(dir_ / "calls.txt")); }

    // The statements of one printer of the maker: "device <vendor> <product>" and its ID.
    static std::string Printer(unsigned product, const std::string& id, const std::string& more = "")
    {
        std::ostringstream out;
        out << "device 0x3a7c " << product << "\n";
        if (!id.empty())
            out << "  id " << id << "\n";
        out << more;
        return out.str();
    }

private:
    static std::string ReadIfThere(const std::filesystem::path& path)
    {
        return std::filesystem::exists(path) ? ReadFile(path) : std::string();
    }

    TempDir dir_;
    std::filesystem::path file_;
};

}  // namespace ZavTest
