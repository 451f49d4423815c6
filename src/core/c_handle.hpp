// The one owner type for a C resource freed by one function; the headers beside it give each
// library's resources their alias, so a file sees only the libraries it uses.
#pragma once

#include <memory>

template <auto Free>
struct CFree {
  template <typename T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
template <typename T, auto Free>
using CHandle = std::unique_ptr<T, CFree<Free>>;
