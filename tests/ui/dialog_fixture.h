// What the dialog tests stand on: for each test a temporary data home of its own and fresh
// fakes, the main dialog started on them, and helpers to drive it, type into it and look at
// the files.
#pragma once

#include "fakes.h"
#include "parrotix_dlg.h"
#include "platform.h"
#include "word_table.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class DialogFixture {
protected:
    // From each test's init(): a new data home, XDG_DATA_HOME pointed at it, the memory file's
    // path in it, new settings, and the fakes as new.
    void SetUpDataHome();

    // The fakes and the data home's memory file, with this source of the random seed.
    parrotix::DialogServices
    Services(std::function<std::uint32_t()> seed = parrotix::NewRandomSeed);

    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<QTemporaryDir> m_configDir;
    FakeMessageBoxes m_boxes;
    FakeOpenFileDialog m_files;
    QString m_memoryPath;
};

// The main dialog started and shown as the application shell would, and active.
std::unique_ptr<parrotix::CParrotixDlg> StartDialog(const parrotix::DialogServices& services);

// Runs check on the first modal window to appear while a modal loop runs.
void WhenModal(std::function<void(QWidget*)> check);

// A click on the control with this id.
void Click(parrotix::CParrotixDlg& dlg, int id);
// Into the input field, key by key; characters outside ASCII arrive as the text of a key with
// no key code.
void Type(parrotix::CParrotixDlg& dlg, const QString& text);
// To the widget with the focus.
void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// "word: follower follower" for each entry, in table order.
QStringList Dump(const parrotix::CWordTable& table);

// The file's bytes, or "<missing>" when it cannot be read.
QByteArray ReadAll(const QString& path);
// Writes the file, making its folder first.
void WriteFile(const QString& path, const QByteArray& bytes);
