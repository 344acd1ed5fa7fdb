// The cryptography the update check needs, performed by the platform's own library: each
// backend fills one of these (Linux: OpenSSL's libcrypto, shell/src/gtk/updates_crypto.cpp).
//
// For the Windows backend, with CNG: BCryptVerifySignature wants the signature as r || s (32
// bytes each for P-256), while the feed carries it DER-encoded (an ASN.1 SEQUENCE of two
// INTEGERs): CryptDecodeObjectEx with X509_ECC_SIGNATURE decodes it (into CERT_ECC_SIGNATURE,
// whose r and s are little-endian and must be reversed and left-padded to 32 bytes). The key is a
// DER SubjectPublicKeyInfo: CryptDecodeObjectEx with X509_PUBLIC_KEY_INFO, then
// CryptImportPublicKeyInfoEx2, gives a BCRYPT_KEY_HANDLE. Hash with BCryptHash (SHA-256) first.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell::updates {

using Sha256Digest = std::array<std::uint8_t, 32>;

struct Crypto {
  // Whether `signature_der` (DER ECDSA-Sig-Value) is a valid ECDSA signature with SHA-256 of
  // `bytes` by the P-256 key `public_key_der` (DER SubjectPublicKeyInfo). Any failure is false.
  std::function<bool(std::string_view public_key_der, std::string_view bytes,
                     std::string_view signature_der)>
      verify_signature;
  // SHA-256 of `bytes`; nothing when the library fails.
  std::function<std::optional<Sha256Digest>(std::string_view bytes)> sha256;
  // The bytes of standard base64 `text` (RFC 4648 section 4, with padding). Called only with text
  // that `is_canonical_base64` accepted; nothing when the library fails.
  std::function<std::optional<std::string>(std::string_view text)> decode_base64;
};

// Whether `text` is base64 exactly as encoders write it: the standard alphabet, a multiple of
// four characters, "=" only as the last one or two, no white space. Libraries' decoders skip or
// tolerate other text; this decides before any of them sees it.
bool is_canonical_base64(std::string_view text) noexcept;

// `digest` as 64 lower-case hexadecimal digits, and back (nothing unless exactly that form).
std::string hex(const Sha256Digest& digest);
std::optional<Sha256Digest> parse_hex_digest(std::string_view text) noexcept;

}  // namespace shell::updates
