// The updater's error kinds. All three are value errors, so a caller that
// catches ValueError catches them too; the first and the last carry a code
// that the update status reports next to the text.
#pragma once

#include "core/py.hpp"

#include <stdexcept>
#include <string>

namespace velmora::updater {

// A manifest broke a rule of validate_manifest_schema.
class UpdateManifestError : public ValueError {
public:
    UpdateManifestError(std::string code, const std::string& message)
        : ValueError(message), code(std::move(code)) {}
    std::string code;
};

// An update URL broke a download URL rule, or a downloaded artifact failed
// validation.
class UpdateValidationError : public ValueError {
public:
    using ValueError::ValueError;
};

// A downloaded installer failed its size or SHA-256 check.
class UpdateIntegrityError : public ValueError {
public:
    UpdateIntegrityError(std::string code, const std::string& message)
        : ValueError(message), code(std::move(code)) {}
    std::string code;
};

// Something the operation needs is not there (no verified manifest, no
// installer file); the update routes answer it with 409.
class NotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora::updater
