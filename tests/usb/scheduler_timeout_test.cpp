// korvane-usb in-process against schedulers that stop answering: one that takes requests
// and never answers, one that lists queues and then falls silent, one whose port refuses
// connections and one that never takes them. The run ends with a report that names the
// request or the server, instead of waiting for ever or ending as if its work were done.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "usb/queue_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
using Reports = std::vector<std::pair<int, std::string>>;

const std::string kPrefix = "An error occurred while managing CUPS print queues: ";

// A TCP socket bound to a free loopback port, which is returned in `address`; -1 when that
// fails.
int BindLoopback(sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A loopback IPP server with a script: for each operation, a function that fills in the
// response (libcups encodes it), or none, and then requests of that operation are read
// and never answered. It stops by itself after `life`, or when the object goes.
class ScriptedScheduler {
public:
    // Fills the response to a request; the request is only read.
    using Answer = std::function<void(ipp_t* request, ipp_t* response)>;

    ScriptedScheduler(std::map<ipp_op_t, Answer> script, std::chrono::seconds life) : script_(std::move(script))
    {
        sockaddr_in address;
        listener_ = BindLoopback(address);
        if (listener_ < 0 || ::listen(listener_, 8) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, end = Clock::now() + life] { Serve(end); });
    }
    ~ScriptedScheduler()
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
    // The operations received, each with its printer-uri (empty when it has none).
    std::vector<std::pair<ipp_op_t, std::string>> Requests() const
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }

