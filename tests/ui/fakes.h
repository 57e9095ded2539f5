// Scripted stand-ins for the message boxes and the open-file dialog, and what the tests look
// at in the dialog.
#pragma once

#include "file_dialog.h"
#include "message_boxes.h"
#include "parrotix_dlg.h"
#include "word_table.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct ShownMessage {
    QString text;
    QString caption;
    parrotix::MessageButtons buttons;
    parrotix::MessageIcon icon;
    bool ownerVisible;
};

class FakeMessageBoxes final : public parrotix::IMessageBoxes {
public:
    parrotix::MessageAnswer Show(QWidget* owner, const QString& text, const QString& caption,
                                 parrotix::MessageButtons buttons,
                                 parrotix::MessageIcon icon) override {
        shown.push_back({text, caption, buttons, icon, owner && owner->isVisible()});
        if (onShow)
            onShow();
        if (buttons == parrotix::MessageButtons::Ok)
            return parrotix::MessageAnswer::Ok;
        if (answers.empty()) {
            unanswered.append(text);
            return buttons == parrotix::MessageButtons::YesNo ? parrotix::MessageAnswer::No
                                                              : parrotix::MessageAnswer::Cancel;
        }
        const parrotix::MessageAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    QStringList Texts() const {
        QStringList texts;
        for (const ShownMessage& message : shown)
            texts.append(message.text);
        return texts;
    }

    std::vector<ShownMessage> shown;
    std::deque<parrotix::MessageAnswer> answers;
    QStringList unanswered; // questions no test expected
    std::function<void()> onShow;
};

class FakeOpenFileDialog final : public parrotix::IOpenFileDialog {
public:
    std::optional<QString> GetOpenFileName(QWidget*) override {
        ++calls;
        return answer;
    }
    std::optional<QString> answer;
    int calls = 0;
};

// "word: follower follower" for each entry, in table order.
inline QStringList Dump(const parrotix::CWordTable& table) {
    QStringList lines;
    for (const parrotix::CWordEntry* entry = table.GetHead(); entry; entry = entry->GetNext()) {
        QString line = QString::fromStdString(entry->GetWord()) + QLatin1Char(':');
        for (const parrotix::CFollower* f = entry->GetFirstFollower(); f; f = f->GetNext())
            line += QLatin1Char(' ') + QString::fromStdString(f->GetWord());
        lines.append(line);
    }
    return lines;
}

// The main dialog started and shown as the application shell would, and active.
inline std::unique_ptr<parrotix::CParrotixDlg>
StartDialog(const parrotix::DialogServices& services) {
    auto dlg = std::make_unique<parrotix::CParrotixDlg>(services);
    dlg->InitDialog();
    dlg->show();
    dlg->activateWindow();
    if (!QTest::qWaitForWindowActive(dlg.get()))
        qWarning("the dialog did not become active");
    return dlg;
}

// Runs check on the first modal window to appear while a modal loop runs.
inline void WhenModal(std::function<void(QWidget*)> check) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            // Focus comes with activation, which a busy machine delivers late.
            if (!QTest::qWaitForWindowActive(modal))
                qWarning("the modal window did not become active");
            QPointer<QWidget> guard(modal);
            check(modal);
            // A failed check returns early: close the window so that its loop ends.
            if (auto* dialog = qobject_cast<QDialog*>(guard.data()); dialog && dialog->isVisible())
                dialog->reject();
        }
    });
    timer->start();
}
