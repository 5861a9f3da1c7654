#pragma once

#include "KTExpression.h"

#include <memory>

// A parsed template: its tree together with the output buffer that the tree's text and output nodes
// write into.
class KTTemplate
{
public:
    // Both must be given; with either missing the result is null.
    static std::shared_ptr<KTTemplate> templateWithExpression(KTExpressionPtr expression,
                                                              KTTemplateOutput templateOutput);
    KTTemplate(KTExpressionPtr expression, KTTemplateOutput templateOutput);

    const KTExpressionPtr &expression() const { return _expression; }
    const KTTemplateOutput &templateOutput() const { return _templateOutput; }

private:
    KTExpressionPtr _expression;
    KTTemplateOutput _templateOutput;
};
