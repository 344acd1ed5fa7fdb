// The readings: where the runtime's documentation leaves a behaviour open, the stand-in plays each
// plausible one, chosen by KW_STANDIN_READINGS ("name=value,name=value"); a switch not named
// plays its first reading. The first use of a switch in a run is logged ("reading NAME=VALUE"),
// with all its readings ("reading NAME=VALUE of A,B,C"), so that the runner knows which switches
// the scenario reached and runs it under their other readings too. The README's table says which
// reading the documentation supports.
#include <netlistmgr.h>

#include <cstring>
#include <utility>

#include "standin.h"

namespace standin {
namespace {

struct Switch {
  const char* name;
  std::vector<const char*> values;  // the first is played unless another is chosen
};

const std::vector<Switch>& switches() {
  static const std::vector<Switch> all = {
      {"navigate-to-string", {"about-blank", "data-uri"}},
      {"offline-reload", {"as-loaded", "about-blank", "data-uri"}},
      {"connectivity", {"online", "offline", "no-internet"}},
      {"browser-exit", {"at-once", "folder-held", "first-creation-fails"}},
      {"external-uri-navigation", {"none", "around"}},
      {"external-uri-launch", {"registered-only", "any"}},
      {"permission-kept", {"as-kept", "default", "deny-silent"}},
      {"download-can-resume", {"true", "false"}},
      {"download-auto-resume", {"interrupted", "silent"}},
  };
  return all;
}

// The state a `network` step set; none before one.
std::optional<std::string>& network_now() {
  static auto* state = new std::optional<std::string>();
  return *state;
}

std::map<std::string, std::string>& chosen() {
  static auto* values = [] {
    auto* map = new std::map<std::string, std::string>();
    const auto text = environment_variable(L"KW_STANDIN_READINGS");
    if (!text) return map;
    const std::string list = utf8(*text);
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      const std::string item = list.substr(start, end - start);
      if (const auto equals = item.find('='); equals != std::string::npos) {
        (*map)[item.substr(0, equals)] = item.substr(equals + 1);
      }
      start = end + 1;
    }
    return map;
  }();
  return *values;
}

// ---- The system's connectivity, as the Network List Manager tells the application -------------

class NetworkListManager final : public INetworkListManager {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch) &&
        !IsEqualIID(iid, IID_INetworkListManager)) {
      return E_NOINTERFACE;
    }
    *out = static_cast<INetworkListManager*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // never freed
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override {
    return unimplemented("GetTypeInfoCount");
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
    return unimplemented("GetTypeInfo");
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return unimplemented("GetIDsOfNames");
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return unimplemented("Invoke");
  }
  HRESULT STDMETHODCALLTYPE GetNetworks(NLM_ENUM_NETWORK, IEnumNetworks**) override {
    return unimplemented("GetNetworks");
  }
  HRESULT STDMETHODCALLTYPE GetNetwork(GUID, INetwork**) override {
    return unimplemented("GetNetwork");
  }
  HRESULT STDMETHODCALLTYPE GetNetworkConnections(IEnumNetworkConnections**) override {
    return unimplemented("GetNetworkConnections");
  }
  HRESULT STDMETHODCALLTYPE GetNetworkConnection(GUID, INetworkConnection**) override {
    return unimplemented("GetNetworkConnection");
  }
  HRESULT STDMETHODCALLTYPE IsConnectedToInternet(VARIANT_BOOL* connected) override {
    call("INetworkListManager::IsConnectedToInternet");
    if (connected == nullptr) return E_POINTER;
    *connected =
        (connectivity() & NLM_CONNECTIVITY_IPV4_INTERNET) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsConnected(VARIANT_BOOL* connected) override {
    call("INetworkListManager::IsConnected");
    if (connected == nullptr) return E_POINTER;
    *connected = connectivity() != NLM_CONNECTIVITY_DISCONNECTED ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectivity(NLM_CONNECTIVITY* value) override {
    if (value == nullptr) return E_POINTER;
    *value = connectivity();
    call("INetworkListManager::GetConnectivity", std::to_string(static_cast<int>(*value)));
    return S_OK;
  }

 private:
  static HRESULT unimplemented(const char* method) {
    fail(std::string("unimplemented INetworkListManager::") + method);
    return E_NOTIMPL;
  }
  // "no-internet": the network works, but the system's status probe says otherwise (a proxy, a
  // VPN, a blocked probe): a local network only.
  static NLM_CONNECTIVITY connectivity() {
    const std::string state = network_now() ? *network_now() : reading("connectivity");
    if (state == "online") {
      return static_cast<NLM_CONNECTIVITY>(NLM_CONNECTIVITY_IPV4_INTERNET |
                                           NLM_CONNECTIVITY_IPV6_NOTRAFFIC);
    }
    if (state == "no-internet") return NLM_CONNECTIVITY_IPV4_LOCALNETWORK;
    return NLM_CONNECTIVITY_DISCONNECTED;
  }
};

using CoCreateInstanceFunction = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
CoCreateInstanceFunction original_co_create_instance = nullptr;

HRESULT WINAPI co_create_instance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                  LPVOID* out) {
  if (IsEqualCLSID(clsid, CLSID_NetworkListManager)) {
    static auto* manager = new NetworkListManager();
    return manager->QueryInterface(iid, out);
  }
  return original_co_create_instance(clsid, outer, context, iid, out);
}

}  // namespace

std::string reading(std::string_view name) {
  static std::map<std::string, bool, std::less<>> logged;
  for (const Switch& entry : switches()) {
    if (name != entry.name) continue;
    std::string value = entry.values.front();
    if (const auto found = chosen().find(entry.name); found != chosen().end()) {
      bool known = false;
      for (const char* candidate : entry.values) known = known || found->second == candidate;
      if (known) {
        value = found->second;
      } else if (!logged[std::string(name)]) {
        fail("unknown reading " + found->second + " of " + std::string(name));
      }
    }
    if (!std::exchange(logged[std::string(name)], true)) {
      std::string all;
      for (const char* candidate : entry.values)
        all += (all.empty() ? "" : ",") + std::string(candidate);
      log_line("reading", std::string(name) + "=" + value + " of " + all);
    }
    return value;
  }
  fail("unknown switch " + std::string(name));
  return {};
}

bool set_network(std::string_view state) {
  if (state != "online" && state != "offline" && state != "no-internet") return false;
  network_now() = std::string(state);
  log_line("result", "network " + std::string(state));
  return true;
}

bool network_down() { return network_now() == "offline"; }

// The application asks Windows' Network List Manager about the connectivity; under Wine that
// always says connected. Its import of CoCreateInstance is pointed here, so that the manager
// answers what the reading says.
void intercept_network_list_manager() {
  static bool done = false;
  if (std::exchange(done, true)) return;
  original_co_create_instance = reinterpret_cast<CoCreateInstanceFunction>(redirect_import(
      L"ole32.dll", "CoCreateInstance", reinterpret_cast<void*>(&co_create_instance)));
}

}  // namespace standin
