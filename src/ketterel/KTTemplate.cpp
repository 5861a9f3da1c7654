#include "KTTemplate.h"

#include <utility>

std::shared_ptr<KTTemplate> KTTemplate::templateWithExpression(KTExpressionPtr expression,
                                                               KTTemplateOutput templateOutput)
{
    if (!expression || !templateOutput)
        return nullptr;
    return std::make_shared<KTTemplate>(std::move(expression), std::move(templateOutput));
}

KTTemplate::KTTemplate(KTExpressionPtr expression, KTTemplateOutput templateOutput)
    : _expression(std::move(expression)), _templateOutput(std::move(templateOutput))
{
}
