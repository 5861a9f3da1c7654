#pragma once

#include "KTExpression.h"
#include "KTMessage.h"
#include "foundation/RVError.h"
#include "KTScanner.h"
#include "KTTemplate.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <memory>

// The names and values of a dictionary literal, in order.
struct KTKeyValues
{
    QStringList keys;
    KTExpressionList values;
};

// Trees deeper than this are refused, so that nothing that walks a tree can exhaust the stack.
inline constexpr std::uint32_t KTMaximumExpressionDepth = 10000;

// The state of one parse: the scanner, the first error, the result and the values of the parser's
// stack. Semantic values are plain pointers into the pools below, which own them until the parse ends.
class KTParseContext
{
public:
    KTParseContext(KTScanner &scanner, int startToken, KTTemplateOutput templateOutput);
    KTParseContext(const KTParseContext &) = delete;
    KTParseContext &operator=(const KTParseContext &) = delete;

    KTScanner &scanner;
    RVError error;
    int startToken;
    KTTemplateOutput templateOutput;
    KTTokenValue tokenValue;

    KTExpressionPtr expressionResult;
    std::shared_ptr<KTTemplate> templateResult;

    // True once any error ended the parse: a scanner error, a syntax error or a tree-building error.
    bool failed() const { return failed_ || scanner.failed() || !error.isNull(); }
    void fail(const KTTokenLocation &location, const QString &message);

    // Keeps a node for the parser's stack; a node deeper than the maximum fails the parse (null).
    const KTExpressionPtr *keep(KTExpressionPtr node, const KTTokenLocation &location);
    KTExpressionList *newList();
    QStringList *newNames(const QString &first);
    KTMessage *newMessage(const QString &key, KTExpressionPtr expression);
    KTKeyValues *newKeyValues();
    QString *newText(QString text);
    QByteArray *newBytes(QByteArray bytes);
    const kit::Decimal *newDecimal(const kit::Decimal &decimal);

private:
    bool failed_ = false;
    std::deque<KTExpressionPtr> expressions_;
    std::deque<KTExpressionList> lists_;
    std::deque<QStringList> names_;
    std::deque<KTMessage> messages_;
    std::deque<KTKeyValues> keyValues_;
    std::deque<QString> texts_;
    std::deque<QByteArray> bytes_;
    std::deque<kit::Decimal> decimals_;
};
