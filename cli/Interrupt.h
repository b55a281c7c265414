// Ctrl-C (SIGINT) as an event of the Qt event loop: the signal handler only writes
// a byte into a pipe, which a socket notifier reads on the program's thread. The
// first SIGINT is taken this way; a second one ends the program at once, as the
// signal's default does (for a server that does not let go of the abort).
#pragma once

#include <QObject>

class QSocketNotifier;

namespace cli {

class Interrupt : public QObject {
    Q_OBJECT
public:
    Interrupt();
    ~Interrupt() override;

    // Whether SIGINT has come. Also true before the event loop has told it.
    bool Requested() const;

signals:
    // From the event loop, once: the first SIGINT.
    void Arrived();

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace cli
