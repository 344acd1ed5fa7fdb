// Runs one of the updater's Windows primitives and prints what it got, one "key value" line
// each, for tests/windows/wine_updates.py to compare with what it made on the Linux side.
#include "backend.h"
#include "updates.h"
#include "updates/site_fetch.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using shell::win32::to_utf8;

void print(std::string_view key, std::string_view value) {
  std::printf("%.*s %.*s\n", static_cast<int>(key.size()), key.data(),
              static_cast<int>(value.size()), value.data());
  std::fflush(stdout);
}

template <typename Bytes>
std::string hex(const Bytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const auto each : bytes) {
    const auto byte = static_cast<std::uint8_t>(each);
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

std::optional<shell::win32::Sha256> unhex_sha256(std::string_view text) {
  shell::win32::Sha256 digest{};
  if (text.size() != 64) return std::nullopt;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned value = 0;
    if (std::sscanf(std::string(text.substr(i * 2, 2)).c_str(), "%2x", &value) != 1) {
      return std::nullopt;
    }
    digest[i] = static_cast<std::uint8_t>(value);
  }
  return digest;
}

std::vector<std::byte> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  std::vector<std::byte> out(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<std::byte>(bytes[i]);
  return out;
}

std::string narrow(const wchar_t* text) { return to_utf8(text).value_or(std::string()); }

const char* state_name(shell::win32::SignatureState state) {
  switch (state) {
    case shell::win32::SignatureState::unsigned_file:
      return "unsigned";
    case shell::win32::SignatureState::trusted:
      return "trusted";
    case shell::win32::SignatureState::untrusted:
      return "untrusted";
  }
  return "?";
}

void print_signature(std::string_view prefix, const shell::win32::SignatureCheck& check) {
  char result[16];
  std::snprintf(result, sizeof result, "0x%08lX", static_cast<unsigned long>(check.trust_result));
  print(std::string(prefix) + "state", state_name(check.state));
  print(std::string(prefix) + "trust_result", result);
  print(std::string(prefix) + "thumbprint", check.signer ? hex(check.signer->thumbprint) : "none");
  print(std::string(prefix) + "public_key", check.signer ? hex(check.signer->public_key) : "none");
}

const char* status_name(shell::updates::FetchStatus status) {
  switch (status) {
    case shell::updates::FetchStatus::complete:
      return "complete";
    case shell::updates::FetchStatus::redirect:
      return "redirect";
    case shell::updates::FetchStatus::refused:
      return "refused";
    case shell::updates::FetchStatus::too_large:
      return "too_large";
    case shell::updates::FetchStatus::failed:
      return "failed";
  }
  return "?";
}

int usage() {
  std::fputs(
      "usage: kw_updates_probe sha256 FILE | verify KEY-BASE64 MESSAGE SIGNATURE |\n"
      "  fetch ADDRESS LIMIT | site-fetch ADDRESS HOST LIMIT |\n"
      "  download ADDRESS HOST SIZE SHA256 FOLDER |\n"
      "  authenticode FILE | same-signer RUNNING INSTALLER | start-installer FILE\n",
      stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return usage();
  const std::string command = narrow(argv[1]);
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.push_back(narrow(argv[i]));
  if (command == "sha256") {
    const auto digest = shell::win32::sha256(read_file(argv[2]));
    print("sha256", digest ? hex(*digest) : "none");
    return digest ? 0 : 1;
  }
  if (command == "verify" && args.size() == 3) {
    const auto key = shell::win32::decode_base64(args[0]);
    if (!key) {
      print("key", "not base64");
      return 1;
    }
    const auto verified =
        shell::win32::verify_p256_signature(*key, read_file(argv[3]), read_file(argv[4]));
    if (!verified) {
      print("error", verified.error().describe());
      return 1;
    }
    print("signature", *verified ? "valid" : "invalid");
    return 0;
  }
  if ((command == "fetch" && args.size() == 2) || (command == "site-fetch" && args.size() == 3)) {
    // One hop, or the portable site fetch over the same primitive (run inline: no loop here).
    std::string body;
    const auto once = [&body](const std::string& address, std::size_t limit,
                              shell::updates::FetchDone done) {
      body.clear();
      auto result = shell::win32::fetch_once(
          address, limit,
          [&body](std::span<const std::byte> piece) -> std::expected<void, shell::Error> {
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return {};
          },
          "Kringwijzer probe");
      done(std::move(result));
    };
    shell::updates::FetchResult got;
    const auto keep = [&got](shell::updates::FetchResult result) { got = std::move(result); };
    if (command == "fetch") {
      once(args[0], std::stoull(args[1]), keep);
    } else {
      shell::updates::fetch_on_site(once, args[0], args[1], std::stoull(args[2]), keep);
    }
    print("status", status_name(got.status));
    print("http_status", std::to_string(got.http_status));
    if (!got.location.empty()) print("location", got.location);
    if (!got.error.empty()) print("error", got.error);
    if (got.status == shell::updates::FetchStatus::complete) {
      print("sha256", hex(shell::win32::sha256(std::as_bytes(std::span(body))).value()));
    }
    return 0;
  }
  if (command == "download" && args.size() == 5) {
    shell::win32::InstallerPreparation preparation;
    preparation.installer.address = args[0];
    preparation.installer.size = std::stoull(args[2]);
    const auto digest = unhex_sha256(args[3]);
    if (!digest) return usage();
    preparation.installer.sha256 = *digest;
    preparation.site_host = args[1];
    preparation.folder = argv[6];
    preparation.file_name = L"kringwijzer-setup.exe";
    preparation.user_agent = "Kringwijzer probe";
    int status = 1;
    shell::win32::prepare_installer(
        preparation, shell::win32::inline_background(),
        [&status](std::expected<std::filesystem::path, shell::Error> checked) {
          if (!checked) {
            print("error", checked.error().describe());
            return;
          }
          print("downloaded", to_utf8(checked->native()).value_or("?"));
          status = 0;
        });
    return status;
  }
  if (command == "authenticode") {
    print_signature("", shell::win32::check_authenticode(argv[2]));
    return 0;
  }
  if (command == "same-signer" && args.size() == 2) {
    const auto running = shell::win32::check_authenticode(argv[2]);
    const auto installer = shell::win32::check_authenticode(argv[3]);
    print_signature("running_", running);
    print_signature("installer_", installer);
    const auto same = shell::win32::same_signer(running, installer);
    print("same_signer", same ? "yes" : "no: " + same.error().message);
    return 0;
  }
  if (command == "start-installer") {
    const auto started = shell::win32::start_installer(argv[2]);
    print("started", started ? "yes" : "no: " + started.error().message);
    return started ? 0 : 1;
  }
  return usage();
}
