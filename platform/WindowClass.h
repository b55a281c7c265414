// Window lookup by class. A top-level window that declares a window class owns,
// while it is shown, the bus name "WindowClass." + the escaped class; looking a
// class up asks the session bus whether that name has an owner.
#pragma once

#include <QObject>
#include <QString>

namespace platform {

// ASCII letters and digits stay; every other UTF-8 byte, and a digit in first
// place, becomes "_" and two lowercase hex digits. Pure.
QString EscapeWindowClass(const QString& windowClass);
// "WindowClass." + EscapeWindowClass(windowClass).
QString WindowClassBusName(const QString& windowClass);
// Whether a window of that class is shown now. False when there is no session bus.
// UI thread; blocks briefly on the bus without processing events.
bool IsWindowClassPresent(const QString& windowClass);

// Declares the class of a top-level window: owns the bus name while the watched
// window is shown, and gives it up when it is hidden or destroyed.
class WindowClassDeclaration : public QObject {
    Q_OBJECT
public:
    WindowClassDeclaration(QObject* window, const QString& windowClass);
    ~WindowClassDeclaration() override;
    bool isDeclared() const { return declared_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void declare(bool shown);
    QString busName_;
    bool declared_ = false;
};

}  // namespace platform
