// The median of a benchmark's runs: what the benchmarks report, as a single slow
// or fast run on a shared machine says little.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The middle value, or the mean of the two middle ones; `values` must not be empty.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
