#include "files.h"
#include "text_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace parrotix {
namespace {

using test::WriteBytes;
using namespace std::string_literals;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string Pattern(std::size_t size) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; i += 7)
        text[i] = ' ';
    return text;
}

struct ContentCase {
    const char* name;
    std::string bytes;
    std::string expected;
};

void PrintTo(const ContentCase& c, std::ostream* os) {
    *os << c.name;
}

class ContentCases : public testing::TestWithParam<ContentCase> {};

TEST_P(ContentCases, AreReadUpToTheFirstEndOfTextByte) {
    const ContentCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/text.txt");
    WriteBytes(path, c.bytes);
    std::string text = "left over";
    const TextReadResult result = ReadTextFile(path, text);
    ASSERT_EQ(result.status, TextReadStatus::Ok) << result.error.toStdString();
    EXPECT_EQ(text.size(), c.expected.size());
    EXPECT_TRUE(text == c.expected);

    // In pieces: none empty, none over the bound, together the same bytes.
    std::string joined;
    const TextReadResult inPieces = ReadTextFilePieces(path, [&](std::string_view piece) {
        EXPECT_FALSE(piece.empty());
        EXPECT_LE(piece.size(), static_cast<std::size_t>(kTextPieceSize));
        joined.append(piece);
    });
    ASSERT_EQ(inPieces.status, TextReadStatus::Ok);
    EXPECT_TRUE(joined == c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    TextFile, ContentCases,
    testing::Values(
        ContentCase{"Empty", "", ""},
        ContentCase{"LineEndsUntouched", "a\r\nb\nc\rd", "a\r\nb\nc\rd"},
        ContentCase{"NulAndHighBytesKept", "a\0b\xe9\xff"s, "a\0b\xe9\xff"s},
        ContentCase{"EndOfTextCuts", "The cat\x1a sat\x1a", "The cat"},
        ContentCase{"EndOfTextFirst", "\x1a The cat", ""},
        // Reads go in chunks of a mebibyte: the boundaries must neither lose nor repeat bytes.
        ContentCase{"ExactlyOneChunk", Pattern(kMiB), Pattern(kMiB)},
        ContentCase{"EndOfTextStartsTheSecondChunk", Pattern(kMiB) + "\x1a" + Pattern(10),
                    Pattern(kMiB)},
        ContentCase{"EndOfTextInTheThirdChunk", Pattern(2 * kMiB + 5) + "\x1a" + Pattern(kMiB),
                    Pattern(2 * kMiB + 5)}),
    [](const testing::TestParamInfo<ContentCase>& p) { return p.param.name; });

struct RefusalCase {
    const char* name;
    std::function<QString(const QString& dir)> make;
    TextReadStatus status;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalCases : public testing::TestWithParam<RefusalCase> {};

// A FIFO would wait for a writer and /dev/zero would never end: neither may be opened.
TEST_P(RefusalCases, AreReportedWithNoText) {
    const RefusalCase& c = GetParam();
    QTemporaryDir dir;
    std::string text = "left over";
    const TextReadResult result = ReadTextFile(c.make(dir.path()), text);
    EXPECT_EQ(result.status, c.status);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_TRUE(text.empty());
}

INSTANTIATE_TEST_SUITE_P(
    TextFile, RefusalCases,
    testing::Values(
        RefusalCase{"Missing", [](const QString& d) { return d + QStringLiteral("/none"); },
                    TextReadStatus::CannotOpen},
        RefusalCase{"Directory", [](const QString& d) { return d; }, TextReadStatus::CannotOpen},
        RefusalCase{"DevZero", [](const QString&) { return QStringLiteral("/dev/zero"); },
                    TextReadStatus::CannotOpen},
        RefusalCase{"Fifo",
                    [](const QString& d) {
                        const QString path = d + QStringLiteral("/fifo");
                        mkfifo(QFile::encodeName(path).constData(), 0600);
                        return path;
                    },
                    TextReadStatus::CannotOpen},
        // A regular file whose first read fails with an I/O error.
        RefusalCase{"ReadFails", [](const QString&) { return QStringLiteral("/proc/self/mem"); },
                    TextReadStatus::ReadError}),
    [](const testing::TestParamInfo<RefusalCase>& p) { return p.param.name; });

TEST(TextDevice, ReadsAPipeToItsEndInManyPieces) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Far more than a pipe holds, so the reader sees many short reads before the end.
    const std::string sent = Pattern(3 * kMiB + 17) + "\r\nend\x1a" + "not this";
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < sent.size()) {
            const ssize_t n =
                write(fds[1], sent.data() + done, std::min<std::size_t>(4000, sent.size() - done));
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        close(fds[1]);
    });
    QFile in;
    ASSERT_TRUE(in.open(fds[0], QIODevice::ReadOnly));
    std::string text;
    const TextReadResult result = ReadTextDevice(in, text);
    writer.join();
    close(fds[0]);
    ASSERT_EQ(result.status, TextReadStatus::Ok);
    EXPECT_TRUE(text == sent.substr(0, sent.find('\x1a')));
}

TEST(TextDevice, AFailingReadIsAnErrorNotTheEnd) {
    QTemporaryDir dir;
    const int fd = open(QFile::encodeName(dir.path()).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    QFile in;
    ASSERT_TRUE(in.open(fd, QIODevice::ReadOnly));
    std::string text = "left over";
    const TextReadResult result = ReadTextDevice(in, text);
    close(fd);
    EXPECT_EQ(result.status, TextReadStatus::ReadError);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_TRUE(text.empty());
}

} // namespace
} // namespace parrotix
