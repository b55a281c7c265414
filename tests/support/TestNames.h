// Readable names for the cases of parameterized tests, for the name generator
// that INSTANTIATE_TEST_SUITE_P takes: GoogleTest allows only letters, digits and
// underscores there.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace test_support {

// `text` with letters and digits kept and every other run of characters made one
// underscore; "None" for a text with neither.
inline std::string TestNameOf(std::string_view text) {
    std::string name;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? std::string("None") : name;
}

}  // namespace test_support
