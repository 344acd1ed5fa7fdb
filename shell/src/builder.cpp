/*
 * Collects facilities in call order, while each new setup step replaces the previous one.
 */
#include "shell/app.h"

namespace shell {

Builder& Builder::register_facility(Facility facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

}  // namespace shell
