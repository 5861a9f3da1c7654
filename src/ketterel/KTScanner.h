#pragma once

#include "KTLocation.h"
#include "kit/Decimal.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class QIODevice;
class RVError;

// The value of a token that carries one: the bytes of an identifier, argument key, string, text or
// decimal literal, and the value of an integer or decimal literal.
struct KTTokenValue
{
    QByteArray bytes;
    std::int32_t integer = 0;
    kit::Decimal decimal;
};

// The scanner of scripts and templates: turns bytes into tokens, one per call to lex(). One scanner
// serves one parse; it keeps no state shared with other scanners.
class KTScanner
{
public:
    // Scanner states; Code (plain scripts) and TemplateStart (templates) are the initial ones.
    enum State : int {
        Code = 0,
        BlockComment = 1,
        LineComment = 2,
        String = 3,
        TemplateText = 4,
        TemplateCode = 5,
        TemplateStart = 6,
    };

    KTScanner();
    ~KTScanner();
    KTScanner(const KTScanner &) = delete;
    KTScanner &operator=(const KTScanner &) = delete;

    void setStartCondition(int state);
    // The input: a copy of the given bytes, or a device read in chunks (not owned, must stay open).
    void setInput(const QByteArray &bytes);
    void setInput(QIODevice *device);

    // Returns the next token code (0 at the end of the input, and again on every later call) and
    // fills the location and, for tokens with a value, the value. A scanner error is recorded through
    // the error slot (which may be null); it ends the scan, and every later call returns 0.
    int lex(RVError *error, KTTokenLocation *location, KTTokenValue *value);

    // True once a scanner error has ended the scan.
    bool failed() const { return failed_; }

private:
    static constexpr int Continue = -1;

    int scan(KTTokenLocation *location, KTTokenValue *value);
    int scanCode(KTTokenLocation *location, KTTokenValue *value);
    int scanWord(KTTokenLocation *location, KTTokenValue *value);
    int scanNumber(KTTokenLocation *location, KTTokenValue *value);
    int scanBlockComment(KTTokenLocation *location);
    int scanLineComment(KTTokenLocation *location);
    int scanString(KTTokenLocation *location, KTTokenValue *value);
    int scanTemplateStart(KTTokenLocation *location);
    int scanTemplateText(KTTokenLocation *location, KTTokenValue *value);

    int peek(qsizetype offset);
    bool fill();
    int lineBreakLength(qsizetype offset);
    void advance(qsizetype length);
    void newLine(qsizetype length);
    void markTokenStart();
    int finishToken(int token, KTTokenLocation *location);
    int endOfInput(KTTokenLocation *location);
    template <typename... Arguments>
    void fail(std::uint32_t line, std::uint32_t column, const char *format, const Arguments &...arguments);
    void push(int state);
    void pop();

    int state_ = Code;
    std::vector<int> stack_;
    std::uint32_t line_ = 1;
    std::uint32_t column_ = 1;
    std::uint32_t tokenLine_ = 1;
    std::uint32_t tokenColumn_ = 1;
    QByteArray literal_;

    QByteArray buffer_;
    qsizetype position_ = 0;
    QIODevice *device_ = nullptr;
    bool deviceAtEnd_ = true;

    RVError *error_ = nullptr;
    bool failed_ = false;
};

// The name of a token code as syntax-error messages print it (identifier, end of file, ';', $undefined).
QString KTTokenName(int token);
