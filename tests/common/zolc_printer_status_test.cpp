/*
 * Tests ZOLCPrinterStatus, which parses a printer status frame from a byte buffer, and
 * ReadZOLCPrinterStatus, which reads one from a file descriptor. Frame builds the 13-byte answer:
 * a 01 02 header, a two-digit status, a five-byte count area and a 03 04 0A 0D trailer. The buffer
 * tests pin down the field conversion and the exact exception class and message for each failure.
 * The descriptor tests run once over a pipe and once over a Unix socket pair. They check that the
 * reader never waits for data, never issues a second read for a partial answer, and how much it
 * consumes when the framing is wrong.
 */
#include "common/zolc_printer_status.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <typeinfo>
#include <unistd.h>

using namespace Kelpwood;

namespace {

using Bytes = std::vector<uint8_t>;

// 01 02, the 2-byte status field, the 5 bytes of the count area, 03 04 0A 0D.
Bytes Frame(const std::string& status, const std::string& countArea)
{
    // Built as one text first: inserting into a two-byte vector trips a false
    // -Warray-bounds in g++ 12's Release build.
    const std::string text = std::string("\x01\x02") + status + countArea + "\x03\x04\x0A\x0D";
    // With a two-byte status and a five-byte count area the frame is 13 bytes: header at 0–1,
    // status at 2–3, count area at 4–8 and trailer at 9–12. Callers that need a NUL byte in the
    // count area pass a std::string built with an explicit length.
    return Bytes(text.begin(), text.end());
}

// The two ends of a pipe or a socket pair, closed on destruction.
class Channel {
public:
    enum Kind { Pipe, SocketPair };
    explicit Channel(Kind kind)
    {
        int fds[2];
        // Both kinds give a descriptor to read and a descriptor to write, so every channel test
        // can run unchanged on either.
        const int rc = kind == Pipe ? ::pipe(fds) : ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        EXPECT_EQ(rc, 0);
        reader_ = fds[0];
        writer_ = fds[1];
    }
    ~Channel()
    {
        // Goes through CloseWriter, so a writer already closed by a test (now -1) is not closed a
        // second time.
        CloseWriter();
        ::close(reader_);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int Reader() const { return reader_; }
    int Writer() const { return writer_; }
    void Send(const Bytes& bytes) const
    {
        // A frame must go out in one write, so the reader sees every byte at once unless a test
        // sends deliberately short data.
        ASSERT_EQ(::write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void CloseWriter()
    {
        // The -1 check makes closing idempotent. Tests close early to signal end of input, and the
        // destructor then calls this again.
        if (writer_ >= 0) {
            ::close(writer_);
            writer_ = -1;
        }
    }
    // Whatever is still waiting, read without blocking.
    Bytes Remaining() const
    {
        // Non-blocking is switched on only for this one read and then restored. An empty channel
        // then returns -1 at once instead of hanging, and that becomes an empty result.
        const int flags = ::fcntl(reader_, F_GETFL);
        ::fcntl(reader_, F_SETFL, flags | O_NONBLOCK);
        Bytes rest(64);
        const ssize_t n = ::read(reader_, rest.data(), rest.size());
        ::fcntl(reader_, F_SETFL, flags);
        // A failed read (-1) or end of file (0) both give an empty vector; at most 64 bytes are
        // returned.
        rest.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return rest;
    }

private:
    // -1 marks a descriptor that is not open.
    int reader_ = -1;
    int writer_ = -1;
};

// Runs `action`, expecting exactly the class E (not a subclass) with `message`.
template <typename E, typename Action>
void ExpectExactly(Action action, const char* message)
{
    try {
        action();
        // Reached only when action returns normally. An exception not derived from E leaves this
        // function and is reported by the test framework as unexpected.
        ADD_FAILURE() << "expected \"" << message << "\"";
    } catch (const E& e) {
        // A catch of const E& also matches subclasses, so comparing the dynamic type is what
        // rejects a derived exception.
        EXPECT_EQ(typeid(e), typeid(E)) << "thrown " << typeid(e).name();
        EXPECT_STREQ(e.what(), message);
    }
}

// status and countArea are the raw field bytes for Frame; code and count are the values the parsed
// status must report.
struct FieldCase {
    const char* status;
    const char* countArea;
    uint16_t code;
    uint16_t count;
};

// Fields follow the standard conversion, each within its own bytes; the count is
// frame offsets 4 to 7.
const FieldCase kGoodFields[] = {
    {"05", "12345", 5, 1234},
    {"00", "0000X", 0, 0},
    {"99", "9999\x00", 99, 9999},
    {" 7", "  42 ", 7, 42},      // leading white space
    {"7x", "3abcd", 7, 3},       // digits up to the first non-digit
    {"-1", "-001x", 65535, 65535},  // negative numbers wrap modulo 65536
    {"+3", "+12 9", 3, 12},
    {"12", "12349", 12, 1234},   // no digit borrowed from the next field
};

// A default-constructed status reports zero for both fields.
TEST(ZOLCPrinterStatusTest, DefaultIsZero)
{
    const ZOLCPrinterStatus status;
    EXPECT_EQ(status.StatusCode(), 0);
    EXPECT_EQ(status.RemainingCount(), 0);
}

TEST(ZOLCPrinterStatusTest, BufferFieldsAreReadFromTheirOwnBytes)
{
    for (const auto& c : kGoodFields) {
        SCOPED_TRACE(testing::Message() << "\"" << c.status << "\" \"" << c.countArea << "\"");
        // The explicit length 5 keeps the NUL in "9999\x00" as the fifth byte, so the frame stays
        // 13 bytes.
        const ZOLCPrinterStatus status(Frame(c.status, std::string(c.countArea, 5)));
        EXPECT_EQ(status.StatusCode(), c.code);
        EXPECT_EQ(status.RemainingCount(), c.count);
    }
}

TEST(ZOLCPrinterStatusTest, BufferFailuresUseOnlyTheBaseClass)
{
    // 12 is one byte short of a frame. It is rejected as too small even though the buffer form
    // never looks at the trailer's contents.
    for (const std::size_t size : {0u, 1u, 2u, 12u}) {
        Bytes buffer = Frame("05", "12345");
        buffer.resize(size);
        ExpectExactly<ZOLCPrinterStatusException>([&] { ZOLCPrinterStatus s(buffer); },
                                                 "Response from printer is too small");
    }
    Bytes wrongStart = Frame("05", "12345");
    // A wrong second header byte gives a different message from the field errors below, but it
    // still uses the base class.
    wrongStart[1] = 0x03;
    ExpectExactly<ZOLCPrinterStatusException>([&] { ZOLCPrinterStatus s(wrongStart); },
                                             "Unexpected response from printer");
    // None of these fields starts with a digit after optional blanks and one sign. In "    1" the
    // 1 sits at offset 8, outside the four count digits.
    for (const auto& fields : {std::pair{"xx", "12345"}, std::pair{"  ", "12345"},
                               std::pair{"05", "    1"}, std::pair{"-x", "12345"},
                               std::pair{"05", "+ 123"}}) {
        const std::string status = fields.first, count = fields.second;
        SCOPED_TRACE(testing::Message() << status << " " << count);
        // The buffer form throws the base class exactly for bad fields, while the descriptor form
        // throws InvalidZOLCPrinterStatusException with the same message.
        ExpectExactly<ZOLCPrinterStatusException>([&] { ZOLCPrinterStatus s(Frame(status, count)); },
                                                 "The response from the printer was invalid");
    }
}

TEST(ZOLCPrinterStatusTest, BufferIgnoresTheTrailerAndExtraBytes)
{
    Bytes buffer = Frame("42", "0017?");
    // Offset 9 is the trailer's first byte. Changing it and appending four more bytes still
    // parses, since the buffer form reads only the header and the fields.
    buffer[9] = 'A';
    buffer.insert(buffer.end(), {'m', 'o', 'r', 'e'});
    const ZOLCPrinterStatus status(buffer);
    EXPECT_EQ(status.StatusCode(), 42);
    EXPECT_EQ(status.RemainingCount(), 17);
}

class StatusChannelTest : public ::testing::TestWithParam<Channel::Kind> {};

TEST_P(StatusChannelTest, ReadsAWholeAnswerLikeTheBufferForm)
{
    for (const auto& c : kGoodFields) {
        SCOPED_TRACE(testing::Message() << "\"" << c.status << "\" \"" << c.countArea << "\"");
        Channel channel(GetParam());
        const Bytes frame = Frame(c.status, std::string(c.countArea, 5));
        channel.Send(frame);
        // Each iteration uses a fresh channel, so one case's bytes cannot leak into the next.
        const ZOLCPrinterStatus fromDescriptor = ReadZOLCPrinterStatus(channel.Reader());
        const ZOLCPrinterStatus fromBuffer(frame);
        EXPECT_EQ(fromDescriptor.StatusCode(), c.code);
        EXPECT_EQ(fromDescriptor.RemainingCount(), fromBuffer.RemainingCount());
        // The read takes exactly the 13 frame bytes and leaves nothing behind.
        EXPECT_TRUE(channel.Remaining().empty());
    }
}

TEST_P(StatusChannelTest, NothingWaitingFailsAtOnce)
{
    Channel channel(GetParam());
    const auto start = std::chrono::steady_clock::now();
    // The writer is still open and nothing was sent, so the reader reports the Empty subclass
    // immediately instead of waiting.
    ExpectExactly<EmptyZOLCPrinterStatusException>([&] { ReadZOLCPrinterStatus(channel.Reader()); },
                                                  "There was no printer status to read");
    // Not a timing test: a wait would block here for good, since nothing is ever sent.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A closed peer with no data counts as something to read. The zero-byte read then fails with the
// base-class short-read message, not the Empty one.
TEST_P(StatusChannelTest, ClosedPeerIsReadableButShort)
{
    Channel channel(GetParam());
    channel.CloseWriter();
    ExpectExactly<ZOLCPrinterStatusException>([&] { ReadZOLCPrinterStatus(channel.Reader()); },
                                             "Unable to read the requested number of bytes from the printer");
}

TEST_P(StatusChannelTest, AnswerArrivingInPiecesFailsWithoutASecondRead)
{
    struct Case {
        const char* what;
        Bytes sent;
        bool closeAfter;
    };
    const Bytes frame = Frame("05", "12345");
    // Each case is a prefix of the frame (2, 5, 12 or 1 bytes). In three of them the writer stays
    // open, so a second read would block and hang the test instead of failing it.
    const Case cases[] = {
        {"header, then the peer closes", Bytes(frame.begin(), frame.begin() + 2), true},
        {"header and part of the middle", Bytes(frame.begin(), frame.begin() + 5), false},
        {"all but the trailer's last byte", Bytes(frame.begin(), frame.end() - 1), false},
        {"a single byte", Bytes{0x01}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Channel channel(GetParam());
        channel.Send(c.sent);
        if (c.closeAfter) {
            channel.CloseWriter();
        }
        ExpectExactly<ZOLCPrinterStatusException>([&] { ReadZOLCPrinterStatus(channel.Reader()); },
                                                 "Unable to read the requested number of bytes from the printer");
    }
}

// The reader never waits for an answer: a printer that sends the start of its answer and
// then falls silent (its end still open) leaves the rest missing, not a blocked filter.
// Should the reader block, the watchdog sends the rest of the frame, so the read completes
// and the missing exception shows as a failure instead of a hang.
TEST_P(StatusChannelTest, SilentPeerAfterAPartialAnswerIsShortNotAWait)
{
    const Bytes frame = Frame("05", "12345");
    // 2 bytes is the header alone; 9 bytes is header, status and count area without the trailer.
    for (const std::size_t sentFirst : {std::size_t{2}, std::size_t{9}}) {
        SCOPED_TRACE(testing::Message() << sentFirst << " bytes, then silence");
        Channel channel(GetParam());
        channel.Send(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(sentFirst)));

        std::mutex mutex;
        std::condition_variable returned;
        bool done = false;
        // Waits up to ten seconds for the read to return. On timeout it completes the frame, so a
        // blocked reader wakes up and the test fails instead of hanging.
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate covers spurious wake-ups and a notify that arrives before the wait
            // starts.
            if (!returned.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
                channel.Send(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(sentFirst), frame.end()));
            }
        });
        ExpectExactly<ZOLCPrinterStatusException>([&] { ReadZOLCPrinterStatus(channel.Reader()); },
                                                 "Unable to read the requested number of bytes from the printer");
        {
            // done is set under the mutex and then notified, so the watchdog returns without
            // sending. The join must come before channel is destroyed, because the watchdog refers
            // to it.
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        returned.notify_one();
        watchdog.join();
    }
}

TEST_P(StatusChannelTest, WrongFramingIsInvalidAndConsumesWhatWasRead)
{
    Channel channel(GetParam());
    Bytes badStart = Frame("05", "12345");
    // A bad first header byte is detected after only the two header bytes are read.
    badStart[0] = 0x02;
    channel.Send(badStart);
    ExpectExactly<InvalidZOLCPrinterStatusException>([&] { ReadZOLCPrinterStatus(channel.Reader()); },
                                                    "The response from the printer was invalid");
    // The other 11 bytes are still waiting, so the header is checked before the rest of the frame
    // is read; Remaining then drains them.
    EXPECT_EQ(channel.Remaining(), Bytes(badStart.begin() + 2, badStart.end()));

    Bytes badEnd = Frame("05", "12345");
    // Changing the trailer's last byte makes the descriptor form reject the frame, though the
    // buffer form ignores the trailer.
    badEnd[12] = 0x0A;
    channel.Send(badEnd);
    ExpectExactly<InvalidZOLCPrinterStatusException>([&] { ReadZOLCPrinterStatus(channel.Reader()); },
                                                    "The response from the printer was invalid");
    // Here the whole frame was consumed before the trailer check failed.
    EXPECT_TRUE(channel.Remaining().empty());

    // Bad status and count fields give the Invalid subclass here, unlike the buffer form at the
    // same message.
    channel.Send(Frame("ab", "12345"));
    ExpectExactly<InvalidZOLCPrinterStatusException>([&] { ReadZOLCPrinterStatus(channel.Reader()); },
                                                    "The response from the printer was invalid");
    channel.Send(Frame("05", "x1234"));
    ExpectExactly<InvalidZOLCPrinterStatusException>([&] { ReadZOLCPrinterStatus(channel.Reader()); },
                                                    "The response from the printer was invalid");
}

// The lambda names each instance, giving test names ending in Pipe and SocketPair.
INSTANTIATE_TEST_SUITE_P(PipeAndSocketPair, StatusChannelTest,
                         ::testing::Values(Channel::Pipe, Channel::SocketPair),
                         [](const auto& info) { return info.param == Channel::Pipe ? "Pipe" : "SocketPair"; });

TEST(ZOLCPrinterStatusTest, DescriptorThatIsNotOpenHasNothingToRead)
{
    int fds[2];
    // Both ends are closed at once, so fds[0] is a descriptor number that is no longer open; -1 is
    // never valid. Both report Empty.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    for (const int fd : {fds[0], -1}) {
        ExpectExactly<EmptyZOLCPrinterStatusException>([&] { ReadZOLCPrinterStatus(fd); },
                                                      "There was no printer status to read");
    }
}

TEST(ZOLCPrinterStatusTest, ReadExactlyTakesOneReadOnly)
{
    Channel channel(Channel::Pipe);
    channel.Send(Bytes{1, 2, 3, 4, 5});
    Bytes three(3);
    // Three of the five waiting bytes are taken, leaving 4 and 5.
    ReadExactly(channel.Reader(), three);
    EXPECT_EQ(three, (Bytes{1, 2, 3}));
    Bytes four(4);
    // Only two bytes remain for a four-byte request. One read returns short and is reported,
    // rather than followed by a further read.
    ExpectExactly<ZOLCPrinterStatusException>([&] { ReadExactly(channel.Reader(), four); },
                                             "Unable to read the requested number of bytes from the printer");

    // Reading from the pipe's write end fails.
    Bytes one(1);
    // A read on the pipe's write end returns an error, which gets its own message, distinct from a
    // short read.
    ExpectExactly<ZOLCPrinterStatusException>([&] { ReadExactly(channel.Writer(), one); },
                                             "Unable to read any data from the printer");
}

TEST(ZOLCPrinterStatusTest, FamilyRelations)
{
    // The Invalid subclass can be caught as the base ZOLCPrinterStatusException, and the Empty one
    // as the more general Exception.
    EXPECT_THROW(throw InvalidZOLCPrinterStatusException(), ZOLCPrinterStatusException);
    EXPECT_THROW(throw EmptyZOLCPrinterStatusException(), Exception);
}

}  // namespace
