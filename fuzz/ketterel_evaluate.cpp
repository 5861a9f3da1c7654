// links: rv_ketterel
//
// Evaluation of arbitrary scripts, unrestricted and with every restriction, under small limits: no
// crash and no hang; every failure is a platform exception (any other C++ exception stops the
// target). Containers that a script left holding themselves are freed by a collection of cycles
// after each input, so that the leak check sees every other leak (ketterel_evaluate.options):
//   build-sanitize/fuzz/fuzz_ketterel_evaluate -max_len=16384 -dict=fuzz/ketterel.dict corpus \
//       tests/data/fuzz/ketterel_evaluate

#include "ketterel/KTCycles.h"
#include "ketterel/KTEnvironment.h"
#include "ketterel/KTEvaluation.h"
#include "ketterel/KTException.h"
#include "foundation/RVError.h"
#include "ketterel/KTParser.h"

#include "foundation/RVLog.h"

#include <QByteArray>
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
    const auto tree = KTParser::sharedParser().parseExpressionInString(text, &error);
    if (!tree)
        return 0;
    KTEvaluationLimits limits;
    limits.maximumDepth = 300;
    limits.stepBudget = 20000;
    for (const std::uint32_t restrictions : {0u, 15u}) {
        const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
        environment->setRestrictions(restrictions);
        try {
            (void)KTEvaluate(*tree, *environment, limits);
        } catch (const KTRaisedException &) { }
    }
    KTCollectCycles();
    return 0;
}
