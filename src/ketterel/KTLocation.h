#pragma once

#include <cstdint>

// A position in a script or template: line and column, both counted from 1.
struct KTLocation
{
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    friend bool operator==(const KTLocation &, const KTLocation &) = default;
};

// The span of one token: the position of its first character and the position just behind its last.
struct KTTokenLocation
{
    std::uint32_t first_line = 1;
    std::uint32_t first_column = 1;
    std::uint32_t last_line = 1;
    std::uint32_t last_column = 1;

    KTLocation first() const { return {first_line, first_column}; }
    KTLocation last() const { return {last_line, last_column}; }
};
