// The updater's checks, all by the system's own libraries: SHA-256 and ECDSA P-256 by CNG, the
// keys and signatures read by CryptoAPI's decoders, Authenticode by WinVerifyTrust.
#include "updates.h"
// After updates.h, which brings windows.h.
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace shell::win32 {
namespace {

constexpr std::size_t p256_coordinate = 32;

// LocalFree for what CRYPT_DECODE_ALLOC_FLAG allocated.
struct LocalFreer {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};
template <typename T>
using LocalPointer = std::unique_ptr<T, LocalFreer>;

template <typename T>
LocalPointer<T> decode(LPCSTR type, std::span<const std::byte> der) {
  void* decoded = nullptr;
  DWORD size = 0;
  if (der.size() > 0xFFFF ||
      !CryptDecodeObjectEx(X509_ASN_ENCODING, type, reinterpret_cast<const BYTE*>(der.data()),
                           static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                           &decoded, &size)) {
    return nullptr;
  }
  return LocalPointer<T>(static_cast<T*>(decoded));
}

struct KeyCloser {
  void operator()(void* key) const noexcept {
    BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key));
  }
};
using KeyHandle = std::unique_ptr<void, KeyCloser>;

// An integer of the signature (little-endian, as the decoder gives it) as a coordinate of
// r||s: big-endian, padded on the left to 32 bytes; nothing when it is longer.
bool put_coordinate(const CRYPT_UINT_BLOB& number, std::uint8_t* out) {
  DWORD length = number.cbData;
  while (length > 0 && number.pbData[length - 1] == 0) --length;  // leading zeros of the DER
  if (length > p256_coordinate) return false;
  std::memset(out, 0, p256_coordinate);
  for (DWORD i = 0; i < length; ++i) out[p256_coordinate - 1 - i] = number.pbData[i];
  return true;
}

std::string hex_code(LONG code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

std::optional<Signer> signer_of(HANDLE state) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  if (provider == nullptr) return std::nullopt;
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
      signer->pasCertChain[0].pCert == nullptr) {
    return std::nullopt;
  }
  const CERT_CONTEXT* certificate = signer->pasCertChain[0].pCert;
  Signer found;
  DWORD size = 0;
  CERT_PUBLIC_KEY_INFO* key = &certificate->pCertInfo->SubjectPublicKeyInfo;
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, key, 0, nullptr, nullptr,
                           &size)) {
    return std::nullopt;
  }
  found.public_key.resize(size);
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, key, 0, nullptr,
                           found.public_key.data(), &size)) {
    return std::nullopt;
  }
  found.public_key.resize(size);
  DWORD thumbprint_size = static_cast<DWORD>(found.thumbprint.size());
  if (!CertGetCertificateContextProperty(certificate, CERT_SHA256_HASH_PROP_ID,
                                         found.thumbprint.data(), &thumbprint_size)) {
    // Older systems know no SHA-256 property: hashed from the certificate's encoding.
    const auto hash =
        sha256(std::as_bytes(std::span(certificate->pbCertEncoded, certificate->cbCertEncoded)));
    if (!hash) return std::nullopt;
    found.thumbprint = *hash;
  }
  return found;
}

}  // namespace

Sha256Hasher::Sha256Hasher() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return;
  algorithm_ = algorithm;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) return;
  hash_ = hash;
}

Sha256Hasher::~Sha256Hasher() {
  if (hash_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
  if (algorithm_ != nullptr) {
    BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), 0);
  }
}

bool Sha256Hasher::add(std::span<const std::byte> piece) {
  if (hash_ == nullptr) return false;
  while (!piece.empty()) {
    const auto step = static_cast<ULONG>(std::min<std::size_t>(piece.size(), 1u << 30));
    // CNG takes the input as non-const; it does not write to it.
    auto* bytes = const_cast<UCHAR*>(reinterpret_cast<const UCHAR*>(piece.data()));
    if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), bytes, step, 0) != 0) {
      return false;
    }
    piece = piece.subspan(step);
  }
  return true;
}

std::optional<Sha256> Sha256Hasher::finish() {
  if (hash_ == nullptr) return std::nullopt;
  Sha256 digest{};
  const bool done = BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest.data(),
                                     static_cast<ULONG>(digest.size()), 0) == 0;
  BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
  hash_ = nullptr;
  if (!done) return std::nullopt;
  return digest;
}

