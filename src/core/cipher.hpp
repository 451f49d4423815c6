// AES-256-CBC with PKCS#7 padding, the storage file's only format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using StorageKey = std::array<std::uint8_t, 32>;
using StorageIv = std::array<std::uint8_t, 16>;

// The bytes of an ASCII literal of exactly N characters, for keys and IVs written as text.
template <std::size_t N, std::size_t M>
constexpr std::array<std::uint8_t, N> storage_bytes(const char (&text)[M]) {
  static_assert(M == N + 1, "wrong length for a storage key or IV");
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(text[i]);
  return out;
}

// The ciphertext of `data`: 16 * (n / 16 + 1) bytes. No input makes it fail; only a failure of
// the cipher library itself (out of memory, or more than 2 GiB of input) gives an empty result.
Bytes encrypt(const StorageIv& iv, const StorageKey& key, std::span<const std::uint8_t> data);

// The plaintext, or nullopt for an empty input, a length that is no multiple of 16, or bad
// padding (which is how a wrong key or a damaged file nearly always shows). Never partial.
std::optional<Bytes> decrypt(const StorageIv& iv, const StorageKey& key, std::span<const std::uint8_t> data);