private:
    struct Client {
        int fd;
        std::string in;
        bool continued = false;  // "100 Continue" sent for the request in `in`
    };

    void Serve(Clock::time_point end)
    {
        std::vector<Client> clients;
        while (!stop_ && Clock::now() < end) {
            std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
            for (const Client& client : clients)
                fds.push_back({client.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    clients.push_back({fd, {}});
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                Client& client = clients[i - 1];
                char buffer[4096];
                const ssize_t n = ::read(client.fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(client.fd);
                    client.fd = -1;
                    continue;
                }
                received_ += static_cast<size_t>(n);
                client.in.append(buffer, static_cast<size_t>(n));
                while (Handle(client)) {
                }
            }
            std::erase_if(clients, [](const Client& client) { return client.fd < 0; });
        }
        for (const Client& client : clients)
            ::close(client.fd);
    }

    // Takes one whole request from the client's bytes and answers it as the script says;
    // false when no whole request is there yet.
    bool Handle(Client& client)
    {
        const size_t headerEnd = client.in.find("\r\n\r\n");
        if (headerEnd == std::string::npos)
            return false;
        std::string header = client.in.substr(0, headerEnd);
        for (char& c : header)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t length = 0;
        const size_t field = header.find("\r\ncontent-length:");
        if (field != std::string::npos)
            length = std::stoul(header.substr(field + 17));
        if (header.find("\r\nexpect: 100-continue") != std::string::npos && !client.continued) {
            Send(client.fd, "HTTP/1.1 100 Continue\r\n\r\n");
            client.continued = true;
        }
        if (client.in.size() < headerEnd + 4 + length)
            return false;
        std::string body = client.in.substr(headerEnd + 4, length);
        client.in.erase(0, headerEnd + 4 + length);
        client.continued = false;

        ipp_t* request = ippNew();
        Cursor cursor{body, 0};
        const ipp_state_t state = ippReadIO(&cursor, Cursor::Read, 1, nullptr, request);
        const ipp_op_t operation = ippGetOperation(request);
        ipp_attribute_t* printer = ippFindAttribute(request, "printer-uri", IPP_TAG_URI);
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            requests_.emplace_back(operation, printer ? ippGetString(printer, 0, nullptr) : "");
        }
        const auto answer = script_.find(operation);
        if (state == IPP_STATE_DATA && answer != script_.end() && answer->second) {
            ipp_t* response = ippNewResponse(request);
            answer->second(request, response);
            std::string bytes;
            ippWriteIO(
                &bytes,
                [](void* context, ipp_uchar_t* from, size_t count) -> ssize_t {
                    static_cast<std::string*>(context)->append(reinterpret_cast<char*>(from), count);
                    return static_cast<ssize_t>(count);
                },
                1, nullptr, response);
            ippDelete(response);
            Send(client.fd, "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
                                std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
        }
        ippDelete(request);
        return true;
    }

    // Hands a request's body to ippReadIO.
    struct Cursor {
        const std::string& bytes;
        size_t at;

        static ssize_t Read(void* context, ipp_uchar_t* to, size_t count)
        {
            Cursor& cursor = *static_cast<Cursor*>(context);
            count = std::min(count, cursor.bytes.size() - cursor.at);
            std::memcpy(to, cursor.bytes.data() + cursor.at, count);
            cursor.at += count;
            return static_cast<ssize_t>(count);
        }
    };

    static void Send(int fd, const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    std::map<ipp_op_t, Answer> script_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> received_{0};
    mutable std::mutex mutex_;
    std::vector<std::pair<ipp_op_t, std::string>> requests_;
};

// Runs korvane-usb's library against the server at 127.0.0.1:port with a 1 s time-out;
// its status, its reports and how long it took.
struct RunResult {
    int status;
    Reports reports;
    Clock::duration took;
};

RunResult RunAgainst(int port, const char* mode)
{
    cupsSetServer(("127.0.0.1:" + std::to_string(port)).c_str());
    cupsSetEncryption(HTTP_ENCRYPTION_NEVER);
    const ZavTest::TempDir dir;
    Kelpwood::QueueManagerSettings settings;
    settings.modelFolder = dir.Path().string();
    settings.lockFile = (dir / "korvane-usb.lock").string();
    settings.requestTimeout = std::chrono::seconds(1);
    RunResult result{};
    const char* argv[] = {"korvane-usb", mode};
    const auto start = Clock::now();
    result.status = Kelpwood::RunQueueManager(
        2, argv, [&](int priority, const std::string& message) { result.reports.emplace_back(priority, message); },
        settings);
    result.took = Clock::now() - start;
    cupsSetServer(nullptr);
    return result;
}

TEST(SchedulerTimeoutTest, SilentSchedulerEndsTheRun)
{
    const ScriptedScheduler server({}, std::chrono::seconds(60));
    ASSERT_NE(server.Port(), 0);
    // Both modes start with the listing of the queues.
    for (const char* mode : {"", "--delete-all"}) {
        const RunResult r = RunAgainst(server.Port(), mode);
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.reports, (Reports{{LOG_CRIT, kPrefix + "CUPS server did not answer CUPS-Get-Printers within 1 s"}}))
            << mode;
        // Well before the server would give up by itself.
        EXPECT_LT(r.took, std::chrono::seconds(30)) << mode;
    }
    EXPECT_GT(server.Received(), 0u);
}

