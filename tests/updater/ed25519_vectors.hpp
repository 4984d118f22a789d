// Published Ed25519 test vectors, as data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::updater::testing {

// One case of the Wycheproof Ed25519 verification set (ed25519_test.json,
// 150 cases), hex-encoded; `valid` is Wycheproof's verdict.
struct WycheproofCase {
    int tc_id;
    std::string comment;
    std::string public_key;
    std::string message;
    std::string signature;
    bool valid;
};

const std::vector<WycheproofCase>& wycheproof_ed25519_cases();

// RFC 8032 section 7.1, TEST 1024: its 1023-byte message (also Wycheproof case 83).
extern const std::string_view RFC8032_TEST_1024_MESSAGE;

}  // namespace velmora::updater::testing
