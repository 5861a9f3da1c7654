/* The grammar of scripts and templates. The parser builds the expression tree directly. */

%require "3.8"
%define api.pure full
%define api.prefix {ktyy}
%define api.token.prefix {KT_}
%define api.location.type {KTTokenLocation}
%define parse.error custom
%define lr.type lalr
%define lr.default-reduction most
%define parse.lac none
%locations
%param {KTParseContext *context}

/* The dangling else: an else belongs to the nearest if. */
%expect 1

%code requires {
#include "ketterel/KTParseContext.h"

/* Locations are plain integers: the parser may move its stacks with memcpy when it grows them. */
#define KTYYLTYPE_IS_TRIVIAL 1
}

%code provides {
int ktyyparse(KTParseContext *context);
}

%union {
    const KTExpressionPtr *expression; /* null for the empty statement and an absent else branch */
    KTExpressionList *list;
    QStringList *names;                /* null for "no names" */
    KTMessage *message;
    KTKeyValues *keyValues;
    QString *text;
    QByteArray *bytes;
    std::int32_t integer;
    const kit::Decimal *decimal;
}

%code {
#include "ketterel/KTError.h"

#include <utility>

/* The stacks start with 200 entries and double up to 10000; a parse that needs more fails with
   "memory exhausted". */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

static int ktyylex(KTYYSTYPE *value, KTTokenLocation *location, KTParseContext *context);
static void ktyyerror(const KTTokenLocation *location, KTParseContext *context, const char *message);

namespace {

KTLocation at(const KTTokenLocation &location)
{
    return KTLocation{location.first_line, location.first_column};
}

KTExpressionPtr get(const KTExpressionPtr *expression)
{
    return expression ? *expression : KTExpressionPtr();
}

KTExpressionPtr constant(KTConstantValue value, KTLocation location)
{
    return KTExpression::constantExpressionWithValue(std::move(value), location);
}

KTExpressionPtr classConstant(const char *name, KTLocation location)
{
    return constant(KTClassReference{QString::fromLatin1(name)}, location);
}

KTExpressionPtr selectorConstant(const QString &selector, KTLocation location)
{
    return constant(KTSelectorClosureReference{selector}, location);
}

KTExpressionPtr sequence(const KTExpressionList &expressions, KTLocation location)
{
    return KTExpression::sequenceExpressionWithExpressions(expressions, location);
}

KTExpressionPtr closure(KTExpressionPtr body, KTLocation location)
{
    return KTExpression::closureExpressionFormalArguments(std::nullopt, std::move(body), location);
}

KTExpressionPtr closure(const QStringList *names, KTExpressionPtr body, KTLocation location)
{
    std::optional<QStringList> formalArguments;
    if (names)
        formalArguments = *names;
    return KTExpression::closureExpressionFormalArguments(std::move(formalArguments), std::move(body), location);
}

KTExpressionPtr send(const QString &selector, KTExpressionPtr receiver, KTExpressionList arguments, bool safe,
                     KTLocation location)
{
    return KTExpression::invocationWithSelector(selector, std::move(receiver), std::move(arguments), safe, location);
}

KTExpressionPtr binary(const char *selector, const KTExpressionPtr *left, const KTExpressionPtr *right,
                       KTLocation location)
{
    return KTExpression::binaryExpressionWithSelector(QString::fromLatin1(selector), *left, *right, location);
}

KTExpressionPtr mutableArray(const KTExpressionList &expressions, KTLocation location)
{
    return KTExpression::arrayExpressionObject(KTClassReference{QStringLiteral("NSMutableArray")},
                                               QStringLiteral("arrayWithArray:"), expressions, location);
}

KTExpressionPtr booleanClosure(bool value, KTLocation location)
{
    return closure(constant(value, location), location);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            if (c == 0xe0)
                low = 0xa0;
            else if (c == 0xed)
                high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            if (c == 0xf0)
                low = 0x90;
            else if (c == 0xf4)
                high = 0x8f;
        } else {
            return false;
        }
        if (end - p < length)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xbf)
                return false;
        }
        p += length;
    }
    return true;
}

