// The printer connection and the network address, in the test's own process: a socket
// pair of the record kind (SOCK_SEQPACKET) shows each write(2) as one record, so "one
// command, one write" and the copy's block sizes can be seen.
#include "tool/printer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tool/network_address.h"
#include "tool/program.h"

namespace {

using Kelpwood::IOException;
using Kelpwood::Network::Address;
using Kelpwood::Network::AddressException;
using Kelpwood::ZAVTool::Printer;

// A printer over one end of a record socket pair; the test holds the other end.
class RecordPrinter {
public:
    // SOCK_SEQPACKET keeps each write(2) as one record, so the test can count writes. The host end
    // is handed to the Printer through the opener, and the closer lambda closes whatever
    // descriptor it gets. The test keeps only peer_.
    RecordPrinter()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        const int host = fds[0];
        peer_ = fds[1];
        printer_ = std::make_unique<Printer>("pair", [host] { return host; }, [](int fd) { ::close(fd); }, false);
    }
    // This closes only the test's end. printer_ is destroyed after this body runs, and the host
    // end's closing is left to its closer.
    ~RecordPrinter() { ::close(peer_); }

    Printer& Get() { return *printer_; }
    int Peer() const { return peer_; }

    // The records the printer wrote, read until nothing more waits.
    std::vector<std::string> Records()
    {
        std::vector<std::string> records;
        char buffer[65536];
        for (;;) {
            // MSG_DONTWAIT makes an empty queue return -1 at once instead of blocking; that and 0
            // both end the list. Each successful recv yields exactly one record of up to 65536
            // bytes.
            const ssize_t count = ::recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count <= 0)
                return records;
            records.emplace_back(buffer, static_cast<std::size_t>(count));
        }
    }

    // A short send fails the test, but ASSERT_EQ only returns from this helper, not from the
    // calling test.
    void Send(const std::string& bytes) { ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }

private:
    int peer_ = -1;
    std::unique_ptr<Printer> printer_;
};

// Returns what() of any std::exception thrown by f, or "" when f returns normally, so tests
// compare messages directly. Exceptions of other types pass through uncaught.
template <typename F>
std::string FailureOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(PrinterTest, EachCommandIsOneWrite)
{
    RecordPrinter pair;
    pair.Get().SendCommand("WS");
    // Per the expected record, each '+' takes the value's sign and each letter run becomes a
    // zero-padded field of its width: 15 → +015, -20 → -020, 3 → +03.
    pair.Get().SendCommand("AX;+bbb,+ddd,+ff", 15, -20, 3);
    pair.Get().Write(std::string("raw"));
    pair.Get().Write(std::vector<uint8_t>{0x00, 0xFF});
    pair.Get().Write(std::string());  // connects, writes nothing
    // The empty Write leaves no record, so five calls give four records.
    EXPECT_EQ(pair.Records(), (std::vector<std::string>{"{WS|}\n", "{AX;+015,-020,+03|}\n", "raw",
                                                       std::string("\0\xff", 2)}));
}

TEST(PrinterTest, TemplateErrorsSendNothing)
{
    RecordPrinter pair;
    EXPECT_EQ(FailureOf([&] { pair.Get().SendCommand("T;abcde", 1); }),
              "Wrong number of arguments for command: T;abcde");
    // A template with the wrong number of arguments throws before any byte is written.
    EXPECT_TRUE(pair.Records().empty());
}

TEST(PrinterTest, CopiesADescriptorInBlocks)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The whole write must fit in the pipe's buffer, because nothing reads yet. Closing the write
    // end then gives WriteFrom its end of input.
    const std::string data(10000, 'z');
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), ssize_t(data.size()));
    ::close(fds[1]);
    RecordPrinter pair;
    pair.Get().WriteFrom(fds[0]);
    ::close(fds[0]);
    const std::vector<std::string> records = pair.Records();
    // 10000 = 4096 + 4096 + 1808: the copy reads blocks of up to 4096 bytes and writes each one as
    // its own record.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].size(), 4096u);
    EXPECT_EQ(records[1].size(), 4096u);
    EXPECT_EQ(records[2].size(), 1808u);
}

TEST(PrinterTest, ReadErrorOfTheInputIsReported)
{
    RecordPrinter pair;
    // Reading a directory descriptor fails with an error rather than returning 0, so this reaches
    // the read-error path and not end of input.
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(FailureOf([&] { pair.Get().WriteFrom(folder); }), "Unexpected read error before end of input");
    ::close(folder);
}

