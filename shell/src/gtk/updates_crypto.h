// The update check's cryptography on Linux: OpenSSL's libcrypto.
#pragma once

#include "updates/crypto.h"

namespace shell::gtk {

updates::Crypto updates_crypto();

}  // namespace shell::gtk
