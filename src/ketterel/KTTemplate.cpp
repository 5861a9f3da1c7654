/*
 * Expands a template by emptying a shared output string, evaluating the expression for what it
 * writes there, and returning a copy, one expansion at a time.
 */
#include "KTTemplate.h"

#include "KTEnvironment.h"
#include "KTEvaluation.h"
#include "KTException.h"

#include <utility>

std::shared_ptr<KTTemplate> KTTemplate::templateWithExpression(KTExpressionPtr expression,
                                                               KTTemplateOutput templateOutput)
{
    // Expansion dereferences both without checking, so null is turned away here.
    if (!expression || !templateOutput)
        return nullptr;
    return std::make_shared<KTTemplate>(std::move(expression), std::move(templateOutput));
}

KTTemplate::KTTemplate(KTExpressionPtr expression, KTTemplateOutput templateOutput)
    : expression_(std::move(expression)), templateOutput_(std::move(templateOutput))
{ }

QString KTTemplate::stringExpansionInEnvironment(KTEnvironment &environment, const KTEvaluationLimits &limits)
{
    // A nested or concurrent call finds true and raises before `done` exists, leaving the running
    // expansion's flag set.
    if (expanding_.exchange(true))
        KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                QStringLiteral("the template is being expanded already"));
    // Also resets the flag when evaluation throws; otherwise every later expansion would be
    // refused.
    struct Done
    {
        std::atomic<bool> &flag;
        ~Done() { flag = false; }
    } done{expanding_};
    // Drops text left by an earlier expansion, even one that failed midway.
    templateOutput_->clear();
    KTEvaluate(*expression_, environment, limits);
    // The copy keeps its text when the next expansion clears the output.
    return QString(*templateOutput_);
}

QString KTTemplate::stringExpansion()
{
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    return stringExpansionInEnvironment(*environment);
}