TEST(PrinterTest, AnswerInPiecesWithinTheTimeOut)
{
    RecordPrinter pair;
    // The thread plays the printer. Its two sends arrive 50 ms apart as two records of 5 and 8
    // bytes, which Read must join to fill all 13.
    std::thread printer([&] {
        pair.Send("01234");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pair.Send("56789abc");
    });
    std::vector<uint8_t> answer(13, 0);
    pair.Get().Read(answer, 5000);
    printer.join();
    EXPECT_EQ(std::string(answer.begin(), answer.end()), "0123456789abc");
}

// The time-out bounds the whole read: a byte every 40 ms would satisfy any per-wait
// time-out, but not 13 bytes within 200 ms. What arrived stays in the buffer.
TEST(PrinterTest, TimeOutCoversTheWholeRead)
{
    RecordPrinter pair;
    std::atomic<bool> done = false;
    std::thread printer([&] {
        // done stops the sender once Read has failed, so join need not wait out all 13 sends
        // (about 520 ms).
        for (int i = 0; i < 13 && !done; ++i) {
            pair.Send(std::string(1, static_cast<char>('A' + i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    std::vector<uint8_t> answer(13, 0);
    EXPECT_EQ(FailureOf([&] { pair.Get().Read(answer, 200); }), "Timed out waiting for data from printer");
    done = true;
    printer.join();
    // At one byte per 40 ms, only the first handful of the 13 bytes can arrive within 200 ms. The
    // first byte is kept and the last stays 0.
    EXPECT_EQ(answer[0], 'A');
    EXPECT_EQ(answer[12], 0);
}

TEST(PrinterTest, PeerClosingDuringARead)
{
    RecordPrinter pair;
    pair.Send("01234");
    ::shutdown(pair.Peer(), SHUT_WR);
    std::vector<uint8_t> answer(13, 0);
    EXPECT_EQ(FailureOf([&] { pair.Get().Read(answer, 5000); }), "Unable to read any data from printer");
    EXPECT_EQ(answer[4], '4');

    std::vector<uint8_t> none;
    // An empty buffer asks for nothing, so Read returns without throwing even though the peer is
    // shut.
    pair.Get().Read(none, 0);  // nothing to wait for
}

TEST(PrinterTest, AFailedOpenerIsNotRunAgain)
{
    int calls = 0;
    // The opener returns -1. The second use fails with the same message without calling it again,
    // which leaves calls at 1.
    Printer printer("p", [&] { ++calls; return -1; }, [](int) {}, false);
    EXPECT_EQ(FailureOf([&] { printer.SendCommand("WS"); }), "Unable to connect to device");
    EXPECT_EQ(FailureOf([&] { printer.Write(std::string("x")); }), "Unable to connect to device");
    EXPECT_EQ(calls, 1);

    // A default-built Printer has no opener, so Connect throws instead of calling one.
    Printer none;
    EXPECT_EQ(none.GetName(), "unknown");
    EXPECT_EQ(FailureOf([&] { none.Connect(); }), "No method to connect to device");
}

// An opener that throws leaves the printer as it was: the next use tries again.
TEST(PrinterTest, AThrowingOpenerMayBeRetried)
{
    int calls = 0;
    Printer printer("p", [&]() -> int { ++calls; throw AddressException("Unable to connect"); }, [](int) {}, false);
    EXPECT_EQ(FailureOf([&] { printer.Connect(); }), "Unable to connect");
    EXPECT_EQ(FailureOf([&] { printer.Connect(); }), "Unable to connect");
    EXPECT_EQ(calls, 2);
}

TEST(PrinterTest, TheCloserRunsOnceForTheMovedPrinter)
{
    std::vector<int> closed;
    {
        // 7 is never opened; the closer only records it. After the move the closer runs once, not
        // once for each object.
        Printer first("p", [] { return 7; }, [&](int fd) { closed.push_back(fd); }, false);
        Printer second(std::move(first));
        second.Connect();
    }
    EXPECT_EQ(closed, std::vector<int>{7});
}

TEST(PrinterTest, WriteAllChecksItsDescriptor)
{
    // A zero-length write returns without touching the descriptor, so -1 is rejected only when
    // there are bytes to write.
    Kelpwood::ZAVTool::WriteAll(-1, "", 0);
    EXPECT_EQ(FailureOf([] { Kelpwood::ZAVTool::WriteAll(-1, "x", 1); }), "Invalid file descriptor");
}

TEST(PrinterTest, StandardOutputPrinter)
{
    const Printer printer = Printer::FromName("-");
    EXPECT_EQ(printer.GetName(), "stdout");
    EXPECT_FALSE(printer.IsFromCUPS());
}

TEST(PrinterTest, OnlySocketURIs)
{
    // Only the socket scheme is accepted. The name is host:port, with the port taken from the
    // URI's default of 9100.
    EXPECT_EQ(FailureOf([] { Printer::FromURI(Kelpwood::URI("lpd://127.0.0.1/q", 9100)); }),
              "Unsupported printer connection type, only \"socket\" printers accepted");
    const Printer printer = Printer::FromURI(Kelpwood::URI("socket://127.0.0.1", 9100));
    EXPECT_EQ(printer.GetName(), "127.0.0.1:9100");
}

TEST(NetworkAddressTest, ResolvesTheFirstAddress)
{
    const Address address("10.0.0.5:9100");
    ASSERT_TRUE(address.IsValid());
    ASSERT_EQ(address.GetFamily(), AF_INET);
    ASSERT_EQ(address.GetLength(), sizeof(sockaddr_in));
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address.GetSocketAddress());
    EXPECT_EQ(ntohs(ipv4->sin_port), 9100);
    EXPECT_EQ(ntohl(ipv4->sin_addr.s_addr), 0x0A000005u);

    // A copy stays valid when the original goes.
    auto original = std::make_unique<Address>("127.0.0.1:631");
    // The copy must hold its own socket address, since it is read after the original is destroyed.
    const Address copy = *original;
    original.reset();
    EXPECT_TRUE(copy.IsValid());
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(copy.GetSocketAddress())->sin_port), 631);
}

TEST(NetworkAddressTest, Failures)
{
    EXPECT_EQ(FailureOf([] { Address("printer"); }), "Expected \"host:port\" format");
    // Resolver failures are a line on standard error and an unresolved object.
    std::ostringstream errors;
    // Standard error is captured so the resolver's messages can be checked. It is restored before
    // the expectations, so their failures print normally.
    std::streambuf* const saved = std::cerr.rdbuf(errors.rdbuf());
    const Address ipv6("fe80::1:9100");
    const Address zero("127.0.0.1:0");
    // 75636 is above 65535, and it must not be wrapped to 75636 - 65536 = 10100.
    const Address wrapped("127.0.0.1:75636");
    std::cerr.rdbuf(saved);
    EXPECT_FALSE(ipv6.IsValid());
    EXPECT_FALSE(zero.IsValid());
    EXPECT_FALSE(wrapped.IsValid());
    EXPECT_EQ(errors.str().rfind("Unable to resolve fe80::1:9100: ", 0), 0u) << errors.str();
    // An unresolved address has no family to make a socket with, so Connect fails at that first
    // step.
    EXPECT_EQ(FailureOf([&] { zero.Connect(); }), "Unable to create socket");
}

TEST(NetworkAddressTest, NumericServices)
{
    using Kelpwood::Network::IsNumericService;
    // Per these cases, leading blanks and one sign are accepted before the digits. A lone sign, an
    // empty string or any non-digit makes the service non-numeric.
    EXPECT_TRUE(IsNumericService("9100"));
    EXPECT_TRUE(IsNumericService(" +9100"));
    EXPECT_TRUE(IsNumericService("-1"));
    EXPECT_FALSE(IsNumericService("ipp"));
    EXPECT_FALSE(IsNumericService("91x"));
    EXPECT_FALSE(IsNumericService(""));
    EXPECT_FALSE(IsNumericService("-"));
}

TEST(ProgramUnitTest, EmptyArgumentList)
{
    std::ostringstream errors;
    std::streambuf* const saved = std::cerr.rdbuf(errors.rdbuf());
    // With no words at all, not even a program name, the run ends with status 1 and one line on
    // standard error.
    const int status = Kelpwood::ZAVTool::RunZAVTool({});
    std::cerr.rdbuf(saved);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors.str(), "Invalid invocation\n");
}

}  // namespace
