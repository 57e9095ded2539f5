#include "files.h"
#include "mapped_text.h"
#include "text_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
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

    // Mapped: the same bytes where they are, unless there are none to map.
    CMappedText mapped;
    ASSERT_EQ(mapped.Map(path).status, TextReadStatus::Ok);
    EXPECT_EQ(mapped.IsMapped(), !c.bytes.empty());
    EXPECT_TRUE(mapped.Text() == c.expected);
    EXPECT_FALSE(mapped.CutShort());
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
    const QString path = c.make(dir.path());
    const TextReadResult result = ReadTextFile(path, text);
    EXPECT_EQ(result.status, c.status);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_TRUE(text.empty());

    // Refused alike when mapped; what cannot be mapped is left to be read.
    CMappedText mapped;
    const TextReadResult mapResult = mapped.Map(path);
    EXPECT_FALSE(mapped.IsMapped());
    if (c.status == TextReadStatus::CannotOpen) {
        EXPECT_EQ(mapResult.status, TextReadStatus::CannotOpen);
        EXPECT_EQ(mapResult.error, result.error);
    } else {
        EXPECT_EQ(mapResult.status, TextReadStatus::Ok);
    }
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

// Another program cuts a mapped file short: the pages it lost read as zeros, on any thread,
// instead of ending the process, and the text is known not to be the file's.
TEST(MappedText, AFileCutShortMeanwhileIsToldNotFatal) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/text.txt");
    WriteBytes(path, Pattern(3 * kMiB));
    CMappedText mapped;
    ASSERT_EQ(mapped.Map(path).status, TextReadStatus::Ok);
    ASSERT_TRUE(mapped.IsMapped());
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), kMiB + 100), 0);
    const std::string_view text = mapped.Text();
    ASSERT_EQ(text.size(), 3 * kMiB);
    const auto nonZero = [](std::string_view bytes) {
        return static_cast<std::size_t>(
            std::count_if(bytes.begin(), bytes.end(), [](char byte) { return byte != '\0'; }));
    };
    std::size_t kept[2] = {};
    {
        std::jthread second([&] { kept[1] = nonZero(text.substr(kMiB)); });
        kept[0] = nonZero(text.substr(0, kMiB));
    }
    EXPECT_EQ(kept[0], kMiB);
    EXPECT_EQ(kept[1], 100u);
    EXPECT_TRUE(mapped.CutShort());
}

// Only faults in the mappings are taken in: any other still ends the process.
TEST(MappedTextDeathTest, AFaultElsewhereStillEndsTheProcess) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/text.txt");
    WriteBytes(path, Pattern(kMiB));
    CMappedText mapped; // installs the handler
    ASSERT_TRUE(mapped.Map(path).status == TextReadStatus::Ok && mapped.IsMapped());
    const QString other = dir.path() + QStringLiteral("/other.txt");
    WriteBytes(other, Pattern(kMiB));
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto* const bytes = static_cast<const volatile char*>(
        ::mmap(nullptr, kMiB, PROT_READ, MAP_PRIVATE, file.handle(), 0));
    ASSERT_NE(static_cast<const void*>(const_cast<const char*>(bytes)), MAP_FAILED);
    ASSERT_EQ(::truncate(QFile::encodeName(other).constData(), 0), 0);
    EXPECT_DEATH((void)bytes[kMiB / 2], "");
    ::munmap(const_cast<char*>(bytes), kMiB);
}

} // namespace
} // namespace parrotix