// The bytes of a string literal or of template text read as UTF-8; nil when they are not UTF-8.
KTConstantValue textValue(const QByteArray &bytes)
{
    if (!isValidUtf8(bytes))
        return std::monostate();
    return QString::fromUtf8(bytes);
}

} // namespace

#define KEEP(target, node, location)                                                                         \
    do {                                                                                                     \
        if (!((target) = context->keep((node), (location))))                                                 \
            YYABORT;                                                                                         \
    } while (0)
}

/* Token order decides the order of expected tokens in syntax-error messages. */
%token IF "if" ELSE "else" IN "in" AND "and" OR "or" NOT "not"
%token EQ "==" LE "<=" GE ">=" NE "!=" PLUSPLUS "++" DOTDOT ".."
%token FOR "for" WHILE "while" FUNCTION "function" TRY "try" CATCH "catch" THROW "throw"
%token BREAK "break" RETURN "return" CONTINUE "continue"
%token <text> ARGKEY "argument key" IDENTIFIER "identifier"
%token <bytes> STRING "string"
%token <integer> INTEGER "integer"
%token <decimal> DECIMAL "decimal"
%token <bytes> TEXT "text"
%token OUTPUT_TAG "<%=" CODE_TAG "<%" CLOSE_TAG "%>" END "end" ARROW "=>"
%token ';' '=' ')' ',' '<' '>' '~' '+' '-' '*' '/' '#' '[' '(' '.' '{' '}' ']' '\\' '^' ':'
%token TEMPLATE EXPRESSION

/* From loosest to tightest binding. */
%precedence SELECTOR
%precedence "argument key"
%precedence "=>"
%left "++"
%left "or"
%left "and"
%precedence "not"
%nonassoc "==" "!=" '<' "<=" '>' ">=" '~'
%nonassoc ".."
%left '+' '-'
%left '*' '/'
%precedence UMINUS
%precedence '.' '[' '('

%type <expression> toplevel stmt expr expr1 expr2 expr3 expr4 primary_expr
%type <expression> template_part template_stmt maybe_else
%type <list> stmts exprs exprs_notempty template_seq template_stmts
%type <names> vars vars_maybe_empty
%type <message> message_with_args
%type <keyValues> keyvalues keyvalues_notemtpy
%type <text> selector selector_with_args

%%

/* The parser accepts only at the end of the input, so the result is set once all of it is read. */
start
    : EXPRESSION toplevel
        { context->expressionResult = *$2; }
    | TEMPLATE template_seq
        { context->templateResult = KTTemplate::templateWithExpression(sequence(*$2, at(@$)), context->templateOutput); }
    ;

toplevel
    : stmts     { KEEP($$, sequence(*$1, at(@$)), @$); }
    ;

stmts
    : %empty    { $$ = context->newList(); }
    | stmts stmt
        { $$ = $1; if ($2) $$->push_back(*$2); }
    ;

stmt
    : expr ';'  { $$ = $1; }
    | '{' stmts '}'
        { KEEP($$, sequence(*$2, at(@$)), @$); }
    | "while" '(' expr ')' stmt
        { KEEP($$, send(QStringLiteral("whileTrue:"), closure(*$3, at(@$)), {closure(get($5), at(@$))}, false, at(@$)), @$); }
    | "if" '(' expr ')' stmt "else" stmt
        { KEEP($$, send(QStringLiteral("ifTrueDo:elseDo:"), *$3, {closure(get($5), at(@$)), closure(get($7), at(@$))}, false, at(@$)), @$); }
    | "if" '(' expr ')' stmt
        { KEEP($$, send(QStringLiteral("ifTrueDo:elseDo:"), *$3, {closure(get($5), at(@$)), closure(nullptr, at(@$))}, false, at(@$)), @$); }
    | "for" '(' IDENTIFIER "in" expr ')' stmt
        {
            const QStringList names{*$3};
            KEEP($$, send(QStringLiteral("do:"), *$5, {closure(&names, get($7), at(@$))}, false, at(@$)), @$);
        }
    | "return" expr ';'
        { KEEP($$, send(QStringLiteral("returnWithValue:"), classConstant("KTReturnException", at(@$)), {*$2}, true, at(@$)), @$); }
    | "break" ';'
        { KEEP($$, send(QStringLiteral("break"), classConstant("KTBreakException", at(@$)), {}, true, at(@$)), @$); }
    | "continue" ';'
        { KEEP($$, send(QStringLiteral("continue"), classConstant("KTContinueException", at(@$)), {}, true, at(@$)), @$); }
    | "function" IDENTIFIER '(' vars_maybe_empty ')' '{' stmts '}'
        { KEEP($$, KTExpression::assignmentExpressionWithIdentifier(*$2, closure($4, sequence(*$7, at(@$)), at(@$)), at(@$)), @$); }
    | "try" stmt "catch" '(' IDENTIFIER ')' stmt
        {
            const QStringList names{*$5};
            KEEP($$, send(QStringLiteral("onException:"), closure(get($2), at(@$)), {closure(&names, get($7), at(@$))}, true, at(@$)), @$);
        }
    | "throw" expr ';'
        { KEEP($$, send(QStringLiteral("throw"), *$2, {}, true, at(@$)), @$); }
    | ';'       { $$ = nullptr; }
    ;

