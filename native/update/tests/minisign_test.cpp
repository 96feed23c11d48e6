/*
 * Checks verifySignature with key pairs and signature files that KeyPair makes afresh in each
 * test, so no key material is stored. errorOf reduces a call to one string, either "(verified)" or
 * the text of the UpdateError. The first test runs the key and signature forms that must be
 * accepted over the shared kArchive and over empty data. The second spoils the data, the key or
 * the signature text and expects the exact error for each.
 */
#include "update/minisign.h"

#include "minisign_helpers.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <string>

namespace kivara::update {
namespace {
using namespace test;

// `signature` is the Base64 encoding of the whole .minisig text, not one line of it. The result
// "(verified)" stands for a call that returned without throwing.
std::string errorOf(std::string_view data, std::string_view key, std::string_view signature) {
  try {
    verifySignature(data, key, signature);
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "(verified)";
}

// The explicit length 4 keeps the zero byte, at which a plain C string would end. The total is 4 +
// 5000 + 3 = 5007 bytes.
const std::string kArchive = std::string("\x1f\x8b\x08\x00", 4) + std::string(5000, '\xa5') + "end";

TEST(VerifySignature, AcceptsBothSignatureKindsAndEveryKeyForm) {
  const KeyPair keys;
  struct Case {
    const char* name;
    std::string key;
    std::string signature;
  };
  // A key may be the whole .pub text in Base64, its key line alone, or that line encoded once
  // more. With an empty trusted comment the global signature covers just the 64 signature bytes.
  const Case cases[] = {
      {"pre-hashed", keys.configured(), keys.signature(kArchive, "ED")},
      {"legacy", keys.configured(), keys.signature(kArchive, "Ed")},
      {"key line alone", keys.keyLine(), keys.signature(kArchive)},
      {"key line Base64-encoded", base64(keys.keyLine()), keys.signature(kArchive)},
      {"key with a line end after the padding", keys.configured() + "\n", keys.signature(kArchive)},
      {"CR LF line ends", base64(keys.pubFile("\r\n")),
       base64(keys.sigFile(kArchive, "ED", "timestamp:1", "\r\n"))},
      {"no final line end", keys.configured(),
       base64(keys.sigFile(kArchive).substr(0, keys.sigFile(kArchive).size() - 1))},
      {"empty trusted comment", keys.configured(), base64(keys.sigFile(kArchive, "Ed", ""))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(kArchive, c.key, c.signature), "(verified)");
  }
  // Data of length zero is still signed and checked, both through its digest and directly.
  EXPECT_EQ(errorOf("", keys.configured(), keys.signature("")), "(verified)");
  EXPECT_EQ(errorOf("", keys.configured(), keys.signature("", "Ed")), "(verified)");
}

TEST(VerifySignature, RefusesAlteredDataCommentsKeysAndEncodings) {
  const KeyPair keys;
  const KeyPair other;
  // Kept as plain text, because the edits below work on its lines; the Base64 step follows in the
  // case table.
  const std::string good = keys.sigFile(kArchive);

  std::string flipped = kArchive;
  flipped[100] ^= 0x01;
  // The key id of `keys` with the public key of `other`.
  std::string impostorKey = keys.pubFile();
  {
    // The key id matches the signature's, so the identifier check passes and the mismatch has to
    // be found by the signature check itself.
    const std::string otherLine = base64(
        "Ed" + keys.keyId + std::string(reinterpret_cast<const char*>(other.pk.data()), other.pk.size()));
    impostorKey.replace(impostorKey.find(keys.keyLine()), keys.keyLine().size(), otherLine);
  }
  std::string comment = good;
  // Both texts are 18 characters long and differ in the last one. The data signature still holds,
  // and only the global signature covers the comment.
  comment.replace(comment.find("file:kivara.tar.gz"), 18, "file:kivara.tar.gy");
  std::string swappedAlgorithm = keys.sigFile(kArchive, "Ed");
  {
    // Same bytes, labelled as pre-hashed.
    const std::size_t line = swappedAlgorithm.find('\n') + 1;
    const std::string sigLine = swappedAlgorithm.substr(line, swappedAlgorithm.find('\n', line) - line);
    // The signature line decodes to 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in
    // all.
    unsigned char raw[74];
    sodium_base642bin(raw, sizeof raw, sigLine.data(), sigLine.size(), nullptr, nullptr, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    // Turns "Ed" into "ED", so the verifier checks the signature against the digest although it
    // was made over the data. The global signature covers the signature bytes and the comment, not
    // this label.
    raw[1] = 'D';
    swappedAlgorithm.replace(line, sigLine.size(), base64(std::string_view(reinterpret_cast<char*>(raw), 74)));
  }
  // sigFile signs the data itself for every label but "ED", so this file is well formed apart from
  // its label.
  std::string unknownAlgorithm = keys.sigFile(kArchive, "EX");
  std::string globalOfOther = good;
  {
    // The trusted comment re-signed by another key.
    const std::size_t last = good.rfind('\n', good.size() - 2) + 1;
    const std::string other64 = other.sigFile(kArchive);
    // Starting the search at size - 2 steps over the final line end, so the result is the start of
    // the last line, the global signature.
    const std::size_t otherLast = other64.rfind('\n', other64.size() - 2) + 1;
    globalOfOther.replace(last, std::string::npos, other64.substr(otherLast));
  }

  // The "decoding" prefix belongs to a key or signature whose outer Base64 cannot be read; what
  // fails after that step has the "verify" prefix. An empty signature therefore falls under the
  // latter.
  const std::string verify = "Verify signature error: ";
  const std::string decoding = "Signature decoding error: ";
  struct Case {
    const char* name;
    std::string data;
    std::string key;
    std::string signature;
    std::string error;
  };
  // The case without a trusted comment searches from offset 10 because "untrusted comment: "
  // itself contains "trusted comment: " at offset 2. The too short signature line carries 2 + 8 =
  // 10 bytes instead of 74.
  const Case cases[] = {
      {"a flipped bit", flipped, keys.configured(), base64(good), verify + "Signature verification failed"},
      {"truncated", kArchive.substr(0, kArchive.size() - 1), keys.configured(), base64(good),
       verify + "Signature verification failed"},
      {"appended to", kArchive + "x", keys.configured(), base64(good), verify + "Signature verification failed"},
      {"legacy, flipped bit", flipped, keys.configured(), keys.signature(kArchive, "Ed"),
       verify + "Signature verification failed"},
      {"signed by another key", kArchive, keys.configured(), other.signature(kArchive),
       verify + "Incompatible key identifiers"},
      {"same key id, other key", kArchive, base64(impostorKey), base64(good),
       verify + "Signature verification failed"},
      {"altered trusted comment", kArchive, keys.configured(), base64(comment),
       verify + "Trusted comment signature verification failed"},
      {"global signature of another key", kArchive, keys.configured(), base64(globalOfOther),
       verify + "Trusted comment signature verification failed"},
      {"legacy bytes labelled pre-hashed", kArchive, keys.configured(), base64(swappedAlgorithm),
       verify + "Signature verification failed"},
      {"unknown algorithm", kArchive, keys.configured(), base64(unknownAlgorithm), verify + "Unsupported algorithm"},
      {"no trusted comment", kArchive, keys.configured(),
       base64(good.substr(0, good.find("trusted comment: ", 10))), verify + "Invalid encoding in minisign data"},
      {"signature line not Base64", kArchive, keys.configured(),
       base64("untrusted comment: x\n!!!!\ntrusted comment: t\n" + base64(std::string(64, 'g')) + "\n"),
       verify + "Invalid encoding in minisign data"},
      {"signature line too short", kArchive, keys.configured(),
       base64("untrusted comment: x\n" + base64("ED" + keys.keyId) + "\ntrusted comment: t\n" +
              base64(std::string(64, 'g')) + "\n"),
       verify + "Invalid encoding in minisign data"},
      {"the .minisig text itself, not Base64-encoded", kArchive, keys.configured(), good,
       decoding + "the signature is not valid Base64"},
      {"empty signature", kArchive, keys.configured(), "", verify + "Invalid encoding in minisign data"},
      {"key not Base64", kArchive, "not base64!", base64(good), decoding + "the public key is not valid Base64"},
      {"key file without a key line", kArchive, base64("untrusted comment: minisign public key\n"), base64(good),
       verify + "Invalid encoding in minisign data"},
      {"key of another algorithm", kArchive,
       base64("Ex" + keys.keyId + std::string(reinterpret_cast<const char*>(keys.pk.data()), 32)), base64(good),
       verify + "Unsupported algorithm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(c.data, c.key, c.signature), c.error);
  }
}

}  // namespace
}  // namespace kivara::update
