// The main window of a server that a person started: what the server serves
// (objects, calls, connections, transfers) as a running list. While shown it
// declares the window class "QXM_ZARNIK!data 2.0", by which clients tell that
// the server runs for a person.
#pragma once

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QProgressBar;

class ServerWindow : public QWidget {
    Q_OBJECT
public:
    explicit ServerWindow(QWidget* parent = nullptr);

    // Appends a line to the list, stamped with the time.
    void addActivity(const QString& line);
    void setObjectCount(int count);

    // A download on the line: its name, bytes done and total.
    struct Transfer {
        QString name;
        qint64 done = 0;
        qint64 total = 0;
    };
    // Where the window learns of the running downloads; asked four times a second
    // while it is shown, and shown with a progress bar, the bytes and the speed.
    void setTransferSource(std::function<std::vector<Transfer>()> source);
    // Asks the source now.
    void showTransfers();

signals:
    void shownChanged(bool shown);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* objects_;
    QLabel* transferText_;
    QProgressBar* transferBar_;
    QPlainTextEdit* log_;
    bool followLog_ = true;  // the list shows its newest line
    std::function<std::vector<Transfer>()> transferSource_;
    QTimer transferPoll_;
    // The shown download's last second (ms on clock_, bytes done), for its speed.
    QString shownName_;
    std::deque<std::pair<qint64, qint64>> samples_;
    QElapsedTimer clock_;
};
