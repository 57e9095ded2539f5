// Small helpers for tests that work on real files.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace parrotix::test {

// Fails the test when the file cannot be written.
void WriteBytes(const QString& path, const std::string& bytes);
// Empty when the file cannot be read.
std::string ReadBytes(const QString& path);
// Names in a directory, to catch temporary files left behind.
QStringList Listing(const QString& dir);

} // namespace parrotix::test
