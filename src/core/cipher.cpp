#include "cipher.hpp"

#include <climits>
#include <utility>

#include "openssl_handles.hpp"

namespace {

constexpr std::size_t kBlock = 16;

// One update over everything and one finalisation: the shape the file format was made with.
std::optional<Bytes> run_cipher(bool encrypting, const StorageIv& iv, const StorageKey& key,
                                std::span<const std::uint8_t> data) {
  // EVP counts in int; a storage text beyond that is not something the page can produce.
  if (data.size() > static_cast<std::size_t>(INT_MAX) - kBlock) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  const int set_up = encrypting ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data())
                                : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
  if (set_up != 1) return std::nullopt;
  Bytes out(data.size() + kBlock, 0);
  int c1 = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &c1, data.data(), static_cast<int>(data.size())) != 1) {
    return std::nullopt;
  }
  int c2 = 0;
  if (EVP_CipherFinal(ctx.get(), out.data() + c1, &c2) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(c1) + static_cast<std::size_t>(c2));
  return out;
}

}  // namespace

Bytes encrypt(const StorageIv& iv, const StorageKey& key, std::span<const std::uint8_t> data) {
  std::optional<Bytes> out = run_cipher(true, iv, key, data);
  // Only an allocation failure inside OpenSSL gets here; there is no sensible ciphertext then.
  if (!out) return {};
  return std::move(*out);
}

std::optional<Bytes> decrypt(const StorageIv& iv, const StorageKey& key, std::span<const std::uint8_t> data) {
  // OpenSSL would reject these too, but only at finalisation; saying so here keeps the rule
  // visible and spares a context for the commonest damaged file, an empty one.
  if (data.empty() || data.size() % kBlock != 0) return std::nullopt;
  return run_cipher(false, iv, key, data);
}
