// The program linked (else copied) into a folder of its own, so that the
// folder beside it holds only what a test puts there: not the web UI that
// the build makes beside the built program.
#pragma once

#include "support/test_env.hpp"

#include <filesystem>
#include <string>

namespace velmora::app::test {

class ProgramCopy {
public:
    ProgramCopy() {
        std::error_code ec;
        std::filesystem::create_hard_link(VELMORA_STUDIO_EXE, program_, ec);
        if (ec) std::filesystem::copy_file(VELMORA_STUDIO_EXE, program_);
    }
    const std::filesystem::path& folder() const { return dir_.path(); }
    std::string program() const { return program_.string(); }

private:
    velmora::testing::TempDir dir_;
    std::filesystem::path program_ = dir_.path() / "VelmoraStudio";
};

}  // namespace velmora::app::test
