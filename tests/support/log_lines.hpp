// Collects the messages a logger emits, for tests to read back. Loggers may
// emit from any thread.
#pragma once

#include "core/log.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

class LogLines : public LogHandler {
public:
    void emit(const LogRecord& record) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(record.message);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(std::string_view text) const {
        for (const auto& l : lines())
            if (l == text) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace velmora::testing
