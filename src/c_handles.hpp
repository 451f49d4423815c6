// Owners for every C resource the program holds, one alias each.
#pragma once

#include <memory>

#include <openssl/evp.h>

template <auto Free>
struct CFree {
  template <typename T>
  void operator()(T* p) const noexcept { Free(p); }
};
template <typename T, auto Free>
using CHandle = std::unique_ptr<T, CFree<Free>>;

using CipherCtx = CHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// A file descriptor that is closed when its owner goes; -1 is "none".
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

#ifdef MURMEL_WITH_GLIB
#include <glib-object.h>
using GChars = CHandle<gchar, g_free>;
using GErrorPtr = CHandle<GError, g_error_free>;
// Adopts a reference: only for transfer-full results, never for a widget packed into a container.
template <typename T>
using GObjectPtr = CHandle<T, g_object_unref>;
#endif
