// A stand-in for the RXHK9M card printer's query side: the printer's end of a socket
// pair, run on its own thread. For each scripted exchange it reads the request (exactly
// as many bytes as expected), then writes the answer's pieces with a pause between them,
// so the host sees them arrive in separate reads. After the script it either hangs up at
// once or keeps reading until the host closes, collecting every byte that arrives.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ZavTest {

class FakeRXHK9MPrinter {
public:
    using Bytes = std::vector<uint8_t>;

    struct Exchange {
        std::size_t requestLength;
        std::vector<Bytes> answerPieces;  // none: the printer stays silent
    };

    enum class AfterScript { HangUp, Listen };

    FakeRXHK9MPrinter(std::vector<Exchange> script, AfterScript after)
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        hostFd_ = fds[0];
        printerFd_ = fds[1];
        thread_ = std::thread([this, script = std::move(script), after] { Serve(script, after); });
    }

    ~FakeRXHK9MPrinter()
    {
        CloseHost();
        if (thread_.joinable())
            thread_.join();
        if (printerFd_ >= 0)
            close(printerFd_);
    }

    FakeRXHK9MPrinter(const FakeRXHK9MPrinter&) = delete;
    FakeRXHK9MPrinter& operator=(const FakeRXHK9MPrinter&) = delete;

    // The host's end; closed by Finish or the destructor.
    int HostFd() const { return hostFd_; }

    // Closes the host's end, waits for the printer and returns every byte it read.
    const Bytes& Finish()
    {
        CloseHost();
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

private:
    void Serve(const std::vector<Exchange>& script, AfterScript after)
    {
        for (const Exchange& exchange : script) {
            if (!ReadExactly(exchange.requestLength))
                break;
            for (std::size_t i = 0; i < exchange.answerPieces.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                const Bytes& piece = exchange.answerPieces[i];
                if (send(printerFd_, piece.data(), piece.size(), MSG_NOSIGNAL) != ssize_t(piece.size()))
                    return;
            }
        }
        if (after == AfterScript::HangUp) {
            close(printerFd_);
            printerFd_ = -1;
            return;
        }
        uint8_t buffer[256];
        ssize_t n;
        while ((n = read(printerFd_, buffer, sizeof buffer)) > 0)
            received_.insert(received_.end(), buffer, buffer + n);
    }

    bool ReadExactly(std::size_t length)
    {
        uint8_t buffer[64];
        while (length > 0) {
            const ssize_t n = read(printerFd_, buffer, std::min(length, sizeof buffer));
            if (n <= 0)
                return false;
            received_.insert(received_.end(), buffer, buffer + n);
            length -= std::size_t(n);
        }
        return true;
    }

    void CloseHost()
    {
        if (hostFd_ >= 0) {
            close(hostFd_);
            hostFd_ = -1;
        }
    }

    int hostFd_ = -1;
    int printerFd_ = -1;
    Bytes received_;
    std::thread thread_;
};

}  // namespace ZavTest
