// links: rv_ketterel
//
// Scanner and parser of the scripting language over arbitrary bytes, as scripts and as templates:
// no crash, no leak, no hang, and every failed parse reports an error. Keywords and tags for the
// mutator are in fuzz/ketterel.dict:
//   build-sanitize/fuzz/fuzz_ketterel_parser -dict=fuzz/ketterel.dict corpus tests/data/fuzz/ketterel_parser

#include "ketterel/KTExpressionDump.h"
#include "ketterel/KTParser.h"
#include "ketterel/KTScanner.h"
#include "foundation/RVError.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void scanAll(const QByteArray &bytes, int state)
{
    KTScanner scanner;
    scanner.setStartCondition(state);
    scanner.setInput(bytes);
    RVError error;
    // Every token but the end of the input consumes at least one byte.
    for (qsizetype count = 0;; ++count) {
        KTTokenLocation location;
        KTTokenValue value;
        if (scanner.lex(&error, &location, &value) == 0)
            break;
        if (count > bytes.size())
            std::abort();
        if (location.last_line < location.first_line)
            std::abort();
    }
    if (scanner.failed() == error.isNull())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    scanAll(bytes, KTScanner::Code);
    scanAll(bytes, KTScanner::TemplateStart);

    const QString text = QString::fromUtf8(bytes);
    RVError error;
    if (const auto tree = KTParser::sharedParser().parseExpressionInString(text, &error))
        (void)KTDumpExpression(tree, true);
    else if (error.isNull())
        std::abort();

    RVError templateError;
    if (const auto parsed = KTParser::sharedParser().parseTemplateInString(text, &templateError))
        (void)KTDumpExpression(parsed->expression());
    else if (templateError.isNull())
        std::abort();
    return 0;
}
