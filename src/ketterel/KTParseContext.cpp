/*
 * Owns what the grammar's actions create during one parse and hands out plain pointers to it. The
 * pools are deques because adding at the end never moves existing elements, so pointers handed out
 * earlier stay valid; a vector would break them when it grows.
 */
#include "KTParseContext.h"

#include "KTError.h"

#include <utility>

KTParseContext::KTParseContext(KTScanner &scanner, int startToken, KTTemplateOutput templateOutput)
    : scanner(scanner), startToken(startToken), templateOutput(std::move(templateOutput))
{ }

void KTParseContext::fail(const KTTokenLocation &location, const QString &message)
{
    KTSetError(&error, location.first_line, location.first_column, message);
    failed_ = true;
}

const KTExpressionPtr *KTParseContext::keep(KTExpressionPtr node, const KTTokenLocation &location)
{
    // A depth of exactly 10000 still passes. A null node is kept too and yields a valid pointer to
    // a null entry, so a null return means only that the depth check failed.
    if (node && node->depth() > KTMaximumExpressionDepth) {
        fail(location, QStringLiteral("Expression nested too deeply."));
        return nullptr;
    }
    expressions_.push_back(std::move(node));
    return &expressions_.back();
}

KTExpressionList *KTParseContext::newList() { return &lists_.emplace_back(); }

QStringList *KTParseContext::newNames(const QString &first) { return &names_.emplace_back(QStringList{first}); }

KTMessage *KTParseContext::newMessage(const QString &key, KTExpressionPtr expression)
{
    return &messages_.emplace_back(key, std::move(expression));
}

KTKeyValues *KTParseContext::newKeyValues() { return &keyValues_.emplace_back(); }

QString *KTParseContext::newText(QString text) { return &texts_.emplace_back(std::move(text)); }

QByteArray *KTParseContext::newBytes(QByteArray bytes) { return &bytes_.emplace_back(std::move(bytes)); }

const kit::Decimal *KTParseContext::newDecimal(const kit::Decimal &decimal) { return &decimals_.emplace_back(decimal); }