expr
    : vars '=' exprs_notempty
        {
            if ($1->size() == 1) {
                KEEP($$, KTExpression::assignmentExpressionWithIdentifier($1->first(), $3->front(), at(@$)), @$);
            } else {
                KTExpressionPtr value = $3->size() == 1 ? $3->front() : mutableArray(*$3, at(@$));
                KEEP($$, KTExpression::assignmentExpressionWithIdentifiers(*$1, std::move(value), at(@$)), @$);
            }
        }
    | expr3 '.' IDENTIFIER '=' expr
        { KEEP($$, send(QStringLiteral("setValue:forKey:"), *$1, {*$5, constant(*$3, at(@$))}, false, at(@$)), @$); }
    | expr3 '[' exprs_notempty ']' '=' exprs_notempty
        {
            if ($3->size() != $6->size()) {
                context->fail(@$, QStringLiteral("Index assignment with %1 indexes and %2 values")
                                      .arg($3->size()).arg($6->size()));
                YYABORT;
            }
            if ($3->size() == 1) {
                KEEP($$, send(QStringLiteral("replaceObjectAtIndex:withObject:"), *$1, {$3->front(), $6->front()}, true, at(@$)), @$);
            } else {
                KEEP($$, send(QStringLiteral("replaceObjectsAtIndexes:withObjects:"), *$1,
                              {KTExpression::indexSetExpressionWithExpressions(*$3, at(@$)), mutableArray(*$6, at(@$))},
                              true, at(@$)), @$);
            }
        }
    | expr3 '[' ']' '=' exprs_notempty
        { KEEP($$, send(QStringLiteral("addObjectsFromArray:"), *$1, {mutableArray(*$5, at(@$))}, true, at(@$)), @$); }
    | expr1     { $$ = $1; }
    ;

expr1
    : expr2 message_with_args
        { KEEP($$, send($2->selector(), *$1, $2->arguments(), false, at(@$)), @$); }
    | expr2     { $$ = $1; }
    ;

message_with_args
    : "argument key" expr3
        { $$ = context->newMessage(*$1, *$2); }
    | message_with_args "argument key" expr3
        { $$ = &$1->addArgument(*$3, *$2); }
    ;

expr2
    : expr1 IDENTIFIER
        { KEEP($$, send(*$2, *$1, {}, false, at(@$)), @$); }
    | expr3     { $$ = $1; }
    ;

