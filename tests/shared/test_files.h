// Small helpers for tests that work on real files.
#pragma once

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace parrotix::test {

inline void WriteBytes(const QString& path, const std::string& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    EXPECT_TRUE(out) << "cannot write " << path.toStdString();
}

inline std::string ReadBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names in a directory, to catch temporary files left behind.
inline QStringList Listing(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace parrotix::test
