/*
 * Translates a failure of the store layer into the program's own error, carrying the store's
 * message along as the localized description.
 */
#include "RVErrorCodes.h"

RVErrorCode RVErrorCodeForStoreError(kit::StoreError::Code code)
{
    using Code = kit::StoreError::Code;
    switch (code) {
    case Code::None:
        return RVGeneralError;
    case Code::NotFound:
        return RVStoreNotFoundError;
    case Code::NotAStore:
        return RVStoreNotAStoreError;
    case Code::Damaged:
        return RVStoreDamagedError;
    case Code::ModelMismatch:
        return RVStoreModelMismatchError;
    case Code::AlreadyExists:
        return RVStoreAlreadyExistsError;
    case Code::Validation:
        return RVStoreValidationError;
    case Code::InvalidRequest:
        return RVStoreInvalidRequestError;
    case Code::IO:
        return RVStoreIOError;
    }
    // Only a value outside the listed enumerators gets here. Without a default label, a compiler
    // can still warn when a new code lacks its case.
    return RVStoreIOError;
}

void RVErrorWithStoreError(RVError *error, const kit::StoreError &failure, const char *file, int line)
{
    if (!error)
        return;
    // The message stands before its key because RVErrorDetailedSet reads each pair value first.
    RVErrorDetailedSet(error, RVErrorDomain(), failure ? RVErrorCodeForStoreError(failure.code) : RVStoreIOError, file,
                       line, kit::Value(failure.message), kit::Value(RVLocalizedDescriptionKey));
}
