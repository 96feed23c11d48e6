#pragma once
// A throw-away minisign key pair made with libsodium, and the signature files
// the minisign tool would write with it; shared by the verification tests
// and the command-line tests.

#include <sodium.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace kivara::update::test {

inline std::string base64(std::string_view bin) {
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string ed25519(std::string_view message, const unsigned char* secretKey) {
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), secretKey);
  return sig;
}

// A throw-away minisign key pair, writing the two file formats the way the
// minisign tool lays them out.
struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::string keyId;

  KeyPair() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
    keyId.resize(8);
    randombytes_buf(keyId.data(), keyId.size());
  }

  // "Ed" + key id + public key, Base64: the second line of the .pub file.
  std::string keyLine() const {
    return base64("Ed" + keyId + std::string(reinterpret_cast<const char*>(pk.data()), pk.size()));
  }
  std::string pubFile(const char* lineEnd = "\n") const {
    return std::string("untrusted comment: minisign public key ") + "ABCDEF" + lineEnd + keyLine() + lineEnd;
  }
  // What the application is configured with: the .pub file, Base64-encoded.
  std::string configured() const { return base64(pubFile()); }

  // The .minisig file text: `algorithm` "ED" signs BLAKE2b-512 of the data,
  // "Ed" the data itself.
  std::string sigFile(std::string_view data, std::string_view algorithm = "ED",
                      std::string_view trustedComment = "timestamp:1700000000\tfile:kivara.tar.gz",
                      const char* lineEnd = "\n") const {
    std::string sig;
    if (algorithm == "ED") {
      unsigned char digest[64];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      sig = ed25519(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), sk.data());
    } else {
      sig = ed25519(data, sk.data());
    }
    const std::string global = ed25519(sig + std::string(trustedComment), sk.data());
    return std::string("untrusted comment: signature from minisign secret key") + lineEnd +
           base64(std::string(algorithm) + keyId + sig) + lineEnd + "trusted comment: " +
           std::string(trustedComment) + lineEnd + base64(global) + lineEnd;
  }
  std::string signature(std::string_view data, std::string_view algorithm = "ED") const {
    return base64(sigFile(data, algorithm));
  }
};

}  // namespace kivara::update::test
