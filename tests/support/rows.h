// How a row of a table of runs (a value-parameterized test) is named and
// shown: by its name field, in GoogleTest's output as in ctest's.
#pragma once

#include <cctype>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

// The name of a row, made from its description: "CR at a block's end"
// gives "CRAtABlocksEnd".
inline std::string RowName(const std::string& description)
{
    std::string name;
    bool wordStarts = true;
    for (const char character : description) {
        if (std::isalnum(static_cast<unsigned char>(character)) != 0) {
            name += wordStarts ? static_cast<char>(std::toupper(static_cast<unsigned char>(character))) : character;
            wordStarts = false;
        } else if (character != '\'') {
            wordStarts = true;
        }
    }
    return name;
}

// Shows any row with a name by it. A row in an unnamed namespace takes it
// with a using-declaration (using ::PrintTo;).
template <typename Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Names each row after its description, the row's name field.
struct ByDescription {
    template <typename Row> std::string operator()(const testing::TestParamInfo<Row>& row) const
    {
        return RowName(row.param.name);
    }
};
