// The main window of a server that a person started: what the server serves
// (objects, calls, connections, transfers) as a running list. While shown it
// declares the window class "QXM_ZARNIK!data 2.0", by which clients tell that
// the server runs for a person.
#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;

class ServerWindow : public QWidget {
    Q_OBJECT
public:
    explicit ServerWindow(QWidget* parent = nullptr);

    // Appends a line to the list, stamped with the time.
    void addActivity(const QString& line);
    void setObjectCount(int count);

signals:
    void shownChanged(bool shown);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* objects_;
    QPlainTextEdit* log_;
};