expr3
    : '#' selector          { KEEP($$, selectorConstant(*$2, at(@$)), @$); }
    | '#' '~'               { KEEP($$, selectorConstant(QStringLiteral("isIdenticalTo:"), at(@$)), @$); }
    | '#' "!="              { KEEP($$, selectorConstant(QStringLiteral("isNotEqualTo:"), at(@$)), @$); }
    | '#' "=="              { KEEP($$, selectorConstant(QStringLiteral("isEqualTo:"), at(@$)), @$); }
    | '#' '<'               { KEEP($$, selectorConstant(QStringLiteral("isLessThan:"), at(@$)), @$); }
    | '#' "<="              { KEEP($$, selectorConstant(QStringLiteral("isLessThanOrEqualTo:"), at(@$)), @$); }
    | '#' '>'               { KEEP($$, selectorConstant(QStringLiteral("isGreaterThan:"), at(@$)), @$); }
    | '#' ">="              { KEEP($$, selectorConstant(QStringLiteral("isGreaterThanOrEqualTo:"), at(@$)), @$); }
    | '#' '+'               { KEEP($$, selectorConstant(QStringLiteral("operatorPlus:"), at(@$)), @$); }
    | '#' '-'               { KEEP($$, selectorConstant(QStringLiteral("operatorMinus:"), at(@$)), @$); }
    | '#' '*'               { KEEP($$, selectorConstant(QStringLiteral("operatorTimes:"), at(@$)), @$); }
    | '#' '/'               { KEEP($$, selectorConstant(QStringLiteral("operatorDivide:"), at(@$)), @$); }
    | '#' "++"              { KEEP($$, selectorConstant(QStringLiteral("operatorPlusPlus:"), at(@$)), @$); }
    | '#' ".."              { KEEP($$, selectorConstant(QStringLiteral("operatorDotDot:"), at(@$)), @$); }
    | expr3 '~' expr3       { KEEP($$, binary("isIdenticalTo:", $1, $3, at(@$)), @$); }
    | expr3 "!=" expr3      { KEEP($$, binary("isNotEqualTo:", $1, $3, at(@$)), @$); }
    | expr3 "==" expr3      { KEEP($$, binary("isEqualTo:", $1, $3, at(@$)), @$); }
    | expr3 '<' expr3       { KEEP($$, binary("isLessThan:", $1, $3, at(@$)), @$); }
    | expr3 "<=" expr3      { KEEP($$, binary("isLessThanOrEqualTo:", $1, $3, at(@$)), @$); }
    | expr3 '>' expr3       { KEEP($$, binary("isGreaterThan:", $1, $3, at(@$)), @$); }
    | expr3 ">=" expr3      { KEEP($$, binary("isGreaterThanOrEqualTo:", $1, $3, at(@$)), @$); }
    | expr3 '+' expr3       { KEEP($$, binary("operatorPlus:", $1, $3, at(@$)), @$); }
    | expr3 '-' expr3       { KEEP($$, binary("operatorMinus:", $1, $3, at(@$)), @$); }
    | expr3 '*' expr3       { KEEP($$, binary("operatorTimes:", $1, $3, at(@$)), @$); }
    | expr3 '/' expr3       { KEEP($$, binary("operatorDivide:", $1, $3, at(@$)), @$); }
    | expr3 "++" expr3      { KEEP($$, binary("operatorPlusPlus:", $1, $3, at(@$)), @$); }
    | expr3 ".." expr3      { KEEP($$, binary("operatorDotDot:", $1, $3, at(@$)), @$); }
    | '-' expr3 %prec UMINUS
        { KEEP($$, send(QStringLiteral("operatorUnaryMinus"), *$2, {}, false, at(@$)), @$); }
    | expr3 "and" expr3
        { KEEP($$, send(QStringLiteral("ifTrueDo:elseDo:"), *$1, {closure(*$3, at(@$)), booleanClosure(false, at(@$))}, false, at(@$)), @$); }
    | expr3 "or" expr3
        { KEEP($$, send(QStringLiteral("ifTrueDo:elseDo:"), *$1, {booleanClosure(true, at(@$)), closure(*$3, at(@$))}, false, at(@$)), @$); }
    | "not" expr3
        { KEEP($$, send(QStringLiteral("ifTrueDo:elseDo:"), *$2, {booleanClosure(false, at(@$)), booleanClosure(true, at(@$))}, false, at(@$)), @$); }
    | expr3 '[' exprs_notempty ']'
        {
            if ($3->size() == 1)
                KEEP($$, send(QStringLiteral("objectAtIndex:"), *$1, {$3->front()}, true, at(@$)), @$);
            else
                KEEP($$, send(QStringLiteral("objectsAtIndexes:"), *$1, {KTExpression::indexSetExpressionWithExpressions(*$3, at(@$))}, true, at(@$)), @$);
        }
    | expr3 '(' exprs ')'
        { KEEP($$, send(QStringLiteral("valueWithArguments:"), *$1, {mutableArray(*$3, at(@$))}, false, at(@$)), @$); }
    | '\\' vars "=>" expr3
        { KEEP($$, closure($2, *$4, at(@$)), @$); }
    | '\\' '(' ')' "=>" expr3
        { KEEP($$, closure(*$5, at(@$)), @$); }
    | expr4     { $$ = $1; }
    ;