std::optional<Sha256> sha256(std::span<const std::byte> bytes) {
  Sha256Hasher hasher;
  if (!hasher.add(bytes)) return std::nullopt;
  return hasher.finish();
}

std::expected<bool, Error> verify_p256_signature(std::span<const std::byte> public_key,
                                                 std::span<const std::byte> message,
                                                 std::span<const std::byte> signature) {
  const auto key_info = decode<CERT_PUBLIC_KEY_INFO>(X509_PUBLIC_KEY_INFO, public_key);
  if (!key_info) return std::unexpected(Error{"the public key is not a SubjectPublicKeyInfo"});
  // Only P-256: a key of another kind or curve is refused before CNG sees it.
  const CRYPT_ALGORITHM_IDENTIFIER& algorithm = key_info->Algorithm;
  const auto curve = decode<char*>(
      X509_OBJECT_IDENTIFIER,
      std::as_bytes(std::span(algorithm.Parameters.pbData, algorithm.Parameters.cbData)));
  if (algorithm.pszObjId == nullptr || std::strcmp(algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0 ||
      !curve || std::strcmp(*curve, szOID_ECC_CURVE_P256) != 0) {
    return std::unexpected(Error{"the public key is not an ECDSA P-256 key"});
  }
  BCRYPT_KEY_HANDLE imported = nullptr;
  if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, key_info.get(), 0, nullptr, &imported)) {
    return std::unexpected(
        Error{"the system cannot import the public key: error " + std::to_string(GetLastError())});
  }
  const KeyHandle key(imported);
  const auto decoded = decode<CERT_ECC_SIGNATURE>(X509_ECC_SIGNATURE, signature);
  if (!decoded) return std::unexpected(Error{"the signature is not a DER ECDSA signature"});
  std::array<std::uint8_t, 2 * p256_coordinate> r_and_s{};
  if (!put_coordinate(decoded->r, r_and_s.data()) ||
      !put_coordinate(decoded->s, r_and_s.data() + p256_coordinate)) {
    return false;  // too long for P-256: no valid signature
  }
  auto digest = sha256(message);
  if (!digest) return std::unexpected(Error{"cannot hash the signed message"});
  const NTSTATUS status = BCryptVerifySignature(
      static_cast<BCRYPT_KEY_HANDLE>(key.get()), nullptr, digest->data(),
      static_cast<ULONG>(digest->size()), r_and_s.data(), static_cast<ULONG>(r_and_s.size()), 0);
  return status == 0;
}

SignatureCheck check_authenticode(const std::filesystem::path& file) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = file.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  SignatureCheck check;
  check.trust_result = result;
  if (result == 0) {
    check.state = SignatureState::trusted;
  } else if (result == TRUST_E_NOSIGNATURE || result == TRUST_E_SUBJECT_FORM_UNKNOWN) {
    check.state = SignatureState::unsigned_file;
  } else {
    check.state = SignatureState::untrusted;
  }
  if (check.state != SignatureState::unsigned_file) check.signer = signer_of(data.hWVTStateData);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  (void)WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return check;
}

std::expected<void, Error> same_signer(const SignatureCheck& running,
                                       const SignatureCheck& installer) {
  if (running.state == SignatureState::unsigned_file) return {};
  // A signed program whose signer cannot be named accepts no installer: closed, not open.
  if (!running.signer) {
    return std::unexpected(Error{"the running program's signer cannot be read (WinVerifyTrust " +
                                 hex_code(running.trust_result) + ")"});
  }
  if (installer.state != SignatureState::trusted) {
    return std::unexpected(Error{"the installer's signature is not trusted (WinVerifyTrust " +
                                 hex_code(installer.trust_result) + ")"});
  }
  if (!installer.signer || installer.signer->public_key != running.signer->public_key) {
    return std::unexpected(Error{"the installer is signed by another signer"});
  }
  return {};
}

std::optional<std::vector<std::byte>> decode_base64(std::string_view text) {
  // Up to the largest feed and more; CryptoAPI counts in DWORDs.
  if (text.empty() || text.size() > (std::size_t{1} << 26)) return std::nullopt;
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            nullptr, &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::vector<std::byte> bytes(size);
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace shell::win32
