// Scripted stand-ins for the message boxes and the open-file dialog.
#pragma once

#include "file_dialog.h"
#include "message_boxes.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

// Stands in for the user: a test queues replies before driving the dialog, each box is recorded
// and answered at once without opening a window, and the test then checks what was shown.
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
        // Visibility is read now, since the owner may be hidden or gone by the time a test looks;
        // a null owner counts as not visible.
        shown.push_back({text, caption, buttons, icon, owner && owner->isVisible()});
        // Runs before the reply is chosen, so the callback can still queue one.
        if (onShow)
            onShow();
        // Takes nothing from the queue, so tests script replies to questions only.
        if (buttons == parrotix::MessageButtons::Ok)
            return parrotix::MessageAnswer::Ok;
        // An unscripted question gets No or Cancel, and its text is kept so that a test's cleanup
        // can fail on it.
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
    // Unlike the queued message answers, stays in place for repeated calls.
    std::optional<QString> answer;
    int calls = 0;
};
