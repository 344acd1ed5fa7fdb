// The little COM the WebView2 backend needs: an owning interface pointer, event handlers made from
// lambdas, and strings the runtime hands over.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace shell::win32 {

// Owns one reference to a COM object and releases it.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT: a null pointer reads naturally
  ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already owns.
  static ComPtr adopt(T* pointer) {
    ComPtr owned;
    owned.pointer_ = pointer;
    return owned;
  }
  // Adds a reference of its own.
  static ComPtr retain(T* pointer) {
    if (pointer != nullptr) pointer->AddRef();
    return adopt(pointer);
  }

  void reset() {
    if (T* old = std::exchange(pointer_, nullptr)) old->Release();
  }
  // For out-parameters: releases what it held and gives the slot to fill.
  T** put() {
    reset();
    return &pointer_;
  }
  T* get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }

  // Another interface of the same object, or null when the object has none.
  template <typename U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> other;
    if (pointer_ != nullptr &&
        FAILED(pointer_->QueryInterface(iid, reinterpret_cast<void**>(other.put())))) {
      other.reset();
    }
    return other;
  }

 private:
  T* pointer_ = nullptr;
};

// COM interfaces have no virtual destructor by design: an object deletes itself in Release, as
// its own most derived class.
#define KW_COM_CLASS_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wnon-virtual-dtor\"")
#define KW_COM_CLASS_END _Pragma("GCC diagnostic pop")

// QueryInterface of an object that implements IUnknown and the one interface `Interface`, whose
// IID is `iid`.
template <typename Interface>
HRESULT query_interface(Interface* object, const IID& iid, REFIID asked, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(asked, IID_IUnknown) || IsEqualIID(asked, iid)) {
    *out = object;
    object->AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// An SDK handler interface (IUnknown plus Invoke) implemented by a function. The handler
// classes of the SDK are the only class hierarchy here, and this one template serves them all.
KW_COM_CLASS_BEGIN
template <typename Interface, typename... Args>
class Handler final : public Interface {
 public:
  using Body = std::function<HRESULT(Args...)>;

  Handler(const IID& iid, Body body) : iid_(iid), body_(std::move(body)) {}
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return query_interface<Interface>(this, iid_, iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Exceptions must not cross into the runtime.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return body_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  ~Handler() = default;  // only Release deletes

  const IID& iid_;
  Body body_;
  std::atomic<ULONG> references_{1};
};
KW_COM_CLASS_END

template <typename Interface, typename Method>
struct HandlerFor;
template <typename Interface, typename Class, typename... Args>
struct HandlerFor<Interface, HRESULT (Class::*)(Args...)> {
  using Type = Handler<Interface, Args...>;
};

// A handler for `Interface` (its IID is `iid`) that runs `body` with Invoke's arguments.
template <typename Interface, typename Body>
ComPtr<Interface> make_handler(const IID& iid, Body&& body) {
  using Type = typename HandlerFor<Interface, decltype(&Interface::Invoke)>::Type;
  return ComPtr<Interface>::adopt(new Type(iid, std::forward<Body>(body)));
}

// A string the runtime allocated (CoTaskMemAlloc), freed here. Nothing when the call failed.
class TaskString {
 public:
  TaskString() = default;
  TaskString(const TaskString&) = delete;
  TaskString& operator=(const TaskString&) = delete;
  ~TaskString() { CoTaskMemFree(text_); }
  LPWSTR* put() {
    CoTaskMemFree(text_);
    text_ = nullptr;
    return &text_;
  }
  std::wstring_view view() const noexcept { return text_ == nullptr ? L"" : text_; }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace shell::win32
