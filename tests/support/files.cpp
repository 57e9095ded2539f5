/*
 * Writes, reads and lists real files for tests, in binary mode so that bytes pass unchanged.
 */
#include "files.h"

#include <QDir>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace parrotix::test {

void WriteBytes(const QString& path, const std::string& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    // Looked at after close, because buffered bytes may reach the file, or fail to, only then.
    EXPECT_TRUE(out) << "cannot write " << path.toStdString();
}

std::string ReadBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

QStringList Listing(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace parrotix::test