// The scheduler lists three zav queues (and one of another scheme), then answers each
// deletion as the case says. A refusal is reported and the next queue tried, and the run
// counts as done; no answer ends the run at the first deletion, as any request does.
TEST(SchedulerTimeoutTest, DeleteAllAgainstASchedulerThatRefusesOrFallsSilent)
{
    const auto listing = [](ipp_t*, ipp_t* response) {
        const std::vector<std::pair<std::string, std::string>> queues = {
            {"one", "zav://0/?p=513"}, {"net", "socket://127.0.0.1:9100"}, {"two", "zav://1/?p=513"},
            {"three", "zav://2/"}};
        for (const auto& [name, uri] : queues) {
            ippAddSeparator(response);
            ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.c_str());
            ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri.c_str());
        }
    };
    const auto noClasses = [](ipp_t*, ipp_t* response) { ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_FOUND); };
    const auto refuse = [](ipp_t*, ipp_t* response) { ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_POSSIBLE); };
    const auto accept = [](ipp_t*, ipp_t*) {};
    const std::string printers = "ipp://localhost/printers/";
    const std::vector<std::string> all = {printers + "one", printers + "two", printers + "three"};
    const std::string status = "CUPS returned status " + std::to_string(IPP_STATUS_ERROR_NOT_POSSIBLE);

    struct Case {
        const char* name;
        ScriptedScheduler::Answer deletion;  // empty: never answered
        int status;
        std::vector<std::string> deleted;  // the printer-uri of each deletion asked for
        Reports reports;
    };
    const std::vector<Case> cases = {
        {"accepted", accept, 0, all, {}},
        {"refused",
         refuse,
         0,
         all,
         {{LOG_DEBUG, status}, {LOG_DEBUG, "Unable to remove the print queue for: one"},
          {LOG_DEBUG, status}, {LOG_DEBUG, "Unable to remove the print queue for: two"},
          {LOG_DEBUG, status}, {LOG_DEBUG, "Unable to remove the print queue for: three"}}},
        {"silent",
         nullptr,
         1,
         {printers + "one"},
         {{LOG_CRIT, kPrefix + "CUPS server did not answer CUPS-Delete-Printer within 1 s"}}},
    };
    for (const Case& c : cases) {
        const ScriptedScheduler server({{IPP_OP_CUPS_GET_PRINTERS, listing},
                                        {IPP_OP_CUPS_GET_CLASSES, noClasses},
                                        {IPP_OP_CUPS_DELETE_PRINTER, c.deletion}},
                                       std::chrono::seconds(60));
        ASSERT_NE(server.Port(), 0);
        const RunResult r = RunAgainst(server.Port(), "--delete-all");
        EXPECT_EQ(r.status, c.status) << c.name;
        std::vector<std::string> deleted;
        for (const auto& [operation, uri] : server.Requests())
            if (operation == IPP_OP_CUPS_DELETE_PRINTER)
                deleted.push_back(uri);
        EXPECT_EQ(deleted, c.deleted) << c.name;
        EXPECT_EQ(r.reports, c.reports) << c.name;
        EXPECT_LT(r.took, std::chrono::seconds(30)) << c.name;
    }
}

// A socket bound to a loopback port and not listening: connections to it are refused.
class ClosedPort {
public:
    ClosedPort()
    {
        sockaddr_in address;
        fd_ = BindLoopback(address);
        if (fd_ >= 0)
            port_ = ntohs(address.sin_port);
    }
    ~ClosedPort()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A listener that never accepts, with its queue of finished connections filled: the
// system drops the next connection's handshake, so connecting waits until it gives up.
// Full() is false when this system answered the filler connections anyway.
class FullListener {
public:
    FullListener()
    {
        sockaddr_in address;
        fd_ = BindLoopback(address);
        if (fd_ < 0 || ::listen(fd_, 0) != 0)
            return;
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 8 && !full_; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (filler < 0)
                return;
            fillers_.push_back(filler);
            if (::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                errno != EINPROGRESS)
                continue;
            pollfd done = {filler, POLLOUT, 0};
            full_ = ::poll(&done, 1, 300) == 0;  // its handshake was dropped
        }
    }
    ~FullListener()
    {
        for (const int filler : fillers_)
            ::close(filler);
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Port() const { return port_; }
    bool Full() const { return full_; }

private:
    int fd_ = -1;
    int port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

// A connection that fails ends the run with a line that names the server and why.
TEST(SchedulerTimeoutTest, FailedConnectionNamesTheServerAndTheReason)
{
    const ClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    const std::string refused = "127.0.0.1:" + std::to_string(closed.Port());
    for (const char* mode : {"", "--delete-all"}) {
        const RunResult r = RunAgainst(closed.Port(), mode);
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.reports, (Reports{{LOG_CRIT, kPrefix + "Unable to connect to CUPS server: " + refused +
                                                     ": the connection was refused or the host cannot be reached"}}))
            << mode;
    }

    const FullListener full;
    ASSERT_NE(full.Port(), 0);
    if (!full.Full())
        GTEST_SKIP() << "this system completes every loopback handshake; no connection can be made to wait";
    const RunResult r = RunAgainst(full.Port(), "--delete-all");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.reports, (Reports{{LOG_CRIT, kPrefix + "Unable to connect to CUPS server: 127.0.0.1:" +
                                                 std::to_string(full.Port()) + ": timed out after 1 s"}}));
    EXPECT_LT(r.took, std::chrono::seconds(30));
}

}  // namespace
