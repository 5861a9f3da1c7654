// links: rv_kit
// Decimal text parsing and arithmetic on what was parsed: no crash, no undefined behaviour, and text
// that comes out parses back to the same value.

#include "kit/Decimal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::size_t cut = text.find('|');
    kit::Decimal a, b;
    kit::Decimal::fromString(text.substr(0, cut), &a);
    if (cut != std::string_view::npos)
        kit::Decimal::fromString(text.substr(cut + 1), &b);
    for (const kit::Decimal &d :
         {a, b, a + b, a - b, a * b, a / b, a.round(2), a.round(-3, kit::Decimal::RoundingMode::Up)}) {
        kit::Decimal back;
        const std::string s = d.toStdString();
        if (!kit::Decimal::fromString(std::string_view(s), &back) || !(back == d))
            std::abort();
        (void)d.toDouble();
        (void)d.toInt64();
    }
    return 0;
}
