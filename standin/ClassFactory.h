// The class factory at /ZarnikData/Document (interface Automation.ClassFactory,
// adaptor generated from server/Automation.ClassFactory.xml): CreateInstance
// makes a new object for the calling connection and answers its path, or
// refuses with Automation.Error.Failed and the reason.
#pragma once

#include <functional>

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>

class ClassFactory : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // `create` makes an object for the unique bus name it is given and answers
    // its path, or an empty path and the reason in `refusal`.
    using Creator = std::function<QDBusObjectPath(const QString& creator, QString* refusal)>;
    explicit ClassFactory(Creator create, QObject* parent = nullptr);

    // The bus method, called by the generated adaptor.
    QDBusObjectPath CreateInstance();

private:
    Creator create_;
};
