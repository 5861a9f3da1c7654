#pragma once

#include "KTEvaluation.h"
#include "KTExpression.h"

#include <QString>

#include <atomic>
#include <memory>

class KTEnvironment;

// A parsed template: its tree together with the output buffer that the tree's text and output nodes
// write into.
//
// Expanding empties the buffer, evaluates the tree and answers a copy of what was written, so earlier
// results stay as they were. Evaluation errors pass through as platform exceptions (KTException.h);
// the buffer then holds the text written before the error. Literal text that is not valid UTF-8
// makes the expansion fail with an invalid-argument exception where it stands. A template is
// expanded by one caller at a time: an expansion begun while another runs raises an
// invalid-argument exception and leaves the running one alone.
class KTTemplate
{
public:
    // Both must be given; with either missing the result is null.
    static std::shared_ptr<KTTemplate> templateWithExpression(KTExpressionPtr expression,
                                                              KTTemplateOutput templateOutput);
    KTTemplate(KTExpressionPtr expression, KTTemplateOutput templateOutput);

    const KTExpressionPtr &expression() const { return expression_; }
    const KTTemplateOutput &templateOutput() const { return templateOutput_; }

    // The text the template writes in the environment (one evaluation entry, KTEvaluation.h).
    QString stringExpansionInEnvironment(KTEnvironment &environment, const KTEvaluationLimits &limits = {});
    // The same in a new environment with the built-in names only and no restrictions.
    QString stringExpansion();

private:
    KTExpressionPtr expression_;
    KTTemplateOutput templateOutput_;
    std::atomic<bool> expanding_{false};
};
