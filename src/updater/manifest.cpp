/*
 * Turns a received update manifest into a checked, normalised one in two steps. The signature step
 * dumps the document without its signature in a canonical form, decodes the base64url signature
 * and verifies it with the public key, answering true or false. The schema step walks the members
 * in a fixed order, throws at the first broken rule, and otherwise returns a new object with
 * defaults filled in. The signature has to be checked on the document as received, because the
 * normalised copy holds added and rewritten values and can dump to other bytes.
 */
#include "updater/manifest.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "updater/download_url.hpp"
#include "updater/errors.hpp"
#include "updater/semver.hpp"

namespace velmora::updater {
namespace {

// The 6-bit value of one character: 'A' gives 0, 'a' gives 26, '0' gives 52. The -1 for other
// characters covers '=' too, so the decoder refuses padded text.
int b64url_value(char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '-') return 62;
    if (ch == '_') return 63;
    return -1;
}

bool is_hex64(std::string_view s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// A whole number of at least 0; booleans and numbers with a fraction or an
// exponent (even 100.0) are refused.
bool is_count(const Json& v) {
    return v.is_uint64() || (v.is_int64() && v.get_int64() >= 0);
}

// Being noreturn is part of the contract: the schema check dereferences its pointers right after a
// guard that calls this, which holds only because control never comes back.
[[noreturn]] void refuse(const std::string& code, const std::string& message) {
    throw UpdateManifestError(code, message);
}

// Turns an error of `fn` into UpdateManifestError(code, prefix + text) with
// the original attached as its cause.
template <class Error, class Fn>
auto rethrow_as_manifest_error(const std::string& code, const std::string& prefix, Fn&& fn) {
    try {
        return fn();
    } catch (const Error& e) {
        std::throw_with_nested(UpdateManifestError(code, prefix + e.what()));
    }
}

// "The value as text; the empty text when absent or empty."
std::string text_or_empty(const JsonObject& obj, std::string_view key) {
    const Json* v = obj.if_contains(key);
    return v && truthy(*v) ? py_str(*v) : std::string();
}

// A URL value as the schema reads it: empty values count as "", other
// non-texts are turned into text.
std::string url_text(const Json& v) {
    return truthy(v) ? py_str(v) : std::string();
}

}  // namespace

std::string canonical_manifest_bytes(const JsonObject& manifest) {
    JsonObject signed_part;
    signed_part.reserve(manifest.size());
    // Just the top-level "sig" is dropped, so members unknown to the schema are still covered by
    // the signature. For example {"version":"1.0.0","sig":"x","channel":"beta"} becomes
    // {"channel":"beta","version":"1.0.0"}.
    for (const auto& member : manifest) {
        if (member.key() != "sig") signed_part[member.key()] = member.value();
    }
    DumpOptions opts;
    opts.sort_keys = true;
    opts.separators = std::make_pair(std::string(","), std::string(":"));
    opts.ensure_ascii = false;
    return dumps(signed_part, opts);
}

std::string _b64url_decode_strict(std::string_view s) {
    if (s.empty()) throw ValueError("invalid_base64url");
    for (const char ch : s) {
        if (b64url_value(ch) < 0) throw ValueError("invalid_base64url");
    }
    // One character over a multiple of four carries 6 bits, too few for a byte; remainders of 2
    // and 3 give one and two more bytes.
    if (s.size() % 4 == 1) throw ValueError("Invalid base64url length: " + std::to_string(s.size()));
    std::string out;
    out.reserve(s.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char ch : s) {
        // acc needs no masking: at most 12 of its low bits are pending, and older ones shift out
        // of the unsigned value. For "TQ" the values 19 and 16 give 1232 with 12 bits pending;
        // shifting right by 4 yields 77, the byte 'M', and 4 bits stay behind.
        acc = (acc << 6) | static_cast<std::uint32_t>(b64url_value(ch));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;  // the 2 or 4 bits left over are ignored
}

bool verify_manifest_signature(const Json& manifest, const PublicKeyInput& public_key) {
    if (!manifest.is_object()) return false;
    const JsonObject& obj = manifest.get_object();
    const Json* sig = obj.if_contains("sig");
    if (!sig || !sig->is_string() || sig->get_string().empty()) return false;
    try {
        const std::string signature = _b64url_decode_strict(sig->get_string());
        // An Ed25519 signature is 64 bytes, or 86 characters of unpadded base64url; other lengths
        // end here before the key is built.
        if (signature.size() != 64) return false;
        const BuiltinEd25519PublicKey key = _coerce_public_key(public_key);
        // verify reports a bad signature by throwing, so reaching the next line is the success
        // case.
        key.verify(signature, canonical_manifest_bytes(obj));
        return true;
    } catch (const ValueError&) {
        return false;  // InvalidEd25519Signature and the decoding errors among them
    } catch (const JsonError&) {
        return false;  // a value with no JSON form (a non-finite number)
    }
}

std::string _quoted(const Json* value) {
    return value ? repr(*value) : "None";
}

JsonObject validate_manifest_schema(const Json& manifest,
                                    const std::optional<std::string>& expected_channel) {
    if (!manifest.is_object()) refuse("invalid_manifest", "Manifest must be a JSON object");
    const JsonObject& m = manifest.get_object();

    const Json* version = m.if_contains("version");
    if (!version || !version->is_string() || py_strip(version->get_string()).empty()) {
        refuse("invalid_manifest", "Missing manifest version");
    }
    // Kept unstripped so that a parse error quotes the text as received; parse_semver strips for
    // itself, and the returned manifest gets the stripped form.
    const std::string version_text(version->get_string());
    rethrow_as_manifest_error<ValueError>("invalid_manifest", "Invalid version: ", [&] {
        return parse_semver(std::string_view(version_text));
    });

    const Json* channel = m.if_contains("channel");
    if (!channel || !channel->is_string() ||
        (channel->get_string() != "beta" && channel->get_string() != "stable")) {
        refuse("invalid_manifest", "Invalid channel: " + _quoted(channel));
    }
    if (expected_channel && !expected_channel->empty() && channel->get_string() != *expected_channel) {
        const Json expected(*expected_channel);
        refuse("channel_mismatch",
               "Manifest channel " + _quoted(channel) + " does not match requested " + _quoted(&expected));
    }

    std::string min_required;
    // Absent, null and blank all end as the empty text in the result; a value of another type is
    // refused.
    if (const Json* mrv = m.if_contains("min_required_version"); mrv && !mrv->is_null()) {
        if (!mrv->is_string()) refuse("invalid_manifest", "min_required_version must be a string");
        min_required = py_strip(mrv->get_string());
        if (!min_required.empty()) {
            const std::string as_found(mrv->get_string());
            rethrow_as_manifest_error<ValueError>("invalid_manifest", "Invalid min_required_version: ", [&] {
                return parse_semver(std::string_view(as_found));
            });
        }
    }

    const Json* update = m.if_contains("update");
    if (!update || !update->is_object()) refuse("invalid_manifest", "Missing 'update' object");
    const JsonObject& u = update->get_object();

    const Json* url_value = u.if_contains("url");
    const std::string url = rethrow_as_manifest_error<UpdateValidationError>(
        "invalid_url", "", [&] { return validate_download_url(url_value ? url_text(*url_value) : ""); });
    std::string mirror_url;
    if (const Json* mirror = u.if_contains("mirror_url"); mirror && truthy(*mirror)) {
        mirror_url = rethrow_as_manifest_error<UpdateValidationError>(
            "invalid_url", "", [&] { return validate_download_url(url_text(*mirror)); });
    }

    const Json* sha = u.if_contains("sha256");
    if (!sha || !sha->is_string() || !is_hex64(py_strip(sha->get_string()))) {
        refuse("invalid_manifest", "Invalid or missing update.sha256");
    }
    const Json* size = u.if_contains("size_bytes");
    // An absent size becomes 0 in the result, but a present null is refused because it is not a
    // count.
    if (size && !is_count(*size)) refuse("invalid_manifest", "Invalid update.size_bytes");
    const Json* assets = m.if_contains("assets3d_version");
    if (assets && !is_count(*assets)) refuse("invalid_manifest", "Invalid assets3d_version");

    // Starts from a copy, so unknown top-level members survive, as does the signature. The update
    // object is instead rebuilt from four members, so others inside it are dropped.
    JsonObject out = m;
    out["version"] = py_strip(version_text);
    out["min_required_version"] = min_required;
    out["published_at"] = text_or_empty(m, "published_at");
    out["notes_en"] = text_or_empty(m, "notes_en");
    out["notes_ru"] = text_or_empty(m, "notes_ru");
    out["assets3d_version"] = assets ? *assets : Json(1);
    JsonObject normalised_update;
    normalised_update["url"] = url;
    normalised_update["mirror_url"] = mirror_url;
    normalised_update["size_bytes"] = size ? *size : Json(0);
    normalised_update["sha256"] = py_lower(py_strip(sha->get_string()));
    out["update"] = std::move(normalised_update);
    return out;
}

}  // namespace velmora::updater
