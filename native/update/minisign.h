#pragma once

#include "update/error.h"

#include <array>
#include <string_view>

namespace kivara::update {

// Error texts begin with one of these: the configured key or the signature
// could not be Base64-decoded, or the decoded minisign data does not verify
// (malformed, other algorithm, other key, wrong signature).
inline constexpr std::string_view kDecodingErrorPrefix = "Signature decoding error: ";
inline constexpr std::string_view kVerifyErrorPrefix = "Verify signature error: ";

struct PublicKey {
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, 32> key{};
};

// The configured public key: the Base64 encoding of the text of a minisign
// public-key file ("untrusted comment: ..." line, then the key line). The key
// line alone, Base64-encoded or as it stands in the file, is accepted too, so
// that a key copied from the file's second line also works.
// Throws UpdateError with one of the prefixes above.
PublicKey decodePublicKey(std::string_view configured);

// Verifies `data` against `signature`, the Base64 encoding of the text of a
// minisign signature file, made with the key `publicKey` (as configured, see
// decodePublicKey). Accepts pre-hashed ("ED", BLAKE2b-512 of the data) and
// legacy ("Ed") signatures. The trusted comment's global signature must
// verify too: without that check the comment could be altered at will.
// Returns normally only when everything verifies; throws UpdateError with one
// of the prefixes above otherwise.
void verifySignature(std::string_view data, std::string_view publicKey, std::string_view signature);

}  // namespace kivara::update
