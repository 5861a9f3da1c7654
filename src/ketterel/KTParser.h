#pragma once

#include "KTExpression.h"
#include "KTTemplate.h"

#include <QByteArray>
#include <QString>

#include <memory>

class RVError;

// Reads scripts and templates into trees. The parser keeps no state between parses; every parse has
// its own scanner and stacks, so parses may run on several threads at once.
//
// A successful parse returns the tree and leaves the error slot untouched. A failed parse returns
// null and, when an error slot is given, stores the parse's first error there ("line %d column %d:
// %@", domain "Moswel", code 0, with its position).
class KTParser
{
public:
    static KTParser &sharedParser();

    // A script: its statements as one Sequence node.
    std::shared_ptr<const KTSequenceExpression> parseExpressionInString(const QString &text, RVError *error) const;
    std::shared_ptr<const KTSequenceExpression> parseExpressionInFile(const QString &path, RVError *error) const;

    // A template: its tree together with a new, empty output buffer that the tree writes into.
    std::shared_ptr<KTTemplate> parseTemplateInString(const QString &text, RVError *error) const;
    std::shared_ptr<KTTemplate> parseTemplateInFile(const QString &path, RVError *error) const;

private:
    struct Result
    {
        KTExpressionPtr expression;
        std::shared_ptr<KTTemplate> templateResult;
    };

    Result _parseContentsOfString(const QByteArray &bytes, int initialLexerStartCondition, int startSymbol,
                                  KTTemplateOutput templateOutput, RVError *error) const;
    Result _parseContentsOfFile(const QString &path, int initialLexerStartCondition, int startSymbol,
                                KTTemplateOutput templateOutput, RVError *error) const;
};
