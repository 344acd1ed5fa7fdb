// Throwaway P-256 keys made at run time, and feeds signed with them, for the tests.
#pragma once

#include <string>
#include <string_view>

namespace signing {

struct TestKey {
  std::string public_key_der;   // SubjectPublicKeyInfo
  std::string private_key_der;  // PKCS#8, kept in memory only
};

TestKey make_key();
// The organisation's key and another one, made once for the whole test run.
struct TestKeys {
  TestKey organisation;
  TestKey stranger;
};
const TestKeys& test_keys();
// A DER ECDSA signature with SHA-256 of `bytes`.
std::string sign(const TestKey& key, std::string_view bytes);
std::string base64(std::string_view bytes);
// The published file: {"feed": base64(feed), "signature": base64(sign(feed))}.
std::string envelope(const TestKey& key, std::string_view feed);

}  // namespace signing
