// The one error type of the automation facility: the facility itself failed
// (object not created, call not delivered, no reply, a variant not convertible).
#pragma once

#include <stdexcept>
#include <string>

#include <QString>

namespace automation {

class AutomationError : public std::runtime_error {
public:
    // name: a short machine-readable kind, e.g. "Automation.Error.NoReply"; message: for people.
    AutomationError(const QString& name, const QString& message)
        : std::runtime_error(message.toStdString()), name_(name), message_(message) {}

    const QString& name() const noexcept { return name_; }
    const QString& message() const noexcept { return message_; }

private:
    QString name_;
    QString message_;
};

// Error names used across the layer.
namespace ErrorName {
inline const QString CreateFailed = QStringLiteral("Automation.Error.CreateFailed");
inline const QString CallFailed = QStringLiteral("Automation.Error.CallFailed");
inline const QString Failed = QStringLiteral("Automation.Error.Failed");
inline const QString NoReply = QStringLiteral("Automation.Error.NoReply");
inline const QString ObjectGone = QStringLiteral("Automation.Error.ObjectGone");
inline const QString BadReply = QStringLiteral("Automation.Error.BadReply");
inline const QString TypeMismatch = QStringLiteral("Automation.Error.TypeMismatch");
inline const QString UnknownName = QStringLiteral("Automation.Error.UnknownName");
inline const QString WrongThread = QStringLiteral("Automation.Error.WrongThread");
}  // namespace ErrorName

}  // namespace automation
