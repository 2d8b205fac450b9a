// korvane-usb in-process against a scheduler that takes a request and never answers: the
// run ends with a report that names the request, instead of waiting for ever.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "usb/queue_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

// A loopback server that accepts connections and reads what they send, answering nothing.
// It stops by itself after `life`, or when the object goes.
class SilentServer {
public:
    explicit SilentServer(std::chrono::seconds life)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::listen(listener_, 8) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, end = Clock::now() + life] { Serve(end); });
    }
    ~SilentServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }

    int Port() const { return port_; }
    // Request bytes received so far.
    size_t Received() const { return received_; }

private:
    void Serve(Clock::time_point end)
    {
        std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
        while (!stop_ && Clock::now() < end) {
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0)
                    fds.push_back({client, POLLIN, 0});
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || !fds[i].revents)
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    received_ += static_cast<size_t>(n);
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;  // poll skips it
                }
            }
        }
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].fd >= 0)
                ::close(fds[i].fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> received_{0};
};

TEST(SchedulerTimeoutTest, SilentSchedulerEndsTheRun)
{
    const SilentServer server(std::chrono::seconds(60));
    ASSERT_NE(server.Port(), 0);
    cupsSetServer(("127.0.0.1:" + std::to_string(server.Port())).c_str());
    cupsSetEncryption(HTTP_ENCRYPTION_NEVER);
    const ZavTest::TempDir dir;
    Kelpwood::QueueManagerSettings settings;
    settings.modelFolder = dir.Path().string();
    settings.lockFile = (dir / "korvane-usb.lock").string();
    settings.requestTimeout = std::chrono::seconds(1);
    // Both modes start with the listing of the queues.
    for (const char* mode : {"", "--delete-all"}) {
        std::vector<std::pair<int, std::string>> reports;
        const char* argv[] = {"korvane-usb", mode};
        const auto start = Clock::now();
        const int status = Kelpwood::RunQueueManager(
            2, argv, [&](int priority, const std::string& message) { reports.emplace_back(priority, message); },
            settings);
        EXPECT_EQ(status, 1) << mode;
        EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{
                               {LOG_CRIT, "An error occurred while managing CUPS print queues: CUPS server did not "
                                          "answer CUPS-Get-Printers within 1 s"}}))
            << mode;
        // Well before the server would give up by itself.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << mode;
    }
    EXPECT_GT(server.Received(), 0u);
    cupsSetServer(nullptr);
}

}  // namespace
