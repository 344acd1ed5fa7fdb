// An owning reference to a GObject, dropped when it goes out of scope, so that no path forgets
// (or repeats) the unref.
#pragma once

#include <glib-object.h>

#include <memory>

namespace shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

// Takes over the reference the caller holds (a "transfer full" result).
template <typename T>
GObjectRef<T> adopt_ref(T* object) noexcept {
  return GObjectRef<T>(object);
}

// Takes a reference of its own.
template <typename T>
GObjectRef<T> new_ref(T* object) noexcept {
  return GObjectRef<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}  // namespace shell::gtk
