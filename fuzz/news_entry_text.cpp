// links: Qt6::Core
// headers: rv_portfolio
// The plain text of a feed entry's remote HTML: any text gives at most the maximum length of text,
// never a crash, and no blank at either end.

#include "portfolio/news/RVNewsEntryText.cpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = RVNewsEntryText::plainTextOfContent(html);
    if (text.size() > RVNewsEntryText::kMaximumTextLength)
        __builtin_trap();
    if (text.startsWith(u' ') || text.endsWith(u' '))
        __builtin_trap();
    return 0;
}
