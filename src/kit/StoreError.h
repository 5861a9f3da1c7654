#pragma once

// kit::StoreError — why a store operation failed: a code callers can test and a message for people.

#include <QString>

#include <cstdint>

namespace kit {

struct StoreError
{
    enum class Code : std::uint8_t {
        None,
        NotFound, // no file at the path
        NotAStore, // the file is not a store of this program
        Damaged, // the file is a store but cannot be read safely; it was left as it is
        ModelMismatch, // the file was written with another model version
        AlreadyExists, // a new store was asked for where a file exists
        Validation, // the objects did not pass validation; nothing was written
        InvalidRequest, // a fetch named an unknown entity or a predicate that cannot be evaluated
        IO, // the file system or the database engine failed
    };

    Code code = Code::None;
    QString message;

    explicit operator bool() const { return code != Code::None; }
};

// Fills *error (when given) and answers false, for "return fail(...)" style.
inline bool setStoreError(StoreError *error, StoreError::Code code, const QString &message)
{
    if (error) {
        error->code = code;
        error->message = message;
    }
    return false;
}

} // namespace kit
