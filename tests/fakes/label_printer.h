// A stand-in for a ZOLC label printer's network interface: a TCP listener on a loopback
// port, served by its own thread, one connection at a time. Every connection's bytes are
// recorded. When a connection has sent requestLength bytes, the scripted answer is
// played, its pieces with a pause between them so the host sees them arrive in separate
// reads; then the printer hangs up or stays silent, reading (and recording) until the
// host closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ZavTest {

class FakeLabelPrinter {
public:
    using Bytes = std::string;

    struct Script {
        bool hangUpAtOnce = false;           // close each connection as soon as it is accepted
        std::size_t requestLength = 0;       // answer after this many bytes (0: never answer)
        std::vector<Bytes> answer;           // pieces, written with pause between them
        std::chrono::milliseconds pause{100};
        bool hangUpAfterAnswer = false;      // else stay silent until the host closes
    };

    explicit FakeLabelPrinter(Script script) : script_(std::move(script))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(stop_) != 0)
            throw std::runtime_error("fake label printer: cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~FakeLabelPrinter()
    {
        Stop();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    FakeLabelPrinter(const FakeLabelPrinter&) = delete;
    FakeLabelPrinter& operator=(const FakeLabelPrinter&) = delete;

    int Port() const { return port_; }
    // "127.0.0.1:<port>", as zavtool -n takes it.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Stops serving and returns the bytes of every connection, in order.
    std::vector<Bytes> Connections()
    {
        Stop();
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_;
    }

private:
    void Stop()
    {
        if (thread_.joinable()) {
            const char byte = 0;
            if (::write(stop_[1], &byte, 1) != 1) {
            }
            thread_.join();
        }
    }

    // Waits until fd is readable; false when asked to stop first.
    bool WaitReadable(int fd, int timeoutMilliseconds = -1)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(fds, 2, timeoutMilliseconds);
            if (ready < 0)
                return false;
            if (fds[1].revents)
                return false;
            return ready > 0;
        }
    }

    void Serve()
    {
        while (WaitReadable(listener_)) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connections_.emplace_back();
            }
            if (!script_.hangUpAtOnce)
                Converse(connection);
            ::close(connection);
        }
    }

    // Reads what is there into the current record; false at the end of the connection
    // or when asked to stop.
    bool Receive(int connection)
    {
        if (!WaitReadable(connection))
            return false;
        char buffer[65536];
        const ssize_t count = ::read(connection, buffer, sizeof buffer);
        if (count <= 0)
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.back().append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    std::size_t Received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_.back().size();
    }

    void Converse(int connection)
    {
        if (script_.requestLength > 0) {
            while (Received() < script_.requestLength)
                if (!Receive(connection))
                    return;
            for (std::size_t i = 0; i < script_.answer.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(script_.pause);
                const Bytes& piece = script_.answer[i];
                if (::send(connection, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size()))
                    return;
            }
            if (script_.hangUpAfterAnswer)
                return;
        }
        while (Receive(connection)) {
        }
    }

    Script script_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Bytes> connections_;
};

}  // namespace ZavTest
