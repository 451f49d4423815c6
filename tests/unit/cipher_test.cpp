#include "cipher.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"
#include "text.hpp"

namespace {

using namespace std::string_literals;

// Keys of the same shape as an installation's: ASCII letters and digits.
constexpr StorageKey kKey = storage_bytes<32>("Vq3ZtR8mLw2xYb6NcK0pHs4JdF7gUe1A");
constexpr StorageIv kIv = storage_bytes<16>("k2m9x4q7w1z8r5t3");

Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

template <std::size_t N>
std::string hex_of(const std::array<std::uint8_t, N>& a) {
  return to_hex(a.data(), a.size());
}

std::string openssl_enc(const std::string& options, const std::string& in, const std::string& out,
                        const StorageKey& key = kKey, const StorageIv& iv = kIv) {
  return "openssl enc -aes-256-cbc " + options + " -K " + hex_of(key) + " -iv " + hex_of(iv) + " -in '" + in +
         "' -out '" + out + "'";
}

// NIST SP 800-38A, appendix F.2.5 (CBC-AES256.Encrypt): four blocks, then our padding block.
TEST(Cipher, NistKnownAnswer) {
  StorageKey key{};
  StorageIv iv{};
  const Bytes k = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes v = from_hex("000102030405060708090a0b0c0d0e0f");
  std::copy(k.begin(), k.end(), key.begin());
  std::copy(v.begin(), v.end(), iv.begin());
  const Bytes plain = from_hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                               "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes want = from_hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                              "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
  const Bytes got = encrypt(iv, key, plain);
  ASSERT_EQ(got.size(), 80u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 64), want);
  EXPECT_EQ(decrypt(iv, key, got), plain);
}

// The file bytes are exactly what the openssl command makes and reads, in both directions.
TEST(Cipher, AgreesWithTheOpensslCommand) {
  ScratchDir dir;
  for (const std::size_t n : {0u, 15u, 16u, 17u, 1u << 20}) {
    SCOPED_TRACE(n);
    Bytes plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xFF);
    const std::string plain_path = dir / "plain", theirs = dir / "theirs", ours = dir / "ours", back = dir / "back";
    write_file(plain_path, text_of(plain));
    ASSERT_TRUE(run_command(openssl_enc("-e", plain_path, theirs)));

    const Bytes cipher = encrypt(kIv, kKey, plain);
    EXPECT_EQ(cipher.size(), 16 * (n / 16 + 1));
    EXPECT_EQ(text_of(cipher), read_file(theirs));
    EXPECT_EQ(decrypt(kIv, kKey, bytes_of(read_file(theirs))), plain);

    write_file(ours, text_of(cipher));
    ASSERT_TRUE(run_command(openssl_enc("-d", ours, back)));
    EXPECT_EQ(read_file(back), text_of(plain));
  }
}

// Blocks encrypted without padding by openssl, so the padding the decryption sees is chosen
// here: only well-formed PKCS#7 gives plaintext, and a bad last block gives nothing at all.
TEST(Cipher, DecryptChecksLengthAndPadding) {
  struct Row {
    const char* what;
    std::string padded;  // plaintext blocks as openssl encrypts them, padding included
    std::optional<std::string> want;
  };
  const std::string block(16, 'a');
  const Row rows[] = {
      {"one byte of padding", std::string(15, 'x') + "\x01", std::string(15, 'x')},
      {"a whole block of padding", std::string(16, '\x10'), ""},
      {"padding after a full block", block + std::string(16, '\x10'), block},
      {"padding byte 0", std::string(15, 'x') + "\x00"s, std::nullopt},
      {"padding byte 17", std::string(15, 'x') + "\x11", std::nullopt},
      {"padding bytes disagree", std::string(14, 'x') + "\x03\x02", std::nullopt},
      {"bad last block after good ones", block + block + std::string(15, 'x') + "\x00"s, std::nullopt},
  };
  ScratchDir dir;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    write_file(dir / "plain", r.padded);
    ASSERT_TRUE(run_command(openssl_enc("-e -nopad", dir / "plain", dir / "cipher")));
    const std::optional<Bytes> got = decrypt(kIv, kKey, bytes_of(read_file(dir / "cipher")));
    EXPECT_EQ(got ? std::optional(text_of(*got)) : std::nullopt, r.want);
  }

  const Bytes good = encrypt(kIv, kKey, bytes_of("{\"chatHistory\":[]}"));
  for (const std::size_t n : {0u, 1u, 15u, 17u, 31u}) {
    SCOPED_TRACE(n);
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(std::min(n, good.size())));
    Bytes longer = cut;
    while (longer.size() < n) longer.push_back(0);
    EXPECT_EQ(decrypt(kIv, kKey, longer), std::nullopt);
  }
}

// Another key garbles everything; another IV garbles only the first block, and with ASCII IVs
// that block stays ASCII, so only the check of the storage text can notice it.
TEST(Cipher, OtherKeyOrIv) {
  const std::string text = R"({"chatHistory":[{"role":"user","parts":[{"text":"hi"}]}],"settings":{}})";
  const Bytes cipher = encrypt(kIv, kKey, bytes_of(text));
  const StorageKey other_key = storage_bytes<32>("Vq3ZtR8mLw2xYb6NcK0pHs4JdF7gUe1B");
  const StorageIv other_iv = storage_bytes<16>("k2m9x4q7w1z8r5t4");

  const std::optional<Bytes> wrong_key = decrypt(kIv, other_key, cipher);
  EXPECT_TRUE(!wrong_key || !is_valid_utf8(text_of(*wrong_key)));

  const std::optional<Bytes> wrong_iv = decrypt(other_iv, kKey, cipher);
  ASSERT_TRUE(wrong_iv);
  const std::string got = text_of(*wrong_iv);
  EXPECT_NE(got.substr(0, 16), text.substr(0, 16));
  EXPECT_EQ(got.substr(16), text.substr(16));
}

}  // namespace
