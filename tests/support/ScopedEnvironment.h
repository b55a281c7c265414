// An environment variable set for one scope, for tests that read a setting
// from the environment when an object is made.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace test_support {

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value) : name_(name) { qputenv(name_, value); }
    ~ScopedEnvironment() { qunsetenv(name_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
};

}  // namespace test_support
