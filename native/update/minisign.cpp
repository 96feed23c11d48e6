/*
 * Checks data against a minisign signature and throws UpdateError at the first thing that does not
 * fit. verifySignature has decodePublicKey turn the configured text into key bytes, then takes the
 * signature apart in layers: outer Base64, four text lines, and Base64 again inside the second and
 * fourth. The data signature is checked first, then the global signature that ties the trusted
 * comment to it. decodePublicKey also initialises libsodium, so it has to stay ahead of the other
 * libsodium calls.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kivara::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The closing blank is part of the prefix. The global signature covers the comment from the
// character after it, so a shorter prefix would make every trusted comment fail.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Being noreturn, this and verifyError let callers dereference an optional right after the check
// that calls them.
[[noreturn]] void decodingError(const std::string& why) {
  throw UpdateError(std::string(kDecodingErrorPrefix) + why);
}
[[noreturn]] void verifyError(const std::string& why) { throw UpdateError(std::string(kVerifyErrorPrefix) + why); }

void ensureSodium() {
  // sodium_init may run any number of times and from any thread.
  if (sodium_init() < 0) verifyError("the cryptography library could not be initialised");
}

std::optional<std::string> base64Decode(std::string_view text) {
  // libsodium leaves blanks after the padding unread; a key pasted with its
  // line end is still the same key.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  // Room for three bytes per four characters, plus three for an incomplete last group: 56
  // characters get 45 bytes for the 42 they decode to.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops at a foreign character, so
  // the end must be compared too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  // Callers tell the formats apart by exact length, so the spare bytes have to go.
  out.resize(length);
  return out;
}

// The text's lines without their line ends ("\n" or "\r\n"); a final line end
// does not start another line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  // "a\r\n\nb" gives "a", "" and "b": empty lines inside the text are kept and count. The views
  // point into the caller's text, which has to outlive them.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

PublicKey keyFromBinary(std::string_view raw) {
  // 2 bytes of algorithm, 8 of key identifier and 32 of key. "ED" is accepted on signatures but
  // not here.
  if (raw.size() != 42) verifyError("Invalid encoding in minisign data");
  if (raw.substr(0, 2) != "Ed") verifyError("Unsupported algorithm");
  PublicKey key;
  std::copy(raw.begin() + 2, raw.begin() + 10, key.keyId.begin());
  std::copy(raw.begin() + 10, raw.end(), key.key.begin());
  return key;
}

PublicKey keyFromText(std::string_view text) {
  const std::vector<std::string_view> all = lines(text);
  std::vector<std::string_view> keyLines;
  for (std::string_view line : all) {
    // Dropping comment and blank lines lets a whole key file and a bare key line take the same
    // path; exactly one line must remain.
    if (!line.empty() && !startsWith(line, kUntrustedPrefix)) keyLines.push_back(line);
  }
  if (keyLines.size() != 1) verifyError("Invalid encoding in minisign data");
  const std::optional<std::string> raw = base64Decode(keyLines.front());
  if (!raw) verifyError("Invalid encoding in minisign data");
  return keyFromBinary(*raw);
}

}  // namespace

PublicKey decodePublicKey(std::string_view configured) {
  ensureSodium();
  const std::optional<std::string> decoded = base64Decode(configured);
  if (!decoded) decodingError("the public key is not valid Base64");
  // The key line Base64-decodes straight to the 42 key bytes; the whole file
  // decodes to its text, which is never that short.
  if (decoded->size() == 42) return keyFromBinary(*decoded);
  // Also reached by a key line that was Base64-encoded once more: it decodes to 56 characters of
  // text, not 42 bytes.
  return keyFromText(*decoded);
}

void verifySignature(std::string_view data, std::string_view publicKey, std::string_view signature) {
  const PublicKey key = decodePublicKey(publicKey);
  const std::optional<std::string> text = base64Decode(signature);
  if (!text) decodingError("the signature is not valid Base64");

  // untrusted comment, signature line, trusted comment, global signature.
  const std::vector<std::string_view> l = lines(*text);
  if (l.size() != 4 || !startsWith(l[0], kUntrustedPrefix) || !startsWith(l[2], kTrustedPrefix)) {
    verifyError("Invalid encoding in minisign data");
  }
  const std::optional<std::string> sig = base64Decode(l[1]);
  const std::optional<std::string> global = base64Decode(l[3]);
  // 2 bytes of algorithm, 8 of key identifier and 64 of signature make 74; the global signature is
  // the bare 64. The fixed offsets below rely on these sizes.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    verifyError("Invalid encoding in minisign data");
  }
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  const bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") verifyError("Unsupported algorithm");
  // Separates a signature by another key from altered data; the identifier by itself proves
  // nothing.
  if (!std::equal(key.keyId.begin(), key.keyId.end(), bytes(*sig) + 2)) {
    verifyError("Incompatible key identifiers");
  }
  const unsigned char* edSignature = bytes(*sig) + 10;

  int result;
  if (prehashed) {
    // The digest length is an input to BLAKE2b, so init and final must be given the same one.
    unsigned char digest[crypto_generichash_BYTES_MAX];  // BLAKE2b-512
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    crypto_generichash_update(&state, bytes(data), data.size());
    crypto_generichash_final(&state, digest, sizeof digest);
    result = crypto_sign_verify_detached(edSignature, digest, sizeof digest, key.key.data());
  } else {
    result = crypto_sign_verify_detached(edSignature, bytes(data), data.size(), key.key.data());
  }
  if (result != 0) verifyError("Signature verification failed");

  // The global signature covers the data signature and the trusted comment.
  const std::string_view comment = l[2].substr(kTrustedPrefix.size());
  // Only the 64 signature bytes go in, without algorithm and key identifier: a 10-character
  // comment makes 74 signed bytes.
  std::string signedPart(reinterpret_cast<const char*>(edSignature), crypto_sign_BYTES);
  signedPart.append(comment);
  if (crypto_sign_verify_detached(bytes(*global), bytes(signedPart), signedPart.size(), key.key.data()) != 0) {
    verifyError("Trusted comment signature verification failed");
  }
}

}  // namespace kivara::update
