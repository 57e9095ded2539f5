// Every message the program shows goes through this interface, so that tests can answer.
#pragma once

#include <QString>

class QWidget;

namespace parrotix {

enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageIcon { None, Error, Question };
enum class MessageAnswer { Ok, Cancel, Yes, No };

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // Modal; owner is the dialog the box belongs to.
    virtual MessageAnswer Show(QWidget* owner, const QString& text, const QString& caption,
                               MessageButtons buttons, MessageIcon icon) = 0;
};

class CQtMessageBoxes final : public IMessageBoxes {
public:
    MessageAnswer Show(QWidget* owner, const QString& text, const QString& caption,
                       MessageButtons buttons, MessageIcon icon) override;
};

} // namespace parrotix
