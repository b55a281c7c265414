// TRunTimeError: the error that ends a run of ZarnikDemo2. It carries a number and
// a description; number 2010 ("BenutzerAbbruch") is the stop signal, any other
// number a failure status of the control component. The run's handlers trap it.
#pragma once

#include <stdexcept>

#include <QString>

class TRunTimeError : public std::runtime_error {
public:
    TRunTimeError(int number, const QString& description)
        : std::runtime_error(description.toStdString()), number_(number), description_(description) {}

    int Number() const noexcept { return number_; }
    const QString& Description() const noexcept { return description_; }

private:
    int number_;
    QString description_;
};