expr4
    : expr3 '.' IDENTIFIER
        { KEEP($$, send(QStringLiteral("valueForKey:"), *$1, {constant(*$3, at(@$))}, false, at(@$)), @$); }
    | primary_expr  { $$ = $1; }
    ;

primary_expr
    : IDENTIFIER    { KEEP($$, KTExpression::expressionWithIdentifier(*$1, at(@$)), @$); }
    | STRING        { KEEP($$, constant(textValue(*$1), at(@$)), @$); }
    | INTEGER       { KEEP($$, constant($1, at(@$)), @$); }
    | DECIMAL       { KEEP($$, constant(*$1, at(@$)), @$); }
    | '[' exprs ']' { KEEP($$, mutableArray(*$2, at(@$)), @$); }
    | '(' expr ')'  { $$ = $2; }
    | '#' '{' keyvalues '}'
        {
            KEEP($$, send(QStringLiteral("dictionaryWithObjects:forKeys:"), classConstant("NSMutableDictionary", at(@$)),
                          {mutableArray($3->values, at(@$)), constant($3->keys, at(@$))}, true, at(@$)), @$);
        }
    | '^' '(' vars_maybe_empty ')' '{' stmts '}'
        { KEEP($$, closure($3, sequence(*$6, at(@$)), at(@$)), @$); }
    | '^' '{' stmts '}'
        { KEEP($$, closure(sequence(*$3, at(@$)), at(@$)), @$); }
    ;

/* A value is a message expression, not an assignment: a comma ends it and starts the next pair. */
keyvalues
    : %empty                { $$ = context->newKeyValues(); }
    | keyvalues_notemtpy    { $$ = $1; }
    ;

keyvalues_notemtpy
    : IDENTIFIER ':' expr1
        { $$ = context->newKeyValues(); $$->keys.append(*$1); $$->values.push_back(*$3); }
    | keyvalues ',' IDENTIFIER ':' expr1
        { $$ = $1; $$->keys.append(*$3); $$->values.push_back(*$5); }
    ;

/* A selector literal takes every argument key that follows it (#at:put:). */
selector
    : IDENTIFIER            { $$ = $1; }
    | selector_with_args %prec SELECTOR { $$ = $1; }
    ;

selector_with_args
    : "argument key"        { $$ = context->newText(*$1); }
    | selector_with_args "argument key"
        { $$ = $1; $$->append(*$2); }
    ;

exprs
    : %empty                { $$ = context->newList(); }
    | exprs_notempty        { $$ = $1; }
    ;

exprs_notempty
    : expr1                 { $$ = context->newList(); $$->push_back(*$1); }
    | exprs_notempty ',' expr1
        { $$ = $1; $$->push_back(*$3); }
    ;

vars_maybe_empty
    : %empty                { $$ = nullptr; }
    | vars                  { $$ = $1; }
    ;

vars
    : IDENTIFIER            { $$ = context->newNames(*$1); }
    | vars ',' IDENTIFIER   { $$ = $1; $$->append(*$3); }
    ;

template_seq
    : %empty                { $$ = context->newList(); }
    | template_seq template_part
        { $$ = $1; $$->push_back(*$2); }
    ;

