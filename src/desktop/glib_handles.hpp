// Owners for GLib allocations and GObjects, for the code that lives on the toolkit's side
// (the popup, the page host, the benchmarks and the tests that run a script engine).
#pragma once

#include <utility>

#include <glib-object.h>

#include "c_handle.hpp"

using GChars = CHandle<gchar, g_free>;
// Takes over a reference to a non-floating GVariant (a reply, a child taken out of one).
using GVariantPtr = CHandle<GVariant, g_variant_unref>;
using GBytesPtr = CHandle<GBytes, g_bytes_unref>;

// One reference to a GObject, dropped when the handle goes; copies add a reference. The
// transfer rule is said where the pointer arrives: adopt() takes over a transfer-full result,
// borrow() adds a reference to a transfer-none one. A floating reference (a widget about to
// be packed into a container) is neither and stays a plain pointer.
template <typename T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* p) noexcept { return GRef(p); }
  static GRef borrow(T* p) noexcept { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }

  GRef(const GRef& other) noexcept : GRef(borrow(other.p_)) {}
  GRef(GRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }

  T* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Hands the reference to a caller that keeps it for good.
  T* release() noexcept { return std::exchange(p_, nullptr); }

 private:
  explicit GRef(T* p) noexcept : p_(p) {}
  T* p_ = nullptr;
};

// A GError out-parameter in one line, freed when the scope ends:
//   GErrorOut error;  call(..., error.out());  if (error) use(error.message());
class GErrorOut {
 public:
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() {
    if (raw_) g_error_free(raw_);
  }

  GError** out() noexcept { return &raw_; }
  explicit operator bool() const noexcept { return raw_ != nullptr; }
  // The error's description; `fallback` when there is no error or it carries no text.
  const char* message(const char* fallback = "") const noexcept {
    return raw_ && raw_->message ? raw_->message : fallback;
  }

 private:
  GError* raw_ = nullptr;
};
