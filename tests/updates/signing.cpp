#include "signing.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace signing {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

std::string der_of(EVP_PKEY* key, bool public_part) {
  unsigned char* der = nullptr;
  const int length = public_part ? i2d_PUBKEY(key, &der) : i2d_PrivateKey(key, &der);
  if (length <= 0) throw std::runtime_error("the key could not be encoded");
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

}  // namespace

TestKey make_key() {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("no P-256 key could be made");
  return {der_of(key.get(), true), der_of(key.get(), false)};
}

std::string sign(const TestKey& key, std::string_view bytes) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(key.private_key_der.data());
  std::unique_ptr<EVP_PKEY, PkeyFree> private_key(
      d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(key.private_key_der.size())));
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  std::size_t length = 0;
  if (!private_key || !context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, private_key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
    throw std::runtime_error("the bytes could not be signed");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
    throw std::runtime_error("the bytes could not be signed");
  }
  signature.resize(length);
  return signature;
}

std::string base64(std::string_view bytes) {
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string envelope(const TestKey& key, std::string_view feed) {
  return R"({"feed": ")" + base64(feed) + R"(", "signature": ")" + base64(sign(key, feed)) +
         R"("})";
}

const TestKeys& test_keys() {
  static const TestKeys keys{make_key(), make_key()};
  return keys;
}

}  // namespace signing
