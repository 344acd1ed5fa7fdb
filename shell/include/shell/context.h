// Everything compiled into the program for the shell, built once at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/pages.h"
#include "shell/permissions.h"
#include "shell/semver.h"
#include "shell/window.h"

namespace shell {

enum class IpcPattern : std::uint8_t { direct, isolation };

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // application section
  std::vector<WindowDescription> windows;
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  IpcPattern ipc_pattern = IpcPattern::direct;
  bool global_api = false;
  // build section: where the build took the built-in pages from; not used at run time
  std::filesystem::path content_folder;
  // packaging section
  std::vector<std::string> icon_files;  // relative to the configuration; not read at run time
  std::map<std::string, std::string> plugin_settings;  // facility name -> JSON settings
  std::string site_host;  // the site's bare host name
  // updates section: the signed feed's address on the site, and the organisation's public key
  // (DER SubjectPublicKeyInfo, ECDSA P-256) it must be signed with; no key, no update check
  std::string update_feed;
  std::string update_public_key;
};

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string_view maker;
  std::string_view description;
  std::string_view package_name;
};

struct ApplicationContext {
  ApplicationConfig config;
  BuiltinPages pages;
  std::optional<Image> default_window_icon;
  PackageIdentity package_info;
  IpcPattern ipc_pattern = IpcPattern::direct;
  PermissionSet permissions;
  std::optional<std::vector<std::string>> global_api_scripts;
};

}  // namespace shell
