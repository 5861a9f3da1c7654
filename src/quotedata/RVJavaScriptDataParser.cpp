/*
 * Reads JSON-like text into nested arrays, dictionaries and strings in one pass over the bytes,
 * with a stack of unfinished elements instead of recursion. Each finished element is popped by
 * close(), which hands its value to the element below or, at the bottom, makes it the result. The
 * reading is loose: commas and colons merely end a bare word, and numbers, true and null all come
 * out as text. A fresh Reader serves each call, because its stack and result are not reset.
 */
#include "RVJavaScriptDataParser.h"

#include "foundation/RVErrorCodes.h"

#include "foundation/RVLog.h"
#include "kit/Bundle.h"

#include <vector>

namespace {

// The numbers show up in the stack dump logged for an unexpected ']', so changing them changes
// what the log says.
enum class Kind { Array = 1, Dictionary = 2, PendingKey = 3, Quoted = 5, Bare = 6 };

// Only the members that suit the kind are filled: key for PendingKey, bytes for Quoted and Bare.
struct Element
{
    Kind kind;
    kit::Array array;
    kit::Dictionary dictionary;
    kit::Value key;
    QByteArray bytes;
};

// Bytes from 0x80 up belong to multi-byte UTF-8 characters, so accepting them keeps such
// characters whole inside a bare word.
bool continuesBareToken(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
        c == '+' || c == '_' || c >= 0x80;
}

kit::Value valueOf(Element &element)
{
    switch (element.kind) {
    case Kind::Array:
        return kit::Value(std::move(element.array));
    case Kind::Dictionary:
        return kit::Value(std::move(element.dictionary));
    case Kind::Quoted:
    case Kind::Bare:
        return kit::Value(QString::fromUtf8(element.bytes));
    case Kind::PendingKey:
        break;
    }
    return kit::Value();
}

class Reader
{
public:
    explicit Reader(RVError *error) : error_(error) { }

    std::optional<kit::Value> read(const QByteArray &bytes)
    {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(bytes.at(i));
            // A zero byte ends the input; what was read so far is finished as if the data stopped
            // there.
            if (c == 0)
                break;
            // Checked before every byte, so even a closing bracket fails once the stack is full.
            // Pending keys and open strings take up levels too: {"a":"x" holds three while x is
            // read.
            if (static_cast<int>(stack_.size()) >= RVJavaScriptDataParser::kMaximumDepth) {
                RVLog("%s: Input string nested to deeply.", "RVJavaScriptDataParser::objectFromString");
                return fail("Input nested too deeply.");
            }
            // Must come before the switch, since brackets, commas and blanks inside quotes are
            // part of the text.
            if (!stack_.empty() && stack_.back().kind == Kind::Quoted) {
                if (c == '"')
                    close();
                else
                    stack_.back().bytes.append(static_cast<char>(c));
                continue;
            }
            switch (c) {
            case '[':
                closeBare();
                stack_.push_back(Element{Kind::Array, {}, {}, {}, {}});
                break;
            case '{':
                closeBare();
                stack_.push_back(Element{Kind::Dictionary, {}, {}, {}, {}});
                break;
            case '"':
                closeBare();
                stack_.push_back(Element{Kind::Quoted, {}, {}, {}, {}});
                break;
            case '}':
                closeBare();
                if (!stack_.empty() && stack_.back().kind == Kind::PendingKey)
                    stack_.pop_back(); // a key without a value
                if (stack_.empty() || stack_.back().kind != Kind::Dictionary) {
                    RVLog("Unexpected '}'");
                    return fail("Unexpected '}' found.");
                }
                close();
                break;
            case ']':
                closeBare();
                if (stack_.empty() || stack_.back().kind != Kind::Array) {
                    RVLog("Unexpected ']' at index: %d", static_cast<int>(i));
                    for (std::size_t level = 0; level < stack_.size() && level < 32; ++level)
                        RVLog("stack[%d] = %d", static_cast<int>(level), static_cast<int>(stack_[level].kind));
                    return fail("Unexpected ']' found.");
                }
                close();
                break;
            default:
                if (continuesBareToken(c)) {
                    if (stack_.empty() || stack_.back().kind != Kind::Bare)
                        stack_.push_back(Element{Kind::Bare, {}, {}, {}, {}});
                    stack_.back().bytes.append(static_cast<char>(c));
                } else {
                    // Any other byte is only a separator, so {a:1} and {a,1} read the same.
                    closeBare();
                }
                break;
            }
        }
        // Forgives a missing end by closing one element: [1,2 still gives both entries. If more
        // remain open, the bottom one is returned, and an inner list not yet handed down is lost:
        // [1,[2 gives just the entry "1".
        if (!stack_.empty())
            close();
        if (!stack_.empty()) {
            Element &bottom = stack_.front();
            return bottom.kind == Kind::PendingKey ? kit::Value() : valueOf(bottom);
        }
        // Input without a single value, such as blanks, succeeds with an empty text and sets no
        // error.
        if (!result_)
            return kit::Value(QString());
        return result_;
    }

private:
    // The message is a key of the strings table.
    std::optional<kit::Value> fail(const char *message)
    {
        RVErrorDetailedSet(error_, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__, kit::localized(message),
                           RVLocalizedDescriptionKey);
        return std::nullopt;
    }

    void closeBare()
    {
        if (!stack_.empty() && stack_.back().kind == Kind::Bare)
            close();
    }

    // Pops the top element and hands its value to the one below.
    void close()
    {
        Element top = std::move(stack_.back());
        stack_.pop_back();
        kit::Value value = valueOf(top);
        if (stack_.empty()) {
            // A later value at the bottom level replaces an earlier one, so callback([1]) gives
            // the list and not the word callback.
            result_ = std::move(value);
            return;
        }
        Element &below = stack_.back();
        switch (below.kind) {
        case Kind::Array:
            below.array.push_back(std::move(value));
            break;
        case Kind::Dictionary:
            // In a dictionary the first value becomes a key that waits on the stack for the next
            // one. A key that is not text is turned into its description.
            stack_.push_back(
                Element{Kind::PendingKey, {}, {}, value.isString() ? value : kit::Value(value.description()), {}});
            break;
        case Kind::PendingKey: {
            // The key is taken out before the pop destroys its element; the dictionary it belongs
            // to is then on top, as pending keys are pushed only onto dictionaries.
            kit::Value key = std::move(below.key);
            stack_.pop_back();
            stack_.back().dictionary.insert(key, std::move(value));
            break;
        }
        case Kind::Quoted:
        case Kind::Bare:
            break;
        }
    }

    RVError *error_;
    std::vector<Element> stack_;
    std::optional<kit::Value> result_;
};

} // namespace

std::optional<kit::Value> RVJavaScriptDataParser::objectFromData(const QByteArray &utf8, RVError *error) const
{
    return Reader(error).read(utf8);
}

std::optional<kit::Value> RVJavaScriptDataParser::objectFromString(const QString &text, RVError *error) const
{
    // Goes through UTF-8 because the reader works on bytes; a zero character in the text therefore
    // ends the reading as well.
    return objectFromData(text.toUtf8(), error);
}