template_part
    : TEXT
        { KEEP($$, send(QStringLiteral("appendString:"), constant(context->templateOutput, at(@$)), {constant(textValue(*$1), at(@$))}, true, at(@$)), @$); }
    | "<%" template_stmts "%>"
        { KEEP($$, sequence(*$2, at(@$)), @$); }
    | "<%=" exprs_notempty "%>"
        {
            KTExpressionPtr description = send(QStringLiteral("ketterelDescription"), sequence(*$2, at(@$)), {}, true, at(@$));
            KEEP($$, send(QStringLiteral("appendString:"), constant(context->templateOutput, at(@$)), {std::move(description)}, true, at(@$)), @$);
        }
    ;

template_stmts
    : %empty                { $$ = context->newList(); }
    | template_stmts template_stmt
        { $$ = $1; if ($2) $$->push_back(*$2); }
    ;

template_stmt
    : stmt                  { $$ = $1; }
    | "if" '(' expr ')' "%>" template_seq maybe_else
        { KEEP($$, send(QStringLiteral("ifTrueDo:elseDo:"), *$3, {closure(sequence(*$6, at(@$)), at(@$)), closure(get($7), at(@$))}, false, at(@$)), @$); }
    | "while" '(' expr ')' "%>" template_seq end_block
        { KEEP($$, send(QStringLiteral("whileTrue:"), closure(*$3, at(@$)), {closure(sequence(*$6, at(@$)), at(@$))}, false, at(@$)), @$); }
    | "for" '(' IDENTIFIER "in" expr ')' "%>" template_seq end_block
        {
            const QStringList names{*$3};
            KEEP($$, send(QStringLiteral("do:"), *$5, {closure(&names, sequence(*$8, at(@$)), at(@$))}, false, at(@$)), @$);
        }
    ;

maybe_else
    : "<%" "else" "%>" template_seq end_block
        { KEEP($$, sequence(*$4, at(@$)), @$); }
    | end_block             { $$ = nullptr; }
    ;

end_block
    : "<%" "end"
    ;

%%

namespace {

// The name a syntax-error message gives a symbol: quoted names without their double quotes,
// single characters in single quotes, and $undefined for bytes that are no token of the grammar.
QString symbolName(yysymbol_kind_t symbol)
{
    if (symbol == YYSYMBOL_YYUNDEF || symbol < 0)
        return QStringLiteral("$undefined");
    QString name = QString::fromLatin1(yysymbol_name(symbol));
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    return name;
}

} // namespace

static int yyreport_syntax_error(const yypcontext_t *syntaxContext, KTParseContext *context)
{
    // At most four expected tokens are listed; with more the message names only the unexpected one.
    yysymbol_kind_t expected[4];
    const int count = yypcontext_expected_tokens(syntaxContext, expected, 4);
    QString message = QStringLiteral("syntax error, unexpected ") + symbolName(yypcontext_token(syntaxContext));
    for (int i = 0; i < count; ++i)
        message += (i == 0 ? QStringLiteral(", expecting ") : QStringLiteral(" or ")) + symbolName(expected[i]);
    context->fail(*yypcontext_location(syntaxContext), message);
    return 0;
}

static void ktyyerror(const KTTokenLocation *location, KTParseContext *context, const char *message)
{
    context->fail(*location, QString::fromUtf8(message));
}

static int ktyylex(KTYYSTYPE *value, KTTokenLocation *location, KTParseContext *context)
{
    if (context->startToken) {
        const int token = context->startToken;
        context->startToken = 0;
        *location = KTTokenLocation{};
        return token;
    }
    // An error found while building the tree ends the input.
    if (context->failed()) {
        *location = KTTokenLocation{};
        return KT_YYEOF;
    }
    KTTokenValue &token = context->tokenValue;
    const int code = context->scanner.lex(&context->error, location, &token);
    switch (code) {
    case KT_IDENTIFIER:
    case KT_ARGKEY:
        value->text = context->newText(QString::fromLatin1(token.bytes));
        break;
    case KT_DECIMAL:
        value->decimal = context->newDecimal(token.decimal);
        break;
    case KT_STRING:
    case KT_TEXT:
        value->bytes = context->newBytes(std::move(token.bytes));
        break;
    case KT_INTEGER:
        value->integer = token.integer;
        break;
    default:
        break;
    }
    token.bytes.clear();
    return code;
}

QString KTTokenName(int token)
{
    return symbolName(YYTRANSLATE(token));
}
