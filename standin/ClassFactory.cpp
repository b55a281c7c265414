#include "ClassFactory.h"

#include <QDBusMessage>

#include "classfactoryadaptor.h"

ClassFactory::ClassFactory(Creator create, QObject* parent) : QObject(parent), create_(std::move(create)) {
    new ClassFactoryAdaptor(this);
}

QDBusObjectPath ClassFactory::CreateInstance() {
    // The caller's unique name, not a well-known one: only that connection may
    // use the object, and its leaving the bus releases it.
    QString refusal;
    const QDBusObjectPath path = create_(message().service(), &refusal);
    if (path.path().isEmpty()) sendErrorReply(QStringLiteral("Automation.Error.Failed"), refusal);
    return path;
}
