// links: rv_ketterel
//
// Expansion of arbitrary templates, unrestricted and with every restriction, under small limits: no
// crash and no hang; every failure is a platform exception (any other C++ exception stops the
// target). The built-in methods of values (sorting with any test, ranges, collections) are reached
// through the templates' code. As in the evaluation target, a collection of cycles after each input
// frees the containers left holding themselves, and the leak check is on (the options are the same,
// ketterel_template.options):
//   build-sanitize/fuzz/fuzz_ketterel_template -max_len=16384 -dict=fuzz/ketterel.dict corpus \
//       tests/data/fuzz/ketterel_template

#include "ketterel/KTCycles.h"
#include "ketterel/KTEnvironment.h"
#include "ketterel/KTEvaluation.h"
#include "ketterel/KTException.h"
#include "ketterel/KTParser.h"
#include "ketterel/KTTemplate.h"
#include "foundation/RVError.h"

#include "foundation/RVLog.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool quiet = [] {
        RVLogSetHandler([](const QString &) {});
        // An exception that is not the language's own is a finding, not a script's failure.
        KTSetAbortsOnInternalExceptions(true);
        return true;
    }();
    (void)quiet;
    if (size > 16 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    RVError error;
    const auto parsed = KTParser::sharedParser().parseTemplateInString(text, &error);
    if (!parsed)
        return 0;
    KTEvaluationLimits limits;
    limits.maximumDepth = 300;
    limits.stepBudget = 20000;
    for (const std::uint32_t restrictions : {0u, 15u}) {
        const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
        environment->setRestrictions(restrictions);
        try {
            (void)parsed->stringExpansionInEnvironment(*environment, limits);
        } catch (const KTRaisedException &) { }
    }
    KTCollectCycles();
    return 0;
}
