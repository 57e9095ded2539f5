#include "file_changes.h"
#include "files.h"
#include "text_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace parrotix {
namespace {

using test::ChangeFile;
using test::FileChange;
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

    // Whole, into a buffer of the file's size: the same bytes, where they were read to.
    CTextFile file;
    ASSERT_EQ(file.Open(path).status, TextReadStatus::Ok);
    ASSERT_EQ(file.Size(), c.bytes.size());
    std::vector<char> buffer(file.Size());
    std::string_view whole = "left over";
    ASSERT_EQ(file.ReadWhole(buffer, whole).status, TextReadStatus::Ok);
    EXPECT_TRUE(whole == c.expected);
    if (!whole.empty()) {
        EXPECT_EQ(whole.data(), buffer.data());
    }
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

    // Alike through CTextFile: refused when opened, or opened and failing when read.
    CTextFile file;
    const TextReadResult opened = file.Open(path);
    if (c.status == TextReadStatus::CannotOpen) {
        EXPECT_EQ(opened.status, TextReadStatus::CannotOpen);
        EXPECT_EQ(opened.error, result.error);
    } else {
        ASSERT_EQ(opened.status, TextReadStatus::Ok);
        EXPECT_EQ(file.ReadPieces([](std::string_view) {}).status, c.status);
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

// A pipe named by a path, as process substitution and /dev/stdin name one.
TEST(TextStream, APipeIsReadToItsEndInManyPieces) {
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
    CTextFile file;
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fds[0]);
    ASSERT_EQ(file.Open(path).status, TextReadStatus::CannotOpen) << "streams are refused";
    ASSERT_EQ(file.Open(path, Streams::Taken).status, TextReadStatus::Ok);
    EXPECT_TRUE(file.IsStream());
    EXPECT_FALSE(file.Rewind());
    std::string text;
    const TextReadResult result =
        file.ReadPieces([&](std::string_view piece) { text.append(piece); });
    // A writer that is gone no longer holds the reader up, so the end of text is not the end.
    writer.join();
    close(fds[0]);
    ASSERT_EQ(result.status, TextReadStatus::Ok);
    EXPECT_TRUE(text == sent.substr(0, sent.find('\x1a')));
}

// Standard input that fails to be read: an error, not the end of the text.
TEST(TextStream, AFailingReadOfStandardInputIsAnErrorNotTheEnd) {
    QTemporaryDir dir;
    const int folder = open(QFile::encodeName(dir.path()).constData(), O_RDONLY);
    ASSERT_GE(folder, 0);
    const int savedInput = dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(dup2(folder, STDIN_FILENO), STDIN_FILENO);
    TextReadResult result{};
    bool gotText = false;
    {
        CTextFile file;
        ASSERT_EQ(file.OpenStandardInput().status, TextReadStatus::Ok);
        result = file.ReadPieces([&](std::string_view) { gotText = true; });
    }
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    close(folder);
    EXPECT_EQ(result.status, TextReadStatus::ReadError);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_FALSE(gotText);
}

// Another program changes the file while it is read: whatever was read is no text the file
// held, and is a read error however the file was read and wherever the change fell.
enum class ReadWay {
    PiecesOfOne,       // changed after its only piece, before the read that finds its end
    PiecesOfMany,      // changed after the first of many pieces
    PiecesToEndOfText, // changed after the piece with the end of text, the rest never read
    Whole,             // changed between the open and the read
};

struct ChangedCase {
    ReadWay way;
    FileChange change;
};

std::string ChangedCaseName(const testing::TestParamInfo<ChangedCase>& p);

void PrintTo(const ChangedCase& c, std::ostream* os) {
    *os << ChangedCaseName(testing::TestParamInfo<ChangedCase>(c, 0));
}

class ChangedCases : public testing::TestWithParam<ChangedCase> {};

TEST_P(ChangedCases, AreAReadError) {
    const ChangedCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/text.txt");
    const std::string bytes = c.way == ReadWay::PiecesOfOne ? Pattern(1000)
                              : c.way == ReadWay::PiecesToEndOfText
                                  ? Pattern(1000) + "\x1a" + Pattern(3 * kMiB)
                                  : Pattern(3 * kMiB + 5);
    WriteBytes(path, bytes);
    CTextFile file;
    ASSERT_EQ(file.Open(path).status, TextReadStatus::Ok);
    ASSERT_EQ(file.Size(), bytes.size());
    TextReadResult result{};
    if (c.way == ReadWay::Whole) {
        ASSERT_TRUE(ChangeFile(path.toStdString(), c.change));
        std::vector<char> buffer(file.Size());
        std::string_view text = "left over";
        result = file.ReadWhole(buffer, text);
        EXPECT_TRUE(text.empty());
    } else {
        std::size_t pieces = 0;
        result = file.ReadPieces([&](std::string_view) {
            if (pieces++ == 0) {
                ASSERT_TRUE(ChangeFile(path.toStdString(), c.change));
            }
        });
        EXPECT_GE(pieces, 1u);
    }
    EXPECT_EQ(result.status, TextReadStatus::ReadError);
    EXPECT_EQ(result.error, QStringLiteral("the file changed while it was learned"));
}

std::vector<ChangedCase> AllChangedCases() {
    std::vector<ChangedCase> cases;
    for (const ReadWay way :
         {ReadWay::PiecesOfOne, ReadWay::PiecesOfMany, ReadWay::PiecesToEndOfText, ReadWay::Whole})
        for (const FileChange change : {FileChange::CutShort, FileChange::RewrittenInPlace,
                                        FileChange::AppendedTo, FileChange::ReplacedByRename})
            cases.push_back({way, change});
    return cases;
}

std::string ChangedCaseName(const testing::TestParamInfo<ChangedCase>& p) {
    static const char* const kWays[] = {"PiecesOfOne", "PiecesOfMany", "PiecesToEndOfText",
                                        "Whole"};
    return std::string(kWays[static_cast<int>(p.param.way)]) + test::FileChangeName(p.param.change);
}

INSTANTIATE_TEST_SUITE_P(TextFile, ChangedCases, testing::ValuesIn(AllChangedCases()),
                         ChangedCaseName);

// Another file taken under the name meanwhile, the one read left as it was: here a link made
// to point at a copy of it, which no change of the file itself shows.
TEST(TextFile, ANameThatComesToMeanAnotherFileIsAReadError) {
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole" : "in pieces");
        QTemporaryDir dir;
        const QString link = dir.path() + QStringLiteral("/link");
        const QString other = dir.path() + QStringLiteral("/copy.txt");
        WriteBytes(dir.path() + QStringLiteral("/text.txt"), Pattern(1000));
        WriteBytes(other, Pattern(1000));
        ASSERT_TRUE(QFile::link(QStringLiteral("text.txt"), link));
        CTextFile file;
        ASSERT_EQ(file.Open(link).status, TextReadStatus::Ok);
        const auto pointElsewhere = [&] {
            const QString next = link + QStringLiteral(".new");
            ASSERT_TRUE(QFile::link(QStringLiteral("copy.txt"), next));
            ASSERT_EQ(
                ::rename(QFile::encodeName(next).constData(), QFile::encodeName(link).constData()),
                0);
        };
        TextReadResult result{};
        if (whole) {
            pointElsewhere();
            std::vector<char> buffer(file.Size());
            std::string_view text;
            result = file.ReadWhole(buffer, text);
        } else {
            result = file.ReadPieces([&](std::string_view) { pointElsewhere(); });
        }
        EXPECT_EQ(result.status, TextReadStatus::ReadError);
        EXPECT_EQ(result.error, QStringLiteral("the file changed while it was learned"));
    }
}

} // namespace
} // namespace parrotix
