/*
 * Rethrows the stored exception so the catch clauses can choose its text; null is not allowed.
 */
#include "core/errors.hpp"

namespace velmora {

std::string describe_error(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace velmora
