// ECDSA P-256 with SHA-256, SHA-256 and base64 through libcrypto's EVP interface.
#include "updates_crypto.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace shell::gtk {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

const unsigned char* bytes_of(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool verify_signature(std::string_view public_key_der, std::string_view bytes,
                      std::string_view signature_der) {
  if (public_key_der.size() > LONG_MAX) return false;
  const unsigned char* cursor = bytes_of(public_key_der);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      d2i_PUBKEY(nullptr, &cursor, static_cast<long>(public_key_der.size())));
  // The whole key, and a P-256 one: another curve's signature proves nothing of ours.
  if (!key || cursor != bytes_of(public_key_der) + public_key_der.size() ||
      !EVP_PKEY_is_a(key.get(), "EC")) {
    return false;
  }
  char curve[32] = "";
  std::size_t curve_length = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), "group", curve, sizeof curve, &curve_length) != 1 ||
      std::string_view(curve, curve_length) != "prime256v1") {
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  if (!context ||
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), bytes_of(signature_der), signature_der.size(),
                          bytes_of(bytes), bytes.size()) == 1;
}

std::optional<updates::Sha256Digest> sha256(std::string_view bytes) {
  updates::Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0 || text.size() > INT_MAX) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      bytes_of(text), static_cast<int>(text.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) != bytes.size()) return std::nullopt;
  // EVP_DecodeBlock counts the padding's bytes as zeros.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  bytes.resize(bytes.size() - padding);
  return bytes;
}

}  // namespace

updates::Crypto updates_crypto() {
  return updates::Crypto{verify_signature, sha256, decode_base64};
}

}  // namespace shell::gtk
