/*
 * Turns script or template text, from memory or a file, into a tree. The four public methods
 * choose the scanner's start condition and the start symbol, then go through
 * _parseContentsOfString or _parseContentsOfFile, which differ only in the input they give the
 * scanner. Both end in runParse, which creates a scanner and a context, runs the generated parser,
 * and passes on either a result or one error. Templates also bring a fresh output buffer; scripts
 * pass null.
 */
#include "KTParser.h"

#include "KTGrammar.hpp"
#include "KTParseContext.h"
#include "KTError.h"
#include "foundation/RVError.h"
#include "KTScanner.h"

#include <QFile>

#include <new>
#include <utility>

namespace {

// Runs the parser over a scanner that has its input, and hands over the result or the first error.
template <typename SetInput>
void runParse(SetInput &&setInput, int startCondition, int startSymbol, KTTemplateOutput templateOutput, RVError *error,
              KTExpressionPtr &expression, std::shared_ptr<KTTemplate> &templateResult)
{
    // Errors gather here first, so the caller's slot is written only once the parse is known to
    // have failed.
    RVError parseError;
    std::unique_ptr<KTScanner> scanner;
    try {
        scanner = std::make_unique<KTScanner>();
    } catch (const std::bad_alloc &) {
        KTSetError(error, 0, 0, QStringLiteral("Internal error: could not allocate scanner."));
        return;
    }
    scanner->setStartCondition(startCondition);
    setInput(*scanner);

    bool succeeded = false;
    {
        // The context refers to the scanner, so it lives in an inner block and goes first. Its
        // pools end with it, which is why the results and the error are moved or copied out before
        // the block closes.
        KTParseContext context(*scanner, startSymbol, std::move(templateOutput));
        try {
            // A return of 0 from the parser is not enough, because the scanner or a tree-building
            // step may have recorded a failure of its own.
            succeeded = ktyyparse(&context) == 0 && !context.failed();
        } catch (const std::bad_alloc &) {
            context.fail(KTTokenLocation{}, QStringLiteral("memory exhausted"));
        }
        if (succeeded) {
            expression = std::move(context.expressionResult);
            templateResult = std::move(context.templateResult);
            // A parse that ends without either kind of result counts as failed.
            succeeded = expression || templateResult;
        }
        parseError = context.error;
    }
    if (succeeded)
        return;
    expression.reset();
    templateResult.reset();
    // Covers failures that left no error in the context, so a caller with an empty slot still
    // receives a message.
    if (parseError.isNull())
        KTSetError(&parseError, 0, 0, QStringLiteral("Internal error: the parse failed."));
    if (error && error->isNull())
        *error = parseError;
}

} // namespace

KTParser &KTParser::sharedParser()
{
    // The language makes this initialisation thread-safe, and the parser has no members that
    // parses could share.
    static KTParser parser;
    return parser;
}

std::shared_ptr<const KTSequenceExpression> KTParser::parseExpressionInString(const QString &text, RVError *error) const
{
    Result result = _parseContentsOfString(text.toUtf8(), KTScanner::Code, KT_EXPRESSION, nullptr, error);
    // The cast is unchecked and relies on the expression start symbol yielding a sequence node; a
    // failed parse passes through as null.
    return std::static_pointer_cast<const KTSequenceExpression>(result.expression);
}

std::shared_ptr<const KTSequenceExpression> KTParser::parseExpressionInFile(const QString &path, RVError *error) const
{
    Result result = _parseContentsOfFile(path, KTScanner::Code, KT_EXPRESSION, nullptr, error);
    return std::static_pointer_cast<const KTSequenceExpression>(result.expression);
}

std::shared_ptr<KTTemplate> KTParser::parseTemplateInString(const QString &text, RVError *error) const
{
    // Each call makes its own buffer, so templates parsed separately do not write into each
    // other's output.
    return _parseContentsOfString(text.toUtf8(), KTScanner::TemplateStart, KT_TEMPLATE, std::make_shared<QString>(),
                                  error)
        .templateResult;
}

std::shared_ptr<KTTemplate> KTParser::parseTemplateInFile(const QString &path, RVError *error) const
{
    return _parseContentsOfFile(path, KTScanner::TemplateStart, KT_TEMPLATE, std::make_shared<QString>(), error)
        .templateResult;
}

KTParser::Result KTParser::_parseContentsOfString(const QByteArray &bytes, int initialLexerStartCondition,
                                                  int startSymbol, KTTemplateOutput templateOutput,
                                                  RVError *error) const
{
    Result result;
    runParse([&](KTScanner &scanner) { scanner.setInput(bytes); }, initialLexerStartCondition, startSymbol,
             std::move(templateOutput), error, result.expression, result.templateResult);
    return result;
}

KTParser::Result KTParser::_parseContentsOfFile(const QString &path, int initialLexerStartCondition, int startSymbol,
                                                KTTemplateOutput templateOutput, RVError *error) const
{
    Result result;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        KTSetError(error, 0, 0, QStringLiteral("Could not open library for reading"));
        return result;
    }
    // The scanner gets a pointer to the local file, which stays open until runParse has returned
    // and its scanner is gone.
    runParse([&](KTScanner &scanner) { scanner.setInput(&file); }, initialLexerStartCondition, startSymbol,
             std::move(templateOutput), error, result.expression, result.templateResult);
    return result;
}
