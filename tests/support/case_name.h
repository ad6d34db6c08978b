// Names for the rows of a parameterised test, so that a failure says which
// case failed rather than its place in the table.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

// A row that carries its own `name` (letters, digits and underscores).
struct ByName {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const
    {
        return std::string(info.param.name);
    }
};

// A row that is a byte count: "Bytes8193".
struct ByByteCount {
    template <typename Count>
    std::string operator()(const testing::TestParamInfo<Count>& info) const
    {
        return "Bytes" + std::to_string(info.param);
    }
};

}  // namespace testing_support
